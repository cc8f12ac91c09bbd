// The inspection decoder's frame side: decoding pictures and audio, seeking,
// stepping between key frames, bitmaps and resampling.

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "media/FFDecode.h"
#include "platform/gdi/Gdi.h"
#include "platform/os/Threads.h"

namespace {

// CheckOwnHandle uses this one text twice, for the log and for the exception it raises, so the
// caller and the log read the same.
const char* const kReadOnly = "file cannot be seeked, handle is readonly.";
const char* const kNotReady = "picture not ready, please decode first";

// Past this many steps back the previous-key-frame search gives up: a file
// whose first decodable picture lies after its start would otherwise keep
// landing on that picture for ever.
constexpr int kMaxKeyFrameSteps = 300;

// A still-image input has one picture and no way to move in it: Decode keeps the picture already
// stored and CanSeek refuses.
bool IsImage2(const AVFormatContext* ic) { return ic && ic->iformat && strcasecmp(ic->iformat->name, "image2") == 0; }

// The library gives a null name for a format it does not know; the fallback keeps the %s arguments
// of the log lines valid.
const char* SampleFmtName(AVSampleFormat f) {
  const char* n = ff::av_get_sample_fmt_name(f);
  return n ? n : "none";
}

}  // namespace

// The library call takes the address of the pointer and nulls it. Here that is the local
// parameter; the unique_ptr clears its own copy.
void TFFDecoder::TCodecCtxDeleter::operator()(AVCodecContext* c) const { ff::avcodec_free_context(&c); }

// The converter is made here and lives as long as the decoder, so the forwarding getters and
// setters need no null test. Frames and packets are allocated at first use instead, because the
// libraries may not be loaded yet.
TFFDecoder::TFFDecoder(TComponent* AOwner)
    : TCustomDecoder(AOwner), FFormatConv(std::make_unique<TFormatConverter>()) {}

// The library entry points are tested because they are null when the libraries are not loaded.
// CloseFile runs first: it releases the codecs and the resampler and drops references into the
// frames freed below.
TFFDecoder::~TFFDecoder() {
  TFFDecoder::CloseFile();
  if (ff::av_free) {
    ff::av_free(FAudioBuffer);
    ff::av_free(FResampledBuffer);
  }
  if (ff::av_frame_free) {
    ff::av_frame_free(&FDecodedFrame);
    ff::av_frame_free(&FFilteredFrame);
    ff::av_frame_free(&FPictureFrame);
    ff::av_frame_free(&FAudioDecodedFrame);
  }
  if (ff::av_packet_free) {
    ff::av_packet_free(&FPacket);
    ff::av_packet_free(&FPendingPacket);
  }
  FreeFilterGraph();
  if (ff::av_channel_layout_uninit) ff::av_channel_layout_uninit(&FDesireChannelLayout);
}

// Returns the decoder to its state before the first selection. Frames, packets and the audio
// buffers stay allocated for the next file; just their contents are dropped. The codecs go before
// the base class closes the input they were set up from.
void TFFDecoder::CloseFile() {
  FSeekIndex = FDesireVideoIndex = -1;
  FFrameRate = AVRational{0, 0};
  FEOF = FEOFpkt = false;
  ResetFrameInfo();
  // Must follow ResetFrameInfo, which saves the current PTS here; otherwise a time from the closed
  // file would become the reference for stepping in the next one.
  FLastPTS = AV_NOPTS_VALUE;
  FDesireAudioIndex = -1;
  ResetWaveInfo();
  FRemainsAudioSize = 0;
  ResetAudioParam();
  FVideoCodec.reset();
  FAudioCodec.reset();
  FVideoCodecStream = FAudioCodecStream = -1;
  if (FPendingPacket) ff::av_packet_unref(FPendingPacket);
  TCustomDecoder::CloseFile();
}

// The library nulls the pointer, and ResampleAudio makes a new resampler when it finds it null.
// The remembered source format stays, so a change of output settings does not look like a change
// of input.
void TFFDecoder::FreeResampler() {
  if (FAudioParam.swr_ctx) ff::swr_free(&FAudioParam.swr_ctx);
}

// The context and the layout are released before the struct is overwritten, since the assignment
// would lose the pointers to them. Afterwards channels is -1, which ResampleAudio takes as "no
// frame seen yet".
void TFFDecoder::ResetAudioParam() {
  FreeResampler();
  if (ff::av_channel_layout_uninit) ff::av_channel_layout_uninit(&FAudioParam.channel_layout);
  FAudioParam = TAudioParam{};
}

// Forgets the current picture but keeps its time: the PTS moves to FLastPTS, so ReferencePTS still
// knows where the user was after a seek. A picture without a PTS leaves the older value alone.
void TFFDecoder::ResetFrameInfo() {
  if (FPicture.PTS != AV_NOPTS_VALUE) FLastPTS = FPicture.PTS;
  FPicture = TFrameInfo{};
  if (FPictureFrame) ff::av_frame_unref(FPictureFrame);
  // The remembered filter text goes together with the graph. If it stayed, ConfigureVideoFilters
  // would find the text unchanged and return without building a graph.
  Flast_vfilters.clear();
  FreeFilterGraph();
}

// Clears the result but already fills in the output format, so a caller can read it before
// anything is decoded. Buffer becomes null here while FAudioBuffer keeps its memory for reuse.
// With the defaults, 2 bytes * 44100 * 2 channels gives 176400 bytes per second.
void TFFDecoder::ResetWaveInfo() {
  FWaveInfo = TWaveInfo{};
  FWaveInfo.Channels = FDesireAudioChannels;
  FWaveInfo.SampleRate = FDesireAudioSampleRate;
  FWaveInfo.SampleFormat = FDesireAudioSampleFormat;
  if (ff::av_get_bytes_per_sample) {
    FWaveInfo.BytesPerSample = ff::av_get_bytes_per_sample(FDesireAudioSampleFormat);
    FWaveInfo.BytesPerSecond = FWaveInfo.BytesPerSample * FDesireAudioSampleRate * FDesireAudioChannels;
  }
}

// Both filter contexts belong to the graph and are freed with it, so their pointers are dropped at
// the same time.
void TFFDecoder::FreeFilterGraph() {
  if (Ffilter_graph) ff::avfilter_graph_free(&Ffilter_graph);
  Fbuffersink_ctx = Fbuffersrc_ctx = nullptr;
}

// Uninitializing the layout sets its channel count to 0, the sign for ResampleAudio to take the
// default layout of the new count. Leftover bytes and the resampler are dropped because both are
// in the old output format.
void TFFDecoder::SetDesireAudioChannels(int Value) {
  if (Value == FDesireAudioChannels) return;
  FDesireAudioChannels = Value;
  if (ff::av_channel_layout_uninit) ff::av_channel_layout_uninit(&FDesireChannelLayout);
  ResetWaveInfo();
  FRemainsAudioSize = 0;
  FreeResampler();
}

