// Keys whose releases go somewhere else than the window layer's windows, through XTEST on the X server with another
// program's connection: the keyboard grabbed by it, given to nobody or to the window under the pointer, taken and
// given back before the program looks; a key released after its window went; the two keys of one modifier; a mouse
// button let go where no window of the program heard of it.
// A key the server has up is up for the program too, and a key still held stays down.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "tests/platform_win_display/XTestForm.h"

namespace {

constexpr unsigned long kSymControl = 0xffe3, kSymControlR = 0xffe4, kSymAlt = 0xffe9, kSymEscape = 0xff1b;

// A form with an edit and a menu whose Save item is Ctrl+S.
class KeysAwayDisplayTest : public XTestFormTest {
 protected:
  void TearDown() override {
    OtherProgramQuits();
    XTestFormTest::TearDown();
  }
  void Build() {
    form = new TForm(nullptr);
    form->SetBounds(200, 150, 320, 200);
    AddSaveMenu(form, saves);
    edit = new TEdit(form);
    edit->SetParent(form);
    edit->SetBounds(10, 10, 200, 24);
    form->Show();
  }
  // The form active with the server's keyboard, the edit empty and focused.
  bool Back() {
    SetActiveWindow(form->Handle());
    const bool back =
        PumpUntil([&] { return KeyboardFocusWindow(x_->XDisplay()) == x_->XWindowOf(form->Handle()); }, 3000);
    edit->SetFocus();
    edit->SetTextValue("");
    saves = 0;
    Settle();
    return back;
  }
  void Tap(unsigned long Symbol) {
    FakeKeyDown(x_->XDisplay(), Symbol, true);
    FakeKeyDown(x_->XDisplay(), Symbol, false);
  }
  // The codes down now or as of the last message taken, as "17 162".
  static std::string DownKeys() {
    std::string down;
    for (int vk = 1; vk < 256; ++vk)
      if ((GetAsyncKeyState(vk) & 0x8000) || (GetKeyState(vk) & 0x8000))
        down += (down.empty() ? "" : " ") + std::to_string(vk);
    return down;
  }
  TEdit* edit = nullptr;
  int saves = 0;
};

// Ctrl or Alt pressed at the form and let go while the keyboard is elsewhere: a plain "s" or "q" typed once it is
// back types the letter (no Ctrl+S save, no Alt+Q to the menu bar). Held through another program's short grab, it
// is still down: Ctrl+S saves.
TEST_F(KeysAwayDisplayTest, AModifierLetGoWhileTheKeyboardIsElsewhereIsUpOnceItIsBack) {
  if (!x_) return;
  Build();
  ASSERT_TRUE(Back());
  const unsigned long formX = x_->XWindowOf(form->Handle());
  struct Route {
    const char* what;
    std::function<void()> away;  // takes the keyboard elsewhere; the modifier is let go after it
    std::function<void()> back;  // gives it back to the form
    bool pumped;                 // the program pumps between them
    bool letGo = true;           // false: the modifier is held on
  } routes[] = {
      {"another program grabs the keyboard, let go under its grab, the grab ends",
       [] { EXPECT_TRUE(OtherProgramGrabsKeyboard(true)); }, [] { OtherProgramGrabsKeyboard(false); }, true},
      {"another program gives the keyboard to nobody, let go, then back to the form",
       [] { OtherProgramSetsFocus(0); }, [&] { OtherProgramSetsFocus(formX); }, true},
      {"another program gives it to the window under the pointer, its own, let go there",
       [&] {
         MoveTo(TPoint{760, 160});
         OtherProgramWindow();
         OtherProgramSetsFocus(1);
       },
       [&] {
         MoveTo(TPoint{300, 250});
         OtherProgramSetsFocus(formX);
       },
       true},
      {"another program takes the keyboard and gives it back before the program looks, let go there",
       [] { OtherProgramSetsFocus(OtherProgramWindow()); }, [&] { OtherProgramSetsFocus(formX); }, false},
      {"another program grabs the keyboard and lets it go, the modifier held all along",
       [] { EXPECT_TRUE(OtherProgramGrabsKeyboard(true)); }, [] { OtherProgramGrabsKeyboard(false); }, true, false},
  };
  for (const unsigned long mod : {kSymControl, kSymAlt}) {
    for (const Route& r : routes) {
      if (!r.letGo && mod == kSymAlt) continue;
      SCOPED_TRACE(std::string(mod == kSymControl ? "Ctrl: " : "Alt: ") + r.what);
      ASSERT_TRUE(Back());
      FakeKeyDown(x_->XDisplay(), mod, true);
      Settle();
      ASSERT_TRUE(GetKeyState(mod == kSymControl ? VK_CONTROL : VK_MENU) & 0x8000);
      r.away();
      if (r.pumped) Settle();
      if (r.letGo) FakeKeyDown(x_->XDisplay(), mod, false);
      KeyboardFocusWindow(x_->XDisplay());  // a round trip: the release is made before the keyboard comes back
      if (r.pumped) Settle();
      r.back();
      ASSERT_TRUE(Back());
      if (r.letGo) {
        EXPECT_EQ(DownKeys(), "");
        Tap(mod == kSymControl ? 's' : 'q');
        Settle();
        EXPECT_EQ(edit->Text(), mod == kSymControl ? "s" : "q");
        EXPECT_EQ(saves, 0);
      } else {
        Tap('s');
        Settle();
        EXPECT_EQ(saves, 1);
        EXPECT_EQ(edit->Text(), "");
        FakeKeyDown(x_->XDisplay(), mod, false);
      }
      Tap(kSymEscape);  // out of a menu bar an Alt may have entered
      Settle();
    }
  }
}

// Alt pressed at the form and released there is a tap, which enters the menu bar, only when nothing came between:
// the keyboard taken by another program for a moment (given back before the program looks, or grabbed) makes the
// release no tap, and a "q" typed after it types into the edit instead of going to the menu bar.
TEST_F(KeysAwayDisplayTest, AnAltHeldWhileTheKeyboardWasElsewhereIsNoTap) {
  if (!x_) return;
  Build();
  const unsigned long formX = x_->XWindowOf(form->Handle());
  struct Row {
    const char* what;
    std::function<void()> between;  // while Alt is held
    bool tap;
  } rows[] = {
      {"nothing between: a tap", [] {}, true},
      {"another program takes the keyboard and gives it back before the program looks",
       [&] {
         OtherProgramSetsFocus(OtherProgramWindow());
         OtherProgramSetsFocus(formX);
       },
       false},
      {"another program grabs the keyboard and lets it go",
       [&] {
         EXPECT_TRUE(OtherProgramGrabsKeyboard(true));
         OtherProgramGrabsKeyboard(false);
       },
       false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(Back());
    FakeKeyDown(x_->XDisplay(), kSymAlt, true);
    Settle();
    r.between();
    KeyboardFocusWindow(x_->XDisplay());  // a round trip: the keyboard is back before Alt is let go
    // All typed before the program looks: the Escape leaves a menu bar the Alt may have entered.
    FakeKeyDown(x_->XDisplay(), kSymAlt, false);
    Tap('q');
    Tap(kSymEscape);
    Settle();
    EXPECT_EQ(edit->Text(), r.tap ? "" : "q");
    EXPECT_EQ(DownKeys(), "");
  }
}

// Ctrl+W's OnKeyDown frees its form, and the user's fingers leave the keys while it runs: the releases reach a
// window that went. Ctrl and W are up, a plain "s" typed at the other form types, and W pressed again is a new press.
TEST_F(KeysAwayDisplayTest, KeysLetGoAtAWindowThatWentAreUp) {
  if (!x_) return;
  Build();
  auto* closing = new TForm(nullptr);
  closing->SetBounds(250, 420, 200, 120);
  closing->KeyPreview = true;
  bool freed = false;
  closing->OnKeyDown = [&](TObject*, WORD& Key, TShiftState Shift) {
    if (Key != 'W' || !Shift.Contains(ssCtrl)) return;
    FakeKeyDown(x_->XDisplay(), 'w', false);
    FakeKeyDown(x_->XDisplay(), kSymControl, false);
    freed = true;
    delete closing;
  };
  closing->Show();
  SetActiveWindow(closing->Handle());
  ASSERT_TRUE(
      PumpUntil([&] { return KeyboardFocusWindow(x_->XDisplay()) == x_->XWindowOf(closing->Handle()); }, 3000));
  MoveTo(TPoint{900, 700});  // on the bare root
  FakeKeyDown(x_->XDisplay(), kSymControl, true);
  FakeKeyDown(x_->XDisplay(), 'w', true);
  ASSERT_TRUE(PumpUntil([&] { return freed; }, 3000));
  ASSERT_TRUE(Back());
  EXPECT_EQ(DownKeys(), "");
  Tap('s');
  Settle();
  EXPECT_EQ(edit->Text(), "s");
  EXPECT_EQ(saves, 0);
}

// Both Ctrl keys held, one let go: Ctrl is down while the other is, and Ctrl+S saves; then both up.
TEST_F(KeysAwayDisplayTest, AModifierIsDownWhileEitherOfItsKeysIs) {
  if (!x_) return;
  Build();
  ASSERT_TRUE(Back());
  for (const bool leftFirst : {true, false}) {
    SCOPED_TRACE(leftFirst ? "the left let go first" : "the right let go first");
    saves = 0;
    FakeKeyDown(x_->XDisplay(), kSymControl, true);
    FakeKeyDown(x_->XDisplay(), kSymControlR, true);
    FakeKeyDown(x_->XDisplay(), leftFirst ? kSymControl : kSymControlR, false);
    Settle();
    EXPECT_TRUE(GetKeyState(VK_CONTROL) & 0x8000);
    Tap('s');
    Settle();
    EXPECT_EQ(saves, 1);
    FakeKeyDown(x_->XDisplay(), leftFirst ? kSymControlR : kSymControl, false);
    Settle();
    EXPECT_EQ(DownKeys(), "");
    EXPECT_EQ(edit->Text(), "");
  }
}

// A panel's press frees its form, and the button is let go over the bare screen, where no window of the program hears
// of it. As the pointer comes onto a button of another form the button is up again, yet neither that button nor its
// form hears of a release it had no press for; its next click is whole.
TEST_F(KeysAwayDisplayTest, AButtonLetGoWhereNoWindowHeardOfItIsUpAndReleasesNoOtherControl) {
  if (!x_) return;
  form = new TForm(nullptr);
  form->SetBounds(600, 100, 320, 160);
  auto* button = new TButton(form);
  button->SetParent(form);
  button->SetBounds(10, 10, 120, 40);
  int clicks = 0, downs = 0, ups = 0, formUps = 0;
  button->OnClick = [&](TObject*) { ++clicks; };
  button->OnMouseDown = [&](TObject*, TMouseButtonKind, TShiftState, int, int) { ++downs; };
  button->OnMouseUp = [&](TObject*, TMouseButtonKind, TShiftState, int, int) { ++ups; };
  form->OnMouseUp = [&](TObject*, TMouseButtonKind, TShiftState, int, int) { ++formUps; };
  form->Show();
  auto* doomed = new TForm(nullptr);
  doomed->SetBounds(100, 100, 240, 160);
  auto* panel = new TPanel(doomed);
  panel->SetParent(doomed);
  panel->SetBounds(10, 10, 200, 100);
  bool freed = false;
  panel->OnMouseDown = [&](TObject*, TMouseButtonKind, TShiftState, int, int) {
    freed = true;
    delete doomed;
  };
  doomed->Show();
  MoveTo(TPoint{150, 150});
  FakeButton(x_->XDisplay(), true);
  ASSERT_TRUE(PumpUntil([&] { return freed; }, 3000));
  MoveTo(TPoint{60, 900});  // the bare screen
  FakeButton(x_->XDisplay(), false);
  Settle();
  MoveTo(TPoint{650, 150});  // onto the button
  Settle();
  EXPECT_FALSE(GetAsyncKeyState(VK_LBUTTON) & 0x8000);
  EXPECT_EQ(ups, 0);
  EXPECT_EQ(formUps, 0);
  EXPECT_EQ(clicks, 0);
  Click(TPoint{650, 150});
  Settle();
  EXPECT_EQ(downs, 1);
  EXPECT_EQ(ups, 1);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(formUps, 0);
}

}  // namespace
