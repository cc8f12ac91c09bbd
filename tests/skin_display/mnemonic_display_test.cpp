// Mnemonics typed on the X server's keyboard (XTEST), skinned form and plain: Alt with a caption's
// underlined letter clicks that button, check box or radio button, moves the focus to a label's
// control, opens the menu bar's item; Alt alone and then the letter opens the item too; the letter
// alone acts while the focused control takes no characters (a button), and is typed into an edit.
// A space is no underlined letter: on a focused button it presses that button, with Alt it opens the
// window menu, even beside a caption with a stray "& ". The menu bar is entered only where asked.
// A letter of another script, typed on a key its layout gives it, is an underlined letter as well.
// A click on the title between Alt alone and the letter leaves the menu bar: the letter is typed.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"
#include "skin/forms/sSkinProvider.h"
#include "skin/forms/sTitleBar.h"
#include "tests/skin_display/DisplayFixture.h"

namespace {

// OwnButton: the focused button ("&Other") clicks itself; SystemMenu: the window menu opens, nothing is clicked;
// UmlautButton: "&Ändern"; CyrillicMenuItem: "&Файл" on the bar; Nothing: the letter is no control's.
enum class MnemonicTarget {
  Button, CheckBox, RadioButton, LabelsEdit, MenuItem, EditTypes, OwnButton, SystemMenu,
  UmlautButton, CyrillicMenuItem, Nothing
};
// ShiftTabThenLetter: typed ahead, before the program takes the keys, from the "&Go" button back into the edit.
// AltThenTitleClickThenLetter: Alt alone, a click on a title-bar item, then the menu's letter; AltWithTitleClick:
// the click made while Alt is held, then the letter.
enum class MnemonicKeys {
  AltWithLetter, AltThenLetter, LetterAlone, ShiftTabThenLetter, AltThenTitleClickThenLetter, AltWithTitleClick
};

struct MnemonicRow {
  const char* name;
  bool skinned;
  MnemonicTarget target;
  MnemonicKeys keys;
  unsigned long letter;  // the X key symbol of the letter typed
  bool buttonFocused;    // else the first edit has the focus when the keys go
  unsigned long capital = 0;  // a letter the server's keymap lacks: its capital's symbol, and the letter gets a key
};

constexpr unsigned long kSymAlt = 0xffe9, kSymEscape = 0xff1b, kSymShift = 0xffe1, kSymTab = 0xff09, kSymSpace = 0x20;
// ä and Ä, Cyrillic ф and Ф, ж and Ж.
constexpr unsigned long kSymAUmlaut = 0xe4, kSymCapitalAUmlaut = 0xc4, kSymEf = 0x6c6, kSymCapitalEf = 0x6e6,
                        kSymZhe = 0x6d6, kSymCapitalZhe = 0x6f6;

const MnemonicRow kMnemonicRows[] = {
    {"PlainButton", false, MnemonicTarget::Button, MnemonicKeys::AltWithLetter, 'g', false},
    {"PlainCheckBox", false, MnemonicTarget::CheckBox, MnemonicKeys::AltWithLetter, 'c', false},
    {"PlainRadioButton", false, MnemonicTarget::RadioButton, MnemonicKeys::AltWithLetter, 'r', false},
    {"PlainLabelsEdit", false, MnemonicTarget::LabelsEdit, MnemonicKeys::AltWithLetter, 'n', false},
    {"PlainMenuItem", false, MnemonicTarget::MenuItem, MnemonicKeys::AltWithLetter, 'f', false},
    {"PlainMenuItemAfterAlt", false, MnemonicTarget::MenuItem, MnemonicKeys::AltThenLetter, 'f', false},
    {"PlainLetterOnAFocusedButton", false, MnemonicTarget::Button, MnemonicKeys::LetterAlone, 'g', true},
    {"PlainLetterInAnEdit", false, MnemonicTarget::EditTypes, MnemonicKeys::LetterAlone, 'g', false},
    {"PlainLetterTypedAheadOfShiftTab", false, MnemonicTarget::EditTypes, MnemonicKeys::ShiftTabThenLetter, 'g', true},
    {"PlainSpaceOnAFocusedButton", false, MnemonicTarget::OwnButton, MnemonicKeys::LetterAlone, kSymSpace, true},
    {"PlainAltSpace", false, MnemonicTarget::SystemMenu, MnemonicKeys::AltWithLetter, kSymSpace, true},
    {"PlainUmlautButton", false, MnemonicTarget::UmlautButton, MnemonicKeys::AltWithLetter, kSymAUmlaut, false,
     kSymCapitalAUmlaut},
    {"PlainCyrillicMenuItem", false, MnemonicTarget::CyrillicMenuItem, MnemonicKeys::AltWithLetter, kSymEf, false,
     kSymCapitalEf},
    {"PlainCyrillicMenuItemAfterAlt", false, MnemonicTarget::CyrillicMenuItem, MnemonicKeys::AltThenLetter, kSymEf,
     false, kSymCapitalEf},
    {"PlainCyrillicLetterOfNoControl", false, MnemonicTarget::Nothing, MnemonicKeys::AltWithLetter, kSymZhe, true,
     kSymCapitalZhe},
    {"SkinnedButton", true, MnemonicTarget::Button, MnemonicKeys::AltWithLetter, 'g', false},
    {"SkinnedCheckBox", true, MnemonicTarget::CheckBox, MnemonicKeys::AltWithLetter, 'c', false},
    {"SkinnedRadioButton", true, MnemonicTarget::RadioButton, MnemonicKeys::AltWithLetter, 'r', false},
    {"SkinnedLabelsEdit", true, MnemonicTarget::LabelsEdit, MnemonicKeys::AltWithLetter, 'n', false},
    {"SkinnedMenuItem", true, MnemonicTarget::MenuItem, MnemonicKeys::AltWithLetter, 'f', false},
    {"SkinnedMenuItemAfterAlt", true, MnemonicTarget::MenuItem, MnemonicKeys::AltThenLetter, 'f', false},
    {"SkinnedLetterOnAFocusedButton", true, MnemonicTarget::Button, MnemonicKeys::LetterAlone, 'g', true},
    {"SkinnedLetterInAnEdit", true, MnemonicTarget::EditTypes, MnemonicKeys::LetterAlone, 'g', false},
    {"SkinnedLetterTypedAheadOfShiftTab", true, MnemonicTarget::EditTypes, MnemonicKeys::ShiftTabThenLetter, 'g', true},
    {"SkinnedMenuLetterAfterAltAndATitleClick", true, MnemonicTarget::EditTypes, MnemonicKeys::AltThenTitleClickThenLetter,
     'f', false},
    {"SkinnedMenuLetterAfterAltWithATitleClick", true, MnemonicTarget::EditTypes, MnemonicKeys::AltWithTitleClick, 'f',
     false},
    {"SkinnedSpaceOnAFocusedButton", true, MnemonicTarget::OwnButton, MnemonicKeys::LetterAlone, kSymSpace, true},
    {"SkinnedAltSpace", true, MnemonicTarget::SystemMenu, MnemonicKeys::AltWithLetter, kSymSpace, true},
    {"SkinnedUmlautButton", true, MnemonicTarget::UmlautButton, MnemonicKeys::AltWithLetter, kSymAUmlaut, false,
     kSymCapitalAUmlaut},
    {"SkinnedCyrillicMenuItem", true, MnemonicTarget::CyrillicMenuItem, MnemonicKeys::AltWithLetter, kSymEf, false,
     kSymCapitalEf},
    {"SkinnedCyrillicLetterOfNoControl", true, MnemonicTarget::Nothing, MnemonicKeys::AltWithLetter, kSymZhe, true,
     kSymCapitalZhe},
};

class MnemonicDisplayTest : public XDisplayTest, public testing::WithParamInterface<MnemonicRow> {
 protected:
  void TearDown() override {
    if (menuHook) UnhookWindowsHookEx(menuHook);
    menuLeft = nullptr;
    Application->OnMessage = nullptr;
    delete form;
    manager.reset();
    XDisplayTest::TearDown();
  }
  // Counts the popup menus shown (their "#32768" windows), and has each left with Escape when asked.
  void WatchPopupMenus(bool LeaveThem) {
    menuLeft = LeaveThem ? [this] { xserver::Key(*x_, kSymEscape); } : std::function<void()>([] {});
    menuHook = SetWindowsHookExW(WH_CBT, &PopupCreation, nullptr, 0);
  }
  static LRESULT PopupCreation(int code, WPARAM, LPARAM lp) {
    if (code == HCBT_CREATEWND &&
        reinterpret_cast<uintptr_t>(reinterpret_cast<CBT_CREATEWNDW*>(lp)->lpcs->lpszClass) == 0x8000) {
      ++popupMenus;
      menuLeft();
    }
    return 0;
  }
  static inline int popupMenus = 0;
  static inline std::function<void()> menuLeft;
  HHOOK menuHook = nullptr;
  std::unique_ptr<TsSkinManager> manager;
  TForm* form = nullptr;
};

TEST_P(MnemonicDisplayTest, TheUnderlinedLetterReachesItsControlAsTyped) {
  if (!x_) return;
  const MnemonicRow& row = GetParam();
  if (row.capital) {
    ASSERT_TRUE(xserver::GiveSpareKey(*x_, row.letter, row.capital));
  }
  const bool onMenu = row.target == MnemonicTarget::MenuItem || row.target == MnemonicTarget::CyrillicMenuItem;
  if (row.skinned) manager = MakeOwnSkinManager();
  form = new TForm(nullptr);
  form->SetBounds(200, 150, 360, 260);
  form->SetCaption("Mnemonics");
  int goClicks = 0, otherClicks = 0, saveClicks = 0, umlautClicks = 0, checkClicks = 0, radioClicks = 0;
  int fileOpens = 0, cyrillicOpens = 0;
  auto* menu = new TMainMenu(form);
  auto* file = new TMenuItem(form);
  file->SetCaption("&File");
  auto* open = new TMenuItem(form);
  open->SetCaption("Open");
  file->Add(open);
  menu->Items()->Add(file);
  auto* cyrillic = new TMenuItem(form);
  cyrillic->SetCaption("&\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB");  // "&Файл"
  auto* save = new TMenuItem(form);
  save->SetCaption("Save");
  cyrillic->Add(save);
  menu->Items()->Add(cyrillic);
  // An item's popup is answered at once: Escape closes it, a second Escape leaves the bar.
  const auto opened = [&](int& opens) {
    return [&](TObject*) {
      ++opens;
      xserver::Key(*x_, kSymEscape);
      xserver::Key(*x_, kSymEscape);
    };
  };
  file->OnClick = opened(fileOpens);
  cyrillic->OnClick = opened(cyrillicOpens);
  form->SetMenu(menu);
  auto place = [&](TControl* c, const char* caption, int top) {
    c->SetParent(form);
    c->SetBounds(20, top, 140, 24);
    if (caption) c->SetCaption(caption);
  };
  auto counted = [&](TButtonControl* c, const char* caption, int top, int& clicks) {
    place(c, caption, top);
    c->OnClick = [&clicks](TObject*) { ++clicks; };
  };
  auto* first = new TEdit(form);
  place(first, nullptr, 10);
  auto* go = new TButton(form);
  counted(go, "&Go", 40, goClicks);
  auto* other = new TButton(form);
  counted(other, "&Other", 70, otherClicks);
  // A stray ampersand before a space underlines no letter.
  auto* saveButton = new TButton(form);
  counted(saveButton, "Save & close", 10, saveClicks);
  saveButton->SetLeft(180);
  auto* umlaut = new TButton(form);
  counted(umlaut, "&\xC3\x84ndern", 40, umlautClicks);  // "&Ändern"
  umlaut->SetLeft(180);
  auto* check = new TCheckBox(form);
  counted(check, "&Check", 100, checkClicks);
  auto* radio = new TRadioButton(form);
  counted(radio, "&Radio", 130, radioClicks);
  auto* label = new TLabel(form);
  place(label, "&Name:", 160);
  auto* named = new TEdit(form);
  named->SetParent(form);
  named->SetBounds(180, 160, 140, 24);
  label->SetFocusControl(named);
  TacTitleBarItem* titleItem = nullptr;
  const bool titleClick =
      row.keys == MnemonicKeys::AltThenTitleClickThenLetter || row.keys == MnemonicKeys::AltWithTitleClick;
  if (titleClick) {
    titleItem = (new TsTitleBar(form))->Items()->Add();
    titleItem->SetCaption("Item");
  }
  if (row.skinned) (new TsSkinProvider(form))->Loaded();
  // Each entry into the menu bar and each popup menu is counted; one that the row does not open on purpose is
  // left at once with Escape (not the bar that Alt alone enters before a title click: the click must leave it).
  const bool altTapThenClick = row.keys == MnemonicKeys::AltThenTitleClickThenLetter;
  const bool leaveMenus = !onMenu && !altTapThenClick;
  int barEntries = 0;
  form->WindowProc = [&, previous = form->WindowProc](TMessage& m) {
    if (m.Msg == WM_ENTERMENULOOP && !m.WParam) {
      ++barEntries;
      if (leaveMenus) xserver::Key(*x_, kSymEscape);
    }
    previous(m);
  };
  popupMenus = 0;
  WatchPopupMenus(leaveMenus);
  // The program took Alt's press, and then its release (the release enters the menu bar after a lone Alt).
  bool altTaken = false;
  Application->OnMessage = [&](MSG& m, bool&) {
    altTaken = altTaken || ((m.message == WM_SYSKEYDOWN || m.message == WM_KEYDOWN) && m.wParam == VK_MENU);
  };
  const bool withAlt = row.keys == MnemonicKeys::AltWithLetter || row.keys == MnemonicKeys::AltThenLetter;
  form->Show();
  SetActiveWindow(form->Handle());
  Settle();
  TWinControl* focused = row.keys == MnemonicKeys::ShiftTabThenLetter ? static_cast<TWinControl*>(go)
                         : row.buttonFocused                          ? static_cast<TWinControl*>(other)
                                                                      : first;
  focused->SetFocus();
  Settle();
  ASSERT_EQ(GetFocus(), focused->Handle());

  switch (row.keys) {
    case MnemonicKeys::AltWithLetter:
      xserver::PressKey(*x_, kSymAlt, true);
      xserver::Key(*x_, row.letter);
      xserver::PressKey(*x_, kSymAlt, false);
      break;
    case MnemonicKeys::AltThenLetter:
      xserver::Key(*x_, kSymAlt);
      xserver::Key(*x_, row.letter);
      break;
    case MnemonicKeys::LetterAlone: xserver::Key(*x_, row.letter); break;
    case MnemonicKeys::ShiftTabThenLetter:
      xserver::PressKey(*x_, kSymShift, true);
      xserver::Key(*x_, kSymTab);
      xserver::PressKey(*x_, kSymShift, false);
      xserver::Key(*x_, row.letter);
      break;
    case MnemonicKeys::AltThenTitleClickThenLetter:
    case MnemonicKeys::AltWithTitleClick: {
      RECT wr;
      GetWindowRect(form->Handle(), &wr);
      const TRect& r = titleItem->Rect;
      ASSERT_GT(r.Width(), 0);
      const bool held = row.keys == MnemonicKeys::AltWithTitleClick;
      xserver::PressKey(*x_, kSymAlt, true);
      if (!held) xserver::PressKey(*x_, kSymAlt, false);
      xserver::Click(*x_, wr.left + (r.Left + r.Right) / 2, wr.top + (r.Top + r.Bottom) / 2);
      if (held) xserver::PressKey(*x_, kSymAlt, false);
      xserver::Key(*x_, row.letter);
      break;
    }
  }
  const auto reached = [&] {
    switch (row.target) {
      case MnemonicTarget::Button: return goClicks > 0;
      case MnemonicTarget::CheckBox: return check->Checked();
      case MnemonicTarget::RadioButton: return radio->Checked();
      case MnemonicTarget::LabelsEdit: return named->HandleAllocated() && GetFocus() == named->Handle();
      case MnemonicTarget::MenuItem: return fileOpens > 0;
      case MnemonicTarget::EditTypes: return first->Text() == String(1, char(row.letter));
      case MnemonicTarget::OwnButton: return otherClicks > 0;
      case MnemonicTarget::SystemMenu: return popupMenus > 0;
      case MnemonicTarget::UmlautButton: return umlautClicks > 0;
      case MnemonicTarget::CyrillicMenuItem: return cyrillicOpens > 0;
      case MnemonicTarget::Nothing: return true;
    }
    return false;
  };
  EXPECT_TRUE(PumpUntil(reached, 5000)) << row.name;
  EXPECT_TRUE(PumpUntil([&] { return !withAlt || (altTaken && GetKeyState(VK_MENU) >= 0); }, 5000)) << row.name;
  Settle();
  // Exactly the one control answered, once; a button, check box or radio button took the focus.
  EXPECT_EQ(goClicks, row.target == MnemonicTarget::Button ? 1 : 0);
  EXPECT_EQ(checkClicks, row.target == MnemonicTarget::CheckBox ? 1 : 0);
  EXPECT_EQ(radioClicks, row.target == MnemonicTarget::RadioButton ? 1 : 0);
  EXPECT_EQ(fileOpens, row.target == MnemonicTarget::MenuItem ? 1 : 0);
  EXPECT_EQ(cyrillicOpens, row.target == MnemonicTarget::CyrillicMenuItem ? 1 : 0);
  EXPECT_EQ(umlautClicks, row.target == MnemonicTarget::UmlautButton ? 1 : 0);
  EXPECT_EQ(otherClicks, row.target == MnemonicTarget::OwnButton ? 1 : 0);
  EXPECT_EQ(saveClicks, 0);
  // The menu bar is entered only by a row that opens its item; Alt+Space opens the window menu.
  EXPECT_EQ(barEntries, onMenu || altTapThenClick ? 1 : 0) << row.name;
  if (!onMenu) {
    EXPECT_EQ(popupMenus, row.target == MnemonicTarget::SystemMenu ? 1 : 0);
  }
  EXPECT_EQ(first->Text(), row.target == MnemonicTarget::EditTypes ? String(1, char(row.letter)) : String());
  HWND expectedFocus = focused->Handle();
  switch (row.target) {
    case MnemonicTarget::Button: expectedFocus = go->Handle(); break;
    case MnemonicTarget::CheckBox: expectedFocus = check->Handle(); break;
    case MnemonicTarget::RadioButton: expectedFocus = radio->Handle(); break;
    case MnemonicTarget::LabelsEdit: expectedFocus = named->Handle(); break;
    case MnemonicTarget::EditTypes: expectedFocus = first->Handle(); break;
    case MnemonicTarget::OwnButton: expectedFocus = other->Handle(); break;
    case MnemonicTarget::UmlautButton: expectedFocus = umlaut->Handle(); break;
    default: break;
  }
  EXPECT_EQ(GetFocus(), expectedFocus);
}

INSTANTIATE_TEST_SUITE_P(Rows, MnemonicDisplayTest, testing::ValuesIn(kMnemonicRows),
                         [](const testing::TestParamInfo<MnemonicRow>& i) { return std::string(i.param.name); });

}  // namespace
