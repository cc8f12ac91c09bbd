// A form with extended borders under the program's own skin on a real X
// server: the form's window (cut to its client part and menu line) and its
// extended-border window behind it both show their surfaces, and turning the
// borders off gives the form its whole frame back. A skinned standard dialog
// gets such a border window the same way.

#include <memory>

#include "platform/vcl/Menus.h"
#include "skin/controls/acDialogs.h"
#include "skin/controls/acHookProvider.h"
#include "skin/core/acStartup.h"
#include "skin/core/sSkinManagerHook.h"
#include "skin/forms/sSkinProvider.h"
#include "skin/forms/sTitleBar.h"
#include "tests/skin_display/DisplayFixture.h"

namespace {

class BordersDisplayTest : public XDisplayTest {
 protected:
  void SetUp() override {
    XDisplayTest::SetUp();
    if (!x_) return;
    SystemBindings.UpdateLayeredWindow = reinterpret_cast<void*>(&UpdateLayeredWindow);
    manager = MakeOwnSkinManager();
    manager->SetExtendedBorders(true);
    ASSERT_TRUE(manager->CommonSkinData.Active);
  }
  void TearDown() override {
    manager.reset();
    SystemBindings.UpdateLayeredWindow = nullptr;
    XDisplayTest::TearDown();
  }
  // A sizeable form with the usual title buttons at (X, Y), skinned and shown active; its provider.
  TsSkinProvider* ShowSkinned(TForm& form, int X, int Y, const char* Caption) {
    form.SetBorderStyle(bsSizeable);
    form.SetBorderIcons(TBorderIcons{biSystemMenu, biMinimize, biMaximize});
    form.SetBounds(X, Y, 420, 280);
    form.SetCaption(Caption);
    auto* sp = new TsSkinProvider(&form);
    form.Show();
    SetActiveWindow(form.Handle());
    Settle();
    return sp;
  }
  std::unique_ptr<TsSkinManager> manager;
};

}  // namespace

TEST_F(BordersDisplayTest, FormAndItsBorderWindowReachTheXServer) {
  TForm form(nullptr);
  TsSkinProvider* sp = ShowSkinned(form, 120, 100, "Tarnwick extended borders");
  ASSERT_NE(sp->BorderForm, nullptr);
  ASSERT_NE(sp->BorderForm->AForm, nullptr);
  HWND border = sp->BorderForm->AForm->Handle();
  EXPECT_TRUE(IsWindowVisible(border));
  EXPECT_EQ(GetWindow(form.Handle(), GW_HWNDNEXT), border);
  ExpectShowsItsSurface(form.Handle(), "borders_form");
  ExpectShowsItsSurface(border, "borders_border_window", true);

  // Moved: the border window follows and still shows the frame.
  form.SetBounds(180, 140, 420, 280);
  Settle();
  RECT b{}, f{};
  GetWindowRect(border, &b);
  GetWindowRect(form.Handle(), &f);
  EXPECT_EQ(f.left - b.left, sp->BorderForm->OffsetX());
  EXPECT_EQ(f.top - b.top, sp->BorderForm->OffsetY());
  ExpectShowsItsSurface(border, "borders_border_window_moved", true);

  // Off: the form paints its whole frame itself again.
  sp->SetAllowExtBorders(false);
  Settle();
  EXPECT_EQ(sp->BorderForm, nullptr);
  ExpectShowsItsSurface(form.Handle(), "borders_off_form");
  EXPECT_EQ(KeyColourPixels(form.Handle()), 0);
}

TEST_F(BordersDisplayTest, DialogAndItsBorderWindowReachTheXServer) {
  InstallHookServices();
  InstallDialogBorderServices();
  HWND dlg = CreateWindowExW(WS_EX_DLGMODALFRAME, MAKEINTATOM(0x8002), "Tarnwick dialog",
                             WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 160, 120, 360, 220, nullptr,
                             nullptr, nullptr, nullptr);
  ShowWindow(dlg, SW_SHOW);
  SetActiveWindow(dlg);
  Settle();
  TacHookedProvider* p = FindProvider(dlg);
  auto* f = p ? dynamic_cast<TacDialogWnd*>(p->ListSW.get()) : nullptr;
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->BorderForm, nullptr);
  ASSERT_NE(f->BorderForm->AForm, nullptr);
  HWND border = f->BorderForm->AForm->Handle();
  EXPECT_TRUE(IsWindowVisible(border));
  EXPECT_EQ(GetWindow(dlg, GW_HWNDNEXT), border);
  RECT b{}, d{};
  GetWindowRect(border, &b);
  GetWindowRect(dlg, &d);
  EXPECT_EQ(d.left - b.left, f->BorderForm->OffsetX());
  EXPECT_EQ(d.top - b.top, f->BorderForm->OffsetY());
  ExpectShowsItsSurface(dlg, "borders_dialog");
  ExpectShowsItsSurface(border, "borders_dialog_border_window", true);
  EXPECT_EQ(KeyColourPixels(border), 0);
  DestroyWindow(dlg);
  Settle();
  CreateDialogFrameHandler = nullptr;
  HookServices = TacHookServices();
  DialogBorderServices = TacDialogBorderServices();
}

TEST_F(BordersDisplayTest, TwoQuickClicksOnATitleBarItemThroughTheBorderWindowClickItTwice) {
  TForm form(nullptr);
  auto* bar = new TsTitleBar(&form);
  TacTitleBarItem* item = bar->Items()->Add();
  item->SetCaption("Queue");
  int downs = 0, clicks = 0;
  item->OnMouseDown = [&](TObject*, TMouseButtonKind, TShiftState, int, int) { ++downs; };
  item->OnClick = [&](TObject*) { ++clicks; };
  TsSkinProvider* sp = ShowSkinned(form, 140, 120, "Tarnwick title items");
  ASSERT_NE(sp->BorderForm, nullptr);
  ASSERT_NE(sp->BorderForm->AForm, nullptr);
  ASSERT_GT(item->Rect.Width(), 0);
  RECT b{};
  GetWindowRect(sp->BorderForm->AForm->Handle(), &b);
  const int x = b.left + (item->Rect.Left + item->Rect.Right) / 2, y = b.top + (item->Rect.Top + item->Rect.Bottom) / 2;
  xserver::Click(*x_, x, y);
  xserver::Click(*x_, x, y);
  EXPECT_TRUE(PumpUntil([&] { return clicks == 2; }));
  EXPECT_EQ(downs, 2);
  Settle();
  ExpectShowsItsSurface(sp->BorderForm->AForm->Handle(), "borders_title_item_clicked", true);
}
