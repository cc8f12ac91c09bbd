// FIFOs as a task's output and input. A FIFO blocks whoever opens it until
// its other end comes, and blocks reads and writes while it is empty or full;
// none of that may take the task's stop away, and a reader that goes away
// fails that task's output alone, never the process.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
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

// A FIFO as an input is refused when it is added, at once and without being
// opened: the caller is not held until a program writes to it, and a writer
// already waiting in its own open is left waiting, its data whole for the
// reader that comes later. A task's further input is refused the same way.
TEST_F(EncodeTest, AFifoInputIsRefusedAtOnceAndLeftUntouched) {
  const String clip = MakeFixture("clip.mkv");
  const String bytes = ReadAll(clip);
  const String fifo = Path("in.mkv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A writer whose pipe broke sees EPIPE rather than ending this program.
  ::signal(SIGPIPE, SIG_IGN);
  std::atomic<bool> writerDone{false};
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    for (size_t at = 0; fd >= 0 && at < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += size_t(n);
    }
    if (fd >= 0) ::close(fd);
    writerDone.store(true);
  });
  // On any way out the writer is freed from its open (its write then breaks).
  struct TFreeWriter {
    std::thread& Writer;
    const String& Fifo;
    ~TFreeWriter() {
      if (!Writer.joinable()) return;
      const int reader = ::open(Fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (reader >= 0) ::close(reader);
      Writer.join();
    }
  } freeWriter{writer, fifo};
  const String refused = "The input \"" + fifo +
                         "\" is a FIFO: a task reads its input's streams when it is added, and a FIFO has them "
                         "only once a program writes to it. Save what the program writes to a file and convert "
                         "that file.";
  {
    TRAZeredov encoder(nullptr);
    EXPECT_LT(encoder.AddTask(fifo, ""), 0);
    EXPECT_EQ(encoder.LastErrMsg(), refused);
    const int task = encoder.AddTask(clip, "");
    EXPECT_EQ(task, 0) << encoder.LastErrMsg();
    EXPECT_LT(encoder.AddInput(task, fifo, ""), 0);
    EXPECT_EQ(encoder.LastErrMsg(), refused);
  }
  // The reader that comes later gets everything the writer wrote.
  String taken;
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char buffer[65536];
  // No end is seen before the writer came; a writer that already ended
  // (another took its data) never comes.
  const auto stuck = std::chrono::steady_clock::now() + std::chrono::milliseconds(StuckMs);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) == 1) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) taken.append(buffer, size_t(n));
      if (n == 0 || (n < 0 && errno != EAGAIN)) break;
    } else if (writerDone.load() || std::chrono::steady_clock::now() > stuck) {
      break;
    }
  }
  ::close(fd);
  writer.join();
  EXPECT_EQ(taken.size(), bytes.size());
  EXPECT_TRUE(taken == bytes);
}

// A program reading a FIFO may lock its end, with flock or a read lock of
// its own: only another writer's lock means another conversion, so the task
// writes the FIFO. A read lock keeps the task's own lock off, which the log says.
TEST_F(EncodeTest, AFifoWhoseReaderLocksItsEndIsWritten) {
  enum TLockKind { WholeFile, SharedFile, ReadRecord };
  const struct {
    const char* Name;
    TLockKind Kind;
  } cases[] = {
      {"flock, exclusive", WholeFile},
      {"flock, shared", SharedFile},
      {"a read lock of the open file", ReadRecord},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const String fifo = Path("read" + IntToStr(number++) + ".mkv");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    if (c.Kind == ReadRecord) {
      struct flock lock {};
      lock.l_type = F_RDLCK;
      lock.l_whence = SEEK_SET;
      ASSERT_EQ(::fcntl(reader, F_OFD_SETLK, &lock), 0);
    } else {
      ASSERT_EQ(::flock(reader, c.Kind == WholeFile ? LOCK_EX : LOCK_SH), 0);
    }
    TLogSeen seen;
    TRAZeredov encoder(nullptr);
    TNoticeLog log;
    log.Attach(encoder);
    AddClipTask(encoder, fifo);
    // A writer of the test's own that writes nothing: the reads wait for the
    // task's output rather than end before the task opens the FIFO.
    const int idle = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(idle, 0);
    {
      TDrain drain(reader, fifo);  // reads to the end and closes the reader
      encoder.Start(0);
      ::close(idle);
    }
    ASSERT_EQ(log.Notices.size(), 2u);
    EXPECT_TRUE(log.Notices[0].Finished) << log.Notices[0].ExceptionMsg;
    EXPECT_EQ(seen.Has("A program reading the FIFO \"" + fifo + "\" holds a lock on it"), c.Kind == ReadRecord);
  }
}

