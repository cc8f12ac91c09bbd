// The main window's logic on the real encoder and decoder: two generated
// clips go through the option-text builder, run two at a time to 100 % and
// decode again; a task whose output cannot be written ends as a failure; a
// stopped and cleared batch leaks nothing; Stop for a batch reaches every
// task at once, and its rows say they were stopped; rows and log tell a conversion from a task that converted
// nothing, one whose input was cut short and one that failed at its end; the
// program's end keeps an old output; a FIFO neither blocks the close nor is an
// input; a queue of more files than the process may have open converts every one.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <algorithm>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "app/ConverterCore.h"
#include "app/Locale.h"
#include "app/mo_en.h"
#include "tests/app/BuilderPrompts.h"
#include "tests/app/ConverterFakes.h"
#include "tests/media_decode/FixtureWriter.h"
#include "tests/media_encode/EncodeTestSupport.h"
#include "tests/support/OpenFileLimit.h"

namespace {

// The real encoder, with a look at each progress report before the window's
// core gets it.
class TWatchedEngine : public TEncoderEngine {
 public:
  using TEncoderEngine::TEncoderEngine;
  std::function<void(const TProgressInfo&)> BeforeProgress;
  void SetEvents(TEncProgressEvent OnProgress, TTerminateEvent OnTerminate) override {
    if (OnProgress)
      OnProgress = [this, next = std::move(OnProgress)](TObject* Sender, PProgressInfo Info) {
        if (BeforeProgress) BeforeProgress(*Info);
        next(Sender, Info);
      };
    TEncoderEngine::SetEvents(std::move(OnProgress), std::move(OnTerminate));
  }
};

// The window's core on the real encoder and decoder, output into Folder.
struct TRealConverter {
  explicit TRealConverter(const String& Folder) : prompts(decoder, Folder) {
    encoder.SetProgressInterval(10);
    prompts.ExtraOutputOptions = " -threads 1";
  }
  TRAZeredov encoder{nullptr};
  TFFDecoder decoder{nullptr};
  TWatchedEngine engine{encoder};
  TDecoderInspector inspector{decoder};
  TFakeView view;
  TBuilderPrompts prompts;
  TConverterCore core{engine, inspector, view, prompts};
};

// A row as the options dialog hands it over; false when it was refused.
bool AddRow(TConverterCore& Core, const String& Input, const String& InputOptions, const String& Output,
            const String& OutputOptions, int64_t Duration) {
  TInputOptions in;
  TOutputOptions out;
  ResetInputOptions(in);
  ResetOutputOptions(out);
  in.FileName = Input;
  in.Options = InputOptions;
  out.FileName = Output;
  out.Options = OutputOptions;
  return Core.AddConversionTask(in, out, Duration, 0);
}

class ConverterMediaTest : public EncodeTest {
 protected:
  void SetUp() override {
    EncodeTest::SetUp();
    ClearLocales();
    RegisterEnglishLocale();
    SelectLocale(0);
  }
  void TearDown() override {
    ClearLocales();
    EncodeTest::TearDown();
  }
};

TEST_F(ConverterMediaTest, TwoClipsConvertTwoAtATime) {
  const String a = MakeFixture("first.mkv", "testsrc=size=160x120:rate=25:duration=2");
  const String b = MakeFixture("second.mkv", "testsrc=size=176x144:rate=25:duration=1.5");
  TRealConverter real(Path(""));
  ASSERT_TRUE(real.decoder.LoadAVLib(""));
  TFakeView& view = real.view;
  TBuilderPrompts& prompts = real.prompts;
  TConverterCore& core = real.core;

  core.AddFileInteractive(a);
  core.AddFileInteractive(b);
  ASSERT_EQ(core.RowCount(), 2) << core.LogStore().Text();
  EXPECT_EQ(core.Row(0).SubItems[rcTotalTime], "00:00:02");
  EXPECT_EQ(core.Row(1).SubItems[rcOutput], "second_(new).avi");
  // A third row whose output folder is gone by the time the task starts.
  std::filesystem::create_directories(Path("gone"));
  prompts.ForcedOutput = Path("gone/third.avi");
  core.AddFileInteractive(a);
  ASSERT_EQ(core.RowCount(), 3) << core.LogStore().Text();
  std::filesystem::remove_all(Path("gone"));

  core.Start("2");
  ASSERT_TRUE(WaitServing([&] { return view.QueueEnds > 0; }));
  EXPECT_EQ(core.Buttons().Clear, true);
  EXPECT_EQ(core.Buttons().Add, false);
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(core.Row(row).SubItems[rcProgress], "100%");
    EXPECT_TRUE(core.Playable(row));
    TFFDecoder check(nullptr);
    ASSERT_TRUE(check.LoadFile(core.OutFileList()[row])) << check.LastErrMsg();
    EXPECT_TRUE(check.Decode(-1)) << check.LastErrMsg();
  }
  // The failure: a warning, no 100 %, not playable.
  EXPECT_NE(core.Row(2).SubItems[rcProgress], "100%");
  EXPECT_FALSE(core.Playable(2));
  EXPECT_EQ(prompts.Warnings.size(), 1u);
  EXPECT_NE(core.LogStore().Text().find(String(47, '#')), String::npos);
}

