// Text in right-to-left and joining scripts, drawn and measured through the
// layer's text calls into a memory DC and read back as pixels.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/platform_gdi/GdiTestUtil.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;

// Hebrew shin, lamed, final mem; Arabic beh; Latin stays ASCII.
#define SHIN "\u05E9"
#define LAMED "\u05DC"
#define MEM "\u05DD"
#define BEH "\u0628"

// Black text on white in a DejaVu Sans of 24 pixels.
struct Canvas : Surface {
  explicit Canvas(int w = 420, int h = 40) : Surface(w, h) {
    font = MakeFont(-24, "DejaVu Sans");
    oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    Fill(kWhite);
  }
  ~Canvas() {
    SelectObject(dc, oldFont);
    DeleteObject(font);
  }
  void Text(const std::string& s, UINT format = 0, RECT r = RECT{10, 4, 410, 36}) {
    DrawText(dc, s.data(), int(s.size()), &r, format | DT_SINGLELINE | DT_NOPREFIX);
  }
  int Width(const std::string& s) {
    SIZE sz{};
    EXPECT_TRUE(GetTextExtentPoint32(dc, s.data(), int(s.size()), &sz));
    return sz.cx;
  }
  int CalcWidth(const std::string& s, UINT format, int right = 4000) {
    RECT r{0, 0, right, 40};
    DrawText(dc, s.data(), int(s.size()), &r, format | DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    return r.right;
  }
  // Columns with ink: [left, right); {0, 0} when blank.
  std::pair<int, int> InkColumns() {
    int left = width, right = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (At(x, y) != kWhite) left = std::min(left, x), right = std::max(right, x + 1);
    return left < right ? std::make_pair(left, right) : std::make_pair(0, 0);
  }
  // Where a glyph's ink (cut to its box) appears whole in this canvas, drawn at the same height.
  std::vector<int> Find(Canvas& glyph) {
    const auto [l, r] = glyph.InkColumns();
    std::vector<int> found;
    for (int x = 0; x + (r - l) <= width; ++x) {
      bool same = true;
      for (int y = 0; y < height && same; ++y)
        for (int k = 0; k < r - l && same; ++k) same = At(x + k, y) == glyph.At(l + k, y);
      if (same) found.push_back(x);
    }
    return found;
  }
  // Ink separated by white (8-neighbourhood): a word of joined letters is one piece plus its dots.
  int InkPieces() {
    std::vector<int> seen(size_t(width) * size_t(height), 0);
    int pieces = 0;
    for (int y0 = 0; y0 < height; ++y0)
      for (int x0 = 0; x0 < width; ++x0) {
        if (At(x0, y0) == kWhite || seen[size_t(y0) * size_t(width) + size_t(x0)]) continue;
        ++pieces;
        std::vector<std::pair<int, int>> todo{{x0, y0}};
        seen[size_t(y0) * size_t(width) + size_t(x0)] = 1;
        while (!todo.empty()) {
          const auto [x, y] = todo.back();
          todo.pop_back();
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              const int nx = x + dx, ny = y + dy;
              if (nx < 0 || ny < 0 || nx >= width || ny >= height || At(nx, ny) == kWhite) continue;
              int& s = seen[size_t(ny) * size_t(width) + size_t(nx)];
              if (!s) s = 1, todo.push_back({nx, ny});
            }
        }
      }
    return pieces;
  }
  HFONT font;
  HGDIOBJ oldFont;
};

