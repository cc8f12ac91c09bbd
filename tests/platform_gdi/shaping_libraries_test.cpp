// Right-to-left text drawn where HarfBuzz or FriBidi cannot be loaded: the drawing goes on, and
// the process says once on stderr which library it lacks. Each run is a child process with a
// mount namespace of its own, in which the library's file is covered by an empty one: the loader
// finds it by name and fails to load it, as it would a file that is missing or broken.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/platform_gdi/GdiTestUtil.h"

namespace {

// What the child wrote to fd (its stdout or stderr), and how it ended: 0 when body ran, 77 when
// setup failed, anything else when the child failed.
struct Child {
  int code = -1;
  std::string output;
};

template <class Setup, class Body>
Child RunInChild(int fd, Setup setup, Body body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    close(fds[0]);
    if (!setup()) _exit(77);
    dup2(fds[1], fd);
    body();
    _exit(0);
  }
  close(fds[1]);
  Child child;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) child.output.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) child.code = WEXITSTATUS(status);
  return child;
}

// The file the loader takes for a library's name, found by a child that loads it.
std::string LoadedFrom(const char* soname) {
  const Child probe = RunInChild(
      STDOUT_FILENO, [] { return true; },
      [&] {
        void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        link_map* map = nullptr;
        if (handle && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map) {
          const ssize_t n = write(STDOUT_FILENO, map->l_name, strlen(map->l_name));
          (void)n;
        }
      });
  return probe.output;
}

// Draws Hebrew twice, in two fonts, as a list of file names would.
void DrawHebrew() {
  Surface s(200, 40);
  for (const int height : {-16, -20}) {
    const HFONT font = MakeFont(height);
    const HGDIOBJ old = SelectObject(s.dc, font);
    RECT r{0, 0, 200, 40};
    const std::string text = "\u05E9\u05DC\u05D5\u05DD abc";
    DrawText(s.dc, text.data(), int(text.size()), &r, DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(s.dc, old);
    DeleteObject(font);
  }
}

TEST(ShapingLibrariesMissing, AMissingLibraryIsNamedOnceOnStderr) {
  struct Case {
    const char* hidden;  // the library left out, or nullptr for none
    const char* says;    // what the one line says
  };
  const Case cases[] = {
      {nullptr, nullptr},
      {TARNWICK_HARFBUZZ_LIBRARY, "drawn unshaped, in stored order"},
      {TARNWICK_FRIBIDI_LIBRARY, "right-to-left text is drawn in stored order"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hidden ? c.hidden : "nothing left out");
    std::string file;
    if (c.hidden) {
      file = LoadedFrom(c.hidden);
      ASSERT_FALSE(file.empty()) << "the loader does not find " << c.hidden;
    }
    const auto leaveOut = [&] {
      return !c.hidden ||
             (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
              mount("/dev/null", file.c_str(), nullptr, MS_BIND, nullptr) == 0);
    };
    const auto draw = [] {
      // A library loaded already could not be left out.
      for (const char* name : {TARNWICK_HARFBUZZ_LIBRARY, TARNWICK_FRIBIDI_LIBRARY})
        if (dlopen(name, RTLD_NOW | RTLD_NOLOAD)) {
          std::fprintf(stderr, "%s was loaded before the text was drawn\n", name);
          _exit(1);
        }
      DrawHebrew();
    };
    const Child child = RunInChild(STDERR_FILENO, leaveOut, draw);
    if (child.code == 77) GTEST_SKIP() << "cannot bind-mount here";
    ASSERT_EQ(child.code, 0) << child.output;
    if (!c.hidden) {
      EXPECT_EQ(child.output, "");
      continue;
    }
    // One line, naming the library and what the text lacks.
    ASSERT_FALSE(child.output.empty());
    EXPECT_EQ(child.output.find('\n'), child.output.size() - 1) << child.output;
    EXPECT_EQ(child.output.rfind("tarnwick: cannot load " + std::string(c.hidden), 0), 0u) << child.output;
    EXPECT_NE(child.output.find(c.says), std::string::npos) << child.output;
  }
}

}  // namespace