// Four tasks stopped midway and cleared leave nothing unreachable behind:
// what a batch allocated is freed, not merely kept (the leak checker looks
// right after Clear, where the memory is handed back).
TEST_F(ConverterMediaTest, StopAndClearLeaveNoLeaks) {
  const String clip = MakeFixture("long.mkv", "testsrc=size=640x360:rate=25:duration=20");
  TRealConverter real(Path(""));
  ASSERT_TRUE(real.decoder.LoadAVLib(""));
  TFakeView& view = real.view;
  TConverterCore& core = real.core;
  for (int i = 0; i < 4; ++i) core.AddFileInteractive(clip);
  ASSERT_EQ(core.RowCount(), 4) << core.LogStore().Text();
  core.Start("4");
  // Every task under way.
  ASSERT_TRUE(WaitServing(
      [&] {
        for (int row = 0; row < 4; ++row)
          if (core.Row(row).SubItems[rcProgress].empty()) return view.QueueEnds > 0;
        return true;
      }));
  EXPECT_EQ(view.QueueEnds, 0);
  core.StopQueue();
  ASSERT_TRUE(WaitServing([&] { return view.QueueEnds > 0; }));
  core.Clear();
  EXPECT_EQ(core.RowCount(), 0);
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

// Stop for a batch of ten, pressed as soon as they started: every task hears
// it before its first packet, so each old file at an output's name stays as
// it was and none is offered as a result. The engine's log goes to the
// window's as in the program: each task's set-up waits to hand its lines to
// the main thread, so none gets further until Stop serves them.
TEST_F(ConverterMediaTest, StopForAllKeepsEveryOldOutput) {
  constexpr int Tasks = 10;
  const String old = "the user's earlier conversion\n";
  TRealConverter real(Path(""));
  ASSERT_TRUE(real.decoder.LoadAVLib(""));
  TConverterCore& core = real.core;
  TFFLogger logger(nullptr);
  logger.SetLogLevel(llInfo);
  logger.SetOnLog([&](TObject*, TThreadID Thread, TLogLevel Level, const String& Msg) {
    core.LogLine(Thread, int(Level), Msg);
  });
  std::vector<String> outputs;
  for (int i = 0; i < Tasks; ++i) {
    outputs.push_back(Path("out" + std::to_string(i) + ".mkv"));
    std::ofstream(outputs.back(), std::ios::binary) << old;
    ASSERT_TRUE(AddRow(core, "testsrc=size=320x240:rate=25:duration=20", "-f lavfi", outputs.back(),
                       "-c:v mpeg4 -threads 1", 20000000))
        << core.LogStore().Text();
  }
  core.Start(std::to_string(Tasks));
  core.StopQueue();
  ASSERT_TRUE(WaitServing([&] { return real.view.QueueEnds > 0; }));
  for (int i = 0; i < Tasks; ++i) {
    SCOPED_TRACE(outputs[size_t(i)]);
    std::ifstream in(outputs[size_t(i)], std::ios::binary);
    EXPECT_TRUE(String(std::istreambuf_iterator<char>(in), {}) == old) << "replaced";
    EXPECT_FALSE(core.Playable(i));
    EXPECT_EQ(core.Row(i).SubItems[rcProgress], "Stopped");
  }
  // Nothing else in the folder: no temporary file of any task.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FFolder), std::filesystem::directory_iterator()),
            Tasks);
  EXPECT_TRUE(real.prompts.Warnings.empty());
  EXPECT_EQ(core.LogStore().Text().find(Tlocalestrings.lFileConverted), String::npos);
}

