// Extended borders of a skinned form: a layered window with the skin's shadow
// right behind the form that follows its moves and sizes, lets the mouse
// through where only the shadow lies and hands presses on the frame to the
// form with the frame's hit codes.

#include <gtest/gtest.h>

#include <tuple>
#include <utility>
#include <vector>

#include "skin/core/acStartup.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManagerHook.h"
#include "skin/forms/acThumbs.h"
#include "skin/forms/sPopupController.h"
#include "skin/forms/sSkinProviderScrolls.h"
#include "skin/forms/sTitleBar.h"
#include "tests/skin_forms/FramedFormSkin.h"

namespace {

constexpr int kShadow = framedform::kExShadow;
constexpr int kClear = framedform::kExClear;
using framedform::ExBorderSkin;

class ExtBordersTest : public FormSkinTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Layered windows are bound as the start-up units bind them.
    SystemBindings.UpdateLayeredWindow = reinterpret_cast<void*>(&UpdateLayeredWindow);
    Headless().SetMonitors({TMonitorDesc{RECT{0, 0, 1600, 1000}, RECT{0, 0, 1600, 960}, true}});
    ExBorderSkin().WriteFolder(dir.Path() + "ExFramed");
    manager = std::make_unique<TsSkinManager>(nullptr);
    // The tests put their own providers on their forms: the creation hook skins none.
    manager->SetSkinningRules(TacSkinningRules{srStdDialogs, srThirdParty});
    manager->SetExtendedBorders(true);
    manager->SetSkinDirectory(dir.Path());
    manager->SetSkinName("ExFramed");
  }
  void TearDown() override {
    FormSkinTest::TearDown();
    SystemBindings.UpdateLayeredWindow = nullptr;
  }
  TsSkinProvider* Skinned(TForm& form) {
    form.SetBorderIcons({biSystemMenu, biMinimize, biMaximize});
    Show(form, bsSizeable, 300, 200);
    auto* sp = new TsSkinProvider(&form);
    Application->ProcessMessages();
    return sp;
  }
  static TRect Rect(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    return TRect(r);
  }
  // Minimised through its animation, run to the end; restored (Show: how) the same way.
  void MinimiseAnimated(TsSkinProvider* sp) {
    manager->AnimEffects.Minimizing.Active = true;
    manager->AnimEffects.Minimizing.Time = 60;
    bool runs = false;
    ASSERT_TRUE(StartMinimizing(sp, runs));
    ASSERT_TRUE(runs);
    ShowWindow(sp->Form->Handle(), SW_MINIMIZE);
    Run(10 * kAnimStep);
    ASSERT_TRUE(IsIconic(sp->Form->Handle()));
  }
  void RestoreAnimated(TsSkinProvider* sp, int Show) {
    ASSERT_TRUE(StartRestoring(sp));
    ShowWindow(sp->Form->Handle(), Show);
    Run(10 * kAnimStep);
    EXPECT_FALSE(sp->FormState() & FS_ANIMRESTORING);
    EXPECT_TRUE(IsWindowVisible(sp->Form->Handle()));
    EXPECT_FALSE(GetWindowLongPtrW(sp->Form->Handle(), GWL_EXSTYLE) & WS_EX_LAYERED);
  }
  static int CountTopLevelWindows() {
    int n = 0;
    EnumWindows([](HWND, LPARAM p) -> BOOL { ++*reinterpret_cast<int*>(p); return TRUE; }, LPARAM(&n));
    return n;
  }
  static HWND Border(TsSkinProvider* sp) {
    return sp->BorderForm && sp->BorderForm->AForm ? sp->BorderForm->AForm->Handle() : nullptr;
  }
  static void Move(TPoint p) {
    InjectMouseMove(p.X, p.Y);
    Application->ProcessMessages();
  }
  static void Button(TPoint p, bool down) {
    InjectMouseButton(TMouseButton::Left, down, p.X, p.Y);
    Application->ProcessMessages();
  }
  // Runs queued input and whatever it posts (the layer's move and size loops take their input from the queue).
  void RunQueued() {
    MSG m;
    while (Headless().QueuedInput() > 0 || PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) Application->ProcessMessages();
  }
  // Pressed at From, dragged there in three even steps to To (Cancel: then Escape), released: the layer's loops
  // take it from the queue.
  void Drag(TPoint From, TPoint To, bool Cancel = false) {
    Headless().QueueInput([From] { InjectMouseButton(TMouseButton::Left, true, From.X, From.Y); });
    for (int step = 1; step <= 3; ++step) {
      const TPoint at(From.X + (To.X - From.X) * step / 3, From.Y + (To.Y - From.Y) * step / 3);
      Headless().QueueInput([at] { InjectMouseMove(at.X, at.Y); });
    }
    if (Cancel)
      for (bool down : {true, false}) Headless().QueueInput([down] { InjectKey(VK_ESCAPE, down); });
    Headless().QueueInput([To] { InjectMouseButton(TMouseButton::Left, false, To.X, To.Y); });
    RunQueued();
  }

  // The first point down the middle of the border window's edge (from its outer side) that answers Code.
  static TPoint EdgePoint(TsSkinProvider* sp, int Code) {
    const TRect b = Rect(sp->BorderForm->AForm->Handle());
    TPoint p(Rect(sp->Form->Handle()).Left + 150, Code == HTTOP ? b.Top : b.Bottom - 1);
    for (int i = 0; i < kShadow + 10; ++i, p.Y += Code == HTTOP ? 1 : -1) {
      TMessage hit = MakeMessage(WM_NCHITTEST, 0, MAKELPARAM(p.X, p.Y));
      if (sp->BorderForm->Ex_WMNCHitTest(hit) == Code) return p;
    }
    ADD_FAILURE() << "no edge answers " << Code;
    return p;
  }
  // A double click on the top edge of the border window spans the work area's height.
  void StretchByTopEdge(TsSkinProvider* sp) {
    const TPoint top = EdgePoint(sp, HTTOP);
    // (A press there starts the layer's size loop, which takes its input from the queue.)
    for (bool down : {true, false, true, false})
      Headless().QueueInput([top, down] { InjectMouseButton(TMouseButton::Left, down, top.X, top.Y); });
    RunQueued();
    ASSERT_TRUE(sp->FormState() & FS_FULLHEIGHT);
    EXPECT_GT(sp->Form->Height(), 600);
    Headless().AdvanceClock(1000);  // no double click next
  }
  // Where the border window must be: the form's window inside the painted image.
  static TRect Expected(TsSkinProvider* sp) {
    const TRect f = Rect(sp->Form->Handle());
    TBitmap* img = sp->SkinData()->FCacheBmp.get();
    const int x = f.Left - sp->BorderForm->OffsetX(), y = f.Top - sp->BorderForm->OffsetY();
    return TRect(x, y, x + img->Width(), y + img->Height());
  }
};

}  // namespace

