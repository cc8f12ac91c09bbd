// Handles, bitmaps, pens, brushes, stock objects and the fixed system colours.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/gdi/GdiInternal.h"

namespace gdi {
namespace {

// Makes, tracks, describes and destroys drawing objects, beside a set of rectangle helpers that
// stand alone. Creation ends in Register, which puts the object's address in one process-wide set;
// Lookup accepts a handle only while the set holds it, and DeleteObject takes it out before
// freeing it. Bitmaps are all built by NewBitmap, and their pixels are written in two steps:
// Encode turns a colour into the stored value, then WriteEncoded or FillSpan puts that value in
// place. Stock objects come into being at the first GetStockObject call. The colour overrides are
// atomic pointers, read afresh at each use.
std::mutex& RegistryLock() {
  static std::mutex m;
  return m;
}
std::unordered_set<Object*>& Registry() {
  static auto* set = new std::unordered_set<Object*>;  // outlives static destructors of callers
  return *set;
}

}  // namespace

void Register(Object* obj) {
  std::lock_guard lock(RegistryLock());
  Registry().insert(obj);
}

void Unregister(Object* obj) {
  std::lock_guard lock(RegistryLock());
  Registry().erase(obj);
}

// The handle is only compared as an address until the set is known to hold it, so a stale or
// made-up handle is never dereferenced. Type 0 accepts any object, and OBJ_DC also accepts a
// memory DC, though asking for OBJ_MEMDC does not accept a plain one. The lock ends with the
// return, so the caller must see to it that the object is not deleted while in use.
Object* Lookup(HGDIOBJ handle, DWORD type) {
  if (!handle) return nullptr;
  Object* obj = static_cast<Object*>(handle);
  std::lock_guard lock(RegistryLock());
  if (!Registry().count(obj)) return nullptr;
  if (type && obj->type != type && !(type == OBJ_DC && obj->type == OBJ_MEMDC)) return nullptr;
  return obj;
}

}  // namespace gdi

using namespace gdi;

// ---- Rectangles ----

