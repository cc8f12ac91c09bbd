// Scroll bars: the frame's own (WS_HSCROLL / WS_VSCROLL) and the "SCROLLBAR"
// control share one geometry, one look and one tracking of a pressed bar.

#include <algorithm>

#include "platform/win/ControlsInternal.h"

namespace win {

namespace {

// The last position starts the last full page: a range of 0 to 99 with a page of 10 stops at 90. A
// page of 0 or 1 lets the position reach max itself, and the result is at least min.
int MaxPos(const ScrollBarData& d) { return std::max(d.min, d.max - std::max(int(d.page) - 1, 0)); }

// trackPos is clamped too, so a range that shrinks during a drag can't leave the thumb outside it.
// MaxPos is at least min, as std::clamp requires.
void ClampPos(ScrollBarData& d) {
  d.pos = std::clamp(d.pos, d.min, MaxPos(d));
  d.trackPos = std::clamp(d.trackPos, d.min, MaxPos(d));
}

// Repeats of a held arrow or page: a first pause, then a steady rate.
constexpr UINT_PTR kRepeatTimer = 0xFFFE;
constexpr UINT kFirstRepeatMs = 350;
constexpr UINT kRepeatMs = 50;

// The one press being followed, shared by frame bars and controls alike. Assigning a fresh
// TrackState ends it without sending messages; EndTrack is the way that tells the owner.
struct TrackState {
  bool active = false;
  ScrollTrackTarget target;
  ScrollPart part = ScrollPart::None;
  bool inside = true;  // the mouse is over the pressed part
  int grab = 0;        // the mouse's distance from the thumb's start along the bar
};
TrackState track;

class ScrollBarControl;

}  // namespace

// ---- Geometry and look ----

bool ScrollBarNeeded(const ScrollBarData& d) {
  // A page that covers the whole range leaves nothing to scroll: with 0 to 99, a page of 99 still
  // needs a bar and a page of 100 does not. The subtraction is done in 64 bits because max - min
  // can overflow an int.
  return d.max > d.min && int64_t(d.page) <= int64_t(d.max) - d.min;
}

// Changes just the fields named in fMask, then brings the rest back into line with them. The
// result tells whether the range or page changed; a new position alone gives false.
bool ApplyScrollInfo(ScrollBarData& d, const SCROLLINFO& si) {
  const ScrollBarData before = d;
  if (si.fMask & SIF_RANGE) {
    d.min = si.nMin;
    // A reversed range becomes an empty one at nMin, so max never lies below min.
    d.max = std::max(si.nMin, si.nMax);
  }
  if (si.fMask & SIF_PAGE) d.page = si.nPage;
  // The page is capped at the number of positions, 100 for a range of 0 to 99. This runs without
  // SIF_PAGE as well, since a narrower range can make the old page too large.
  d.page = UINT(std::min<int64_t>(d.page, int64_t(d.max) - d.min + 1));
  if (si.fMask & SIF_POS) d.pos = si.nPos;
  // Must come last: the limits depend on the new range and page. It also moves an old position
  // that the new range no longer holds.
  ClampPos(d);
  return before.min != d.min || before.max != d.max || before.page != d.page;
}

void ReadScrollInfo(const ScrollBarData& d, SCROLLINFO* si) {
  if (si->fMask & SIF_RANGE) {
    si->nMin = d.min;
    si->nMax = d.max;
  }
  if (si->fMask & SIF_PAGE) si->nPage = d.page;
  if (si->fMask & SIF_POS) si->nPos = d.pos;
  // Outside a drag trackPos may be stale, so the settled position is given instead.
  if (si->fMask & SIF_TRACKPOS) si->nTrackPos = d.tracking ? d.trackPos : d.pos;
}

// Works in distances along the bar, which span turns into rectangles, so both directions share the
// arithmetic. Painting and hit testing both use this layout and so agree on where the parts are.
// An empty thumb means there is nothing to drag or page.
ScrollLayout LayoutScrollBar(const RECT& bar, bool vertical, const ScrollBarData& d, bool enabled) {
  ScrollLayout l;
  const int length = vertical ? bar.bottom - bar.top : bar.right - bar.left;
  const int thickness = vertical ? bar.right - bar.left : bar.bottom - bar.top;
  // The arrows are square until the bar is shorter than two of them, then they share its length:
  // 20 long and 16 thick gives two arrows of 10 and no track.
  const int arrow = std::max(0, std::min(thickness, length / 2));
  auto span = [&](int from, int to) {
    return vertical ? RECT{bar.left, bar.top + from, bar.right, bar.top + to}
                    : RECT{bar.left + from, bar.top, bar.left + to, bar.bottom};
  };
  l.arrow1 = span(0, arrow);
  l.arrow2 = span(length - arrow, length);
  l.track = span(arrow, length - arrow);
  const int trackLen = length - 2 * arrow;
  if (!enabled || !ScrollBarNeeded(d) || d.disabled == ESB_DISABLE_BOTH) return l;
  const int64_t range = int64_t(d.max) - d.min + 1;
  const int minThumb = std::min(8, thickness);
  // The thumb takes the page's share of the track: a track of 100, a range of 0 to 199 and a page
  // of 50 give 25. Without a page it is as long as the bar is thick. The product is 64-bit because
  // a large page would overflow an int.
  int thumbLen = d.page ? int(int64_t(trackLen) * d.page / range) : thickness;
  thumbLen = std::max(thumbLen, minThumb);
  // A track too short for the smallest thumb shows none, which leaves just the arrows to press.
  if (thumbLen > trackLen || trackLen < minThumb) return l;
  const int64_t steps = int64_t(MaxPos(d)) - d.min;
  // During a drag the thumb follows trackPos, even if the owner has not yet set pos.
  const int at = (d.tracking ? d.trackPos : d.pos) - d.min;
  // The thumb's free travel is spread over the steps. With a track of 100, a thumb of 25 and
  // positions 0 to 150, position 75 lies at 75 * 75 / 150 = 37.
  const int offset = steps > 0 ? int(int64_t(trackLen - thumbLen) * at / steps) : 0;
  l.thumb = span(arrow + offset, arrow + offset + thumbLen);
  return l;
}

// The point and the layout must share one coordinate system. Arrows answer even when there is no
// thumb, while the track needs one to tell page up from page down.
ScrollPart ScrollPartAt(const ScrollLayout& l, bool vertical, POINT p) {
  if (PtInRect(&l.arrow1, p)) return ScrollPart::LineUp;
  if (PtInRect(&l.arrow2, p)) return ScrollPart::LineDown;
  if (IsRectEmpty(&l.thumb) || !PtInRect(&l.track, p)) return ScrollPart::None;
  if (PtInRect(&l.thumb, p)) return ScrollPart::Thumb;
  const bool before = vertical ? p.y < l.thumb.top : p.x < l.thumb.left;
  return before ? ScrollPart::PageUp : ScrollPart::PageDown;
}

void PaintScrollBar(HDC dc, const RECT& bar, bool vertical, const ScrollBarData& d, bool enabled,
                    ScrollPart pressed) {
  if (IsRectEmpty(&bar)) return;
  const ScrollLayout l = LayoutScrollBar(bar, vertical, d, enabled);
  const bool live = enabled && ScrollBarNeeded(d);
  FillSys(dc, l.track, COLOR_SCROLLBAR);
  // The stretch of track between the pressed side's arrow and the thumb is darkened while a page
  // is held.
  if (!IsRectEmpty(&l.thumb) && (pressed == ScrollPart::PageUp || pressed == ScrollPart::PageDown)) {
    RECT page = l.track;
    // The conditional yields the edge itself, so the assignment moves bottom or right of page,
    // whichever runs along the bar.
    if (pressed == ScrollPart::PageUp) (vertical ? page.bottom : page.right) = vertical ? l.thumb.top : l.thumb.left;
    else (vertical ? page.top : page.left) = vertical ? l.thumb.bottom : l.thumb.right;
    FillSys(dc, page, COLOR_3DDKSHADOW);
  }
  DrawButtonFace(dc, l.arrow1, pressed == ScrollPart::LineUp);
  DrawButtonFace(dc, l.arrow2, pressed == ScrollPart::LineDown);
  // An arrow is greyed when the whole bar is dead or when its own disable flag is set.
  DrawArrowGlyph(dc, l.arrow1, vertical ? ArrowDir::Up : ArrowDir::Left, live && !(d.disabled & ESB_DISABLE_LTUP));
  DrawArrowGlyph(dc, l.arrow2, vertical ? ArrowDir::Down : ArrowDir::Right, live && !(d.disabled & ESB_DISABLE_RTDN));
  if (!IsRectEmpty(&l.thumb)) DrawButtonFace(dc, l.thumb, false);
}

// Turns a scroll message's code into the wanted position. The result is not clamped: a line up
// from 0 gives -line. SB_TOP gives 0, so this suits ranges that start at 0. Codes without a
// movement, such as SB_ENDSCROLL, return pos.
int ScrollTarget(HWND wnd, int bar, WORD code, int pos, int line, int page, int last) {
  switch (code) {
    case SB_LINEUP: return pos - line;
    case SB_LINEDOWN: return pos + line;
    case SB_PAGEUP: return pos - page;
    case SB_PAGEDOWN: return pos + page;
    case SB_TOP: return 0;
    case SB_BOTTOM: return last;
    case SB_THUMBTRACK: case SB_THUMBPOSITION: {
      // The position is asked for, not taken from the message, which carries just 16 bits of it.
      // EndTrack keeps the drag marked as running while it sends SB_THUMBPOSITION, so trackPos
      // still answers here.
      SCROLLINFO si;
      si.fMask = SIF_TRACKPOS;
      return GetScrollInfo(wnd, bar, &si) ? si.nTrackPos : pos;
    }
  }
  return pos;
}

// ---- The frame's bars ----

RECT NcScrollBarRect(Window* w, int bar) {
  // The style bit decides whether there is a bar, not its range. The rectangle lies just outside
  // the client area and in the same coordinates as w->client.
  const DWORD bit = bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL;
  if (!(w->style & bit)) return RECT{};
  const RECT& c = w->client;
  if (bar == SB_VERT) {
    const int cx = GetSystemMetrics(SM_CXVSCROLL);
    return (w->exStyle & WS_EX_LEFTSCROLLBAR) ? RECT{c.left - cx, c.top, c.left, c.bottom}
                                               : RECT{c.right, c.top, c.right + cx, c.bottom};
  }
  return RECT{c.left, c.bottom, c.right, c.bottom + GetSystemMetrics(SM_CYHSCROLL)};
}

// Takes the bars' room out of the client rectangle, on the sides where NcScrollBarRect then finds
// them. A bar that is thicker than the rectangle takes no room, so the sides can't cross.
void AdjustClientForScrollBars(Window* w, RECT* r) {
  if (w->style & WS_VSCROLL) {
    const int cx = GetSystemMetrics(SM_CXVSCROLL);
    if (r->right - r->left >= cx) {
      if (w->exStyle & WS_EX_LEFTSCROLLBAR) r->left += cx;
      else r->right -= cx;
    }
  }
  if (w->style & WS_HSCROLL) {
    const int cy = GetSystemMetrics(SM_CYHSCROLL);
    if (r->bottom - r->top >= cy) r->bottom -= cy;
  }
}

namespace {

// Gives None once the mouse has slid off the pressed part, so the button is drawn released until
// the mouse returns.
ScrollPart PressedPart(HWND owner, int bar) {
  return track.active && track.inside && track.target.owner == owner && track.target.bar == bar ? track.part
                                                                                               : ScrollPart::None;
}

bool BarEnabled(Window* w, const ScrollBarData& d) {
  return !(w->style & WS_DISABLED) && ScrollBarNeeded(d) && d.disabled != ESB_DISABLE_BOTH;
}

}  // namespace

void PaintNcScrollBars(Window* w, HDC dc) {
  for (int bar : {SB_VERT, SB_HORZ}) {
    RECT r = NcScrollBarRect(w, bar);
    if (!IsRectEmpty(&r))
      PaintScrollBar(dc, r, bar == SB_VERT, w->scroll[bar], BarEnabled(w, w->scroll[bar]), PressedPart(w->handle, bar));
  }
  RECT v = NcScrollBarRect(w, SB_VERT), h = NcScrollBarRect(w, SB_HORZ);
  // The square where the two bars meet belongs to neither, so it is filled here.
  if (!IsRectEmpty(&v) && !IsRectEmpty(&h)) {
    RECT corner{v.left, h.top, v.right, h.bottom};
    FillSys(dc, corner, COLOR_BTNFACE);
  }
}

// A frame bar's window is both its owner and the one notified. A hit other than HTVSCROLL counts
// as the horizontal bar. The result is false if no part was hit, and also if the track has already
// ended inside BeginScrollTrack.
bool StartNcScrollTracking(Window* w, LRESULT hit, POINT screen) {
  const int bar = hit == HTVSCROLL ? SB_VERT : SB_HORZ;
  BeginScrollTrack(ScrollTrackTarget{w->handle, bar, w->handle, bar == SB_VERT ? UINT(WM_VSCROLL) : UINT(WM_HSCROLL)},
                   screen);
  return track.active;
}

// ---- The "SCROLLBAR" control ----

namespace {

// Holds the bar's numbers and reports to the parent. Presses and keys don't move pos here: the
// parent hears WM_HSCROLL or WM_VSCROLL and sets the new position itself.
class ScrollBarControl : public Control {
 public:
  ScrollBarData data{0, 0, 0, 0, 0, 0, false};  // a control starts with an empty range

