// The "LISTBOX" class, and "ComboLBox", the same list serving as a combo
// box's drop-down.

#include <algorithm>
#include <cstring>

#include "platform/rtl/SysUtils.h"
#include "platform/win/ControlsInternal.h"

namespace win {

namespace {

// Keeps the items in a vector and answers list messages, mouse, keys and painting on top of it. A
// single-selection list records its choice in cur_, while the multiple kinds use each item's own
// selected flag, so code reading the selection must branch on Multi(). Scrolling is by whole rows
// of one height counted from top_. LBN_SELCHANGE is told for user input only, not for selection
// set through LB_ messages. When combo is set, the same list reports through comboDone instead of
// notifying.
class ListBox : public Control {
 public:
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp) override;

  HWND combo = nullptr;  // set when the list serves a combo box
  // Called with true when the button is released over the list, and with false when a press
  // outside it cancels.
  std::function<void(bool)> comboDone;

 protected:
  void Paint(HDC dc) override;

 private:
  struct Item {
    std::string text;
    // Caller's value; in an owner-drawn list without strings it is the lParam the item was added
    // with.
    ULONG_PTR data = 0;
    // Meaningful only when Multi() holds; otherwise cur_ decides.
    bool selected = false;
  };

  bool Multi() const { return Style() & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL); }
  bool OwnerDraw() const { return Style() & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE); }
  bool HasStrings() const { return !OwnerDraw() || (Style() & LBS_HASSTRINGS); }
  int Count() const { return int(items_.size()); }
  bool Valid(int i) const { return i >= 0 && i < Count(); }
  // itemHeight_ stays 0 until measured or set, and then the font decides.
  int Height() const { return itemHeight_ > 0 ? itemHeight_ : FontHeight(Font()) + 2; }
  // Counts whole rows only: a client 100 high with rows of 16 gives 6. The minimum of 1 keeps
  // paging and scroll limits meaningful in a tiny window.
  int Visible() const { return std::max(1, int(Client().bottom) / Height()); }
  // With top_ 3 and rows of 16, item 5 spans 32 to 48. Items above top_ get negative coordinates.
  RECT ItemRect(int i) const {
    const RECT c = Client();
    return RECT{0, (i - top_) * Height(), c.right, (i - top_ + 1) * Height()};
  }
  // A point above the client yields top_ - 1, because -5 / 16 truncates to 0 and would name the
  // top item. The result can also lie past the last item, so callers check Valid().
  int ItemAt(POINT p) const { return top_ + (p.y < 0 ? -1 : int(p.y) / Height()); }
  void Tell(WORD code) {
    if (!combo && (Style() & LBS_NOTIFY)) Command(code);
  }
  int Insert(int at, LPARAM lp);
  int Find(int after, const char* text, bool exact) const;
  void SetTop(int top);
  void SetCaret(int i, bool scroll);
  bool SelectOnly(int i);  // true when something changed
  void UpdateScrollBar();
  // A press of a drop-down (which holds the capture) on its own scroll bar
  // scrolls it; true when the point was on the bar.
  bool PressOnOwnBar(POINT Client);

  std::vector<Item> items_;
  int cur_ = -1;    // the selection of a single-selection list
  int caret_ = 0;   // the focused item
  int anchor_ = 0;  // start of a Shift range
  int top_ = 0;
  int itemHeight_ = 0;
  bool focused_ = false;
  bool tracking_ = false;
  bool vscroll_ = false;  // created with a vertical bar, which comes and goes with the items
};

