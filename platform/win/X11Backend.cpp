// The display backend: X windows mirroring the layer's top-level windows,
// their pictures and shapes, the event loop and input.

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <tuple>
#include <utility>

#include "platform/win/Controls.h"
#include "platform/win/MessageBox.h"
#include "platform/win/X11Internal.h"

#include <X11/XKBlib.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <X11/extensions/shape.h>

using x11::Mirror;

namespace {

// Requests the server refuses (a window the window manager reparented, an
// attach of shared memory over a remote link) must not end the process, as
// Xlib's default handler would. The count lets a caller notice a failure.
int errorCount = 0;
int IgnoreErrors(Display*, XErrorEvent*) {
  ++errorCount;
  return 0;
}

// A plain pointer: it may be read while static objects are destroyed.
void (*displayLostHandler)() = nullptr;

// A popup in the layer's sense: shown without the window manager's involvement.
bool IsPopup(const win::Window* w) {
  return (w->style & WS_POPUP) && (w->exStyle & WS_EX_TOOLWINDOW) && (w->style & WS_CAPTION) != WS_CAPTION;
}

// Per-pixel alpha that the compositor should show.
bool WantsArgb(const win::Window* w) { return (w->exStyle & WS_EX_LAYERED) && w->perPixelAlpha; }

bool RectEmptyOrNull(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// The surface's rows as they appear on screen (top first).
struct SurfaceView {
  const uint8_t* bits = nullptr;
  int width = 0, height = 0;
  long stride = 0;
  bool bottomUp = true;
  const uint8_t* Row(int y) const { return bits + (bottomUp ? height - 1 - y : y) * stride; }
};

bool ViewSurface(HWND wnd, SurfaceView& v) {
  HBITMAP surface = GetWindowSurface(wnd);
  DIBSECTION ds;
  if (!surface || GetObject(surface, sizeof(ds), &ds) != int(sizeof(ds)) || !ds.dsBm.bmBits ||
      ds.dsBm.bmBitsPixel != 32)
    return false;
  v.bits = static_cast<const uint8_t*>(ds.dsBm.bmBits);
  v.width = ds.dsBm.bmWidth;
  v.height = ds.dsBm.bmHeight;
  v.stride = ds.dsBm.bmWidthBytes;
  v.bottomUp = ds.dsBmih.biHeight > 0;
  return true;
}

// Rectangles covering the pixels that pass keep(x, y), merged into bands of equal rows.
template <typename Keep>
std::vector<XRectangle> MaskRects(int width, int height, Keep keep) {
  std::vector<XRectangle> out;
  std::vector<std::pair<int, int>> prev, runs;
  size_t prevStart = 0;
  for (int y = 0; y < height; ++y) {
    runs.clear();
    for (int x = 0; x < width;) {
      while (x < width && !keep(x, y)) ++x;
      const int start = x;
      while (x < width && keep(x, y)) ++x;
      if (x > start) runs.emplace_back(start, x);
    }
    if (y > 0 && runs == prev) {
      for (size_t i = prevStart; i < out.size(); ++i) out[i].height++;
      continue;
    }
    prevStart = out.size();
    for (auto [a, b] : runs) out.push_back(XRectangle{short(a), short(y), (unsigned short)(b - a), 1});
    prev = runs;
  }
  return out;
}

int CursorFontShape(int idc) {
  switch (idc) {
    case 32513: return XC_xterm;               // IDC_IBEAM
    case 32514: return XC_watch;               // IDC_WAIT
    case 32515: return XC_crosshair;           // IDC_CROSS
    case 32516: return XC_sb_up_arrow;         // IDC_UPARROW
    case 32642: return XC_bottom_right_corner;  // IDC_SIZENWSE
    case 32643: return XC_bottom_left_corner;  // IDC_SIZENESW
    case 32644: return XC_sb_h_double_arrow;   // IDC_SIZEWE
    case 32645: return XC_sb_v_double_arrow;   // IDC_SIZENS
    case 32646: return XC_fleur;               // IDC_SIZEALL
    case 32648: return XC_X_cursor;            // IDC_NO
    case 32649: return XC_hand2;               // IDC_HAND
    case 32650: return XC_watch;               // IDC_APPSTARTING
    case 32651: return XC_question_arrow;      // IDC_HELP
  }
  return XC_left_ptr;
}

}  // namespace

// ---- Impl: windows ----

TX11Backend::Impl::~Impl() {
  if (!dpy) return;
  for (auto& [h, m] : mirrors) DestroyXWindow(m);
  mirrors.clear();
  if (cursor) XFreeCursor(dpy, cursor);
  if (cursorSource) XFreePixmap(dpy, cursorSource);
  if (cursorMask) XFreePixmap(dpy, cursorMask);
  if (helper) XDestroyWindow(dpy, helper);
  if (im) XCloseIM(im);
  if (argbColormap) XFreeColormap(dpy, argbColormap);
  XCloseDisplay(dpy);
}

uint64_t TX11Backend::Impl::Now() const {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec / 1000000);
}

Mirror* TX11Backend::Impl::Find(HWND wnd) {
  auto it = mirrors.find(wnd);
  return it == mirrors.end() ? nullptr : &it->second;
}

Mirror* TX11Backend::Impl::FindX(::Window xid) {
  for (auto& [h, m] : mirrors)
    if (m.xid == xid) return &m;
  return nullptr;
}

void TX11Backend::Impl::CreateXWindow(Mirror& m, win::Window* w) {
  m.argb = WantsArgb(w) && compositor && hasArgb;
  m.popup = IsPopup(w);
  const RECT r = w->rect;
  const int width = std::max(1, int(r.right - r.left)), height = std::max(1, int(r.bottom - r.top));
  XSetWindowAttributes a{};
  a.background_pixmap = None;  // the surface covers everything: no flash of a background
  a.border_pixel = 0;
  a.bit_gravity = NorthWestGravity;
  a.override_redirect = m.popup ? True : False;
  a.event_mask = x11::kMirrorEvents;
  unsigned long mask = CWBackPixmap | CWBorderPixel | CWBitGravity | CWOverrideRedirect | CWEventMask;
  if (m.argb) {
    a.colormap = argbColormap;
    mask |= CWColormap;
  }
  m.xid = XCreateWindow(dpy, root, r.left, r.top, unsigned(width), unsigned(height), 0,
                        m.argb ? 32 : depth, InputOutput, m.argb ? argbVisual.visual : visual, mask, &a);
  m.xrect = RECT{r.left, r.top, r.left + width, r.top + height};
  m.mapped = false;
  m.pendingConfigures = 0;

  Atom protocols[] = {atoms.WM_DELETE_WINDOW, atoms.WM_TAKE_FOCUS, atoms._NET_WM_PING};
  XSetWMProtocols(dpy, m.xid, protocols, 3);
  // No decoration: the layer draws its own frame inside the window.
  long motif[5] = {2 /* decorations given */, 0, 0 /* none */, 0, 0};
  XChangeProperty(dpy, m.xid, atoms._MOTIF_WM_HINTS, atoms._MOTIF_WM_HINTS, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(motif), 5);
  XClassHint cls{const_cast<char*>("tarnwick"), const_cast<char*>("Tarnwick")};
  XSetClassHint(dpy, m.xid, &cls);
  XWMHints hints{};
  hints.flags = InputHint | StateHint;
  hints.input = True;
  hints.initial_state = NormalState;
  XSetWMHints(dpy, m.xid, &hints);
  long pid = long(getpid());
  XChangeProperty(dpy, m.xid, atoms._NET_WM_PID, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  long version = 5;
  XChangeProperty(dpy, m.xid, atoms.XdndAware, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&version), 1);
  Atom type = atoms._NET_WM_WINDOW_TYPE_NORMAL;
  if (m.popup) type = atoms._NET_WM_WINDOW_TYPE_POPUP_MENU;
  else if (w->exStyle & WS_EX_TOOLWINDOW) type = atoms._NET_WM_WINDOW_TYPE_UTILITY;
  else if (w->owner) type = atoms._NET_WM_WINDOW_TYPE_DIALOG;
  XChangeProperty(dpy, m.xid, atoms._NET_WM_WINDOW_TYPE, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&type), 1);
  if (cursor) XDefineCursor(dpy, m.xid, cursor);
  CreateInputContext(m);
  m.title.clear();
  m.owner = nullptr;
  m.exStyle = ~w->exStyle;  // every property is sent on the first sync
  m.opacity = 0xFFFFFFFFul;
  m.shapeDirty = true;
  m.shaped = false;
  m.dirty = RECT{0, 0, width, height};
  SyncProperties(m, w);
}

void TX11Backend::Impl::CreateInputContext(Mirror& m) {
  if (!im || m.ic || !m.xid) return;
  m.ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, m.xid, XNFocusWindow,
                   m.xid, nullptr);
  long filter = 0;
  if (m.ic && !XGetICValues(m.ic, XNFilterEvents, &filter, nullptr) && filter)
    XSelectInput(dpy, m.xid, x11::kMirrorEvents | filter);
}