BOOL SetRect(RECT* r, int left, int top, int right, int bottom) {
  if (!r) return FALSE;
  *r = RECT{left, top, right, bottom};
  return TRUE;
}
BOOL SetRectEmpty(RECT* r) { return SetRect(r, 0, 0, 0, 0); }
// Right and bottom edges are exclusive, so equal edges already mean empty, as do crossed ones and
// a null pointer.
BOOL IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
BOOL OffsetRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return TRUE;
}
// Negative amounts shrink, and may cross the edges: {10, 10, 20, 20} inflated by -6 both ways
// becomes {16, 16, 14, 14}, which IsRectEmpty reports as empty.
BOOL InflateRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE;
  r->left -= dx;
  r->right += dx;
  r->top -= dy;
  r->bottom += dy;
  return TRUE;
}
BOOL IntersectRect(RECT* dst, const RECT* a, const RECT* b) {
  if (!dst || !a || !b) return FALSE;
  // Built in a local first, so dst may be the same rectangle as a or b. Rectangles that merely
  // touch give equal edges here and count as not intersecting.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    *dst = RECT{};
    return FALSE;
  }
  *dst = r;
  return TRUE;
}
BOOL UnionRect(RECT* dst, const RECT* a, const RECT* b) {
  if (!dst || !a || !b) return FALSE;
  // An empty rectangle is left out altogether; otherwise its coordinates would stretch the union
  // towards a place that covers nothing.
  if (IsRectEmpty(a)) {
    *dst = IsRectEmpty(b) ? RECT{} : *b;
  } else if (IsRectEmpty(b)) {
    *dst = *a;
  } else {
    *dst = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
  }
  return !IsRectEmpty(dst);
}
BOOL PtInRect(const RECT* r, POINT p) {
  // Left and top belong to the rectangle, right and bottom do not, so a point on the edge shared
  // by two neighbours lies in just one of them.
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
BOOL EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

// ---- Bitmaps ----

HBITMAP__::~HBITMAP__() {
  // Pixels laid over caller memory stay the caller's; only those from calloc in NewBitmap are
  // freed here.
  if (ownsBits) std::free(bits);
}

// Gives the pixel as a colour with blue in the low byte, then green, then red. The high byte is
// zero except for Bgra32, which returns its fourth byte as stored. Coordinates are not checked, so
// the caller must clip first.
uint32_t HBITMAP__::Read(int x, int y) const {
  const uint8_t* row = Row(y);
  auto pal = [&](unsigned i) {
    // A stored index can exceed a short palette, for instance 20 in an 8-bit bitmap with 16
    // colours; it reads as black instead of running past the colours that were given.
    if (int(i) >= paletteSize) return 0u;
    const RGBQUAD& q = palette[i];
    return (uint32_t(q.rgbRed) << 16) | (uint32_t(q.rgbGreen) << 8) | q.rgbBlue;
  };
  switch (kind) {
    case PixKind::Pal1:
      // The leftmost pixel is the highest bit: x = 10 is in byte 1, at bit 7 - 2 = 5.
      return pal((row[x >> 3] >> (7 - (x & 7))) & 1);
    case PixKind::Pal4:
      // Even x sits in the high half of the byte, odd x in the low half.
      return pal((x & 1) ? (row[x >> 1] & 15) : (row[x >> 1] >> 4));
    case PixKind::Pal8:
      return pal(row[x]);
    case PixKind::Rgb555: {
      const unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
      const unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
      // The top bits are repeated at the bottom so that the full range is reached: 31 becomes 248
      // | 7 = 255, where a plain shift would stop at 248. 16 becomes 128 | 4 = 132.
      return (((r << 3) | (r >> 2)) << 16) | (((g << 3) | (g >> 2)) << 8) | ((b << 3) | (b >> 2));
    }
    case PixKind::Rgb565: {
      const unsigned v = row[2 * x] | (row[2 * x + 1] << 8);
      const unsigned r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
      // Green has six bits here, so its shifts differ: 63 becomes 252 | 3 = 255.
      return (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
    }
    case PixKind::Bgr24:
      return row[3 * x] | (row[3 * x + 1] << 8) | (uint32_t(row[3 * x + 2]) << 16);
    case PixKind::Bgra32: {
      uint32_t v;
      std::memcpy(&v, row + 4 * x, 4);
      return v;
    }
  }
  return 0;
}

// Returns what WriteEncoded takes: a palette index or the packed 16-bit value, without conversion
// to a colour. Copying between bitmaps of one kind and palette this way loses nothing, whereas
// going through Read and Encode could move an index to an earlier entry of the same colour.
uint32_t HBITMAP__::ReadStored(int x, int y) const {
  const uint8_t* row = Row(y);
  switch (kind) {
    case PixKind::Pal1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case PixKind::Pal4: return (x & 1) ? (row[x >> 1] & 15) : (row[x >> 1] >> 4);
    case PixKind::Pal8: return row[x];
    case PixKind::Rgb555:
    case PixKind::Rgb565: return row[2 * x] | (row[2 * x + 1] << 8);
    // At 24 and 32 bits the stored value is the colour itself.
    default: return Read(x, y);
  }
}

// The nearest-colour search walks the palette, so a caller filling many pixels with one colour
// should encode it once and reuse the result. With no palette entries the answer is index 0.
uint32_t HBITMAP__::Encode(uint32_t bgra) const {
  const int r = (bgra >> 16) & 255, g = (bgra >> 8) & 255, b = bgra & 255;
  switch (kind) {
    case PixKind::Pal1:
    case PixKind::Pal4:
    case PixKind::Pal8: {
      // Nearest palette entry; the first of equals wins.
      int best = 0, bestDist = 1 << 30;
      for (int i = 0; i < paletteSize; ++i) {
        const int dr = palette[i].rgbRed - r, dg = palette[i].rgbGreen - g, db = palette[i].rgbBlue - b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDist) {
          bestDist = d;
          best = i;
          if (d == 0) break;
        }
      }
      return uint32_t(best);
    }
    case PixKind::Rgb555:
      return uint32_t(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
    case PixKind::Rgb565:
      // The low bits are dropped, which undoes the widening in Read exactly. Red 255, green 128,
      // blue 64 give 31, 32 and 8, packed as 0xFC08.
      return uint32_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    case PixKind::Bgr24:
    case PixKind::Bgra32:
      return bgra;
  }
  return 0;
}

// Expects a value already in this bitmap's stored form, from Encode or ReadStored. Neither
// coordinates nor palette range are checked.
void HBITMAP__::WriteEncoded(int x, int y, uint32_t v) {
  uint8_t* row = Row(y);
  switch (kind) {
    case PixKind::Pal1: {
      // Eight pixels share the byte, so only the bit under the mask may change.
      const uint8_t mask = uint8_t(0x80 >> (x & 7));
      row[x >> 3] = (v & 1) ? (row[x >> 3] | mask) : (row[x >> 3] & ~mask);
      break;
    }
    case PixKind::Pal4:
      // The other half of the byte is another pixel and is kept: writing 0xA over 0x37 gives 0x3A
      // at odd x and 0xA7 at even x.
      row[x >> 1] = (x & 1) ? ((row[x >> 1] & 0xF0) | (v & 15)) : ((row[x >> 1] & 0x0F) | ((v & 15) << 4));
      break;
    case PixKind::Pal8:
      row[x] = uint8_t(v);
      break;
    case PixKind::Rgb555:
    case PixKind::Rgb565:
      row[2 * x] = uint8_t(v);
      row[2 * x + 1] = uint8_t(v >> 8);
      break;
    case PixKind::Bgr24:
      row[3 * x] = uint8_t(v);
      row[3 * x + 1] = uint8_t(v >> 8);
      row[3 * x + 2] = uint8_t(v >> 16);
      break;
    case PixKind::Bgra32:
      std::memcpy(row + 4 * x, &v, 4);
      break;
  }
}

// Fills [x0, x1) of one row with a stored value; the caller clips to the bitmap. Whole-byte and
// whole-word pixels are filled in bulk, the other kinds pixel by pixel.
void HBITMAP__::FillSpan(int y, int x0, int x1, uint32_t v) {
  // A reversed span must stop here, since its negative length would turn into a huge size_t below.
  if (x0 >= x1) return;
  uint8_t* row = Row(y);
  switch (kind) {
    case PixKind::Pal8:
      std::memset(row + x0, int(v & 255), size_t(x1 - x0));
      break;
    case PixKind::Bgra32: {
      uint32_t* p = reinterpret_cast<uint32_t*>(row) + x0;
      std::fill(p, p + (x1 - x0), v);
      break;
    }
    default:
      for (int x = x0; x < x1; ++x) WriteEncoded(x, y, v);
  }
}

namespace {

constexpr size_t kMaxImageBytes = size_t(1) << 31;  // image sizes are signed 32-bit in the interface
std::atomic<size_t> gImageByteLimit{kMaxImageBytes};

const RGBQUAD* ColorTable(const BITMAPINFO* info) {
  return reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(info) + info->bmiHeader.biSize);
}

// external: caller-owned pixel memory to lay the bitmap over, or null to allocate zeroed pixels.
HBITMAP NewBitmap(int width, int height, bool topDown, int bitCount, PixKind kind, uint8_t* external) {
  if (width <= 0 || height <= 0 || width > gdi::kMaxBitmapDimension || height > gdi::kMaxBitmapDimension) return nullptr;
  const size_t stride = size_t(DibStride(width, bitCount));
  const size_t bytes = stride * size_t(height);
  // The limit itself is refused too, so at its highest setting the size still fits a signed 32-bit
  // integer. The dimensions were bounded above before being multiplied.
  if (bytes >= gImageByteLimit.load(std::memory_order_relaxed)) return nullptr;
  // Held by a unique_ptr until registered, so a failed allocation or insertion frees the object.
  auto bmp = std::make_unique<HBITMAP__>();
  if (external) {
    bmp->bits = external;
    bmp->ownsBits = false;
  } else {
    // Large pixel memory comes straight from the system, already zero: nothing
    // touches a page before the first paint does (a window's back buffer is
    // made when the window is, well before anything is drawn into it).
    bmp->bits = static_cast<uint8_t*>(std::calloc(1, bytes));
    if (!bmp->bits) return nullptr;
  }
  bmp->width = width;
  bmp->height = height;
  bmp->topDown = topDown;
  bmp->bitCount = bitCount;
  bmp->kind = kind;
  bmp->stride = int(stride);
  Register(bmp.get());
  return bmp.release();
}

}  // namespace

// Zero, or a value above the maximum, restores the maximum. The former limit is returned so that a
// caller can put it back; bitmaps already made are unaffected.
size_t SetImageByteLimit(size_t bytes) {
  return gImageByteLimit.exchange(bytes == 0 || bytes > kMaxImageBytes ? kMaxImageBytes : bytes);
}

// The DC is ignored and only DIB_RGB_COLORS tables are taken. The section handle is used directly
// as a pointer to pixel memory, offset bytes in, and that memory must outlive the bitmap. bitsOut
// is cleared first, so it is null after any failure.
HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bitsOut, HANDLE section, DWORD offset) {
  if (bitsOut) *bitsOut = nullptr;
  if (!info || usage != DIB_RGB_COLORS || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // INT32_MIN has no positive counterpart, and a negative height is negated below.
  if (h.biHeight == INT32_MIN || h.biPlanes != 1) return nullptr;
  const RGBQUAD* table = ColorTable(info);
  PixKind kind;
  switch (h.biBitCount) {
    case 1: kind = PixKind::Pal1; break;
    case 4: kind = PixKind::Pal4; break;
    case 8: kind = PixKind::Pal8; break;
    // 16 bits means 5-5-5 unless the masks below say otherwise.
    case 16: kind = PixKind::Rgb555; break;
    case 24: kind = PixKind::Bgr24; break;
    case 32: kind = PixKind::Bgra32; break;
    default: return nullptr;
  }
  if (h.biCompression == BI_BITFIELDS) {
    // With BI_BITFIELDS three channel masks stand where a colour table would. Just the 5-6-5 and
    // 5-5-5 layouts at 16 bits and the usual byte order at 32 are accepted, since the pixel code
    // knows no others.
    DWORD masks[3];
    std::memcpy(masks, table, sizeof masks);
    if (h.biBitCount == 16 && masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F) {
      kind = PixKind::Rgb565;
    } else if (h.biBitCount == 16 && masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F) {
      kind = PixKind::Rgb555;
    } else if (!(h.biBitCount == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF)) {
      return nullptr;
    }
  } else if (h.biCompression != BI_RGB) {
    return nullptr;
  }
  // A negative height means that the top row comes first in memory.
  HBITMAP bmp = NewBitmap(h.biWidth, h.biHeight < 0 ? -h.biHeight : h.biHeight, h.biHeight < 0, h.biBitCount,
                          kind, section ? static_cast<uint8_t*>(section) + offset : nullptr);
  if (!bmp) return nullptr;
  if (h.biBitCount <= 8) {
    const int full = 1 << h.biBitCount;
    // A count of zero, or one too large for the depth, means a full table: at 8 bits, biClrUsed 16
    // reads 16 entries and 0 reads 256. The entries are copied, so the caller's info may go away
    // afterwards.
    bmp->paletteSize = (h.biClrUsed > 0 && h.biClrUsed < DWORD(full)) ? int(h.biClrUsed) : full;
    for (int i = 0; i < bmp->paletteSize; ++i) bmp->palette[i] = table[i];
  }
  if (bitsOut) *bitsOut = bmp->bits;
  return bmp;
}

// Always 32 bits with the bottom row first, whatever the DC.
HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  return NewBitmap(width, height, false, 32, PixKind::Bgra32, nullptr);
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
  if (planes != 1) return nullptr;
  BITMAPINFO256 bi;
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // device bitmaps are given top row first
  bi.bmiHeader.biBitCount = WORD(bitCount);
  if (bitCount == 1) {
    // A set bit is white and a clear one black.
    bi.bmiColors[0] = RGBQUAD{0, 0, 0, 0};
    bi.bmiColors[1] = RGBQUAD{255, 255, 255, 0};
  }
  HBITMAP bmp = CreateDIBSection(nullptr, bi.info(), DIB_RGB_COLORS, nullptr, nullptr, 0);
  if (!bmp) return nullptr;
  bmp->monochrome = bitCount == 1;
  if (bits) {
    // Rows of device bitmaps passed in are padded to 2 bytes only.
    const int srcStride = ((width * int(bitCount) + 15) / 16) * 2;
    for (int y = 0; y < height; ++y)
      std::memcpy(bmp->Row(y), static_cast<const uint8_t*>(bits) + size_t(y) * srcStride, size_t(srcStride));
  }
  return bmp;
}

