// A form with extended borders under the program's own skin on a real X
// server: the form's window (cut to its client part and menu line) and its
// extended-border window behind it both show their surfaces, and turning the
// borders off gives the form its whole frame back. A skinned standard dialog
// gets such a border window the same way.

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <tuple>
#include <vector>

#include "platform/vcl/Menus.h"
#include "skin/controls/acDialogs.h"
#include "skin/controls/acHookProvider.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/acStartup.h"
#include "skin/core/sSkinManagerHook.h"
#include "skin/core/acThdTimer.h"
#include "skin/forms/sSkinProvider.h"
#include "skin/forms/sTitleBar.h"
#include "tests/platform_win/WinTestUtil.h"
#include "tests/skin_display/DisplayFixture.h"

namespace {

// A drag through the server's pointer, a step every tick of a timer (the move and size loops hold the
// thread meanwhile): six steps of DragDelta from DragStart, then the button goes up; with DragCancel
// Escape comes a tick before that. DragDone once the button is up.
TX11Backend* DragServer = nullptr;
POINT DragStart{}, DragDelta{};
int DragSteps = 0;
bool DragCancel = false, DragDone = false;
void DragStep(HWND, UINT, UINT_PTR Id, DWORD) {
  if (!DragServer) return;
  if (++DragSteps <= 6) {
    xserver::MoveTo(*DragServer, DragStart.x + DragDelta.x * DragSteps, DragStart.y + DragDelta.y * DragSteps);
    return;
  }
  if (DragSteps == 7 && DragCancel) {
    xserver::Key(*DragServer, 0xFF1B);  // Escape
    return;
  }
  KillTimer(nullptr, Id);
  xserver::LeftButton(*DragServer, false);
  DragDone = true;
}

class BordersDisplayTest : public XDisplayTest {
 protected:
  void SetUp() override {
    XDisplayTest::SetUp();
    if (!x_) return;
    SystemBindings.UpdateLayeredWindow = reinterpret_cast<void*>(&UpdateLayeredWindow);
    manager = MakeOwnSkinManager();
    manager->SetExtendedBorders(true);
    ASSERT_TRUE(manager->CommonSkinData.Active);
  }
  void TearDown() override {
    manager.reset();
    SystemBindings.UpdateLayeredWindow = nullptr;
    XDisplayTest::TearDown();
  }
  // A sizeable form with the usual title buttons at (X, Y), skinned and shown active; its provider.
  TsSkinProvider* ShowSkinned(TForm& form, int X, int Y, const char* Caption) {
    form.SetBorderStyle(bsSizeable);
    form.SetBorderIcons(TBorderIcons{biSystemMenu, biMinimize, biMaximize});
    form.SetBounds(X, Y, 420, 280);
    form.SetCaption(Caption);
    auto* sp = new TsSkinProvider(&form);
    form.Show();
    SetActiveWindow(form.Handle());
    Settle();
    return sp;
  }
  // Where a title-bar item shows on screen: in the border window, which the form must have.
  static void ItemOnScreen(TsSkinProvider* sp, TacTitleBarItem* item, TRect& r) {
    ASSERT_NE(sp->BorderForm, nullptr);
    ASSERT_NE(sp->BorderForm->AForm, nullptr);
    ASSERT_GT(item->Rect.Width(), 0);
    RECT b{};
    GetWindowRect(sp->BorderForm->AForm->Handle(), &b);
    r = TRect(b.left + item->Rect.Left, b.top + item->Rect.Top, b.left + item->Rect.Right,
              b.top + item->Rect.Bottom);
  }
  // Presses the button at From and starts the timer's drag (DragStep).
  void StartServerDrag(POINT From, POINT Delta, bool Cancel) {
    xserver::MoveTo(*x_, From.x, From.y);
    Settle();
    xserver::LeftButton(*x_, true);
    DragServer = x_;
    DragStart = From;
    DragDelta = Delta;
    DragCancel = Cancel;
    DragSteps = 0;
    DragDone = false;
    SetTimer(nullptr, 0, 60, &DragStep);
  }
  void ServerDrag(POINT From, POINT Delta, bool Cancel) {
    StartServerDrag(From, Delta, Cancel);
    EXPECT_TRUE(PumpUntil([] { return DragDone; }));
    DragServer = nullptr;
    Settle();
  }
  // The middle of the first run of points on the screen from From on, Step at a time, where the border
  // window (InForm: the form) answers Code; the middle lies where the window's picture takes the pointer.
  static POINT Answering(TsSkinProvider* sp, bool InForm, POINT From, POINT Step, int Code) {
    int first = -1, last = -1;
    POINT p = From;
    for (int i = 0; i < 80; ++i, p.x += Step.x, p.y += Step.y) {
      TMessage hit = MakeMessage(WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
      const LRESULT code = InForm ? SendMessageW(sp->Form->Handle(), WM_NCHITTEST, 0, hit.LParam)
                                  : sp->BorderForm->Ex_WMNCHitTest(hit);
      const bool answers = p.x >= 0 && p.x < GetSystemMetrics(SM_CXSCREEN) && p.y >= 0 &&
                           p.y < GetSystemMetrics(SM_CYSCREEN) && code == Code;
      if (answers && first < 0) first = i;
      if (answers) last = i;
      if (!answers && first >= 0) break;
    }
    if (first < 0) ADD_FAILURE() << "no point answers " << Code;
    const int middle = (first + last) / 2;
    return POINT{From.x + Step.x * middle, From.y + Step.y * middle};
  }
  std::unique_ptr<TsSkinManager> manager;
};

}  // namespace

TEST_F(BordersDisplayTest, FormAndItsBorderWindowReachTheXServer) {
  TForm form(nullptr);
  TsSkinProvider* sp = ShowSkinned(form, 120, 100, "Tarnwick extended borders");
  ASSERT_NE(sp->BorderForm, nullptr);
  ASSERT_NE(sp->BorderForm->AForm, nullptr);
  HWND border = sp->BorderForm->AForm->Handle();
  EXPECT_TRUE(IsWindowVisible(border));
  EXPECT_EQ(GetWindow(form.Handle(), GW_HWNDNEXT), border);
  ExpectShowsItsSurface(form.Handle(), "borders_form");
  ExpectShowsItsSurface(border, "borders_border_window", true);

  // Moved: the border window follows and still shows the frame.
  form.SetBounds(180, 140, 420, 280);
  Settle();
  RECT b{}, f{};
  GetWindowRect(border, &b);
  GetWindowRect(form.Handle(), &f);
  EXPECT_EQ(f.left - b.left, sp->BorderForm->OffsetX());
  EXPECT_EQ(f.top - b.top, sp->BorderForm->OffsetY());
  ExpectShowsItsSurface(border, "borders_border_window_moved", true);

  // Off: the form paints its whole frame itself again.
  sp->SetAllowExtBorders(false);
  Settle();
  EXPECT_EQ(sp->BorderForm, nullptr);
  ExpectShowsItsSurface(form.Handle(), "borders_off_form");
  EXPECT_EQ(KeyColourPixels(form.Handle()), 0);
}

TEST_F(BordersDisplayTest, DialogAndItsBorderWindowReachTheXServer) {
  HWND dlg = CreateWindowExW(WS_EX_DLGMODALFRAME, MAKEINTATOM(0x8002), "Tarnwick dialog",
                             WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 160, 120, 360, 220, nullptr,
                             nullptr, nullptr, nullptr);
  ShowWindow(dlg, SW_SHOW);
  SetActiveWindow(dlg);
  Settle();
  TacHookedProvider* p = FindProvider(dlg);
  auto* f = p ? dynamic_cast<TacDialogWnd*>(p->ListSW.get()) : nullptr;
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->BorderForm, nullptr);
  ASSERT_NE(f->BorderForm->AForm, nullptr);
  HWND border = f->BorderForm->AForm->Handle();
  EXPECT_TRUE(IsWindowVisible(border));
  EXPECT_EQ(GetWindow(dlg, GW_HWNDNEXT), border);
  RECT b{}, d{};
  GetWindowRect(border, &b);
  GetWindowRect(dlg, &d);
  EXPECT_EQ(d.left - b.left, f->BorderForm->OffsetX());
  EXPECT_EQ(d.top - b.top, f->BorderForm->OffsetY());
  ExpectShowsItsSurface(dlg, "borders_dialog");
  ExpectShowsItsSurface(border, "borders_dialog_border_window", true);
  EXPECT_EQ(KeyColourPixels(border), 0);
  DestroyWindow(dlg);
  Settle();
  HookServices = TacHookServices();
  DialogBorderServices = TacDialogBorderServices();
}

