#pragma once
// Timestamp helpers shared by the transcode's input and output sides.
// Design: docs/media-engine.md §8.

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>

#include "media/FFUtils.h"

namespace fftime {

// The task's own clocks, offsets and input-stream times: microseconds.
constexpr AVRational MicroTB{1, AV_TIME_BASE};

// "NOPTS" or the decimal timestamp, as the debug-timestamp lines show it.
inline String TsText(int64_t ts) { return ts == AV_NOPTS_VALUE ? String("NOPTS") : IntToStr(ts); }
// "NOPTS" or the timestamp's time in seconds ("%.6g").
inline String TimeText(int64_t ts, AVRational tb) {
  return ts == AV_NOPTS_VALUE ? String("NOPTS") : Format("%.6g", {double(ts) * av_q2d(tb)});
}
// Nearest integer, halves to even.
inline int64_t RoundEven(double v) { return int64_t(std::nearbyint(v)); }

// A stream of text subtitles (its events' times are its packets').
inline bool IsTextSubtitle(const AVCodecParameters& Par) {
  const AVCodecDescriptor* d = ff::avcodec_descriptor_get(Par.codec_id);
  return Par.codec_type == AVMEDIA_TYPE_SUBTITLE && d && (d->props & AV_CODEC_PROP_TEXT_SUB);
}

// An output stream whose times before its 0 stay as written (its muxer does
// not move them) is presented from its 0 where its readers hide what lies
// before it: MP4 and MOV (an edit list; a picture that starts before it
// included), and Opus in Ogg (its reader drops samples before the stream's 0).
// Other containers and codecs that keep such times (Vorbis and Theora in Ogg,
// any container told not to move them) show them.
inline bool PresentsFromZero(const AVFormatContext& s, const AVCodecParameters& Par) {
  static constexpr std::string_view IsoMedia[] = {"mov", "mp4", "ipod", "3gp", "3g2", "psp", "ismv", "f4v"};
  static constexpr std::string_view Ogg[] = {"ogg", "oga", "ogv", "opus", "spx"};
  const std::string_view name = s.oformat->name ? s.oformat->name : "";
  const auto in = [&name](const auto& List) { return std::find(std::begin(List), std::end(List), name) != std::end(List); };
  if (!in(IsoMedia) && !(in(Ogg) && Par.codec_id == AV_CODEC_ID_OPUS)) return false;
  if (s.oformat->flags & AVFMT_NOTIMESTAMPS) return false;
  if (s.avoid_negative_ts == AVFMT_AVOID_NEG_TS_AUTO) return (s.oformat->flags & AVFMT_TS_NEGATIVE) != 0;
  return s.avoid_negative_ts == AVFMT_AVOID_NEG_TS_DISABLED;
}

// Whether the muxer writes its file as MP4 fragments: a muxer of the MP4
// family (it has the family's "movflags") with a flag that fragments set, or
// with a fragment length or size. Read from the muxer once its header is
// written, when the flags its format sets by itself are among them.
inline bool WritesMp4Fragments(const AVFormatContext& s) {
  void* priv = s.priv_data;
  int64_t flags = 0;
  if (!priv || !s.oformat->priv_class || ff::av_opt_get_int(priv, "movflags", 0, &flags) < 0) return false;
  for (const char* name : {"frag_keyframe", "frag_custom", "frag_every_frame", "empty_moov", "isml", "dash", "cmaf"}) {
    const AVOption* o = ff::av_opt_find(priv, name, "movflags", 0, 0);
    if (o && (flags & o->default_val.i64)) return true;
  }
  for (const char* name : {"frag_duration", "frag_size"}) {
    int64_t value = 0;
    if (ff::av_opt_get_int(priv, name, 0, &value) >= 0 && value > 0) return true;
  }
  return false;
}

}  // namespace fftime
