// The scroll-bar control handler on a framework scroll bar: taken over and
// given back, its parts painted from the skin, the drawn thumb during a drag
// and the caller's redraw holds kept across a scroll-state change.

#include <gtest/gtest.h>

#include "platform/vcl/RangeControls.h"
#include "skin/controls/acSBUtils.h"
#include "skin/controls/acSBWnd.h"
#include "tests/platform_win/WinTestUtil.h"
#include "tests/skin_controls/ButtonSkin.h"
#include "tests/skin_controls/ScrollSkin.h"

namespace {

class ScrollBarHandlerTest : public SkinnedScrollsTest {
 protected:
  // A vertical bar 16 x 160 over 0..100 with a page of 10.
  TScrollBar* Bar(TForm& form) {
    auto* b = new TScrollBar(&form);
    b->SetParent(&form);
    b->SetKind(sbVertical);
    b->SetBounds(30, 20, 16, 160);
    b->SetPageSize(10);
    b->SetParams(0, 0, 100);
    b->SetTabStop(true);
    ShowForm(form);
    return b;
  }
  TacHandlerPtr<TacSBWnd> Skin(TScrollBar* b, ScrollSkin& k) {
    TacSkinParams p;
    p.Control = b;
    return CreateWndHandler<TacSBWnd>(b->Handle(), nullptr, &k.s, p, false);
  }
  static COLORREF At(HWND w, int x, int y) {
    const POINT o = GetWindowSurfaceOffset(w);
    return SurfacePixel(w, o.x + x, o.y + y);
  }
};

}  // namespace

TEST_F(ScrollBarHandlerTest, PartsPaintFromTheSkinAndTheControlComesBack) {
  ScrollSkin k;
  TForm form(nullptr);
  TScrollBar* b = Bar(form);
  HWND w = b->Handle();
  auto h = Skin(b, k);
  EXPECT_FALSE(b->TabStop());

  struct Case {
    const char* what;
    int pos;
    UINT page;
  } cases[] = {{"first position", 0, 10}, {"last position", 91, 10}, {"no page", 50, 0}};
  for (const Case& c : cases) {
    b->SetPageSize(int(c.page));
    b->SetPosition(c.pos);
    RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    const TRect t = h->SliderRect();
    EXPECT_EQ(t.Height(), c.page == 0 ? 16 : std::max(16, (160 - 2 * kSkinWidth) * 10 / 101 + 0)) << c.what;
    EXPECT_EQ(At(w, 3, 2), COLORREF(kArrowUp)) << c.what;
    EXPECT_EQ(At(w, 3, 157), COLORREF(kArrowDown)) << c.what;
    EXPECT_EQ(At(w, 3, t.Top + t.Height() / 2), COLORREF(kThumb)) << c.what;
    if (c.pos == 91) {
      EXPECT_EQ(t.Bottom, 160 - kSkinWidth) << "flush against the second button";
      EXPECT_EQ(At(w, 3, 60), COLORREF(kTrackBefore));
    } else if (c.pos == 0) {
      EXPECT_EQ(t.Top, kSkinWidth);
      EXPECT_EQ(At(w, 3, 120), COLORREF(kTrackAfter));
    }
  }

  ReleaseWndHandler(w, false, false, h);
  EXPECT_TRUE(h->Destroyed);
  EXPECT_TRUE(b->TabStop());
  EXPECT_EQ(GetPropW(w, kSkinDataProp), nullptr);
  b->SetPosition(0);
  RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  EXPECT_NE(At(w, 3, 2), COLORREF(kArrowUp));  // the control draws itself again
}

