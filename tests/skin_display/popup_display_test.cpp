// A popup form of a control on a real X server: shown, closed and shown again,
// then let go by a press on a skinned form's frame, it still closes as a form.

#include <memory>

#include "platform/vcl/ExtCtrls.h"
#include "skin/forms/sPopupController.h"
#include "skin/forms/sSkinProvider.h"
#include "tests/skin_display/DisplayFixture.h"

namespace {

class PopupDisplayTest : public XDisplayTest {
 protected:
  void SetUp() override {
    XDisplayTest::SetUp();
    if (!x_) return;
    manager = MakeOwnSkinManager();
    ASSERT_TRUE(manager->CommonSkinData.Active);
  }
  void TearDown() override {
    FreePopupController();
    popup.reset();
    form.reset();
    manager.reset();
    XDisplayTest::TearDown();
  }
  bool PopupShown() { return popup->HandleAllocated() && IsWindowVisible(popup->Handle()); }
  std::unique_ptr<TsSkinManager> manager;
  std::unique_ptr<TForm> form, popup;
};

}  // namespace

TEST_F(PopupDisplayTest, APopupShownAgainAndLetGoByAPressOnTheFrameClosesOnItsOwn) {
  form = std::make_unique<TForm>(nullptr);
  form->SetBounds(80, 60, 420, 260);
  form->SetCaption("Tarnwick");
  auto* panel = new TPanel(form.get());
  panel->SetParent(form.get());
  panel->SetBounds(20, 20, 160, 26);
  new TsSkinProvider(form.get());
  form->Show();
  SetActiveWindow(form->Handle());
  Settle();
  popup = std::make_unique<TForm>(nullptr);
  popup->SetBorderStyle(bsNone);
  popup->SetBounds(0, 0, 200, 120);
  // Shown, closed and shown again; the popup has no close handler of its own.
  PopupController()->ShowForm(popup.get(), panel);
  popup->Close();
  PopupController()->ShowForm(popup.get(), panel);
  Settle();
  ASSERT_TRUE(PopupShown());

  // A press on the form's caption closes the shared popups and lets their handlers go.
  RECT wr;
  GetWindowRect(form->Handle(), &wr);
  POINT caption{wr.left + 150, wr.top};
  while (caption.y < wr.top + 60 &&
         SendMessageW(form->Handle(), WM_NCHITTEST, 0, MAKELPARAM(caption.x, caption.y)) != HTCAPTION)
    ++caption.y;
  ASSERT_LT(caption.y, wr.top + 60);
  xserver::Click(*x_, caption.x, caption.y);
  EXPECT_TRUE(PumpUntil([&] { return !PopupShown(); }));
  EXPECT_TRUE(PumpUntil([&] { return PopupController()->FormHandlers.empty(); }));

  // The form shows and closes as a plain form, and pops up again as before.
  popup->Show();
  popup->Close();
  EXPECT_FALSE(PopupShown());
  PopupController()->ShowForm(popup.get(), panel);
  EXPECT_TRUE(PopupShown());
  popup->Close();
  EXPECT_FALSE(PopupShown());
}