int ListBox::Insert(int at, LPARAM lp) {
  Item item;
  if (HasStrings()) item.text = lp ? reinterpret_cast<const char*>(lp) : "";
  else item.data = ULONG_PTR(lp);
  // Any position out of range appends, which is how the -1 of LB_ADDSTRING works.
  if (at < 0 || at > Count()) at = Count();
  // Sorting overrides the requested position, even for LB_INSERTSTRING. An item equal to existing
  // ones goes after them; the search relies on the items already being in order.
  if (Style() & LBS_SORT) {
    at = int(std::upper_bound(items_.begin(), items_.end(), item,
                              [](const Item& a, const Item& b) { return CompareText(a.text, b.text) < 0; }) -
             items_.begin());
  }
  items_.insert(items_.begin() + at, item);
  // Keeps the same item selected: with cur_ 2, an insertion at 1 makes it 3. No selection (-1) is
  // unaffected, since at is never negative here.
  if (cur_ >= at) ++cur_;
  UpdateScrollBar();
  Redraw();
  return at;
}

// Searches from the item following after, wraps round, and tries after itself last: with 4 items
// and after 2 the order is 3, 0, 1, 2. Passing -1 starts at item 0; callers turn lower values into
// -1 so that the index cannot go negative.
int ListBox::Find(int after, const char* text, bool exact) const {
  const std::string want = text ? text : "";
  const int n = Count();
  for (int k = 1; k <= n; ++k) {
    const int i = (after + k) % n;
    const std::string& t = items_[size_t(i)].text;
    // A prefix search cuts the item to the wanted length; a shorter item stays whole and so does
    // not match.
    const std::string_view head = exact ? std::string_view(t) : std::string_view(t).substr(0, want.size());
    if (CompareText(head, want) == 0) return i;
  }
  return int(LB_ERR);
}

void ListBox::SetTop(int top) {
  // The last page stays full: 10 items with 6 visible allow a top of at most 4.
  top = std::clamp(top, 0, std::max(0, Count() - Visible()));
  if (top == top_) return;
  top_ = top;
  UpdateScrollBar();
  Redraw();
}

void ListBox::SetCaret(int i, bool scroll) {
  if (!Valid(i)) return;
  caret_ = i;
  // Scrolls no further than needed: with 4 rows visible from 0, item 5 brings the top to 2.
  if (scroll) {
    if (i < top_) SetTop(i);
    else if (i >= top_ + Visible()) SetTop(i - Visible() + 1);
  }
  Redraw();
}

// An index outside the list clears the selection. Callers use the result to decide whether to tell
// LBN_SELCHANGE, so choosing the same item again stays silent.
bool ListBox::SelectOnly(int i) {
  bool changed = false;
  if (Multi()) {
    for (int k = 0; k < Count(); ++k) {
      const bool on = k == i;
      changed |= items_[size_t(k)].selected != on;
      items_[size_t(k)].selected = on;
    }
  } else {
    changed = cur_ != i;
    cur_ = Valid(i) ? i : -1;
  }
  if (changed) Redraw();
  return changed;
}

void ListBox::UpdateScrollBar() {
  if (!vscroll_) return;
  SCROLLINFO si;
  si.fMask = SIF_ALL | ((Style() & LBS_DISABLENOSCROLL) ? SIF_DISABLENOSCROLL : 0);
  si.nMin = 0;
  // The maximum is the last index, inclusive. For 10 items and a page of 6 the furthest position
  // is 9 - 6 + 1 = 4, the same limit SetTop applies.
  si.nMax = std::max(0, Count() - 1);
  si.nPage = UINT(Visible());
  si.nPos = top_;
  SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
}

