// Popup forms of controls: where they open, the unroll animation with its
// shadow, and the ways they close (a click on the opening control, which is
// swallowed, a click elsewhere, focus loss, another window taking the
// mouse, their own Close).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/acStartup.h"
#include "skin/core/sMessages.h"
#include "skin/forms/sFrameAdapter.h"
#include "skin/forms/sPopupController.h"
#include "skin/forms/sSkinProvider.h"
#include "tests/skin_forms/FramedFormSkin.h"

namespace {
class PopupControllerTest : public FormSkinTest {
 protected:
  // A parent form at (X, Y) with the opening panel near its bottom and an edit.
  void MakeParent(int X, int Y) {
    parent = std::make_unique<TForm>(nullptr);
    parent->SetBorderStyle(bsNone);
    parent->SetBounds(X, Y, 200, 120);
    panel = new TPanel(parent.get());
    panel->SetParent(parent.get());
    panel->SetBounds(10, 80, 120, 24);
    panel->OnMouseDown = [this](TObject*, TMouseButtonKind, TShiftState, int, int) { ++panelClicks; };
    edit = new TEdit(parent.get());
    edit->SetParent(parent.get());
    edit->SetBounds(10, 10, 100, 22);
    other = new TEdit(parent.get());
    other->SetParent(parent.get());
    other->SetBounds(10, 40, 100, 22);
    parent->Show();
    SetActiveWindow(parent->Handle());
    Application->ProcessMessages();
    popup = std::make_unique<TForm>(nullptr);
    popup->SetBorderStyle(bsNone);
    popup->SetBounds(0, 0, 150, 100);
  }
  // The parent form at (100, 100), active, beside Framed shown skinned (a press on its caption closes popups).
  void MakeParentBeside(TForm& Framed) {
    MakeParent(100, 100);
    ShowSkinned(Framed);
    Framed.SetBounds(700, 100, 300, 200);
    SetActiveWindow(parent->Handle());
    Application->ProcessMessages();
  }
  RECT PanelRect() {
    RECT r;
    GetWindowRect(panel->Handle(), &r);
    return r;
  }
  RECT PopupRect() {
    RECT r;
    GetWindowRect(popup->Handle(), &r);
    return r;
  }
  bool PopupShown() { return popup->HandleAllocated() && IsWindowVisible(popup->Handle()); }
  // A left press and release at a screen point, queued for the move loop a press on a caption starts.
  void ClickQueued(POINT p) {
    Headless().QueueInput([p] { InjectMouseButton(TMouseButton::Left, true, p.x, p.y); });
    Headless().QueueInput([p] { InjectMouseButton(TMouseButton::Left, false, p.x, p.y); });
    MSG m;
    while (Headless().QueuedInput() > 0 || PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) Application->ProcessMessages();
  }
  // A press on a skinned form's caption, which closes the shared popups and lets their handlers go.
  void PressCaption(TForm& Framed) {
    RECT r;
    GetWindowRect(Framed.Handle(), &r);
    ClickQueued(POINT{r.left + 60, r.top + GetSystemMetrics(SM_CYFRAME) + 8});
  }
  // The popup shows and closes as a plain form, then pops up from the panel and closes as before.
  void ExpectAPlainFormThatPopsUpAgain() {
    popup->Show();
    popup->Close();
    EXPECT_FALSE(PopupShown());
    PopupController()->ShowForm(popup.get(), panel);
    EXPECT_TRUE(PopupShown());
    popup->Close();
    EXPECT_FALSE(PopupShown());
  }

  void TearDown() override {
    popup.reset();
    parent.reset();
    FormSkinTest::TearDown();
  }

  TsPopupController ctl{nullptr};
  std::unique_ptr<TForm> parent, popup;
  TPanel* panel = nullptr;
  TEdit* edit = nullptr;
  TEdit* other = nullptr;
  int panelClicks = 0, ownCloses = 0, notices = 0;
  UINT watched = 0;  // a message counted in reached (at the panel) and popupGot (at the popup)
  int reached = 0, popupGot = 0;
};

}  // namespace

TEST_F(PopupControllerTest, OpensBesideItsControlWhereThereIsRoom) {
  struct Case {
    int x, y;      // parent form
    int dir;       // expected AnimDirection
  } cases[] = {
      {100, 100, 0},   // below the control
      {100, 800, 1},   // no room below (work area ends at 960): above, unrolled upwards
      {1500, 100, 2},  // past the right edge: aligned to the work area's right (value 2)
      {1500, 800, 3},
  };
  for (const Case& c : cases) {
    MakeParent(c.x, c.y);
    ctl.ShowForm(popup.get(), panel);
    ASSERT_TRUE(PopupShown()) << c.x << "," << c.y;
    const RECT p = PanelRect(), r = PopupRect();
    EXPECT_EQ(ctl.AnimDirection, c.dir);
    EXPECT_EQ(r.top, c.dir & 1 ? p.top - 100 - 1 : p.bottom - 2);
    EXPECT_EQ(r.left, c.dir & 2 ? 1600 - 150 : p.left);
    // Not activated; its shadow lies behind it, 9 pixels wider on every side.
    EXPECT_EQ(GetActiveWindow(), parent->Handle());
    TacFormHandler* h = ctl.FormHandlers[size_t(ctl.GetFormIndex(popup.get()))].get();
    ASSERT_NE(h->ShadowForm, nullptr);
    RECT s;
    GetWindowRect(h->ShadowForm->Handle(), &s);
    EXPECT_EQ(s.left, r.left - 9);
    EXPECT_EQ(s.bottom, r.bottom + 9);
    EXPECT_TRUE(IsWindowVisible(h->ShadowForm->Handle()));
    popup->Close();
    EXPECT_FALSE(IsWindowVisible(h->ShadowForm->Handle()));
  }
}

TEST_F(PopupControllerTest, UnrollsInTimeDivTwelveStepsWithItsShadow) {
  MakeParent(100, 100);
  std::vector<TRect> frames;
  std::vector<int> alphas;
  ctl.OnUnrollFrame = [&](const TRect& R, uint8_t A) {
    frames.push_back(R);
    alphas.push_back(A);
  };
  ctl.ShowFormPos(popup.get(), TPoint(300, 300), 120);
  ASSERT_EQ(frames.size(), 11u);  // 120 div 12 steps after the first, empty frame
  EXPECT_EQ(frames.front().Height(), 0);
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_GE(frames[i].Height(), frames[i - 1].Height());
  EXPECT_GE(frames.back().Height(), 99);
  EXPECT_EQ(frames.back().Top, 298);  // downwards from the point
  EXPECT_EQ(alphas.back(), 255);
  EXPECT_LT(alphas.front(), 255);
  EXPECT_TRUE(PopupShown());
  EXPECT_FALSE(FormAnimating);
  TacFormHandler* h = ctl.FormHandlers[0].get();
  EXPECT_FALSE(h->ShadowForm->Locked);

  // Under 12 ms: no frames between, but still shown, at a point and under the control alike, and its
  // shadow (sent no position by a frame) follows it from then on.
  for (int time : {5, 11})
    for (bool atPoint : {true, false}) {
      SCOPED_TRACE(std::to_string(time) + (atPoint ? " ms at a point" : " ms under the control"));
      popup->Close();
      frames.clear();
      if (atPoint)
        ctl.ShowFormPos(popup.get(), TPoint(300, 300), time);
      else
        ctl.ShowForm(popup.get(), panel, time);
      EXPECT_TRUE(frames.empty());
      EXPECT_TRUE(PopupShown());
      h = ctl.FormHandlers[size_t(ctl.GetFormIndex(popup.get()))].get();
      EXPECT_FALSE(h->ShadowForm->Locked);
      EXPECT_TRUE(IsWindowVisible(h->ShadowForm->Handle()));
    }
}

