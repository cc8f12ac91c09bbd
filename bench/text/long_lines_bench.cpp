// Long lines laid out and drawn by DrawText, in Hebrew against the same in
// Latin, side by side in one run: paragraphs of 20,000 and 50,000 characters
// wrapped in a rectangle 1,000,000 px wide, one word of 8,000 letters cut
// into lines of a zero-width rectangle, and 8,000 characters of letters and
// tabs cut with "..." at 100,000 px. Each layout runs in a process of its own
// (the program itself, started again), so that its peak resident size is its
// own and no line shaped before is kept; Latin and Hebrew take turns. Quiet,
// then with busy loops on other cores. Prints seconds (wall clock, and the
// processor time the call took) and peak resident megabytes (and their growth
// over the process before the call), medians of the rounds, and Hebrew's
// ratios to Latin.
//
// usage: bench_long_lines [rounds (default 9)] [busy threads (default 6)]

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchUtil.h"
#include "platform/gdi/Gdi.h"

namespace {

struct Row {
  const char* name;
  int chars;       // characters of text
  bool oneWord;    // one word, no spaces
  bool tabs;       // a letter and a tab, over and over
  int width;       // of the rectangle
  UINT format;
};

const Row kRows[] = {
    {"20,000-char paragraph, 1e6 px, wordbreak", 20000, false, false, 1000000, DT_WORDBREAK},
    {"50,000-char paragraph, 1e6 px, wordbreak", 50000, false, false, 1000000, DT_WORDBREAK},
    {"8,000-letter word, 0 px, wordbreak+editctl", 8000, true, false, 0, DT_WORDBREAK | DT_EDITCONTROL},
    {"8,000 chars letter+tab, 1e5 px, tabs+ellipsis", 8000, false, true, 100000, DT_EXPANDTABS | DT_END_ELLIPSIS},
};

// Letters of each script: Latin a-z, Hebrew alef to tav (each two bytes in UTF-8).
std::string Letter(bool hebrew, unsigned k) {
  if (!hebrew) return std::string(1, char('a' + k % 26));
  const char32_t c = 0x05D0 + k % 27;
  return std::string{char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
}

// The row's text: words of 2 to 9 letters between spaces, one word, or letter and tab; seed varies the letters.
std::string Text(const Row& row, bool hebrew, unsigned seed) {
  std::string s;
  unsigned r = seed * 2654435761u + 12345;
  const auto next = [&] { return r = r * 1664525u + 1013904223u, r >> 8; };
  int chars = 0;
  while (chars < row.chars) {
    if (row.tabs) {
      s += Letter(hebrew, next());
      s += '\t';
      chars += 2;
      continue;
    }
    const int letters = row.oneWord ? row.chars : int(2 + next() % 8);
    for (int k = 0; k < letters && chars < row.chars; ++k, ++chars) s += Letter(hebrew, next());
    if (chars < row.chars) s += ' ', ++chars;
  }
  return s;
}

long ResidentKB() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long kb = 0;
  while (in >> key)
    if (key == "VmRSS:" && in >> kb) return kb;
  return 0;
}

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// One layout, in this process: prints "seconds cpu-seconds peak-kB before-kB lines".
int RunOne(int row, bool hebrew, unsigned seed) {
  const Row& r = kRows[row];
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO256 bi;
  bi.bmiHeader.biWidth = 800;
  bi.bmiHeader.biHeight = 600;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, bi.info(), DIB_RGB_COLORS, &bits, nullptr, 0);
  SelectObject(dc, bmp);
  LOGFONT lf;
  lf.lfHeight = -11;
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "Tahoma");
  SelectObject(dc, CreateFontIndirect(&lf));
  SetBkMode(dc, TRANSPARENT);
  // Both scripts start alike: the shaping libraries loaded, and a few letters of each (with a tab) drawn
  // with the row's own flags, into a rectangle they overflow, so that the code the row runs has run once.
  for (const bool script : {false, true}) {
    std::string warm;
    for (unsigned k = 0; k < 27; ++k) warm += Letter(script, k) + (k % 9 == 8 ? '\t' : ' ');
    RECT w{0, 0, 60, 600};
    DrawText(dc, warm.c_str(), int(warm.size()), &w, r.format);
  }
  const std::string text = Text(r, hebrew, seed);
  const long before = ResidentKB();
  RECT rect{0, 0, r.width, 600};
  int height = 0;
  const double cpu = CpuSeconds();
  const double seconds = bench::Time([&] { height = DrawText(dc, text.c_str(), int(text.size()), &rect, r.format); });
  const double cpuSeconds = CpuSeconds() - cpu;
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  std::printf("%.6f %.6f %ld %ld %d\n", seconds, cpuSeconds, u.ru_maxrss, before,
              tm.tmHeight ? height / tm.tmHeight : 0);
  return 0;
}

