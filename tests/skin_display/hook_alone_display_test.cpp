// A program with nothing but a default skin manager (no form skin provider,
// nothing of the handlers' library installed by hand) on a real X server:
// its message box and a popup menu come out skinned, and the box is answered
// by a click through the server; a standard dialog is dragged, hovered and
// closed through the server's pointer.

#include <memory>

#include "platform/vcl/Menus.h"
#include "skin/controls/acDialogs.h"
#include "skin/controls/acHookProvider.h"
#include "skin/controls/acMessageBox.h"
#include "skin/core/sMessages.h"
#include "tests/skin_display/DisplayFixture.h"

namespace {

class HookAloneDisplayTest : public XDisplayTest {
 protected:
  void SetUp() override {
    XDisplayTest::SetUp();
    if (!x_) return;
    HookServices = TacHookServices();
    manager = MakeOwnSkinManager();
    ASSERT_TRUE(manager->CommonSkinData.Active);
    // The owner stays plain: the hook leaves forms with this tag alone.
    owner = std::make_unique<TForm>(nullptr);
    owner->Tag = SkipSkinTag;
    owner->SetBounds(60, 40, 420, 300);
    owner->Show();
    SetActiveWindow(owner->Handle());
    Settle();
  }
  void TearDown() override {
    owner.reset();
    manager.reset();
    HookServices = TacHookServices();
    XDisplayTest::TearDown();
  }
  // A standard dialog of the system's class with a caption, a system menu
  // and the box of Box, shown at (100, 100); its frame handler.
  HWND OpenDialog(const char* Caption, DWORD Box) {
    HWND dlg = CreateWindowExW(WS_EX_DLGMODALFRAME, MAKEINTATOM(0x8002), Caption,
                               WS_POPUP | WS_CAPTION | WS_SYSMENU | Box, 100, 100, 300, 200, nullptr, nullptr, nullptr,
                               nullptr);
    ShowWindow(dlg, SW_SHOW);
    Settle();
    return dlg;
  }
  static TacDialogWnd* FrameOf(HWND Dialog) {
    TacHookedProvider* provider = FindProvider(Dialog);
    return provider ? dynamic_cast<TacDialogWnd*>(provider->ListSW.get()) : nullptr;
  }
  std::unique_ptr<TsSkinManager> manager;
  std::unique_ptr<TForm> owner;
};

}  // namespace

