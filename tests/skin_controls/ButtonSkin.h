#pragma once
// A skin made in code for the button handlers: each state of the button
// sections in its own colour, a stand-in for the manager's hot-control
// tracking, and helpers to read a child window's pixels and place the mouse.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "skin/controls/acBtnWnd.h"
#include "skin/core/acGlow.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinIndexes.h"
#include "skin/core/sSkinManager.h"
#include "tests/platform_win/WinTestUtil.h"

namespace buttonskin {

constexpr TColor kNormal = 0x606060, kHot = 0x00C000, kPressed = 0xC00000, kText = 0x0000F0, kHotText = 0x00F0F0;

// The colours of a section without images: its background and text in the normal, hot and pressed states.
struct SectionColours {
  TColor normal, text, hot, hotText, pressed, pressedText;
};

// A section without images of the given number of states, into any skin (a running manager's too).
inline int AddPlainSection(TacSkinRecords& s, const char* name, int states, const SectionColours& c) {
  const int i = s.AddNewSection(name, -1, states, 0, c.normal, c.text);
  auto& g = s.gd[size_t(i)];
  g.BorderIndex = g.ImgTL = g.ImgTR = g.ImgBL = g.ImgBR = g.OuterMask = -1;
  g.UseState2 = true;
  g.Props[1].Color = c.hot;
  g.Props[1].FontColor.Color = c.hotText;
  g.Props[2].Color = c.pressed;
  g.Props[2].FontColor.Color = c.pressedText;
  return i;
}

struct ButtonSkin {
  TacSkinRecords s;
  explicit ButtonSkin(int states = 3) {
    s.CommonSkinData.Active = true;
    for (const char* name : {"BUTTON", "CHECKBOX", "GROUPBOX", "PANEL", "PANEL_LOW", "TRANSPARENT"})
      AddPlainSection(s, name, states, {kNormal, kText, kHot, kHotText, kPressed, kText});
    InitConstantIndexes(s, false);
  }
};

// Colour of frame f (0 normal, 1 hot, 2 pressed) of check glyph g (0 unchecked,
// 1 checked, 2 grayed, 3 radio off, 4 radio on).
constexpr TColor GlyphColor(int g, int f) { return TColor(0x900000 | (0x40 + 0x40 * f) << 8 | (0x30 + 0x30 * g)); }
constexpr int kGlyph = 10;

// Five glyphs of three 10 x 10 frames in the master bitmap, one row each.
inline void AddCheckGlyphs(TacSkinRecords& s) {
  s.MasterBitmap = std::make_unique<TBitmap>();
  s.MasterBitmap->SetPixelFormat(pf32bit);
  s.MasterBitmap->SetSize(3 * kGlyph, 5 * kGlyph);
  std::array<int, 5> idx{};
  for (int g = 0; g < 5; ++g) {
    for (int f = 0; f < 3; ++f) {
      s.MasterBitmap->Canvas()->Brush()->SetColor(GlyphColor(g, f));
      EXPECT_TRUE(s.MasterBitmap->Canvas()->FillRect(TRect(f * kGlyph, g * kGlyph, (f + 1) * kGlyph, (g + 1) * kGlyph)));
    }
    idx[size_t(g)] = s.MakeNewItem(-1, "GLYPH" + std::to_string(g), "CHECKBOX", itisaGlyph,
                                   TRect(0, g * kGlyph, 3 * kGlyph, (g + 1) * kGlyph), 3, 0, 0);
    s.ma[size_t(idx[size_t(g)])].Width = kGlyph;
    s.ma[size_t(idx[size_t(g)])].Height = kGlyph;
  }
  s.ConstData.CheckBox = {idx[0], idx[1], idx[2]};
  s.ConstData.RadioButton = {idx[3], idx[4]};
}

// A manager that took over a skin made in code, so that a test sets its
// options where a program sets them. State changes show at once: no fades, no glows.
struct SkinOwningManager : TsSkinManager {
  explicit SkinOwningManager(TacSkinRecords& Skin) : TsSkinManager(nullptr) {
    TakeSkin(Skin);
    CommonSkinData.Active = true;
    Effects.AllowAnimation = false;
    Effects.AllowGlowing = false;
  }
};

// The default manager's hot-control tracking: one active window told when it enters and leaves.
// State changes show at once (no fades, no glows).
struct FakeManager {
  const TacSkinRecords* skin;
  HWND active = nullptr;
  explicit FakeManager(const TacSkinRecords* k) : skin(k) {
    DefaultManager = k;
    EffectsAllowAnimation = false;
    EffectsAllowGlowing = false;
    ActiveControlProc = [this] { return active; };
    SetActiveControlProc = [this](HWND w) {
      if (w == active) return;
      HWND old = active;
      active = w;
      if (old && IsWindow(old)) SendSkinCommand(old, SKC_MOUSELEAVE, LPARAM(skin));
      if (w) SendSkinCommand(w, SKC_MOUSEENTER, LPARAM(skin));
    };
  }
  ~FakeManager() {
    DefaultManager = nullptr;
    ActiveControlProc = nullptr;
    SetActiveControlProc = nullptr;
    EffectsAllowAnimation = true;
    EffectsAllowGlowing = true;
    NoMouseHover = false;
  }
};

inline COLORREF At(HWND w, int x, int y) {
  const POINT o = GetWindowSurfaceOffset(w);
  return SurfacePixel(w, o.x + x, o.y + y);
}
// A pixel of text drawn in colour c: captions are smoothed, so their ink comes
// near the colour rather than always on it.
inline bool IsInkOf(COLORREF p, TColor c) {
  const COLORREF want = COLORREF(c);
  for (int shift : {0, 8, 16})
    if (std::abs(int(p >> shift & 0xFF) - int(want >> shift & 0xFF)) > 0x30) return false;
  return true;
}
// A window's pixels read once, for tests that look at many of them.
struct Shot {
  TBitmap b;
  POINT o;
  explicit Shot(HWND w) : o(GetWindowSurfaceOffset(w)) { GetWindowSurfaceBitmap(w, b); }
  COLORREF At(int x, int y) {
    const auto* row = static_cast<const uint8_t*>(b.ScanLine(o.y + y));
    const int i = (o.x + x) * 4;
    return RGB(row[i + 2], row[i + 1], row[i]);
  }
  // Whether any pixel of R (window coordinates) shows the colour.
  bool Shows(const TRect& r, TColor c) {
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x)
        if (IsInkOf(At(x, y), c)) return true;
    return false;
  }
};
inline POINT ScreenPoint(HWND w, int x, int y) {
  RECT r{};
  GetWindowRect(w, &r);
  return POINT{r.left + x, r.top + y};
}
inline void Repaint(HWND w) { RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW); }
inline void MouseTo(HWND w, int x, int y) {
  const POINT p = ScreenPoint(w, x, y);
  InjectMouseMove(p.x, p.y);
  Application->ProcessMessages();
}
inline void Press(HWND w, int x, int y, bool down) {
  const POINT p = ScreenPoint(w, x, y);
  InjectMouseButton(TMouseButton::Left, down, p.x, p.y);
  Application->ProcessMessages();
}
// Each channel of c lies between those of a and b (inclusive) and c is neither.
inline bool Between(COLORREF c, COLORREF a, COLORREF b) {
  for (int s : {0, 8, 16}) {
    const int x = int(c >> s & 0xFF), lo = std::min(int(a >> s & 0xFF), int(b >> s & 0xFF)),
              hi = std::max(int(a >> s & 0xFF), int(b >> s & 0xFF));
    if (x < lo || x > hi) return false;
  }
  return c != a && c != b;
}

}  // namespace buttonskin
using namespace buttonskin;
