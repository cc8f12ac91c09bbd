// The test programs' main. It runs GoogleTest as its own main does, and then:
// - names each case that skipped, with its reason, on a line "SKIPPED: Suite.Case - reason", and
//   leaves that line in a file of its own in the build tree's folder of skipped cases (or the
//   folder the environment's TARNWICK_SKIPPED_DIR names, where a test runs a test program of its
//   own), which `make test` lists once ctest is done (scripts/skipped-tests.sh):
//   ctest shows the output of failed tests only, and one ctest entry runs a whole suite;
//   cases left to be run by hand (DISABLED_) are named there too;
// - where the environment says CI=true, ends as failed when a case skipped for a reason that is
//   not on the list of accepted reasons (TARNWICK_ACCEPTED_SKIPS in tests/CMakeLists.txt);
// - ends a run in which tests were skipped and none passed or failed with the code ctest counts
//   as a skip (SKIP_RETURN_CODE in cmake/TestSuites.cmake);
// - ends as failed, with a line that says so, a run whose filter chose no case to run: a suite
//   whose cases all became DISABLED_, or a filter that no longer matches, would otherwise pass
//   while testing nothing. Listing the cases (--gtest_list_tests), asking for help and one
//   shard of a sharded run (GTEST_TOTAL_SHARDS) may choose none;
// - runs its cases in a fresh folder of its own under the temporary folder: TMPDIR names it for
//   the program and every process it starts, and it goes, with what is left in it, at the end.
//   A file a test names after its process id then never meets one that an earlier run, killed
//   before it could clean up, left under that name (its undo file above all) once the id comes
//   round again. A program that a test program started (TARNWICK_TEST_TMPDIR names its folder)
//   works in its starter's folder.
#include <gtest/gtest.h>
#include <stdlib.h>  // mkdtemp
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tarnwick_test_main_config.h"

namespace {

struct Skip {
  std::string name, reason;
};

bool Disabled(const char* Name) { return std::strncmp(Name, "DISABLED_", 9) == 0; }

// The text GTEST_SKIP was given, on one line.
std::string SkipReason(const testing::TestResult& result) {
  for (int i = 0; i < result.total_part_count(); ++i) {
    const testing::TestPartResult& part = result.GetTestPartResult(i);
    if (!part.skipped()) continue;
    std::string text = part.message();
    for (char& c : text)
      if (c == '\n' || c == '\r') c = ' ';
    const size_t first = text.find_first_not_of(' ');
    if (first != std::string::npos) return text.substr(first, text.find_last_not_of(' ') - first + 1);
  }
  return "";
}

// The cases that the filter chose and that did not run because they are run by hand only.
std::vector<std::string> DisabledCases(const testing::UnitTest& unit) {
  std::vector<std::string> cases;
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const testing::TestInfo& info = *suite.GetTestInfo(t);
      if (!info.should_run() && info.is_reportable() && (Disabled(suite.name()) || Disabled(info.name())))
        cases.push_back(std::string(suite.name()) + "." + info.name());
    }
  }
  return cases;
}

std::vector<Skip> SkippedCases(const testing::UnitTest& unit) {
  std::vector<Skip> skips;
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const testing::TestInfo& info = *suite.GetTestInfo(t);
      if (!info.should_run() || !info.result()->Skipped()) continue;
      std::string reason = SkipReason(*info.result());
      // A skip in the suite's own set-up is recorded with the suite.
      if (reason.empty()) reason = SkipReason(suite.ad_hoc_test_result());
      if (reason.empty()) reason = "no reason given";
      skips.push_back({std::string(suite.name()) + "." + info.name(), reason});
    }
  }
  return skips;
}

bool Accepted(const std::string& reason) {
  for (const char* accepted : kAcceptedSkips)
    if (*accepted && reason.compare(0, std::strlen(accepted), accepted) == 0) return true;
  return false;
}

// One file per case, named after it: a case run again overwrites its own line.
void Record(const std::string& name, const std::string& line) {
  std::string file = name;
  for (char& c : file)
    if (c == '/') c = '_';
  const char* env = std::getenv("TARNWICK_SKIPPED_DIR");
  const std::string dir = env && *env ? env : kSkippedDir;
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  std::ofstream(dir + "/" + file) << line << "\n";
}

// Runs that are not meant to run cases: a listing, help, or one shard of several.
bool MayRunNone(int argc, char** argv) {
  if (GTEST_FLAG_GET(list_tests) || std::getenv("GTEST_TOTAL_SHARDS")) return true;
  for (int i = 1; i < argc; ++i)
    for (const char* help : {"--help", "-h", "-?", "/?", "--gtest_help"})
      if (std::strcmp(argv[i], help) == 0) return true;
  return false;
}

// The run's own temporary folder: made here and removed by the destructor, or the starter's.
// It lives to the program's exit, whichever way a case ends it, and only the process that made
// it removes it: a child forked by a case and ending through exit() leaves it to its parent.
class TRunFolder {
 public:
  TRunFolder() {
    const char* tmp = std::getenv("TMPDIR");
    const char* starter = std::getenv("TARNWICK_TEST_TMPDIR");
    if (tmp && starter && *starter && std::strcmp(tmp, starter) == 0) return;
    std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/tarnwick-test.XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::cerr << "cannot make a temporary folder " << pattern << ": " << std::strerror(errno) << std::endl;
      std::exit(1);
    }
    // Open to every user as the temporary folder itself is: a case may run a child under
    // another user's id (a folder made read-only means nothing to the superuser).
    ::chmod(pattern.c_str(), 01777);
    FFolder = pattern;
    FOwner = ::getpid();
    ::setenv("TMPDIR", FFolder.c_str(), 1);
    ::setenv("TARNWICK_TEST_TMPDIR", FFolder.c_str(), 1);
  }
  ~TRunFolder() {
    if (FFolder.empty() || ::getpid() != FOwner) return;
    std::error_code error;
    std::filesystem::remove_all(FFolder, error);
  }
  TRunFolder(const TRunFolder&) = delete;
  TRunFolder& operator=(const TRunFolder&) = delete;

 private:
  std::string FFolder;
  pid_t FOwner = 0;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  static const TRunFolder folder;
  const int result = RUN_ALL_TESTS();
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  const char* ci = std::getenv("CI");
  const bool strict = ci && std::strcmp(ci, "true") == 0;
  bool refused = false;
  for (const Skip& skip : SkippedCases(unit)) {
    const bool accepted = Accepted(skip.reason);
    std::string line = "SKIPPED: " + skip.name + " - " + skip.reason;
    if (strict && !accepted) {
      line += " (not an accepted reason under CI=true: fails the run)";
      refused = true;
    }
    std::cout << line << std::endl;
    Record(skip.name, line);
  }
  // By-hand cases are named too, though they fail nothing.
  for (const std::string& name : DisabledCases(unit))
    Record(name, "DISABLED: " + name + " - run by hand only (--gtest_also_run_disabled_tests)");
  if (unit.test_to_run_count() == 0 && !MayRunNone(argc, argv)) {
    std::cout << "FAILED: no test case ran: the filter \"" << GTEST_FLAG_GET(filter)
              << "\" chose none (cases named DISABLED_ run only with --gtest_also_run_disabled_tests)"
              << std::endl;
    return 1;
  }
  if (result != 0 || refused) return 1;
  if (unit.skipped_test_count() > 0 && unit.successful_test_count() == 0) return 77;
  return 0;
}
