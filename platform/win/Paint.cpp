// Surfaces, device contexts over them, update regions and the paint cycle.

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/win/WinInternal.h"

namespace win {

namespace {

// Keeps one bitmap per top-level window as its surface and hands out device contexts that draw
// into it. Invalidate collects what needs painting as regions in client coordinates,
// FindPaintWindow looks for a window that owes a paint, and BeginPaint turns its region into the
// clip of a context from GetDCEx. ReleaseDC then tells the backend which part of the surface may
// have changed. Contexts in use are recorded in S().dcs, so a new surface or shape has to be
// followed by RefreshDcs. Window lists run from front to back, which clipping and screen
// composition both rely on.
HRGN EmptyRgn() { return CreateRectRgn(0, 0, 0, 0); }

bool RgnEmpty(HRGN r) {
  RECT b;
  return GetRgnBox(r, &b) == NULLREGION;
}

Window* OwnerOfDcWindow(const DcRecord& d) { return Get(d.wnd); }

// Brings a context in line with its window's present surface, position and visible area. It can
// run repeatedly on a context in use, which is how RefreshDcs moves one to a new bitmap.
void ApplyDc(DcRecord& d) {
  Window* w = OwnerOfDcWindow(d);
  if (!w) return;
  Window* root = Root(w);
  if (root->surface) SelectObject(d.dc, root->surface);
  POINT o = SurfaceOrigin(w);
  // A client context starts at the client corner, a window context at the outer corner. With the
  // window at 10,20 on the surface and its client area at 3,25 inside it, drawing at 0,0 lands on
  // 13,45 or on 10,20.
  if (!d.window) {
    o.x += w->client.left;
    o.y += w->client.top;
  }
  SetViewportOrgEx(d.dc, o.x, o.y, nullptr);
  HRGN vis = VisibleRegion(w, !d.window);
  // The extra clip is stored relative to the context's origin, while SelectClipRgn wants device
  // coordinates. A copy is shifted so that the stored region is still right the next time this
  // runs.
  if (d.extraClip) {
    HRGN extra = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(extra, d.extraClip, nullptr, RGN_COPY);
    OffsetRgn(extra, o.x, o.y);
    CombineRgn(vis, vis, extra, RGN_AND);
    DeleteObject(extra);
  }
  // SelectClipRgn works on a copy, so the region from VisibleRegion still has to be deleted here.
  SelectClipRgn(d.dc, vis);
  DeleteObject(vis);
}

void IntersectRectRgn(HRGN rgn, const RECT& r) {
  HRGN x = CreateRectRgnIndirect(&r);
  CombineRgn(rgn, rgn, x, RGN_AND);
  DeleteObject(x);
}

// Invalidation mode for children: 0 none, 1 unless WS_CLIPCHILDREN, 2 all.
// With frame (RDW_FRAME) every child reached repaints its frame as well, one
// without a frame too: WM_NCPAINT is this layer's one notice that a window's
// whole picture is gone, and procedures that draw over a frameless window
// (a skinned edit's own border or greyed text) rebuild on it.
// A window that shows a picture given by UpdateLayeredWindow is never painted
// (nor erased): its picture stays until the next update.
bool PictureWindow(Window* w) {
  // The root decides for its whole tree, so a child inside such a window is not painted either.
  const Window* root = Root(w);
  return (root->exStyle & WS_EX_LAYERED) && root->perPixelAlpha;
}

// Adds rgn, in client coordinates, to the window's update region; a null rgn means the whole
// client area. The caller keeps ownership of rgn.
void Invalidate(Window* w, HRGN rgn, bool erase, int childMode, bool frame = false) {
  if (!Visible(w) || PictureWindow(w)) return;
  RECT cr = ClientRectOf(w);
  HRGN add = CreateRectRgnIndirect(&cr);
  if (rgn) CombineRgn(add, add, rgn, RGN_AND);
  // Leaving before w->update is created matters: FindPaintIn takes a non-null region as a paint
  // owed, even if it were empty. The children are skipped too, since they are reached only through
  // this area.
  if (RgnEmpty(add)) {
    DeleteObject(add);
    return;
  }
  if (!w->update) {
    w->update = EmptyRgn();
  }
  CombineRgn(w->update, w->update, add, RGN_OR);
  // Once set, the flag stays until BeginPaint or Validate clears it; a later call without erase
  // does not take it back.
  if (erase) w->erasePending = true;
  if (childMode == 2 || (childMode == 1 && !(w->style & WS_CLIPCHILDREN))) {
    for (HWND k : w->children) {
      Window* c = Get(k);
      if (!(c->style & WS_VISIBLE)) continue;
      HRGN part = CreateRectRgn(0, 0, 0, 0);
      CombineRgn(part, add, nullptr, RGN_COPY);
      IntersectRectRgn(part, c->rect);
      if (!RgnEmpty(part)) {
        const RECT whole = WindowRectOf(c);
        // A child whose client area fills its whole window has no frame to repaint, so it is
        // marked only when the caller asks for frames.
        if (frame || !EqualRect(&c->client, &whole)) c->ncPending = true;
        // Moves the part from the parent's client coordinates to the child's. For a child at 10
        // with a client inset of 2, the span 10 to 20 becomes -2 to 8, and the nested call trims
        // it to start at 0.
        OffsetRgn(part, -(c->rect.left + c->client.left), -(c->rect.top + c->client.top));
        Invalidate(c, part, erase, childMode, frame);
      }
      DeleteObject(part);
    }
  }
  DeleteObject(add);
}

// Depth first, a parent before its children, so that a parent's background does not land on
// children already painted. A hidden window ends the search of its branch.
Window* FindPaintIn(Window* w) {
  if (!(w->style & WS_VISIBLE)) return nullptr;
  if (w->update || w->ncPending) return w;
  for (HWND k : w->children)
    if (Window* p = FindPaintIn(Get(k))) return p;
  return nullptr;
}

}  // namespace

// Makes the surface match the window's size, with at least one pixel each way so that an empty
// window still has a bitmap. When the size already fits, neither the bitmap nor its contexts are
// touched.
void EnsureSurface(Window* root) {
  const int w = std::max(1, int(root->rect.right - root->rect.left));
  const int h = std::max(1, int(root->rect.bottom - root->rect.top));
  BITMAP bm{};
  if (root->surface && GetObject(root->surface, sizeof(bm), &bm) && bm.bmWidth == w && bm.bmHeight == h) return;
  HBITMAP old = root->surface;
  root->surface = CreateCompatibleBitmap(nullptr, w, h);
  if (old) {
    // The picture so far stays until its windows paint again: a resized
    // window shows no black while its controls catch up.
    HDC from = CreateCompatibleDC(nullptr), to = CreateCompatibleDC(nullptr);
    HGDIOBJ oldFrom = SelectObject(from, old), oldTo = SelectObject(to, root->surface);
    // Only the area common to both sizes is copied: going from 300x200 to 400x150 keeps 300x150.
    BitBlt(to, 0, 0, std::min(w, int(bm.bmWidth)), std::min(h, int(bm.bmHeight)), from, 0, 0, SRCCOPY);
    SelectObject(from, oldFrom);
    SelectObject(to, oldTo);
    DeleteDC(from);
    DeleteDC(to);
  }
  // Contexts in use still have the old bitmap selected. They must move to the new one before the
  // old one is deleted.
  RefreshDcs(root);
  if (old) DeleteObject(old);
}

void RefreshDcs(Window* root) {
  for (DcRecord& d : S().dcs) {
    Window* w = Get(d.wnd);
    if (w && Root(w) == root) ApplyDc(d);
  }
}

// Frees the contexts still held for one window. Unlike ReleaseDC it reports no change to the
// backend, and a later ReleaseDC on one of these handles finds no record and returns 0.
void ReleaseDcsOf(HWND wnd) {
  auto& dcs = S().dcs;
  for (auto it = dcs.begin(); it != dcs.end();) {
    if (it->wnd != wnd) {
      ++it;
      continue;
    }
    SelectObject(it->dc, it->oldBitmap);
    DeleteDC(it->dc);
    if (it->extraClip) DeleteObject(it->extraClip);
    it = dcs.erase(it);
  }
}

namespace {
// Keeps rgn (surface coordinates) inside the window's shape, when it has one.
void IntersectShape(HRGN rgn, Window* w) {
  // A shape is kept relative to the window's outer corner, so a copy is moved to surface
  // coordinates and the window's own region stays put.
  if (!w->shape) return;
  HRGN shape = CreateRectRgn(0, 0, 0, 0);
  CombineRgn(shape, w->shape, nullptr, RGN_COPY);
  POINT o = SurfaceOrigin(w);
  OffsetRgn(shape, o.x, o.y);
  CombineRgn(rgn, rgn, shape, RGN_AND);
  DeleteObject(shape);
}
}  // namespace

// The result is in surface coordinates and belongs to the caller, who must delete it; an invisible
// window gives an empty region, not null. With client false the box is the whole window, frame
// included.
HRGN VisibleRegion(Window* w, bool client) {
  if (!Visible(w)) return EmptyRgn();
  // The window's rectangle inside every ancestor's client area, less what
  // covers it: earlier siblings (with WS_CLIPSIBLINGS) along the way up, and
  // its own children (with WS_CLIPCHILDREN). Only covering rectangles that
  // reach into that box count, and they are cut out in one step; shapes come
  // last. All of it is intersection and difference, so the order does not
  // change the result.
  POINT o = SurfaceOrigin(w);
  RECT box = client ? w->client : WindowRectOf(w);
  OffsetRect(&box, o.x, o.y);
  // Sorts the edges, because IntersectRect treats a rectangle with swapped edges as empty.
  box = RECT{std::min(box.left, box.right), std::min(box.top, box.bottom), std::max(box.left, box.right),
             std::max(box.top, box.bottom)};
  // Each step up trims the box to one more client area: a child spanning 0 to 100 in a parent
  // whose client area ends at 80 keeps 0 to 80.
  for (Window* c = w; c->parent; c = Get(c->parent)) {
    Window* p = Get(c->parent);
    RECT pc = p->client;
    POINT po = SurfaceOrigin(p);
    OffsetRect(&pc, po.x, po.y);
    IntersectRect(&box, &box, &pc);
  }
  HRGN rgn = CreateRectRgnIndirect(&box);
  if (IsRectEmpty(&box)) return rgn;
  std::vector<RECT> cover;
  auto add = [&](RECT r) {
    if (IntersectRect(&r, &r, &box)) cover.push_back(r);
  };
  for (Window* c = w; c->parent; c = Get(c->parent)) {
    // The style is tested at each level on its own. A window can ignore its own siblings and still
    // be cut by those of its parent.
    if (!(c->style & WS_CLIPSIBLINGS)) continue;
    for (HWND sib : Get(c->parent)->children) {
      // Siblings listed before this one lie above it; those after it lie below and cover nothing.
      // The walk ends at the root, so other top-level windows never cut the region.
      if (sib == c->handle) break;
      Window* s = Get(sib);
      if (!(s->style & WS_VISIBLE)) continue;
      POINT so = SurfaceOrigin(s);
      RECT r = WindowRectOf(s);
      OffsetRect(&r, so.x, so.y);
      add(r);
    }
  }
  if (w->style & WS_CLIPCHILDREN) {
    // Children show only inside the client area: a child that hangs over the
    // edge leaves the frame below it to the window's own painting.
    RECT cr = w->client;
    OffsetRect(&cr, o.x, o.y);
    for (HWND k : w->children) {
      Window* c = Get(k);
      if (!(c->style & WS_VISIBLE)) continue;
      RECT r = c->rect;
      OffsetRect(&r, o.x + w->client.left, o.y + w->client.top);
      if (IntersectRect(&r, &r, &cr)) add(r);
    }
  }
  if (!cover.empty()) {
    HRGN cut = CreateRectsRgn(cover.data(), int(cover.size()));
    CombineRgn(rgn, rgn, cut, RGN_DIFF);
    DeleteObject(cut);
  }
  // The window's own shape and those of its ancestors all limit the result, because a child cannot
  // show outside a shaped parent.
  for (Window* c = w; c; c = c->parent ? Get(c->parent) : nullptr) IntersectShape(rgn, c);
  return rgn;
}

// With children true, a window with WS_CLIPCHILDREN still leaves its children alone; InvalidateAll
// reaches them regardless.
void InvalidateClient(Window* w, HRGN rgn, bool erase, bool children) { Invalidate(w, rgn, erase, children ? 1 : 0); }

void InvalidateAll(Window* w, HRGN rgn, bool frame) {
  Invalidate(w, rgn, true, 2, frame);
}

// Only sets a mark. WM_NCPAINT goes out later, when the window's procedure calls BeginPaint.
void InvalidateFrame(Window* w) {
  if (!PictureWindow(w)) w->ncPending = true;
}

// Sets the region back to null instead of emptying it, since null is what marks a window as having
// nothing to paint. A pending frame is left as it was.
void Validate(Window* w) {
  if (w->update) DeleteObject(w->update);
  w->update = nullptr;
  w->erasePending = false;
}

// Forgets owed paints for the window and everything below it, frames and hidden children included.
void DiscardPaint(Window* w) {
  Validate(w);
  w->ncPending = false;
  for (HWND k : w->children) DiscardPaint(Get(k));
}

Window* FindPaintWindow(HWND filter) {
  if (filter) {
    // FindPaintIn checks styles only from its starting window down, so visibility as a whole has
    // to be tested before it is called.
    Window* w = Get(filter);
    return w && Visible(w) ? FindPaintIn(w) : nullptr;
  }
  for (HWND t : S().topLevel)
    if (Window* p = FindPaintIn(Get(t))) return p;
  return nullptr;
}

// Gives direct access to a bitmap's pixels without copying, so the view lasts only as long as the
// bitmap. GetObject fills a whole DIBSECTION only for a DIB section; other bitmaps, a null handle
// and depths other than 32 bits are refused with v untouched.
bool ViewPixels(HBITMAP bmp, PixelRows32& v) {
  DIBSECTION ds;
  if (!bmp || GetObject(bmp, sizeof(ds), &ds) != int(sizeof(ds)) || !ds.dsBm.bmBits || ds.dsBm.bmBitsPixel != 32)
    return false;
  v.bits = static_cast<uint8_t*>(ds.dsBm.bmBits);
  v.width = ds.dsBm.bmWidth;
  v.height = ds.dsBm.bmHeight;
  v.stride = ds.dsBm.bmWidthBytes;
  // A positive height in a DIB header means that the bottom row comes first in memory.
  v.bottomUp = ds.dsBmih.biHeight > 0;
  return true;
}

namespace {

// One top-level window's surface laid over the screen picture (origin at
// screen point org) as the display shows it: inside its region, its key colour
// left out, its per-pixel or constant alpha applied.
void ComposeWindow(const PixelRows32& screen, POINT org, Window* w) {
  PixelRows32 src;
  if (!ViewPixels(w->surface, src)) return;
  const bool layered = w->exStyle & WS_EX_LAYERED;
  const bool perPixel = layered && w->perPixelAlpha;
  const bool keyed = layered && (w->layeredFlags & LWA_COLORKEY);
  const unsigned constant = layered && (w->layeredFlags & LWA_ALPHA) ? w->layeredAlpha : 255;
  std::vector<RECT> parts;
  // The surface and the window rectangle can differ in size until EnsureSurface runs again, so the
  // smaller of each is used and no row is read past its end.
  const RECT whole{0, 0, std::min(src.width, int(w->rect.right - w->rect.left)),
                   std::min(src.height, int(w->rect.bottom - w->rect.top))};
  if (w->shape) {
    // The first call asks for the number of rectangles, the second fills them in. A shape without
    // rectangles shows nothing at all.
    parts.resize(size_t(std::max(0, GetRegionRects(w->shape, nullptr, 0))));
    if (!parts.empty()) GetRegionRects(w->shape, parts.data(), int(parts.size()));
  } else {
    parts.push_back(whole);
  }
  // The window's corner within the picture: with the picture starting at screen x -1920, a window
  // at -1900 goes to column 20.
  const POINT at{w->rect.left - org.x, w->rect.top - org.y};
  for (RECT r : parts) {
    IntersectRect(&r, &r, &whole);
    // Trims columns that would fall outside the picture. A window at column -30 starts with its
    // own column 30, and one at column 80 of a 100 pixel picture stops after 20.
    const int x0 = std::max(int(r.left), -int(at.x)), x1 = std::min(int(r.right), screen.width - int(at.x));
    const int y0 = std::max(int(r.top), -int(at.y)), y1 = std::min(int(r.bottom), screen.height - int(at.y));
    for (int y = y0; y < y1; ++y) {
      const uint8_t* s = src.Row(y) + x0 * 4;
      uint8_t* d = screen.Row(y + at.y) + (x0 + at.x) * 4;
      for (int x = x0; x < x1; ++x, s += 4, d += 4) {
        // The bytes are stored blue, green, red, alpha, while RGB takes red first.
        if (keyed && RGB(s[2], s[1], s[0]) == w->layeredKey) continue;
        if (perPixel) {  // premultiplied source, scaled by the constant alpha
          // Source 100 with alpha 128 over 200 gives (100*255 + 200*127) / 255 = 199. The limit of
          // 255 is for colours not premultiplied: 255 with alpha 0 over 200 would reach 455 and
          // wrap round in a byte.
          const unsigned a = s[3] * constant / 255;
          for (int c = 0; c < 3; ++c) d[c] = uint8_t(std::min(255u, (s[c] * constant + d[c] * (255 - a)) / 255));
        } else if (constant < 255) {
          // Here the source's own alpha is ignored: 100 over 200 at constant 51 gives (5100 +
          // 40800) / 255 = 180.
          for (int c = 0; c < 3; ++c) d[c] = uint8_t((s[c] * constant + d[c] * (255 - constant)) / 255);
        } else {
          d[0] = s[0], d[1] = s[1], d[2] = s[2];
        }
        d[3] = 255;
      }
    }
  }
}

// Builds a new bitmap of the whole virtual screen, which the caller must delete. The origin can be
// negative, as when a monitor stands to the left of the main one.
HBITMAP ComposeScreen(POINT& origin) {
  origin = POINT{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN)};
  const int width = std::max(1, GetSystemMetrics(SM_CXVIRTUALSCREEN));
  const int height = std::max(1, GetSystemMetrics(SM_CYVIRTUALSCREEN));
  HBITMAP image = CreateCompatibleBitmap(nullptr, width, height);
  PixelRows32 screen;
  if (!ViewPixels(image, screen)) return image;
  for (int y = 0; y < height; ++y) {  // the desktop: black
    uint8_t* d = screen.Row(y);
    for (int x = 0; x < width; ++x) d[x * 4 + 0] = d[x * 4 + 1] = d[x * 4 + 2] = 0, d[x * 4 + 3] = 255;
  }
  const auto& order = S().topLevel;
  // Runs from the back of the list to the front, so that upper windows are laid over lower ones
  // and blend with what is already there.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    Window* w = Get(*it);
    if (w && (w->style & WS_VISIBLE) && !(w->style & WS_MINIMIZE)) ComposeWindow(screen, origin, w);
  }
  return image;
}

