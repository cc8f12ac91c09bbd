// The "BUTTON" class: push buttons, check boxes, radio buttons, group boxes
// and owner-drawn buttons.

#include <algorithm>

#include "platform/win/ControlsInternal.h"

namespace win {

namespace {

// Runs and draws the buttons of the window layer. Window messages arrive in Handle, which updates
// the check, pushed and focus state and asks for a redraw; Paint later turns that state into
// pixels. A press by mouse or Space only sets the pushed state, and it is the release that goes
// through Click, which moves automatic kinds to their next state before the parent gets
// BN_CLICKED. The check state changes through BM_SETCHECK even from inside, so redrawing and tab
// stops are handled in one place. A mouse press lasts as long as the window holds the capture.
constexpr int kBoxSize = 13;  // check box and radio button glyphs

class Button : public Control {
 public:
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp) override {
    switch (msg) {
      case WM_GETDLGCODE: {
        // The answers steer a dialog's keyboard handling, and CheckInGroup relies on
        // DLGC_RADIOBUTTON to recognise radio buttons. Check boxes match no case and get plain
        // DLGC_BUTTON.
        switch (Type()) {
          case BS_DEFPUSHBUTTON: case BS_DEFSPLITBUTTON: case BS_DEFCOMMANDLINK: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
          case BS_PUSHBUTTON: case BS_SPLITBUTTON: case BS_COMMANDLINK: case BS_OWNERDRAW: case BS_USERBUTTON:
          case BS_PUSHBOX:
            return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
          case BS_RADIOBUTTON: case BS_AUTORADIOBUTTON: return DLGC_BUTTON | DLGC_RADIOBUTTON;
          case BS_GROUPBOX: return DLGC_STATIC;
        }
        return DLGC_BUTTON;
      }
      case WM_NCHITTEST:
        if (Type() == BS_GROUPBOX) return HTTRANSPARENT;  // clicks go to what the group box holds
        break;
      case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK:
        // Only a BS_NOTIFY button that is no check box or radio button reports a double click. It
        // takes no capture then, so the release that follows does nothing. Elsewhere the second
        // press counts as an ordinary one, and fast clicking loses no clicks.
        if (msg == WM_LBUTTONDBLCLK && (IsCheckOrRadio() ? false : (Style() & BS_NOTIFY))) {
          Command(BN_DOUBLECLICKED);
          return 0;
        }
        SetFocus(hwnd);
        SetCapture(hwnd);
        SetPushed(true);
        return 0;
      case WM_MOUSEMOVE:
        // While the capture is held, dragging off the button lifts it and dragging back pushes it
        // again, which shows whether a release would click.
        if (GetCapture() == hwnd) {
          POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
          RECT r = Client();
          SetPushed(PtInRect(&r, p) != FALSE);
        }
        return 0;
      case WM_LBUTTONUP: {
        if (GetCapture() != hwnd) return 0;
        POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        RECT r = Client();
        // Worked out before the capture goes. Nothing here lifts the button: WM_CAPTURECHANGED
        // does that, so it is drawn up again before Click tells the parent.
        const bool inside = PtInRect(&r, p) != FALSE;
        ReleaseCapture();
        if (inside) Click();
        return 0;
      }
      case WM_CAPTURECHANGED:
        SetPushed(false);
        return 0;
      // Keys other than Space are not the button's: the default handling hears them (the menu key's context menu).
      case WM_KEYDOWN:
        if (wp != WPARAM(VK_SPACE)) break;
        // Bit 14 of the high word is set when the key was already down, so auto-repeat does not
        // push the button again.
        if (!(HIWORD(lp) & 0x4000)) SetPushed(true);
        return 0;
      case WM_KEYUP:
        if (wp != WPARAM(VK_SPACE)) break;
        // A Space released here without having been pressed here, as when the focus arrived in
        // between, makes no click.
        if (pushed_) {
          SetPushed(false);
          Click();
        }
        return 0;
      case WM_CHAR:
        return 0;
      case WM_SETFOCUS:
        focused_ = true;
        Redraw();
        if (Style() & BS_NOTIFY) Command(BN_SETFOCUS);
        return 0;
      case WM_KILLFOCUS:
        focused_ = false;
        // Losing the focus cancels a press by Space, whose key-up will go elsewhere. A mouse press
        // still holds the capture and ends with it instead.
        if (pushed_ && GetCapture() != hwnd) SetPushed(false);
        Redraw();
        if (Style() & BS_NOTIFY) Command(BN_KILLFOCUS);
        return 0;
      case BM_GETCHECK: return IsCheckOrRadio() ? check_ : BST_UNCHECKED;
      case BM_SETCHECK: {
        if (!IsCheckOrRadio()) return 0;
        // An indeterminate request to a two-state button becomes checked, as does any other
        // non-zero value, so check_ holds only the three BST_ states.
        const LRESULT v = (wp == WPARAM(BST_INDETERMINATE) && Is3State()) ? BST_INDETERMINATE
                          : wp ? BST_CHECKED : BST_UNCHECKED;
        if (v != check_) {
          check_ = v;
          Redraw();
        }
        // A checked radio button is the one the Tab key lands on in its group.
        if (IsRadio()) {
          // Done even when the check state stays the same, so the tab stop is brought in line with
          // it on each BM_SETCHECK.
          DWORD s = Style();
          SetWindowLongPtrW(hwnd, GWL_STYLE, LONG_PTR(check_ ? (s | WS_TABSTOP) : (s & ~WS_TABSTOP)));
        }
        return 0;
      }
      case BM_GETSTATE:
        // The check state fills the low bits and the flags sit above it: a checked button with the
        // focus answers 1 | 8 = 9.
        return (IsCheckOrRadio() ? check_ : 0) | (pushed_ ? BST_PUSHED : 0) | (focused_ ? BST_FOCUS : 0);
      case BM_SETSTATE:
        SetPushed(wp != 0);
        return 0;
      case BM_SETSTYLE: {
        // Only the low 16 bits, the button's own styles, are replaced; the WS_ bits above stay.
        // Style 0x50010000 with wp 1 becomes 0x50010001.
        const DWORD s = (Style() & ~0xFFFFu) | DWORD(wp & 0xFFFF);
        SetWindowLongPtrW(hwnd, GWL_STYLE, LONG_PTR(s));
        if (lp) Redraw();
        return 0;
      }
      case BM_CLICK:
        if (Enabled()) {
          // Pushed and lifted at once, so the button is up again by the time Click notifies the
          // parent. A disabled button ignores the message.
          SetPushed(true);
          SetPushed(false);
          Click();
        }
        return 0;
      case BM_SETIMAGE: {
        // The button keeps only the handle and never deletes it: the previous one goes back to the
        // caller, who still has to dispose of it.
        HANDLE old = image_;
        image_ = reinterpret_cast<HANDLE>(lp);
        imageType_ = UINT(wp);
        Redraw();
        return LRESULT(old);
      }
      case BM_GETIMAGE:
        return UINT(wp) == imageType_ ? LRESULT(image_) : 0;
      case BCM_SETIMAGELIST:
        if (!lp) return FALSE;
        // The structure is copied, so the caller's may go afterwards, but the image list it names
        // is only referred to and must outlive its use here.
        imageList_ = *reinterpret_cast<const BUTTON_IMAGELIST*>(lp);
        Redraw();
        return TRUE;
      case BCM_GETIMAGELIST:
        if (!lp) return FALSE;
        *reinterpret_cast<BUTTON_IMAGELIST*>(lp) = imageList_;
        return TRUE;
      case WM_SETTEXT: {
        LRESULT r = DefWindowProcW(hwnd, msg, wp, lp);
        Redraw();
        return r;
      }
      case WM_ERASEBKGND: return 1;
    }
    return Control::Handle(msg, wp, lp);
  }

