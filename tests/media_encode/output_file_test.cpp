// What a task does to the file system around its output: names are reserved
// when the output is set, results replace their target only when the run
// ends well or is stopped, and nothing the task did not create is removed.

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/os/Files.h"
#include "tests/media_encode/EncodeTestSupport.h"
#include "tests/media_transcode/TranscodeTestSupport.h"

// The file lock the engine takes, as its file system answers: the real one,
// or the failure of a file system without a lock service while a test sets
// GLockFailure (ENOLCK, EOPNOTSUPP ...). Defined here, it is the one this
// test program's engine calls.
std::atomic<int> GLockFailure{0};
extern "C" int flock(int Fd, int Operation) noexcept {
  if (const int error = GLockFailure.load()) {
    errno = error;
    return -1;
  }
  using TFlock = int (*)(int, int);
  static const auto real = reinterpret_cast<TFlock>(::dlsym(RTLD_NEXT, "flock"));
  return real(Fd, Operation);
}

// The renames the engine commits its outputs with, as its file system
// answers: the real ones, after what another program does at that very
// moment while a test sets GBeforeRename (run once, at the first rename of
// a hidden temporary, given its name), or the failure of a file system that
// cannot trade two names in one step while GNoExchange is set.
std::mutex GRenameLock;
std::function<void(const char* Temporary)> GBeforeRename;
std::atomic<bool> GNoExchange{false};
namespace {
void BeforeRename(const char* Old) {
  std::function<void(const char*)> hook;
  {
    std::lock_guard<std::mutex> lock(GRenameLock);
    const char* slash = std::strrchr(Old, '/');
    if (!GBeforeRename || (slash ? slash[1] : Old[0]) != '.') return;
    hook = std::exchange(GBeforeRename, nullptr);
  }
  hook(Old);
}
}  // namespace
extern "C" int renameat2(int OldDir, const char* Old, int NewDir, const char* New, unsigned Flags) noexcept {
  BeforeRename(Old);
  if (GNoExchange && (Flags & RENAME_EXCHANGE)) {
    errno = EINVAL;
    return -1;
  }
  using TRenameat2 = int (*)(int, const char*, int, const char*, unsigned);
  static const auto real = reinterpret_cast<TRenameat2>(::dlsym(RTLD_NEXT, "renameat2"));
  return real(OldDir, Old, NewDir, New, Flags);
}
extern "C" int renameat(int OldDir, const char* Old, int NewDir, const char* New) noexcept {
  BeforeRename(Old);
  using TRenameat = int (*)(int, const char*, int, const char*);
  static const auto real = reinterpret_cast<TRenameat>(::dlsym(RTLD_NEXT, "renameat"));
  return real(OldDir, Old, NewDir, New);
}

namespace {

// Fails every flock with Error while it lives: a case that ends early leaves
// no failing locks to the tests after it.
class TLockFailure {
 public:
  explicit TLockFailure(int Error) { GLockFailure.store(Error); }
  ~TLockFailure() { GLockFailure.store(0); }
  TLockFailure(const TLockFailure&) = delete;
  TLockFailure& operator=(const TLockFailure&) = delete;
};

}  // namespace

namespace {

constexpr const char* OldBytes = "the user's earlier conversion\n";
// mp4 refuses raw video when the header is written, after the file was opened.
constexpr const char* FailingOptions = "-c:v rawvideo";

}  // namespace

