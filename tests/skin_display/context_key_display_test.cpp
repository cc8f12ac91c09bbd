// The keyboard's context menu, typed on the X server's keyboard (XTEST), skinned form and plain: the menu key and
// Shift+F10 (Shift held through F10, or let go right after F10 went down) show the focused memo's or list view's
// popup menu, at the memo's caret or the list view's corner, whose letter chooses its item; the letters typed
// before and after reach the control. A control without a popup menu leaves the letters typed after Shift+F10 to
// the control: the form's menu bar is not entered.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/vcl/ListViews.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"
#include "skin/core/sMessages.h"
#include "skin/forms/sSkinProvider.h"
#include "tests/skin_display/DisplayFixture.h"

namespace {

enum class ContextKeys { MenuKey, ShiftF10, QuickShiftF10 };
enum class ContextControl { Memo, ListView };

struct ContextKeyRow {
  const char* name;
  bool skinned;
  ContextControl control;
  ContextKeys keys;
  bool popup;  // the control has a popup menu
};

constexpr unsigned long kCtxSymMenu = 0xff67, kCtxSymShift = 0xffe1, kCtxSymF10 = 0xffc7, kCtxSymEscape = 0xff1b;

const ContextKeyRow kContextKeyRows[] = {
    {"PlainMemoMenuKey", false, ContextControl::Memo, ContextKeys::MenuKey, true},
    {"PlainMemoShiftF10", false, ContextControl::Memo, ContextKeys::ShiftF10, true},
    {"PlainMemoQuickShiftF10", false, ContextControl::Memo, ContextKeys::QuickShiftF10, true},
    {"PlainListViewMenuKey", false, ContextControl::ListView, ContextKeys::MenuKey, true},
    {"PlainListViewShiftF10", false, ContextControl::ListView, ContextKeys::ShiftF10, true},
    {"PlainListViewQuickShiftF10", false, ContextControl::ListView, ContextKeys::QuickShiftF10, true},
    {"PlainMemoWithoutPopupQuickShiftF10", false, ContextControl::Memo, ContextKeys::QuickShiftF10, false},
    {"PlainMemoWithoutPopupMenuKey", false, ContextControl::Memo, ContextKeys::MenuKey, false},
    {"SkinnedMemoMenuKey", true, ContextControl::Memo, ContextKeys::MenuKey, true},
    {"SkinnedMemoShiftF10", true, ContextControl::Memo, ContextKeys::ShiftF10, true},
    {"SkinnedMemoQuickShiftF10", true, ContextControl::Memo, ContextKeys::QuickShiftF10, true},
    {"SkinnedListViewMenuKey", true, ContextControl::ListView, ContextKeys::MenuKey, true},
    {"SkinnedListViewShiftF10", true, ContextControl::ListView, ContextKeys::ShiftF10, true},
    {"SkinnedListViewQuickShiftF10", true, ContextControl::ListView, ContextKeys::QuickShiftF10, true},
    {"SkinnedListViewWithoutPopupQuickShiftF10", true, ContextControl::ListView, ContextKeys::QuickShiftF10, false},
};

class ContextKeyDisplayTest : public XDisplayTest, public testing::WithParamInterface<ContextKeyRow> {
 protected:
  void TearDown() override {
    if (popupHook) UnhookWindowsHookEx(popupHook);
    delete form;
    manager.reset();
    XDisplayTest::TearDown();
  }
  // Where each popup menu window ("#32768") is made, and how many.
  static LRESULT PopupCreation(int code, WPARAM, LPARAM lp) {
    if (code == HCBT_CREATEWND) {
      const CREATESTRUCTW* cs = reinterpret_cast<CBT_CREATEWNDW*>(lp)->lpcs;
      if (reinterpret_cast<uintptr_t>(cs->lpszClass) == 0x8000) {
        ++popups;
        popupAt = TPoint(cs->x, cs->y);
      }
    }
    return 0;
  }
  static inline int popups = 0;
  static inline TPoint popupAt;
  HHOOK popupHook = nullptr;
  std::unique_ptr<TsSkinManager> manager;
  TForm* form = nullptr;
};

TEST_P(ContextKeyDisplayTest, TheKeyShowsTheFocusedControlsPopupMenuAndNoLetterIsLost) {
  if (!x_) return;
  const ContextKeyRow& row = GetParam();
  if (row.skinned) {
    manager = MakeOwnSkinManager();
    manager->ThirdLists[0].SetText("TMemo");
    manager->ThirdLists[7].SetText("TListView");
  }
  form = new TForm(nullptr);
  form->SetBounds(200, 150, 380, 260);
  form->SetCaption("Context");
  // A menu bar, which F10 alone would enter: Shift+F10 must not.
  int barEntries = 0;
  auto* bar = new TMainMenu(form);
  auto* file = new TMenuItem(form);
  file->SetCaption("&File");
  auto* open = new TMenuItem(form);
  open->SetCaption("&Open");
  file->Add(open);
  bar->Items()->Add(file);
  form->SetMenu(bar);
  TWinControl* control = nullptr;
  if (row.control == ContextControl::Memo) {
    auto* memo = new TMemo(form);
    control = memo;
  } else {
    auto* list = new TListView(form);
    list->SetViewStyle(vsReport);
    list->Columns()->Add()->SetCaption("Name");
    list->Items()->Add()->SetCaption("First");
    control = list;
  }
  control->SetParent(form);
  control->SetBounds(20, 20, 220, 140);
  std::u32string typed;
  control->OnKeyPress = [&typed](TObject*, char32_t& Key) { typed += Key; };
  int marks = 0;
  if (row.popup) {
    auto* menu = new TPopupMenu(form);
    for (const char* caption : {"&Copy", "&Mark"}) {
      auto* item = new TMenuItem(menu);
      item->SetCaption(caption);
      menu->Items()->Add(item);
    }
    menu->Items()->Items(1)->OnClick = [&marks](TObject*) { ++marks; };
    control->SetPopupMenu(menu);
  }
  if (row.skinned) (new TsSkinProvider(form))->Loaded();
  form->WindowProc = [&, previous = form->WindowProc](TMessage& m) {
    if (m.Msg == WM_ENTERMENULOOP && !m.WParam) {
      ++barEntries;
      xserver::Key(*x_, kCtxSymEscape);
    }
    previous(m);
  };
  popups = 0;
  popupHook = SetWindowsHookExW(WH_CBT, &PopupCreation, nullptr, 0);
  form->Show();
  SetActiveWindow(form->Handle());
  Settle();
  control->SetFocus();
  Settle();
  ASSERT_EQ(GetFocus(), control->Handle());
  if (row.skinned) {
    ASSERT_EQ(SendSkinCommand(control->Handle(), SKC_ISSKINNED), 1);
  }

  // "a", the keys, "m" (the popup's Mark, or a letter for the control), "b": all queued before the program looks.
  xserver::Key(*x_, 'a');
  switch (row.keys) {
    case ContextKeys::MenuKey: xserver::Key(*x_, kCtxSymMenu); break;
    case ContextKeys::ShiftF10:
      xserver::PressKey(*x_, kCtxSymShift, true);
      xserver::Key(*x_, kCtxSymF10);
      xserver::PressKey(*x_, kCtxSymShift, false);
      break;
    case ContextKeys::QuickShiftF10:
      xserver::PressKey(*x_, kCtxSymShift, true);
      xserver::PressKey(*x_, kCtxSymF10, true);
      xserver::PressKey(*x_, kCtxSymShift, false);
      xserver::PressKey(*x_, kCtxSymF10, false);
      break;
  }
  xserver::Key(*x_, 'm');
  xserver::Key(*x_, 'b');
  const std::u32string expected = row.popup ? U"ab" : U"amb";
  EXPECT_TRUE(PumpUntil([&] { return typed == expected; }, 5000)) << row.name;
  Settle();
  EXPECT_EQ(typed, expected) << row.name;
  EXPECT_EQ(marks, row.popup ? 1 : 0) << row.name;
  EXPECT_EQ(popups, row.popup ? 1 : 0) << row.name;
  EXPECT_EQ(barEntries, 0) << row.name;
  EXPECT_EQ(GetFocus(), control->Handle());
  if (row.control == ContextControl::Memo) {
    EXPECT_EQ(control->Text(), row.popup ? "ab" : "amb");
  }
  if (!row.popup) return;
  // The memo's menu stands below the caret's line, after the "a"; the list view's at its top left corner.
  const TPoint origin = control->ClientToScreen(TPoint(0, 0));
  if (row.control == ContextControl::ListView) {
    EXPECT_EQ(popupAt.X, origin.X);
    EXPECT_EQ(popupAt.Y, origin.Y);
  } else {
    EXPECT_GT(popupAt.X, origin.X);
    EXPECT_LT(popupAt.X, origin.X + 40);
    EXPECT_GT(popupAt.Y, origin.Y + 6);
    EXPECT_LT(popupAt.Y, origin.Y + 40);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ContextKeyDisplayTest, testing::ValuesIn(kContextKeyRows),
                         [](const testing::TestParamInfo<ContextKeyRow>& i) { return std::string(i.param.name); });

}  // namespace
