// The skinned frame of a standard dialog: its title painted from the skin,
// its title buttons' hit codes, the dialog's own hit test everywhere else,
// one background brush per handler, the title icon, the skinned system menu,
// the translucent drag by the caption, the show and hide animations, and no
// extended borders without the forms library.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "platform/win/Backend.h"

#include "skin/controls/acDialogs.h"
#include "skin/controls/acHookProvider.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/acStartup.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"
#include "tests/platform_win/WinTestUtil.h"
#include "tests/skin_core/SkinFiles.h"
#include "tests/skin_core/SkinFixtures.h"
#include "tests/skin_controls/DialogTestUtil.h"
#include "tests/skin_controls/HintFixture.h"
#include "tests/skin_controls/ManagedSkin.h"

using namespace skintest;

namespace {

constexpr TColor kTitleColor = 0x00C000;

// The framed skin with a dialog section, a dialog title and three title glyphs of 8 x 8.
SkinFiles DialogSkin() {
  SkinFiles s = FramedSkin();
  auto& global = s.options.sections.at(0).second;
  for (const char* name : {"BICONCLOSE", "BICONMAX", "BICONMIN"})
    global.emplace_back(name, GlyphValue(TRect(24, 0, 32, 8), 1, 0));
  // The shadow of extended borders: a 12 x 24 template, 4 pixels of it outside the dialog less 1 of offset.
  global.emplace_back("EXBORDER", BorderValue(TRect(0, 12, 12, 36), 4, 4, 4, 4, 1, 0, 0, 0));
  global.emplace_back("FORMOFFSET", "1");
  s.options.Section("DIALOG").Key("PARENTCLASS", "FORM").Key("COLOR", 0xDDDDDD);
  s.options.Section("DIALOGTITLE")
      .Key("COLOR", long(kTitleColor))
      .Key("FONTCOLOR", 0xFFFFFF)
      .Key("HOTCOLOR", long(kTitleColor))
      .Key("HOTFONTCOLOR", 0xFFFFFF);
  return s;
}

class DialogFrameTest : public WindowTest {
 protected:
  TempFolder dir;
  std::shared_ptr<void> manager;
  HWND dlg = nullptr;

  void SetUp() override {
    WindowTest::SetUp();
    SetWindowBackend(std::make_unique<hintfixture::PushRecorder>());
    // Layered windows are bound as the start-up units bind them: without them
    // the manager reports no extended borders and dialogs get no shadow.
    SystemBindings.UpdateLayeredWindow = reinterpret_cast<void*>(&UpdateLayeredWindow);
    DialogSkin().WriteFolder(dir.Path() + "Dialog");
    manager = StartSkinManager(dir.Path(), "Dialog");
    dlg = CreateWindowExW(WS_EX_DLGMODALFRAME, MAKEINTATOM(0x8002), "Options",
                          WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 40, 40, 300, 200, nullptr, nullptr,
                          nullptr, nullptr);
    ShowWindow(dlg, SW_SHOW);
    Application->ProcessMessages();
  }
  void TearDown() override {
    CloseDialog(dlg);
    manager.reset();
    ResetDialogServices();
    WindowTest::TearDown();
  }
  TacDialogWnd* Frame() { return DialogFrameOf(dlg); }
  TsSkinManager* Manager() { return static_cast<TsSkinManager*>(manager.get()); }
  hintfixture::PushRecorder& Pushes() { return *static_cast<hintfixture::PushRecorder*>(HeadlessBackend()); }
  // The layered window other than the dialog that got pictures last, or nullptr.
  HWND AnimWindow() {
    HWND anim = nullptr;
    for (const auto& p : Pushes().pushes)
      if (p.wnd != dlg) anim = p.wnd;
    return anim;
  }
  LRESULT HitAt(int x, int y) {  // window coordinates
    RECT wr{};
    GetWindowRect(dlg, &wr);
    return SendMessageW(dlg, WM_NCHITTEST, 0, MAKELPARAM(wr.left + x, wr.top + y));
  }
};

TEST_F(DialogFrameTest, TitleIsPaintedFromTheSkinAndTheSystemMenuStyleIsTakenOff) {
  TacDialogWnd* f = Frame();
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(GetWindowLongPtrW(dlg, GWL_STYLE) & WS_SYSMENU);
  EXPECT_TRUE(f->VisibleClose());  // as the dialog asked for it
  const int caption = f->CaptionHeight();
  ASSERT_GT(caption, 0);
  EXPECT_EQ(f->HeaderHeight(), f->BorderWidth() + caption);
  // A point of the title left of the caption text, and one in the title's last row.
  const int y = f->BorderWidth() + caption - 1;
  EXPECT_EQ(SurfacePixel(dlg, f->BorderWidth() + 1, y), COLORREF(kTitleColor));
  EXPECT_EQ(SurfacePixel(dlg, 150, y), COLORREF(kTitleColor));
  // Two title buttons, close at the right, minimise to its left.
  EXPECT_FALSE(f->ButtonClose.cpRect.IsEmpty());
  EXPECT_FALSE(f->ButtonMin.cpRect.IsEmpty());
  EXPECT_TRUE(f->ButtonMax.cpRect.IsEmpty());
  EXPECT_LT(f->ButtonMin.cpRect.Right, f->ButtonClose.cpRect.Left + 1);
  EXPECT_EQ(f->TitleBtnsWidth(), 16);
  // The border's transparent corners are cut out of the window.
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(dlg, rgn), ERROR);
  EXPECT_FALSE(PtInRegion(rgn, 0, 0));
  EXPECT_FALSE(PtInRegion(rgn, 299, 199));
  EXPECT_TRUE(PtInRegion(rgn, 2, 2));
  DeleteObject(rgn);
}

