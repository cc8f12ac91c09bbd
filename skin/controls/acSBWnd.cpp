/*
 * Draws a skinned scroll bar over a scroll bar window and keeps its look in step with the mouse,
 * while the window's inherited handler still does the scrolling. acWndProc is the entry: it turns
 * messages into part states, scroll state and painting. FSI holds the range, page and position,
 * and FCurrPos the position the thumb is drawn at; the two part ways during a drag. The geometry
 * methods derive each part's rectangle from these, and both hit tests and WMPaint use them.
 * Control is null for a window with no TScrollBar behind it, and the values then come from the
 * window itself. Inherited calls can run handlers that destroy the bar, so their false result ends
 * the work at once.
 */
#include "skin/controls/acSBWnd.h"

#include <algorithm>
#include <cmath>

#include "platform/vcl/Forms.h"
#include "skin/controls/acSBUtils.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinPaint.h"

namespace {

// The nearest integer, ties to even.
int Nearest(double V) { return int(std::nearbyint(V)); }

// RDW_UPDATENOW makes the paint happen before RedrawWindow returns. UnderRedrawLock needs that,
// because it may take the caller's holds again straight after.
constexpr UINT kRedrawAll = RDW_INVALIDATE | RDW_ERASE | RDW_NOCHILDREN | RDW_UPDATENOW | RDW_FRAME;
constexpr UINT CM_CHANGED_MSG = CM_BASE + 55;

}  // namespace

// ---- Geometry ----

bool TacSBWnd::Vertical() const {
  return Control ? Control->Kind() == sbVertical : (GetWindowLongPtrW(CtrlHandle, GWL_STYLE) & SBS_VERT) != 0;
}

TSize TacSBWnd::ClientSize() const {
  RECT r{};
  GetClientRect(CtrlHandle, &r);
  return TSize(r.right - r.left, r.bottom - r.top);
}

int TacSBWnd::Length() const { return Vertical() ? ClientSize().cy : ClientSize().cx; }
int TacSBWnd::SysBtnSize() const { return GetScrollWidth(SkinManager); }
int TacSBWnd::WorkSize() const { return Length() - 2 * SysBtnSize(); }

// The thumb takes the share of the track that the page takes of the range, with
// kDefaultMinThumbSize as the floor. For a page of 1 or more the divisor comes to nMax - nMin + 1:
// with 0 to 99, page 10 and a 200 pixel track, it is 99 + 10 - 9 - 0 = 100, and the share is 20
// pixels. A zero page gives the floor directly.
int TacSBWnd::SliderSize() const {
  if (FSI.nPage == 0) return kDefaultMinThumbSize;
  const int page = int(FSI.nPage);
  const double range = double(FSI.nMax) + page - std::max(page - 1, 0) - FSI.nMin;
  return std::max(range > 0 ? Nearest(WorkSize() * double(page) / range) : 0, kDefaultMinThumbSize);
}

// Returns the centre of the thumb, not its edge. The last reachable position is nMax - (nPage -
// 1), so d - a is the number of steps. With length 240, buttons 20, thumb 20, range 0 to 99 and
// page 10, room is 180 and there are 90 steps, so position 45 gives 20 + 10 + 90 = 120.
int TacSBWnd::PositionToCoord() const {
  const int a = std::max(int(FSI.nPage) - 1, 0), d = FSI.nMax - FSI.nMin;
  // The page covers the whole range, so there are no steps to divide by; the middle of the bar is
  // returned instead.
  if (d == a) return Length() / 2;
  const int room = Length() - 2 * SysBtnSize() - SliderSize();
  return SysBtnSize() + SliderSize() / 2 + Nearest(double(room) / (d - a) * (FCurrPos - FSI.nMin));
}

// The inverse of PositionToCoord, except that the result counts from nMin and is not limited to
// the range. In the example there, pixel 120 gives 90 * (120 - 20 - 10) / 180 = 45. A press and a
// drag use only the difference of two readings, so the missing nMin cancels out. A disabled window
// or a thumb that fills the track gives 0.
int TacSBWnd::CoordToPosition(const TPoint& P) const {
  const int room = Length() - 2 * SysBtnSize() - SliderSize();
  if (!IsWindowEnabled(CtrlHandle) || room == 0) return 0;
  const int a = std::max(int(FSI.nPage) - 1, 0), d = FSI.nMax - FSI.nMin;
  const int at = Vertical() ? P.Y : P.X;
  return Nearest(double(d - a) * (at - SysBtnSize() - SliderSize() / 2) / room);
}

