// Icons (colour and mask, or colour with alpha) and cursors.

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "platform/win/ControlsInternal.h"
#include "platform/win/Resources.h"

// Builds icons and cursors out of bitmaps, draws them, and hands the current cursor to the window
// backend. CreateIconIndirect reduces either kind of picture, alpha or mask, to one premultiplied
// bitmap, which DrawIconEx blends and SetCursor sends on as pixels. Icon handles stay in one set
// from creation to DestroyIcon, and functions given an icon look it up there before touching it. A
// cursor with a picture owns its icon, so DestroyCursor frees both; the standard cursors are
// static entries without an icon.
struct HICON__ {
  int width = 0;
  int height = 0;
  ICONINFO info;     // the icon's own copies of the bitmaps
  HBITMAP premul = nullptr;  // 32-bit premultiplied picture, what drawing blends
};

struct HCURSOR__ {
  int shape = 0;  // a standard cursor id; for a cursor with a picture (icon) 32512, the arrow
  HICON icon = nullptr;
  int hotX = 0, hotY = 0;
  uint64_t id = 0;  // tells the backend which picture it shows
};

namespace win {

// The caller owns the returned bitmap and must delete it. On failure the bitmap is null, which is
// what callers test.
Pixels32 NewPixels32(int width, int height) {
  Pixels32 p;
  BITMAPINFO256 bi;
  bi.bmiHeader.biWidth = width;
  // A negative height makes the rows run from the top down, so the first row in memory is the top
  // one.
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  p.bitmap = CreateDIBSection(nullptr, bi.info(), DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!p.bitmap) return p;
  p.bits = static_cast<uint8_t*>(bits);
  p.width = width;
  p.height = height;
  memset(p.bits, 0, size_t(width) * size_t(height) * 4);
  return p;
}

// The blit converts the source to 32 bits, so a one-bit mask can be read as bytes: set bits come
// out white, clear bits black. CreateIconIndirect also relies on it to carry over the alpha byte
// of a 32-bit source.
Pixels32 Copy32(HBITMAP src, int sx, int sy, int width, int height) {
  Pixels32 p = NewPixels32(width, height);
  if (!p.bitmap) return p;
  HDC from = CreateCompatibleDC(nullptr), to = CreateCompatibleDC(nullptr);
  HGDIOBJ a = SelectObject(from, src), b = SelectObject(to, p.bitmap);
  BitBlt(to, 0, 0, width, height, from, sx, sy, SRCCOPY);
  SelectObject(from, a);
  SelectObject(to, b);
  DeleteDC(from);
  DeleteDC(to);
  return p;
}

}  // namespace win

namespace {

using win::Copy32;
using Pixels = win::Pixels32;

std::unordered_set<HICON>& Icons() {
  // Allocated once and not freed, so the set still exists while other static objects are being
  // destroyed.
  static auto* s = new std::unordered_set<HICON>();
  return *s;
}

HBITMAP Duplicate(HBITMAP src) {
  if (!src) return nullptr;
  BITMAP bm;
  if (!GetObject(src, sizeof(bm), &bm)) return nullptr;
  // A one-bit bitmap stays one-bit, so a copied mask is still a mask.
  HBITMAP copy = bm.bmBitsPixel == 1 ? CreateBitmap(bm.bmWidth, bm.bmHeight, 1, 1, nullptr)
                                     : CreateCompatibleBitmap(nullptr, bm.bmWidth, bm.bmHeight);
  HDC from = CreateCompatibleDC(nullptr), to = CreateCompatibleDC(nullptr);
  HGDIOBJ a = SelectObject(from, src), b = SelectObject(to, copy);
  BitBlt(to, 0, 0, bm.bmWidth, bm.bmHeight, from, 0, 0, SRCCOPY);
  SelectObject(from, a);
  SelectObject(to, b);
  DeleteDC(from);
  DeleteDC(to);
  return copy;
}

// Looks up the handle's value without reading through it, so a handle that was already destroyed
// gives false.
bool Live(HICON icon) { return icon && Icons().count(icon); }

}  // namespace