  bool Vertical() const { return Style() & SBS_VERT; }
  bool SizeBox() const { return Style() & (SBS_SIZEBOX | SBS_SIZEGRIP); }

  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp) override {
    switch (msg) {
      case SBM_SETSCROLLINFO: {
        auto* si = reinterpret_cast<const SCROLLINFO*>(lp);
        if (!si) return data.pos;
        ApplyScrollInfo(data, *si);
        if (wp) Redraw();
        // The caller gets the position after clamping, which may differ from the one it asked for.
        return data.pos;
      }
      case SBM_GETSCROLLINFO: {
        auto* si = reinterpret_cast<SCROLLINFO*>(lp);
        if (!si) return FALSE;
        ReadScrollInfo(data, si);
        return TRUE;
      }
      case SBM_SETPOS: {
        const int old = data.pos;
        data.pos = int(wp);
        ClampPos(data);
        if (lp) Redraw();
        return old;
      }
      case SBM_GETPOS: return data.pos;
      case SBM_SETRANGE: case SBM_SETRANGEREDRAW: {
        const int old = data.pos;
        SCROLLINFO si;
        si.fMask = SIF_RANGE;
        si.nMin = int(wp);
        si.nMax = int(lp);
        // Going through ApplyScrollInfo also fits the page and position to the new range; the old
        // position was saved above for the return value.
        ApplyScrollInfo(data, si);
        if (msg == SBM_SETRANGEREDRAW) Redraw();
        return old;
      }
      case SBM_GETRANGE:
        if (wp) *reinterpret_cast<int*>(wp) = data.min;
        if (lp) *reinterpret_cast<int*>(lp) = data.max;
        return 0;
      case SBM_ENABLE_ARROWS:
        data.disabled = UINT(wp) & ESB_DISABLE_BOTH;
        Redraw();
        return TRUE;
      case SBM_GETSCROLLBARINFO:
        return GetScrollBarInfo(hwnd, OBJID_CLIENT, reinterpret_cast<SCROLLBARINFO*>(lp));
      case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: {
        if (SizeBox()) return 0;
        POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        // Tracking works in screen coordinates, which suit frame bars and controls alike.
        ClientToScreen(hwnd, &p);
        BeginScrollTrack(ScrollTrackTarget{hwnd, SB_CTL, Parent(), Vertical() ? UINT(WM_VSCROLL) : UINT(WM_HSCROLL)}, p);
        return 0;
      }
      case WM_MOUSEMOVE: case WM_LBUTTONUP:
        // The track is shared by all bars, so a control must check that the press is its own
        // before it feeds the mouse in.
        if (ScrollTracking() && track.target.owner == hwnd) {
          POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
          ClientToScreen(hwnd, &p);
          TrackScrollMouse(p, msg == WM_LBUTTONUP);
        }
        return 0;
      case WM_KEYDOWN: {
        // No scroll code has this value. Zero would not do as the mark for "no key", since
        // SB_LINEUP is 0.
        WORD code = 0xFFFF;
        switch (wp) {
          case VK_UP: case VK_LEFT: code = SB_LINEUP; break;
          case VK_DOWN: case VK_RIGHT: code = SB_LINEDOWN; break;
          case VK_PRIOR: code = SB_PAGEUP; break;
          case VK_NEXT: code = SB_PAGEDOWN; break;
          case VK_HOME: code = SB_TOP; break;
          case VK_END: code = SB_BOTTOM; break;
        }
        if (code != 0xFFFF && Parent()) {
          const UINT m = Vertical() ? WM_VSCROLL : WM_HSCROLL;
          // A key sends its code and then SB_ENDSCROLL, the same close that a mouse press gets
          // from EndTrack.
          SendMessageW(Parent(), m, MAKEWPARAM(code, 0), LPARAM(hwnd));
          SendMessageW(Parent(), m, MAKEWPARAM(SB_ENDSCROLL, 0), LPARAM(hwnd));
        }
        return 0;
      }
      case WM_GETDLGCODE: return DLGC_WANTARROWS;
      case WM_ERASEBKGND: return 1;
    }
    return Control::Handle(msg, wp, lp);
  }