BOOL GdiFlush() { return TRUE; }

// ---- Pens and brushes ----

HPEN CreatePenIndirect(const LOGPEN* pen) {
  if (!pen) return nullptr;
  // The colour is taken as given; the pen colour override applies in CreatePen alone.
  auto* p = new HPEN__;
  p->log = *pen;
  Register(p);
  return p;
}

namespace {
std::atomic<TPenColorOverride> penColorOverride{nullptr};
}

void SetPenColorOverride(TPenColorOverride fn) { penColorOverride = fn; }
TPenColorOverride GetPenColorOverride() { return penColorOverride.load(); }

HPEN CreatePen(int style, int width, COLORREF color) {
  LOGPEN log;
  log.lopnStyle = UINT(style);
  log.lopnWidth.x = width;
  // Loaded once into a local, so another thread clearing the override between the test and the
  // call cannot leave a null pointer to call.
  if (TPenColorOverride o = penColorOverride.load()) color = o(color);
  log.lopnColor = color;
  return CreatePenIndirect(&log);
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) {
  if (!brush) return nullptr;
  auto* b = new HBRUSH__;
  b->log = *brush;
  Register(b);
  return b;
}

HBRUSH CreateSolidBrush(COLORREF color) {
  LOGBRUSH log;
  log.lbColor = color;
  return CreateBrushIndirect(&log);
}

