// Image lists: equal-sized images kept as 32-bit premultiplied pictures, so
// that masked, keyed and alpha images all draw through one blend.

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "platform/win/ControlsInternal.h"

// Stores equal-sized pictures in lists, draws them and converts them to and from icons. Bitmaps
// come in through Take, which cuts a strip into cells and settles each pixel's alpha from the
// source's own alpha, a mask or a key colour; icons come in by being drawn onto an empty image.
// After that only premultiplied pixels remain, so drawing clones an image, tints it or reduces it
// to its mask if asked, and blends the clone. The set of plain bitmaps must change along with the
// images, which is why removal goes through Drop.
struct _IMAGELIST {
  int cx = 16;
  int cy = 16;
  UINT flags = 0;
  COLORREF bk = CLR_NONE;
  // One premultiplied BGRA DIB per image, cx by cy, top-down.
  std::vector<win::Pixels32> images;
  // Images taken from plain colours (no alpha, mask or key colour): they draw
  // opaque, and are handed out as icons the way they came, without alpha.
  std::unordered_set<HBITMAP> plain;
};

namespace {

std::unordered_set<HIMAGELIST>& Lists() {
  static auto* s = new std::unordered_set<HIMAGELIST>();
  return *s;
}

bool Live(HIMAGELIST list) { return list && Lists().count(list); }

win::Pixels32 NewImage(int cx, int cy) { return win::NewPixels32(cx, cy); }

void Free(win::Pixels32& p) {
  if (p.bitmap) DeleteObject(p.bitmap);
  // Resetting the record makes a second Free on it harmless.
  p = win::Pixels32();
}

win::Pixels32 Clone(const win::Pixels32& from) {
  win::Pixels32 p = NewImage(from.width, from.height);
  if (p.bits) memcpy(p.bits, from.bits, size_t(from.width) * size_t(from.height) * 4);
  return p;
}

// An image of the list goes.
void Drop(HIMAGELIST list, win::Pixels32& p) {
  // Goes before the bitmap is deleted: a later bitmap may get the same handle value and would then
  // wrongly count as plain.
  list->plain.erase(p.bitmap);
  Free(p);
}

// How the alpha of each new pixel is decided.
struct Source {
  HBITMAP image = nullptr;
  HBITMAP mask = nullptr;        // set bits: transparent
  COLORREF key = CLR_NONE;       // this colour: transparent
};

// Cuts src into cells of the list's size and appends them (or replaces image at).
int Take(HIMAGELIST list, const Source& src, int at) {
  // Returns the index of the first image stored, or -1 when the source can't be read. A negative
  // at appends; otherwise exactly one cell replaces that image.
  BITMAP bm;
  if (!src.image || !GetObject(src.image, sizeof(bm), &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) return -1;
  // Only whole cells count: a strip 70 wide with 16-pixel cells gives 4 images and leaves out the
  // last 6 columns. A picture narrower than one cell still makes one image.
  const int cells = at >= 0 ? 1 : std::max(1, int(bm.bmWidth) / list->cx);
  win::Pixels32 pic = win::Copy32(src.image, 0, 0, std::min(int(bm.bmWidth), cells * list->cx),
                                  std::min(int(bm.bmHeight), list->cy));
  if (!pic.bitmap) return -1;
  win::Pixels32 mask;
  // A list created without ILC_MASK ignores the mask, and the images then count as plain.
  if (src.mask && (list->flags & ILC_MASK)) mask = win::Copy32(src.mask, 0, 0, pic.width, pic.height);
  // A 32-bit picture whose alpha is all zero has none: its pixels are opaque.
  bool alpha = false;
  // The whole strip is scanned, not each cell, so one pixel with alpha makes the alpha of all its
  // cells count.
  if (bm.bmBitsPixel == 32)
    for (int y = 0; y < pic.height && !alpha; ++y)
      for (int x = 0; x < pic.width && !alpha; ++x) alpha = pic.Row(y)[x * 4 + 3] != 0;
  const int first = at >= 0 ? at : int(list->images.size());
  for (int c = 0; c < cells; ++c) {
    win::Pixels32 img = NewImage(list->cx, list->cy);
    if (!img.bits) break;
    for (int y = 0; y < std::min(list->cy, pic.height); ++y) {
      // The second test stops at the picture's edge; what is left of the cell keeps the zeros from
      // NewImage and stays transparent.
      for (int x = 0; x < list->cx && c * list->cx + x < pic.width; ++x) {
        const uint8_t* s = pic.Row(y) + (c * list->cx + x) * 4;
        uint8_t* d = img.Row(y) + x * 4;
        uint8_t a = alpha ? s[3] : 255;
        // Mask and key colour can only clear a pixel, whatever alpha it had. The bytes lie in the
        // order blue, green, red, so they are turned round for RGB before the key is compared.
        if (mask.bits && (mask.Row(y)[(c * list->cx + x) * 4] != 0)) a = 0;
        if (src.key != CLR_NONE && RGB(s[2], s[1], s[0]) == (src.key & 0xFFFFFF)) a = 0;
        for (int k = 0; k < 3; ++k) d[k] = uint8_t((s[k] * a + 127) / 255);
        d[3] = a;
      }
    }
    if (at >= 0) {
      // The old image leaves the plain set and is freed before its slot is overwritten, since
      // nothing else holds its bitmap.
      Drop(list, list->images[size_t(at)]);
      list->images[size_t(at)] = img;
    } else {
      list->images.push_back(img);
    }
    if (!alpha && !mask.bits && src.key == CLR_NONE) list->plain.insert(img.bitmap);
  }
  Free(pic);
  Free(mask);
  return first;
}

COLORREF Mix(COLORREF a, COLORREF b, int percentB) {
  // Weighted mean in whole percent, rounded down: 200 and 100 at 25 percent give (15000 + 2500) /
  // 100 = 175.
  auto ch = [&](int sa, int sb) { return (sa * (100 - percentB) + sb * percentB) / 100; };
  return RGB(ch(GetRValue(a), GetRValue(b)), ch(GetGValue(a), GetGValue(b)), ch(GetBValue(a), GetBValue(b)));
}

}  // namespace

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int) {
  if (cx <= 0 || cy <= 0 || initial < 0) return nullptr;
  auto* list = new _IMAGELIST;
  list->cx = cx;
  list->cy = cy;
  list->flags = flags;
  // Only reserves memory; the list starts with no images, whatever initial says.
  list->images.reserve(size_t(initial));
  Lists().insert(list);
  return list;
}