namespace {
// A band [a0, a1) along the bar of a client area w x h.
TRect Band(bool Vertical, const TSize& S, int a0, int a1) {
  return Vertical ? TRect(0, a0, S.cx, a1) : TRect(a0, 0, a1, S.cy);
}
}  // namespace

// Computes the rectangle afresh and also stores it in its field, as the other rectangle methods
// do. On a bar shorter than two buttons each button gets half: length 30 with 17 pixel buttons
// gives 0 to 15 and 15 to 30, so the two never overlap.
TRect TacSBWnd::Btn1Rect() {
  const int l = Length();
  return FBtn1Rect = Band(Vertical(), ClientSize(), 0, std::min(SysBtnSize(), l / 2));
}

TRect TacSBWnd::Btn2Rect() {
  const int l = Length();
  return FBtn2Rect = Band(Vertical(), ClientSize(), std::max(l - SysBtnSize(), l / 2), l);
}

// The two tracks meet at the thumb's centre and reach to the ends of the bar, under the buttons
// and the thumb. Hit tests must therefore try the buttons and the thumb first, and painting must
// draw the tracks first.
TRect TacSBWnd::Bar1Rect() { return FBar1Rect = Band(Vertical(), ClientSize(), 0, PositionToCoord()); }
TRect TacSBWnd::Bar2Rect() { return FBar2Rect = Band(Vertical(), ClientSize(), PositionToCoord(), Length()); }

// In the general case the thumb is centred on PositionToCoord, so it follows FCurrPos: centre 120
// and size 20 give 110 to 130. With an empty range it sits right after the first button.
TRect TacSBWnd::SliderRect() {
  const bool v = Vertical();
  const int size = SliderSize();
  const int max = Control ? Control->Max() : FSI.nMax, min = Control ? Control->Min() : FSI.nMin;
  const int page = Control ? Control->PageSize() : int(FSI.nPage), pos = Control ? Control->Position() : FSI.nPos;
  int start;
  if (max == min) {
    const TRect b = Btn1Rect();
    start = v ? b.Bottom : b.Right;
  } else if (v && max - page == pos) {
    start = Btn2Rect().Top - size;
  } else {
    start = Nearest(PositionToCoord() - size / 2.0);
  }
  return FSliderRect = Band(v, ClientSize(), start, start + size);
}

bool TacSBWnd::BarIsHot() const { return SkinData && SkinData->CurrentState() > 0; }

// ---- States ----

int TacSBWnd::PartState(int Index) const {
  switch (Index) {
    case ptBtn1: return FBtn1State;
    case ptBtn2: return FBtn2State;
    case ptBar1: return FBar1State;
    case ptBar2: return FBar2State;
    default: return FSliderState;
  }
}

// Sets one part to 0 (normal), 1 (hot) or 2 (pressed). The array is indexed by the pt constants
// directly, so its order must match theirs, and Index must be one of them. An unchanged value
// returns early and a 0 touches only its own part; a change to 1 or 2 also resets the neighbours,
// so the order of several calls in a row matters.
void TacSBWnd::SetPartState(int Index, int Value) {
  int* field[] = {&FBtn1State, &FBtn2State, &FBar1State, &FBar2State, &FSliderState};
  if (*field[Index] == Value) return;
  *field[Index] = Value;
  if (Value != 1 && Value != 2) return;
  // A hot or pressed part leaves the others normal, the tracks hot.
  switch (Index) {
    case ptBtn1:
    case ptBtn2:
      *field[Index == ptBtn1 ? ptBtn2 : ptBtn1] = 0;
      FSliderState = 0;
      FBar1State = FBar2State = 1;
      break;
    case ptBar1:
      FBtn1State = FBtn2State = FSliderState = 0;
      FBar2State = 1;
      break;
    case ptBar2:
      FBtn1State = FBtn2State = FSliderState = 0;
      FBar1State = 1;
      break;
    default:
      FBtn1State = FBtn2State = 0;
      FBar1State = FBar2State = 1;
  }
}

void TacSBWnd::UpdateBar() {
  InvalidateRect(CtrlHandle, nullptr, FALSE);
  UpdateWindow(CtrlHandle);
}

