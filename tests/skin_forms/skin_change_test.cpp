// A skinned form with extended borders through a skin change and a scale
// change: what the manager's freeze takes from the provider (its state bits,
// the cover picture its border window shows), that a change that fails gives
// all of it back, and the border window's fade when the new look comes in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/vcl/ExtCtrls.h"
#include "skin/core/acStartup.h"
#include "skin/core/sConst.h"
#include "skin/core/sMessages.h"
#include "skin/core/sStyleSimply.h"
#include "tests/skin_forms/FramedFormSkin.h"
#include "tests/skin_forms/PushSpy.h"

namespace {

// The state the freeze puts on a provider.
struct Frozen {
  unsigned bits;
  bool cover, inAnimation, animating;
};

class SkinChangeTest : public FormSkinTest {
 protected:
  PushSpy* spy = nullptr;
  void SetUp() override {
    WindowTest::SetUp();
    auto b = std::make_unique<PushSpy>();
    spy = b.get();
    SetWindowBackend(std::move(b));
    SystemBindings.UpdateLayeredWindow = reinterpret_cast<void*>(&UpdateLayeredWindow);
    Headless().SetMonitors({TMonitorDesc{RECT{0, 0, 1600, 1000}, RECT{0, 0, 1600, 960}, true}});
    ExBorderSkin().WriteFolder(dir.Path() + "ExFramed");
    skintest::SkinFiles other = ExBorderSkin();
    for (auto& [name, keys] : other.options.sections)  // another title colour
      if (name == "FORMTITLE")
        for (auto& [key, value] : keys)
          if (key == "COLOR" || key == "HOTCOLOR") value = std::to_string(0x206020);
    other.WriteFolder(dir.Path() + "ExOther");
    manager = std::make_unique<TsSkinManager>(nullptr);
    // The tests put their own providers on their forms: the creation hook skins none.
    manager->SetSkinningRules(TacSkinningRules{srStdDialogs, srThirdParty});
    manager->SetExtendedBorders(true);
    manager->SetSkinDirectory(dir.Path());
    manager->SetSkinName("ExFramed");
  }
  void TearDown() override {
    FormSkinTest::TearDown();
    SystemBindings.UpdateLayeredWindow = nullptr;
  }
  TsSkinProvider* Skinned(TForm& form) {
    form.SetBorderIcons({biSystemMenu, biMinimize, biMaximize});
    Show(form, bsSizeable, 300, 200);
    auto* sp = new TsSkinProvider(&form);
    Application->ProcessMessages();
    return sp;
  }
  static HWND Border(TsSkinProvider* sp) {
    return sp->BorderForm && sp->BorderForm->AForm ? sp->BorderForm->AForm->Handle() : nullptr;
  }
  static Frozen StateOf(TsSkinProvider* sp) {
    return {sp->FormState() & (FS_CHANGING | FS_SKINCHANGING), bool(sp->CoverBmp), sp->FInAnimation, FormAnimating};
  }
};

}  // namespace

TEST_F(SkinChangeTest, FreezeTakesTheCoverAndTheChangeGivesEverythingBack) {
  TForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  ASSERT_NE(Border(sp), nullptr);
  manager->AnimEffects.SkinChanging.Time = 0;
  // While the new skin loads the border window keeps a cover of the old look.
  std::vector<Frozen> atLoad;
  manager->OnSkinLoading = [&](TObject*) { atLoad.push_back(StateOf(sp)); };
  manager->SetSkinName("ExOther");
  ASSERT_EQ(atLoad.size(), 1u);
  EXPECT_EQ(atLoad[0].bits, unsigned(FS_CHANGING));
  EXPECT_TRUE(atLoad[0].cover);
  EXPECT_TRUE(atLoad[0].inAnimation);
  EXPECT_TRUE(atLoad[0].animating);
  const Frozen after = StateOf(sp);
  EXPECT_EQ(after.bits, 0u);
  EXPECT_FALSE(after.cover);
  EXPECT_FALSE(after.inAnimation);
  EXPECT_FALSE(after.animating);
  // The border window is back behind the form with the new frame.
  ASSERT_NE(Border(sp), nullptr);
  EXPECT_TRUE(IsWindowVisible(Border(sp)));
  EXPECT_EQ(GetWindow(form.Handle(), GW_HWNDNEXT), Border(sp));
  EXPECT_EQ(ImageAt(*sp, sp->OffsetX() + 150, sp->OffsetY() - 10), COLORREF(0x206020));
}