// Spreads an area in screen coordinates over the top-level windows it meets; a null area means all
// visible ones.
void InvalidateScreen(HRGN area, bool erase, int childMode, bool frame) {
  std::vector<HWND> order = S().topLevel;
  for (HWND h : order) {
    Window* w = Get(h);
    if (!w || !Visible(w)) continue;
    HRGN part = CreateRectRgnIndirect(&w->rect);
    if (area) CombineRgn(part, part, area, RGN_AND);
    if (!RgnEmpty(part)) {
      HRGN inClient = CreateRectRgn(0, 0, 0, 0);
      CombineRgn(inClient, part, nullptr, RGN_COPY);
      // From screen to client coordinates: with the window at 100,100 and its client area at 8,30
      // inside, the point 108,130 becomes 0,0.
      OffsetRgn(inClient, -(w->rect.left + w->client.left), -(w->rect.top + w->client.top));
      Invalidate(w, inClient, erase, childMode, frame);
      DeleteObject(inClient);
      // The frame too, where the area meets it.
      RECT cr = w->client;
      OffsetRect(&cr, w->rect.left, w->rect.top);
      HRGN client = CreateRectRgnIndirect(&cr);
      // What is left after taking out the client area lies on the frame, so an area wholly inside
      // the client leaves the frame unmarked unless frame is set.
      CombineRgn(part, part, client, RGN_DIFF);
      DeleteObject(client);
      if (frame || !RgnEmpty(part)) InvalidateFrame(w);
    }
    DeleteObject(part);
  }
}

}  // namespace

}  // namespace win