 protected:
  void Paint(HDC dc) override;

 private:
  DWORD Type() const { return Style() & BS_TYPEMASK; }
  bool IsRadio() const { return Type() == BS_RADIOBUTTON || Type() == BS_AUTORADIOBUTTON; }
  bool Is3State() const { return Type() == BS_3STATE || Type() == BS_AUTO3STATE; }
  bool IsCheckOrRadio() const {
    const DWORD t = Type();
    return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE || IsRadio();
  }

  void SetPushed(bool on) {
    // Mouse moves call this constantly during a press; returning on no change saves a redraw for
    // each of them.
    if (on == pushed_) return;
    pushed_ = on;
    Redraw();
  }

  // The button was clicked: automatic kinds change their state, then the parent hears of it.
  void Click() {
    // Kinds that are not automatic match no case: their check state stays until the program sends
    // BM_SETCHECK. The three-state kind goes from unchecked to checked to indeterminate and back
    // to unchecked.
    switch (Type()) {
      case BS_AUTOCHECKBOX: SendMessageW(hwnd, BM_SETCHECK, check_ ? BST_UNCHECKED : BST_CHECKED, 0); break;
      case BS_AUTO3STATE:
        SendMessageW(hwnd, BM_SETCHECK, check_ == BST_UNCHECKED ? BST_CHECKED
                                        : check_ == BST_CHECKED ? BST_INDETERMINATE : BST_UNCHECKED, 0);
        break;
      case BS_AUTORADIOBUTTON: CheckInGroup(); break;
    }
    Command(BN_CLICKED);
  }

