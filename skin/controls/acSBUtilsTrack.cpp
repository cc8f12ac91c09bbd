// The skinned bars under the mouse: hit testing, hot parts, pressed arrows and
// page areas with their repeat, thumb dragging and the scroll messages.

#include <algorithm>

#include "skin/controls/acSBUtils.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/sMessages.h"

namespace {

TacScrollTrackState& T() { return ScrollTrack; }

int Coord(const POINT& P, bool Vertical) { return Vertical ? P.y : P.x; }

TRect BarRectOf(TacScrollWnd* sw, int Index) {
  TRect r;
  GetScrollBarRect(sw, Index, sw->CtrlHandle, r);
  return r;
}

// The callers return its answer at once: nothing of sw is touched after it.
LRESULT ForwardMessage(TacScrollWnd* sw, UINT Msg, WPARAM WParam, LPARAM LParam) {
  TMessage m{Msg, WParam, LParam, 0};
  (void)sw->Forward(m);
  return m.Result;
}

// Refreshes the bar's cached ScrollInfo from the window, replacing the whole structure, so an
// nTrackPos stored earlier by a drag is overwritten too. HitTestScrollBar calls this for points
// past the arrows, so a mere hit test can change what the cache holds.
void ReadState(TacScrollBar* Bar) {
  Bar->ScrollInfo = SCROLLINFO();
  Bar->ScrollInfo.fMask = SIF_ALL;
  GetScrollInfo(Bar->sw->CtrlHandle, Bar->nBarType, &Bar->ScrollInfo);
}

// The thumb's geometry at the press, from the bar's rectangle on screen.
void TakeThumb(TacScrollBar* Bar, const TRect& R) {
  ReadState(Bar);
  GetThumbMetrics(Bar, R, T().ThumbLength, T().ThumbStart);
  T().BarRect = R;
}

// The last position the window accepts: a full page must still fit.
int LastValidPos(const SCROLLINFO& si) { return si.nMax - std::max(int(si.nPage) - 1, 0); }

// Moves the dragged thumb to the cursor (screen coordinate along the bar) and tells the window.
void DragThumb(TacScrollWnd* sw, TacScrollBar* Bar, int At) {
  // Works in screen coordinates along the bar. Example: a horizontal bar with Left 100, width 200
  // and 17-pixel buttons has its track at 117, 166 long; a thumb of 30 leaves room 136, so the
  // thumb's start is held within 117..253. Needs BarRect, ThumbLength and ThumbMouseOffset set by
  // the press.
  TacScrollTrackState& t = T();
  const bool v = Bar->Vertical();
  const int btn = ScrollBarMetric(Bar, false);
  const int trackStart = (v ? t.BarRect.Top : t.BarRect.Left) + btn;
  const int trackLen = (v ? t.BarRect.Height() : t.BarRect.Width()) - 2 * btn;
  const int room = trackLen - t.ThumbLength;
  const int pos = std::clamp(At - t.ThumbMouseOffset, trackStart, std::max(trackStart, trackStart + room));

  // The bar at once, the thumb pressed where the cursor holds it.
  RECT wr{};
  GetWindowRect(sw->CtrlHandle, &wr);
  // BarRect is on screen, but a window DC counts from the window's top-left corner: with the
  // window at x 300, a bar at 310 is painted at 10.
  const TRect local = MovedRect(t.BarRect, -wr.left, -wr.top);
  HDC dc = GetWindowDC(sw->CtrlHandle);
  const bool tracking = sw->fThumbTracking;
  // Off only for this direct paint, then put back as it was, because HandleScrollMouseMove goes on
  // dragging only while it is set.
  sw->fThumbTracking = false;
  PaintScrollBar(Bar, sw->CtrlHandle, dc, local, sbpThumb, pos - (v ? t.BarRect.Top : t.BarRect.Left));
  sw->fThumbTracking = tracking;
  ReleaseDC(sw->CtrlHandle, dc);

  // From here p counts from nMin. With 0..99, page 10 and room 136, an offset of 68 gives 68 * 90
  // / 136 = 45 on a horizontal bar. At the end of a vertical track p is 91, which the clamp below
  // brings to 90, the last valid position. MulDivRound's -1 for zero room is likewise lifted to 0.
  const SCROLLINFO& si = Bar->ScrollInfo;
  const int range = si.nMax - si.nMin;
  const int page = int(si.nPage);
  int p;
  if (range < 1)
    p = pos - trackStart;
  else if (!v)
    p = MulDivRound(pos - trackStart, range - page + 1, room);
  else if (pos - trackStart == room)
    p = range - page + 2;
  else
    p = MulDivRound(pos - trackStart, range - page + 2, room);
  // Both bars end at the last position a page still fits in, never one past it.
  p = std::clamp(p, 0, std::max(0, LastValidPos(si) - si.nMin));
  // Several pixels can map to one position; the thumb has followed the cursor above, but the
  // window hears only of a changed position. The message carries the minimum again: p 45 with nMin
  // -50 is sent as -5.
  if (p != t.LastThumbPos) {
    Bar->ScrollInfo.nTrackPos = p + si.nMin;
    sw->DontRepaint = true;
    SendScrollMessage(sw->CtrlHandle, t.ScrollMsg, SB_THUMBTRACK, Bar->ScrollInfo.nTrackPos);
    sw->DontRepaint = false;
  }
  // HandleScrollLButtonUp reports this value as the final position.
  t.LastThumbPos = p;
}

void RepaintBars(TacScrollWnd* sw) { PaintScrollBars(sw, sw->CtrlHandle, -1, nullptr); }

// The pressed bar under the cursor (client point): the pressed part shows pressed while the cursor is on it.
void TrackPressed(TacScrollWnd* sw, POINT Client) {
  TacScrollTrackState& t = T();
  TacScrollBar* bar = sw->Bar(t.TrackedBar);
  if (!bar) return;
  ClientToScreen(sw->CtrlHandle, &Client);
  const int part = HitTestScrollBar(bar, sw->CtrlHandle, BarRectOf(sw, t.TrackedBar), Client.x, Client.y);
  if (t.PressedPart == sbpShiftPage) return;
  // PressedPart stays while ActivePart drops to none, so coming back to the part resumes the
  // press. A held page area also goes idle once the thumb arrives under the cursor, since the hit
  // is then the thumb.
  t.ActivePart = part == t.PressedPart ? part : sbpNone;
  RepaintBars(sw);
}

// The button can come up before or after the delay timer has handed over to the repeat timer, so
// both are killed.
void StopTimers(HWND Wnd) {
  KillTimer(Wnd, kScrollDelayTimer);
  KillTimer(Wnd, kScrollRepeatTimer);
}

}  // namespace