void TX11Backend::Impl::OpenInputMethod(::Window KeyWindow) {
  // Opening reads the locale's compose table, a good part of the start-up:
  // it waits for the first key, and is done before that key is filtered, so
  // that the key goes through the input method like every later one (a dead
  // key typed first composes).
  if (imOpened) return;
  imOpened = true;
  if (localeToCheck && !XSupportsLocale()) setlocale(LC_CTYPE, "C.UTF-8");
  XSetLocaleModifiers("");
  im = XOpenIM(dpy, nullptr, nullptr, nullptr);
  if (!im) {
    XSetLocaleModifiers("@im=none");
    im = XOpenIM(dpy, nullptr, nullptr, nullptr);
  }
  for (auto& entry : mirrors) CreateInputContext(entry.second);
  // The window with the key has the focus.
  if (Mirror* m = FindX(KeyWindow))
    if (m->ic) XSetICFocus(m->ic);
}

void TX11Backend::Impl::FreeImage(Mirror& m) {
  if (!m.image) return;
  if (m.shmAttached) {
    XShmDetach(dpy, &m.shm);
    XSync(dpy, False);
    shmdt(m.shm.shmaddr);
    m.shmAttached = false;
  }
  XDestroyImage(m.image);  // also frees our own buffer when not shared
  m.image = nullptr;
}

void TX11Backend::Impl::DestroyXWindow(Mirror& m) {
  if (grabbed == m.hwnd) {
    XUngrabPointer(dpy, CurrentTime);
    grabbed = nullptr;
  }
  if (focusRequested == m.hwnd) focusRequested = nullptr;
  FreeImage(m);
  if (m.ic) XDestroyIC(m.ic);
  m.ic = nullptr;
  if (m.xid) XDestroyWindow(dpy, m.xid);
  m.xid = 0;
}

void TX11Backend::Impl::EnsureImage(Mirror& m, int width, int height) {
  if (m.image && m.image->width == width && m.image->height == height) return;
  FreeImage(m);
  Visual* v = m.argb ? argbVisual.visual : visual;
  const unsigned d = m.argb ? 32 : unsigned(depth);
  if (HasShm()) {
    m.image = XShmCreateImage(dpy, v, d, ZPixmap, nullptr, &m.shm, unsigned(width), unsigned(height));
    if (m.image) {
      m.shm.shmid = shmget(IPC_PRIVATE, size_t(m.image->bytes_per_line) * size_t(height), IPC_CREAT | 0600);
      void* addr = m.shm.shmid >= 0 ? shmat(m.shm.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
      if (addr != reinterpret_cast<void*>(-1)) {
        m.shm.shmaddr = m.image->data = static_cast<char*>(addr);
        m.shm.readOnly = False;
        const int before = errorCount;
        XShmAttach(dpy, &m.shm);
        XSync(dpy, False);
        shmctl(m.shm.shmid, IPC_RMID, nullptr);  // freed once both sides detach
        if (errorCount == before) {
          m.shmAttached = true;
          return;
        }
        shmdt(addr);
        hasShm = 0;  // a remote server: plain requests from now on
      } else if (m.shm.shmid >= 0) {
        shmctl(m.shm.shmid, IPC_RMID, nullptr);
      }
      m.image->data = nullptr;
      XDestroyImage(m.image);
      m.image = nullptr;
    }
  }
  m.image = XCreateImage(dpy, v, d, ZPixmap, 0, nullptr, unsigned(width), unsigned(height), 32, 0);
  m.image->data = static_cast<char*>(calloc(size_t(m.image->bytes_per_line) * size_t(height), 1));
}

void TX11Backend::Impl::SyncProperties(Mirror& m, win::Window* w) {
  if (m.title != w->text) {
    m.title = w->text;
    for (Atom name : {atoms._NET_WM_NAME, atoms._NET_WM_ICON_NAME})
      XChangeProperty(dpy, m.xid, name, atoms.UTF8_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(m.title.data()), int(m.title.size()));
    XStoreName(dpy, m.xid, m.title.c_str());
  }
  if (m.owner != w->owner) {
    m.owner = w->owner;
    Mirror* o = Find(w->owner);
    if (o && o->xid) XSetTransientForHint(dpy, m.xid, o->xid);
    else XDeleteProperty(dpy, m.xid, atoms.WM_TRANSIENT_FOR);
  }
  if ((m.exStyle ^ w->exStyle) & WS_EX_TOPMOST) {
    const bool above = w->exStyle & WS_EX_TOPMOST;
    if (m.mapped && windowManager) {
      SendClientMessage(root, atoms._NET_WM_STATE, above ? 1 : 0, long(atoms._NET_WM_STATE_ABOVE), 0, 1, 0,
                        SubstructureRedirectMask | SubstructureNotifyMask);
      SendClientMessage(m.xid, atoms._NET_WM_STATE, above ? 1 : 0, long(atoms._NET_WM_STATE_ABOVE), 0, 1, 0);
    }
    if (above)
      XChangeProperty(dpy, m.xid, atoms._NET_WM_STATE, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&atoms._NET_WM_STATE_ABOVE), 1);
    else
      XDeleteProperty(dpy, m.xid, atoms._NET_WM_STATE);
  }
  m.exStyle = w->exStyle;
}

void TX11Backend::Impl::SendClientMessage(::Window to, Atom type, long l0, long l1, long l2, long l3, long l4,
                                          long mask, ::Window about) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = about ? about : to;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  long l[5] = {l0, l1, l2, l3, l4};
  for (int i = 0; i < 5; ++i) e.xclient.data.l[i] = l[i];
  XSendEvent(dpy, to, False, mask, &e);
}

void TX11Backend::Impl::CheckCompositor() {
  const bool now = XGetSelectionOwner(dpy, atoms.cmSelection) != None;
  compositorKnown = true;
  compositorCheckedAt = Now();
  if (now == compositor) return;
  compositor = now;
  for (auto& [h, m] : mirrors)
    if (win::Window* w = win::Get(h)) MatchVisual(m, w);
}

// The visual of a window cannot change: a layered window whose alpha the
// compositor should now show, or no longer can, is made again.
void TX11Backend::Impl::MatchVisual(Mirror& m, win::Window* w) {
  if ((WantsArgb(w) && hasArgb && compositor) == m.argb) return;
  const bool wasMapped = m.mapped;
  DestroyXWindow(m);
  CreateXWindow(m, w);
  if (m.icon) WriteIcon(m);
  if (wasMapped) {
    XMapRaised(dpy, m.xid);
    m.mapped = true;
  }
}

// Layer state that has no notification of its own: titles, owners, the
// topmost flag, layered visuals, the capture's pointer grab and activation.
void TX11Backend::Impl::SyncState() {
  if (Now() - compositorCheckedAt >= 1000) CheckCompositor();
  for (auto& [h, m] : mirrors) {
    win::Window* w = win::Get(h);
    if (!w) continue;
    MatchVisual(m, w);
    SyncProperties(m, w);
  }
  win::State& s = win::S();
  // The pointer is grabbed for the capture's top-level window only while
  // that window and the capture take input: never for a disabled one.
  HWND captureRoot = nullptr;
  if (win::Window* c = win::Get(s.capture)) {
    win::Window* r = win::Root(c);
    if (!(c->style & WS_DISABLED) && !(r->style & WS_DISABLED)) captureRoot = r->handle;
  }
  if (captureRoot != grabbed) {
    if (grabbed) XUngrabPointer(dpy, CurrentTime);
    grabbed = nullptr;
    Mirror* m = Find(captureRoot);
    if (m && m->mapped &&
        XGrabPointer(dpy, m->xid, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                     GrabModeAsync, None, None, CurrentTime) == GrabSuccess)
      grabbed = captureRoot;
  }
  if (s.active != focusRequested) {
    Mirror* m = Find(s.active);
    if (m && m->mapped && !m->popup) {
      // Asked of the window manager as an application's request (source 1), with
      // the window of ours that was active; some managers heed only the user's.
      const Mirror* was = Find(focusRequested);
      if (windowManager)
        SendClientMessage(root, atoms._NET_ACTIVE_WINDOW, 1, long(lastTime), was ? long(was->xid) : 0, 0, 0,
                          SubstructureRedirectMask | SubstructureNotifyMask, m->xid);
      else XSetInputFocus(dpy, m->xid, RevertToParent, CurrentTime);
      focusRequested = s.active;
    } else if (!s.active) {
      focusRequested = nullptr;
    }
  }
}

bool TX11Backend::Impl::HasShape() {
  if (hasShape < 0) {
    int eventBase, errorBase;
    hasShape = XShapeQueryExtension(dpy, &eventBase, &errorBase) ? 1 : 0;
  }
  return hasShape;
}

bool TX11Backend::Impl::HasShm() {
  if (hasShm < 0) hasShm = XShmQueryExtension(dpy) ? 1 : 0;
  return hasShm;
}