LRESULT ListBox::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NCCREATE:
      vscroll_ = reinterpret_cast<CREATESTRUCTW*>(lp)->style & WS_VSCROLL;
      break;
    case WM_CREATE:
      if (OwnerDraw()) {
        MEASUREITEMSTRUCT mi;
        mi.CtlType = ODT_LISTBOX;
        mi.CtlID = UINT(Id());
        // Filled in before asking, so a parent that leaves the structure alone gets the default
        // height. It is asked once, at creation, and the answer serves all rows.
        mi.itemHeight = UINT(FontHeight(Font()) + 2);
        if (HWND p = Parent()) SendMessageW(p, WM_MEASUREITEM, WPARAM(Id()), LPARAM(&mi));
        itemHeight_ = int(mi.itemHeight);
      }
      break;
    case LB_ADDSTRING: return Insert(-1, lp);
    case LB_INSERTSTRING: return Insert(int(LPARAM(wp)), lp);
    case LB_DELETESTRING: {
      const int i = int(wp);
      if (!Valid(i)) return LB_ERR;
      items_.erase(items_.begin() + i);
      // Deleting the selected item leaves nothing selected; deleting an earlier one moves the
      // index down with its item.
      if (cur_ == i) cur_ = -1;
      else if (cur_ > i) --cur_;
      caret_ = std::min(caret_, std::max(0, Count() - 1));
      // Set directly rather than through SetTop, which returns early when the top is unchanged,
      // though the bar's range and the picture have changed.
      top_ = std::clamp(top_, 0, std::max(0, Count() - Visible()));
      UpdateScrollBar();
      Redraw();
      return Count();
    }
    case LB_RESETCONTENT:
      items_.clear();
      cur_ = -1;
      caret_ = top_ = 0;
      UpdateScrollBar();
      Redraw();
      return 0;
    case LB_GETCOUNT: return Count();
    case LB_GETTEXT: {
      const int i = int(wp);
      if (!Valid(i)) return LB_ERR;
      // Without strings the caller receives the stored value itself, so its buffer must hold a
      // ULONG_PTR.
      if (!HasStrings()) {
        if (lp) memcpy(reinterpret_cast<void*>(lp), &items_[size_t(i)].data, sizeof(ULONG_PTR));
        return sizeof(ULONG_PTR);
      }
      const std::string& t = items_[size_t(i)].text;
      // The buffer needs room for the closing zero, which the returned length leaves out.
      if (lp) memcpy(reinterpret_cast<char*>(lp), t.c_str(), t.size() + 1);
      return LRESULT(t.size());
    }
    case LB_GETTEXTLEN: return Valid(int(wp)) ? LRESULT(items_[size_t(wp)].text.size()) : LB_ERR;
    case LB_GETITEMDATA: return Valid(int(wp)) ? LRESULT(items_[size_t(wp)].data) : LB_ERR;
    case LB_SETITEMDATA:
      if (!Valid(int(wp))) return LB_ERR;
      items_[size_t(wp)].data = ULONG_PTR(lp);
      return TRUE;
    case LB_SETCURSEL: {
      if (Multi()) return LB_ERR;
      const int i = int(LPARAM(wp));
      // An index of -1 clears the selection and still returns LB_ERR below.
      SelectOnly(i);
      if (Valid(i)) SetCaret(i, true);
      return Valid(i) ? i : LB_ERR;
    }
    // For multiple selection this is the focused item, whether or not it is selected.
    case LB_GETCURSEL: return Multi() ? caret_ : cur_;
    case LB_SETSEL: {
      if (!Multi()) return LB_ERR;
      const int i = int(lp);
      // An index of -1 applies the new state to every item.
      for (int k = 0; k < Count(); ++k)
        if (i == -1 || k == i) items_[size_t(k)].selected = wp != 0;
      Redraw();
      return Valid(i) || i == -1 ? 0 : LB_ERR;
    }
    case LB_GETSEL:
      if (!Valid(int(wp))) return LB_ERR;
      return Multi() ? items_[size_t(wp)].selected : int(wp) == cur_;
    case LB_GETSELCOUNT: {
      if (!Multi()) return LB_ERR;
      return std::count_if(items_.begin(), items_.end(), [](const Item& it) { return it.selected; });
    }
    case LB_GETSELITEMS: {
      if (!Multi()) return LB_ERR;
      int n = 0;
      // Writes at most wp indices, in ascending order.
      for (int k = 0; k < Count() && n < int(wp); ++k)
        if (items_[size_t(k)].selected) reinterpret_cast<int*>(lp)[n++] = k;
      return n;
    }
    case LB_FINDSTRING: case LB_FINDSTRINGEXACT:
      return Count() ? Find(int(LPARAM(wp)) < 0 ? -1 : int(wp), reinterpret_cast<const char*>(lp),
                            msg == LB_FINDSTRINGEXACT)
                     : LB_ERR;
    case LB_SELECTSTRING: {
      const int i = Count() ? Find(int(LPARAM(wp)) < 0 ? -1 : int(wp), reinterpret_cast<const char*>(lp), false)
                            : int(LB_ERR);
      // A multiple-selection list only reports the match and changes nothing.
      if (i >= 0 && !Multi()) {
        SelectOnly(i);
        SetCaret(i, true);
      }
      return i;
    }
    case LB_GETTOPINDEX: return top_;
    case LB_SETTOPINDEX:
      // Top 0 is accepted for an empty list. A valid index near the end succeeds too, though
      // SetTop may stop short of it.
      if (!Valid(int(wp)) && !(wp == 0 && Count() == 0)) return LB_ERR;
      SetTop(int(wp));
      return LB_OKAY;
    case LB_GETITEMRECT:
      if (!Valid(int(wp)) || !lp) return LB_ERR;
      *reinterpret_cast<RECT*>(lp) = ItemRect(int(wp));
      return LB_OKAY;
    case LB_ITEMFROMPOINT: {
      const POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      const int i = ItemAt(p);
      const RECT c = Client();
      const bool outside = !PtInRect(&c, p) || !Valid(i);
      // The low word is the nearest item and the high word is 1 when the point is on none: below
      // the last of 3 items gives 2 and 1.
      return MAKELRESULT(std::clamp(i, 0, std::max(0, Count() - 1)), outside ? 1 : 0);
    }
    // A zero lParam scrolls the item into view; any other value moves the caret only.
    case LB_SETCARETINDEX: SetCaret(int(wp), !lp); return Valid(int(wp)) ? LB_OKAY : LB_ERR;
    case LB_GETCARETINDEX: return caret_;
    case LB_SETITEMHEIGHT:
      if (LOWORD(lp) == 0 || LOWORD(lp) > 255) return LB_ERR;
      itemHeight_ = LOWORD(lp);
      UpdateScrollBar();
      Redraw();
      return LB_OKAY;
    case LB_GETITEMHEIGHT: return Height();
    case WM_SIZE:
      UpdateScrollBar();
      break;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
      focused_ = true;
      Redraw();
      Tell(LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      focused_ = false;
      Redraw();
      Tell(LBN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: case WM_MOUSEMOVE: case WM_LBUTTONUP: {
      const POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      const RECT c = Client();
      const int i = ItemAt(p);
      if (combo) {
        // As a drop-down: the selection follows the mouse; a release over it picks, a press outside cancels.
        const bool inside = PtInRect(&c, p) != FALSE;
        // The bar lies outside the client area, so it must be tried before the press counts as one
        // outside and cancels.
        if (!inside && (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK) && PressOnOwnBar(p)) return 0;
        // A bar that tracked the press itself (a skinned one) let the capture go at the release.
        if (msg == WM_LBUTTONUP && IsWindowVisible(hwnd) && GetCapture() != hwnd) SetCapture(hwnd);
        if (inside && Valid(i) && (msg == WM_MOUSEMOVE || msg == WM_LBUTTONDOWN)) {
          SelectOnly(i);
          SetCaret(i, false);
        }
        // A release below the last item still counts as inside and picks whatever is selected.
        if ((msg == WM_LBUTTONUP && inside) || (msg == WM_LBUTTONDOWN && !inside)) {
          if (comboDone) comboDone(inside);
        }
        return 0;
      }
      if (msg == WM_LBUTTONUP) {
        // ReleaseCapture sends WM_CAPTURECHANGED back to this handler, which clears tracking_ as
        // well.
        if (tracking_ && GetCapture() == hwnd) ReleaseCapture();
        tracking_ = false;
        return 0;
      }
      if (msg == WM_MOUSEMOVE && !tracking_) return 0;
      if (msg != WM_MOUSEMOVE) {
        SetFocus(hwnd);
        tracking_ = true;
        SetCapture(hwnd);
      }
      if (!Valid(i) || (Style() & LBS_NOSEL)) return 0;
      bool changed = false;
      // Toggles on the press only; a drag would otherwise flip the item at every move, so dragging
      // just moves the caret.
      if ((Style() & LBS_MULTIPLESEL) && msg != WM_MOUSEMOVE) {
        items_[size_t(i)].selected = !items_[size_t(i)].selected;
        changed = true;
        Redraw();
      } else if ((Style() & LBS_EXTENDEDSEL) && (wp & MK_SHIFT)) {
        // Selects exactly the range between anchor and item: anchor 5 and a click on 2 select 2 to
        // 5 and clear the rest. The anchor stays, so the next Shift click measures from 5 again.
        for (int k = 0; k < Count(); ++k) {
          const bool on = k >= std::min(anchor_, i) && k <= std::max(anchor_, i);
          changed |= items_[size_t(k)].selected != on;
          items_[size_t(k)].selected = on;
        }
        Redraw();
      } else if ((Style() & LBS_EXTENDEDSEL) && (wp & MK_CONTROL) && msg != WM_MOUSEMOVE) {
        items_[size_t(i)].selected = !items_[size_t(i)].selected;
        anchor_ = i;
        changed = true;
        Redraw();
      } else if (!(Style() & LBS_MULTIPLESEL)) {
        changed = SelectOnly(i);
        // Dragging leaves the anchor where the button went down.
        if (msg != WM_MOUSEMOVE) anchor_ = i;
      }
      SetCaret(i, true);
      if (changed) Tell(LBN_SELCHANGE);
      // The parent's handler of the selection change may have destroyed the window, hence the
      // test.
      if (msg == WM_LBUTTONDBLCLK && IsWindow(hwnd)) Tell(LBN_DBLCLK);
      return 0;
    }
    case WM_CAPTURECHANGED:
      tracking_ = false;
      return 0;
    case WM_KEYDOWN: {
      int i = caret_;
      switch (wp) {
        case VK_UP: --i; break;
        case VK_DOWN: ++i; break;
        // A page moves one row less than is visible, keeping one row in sight as context.
        case VK_PRIOR: i -= Visible() - 1; break;
        case VK_NEXT: i += Visible() - 1; break;
        case VK_HOME: i = 0; break;
        case VK_END: i = Count() - 1; break;
        case VK_SPACE:
          if ((Style() & LBS_MULTIPLESEL) && Valid(caret_)) {
            items_[size_t(caret_)].selected = !items_[size_t(caret_)].selected;
            Redraw();
            Tell(LBN_SELCHANGE);
          }
          return 0;
        default: return 0;
      }
      // The clamp below needs at least one item, or its upper bound would be less than its lower.
      if (!Count()) return 0;
      i = std::clamp(i, 0, Count() - 1);
      // With LBS_MULTIPLESEL the keys move the caret alone and Space toggles; the other kinds
      // select as they move.
      const bool changed = (Style() & LBS_MULTIPLESEL) ? false : SelectOnly(i);
      SetCaret(i, true);
      if (changed) Tell(LBN_SELCHANGE);
      return 0;
    }
    case WM_CHAR: {
      // A typed character goes to the next item starting with it.
      if (!Count() || wp < 0x20) return 0;
      const char c[2] = {char(wp < 0x80 ? wp : '?'), 0};
      // Starting after the caret makes the same letter typed again step through its matches.
      const int i = Find(caret_, c, false);
      if (i >= 0) {
        const bool changed = Multi() ? false : SelectOnly(i);
        SetCaret(i, true);
        if (changed) Tell(LBN_SELCHANGE);
      }
      return 0;
    }
    case WM_VSCROLL:
      SetTop(ScrollTarget(hwnd, SB_VERT, LOWORD(wp), top_, 1, Visible(), Count()));
      return 0;
    case WM_MOUSEWHEEL:
      // One notch of 120 moves 3 rows, up for a positive delta. The int16_t cast keeps the sign; a
      // delta under 40 rounds to no movement.
      SetTop(top_ - 3 * int(int16_t(HIWORD(wp))) / 120);
      return 0;
    // Paint fills the whole client area itself, so a separate erase would only flicker.
    case WM_ERASEBKGND: return 1;
  }
  return Control::Handle(msg, wp, lp);
}