TEST_F(DialogFrameTest, TitleButtonsAnswerTheirCodesAndTheRestFallsBackToTheDialog) {
  TacDialogWnd* f = Frame();
  ASSERT_NE(f, nullptr);
  const TRect close = f->ButtonClose.cpRect, min = f->ButtonMin.cpRect;
  const int band = (close.Top + close.Bottom) / 2;
  struct Case {
    const char* name;
    int x, y;
    LRESULT code;
  } cases[] = {
      {"close button", (close.Left + close.Right) / 2, band, HTCLOSE},
      {"minimise button", (min.Left + min.Right) / 2, band, HTMINBUTTON},
      {"the icon", f->BorderWidth() + 2, band, HTSYSMENU},
      {"title band between icon and buttons", 120, band, HTCAPTION},
      {"caption above the band", 120, close.Top - 1, HTCAPTION},
      {"caption below the band", 120, close.Bottom + 1, HTCAPTION},
      {"client", 150, 100, HTCLIENT},
  };
  for (const Case& c : cases) EXPECT_EQ(HitAt(c.x, c.y), c.code) << c.name;
  // The hot button follows the cursor and clears off the buttons.
  HitAt((close.Left + close.Right) / 2, band);
  EXPECT_EQ(f->CurrentHT, HTCLOSE);
  EXPECT_EQ(f->ButtonClose.cpState, 1);
  HitAt(150, 100);
  EXPECT_EQ(f->CurrentHT, 0);
  EXPECT_EQ(f->ButtonClose.cpState, 0);
}

TEST_F(DialogFrameTest, ATitleButtonActsOnlyWhenReleasedOverItself) {
  TacDialogWnd* f = Frame();
  ASSERT_NE(f, nullptr);
  SysCommandRecorder recorder(dlg);
  const std::vector<WPARAM>& sysCommands = SysCommandRecorder::Commands();
  RECT wr{};
  GetWindowRect(dlg, &wr);
  const TRect close = f->ButtonClose.cpRect, min = f->ButtonMin.cpRect;
  auto press = [&](const TRect& down, POINT up) {
    const POINT p{wr.left + (down.Left + down.Right) / 2, wr.top + (down.Top + down.Bottom) / 2};
    InjectMouseMove(p.x, p.y);
    InjectMouseButton(TMouseButton::Left, true, p.x, p.y);
    Application->ProcessMessages();
    InjectMouseMove(wr.left + up.x, wr.top + up.y);
    InjectMouseButton(TMouseButton::Left, false, wr.left + up.x, wr.top + up.y);
    Application->ProcessMessages();
  };
  // Pressed on close, released on the client: nothing happens and the button is normal again.
  press(close, POINT{150, 100});
  EXPECT_TRUE(sysCommands.empty());
  EXPECT_EQ(f->ButtonClose.cpState, 0);
  EXPECT_TRUE(IsWindow(dlg));
  // Pressed and released on minimise: the dialog is asked to minimise.
  press(min, POINT{(min.Left + min.Right) / 2, (min.Top + min.Bottom) / 2});
  EXPECT_EQ(sysCommands, std::vector<WPARAM>{SC_MINIMIZE});
}