void TX11Backend::Impl::ApplyShape(Mirror& m, win::Window* w) {
  m.shapeDirty = false;
  const int width = std::max(1, int(w->rect.right - w->rect.left));
  const int height = std::max(1, int(w->rect.bottom - w->rect.top));
  const bool layered = w->exStyle & WS_EX_LAYERED;
  const bool alphaShape = layered && w->perPixelAlpha && !m.argb;
  const bool keyShape = layered && (w->layeredFlags & LWA_COLORKEY);
  const bool inputShape = layered && ((w->exStyle & WS_EX_TRANSPARENT) || (w->perPixelAlpha && m.argb));
  // A window the layer never shaped and that wants no shape keeps the
  // server's own: nothing to send (the main window is mapped without asking
  // the server for the extension).
  const bool plain = !m.shaped && !w->shape && !alphaShape && !keyShape && !inputShape;
  if (!plain && !HasShape()) return;
  // Whole-window opacity: the compositor applies it; without one it has no effect.
  unsigned long opacity = 0xFFFFFFFFul;
  if (layered && (w->layeredFlags & LWA_ALPHA) && w->layeredAlpha < 255) opacity = 0x01010101ul * w->layeredAlpha;
  if (opacity != m.opacity) {
    m.opacity = opacity;
    if (opacity == 0xFFFFFFFFul) {
      XDeleteProperty(dpy, m.xid, atoms._NET_WM_WINDOW_OPACITY);
    } else {
      long v = long(opacity);
      XChangeProperty(dpy, m.xid, atoms._NET_WM_WINDOW_OPACITY, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&v), 1);
    }
  }
  if (plain) return;
  m.shaped = w->shape || alphaShape || keyShape || inputShape;
  ApplyInputShape(m, w);
  if (!w->shape && !alphaShape && !keyShape) {
    XShapeCombineMask(dpy, m.xid, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  std::vector<XRectangle> rects;
  if (w->shape) {
    const int n = GetRegionRects(w->shape, nullptr, 0);
    std::vector<RECT> rs(size_t(std::max(0, n)));
    if (n > 0) GetRegionRects(w->shape, rs.data(), n);
    for (const RECT& r : rs)
      rects.push_back(XRectangle{short(r.left), short(r.top), (unsigned short)(r.right - r.left),
                                 (unsigned short)(r.bottom - r.top)});
  } else {
    rects.push_back(XRectangle{0, 0, (unsigned short)width, (unsigned short)height});
  }
  XShapeCombineRectangles(dpy, m.xid, ShapeBounding, 0, 0, rects.data(), int(rects.size()), ShapeSet, Unsorted);
  SurfaceView v;
  if ((alphaShape || keyShape) && ViewSurface(w->handle, v)) {
    const COLORREF key = w->layeredKey;
    auto keep = [&](int x, int y) {
      const uint8_t* p = v.Row(y) + x * 4;
      if (alphaShape && p[3] == 0) return false;
      return !keyShape || RGB(p[2], p[1], p[0]) != key;
    };
    std::vector<XRectangle> mask = MaskRects(std::min(width, v.width), std::min(height, v.height), keep);
    XShapeCombineRectangles(dpy, m.xid, ShapeBounding, 0, 0, mask.data(), int(mask.size()), ShapeIntersect,
                            YXBanded);
  }
}

void TX11Backend::Impl::ApplyInputShape(Mirror& m, win::Window* w) {
  // The layer routes the mouse past click-through windows itself; the server
  // must not hand their clicks to them either, or another program's window
  // beneath would never get them.
  const bool layered = w->exStyle & WS_EX_LAYERED;
  if (layered && (w->exStyle & WS_EX_TRANSPARENT)) {
    XShapeCombineRectangles(dpy, m.xid, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    return;
  }
  // Shown through the compositor, fully transparent pixels keep their place in
  // the bounding shape: only the input shape leaves them out.
  SurfaceView v;
  if (layered && w->perPixelAlpha && m.argb && ViewSurface(w->handle, v)) {
    const int width = std::min(v.width, int(w->rect.right - w->rect.left));
    const int height = std::min(v.height, int(w->rect.bottom - w->rect.top));
    std::vector<XRectangle> mask = MaskRects(width, height, [&](int x, int y) { return v.Row(y)[x * 4 + 3] != 0; });
    XShapeCombineRectangles(dpy, m.xid, ShapeInput, 0, 0, mask.data(), int(mask.size()), ShapeSet, YXBanded);
    return;
  }
  XShapeCombineMask(dpy, m.xid, ShapeInput, 0, 0, None, ShapeSet);
}

void TX11Backend::Impl::FlushImages() {
  lastFlush = Now();
  for (auto& [h, m] : mirrors) {
    win::Window* w = win::Get(h);
    if (!w || !m.xid) continue;
    const bool pixelShape = (w->exStyle & WS_EX_LAYERED) && (w->perPixelAlpha || (w->layeredFlags & LWA_COLORKEY));
    if (m.shapeDirty || (pixelShape && !RectEmptyOrNull(m.dirty))) ApplyShape(m, w);
    if (!m.mapped || RectEmptyOrNull(m.dirty)) continue;
    SurfaceView v;
    if (!ViewSurface(h, v)) continue;
    EnsureImage(m, v.width, v.height);
    RECT r = m.dirty;
    m.dirty = RECT{};
    r.left = std::max(0L, long(r.left));
    r.top = std::max(0L, long(r.top));
    r.right = std::min(long(v.width), long(r.right));
    r.bottom = std::min(long(v.height), long(r.bottom));
    if (RectEmptyOrNull(r)) continue;
    XImage* img = m.image;
    // The surface's byte order is the 32-bit visual's on a little-endian client (blue first).
    const bool direct = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xFF0000 &&
                        img->green_mask == 0xFF00 && img->blue_mask == 0xFF;
    for (int y = int(r.top); y < r.bottom; ++y) {
      const uint8_t* src = v.Row(y) + r.left * 4;
      if (direct) {
        memcpy(img->data + long(y) * img->bytes_per_line + r.left * 4, src, size_t(r.right - r.left) * 4);
        continue;
      }
      for (int x = int(r.left); x < r.right; ++x, src += 4)
        XPutPixel(img, x, y,
                  (unsigned long)(src[2]) << 16 | (unsigned long)(src[1]) << 8 | src[0] |
                      (m.argb ? (unsigned long)(src[3]) << 24 : 0));
    }
    GC gc = DefaultGC(dpy, screen);
    if (m.argb) gc = XCreateGC(dpy, m.xid, 0, nullptr);
    const unsigned cw = unsigned(r.right - r.left), ch = unsigned(r.bottom - r.top);
    if (m.shmAttached)
      XShmPutImage(dpy, m.xid, gc, img, int(r.left), int(r.top), int(r.left), int(r.top), cw, ch, False);
    else
      XPutImage(dpy, m.xid, gc, img, int(r.left), int(r.top), int(r.left), int(r.top), cw, ch);
    if (m.argb) XFreeGC(dpy, gc);
  }
  XFlush(dpy);
}

long TX11Backend::Impl::WmState(Mirror& m) {
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  long state = WithdrawnState;
  if (XGetWindowProperty(dpy, m.xid, atoms.WM_STATE, 0, 2, False, atoms.WM_STATE, &type, &format, &n, &after,
                         &data) == Success && data) {
    if (n >= 1 && format == 32) state = reinterpret_cast<const long*>(data)[0];
    XFree(data);
  }
  return state;
}

// The window's icon for taskbars and switchers: what WM_GETICON answers, else the class's.
void TX11Backend::Impl::SyncIcon(Mirror& m) {
  const HWND h = m.hwnd;
  HICON icon = reinterpret_cast<HICON>(SendMessageW(h, WM_GETICON, 1 /* big */, 0));
  if (!icon) icon = reinterpret_cast<HICON>(SendMessageW(h, WM_GETICON, 0 /* small */, 0));
  win::Window* w = win::Get(h);
  if (!w || !Find(h)) return;
  if (!icon) icon = w->cls->wc.hIcon ? w->cls->wc.hIcon : w->cls->wc.hIconSm;
  if (icon == m.icon) return;
  m.icon = icon;
  WriteIcon(m);
}

void TX11Backend::Impl::WriteIcon(Mirror& m) {
  const HICON icon = m.icon;
  ICONINFO ii;
  BITMAP bm{};
  if (!icon || !GetIconInfo(icon, &ii)) {
    XDeleteProperty(dpy, m.xid, atoms._NET_WM_ICON);
    return;
  }
  GetObject(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof(bm), &bm);
  const int width = bm.bmWidth, height = ii.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
  for (HBITMAP b : {ii.hbmColor, ii.hbmMask})
    if (b) DeleteObject(b);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP pic = width > 0 && height > 0 ? CreateDIBSection(nullptr, &bi, 0, &bits, nullptr, 0) : nullptr;
  if (!pic) return;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, pic);
  DrawIconEx(dc, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
  SelectObject(dc, old);
  DeleteDC(dc);
  // Width, height, then straight (not premultiplied) ARGB, one CARDINAL each.
  std::vector<long> data{width, height};
  const uint8_t* p = static_cast<const uint8_t*>(bits);
  for (int i = 0; i < width * height; ++i, p += 4) {
    const unsigned a = p[3];
    auto straight = [&](unsigned c) { return a ? std::min(255u, (c * 255 + a / 2) / a) : 0u; };
    data.push_back(long(a << 24 | straight(p[2]) << 16 | straight(p[1]) << 8 | straight(p[0])));
  }
  DeleteObject(pic);
  XChangeProperty(dpy, m.xid, atoms._NET_WM_ICON, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(data.data()), int(data.size()));
}

// The keyboard went to another program: the layer deactivates, as the
// application does when the user switches away (menus close, carets stop).
// It went to nobody: just after a window of the layer's that held it went
// away, the active window takes it.
void TX11Backend::Impl::CheckFocusLeft() {
  focusLeft = false;
  // The layer activated a window after the focus went (a minimised window
  // brought back, say) and has yet to ask the server for the keyboard: that
  // later choice stands; the focus it asks for decides the next time.
  if (win::S().active && win::S().active != focusRequested) return;
  ::Window focus = None;
  int revert;
  XGetInputFocus(dpy, &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == root) {
    if (TakeKeyboardBack()) return;
    // Another program gave the keyboard to nobody, or to the window under the pointer: the keys down are released
    // nowhere or at that window, unless it is one of the layer's. Should the keyboard come back while they are
    // still held, they go on as new presses.
    ::Window rootOut = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (focus != None && XQueryPointer(dpy, root, &rootOut, &child, &x, &y, &wx, &wy, &mask) && FindX(child)) return;
    return LetGoOfKeys(nullptr);
  }
  if (focus == helper || FindX(focus)) return;
  keyboardBackUntil = 0;
  // The keys down are released at that program: they are let go here once no window is active to hear of it, so
  // none stays down (the Alt of an Alt+Tab that left), and a key pressed here again is a new press.
  if (win::S().active) {
    focusRequested = nullptr;
    win::ActivateWindow(nullptr, WA_INACTIVE);
  }
  LetGoOfKeys(nullptr);
}

void TX11Backend::Impl::LetGoOfKeys(const char* keymap) {
  for (auto it = keysDown.begin(); it != keysDown.end();) {
    const unsigned code = it->first;
    if (keymap && code < 256 && (uint8_t(keymap[code / 8]) >> (code % 8) & 1)) {
      ++it;
      continue;
    }
    const int vk = it->second;
    it = keysDown.erase(it);
    win::S().altTapped = false;  // an Alt let go elsewhere enters no menu bar
    InjectKey(vk, false);
  }
}

// A release the program never heard of: made over the bare screen or another program's window while no grab of
// the layer's held the pointer (the pressed window went with its press, and the window that took the mouse has no
// X window of its own to grab for). The next crossing or press says the button is up.
bool TX11Backend::Impl::PutBackUnheardReleases(const XButtonEvent& Event) {
  bool any = false;
  for (const auto& [mask, button, vk] : {std::tuple{unsigned(Button1Mask), unsigned(Button1), VK_LBUTTON},
                                          std::tuple{unsigned(Button2Mask), unsigned(Button2), VK_MBUTTON},
                                          std::tuple{unsigned(Button3Mask), unsigned(Button3), VK_RBUTTON}})
    if (!(Event.state & mask) && (GetAsyncKeyState(vk) & 0x8000)) {
      XEvent release{};
      release.xbutton = Event;
      release.xbutton.type = ButtonRelease;
      release.xbutton.button = button;
      release.xbutton.state = Event.state | mask;
      XPutBackEvent(dpy, &release);
      unheardReleases |= mask;
      any = true;
    }
  return any;
}

// The layer's button for the server's button 1, 2 or 3.
static TMouseButton LayerButton(unsigned Button) {
  return Button == Button1 ? TMouseButton::Left : Button == Button3 ? TMouseButton::Right : TMouseButton::Middle;
}

void TX11Backend::Impl::ReleaseButton(unsigned Button, POINT P, Time When) {
  const TMouseButton b = LayerButton(Button);
  const unsigned mask = Button1Mask << (Button - Button1);
  const bool unheard = unheardReleases & mask;
  unheardReleases &= ~mask;
  if (unheard) InjectUnheardMouseRelease(b, P.x, P.y);
  else InjectMouseButton(b, false, P.x, P.y, When);
}

// When a window goes that has the keyboard (a message box closed, its owner
// active again), the server gives the keyboard to nobody: keys then reach the
// window under the pointer, or none when the pointer is on the desktop. A
// window manager may give it to nobody again as it lets the window go (evilwm
// does), whatever the program asked for in between. Without a window manager
// the layer's own request for the next active window settles it; with one,
// the keyboard is taken back for the active window for a while, each time it
// goes to nobody.
void TX11Backend::Impl::KeyboardHolderGoes(Mirror& m) {
  if (!m.popup && (m.hwnd == focusRequested || m.hwnd == win::S().active)) keyboardBackUntil = Now() + 3000;
}

bool TX11Backend::Impl::TakeKeyboardBack() {
  if (Now() > keyboardBackUntil) return false;
  Mirror* m = Find(win::S().active);
  if (!m || !m->mapped || m->popup || !IsWindowEnabled(m->hwnd) || !IsWindowVisible(m->hwnd)) return false;
  // Should this window go too, the keyboard goes to nobody again, which is seen here.
  XSetInputFocus(dpy, m->xid, RevertToPointerRoot, CurrentTime);
  focusRequested = m->hwnd;
  return true;
}

// The pointer crossing a window's edge. Besides the user's moves, grabs
// bring crossings: a window manager's or another program's grab takes the
// pointer (a leave, where the pointer still is), and a grab that ends with
// the pointer elsewhere tells the windows it left nothing more. After such a
// leave the layer asks the server where the pointer is, so that what it
// shows as under the pointer (a flat button's outline) does not stay behind.
void TX11Backend::Impl::HandleCrossing(const XCrossingEvent& c, Mirror& m) {
  if (c.type == LeaveNotify && c.mode != NotifyNormal) {
    // Under the layer's own grab the grab window's events follow the pointer.
    if (grabbed) return;
    pointerAway = true;
    FollowPointerAway();
    return;
  }
  pointerAway = false;
  const POINT p = LayerPoint(m, c.x, c.y, c.serial);
  if (c.type == EnterNotify) {
    XButtonEvent at{};
    at.type = ButtonRelease;
    at.serial = c.serial;
    at.display = c.display;
    at.window = c.window;
    at.root = c.root;
    at.time = c.time;
    at.x = c.x;
    at.y = c.y;
    at.x_root = c.x_root;
    at.y_root = c.y_root;
    at.state = c.state;
    at.same_screen = c.same_screen;
    PutBackUnheardReleases(at);
  }
  InjectMouseMove(p.x, p.y);
}

void TX11Backend::Impl::FollowPointerAway() {
  ::Window rootOut = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(dpy, root, &rootOut, &child, &x, &y, &wx, &wy, &mask)) {
    pointerAway = false;  // on another screen: nothing of the layer's is under it
    x = y = -32768;
  }
  POINT now{};
  GetCursorPos(&now);
  if (now.x != x || now.y != y) InjectMouseMove(x, y);
  // Out of the layer's windows, an enter tells when it comes back.
  if (!WindowFromPoint(POINT{x, y})) pointerAway = false;
}

POINT TX11Backend::Impl::LayerPoint(Mirror& m, int x, int y, unsigned long serial) {
  // Moves the server had made when it sent the event (serials wrap).
  while (!m.moves.empty() && long(serial - m.moves.front().serial) >= 0) m.moves.erase(m.moves.begin());
  // Sent before our own move was made: relative to where the window stood.
  if (!m.moves.empty()) return POINT{m.moves.front().before.x + x, m.moves.front().before.y + y};
  // Relative to the layer's own idea of where the window is, so that input
  // and hit testing agree even while a window manager's move is under way.
  RECT r{};
  GetWindowRect(m.hwnd, &r);
  return POINT{r.left + x, r.top + y};
}

// ---- Impl: events ----

void TX11Backend::Impl::Handle(XEvent& e) {
  if (e.type == PropertyNotify && e.xproperty.window == root) {
    if (e.xproperty.atom == atoms._NET_WORKAREA) workAreaKnown = false;
    return;
  }
  switch (e.type) {
    case KeyPress:
    case KeyRelease: lastTime = e.xkey.time; break;
    case ButtonPress:
    case ButtonRelease: lastTime = e.xbutton.time; break;
    case MotionNotify: lastTime = e.xmotion.time; break;
    case EnterNotify:
    case LeaveNotify: lastTime = e.xcrossing.time; break;
    case PropertyNotify: lastTime = e.xproperty.time; break;
  }
  if (e.type == SelectionRequest) return HandleSelectionRequest(e.xselectionrequest);
  if (e.type == SelectionClear) return HandleSelectionClear(e.xselectionclear);
  if (e.type == PropertyNotify) return HandleOutgoingProperty(e.xproperty);
  if (e.type == MappingNotify) {
    XRefreshKeyboardMapping(&e.xmapping);
    return;
  }
  if (e.type == ClientMessage && e.xclient.window == root) return;
  // The keyboard went to nobody (the root or the window under the pointer).
  if (e.type == FocusIn && e.xfocus.window == root) {
    focusLeft = true;
    return;
  }
  if (e.type == FocusOut && e.xfocus.window == root) return;
  // The server's keys as the keyboard or the pointer comes to a window of the layer's (after its FocusIn or
  // EnterNotify): a key it has up was released elsewhere (under another program's grab, at a window that had the
  // keyboard meanwhile, nowhere), and is let go.
  if (e.type == KeymapNotify) return LetGoOfKeys(e.xkeymap.key_vector);
  Mirror* m = FindX(e.xany.window);
  if (!m) {
    if (e.type == ClientMessage) HandleDnd(e.xclient);
    // The release of a key whose window went meanwhile (its press's handler freed the form) lets go of the code its
    // press reported.
    if (e.type == KeyRelease)
      if (const auto down = keysDown.find(e.xkey.keycode); down != keysDown.end()) {
        const int vk = down->second;
        keysDown.erase(down);
        InjectKey(vk, false);
      }
    // The release of a press whose window went meanwhile (a click's press and release come together) still lets go
    // of the button: it goes where the layer sends a release, the window that holds the mouse as a rule.
    if (e.type == ButtonRelease && e.xbutton.button >= Button1 && e.xbutton.button <= Button3) {
      const int vk = e.xbutton.button == Button1 ? VK_LBUTTON : e.xbutton.button == Button3 ? VK_RBUTTON : VK_MBUTTON;
      if (GetAsyncKeyState(vk) & 0x8000)
        ReleaseButton(e.xbutton.button, POINT{e.xbutton.x_root, e.xbutton.y_root}, e.xbutton.time);
      else unheardReleases &= ~(Button1Mask << (e.xbutton.button - Button1));
    }
    return;
  }
  const HWND h = m->hwnd;
  switch (e.type) {
    case Expose: {
      const RECT r{e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width, e.xexpose.y + e.xexpose.height};
      UnionRect(&m->dirty, &m->dirty, &r);
      break;
    }
    case MapNotify:
      m->dirty = RECT{0, 0, m->xrect.right - m->xrect.left, m->xrect.bottom - m->xrect.top};
      if (m->iconic) {
        // The window manager brought the minimised window back (a taskbar click).
        m->iconic = false;
        if (IsIconic(h)) ShowWindow(h, SW_RESTORE);
        // A request for the keyboard made while it was away failed at the
        // server; the window that is active asks again now that it is back.
        if (win::S().active == h && focusRequested == h) focusRequested = nullptr;
      }
      break;
    case UnmapNotify:
      if (m->mapped && !m->iconic && !m->popup && WmState(*m) == IconicState) {
        // Unmapped while shown, not by us: the window manager minimised it.
        m->iconic = true;
        if (!IsIconic(h)) ShowWindow(h, SW_MINIMIZE);
      }
      break;
    case ConfigureNotify: {
      const XConfigureEvent& c = e.xconfigure;
      if (!e.xany.send_event && m->pendingConfigures > 0) {
        --m->pendingConfigures;  // the echo of our own request
        break;
      }
      int x = c.x, y = c.y;
      if (!e.xany.send_event) {
        ::Window child;
        XTranslateCoordinates(dpy, m->xid, root, 0, 0, &x, &y, &child);
      }
      const RECT now{x, y, x + c.width, y + c.height};
      if (EqualRect(&now, &m->xrect)) {
        m->pendingConfigures = 0;
        break;
      }
      if (m->popup) break;
      // The window manager moved or sized the window: the layer follows.
      m->xrect = now;
      SetWindowPos(h, nullptr, x, y, c.width, c.height, SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    }
    case ButtonPress:
    case ButtonRelease: {
      const POINT p = LayerPoint(*m, e.xbutton.x, e.xbutton.y, e.xbutton.serial);
      const bool down = e.type == ButtonPress;
      switch (e.xbutton.button) {
        case Button1: case Button2: case Button3:
          if (!down) ReleaseButton(e.xbutton.button, p, e.xbutton.time);
          else InjectMouseButton(LayerButton(e.xbutton.button), true, p.x, p.y, e.xbutton.time);
          break;
        case Button4:
        case Button5:
          if (down) InjectMouseWheel(e.xbutton.button == Button4 ? 120 : -120, p.x, p.y);
          break;
      }
      break;
    }
    case MotionNotify: {
      // Only the latest position of a burst matters.
      XEvent next;
      while (XCheckTypedWindowEvent(dpy, m->xid, MotionNotify, &next)) e = next;
      lastTime = e.xmotion.time;
      const POINT p = LayerPoint(*m, e.xmotion.x, e.xmotion.y, e.xmotion.serial);
      InjectMouseMove(p.x, p.y);
      break;
    }
    case EnterNotify:
    case LeaveNotify: HandleCrossing(e.xcrossing, *m); break;
    case KeyPress:
    case KeyRelease: HandleKey(e.xkey, m); break;
    case FocusIn:
      if (m->ic) XSetICFocus(m->ic);
      if (e.xfocus.mode != NotifyGrab && e.xfocus.mode != NotifyUngrab && win::S().active != h &&
          IsWindowEnabled(h) && IsWindowVisible(h)) {
        focusRequested = h;
        SetActiveWindow(h);
      }
      break;
    case FocusOut:
      if (m->ic) XUnsetICFocus(m->ic);
      // The keyboard left the window (to another window, another program's grab) while Alt was down: that came
      // between Alt's press and its release, which is no tap then, even when the keyboard is back by then.
      if (e.xfocus.detail != NotifyInferior && (GetAsyncKeyState(VK_MENU) & 0x8000)) win::S().altTapped = false;
      if (e.xfocus.mode != NotifyGrab && e.xfocus.mode != NotifyUngrab && e.xfocus.detail != NotifyInferior)
        focusLeft = true;
      break;
    case ClientMessage:
      if (e.xclient.message_type == atoms.WM_PROTOCOLS) {
        const Atom what = Atom(e.xclient.data.l[0]);
        if (what == atoms.WM_DELETE_WINDOW) {
          if (IsWindowEnabled(h)) PostMessageW(h, WM_CLOSE, 0, 0);
        } else if (what == atoms.WM_TAKE_FOCUS) {
          if (IsWindowEnabled(h))
            XSetInputFocus(dpy, m->xid, RevertToParent, Time(e.xclient.data.l[1]));
        } else if (what == atoms._NET_WM_PING) {
          XEvent reply = e;
          reply.xclient.window = root;
          XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &reply);
        }
      } else {
        HandleDnd(e.xclient);
      }
      break;
  }
}

namespace {

int VirtualKey(KeySym k) {
  if (k >= XK_a && k <= XK_z) return int('A' + (k - XK_a));
  if (k >= XK_A && k <= XK_Z) return int('A' + (k - XK_A));
  if (k >= XK_0 && k <= XK_9) return int('0' + (k - XK_0));
  if (k >= XK_F1 && k <= XK_F24) return 0x70 + int(k - XK_F1);
  if (k >= XK_KP_0 && k <= XK_KP_9) return 0x60 + int(k - XK_KP_0);
  switch (k) {
    case XK_BackSpace: return VK_BACK;
    case XK_Tab: case XK_ISO_Left_Tab: return VK_TAB;
    case XK_Return: case XK_KP_Enter: return VK_RETURN;
    case XK_Shift_L: case XK_Shift_R: return VK_SHIFT;
    case XK_Control_L: case XK_Control_R: return VK_CONTROL;
    case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R: return VK_MENU;
    case XK_Pause: return 0x13;
    case XK_Caps_Lock: return 0x14;
    case XK_Escape: return VK_ESCAPE;
    case XK_space: return VK_SPACE;
    case XK_Prior: case XK_KP_Prior: return VK_PRIOR;
    case XK_Next: case XK_KP_Next: return VK_NEXT;
    case XK_End: case XK_KP_End: return VK_END;
    case XK_Home: case XK_KP_Home: return VK_HOME;
    case XK_Left: case XK_KP_Left: return VK_LEFT;
    case XK_Up: case XK_KP_Up: return VK_UP;
    case XK_Right: case XK_KP_Right: return VK_RIGHT;
    case XK_Down: case XK_KP_Down: return VK_DOWN;
    case XK_Insert: case XK_KP_Insert: return VK_INSERT;
    case XK_Delete: case XK_KP_Delete: return VK_DELETE;
    case XK_Super_L: return 0x5B;
    case XK_Super_R: return 0x5C;
    case XK_Menu: return VK_APPS;
    case XK_KP_Multiply: return 0x6A;
    case XK_KP_Add: return 0x6B;
    case XK_KP_Subtract: return 0x6D;
    case XK_KP_Decimal: case XK_KP_Separator: return 0x6E;  // the keypad's decimal key, a comma in some layouts
    case XK_KP_Divide: return 0x6F;
    case XK_Num_Lock: return 0x90;
    case XK_Scroll_Lock: return 0x91;
    case XK_semicolon: case XK_colon: return 0xBA;
    case XK_equal: case XK_plus: return 0xBB;
    case XK_comma: case XK_less: return 0xBC;
    case XK_minus: case XK_underscore: return 0xBD;
    case XK_period: case XK_greater: return 0xBE;
    case XK_slash: case XK_question: return 0xBF;
    case XK_grave: case XK_asciitilde: return 0xC0;
    case XK_bracketleft: case XK_braceleft: return 0xDB;
    case XK_backslash: case XK_bar: return 0xDC;
    case XK_bracketright: case XK_braceright: return 0xDD;
    case XK_apostrophe: case XK_quotedbl: return 0xDE;
  }
  return 0;
}

bool IsLatinLetterOrDigit(KeySym k) {
  return (k >= XK_a && k <= XK_z) || (k >= XK_A && k <= XK_Z) || (k >= XK_0 && k <= XK_9);
}

// The code of the Latin letter or digit a key has in the first of its groups that has one: a letter at the first
// level, a digit at either of the first two (a French layout's digit row types its digits with Shift); 0 for a key
// that has none, such as a function or keypad key.
int KeyLatinCode(const XKeyEvent& e) {
  for (int group = 0; group < XkbNumKbdGroups; ++group)
    for (int level = 0; level < 2; ++level) {
      const KeySym k = XkbKeycodeToKeysym(e.display, KeyCode(e.keycode), group, level);
      if (IsLatinLetterOrDigit(k) && (level == 0 || (k >= XK_0 && k <= XK_9))) return VirtualKey(k);
    }
  return 0;
}

// A key's virtual-key code comes from the key, whichever layout is active. A Latin letter or digit, a function or
// keypad symbol and the first group's punctuation give their own code. A symbol without a code (a Russian, Greek or
// Hebrew layout's letter, a French layout's "&" on the 1 key) and the punctuation another group puts on a letter key
// (Greek ";" on Q, Hebrew "/" on Q) give the key's Latin letter or digit, the keymap's Latin layout as a rule. So
// Ctrl+C, Ctrl+1 and the program's shortcuts reach it in every layout, while the characters typed stay the active
// layout's; a key's function symbol is never swapped for another (the keypad's decimal key stays that key).
int KeyVirtualKey(const XKeyEvent& e, KeySym active) {
  const int vk = VirtualKey(active);
  if (IsLatinLetterOrDigit(active)) return vk;
  if (vk && (active >= 0x100 || XkbGroupForCoreState(e.state) == 0)) return vk;
  if (const int latin = KeyLatinCode(e)) return latin;
  return vk;
}

// A modifier's key as its side's code (the right Ctrl VK_RCONTROL), by its first symbol: two keys of one modifier
// are held and let go each on its own. Other codes as they are.
int SideOfModifier(int vk, KeySym first) {
  if (vk < VK_SHIFT || vk > VK_MENU) return vk;
  const bool right = first == XK_Shift_R || first == XK_Control_R || first == XK_Alt_R || first == XK_Meta_R;
  return VK_LSHIFT + 2 * (vk - VK_SHIFT) + (right ? 1 : 0);
}

// Decodes UTF-8 into code points; malformed bytes are skipped.
std::u32string DecodeUtf8(const char* s, size_t n) {
  std::u32string out;
  for (size_t i = 0; i < n;) {
    const uint8_t c = uint8_t(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + size_t(len) > n) {
      ++i;
      continue;
    }
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      const uint8_t cc = uint8_t(s[i + size_t(k)]);
      ok = ok && (cc >> 6) == 2;
      cp = (cp << 6) | (cc & 0x3F);
    }
    i += ok ? size_t(len) : 1;
    if (ok) out.push_back(cp);
  }
  return out;
}

// The character of a key sym without an input method: Unicode key syms, the
// legacy ones of other scripts (a Hebrew or Arabic layout's letters), Latin-1.
char32_t KeySymChar(KeySym k, const char* latin, int n) {
  if (k >= 0x01000100 && k <= 0x0110FFFF) return char32_t(k - 0x01000000);
  if (char32_t c = x11::LegacyKeySymChar(k)) return c;
  if (n == 1) return char32_t(uint8_t(latin[0]));
  if ((k >= 0x20 && k <= 0x7E) || (k >= 0xA0 && k <= 0xFF)) return char32_t(k);
  return 0;
}

}  // namespace

