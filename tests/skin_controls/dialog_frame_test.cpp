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
  // One look for the frame, active or not (a state without colours of its own would be white).
  s.options.Section("DIALOG").Key("PARENTCLASS", "FORM").Key("COLOR", 0xDDDDDD).Key("STATES", 1);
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
    OpenDialog();
  }
  // The test's dialog, shown: a caption, a system menu and a minimise box.
  void OpenDialog() {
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
  // The dialog again, made under another skin.
  void Reopen(const SkinFiles& Skin, const std::string& Name) {
    Skin.WriteFolder(dir.Path() + Name);
    CloseDialog(dlg);
    Manager()->SetSkinName(Name);
    Application->ProcessMessages();
    OpenDialog();
  }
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

// The frame (and the client background painted from it) wears the dialog
// section's active look while the dialog is active, its normal look after
// another window took the activation, and the active one again when it comes back.
TEST_F(DialogFrameTest, FrameFollowsTheDialogsActivation) {
  constexpr TColor kActive = 0x3070E0;
  SkinFiles s = DialogSkin();
  for (auto& [name, keys] : s.options.sections)
    if (name == "DIALOG") {
      for (auto& [k, v] : keys)
        if (k == "STATES") v = "2";
      keys.emplace_back("HOTCOLOR", std::to_string(long(kActive)));
    }
  Reopen(s, "Activated");
  TacDialogWnd* f = Frame();
  ASSERT_NE(f, nullptr);
  SetActiveWindow(dlg);
  Application->ProcessMessages();
  const int x = f->OffsetX() + 40, y = f->OffsetY() + 60;  // in the client part, away from the title
  EXPECT_TRUE(f->FormActive());
  EXPECT_EQ(SurfacePixel(dlg, x, y), COLORREF(kActive));
  HWND other = CreateWindowExW(0, MAKEINTATOM(0x8002), "Other", WS_POPUP | WS_CAPTION, 400, 40, 120, 80, nullptr,
                               nullptr, nullptr, nullptr);
  ShowWindow(other, SW_SHOW);
  SetActiveWindow(other);
  Application->ProcessMessages();
  EXPECT_FALSE(f->FormActive());
  EXPECT_EQ(SurfacePixel(dlg, x, y), COLORREF(0xDDDDDD));
  SetActiveWindow(dlg);
  Application->ProcessMessages();
  EXPECT_EQ(SurfacePixel(dlg, x, y), COLORREF(kActive));
  DestroyWindow(other);
  Application->ProcessMessages();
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

// The help button, clicked, asks for context help.
TEST_F(DialogFrameTest, HelpButtonClickedAsksForHelp) {
  SkinFiles s = DialogSkin();
  s.options.sections.at(0).second.emplace_back("BICONHELP", GlyphValue(TRect(24, 0, 32, 8), 1, 0));
  Reopen(s, "Help");
  CloseDialog(dlg);
  dlg = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTEXTHELP, MAKEINTATOM(0x8002), "Help",
                        WS_POPUP | WS_CAPTION | WS_SYSMENU, 40, 40, 300, 200, nullptr, nullptr, nullptr, nullptr);
  ShowWindow(dlg, SW_SHOW);
  Application->ProcessMessages();
  TacDialogWnd* f = Frame();
  ASSERT_NE(f, nullptr);
  const TRect help = f->ButtonHelp.cpRect;
  ASSERT_FALSE(help.IsEmpty());
  SysCommandRecorder recorder(dlg);
  RECT wr{};
  GetWindowRect(dlg, &wr);
  const POINT p{wr.left + (help.Left + help.Right) / 2, wr.top + (help.Top + help.Bottom) / 2};
  InjectMouseMove(p.x, p.y);
  InjectMouseButton(TMouseButton::Left, true, p.x, p.y);
  Application->ProcessMessages();
  InjectMouseButton(TMouseButton::Left, false, p.x, p.y);
  Application->ProcessMessages();
  EXPECT_EQ(SysCommandRecorder::Commands(), std::vector<WPARAM>{0xF180});
}

TEST_F(DialogFrameTest, PressOnTheTitleMovesANormalOrMinimisedDialogButNotAMaximisedOne) {
  struct Case {
    const char* what;
    int show;
    std::vector<WPARAM> commands;
  } cases[] = {{"normal", SW_RESTORE, {SC_MOVE}},
               {"maximised", SW_SHOWMAXIMIZED, {}},
               {"minimised", SW_MINIMIZE, {SC_MOVE}}};
  for (const Case& c : cases) {
    ShowWindow(dlg, c.show);
    Application->ProcessMessages();
    TacDialogWnd* f = Frame();
    ASSERT_NE(f, nullptr) << c.what;
    RECT wr{};
    GetWindowRect(dlg, &wr);
    // Left of the middle of the title, away from its buttons.
    const POINT p{wr.left + 40, wr.top + f->BorderWidth() + f->CaptionHeight() / 2};
    SysCommandRecorder recorder(dlg);
    InjectMouseMove(p.x, p.y);
    InjectMouseButton(TMouseButton::Left, true, p.x, p.y);
    Application->ProcessMessages();
    InjectMouseButton(TMouseButton::Left, false, p.x, p.y);
    Application->ProcessMessages();
    EXPECT_EQ(SysCommandRecorder::Commands(), c.commands) << c.what;
  }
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
  ASSERT_NE(f->TitleGlyph, nullptr);
  EXPECT_EQ(f->TitleGlyph->Canvas()->Pixels(8, 8), TColor(RGB(255, 0, 0)));
  EXPECT_EQ(SurfacePixel(dlg, cx, cy), RGB(255, 0, 0));
  EXPECT_EQ(SurfacePixel(dlg, r.Right + 1, cy), COLORREF(kTitleColor));
  // An icon that cannot be drawn (gone since) gives way to the system's application icon: a light window in a dark frame.
  DestroyIcon(icon);
  SendMessageW(dlg, WM_SETICON, 0, LPARAM(icon));
  Application->ProcessMessages();
  EXPECT_EQ(SurfacePixel(dlg, cx, cy), RGB(0xF4, 0xF4, 0xF4));
  EXPECT_LT(GetRValue(SurfacePixel(dlg, cx, r.Top + 2)), 0x80);
  SetWindowLongPtrW(dlg, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(iconDialogProc)));
}