TEST_F(DialogFrameTest, DoubleClicksOnTheTitle) {
  SysCommandRecorder recorder(dlg);
  const std::vector<WPARAM>& sysCommands = SysCommandRecorder::Commands();
  // No maximise box: a double click on the caption does nothing; on the icon it closes.
  SendMessageW(dlg, WM_NCLBUTTONDBLCLK, HTCAPTION, 0);
  EXPECT_TRUE(sysCommands.empty());
  SendMessageW(dlg, WM_NCLBUTTONDBLCLK, HTSYSMENU, 0);
  EXPECT_EQ(sysCommands, std::vector<WPARAM>{SC_CLOSE});
}

TEST_F(DialogFrameTest, ChildrenGetTheBackgroundAtTheClientArea) {
  TacDialogWnd* f = Frame();
  ASSERT_NE(f, nullptr);
  // A plain dialog section answers its colour, with the framed image placed at the client's origin.
  TacBackgroundInfo info;
  SendSkinCommand(dlg, SKC_GETBGINFO, LPARAM(&info));
  ASSERT_EQ(info.Bmp, f->SkinData->FCacheBmp.get());
  EXPECT_EQ(info.Offset.X, f->OffsetX());
  EXPECT_EQ(info.Offset.Y, f->OffsetY());
  const int x = info.Offset.X + 20, y = info.Offset.Y + 20;
  const auto* row = static_cast<const uint8_t*>(info.Bmp->ScanLine(y));
  EXPECT_EQ(RGB(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]), SurfacePixel(dlg, x, y));
  if (info.BgType == 1) {
    EXPECT_EQ(COLORREF(info.Color), SurfacePixel(dlg, x, y));
  }
}

TEST_F(DialogFrameTest, BackgroundBrushIsOnePerHandler) {
  const LRESULT a = SendMessageW(dlg, WM_CTLCOLORDLG, 0, LPARAM(dlg));
  const LRESULT b = SendMessageW(dlg, WM_CTLCOLORDLG, 0, LPARAM(dlg));
  EXPECT_NE(a, 0);
  EXPECT_EQ(a, b);
}

// A 16 x 16 opaque icon of one colour.
HICON SolidIcon(COLORREF Color) {
  HBITMAP mask = CreateBitmap(16, 16, 1, 1, nullptr);
  HBITMAP color = CreateCompatibleBitmap(nullptr, 16, 16);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, mask);
  RECT all{0, 0, 16, 16};
  FillRect(dc, &all, HBRUSH(GetStockObject(BLACK_BRUSH)));
  SelectObject(dc, color);
  HBRUSH brush = CreateSolidBrush(Color);
  FillRect(dc, &all, brush);
  SelectObject(dc, old);
  ICONINFO ii;
  ii.hbmMask = mask;
  ii.hbmColor = color;
  HICON icon = CreateIconIndirect(&ii);
  DeleteObject(brush);
  DeleteDC(dc);
  DeleteObject(mask);
  DeleteObject(color);
  return icon;
}

// A dialog procedure that keeps the icon it is given, as applications' dialogs do.
WNDPROC iconDialogProc = nullptr;
HICON dialogIcon = nullptr;
LRESULT KeepIcon(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_SETICON) dialogIcon = reinterpret_cast<HICON>(lp);
  if (m == WM_GETICON) return LRESULT(dialogIcon);
  return CallWindowProcW(iconDialogProc, w, m, wp, lp);
}