bool ScrollBarEnabled(TacScrollBar* Bar) {
  if (!Bar || !Bar->sw) return false;
  SCROLLBARINFO info;
  const LONG id = Bar->nBarType == SB_HORZ ? OBJID_HSCROLL : Bar->nBarType == SB_VERT ? OBJID_VSCROLL : OBJID_CLIENT;
  if (!GetScrollBarInfo(Bar->sw->CtrlHandle, id, &info)) return false;
  // Element 0 of rgstate describes the bar as a whole; the later elements are for its arrows and
  // page areas.
  return (info.rgstate[0] & STATE_SYSTEM_UNAVAILABLE) == 0;
}

int HitTestScrollBar(TacScrollBar* Bar, HWND, const TRect& R, int X, int Y) {
  const bool v = Bar->Vertical();
  // Across the bar the point must lie within its thickness. Far edges are exclusive, here and
  // along the bar.
  if (v ? (X < R.Left || X >= R.Right) : (Y < R.Top || Y >= R.Bottom)) return sbpNone;
  const int btn = ScrollBarMetric(Bar, false);
  const int w = v ? R.Height() : R.Width();
  // A bar too short for two full buttons is split between them: with w 30 and buttons of 17, each
  // arrow gets 15.
  const int e = 2 * btn < w ? btn : w / 2;
  const int a = v ? Y : X, s = v ? R.Top : R.Left, end = s + w;
  if (a >= s && a < s + e) return sbpArrow1;
  if (a >= end - e && a < end) return sbpArrow2;
  ReadState(Bar);
  int length = 0, start = 0;
  GetThumbMetrics(Bar, R, length, start);
  // A thumb that fills the track leaves nothing to drag or page, so only the arrows respond. For w
  // 200 and buttons of 17 that is a length of 166 or more.
  if (length >= w - 2 * btn) return sbpNone;
  int part = sbpNone;
  if (a >= start && a < start + length)
    part = sbpThumb;
  else if (a >= s + e && a < start)
    part = sbpPageBefore;
  else if (a >= start + length && a < end - e)
    part = sbpPageAfter;
  // A negative result means Shift is down at this moment. The page direction is dropped because a
  // Shift press moves the thumb to the cursor instead of paging.
  if ((part == sbpPageBefore || part == sbpPageAfter) && GetAsyncKeyState(VK_SHIFT) < 0) part = sbpShiftPage;
  return part;
}

