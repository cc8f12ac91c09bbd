// Where a key's character goes, through XTEST on the X server: to the window its key went to, whatever that key's
// own handler did with the focus (moved it on, closed the form), or nowhere once that window went or was hidden, or
// the handler set the key to 0; keys typed ahead of a Tab still reach the control the Tab moved to.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/FreeWatch.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "tests/platform_win_display/XTestForm.h"

namespace {

constexpr unsigned long kSymReturn = 0xff0d, kSymTab = 0xff09, kSymEscape = 0xff1b, kSymAlt = 0xffe9,
                        kSymDown = 0xff54, kSymF2 = 0xffbf;

class KeyCharactersDisplayTest : public XTestFormTest {
 protected:
  // A form at the left with an edit, active with the server's keyboard.
  TEdit* FormWithEdit(TForm*& Form, int Left) {
    Form = new TForm(nullptr);
    Form->SetBounds(Left, 150, 320, 200);
    auto* edit = new TEdit(Form);
    edit->SetParent(Form);
    edit->SetBounds(10, 10, 200, 24);
    Form->Show();
    return edit;
  }
  bool Focus(TForm* Form, TWinControl* Control) {
    SetActiveWindow(Form->Handle());
    const bool back =
        PumpUntil([&] { return KeyboardFocusWindow(x_->XDisplay()) == x_->XWindowOf(Form->Handle()); }, 3000);
    Control->SetFocus();
    Settle();
    return back && Control->Focused();
  }
  // The text the control's OnKeyPress saw.
  static void Log(TWinControl* Control, std::u32string& Seen) {
    Control->OnKeyPress = [&Seen](TObject*, char32_t& Key) { Seen += Key; };
  }
};

// An edit whose OnKeyDown moves the focus to a memo at Enter: the memo takes no line break, the Enter's character is
// the edit's (a single-line edit types nothing of it), and a key typed after it types into the memo. With the key set
// to 0 the edit sees no character either.
TEST_F(KeyCharactersDisplayTest, EnterThatMovesTheFocusOnTypesItsCharacterIntoTheEditItWentTo) {
  if (!x_) return;
  for (const bool zero : {false, true}) {
    SCOPED_TRACE(zero ? "the handler sets the key to 0" : "the handler leaves the key");
    TEdit* edit = FormWithEdit(form, 200);
    auto* memo = new TMemo(form);
    memo->SetParent(form);
    memo->SetBounds(10, 50, 200, 100);
    edit->SetTextValue("abc");
    edit->OnKeyDown = [&, zero](TObject*, WORD& Key, TShiftState) {
      if (Key != VK_RETURN) return;
      memo->SetFocus();
      if (zero) Key = 0;
    };
    std::u32string editSaw, memoSaw;
    Log(edit, editSaw);
    Log(memo, memoSaw);
    ASSERT_TRUE(Focus(form, edit));
    FakeKey(x_->XDisplay(), kSymReturn);
    Settle();
    EXPECT_TRUE(memo->Focused());
    EXPECT_EQ(memo->Text(), "");
    EXPECT_EQ(memoSaw, U"");
    EXPECT_EQ(edit->Text(), "abc");
    EXPECT_EQ(editSaw, zero ? U"" : U"\r");
    FakeKey(x_->XDisplay(), 'x');
    Settle();
    EXPECT_EQ(memo->Text(), "x");
    EXPECT_EQ(edit->Text(), "abc");
    delete form;
    form = nullptr;
    Settle();
  }
}

// A form above another, whose OnKeyDown closes it at Enter or Q (Close with its default hiding, a close that frees,
// Release, delete): the key's line break or "q" is not typed into the edit of the form below, which takes the next
// key typed once it has the focus.
TEST_F(KeyCharactersDisplayTest, AFormClosedByItsKeyLeavesItsCharacterOutOfTheFormBelow) {
  if (!x_) return;
  TEdit* below = FormWithEdit(form, 100);
  struct Way {
    const char* what;
    std::function<void(TForm*)> close;
  } ways[] = {
      {"Close, the form hidden", [](TForm* f) { f->Close(); }},
      {"Close, the form freed",
       [](TForm* f) {
         f->OnClose = [](TObject*, TCloseAction& Action) { Action = caFree; };
         f->Close();
       }},
      {"Release", [](TForm* f) { f->Release(); }},
      {"delete", [](TForm* f) { delete f; }},
  };
  for (const unsigned long key : {kSymReturn, static_cast<unsigned long>('q')}) {
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(key == kSymReturn ? "Enter, " : "Q, ") + way.what);
      TForm* top = nullptr;
      TEdit* topEdit = FormWithEdit(top, 500);
      top->KeyPreview = true;
      bool closed = false;
      top->OnKeyDown = [&, top](TObject*, WORD& Key, TShiftState) {
        if (Key != VK_RETURN && Key != 'Q') return;
        closed = true;
        way.close(top);
      };
      below->SetTextValue("");
      below->SetFocus();
      ASSERT_TRUE(Focus(top, topEdit));
      const TFreeWatch topAlive(top);
      FakeKey(x_->XDisplay(), key);
      ASSERT_TRUE(PumpUntil([&] { return closed; }, 3000));
      Settle();
      EXPECT_EQ(below->Text(), "");
      if (!topAlive.Gone()) delete top;  // the hidden one
      ASSERT_TRUE(Focus(form, below));
      FakeKey(x_->XDisplay(), 'x');
      Settle();
      EXPECT_EQ(below->Text(), "x");
    }
  }
}

