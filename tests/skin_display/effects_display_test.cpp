// Glow, animation and hint windows on a real X server (Xvfb through
// scripts/with-xvfb.sh): the X window shows what the layer's surface holds,
// and a click on them reaches the form beneath.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/win/DropShadow.h"
#include "skin/controls/acControlsStartup.h"
#include "skin/controls/acAlphaHints.h"
#include "skin/core/acGlow.h"
#include "skin/core/sCommonData.h"
#include "skin/core/sMessages.h"
#include "skin/core/sVclUtils.h"
#include "tests/skin_core/GlowSkin.h"
#include "tests/skin_display/DisplayFixture.h"

namespace {

class EffectsDisplayTest : public XDisplayTest {
 protected:
  void TearDown() override {
    if (!x_) return;
    FreeAllGlows(true);
    delete HideTimer;
    XDisplayTest::TearDown();
  }
};

// A borderless form shown at its place that counts the left-button presses it receives.
struct ClickedForm {
  ClickedForm(TColor Color, int X, int Y, int W, int H) {
    form.SetBorderStyle(bsNone);
    form.SetColor(Color);
    form.SetBounds(X, Y, W, H);
    form.Show();
    old = form.WindowProc;
    form.WindowProc = [this](TMessage& m) {
      if (m.Msg == WM_LBUTTONDOWN) ++clicks;
      old(m);
    };
  }
  ~ClickedForm() { form.WindowProc = old; }
  ClickedForm(const ClickedForm&) = delete;
  ClickedForm& operator=(const ClickedForm&) = delete;
  TForm form{nullptr};
  int clicks = 0;
  TWndMethod old;
};

}  // namespace

