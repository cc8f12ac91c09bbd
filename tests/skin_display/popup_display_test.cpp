// A popup form of a control on a real X server: shown, closed and shown again,
// then let go by a press on a skinned form's frame, it still closes as a form.
// Two popups of one control, let go in any order, leave the control's presses
// doing what they should. A skin provider put on a shown popup stays whole
// when such a press lets the popup go. A popup that its OnShow shows again through a new controller closes at a
// click outside it.

#include <functional>
#include <memory>

#include "platform/vcl/ExtCtrls.h"
#include "skin/core/sMessages.h"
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
    second.reset();
    popup.reset();
    form.reset();
    manager.reset();
    XDisplayTest::TearDown();
  }
  bool PopupShown() { return Shown(popup.get()); }
  static bool Shown(TForm* F) { return F && F->HandleAllocated() && IsWindowVisible(F->Handle()); }
  // A skinned form with an opening panel, shown and active.
  TPanel* ShowSkinnedForm() {
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(80, 60, 420, 260);
    form->SetCaption("Tarnwick");
    auto* panel = AddPanel(20, 20);
    new TsSkinProvider(form.get());
    form->Show();
    SetActiveWindow(form->Handle());
    Settle();
    return panel;
  }
  TPanel* AddPanel(int X, int Y) {
    auto* panel = new TPanel(form.get());
    panel->SetParent(form.get());
    panel->SetBounds(X, Y, 160, 26);
    return panel;
  }
  static std::unique_ptr<TForm> MakePopup() {
    auto p = std::make_unique<TForm>(nullptr);
    p->SetBorderStyle(bsNone);
    p->SetBounds(0, 0, 200, 120);
    return p;
  }
  // A point on the form's caption, as its provider hit-tests it.
  POINT CaptionPoint() {
    RECT wr;
    GetWindowRect(form->Handle(), &wr);
    POINT caption{wr.left + 150, wr.top};
    while (caption.y < wr.top + 60 &&
           SendMessageW(form->Handle(), WM_NCHITTEST, 0, MAKELPARAM(caption.x, caption.y)) != HTCAPTION)
      ++caption.y;
    EXPECT_LT(caption.y, wr.top + 60);
    return caption;
  }
  std::unique_ptr<TsSkinManager> manager;
  std::unique_ptr<TForm> form, popup, second;
};

}  // namespace

