#pragma once
// The "framed" test skin grown into a form skin: its FORM section (a border
// mask of 12 x 12 frames with 2 x 2 fuchsia corners and a 2-pixel border,
// frame 0 grey, frame 1 red) plus a title section and title-button glyphs
// whose every state has a colour of its own, loaded by a real skin manager
// from a folder; and a fixture that makes skinned forms.

#include <gtest/gtest.h>

#include <memory>

#include "skin/core/sVclUtils.h"
#include "skin/forms/sSkinProvider.h"
#include "tests/platform_win/WinTestUtil.h"
#include "tests/skin_core/SkinFixtures.h"

namespace framedform {

constexpr int kGlyph = 12;                       // title glyphs are kGlyph x kGlyph, three states
constexpr TColor kTitleColor = 0x804020;          // FORMTITLE, both states
constexpr TColor kTitleText = 0xFFFFFF;
constexpr TColor kFormColor = 0xDDDDDD;           // the FORM section
constexpr TColor kBorderActive = 0x0000C0;        // frame 1 of the border mask, inside its corners
constexpr TColor kBorderInactiveEdge = 0x303030;  // frame 0's border lines
// The glyph g (0 close, 1 max, 2 min, 3 normal, 4 help) in state f.
constexpr TColor GlyphColor(int g, int f) { return TColor(0x10A000 + 0x200000 * f + 0x10 * g); }

inline skintest::SkinFiles FramedFormSkin() {
  skintest::SkinFiles s = skintest::FramedSkin();
  auto base = skintest::FramedMaster();
  TBitmap master;
  master.SetPixelFormat(pf24bit);
  master.SetSize(5 * 3 * kGlyph, 40 + kGlyph);
  master.Canvas()->Brush()->SetColor(TColor(0x111111));
  EXPECT_TRUE(master.Canvas()->FillRect(TRect(0, 0, master.Width(), master.Height())));
  BitBlt(master.Canvas()->Handle(), 0, 0, base->Width(), base->Height(), base->Canvas()->Handle(), 0, 0, SRCCOPY);
  static const char* const kNames[5] = {"BICONCLOSE", "BICONMAX", "BICONMIN", "BICONNORM", "BICONHELP"};
  auto& global = s.options.sections[0].second;
  for (int g = 0; g < 5; ++g) {
    for (int f = 0; f < 3; ++f) {
      master.Canvas()->Brush()->SetColor(GlyphColor(g, f));
      const int x = (g * 3 + f) * kGlyph;
      EXPECT_TRUE(master.Canvas()->FillRect(TRect(x, 40, x + kGlyph, 40 + kGlyph)));
    }
    global.emplace_back(kNames[g], skintest::GlyphValue(TRect(g * 3 * kGlyph, 40, (g + 1) * 3 * kGlyph, 40 + kGlyph), 3, 0));
  }
  s.options.sections[1].second.emplace_back("HOTCOLOR", std::to_string(kFormColor));
  global.emplace_back("BISPACE", "2");
  global.emplace_back("BIRIGHT", "3");
  global.emplace_back("BILEFT", "2");
  s.options.Section("FORMTITLE")
      .Key("COLOR", long(kTitleColor))
      .Key("HOTCOLOR", long(kTitleColor))
      .Key("FONTCOLOR", long(kTitleText))
      .Key("HOTFONTCOLOR", long(kTitleText));
  s.files["parts/master.bmp"] = skintest::BmpBytes(&master);
  return s;
}

constexpr int kExMargin = 20;  // the shadow image's margins
constexpr int kExOffset = 4;   // FORMOFFSET: the margins' part under the form's outline
constexpr int kExShadow = kExMargin - kExOffset;
constexpr int kExClear = 3;    // the outermost rings of the shadow are fully clear

// The framed form skin with an extended-border image: two frames (inactive,
// active) of 48 x 48 whose outer kExClear rings are clear and whose shadow
// darkens towards the frame.
inline skintest::SkinFiles ExBorderSkin() {
  skintest::SkinFiles s = FramedFormSkin();
  constexpr int kSide = 48;
  std::vector<uint32_t> px(size_t(2 * kSide) * kSide);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < 2 * kSide; ++x) {
      const int fx = x % kSide;
      const int d = std::min({fx, y, kSide - 1 - fx, kSide - 1 - y});
      const uint32_t a = d < kExClear ? 0 : d < kExShadow ? uint32_t(40 + 10 * d) : 255;
      px[size_t(y) * 2 * kSide + size_t(x)] = a << 24 | (d < kExShadow ? 0 : 0x808080);
    }
  s.files["exborder.png"] = skintest::EncodePng(2 * kSide, kSide, px);
  auto& global = s.options.sections[0].second;
  const std::string m = std::to_string(kExMargin);
  global.emplace_back("EXBORDER", "!exborder.png!2!0!0!" + m + "!" + m + "!" + m + "!" + m + "!0");
  global.emplace_back("FORMOFFSET", std::to_string(kExOffset));
  return s;
}