TEST_F(EncodeTest, OutputReplacesItsTargetOnlyWhenTheRunSucceeds) {
  struct TCase {
    const char* Name;
    bool Existing;
    bool Succeeds;
  };
  const TCase cases[] = {
      {"existing, run fails", true, false},
      {"existing, run succeeds", true, true},
      {"new, run fails", false, false},
      {"new, run succeeds", false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(FFolder);
    std::filesystem::create_directories(FFolder);
    const String target = Path("out.mp4");
    if (c.Existing) WriteAll(target, OldBytes);
    TRAZeredov encoder(nullptr);
    TNoticeLog log;
    log.Attach(encoder);
    AddClipTask(encoder, target, ShortClip, c.Succeeds ? ShortOutputOptions : FailingOptions);
    // The name is taken from now on; an existing file is not touched yet.
    ASSERT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(ReadAll(target), c.Existing ? String(OldBytes) : String());
    encoder.Start(0);
    ASSERT_EQ(log.Notices.size(), 2u);
    EXPECT_EQ(log.Notices[0].Finished, c.Succeeds) << log.Notices[0].ExceptionMsg;
    EXPECT_EQ(log.Notices[0].Exception, !c.Succeeds);
    if (c.Succeeds) {
      EXPECT_TRUE(OpensWithStreams(target));
    } else if (c.Existing) {
      EXPECT_EQ(ReadAll(target), OldBytes);
    } else {
      EXPECT_FALSE(std::filesystem::exists(target));  // the reservation goes with the failure
    }
    // No temporary file is left behind either way.
    EXPECT_EQ(FolderNames(FFolder), c.Existing || c.Succeeds ? std::vector<String>{"out.mp4"}
                                                             : std::vector<String>{});
  }
}

TEST_F(EncodeTest, ReservationIsReleasedWithAnUnrunTaskAndExistingFilesStay) {
  WriteAll(Path("old.mkv"), OldBytes);
  {
    TRAZeredov encoder(nullptr);
    AddClipTask(encoder, Path("new.mkv"));
    AddClipTask(encoder, Path("old.mkv"));
    EXPECT_TRUE(std::filesystem::exists(Path("new.mkv")));
    encoder.RemoveTask(0);
    EXPECT_FALSE(std::filesystem::exists(Path("new.mkv")));
    // A reservation somebody wrote into is no longer ours to remove.
    AddClipTask(encoder, Path("taken.mkv"));
    WriteAll(Path("taken.mkv"), "written by another program");
  }
  EXPECT_EQ(ReadAll(Path("old.mkv")), OldBytes);
  EXPECT_EQ(ReadAll(Path("taken.mkv")), "written by another program");
}

TEST_F(EncodeTest, StoppedTaskStillReplacesItsTarget) {
  const String target = Path("stopped.mkv");
  WriteAll(target, OldBytes);
  TRAZeredov encoder(nullptr);
  encoder.SetProgressInterval(10);
  TNoticeLog log;
  log.Attach(encoder);
  encoder.OnProgress = [&](TObject*, PProgressInfo Info) {
    if (Info->CurrentSize > 0) encoder.Stop();
  };
  AddClipTask(encoder, target, "testsrc=size=96x64:rate=25:duration=60");
  encoder.Start(1);
  ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
  ASSERT_EQ(log.Notices.size(), 2u);
  EXPECT_FALSE(log.Notices[0].Exception) << log.Notices[0].ExceptionMsg;
  EXPECT_NE(ReadAll(target), OldBytes);
  EXPECT_TRUE(OpensWithStreams(target));
  EXPECT_EQ(FolderNames(FFolder), std::vector<String>{"stopped.mkv"});
}

// Stop pressed at once or soon after Start. A task stopped before its first
// packet commits nothing: an old file keeps its bytes, a new name stays free.
// One stopped later leaves a whole output. Which of the two a delay meets
// depends on the machine; nothing else may come of any of them. The last
// stop waits for the output's first bytes, so that both kinds occur.
TEST_F(EncodeTest, StopSoonAfterStartKeepsTheOldFileOrLeavesAWholeOutput) {
  const String input = MakeFixture(
      "clip.mkv", "testsrc=size=640x360:rate=25:duration=4[out0];sine=frequency=440:duration=4[out1]");
  const std::filesystem::path folder = FFolder / "out";
  const String target = (folder / "clip_(new).mp4").string();
  constexpr int AfterFirstBytes = -1;
  for (const bool existing : {true, false}) {
    for (const int delayMs : {0, 0, 1, 2, 5, 10, 20, 40, 80, 160, 320, AfterFirstBytes}) {
      SCOPED_TRACE(String(existing ? "existing output" : "new output") + ", stopped after " +
                   (delayMs == AfterFirstBytes ? String("its first bytes") : IntToStr(delayMs) + " ms"));
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
      if (existing) WriteAll(target, OldBytes);
      TRAZeredov encoder(nullptr);
      encoder.SetProgressInterval(10);
      TNoticeLog log;
      log.Attach(encoder);
      std::atomic<bool> written{false};
      encoder.OnProgress = [&](TObject*, PProgressInfo Info) {
        if (Info->CurrentSize > 0) written.store(true);
      };
      ASSERT_EQ(encoder.AddTask(input, ""), 0) << encoder.LastErrMsg();
      ASSERT_EQ(encoder.SetOutput(0, target, "-b:a 320k -b:v 1500k -r 30 -sn -c:v mpeg4 -c:a aac"), 0)
          << encoder.LastErrMsg();
      encoder.Start(1);
      if (delayMs == AfterFirstBytes) {
        ASSERT_TRUE(WaitServing([&] { return written.load() || log.QueueEnded(); }));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      }
      encoder.Stop();
      ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
      ASSERT_EQ(log.Notices.size(), 2u);
      EXPECT_FALSE(log.Notices[0].Exception) << log.Notices[0].ExceptionMsg;
      const bool kept = existing ? ReadAll(target) == OldBytes : !std::filesystem::exists(target);
      if (delayMs == AfterFirstBytes) {
        EXPECT_FALSE(kept);
      }
      if (!kept) {
        const TFileReport report = InspectFile(target);
        EXPECT_TRUE(report.Opened);
        EXPECT_EQ(report.Streams.size(), 2u);
        for (const TStreamReport& stream : report.Streams) EXPECT_GT(stream.Frames, 0) << stream.Codec;
      }
      // No temporary file either way.
      EXPECT_EQ(FolderNames(folder), kept && !existing ? std::vector<String>{}
                                                       : std::vector<String>{"clip_(new).mp4"});
    }
  }
}

// An output of many megabytes is synced while it is written, by a thread of
// its target's own: the file that replaces the target is whole, whether the
// run ends or is stopped midway, and the thread ends with the task.
TEST_F(EncodeTest, LargeOutputSyncedWhileWrittenReplacesItsTargetWhole) {
  constexpr int64_t FrameBytes = 320 * 240 * 3;
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped midway" : "run to its end");
    std::filesystem::remove_all(FFolder);
    std::filesystem::create_directories(FFolder);
    const String target = Path("big.nut");
    WriteAll(target, OldBytes);
    TRAZeredov encoder(nullptr);
    encoder.SetProgressInterval(10);
    TNoticeLog log;
    log.Attach(encoder);
    std::atomic<int64_t> written{0};
    encoder.OnProgress = [&](TObject*, PProgressInfo Info) {
      written.store(Info->CurrentSize);
      if (stopped && Info->CurrentSize > 6 * FrameBytes * 4) encoder.Stop();
    };
    AddClipTask(encoder, target, stopped ? "testsrc=size=320x240:rate=25:duration=60" : "testsrc=size=320x240:rate=25:duration=2",
                "-c:v rawvideo -pix_fmt rgb24");
    encoder.Start(1);
    ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
    ASSERT_EQ(log.Notices.size(), 2u);
    EXPECT_FALSE(log.Notices[0].Exception) << log.Notices[0].ExceptionMsg;
    EXPECT_EQ(log.Notices[0].Finished, !stopped);
    const auto size = int64_t(std::filesystem::file_size(target));
    if (stopped) {
      EXPECT_GT(size, 6 * FrameBytes * 4);
      EXPECT_LT(size, 1500 * FrameBytes);
    } else {
      EXPECT_GT(size, 50 * FrameBytes);
    }
    EXPECT_TRUE(OpensWithStreams(target));
    EXPECT_EQ(FolderNames(FFolder), std::vector<String>{"big.nut"});
  }
}

TEST_F(EncodeTest, OutputThatIsAnInputIsRefused) {
  const String input = MakeFixture("in.mkv");
  const String bytes = ReadAll(input);
  ASSERT_FALSE(bytes.empty());
  std::filesystem::create_symlink(input, Path("link.mkv"));
  std::filesystem::create_hard_link(input, Path("hard.mkv"));
  TRAZeredov encoder(nullptr);
  ASSERT_EQ(encoder.AddTask(input, ""), 0) << encoder.LastErrMsg();
  for (const String& output : {input, Path("link.mkv"), Path("hard.mkv"), Path("./in.mkv")}) {
    SCOPED_TRACE(output);
    EXPECT_LT(encoder.SetOutput(0, output, ShortOutputOptions), 0);
    EXPECT_EQ(encoder.LastErrMsg(), "The output file \"" + output + "\" is one of the task's inputs.");
  }
  EXPECT_EQ(ReadAll(input), bytes);
  // An input added after the output is caught when the task starts.
  TNoticeLog log;
  log.Attach(encoder);
  ASSERT_EQ(encoder.SetOutput(0, Path("out.mkv"), "-map 0:v -c:v mpeg4"), 0) << encoder.LastErrMsg();
  WriteAll(Path("out.mkv"), bytes);
  ASSERT_EQ(encoder.AddInput(0, Path("out.mkv"), ""), 1) << encoder.LastErrMsg();
  encoder.Start(0);
  ASSERT_EQ(log.Notices.size(), 2u);
  EXPECT_TRUE(log.Notices[0].Exception);
  EXPECT_NE(log.Notices[0].ExceptionMsg.find("is one of the task's inputs"), String::npos)
      << log.Notices[0].ExceptionMsg;
  EXPECT_EQ(ReadAll(Path("out.mkv")), bytes);
  EXPECT_EQ(ReadAll(input), bytes);
}

