// The program's end when its display goes away (the X server ends, a remote
// session drops): the real program on an X server of the test's own, which
// the test ends while the program idles and while it converts a file. The
// program ends as the closing of its window ends it: its tasks stopped, their
// outputs whole or not there, no temporary file left, one line on stderr, no
// sanitizer report, and the exit status 1. The same end when a signal asks
// for it (Ctrl+C in its terminal, a logout, kill), by that signal; a second
// signal ends it at once. And, while it runs, the limit of open files it
// raised at start.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/OptionFrm.h"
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
  std::string Stderr() const { return Content(root + "stderr.txt"); }
  static std::string Content(const String& File) {
    std::ifstream f(File.c_str());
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

// Where the controls a user works lie from their window's top-left corner:
// the program shown here, on the test's own display.
struct TWindowPoints {
  POINT Start{};      // in the main window
  POINT List{};       // in the main window
  POINT Overwrite{};  // in the options dialog
  POINT Add{};        // in the main window
  POINT Image{};      // in the options dialog: the frame's picture
  POINT Stop{};       // in the main window
  POINT Exit{};       // in the main window
};

TWindowPoints PointsInWindows() {
  InitMainThread();
#ifdef TARNWICK_PICTURE_LIBRARY
  dxSetGpLibraryName(TARNWICK_PICTURE_LIBRARY);
#endif
  StartTarnwick();
  TfrmConverter* form = frmConverter;
  EXPECT_TRUE(PumpUntil([&] { return form->Showing(); }));
  TfrmOption* dialog = new TfrmOption(form);
  dialog->AfterConstruction();
  dialog->Show();
  EXPECT_TRUE(PumpUntil([&] { return dialog->Showing(); }));
  const auto in = [](TForm& Window, const char* Name) {
    TControl& c = *dynamic_cast<TControl*>(Window.FindComponent(Name));
    const TPoint p = c.ClientToScreen(TPoint(c.Width() / 2, c.Height() / 2));
    RECT frame{};
    GetWindowRect(Window.Handle(), &frame);
    return POINT{p.X - frame.left, p.Y - frame.top};
  };
  const TWindowPoints points{in(*form, "btnStart"), in(*form, "lvFiles"), in(*dialog, "chkOverwrite"),
                             in(*form, "btnAdd"),   in(*dialog, "Image1"), in(*form, "btnStop"),
                             in(*form, "btnExit")};
  dialog->Close();
  form->Close();
  FinishTarnwick();
  MSG quit;
  while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  Application->ResetForTests();
  return points;
}

// The program's main window, and what a user does there.
class TProgramUser {
 public:
  TProgramUser(unsigned long Main, const TWindowPoints& Points) : main_(Main), points_(Points) {
    EXPECT_TRUE(XWindowOrigin(main_, x_, y_));
  }
  // The file dropped on the window: its options dialog shows.
  void Drop(const String& File) {
    const TXDropResult drop = XDropPaths(main_, x_ + points_.Start.x, y_ + 200, File);
    ASSERT_TRUE(drop.Accepted);
    ASSERT_TRUE(WaitFor([&] { return XViewableTopLevels().size() >= 2; })) << "no options dialog";
  }
  // The file dropped on the window; its options taken as they come, with
  // Overwrite checked when asked (Return is the dialog's OK).
  void Add(const String& File, bool Overwrite = false) {
    Drop(File);
    std::vector<unsigned long> shown = XViewableTopLevels();
    int dx = 0, dy = 0;
    ASSERT_TRUE(XWindowOrigin(shown.back(), dx, dy));
    if (Overwrite) XClick(dx + points_.Overwrite.x, dy + points_.Overwrite.y);
    XMovePointer(dx + 8, dy + 8);  // the keys go where the pointer is when no window manager gives the focus
    XTapKey(XK_Return);
    ASSERT_TRUE(WaitFor([&] { return XViewableTopLevels().size() == 1; })) << "the options dialog stayed";
  }
  void Start() { XClick(x_ + points_.Start.x, y_ + points_.Start.y); }
  void Stop() { XClick(x_ + points_.Stop.x, y_ + points_.Stop.y); }
  void Exit() { XClick(x_ + points_.Exit.x, y_ + points_.Exit.y); }
  // Add's file dialog.
  void OpenFileDialog() {
    XClick(x_ + points_.Add.x, y_ + points_.Add.y);
    ASSERT_TRUE(WaitFor([] { return XViewableTopLevels().size() >= 2; })) << "no file dialog";
  }
  // A click on the options dialog's picture, once it shows a frame: the picture's own window.
  void OpenPictureViewer() {
    const unsigned long dialog = XViewableTopLevels().back();
    int dx = 0, dy = 0;
    ASSERT_TRUE(XWindowOrigin(dialog, dx, dy));
    ASSERT_TRUE(WaitFor([&] {
      XClick(dx + points_.Image.x, dy + points_.Image.y);
      return WaitFor([] { return XViewableTopLevels().size() >= 3; }, 1000);
    })) << "no picture window";
  }
  // A right click on the list of tasks, which opens its menu.
  void OpenListMenu() {
    XPressButton(x_ + points_.List.x, y_ + points_.List.y, 3);
    XReleaseButton(x_ + points_.List.x, y_ + points_.List.y, 3);
  }

 private:
  unsigned long main_;
  TWindowPoints points_;
  int x_ = 0, y_ = 0;
};

// The regular files under the test's folders, but for the inputs.
std::vector<fs::path> FilesBut(const String& Root, const std::vector<String>& Inputs) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const char* folder : {"in", "home"})
    for (const auto& e : fs::recursive_directory_iterator((Root + folder).c_str(), ec))
      if (e.is_regular_file(ec) &&
          std::find(Inputs.begin(), Inputs.end(), String(e.path().string())) == Inputs.end())
        found.push_back(e.path());
  return found;
}