// A queue stopped while its first task runs, one task at a time: that row
// says how far it got when it was stopped, and the rows whose tasks never
// started say they were stopped too.
TEST_F(ConverterMediaTest, RowsOfAStoppedQueueSayTheyWereStopped) {
  const String clip = MakeFixture("long.mkv", "testsrc=size=320x240:rate=25:duration=30");
  TRealConverter real(Path(""));
  ASSERT_TRUE(real.decoder.LoadAVLib(""));
  TConverterCore& core = real.core;
  for (int i = 0; i < 3; ++i) core.AddFileInteractive(clip);
  ASSERT_EQ(core.RowCount(), 3) << core.LogStore().Text();
  core.Start("1");
  ASSERT_TRUE(WaitServing([&] {
    const String& at = core.Row(0).SubItems[rcCurrentTime];
    return real.view.QueueEnds > 0 || (!at.empty() && at != "00:00:00");
  }));
  ASSERT_EQ(real.view.QueueEnds, 0);
  core.StopQueue();
  ASSERT_TRUE(WaitServing([&] { return real.view.QueueEnds > 0; }));
  const String first = core.Row(0).SubItems[rcProgress];
  EXPECT_TRUE(first.starts_with("Stopped at ") && first.ends_with("%") && first != "Stopped at 100%") << first;
  EXPECT_TRUE(core.Playable(0));
  for (int row = 1; row < 3; ++row) {
    EXPECT_EQ(core.Row(row).SubItems[rcProgress], "Stopped");
    EXPECT_FALSE(core.Playable(row));
  }
  EXPECT_EQ(core.LogStore().Text().find(Tlocalestrings.lFileConverted), String::npos);
}