// A popup taller than the room above its control stops at the work area's top (0 to 960 high);
// shown at a point without room below it opens upwards from the point, and past the work area's
// right edge it ends a pixel inside it (the right alignment, value 2). One larger than the work area
// keeps its top and left inside it; a point outside the screen, even at an int's ends, opens on the
// nearest monitor. The unroll grows from the side it is anchored to.
TEST_F(PopupControllerTest, ItStaysInsideTheWorkAreaAndUnrollsFromItsAnchoredSide) {
  struct Case {
    const char* name;
    bool atPoint;
    int x, y;           // the parent form, or the point
    int width, height;  // the popup's
    int left, top;      // expected on screen; left -1: the panel's
    int dir;
  } cases[] = {
      {"taller than the room above", false, 100, 800, 150, 900, -1, 0, 1},
      {"wider than the work area", false, 1400, 100, 1700, 100, 0, 202, 2},
      {"at a point, no room below", true, 300, 900, 150, 100, 300, 799, 1},
      {"at a point, past the right edge", true, 1550, 300, 150, 100, 1449, 298, 2},
      {"at a point, neither", true, 1550, 900, 150, 100, 1449, 799, 3},
      {"at a point, taller than the room above", true, 300, 900, 150, 950, 300, 0, 1},
      {"at a point, wider than the work area", true, 300, 300, 1700, 100, 0, 298, 2},
      {"at a point left of the screen", true, -500, 300, 150, 100, 0, 298, 0},
      {"at a point above the screen", true, 300, -500, 150, 100, 300, 0, 0},
      {"at an int's upper end", true, 2147483000, 2147483000, 150, 100, 1449, 860, 3},
      {"at an int's lower end", true, -2147483000, -2147483000, 150, 100, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeParent(c.atPoint ? 100 : c.x, c.atPoint ? 100 : c.y);
    popup->SetWidth(c.width);
    popup->SetHeight(c.height);
    std::vector<TRect> frames;
    ctl.OnUnrollFrame = [&](const TRect& R, uint8_t) {
      if (R.Height() > 0 && R.Width() > 0) frames.push_back(R);
    };
    if (c.atPoint)
      ctl.ShowFormPos(popup.get(), TPoint(c.x, c.y), 60);
    else
      ctl.ShowForm(popup.get(), panel, 60);
    ctl.OnUnrollFrame = nullptr;
    ASSERT_TRUE(PopupShown());
    const RECT r = PopupRect();
    EXPECT_EQ(ctl.AnimDirection, c.dir);
    EXPECT_EQ(r.left, c.left == -1 ? PanelRect().left : c.left);
    EXPECT_EQ(r.top, c.top);
    EXPECT_EQ(r.right - r.left, c.width);
    EXPECT_EQ(r.bottom - r.top, c.height);
    ASSERT_FALSE(frames.empty());
    for (const TRect& f : frames) {
      if (c.dir & 1)
        EXPECT_EQ(f.Bottom, r.bottom);
      else
        EXPECT_EQ(f.Top, r.top);
      if (c.dir & 2)
        EXPECT_EQ(f.Right, r.right);
      else
        EXPECT_EQ(f.Left, r.left);
    }
    popup->Close();
    popup.reset();
    parent.reset();
  }
}

TEST_F(PopupControllerTest, AClickOnTheOpeningControlClosesItAndIsSwallowed) {
  MakeParent(100, 100);
  popup->OnClose = [this](TObject*, TCloseAction&) { ++ownCloses; };
  TWndMethod panelProc = panel->WindowProc;
  panel->WindowProc = [this, panelProc](TMessage& M) {
    if (M.Msg == WM_SKINCOMMAND && SkinCommandOf(M) == SKC_POPUPCLOSED && M.LParam == LPARAM(popup.get())) ++notices;
    panelProc(M);
  };
  ctl.ShowForm(popup.get(), panel);
  ASSERT_TRUE(PopupShown());
  const RECT p = PanelRect();
  InjectMouseMove(p.left + 5, p.top + 5);
  InjectMouseButton(TMouseButton::Left, true, p.left + 5, p.top + 5);
  InjectMouseButton(TMouseButton::Left, false, p.left + 5, p.top + 5);
  Application->ProcessMessages();
  EXPECT_FALSE(PopupShown());
  EXPECT_EQ(panelClicks, 0);
  EXPECT_EQ(ownCloses, 1);
  EXPECT_EQ(notices, 1);
  // With the popup closed the control hears its clicks again.
  InjectMouseButton(TMouseButton::Left, true, p.left + 5, p.top + 5);
  InjectMouseButton(TMouseButton::Left, false, p.left + 5, p.top + 5);
  Application->ProcessMessages();
  EXPECT_EQ(panelClicks, 1);
}

TEST_F(PopupControllerTest, FocusLossForeignCaptureAndOwnCloseCloseIt) {
  MakeParent(100, 100);
  popup->OnClose = [this](TObject*, TCloseAction&) { ++ownCloses; };

  // A click elsewhere on the parent moves the focus: the popup goes.
  other->SetFocus();
  ctl.ShowForm(popup.get(), panel);
  ASSERT_TRUE(PopupShown());
  RECT e;
  GetWindowRect(edit->Handle(), &e);
  InjectMouseButton(TMouseButton::Left, true, e.left + 5, e.top + 5);
  InjectMouseButton(TMouseButton::Left, false, e.left + 5, e.top + 5);
  Application->ProcessMessages();
  EXPECT_FALSE(PopupShown());
  EXPECT_EQ(ownCloses, 1);

  // Another window holding the mouse (a drag elsewhere) closes it at the next check (100 ms).
  ctl.ShowForm(popup.get(), panel);
  ASSERT_TRUE(PopupShown());
  SetCapture(other->Handle());
  Run(50);
  EXPECT_TRUE(PopupShown());
  Run(60);
  EXPECT_FALSE(PopupShown());
  ReleaseCapture();

  // Its own Close calls its own OnClose once; a refusing OnClose keeps it open.
  ctl.ShowForm(popup.get(), panel);
  ownCloses = 0;
  popup->Close();
  EXPECT_FALSE(PopupShown());
  EXPECT_EQ(ownCloses, 1);
  bool refuse = true;
  popup->OnClose = [&](TObject*, TCloseAction& A) {
    if (refuse) A = caNone;
  };
  ctl.ShowForm(popup.get(), panel);
  popup->Close();
  EXPECT_TRUE(PopupShown());
  // Forbidden closing holds against every trigger until allowed.
  refuse = false;
  ctl.ClosingForbide(popup.get());
  edit->SetFocus();
  panel->Perform(WM_LBUTTONDOWN, 0, 0);
  EXPECT_TRUE(PopupShown());
  ctl.ClosingAllow(popup.get());
  ctl.KillAllForms();
  EXPECT_FALSE(PopupShown());
  EXPECT_TRUE(ctl.FormHandlers.empty());
}

TEST_F(PopupControllerTest, RequestsItIgnoresAndWhatAShowMakesOfTheForm) {
  MakeParent(100, 100);
  // A request the controller was told to skip, or one without a control, shows nothing; the skip holds once.
  ctl.SkipOpen = true;
  ctl.ShowForm(popup.get(), panel);
  EXPECT_FALSE(PopupShown());
  EXPECT_FALSE(ctl.SkipOpen);
  ctl.ShowForm(popup.get(), nullptr);
  EXPECT_FALSE(PopupShown());
  EXPECT_TRUE(ctl.FormHandlers.empty());

  // A form with a border and caption loses both; the popup of a stay-on-top form stays on top too.
  popup->SetBorderStyle(bsSizeable);
  popup->SetBounds(0, 0, 150, 100);
  const int caption = SysCaptionHeight(popup.get());
  ASSERT_GT(caption, 0);
  parent->SetFormStyle(fsStayOnTop);
  ctl.ShowForm(popup.get(), panel);
  ASSERT_TRUE(PopupShown());
  EXPECT_EQ(popup->BorderStyle(), bsNone);
  EXPECT_EQ(popup->Height(), 100 - caption);
  EXPECT_EQ(popup->FormStyle(), fsStayOnTop);
  EXPECT_EQ(ctl.PopupCount(), 1);
  EXPECT_EQ(ctl.PopupCount(popup.get()), 0);
  EXPECT_EQ(ctl.PopuChildCount(parent.get()), 1);
  EXPECT_TRUE(ctl.HasChild(parent.get()));

  // A form that will not close stays open against a press on its control, and the press is still swallowed.
  popup->OnCloseQuery = [](TObject*, bool& CanClose) { CanClose = false; };
  panel->Perform(WM_LBUTTONDOWN, 0, 0);
  EXPECT_TRUE(PopupShown());
  EXPECT_EQ(panelClicks, 0);
  popup->OnCloseQuery = nullptr;
  panel->Perform(WM_LBUTTONDOWN, 0, 0);
  EXPECT_FALSE(PopupShown());
  EXPECT_FALSE(ctl.HasChild(parent.get()));
}

TEST_F(PopupControllerTest, TakesTheShapeOfItsSkinnedClientControl) {
  MakeParent(100, 100);
  // Unskinned content: the popup keeps its whole rectangle.
  ctl.ShowForm(popup.get(), panel);
  ASSERT_TRUE(PopupShown());
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetWindowRgn(popup->Handle(), rgn), ERROR);
  popup->Close();

  // A client-aligned frame skinned with the form section (2 x 2 transparent
  // corners in its border mask) cuts the popup's corners away.
  auto* frame = new TFrame(popup.get());
  auto* adapter = new TsFrameAdapter(frame);
  (void)adapter->SkinData()->SetSkinSection("FORM");
  frame->SetParent(popup.get());
  frame->SetAlign(alClient);
  adapter->Loaded();
  ctl.ShowForm(popup.get(), panel);
  ASSERT_TRUE(PopupShown());
  ASSERT_NE(GetWindowRgn(popup->Handle(), rgn), ERROR);
  const int w = popup->Width(), h = popup->Height();
  for (POINT p : {POINT{0, 0}, POINT{1, 1}, POINT{w - 1, 0}, POINT{0, h - 1}, POINT{w - 2, h - 2}})
    EXPECT_FALSE(PtInRegion(rgn, p.x, p.y)) << p.x << "," << p.y;
  for (POINT p : {POINT{2, 0}, POINT{0, 2}, POINT{w / 2, h / 2}, POINT{w - 3, h - 1}})
    EXPECT_TRUE(PtInRegion(rgn, p.x, p.y)) << p.x << "," << p.y;
  DeleteObject(rgn);
}

