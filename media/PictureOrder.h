#pragma once
// Presentation times for an AVI's H.264 pictures. An AVI tells each
// picture's decoding time only; with B-pictures, which H.264 may also use as
// references, the pictures are shown in another order, which the library's
// reading on for times (AVFMT_FLAG_GENPTS) does not find. Each picture's
// header tells its order count, its place among the pictures shown since the
// last picture that starts the count anew: a picture is shown the decoder's
// delay after that picture's decoding time, plus its place after it.
// Design: docs/media-engine.md §8.4 ("Where an input cut's copied pictures start").

#include <memory>

#include "media/FFApi.h"

class TPictureOrder {
 public:
  // For a file whose picture stream needs it (an AVI of H.264 pictures
  // decoded out of their order), else null.
  static std::unique_ptr<TPictureOrder> For(const AVFormatContext* Ic);
  ~TPictureOrder();
  TPictureOrder(const TPictureOrder&) = delete;
  TPictureOrder& operator=(const TPictureOrder&) = delete;
  // Gives a packet of the stream without a presentation time its time, once
  // a key picture was read since the file's start or a seek (a decoding time
  // that does not follow the one before); before that it has none.
  void Give(AVPacket* Pkt);

 private:
  TPictureOrder() = default;
  void Restart();
  int FStream = -1;
  int FDelay = 0;
  AVCodecParserContext* FParser = nullptr;
  AVCodecContext* FCodec = nullptr;
  int64_t FNextDts = AV_NOPTS_VALUE;
  int64_t FBase = AV_NOPTS_VALUE;  // when the count's first picture is shown
  int FBaseCount = 0;              // its order count
  int FLatestCount = 0;            // the greatest order count since it
};
