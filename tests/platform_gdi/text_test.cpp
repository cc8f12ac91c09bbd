#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform_gdi/GdiTestUtil.h"

namespace {

struct FontScope {
  FontScope(HDC dc, HFONT f) : dc(dc), font(f), old(SelectObject(dc, f)) {}
  ~FontScope() {
    SelectObject(dc, old);
    DeleteObject(font);
  }
  HDC dc;
  HFONT font;
  HGDIOBJ old;
};

SIZE Extent(HDC dc, const std::string& s) {
  SIZE sz{-1, -1};
  EXPECT_TRUE(GetTextExtentPoint32(dc, s.data(), int(s.size()), &sz));
  return sz;
}

// Faces the window definitions name are drawn with their free stand-ins, faces
// that exist are kept, and anything else is DejaVu Sans on every machine.
TEST(Fonts, NamedFacesGetTheirStandInsAndUnknownOnesDejaVuSans) {
  const std::pair<const char*, const char*> cases[] = {
      {"Tahoma", "Liberation Sans"},          {"tahoma", "Liberation Sans"},
      {"MS Sans Serif", "Liberation Sans"},   {"No Such Face 123", "DejaVu Sans"},
      {"", "DejaVu Sans"},                    {"DejaVu Sans Mono", "DejaVu Sans Mono"},
  };
  for (const auto& [face, family] : cases) {
    HFONT f = MakeFont(-12, face);
    char name[64] = {};
    ASSERT_TRUE(GetFontFamilyName(f, name, sizeof name));
    EXPECT_STREQ(name, family) << face;
    DeleteObject(f);
  }
}

// Relations rather than pinned numbers, so that a new release of the font
// package does not break the test: the cell follows the requested height,
// larger and bolder text is wider, and measuring is additive and repeatable.
TEST(Fonts, ExtentsAndMetricsFollowTheRequestedSize) {
  struct Case {
    int height;
    int weight;
  };
  const Case cases[] = {{-11, FW_NORMAL}, {-16, FW_NORMAL}, {-16, FW_BOLD}};
  const std::string text = "Hello, World";
  Surface s(4, 4);
  std::vector<SIZE> sizes;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + (c.weight == FW_BOLD ? " bold" : ""));
    FontScope font(s.dc, MakeFont(c.height, "Tahoma", c.weight));
    const SIZE sz = Extent(s.dc, text);
    TEXTMETRIC tm;
    ASSERT_TRUE(GetTextMetrics(s.dc, &tm));
    // A negative height is the character height: the cell adds the internal leading.
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_EQ(tm.tmInternalLeading, tm.tmHeight + c.height);
    EXPECT_GE(tm.tmInternalLeading, 0);
    EXPECT_GT(tm.tmAscent, tm.tmDescent);
    EXPECT_GT(tm.tmDescent, 0);
    EXPECT_EQ(sz.cy, tm.tmHeight);
    // Latin text is a few tenths of the height wide per character.
    EXPECT_GT(sz.cx, LONG(text.size()) * -c.height * 3 / 10);
    EXPECT_LT(sz.cx, LONG(text.size()) * -c.height * 8 / 10);
    // Widths add up (no kerning between runs) and measuring again gives the same.
    EXPECT_EQ(Extent(s.dc, "Hello,").cx + Extent(s.dc, " World").cx, sz.cx);
    EXPECT_EQ(Extent(s.dc, text).cx, sz.cx);
    EXPECT_GT(Extent(s.dc, "WWW").cx, Extent(s.dc, "iii").cx);
    sizes.push_back(sz);
  }
  // Larger text is taller and wider, in proportion within rounding; bold is wider still.
  EXPECT_GT(sizes[1].cy, sizes[0].cy);
  EXPECT_NEAR(double(sizes[1].cx) / sizes[0].cx, 16.0 / 11.0, 0.15);
  EXPECT_EQ(sizes[2].cy, sizes[1].cy);
  EXPECT_GT(sizes[2].cx, sizes[1].cx);
  // A positive height is the cell height.
  FontScope cell(s.dc, MakeFont(19));
  TEXTMETRIC tm;
  GetTextMetrics(s.dc, &tm);
  EXPECT_NEAR(tm.tmHeight, 19, 1);
}

