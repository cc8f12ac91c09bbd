// A program with nothing but a default skin manager: no form skin provider
// and no call into the handlers' library of its own. The manager's creation
// hook still skins a standard dialog, frame and controls, and a popup menu.

#include <gtest/gtest.h>

#include <memory>

#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"
#include "platform/win/Controls.h"
#include "skin/controls/acBtnWnd.h"
#include "skin/core/sMessages.h"
#include "tests/platform_win/WinTestUtil.h"
#include "tests/skin_controls/DialogTestUtil.h"
#include "tests/skin_controls/ManagedSkin.h"
#include "tests/skin_core/SkinFiles.h"
#include "tests/skin_core/SkinFixtures.h"

using namespace skintest;

namespace {

class HookAloneTest : public WindowTest {
 protected:
  TempFolder dir;
  void SetUp() override {
    WindowTest::SetUp();
    FlatSkin().WriteFolder(dir.Path() + "Flat");
    // Nothing of the library is installed by hand.
    HookServices = TacHookServices();
  }
  void TearDown() override {
    ClearHookedMenus();
    ResetDialogServices();
    WindowTest::TearDown();
  }
};

TEST_F(HookAloneTest, StandardDialogAndPopupMenuComeOutSkinned) {
  std::shared_ptr<void> manager = StartSkinManager(dir.Path(), "Flat");
  ASSERT_TRUE(bool(HookServices.TrySkinWindow));

  HWND dlg = CreateWindowExW(WS_EX_DLGMODALFRAME, MAKEINTATOM(0x8002), "Find", WS_POPUP | WS_CAPTION | WS_SYSMENU,
                             40, 40, 260, 140, nullptr, nullptr, nullptr, nullptr);
  HWND ok = CreateWindowExW(0, "Button", "OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 90, 60, 70, 24, dlg,
                            HMENU(IDOK), nullptr, nullptr);
  ShowWindow(dlg, SW_SHOW);
  Application->ProcessMessages();
  TacDialogWnd* frame = DialogFrameOf(dlg);
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->Initialized);
  auto* button = reinterpret_cast<TacMainWnd*>(SendSkinCommand(ok, SKC_GETHANDLER, 0));
  EXPECT_NE(dynamic_cast<TacBtnWnd*>(button), nullptr);
  // The skinned frame took the caption buttons off the system's frame.
  EXPECT_FALSE(GetWindowLongPtrW(dlg, GWL_STYLE) & WS_SYSMENU);
  CloseDialog(dlg);

  // A popup menu's window is taken over while it is open.
  TForm form(Application);
  form.SetBounds(10, 10, 200, 120);
  form.Show();
  Application->ProcessMessages();
  TPopupMenu popup(&form);
  auto* item = new TMenuItem(&popup);
  item->SetCaption("Open");
  popup.Items()->Add(item);
  int hooked = -1;
  bool skinned = false;
  TWndMethod old = form.WindowProc;
  form.WindowProc = [&](TMessage& msg) {
    if ((msg.Msg == WM_MEASUREITEM || msg.Msg == WM_DRAWITEM) && popup.WindowMessage(msg)) return;
    if (msg.Msg == WM_ENTERIDLE && hooked < 0) {
      hooked = LiveHookedMenus();
      skinned = IsWindowSkinned(FindWindowW("#32768", nullptr));
      EndMenu();
    }
    old(msg);
  };
  TrackPopupMenu(popup.Handle(), TPM_RETURNCMD, 60, 60, 0, form.Handle(), nullptr);
  form.WindowProc = old;
  EXPECT_EQ(hooked, 1);
  EXPECT_TRUE(skinned);
}

}  // namespace