TEST_F(DisplayLostTest, AConversionIsStoppedAndLeavesOnlyWholeOutputs) {
  const TWindowPoints points = PointsInWindows();
  const String input = root + "in/long.avi";
  WriteClip(input, "testsrc=size=640x360:rate=25:duration=60");
  StartProgram();
  TProgramUser user(MainWindow(), points);
  user.Add(input);
  user.Start();

  // The server ends while the task writes its output, once it holds packets:
  // a task stopped before its first one leaves nothing, which the engine's own
  // tests see to.
  const auto written = [&] {
    std::error_code ec;
    for (const fs::path& f : FilesBut(root, {input}))
      if (fs::file_size(f, ec) > 100000 && !ec) return true;
    return false;
  };
  ASSERT_TRUE(WaitFor(written)) << "the conversion did not start";
  ExpectEndedWithItsLine(EndServer());

  // What stays: whole outputs only, no temporary file.
  for (const fs::path& f : FilesBut(root, {input})) {
    EXPECT_NE(f.filename().string()[0], '.') << "a temporary file stayed: " << f;
    const TFileReport report = InspectFile(f.string());
    const TStreamReport* video = report.Find(AVMEDIA_TYPE_VIDEO);
    EXPECT_TRUE(video && video->Frames > 0) << f << " does not decode";
  }
}