  // Checks this radio button and clears the other automatic ones of its group.
  void CheckInGroup() {
    SendMessageW(hwnd, BM_SETCHECK, BST_CHECKED, 0);
    HWND first = hwnd;
    // Walks back to the sibling that starts the group, or to the first sibling if none has
    // WS_GROUP. With A (WS_GROUP), B, C and D (WS_GROUP), a click on C walks back to A; the loop
    // below then clears A and B and stops at D.
    while (!(GetWindowLongPtrW(first, GWL_STYLE) & WS_GROUP)) {
      HWND prev = GetWindow(first, GW_HWNDPREV);
      if (!prev) break;
      first = prev;
    }
    for (HWND h = first; h; h = GetWindow(h, GW_HWNDNEXT)) {
      if (h != first && (GetWindowLongPtrW(h, GWL_STYLE) & WS_GROUP)) break;
      if (h == hwnd) continue;
      // The style bits alone prove nothing, since another window class may use the same low bits
      // for something else. The dialog code confirms that it is a radio button.
      if ((GetWindowLongPtrW(h, GWL_STYLE) & BS_TYPEMASK) == BS_AUTORADIOBUTTON &&
          SendMessageW(h, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)
        SendMessageW(h, BM_SETCHECK, BST_UNCHECKED, 0);
    }
  }

  void PaintPush(HDC dc, RECT r);
  void PaintCheck(HDC dc, RECT r);
  void PaintGroup(HDC dc, RECT r);
  UINT TextFormat() const;
  void PaintContent(HDC dc, RECT r, UINT format);
  // Draws the image list's image for the state at its place; r becomes the text's room.
  void PaintListImage(HDC dc, RECT& r);

  // One of the BST_ check values, written only by BM_SETCHECK; buttons without a check state stay
  // at BST_UNCHECKED.
  LRESULT check_ = BST_UNCHECKED;
  bool pushed_ = false;
  bool focused_ = false;
  HANDLE image_ = nullptr;
  UINT imageType_ = IMAGE_BITMAP;
  BUTTON_IMAGELIST imageList_;
};

UINT Button::TextFormat() const {
  const DWORD s = Style();
  UINT f = (s & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE;
  const DWORD h = s & BS_CENTER;
  const bool push = !IsCheckOrRadio();
  // BS_CENTER is the BS_LEFT and BS_RIGHT bits together, so the masked value tells all four cases
  // apart. With neither bit set, push buttons centre their text and check boxes and radio buttons
  // start it at the left.
  f |= h == BS_LEFT ? DT_LEFT : h == BS_RIGHT ? DT_RIGHT : h == BS_CENTER ? DT_CENTER : push ? DT_CENTER : DT_LEFT;
  const DWORD v = s & BS_VCENTER;
  f |= v == BS_TOP ? DT_TOP : v == BS_BOTTOM ? DT_BOTTOM : DT_VCENTER;
  return f;
}

void Button::PaintListImage(HDC dc, RECT& r) {
  HIMAGELIST list = imageList_.himl;
  const int count = list ? ImageList_GetImageCount(list) : 0;
  int cx = 0, cy = 0;
  if (count <= 0 || !ImageList_GetIconSize(list, &cx, &cy)) return;
  const bool def = Type() == BS_DEFPUSHBUTTON;
  int index = 0;
  // The list holds one image per state, or a single one for all of them. The image for the focused
  // or default state is used only if the list has a fifth.
  if (count > 1) index = !Enabled() ? 3 : pushed_ ? 2 : (focused_ || def) && count > 4 ? 4 : 0;
  const RECT& m = imageList_.margin;
  // This centred place stands when no alignment case matches; r is then left whole and the text is
  // drawn over the image.
  int x = r.left + (r.right - r.left - cx) / 2, y = r.top + (r.bottom - r.top - cy) / 2;
  switch (imageList_.uAlign) {
    // The image and both its margins come off the text's room. With r.left 4, margins 2 and 3 and
    // an image 16 wide, it is drawn at 6 and the text starts at 25.
    case BUTTON_IMAGELIST_ALIGN_LEFT: x = r.left + m.left; r.left = x + cx + m.right; break;
    case BUTTON_IMAGELIST_ALIGN_RIGHT: x = r.right - m.right - cx; r.right = x - m.left; break;
    case BUTTON_IMAGELIST_ALIGN_TOP: y = r.top + m.top; r.top = y + cy + m.bottom; break;
    case BUTTON_IMAGELIST_ALIGN_BOTTOM: y = r.bottom - m.bottom - cy; r.bottom = y - m.top; break;
  }
  // A short list falls back to its last image: with three images a disabled button wants index 3
  // and gets 2.
  ImageList_Draw(list, std::min(index, count - 1), dc, x, y, ILD_NORMAL);
}

void Button::PaintContent(HDC dc, RECT r, UINT format) {
  if (!IsCheckOrRadio()) PaintListImage(dc, r);
  if (image_ && imageType_ == IMAGE_BITMAP) {
    BITMAP bm;
    if (GetObject(image_, sizeof(bm), &bm)) {
      HDC src = CreateCompatibleDC(nullptr);
      HGDIOBJ old = SelectObject(src, image_);
      const int x = r.left + (r.right - r.left - bm.bmWidth) / 2, y = r.top + (r.bottom - r.top - bm.bmHeight) / 2;
      BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, src, 0, 0, SRCCOPY);
      // The bitmap belongs to the program, so it is taken out of the memory DC before that is
      // deleted.
      SelectObject(src, old);
      DeleteDC(src);
      // BS_BITMAP or BS_ICON means the picture stands alone; without them the label is drawn over
      // it. If GetObject fails, the label is drawn in any case.
      if (Style() & (BS_BITMAP | BS_ICON)) return;
    }
  }
  DrawLabel(dc, Font(), Text(), r, format, GetSysColor(Enabled() ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
}

void Button::PaintPush(HDC dc, RECT r) {
  const bool def = Type() == BS_DEFPUSHBUTTON || Type() == BS_DEFSPLITBUTTON || Type() == BS_DEFCOMMANDLINK;
  // A check box or radio button with BS_PUSHLIKE shows its checked state by staying down.
  const bool down = pushed_ || ((Style() & BS_PUSHLIKE) && check_ == BST_CHECKED);
  if (def) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    InflateRect(&r, -1, -1);
  }
  DrawButtonFace(dc, r, down);
  RECT content = r;
  InflateRect(&content, -4, -3);
  // The content moves one pixel with the face, which makes the press visible; the focus rectangle
  // below stays where it is.
  if (down) OffsetRect(&content, 1, 1);
  PaintContent(dc, content, TextFormat());
  if (focused_) {
    RECT f = r;
    InflateRect(&f, -3, -3);
    DrawFocusRectangle(dc, f);
  }
}

void Button::PaintCheck(HDC dc, RECT r) {
  const bool leftText = Style() & BS_LEFTTEXT;
  // Centres the box: in a button 21 high it starts (21 - 13) / 2 = 4 pixels down.
  const int top = r.top + (r.bottom - r.top - kBoxSize) / 2;
  RECT box = leftText ? RECT{r.right - kBoxSize, top, r.right, top + kBoxSize}
                      : RECT{r.left, top, r.left + kBoxSize, top + kBoxSize};
  const bool enabled = Enabled();
  const int face = pushed_ || !enabled ? COLOR_BTNFACE : COLOR_WINDOW;
  if (IsRadio()) {
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(face));
    Ellipse(dc, box.left, box.top, box.right, box.bottom);
    if (check_) {
      SelectObject(dc, GetSysColorBrush(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
      SelectObject(dc, GetStockObject(NULL_PEN));
      // Four pixels in on each side leave a dot 5 wide inside the 13 pixel circle.
      Ellipse(dc, box.left + 4, box.top + 4, box.right - 4, box.bottom - 4);
    }
    SelectObject(dc, oldBrush);
    // The original pen has to be back in the DC before the created one is deleted, as GDI does not
    // delete a selected pen. The brushes are the system's and are not deleted.
    SelectObject(dc, oldPen);
    DeleteObject(pen);
  } else {
    FillSys(dc, box, face);
    DrawEdge3d(dc, box, false);
    if (check_) DrawCheckMark(dc, box, GetSysColor(check_ == BST_INDETERMINATE || !enabled ? COLOR_GRAYTEXT
                                                                                            : COLOR_WINDOWTEXT));
  }
  RECT text = r;
  if (leftText) text.right = box.left - 4;
  else text.left = box.right + 4;
  PaintContent(dc, text, TextFormat());
  if (focused_) {
    RECT f = text;
    HGDIOBJ old = SelectObject(dc, Font());
    const std::string t = Text();
    DrawText(dc, t.c_str(), int(t.size()), &f, TextFormat() | DT_CALCRECT);
    SelectObject(dc, old);
    InflateRect(&f, 1, 1);
    // DT_CALCRECT can widen the rectangle past the button when the text is long, so its right side
    // is brought back.
    f.right = std::min(f.right, r.right);
    DrawFocusRectangle(dc, f);
  }
}

void Button::PaintGroup(HDC dc, RECT r) {
  // The frame starts half a line down, so its top edge runs through the middle of the caption.
  // With a font 16 high it begins at 8 and the caption's room ends at 17.
  const int half = FontHeight(Font()) / 2;
  RECT frame{r.left, r.top + half, r.right, r.bottom};
  DrawEdge3d(dc, frame, false, true);
  RECT inner = frame;
  InflateRect(&inner, -1, -1);
  DrawEdge3d(dc, inner, true, true);
  const std::string t = Text();
  if (t.empty()) return;
  RECT text{r.left + 8, r.top, r.right - 8, r.top + 2 * half + 1};
  HGDIOBJ old = SelectObject(dc, Font());
  RECT measured = text;
  DrawText(dc, t.c_str(), int(t.size()), &measured, DT_SINGLELINE | DT_CALCRECT);
  SelectObject(dc, old);
  // The frame is drawn first, then this gap is cut into it with the parent's background, then the
  // caption goes in. For a caption 40 wide from r.left 0, the text spans 8 to 48 and the gap 6 to
  // 50. The right limit keeps the frame's corner.
  RECT gap{measured.left - 2, r.top, std::min(measured.right + 2, r.right - 6), text.bottom};
  FillRect(dc, &gap, ParentBrush(dc, WM_CTLCOLORSTATIC));
  DrawLabel(dc, Font(), t, text, DT_SINGLELINE | DT_LEFT | DT_TOP, GetSysColor(Enabled() ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
}

void Button::Paint(HDC dc) {
  RECT r = Client();
  if (Type() == BS_OWNERDRAW) {
    DrawItem(ODT_BUTTON, 0, (pushed_ ? ODS_SELECTED : 0) | (focused_ ? ODS_FOCUS : 0), dc, r);
    return;
  }
  const bool pushLike = !IsCheckOrRadio() || (Style() & BS_PUSHLIKE);
  // Tested before pushLike, which is true for group boxes as well because they are neither check
  // boxes nor radio buttons.
  if (Type() == BS_GROUPBOX) {
    FillRect(dc, &r, ParentBrush(dc, WM_CTLCOLORSTATIC));
    PaintGroup(dc, r);
  } else if (pushLike) {
    ParentBrush(dc, WM_CTLCOLORBTN);
    PaintPush(dc, r);
  } else {
    FillRect(dc, &r, ParentBrush(dc, WM_CTLCOLORSTATIC));
    PaintCheck(dc, r);
  }
}

}  // namespace

LRESULT ButtonWndProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) { return ControlProc<Button>(wnd, msg, wp, lp); }

}  // namespace win