TEST_F(SkinChangeTest, FailedLoadsGiveBackWhatTheFreezeTook) {
  TForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  ASSERT_NE(Border(sp), nullptr);
  const std::vector<uint8_t> junk = {'T', 'W', 'S', 'K', 9, 0, 0, 0, 1, 2, 3};
  skintest::WriteFile(dir.Path() + "Bad.asz", junk);
  Headless().ClearMessageBoxes();
  struct Case {
    const char* what;
    const char* name;
  } cases[] = {{"a damaged archive", "Bad"}, {"a name that finds no skin", "Nowhere"}};
  for (const Case& c : cases) {
    manager->SetSkinName("ExFramed");
    manager->SetActive(true);
    manager->SetSkinName(c.name);
    const Frozen after = StateOf(sp);
    EXPECT_EQ(after.bits, 0u) << c.what;
    EXPECT_FALSE(after.cover) << c.what;
    EXPECT_FALSE(after.inAnimation) << c.what;
    EXPECT_FALSE(FormAnimating) << c.what;
  }
  // The form paints its frame again (a frozen provider would skip it).
  manager->SetSkinName("ExFramed");
  manager->SetActive(true);
  Repaint(sp);
  EXPECT_EQ(ImageAt(*sp, sp->OffsetX() + 150, sp->OffsetY() - 10), COLORREF(kTitleColor));
}

TEST_F(SkinChangeTest, ScaleChangeFreezesTheFormAndRescalesItsChildren) {
  TForm form(nullptr);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(10, 10, 100, 50);
  TsSkinProvider* sp = Skinned(form);
  std::vector<unsigned> during;
  manager->OnScaleModeChange = [&](TObject*, const TScaleChangeData&) { during.push_back(sp->FormState()); };
  manager->Options.SetScaleMode(sm150);
  EXPECT_EQ(form.Width(), 450);
  EXPECT_EQ(panel->BoundsRect(), TRect(15, 15, 165, 90));
  EXPECT_EQ(sp->FormState() & (FS_CHANGING | FS_SKINCHANGING | FS_BLENDMOVING | FS_ANIMMINIMIZING), 0u);
  EXPECT_FALSE(sp->FInAnimation);
  EXPECT_EQ(SendSkinCommand(form.Handle(), SKC_GETSCALE), 150);
  manager->Options.SetScaleMode(sm100);
  EXPECT_EQ(form.Width(), 300);
  EXPECT_EQ(panel->BoundsRect(), TRect(10, 10, 110, 60));
  manager->Options.SetScaleMode(smOldMode);
}

TEST_F(SkinChangeTest, OldBorderStaysOpaqueUntilTheNewLookIsTwoThirdsIn) {
  TForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  HWND old = Border(sp);
  ASSERT_NE(old, nullptr);
  manager->AnimEffects.SkinChanging.Time = 240;  // 20 steps: 21 frames
  spy->pushes.clear();
  manager->SetSkinName("ExOther");
  HWND fresh = Border(sp);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, old);
  EXPECT_FALSE(IsWindow(old));
  std::vector<BYTE> newAlphas, oldAlphas;
  for (const auto& p : spy->pushes) {
    if (p.wnd == fresh) newAlphas.push_back(p.alpha);
    if (p.wnd == old) oldAlphas.push_back(p.alpha);
  }
  // The new window is placed at 0 first; the old one showed the cover while frozen.
  ASSERT_GE(newAlphas.size(), 22u);
  ASSERT_GE(oldAlphas.size(), 21u);
  EXPECT_EQ(newAlphas[0], 0);
  newAlphas.erase(newAlphas.begin());
  oldAlphas.erase(oldAlphas.begin(), oldAlphas.end() - 21);
  for (int k = 0; k <= 20; ++k) {
    const int a = int(std::nearbyint(std::min(255.0, (k + 1) * 12.75)));
    EXPECT_EQ(newAlphas[size_t(k)], a) << k;
    EXPECT_EQ(oldAlphas[size_t(k)], std::clamp(3 * (255 - a), 0, 255)) << k;
  }
  EXPECT_EQ(oldAlphas[12], 255);
  EXPECT_EQ(oldAlphas[13], 231);
  EXPECT_EQ(oldAlphas[19], 0);
  EXPECT_FALSE(FormAnimating);
  EXPECT_EQ(GetWindow(form.Handle(), GW_HWNDNEXT), fresh);
}

