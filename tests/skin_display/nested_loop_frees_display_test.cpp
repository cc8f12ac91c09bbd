// A form that its own timer closes while a loop nested in the form's code runs, on the X server (XTEST): the
// system menu (a right click on a skinned form's title, a click on a plain form's window icon), the form's popup
// menu (a right click on its client area), a main-menu drop-down (a click on the menu line), and a modal form
// and a message box shown from a button's OnClick, and a message box shown from the OnClick of the popup menu's
// first item. The form's TTimer, once the loop is open, closes the form
// by OnClose's caFree, by Release, by delete or by the default caHide, then a click away from the menu or
// Escape ends the loop; or the button's OnClick releases the form before it shows its modal form or message
// box. A released form is freed only once nothing of it runs any more: not under the loop, and the handler that
// ran the loop finds its form still there when the loop returns. Each row has a process of its own
// (tests/skin_display/CMakeLists.txt): a use of freed memory ends that row alone under the address sanitizer.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/FreeWatch.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"
#include "skin/forms/sSkinProvider.h"
#include "tests/skin_display/DisplayFixture.h"
#include "tests/support/NamedEnum.h"

namespace nestedloop {

// PopupItem: a message box shown from the OnClick of the form's popup menu's first item.
TW_NAMED_ENUM(Loop, SysMenu, PopupMenu, MainMenu, Modal, MessageBox, PopupItem);
// ReleaseFirst: the button's OnClick releases the form before it shows the modal form or the message box.
// FreesManager: the timer frees the skin manager instead, the form staying; the menu goes on (hovered, then reopened).
TW_NAMED_ENUM(Closes, CloseFree, Release, Delete, CloseHide, ReleaseFirst, FreesManager);

struct Row {
  Loop loop;
  Closes closes;
  bool skinned;
};

bool OnMenu(Loop L) { return L == Loop::SysMenu || L == Loop::PopupMenu || L == Loop::MainMenu; }

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (bool skinned : {true, false})
    for (Loop l : {Loop::SysMenu, Loop::PopupMenu, Loop::MainMenu, Loop::Modal, Loop::MessageBox, Loop::PopupItem})
      for (Closes c : {Closes::CloseFree, Closes::Release, Closes::Delete, Closes::CloseHide, Closes::ReleaseFirst,
                       Closes::FreesManager})
        if ((c != Closes::ReleaseFirst || !OnMenu(l)) && (c != Closes::FreesManager || (skinned && OnMenu(l))))
          rows.push_back({l, c, skinned});
  return rows;
}

constexpr unsigned long kKeyEscape = 0xff1b;
// A click or a key comes within a few seconds or not at all: a lost one fails its row without the hang
// guard's wait.
constexpr int kWaitMs = 10000;

// A menu's window shown on the screen.
bool MenuShown() {
  HWND m = FindWindowW("#32768", nullptr);
  return m && IsWindowVisible(m);
}

class NestedLoopFreesDisplayTest : public XDisplayTest, public testing::WithParamInterface<Row> {
 protected:
  std::unique_ptr<TsSkinManager> manager;
  TForm* form = nullptr;
  std::unique_ptr<TFreeWatch> formGone;
  bool inHandlerLoop = false;   // a modal form or a message box shown from the button's OnClick
  bool handlerReturned = false;  // the loop of the button's OnClick returned
  bool formAfterLoop = false;   // the form lived when it did
  bool freedInLoop = false;     // the form was freed while its loop was open
  int ticks = 0;
  std::unique_ptr<TTimer> itemPicker;  // clicks the popup's first item
  bool itemPicked = false;

  void TearDown() override {
    itemPicker.reset();
    formGone.reset();
    delete form;
    manager.reset();
    XDisplayTest::TearDown();
  }

  bool LoopOpen() const { return OnMenu(GetParam().loop) ? MenuShown() : inHandlerLoop; }

  // The form's timer: once the loop is open, it closes the form as the row says, then Escape ends the loop.
  void AddTimer() {
    auto* timer = new TTimer(form);
    timer->SetInterval(30);
    timer->OnTimer = [this, timer](TObject*) {
      if (!LoopOpen() || ticks > 0) return;
      ++ticks;
      timer->SetEnabled(false);
      switch (GetParam().closes) {
        case Closes::CloseFree:
          form->OnClose = [](TObject*, TCloseAction& Action) { Action = caFree; };
          form->Close();
          break;
        case Closes::Release: form->Release(); break;
        case Closes::Delete: delete std::exchange(form, nullptr); break;
        case Closes::CloseHide: form->Close(); break;
        case Closes::ReleaseFirst: break;
        case Closes::FreesManager: {
          manager.reset();
          // The open menu draws its items again under the mouse.
          RECT mr{};
          if (HWND m = FindWindowW("#32768", nullptr)) GetWindowRect(m, &mr);
          for (int dy : {10, 30, 10}) xserver::MoveTo(*x_, mr.left + 30, mr.top + dy);
          break;
        }
      }
      // A menu ends at a click away from it (a hidden form took the keyboard's focus with it); a modal form or
      // a message box at Escape.
      if (OnMenu(GetParam().loop)) xserver::Click(*x_, 1200, 980);
      else xserver::Key(*x_, kKeyEscape);
    };
  }