// The resampler is bound to its output rate, and undelivered bytes have the old rate, so neither
// can be used further.
void TFFDecoder::SetDesireAudioSampleRate(int Value) {
  if (Value == FDesireAudioSampleRate) return;
  FDesireAudioSampleRate = Value;
  ResetWaveInfo();
  FRemainsAudioSize = 0;
  FreeResampler();
}

// The gate for operations that move or read the input. No file is an ordinary failure (False); an
// attached input is misuse and raises, so callers never see False for it.
bool TFFDecoder::CheckOwnHandle() {
  if (!FFileHandle) {
    ReportMessage(llWarning, "file not loaded.");
    return false;
  }
  if (!FOwnHandle) {
    ReportMessage(llWarning, kReadOnly);
    throw Exception(kReadOnly);
  }
  return true;
}

bool TFFDecoder::CanSeek() {
  if (!CheckOwnHandle()) return false;
  if (IsImage2(FFileHandle)) {
    ReportMessage(llInfo, "\"image2\" format cannot to be seeked.");
    return false;
  }
  return true;
}

int64_t TFFDecoder::FrameDuration() const { return FrameRateToDuration(FFrameRate); }

// Seeking by 0 from the current place just asks for the offset. It tells how far the input has
// been consumed, which is not the position of the current picture; that one is
// FrameInfo().Position.
int64_t TFFDecoder::CurrentBytePos() const {
  return FFileHandle && FFileHandle->pb ? ff::avio_seek(FFileHandle->pb, 0, SEEK_CUR) : -1;
}

int64_t TFFDecoder::Position() {
  if (!FFileHandle) {
    ReportMessage(llWarning, "file not loaded.");
    return -1;
  }
  if (!FFileHandle->pb) {
    ReportMessage(llWarning, "cannot get position");
    return -1;
  }
  return CurrentBytePos();
}

// Makes a stream the current one for decoding and seeking. A negative index passes on the earlier
// selection, itself -1 before the first. Changing streams drops the picture and works out the new
// frame rate; selecting the same stream again leaves the picture alone, which stepping depends on.
int TFFDecoder::SelectVideoStream(int AIndex) {
  if (!CheckOwnHandle()) return -1;
  const int index = CheckStreamOfKind(AIndex < 0 ? FDesireVideoIndex : AIndex, AVMEDIA_TYPE_VIDEO);
  if (index < 0) return -1;
  if (index != FDesireVideoIndex) {
    ResetFrameInfo();
    AVStream* st = Stream(index);
    // The average rate wins when both its parts are non-zero, and the guess below is not made at
    // all.
    if (st->avg_frame_rate.num && st->avg_frame_rate.den) {
      FFrameRate = st->avg_frame_rate;
    } else {
      // The codec's rate where it agrees with the container's base rate; the
      // base rate, with a note, where they differ; the codec's where the
      // container knows none.
      const AVRational guess = GuessFrameRate(FFileHandle, st);
      const AVRational base = st->r_frame_rate;
      const bool known = base.num && base.den;
      if (known && guess.num && guess.den && (guess.num != base.num || guess.den != base.den))
        ReportMessageFmt(llInfo,
                         "Seems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) -> %2.2f "
                         "(%d/%d)",
                         {index, double(guess.num) / guess.den, guess.num, guess.den, double(base.num) / base.den,
                          base.num, base.den});
      // The condition groups as (known || no usable guess) ? base : guess. With neither rate
      // usable FFrameRate becomes the unusable base rate.
      FFrameRate = known || !(guess.num && guess.den) ? base : guess;
    }
  }
  // Seek works in the time base of FSeekIndex, so the stream selected last, picture or sound,
  // decides how later seek targets are converted.
  FDesireVideoIndex = FSeekIndex = index;
  return index;
}

// The audio counterpart. On a change of stream the undelivered bytes go as well, or ReadAudio
// would first hand out sound of the previous stream.
int TFFDecoder::SelectAudioStream(int AIndex) {
  if (!CheckOwnHandle()) return -1;
  const int index = CheckStreamOfKind(AIndex < 0 ? FDesireAudioIndex : AIndex, AVMEDIA_TYPE_AUDIO);
  if (index < 0) return -1;
  if (index != FDesireAudioIndex) {
    ResetWaveInfo();
    FRemainsAudioSize = 0;
    FreeResampler();
  }
  FDesireAudioIndex = FSeekIndex = index;
  return index;
}

// Makes sure the slot for pictures or sound holds an open decoder for this stream. An open one is
// kept with its state, because it may hold frames from packets already read. The slot is emptied
// before the attempt, so after a failure it holds no decoder rather than one for another stream.
bool TFFDecoder::OpenCodec(int AStreamIndex, bool AVideo) {
  AVStream* st = Stream(AStreamIndex);
  if (AVideo && (st->codecpar->width == 0 || st->codecpar->height == 0)) {
    ReportMessage(llError, "frame size of codec is invalid.");
    return false;
  }
  TCodecCtxPtr& slot = AVideo ? FVideoCodec : FAudioCodec;
  int& slotStream = AVideo ? FVideoCodecStream : FAudioCodecStream;
  if (slot && slotStream == AStreamIndex) return true;
  slot.reset();
  slotStream = -1;
  (AVideo ? FVideoDrainSent : FAudioDrainSent) = false;
  // The waiting packet was meant for the decoder just closed and must not reach the new one.
  if (AVideo && FPendingPacket) ff::av_packet_unref(FPendingPacket);
  const AVCodec* codec = ff::avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) {
    ReportMessageFmt(llError, "Unsupported codec (id=%d) for input file stream #%d",
                     {int(st->codecpar->codec_id), AStreamIndex});
    return false;
  }
  TCodecCtxPtr ctx(ff::avcodec_alloc_context3(codec));
  TAVDict opts;
  // Filtering the options can raise; here that becomes a report and False, as for the other
  // failures. The unfinished context is freed by its smart pointer.
  try {
    opts = FilterCodecOptions(FOptions.codec_opts().Get(), st->codecpar->codec_id, FFileHandle, st, codec);
  } catch (const Exception& e) {
    ReportMessage(llError, e.Message);
    return false;
  }
  bool ok = ctx && ff::avcodec_parameters_to_context(ctx.get(), st->codecpar) >= 0;
  if (ok) {
    // Decoded timestamps come back in the stream's time base.
    ctx->pkt_timebase = st->time_base;
    // With frame threading a decoder holds back pictures until more packets arrive, about one for
    // each extra thread. One thread avoids that delay.
    if (AVideo) ctx->thread_count = 1;
    ok = ff::avcodec_open2(ctx.get(), codec, opts.Ref()) >= 0;
  }
  if (!ok) {
    ReportMessageFmt(llError, "Error while opening codec for input file stream #%d", {AStreamIndex});
    return false;
  }
  // The slot is filled after the open has succeeded, so a non-null slot means a decoder ready for
  // packets.
  slot = std::move(ctx);
  slotStream = AStreamIndex;
  return true;
}