TEST_F(BordersDisplayTest, TwoQuickClicksOnATitleBarItemThroughTheBorderWindowClickItTwice) {
  TForm form(nullptr);
  auto* bar = new TsTitleBar(&form);
  TacTitleBarItem* item = bar->Items()->Add();
  item->SetCaption("Queue");
  int downs = 0, clicks = 0;
  item->OnMouseDown = [&](TObject*, TMouseButtonKind, TShiftState, int, int) { ++downs; };
  item->OnClick = [&](TObject*) { ++clicks; };
  TsSkinProvider* sp = ShowSkinned(form, 140, 120, "Tarnwick title items");
  TRect r;
  ASSERT_NO_FATAL_FAILURE(ItemOnScreen(sp, item, r));
  const int x = (r.Left + r.Right) / 2, y = (r.Top + r.Bottom) / 2;
  xserver::Click(*x_, x, y);
  xserver::Click(*x_, x, y);
  EXPECT_TRUE(PumpUntil([&] { return clicks == 2; }));
  EXPECT_EQ(downs, 2);
  // Its looks (windows of their own over it) are all gone once the pointer rests on the caption,
  // the pressed one too, which the hot one was still to replace.
  xserver::MoveTo(*x_, r.Right + 60, y);
  EXPECT_TRUE(PumpUntil([&] { return !item->Timer || item->Timer->CurrentState == -1; }));
  Settle();
  ExpectShowsItsSurface(sp->BorderForm->AForm->Handle(), "borders_title_item_clicked", true);
}

