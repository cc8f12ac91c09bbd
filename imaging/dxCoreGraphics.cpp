#include "imaging/dxCoreGraphics.h"

#include <cstring>
#include <vector>

TColor dxAlphaColorToColor(TdxAlphaColor Color) {
  uint8_t alpha;
  return dxAlphaColorToColor(Color, alpha);
}

TColor dxAlphaColorToColor(TdxAlphaColor Color, uint8_t& Alpha) {
  Alpha = uint8_t(Color >> 24);
  if (Color == dxacNone) return clNone;
  if (Color == dxacDefault) return clDefault;
  return TColor(((Color >> 16) & 0xFF) | (Color & 0xFF00) | ((Color & 0xFF) << 16));
}

int GetBitmapBitsPerPixel(TBitmap* Bitmap) {
  switch (Bitmap->PixelFormat()) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    default: return 32;
  }
}

namespace {

// Copies Rows picture rows from FirstRow on into Bits (32-bit pixels, Rows rows of
// Width) through a DIB section laid over that memory; the rows land bottom-up in
// memory unless TopDown.
bool ReadRows(HDC Dc, HDC Source, int Width, int FirstRow, int Rows, bool TopDown, void* Bits) {
  BITMAPINFO256 bi;
  bi.bmiHeader.biWidth = Width;
  bi.bmiHeader.biHeight = TopDown ? -Rows : Rows;
  bi.bmiHeader.biBitCount = 32;
  HBITMAP dib = CreateDIBSection(nullptr, bi.info(), DIB_RGB_COLORS, nullptr, Bits, 0);
  if (!dib) return false;
  HGDIOBJ old = SelectObject(Dc, dib);
  const bool ok = BitBlt(Dc, 0, 0, Width, Rows, Source, 0, FirstRow, SRCCOPY) != FALSE;
  SelectObject(Dc, old);
  DeleteObject(dib);
  return ok;
}

}  // namespace

bool GetBitmapBits(TBitmap* Bitmap, uint32_t* Colors, bool TopDownDIB) {
  if (!Bitmap || Bitmap->Empty() || Bitmap->Width() <= 0 || Bitmap->Height() <= 0) return false;
  const int w = Bitmap->Width(), h = Bitmap->Height();
  HDC source = Bitmap->Canvas()->Handle();
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return false;
  bool ok = ReadRows(dc, source, w, 0, h, TopDownDIB, Colors);
  if (!ok) {
    // All rows at once can be more than one image may hold (2 GiB): row by row.
    // Row y of the buffer is picture row y top-down, picture row h - 1 - y bottom-up.
    ok = true;
    std::vector<uint32_t> spare;
    for (int y = 0; y < h; ++y) {
      uint32_t* row = Colors + size_t(y) * size_t(w);
      const int pictureRow = TopDownDIB ? y : h - 1 - y;
      if (ReadRows(dc, source, w, pictureRow, 1, true, row)) continue;
      spare.assign(size_t(w), 0);
      const bool again = ReadRows(dc, source, w, pictureRow, 1, true, spare.data());
      std::memcpy(row, spare.data(), size_t(w) * 4);
      ok = ok && again;
    }
  }
  DeleteDC(dc);
  return ok;
}

bool GetBitmapBits(TBitmap* Bitmap, TRGBColors& Colors, bool TopDownDIB) {
  if (!Bitmap || Bitmap->Empty()) return false;
  Colors.assign(size_t(Bitmap->Width()) * size_t(Bitmap->Height()), 0);
  return GetBitmapBits(Bitmap, Colors.data(), TopDownDIB);
}