 protected:
  void Paint(HDC dc) override {
    const RECT r = Client();
    if (SizeBox()) {
      FillSys(dc, r, COLOR_BTNFACE);
      // The grip: three diagonal ridges in the corner.
      for (int i = 0; i < 3; ++i) {
        // The ridges are 3, 7 and 11 pixels long, each rising from the bottom edge to the right
        // edge.
        const int d = 4 * i + 3;
        for (int k = 0; k < d; ++k) {
          RECT light{r.right - d + k, r.bottom - 1 - k, r.right - d + k + 1, r.bottom - k};
          FillSys(dc, light, COLOR_BTNSHADOW);
        }
      }
      return;
    }
    const bool enabled = Enabled() && ScrollBarNeeded(data) && data.disabled != ESB_DISABLE_BOTH;
    PaintScrollBar(dc, r, Vertical(), data, enabled, PressedPart(hwnd, SB_CTL));
  }
};

// Null for a window that is gone or whose control is of another class.
ScrollBarControl* ControlOf(HWND wnd) {
  Window* w = Get(wnd);
  return w ? dynamic_cast<ScrollBarControl*>(w->control.get()) : nullptr;
}

// Looks the numbers up afresh from the handle. Callers do so again after sending a message,
// because its handler may have destroyed the window and the old pointer with it.
ScrollBarData* DataOf(const ScrollTrackTarget& t) {
  if (t.bar == SB_CTL) {
    ScrollBarControl* c = ControlOf(t.owner);
    return c ? &c->data : nullptr;
  }
  Window* w = Get(t.owner);
  return w ? &w->scroll[t.bar] : nullptr;
}

// The bar in screen coordinates.
RECT BarRect(const ScrollTrackTarget& t) {
  Window* w = Get(t.owner);
  if (!w) return RECT{};
  RECT r = t.bar == SB_CTL ? w->client : NcScrollBarRect(w, t.bar);
  POINT o = ScreenOrigin(w);
  OffsetRect(&r, o.x, o.y);
  return r;
}

// The message tells the direction for controls too, where bar is SB_CTL and says nothing of it.
bool Vertical(const ScrollTrackTarget& t) { return t.msg == WM_VSCROLL; }

// A control is invalidated and paints later; a frame bar is outside the client area, so the frame
// is painted at once.
void RedrawBar(const ScrollTrackTarget& t) {
  Window* w = Get(t.owner);
  if (!w || !Visible(w)) return;
  if (t.bar == SB_CTL) InvalidateRect(t.owner, nullptr, FALSE);
  else PaintFrame(w);
}

// MAKEWPARAM keeps 16 bits of the position: 70000 arrives as 4464. Receivers needing more read
// nTrackPos. LPARAM is the control's handle, or 0 for a frame bar.
void SendCode(const ScrollTrackTarget& t, WORD code, int pos) {
  if (!IsWindow(t.notify)) return;
  SendMessageW(t.notify, t.msg, MAKEWPARAM(code, pos), t.bar == SB_CTL ? LPARAM(t.owner) : 0);
}

WORD CodeOf(ScrollPart p) {
  switch (p) {
    case ScrollPart::LineUp: return SB_LINEUP;
    case ScrollPart::PageUp: return SB_PAGEUP;
    case ScrollPart::PageDown: return SB_PAGEDOWN;
    case ScrollPart::LineDown: return SB_LINEDOWN;
    default: return SB_ENDSCROLL;
  }
}

// Needs track.target but not track.active, so BeginScrollTrack can use it before the press is
// accepted. The layout is computed anew, so a thumb that has moved since the press is taken into
// account.
ScrollPart PartUnder(POINT screen) {
  ScrollBarData* d = DataOf(track.target);
  Window* w = Get(track.target.owner);
  if (!d || !w) return ScrollPart::None;
  const bool enabled = track.target.bar == SB_CTL ? !(w->style & WS_DISABLED) : BarEnabled(w, *d);
  return ScrollPartAt(LayoutScrollBar(BarRect(track.target), Vertical(track.target), *d, enabled),
                      Vertical(track.target), screen);
}

// Sends the held part's code again at each tick. With the mouse off the part nothing is sent, but
// the timer goes on, so scrolling resumes when the mouse comes back.
void RepeatProc(HWND, UINT, UINT_PTR, DWORD) {
  if (!track.active || track.part == ScrollPart::Thumb) return;
  POINT cursor;
  GetCursorPos(&cursor);
  // A held page stops once the thumb has come under the mouse.
  track.inside = PartUnder(cursor) == track.part;
  if (track.inside) SendCode(track.target, CodeOf(track.part), 0);
  // Checked again because the handler of the code may have ended the track or destroyed the
  // window. Setting the same timer id replaces the first long pause with the short one.
  if (track.active && IsWindow(track.target.owner)) SetTimer(track.target.owner, kRepeatTimer, kRepeatMs, &RepeatProc);
}

// Ends the press in a fixed order: timer off, final thumb position, SB_ENDSCROLL, redraw, capture
// released.
void EndTrack() {
  const ScrollTrackTarget t = track.target;
  const ScrollPart part = track.part;
  // Cleared before any message goes out, so handlers find no track running and can't end this one
  // twice; the copies above serve the rest.
  track = TrackState{};
  if (IsWindow(t.owner)) KillTimer(t.owner, kRepeatTimer);
  if (ScrollBarData* d = DataOf(t); d && part == ScrollPart::Thumb) {
    const int pos = d->trackPos;
    SendCode(t, SB_THUMBPOSITION, pos);
    // The tracking flag stays on through SB_THUMBPOSITION so that the handler can read trackPos.
    // After that the thumb shows pos again, and springs back if the owner did not set it.
    if ((d = DataOf(t))) d->tracking = false;
  }
  SendCode(t, SB_ENDSCROLL, 0);
  RedrawBar(t);
  // The control lets the mouse go last: it hears WM_CAPTURECHANGED with its scrolling done.
  if (t.bar == SB_CTL && GetCapture() == t.owner) ReleaseCapture();
}

}  // namespace

