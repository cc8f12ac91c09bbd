// The keyboard's context menu, typed on the X server's keyboard (XTEST), skinned form and plain: the menu key and
// Shift+F10 (Shift held through F10, or let go right after F10 went down) show the focused control's popup menu
// (a memo, a list view, a button, a check box, a radio button, a track bar), at the memo's caret (the end of the
// selection the caret stands at; the corner once the caret is scrolled out of view) or the control's corner, whose
// letter chooses its item; the letters typed before and after reach the control. A control without a popup menu
// leaves the letters typed after Shift+F10 to the control: the form's menu bar is not entered. The menu key's menu
// belongs to the window its press went to, and a release whose press a menu took asks for none; F10 held down
// enters the menu bar once.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/vcl/ListViews.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/RangeControls.h"
#include "platform/vcl/StdCtrls.h"
#include "skin/core/sMessages.h"
#include "skin/forms/sSkinProvider.h"
#include "tests/skin_display/DisplayFixture.h"

namespace {

enum class ContextKeys { MenuKey, ShiftF10, QuickShiftF10 };
enum class ContextControl { Memo, ListView, Button, CheckBox, RadioButton, TrackBar };
// Where the memo's caret stands when the keys come: after the "a" typed; after "a" with the "c" typed after it
// selected backwards (Shift+Left, the caret at the selection's start); or scrolled out of view by the wheel.
enum class MemoCaret { AfterTyped, SelectedBackwards, ScrolledAway };

struct ContextKeyRow {
  const char* name;
  bool skinned;
  ContextControl control;
  ContextKeys keys;
  bool popup;  // the control has a popup menu
  MemoCaret caret = MemoCaret::AfterTyped;
};

constexpr unsigned long kCtxSymMenu = 0xff67, kCtxSymShift = 0xffe1, kCtxSymF10 = 0xffc7, kCtxSymEscape = 0xff1b,
                        kCtxSymLeft = 0xff51;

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
    {"PlainButtonMenuKey", false, ContextControl::Button, ContextKeys::MenuKey, true},
    {"PlainButtonShiftF10", false, ContextControl::Button, ContextKeys::ShiftF10, true},
    {"PlainCheckBoxMenuKey", false, ContextControl::CheckBox, ContextKeys::MenuKey, true},
    {"PlainRadioButtonMenuKey", false, ContextControl::RadioButton, ContextKeys::MenuKey, true},
    {"PlainTrackBarMenuKey", false, ContextControl::TrackBar, ContextKeys::MenuKey, true},
    {"PlainTrackBarShiftF10", false, ContextControl::TrackBar, ContextKeys::ShiftF10, true},
    {"SkinnedButtonMenuKey", true, ContextControl::Button, ContextKeys::MenuKey, true},
    {"SkinnedCheckBoxMenuKey", true, ContextControl::CheckBox, ContextKeys::MenuKey, true},
    {"SkinnedRadioButtonQuickShiftF10", true, ContextControl::RadioButton, ContextKeys::QuickShiftF10, true},
    {"SkinnedTrackBarMenuKey", true, ContextControl::TrackBar, ContextKeys::MenuKey, true},
    {"PlainMemoSelectedBackwardsMenuKey", false, ContextControl::Memo, ContextKeys::MenuKey, true,
     MemoCaret::SelectedBackwards},
    {"SkinnedMemoSelectedBackwardsShiftF10", true, ContextControl::Memo, ContextKeys::ShiftF10, true,
     MemoCaret::SelectedBackwards},
    {"PlainMemoScrolledAwayMenuKey", false, ContextControl::Memo, ContextKeys::MenuKey, true, MemoCaret::ScrolledAway},
    {"SkinnedMemoScrolledAwayQuickShiftF10", true, ContextControl::Memo, ContextKeys::QuickShiftF10, true,
     MemoCaret::ScrolledAway},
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
    manager->ThirdLists[1].SetText("TButton");
    manager->ThirdLists[3].SetText("TCheckBox\nTRadioButton");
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
  TMemo* memo = nullptr;
  switch (row.control) {
    case ContextControl::Memo:
      control = memo = new TMemo(form);
      if (row.caret == MemoCaret::ScrolledAway) {
        memo->SetScrollBars(ssVertical);
        std::string lines;
        for (int i = 0; i < 60; ++i) lines += "line " + std::to_string(i) + "\r\n";
        memo->Lines()->SetText(lines);
      }
      break;
    case ContextControl::ListView: {
      auto* list = new TListView(form);
      list->SetViewStyle(vsReport);
      list->Columns()->Add()->SetCaption("Name");
      list->Items()->Add()->SetCaption("First");
      control = list;
      break;
    }
    case ContextControl::Button: control = new TButton(form); break;
    case ContextControl::CheckBox: control = new TCheckBox(form); break;
    case ContextControl::RadioButton: control = new TRadioButton(form); break;
    case ContextControl::TrackBar: control = new TTrackBar(form); break;
  }
  control->SetParent(form);
  if (row.control == ContextControl::Memo || row.control == ContextControl::ListView)
    control->SetBounds(20, 20, 220, 140);
  else
    control->SetBounds(20, 20, 160, 30);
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
  if (row.skinned && row.control != ContextControl::TrackBar) {
    ASSERT_EQ(SendSkinCommand(control->Handle(), SKC_ISSKINNED), 1);
  }
  if (memo) memo->SetSelStart(0);

