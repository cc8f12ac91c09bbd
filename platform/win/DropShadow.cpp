// Drop shadows of windows whose class asks for one (CS_DROPSHADOW).

#include <algorithm>
#include <cstring>

#include "platform/win/ControlsInternal.h"

namespace win {

namespace {

// Keeps a separate layered window behind each window that should cast a shadow. SyncDropShadow
// does the work: it tests the window's state, creates or repaints the shadow window when missing
// or of the wrong size, then moves it into place. The two are linked through the owner's
// dropShadow handle, while isDropShadow marks the shadow itself so that it never gets one of its
// own. Handles are looked up again after calls that may destroy windows.
constexpr const char* kShadowClass = "#DropShadow";
constexpr int kFade = 5;        // pixels over which the shadow fades out at its edges
constexpr int kDarkness = 96;   // the shadow's alpha inside the fade

// A layered window made wholly transparent shows nothing, and casts nothing.
bool InvisibleLayered(const Window* w) {
  return (w->exStyle & WS_EX_LAYERED) && (w->layeredFlags & LWA_ALPHA) && w->layeredAlpha == 0;
}

bool WantsShadow(const Window* w) {
  return IsTopLevel(w) && !w->isDropShadow && !w->destroying && (w->cls->wc.style & CS_DROPSHADOW) &&
         (w->style & WS_VISIBLE) && !(w->style & WS_MINIMIZE) && w->rect.right > w->rect.left &&
         w->rect.bottom > w->rect.top && !InvisibleLayered(w);
}

bool ShadowClassRegistered() {
  WNDCLASSEXW wc;
  // The lookup comes first so that the class is registered once and later calls succeed without
  // registering it again.
  if (GetClassInfoExW(nullptr, kShadowClass, &wc)) return true;
  wc = WNDCLASSEXW();
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = kShadowClass;
  return RegisterClassExW(&wc) != 0;
}

// Black, premultiplied, its alpha falling to 0 over the outer kFade pixels.
void PaintShadow(HWND shadow, int width, int height) {
  Pixels32 p = NewPixels32(width, height);
  if (!p.bitmap) return;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = p.Row(y);
    for (int x = 0; x < width; ++x) {
      // The distance to the nearest edge, counted from 1. With kFade 5 and kDarkness 96 the alpha
      // runs 19, 38, 57, 76, 96 from the edge inwards; a shadow 4 pixels wide gets no further than
      // 38.
      const int d = std::min({x, y, width - 1 - x, height - 1 - y}) + 1;
      row[x * 4 + 3] = uint8_t(kDarkness * std::min(d, kFade) / kFade);
    }
  }
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, p.bitmap);
  POINT origin{0, 0};
  SIZE size{width, height};
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  UpdateLayeredWindow(shadow, nullptr, nullptr, &size, dc, &origin, 0, &bf, ULW_ALPHA);
  // The bitmap must be out of the DC before it can be deleted.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(p.bitmap);
}

}  // namespace

void DestroyDropShadow(Window* w) {
  if (!w || !w->dropShadow) return;
  HWND shadow = w->dropShadow;
  // The link is cleared before the window goes, so code that runs during DestroyWindow no longer
  // finds the shadow through its owner.
  w->dropShadow = nullptr;
  if (Get(shadow)) DestroyWindow(shadow);
}

void SyncDropShadow(HWND wnd) {
  Window* w = Get(wnd);
  if (!w || w->isDropShadow) return;
  if (!WantsShadow(w)) {
    if (Window* s = Get(w->dropShadow); s && (s->style & WS_VISIBLE))
      SetWindowPos(s->handle, nullptr, 0, 0, 0, 0,
                   SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSENDCHANGING);
    // A window that is merely hidden, minimized or transparent keeps its shadow window for the
    // next showing; it is destroyed only when the owner goes or its class loses the style.
    if (w->destroying || !(w->cls->wc.style & CS_DROPSHADOW)) DestroyDropShadow(w);
    return;
  }
  const int width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
  Window* s = Get(w->dropShadow);
  if (!s) {
    if (!ShadowClassRegistered()) return;
    HWND h = CreateWindowExW(WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, kShadowClass, "",
                             WS_POPUP, w->rect.left + DROPSHADOW_OFFSET, w->rect.top + DROPSHADOW_OFFSET, width, height,
                             nullptr, nullptr, nullptr, nullptr);
    // If the owner vanished while the shadow was being created, nothing links to the new window
    // yet, so it has to be destroyed here.
    if (!(w = Get(wnd))) {
      if (h) DestroyWindow(h);
      return;
    }
    if (!(s = Get(h))) return;
    s->isDropShadow = true;
    w->dropShadow = h;
    PaintShadow(h, width, height);
    if (!(w = Get(wnd)) || !(s = Get(h))) return;
  } else if (s->rect.right - s->rect.left != width || s->rect.bottom - s->rect.top != height) {
    PaintShadow(s->handle, width, height);
    if (!(w = Get(wnd)) || !(s = Get(w->dropShadow))) return;
  }
  // Shown in the window's band, directly behind it.
  s->exStyle = (s->exStyle & ~WS_EX_TOPMOST) | (w->exStyle & WS_EX_TOPMOST);
  auto& list = S().topLevel;
  const auto self = std::find(list.begin(), list.end(), wnd);
  // The list runs from front to back, so the entry after the owner is the window directly behind
  // it.
  const bool behind = self != list.end() && self + 1 != list.end() && *(self + 1) == s->handle;
  const bool placed = s->rect.left == w->rect.left + DROPSHADOW_OFFSET && s->rect.top == w->rect.top + DROPSHADOW_OFFSET;
  // Nothing is left to change, and SetWindowPos is spared.
  if (behind && placed && (s->style & WS_VISIBLE)) return;
  SetWindowPos(s->handle, wnd, w->rect.left + DROPSHADOW_OFFSET, w->rect.top + DROPSHADOW_OFFSET, width, height,
               SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOSENDCHANGING | (behind ? SWP_NOZORDER : 0));
}

void SyncClassDropShadows(WindowClass* cls) {
  // A copy, because SyncDropShadow can create or destroy top-level windows and so change the list
  // during the loop.
  std::vector<HWND> all = S().topLevel;
  for (HWND h : all)
    if (Window* w = Get(h); w && w->cls == cls) SyncDropShadow(h);
}

}  // namespace win

HWND GetDropShadowWindow(HWND wnd) {
  win::Window* w = win::Get(wnd);
  win::Window* s = w ? win::Get(w->dropShadow) : nullptr;
  return s ? s->handle : nullptr;
}