LRESULT ScrollBarWndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  return ControlProc<ScrollBarControl>(wnd, msg, wp, lp);
}

// ---- Tracking ----

bool ScrollTracking() { return track.active; }

// Tells a control's press from a frame bar's: BeginScrollTrack sets the capture just for controls.
bool ScrollTrackingByCapture() {
  return track.active && track.target.bar == SB_CTL && track.target.owner && GetCapture() == track.target.owner;
}

void BeginScrollTrack(const ScrollTrackTarget& t, POINT screen) {
  // An unfinished press is closed first, so its owner still gets SB_ENDSCROLL.
  if (track.active) EndTrack();
  ScrollBarData* d = DataOf(t);
  if (!d) return;
  // Set before PartUnder, which reads the target from track.
  track.target = t;
  const ScrollPart part = PartUnder(screen);
  if (part == ScrollPart::None) {
    track = TrackState{};
    return;
  }
  track.active = true;
  track.part = part;
  track.inside = true;
  if (t.bar == SB_CTL) SetCapture(t.owner);
  if (part == ScrollPart::Thumb) {
    // The grab distance keeps the thumb from jumping: pressed 5 pixels below its top, it stays 5
    // pixels above the mouse for the whole drag.
    const RECT thumb = LayoutScrollBar(BarRect(t), Vertical(t), *d, true).thumb;
    track.grab = Vertical(t) ? screen.y - thumb.top : screen.x - thumb.left;
    // Set before tracking is turned on, or the thumb would be laid out at the position of an
    // earlier drag.
    d->trackPos = d->pos;
    d->tracking = true;
  } else {
    // The first step is sent at once. Its handler may end the track or destroy the window, hence
    // the test before the timer starts.
    SendCode(t, CodeOf(part), 0);
    if (track.active && IsWindow(t.owner)) SetTimer(t.owner, kRepeatTimer, kFirstRepeatMs, &RepeatProc);
  }
  RedrawBar(t);
  // Released before the press was handled: the click ends at once.
  if (track.active && !(GetKeyState(VK_LBUTTON) & 0x8000)) EndTrack();
}