// A title-bar item of a form with extended borders, driven by the server's
// pointer: its hot and pressed looks show over it, and released over the item
// it shows hot again, as it did before the press, not pressed.
TEST_F(BordersDisplayTest, TitleBarItemShowsHotAgainAfterItsClick) {
  TForm form(nullptr);
  auto* bar = new TsTitleBar(&form);
  TacTitleBarItem* item = bar->Items()->Add();
  item->SetCaption("Queue");
  item->SetSkinSection("BUTTON");
  int clicks = 0;
  item->OnClick = [&](TObject*) { ++clicks; };
  TsSkinProvider* sp = ShowSkinned(form, 140, 120, "Tarnwick title items");
  TRect r;
  ASSERT_NO_FATAL_FAILURE(ItemOnScreen(sp, item, r));
  const int x = (r.Left + r.Right) / 2, y = (r.Top + r.Bottom) / 2;
  // What the screen shows over the item once its fades have run out.
  const auto shown = [&] {
    PumpUntil([] { return false; }, int(20 * kAnimStep));
    xserver::Sync(*x_);
    return xserver::ScreenArea(*x_, r.Left, r.Top, r.Width(), r.Height());
  };
  xserver::MoveTo(*x_, 1000, 900);
  const auto normal = shown();
  xserver::MoveTo(*x_, x, y);
  const auto hot = shown();
  ASSERT_NE(hot, normal);
  xserver::LeftButton(*x_, true);
  const auto pressed = shown();
  ASSERT_NE(pressed, hot);
  xserver::LeftButton(*x_, false);
  ASSERT_TRUE(PumpUntil([&] { return clicks == 1; }));
  EXPECT_EQ(shown(), hot);
}

