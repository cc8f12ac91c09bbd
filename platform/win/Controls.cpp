// The control classes' common ground: registration, the control object's
// defaults and notifications, and the plain default look they paint with.

#include <algorithm>

#include "platform/win/ControlsInternal.h"

namespace win {

// Registers each built-in control class from one table, then the dialog and MDI client classes
// through their own functions. A class has to be registered before a window of it can be created,
// so this must run before any control is made.
void RegisterSystemClasses() {
  struct Entry {
    const char* name;
    WNDPROC proc;
    UINT style;
    ATOM atom;
  };
  // LISTBOX and ComboLBox share one window procedure. The second differs in its class style:
  // CS_SAVEBITS suits a drop-down list that covers other windows briefly.
  const Entry entries[] = {
      {"SCROLLBAR", &ScrollBarWndProc, CS_DBLCLKS, 0},
      {"BUTTON", &ButtonWndProc, CS_DBLCLKS | CS_PARENTDC, 0},
      {"STATIC", &StaticWndProc, CS_PARENTDC, 0},
      {"EDIT", &EditWndProc, CS_DBLCLKS | CS_PARENTDC, 0},
      {"LISTBOX", &ListBoxWndProc, CS_DBLCLKS | CS_PARENTDC, 0},
      {"ComboLBox", &ListBoxWndProc, CS_DBLCLKS | CS_SAVEBITS, 0},
      {"COMBOBOX", &ComboBoxWndProc, CS_DBLCLKS | CS_PARENTDC | CS_VREDRAW | CS_HREDRAW, 0},
      {TRACKBAR_CLASSW, &TrackBarWndProc, CS_DBLCLKS, 0},
      {PROGRESS_CLASSW, &ProgressWndProc, CS_HREDRAW | CS_VREDRAW, 0},
      {UPDOWN_CLASSW, &UpDownWndProc, CS_DBLCLKS, 0},
      // Tab controls, status bars, tool bars and tree views.
      {WC_TABCONTROLW, &TabWndProc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, 0},
      {STATUSCLASSNAMEW, &StatusBarWndProc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, 0},
      {TOOLBARCLASSNAMEW, &ToolbarWndProc, CS_DBLCLKS, 0},
      {WC_TREEVIEWW, &TreeViewWndProc, CS_DBLCLKS, 0},
      // List view, its column header and tooltips.
      {WC_LISTVIEWW, &ListViewWndProc, CS_DBLCLKS, 0},
      {WC_HEADERW, &HeaderWndProc, CS_DBLCLKS, 0},
      {TOOLTIPS_CLASSW, &ToolTipWndProc, CS_SAVEBITS, 0},
  };
  for (const Entry& e : entries) {
    WNDCLASSEXW wc;
    // CS_GLOBALCLASS lets windows be created from these classes whichever module instance the
    // creator passes.
    wc.style = e.style | CS_GLOBALCLASS;
    wc.hCursor = LoadCursorW(nullptr, e.proc == &EditWndProc ? IDC_IBEAM : IDC_ARROW);
    wc.lpfnWndProc = e.proc;
    wc.lpszClassName = e.name;
    RegisterClassAtom(&wc, e.atom);
  }
  RegisterDialogClass();
  RegisterMdiClientClass();
}

// ---- Control ----

LRESULT Control::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  // Cases that return have handled the message completely; those that break go on to
  // DefWindowProcW, as does every message not listed.
  switch (msg) {
    case WM_SETFONT:
      // Only the handle is stored, so whoever set the font must keep it alive while the control
      // uses it.
      font_ = reinterpret_cast<HFONT>(wp);
      if (LOWORD(lp)) Redraw();
      return 0;
    case WM_GETFONT:
      return LRESULT(font_);
    case WM_PAINT: {
      // A DC in wParam: paint into it (a framework control painting its graphic children over it).
      if (wp) {
        HDC given = reinterpret_cast<HDC>(wp);
        // Paint may change the font, colours or clipping. Saving and restoring hands the caller's
        // DC back as it came.
        const int saved = SaveDC(given);
        Paint(given);
        RestoreDC(given, saved);
        return 0;
      }
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) {
        const int saved = SaveDC(dc);
        Paint(dc);
        RestoreDC(dc, saved);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT: {
      HDC dc = reinterpret_cast<HDC>(wp);
      const int saved = SaveDC(dc);
      Paint(dc);
      RestoreDC(dc, saved);
      return 0;
    }
    case WM_ENABLE:
      Redraw();
      // Breaks rather than returns, so the default handling still runs after the repaint request.
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

RECT Control::Client() const {
  RECT r;
  GetClientRect(hwnd, &r);
  return r;
}

// Returns a copy, or an empty string when the handle no longer leads to a window.
std::string Control::Text() const {
  Window* w = Get(hwnd);
  return w ? w->text : std::string();
}

// The id goes into the low word and the code into the high word, so only 16 bits of the id arrive.
// The send is synchronous: the parent's handler has finished when this returns.
void Control::Command(WORD code) {
  if (HWND p = Parent()) SendMessageW(p, WM_COMMAND, MAKEWPARAM(Id(), code), LPARAM(hwnd));
}

// Callers with a larger structure pass the address of its hdr, and null makes do with a local
// plain header. The three header fields are filled in here, overwriting what was there. The
// structure usually lives on the stack, so the parent may use the pointer only during the call.
LRESULT Control::Notify(UINT code, NMHDR* header) {
  NMHDR plain;
  if (!header) header = &plain;
  header->hwndFrom = hwnd;
  header->idFrom = UINT_PTR(Id());
  header->code = code;
  HWND p = Parent();
  return p ? SendMessageW(p, WM_NOTIFY, WPARAM(Id()), LPARAM(header)) : 0;
}

// With an owner given, the id, the enabled state and the parent all come from that window instead
// of this control, so the request reaches the owner's parent as if the owner had sent it. Without
// a parent nothing is drawn.
void Control::DrawItem(UINT type, UINT item, UINT state, HDC dc, const RECT& r, ULONG_PTR data, HWND owner) {
  if (!owner) owner = hwnd;
  DRAWITEMSTRUCT di;
  di.CtlType = type;
  di.CtlID = UINT(GetWindowLongPtrW(owner, GWLP_ID));
  di.itemID = item;
  di.itemAction = ODA_DRAWENTIRE;
  di.itemState = state | (IsWindowEnabled(owner) ? 0 : ODS_DISABLED);
  di.hwndItem = owner;
  di.hDC = dc;
  di.rcItem = r;
  di.itemData = data;
  if (HWND p = GetParent(owner)) SendMessageW(p, WM_DRAWITEM, di.CtlID, LPARAM(&di));
}

LRESULT Control::CustomDraw(DWORD stage, HDC dc, const RECT& r, ULONG_PTR item, UINT state, LPARAM itemParam) {
  NMCUSTOMDRAW cd;
  cd.dwDrawStage = stage;
  cd.hdc = dc;
  cd.rc = r;
  cd.dwItemSpec = item;
  cd.uItemState = state;
  cd.lItemlParam = itemParam;
  return Notify(NM_CUSTOMDRAW, &cd.hdr);
}

// Default colours go into the DC before the parent is asked, so a handler can override them. If
// the parent is absent or returns no brush, DefWindowProcW supplies one. The brush is not the
// control's own, so callers must not delete it.
HBRUSH Control::ParentBrush(HDC dc, UINT ctlColorMsg) {
  HWND p = Parent();
  HBRUSH b = nullptr;
  SetTextColor(dc, GetSysColor(ctlColorMsg == WM_CTLCOLOREDIT || ctlColorMsg == WM_CTLCOLORLISTBOX ? COLOR_WINDOWTEXT
                                                                                                     : COLOR_BTNTEXT));
  SetBkColor(dc, GetSysColor(ctlColorMsg == WM_CTLCOLOREDIT || ctlColorMsg == WM_CTLCOLORLISTBOX ? COLOR_WINDOW
                                                                                                   : COLOR_BTNFACE));
  if (p) b = reinterpret_cast<HBRUSH>(SendMessageW(p, ctlColorMsg, WPARAM(dc), LPARAM(hwnd)));
  if (!b) b = reinterpret_cast<HBRUSH>(DefWindowProcW(hwnd, ctlColorMsg, WPARAM(dc), LPARAM(hwnd)));
  return b;
}

// ---- Drawing ----

void FillSys(HDC dc, const RECT& r, int colorIndex) { FillRect(dc, &r, GetSysColorBrush(colorIndex)); }

void FillColorOr(HDC dc, const RECT& r, COLORREF color, int colorIndex) {
  if (color == CLR_DEFAULT || color == CLR_NONE) {
    FillSys(dc, r, colorIndex);
    return;
  }
  HBRUSH b = CreateSolidBrush(color);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

namespace {
// The end x1 is exclusive: x0 = 2 and x1 = 5 paint pixels 2, 3 and 4. VLine treats y1 the same
// way.
void HLine(HDC dc, int x0, int x1, int y, int color) {
  RECT r{x0, y, x1, y + 1};
  FillSys(dc, r, color);
}
void VLine(HDC dc, int x, int y0, int y1, int color) {
  RECT r{x, y0, x + 1, y1};
  FillSys(dc, r, color);
}
// The top and left lines stop one pixel short, so the top-right and bottom-left corners take the
// bottomRight colour. In a rectangle 10 wide, the top line covers x 0 to 8 and the right line owns
// x 9.
void Bevel(HDC dc, const RECT& r, int topLeft, int bottomRight) {
  HLine(dc, r.left, r.right - 1, r.top, topLeft);
  VLine(dc, r.left, r.top, r.bottom - 1, topLeft);
  HLine(dc, r.left, r.right, r.bottom - 1, bottomRight);
  VLine(dc, r.right - 1, r.top, r.bottom, bottomRight);
}
}  // namespace

// The thin form draws one ring, the full form a second one a pixel further in. Sunken edges swap
// light and dark. Anything under two pixels either way is left alone.
void DrawEdge3d(HDC dc, const RECT& r, bool raised, bool thin) {
  if (r.right - r.left < 2 || r.bottom - r.top < 2) return;
  if (thin) {
    Bevel(dc, r, raised ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW, raised ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT);
    return;
  }
  RECT in = r;
  InflateRect(&in, -1, -1);
  if (raised) {
    Bevel(dc, r, COLOR_3DLIGHT, COLOR_3DDKSHADOW);
    Bevel(dc, in, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW);
  } else {
    Bevel(dc, r, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT);
    Bevel(dc, in, COLOR_3DDKSHADOW, COLOR_3DLIGHT);
  }
}

void DrawButtonFace(HDC dc, const RECT& r, bool pressed) {
  FillSys(dc, r, COLOR_BTNFACE);
  if (pressed) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
  } else {
    DrawEdge3d(dc, r, true);
  }
}

void DrawArrowGlyph(HDC dc, const RECT& r, ArrowDir dir, bool enabled) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  // In a 16 by 16 rectangle size is 4, and line i is 2 * (4 - i) - 1 pixels long: 7, 5, 3, 1. The
  // minimum of 2 keeps a visible 3 and 1 pixel arrow in tiny rectangles.
  const int size = std::max(2, std::min(w, h) / 4);  // half the triangle's base
  const int cx = r.left + w / 2, cy = r.top + h / 2;
  const int color = enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT;
  // A triangle drawn as lines of shrinking length, so that it stays crisp at every size.
  for (int i = 0; i < size; ++i) {
    switch (dir) {
      // Line i is the i-th from the base, which lies opposite the tip.
      case ArrowDir::Up: HLine(dc, cx - size + 1 + i, cx + size - i, cy + size / 2 - i, color); break;
      case ArrowDir::Down: HLine(dc, cx - size + 1 + i, cx + size - i, cy - size / 2 + i, color); break;
      case ArrowDir::Left: VLine(dc, cx + size / 2 - i, cy - size + 1 + i, cy + size - i, color); break;
      case ArrowDir::Right: VLine(dc, cx - size / 2 + i, cy - size + 1 + i, cy + size - i, color); break;
    }
  }
}

void DrawFocusRectangle(HDC dc, const RECT& r) {
  // Dotted: every other pixel of the outline inverted, so drawing it twice removes it.
  for (int x = r.left; x < r.right; x += 2) {
    RECT a{x, r.top, x + 1, r.top + 1}, b{x, r.bottom - 1, x + 1, r.bottom};
    InvertRect(dc, &a);
    // In a rectangle one pixel high both edges are the same row; inverting it twice would erase
    // the dots. The right edge below has the same guard.
    if (r.bottom - 1 > r.top) InvertRect(dc, &b);
  }
  // Starts below the top row and stops before the bottom one, which the first loop has handled, so
  // no corner is inverted twice.
  for (int y = r.top + 2; y < r.bottom - 1; y += 2) {
    RECT a{r.left, y, r.left + 1, y + 1}, b{r.right - 1, y, r.right, y + 1};
    InvertRect(dc, &a);
    if (r.right - 1 > r.left) InvertRect(dc, &b);
  }
}

void DrawCheckMark(HDC dc, const RECT& box, COLORREF color) {
  HBRUSH b = CreateSolidBrush(color);
  // The mark is always 7 pixels wide, whatever the box. In a box 13 high y0 is 5, so the column
  // tops run 5, 6, 7, 6, 5, 4, 3.
  const int x0 = box.left + 3, y0 = box.top + (box.bottom - box.top) / 2 - 1;
  // A tick: down-right for three pixels, then up-right, three pixels thick.
  for (int i = 0; i < 7; ++i) {
    const int x = x0 + i;
    const int y = i < 3 ? y0 + i : y0 + 4 - i;
    RECT r{x, y, x + 1, y + 3};
    FillRect(dc, &r, b);
  }
  DeleteObject(b);
}

// The rectangle comes by value, so DrawText can adjust it without touching the caller's. The old
// font is selected back, but the background mode and text colour stay changed; within Paint, the
// RestoreDC in Handle undoes them.
void DrawLabel(HDC dc, HFONT font, const std::string& text, RECT r, UINT format, COLORREF color) {
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, color);
  DrawText(dc, text.c_str(), int(text.size()), &r, format);
  SelectObject(dc, old);
}

int FontHeight(HFONT font) {
  // Zeroed first, so a failed query that leaves it untouched yields a height of 0 rather than
  // garbage.
  TEXTMETRIC tm{};
  GetFontTextMetrics(font, &tm);
  return int(tm.tmHeight);
}

int TextWidth(HFONT font, const std::string& text) {
  if (text.empty()) return 0;
  SIZE sz{};
  GetFontTextExtent(font, text.c_str(), int(text.size()), &sz);
  return int(sz.cx);
}

}  // namespace win