// A font measured without a DC answers as a new memory DC does with the handle
// selected, the system font when the handle is none or no longer a font.
TEST(Fonts, MeasuredWithoutADcAsThroughANewOne) {
  HFONT underlined = MakeFont(-13, "Tahoma", FW_BOLD);
  LOGFONT lf{};
  GetObject(underlined, sizeof lf, &lf);
  DeleteObject(underlined);
  lf.lfUnderline = TRUE;
  underlined = CreateFontIndirect(&lf);
  HFONT gone = MakeFont(-20);
  DeleteObject(gone);
  const HFONT fonts[] = {MakeFont(-11), underlined, nullptr, gone};
  const std::string text = "Measured \xC3\xA9";
  for (HFONT f : fonts) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, f);
    TEXTMETRIC viaDc{}, direct{};
    ASSERT_TRUE(GetTextMetrics(dc, &viaDc));
    ASSERT_TRUE(GetFontTextMetrics(f, &direct));
    const auto fields = [](const TEXTMETRIC& m) {
      return std::vector<long>{m.tmHeight, m.tmAscent, m.tmDescent, m.tmInternalLeading, m.tmExternalLeading,
                               m.tmAveCharWidth, m.tmMaxCharWidth, m.tmWeight, m.tmItalic, m.tmUnderlined,
                               m.tmStruckOut, m.tmPitchAndFamily};
    };
    EXPECT_EQ(fields(viaDc), fields(direct));
    SIZE a{}, b{};
    ASSERT_TRUE(GetTextExtentPoint32(dc, text.data(), int(text.size()), &a));
    ASSERT_TRUE(GetFontTextExtent(f, text.data(), int(text.size()), &b));
    EXPECT_EQ(a.cx, b.cx);
    EXPECT_EQ(a.cy, b.cy);
    if (old) SelectObject(dc, old);
    DeleteDC(dc);
  }
  TEXTMETRIC tm{};
  GetFontTextMetrics(underlined, &tm);
  EXPECT_TRUE(tm.tmUnderlined);
  SIZE sz{};
  EXPECT_FALSE(GetFontTextExtent(fonts[0], nullptr, 3, &sz));
  EXPECT_FALSE(GetFontTextMetrics(fonts[0], nullptr));
  DeleteObject(fonts[0]);
  DeleteObject(underlined);
}

TEST(Text, TextOutPaintsInsideItsCellOnly) {
  Surface s(80, 30);
  s.Fill(0x00FFFFFF);
  FontScope font(s.dc, MakeFont(-16));
  SetBkMode(s.dc, TRANSPARENT);
  SetTextColor(s.dc, RGB(0, 0, 0));
  ASSERT_TRUE(TextOut(s.dc, 5, 3, "Wg", 2));
  const SIZE sz = Extent(s.dc, "Wg");
  int dark = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 80; ++x) {
      if (s.At(x, y) == 0x00FFFFFF) continue;
      ++dark;
      EXPECT_TRUE(x >= 5 && x < 5 + sz.cx + 1 && y >= 3 && y < 3 + sz.cy) << x << "," << y;
    }
  EXPECT_GT(dark, 20);

  // Opaque mode fills the whole cell with the background colour first.
  s.Fill(0);
  SetBkMode(s.dc, OPAQUE);
  SetBkColor(s.dc, RGB(0, 0, 255));
  SetTextColor(s.dc, RGB(255, 255, 255));
  TextOut(s.dc, 0, 0, "Wg", 2);
  EXPECT_EQ(s.At(0, sz.cy - 1), 0x000000FFu);
  EXPECT_EQ(s.At(sz.cx, 0), 0u);

  // The same drawing gives the same pixels.
  Surface again(80, 30);
  again.Fill(0);
  FontScope font2(again.dc, MakeFont(-16));
  SetBkColor(again.dc, RGB(0, 0, 255));
  SetTextColor(again.dc, RGB(255, 255, 255));
  TextOut(again.dc, 0, 0, "Wg", 2);
  EXPECT_EQ(std::memcmp(s.bits, again.bits, size_t(80 * 4 * 30)), 0);
}