void SendScrollMessage(HWND Wnd, UINT Msg, int Code, int Pos) {
  // High word the message, low word the code: WM_VSCROLL with SB_THUMBTRACK gives 0x01150005.
  const LPARAM cmd = LPARAM((uint32_t(Msg) << 16) | uint32_t(Code & 0xFFFF));
  LPARAM full = 0;
  // An answer of 1 makes the full position travel in the scroll message's LPARAM; otherwise LPARAM
  // stays 0 and, while the thumb is dragged, the position is stored in the window's scroll state.
  if (SendSkinMessage(Wnd, WM_SKINCOMMAND, SkinCommandWParam(SKC_BEGINREDRAW), cmd) != 1) {
    // The window reads its own scroll state: keep it in step with the thumb.
    if (Code == SB_THUMBTRACK) {
      SCROLLINFO si;
      si.fMask = SIF_POS;
      si.nPos = Pos;
      SetScrollInfo(Wnd, Msg == WM_HSCROLL ? SB_HORZ : SB_VERT, &si, FALSE);
    }
  } else {
    full = Pos;
  }
  // The high word holds only 16 bits, so a position of 70000 is capped at 65535 there.
  SendSkinMessage(Wnd, Msg, WPARAM(uint32_t(Code & 0xFFFF) | (uint32_t(std::min(Pos, 0xFFFF)) << 16)), full);
  // Closes the SKC_BEGINREDRAW above with the same cmd, whatever that one answered.
  SendSkinMessage(Wnd, WM_SKINCOMMAND, SkinCommandWParam(SKC_ENDREDRAW), cmd);
}

LRESULT HandleScrollNCHitTest(TacScrollWnd* sw, HWND Wnd, WPARAM WParam, LPARAM LParam) {
  TacScrollTrackState& t = T();
  // The flag is shared by the whole process: a hit test arriving while another is running gets
  // HTNOWHERE instead of recursing.
  if (t.InNCHitTest) return HTNOWHERE;
  t.InNCHitTest = true;
  // Clears the flag on every return path, and through T() rather than sw, because the handler may
  // be gone by then.
  struct Reset {
    ~Reset() { T().InNCHitTest = false; }
  } reset;
  TsCommonData* d = sw->SkinData;
  // The control the mouse left fades back, whose picture runs the program's code: the handler may go with it.
  if (!d->FMouseAbove && (!d->FOwnerControl || IsMouseOverControl(d->FOwnerControl)) && !sw->SetHotControl(Wnd))
    return 0;  // HTNOWHERE
  const int x = GET_X_LPARAM(LParam), y = GET_Y_LPARAM(LParam);
  auto inside = [&](const TRect& r) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; };
  const TRect h = GetHScrollRect(sw, Wnd), v = GetVScrollRect(sw, Wnd);
  // A disabled bar answers HTNOWHERE, so the hover and press handlers, which act on HTHSCROLL and
  // HTVSCROLL, leave it alone.
  if (sw->sBarHorz->fScrollVisible && inside(h)) return ScrollBarEnabled(sw->sBarHorz.get()) ? HTHSCROLL : HTNOWHERE;
  if (sw->sBarVert->fScrollVisible && inside(v)) return ScrollBarEnabled(sw->sBarVert.get()) ? HTVSCROLL : HTNOWHERE;
  if (sw->sBarHorz->fScrollVisible && sw->sBarVert->fScrollVisible) {
    // With the vertical bar on the right (h 0..183, v 183..200) this is 183..200. With it on the
    // left (v 0..17, h 17..200) it spans 0..200, but points on the horizontal bar have already
    // returned, leaving just the corner.
    const TRect box(std::min(h.Right, v.Left), h.Top, std::max(h.Right, v.Right), h.Bottom);
    // Only a box at the corner of its top-level parent sizes that parent: the one the painter gives a grip.
    if (inside(box) && SizeBoxAtParentCorner(sw, Wnd)) return HTBOTTOMRIGHT;
  }
  return ForwardMessage(sw, WM_NCHITTEST, WParam, LParam);
}

LRESULT HandleScrollNCMouseMove(TacScrollWnd* sw, HWND Wnd, WPARAM WParam, LPARAM LParam) {
  TacScrollTrackState& t = T();
  t.TrackedWindow = Wnd;
  if (WParam == HTHSCROLL || WParam == HTVSCROLL) {
    const int index = WParam == HTHSCROLL ? SB_HORZ : SB_VERT;
    // Runs once on entering a bar. The rectangle is kept for the hover timer, which polls the
    // cursor against it to notice the mouse leaving.
    if (index != t.HotBar) {
      t.LastHotPart = t.HotPart = sbpNone;
      t.BarRect = BarRectOf(sw, index);
      t.HotBar = index;
      t.HoverTimer = SetTimer(Wnd, kScrollHoverTimer, kScrollHoverInterval, nullptr);
      RepaintBars(sw);
    }
  }
  return ForwardMessage(sw, WM_NCMOUSEMOVE, WParam, LParam);
}