// Both flags are needed. FEOFpkt comes with the first failed read, when the decoders may still
// hold frames; FEOF comes with a later failed read, once nothing more came out. Seek and CloseFile
// clear them.
bool TFFDecoder::EofReached(const char* Op) {
  if (!(FEOF && FEOFpkt)) return false;
  ReportMessageFmt(llInfo, "%s.%s: stream eof reached.", {ClassName(), Op});
  return true;
}

int TFFDecoder::SendVideoPacket(AVPacket* pkt) {
  const int r = ff::avcodec_send_packet(FVideoCodec.get(), pkt);
  // Full: keep the packet until the decoder has handed out its pictures.
  if (r == AVERROR(EAGAIN) && pkt) {
    if (!FPendingPacket) FPendingPacket = ff::av_packet_alloc();
    if (FPendingPacket) ff::av_packet_move_ref(FPendingPacket, pkt);
  }
  return r;
}

// Each round first asks the video decoder for a finished picture, then offers it the waiting
// packet, and only then reads new input. One call ends with at most one picture or one packet's
// sound; further pictures stay in the decoder for the next call. Codecs must be open and streams
// selected before, as the Decode methods do.
int TFFDecoder::ReadLoop(const char* Op, int VideoIndex, int AudioIndex) {
  AVCodecContext* vc = VideoIndex >= 0 ? FVideoCodec.get() : nullptr;
  const bool audio = AudioIndex >= 0 && FAudioCodec;
  if (!FPacket) FPacket = ff::av_packet_alloc();
  if (vc && !FDecodedFrame) FDecodedFrame = ff::av_frame_alloc();
  if (vc && !FFilteredFrame) FFilteredFrame = ff::av_frame_alloc();
  if (!FPacket || (vc && (!FDecodedFrame || !FFilteredFrame))) {
    ReportMessage(llError, ErrorCodeToText(Format("%s.%s", {ClassName(), Op}), AVERROR(ENOMEM)));
    return 0;
  }
  for (;;) {
    // Pictures the decoder still holds come before new input.
    if (vc) {
      ff::av_frame_unref(FDecodedFrame);
      const int r = ff::avcodec_receive_frame(vc, FDecodedFrame);
      if (r >= 0) {
        // A result of 0 means the filters took the picture but gave none yet, so the decoder is
        // asked again.
        if (HandleVideoFrame(FDecodedFrame) > 0) return 1;
        continue;
      }
      if (r == AVERROR(EAGAIN) && FPendingPacket && FPendingPacket->data) {
        // Room again: the waiting packet goes first (once; a decoder refusing it twice loses it).
        ff::avcodec_send_packet(vc, FPendingPacket);
        ff::av_packet_unref(FPendingPacket);
        continue;
      }
      // Otherwise EAGAIN (needs input), EOF (drained) or a broken picture: read on.
    }

    StampRead();
    const int r = ff::av_read_frame(FFileHandle, FPacket);
    // INT64_MAX marks that no blocking call is running. Without it the stamp would keep ageing
    // between reads and the interrupt callback could take that for a stalled read.
    FLastRead.store(INT64_MAX);
    if (r == AVERROR(EAGAIN)) {
      ReportMessageFmt(llInfo, "%s.%s: no data, please try again.", {ClassName(), Op});
      return 0;
    }
    if (r < 0) {
      // A read that fails after the drain was requested ends the loop. End of file or a broken
      // pipe sets FEOF, so later calls stop in EofReached; another error is reported but leaves
      // FEOF unset, and the next call tries to read again.
      if (FEOFpkt) {
        if (r != AVERROR(EPIPE) && r != AVERROR_EOF && !(FFileHandle->pb && ff::avio_feof(FFileHandle->pb))) {
          ReportMessageFmt(llInfo, "%s.%s: unknown error #%d.", {ClassName(), Op, r});
          return 0;
        }
        ReportMessageFmt(llInfo, "%s.%s: stream eof reached.", {ClassName(), Op});
        FEOF = true;
        return 0;
      }
      // The first failed read drains the decoders of what they still hold.
      FEOFpkt = true;
      // The flag keeps the drain request to one for each opened or flushed decoder. The pictures
      // it releases are picked up at the top of the loop, one per call.
      if (vc && !FVideoDrainSent) {
        SendVideoPacket(nullptr);
        FVideoDrainSent = true;
      }
      if (audio && !FAudioDrainSent) {
        FAudioDrainSent = true;
        const int a = DecodeAudioPacket(nullptr);
        // The drain delivers the remaining sound in one go. Pictures still held by the video
        // decoder wait for the next call, which asks that decoder before reading.
        if (a != 0) return a > 0 ? 2 : -1;
      }
      continue;
    }
    // Packets of streams that were not asked for match neither branch and are dropped. Decoding
    // sound alone therefore passes over the video packets in between.
    const int si = FPacket->stream_index;
    int result = 0;
    if (vc && si == VideoIndex) {
      SendVideoPacket(FPacket);
    } else if (audio && si == AudioIndex) {
      const int a = DecodeAudioPacket(FPacket);
      result = a > 0 ? 2 : a < 0 ? -1 : 0;
    }
    // Released before the result is returned, because the next read reuses FPacket and expects it
    // to hold no reference.
    ff::av_packet_unref(FPacket);
    if (result != 0) return result;
  }
}