TEST_F(HookAloneDisplayTest, MessageBoxAndPopupMenuComeOutSkinned) {
  HWND box = nullptr;
  bool framed = false;
  TWndMethod old = owner->WindowProc;
  owner->WindowProc = [&](TMessage& m) {
    if (m.Msg == WM_ENTERIDLE && !box) {
      box = HWND(m.LParam);
      xserver::Sync(*x_);
      framed = FrameOf(box) != nullptr;
      ExpectShowsItsSurface(box, "hook_alone_message_box");
      EXPECT_EQ(KeyColourPixels(box), 0);
      RECT r{};
      for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (GetWindowLongPtrW(c, GWLP_ID) == IDOK) GetWindowRect(c, &r);
      xserver::Click(*x_, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    old(m);
  };
  EXPECT_EQ(MessageDlgIndirect("Converted.", mtInformation, mbOK, 0), IDOK);
  owner->WindowProc = old;
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(framed) << "the skinned dialog frame";

  TPopupMenu popup(owner.get());
  for (const char* caption : {"&Open", "&Close"}) {
    auto* item = new TMenuItem(&popup);
    item->SetCaption(caption);
    popup.Items()->Add(item);
  }
  HWND shown = nullptr;
  bool menuSkinned = false;
  owner->WindowProc = [&](TMessage& m) {
    if ((m.Msg == WM_MEASUREITEM || m.Msg == WM_DRAWITEM) && popup.WindowMessage(m)) return;
    if (m.Msg == WM_ENTERIDLE && !shown) {
      shown = FindWindowW("#32768", nullptr);
      if (shown) {
        menuSkinned = SendSkinCommand(shown, SKC_ISSKINNED) == 1;
        ExpectShowsItsSurface(shown, "hook_alone_popup_menu", true);
      }
      EndMenu();
    }
    old(m);
  };
  TrackPopupMenu(popup.Handle(), TPM_RETURNCMD, 140, 110, 0, owner->Handle(), nullptr);
  owner->WindowProc = old;
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(menuSkinned);
}

namespace {
// Notes the close command (and leaves the dialog open).
WNDPROC closeProc = nullptr;
bool closeAsked = false;
LRESULT NoticeClose(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_SYSCOMMAND && (wp & 0xFFF0) == SC_CLOSE) {
    closeAsked = true;
    return 0;
  }
  return CallWindowProcW(closeProc, w, m, wp, lp);
}
}  // namespace

TEST_F(HookAloneDisplayTest, DialogIsDraggedByItsTitleUnlessMaximisedAndClosedByItsButton) {
  HWND dlg = OpenDialog("Drag me", WS_MAXIMIZEBOX);
  TacDialogWnd* frame = FrameOf(dlg);
  ASSERT_NE(frame, nullptr);
  // Pressed left of the title's middle, dragged 60 pixels right and 40 down, let go.
  auto drag = [&] {
    RECT r{};
    GetWindowRect(dlg, &r);
    const int x = r.left + 60, y = r.top + frame->BorderWidth() + frame->CaptionHeight() / 2;
    xserver::MoveTo(*x_, x, y);
    Settle();
    xserver::LeftButton(*x_, true);
    xserver::MoveTo(*x_, x + 30, y + 20);
    xserver::MoveTo(*x_, x + 60, y + 40);
    xserver::LeftButton(*x_, false);
    Settle();
    RECT after{};
    GetWindowRect(dlg, &after);
    return POINT{after.left - r.left, after.top - r.top};
  };
  const POINT moved = drag();
  EXPECT_EQ(moved.x, 60);
  EXPECT_EQ(moved.y, 40);
  ExpectShowsItsSurface(dlg, "hook_alone_dragged_dialog");
  ShowWindow(dlg, SW_SHOWMAXIMIZED);
  Settle();
  const POINT stayed = drag();
  EXPECT_EQ(stayed.x, 0);
  EXPECT_EQ(stayed.y, 0);
  EXPECT_TRUE(IsZoomed(dlg));

  // Restored, the pointer over the dialog leaves no control of the manager's hot,
  // and a click on the close button asks the dialog to close.
  ShowWindow(dlg, SW_RESTORE);
  Settle();
  EXPECT_TRUE(manager->SetActiveControl(owner->Handle()));
  RECT r{};
  GetWindowRect(dlg, &r);
  xserver::MoveTo(*x_, r.left + 150, r.top + 120);
  EXPECT_TRUE(PumpUntil([&] { return manager->ActiveControl() == nullptr; }));
  closeAsked = false;
  closeProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(dlg, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(&NoticeClose))));
  const TRect close = frame->ButtonClose.cpRect;
  xserver::Click(*x_, r.left + (close.Left + close.Right) / 2, r.top + (close.Top + close.Bottom) / 2);
  EXPECT_TRUE(PumpUntil([&] { return closeAsked; }));
  SetWindowLongPtrW(dlg, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(closeProc)));
  DestroyWindow(dlg);
  Settle();
}