void TrackScrollMouse(POINT screen, bool buttonUp) {
  if (!track.active) return;
  // With the window gone there is nobody to tell, so the track is dropped without messages.
  if (!IsWindow(track.target.owner)) {
    track = TrackState{};
    return;
  }
  const ScrollTrackTarget t = track.target;
  if (track.part == ScrollPart::Thumb) {
    ScrollBarData* d = DataOf(t);
    const ScrollLayout l = LayoutScrollBar(BarRect(t), Vertical(t), *d, true);
    const bool v = Vertical(t);
    const int trackStart = v ? l.track.top : l.track.left;
    // The distance the thumb can travel, which is the track's length less the thumb's.
    const int free = (v ? (l.track.bottom - l.track.top) - (l.thumb.bottom - l.thumb.top)
                        : (l.track.right - l.track.left) - (l.thumb.right - l.thumb.left));
    const int offset = std::clamp((v ? screen.y : screen.x) - trackStart - track.grab, 0, std::max(free, 0));
    const int64_t steps = int64_t(MaxPos(*d)) - d->min;
    // The reverse of the layout's offset, rounded to the nearest step: a travel of 75, 10 steps
    // and an offset of 37 give (370 + 37) / 75 = 5, where plain division gives 4. A thumb without
    // travel stays at min.
    const int pos = free > 0 ? d->min + int((offset * steps + free / 2) / free) : d->min;
    // Mouse moves that stay within one step send nothing.
    if (pos != d->trackPos) {
      d->trackPos = pos;
      SendCode(t, SB_THUMBTRACK, pos);
      RedrawBar(t);
    }
  } else {
    const bool inside = PartUnder(screen) == track.part;
    if (inside != track.inside) {
      track.inside = inside;
      RedrawBar(t);
    }
  }
  // The SB_THUMBTRACK handler may already have ended the track, so it is tested again.
  if (buttonUp && track.active) EndTrack();
}

}  // namespace win