// Takes a decoded picture through the optional filters into FPicture. A filter problem does not
// lose the picture: it is logged and the unfiltered picture is stored.
int TFFDecoder::HandleVideoFrame(AVFrame* frame) {
  // The frame's own pts is saved first, since the next line replaces it with the library's best
  // estimate. The estimate is what the filters and FPicture.PTS use; the saved value ends up in
  // OriginalPTS.
  const int64_t packetPts = frame->pts;
  frame->pts = frame->best_effort_timestamp;
  GlobalLogger()->Log(this, llDebug, "pkt.st_idx=%d, dts=%d, pts=%d, flags=%d, pict_type=%d(%s)",
                      {FDesireVideoIndex, frame->pkt_dts, packetPts, frame->flags, int(frame->pict_type),
                       PictureTypeText(frame->pict_type)});
  AVFrame* use = frame;
  const int r = ConfigureVideoFilters(Fvfilters, frame);
  if (r < 0) {
    GlobalLogger()->Log(this, llError, "Error while configuring the filtergraph");
  } else if (Ffilter_graph) {
    // KEEP_REF leaves the caller's frame intact, so it is still there to be stored if the graph
    // then fails to deliver.
    if (ff::av_buffersrc_add_frame_flags(Fbuffersrc_ctx, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
      GlobalLogger()->Log(this, llError, "Error while feeding the filtergraph");
    } else {
      ff::av_frame_unref(FFilteredFrame);
      const int s = ff::av_buffersink_get_frame_flags(Fbuffersink_ctx, FFilteredFrame, 0);
      if (s == AVERROR(EAGAIN) || s == AVERROR_EOF) return 0;
      if (s >= 0) {
        // The filtered picture replaces the decoded one, whose reference is given back at once.
        ff::av_frame_unref(frame);
        use = FFilteredFrame;
      }
    }
  }
  StorePicture(use, packetPts);
  return 1;
}

// Builds the graph "buffer -> text -> buffersink" when the filter text has changed; the same text
// keeps the graph and the state of its filters. Each step runs while r is not negative, so the
// first failure skips the rest and reaches the common clean-up. Needs a selected video stream.
int TFFDecoder::ConfigureVideoFilters(const String& text, const AVFrame* frame) {
  if (text == Flast_vfilters) {
    if (text.empty() && Ffilter_graph) FreeFilterGraph();
    return 0;
  }
  FreeFilterGraph();
  Flast_vfilters.clear();
  if (text.empty()) return 0;

  AVFilterInOut* outputs = ff::avfilter_inout_alloc();
  AVFilterInOut* inputs = ff::avfilter_inout_alloc();
  Ffilter_graph = ff::avfilter_graph_alloc();
  int r = 0;
  if (!outputs || !inputs || !Ffilter_graph) r = AVERROR(ENOMEM);
  if (r >= 0) {
    AVStream* st = Stream(FDesireVideoIndex);
    const AVRational sar = frame->sample_aspect_ratio;
    // Numbers only, so the arguments read the same in every locale.
    char args[512];
    // For a Full HD picture this reads like
    // "video_size=1920x1080:pix_fmt=0:time_base=1/90000:pixel_aspect=1/1". The max turns a ratio
    // with denominator 0 into one over 1.
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", frame->width,
                  frame->height, frame->format, st->time_base.num, st->time_base.den, sar.num, std::max(sar.den, 1));
    const AVRational fr = GuessFrameRate(FFileHandle, st);
    // The rate is appended only when known, behind the text already in args and within the room
    // left.
    if (fr.num && fr.den) {
      const size_t used = std::strlen(args);
      std::snprintf(args + used, sizeof args - used, ":frame_rate=%d/%d", fr.num, fr.den);
    }
    r = ff::avfilter_graph_create_filter(&Fbuffersrc_ctx, ff::avfilter_get_by_name("buffer"), "in", args, nullptr,
                                         Ffilter_graph);
    if (r < 0) GlobalLogger()->Log(this, llError, "Cannot create buffer source");
  }
  if (r >= 0) {
    r = ff::avfilter_graph_create_filter(&Fbuffersink_ctx, ff::avfilter_get_by_name("buffersink"), "out", nullptr,
                                         nullptr, Ffilter_graph);
    if (r < 0) GlobalLogger()->Log(this, llError, "Cannot create buffer sink");
  }
  if (r >= 0) {
    // The picture keeps the decoder's pixel format.
    const int formats[] = {frame->format, AV_PIX_FMT_NONE};
    r = OptSetIntList(Fbuffersink_ctx, "pix_fmts", formats, AV_OPT_SEARCH_CHILDREN, uint64_t(int64_t(-1)),
                      sizeof(int));
    if (r < 0) GlobalLogger()->Log(this, llError, "Cannot set output pixel format");
  }
  if (r >= 0) {
    // The names look from outside the filter text: "outputs" is the open end of the source, which
    // feeds the text's [in], and "inputs" is the sink, which takes its [out]. The names are
    // duplicated because freeing the lists frees them too.
    outputs->name = ff::av_strdup("in");
    outputs->filter_ctx = Fbuffersrc_ctx;
    outputs->pad_idx = 0;
    outputs->next = nullptr;
    inputs->name = ff::av_strdup("out");
    inputs->filter_ctx = Fbuffersink_ctx;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    r = ff::avfilter_graph_parse_ptr(Ffilter_graph, text.c_str(), &inputs, &outputs, nullptr);
    if (r >= 0) r = ff::avfilter_graph_config(Ffilter_graph, nullptr);
    // The text is remembered after the graph is complete. A text that failed stays unremembered
    // and is tried again with the next picture.
    if (r >= 0) Flast_vfilters = text;
  }
  // Parsing updates both list pointers to whatever stayed unconnected; the rest is freed here on
  // success and failure alike.
  ff::avfilter_inout_free(&outputs);
  ff::avfilter_inout_free(&inputs);
  // HandleVideoFrame takes a non-null graph as ready for use, so a half-built one must go.
  if (r < 0) FreeFilterGraph();
  return r;
}

void TFFDecoder::StorePicture(AVFrame* frame, int64_t packetPts) {
  // The picture is kept by reference: the decoder hands out a fresh buffer for
  // the next one, and no copy of a full picture is made per step.
  const AVPixelFormat fmt = AVPixelFormat(frame->format);
  if (!FPictureFrame) FPictureFrame = ff::av_frame_alloc();
  if (FPictureFrame) ff::av_frame_unref(FPictureFrame);
  // The extra reference keeps the pixels alive after ReadLoop has cleared the frame it decoded
  // into.
  const bool held = FPictureFrame && ff::av_frame_ref(FPictureFrame, frame) >= 0;
  FPicture.PixFmt = fmt;
  FPicture.Width = frame->width;
  FPicture.Height = frame->height;
  FPicture.IsKeyFrame = frame->key_frame != 0;
  FPicture.IsInterlaced = frame->interlaced_frame != 0;
  FPicture.IsTopFieldFirst = frame->top_field_first != 0;
  FPicture.PictureType = frame->pict_type;
  FPicture.Frame = held ? FPictureFrame : nullptr;

  const int64_t candidate = frame->pts;
  int64_t extrapolated = AV_NOPTS_VALUE;
  // While draining, a picture can come without a time. It is then placed as far after the current
  // one as that was after its predecessor: with FLastPTS 1,000,000 and PTS 1,040,000 the result is
  // 2 * 1,040,000 - 1,000,000 = 1,080,000. FPicture.PTS still belongs to the previous picture
  // here, so this must come before the next two assignments.
  if (candidate == AV_NOPTS_VALUE && FEOFpkt && FLastPTS != AV_NOPTS_VALUE && FPicture.PTS != AV_NOPTS_VALUE)
    extrapolated = 2 * FPicture.PTS - FLastPTS;
  if (FPicture.PTS != AV_NOPTS_VALUE) FLastPTS = FPicture.PTS;
  if (candidate != AV_NOPTS_VALUE) {
    const AVStream* st = Stream(FDesireVideoIndex);
    int64_t ts = candidate;
    // Times count from the stream's start. With time base 1/90000, start 3600 and pts 183600,
    // 180000 ticks remain, which is 2,000,000 microseconds.
    if (st->start_time != AV_NOPTS_VALUE) ts -= st->start_time;
    FPicture.PTS = ff::av_rescale_q(ts, st->time_base, AV_TIME_BASE_Q);
    GlobalLogger()->Log(this, llDebug, "decode PTS: %0.3f", {double(FPicture.PTS) / 1000000});
  } else {
    FPicture.PTS = extrapolated;
  }
  FPicture.OriginalDTS = frame->pkt_dts;
  FPicture.OriginalPTS = packetPts;
  FPicture.StreamIndex = FDesireVideoIndex;
  FPicture.Position = frame->pkt_pos;
  FPicture.Picture = TAVPicture{};
  // Without a reference there are no pixels to show. The descriptive fields stay filled, but Ready
  // is False and the bitmap methods refuse.
  if (!held) {
    FPicture.Ready = false;
    return;
  }
  for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
    // Plane addresses are copied, not pixels; they hold as long as FPictureFrame keeps its
    // reference.
    FPicture.Picture.data[i] = FPictureFrame->data[i];
    FPicture.Picture.linesize[i] = FPictureFrame->linesize[i];
  }
  FPicture.Ready = true;
}