// A program that opened the FIFO to read and write can hold the write lock
// another conversion would: it is not told apart from one, the task fails at
// its start and the message names both.
TEST_F(EncodeTest, AFifoWriteLockedByAReaderThatOpenedItToWriteFailsTheTask) {
  const String fifo = Path("locked.mkv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  TFdCloser closeReader{reader};
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(reader, F_OFD_SETLK, &lock), 0);
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  AddClipTask(encoder, fifo);
  encoder.Start(0);
  ASSERT_EQ(log.Notices.size(), 2u);
  EXPECT_FALSE(log.Notices[0].Finished);
  EXPECT_EQ(log.Notices[0].ExceptionMsg,
            "The FIFO \"" + fifo + "\" is locked for writing by another program or conversion.");
  char byte;
  EXPECT_EQ(::read(reader, &byte, 1), -1) << "the task wrote into the FIFO";
}

// A name prepared as a FIFO that holds a regular file when the task starts,
// or when the task opens it again while it waits for a reader (the FIFO
// removed and a file put there), is not written in place: the file is
// another program's and stays, and the output goes beside it. A name left
// empty is written as any new output.
TEST_F(EncodeTest, AFifoReplacedBeforeAReaderCameIsAnOutputLikeAnyOther) {
  const struct {
    const char* Name;
    bool Waiting;    // replaced while the task waits for a reader, else before the start
    bool FileThere;  // a file put at the name, else the name left empty
  } cases[] = {
      {"before the start, a file put at the name", false, true},
      {"before the start, the name left empty", false, false},
      {"while the task waits for a reader, a file put at the name", true, true},
      {"while the task waits for a reader, the name left empty", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(FFolder);
    std::filesystem::create_directories(FFolder);
    const String fifo = Path("out.mkv");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TLogSeen seen;
    TRAZeredov encoder(nullptr);
    encoder.SetWriteTimeout(0);
    TNoticeLog log;
    log.Attach(encoder);
    AddClipTask(encoder, fifo);
    const auto replace = [&] {
      ASSERT_EQ(::unlink(fifo.c_str()), 0);
      if (c.FileThere) WriteAll(fifo, "another program's file\n");
    };
    if (!c.Waiting) replace();
    encoder.Start(1);
    if (c.Waiting) {
      ASSERT_TRUE(WaitServing([&] { return seen.Has("Waiting for a program to read from the FIFO"); }));
      replace();
    }
    ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
    ASSERT_EQ(log.Notices.size(), 2u);
    EXPECT_TRUE(log.Notices[0].Finished) << log.Notices[0].ExceptionMsg;
    if (c.FileThere) {
      EXPECT_EQ(ReadAll(fifo), "another program's file\n");
      EXPECT_EQ(FolderNames(FFolder), (std::vector<String>{"out.mkv", "out_(new_1).mkv"}));
      EXPECT_TRUE(OpensWithStreams(Path("out_(new_1).mkv")));
    } else {
      EXPECT_EQ(FolderNames(FFolder), std::vector<String>{"out.mkv"});
      EXPECT_TRUE(OpensWithStreams(fifo));
    }
  }
}