// ---- Fonts ----
// A font object holds what was asked for; its face is resolved where text is
// measured or drawn (Fonts.cpp), so a program that never does either needs
// no font library.

HFONT CreateFontIndirect(const LOGFONT* font) {
  if (!font) return nullptr;
  auto* f = new HFONT__;
  f->log = *font;
  // The caller's name may fill the whole array, and later readers need it terminated.
  f->log.lfFaceName[LF_FACESIZE - 1] = 0;
  Register(f);
  return f;
}

HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                 DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                 DWORD pitchAndFamily, const char* faceName) {
  LOGFONT lf;
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = BYTE(italic);
  lf.lfUnderline = BYTE(underline);
  lf.lfStrikeOut = BYTE(strikeOut);
  lf.lfCharSet = BYTE(charSet);
  lf.lfOutPrecision = BYTE(outPrecision);
  lf.lfClipPrecision = BYTE(clipPrecision);
  lf.lfQuality = BYTE(quality);
  lf.lfPitchAndFamily = BYTE(pitchAndFamily);
  // strncpy adds no terminator to a name that is too long; the last byte is set in
  // CreateFontIndirect.
  if (faceName) std::strncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
  return CreateFontIndirect(&lf);
}

// ---- Stock objects ----

namespace {

// Slots are indexed by the stock object numbers, and numbers without an object stay null. The
// objects are made by the ordinary creation calls, so they are registered like any other.
struct StockObjects {
  std::array<HGDIOBJ, 20> objs{};
  StockObjects() {
    auto brush = [](UINT style, COLORREF c) {
      LOGBRUSH lb;
      lb.lbStyle = style;
      lb.lbColor = c;
      return CreateBrushIndirect(&lb);
    };
    objs[WHITE_BRUSH] = brush(BS_SOLID, RGB(255, 255, 255));
    objs[LTGRAY_BRUSH] = brush(BS_SOLID, RGB(192, 192, 192));
    objs[GRAY_BRUSH] = brush(BS_SOLID, RGB(128, 128, 128));
    objs[DKGRAY_BRUSH] = brush(BS_SOLID, RGB(64, 64, 64));
    objs[BLACK_BRUSH] = brush(BS_SOLID, RGB(0, 0, 0));
    objs[NULL_BRUSH] = brush(BS_NULL, 0);
    // Stock pens pass through CreatePen, so a pen colour override in place when they are first
    // built becomes part of them; brushes have no such step.
    objs[WHITE_PEN] = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
    objs[BLACK_PEN] = CreatePen(PS_SOLID, 1, 0);
    objs[NULL_PEN] = CreatePen(PS_NULL, 1, 0);
    LOGFONT lf;
    // A negative height asks for a character height, not a line cell height.
    lf.lfHeight = -11;
    std::strcpy(lf.lfFaceName, "DejaVu Sans");
    objs[SYSTEM_FONT] = CreateFontIndirect(&lf);
    objs[DEFAULT_GUI_FONT] = CreateFontIndirect(&lf);
    // DC_BRUSH and DC_PEN paint in the DC's own colours (SetDCBrushColor, SetDCPenColor).
    objs[DC_BRUSH] = brush(BS_SOLID, RGB(255, 255, 255));
    objs[DC_PEN] = CreatePen(PS_SOLID, 1, 0);
    // Marked so that DeleteObject refuses them: these handles are shared by the whole program.
    for (HGDIOBJ o : objs)
      if (o) static_cast<Object*>(o)->stock = true;
  }
};

}  // namespace

