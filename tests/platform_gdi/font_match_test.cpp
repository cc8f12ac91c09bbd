// Fontconfig's answers kept across runs: each "run" here is ForgetFontMatches
// followed by a font, as a new process would make it. The fixture gives
// fontconfig a configuration of its own: one font folder in a temporary
// folder, holding DejaVu Sans to begin with.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/gdi/FontMatches.h"
#include "platform/gdi/Gdi.h"
#include "platform/rtl/Hash.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

std::string FileOf(const char* family) {
  gdi::FontMatch m;
  return gdi::MatchFont(family, FW_NORMAL, false, m) && m.family == family ? m.file : std::string();
}

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::string& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

class FontMatchFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The machine's faces, found before fontconfig is pointed elsewhere.
    dejaVu = FileOf("DejaVu Sans");
    liberation = FileOf("Liberation Sans");
    ASSERT_FALSE(dejaVu.empty());
    ASSERT_FALSE(liberation.empty());
    ASSERT_FALSE(folder.Path().empty());
    fs::create_directories(Fonts());
    fs::create_directories(folder.File("etc"));
    fs::create_directories(folder.File("cache"));
    fs::copy_file(dejaVu, Fonts() + "/DejaVuSans.ttf");
    WriteAll(Config(), "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n<dir>" +
                           Fonts() + "</dir>\n<cachedir>" + folder.File("fontconfig") + "</cachedir>\n</fontconfig>\n");
    for (const char* name : {"FONTCONFIG_FILE", "XDG_CACHE_HOME", "LANG"}) {
      const char* v = getenv(name);
      saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv("FONTCONFIG_FILE", Config().c_str(), 1);
    setenv("XDG_CACHE_HOME", folder.File("cache").c_str(), 1);
    gdi::ForgetFontMatches();
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    gdi::ForgetFontMatches();
  }

  std::string Fonts() const { return folder.File("fonts"); }
  std::string Config() const { return folder.File("etc/fonts.conf"); }

  // A new run, later than every change so far (file times are coarse, and
  // answers are kept only when nothing changed just before or while
  // fontconfig read its configuration): the family the user gets for
  // "Tahoma", and whether fontconfig had to be set up for it.
  std::pair<std::string, bool> Run() {
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    gdi::ForgetFontMatches();
    LOGFONT lf;
    lf.lfHeight = -12;
    std::strcpy(lf.lfFaceName, "Tahoma");
    HFONT font = CreateFontIndirect(&lf);
    char name[64] = {};
    EXPECT_TRUE(GetFontFamilyName(font, name, sizeof name));
    DeleteObject(font);
    return {name, gdi::FontconfigStarted()};
  }

  // Runs until the answers are kept: the family of the last run. Fontconfig
  // writes its own caches on its first run after a change, and nothing is kept
  // from a run that saw that; the run after it keeps its answers.
  std::string Settle() {
    auto run = Run();
    for (int i = 0; i < 3 && run.second; ++i) run = Run();
    EXPECT_FALSE(run.second) << "the answers are never kept";
    return run.first;
  }

  TTempFolder folder{"tarnwick-fonts-"};
  std::string dejaVu, liberation;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// A run whose fonts are all kept does not set fontconfig up; every change
// that can change fontconfig's answers makes the next run ask it again, and
// the user gets the face that is installed now.
TEST_F(FontMatchFile, KeptAnswersServeUntilFontsConfigurationOrLanguageChange) {
  EXPECT_EQ(Settle(), "DejaVu Sans");  // no stand-in face installed yet
  EXPECT_EQ(Run(), std::make_pair(std::string("DejaVu Sans"), false));
  EXPECT_FALSE(ReadAll(gdi::FontMatchFile()).empty());

  struct Change {
    const char* what;
    std::function<void()> make;
    const char* family;  // the family "Tahoma" gets afterwards
  };
  const std::string newFont = Fonts() + "/LiberationSans-Regular.ttf";
  const Change changes[] = {
      {"a font installed", [&] { fs::copy_file(liberation, newFont); }, "Liberation Sans"},
      {"a folder of fonts installed",
       [&] {
         fs::remove(newFont);
         fs::create_directories(Fonts() + "/liberation");
         fs::copy_file(liberation, Fonts() + "/liberation/LiberationSans-Regular.ttf");
       },
       "Liberation Sans"},
      {"a font removed from a folder below", [&] { fs::remove(Fonts() + "/liberation/LiberationSans-Regular.ttf"); },
       "DejaVu Sans"},
      {"the configuration edited", [&] { WriteAll(Config(), ReadAll(Config()) + "<!-- edited -->\n"); },
       "DejaVu Sans"},
      {"another language", [&] { setenv("LANG", "de_DE.UTF-8", 1); }, "DejaVu Sans"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    c.make();
    const auto [family, started] = Run();
    EXPECT_TRUE(started);
    EXPECT_EQ(family, c.family);
    EXPECT_EQ(Settle(), c.family);
  }
}

// A file that is cut short, altered, or not one of ours is ignored: the
// answers come from fontconfig, right, and the file is written whole again.
TEST_F(FontMatchFile, DamagedFileIsIgnoredAndWrittenAgain) {
  fs::copy_file(liberation, Fonts() + "/LiberationSans-Regular.ttf");
  ASSERT_EQ(Settle(), "Liberation Sans");
  const std::string good = ReadAll(gdi::FontMatchFile());
  const size_t answer = good.find("\nf ");
  ASSERT_NE(answer, std::string::npos);
  std::string otherFile = good;
  otherFile.replace(good.find(Fonts(), answer), Fonts().size(), fs::path(dejaVu).parent_path().string());
  std::string otherFamily = good;
  otherFamily.replace(good.find("Liberation Sans", answer), 15, "DejaVu Sans");
  std::string noSum = good.substr(0, good.rfind("sum "));
  const std::pair<const char*, std::string> damages[] = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() / 2)},
      {"without its checksum", noSum},
      {"an answer's file changed", otherFile},
      {"an answer's family changed", otherFamily},
      {"not ours", "\x89PNG\r\n\x1a\n garbage\n"},
  };
  for (const auto& [what, text] : damages) {
    SCOPED_TRACE(what);
    WriteAll(gdi::FontMatchFile(), text);
    EXPECT_EQ(Run(), std::make_pair(std::string("Liberation Sans"), true));
    EXPECT_EQ(ReadAll(gdi::FontMatchFile()), good);
    EXPECT_EQ(Run(), std::make_pair(std::string("Liberation Sans"), false));
  }
}

