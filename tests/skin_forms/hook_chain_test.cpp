// Every hook the library puts on a window procedure, wrapped from outside by a
// program's own procedure and let go in either order: each procedure is called
// while it is on and never after, and nothing reaches a freed hook.

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/ExtCtrls.h"
#include "skin/controls/acMainWnd.h"
#include "skin/controls/acSpeedButtonHandler.h"
#include "skin/core/acGlow.h"
#include "skin/core/sMessages.h"
#include "skin/forms/sFrameAdapter.h"
#include "skin/forms/sPopupController.h"
#include "skin/forms/sSkinProvider.h"
#include "tests/skin_core/GlowSkin.h"
#include "tests/skin_forms/FramedFormSkin.h"

namespace {

// A program's procedure put over a control's: it counts the messages Watched
// that reach it, and takes itself off by putting back what it found, as
// programs do.
struct OuterProc {
  TControl* Target = nullptr;
  TWndMethod Saved;
  UINT Watched = 0;
  int Calls = 0;
  void Wrap(TControl* C, UINT Msg) {
    Target = C;
    Watched = Msg;
    Saved = C->WindowProc;
    C->WindowProc = [this](TMessage& M) {
      Calls += M.Msg == Watched;
      Saved(M);
    };
  }
  void Unwrap() {
    Target->WindowProc = std::move(Saved);
    Saved = nullptr;
  }
};

// One hook of the library: what it is put on, how it is let go (its owner is freed where it has
// one), and a message (Probe) that only it answers that way.
struct HookUnderTest {
  TControl* Target = nullptr;
  std::function<void()> Release;
  UINT Probe = 0;
  std::function<bool(TControl*)> Answers;  // sends Probe once: whether the hook answered it
};

LRESULT Command(TControl* C, int Cmd, LPARAM L = 0) { return C->Perform(WM_SKINCOMMAND, SkinCommandWParam(Cmd), L); }

class HookChainTest : public FormSkinTest {
 public:
  using FormSkinTest::manager;
  void TearDown() override {
    FreeAllGlows(true);
    Application->ProcessMessages();  // windows released from the message loop go
    FreeForms();
    FormSkinTest::TearDown();
  }
  void FreeForms() {
    kept.reset();
    Application->ProcessMessages();
    buttonData.reset();  // before the button it names
    popup.reset();
    form.reset();
  }
  // A shown form with a panel, a frame and a speed button on it.
  void MakeForm() {
    form = std::make_unique<TForm>(nullptr);
    Show(*form);
    panel = new TPanel(form.get());
    panel->SetParent(form.get());
    panel->SetBounds(10, 10, 80, 24);
    frame = new TFrame(form.get());
    frame->SetParent(form.get());
    frame->SetBounds(10, 40, 80, 40);
    button = new TSpeedButton(form.get());
    button->SetParent(form.get());
    button->SetBounds(100, 10, 60, 24);
    popup = std::make_unique<TForm>(nullptr);
    popup->SetBorderStyle(bsNone);
    popup->SetBounds(400, 400, 120, 80);
    Application->ProcessMessages();
  }