using namespace win;

// The bitmap stays the property of the root window. A change of size replaces it, so the handle
// should not be kept.
HBITMAP GetWindowSurface(HWND wnd) {
  Window* w = Get(wnd);
  return w ? Root(w)->surface : nullptr;
}

POINT GetWindowSurfaceOffset(HWND wnd) {
  Window* w = Get(wnd);
  return w ? SurfaceOrigin(w) : POINT{};
}

// Each call makes a new context that has to go back through ReleaseDC. The clip counts only with
// DCX_INTERSECTRGN and is copied, so the caller still owns its region.
HDC GetDCEx(HWND wnd, HRGN clip, DWORD flags) {
  if (!wnd) {
    // The screen: a picture of what the top-level windows show now; drawing
    // into it changes nothing on screen.
    DcRecord d;
    POINT origin;
    d.screenImage = ComposeScreen(origin);
    d.dc = CreateCompatibleDC(nullptr);
    d.oldBitmap = SelectObject(d.dc, d.screenImage);
    // Lets callers draw and read in screen coordinates: with an origin of -1920, screen x -1920
    // falls on column 0.
    SetViewportOrgEx(d.dc, -origin.x, -origin.y, nullptr);
    S().dcs.push_back(d);
    return d.dc;
  }
  Window* w = Get(wnd);
  if (!w) return nullptr;
  DcRecord d;
  d.dc = CreateCompatibleDC(nullptr);
  d.wnd = wnd;
  d.window = flags & DCX_WINDOW;
  if (clip && (flags & DCX_INTERSECTRGN)) {
    d.extraClip = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(d.extraClip, clip, nullptr, RGN_COPY);
  }
  Window* root = Root(w);
  // Runs before the new record is added, so the surface is there for the selection below and for
  // ApplyDc.
  EnsureSurface(root);
  // The context's first bitmap is remembered here, because it must be selected back before the
  // context is deleted and ApplyDc does not keep it.
  d.oldBitmap = SelectObject(d.dc, root->surface);
  S().dcs.push_back(d);
  ApplyDc(S().dcs.back());
  return d.dc;
}

