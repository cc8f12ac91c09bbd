#pragma once
// Which sound and picture streams of an input a conversion takes when its
// options name none. The engine's selection and the inspection decoder both
// ask here, so what the options dialog knows of the input's sound and picture
// is what the conversion converts.
// Design: docs/media-engine.md §4.

#include <cstdint>
#include <cstring>

#include "media/FFApi.h"

// Were packets of the stream read while its parameters were probed?
inline bool HasProbedPackets(const AVStream* st) {
  return (st->event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS) != 0;
}

// How much a conversion wants a sound stream: streams with probed packets
// before the others, then the most channels; 0 for a stream that is not
// sound, or one of unknown channels without probed packets (never taken).
inline int64_t SoundStreamRank(const AVStream* st) {
  if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) return 0;
  return st->codecpar->ch_layout.nb_channels + (HasProbedPackets(st) ? 100000000 : 0);
}

// The index in [First, Last) of the stream of the highest Rank(i) above 0,
// the first of equals; -1 when none.
template <class TRank>
int HighestRanked(int First, int Last, TRank Rank) {
  int64_t best = 0;
  int winner = -1;
  for (int i = First; i < Last; ++i) {
    const int64_t rank = Rank(i);
    if (rank > best) {
      best = rank;
      winner = i;
    }
  }
  return winner;
}

// The index in [First, Last) of the sound stream a conversion takes, StreamAt(i)
// giving the i-th stream: the highest rank, the first of equals; -1 when none.
template <class TStreamAt>
int ConvertedSoundStream(int First, int Last, TStreamAt StreamAt) {
  return HighestRanked(First, Last, [&](int i) { return SoundStreamRank(StreamAt(i)); });
}

// What an output does with a cover picture (an attached picture) of its input.
enum class TCoverUse {
  LeftOut,  // it keeps no cover and takes pictures as video only: a cover is no video
  Taken,    // it takes a cover where it has no other picture (as a cover, or as its picture)
  Only,     // it takes pictures only as covers (an ID3 picture)
  First,    // it takes pictures as covers: a cover before any other picture, else that one made a cover
};

// How much a conversion wants a picture stream: streams with probed packets
// before the others, then the largest picture. A cover is taken as Covers
// says, and ranks below every other picture (above, for First); 0: not a
// picture stream, or not taken.
inline int64_t PictureStreamRank(const AVStream* st, TCoverUse Covers) {
  const AVCodecParameters* par = st->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_VIDEO) return 0;
  const bool attached = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
  if (Covers == TCoverUse::Only && !attached) return 0;
  if (attached && Covers == TCoverUse::LeftOut) return 0;
  if (attached && Covers == TCoverUse::Taken) return 1;
  const int64_t rank = int64_t(par->width) * par->height + (HasProbedPackets(st) ? 100000000 : 0);
  return attached && Covers == TCoverUse::First ? rank + (int64_t(1) << 48) : rank;
}

// The index in [First, Last) of the picture stream a conversion takes, as
// ConvertedSoundStream does for sound; -1 when none.
template <class TStreamAt>
int ConvertedPictureStream(int First, int Last, TCoverUse Covers, TStreamAt StreamAt) {
  return HighestRanked(First, Last, [&](int i) { return PictureStreamRank(StreamAt(i), Covers); });
}

// How an output's container keeps a cover picture of its input.
enum class TCoverKeeping {
  None,        // not at all: a picture there is video
  Cover,       // as the file's cover (an attached picture stream)
  Attachment,  // as an attached file (Matroska's "cover.jpg")
};

// The sound formats whose muxer's own picture codec is PNG (MP3, FLAC,
// AIFF) take a picture only as the file's cover (TakesPicturesOnlyAsCovers); MP4 and its sound-only
// M4A store one as their cover atom (QuickTime and the 3GP profiles take it
// but leave it out of the file, the handheld player's refuses it); Matroska's
// muxer writes an attached picture as a video track, but reads back an
// attached file of a picture type as the cover.
inline bool TakesPicturesOnlyAsCovers(const AVOutputFormat* Muxer) {
  return Muxer->video_codec == AV_CODEC_ID_PNG && Muxer->audio_codec != AV_CODEC_ID_NONE;
}

inline TCoverKeeping CoverKeeping(const AVOutputFormat* Muxer) {
  if (TakesPicturesOnlyAsCovers(Muxer)) return TCoverKeeping::Cover;
  for (const char* name : {"mp4", "ipod"})
    if (std::strcmp(Muxer->name, name) == 0) return TCoverKeeping::Cover;
  if (std::strcmp(Muxer->name, "matroska") == 0) return TCoverKeeping::Attachment;
  return TCoverKeeping::None;
}

// The picture codecs every container that keeps covers takes for one.
inline bool IsCoverCodec(AVCodecID Codec) {
  return Codec == AV_CODEC_ID_MJPEG || Codec == AV_CODEC_ID_PNG || Codec == AV_CODEC_ID_BMP;
}