// A title button of an activated form with extended borders, driven by the
// server's pointer: hot while the pointer rests on it in the border window,
// pressed while the button is down, and normal again once the pointer leaves.
TEST_F(BordersDisplayTest, HotAndPressedTitleButtonShowInTheBorderWindow) {
  TForm other(nullptr), form(nullptr);
  other.SetBorderStyle(bsSingle);
  other.SetBounds(700, 500, 200, 120);
  other.Show();
  form.SetBorderStyle(bsSizeable);
  form.SetBorderIcons(TBorderIcons{biSystemMenu, biMinimize, biMaximize});
  form.SetBounds(120, 100, 420, 280);
  form.SetCaption("Tarnwick title buttons");
  auto* sp = new TsSkinProvider(&form);
  form.Show();
  SetActiveWindow(other.Handle());
  Settle();
  SetActiveWindow(form.Handle());
  Settle();
  ASSERT_TRUE(sp->FormState() & FS_ACTIVATED);
  ASSERT_NE(sp->BorderForm, nullptr);
  ASSERT_NE(sp->BorderForm->AForm, nullptr);
  HWND border = sp->BorderForm->AForm->Handle();
  RECT b{};
  GetWindowRect(border, &b);
  TsCaptionButton& close = sp->ButtonMax;  // the skin's close button looks the same hot and pressed
  const int x = b.left + (close.cpRect.Left + close.cpRect.Right) / 2;
  const int y = b.top + (close.cpRect.Top + close.cpRect.Bottom) / 2;

  // Hot: the look fades in full over the button, above the border window, and stays.
  xserver::MoveTo(*x_, x, y);
  ASSERT_TRUE(PumpUntil([&] { return close.cpState == 1 && close.cpTimer; }));
  PumpUntil([] { return false; }, int(20 * kAnimStep));
  EXPECT_EQ(close.cpState, 1);
  auto* fade = dynamic_cast<TacSBAnimation*>(close.cpTimer);
  ASSERT_NE(fade, nullptr);
  ASSERT_NE(fade->AForm, nullptr);
  HWND picture = fade->AForm->Handle();
  EXPECT_TRUE(IsWindowVisible(picture));
  RECT pr{};
  GetWindowRect(picture, &pr);
  EXPECT_GE(pr.left, b.left + close.cpRect.Left - 8);
  EXPECT_LE(pr.left, b.left + close.cpRect.Left);
  xserver::Sync(*x_);
  ExpectShowsItsSurface(picture, "borders_max_hot", true);
  // Every pixel of a picture's surface, to tell the looks apart.
  const auto pixels = [](HWND w) {
    TBitmap b;
    GetWindowSurfaceBitmap(w, b);
    std::vector<COLORREF> out;
    for (int y = 0; y < b.Height(); ++y)
      for (int c = 0; c < b.Width(); ++c) out.push_back(SurfacePixel(w, c, y));
    return out;
  };
  const std::vector<COLORREF> hot = pixels(picture);

  // Pressed while the button is down.
  xserver::LeftButton(*x_, true);
  ASSERT_TRUE(PumpUntil([&] { return close.cpState == 2; }));
  PumpUntil([] { return false; }, int(4 * kAnimStep));
  ASSERT_NE(fade->AForm, nullptr);
  xserver::Sync(*x_);
  ExpectShowsItsSurface(fade->AForm->Handle(), "borders_max_pressed", true);
  EXPECT_NE(pixels(fade->AForm->Handle()), hot);  // the pressed look, not the hot one

  // Released away from the button: the form stays as it is, and the button is normal again.
  xserver::MoveTo(*x_, 900, 60);
  xserver::LeftButton(*x_, false);
  EXPECT_TRUE(PumpUntil([&] { return close.cpState == 0; }));
  Settle();
  EXPECT_TRUE(form.Visible());
  EXPECT_FALSE(IsZoomed(form.Handle()));
  EXPECT_LE(sp->CurrentHT(), 0);
}