LRESULT HandleScrollNCLButtonDown(TacScrollWnd* sw, HWND Wnd, WPARAM WParam, LPARAM LParam) {
  TacScrollTrackState& t = T();
  t.TrackedWindow = Wnd;
  if (WParam != HTHSCROLL && WParam != HTVSCROLL) {
    // A press elsewhere clears the part, so later moves and the button release are forwarded
    // instead of being taken for a bar's.
    t.PressedPart = sbpNone;
    return ForwardMessage(sw, WM_NCLBUTTONDOWN, WParam, LParam);
  }
  t.ScrollMsg = WParam == HTHSCROLL ? WM_HSCROLL : WM_VSCROLL;
  t.TrackedBar = WParam == HTHSCROLL ? SB_HORZ : SB_VERT;
  TacScrollBar* bar = sw->Bar(t.TrackedBar);
  const TRect r = BarRectOf(sw, t.TrackedBar);
  const POINT p{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
  t.PressedPart = HitTestScrollBar(bar, Wnd, r, p.x, p.y);
  if (t.PressedPart < sbpArrow1 || t.PressedPart > sbpThumb) return ForwardMessage(sw, WM_NCLBUTTONDOWN, WParam, LParam);
  const bool v = bar->Vertical();
  switch (t.PressedPart) {
    case sbpShiftPage:
      TakeThumb(bar, r);
      // Puts the thumb's middle at the cursor: a thumb of 30 is held at 15. This is a single jump,
      // with no capture and no fThumbTracking.
      t.ThumbMouseOffset = t.ThumbLength / 2;
      DragThumb(sw, bar, Coord(p, v));
      return 0;
    case sbpThumb:
      if (!ScrollBarEnabled(bar)) return 0;
      TakeThumb(bar, r);
      sw->fThumbTracking = true;
      bar->ScrollInfo.nTrackPos = bar->ScrollInfo.nPos;
      // Keeps the thumb under the same spot of the cursor: pressed at 190 with the thumb starting
      // at 180, it is held at 10 throughout the drag.
      t.ThumbMouseOffset = Coord(p, v) - t.ThumbStart;
      // Starts at the current position, so a press without movement sends no SB_THUMBTRACK and the
      // release reports the position unchanged.
      t.LastThumbPos = bar->ScrollInfo.nPos - bar->ScrollInfo.nMin;
      break;
    default:
      if (ScrollBarEnabled(bar)) {
        t.ActivePart = t.PressedPart;
        RepaintBars(sw);
        // The part doubles as the scroll code: 0 to 3 equal SB_LINEUP, SB_LINEDOWN, SB_PAGEUP and
        // SB_PAGEDOWN. The first step goes out at once; the timer supplies the later ones.
        SendScrollMessage(Wnd, t.ScrollMsg, t.PressedPart, 0);
        t.ActivePart = t.PressedPart;
        t.RepeatTimer = SetTimer(Wnd, kScrollDelayTimer, kScrollDelay, nullptr);
      }
  }
  // With the capture, moves and the release arrive as client messages even when the cursor is
  // outside the window.
  SetCapture(Wnd);
  return 0;
}

LRESULT HandleScrollMouseMove(TacScrollWnd* sw, HWND Wnd, WPARAM WParam, LPARAM LParam) {
  TacScrollTrackState& t = T();
  if (sw->fThumbTracking) {
    POINT p{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
    // DragThumb compares with BarRect, which is on screen, while this message brings client
    // coordinates.
    ClientToScreen(Wnd, &p);
    TacScrollBar* bar = sw->Bar(t.TrackedBar);
    if (bar) DragThumb(sw, bar, Coord(p, bar->Vertical()));
    return 0;
  }
  if (t.PressedPart == sbpNone || t.TrackedWindow != Wnd) return ForwardMessage(sw, WM_MOUSEMOVE, WParam, LParam);
  TrackPressed(sw, POINT{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)});
  return 0;
}

LRESULT HandleScrollLButtonUp(TacScrollWnd* sw, HWND Wnd, WPARAM WParam, LPARAM LParam) {
  TacScrollTrackState& t = T();
  if (t.PressedPart == sbpNone || t.TrackedWindow != Wnd) return ForwardMessage(sw, WM_LBUTTONUP, WParam, LParam);
  if (GetCapture() == Wnd) ReleaseCapture();
  TacScrollBar* bar = sw->Bar(t.TrackedBar);
  if (t.PressedPart >= sbpArrow1 && t.PressedPart <= sbpPageAfter) {
    // Stopped before SB_ENDSCROLL, so no repeat step follows the end of the scroll.
    StopTimers(Wnd);
    sw->DontRepaint = true;
    SendScrollMessage(Wnd, t.ScrollMsg, SB_ENDSCROLL, 0);
    sw->DontRepaint = false;
  } else if (t.PressedPart == sbpThumb && bar) {
    // The position the window last saw, minimum included. Taken from the drag, not from the bar's
    // scroll state: a window that holds its position back during the drag re-reads that state on
    // every repaint, which would put the thumb back where it was taken.
    const int last = t.LastThumbPos + bar->ScrollInfo.nMin;
    sw->DontRepaint = true;
    if (sw->fThumbTracking) {
      // Cleared before the window is told, so a mouse move handled during the send no longer drags
      // the thumb.
      sw->fThumbTracking = false;
      SendScrollMessage(Wnd, t.ScrollMsg, SB_THUMBPOSITION, last);
    }
    SendScrollMessage(Wnd, t.ScrollMsg, SB_ENDSCROLL, last);
    sw->DontRepaint = false;
  }
  sw->fThumbTracking = false;
  t.PressedPart = t.ActivePart = t.TrackedBar = sbpNone;
  t.RepeatTimer = 0;
  t.ScrollMsg = 0;
  RepaintBars(sw);
  // A WParam of -1 ends the press without a real button message: the state is reset as usual, but
  // nothing is forwarded.
  if (WParam != WPARAM(-1)) return ForwardMessage(sw, WM_LBUTTONUP, WParam, LParam);
  return 0;
}

LRESULT HandleScrollTimer(TacScrollWnd* sw, HWND Wnd, WPARAM WParam, LPARAM LParam) {
  TacScrollTrackState& t = T();
  switch (WParam) {
    case kScrollHoverTimer: {
      // Hover checks pause during a drag, but the timer lives on and resumes them afterwards.
      if (sw->fThumbTracking) return 0;
      const TPoint c = SafeGetCursorPos();
      TacScrollBar* bar = sw->Bar(t.HotBar);
      if (bar && c.X >= t.BarRect.Left && c.X < t.BarRect.Right && c.Y >= t.BarRect.Top && c.Y < t.BarRect.Bottom) {
        t.HotPart = HitTestScrollBar(bar, Wnd, t.BarRect, c.X, c.Y);
        if (t.HotPart != t.LastHotPart) RepaintBars(sw);
        t.LastHotPart = t.HotPart;
      } else {
        KillTimer(Wnd, kScrollHoverTimer);
        t.HoverTimer = 0;
        // Clearing HotBar lets the next move over the same bar start the hover timer again.
        t.HotBar = t.LastHotPart = t.HotPart = sbpNone;
        RepaintBars(sw);
      }
      return 0;
    }
    case kScrollDelayTimer:
      // A window timer recurs until killed; this one serves only the first, longer wait of 300 ms
      // before the 55 ms repeats.
      KillTimer(Wnd, kScrollDelayTimer);
      t.RepeatTimer = SetTimer(Wnd, kScrollRepeatTimer, kScrollRepeat, nullptr);
      return 0;
    case kScrollRepeatTimer: {
      if (t.PressedPart == sbpNone) {
        KillTimer(Wnd, kScrollRepeatTimer);
        return 0;
      }
      const TPoint c = SafeGetCursorPos();
      POINT p{c.X, c.Y};
      ScreenToClient(Wnd, &p);
      // TrackPressed expects a client point and converts it back to screen. Negative coordinates
      // become 0: (-5, 12) is tested as (0, 12).
      TrackPressed(sw, POINT{std::max<LONG>(p.x, 0), std::max<LONG>(p.y, 0)});
      // With the cursor off the pressed part the timer keeps running but sends nothing, so
      // scrolling picks up again when the cursor returns.
      if (t.ActivePart != sbpNone) {
        sw->DontRepaint = true;
        SendScrollMessage(Wnd, t.ScrollMsg, t.ActivePart, 0);
        sw->DontRepaint = false;
      }
      return 0;
    }
  }
  return ForwardMessage(sw, WM_TIMER, WParam, LParam);
}