  std::unique_ptr<TForm> form, popup;
  std::unique_ptr<TacGlowForm> kept;  // a window a hook gave away
  TPanel* panel = nullptr;
  TFrame* frame = nullptr;
  TSpeedButton* button = nullptr;
  GlowSkin glowSkin;
  TsCommonData glowData{nullptr};
  std::unique_ptr<TsCommonData> buttonData;
  TsPopupController ctl{nullptr};
  int positionsBelow = 0;  // shadow positions that reached the popup's own procedure
};

// The hooks of the library, each one row of the test below.
struct HookRow {
  const char* name;  // the row's part of the test's name
  const char* what;
  std::function<HookUnderTest(HookChainTest&)> hook;
};

const HookRow kHookRows[] = {
    {"SkinProvider", "skin provider",
     [](HookChainTest& t) {
       auto* sp = new TsSkinProvider(t.form.get());
       return HookUnderTest{t.form.get(), [sp] { delete sp; }, WM_SKINCOMMAND,
                            [sp](TControl* C) { return Command(C, SKC_GETPROVIDER) == LRESULT(sp); }};
     }},
    {"BorderWindow", "border window",
     [](HookChainTest& t) {
       auto* sp = new TsSkinProvider(t.form.get());
       auto* border = new TacBorderForm(sp);
       // The border window outlives the border when the border gives it away (a minimise animation keeps it).
       return HookUnderTest{border->AForm,
                            [&t, sp, border] {
                              t.kept.reset(border->ReleaseForm());
                              delete border;
                              delete sp;
                            },
                            WM_NCPAINT, [](TControl* C) { return C->Perform(WM_NCPAINT, 1, 0) == 1; }};
     }},
    {"Glow", "glow",
     [](HookChainTest& t) {
       t.glowData.FSkinManager = &t.glowSkin.s;
       t.glowData.SkinIndex = t.glowSkin.sec;
       t.glowData.GlowID = ShowGlow(TRect(100, 100, 200, 130), "", "GLOW", 2, 255, nullptr, &t.glowData);
       TacGlowForm* w = GlowEffects.at(size_t(t.glowData.GlowID))->Wnd;
       // The window answers for itself as a window the mouse reaches: only the glow lets it through.
       w->TransparentMouse = false;
       return HookUnderTest{w, [&t] { HideGlow(t.glowData.GlowID, false); }, WM_NCHITTEST,
                            [](TControl* C) { return C->Perform(WM_NCHITTEST, 0, 0) == HTTRANSPARENT; }};
     }},
    {"FrameAdapter", "frame adapter",
     [](HookChainTest& t) {
       auto* adapter = new TsFrameAdapter(t.frame);
       return HookUnderTest{t.frame, [adapter] { delete adapter; }, WM_SKINCOMMAND,
                            [](TControl* C) { return Command(C, SKC_ISSKINNED) == 1; }};
     }},
    {"ControlsWindowHandler", "window handler of a control",
     [](HookChainTest& t) {
       TacSkinParams p;
       p.Control = t.panel;
       p.SkinSection = "FORM";
       auto h = CreateWndHandler<TacMainWnd>(t.panel->Handle(), nullptr, t.manager.get(), p, false);
       TacMainWnd* raw = h.get();
       return HookUnderTest{t.panel, [h = std::make_shared<TacHandlerPtr<>>(std::move(h))] { h->reset(); },
                            WM_SKINCOMMAND, [raw](TControl* C) { return Command(C, SKC_GETHANDLER) == LRESULT(raw); }};
     }},
    {"SpeedButtonHandler", "speed button handler",
     [](HookChainTest& t) {
       t.buttonData = std::make_unique<TsCommonData>(nullptr, true);
       t.buttonData->FOwnerControl = t.button;
       t.buttonData->FSkinManager = t.manager.get();
       auto* h = new TacSpeedButtonHandler(t.button, t.buttonData.get(), nullptr, "SPEEDBUTTON", false);
       return HookUnderTest{t.button, [h] { delete h; }, WM_SKINCOMMAND,
                            [](TControl* C) { return Command(C, SKC_ISSKINNED) == 1; }};
     }},
    {"PopupShadow", "popup shadow",
     [](HookChainTest& t) {
       // A position for the shadow is taken by the shadow and goes no further.
       t.popup->WindowProc = [&t, own = t.popup->WindowProc](TMessage& M) {
         t.positionsBelow += M.Msg == WM_SKINCOMMAND && SkinCommandOf(M) == SKC_SETSHADOWPOS;
         own(M);
       };
       auto* shadow = new TacShadowForm(t.popup.get(), 0);
       return HookUnderTest{t.popup.get(), [shadow] { delete shadow; }, WM_SKINCOMMAND, [&t](TControl* C) {
                              const int before = t.positionsBelow;
                              TacShadowPos none{};
                              Command(C, SKC_SETSHADOWPOS, LPARAM(&none));
                              return t.positionsBelow == before;
                            }};
     }},
    {"PopupForm", "popup form",
     [](HookChainTest& t) {
       t.ctl.RegisterForm(t.popup.get(), t.panel);
       // Closing every popup lets the handlers go once none is open.
       return HookUnderTest{t.popup.get(), [&t] { t.ctl.KillAllForms(); }, WM_MOUSEACTIVATE,
                            [](TControl* C) { return C->Perform(WM_MOUSEACTIVATE, 0, 0) == MA_NOACTIVATE; }};
     }},
};

enum HookOrder { ReleaseFirst, UnwrapFirst };

class HookOrderTest : public HookChainTest, public testing::WithParamInterface<std::tuple<size_t, HookOrder>> {};

}  // namespace