TEST_F(EncodeTest, NoOverwriteAndSharedOutputsAreRefused) {
  const String existing = Path("existing.mkv");
  WriteAll(existing, OldBytes);
  TRAZeredov encoder(nullptr);
  ASSERT_EQ(encoder.AddTask(ShortClip, "-f lavfi"), 0);
  EXPECT_LT(encoder.SetOutput(0, existing, "-n -c:v mpeg4"), 0);
  EXPECT_EQ(encoder.LastErrMsg(), "File \"" + existing + "\" already exists and -n forbids overwriting it.");
  EXPECT_EQ(ReadAll(existing), OldBytes);
  // A new name is fine with -n: the task's own reservation is no obstacle.
  ASSERT_EQ(encoder.SetOutput(0, Path("fresh.mkv"), "-n -c:v mpeg4"), 0) << encoder.LastErrMsg();

  // A second pending task cannot take the first one's output.
  ASSERT_EQ(encoder.AddTask(ShortClip, "-f lavfi"), 1);
  EXPECT_LT(encoder.SetOutput(1, Path("fresh.mkv"), ShortOutputOptions), 0);
  EXPECT_EQ(encoder.LastErrMsg(), "The output file \"" + Path("fresh.mkv") + "\" is already the output of task #0.");
  ASSERT_EQ(encoder.SetOutput(1, Path("other.mkv"), ShortOutputOptions), 0) << encoder.LastErrMsg();
  // Nor can one task write one file twice: its second output would replace the first.
  EXPECT_LT(encoder.SetOutput(1, Path("other.mkv"), ShortOutputOptions), 0);
  EXPECT_EQ(encoder.LastErrMsg(), "The output file \"" + Path("other.mkv") + "\" is already the output of task #1.");
  // An output that failed to open holds no name.
  EXPECT_LT(encoder.SetOutput(1, Path("third.mkv"), "-c:v nosuchcodec"), 0);
  ASSERT_EQ(encoder.SetOutput(1, Path("third.mkv"), ShortOutputOptions), 1) << encoder.LastErrMsg();

  {  // Another component of the process cannot take them either, also under another spelling.
    TRAZeredov second(nullptr);
    ASSERT_EQ(second.AddTask(ShortClip, "-f lavfi"), 0);
    EXPECT_LT(second.SetOutput(0, Path("fresh.mkv"), ShortOutputOptions), 0);
    EXPECT_EQ(second.LastErrMsg(), "The output file \"" + Path("fresh.mkv") + "\" is already the output of task #0.");
    const String spelled = FFolder.string() + "/./third.mkv";
    EXPECT_LT(second.SetOutput(0, spelled, ShortOutputOptions), 0);
    EXPECT_EQ(second.LastErrMsg(), "The output file \"" + spelled + "\" is already the output of task #1.");
    ASSERT_EQ(second.SetOutput(0, Path("second.mkv"), ShortOutputOptions), 0) << second.LastErrMsg();
    // Its own name is closed to the first component in turn, and free again once it is gone.
    EXPECT_LT(encoder.SetOutput(1, Path("second.mkv"), ShortOutputOptions), 0);
    EXPECT_EQ(encoder.LastErrMsg(), "The output file \"" + Path("second.mkv") + "\" is already the output of task #0.");
  }
  ASSERT_EQ(encoder.SetOutput(1, Path("second.mkv"), ShortOutputOptions), 2) << encoder.LastErrMsg();

  TNoticeLog log;
  log.Attach(encoder);
  encoder.Start(0);
  ASSERT_EQ(log.Notices.size(), 3u);
  EXPECT_TRUE(log.Notices[0].Finished) << log.Notices[0].ExceptionMsg;
  EXPECT_TRUE(OpensWithStreams(Path("fresh.mkv")));
  EXPECT_TRUE(OpensWithStreams(Path("other.mkv")));
  EXPECT_TRUE(OpensWithStreams(Path("third.mkv")));
  EXPECT_TRUE(OpensWithStreams(Path("second.mkv")));
}