// Ink is blended alike whatever the pixels' layout: text drawn in a colour over
// pixels of every value on a 32-bit bitmap has the colours the same text gets
// on a 24-bit one, at every offset, size and colour; the fourth byte of a
// 32-bit pixel becomes 0 where ink falls (as black on white shows it) and
// stays as it was elsewhere.
TEST(Text, InkBlendsAlikeIntoEveryPixelLayout) {
  const int w = 97, h = 30;
  const auto noise = [](int x, int y) { return uint32_t(x * 2654435761u ^ y * 40503u) * 2246822519u; };
  for (const COLORREF colour : {RGB(0, 0, 0), RGB(200, 30, 90), RGB(255, 255, 255)})
    for (const int height : {-9, -16, -23})
      for (const int offset : {0, 1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << colour << " " << height << " " << offset);
        Surface wide(w, h), narrow(w, h, 24), ink(w, h, 24);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            wide.At(x, y) = noise(x, y) | 0x01000000u;  // no pixel's fourth byte is 0 before
            std::memcpy(static_cast<uint8_t*>(narrow.bits) + size_t(h - 1 - y) * DibStride(w, 24) + 3 * x,
                        &wide.At(x, y), 3);
            std::memset(static_cast<uint8_t*>(ink.bits) + size_t(h - 1 - y) * DibStride(w, 24) + 3 * x, 0xFF, 3);
          }
        const std::vector<uint32_t> before = wide.Pixels();
        for (Surface* s : {&wide, &narrow, &ink}) {
          FontScope font(s->dc, MakeFont(height));
          SetBkMode(s->dc, TRANSPARENT);
          SetTextColor(s->dc, s == &ink ? RGB(0, 0, 0) : colour);
          ASSERT_TRUE(TextOut(s->dc, offset, 2, "Wave lijm 0123 &%@", 18));
        }
        int inked = 0;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const size_t at = size_t(h - 1 - y) * DibStride(w, 24) + 3 * size_t(x);
            uint32_t rgb = 0, black = 0;
            std::memcpy(&rgb, static_cast<uint8_t*>(narrow.bits) + at, 3);
            std::memcpy(&black, static_cast<uint8_t*>(ink.bits) + at, 3);
            const uint32_t got = wide.At(x, y);
            ASSERT_EQ(got & 0xFFFFFF, rgb) << x << "," << y;
            const bool inkHere = black != 0xFFFFFF;
            inked += inkHere;
            ASSERT_EQ(got >> 24, inkHere ? 0 : before[size_t(y) * w + x] >> 24) << x << "," << y;
          }
        EXPECT_GT(inked, 100);
      }
}

// A font with an escapement of a quarter turn draws its text turned about the
// reference point: upward from it for +90 degrees, downward for -90, and
// upside down for 180; the level extent is the turned box's length.
TEST(Text, TurnedFontsDrawAroundTheReferencePoint) {
  struct Case {
    int escapement;
    int dx0, dy0, dx1, dy1;  // the box, as multiples of (length, height) from the reference point
  };
  const Case cases[] = {{900, 0, -1, 1, 0}, {-2700, 0, -1, 1, 0}, {-900, -1, 0, 0, 1}, {2700, -1, 0, 0, 1},
                        {1800, -1, -1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escapement);
    Surface s(120, 120);
    s.Fill(0x00FFFFFF);
    LOGFONT lf;
    lf.lfHeight = -16;
    lf.lfEscapement = lf.lfOrientation = c.escapement;
    std::strncpy(lf.lfFaceName, "DejaVu Sans", LF_FACESIZE - 1);
    FontScope font(s.dc, CreateFontIndirect(&lf));
    SetBkMode(s.dc, TRANSPARENT);
    SetTextColor(s.dc, RGB(0, 0, 0));
    const SIZE sz = Extent(s.dc, "Wgh");
    ASSERT_TRUE(TextOut(s.dc, 60, 60, "Wgh", 3));
    const bool upright = c.escapement % 1800 == 0;
    const int w = upright ? sz.cx : sz.cy, h = upright ? sz.cy : sz.cx;
    const int left = 60 + (c.dx0 ? -w : 0), top = 60 + (c.dy0 ? -h : 0);
    int dark = 0;
    RECT ink{1000, 1000, -1, -1};
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 120; ++x) {
        if (s.At(x, y) == 0x00FFFFFF) continue;
        ++dark;
        ink = RECT{std::min(ink.left, x), std::min(ink.top, y), std::max(ink.right, x + 1), std::max(ink.bottom, y + 1)};
        EXPECT_TRUE(x >= left - 1 && x <= left + w && y >= top - 1 && y <= top + h) << x << "," << y;
      }
    EXPECT_GT(dark, 20);
    // The text runs along the turned direction: its ink is longer that way.
    if (upright)
      EXPECT_GT(ink.right - ink.left, ink.bottom - ink.top);
    else
      EXPECT_GT(ink.bottom - ink.top, ink.right - ink.left);
  }
}