// An edit on a panel whose OnKeyDown at Q disables what holds it, or opens a modal form or a message box over its
// form and then sets the key to 0: the "q" is typed nowhere, not even once the form takes input again; the next
// key typed into the edit, once it takes input, is.
TEST_F(KeyCharactersDisplayTest, AKeyWhoseHandlerDisablesWhatHoldsItsEditTypesNothing) {
  if (!x_) return;
  enum class Does { DisableEdit, DisablePanel, DisableForm, ModalForm, MessageBox };
  static const char* const names[] = {"disables the edit", "disables the panel", "disables the form",
                                      "a modal form, the key set to 0", "a message box, the key set to 0"};
  for (const Does does : {Does::DisableEdit, Does::DisablePanel, Does::DisableForm, Does::ModalForm, Does::MessageBox}) {
    SCOPED_TRACE(names[int(does)]);
    FormWithEdit(form, 200);
    auto* panel = new TPanel(form);
    panel->SetParent(form);
    panel->SetBounds(10, 50, 280, 80);
    auto* edit = new TEdit(panel);
    edit->SetParent(panel);
    edit->SetBounds(5, 5, 200, 24);
    int downs = 0;
    edit->OnKeyDown = [&, does](TObject*, WORD& Key, TShiftState) {
      if (Key != 'Q' || downs++) return;
      switch (does) {
        case Does::DisableEdit: edit->SetEnabled(false); break;
        case Does::DisablePanel: panel->SetEnabled(false); break;
        case Does::DisableForm: form->SetEnabled(false); break;
        case Does::ModalForm: {
          TForm modal(nullptr);
          modal.SetBounds(560, 300, 200, 120);
          TTimer timer(&modal);
          timer.SetInterval(300);
          timer.OnTimer = [&modal](TObject*) { modal.SetModalResult(mrOk); };
          modal.ShowModal();
          Key = 0;
          break;
        }
        case Does::MessageBox: {
          TTimer timer(nullptr);
          timer.SetInterval(300);
          timer.OnTimer = [&](TObject*) {
            timer.SetEnabled(false);
            FakeKey(x_->XDisplay(), kSymEscape);
          };
          MessageBoxW(form->Handle(), "Go on?", "Ask", 1 /* MB_OKCANCEL */);
          Key = 0;
          break;
        }
      }
    };
    ASSERT_TRUE(Focus(form, edit));
    FakeKey(x_->XDisplay(), 'q');
    ASSERT_TRUE(PumpUntil([&] { return downs > 0; }, 3000));
    for (int i = 0; i < 3; ++i) Settle();
    edit->SetEnabled(true);
    panel->SetEnabled(true);
    form->SetEnabled(true);
    Settle();
    EXPECT_EQ(edit->Text(), "");
    ASSERT_TRUE(Focus(form, edit));
    FakeKey(x_->XDisplay(), 'x');
    Settle();
    EXPECT_EQ(edit->Text(), "x");
    delete form;
    form = nullptr;
    Settle();
  }
}