// Finds the pressed part by the skin's geometry and notes it in ScrollCode: 0 and 1 for the
// buttons, 2 and 3 for the tracks before and after the thumb, 5 for the thumb. ControlPointFor
// takes the same codes, so acWndProc can pass the press on to the matching part of the control.
void TacSBWnd::LMouseDown(int X, int Y) {
  if (!IsWindowEnabled(CtrlHandle)) return;
  const TPoint p(X, Y);
  MouseOffset = 0;
  if (Btn1Rect().Contains(p)) {
    if (FBtn1State != 2) {
      ScrollCode = 0;
      SetPartState(ptBtn1, 2);
    }
  } else if (Btn2Rect().Contains(p)) {
    if (FBtn2State != 2) {
      SetPartState(ptBtn2, 2);
      ScrollCode = 1;
    }
  } else if (SliderRect().Contains(p)) {
    ScrollCode = 5;
    if (FSliderState != 2) {
      // Keeps the distance between the mouse reading and the position, so that the thumb does not
      // jump when it is grabbed off centre. Reading 47 at position 45 gives 2, and a later reading
      // of 60 then means position 58. A nonzero nMin is absorbed here as well.
      MouseOffset = CoordToPosition(p) - (Control ? Control->Position() : FSI.nPos);
      SetPartState(ptSlider, 2);
    }
  } else if (Bar1Rect().Contains(p)) {
    ScrollCode = 2;
    if (FBar1State != 2) {
      SetPartState(ptBar1, 2);
      SetPartState(ptBar2, BarIsHot());
    }
  } else {
    ScrollCode = 3;
    if (FBar2State != 2) {
      SetPartState(ptBar1, BarIsHot());
      SetPartState(ptBar2, 2);
    }
  }
  UpdateBar();
}

// Ends a press, whichever part it began on. It also runs when the capture changes, so it can come
// twice for one press; the second call finds nothing pressed.
void TacSBWnd::LMouseUp(int X, int Y) {
  if (!IsWindowEnabled(CtrlHandle)) return;
  const TPoint p(X, Y);
  if (SliderRect().Contains(p) || FSliderState == 2) {
    ScrollCode = 4;
    SetPartState(ptBar1, BarIsHot());
    SetPartState(ptBar2, FBar1State);
    // The thumb's rectangle is tested while FCurrPos still holds the dragged position, so this has
    // to come before FCurrPos is set back.
    if (FSliderState == 2) SetPartState(ptSlider, SliderRect().Contains(p) ? 1 : 0);
    // The drag is over: the drawn thumb follows the scroll state again.
    FCurrPos = FSI.nPos;
  } else if (FBtn1State == 2 && Btn1Rect().Contains(p)) {
    SetPartState(ptBtn1, 1);
  } else if (FBtn2State == 2 && Btn2Rect().Contains(p)) {
    SetPartState(ptBtn2, 1);
  } else if (FBar1State == 2) {
    SetPartState(ptBar1, BarIsHot());
  } else if (FBar2State == 2) {
    SetPartState(ptBar2, BarIsHot());
  }
  // A press that ends off its part leaves nothing pressed.
  for (int i = ptBtn1; i <= ptSlider; ++i)
    if (PartState(i) == 2) SetPartState(i, 0);
  UpdateBar();
  ScrollCode = 8;
}

// Besides the hot states, this moves the thumb during a drag. LParam holds screen coordinates. It
// returns false only when setting the position has destroyed the bar; the caller must then return
// without touching a member.
bool TacSBWnd::WMNCHitTest(TMessage& Message) {
  if (!IsWindowEnabled(CtrlHandle)) return true;
  POINT sp{GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)};
  ScreenToClient(CtrlHandle, &sp);
  const TPoint p(sp.x, sp.y);
  if (SliderRect().Contains(p) || FSliderState == 2) {
    if (FSliderState == 2) {
      const int pos = CoordToPosition(p) - MouseOffset;
      const int cur = Control ? Control->Position() : FSI.nPos;
      if (pos != cur) {
        // The drawn thumb follows the mouse while the scroll state catches up.
        const int last = FSI.nMax - std::max(int(FSI.nPage) - 1, 0);
        // With range 0 to 99 and page 10 the last position is 90. The inner max keeps the upper
        // bound from falling below nMin, which std::clamp requires.
        FCurrPos = std::clamp(pos, FSI.nMin, std::max(FSI.nMin, last));
        if (Control) {
          const TCallOutWatch watch(*this);
          Control->SetPosition(FCurrPos);
          if (watch.Gone()) return false;
        } else {
          SetScrollPos(CtrlHandle, SB_CTL, FCurrPos, FALSE);
        }
      }
    } else {
      SetPartState(ptSlider, 1);
    }
  } else if (Btn1Rect().Contains(p)) {
    if (FBtn1State != 2) SetPartState(ptBtn1, 1);
  } else if (Btn2Rect().Contains(p)) {
    if (FBtn2State != 2) SetPartState(ptBtn2, 1);
  } else {
    SetPartState(ptSlider, 0);
    SetPartState(ptBtn1, 0);
    SetPartState(ptBtn2, 0);
  }
  UpdateBar();
  return true;
}