TEST(DrawText, WordWrapTable) {
  Surface s(400, 200);
  FontScope font(s.dc, MakeFont(-12));
  TEXTMETRIC tm;
  GetTextMetrics(s.dc, &tm);
  const std::string text = "The quick brown fox jumps over the lazy dog";
  const LONG full = Extent(s.dc, text).cx;
  LONG longest = 0;
  for (const char* word : {"The", "quick", "brown", "fox", "jumps", "over", "the", "lazy", "dog"})
    longest = std::max(longest, Extent(s.dc, word).cx);
  struct Case {
    const char* name;
    std::string text;
    int width;
    UINT flags;
    int lines;
    bool fitsWidth;  // the measured width stays within the given one
  };
  const Case cases[] = {
      {"fits on one line", text, full, DT_WORDBREAK, 1, true},
      {"one pixel short", text, full - 1, DT_WORDBREAK, 2, true},
      {"one word per line", text, longest, DT_WORDBREAK, 9, true},
      {"word wider than the line stays whole", text, 10, DT_WORDBREAK, 9, false},
      {"edit control cuts long words", "abcdefghij", Extent(s.dc, "abcde").cx, DT_WORDBREAK | DT_EDITCONTROL, 2, true},
      {"line breaks", "a\nb\r\nc", 400, 0, 3, true},
      {"a carriage return alone breaks too", "a\rb\r\nc", 400, DT_WORDBREAK, 3, true},
      {"empty paragraph kept", "a\n\nb", 400, DT_WORDBREAK, 3, true},
      {"single line ignores breaks", "a\nb", 400, DT_SINGLELINE | DT_WORDBREAK, 1, true},
      {"no wrap without the flag", text, 10, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RECT r{10, 20, 10 + c.width, 20};
    const int height = DrawText(s.dc, c.text.c_str(), -1, &r, c.flags | DT_CALCRECT);
    EXPECT_EQ(height, c.lines * tm.tmHeight);
    EXPECT_EQ(r.bottom - r.top, height);
    EXPECT_EQ(r.left, 10);
    if (c.fitsWidth) {
      EXPECT_LE(r.right - r.left, c.width);
    } else {
      EXPECT_GT(r.right - r.left, c.width);
    }
  }
}

TEST(DrawText, EllipsisPrefixAndAlignment) {
  Surface s(300, 60);
  FontScope font(s.dc, MakeFont(-12));
  const std::string text = "C:\\Videos\\A rather long file name.mkv";
  const LONG full = Extent(s.dc, text).cx;
  const LONG dots = Extent(s.dc, "...").cx;
  struct Case {
    int width;
    LONG expectedMax;  // upper bound of the measured width
    bool cut;
  };
  for (const Case& c : {Case{int(full), full, false}, Case{int(full) - 1, full - 1, true}, Case{60, 60, true},
                        Case{dots, dots, true}, Case{2, dots, true}}) {
    SCOPED_TRACE(c.width);
    RECT r{0, 0, c.width, 0};
    DrawText(s.dc, text.c_str(), -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS | DT_CALCRECT | DT_NOPREFIX);
    EXPECT_LE(r.right, c.expectedMax);
    if (c.cut) {
      EXPECT_LT(r.right, full);
    }
    EXPECT_GE(r.right, c.cut ? dots : full);
  }

  // "&" marks a prefix unless DT_NOPREFIX; "&&" is one "&".
  auto width = [&](const char* t, UINT f) {
    RECT r{0, 0, 300, 0};
    DrawText(s.dc, t, -1, &r, f | DT_CALCRECT | DT_SINGLELINE);
    return r.right;
  };
  EXPECT_EQ(width("&File", 0), Extent(s.dc, "File").cx);
  EXPECT_EQ(width("&File", DT_NOPREFIX), Extent(s.dc, "&File").cx);
  EXPECT_EQ(width("A&&B", 0), Extent(s.dc, "A&B").cx);

  // Alignment: right-aligned text ends at the right edge, centred text is balanced.
  const LONG w = Extent(s.dc, "Mid").cx;
  for (UINT align : {DT_LEFT, DT_CENTER, DT_RIGHT}) {
    s.Fill(0x00FFFFFF);
    SetBkMode(s.dc, TRANSPARENT);
    RECT r{0, 0, 300, 60};
    DrawText(s.dc, "Mid", 3, &r, align | DT_SINGLELINE | DT_VCENTER);
    int minX = 300, maxX = -1, minY = 60, maxY = -1;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 300; ++x)
        if (s.At(x, y) != 0x00FFFFFF) {
          minX = std::min(minX, x);
          maxX = std::max(maxX, x);
          minY = std::min(minY, y);
          maxY = std::max(maxY, y);
        }
    const int start = align == DT_LEFT ? 0 : align == DT_CENTER ? (300 - w) / 2 : 300 - w;
    EXPECT_GE(minX, start - 1) << align;
    EXPECT_LE(maxX, start + w) << align;
    EXPECT_GT(minY, 15);  // vertically centred
    EXPECT_LT(maxY, 45);
  }

  // Clipped to the rectangle unless DT_NOCLIP.
  s.Fill(0x00FFFFFF);
  RECT narrow{0, 0, 5, 60};
  DrawText(s.dc, "WWWW", -1, &narrow, DT_SINGLELINE);
  for (int y = 0; y < 60; ++y)
    for (int x = 5; x < 300; ++x) ASSERT_EQ(s.At(x, y), 0x00FFFFFFu);
}