BOOL ImageList_Destroy(HIMAGELIST list) {
  if (!Live(list)) return FALSE;
  Lists().erase(list);
  for (auto& img : list->images) Drop(list, img);
  delete list;
  return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST list) { return Live(list) ? int(list->images.size()) : 0; }

// Shrinking frees images from the end; growing adds fully transparent ones, to be filled later by
// a replace call.
BOOL ImageList_SetImageCount(HIMAGELIST list, UINT count) {
  if (!Live(list)) return FALSE;
  while (list->images.size() > count) {
    Drop(list, list->images.back());
    list->images.pop_back();
  }
  while (list->images.size() < count) list->images.push_back(NewImage(list->cx, list->cy));
  return TRUE;
}

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask) {
  if (!Live(list)) return -1;
  return Take(list, Source{image, mask, CLR_NONE}, -1);
}

int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF maskColor) {
  if (!Live(list)) return -1;
  // The key colour works without ILC_MASK, as that flag only governs mask bitmaps.
  return Take(list, Source{image, nullptr, maskColor}, -1);
}

BOOL ImageList_Replace(HIMAGELIST list, int index, HBITMAP image, HBITMAP mask) {
  if (!Live(list) || index < 0 || index >= int(list->images.size())) return FALSE;
  return Take(list, Source{image, mask, CLR_NONE}, index) >= 0;
}

int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon) {
  // An index of -1 is allowed and means append; the result is the index where the icon ended up.
  if (!Live(list) || index < -1 || index >= int(list->images.size())) return -1;
  win::Pixels32 img = NewImage(list->cx, list->cy);
  if (!img.bits) return -1;
  // Drawn over transparent black, the icon leaves its premultiplied pixels and alpha.
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, img.bitmap);
  // The size is passed explicitly, so an icon of another size is scaled to fit the cell.
  const BOOL ok = DrawIconEx(dc, 0, 0, icon, list->cx, list->cy, 0, nullptr, DI_NORMAL);
  SelectObject(dc, old);
  DeleteDC(dc);
  if (!ok) {
    Free(img);
    return -1;
  }
  if (index < 0) {
    list->images.push_back(img);
    return int(list->images.size()) - 1;
  }
  Drop(list, list->images[size_t(index)]);
  // The new bitmap is not added to the plain set, so ImageList_GetIcon later returns it with its
  // alpha.
  list->images[size_t(index)] = img;
  return index;
}