// Each letter is found once in the drawn line, left to right in the order
// given: a right-to-left word reads from its rightmost letter, and each run
// of a mixed line keeps its own order, the runs placed as the line reads.
// ExtTextOut draws the line as DrawText does.
TEST(ShapedText, LettersAreDrawnInVisualOrder) {
  struct Case {
    std::string text;
    bool rtl;
    std::vector<std::string> visual;  // letters from left to right
  };
  const Case cases[] = {
      {SHIN LAMED MEM, false, {MEM, LAMED, SHIN}},
      {"Ab " SHIN LAMED MEM, false, {"A", "b", MEM, LAMED, SHIN}},
      {SHIN LAMED MEM ".mkv", false, {MEM, LAMED, SHIN, "m", "k", "v"}},
      {"Ab " SHIN LAMED MEM, true, {MEM, LAMED, SHIN, "A", "b"}},
      {SHIN LAMED MEM " Ab", true, {"A", "b", MEM, LAMED, SHIN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + (c.rtl ? " read right to left" : ""));
    Canvas line;
    line.Text(c.text, c.rtl ? DT_RTLREADING : 0);
    int last = -1;
    for (const std::string& letter : c.visual) {
      Canvas alone;
      alone.Text(letter);
      const std::vector<int> at = line.Find(alone);
      ASSERT_EQ(at.size(), 1u) << "letter " << letter;
      EXPECT_GT(at[0], last) << "letter " << letter;
      last = at[0];
    }
    Canvas ext;
    ASSERT_TRUE(ExtTextOut(ext.dc, 10, 4, c.rtl ? ETO_RTLREADING : 0, nullptr, c.text.data(), int(c.text.size()),
                           nullptr));
    EXPECT_EQ(ext.Pixels(), line.Pixels());
  }
}

// The Latin part of a right-to-left name (a word, a number, the extension) is drawn inside the line
// as it is drawn alone, whichever way the line reads, a point, a hyphen and digits among it.
TEST(ShapedText, ALatinPartOfARightToLeftNameDrawsAsAlone) {
  struct Case {
    std::string text, latin;
  };
  const Case cases[] = {
      {SHIN LAMED MEM " final.mkv", "final.mkv"},
      {BEH BEH " final 12-3.mp4", "final 12-3.mp4"},
      {"Holiday " SHIN LAMED MEM " concert", "concert"},
      {"Holiday " BEH BEH " Wave.mp4", "Wave.mp4"},
  };
  for (const Case& c : cases)
    for (const bool rtl : {false, true}) {
      SCOPED_TRACE(c.text + (rtl ? " read right to left" : ""));
      Canvas line, alone;
      line.Text(c.text, rtl ? DT_RTLREADING : 0);
      alone.Text(c.latin);
      EXPECT_EQ(line.Find(alone).size(), 1u);
    }
}

// Marks sit where the face puts them: over or under the middle of their letter, within a pixel and a half
// (an Arabic mark left at its pen stands five pixels aside), a second mark over the first too.
TEST(ShapedText, MarksAreDrawnWhereTheFacePutsThem) {
  // The middle of the columns inked in Marked and not in Alone, and of those inked in Alone, twice over.
  const auto middles = [](Canvas& Alone, Canvas& Marked) {
    int64_t markSum = 0, markCount = 0, ownSum = 0, ownCount = 0;
    for (int y = 0; y < Alone.height; ++y)
      for (int x = 0; x < Alone.width; ++x) {
        const bool own = Alone.At(x, y) != kWhite;
        if (own) ownSum += x, ++ownCount;
        if (!own && Marked.At(x, y) != kWhite) markSum += x, ++markCount;
      }
    EXPECT_GT(markCount, 0);
    return std::make_pair(2.0 * double(markSum) / double(std::max<int64_t>(markCount, 1)),
                          2.0 * double(ownSum) / double(std::max<int64_t>(ownCount, 1)));
  };
  const std::pair<std::string, std::string> cases[] = {
      {SHIN, "\u05B8"}, {LAMED, "\u05B4"}, {MEM, "\u05B8"}, {BEH, "\u064E"}, {BEH, "\u0650"}, {BEH, "\u0651\u064E"}};
  for (const auto& [letter, marks] : cases) {
    SCOPED_TRACE(letter + marks);
    Canvas alone, marked;
    alone.Text(letter);
    marked.Text(letter + marks);
    const auto [mark, own] = middles(alone, marked);
    EXPECT_LE(std::abs(mark - own), 3.0);
  }
}

// Beh joins on both sides: three in a row are one stroke with their three dots,
// where each drawn alone stands apart; joined forms are narrower than the
// isolated ones, and the word is measured as drawn.
TEST(ShapedText, ArabicLettersTakeTheirJoinedForms) {
  const std::string word = BEH BEH BEH;
  Canvas joined;
  joined.Text(word);
  EXPECT_EQ(joined.InkPieces(), 4);

  Canvas apart;
  int x = 10;
  for (int i = 0; i < 3; ++i) {
    apart.Text(BEH, 0, RECT{x, 4, 410, 36});
    x += apart.Width(BEH) + 4;
  }
  EXPECT_EQ(apart.InkPieces(), 6);

  EXPECT_LT(joined.Width(word), 3 * joined.Width(BEH));
  const auto [left, right] = joined.InkColumns();
  EXPECT_LE(right - left, joined.Width(word));
  EXPECT_GE(right - left, joined.Width(word) - 6);
}

// The width measured is the width drawn: GetTextExtentPoint32 and DT_CALCRECT
// agree, and text drawn right-aligned to that width starts where the width says.
// Cut with "...", the line measures as drawn too, and keeps the text's start
// where the line begins reading: the first letter of a Hebrew name stays, and
// the dots follow the name on the side the line reads towards.
TEST(ShapedText, MeasuringAgreesWithDrawing) {
  const std::string names[] = {SHIN LAMED MEM, "Ab " SHIN LAMED MEM ".mkv", BEH BEH BEH " 12", "plain.mkv"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Canvas c;
    const int w = c.Width(name);
    EXPECT_EQ(c.CalcWidth(name, 0), w);
    EXPECT_EQ(c.CalcWidth(name, DT_RTLREADING), w);
    c.Text(name, DT_RIGHT, RECT{10, 4, 300, 36});
    const auto [left, right] = c.InkColumns();
    EXPECT_GE(left, 300 - w);
    EXPECT_LE(left, 300 - w + 3);
    EXPECT_LE(right, 300);
  }

  // A long Hebrew name in a column narrower than it.
  std::string longName;
  for (int i = 0; i < 8; ++i) longName += SHIN LAMED MEM " ";
  longName += "\\" SHIN LAMED MEM ".mkv";
  struct Cut {
    UINT format;
    bool dotsLeft;  // the dots lie left of the Hebrew ink
  };
  for (const Cut cut : {Cut{DT_END_ELLIPSIS, false}, Cut{DT_END_ELLIPSIS | DT_RTLREADING, true},
                        Cut{DT_PATH_ELLIPSIS, false}}) {
    SCOPED_TRACE(cut.format);
    Canvas c;
    const int column = 160;
    const int w = c.CalcWidth(longName, cut.format, column);
    EXPECT_LE(w, column);
    EXPECT_GT(w, column - c.Width(SHIN LAMED MEM) - c.Width("..."));
    c.Text(longName, cut.format, RECT{10, 4, 10 + column, 36});
    const auto [left, right] = c.InkColumns();
    EXPECT_GE(left, 10);
    EXPECT_LE(right, 10 + w);
    EXPECT_GE(right, 10 + w - 4);

    // The kept start: the name's first letter, as the rightmost letter of its Hebrew run.
    Canvas shin;
    shin.Text(SHIN);
    const std::vector<int> shins = c.Find(shin);
    ASSERT_FALSE(shins.empty());
    Canvas dots;
    dots.Text("...");
    const std::vector<int> at = c.Find(dots);
    ASSERT_EQ(at.size(), 1u);
    if (cut.dotsLeft) {
      EXPECT_LT(at[0], shins.front());
    } else if (cut.format & DT_END_ELLIPSIS) {
      EXPECT_GT(at[0], shins.back());
    }
    if (cut.format & DT_END_ELLIPSIS) {
      // The first letter read is the one next to where the line begins: rightmost in its word.
      Canvas lamed;
      lamed.Text(LAMED);
      for (int s : shins)
        for (int l : c.Find(lamed)) EXPECT_FALSE(s < l && l - s < c.Width(SHIN) + 2) << s << " " << l;
    }
  }
}

// Right-to-left letters (with the marks on them) and spaces alone take the
// levels the bidirectional algorithm gives them: spaces between letters read
// with them, spaces before the first letter and after the last stay on their
// side of a line read left to right, and a mark reads with its letter. A
// zero-width space (which the algorithm sets aside) before the text changes
// nothing drawn.
TEST(ShapedText, RightToLeftWordsKeepTheirSpacesWhereTheyRead) {
  const std::string texts[] = {" " SHIN LAMED "   ", "  " SHIN " " MEM "  " LAMED, SHIN LAMED "  " BEH BEH " ",
                               "   " BEH " " BEH BEH, "    ", " " SHIN "\u05B8" LAMED "\u05B4  ",
                               BEH "\u064E\u0651 " BEH "\u0650", SHIN " \u064E" BEH "  "};
  for (const std::string& text : texts)
    for (const UINT format : {0u, UINT(DT_RIGHT), UINT(DT_RTLREADING), UINT(DT_RTLREADING | DT_RIGHT)}) {
      SCOPED_TRACE(testing::Message() << text << " " << format);
      Canvas alone, marked;
      alone.Text(text, format);
      marked.Text("\u200B" + text, format);
      EXPECT_EQ(alone.Pixels(), marked.Pixels());
    }
}

// Hebrew is drawn as simple scripts are, without kerning: a text of every pair of its letters, in faces
// that kern some of them, measures what its letters measure one by one, and so does a word with a mark.
TEST(ShapedText, HebrewMeasuresAsItsLettersDoOneByOne) {
  std::string pairs;
  std::vector<std::string> letters;
  for (char32_t c = 0x05D0; c <= 0x05EA; ++c) letters.push_back({char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))});
  for (const std::string& a : letters)
    for (const std::string& b : letters) pairs += a + b + " ";
  for (const char* face : {"Tahoma", "DejaVu Sans"})
    for (const int height : {-11, -16, -24}) {
      SCOPED_TRACE(testing::Message() << face << " " << height);
      Surface s(8, 8);
      HFONT font = MakeFont(height, face);
      HGDIOBJ old = SelectObject(s.dc, font);
      const auto width = [&](const std::string& t) {
        SIZE sz{};
        EXPECT_TRUE(GetTextExtentPoint32(s.dc, t.data(), int(t.size()), &sz));
        return int(sz.cx);
      };
      int sum = 0;
      for (size_t i = 0; i < pairs.size();) {
        const size_t n = static_cast<unsigned char>(pairs[i]) < 0x80 ? 1 : 2;
        sum += width(pairs.substr(i, n));
        i += n;
      }
      EXPECT_EQ(width(pairs), sum);
      // A mark goes through the shaping; the letters around it still keep their own advances.
      EXPECT_EQ(width(SHIN "\u05B8" LAMED MEM), width(SHIN "\u05B8") + width(LAMED) + width(MEM));
      SelectObject(s.dc, old);
      DeleteObject(font);
    }
}

