// Long lines laid out and drawn by DrawText in four scripts, side by side in
// one run: Latin, Hebrew letters, pointed Hebrew (a point after every fourth
// letter) and Arabic; and the same texts shaped by HarfBuzz alone, called here
// directly with the face the layout draws them with, as one buffer and word by
// word (each piece between spaces and tabs in a buffer of its own). Rows:
// paragraphs of 20,000 and 50,000 characters of words never met before, and
// one of 20,000 characters of 400 words that come back as the words of a
// language do, wrapped in a rectangle 1,000 px wide (hundreds of lines), one
// word of 8,000 letters cut into lines of a zero-width rectangle, and 8,000
// characters of letters and tabs cut with "..." at 100,000 px.
//
// Each figure is taken in a process of its own (the program itself, started
// again), so that no text shaped before is kept, and in each the libraries,
// faces and the script's shaping are made ready before the timed call. The
// memory a layout adds is the rise of the resident peak over the resident
// size just before the call (the peak reset there), and what it still holds
// after it (its caches). Quiet, then with other cores busy. Prints processor
// seconds (medians of the rounds), the lines laid out, the layout's memory,
// and the layout's ratios to Latin's layout of the row and to the faster of
// HarfBuzz's two figures.
//
// usage: bench_long_lines [rounds (default 9)] [busy threads (default: the cores it may run on, but one)]

#include <hb.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchUtil.h"
#include "platform/gdi/FontMatches.h"
#include "platform/gdi/Gdi.h"