// The caption cover waits for the layer to paint under it by sleeping, not by spinning a core.
TEST_F(BordersDisplayTest, CaptionCoverWaitsWithoutSpinning) {
  manager->SetExtendedBorders(false);
  TForm form(nullptr);
  form.SetBorderStyle(bsSizeable);
  form.SetBounds(120, 100, 420, 280);
  form.SetCaption("Tarnwick cover");
  auto* sp = new TsSkinProvider(&form);
  form.Show();
  SetActiveWindow(form.Handle());
  Settle();
  ASSERT_EQ(sp->BorderForm, nullptr);
  const DWORD start = GetTickCount();
  sp->ShowCaptionCover();
  const DWORD took = GetTickCount() - start;
  ASSERT_NE(sp->CaptForm, nullptr);
  EXPECT_TRUE(IsWindowVisible(sp->CaptForm->Handle()));
  sp->HideCaptionCover();
  EXPECT_GE(took, 40u) << "the cover did not wait its 40 ms";
  // The wait it makes gives the processor up: a sleep counts as a voluntary
  // switch of this thread, a loop on the clock never does.
  const auto switches = [] {
    rusage use{};
    getrusage(RUSAGE_THREAD, &use);
    return use.ru_nvcsw;
  };
  const long before = switches();
  WaitTicks(GetTickCount(), 40);
  EXPECT_GE(switches() - before, 1) << "the 40 ms wait never gave up the processor";
}

// Dragged by its caption in the border window with blend-on-moving: the border window moves
// translucent (showing the whole form) while the form waits invisible, and the form follows it on drop.
TEST_F(BordersDisplayTest, CaptionDragWithBlendMovesTheBorderWindowAndTheFormFollows) {
  manager->AnimEffects.BlendOnMoving.Active = true;
  manager->AnimEffects.BlendOnMoving.Time = 120;
  manager->AnimEffects.BlendOnMoving.BlendValue = 155;
  TForm form(nullptr);
  TsSkinProvider* sp = ShowSkinned(form, 160, 120, "Tarnwick dragged");
  ASSERT_NE(sp->BorderForm, nullptr);
  ASSERT_NE(sp->BorderForm->AForm, nullptr);
  HWND fw = form.Handle();
  TacGlowForm* bf = sp->BorderForm->AForm;
  RECT b0{}, f0{};
  GetWindowRect(bf->Handle(), &b0);
  GetWindowRect(fw, &f0);
  // What the border window and the form show while the border window moves.
  int moves = 0, lowest = 255, formAlphaMax = -1;
  TWndMethod inner = bf->WindowProc;
  bf->WindowProc = [&](TMessage& m) {
    if (m.Msg == WM_MOVE && (sp->FormState() & FS_BLENDMOVING)) {
      ++moves;
      BYTE a = 255, fa = 255;
      GetLayeredWindowAttributes(bf->Handle(), nullptr, &a, nullptr);
      if (GetWindowLongPtrW(fw, GWL_EXSTYLE) & WS_EX_LAYERED) GetLayeredWindowAttributes(fw, nullptr, &fa, nullptr);
      lowest = std::min<int>(lowest, a);
      formAlphaMax = std::max<int>(formAlphaMax, fa);
    }
    inner(m);
  };
  const int x = (f0.left + f0.right) / 2, y = b0.top + (f0.top - b0.top) / 2 + 6;
  TMessage hit = MakeMessage(WM_NCHITTEST, 0, MAKELPARAM(x, y));
  ASSERT_EQ(sp->BorderForm->Ex_WMNCHitTest(hit), HTCAPTION);
  StartServerDrag(POINT{x, y}, POINT{10, 8}, false);
  EXPECT_TRUE(PumpUntil([&] { return moves > 0 && !(sp->FormState() & FS_BLENDMOVING); }));
  DragServer = nullptr;
  Settle();
  EXPECT_GT(moves, 0);
  EXPECT_LT(lowest, 255);
  EXPECT_EQ(formAlphaMax, 0);
  RECT f1{};
  GetWindowRect(fw, &f1);
  EXPECT_EQ(f1.left - f0.left, 60);
  EXPECT_EQ(f1.top - f0.top, 48);
  EXPECT_FALSE(GetWindowLongPtrW(fw, GWL_EXSTYLE) & WS_EX_LAYERED);
  ASSERT_NE(sp->BorderForm->AForm, nullptr);
  RECT b1{};
  GetWindowRect(sp->BorderForm->AForm->Handle(), &b1);
  EXPECT_EQ(f1.left - b1.left, sp->BorderForm->OffsetX());
  EXPECT_EQ(f1.top - b1.top, sp->BorderForm->OffsetY());
  if (sp->BorderForm->AForm == bf) bf->WindowProc = inner;
  ExpectShowsItsSurface(fw, "borders_dragged_form");
  ExpectShowsItsSurface(sp->BorderForm->AForm->Handle(), "borders_dragged_border_window", true);
}