// Caller-given advances apply to characters in stored order: doubled advances
// spread a Hebrew word as wide as they add up to, its first letter still rightmost.
TEST(ShapedText, ExtTextOutAdvancesFollowStoredOrder) {
  const std::string word = SHIN LAMED MEM;
  Canvas natural;
  const int letters[] = {natural.Width(SHIN), natural.Width(LAMED), natural.Width(MEM)};
  const int doubled[] = {2 * letters[0], 2 * letters[1], 2 * letters[2]};
  ASSERT_TRUE(ExtTextOut(natural.dc, 10, 4, 0, nullptr, word.data(), int(word.size()), letters));
  Canvas plain;
  ASSERT_TRUE(TextOut(plain.dc, 10, 4, word.data(), int(word.size())));
  EXPECT_EQ(natural.Pixels(), plain.Pixels());

  // The opaque box is as wide as the advances.
  const int total = doubled[0] + doubled[1] + doubled[2];
  Canvas box;
  SetBkMode(box.dc, OPAQUE);
  SetBkColor(box.dc, RGB(255, 255, 254));
  ASSERT_TRUE(ExtTextOut(box.dc, 10, 4, 0, nullptr, word.data(), int(word.size()), doubled));
  EXPECT_EQ(box.At(10 + total - 1, 5), 0xFFFFFEu);
  EXPECT_EQ(box.At(10 + total, 5), kWhite);

  Canvas spread;
  ASSERT_TRUE(ExtTextOut(spread.dc, 10, 4, 0, nullptr, word.data(), int(word.size()), doubled));
  std::vector<int> found;
  for (const char* letter : {MEM, LAMED, SHIN}) {
    Canvas alone;
    alone.Text(letter);
    const std::vector<int> at = spread.Find(alone);
    ASSERT_EQ(at.size(), 1u) << letter;
    found.push_back(at[0]);
  }
  EXPECT_LT(found[0], found[1]);
  EXPECT_LT(found[1], found[2]);
  // Each letter sits in its own cell: the first (rightmost) cell starts after the other two.
  EXPECT_GE(found[2], 10 + doubled[2] + doubled[1]);
}