HDC GetDC(HWND wnd) { return GetDCEx(wnd, nullptr, 0); }
HDC GetWindowDC(HWND wnd) { return GetDCEx(wnd, nullptr, DCX_WINDOW); }

// The context alone identifies the record; the window argument is not used.
int ReleaseDC(HWND, HDC dc) {
  auto& dcs = S().dcs;
  auto it = std::find_if(dcs.begin(), dcs.end(), [&](const DcRecord& d) { return d.dc == dc; });
  if (it == dcs.end()) return 0;
  // Copied out first, because erasing makes the iterator invalid.
  DcRecord d = *it;
  dcs.erase(it);
  // A bitmap cannot be deleted while selected, so this has to come before screenImage is freed.
  SelectObject(d.dc, d.oldBitmap);
  DeleteDC(d.dc);
  if (d.extraClip) DeleteObject(d.extraClip);
  if (d.screenImage) DeleteObject(d.screenImage);
  // The whole window rectangle is reported, in surface coordinates, however little was drawn. A
  // screen picture belongs to no window and reports nothing.
  if (Window* w = Get(d.wnd)) {
    Window* root = Root(w);
    POINT o = SurfaceOrigin(w);
    RECT r = WindowRectOf(w);
    OffsetRect(&r, o.x, o.y);
    WindowBackend().SurfaceChanged(root->handle, r);
  }
  return 1;
}