  // "a", the keys, "m" (the popup's Mark, or a letter for the control), "b": all queued before the program looks.
  xserver::Key(*x_, 'a');
  std::u32string typedBefore = U"a";
  if (row.caret == MemoCaret::SelectedBackwards) {
    xserver::Key(*x_, 'c');
    xserver::PressKey(*x_, kCtxSymShift, true);
    xserver::Key(*x_, kCtxSymLeft);
    xserver::PressKey(*x_, kCtxSymShift, false);
    typedBefore = U"ac";
  } else if (row.caret == MemoCaret::ScrolledAway) {
    const TPoint middle = control->ClientToScreen(TPoint(100, 70));
    xserver::MoveTo(*x_, middle.X, middle.Y);
    for (int i = 0; i < 8; ++i) xserver::Click(*x_, middle.X, middle.Y, 5);
  }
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
  const std::u32string expected = typedBefore + (row.popup ? U"b" : U"mb");
  EXPECT_TRUE(PumpUntil([&] { return typed == expected; }, 5000)) << row.name;
  Settle();
  EXPECT_EQ(typed, expected) << row.name;
  EXPECT_EQ(marks, row.popup ? 1 : 0) << row.name;
  EXPECT_EQ(popups, row.popup ? 1 : 0) << row.name;
  EXPECT_EQ(barEntries, 0) << row.name;
  EXPECT_EQ(GetFocus(), control->Handle());
  if (memo) {
    // The "b" replaced the selected "c".
    EXPECT_EQ(memo->Text().substr(0, 2), row.popup ? "ab" : "am") << row.name;
  }
  if (!row.popup) return;
  // The memo's menu stands below the caret's line, after the "a" (where the caret stood, whatever was selected
  // after it); a scrolled-away caret's and the other controls' at their top left corner.
  const TPoint origin = control->ClientToScreen(TPoint(0, 0));
  if (!memo || row.caret == MemoCaret::ScrolledAway) {
    EXPECT_EQ(popupAt.X, origin.X) << row.name;
    EXPECT_EQ(popupAt.Y, origin.Y) << row.name;
  } else {
    const LRESULT afterA = SendMessageW(memo->Handle(), EM_POSFROMCHAR, 1, 0);
    EXPECT_EQ(popupAt.X, origin.X + GET_X_LPARAM(afterA)) << row.name;
    EXPECT_GT(popupAt.Y, origin.Y + 6);
    EXPECT_LT(popupAt.Y, origin.Y + 40);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ContextKeyDisplayTest, testing::ValuesIn(kContextKeyRows),
                         [](const testing::TestParamInfo<ContextKeyRow>& i) { return std::string(i.param.name); });

// The keys a held or moved context key sends, skinned form and plain, on a form with a menu bar and two memos:
// the first with a popup menu, the second without. All keys are queued before the program looks.
enum class HeldKeys {
  FocusMovedByPress,  // the menu key's press moves the focus to the second memo before its release
  PressTakenByMenu,   // the menu key goes down in the popup it opened, Escape closes that, then it goes up
  F10Repeats,         // F10 held down (auto-repeat) enters the menu bar once, Escape leaves it
  PressHidesMemo,     // the press hides the first memo and moves the focus on: its release asks for no menu
};

struct HeldKeyRow {
  const char* name;
  bool skinned;
  HeldKeys keys;
};

const HeldKeyRow kHeldKeyRows[] = {
    {"PlainFocusMovedByPress", false, HeldKeys::FocusMovedByPress},
    {"SkinnedFocusMovedByPress", true, HeldKeys::FocusMovedByPress},
    {"PlainPressTakenByMenu", false, HeldKeys::PressTakenByMenu},
    {"SkinnedPressTakenByMenu", true, HeldKeys::PressTakenByMenu},
    {"PlainF10Repeats", false, HeldKeys::F10Repeats},
    {"SkinnedF10Repeats", true, HeldKeys::F10Repeats},
    {"PlainPressHidesMemo", false, HeldKeys::PressHidesMemo},
    {"SkinnedPressHidesMemo", true, HeldKeys::PressHidesMemo},
};

class HeldContextKeyDisplayTest : public XDisplayTest, public testing::WithParamInterface<HeldKeyRow> {
 protected:
  void TearDown() override {
    delete form;
    manager.reset();
    XDisplayTest::TearDown();
  }
  std::unique_ptr<TsSkinManager> manager;
  TForm* form = nullptr;
};

TEST_P(HeldContextKeyDisplayTest, TheMenuBelongsToTheKeysOwnPressAndHeldF10EntersTheBarOnce) {
  if (!x_) return;
  const HeldKeyRow& row = GetParam();
  if (row.skinned) {
    manager = MakeOwnSkinManager();
    manager->ThirdLists[0].SetText("TMemo");
  }
  form = new TForm(nullptr);
  form->SetBounds(200, 150, 420, 260);
  form->SetCaption("Held");
  auto* bar = new TMainMenu(form);
  auto* file = new TMenuItem(form);
  file->SetCaption("&File");
  auto* open = new TMenuItem(form);
  open->SetCaption("&Open");
  file->Add(open);
  bar->Items()->Add(file);
  form->SetMenu(bar);
  auto* first = new TMemo(form);
  first->SetParent(form);
  first->SetBounds(20, 20, 160, 140);
  auto* second = new TMemo(form);
  second->SetParent(form);
  second->SetBounds(200, 20, 160, 140);
  std::u32string typedFirst, typedSecond;
  // The letters typed (the closing Escape's character aside).
  first->OnKeyPress = [&](TObject*, char32_t& Key) { if (Key != 0x1B) typedFirst += Key; };
  second->OnKeyPress = [&](TObject*, char32_t& Key) { if (Key != 0x1B) typedSecond += Key; };
  if (row.keys == HeldKeys::FocusMovedByPress || row.keys == HeldKeys::PressHidesMemo)
    first->OnKeyDown = [&](TObject*, WORD& Key, TShiftState) {
      if (Key != VK_APPS) return;
      if (row.keys == HeldKeys::PressHidesMemo) first->Hide();
      second->SetFocus();
    };
  auto* menu = new TPopupMenu(form);
  for (const char* caption : {"&Copy", "&Mark"}) {
    auto* item = new TMenuItem(menu);
    item->SetCaption(caption);
    menu->Items()->Add(item);
  }
  int marks = 0, popups = 0, barEntries = 0;
  menu->Items()->Items(1)->OnClick = [&marks](TObject*) { ++marks; };
  menu->OnPopup = [&popups](TObject*) { ++popups; };
  first->SetPopupMenu(menu);
  if (row.skinned) (new TsSkinProvider(form))->Loaded();
  form->WindowProc = [&, previous = form->WindowProc](TMessage& m) {
    if (m.Msg == WM_ENTERMENULOOP && !m.WParam) ++barEntries;
    previous(m);
  };
  form->Show();
  SetActiveWindow(form->Handle());
  Settle();
  first->SetFocus();
  Settle();
  ASSERT_EQ(GetFocus(), first->Handle());

  xserver::Key(*x_, 'a');
  std::u32string expectFirst = U"ab", expectSecond;
  int expectMarks = 0, expectPopups = 1, expectBar = 0;
  switch (row.keys) {
    case HeldKeys::FocusMovedByPress:
      // The first memo's menu, though the release went to the second: "m" chooses Mark, "b" goes to the second.
      xserver::Key(*x_, kCtxSymMenu);
      xserver::Key(*x_, 'm');
      expectFirst = U"a";
      expectSecond = U"b";
      expectMarks = 1;
      break;
    case HeldKeys::PressTakenByMenu:
      xserver::Key(*x_, kCtxSymMenu);
      xserver::PressKey(*x_, kCtxSymMenu, true);
      xserver::Key(*x_, kCtxSymEscape);
      xserver::PressKey(*x_, kCtxSymMenu, false);
      break;
    case HeldKeys::PressHidesMemo:
      xserver::Key(*x_, kCtxSymMenu);
      expectFirst = U"a";
      expectSecond = U"b";
      expectPopups = 0;
      break;
    case HeldKeys::F10Repeats:
      // A press on a key that is down already reaches the program as the key's repeat.
      for (int i = 0; i < 4; ++i) xserver::PressKey(*x_, kCtxSymF10, true);
      xserver::PressKey(*x_, kCtxSymF10, false);
      xserver::Key(*x_, kCtxSymEscape);
      expectPopups = 0;
      expectBar = 1;
      break;
  }
  xserver::Key(*x_, 'b');
  // A menu a wrong release opened would take the "b": Escape ends it.
  xserver::Key(*x_, kCtxSymEscape);
  EXPECT_TRUE(PumpUntil([&] { return typedFirst + typedSecond == expectFirst + expectSecond; }, 5000)) << row.name;
  Settle();
  EXPECT_EQ(typedFirst, expectFirst) << row.name;
  EXPECT_EQ(typedSecond, expectSecond) << row.name;
  EXPECT_EQ(marks, expectMarks) << row.name;
  EXPECT_EQ(popups, expectPopups) << row.name;
  EXPECT_EQ(barEntries, expectBar) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, HeldContextKeyDisplayTest, testing::ValuesIn(kHeldKeyRows),
                         [](const testing::TestParamInfo<HeldKeyRow>& i) { return std::string(i.param.name); });

}  // namespace