TEST_F(PopupControllerTest, AnotherProgramTakingTheForegroundClosesItAtTheNextCheck) {
  MakeParent(100, 100);
  popup->OnClose = [this](TObject*, TCloseAction&) { ++ownCloses; };
  ctl.ShowForm(popup.get(), panel);
  ASSERT_TRUE(PopupShown());
  Run(30);
  InjectApplicationDeactivate();
  Run(60);
  EXPECT_TRUE(PopupShown());  // closed by the check, not at once
  Run(20);
  EXPECT_FALSE(PopupShown());
  EXPECT_EQ(ownCloses, 1);
}

TEST_F(PopupControllerTest, APopupWithItsOwnAlphaUnrollsToItAndKeepsIt) {
  MakeParent(100, 100);
  popup->SetAlphaBlend(true);
  popup->SetAlphaBlendValue(200);
  std::vector<int> alphas;
  ctl.OnUnrollFrame = [&](const TRect&, uint8_t A) { alphas.push_back(A); };
  ctl.ShowForm(popup.get(), panel, 60);
  ASSERT_FALSE(alphas.empty());
  EXPECT_EQ(alphas.back(), 200);
  for (int a : alphas) EXPECT_LE(a, 200);
  BYTE alpha = 0;
  DWORD flags = 0;
  ASSERT_TRUE(GetWindowLongPtrW(popup->Handle(), GWL_EXSTYLE) & WS_EX_LAYERED);
  GetLayeredWindowAttributes(popup->Handle(), nullptr, &alpha, &flags);
  EXPECT_EQ(alpha, 200);
  // Its shadow stands at the popup's own strength after the unroll, and after every move.
  HWND shadow = ctl.FormHandlers[size_t(ctl.GetFormIndex(popup.get()))]->ShadowForm->Handle();
  const auto shadowAlpha = [shadow] {
    BYTE a = 0;
    GetLayeredWindowAttributes(shadow, nullptr, &a, nullptr);
    return int(a);
  };
  ASSERT_TRUE(IsWindowVisible(shadow));
  EXPECT_EQ(shadowAlpha(), 200);
  popup->SetBounds(popup->Left() + 7, popup->Top() + 3, popup->Width(), popup->Height());
  RECT sr;
  GetWindowRect(shadow, &sr);
  EXPECT_EQ(sr.left, PopupRect().left - TacShadowForm::ShadowSize);
  EXPECT_EQ(sr.top, PopupRect().top - TacShadowForm::ShadowSize);
  EXPECT_EQ(shadowAlpha(), 200);
  popup->Close();
}

TEST_F(PopupControllerTest, ASkinnedPopupShownAtAPointKeepsItsOwnAnimationOff) {
  MakeParent(100, 100);
  auto* sp = new TsSkinProvider(popup.get());
  ASSERT_TRUE(sp->AllowAnimation);
  ctl.ShowFormPos(popup.get(), TPoint(300, 300), 24);
  EXPECT_TRUE(PopupShown());
  EXPECT_FALSE(sp->AllowAnimation);
  popup->Close();
  // Under a control it gets its setting back, as far as the manager lets it animate.
  sp->AllowAnimation = true;
  ctl.ShowForm(popup.get(), panel, 24);
  EXPECT_EQ(sp->AllowAnimation, manager->Effects.AllowAnimation);
  popup->Close();
}

// A show that the program's code ends early (its OnShow or OnPaint frees the opening control or
// the popup), unrolled or shown at once, touches nothing freed and gives the popup's provider its
// animation switch back. Code of the show (OnShow, OnPaint, the framed popup's OnResize as its frame
// goes) that frees the provider or the manager, or takes the skin away, ends nothing: the show goes
// on without what went.
TEST_F(PopupControllerTest, AShowThatTheProgramsCodeEndsGivesTheProviderItsAnimationBack) {
  enum class By { OnShow, OnPaint, OnResize };
  enum class Frees { Control, Popup, Provider, Manager, SkinOff, SkinName };
  static const char* const bys[] = {"OnShow ", "OnPaint ", "OnResize "};
  static const char* const whats[] = {"frees the control", "frees the popup", "frees the provider",
                                      "frees the manager", "switches the skin off", "clears the skin name"};
  for (bool unroll : {true, false})
    for (By by : {By::OnShow, By::OnPaint, By::OnResize})
      for (Frees frees : {Frees::Control, Frees::Popup, Frees::Provider, Frees::Manager, Frees::SkinOff,
                          Frees::SkinName}) {
        SCOPED_TRACE(std::string(unroll ? "unrolled, " : "at once, ") + bys[int(by)] + whats[int(frees)]);
        manager->Effects.AllowAnimation = unroll;
        MakeParent(100, 100);
        if (by == By::OnResize) popup->SetBorderStyle(bsSingle);
        auto* sp = new TsSkinProvider(popup.get());
        sp->AllowAnimation = true;
        TFreeWatch providerWatch(sp);
        int runs = 0;
        const auto free = [&] {
          if (runs++ > 0) return;
          switch (frees) {
            case Frees::Control: delete std::exchange(panel, nullptr); break;
            case Frees::Popup: popup.reset(); break;
            case Frees::Provider: delete sp; break;
            case Frees::Manager: manager.reset(); break;
            case Frees::SkinOff: manager->SetActive(false); break;
            case Frees::SkinName: manager->SetSkinName(""); break;
          }
        };
        const TNotifyEvent handler = [&](TObject*) { free(); };
        (by == By::OnShow ? popup->OnShow : by == By::OnPaint ? popup->OnPaint : popup->OnResize) = handler;
        ctl.ShowForm(popup.get(), panel, 24);
        Application->ProcessMessages();
        EXPECT_GE(runs, 1) << runs;
        if (popup) {
          if (!providerWatch.Gone() && (frees == Frees::Control || frees == Frees::Popup)) {
            EXPECT_TRUE(sp->AllowAnimation);
          }
          popup->OnShow = nullptr;
          popup->OnPaint = nullptr;
          popup->OnResize = nullptr;
          popup->Close();
        }
        popup.reset();
        parent.reset();
        if (frees == Frees::Manager || frees == Frees::SkinOff || frees == Frees::SkinName) {
          manager.reset();
          SetUpSkin();
        }
      }
  manager->Effects.AllowAnimation = true;
}

// A show whose code (the popup's OnShow, its first paint) frees the controller, unrolled or shown at once, leaves
// the popup hidden: nothing of the controller is left to close it. It shows and closes as a form again after.
TEST_F(PopupControllerTest, AShowThatFreesTheControllerLeavesThePopupHidden) {
  for (bool unroll : {true, false})
    for (bool onShow : {true, false}) {
      SCOPED_TRACE(std::string(unroll ? "unrolled, " : "at once, ") + (onShow ? "OnShow" : "OnPaint"));
      manager->Effects.AllowAnimation = unroll;
      MakeParent(100, 100);
      int runs = 0;
      const TNotifyEvent frees = [&runs](TObject*) {
        if (runs++ == 0) FreePopupController();
      };
      (onShow ? popup->OnShow : popup->OnPaint) = frees;
      PopupController()->ShowForm(popup.get(), panel, 24);
      Application->ProcessMessages();
      EXPECT_GE(runs, 1);
      EXPECT_FALSE(PopupShown());
      EXPECT_FALSE(popup->Visible());
      popup->OnShow = nullptr;
      popup->OnPaint = nullptr;
      ExpectAPlainFormThatPopsUpAgain();
      popup.reset();
      parent.reset();
    }
  manager->Effects.AllowAnimation = true;
}

// A show whose OnShow frees the controller and shows the popup again through a new one leaves it shown, held by
// the new controller, which closes it.
TEST_F(PopupControllerTest, AShowThatFreesTheControllerAndShowsThroughANewOneLeavesItShown) {
  for (bool unroll : {true, false}) {
    SCOPED_TRACE(unroll ? "unrolled" : "at once");
    manager->Effects.AllowAnimation = unroll;
    MakeParent(100, 100);
    int runs = 0;
    TForm* raw = popup.get();
    popup->OnShow = [&](TObject*) {
      if (runs++ > 0) return;
      FreePopupController();
      PopupController()->ShowForm(raw, panel);
    };
    PopupController()->ShowForm(raw, panel, 24);
    Application->ProcessMessages();
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(PopupShown());
    CloseSharedPopups();
    Application->ProcessMessages();
    EXPECT_FALSE(PopupShown());
    popup->OnShow = nullptr;
    popup.reset();
    parent.reset();
  }
  manager->Effects.AllowAnimation = true;
}

