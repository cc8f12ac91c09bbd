// FIFOs as a task's output and input. A FIFO blocks whoever opens it until
// its other end comes, and blocks reads and writes while it is empty or full;
// none of that may take the task's stop away, and a reader that goes away
// fails that task's output alone, never the process.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "tests/media_encode/EncodeTestSupport.h"
#include "tests/media_transcode/TranscodeTestSupport.h"

// Stop ends a task whose FIFO has no reader yet, or a reader that stopped
// reading; without a stop the write time-out ends the wait for a reader.
TEST_F(EncodeTest, AFifoOutputNeverHoldsTheStop) {
  enum TEnd { Stopped, TimedOut };
  const struct {
    const char* Name;
    bool ReaderOpens;  // and never reads
    TEnd End;
  } cases[] = {
      {"no reader, stopped", false, Stopped},
      {"no reader, write time-out", false, TimedOut},
      {"a reader that never reads, stopped", true, Stopped},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const String fifo = Path("out" + IntToStr(number++));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TLogSeen seen;
    TRAZeredov encoder(nullptr);
    if (c.End == TimedOut) encoder.SetWriteTimeout(200);
    TNoticeLog log;
    log.Attach(encoder);
    const int reader = c.ReaderOpens ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    // No room left in the FIFO: the task's next write waits for its reader.
    const auto full = [&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      pollfd p{fd, POLLOUT, 0};
      const bool room = fd < 0 || ::poll(&p, 1, 0) != 0;
      if (fd >= 0) ::close(fd);
      return !room;
    };
    AddClipTask(encoder, fifo, "testsrc=size=320x240:rate=25:duration=600", "-f matroska -c:v mpeg4 -q:v 1");
    encoder.Start(1);
    if (c.End == Stopped) {
      // The task waits: for a reader, or on a FIFO its reader no longer empties.
      EXPECT_TRUE(WaitServingUpTo(
          [&] {
            return log.QueueEnded() ||
                   (c.ReaderOpens ? full() : seen.Has("Waiting for a program to read from the FIFO"));
          },
          StuckMs))
          << "the task never said it waited for a reader";
      EXPECT_FALSE(log.QueueEnded());
      encoder.Stop();
    }
    const bool ended = WaitServingUpTo([&] { return log.QueueEnded(); }, StuckMs);
    EXPECT_TRUE(ended) << "the task still waits for its FIFO";
    if (!ended) {
      // Stuck: a reader frees the task, which then ends at its stop.
      encoder.Stop();
      TDrain drain(reader, fifo);
      ASSERT_TRUE(WaitServingUpTo([&] { return log.QueueEnded(); }, StuckMs));
    } else if (reader >= 0) {
      ::close(reader);
    }
    ASSERT_EQ(log.Notices.size(), 2u);
    const TTerminateInfo& end = log.Notices[0];
    EXPECT_FALSE(end.Finished);
    if (!c.ReaderOpens && c.End == Stopped) {
      // Stopped before anything could be written: a stop, not a failure.
      EXPECT_FALSE(end.Exception) << end.ExceptionMsg;
      EXPECT_TRUE(seen.Has("was stopped while it waited for a program to read from \"" + fifo + "\""));
    } else if (c.End == TimedOut) {
      EXPECT_TRUE(end.Exception);
      EXPECT_EQ(end.ExceptionMsg, "No program read from \"" + fifo + "\" within the write time-out.");
    } else {
      EXPECT_TRUE(end.Exception);
      EXPECT_NE(
          end.ExceptionMsg.find(fifo + ": Immediate exit requested (the task was stopped, and nothing took "
                                       "what was left to write)"),
          String::npos)
          << end.ExceptionMsg;
    }
    struct stat st;
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
}

// The second process of the test below: two tasks, one into a FIFO whose
// reader takes 64 KB and goes, one into a file; their ends are written to
// the file the argument names.
TEST_F(EncodeTest, DISABLED_FifoReaderGoesAwayChild) {
  const char* argument = ChildArgument();
  if (!argument) GTEST_SKIP() << "started by AFifoReaderThatGoesAwayFailsOnlyItsTask only";
  const std::filesystem::path folder = argument;
  const String fifo = (folder / "pipe").string(), other = (folder / "other.mkv").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[4096];
    for (size_t taken = 0; fd >= 0 && taken < 65536;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      taken += size_t(n);
    }
    if (fd >= 0) ::close(fd);
  });
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  AddClipTask(encoder, fifo, "testsrc=size=320x240:rate=25:duration=60", "-f matroska -c:v mpeg4 -q:v 1");
  AddClipTask(encoder, other, "testsrc=size=96x64:rate=25:duration=2");
  encoder.Start(2);
  const bool ended = WaitServingUpTo([&] { return log.QueueEnded(); }, StuckMs);
  reader.join();
  ASSERT_TRUE(ended);
  std::ofstream out((folder / "ends").string());
  for (const TTerminateInfo& info : log.Notices)
    if (info.TaskIndex >= 0)
      out << info.TaskIndex << (info.Finished ? " finished" : " not finished")
          << (info.Exception ? " failed: " + info.ExceptionMsg : String()) << "\n";
}

TEST_F(EncodeTest, AFifoReaderThatGoesAwayFailsOnlyItsTask) {
  const String log = Path("child.log");
  // As a program that left broken pipes to their default would start it.
  const int status = RunCaseInChild("EncodeTest.DISABLED_FifoReaderGoesAwayChild", FFolder.string(), log,
                                    [] { return ::signal(SIGPIPE, SIG_DFL) != SIG_ERR; });
  ASSERT_EQ(status, 0) << (status == 128 + SIGPIPE ? "killed by SIGPIPE\n" : "") << ReadAll(log);
  std::vector<String> ends = FileLines(Path("ends"));
  std::sort(ends.begin(), ends.end());
  ASSERT_EQ(ends.size(), 2u) << ReadAll(log);
  EXPECT_EQ(ends[0], "0 not finished failed: Error writing " + Path("pipe") +
                         ": Broken pipe (nothing reads from it any more)");
  EXPECT_EQ(ends[1], "1 finished");
  EXPECT_TRUE(OpensWithStreams(Path("other.mkv")));
}