// A frameless form shown over R that counts the left presses reaching it.
inline void ShowPressCounter(TForm& Form, const TRect& R, int& Presses) {
  Form.SetBorderStyle(bsNone);
  Form.SetBounds(R.Left, R.Top, R.Width(), R.Height());
  Form.Show();
  TWndMethod proc = Form.WindowProc;
  Form.WindowProc = [proc, &Presses](TMessage& M) {
    if (M.Msg == WM_LBUTTONDOWN) ++Presses;
    proc(M);
  };
}

// A shown skinned form under a loaded "framed" skin.
class FormSkinTest : public WindowTest {
 protected:
  skintest::TempFolder dir;
  std::unique_ptr<TsSkinManager> manager;
  void SetUp() override {
    WindowTest::SetUp();
    SetUpSkin();
  }
  // Monitors of 1600 x 1000 (work area 960 high) and the skin, once the backend is set.
  void SetUpSkin(const skintest::SkinFiles& Files = FramedFormSkin()) {
    Headless().SetMonitors({TMonitorDesc{RECT{0, 0, 1600, 1000}, RECT{0, 0, 1600, 960}, true}});
    Files.WriteFolder(dir.Path() + "Framed");
    manager = std::make_unique<TsSkinManager>(nullptr);
    // The tests put their own providers on their forms: the creation hook skins none.
    manager->SetSkinningRules(TacSkinningRules{srStdDialogs, srThirdParty});
    manager->SetSkinDirectory(dir.Path());
    manager->SetSkinName("Framed");
  }
  void TearDown() override {
    manager.reset();
    // The hide animation's timer outlives a test, but the window layer under
    // its inner timer does not: the next test starts a fresh one.
    delete HideTimer;
    WindowTest::TearDown();
  }
  // A form of the given style at (100, 100), shown and active.
  static void Show(TForm& form, TFormBorderStyle style = bsSizeable, int w = 300, int h = 200) {
    form.SetBorderStyle(style);
    form.SetBounds(100, 100, w, h);
    form.SetCaption("Skinned");
    form.Show();
    SetActiveWindow(form.Handle());
    Application->ProcessMessages();
  }
  // The virtual clock runs Ms milliseconds, the messages of each served.
  void Run(int Ms) {
    for (int i = 0; i < Ms; ++i) {
      Headless().AdvanceClock(1);
      Application->ProcessMessages();
    }
  }
  // Another window active first, then the form: it goes through its activation with its provider on.
  static void Activate(TForm& form) {
    TForm other(nullptr);
    other.SetBorderStyle(bsNone);
    other.SetBounds(1400, 800, 50, 50);
    other.Show();
    SetActiveWindow(other.Handle());
    SetActiveWindow(form.Handle());
    Application->ProcessMessages();
  }
  // A sizeable 300 x 200 form with the system, minimize and maximize buttons,
  // shown, active and skinned, its frame on screen.
  TsSkinProvider* ShowSkinned(TForm& form) {
    form.SetBorderIcons({biSystemMenu, biMinimize, biMaximize});
    Show(form, bsSizeable, 300, 200);
    manager->Effects.AllowGlowing = false;  // title buttons change on the frame itself, without fades
    auto* sp = new TsSkinProvider(&form);
    RedrawWindow(form.Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    Application->ProcessMessages();
    return sp;
  }
  // The colour of the form window's surface at window coordinates.
  static COLORREF At(TForm& form, int x, int y) {
    const POINT o = GetWindowSurfaceOffset(form.Handle());
    return SurfacePixel(form.Handle(), o.x + x, o.y + y);
  }
  // Rebuilds the painted image and puts it on the window.
  static void Repaint(TsSkinProvider* sp) {
    sp->SetBGChanged(true);
    EXPECT_TRUE(sp->PaintAll());
    sp->ProcessMessage(WM_NCPAINT);
  }
  static TPoint Centre(const TRect& r) { return TPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2); }
  // The hit code the provider computes for a point in window coordinates.
  static int Hit(TsSkinProvider* sp, TPoint p) {
    RECT wr;
    GetWindowRect(sp->Form->Handle(), &wr);
    TMessage m{};
    m.Msg = WM_NCHITTEST;
    m.LParam = MAKELPARAM(p.X + wr.left, p.Y + wr.top);
    return sp->HitTest(m);
  }
  // The painted image's pixel (RGB as a COLORREF).
  static COLORREF ImageAt(TsSkinProvider& sp, int x, int y) {
    const uint32_t p = GetPixel32(sp.SkinData()->FCacheBmp.get(), x, y);
    return RGB(p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF);
  }
};

}  // namespace framedform
using namespace framedform;
