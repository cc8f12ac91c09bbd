// The test programs' main as ctest and a developer meet it: a test program (harness_child) run with
// a filter, and what it prints and the code it exits with.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

extern char** environ;

namespace {

struct Outcome {
  int code = -1;
  std::string output;
};

// Runs the child program with args; its skipped-case lines go to a folder of their own, and neither
// CI nor GoogleTest's own variables of this process reach it.
Outcome RunChild(const std::vector<std::string>& args, const std::string& skippedDir) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "CI=", 3) != 0 && std::strncmp(*e, "GTEST_", 6) != 0 &&
        std::strncmp(*e, "TARNWICK_SKIPPED_DIR=", 21) != 0)
      env.emplace_back(*e);
  env.push_back("TARNWICK_SKIPPED_DIR=" + skippedDir);
  std::vector<std::string> argv{TARNWICK_HARNESS_CHILD};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp, envp;
  for (std::string& a : argv) argp.push_back(a.data());
  for (std::string& e : env) envp.push_back(e.data());
  argp.push_back(nullptr);
  envp.push_back(nullptr);

  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  Outcome out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.output.append(buf, size_t(n));
  close(fds[0]);
  if (spawned != 0) return out;
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
  return out;
}

constexpr const char* kRanNone = "FAILED: no test case ran";

// A run that chooses no case to run fails with a line that says so; a listing, help and a run of
// cases that all skip (ctest's skip code, 77) stay as they were.
TEST(TestMain, ARunThatChoosesNoCaseFailsUnlessItOnlyListsOrHelps) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    const char* line;  // printed by the run
  };
  const Case cases[] = {
      {"a case that passes", {"--gtest_filter=Child.Passes"}, 0, "[  PASSED  ] 1 test."},
      {"a filter that no longer matches",
       {"--gtest_filter=Gone.*"},
       1,
       "FAILED: no test case ran: the filter \"Gone.*\" chose none"},
      {"a suite whose every case is DISABLED_ (its ctest entry)",
       {"--gtest_filter=Retired.*"},
       1,
       "FAILED: no test case ran: the filter \"Retired.*\" chose none"},
      {"the same suite run by hand",
       {"--gtest_filter=Retired.*", "--gtest_also_run_disabled_tests"},
       0,
       "[  PASSED  ] 1 test."},
      {"the listing ctest takes the suites from", {"--gtest_list_tests", "--gtest_filter=Gone.*"}, 0, ""},
      {"help", {"--help"}, 0, "--gtest_list_tests"},
      {"cases that all skip", {"--gtest_filter=Child.Skips"}, 77, "SKIPPED: Child.Skips - asked to skip"},
      {"a case that skips beside one that passes", {"--gtest_filter=Child.*"}, 0, "[  PASSED  ] 1 test."},
  };
  TTempFolder skipped("harness-skipped");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome out = RunChild(c.args, skipped.Path());
    EXPECT_EQ(out.code, c.code) << out.output;
    EXPECT_NE(out.output.find(c.line), std::string::npos) << out.output;
    if (c.code != 1) {
      EXPECT_EQ(out.output.find(kRanNone), std::string::npos) << out.output;
    }
  }
  // The skip was recorded where this test said, not in the build's list.
  EXPECT_TRUE(std::filesystem::exists(skipped.File("Child.Skips")));
}

}  // namespace