// A caption drawn with its prefixes underlines the one letter a control or menu takes as its own
// (never a space after a stray "&", nor a second marked letter) and shows no "&" it does not spell.
TEST(DrawText, UnderlinesTheCaptionsLetterAlone) {
  Surface s(300, 30);
  FontScope font(s.dc, MakeFont(-16));
  SetBkMode(s.dc, TRANSPARENT);
  SetTextColor(s.dc, RGB(0, 0, 0));
  const auto drawn = [&](const std::string& caption, UINT flags) {
    s.Fill(0x00FFFFFF);
    RECT r{0, 0, 300, 30};
    DrawText(s.dc, caption.c_str(), -1, &r, flags | DT_SINGLELINE | DT_EXPANDTABS);
    return s.Pixels();
  };
  struct Case {
    std::string caption;
    std::string shown;   // the text drawn
    std::string before;  // shown before the underlined letter
    std::string letter;  // empty: none underlined
  };
  const Case cases[] = {
      {"Save & close", "Save  close", "", ""},
      {"& &Xylo", " Xylo", " ", "X"},
      {"Save & &close", "Save  close", "Save  ", "c"},
      {"&&Go", "&Go", "", ""},
      {"&File", "File", "", "F"},
      {"&File &Edit", "File Edit", "", "F"},
      {"Go&", "Go", "", ""},
      {"&\xc3\x84ndern", "\xc3\x84ndern", "", "\xc3\x84"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    const std::vector<uint32_t> hidden = drawn(c.caption, DT_HIDEPREFIX);
    ASSERT_EQ(hidden, drawn(c.shown, DT_NOPREFIX));
    const std::vector<uint32_t> shown = drawn(c.caption, 0);
    int minX = INT_MAX, maxX = -1;
    for (size_t i = 0; i < shown.size(); ++i)
      if (shown[i] != hidden[i]) {
        minX = std::min(minX, int(i % 300));
        maxX = std::max(maxX, int(i % 300));
      }
    if (c.letter.empty()) {
      EXPECT_EQ(maxX, -1) << "underlined from x=" << minX;
      continue;
    }
    // The underline runs under the letter's advance, and nowhere else.
    const int from = c.before.empty() ? 0 : int(Extent(s.dc, c.before).cx);
    const int to = int(Extent(s.dc, c.before + c.letter).cx);
    EXPECT_GE(minX, from - 1);
    EXPECT_LE(minX, from + 1);
    EXPECT_LE(maxX, to);
    EXPECT_GE(maxX, to - 2);
  }
}

// Faces are found once and shared: a font made while another of its face
// lives, or again after all were freed, measures exactly as the first did.
TEST(Fonts, TheSameFontMadeAgainMeasuresTheSame) {
  HDC dc = CreateCompatibleDC(nullptr);
  for (int height : {-13, 0, 16}) {
    for (const char* face : {"DejaVu Sans", "No Such Face 123"}) {
      SIZE first, shared, again;
      {
        FontScope a(dc, MakeFont(height, face, FW_BOLD));
        first = Extent(dc, "Menu item");
        HFONT other = MakeFont(height, face, FW_BOLD);
        FontScope b(dc, other);
        shared = Extent(dc, "Menu item");
      }
      {
        FontScope c(dc, MakeFont(height, face, FW_BOLD));
        again = Extent(dc, "Menu item");
      }
      EXPECT_EQ(shared.cx, first.cx) << face << " " << height;
      EXPECT_EQ(again.cx, first.cx) << face << " " << height;
      EXPECT_EQ(again.cy, first.cy) << face << " " << height;
    }
  }
  DeleteDC(dc);
}

// Every size of a font file draws from one open face: a size drawn while
// other sizes of its file are in use, drawn just after another, or drawn once
// the others were freed, draws exactly as it does when it is the only one.
TEST(Fonts, SizesOfOneFileDrawAsEachDoesAlone) {
  const int heights[] = {-11, -24, 19};  // 19: a cell height, sized through the open face
  const auto draw = [](HFONT font, const std::string& text) {
    Surface s(240, 48);
    const std::vector<uint32_t> pixels = DrawnOnWhite(s, font, text, 2, 2);
    EXPECT_NE(std::count(pixels.begin(), pixels.end(), 0x00FFFFFFu), std::ptrdiff_t(pixels.size())) << text;
    return pixels;
  };
  const std::string first = "Sizes 0123", later = "shared Wxyz";
  std::vector<std::vector<uint32_t>> alone[2];
  for (int h : heights) {
    for (int k = 0; k < 2; ++k) {
      HFONT f = MakeFont(h, "Tahoma", FW_BOLD);
      alone[k].push_back(draw(f, k == 0 ? first : later));
      DeleteObject(f);
    }
  }
  HFONT fonts[3];
  for (int i = 0; i < 3; ++i) fonts[i] = MakeFont(heights[i], "Tahoma", FW_BOLD);
  // Each draws its first glyphs right after another size drew its own.
  for (int i : {1, 0, 2}) EXPECT_EQ(draw(fonts[i], first), alone[0][size_t(i)]) << heights[i];
  // The size drawn last goes first; the others load new glyphs from the file it shared.
  DeleteObject(fonts[2]);
  for (int i : {0, 1}) EXPECT_EQ(draw(fonts[i], later), alone[1][size_t(i)]) << heights[i];
  DeleteObject(fonts[0]);
  DeleteObject(fonts[1]);
}

// A character the font's face lacks is drawn and measured with the face
// fontconfig ranks next that has it: CJK letters in a Latin font come from
// WenQuanYi Micro Hei (which scripts/install-deps.sh installs), drawn on the
// font's baseline. A character no installed face has stays the face's own
// missing-glyph box.
TEST(Fonts, CharactersTheFaceLacksComeFromAFaceThatHasThem) {
  HFONT latin = MakeFont(-16, "Tahoma"), cjk = MakeFont(-16, "WenQuanYi Micro Hei");
  char name[64] = {};
  ASSERT_TRUE(GetFontFamilyName(cjk, name, sizeof name));
  ASSERT_STREQ(name, "WenQuanYi Micro Hei") << "fonts-wqy-microhei is missing: run scripts/install-deps.sh";
  TEXTMETRIC latinTm, cjkTm;
  ASSERT_TRUE(GetFontTextMetrics(latin, &latinTm));
  ASSERT_TRUE(GetFontTextMetrics(cjk, &cjkTm));
  Surface s(240, 40, 32, true);
  // The pixels of text drawn black on white at (x, y), and its width.
  const auto draw = [&](HFONT f, const std::string& text, int x = 2, int y = 4) {
    const std::vector<uint32_t> pixels = DrawnOnWhite(s, f, text, x, y);
    EXPECT_NE(std::count(pixels.begin(), pixels.end(), 0x00FFFFFFu), std::ptrdiff_t(pixels.size())) << text;
    return pixels;
  };
  const auto width = [&](HFONT f, const std::string& text) {
    SIZE sz{};
    EXPECT_TRUE(GetFontTextExtent(f, text.data(), int(text.size()), &sz));
    return sz.cx;
  };

  // The letters are the other face's, on the Latin font's baseline, and measure as there.
  const std::string letters = "日本";
  EXPECT_EQ(draw(latin, letters), draw(cjk, letters, 2, 4 + latinTm.tmAscent - cjkTm.tmAscent));
  EXPECT_EQ(width(latin, letters), width(cjk, letters));
  // Not the box: characters no face has draw that, one like the other.
  const std::string box = "\U0010FFFD", otherBox = "\U0010FFFC";
  EXPECT_EQ(draw(latin, box), draw(latin, otherBox));
  EXPECT_NE(draw(latin, "日"), draw(latin, box));
  EXPECT_NE(draw(latin, "本"), draw(latin, box));

  // A mixed name measures and draws as its pieces do.
  const std::string head = "My clip ñ ", tail = ".mp4";
  EXPECT_EQ(width(latin, head + letters + tail), width(latin, head) + width(cjk, letters) + width(latin, tail));
  const std::vector<uint32_t> mixed = draw(latin, head + letters + tail);
  s.Fill(0x00FFFFFF);
  HGDIOBJ old = SelectObject(s.dc, latin);
  int x = 2;
  for (const std::string& piece : {head, letters, tail}) {
    TextOut(s.dc, x, 4, piece.data(), int(piece.size()));
    x += width(latin, piece);
  }
  SelectObject(s.dc, old);
  EXPECT_EQ(mixed, s.Pixels());
  DeleteObject(latin);
  DeleteObject(cjk);
}

// Sizes and advances at the ends of their types: a font asked for the most
// negative height, or any height past the largest size, measures as that
// largest size; caller-given advances whose sum passes the int range draw
// as advances that push the rest of the text far off the surface do.
TEST(Text, HeightsAndAdvancesAtTheEndsOfTheirRange) {
  Surface s(240, 40);
  TEXTMETRIC largest{};
  {
    FontScope font(s.dc, MakeFont(-2048));
    ASSERT_TRUE(GetTextMetrics(s.dc, &largest));
  }
  for (const LONG height : {INT_MIN, -INT_MAX, INT_MAX, -100000}) {
    SCOPED_TRACE(height);
    FontScope font(s.dc, MakeFont(height));
    TEXTMETRIC tm{};
    ASSERT_TRUE(GetTextMetrics(s.dc, &tm));
    EXPECT_EQ(tm.tmHeight, largest.tmHeight);
    RECT r{0, 0, 200, 0};
    EXPECT_EQ(DrawText(s.dc, "Ab\ncd", -1, &r, DT_CALCRECT), 2 * largest.tmHeight);
  }

  struct Case {
    std::string text;
    std::vector<int> dx;
  };
  const Case cases[] = {
      {"abc", {INT_MAX, INT_MAX, 5}},
      {"abc", {5, INT_MIN, INT_MIN}},
      {"\u05E9\u05DC\u05DD", {INT_MAX, INT_MAX, 7}},  // shaped: cells in visual order, the last letter's first
      {"\u05E9\u05DC\u05DD", {INT_MIN, INT_MIN, 7}},
  };
  FontScope font(s.dc, MakeFont(-16));
  SetBkMode(s.dc, OPAQUE);
  SetBkColor(s.dc, RGB(0, 0, 255));
  SetTextColor(s.dc, RGB(0, 0, 0));
  const auto draw = [&](const std::string& text, const std::vector<int>& dx) {
    s.Fill(0x00FFFFFF);
    EXPECT_TRUE(ExtTextOut(s.dc, 10, 4, 0, nullptr, text.data(), int(text.size()), dx.data()));
    return s.Pixels();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<int> far = c.dx;
    for (int& d : far)
      if (d == INT_MAX || d == INT_MIN) d = d > 0 ? 1 << 20 : -(1 << 20);
    EXPECT_EQ(draw(c.text, c.dx), draw(c.text, far));
  }
}

}  // namespace