TEST_F(DialogFrameTest, CaptionIsInTheCaptionFontOnThePlateOfTheCaptionSection) {
  constexpr TColor kPlate = 0x0000C0;
  SkinFiles plated = DialogSkin();
  plated.options.Section("CAPTION")
      .Key("COLOR", long(kPlate))
      .Key("HOTCOLOR", long(kPlate))
      .Key("FONTCOLOR", 0xFFFFFF)
      .Key("HOTFONTCOLOR", 0xFFFFFF);
  Reopen(plated, "Plate");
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


TEST_F(DialogFrameTest, SkinChangeRepaintsAnOpenDialogAndItsControlsWithTheirHandlersKept) {
  TacHookedProvider* p = FindProvider(dlg);
  TacDialogWnd* f = Frame();
  ASSERT_NE(f, nullptr);
  HWND button = CreateWindowExW(0, "button", "OK", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 20, 20, 80, 24, dlg, nullptr,
                                nullptr, nullptr);
  SendMessageW(dlg, WM_USER + 1, 0, 0);
  TacMainWnd* buttonHandler = reinterpret_cast<TacMainWnd*>(SendSkinCommand(button, SKC_GETHANDLER));
  ASSERT_NE(buttonHandler, nullptr);
  // The new skin: another title colour, and a section ahead of all others, so that every section's index moves.
  constexpr TColor kNewTitle = 0x0000C0;
  SkinFiles changed = DialogSkin();
  for (auto& [name, keys] : changed.options.sections)
    if (name == "DIALOGTITLE")
      for (auto& [k, v] : keys)
        if (k == "COLOR" || k == "HOTCOLOR") v = std::to_string(long(kNewTitle));
  changed.options.sections.insert(changed.options.sections.begin() + 1, {"AHEAD", {{"COLOR", "255"}}});
  changed.WriteFolder(dir.Path() + "Changed");
  const int oldButtonIndex = buttonHandler->SkinData->SkinIndex;
  Manager()->SetSkinName("Changed");
  for (int i = 0; i < 3; ++i) {
    RedrawWindow(dlg, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Application->ProcessMessages();
  }
  // The same provider, frame handler and control handler, each following the new skin.
  EXPECT_EQ(FindProvider(dlg), p);
  EXPECT_EQ(Frame(), f);
  EXPECT_EQ(f->Provider, p);
  EXPECT_EQ(HookProviders->size(), 1u);
  EXPECT_EQ(reinterpret_cast<TacMainWnd*>(SendSkinCommand(button, SKC_GETHANDLER)), buttonHandler);
  EXPECT_EQ(SurfacePixel(dlg, 150, f->BorderWidth() + f->CaptionHeight() - 1), COLORREF(kNewTitle));
  EXPECT_EQ(buttonHandler->SkinData->SkinIndex, Manager()->GetSkinIndex("BUTTON"));
  EXPECT_NE(buttonHandler->SkinData->SkinIndex, oldButtonIndex);
}


// The dialog's own procedure as a dialog procedure: records the messages
// that reach it and answers WM_GETDLGCODE and WM_SYSCOMMAND itself.
std::vector<UINT> ownMessages;
LONG_PTR RecordingDialogProc(HWND w, UINT m, WPARAM, LPARAM) {
  ownMessages.push_back(m);
  if (m == WM_GETDLGCODE) {
    SetWindowLongPtrW(w, DWLP_MSGRESULT, DLGC_WANTALLKEYS);
    return TRUE;
  }
  return m == WM_SYSCOMMAND;  // no modal loop, no size change
}

bool Reached(UINT m) { return std::find(ownMessages.begin(), ownMessages.end(), m) != ownMessages.end(); }

TEST_F(DialogFrameTest, MessagesReachTheDialogAndRepaintAsItsTableSays) {
  TacDialogWnd* f = Frame();
  ASSERT_NE(f, nullptr);
  SetWindowLongPtrW(dlg, DWLP_DLGPROC, LONG_PTR(reinterpret_cast<uintptr_t>(&RecordingDialogProc)));
  const int titleY = f->BorderWidth() + f->CaptionHeight() - 1;
  // Paints over the title, as a stale screen would show it.
  auto spoilTitle = [&] {
    HDC dc = GetWindowDC(dlg);
    RECT r{f->BorderWidth(), f->BorderWidth(), 200, f->HeaderHeight()};
    FillRect(dc, &r, HBRUSH(GetStockObject(BLACK_BRUSH)));
    ReleaseDC(dlg, dc);
  };
  auto titleShown = [&] { return SurfacePixel(dlg, 150, titleY) == COLORREF(kTitleColor); };
  // A child added after the dialog was skinned: it has no handler until the dialog takes its children again.
  auto newChild = [&] {
    return CreateWindowExW(0, "button", "Late", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 150, 100, 80, 24, dlg, nullptr,
                           nullptr, nullptr);
  };
  struct Row {
    const char* what;
    std::function<void()> before;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    bool toOwnProc;
    std::function<void(LRESULT)> check;
  };
  HWND late = nullptr;
  HWND hot = CreateWindowExW(0, "static", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, dlg, nullptr, nullptr, nullptr);
  DRAWITEMSTRUCT item{};
  HDC itemDc = CreateCompatibleDC(nullptr);
  const std::vector<Row> rows = {
      {"focus repaints the frame", spoilTitle, WM_SETFOCUS, 0, 0, true,
       [&](LRESULT) { EXPECT_TRUE(titleShown()); }},
      {"enabling repaints the frame", spoilTitle, WM_ENABLE, TRUE, 0, true,
       [&](LRESULT) { EXPECT_TRUE(titleShown()); }},
      {"the dialog wants no keys of its own", nullptr, WM_GETDLGCODE, 0, 0, false,
       [](LRESULT r) { EXPECT_EQ(r, 0); }},
      {"an owner-drawn static draws on a clear background",
       [&] {
         item.CtlType = ODT_STATIC;
         item.hDC = itemDc;
         SetBkMode(itemDc, OPAQUE);
       },
       WM_DRAWITEM, 0, LPARAM(&item), true, [&](LRESULT) { EXPECT_EQ(GetBkMode(itemDc), TRANSPARENT); }},
      {"an owner-drawn button keeps its background mode",
       [&] {
         item.CtlType = ODT_BUTTON;
         SetBkMode(itemDc, OPAQUE);
       },
       WM_DRAWITEM, 0, LPARAM(&item), true, [&](LRESULT) { EXPECT_EQ(GetBkMode(itemDc), OPAQUE); }},
      {"the mouse over the dialog leaves no control hot",
       [&] { EXPECT_TRUE(Manager()->SetActiveControl(hot)); }, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5), true,
       [&](LRESULT) { EXPECT_EQ(Manager()->ActiveControl(), nullptr); }},
      {"user message 1 takes new children", [&] { late = newChild(); }, WM_USER + 1, 0, 0, true,
       [&](LRESULT) { EXPECT_TRUE(IsWindowSkinned(late)); }},
      {"message 0x52C takes new children", [&] { late = newChild(); }, 0x52C, 0, 0, true,
       [&](LRESULT) { EXPECT_TRUE(IsWindowSkinned(late)); }},
      {"message 0x52E takes new children and repaints the frame",
       [&] {
         late = newChild();
         spoilTitle();
       },
       0x52E, 0, 0, true,
       [&](LRESULT) {
         EXPECT_TRUE(IsWindowSkinned(late));
         EXPECT_TRUE(titleShown());
       }},
      {"skin command 28 takes new children", [&] { late = newChild(); }, WM_SKINCOMMAND, SkinCommandWParam(28), 0,
       true, [&](LRESULT) { EXPECT_TRUE(IsWindowSkinned(late)); }},
      {"hidden, a fading title button stops",
       [&] { f->ButtonClose.cpTimer = new TacThreadedTimer(nullptr); }, CM_VISIBLECHANGED, 0, 0, true,
       [&](LRESULT) { EXPECT_EQ(f->ButtonClose.cpTimer, nullptr); }},
      {"dragging by the caption paints what is pending first",
       [&] { InvalidateRect(dlg, nullptr, TRUE); }, WM_SYSCOMMAND, 0xF012, 0, true,
       [&](LRESULT) { EXPECT_FALSE(GetUpdateRect(dlg, nullptr, FALSE)); }},
      {"restoring leaves no title button hot", [&] { f->SetHotHT(HTMINBUTTON); }, WM_SYSCOMMAND, SC_RESTORE, 0,
       true,
       [&](LRESULT) {
         EXPECT_EQ(f->CurrentHT, 0);
         EXPECT_EQ(f->ButtonMin.cpState, 0);
       }},
      {"maximising leaves no title button hot", [&] { f->SetHotHT(HTCLOSE); }, WM_SYSCOMMAND, SC_MAXIMIZE, 0, true,
       [&](LRESULT) {
         EXPECT_EQ(f->CurrentHT, 0);
         EXPECT_EQ(f->ButtonClose.cpState, 0);
       }},
      {"updating on", nullptr, WM_SKINCOMMAND, SkinCommandWParam(SKC_SETUPDATING, 1), 0, true,
       [&](LRESULT) {
         EXPECT_EQ(SendSkinCommand(dlg, SKC_ISUPDATING), 1);
         EXPECT_TRUE(f->SkinData->BGChanged);
       }},
      {"updating off", nullptr, WM_SKINCOMMAND, SkinCommandWParam(SKC_SETUPDATING, 0), 0, true,
       [&](LRESULT) { EXPECT_EQ(SendSkinCommand(dlg, SKC_ISUPDATING), 0); }},
      {"a gradient in the dialog's look is a complex background",
       [&] { Manager()->gd[size_t(f->SkinData->SkinIndex)].Props[0].GradientPercent = 30; }, WM_SKINCOMMAND,
       SkinCommandWParam(SKC_COMPLEXBG), 0, false,
       [&](LRESULT r) {
         EXPECT_EQ(r, 1);
         Manager()->gd[size_t(f->SkinData->SkinIndex)].Props[0].GradientPercent = 0;
         EXPECT_EQ(SendSkinCommand(dlg, SKC_COMPLEXBG), 0) << "a plain colour is not";
       }},
      {"the background colour is the dialog section's", nullptr, WM_SKINCOMMAND, SkinCommandWParam(SKC_GETBGCOLOR), 0,
       false, [&](LRESULT r) { EXPECT_EQ(TColor(r), TColor(0xDDDDDD)); }},
      {"the client part's offset in the window", nullptr, WM_SKINCOMMAND, SkinCommandWParam(SKC_GETCLIENTOFFSET), 0,
       false,
       [&](LRESULT r) {
         RECT wr{}, cr{};
         GetWindowRect(dlg, &wr);
         GetClientRect(dlg, &cr);
         POINT c{0, 0};
         ClientToScreen(dlg, &c);
         EXPECT_EQ(LOWORD(r), c.x - wr.left);
         EXPECT_EQ(HIWORD(r), c.y - wr.top);
       }},
  };
  for (const Row& row : rows) {
    if (row.before) row.before();
    ownMessages.clear();
    const LRESULT r = SendMessageW(dlg, row.msg, row.wp, row.lp);
    EXPECT_EQ(Reached(row.msg), row.toOwnProc) << row.what;
    {
      SCOPED_TRACE(row.what);
      row.check(r);
    }
    Application->ProcessMessages();
  }
  DeleteDC(itemDc);
  SetWindowLongPtrW(dlg, DWLP_DLGPROC, 0);
}

TEST_F(DialogFrameTest, StateQueryAnswersForTheDialogSectionByTheSkinsVersion) {
  TacDialogWnd* f = Frame();
  ASSERT_NE(f, nullptr);
  TsSkinManager* m = Manager();
  const int index = f->SkinData->SkinIndex;
  ASSERT_GE(index, 0);
  struct Case {
    double version;
    bool ownStates;
    LRESULT answer;
  } cases[] = {{10.25, false, 1}, {11, false, 1}, {10.2, true, 1}, {10.2, false, -1}};
  const double version = m->CommonSkinData.Version;
  const bool states = m->gd[size_t(index)].ReservedBoolean;
  for (const Case& c : cases) {
    m->CommonSkinData.Version = c.version;
    m->gd[size_t(index)].ReservedBoolean = c.ownStates;
    TacStateQuery q;
    EXPECT_EQ(SendSkinCommand(dlg, SKC_GETSTATESKIN, LPARAM(&q)), c.answer) << c.version << " " << c.ownStates;
    EXPECT_EQ(q.SkinIndex, c.answer == 1 ? index : -1) << c.version << " " << c.ownStates;
  }
  m->CommonSkinData.Version = version;
  m->gd[size_t(index)].ReservedBoolean = states;
}


TEST_F(DialogFrameTest, TitleButtonsStandAtTheTopOfTheTitleWhenTheSkinAlignsThemSo) {
  TacDialogWnd* f = Frame();
  ASSERT_NE(f, nullptr);
  const int centred = (f->BorderWidth() + f->CaptionHeight() - f->ButtonHeight(f->ButtonClose)) / 2;
  ASSERT_GT(centred, 0);
  EXPECT_EQ(f->ButtonClose.cpRect.Top, centred);
  SkinFiles top = DialogSkin();
  top.options.sections.at(0).second.emplace_back("BIVALIGN", "1");
  Reopen(top, "Top");
  f = Frame();
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->ButtonClose.cpHaveAlignment);
  EXPECT_EQ(f->ButtonClose.cpRect.Top, 0);
  EXPECT_EQ(f->ButtonMin.cpRect.Top, 0);
  // The buttons answer the mouse where they are drawn, their top row too.
  const int mid = (f->ButtonClose.cpRect.Left + f->ButtonClose.cpRect.Right) / 2;
  EXPECT_EQ(HitAt(mid, 0), HTCLOSE);
  EXPECT_EQ(HitAt(mid, f->ButtonClose.cpRect.Bottom), HTCLOSE);
  EXPECT_NE(HitAt(mid, f->ButtonClose.cpRect.Bottom + 1), HTCLOSE);
}