TEST_F(DialogFrameTest, TitleIconIsDrawnLeftOfTheCaption) {
  TacDialogWnd* f = Frame();
  ASSERT_NE(f, nullptr);
  dialogIcon = nullptr;
  iconDialogProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(dlg, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(&KeepIcon))));
  const TRect r = f->IconRect();
  const int cx = (r.Left + r.Right) / 2, cy = (r.Top + r.Bottom) / 2;
  EXPECT_EQ(SurfacePixel(dlg, cx, cy), COLORREF(kTitleColor));  // no icon yet
  HICON icon = SolidIcon(RGB(255, 0, 0));
  SendMessageW(dlg, WM_SETICON, 0, LPARAM(icon));
  Application->ProcessMessages();
  EXPECT_EQ(f->TitleIcon, icon);
  EXPECT_EQ(SurfacePixel(dlg, cx, cy), RGB(255, 0, 0));
  EXPECT_EQ(SurfacePixel(dlg, r.Right + 1, cy), COLORREF(kTitleColor));
  SetWindowLongPtrW(dlg, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(iconDialogProc)));
  DestroyIcon(icon);
}

TEST_F(DialogFrameTest, CaptionIsInTheCaptionFontOnThePlateOfTheCaptionSection) {
  constexpr TColor kPlate = 0x0000C0;
  SkinFiles plated = DialogSkin();
  plated.options.Section("CAPTION")
      .Key("COLOR", long(kPlate))
      .Key("HOTCOLOR", long(kPlate))
      .Key("FONTCOLOR", 0xFFFFFF)
      .Key("HOTFONTCOLOR", 0xFFFFFF);
  plated.WriteFolder(dir.Path() + "Plate");
  CloseDialog(dlg);
  Manager()->SetSkinName("Plate");
  Application->ProcessMessages();
  dlg = CreateWindowExW(WS_EX_DLGMODALFRAME, MAKEINTATOM(0x8002), "Options",
                        WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 40, 40, 300, 200, nullptr, nullptr,
                        nullptr, nullptr);
  ShowWindow(dlg, SW_SHOW);
  Application->ProcessMessages();
  TacDialogWnd* f = Frame();
  ASSERT_NE(f, nullptr);
  ASSERT_GE(f->FCaptionSkinIndex, 0);
  RedrawWindow(dlg, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  Application->ProcessMessages();
  // The caption's ink: the white pixels of the title.
  auto isInk = [](COLORREF c) { return GetRValue(c) > 0xE0 && GetGValue(c) > 0xE0 && GetBValue(c) > 0xE0; };
  const int top = f->BorderWidth(), bottom = f->HeaderHeight();
  int left = 1000, right = -1, inkTop = 1000, inkBottom = -1, ink = 0;
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < f->ButtonMin.cpRect.Left; ++x)
      if (isInk(SurfacePixel(dlg, x, y))) {
        ++ink;
        left = std::min(left, x);
        right = std::max(right, x);
        inkTop = std::min(inkTop, y);
        inkBottom = std::max(inkBottom, y);
      }
  ASSERT_GE(right, left);
  // As much ink as the caption font (the system's is bold) puts down, more than the plain GUI font.
  auto inkIn = [&](HFONT font) {
    auto b = NewBitmap32(120, 30);
    HDC dc = b->Canvas()->Handle();
    HBRUSH plate = CreateSolidBrush(COLORREF(kPlate));
    RECT all{0, 0, 120, 30};
    FillRect(dc, &all, plate);
    DeleteObject(plate);
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    RECT r{0, 0, 120, 30};
    DrawText(dc, "Options", 7, &r, DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
    int n = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 120; ++x) n += isInk(COLORREF(GetPixel(dc, x, y)));
    return n;
  };
  HFONT captionFont = CreateCaptionFont();
  const int captionInk = inkIn(captionFont), plainInk = inkIn(HFONT(GetStockObject(DEFAULT_GUI_FONT)));
  DeleteObject(captionFont);
  ASSERT_GT(captionInk, plainInk);
  EXPECT_NEAR(ink, captionInk, captionInk / 10) << "plain " << plainInk;
  // The plate reaches 4 pixels past the text at either side; the title shows beyond it.
  const int mid = (inkTop + inkBottom) / 2;
  EXPECT_EQ(SurfacePixel(dlg, right + 3, mid), COLORREF(kPlate));
  EXPECT_EQ(SurfacePixel(dlg, right + 9, mid), COLORREF(kTitleColor));
  EXPECT_EQ(SurfacePixel(dlg, left - 2, mid), COLORREF(kPlate));
}