TEST_F(HookAloneDisplayTest, HoveredTitleButtonLightsUpAndGivesTheTitleBackWhenLeft) {
  // No fades: the buttons change at once, in the frame itself.
  manager->Effects.AllowGlowing = false;
  HWND dlg = OpenDialog("Hover me", WS_MINIMIZEBOX);
  TacDialogWnd* frame = FrameOf(dlg);
  ASSERT_NE(frame, nullptr);
  // The program's skin gives the frame one look: the title is kept as painted.
  ASSERT_NE(frame->TitleBG, nullptr);
  const int rows = frame->HeaderHeight();
  auto title = [&] {
    TBitmap b;
    GetWindowSurfaceBitmap(dlg, b);
    std::vector<uint32_t> px;
    for (int y = 0; y < rows; ++y) {
      const auto* row = static_cast<const uint32_t*>(b.ScanLine(y));
      px.insert(px.end(), row, row + b.Width());
    }
    return px;
  };
  RECT r{};
  GetWindowRect(dlg, &r);
  xserver::MoveTo(*x_, r.left + 150, r.top + 120);
  Settle();
  const std::vector<uint32_t> first = title();
  const TRect close = frame->ButtonClose.cpRect;
  xserver::MoveTo(*x_, r.left + (close.Left + close.Right) / 2, r.top + (close.Top + close.Bottom) / 2);
  EXPECT_TRUE(PumpUntil([&] { return frame->CurrentHT == HTCLOSE; }));
  Settle();
  EXPECT_NE(title(), first) << "the hot close button";
  ExpectShowsItsSurface(dlg, "hook_alone_hot_title_button");
  xserver::MoveTo(*x_, r.left + 150, r.top + 120);
  EXPECT_TRUE(PumpUntil([&] { return frame->CurrentHT == 0; }));
  Settle();
  EXPECT_EQ(title(), first);
  ExpectShowsItsSurface(dlg, "hook_alone_title_button_left");
  DestroyWindow(dlg);
  Settle();
}

// Minimised by a click on its minimise button, the dialog stays on the screen
// as its title with the restore glyph in that button's place: a click there
// brings it back.
TEST_F(HookAloneDisplayTest, MinimisedDialogComesBackByAClickOnItsRestoreButton) {
  manager->Effects.AllowGlowing = false;
  HWND dlg = OpenDialog("Minimise me", WS_MINIMIZEBOX);
  TacDialogWnd* frame = FrameOf(dlg);
  ASSERT_NE(frame, nullptr);
  auto clickMinButton = [&] {
    RECT r{};
    GetWindowRect(dlg, &r);
    const TRect b = frame->ButtonMin.cpRect;
    ASSERT_FALSE(b.IsEmpty());
    xserver::Click(*x_, r.left + (b.Left + b.Right) / 2, r.top + (b.Top + b.Bottom) / 2);
  };
  clickMinButton();
  ASSERT_TRUE(PumpUntil([&] { return IsIconic(dlg); }));
  Settle();
  EXPECT_TRUE(IsWindowVisible(dlg));
  ExpectShowsItsSurface(dlg, "hook_alone_minimised_dialog");
  clickMinButton();
  EXPECT_TRUE(PumpUntil([&] { return !IsIconic(dlg); })) << "the restore button restores";
  Settle();
  RECT r{};
  GetWindowRect(dlg, &r);
  EXPECT_EQ(r.right - r.left, 300);
  EXPECT_EQ(r.bottom - r.top, 200);
  ExpectShowsItsSurface(dlg, "hook_alone_restored_dialog");
  DestroyWindow(dlg);
  Settle();
}

// An edit of a standard dialog is skinned once the dialog shows, and the
// server shows the dialog with it.
TEST_F(HookAloneDisplayTest, EditOfAShownDialogIsSkinned) {
  HWND dlg = CreateWindowExW(WS_EX_DLGMODALFRAME, MAKEINTATOM(0x8002), "Edit me", WS_POPUP | WS_CAPTION | WS_SYSMENU,
                             100, 100, 300, 200, nullptr, nullptr, nullptr, nullptr);
  HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, "EDIT", "A name", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 20, 20, 200, 24,
                              dlg, nullptr, nullptr, nullptr);
  ShowWindow(dlg, SW_SHOW);
  Settle();
  ASSERT_NE(FrameOf(dlg), nullptr);
  EXPECT_EQ(SendSkinCommand(edit, SKC_ISSKINNED), 1);
  EXPECT_FALSE(FrameOf(dlg)->FWMPaintForbidden);
  ExpectShowsItsSurface(dlg, "hook_alone_dialog_edit");
  DestroyWindow(dlg);
  Settle();
}
