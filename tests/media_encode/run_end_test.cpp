// What a task's end notice says of a run that went to its end without a
// failure but converted less than its inputs hold: an input cut short while
// it is converted (the reading meets an end that looks like any other), the
// middle input of a join cut so, and a start past the input's end, which
// converts nothing, for the task or for one of its files. None of them is
// finished; each says why.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

#include "tests/media_decode/FixtureWriter.h"
#include "tests/media_encode/EncodeTestSupport.h"
#include "tests/media_transcode/TranscodeTestSupport.h"

namespace {

// Seconds of 160x120 pictures and a tone, written by the fixture writer.
String WriteClipOf(const String& Name, const char* Format, double Seconds, const char* Video = "mpeg4",
                   const char* Sound = "aac") {
  fixture::Options options;
  options.seconds = Seconds;
  String err;
  EXPECT_TRUE(fixture::Write(Name, Format,
                             {fixture::MakeTrack(AVMEDIA_TYPE_VIDEO, Video),
                              fixture::MakeTrack(AVMEDIA_TYPE_AUDIO, Sound)},
                             options, err))
      << err;
  return Name;
}

// What a download or a recording still being written looks like to a reader.
void CutInHalf(const String& Name) {
  std::filesystem::resize_file(Name, std::filesystem::file_size(Name) / 2);
}

// About halfway and inside a transport stream's packet of either size: 100
// bytes past a whole number of 188-byte and of 192-byte packets.
void CutInsideAPacket(const String& Name) {
  constexpr uintmax_t Both = 188 * 192;
  std::filesystem::resize_file(Name, std::filesystem::file_size(Name) / 2 / Both * Both + 100);
}

String ContentOf(const String& Name) {
  std::ifstream in(Name, std::ios::binary);
  return String(std::istreambuf_iterator<char>(in), {});
}

constexpr const char* CutOutputOptions = "-c:v mpeg4 -c:a aac -threads 1";

// Runs the encoder's only task on this thread; Change is done at its first
// progress report, or with AtFinalReport at its final one, which comes after
// the reading met its end and before the run's end is told. The task's notice.
TTerminateInfo RunChangedAtFirstReport(TCustomEncoder& Encoder, const std::function<void()>& Change,
                                       bool AtFinalReport = false) {
  Encoder.SetProgressInterval(10);
  TNoticeLog log;
  log.Attach(Encoder);
  bool changed = false;
  Encoder.OnProgress = [&](TObject*, PProgressInfo Info) {
    if (changed || (AtFinalReport && Info->FileIndex != -1)) return;
    if (Change) Change();
    changed = true;
  };
  Encoder.Start(0);
  EXPECT_TRUE(changed);
  EXPECT_EQ(log.Notices.size(), 2u);
  return log.Notices.empty() ? TTerminateInfo() : log.Notices[0];
}

// The same with Cut cut in half at the first report (nothing done when empty).
TTerminateInfo RunCutAtFirstReport(TCustomEncoder& Encoder, const String& Cut) {
  return RunChangedAtFirstReport(Encoder, [&] {
    if (!Cut.empty()) CutInHalf(Cut);
  });
}

// A run whose input Cut was cut while converted: not finished, one warning,
// naming Cut and its stated length (Length, as "00:00:20."; nullptr for a
// file that states none and ends inside a packet), and an output that holds
// what could be read: its pictures end between Least and Most s.
void ExpectCutShort(const TTerminateInfo& n, const String& Cut, const char* Length, const String& Output,
                    double Least, double Most) {
  EXPECT_FALSE(n.Finished);
  EXPECT_FALSE(n.Exception) << n.ExceptionMsg;
  EXPECT_TRUE(n.Wrote);
  if (Length) {
    EXPECT_EQ(n.WarningMsg.rfind(Cut + " ends after 00:00:", 0), 0u) << n.WarningMsg;
    EXPECT_NE(n.WarningMsg.find(String(" of its ") + Length), String::npos) << n.WarningMsg;
  } else {
    EXPECT_EQ(n.WarningMsg.rfind(Cut + " ends inside a packet after 00:00:", 0), 0u) << n.WarningMsg;
  }
  EXPECT_EQ(n.WarningMsg.find("; "), String::npos) << n.WarningMsg;
  const TFileReport r = InspectFile(Output);
  ASSERT_TRUE(r.Opened);
  ASSERT_TRUE(r.Find(AVMEDIA_TYPE_VIDEO));
  EXPECT_GT(r.Find(AVMEDIA_TYPE_VIDEO)->EndTime, Least);
  EXPECT_LT(r.Find(AVMEDIA_TYPE_VIDEO)->EndTime, Most);
}

// A run whose input Clip was changed while converted: with Partial, not
// finished and warned of as still being written; else finished without a
// warning. Either way the output's pictures end after LeastEnd s.
void ExpectWrittenWhileRead(const TTerminateInfo& n, const String& Clip, bool Partial, const String& Output,
                            double LeastEnd) {
  EXPECT_EQ(n.Finished, !Partial) << n.WarningMsg;
  EXPECT_FALSE(n.Exception) << n.ExceptionMsg;
  EXPECT_TRUE(n.Wrote);
  if (Partial) {
    EXPECT_EQ(n.WarningMsg.rfind(Clip + " was still being written while it was converted: only its first 00:00:", 0),
              0u)
        << n.WarningMsg;
  } else {
    EXPECT_EQ(n.WarningMsg, "");
  }
  const TFileReport r = InspectFile(Output);
  ASSERT_TRUE(r.Opened);
  ASSERT_TRUE(r.Find(AVMEDIA_TYPE_VIDEO));
  EXPECT_GT(r.Find(AVMEDIA_TYPE_VIDEO)->EndTime, LeastEnd);
}

}  // namespace