TEST_F(ExtBordersTest, BorderWindowSitsRightBehindTheFormAndFollowsIt) {
  TForm form(nullptr), other(nullptr);
  TsSkinProvider* sp = Skinned(form);
  HWND b = Border(sp);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(IsWindowVisible(b));
  EXPECT_TRUE(GetWindowLongPtrW(b, GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_EQ(sp->ShadowSize(), TRect(kShadow, kShadow, kShadow, kShadow));
  EXPECT_EQ(Rect(b), Expected(sp));
  EXPECT_EQ(Rect(b).Width(), 300 + 2 * DiffBorder(sp->BorderForm) + 2 * kShadow);
  EXPECT_EQ(GetWindow(form.Handle(), GW_HWNDNEXT), b);

  form.SetBounds(240, 170, 300, 200);
  EXPECT_EQ(Rect(b), Expected(sp));
  form.SetBounds(240, 170, 420, 260);
  EXPECT_EQ(Rect(b), Expected(sp));
  EXPECT_EQ(Rect(b).Height(), sp->ImageHeight());
  EXPECT_EQ(GetWindow(form.Handle(), GW_HWNDNEXT), b);

  // Another window comes between them and the form comes back to the top.
  other.SetBorderStyle(bsSingle);
  other.SetBounds(0, 0, 200, 100);
  other.Show();
  SetActiveWindow(other.Handle());
  SetActiveWindow(form.Handle());
  SetWindowPos(form.Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  Application->ProcessMessages();
  EXPECT_EQ(GetWindow(form.Handle(), GW_HWNDNEXT), b);

  // Hidden with the form, made again when it shows.
  form.Hide();
  Application->ProcessMessages();
  EXPECT_FALSE(Border(sp) && IsWindowVisible(Border(sp)));
  form.Show();
  Application->ProcessMessages();
  ASSERT_NE(Border(sp), nullptr);
  EXPECT_TRUE(IsWindowVisible(Border(sp)));
  EXPECT_EQ(Rect(Border(sp)), Expected(sp));
}

TEST_F(ExtBordersTest, FrameHitCodesAndShadowClickThrough) {
  TForm below(nullptr), form(nullptr);
  int belowPresses = 0;
  framedform::ShowPressCounter(below, TRect(0, 0, 800, 600), belowPresses);
  TsSkinProvider* sp = Skinned(form);
  TacBorderForm* bf = sp->BorderForm;
  ASSERT_NE(Border(sp), nullptr);
  // Presses that reach the form, and the codes the border computes for them.
  std::vector<WPARAM> formPresses;
  // The procedure it wraps is held here: the form's last messages come after this scope's locals went.
  form.WindowProc = [&formPresses, formProc = form.WindowProc](TMessage& M) {
    if (M.Msg == WM_NCLBUTTONDOWN) {
      formPresses.push_back(M.WParam);
      return;  // the form's own reaction is not this test's
    }
    formProc(M);
  };
  const TRect r = Rect(Border(sp));
  const TRect fr = Rect(form.Handle());
  const TRect close = sp->ButtonClose.cpRect;
  struct Case {
    const char* where;
    TPoint p;  // screen
    int code;
  } cases[] = {
      {"caption", {fr.Left + 60, r.Top + kShadow + 5}, HTCAPTION},
      {"close button", {r.Left + (close.Left + close.Right) / 2, r.Top + (close.Top + close.Bottom) / 2}, HTCLOSE},
      {"right edge", {r.Right - kShadow + 2, fr.Top + 100}, HTRIGHT},
      {"bottom edge", {fr.Left + 100, r.Bottom - kShadow + 2}, HTBOTTOM},
      {"bottom-right corner", {r.Right - kShadow + 2, r.Bottom - kShadow + 2}, HTBOTTOMRIGHT},
      {"left edge", {r.Left + kShadow - 2, fr.Top + 100}, HTLEFT},
  };
  for (const Case& c : cases) {
    TMessage m = MakeMessage(WM_NCHITTEST, 0, MAKELPARAM(c.p.X, c.p.Y));
    EXPECT_EQ(bf->Ex_WMNCHitTest(m), c.code) << c.where;
    formPresses.clear();
    InjectMouseButton(TMouseButton::Left, true, c.p.X, c.p.Y);
    Application->ProcessMessages();
    InjectMouseButton(TMouseButton::Left, false, c.p.X, c.p.Y);
    Application->ProcessMessages();
    EXPECT_EQ(formPresses, std::vector<WPARAM>{WPARAM(-1)}) << c.where;
  }
  EXPECT_EQ(belowPresses, 0);

  // The shadow beyond the sizing band, half clear and fully clear: the window below gets the press.
  for (const TPoint p : {TPoint(r.Left + kClear + 1, fr.Top + 100), TPoint(r.Left + 1, fr.Top + 100),
                         TPoint(fr.Left + 100, r.Bottom - 2)}) {
    formPresses.clear();
    const int before = belowPresses;
    Headless().AdvanceClock(1000);  // no double click
    InjectMouseButton(TMouseButton::Left, true, p.X, p.Y);
    Application->ProcessMessages();
    InjectMouseButton(TMouseButton::Left, false, p.X, p.Y);
    Application->ProcessMessages();
    EXPECT_EQ(belowPresses, before + 1) << p.X << "," << p.Y;
    EXPECT_TRUE(formPresses.empty());
  }

  // A disabled form makes the whole frame answer nothing.
  EnableWindow(form.Handle(), FALSE);
  TMessage m = MakeMessage(WM_NCHITTEST, 0, MAKELPARAM(fr.Left + 60, r.Top + kShadow + 5));
  EXPECT_EQ(bf->Ex_WMNCHitTest(m), -1);
  EnableWindow(form.Handle(), TRUE);
}

TEST_F(ExtBordersTest, BorderDoubleClickSpansTheWorkAreaWidthAndBack) {
  TForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  HWND b = Border(sp);
  ASSERT_NE(b, nullptr);
  const TRect r = Rect(b);
  const LPARAM at = MAKELPARAM(r.Right - kShadow + 2, Rect(form.Handle()).Top + 100);
  SendMessageW(b, WM_NCLBUTTONDBLCLK, WPARAM(19), at);
  EXPECT_EQ(form.Left(), DiffBorder(sp->BorderForm));
  EXPECT_EQ(form.Width(), 1600 - 2 * DiffBorder(sp->BorderForm));
  EXPECT_TRUE(sp->FormState() & FS_FULLWIDTH);
  SendMessageW(Border(sp), WM_NCLBUTTONDBLCLK, WPARAM(19),
               MAKELPARAM(Rect(Border(sp)).Right - kShadow + 2, Rect(form.Handle()).Top + 100));
  EXPECT_EQ(form.Left(), 100);
  EXPECT_EQ(form.Width(), 300);
  EXPECT_FALSE(sp->FormState() & FS_FULLWIDTH);
}

TEST_F(ExtBordersTest, BordersGoWhenTurnedOff) {
  TForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  ASSERT_NE(sp->BorderForm, nullptr);
  sp->SetAllowExtBorders(false);
  EXPECT_EQ(sp->BorderForm, nullptr);
  sp->SetAllowExtBorders(true);
  Application->ProcessMessages();
  ASSERT_NE(Border(sp), nullptr);
  EXPECT_EQ(Rect(Border(sp)), Expected(sp));
}

TEST_F(ExtBordersTest, HiddenFormFadesOutInItsBorderWindow) {
  TForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  HWND b = Border(sp);
  ASSERT_NE(b, nullptr);
  const TRect where = Rect(b);
  const TPoint inClient(form.Width() / 2, form.Height() / 2);
  const COLORREF client = At(form, inClient.X, inClient.Y);
  const int ox = sp->BorderForm->OffsetX(), oy = sp->BorderForm->OffsetY();
  manager->AnimEffects.FormHide.Time = 48;  // 4 steps
  manager->AnimEffects.FormHide.Mode = atFading;

  form.Hide();
  // The border window lets go of its window, which now shows the whole form's last picture and fades.
  EXPECT_FALSE(IsWindowVisible(form.Handle()));
  EXPECT_EQ(sp->BorderForm->AForm, nullptr);
  ASSERT_TRUE(IsWindow(b));
  EXPECT_TRUE(IsWindowVisible(b));
  EXPECT_EQ(Rect(b), where);
  EXPECT_EQ(SurfacePixel(b, ox + inClient.X, oy + inClient.Y), client);
  BYTE alpha = 0;
  std::vector<BYTE> alphas;
  for (int t = 0; t < 6 * int(kAnimStep) && IsWindow(b); ++t) {
    if (GetLayeredWindowAttributes(b, nullptr, &alpha, nullptr) && (alphas.empty() || alphas.back() != alpha))
      alphas.push_back(alpha);
    Headless().AdvanceClock(1);
    Application->ProcessMessages();
  }
  EXPECT_EQ(alphas, (std::vector<BYTE>{191, 128, 64, 0}));
  EXPECT_FALSE(IsWindow(b));

  form.Show();
  Application->ProcessMessages();
  EXPECT_FALSE(sp->FormState() & FS_ANIMCLOSING);
  ASSERT_NE(Border(sp), nullptr);
  EXPECT_TRUE(IsWindowVisible(Border(sp)));
  EXPECT_EQ(Rect(Border(sp)), Expected(sp));
}

TEST_F(ExtBordersTest, BorderWindowShowsAtTheFormsOwnAlpha) {
  TForm form(nullptr);
  form.SetAlphaBlendValue(150);
  form.SetAlphaBlend(true);
  TsSkinProvider* sp = Skinned(form);
  HWND b = Border(sp);
  ASSERT_NE(b, nullptr);
  BYTE alpha = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(b, nullptr, &alpha, nullptr));
  EXPECT_EQ(alpha, 150);
  ASSERT_TRUE(GetLayeredWindowAttributes(form.Handle(), nullptr, &alpha, nullptr));
  EXPECT_EQ(alpha, 150);
  form.SetBounds(200, 150, 320, 220);  // a repaint of the border keeps it
  GetLayeredWindowAttributes(b, nullptr, &alpha, nullptr);
  EXPECT_EQ(alpha, 150);
}

TEST_F(ExtBordersTest, CutFrameCornersShowTheShadowAndTitleButtonsAnswerThroughTheBorder) {
  // The form's border mask with 2-pixel margins: its 2 x 2 fuchsia corners are cut.
  skintest::SkinFiles files = ExBorderSkin();
  for (auto& [name, keys] : files.options.sections)
    for (auto& [k, v] : keys)
      if (name == "FORM" && k == "BORDERSMASK") v = skintest::BorderValue(TRect(0, 0, 24, 12), 2, 2, 2, 2, 2, 0, 1, 3);
  files.WriteFolder(dir.Path() + "ExCorners");
  manager->SetSkinName("ExCorners");
  TForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  ASSERT_NE(Border(sp), nullptr);
  TBitmap* img = sp->SkinData()->FCacheBmp.get();
  TBitmap* shadow = sp->BorderForm->ShadowTemplate;
  ASSERT_NE(shadow, nullptr);
  const int W = img->Width(), H = img->Height(), tw = shadow->Width(), th = shadow->Height();
  struct Corner {
    const char* name;
    TPoint at, from;
  } corners[] = {
      {"top-right", TPoint(W - kShadow - 1, kShadow), TPoint(tw - kShadow - 1, kShadow)},
      {"bottom-left", TPoint(kShadow, H - kShadow - 1), TPoint(kShadow, th - kShadow - 1)},
      {"bottom-right", TPoint(W - kShadow - 1, H - kShadow - 1), TPoint(tw - kShadow - 1, th - kShadow - 1)},
  };
  for (const Corner& c : corners) {
    const uint32_t want = GetPixel32(shadow, c.from.X, c.from.Y);
    EXPECT_NE(want >> 24, 0u) << c.name;  // shadow, not a clear pixel
    EXPECT_EQ(GetPixel32(img, c.at.X, c.at.Y), want) << c.name;
  }

  // The border window's hit test gives each visible title button the code the form gives it.
  const std::vector<TBorderIcons> sets = {{biSystemMenu, biMinimize, biMaximize}, {biSystemMenu, biMinimize, biHelp}};
  for (const TBorderIcons& icons : sets) {
    form.SetBorderIcons(icons);
    Repaint(sp);
    ASSERT_TRUE(sp->BorderForm->UpdateExBordersPos(true, 255));
    const TRect b = Rect(Border(sp));
    struct Button {
      TsCaptionButton* btn;
      int code;
      bool shown;
    } buttons[] = {{&sp->ButtonClose, HTCLOSE, true},
                   {&sp->ButtonMax, HTMAXBUTTON, icons.Contains(biMaximize)},
                   {&sp->ButtonMin, HTMINBUTTON, true},
                   {&sp->ButtonHelp, HTHELP, icons.Contains(biHelp)}};
    for (const Button& x : buttons) {
      if (!x.shown) continue;
      const TPoint p = Centre(x.btn->cpRect);
      TMessage m = MakeMessage(WM_NCHITTEST, 0, MAKELPARAM(b.Left + p.X, b.Top + p.Y));
      EXPECT_EQ(sp->BorderForm->Ex_WMNCHitTest(m), x.code) << x.code << (icons.Contains(biHelp) ? " with help" : "");
    }
  }
}

TEST_F(ExtBordersTest, SkinnedDialogsRepaintWhenTheFormStopsMoving) {
  TForm form(nullptr), dialog(nullptr);
  TsSkinProvider* sp = Skinned(form);
  ASSERT_NE(sp->BorderForm, nullptr);
  dialog.SetBounds(0, 0, 100, 80);
  dialog.Show();
  int invalidated = 0;
  TWndMethod old = dialog.WindowProc;
  dialog.WindowProc = [&](TMessage& M) {
    if (M.Msg == WM_SKINCOMMAND && SkinCommandOf(M) == SKC_INVALIDATE) ++invalidated;
    old(M);
  };
  if (!HookProviders) HookProviders = std::make_unique<std::vector<std::unique_ptr<TacProvider>>>();
  HookProviders->push_back(std::make_unique<TacProvider>(dialog.Handle()));
  SendMessageW(form.Handle(), WM_EXITSIZEMOVE, 0, 0);
  EXPECT_EQ(invalidated, 1);
  HookProviders->pop_back();
  dialog.WindowProc = old;
}

TEST_F(ExtBordersTest, DisabledLayerCoversTheBorderWindowsFrame) {
  TForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  sp->SetDisabledBlendValue(128);
  form.SetEnabled(false);
  Application->ProcessMessages();
  ASSERT_NE(sp->LayerForm, nullptr);
  const TRect f = Rect(form.Handle());
  const int db = DiffBorder(sp->BorderForm), dt = DiffTitle(sp->BorderForm);
  EXPECT_EQ(Rect(sp->LayerForm->Handle()),
            TRect(f.Left - db - 1, f.Top - dt - 1, f.Right + db + 1, f.Bottom + db + 1));
  form.SetEnabled(true);
  Application->ProcessMessages();
  EXPECT_EQ(sp->LayerForm, nullptr);
}

TEST_F(ExtBordersTest, TwoQuickClicksOnATitleBarItemPressAndClickItTwice) {
  TForm form(nullptr);
  auto* bar = new TsTitleBar(&form);
  TacTitleBarItem* item = bar->Items()->Add();
  int downs = 0, clicks = 0;
  item->OnMouseDown = [&](TObject*, TMouseButtonKind, TShiftState, int, int) { ++downs; };
  item->OnClick = [&](TObject*) { ++clicks; };
  TsSkinProvider* sp = Skinned(form);
  sp->UpdateTitleBar();
  Application->ProcessMessages();
  HWND b = Border(sp);
  ASSERT_NE(b, nullptr);
  const TRect r = Rect(b);
  const TPoint p(r.Left + (item->Rect.Left + item->Rect.Right) / 2, r.Top + (item->Rect.Top + item->Rect.Bottom) / 2);
  TMessage m = MakeMessage(WM_NCHITTEST, 0, MAKELPARAM(p.X, p.Y));
  ASSERT_EQ(sp->BorderForm->Ex_WMNCHitTest(m), HTTITLEITEM);
  std::vector<UINT> borderMsgs;
  TWndMethod borderProc = sp->BorderForm->AForm->WindowProc;
  sp->BorderForm->AForm->WindowProc = [&](TMessage& M) {
    if (M.Msg == WM_NCLBUTTONDOWN || M.Msg == WM_NCLBUTTONDBLCLK) borderMsgs.push_back(M.Msg);
    borderProc(M);
  };
  for (int click = 0; click < 2; ++click) {
    InjectMouseButton(TMouseButton::Left, true, p.X, p.Y);
    Application->ProcessMessages();
    InjectMouseButton(TMouseButton::Left, false, p.X, p.Y);
    Application->ProcessMessages();
  }
  // The second press came as a double click, and counted as a press all the same.
  EXPECT_EQ(borderMsgs, (std::vector<UINT>{WM_NCLBUTTONDOWN, WM_NCLBUTTONDBLCLK}));
  EXPECT_EQ(downs, 2);
  EXPECT_EQ(clicks, 2);
  sp->BorderForm->AForm->WindowProc = borderProc;
}

// A form that reads as shown modally (FormState fsModal) without a modal loop.
struct ModalMarkedForm : TForm {
  using TForm::TForm;
  void MarkModal(bool On) { FModal = On; }
};

TEST_F(ExtBordersTest, ModalFormGetsNoClickThroughHoleInItsShadow) {
  ModalMarkedForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  HWND b = Border(sp);
  ASSERT_NE(b, nullptr);
  const LPARAM at = MAKELPARAM(kClear / 2, 100);  // in the clear shadow, window coordinates
  for (bool modal : {false, true}) {
    SCOPED_TRACE(modal);
    form.MarkModal(modal);
    SetWindowRgn(b, nullptr, FALSE);
    sp->BorderForm->ResetRgn = false;
    SendMessageW(b, WM_MOUSEMOVE, 0, at);
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    const bool hasRegion = GetWindowRgn(b, rgn) != ERROR;
    EXPECT_EQ(hasRegion && !PtInRegion(rgn, kClear / 2, 100), !modal);
    DeleteObject(rgn);
    EXPECT_TRUE(sp->BorderForm->ResetRgn);
  }
  form.MarkModal(false);
}

TEST_F(ExtBordersTest, BorderWindowKeepsAStayOnTopFormsFrameBehindItAndClosesPopupsOnAPress) {
  TForm form(nullptr);
  form.SetFormStyle(fsStayOnTop);
  TsSkinProvider* sp = Skinned(form);
  HWND b = Border(sp);
  ASSERT_NE(b, nullptr);
  // Placed elsewhere, the border window goes back right behind the form.
  SetWindowPos(b, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(GetWindow(form.Handle(), GW_HWNDNEXT), b);

  // A press on the frame closes the shared controller's popups.
  TForm opener(nullptr), popup(nullptr);
  opener.SetBounds(700, 100, 200, 100);
  opener.Show();
  popup.SetBorderStyle(bsNone);
  popup.SetBounds(0, 0, 120, 80);
  PopupController()->ShowForm(&popup, &opener);
  ASSERT_TRUE(IsWindowVisible(popup.Handle()));
  const TRect fr = Rect(form.Handle()), r = Rect(b);
  SendMessageW(b, WM_NCLBUTTONDOWN, 19, MAKELPARAM(fr.Left + 60, r.Top + kShadow + 5));
  EXPECT_FALSE(IsWindowVisible(popup.Handle()));
  SendMessageW(b, WM_NCLBUTTONUP, 19, MAKELPARAM(fr.Left + 60, r.Top + kShadow + 5));
  FreePopupController();
}

TEST_F(ExtBordersTest, BackgroundRequestWaitsForTheBorderWindow) {
  TForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  ASSERT_NE(sp->BorderForm, nullptr);
  // Without its border window (gone for a moment) the form answers nothing, its image left stale.
  TacBorderForm* bf = std::exchange(sp->BorderForm, nullptr);
  sp->SetBGChanged(true);
  TacBackgroundInfo waiting;
  waiting.Offset = TPoint(5, 5);
  form.Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_GETBGINFO), LPARAM(&waiting));
  EXPECT_EQ(waiting.Offset, TPoint(0, 0));
  EXPECT_EQ(waiting.BgType, TacBackgroundInfo().BgType);
  EXPECT_TRUE(sp->BGChanged());
  sp->BorderForm = bf;
  TacBackgroundInfo info;
  form.Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_GETBGINFO), LPARAM(&info));
  EXPECT_FALSE(sp->BGChanged());
}