void TacSBWnd::CMMouseEnter() {
  SetPartState(ptBar1, 1);
  SetPartState(ptBar2, 1);
  UpdateBar();
}

// Writes the fields directly. A pressed thumb keeps its state and that of the tracks, because a
// drag goes on with the mouse outside the bar.
void TacSBWnd::CMMouseLeave() {
  FBtn1State = FBtn2State = 0;
  if (FSliderState != 2) FSliderState = FBar1State = FBar2State = 0;
  UpdateBar();
}

int TacSBWnd::PartCodeAt(const TPoint& P) {
  if (Btn1Rect().Contains(P)) return 0;
  if (Btn2Rect().Contains(P)) return 1;
  if (SliderRect().Contains(P)) return 5;
  return Bar1Rect().Contains(P) ? 2 : 3;
}

// The control lays out its buttons and thumb by its own measures, so a point on a skinned part may
// lie on another part of the control. This returns the middle of the control's own part for Code.
// With length 240, buttons 17 and the control's thumb at 100 to 130, code 2 gives (17 + 100) / 2 =
// 58 and code 3 gives (130 + 223) / 2 = 176. If that part has no room there, P comes back
// unchanged.
POINT TacSBWnd::ControlPointFor(const POINT& P, int Code) const {
  SCROLLBARINFO info{};
  info.cbSize = sizeof info;
  if (!GetScrollBarInfo(CtrlHandle, OBJID_CLIENT, &info)) return P;
  const int len = Length(), btn = int(info.dxyLineButton);
  const int t0 = info.xyThumbTop, t1 = info.xyThumbBottom;
  const bool thumb = t1 > t0;
  int at = -1;
  switch (Code) {
    case 0: at = btn / 2; break;
    case 1: at = len - 1 - btn / 2; break;
    case 5: if (thumb) at = (t0 + t1) / 2; break;
    case 2: if (thumb && t0 > btn) at = (btn + t0) / 2; break;
    case 3: if (thumb && len - btn > t1) at = (t1 + len - btn) / 2; break;
  }
  if (at < 0) return P;
  return Vertical() ? POINT{P.x, at} : POINT{at, P.y};
}

// ---- Scroll state and the redraw lock ----

void TacSBWnd::InitScrollData() {
  FSI = SCROLLINFO();
  FSI.nMax = Control->Max();
  FSI.nMin = Control->Min();
  FSI.nPos = FSI.nTrackPos = FCurrPos = Control->Position();
  FSI.nPage = UINT(Control->PageSize());
}