TEST_F(PopupControllerTest, TheShadowFollowsTheUnrollOfAPlainAndOfASkinnedPopup) {
  for (bool skinned : {false, true}) {
    SCOPED_TRACE(skinned ? "skinned" : "plain");
    MakeParent(100, 100);
    if (skinned) {
      // Its skin record stands on its window before it pops up: commands go through the record.
      auto* sp = new TsSkinProvider(popup.get());
      (void)sp->PrepareForm();  // nothing of the program runs here
      ASSERT_NE(GetWndSkinData(popup->Handle()), nullptr);
    }
    int frames = 0, followed = 0;
    ctl.OnUnrollFrame = [&](const TRect& R, uint8_t) {
      if (R.Height() <= 0) return;
      ++frames;
      TacFormHandler* h = ctl.FormHandlers[size_t(ctl.GetFormIndex(popup.get()))].get();
      RECT s;
      GetWindowRect(h->ShadowForm->Handle(), &s);
      constexpr int m = TacShadowForm::ShadowSize;
      followed += IsWindowVisible(h->ShadowForm->Handle()) &&
                  TRect(s) == TRect(R.Left - m, R.Top - m, R.Right + m, R.Bottom + m);
    };
    ctl.ShowForm(popup.get(), panel, 60);
    ASSERT_GT(frames, 0);
    EXPECT_EQ(followed, frames);
    popup->Close();
    ctl.OnUnrollFrame = nullptr;
  }
}

TEST_F(PopupControllerTest, FreeingAShownPopupWhoseProcedureTheProgramWrappedLeavesNothingBehind) {
  MakeParent(100, 100);
  auto calls = std::make_shared<int>(0);
  popup->WindowProc = [old = popup->WindowProc, calls, pad = std::vector<int>(8)](TMessage& m) {
    ++*calls;
    old(m);
  };
  ctl.ShowForm(popup.get(), panel, 24);
  ASSERT_TRUE(PopupShown());
  ASSERT_NE(ctl.FormHandlers[size_t(ctl.GetFormIndex(popup.get()))]->ShadowForm, nullptr);
  popup.reset();  // the controller and the shadow let go of the popup's procedure while the popup is whole
  EXPECT_EQ(calls.use_count(), 1);
}

TEST_F(PopupControllerTest, APlainPopupTakesTheManagersScaleOnceOverItsShows) {
  manager->Options.SetScaleMode(sm200);
  MakeParent(100, 100);
  // Between shows it is closed, or closed with the controller's handlers let go.
  for (bool letGo : {false, true})
    for (int show = 1; show <= 2; ++show) {
      SCOPED_TRACE(testing::Message() << (letGo ? "let go" : "closed") << ", show " << show);
      ctl.ShowForm(popup.get(), panel, 0);
      EXPECT_EQ(popup->Width(), 300);
      EXPECT_EQ(popup->Height(), 200);
      if (letGo) {
        ctl.KillAllForms();
        ASSERT_TRUE(ctl.FormHandlers.empty());
      } else {
        popup->Close();
      }
    }
  // Back at 100 % it shows at the size it was made with.
  manager->Options.SetScaleMode(smOldMode);
  ctl.ShowForm(popup.get(), panel, 0);
  EXPECT_EQ(popup->Width(), 150);
  EXPECT_EQ(popup->Height(), 100);
  popup->Close();
}

TEST_F(PopupControllerTest, APopupShownAgainAndLetGoByAPressOnASkinnedFrameClosesOnItsOwn) {
  MakeParent(700, 100);
  TForm framed(nullptr);
  ShowSkinned(framed);
  // Shown, closed and shown again: the form has no close handler of its own.
  PopupController()->ShowForm(popup.get(), panel);
  popup->Close();
  PopupController()->ShowForm(popup.get(), panel);
  ASSERT_TRUE(PopupShown());
  PressCaption(framed);
  EXPECT_FALSE(PopupShown());
  EXPECT_TRUE(PopupController()->FormHandlers.empty());
  ExpectAPlainFormThatPopsUpAgain();
  FreePopupController();
}

// A press on a skinned caption closes every popup open at that moment. The first one's own close handler
// shows another popup, or frees the second: the walk over the popups survives either, the second closes (or
// is gone) and the one shown meanwhile stays open.
TEST_F(PopupControllerTest, ClosingEveryPopupSurvivesCloseHandlersThatShowOrFreePopups) {
  enum Handler { showsThird, freesSecond };
  for (Handler what : {showsThird, freesSecond}) {
    SCOPED_TRACE(what == showsThird ? "the first one's close shows a third popup" : "the first one's close frees the second");
    MakeParent(700, 100);
    TForm framed(nullptr);
    ShowSkinned(framed);
    auto second = std::make_unique<TForm>(nullptr), third = std::make_unique<TForm>(nullptr);
    for (TForm* f : {second.get(), third.get()}) {
      f->SetBorderStyle(bsNone);
      f->SetBounds(0, 0, 120, 60);
    }
    popup->OnClose = [&, what](TObject*, TCloseAction&) {
      ++ownCloses;
      if (what == showsThird)
        PopupController()->ShowForm(third.get(), other);
      else
        second.reset();
    };
    PopupController()->ShowForm(popup.get(), panel);
    PopupController()->ShowForm(second.get(), edit);
    ASSERT_TRUE(PopupShown());
    ASSERT_TRUE(IsWindowVisible(second->Handle()));

    RECT r;
    GetWindowRect(framed.Handle(), &r);
    ClickQueued(POINT{r.left + 60, r.top + GetSystemMetrics(SM_CYFRAME) + 8});
    EXPECT_FALSE(PopupShown());
    EXPECT_EQ(ownCloses, 1);
    if (what == showsThird) {
      EXPECT_FALSE(IsWindowVisible(second->Handle()));
      EXPECT_TRUE(third->HandleAllocated() && IsWindowVisible(third->Handle()));
      EXPECT_EQ(PopupController()->PopupCount(), 1);
    } else {
      EXPECT_EQ(second, nullptr);
      EXPECT_TRUE(PopupController()->FormHandlers.empty());
    }
    FreePopupController();
    ownCloses = 0;
  }
}