HWND WindowFromDC(HDC dc) {
  for (const DcRecord& d : S().dcs)
    if (d.dc == dc) return d.wnd;
  return nullptr;
}

BOOL InvalidateRgn(HWND wnd, HRGN rgn, BOOL erase) {
  if (!wnd) {
    InvalidateScreen(rgn, erase, 1, false);
    return TRUE;
  }
  Window* w = Get(wnd);
  if (!w) return FALSE;
  Invalidate(w, rgn, erase, 1);
  return TRUE;
}

BOOL InvalidateRect(HWND wnd, const RECT* r, BOOL erase) {
  Window* w = Get(wnd);
  // A null window means the screen, with the rectangle in screen coordinates; an unknown non-null
  // handle is an error.
  if (!w && wnd) return FALSE;
  HRGN rgn = r ? CreateRectRgnIndirect(r) : nullptr;
  if (w) Invalidate(w, rgn, erase, 1);
  else InvalidateScreen(rgn, erase, 1, false);
  if (rgn) DeleteObject(rgn);
  return TRUE;
}

BOOL ValidateRect(HWND wnd, const RECT* r) {
  Window* w = Get(wnd);
  if (!w) return FALSE;
  if (!r || !w->update) {
    Validate(w);
    return TRUE;
  }
  HRGN cut = CreateRectRgnIndirect(r);
  CombineRgn(w->update, w->update, cut, RGN_DIFF);
  DeleteObject(cut);
  RECT b;
  // When the last piece is gone the region itself is dropped, otherwise the window would still be
  // found as owing a paint.
  if (GetRgnBox(w->update, &b) == NULLREGION) Validate(w);
  return TRUE;
}