// Answers the dialog's question whether it keeps a region of its own.
LONG_PTR KeepsOwnRegion(HWND w, UINT m, WPARAM wp, LPARAM) {
  if (m != 0xBC4D) return FALSE;
  SetWindowLongPtrW(w, DWLP_MSGRESULT, LONG_PTR(wp));
  return TRUE;
}

TEST_F(DialogFrameTest, RegionCutsTheTitlesCornersAndSparesAWindowThatKeepsItsOwn) {
  // The dialog's section without a border, its title with one: only the title's corners are cut.
  SkinFiles titled = DialogSkin();
  for (auto& [name, keys] : titled.options.sections) {
    if (name == "DIALOG") keys = {{"COLOR", std::to_string(0xDDDDDD)}};
    if (name == "DIALOGTITLE") keys.emplace_back("BORDERSMASK", BorderValue(TRect(0, 0, 24, 12), 0, 0, 0, 0, 2, 0, 1, 3));
  }
  Reopen(titled, "Titled");
  TacDialogWnd* f = Frame();
  ASSERT_NE(f, nullptr);
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(dlg, rgn), ERROR);
  struct Probe {
    int x, y;
    bool inside;
  } probes[] = {{0, 0, false}, {299, 0, false}, {1, 1, false}, {2, 2, true}, {0, 199, true}, {299, 199, true}};
  for (const Probe& p : probes) EXPECT_EQ(bool(PtInRegion(rgn, p.x, p.y)), p.inside) << p.x << "," << p.y;

  // A dialog that answers it keeps its own region through a size change.
  SetWindowLongPtrW(dlg, DWLP_DLGPROC, LONG_PTR(reinterpret_cast<uintptr_t>(&KeepsOwnRegion)));
  SetWindowRgn(dlg, CreateRectRgn(10, 10, 100, 100), TRUE);
  SetWindowPos(dlg, nullptr, 0, 0, 320, 210, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RedrawWindow(dlg, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  Application->ProcessMessages();
  ASSERT_NE(GetWindowRgn(dlg, rgn), ERROR);
  EXPECT_TRUE(PtInRegion(rgn, 50, 50));
  EXPECT_FALSE(PtInRegion(rgn, 5, 5));
  EXPECT_FALSE(PtInRegion(rgn, 150, 150));
  SetWindowLongPtrW(dlg, DWLP_DLGPROC, 0);
  DeleteObject(rgn);
}

// A child that paints itself red and counts the refresh commands it hears.
int childRefreshes = 0;
LRESULT RedChild(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_SKINCOMMAND && int((wp >> 16) & 0xFFFF) == SKC_REFRESH) ++childRefreshes;
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    RECT r{};
    GetClientRect(w, &r);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(dc, &r, red);
    DeleteObject(red);
    EndPaint(w, &ps);
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

TEST_F(DialogFrameTest, ClientBackgroundLeavesTheChildrenAloneButForGroupBoxesAndRefreshesThem) {
  TacDialogWnd* f = Frame();
  ASSERT_NE(f, nullptr);
  WNDCLASSEXW wc;
  wc.lpfnWndProc = RedChild;
  wc.lpszClassName = "RedChild";
  RegisterClassExW(&wc);
  HWND plain = CreateWindowExW(0, "RedChild", "", WS_CHILD | WS_VISIBLE, 10, 10, 40, 20, dlg, nullptr, nullptr, nullptr);
  HWND group = CreateWindowExW(0, "RedChild", "", WS_CHILD | WS_VISIBLE | 7, 60, 10, 40, 20, dlg, nullptr, nullptr,
                               nullptr);
  UpdateWindow(plain);
  UpdateWindow(group);
  SendMessageW(dlg, WM_SKINCOMMAND, SkinCommandWParam(SKC_SETUPDATING, 1), 0);
  ASSERT_EQ(SendSkinCommand(dlg, SKC_ISUPDATING), 1);
  childRefreshes = 0;
  HDC dc = GetDC(dlg);
  EXPECT_EQ(SendMessageW(dlg, WM_ERASEBKGND, WPARAM(dc), 0), 1);
  ReleaseDC(dlg, dc);
  const POINT c = [&] {
    POINT p{0, 0};
    RECT wr{};
    GetWindowRect(dlg, &wr);
    ClientToScreen(dlg, &p);
    return POINT{p.x - wr.left, p.y - wr.top};
  }();
  EXPECT_EQ(SurfacePixel(dlg, c.x + 20, c.y + 20), RGB(255, 0, 0)) << "a child is not painted over";
  EXPECT_EQ(SurfacePixel(dlg, c.x + 70, c.y + 20), RGB(0xDD, 0xDD, 0xDD)) << "a group box shows the background";
  EXPECT_EQ(SurfacePixel(dlg, c.x + 150, c.y + 20), RGB(0xDD, 0xDD, 0xDD));
  EXPECT_EQ(childRefreshes, 2);
  EXPECT_EQ(SendSkinCommand(dlg, SKC_ISUPDATING), 0);
}

}  // namespace