// A signal during a batch of two tasks, the one running over an old output,
// the other waiting with its name taken: the program ends as the closing of
// its window ends it, by that signal, with one line on stderr; the old output
// stays whole, and nothing else is left (no hidden temporary, no empty file
// under an output's name).
class SignalBatchTest : public DisplayLostTest {
 protected:
  // Returns once the first task writes. With Failing, a task ahead of them
  // fails at its start (its folder was removed): its message box is up by then.
  void StartBatch(bool Failing = false) {
    inputs = {root + "in/first.avi", root + "in/second.avi"};
    old = root + "in/first_(new).avi";
    points = PointsInWindows();
    WriteClip(inputs[0], "testsrc=size=640x360:rate=25:duration=60");
    WriteClip(inputs[1], "testsrc=size=320x180:rate=25:duration=2");
    std::ofstream(old.c_str()) << kOldContent;
    const String doomed = root + "in/gone/doomed.avi";
    if (Failing) {
      ASSERT_TRUE(ForceDirectories(root + "in/gone"));
      WriteClip(doomed, "testsrc=size=320x180:rate=25:duration=2");
    }
    StartProgram();
    TProgramUser user(MainWindow(), points);
    if (Failing) user.Add(doomed);
    user.Add(inputs[0], true);
    user.Add(inputs[1]);
    if (Failing) fs::remove_all((root + "in/gone").c_str());
    user.Start();
    const auto writing = [&] {
      std::error_code ec;
      for (const fs::path& f : FilesBut(root, inputs))
        if (f.filename().string()[0] == '.' && fs::file_size(f, ec) > 100000 && !ec) return true;
      return false;
    };
    const auto listing = [&] {
      std::string l;
      std::error_code ec;
      for (const fs::path& f : FilesBut(root, inputs)) l += "\n" + f.string() + " " + std::to_string(fs::file_size(f, ec));
      return l;
    };
    ASSERT_TRUE(WaitFor(writing)) << "the first task did not write:" << listing() << "\n" << Stderr();
    if (Failing) {
      ASSERT_TRUE(WaitFor([] { return XViewableTopLevels().size() >= 2; })) << "no message box";
    }
  }
  // What stays once the program ended: the old output as it was, every other
  // file a whole output (what a stopped task converted is kept beside the old
  // one), no temporary.
  void ExpectOnlyWholeOutputs() {
    EXPECT_EQ(Content(old), kOldContent) << "the old output was not kept";
    for (const fs::path& f : FilesBut(root, inputs)) {
      if (f == fs::path(old.c_str())) continue;
      EXPECT_NE(f.filename().string()[0], '.') << "a temporary file stayed: " << f;
      const TFileReport report = InspectFile(f.string());
      const TStreamReport* video = report.Find(AVMEDIA_TYPE_VIDEO);
      EXPECT_TRUE(video && video->Frames > 0) << f << " does not decode (an empty reservation stayed?)";
    }
  }
  int SendAndWait(int Signal) {
    kill(program, Signal);
    const int status = WaitForEnd(program, 300000);
    program = 0;
    return status;
  }

  static constexpr const char* kOldContent = "the old output, which must stay as it is\n";
  std::vector<String> inputs;
  String old;
  TWindowPoints points;
};

class SignalEndTest : public SignalBatchTest, public ::testing::WithParamInterface<int> {};

TEST_P(SignalEndTest, EndsAsClosingTheWindowDoes) {
  StartBatch();
  const int status = SendAndWait(GetParam());
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << "wait status " << status;
  EXPECT_EQ(Stderr(), std::string("tarnwick: SIG") + sigabbrev_np(GetParam()) +
                          " received: the tasks are stopped and the program ends\n");
  ExpectOnlyWholeOutputs();
}

// A second signal while the first one's close runs ends the program at once,
// by the second: the close never got to remove the tasks' temporaries. Both
// come while the program is stopped, so that they meet the handlers together.
TEST_F(SignalBatchTest, ASecondSignalEndsItAtOnce) {
  StartBatch();
  kill(program, SIGSTOP);
  kill(program, SIGINT);
  kill(program, SIGTERM);
  const int status = SendAndWait(SIGCONT);
  EXPECT_TRUE(WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM))
      << "wait status " << status;
  EXPECT_EQ(Content(old), kOldContent) << "the old output was not kept";
  const std::vector<fs::path> left = FilesBut(root, inputs);
  EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](const fs::path& f) { return f.filename().string()[0] == '.'; }))
      << "the close ran to its end";
}

// While a failed task's message box is up, the row of the task converting
// goes on moving: the main window's pixels change under the box.
TEST_F(SignalBatchTest, TheConvertingRowMovesWhileAFailuresBoxIsUp) {
  StartBatch(true);
  const unsigned long main = MainWindow();
  const std::vector<uint32_t> before = XWindowPixelsSeen(main);
  ASSERT_FALSE(before.empty());
  EXPECT_TRUE(WaitFor([&] { return XWindowPixelsSeen(main) != before; }, 20000)) << "the window stayed as it was";
  EXPECT_GE(XViewableTopLevels().size(), 2u) << "the box went meanwhile";
}

