// Where a mouse button's release goes, through XTEST on the X server: to the window that holds the capture or took
// the press, and within it to the graphic control that took the press; once that went, to nobody. A control the
// pointer is over at the release, which had no press, hears of none. Each row has a process of its own
// (CMakeLists.txt): a use of freed memory ends that row alone under the address sanitizer.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/ExtCtrls.h"
#include "tests/platform_win_display/XTestForm.h"

namespace {

// The pressed control: a panel (a window of its own), or a speed button (a graphic control drawn by its form).
enum class Pressed { Panel, SpeedButton };
// What goes between the press and the release: the pressed control, its form, or nothing (the mouse let go).
enum class Goes { Control, Form, Capture };
// Who makes it go: the press's own handler, or the program while the button is held.
enum class When { PressHandler, WhileHeld };

struct ReleaseRow {
  Pressed pressed;
  Goes goes;
  When when;
};

std::vector<ReleaseRow> ReleaseRows() {
  std::vector<ReleaseRow> rows;
  for (Pressed p : {Pressed::Panel, Pressed::SpeedButton}) {
    for (Goes g : {Goes::Control, Goes::Form})
      for (When w : {When::PressHandler, When::WhileHeld}) rows.push_back({p, g, w});
    rows.push_back({p, Goes::Capture, When::PressHandler});
  }
  return rows;
}

class ReleaseTargetDisplayTest : public XTestFormTest, public testing::WithParamInterface<ReleaseRow> {
 protected:
  // The control of the same kind as the pressed one that the pointer goes onto before the release: beside it on its
  // form, or on a form beneath the pressed one's.
  template <class C>
  C* Make(TForm* Form, int Left) {
    auto* c = new C(Form);
    c->SetParent(Form);
    c->SetBounds(Left, 10, 100, 60);
    return c;
  }
  TControl* MakeOf(TForm* Form, int Left) {
    if (GetParam().pressed == Pressed::Panel) return Make<TPanel>(Form, Left);
    return Make<TSpeedButton>(Form, Left);
  }
  static TForm* NewForm() {
    auto* f = new TForm(nullptr);
    f->SetBounds(200, 150, 300, 160);
    return f;
  }
};

TEST_P(ReleaseTargetDisplayTest, AReleaseGoesOnlyWhereItsPressWent) {
  if (!x_) return;
  const ReleaseRow row = GetParam();
  form = NewForm();
  TControl* other = MakeOf(form, 150);
  form->Show();
  TForm* doomed = nullptr;
  if (row.goes == Goes::Form) {
    doomed = NewForm();
    doomed->Show();
  }
  TControl* pressed = MakeOf(doomed ? doomed : form, 10);
  int otherDowns = 0, otherUps = 0, otherClicks = 0, pressedDowns = 0, pressedUps = 0, pressedClicks = 0;
  other->OnMouseDown = [&](TObject*, TMouseButtonKind, TShiftState, int, int) { ++otherDowns; };
  other->OnMouseUp = [&](TObject*, TMouseButtonKind, TShiftState, int, int) { ++otherUps; };
  other->OnClick = [&](TObject*) { ++otherClicks; };
  const auto makeGo = [&] {
    switch (row.goes) {
      case Goes::Control: delete std::exchange(pressed, nullptr); break;
      case Goes::Form: delete std::exchange(doomed, nullptr), pressed = nullptr; break;
      case Goes::Capture: ReleaseCapture(); break;
    }
  };
  pressed->OnMouseDown = [&](TObject*, TMouseButtonKind, TShiftState, int, int) {
    ++pressedDowns;
    if (row.when == When::PressHandler) makeGo();
  };
  pressed->OnMouseUp = [&](TObject*, TMouseButtonKind, TShiftState, int, int) { ++pressedUps; };
  pressed->OnClick = [&](TObject*) { ++pressedClicks; };
  Settle();

  const TPoint at = pressed->ClientToScreen(TPoint(50, 30));
  const TPoint onOther = other->ClientToScreen(TPoint(50, 30));
  MoveTo(at);
  FakeButton(x_->XDisplay(), true);
  ASSERT_TRUE(PumpUntil([&] { return pressedDowns > 0; }, 3000));
  if (row.when == When::WhileHeld) makeGo();
  Settle();
  MoveTo(onOther);
  FakeButton(x_->XDisplay(), false);
  Settle();
  EXPECT_FALSE(GetAsyncKeyState(VK_LBUTTON) & 0x8000);
  // Nothing holds the mouse once the button is up: the capture a graphic control's window took for it goes with
  // the release even when the control went first (else the next click on any other window is lost).
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(otherDowns, 0);
  EXPECT_EQ(otherUps, 0);
  EXPECT_EQ(otherClicks, 0);
  if (pressed) {
    // The mouse let go by the press's handler: a panel, whose window took the press, hears of its release; the speed
    // button was told it lost the mouse, and hears of none. Neither is clicked off itself.
    EXPECT_EQ(pressedUps, row.pressed == Pressed::Panel ? 1 : 0);
    EXPECT_EQ(pressedClicks, 0);
  }
  // The control the release passed over takes its own click whole.
  Click(onOther);
  Settle();
  EXPECT_EQ(otherDowns, 1);
  EXPECT_EQ(otherUps, 1);
  EXPECT_EQ(otherClicks, 1);
}

std::string RowName(const testing::TestParamInfo<ReleaseRow>& Info) {
  const ReleaseRow& row = Info.param;
  static const char* const goes[] = {"Freed", "FormFreed", "LetsTheMouseGo"};
  return std::string(row.pressed == Pressed::Panel ? "Panel" : "SpeedButton") + goes[int(row.goes)] +
         (row.when == When::PressHandler ? "ByItsPress" : "WhileHeld");
}

INSTANTIATE_TEST_SUITE_P(Rows, ReleaseTargetDisplayTest, testing::ValuesIn(ReleaseRows()), RowName);

}  // namespace