TEST_F(SkinChangeTest, ShownFormFadesInThroughItsBorderWindowWhichStaysAsItsBorder) {
  TForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  HWND fw = form.Handle();
  form.Hide();
  Application->ProcessMessages();
  manager->AnimEffects.FormShow.Time = 48;  // 4 steps of 12 ms
  manager->AnimEffects.FormShow.Mode = atFading;
  spy->pushes.clear();
  form.Show();
  Application->ProcessMessages();
  HWND b = Border(sp);
  ASSERT_NE(b, nullptr);
  std::vector<BYTE> alphas;
  for (const auto& p : spy->pushes)
    if (p.wnd == b) alphas.push_back(p.alpha);
  // The picture with its shadow rose in the border window, which stays behind the form.
  ASSERT_GE(alphas.size(), 5u);
  EXPECT_EQ(alphas[0], 0);
  EXPECT_EQ(alphas.back(), 255);
  for (const auto& p : spy->pushes) EXPECT_TRUE(p.wnd == b || p.wnd == fw) << "another animation window";
  EXPECT_EQ(GetWindow(fw, GW_HWNDNEXT), b);
  EXPECT_TRUE(IsWindowVisible(fw));
  EXPECT_FALSE(FormAnimating);
  // The form's client part is opaque in the picture, its shadow keeps its own alpha.
  TBitmap* img = sp->SkinData()->FCacheBmp.get();
  EXPECT_EQ(GetPixel32(img, sp->OffsetX() + 10, sp->OffsetY() + 10) >> 24, 255u);
  EXPECT_LT(GetPixel32(img, 1, 1) >> 24, 255u);

  // A skin that blurs behind its borders, or a scaled system font, has the
  // border placed and painted once more after the form stands.
  const auto pushesAfterTheForm = [&] {
    form.Hide();
    Application->ProcessMessages();
    spy->pushes.clear();
    form.Show();
    Application->ProcessMessages();
    int n = 0;
    for (const auto& p : spy->pushes) n = p.wnd == fw ? 0 : n + (p.wnd == Border(sp) ? 1 : 0);
    return n;
  };
  EXPECT_EQ(pushesAfterTheForm(), 1);
  const int version = WindowsVersion;
  WindowsVersion = 8;
  manager->SysFontScale = 1;
  EXPECT_GE(pushesAfterTheForm(), 2);
  manager->SysFontScale = 0;
  WindowsVersion = version;
  manager->CommonSkinData.UseAeroBluring = true;
  EXPECT_GE(pushesAfterTheForm(), 2);
  manager->CommonSkinData.UseAeroBluring = false;
}

TEST_F(SkinChangeTest, MaximisedFormTakesTheNewSkinsTitleHeightAndStaysActive) {
  skintest::SkinFiles tall = ExBorderSkin();
  tall.options.sections[0].second.emplace_back("MAXHEIGHT", "64");
  tall.WriteFolder(dir.Path() + "ExTall");
  TForm other(nullptr), form(nullptr);
  Show(other, bsSizeable, 200, 100);
  TsSkinProvider* sp = Skinned(form);
  ShowWindow(form.Handle(), SW_SHOWMAXIMIZED);
  SetActiveWindow(form.Handle());
  Application->ProcessMessages();
  ASSERT_TRUE(IsZoomed(form.Handle()));
  ASSERT_NE(Border(sp), nullptr);
  manager->AnimEffects.SkinChanging.Time = 0;
  const auto top = [&] {
    RECT r{};
    GetWindowRect(form.Handle(), &r);
    return r.top;
  };
  const int base = top() - sp->ExtraTitleHeight(true);
  const int framedExtra = sp->ExtraTitleHeight(true);
  // The maximised place leaves room for the taller title; the form is not hidden
  // in between and keeps the activation.
  int hides = 0;
  TWndMethod proc = form.WindowProc;
  form.WindowProc = [&hides, proc](TMessage& M) {
    hides += M.Msg == WM_SHOWWINDOW && M.WParam == 0;
    proc(M);
  };
  for (const char* next : {"ExTall", "ExFramed"}) {
    SCOPED_TRACE(next);
    manager->SetSkinName(next);
    const int extra = sp->ExtraTitleHeight(true);
    if (next == std::string("ExTall")) {
      EXPECT_GT(extra, framedExtra);
    }
    EXPECT_EQ(top(), base + extra);
    EXPECT_TRUE(IsZoomed(form.Handle()));
    EXPECT_TRUE(IsWindowVisible(form.Handle()));
    EXPECT_EQ(GetActiveWindow(), form.Handle());
    EXPECT_EQ(hides, 0);
  }
  form.WindowProc = proc;
}
