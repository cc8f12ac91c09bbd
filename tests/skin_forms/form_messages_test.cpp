// A skinned form's own messages: window states through system commands keep
// the skinned frame on screen, and hiding a minimized form takes no picture.

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "platform/vcl/ExtCtrls.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/sMessages.h"
#include "skin/core/sVclUtils.h"
#include "skin/forms/sPopupController.h"
#include "tests/skin_forms/FramedFormSkin.h"

namespace {

class FormMessagesTest : public FormSkinTest {
 protected:
  // The caption band left of the buttons shows the skin's title, never the layer's caption.
  static void ExpectSkinnedCaption(TForm& form, TsSkinProvider& sp, const char* when) {
    const int y = SysBorderWidthNoEx(form.Handle(), nullptr, true) + sp.CaptionHeight(true) / 2;
    const COLORREF c = At(form, form.Width() - sp.ButtonsWidth() - 20, y);
    EXPECT_EQ(c, ColorToRGB(kTitleColor)) << when;
    EXPECT_NE(c, GetSysColor(COLOR_ACTIVECAPTION)) << when;
  }
  // Minimised by its system command with the minimise animation on, played to its end: the timer that
  // keeps the minimised picture (nullptr when there is none).
  TacMinTimer* MinimiseAnimated(TForm& form, TsSkinProvider* sp) {
    manager->AnimEffects.Minimizing.Active = true;
    manager->AnimEffects.Minimizing.Time = 60;
    form.Perform(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    Settle();
    auto* t = dynamic_cast<TacMinTimer*>(sp->FormTimer);
    return t && t->Minimized ? t : nullptr;
  }
  // Lets the minimise and restore animations play to their end.
  void Settle() {
    for (int t = 0; t < 1000; t += int(kAnimStep)) {
      Headless().AdvanceClock(kAnimStep);
      Application->ProcessMessages();
    }
  }
};

}  // namespace

TEST_F(FormMessagesTest, WindowStatesAndEnabledChangesKeepTheSkinnedFrame) {
  TForm form(nullptr);
  TsSkinProvider* sp = ShowSkinned(form);
  ExpectSkinnedCaption(form, *sp, "shown");
  struct Step {
    const char* what;
    WPARAM cmd;
    bool zoomed, iconic;
  } steps[] = {
      {"maximized", SC_MAXIMIZE, true, false},
      {"restored", SC_RESTORE, false, false},
      {"minimized", SC_MINIMIZE, false, true},
      {"restored from minimized", SC_RESTORE, false, false},
  };
  for (const Step& s : steps) {
    form.Perform(WM_SYSCOMMAND, s.cmd, 0);
    Settle();
    EXPECT_EQ(bool(IsZoomed(form.Handle())), s.zoomed) << s.what;
    EXPECT_EQ(bool(IsIconic(form.Handle())), s.iconic) << s.what;
    if (!s.iconic) ExpectSkinnedCaption(form, *sp, s.what);
    EXPECT_EQ(sp->ButtonMax.cpState, 0) << s.what;
  }
  EXPECT_EQ(sp->SkinData()->FCacheBmp->Width(), form.Width());
  // Disabled, the close button is dimmed; enabled again, it shows plainly.
  const TPoint close((sp->ButtonClose.cpRect.Left + sp->ButtonClose.cpRect.Right) / 2,
                     (sp->ButtonClose.cpRect.Top + sp->ButtonClose.cpRect.Bottom) / 2);
  form.SetEnabled(false);
  Application->ProcessMessages();
  EXPECT_NE(At(form, close.X, close.Y), ColorToRGB(GlyphColor(0, 0)));
  form.SetEnabled(true);
  Application->ProcessMessages();
  EXPECT_EQ(At(form, close.X, close.Y), ColorToRGB(GlyphColor(0, 0)));
}

TEST_F(FormMessagesTest, HidingAMinimizedFormTakesNoPictureAndShowsPlainlyAgain) {
  TForm form(nullptr);
  TsSkinProvider* sp = ShowSkinned(form);
  form.Perform(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  Application->ProcessMessages();
  ASSERT_TRUE(IsIconic(form.Handle()));
  form.Hide();
  Application->ProcessMessages();
  EXPECT_FALSE(IsWindowVisible(form.Handle()));
  EXPECT_EQ(sp->FormState() & FS_ANIMCLOSING, 0u);
  EXPECT_EQ(sp->CoverForm, nullptr);
  form.Show();
  form.Perform(WM_SYSCOMMAND, SC_RESTORE, 0);
  Application->ProcessMessages();
  EXPECT_FALSE(IsIconic(form.Handle()));
  ExpectSkinnedCaption(form, *sp, "shown again");
}

TEST_F(FormMessagesTest, CaptionCoverStaysUpWhileTheLayerRepaintsTheCaption) {
  TForm form(nullptr);
  TsSkinProvider* sp = ShowSkinned(form);
  const uint64_t before = Headless().Now();
  form.Perform(WM_NCACTIVATE, 0, 0);
  EXPECT_GE(Headless().Now() - before, 40u);  // the cover's pause, on the virtual clock
  EXPECT_EQ(sp->CaptForm, nullptr);
  ExpectSkinnedCaption(form, *sp, "deactivated");
}

namespace {

COLORREF ScreenAt(int x, int y) {
  HDC dc = GetDC(nullptr);
  const COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(nullptr, dc);
  return c;
}

// Channel by channel, Top over Bottom at opacity A (of 255), within one step of rounding.
void ExpectMix(COLORREF got, COLORREF Top, COLORREF Bottom, int A, const char* what) {
  auto mix = [&](int shift) {
    return ((int(Top >> shift & 0xFF) * A) + int(Bottom >> shift & 0xFF) * (255 - A)) / 255;
  };
  for (int shift : {0, 8, 16}) EXPECT_NEAR(int(got >> shift & 0xFF), mix(shift), 2) << what << " shift " << shift;
}

}  // namespace

TEST_F(FormMessagesTest, DisabledFormShowsItsLayerOfTheDisabledColour) {
  TForm form(nullptr), other(nullptr);
  TsSkinProvider* sp = ShowSkinned(form);
  const TPoint p(100 + 150, 100 + 120);  // inside the client area on screen
  const COLORREF plain = ScreenAt(p.X, p.Y);
  struct Case {
    const char* what;
    uint8_t value;
    bool blured;
    bool layer;
  } cases[] = {
      {"opaque value, no blur: no layer", 255, false, false},
      {"value 128", 128, false, true},
      {"value 40", 40, false, true},
      {"blur alone shows the layer (without the blur, which needs composition)", 255, true, true},
  };
  for (const Case& c : cases) {
    sp->SetDisabledBlendValue(c.value);
    sp->SetDisabledBlendColor(clRed);
    sp->DisabledBlured = c.blured;
    form.SetEnabled(false);
    Application->ProcessMessages();
    EXPECT_EQ(bool(sp->FormState() & FS_DISABLED), c.layer) << c.what;
    ASSERT_EQ(sp->LayerForm != nullptr, c.layer) << c.what;
    if (c.layer) {
      HWND lw = sp->LayerForm->Handle();
      EXPECT_TRUE(IsWindowVisible(lw)) << c.what;
      RECT lr, fr;
      GetWindowRect(lw, &lr);
      GetWindowRect(form.Handle(), &fr);
      EXPECT_EQ(TRect(lr), TRect(fr)) << c.what;
      EXPECT_EQ(GetWindow(form.Handle(), GW_HWNDPREV), lw) << c.what;
      // The layer shows red at 255 - value over the form.
      ExpectMix(ScreenAt(p.X, p.Y), RGB(255, 0, 0), plain, 255 - c.value, c.what);
    } else {
      EXPECT_EQ(ScreenAt(p.X, p.Y), plain) << c.what;
    }
    form.SetEnabled(true);
    Application->ProcessMessages();
    EXPECT_EQ(sp->LayerForm, nullptr) << c.what;
    EXPECT_EQ(sp->FormState() & FS_DISABLED, 0u) << c.what;
    EXPECT_EQ(ScreenAt(p.X, p.Y), plain) << c.what;
  }
  // A window already over the form (its modal dialog) stays over the layer.
  other.SetBorderStyle(bsNone);
  other.SetBounds(200, 180, 120, 90);
  other.SetColor(clBlue);
  other.Show();
  Application->ProcessMessages();
  sp->SetDisabledBlendValue(128);
  form.SetEnabled(false);
  Application->ProcessMessages();
  ASSERT_NE(sp->LayerForm, nullptr);
  EXPECT_EQ(GetWindow(other.Handle(), GW_HWNDNEXT), sp->LayerForm->Handle());
  EXPECT_EQ(ScreenAt(260, 230), RGB(0, 0, 255));
  // Moved and sized while disabled, the layer follows.
  form.SetBounds(120, 110, 320, 210);
  Application->ProcessMessages();
  RECT lr, fr;
  GetWindowRect(sp->LayerForm->Handle(), &lr);
  GetWindowRect(form.Handle(), &fr);
  EXPECT_EQ(TRect(lr), TRect(fr));
  // A new blend value or colour while disabled shows at once.
  const COLORREF half = ScreenAt(400, 300);
  sp->SetDisabledBlendValue(40);
  const COLORREF deeper = ScreenAt(400, 300);
  EXPECT_NE(deeper, half);
  sp->SetDisabledBlendColor(clLime);
  EXPECT_NE(ScreenAt(400, 300), deeper);
  // Hidden while disabled, the form takes its layer along; shown again, the layer comes back.
  form.Hide();
  Application->ProcessMessages();
  EXPECT_EQ(sp->LayerForm, nullptr);
  EXPECT_EQ(ScreenAt(130, 250), RGB(0, 0, 0));  // the bare screen where the form was
  form.Show();
  Application->ProcessMessages();
  ASSERT_NE(sp->LayerForm, nullptr);
  EXPECT_TRUE(IsWindowVisible(sp->LayerForm->Handle()));
  form.SetEnabled(true);
  Application->ProcessMessages();
}

TEST_F(FormMessagesTest, ActivationRepaintsTheHeadersChildrenOnlyWhenTheHeaderHasStates) {
  TForm form(nullptr);
  auto* inside = new TPanel(&form);
  inside->SetParent(&form);
  inside->SetBounds(10, 5, 80, 20);
  auto* below = new TPanel(&form);
  below->SetParent(&form);
  below->SetBounds(10, 100, 80, 20);
  auto* deep = new TPanel(&form);
  deep->SetParent(below);
  deep->SetBounds(2, 2, 20, 10);
  TsSkinProvider* sp = ShowSkinned(form);
  int insideRefreshes = 0, belowRefreshes = 0, deepUpdating = 0, deepBGChanged = 0;
  auto count = [](TWinControl* c, int cmd, int& n) {
    TWndMethod old = c->WindowProc;
    c->WindowProc = [old, cmd, &n](TMessage& M) {
      if (M.Msg == WM_SKINCOMMAND && SkinCommandOf(M) == cmd && (cmd == SKC_REFRESH || LOWORD(M.WParam) == 1)) ++n;
      old(M);
    };
  };
  count(inside, SKC_REFRESH, insideRefreshes);
  count(below, SKC_REFRESH, belowRefreshes);
  count(deep, SKC_SETUPDATING, deepUpdating);
  count(deep, SKC_BGCHANGED, deepBGChanged);
  sp->FormHeader()->SetAdditionalHeight(30);
  // The title section stands in for the header section: its states decide.
  const int header = manager->GetSkinIndex("FORMTITLE");
  ASSERT_GE(header, 0);
  sp->FHeaderIndex = header;
  const int states = manager->gd[size_t(header)].States;
  struct Case {
    int states, height;
    bool refreshed;
  } cases[] = {{2, 30, true}, {1, 30, false}, {2, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.states << " states, height " << c.height);
    manager->gd[size_t(header)].States = c.states;
    sp->FormHeader()->FAdditionalHeight = c.height;
    insideRefreshes = belowRefreshes = 0;
    form.Perform(WM_ACTIVATE, WA_INACTIVE, 0);
    // Every child repaints with the frame; those over a header with states once more.
    EXPECT_EQ(insideRefreshes - belowRefreshes, c.refreshed ? 1 : 0);
    // The frame's activation change tells every child, however deep, that its background changes.
    deepUpdating = deepBGChanged = 0;
    form.Perform(WM_NCACTIVATE, 1, 0);
    EXPECT_EQ(deepUpdating > 0, c.refreshed);
    EXPECT_EQ(deepBGChanged > 0, c.refreshed);
  }
  manager->gd[size_t(header)].States = states;
}

// A program's change to the provider's own record or to the form's header
// shows at once: the form is repainted, with its children.
TEST_F(FormMessagesTest, ChangesToTheProvidersRecordRepaintTheForm) {
  TForm form(nullptr);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(20, 20, 60, 40);
  TsSkinProvider* sp = ShowSkinned(form);
  const std::function<void()> changes[] = {
      [&] { sp->FormHeader()->SetAdditionalHeight(12); },
      [&] { sp->SkinData()->SetHUEOffset(40); },
      [&] { sp->SkinData()->SetColorTone(0x204060); },
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(&change - changes);
    Application->ProcessMessages();
    RECT r{};
    ASSERT_FALSE(GetUpdateRect(form.Handle(), &r, FALSE));
    change();
    EXPECT_TRUE(GetUpdateRect(form.Handle(), &r, FALSE));
    EXPECT_TRUE(GetUpdateRect(panel->Handle(), &r, FALSE));
  }
}

TEST_F(FormMessagesTest, PrintPutsTheSkinnedFormIntoTheDCAsItShows) {
  TForm form(nullptr);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(20, 20, 60, 40);
  panel->SetColor(clGreen);
  TsSkinProvider* sp = ShowSkinned(form);
  const int W = form.Width(), H = form.Height();
  POINT c{0, 0};
  ClientToScreen(form.Handle(), &c);
  const TPoint client(c.x - form.Left(), c.y - form.Top());  // the client area's place in the window
  auto print = [&](LPARAM flags) {
    auto out = NewBitmap32(W, H);
    FillRect32(out.get(), TRect(0, 0, W, H), 0x123456, 255);
    form.Perform(WM_PRINT, WPARAM(out->Canvas()->Handle()), flags);
    return out;
  };
  auto px = [](TBitmap* b, int x, int y) {
    const uint32_t p = GetPixel32(b, x, y);
    return RGB(p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF);
  };
  const TPoint frame(W / 2, 2), inClient(client.X + 150, client.Y + 120), inPanel(client.X + 50, client.Y + 40);
  auto whole = print(PRF_NONCLIENT | PRF_ERASEBKGND | PRF_CLIENT | PRF_CHILDREN);
  for (TPoint p : {frame, inClient, inPanel}) EXPECT_EQ(px(whole.get(), p.X, p.Y), At(form, p.X, p.Y)) << p.X << "," << p.Y;
  EXPECT_EQ(px(whole.get(), inPanel.X, inPanel.Y), ColorToRGB(clGreen));
  // The background alone is the erase of a client-area DC: no frame, no children.
  auto erased = print(PRF_ERASEBKGND);
  EXPECT_EQ(px(erased.get(), 150, 120), At(form, inClient.X, inClient.Y));
  EXPECT_EQ(px(erased.get(), W - 2, H - 2), ColorToRGB(TColor(0x123456)));
  // A paint copy takes the image's client part as it stands.
  auto copy = NewBitmap32(W, H);
  form.ControlState.Include(csPaintCopy);
  form.Perform(WM_ERASEBKGND, WPARAM(copy->Canvas()->Handle()), 0);
  form.ControlState.Exclude(csPaintCopy);
  EXPECT_EQ(px(copy.get(), 150, 120), ImageAt(*sp, sp->OffsetX() + 150, sp->OffsetY() + 120));
  // The form's own painting follows, in client coordinates.
  form.OnPaint = [&](TObject*) {
    form.Canvas()->Brush()->SetColor(clRed);
    EXPECT_TRUE(form.Canvas()->FillRect(TRect(100, 100, 104, 104)));
  };
  auto painted = print(PRF_NONCLIENT | PRF_CLIENT);
  EXPECT_EQ(px(painted.get(), client.X + 101, client.Y + 101), RGB(255, 0, 0));
  EXPECT_EQ(sp->SkinData()->PrintDC, nullptr);
  form.OnPaint = nullptr;
}

TEST_F(FormMessagesTest, FramePaintWaitsWhileAPendingChangeWouldShowItHalfMade) {
  TForm form(nullptr);
  TsSkinProvider* sp = ShowSkinned(form);
  const int y = SysBorderWidthNoEx(form.Handle(), nullptr, true) + sp->CaptionHeight(true) / 2;
  const int x = form.Width() - sp->ButtonsWidth() - 20;
  struct Case {
    const char* what;
    unsigned ctrlState, formState;
    bool painted;
  } cases[] = {
      {"a locked update with the show animation's bit", ACS_LOCKED, FS_ANIMSHOWING, false},
      {"a pending menu change with the hide picture's bit", ACS_MNUPDATING, FS_ANIMCLOSING, false},
      {"a pending menu change alone", ACS_MNUPDATING, 0, true},
      {"the show animation's bit alone", 0, FS_ANIMSHOWING, true},
  };
  for (const Case& c : cases) {
    // The layer's plain caption stands where the frame is to come.
    HDC dc = GetWindowDC(form.Handle());
    RECT r{x - 2, y - 2, x + 2, y + 2};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    ReleaseDC(form.Handle(), dc);
    const unsigned state = sp->FormState();
    sp->SkinData()->CtrlSkinState |= c.ctrlState;
    ASSERT_TRUE(sp->SetFormState(state | c.formState));
    sp->ProcessMessage(WM_NCPAINT);
    sp->SkinData()->CtrlSkinState &= ~c.ctrlState;
    ASSERT_TRUE(sp->SetFormState(state));
    EXPECT_EQ(At(form, x, y) == ColorToRGB(kTitleColor), c.painted) << c.what;
  }
}

// A form whose popup form is open (the popup has the focus) keeps its active frame; once the popup is
// closed, losing the focus shows the inactive frame.
TEST_F(FormMessagesTest, FormWhosePopupIsOpenKeepsItsActiveLook) {
  TForm form(nullptr), popup(nullptr), other(nullptr);
  auto* opener = new TPanel(&form);
  opener->SetParent(&form);
  opener->SetBounds(10, 10, 80, 24);
  TsSkinProvider* sp = ShowSkinned(form);
  Activate(form);
  ASSERT_TRUE(sp->FormActive);
  popup.SetBorderStyle(bsNone);
  popup.SetBounds(0, 0, 120, 80);
  PopupController()->ShowForm(&popup, opener);
  SetActiveWindow(popup.Handle());
  Application->ProcessMessages();
  ASSERT_NE(GetActiveWindow(), form.Handle());
  EXPECT_TRUE(sp->FormActive);
  EXPECT_EQ(At(form, 0, form.Height() / 2), ColorToRGB(kBorderActive));
  FreePopupController();
  other.SetBounds(600, 100, 200, 150);
  other.Show();
  SetActiveWindow(form.Handle());
  SetActiveWindow(other.Handle());
  Application->ProcessMessages();
  EXPECT_FALSE(sp->FormActive);
  EXPECT_EQ(At(form, 0, form.Height() / 2), ColorToRGB(kBorderInactiveEdge));
}

// A form other than the main one whose window region went meanwhile gets it back at its next activation
// change.
TEST_F(FormMessagesTest, ActivationSetsTheRegionAgainOfAFormOtherThanTheMainForm) {
  TForm* main = nullptr;
  Application->CreateForm(main);
  TForm form(nullptr), other(nullptr);
  other.SetBounds(900, 100, 200, 150);
  other.Show();
  ShowSkinned(form);
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(form.Handle(), rgn), ERROR);
  SetWindowRgn(form.Handle(), nullptr, FALSE);
  SetActiveWindow(other.Handle());
  Application->ProcessMessages();
  EXPECT_NE(GetWindowRgn(form.Handle(), rgn), ERROR);
  DeleteObject(rgn);
}

// A form to be shown maximised again (its owner was minimised while it was) keeps that through its
// activation and forgets it when it is deactivated.
TEST_F(FormMessagesTest, MaximiseOnShowIsKeptByActivationAndDroppedByDeactivation) {
  TForm form(nullptr);
  TsSkinProvider* sp = ShowSkinned(form);
  for (bool active : {true, false}) {
    SCOPED_TRACE(active);
    sp->ShowAction = saMaximize;
    form.Perform(WM_NCACTIVATE, active, 0);
    EXPECT_EQ(sp->ShowAction, active ? saMaximize : saIgnore);
  }
}

// Shrinking the form invalidates the size grip's new place at once, so that it is painted there even when
// the form is sized without a redraw.
TEST_F(FormMessagesTest, ShrinkingInvalidatesTheGripsNewPlace) {
  skintest::SkinFiles files = FramedFormSkin();
  files.options.sections[0].second.emplace_back("GRIPIMAGE", skintest::GlyphValue(TRect(0, 40, 10, 48), 1, 0));
  files.WriteFolder(dir.Path() + "Gripped");
  manager->SetSkinName("Gripped");
  struct GripForm : TForm {
    using TForm::TForm;
    bool gripInvalid = false;
    TRect grip;
    void WndProc(TMessage& M) override {
      if (M.Msg == WM_SIZE) {
        HRGN r = CreateRectRgn(0, 0, 0, 0);
        const RECT g = grip;
        gripInvalid = GetUpdateRgn(Handle(), r, FALSE) != NULLREGION && RectInRegion(r, &g);
        DeleteObject(r);
      }
      TForm::WndProc(M);
    }
  } form(nullptr);
  TsSkinProvider* sp = ShowSkinned(form);
  const TacSkinRecords* s = sp->Skin();
  ASSERT_TRUE(s->IsValidImgIndex(s->ConstData.GripRightBottom));
  form.SetBounds(form.Left(), form.Top(), 320, 220);  // the provider knows the client size from here on
  Application->ProcessMessages();
  struct Case {
    TsGripMode mode;
    int w, h;
    bool invalid;
  } cases[] = {{gmRightBottom, 260, 200, true}, {gmRightBottom, 260, 170, true}, {gmNone, 220, 150, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << ": " << c.w << " x " << c.h);
    sp->GripMode = c.mode;
    const int cw = form.ClientWidth() - (form.Width() - c.w), ch = form.ClientHeight() - (form.Height() - c.h);
    form.grip = TRect(cw - 10, ch - 8, cw, ch);
    ValidateRect(form.Handle(), nullptr);
    // Sized without the layer's redraw, which would repaint it whole.
    SetWindowPos(form.Handle(), nullptr, 0, 0, c.w, c.h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    EXPECT_EQ(form.gripInvalid, c.invalid);
    Application->ProcessMessages();
  }
}

// A new work area moves the place a minimised form's picture rests at (and flies back from); other setting
// changes leave it. Every setting change has the frame painted anew.
TEST_F(FormMessagesTest, NewWorkAreaMovesWhereTheMinimisedPictureRests) {
  TForm form(nullptr);
  TsSkinProvider* sp = ShowSkinned(form);
  TacMinTimer* t = MinimiseAnimated(form, sp);
  ASSERT_NE(t, nullptr);
  for (WPARAM what : {WPARAM(SPI_SETWORKAREA), WPARAM(SPI_SETNONCLIENTMETRICS)}) {
    SCOPED_TRACE(what);
    t->CurLeft = t->CurTop = 77;
    t->CurRight = t->CurBottom = 99;
    sp->SetBGChanged(false);
    form.Perform(WM_SETTINGCHANGE, what, 0);
    EXPECT_TRUE(sp->BGChanged());
    const bool moved = what == SPI_SETWORKAREA;
    EXPECT_EQ(t->CurLeft, moved ? t->RectTo.Left : 77);
    EXPECT_EQ(t->CurBottom, moved ? t->RectTo.Bottom : 99);
  }
  form.Perform(WM_SYSCOMMAND, SC_RESTORE, 0);
  Settle();
}


// A minimised form hidden and shown again by the program comes back as it is shown: the picture kept from
// its minimising does not fly back later.
TEST_F(FormMessagesTest, FormShownAgainByTheProgramForgetsItsMinimisedPicture) {
  TForm form(nullptr);
  TsSkinProvider* sp = ShowSkinned(form);
  TacMinTimer* t = MinimiseAnimated(form, sp);
  ASSERT_NE(t, nullptr);
  form.Hide();
  ShowWindow(form.Handle(), SW_RESTORE);
  form.Show();
  Settle();
  EXPECT_EQ(sp->FormTimer, nullptr);
  EXPECT_TRUE(IsWindowVisible(form.Handle()));
  EXPECT_FALSE(IsIconic(form.Handle()));
}

// A sized form has its picture and region follow the new size before it tells the form's resize handler,
// which so sees the frame it will show; a size message for the size the form already has leaves the
// picture as it was painted.
TEST_F(FormMessagesTest, SizedFormFollowsTheNewSizeBeforeItsResizeHandlerAndKeepsAPictureOfTheSameSize) {
  TForm form(nullptr);
  TsSkinProvider* sp = ShowSkinned(form);
  bool regionFollowed = false;
  int calls = 0;
  form.OnResize = [&](TObject*) {
    ++calls;
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    regionFollowed =
        GetWindowRgn(form.Handle(), rgn) != ERROR && PtInRegion(rgn, form.Width() - 4, form.Height() - 4);
    DeleteObject(rgn);
  };
  form.SetBounds(form.Left(), form.Top(), 360, 260);
  EXPECT_GT(calls, 0);
  EXPECT_TRUE(regionFollowed);
  Application->ProcessMessages();
  TBitmap* img = sp->SkinData()->FCacheBmp.get();
  ASSERT_EQ(img->Width(), 360);
  ASSERT_FALSE(sp->BGChanged());
  // A mark in the picture tells whether it was painted again.
  EXPECT_TRUE(img->Canvas()->SetPixels(40, 100, TColor(0x123456)));
  form.Perform(WM_SIZE, SIZE_RESTORED, MAKELPARAM(form.ClientWidth(), form.ClientHeight()));
  EXPECT_EQ(img->Canvas()->Pixels(40, 100), TColor(0x123456));
  EXPECT_FALSE(sp->BGChanged());
}

namespace {
// Counts the position notices the form's own handling receives.
struct PosNoticeForm : TForm {
  using TForm::TForm;
  int changed = 0;
  int refreshed = 0;  // notices of the frame refresh (placed without a change, the window's bits not copied)
  void WndProc(TMessage& M) override {
    if (M.Msg == WM_WINDOWPOSCHANGED) {
      ++changed;
      if (reinterpret_cast<const WINDOWPOS*>(M.LParam)->flags & SWP_NOCOPYBITS) ++refreshed;
    }
    TForm::WndProc(M);
  }
};
}  // namespace

// A form told it is shown has the layer compute its frame again; the main form shown again as its owner
// opens while the minimise animation is on is left to the layer alone.
TEST_F(FormMessagesTest, ShownFormHasItsFrameRefreshedExceptTheMainFormOpeningWithTheMinimiseAnimation) {
  PosNoticeForm* main = nullptr;
  Application->CreateForm(main);
  PosNoticeForm other(nullptr);
  ShowSkinned(*main);
  ShowSkinned(other);
  struct Case {
    PosNoticeForm* form;
    LPARAM status;
    bool animation;
    bool refreshed;
  } cases[] = {{&other, 0, true, true},
               {&other, SW_PARENTOPENING, true, true},
               {main, 0, true, true},
               {main, SW_PARENTOPENING, false, true},
               {main, SW_PARENTOPENING, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.form == main ? "main " : "other ") << c.status << " "
                                    << c.animation);
    manager->AnimEffects.Minimizing.Active = c.animation;
    c.form->changed = 0;
    c.form->Perform(WM_SHOWWINDOW, 1, c.status);
    EXPECT_EQ(c.form->changed > 0, c.refreshed);
  }
}

// Shown through SetWindowPos while already visible, a form has its frame refreshed as a form told it is
// shown; a move, or the show of a hidden form (its show notice does that), brings no refresh here.
TEST_F(FormMessagesTest, FormShownThroughSetWindowPosWhileVisibleHasItsFrameRefreshed) {
  PosNoticeForm form(nullptr);
  ShowSkinned(form);
  constexpr UINT kKeep = SWP_NOZORDER | SWP_NOACTIVATE;
  struct Case {
    const char* what;
    bool visible;
    UINT flags;
    int refreshed;
  } cases[] = {{"visible, shown", true, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | kKeep, 1},
               {"visible, moved", true, SWP_NOSIZE | kKeep, 0},
               {"hidden, shown", false, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE | kKeep, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.visible) ShowWindow(form.Handle(), SW_HIDE);
    Application->ProcessMessages();
    form.refreshed = 0;
    SetWindowPos(form.Handle(), nullptr, 120, 110, 0, 0, c.flags);
    EXPECT_EQ(form.refreshed, c.refreshed);
    EXPECT_TRUE(IsWindowVisible(form.Handle()));
  }
}

// A form fading in has its shape (the skin's cut corners) before the layer shows it.
TEST_F(FormMessagesTest, FormFadingInHasItsShapeBeforeItShows) {
  struct ShapeAtShowForm : TForm {
    using TForm::TForm;
    bool armed = false, cut = false, fading = false;
    TsSkinProvider* sp = nullptr;
    void WndProc(TMessage& M) override {
      if (M.Msg == WM_SHOWWINDOW && M.WParam == 1 && std::exchange(armed, false)) {
        fading = sp && sp->fAnimating;
        HRGN r = CreateRectRgn(0, 0, 0, 0);
        cut = GetWindowRgn(Handle(), r) != ERROR && !PtInRegion(r, Width() - 1, Height() - 1) &&
              PtInRegion(r, Width() - 4, Height() - 4);
        DeleteObject(r);
      }
      TForm::WndProc(M);
    }
  } form(nullptr);
  form.sp = ShowSkinned(form);
  form.Hide();
  Application->ProcessMessages();
  SetWindowRgn(form.Handle(), nullptr, FALSE);
  manager->AnimEffects.FormShow.Active = true;
  manager->AnimEffects.FormShow.Time = 48;
  form.armed = true;
  form.Show();
  EXPECT_TRUE(form.fading);
  EXPECT_TRUE(form.cut);
  Settle();
  EXPECT_TRUE(IsWindowVisible(form.Handle()));
}

// A snapshot cover left over a form whose window goes (here after its skin was taken off) goes with it.
TEST_F(FormMessagesTest, SnapshotCoverGoesWithTheFormsWindow) {
  TForm form(nullptr);
  TsSkinProvider* sp = ShowSkinned(form);
  sp->CoverForm = MakeCoverForm(form.Handle());
  ASSERT_NE(sp->CoverForm, nullptr);
  HWND cover = sp->CoverForm->Handle();
  manager->SetActive(false);
  form.DestroyHandle();
  EXPECT_EQ(sp->CoverForm, nullptr);
  EXPECT_FALSE(IsWindow(cover));
}