TEST_F(ExtBordersTest, MinimisedFormFliesInItsBorderWindowAndComesBackThere) {
  TForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  manager->AnimEffects.Minimizing.Active = true;
  manager->AnimEffects.Minimizing.Time = 60;
  HWND fw = form.Handle(), b = Border(sp);
  ASSERT_NE(b, nullptr);
  const TSize image(sp->SkinData()->FCacheBmp->Width(), sp->SkinData()->FCacheBmp->Height());
  // The taskbar is told the form's window shows its own pictures now.
  static std::vector<HWND> invalidated;
  invalidated.clear();
  IconicEntryPoints.InvalidateIconicBitmaps = [](HWND w) -> TacDwmResult {
    invalidated.push_back(w);
    return kDwmOK;
  };
  const uint64_t before = Headless().Now();
  bool runs = false;
  ASSERT_TRUE(StartMinimizing(sp, runs));
  ASSERT_TRUE(runs);
  IconicEntryPoints.InvalidateIconicBitmaps = nullptr;
  EXPECT_EQ(invalidated, std::vector<HWND>{fw});
  EXPECT_GE(Headless().Now() - before, 48u);  // the layered switch settles first
  auto* timer = dynamic_cast<TacMinTimer*>(sp->FormTimer);
  ASSERT_NE(timer, nullptr);
  // The border window's own picture flies, top-most and uncut.
  EXPECT_EQ(timer->AnimForm, sp->BorderForm->AForm);
  EXPECT_EQ(TSize(timer->SavedImage->Width(), timer->SavedImage->Height()), image);
  EXPECT_TRUE(GetWindowLongPtrW(b, GWL_EXSTYLE) & WS_EX_TOPMOST);
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetWindowRgn(b, rgn), ERROR);
  DeleteObject(rgn);
  ShowWindow(fw, SW_MINIMIZE);
  Run(10 * kAnimStep);
  EXPECT_TRUE(timer->Minimized);
  EXPECT_TRUE(IsIconic(fw));

  // Restoring brings the border window back for the picture; the form shows active behind it at the end.
  sp->FormActive = false;
  ASSERT_TRUE(StartRestoring(sp));
  ASSERT_NE(sp->BorderForm, nullptr);
  ASSERT_NE(sp->BorderForm->AForm, nullptr);
  EXPECT_EQ(timer->AnimForm, sp->BorderForm->AForm);
  EXPECT_TRUE(sp->FormActive);
  ShowWindow(fw, SW_RESTORE);
  Run(10 * kAnimStep);
  EXPECT_FALSE(sp->FormState() & FS_ANIMRESTORING);
  EXPECT_FALSE(IsIconic(fw));
  EXPECT_TRUE(IsWindowVisible(fw));
  ASSERT_NE(Border(sp), nullptr);
  EXPECT_TRUE(IsWindowVisible(Border(sp)));
}