  // The button whose OnClick shows a modal form (the form's own, with a Cancel button) or a message box.
  TButton* AddButton(Loop L) {
    auto* b = new TButton(form);
    b->SetParent(form);
    b->SetBounds(20, 20, 100, 28);
    b->SetCaption("Show");
    b->OnClick = [this, L](TObject*) { ShowNested(L); };
    return b;
  }

  // A handler's nested loop: a modal form or a message box; then the handler goes on with its form.
  void ShowNested(Loop L) {
    {
      const TFreeWatch self(form);
      if (GetParam().closes == Closes::ReleaseFirst) form->Release();
      inHandlerLoop = true;
      if (L == Loop::Modal) {
        auto* modal = new TForm(form);
        modal->SetBounds(300, 250, 200, 120);
        modal->SetCaption("Modal");
        auto* cancel = new TButton(modal);
        cancel->SetParent(modal);
        cancel->SetBounds(10, 10, 80, 26);
        cancel->SetCaption("Cancel");
        cancel->SetCancel(true);
        cancel->SetModalResult(mrCancel);
        modal->ShowModal();
      } else {
        MessageBoxW(form->Handle(), "Nested", "Nested", MB_OK);
      }
      inHandlerLoop = false;
      handlerReturned = true;
      formAfterLoop = !self.Gone();
      // The program's handler goes on with its form.
      if (formAfterLoop) form->SetCaption("Shown");
    }
  }

  // A screen point of the form's frame with the given hit code, or (-1, -1).
  TPoint FramePoint(int Code) const {
    RECT wr;
    GetWindowRect(form->Handle(), &wr);
    for (int y = wr.top; y < wr.top + 60; ++y)
      for (int x = wr.left; x < wr.right; x += 3)
        if (SendMessageW(form->Handle(), WM_NCHITTEST, 0, MAKELPARAM(x, y)) == Code) return TPoint(x + 1, y + 2);
    return TPoint(-1, -1);
  }
};

