// Keys typed under a keyboard layout of another script, through XTEST on the X server: the keys have a Latin
// group and a Cyrillic one, and the Cyrillic group is locked, as a Russian layout beside a Latin one. Ctrl+C,
// Ctrl+V, Ctrl+X and Ctrl+A act in an edit as under a Latin layout, a menu item's Ctrl+letter shortcut fires, the
// form's OnKeyDown sees the key's letter, Alt with a key reaches the caption letter the layout types on it, and a
// plain key types the layout's letter. Keys on which the layout types punctuation (Greek ";" on Q, Hebrew
// apostrophe on W, French "&" on 1) reach shortcuts as their Latin letter or digit, and the keypad's decimal key that
// types a comma with NumLock types it and deletes nothing. A key held while the group changes is released as the
// key it was pressed as.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"
#include "tests/platform_win_display/XTestForm.h"

namespace {

constexpr unsigned long kSymControl = 0xffe3, kSymAlt = 0xffe9, kSymAltR = 0xffea, kSymLevel3 = 0xfe03,
                        kSymNextGroup = 0xfe08;

// A key of the layout: the Latin letter or digit it is known by, and its symbols: the first group's two levels,
// then the second's.
struct LayoutKey {
  char latin;
  unsigned long symbols[4];
};
constexpr unsigned long kKpDelete = 0xff9f, kKpSeparator = 0xffac;
constexpr LayoutKey kKeys[] = {
    // Russian с, м, ч, ф, ы.
    {'c', {'c', 'C', 0x6d3, 0x6f3}}, {'v', {'v', 'V', 0x6cd, 0x6ed}}, {'x', {'x', 'X', 0x6de, 0x6fe}},
    {'a', {'a', 'A', 0x6c6, 0x6e6}}, {'s', {'s', 'S', 0x6d9, 0x6f9}},
    // Greek Q, Hebrew W, a French layout's 1 key in both groups.
    {'q', {'q', 'Q', ';', ':'}}, {'w', {'w', 'W', '\'', '"'}}, {'1', {'&', '1', '&', '1'}},
    // The keypad's decimal key of a German or Polish keypad.
    {'.', {kKpDelete, kKpSeparator, kKpDelete, kKpSeparator}},
    // Keys whose code differs between the groups, named here by a character of their own: Z of a Latin layout
    // that types W in a French one, the right Alt that is AltGr in a German one, and the layout switch key.
    {'z', {'z', 'Z', 'w', 'W'}}, {'^', {kSymAltR, kSymAltR, kSymLevel3, kSymLevel3}},
    {'>', {kSymNextGroup, kSymNextGroup, kSymNextGroup, kSymNextGroup}}};

class LayoutKeysDisplayTest : public XTestFormTest {
 protected:
  void TearDown() override {
    if (x_ && !codes.empty()) UseFirstGroup(x_->XDisplay(), codes);
    if (x_) UseControlFallback(x_->XDisplay(), fallbackWas);
    if (x_) LockNumLock(x_->XDisplay(), false);
    XTestFormTest::TearDown();
  }
  // Gives the keys their two groups and locks the second.
  bool UseTheLayout() {
    std::vector<unsigned long> symbols;
    for (const LayoutKey& k : kKeys) symbols.insert(symbols.end(), std::begin(k.symbols), std::end(k.symbols));
    codes = UseSecondGroupKeys(x_->XDisplay(), symbols);
    return !codes.empty();
  }
  // The key code of the layout's key of Latin letter Latin.
  unsigned Code(char Latin) const {
    for (size_t i = 0; i < std::size(kKeys); ++i)
      if (kKeys[i].latin == Latin) return codes[i];
    return 0;
  }
  TEdit* AddEdit() {
    auto* edit = new TEdit(form);
    edit->SetParent(form);
    edit->SetBounds(10, 10, 200, 24);
    return edit;
  }
  // Shows the form with the keyboard, and gives the keys their two groups.
  bool ShowWithTheLayout() {
    form->Show();
    SetActiveWindow(form->Handle());
    return PumpUntil([&] { return KeyboardFocusWindow(x_->XDisplay()) == x_->XWindowOf(form->Handle()); }) &&
           UseTheLayout();
  }
  // Types the key of Latin letter Latin, with a modifier key held (0: none).
  void Type(char Latin, unsigned long Modifier = 0) {
    const unsigned code = Code(Latin);
    if (Modifier) FakeKeyDown(x_->XDisplay(), Modifier, true);
    FakeKeyCode(x_->XDisplay(), code, true);
    FakeKeyCode(x_->XDisplay(), code, false);
    if (Modifier) FakeKeyDown(x_->XDisplay(), Modifier, false);
  }
  std::vector<unsigned> codes;
  bool fallbackWas = true;  // Xlib's setting before the test, put back after it
};

// With and without Xlib's own lookup of a Ctrl+key in the key's Latin group.
TEST_F(LayoutKeysDisplayTest, ShortcutsAndEditKeysGoByTheKeyWhileTheLayoutTypesItsOwnLetters) {
  if (!x_) return;
  form = new TForm(nullptr);
  form->SetBounds(200, 150, 320, 200);
  form->KeyPreview = true;
  std::vector<std::pair<WORD, bool>> keyDowns;  // the key, and whether Ctrl was held
  form->OnKeyDown = [&keyDowns](TObject*, WORD& Key, TShiftState Shift) {
    keyDowns.emplace_back(Key, Shift.Contains(ssCtrl));
  };
  int saves = 0;
  AddSaveMenu(form, saves);
  TEdit* edit = AddEdit();
  auto* photo = new TButton(form);
  photo->SetParent(form);
  photo->SetBounds(10, 50, 100, 28);
  photo->SetCaption("&\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE");  // "&Фото"
  int photoClicks = 0;
  photo->OnClick = [&photoClicks](TObject*) { ++photoClicks; };
  ASSERT_TRUE(ShowWithTheLayout()) << "the form took no keyboard, or the server's keymap has too few free keys";
  fallbackWas = UseControlFallback(x_->XDisplay(), true);
  for (const bool fallback : {true, false}) {
    SCOPED_TRACE(fallback ? "Xlib looks Ctrl+key up in the Latin group" : "Xlib gives the layout's symbol with Ctrl");
    UseControlFallback(x_->XDisplay(), fallback);
    keyDowns.clear();
    saves = photoClicks = 0;
    edit->SetTextValue("hello world");
    edit->SetFocus();
    x_->SetClipboardText("before");
    Settle();

    // Ctrl+C copies the selection and leaves the text.
    edit->SetSelStart(6);
    edit->SetSelLength(5);
    Type('c', kSymControl);
    EXPECT_TRUE(PumpUntil([&] { return x_->ClipboardText() == "world"; }, 5000)) << x_->ClipboardText();
    Settle();
    EXPECT_EQ(edit->Text(), "hello world");
    // Ctrl+V pastes at the caret.
    edit->SetSelStart(11);
    edit->SetSelLength(0);
    Type('v', kSymControl);
    EXPECT_TRUE(PumpUntil([&] { return edit->Text() == "hello worldworld"; }, 5000)) << edit->Text();
    // Ctrl+A selects everything, Ctrl+X cuts it.
    Type('a', kSymControl);
    Type('x', kSymControl);
    EXPECT_TRUE(PumpUntil([&] { return edit->Text().empty(); }, 5000)) << edit->Text();
    EXPECT_EQ(x_->ClipboardText(), "hello worldworld");
    // The key alone types the layout's letter.
    Type('c');
    EXPECT_TRUE(PumpUntil([&] { return edit->Text() == "\xD1\x81"; }, 5000)) << edit->Text();  // "с"
    // Ctrl+S is the menu item's shortcut, and types nothing.
    Type('s', kSymControl);
    EXPECT_TRUE(PumpUntil([&saves] { return saves > 0; }, 5000));
    Settle();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(edit->Text(), "\xD1\x81");
    // Alt with the key of "ф" clicks the button whose underlined letter it is.
    Type('a', kSymAlt);
    EXPECT_TRUE(PumpUntil([&photoClicks] { return photoClicks > 0; }, 5000));
    // The form saw each key as its Latin letter, with Ctrl and alone (the menu took Ctrl+S before it).
    for (const auto& seen : {std::make_pair(WORD('C'), true), std::make_pair(WORD('V'), true),
                             std::make_pair(WORD('A'), true), std::make_pair(WORD('X'), true),
                             std::make_pair(WORD('C'), false)}) {
      EXPECT_NE(std::find(keyDowns.begin(), keyDowns.end(), seen), keyDowns.end())
          << char(seen.first) << (seen.second ? " with Ctrl" : " alone");
    }
  }
}

TEST_F(LayoutKeysDisplayTest, PunctuationOfTheLayoutGoesByTheKeyAndTheKeypadCommaDeletesNothing) {
  if (!x_) return;
  form = new TForm(nullptr);
  form->SetBounds(200, 150, 320, 200);
  form->KeyPreview = true;
  std::vector<WORD> keyDowns;
  form->OnKeyDown = [&keyDowns](TObject*, WORD& Key, TShiftState) { keyDowns.push_back(Key); };
  auto* menu = new TMainMenu(form);
  auto* file = new TMenuItem(form);
  file->SetCaption("&File");
  std::string fired;  // the shortcuts' keys, in the order they fired
  for (const char key : {'Q', 'W', '1'}) {
    auto* item = new TMenuItem(form);
    item->SetCaption(std::string("Item ") + key);
    item->SetShortCut(ShortCut(WORD(key), TShiftState{ssCtrl}));
    item->OnClick = [&fired, key](TObject*) { fired += key; };
    file->Add(item);
  }
  menu->Items()->Add(file);
  form->SetMenu(menu);
  TEdit* edit = AddEdit();
  ASSERT_TRUE(ShowWithTheLayout()) << "the form took no keyboard, or the server's keymap has too few free keys";
  edit->SetTextValue("1234");
  edit->SetFocus();
  edit->SetSelStart(2);
  edit->SetSelLength(0);
  Settle();

  // Ctrl with each key fires the shortcut of its Latin letter or digit, and types nothing.
  for (const char key : {'q', 'w', '1'}) Type(key, kSymControl);
  EXPECT_TRUE(PumpUntil([&fired] { return fired.size() >= 3; }, 5000)) << fired;
  Settle();
  EXPECT_EQ(fired, "QW1");
  EXPECT_EQ(edit->Text(), "1234");
  // Alone, the keys type the layout's characters.
  Type('q');
  Type('w');
  EXPECT_TRUE(PumpUntil([&] { return edit->Text() == "12;'34"; }, 5000)) << edit->Text();
  // With NumLock the keypad's decimal key types its comma at the caret, as the keypad's decimal key.
  LockNumLock(x_->XDisplay(), true);
  edit->SetTextValue("1234");
  edit->SetSelStart(2);
  edit->SetSelLength(0);
  keyDowns.clear();
  Settle();
  Type('.');
  EXPECT_TRUE(PumpUntil([&] { return edit->Text() == "12,34"; }, 5000)) << edit->Text();
  Settle();
  EXPECT_EQ(edit->Text(), "12,34");
  EXPECT_EQ(keyDowns, std::vector<WORD>{0x6E});
}

// A key held while the group changes (the layout switch key, another program's lock) or NumLock does is released as
// the key its press reported, whatever it is now; keys whose releases went to another program that took the keyboard
// are let go. Nothing stays down, Ctrl+C copies after, and the Z key pressed again is the group's own.
TEST_F(LayoutKeysDisplayTest, AKeyReleasedUnderAnotherGroupReleasesTheCodeItsPressReported) {
  if (!x_) return;
  form = new TForm(nullptr);
  form->SetBounds(200, 150, 320, 200);
  form->KeyPreview = true;
  std::vector<WORD> keyDowns;
  form->OnKeyDown = [&keyDowns](TObject*, WORD& Key, TShiftState) { keyDowns.push_back(Key); };
  TEdit* edit = AddEdit();
  ASSERT_TRUE(ShowWithTheLayout()) << "the form took no keyboard, or the server's keymap has too few free keys";
  _XDisplay* dpy = x_->XDisplay();
  const auto switchKey = [&] {
    FakeKeyCode(dpy, Code('>'), true);
    FakeKeyCode(dpy, Code('>'), false);
  };
  unsigned long elsewhere = 0;
  const auto keyboardAway = [&] {
    elsewhere = TakeKeyboardElsewhere();
    EXPECT_TRUE(PumpUntil([] { return GetActiveWindow() == nullptr; }, 3000));
  };
  const auto backUnderTheSecondGroup = [&] {
    LockGroupElsewhere(1);
    GiveKeyboardBack(elsewhere);
    SetActiveWindow(form->Handle());
    EXPECT_TRUE(PumpUntil([&] { return KeyboardFocusWindow(dpy) == x_->XWindowOf(form->Handle()); }, 3000));
  };
  struct Case {
    const char* what;
    unsigned pressedUnder;          // the group locked at the press (0: the first)
    bool numLock;                   // locked at the press
    unsigned long modifier;         // held before the key (0: none)
    char held;                      // the layout's key held
    std::function<void()> change;   // what changes while the key is held
    std::function<void()> back;     // after the release (none: nothing)
    WORD zAfter;                    // the code of the Z key pressed at the end
  } cases[] = {
      {"Ctrl and Z (W of the second group) pressed under the second group, the switch key", 1, false, kSymControl,
       'z', switchKey, nullptr, 'Z'},
      {"Ctrl and Z pressed under the first group, another program's lock", 0, false, kSymControl, 'z',
       [] { LockGroupElsewhere(1); }, nullptr, 'W'},
      {"the right Alt pressed under the first group (AltGr in the second), the switch key", 0, false, 0, '^',
       switchKey, nullptr, 'W'},
      {"AltGr pressed under the second group (Alt in the first), another program's lock", 1, false, 0, '^',
       [] { LockGroupElsewhere(0); }, nullptr, 'Z'},
      {"the keypad's decimal key pressed with NumLock, NumLock unlocked", 1, true, 0, '.',
       [&] { LockNumLock(dpy, false); }, nullptr, 'W'},
      {"Alt and Z pressed under the first group, released at another program that took the keyboard", 0, false,
       kSymAlt, 'z', keyboardAway, backUnderTheSecondGroup, 'W'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LockGroupElsewhere(c.pressedUnder);
    LockNumLock(dpy, c.numLock);
    edit->SetFocus();
    Settle();
    if (c.modifier) FakeKeyDown(dpy, c.modifier, true);
    FakeKeyCode(dpy, Code(c.held), true);
    Settle();
    c.change();
    Settle();
    FakeKeyCode(dpy, Code(c.held), false);
    if (c.modifier) FakeKeyDown(dpy, c.modifier, false);
    Settle();
    if (c.back) c.back();
    std::string down;
    for (int vk = 1; vk < 256; ++vk)
      if ((GetAsyncKeyState(vk) & 0x8000) || (GetKeyState(vk) & 0x8000)) down += " " + std::to_string(vk);
    EXPECT_EQ(down, "");
    // Ctrl+C copies the selection under the group now in force.
    edit->SetTextValue("hello world");
    edit->SetSelStart(6);
    edit->SetSelLength(5);
    x_->SetClipboardText("before");
    Settle();
    Type('c', kSymControl);
    EXPECT_TRUE(PumpUntil([&] { return x_->ClipboardText() == "world"; }, 3000)) << x_->ClipboardText();
    keyDowns.clear();
    Type('z');
    EXPECT_TRUE(PumpUntil([&] { return !keyDowns.empty(); }, 3000));
    EXPECT_EQ(keyDowns, std::vector<WORD>{c.zAfter});
  }
}

}  // namespace
