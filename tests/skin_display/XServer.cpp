/*
 * Talks to the X server over the backend's own connection, through Xlib, XTest and the Shape
 * extension, to read back what it shows and to play pointer and keyboard input. The reading
 * functions flush the backend and wait for the server first, so a picture or a window's state
 * reflects the requests made before it. The input functions only flush, so their effect reaches
 * the program later as events, and the caller must pump messages before checking it. PNG files
 * from windows, the screen and the cursor all end in one writer. The list of spare keys is the
 * only state kept here between calls.
 */
#include "tests/skin_display/XServer.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/X11Backend.h"
#include "skin/core/ownskin/PngWrite.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

namespace xserver {

// Returns -1 when the window has no surface and the whole pixel count when the server gives no
// image, so 0 always means a real match. The text in first is left alone unless there is something
// to report.
int DifferingPixels(TX11Backend& x, HWND wnd, bool OpaqueOnly, std::string& first) {
  x.Flush();
  XSync(x.XDisplay(), False);
  DIBSECTION ds;
  if (GetObject(GetWindowSurface(wnd), sizeof(ds), &ds) != int(sizeof(ds))) return -1;
  const int w = ds.dsBm.bmWidth, h = ds.dsBm.bmHeight;
  XImage* img = XGetImage(x.XDisplay(), ::Window(x.XWindowOf(wnd)), 0, 0, unsigned(w), unsigned(h), AllPlanes,
                          ZPixmap);
  if (!img) {
    first = "no image";
    return w * h;
  }
  // Outside the window's region the X window has no pixels of its own.
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  const bool shaped = GetWindowRgn(wnd, rgn) != ERROR;
  int bad = 0;
  for (int y = 0; y < h; ++y) {
    // A positive biHeight marks a bottom-up bitmap: with h = 100, screen row 0 is read from
    // surface row 99.
    const int row = ds.dsBmih.biHeight > 0 ? h - 1 - y : y;
    const auto* p = static_cast<const uint8_t*>(ds.dsBm.bmBits) + long(row) * ds.dsBm.bmWidthBytes;
    for (int c = 0; c < w; ++c, p += 4) {
      if ((OpaqueOnly && p[3] == 0) || (shaped && !PtInRegion(rgn, c, y))) continue;
      // Surface bytes lie blue, green, red, so 30 20 10 (hex) becomes 0x102030, the layout the
      // server's pixel is compared in. Alpha itself is never compared.
      const unsigned long want = (unsigned long)(p[2]) << 16 | (unsigned long)(p[1]) << 8 | p[0];
      const unsigned long got = XGetPixel(img, c, y) & 0xFFFFFF;
      // The count goes up only on a difference, and its old value 0 picks out the first one for
      // the text.
      if (got != want && bad++ == 0) {
        char text[96];
        std::snprintf(text, sizeof text, "at %d,%d: shown %06lX, surface %06lX alpha %u", c, y, got, want, p[3]);
        first = text;
      }
    }
  }
  XDestroyImage(img);
  DeleteObject(rgn);
  return bad;
}

namespace {

bool WritePixels(int W, int H, const std::vector<uint32_t>& Pixels, const std::string& FileName) {
  const std::vector<uint8_t> png = ownskin::EncodePng(W, H, Pixels);
  std::ofstream out(FileName, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  return bool(out);
}

// A part of an X drawable as a PNG file.
bool WriteDrawablePng(TX11Backend& x, unsigned long Drawable, int X, int Y, int W, int H, const std::string& FileName) {
  Sync(x);
  // Stops here because a negative size would turn huge in the unsigned casts below.
  if (W <= 0 || H <= 0) return false;
  XImage* img = XGetImage(x.XDisplay(), ::Drawable(Drawable), X, Y, unsigned(W), unsigned(H), AllPlanes, ZPixmap);
  if (!img) return false;
  std::vector<uint32_t> px(size_t(W) * size_t(H));
  for (int y = 0; y < H; ++y)
    for (int c = 0; c < W; ++c) px[size_t(y) * size_t(W) + size_t(c)] = 0xFF000000u | (XGetPixel(img, c, y) & 0xFFFFFF);
  XDestroyImage(img);
  return WritePixels(W, H, px, FileName);
}

}  // namespace

// Only the size of the rect matters: a drawable's coordinates start at its own corner, hence 0, 0.
bool WritePng(TX11Backend& x, HWND wnd, const std::string& fileName) {
  RECT r;
  if (!GetWindowRect(wnd, &r)) return false;
  return WriteDrawablePng(x, x.XWindowOf(wnd), 0, 0, r.right - r.left, r.bottom - r.top, fileName);
}

int InputShapeRects(TX11Backend& x, HWND wnd) {
  x.Flush();
  XSync(x.XDisplay(), False);
  int count = 0, ordering = 0;
  XRectangle* r = XShapeGetRectangles(x.XDisplay(), ::Window(x.XWindowOf(wnd)), ShapeInput, &count, &ordering);
  if (r) XFree(r);
  return count;
}

// The last argument of the XTest calls is a delay in milliseconds, and CurrentTime is 0, so move,
// press and release follow at once and in this order.
void Click(TX11Backend& x, int X, int Y, unsigned Button) {
  Display* d = x.XDisplay();
  XTestFakeMotionEvent(d, DefaultScreen(d), X, Y, CurrentTime);
  XTestFakeButtonEvent(d, Button, True, CurrentTime);
  XTestFakeButtonEvent(d, Button, False, CurrentTime);
  XFlush(d);
}

// The server keeps the button down until the matching call with Down false, across any pointer
// moves in between.
void LeftButton(TX11Backend& x, bool Down) {
  Display* d = x.XDisplay();
  XTestFakeButtonEvent(d, 1, Down ? True : False, CurrentTime);
  XFlush(d);
}

void MoveTo(TX11Backend& x, int X, int Y) {
  Display* d = x.XDisplay();
  XTestFakeMotionEvent(d, DefaultScreen(d), X, Y, CurrentTime);
  XFlush(d);
}

namespace {

// Keys given a symbol by GiveSpareKey: the connection's own map learns of them only from the server's notice.
std::vector<std::pair<unsigned long, KeyCode>>& SpareKeys() {
  static std::vector<std::pair<unsigned long, KeyCode>> keys;
  return keys;
}

KeyCode CodeOf(Display* d, unsigned long Symbol) {
  for (const auto& [sym, code] : SpareKeys())
    if (sym == Symbol) return code;
  return XKeysymToKeycode(d, KeySym(Symbol));
}

}  // namespace

// A symbol that already has a key returns early, so repeated calls use up no further keys.
bool GiveSpareKey(TX11Backend& x, unsigned long Lower, unsigned long Upper) {
  Display* d = x.XDisplay();
  if (CodeOf(d, Lower)) return true;
  int first = 0, last = 0, per = 0;
  XDisplayKeycodes(d, &first, &last);
  KeySym* map = XGetKeyboardMapping(d, KeyCode(first), last - first + 1, &per);
  if (!map) return false;
  int spare = 0;
  // Searches from the highest code down for a key with no symbol in any of its per columns. With
  // first = 8 and per = 7, code 10 starts at map[14]. X keycodes begin at 8, so 0 can stand for
  // none found.
  for (int code = last; code >= first && !spare; --code) {
    bool empty = true;
    for (int k = 0; k < per; ++k) empty = empty && map[(code - first) * per + k] == NoSymbol;
    if (empty) spare = code;
  }
  XFree(map);
  if (!spare) return false;
  KeySym syms[2] = {KeySym(Lower), KeySym(Upper)};
  // Two symbols for one key: the first is typed plain, the second with Shift.
  XChangeKeyboardMapping(d, spare, 2, syms, 1);
  XSync(d, False);
  SpareKeys().emplace_back(Lower, KeyCode(spare));
  return true;
}

// Sends no modifier: a capital's symbol finds the same key as its small letter, so Shift must be
// held through PressKey.
void Key(TX11Backend& x, unsigned long Symbol) {
  Display* d = x.XDisplay();
  const KeyCode code = CodeOf(d, Symbol);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XFlush(d);
}

void PressKey(TX11Backend& x, unsigned long Symbol, bool Down) {
  Display* d = x.XDisplay();
  XTestFakeKeyEvent(d, CodeOf(d, Symbol), Down ? True : False, CurrentTime);
  XFlush(d);
}

void SetWorkArea(TX11Backend& x, const RECT& Area) {
  Display* d = x.XDisplay();
  const Atom atom = XInternAtom(d, "_NET_WORKAREA", False);
  if (IsRectEmpty(&Area)) {
    XDeleteProperty(d, DefaultRootWindow(d), atom);
  } else {
    // Xlib takes 32-bit property data as an array of long, even where long has 64 bits. The
    // property holds a size, not the far corner: an Area of 0, 30, 1280, 1024 is sent as 0, 30,
    // 1280, 994.
    const long l[4] = {Area.left, Area.top, Area.right - Area.left, Area.bottom - Area.top};
    XChangeProperty(d, DefaultRootWindow(d), atom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(l), 4);
  }
  XSync(d, False);
}

void Sync(TX11Backend& x) {
  x.Flush();
  XSync(x.XDisplay(), False);
}

Placement PlacementOf(TX11Backend& x, HWND wnd, HWND below) {
  Sync(x);
  Placement p;
  Display* d = x.XDisplay();
  const ::Window w = ::Window(x.XWindowOf(wnd)), under = below ? ::Window(x.XWindowOf(below)) : 0;
  XWindowAttributes a;
  if (!w || !XGetWindowAttributes(d, w, &a)) return p;
  p.exists = true;
  p.mapped = a.map_state == IsViewable;
  ::Window child = 0;
  // The attributes give a position relative to the parent, which may be a window manager's frame,
  // so the window's origin is translated to the root.
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &p.x, &p.y, &child);
  p.width = a.width;
  p.height = a.height;
  // The root's children, bottom first; a window manager may frame ours, so look at each one's top-level ancestor.
  ::Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  if (!under || !XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return p;
  // Climbs from parent to parent until the parent is the root; if a query fails, the window
  // reached so far is the answer.
  auto topOf = [&](::Window v) {
    for (;;) {
      ::Window r = 0, up = 0, *k = nullptr;
      unsigned m = 0;
      if (!XQueryTree(d, v, &r, &up, &k, &m)) return v;
      if (k) XFree(k);
      if (up == r) return v;
      v = up;
    }
  };
  const ::Window a1 = topOf(w), b1 = topOf(under);
  // Starts at 1 since the bottom window has nothing under it. For children {under, unmapped,
  // ours}, i is 2: k = 1 is skipped as not viewable, and k = 0 matches, so directlyAbove becomes
  // true.
  for (unsigned i = 1; i < n; ++i)
    if (kids[i] == a1) {
      // Directly above: the next mapped window below it is the other one.
      for (unsigned k = i; k-- > 0;) {
        XWindowAttributes ka;
        if (!XGetWindowAttributes(d, kids[k], &ka) || ka.map_state != IsViewable) continue;
        p.directlyAbove = kids[k] == b1;
        break;
      }
    }
  if (kids) XFree(kids);
  return p;
}

bool Viewable(TX11Backend& x, unsigned long XWindow) {
  Sync(x);
  XWindowAttributes a;
  return XWindow && XGetWindowAttributes(x.XDisplay(), ::Window(XWindow), &a) && a.map_state == IsViewable;
}

// Reads the root window, whose image includes the windows visible on it. A failed read gives 0,
// the same value as black.
unsigned long ScreenPixel(TX11Backend& x, int X, int Y) {
  Sync(x);
  Display* d = x.XDisplay();
  XImage* img = XGetImage(d, DefaultRootWindow(d), X, Y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return 0;
  const unsigned long v = XGetPixel(img, 0, 0) & 0xFFFFFF;
  XDestroyImage(img);
  return v;
}

// The pixel at column c of row y is element y * W + c; an empty result means an empty area or no
// image.
std::vector<unsigned long> ScreenArea(TX11Backend& x, int X, int Y, int W, int H) {
  Sync(x);
  std::vector<unsigned long> px;
  if (W <= 0 || H <= 0) return px;
  Display* d = x.XDisplay();
  XImage* img = XGetImage(d, DefaultRootWindow(d), X, Y, unsigned(W), unsigned(H), AllPlanes, ZPixmap);
  if (!img) return px;
  px.reserve(size_t(W) * size_t(H));
  for (int y = 0; y < H; ++y)
    for (int c = 0; c < W; ++c) px.push_back(XGetPixel(img, c, y) & 0xFFFFFF);
  XDestroyImage(img);
  return px;
}

bool WriteScreenPng(TX11Backend& x, int X, int Y, int W, int H, const std::string& fileName) {
  return WriteDrawablePng(x, DefaultRootWindow(x.XDisplay()), X, Y, W, H, fileName);
}

bool WriteCursorPng(TX11Backend& x, int Scale, const std::string& fileName) {
  int w = 0, h = 0;
  std::vector<uint8_t> source, mask;
  if (!x.CursorBitmaps(w, h, source, mask)) return false;
  const int W = w * Scale, H = h * Scale;
  std::vector<uint32_t> px(size_t(W) * size_t(H));
  for (int y = 0; y < H; ++y)
    for (int c = 0; c < W; ++c) {
      // Each cursor pixel becomes a Scale by Scale block: with w = 16 and Scale 4, output column 9
      // of row 5 reads column 2 of row 1, index 18.
      const size_t i = size_t(y / Scale) * size_t(w) + size_t(c / Scale);
      // The mask is asked first, since the source bit counts only where the cursor shows.
      px[size_t(y) * size_t(W) + size_t(c)] = !mask[i] ? 0xFF808080u : source[i] ? 0xFF000000u : 0xFFFFFFFFu;
    }
  return WritePixels(W, H, px, fileName);
}

}  // namespace xserver
