// The program's end when its display goes away (the X server ends, a remote
// session drops): the real program on an X server of the test's own, which
// the test ends while the program idles and while it converts a file. The
// program ends as the closing of its window ends it: its tasks stopped, their
// outputs whole or not there, no temporary file left, one line on stderr, no
// sanitizer report, and the exit status 1. And, while it runs, the limit of
// open files it raised at start.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/app/WindowsDisplayFixture.h"
#include "tests/media_transcode/TranscodeTestSupport.h"
#include "tests/support/OpenFileLimit.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char* const kLostLine = "tarnwick: the connection to the display was lost\n";

// Starts Args[0] (searched on PATH) with the environment and the given
// descriptors as its 1, 2 and 3 (-1: left as they are); 0 on failure.
pid_t Spawn(const std::vector<std::string>& Args, const std::vector<std::string>& Env, int Out, int Err,
            int Fd3 = -1) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  if (Out >= 0) posix_spawn_file_actions_adddup2(&files, Out, 1);
  if (Err >= 0) posix_spawn_file_actions_adddup2(&files, Err, 2);
  if (Fd3 >= 0) posix_spawn_file_actions_adddup2(&files, Fd3, 3);
  std::vector<char*> argv, envp;
  for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : Env) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  return failed ? 0 : pid;
}

// The process's wait status once it ended; -1 when it did not end within
// TimeoutMs (it is killed then).
int WaitForEnd(pid_t Pid, int TimeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  int status = 0;
  while (waitpid(Pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(Pid, SIGKILL);
      waitpid(Pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

// An X server of the test's own, which the test can end.
class TOwnServer {
 public:
  ~TOwnServer() { End(); }
  bool Start() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC)) return false;
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                 {environ, environ + EnvCount()}, -1, quiet, fds[1]);
    close(quiet);
    close(fds[1]);
    std::string number;
    char c;
    while (pid_ && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    Name = ":" + number;
    return true;
  }
  void End() {
    if (!pid_) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  std::string Name;

 private:
  static size_t EnvCount() {
    size_t n = 0;
    while (environ[n]) ++n;
    return n;
  }
  pid_t pid_ = 0;
};

class DisplayLostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    outer = GetEnvironmentVariable("DISPLAY");
    if (outer.empty()) GTEST_SKIP() << "no X display (run under scripts/with-xvfb.sh)";
    root = GetTempDir() + "tarnwick-display-lost-" + IntToStr(getpid()) + "/";
    for (const char* sub : {"in", "home", "config", "data", "cache"}) ASSERT_TRUE(ForceDirectories(root + sub));
    ASSERT_TRUE(server.Start()) << "Xvfb did not start";
  }
  void TearDown() override {
    if (!outer.empty()) XUseDisplay(outer);
    if (program) {
      kill(program, SIGKILL);
      waitpid(program, nullptr, 0);
    }
    if (!root.empty()) fs::remove_all(root.c_str());
  }
  // The program as its user starts it, on the test's own server.
  void StartProgram() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.rfind("DISPLAY=", 0) && v.rfind("HOME=", 0) && v.rfind("XDG_", 0)) env.push_back(v);
    }
    env.push_back("DISPLAY=" + server.Name);
    env.push_back("HOME=" + root + "home");
    env.push_back("XDG_CONFIG_HOME=" + root + "config");
    env.push_back("XDG_DATA_HOME=" + root + "data");
    env.push_back("XDG_CACHE_HOME=" + root + "cache");
    const int err = open((root + "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    program = Spawn({TARNWICK_PROGRAM}, env, err, err);
    close(err);
    ASSERT_NE(program, 0);
    XUseDisplay(server.Name);
    ASSERT_TRUE(WaitFor([&] { return MainWindow() != 0; })) << Stderr();
  }
  // The viewable window titled as the main one, 0 while there is none.
  unsigned long MainWindow() {
    for (unsigned long w : XViewableTopLevels())
      if (XWindowFacts(w).Title == "Tarnwick") return w;
    return 0;
  }
  // Ends the server and waits for the program's end; its wait status.
  int EndServer() {
    XUseDisplay(outer);  // the test's own connection to it goes first
    server.End();
    const int status = WaitForEnd(program, 300000);
    program = 0;
    return status;
  }
  std::string Stderr() const {
    std::ifstream f(root + "stderr.txt");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // The program's end: status 1 and its one line, nothing else on stderr.
  void ExpectEndedWithItsLine(int Status) {
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 1)
        << "wait status " << Status << (WIFSIGNALED(Status) ? " (a signal)" : "");
    EXPECT_EQ(Stderr(), kLostLine);
  }

  std::string outer;
  String root;
  TOwnServer server;
  pid_t program = 0;
};