// The display lost while a failed task's message box is up (the notice that
// opened it waits for it): the program ends as it does from its main loop.
TEST_F(SignalBatchTest, TheDisplayLostUnderAFailuresBoxEndsTheProgram) {
  StartBatch(true);
  ExpectEndedWithItsLine(EndServer());
  ExpectOnlyWholeOutputs();
}

// The signal comes while another loop than the main one runs: a failed task's
// message box (the notice that opened it waits for it), the box after a
// window manager's close of the main window (which the box kept waiting), the
// list's menu, the options dialog, Add's file dialog, the picture's window over
// the options dialog (a form of the frame left behind). The program ends by the
// signal within a bound, as the closing of its window ends it.
enum TLoop { lpMessageBox, lpBoxAfterClose, lpListMenu, lpOptionsDialog, lpFileDialog, lpPictureViewer };
struct TLoopCase {
  const char* Name;
  TLoop Loop;
  int Signal;
};

class SignalInLoopTest : public SignalBatchTest, public ::testing::WithParamInterface<TLoopCase> {};

TEST_P(SignalInLoopTest, EndsTheProgramWhateverLoopRuns) {
  const TLoopCase& c = GetParam();
  const bool idle = c.Loop == lpOptionsDialog || c.Loop == lpFileDialog || c.Loop == lpPictureViewer;
  if (idle) {
    // New tasks are taken only while none runs: these are up over an idle list.
    inputs = {root + "in/first.avi"};
    points = PointsInWindows();
    WriteClip(inputs[0], "testsrc=size=320x180:rate=25:duration=2");
    StartProgram();
    TProgramUser user(MainWindow(), points);
    if (c.Loop == lpFileDialog) {
      user.OpenFileDialog();
    } else {
      user.Drop(inputs[0]);
      if (c.Loop == lpPictureViewer) user.OpenPictureViewer();
    }
    if (HasFatalFailure()) return;
  } else {
    StartBatch(c.Loop != lpListMenu);
  }
  if (c.Loop == lpBoxAfterClose) {
    XAskToClose(MainWindow());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_GE(XViewableTopLevels().size(), 2u) << "the box went with the close";
  }
  if (c.Loop == lpListMenu) {
    TProgramUser(MainWindow(), points).OpenListMenu();
    ASSERT_TRUE(WaitFor([] { return XViewableTopLevels().size() >= 2; })) << "no menu";
  }
  kill(program, c.Signal);
  const int status = WaitForEnd(program, 60000);
  program = 0;
  ASSERT_NE(status, -1) << "the program did not end within a minute";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.Signal) << "wait status " << status;
  EXPECT_EQ(Stderr(), std::string("tarnwick: SIG") + sigabbrev_np(c.Signal) +
                          " received: the tasks are stopped and the program ends\n");
  if (idle) {
    EXPECT_TRUE(FilesBut(root, inputs).empty());
    return;
  }
  ExpectOnlyWholeOutputs();
  // What the running task converted up to the end is kept, beside the old output.
  const std::vector<fs::path> left = FilesBut(root, inputs);
  EXPECT_TRUE(std::any_of(left.begin(), left.end(), [&](const fs::path& f) { return f != fs::path(old.c_str()); }))
      << "nothing of the running task was kept";
}

// The signal comes while the stop that Exit or the Stop button began waits
// for the running task, which writes into a FIFO that nobody reads, so that
// its stop waits a second for a reader to take what it holds. The signal is
// acted on at once, within that wait, not once it ends, and the program ends
// by it after its line, as from any other loop; the waiting task's old output
// stays as it was, and nothing else is left: the task waiting behind it with
// no old output leaves no empty reservation under its name, although the
// stop's frame, which the end never returns to, still holds it.
enum TStopButton { sbExit, sbStop };

class SignalInStopTest : public SignalBatchTest, public ::testing::WithParamInterface<TStopButton> {
 protected:
  // Whether the program's main thread waits in the engine's stop: it waits
  // for the task's end in steps on a futex, where its idle loop polls.
  bool MainThreadWaitsInAStop() const {
    const std::string wchan =
        Content(("/proc/" + std::to_string(program) + "/task/" + std::to_string(program) + "/wchan").c_str());
    return wchan.rfind("futex", 0) == 0;
  }
};