// Closes every menu as soon as it waits for input, counting them.
WNDPROC popupListProc = nullptr;
int menusShown = 0;
LRESULT CloseMenuWhenIdle(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_ENTERIDLE) {
    ++menusShown;
    EndMenu();
  }
  return CallWindowProcW(popupListProc, w, m, wp, lp);
}

TEST_F(DialogFrameTest, SystemMenuDropsSkinnedFromTheIconAndCaptionAndSendsItsCommands) {
  TacDialogWnd* f = Frame();
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->SystemMenu, nullptr);
  TacSystemMenu* menu = f->SystemMenu.get();
  EXPECT_TRUE(menu->OwnerDraw());  // drawn by the skinned menu support
  menusShown = 0;
  HWND list = PopupListWindow();
  popupListProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(list, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(&CloseMenuWhenIdle))));
  RECT wr{};
  GetWindowRect(dlg, &wr);
  const TRect icon = f->IconRect();
  const LPARAM onIcon = MAKELPARAM(wr.left + icon.Left + 2, wr.top + (icon.Top + icon.Bottom) / 2);
  SendMessageW(dlg, WM_NCLBUTTONDOWN, HTSYSMENU, onIcon);
  SendMessageW(dlg, WM_NCRBUTTONUP, HTCAPTION, MAKELPARAM(wr.left + 120, wr.top + 10));
  SendMessageW(dlg, WM_NCRBUTTONUP, HTCLIENT, MAKELPARAM(wr.left + 120, wr.top + 100));  // not on the title
  SetWindowLongPtrW(list, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(popupListProc)));
  EXPECT_EQ(menusShown, 2);

  // A dialog with a minimise box only, sizeable, not zoomed.
  struct Item {
    const char* name;
    TMenuItem* item;
    bool visible, enabled;
  } items[] = {
      {"restore", menu->ItemRestore, true, false}, {"move", menu->ItemMove, true, true},
      {"size", menu->ItemSize, true, true},        {"minimise", menu->ItemMinimize, true, true},
      {"maximise", menu->ItemMaximize, false, false}, {"close", menu->ItemClose, true, true},
  };
  for (const Item& i : items) {
    EXPECT_EQ(i.item->Visible(), i.visible) << i.name;
    EXPECT_EQ(i.item->Enabled(), i.enabled) << i.name;
  }
  EXPECT_EQ(menu->ItemClose->ShortCut(), TShortCut(scAlt | VK_F4));

  {
    SysCommandRecorder recorder(dlg);
    menu->ItemMinimize->Click();
    menu->ItemClose->Click();
  }
  EXPECT_EQ(SysCommandRecorder::Commands(), (std::vector<WPARAM>{SC_MINIMIZE, SC_CLOSE}));
}

// What the drag looked like at the first blend step, then the release.
struct DragProbe {
  HWND dlg = nullptr;
  POINT drop{};
  bool layered = false;
  BYTE alpha = 255;
};
DragProbe dragProbe;
void ProbeAndRelease(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  dragProbe.layered = GetWindowLongPtrW(dragProbe.dlg, GWL_EXSTYLE) & WS_EX_LAYERED;
  GetLayeredWindowAttributes(dragProbe.dlg, nullptr, &dragProbe.alpha, nullptr);
  InjectMouseButton(TMouseButton::Left, false, dragProbe.drop.x, dragProbe.drop.y);
}

