// Animations of a skinned form on the headless layer's virtual clock: the
// picture that flies away on minimising and back on restoring, the form's
// translucency while dragged, and the skin change played through the manager.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "skin/core/AlphaBitmaps.h"
#include "skin/core/acGlow.h"
#include "skin/core/acThdTimer.h"
#include "skin/core/sMessages.h"
#include "tests/skin_forms/FramedFormSkin.h"
#include "tests/skin_forms/PushSpy.h"

namespace {

class FormAnimTest : public FormSkinTest {
 protected:
  PushSpy* spy = nullptr;
  void SetUp() override {
    WindowTest::SetUp();
    auto b = std::make_unique<PushSpy>();
    spy = b.get();
    SetWindowBackend(std::move(b));
    FormSkinTest::SetUpSkin();
  }
  void Run(int Ms) {
    for (int i = 0; i < Ms; ++i) {
      spy->AdvanceClock(1);
      Application->ProcessMessages();
    }
  }
  // The pictures a window showed, a repeat of the same opacity at the same place counted once.
  std::vector<PushSpy::Push> PushesOf(HWND w) const {
    std::vector<PushSpy::Push> out;
    for (const auto& p : spy->pushes) {
      if (p.wnd != w) continue;
      if (!out.empty() && out.back().alpha == p.alpha && EqualRect(&out.back().at, &p.at)) continue;
      out.push_back(p);
    }
    return out;
  }
  std::vector<BYTE> AlphasOf(HWND w) const {
    std::vector<BYTE> out;
    for (const auto& p : spy->pushes)
      if (p.wnd == w) out.push_back(p.alpha);
    return out;
  }
  // Layered windows other than the form that got pictures.
  HWND AnimWindow(HWND form) const {
    HWND anim = nullptr;
    for (const auto& p : spy->pushes)
      if (p.wnd != form) anim = p.wnd;
    return anim;
  }
  static bool Layered(HWND w) { return GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_LAYERED; }
  // A 300 x 200 sizeable form, skinned, its frame painted on the window.
  static TsSkinProvider* ShowPainted(TForm& form) {
    Show(form, bsSizeable, 300, 200);
    auto* sp = new TsSkinProvider(&form);
    EXPECT_TRUE(sp->PaintAll());
    sp->ProcessMessage(WM_NCPAINT);
    return sp;
  }
};

}  // namespace