// A kept answer comes back field by field as it was written (file, face
// index, family, weight, slant), as do kept advances, and a file holding an
// answer or advances line that is not one of ours, even with a right
// checksum, is not used.
TEST_F(FontMatchFile, KeptAnswersReadBackFieldByField) {
  ASSERT_EQ(Settle(), "DejaVu Sans");
  const std::string good = ReadAll(gdi::FontMatchFile());
  const size_t at = good.find("\nf ") + 1;
  ASSERT_NE(at, 0u);
  const std::string stamp = good.substr(0, at);
  const auto withAnswer = [&](const std::string& line) {
    const std::string body = stamp + line + "\n";
    char sum[32];
    std::snprintf(sum, sizeof sum, "sum %016llx\n", static_cast<unsigned long long>(Fnv1a64(body)));
    WriteAll(gdi::FontMatchFile(), body + sum);
    gdi::ForgetFontMatches();
  };
  withAnswer("f 700 1 1 3 200 100\tKept Face\tKept Family\t/fonts/kept face.ttc");
  gdi::FontMatch m;
  ASSERT_TRUE(gdi::MatchFont("Kept Face", 700, true, m));
  EXPECT_FALSE(gdi::FontconfigStarted());
  EXPECT_EQ(m.file, "/fonts/kept face.ttc");
  EXPECT_EQ(m.family, "Kept Family");
  EXPECT_EQ(std::make_tuple(m.index, m.weight, m.slant), std::make_tuple(3, 200, 100));
  withAnswer("f 400 0 0\tNo Face");
  EXPECT_FALSE(gdi::MatchFont("No Face", 400, false, m));
  EXPECT_FALSE(gdi::FontconfigStarted());

  // Advances kept for a face size, characters ascending.
  const std::string kept = "f 700 1 1 3 200 100\tKept Face\tKept Family\t/k.ttf\n";
  withAnswer(kept + "a 3 11 1 0 32 3 65 8 8364 7\t/k.ttf");
  const gdi::Advances* advances = gdi::KeptAdvances("/k.ttf", 3, 11, true, false);
  ASSERT_NE(advances, nullptr);
  EXPECT_EQ(*advances, (gdi::Advances{{U' ', 3}, {U'A', 8}, {U'\u20AC', 7}}));
  EXPECT_EQ(gdi::KeptAdvances("/k.ttf", 3, 11, false, false), nullptr);
  // Every start reads them all: a face size keeps a bounded number, the first ones measured.
  for (char32_t c = 0x4E00; c < 0x4E00 + 2000; ++c) gdi::KeepAdvance("/k.ttf", 3, 11, true, false, c, 11);
  EXPECT_EQ(advances->size(), 1024u);
  EXPECT_EQ(advances->back(), std::make_pair(char32_t(0x4E00 + 1020), 11));
  for (const char* line : {"a 3 11 1 0 65 8 32 3\t/k.ttf", "a 3 11 1 0 32 3 65\t/k.ttf",
                           "a 3 11 2 0 32 3\t/k.ttf", "a 3 11 1 0 32 3\t", "a 3 11 1 0 1114112 3\t/k.ttf"}) {
    SCOPED_TRACE(line);
    withAnswer(kept + line);
    gdi::MatchFont("Kept Face", 700, true, m);
    EXPECT_TRUE(gdi::FontconfigStarted());
  }

  for (const char* line : {"f 700 1 1 3 200\tKept Face\tKept Family\t/k.ttf", "f 700 1 1 3 200 100 9\tKept Face\tKept Family\t/k.ttf",
                           "f 700 1 1 3 2x0 100\tKept Face\tKept Family\t/k.ttf", "f 700 1 2\tKept Face",
                           "f 700 1 1 3 200 100\tKept Face\tKept Family\t", "f 700 1 0\tKept Face\textra",
                           "g 700 1 0\tKept Face"}) {
    SCOPED_TRACE(line);
    withAnswer(line);
    gdi::MatchFont("Kept Face", 700, true, m);
    EXPECT_TRUE(gdi::FontconfigStarted());
  }
}

