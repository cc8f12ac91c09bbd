#pragma once
// What the conversion tests share: a task whose files are opened from option
// text like the application does, a scratch folder, running a task to its
// end, and a look at an output through the libraries.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "media/FFLoad.h"
#include "media/FFLog.h"
#include "tests/media_transcode/TranscodeTask.h"

// One stream of a written file, as the libraries read it back.
struct TStreamReport {
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  String Codec;
  String Encoder;  // the stream's "encoder" tag
  int Width = 0, Height = 0;
  int SampleRate = 0;
  int64_t Packets = 0;
  int64_t Frames = 0;   // decoded pictures or audio frames
  int64_t Samples = 0;  // decoded audio samples
  double FirstTime = 0, EndTime = 0;  // seconds: first pts, last pts + duration
  bool FirstIsKey = false;
  bool MonotonicDts = true;
  std::vector<double> Times;  // each packet's pts in seconds, in the file's order
  std::vector<double> Lengths;  // each of those packets' stated duration in seconds
  std::vector<std::pair<double, double>> Events;  // subtitles: each packet's start and end, seconds
  // Subtitles: each packet's decoded text (the Text fields of its ASS lines),
  // "" for one that shows nothing (an MP4's samples between events).
  std::vector<String> Texts;
  std::vector<std::vector<uint8_t>> Lumas;  // with KeepPictures: the top rows of each picture, in display order
  // Pictures: each decoded picture's time (seconds, its best-effort
  // timestamp) and whether it is a key picture, in display order.
  std::vector<std::pair<double, bool>> Shown;
};

struct TFileReport {
  bool Opened = false;
  double Start = 0, Duration = 0;  // seconds: the file's start time and length, as its demuxer tells them
  std::vector<TStreamReport> Streams;
  const TStreamReport* Find(AVMediaType Type) const {
    for (const auto& s : Streams)
      if (s.Type == Type) return &s;
    return nullptr;
  }
};

// Reads every packet and decodes every stream of the file.
TFileReport InspectFile(const String& FileName, bool KeepPictures = false, int KeepRows = 16);

class TranscodeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;
  String Path(const String& Name) const { return (FFolder / Name).string(); }
  // Log lines at llError or below, joined.
  String Errors();
  // Joins of inputs with cuts into a file of Container's kind (joined_cut_test.cpp).
  void CheckJoinedCuts(const char* Container);

  std::filesystem::path FFolder;
  std::mutex FLogLock;
  String FErrors;
};

// A lavfi test picture and tone of Seconds.
String VideoSource(double Seconds, int Rate = 25, const char* Size = "320x240");
String AudioSource(double Seconds);

// A picture's number, drawn by a hook as white (1) and black (0) blocks of
// NumberBlockSize along its top (the low 8 bits, 8 blocks wide), and read
// back from the luma rows InspectFile keeps (KeepRows NumberBlockSize).
constexpr int NumberBlockSize = 16;
void DrawNumber(TBitmap* Bitmap, int Number);
int ReadNumber(const std::vector<uint8_t>& Rows, int Width);

// A file of numbered pictures (25 a second, Seconds long, a key picture about
// every second) and sound, written by the engine with the output Options;
// the sound from SoundFrom to SoundTo (seconds; by default the pictures').
void MakeNumberedFile(const String& FileName, const String& Options, double Seconds = 5, double SoundFrom = 0,
                      double SoundTo = -1);
// The numbers of a file's pictures, in display order.
std::vector<int> Numbers(const TStreamReport& Pictures);