HICON CreateIconIndirect(const ICONINFO* info) {
  if (!info || !info->hbmMask) return nullptr;
  BITMAP mask;
  if (!GetObject(info->hbmMask, sizeof(mask), &mask)) return nullptr;
  BITMAP color{};
  if (info->hbmColor && !GetObject(info->hbmColor, sizeof(color), &color)) return nullptr;
  const int width = mask.bmWidth;
  // Without a colour bitmap the mask holds two pictures, one above the other: a mask of 32 by 64
  // makes an icon of 32 by 32.
  const int height = info->hbmColor ? color.bmHeight : mask.bmHeight / 2;
  if (width <= 0 || height <= 0) return nullptr;
  // Without a colour bitmap the mask's lower half is the picture.
  Pixels c = info->hbmColor ? Copy32(info->hbmColor, 0, 0, width, height) : Copy32(info->hbmMask, 0, height, width, height);
  if (!c.bitmap) return nullptr;
  // One nonzero alpha byte is enough to use the picture's alpha throughout. A 32-bit bitmap with
  // alpha all zero is treated as having none, or the icon would be invisible.
  bool alpha = false;
  if (info->hbmColor && color.bmBitsPixel == 32)
    for (int y = 0; y < height && !alpha; ++y)
      for (int x = 0; x < width && !alpha; ++x) alpha = c.Row(y)[x * 4 + 3] != 0;
  // The mask decides what shows only for a picture without alpha of its own.
  Pixels m;
  if (!alpha) {
    m = Copy32(info->hbmMask, 0, 0, width, height);
    if (!m.bitmap) {
      DeleteObject(c.bitmap);
      return nullptr;
    }
  }
  for (int y = 0; y < height; ++y) {
    uint8_t* cp = c.Row(y);
    const uint8_t* mp = alpha ? nullptr : m.Row(y);
    for (int x = 0; x < width; ++x, cp += 4) {
      // A set mask bit means transparent. The colours are then scaled by alpha with rounding: 200
      // at alpha 128 gives (25600 + 127) / 255 = 100. Clear pixels become all zero, as the blend
      // in DrawIconEx needs.
      const uint8_t a = alpha ? cp[3] : (mp[x * 4] ? 0 : 255);
      for (int k = 0; k < 3; ++k) cp[k] = uint8_t((cp[k] * a + 127) / 255);
      cp[3] = a;
    }
  }
  if (m.bitmap) DeleteObject(m.bitmap);
  auto* icon = new HICON__;
  icon->width = width;
  icon->height = height;
  // Copies the flags and hot spot; the bitmap handles are replaced at once by duplicates, so the
  // caller still owns and frees the ones it passed in.
  icon->info = *info;
  icon->info.hbmMask = Duplicate(info->hbmMask);
  icon->info.hbmColor = Duplicate(info->hbmColor);
  icon->premul = c.bitmap;
  Icons().insert(icon);
  return icon;
}

BOOL GetIconInfo(HICON icon, ICONINFO* info) {
  if (!Live(icon) || !info) return FALSE;
  *info = icon->info;
  // The caller receives fresh copies and must delete them; the icon's own bitmaps never leave it.
  info->hbmMask = Duplicate(icon->info.hbmMask);
  info->hbmColor = Duplicate(icon->info.hbmColor);
  return TRUE;
}

HICON CopyIcon(HICON icon) { return Live(icon) ? CreateIconIndirect(&icon->info) : nullptr; }