// A popup drops down from its control. Its control's form minimised while another form of the program keeps
// the activation (by the program's SC_MINIMIZE or WindowState, or by the keyboard through the system menu): the
// popup closes at its next check, once, as a press on a skinned title button closes it at once.
TEST_F(PopupControllerTest, MinimisingTheControlsFormClosesThePopupAtItsNextCheck) {
  struct Case {
    const char* how;
    std::function<void()> minimise;
  } cases[] = {
      {"the program's SC_MINIMIZE", [this] { SendMessageW(parent->Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0); }},
      {"WindowState", [this] { parent->SetWindowState(wsMinimized); }},
      {"the system menu by the keyboard",
       [this] {
         // Alt+Space opens the system menu, N chooses its minimise item.
         for (UINT vk : {UINT(VK_MENU), UINT(VK_SPACE)}) Headless().QueueInput([vk] { InjectKey(vk, true); });
         Headless().QueueInput([] { InjectChar(U' '); });
         for (UINT vk : {UINT(VK_SPACE), UINT(VK_MENU)}) Headless().QueueInput([vk] { InjectKey(vk, false); });
         Headless().QueueInput([] { InjectKey('N', true); });
         Headless().QueueInput([] { InjectChar(U'n'); });
         Headless().QueueInput([] { InjectKey('N', false); });
         MSG m;
         while (Headless().QueuedInput() > 0 || PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) Application->ProcessMessages();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    TForm keeper(nullptr);
    keeper.SetBorderStyle(bsNone);
    keeper.SetBounds(1200, 700, 100, 80);
    keeper.Show();
    MakeParent(100, 100);
    parent->SetBorderStyle(bsSizeable);
    parent->SetBorderIcons({biSystemMenu, biMinimize, biMaximize});
    Application->ProcessMessages();
    ownCloses = 0;
    popup->OnClose = [this](TObject*, TCloseAction&) { ++ownCloses; };
    ctl.ShowForm(popup.get(), panel);
    ASSERT_TRUE(PopupShown());
    c.minimise();
    ASSERT_TRUE(IsIconic(parent->Handle()));
    ASSERT_NE(GetActiveWindow(), nullptr);
    Run(110);
    EXPECT_FALSE(PopupShown());
    EXPECT_EQ(ownCloses, 1);
    popup.reset();
    parent.reset();
  }
}

namespace {

// With the skin units started and cleaned up as the program does it.
class PopupUnitsTest : public PopupControllerTest {
 protected:
  void SetUp() override {
    PopupControllerTest::SetUp();
    InitSkinUnits({"tarnwick"});
  }
  void TearDown() override {
    while (!SkinUnitsStarted().empty()) DoneSkinUnits();
    PopupControllerTest::TearDown();
  }
  // The popup shown under its panel, and the picture of its shadow, ShadowSize wider on every side.
  void ShowAndTakeShadow(TBitmap& Shadow) {
    MakeParent(100, 100);
    ctl.ShowForm(popup.get(), panel);
    ASSERT_TRUE(PopupShown());
    GetWindowSurfaceBitmap(ctl.FormHandlers[0]->ShadowForm->Handle(), Shadow);
    ASSERT_EQ(Shadow.Width(), 150 + 2 * TacShadowForm::ShadowSize);
    ASSERT_EQ(Shadow.Height(), 100 + 2 * TacShadowForm::ShadowSize);
  }
};

}  // namespace

TEST_F(PopupUnitsTest, TheShadowIsDrawnFromThePopupsTemplateOfTheStartUp) {
  // A template of one colour shows that colour all around the popup, ShadowSize pixels wide, and
  // nothing under the popup.
  TBitmap* t = PopupShdiTemplate.get();
  ASSERT_NE(t, nullptr);
  constexpr uint32_t kShade = 0xC0183048;  // premultiplied
  for (int y = 0; y < t->Height(); ++y)
    for (int x = 0; x < t->Width(); ++x) SetPixel32(t, x, y, kShade);
  TBitmap shadow;
  ASSERT_NO_FATAL_FAILURE(ShowAndTakeShadow(shadow));
  constexpr int m = TacShadowForm::ShadowSize;
  int margin = 0, under = 0;
  for (int y = 0; y < shadow.Height(); ++y)
    for (int x = 0; x < shadow.Width(); ++x) {
      const uint32_t p = GetPixel32(&shadow, x, y);
      if (x < m || y < m || x >= shadow.Width() - m || y >= shadow.Height() - m)
        margin += p != kShade;
      else
        under += p >> 24 != 0;
    }
  EXPECT_EQ(margin, 0);
  EXPECT_EQ(under, 0);
  // The mouse passes through the shadow to what lies behind it.
  const RECT r = PopupRect();
  EXPECT_EQ(WindowFromPoint(POINT{r.left - 4, r.top + 5}), parent->Handle());
  popup->Close();
}

TEST_F(PopupUnitsTest, TheShadowTakesTheTemplatesCornersAsTheyAreAndItsEdgesShadowSizeWide) {
  // Each of the template's nine parts has a colour of its own: its corners are (W - 1) / 2 square.
  TBitmap* t = PopupShdiTemplate.get();
  ASSERT_NE(t, nullptr);
  ASSERT_GE(t->Width(), 3);
  const int outer = (t->Width() - 1) / 2;
  const auto part = [](int At, int Size, int Outer) { return At < Outer ? 0 : At >= Size - Outer ? 2 : 1; };
  const auto shade = [](int Col, int Row) { return 0xC0000000u | uint32_t(0x10 * (Col * 3 + Row + 1)); };
  for (int y = 0; y < t->Height(); ++y)
    for (int x = 0; x < t->Width(); ++x)
      SetPixel32(t, x, y, shade(part(x, t->Width(), outer), part(y, t->Height(), outer)));
  TBitmap shadow;
  ASSERT_NO_FATAL_FAILURE(ShowAndTakeShadow(shadow));
  constexpr int m = TacShadowForm::ShadowSize;
  const int w = shadow.Width(), h = shadow.Height();
  int wrong = 0, under = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t p = GetPixel32(&shadow, x, y);
      if (x >= m && y >= m && x < w - m && y < h - m) {
        under += p >> 24 != 0;
        continue;
      }
      const uint32_t want = shade(part(x, w, outer), part(y, h, outer));
      if (p != want && wrong++ < 5) ADD_FAILURE() << x << "," << y << ": " << std::hex << p << " not " << want;
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(under, 0);
  popup->Close();
}

TEST_F(PopupUnitsTest, TheCleanUpOfTheUnitsFreesTheSharedController) {
  MakeParent(100, 100);
  popup->OnClose = [this](TObject*, TCloseAction&) { ++ownCloses; };
  PopupController()->ShowForm(popup.get(), panel);
  ASSERT_TRUE(PopupShown());
  HWND shadow = PopupController()->FormHandlers[0]->ShadowForm->Handle();
  DoneSkinUnits();
  // The popup is let go: its shadow window is gone and its Close is the form's own again.
  EXPECT_FALSE(IsWindow(shadow));
  popup->Close();
  EXPECT_FALSE(PopupShown());
  EXPECT_EQ(ownCloses, 1);
}

TEST_F(PopupControllerTest, TheOpeningControlsRightPressAndCancelModeCloseItAndItsWheelGoesToIt) {
  MakeParent(100, 100);
  // Spies on the panel's and the popup's own procedures, under the controller's.
  panel->WindowProc = [this, old = panel->WindowProc](TMessage& M) {
    reached += M.Msg == watched;
    old(M);
  };
  popup->WindowProc = [this, old = popup->WindowProc](TMessage& M) {
    popupGot += M.Msg == watched;
    old(M);
  };
  const RECT p = PanelRect();
  struct Case {
    const char* what;
    UINT msg;
    std::function<void()> send;
  } cases[] = {
      {"right press", WM_RBUTTONDOWN,
       [&] {
         Headless().AdvanceClock(1000);  // a press of its own, not the second of a double click
         InjectMouseMove(p.left + 5, p.top + 5);
         InjectMouseButton(TMouseButton::Right, true, p.left + 5, p.top + 5);
         InjectMouseButton(TMouseButton::Right, false, p.left + 5, p.top + 5);
         Application->ProcessMessages();
       }},
      {"cancel mode", CM_CANCELMODE, [&] { panel->Perform(CM_CANCELMODE, 0, 0); }},
  };
  for (const Case& c : cases) {
    watched = c.msg;
    ctl.ShowForm(popup.get(), panel);
    ASSERT_TRUE(PopupShown()) << c.what;
    reached = 0;
    c.send();
    EXPECT_FALSE(PopupShown()) << c.what;
    EXPECT_EQ(reached, 0) << c.what;
    // With the popup closed the control has it again.
    c.send();
    EXPECT_EQ(reached, 1) << c.what;
  }
  // A wheel turned over the control scrolls the open popup, not the control.
  watched = WM_MOUSEWHEEL;
  ctl.ShowForm(popup.get(), panel);
  reached = popupGot = 0;
  SendMessageW(panel->Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, 120), MAKELPARAM(p.left + 5, p.top + 5));
  EXPECT_EQ(popupGot, 1);
  EXPECT_EQ(reached, 0);
  EXPECT_TRUE(PopupShown());
  popup->Close();
}

TEST_F(PopupControllerTest, ASkinnedParentLooksInactiveOnceItsPopupClosesInAnInactiveApplication) {
  TForm framed(nullptr);
  auto* opener = new TPanel(&framed);
  opener->SetParent(&framed);
  opener->SetBounds(10, 10, 80, 24);
  TsSkinProvider* sp = ShowSkinned(framed);
  popup = std::make_unique<TForm>(nullptr);
  popup->SetBorderStyle(bsNone);
  popup->SetBounds(0, 0, 120, 80);
  PopupController()->ShowForm(popup.get(), opener);
  ASSERT_TRUE(PopupShown());
  ASSERT_TRUE(sp->FormActive);
  // Another program takes the foreground: the form keeps its active look while its popup is open,
  // and loses it when the check closes the popup.
  InjectApplicationDeactivate();
  Run(10);
  EXPECT_TRUE(PopupShown());
  EXPECT_TRUE(sp->FormActive);
  Run(100);
  EXPECT_FALSE(PopupShown());
  EXPECT_FALSE(sp->FormActive);
  FreePopupController();
  popup.reset();
}

TEST_F(PopupControllerTest, ItsControlGoingOrTheSkinsRemovalLetsThePopupGo) {
  struct Case {
    const char* what;
    std::function<void()> letGo;
    bool closes;
  } cases[] = {
      {"opening control destroyed", [this] { delete std::exchange(panel, nullptr); }, false},
      // The manager tells the application's forms.
      {"skin removed", [this] { manager->SetActive(false); }, true},
  };
  for (const Case& c : cases) {
    MakeParent(100, 100);
    Application->InsertComponent(popup.get());
    ownCloses = 0;
    popup->OnClose = [this](TObject*, TCloseAction&) { ++ownCloses; };
    ctl.ShowForm(popup.get(), panel);
    ASSERT_TRUE(PopupShown()) << c.what;
    HWND shadow = ctl.FormHandlers[size_t(ctl.GetFormIndex(popup.get()))]->ShadowForm->Handle();
    c.letGo();
    // Its shadow went with the controller's hold on it; its Close is its own. The skin's removal closes
    // the popup first: nothing of the controller is left to close it later.
    EXPECT_FALSE(IsWindow(shadow)) << c.what;
    EXPECT_EQ(ctl.GetFormIndex(popup.get()), -1) << c.what;
    EXPECT_EQ(PopupShown(), !c.closes) << c.what;
    EXPECT_EQ(ownCloses, c.closes ? 1 : 0) << c.what;
    popup->Show();
    popup->Close();
    EXPECT_FALSE(PopupShown()) << c.what;
    EXPECT_EQ(ownCloses, c.closes ? 2 : 1) << c.what;
    Application->RemoveComponent(popup.get());
  }
}

// Another party wraps the popup's procedure after its first show; then a press on a skinned form's caption
// lets the controller's handler go. The party stays on, and is reached, until it takes itself off; nothing
// reaches the handler or the shadow the controller freed, and the popup goes on as a form.
TEST_F(PopupControllerTest, APartyWrappingAShownPopupStaysWholeWhenACaptionPressLetsThePopupGo) {
  struct Party {
    const char* what;
    std::function<void()> wrap;
    std::function<bool()> reached;  // the party's procedure sees a message sent to the popup
    std::function<void()> unwrap;   // the party takes itself off
  };
  TsSkinProvider* sp = nullptr;
  TWndMethod saved;
  int wrapperCalls = 0;
  std::unique_ptr<TsPopupController> second;
  const Party parties[] = {
      {"a skin provider put on it",
       [&] { sp = new TsSkinProvider(popup.get()); },
       [&] { return popup->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_GETPROVIDER), 0) == LRESULT(sp); },
       [&] { delete sp; }},
      {"the program's own procedure",
       [&] {
         saved = popup->WindowProc;
         popup->WindowProc = [&](TMessage& M) {
           ++wrapperCalls;
           saved(M);
         };
       },
       [&] {
         const int before = wrapperCalls;
         popup->Perform(WM_NULL, 0, 0);
         return wrapperCalls > before;
       },
       [&] { popup->WindowProc = std::exchange(saved, nullptr); }},
      {"a second controller showing it from another control",
       [&] {
         second = std::make_unique<TsPopupController>(nullptr);
         second->ShowForm(popup.get(), edit);
       },
       // Its handler keeps the popup from being activated by the mouse.
       [&] { return popup->Perform(WM_MOUSEACTIVATE, 0, 0) == MA_NOACTIVATE; },
       [&] { second.reset(); }},
  };
  for (const Party& p : parties) {
    SCOPED_TRACE(p.what);
    MakeParent(700, 100);
    TForm framed(nullptr);
    ShowSkinned(framed);
    PopupController()->ShowForm(popup.get(), panel);
    ASSERT_TRUE(PopupShown());
    p.wrap();
    ASSERT_TRUE(p.reached());
    PressCaption(framed);
    EXPECT_FALSE(PopupShown());
    EXPECT_TRUE(PopupController()->FormHandlers.empty());
    EXPECT_TRUE(p.reached());
    p.unwrap();
    EXPECT_FALSE(p.reached());
    ExpectAPlainFormThatPopsUpAgain();
    FreePopupController();
    popup.reset();
    parent.reset();
  }
}