// What each row and the log say once its task has ended: nothing converted
// (a start past the input's end, over an old file that must not pass for the
// result), an input cut short while converted (what was read is converted and
// playable, but not called converted), and a failure (the output's folder
// removed during the conversion).
TEST_F(ConverterMediaTest, RowsSayWhatBecameOfTheirTasks) {
  fixture::Options clipOptions;
  clipOptions.seconds = 20;
  const std::vector<fixture::Track> tracks = {fixture::MakeTrack(AVMEDIA_TYPE_VIDEO, "mpeg4"),
                                              fixture::MakeTrack(AVMEDIA_TYPE_AUDIO, "aac")};
  String err;
  const String clip = Path("clip.mp4");
  const String cutClip = Path("cut.mp4");
  ASSERT_TRUE(fixture::Write(clip, "mp4", tracks, clipOptions, err)) << err;
  ASSERT_TRUE(fixture::Write(cutClip, "mp4", tracks, clipOptions, err)) << err;
  const String old = "the user's earlier conversion\n";
  const String nothing = Path("nothing.mkv");
  std::ofstream(nothing, std::ios::binary) << old;
  std::filesystem::create_directories(Path("gone"));
  const String goneFolder = std::filesystem::canonical(Path("gone")).string();

  TRealConverter real(Path(""));
  ASSERT_TRUE(real.decoder.LoadAVLib(""));
  TConverterCore& core = real.core;
  struct TRowSetUp {
    String Input, InputOptions, Output;
  } const rows[] = {{clip, "-ss 100", nothing}, {cutClip, "", Path("cut.mkv")}, {clip, "", Path("gone/failed.mkv")}};
  for (const TRowSetUp& r : rows)
    ASSERT_TRUE(AddRow(core, r.Input, r.InputOptions, r.Output, "-c:v mpeg4 -c:a aac -threads 1", 20000000))
        << core.LogStore().Text();
  // At each row's first report: the second row's input is cut in half, the
  // third row's output folder goes.
  bool seen[3] = {false, false, false};
  real.engine.BeforeProgress = [&](const TProgressInfo& Info) {
    if (Info.TaskIndex < 0 || Info.TaskIndex > 2 || seen[Info.TaskIndex]) return;
    seen[Info.TaskIndex] = true;
    if (Info.TaskIndex == 1) std::filesystem::resize_file(cutClip, std::filesystem::file_size(cutClip) / 2);
    if (Info.TaskIndex == 2) std::filesystem::remove_all(Path("gone"));
  };
  core.Start("3");
  ASSERT_TRUE(WaitServing([&] { return real.view.QueueEnds > 0; }));
  ASSERT_TRUE(seen[1] && seen[2]);
  const String log = core.LogStore().Text();

  // Nothing converted: the row and the log say so and why; the old file is
  // neither replaced nor offered to play.
  EXPECT_EQ(core.Row(0).SubItems[rcProgress], "Nothing converted");
  EXPECT_NE(log.find("## nothing.mkv: Nothing was converted: the start time 00:01:40.000 lies past the end of " + clip),
            String::npos)
      << log;
  EXPECT_FALSE(core.Playable(0));
  EXPECT_EQ(core.PlayableFile(0), "");
  std::ifstream kept(nothing, std::ios::binary);
  EXPECT_EQ(String(std::istreambuf_iterator<char>(kept), {}), old);

  // Cut short: part of the way, a warning that names the input, playable.
  EXPECT_NE(core.Row(1).SubItems[rcProgress], "100%");
  EXPECT_NE(log.find("## cut.mkv: " + cutClip + " ends after "), String::npos) << log;
  EXPECT_TRUE(core.Playable(1));

  // Failed once its folder went: at the next packet, not at its end, with
  // nothing kept and no file named but the output it was to be. The row
  // says so and is not playable.
  EXPECT_EQ(core.Row(2).SubItems[rcProgress], "Failed");
  EXPECT_FALSE(core.Playable(2));
  ASSERT_EQ(real.prompts.Warnings.size(), 1u);
  EXPECT_EQ(real.prompts.Warnings[0], "The output folder \"" + goneFolder +
                                          "\" was removed during the conversion: nothing of \"failed.mkv\" was kept");
  EXPECT_LT(core.Row(2).SubItems[rcCurrentTime], "00:00:10");

  EXPECT_EQ(log.find(Tlocalestrings.lFileConverted), String::npos) << log;
}