HGDIOBJ GetStockObject(int index) {
  // Built once, on first use; the language makes threads arriving meanwhile wait for the
  // constructor.
  static StockObjects stock;
  if (index < 0 || index >= int(stock.objs.size())) return nullptr;
  return stock.objs[size_t(index)];
}

DWORD GetObjectType(HGDIOBJ obj) {
  Object* o = Lookup(obj);
  return o ? o->type : 0;
}

// Copies at most size bytes and returns the number copied, or 0 for a dead handle or a type not
// described here. With a null out it returns the size needed instead.
int GetObject(HGDIOBJ handle, int size, void* out) {
  Object* o = Lookup(handle);
  if (!o) return 0;
  auto give = [&](const void* data, int bytes) {
    if (!out) return bytes;
    const int n = std::min(size, bytes);
    if (n <= 0) return 0;
    std::memcpy(out, data, size_t(n));
    return n;
  };
  switch (o->type) {
    case OBJ_BITMAP: {
      auto* b = static_cast<HBITMAP__*>(o);
      DIBSECTION ds;
      ds.dsBm.bmWidth = b->width;
      ds.dsBm.bmHeight = b->height;
      ds.dsBm.bmWidthBytes = b->stride;
      ds.dsBm.bmPlanes = 1;
      ds.dsBm.bmBitsPixel = WORD(b->bitCount);
      ds.dsBm.bmBits = b->bits;
      ds.dsBmih.biWidth = b->width;
      // The sign carries the row order, the same convention CreateDIBSection reads.
      ds.dsBmih.biHeight = b->topDown ? -b->height : b->height;
      ds.dsBmih.biBitCount = WORD(b->bitCount);
      ds.dsBmih.biSizeImage = DWORD(b->stride) * DWORD(b->height);
      ds.dsBmih.biClrUsed = DWORD(b->paletteSize);
      if (b->kind == PixKind::Rgb565) {
        ds.dsBmih.biCompression = BI_BITFIELDS;
        ds.dsBitfields[0] = 0xF800;
        ds.dsBitfields[1] = 0x07E0;
        ds.dsBitfields[2] = 0x001F;
      } else if (b->kind == PixKind::Rgb555) {
        ds.dsBitfields[0] = 0x7C00;
        ds.dsBitfields[1] = 0x03E0;
        ds.dsBitfields[2] = 0x001F;
      }
      // DIBSECTION begins with its BITMAP, so a caller with less room than the full structure gets
      // just that leading part. A null out with a small size therefore reports the size of a
      // BITMAP.
      return give(&ds, size >= int(sizeof(DIBSECTION)) ? int(sizeof(DIBSECTION)) : int(sizeof(BITMAP)));
    }
    case OBJ_PEN:
      return give(&static_cast<HPEN__*>(o)->log, sizeof(LOGPEN));
    case OBJ_BRUSH:
      return give(&static_cast<HBRUSH__*>(o)->log, sizeof(LOGBRUSH));
    case OBJ_FONT:
      return give(&static_cast<HFONT__*>(o)->log, sizeof(LOGFONT));
    default:
      return 0;
  }
}