using namespace win;

// ---- The scroll-bar functions ----

namespace {

bool FrameBar(int bar) { return bar == SB_HORZ || bar == SB_VERT; }

void ShowFrameBar(Window* w, int bar, bool show) {
  const DWORD bit = bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL;
  if (bool(w->style & bit) == show) return;
  if (show) w->style |= bit;
  else w->style &= ~bit;
  // The style bit alone moves nothing; SWP_FRAMECHANGED has the client area worked out again with
  // or without the bar.
  SetWindowPos(w->handle, nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

// Returns the clamped position, or 0 for a missing window, a null info or a bar that is neither a
// frame bar nor SB_CTL.
int SetScrollInfo(HWND wnd, int bar, const SCROLLINFO* info, BOOL redraw) {
  if (!info) return 0;
  if (bar == SB_CTL) return int(SendMessageW(wnd, SBM_SETSCROLLINFO, WPARAM(redraw), LPARAM(info)));
  Window* w = Get(wnd);
  if (!w || !FrameBar(bar)) return 0;
  ScrollBarData& d = w->scroll[bar];
  ApplyScrollInfo(d, *info);
  // Copied before the frame is changed or painted, so the result doesn't depend on what that sets
  // off.
  const int pos = d.pos;
  const DWORD bit = bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL;
  // A range that needs no bar takes it away, unless it is only to be disabled.
  const bool show = ScrollBarNeeded(d) || ((info->fMask & SIF_DISABLENOSCROLL) && (w->style & bit));
  // Showing or hiding happens even when redraw is false, because it changes the client area.
  if (show != bool(w->style & bit)) {
    ShowFrameBar(w, bar, show);
  } else if (redraw && Visible(w)) {
    PaintFrame(w);
  }
  return pos;
}

BOOL GetScrollInfo(HWND wnd, int bar, SCROLLINFO* info) {
  if (!info) return FALSE;
  if (bar == SB_CTL) return BOOL(SendMessageW(wnd, SBM_GETSCROLLINFO, 0, LPARAM(info)));
  Window* w = Get(wnd);
  if (!w || !FrameBar(bar)) return FALSE;
  ReadScrollInfo(w->scroll[bar], info);
  return TRUE;
}

int SetScrollPos(HWND wnd, int bar, int pos, BOOL redraw) {
  const int old = GetScrollPos(wnd, bar);
  SCROLLINFO si;
  si.fMask = SIF_POS;
  si.nPos = pos;
  SetScrollInfo(wnd, bar, &si, redraw);
  return old;
}

// A result of 0 can be a real position or mean that there is no such bar; GetScrollInfo tells the
// two apart.
int GetScrollPos(HWND wnd, int bar) {
  SCROLLINFO si;
  si.fMask = SIF_POS;
  return GetScrollInfo(wnd, bar, &si) ? si.nPos : 0;
}

BOOL SetScrollRange(HWND wnd, int bar, int min, int max, BOOL redraw) {
  SCROLLINFO si;
  si.fMask = SIF_RANGE;
  si.nMin = min;
  si.nMax = max;
  SetScrollInfo(wnd, bar, &si, redraw);
  // Tells whether the window exists, not whether the range was taken.
  return IsWindow(wnd);
}

BOOL GetScrollRange(HWND wnd, int bar, int* min, int* max) {
  SCROLLINFO si;
  si.fMask = SIF_RANGE;
  if (!GetScrollInfo(wnd, bar, &si)) return FALSE;
  if (min) *min = si.nMin;
  if (max) *max = si.nMax;
  return TRUE;
}

BOOL ShowScrollBar(HWND wnd, int bar, BOOL show) {
  Window* w = Get(wnd);
  if (!w) return FALSE;
  if (bar == SB_CTL) {
    ShowWindow(wnd, show ? SW_SHOW : SW_HIDE);
    return TRUE;
  }
  // Both bits are changed together, so SB_BOTH costs one frame change. The range is left alone,
  // and the next SetScrollInfo decides again from it whether the bar shows.
  const DWORD bits = bar == SB_BOTH ? (WS_HSCROLL | WS_VSCROLL) : bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL;
  const DWORD style = show ? (w->style | bits) : (w->style & ~bits);
  if (style != w->style) {
    w->style = style;
    SetWindowPos(wnd, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return TRUE;
}

BOOL EnableScrollBar(HWND wnd, UINT bar, UINT arrows) {
  if (bar == UINT(SB_CTL)) return BOOL(SendMessageW(wnd, SBM_ENABLE_ARROWS, arrows, 0));
  Window* w = Get(wnd);
  if (!w) return FALSE;
  // The flags replace the old ones, so 0 enables both arrows again.
  for (int b : {SB_HORZ, SB_VERT})
    if (bar == UINT(SB_BOTH) || bar == UINT(b)) w->scroll[b].disabled = arrows & ESB_DISABLE_BOTH;
  if (Visible(w)) PaintFrame(w);
  return TRUE;
}

// Describes a control (OBJID_CLIENT) or a frame bar from the same layout that paints it. Other
// objects give FALSE and leave info untouched.
BOOL GetScrollBarInfo(HWND wnd, LONG object, SCROLLBARINFO* info) {
  Window* w = Get(wnd);
  if (!w || !info) return FALSE;
  const ScrollBarData* d = nullptr;
  RECT bar;
  bool vertical = false, enabled = false, present = true;
  if (object == OBJID_CLIENT) {
    ScrollBarControl* c = ControlOf(wnd);
    if (!c) return FALSE;
    d = &c->data;
    bar = w->client;
    vertical = c->Vertical();
    enabled = !(w->style & WS_DISABLED) && ScrollBarNeeded(*d) && d->disabled != ESB_DISABLE_BOTH;
  } else if (object == OBJID_VSCROLL || object == OBJID_HSCROLL) {
    const int b = object == OBJID_VSCROLL ? SB_VERT : SB_HORZ;
    d = &w->scroll[b];
    bar = NcScrollBarRect(w, b);
    vertical = b == SB_VERT;
    // NcScrollBarRect gives an empty rectangle when the window lacks the bar's style.
    present = !IsRectEmpty(&bar);
    enabled = BarEnabled(w, *d);
  } else {
    return FALSE;
  }
  const ScrollLayout l = LayoutScrollBar(bar, vertical, *d, enabled);
  const POINT o = ScreenOrigin(w);
  info->rcScrollBar = bar;
  // Just the bar's rectangle becomes screen coordinates; the thumb's ends below are distances from
  // the start of the bar.
  OffsetRect(&info->rcScrollBar, o.x, o.y);
  info->dxyLineButton = vertical ? l.arrow1.bottom - l.arrow1.top : l.arrow1.right - l.arrow1.left;
  info->xyThumbTop = IsRectEmpty(&l.thumb) ? 0 : vertical ? l.thumb.top - bar.top : l.thumb.left - bar.left;
  info->xyThumbBottom = IsRectEmpty(&l.thumb) ? 0 : vertical ? l.thumb.bottom - bar.top : l.thumb.right - bar.left;
  for (DWORD& s : info->rgstate) s = 0;
  // The first entry describes the bar as a whole and the others stay 0. Absence takes precedence
  // over being disabled.
  if (!present) info->rgstate[0] = STATE_SYSTEM_INVISIBLE;
  else if (!enabled) info->rgstate[0] = STATE_SYSTEM_UNAVAILABLE;
  return TRUE;
}

// Nothing is switched here; the result just says whether the window exists.
BOOL InitializeFlatSB(HWND wnd) { return IsWindow(wnd); }
BOOL UninitializeFlatSB(HWND wnd) { return IsWindow(wnd); }