// A long Hebrew paragraph wraps where its words' widths say, read from the
// paragraph laid out once: a line holds as many words as fit the width when
// measured alone, every line fits, and the widest line is as wide as those
// words alone. Joined Arabic cut inside a word (DT_EDITCONTROL) is cut where
// each piece, shaped as it stands, still fits, and each line draws as its
// piece alone (its letters at the cuts in their end forms). The same holds
// read right to left.
TEST(ShapedText, ParagraphsWrapWhereTheirWordsFit) {
  Canvas c;
  const std::string word = SHIN LAMED MEM;
  const int words = 60;
  std::string paragraph;
  for (int i = 0; i < words; ++i) paragraph += (i ? " " : "") + word;
  std::string fitting = word;
  int perLine = 1;
  const int width = 300;
  while (c.Width(fitting + " " + word) <= width) fitting += " " + word, ++perLine;
  TEXTMETRIC tm{};
  GetTextMetrics(c.dc, &tm);
  for (const UINT reading : {0u, UINT(DT_RTLREADING)}) {
    SCOPED_TRACE(reading);
    RECT r{0, 0, width, 0};
    const int height = DrawText(c.dc, paragraph.data(), int(paragraph.size()), &r, DT_WORDBREAK | DT_CALCRECT | reading);
    EXPECT_EQ(height, (words + perLine - 1) / perLine * tm.tmHeight);
    EXPECT_EQ(r.right, c.Width(fitting));
  }

  const std::string joined = BEH BEH BEH BEH BEH BEH BEH BEH BEH BEH;
  const int narrow = c.Width(BEH BEH BEH);
  RECT r{0, 0, narrow, 0};
  const int height = DrawText(c.dc, joined.data(), int(joined.size()), &r, DT_WORDBREAK | DT_EDITCONTROL | DT_CALCRECT);
  EXPECT_GE(height, 3 * tm.tmHeight);
  EXPECT_LE(r.right, narrow);
  EXPECT_GT(r.right, 0);

  const int lines = height / tm.tmHeight;
  Canvas wrapped(narrow, height);
  RECT box{0, 0, narrow, height};
  DrawText(wrapped.dc, joined.data(), int(joined.size()), &box, DT_WORDBREAK | DT_EDITCONTROL);
  size_t from = 0;  // of the word, drawn on the lines above
  for (int line = 0; line < lines; ++line) {
    SCOPED_TRACE(line);
    const int top = line * int(tm.tmHeight);
    size_t to = joined.size();  // the longest piece that draws as the line does
    for (; to > from; to -= std::string(BEH).size()) {
      Canvas alone(narrow, height);
      RECT lineBox{0, top, narrow, top + int(tm.tmHeight)};
      DrawText(alone.dc, joined.data() + from, int(to - from), &lineBox, DT_SINGLELINE | DT_NOPREFIX);
      bool same = true;
      for (int y = top; y < top + int(tm.tmHeight) && same; ++y)
        for (int x = 0; x < narrow && same; ++x) same = alone.At(x, y) == wrapped.At(x, y);
      if (same) break;
    }
    ASSERT_GT(to, from);
    from = to;
  }
  EXPECT_EQ(from, joined.size());
}