TEST_F(ScrollBarHandlerTest, DragAndRedrawHoldsAreKept) {
  ScrollSkin k;
  TForm form(nullptr);
  TScrollBar* b = Bar(form);
  HWND w = b->Handle();
  auto h = Skin(b, k);

  // A scroll-state change while the thumb is dragged leaves the drawn thumb where the mouse holds it.
  b->SetPosition(20);
  EXPECT_EQ(h->FCurrPos, 20);
  h->ScrollCode = 5;
  b->SetPosition(40);
  EXPECT_EQ(h->FCurrPos, 20);
  h->ScrollCode = 8;
  b->SetPosition(41);
  EXPECT_EQ(h->FCurrPos, 41);

  // The owner's two holds stand after the change the handler drew through.
  SendMessageW(w, WM_SETREDRAW, 0, 0);
  SendMessageW(w, WM_SETREDRAW, 0, 0);
  EXPECT_EQ(h->FLockCount, 2);
  b->SetPosition(60);
  EXPECT_EQ(h->FLockCount, 2);
  EXPECT_EQ(h->FCurrPos, 60);
  // Drawn through the holds: the thumb shows at its new place.
  const TRect moved = h->SliderRect();
  EXPECT_EQ(At(w, 3, moved.Top + moved.Height() / 2), COLORREF(kThumb));
  EXPECT_FALSE(GetWindowLongPtrW(w, GWL_STYLE) & WS_VISIBLE) << "the holds stand";
  // A press lets every hold go: the control tracks it drawing itself.
  SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, LPARAM((2 << 16) | 3));
  EXPECT_EQ(h->FLockCount, 0);
  EXPECT_TRUE(GetWindowLongPtrW(w, GWL_STYLE) & WS_VISIBLE);
  SendMessageW(w, WM_LBUTTONUP, 0, LPARAM((2 << 16) | 3));

  // Pressing a part shows it pressed, the others normal; releasing off it leaves nothing pressed.
  h->SetPartState(TacSBWnd::ptBtn2, 2);
  EXPECT_EQ(h->FBtn2State, 2);
  EXPECT_EQ(h->FBar1State, 1);
  EXPECT_EQ(h->FSliderState, 0);
  SendMessageW(w, WM_LBUTTONUP, 0, LPARAM((80 << 16) | 3));
  EXPECT_EQ(h->FBtn2State, 0);
}

TEST_F(ScrollBarHandlerTest, RangeSentWithAPositionBringsTheControlsRangeInStep) {
  ScrollSkin k;
  TForm form(nullptr);
  TScrollBar* b = Bar(form);
  b->SetParams(10, 0, 100);
  b->SetPageSize(20);
  auto h = Skin(b, k);
  auto send = [&](UINT mask, int min, int max, int page, int pos) {
    SCROLLINFO si;
    si.fMask = mask;
    si.nMin = min;
    si.nMax = max;
    si.nPage = UINT(page);
    si.nPos = pos;
    SendMessageW(b->Handle(), SBM_SETSCROLLINFO, TRUE, LPARAM(&si));
  };
  send(SIF_RANGE, 0, 50, 0, 0);  // a range alone leaves the control's own
  EXPECT_EQ(b->Max(), 100);
  send(SIF_RANGE | SIF_POS, 5, 500, 0, 250);
  EXPECT_EQ(b->Min(), 5);
  EXPECT_EQ(b->Max(), 500);
  EXPECT_EQ(b->PageSize(), 20);
  send(SIF_RANGE | SIF_POS | SIF_PAGE, 0, 15, 30, 0);  // a page above the new end is cut to it
  EXPECT_EQ(b->Max(), 15);
  EXPECT_EQ(b->PageSize(), 15);
  h.reset();
}

// A wider range with a position, sent to the window as a program sends it:
// the thumb is drawn at that position, not at the control's old one (the
// control's range following the new one tells the window its old position).
TEST_F(ScrollBarHandlerTest, ThumbStandsAtThePositionSentWithAWiderRange) {
  ScrollSkin k;
  TForm form(nullptr);
  TScrollBar* b = Bar(form);
  HWND w = b->Handle();
  auto h = Skin(b, k);
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_RANGE | SIF_POS;
  si.nMin = 0;
  si.nMax = 300;
  si.nPos = 120;
  SendMessageW(w, SBM_SETSCROLLINFO, TRUE, LPARAM(&si));
  EXPECT_EQ(b->Max(), 300);
  EXPECT_EQ(GetScrollPos(w, SB_CTL), 120);
  EXPECT_EQ(h->FCurrPos, 120);
  RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  const TRect t = h->SliderRect();
  // 120 of 0..291 (a page of 10) along the 160 - 2 buttons - thumb pixels between the buttons.
  const int room = 160 - 2 * kSkinWidth - t.Height();
  EXPECT_NEAR(t.Top, kSkinWidth + room * 120 / 291, 1);
  EXPECT_EQ(At(w, 3, t.Top + t.Height() / 2), COLORREF(kThumb));
  EXPECT_EQ(At(w, 3, kSkinWidth + 2), COLORREF(kTrackBefore)) << "no thumb at the first position";
  h.reset();
}

