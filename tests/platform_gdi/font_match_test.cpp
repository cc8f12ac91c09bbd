// Fontconfig's answers kept across runs: each "run" here is ForgetFontMatches
// followed by a font, as a new process would make it. The fixture gives
// fontconfig a configuration of its own: one font folder in a temporary
// folder, holding DejaVu Sans to begin with.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/gdi/FontMatches.h"
#include "platform/gdi/Gdi.h"
#include "platform/rtl/Hash.h"
#include "tests/platform_gdi/GdiTestUtil.h"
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
    cjk = FileOf("WenQuanYi Micro Hei");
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
    const bool started = gdi::FontconfigStarted();
    gdi::ForgetFontMatches();  // the run ends: what it learnt is written
    return {name, started};
  }

  // What a run shows of a font: its metrics and its text's width (measured
  // before the text is drawn, unless told otherwise), the text's pixels, and
  // whether fontconfig was set up before the text was drawn.
  struct Seen {
    TEXTMETRIC tm;
    SIZE extent;
    std::vector<uint32_t> pixels;
    bool fontconfig;
    std::string family;
  };
  static constexpr int kWidth = 160, kHeight = 24;
  // A new run making "Tahoma" at 15 pixels bold: its metrics and Text's width first, then (after
  // Between) Text drawn; the run then ends.
  Seen Use(const std::string& Text, const std::function<void()>& Between = {}, bool MeasureFirst = true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    gdi::ForgetFontMatches();
    LOGFONT lf;
    lf.lfHeight = -15;
    lf.lfWeight = FW_BOLD;
    std::strcpy(lf.lfFaceName, "Tahoma");
    HFONT font = CreateFontIndirect(&lf);
    Surface s(kWidth, kHeight, 32, true);
    const HDC dc = s.dc;
    HGDIOBJ oldFont = SelectObject(dc, font);
    Seen seen{};
    EXPECT_TRUE(GetTextMetrics(dc, &seen.tm));
    if (MeasureFirst) {
      EXPECT_TRUE(GetTextExtentPoint32(dc, Text.data(), int(Text.size()), &seen.extent));
    }
    seen.fontconfig = gdi::FontconfigStarted();
    if (Between) Between();
    SelectObject(dc, oldFont);
    seen.pixels = DrawnOnWhite(s, font, Text, 1, 1);
    char name[64] = {};
    GetFontFamilyName(font, name, sizeof name);
    seen.family = name;
    DeleteObject(font);
    gdi::ForgetFontMatches();
    return seen;
  }
  // The same in a run without the file: fontconfig answers and the faces are opened and measured.
  Seen Fresh(const std::string& Text, bool MeasureFirst = true) {
    std::remove(gdi::FontMatchFile().c_str());
    const Seen seen = Use(Text, {}, MeasureFirst);
    EXPECT_TRUE(seen.fontconfig);
    return seen;
  }
  static void ExpectSame(const Seen& a, const Seen& b) {
    EXPECT_EQ(a.family, b.family);
    EXPECT_EQ(std::memcmp(&a.tm, &b.tm, sizeof(TEXTMETRIC)), 0);
    EXPECT_EQ(std::make_pair(a.extent.cx, a.extent.cy), std::make_pair(b.extent.cx, b.extent.cy));
    EXPECT_TRUE(a.pixels == b.pixels);
    EXPECT_NE(std::count(a.pixels.begin(), a.pixels.end(), 0x00FFFFFFu), kWidth * kHeight) << "nothing drawn";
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
  std::string dejaVu, liberation, cjk;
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
    gdi::ForgetFontMatches();
    const std::string body = stamp + line + "\n";
    char sum[32];
    std::snprintf(sum, sizeof sum, "sum %016llx\n", static_cast<unsigned long long>(Fnv1a64(body)));
    WriteAll(gdi::FontMatchFile(), body + sum);
  };
  // An answer is given only while its file is there.
  const std::string keptFile = folder.File("kept face.ttc");
  WriteAll(keptFile, "a face");
  withAnswer("f 700 1 1 3 200 100\tKept Face\tKept Family\t" + keptFile);
  gdi::FontMatch m;
  ASSERT_TRUE(gdi::MatchFont("Kept Face", 700, true, m));
  EXPECT_FALSE(gdi::FontconfigStarted());
  EXPECT_EQ(m.file, keptFile);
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
  const std::string text = "Kept 0123";
  const auto run = [&](const std::function<void()>& between) { return Use(text, between); };
  const auto nothing = [] {};
  Settle();
  const Seen drawnOnly = Fresh(text, false);
  const Seen opened = Fresh(text);
  EXPECT_TRUE(opened.pixels == drawnOnly.pixels);
  const Seen kept = run(nothing);
  EXPECT_FALSE(kept.fontconfig);
  ExpectSame(kept, opened);

  // Measured while the face file does not open, drawn once it does again.
  const std::string face = Fonts() + "/DejaVuSans.ttf", bytes = ReadAll(face);
  WriteAll(face, "not a font");
  const Seen withoutFile = run([&] { WriteAll(face, bytes); });
  EXPECT_FALSE(withoutFile.fontconfig);
  ExpectSame(withoutFile, opened);
  // A face file that does not open at all is given up for the run; once it
  // changes, fontconfig is asked again and the face is back.
  WriteAll(face, "not a font");
  run(nothing);
  WriteAll(face, bytes);
  EXPECT_TRUE(run(nothing).fontconfig);
  ExpectSame(run(nothing), opened);

  // Another face in the file's place, seen through an edited configuration: measured from the new face.
  ASSERT_FALSE(run(nothing).fontconfig);
  WriteAll(face, ReadAll(liberation));
  WriteAll(Config(), ReadAll(Config()) + "<!-- edited -->\n");
  const Seen changed = run(nothing);
  EXPECT_TRUE(changed.fontconfig);
  const Seen other = Fresh(text);
  EXPECT_NE(other.extent.cx, opened.extent.cx);
  EXPECT_EQ(changed.extent.cx, other.extent.cx);
  EXPECT_TRUE(changed.pixels == other.pixels);
}