// Takes over the fields that the mask names, then brings them into range before the message goes
// on to the control. A null LParam changes nothing here. The result is false when the bar is gone.
bool TacSBWnd::SetScrollInfoMsg(TMessage& Message) {
  if (const auto* si = reinterpret_cast<const SCROLLINFO*>(Message.LParam)) {
    const int oldMin = FSI.nMin, oldMax = FSI.nMax;
    if (si->fMask & SIF_PAGE) FSI.nPage = si->nPage;
    if (si->fMask & SIF_POS) FSI.nPos = si->nPos;
    if (si->fMask & SIF_RANGE) {
      // A range whose maximum is below its minimum becomes 0 to 0.
      FSI.nMin = si->nMax < si->nMin ? 0 : si->nMin;
      FSI.nMax = si->nMax < si->nMin ? 0 : si->nMax;
    }
    // The page is limited before the position, whose limit depends on it: range 0 to 99 with page
    // 10 cuts position 95 to 90. The sum is done in 64 bits because nMax - nMin + 1 can exceed an
    // int.
    FSI.nPage = UINT(std::clamp<int64_t>(FSI.nPage, 0, int64_t(FSI.nMax) - FSI.nMin + 1));
    FSI.nPos = std::clamp(FSI.nPos, FSI.nMin, std::max(FSI.nMin, FSI.nMax - std::max(int(FSI.nPage) - 1, 0)));
    // A new range with a position, sent to the window past the control: the control's own
    // range and page follow, so that its next update does not put the old range back.
    const bool rangeAndPos = (si->fMask & SIF_RANGE) && (si->fMask & SIF_POS);
    if (rangeAndPos && Control && !FInStep && (FSI.nMin != oldMin || FSI.nMax != oldMax)) {
      // Each change below updates the window again with the control's values: work from copies. A new
      // position runs the bar's OnChange.
      const SCROLLINFO want = FSI;
      // The calls below send this message again from inside; the flag keeps those nested calls
      // from starting the same steps.
      FInStep = true;
      const TCallOutWatch watch(*this);
      // The page is cut first, so that the new maximum is not below the page size when SetParams
      // sets it. The wanted page is set afterwards, and only if it fits.
      if (Control->PageSize() > want.nMax) Control->SetPageSize(want.nMax);
      Control->SetParams(Control->Position(), want.nMin, want.nMax);
      if (watch.Gone()) return false;
      if ((si->fMask & SIF_PAGE) && Control->PageSize() != int(want.nPage) && int(want.nPage) <= want.nMax)
        Control->SetPageSize(int(want.nPage));
      FInStep = false;
      // The nested updates have written their intermediate values into FSI, so the wanted state is
      // put back.
      FSI = want;
    }
    // Set after the steps: each of them told the window the control's old position.
    if (ScrollCode != 5) FCurrPos = FSI.nPos;
  }
  return UnderRedrawLock(Message);
}

bool TacSBWnd::Shown() const {
  // A redraw hold takes WS_VISIBLE off the window for its time: the control's own visibility counts.
  if (Control) return Control->Visible();
  // Without a Control, a held window looks hidden, so during a hold a visible parent is enough.
  return IsWindowVisible(CtrlHandle) || (FLockCount > 0 && IsWindowVisible(GetParent(CtrlHandle)));
}

// Passes the message on with redrawing held, so that the control does not draw its own look, then
// repaints once with the skin. If the caller had one hold, the count goes to 2, is released to 0
// for the repaint and is taken back to 1. The count moves in acWndProc's WM_SETREDRAW case, so
// both loops depend on FRepainting being false.
bool TacSBWnd::UnderRedrawLock(TMessage& Message) {
  if (!Shown()) return Inherited<TacMainWnd>(Message);
  const int noted = FLockCount;
  SendMessageW(CtrlHandle, WM_SETREDRAW, 0, 0);
  if (!Inherited<TacMainWnd>(Message)) return false;
  while (FLockCount > 0) SendMessageW(CtrlHandle, WM_SETREDRAW, 1, 0);
  InvalidateRect(CtrlHandle, nullptr, TRUE);
  RedrawWindow(CtrlHandle, nullptr, nullptr, kRedrawAll);
  // The caller's own holds stand as they were.
  while (FLockCount < noted) SendMessageW(CtrlHandle, WM_SETREDRAW, 0, 0);
  return true;
}

// ---- Painting ----

