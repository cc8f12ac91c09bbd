#pragma once
// What the encoder tests share: the libraries, a scratch folder, short lavfi
// tasks, and a main-thread wait that keeps serving the workers' events.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "media/FFEncode.h"
#include "tests/support/HangGuard.h"
#include "tests/media_opt/OptTestSupport.h"

// Whether a written file opens and has at least one stream.
inline bool OpensWithStreams(const String& Name) {
  AVFormatContext* ctx = nullptr;
  if (ff::avformat_open_input(&ctx, Name.c_str(), nullptr, nullptr) < 0) return false;
  const bool ok = ff::avformat_find_stream_info(ctx, nullptr) >= 0 && ctx->nb_streams > 0;
  ff::avformat_close_input(&ctx);
  return ok;
}

// A short clip of the lavfi device; its duration in microseconds.
constexpr const char* ShortClip = "testsrc=size=96x64:rate=25:duration=0.4";
constexpr int64_t ShortClipDuration = 400000;
constexpr const char* ShortOutputOptions = "-c:v mpeg4 -threads 1";

class EncodeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadSystemLibraries(); }
  void SetUp() override {
    // A parameterised case's name holds a slash: one folder all the same.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    FFolder = std::filesystem::temp_directory_path() /
              ("tarnwick_encode_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::create_directories(FFolder);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(FFolder, ec);
  }
  String Path(const String& Name) const { return (FFolder / Name).string(); }

  // A lavfi task writing Output; its index (asserted to succeed).
  static int AddClipTask(TCustomEncoder& Encoder, const String& Output, const char* Clip = ShortClip,
                         const char* OutputOptions = ShortOutputOptions) {
    const int index = Encoder.AddTask(Clip, "-f lavfi");
    EXPECT_GE(index, 0) << Encoder.LastErrMsg();
    EXPECT_GE(Encoder.SetOutput(index, Output, OutputOptions), 0) << Encoder.LastErrMsg();
    return index;
  }

  // Writes Clip to the file Name through an encoder of its own; Name.
  String MakeFixture(const String& Name, const char* Clip = ShortClip) {
    TRAZeredov encoder(nullptr);
    AddClipTask(encoder, Path(Name), Clip);
    encoder.Start(0);
    return Path(Name);
  }

  // Serves the main thread's pending calls until Done. It waits for an event,
  // however long a busy machine takes to get there (a hang is left to the
  // test runner's time-out); true once Done.
  static bool WaitServing(const std::function<bool()>& Done, const std::function<void()>& EachStep = nullptr) {
    while (!Done()) {
      CheckSynchronize(5);
      if (EachStep) EachStep();
    }
    return true;
  }
  // The same, given up after TimeoutMs: for a wait whose event never comes
  // when the code under test hangs, so that the test can free what hangs.
  static bool WaitServingUpTo(const std::function<bool()>& Done, int TimeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (!Done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      CheckSynchronize(5);
    }
    return true;
  }

  std::filesystem::path FFolder;
};

// How long a test waits for something that must come before it calls the
// run stuck and frees it (a guard against a hang, never a bound).
constexpr int StuckMs = kHangGuardMs;

// A descriptor a test opened, closed when the test leaves its scope (-1: none).
struct TFdCloser {
  int Fd = -1;
  ~TFdCloser() {
    if (Fd >= 0) ::close(Fd);
  }
};

// The log lines of the run so far, kept (TLogCapture hands each line once).
class TLogSeen {
 public:
  bool Has(const String& Text) {
    for (TLogCapture::TLine& line : FCapture.Take()) FLines.push_back(std::move(line.Msg));
    for (const String& line : FLines)
      if (line.find(Text) != String::npos) return true;
    return false;
  }

 private:
  TLogCapture FCapture;
  std::vector<String> FLines;
};

// Reads the FIFO Fd (or, with -1, the FIFO Name once opened) to its end in a
// thread of its own: what frees a writer that waits for a reader.
class TDrain {
 public:
  TDrain(int Fd, const String& Name)
      : FThread([Fd, Name] {
          const int fd = Fd >= 0 ? Fd : ::open(Name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          char buffer[65536];
          for (;;) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 100);
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EAGAIN)) break;
          }
          ::close(fd);
        }) {}
  ~TDrain() { FThread.join(); }

 private:
  std::thread FThread;
};