// Invalidates first, then validates, then paints at once if asked. A region takes precedence over
// a rectangle, and RDW_ALLCHILDREN over RDW_NOCHILDREN.
BOOL RedrawWindow(HWND wnd, const RECT* r, HRGN rgn, UINT flags) {
  const int childMode = (flags & RDW_ALLCHILDREN) ? 2 : (flags & RDW_NOCHILDREN) ? 0 : 1;
  // Only a region made here is deleted on the way out; one passed in stays with the caller.
  HRGN area = rgn ? nullptr : r ? CreateRectRgnIndirect(r) : nullptr;
  HRGN use = rgn ? rgn : area;
  if (!wnd) {
    // The desktop: every top-level window the area (screen coordinates) meets.
    std::vector<HWND> met;
    for (HWND h : S().topLevel) {
      Window* t = Get(h);
      RECT box{}, x;
      // Only the bounding box is compared, so a window inside the box but outside an irregular
      // region is listed too.
      if (use) GetRgnBox(use, &box);
      if (t && Visible(t) && (!use || IntersectRect(&x, &box, &t->rect))) met.push_back(h);
    }
    if (flags & RDW_INVALIDATE) InvalidateScreen(use, flags & RDW_ERASE, childMode, flags & RDW_FRAME);
    if (area) DeleteObject(area);
    // The windows were listed beforehand because painting runs their procedures, which may change
    // the top-level list. For one destroyed meanwhile, UpdateWindow just returns FALSE.
    if (flags & (RDW_UPDATENOW | RDW_ERASENOW))
      for (HWND h : met) UpdateWindow(h);
    return TRUE;
  }
  Window* w = Get(wnd);
  if (!w) {
    if (area) DeleteObject(area);
    return FALSE;
  }
  if (flags & RDW_INVALIDATE) {
    Invalidate(w, use, flags & RDW_ERASE, childMode, (flags & RDW_FRAME) != 0);
    // Invalidate marks the frames of children only, so the window's own is marked here.
    if ((flags & RDW_FRAME) && Visible(w)) InvalidateFrame(w);
  }
  if (flags & RDW_VALIDATE) {
    if (!use) {
      Validate(w);
      if (flags & RDW_FRAME) w->ncPending = false;
    } else if (w->update) {
      CombineRgn(w->update, w->update, use, RGN_DIFF);
      if (RgnEmpty(w->update)) Validate(w);
    }
  }
  if (area) DeleteObject(area);
  if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) UpdateWindow(wnd);
  return TRUE;
}

