// Launch to the first window on the screen, as a user sees it: each round
// starts the program afresh and times from just before the fork to the X
// server's MapNotify of its first top-level window, then ends the program.
// The programs given take turns round by round, so a bare X program started
// the same way (say xlogo) is measured under the same load as this one.
//
// usage: bench_app_launch rounds program [program...]     (needs DISPLAY)
//   A program is one word list, e.g. "build/rel/app/tarnwick" "xlogo".
//   "env -u HOME -u XDG_CACHE_HOME build/rel/app/tarnwick" starts the
//   program without the font matches it keeps (fontconfig set up each time).

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchUtil.h"

namespace {

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Milliseconds from the fork to the first top-level window mapped, or a
// negative value when the program ended before it mapped one.
double LaunchOnce(Display* display, const std::vector<std::string>& command) {
  const Window root = DefaultRootWindow(display);
  XSync(display, True);
  const auto start = bench::Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& w : command) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) bench::Die("fork");
  double ms = -1;
  const int fd = ConnectionNumber(display);
  for (;;) {
    while (XPending(display)) {
      XEvent e;
      XNextEvent(display, &e);
      // Only windows mapped straight onto the root: a program's own children map inside it.
      if (e.type == MapNotify && e.xmap.event == root && ms < 0) ms = bench::SecondsSince(start) * 1000;
    }
    if (ms >= 0) break;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return -1;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{0, 10000};
    select(fd + 1, &set, nullptr, nullptr, &tv);
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s rounds program [program...]\n", argv[0]);
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  Display* display = XOpenDisplay(nullptr);
  if (!display) bench::Die("no display");
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  std::vector<std::vector<std::string>> commands;
  for (int i = 2; i < argc; ++i) commands.push_back(Words(argv[i]));
  std::vector<std::vector<double>> ms(commands.size());
  bench::PrintLoad("before");
  for (int r = 0; r < rounds; ++r)
    for (size_t c = 0; c < commands.size(); ++c) {
      const double t = LaunchOnce(display, commands[c]);
      if (t < 0) bench::Die(commands[c][0] + " ended before mapping a window");
      ms[c].push_back(t);
    }
  std::printf("launch to the first window mapped\n");
  for (size_t c = 0; c < commands.size(); ++c) bench::PrintSpread(argv[c + 2], ms[c], " ms");
  bench::PrintLoad("after");
  XCloseDisplay(display);
  return 0;
}