// Characters the font's face lacks are drawn from the face fontconfig ranks
// next that has them; the run after measures and draws them the same from
// what was kept, without setting fontconfig up.
TEST_F(FontMatchFile, FacesForCharactersTheFontLacksAreKept) {
  ASSERT_FALSE(cjk.empty()) << "fonts-wqy-microhei is missing: run scripts/install-deps.sh";
  fs::copy_file(cjk, Fonts() + "/wqy-microhei.ttc");
  Settle();
  const std::string text = "My clip ñ 日本.mp4";
  const Seen fresh = Fresh(text);
  // Not the missing-glyph box: that is what a character no face has draws.
  EXPECT_FALSE(Fresh("My clip ñ \U0010FFFD\U0010FFFC.mp4").pixels == fresh.pixels);
  Use(text);
  const Seen kept = Use(text);
  EXPECT_FALSE(kept.fontconfig);
  ExpectSame(kept, fresh);
}

// A kept answer naming a face file that is gone while the font folders and
// the configuration are as they were (a link in a font folder whose target
// was removed, which fontconfig's own caches still list): the run asks
// fontconfig again before it measures or draws anything with it, skips the
// file fontconfig still names, and measures and draws what a run without the
// kept answers does. The answers it writes serve the next run.
TEST_F(FontMatchFile, AnswerNamingAGoneFileIsMatchedAgainBeforeUse) {
  const std::string text = "Add Exit Preview";
  const std::string target = folder.File("elsewhere/LiberationSans-Bold.ttf");
  fs::create_directories(folder.File("elsewhere"));
  fs::copy_file(fs::path(liberation).replace_filename("LiberationSans-Bold.ttf"), target);
  fs::create_symlink(target, Fonts() + "/LiberationSans-Bold.ttf");
  Settle();
  Use(text);
  const Seen linked = Use(text);
  ASSERT_FALSE(linked.fontconfig);
  ASSERT_EQ(linked.family, "Liberation Sans");

  fs::remove(target);
  const Seen stale = Use(text);
  EXPECT_TRUE(stale.fontconfig);
  EXPECT_EQ(stale.family, "DejaVu Sans");
  ExpectSame(stale, Fresh(text));
  // The answers kept from then on serve as any others.
  Use(text);
  const Seen after = Use(text);
  EXPECT_FALSE(after.fontconfig);
  ExpectSame(after, stale);
}