// Over containers that keep their length in different places: an MP4's
// index lies at its end, an AVI's headers state it and its index or a scan
// finds the rest, a Matroska file says it in its segment info. An input cut
// before its task opens it (a download still under way when queued) is
// measured against what the file states, not what is left of it.
TEST_F(EncodeTest, InputCutWhileConvertedEndsWithAWarningNamingWhatWasConverted) {
  struct TCase {
    const char* Ext;
    const char* Format;
    bool CutBeforeOpen;
  };
  for (const TCase& c : {TCase{"mp4", "mp4", false}, TCase{"avi", "avi", false}, TCase{"avi", "avi", true},
                         TCase{"mkv", "matroska", true}}) {
    SCOPED_TRACE(String(c.Ext) + (c.CutBeforeOpen ? " cut before its task opens it" : " cut while converted"));
    const String clip = WriteClipOf(Path(String("clip.") + c.Ext), c.Format, 20);
    const String out = Path(String("cut_") + c.Ext + (c.CutBeforeOpen ? "_before" : "") + ".mkv");
    if (c.CutBeforeOpen) CutInHalf(clip);
    TRAZeredov encoder(nullptr);
    ASSERT_EQ(encoder.AddTask(clip, ""), 0) << encoder.LastErrMsg();
    ASSERT_EQ(encoder.SetOutput(0, out, CutOutputOptions), 0) << encoder.LastErrMsg();
    // What could be read is the output, as for a stopped task.
    ExpectCutShort(RunCutAtFirstReport(encoder, c.CutBeforeOpen ? String() : clip), clip, "00:00:20.", out, 2.0, 16.0);
  }
}

// A transport stream states no length: one cut before its task opens it (a
// recording still being written when queued) looks whole but for its end
// inside a packet, of the size the file's packets have. A whole one is
// converted as finished, also with padding a writer left after its last packet.
TEST_F(EncodeTest, TransportStreamCutBeforeItIsOpenedEndsWithAWarningAndAWholeOneFinishes) {
  for (const char* ext : {"ts", "m2ts"}) {  // 188- and 192-byte packets
    for (const char* form : {"cut", "whole", "padded"}) {
      const bool cut = String(form) == "cut";
      SCOPED_TRACE(String(ext) + " " + form);
      const String clip = WriteClipOf(Path(String("clip.") + ext), "mpegts", 20, "mpeg2video", "mp2");
      const String out = Path(String("out_") + ext + "_" + form + ".mkv");
      if (cut) CutInsideAPacket(clip);
      if (String(form) == "padded") std::ofstream(clip, std::ios::binary | std::ios::app) << std::string(100, '\0');
      TRAZeredov encoder(nullptr);
      ASSERT_EQ(encoder.AddTask(clip, ""), 0) << encoder.LastErrMsg();
      ASSERT_EQ(encoder.SetOutput(0, out, CutOutputOptions), 0) << encoder.LastErrMsg();
      const TTerminateInfo n = RunCutAtFirstReport(encoder, String());
      if (cut) {
        ExpectCutShort(n, clip, nullptr, out, 2.0, 16.0);
      } else {
        EXPECT_TRUE(n.Finished) << n.WarningMsg << n.ExceptionMsg;
        EXPECT_EQ(n.WarningMsg, "");
      }
    }
  }
}