// A form reaching past the bottom of the screen, minimised by a click on its minimise button in the border
// window: the picture that flies is the whole form, and the form comes back whole in its border window.
TEST_F(BordersDisplayTest, FormPastTheScreensBottomMinimisesByItsButtonAndComesBack) {
  manager->AnimEffects.Minimizing.Active = true;
  manager->AnimEffects.Minimizing.Time = 120;
  TForm form(nullptr);
  TsSkinProvider* sp = ShowSkinned(form, 300, 860, "Tarnwick past the screen");
  ASSERT_NE(sp->BorderForm, nullptr);
  ASSERT_NE(sp->BorderForm->AForm, nullptr);
  TBitmap* image = sp->SkinData()->FCacheBmp.get();
  const int width = image->Width();
  RECT b{};
  GetWindowRect(sp->BorderForm->AForm->Handle(), &b);
  const TRect& min = sp->ButtonMin.cpRect;
  xserver::Click(*x_, b.left + (min.Left + min.Right) / 2, b.top + (min.Top + min.Bottom) / 2);
  ASSERT_TRUE(PumpUntil([&] { return IsIconic(form.Handle()) && !(sp->FormState() & FS_ANIMMINIMIZING); }));
  auto* timer = dynamic_cast<TacMinTimer*>(sp->FormTimer);
  ASSERT_NE(timer, nullptr);
  ASSERT_NE(timer->SavedImage, nullptr);
  EXPECT_EQ(timer->SavedImage->Width(), width);
  EXPECT_EQ(sp->SkinData()->FCacheBmp.get(), image);  // the painted image the minimise copied stays the same
  ASSERT_TRUE(StartRestoring(sp));
  ShowWindow(form.Handle(), SW_RESTORE);
  ASSERT_TRUE(PumpUntil([&] { return !IsIconic(form.Handle()) && !(sp->FormState() & FS_ANIMRESTORING); }));
  Settle();
  ASSERT_NE(sp->BorderForm, nullptr);
  ASSERT_NE(sp->BorderForm->AForm, nullptr);
  EXPECT_TRUE(IsWindowVisible(sp->BorderForm->AForm->Handle()));
  // (The server gives no picture of a window that is partly off the screen: it is shown moved back up.)
  form.SetBounds(300, 500, 420, 280);
  Settle();
  ASSERT_NE(sp->BorderForm->AForm, nullptr);
  ExpectShowsItsSurface(sp->BorderForm->AForm->Handle(), "borders_past_screen_restored", true);
}