struct Figure {
  double seconds = 0, cpu = 0, peakMB = 0, growthMB = 0;
  int lines = 0;
};

Figure Spawn(const std::string& self, int row, bool hebrew, unsigned seed) {
  const std::string command =
      "'" + self + "' one " + std::to_string(row) + (hebrew ? " hebrew " : " latin ") + std::to_string(seed);
  FILE* p = popen(command.c_str(), "r");
  if (!p) bench::Die("cannot start " + command);
  double seconds = 0, cpu = 0;
  long peak = 0, before = 0;
  int lines = 0;
  const int got = std::fscanf(p, "%lf %lf %ld %ld %d", &seconds, &cpu, &peak, &before, &lines);
  if (pclose(p) != 0 || got != 5) bench::Die("failed: " + command);
  return Figure{seconds, cpu, peak / 1024.0, (peak - before) / 1024.0, lines};
}

// Loops that keep cores busy with arithmetic while this lives.
class TBusyLoops {
 public:
  explicit TBusyLoops(int threads) {
    for (int i = 0; i < threads; ++i)
      threads_.emplace_back([this, i] {
        unsigned x = unsigned(i) + 1;
        while (!stop_.load(std::memory_order_relaxed))
          for (int k = 0; k < 100000; ++k) x = x * 1103515245u + 12345u;
        sink_ += x;
      });
  }
  ~TBusyLoops() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> sink_{0};
  std::vector<std::thread> threads_;
};

void Measure(const std::string& self, const char* phase, int rounds) {
  bench::PrintLoad(phase);
  std::vector<std::vector<Figure>> figures[2];  // [script][row][round]
  for (auto& f : figures) f.resize(std::size(kRows));
  for (int round = 0; round < rounds; ++round)
    for (size_t row = 0; row < std::size(kRows); ++row)
      for (const bool hebrew : {false, true})
        figures[hebrew][row].push_back(Spawn(self, int(row), hebrew, unsigned(round + 1)));
  std::printf("%s: medians of %d rounds, each layout in a process of its own\n", phase, rounds);
  std::printf("  %-46s %-6s %9s %9s %8s %7s %6s   %s\n", "row", "script", "seconds", "cpu s", "peak MB", "growth",
              "lines", "hebrew/latin: seconds, cpu, peak");
  for (size_t row = 0; row < std::size(kRows); ++row) {
    double median[2][4];
    for (const bool hebrew : {false, true}) {
      std::vector<double> of[4];
      for (const Figure& f : figures[hebrew][row]) {
        of[0].push_back(f.seconds);
        of[1].push_back(f.cpu);
        of[2].push_back(f.peakMB);
        of[3].push_back(f.growthMB);
      }
      for (int k = 0; k < 4; ++k) median[hebrew][k] = bench::Spread(of[k]).Median;
      std::printf("  %-46s %-6s %9.4f %9.4f %8.1f %7.1f %6d", kRows[row].name, hebrew ? "hebrew" : "latin",
                  median[hebrew][0], median[hebrew][1], median[hebrew][2], median[hebrew][3],
                  figures[hebrew][row].front().lines);
      if (hebrew)
        std::printf("   x%.1f  x%.1f  x%.2f", median[1][0] / median[0][0], median[1][1] / median[0][1],
                    median[1][2] / median[0][2]);
      std::printf("\n");
    }
  }
  bench::PrintLoad("after");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "one") == 0)
    return RunOne(std::atoi(argv[2]), std::strcmp(argv[3], "hebrew") == 0, unsigned(std::atoi(argv[4])));
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const int busy = argc > 2 ? std::max(0, std::atoi(argv[2])) : 6;
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) bench::Die("cannot find this program");
  Measure(self, "quiet", rounds);
  {
    TBusyLoops loops(busy);
    std::printf("busy: %d threads of arithmetic loops\n", busy);
    Measure(self, "busy", rounds);
  }
  return 0;
}
