#pragma once
// What the options dialog asks before it writes the sound and picture parts
// of an output's option text, so that it never asks an encoder or a muxer for
// what it refuses: the encoder an output is written with, the sample rate and
// codec that its encoder and container both take, the nearest bit rate the
// encoder takes and what its frames state, the channels it is given, and the
// picture encoder and tag its container takes.
//
// The answers come from trials: an encoder opened and fed a few frames of
// sound, a container writing a short file into memory that the library then
// reads back and decodes, a filter graph negotiating a channel layout, each
// with the library's lines held back.
// Every answer, and every trial under it, is kept for the process behind a
// lock of its own. While the libraries are not loaded nothing is known: each
// routine then answers as its comment says for that case.
// Design: docs/media-engine.md §5.

#include "platform/rtl/SysUtils.h"

// The audio encoder an output is written with: Encoder when one is named,
// else the default of the output's format (FormatName, else the one its
// FileName tells); "" when it has none.
String OutputAudioEncoder(const String& Encoder, const String& FormatName, const String& FileName);
// The audio bit rate in kbit/s nearest to Kbps that the encoder takes at
// Channels and SampleRate (the nearest rate it supports), found by opening
// it on trial with the library's lines held back, and lowered to what its
// frames state where it gives less than it takes; answers are kept for the
// process. Kbps itself when it is taken or nothing is known (no such
// encoder, no rate that it takes).
double AudioBitRateTaken(const String& Encoder, int Channels, int SampleRate, double Kbps);
// The channels the encoder is given for a source of Channels channels left
// as they are: those of the layout the conversion's filter graph picks from
// the encoder's list (two for a 5.1 source and a stereo encoder); Channels
// when nothing is known.
int AudioEncoderChannels(const String& Encoder, int Channels);

// The sound an output is written with as its encoder and its container take
// it: Encoder at the nearest rate to SampleRate that both take, else the
// container's own encoder so; each container's answer found by writing a
// short file of that sound (Channels, the rate) into memory that the library
// reads back packet for packet and decodes, kept for the process. When
// neither is taken, Encoder at the encoder's nearest rate, with the
// container's words in Refusal. Unchanged when nothing is known (no such
// encoder or container, or a container without sound).
struct TOutputSound {
  String Container;  // the muxer's name; "" when not known
  String Encoder;
  int SampleRate = 0;
  String Refusal;
};
TOutputSound OutputSoundTaken(const String& Encoder, const String& FormatName, const String& FileName,
                              int Channels, int SampleRate);

// The picture encoder an output is written with as its container takes it:
// Encoder under Tag (a four-character code; "" for the container's own tag
// for the codec), else Encoder under the container's own tag, else the
// container's own encoder so; each container's answer found by writing a few
// small pictures into a file in memory and decoding them back, kept for the
// process. When none is taken, Encoder and Tag as asked, with the library's
// words in Refusal. Unchanged when nothing is known (no such encoder or
// container, or a container without pictures).
struct TOutputPicture {
  String Container;  // the muxer's name; "" when not known
  String Encoder;
  String Tag;
  String Refusal;
};
TOutputPicture OutputPictureTaken(const String& Encoder, const String& Tag, const String& FormatName,
                                  const String& FileName);