void TX11Backend::Impl::HandleKey(XKeyEvent& e, Mirror* m) {
  char buf[64];
  KeySym sym = NoSymbol;
  std::u32string text;
  if (e.type == KeyPress && m && m->ic) {
    Status status = 0;
    int n = Xutf8LookupString(m->ic, &e, buf, sizeof(buf), &sym, &status);
    std::string big;
    if (status == XBufferOverflow) {
      big.resize(size_t(n));
      n = Xutf8LookupString(m->ic, &e, big.data(), n, &sym, &status);
    }
    const char* data = big.empty() ? buf : big.data();
    if (status == XLookupChars || status == XLookupBoth) text = DecodeUtf8(data, size_t(std::max(0, n)));
    if (status != XLookupKeySym && status != XLookupBoth) sym = NoSymbol;
  } else {
    const int n = XLookupString(&e, buf, sizeof(buf), &sym, nullptr);
    if (e.type == KeyPress)
      if (char32_t c = KeySymChar(sym, buf, n)) text.push_back(c);
  }
  if (sym == NoSymbol && e.type == KeyRelease) sym = XLookupKeysym(&e, 0);
  // A key down keeps the code of its press: a group switched or a modifier changed while it is held (the layout
  // switch key, another client's lock) must not make its repeats or its release another key's.
  int vk = 0;
  if (const auto down = keysDown.find(e.keycode); down != keysDown.end()) {
    vk = down->second;
    if (e.type == KeyRelease) keysDown.erase(down);
  } else {
    vk = SideOfModifier(KeyVirtualKey(e, sym), XLookupKeysym(&e, 0));
    if (e.type == KeyPress) keysDown.emplace(e.keycode, vk);
  }
  InjectKey(vk, e.type == KeyPress);  // 0 for a key without a code: it still ends Alt's tap
  // Ctrl with a letter key types its control character in every layout, as X gives it for Latin letters only;
  // Ctrl with a digit key types nothing (the layout's "&" or "1" would land beside the shortcut it fires).
  if (e.type == KeyPress && (e.state & ControlMask) && vk >= 'A' && vk <= 'Z')
    text = std::u32string(1, char32_t(vk - 'A' + 1));
  else if (e.type == KeyPress && (e.state & ControlMask) && !(e.state & Mod1Mask) && vk >= '0' && vk <= '9')
    text.clear();
  for (char32_t c : text)
    if (c != 0x7F) InjectChar(c);  // Delete is a key, not a character
}