BOOL DestroyIcon(HICON icon) {
  if (!Live(icon)) return FALSE;
  Icons().erase(icon);
  DeleteObject(icon->premul);
  if (icon->info.hbmMask) DeleteObject(icon->info.hbmMask);
  if (icon->info.hbmColor) DeleteObject(icon->info.hbmColor);
  delete icon;
  return TRUE;
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT, HBRUSH flickerFree, UINT flags) {
  if (!Live(icon) || !dc) return FALSE;
  // A zero size means the system icon size with DI_DEFAULTSIZE, otherwise the icon's own. Each
  // dimension is settled separately.
  if (width == 0) width = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(SM_CXICON) : icon->width;
  if (height == 0) height = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(SM_CYICON) : icon->height;
  if ((flags & DI_NORMAL) == 0) flags |= DI_NORMAL;
  HDC src = CreateCompatibleDC(nullptr);
  HDC target = dc;
  int tx = x, ty = y;
  HBITMAP buffer = nullptr;
  HGDIOBJ oldBuffer = nullptr;
  // With a brush, the background and icon are put together in a buffer and reach dc in a single
  // copy. The buffer has its own origin, hence tx = ty = 0.
  if (flickerFree) {
    target = CreateCompatibleDC(nullptr);
    buffer = CreateCompatibleBitmap(nullptr, width, height);
    oldBuffer = SelectObject(target, buffer);
    RECT all{0, 0, width, height};
    FillRect(target, &all, flickerFree);
    tx = ty = 0;
  }
  HGDIOBJ old = nullptr;
  // DI_NORMAL is the image and mask bits together, so both must be set for a blend; one alone
  // copies just that bitmap, without transparency.
  if ((flags & DI_NORMAL) == DI_NORMAL) {
    old = SelectObject(src, icon->premul);
    BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    AlphaBlend(target, tx, ty, width, height, src, 0, 0, icon->width, icon->height, bf);
  } else if (flags & DI_MASK) {
    old = SelectObject(src, icon->info.hbmMask);
    StretchBlt(target, tx, ty, width, height, src, 0, 0, icon->width, icon->height, SRCCOPY);
  } else {
    old = SelectObject(src, icon->info.hbmColor ? icon->info.hbmColor : icon->premul);
    StretchBlt(target, tx, ty, width, height, src, 0, 0, icon->width, icon->height, SRCCOPY);
  }
  // The icon's bitmap must leave the DC, as it is selected again on the next draw.
  SelectObject(src, old);
  DeleteDC(src);
  if (flickerFree) {
    BitBlt(dc, x, y, width, height, target, 0, 0, SRCCOPY);
    SelectObject(target, oldBuffer);
    DeleteDC(target);
    DeleteObject(buffer);
  }
  return TRUE;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
  return DrawIconEx(dc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
}

// ---- Cursors ----

namespace {
HCURSOR currentCursor = nullptr;
}

HCURSOR LoadCursorW(HINSTANCE instance, const char* name) {
  const uintptr_t id = reinterpret_cast<uintptr_t>(name);
  if (instance) {
    // The program's own cursor resource.
    HRSRC r = FindResourceW(instance, name, RT_GROUP_CURSOR);
    if (!r) return nullptr;
    return CreateCursorFromFileBytes(static_cast<const uint8_t*>(LoadResourceBytes(instance, r)),
                                     SizeofResource(instance, r));
  }
  // Without an instance only numeric ids carried in the pointer are accepted; larger values are
  // real string pointers.
  if (id >= 0x10000) return nullptr;
  static const int known[] = {32512, 32513, 32514, 32515, 32516, 32642, 32643,
                              32644, 32645, 32646, 32648, 32649, 32650, 32651};
  // Static, so a given id yields the same handle on each call. Their icon stays null, which makes
  // DestroyCursor refuse them.
  static HCURSOR__ cursors[std::size(known)];
  for (size_t i = 0; i < std::size(known); ++i) {
    if (uintptr_t(known[i]) != id) continue;
    cursors[i].shape = known[i];
    return &cursors[i];
  }
  return nullptr;
}

HICON LoadIconW(HINSTANCE instance, const char* name) {
  if (instance || name != IDI_APPLICATION) return nullptr;
  static HICON application = [] {
    // A plain window: a dark frame and title bar around a light client part.
    constexpr int kSize = 32;
    win::Pixels32 p = win::NewPixels32(kSize, kSize);
    for (int y = 2; y < kSize - 2; ++y)
      for (int x = 1; x < kSize - 1; ++x) {
        const bool edge = x == 1 || x == kSize - 2 || y == 2 || y == kSize - 3;
        // The top byte gives each drawn pixel full alpha, so CreateIconIndirect uses that and does
        // not consult the mask. The border left at zero stays transparent.
        const uint32_t c = edge || y < 8 ? 0xFF3A4A6Au : 0xFFF4F4F4u;
        std::memcpy(p.bits + (size_t(y) * kSize + size_t(x)) * 4, &c, 4);
      }
    HBITMAP mask = CreateBitmap(kSize, kSize, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = p.bitmap;
    info.hbmMask = mask;
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(p.bitmap);
    DeleteObject(mask);
    return icon;
  }();
  return application;
}

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR old = currentCursor;
  currentCursor = cursor;
  // A cursor whose icon is gone falls through to its shape, and a null cursor sends shape 0.
  if (cursor && Live(cursor->icon)) {
    const HICON icon = cursor->icon;
    TCursorPicture p;
    p.Id = cursor->id;
    p.Width = icon->width;
    p.Height = icon->height;
    p.HotX = cursor->hotX;
    p.HotY = cursor->hotY;
    Pixels px = Copy32(icon->premul, 0, 0, icon->width, icon->height);
    if (px.bitmap) {
      p.Pixels.resize(size_t(p.Width) * size_t(p.Height));
      for (int y = 0; y < p.Height; ++y) std::memcpy(&p.Pixels[size_t(y) * size_t(p.Width)], px.Row(y), size_t(p.Width) * 4);
      DeleteObject(px.bitmap);
    }
    WindowBackend().SetCursorPicture(p);
  } else {
    WindowBackend().SetCursorShape(cursor ? cursor->shape : 0);
  }
  return old;
}

HCURSOR GetCursor() { return currentCursor; }

HCURSOR win::CursorOwningIcon(HICON icon, DWORD xHotspot, DWORD yHotspot) {
  if (!Live(icon)) return nullptr;
  // Counting starts at 1, so a picture cursor never shares the id 0 of the standard ones.
  static uint64_t serial = 0;
  return new HCURSOR__{32512, icon, int(xHotspot), int(yHotspot), ++serial};
}

HCURSOR CreateCursorFromIcon(HICON icon, DWORD xHotspot, DWORD yHotspot) {
  // The copy becomes the cursor's property, and the caller's icon stays its own. CursorOwningIcon
  // itself takes the icon it is given.
  return Live(icon) ? win::CursorOwningIcon(CopyIcon(icon), xHotspot, yHotspot) : nullptr;
}

BOOL DestroyCursor(HCURSOR cursor) {
  if (!cursor || !cursor->icon) return FALSE;  // the standard cursors are shared
  // Otherwise GetCursor and the next SetCursor would return a deleted cursor.
  if (currentCursor == cursor) currentCursor = nullptr;
  DestroyIcon(cursor->icon);
  delete cursor;
  return TRUE;
}

BOOL MessageBeep(UINT) { return TRUE; }