void ListBox::Paint(HDC dc) {
  const RECT c = Client();
  HWND owner = combo ? combo : hwnd;
  // A combo's drop-down list asks its combo box, which asks the combo's parent.
  HWND notify = combo ? combo : GetParent(hwnd);
  HBRUSH bg = nullptr;
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  if (notify) bg = reinterpret_cast<HBRUSH>(SendMessageW(notify, WM_CTLCOLORLISTBOX, WPARAM(dc), LPARAM(hwnd)));
  if (!bg) bg = GetSysColorBrush(COLOR_WINDOW);
  // Read back after WM_CTLCOLORLISTBOX, so that a text colour the handler set on the DC replaces
  // the default set above.
  const COLORREF text = GetTextColor(dc);
  FillRect(dc, &c, bg);
  // One row beyond the whole ones, for the part of a row showing at the bottom.
  const int last = std::min(Count(), top_ + Visible() + 1);
  for (int i = top_; i < last; ++i) {
    const RECT r = ItemRect(i);
    const bool sel = Multi() ? items_[size_t(i)].selected : i == cur_;
    if (OwnerDraw()) {
      DrawItem(combo ? ODT_COMBOBOX : ODT_LISTBOX, UINT(i), (sel ? ODS_SELECTED : 0) | (focused_ && i == caret_ ? ODS_FOCUS : 0),
               dc, r, items_[size_t(i)].data, owner);
      continue;
    }
    if (sel) FillSys(dc, r, COLOR_HIGHLIGHT);
    RECT t = r;
    t.left += 2;
    DrawLabel(dc, Font(), items_[size_t(i)].text, t, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_EXPANDTABS,
              !Enabled() ? GetSysColor(COLOR_GRAYTEXT) : sel ? GetSysColor(COLOR_HIGHLIGHTTEXT) : text);
    if (focused_ && i == caret_ && Multi()) DrawFocusRectangle(dc, r);
  }
}

}  // namespace