// Each hook, let go before or after a procedure wrapped over it from outside is taken off again.
TEST_P(HookOrderTest, HookLetGoLeavesAProcedureWrappedOverItWhole) {
  const HookRow& r = kHookRows[std::get<0>(GetParam())];
  const HookOrder order = std::get<1>(GetParam());
  SCOPED_TRACE(testing::Message() << r.what << (order == ReleaseFirst ? ", hook let go first" : ", wrapper off first"));
  MakeForm();
  HookUnderTest h = r.hook(*this);
  ASSERT_NE(h.Target, nullptr);
  TControl* target = h.Target;
  OuterProc outer;
  // One probe: whether the hook answered it, and whether it reached the outer procedure.
  const auto probe = [&](bool HookOn, bool OuterOn) {
    const int before = outer.Calls;
    EXPECT_EQ(h.Answers(target), HookOn);
    EXPECT_EQ(outer.Calls - before, OuterOn ? 1 : 0);
  };
  probe(true, false);
  outer.Wrap(target, h.Probe);
  probe(true, true);
  if (order == ReleaseFirst) {
    h.Release();
    // The procedure wrapped over the hook stays on and passes on past the hook's link.
    probe(false, true);
    outer.Unwrap();
    probe(false, false);
  } else {
    outer.Unwrap();
    probe(true, false);
    h.Release();
    probe(false, false);
  }
  // The window's ordinary life goes on through whatever is left of the chain.
  target->Perform(WM_SIZE, 0, 0);
  FreeForms();
}

INSTANTIATE_TEST_SUITE_P(Hooks, HookOrderTest,
                         testing::Combine(testing::Range(size_t(0), std::size(kHookRows)),
                                          testing::Values(ReleaseFirst, UnwrapFirst)),
                         [](const testing::TestParamInfo<HookOrderTest::ParamType>& I) {
                           return std::string(kHookRows[std::get<0>(I.param)].name) +
                                  (std::get<1>(I.param) == ReleaseFirst ? "_LetGoFirst" : "_WrapperOffFirst");
                         });

namespace {

// A hook whose skin record stands on the window it hooks: a skin command sent to the window goes through the
// record, past the window's message loop.
struct RecordRow {
  const char* what;
  int Command;  // answered by the hook otherwise than by the bare window
  TControl* (*target)(HookChainTest&);
  std::function<HookUnderTest(HookChainTest&)> hook;
};

const RecordRow kRecordRows[] = {
    {"skin provider", SKC_GETPROVIDER, [](HookChainTest& t) -> TControl* { return t.form.get(); },
     [](HookChainTest& t) {
       auto* sp = new TsSkinProvider(t.form.get());
       (void)sp->PrepareForm();  // nothing of the program runs here
       return HookUnderTest{t.form.get(), [sp] { delete sp; }, 0, nullptr};
     }},
};

}  // namespace