// A recording still being written while it is converted, its writer adding
// whole packets: the reader meets an end that looks whole. Only a file that
// holds more by the run's end than the reading reached was converted in
// part; one that grew while it was read but was read to its new end, or was
// only touched or rewritten with the same bytes, was converted whole.
TEST_F(EncodeTest, TransportStreamStillBeingWrittenEndsWithAWarningNamingIt) {
  const String whole = WriteClipOf(Path("whole.ts"), "mpegts", 20, "mpeg2video", "mp2");
  const String all = ContentOf(whole);
  const size_t third = all.size() / 3 / 188 * 188;
  const String clip = Path("recording.ts");
  const auto append = [&] { std::ofstream(clip, std::ios::binary | std::ios::app) << all.substr(third, third); };
  const struct {
    const char* Change;
    std::function<void()> Do;
    bool AtFinalReport;
    bool Partial;
    double LeastEnd;  // s of pictures the output holds at least
  } cases[] = {
      {"touched", [&] { std::filesystem::last_write_time(clip, std::filesystem::last_write_time(clip) +
                                                                   std::chrono::hours(1)); },
       false, false, 5.5},
      {"rewritten with the same bytes", [&] {
         std::fstream(clip, std::ios::binary | std::ios::in | std::ios::out) << all.substr(0, third);
       },
       false, false, 5.5},
      {"appended and read to its new end", append, false, false, 12.0},
      {"grown past where the reading ended", append, true, true, 5.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Change);
    std::ofstream(clip, std::ios::binary | std::ios::trunc) << all.substr(0, third);
    const String out = Path("recording.mkv");
    TRAZeredov encoder(nullptr);
    ASSERT_EQ(encoder.AddTask(clip, ""), 0) << encoder.LastErrMsg();
    ASSERT_EQ(encoder.SetOutput(0, out, CutOutputOptions), 0) << encoder.LastErrMsg();
    ExpectWrittenWhileRead(RunChangedAtFirstReport(encoder, c.Do, c.AtFinalReport), clip, c.Partial, out,
                           c.LeastEnd);
  }
}