// A pipe or a device in the file's place is not waited on or read from: the
// run's answers come from fontconfig, and its end puts a file in its place.
// The pipe's writer feeds whoever opens it for as long as it is read (up to
// far more than a file of answers holds).
TEST_F(FontMatchFile, APipeOrADeviceInTheFilesPlaceIsNotRead) {
  ASSERT_EQ(Settle(), "DejaVu Sans");
  const std::string file = gdi::FontMatchFile();
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved);
  fs::remove(file);
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  constexpr size_t kFed = 64 << 20;
  std::atomic<bool> stop{false};
  std::atomic<size_t> fed{0};
  std::thread writer([&] {
    const std::string chunk(65536, 'x');
    while (!stop && fed < kFed) {
      const int fd = open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // fails while no one reads
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      struct stat st {};
      if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {  // the run's end put a file in its place
        close(fd);
        break;
      }
      while (!stop && fed < kFed) {
        const ssize_t n = write(fd, chunk.data(), chunk.size());
        if (n > 0) {
          fed += size_t(n);
        } else if (n < 0 && errno == EAGAIN) {
          pollfd p{fd, POLLOUT, 0};
          poll(&p, 1, 10);
        } else {
          break;  // the reader closed it
        }
      }
      close(fd);
    }
  });
  const auto piped = Run();
  stop = true;
  writer.join();
  sigaction(SIGPIPE, &saved, nullptr);
  EXPECT_EQ(piped, std::make_pair(std::string("DejaVu Sans"), true));
  EXPECT_LT(fed.load(), size_t(1) << 20) << "the pipe was read from";
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));

  fs::remove(file);
  fs::create_symlink("/dev/zero", file);
  EXPECT_EQ(Run(), std::make_pair(std::string("DejaVu Sans"), true));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  EXPECT_EQ(Run(), std::make_pair(std::string("DejaVu Sans"), false));
}

// A run that finds its answers kept does not write the file while it runs,
// even when it measures and draws characters not measured before and asks
// fontconfig for a font not asked for before: it writes it once, as it ends,
// whole under another name and then renamed into place.
TEST_F(FontMatchFile, TheFileIsWrittenOnceWhenTheRunEnds) {
  Settle();
  const std::string file = gdi::FontMatchFile();
  const auto identity = [&] {
    struct stat st {};
    stat(file.c_str(), &st);
    return std::make_pair(st.st_ino, st.st_mtim.tv_nsec);
  };
  const auto before = identity();
  const std::string kept = ReadAll(file);
  bool unchanged = false;
  const std::string text = "Wholly new: QZJ 789";
  Use(text, [&] {
    gdi::FontMatch m;
    gdi::MatchFont("DejaVu Sans Mono", FW_NORMAL, false, m);
    Surface scratch(200, 20);
    HFONT other = MakeFont(-13, "DejaVu Sans");
    HGDIOBJ old = SelectObject(scratch.dc, other);
    TextOut(scratch.dc, 0, 0, "Other text, drawn", 17);
    SelectObject(scratch.dc, old);
    DeleteObject(other);
    unchanged = ReadAll(file) == kept && identity() == before;
  });
  EXPECT_TRUE(unchanged) << "written while the run ran";
  EXPECT_NE(ReadAll(file), kept);
  EXPECT_NE(identity(), before);
  const auto entries = std::distance(fs::directory_iterator(fs::path(file).parent_path()), fs::directory_iterator());
  EXPECT_EQ(entries, 1) << "a temporary file was left";
  // The next run measures the new text from the file.
  const Seen next = Use(text);
  EXPECT_FALSE(next.fontconfig);
}

}  // namespace
