// A click on the X server (XTEST) whose handler frees what the skinning runs for: the "skin off"
// button of a skinned form, a speed button on its client area, the title button that restores a
// maximised form (its OnResize frees), a button of the program's own in the title (its release) and
// a button item of the form's title bar (its click). Each row has a process of its own
// (tests/skin_display/CMakeLists.txt): a use of freed memory ends that row alone under the address
// sanitizer.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/StdCtrls.h"
#include "skin/core/sMessages.h"
#include "skin/forms/sSkinProvider.h"
#include "skin/forms/sTitleBar.h"
#include "tests/skin_display/DisplayFixture.h"

namespace {

enum class Clicked { Button, SpeedButton, RestoreButton, TitleButton, TitleBarItem };
enum class Frees { Provider, Manager, SkinOff, SkinName, Control, Form };

struct ClickRow {
  Clicked clicked;
  Frees frees;
};

std::vector<ClickRow> ClickRows() {
  std::vector<ClickRow> rows;
  for (Clicked c : {Clicked::Button, Clicked::SpeedButton})
    for (Frees f : {Frees::Provider, Frees::Manager, Frees::SkinOff, Frees::SkinName, Frees::Control, Frees::Form})
      rows.push_back({c, f});
  for (Clicked c : {Clicked::RestoreButton, Clicked::TitleButton, Clicked::TitleBarItem})
    for (Frees f : {Frees::Provider, Frees::Manager, Frees::SkinOff, Frees::SkinName, Frees::Form})
      rows.push_back({c, f});
  return rows;
}

class ClickFreesDisplayTest : public XDisplayTest, public testing::WithParamInterface<ClickRow> {
 protected:
  std::unique_ptr<TsSkinManager> manager;
  TForm* form = nullptr;
  TsSkinProvider* provider = nullptr;
  TControl* control = nullptr;
  int clicks = 0;

  void TearDown() override {
    delete form;
    manager.reset();
    XDisplayTest::TearDown();
  }

  void Free() {
    if (clicks++ > 0) return;
    switch (GetParam().frees) {
      case Frees::Provider: delete std::exchange(provider, nullptr); break;
      case Frees::Manager: manager.reset(); break;
      case Frees::SkinOff: manager->SetActive(false); break;
      case Frees::SkinName: manager->SetSkinName(""); break;
      case Frees::Control: delete std::exchange(control, nullptr); break;
      case Frees::Form:
        provider = nullptr;
        control = nullptr;
        delete std::exchange(form, nullptr);
        break;
    }
  }
};

TEST_P(ClickFreesDisplayTest, AClickWhoseHandlerFreesWhatTheSkinningRunsForLeavesTheRestWorking) {
  if (!x_) return;
  manager = MakeOwnSkinManager();
  form = new TForm(nullptr);
  form->SetBounds(200, 150, 320, 200);
  form->SetCaption("Skin off");
  form->Show();
  const TNotifyEvent free = [this](TObject*) { Free(); };
  const Clicked clicked = GetParam().clicked;
  TacTitleBarItem* item = nullptr;
  if (clicked == Clicked::TitleBarItem) {
    auto* bar = new TsTitleBar(form);
    item = bar->Items()->Add();
    item->SetCaption("Skin off");
    item->OnClick = free;
  }
  provider = new TsSkinProvider(form);
  TsTitleButton* titleButton = nullptr;
  if (clicked == Clicked::TitleButton) {
    titleButton = static_cast<TsTitleButton*>(provider->TitleButtons()->Add());
    titleButton->FOnMouseUp = [this](TObject*, TMouseButtonKind, TShiftState, int, int) { Free(); };
  }
  if (clicked == Clicked::RestoreButton || clicked == Clicked::TitleButton || clicked == Clicked::TitleBarItem) {
    // Nothing on the client area: the click goes to the title.
  } else if (clicked == Clicked::Button) {
    auto* b = new TButton(form);
    b->SetParent(form);
    b->SetCaption("Skin off");
    b->OnClick = free;
    control = b;
  } else {
    auto* b = new TSpeedButton(form);
    b->SetParent(form);
    b->OnClick = free;
    control = b;
  }
  if (control) control->SetBounds(20, 20, 100, 28);
  SetActiveWindow(form->Handle());
  Settle();
  if (clicked == Clicked::Button) {
    ASSERT_EQ(SendSkinCommand(static_cast<TWinControl*>(control)->Handle(), SKC_ISSKINNED), 1);
  }
  TPoint at = form->ClientToScreen(TPoint(60, 34));
  if (clicked == Clicked::RestoreButton) {
    SendMessageW(form->Handle(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    Settle();
    ASSERT_TRUE(IsZoomed(form->Handle()));
    form->OnResize = free;
    RECT wr;
    GetWindowRect(form->Handle(), &wr);
    const TRect& b = provider->ButtonMax.cpRect;
    at = TPoint(wr.left + (b.Left + b.Right) / 2, wr.top + (b.Top + b.Bottom) / 2);
  }
  if (titleButton || item) {
    provider->UpdateTitleBar();
    provider->SetBGChanged(true);
    RedrawWindow(form->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    Settle();
    const TRect b = titleButton ? titleButton->Data.cpRect : item->Rect;
    ASSERT_FALSE(b.IsEmpty());
    RECT wr;
    GetWindowRect(form->Handle(), &wr);
    at = TPoint(wr.left + (b.Left + b.Right) / 2, wr.top + (b.Top + b.Bottom) / 2);
  }
  xserver::MoveTo(*x_, at.X, at.Y);
  Settle();
  xserver::Click(*x_, at.X, at.Y);
  ASSERT_TRUE(PumpUntil([this] { return clicks > 0; }));
  Settle();
  if (clicked != Clicked::RestoreButton) {
    EXPECT_EQ(clicks, 1);  // (a restore sizes the form more than once)
  }
  if (!form) return;
  if (clicked == Clicked::RestoreButton) {
    EXPECT_FALSE(IsZoomed(form->Handle()));
  }
  // The form goes on: plain once its skin went, and it shows what its surface holds.
  EXPECT_EQ(SendSkinCommand(form->Handle(), SKC_ISSKINNED), provider ? 1 : 0);
  if (provider) {
    // An empty skin name loads the manager's first internal skin, the program's own here: the form stays skinned.
    const bool skinStays = GetParam().frees == Frees::Control ||
                           (GetParam().frees == Frees::SkinName && manager && manager->CommonSkinData.Active);
    EXPECT_EQ(provider->SkinData()->Skinned(), skinStays);
  }
  form->SetBounds(220, 170, 300, 180);
  Settle();
  ExpectShowsItsSurface(form->Handle(), "click_frees_" + std::to_string(int(GetParam().clicked)) + "_" +
                                            std::to_string(int(GetParam().frees)));
}

std::string RowName(const testing::TestParamInfo<ClickRow>& Info) {
  static const char* const clicked[] = {"Button", "SpeedButton", "RestoreButton", "TitleButton", "TitleBarItem"};
  static const char* const frees[] = {"Provider", "Manager", "SkinOff", "SkinName", "Control", "Form"};
  return std::string(clicked[int(Info.param.clicked)]) + "Frees" + frees[int(Info.param.frees)];
}

INSTANTIATE_TEST_SUITE_P(Rows, ClickFreesDisplayTest, testing::ValuesIn(ClickRows()), RowName);

}  // namespace