// A tabbed Hebrew line cut with "..." keeps as much as fits with its tabs at
// their stops: as wide as its kept text and the dots, within a tab and a
// letter of the column; a long one costs no more than the plain path's cut.
// A line of mixed pieces (joined Arabic, numbers, Latin), cut in either
// reading order, draws as its kept text typed with the dots.
TEST(ShapedText, TabbedLinesAreCutAtTheirStops) {
  Canvas c;
  std::string line;
  for (int i = 0; i < 400; ++i) line += std::string(i % 2 ? LAMED : SHIN) + "\t";
  TEXTMETRIC tm{};
  GetTextMetrics(c.dc, &tm);
  const int tab = 8 * tm.tmAveCharWidth;
  for (const int column : {150, 1000, 5000}) {
    SCOPED_TRACE(column);
    const UINT format = DT_EXPANDTABS | DT_END_ELLIPSIS | DT_SINGLELINE | DT_NOPREFIX;
    RECT r{0, 0, column, 0};
    DrawText(c.dc, line.data(), int(line.size()), &r, format | DT_CALCRECT);
    EXPECT_LE(r.right, column);
    EXPECT_GT(r.right, column - tab - c.Width(SHIN) - c.Width("..."));
  }

  const std::string mixed = SHIN LAMED MEM "\tab " SHIN "\t" BEH BEH BEH "\t12 " LAMED MEM "\t(" BEH BEH ")\t" SHIN
                            "\tcd\t" MEM LAMED SHIN " 7\t" BEH BEH "\t" SHIN LAMED;
  std::vector<size_t> cuts;  // after each whole character
  for (size_t i = 1; i <= mixed.size(); ++i)
    if (i == mixed.size() || (static_cast<unsigned char>(mixed[i]) & 0xC0) != 0x80) cuts.push_back(i);
  for (const UINT reading : {0u, UINT(DT_RTLREADING)})
    for (const int column : {130, 230, 330}) {
      SCOPED_TRACE(testing::Message() << reading << " " << column);
      const RECT box{10, 4, 10 + column, 36};
      Canvas cut;
      cut.Text(mixed, DT_EXPANDTABS | DT_END_ELLIPSIS | reading, box);
      int same = 0;
      for (const size_t keep : cuts) {
        Canvas typed;
        typed.Text(mixed.substr(0, keep) + "...", DT_EXPANDTABS | reading, box);
        same += typed.Pixels() == cut.Pixels();
      }
      EXPECT_EQ(same, 1);
    }
}