// The opening control's window goes while the control stays (its window made again, or the control moved
// to another form), or the popup's own window is made again: the popup stays open, a popup still (the mouse
// does not activate it, its shadow lies behind it), and each way of closing it still does.
TEST_F(PopupControllerTest, APopupWhoseControlsWindowWentStillClosesByEveryTrigger) {
  struct Loss {
    const char* what;
    bool moves;  // the popup's parent form is then the other form
    std::function<void(TForm& Other)> loseWindow;
  } losses[] = {
      {"window made again", false, [this](TForm&) { panel->RecreateWnd(); }},
      {"moved to another form", true,
       [this](TForm& Other) {
         panel->SetParent(&Other);
         panel->SetBounds(10, 10, 120, 24);
         panel->HandleNeeded();
       }},
      {"the popup's window made again", false, [this](TForm&) { popup->RecreateWnd(); }},
  };
  struct Trigger {
    const char* what;
    std::function<void(TForm& Framed)> close;
  } triggers[] = {
      {"application left",
       [this](TForm&) {
         InjectApplicationDeactivate();
         Run(110);
       }},
      {"press on the control",
       [this](TForm&) {
         const RECT p = PanelRect();
         ClickQueued(POINT{p.left + 5, p.top + 5});
       }},
      {"press on a skinned caption", [this](TForm& Framed) { PressCaption(Framed); }},
  };
  for (const Loss& l : losses)
    for (const Trigger& t : triggers) {
      SCOPED_TRACE(testing::Message() << l.what << ", " << t.what);
      MakeParent(100, 100);
      TForm framed(nullptr);
      ShowSkinned(framed);
      framed.SetBounds(700, 100, 300, 200);
      TForm other(nullptr);
      other.SetBorderStyle(bsNone);
      other.SetBounds(100, 400, 200, 120);
      other.Show();
      SetActiveWindow(parent->Handle());
      Application->ProcessMessages();
      ownCloses = 0;
      popup->OnClose = [this](TObject*, TCloseAction&) { ++ownCloses; };
      PopupController()->ShowForm(popup.get(), panel);
      ASSERT_TRUE(PopupShown());
      l.loseWindow(other);
      Application->ProcessMessages();
      EXPECT_TRUE(PopupShown());
      ASSERT_TRUE(panel->HandleAllocated());
      ASSERT_EQ(PopupController()->FormHandlers.size(), 1u);
      EXPECT_EQ(PopupController()->FormHandlers[0]->ParentForm, l.moves ? &other : parent.get());
      EXPECT_EQ(GetActiveWindow(), parent->Handle());
      EXPECT_EQ(SendMessageW(popup->Handle(), WM_MOUSEACTIVATE, WPARAM(parent->Handle()), 0), MA_NOACTIVATE);
      const RECT r = PopupRect();
      ASSERT_NE(PopupController()->FormHandlers[0]->ShadowForm, nullptr);
      RECT s;
      GetWindowRect(PopupController()->FormHandlers[0]->ShadowForm->Handle(), &s);
      EXPECT_EQ(s.left, r.left - 9);
      EXPECT_EQ(s.top, r.top - 9);
      panelClicks = 0;
      t.close(framed);
      EXPECT_FALSE(PopupShown());
      EXPECT_EQ(ownCloses, 1);
      EXPECT_EQ(panelClicks, 0);
      FreePopupController();
      popup.reset();
      // The panel may stand on the other form now: it goes before the forms it named.
      delete std::exchange(panel, nullptr);
      parent.reset();
    }
}

// The program puts its own procedure on the opening control or on the popup the framework's way (it keeps
// WindowProc and puts its own, which calls the kept one) before the first show, and takes it off by writing
// back what it kept once the popup closed. That drops the links the show put on over it; the next show puts
// them on again: a press on the control closes the popup and goes no further, the mouse does not activate
// the popup, and its shadow follows it when it moves. Taken off, the procedure is never called again, also
// not through the record of a skinned popup, which skin commands take.
TEST_F(PopupControllerTest, AProcedureTheProgramTookOffBetweenShowsLeavesTheNextShowWhole) {
  enum Target { OpeningControl, Popup, SkinnedPopup };
  for (const Target on : {OpeningControl, Popup, SkinnedPopup}) {
    SCOPED_TRACE(on == OpeningControl ? "on the opening control" : on == Popup ? "on the popup" : "on a skinned popup");
    MakeParent(100, 100);
    if (on == SkinnedPopup) {
      auto* sp = new TsSkinProvider(popup.get());
      (void)sp->PrepareForm();  // nothing of the program runs here
      ASSERT_NE(GetWndSkinData(popup->Handle()), nullptr);
    }
    TWinControl* target = on == OpeningControl ? panel : static_cast<TWinControl*>(popup.get());
    int seen = 0;
    const TWndMethod kept = target->WindowProc;
    target->WindowProc = [&seen, kept](TMessage& M) {
      ++seen;
      kept(M);
    };
    ctl.ShowForm(popup.get(), panel, 24);
    ASSERT_TRUE(PopupShown());
    popup->Close();
    ASSERT_FALSE(PopupShown());
    target->WindowProc = kept;
    seen = 0;
    ASSERT_TRUE(manager->RepaintForms());
    SendSkinCommand(target->Handle(), SKC_REFRESH);
    EXPECT_EQ(seen, 0);
    ctl.ShowForm(popup.get(), panel, 24);
    ASSERT_TRUE(PopupShown());
    EXPECT_EQ(SendMessageW(popup->Handle(), WM_MOUSEACTIVATE, WPARAM(parent->Handle()), 0), MA_NOACTIVATE);
    popup->SetBounds(400, 300, popup->Width(), popup->Height());
    RECT s;
    GetWindowRect(ctl.FormHandlers[size_t(ctl.GetFormIndex(popup.get()))]->ShadowForm->Handle(), &s);
    EXPECT_EQ(s.left, 400 - 9);
    EXPECT_EQ(s.top, 300 - 9);
    panelClicks = 0;
    const RECT p = PanelRect();
    ClickQueued(POINT{p.left + 5, p.top + 5});
    EXPECT_FALSE(PopupShown());
    EXPECT_EQ(panelClicks, 0);
    seen = 0;
    popup.reset();
    parent.reset();
    EXPECT_EQ(seen, 0);  // taken off for good
  }
}