// ---- The backend ----

TX11Backend::TX11Backend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TX11Backend::~TX11Backend() {
  if (!impl_->lost) impl_->HandOverClipboard();
}

std::unique_ptr<TX11Backend> TX11Backend::Open(const char* displayName, std::string& error) {
  const char* shown = displayName ? displayName : getenv("DISPLAY");
  if (!shown || !*shown) {
    error = "no display to show windows on (DISPLAY is not set)";
    return nullptr;
  }
  // The input method needs a locale for its character set; only LC_CTYPE
  // changes. Whether Xlib knows the environment's locale is asked with the
  // input method (reading its locale files is a good part of the start-up).
  bool localeToCheck = false;
  if (const char* ct = setlocale(LC_CTYPE, nullptr); ct && (!strcmp(ct, "C") || !strcmp(ct, "POSIX"))) {
    if (setlocale(LC_CTYPE, "")) localeToCheck = true;
    else setlocale(LC_CTYPE, "C.UTF-8");
  }
  XSetErrorHandler(IgnoreErrors);
  XSetIOErrorHandler(&TX11Backend::DisplayLost);
  Display* dpy = XOpenDisplay(displayName);
  if (!dpy) {
    error = std::string("cannot open the display \"") + shown + "\"";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  Impl& d = *impl;
  d.dpy = dpy;
  d.localeToCheck = localeToCheck;
  d.screen = DefaultScreen(dpy);
  d.root = RootWindow(dpy, d.screen);
  d.visual = DefaultVisual(dpy, d.screen);
  d.depth = DefaultDepth(dpy, d.screen);
  std::vector<char*> names;
  std::vector<Atom*> slots;
  std::vector<std::string> owned;
#define TARNWICK_ATOM_NAME(name) owned.push_back(#name), slots.push_back(&d.atoms.name);
  TARNWICK_X11_ATOMS(TARNWICK_ATOM_NAME)
#undef TARNWICK_ATOM_NAME
  for (std::string& n : owned) {
    if (n == "text_plain_utf8") n = "text/plain;charset=utf-8";
    if (n == "text_uri_list") n = "text/uri-list";
  }
  owned.push_back("_NET_WM_CM_S" + std::to_string(d.screen));
  slots.push_back(&d.atoms.cmSelection);
  for (std::string& n : owned) names.push_back(n.data());
  std::vector<Atom> values(names.size());
  XInternAtoms(dpy, names.data(), int(names.size()), False, values.data());
  for (size_t i = 0; i < slots.size(); ++i) *slots[i] = values[i];

  d.hasArgb = XMatchVisualInfo(dpy, d.screen, 32, TrueColor, &d.argbVisual);
  if (d.hasArgb) d.argbColormap = XCreateColormap(dpy, d.root, d.argbVisual.visual, AllocNone);
  {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, d.root, d.atoms._NET_SUPPORTING_WM_CHECK, 0, 1, False, XA_WINDOW, &type, &format,
                           &n, &after, &data) == Success && data) {
      d.windowManager = n == 1;
      XFree(data);
    }
  }
  // The work area is kept and read again when it changes; the keyboard going
  // to nobody is seen on the root.
  XSelectInput(dpy, d.root, PropertyChangeMask | FocusChangeMask);
  // Key releases during auto-repeat would read as the key going up and down.
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(dpy, True, &detectable);
  XSetWindowAttributes a{};
  a.event_mask = PropertyChangeMask;
  a.override_redirect = True;
  d.helper = XCreateWindow(dpy, d.root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                           CWEventMask | CWOverrideRedirect, &a);
  // Whether a compositing manager runs matters only to layered windows, which
  // ask when they are made; from then on it is asked again every second.
  d.compositorCheckedAt = d.Now();
  return std::unique_ptr<TX11Backend>(new TX11Backend(std::move(impl)));
}