// The hit test and the non-client press both take screen coordinates, so the client point is
// converted first.
bool ListBox::PressOnOwnBar(POINT Client) {
  POINT screen = Client;
  ClientToScreen(hwnd, &screen);
  const LPARAM at = MAKELPARAM(screen.x, screen.y);
  const LRESULT hit = SendMessageW(hwnd, WM_NCHITTEST, 0, at);
  if (hit != HTVSCROLL && hit != HTHSCROLL) return false;
  // Through the window, so that a handler of the bar tracks the press its own way.
  SendMessageW(hwnd, WM_NCLBUTTONDOWN, WPARAM(hit), at);
  // Tracking the bar can end the capture, which the open drop-down needs to notice a press
  // elsewhere. It is taken back only if the list is still there and showing.
  if (IsWindow(hwnd) && IsWindowVisible(hwnd) && GetCapture() != hwnd) SetCapture(hwnd);
  return true;
}

// Turns an existing list into a drop-down: from then on Tell is silent, the mouse follows the
// drop-down rules and painting asks the combo for colours. A handle that is not a ListBox is
// ignored.
void SetComboListOwner(HWND list, HWND combo, std::function<void(bool)> done) {
  Window* w = Get(list);
  auto* l = w ? dynamic_cast<ListBox*>(w->control.get()) : nullptr;
  if (!l) return;
  l->combo = combo;
  l->comboDone = std::move(done);
}

LRESULT ListBoxWndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) { return ControlProc<ListBox>(wnd, msg, wp, lp); }

}  // namespace win