// Lines kept for a font go with it: fonts of several sizes made and deleted
// in turn (a new face may come where a deleted one was) each measure a line
// as that size does.
TEST(ShapedText, AFontMadeAfterAnotherWentMeasuresAsItsOwn) {
  Surface s(4, 4);
  const std::string name = "Ab " SHIN LAMED MEM ".mkv";
  std::vector<int> first(4, -1);
  for (int round = 0; round < 24; ++round) {
    const int size = round % 4;
    HFONT font = MakeFont(-(10 + 6 * size), "DejaVu Sans");
    HGDIOBJ old = SelectObject(s.dc, font);
    SIZE sz{};
    ASSERT_TRUE(GetTextExtentPoint32(s.dc, name.data(), int(name.size()), &sz));
    if (first[size] < 0) first[size] = sz.cx;
    EXPECT_EQ(sz.cx, first[size]) << "round " << round;
    SelectObject(s.dc, old);
    DeleteObject(font);
  }
  EXPECT_LT(first[0], first[3]);
}

// A right-to-left run of thousands of characters reads as a short one: its
// last letter stands leftmost in a left-to-right line, and its first letter
// rightmost in a line read right to left.
TEST(ShapedText, LongRunsKeepTheirOrder) {
  std::string run;
  for (int i = 0; i < 1500; ++i) run += SHIN LAMED MEM " ";
  struct Case {
    std::string text;
    UINT format;
    const char* letter;  // found at the line's left edge (DT_LEFT) or right edge (DT_RIGHT)
  };
  const Case cases[] = {{run + LAMED, DT_LEFT, LAMED}, {SHIN " " + run, DT_RIGHT | DT_RTLREADING, SHIN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Canvas line;
    line.Text(c.text, c.format);
    Canvas alone;
    alone.Text(c.letter, c.format);
    const std::vector<int> at = line.Find(alone);
    ASSERT_FALSE(at.empty());
    EXPECT_EQ(c.format & DT_RIGHT ? at.back() : at.front(), alone.InkColumns().first);
  }
}

// Far more names than the shaped texts kept: the first ones measured are let go long before they are
// measured again, and each measures as it did.
TEST(ShapedText, NamesLetGoMeasureAsTheyDid) {
  Canvas c;
  const char* const words[] = {SHIN LAMED, BEH BEH, "Ab", MEM SHIN, "12", BEH " " BEH};
  std::vector<std::string> names;
  std::vector<int> widths;
  for (int i = 0; i < 16000; ++i) {
    names.push_back(std::string(words[i % 6]) + " " + std::to_string(i) + " " + words[i / 6 % 6] + ".mkv");
    widths.push_back(c.Width(names.back()));
  }
  for (size_t i = names.size(); i-- > 0;) ASSERT_EQ(c.Width(names[i]), widths[i]) << names[i];
}

// Words are shaped one at a time, and each kept for the next time it comes, only where nothing reaches
// from one to the next across the space between them: DejaVu Sans makes one glyph of a space and the
// fatha after it (the fatha's spacing form), so the word that ends with that space is not shaped apart
// from the fatha, though the same word was shaped and kept alone just before. The line draws as the same
// line typed with the spacing form, in either reading order.
TEST(ShapedText, AWordIsShapedApartOnlyWhereNothingReachesAcrossTheSpace) {
  for (const UINT reading : {0u, UINT(DT_RTLREADING)}) {
    SCOPED_TRACE(reading);
    Canvas spaced, typed, kept;
    kept.Text(BEH BEH " ", reading);
    kept.Text(BEH BEH " " BEH BEH, reading);
    spaced.Text(BEH BEH " \u064E" BEH BEH, reading);
    typed.Text(BEH BEH "\uFE76" BEH BEH, reading);
    EXPECT_EQ(spaced.Pixels(), typed.Pixels());
  }
}

// Words met for the first time are shaped several in one buffer and then kept one by one: a line of new
// words draws as the same line made of the same words each shaped alone before, pointed Hebrew (marks
// placed off their pen) and joined Arabic, in either reading order.
TEST(ShapedText, NewWordsShapedTogetherDrawAsEachAlone) {
  const std::vector<std::u32string> alphabets = {
      {0x05D0, 0x05D1, 0x05D2, 0x05D3, 0x05D4, 0x05D5, 0x05D6, 0x05D7, 0x05D8, 0x05D9, 0x05DB, 0x05DC, 0x05DE},
      {0x0628, 0x062A, 0x062B, 0x062C, 0x062D, 0x0633, 0x0634, 0x0635, 0x0639, 0x0641, 0x0642, 0x0644, 0x0645}};
  const char32_t points[] = {0x05B4, 0x05B7, 0x05B8, 0x05BC};
  const auto utf8 = [](char32_t c) {
    return std::string{char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
  };
  unsigned seed = 97;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u, seed >> 10; };
  // Words no other test draws: 40 of 2 to 4 letters, the Hebrew ones with a point on some letters.
  const auto wordsOf = [&](const std::u32string& letters, bool pointed) {
    std::vector<std::string> words;
    for (int i = 0; i < 40; ++i) {
      std::string w;
      for (unsigned k = 0, n = 2 + next() % 3; k < n; ++k) {
        w += utf8(letters[next() % letters.size()]);
        if (pointed && next() % 2) w += utf8(points[next() % std::size(points)]);
      }
      words.push_back(w);
    }
    return words;
  };
  for (const UINT reading : {0u, UINT(DT_RTLREADING)})
    for (size_t a = 0; a < alphabets.size(); ++a) {
      SCOPED_TRACE(testing::Message() << "reading " << reading << ", alphabet " << a);
      const std::vector<std::string> words = wordsOf(alphabets[a], a == 0);
      std::string line;
      for (const std::string& w : words) line += w + " ";
      // Each word shaped alone and kept (with the space after it, as the line holds it), then the line.
      Canvas alone(1800, 40), scratch(1800, 40), together(1800, 40);
      for (const std::string& w : words) scratch.Text(w + " ", reading);
      alone.Text(line, reading, RECT{10, 4, 1790, 36});
      // Far more words than are kept let those go (Arabic words of four letters, each another); the same
      // line and one space more where it reads last (drawn alike, a text not shaped before) meets its
      // words anew.
      std::string others;
      for (size_t i = 0; i < 3000; ++i)
        for (size_t k = 0, n = i; k < 5; ++k, n /= 13) others += k < 4 ? utf8(alphabets[1][n % 13]) : " ";
      scratch.Text(others, reading);
      together.Text(reading ? " " + line : line + " ", reading, RECT{10, 4, 1790, 36});
      EXPECT_EQ(alone.Pixels(), together.Pixels());
    }
}

}  // namespace
