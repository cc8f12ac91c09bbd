// Right-to-left text drawn where HarfBuzz or FriBidi cannot be loaded: the drawing goes on, and
// the process says once on stderr which library it lacks. Each run is this program started again
// with the loader's search path (LD_LIBRARY_PATH) leading first to a folder of its own, where an
// empty file has the library's name: the loader takes that file for the library and fails to load
// it, as it would a file that is missing or broken. No privilege is needed for it.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/platform_gdi/GdiTestUtil.h"
#include "tests/support/TempFolder.h"

extern char** environ;

namespace {

// Set in the program started again: it only draws.
constexpr char kDrawer[] = "TARNWICK_SHAPING_LIBRARIES_DRAWER";
constexpr char kCase[] = "ShapingLibrariesMissing.AMissingLibraryIsNamedOnceOnStderr";

// What the drawing process wrote to stderr, and its exit code (-1 when it did not exit).
struct Child {
  int code = -1;
  std::string stderrText;
};

// This program started again to draw, the folder first on the loader's search path.
Child DrawInChild(const std::string& folder) {
  // Everything the child needs is made before the fork: it only execs.
  std::string searchPath = "LD_LIBRARY_PATH=" + folder;
  if (const char* old = std::getenv("LD_LIBRARY_PATH"); old && *old) searchPath += std::string(":") + old;
  const std::string drawer = std::string(kDrawer) + "=1";
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0 && std::strncmp(*e, kDrawer, std::strlen(kDrawer)) != 0)
      env.push_back(*e);
  env.push_back(searchPath.data());
  env.push_back(const_cast<char*>(drawer.c_str()));
  env.push_back(nullptr);
  const std::string filter = std::string("--gtest_filter=") + kCase;
  char self[] = "/proc/self/exe";
  char* argv[] = {self, const_cast<char*>(filter.c_str()), nullptr};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    dup2(fds[1], STDERR_FILENO);
    if (quiet >= 0) dup2(quiet, STDOUT_FILENO);
    execve(self, argv, env.data());
    _exit(127);
  }
  close(fds[1]);
  if (quiet >= 0) close(quiet);
  Child child;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) child.stderrText.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) child.code = WEXITSTATUS(status);
  return child;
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
  if (std::getenv(kDrawer)) {
    // The program started again: no shaping library may be loaded before the text is drawn.
    for (const char* name : {TARNWICK_HARFBUZZ_LIBRARY, TARNWICK_FRIBIDI_LIBRARY})
      if (dlopen(name, RTLD_NOW | RTLD_NOLOAD)) {
        std::fprintf(stderr, "%s was loaded before the text was drawn\n", name);
        _exit(1);
      }
    DrawHebrew();
    std::fflush(stderr);
    _exit(0);
  }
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
    TTempFolder folder("tarnwick-shaping-");
    ASSERT_FALSE(folder.Path().empty());
    if (c.hidden) {
      ASSERT_TRUE(std::ofstream(folder.File(c.hidden)).good());
    }
    const Child child = DrawInChild(folder.Path());
    ASSERT_EQ(child.code, 0) << child.stderrText;
    if (!c.hidden) {
      EXPECT_EQ(child.stderrText, "");
      continue;
    }
    // One line, naming the library and what the text lacks.
    ASSERT_FALSE(child.stderrText.empty());
    EXPECT_EQ(child.stderrText.find('\n'), child.stderrText.size() - 1) << child.stderrText;
    EXPECT_EQ(child.stderrText.rfind("tarnwick: cannot load " + std::string(c.hidden), 0), 0u) << child.stderrText;
    EXPECT_NE(child.stderrText.find(c.says), std::string::npos) << child.stderrText;
  }
}

}  // namespace
