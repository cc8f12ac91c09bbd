#pragma once
// This process's soft limit of open files, set for a scope and put back at
// its end; and the descriptors the process has open.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

class TOpenFileLimit {
 public:
  // Soft is kept within the hard limit.
  explicit TOpenFileLimit(rlim_t Soft) {
    FSet = getrlimit(RLIMIT_NOFILE, &FOld) == 0;
    if (!FSet) return;
    rlimit limit = FOld;
    limit.rlim_cur = Soft < FOld.rlim_max ? Soft : FOld.rlim_max;
    FSet = setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }
  ~TOpenFileLimit() {
    if (FSet) setrlimit(RLIMIT_NOFILE, &FOld);
  }
  TOpenFileLimit(const TOpenFileLimit&) = delete;
  TOpenFileLimit& operator=(const TOpenFileLimit&) = delete;

  bool Set() const { return FSet; }
  // The lowest free descriptor: a limit at it leaves none free, so the next
  // open fails with EMFILE.
  static rlim_t LowestFree() {
    const int fd = fcntl(0, F_DUPFD, 0);
    if (fd < 0) return 0;
    close(fd);
    return rlim_t(fd);
  }

 private:
  rlimit FOld{};
  bool FSet = false;
};

// The paths the process's open descriptors refer to.
inline std::vector<std::string> OpenDescriptorTargets() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkError;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), linkError);
    if (!linkError) out.push_back(target.string());
  }
  return out;
}