// The end of the program (the window closed, the display lost) stops a
// task that overwrites an earlier output: that file stays as it was and
// what was converted is kept beside it, beside the name given where that
// name is a link into another folder, as every numbered name, and shortened
// within the name limit where the name given is at it. A Stop the user
// presses replaces it.
TEST_F(ConverterMediaTest, TheProgramsEndKeepsAnOldOutputWhereTheUsersStopReplacesIt) {
  const String clip = MakeFixture("long.mkv", "testsrc=size=320x240:rate=25:duration=30");
  constexpr const char* Earlier = "a whole output of an earlier batch";
  const struct {
    const char* name;
    bool closing;
    bool linked;   // the output's name is a link to a file of another folder
    bool longest;  // a name of 255 bytes, its numbered one cut before a character of 3
  } cases[] = {{"Stop pressed", false, false, false},
               {"the window closed", true, false, false},
               {"the window closed, the name a link into another folder", true, true, false},
               {"the window closed, a name of 255 bytes", true, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool closing = c.closing;
    const String folder = Path(c.longest ? "longest" : c.linked ? "linked" : closing ? "closed" : "stopped");
    std::filesystem::create_directories(folder);
    String euros;
    for (int i = 0; i < 81; ++i) euros += "\xE2\x82\xAC";
    const String stem = c.longest ? "x" + euros + "y" : String("long");
    const String keptStem = c.longest ? "x" + euros.substr(0, 240) : stem;
    const String target = folder + "/" + stem + "_(new).avi", kept = folder + "/" + keptStem + "_(new_1).avi";
    const String elsewhere = Path("elsewhere");
    if (c.linked) {
      std::filesystem::create_directories(elsewhere);
      WriteAll(elsewhere + "/earlier.avi", Earlier);
      std::filesystem::create_symlink(elsewhere + "/earlier.avi", target.c_str());
    } else {
      WriteAll(target, Earlier);
    }
    TLogSeen seen;
    TRealConverter real(folder);
    ASSERT_TRUE(real.decoder.LoadAVLib(""));
    real.prompts.ForcedOutput = target;  // "Overwrite Existing File"
    real.core.AddFileInteractive(clip);
    ASSERT_EQ(real.core.RowCount(), 1) << real.core.LogStore().Text();
    real.core.Start("1");
    // A second of it converted.
    ASSERT_TRUE(WaitServingUpTo(
        [&] {
          const String& at = real.core.Row(0).SubItems[rcCurrentTime];
          return real.view.QueueEnds > 0 || (!at.empty() && at != "00:00:00");
        },
        StuckMs));
    ASSERT_EQ(real.view.QueueEnds, 0);
    if (closing) {
      real.core.Shutdown();
    } else {
      real.core.StopQueue();
      ASSERT_TRUE(WaitServingUpTo([&] { return real.view.QueueEnds > 0; }, StuckMs));
    }
    EXPECT_EQ(ReadAll(target) == Earlier, closing);
    EXPECT_EQ(std::filesystem::exists(kept), closing);
    const String converted = closing ? kept : target;
    TFFDecoder check(nullptr);
    ASSERT_TRUE(check.LoadFile(converted)) << check.LastErrMsg();
    EXPECT_TRUE(check.Decode(-1)) << check.LastErrMsg();
    EXPECT_EQ(seen.Has("The program ended during the conversion: \"" + target +
                       "\" is left as it was, and what was converted is kept as \"" + kept + "\"."),
              closing);
    ASSERT_EQ(ExtractFileName(target).size(), c.longest ? 255u : 14u);
    std::vector<String> names{ExtractFileName(target)};
    if (closing) names.push_back(ExtractFileName(kept));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(FolderNames(folder), names);
    if (c.linked) {
      EXPECT_TRUE(std::filesystem::is_symlink(target.c_str()));
      EXPECT_EQ(FolderNames(elsewhere), std::vector<String>{"earlier.avi"});
    }
  }
}

// A FIFO that nobody reads takes neither the Stop nor the close of the
// window away from the task that waits for its reader.
TEST_F(ConverterMediaTest, ClosingWhileAFifoWaitsForItsReaderEnds) {
  const String clip = MakeFixture("clip.mkv", "testsrc=size=160x120:rate=25:duration=2");
  const String fifo = Path("pipe.avi");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TLogSeen seen;
  TRealConverter real(Path(""));
  ASSERT_TRUE(real.decoder.LoadAVLib(""));
  real.prompts.ForcedOutput = fifo;
  real.core.AddFileInteractive(clip);
  ASSERT_EQ(real.core.RowCount(), 1) << real.core.LogStore().Text();
  real.core.Start("1");
  EXPECT_TRUE(WaitServingUpTo([&] { return seen.Has("Waiting for a program to read from the FIFO"); }, StuckMs));
  // Should the close wait for the worker, a reader comes after a while and frees it.
  TStuckGuard guard([&] { TDrain drain(-1, fifo); });
  real.core.Shutdown();
  EXPECT_FALSE(guard.Finish()) << "the close waited for a reader of the FIFO";
  // The task ended as stopped, before the close returned.
  EXPECT_TRUE(seen.Has("The task was stopped while it waited for a program to read from \"" + fifo + "\"."));
}

// A FIFO dropped or chosen as an input is refused with the reason: showing
// it would wait for a writer with the window, and take the data its
// conversion needs.
TEST_F(ConverterMediaTest, AFifoIsNotTakenAsAnInput) {
  const String fifo = Path("clip.mkv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A writer that comes and goes frees an open that waits.
  TStuckGuard guard([&] {
    if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
  });
  TRealConverter real(Path(""));
  ASSERT_TRUE(real.decoder.LoadAVLib(""));
  real.core.AddFileInteractive(fifo);
  EXPECT_FALSE(guard.Finish()) << "the program waited for a writer of the FIFO";
  EXPECT_EQ(real.core.RowCount(), 0);
  EXPECT_NE(real.core.LogStore().Text().find(fifo + " is not added: it is a FIFO"), String::npos)
      << real.core.LogStore().Text();
}

// Files are added as the options dialog's OK adds them, under a soft limit
// of open files that the queue outnumbers: a waiting task holds no
// descriptor, neither for its input nor for its output's reservation. Then
// the whole queue converts, and every output decodes.
TEST_F(ConverterMediaTest, AQueueOfMoreFilesThanTheOpenFileLimitConverts) {
  const String clip = MakeFixture("clip.mkv", "testsrc=size=96x64:rate=25:duration=1");
  std::filesystem::create_directories(Path("in"));
  std::filesystem::create_directories(Path("out"));
  TRealConverter real(Path("out/"));
  ASSERT_TRUE(real.decoder.LoadAVLib(""));
  TConverterCore& core = real.core;
  // Room for the converting tasks and the file being added, not for the queue.
  const rlim_t soft = TOpenFileLimit::LowestFree() + 40;
  std::vector<String> inputs;
  for (rlim_t i = 0; i < soft + 10; ++i) {
    inputs.push_back(Path("in/clip" + IntToStr(int(i)) + ".mkv"));
    std::filesystem::copy_file(clip, inputs.back());
  }
  {
    TOpenFileLimit limit(soft);
    ASSERT_TRUE(limit.Set());
    for (const String& input : inputs) {
      core.AddFileInteractive(input);
      ASSERT_EQ(core.RowCount(), &input - inputs.data() + 1) << core.LogStore().Text();
    }
    const std::vector<std::string> open = OpenDescriptorTargets();
    for (const String& input : inputs)
      EXPECT_EQ(std::count(open.begin(), open.end(), std::filesystem::canonical(input).string()), 0) << input;
    core.Start("3");
    ASSERT_TRUE(WaitServing([&] { return real.view.QueueEnds > 0; }));
  }
  EXPECT_TRUE(real.prompts.Warnings.empty()) << (real.prompts.Warnings.empty() ? "" : real.prompts.Warnings[0]);
  for (int row = 0; row < core.RowCount(); ++row) {
    SCOPED_TRACE(core.OutFileList()[row]);
    EXPECT_EQ(core.Row(row).SubItems[rcProgress], "100%");
    TFFDecoder check(nullptr);
    ASSERT_TRUE(check.LoadFile(core.OutFileList()[row])) << check.LastErrMsg();
    EXPECT_TRUE(check.Decode(-1)) << check.LastErrMsg();
  }
}

}  // namespace