TEST_F(DisplayLostTest, AnIdleProgramEndsWithItsLineAndStatusOne) {
  StartProgram();
  ExpectEndedWithItsLine(EndServer());
}

// The program starts with the soft limit of open files it inherits (kept low
// here) and raises it to the hard limit: a long queue of conversions needs
// more than the usual soft limit.
TEST_F(DisplayLostTest, TheProgramRaisesItsOpenFileLimitToTheHardOne) {
  rlimit inherited{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &inherited), 0);
  {
    TOpenFileLimit low(std::min<rlim_t>(256, inherited.rlim_max / 2));
    ASSERT_TRUE(low.Set());
    StartProgram();
  }
  std::ifstream limits("/proc/" + std::to_string(program) + "/limits");
  std::string line, soft, hard;
  while (std::getline(limits, line))
    if (line.rfind("Max open files", 0) == 0) {
      std::istringstream fields(line.substr(std::strlen("Max open files")));
      fields >> soft >> hard;
    }
  EXPECT_EQ(soft, std::to_string(inherited.rlim_max));
  EXPECT_EQ(hard, std::to_string(inherited.rlim_max));
  ExpectEndedWithItsLine(EndServer());
}

// Where the main window's Start button lies from the window's top-left
// corner: the program shown here, on the test's own display.
POINT StartButtonInWindow() {
  InitMainThread();
#ifdef TARNWICK_PICTURE_LIBRARY
  dxSetGpLibraryName(TARNWICK_PICTURE_LIBRARY);
#endif
  StartTarnwick();
  TfrmConverter* form = frmConverter;
  EXPECT_TRUE(PumpUntil([&] { return form->Showing(); }));
  TControl& start = *dynamic_cast<TControl*>(form->FindComponent("btnStart"));
  const TPoint p = start.ClientToScreen(TPoint(start.Width() / 2, start.Height() / 2));
  RECT frame{};
  GetWindowRect(form->Handle(), &frame);
  form->Close();
  FinishTarnwick();
  MSG quit;
  while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  Application->ResetForTests();
  return POINT{p.X - frame.left, p.Y - frame.top};
}

TEST_F(DisplayLostTest, AConversionIsStoppedAndLeavesOnlyWholeOutputs) {
  const POINT start = StartButtonInWindow();
  const String input = root + "in/long.avi";
  WriteClip(input, "testsrc=size=640x360:rate=25:duration=60");
  StartProgram();
  const unsigned long main = MainWindow();
  int x = 0, y = 0;
  ASSERT_TRUE(XWindowOrigin(main, x, y));

  // The file dropped on the window; its options taken as they come (Return
  // is the dialog's OK); then Start, once the dialog is gone.
  const TXDropResult drop = XDropPaths(main, x + start.x, y + 200, input);
  ASSERT_TRUE(drop.Accepted) << Stderr();
  std::vector<unsigned long> shown;
  ASSERT_TRUE(WaitFor([&] { return (shown = XViewableTopLevels()).size() >= 2; })) << "no options dialog";
  int dx = 0, dy = 0;
  ASSERT_TRUE(XWindowOrigin(shown.back(), dx, dy));
  XMovePointer(dx + 8, dy + 8);  // the keys go where the pointer is when no window manager gives the focus
  XTapKey(XK_Return);
  ASSERT_TRUE(WaitFor([&] { return XViewableTopLevels().size() == 1; })) << "the options dialog stayed";
  XClick(x + start.x, y + start.y);

  // The server ends while the task writes its output.
  const auto files = [&] {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const char* folder : {"in", "home"})
      for (const auto& e : fs::recursive_directory_iterator((root + folder).c_str(), ec))
        if (e.is_regular_file(ec) && e.path() != fs::path(input.c_str())) found.push_back(e.path());
    return found;
  };
  // Once it holds packets: a task stopped before its first one leaves nothing,
  // which the engine's own tests see to.
  const auto written = [&] {
    std::error_code ec;
    for (const fs::path& f : files())
      if (fs::file_size(f, ec) > 100000 && !ec) return true;
    return false;
  };
  ASSERT_TRUE(WaitFor(written)) << "the conversion did not start";
  ExpectEndedWithItsLine(EndServer());

  // What stays: whole outputs only, no temporary file.
  for (const fs::path& f : files()) {
    EXPECT_NE(f.filename().string()[0], '.') << "a temporary file stayed: " << f;
    const TFileReport report = InspectFile(f.string());
    const TStreamReport* video = report.Find(AVMEDIA_TYPE_VIDEO);
    EXPECT_TRUE(video && video->Frames > 0) << f << " does not decode";
  }
}

}  // namespace
