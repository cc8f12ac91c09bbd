// A program's event handler that frees its control or the control's form, or takes itself off, reached the user's way:
// the pointer and the keyboard of the X server (XTEST), served by the application's own loop. Each
// row has a process of its own (CMakeLists.txt): a use of freed memory ends that row alone under
// the address sanitizer.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Grids.h"
#include "platform/vcl/StdCtrls.h"
#include "tests/platform_win_display/XTestForm.h"
#include "tests/support/NamedEnum.h"

namespace {

TW_NAMED_ENUM(Event,
  MouseDown,
  MouseUp,
  Click,
  DblClick,
  MouseEnter,
  MouseLeave,
  KeyDown,
  KeyPress,
  KeyUp,
  Enter,
  Exit
);
enum class Of { Control, Form };  // whose handler: the control's own, or its form's
enum class Frees { Control, Form };

// The control that takes the focus in the Enter and Exit rows: an edit, a grid (it takes the focus
// on a press of its own, then goes on to the cell), or a radio button (given the focus by the program).
enum class Focus { Edit, Grid, Radio };

struct EventRow {
  Event event;
  Of of;
  Frees frees;
  Focus focus = Focus::Edit;
};

bool IsKey(Event E) {
  return E == Event::KeyDown || E == Event::KeyPress || E == Event::KeyUp;
}
bool IsMouse(Event E) {
  return E <= Event::MouseLeave;
}

std::vector<EventRow> EventRows() {
  std::vector<EventRow> rows;
  for (int e = 0; e <= int(Event::Exit); ++e) {
    const Event ev = Event(e);
    for (Frees f : {Frees::Control, Frees::Form}) rows.push_back({ev, Of::Control, f});
    // The form's own mouse events (on its client area), and its preview of the control's keys.
    if (IsMouse(ev)) rows.push_back({ev, Of::Form, Frees::Form});
    if (IsKey(ev))
      for (Frees f : {Frees::Control, Frees::Form}) rows.push_back({ev, Of::Form, f});
  }
  // The grid's or the radio button's own OnEnter, and the edit's OnExit as the grid takes the focus.
  for (Frees f : {Frees::Control, Frees::Form}) {
    rows.push_back({Event::Enter, Of::Control, f, Focus::Grid});
    rows.push_back({Event::Enter, Of::Control, f, Focus::Radio});
  }
  rows.push_back({Event::Exit, Of::Control, Frees::Control, Focus::Grid});
  return rows;
}

class EventFreesDisplayTest : public XTestFormTest, public testing::WithParamInterface<EventRow> {
 protected:
  // The first call frees what the row says; a later one only counts.
  void Fired() {
    if (fired++ > 0) return;
    if (GetParam().frees == Frees::Form) {
      panel = nullptr;
      edit = nullptr;
      other = nullptr;
      taker = nullptr;
      delete std::exchange(form, nullptr);
    } else if (taker) {
      delete std::exchange(taker, nullptr);
    } else if (IsMouse(GetParam().event)) {
      delete std::exchange(panel, nullptr);
    } else {
      delete std::exchange(edit, nullptr);
    }
  }