// The parts as the mouse meets them, pressed and released on each in turn:
// the pressed part shows 2 and the others their resting looks, the release
// leaves the part hot under the mouse, and the thumb's press is a drag (5)
// until the release (8).
TEST_F(ScrollBarHandlerTest, PartsShowHotAndPressedAsTheMouseMeetsThem) {
  ScrollSkin k;
  TForm form(nullptr);
  TScrollBar* b = Bar(form);
  HWND w = b->Handle();
  auto h = Skin(b, k);
  struct Case {
    const char* what;
    int y;
    int part;          // the part pressed
    int codeWhileDown;
  } cases[] = {{"first arrow", 3, TacSBWnd::ptBtn1, 0},
               {"second arrow", 156, TacSBWnd::ptBtn2, 1},
               {"thumb", -1, TacSBWnd::ptSlider, 5},
               {"track before the thumb", -2, TacSBWnd::ptBar1, 2},
               {"track after the thumb", 140, TacSBWnd::ptBar2, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    b->SetPosition(40);
    const TRect t = h->SliderRect();
    const int y = c.y == -1 ? t.Top + t.Height() / 2 : c.y == -2 ? t.Top - 4 : c.y;
    MouseTo(w, 8, y);
    if (c.part == TacSBWnd::ptBtn1 || c.part == TacSBWnd::ptBtn2 || c.part == TacSBWnd::ptSlider) {
      EXPECT_EQ(h->PartState(c.part), 1) << "hot under the mouse";
    }
    Press(w, 8, y, true);
    EXPECT_EQ(h->PartState(c.part), 2);
    EXPECT_EQ(h->ScrollCode, c.codeWhileDown);
    for (int other : {TacSBWnd::ptBtn1, TacSBWnd::ptBtn2, TacSBWnd::ptSlider}) {
      if (other == c.part) continue;
      EXPECT_EQ(h->PartState(other), 0) << other;
    }
    Press(w, 8, y, false);
    EXPECT_NE(h->PartState(c.part), 2);
    EXPECT_EQ(h->ScrollCode, 8);
    EXPECT_EQ(GetCapture(), nullptr);
  }
  // The thumb dragged 30 pixels down: the drawn thumb and the position follow the mouse.
  b->SetPosition(20);
  const TRect t = h->SliderRect();
  const int y = t.Top + t.Height() / 2;
  MouseTo(w, 8, y);
  Press(w, 8, y, true);
  // The control tracks by the system's measures, the drawn thumb by the skin's (narrower arrows):
  // the control's position is the drawn thumb's all the way, and stays so where it is let go.
  for (int d : {10, 25, 55, 70, 90, 30}) {
    MouseTo(w, 8, y + d);
    EXPECT_EQ(b->Position(), h->FCurrPos) << d;
  }
  EXPECT_NEAR(h->SliderRect().Top, t.Top + 30, 1);  // whole positions
  EXPECT_GT(b->Position(), 20);
  const int dropped = b->Position();
  Press(w, 8, y + 30, false);
  EXPECT_EQ(h->FSliderState, 1);
  EXPECT_EQ(b->Position(), dropped);
  EXPECT_EQ(h->FCurrPos, dropped);
  // Mouse enter and leave: the tracks hot, then everything normal.
  b->Perform(CM_MOUSEENTER, 0, 0);
  EXPECT_EQ(h->FBar1State, 1);
  EXPECT_EQ(h->FBar2State, 1);
  b->Perform(CM_MOUSELEAVE, 0, 0);
  for (int i = TacSBWnd::ptBtn1; i <= TacSBWnd::ptSlider; ++i) EXPECT_EQ(h->PartState(i), 0) << i;
}

// A square control (a size box) is one flat colour, and a bar too short for
// its thumb between the arrows draws none.
TEST_F(ScrollBarHandlerTest, SquareBarIsOneColourAndAThumbWithoutRoomIsNotDrawn) {
  ScrollSkin k;
  TForm form(nullptr);
  TScrollBar* b = Bar(form);
  HWND w = b->Handle();
  auto h = Skin(b, k);
  b->SetBounds(30, 20, 16, 16);
  RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  for (const POINT p : {POINT{0, 0}, POINT{8, 8}, POINT{15, 15}}) EXPECT_EQ(At(w, p.x, p.y), COLORREF(kTrackBefore));
  // 38 high: 14 pixels between the arrows, the thumb at least 16.
  b->SetBounds(30, 20, 16, 38);
  b->SetPosition(0);
  RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  EXPECT_EQ(h->SliderSize(), 16);
  for (int y = kSkinWidth; y < 38 - kSkinWidth; ++y) EXPECT_NE(At(w, 8, y), COLORREF(kThumb)) << y;
}

// A foreign window of the system's scroll-bar class, with no framework control:
// the handler reads its scroll state from the window, draws the thumb where
// the window's position puts it, and a drag moves the window's own position.
TEST_F(ScrollBarHandlerTest, ForeignScrollBarIsDrawnFromItsOwnStateAndDragged) {
  ScrollSkin k;
  TForm form(nullptr);
  ShowForm(form);
  HWND w = CreateWindowExW(0, "SCROLLBAR", "", WS_CHILD | WS_VISIBLE | SBS_VERT, 30, 20, 16, 160, form.Handle(),
                           nullptr, nullptr, nullptr);
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMax = 100;
  si.nPage = 10;
  si.nPos = 30;
  SetScrollInfo(w, SB_CTL, &si, TRUE);
  auto h = CreateWndHandler<TacSBWnd>(w, nullptr, &k.s, TacSkinParams(), false);
  EXPECT_EQ(h->Control, nullptr);
  EXPECT_EQ(h->FCurrPos, 30);
  RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  const TRect t = h->SliderRect();
  EXPECT_EQ(At(w, 8, t.Top + t.Height() / 2), COLORREF(kThumb));
  EXPECT_EQ(At(w, 8, 2), COLORREF(kArrowUp));
  // Dragged 40 pixels down: the window's position follows the drawn thumb.
  const int y = t.Top + t.Height() / 2;
  MouseTo(w, 8, y);
  Press(w, 8, y, true);
  MouseTo(w, 8, y + 40);
  EXPECT_GT(GetScrollPos(w, SB_CTL), 30);
  EXPECT_NEAR(h->SliderRect().Top, t.Top + 40, 1);
  Press(w, 8, y + 40, false);
  EXPECT_EQ(h->FSliderState, 1);
  EXPECT_EQ(h->FCurrPos, GetScrollPos(w, SB_CTL));
  ReleaseWndHandler(w, false, false, h);
  EXPECT_TRUE(h->Destroyed);
  DestroyWindow(w);
}

// The skin draws narrower arrows (and another thumb) than the control lays
// out for itself: a press acts as the part the skin shows under it, a page
// where the skin shows the track, an arrow where it shows an arrow.
TEST_F(ScrollBarHandlerTest, APressActsAsThePartTheSkinShowsUnderIt) {
  ScrollSkin k;
  TForm form(nullptr);
  TScrollBar* b = Bar(form);
  HWND w = b->Handle();
  b->LargeChange = 10;
  auto h = Skin(b, k);
  std::vector<TScrollCode> codes;
  b->OnScroll = [&](TObject*, TScrollCode code, int&) {
    if (code != scEndScroll) codes.push_back(code);
  };
  SCROLLBARINFO own{};
  own.cbSize = sizeof own;
  ASSERT_TRUE(GetScrollBarInfo(w, OBJID_CLIENT, &own));
  ASSERT_GT(int(own.dxyLineButton), kSkinWidth + 1) << "the control's arrows reach further than the skin's";
  struct Case {
    const char* what;
    int y;
    TScrollCode code;
  } cases[] = {{"the track just past the skin's first arrow", kSkinWidth + 1, scPageUp},
               {"the track just before the skin's second arrow", 160 - kSkinWidth - 2, scPageDown},
               {"the skin's first arrow", 2, scLineUp},
               {"the skin's second arrow", 157, scLineDown}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    b->SetPosition(50);
    codes.clear();
    MouseTo(w, 8, c.y);
    Press(w, 8, c.y, true);
    Press(w, 8, c.y, false);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), c.code);
  }
  // A double click acts likewise.
  codes.clear();
  SendMessageW(w, WM_LBUTTONDBLCLK, MK_LBUTTON, LPARAM(((kSkinWidth + 1) << 16) | 8));
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), scPageUp);
  // A press on the skin's thumb drags it, wherever the control's own thumb lies.
  b->SetPosition(50);
  const TRect t = h->SliderRect();
  for (int y : {t.Top + 1, t.Bottom - 2}) {
    codes.clear();
    MouseTo(w, 8, y);
    Press(w, 8, y, true);
    MouseTo(w, 8, y + 6);
    Press(w, 8, y + 6, false);
    ASSERT_FALSE(codes.empty()) << y;
    EXPECT_EQ(codes.front(), scTrack) << y;
    b->SetPosition(50);
  }
}
