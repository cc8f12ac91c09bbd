#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform_gdi/GdiTestUtil.h"

namespace {

// Worker threads draw on bitmaps of their own (video hooks do); the shared parts
// (handle registry, stock objects, font and glyph caches) must hold up.
TEST(Threads, ThreadsDrawingOnTheirOwnBitmaps) {
  std::vector<std::vector<uint8_t>> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &results] {
      for (int round = 0; round < 20; ++round) {
        Surface s(64, 24), overlay(64, 24);
        overlay.Fill(0x80404040);
        LOGFONT lf;
        lf.lfHeight = -12 - (round % 3);
        std::strcpy(lf.lfFaceName, "DejaVu Sans");
        HFONT font = CreateFontIndirect(&lf);
        HGDIOBJ old = SelectObject(s.dc, font);
        SetTextColor(s.dc, RGB(255, 255, 255));
        SetBkMode(s.dc, TRANSPARENT);
        RECT r{0, 0, 64, 24};
        DrawText(s.dc, "Frame 0042", -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
        AlphaBlend(s.dc, 0, 0, 64, 24, overlay.dc, 0, 0, 64, 24, BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA});
        SelectObject(s.dc, old);
        DeleteObject(font);
        if (round == 18) {
          const auto* p = static_cast<const uint8_t*>(s.bits);
          results[size_t(t)].assign(p, p + 64 * 24 * 4);
        }
      }
    });
  for (auto& th : threads) th.join();
  // Same drawing, same pixels, whichever thread drew it.
  for (int t = 1; t < 4; ++t) EXPECT_EQ(results[size_t(t)], results[0]);
}

// Right-to-left text is shaped once and kept for its font, and so are the
// words of joined and pointed text: threads wrapping and drawing Hebrew and
// Arabic lines while each makes and deletes its fonts (a deleted font's kept
// lines and words go with it) draw what one thread alone draws.
TEST(Threads, ThreadsShapingTextWhileTheirFontsGo) {
  const std::string text =
      "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD 42 \u05E9\u05DC\u05D5\u05DD "
      "\u0628\u064A\u062A \u0628\u064A\u062A \u05E9\u05B8\u05DC\u05D5\u05B9\u05DD \u0628\u064A\u062A";
  const auto draw = [&](int round) {
    Surface s(120, 64);
    s.Fill(0x00FFFFFF);
    HFONT font = MakeFont(-12 - round % 3);
    HGDIOBJ old = SelectObject(s.dc, font);
    SetBkMode(s.dc, TRANSPARENT);
    RECT r{0, 0, 120, 64};
    DrawText(s.dc, text.data(), int(text.size()), &r, DT_WORDBREAK | DT_RIGHT | DT_RTLREADING);
    SelectObject(s.dc, old);
    DeleteObject(font);
    return s.Pixels();
  };
  std::vector<std::vector<uint32_t>> alone;
  for (int round = 0; round < 3; ++round) alone.push_back(draw(round));
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = t; round < t + 15; ++round)
        if (draw(round) != alone[size_t(round % 3)]) ++mismatches[size_t(t)];
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