// The application's OnMessage takes Enter and Space (Handled): they type nothing into the memo or the edit, while a
// key it leaves types.
TEST_F(KeyCharactersDisplayTest, AKeyTheApplicationsOnMessageTookTypesNothing) {
  if (!x_) return;
  TEdit* edit = FormWithEdit(form, 200);
  auto* memo = new TMemo(form);
  memo->SetParent(form);
  memo->SetBounds(10, 50, 200, 100);
  int taken = 0;
  Application->OnMessage = [&](MSG& Msg, bool& Handled) {
    if (Msg.message != WM_KEYDOWN || (Msg.wParam != VK_RETURN && Msg.wParam != VK_SPACE)) return;
    ++taken;
    Handled = true;
  };
  ASSERT_TRUE(Focus(form, memo));
  FakeKey(x_->XDisplay(), kSymReturn);
  FakeKey(x_->XDisplay(), ' ');
  FakeKey(x_->XDisplay(), 'x');
  Settle();
  ASSERT_TRUE(Focus(form, edit));
  FakeKey(x_->XDisplay(), ' ');
  FakeKey(x_->XDisplay(), 'y');
  Settle();
  Application->OnMessage = nullptr;
  EXPECT_EQ(taken, 3);
  EXPECT_EQ(memo->Text(), "x");
  EXPECT_EQ(edit->Text(), "y");
}