TEST_F(ExtBordersTest, TheFormsPaintBringsBackAHiddenBorderWindow) {
  TForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  HWND b = Border(sp);
  ASSERT_NE(b, nullptr);
  ShowWindow(b, SW_HIDE);
  ASSERT_FALSE(IsWindowVisible(b));
  RedrawWindow(form.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  ASSERT_NE(Border(sp), nullptr);
  EXPECT_TRUE(IsWindowVisible(Border(sp)));
  EXPECT_EQ(Rect(Border(sp)), Expected(sp));
}

TEST_F(ExtBordersTest, BorderWindowShowNoticesFollowTheMainFormsRules) {
  TForm* main = nullptr;
  Application->CreateForm(main);
  TsSkinProvider* sp = Skinned(*main);
  TForm other(nullptr);
  other.SetBounds(500, 300, 200, 150);
  TsSkinProvider* osp = Skinned(other);
  HWND b = Border(sp), ob = Border(osp);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(ob, nullptr);
  // Another form's border window does not hear of a hide.
  SendMessageW(ob, WM_SHOWWINDOW, 0, 0);
  EXPECT_TRUE(IsWindowVisible(ob));
  // The main form on the taskbar with a hide effect: its border window stays for the animation.
  Application->MainFormOnTaskBar = true;
  manager->AnimEffects.FormHide.Active = true;
  manager->Effects.AllowAnimation = true;
  SendMessageW(b, WM_SHOWWINDOW, 0, 0);
  EXPECT_TRUE(sp->FormState() & FS_ANIMCLOSING);
  EXPECT_TRUE(sp->BorderForm->ExBorderShowing);
  EXPECT_TRUE(IsWindowVisible(b));
  sp->MarkFormState(FS_ANIMCLOSING, false);
  sp->BorderForm->ExBorderShowing = false;
  // Off the taskbar, the main form's notice reaches the window, which hides.
  Application->MainFormOnTaskBar = false;
  SendMessageW(b, WM_SHOWWINDOW, 0, 0);
  EXPECT_FALSE(IsWindowVisible(b));
}

// The main form minimised by the program (no system command, no animation) lets its border window's layered
// window go while it is iconic; restored, it has one again.
TEST_F(ExtBordersTest, MainFormMinimisedByTheProgramLetsItsBorderWindowGo) {
  TForm* main = nullptr;
  Application->CreateForm(main);
  TsSkinProvider* sp = Skinned(*main);
  HWND b = Border(sp);
  ASSERT_NE(b, nullptr);
  main->SetWindowState(wsMinimized);
  Application->ProcessMessages();
  ASSERT_TRUE(IsIconic(main->Handle()));
  EXPECT_EQ(Border(sp), nullptr);
  EXPECT_FALSE(IsWindow(b));
  main->SetWindowState(wsNormal);
  Application->ProcessMessages();
  ASSERT_FALSE(IsIconic(main->Handle()));
  ASSERT_NE(Border(sp), nullptr);
  EXPECT_TRUE(IsWindowVisible(Border(sp)));
  EXPECT_EQ(Rect(Border(sp)), Expected(sp));
}

TEST_F(ExtBordersTest, TitleButtonOfAnActivatedFormGoesHotAndPressedInTheBorderWindow) {
  TForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  Activate(form);
  ASSERT_TRUE(sp->FormState() & FS_ACTIVATED);
  ASSERT_NE(Border(sp), nullptr);
  const TRect b = Rect(Border(sp));
  TsCaptionButton& close = sp->ButtonClose;
  const TPoint over(b.Left + Centre(close.cpRect).X, b.Top + Centre(close.cpRect).Y);

  // The mouse over the button in the border window: it stays hot while the mouse stays there.
  Move(over);
  Run(12 * kAnimStep);
  EXPECT_EQ(close.cpState, 1);
  EXPECT_EQ(sp->CurrentHT(), HTCLOSE);
  // Its hot look fades in over the border window, where the title lies.
  auto* fade = dynamic_cast<TacSBAnimation*>(close.cpTimer);
  ASSERT_NE(fade, nullptr);
  ASSERT_NE(fade->AForm, nullptr);
  HWND picture = fade->AForm->Handle();
  EXPECT_EQ(Rect(picture).TopLeft(), TPoint(b.Left + close.cpRect.Left, b.Top + close.cpRect.Top));
  EXPECT_TRUE(IsWindowVisible(picture));
  const auto premultiplied = [](TColor c) {
    const COLORREF v = ColorToRGB(c);
    return RGB(GetRValue(v) * 255 >> 8, GetGValue(v) * 255 >> 8, GetBValue(v) * 255 >> 8);
  };
  EXPECT_EQ(SurfacePixel(picture, 1, 1), premultiplied(GlyphColor(0, 1)));

  // Pressed: the pressed look.
  Button(over, true);
  Run(4 * kAnimStep);
  EXPECT_EQ(close.cpState, 2);
  ASSERT_NE(fade->AForm, nullptr);
  EXPECT_EQ(SurfacePixel(fade->AForm->Handle(), 1, 1), premultiplied(GlyphColor(0, 2)));

  // Released elsewhere: the form stays, and once the mouse is off the frame the button is normal again.
  const TPoint away(1500, 50);
  Move(away);
  Button(away, false);
  Run(12 * kAnimStep);
  EXPECT_TRUE(form.Visible());
  EXPECT_EQ(close.cpState, 0);
  EXPECT_LE(sp->CurrentHT(), 0);
}

TEST_F(ExtBordersTest, FormStretchedByItsTopBorderGetsItsHeightBackWhenDraggedOrSized) {
  enum Before { nothing, sized, sizeCancelled };
  for (Before before : {nothing, sized, sizeCancelled}) {
    SCOPED_TRACE(before == nothing ? "dragged by its caption"
                 : before == sized ? "sized by its bottom border"
                                   : "a size by its bottom border cancelled by Escape");
    TForm form(nullptr);
    TsSkinProvider* sp = Skinned(form);
    Activate(form);
    ASSERT_NE(Border(sp), nullptr);
    const int top0 = form.Top(), height0 = form.Height();
    StretchByTopEdge(sp);
    const int stretchedTop = form.Top(), stretchedHeight = form.Height();

    if (before != nothing) {
      // Its bottom border dragged up: the dragged bottom stays, the top returns, the stretch is over. Escape
      // instead puts the form back as it was, stretched.
      const int bottom = form.Top() + form.Height();
      const TPoint edge = EdgePoint(sp, HTBOTTOM);
      Drag(edge, TPoint(edge.X, edge.Y - 90), before == sizeCancelled);
      if (before == sized) {
        EXPECT_EQ(form.Top(), top0);
        EXPECT_EQ(form.Top() + form.Height(), bottom - 90);
      } else {
        EXPECT_EQ(form.Top(), stretchedTop);
        EXPECT_EQ(form.Height(), stretchedHeight);
      }
      EXPECT_EQ((sp->FormState() & FS_FULLHEIGHT) != 0, before == sizeCancelled);
      EXPECT_EQ(Rect(Border(sp)), Expected(sp));
    }
    // Dragged by its caption (in the border window): the height it has now (the one before the stretch while
    // stretched), at the dragged place.
    const int height1 = before == sized ? form.Height() : height0, top1 = form.Top();
    const TPoint caption(Rect(form.Handle()).Left + 60, Rect(Border(sp)).Top + kShadow + 5);
    TMessage hit = MakeMessage(WM_NCHITTEST, 0, MAKELPARAM(caption.X, caption.Y));
    ASSERT_EQ(sp->BorderForm->Ex_WMNCHitTest(hit), HTCAPTION);
    Drag(caption, TPoint(caption.X + 30, caption.Y + 60));
    EXPECT_EQ(form.Height(), height1);
    EXPECT_EQ(form.Width(), 300);
    EXPECT_EQ(form.Top(), top1 + 60);
    EXPECT_FALSE(sp->FormState() & FS_FULLHEIGHT);
    EXPECT_EQ(Rect(Border(sp)), Expected(sp));
  }
}

// The skin taken away while the form is sized by its bottom border, and given back: the loop is over once it
// ended, so later bounds are taken as asked and a drag by the caption neither stretches the form again nor
// changes its size.
TEST_F(ExtBordersTest, ASizeLoopDuringWhichTheSkinWentEndsWithTheLoop) {
  for (bool backInTheLoop : {false, true}) {
    SCOPED_TRACE(backInTheLoop ? "skin removed and set again in the loop" : "skin removed in the loop, set again after it");
    TForm form(nullptr);
    TsSkinProvider* sp = Skinned(form);
    Activate(form);
    StretchByTopEdge(sp);
    const TPoint edge = EdgePoint(sp, HTBOTTOM), to(edge.X, edge.Y - 90);
    Headless().QueueInput([edge] { InjectMouseButton(TMouseButton::Left, true, edge.X, edge.Y); });
    Headless().QueueInput([edge] { InjectMouseMove(edge.X, edge.Y - 45); });
    Headless().QueueInput([this] { manager->SetActive(false); });
    if (backInTheLoop) Headless().QueueInput([this] { manager->SetActive(true); });
    Headless().QueueInput([to] { InjectMouseMove(to.X, to.Y); });
    Headless().QueueInput([to] { InjectMouseButton(TMouseButton::Left, false, to.X, to.Y); });
    RunQueued();
    manager->SetActive(true);
    Application->ProcessMessages();
    ASSERT_TRUE(sp->SkinData()->Skinned());
    ASSERT_NE(Border(sp), nullptr);

    form.SetBounds(40, 150, 320, 260);
    EXPECT_EQ(std::tuple(form.Left(), form.Top(), form.Width(), form.Height()), std::tuple(40, 150, 320, 260));
    const TPoint caption(Rect(form.Handle()).Left + 60, Rect(Border(sp)).Top + kShadow + 5);
    Drag(caption, TPoint(caption.X + 30, caption.Y + 60));
    EXPECT_EQ(std::tuple(form.Left(), form.Top(), form.Width(), form.Height()), std::tuple(70, 210, 320, 260));
    EXPECT_FALSE(sp->FormState() & FS_FULLHEIGHT);
  }
}

// A stretch ended by the program's own SetBounds is over with it: later bounds at the stretched top are
// taken as asked.
TEST_F(ExtBordersTest, StretchEndedByTheProgramLeavesLaterBoundsAsAsked) {
  TForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  Activate(form);
  const int top0 = form.Top();
  StretchByTopEdge(sp);
  const int stretchedTop = form.Top();
  ASSERT_NE(stretchedTop, top0);
  form.SetBounds(form.Left(), stretchedTop, 300, 400);
  EXPECT_EQ(form.Top(), top0);
  EXPECT_FALSE(sp->FormState() & FS_FULLHEIGHT);
  for (const auto& [left, width, height] : {std::tuple{form.Left(), 300, 500}, std::tuple{40, 320, 260}}) {
    form.SetBounds(left, stretchedTop, width, height);
    EXPECT_EQ(std::tuple(form.Left(), form.Top(), form.Width(), form.Height()),
              std::tuple(left, stretchedTop, width, height));
  }
  EXPECT_EQ(Rect(Border(sp)), Expected(sp));
}

TEST_F(ExtBordersTest, BorderWindowComesBackWithTheFocusAndMendsItsRegionWhenTheMouseReturns) {
  TForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  ASSERT_NE(Border(sp), nullptr);
  // Hidden behind the form's back: the focus brings it back where it belongs.
  ShowWindow(Border(sp), SW_HIDE);
  form.Perform(WM_SETFOCUS, 0, 0);
  ASSERT_NE(Border(sp), nullptr);
  EXPECT_TRUE(IsWindowVisible(Border(sp)));
  EXPECT_EQ(Rect(Border(sp)), Expected(sp));
  // A region left with a hole by the shadow's click-through is rebuilt when the mouse enters the form,
  // but not while the form is being sized.
  sp->BorderForm->ResetRgn = true;
  sp->MarkFormState(FS_SIZING, true);
  form.Perform(CM_MOUSEENTER, 0, 0);
  EXPECT_TRUE(sp->BorderForm->ResetRgn);
  sp->MarkFormState(FS_SIZING, false);
  form.Perform(CM_MOUSEENTER, 0, 0);
  EXPECT_FALSE(sp->BorderForm->ResetRgn);
}

TEST_F(ExtBordersTest, CaptionDragWithBlendMovesTheTranslucentBorderWindowAndTheFormFollowsOnDrop) {
  TForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  Activate(form);
  manager->AnimEffects.BlendOnMoving.Active = true;
  manager->AnimEffects.BlendOnMoving.Time = 120;
  manager->AnimEffects.BlendOnMoving.BlendValue = 155;  // steps of 10
  HWND fw = form.Handle();
  ASSERT_NE(Border(sp), nullptr);
  const TRect b0 = Rect(Border(sp)), f0 = Rect(fw);
  const TPoint caption(f0.Left + 60, b0.Top + kShadow + 5);
  TMessage hit = MakeMessage(WM_NCHITTEST, 0, MAKELPARAM(caption.X, caption.Y));
  ASSERT_EQ(sp->BorderForm->Ex_WMNCHitTest(hit), HTCAPTION);
  struct Seen {
    BYTE formAlpha = 255, borderAlpha = 255;
    bool formLayered = false, blending = false;
    TRect form, border;
  } mid;
  Headless().QueueInput([caption] { InjectMouseButton(TMouseButton::Left, true, caption.X, caption.Y); });
  for (int step = 1; step <= 4; ++step)
    Headless().QueueInput([caption, step] { InjectMouseMove(caption.X + 10 * step, caption.Y + 20 * step); });
  Headless().QueueInput([&] {
    // Half-way: the border window moves, fading, while the form waits invisible where it was.
    // (The move loop serves queued input before timers: three ticks of the blend by hand.)
    for (int tick = 0; tick < 3; ++tick) sp->FormTimer->TimeHandler();
    HWND bw = Border(sp);
    mid.formLayered = GetWindowLongPtrW(fw, GWL_EXSTYLE) & WS_EX_LAYERED;
    GetLayeredWindowAttributes(fw, nullptr, &mid.formAlpha, nullptr);
    if (bw) GetLayeredWindowAttributes(bw, nullptr, &mid.borderAlpha, nullptr);
    mid.blending = sp->FormState() & FS_BLENDMOVING;
    mid.form = Rect(fw);
    mid.border = bw ? Rect(bw) : TRect();
  });
  Headless().QueueInput([caption] { InjectMouseButton(TMouseButton::Left, false, caption.X + 40, caption.Y + 80); });
  RunQueued();
  EXPECT_TRUE(mid.blending);
  EXPECT_TRUE(mid.formLayered);
  EXPECT_EQ(mid.formAlpha, 0);
  EXPECT_EQ(mid.borderAlpha, 235);  // pushed at 255, 245, 235 (one step of 10 a tick)
  EXPECT_EQ(mid.form, f0);
  EXPECT_EQ(mid.border.Left, b0.Left + 40);
  EXPECT_EQ(mid.border.Top, b0.Top + 80);
  // Dropped: the form stands in its border window again, opaque, and the window shows fully.
  EXPECT_EQ(Rect(fw), TRect(f0.Left + 40, f0.Top + 80, f0.Right + 40, f0.Bottom + 80));
  EXPECT_FALSE(GetWindowLongPtrW(fw, GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_FALSE(sp->FormState() & FS_BLENDMOVING);
  EXPECT_EQ(sp->FormTimer, nullptr);
  ASSERT_NE(Border(sp), nullptr);
  EXPECT_EQ(Rect(Border(sp)), Expected(sp));
  BYTE alpha = 0;
  GetLayeredWindowAttributes(Border(sp), nullptr, &alpha, nullptr);
  EXPECT_EQ(alpha, 255);
  EXPECT_EQ(GetWindow(fw, GW_HWNDNEXT), Border(sp));
  EXPECT_FALSE(IsZoomed(fw));
}

TEST_F(ExtBordersTest, RestoreThatEndsWhereExtendedBordersNoLongerApplyDropsTheBorderWindow) {
  TForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  HWND fw = form.Handle();
  ShowWindow(fw, SW_MAXIMIZE);
  Application->ProcessMessages();
  ASSERT_NE(Border(sp), nullptr);
  MinimiseAnimated(sp);
  // Meanwhile a maximized form is to show the system's own borders: the picture flies back in the
  // border window, which goes once the form stands maximized again.
  manager->Options.SetOption(TacOptions::NativeBordersMaximized, true);
  ASSERT_NE(sp->BorderForm, nullptr);
  RestoreAnimated(sp, SW_SHOWMAXIMIZED);
  EXPECT_TRUE(IsZoomed(fw));
  EXPECT_EQ(sp->BorderForm, nullptr);
}

TEST_F(ExtBordersTest, AGluedFormsOpacityReachesItsBorderWindow) {
  TForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  HWND fw = form.Handle();
  ASSERT_NE(Border(sp), nullptr);
  for (int alpha : {120, 255}) {
    SCOPED_TRACE(alpha);
    SendSkinCommand(fw, SKC_SETALPHA, alpha);
    BYTE border = 0, own = 0;
    GetLayeredWindowAttributes(Border(sp), nullptr, &border, nullptr);
    EXPECT_EQ(border, alpha);
    const bool layered = GetWindowLongPtrW(fw, GWL_EXSTYLE) & WS_EX_LAYERED;
    EXPECT_EQ(layered, alpha != 255);
    if (layered) {
      GetLayeredWindowAttributes(fw, nullptr, &own, nullptr);
      EXPECT_EQ(own, alpha);
    }
  }
}

TEST_F(ExtBordersTest, SizeBoxBetweenTheFormsScrollBarsSizesTheFormThroughTheBorderWindow) {
  skintest::SkinFiles files = ExBorderSkin();
  files.files["grip.png"] = skintest::EncodePng(12, 12, std::vector<uint32_t>(144, 0xFF404040u));
  files.options.sections[0].second.emplace_back("GRIPIMAGE", "!grip.png!1!0!0!0!0!0!0!0");
  files.WriteFolder(dir.Path() + "ExGrip");
  manager->SetSkinName("ExGrip");
  const TacSkinRecords* s = manager.get();
  ASSERT_TRUE(s->IsValidImgIndex(s->ConstData.GripRightBottom));
  TForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  ASSERT_FALSE(sp->GripVisible());
  HWND fw = form.Handle();
  ASSERT_NE(Border(sp), nullptr);
  // The grip's corner of the painted image, in screen coordinates.
  const TPoint g = sp->GripPos(s->ConstData.GripRightBottom);
  const TRect b = Rect(Border(sp));
  const TPoint corner(b.Left + g.X + 2, b.Top + g.Y + 2);
  TMessage hit = MakeMessage(WM_NCHITTEST, 0, MAKELPARAM(corner.X, corner.Y));
  EXPECT_EQ(sp->BorderForm->Ex_WMNCHitTest(hit), -1);  // no bars: nothing to size there
  SetWindowLongPtrW(fw, GWL_STYLE, GetWindowLongPtrW(fw, GWL_STYLE) | WS_HSCROLL | WS_VSCROLL);
  SetWindowPos(fw, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  if (!sp->ListSW) (void)sp->InitScrolls();
  ASSERT_NE(sp->ListSW, nullptr);
  Application->ProcessMessages();
  // The size box's inner corner, over the grip's place of the painted image.
  const TRect box = FormSizeBoxRect(sp->ListSW, fw);
  ASSERT_FALSE(box.IsEmpty());
  const TPoint inBox(box.Right - 2, box.Bottom - 2);
  const TPoint g2 = sp->GripPos(s->ConstData.GripRightBottom);
  const TRect b2 = Rect(Border(sp));
  ASSERT_GT(inBox.X - b2.Left, g2.X);
  ASSERT_GT(inBox.Y - b2.Top, g2.Y);
  hit = MakeMessage(WM_NCHITTEST, 0, MAKELPARAM(inBox.X, inBox.Y));
  EXPECT_EQ(sp->BorderForm->Ex_WMNCHitTest(hit), HTBOTTOMRIGHT);
}

TEST_F(ExtBordersTest, ExtendedBordersTurnedOffWhileMinimisedRestoreWithoutThem) {
  TForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  ASSERT_NE(Border(sp), nullptr);
  MinimiseAnimated(sp);
  manager->SetExtendedBorders(false);
  Application->ProcessMessages();
  EXPECT_EQ(sp->BorderForm, nullptr);
  // The picture went away in the border window: it comes back in a window of its own.
  RestoreAnimated(sp, SW_RESTORE);
  EXPECT_FALSE(IsIconic(form.Handle()));
  EXPECT_EQ(sp->BorderForm, nullptr);
}

TEST_F(ExtBordersTest, ExtendedBordersTurnedOnWhileMinimisedRestoreInTheNewBorderWindow) {
  manager->SetExtendedBorders(false);
  TForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  ASSERT_EQ(sp->BorderForm, nullptr);
  MinimiseAnimated(sp);
  const int windows = CountTopLevelWindows();
  manager->SetExtendedBorders(true);
  Application->ProcessMessages();
  RestoreAnimated(sp, SW_RESTORE);
  ASSERT_NE(Border(sp), nullptr);
  EXPECT_TRUE(IsWindowVisible(Border(sp)));
  EXPECT_EQ(Rect(Border(sp)), Expected(sp));
  // The picture's own window went with the restore: only the border window is new.
  EXPECT_LE(CountTopLevelWindows(), windows + 1);
}

namespace {

// A form that keeps the client colour of the first picture it is told was printed of it.
struct PrintedNoticeForm : TForm {
  using TForm::TForm;
  TPoint at;
  COLORREF printed = CLR_INVALID;
  void WndProc(TMessage& M) override {
    if (M.Msg == WM_SKINCOMMAND && SkinCommandOf(M) == SKC_PRINTED && M.LParam && printed == CLR_INVALID) {
      const uint32_t p = GetPixel32(reinterpret_cast<TBitmap*>(M.LParam), at.X, at.Y);
      printed = RGB(p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF);
    }
    TForm::WndProc(M);
  }
};

// Paints over the form's client pixels without telling it: what its window holds is no longer its own paint.
constexpr COLORREF kScribble = RGB(10, 200, 30);
void Scribble(HWND h) {
  HDC dc = GetDC(h);
  RECT r;
  GetClientRect(h, &r);
  HBRUSH b = CreateSolidBrush(kScribble);
  FillRect(dc, &r, b);
  DeleteObject(b);
  ReleaseDC(h, dc);
}

}  // namespace

// While the form is frozen (here for a scale change) the border window shows the whole picture. Where the
// form's window reaches past the work area its pixels are not used: the form paints itself into the picture.
TEST_F(ExtBordersTest, FrozenFormPastTheWorkAreaPaintsItsOwnPictureForTheBorderWindow) {
  struct Case {
    const char* name;
    TPoint at;
    bool ownPaint;
  } cases[] = {
      {"inside the work area", {100, 100}, false},
      {"past its bottom", {100, 850}, true},
      {"past its right edge", {1400, 100}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrintedNoticeForm form(nullptr);
    TsSkinProvider* sp = Skinned(form);
    form.SetBounds(c.at.X, c.at.Y, 300, 200);
    Application->ProcessMessages();
    ASSERT_NE(Border(sp), nullptr);
    TBitmap* image = sp->SkinData()->FCacheBmp.get();
    form.at = TPoint(sp->OffsetX() + 20, sp->OffsetY() + 20);
    const COLORREF own = ImageAt(*sp, form.at.X, form.at.Y);
    ASSERT_NE(own, kScribble);
    Scribble(form.Handle());
    manager->Options.SetScaleMode(sm125);
    EXPECT_EQ(form.printed, c.ownPaint ? own : kScribble);
    // The painted image is still the bitmap it was: whoever held it holds it still.
    EXPECT_EQ(sp->SkinData()->FCacheBmp.get(), image);
    manager->Options.SetScaleMode(smOldMode);
  }
}

// A form partly below the work area minimised by its title button: the flying picture is the form's own
// paint, taken into the painted image the minimise is copying from at that moment.
TEST_F(ExtBordersTest, FormPastTheWorkAreaMinimisedByItsButtonFliesItsOwnPicture) {
  TForm other(nullptr), form(nullptr);
  other.SetBounds(800, 100, 200, 100);
  other.Show();
  TsSkinProvider* sp = Skinned(form);
  form.SetBounds(200, 860, 300, 200);
  Activate(form);
  manager->AnimEffects.Minimizing.Active = true;
  manager->AnimEffects.Minimizing.Time = 60;
  ASSERT_NE(Border(sp), nullptr);
  TBitmap* image = sp->SkinData()->FCacheBmp.get();
  const TPoint client(sp->OffsetX() + 20, sp->OffsetY() + 20);
  const COLORREF own = ImageAt(*sp, client.X, client.Y);
  Scribble(form.Handle());
  const TRect b = Rect(Border(sp));
  const TPoint over(b.Left + Centre(sp->ButtonMin.cpRect).X, b.Top + Centre(sp->ButtonMin.cpRect).Y);
  Move(over);
  Button(over, true);
  Button(over, false);
  auto* timer = dynamic_cast<TacMinTimer*>(sp->FormTimer);
  ASSERT_NE(timer, nullptr);
  ASSERT_NE(timer->SavedImage, nullptr);
  EXPECT_EQ(sp->SkinData()->FCacheBmp.get(), image);
  const uint32_t p = GetPixel32(timer->SavedImage.get(), client.X, client.Y);
  EXPECT_EQ(RGB(p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF), own);
  Run(10 * kAnimStep);
  EXPECT_TRUE(IsIconic(form.Handle()));
  ShowWindow(form.Handle(), SW_RESTORE);
  Run(10 * kAnimStep);
  EXPECT_FALSE(IsIconic(form.Handle()));
}

// A step of the layer's size loop puts the border window back in place around the form at once; a change of
// the system's settings does so with the picture pushed again.
TEST_F(ExtBordersTest, SizeLoopStepsAndSettingChangesPutTheBorderWindowInPlace) {
  struct Case {
    const char* name;
    UINT msg;
    bool repainted;
  } cases[] = {{"a size loop step", WM_SIZING, false}, {"changed settings", CM_WININICHANGE, true}};
  TForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  HWND b = Border(sp);
  ASSERT_NE(b, nullptr);
  const TPoint mark(kShadow + 30, kShadow + 3);  // on the frame's title
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TRect at = Rect(b);
    SetWindowPos(b, nullptr, at.Left + 40, at.Top + 25, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    const COLORREF before = SurfacePixel(b, mark.X, mark.Y);
    SetPixel32(sp->SkinData()->FCacheBmp.get(), mark.X, mark.Y, 0xFF123456);
    RECT r;
    GetWindowRect(form.Handle(), &r);
    form.Perform(c.msg, c.msg == WM_SIZING ? WMSZ_RIGHT : 0, c.msg == WM_SIZING ? LPARAM(&r) : 0);
    EXPECT_EQ(Rect(b), Expected(sp));
    EXPECT_EQ(SurfacePixel(b, mark.X, mark.Y), c.repainted ? RGB(0x12, 0x34, 0x56) : before);
  }
}

// A maximised form activated with the manager's native borders for maximised forms: its border window goes
// and the form's own window is cut to the work area again; without the option the border window stays.
TEST_F(ExtBordersTest, MaximisedFormActivatedWithNativeBordersLosesItsBorderWindow) {
  for (bool native : {false, true}) {
    SCOPED_TRACE(native);
    TForm form(nullptr);
    TsSkinProvider* sp = Skinned(form);
    form.Perform(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    Application->ProcessMessages();
    ASSERT_TRUE(IsZoomed(form.Handle()));
    ASSERT_NE(sp->BorderForm, nullptr);
    manager->Options.SetOption(TacOptions::NativeBordersMaximized, native);
    SetWindowRgn(form.Handle(), nullptr, FALSE);
    Activate(form);
    EXPECT_EQ(sp->BorderForm == nullptr, native);
    // Kept, the border window is as high as the maximised form's picture.
    if (!native) {
      EXPECT_EQ(Rect(Border(sp)).Height(), sp->SkinData()->FCacheBmp->Height());
    }
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    EXPECT_NE(GetWindowRgn(form.Handle(), rgn), ERROR);
    DeleteObject(rgn);
    manager->Options.SetOption(TacOptions::NativeBordersMaximized, false);
  }
}

// The added title follows the caption, or stands in its place when the caption is not shown; in the border
// window's picture its text is opaque.
TEST_F(ExtBordersTest, AddedTitleTakesTheCaptionsPlaceWhenTheCaptionIsNotShown) {
  TForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  form.SetCaption("Converter");
  sp->AddedTitle()->Font()->SetColor(clRed);
  sp->AddedTitle()->SetText("Queued: 3 files");
  // The leftmost red pixel of the title band in the image (red mixed with the inactive text colour while the
  // form is inactive), and its alpha.
  const auto leftmostRed = [&](int& alpha) {
    TBitmap* img = sp->SkinData()->FCacheBmp.get();
    const int top = kShadow, bottom = sp->OffsetY();
    for (int x = 0; x < img->Width(); ++x)
      for (int y = top; y < bottom; ++y) {
        const uint32_t p = GetPixel32(img, x, y);
        const int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
        if (r > 200 && r - g > 60 && r - b > 60) {
          alpha = int(p >> 24);
          return x;
        }
      }
    return -1;
  };
  int alpha = 0;
  Repaint(sp);
  const int after = leftmostRed(alpha);
  ASSERT_GT(after, 0);
  EXPECT_EQ(alpha, 255);
  sp->AddedTitle()->SetShowMainCaption(false);
  Repaint(sp);
  const int instead = leftmostRed(alpha);
  ASSERT_GT(instead, 0);
  EXPECT_EQ(alpha, 255);
  // In the caption's place: where the caption's text began, left of where the added title stood after it.
  const int captionLeft = sp->IconRect().Right;
  EXPECT_LT(instead, after);
  EXPECT_GE(instead, captionLeft);
  EXPECT_LT(instead, captionLeft + 16);
}

// A stay-on-top form comes back above another top-most window that went over it when its border window is
// placed, its border window below it.
TEST_F(ExtBordersTest, StayOnTopFormComesBackAboveAnotherTopMostWindowWhenItsBorderIsPlaced) {
  TForm form(nullptr), other(nullptr);
  form.SetFormStyle(fsStayOnTop);
  TsSkinProvider* sp = Skinned(form);
  other.SetBorderStyle(bsSingle);
  other.SetFormStyle(fsStayOnTop);
  other.SetBounds(150, 150, 200, 100);
  other.Show();
  SetActiveWindow(form.Handle());
  SetWindowPos(other.Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  Application->ProcessMessages();
  const auto above = [](HWND a, HWND b) {
    for (HWND w = GetWindow(b, GW_HWNDPREV); w; w = GetWindow(w, GW_HWNDPREV))
      if (w == a) return true;
    return false;
  };
  ASSERT_TRUE(above(other.Handle(), form.Handle()));
  form.SetBounds(120, 110, 300, 200);
  Application->ProcessMessages();
  EXPECT_TRUE(above(form.Handle(), other.Handle()));
  EXPECT_TRUE(above(form.Handle(), Border(sp)));
}

namespace {

// A form that hears of its border window being shown after a size change, and names no window for it.
struct BorderNoticeForm : TForm {
  using TForm::TForm;
  int asked = 0, shown = 0;
  void WndProc(TMessage& M) override {
    if (M.Msg == WM_SKINCOMMAND && SkinCommandOf(M) == SKC_GETBORDERZORDER) ++asked;
    if (M.Msg == WM_SKINCOMMAND && SkinCommandOf(M) == SKC_BORDERSSHOWN && M.LParam == 1) ++shown;
    TForm::WndProc(M);
  }
};

}  // namespace

// Sized, a form with a border window asks where the border window goes and hears that it is shown; the
// border window ends right behind it, around the new size.
TEST_F(ExtBordersTest, SizedFormIsAskedWhereItsBorderWindowGoesAndHearsItShown) {
  BorderNoticeForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  ASSERT_NE(Border(sp), nullptr);
  form.asked = form.shown = 0;
  form.SetBounds(100, 100, 360, 240);
  Application->ProcessMessages();
  EXPECT_GT(form.asked, 0);
  EXPECT_GT(form.shown, 0);
  EXPECT_EQ(GetWindow(form.Handle(), GW_HWNDNEXT), Border(sp));
  EXPECT_EQ(Rect(Border(sp)), Expected(sp));
}

TEST_F(ExtBordersTest, BorderWindowPutElsewhereInTheZOrderStopsTheTitleButtonFades) {
  TForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  ASSERT_NE(Border(sp), nullptr);
  sp->ButtonClose.cpState = 1;
  AnimateCaptionButton(&sp->ButtonClose, 1, 10, true, sp, nullptr);
  ASSERT_NE(sp->ButtonClose.cpTimer, nullptr);
  // Neither moved nor sized: only its place among the windows changes.
  SetWindowPos(Border(sp), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(sp->ButtonClose.cpTimer, nullptr);
}

namespace {

// A form that looks, when it is about to change its place or size, whether the border window covers a
// point of its own picture (Probe, in the border window's coordinates).
struct ShrinkSpyForm : TForm {
  using TForm::TForm;
  HWND border = nullptr;
  TPoint probe;
  int covered = -1;
  void WndProc(TMessage& M) override {
    if (M.Msg == WM_WINDOWPOSCHANGING && border) {
      HRGN r = CreateRectRgn(0, 0, 0, 0);
      covered = GetWindowRgn(border, r) != ERROR && PtInRegion(r, probe.X, probe.Y);
      DeleteObject(r);
    }
    TForm::WndProc(M);
  }
};

}  // namespace

// A form shrinking without activation (the size loop, code) has its border window's hole cut to the new size
// before its window changes: the part of the old client area that goes is covered by the border at once.
TEST_F(ExtBordersTest, ShrinkingFormHasItsBorderWindowsHoleCutFirst) {
  ShrinkSpyForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  ASSERT_NE(Border(sp), nullptr);
  form.SetBounds(100, 100, 320, 220);  // sized once: the client size is known from here on
  Application->ProcessMessages();
  form.border = Border(sp);
  form.probe = TPoint(sp->OffsetX() + form.ClientWidth() - 10, sp->OffsetY() + 20);
  HRGN r = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(form.border, r), ERROR);
  ASSERT_FALSE(PtInRegion(r, form.probe.X, form.probe.Y));  // in the hole now
  DeleteObject(r);
  SetWindowPos(form.Handle(), nullptr, 101, 100, 260, 220, SWP_NOZORDER | SWP_NOACTIVATE);  // moved and sized
  EXPECT_EQ(form.covered, 1);
  Application->ProcessMessages();
  EXPECT_EQ(Rect(Border(sp)), Expected(sp));
}

// While a modal form is open the border window of the form behind it stays disabled, however often it is
// painted anew, so its title buttons take no click; once the modal form is closed it takes clicks again.
TEST_F(ExtBordersTest, BorderWindowStaysDisabledWhileAModalFormIsOpen) {
  TForm form(nullptr);
  TsSkinProvider* sp = Skinned(form);
  HWND b = Border(sp);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(IsWindowEnabled(b));
  TForm dialog(nullptr);
  dialog.SetBounds(500, 300, 200, 120);
  bool enabledWhileModal = true;
  dialog.OnShow = [&](TObject*) {
    form.SetCaption("Converting");  // the frame and its border window are painted anew
    Application->ProcessMessages();
    enabledWhileModal = IsWindowEnabled(b) != 0;
    dialog.SetModalResult(mrOk);
  };
  dialog.ShowModal();
  EXPECT_FALSE(enabledWhileModal);
  form.SetCaption("Done");
  Application->ProcessMessages();
  EXPECT_TRUE(IsWindowEnabled(b));
}

// Title-bar items forget the border window they lay on when it goes with extended borders turned off.
TEST_F(ExtBordersTest, TitleBarItemsForgetTheBorderWindowThatGoes) {
  TForm form(nullptr);
  auto* bar = new TsTitleBar(&form);
  TacTitleBarItem* a = bar->Items()->Add();
  TacTitleBarItem* b = bar->Items()->Add();
  TsSkinProvider* sp = Skinned(form);
  ASSERT_EQ(sp->TitleBar(), bar);
  ASSERT_NE(Border(sp), nullptr);
  a->ExtForm = b->ExtForm = sp->BorderForm->AForm;
  manager->SetExtendedBorders(false);
  Application->ProcessMessages();
  ASSERT_EQ(sp->BorderForm, nullptr);
  EXPECT_EQ(a->ExtForm, nullptr);
  EXPECT_EQ(b->ExtForm, nullptr);
}