uint64_t TX11Backend::Now() { return impl_->Now(); }

int TX11Backend::DueIn(uint64_t due) {
  const uint64_t now = impl_->Now();
  return due <= now ? 0 : int(std::min<uint64_t>(due - now, 1u << 30));
}

void TX11Backend::Wait(const std::vector<int>& fds, int timeoutMs) {
  std::vector<pollfd> p;
  for (int fd : fds) p.push_back(pollfd{fd, POLLIN, 0});
  if (impl_->lost) {
    poll(p.data(), p.size(), timeoutMs);
    return;
  }
  Flush();
  if (XPending(impl_->dpy)) return;
  // While the pointer is away under a grab no event says where it goes: it is asked again soon.
  if (impl_->pointerAway && (timeoutMs < 0 || timeoutMs > 50)) timeoutMs = 50;
  p.push_back(pollfd{ConnectionNumber(impl_->dpy), POLLIN, 0});
  poll(p.data(), p.size(), timeoutMs);
}

// Runs nested too: a window procedure called while an event is handled (a
// click's WM_MOUSEACTIVATE, a focus change's WM_ACTIVATE) may run a modal
// loop, which must go on serving the display.
void TX11Backend::PumpEvents() {
  Impl& d = *impl_;
  if (d.lost) return;
  d.SyncState();
  while (XPending(d.dpy)) {
    XEvent e;
    XPeekEvent(d.dpy, &e);
    // A click's press and release come together; the release is routed once
    // the press was dispatched, as the capture it took may send it elsewhere.
    if ((e.type == ButtonPress || e.type == ButtonRelease) && MouseButtonMessageQueued()) break;
    // A press of a button the layer still holds down: its release went unheard, and is routed before the press.
    if (e.type == ButtonPress && d.PutBackUnheardReleases(e.xbutton)) continue;
    XNextEvent(d.dpy, &e);
    if ((e.type == KeyPress || e.type == KeyRelease) && !d.imOpened) d.OpenInputMethod(e.xkey.window);
    if (XFilterEvent(&e, None)) continue;
    const TFreeWatch self(d.lifetime);
    d.Handle(e);
    if (self.Gone()) return;
  }
  if (d.focusLeft) d.CheckFocusLeft();
  if (d.pointerAway) d.FollowPointerAway();
  if (d.Now() - d.lastFlush >= 16) d.FlushImages();
}

