// A skinned standard dialog under extended borders: its frame, a wider
// border, a higher title and the skin's shadow are painted into a layered
// border window right behind it that follows it, its own window keeps only
// its client part, and the frame's mouse input reaches the dialog.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "skin/core/acStartup.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManagerHook.h"
#include "tests/skin_controls/DialogTestUtil.h"
#include "tests/skin_controls/HintFixture.h"
#include "tests/skin_forms/FramedFormSkin.h"

namespace {

using framedform::kExClear;
using framedform::kExShadow;

constexpr TColor kDialogTitle = 0x20A040;

class DialogBorderTest : public WindowTest {
 protected:
  skintest::TempFolder dir;
  std::unique_ptr<TsSkinManager> manager;
  HWND dlg = nullptr;

  void SetUp() override {
    WindowTest::SetUp();
    SetWindowBackend(std::make_unique<hintfixture::PushRecorder>());
    SystemBindings.UpdateLayeredWindow = reinterpret_cast<void*>(&UpdateLayeredWindow);
    Headless().SetMonitors({TMonitorDesc{RECT{0, 0, 1600, 1000}, RECT{0, 0, 1600, 960}, true}});
    skintest::SkinFiles files = framedform::ExBorderSkin();
    files.options.Section("DIALOG").Key("PARENTCLASS", "FORM");
    files.options.Section("DIALOGTITLE")
        .Key("COLOR", long(kDialogTitle))
        .Key("FONTCOLOR", 0xFFFFFF)
        .Key("HOTCOLOR", long(kDialogTitle))
        .Key("HOTFONTCOLOR", 0xFFFFFF);
    files.WriteFolder(dir.Path() + "ExDialog");
    manager = std::make_unique<TsSkinManager>(nullptr);
    // The tests put their own providers on their forms: the creation hook skins none.
    manager->SetSkinningRules(TacSkinningRules{srStdDialogs, srThirdParty});
    manager->SetExtendedBorders(true);
    manager->SetSkinDirectory(dir.Path());
    manager->SetSkinName("ExDialog");
    manager->Effects.AllowGlowing = false;
    dlg = CreateWindowExW(WS_EX_DLGMODALFRAME, MAKEINTATOM(0x8002), "Options",
                          WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX, 200, 150, 300, 200,
                          nullptr, nullptr, nullptr, nullptr);
    ShowWindow(dlg, SW_SHOW);
    SetActiveWindow(dlg);
    Application->ProcessMessages();
  }
  void TearDown() override {
    CloseDialog(dlg);
    manager.reset();
    ResetDialogServices();
    WindowTest::TearDown();
  }
  TacDialogWnd* Frame() { return DialogFrameOf(dlg); }
  hintfixture::PushRecorder& Pushes() { return *static_cast<hintfixture::PushRecorder*>(HeadlessBackend()); }
  // The layered windows other than the dialog and Except that got pictures.
  std::vector<HWND> OtherPictures(HWND Except) {
    std::vector<HWND> out;
    for (const auto& p : Pushes().pushes)
      if (p.wnd != dlg && p.wnd != Except && (out.empty() || out.back() != p.wnd)) out.push_back(p.wnd);
    return out;
  }
  HWND Border() {
    TacDialogWnd* f = Frame();
    return f && f->BorderForm && f->BorderForm->AForm ? f->BorderForm->AForm->Handle() : nullptr;
  }
  static TRect Rect(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return TRect(r);
  }
  // The dialog's window inside the painted image, and that image's size.
  TRect Expected() {
    TacDialogWnd* f = Frame();
    const TRect d = Rect(dlg);
    const int x = d.Left - f->BorderForm->OffsetX(), y = d.Top - f->BorderForm->OffsetY();
    TBitmap* img = f->SkinData->FCacheBmp.get();
    return TRect(x, y, x + img->Width(), y + img->Height());
  }
  // The virtual clock moves on by Ms, a millisecond at a time.
  void RunClock(int Ms) {
    for (int i = 0; i < Ms; ++i) {
      Headless().AdvanceClock(1);
      Application->ProcessMessages();
    }
  }
  void Click(TPoint p) {
    Headless().AdvanceClock(1000);  // no double click
    InjectMouseMove(p.X, p.Y);
    InjectMouseButton(TMouseButton::Left, true, p.X, p.Y);
    Application->ProcessMessages();
    InjectMouseButton(TMouseButton::Left, false, p.X, p.Y);
    Application->ProcessMessages();
  }
};

// What a blended drag looked like at its first step, then the release.
struct DragProbe {
  HWND dlg = nullptr, border = nullptr;
  POINT drop{};
  BYTE dialogAlpha = 255, borderAlpha = 0;
};
DragProbe dragProbe;
void ProbeAndRelease(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  GetLayeredWindowAttributes(dragProbe.dlg, nullptr, &dragProbe.dialogAlpha, nullptr);
  GetLayeredWindowAttributes(dragProbe.border, nullptr, &dragProbe.borderAlpha, nullptr);
  InjectMouseButton(TMouseButton::Left, false, dragProbe.drop.x, dragProbe.drop.y);
}

}  // namespace