// The order matters: selecting may drop the picture of another stream, the still-picture test
// needs that to have happened, and the end test comes before a codec is opened for nothing.
bool TFFDecoder::Decode(int AStreamIndex) {
  const int index = SelectVideoStream(AStreamIndex);
  if (index < 0) return false;
  // A still picture stays the current picture.
  if (FPicture.Ready && IsImage2(FFileHandle)) return true;
  if (EofReached("Decode() for video") || !OpenCodec(index, true)) return false;
  return ReadLoop("Decode() for video", index, -1) == 1;
}

// One missing kind is tolerated: with dtBoth a file without sound still yields pictures. Sound is
// selected second, so when both exist a following Seek uses the audio stream's time base.
TDecodeResult TFFDecoder::Decode(TDecodeType AType) {
  const char* op = "Decode() for video and/or audio";
  const int v = AType != dtAudio ? SelectVideoStream(-1) : -1;
  const int a = AType != dtVideo ? SelectAudioStream(-1) : -1;
  if (v < 0 && a < 0) return drError;
  if (EofReached(op)) return drError;
  if ((v >= 0 && !OpenCodec(v, true)) || (a >= 0 && !OpenCodec(a, false))) return drError;
  switch (ReadLoop(op, v, a)) {
    case 1: return drVideo;
    case 2: return drAudio;
    default: return drError;
  }
}

// Converts the target to the units of the stream selected last, empties the decoders and
// repositions the input. It decodes nothing, so a Decode must follow. A refused target leaves the
// current picture; once the decoders are flushed the picture is gone, even if the library then
// fails to seek.
bool TFFDecoder::Seek(int64_t APTS, TSeekFlags ASeekFlags) {
  if (!CanSeek()) return false;
  AVFormatContext* ic = FFileHandle;
  if (ic->pb)
    GlobalLogger()->Log(this, llDebug, "%s.%s: current position %d bytes", {ClassName(), "Seek()", CurrentBytePos()});
  const bool byBytes = ASeekFlags.Contains(sfByte);
  const auto failed = [&] {
    if (byBytes)
      ReportMessageFmt(llError, "%s.%s: could not seek to position %d bytes", {ClassName(), "Seek()", APTS});
    else
      ReportMessageFmt(llError, "%s.%s: could not seek to position %0.3f seconds",
                       {ClassName(), "Seek()", double(APTS) / 1000000});
    return false;
  };
  // A time past the end has no picture: the libraries would land on the last key frame.
  if (!byBytes && ic->duration != AV_NOPTS_VALUE && ic->duration > 0 && APTS > ic->duration) return failed();

  int64_t target = APTS;
  if (!byBytes) {
    const bool video = FSeekIndex >= 0 && Stream(FSeekIndex)->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    if (APTS == 0 && FFrameRate.den != 0 && video) target = -FrameDuration() / 2;  // half a frame before the start
    // With no stream selected the library counts in microseconds over the whole file, so the
    // file's own start time is the offset.
    if (FSeekIndex < 0) {
      if (ic->start_time != AV_NOPTS_VALUE) target += ic->start_time;
    } else {
      const AVStream* st = Stream(FSeekIndex);
      // Rescaled first, shifted second, because start_time is already in stream units: 5,000,000
      // microseconds at 1/90000 give 450000, plus a start of 3600 makes 453600.
      target = ff::av_rescale_q(target, AV_TIME_BASE_Q, st->time_base);
      if (st->start_time != AV_NOPTS_VALUE) target += st->start_time;
    }
  }

  // Flushing discards frames from before the jump and lets a drained decoder accept packets again;
  // the drain and end flags are cleared to match.
  if (FVideoCodec) ff::avcodec_flush_buffers(FVideoCodec.get());
  if (FAudioCodec) ff::avcodec_flush_buffers(FAudioCodec.get());
  FVideoDrainSent = FAudioDrainSent = false;
  if (FPendingPacket) ff::av_packet_unref(FPendingPacket);
  FEOF = FEOFpkt = false;
  // This also saves the PTS in FLastPTS, from which the stepping methods learn the place before
  // the seek.
  ResetFrameInfo();
  ResetWaveInfo();
  FRemainsAudioSize = 0;

  // The direction goes into the allowed range: backward lands at or before the
  // target, forward at or after it.
  const int flags = SeekFlagsToAV(ASeekFlags) & ~AVSEEK_FLAG_BACKWARD;
  // Backward allows the range from INT64_MIN to the target, forward the range from the target to
  // INT64_MAX. The read stamp covers the seek as well, since it too can block.
  const auto attempt = [&](bool backward) {
    StampRead();
    const int r = ff::avformat_seek_file(ic, FSeekIndex, backward ? INT64_MIN : target, target,
                                         backward ? target : INT64_MAX, flags);
    FLastRead.store(INT64_MAX);
    return r >= 0;
  };
  const bool backward = ASeekFlags.Contains(sfBackward);
  // If the wanted side yields nothing the other side is tried, so a successful seek can end on the
  // other side of the target. Callers that need a direction compare the PTS after decoding.
  if (!attempt(backward) && !attempt(!backward)) return failed();
  if (ic->pb)
    GlobalLogger()->Log(this, llDebug, "%s.%s: seek to position %d bytes", {ClassName(), "Seek()", CurrentBytePos()});
  return true;
}