// Sends WM_PAINT directly instead of waiting for the message loop, then does the same for all
// descendants, even when this window owed nothing.
BOOL UpdateWindow(HWND wnd) {
  Window* w = Get(wnd);
  if (!w) return FALSE;
  if (Visible(w) && (w->update || w->ncPending)) {
    Send(w, WM_PAINT, 0, 0);
    // The procedure may have destroyed the window, so the pointer is looked up again before use.
    if (!(w = Get(wnd))) return TRUE;
    // A procedure that handles WM_PAINT without BeginPaint would otherwise leave the window owing
    // a paint, to be found again and again.
    Validate(w);
    w->ncPending = false;
  }
  // Works on a copy, since painting one child may add, remove or reorder others.
  std::vector<HWND> kids = w->children;
  for (HWND k : kids) UpdateWindow(k);
  return TRUE;
}

BOOL GetUpdateRect(HWND wnd, RECT* r, BOOL) {
  Window* w = Get(wnd);
  RECT b{};
  if (w && w->update) GetRgnBox(w->update, &b);
  if (r) *r = b;
  return !IsRectEmpty(&b);
}

// Copies the region in client coordinates and leaves the paint owed. With nothing to paint, rgn is
// made empty.
int GetUpdateRgn(HWND wnd, HRGN rgn, BOOL) {
  Window* w = Get(wnd);
  if (!w || !rgn) return ERROR;
  if (!w->update) return SetRectRgn(rgn, 0, 0, 0, 0) ? NULLREGION : ERROR;
  return CombineRgn(rgn, w->update, nullptr, RGN_COPY);
}

HDC BeginPaint(HWND wnd, PAINTSTRUCT* ps) {
  Window* w = Get(wnd);
  if (!w || !ps) return nullptr;
  *ps = PAINTSTRUCT{};
  if (w->ncPending) {
    // Cleared before the message, so a frame marked again while it is handled is not lost.
    w->ncPending = false;
    Send(w, WM_NCPAINT, 1, 0);
    if (!(w = Get(wnd))) return nullptr;
  }
  // The region now belongs to this call, and anything invalidated during painting starts a fresh
  // one. With no update region the clip is empty, so drawing through the context shows nothing.
  HRGN update = w->update ? w->update : EmptyRgn();
  w->update = nullptr;
  const bool erase = w->erasePending;
  w->erasePending = false;
  HDC dc = GetDCEx(wnd, update, DCX_INTERSECTRGN);
  RECT box;
  GetRgnBox(update, &box);
  RECT cr = ClientRectOf(w);
  // rcPaint is the bounding box of the region, while the context clips to the exact region.
  IntersectRect(&ps->rcPaint, &box, &cr);
  DeleteObject(update);
  ps->hdc = dc;
  ps->fErase = erase ? TRUE : FALSE;
  // A nonzero answer means the background was erased; fErase stays TRUE only when the procedure
  // left that to the painter.
  if (erase) ps->fErase = Send(w, WM_ERASEBKGND, WPARAM(dc), 0) ? FALSE : TRUE;
  return dc;
}

BOOL EndPaint(HWND wnd, const PAINTSTRUCT* ps) {
  if (!ps || !ps->hdc) return FALSE;
  // Releasing the context is what reports the painted window to the backend.
  ReleaseDC(wnd, ps->hdc);
  return TRUE;
}

HBRUSH GetSysColorBrush(int index) {
  // One brush per colour, kept for the process: callers never delete these.
  static std::mutex lock;
  static auto* brushes = new std::map<COLORREF, HBRUSH>();
  COLORREF color = 0;
  HBRUSH given = nullptr;
  TSysColorOverride o = GetSysColorOverride();
  // An override may supply a brush, returned as it is, or just a colour, for which a shared brush
  // is made below. The index is range-checked only when the system's colour is used.
  if (o && o(index, &color, &given)) {
    if (given) return given;
  } else {
    // The override declined the brush: the system's brush, in the system's colour.
    if (index < 0 || index > COLOR_MENUBAR) return nullptr;
    color = GetSystemOwnColor(index);
  }
  // Taken only after the override has run, so its code is never called with the lock held.
  std::lock_guard<std::mutex> g(lock);
  // Keyed by colour, so two indices of one colour share a brush. A failed creation leaves null in
  // the map and is tried again next time.
  HBRUSH& b = (*brushes)[color];
  if (!b) b = CreateSolidBrush(color);
  return b;
}