TEST_F(DialogBorderTest, BorderWindowSitsRightBehindTheDialogAndFollowsIt) {
  TacDialogWnd* f = Frame();
  ASSERT_NE(f, nullptr);
  HWND b = Border();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(f->BorderForm->dlg, f);
  EXPECT_TRUE(IsWindowVisible(b));
  EXPECT_TRUE(GetWindowLongPtrW(b, GWL_EXSTYLE) & WS_EX_LAYERED);
  const TRect S = f->ShadowSize();
  EXPECT_EQ(S, TRect(kExShadow, kExShadow, kExShadow, kExShadow));
  const TsSkinData& c = f->SkinManager->CommonSkinData;
  auto expectAround = [&](const char* when) {
    const TRect d = Rect(dlg), r = Rect(b);
    EXPECT_EQ(r, Expected()) << when;
    // The painted frame is wider and higher than the window's own by the skin's measures.
    EXPECT_EQ(r.Width(), d.Width() + 2 * (c.ExBorderWidth - f->BorderWidth()) + S.Left + S.Right) << when;
    EXPECT_EQ(f->OffsetY(), S.Top + c.ExTitleHeight) << when;
    EXPECT_EQ(GetWindow(dlg, GW_HWNDNEXT), b) << when;  // right behind the dialog
    // The dialog's window keeps its client part; the border window has a hole there.
    RECT cr{};
    GetClientRect(dlg, &cr);
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(GetWindowRgn(dlg, rgn), ERROR) << when;
    RECT box{};
    GetRgnBox(rgn, &box);
    EXPECT_EQ(box.right - box.left, cr.right) << when;
    EXPECT_EQ(box.bottom - box.top, cr.bottom) << when;
    ASSERT_NE(GetWindowRgn(b, rgn), ERROR) << when;
    EXPECT_FALSE(PtInRegion(rgn, f->OffsetX() + 10, f->OffsetY() + 10)) << when;
    EXPECT_TRUE(PtInRegion(rgn, f->OffsetX() + 10, S.Top + 2)) << when;
    DeleteObject(rgn);
  };
  expectAround("shown");
  // The title is painted in the border window, inside the shadow.
  EXPECT_EQ(SurfacePixel(b, S.Left + c.ExBorderWidth + 40, S.Top + 3), COLORREF(kDialogTitle));

  SetWindowPos(dlg, nullptr, 400, 300, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE);
  Application->ProcessMessages();
  expectAround("moved");
  SetWindowPos(dlg, nullptr, 400, 300, 360, 240, SWP_NOZORDER | SWP_NOACTIVATE);
  Application->ProcessMessages();
  expectAround("sized");

  // Hidden with the dialog, back when it shows.
  ShowWindow(dlg, SW_HIDE);
  EXPECT_EQ(f->BorderForm, nullptr);
  EXPECT_FALSE(IsWindow(b) && IsWindowVisible(b));
  ShowWindow(dlg, SW_SHOW);
  Application->ProcessMessages();
  b = Border();
  ASSERT_NE(b, nullptr);
  expectAround("shown again");

  // Extended borders off: the dialog paints its whole frame itself again.
  manager->SetExtendedBorders(false);
  Application->ProcessMessages();
  EXPECT_EQ(f->BorderForm, nullptr);
  EXPECT_FALSE(IsWindow(b) && IsWindowVisible(b));
  EXPECT_EQ(f->OffsetX(), f->BorderWidth());
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(dlg, rgn), ERROR);
  EXPECT_TRUE(PtInRegion(rgn, 5, 5));  // the frame is the window's own again
  DeleteObject(rgn);
}