  TPanel* panel = nullptr;       // the mouse events' control
  TEdit* edit = nullptr;         // the keys' and the focus's control
  TEdit* other = nullptr;        // takes the focus from it, and a click after
  TWinControl* taker = nullptr;  // the grid or radio button that takes the focus, in their rows
  int fired = 0;
};

TEST_P(EventFreesDisplayTest, AHandlerFreeingItsControlOrFormLeavesTheRestWorking) {
  if (!x_) return;
  const EventRow row = GetParam();
  form = new TForm(nullptr);
  form->SetBounds(200, 150, 360, 240);
  panel = new TPanel(form);
  panel->SetParent(form);
  panel->SetBounds(20, 20, 120, 60);
  edit = new TEdit(form);
  edit->SetParent(form);
  edit->SetBounds(20, 120, 120, 24);
  other = new TEdit(form);
  other->SetParent(form);
  other->SetBounds(200, 120, 120, 24);
  if (row.focus == Focus::Grid) {
    auto* grid = new TStringGrid(form);
    grid->SetParent(form);
    grid->SetBounds(20, 160, 200, 70);
    taker = grid;
  } else if (row.focus == Focus::Radio) {
    auto* radio = new TRadioButton(form);
    radio->SetParent(form);
    radio->SetBounds(20, 170, 120, 24);
    taker = radio;
  }
  form->KeyPreview = row.of == Of::Form && IsKey(row.event);
  form->Show();
  SetActiveWindow(form->Handle());

  TWinControl* target = row.of == Of::Form                   ? static_cast<TWinControl*>(form)
                        : IsMouse(row.event)                 ? static_cast<TWinControl*>(panel)
                        : taker && row.event == Event::Enter ? taker
                                                             : static_cast<TWinControl*>(edit);
  const auto notify = [this](TObject*) { Fired(); };
  const auto mouse = [this](TObject*, TMouseButtonKind, TShiftState, int, int) { Fired(); };
  const auto key = [this](TObject*, WORD&, TShiftState) { Fired(); };
  switch (row.event) {
    case Event::MouseDown:
      target->OnMouseDown = mouse;
      break;
    case Event::MouseUp:
      target->OnMouseUp = mouse;
      break;
    case Event::Click:
      target->OnClick = notify;
      break;
    case Event::DblClick:
      target->OnDblClick = notify;
      break;
    case Event::MouseEnter:
      target->OnMouseEnter = notify;
      break;
    case Event::MouseLeave:
      target->OnMouseLeave = notify;
      break;
    case Event::KeyDown:
      target->OnKeyDown = key;
      break;
    case Event::KeyPress:
      target->OnKeyPress = [this](TObject*, char32_t&) { Fired(); };
      break;
    case Event::KeyUp:
      target->OnKeyUp = key;
      break;
    case Event::Enter:
      target->OnEnter = notify;
      break;
    case Event::Exit:
      target->OnExit = notify;
      break;
  }
  Settle();

  // Where the pointer goes: the panel, or a bare part of the form's client area; away is off the form.
  const TPoint at =
      row.of == Of::Form ? form->ClientToScreen(TPoint(250, 40)) : panel->ClientToScreen(TPoint(60, 30));
  const TPoint away = row.of == Of::Form ? TPoint(40, 40) : form->ClientToScreen(TPoint(250, 40));
  switch (row.event) {
    case Event::MouseDown:
    case Event::MouseUp:
    case Event::Click:
      MoveTo(at);
      Click(at);
      break;
    case Event::DblClick:
      MoveTo(at);
      Click(at);
      Click(at);
      break;
    case Event::MouseEnter:
      MoveTo(away);
      MoveTo(at);
      break;
    case Event::MouseLeave:
      MoveTo(at);
      MoveTo(away);
      break;
    case Event::KeyDown:
    case Event::KeyPress:
    case Event::KeyUp:
      edit->SetFocus();
      Settle();
      FakeKey(x_->XDisplay(), 'a');
      break;
    case Event::Enter:
      other->SetFocus();
      Settle();
      if (row.focus == Focus::Radio)
        taker->SetFocus();
      else
        Click((taker ? taker : edit)
                  ->ClientToScreen(
                      TPoint(row.focus == Focus::Grid ? 100 : 10, 10 + 30 * (row.focus == Focus::Grid))));
      break;
    case Event::Exit:
      edit->SetFocus();
      Settle();
      Click((taker ? taker : other)
                ->ClientToScreen(
                    TPoint(row.focus == Focus::Grid ? 100 : 10, 10 + 30 * (row.focus == Focus::Grid))));
      break;
  }
  ASSERT_TRUE(PumpUntil([this] { return fired > 0; }));
  Settle();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(form == nullptr, row.frees == Frees::Form);
  if (!form) return;
  // The form goes on without the control: a click on another control reaches it.
  int clicks = 0;
  other->OnMouseDown = [&clicks](TObject*, TMouseButtonKind, TShiftState, int, int) { ++clicks; };
  Click(other->ClientToScreen(TPoint(10, 10)));
  EXPECT_TRUE(PumpUntil([&clicks] { return clicks > 0; }));
}

std::string RowName(const testing::TestParamInfo<EventRow>& Info) {
  const EventRow& row = Info.param;
  static const char* const takers[] = {"", "Grid", "Radio"};
  return std::string(row.of == Of::Form ? "Form" : "Control") + takers[int(row.focus)] +
         Name(row.event) + "Frees" + (row.frees == Frees::Form ? "Form" : "Control");
}

INSTANTIATE_TEST_SUITE_P(Rows, EventFreesDisplayTest, testing::ValuesIn(EventRows()), RowName);

// A button's click handler that takes itself off while it runs (a one-shot handler), or frees its button,
// then goes on reading what it captured.
TW_NAMED_ENUM(TakesOff, Clears, Replaces, FreesButton);

class HandlerTakesItselfOffDisplayTest : public XTestFormTest, public testing::WithParamInterface<TakesOff> {};

TEST_P(HandlerTakesItselfOffDisplayTest, TheRunningHandlerKeepsWhatItCaptured) {
  if (!x_) return;
  const TakesOff how = GetParam();
  form = new TForm(nullptr);
  form->SetBounds(200, 150, 300, 160);
  auto* button = new TButton(form);
  button->SetParent(form);
  button->SetBounds(20, 20, 120, 30);
  form->Show();
  SetActiveWindow(form->Handle());
  Settle();

  std::vector<std::string> heard;
  int replacementRuns = 0;
  const std::string word(80, 'w');  // longer than a string keeps in place: its text is on the heap
  button->OnClick = [&, how, word](TObject*) {
    switch (how) {
      case TakesOff::Clears: button->OnClick = nullptr; break;
      case TakesOff::Replaces: button->OnClick = [&replacementRuns](TObject*) { ++replacementRuns; }; break;
      case TakesOff::FreesButton: delete std::exchange(button, nullptr); break;
    }
    heard.push_back(word);
  };
  const TPoint at = button->ClientToScreen(TPoint(60, 15));
  MoveTo(at);
  Click(at);
  ASSERT_TRUE(PumpUntil([&heard] { return !heard.empty(); }));
  EXPECT_EQ(heard, std::vector<std::string>{word});
  EXPECT_EQ(button == nullptr, how == TakesOff::FreesButton);
  if (!button) return;
  // The next click runs what the handler left in the event.
  Click(at);
  Settle();
  EXPECT_EQ(heard.size(), 1u);
  EXPECT_EQ(replacementRuns, how == TakesOff::Replaces ? 1 : 0);
}

std::string TakesOffName(const testing::TestParamInfo<TakesOff>& Info) {
  return Name(Info.param);
}

INSTANTIATE_TEST_SUITE_P(Rows, HandlerTakesItselfOffDisplayTest,
                         testing::ValuesIn(kAllTakesOff), TakesOffName);

}  // namespace