// ---- Shapes and layered windows ----

int SetWindowRgn(HWND wnd, HRGN rgn, BOOL redraw) {
  Window* w = Get(wnd);
  if (!w) return 0;
  // The window takes over rgn, and null removes the shape. Setting the region it already has must
  // not delete it.
  if (w->shape && w->shape != rgn) DeleteObject(w->shape);
  w->shape = rgn;
  Window* root = Root(w);
  // The shape is part of the clip of every context in this tree, so those in use need it worked
  // out again.
  RefreshDcs(root);
  if (redraw && Visible(w)) {
    // The parent repaints what the old shape covered and the new one may uncover; the child's
    // rectangle is already in the parent's client coordinates.
    if (w->parent) {
      HRGN area = CreateRectRgnIndirect(&w->rect);
      InvalidateClient(Get(w->parent), area, true, true);
      DeleteObject(area);
    }
    InvalidateFrame(w);
    InvalidateClient(w, nullptr, true, true);
  }
  WindowBackend().ShapeChanged(root->handle);
  return 1;
}

int GetWindowRgn(HWND wnd, HRGN rgn) {
  Window* w = Get(wnd);
  if (!w || !w->shape || !rgn) return ERROR;
  return CombineRgn(rgn, w->shape, nullptr, RGN_COPY);
}

BOOL SetLayeredWindowAttributes(HWND wnd, COLORREF key, BYTE alpha, DWORD flags) {
  Window* w = Get(wnd);
  if (!w || !(w->exStyle & WS_EX_LAYERED)) return FALSE;
  w->layeredKey = key;
  w->layeredAlpha = alpha;
  w->layeredFlags = flags;
  // Ends the picture mode of UpdateLayeredWindow, so Invalidate marks this window for normal
  // painting again.
  w->perPixelAlpha = false;
  WindowBackend().ShapeChanged(Root(w)->handle);
  if (w->dropShadow || (w->cls->wc.style & CS_DROPSHADOW)) SyncDropShadow(wnd);
  return TRUE;
}

BOOL GetLayeredWindowAttributes(HWND wnd, COLORREF* key, BYTE* alpha, DWORD* flags) {
  Window* w = Get(wnd);
  if (!w || !(w->exStyle & WS_EX_LAYERED)) return FALSE;
  if (key) *key = w->layeredKey;
  if (alpha) *alpha = w->layeredAlpha;
  if (flags) *flags = w->layeredFlags | (w->perPixelAlpha ? LWA_ALPHA : 0);
  return TRUE;
}

BOOL UpdateLayeredWindow(HWND wnd, HDC, const POINT* dstPos, const SIZE* size, HDC src, const POINT* srcPos,
                         COLORREF key, const BLENDFUNCTION* blend, DWORD flags) {
  Window* w = Get(wnd);
  if (!w || !IsTopLevel(w) || !(w->exStyle & WS_EX_LAYERED)) return FALSE;
  // A missing position or size keeps the present one. No redraw is asked for, as the picture comes
  // from the caller.
  if (dstPos || size) {
    UINT swp = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW | (dstPos ? 0 : SWP_NOMOVE) | (size ? 0 : SWP_NOSIZE);
    SetWindowPos(wnd, nullptr, dstPos ? dstPos->x : 0, dstPos ? dstPos->y : 0, size ? size->cx : 0,
                 size ? size->cy : 0, swp);
    // Moving or sizing runs the window's procedure, which may destroy it.
    if (!(w = Get(wnd))) return FALSE;
  }
  // The surface must have the new size before the picture is copied in. Without a source context
  // the old picture stays and only the attributes change.
  EnsureSurface(w);
  RECT whole = WindowRectOf(w);
  if (src) {
    // Straight into the surface: a layered window's picture is set even while it is hidden.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, w->surface);
    BitBlt(dc, 0, 0, whole.right, whole.bottom, src, srcPos ? srcPos->x : 0, srcPos ? srcPos->y : 0, SRCCOPY);
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  w->layeredKey = key;
  w->layeredAlpha = blend ? blend->SourceConstantAlpha : 255;
  w->layeredFlags = ((flags & ULW_COLORKEY) ? LWA_COLORKEY : 0) | (blend ? LWA_ALPHA : 0);
  // From here on PictureWindow holds for this window and Invalidate leaves it alone.
  w->perPixelAlpha = (flags & ULW_ALPHA) != 0;
  WindowBackend().SurfaceChanged(wnd, whole);
  WindowBackend().ShapeChanged(wnd);
  if (w->dropShadow || (w->cls->wc.style & CS_DROPSHADOW)) SyncDropShadow(wnd);
  return TRUE;
}