void TacSBWnd::WMPaint(TMessage& Message) {
  // BeginPaint and EndPaint mark the window as painted even when nothing is drawn. The drawing
  // uses the DC in WParam or one from GetDC, which is not clipped to the update region, so the
  // whole bar can be copied.
  PAINTSTRUCT ps;
  BeginPaint(CtrlHandle, &ps);
  HDC dc = Message.WParam ? reinterpret_cast<HDC>(Message.WParam) : GetDC(CtrlHandle);
  const int saved = SaveDC(dc);
  const bool paintable = Control ? ControlIsPaintable(Control) : IsWindowVisible(CtrlHandle) != FALSE;
  const TacSkinRecords* skin = SkinData->SkinManager();
  if (paintable && skin && !SkinData->GetUpdating()) {
    const TSize s = ClientSize();
    const bool v = Vertical();
    if (s.cx == s.cy) {
      // The size box: one flat colour.
      const int track = skin->ConstData.Scrolls[asLeft].SkinIndex;
      PaintSolidRect(dc, TRect(0, 0, s.cx, s.cy),
                     skin->IsValidSkinIndex(track) ? skin->gd[size_t(track)].Props[0].Color : skin->GetGlobalColor());
    } else {
      SkinData->PrepareCacheBmp();
      TBitmap* cache = SkinData->FCacheBmp.get();
      cache->SetPixelFormat(pf32bit);
      cache->SetSize(s.cx, s.cy);
      const bool enabled = IsWindowEnabled(CtrlHandle) != FALSE;
      // A disabled bar is composed in a separate bitmap, so the shared cache bitmap does not
      // receive the disabled look.
      std::unique_ptr<TBitmap> own = enabled ? nullptr : NewBitmapLike(cache);
      TBitmap* bmp = own ? own.get() : cache;
      TacBackgroundInfo info;
      if (Control && Control->Parent())
        QueryParentBgInfo(info, Control->Parent(), false);
      else
        QueryWndBgInfo(info, GetParent(CtrlHandle), false);
      const TCacheInfo ci = CacheInfoFromBgInfo(info);
      UpdateWndGeometry(this);
      const TPoint at = Control ? TPoint(Control->Left(), Control->Top()) : WndPos;
      auto track = [&](const TacConstElementData& e, const TRect& r, int state) {
        if (r.IsEmpty() || !skin->IsValidSkinIndex(e.SkinIndex)) return;
        PaintScrollElement(e.SkinIndex, e.BGIndex[0], e.MaskIndex, skin, bmp, TPoint(at.X + r.Left, at.Y + r.Top), r,
                           enabled ? state : 0, ci);
      };
      // The larger state wins: a hot bar lifts a normal track from 0 to 1 but leaves a pressed one
      // at 2.
      track(skin->ConstData.Scrolls[v ? asTop : asLeft], Bar1Rect(), std::max(FBar1State, int(BarIsHot())));
      track(skin->ConstData.Scrolls[v ? asBottom : asRight], Bar2Rect(), std::max(FBar2State, int(BarIsHot())));
      // CI now points at the bitmap with the tracks already in it; set it before the buttons and
      // the thumb are painted over them.
      CI = TCacheInfo();
      CI.Bmp = bmp;
      CI.Ready = true;
      PaintScrollButton(Btn1Rect(), FBtn1State, bmp, skin, v ? asTop : asLeft);
      PaintScrollButton(Btn2Rect(), FBtn2State, bmp, skin, v ? asBottom : asRight);
      const TRect b1 = FBtn1Rect, b2 = FBtn2Rect;
      const int room = v ? b2.Top - b1.Bottom : b2.Left - b1.Right;
      // The thumb is left out when the space between the buttons is too short for it: length 50
      // with 17 pixel buttons leaves 16, too little for a 20 pixel thumb. A disabled bar shows
      // none.
      if (enabled && room >= SliderSize()) PaintScrollThumb(SliderRect(), FSliderState, bmp, skin, v);
      if (!enabled)
        CopyParentBg(bmp, 1, Control ? Control->Parent() : nullptr, SkinData->GetParentCache(), at);
      BitBlt(dc, 0, 0, s.cx, s.cy, bmp->Canvas()->Handle(), 0, 0, SRCCOPY);
    }
  }
  RestoreDC(dc, saved);
  if (!Message.WParam) ReleaseDC(CtrlHandle, dc);
  EndPaint(CtrlHandle, &ps);
  Message.Result = 0;
}

// ---- Creation and messages ----

void TacSBWnd::SaveStdParams() {
  if (auto* wc = dynamic_cast<TWinControl*>(SkinData->FOwnerControl)) StdTabStop = wc->TabStop();
}

// Puts back the tab stop noted by SaveStdParams, since AfterCreation switches it off. SkinData may
// already be null here.
void TacSBWnd::RestoreStdParams() {
  if (auto* wc = dynamic_cast<TWinControl*>(SkinData ? SkinData->FOwnerControl : nullptr)) wc->SetTabStop(StdTabStop);
  TacMainWnd::RestoreStdParams();
}

// Fails only if no skin section is set and the default one is refused, or if the base class fails.
// The scroll state is read here once, from the Control if there is one and otherwise from the
// window; later changes arrive through SBM_SETSCROLLINFO.
bool TacSBWnd::AfterCreation() {
  if (SkinData->SkinSection().empty() && !SkinData->SetSkinSection("TRANSPARENT")) return false;
  if (auto* wc = dynamic_cast<TWinControl*>(SkinData->FOwnerControl)) wc->SetTabStop(false);
  Control = dynamic_cast<TScrollBar*>(SkinData->FOwnerControl);
  if (Control) {
    InitScrollData();
  } else {
    FSI.fMask = SIF_ALL;
    GetScrollInfo(CtrlHandle, SB_CTL, &FSI);
    FCurrPos = FSI.nPos;
  }
  FRepainting = false;
  MouseOffset = 0;
  ScrollCode = 0;
  return TacMainWnd::AfterCreation();
}