namespace {

struct Row {
  const char* name;
  int chars;       // characters of text, points included
  bool oneWord;    // one word, no spaces
  bool tabs;       // a letter and a tab, over and over
  int vocabulary;  // words drawn from this many, the first ones far more often, as words of a language
                   // come back (0: every word made up anew)
  int width;       // of the rectangle
  UINT format;
};

const Row kRows[] = {
    {"20,000-char paragraph, 1,000 px, wordbreak", 20000, false, false, 0, 1000, DT_WORDBREAK},
    {"50,000-char paragraph, 1,000 px, wordbreak", 50000, false, false, 0, 1000, DT_WORDBREAK},
    {"20,000 chars of 400 words, 1,000 px, wordbreak", 20000, false, false, 400, 1000, DT_WORDBREAK},
    {"8,000-letter word, 0 px, wordbreak+editctl", 8000, true, false, 0, 0, DT_WORDBREAK | DT_EDITCONTROL},
    {"8,000 chars letter+tab, 1e5 px, tabs+ellipsis", 8000, false, true, 0, 100000,
     DT_EXPANDTABS | DT_END_ELLIPSIS},
};

enum Script { kLatin, kHebrew, kPointed, kArabic, kScripts };
const char* const kScriptNames[kScripts] = {"latin", "hebrew", "pointed", "arabic"};

// What is timed in a process: DrawText, or HarfBuzz alone on the same text.
enum Kind { kLayout, kBuffer, kWords, kKinds };
const char* const kKindNames[kKinds] = {"layout", "buffer", "words"};

// The font every row is drawn in, and the family its stand-in face has.
const char kFont[] = "Tahoma";
const char kFamily[] = "Liberation Sans";
constexpr int kEm = 11;

std::string Utf8(char32_t c) {
  if (c < 0x80) return std::string(1, char(c));
  if (c < 0x800) return {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
  return {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
}

// A letter of the script: Latin a-z, Hebrew alef to tav, Arabic hamza to yeh.
char32_t Letter(Script s, unsigned k) {
  switch (s) {
    case kLatin: return char32_t(U'a' + k % 26);
    case kHebrew:
    case kPointed: return char32_t(0x05D0 + k % 27);
    default: {
      const unsigned n = k % 36;
      return char32_t(n < 26 ? 0x0621 + n : 0x0641 + n - 26);
    }
  }
}

// Hebrew points: sheva, hiriq, patah, qamats, dagesh.
constexpr char32_t kPoints[] = {0x05B0, 0x05B4, 0x05B7, 0x05B8, 0x05BC};

// The row's text in the script: words of 2 to 9 letters between spaces (made
// up anew, or drawn from a vocabulary), one word, or letter and tab; pointed
// Hebrew has a point after every fourth letter. seed varies the letters.
std::string Text(const Row& row, Script script, unsigned seed) {
  unsigned r = seed * 2654435761u + 12345;
  const auto next = [&] { return r = r * 1664525u + 1013904223u, r >> 8; };
  int letters = 0;
  // A word of length letters, and its characters.
  const auto word = [&](int length, int& chars) {
    std::string w;
    for (int k = 0; k < length; ++k) {
      w += Utf8(Letter(script, next()));
      ++chars;
      if (script == kPointed && ++letters % 4 == 0) {
        w += Utf8(kPoints[next() % std::size(kPoints)]);
        ++chars;
      }
    }
    return w;
  };
  std::vector<std::pair<std::string, int>> vocabulary;
  for (int k = 0; k < row.vocabulary; ++k) {
    int chars = 0;
    std::string w = word(int(2 + next() % 8), chars);
    vocabulary.emplace_back(std::move(w), chars);
  }
  std::string s;
  int chars = 0;
  while (chars < row.chars) {
    if (row.tabs) {
      s += word(1, chars) + '\t';
      ++chars;
    } else if (row.oneWord) {
      s += word(row.chars, chars);
    } else if (!vocabulary.empty()) {
      // The first words of the vocabulary come far more often than the last.
      const double u = double(next() % 65536) / 65536.0;
      const auto& [w, n] = vocabulary[size_t(double(vocabulary.size()) * u * u * u)];
      s += w + ' ';
      chars += n + 1;
    } else {
      s += word(int(2 + next() % 8), chars) + ' ';
      ++chars;
    }
  }
  return s;
}

// Every letter of the script alone and at the start, in the middle and at the end of a word (the forms
// joined letters take), pointed Hebrew with each point, and a tab now and then.
std::string WarmText(Script script) {
  std::string warm;
  for (unsigned k = 0; k < 36; ++k) {
    const std::string letter = Utf8(Letter(script, k));
    const std::string point = script == kPointed ? Utf8(kPoints[k % std::size(kPoints)]) : "";
    warm += letter + " " + letter + point + letter + letter + (k % 9 == 8 ? '\t' : ' ');
  }
  return warm;
}

long StatusKB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string word;
  long kb = 0;
  while (in >> word)
    if (word == key && in >> kb) return kb;
  return 0;
}

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// What one process measured.
struct Figure {
  double seconds = 0, cpu = 0;
  double peakRiseMB = 0;  // the resident peak during the call over the resident size before it
  double heldMB = 0;      // heap still in use after the call over that before it
  int lines = 0;
};

void Print(const Figure& f) {
  std::printf("%.6f %.6f %.3f %.3f %d\n", f.seconds, f.cpu, f.peakRiseMB, f.heldMB, f.lines);
}

// Times body, with the memory it adds.
template <class Body>
Figure Timed(Body&& body) {
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak from here on
  const long before = StatusKB("VmRSS:");
  const size_t heapBefore = mallinfo2().uordblks;
  Figure f;
  const double cpu = CpuSeconds();
  f.seconds = bench::Time(body);
  f.cpu = CpuSeconds() - cpu;
  f.peakRiseMB = double(StatusKB("VmHWM:") - before) / 1024.0;
  f.heldMB = (double(mallinfo2().uordblks) - double(heapBefore)) / double(1 << 20);
  return f;
}

// DrawText of the row into a bitmap, in this process.
Figure Layout(const Row& row, const std::string& text) {
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO256 bi;
  bi.bmiHeader.biWidth = 800;
  bi.bmiHeader.biHeight = 600;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, bi.info(), DIB_RGB_COLORS, &bits, nullptr, 0);
  // White, as a window's surface is before text comes: its pages are the surface's, not the layout's.
  std::memset(bits, 0xFF, size_t(bi.bmiHeader.biWidth) * size_t(bi.bmiHeader.biHeight) * 4);
  SelectObject(dc, bmp);
  LOGFONT lf;
  lf.lfHeight = -kEm;
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", kFont);
  SelectObject(dc, CreateFontIndirect(&lf));
  SetBkMode(dc, TRANSPARENT);
  // Every script starts alike: the shaping libraries loaded, and every letter of each in every form it
  // takes, with the points and a tab, drawn with the row's own flags, so that the code the row runs has
  // run once and the glyphs it draws are loaded.
  for (int s = 0; s < kScripts; ++s) {
    const std::string warm = WarmText(Script(s));
    RECT w{0, 0, 800, 600};
    DrawText(dc, warm.c_str(), int(warm.size()), &w, row.format);
  }
  RECT rect{0, 0, row.width, 600};
  int height = 0;
  Figure f = Timed([&] { height = DrawText(dc, text.c_str(), int(text.size()), &rect, row.format); });
  TEXTMETRIC tm{};
  GetTextMetrics(dc, &tm);
  f.lines = tm.tmHeight ? height / tm.tmHeight : 0;
  return f;
}

// HarfBuzz's font of the face that draws the script's letters in the layout: the font's own, or the face
// it falls back to for them.
hb_font_t* ShaperFor(Script script) {
  gdi::FontMatch m;
  if (!gdi::MatchFont(kFamily, FW_NORMAL, false, m)) bench::Die("no face for " + std::string(kFamily));
  const auto open = [](const gdi::FontMatch& match) {
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(match.file.c_str());
    if (!blob) bench::Die("cannot read " + match.file);
    hb_face_t* face = hb_face_create(blob, unsigned(match.index));
    hb_blob_destroy(blob);
    hb_font_t* font = hb_font_create(face);
    hb_face_destroy(face);
    hb_font_set_scale(font, kEm * 64, kEm * 64);
    return font;
  };
  hb_font_t* font = open(m);
  hb_codepoint_t glyph = 0;
  const char32_t letter = Letter(script, 1);
  if (hb_font_get_nominal_glyph(font, letter, &glyph)) return font;
  hb_font_destroy(font);
  gdi::FontMatch fallback;
  if (!gdi::MatchFallback(m.family, FW_NORMAL, false, letter, fallback))
    bench::Die("no face for " + std::string(kScriptNames[script]));
  return open(fallback);
}

// The text shaped by HarfBuzz in this process: whole, or each piece between spaces and tabs on its own.
// Scripts whose letters stand alone are shaped without kerning and ligatures, as the layout shapes them.
Figure Shape(Script script, const std::string& text, bool byWords) {
  hb_font_t* font = ShaperFor(script);
  hb_buffer_t* buffer = hb_buffer_create();
  const hb_feature_t plain[] = {{HB_TAG('k', 'e', 'r', 'n'), 0, 0, ~0u},
                                {HB_TAG('l', 'i', 'g', 'a'), 0, 0, ~0u},
                                {HB_TAG('c', 'l', 'i', 'g'), 0, 0, ~0u}};
  const bool simple = script != kArabic;
  unsigned glyphs = 0;
  const auto shape = [&](const char* s, size_t n) {
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf8(buffer, s, int(n), 0, int(n));
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, simple ? plain : nullptr, simple ? 3u : 0u);
    glyphs += hb_buffer_get_length(buffer);
  };
  const std::string warm = WarmText(script);
  shape(warm.data(), warm.size());
  glyphs = 0;
  Figure f = Timed([&] {
    if (!byWords) return shape(text.data(), text.size());
    for (size_t from = 0; from < text.size();) {
      size_t to = text.find_first_of(" \t", from);
      if (to == std::string::npos) to = text.size();
      if (to > from) shape(text.data() + from, to - from);
      from = to + 1;
    }
  });
  if (glyphs == 0) bench::Die("HarfBuzz shaped nothing");
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  return f;
}