// Aims one frame past the current picture, so the forward seek does not settle on the same key
// frame: from 1,000,000 at 40,000 per frame the target is 1,040,000. Without a current PTS the
// target is a single frame duration. Past the file's duration Seek fails and so does this.
bool TFFDecoder::DecodeNextKeyFrame(int AStreamIndex) {
  const int index = SelectVideoStream(AStreamIndex);
  if (index < 0) return false;
  int64_t target = FrameDuration();
  if (FPicture.PTS != AV_NOPTS_VALUE && FPicture.PTS > 0) target += FPicture.PTS;
  return Seek(target, {}) && Decode(index);
}

// The second value matters right after a Seek, when FPicture is empty and the last time is kept in
// FLastPTS.
int64_t TFFDecoder::ReferencePTS() const {
  return FPicture.PTS != AV_NOPTS_VALUE ? FPicture.PTS : FLastPTS;
}

// Seeks backward to P - D, P - 2D and so on until a decoded picture lies before P. A single seek
// may not do, as it can land on the key frame just left. P is read once before the loop, because
// each Seek clears the current picture. With no known time the search starts from the end of the
// file, or from 0 if the duration is unknown.
bool TFFDecoder::DecodePreviousKeyFrame(int AStreamIndex) {
  const int index = SelectVideoStream(AStreamIndex);
  if (index < 0) return false;
  int64_t P = ReferencePTS();
  if (P == AV_NOPTS_VALUE) P = FFileHandle->duration != AV_NOPTS_VALUE ? FFileHandle->duration : 0;
  const int64_t D = FrameDuration();
  const bool hasIO = FFileHandle->pb != nullptr;
  int64_t startPos = hasIO ? CurrentBytePos() : -1;
  int64_t posBefore = -1, posAfter = -1, firstPos = -2;
  int pastStart = 0;
  bool found = false;
  for (int k = 1; k <= kMaxKeyFrameSteps && !found; ++k) {
    // With P = 1,000,000 and D = 40,000 the targets are 960,000, 920,000 and so on; from k = 26
    // they lie before the start.
    const int64_t back = k * D;
    // Each try past the start lands on the first picture; a second one cannot do better.
    if (back > P && ++pastStart > 2) break;
    if (hasIO) posBefore = CurrentBytePos();
    Seek(P - back, TSeekFlags{sfBackward});
    if (hasIO) {
      posAfter = CurrentBytePos();
      // The seek moved the input, yet not to before the place where the search began, so decoding
      // there would bring nothing earlier. The next try goes further back. Once the target is
      // before the start this shortcut is off and the landing place is decoded.
      if (posAfter >= startPos && startPos > 0 && posAfter != posBefore && back <= P) continue;
      // firstPos is -2 until one try has got this far, then -1, meaning "take the next landing
      // place". Once it is positive, landings at or behind it are skipped without decoding, as an
      // earlier try has already covered them.
      if (firstPos == -1)
        firstPos = posAfter;
      else if (firstPos > 0 && posAfter >= firstPos && back <= P)
        continue;
    }
    if (firstPos == -2) firstPos = -1;
    // A failed decode ends the search when the target is before the start or the input has ended;
    // otherwise a place further back may still work.
    if (!Decode(index)) {
      if (back > P || FEOF) break;
      continue;
    }
    const int64_t C = FPicture.PTS;
    // Success is a picture before P. At the beginning of the stream there is none, so a picture at
    // time 0 or earlier counts too, as does P itself once the target was before the start:
    // stepping back from the first picture shows it again.
    if (C < P || C <= 0 || (C == P && back > P)) {
      found = true;
    } else if (posAfter < firstPos) {
      firstPos = -1;
    }
  }
  // Put in front of the last report, so the message also tells what went wrong underneath.
  if (!found) FLastErrMsg = "Could not seek to the previous key-frame. " + FLastErrMsg;
  return found;
}

// Goes back to a key frame and decodes forward to the picture before R. The limit T is two frames
// before R: with R = 1,000,000 and D = 40,000 it is 920,000, so a picture at 960,000 is accepted.
// R must be read before the key-frame step replaces the current picture.
bool TFFDecoder::DecodePreviousFrame(int AStreamIndex) {
  const int index = SelectVideoStream(AStreamIndex);
  if (index < 0) return false;
  int64_t R = ReferencePTS();
  if (R == AV_NOPTS_VALUE) R = 0;
  const int64_t D = FrameDuration();
  const int64_t T = R - 2 * D;
  int64_t best = AV_NOPTS_VALUE;
  if (!DecodePreviousKeyFrame(index)) return false;
  for (;;) {
    if (FPicture.PTS > T) return true;
    if (!Decode(index)) return false;
    if (FPicture.PTS < R) best = FPicture.PTS;
    // Reaching R exactly means the gap before it was longer than two frames. With pictures at
    // 800,000 (key), 900,000 and 1,000,000, best is 900,000 by now; the second step back allows
    // decoding up to it again.
    if (FPicture.PTS == R && DecodePreviousKeyFrame(index)) break;
  }
  // No picture lay between the key frame and R, so the key frame just decoded is the one wanted.
  if (best == AV_NOPTS_VALUE) return true;
  while (FPicture.PTS < best && Decode(index)) {
  }
  return true;
}

bool TFFDecoder::CopyToBitmap(TBitmap* ABitmap) {
  if (!FPicture.Ready) {
    ReportMessage(llError, kNotReady);
    return false;
  }
  // At 24 and 32 bits the converter fills the caller's bitmap rows: no new
  // image per picture.
  const int bits = FFormatConv->BitsPixel();
  if (bits == 24 || bits == 32) {
    // The bitmap is shaped on the main thread; its rows are filled here.
    uint8_t* top = nullptr;
    ptrdiff_t step = 0;
    // The lambda fills top and step by reference and they are read right after, so the code
    // depends on the call having finished by then.
    CallInMainThread([&] {
      const TPixelFormat format = bits == 32 ? pf32bit : pf24bit;
      // Format and size are set when they differ, so stepping through pictures of one size keeps
      // the same bitmap memory.
      if (ABitmap->PixelFormat() != format) ABitmap->SetPixelFormat(format);
      if (ABitmap->Width() != FPicture.Width || ABitmap->Height() != FPicture.Height)
        ABitmap->SetSize(FPicture.Width, FPicture.Height);
      top = static_cast<uint8_t*>(ABitmap->ScanLine(0));
      // The distance between two rows comes from their addresses and can be negative where rows
      // are stored bottom-up: 1920 pixels at 32 bits give 7680 or -7680. A single row has no
      // second address, hence 0.
      step = FPicture.Height > 1 ? static_cast<uint8_t*>(ABitmap->ScanLine(1)) - top : 0;
    });
    if (top && FFormatConv->PictureToRows(FPicture.Picture.data, FPicture.Picture.linesize, FPicture.PixFmt,
                                          FPicture.Width, FPicture.Height, top, int(step)))
      return true;
  } else if (FFormatConv->PictureToRGB(FPicture.Picture.data, FPicture.Picture.linesize, FPicture.PixFmt,
                                       FPicture.Width, FPicture.Height, true)) {
    ABitmap->Assign(FFormatConv->Bitmap());
    return true;
  }
  // Reached when a conversion failed: the caller gets a black bitmap of the right size instead of
  // the previous picture, then the report and False.
  ABitmap->SetSize(FPicture.Width, FPicture.Height);
  TCanvas* canvas = ABitmap->Canvas();
  canvas->Brush()->SetColor(TColor(0));
  canvas->Brush()->SetStyle(bsSolid);
  if (!canvas->FillRect(TRect{0, 0, FPicture.Width, FPicture.Height})) return false;  // the bitmap went
  ReportMessage(llError, FFormatConv->LastErrMsg());
  return false;
}

