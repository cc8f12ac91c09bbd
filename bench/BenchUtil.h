#pragma once
// Small helpers shared by the timed benchmark programs: wall-clock timing,
// min and median of rounds, the machine's load, the process's resident
// memory, and where data lives.
//
// Data is either kept under the build folder (DataFolder), in a file
// whose name carries every parameter it was made from, so that a changed
// definition never meets an old file; or made in a scratch folder under
// TMPDIR that is removed on the way out.

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds one call of body takes.
template <typename Body>
double Time(Body&& body) {
  const auto start = Clock::now();
  body();
  return SecondsSince(start);
}

// Processor seconds of the whole process (every thread) so far.
inline double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct TTimes {
  double Wall = 0, Cpu = 0;
};

// The wall and processor seconds one call of body takes.
template <typename Body>
TTimes TimedWithCpu(Body&& body) {
  const double cpu = CpuSeconds();
  const double wall = Time(body);
  return {wall, CpuSeconds() - cpu};
}

struct TSpread {
  double Min = 0, Median = 0;
};

inline TSpread Spread(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return {v.front(), n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2};
}

// This process's resident memory in MB, and the anonymous part of it (the
// rest maps files: the code and data of the libraries).
struct TResident {
  double Total = 0, Anonymous = 0;
};

inline TResident Resident() {
  std::ifstream in("/proc/self/status");
  TResident r;
  std::string key;
  double kb = 0;
  while (in >> key) {
    if (key == "VmRSS:" && in >> kb) r.Total = kb / 1024;
    if (key == "RssAnon:" && in >> kb) r.Anonymous = kb / 1024;
  }
  return r;
}

// The 1, 5 and 15 minute load averages, as uptime shows them.
inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double a = 0, b = 0, c = 0;
  in >> a >> b >> c;
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", a, b, c);
  return text;
}

inline void PrintLoad(const char* when) { std::printf("load average %s: %s\n", when, LoadAverage().c_str()); }

// Prints "name: min X median Y" of the values.
inline void PrintSpread(const char* name, const std::vector<double>& values, const char* unit = "") {
  const TSpread s = Spread(values);
  std::printf("  %-34s min %9.4f%s  median %9.4f%s  (%zu rounds)\n", name, s.Min, unit, s.Median, unit, values.size());
}

// Runs one side alone Rounds times (run() answers its TTimes) and prints the
// spread of its wall and processor time under Title: for a profiler or an
// instruction counter, one side at a time.
template <typename Run>
void RunAlone(const std::string& Title, int Rounds, Run&& run) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < Rounds; ++i) {
    const TTimes t = run();
    wall.push_back(t.Wall);
    cpu.push_back(t.Cpu);
  }
  std::printf("%s, %d rounds\n", Title.c_str(), Rounds);
  PrintSpread("wall", wall, " s");
  PrintSpread("cpu", cpu, " s");
}

[[noreturn]] inline void Die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// The folder for data kept between runs (made on first use): bench-data in
// the build folder (BenchData.cpp, the one source that knows that path).
std::filesystem::path DataFolder();

// A fresh folder under TMPDIR (the system's temporary folder without one),
// removed with everything in it when this goes.
class TScratchFolder {
 public:
  explicit TScratchFolder(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) Die("cannot make a folder under TMPDIR for " + name);
    path_ = pattern;
  }
  ~TScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The cores this process may run on (as taskset or a container leaves them), but one: at least one.
inline unsigned OtherCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  return unsigned(std::max(2, cores > 0 ? cores : int(std::thread::hardware_concurrency()))) - 1;
}

// The rest of the machine kept busy while this lives: a thread on every core
// this may run on but one (or as many as asked), each streaming through a
// buffer far larger than the caches and allocating and freeing blocks of
// assorted sizes, as a desktop's other programs compete for the memory bus and
// the allocator. Stopped and joined when it goes.
class TBusyMachine {
 public:
  explicit TBusyMachine(unsigned threads = OtherCores()) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this, i] { Work(i); });
  }
  ~TBusyMachine() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  TBusyMachine(const TBusyMachine&) = delete;
  TBusyMachine& operator=(const TBusyMachine&) = delete;
  size_t Threads() const { return threads_.size(); }

 private:
  void Work(unsigned Seed) {
    std::vector<unsigned char> buffer(32 << 20, 1);
    std::vector<void*> blocks(256, nullptr);
    unsigned r = Seed * 2654435761u + 1;
    unsigned sum = 0;
    while (!stop_.load(std::memory_order_relaxed)) {
      // One pass over the buffer, a cache line at a time, read and written.
      for (size_t at = 0; at < buffer.size(); at += 64) sum += buffer[at]++;
      // A few thousand blocks of 16 bytes to 64 KiB taken, touched and given back.
      for (int k = 0; k < 4096; ++k) {
        r = r * 1664525u + 1013904223u;
        void*& b = blocks[r % blocks.size()];
        std::free(b);
        const size_t size = size_t{16} << (r >> 24) % 13;
        b = std::malloc(size);
        if (b) static_cast<unsigned char*>(b)[size - 1] = static_cast<unsigned char>(sum);
      }
    }
    for (void* b : blocks) std::free(b);
    sink_ += sum;
  }
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> sink_{0};
  std::vector<std::thread> threads_;
};

// A bench::TBusyMachine in a child process while this lives (when asked
// for): the load's threads then neither count in this process's processor
// time nor share its allocator.
class TBusyChild {
 public:
  explicit TBusyChild(bool Start = true) {
    if (!Start) return;
    pid_ = fork();
    if (pid_ == 0) {
      TBusyMachine load;
      for (;;) pause();
    }
    if (pid_ < 0) Die("starting the load failed");
  }
  ~TBusyChild() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  TBusyChild(const TBusyChild&) = delete;
  TBusyChild& operator=(const TBusyChild&) = delete;

 private:
  pid_t pid_ = -1;
};

}  // namespace bench