// A font measured in an earlier run is measured from what was kept then (its
// metrics, and the advances of the glyphs measured, synthetic bold included)
// and opens its file only when its first glyph is drawn: its metrics, the
// width of its text and its pictures are the ones its file gives, and text
// measured before it is drawn draws as text only drawn. A file that no longer
// opens then makes the next run ask fontconfig again; what was kept goes with
// the answers when the configuration changes.
TEST_F(FontMatchFile, KeptMeasuresServeUntilTheFirstGlyph) {
  struct Seen {
    TEXTMETRIC tm;
    SIZE extent;  // of the text, measured before it is drawn
    std::vector<uint32_t> pixels;
    bool fontconfig;
  };
  // A new run: the metrics of a font and its text's width first, then (after between()) its text drawn.
  const auto run = [&](const std::function<void()>& between, bool measureFirst = true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    gdi::ForgetFontMatches();
    LOGFONT lf;
    lf.lfHeight = -15;
    lf.lfWeight = FW_BOLD;
    std::strcpy(lf.lfFaceName, "Tahoma");
    HFONT font = CreateFontIndirect(&lf);
    BITMAPINFO256 bi;
    bi.bmiHeader.biWidth = 120;
    bi.bmiHeader.biHeight = -24;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(nullptr, bi.info(), DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ oldBitmap = SelectObject(dc, bmp), oldFont = SelectObject(dc, font);
    Seen seen{};
    EXPECT_TRUE(GetTextMetrics(dc, &seen.tm));
    if (measureFirst) {
      EXPECT_TRUE(GetTextExtentPoint32(dc, "Kept 0123", 9, &seen.extent));
    }
    seen.fontconfig = gdi::FontconfigStarted();
    between();
    std::memset(bits, 0xFF, 120 * 24 * 4);
    SetBkMode(dc, TRANSPARENT);
    TextOut(dc, 1, 1, "Kept 0123", 9);
    seen.pixels.assign(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + 120 * 24);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteDC(dc);
    DeleteObject(bmp);
    DeleteObject(font);
    return seen;
  };
  const auto nothing = [] {};
  const auto fresh = [&](bool measureFirst) {  // fontconfig answers, the file is opened and measured
    std::remove(gdi::FontMatchFile().c_str());
    const Seen seen = run(nothing, measureFirst);
    EXPECT_TRUE(seen.fontconfig);
    return seen;
  };
  Settle();
  const Seen drawnOnly = fresh(false);
  const Seen opened = fresh(true);
  EXPECT_NE(std::count(opened.pixels.begin(), opened.pixels.end(), 0xFFFFFFFFu), 120 * 24);
  EXPECT_TRUE(opened.pixels == drawnOnly.pixels);
  const auto same = [&](const Seen& s) {
    EXPECT_EQ(std::memcmp(&s.tm, &opened.tm, sizeof(TEXTMETRIC)), 0);
    EXPECT_EQ(std::make_pair(s.extent.cx, s.extent.cy), std::make_pair(opened.extent.cx, opened.extent.cy));
    EXPECT_TRUE(s.pixels == opened.pixels);
  };
  const Seen kept = run(nothing);
  EXPECT_FALSE(kept.fontconfig);
  same(kept);

  // Measured while the face file does not open, drawn once it does again.
  const std::string face = Fonts() + "/DejaVuSans.ttf", bytes = ReadAll(face);
  WriteAll(face, "not a font");
  const Seen withoutFile = run([&] { WriteAll(face, bytes); });
  EXPECT_FALSE(withoutFile.fontconfig);
  same(withoutFile);
  WriteAll(face, "not a font");
  run(nothing);
  EXPECT_FALSE(fs::exists(gdi::FontMatchFile()));
  WriteAll(face, bytes);

  // Another face in the file's place, seen through an edited configuration: measured from the new face.
  run(nothing);
  ASSERT_FALSE(run(nothing).fontconfig);
  WriteAll(face, ReadAll(liberation));
  WriteAll(Config(), ReadAll(Config()) + "<!-- edited -->\n");
  const Seen changed = run(nothing);
  EXPECT_TRUE(changed.fontconfig);
  const Seen other = fresh(true);
  EXPECT_NE(other.extent.cx, opened.extent.cx);
  EXPECT_EQ(changed.extent.cx, other.extent.cx);
  EXPECT_TRUE(changed.pixels == other.pixels);
}

}  // namespace