int RunOne(int row, Script script, Kind kind, unsigned seed) {
  const Row& r = kRows[row];
  const std::string text = Text(r, script, seed);
  Print(kind == kLayout ? Layout(r, text) : Shape(script, text, kind == kWords));
  return 0;
}

Figure Spawn(const std::string& self, int row, Script script, Kind kind, unsigned seed) {
  const std::string command = "'" + self + "' one " + std::to_string(row) + " " + kScriptNames[script] + " " +
                              kKindNames[kind] + " " + std::to_string(seed);
  FILE* p = popen(command.c_str(), "r");
  if (!p) bench::Die("cannot start " + command);
  Figure f;
  const int got = std::fscanf(p, "%lf %lf %lf %lf %d", &f.seconds, &f.cpu, &f.peakRiseMB, &f.heldMB, &f.lines);
  if (pclose(p) != 0 || got != 5) bench::Die("failed: " + command);
  return f;
}

double Median(const std::vector<Figure>& figures, double Figure::*of) {
  std::vector<double> v;
  for (const Figure& f : figures) v.push_back(f.*of);
  return bench::Spread(v).Median;
}

void Measure(const std::string& self, const char* phase, int rounds) {
  bench::PrintLoad(phase);
  std::vector<Figure> figures[std::size(kRows)][kScripts][kKinds];
  // Side by side: every figure of a round is taken before the next round starts.
  for (int round = 0; round < rounds; ++round)
    for (size_t row = 0; row < std::size(kRows); ++row)
      for (int script = 0; script < kScripts; ++script)
        for (int kind = 0; kind < kKinds; ++kind)
          figures[row][script][kind].push_back(Spawn(self, int(row), Script(script), Kind(kind), unsigned(round + 1)));
  std::printf("%s: processor seconds, medians of %d rounds, each in a process of its own\n", phase, rounds);
  std::printf("  %-46s %-8s %6s %9s %8s %9s %9s %7s %8s %8s\n", "row", "script", "lines", "layout", "x latin",
              "hb buffer", "hb words", "x hb", "peak MB", "held MB");
  for (size_t row = 0; row < std::size(kRows); ++row) {
    const double latin = Median(figures[row][kLatin][kLayout], &Figure::cpu);
    for (int script = 0; script < kScripts; ++script) {
      const auto& f = figures[row][script];
      const double layout = Median(f[kLayout], &Figure::cpu);
      const double buffer = Median(f[kBuffer], &Figure::cpu), words = Median(f[kWords], &Figure::cpu);
      std::printf("  %-46s %-8s %6d %9.4f %8.2f %9.4f %9.4f %7.2f %8.2f %8.2f\n", kRows[row].name,
                  kScriptNames[script], f[kLayout].front().lines, layout, layout / latin, buffer, words,
                  layout / std::min(buffer, words), Median(f[kLayout], &Figure::peakRiseMB),
                  Median(f[kLayout], &Figure::heldMB));
    }
  }
  bench::PrintLoad("after");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "one") == 0) {
    int script = 0, kind = 0;
    while (script < kScripts && std::strcmp(argv[3], kScriptNames[script]) != 0) ++script;
    while (kind < kKinds && std::strcmp(argv[4], kKindNames[kind]) != 0) ++kind;
    if (script == kScripts || kind == kKinds) bench::Die("no such script or kind");
    return RunOne(std::atoi(argv[2]), Script(script), Kind(kind), unsigned(std::atoi(argv[5])));
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) bench::Die("cannot find this program");
  Measure(self, "quiet", rounds);
  {
    bench::TBusyMachine busy(argc > 2 ? unsigned(std::max(0, std::atoi(argv[2]))) : bench::OtherCores());
    std::printf("busy: %zu threads streaming memory and allocating\n", busy.Threads());
    Measure(self, "busy", rounds);
  }
  return 0;
}