TEST_F(FormAnimTest, MinimisedPictureFliesToTheCornerAndBackThenTheFormIsShown) {
  TForm form(nullptr);
  Show(form, bsSizeable, 300, 200);
  auto* sp = new TsSkinProvider(&form);
  EXPECT_TRUE(sp->PaintAll());
  manager->AnimEffects.Minimizing.Time = 60;  // 5 steps: alpha falls by 255 / 4
  HWND fw = form.Handle();
  spy->pushes.clear();

  SendMessageW(fw, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(sp->FormState() & FS_ANIMMINIMIZING);
  EXPECT_TRUE(Layered(fw));
  Run(6 * kAnimStep);
  auto* timer = dynamic_cast<TacMinTimer*>(sp->FormTimer);
  ASSERT_NE(timer, nullptr);
  HWND anim = AnimWindow(fw);
  ASSERT_NE(anim, nullptr);
  // The cover's first picture, then a shrinking picture per step heading for (0, 0), then the empty last push.
  const auto flying = PushesOf(anim);
  std::vector<BYTE> alphas;
  for (const auto& p : flying) alphas.push_back(p.alpha);
  EXPECT_EQ(alphas, (std::vector<BYTE>{255, 191, 128, 64, 0}));
  for (size_t i = 2; i + 1 < flying.size(); ++i) {
    EXPECT_LT(flying[i].at.left, flying[i - 1].at.left);
    EXPECT_LT(flying[i].at.top, flying[i - 1].at.top);
  }
  EXPECT_TRUE(timer->Minimized);
  EXPECT_FALSE(timer->Enabled());
  EXPECT_FALSE(sp->FormState() & FS_ANIMMINIMIZING);
  EXPECT_FALSE(sp->fAnimating);
  EXPECT_FALSE(IsWindowVisible(anim));
  EXPECT_TRUE(IsIconic(fw));
  EXPECT_FALSE(Layered(fw));

  // Restoring: the form comes back invisible while the picture grows back to its place.
  spy->pushes.clear();
  SendMessageW(fw, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_TRUE(sp->FormState() & FS_ANIMRESTORING);
  EXPECT_TRUE(Layered(fw));
  Run(6 * kAnimStep);
  const auto back = PushesOf(anim);
  ASSERT_GE(back.size(), 4u);
  for (size_t i = 1; i + 1 < back.size(); ++i) {
    EXPECT_GT(back[i].alpha, back[i - 1].alpha);
    EXPECT_GE(back[i].at.left, back[i - 1].at.left);  // the first step back shows where the picture was last seen
  }
  EXPECT_LT(back.front().at.left, back[back.size() - 2].at.left);
  // The last picture is the form's own at its place and full opacity; then the form shows, opaque.
  EXPECT_EQ(back.back().alpha, 255);
  EXPECT_EQ(back.back().at.left, 100);
  EXPECT_EQ(back.back().at.top, 100);
  EXPECT_FALSE(sp->FormState() & FS_ANIMRESTORING);
  EXPECT_FALSE(timer->Minimized);
  EXPECT_FALSE(IsIconic(fw));
  EXPECT_TRUE(IsWindowVisible(fw));
  EXPECT_FALSE(Layered(fw));
  EXPECT_FALSE(IsWindow(anim));
}

TEST_F(FormAnimTest, MinimisingIsLeftToTheSystemWhenTheManagerSaysNo) {
  TForm form(nullptr);
  Show(form);
  auto* sp = new TsSkinProvider(&form);
  manager->AnimEffects.Minimizing.Active = false;
  bool runs = true;
  EXPECT_TRUE(StartMinimizing(sp, runs));
  EXPECT_FALSE(runs);
  EXPECT_EQ(sp->FormTimer, nullptr);
  EXPECT_FALSE(Layered(form.Handle()));
  EXPECT_TRUE(StartRestoring(sp));  // nothing to fly back
  EXPECT_FALSE(sp->FormState() & FS_ANIMRESTORING);
}

TEST_F(FormAnimTest, DraggedFormTurnsTranslucentAndOpaqueAgainAfter) {
  TForm form(nullptr);
  Show(form);
  auto* sp = new TsSkinProvider(&form);
  EXPECT_TRUE(sp->PaintAll());
  HWND fw = form.Handle();
  manager->AnimEffects.BlendOnMoving.Active = true;
  manager->AnimEffects.BlendOnMoving.Time = 120;
  manager->AnimEffects.BlendOnMoving.BlendValue = 155;  // steps of 10
  std::vector<int> moveAlpha;
  // Skin commands reach the provider through its skin record.
  TWndMethod old = sp->SkinData()->WndProc;
  sp->SkinData()->WndProc = [&](TMessage& m) {
    if (m.Msg == WM_SKINCOMMAND && SkinCommandOf(m) == SKC_MOVEALPHA) moveAlpha.push_back(int(m.LParam));
    old(m);
  };
  spy->pushes.clear();

  StartFormBlendOnMoving(sp, false);
  EXPECT_TRUE(sp->FormState() & FS_BLENDMOVING);
  ASSERT_NE(dynamic_cast<TacMoveTimer*>(sp->FormTimer), nullptr);
  Run(13 * kAnimStep);
  std::vector<int> want;
  for (int a = 255; a >= 155; a -= 10) want.push_back(a);
  want.push_back(155);
  want.push_back(155);
  EXPECT_EQ(moveAlpha, want);  // down by 10 a tick and then stays
  BYTE alpha = 0;
  GetLayeredWindowAttributes(fw, nullptr, &alpha, nullptr);
  EXPECT_EQ(alpha, 155);

  moveAlpha.clear();
  EXPECT_TRUE(EndBlendOnMoving(sp, nullptr));
  EXPECT_EQ(moveAlpha, std::vector<int>{255});
  EXPECT_FALSE(Layered(fw));
  EXPECT_FALSE(sp->FormState() & FS_BLENDMOVING);
  EXPECT_EQ(sp->FormTimer, nullptr);
  EXPECT_TRUE(IsWindowVisible(fw));
  sp->SkinData()->WndProc = old;
}

TEST_F(FormAnimTest, SkinChangeCrossFadesEveryShownSkinnedForm) {
  TForm form(nullptr);
  Show(form, bsSizeable, 300, 200);
  auto* sp = new TsSkinProvider(&form);
  EXPECT_TRUE(sp->PaintAll());
  sp->ProcessMessage(WM_NCPAINT);
  manager->AnimEffects.SkinChanging.Active = true;
  manager->AnimEffects.SkinChanging.Time = 96;  // 8 steps: 9 frames
  spy->pushes.clear();
  const uint64_t start = spy->Now();

  manager->UpdateSkin(true);

  HWND anim = AnimWindow(form.Handle());
  ASSERT_NE(anim, nullptr);
  EXPECT_EQ(AlphasOf(anim), (std::vector<BYTE>{0, 32, 64, 96, 128, 159, 191, 223, 255, 255}));
  EXPECT_GE(spy->Now() - start, 9u * kAnimStep);
  EXPECT_FALSE(IsWindow(anim));
  EXPECT_FALSE(FormAnimating);
  // The form shows its frame again, drawn from its painted image.
  EXPECT_EQ(At(form, 150, 1), ImageAt(*sp, 150, 1));
}

TEST_F(FormAnimTest, TitleButtonFadesInOverTheFrameAndOutAgain) {
  TForm form(nullptr);
  TsSkinProvider* sp = ShowPainted(form);
  TsCaptionButton& close = sp->ButtonClose;
  RECT wr;
  GetWindowRect(form.Handle(), &wr);
  SetCursorPos(wr.left + close.cpRect.Left + 2, wr.top + close.cpRect.Top + 2);  // over the button
  spy->pushes.clear();

  close.cpState = 1;
  (void)sp->RepaintButton(HTCLOSE);
  auto* fade = dynamic_cast<TacSBAnimation*>(close.cpTimer);
  ASSERT_NE(fade, nullptr);
  ASSERT_NE(fade->AForm, nullptr);
  HWND picture = fade->AForm->Handle();
  Run(12 * kAnimStep);
  // The hot picture sits on the button, above the form, and the frame under it keeps the normal look.
  RECT pr;
  GetWindowRect(picture, &pr);
  EXPECT_EQ(pr.left, wr.left + close.cpRect.Left);
  EXPECT_EQ(pr.top, wr.top + close.cpRect.Top);
  EXPECT_EQ(GetWindow(picture, GW_HWNDNEXT), form.Handle());
  const COLORREF hot = ColorToRGB(GlyphColor(0, 1));  // premultiplied: each channel x 255 >> 8
  EXPECT_EQ(SurfacePixel(picture, 1, 1),
            RGB(GetRValue(hot) * 255 >> 8, GetGValue(hot) * 255 >> 8, GetBValue(hot) * 255 >> 8));
  EXPECT_EQ(At(form, close.cpRect.Left + 1, close.cpRect.Top + 1), ColorToRGB(GlyphColor(0, 0)));
  EXPECT_TRUE(fade->Enabled());  // shown in full, it watches the mouse

  close.cpState = 0;
  (void)sp->RepaintButton(HTCLOSE);
  Run(12 * kAnimStep);
  // Steps of 25 up to 225, then the full picture; back down from 250 to 25, then the window goes.
  std::vector<BYTE> seen;
  for (BYTE a : AlphasOf(picture))
    if (seen.empty() || seen.back() != a) seen.push_back(a);
  EXPECT_EQ(seen, (std::vector<BYTE>{25, 50, 75, 100, 125, 150, 175, 200, 225, 255, 250, 225, 200, 175, 150, 125,
                                     100, 75, 50, 25}));
  EXPECT_FALSE(IsWindow(picture));
  EXPECT_EQ(fade->CurrentState, -1);
  EXPECT_FALSE(fade->Enabled());

  // Without animation a hover shows the picture at once, with no timer running.
  sp->KillAnimations();
  EffectsAllowAnimation = false;
  manager->Effects.AllowAnimation = false;
  spy->pushes.clear();
  close.cpState = 1;
  (void)sp->RepaintButton(HTCLOSE);
  fade = dynamic_cast<TacSBAnimation*>(close.cpTimer);
  ASSERT_NE(fade, nullptr);
  EXPECT_EQ(AlphasOf(fade->AForm->Handle()).back(), 255);
  EXPECT_FALSE(fade->Enabled());
  EffectsAllowAnimation = true;
}

TEST_F(FormAnimTest, ShownFormFadesInFromItsPictureThenShowsOpaqueAndSkinned) {
  TForm form(nullptr);
  Show(form, bsSizeable, 300, 200);
  auto* sp = new TsSkinProvider(&form);
  EXPECT_TRUE(sp->PaintAll());
  HWND fw = form.Handle();
  form.Hide();
  Application->ProcessMessages();
  manager->AnimEffects.FormShow.Time = 48;  // 4 steps of 12 ms
  manager->AnimEffects.FormShow.Mode = atFading;
  spy->pushes.clear();

  form.Show();
  Application->ProcessMessages();
  HWND anim = AnimWindow(fw);
  ASSERT_NE(anim, nullptr);
  const auto alphas = AlphasOf(anim);
  ASSERT_GE(alphas.size(), 4u);
  for (size_t i = 1; i < alphas.size(); ++i) EXPECT_GE(alphas[i], alphas[i - 1]);
  EXPECT_EQ(alphas.back(), 255);
  EXPECT_FALSE(IsWindow(anim));
  EXPECT_TRUE(IsWindowVisible(fw));
  EXPECT_FALSE(Layered(fw));
  EXPECT_FALSE(sp->fAnimating);
  EXPECT_FALSE(FormAnimating);
  EXPECT_EQ(At(form, form.Width() / 2, GetSystemMetrics(SM_CYFRAME) + 4), ColorToRGB(kTitleColor));

  // Without the manager's show effect the form shows at once: no picture plays.
  form.Hide();
  Application->ProcessMessages();
  manager->AnimEffects.FormShow.Active = false;
  spy->pushes.clear();
  form.Show();
  Application->ProcessMessages();
  EXPECT_EQ(AnimWindow(fw), nullptr);
  EXPECT_TRUE(IsWindowVisible(fw));
  EXPECT_FALSE(Layered(fw));
}

TEST_F(FormAnimTest, HiddenFormFadesOutFromItsPictureAndShowsAgainWithoutIt) {
  TForm form(nullptr);
  TsSkinProvider* sp = ShowSkinned(form);
  HWND fw = form.Handle();
  manager->AnimEffects.FormHide.Time = 48;  // 4 steps of 63.75
  manager->AnimEffects.FormHide.Mode = atFading;
  const TPoint title(form.Width() - sp->ButtonsWidth() - 20,
                     SysBorderWidthNoEx(fw, nullptr, true) + sp->CaptionHeight(true) / 2);
  const COLORREF shown = At(form, title.X, title.Y);
  ASSERT_EQ(shown, ColorToRGB(kTitleColor));
  const TPoint inClient(form.Width() / 2, form.Height() / 2);
  const COLORREF client = At(form, inClient.X, inClient.Y);
  spy->pushes.clear();

  form.Hide();
  EXPECT_FALSE(IsWindowVisible(fw));
  EXPECT_TRUE(sp->FormState() & FS_ANIMCLOSING);
  HWND anim = AnimWindow(fw);
  ASSERT_NE(anim, nullptr);
  // The picture stands where the form stood and shows its skinned caption (premultiplied at full alpha).
  RECT ar;
  GetWindowRect(anim, &ar);
  EXPECT_EQ(ar.left, 100);
  EXPECT_EQ(ar.top, 100);
  const COLORREF seen = SurfacePixel(anim, title.X, title.Y);
  EXPECT_LE(std::abs(int(GetRValue(seen)) - int(GetRValue(shown))), 1);
  EXPECT_LE(std::abs(int(GetGValue(seen)) - int(GetGValue(shown))), 1);
  EXPECT_LE(std::abs(int(GetBValue(seen)) - int(GetBValue(shown))), 1);
  EXPECT_EQ(SurfacePixel(anim, inClient.X, inClient.Y), client);  // the skinned client, not the plain one
  Run(6 * kAnimStep);
  std::vector<BYTE> alphas;
  for (const auto& p : PushesOf(anim)) alphas.push_back(p.alpha);
  EXPECT_EQ(alphas, (std::vector<BYTE>{255, 191, 128, 64, 0}));
  EXPECT_FALSE(IsWindow(anim));
  EXPECT_EQ(sp->CoverForm, nullptr);
  EXPECT_FALSE(IsWindowVisible(fw));
  EXPECT_FALSE(FormAnimating);

  // Shown again, the form drops its hide picture and shows skinned.
  form.Show();
  Application->ProcessMessages();
  EXPECT_FALSE(sp->FormState() & FS_ANIMCLOSING);
  EXPECT_TRUE(IsWindowVisible(fw));
  EXPECT_FALSE(Layered(fw));
  EXPECT_EQ(At(form, title.X, title.Y), ColorToRGB(kTitleColor));

  // With the effect off or too short for a frame the form hides at once, leaving no window behind.
  struct Case {
    bool active;
    uint16_t time;
  } cases[] = {{false, 48}, {true, 11}};
  for (const Case& c : cases) {
    form.Show();
    Application->ProcessMessages();
    manager->AnimEffects.FormHide.Active = c.active;
    manager->AnimEffects.FormHide.Time = c.time;
    spy->pushes.clear();
    form.Hide();
    EXPECT_FALSE(IsWindowVisible(fw)) << c.time;
    EXPECT_EQ(AnimWindow(fw), nullptr) << c.time;
    EXPECT_FALSE(sp->FormState() & FS_ANIMCLOSING) << c.time;
    EXPECT_EQ(sp->CoverForm, nullptr) << c.time;
  }
}

TEST_F(FormAnimTest, FormWithItsOwnAlphaKeepsItThroughItsAnimations) {
  TForm form(nullptr);
  form.SetAlphaBlendValue(200);
  form.SetAlphaBlend(true);
  TsSkinProvider* sp = ShowSkinned(form);
  HWND fw = form.Handle();
  auto formAlpha = [&] {
    BYTE a = 0;
    return Layered(fw) && GetLayeredWindowAttributes(fw, nullptr, &a, nullptr) ? int(a) : -1;
  };
  EXPECT_EQ(formAlpha(), 200);
  manager->AnimEffects.FormHide.Time = 48;  // 4 steps of 50 from 200
  manager->AnimEffects.FormHide.Mode = atFading;
  manager->AnimEffects.FormShow.Time = 48;
  manager->AnimEffects.FormShow.Mode = atFading;

  // Hidden: the picture fades from the form's alpha.
  spy->pushes.clear();
  form.Hide();
  HWND anim = AnimWindow(fw);
  ASSERT_NE(anim, nullptr);
  Run(6 * kAnimStep);
  std::vector<BYTE> alphas;
  for (const auto& p : PushesOf(anim)) alphas.push_back(p.alpha);
  EXPECT_EQ(alphas, (std::vector<BYTE>{200, 150, 100, 50, 0}));

  // Shown: the picture rises to the form's alpha, which the form then has.
  spy->pushes.clear();
  form.Show();
  Application->ProcessMessages();
  anim = AnimWindow(fw);
  ASSERT_NE(anim, nullptr);
  EXPECT_EQ(AlphasOf(anim).back(), 200);
  EXPECT_EQ(formAlpha(), 200);

  // Dragged: translucency starts from the form's alpha and gives it back after.
  manager->AnimEffects.BlendOnMoving.Active = true;
  manager->AnimEffects.BlendOnMoving.Time = 120;
  manager->AnimEffects.BlendOnMoving.BlendValue = 155;
  spy->pushes.clear();
  StartFormBlendOnMoving(sp, false);
  Run(2 * kAnimStep);
  const auto moved = AlphasOf(fw);
  ASSERT_FALSE(moved.empty());
  EXPECT_EQ(moved.front(), 200);
  EXPECT_LT(moved.back(), 200);
  EXPECT_TRUE(EndBlendOnMoving(sp, nullptr));
  EXPECT_EQ(formAlpha(), 200);
  EXPECT_FALSE(sp->FormState() & FS_BLENDMOVING);
  EXPECT_EQ(AnimWindow(fw), nullptr);  // no cover was needed
}

TEST_F(FormAnimTest, HideSnapshotThatIsNotPlayedGoesAway) {
  auto form = std::make_unique<TForm>(nullptr);
  TsSkinProvider* sp = ShowSkinned(*form);
  manager->AnimEffects.FormHide.Time = 48;
  // The picture is taken as the hide begins; then the effect is turned off before it plays.
  WINDOWPOS wp{form->Handle(), nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE};
  form->Perform(WM_WINDOWPOSCHANGING, 0, LPARAM(&wp));
  ASSERT_NE(sp->CoverForm, nullptr);
  HWND cover = sp->CoverForm->Handle();
  EXPECT_TRUE(IsWindowVisible(cover));
  manager->AnimEffects.FormHide.Active = false;
  form.reset();
  EXPECT_FALSE(IsWindow(cover));
}

TEST_F(FormAnimTest, HotCloseButtonWithAGlowFadesInTheGlowPictureAsItIs) {
  TForm form(nullptr);
  TsSkinProvider* sp = ShowPainted(form);
  TsCaptionButton& close = sp->ButtonClose;
  // A glow of two 30 x 30 frames side by side, red then blue: the picture shows its first frame.
  auto picture = std::make_shared<TBitmap>();
  picture->SetPixelFormat(pf32bit);
  picture->SetSize(60, 30);
  FillRect32(picture.get(), TRect(0, 0, 30, 30), clRed, 255);
  FillRect32(picture.get(), TRect(30, 0, 60, 30), clBlue, 255);
  TsMaskData glow;
  glow.Bmp = picture;
  glow.R = TRect(0, 0, 60, 30);
  glow.ImageCount = 2;
  glow.Width = glow.Height = 30;
  glow.Manager = manager.get();
  manager->ma.push_back(glow);
  const auto glows = manager->ConstData.TitleGlows[close.cpGlyphType];
  const int margin = manager->ConstData.GlowMargins[close.cpGlyphType];
  manager->ConstData.TitleGlows[close.cpGlyphType] = {int(manager->ma.size()) - 1};
  manager->ConstData.GlowMargins[close.cpGlyphType] = 4;
  const bool glowing = EffectsAllowGlowing;
  EffectsAllowGlowing = true;

  close.cpState = 1;
  (void)sp->RepaintButton(HTCLOSE);
  auto* fade = dynamic_cast<TacSBAnimation*>(close.cpTimer);
  ASSERT_NE(fade, nullptr);
  ASSERT_TRUE(fade->ABmp);
  EXPECT_EQ(fade->ABmp->Width(), 30);
  EXPECT_EQ(fade->ABmp->Height(), 30);
  for (int x : {0, 15, 29}) EXPECT_EQ(GetPixel32(fade->ABmp.get(), x, 15) & 0xFFFFFF, 0xFF0000u) << x;
  // Placed up and left of the button by the glow's margin.
  RECT wr, pr;
  GetWindowRect(form.Handle(), &wr);
  GetWindowRect(fade->AForm->Handle(), &pr);
  EXPECT_EQ(pr.left, wr.left + close.cpRect.Left - 4);
  EXPECT_EQ(pr.top, wr.top + close.cpRect.Top - 4);

  sp->KillAnimations();
  EffectsAllowGlowing = glowing;
  manager->ConstData.TitleGlows[close.cpGlyphType] = glows;
  manager->ConstData.GlowMargins[close.cpGlyphType] = margin;
  FreeAllGlows(true);
}

// Flying to a taskbar window, the picture goes right behind it at each step there and back.
TEST_F(FormAnimTest, MinimisedPictureFliesJustBehindTheTaskbarWindow) {
  TForm form(nullptr);
  Show(form, bsSizeable, 300, 200);
  auto* sp = new TsSkinProvider(&form);
  EXPECT_TRUE(sp->PaintAll());
  manager->AnimEffects.Minimizing.Time = 60;
  WNDCLASSEXW wc{};
  wc.lpfnWndProc = &DefWindowProcW;
  wc.lpszClassName = "Shell_TrayWnd";
  RegisterClassExW(&wc);
  HWND bar = CreateWindowExW(0, "Shell_TrayWnd", "", WS_POPUP, 0, 960, 1600, 40, nullptr, nullptr, nullptr, nullptr);
  SetWindowPos(bar, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  HWND fw = form.Handle();
  spy->pushes.clear();
  SendMessageW(fw, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  HWND anim = AnimWindow(fw);
  ASSERT_NE(anim, nullptr);
  EXPECT_EQ(GetWindow(bar, GW_HWNDNEXT), anim);
  Run(2 * kAnimStep);
  ASSERT_TRUE(sp->FormState() & FS_ANIMMINIMIZING);
  EXPECT_EQ(GetWindow(bar, GW_HWNDNEXT), anim);
  Run(6 * kAnimStep);
  ASSERT_TRUE(IsIconic(fw));
  SendMessageW(fw, WM_SYSCOMMAND, SC_RESTORE, 0);
  Run(2 * kAnimStep);
  ASSERT_TRUE(sp->FormState() & FS_ANIMRESTORING);
  EXPECT_EQ(GetWindow(bar, GW_HWNDNEXT), anim);
  Run(6 * kAnimStep);
  EXPECT_FALSE(IsIconic(fw));
  DestroyWindow(bar);
}

TEST_F(FormAnimTest, MinimisedPictureFliesToTheInnerEdgeOfATaskbarWindow) {
  TForm form(nullptr);
  Show(form, bsSizeable, 300, 200);  // (100, 100) to (400, 300): its centre is (250, 200)
  auto* sp = new TsSkinProvider(&form);
  manager->AnimEffects.Minimizing.Time = 60;
  WNDCLASSEXW wc;
  wc.lpfnWndProc = &DefWindowProcW;
  wc.lpszClassName = "Shell_TrayWnd";
  RegisterClassExW(&wc);
  struct Case {
    const char* where;
    RECT bar;
    unsigned edge;
    TPoint target;
  } cases[] = {
      {"bottom", {0, 960, 1600, 1000}, 8, {250, 960}},
      {"bottom, a little off the left", {-4, 960, 1604, 1004}, 8, {250, 960}},
      {"right", {1560, 0, 1600, 1000}, 4, {1560, 200}},
      {"right, not at the top", {1560, 10, 1600, 1000}, 4, {1560, 200}},
      {"top", {0, 0, 1600, 40}, 2, {250, 40}},
      {"left", {0, 0, 40, 1000}, 1, {40, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    HWND bar = CreateWindowExW(0, "Shell_TrayWnd", "", WS_POPUP, c.bar.left, c.bar.top, c.bar.right - c.bar.left,
                               c.bar.bottom - c.bar.top, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(FindTaskbar(), bar);
    TacMinTimer timer(sp);
    EXPECT_EQ(timer.TBPosition, c.edge);
    EXPECT_EQ(timer.RectTo, TRect(c.target.X, c.target.Y, c.target.X, c.target.Y));
    DestroyWindow(bar);
  }
  // Without a taskbar window the picture flies to the screen's corner.
  TacMinTimer timer(sp);
  EXPECT_EQ(timer.RectTo, TRect(0, 0, 0, 0));
}

// What happens to the activation while the restored form's picture flies back is not shown meanwhile; when the
// picture is home the form is active, and shows so, only when nothing took the activation from it since the
// restore gave it. A form minimised while maximised comes back maximised either way.
TEST_F(FormAnimTest, RestoredFormEndsWithTheActivationLeftByWhatHappenedWhileItsPictureFlew) {
  TForm other(nullptr);
  other.SetBorderStyle(bsNone);
  other.SetBounds(1400, 800, 50, 50);
  other.Show();
  enum Who { kForm, kOther, kNobody };
  struct Case {
    const char* what;
    std::vector<Who> meanwhile;  // the windows activated in turn while the picture flies (kNobody: the application left)
    Who active;
  } cases[] = {
      {"nothing", {}, kForm},
      {"the application left", {kNobody}, kNobody},
      {"another form activated", {kOther}, kOther},
      {"the application left, then the form activated again", {kNobody, kForm}, kForm},
  };
  for (const Case& c : cases)
    for (const bool maximised : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (maximised ? ", maximised" : ", normal"));
      TForm form(nullptr);
      TsSkinProvider* sp = ShowPainted(form);
      manager->AnimEffects.Minimizing.Time = 60;
      HWND fw = form.Handle();
      const auto handle = [&](Who w) { return w == kForm ? fw : w == kOther ? other.Handle() : HWND(nullptr); };
      if (maximised) {
        SendMessageW(fw, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        Application->ProcessMessages();
        ASSERT_TRUE(IsZoomed(fw));
      }
      SendMessageW(fw, WM_SYSCOMMAND, SC_MINIMIZE, 0);
      Run(6 * kAnimStep);
      ASSERT_TRUE(IsIconic(fw));
      SendMessageW(fw, WM_SYSCOMMAND, SC_RESTORE, 0);
      Run(kAnimStep);
      ASSERT_TRUE(sp->FormState() & FS_ANIMRESTORING);
      for (Who w : c.meanwhile) {
        if (w == kNobody)
          InjectApplicationDeactivate();
        else
          SetActiveWindow(handle(w));
        Application->ProcessMessages();
      }
      Run(6 * kAnimStep);
      ASSERT_FALSE(sp->FormState() & FS_ANIMRESTORING);
      EXPECT_EQ(IsZoomed(fw) != 0, maximised);
      EXPECT_TRUE(IsWindowVisible(fw));
      EXPECT_EQ(GetActiveWindow(), handle(c.active));
      EXPECT_EQ(sp->FormActive, c.active == kForm);
      // Only a normal form shows its side border at its left edge.
      if (!maximised) {
        EXPECT_EQ(At(form, 0, form.Height() / 2),
                  ColorToRGB(c.active == kForm ? kBorderActive : kBorderInactiveEdge));
      }
    }
}

// The program's restore event, called at the end of the flight back, frees
// the form: nothing of the provider or its timer is touched afterwards.
TEST_F(FormAnimTest, AFormFreedByTheRestoreEventAtTheEndOfItsFlightLeavesNothingBehind) {
  TForm* form = new TForm(nullptr);
  ShowPainted(*form);
  manager->AnimEffects.Minimizing.Time = 60;
  HWND fw = form->Handle();
  SendMessageW(fw, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  Run(6 * kAnimStep);
  int calls = 0;
  Application->OnRestore = [&](TObject*) {
    if (calls++ == 0) delete std::exchange(form, nullptr);
  };
  SendMessageW(fw, WM_SYSCOMMAND, SC_RESTORE, 0);
  Run(12 * kAnimStep);
  Application->OnRestore = nullptr;
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(form, nullptr);
  delete form;
}

// The program's OnAfterAnimation at the end of a form's show animation may free the provider or the form: the
// show stops there instead of going on with the freed provider.
TEST_F(FormAnimTest, AProviderOrFormFreedByOnAfterAnimationAtTheShowsEndStopsTheShow) {
  for (const bool freeForm : {false, true}) {
    SCOPED_TRACE(freeForm ? "the form" : "the provider");
    TForm* form = new TForm(nullptr);
    TsSkinProvider* sp = ShowPainted(*form);
    form->Hide();
    Application->ProcessMessages();
    manager->AnimEffects.FormShow.Time = 48;
    manager->AnimEffects.FormShow.Mode = atFading;
    int calls = 0;
    sp->OnAfterAnimation = [&](TacAnimEvent e) {
      if (e != aeShowing || calls++) return;
      if (freeForm) delete std::exchange(form, nullptr);
      else delete sp;
    };
    form->Show();
    Application->ProcessMessages();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(form == nullptr, freeForm);
    delete form;
  }
}