TEST_F(EncodeTest, DevicesAndFifosAreWrittenInPlaceAndKept) {
  const String fifo = Path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  size_t received = 0;
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[4096];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) received += size_t(n);
    if (fd >= 0) ::close(fd);
  });
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  AddClipTask(encoder, fifo, ShortClip, "-f matroska -c:v mpeg4");
  AddClipTask(encoder, "/dev/null", ShortClip, "-f matroska -c:v mpeg4");
  AddClipTask(encoder, "/dev/null", ShortClip, "-f matroska -c:v mpeg4");  // devices may be shared
  encoder.Start(0);
  if (received == 0) {  // unblock the reader should the task never have opened the FIFO
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  reader.join();
  ASSERT_EQ(log.Notices.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(log.Notices[size_t(i)].Finished) << log.Notices[size_t(i)].ExceptionMsg;
  EXPECT_GT(received, 0u);
  struct stat st;
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Where flock fails for another reason than a lock held elsewhere, the task
// says so once and goes on with the name it was given: no numbered names,
// nothing left that it created unless it is the output.
TEST_F(EncodeTest, AFileSystemThatCannotLockIsSaidOnceAndTakesNoOtherName) {
  const struct {
    const char* Name;
    int Error;
    bool Existing;
    bool Succeeds;
  } cases[] = {
      {"no locks, new name", ENOLCK, false, true},
      {"locks not supported, over an old file", EOPNOTSUPP, true, true},
      {"no locks, over an old file, run fails", ENOLCK, true, false},
      {"locks not supported, new name, run fails", EOPNOTSUPP, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(FFolder);
    std::filesystem::create_directories(FFolder);
    const String target = Path("x.mp4");
    if (c.Existing) WriteAll(target, OldBytes);
    TLogCapture capture;
    std::optional<TLockFailure> failing(std::in_place, c.Error);
    TRAZeredov encoder(nullptr);
    TNoticeLog log;
    log.Attach(encoder);
    ASSERT_EQ(encoder.AddTask(ShortClip, "-f lavfi"), 0);
    TOutputOptions output;
    output.Options = c.Succeeds ? ShortOutputOptions : FailingOptions;
    ASSERT_EQ(encoder.SetOutput(0, target, &output), 0) << encoder.LastErrMsg();
    EXPECT_EQ(output.FileName, target);
    encoder.Start(0);
    failing.reset();
    ASSERT_EQ(log.Notices.size(), 2u);
    EXPECT_EQ(log.Notices[0].Finished, c.Succeeds) << log.Notices[0].ExceptionMsg;
    int said = 0;
    for (const TLogCapture::TLine& line : capture.Take())
      if (line.Msg.find("does not lock files") != String::npos) {
        ++said;
        EXPECT_NE(line.Msg.find(target), String::npos) << line.Msg;
      }
    EXPECT_EQ(said, 1);
    EXPECT_EQ(FolderNames(FFolder),
              c.Existing || c.Succeeds ? std::vector<String>{"x.mp4"} : std::vector<String>{});
    if (c.Succeeds) {
      EXPECT_TRUE(OpensWithStreams(target));
    } else if (c.Existing) {
      EXPECT_EQ(ReadAll(target), OldBytes);
    }
  }
}

// The output's folder renamed while the task writes: the task ends with its
// output committed in the folder where it now is, or with nothing of it left
// there and a message that says what happened to the folder.
TEST_F(EncodeTest, AFolderRenamedDuringTheRunKeepsTheOutputOrNothingOfIt) {
  const struct {
    const char* Name;
    const char* File;
    const char* Options;
    bool Existing;
  } cases[] = {
      {"new name", "out.mkv", ShortOutputOptions, false},
      {"over an old file", "out.mkv", ShortOutputOptions, true},
      // The muxer reads the file again by its name to move the index.
      {"an index moved to the front", "out.mp4", "-c:v mpeg4 -threads 1 -movflags faststart", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(FFolder);
    const std::filesystem::path folder = FFolder / "out", moved = FFolder / "moved";
    std::filesystem::create_directories(folder);
    if (c.Existing) WriteAll((folder / c.File).string(), OldBytes);
    TRAZeredov encoder(nullptr);
    encoder.SetProgressInterval(10);
    TNoticeLog log;
    log.Attach(encoder);
    bool renamed = false;
    encoder.OnProgress = [&](TObject*, PProgressInfo Info) {
      if (Info->CurrentSize > 0 && !renamed) renamed = ::rename(folder.c_str(), moved.c_str()) == 0;
    };
    AddClipTask(encoder, (folder / c.File).string(), "testsrc=size=160x120:rate=25:duration=4", c.Options);
    encoder.Start(1);
    ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
    ASSERT_TRUE(renamed);
    ASSERT_EQ(log.Notices.size(), 2u);
    const TTerminateInfo& end = log.Notices[0];
    EXPECT_FALSE(std::filesystem::exists(folder));
    const String result = (moved / c.File).string();
    if (end.Finished) {
      EXPECT_EQ(FolderNames(moved), std::vector<String>{c.File});
      EXPECT_TRUE(OpensWithStreams(result));
    } else {
      EXPECT_TRUE(end.Exception);
      EXPECT_NE(end.ExceptionMsg.find("was moved to \"" + moved.string() + "\""), String::npos)
          << end.ExceptionMsg;
      EXPECT_EQ(FolderNames(moved), c.Existing ? std::vector<String>{c.File} : std::vector<String>{});
      if (c.Existing) {
        EXPECT_EQ(ReadAll(result), OldBytes);
      }
    }
    // A file whose index is at its end is finished where it is.
    if (String(c.File) == "out.mkv") {
      EXPECT_TRUE(end.Finished) << end.ExceptionMsg;
    }
  }
}

// Another program puts its own file at the output's name while the task
// writes (in place of the old file, or of the task's empty reservation), or
// writes into the old file where it is, as a copy over it does: that file is
// kept, and the task's output goes to the next free numbered name, which the
// log and the task's output name tell.
TEST_F(EncodeTest, AFilePutAtTheNameDuringTheRunIsKept) {
  constexpr const char* Theirs = "another program's file\n";
  const struct {
    const char* Name;
    bool Existing, InPlace;
  } cases[] = {
      {"renamed over an old file", true, false},
      {"renamed over a new name", false, false},
      {"written into the old file", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(FFolder);
    std::filesystem::create_directories(FFolder);
    const String target = Path("out.mkv"), numbered = Path("out_(new_1).mkv");
    if (c.Existing) WriteAll(target, OldBytes);
    TLogSeen seen;
    TRAZeredov encoder(nullptr);
    encoder.SetProgressInterval(10);
    TNoticeLog log;
    log.Attach(encoder);
    bool swapped = false;
    encoder.OnProgress = [&](TObject*, PProgressInfo Info) {
      if (Info->CurrentSize <= 0 || swapped) return;
      if (c.InPlace) {
        TFdCloser out{::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)};
        const size_t size = std::strlen(Theirs);
        swapped = out.Fd >= 0 && ::write(out.Fd, Theirs, size) == ssize_t(size);
        return;
      }
      WriteAll(Path("theirs.part"), Theirs);
      swapped = ::rename(Path("theirs.part").c_str(), target.c_str()) == 0;
    };
    AddClipTask(encoder, target, "testsrc=size=160x120:rate=25:duration=4");
    encoder.Start(1);
    ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
    ASSERT_TRUE(swapped);
    ASSERT_EQ(log.Notices.size(), 2u);
    EXPECT_TRUE(log.Notices[0].Finished) << log.Notices[0].ExceptionMsg;
    EXPECT_EQ(ReadAll(target), Theirs);
    EXPECT_TRUE(OpensWithStreams(numbered));
    EXPECT_EQ(encoder.GetOutputOptions(0, 0).FileName, numbered);
    EXPECT_TRUE(seen.Has("The output file \"" + target +
                         "\" was replaced or written into by another program during the conversion; it is left as "
                         "it is, and this one writes \"" + numbered + "\"."));
    EXPECT_EQ(FolderNames(FFolder), std::vector<String>({"out.mkv", "out_(new_1).mkv"}));
  }
}

// A folder put at the output's name between the task being added and its
// start takes the name as a file would: the output goes beside it.
TEST_F(EncodeTest, AFolderPutAtTheNameBeforeTheStartIsKept) {
  const String target = Path("out.mkv"), numbered = Path("out_(new_1).mkv");
  TLogSeen seen;
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  AddClipTask(encoder, target, "testsrc=size=160x120:rate=25:duration=1");
  std::filesystem::remove(target);
  std::filesystem::create_directory(target);
  encoder.Start(1);
  ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
  ASSERT_EQ(log.Notices.size(), 2u);
  EXPECT_TRUE(log.Notices[0].Finished) << log.Notices[0].ExceptionMsg;
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_TRUE(OpensWithStreams(numbered));
  EXPECT_EQ(encoder.GetOutputOptions(0, 0).FileName, numbered);
  EXPECT_TRUE(seen.Has("A folder was put at the output name \"" + target + "\" after this task was queued; this one "
                       "writes \"" + numbered + "\"."));
}

// The output's folder renamed, moved, removed or replaced between the task
// being added and its start: the task names the folder and what became of
// it, and leaves nothing of its own behind wherever the folder went near
// where it was; a new folder of that name takes the output.
TEST_F(EncodeTest, AFolderGoneBeforeTheTaskStartsIsNamed) {
  enum TChange { Renamed, MovedIntoAFolderBeside, ParentRenamed, Removed, Replaced };
  const struct {
    const char* Name;
    TChange Change;
    bool Existing;
  } cases[] = {
      {"renamed, a new name", Renamed, false},
      {"renamed, over an old file", Renamed, true},
      {"moved into a folder beside it", MovedIntoAFolderBeside, false},
      {"its parent renamed", ParentRenamed, false},
      {"removed", Removed, false},
      {"replaced by a new folder", Replaced, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(FFolder);
    std::filesystem::create_directories(FFolder / "p" / "out");
    const std::filesystem::path top = std::filesystem::canonical(FFolder), folder = top / "p" / "out";
    std::filesystem::path moved = top / "p" / "moved";
    if (c.Change == MovedIntoAFolderBeside) moved = top / "p" / "elsewhere" / "out";
    if (c.Change == ParentRenamed) moved = top / "p2" / "out";
    const String target = (folder / "out.mkv").string();
    if (c.Existing) WriteAll(target, OldBytes);
    TLogSeen seen;
    TRAZeredov encoder(nullptr);
    TNoticeLog log;
    log.Attach(encoder);
    AddClipTask(encoder, target);
    if (c.Change == Removed) {
      std::filesystem::remove_all(folder);
    } else if (c.Change == ParentRenamed) {
      std::filesystem::rename(top / "p", top / "p2");
    } else {
      std::filesystem::create_directories(moved.parent_path());
      std::filesystem::rename(folder, moved);
      if (c.Change == Replaced) std::filesystem::create_directories(folder);
    }
    encoder.Start(1);
    ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
    ASSERT_EQ(log.Notices.size(), 2u);
    const TTerminateInfo& end = log.Notices[0];
    if (c.Change == Replaced) {
      EXPECT_TRUE(end.Finished) << end.ExceptionMsg;
      EXPECT_TRUE(OpensWithStreams(target));
      EXPECT_TRUE(seen.Has("The output folder \"" + folder.string() + "\" was replaced by another folder"));
    } else {
      EXPECT_FALSE(end.Finished);
      const String what = c.Change == Renamed   ? "was renamed to \"" + moved.string() + "\""
                          : c.Change == Removed ? String("was removed or moved elsewhere")
                                                : "was moved to \"" + moved.string() + "\"";
      EXPECT_NE(end.ExceptionMsg.find("The output folder \"" + folder.string() + "\" " + what +
                                      " after the task was added; \"" + target + "\" was not written."),
                String::npos)
          << end.ExceptionMsg;
    }
    // The reservation made when the task was added is gone with it; an old file stays.
    if (c.Change != Removed) {
      EXPECT_EQ(FolderNames(moved), c.Existing ? std::vector<String>{"out.mkv"} : std::vector<String>{});
    }
    if (c.Existing) {
      EXPECT_EQ(ReadAll((moved / "out.mkv").string()), OldBytes);
    }
  }
}

namespace {

// A file system of 192 KB of its own mounted on Folder, for the child that
// runs the conversion (between its fork and exec: system calls only).
// Without the right to mount, a user namespace of its own may give it.
bool MountSmallDisk(const char* Folder, const char* UidMap, const char* GidMap) {
  const auto put = [](const char* File, const char* Text) {
    const int fd = ::open(File, O_WRONLY);
    const bool ok = fd >= 0 && ::write(fd, Text, std::strlen(Text)) == ssize_t(std::strlen(Text));
    if (fd >= 0) ::close(fd);
    return ok;
  };
  if (::unshare(CLONE_NEWNS) != 0 &&
      !(::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && put("/proc/self/setgroups", "deny") &&
        put("/proc/self/uid_map", UidMap) && put("/proc/self/gid_map", GidMap)))
    return false;
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tarnwick", Folder, "tmpfs", 0, "size=192k") == 0;
}

// The end of the only task of Log, on one line.
String EndText(const TNoticeLog& Log) {
  if (Log.Notices.size() != 2) return "notices: " + IntToStr(int64_t(Log.Notices.size()));
  const TTerminateInfo& end = Log.Notices[0];
  return end.Finished ? "finished" : end.Exception ? "failed: " + end.ExceptionMsg : "not finished";
}

}  // namespace

// Another program deletes the hidden temporary the task writes, or puts its
// own file under the temporary's name, while the task writes or at the very
// moment the commit renames it: the task fails saying what happened, keeps
// nothing of its own, and an old file stays as it was (said only while it is
// there); the other program's file is never renamed over the output as the
// result. Where the file system can only rename (not trade two names in one
// step), what that rename could not undo is said as it is. No message names
// a "kept" temporary that is not the result.
TEST_F(EncodeTest, ATemporaryDeletedOrReplacedDuringTheRunFailsTheTask) {
  constexpr const char* Theirs = "another program's file\n";
  enum TWhen { DuringRun, AtRename, AtPlainRename };
  enum TAct { Delete, Replace, DeleteWithOld, RemoveFolder, RenameOverOutput };
  constexpr const char* Deleted =
      "failed: The output's temporary file \"{T}\" was deleted during the conversion, and what was converted with it: ";
  constexpr const char* Replaced =
      "failed: The output's temporary file \"{T}\" was replaced by another file during the conversion, which is left "
      "there, and what was converted is lost: ";
  constexpr const char* OverOutput =
      "failed: The output's temporary file \"{T}\" was replaced by another file at the moment it was renamed, and "
      "that file now stands as \"{N}\": it is not what was converted";
  constexpr const char* OldKept = "\"{N}\" was not replaced and is left as it was";
  constexpr const char* NothingWritten = "nothing was written to \"{N}\"";
  constexpr const char* RenamedOver =
      "failed: The output's temporary file \"{T}\" was renamed to \"{N}\" by another program during the conversion";
  constexpr const char* UnfinishedRemoved =
      ": that unfinished conversion was removed, and nothing was written to \"{N}\"";
  const struct {
    const char* Name;
    bool Existing;
    TAct Act;
    TWhen When;
    String End;  // {T} the temporary, {N} the output, {F} its folder
    // What stays under the output's name ("" nothing), whether theirs stays under the temporary's.
    String Output;
    bool TheirsAtTemporary;
  } cases[] = {
      {"deleted, over an old file", true, Delete, DuringRun, String(Deleted) + OldKept, OldBytes, false},
      {"deleted, a new name", false, Delete, DuringRun, String(Deleted) + NothingWritten, "", false},
      {"deleted with the old file", true, DeleteWithOld, DuringRun, String(Deleted) + NothingWritten, "", false},
      {"replaced, over an old file", true, Replace, DuringRun, String(Replaced) + OldKept, OldBytes, true},
      {"replaced, a new name", false, Replace, DuringRun, String(Replaced) + NothingWritten, "", true},
      {"renamed over an old file", true, RenameOverOutput, DuringRun,
       String(RenamedOver) + ", which replaced the old file (it is lost)" + UnfinishedRemoved, "", false},
      {"renamed over a new name", false, RenameOverOutput, DuringRun, String(RenamedOver) + UnfinishedRemoved, "",
       false},
      {"deleted at the rename, over an old file", true, Delete, AtRename, String(Deleted) + OldKept, OldBytes, false},
      {"replaced at the rename, over an old file", true, Replace, AtRename, String(Replaced) + OldKept, OldBytes,
       true},
      {"replaced at the rename, a new name", false, Replace, AtRename, String(Replaced) + NothingWritten, "", true},
      {"folder removed at the rename", true, RemoveFolder, AtRename,
       "failed: The output folder \"{F}\" was removed during the conversion: nothing of \"out.mkv\" was kept", "",
       false},
      {"replaced at a plain rename, over an old file", true, Replace, AtPlainRename,
       String(OverOutput) + ", and the old file is lost", Theirs, false},
      {"replaced at a plain rename, a new name", false, Replace, AtPlainRename, OverOutput, Theirs, false},
  };
  struct TRenamesReal {
    ~TRenamesReal() {
      std::lock_guard<std::mutex> lock(GRenameLock);
      GBeforeRename = nullptr;
      GNoExchange = false;
    }
  } real;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(FFolder);
    std::filesystem::create_directories(FFolder);
    const String target = Path("out.mkv");
    if (c.Existing) WriteAll(target, OldBytes);
    String temporary;
    const auto act = [&](const String& Temporary) {
      temporary = Temporary;
      if (c.Act == Replace) {
        WriteAll(Path("theirs.part"), Theirs);
        EXPECT_EQ(::rename(Path("theirs.part").c_str(), temporary.c_str()), 0);
      } else if (c.Act == RemoveFolder) {
        std::filesystem::remove_all(FFolder);
      } else if (c.Act == RenameOverOutput) {
        EXPECT_EQ(::rename(temporary.c_str(), target.c_str()), 0);
      } else {
        EXPECT_EQ(::unlink(temporary.c_str()), 0);
        if (c.Act == DeleteWithOld) {
          EXPECT_EQ(::unlink(target.c_str()), 0);
        }
      }
    };
    TRAZeredov encoder(nullptr);
    encoder.SetProgressInterval(10);
    TNoticeLog log;
    log.Attach(encoder);
    if (c.When == DuringRun) {
      encoder.OnProgress = [&](TObject*, PProgressInfo Info) {
        if (Info->CurrentSize <= 0 || !temporary.empty()) return;
        for (const String& name : FolderNames(FFolder))
          if (name[0] == '.') act(Path(name));
      };
    } else {
      std::lock_guard<std::mutex> lock(GRenameLock);
      GBeforeRename = [&](const char* Old) { act(Path(ExtractFileName(Old))); };
      GNoExchange = c.When == AtPlainRename;
    }
    AddClipTask(encoder, target, "testsrc=size=160x120:rate=25:duration=4");
    encoder.Start(1);
    ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
    GNoExchange = false;
    ASSERT_FALSE(temporary.empty());
    String expected = c.End;
    for (const auto& [mark, text] : {std::pair<String, String>{"{T}", temporary}, {"{N}", target},
                                     {"{F}", FFolder.string()}})
      for (size_t at; (at = expected.find(mark)) != String::npos;) expected.replace(at, mark.size(), text);
    const String end = EndText(log);
    EXPECT_EQ(end, expected);
    EXPECT_EQ(end.find("kept as"), String::npos) << end;
    if (c.Act == RemoveFolder) {
      EXPECT_FALSE(std::filesystem::exists(FFolder));
      continue;
    }
    std::vector<String> left;
    if (c.TheirsAtTemporary) left.push_back(ExtractFileName(temporary));
    if (!c.Output.empty()) left.push_back("out.mkv");
    EXPECT_EQ(FolderNames(FFolder), left);
    if (!c.Output.empty()) {
      EXPECT_EQ(ReadAll(target), c.Output);
    }
    if (c.TheirsAtTemporary) {
      EXPECT_EQ(ReadAll(temporary), Theirs);
    }
  }
}

// A device that is always full: the failure says so, also through a muxer
// that opens its own files (a picture file), never as the muxer's refusal.
TEST_F(EncodeTest, AFullDeviceIsNamedInTheTaskEndMessage) {
  const struct {
    const char* Options;
    const char* End;
  } cases[] = {
      {"-f matroska -c:v mpeg4 -q:v 1", "failed: Error writing trailer of /dev/full: No space left on device"},
      {"-f image2 -update 1 -c:v png", "failed: Error writing /dev/full: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Options);
    TRAZeredov encoder(nullptr);
    TNoticeLog log;
    log.Attach(encoder);
    AddClipTask(encoder, "/dev/full", "testsrc=size=320x240:rate=25:duration=4", c.Options);
    encoder.Start(0);
    EXPECT_EQ(EndText(log), c.End);
  }
}

// The child of the test below, on the small file system: an old file there,
// then a task that would replace it with more than the disk holds. What came
// of it goes to the results file.
TEST_F(EncodeTest, DISABLED_FullDiskChild) {
  const char* argument = ChildArgument();
  if (!argument) GTEST_SKIP() << "started by AFullDiskIsNamedInTheTaskEndMessage only";
  const String text = argument;
  const size_t first = text.find('\n'), second = text.find('\n', first + 1);
  const String input = text.substr(0, first), disk = text.substr(first + 1, second - first - 1);
  const String target = disk + "/out.mkv";
  WriteAll(target, OldBytes);
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  ASSERT_EQ(encoder.AddTask(input, ""), 0) << encoder.LastErrMsg();
  ASSERT_EQ(encoder.SetOutput(0, target, "-c:v rawvideo"), 0) << encoder.LastErrMsg();
  encoder.Start(0);
  std::ofstream out(text.substr(second + 1));
  out << EndText(log) << "\n" << (ReadAll(target) == OldBytes ? "old file kept" : "old file lost") << "\n";
  for (const String& name : FolderNames(disk)) out << name << "\n";
}

TEST_F(EncodeTest, AFullDiskIsNamedInTheTaskEndMessage) {
  const String input = MakeFixture("clip.mkv", "testsrc=size=320x240:rate=25:duration=4");
  const String disk = Path("disk"), results = Path("results");
  std::filesystem::create_directories(disk);
  const String uidMap = "0 " + IntToStr(int64_t(::getuid())) + " 1",
               gidMap = "0 " + IntToStr(int64_t(::getgid())) + " 1";
  const int status = RunCaseInChild(
      "EncodeTest.DISABLED_FullDiskChild", input + "\n" + disk + "\n" + results, Path("child.log"),
      [&] { return MountSmallDisk(disk.c_str(), uidMap.c_str(), gidMap.c_str()); });
  if (status == 77) GTEST_SKIP() << "cannot mount here";
  ASSERT_EQ(status, 0) << ReadAll(Path("child.log"));
  const std::vector<String> lines = FileLines(results);
  ASSERT_EQ(lines.size(), 3u) << ReadAll(Path("child.log"));
  // Whether the packets or the trailer met the full disk first depends on the muxer's buffers.
  EXPECT_EQ(lines[0].rfind("failed: Error writing ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(disk + "/out.mkv: No space left on device"), String::npos) << lines[0];
  EXPECT_EQ(lines[1], "old file kept");
  EXPECT_EQ(lines[2], "out.mkv");  // and no temporary file
}

namespace {

// Fills the file system of Name: Name grows until the disk refuses a byte.
void FillDisk(const String& Name) {
  const int fd = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const String block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

}  // namespace

// The child of the test below, on the small file system: old picture files
// (one rewritten with each picture, the first of a numbered sequence), the
// disk filled, a task for each; then the disk given room and the same tasks
// again. Each task's end, what each old file holds, and the folder's names
// with their modes go to the results file.
TEST_F(EncodeTest, DISABLED_FullDiskPicturesChild) {
  const char* argument = ChildArgument();
  if (!argument) GTEST_SKIP() << "started by AFullDiskKeepsOldPictureFiles only";
  const String text = argument;
  const size_t first = text.find('\n');
  const String disk = text.substr(0, first);
  std::ofstream out(text.substr(first + 1));
  ::umask(022);
  const struct {
    const char *Old, *Output, *Options;
  } cases[] = {
      {"still.png", "still.png", "-f image2 -update 1 -c:v png"},
      {"seq_001.png", "seq_%03d.png", "-c:v png"},
  };
  for (const auto& c : cases) {
    WriteAll(disk + "/" + c.Old, OldBytes);
    ASSERT_EQ(::chmod((disk + "/" + c.Old).c_str(), 0600), 0);
  }
  const auto runAll = [&] {
    for (const auto& c : cases) {
      TRAZeredov encoder(nullptr);
      TNoticeLog log;
      log.Attach(encoder);
      AddClipTask(encoder, disk + "/" + c.Output, "testsrc=size=96x64:rate=25:duration=0.12", c.Options);
      encoder.Start(0);
      const String old = disk + "/" + c.Old;
      out << EndText(log) << "\n"
          << c.Old << ": "
          << (ReadAll(old) == OldBytes ? "old"
              : OpensWithStreams(old)  ? "picture"
                                       : "lost")
          << "\n";
    }
    for (const String& name : FolderNames(disk)) {
      struct stat st {};
      ::stat((disk + "/" + name).c_str(), &st);
      out << name << ":" << std::oct << (st.st_mode & 07777) << std::dec << " ";
    }
    out << "\n";
  };
  FillDisk(disk + "/filler");
  runAll();
  std::filesystem::remove(disk + "/filler");
  runAll();
}

// Picture files that their muxer opens itself are written as any output: a
// full disk leaves an old picture file, and the old first picture of a
// sequence, as they were, with no temporary beside them, and names the
// disk's refusal of that file; with room, each is replaced by a whole
// picture that keeps the old file's mode, and new pictures get 0666 less
// the umask.
TEST_F(EncodeTest, AFullDiskKeepsOldPictureFiles) {
  const String disk = Path("disk"), results = Path("results");
  std::filesystem::create_directories(disk);
  const String uidMap = "0 " + IntToStr(int64_t(::getuid())) + " 1",
               gidMap = "0 " + IntToStr(int64_t(::getgid())) + " 1";
  const int status =
      RunCaseInChild("EncodeTest.DISABLED_FullDiskPicturesChild", disk + "\n" + results, Path("child.log"),
                     [&] { return MountSmallDisk(disk.c_str(), uidMap.c_str(), gidMap.c_str()); });
  if (status == 77) GTEST_SKIP() << "cannot mount here";
  ASSERT_EQ(status, 0) << ReadAll(Path("child.log"));
  EXPECT_EQ(FileLines(results), std::vector<String>({
                                    "failed: Error writing " + disk + "/still.png: No space left on device",
                                    "still.png: old",
                                    "failed: Error writing " + disk + "/seq_001.png: No space left on device",
                                    "seq_001.png: old",
                                    "filler:600 seq_001.png:600 still.png:600 ",
                                    "finished",
                                    "still.png: picture",
                                    "finished",
                                    "seq_001.png: picture",
                                    "seq_001.png:600 seq_002.png:644 seq_003.png:644 still.png:600 ",
                                }))
      << ReadAll(Path("child.log"));
}

// A picture file rewritten with each picture whose name cannot be written
// (a link to nowhere) takes one numbered name beside it for the whole task,
// as any output does, not a new one at each picture.
TEST_F(EncodeTest, APictureRewrittenUnderAHeldNameKeepsOneNumberedName) {
  std::filesystem::create_symlink(Path("nowhere/still.png"), Path("still.png"));
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  AddClipTask(encoder, Path("still.png"), "testsrc=size=96x64:rate=25:duration=0.2", "-f image2 -update 1 -c:v png");
  encoder.Start(0);
  EXPECT_EQ(EndText(log), "finished");
  EXPECT_EQ(FolderNames(FFolder), std::vector<String>({"still.png", "still_(new_1).png"}));
  EXPECT_TRUE(OpensWithStreams(Path("still_(new_1).png")));
}

// A file that a muxer opening its own files cannot make is named with the
// system's words, not as the muxer refusing the streams.
TEST_F(EncodeTest, AnOwnFileTheMuxerCannotMakeIsNamedWithTheSystemsWords) {
  const struct {
    const char *Output, *Options, *Named;
  } cases[] = {
      {"gone/part_%d.mkv", "-c:v mpeg4 -f segment -segment_time 1", "gone/part_0.mkv"},
      {"gone/seq_%03d.png", "-c:v png", "gone/seq_001.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Output);
    TRAZeredov encoder(nullptr);
    TNoticeLog log;
    log.Attach(encoder);
    AddClipTask(encoder, Path(c.Output), "testsrc=size=96x64:rate=25:duration=0.2", c.Options);
    encoder.Start(0);
    EXPECT_EQ(EndText(log), "failed: " + Path(c.Named) + ": No such file or directory");
  }
}

// Segments whose muxer reads back what it wrote (an index moved to the
// front of each) are read from their temporaries and come out whole, with
// nothing else left in the folder.
TEST_F(EncodeTest, SegmentsThatAreReadBackWhileWrittenComeOutWhole) {
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  AddClipTask(
      encoder, Path("part_%d.mp4"), "testsrc=size=96x64:rate=25:duration=2",
      "-c:v mpeg4 -g 25 -threads 1 -f segment -segment_time 1 -segment_format_options movflags=+faststart");
  encoder.Start(0);
  EXPECT_EQ(EndText(log), "finished");
  EXPECT_EQ(FolderNames(FFolder), std::vector<String>({"part_0.mp4", "part_1.mp4"}));
  for (const char* part : {"part_0.mp4", "part_1.mp4"}) {
    SCOPED_TRACE(part);
    const TFileReport r = InspectFile(Path(part));
    ASSERT_TRUE(r.Find(AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(r.Find(AVMEDIA_TYPE_VIDEO)->Frames, 25);
  }
}

// A new output is made as any program makes a new file: 0666 less the
// umask; a replacement keeps the mode of the file it replaces.
TEST_F(EncodeTest, NewOutputsFollowTheUmaskAndReplacementsKeepTheOldMode) {
  const mode_t before = ::umask(022);
  for (const mode_t mask : {mode_t(022), mode_t(077)}) {
    SCOPED_TRACE(mask);
    ::umask(mask);
    std::filesystem::remove_all(FFolder);
    std::filesystem::create_directories(FFolder);
    WriteAll(Path("old.mkv"), OldBytes);
    ASSERT_EQ(::chmod(Path("old.mkv").c_str(), 0640), 0);
    TRAZeredov encoder(nullptr);
    TNoticeLog log;
    log.Attach(encoder);
    AddClipTask(encoder, Path("new.mkv"));
    AddClipTask(encoder, Path("old.mkv"));
    encoder.Start(0);
    struct stat made, replaced;
    ASSERT_EQ(::stat(Path("new.mkv").c_str(), &made), 0);
    ASSERT_EQ(::stat(Path("old.mkv").c_str(), &replaced), 0);
    EXPECT_EQ(made.st_mode & 07777, 0666 & ~mask);
    EXPECT_EQ(replaced.st_mode & 07777, 0640u);
    EXPECT_TRUE(OpensWithStreams(Path("old.mkv")));
  }
  ::umask(before);
}

// Replaces each old file of Cases in Folder, given its owner and group and
// the mode 06750, with a conversion, and checks the replacement's owner (this
// user), its group (the old file's: every group given here is one this user
// may give a file to) and the bits it keeps. False, with nothing run, where
// an owner or a group cannot be given here.
struct TSetIdCase {
  const char* Name;
  uid_t Owner;
  gid_t Group;
  mode_t Kept;
};
bool ExpectSetIdBitsKept(const std::filesystem::path& Folder, const std::vector<TSetIdCase>& Cases) {
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  for (const TSetIdCase& c : Cases) {
    const String name = (Folder / c.Name).string();
    WriteAll(name, OldBytes);
    if (::chown(name.c_str(), c.Owner, c.Group) != 0) return false;
    EXPECT_EQ(::chmod(name.c_str(), 06750), 0);
    EXPECT_GE(encoder.AddTask(ShortClip, "-f lavfi"), 0) << encoder.LastErrMsg();
    EXPECT_GE(encoder.SetOutput(encoder.TasksCount() - 1, name, ShortOutputOptions), 0) << encoder.LastErrMsg();
  }
  encoder.Start(0);
  for (const TSetIdCase& c : Cases) {
    SCOPED_TRACE(c.Name);
    const String name = (Folder / c.Name).string();
    struct stat replaced;
    EXPECT_EQ(::stat(name.c_str(), &replaced), 0);
    EXPECT_EQ(replaced.st_uid, ::geteuid());
    EXPECT_EQ(replaced.st_gid, c.Group);
    EXPECT_EQ(replaced.st_mode & 07777, c.Kept);
    EXPECT_TRUE(OpensWithStreams(name));
  }
  return true;
}

// A replacement of the user's own file keeps its set-user-ID and
// set-group-ID bits, in the user's group or in another of the user's groups,
// which it keeps too: any user may give a file of its own to a group it
// belongs to.
TEST_F(EncodeTest, AReplacementOfTheUsersOwnFileKeepsItsSetIdBits) {
  const uid_t me = ::geteuid();
  const gid_t group = ::getegid();
  ASSERT_TRUE(ExpectSetIdBitsKept(FFolder, {{"mine.mkv", me, group, 06750}}));
  // Another group of the user's: any other group for root.
  gid_t other = me == 0 ? 65534 : group;
  std::vector<gid_t> groups(size_t(std::max(0, ::getgroups(0, nullptr))));
  groups.resize(size_t(std::max(0, ::getgroups(int(groups.size()), groups.data()))));
  for (const gid_t g : groups)
    if (g != group) other = g;
  if (other == group) GTEST_SKIP() << "this user belongs to no second group";
  ASSERT_TRUE(ExpectSetIdBitsKept(FFolder, {{"other_group.mkv", me, other, 06750}}));
}

// A file of another owner does not pass its set-user-ID bit on to a file of
// this user's; its group, which root may give, and with it its set-group-ID
// bit, are kept. Giving a file to another owner takes root.
TEST_F(EncodeTest, AReplacementKeepsSetIdBitsOnlyWhereItHasTheOldOwner) {
  const gid_t group = ::getegid();
  constexpr uid_t Other = 65534;
  if (!ExpectSetIdBitsKept(FFolder, {{"other_owner.mkv", Other, group, 02750}, {"others.mkv", Other, Other, 02750}}))
    GTEST_SKIP() << "files cannot be given away here";
}

// The child of the test below, as a user of none of the old file's groups:
// replaces the file its argument names.
TEST_F(EncodeTest, DISABLED_ForeignGroupChild) {
  const char* argument = ChildArgument();
  if (!argument) GTEST_SKIP() << "started by AReplacementOfAFileOfAGroupNotTheUsersHasTheUsersGroup only";
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  AddClipTask(encoder, argument);
  encoder.Start(0);
  EXPECT_EQ(EndText(log), "finished");
}

// A user may not give a file to a group it is not in: the replacement of a
// file of such a group has the user's own group, and so not the set-group-ID
// bit, and that is no failure. Root runs it as a child of another user.
TEST_F(EncodeTest, AReplacementOfAFileOfAGroupNotTheUsersHasTheUsersGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "files cannot be given away here";
  constexpr uid_t Nobody = 65534;
  const String folder = Path("out"), name = folder + "/theirs.mkv";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::chown(folder.c_str(), Nobody, Nobody), 0);
  ASSERT_EQ(::chmod(FFolder.c_str(), 0755), 0);
  WriteAll(name, OldBytes);
  ASSERT_EQ(::chown(name.c_str(), Nobody, 0), 0);
  ASSERT_EQ(::chmod(name.c_str(), 06750), 0);
  const int status = RunCaseInChild("EncodeTest.DISABLED_ForeignGroupChild", name, Path("child.log"), [] {
    return ::setgroups(0, nullptr) == 0 && ::setgid(Nobody) == 0 && ::setuid(Nobody) == 0;
  });
  ASSERT_EQ(status, 0) << ReadAll(Path("child.log"));
  struct stat replaced;
  ASSERT_EQ(::stat(name.c_str(), &replaced), 0);
  EXPECT_EQ(replaced.st_uid, Nobody);
  EXPECT_EQ(replaced.st_gid, Nobody);
  EXPECT_EQ(replaced.st_mode & 07777, 04750);
  EXPECT_TRUE(OpensWithStreams(name));
}

// Names at the file system's limits: a name of 255 bytes and a path of 4,095
// bytes convert (the temporary beside them included), and a name one byte
// longer than the file system takes is named in the failure.
TEST_F(EncodeTest, NamesAtTheFileSystemsLimitsConvert) {
  const String longest = String(251, 'n') + ".mkv";
  // Folders of 200 bytes down to where one more leaves room for a name.
  std::filesystem::path deep = std::filesystem::canonical(FFolder);
  while (deep.string().size() + 1 + 200 + 1 + 60 < 4095) deep /= String(200, 'd');
  std::filesystem::create_directories(deep);
  const size_t leafSize = 4095 - deep.string().size() - 1;
  const String deepest = (deep / (String(leafSize - 4, 'p') + ".mkv")).string();
  ASSERT_EQ(deepest.size(), 4095u);
  std::filesystem::create_directories(FFolder / "flat");
  for (const String& target : {Path("flat/" + longest), deepest}) {
    SCOPED_TRACE(target.size());
    TRAZeredov encoder(nullptr);
    TNoticeLog log;
    log.Attach(encoder);
    AddClipTask(encoder, target);
    encoder.Start(0);
    EXPECT_EQ(EndText(log), "finished");
    EXPECT_TRUE(OpensWithStreams(target));
    EXPECT_EQ(FolderNames(ExtractFileDir(target).c_str()), std::vector<String>({ExtractFileName(target)}));
  }
  const String tooLong = String(252, 'n') + ".mkv";
  TRAZeredov encoder(nullptr);
  EXPECT_LT(encoder.SetOutput(encoder.AddTask(ShortClip, "-f lavfi"), Path(tooLong), ShortOutputOptions), 0);
  EXPECT_NE(encoder.LastErrMsg().find("The name \"" + tooLong + "\" in " + Path(tooLong) +
                                      " is 256 bytes long, longer than the 255 its file system takes"),
            String::npos)
      << encoder.LastErrMsg();
}

// The child of the test below, as a user that the folder's permissions bind:
// a task writing into Folder, which is made read-only once the task writes.
TEST_F(EncodeTest, DISABLED_ReadOnlyFolderChild) {
  const char* argument = ChildArgument();
  if (!argument) GTEST_SKIP() << "started by AFolderMadeReadOnlyDuringTheRunNamesWhatItLeaves only";
  const String text = argument;
  const size_t first = text.find('\n');
  const String folder = text.substr(0, first), results = text.substr(first + 1);
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  ASSERT_EQ(encoder.AddTask("testsrc=size=96x64:rate=25:duration=3", "-re -f lavfi"), 0) << encoder.LastErrMsg();
  ASSERT_EQ(encoder.SetOutput(0, folder + "/out.mkv", ShortOutputOptions), 0) << encoder.LastErrMsg();
  encoder.Start(1);
  // Once the hidden temporary is there, the folder takes no more changes. (Its
  // first bytes may reach the disk only at its end, just before its rename.)
  bool made = false;
  ASSERT_TRUE(WaitServing([&] {
    for (const String& name : FolderNames(folder.c_str()))
      if (name[0] == '.') made = true;
    return made || log.QueueEnded();
  }));
  ASSERT_TRUE(made) << "the task ended before its temporary was seen: " << EndText(log);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
  std::ofstream out(results);
  out << EndText(log) << "\n";
  for (const String& name : FolderNames(folder.c_str())) out << name << "\n";
}

TEST_F(EncodeTest, AFolderMadeReadOnlyDuringTheRunNamesWhatItLeaves) {
  const String folder = Path("out"), answers = Path("answers");
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(answers);
  // Permissions bind a user other than root only.
  const bool root = ::geteuid() == 0;
  constexpr uid_t Nobody = 65534;
  if (root) {
    ASSERT_EQ(::chown(folder.c_str(), Nobody, Nobody), 0);
    ASSERT_EQ(::chown(answers.c_str(), Nobody, Nobody), 0);
    ASSERT_EQ(::chmod(FFolder.c_str(), 0755), 0);
  }
  const String results = answers + "/results";
  const int status = RunCaseInChild("EncodeTest.DISABLED_ReadOnlyFolderChild", folder + "\n" + results,
                                    Path("child.log"), [&] {
                                      if (!root) return true;
                                      return ::setgroups(0, nullptr) == 0 && ::setgid(Nobody) == 0 &&
                                             ::setuid(Nobody) == 0;
                                    });
  ::chmod(folder.c_str(), 0755);
  ASSERT_EQ(status, 0) << ReadAll(Path("child.log"));
  const std::vector<String> lines = FileLines(results);
  ASSERT_EQ(lines.size(), 3u) << ReadAll(Path("child.log"));
  EXPECT_EQ(lines[0].rfind("failed: The output could not be moved to " + folder + "/out.mkv; it was kept as " +
                               folder + "/.out.mkv.",
                           0),
            0u)
      << lines[0];
  EXPECT_NE(lines[0].find(": Permission denied. The empty file " + folder +
                          "/out.mkv is the placeholder that reserved the name; it could not be removed"),
            String::npos)
      << lines[0];
  EXPECT_EQ(lines[1].rfind(".out.mkv.", 0), 0u);  // the whole result
  EXPECT_EQ(lines[2], "out.mkv");
}