// The added title stands in the caption's place when the caption is not shown, opaque in the border window
// (the opaque red pixels of the title band).
TEST_F(BordersDisplayTest, AddedTitleStandsInTheCaptionsPlace) {
  TForm form(nullptr);
  TsSkinProvider* sp = ShowSkinned(form, 140, 120, "Tarnwick converter");
  sp->AddedTitle()->Font()->SetColor(clRed);
  sp->AddedTitle()->SetText("Queued: 3 files");
  sp->AddedTitle()->SetShowMainCaption(false);
  Settle();
  ASSERT_NE(sp->BorderForm, nullptr);
  ASSERT_NE(sp->BorderForm->AForm, nullptr);
  HWND border = sp->BorderForm->AForm->Handle();
  // Red text pixels of the title band on the border window's surface.
  int red = 0, leftmost = 1 << 20;
  DIBSECTION ds;
  ASSERT_EQ(GetObject(GetWindowSurface(border), sizeof(ds), &ds), int(sizeof(ds)));
  for (int y = sp->ShadowSize().Top; y < sp->OffsetY(); ++y) {
    const int row = ds.dsBmih.biHeight > 0 ? ds.dsBm.bmHeight - 1 - y : y;
    const auto* p = static_cast<const uint8_t*>(ds.dsBm.bmBits) + long(row) * ds.dsBm.bmWidthBytes;
    for (int x = 0; x < ds.dsBm.bmWidth; ++x, p += 4)
      if (p[3] == 255 && p[2] > 200 && p[1] < 60 && p[0] < 60) {
        ++red;
        leftmost = std::min(leftmost, x);
      }
  }
  EXPECT_GT(red, 20);
  EXPECT_LT(leftmost, sp->IconRect().Right + 16);  // where the caption's text would begin
  ExpectShowsItsSurface(border, "borders_added_title", true);
}

// A skinned form with extended borders is sized through the server's pointer by a press on any edge of its
// frame, a pixel or two inside it: with the program's own skin the border window has no shadow to hold the
// sizing bands.
TEST_F(BordersDisplayTest, AFormIsSizedByAPressOnEachEdgeOfItsFrame) {
  struct Edge {
    const char* name;
    POINT at;     // from the border window's rect: 0 left/top, 1 middle, 2 right/bottom, inset 2 px
    POINT delta;  // a drag step
    int dl, dt, dr, db;  // the form's bounds after six steps, as multiples of a step
  };
  const Edge edges[] = {
      {"bottom", {1, 2}, {0, 10}, 0, 0, 0, 6},
      {"right", {2, 1}, {10, 0}, 0, 0, 6, 0},
      {"left", {0, 1}, {-10, 0}, -6, 0, 0, 0},
      {"top", {1, 0}, {0, -10}, 0, -6, 0, 0},
  };
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.name);
    TForm form(nullptr);
    TsSkinProvider* sp = ShowSkinned(form, 200, 240, "Tarnwick sized");
    ASSERT_NE(sp->BorderForm, nullptr);
    ASSERT_NE(sp->BorderForm->AForm, nullptr);
    RECT b{};
    GetWindowRect(sp->BorderForm->AForm->Handle(), &b);
    const auto along = [](int from, int to, int where) { return where == 0 ? from + 2 : where == 2 ? to - 3 : (from + to) / 2; };
    const POINT at{along(b.left, b.right, e.at.x), along(b.top, b.bottom, e.at.y)};
    RECT before{};
    GetWindowRect(form.Handle(), &before);
    ServerDrag(at, e.delta, false);
    RECT after{};
    GetWindowRect(form.Handle(), &after);
    const int step = std::abs(e.delta.x + e.delta.y);
    EXPECT_EQ(after.left - before.left, e.dl * step);
    EXPECT_EQ(after.top - before.top, e.dt * step);
    EXPECT_EQ(after.right - before.right, e.dr * step);
    EXPECT_EQ(after.bottom - before.bottom, e.db * step);
  }
}