// Two conversions writing one FIFO would interleave their outputs in it: a
// second task of this program is refused when it is given the FIFO.
TEST_F(EncodeTest, OneFifoIsWrittenByOneConversionAtATime) {
  const String fifo = Path("shared.mkv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    TRAZeredov encoder(nullptr);
    AddClipTask(encoder, fifo);
    const int second = encoder.AddTask(ShortClip, "-f lavfi");
    ASSERT_GE(second, 0) << encoder.LastErrMsg();
    EXPECT_LT(encoder.SetOutput(second, fifo, ShortOutputOptions), 0);
    EXPECT_EQ(encoder.LastErrMsg(), "The output file \"" + fifo + "\" is already the output of task #0.");
  }
}

// An input that is a FIFO is opened once a program writes to it; the task
// reads it to the writer's end, and a stop ends a task whose writer went
// quiet. Without a writer the read time-out ends the wait.
TEST_F(EncodeTest, AFifoInputIsReadOnceAProgramWritesToIt) {
  const String clip = MakeFixture("clip.mkv", "testsrc=size=160x120:rate=25:duration=4");
  const String bytes = ReadAll(clip);
  const TFileReport fixture = InspectFile(clip);
  const TStreamReport* fixtureVideo = fixture.Find(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(fixtureVideo, nullptr) << clip;
  const int64_t frames = fixtureVideo->Frames;
  enum TWriter { Whole, Half, None, Quiet };
  const struct {
    const char* Name;
    TWriter Writer;
  } cases[] = {
      {"a writer of the whole clip", Whole},
      {"a writer that goes away halfway", Half},
      {"no writer", None},
      {"a writer that goes quiet halfway, stopped", Quiet},
  };
  // A writer whose reader went away sees EPIPE rather than ending this program.
  ::signal(SIGPIPE, SIG_IGN);
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const String fifo = Path("in" + IntToStr(number) + ".mkv"),
                 output = Path("out" + IntToStr(number++) + ".mkv");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TLogSeen seen;
    std::atomic<bool> waited{false}, quit{false};
    // The writer starts once the task says it waits for one (or, stuck, anyway).
    std::thread writer([&] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(StuckMs);
      const auto stuck = [&] { return std::chrono::steady_clock::now() > end; };
      if (c.Writer == None) {
        while (!quit.load() && !stuck()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // A task stuck in opening the FIFO is freed by a writer that comes and goes.
        if (const int fd = quit.load() ? -1 : ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            fd >= 0)
          ::close(fd);
        return;
      }
      while (!seen.Has("Waiting for a program to write to the FIFO") && !stuck())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      waited.store(!stuck());
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      const size_t size = c.Writer == Whole ? bytes.size() : bytes.size() / 2;
      for (size_t at = 0; at < size;) {
        const ssize_t n = ::write(fd, bytes.data() + at, size - at);
        if (n <= 0) break;
        at += size_t(n);
      }
      while (c.Writer == Quiet && !quit.load() && !stuck())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::close(fd);
    });
    TRAZeredov encoder(nullptr);
    encoder.SetProgressInterval(10);
    if (c.Writer == None) encoder.SetReadTimeout(200);
    TNoticeLog log;
    log.Attach(encoder);
    std::atomic<int64_t> converted{0};
    encoder.OnProgress = [&](TObject*, PProgressInfo Info) { converted.store(Info->CurrentDuration); };
    const int index = encoder.AddTask(fifo, "");
    if (c.Writer == None) {
      quit.store(true);
      writer.join();
      EXPECT_LT(index, 0);
      EXPECT_EQ(encoder.LastErrMsg(), "No program wrote to \"" + fifo + "\" within the read time-out.");
      continue;
    }
    ASSERT_EQ(index, 0) << encoder.LastErrMsg();
    ASSERT_EQ(encoder.SetOutput(0, output, ShortOutputOptions), 0) << encoder.LastErrMsg();
    encoder.Start(1);
    if (c.Writer == Quiet) {
      // Converted up to where the writer went quiet, then stopped.
      ASSERT_TRUE(WaitServingUpTo([&] { return converted.load() > 0 || log.QueueEnded(); }, StuckMs));
      encoder.Stop();
    }
    const bool ended = WaitServingUpTo([&] { return log.QueueEnded(); }, StuckMs);
    EXPECT_TRUE(ended) << "the task still waits for its FIFO";
    quit.store(true);
    writer.join();
    ASSERT_TRUE(WaitServingUpTo([&] { return log.QueueEnded(); }, StuckMs));
    EXPECT_TRUE(waited.load()) << "the task never said it waited for a writer";
    ASSERT_EQ(log.Notices.size(), 2u);
    const TTerminateInfo& end = log.Notices[0];
    const TFileReport report = InspectFile(output);
    ASSERT_TRUE(report.Opened) << end.ExceptionMsg;
    const TStreamReport* video = report.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    if (c.Writer == Whole) {
      EXPECT_TRUE(end.Finished) << end.ExceptionMsg;
      EXPECT_EQ(video->Frames, frames);
    } else {
      EXPECT_FALSE(end.Exception && c.Writer == Quiet) << end.ExceptionMsg;
      EXPECT_GT(video->Frames, 0);
      EXPECT_LT(video->Frames, frames);
    }
  }
}
