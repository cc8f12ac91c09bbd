#pragma once
// Which sound stream of an input a conversion takes when its options name
// none. The engine's selection and the inspection decoder both ask here, so
// what the options dialog knows of the input's sound is the sound the
// conversion converts.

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

// The index in [First, Last) of the sound stream a conversion takes, StreamAt(i)
// giving the i-th stream: the highest rank, the first of equals; -1 when none.
template <class TStreamAt>
int ConvertedSoundStream(int First, int Last, TStreamAt StreamAt) {
  int64_t best = 0;
  int winner = -1;
  for (int i = First; i < Last; ++i) {
    const int64_t rank = SoundStreamRank(StreamAt(i));
    if (rank > best) {
      best = rank;
      winner = i;
    }
  }
  return winner;
}