TEST_P(NestedLoopFreesDisplayTest, AFormClosedByItsTimerUnderANestedLoopIsFreedOnlyOnceNothingOfItRuns) {
  if (!x_) return;
  const Row row = GetParam();
  xserver::MoveTo(*x_, 5, 5);
  if (row.skinned) manager = MakeOwnSkinManager();
  form = new TForm(nullptr);
  form->SetBounds(200, 150, 320, 200);
  form->SetCaption("Nested");
  form->SetBorderIcons({biSystemMenu, biMinimize, biMaximize});
  form->OnDestroy = [this](TObject*) { freedInLoop = LoopOpen(); };
  if (row.loop == Loop::PopupMenu || row.loop == Loop::PopupItem) {
    auto* menu = new TPopupMenu(form);
    for (const char* caption : {"&Open", "&Save", "&Close"}) {
      auto* i = new TMenuItem(menu);
      i->SetCaption(caption);
      menu->Items()->Add(i);
    }
    if (row.loop == Loop::PopupItem) menu->Items()->Items(0)->OnClick = [this](TObject*) { ShowNested(Loop::MessageBox); };
    form->SetPopupMenu(menu);
  } else if (row.loop == Loop::MainMenu) {
    auto* menu = new TMainMenu(form);
    auto* file = new TMenuItem(menu);
    file->SetCaption("&File");
    menu->Items()->Add(file);
    for (const char* caption : {"&Open", "&Save", "&Close"}) {
      auto* i = new TMenuItem(menu);
      i->SetCaption(caption);
      file->Add(i);
    }
    form->SetMenu(menu);
  }
  TButton* button = row.loop == Loop::Modal || row.loop == Loop::MessageBox ? AddButton(row.loop) : nullptr;
  TsSkinProvider* provider = row.skinned ? new TsSkinProvider(form) : nullptr;
  form->Show();
  SetActiveWindow(form->Handle());
  Settle();
  formGone = std::make_unique<TFreeWatch>(form);
  AddTimer();

  TPoint at(-1, -1);
  switch (row.loop) {
    case Loop::SysMenu: at = row.skinned ? FramePoint(HTCAPTION) : FramePoint(HTSYSMENU); break;
    case Loop::PopupMenu:
    case Loop::PopupItem: at = form->ClientToScreen(TPoint(200, 120)); break;
    case Loop::MainMenu:
      if (provider) {
        RECT wr;
        GetWindowRect(form->Handle(), &wr);
        const TRect r = provider->MenuItemImageRect(0);
        const TPoint o = provider->MenuImageOffset();
        ASSERT_FALSE(r.IsEmpty());
        at = TPoint(wr.left + (r.Left + r.Right) / 2 - o.X, wr.top + (r.Top + r.Bottom) / 2 - o.Y);
      } else {
        at = FramePoint(HTMENU);
      }
      break;
    default: at = button->ClientToScreen(TPoint(50, 14)); break;
  }
  ASSERT_GE(at.X, 0) << "no place to click";
  xserver::MoveTo(*x_, at.X, at.Y);
  Settle();
  const bool right = row.loop == Loop::PopupMenu || row.loop == Loop::PopupItem || (row.loop == Loop::SysMenu && row.skinned);
  if (row.loop == Loop::PopupItem) {
    // The popup's loop runs inside the right click's dispatch: a timer of no form clicks its first item once
    // it shows.
    itemPicker = std::make_unique<TTimer>(nullptr);
    itemPicker->SetInterval(50);
    itemPicker->OnTimer = [this](TObject*) {
      if (itemPicked || !MenuShown()) return;
      itemPicked = true;
      RECT mr;
      GetWindowRect(FindWindowW("#32768", nullptr), &mr);
      xserver::MoveTo(*x_, mr.left + 30, mr.top + 12);
      xserver::Click(*x_, mr.left + 30, mr.top + 12);
    };
  }
  xserver::Click(*x_, at.X, at.Y, right ? 3 : 1);

  const bool closes = row.closes != Closes::CloseHide && row.closes != Closes::FreesManager;
  ASSERT_TRUE(PumpUntil(
      [&] {
        if (ticks == 0 || LoopOpen()) return false;
        if (!OnMenu(row.loop) && !handlerReturned) return false;
        if (row.closes == Closes::FreesManager) return true;
        return closes ? formGone->Gone() : !IsWindowVisible(form->Handle());
      },
      kWaitMs))
      << "ticks " << ticks << ", loop open " << LoopOpen() << ", form gone " << formGone->Gone();
  Settle();
  EXPECT_EQ(ticks, 1);
  if (row.closes != Closes::Delete) {
    EXPECT_FALSE(freedInLoop) << "the form was freed while its loop ran";
  }
  if (!OnMenu(row.loop)) {
    EXPECT_EQ(formAfterLoop, row.closes != Closes::Delete);
  }
  if (closes) {
    EXPECT_TRUE(formGone->Gone());
    form = nullptr;
    return;
  }
  ASSERT_FALSE(formGone->Gone());
  if (row.closes == Closes::FreesManager) {
    // Without its manager the same menu opens again where a plain form has it, and ends at a click away.
    const TPoint again = row.loop == Loop::SysMenu    ? FramePoint(HTSYSMENU)
                         : row.loop == Loop::MainMenu ? FramePoint(HTMENU)
                                                      : at;
    ASSERT_GE(again.X, 0) << "no place to click";
    // The menu's loop runs inside the click's dispatch: a timer of no form hovers its items, then clicks away.
    bool reopened = false;
    itemPicker = std::make_unique<TTimer>(nullptr);
    itemPicker->SetInterval(50);
    itemPicker->OnTimer = [this, &reopened](TObject*) {
      if (reopened || !MenuShown()) return;
      reopened = true;
      RECT mr{};
      GetWindowRect(FindWindowW("#32768", nullptr), &mr);
      for (int dy : {10, 30}) xserver::MoveTo(*x_, mr.left + 30, mr.top + dy);
      xserver::Click(*x_, 1200, 980);
    };
    xserver::MoveTo(*x_, again.X, again.Y);
    xserver::Click(*x_, again.X, again.Y, row.loop == Loop::PopupMenu ? 3 : 1);
    EXPECT_TRUE(PumpUntil([&] { return reopened && !MenuShown(); }, kWaitMs)) << "the menu did not open again";
    return;
  }
  // Hidden, the form lives on and shows again whole.
  form->Show();
  Settle();
  EXPECT_TRUE(IsWindowVisible(form->Handle()));
}

std::string RowName(const testing::TestParamInfo<Row>& Info) {
  const Row& r = Info.param;
  return std::string(r.skinned ? "Skinned" : "Plain") + Name(r.loop) + Name(r.closes);
}

INSTANTIATE_TEST_SUITE_P(Rows, NestedLoopFreesDisplayTest, testing::ValuesIn(Rows()), RowName);

}  // namespace nestedloop
