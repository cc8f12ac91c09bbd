// The skin turned off, turned off and on again, or changed to another skin while a skinned form's message box
// is open, by a timer in the box's loop, on the X server: with the box active, and with another skinned form
// active (a notice the timer shows first, which takes the activation). The change takes nobody's activation,
// and the box's handler, taken off the box as the skin's hook goes, hears nothing more through the record it
// let go; the box is answered by a click through the X server afterwards. Each row has a process of its own
// (tests/skin_display/CMakeLists.txt): a use of freed or cleared memory ends that row alone under the
// sanitizers.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "skin/controls/acHookProvider.h"
#include "skin/forms/sSkinProvider.h"
#include "tests/skin_core/SkinFixtures.h"
#include "tests/skin_display/DisplayFixture.h"
#include "tests/support/NamedEnum.h"

namespace underbox {

TW_NAMED_ENUM(Change, SkinOff, SkinOffAndOn, OtherSkin);
TW_NAMED_ENUM(Active, BoxActive, NoticeActive);

struct Row {
  Change change;
  Active active;
};

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (Change c : kAllChange)
    for (Active a : kAllActive) rows.push_back({c, a});
  return rows;
}

// A click comes within a few seconds or not at all: a lost one fails its row without the hang guard's wait.
constexpr int kWaitMs = 10000;

class SkinChangeUnderBoxDisplayTest : public XDisplayTest, public testing::WithParamInterface<Row> {
 protected:
  std::unique_ptr<TsSkinManager> manager;
  TForm* form = nullptr;
  TForm* notice = nullptr;
  std::unique_ptr<TTimer> timer;
  HWND box = nullptr;
  bool boxSkinned = false;
  HWND activeBefore = nullptr, activeAfter = nullptr, activeLater = nullptr;
  int ticksAfter = -1;  // the timer's ticks since the change; -1 before it
  int answer = 0;
  bool answered = false;

  void TearDown() override {
    timer.reset();
    delete notice;
    delete form;
    manager.reset();
    XDisplayTest::TearDown();
  }

  static TForm* SkinnedForm(int Left, int Top, const char* Caption) {
    auto* f = new TForm(nullptr);
    f->SetBounds(Left, Top, 300, 200);
    f->SetCaption(Caption);
    new TsSkinProvider(f);
    return f;
  }

  // The timer in the box's loop: once the box shows skinned, the notice (for its rows) and the change; a few
  // ticks later the activation is read again and the box's Cancel button clicked.
  void Tick() {
    if (ticksAfter >= 0) {
      if (++ticksAfter != 5) return;
      activeLater = GetActiveWindow();
      RECT r{};
      for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (GetWindowLongPtrW(c, GWLP_ID) == IDCANCEL) GetWindowRect(c, &r);
      xserver::MoveTo(*x_, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
      xserver::Click(*x_, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
      return;
    }
    box = FindWindowW("#32770", nullptr);
    if (!box || !IsWindowVisible(box) || !FindProvider(box)) return;
    boxSkinned = true;
    if (GetParam().active == Active::NoticeActive) {
      notice = SkinnedForm(700, 560, "Notice");
      notice->Show();
    }
    activeBefore = GetActiveWindow();
    switch (GetParam().change) {
      case Change::SkinOff: manager->SetActive(false); break;
      case Change::SkinOffAndOn:
        manager->SetActive(false);
        manager->SetActive(true);
        break;
      case Change::OtherSkin: manager->SetSkinName("Framed"); break;
    }
    activeAfter = GetActiveWindow();
    ticksAfter = 0;
  }
};

TEST_P(SkinChangeUnderBoxDisplayTest, TheChangeTakesNoActivationAndTheBoxIsAnsweredAfterIt) {
  if (!x_) return;
  const Row row = GetParam();
  skintest::TempFolder dir;
  skintest::FramedSkin().WriteFolder(dir.Path() + "Framed");
  xserver::MoveTo(*x_, 5, 5);
  manager = MakeOwnSkinManager();
  manager->SetSkinDirectory(dir.Path());
  form = SkinnedForm(120, 100, "Owner");
  auto* button = new TButton(form);
  button->SetParent(form);
  button->SetBounds(20, 20, 100, 28);
  button->SetCaption("Ask");
  button->OnClick = [this](TObject*) {
    answer = MessageBoxW(form->Handle(), "Go on?", "Box", MB_OKCANCEL);
    answered = true;
  };
  form->Show();
  SetActiveWindow(form->Handle());
  Settle();
  timer = std::make_unique<TTimer>(nullptr);
  timer->SetInterval(50);
  timer->OnTimer = [this](TObject*) { Tick(); };

  const TPoint at = button->ClientToScreen(TPoint(50, 14));
  xserver::MoveTo(*x_, at.X, at.Y);
  Settle();
  xserver::Click(*x_, at.X, at.Y);
  ASSERT_TRUE(PumpUntil([&] { return answered; }, kWaitMs))
      << "box " << box << ", skinned " << boxSkinned << ", ticks after the change " << ticksAfter;
  EXPECT_TRUE(boxSkinned);
  EXPECT_EQ(answer, IDCANCEL);
  // The window that was active stays so across the change and after it.
  const HWND expected = row.active == Active::NoticeActive ? notice->Handle() : box;
  EXPECT_EQ(activeBefore, expected);
  EXPECT_EQ(activeAfter, expected);
  EXPECT_EQ(activeLater, expected);
  EXPECT_EQ(manager->CommonSkinData.Active, row.change != Change::SkinOff);
}

std::string RowName(const testing::TestParamInfo<Row>& Info) {
  return Name(Info.param.change) + "With" + Name(Info.param.active);
}

INSTANTIATE_TEST_SUITE_P(Rows, SkinChangeUnderBoxDisplayTest, testing::ValuesIn(Rows()), RowName);

}  // namespace underbox