namespace {

// The dialog skin with a border of one look and title buttons of three
// frames (normal, hot, pressed): the hot frame is opaque where the normal
// one lets the title show through its top-left pixel.
SkinFiles OneLookBorderSkin() {
  SkinFiles s = DialogSkin();
  for (auto& [name, keys] : s.options.sections)
    for (auto& [k, v] : keys)
      if (k == "BICONCLOSE" || k == "BICONMIN") v = GlyphValue(TRect(24, 0, 48, 8), 3, 0);
  s.options.Section("DIALOG").Key("BORDERSMASK", BorderValue(TRect(0, 0, 12, 12), 0, 0, 0, 0, 1, 0, 1, 3));
  return s;
}

// The rows of the window's surface from the top down to Height.
std::vector<COLORREF> TopRows(HWND Wnd, int Height) {
  TBitmap b;
  GetWindowSurfaceBitmap(Wnd, b);
  std::vector<COLORREF> px;
  for (int y = 0; y < Height; ++y) {
    const auto* row = static_cast<const uint8_t*>(b.ScanLine(y));
    for (int x = 0; x < b.Width(); ++x) px.push_back(RGB(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]));
  }
  return px;
}

}  // namespace

TEST_F(DialogFrameTest, ATitleButtonChangesStateOverTheTitleAsItWasPaintedWithoutRepaintingTheFrame) {
  Reopen(OneLookBorderSkin(), "OneLook");
  TacDialogWnd* f = Frame();
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->TitleBG, nullptr);
  ASSERT_NE(f->TempBmp, nullptr);
  EXPECT_TRUE(f->TempBmp->Empty());
  TBitmap* cache = f->SkinData->FCacheBmp.get();
  EXPECT_EQ(f->TitleBG->Width(), cache->Width());
  EXPECT_EQ(f->TitleBG->Height(), f->HeaderHeight());
  const TRect close = f->ButtonClose.cpRect;
  ASSERT_FALSE(close.IsEmpty());
  // The title under the button's see-through pixel, as painted before the buttons.
  EXPECT_EQ(SurfacePixel(dlg, close.Left, close.Top), COLORREF(kTitleColor));
  const int rows = f->HeaderHeight(), width = int(TopRows(dlg, 1).size());
  const std::vector<COLORREF> first = TopRows(dlg, rows);
  // A pixel of the cache away from the buttons: a repaint of the whole frame would paint it over.
  const int markX = cache->Width() / 2, markY = rows - 1;
  FillRect32(cache, TRect(markX, markY, markX + 1, markY + 1), 0x123456, 255);
  const TColor mark = TColor(GetPixel(cache->Canvas()->Handle(), markX, markY));

  f->SetHotHT(HTCLOSE);
  std::vector<COLORREF> hot = TopRows(dlg, rows);
  EXPECT_NE(hot[size_t(close.Top * width + close.Left)], COLORREF(kTitleColor)) << "the hot frame is opaque there";
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < width; ++x) {
      if (close.Contains(TPoint(x, y))) continue;
      ASSERT_EQ(hot[size_t(y * width + x)], first[size_t(y * width + x)]) << "outside the button at " << x << "," << y;
    }
  f->SetHotHT(0);
  EXPECT_EQ(TopRows(dlg, rows), first);
  // Pressed and let go over the minimise button: the same picture again.
  f->SetPressedHT(HTMINBUTTON);
  EXPECT_NE(TopRows(dlg, rows), first);
  f->SetHotHT(0);
  EXPECT_EQ(TopRows(dlg, rows), first);
  EXPECT_EQ(TColor(GetPixel(cache->Canvas()->Handle(), markX, markY)), mark) << "the frame was not repainted";

  // A border of two looks keeps repainting the whole frame: no title copy is kept.
  Reopen(DialogSkin(), "Dialog");
  f = Frame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->TitleBG, nullptr);
  const std::vector<COLORREF> before = TopRows(dlg, f->HeaderHeight());
  f->SetHotHT(HTCLOSE);
  f->SetHotHT(0);
  EXPECT_EQ(TopRows(dlg, f->HeaderHeight()), before);
}