TEST_P(SignalInStopTest, IsActedOnAtOnceAndEndsByTheSignal) {
  const String fifo = root + "in/first_(new).avi";
  inputs = {root + "in/first.avi", root + "in/second.avi", root + "in/third.avi"};
  old = root + "in/second_(new).avi";
  const String reserved = root + "in/third_(new).avi";
  points = PointsInWindows();
  WriteClip(inputs[0], "testsrc=size=640x360:rate=25:duration=60");
  WriteClip(inputs[1], "testsrc=size=320x180:rate=25:duration=2");
  WriteClip(inputs[2], "testsrc=size=320x180:rate=25:duration=2");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::ofstream(old.c_str()) << kOldContent;
  StartProgram();
  TProgramUser user(MainWindow(), points);
  user.Add(inputs[0], true);
  user.Add(inputs[1]);  // Overwrite stays checked
  user.Add(inputs[2]);
  ASSERT_TRUE(WaitFor([&] { return FileExists(reserved); })) << "the waiting task reserved no name";
  // The reader that never reads: the task writes until the FIFO is full.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  struct TClose {
    int Fd;
    ~TClose() { close(Fd); }
  } closeReader{reader};
  const int capacity = fcntl(reader, F_GETPIPE_SZ);
  user.Start();
  // The task writes far faster than its FIFO drains: half full, it is full a moment later.
  ASSERT_TRUE(WaitFor([&] {
    int held = 0;
    return ioctl(reader, FIONREAD, &held) == 0 && held >= capacity / 2;
  })) << "the task did not fill its FIFO\n"
      << Stderr();
  GetParam() == sbExit ? user.Exit() : user.Stop();
  ASSERT_TRUE(WaitFor([&] { return MainThreadWaitsInAStop(); })) << "no stop began";
  kill(program, SIGTERM);
  const std::string line = "tarnwick: SIGTERM received: the tasks are stopped and the program ends\n";
  const auto writerGone = [&] {
    pollfd p{reader, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
  };
  ASSERT_TRUE(WaitFor([&] { return Stderr() == line || writerGone(); }));
  EXPECT_EQ(Stderr(), line) << "the signal waited for the stop's end";
  EXPECT_FALSE(writerGone()) << "the signal waited for the stop's end";
  const int status = WaitForEnd(program, 60000);
  program = 0;
  ASSERT_NE(status, -1) << "the program did not end within a minute";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
  EXPECT_EQ(Stderr(), line);
  EXPECT_FALSE(FileExists(reserved)) << "the waiting task's empty reservation stayed";
  ExpectOnlyWholeOutputs();
}

INSTANTIATE_TEST_SUITE_P(Buttons, SignalInStopTest, ::testing::Values(sbExit, sbStop), [](const auto& Info) {
  return std::string(Info.param == sbExit ? "Exit" : "Stop");
});

INSTANTIATE_TEST_SUITE_P(Loops, SignalInLoopTest,
                         ::testing::Values(TLoopCase{"MessageBoxSIGTERM", lpMessageBox, SIGTERM},
                                           TLoopCase{"MessageBoxSIGINT", lpMessageBox, SIGINT},
                                           TLoopCase{"MessageBoxSIGHUP", lpMessageBox, SIGHUP},
                                           TLoopCase{"BoxAfterCloseSIGTERM", lpBoxAfterClose, SIGTERM},
                                           TLoopCase{"ListMenuSIGTERM", lpListMenu, SIGTERM},
                                           TLoopCase{"OptionsDialogSIGTERM", lpOptionsDialog, SIGTERM},
                                           TLoopCase{"FileDialogSIGTERM", lpFileDialog, SIGTERM},
                                           TLoopCase{"PictureViewerSIGTERM", lpPictureViewer, SIGTERM}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

INSTANTIATE_TEST_SUITE_P(Signals, SignalEndTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& Info) { return std::string("SIG") + sigabbrev_np(Info.param); });

}  // namespace