TEST_F(PopupDisplayTest, APopupShownAgainAndLetGoByAPressOnTheFrameClosesOnItsOwn) {
  TPanel* panel = ShowSkinnedForm();
  popup = MakePopup();
  // Shown, closed and shown again; the popup has no close handler of its own.
  PopupController()->ShowForm(popup.get(), panel);
  popup->Close();
  PopupController()->ShowForm(popup.get(), panel);
  Settle();
  ASSERT_TRUE(PopupShown());

  // A press on the form's caption closes the shared popups and lets their handlers go.
  const POINT caption = CaptionPoint();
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

// Two popups shown from one panel chain their hold on the panel's procedure. However their handlers
// are let go (all at once by a press on the form's frame, in either order of the chain; one popup freed
// while the other is open; one popup moved on to another panel), each press on a panel closes the
// popup it holds open on top and goes no further, and once none is open the press reaches the panel.
TEST_F(PopupDisplayTest, TwoPopupsOfOnePanelLeaveItsPressesWholeHoweverTheyAreLetGo) {
  struct Case {
    const char* what;
    // Shows the popups (first, second) from the panels; then some of them may be let go.
    std::function<void(TForm* First, TForm* Second, TPanel* Panel, TPanel* Other)> open;
    std::function<void()> letGo;
  } cases[] = {
      {"both from the panel, the first one's handler freed first",
       [](TForm* a, TForm* b, TPanel* p, TPanel*) {
         PopupController()->ShowForm(a, p);
         PopupController()->ShowForm(b, p);
       },
       nullptr},
      {"both from the panel, the second one's handler freed first",
       [](TForm* a, TForm* b, TPanel* p, TPanel*) {
         // The first one's handler comes first in the controller, its hold on the panel last.
         PopupController()->ShowFormPos(a, TPoint(700, 500));
         PopupController()->ShowForm(b, p);
         PopupController()->ShowForm(a, p);
       },
       nullptr},
      {"the first popup freed while the second is open",
       [](TForm* a, TForm* b, TPanel* p, TPanel*) {
         PopupController()->ShowForm(a, p);
         PopupController()->ShowForm(b, p);
       },
       [this] { popup.reset(); }},
      {"the second popup freed while the first is open",
       [](TForm* a, TForm* b, TPanel* p, TPanel*) {
         PopupController()->ShowForm(a, p);
         PopupController()->ShowForm(b, p);
       },
       [this] { second.reset(); }},
      {"the first popup moved on to the other panel",
       [](TForm* a, TForm* b, TPanel* p, TPanel* o) {
         PopupController()->ShowForm(a, p);
         PopupController()->ShowForm(b, p);
         PopupController()->ShowForm(a, o);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPanel* panel = ShowSkinnedForm();
    TPanel* other = AddPanel(220, 20);
    int reached = 0;
    auto count = [&reached](TObject*, TMouseButtonKind, TShiftState, int, int) { ++reached; };
    panel->OnMouseDown = count;
    other->OnMouseDown = count;
    popup = MakePopup();
    second = MakePopup();
    c.open(popup.get(), second.get(), panel, other);
    Settle();
    if (c.letGo) c.letGo();
    // Presses a little apart, so that none makes a double click with the one before.
    int presses = 0;
    auto press = [&](TPanel* p) {
      const TPoint at = p->ClientToScreen(TPoint(8 + 40 * (presses++ % 3), 12));
      xserver::Click(*x_, at.X, at.Y);
      Settle();
    };
    // While a panel holds a popup open, a press on it closes one of its popups and goes no further.
    auto openOf = [&](TPanel* p) {
      int n = 0;
      for (TForm* f : {popup.get(), second.get()})
        if (Shown(f))
          n += PopupController()->FormHandlers[size_t(PopupController()->GetFormIndex(f))]->PopupCtrl == p;
      return n;
    };
    for (TPanel* p : {panel, other})
      for (int n = openOf(p); n > 0; --n) {
        press(p);
        EXPECT_EQ(openOf(p), n - 1);
        EXPECT_EQ(reached, 0);
      }
    for (TForm* f : {popup.get(), second.get()}) EXPECT_FALSE(Shown(f));
    // Shown once more and let go by a press on the frame: every handler goes, and the panels hear
    // their presses.
    for (TForm* f : {popup.get(), second.get()})
      if (f) PopupController()->ShowForm(f, panel);
    Settle();
    const POINT caption = CaptionPoint();
    xserver::Click(*x_, caption.x, caption.y);
    EXPECT_TRUE(PumpUntil([&] { return PopupController()->FormHandlers.empty(); }));
    press(panel);
    press(other);
    press(panel);
    EXPECT_EQ(reached, 3);
    for (TForm* f : {popup.get(), second.get()}) EXPECT_FALSE(Shown(f));
    FreePopupController();
    second.reset();
    popup.reset();
    form.reset();
  }
}

// A skin provider put on the popup after its first show wraps the controller's procedures; the press on the
// frame that lets the controller go leaves the provider on the popup, and the popup, once the provider is
// freed too, a plain form.
TEST_F(PopupDisplayTest, AProviderPutOnAShownPopupStaysWholeWhenAPressOnTheFrameLetsThePopupGo) {
  TPanel* panel = ShowSkinnedForm();
  popup = MakePopup();
  PopupController()->ShowForm(popup.get(), panel);
  Settle();
  ASSERT_TRUE(PopupShown());
  auto* sp = new TsSkinProvider(popup.get());
  const auto provider = [&] {
    return popup->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_GETPROVIDER), 0) == LRESULT(sp);
  };
  ASSERT_TRUE(provider());
  const POINT caption = CaptionPoint();
  xserver::Click(*x_, caption.x, caption.y);
  EXPECT_TRUE(PumpUntil([&] { return PopupController()->FormHandlers.empty(); }));
  EXPECT_FALSE(PopupShown());
  EXPECT_TRUE(provider());
  delete sp;
  EXPECT_FALSE(provider());
  popup->Show();
  Settle();
  EXPECT_TRUE(PopupShown());
  popup->Close();
  EXPECT_FALSE(PopupShown());
}

// A popup whose OnShow frees the shared controller and shows it again through a new one stays shown, held by the
// new controller: a click on another control of its form, outside the popup, closes it as any popup.
TEST_F(PopupDisplayTest, APopupItsOnShowShowsThroughANewControllerClosesAtAClickOutsideIt) {
  for (bool unroll : {true, false}) {
    SCOPED_TRACE(unroll ? "unrolled" : "at once");
    manager->Effects.AllowAnimation = unroll;
    TPanel* panel = ShowSkinnedForm();
    // Two edits beside the panel, clear of the popup that drops down under it.
    TEdit* edits[2];
    for (int i = 0; i < 2; ++i) {
      edits[i] = new TEdit(form.get());
      edits[i]->SetParent(form.get());
      edits[i]->SetBounds(240, 80 + 50 * i, 150, 24);
    }
    edits[0]->SetFocus();
    Settle();
    popup = MakePopup();
    TForm* raw = popup.get();
    int runs = 0;
    popup->OnShow = [&](TObject*) {
      if (runs++ > 0) return;
      FreePopupController();
      PopupController()->ShowForm(raw, panel);
    };
    PopupController()->ShowForm(raw, panel, 24);
    Settle();
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(PopupShown());
    const TPoint at = edits[1]->ClientToScreen(TPoint(10, 10));
    xserver::Click(*x_, at.X, at.Y);
    EXPECT_TRUE(PumpUntil([&] { return !PopupShown(); }, 3000));
    EXPECT_EQ(GetFocus(), edits[1]->Handle());
    popup->OnShow = nullptr;
    FreePopupController();
    popup.reset();
    form.reset();
  }
  manager->Effects.AllowAnimation = true;
}
