#pragma once
// Which sound and picture streams of an input a conversion takes when its
// options name none. The engine's selection and the inspection decoder both
// ask here, so what the options dialog knows of the input's sound and picture
// is what the conversion converts.
// Design: docs/media-engine.md §4.

#include <cstdint>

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

// How much a conversion wants a picture stream: streams with probed packets
// before the others, then the largest picture. An attached picture (a cover)
// is taken only where nothing else is, or, for an output that takes attached
// pictures only (AttachedOnly), alone; 0: not a picture stream, or not taken.
inline int64_t PictureStreamRank(const AVStream* st, bool AttachedOnly) {
  const AVCodecParameters* par = st->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_VIDEO) return 0;
  const bool attached = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
  if (AttachedOnly && !attached) return 0;
  if (attached && !AttachedOnly) return 1;
  return int64_t(par->width) * par->height + (HasProbedPackets(st) ? 100000000 : 0);
}

// The index in [First, Last) of the picture stream a conversion takes, as
// ConvertedSoundStream does for sound; -1 when none.
template <class TStreamAt>
int ConvertedPictureStream(int First, int Last, bool AttachedOnly, TStreamAt StreamAt) {
  return HighestRanked(First, Last, [&](int i) { return PictureStreamRank(StreamAt(i), AttachedOnly); });
}