// Two controllers show one form, the second from another control while the first holds it; then the first is
// freed. The second holds the popup with its own events, which stay: the popup's own close and its
// deactivation reach it, its control hears that the popup went, and the form's own close handler, which the
// first kept, still runs.
TEST_F(PopupControllerTest, AControllerFreedWhileAnotherHoldsItsFormLeavesThatOnesEventsOn) {
  MakeParent(100, 100);
  popup->OnClose = [this](TObject*, TCloseAction&) { ++ownCloses; };
  const TWndMethod editProc = edit->WindowProc;
  edit->WindowProc = [this, editProc](TMessage& M) {
    if (M.Msg == WM_SKINCOMMAND && SkinCommandOf(M) == SKC_POPUPCLOSED && M.LParam == LPARAM(popup.get())) ++notices;
    editProc(M);
  };
  auto first = std::make_unique<TsPopupController>(nullptr);
  first->ShowForm(popup.get(), panel);
  ctl.ShowForm(popup.get(), edit);
  first.reset();
  ASSERT_TRUE(PopupShown());
  struct Case {
    const char* what;
    std::function<void()> close;
  } cases[] = {
      {"its own Close", [this] { popup->Close(); }},
      {"deactivated", [this] { SendMessageW(popup->Handle(), WM_ACTIVATE, WA_INACTIVE, 0); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (n > 0) ctl.ShowForm(popup.get(), edit);
    ASSERT_TRUE(PopupShown());
    ++n;
    c.close();
    EXPECT_FALSE(PopupShown());
    EXPECT_TRUE(ctl.FormHandlers[size_t(ctl.GetFormIndex(popup.get()))]->Closed);
    EXPECT_EQ(notices, n);
    EXPECT_EQ(ownCloses, n);
  }
}

// The program's own close and deactivation handlers are the ones it set last, also between shows; each runs
// when the popup closes that way, and once no controller holds the popup the event holds it again. A second
// controller freed while the first holds the popup open leaves the first one's hold on the close.
TEST_F(PopupControllerTest, ThePopupsOwnEventsAreTheOnesTheProgramSetLast) {
  MakeParent(100, 100);
  int first = 0, second = 0, deactivations = 0;
  popup->OnClose = [&](TObject*, TCloseAction&) { ++first; };
  popup->OnDeactivate = [&](TObject*) { ++deactivations; };
  ctl.ShowForm(popup.get(), panel);
  popup->Close();
  ASSERT_FALSE(PopupShown());
  EXPECT_EQ(first, 1);
  popup->OnClose = [&](TObject*, TCloseAction&) { ++second; };
  ctl.ShowForm(popup.get(), panel);
  SendMessageW(popup->Handle(), WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_FALSE(PopupShown());
  EXPECT_EQ(deactivations, 1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);

  // Shown by a second controller from the edit while this one holds it; the second goes first.
  ctl.ShowForm(popup.get(), panel);
  auto other = std::make_unique<TsPopupController>(nullptr);
  other->ShowForm(popup.get(), edit);
  other.reset();
  ASSERT_TRUE(PopupShown());
  popup->Close();
  EXPECT_FALSE(PopupShown());
  EXPECT_EQ(second, 2);
  EXPECT_TRUE(ctl.FormHandlers[size_t(ctl.GetFormIndex(popup.get()))]->Closed);

  // Let go: the plain form's own events are the program's again.
  ctl.KillAllForms();
  ASSERT_TRUE(ctl.FormHandlers.empty());
  popup->Show();
  popup->Close();
  EXPECT_EQ(second, 3);
  popup->Show();
  SendMessageW(popup->Handle(), WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_EQ(deactivations, 2);
  EXPECT_EQ(first, 1);
}

// What the popup's own window hears closes it: another window put over it (an order change only, for
// another window), its deactivation, a close message (which hides its shadow first). A close handler of
// the form's own that answers caFree frees it.
TEST_F(PopupControllerTest, AWindowPutOverItItsDeactivationAndACloseMessageCloseIt) {
  MakeParent(100, 100);
  const auto placing = [this](HWND Of, UINT Flags) {
    WINDOWPOS wp{};
    wp.hwnd = Of;
    wp.flags = Flags;
    SendMessageW(popup->Handle(), WM_WINDOWPOSCHANGING, 0, LPARAM(&wp));
  };
  constexpr UINT kOrderOnly = SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE;
  struct Case {
    const char* what;
    std::function<void()> act;
    bool closes;
  } cases[] = {
      {"another window put over it", [&] { placing(other->Handle(), kOrderOnly); }, true},
      {"its own order changed", [&] { placing(popup->Handle(), kOrderOnly); }, false},
      {"another window moved", [&] { placing(other->Handle(), SWP_NOSIZE | SWP_NOACTIVATE); }, false},
      {"deactivated", [this] { SendMessageW(popup->Handle(), WM_ACTIVATE, WA_INACTIVE, 0); }, true},
      {"a close message", [this] { SendMessageW(popup->Handle(), WM_CLOSE, 0, 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ctl.ShowForm(popup.get(), panel);
    ASSERT_TRUE(PopupShown());
    HWND shadow = ctl.FormHandlers[0]->ShadowForm->Handle();
    c.act();
    EXPECT_EQ(PopupShown(), !c.closes);
    EXPECT_EQ(bool(IsWindowVisible(shadow)), !c.closes);
    popup->Close();
  }

  struct Watch : TComponent {
    bool* Gone;
    Watch(TComponent* Owner, bool* G) : TComponent(Owner), Gone(G) {}
    ~Watch() override { *Gone = true; }
  };
  bool gone = false;
  new Watch(popup.get(), &gone);
  popup->OnClose = [](TObject*, TCloseAction& A) { A = caFree; };
  ctl.ShowForm(popup.get(), panel);
  ASSERT_TRUE(PopupShown());
  TForm* freed = popup.release();  // the form frees itself
  panel->Perform(WM_LBUTTONDOWN, 0, 0);
  Application->ProcessMessages();
  EXPECT_TRUE(gone);
  EXPECT_EQ(ctl.GetFormIndex(freed), -1);
}

// A popup opened from a control on another popup is that popup's child: while the mouse is held in the child,
// the checks keep both open. Closing every popup but the one that owns a given window leaves that one (and
// every handler) alone; closing them all then lets the handlers go.
TEST_F(PopupControllerTest, APopupOpenedFromAnotherHoldsItOpenAndClosingAllCanSpareIt) {
  MakeParent(100, 100);
  auto* opener = new TPanel(popup.get());
  opener->SetParent(popup.get());
  opener->SetBounds(10, 10, 100, 24);
  TForm child(nullptr);
  child.SetBorderStyle(bsNone);
  child.SetBounds(0, 0, 120, 60);
  auto* inChild = new TEdit(&child);
  inChild->SetParent(&child);
  inChild->SetBounds(5, 5, 80, 22);
  const auto childShown = [&] { return child.HandleAllocated() && IsWindowVisible(child.Handle()); };
  ctl.ShowForm(popup.get(), panel);
  ASSERT_TRUE(PopupShown());
  // A popup's window pops up, clips its siblings and stays off the task list.
  EXPECT_EQ(GetWindowLongPtrW(popup->Handle(), GWL_STYLE) & (WS_POPUP | WS_CLIPSIBLINGS), LONG_PTR(WS_POPUP | WS_CLIPSIBLINGS));
  EXPECT_TRUE(GetWindowLongPtrW(popup->Handle(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  ctl.ShowForm(&child, opener);
  ASSERT_TRUE(childShown());
  EXPECT_TRUE(PopupShown());
  EXPECT_TRUE(ctl.HasChild(popup.get()));
  SetCapture(inChild->Handle());
  Run(250);
  EXPECT_TRUE(PopupShown());
  EXPECT_TRUE(childShown());
  ReleaseCapture();
  ctl.KillAllForms(inChild);
  EXPECT_FALSE(PopupShown());
  EXPECT_TRUE(childShown());
  EXPECT_EQ(ctl.FormHandlers.size(), 2u);
  ctl.KillAllForms();
  EXPECT_FALSE(childShown());
  EXPECT_TRUE(ctl.FormHandlers.empty());
}

// The control's form loses its window first (the control's window goes, its handler stays) and is freed
// later, with the control, while the popup is open: the popup's checks go on without it and close it.
TEST_F(PopupControllerTest, AFormFreedAfterItsWindowWentLeavesThePopupsChecksWhole) {
  MakeParent(100, 100);
  ctl.ShowForm(popup.get(), panel);
  ASSERT_TRUE(PopupShown());
  parent->DestroyHandle();
  Application->ProcessMessages();
  parent.reset();
  panel = nullptr;
  EXPECT_EQ(ctl.FormHandlers[0]->ParentForm, nullptr);
  Run(110);
  EXPECT_FALSE(PopupShown());
}

// What a frame of the unroll runs may close the popup, close every popup (letting their handlers go) or
// free the popup: the unroll stops there and the popup stays closed; freeing its control lets it finish.
TEST_F(PopupControllerTest, AFrameThatClosesOrFreesThePopupEndsItsUnroll) {
  enum Act { OwnClose, CloseAll, FreeForm, FreeControl };
  const struct Case {
    const char* what;
    Act act;
    bool finishes;
  } cases[] = {
      {"the popup's own close", OwnClose, false},
      {"every popup closed", CloseAll, false},
      {"the popup freed", FreeForm, false},
      {"its control freed", FreeControl, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeParent(100, 100);
    manager->Effects.AllowAnimation = true;
    int frames = 0;
    ctl.OnUnrollFrame = [&](const TRect&, uint8_t) {
      if (++frames != 3) return;
      switch (c.act) {
        case OwnClose: popup->Close(); break;
        case CloseAll: ctl.KillAllForms(); break;
        case FreeForm: popup.reset(); break;
        case FreeControl: delete std::exchange(panel, nullptr); break;
      }
    };
    ctl.ShowForm(popup.get(), panel, 120);
    ctl.OnUnrollFrame = nullptr;
    EXPECT_EQ(frames, c.finishes ? 11 : 3);
    EXPECT_FALSE(FormAnimating);
    if (popup) {
      EXPECT_EQ(PopupShown(), c.finishes);
      Run(110);
      EXPECT_EQ(PopupShown(), c.finishes);
      popup->Close();
      EXPECT_FALSE(PopupShown());
    }
    ctl.KillAllForms();
    popup.reset();
    parent.reset();
  }
}

// A skinned popup open while the skin is removed closes then; shown again once the skin is back, it
// closes by a press on a skinned caption as before.
TEST_F(PopupControllerTest, ASkinnedPopupOpenWhileTheSkinGoesClosesThen) {
  MakeParent(100, 100);
  Application->InsertComponent(popup.get());
  new TsSkinProvider(popup.get());
  ownCloses = 0;
  popup->OnClose = [this](TObject*, TCloseAction&) { ++ownCloses; };
  PopupController()->ShowForm(popup.get(), panel);
  ASSERT_TRUE(PopupShown());
  manager->SetActive(false);
  Application->ProcessMessages();
  EXPECT_FALSE(PopupShown());
  EXPECT_EQ(ownCloses, 1);
  manager->SetActive(true);
  TForm framed(nullptr);
  ShowSkinned(framed);
  framed.SetBounds(700, 100, 300, 200);
  SetActiveWindow(parent->Handle());
  Application->ProcessMessages();
  PopupController()->ShowForm(popup.get(), panel);
  ASSERT_TRUE(PopupShown());
  PressCaption(framed);
  EXPECT_FALSE(PopupShown());
  EXPECT_EQ(ownCloses, 2);
  FreePopupController();
  Application->RemoveComponent(popup.get());
}

// The popup's own close handler shows the popup again, or frees its controller, its control, the form
// holding that control or the popup, whichever way the popup is being closed. Each row states its answers:
// whether the popup is open after the close; how many notices that their popup went its control and the
// other edit got then; and, once a popup left open is closed by its Close too, the notices and closes by
// then. A popup left whole shows again from the edit and closes as before.
TEST_F(PopupControllerTest, ACloseHandlerShowingThePopupAgainOrFreeingWhatItHoldsLeavesEveryClosingWhole) {
  enum Does {
    ShowsAgain,
    ShowsFromAnother,
    FreesController,
    FreesControl,
    FreesControlsForm,
    FreesPopup,
    FreesControllerShowsAgain,
    FreesControlShowsFromAnother
  };
  enum Trigger { CaptionPress, CloseAll, OwnClose, ApplicationLeft, PressOnControl };
  struct Row {
    Does does;
    Trigger trigger;
    bool open;  // after the close
    int told, toldOther;
    int closes, toldAtLast, toldOtherAtLast;  // once the popup is closed for good
  };
  // (A form freeing itself in its own Close answers caFree: no row frees the popup on its own close.)
  const Row rows[] = {
      {ShowsAgain, CaptionPress, true, 0, 0, 2, 1, 0},
      {ShowsAgain, CloseAll, true, 0, 0, 2, 1, 0},
      {ShowsAgain, OwnClose, true, 0, 0, 2, 1, 0},
      {ShowsAgain, ApplicationLeft, true, 0, 0, 2, 1, 0},
      {ShowsAgain, PressOnControl, true, 0, 0, 2, 1, 0},
      {ShowsFromAnother, CaptionPress, true, 1, 0, 2, 1, 1},
      {ShowsFromAnother, CloseAll, true, 1, 0, 2, 1, 1},
      {ShowsFromAnother, OwnClose, true, 1, 0, 2, 1, 1},
      {ShowsFromAnother, ApplicationLeft, true, 1, 0, 2, 1, 1},
      {ShowsFromAnother, PressOnControl, true, 1, 0, 2, 1, 1},
      {FreesController, CaptionPress, false, 1, 0, 1, 1, 0},
      {FreesController, CloseAll, false, 1, 0, 1, 1, 0},
      {FreesController, OwnClose, false, 1, 0, 1, 1, 0},
      {FreesController, ApplicationLeft, false, 1, 0, 1, 1, 0},
      {FreesController, PressOnControl, false, 1, 0, 1, 1, 0},
      {FreesControl, CaptionPress, false, 0, 0, 1, 0, 0},
      {FreesControl, CloseAll, false, 0, 0, 1, 0, 0},
      {FreesControl, OwnClose, false, 0, 0, 1, 0, 0},
      {FreesControl, ApplicationLeft, false, 0, 0, 1, 0, 0},
      {FreesControl, PressOnControl, false, 0, 0, 1, 0, 0},
      {FreesControlsForm, CaptionPress, false, 0, 0, 1, 0, 0},
      {FreesControlsForm, CloseAll, false, 0, 0, 1, 0, 0},
      {FreesControlsForm, OwnClose, false, 0, 0, 1, 0, 0},
      {FreesPopup, CaptionPress, false, 0, 0, 1, 0, 0},
      {FreesPopup, CloseAll, false, 0, 0, 1, 0, 0},
      {FreesPopup, ApplicationLeft, false, 0, 0, 1, 0, 0},
      {FreesPopup, PressOnControl, false, 0, 0, 1, 0, 0},
      {FreesControllerShowsAgain, CaptionPress, true, 0, 0, 2, 1, 0},
      {FreesControllerShowsAgain, CloseAll, true, 0, 0, 2, 1, 0},
      {FreesControllerShowsAgain, OwnClose, true, 0, 0, 2, 1, 0},
      {FreesControllerShowsAgain, ApplicationLeft, true, 0, 0, 2, 1, 0},
      {FreesControllerShowsAgain, PressOnControl, true, 0, 0, 2, 1, 0},
      {FreesControlShowsFromAnother, CaptionPress, true, 0, 0, 2, 0, 1},
      {FreesControlShowsFromAnother, CloseAll, true, 0, 0, 2, 0, 1},
      {FreesControlShowsFromAnother, OwnClose, true, 0, 0, 2, 0, 1},
      {FreesControlShowsFromAnother, ApplicationLeft, true, 0, 0, 2, 0, 1},
      {FreesControlShowsFromAnother, PressOnControl, true, 0, 0, 2, 0, 1},
  };
  const char* doesNames[] = {"shows the popup again",
                             "shows it from another control",
                             "frees the controller",
                             "frees its control",
                             "frees its control's form",
                             "frees the popup",
                             "frees the controller and shows the popup again",
                             "frees its control and shows the popup from another"};
  const char* triggerNames[] = {"a caption press", "closing every popup", "its own close", "the application left",
                                "a press on its control"};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << doesNames[row.does] << ", " << triggerNames[row.trigger]);
    TForm framed(nullptr);
    MakeParentBeside(framed);
    int closes = 0, told = 0, toldOther = 0;
    // The panel and the other edit count the notices that their popup went (the panel goes with its form,
    // before the counter).
    for (auto [c, n] : {std::pair<TWinControl*, int*>{panel, &told}, {other, &toldOther}}) {
      c->WindowProc = [n, own = c->WindowProc](TMessage& M) {
        *n += M.Msg == WM_SKINCOMMAND && SkinCommandOf(M) == SKC_POPUPCLOSED;
        own(M);
      };
    }
    popup->OnClose = [&, d = row.does](TObject*, TCloseAction&) {
      if (++closes > 1) return;
      switch (d) {
        case ShowsAgain: PopupController()->ShowForm(popup.get(), panel); break;
        case ShowsFromAnother: PopupController()->ShowForm(popup.get(), other); break;
        case FreesController: FreePopupController(); break;
        case FreesControl: delete std::exchange(panel, nullptr); break;
        case FreesControlsForm:
          parent.reset();
          panel = nullptr;
          edit = other = nullptr;
          break;
        case FreesPopup: popup.reset(); break;
        case FreesControllerShowsAgain:
          FreePopupController();
          PopupController()->ShowForm(popup.get(), panel);
          break;
        case FreesControlShowsFromAnother:
          delete std::exchange(panel, nullptr);
          PopupController()->ShowForm(popup.get(), other);
          break;
      }
    };
    PopupController()->ShowForm(popup.get(), panel);
    ASSERT_TRUE(PopupShown());
    const RECT p = PanelRect();
    switch (row.trigger) {
      case CaptionPress: PressCaption(framed); break;
      case CloseAll: PopupController()->KillAllForms(); break;
      case OwnClose: popup->Close(); break;
      case ApplicationLeft:
        InjectApplicationDeactivate();
        Run(110);
        break;
      case PressOnControl:
        InjectMouseMove(p.left + 5, p.top + 5);
        InjectMouseButton(TMouseButton::Left, true, p.left + 5, p.top + 5);
        InjectMouseButton(TMouseButton::Left, false, p.left + 5, p.top + 5);
        break;
    }
    Application->ProcessMessages();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(popup && PopupShown(), row.open);
    EXPECT_EQ(told, row.told);
    EXPECT_EQ(toldOther, row.toldOther);
    if (row.open) {
      // It goes as any open popup does: at the next check while the application is away, else by its Close.
      if (row.trigger == ApplicationLeft)
        Run(100);
      else
        popup->Close();
      EXPECT_FALSE(PopupShown());
    }
    EXPECT_EQ(closes, row.closes);
    EXPECT_EQ(told, row.toldAtLast);
    EXPECT_EQ(toldOther, row.toldOtherAtLast);
    if (popup && parent) {
      popup->OnClose = nullptr;
      PopupController()->ShowForm(popup.get(), edit);
      EXPECT_TRUE(PopupShown());
      popup->Close();
      EXPECT_FALSE(PopupShown());
    }
    FreePopupController();
    popup.reset();
    parent.reset();
  }
}