// A program puts its own procedure on a skinned window the framework's way and takes it off again, over the
// skin's link or under it (put on before the skin; its write-back then drops the skin's link), before or after
// the skin goes. A skin command sent through the window's record takes the window's chain as it stands: it
// reaches the program's procedure while it is on and never once it is off, and the record answers as the
// window does, the skin's handler included while its link stands.
TEST_F(HookChainTest, ASkinRecordReachesTheWindowsChainAsItStands) {
  enum Order { OverTheSkin, UnderTheSkin, SkinGoesFirst };
  for (const RecordRow& r : kRecordRows)
    for (const Order order : {OverTheSkin, UnderTheSkin, SkinGoesFirst}) {
      SCOPED_TRACE(testing::Message() << r.what << ", program's procedure "
                                      << (order == OverTheSkin    ? "put on over the skin"
                                          : order == UnderTheSkin ? "put on first, taken off first"
                                                                  : "put on first, the skin goes first"));
      MakeForm();
      OuterProc outer;
      TControl* const target = r.target(*this);
      const LRESULT bare = Command(target, r.Command);
      if (order != OverTheSkin) outer.Wrap(target, WM_GETFONT);
      HookUnderTest h = r.hook(*this);
      ASSERT_EQ(h.Target, target);
      const HWND wnd = static_cast<TWinControl*>(target)->Handle();
      ASSERT_NE(GetWndSkinData(wnd), nullptr);
      const LRESULT skinned = Command(target, r.Command);
      ASSERT_NE(skinned, bare);
      if (order == OverTheSkin) outer.Wrap(target, WM_GETFONT);
      // Through the record: the row's command's answer, and whether a message that every hook passes on
      // reached the program's procedure.
      const auto step = [&](const char* when, LRESULT Answer, bool Reached) {
        SCOPED_TRACE(when);
        EXPECT_EQ(SendSkinCommand(wnd, r.Command), Answer);
        const int before = outer.Calls;
        (void)SendSkinMessage(wnd, WM_GETFONT, 0, 0);
        EXPECT_EQ(outer.Calls - before, Reached ? 1 : 0);
      };
      step("both on", skinned, true);
      if (order == SkinGoesFirst) {
        h.Release();
        step("the skin gone", bare, true);
        outer.Unwrap();
        step("both gone", bare, false);
      } else {
        outer.Unwrap();
        // Taken off from under the skin's link, the write-back dropped the link from the window's chain.
        step("the program's procedure off", order == OverTheSkin ? skinned : bare, false);
        EXPECT_EQ(Command(target, r.Command), order == OverTheSkin ? skinned : bare);
        h.Release();
      }
      FreeForms();
    }
}

namespace {

// A program puts its own procedure on a speed button before the form's skin takes the button, and takes it
// off later by writing back what it saved: that drops the skin's link put on over it. The form's next walk
// over its controls (its next show) takes the button again; a procedure put on after the skin and taken
// off while on top leaves the skin's link alone.
TEST_F(HookChainTest, ASpeedButtonSubclassedBeforeTheSkinIsTakenAgainAfterTheProgramTakesItsProcedureOff) {
  manager->ThirdLists[17].SetText("TSpeedButton");
  MakeForm();
  OuterProc before;
  before.Wrap(button, WM_SKINCOMMAND);
  auto* sp = new TsSkinProvider(form.get());
  const auto showAgain = [&] {
    form->Hide();
    Application->ProcessMessages();
    form->Show();
    Application->ProcessMessages();
  };
  showAgain();
  ASSERT_EQ(Command(button, SKC_ISSKINNED), 1);
  before.Unwrap();
  EXPECT_EQ(Command(button, SKC_ISSKINNED), 0);  // the write-back dropped the skin's link
  showAgain();
  EXPECT_EQ(Command(button, SKC_ISSKINNED), 1);
  OuterProc after;
  after.Wrap(button, WM_SKINCOMMAND);
  EXPECT_EQ(Command(button, SKC_ISSKINNED), 1);
  after.Unwrap();
  showAgain();
  EXPECT_EQ(Command(button, SKC_ISSKINNED), 1);
  EXPECT_EQ(after.Calls, 1);
  // The skin lets the button go whole.
  delete sp;
  Application->ProcessMessages();
  EXPECT_EQ(Command(button, SKC_ISSKINNED), 0);
  button->Perform(CM_MOUSEENTER, 0, 0);
}

}  // namespace