// An MP4 is read as its index says, so its reading never meets bytes a
// writer adds after it: one that holds more by the run's end than when it
// was opened was converted in part all the same. One only touched, or
// rewritten with the same bytes, was converted whole.
TEST_F(EncodeTest, Mp4AppendedToWhileItIsConvertedEndsWithAWarningNamingIt) {
  const String clip = Path("growing.mp4");
  const String all = ContentOf(WriteClipOf(Path("whole.mp4"), "mp4", 20));
  const struct {
    const char* Change;
    std::function<void()> Do;
    bool Partial;
  } cases[] = {
      {"touched", [&] { std::filesystem::last_write_time(clip, std::filesystem::last_write_time(clip) +
                                                                   std::chrono::hours(1)); },
       false},
      {"rewritten with the same bytes", [&] { std::fstream(clip, std::ios::binary | std::ios::in | std::ios::out) << all; },
       false},
      {"appended to", [&] { std::ofstream(clip, std::ios::binary | std::ios::app) << all.substr(0, all.size() / 3); },
       true},
      {"a little appended", [&] { std::ofstream(clip, std::ios::binary | std::ios::app) << std::string(100, 'x'); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Change);
    std::ofstream(clip, std::ios::binary | std::ios::trunc) << all;
    const String out = Path("growing.mkv");
    TRAZeredov encoder(nullptr);
    ASSERT_EQ(encoder.AddTask(clip, ""), 0) << encoder.LastErrMsg();
    ASSERT_EQ(encoder.SetOutput(0, out, CutOutputOptions), 0) << encoder.LastErrMsg();
    ExpectWrittenWhileRead(RunChangedAtFirstReport(encoder, c.Do), clip, c.Partial, out, 19.0);
  }
}

TEST_F(EncodeTest, JoinWhoseMiddleInputIsCutEndsWithAWarningNamingIt) {
  const String first = WriteClipOf(Path("first.mkv"), "matroska", 2);
  const String middle = WriteClipOf(Path("middle.mkv"), "matroska", 12);
  const String last = WriteClipOf(Path("last.mkv"), "matroska", 2);
  TRAZeredov encoder(nullptr);
  ASSERT_EQ(encoder.AddTask(first, ""), 0) << encoder.LastErrMsg();
  ASSERT_GE(encoder.AddInput(0, middle, ""), 0) << encoder.LastErrMsg();
  ASSERT_GE(encoder.AddInput(0, last, ""), 0) << encoder.LastErrMsg();
  TOutputOptions options;
  options.Options = CutOutputOptions;
  options.Join = true;
  ASSERT_EQ(encoder.SetOutput(0, Path("joined.mkv"), &options), 0) << encoder.LastErrMsg();
  // The first input is being converted when the middle one is cut; the join
  // goes on after the cut: the whole first and last inputs and what was left
  // of the middle one.
  ExpectCutShort(RunCutAtFirstReport(encoder, middle), middle, "00:00:12.", Path("joined.mkv"), 4.5, 13.0);
}

TEST_F(EncodeTest, StartPastTheInputsEndConvertsNothingAndSaysWhy) {
  const String clip = WriteClipOf(Path("short.mkv"), "matroska", 4);
  const String target = Path("old.mkv");
  {
    std::ofstream out(target, std::ios::binary);
    out << "the user's earlier conversion\n";
  }
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  ASSERT_EQ(encoder.AddTask(clip, "-ss 100"), 0) << encoder.LastErrMsg();
  ASSERT_EQ(encoder.SetOutput(0, target, CutOutputOptions), 0) << encoder.LastErrMsg();
  encoder.Start(0);
  ASSERT_EQ(log.Notices.size(), 2u);
  const TTerminateInfo& n = log.Notices[0];
  EXPECT_FALSE(n.Finished);
  EXPECT_FALSE(n.Exception) << n.ExceptionMsg;
  EXPECT_FALSE(n.Wrote);
  EXPECT_EQ(n.WarningMsg.rfind("Nothing was converted: the start time 00:01:40.000 lies past the end of " + clip +
                                   " (00:00:04.",
                               0),
            0u)
      << n.WarningMsg;
  EXPECT_EQ(ContentOf(target), "the user's earlier conversion\n");
}

// Each output file of a task is judged by itself, by the rule for a task's
// only file: one whose start lies past the input's end gets no packet and is
// not made, and the task ends with a warning naming it, while the other file
// is made; a file cut to one copied picture still finishes. A file whose
// sound stream got nothing while its picture stream got packets is made and
// the task finishes, with a warning in the log naming the stream and the file.
TEST_F(EncodeTest, EachOutputThatGetsNothingIsNamedAndNotMade) {
  const String clip = WriteClipOf(Path("short.mkv"), "matroska", 2);
  const struct {
    const char* Options;
    bool Made;
    bool SoundGetsNothing;
  } cases[] = {
      {"-c:v mpeg4 -c:a aac -threads 1 -ss 5", false, false},
      {"-c copy -frames:v 1", true, false},
      {"-c:v mpeg4 -c:a aac -threads 1 -af atrim=start=5", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Options);
    const String whole = Path("whole.mkv"), second = Path("second.mkv");
    TRAZeredov encoder(nullptr);
    TNoticeLog log;
    log.Attach(encoder);
    TLogCapture capture;
    ASSERT_EQ(encoder.AddTask(clip, ""), 0) << encoder.LastErrMsg();
    ASSERT_GE(encoder.SetOutput(0, whole, CutOutputOptions), 0) << encoder.LastErrMsg();
    ASSERT_GE(encoder.SetOutput(0, second, c.Options), 0) << encoder.LastErrMsg();
    encoder.Start(0);
    std::vector<String> streamWarnings;
    for (const TLogCapture::TLine& line : capture.Take())
      if (line.Level == llWarning && line.Msg.find("got no packet") != String::npos)
        streamWarnings.push_back(line.Msg);
    EXPECT_EQ(streamWarnings, c.SoundGetsNothing
                                  ? std::vector<String>{"Stream #1 of " + second +
                                                        " got no packet; the file's other streams did"}
                                  : std::vector<String>{});
    ASSERT_EQ(log.Notices.size(), 2u);
    const TTerminateInfo& n = log.Notices[0];
    EXPECT_FALSE(n.Exception) << n.ExceptionMsg;
    EXPECT_TRUE(n.Wrote);
    EXPECT_EQ(n.Finished, c.Made) << n.WarningMsg;
    EXPECT_TRUE(InspectFile(whole).Find(AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(std::filesystem::exists(second), c.Made);
    if (!c.Made) {
      EXPECT_EQ(n.WarningMsg.rfind("Nothing was converted into " + second +
                                       ": the start time 00:00:05.000 lies past "
                                       "the end of " +
                                       clip + " (00:00:02.",
                                   0),
                0u)
          << n.WarningMsg;
    }
    std::filesystem::remove(whole);
    std::filesystem::remove(second);
  }
}

// A muxer that opens its own files (segments) replaces an old file with one
// it closes at its end only as the task's outputs are replaced: not for a
// file that got no packet, not in a task that failed; the old file stays and
// nothing else is left beside it.
TEST_F(EncodeTest, SegmentsClosedAtTheEndReplaceOldFilesOnlyWithTheTasksOutputs) {
  const String clip = WriteClipOf(Path("short.mkv"), "matroska", 2);
  const String old = "the user's earlier segment\n";
  const struct {
    const char *Segments, *Other, *OtherOptions;
  } cases[] = {
      {"-c:v mpeg4 -an -threads 1 -ss 5 -f segment -segment_time 10", "whole.mkv", CutOutputOptions},
      {"-c:v mpeg4 -an -threads 1 -f segment -segment_time 10", "/dev/full", "-c:v mpeg4 -an -f matroska"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Segments);
    const String folder = Path("segs");
    std::filesystem::create_directories(folder);
    WriteAll(folder + "/part_0.mkv", old);
    TRAZeredov encoder(nullptr);
    TNoticeLog log;
    log.Attach(encoder);
    ASSERT_EQ(encoder.AddTask(clip, ""), 0) << encoder.LastErrMsg();
    ASSERT_GE(encoder.SetOutput(0, folder + "/part_%d.mkv", c.Segments), 0) << encoder.LastErrMsg();
    const String other = c.Other[0] == '/' ? String(c.Other) : Path(c.Other);
    ASSERT_GE(encoder.SetOutput(0, other, c.OtherOptions), 0) << encoder.LastErrMsg();
    encoder.Start(0);
    ASSERT_FALSE(log.Notices.empty());
    EXPECT_FALSE(log.Notices[0].Finished);
    EXPECT_EQ(ReadAll(folder + "/part_0.mkv"), old);
    EXPECT_EQ(FolderNames(folder), std::vector<String>({"part_0.mkv"}));
    std::filesystem::remove_all(folder);
    if (c.Other[0] != '/') std::filesystem::remove(other);
  }
}
// A whole file whose sound stream holds no packet, converted to sound alone
// (the dialog's MP3 and WAV): it is not cut short, its sound is empty, and
// the notice says so. The pictures the library read ahead while it probed
// the file come out of the reading, but they tell nothing of how far it came.
TEST_F(EncodeTest, AnEmptySoundStreamIsNamedNotTakenForACut) {
  for (const char* format : {"avi", "matroska"}) {
    fixture::Options options;
    options.seconds = 10;
    fixture::Track sound = fixture::MakeTrack(AVMEDIA_TYPE_AUDIO, "aac");
    sound.firstPacket = 1 << 30;  // past its end: no packet
    String err;
    const String clip = Path(String("clip.") + format);
    ASSERT_TRUE(fixture::Write(clip, format, {fixture::MakeTrack(AVMEDIA_TYPE_VIDEO, "mpeg4"), sound}, options, err))
        << err;
    for (const char* output : {"sound.mp3", "sound.wav"}) {
      SCOPED_TRACE(String(format) + " to " + output);
      TRAZeredov encoder(nullptr);
      TNoticeLog log;
      log.Attach(encoder);
      ASSERT_EQ(encoder.AddTask(clip, "-vn"), 0) << encoder.LastErrMsg();
      ASSERT_EQ(encoder.SetOutput(0, Path(output), "-threads 1 -y"), 0) << encoder.LastErrMsg();
      encoder.Start(0);
      ASSERT_FALSE(log.Notices.empty());
      const TTerminateInfo& n = log.Notices.front();
      EXPECT_FALSE(n.Finished);
      EXPECT_FALSE(n.Wrote);
      EXPECT_EQ(n.WarningMsg, "Nothing was converted: the sound stream of " + clip + " is empty: it holds no packet");
    }
  }
}