TEST_F(DialogBorderTest, FrameInputReachesTheDialogAndClearShadowLetsItThrough) {
  TForm below(nullptr);
  int belowPresses = 0;
  framedform::ShowPressCounter(below, TRect(0, 0, 1000, 800), belowPresses);
  SetWindowPos(dlg, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  Application->ProcessMessages();
  TacDialogWnd* f = Frame();
  ASSERT_NE(f, nullptr);
  HWND b = Border();
  ASSERT_NE(b, nullptr);
  const TRect r = Rect(b), d = Rect(dlg);
  const TRect close = f->ButtonClose.cpRect, min = f->ButtonMin.cpRect;
  ASSERT_FALSE(close.IsEmpty());
  TMessage hit = MakeMessage(WM_NCHITTEST, 0, 0);
  struct Case {
    const char* where;
    TPoint p;  // screen
    int code;
  } cases[] = {
      {"close button", {r.Left + (close.Left + close.Right) / 2, r.Top + (close.Top + close.Bottom) / 2}, HTCLOSE},
      {"minimise button", {r.Left + (min.Left + min.Right) / 2, r.Top + (min.Top + min.Bottom) / 2}, HTMINBUTTON},
      {"caption", {d.Left + 60, r.Top + kExShadow + 5}, HTCAPTION},
      {"right edge", {r.Right - kExShadow + 2, d.Top + 100}, HTRIGHT},
      {"clear shadow", {r.Left + 1, d.Top + 100}, -1},
  };
  for (const Case& c : cases) {
    hit.LParam = MAKELPARAM(c.p.X, c.p.Y);
    EXPECT_EQ(f->BorderForm->Ex_WMNCHitTest(hit), c.code) << c.where;
  }

  // Over the border window's close button, the dialog's button is hot.
  InjectMouseMove(cases[0].p.X, cases[0].p.Y);
  Application->ProcessMessages();
  EXPECT_EQ(f->CurrentHT, HTCLOSE);
  EXPECT_EQ(f->ButtonClose.cpState, 1);
  EXPECT_EQ(SurfacePixel(b, (close.Left + close.Right) / 2, (close.Top + close.Bottom) / 2),
            COLORREF(framedform::GlyphColor(0, 1)));
  // The mouse leaves the border window straight from the button: it cools.
  InjectMouseMove(1500, 900);
  Application->ProcessMessages();
  EXPECT_EQ(f->CurrentHT, 0);
  EXPECT_EQ(f->ButtonClose.cpState, 0);
  EXPECT_EQ(SurfacePixel(b, (close.Left + close.Right) / 2, (close.Top + close.Bottom) / 2),
            COLORREF(framedform::GlyphColor(0, 0)));
  InjectMouseMove(cases[0].p.X, cases[0].p.Y);
  Application->ProcessMessages();
  EXPECT_EQ(f->ButtonClose.cpState, 1);
  // A press on the border window's caption moves the dialog; a click on its close button closes it.
  {
    SysCommandRecorder recorder(dlg);
    std::vector<WPARAM>& sysCommands = SysCommandRecorder::Commands();
    Click(cases[2].p);
    EXPECT_EQ(sysCommands, std::vector<WPARAM>{SC_MOVE});
    sysCommands.clear();
    Click(cases[0].p);
    EXPECT_EQ(sysCommands, std::vector<WPARAM>{SC_CLOSE});
    EXPECT_EQ(f->ButtonClose.cpState, 0);
    // A double click on the border window's icon reaches the dialog, which closes.
    sysCommands.clear();
    const TRect icon = f->IconRect();
    SendMessageW(b, WM_NCLBUTTONDBLCLK, 19, MAKELPARAM(r.Left + icon.Left + 2, r.Top + icon.Top + 2));
    EXPECT_EQ(sysCommands, std::vector<WPARAM>{SC_CLOSE});
  }
  EXPECT_EQ(belowPresses, 0);

  // Clicks on the shadow beyond the sizing band reach the window below.
  for (const TPoint p : {TPoint(r.Left + kExClear + 1, d.Top + 100), TPoint(r.Left + 1, d.Top + 100)}) {
    const int before = belowPresses;
    Click(p);
    EXPECT_EQ(belowPresses, before + 1) << p.X << "," << p.Y;
  }
}

TEST_F(DialogBorderTest, BlendedDragMovesTheBorderWindowAndTheDialogComesWhereItIsDropped) {
  manager->AnimEffects.BlendOnMoving.Active = true;
  manager->AnimEffects.BlendOnMoving.BlendValue = 100;
  HWND b = Border();
  ASSERT_NE(b, nullptr);
  const TRect r = Rect(b), d = Rect(dlg);
  const POINT from{d.Left + 60, r.Top + kExShadow + 5};  // the caption, above the dialog's own window
  dragProbe = DragProbe{dlg, b, POINT{from.x + 40, from.y + 30}};
  Headless().QueueInput([from] {
    InjectMouseMove(from.x, from.y);
    InjectMouseButton(TMouseButton::Left, true, from.x, from.y);
  });
  // Once the border window is dragged (the press reaches the dialog through it first):
  // a probe due after the blend timer, which is older, sees one blend step.
  static std::function<void()> probeWhenDragged;
  static int looks;
  looks = 0;
  probeWhenDragged = [this] {
    if (GetCapture() != dragProbe.border && ++looks < 50) {
      Headless().QueueInput(probeWhenDragged);
      return;
    }
    SetTimer(nullptr, 0, 12, &ProbeAndRelease);
    Headless().AdvanceClock(12);
    InjectMouseMove(dragProbe.drop.x, dragProbe.drop.y);
  };
  Headless().QueueInput(probeWhenDragged);
  Application->ProcessMessages();
  EXPECT_EQ(Headless().QueuedInput(), 0u);
  // Dragged: the border window shows the whole dialog fading, the dialog itself waits invisible.
  EXPECT_EQ(dragProbe.dialogAlpha, 0);
  EXPECT_EQ(dragProbe.borderAlpha, 255 - (255 - 100) / 30);
  // Dropped: the dialog is where its border window was let go, opaque, with the border right behind it.
  EXPECT_EQ(Rect(dlg), TRect(d.Left + 40, d.Top + 30, d.Right + 40, d.Bottom + 30));
  EXPECT_FALSE(GetWindowLongPtrW(dlg, GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_EQ(Frame()->FormState & TacDialogWnd::kBlendMoving, 0u);
  ASSERT_EQ(Border(), b);
  EXPECT_EQ(Rect(b), Expected());
  EXPECT_EQ(GetWindow(dlg, GW_HWNDNEXT), b);
  BYTE alpha = 0;
  GetLayeredWindowAttributes(b, nullptr, &alpha, nullptr);
  EXPECT_EQ(alpha, 255);
}

TEST_F(DialogBorderTest, ShownDialogFadesInInItsBorderWindowWhichThenStaysAsItsBorder) {
  manager->AnimEffects.DialogShow.Time = 48;  // 5 frames of 51
  manager->AnimEffects.DialogShow.Mode = atDropDown;  // played as a fade
  ShowWindow(dlg, SW_HIDE);
  Application->ProcessMessages();
  Pushes().pushes.clear();

  ShowWindow(dlg, SW_SHOW);
  Application->ProcessMessages();
  TacDialogWnd* f = Frame();
  HWND b = Border();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(DistinctAlphas(Pushes().AlphasOf(b)), (std::vector<BYTE>{51, 102, 153, 204, 255}));
  EXPECT_TRUE(OtherPictures(b).empty());  // no window of its own
  EXPECT_FALSE(FormAnimating);
  EXPECT_TRUE(IsWindowVisible(dlg));
  EXPECT_FALSE(GetWindowLongPtrW(dlg, GWL_EXSTYLE) & WS_EX_LAYERED);
  // Afterwards the border window is the dialog's border again: around it, right behind it, with the client hole.
  EXPECT_EQ(Rect(b), Expected());
  EXPECT_EQ(GetWindow(dlg, GW_HWNDNEXT), b);
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(b, rgn), ERROR);
  EXPECT_FALSE(PtInRegion(rgn, f->OffsetX() + 10, f->OffsetY() + 10));
  EXPECT_TRUE(PtInRegion(rgn, f->OffsetX() + 10, kExShadow + 2));
  DeleteObject(rgn);
}

TEST_F(DialogBorderTest, CancelledDialogFadesOutInItsBorderWindowAndLeavesNothing) {
  manager->AnimEffects.DialogHide.Time = 48;
  manager->AnimEffects.DialogHide.Mode = atFading;
  TacDialogWnd* f = Frame();
  HWND b = Border();
  ASSERT_NE(b, nullptr);
  const TRect around = Rect(b);
  const TRect inWindow = ClientRectInWindow(dlg);
  const COLORREF clientSeen = SurfacePixel(dlg, inWindow.Left + 10, inWindow.Top + 10);
  const TPoint client(f->OffsetX() + 10, f->OffsetY() + 10);  // the same point in the border window
  HideOnButtonCommand closer(dlg);
  Pushes().pushes.clear();

  SendMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
  EXPECT_FALSE(IsWindowVisible(dlg));
  EXPECT_EQ(f->BorderForm, nullptr);
  ASSERT_TRUE(IsWindow(b));  // the border window plays the picture, the dialog's client part included
  EXPECT_EQ(Rect(b), around);
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetWindowRgn(b, rgn), ERROR);
  DeleteObject(rgn);
  EXPECT_EQ(SurfacePixel(b, client.X, client.Y), clientSeen);
  EXPECT_TRUE(OtherPictures(b).empty());
  RunDialogClock(Headless(), 6 * int(kAnimStep));
  EXPECT_EQ(DistinctAlphas(Pushes().AlphasOf(b)), (std::vector<BYTE>{255, 191, 128, 64}));
  EXPECT_FALSE(IsWindow(b));
  EXPECT_FALSE(IsWindowVisible(dlg));
  EXPECT_FALSE(FormAnimating);

  // Shown again: a new border window around it.
  ShowWindow(dlg, SW_SHOW);
  Application->ProcessMessages();
  ASSERT_NE(Border(), nullptr);
  EXPECT_EQ(Rect(Border()), Expected());
}

TEST_F(DialogBorderTest, WhileTheDialogGrowsTheHoleKeepsItsLastClientSize) {
  TacDialogWnd* f = Frame();
  HWND b = Border();
  ASSERT_NE(b, nullptr);
  RECT cr{};
  GetClientRect(dlg, &cr);
  EXPECT_EQ(f->LastClientRect, TRect(cr));
  auto holeRight = [&] {
    HRGN r = f->BorderForm->MakeRgn();
    int x = f->OffsetX();
    while (!PtInRegion(r, x, f->OffsetY() + 5) && x < 2000) ++x;
    DeleteObject(r);
    return x;
  };
  EXPECT_EQ(holeRight(), f->OffsetX() + cr.right);
  // Grown by 60 but not painted yet: the new strip is still covered by the border window.
  f->LastClientRect = TRect(0, 0, cr.right - 60, cr.bottom);
  f->FormState |= TacDialogWnd::kSizing;
  EXPECT_EQ(holeRight(), f->OffsetX() + cr.right - 60);
  f->FormState &= ~TacDialogWnd::kSizing;
  EXPECT_EQ(holeRight(), f->OffsetX() + cr.right);

  // A real change of size ends with the whole new client part in the hole.
  SetWindowPos(dlg, nullptr, 0, 0, 360, 240, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Application->ProcessMessages();
  GetClientRect(dlg, &cr);
  EXPECT_EQ(f->LastClientRect, TRect(cr));
  EXPECT_EQ(holeRight(), f->OffsetX() + cr.right);
}

TEST_F(DialogBorderTest, ClosingPictureOfADialogThatStaysOpenGoesAtItsNextFrameRepaint) {
  manager->AnimEffects.DialogHide.Time = 48;
  TacDialogWnd* f = Frame();
  HWND b = Border();
  ASSERT_NE(b, nullptr);
  // Yes, but the dialog's own procedure keeps it open: the border window holds the whole picture.
  SendMessageW(dlg, WM_COMMAND, IDYES, 0);
  EXPECT_TRUE(f->AnimClosing);
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetWindowRgn(b, rgn), ERROR);

  RedrawWindow(dlg, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  Application->ProcessMessages();
  EXPECT_FALSE(f->AnimClosing);
  // The border window follows the dialog again, with the client hole.
  SetWindowPos(dlg, nullptr, 420, 310, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  Application->ProcessMessages();
  ASSERT_EQ(Border(), b);
  EXPECT_EQ(Rect(b), Expected());
  ASSERT_NE(GetWindowRgn(b, rgn), ERROR);
  EXPECT_FALSE(PtInRegion(rgn, f->OffsetX() + 10, f->OffsetY() + 10));
  DeleteObject(rgn);
}

TEST_F(DialogBorderTest, HotTitleButtonFadesInOverItsButtonAndOutWhenTheMouseLeaves) {
  manager->Effects.AllowGlowing = true;
  for (const bool extended : {true, false}) {
    SCOPED_TRACE(extended ? "extended borders" : "own frame");
    manager->SetExtendedBorders(extended);
    Application->ProcessMessages();
    TacDialogWnd* f = Frame();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->BorderForm != nullptr, extended);
    // The button's place is in the border window's image, else in the dialog's window.
    HWND frame = extended ? Border() : dlg;
    ASSERT_NE(frame, nullptr);
    const TRect r = Rect(frame), close = f->ButtonClose.cpRect;
    ASSERT_FALSE(close.IsEmpty());
    const TPoint centre((close.Left + close.Right) / 2, (close.Top + close.Bottom) / 2);
    Pushes().pushes.clear();

    InjectMouseMove(r.Left + centre.X, r.Top + centre.Y);
    Application->ProcessMessages();
    ASSERT_EQ(f->ButtonClose.cpState, 1);
    auto* fade = dynamic_cast<TacSBAnimation*>(f->ButtonClose.cpTimer);
    ASSERT_NE(fade, nullptr);
    ASSERT_NE(fade->AForm, nullptr);
    HWND picture = fade->AForm->Handle();
    RunClock(12 * kAnimStep);
    // The hot look in full over the button, just above the frame, which keeps its normal look.
    EXPECT_EQ(Rect(picture), TRect(r.Left + close.Left, r.Top + close.Top, r.Left + close.Right, r.Top + close.Bottom));
    EXPECT_EQ(GetWindow(picture, GW_HWNDNEXT), frame);
    const COLORREF hot = ColorToRGB(framedform::GlyphColor(0, 1));  // premultiplied at full alpha
    EXPECT_EQ(SurfacePixel(picture, centre.X - close.Left, centre.Y - close.Top),
              RGB(GetRValue(hot) * 255 >> 8, GetGValue(hot) * 255 >> 8, GetBValue(hot) * 255 >> 8));
    EXPECT_EQ(SurfacePixel(frame, centre.X, centre.Y), COLORREF(framedform::GlyphColor(0, 0)));
    EXPECT_EQ(Pushes().AlphasOf(picture), (std::vector<BYTE>{25, 50, 75, 100, 125, 150, 175, 200, 225, 255}));

    // The mouse leaves (seen by the fade itself when no message tells): the
    // picture fades out and goes, the frame still normal.
    Pushes().pushes.clear();
    InjectMouseMove(1500, 900);
    Application->ProcessMessages();
    RunClock(13 * kAnimStep);
    EXPECT_EQ(f->ButtonClose.cpState, 0);
    const std::vector<BYTE> out = Pushes().AlphasOf(picture);
    ASSERT_FALSE(out.empty());
    for (size_t i = 1; i < out.size(); ++i) EXPECT_LT(out[i], out[i - 1]);
    EXPECT_FALSE(IsWindow(picture));
    EXPECT_EQ(fade->CurrentState, -1);
    EXPECT_EQ(SurfacePixel(frame, centre.X, centre.Y), COLORREF(framedform::GlyphColor(0, 0)));
  }
}

TEST_F(DialogBorderTest, HiddenOrDestroyedDialogLeavesNoFadingButton) {
  manager->Effects.AllowGlowing = true;
  // The close button turns hot and is half way into its fade: the fade's window.
  auto hotClose = [&]() -> HWND {
    TacDialogWnd* f = Frame();
    HWND frame = f && f->BorderForm ? Border() : dlg;
    if (!f || !frame) return nullptr;
    const TRect r = Rect(frame), close = f->ButtonClose.cpRect;
    InjectMouseMove(r.Left + (close.Left + close.Right) / 2, r.Top + (close.Top + close.Bottom) / 2);
    Application->ProcessMessages();
    RunClock(3 * kAnimStep);
    auto* fade = dynamic_cast<TacSBAnimation*>(f->ButtonClose.cpTimer);
    return fade && fade->AForm ? fade->AForm->Handle() : nullptr;
  };
  // Hidden (its own frame): the fade goes at once, and the button is not hot when the dialog comes back.
  manager->SetExtendedBorders(false);
  Application->ProcessMessages();
  HWND picture = hotClose();
  ASSERT_NE(picture, nullptr);
  ShowWindow(dlg, SW_HIDE);
  EXPECT_FALSE(IsWindow(picture));
  EXPECT_EQ(Frame()->ButtonClose.cpTimer, nullptr);
  EXPECT_EQ(Frame()->ButtonClose.cpState, 0);

  // Destroyed (extended borders): the same, and no tick of a fade comes after the handler.
  manager->SetExtendedBorders(true);
  ShowWindow(dlg, SW_SHOW);
  Application->ProcessMessages();
  ASSERT_NE(Border(), nullptr);
  picture = hotClose();
  ASSERT_NE(picture, nullptr);
  DestroyWindow(dlg);
  EXPECT_FALSE(IsWindow(picture));
  CloseDialog(dlg);
  RunClock(12 * kAnimStep);
}