void TX11Backend::Flush() {
  if (impl_->lost) return;
  impl_->SyncState();
  impl_->FlushImages();
}

std::vector<TMonitorDesc> TX11Backend::Monitors() {
  Impl& d = *impl_;
  TMonitorDesc m;
  m.Bounds = RECT{0, 0, DisplayWidth(d.dpy, d.screen), DisplayHeight(d.dpy, d.screen)};
  m.Primary = true;
  // Changes the server has already told of, without waiting for the event loop.
  for (XEvent e; XCheckTypedWindowEvent(d.dpy, d.root, PropertyNotify, &e);)
    if (e.xproperty.atom == d.atoms._NET_WORKAREA) d.workAreaKnown = false;
  if (!d.workAreaKnown) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    d.hasWorkArea = false;
    if (XGetWindowProperty(d.dpy, d.root, d.atoms._NET_WORKAREA, 0, 4, False, XA_CARDINAL, &type, &format, &n,
                           &after, &data) == Success && data) {
      if (n == 4 && format == 32) {
        const long* l = reinterpret_cast<const long*>(data);
        d.workArea = RECT{int(l[0]), int(l[1]), int(l[0] + l[2]), int(l[1] + l[3])};
        d.hasWorkArea = true;
      }
      XFree(data);
    }
    d.workAreaKnown = true;
  }
  m.WorkArea = d.hasWorkArea ? d.workArea : m.Bounds;
  return {m};
}

int TX11Backend::MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
  return ShowMessageBoxWindow(owner, text, caption, type);
}

void TX11Backend::WindowCreated(HWND wnd) {
  win::Window* w = win::Get(wnd);
  if (!w) return;
  // Layered windows take their visual from whether a compositor runs now.
  if (w->exStyle & WS_EX_LAYERED) impl_->CheckCompositor();
  Mirror& m = impl_->mirrors[wnd];
  m.hwnd = wnd;
  impl_->CreateXWindow(m, w);
}

void TX11Backend::WindowDestroyed(HWND wnd) {
  Mirror* m = impl_->Find(wnd);
  if (!m) return;
  if (m->mapped) impl_->KeyboardHolderGoes(*m);
  impl_->DestroyXWindow(*m);
  impl_->mirrors.erase(wnd);
  XFlush(impl_->dpy);
}

void TX11Backend::WindowShown(HWND wnd, bool shown) {
  Impl& d = *impl_;
  Mirror* m = d.Find(wnd);
  win::Window* w = win::Get(wnd);
  if (!m || !w || m->mapped == shown) return;
  m->mapped = shown;
  if (shown) {
    d.SyncIcon(*m);
    if (!(m = d.Find(wnd)) || !(w = win::Get(wnd))) return;
    d.SyncProperties(*m, w);
    // Managed windows keep their place; sizeable ones the limits the window asks
    // for (a form's constraints), a fixed frame its size.
    XSizeHints hints{};
    hints.flags = PPosition | USPosition | PSize | PMinSize;
    hints.x = w->rect.left;
    hints.y = w->rect.top;
    hints.width = hints.min_width = w->rect.right - w->rect.left;
    hints.height = hints.min_height = w->rect.bottom - w->rect.top;
    if (w->style & WS_THICKFRAME) {
      const MINMAXINFO mmi = win::AskMinMaxInfo(w);
      if (!(m = d.Find(wnd)) || !(w = win::Get(wnd))) return;
      hints.min_width = std::min(hints.width, int(mmi.ptMinTrackSize.x));
      hints.min_height = std::min(hints.height, int(mmi.ptMinTrackSize.y));
      if (mmi.ptMaxTrackSize.x < 32767 || mmi.ptMaxTrackSize.y < 32767) {
        hints.flags |= PMaxSize;
        hints.max_width = std::max(hints.width, int(mmi.ptMaxTrackSize.x));
        hints.max_height = std::max(hints.height, int(mmi.ptMaxTrackSize.y));
      }
    }
    XSetWMNormalHints(d.dpy, m->xid, &hints);
    m->shapeDirty = true;
    d.ApplyShape(*m, w);
    XMapRaised(d.dpy, m->xid);
    m->dirty = RECT{0, 0, hints.width, hints.height};
  } else {
    d.KeyboardHolderGoes(*m);
    if (m->popup || !d.windowManager) XUnmapWindow(d.dpy, m->xid);
    else XWithdrawWindow(d.dpy, m->xid, d.screen);
  }
  XFlush(d.dpy);
}