namespace {

// An adapter that notes the skin commands it hears and its end.
struct NotingAdapter : TacMessageForwarder {
  std::vector<int>* Heard;
  bool* Freed;
  NotingAdapter(std::vector<int>* H, bool* F) : Heard(H), Freed(F) {}
  ~NotingAdapter() override { *Freed = true; }
  void WndProc(TMessage& Message) override {
    if (Message.Msg == WM_SKINCOMMAND) Heard->push_back(int(SkinCommandOf(Message)));
  }
};

}  // namespace

TEST_F(DialogFrameTest, AnAdapterGivenToTheHandlerHearsTheSkinChangesAndGoesWithIt) {
  TacDialogWnd* f = Frame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Adapter, nullptr) << "the handler makes none";
  std::vector<int> heard;
  bool freed = false;
  f->Adapter = std::make_unique<NotingAdapter>(&heard, &freed);
  // Another manager's change is not the dialog's.
  SendMessageW(dlg, WM_SKINCOMMAND, SkinCommandWParam(SKC_SKINCHANGED), 0);
  EXPECT_TRUE(heard.empty());
  OneLookBorderSkin().WriteFolder(dir.Path() + "OneLook");
  Manager()->SetSkinName("OneLook");
  Application->ProcessMessages();
  EXPECT_NE(std::find(heard.begin(), heard.end(), int(SKC_SKINCHANGED)), heard.end());
  EXPECT_FALSE(freed);
  CloseDialog(dlg);
  PurgeProviders();  // the dialog's provider and its handler go
  EXPECT_TRUE(freed);
}