TEST_F(EffectsDisplayTest, GlowShowsItsSurfaceAndLetsTheClickThroughToTheForm) {
  GlowSkin k;
  TForm form(nullptr);
  form.SetBorderStyle(bsNone);
  form.SetColor(clTeal);
  form.SetBounds(100, 100, 300, 200);
  form.Show();
  std::vector<UINT> got;
  TWndMethod old = form.WindowProc;
  form.WindowProc = [&](TMessage& m) {
    if (m.Msg == WM_LBUTTONDOWN || m.Msg == WM_LBUTTONUP) got.push_back(m.Msg);
    old(m);
  };
  Settle();

  TsCommonData d(nullptr);
  d.FSkinManager = &k.s;
  d.SkinIndex = k.sec;
  d.GlowID = ShowGlow(TRect(150, 150, 250, 180), "", "GLOW", 2, 255, form.Handle(), &d);
  ASSERT_GE(d.GlowID, 0);
  HWND glow = GlowEffects[size_t(d.GlowID)]->Wnd->Handle();
  Settle();
  std::string where;
  EXPECT_EQ(xserver::DifferingPixels(*x_, glow, true, where), 0) << where;
  EXPECT_EQ(xserver::InputShapeRects(*x_, glow), 0);

  // The glow lies over the form there; the click still reaches the form.
  xserver::Click(*x_, 160, 160);
  EXPECT_TRUE(PumpUntil([&] { return got.size() >= 2; }));
  EXPECT_EQ(got, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
  form.WindowProc = old;
}

TEST_F(EffectsDisplayTest, HideAnimationWindowShowsItsSurfaceAndTakesNoClick) {
  ClickedForm below(clNavy, 120, 120, 240, 160);
  Settle();

  // A picture of a closing window over the form, fading out slowly.
  auto* cover = new TacGlowForm(nullptr);
  cover->SetBounds(140, 140, 100, 80);
  auto picture = NewBitmap32(100, 80);
  FillRect32(picture.get(), TRect(0, 0, 100, 80), 0x3060C0, 0xFF);
  StartHideAnimation(cover, std::move(picture), 1200, nullptr, atFading, 255);
  HWND anim = cover->Handle();
  xserver::Sync(*x_);
  std::string where;
  EXPECT_EQ(xserver::DifferingPixels(*x_, anim, true, where), 0) << where;
  EXPECT_EQ(xserver::InputShapeRects(*x_, anim), 0);
  xserver::Click(*x_, 180, 170);
  EXPECT_TRUE(PumpUntil([&] { return below.clicks > 0; }));
}

TEST_F(EffectsDisplayTest, HintShowsItsPictureAndLetsTheClickThroughToTheForm) {
  ClickedForm below(clOlive, 100, 100, 300, 200);
  Settle();

  TsAlphaHints hints(nullptr);
  hints.Animated = false;
  hints.SetActive(true);
  hints.ShowHint(TPoint(150, 150), "A hint on the screen", 0);
  ASSERT_TRUE(hints.AnimWindow);
  HWND picture = hints.AnimWindow->Handle();
  Settle();
  std::string where;
  EXPECT_EQ(xserver::DifferingPixels(*x_, picture, true, where), 0) << where;
  EXPECT_EQ(xserver::InputShapeRects(*x_, picture), 0);
  // Both the picture and the framework's invisible hint window lie over the point.
  xserver::Click(*x_, 170, 160);
  EXPECT_TRUE(PumpUntil([&] { return below.clicks > 0; }));
}

TEST_F(EffectsDisplayTest, SkinnedHintCastsTheDropShadowOnTheScreenAndLetsTheClickThrough) {
  auto manager = MakeOwnSkinManager();
  ClickedForm below(clWhite, 100, 100, 300, 200);
  Settle();

  TsAlphaHints hints(nullptr);
  hints.Animated = false;
  hints.SetUseSkinData(true);
  hints.SetActive(true);
  ASSERT_TRUE(hints.Skinned());
  hints.ShowHint(TPoint(150, 150), "A skinned hint", 0);
  ASSERT_TRUE(hints.AnimWindow);
  HWND picture = hints.AnimWindow->Handle();
  HWND shadow = GetDropShadowWindow(picture);
  ASSERT_NE(shadow, nullptr);
  Settle();
  const xserver::Placement hint = xserver::PlacementOf(*x_, picture, shadow);
  const xserver::Placement cast = xserver::PlacementOf(*x_, shadow, nullptr);
  ASSERT_TRUE(hint.mapped);
  EXPECT_TRUE(hint.directlyAbove) << "the shadow lies right under the hint";
  ASSERT_TRUE(cast.mapped);
  EXPECT_EQ(cast.x, hint.x + DROPSHADOW_OFFSET);
  EXPECT_EQ(cast.y, hint.y + DROPSHADOW_OFFSET);
  EXPECT_EQ(cast.width, hint.width);
  EXPECT_EQ(cast.height, hint.height);
  // Right of the hint and below it the white form shows darkened.
  const int sx = hint.x + hint.width + DROPSHADOW_OFFSET / 2, sy = hint.y + hint.height / 2;
  const unsigned long shade = xserver::ScreenPixel(*x_, sx, sy);
  EXPECT_LT(shade & 0xFF, 0xC0u) << std::hex << shade;
  EXPECT_EQ(xserver::ScreenPixel(*x_, hint.x + hint.width + DROPSHADOW_OFFSET + 3, sy), 0xFFFFFFu);
  EXPECT_TRUE(xserver::WriteScreenPng(*x_, hint.x - 10, hint.y - 10, hint.width + 30, hint.height + 30,
                                      "hint_drop_shadow.png"));
  // A click on the shadow reaches the form beneath.
  xserver::Click(*x_, sx, sy);
  EXPECT_TRUE(PumpUntil([&] { return below.clicks > 0; }));
  // Moved, the picture takes its shadow along, still right under it.
  SetWindowPos(picture, nullptr, hint.x + 30, hint.y + 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  Settle();
  const xserver::Placement movedHint = xserver::PlacementOf(*x_, picture, shadow);
  const xserver::Placement movedCast = xserver::PlacementOf(*x_, shadow, nullptr);
  EXPECT_TRUE(movedHint.directlyAbove);
  EXPECT_EQ(movedCast.x, hint.x + 30 + DROPSHADOW_OFFSET);
  EXPECT_EQ(movedCast.y, hint.y + 20 + DROPSHADOW_OFFSET);
  // The shadow shows exactly while the picture does, and goes with it.
  const unsigned long shadowX = x_->XWindowOf(shadow);
  ASSERT_NE(shadowX, 0u);
  hints.HideHint();
  Settle();
  EXPECT_EQ(xserver::Viewable(*x_, shadowX), IsWindow(picture) && xserver::PlacementOf(*x_, picture, nullptr).mapped);
  hints.HideAll();
  Settle();
  EXPECT_FALSE(IsWindow(shadow));
  EXPECT_FALSE(xserver::Viewable(*x_, shadowX));
}

TEST_F(EffectsDisplayTest, PipetteCursorFromTheProgramsResourceShowsOverTheWindows) {
  InitControlUnits();
  HCURSOR pipette = Screen->CustomCursor(crPipette);
  ASSERT_NE(pipette, nullptr);
  // A form that shows the pipette over it while it picks colours.
  TForm form(nullptr);
  form.SetBorderStyle(bsNone);
  form.SetColor(clTeal);
  form.SetBounds(100, 100, 200, 150);
  bool picking = false;
  TWndMethod old = form.WindowProc;
  form.WindowProc = [&](TMessage& m) {
    if (m.Msg == WM_SETCURSOR && picking) {
      ::SetCursor(pipette);
      m.Result = TRUE;
      return;
    }
    old(m);
  };
  form.Show();
  Settle();
  xserver::MoveTo(*x_, 150, 150);
  ASSERT_TRUE(PumpUntil([&] { return x_->CurrentXCursor() != 0; }));
  EXPECT_EQ(x_->CursorPictureId(), 0u) << "the arrow first";
  const unsigned long arrow = x_->CurrentXCursor();

  // The form picks colours; the pointer moved over it shows the pipette.
  picking = true;
  xserver::MoveTo(*x_, 160, 160);
  ASSERT_TRUE(PumpUntil([&] { return x_->CursorPictureId() != 0; }));
  EXPECT_NE(x_->CurrentXCursor(), arrow);
  int w = 0, h = 0;
  std::vector<uint8_t> source, mask;
  ASSERT_TRUE(x_->CursorBitmaps(w, h, source, mask));
  ASSERT_EQ(w, 32);
  ASSERT_EQ(h, 32);
  // The tip at the lower left and the bulb at the upper right are black; the opposite corners show nothing.
  auto at = [&](const std::vector<uint8_t>& v, int x, int y) { return v[size_t(y) * 32 + size_t(x)]; };
  EXPECT_TRUE(at(mask, 2, 29) && at(source, 2, 29));
  EXPECT_TRUE(at(mask, 22, 10) && at(source, 22, 10));
  EXPECT_FALSE(at(mask, 30, 30));
  EXPECT_FALSE(at(mask, 1, 1));
  EXPECT_TRUE(xserver::WriteCursorPng(*x_, 4, "pipette_cursor.png"));

  // Done picking: the pointer shows the arrow again.
  picking = false;
  xserver::MoveTo(*x_, 150, 150);
  EXPECT_TRUE(PumpUntil([&] { return x_->CursorPictureId() == 0; }));
  form.WindowProc = old;
  DoneControlUnits();
}

// The pointer comes over a panel whose record names a manager of its own: the
// panel's glow shows on the X server although the default manager allows no
// hover, and it goes when the pointer leaves.
TEST_F(EffectsDisplayTest, APanelsOwnManagerDecidesTheGlowThePointerBrings) {
  auto byDefault = MakeOwnSkinManager();
  byDefault->Options.SetOption(TacOptions::NoMouseHover, true);
  TsSkinManager own(nullptr);
  int sec = -1, glowMask = -1;
  GlowSkin::Build(own, sec, glowMask);
  own.Effects.AllowAnimation = false;  // the glow at full strength at once
  TForm form(nullptr);
  form.SetBorderStyle(bsNone);
  form.SetColor(clTeal);
  form.SetBounds(100, 100, 300, 200);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(50, 50, 120, 60);
  form.Show();
  TsCommonData d(panel, true);
  TWndMethod old = panel->WindowProc;
  panel->WindowProc = [&](TMessage& m) {
    if (!HandleCommonMessage(m, &d)) old(m);
  };
  d.WndProc = panel->WindowProc;
  d.FSkinManager = &own;
  d.InitCommonProp();
  d.Loaded(false);
  ASSERT_TRUE(d.Skinned());
  Settle();
  // The program's loop: idle time tells the control under the pointer.
  Application->OnIdle = [](TObject*, bool& done) { done = false; };
  auto serve = [&](const std::function<bool()>& done) {
    return PumpUntil([&] {
      Application->HandleMessage();
      return done();
    });
  };
  xserver::MoveTo(*x_, 500, 50);
  Settle();
  xserver::MoveTo(*x_, 210, 180);  // onto the panel
  ASSERT_TRUE(serve([&] { return d.GlowID >= 0; }));
  HWND glow = GlowEffects[size_t(d.GlowID)]->Wnd->Handle();
  Settle();
  const xserver::Placement at = xserver::PlacementOf(*x_, glow, nullptr);
  EXPECT_TRUE(at.mapped);
  // Around the panel (150, 150, 120 x 60): the picture's borders less its margin.
  EXPECT_EQ(at.x, 150 - 10 + 2);
  EXPECT_EQ(at.y, 150 - 8 + 2);
  EXPECT_EQ(at.width, 120 + 20 - 4);
  EXPECT_EQ(at.height, 60 + 16 - 4);
  ExpectShowsItsSurface(glow, "own_manager_glow", true);
  xserver::MoveTo(*x_, 500, 50);  // away again
  EXPECT_TRUE(serve([&] { return d.GlowID < 0; }));
  Application->OnIdle = nullptr;
  panel->WindowProc = old;
  byDefault->Options.SetOption(TacOptions::NoMouseHover, false);
}