// A form stretched over the work area's height by a double click on its top border, then sized through the
// server's pointer by its size grip or by its top border: Escape puts it back where it was before the drag,
// still stretched, so that a drag by its caption then gives it its former height.
TEST_F(BordersDisplayTest, SizeOfAStretchedFormCancelledByEscapeLeavesItAsItWas) {
  // A panel along the screen's bottom: the stretched form's grip stays on the screen.
  const RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN) - 120};
  xserver::SetWorkArea(*x_, work);
  struct WorkAreaBack {
    TX11Backend& x;
    ~WorkAreaBack() { xserver::SetWorkArea(x, RECT{}); }
  } workAreaBack{*x_};
  for (const int edge : {HTBOTTOMRIGHT, HTTOP}) {
    SCOPED_TRACE(edge == HTTOP ? "top border" : "size grip");
    TForm form(nullptr);
    TsSkinProvider* sp = ShowSkinned(form, 160, 200, "Tarnwick stretched");
    sp->GripMode = gmRightBottom;
    ASSERT_NE(sp->BorderForm, nullptr);
    ASSERT_NE(sp->BorderForm->AForm, nullptr);
    const int height0 = form.Height();
    const auto bounds = [&] { return std::tuple(form.Left(), form.Top(), form.Width(), form.Height()); };
    RECT b{};
    GetWindowRect(sp->BorderForm->AForm->Handle(), &b);
    const POINT top = Answering(sp, false, POINT{form.Left() + 150, b.top}, POINT{0, 1}, HTTOP);
    // (The first press starts the layer's size loop, which its release ends: the second click comes after.)
    xserver::Click(*x_, top.x, top.y);
    PumpUntil([] { return false; }, 60);
    xserver::Click(*x_, top.x, top.y);
    ASSERT_TRUE(PumpUntil([&] { return (sp->FormState() & FS_FULLHEIGHT) != 0; }));
    Settle();
    const auto [left, stretchedTop, width, height] = bounds();
    ASSERT_GT(height, 2 * height0);
    ASSERT_LE(stretchedTop + height, work.bottom);

    // The size loop follows the pointer until Escape: the grip drags the bottom right corner from the top
    // before the stretch; the top border's first step ends the stretch, later ones drag the stretched bottom.
    GetWindowRect(sp->BorderForm->AForm->Handle(), &b);
    const POINT from = edge == HTTOP ? Answering(sp, false, POINT{left + 150, b.top}, POINT{0, 1}, HTTOP)
                                     : Answering(sp, true, POINT{left + width - 1, stretchedTop + height - 1},
                                                 POINT{-1, -1}, HTBOTTOMRIGHT);
    const POINT delta = edge == HTTOP ? POINT{0, 12} : POINT{15, -15};
    const RECT expected = edge == HTTOP ? RECT{left, stretchedTop + 6 * delta.y, left + width, stretchedTop + height}
                                        : RECT{left, 200, left + width + 6 * delta.x, stretchedTop + height + 6 * delta.y};
    int loops = 0;
    RECT dragged{};
    const HWND fw = form.Handle();
    TWndMethod inner = form.WindowProc;
    form.WindowProc = [&](TMessage& m) {
      inner(m);
      if (m.Msg == WM_ENTERSIZEMOVE) ++loops;
      if (m.Msg == WM_WINDOWPOSCHANGED && DragSteps <= 6) GetWindowRect(fw, &dragged);
    };
    ServerDrag(from, delta, true);
    form.WindowProc = inner;
    EXPECT_EQ(loops, 1);
    EXPECT_TRUE(EqualRect(&dragged, &expected)) << dragged.left << "," << dragged.top << " " << dragged.right << ","
                                                << dragged.bottom;
    EXPECT_EQ(bounds(), std::tuple(left, stretchedTop, width, height));
    EXPECT_TRUE(sp->FormState() & FS_FULLHEIGHT);
    ASSERT_NE(sp->BorderForm->AForm, nullptr);
    GetWindowRect(sp->BorderForm->AForm->Handle(), &b);
    EXPECT_EQ(form.Left() - b.left, sp->BorderForm->OffsetX());
    EXPECT_EQ(form.Top() - b.top, sp->BorderForm->OffsetY());

    // Dragged by its caption now: the height from before the stretch.
    const POINT caption = Answering(sp, false, POINT{form.Left() + 60, b.top}, POINT{0, 1}, HTCAPTION);
    ServerDrag(caption, POINT{10, 8}, false);
    EXPECT_EQ(form.Height(), height0);
    EXPECT_EQ(form.Top(), stretchedTop + 48);
    EXPECT_FALSE(sp->FormState() & FS_FULLHEIGHT);
  }
}