BOOL DeleteObject(HGDIOBJ handle) {
  Object* o = Lookup(handle);
  // An object still selected somewhere would leave a dangling handle there, so it must be
  // deselected first. DCs are refused here as well.
  if (!o || o->stock || o->selectedCount > 0 || o->type == OBJ_DC || o->type == OBJ_MEMDC) return FALSE;
  // Removed from the set before its memory is released, so Lookup cannot find an address that is
  // already freed. The delete below goes through the base class and needs its destructor to be
  // virtual for pixels to be freed.
  Unregister(o);
  delete o;
  return TRUE;
}

// ---- System colours ----

namespace {
std::atomic<TSysColorOverride> sysColorOverride{nullptr};
}

void SetSysColorOverride(TSysColorOverride fn) { sysColorOverride = fn; }
TSysColorOverride GetSysColorOverride() { return sysColorOverride.load(); }

COLORREF GetSysColor(int index) {
  // The override may decline an index by returning false, and the built-in colour then stands.
  if (TSysColorOverride o = sysColorOverride.load()) {
    COLORREF c = 0;
    if (o(index, &c, nullptr)) return c;
  }
  return GetSystemOwnColor(index);
}

// Never consults the override, so an override can call it for the default colour; calling
// GetSysColor from there would recurse.
COLORREF GetSystemOwnColor(int index) {
  static const COLORREF table[31] = {
      RGB(200, 200, 200),  // COLOR_SCROLLBAR
      RGB(0, 128, 128),    // COLOR_BACKGROUND
      RGB(0, 84, 227),     // COLOR_ACTIVECAPTION
      RGB(122, 150, 223),  // COLOR_INACTIVECAPTION
      RGB(255, 255, 255),  // COLOR_MENU
      RGB(255, 255, 255),  // COLOR_WINDOW
      RGB(0, 0, 0),        // COLOR_WINDOWFRAME
      RGB(0, 0, 0),        // COLOR_MENUTEXT
      RGB(0, 0, 0),        // COLOR_WINDOWTEXT
      RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
      RGB(212, 208, 200),  // COLOR_ACTIVEBORDER
      RGB(212, 208, 200),  // COLOR_INACTIVEBORDER
      RGB(128, 128, 128),  // COLOR_APPWORKSPACE
      RGB(49, 106, 197),   // COLOR_HIGHLIGHT
      RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
      RGB(236, 233, 216),  // COLOR_BTNFACE
      RGB(172, 168, 153),  // COLOR_BTNSHADOW
      RGB(172, 168, 153),  // COLOR_GRAYTEXT
      RGB(0, 0, 0),        // COLOR_BTNTEXT
      RGB(216, 228, 248),  // COLOR_INACTIVECAPTIONTEXT
      RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
      RGB(113, 111, 100),  // COLOR_3DDKSHADOW
      RGB(241, 239, 226),  // COLOR_3DLIGHT
      RGB(0, 0, 0),        // COLOR_INFOTEXT
      RGB(255, 255, 225),  // COLOR_INFOBK
      RGB(181, 181, 181),  // 25 (unused)
      RGB(0, 0, 128),      // COLOR_HOTLIGHT
      RGB(61, 149, 255),   // COLOR_GRADIENTACTIVECAPTION
      RGB(157, 185, 235),  // COLOR_GRADIENTINACTIVECAPTION
      RGB(49, 106, 197),   // COLOR_MENUHILIGHT
      RGB(236, 233, 216),  // COLOR_MENUBAR
  };
  // An index out of range gives 0, which cannot be told from a black entry.
  return (index >= 0 && index < 31) ? table[index] : 0;
}
