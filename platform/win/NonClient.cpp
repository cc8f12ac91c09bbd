// The layer's own non-client frame (border, caption, caption buttons, client
// edge), hit testing, moving and sizing by the frame, and DefWindowProcW.

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/win/WinInternal.h"

namespace win {

// Turns style bits into border, caption and client-edge thicknesses, and those into the rectangles
// that layout, hit testing and painting share, so that what is drawn is also what the mouse hits.
// A press on the frame arrives in DefWindowProcW, becomes a system command, and ends either in the
// modal loop of StartTracking or in a held caption button. Both are then driven by TrackMouse
// through the shared state from S(), which holds one drag and one pressed button at a time.
// Message handlers can destroy the window, so code that goes on after a Send looks the window up
// again by its handle.
FrameMetrics MetricsFor(DWORD style, DWORD exStyle) {
  FrameMetrics m;
  // The thickest frame wins. WS_CAPTION contains the WS_DLGFRAME bit, so a captioned window
  // without WS_THICKFRAME gets the dialog frame's width and not the thin border.
  if (style & WS_THICKFRAME) m.border = GetSystemMetrics(SM_CXFRAME);
  else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) m.border = GetSystemMetrics(SM_CXDLGFRAME);
  else if (style & WS_BORDER) m.border = GetSystemMetrics(SM_CXBORDER);
  // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME. Both must be set, or a window with a plain
  // border would be given a caption.
  if ((style & WS_CAPTION) == WS_CAPTION)
    m.caption = GetSystemMetrics((exStyle & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION);
  if (exStyle & WS_EX_CLIENTEDGE) m.edge = GetSystemMetrics(SM_CXEDGE);
  else if (exStyle & WS_EX_STATICEDGE) m.edge = 1;
  return m;
}

// The result is in the same coordinates as wr. With border 4, caption 19 and edge 2, a window of
// 0,0,200,100 gives a client of 6,25,194,94. Menu bar and scroll bars are not taken off here;
// WM_NCCALCSIZE does that afterwards.
RECT ClientFromWindow(DWORD style, DWORD exStyle, const RECT& wr) {
  FrameMetrics m = MetricsFor(style, exStyle);
  RECT c{wr.left + m.border + m.edge, wr.top + m.border + m.caption + m.edge, wr.right - m.border - m.edge,
         wr.bottom - m.border - m.edge};
  // A window smaller than its frame gets an empty client instead of an inverted one: at width 8
  // with the numbers above, left is 6 and right would be 2, so right becomes 6.
  c.right = std::max(c.left, c.right);
  c.bottom = std::max(c.top, c.bottom);
  return c;
}

// Gives a button's place relative to the window's corner, or an empty rectangle when the window
// has no such button; callers rely on the empty one to skip it. With width 200, border 4 and
// caption 19, buttons are 17 by 15 and start at y 5: close spans x 177 to 194, maximise 158 to
// 175, minimise 141 to 158.
RECT CaptionButtonRect(Window* w, LRESULT code) {
  FrameMetrics m = MetricsFor(w->style, w->exStyle);
  if (!m.caption || !(w->style & WS_SYSMENU)) return RECT{};
  const bool tool = w->exStyle & WS_EX_TOOLWINDOW;
  const int width = w->rect.right - w->rect.left;
  const int bh = m.caption - 4;
  const int bw = tool ? bh : bh + 2;
  const int top = m.border + 1;
  RECT close{width - m.border - 2 - bw, top, width - m.border - 2, top + bh};
  if (code == HTCLOSE) return close;
  if (code == HTSYSMENU) return tool ? RECT{} : RECT{m.border + 2, top, m.border + 2 + bh, top + bh};
  // Either box style is enough to place both buttons, side by side without a gap. Tool windows
  // have neither.
  const bool boxes = !tool && (w->style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
  if (!boxes) return RECT{};
  RECT max{close.left - 2 - bw, top, close.left - 2, top + bh};
  if (code == HTMAXBUTTON) return max;
  if (code == HTMINBUTTON) return RECT{max.left - bw, top, max.left, top + bh};
  return RECT{};
}

// Takes a screen point and names the part under it. The order of the tests matters: client and
// scroll bars come first, then the outer border, and the caption only after its buttons have been
// tried.
LRESULT HitTest(Window* w, POINT screen) {
  RECT wr;
  GetWindowRect(w->handle, &wr);
  if (!PtInRect(&wr, screen)) return HTNOWHERE;
  // A minimised window counts as caption all over, so that it can be dragged by any point.
  if (w->style & WS_MINIMIZE) return HTCAPTION;
  POINT p{screen.x - wr.left, screen.y - wr.top};
  if (PtInRect(&w->client, p)) return HTCLIENT;
  for (int bar : {SB_VERT, SB_HORZ}) {
    RECT b = NcScrollBarRect(w, bar);
    if (PtInRect(&b, p)) return bar == SB_VERT ? HTVSCROLL : HTHSCROLL;
  }
  FrameMetrics m = MetricsFor(w->style, w->exStyle);
  const int width = wr.right - wr.left, height = wr.bottom - wr.top;
  const bool left = p.x < m.border, right = p.x >= width - m.border;
  const bool top = p.y < m.border, bottom = p.y >= height - m.border;
  if (left || right || top || bottom) {
    // A maximised window is not sized by its frame (part of which lies past the work area).
    if (!(w->style & WS_THICKFRAME) || (w->style & WS_MAXIMIZE)) return HTBORDER;
    // The corner grips reach along both edges by a caption's height plus the border. With 19 and 4
    // that is 23: in a 200 by 200 window the point 10,2 is the top left corner, while 2,50 is the
    // plain left edge.
    const int corner = GetSystemMetrics(SM_CYCAPTION) + m.border;
    const bool nearLeft = p.x < corner, nearRight = p.x >= width - corner;
    const bool nearTop = p.y < corner, nearBottom = p.y >= height - corner;
    if ((top && nearLeft) || (left && nearTop)) return HTTOPLEFT;
    if ((top && nearRight) || (right && nearTop)) return HTTOPRIGHT;
    if ((bottom && nearLeft) || (left && nearBottom)) return HTBOTTOMLEFT;
    if ((bottom && nearRight) || (right && nearBottom)) return HTBOTTOMRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
    // Top and bottom are ruled out by now, so the point is on the left or the right border.
    return left ? HTLEFT : HTRIGHT;
  }
  if (MenuBarContains(w, p)) return HTMENU;
  if (m.caption && p.y < m.border + m.caption) {
    for (LRESULT code : {HTCLOSE, HTMAXBUTTON, HTMINBUTTON, HTSYSMENU}) {
      // A missing button has an empty rectangle, which contains no point, so the loop passes over
      // it and the spot counts as caption.
      RECT b = CaptionButtonRect(w, code);
      if (PtInRect(&b, p)) return code;
    }
    return HTCAPTION;
  }
  return HTBORDER;  // the client edge
}

namespace {

// Created on first use and then shared by every caption. Callers must select it out of their DC
// again and must not delete it.
HFONT CaptionFont() {
  static HFONT font = CreateFont(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Tahoma");
  return font;
}

// LineTo leaves out the end point, so callers pass an end one pixel beyond the last pixel they
// want.
void Line(HDC dc, int x0, int y0, int x1, int y1) {
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
}

void DrawButton(HDC dc, Window* w, LRESULT code) {
  RECT r = CaptionButtonRect(w, code);
  if (IsRectEmpty(&r)) return;
  // The handle and the code must both match, because the pressed button is a single record shared
  // by all windows.
  const bool pressed = S().pressedButtonWnd == w->handle && S().pressedButton == code;
  if (code == HTSYSMENU) {
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
    return;
  }
  DrawCaptionButtonFace(dc, r, code, false, pressed, true);
}

}  // namespace

// Draws the face and glyph inside any rectangle, without reading window state, so the caller
// decides how the button looks. A code other than close or maximise gets the minimise stroke.
void DrawCaptionButtonFace(HDC dc, const RECT& r, LRESULT code, bool restore, bool pressed, bool enabled) {
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  FrameRect(dc, &r, GetSysColorBrush(pressed ? COLOR_3DDKSHADOW : COLOR_BTNSHADOW));
  HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  HGDIOBJ old = SelectObject(dc, pen);
  const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  // The glyph's half size is a quarter of the button's height, but at least 2 so that it stays
  // visible: a height of 15 gives 3.
  const int d = std::max(2, int(r.bottom - r.top) / 4);
  if (code == HTCLOSE) {
    Line(dc, cx - d, cy - d, cx + d + 1, cy + d + 1);
    Line(dc, cx + d, cy - d, cx - d - 1, cy + d + 1);
  } else if (code == HTMAXBUTTON && restore) {
    // Two boxes, the back one up and right.
    RECT back{cx - d + 2, cy - d - 1, cx + d + 2, cy + d - 1};
    RECT front{cx - d - 1, cy - d + 2, cx + d - 1, cy + d + 2};
    // Only the top and right edges of the back box are drawn, as the front box stands before its
    // lower left part.
    Line(dc, back.left, back.top, back.right, back.top);
    Line(dc, back.right - 1, back.top, back.right - 1, back.bottom);
    FillRect(dc, &front, GetSysColorBrush(COLOR_BTNFACE));
    FrameRect(dc, &front, GetSysColorBrush(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  } else if (code == HTMAXBUTTON) {
    RECT b{cx - d, cy - d, cx + d + 1, cy + d + 1};
    FrameRect(dc, &b, GetSysColorBrush(COLOR_BTNTEXT));
    Line(dc, b.left, b.top + 1, b.right, b.top + 1);
  } else {
    Line(dc, cx - d, cy + d, cx + d + 1, cy + d);
  }
  // The pen must leave the DC before it is deleted, since GDI does not free a pen that is still
  // selected.
  SelectObject(dc, old);
  DeleteObject(pen);
}

namespace {
}  // namespace

void PaintFrame(Window* w) {
  const RECT whole = WindowRectOf(w);
  // A client that fills the whole window leaves no frame to draw, so no DC is taken.
  if (EqualRect(&whole, &w->client)) return;
  HDC dc = GetWindowDC(w->handle);
  PaintFrameInto(w, dc);
  ReleaseDC(w->handle, dc);
}

// Expects a DC whose origin is the window's corner, from PaintFrame or from a WM_PRINT caller. It
// works inwards: r starts as the whole window and shrinks past each part drawn, so the parts must
// keep this order.
void PaintFrameInto(Window* w, HDC dc) {
  const RECT whole = WindowRectOf(w);
  if (EqualRect(&whole, &w->client)) return;
  // The matching RestoreDC undoes the clip region, text colour and background mode, so a caller's
  // DC comes back as it was.
  const int saved = SaveDC(dc);
  // The fills below cover full rectangles. Without this clip the border fill would paint over the
  // client.
  ExcludeClipRect(dc, w->client.left, w->client.top, w->client.right, w->client.bottom);
  FrameMetrics m = MetricsFor(w->style, w->exStyle);
  const bool active = w->ncActive;
  RECT r = whole;
  if (m.border > 0) {
    FillRect(dc, &r, GetSysColorBrush(active ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER));
    FrameRect(dc, &r, GetSysColorBrush(m.border == 1 ? COLOR_WINDOWFRAME : COLOR_BTNSHADOW));
    InflateRect(&r, -m.border, -m.border);
  }
  if (m.caption) {
    // The caption's last row is kept for a separating line in the face colour: a caption of 19 is
    // 18 rows of caption colour and one of line.
    RECT cap{r.left, r.top, r.right, r.top + m.caption - 1};
    FillRect(dc, &cap, GetSysColorBrush(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
    RECT line{r.left, cap.bottom, r.right, cap.bottom + 1};
    FillRect(dc, &line, GetSysColorBrush(COLOR_BTNFACE));
    RECT text = cap;
    text.left += 4;
    RECT icon = CaptionButtonRect(w, HTSYSMENU);
    if (!IsRectEmpty(&icon)) text.left = icon.right + 4;
    // The buttons are tried from left to right, and the first one present limits the title, so the
    // text ends two pixels before it.
    for (LRESULT code : {HTMINBUTTON, HTMAXBUTTON, HTCLOSE}) {
      RECT b = CaptionButtonRect(w, code);
      if (!IsRectEmpty(&b)) {
        text.right = std::min(text.right, b.left - 2);
        break;
      }
    }
    HGDIOBJ oldFont = SelectObject(dc, CaptionFont());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    DrawText(dc, w->text.c_str(), int(w->text.size()), &text,
             DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    for (LRESULT code : {HTSYSMENU, HTMINBUTTON, HTMAXBUTTON, HTCLOSE}) DrawButton(dc, w, code);
    r.top += m.caption;
  }
  // The value returned by the menu bar's painting moves the top down, so that the client edge is
  // drawn below the bar.
  r.top += PaintMenuBar(w, dc);
  PaintNcScrollBars(w, dc);
  if (m.edge > 0) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
    // A thicker edge is two nested rings of one pixel; the static edge of 1 gets only the outer
    // one.
    if (m.edge > 1) {
      InflateRect(&r, -1, -1);
      FrameRect(dc, &r, GetSysColorBrush(COLOR_3DDKSHADOW));
    }
  }
  RestoreDC(dc, saved);
}

namespace {

// Ends the drag of the window being moved or sized; restore puts it back where it started. The loop stops
// following the mouse first, so that the put-back is told from the drag's steps (GetGUIThreadInfo).
void EndTracking(bool restore) {
  State& s = S();
  // A copy is needed, because the shared record is cleared on the next line while the start
  // rectangle and handle are still used.
  const Tracking t = s.tracking;
  s.tracking = Tracking{};
  if (!IsWindow(t.wnd)) return;
  if (restore)
    SetWindowPos(t.wnd, nullptr, t.startRect.left, t.startRect.top, t.startRect.right - t.startRect.left,
                 t.startRect.bottom - t.startRect.top, SWP_NOZORDER | SWP_NOACTIVATE);
  if (GetCapture() == t.wnd) ReleaseCapture();
  // The window is looked up only now, after the calls above, since it may have been destroyed in
  // the course of them.
  if (Window* w = Get(t.wnd)) Send(w, WM_EXITSIZEMOVE, 0, 0);
}

bool MouseMessage(UINT m) {
  return (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) || (m >= WM_NCMOUSEMOVE && m <= WM_NCMBUTTONDBLCLK);
}

}  // namespace

// Runs a whole drag and returns only when it is over. An edge of 0 moves the window; any other
// value is the WMSZ code of the side or corner being sized. The caller's Window pointer may be
// stale afterwards.
void StartTracking(Window* w, WPARAM edge, POINT screen) {
  State& s = S();
  const HWND wnd = w->handle;
  // The record is filled before the capture is taken, so that anything run by SetCapture already
  // sees the drag and can cancel it, which the check below notices.
  s.tracking = Tracking{wnd, edge, screen, w->rect};
  SetCapture(wnd);
  if (!(w = Get(wnd)) || s.tracking.wnd != wnd) return;
  Send(w, WM_ENTERSIZEMOVE, 0, 0);
  // The button may have gone up before the press was dispatched: the drag then
  // ends at once where the mouse is now.
  if (!(s.keys[VK_LBUTTON] & 0x80) && s.tracking.wnd == wnd) TrackMouse(s.cursor, true);
  // Modal until the drag ends: the mouse reaches the drag as the backend reports it
  // (TrackMouse); keys end it (Escape puts the window back); everything else is served.
  while (s.tracking.wnd == wnd) {
    // Capture taken by another window ends the drag where the window stands, without putting it
    // back.
    if (GetCapture() != wnd) {
      EndTracking(false);
      break;
    }
    MSG m;
    if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (s.tracking.wnd == wnd) WaitMessage();  // the look may have ended the drag
      continue;
    }
    if (m.message == WM_QUIT) {
      // This loop has swallowed the quit message, so it is posted again for the outer message
      // loop.
      PostQuitMessage(int(m.wParam));
      EndTracking(false);
      break;
    }
    if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) {
      ForgetKeyCharacters(&m);  // the drag's key: its character types nothing once the drag ended
      // Both keys clear the tracking record, which ends the loop at its next test. Other keys are
      // dropped and the drag goes on.
      if (m.wParam == WPARAM(VK_ESCAPE)) EndTracking(true);
      else if (m.wParam == WPARAM(VK_RETURN)) EndTracking(false);
      continue;
    }
    // Queued mouse messages are dropped: the drag is fed through TrackMouse, and the window should
    // not see them as ordinary input.
    if (m.message == WM_CHAR || m.message == WM_KEYUP || m.message == WM_SYSKEYUP || MouseMessage(m.message)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// Takes a mouse report for a held caption button or for the drag. Returns true when it has used
// the report, and false when there is neither a button nor a live window to track.
bool TrackMouse(POINT screen, bool buttonUp) {
  State& s = S();
  if (s.pressedButtonWnd) {
    // While a caption button is held, moves are consumed without effect, and a drag is not looked
    // at.
    if (!buttonUp) return true;
    HWND h = s.pressedButtonWnd;
    const LRESULT code = s.pressedButton;
    // Cleared before the repaint, so that the button is drawn released, and before the command,
    // whose handler may start something new.
    s.pressedButtonWnd = nullptr;
    Window* w = Get(h);
    if (!w) return true;
    if (Visible(w)) PaintFrame(w);
    // The command is sent only if the release is over the button that was pressed; sliding off
    // first cancels the click.
    if (HitTest(w, screen) == code) {
      const WPARAM cmd = code == HTCLOSE ? SC_CLOSE : code == HTMINBUTTON ? SC_MINIMIZE
                         : (w->style & WS_MAXIMIZE) ? SC_RESTORE : SC_MAXIMIZE;
      Send(w, WM_SYSCOMMAND, cmd, PointToLParam(screen));
    }
    return true;
  }
  Tracking t = s.tracking;
  Window* w = Get(t.wnd);
  if (!w) {
    s.tracking = Tracking{};
    return false;
  }
  // The offset is measured from the start of the drag and applied to the starting rectangle, so
  // steps do not add up errors. Sizing 50,50,250,150 by its top right corner from 100,100 to
  // 110,95 gives 50,45,260,150.
  const int dx = screen.x - t.start.x, dy = screen.y - t.start.y;
  RECT r = t.startRect;
  if (t.edge == 0) {
    OffsetRect(&r, dx, dy);
  } else {
    const WPARAM e = t.edge;
    if (e == WMSZ_LEFT || e == WMSZ_TOPLEFT || e == WMSZ_BOTTOMLEFT) r.left += dx;
    if (e == WMSZ_RIGHT || e == WMSZ_TOPRIGHT || e == WMSZ_BOTTOMRIGHT) r.right += dx;
    if (e == WMSZ_TOP || e == WMSZ_TOPLEFT || e == WMSZ_TOPRIGHT) r.top += dy;
    if (e == WMSZ_BOTTOM || e == WMSZ_BOTTOMLEFT || e == WMSZ_BOTTOMRIGHT) r.bottom += dy;
  }
  // The handler gets a pointer to r and may change it; what it leaves there is what SetWindowPos
  // applies. In a move only the position counts, because of SWP_NOSIZE.
  Send(w, t.edge == 0 ? WM_MOVING : WM_SIZING, t.edge, LPARAM(&r));
  if ((w = Get(t.wnd))) {
    SetWindowPos(t.wnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | (t.edge == 0 ? SWP_NOSIZE : 0));
  }
  // The handlers above may already have ended this drag, so the record is compared again to avoid
  // ending it twice.
  if (buttonUp && s.tracking.wnd == t.wnd) EndTracking(false);
  return true;
}

}  // namespace win

using namespace win;

// The fallback for messages a window procedure does not handle itself. Much of it answers by
// sending further messages, which gives the window's own procedure a chance to step in at each
// stage. An unknown window or message yields 0.
LRESULT DefWindowProcW(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Window* w = Get(wnd);
  if (!w) return 0;
  State& s = S();
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
      if (cs && cs->lpszName) w->text = cs->lpszName;
      return TRUE;
    }
    case WM_NCCALCSIZE: {
      // With wParam set, lParam points to a structure whose first rectangle is the window's;
      // otherwise it points to the rectangle itself. Either way it is turned from window into
      // client in place.
      RECT* r = wParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0] : reinterpret_cast<RECT*>(lParam);
      // Read before the rectangle is overwritten, because the menu bar's height is asked for the
      // full window width.
      const int width = r->right - r->left;
      *r = ClientFromWindow(w->style, w->exStyle, *r);
      // Held at the bottom, so that a menu bar taller than the space left gives an empty client
      // and not an inverted one.
      r->top = std::min(r->bottom, r->top + MenuBarHeight(w, width));
      AdjustClientForScrollBars(w, r);
      return 0;
    }
    case WM_NCHITTEST: return HitTest(w, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    case WM_NCPAINT:
      if (Visible(w)) PaintFrame(w);
      return 0;
    case WM_NCACTIVATE:
      w->ncActive = wParam != 0;
      if (Visible(w)) PaintFrame(w);
      return TRUE;
    case WM_ACTIVATE:
      // Focus is taken on activation only, not when the high word says the window is minimised,
      // and not when the focus is already on this window or a child, which would lose it.
      if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam) && s.focus != wnd && !IsChild(wnd, s.focus))
        SetFocus(wnd);
      return 0;
    case WM_MOUSEACTIVATE:
      if (w->parent) {
        // The question climbs the parents first, and the first nonzero answer wins over the
        // default.
        LRESULT r = SendMessageW(w->parent, WM_MOUSEACTIVATE, wParam, lParam);
        if (r) return r;
      }
      return MA_ACTIVATE;
    case WM_SETCURSOR: {
      if (w->parent && SendMessageW(w->parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
      if (!(w = Get(wnd))) return FALSE;
      // Hit codes can be negative. HTERROR is -2 and arrives as 0xFFFE in the low word, so the
      // cast to short is needed for its case to match.
      const short hit = short(LOWORD(lParam));
      const char* shape = IDC_ARROW;
      switch (hit) {
        case HTLEFT: case HTRIGHT: shape = IDC_SIZEWE; break;
        case HTTOP: case HTBOTTOM: shape = IDC_SIZENS; break;
        case HTTOPLEFT: case HTBOTTOMRIGHT: shape = IDC_SIZENWSE; break;
        case HTTOPRIGHT: case HTBOTTOMLEFT: shape = IDC_SIZENESW; break;
        case HTCLIENT:
          // Only the window the mouse is over chooses; a parent asked on a child's behalf stays out.
          if (HWND(wParam) != wnd) return FALSE;
          if (w->cls->wc.hCursor) {
            SetCursor(w->cls->wc.hCursor);
            return TRUE;
          }
          break;
        case HTERROR: return FALSE;
      }
      if (HWND(wParam) == wnd) SetCursor(LoadCursorW(nullptr, shape));
      return FALSE;
    }
    case WM_CONTEXTMENU:
      if (w->parent) SendMessageW(w->parent, WM_CONTEXTMENU, wParam, lParam);
      return 0;
    case WM_RBUTTONUP: {
      // A right click asks for the context menu, at the screen point.
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      ClientToScreen(wnd, &p);
      Send(w, WM_CONTEXTMENU, WPARAM(wnd), PointToLParam(p));
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = w->cls->wc.hbrBackground;
      if (!brush) return 0;
      uintptr_t v = reinterpret_cast<uintptr_t>(brush);
      // A class may give a system colour index plus one instead of a brush handle: COLOR_WINDOW +
      // 1 is 6, and 6 - 1 finds colour 5 again.
      if (v <= 64) brush = GetSysColorBrush(int(v) - 1);
      RECT cr = ClientRectOf(w);
      FillRect(reinterpret_cast<HDC>(wParam), &cr, brush);
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Even with nothing drawn, the pair marks the window as painted; without it WM_PAINT would
      // keep coming.
      BeginPaint(wnd, &ps);
      EndPaint(wnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      return 0;
    case WM_PRINT: {
      // Draws the window into a caller's DC (origin at the window's corner): frame, background, client, children.
      HDC dc = reinterpret_cast<HDC>(wParam);
      const LPARAM flags = lParam;
      if ((flags & PRF_CHECKVISIBLE) && !Visible(w)) return 0;
      if (flags & PRF_NONCLIENT) PaintFrameInto(w, dc);
      if (flags & (PRF_CLIENT | PRF_ERASEBKGND | PRF_CHILDREN)) {
        POINT old;
        // Moves the origin to the client's corner for the handlers below. It happens before
        // SaveDC, so RestoreDC does not undo it and the old origin is set back separately at the
        // end.
        OffsetViewportOrgEx(dc, w->client.left, w->client.top, &old);
        const int saved = SaveDC(dc);
        IntersectClipRect(dc, 0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top);
        if (flags & PRF_ERASEBKGND) Send(w, WM_ERASEBKGND, wParam, 0);
        if ((flags & PRF_CLIENT) && (w = Get(wnd))) Send(w, WM_PRINTCLIENT, wParam, flags);
        if ((flags & PRF_CHILDREN) && (w = Get(wnd))) {
          // The handles are copied, because a child's handler may change the child list during the
          // walk; each one is looked up again before use.
          std::vector<HWND> kids(w->children.rbegin(), w->children.rend());  // back to front
          for (HWND k : kids) {
            Window* c = Get(k);
            if (!c || !(c->style & WS_VISIBLE)) continue;
            POINT inner;
            OffsetViewportOrgEx(dc, c->rect.left, c->rect.top, &inner);
            // The child's own visible bit was tested above, so the flag asking for that check is
            // dropped.
            Send(c, WM_PRINT, wParam, flags & ~PRF_CHECKVISIBLE);
            SetViewportOrgEx(dc, inner.x, inner.y, nullptr);
          }
        }
        RestoreDC(dc, saved);
        SetViewportOrgEx(dc, old.x, old.y, nullptr);
      }
      return 0;
    }
    case WM_WINDOWPOSCHANGING: {
      auto* wp = reinterpret_cast<WINDOWPOS*>(lParam);
      // Only sizeable windows keep to the tracking sizes; a fixed frame takes any size it is given.
      if (!(wp->flags & SWP_NOSIZE) && IsTopLevel(w) && (w->style & WS_THICKFRAME) &&
          !(w->style & (WS_MINIMIZE | WS_MAXIMIZE))) {
        const MINMAXINFO mmi = AskMinMaxInfo(w);
        // std::clamp needs its upper bound not to be below its lower one, so the minimum wins a
        // conflict: with minimum 200 and maximum 150, a width of 180 becomes 200.
        wp->cx = std::clamp(wp->cx, int(mmi.ptMinTrackSize.x), std::max(int(mmi.ptMinTrackSize.x), int(mmi.ptMaxTrackSize.x)));
        wp->cy = std::clamp(wp->cy, int(mmi.ptMinTrackSize.y), std::max(int(mmi.ptMinTrackSize.y), int(mmi.ptMaxTrackSize.y)));
      }
      return 0;
    }
    case WM_WINDOWPOSCHANGED: {
      auto* wp = reinterpret_cast<WINDOWPOS*>(lParam);
      // WM_MOVE carries the client's corner, not the window's: a window at 100,50 with its client
      // at 6,25 reports 106,75.
      if (!(wp->flags & SWP_NOMOVE))
        Send(w, WM_MOVE, 0, MAKELPARAM(w->rect.left + w->client.left, w->rect.top + w->client.top));
      // A changed frame can alter the client while the window keeps its size, so SWP_FRAMECHANGED
      // also leads to WM_SIZE.
      if ((w = Get(wnd)) && (!(wp->flags & SWP_NOSIZE) || (wp->flags & SWP_FRAMECHANGED))) {
        const WPARAM kind = (w->style & WS_MINIMIZE) ? SIZE_MINIMIZED : (w->style & WS_MAXIMIZE) ? SIZE_MAXIMIZED
                                                                                               : SIZE_RESTORED;
        Send(w, WM_SIZE, kind, MAKELPARAM(w->client.right - w->client.left, w->client.bottom - w->client.top));
      }
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(wnd);
      return 0;
    case WM_SETTEXT:
      w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
      if (Visible(w) && (w->style & WS_CAPTION) == WS_CAPTION) PaintFrame(w);
      return TRUE;
    case WM_GETTEXT: {
      char* out = reinterpret_cast<char*>(lParam);
      const int max = int(wParam);
      if (!out || max <= 0) return 0;
      // The buffer size in wParam includes the closing zero: a text of 10 characters with a size
      // of 5 copies 4, adds the zero and returns 4.
      const int n = std::min(int(w->text.size()), max - 1);
      memcpy(out, w->text.data(), size_t(n));
      out[n] = 0;
      return n;
    }
    case WM_GETTEXTLENGTH:
      return LRESULT(w->text.size());
    case WM_SETICON: {
      HICON& slot = wParam == ICON_BIG ? w->iconBig : w->iconSmall;
      // The former icon goes back to the sender and is not destroyed here.
      return LRESULT(std::exchange(slot, reinterpret_cast<HICON>(lParam)));
    }
    case WM_GETICON:
      // ICON_SMALL2: the small icon, else the big one the system would shrink.
      if (wParam == ICON_BIG) return LRESULT(w->iconBig);
      if (wParam == ICON_SMALL2) return LRESULT(w->iconSmall ? w->iconSmall : w->iconBig);
      return LRESULT(w->iconSmall);
    case WM_SETREDRAW:
      // Only the style bit changes; nothing is repainted, so whoever turns drawing on again has to
      // ask for the repaint.
      if (wParam) w->style |= WS_VISIBLE;
      else w->style &= ~WS_VISIBLE;
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits carry details and not the command. SC_MOVE | HTCAPTION is 0xF012 and is
      // matched as 0xF010; for SC_SIZE those bits hold the edge.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          if (!(w->cls->wc.style & CS_NOCLOSE)) Send(w, WM_CLOSE, 0, 0);
          return 0;
        case SC_MOVE:
        case SC_SIZE: {
          // The drag starts where the button went down, which the message carries.
          POINT at = lParam ? POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)} : s.cursor;
          StartTracking(w, (wParam & 0xFFF0) == SC_MOVE ? 0 : (wParam & 0x000F), at);
          return 0;
        }
        case SC_MOUSEMENU:
          TrackFrameMenu(w, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
          return 0;
        case SC_KEYMENU:
          TrackKeyMenu(w, char32_t(lParam));
          return 0;
        case SC_MINIMIZE: ShowWindow(wnd, SW_MINIMIZE); return 0;
        case SC_MAXIMIZE: ShowWindow(wnd, SW_SHOWMAXIMIZED); return 0;
        case SC_RESTORE: ShowWindow(wnd, SW_RESTORE); return 0;
      }
      return 0;
    case WM_NCLBUTTONDOWN:
      switch (wParam) {
        case HTCAPTION:
          Send(w, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lParam);
          return 0;
        case HTLEFT: case HTRIGHT: case HTTOP: case HTTOPLEFT: case HTTOPRIGHT:
        case HTBOTTOM: case HTBOTTOMLEFT: case HTBOTTOMRIGHT:
          // The hit codes and the WMSZ codes run in the same order, so a shift converts them:
          // HTBOTTOMRIGHT is 17, and 17 - 10 + 1 is 8, WMSZ_BOTTOMRIGHT.
          if (w->style & WS_THICKFRAME) Send(w, WM_SYSCOMMAND, SC_SIZE + WPARAM(wParam - HTLEFT + WMSZ_LEFT), lParam);
          return 0;
        case HTMENU: case HTSYSMENU:
          Send(w, WM_SYSCOMMAND, SC_MOUSEMENU, lParam);
          return 0;
        case HTVSCROLL: case HTHSCROLL:
          StartNcScrollTracking(w, LRESULT(wParam), POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
          return 0;
        case HTCLOSE: case HTMINBUTTON: case HTMAXBUTTON:
          // The press is only recorded and shown here. TrackMouse sends the command at the
          // release.
          s.pressedButtonWnd = wnd;
          s.pressedButton = LRESULT(wParam);
          if (Visible(w)) PaintFrame(w);
          // Released before the press was dispatched: the click completes now.
          if (!(s.keys[VK_LBUTTON] & 0x80)) TrackMouse(s.cursor, true);
          return 0;
      }
      return 0;
    case WM_NCLBUTTONDBLCLK:
      // The second of two quick clicks on a scroll bar counts as another press, so rapid clicking
      // loses no step.
      if (wParam == HTVSCROLL || wParam == HTHSCROLL) return DefWindowProcW(wnd, WM_NCLBUTTONDOWN, wParam, lParam);
      if (wParam == HTCAPTION && (w->style & WS_MAXIMIZEBOX))
        Send(w, WM_SYSCOMMAND, (w->style & WS_MAXIMIZE) ? SC_RESTORE : SC_MAXIMIZE, lParam);
      return 0;
    case WM_SYSKEYDOWN:
      // Sent to the root, so that Alt+F4 closes the whole top-level window even when a child has
      // the focus.
      if (wParam == WPARAM(VK_F4)) SendMessageW(GetAncestor(wnd, GA_ROOT), WM_SYSCOMMAND, SC_CLOSE, 0);
      // F10 held down: its repeats neither leave nor enter the menu bar again.
      if (wParam == WPARAM(VK_F10) && !(lParam & (LPARAM(1) << 30))) {
        // Shift as it was when F10 went down (a quick Shift+F10 lets Shift go before this is handled): with it, the
        // window's context menu, without it, the menu bar.
        if (GetKeyState(VK_SHIFT) & 0x8000) Send(w, WM_CONTEXTMENU, WPARAM(wnd), LPARAM(-1));
        else SendMessageW(GetAncestor(wnd, GA_ROOT), WM_SYSCOMMAND, SC_KEYMENU, 0);
      }
      return 0;
    case WM_KEYUP:
      // The menu key asks for the context menu at its release; -1: no point, the window places it. It goes to the
      // window its press went to; a release whose press went elsewhere (another program, a menu) asks for none.
      if (wParam == WPARAM(VK_APPS) && s.contextKeyWnd) {
        Window* pressed = Get(s.contextKeyWnd);
        // Forgotten before the message is sent, so one press asks for at most one menu.
        s.contextKeyWnd = nullptr;
        // Hidden since, or shut out by a modal loop that disabled its form, it asks for none, as a click there would.
        const HWND root = pressed ? GetAncestor(pressed->handle, GA_ROOT) : nullptr;
        if (pressed && IsWindowVisible(pressed->handle) && IsWindowEnabled(pressed->handle) && IsWindowEnabled(root))
          Send(pressed, WM_CONTEXTMENU, WPARAM(pressed->handle), LPARAM(-1));
      }
      return 0;
    case WM_SYSKEYUP:
      if (wParam == WPARAM(VK_MENU) && s.altTapped) {
        // Cleared first, so that one tap of Alt enters the menu bar once, even if keys are handled
        // while the menu is open.
        s.altTapped = false;
        SendMessageW(GetAncestor(wnd, GA_ROOT), WM_SYSCOMMAND, SC_KEYMENU, 0);
      }
      return 0;
    case WM_SYSCHAR:
      if (wParam != WPARAM(VK_TAB) && wParam != WPARAM(VK_ESCAPE))
        SendMessageW(GetAncestor(wnd, GA_ROOT), WM_SYSCOMMAND, SC_KEYMENU, LPARAM(wParam));
      return 0;
    case WM_CANCELMODE:
      if (s.capture == wnd) ReleaseCapture();
      // Tested after the capture is released, since that may already have ended the drag. The
      // window stays where the drag had brought it.
      if (s.tracking.wnd == wnd) EndTracking(false);
      return 0;
    case WM_CTLCOLORMSGBOX: case WM_CTLCOLORBTN: case WM_CTLCOLORDLG: case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      // System colour brushes belong to the system, so whoever receives this one must not delete
      // it.
      return LRESULT(reinterpret_cast<uintptr_t>(GetSysColorBrush(COLOR_BTNFACE)));
    case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX:
      return LRESULT(reinterpret_cast<uintptr_t>(GetSysColorBrush(COLOR_WINDOW)));
  }
  return 0;
}