BOOL ImageList_Remove(HIMAGELIST list, int index) {
  if (!Live(list)) return FALSE;
  // Index -1 empties the list. Removing a single image moves those after it down by one, so
  // indexes held by callers change.
  if (index == -1) return ImageList_SetImageCount(list, 0);
  if (index < 0 || index >= int(list->images.size())) return FALSE;
  Drop(list, list->images[size_t(index)]);
  list->images.erase(list->images.begin() + index);
  return TRUE;
}

BOOL ImageList_DrawEx(HIMAGELIST list, int index, HDC dc, int x, int y, int dx, int dy, COLORREF bk, COLORREF fg,
                      UINT style) {
  if (!Live(list) || !dc || index < 0 || index >= int(list->images.size())) return FALSE;
  const win::Pixels32& img = list->images[size_t(index)];
  // A smaller size shows part of the image; it never stretches.
  dx = dx <= 0 ? list->cx : std::min(dx, list->cx);
  dy = dy <= 0 ? list->cy : std::min(dy, list->cy);
  // The default is resolved first, then ILD_TRANSPARENT overrides any background, including the
  // list's own.
  if (bk == CLR_DEFAULT) bk = list->bk;
  if (style & ILD_TRANSPARENT) bk = CLR_NONE;
  // Tinting and mask drawing write into the pixels, so they work on a clone and leave the stored
  // image unchanged.
  win::Pixels32 work = Clone(img);
  if (!work.bits) return FALSE;
  if (style & ILD_MASK) {
    // The mask itself: black where the image shows, white where it is transparent.
    for (int py = 0; py < work.height; ++py)
      for (int px = 0; px < work.width; ++px) {
        uint8_t* p = work.Row(py) + px * 4;
        // Any nonzero alpha counts as showing, so soft edges belong to the black part.
        const uint8_t v = p[3] ? 0 : 255;
        p[0] = p[1] = p[2] = v;
        p[3] = 255;
      }
  } else if ((style & (ILD_BLEND25 | ILD_BLEND50)) && fg != CLR_NONE) {
    const COLORREF tint = fg == CLR_DEFAULT ? GetSysColor(COLOR_HIGHLIGHT) : fg;
    const int percent = (style & ILD_BLEND50) ? 50 : 25;
    for (int py = 0; py < work.height; ++py)
      for (int px = 0; px < work.width; ++px) {
        uint8_t* p = work.Row(py) + px * 4;
        const uint8_t a = p[3];
        // The pixels are premultiplied, so the tint is scaled by the same alpha before mixing. At
        // alpha 128 a tint channel of 255 becomes 128, and mixed half and half with 100 gives 114.
        // Unscaled, it would colour the transparent pixels.
        const COLORREF t = Mix(RGB(p[2], p[1], p[0]), RGB(GetRValue(tint) * a / 255, GetGValue(tint) * a / 255,
                                                          GetBValue(tint) * a / 255),
                               percent);
        p[0] = GetBValue(t);
        p[1] = GetGValue(t);
        p[2] = GetRValue(t);
      }
  }
  // The mask picture is opaque and would cover the background anyway.
  if (bk != CLR_NONE && !(style & ILD_MASK)) {
    HBRUSH b = CreateSolidBrush(bk);
    RECT r{x, y, x + dx, y + dy};
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  HDC src = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(src, work.bitmap);
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // Source and target have the same size, so a smaller dx or dy cuts off the right or bottom
  // instead of scaling.
  const BOOL ok = AlphaBlend(dc, x, y, dx, dy, src, 0, 0, dx, dy, bf);
  SelectObject(src, old);
  DeleteDC(src);
  Free(work);
  return ok;
}

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style) {
  // Zero sizes mean the full image; the default colours stand for the list's background and the
  // system highlight.
  return ImageList_DrawEx(list, index, dc, x, y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, style);
}

HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT) {
  if (!Live(list) || index < 0 || index >= int(list->images.size())) return nullptr;
  const win::Pixels32& img = list->images[size_t(index)];
  // The icon's colour bitmap carries straight alpha (none for an image of plain
  // colours); its mask marks the clear pixels.
  const bool plain = list->plain.count(img.bitmap) != 0;
  win::Pixels32 color = NewImage(list->cx, list->cy);
  HBITMAP mask = CreateBitmap(list->cx, list->cy, 1, 1, nullptr);
  if (!color.bits || !mask) {
    Free(color);
    if (mask) DeleteObject(mask);
    return nullptr;
  }
  HDC mdc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mdc, mask);
  RECT all{0, 0, list->cx, list->cy};
  // The mask starts black, meaning opaque throughout; runs of clear pixels are then painted white
  // row by row.
  FillRect(mdc, &all, HBRUSH(GetStockObject(BLACK_BRUSH)));
  for (int y = 0; y < list->cy; ++y) {
    int runStart = -1;
    // Goes one step past the row so that a run reaching the right edge is closed. With cx = 4 and
    // pixels 2 and 3 clear, x = 4 ends the run and fills 2 to 4.
    for (int x = 0; x <= list->cx; ++x) {
      const bool clear = x < list->cx && img.Row(y)[x * 4 + 3] == 0;
      if (x < list->cx) {
        const uint8_t* s = img.Row(y) + x * 4;
        uint8_t* d = color.Row(y) + x * 4;
        const uint8_t a = s[3];
        // Undoes the premultiplication: 100 at alpha 128 becomes (25500 + 64) / 128 = 199. The min
        // keeps rounding from wrapping a byte, and clear pixels avoid a division by zero.
        for (int k = 0; k < 3; ++k) d[k] = a ? uint8_t(std::min(255, (s[k] * 255 + a / 2) / a)) : 0;
        // With alpha zero everywhere, CreateIconIndirect finds none and takes transparency from
        // the mask instead.
        d[3] = plain ? 0 : a;
      }
      if (clear && runStart < 0) runStart = x;
      if (!clear && runStart >= 0) {
        RECT r{runStart, y, x, y + 1};
        FillRect(mdc, &r, HBRUSH(GetStockObject(WHITE_BRUSH)));
        runStart = -1;
      }
    }
  }
  // The mask must leave this DC before CreateIconIndirect, which selects it into DCs of its own.
  SelectObject(mdc, old);
  DeleteDC(mdc);
  ICONINFO info;
  info.hbmColor = color.bitmap;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  // The icon keeps its own duplicates, so both working bitmaps can go, even if creation failed.
  Free(color);
  DeleteObject(mask);
  return icon;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
  if (!Live(list) || !cx || !cy) return FALSE;
  *cx = list->cx;
  *cy = list->cy;
  return TRUE;
}

BOOL ImageList_SetIconSize(HIMAGELIST list, int cx, int cy) {
  if (!Live(list) || cx <= 0 || cy <= 0) return FALSE;
  // Existing images have the old dimensions, and the drawing code relies on them matching cx and
  // cy, so the list is emptied first.
  ImageList_SetImageCount(list, 0);
  list->cx = cx;
  list->cy = cy;
  return TRUE;
}

COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF color) {
  if (!Live(list)) return CLR_NONE;
  const COLORREF old = list->bk;
  list->bk = color;
  return old;
}

COLORREF ImageList_GetBkColor(HIMAGELIST list) { return Live(list) ? list->bk : CLR_NONE; }

HIMAGELIST ImageList_Duplicate(HIMAGELIST list) {
  if (!Live(list)) return nullptr;
  HIMAGELIST copy = ImageList_Create(list->cx, list->cy, list->flags, int(list->images.size()), 4);
  copy->bk = list->bk;
  for (const auto& img : list->images) {
    copy->images.push_back(Clone(img));
    // The plain set is keyed by bitmap handle, so the clone's handle has to be entered, not the
    // original's.
    if (list->plain.count(img.bitmap)) copy->plain.insert(copy->images.back().bitmap);
  }
  return copy;
}