// Skin commands are handled first and only with a Control. A message that leaves the second switch
// by break still goes to the common handling and then to the base class, while a return ends it
// here.
void TacSBWnd::acWndProc(TMessage& Message) {
  // What the bar's destruction sends (its capture let go) comes while it is half destroyed: no scroll bar any
  // more, its window is handled as a plain one.
  if (Control && (Control->ComponentState() & csDestroying)) Control = nullptr;
  TsCommonData* d = SkinData;
  if (Control && Message.Msg == WM_SKINCOMMAND) {
    const bool own = Message.LParam == LPARAM(d->SkinManager());
    switch (SkinCommandOf(Message)) {
      case SKC_SKINCHANGED:
      case SKC_SKINREMOVED:
        if (own) {
          HandleCommonSkinCommand(Message, d);
          return;
        }
        break;
      case SKC_SKINLOADED:
        if (own) {
          HandleCommonSkinCommand(Message, d);
          d->BGChanged = true;
          return;
        }
        break;
      case SKC_REFRESH:
        if (d->FUpdating && !d->CheckUpdating(true)) {
          RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
          RefreshChildControls(Control);
        }
        return;
      case SKC_ISSKINNED:
        Message.Result = 1;
        return;
      case SKC_INVALIDATE:
        Control->Invalidate();
        break;
      case SKC_GETAPPLICATION:
        Message.Result = LRESULT(Application);
        return;
    }
  }
  if (!d) return TacMainWnd::acWndProc(Message);
  switch (Message.Msg) {
    case WM_SETREDRAW:
      // Counts the holds that stand, so that they can be released for a repaint and taken again
      // afterwards.
      if (!FRepainting) FLockCount += Message.WParam == 0 ? 1 : -1;
      break;
    case WM_PAINT:
      WMPaint(Message);
      return;
    case WM_NCHITTEST:
      if (!WMNCHitTest(Message)) return;
      break;
    case WM_NCPAINT:
      return;
    case WM_MOUSEMOVE:
      // The control tracks the mouse with it captured: the dragged thumb follows here.
      if (FSliderState == 2) {
        POINT p{GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)};
        ClientToScreen(CtrlHandle, &p);
        // WMNCHitTest expects packed screen coordinates. The casts to 16 bits keep a negative x
        // from spilling into the y half: -5 is stored as 0xFFFB, and GET_X_LPARAM reads it back as
        // -5.
        TMessage hit{WM_NCHITTEST, 0, LPARAM((uint32_t(uint16_t(p.y)) << 16) | uint16_t(p.x)), 0};
        if (!WMNCHitTest(hit)) return;
      }
      break;
    case WM_LBUTTONDOWN:
    case WM_NCLBUTTONDOWN: {
      POINT p{GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)};
      if (Message.Msg == WM_NCLBUTTONDOWN) ScreenToClient(CtrlHandle, &p);
      LMouseDown(p.x, p.y);
      if (IsWindowEnabled(CtrlHandle)) {
        // LMouseDown has just set ScrollCode by the skinned parts; the control now gets a point on
        // its own matching part. The nonclient message carries screen coordinates, hence the
        // conversion both ways.
        POINT q = ControlPointFor(p, ScrollCode);
        if (Message.Msg == WM_NCLBUTTONDOWN) ClientToScreen(CtrlHandle, &q);
        Message.LParam = LPARAM((uint32_t(uint16_t(q.y)) << 16) | uint16_t(q.x));
      }
      if (Shown()) {
        // The control tracks the press drawing itself: no hold of the owner's may stand meanwhile.
        while (FLockCount > 0) SendMessageW(CtrlHandle, WM_SETREDRAW, 1, 0);
        // A hold removes WS_VISIBLE from the window, so the style is set again before the control
        // handles the press.
        SetWindowLongPtrW(CtrlHandle, GWL_STYLE, GetWindowLongPtrW(CtrlHandle, GWL_STYLE) | WS_VISIBLE);
      }
      // The press scrolls: the bar's OnScroll and OnChange run.
      if (!Inherited<TacMainWnd>(Message)) return;
      InvalidateRect(CtrlHandle, nullptr, TRUE);
      RedrawWindow(CtrlHandle, nullptr, nullptr, kRedrawAll);
      return;
    }
    case WM_LBUTTONUP:
    case WM_NCLBUTTONUP: {
      POINT p{GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)};
      if (Message.Msg == WM_NCLBUTTONUP) ScreenToClient(CtrlHandle, &p);
      // A dropped thumb stays where it is drawn while the control ends its tracking.
      FDropping = FSliderState == 2;
      LMouseUp(p.x, p.y);
      if (!HandleCommonMessage(Message, d) && !Inherited<TacMainWnd>(Message)) return;
      FDropping = false;
      return;
    }
    case SBM_GETSCROLLINFO:
      // The control tracks the thumb by its own measures; the skinned thumb is drawn by the skin's.
      // While it is dragged (and as it is dropped) the drawn thumb's position is the track position.
      if (!Inherited<TacMainWnd>(Message)) return;
      if (auto* si = reinterpret_cast<SCROLLINFO*>(Message.LParam);
          si && (si->fMask & SIF_TRACKPOS) && (FSliderState == 2 || FDropping))
        si->nTrackPos = FCurrPos;
      return;
    // The second press of a quick pair arrives as this message instead of a button down. The
    // control handles it with redrawing held, and then a press and a release are played at the
    // current cursor position so that the part states end up right.
    case WM_LBUTTONDBLCLK:
    case WM_NCLBUTTONDBLCLK: {
      const bool visible = Shown();
      if (visible) SendMessageW(CtrlHandle, WM_SETREDRAW, 0, 0);
      if (IsWindowEnabled(CtrlHandle)) {
        POINT at{GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)};
        if (Message.Msg == WM_NCLBUTTONDBLCLK) ScreenToClient(CtrlHandle, &at);
        POINT q = ControlPointFor(at, PartCodeAt(TPoint(at.x, at.y)));
        if (Message.Msg == WM_NCLBUTTONDBLCLK) ClientToScreen(CtrlHandle, &q);
        Message.LParam = LPARAM((uint32_t(uint16_t(q.y)) << 16) | uint16_t(q.x));
      }
      if (!Inherited<TacMainWnd>(Message)) return;
      if (visible) SendMessageW(CtrlHandle, WM_SETREDRAW, 1, 0);
      const TPoint c = SafeGetCursorPos();
      POINT p{c.X, c.Y};
      ScreenToClient(CtrlHandle, &p);
      LMouseDown(p.x, p.y);
      LMouseUp(p.x, p.y);
      return;
    }
    case SBM_SETSCROLLINFO: {
      const TSize s = ClientSize();
      // A square window is a size box with no scroll state, as in WMPaint, so its message takes
      // the common way.
      if (s.cx != s.cy) return (void)SetScrollInfoMsg(Message);
      break;
    }
    case WM_CAPTURECHANGED: {
      // This message carries no mouse position, so the cursor's is used to end the press.
      const TPoint c = SafeGetCursorPos();
      POINT p{c.X, c.Y};
      ScreenToClient(CtrlHandle, &p);
      LMouseUp(p.x, p.y);
      break;
    }
    case WM_PRINT:
      if (DefaultManager && DefaultManager->CommonSkinData.Active) {
        // WParam holds the DC to print to, and WMPaint draws into it instead of the window's own.
        SendMessageW(CtrlHandle, WM_PAINT, Message.WParam, 0);
        if (Control)
          Control->Perform(WM_NCPAINT, 0, 0);
        else
          SendMessageW(CtrlHandle, WM_NCPAINT, 0, 0);
        return;
      }
      break;
    case CM_ENABLEDCHANGED:
      if (!Inherited<TacMainWnd>(Message)) return;
      d->Invalidate();
      return;
    case CM_MOUSEENTER:
      CMMouseEnter();
      return;
    case CM_MOUSELEAVE:
      CMMouseLeave();
      return;
    case CM_CHANGED_MSG:
      return (void)UnderRedrawLock(Message);
    case CN_CTLCOLORSCROLLBAR: {
      const TSize s = ClientSize();
      // Cuts the whole client area out of the DC's clip region, so that drawing through this DC
      // does not reach the skinned bar.
      ExcludeClipRect(reinterpret_cast<HDC>(Message.WParam), 0, 0, s.cx, s.cy);
      return;
    }
  }
  if (HandleCommonMessage(Message, d)) return;
  TacMainWnd::acWndProc(Message);
}