// A key that ends a loop nested in the memo's handling (a popup menu opened by its F2, the main menu entered by an
// Alt tap, the drag of the form by its title) was the loop's: the memo neither hears of it nor types its character
// afterwards, and the next key typed types into the memo. The key whose OnKeyDown opened the popup (F2, M, Enter) is
// the loop's too: its character is no letter of the menu (M does not choose Mark at once), while an M typed after
// the menu opened does. The input comes from a timer, which the loops run too.
TEST_F(KeyCharactersDisplayTest, AKeyThatEndsAMenuOrADragTypesNothingAfterwards) {
  if (!x_) return;
  enum class Loop { Popup, MainMenu, Drag };
  struct Row {
    const char* what;
    Loop loop;
    std::vector<unsigned long> keys;
    int chosen;
    WORD opener = VK_F1 + 1;  // the memo's key that opens the popup
  } rows[] = {
      {"popup menu, Down and Enter choose", Loop::Popup, {kSymF2, kSymDown, kSymReturn}, 1},
      {"popup menu, Down and Space choose", Loop::Popup, {kSymF2, kSymDown, ' '}, 1},
      {"popup menu, Escape closes", Loop::Popup, {kSymF2, kSymEscape}, 0},
      {"popup menu opened by M, Escape closes", Loop::Popup, {'m', kSymEscape}, 0, 'M'},
      {"popup menu opened by M, M chooses Mark", Loop::Popup, {'m', 'm'}, 1, 'M'},
      {"popup menu opened by Enter, Escape closes", Loop::Popup, {kSymReturn, kSymEscape}, 0, VK_RETURN},
      {"main menu, Alt, Enter opens File, Down, Enter chooses Save", Loop::MainMenu,
       {kSymAlt, kSymReturn, kSymDown, kSymReturn}, 1},
      {"the title dragged, Enter ends the drag", Loop::Drag, {kSymReturn}, 0},
      {"the title dragged, Escape puts the form back", Loop::Drag, {kSymEscape}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FormWithEdit(form, 200);
    auto* memo = new TMemo(form);
    memo->SetParent(form);
    memo->SetBounds(10, 50, 200, 100);
    int chosen = 0;
    auto* popup = new TPopupMenu(form);
    auto* item = new TMenuItem(form);
    item->SetCaption("&Mark");
    item->OnClick = [&](TObject*) { ++chosen; };
    popup->Items()->Add(item);
    if (row.loop == Loop::MainMenu) AddSaveMenu(form, chosen);
    int heard = 0;
    bool opened = false;
    memo->OnKeyDown = [&](TObject*, WORD& Key, TShiftState) {
      if (row.loop == Loop::Popup && Key == row.opener && !opened) {
        opened = true;
        popup->Popup(form->Left() + 40, form->Top() + 80);
      } else if (Key == VK_RETURN || Key == VK_SPACE || Key == VK_ESCAPE || Key == VK_DOWN || Key == 'M') {
        ++heard;
      }
    };
    std::u32string memoSaw;
    Log(memo, memoSaw);
    ASSERT_TRUE(Focus(form, memo));
    RECT frame{};
    GetWindowRect(form->Handle(), &frame);
    POINT title{frame.left + 80, frame.top};
    while (title.y < frame.top + 40 &&
           SendMessageW(form->Handle(), WM_NCHITTEST, 0, MAKELPARAM(title.x, title.y)) != HTCAPTION)
      ++title.y;
    std::vector<std::function<void()>> steps;
    if (row.loop == Loop::Drag) {
      steps.push_back([&] {
        FakeMotion(x_->XDisplay(), title.x, title.y);
        FakeButton(x_->XDisplay(), true);
      });
      steps.push_back([&] { FakeMotion(x_->XDisplay(), title.x + 30, title.y + 20); });
    }
    for (const unsigned long key : row.keys) steps.push_back([this, key] { FakeKey(x_->XDisplay(), key); });
    if (row.loop == Loop::Drag) steps.push_back([&] { FakeButton(x_->XDisplay(), false); });
    steps.push_back([this] { FakeKey(x_->XDisplay(), 'x'); });
    size_t step = 0;
    TTimer driver(nullptr);
    driver.SetInterval(200);
    driver.OnTimer = [&](TObject*) {
      if (step < steps.size()) steps[step++]();
    };
    ASSERT_TRUE(PumpUntil([&] { return step == steps.size(); }, 10000));
    driver.SetEnabled(false);
    Settle();
    if (row.loop == Loop::Drag) {
      RECT now{};
      GetWindowRect(form->Handle(), &now);
      EXPECT_EQ(now.left - frame.left, row.keys[0] == kSymReturn ? 30 : 0);  // the drag ran
    }
    EXPECT_EQ(chosen, row.chosen);
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(memoSaw, U"x");
    EXPECT_EQ(memo->Text(), "x");
    delete form;
    form = nullptr;
    Settle();
  }
}

// Keys typed ahead of a Tab, before the program takes any of them, go to the edit the Tab moved the focus to; the
// Tab's own character is typed nowhere.
TEST_F(KeyCharactersDisplayTest, KeysTypedAheadOfATabReachTheControlTheTabMovedTo) {
  if (!x_) return;
  TEdit* first = FormWithEdit(form, 200);
  auto* second = new TEdit(form);
  second->SetParent(form);
  second->SetBounds(10, 50, 200, 24);
  std::u32string firstSaw, secondSaw;
  Log(first, firstSaw);
  Log(second, secondSaw);
  ASSERT_TRUE(Focus(form, first));
  FakeKey(x_->XDisplay(), kSymTab);
  FakeKey(x_->XDisplay(), 'a');
  FakeKey(x_->XDisplay(), 'b');
  Settle();
  EXPECT_TRUE(second->Focused());
  EXPECT_EQ(first->Text(), "");
  EXPECT_EQ(firstSaw, U"");
  EXPECT_EQ(second->Text(), "ab");
  EXPECT_EQ(secondSaw, U"ab");
}

}  // namespace