const BITMAP* TFFDecoder::GetBitmapPtr() {
  if (!FPicture.Ready) {
    ReportMessage(llError, kNotReady);
    return nullptr;
  }
  if (!FFormatConv->PictureToRGB(FPicture.Picture.data, FPicture.Picture.linesize, FPicture.PixFmt, FPicture.Width,
                                 FPicture.Height, false)) {
    ReportMessage(llError, FFormatConv->LastErrMsg());
    return nullptr;
  }
  return FFormatConv->DIB();
}

// Clears FLastPTS, so an older picture time no longer serves as reference for stepping once sound
// has been decoded.
bool TFFDecoder::DecodeAudio(int AStreamIndex) {
  const int index = SelectAudioStream(AStreamIndex);
  if (index < 0) return false;
  if (EofReached("DecodeAudio()") || !OpenCodec(index, false)) return false;
  FLastPTS = AV_NOPTS_VALUE;
  return ReadLoop("DecodeAudio()", -1, index) == 2;
}

// Collects the frames of one packet, converted and joined, into a single WaveInfo. Data the
// decoder rejects is logged and skipped so reading goes on; a conversion or memory error is
// negative and ends the read loop.
int TFFDecoder::DecodeAudioPacket(AVPacket* pkt) {
  ResetWaveInfo();
  AVCodecContext* ac = FAudioCodec.get();
  const int stream = FDesireAudioIndex;
  if (!FAudioDecodedFrame) FAudioDecodedFrame = ff::av_frame_alloc();
  if (!FAudioDecodedFrame) return AVERROR(ENOMEM);
  int r = ff::avcodec_send_packet(ac, pkt);
  // AVERROR_EOF means the decoder was already told to drain; frames may still be waiting, so it
  // goes on to fetch them.
  if (r < 0 && r != AVERROR_EOF) {
    GlobalLogger()->Log(this, llError, ErrorCodeToText(Format("Error while decoding audio stream #%d", {stream}), r));
    return 0;
  }
  int64_t appended = 0;
  int64_t firstPts = AV_NOPTS_VALUE;
  int frames = 0;
  // Takes frames until the decoder has no more, which also leaves it room for the next packet.
  for (;;) {
    ff::av_frame_unref(FAudioDecodedFrame);
    r = ff::avcodec_receive_frame(ac, FAudioDecodedFrame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    if (r < 0) {
      GlobalLogger()->Log(this, llError, ErrorCodeToText(Format("Error while decoding audio stream #%d", {stream}), r));
      break;
    }
    // Testing for exactly 2 warns once per packet. Draining and codecs that declare several frames
    // per packet are expected to give more and are left out.
    if (++frames == 2 && pkt && !(ac->codec->capabilities & AV_CODEC_CAP_SUBFRAMES))
      GlobalLogger()->Log(this, llWarning, "Multiple frames in a packet from stream %d", {stream});
    if (firstPts == AV_NOPTS_VALUE) firstPts = FAudioDecodedFrame->pts;
    FAudioParam.st_idx = stream;
    const int bytes = ResampleAudio(appended, FAudioDecodedFrame);
    if (bytes < 0) return bytes;
    appended += bytes;
  }
  if (appended <= 0) return 0;
  // While draining there is no packet to take a time from, so the first frame's pts stands in;
  // otherwise the packet's dts is preferred to its pts.
  int64_t stamp = pkt ? (pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts) : firstPts;
  const AVStream* st = Stream(stream);
  if (stamp != AV_NOPTS_VALUE) {
    if (st->start_time != AV_NOPTS_VALUE) stamp -= st->start_time;
    FWaveInfo.PTS = ff::av_rescale_q(stamp, st->time_base, AV_TIME_BASE_Q);
  }
  FWaveInfo.OriginalDTS = pkt ? pkt->dts : AV_NOPTS_VALUE;
  FWaveInfo.OriginalPTS = pkt ? pkt->pts : firstPts;
  FWaveInfo.StreamIndex = stream;
  FWaveInfo.Ready = true;
  const int64_t perSecond = int64_t(FWaveInfo.BytesPerSample) * FDesireAudioSampleRate * FDesireAudioChannels;
  // Half the divisor is added to round to the nearest microsecond: 4096 bytes at 176400 per second
  // give 23220, where plain division would give 23219. The 64-bit product keeps long buffers from
  // overflowing.
  FWaveInfo.Duration = perSecond > 0 ? (int64_t(FWaveInfo.Size) * 1000000 + perSecond / 2) / perSecond : 0;
  return 1;
}

// The buffer only grows, and reallocating keeps the offset bytes already written. If growing fails
// the old buffer stays owned and valid. The limit exists because Size is an int.
bool TFFDecoder::AppendAudio(int64_t offset, const uint8_t* data, int64_t bytes) {
  const int64_t total = offset + bytes;
  if (total > INT32_MAX) return false;
  if (!FAudioBuffer || FAudioSize < total) {
    auto* grown = static_cast<uint8_t*>(ff::av_realloc(FAudioBuffer, size_t(total)));
    if (!grown) return false;
    FAudioBuffer = grown;
    FAudioSize = int(total);
  }
  std::memcpy(FAudioBuffer + offset, data, size_t(bytes));
  // Set again on each append, since reallocation may have moved the buffer.
  FWaveInfo.Buffer = FAudioBuffer;
  FWaveInfo.Size = int(total);
  return true;
}

// Brings one frame to the output format and appends it: copied directly when the formats match,
// else through a resampler kept between calls. The resampler is rebuilt when the source format
// changes or a setter has freed it.
int TFFDecoder::ResampleAudio(int64_t offset, AVFrame* frame) {
  AVChannelLayout src{};
  if (frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && frame->ch_layout.nb_channels > 0)
    ff::av_channel_layout_copy(&src, &frame->ch_layout);
  else
    ff::av_channel_layout_default(&src, frame->ch_layout.nb_channels);
  // Releases the layout copy on each of the many return paths below.
  struct TUninit {
    AVChannelLayout* l;
    ~TUninit() { ff::av_channel_layout_uninit(l); }
  } uninit{&src};
  const AVSampleFormat fmt = AVSampleFormat(frame->format);
  const int channels = src.nb_channels;
  if (ff::av_channel_layout_compare(&src, &FAudioParam.channel_layout) != 0 || channels != FAudioParam.channels ||
      frame->sample_rate != FAudioParam.freq || fmt != FAudioParam.fmt) {
    // After a reset channels is -1 and no resampler exists, so the first frame is neither logged
    // as a change nor does it need anything freed.
    if (FAudioParam.channels != -1) {
      GlobalLogger()->Log(this, llInfo,
                          "Audio stream #%d frame changed from %d Hz %s %d channels to %d Hz %s %d channels",
                          {FAudioParam.st_idx, FAudioParam.freq, SampleFmtName(FAudioParam.fmt), FAudioParam.channels,
                           frame->sample_rate, SampleFmtName(fmt), channels});
      FreeResampler();
    }
    ff::av_channel_layout_uninit(&FAudioParam.channel_layout);
    ff::av_channel_layout_copy(&FAudioParam.channel_layout, &src);
    FAudioParam.channels = channels;
    FAudioParam.freq = frame->sample_rate;
    FAudioParam.fmt = fmt;
  }
  if (FDesireChannelLayout.nb_channels == 0) ff::av_channel_layout_default(&FDesireChannelLayout, FDesireAudioChannels);
  const int outChannels = FDesireChannelLayout.nb_channels;
  const AVSampleFormat outFmt = FDesireAudioSampleFormat;

  // The same packed format passes as it is (a planar frame's first plane holds one channel only).
  const bool packed = !ff::av_sample_fmt_is_planar(fmt) || channels == 1;
  if (packed && fmt == outFmt && frame->sample_rate == FDesireAudioSampleRate &&
      ff::av_channel_layout_compare(&src, &FDesireChannelLayout) == 0) {
    // Alignment 1 gives the exact byte count without padding: 1024 samples of 16-bit stereo are
    // 4096 bytes.
    const int bytes = ff::av_samples_get_buffer_size(nullptr, channels, frame->nb_samples, fmt, 1);
    if (bytes < 0) return bytes;
    if (!AppendAudio(offset, frame->data[0], bytes)) {
      ReportMessage(llError, "av_fast_malloc() failed");
      return AVERROR(ENOMEM);
    }
    return bytes;
  }

  if (!FAudioParam.swr_ctx) {
    SwrContext* swr = nullptr;
    if (ff::swr_alloc_set_opts2(&swr, &FDesireChannelLayout, outFmt, FDesireAudioSampleRate, &src, fmt,
                                frame->sample_rate, 0, nullptr) >= 0 &&
        ff::swr_init(swr) < 0) {
      GlobalLogger()->Log(this, llFatal, "swr_init() failed");
      // Freeing nulls swr, so the test below covers both a failed allocation and a failed start.
      ff::swr_free(&swr);
    }
    if (!swr) {
      ReportMessageFmt(llError, "Can not resample %d Hz %s %d channels to %d Hz %s %d channels",
                       {frame->sample_rate, SampleFmtName(fmt), channels, FDesireAudioSampleRate,
                        SampleFmtName(outFmt), outChannels});
      return -1;
    }
    FAudioParam.swr_ctx = swr;
    GlobalLogger()->Log(this, llInfo, "need resample %d Hz %s %d channels to %d Hz %s %d channels",
                        {frame->sample_rate, SampleFmtName(fmt), channels, FDesireAudioSampleRate,
                         SampleFmtName(outFmt), outChannels});
  }

  const int bytesPerSample = ff::av_get_bytes_per_sample(outFmt);
  // Expected output plus a reserve: 1024 samples from 48000 to 44100 Hz give 940, plus 256 makes
  // 1196.
  int64_t room = int64_t(frame->nb_samples) * FDesireAudioSampleRate / frame->sample_rate + 256;
  const uint8_t* const* in = const_cast<const uint8_t* const*>(frame->extended_data);
  int inCount = frame->nb_samples;
  // No new input, but not the end of the stream either (a null input would flush).
  const uint8_t* const noInput[AV_NUM_DATA_POINTERS] = {};
  int64_t total = 0;
  for (;;) {
    const int size = ff::av_samples_get_buffer_size(nullptr, outChannels, int(room), outFmt, 0);
    // This call does not preserve old contents, which is fine because each round's output has
    // already been appended to FAudioBuffer.
    if (size > 0) ff::av_fast_malloc(&FResampledBuffer, &FResampledSize, size_t(size));
    if (size <= 0 || !FResampledBuffer) {
      ReportMessage(llError, "av_fast_malloc() failed");
      return AVERROR(ENOMEM);
    }
    uint8_t* out = FResampledBuffer;
    const int n = ff::swr_convert(FAudioParam.swr_ctx, &out, int(room), const_cast<const uint8_t**>(in), inCount);
    if (n < 0) {
      ReportMessage(llError, ErrorCodeToText("swr_convert() failed", n));
      return n;
    }
    // Counted from the samples really produced, not from the room: 940 samples of 16-bit stereo
    // are 3760 bytes.
    const int64_t bytes = int64_t(n) * outChannels * bytesPerSample;
    if (!AppendAudio(offset + total, FResampledBuffer, bytes)) {
      ReportMessage(llError, "av_fast_malloc() failed");
      return AVERROR(ENOMEM);
    }
    total += bytes;
    // A full room may leave samples behind in the resampler: fetch them with more room.
    if (n < room) break;
    // Output that fills the room exactly may be cut short. The next round has twice the room, 2392
    // after 1196, and no new input, and the loop ends when a round leaves room unused.
    room *= 2;
    in = noInput;
    inCount = 0;
  }
  return int(total);
}

// Serves decoded sound in pieces of the caller's size. New sound is decoded when the previous is
// used up, and AStreamIndex is looked at only then. From 4096 bytes, reads of 1000 return 1000
// four times and then 96; a short count is therefore not the end, -1 is.
int TFFDecoder::ReadAudio(uint8_t* ABuffer, int ACount, int AStreamIndex) {
  if (FRemainsAudioSize <= 0) {
    if (!DecodeAudio(AStreamIndex)) return -1;
    FRemainsAudioSize = FWaveInfo.Size;
  }
  const int n = std::min(ACount, FRemainsAudioSize);
  // With a null buffer nothing is consumed, so the next call still returns the same bytes.
  if (ABuffer && n > 0) {
    // The unread part is the tail of the buffer: with Size 4096 and 3096 remaining, copying starts
    // at byte 1000.
    std::memcpy(ABuffer, FWaveInfo.Buffer + (FWaveInfo.Size - FRemainsAudioSize), size_t(n));
    FRemainsAudioSize -= n;
  }
  return n;
}