TEST_F(DialogFrameTest, DraggingTheCaptionMakesTheDialogTranslucentUntilReleased) {
  TacDialogWnd* f = Frame();
  ASSERT_NE(f, nullptr);
  auto* m = static_cast<TsSkinManager*>(manager.get());
  m->AnimEffects.BlendOnMoving.Active = true;
  m->AnimEffects.BlendOnMoving.BlendValue = 100;
  RECT wr{};
  GetWindowRect(dlg, &wr);
  const POINT from{wr.left + 120, wr.top + 10};
  dragProbe = DragProbe{dlg, POINT{wr.left + 160, wr.top + 50}};
  Headless().QueueInput([from] { InjectMouseButton(TMouseButton::Left, true, from.x, from.y); });
  Headless().QueueInput([this] {
    // Due after the blend timer, which is older: the probe sees one blend step.
    SetTimer(nullptr, 0, 12, &ProbeAndRelease);
    Headless().AdvanceClock(12);
    InjectMouseMove(dragProbe.drop.x, dragProbe.drop.y);
  });
  Application->ProcessMessages();
  EXPECT_EQ(Headless().QueuedInput(), 0u);
  EXPECT_TRUE(dragProbe.layered);
  EXPECT_EQ(dragProbe.alpha, 255 - (255 - 100) / 30);
  // Let go: opaque, no longer layered, where it was dropped.
  EXPECT_FALSE(GetWindowLongPtrW(dlg, GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_EQ(f->FormState & TacDialogWnd::kBlendMoving, 0u);
  RECT after{};
  GetWindowRect(dlg, &after);
  EXPECT_EQ(after.left, wr.left + 40);
  EXPECT_EQ(after.top, wr.top + 40);
}

TEST_F(DialogFrameTest, WithoutTheFormsLibraryExtendedBordersLeaveTheFrameAlone) {
  // The border window comes from the forms library; without it the dialog keeps painting its own frame.
  TacDialogWnd* f = Frame();
  ASSERT_NE(f, nullptr);
  auto* m = static_cast<TsSkinManager*>(manager.get());
  m->SetExtendedBorders(true);
  ASSERT_TRUE(m->ExtendedBorders());
  RedrawWindow(dlg, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  Application->ProcessMessages();
  EXPECT_EQ(f->BorderForm, nullptr);
  EXPECT_EQ(f->OffsetX(), f->BorderWidth());
  EXPECT_EQ(f->ShadowSize(), TRect());
  EXPECT_EQ(SurfacePixel(dlg, f->BorderWidth() + 1, f->HeaderHeight() - 1), COLORREF(kTitleColor));
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(dlg, rgn), ERROR);
  EXPECT_FALSE(PtInRegion(rgn, 0, 0));
  EXPECT_TRUE(PtInRegion(rgn, 2, 2));
  DeleteObject(rgn);
}

TEST_F(DialogFrameTest, ShownDialogFadesInFromItsPictureThenShowsItself) {
  TacDialogWnd* f = Frame();
  ASSERT_NE(f, nullptr);
  TsSkinManager* m = Manager();
  m->AnimEffects.DialogShow.Time = 48;  // 4 steps: 5 frames of 51
  m->AnimEffects.DialogShow.Mode = atFading;
  ShowWindow(dlg, SW_HIDE);
  Application->ProcessMessages();
  Pushes().pushes.clear();

  ShowWindow(dlg, SW_SHOW);
  Application->ProcessMessages();
  HWND anim = AnimWindow();
  ASSERT_NE(anim, nullptr);
  EXPECT_EQ(DistinctAlphas(Pushes().AlphasOf(anim)), (std::vector<BYTE>{51, 102, 153, 204, 255}));
  EXPECT_FALSE(IsWindow(anim));
  EXPECT_TRUE(IsWindowVisible(dlg));
  EXPECT_FALSE(GetWindowLongPtrW(dlg, GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_FALSE(FormAnimating);
  EXPECT_EQ(SurfacePixel(dlg, f->BorderWidth() + 1, f->HeaderHeight() - 1), COLORREF(kTitleColor));

  // Without the effect, with no time for it or with animations not allowed, the dialog shows at once.
  struct Case {
    const char* what;
    bool active;
    uint16_t time;
    bool allowed;
  } cases[] = {{"off", false, 48, true}, {"no time", true, 0, true}, {"not allowed", true, 48, false}};
  for (const Case& c : cases) {
    ShowWindow(dlg, SW_HIDE);
    Application->ProcessMessages();
    m->AnimEffects.DialogShow.Active = c.active;
    m->AnimEffects.DialogShow.Time = c.time;
    m->Effects.AllowAnimation = c.allowed;
    Pushes().pushes.clear();
    ShowWindow(dlg, SW_SHOW);
    Application->ProcessMessages();
    EXPECT_EQ(AnimWindow(), nullptr) << c.what;
    EXPECT_TRUE(IsWindowVisible(dlg)) << c.what;
  }
}

TEST_F(DialogFrameTest, CancelledDialogFadesOutFromItsPictureAndOtherButtonsFromItsPaintedImage) {
  TacDialogWnd* f = Frame();
  ASSERT_NE(f, nullptr);
  TsSkinManager* m = Manager();
  m->AnimEffects.DialogHide.Time = 48;  // 4 steps of 63.75
  m->AnimEffects.DialogHide.Mode = atFading;
  HideOnButtonCommand closer(dlg);
  RECT wr{};
  GetWindowRect(dlg, &wr);
  Pushes().pushes.clear();

  SendMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
  EXPECT_FALSE(IsWindowVisible(dlg));
  HWND anim = AnimWindow();
  ASSERT_NE(anim, nullptr);
  EXPECT_EQ(f->CoverForm, nullptr);  // the animation took the picture over
  // The picture stands where the dialog stood and shows its skinned title.
  RECT ar{};
  GetWindowRect(anim, &ar);
  EXPECT_EQ(ar.left, wr.left);
  EXPECT_EQ(ar.top, wr.top);
  EXPECT_EQ(SurfacePixel(anim, f->BorderWidth() + 1, f->HeaderHeight() - 1), COLORREF(kTitleColor));
  RunDialogClock(Headless(), 6 * int(kAnimStep));
  EXPECT_EQ(DistinctAlphas(Pushes().AlphasOf(anim)), (std::vector<BYTE>{255, 191, 128, 64}));
  EXPECT_FALSE(IsWindow(anim));
  EXPECT_FALSE(IsWindowVisible(dlg));
  EXPECT_FALSE(GetWindowLongPtrW(dlg, GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_FALSE(FormAnimating);

  // Shown again, the dialog paints afresh: no trace of the closing picture.
  ShowWindow(dlg, SW_SHOW);
  Application->ProcessMessages();
  EXPECT_FALSE(f->AnimClosing);
  EXPECT_EQ(SurfacePixel(dlg, f->BorderWidth() + 1, f->HeaderHeight() - 1), COLORREF(kTitleColor));

  // Other buttons take no picture of the client part: the dialog fades out from its painted image.
  // Without the effect nothing plays and nothing is left behind.
  struct Case {
    const char* what;
    WPARAM command;
    bool active;
  } cases[] = {{"OK", IDOK, true}, {"No", IDNO, true}, {"Cancel, effect off", IDCANCEL, false}};
  for (const Case& c : cases) {
    ShowWindow(dlg, SW_SHOW);
    Application->ProcessMessages();
    m->AnimEffects.DialogHide.Active = c.active;
    Pushes().pushes.clear();
    SendMessageW(dlg, WM_COMMAND, c.command, 0);
    EXPECT_FALSE(IsWindowVisible(dlg)) << c.what;
    EXPECT_FALSE(f->AnimClosing) << c.what;
    EXPECT_EQ(f->CoverForm, nullptr) << c.what;
    HWND a = AnimWindow();
    EXPECT_EQ(a != nullptr, c.active) << c.what;
    if (a) {
      EXPECT_EQ(SurfacePixel(a, f->BorderWidth() + 1, f->HeaderHeight() - 1), COLORREF(kTitleColor)) << c.what;
      RunDialogClock(Headless(), 6 * int(kAnimStep));
      EXPECT_EQ(DistinctAlphas(Pushes().AlphasOf(a)), (std::vector<BYTE>{255, 191, 128, 64})) << c.what;
      EXPECT_FALSE(IsWindow(a)) << c.what;
    }
  }
}

}  // namespace