// Collects every terminate notice, in order, on whichever thread they come;
// read Notices once QueueEnded said so.
struct TNoticeLog {
  std::vector<TTerminateInfo> Notices;
  void Attach(TCustomEncoder& Encoder) {
    Encoder.OnTerminate = [this](TObject*, const TTerminateInfo& Info) {
      std::lock_guard<std::mutex> lock(FLock);
      Notices.push_back(Info);
    };
  }
  bool QueueEnded() {
    std::lock_guard<std::mutex> lock(FLock);
    return !Notices.empty() && Notices.back().TaskIndex == -1;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(FLock);
    return Notices.size();
  }

 private:
  std::mutex FLock;
};

// What exec needs to start this test program again for one of its DISABLED_
// cases (Case, "Suite.DISABLED_Name") with Variable=Value in its
// environment. Made before a fork, so that the child only execs. The child
// runs its one case whole: a share of the parent's suite (GTEST_TOTAL_SHARDS,
// GTEST_SHARD_INDEX) would leave it with none in every share but the first.
class TSelfExec {
 public:
  TSelfExec(const char* Case, const char* Variable, const String& Value)
      : FVariable(String(Variable) + "=" + Value), FFilter(String("--gtest_filter=") + Case) {
    extern char** environ;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, FVariable.c_str(), std::strlen(Variable) + 1) != 0 &&
          std::strncmp(*e, "GTEST_TOTAL_SHARDS=", 19) != 0 && std::strncmp(*e, "GTEST_SHARD_INDEX=", 18) != 0)
        FEnv.push_back(*e);
    FEnv.push_back(FVariable.data());
    FEnv.push_back(nullptr);
    FArgv = {FSelf.data(), FFilter.data(), FDisabled.data(), nullptr};
  }
  [[noreturn]] void Exec() {
    ::execve(FSelf.c_str(), FArgv.data(), FEnv.data());
    ::_exit(127);
  }

 private:
  String FVariable, FFilter, FSelf = "/proc/self/exe", FDisabled = "--gtest_also_run_disabled_tests";
  std::vector<char*> FEnv, FArgv;
};

// This test program run again as a child process for one of its DISABLED_
// cases, which finds Argument through ChildArgument(); its output goes to
// Log. Setup runs in the child between the fork and the exec (system calls
// only: the parent may have threads); false ends the child with 77. The
// child's exit status, 128 + a signal that ended it, or 77.
constexpr const char* ChildVariable = "TARNWICK_MEDIA_CHILD";
inline int RunCaseInChild(const char* Case, const String& Argument, const String& Log,
                          const std::function<bool()>& Setup = nullptr) {
  TSelfExec exec(Case, ChildVariable, Argument);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(127);
    if (Setup && !Setup()) ::_exit(77);
    exec.Exec();
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Frees a run that waits for something a test must give it, and only when it
// is stuck: Free runs on a thread of its own once StuckMs have passed before
// Finish.
class TStuckGuard {
 public:
  explicit TStuckGuard(std::function<void()> Free)
      : FThread([this, Free = std::move(Free)] {
          std::unique_lock<std::mutex> lock(FLock);
          if (FWake.wait_for(lock, std::chrono::milliseconds(StuckMs), [this] { return FDone; })) return;
          FFreed = true;
          lock.unlock();
          Free();
        }) {}
  ~TStuckGuard() { Finish(); }
  TStuckGuard(const TStuckGuard&) = delete;
  TStuckGuard& operator=(const TStuckGuard&) = delete;
  // The run came through; true when it had to be freed.
  bool Finish() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FDone = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
    return FFreed;
  }

 private:
  std::mutex FLock;
  std::condition_variable FWake;
  bool FDone = false;
  bool FFreed = false;
  std::thread FThread;  // last: it starts once the rest is there
};

// In a child that RunCaseInChild started, its argument; else nullptr.
inline const char* ChildArgument() {
  return std::getenv(ChildVariable);
}

inline String ReadAll(const String& Name) {
  std::ifstream in(Name, std::ios::binary);
  return String(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const String& Name, const String& Data) {
  std::ofstream out(Name, std::ios::binary);
  out << Data;
}

// The names in Folder, sorted.
inline std::vector<String> FolderNames(const std::filesystem::path& Folder) {
  std::vector<String> names;
  for (const auto& e : std::filesystem::directory_iterator(Folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The lines of a text file.
inline std::vector<String> FileLines(const String& Name) {
  std::ifstream in(Name);
  std::vector<String> lines;
  for (String line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