void TX11Backend::WindowMoved(HWND wnd, const RECT& r) {
  Impl& d = *impl_;
  Mirror* m = d.Find(wnd);
  if (!m) return;
  // Under a window manager a minimised window goes to its taskbar, keeping its place.
  if (d.windowManager && !m->popup) {
    if (IsIconic(wnd)) {
      if (!m->iconic && m->mapped) XIconifyWindow(d.dpy, m->xid, d.screen);
      m->iconic = true;
      return;
    }
    if (m->iconic) {
      m->iconic = false;
      if (m->mapped) XMapRaised(d.dpy, m->xid);
    }
  }
  const RECT want{r.left, r.top, r.left + std::max(1, int(r.right - r.left)),
                  r.top + std::max(1, int(r.bottom - r.top))};
  if (EqualRect(&want, &m->xrect)) return;
  const bool sized = want.right - want.left != m->xrect.right - m->xrect.left ||
                     want.bottom - want.top != m->xrect.bottom - m->xrect.top;
  if (m->moves.size() >= 64) m->moves.erase(m->moves.begin());
  m->moves.push_back(Mirror::Move{NextRequest(d.dpy), POINT{m->xrect.left, m->xrect.top}});
  m->xrect = want;
  m->pendingConfigures++;
  XMoveResizeWindow(d.dpy, m->xid, want.left, want.top, unsigned(want.right - want.left),
                    unsigned(want.bottom - want.top));
  if (sized) {
    m->shapeDirty = true;
    m->dirty = RECT{0, 0, want.right - want.left, want.bottom - want.top};
  }
}

void TX11Backend::ZOrderChanged() {
  Impl& d = *impl_;
  std::vector<::Window> order;  // front first, as XRestackWindows wants
  for (HWND h : win::S().topLevel)
    if (Mirror* m = d.Find(h); m && m->mapped) order.push_back(m->xid);
  if (order.size() > 1) XRestackWindows(d.dpy, order.data(), int(order.size()));
}

void TX11Backend::SurfaceChanged(HWND wnd, const RECT& r) {
  if (Mirror* m = impl_->Find(wnd)) UnionRect(&m->dirty, &m->dirty, &r);
}

void TX11Backend::ShapeChanged(HWND wnd) {
  if (Mirror* m = impl_->Find(wnd)) m->shapeDirty = true;
}

namespace {

void FreeCursorBitmaps(TX11Backend::Impl& d) {
  if (d.cursorSource) XFreePixmap(d.dpy, d.cursorSource);
  if (d.cursorMask) XFreePixmap(d.dpy, d.cursorMask);
  d.cursorSource = d.cursorMask = 0;
  d.cursorPicture = 0;
  d.cursorWidth = d.cursorHeight = 0;
}

}  // namespace

void TX11Backend::SetCursorPicture(const TCursorPicture& picture) {
  Impl& d = *impl_;
  if (d.cursorShape == -2 && picture.Id == d.cursorPicture) return;
  const int w = picture.Width, h = picture.Height;
  if (w <= 0 || h <= 0 || picture.Pixels.size() < size_t(w) * size_t(h)) {
    SetCursorShape(32512);
    return;
  }
  // Two bitmaps, LSB first, rows padded to whole bytes.
  const int stride = (w + 7) / 8;
  std::vector<char> source(size_t(stride) * size_t(h), 0), mask(source.size(), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t p = picture.Pixels[size_t(y) * size_t(w) + size_t(x)];
      const unsigned a = p >> 24;
      if (a < 128) continue;
      // Premultiplied: the colour seen over black, brought back to full strength.
      const unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      const unsigned luma = (r * 299 + g * 587 + b * 114) / 1000 * 255 / a;
      const size_t at = size_t(y) * size_t(stride) + size_t(x / 8);
      mask[at] = char(mask[at] | (1 << (x % 8)));
      if (luma < 128) source[at] = char(source[at] | (1 << (x % 8)));
    }
  if (d.cursor) XFreeCursor(d.dpy, d.cursor);
  FreeCursorBitmaps(d);
  d.cursorSource = XCreateBitmapFromData(d.dpy, d.root, source.data(), unsigned(w), unsigned(h));
  d.cursorMask = XCreateBitmapFromData(d.dpy, d.root, mask.data(), unsigned(w), unsigned(h));
  XColor black{}, white{};
  white.red = white.green = white.blue = 0xFFFF;
  black.flags = white.flags = DoRed | DoGreen | DoBlue;
  d.cursor = XCreatePixmapCursor(d.dpy, d.cursorSource, d.cursorMask, &black, &white,
                                 unsigned(std::clamp(picture.HotX, 0, w - 1)), unsigned(std::clamp(picture.HotY, 0, h - 1)));
  d.cursorShape = -2;
  d.cursorPicture = picture.Id;
  d.cursorWidth = w;
  d.cursorHeight = h;
  for (auto& [hw, m] : d.mirrors) XDefineCursor(d.dpy, m.xid, d.cursor);
  XFlush(d.dpy);
}

unsigned long TX11Backend::CurrentXCursor() const { return impl_->cursor; }

uint64_t TX11Backend::CursorPictureId() const { return impl_->cursorShape == -2 ? impl_->cursorPicture : 0; }

bool TX11Backend::CursorBitmaps(int& width, int& height, std::vector<uint8_t>& source, std::vector<uint8_t>& mask) const {
  Impl& d = *impl_;
  if (d.cursorShape != -2 || !d.cursorSource || !d.cursorMask) return false;
  width = d.cursorWidth;
  height = d.cursorHeight;
  auto read = [&](Pixmap p, std::vector<uint8_t>& out) {
    XImage* img = XGetImage(d.dpy, p, 0, 0, unsigned(width), unsigned(height), 1, XYPixmap);
    if (!img) return false;
    out.assign(size_t(width) * size_t(height), 0);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) out[size_t(y) * size_t(width) + size_t(x)] = XGetPixel(img, x, y) ? 1 : 0;
    XDestroyImage(img);
    return true;
  };
  return read(d.cursorSource, source) && read(d.cursorMask, mask);
}

void TX11Backend::SetCursorShape(int shape) {
  Impl& d = *impl_;
  if (shape == d.cursorShape) return;
  d.cursorShape = shape;
  if (d.cursor) XFreeCursor(d.dpy, d.cursor);
  d.cursor = 0;
  FreeCursorBitmaps(d);
  if (shape == 0) {
    // Hidden: a cursor made of an empty bitmap.
    char none = 0;
    Pixmap p = XCreateBitmapFromData(d.dpy, d.root, &none, 1, 1);
    XColor black{};
    d.cursor = XCreatePixmapCursor(d.dpy, p, p, &black, &black, 0, 0);
    XFreePixmap(d.dpy, p);
  } else {
    d.cursor = XCreateFontCursor(d.dpy, unsigned(CursorFontShape(shape)));
  }
  for (auto& [h, m] : d.mirrors) XDefineCursor(d.dpy, m.xid, d.cursor);
  XFlush(d.dpy);
}

_XDisplay* TX11Backend::XDisplay() const { return impl_->dpy; }

unsigned long TX11Backend::XWindowOf(HWND wnd) const {
  Mirror* m = impl_->Find(wnd);
  return m ? m->xid : 0;
}

bool TX11Backend::CompositingManager() const {
  if (!impl_->compositorKnown) impl_->CheckCompositor();
  return impl_->compositor;
}

void TX11Backend::ReadKeysWithoutInputMethod() {
  Impl& d = *impl_;
  for (auto& entry : d.mirrors) {
    if (entry.second.ic) XDestroyIC(entry.second.ic);
    entry.second.ic = nullptr;
  }
  if (d.im) XCloseIM(d.im);
  d.im = nullptr;
  d.imOpened = true;
}

void SetDisplayLostHandler(void (*Handler)()) { displayLostHandler = Handler; }

// Xlib ends the process once this returns, and the program's stack below the
// failed call cannot be unwound: the program's end runs here, and the process
// exits from here. Meanwhile the backend reads, waits on and flushes the
// connection no more (lost). The Xlib calls the program's end still makes
// (windows destroyed, properties set, atoms asked for) return at once: Xlib
// marks the display failed before it calls this, and from then on sends no
// request and waits for no reply, a round trip answering 0.
int TX11Backend::DisplayLost(_XDisplay* Dpy) {
  static bool ending = false;
  if (ending) return 0;
  ending = true;
  fprintf(stderr, "tarnwick: the connection to the display was lost\n");
  if (auto* backend = dynamic_cast<TX11Backend*>(&WindowBackend()); backend && backend->impl_->dpy == Dpy)
    backend->impl_->lost = true;
  if (void (*handler)() = displayLostHandler) {
    try {
      handler();
    } catch (const std::exception& e) {
      fprintf(stderr, "tarnwick: %s\n", e.what());
    } catch (...) {
    }
  }
  exit(1);
}

void UseDisplayBackendOrExit() {
  std::string error;
  auto backend = TX11Backend::Open(nullptr, error);
  if (!backend) {
    fprintf(stderr, "tarnwick: %s\n", error.c_str());
    exit(1);
  }
  SetWindowBackend(std::move(backend));
}
