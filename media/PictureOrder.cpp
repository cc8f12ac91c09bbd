#include "media/PictureOrder.h"

#include <algorithm>
#include <cstring>

std::unique_ptr<TPictureOrder> TPictureOrder::For(const AVFormatContext* Ic) {
  if (!Ic || !Ic->iformat || std::strcmp(Ic->iformat->name, "avi") != 0) return nullptr;
  for (unsigned i = 0; i < Ic->nb_streams; ++i) {
    const AVCodecParameters* par = Ic->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO || par->codec_id != AV_CODEC_ID_H264 || par->video_delay <= 0) continue;
    std::unique_ptr<TPictureOrder> order(new TPictureOrder);
    order->FStream = int(i);
    order->FDelay = par->video_delay;
    order->FCodec = ff::avcodec_alloc_context3(nullptr);
    if (!order->FCodec || ff::avcodec_parameters_to_context(order->FCodec, par) < 0) return nullptr;
    order->Restart();
    return order->FParser ? std::move(order) : nullptr;
  }
  return nullptr;
}

TPictureOrder::~TPictureOrder() {
  if (FParser) ff::av_parser_close(FParser);
  ff::avcodec_free_context(&FCodec);
}

void TPictureOrder::Restart() {
  if (FParser) ff::av_parser_close(FParser);
  FParser = ff::av_parser_init(AV_CODEC_ID_H264);
  if (FParser) FParser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
  FBase = AV_NOPTS_VALUE;
}

void TPictureOrder::Give(AVPacket* Pkt) {
  if (Pkt->stream_index != FStream || Pkt->dts == AV_NOPTS_VALUE || !FParser) return;
  const int64_t length = std::max<int64_t>(Pkt->duration, 1);
  const int64_t dts = Pkt->dts;
  // A seek, or a file opened again: the counts start anew at a key picture.
  if (FNextDts != AV_NOPTS_VALUE && dts != FNextDts) Restart();
  FNextDts = dts + length;
  uint8_t* out = nullptr;
  int outSize = 0;
  ff::av_parser_parse2(FParser, FCodec, &out, &outSize, Pkt->data, Pkt->size, AV_NOPTS_VALUE, AV_NOPTS_VALUE, -1);
  // Counts go up by two a picture (one a field).
  const int count = FParser->output_picture_number;
  if (Pkt->flags & AV_PKT_FLAG_KEY) {
    // A key picture whose count does not go on from the pictures before
    // starts it anew; one that goes on (a group that refers to the one
    // before) keeps the pictures' places.
    if (FBase == AV_NOPTS_VALUE || count <= FLatestCount) {
      FBase = dts;
      FBaseCount = count;
      FLatestCount = count;
    }
  }
  // The key picture that starts a count is shown at its decoding time, as
  // the file's own time line has it; the pictures are decoded the decoder's
  // delay before they can be shown, as any file with B-pictures tells.
  Pkt->dts = dts - FDelay * length;
  Pkt->pts = AV_NOPTS_VALUE;
  if (FBase == AV_NOPTS_VALUE) return;
  FLatestCount = std::max(FLatestCount, count);
  Pkt->pts = FBase + (count - FBaseCount) / 2 * length;
}
