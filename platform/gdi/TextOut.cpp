// Drawing text (TextOut.h), and TextOut and ExtTextOut.

#include "platform/gdi/TextOut.h"

#include <algorithm>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace gdi;

namespace {

// Text turned about its reference point by the font's escapement, in quarter turns counter-clockwise
// (other angles are drawn level). Maps rectangles of the level text, relative to the reference point,
// onto the device.
struct Turn {
  int quarters = 0;
  int x = 0, y = 0;
  static int QuartersOf(const HFONT__* hf) {
    if (!hf) return 0;
    const int e = ((hf->log.lfEscapement % 3600) + 3600) % 3600;
    return e % 900 == 0 ? e / 900 : 0;
  }
  RECT Map(int u0, int v0, int u1, int v1) const {
    switch (quarters) {
      case 1: return RECT{x + v0, y - u1, x + v1, y - u0};   // reads upward
      case 2: return RECT{x - u1, y - v1, x - u0, y - v0};   // upside down
      case 3: return RECT{x - v1, y + u0, x - v0, y + u1};   // reads downward
      default: return RECT{x + u0, y + v0, x + u1, y + v1};
    }
  }
  // The level pixel (a, b) of a w x h block that lands at (dx, dy) of its mapped rectangle.
  void Back(int dx, int dy, int w, int h, int& a, int& b) const {
    switch (quarters) {
      case 1: a = w - 1 - dy; b = dx; break;
      case 2: a = w - 1 - dx; b = h - 1 - dy; break;
      case 3: a = dy; b = h - 1 - dx; break;
      default: a = dx; b = dy; break;
    }
  }
};

// Blends a row of n coverage values in colour (r, g, b) into n 32-bit pixels:
// each channel c of a pixel becomes (colour * a + c * (255 - a)) / 255, rounded,
// and the fourth byte 0 where ink falls (a > 0); pixels without ink keep theirs.
// Four pixels at a time where the processor has the instructions (the sums fit
// 16 bits), and those left one by one, alike.
void BlendInkRow(uint8_t* pixel, const uint8_t* cover, int n, uint32_t r, uint32_t g, uint32_t b) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255), half = _mm_set1_epi16(128);
  const __m128i ink = _mm_setr_epi16(short(b), short(g), short(r), 0, short(b), short(g), short(r), 0);
  const __m128i fourth = _mm_set1_epi32(int(0xFF000000u));
  const auto mix = [&](__m128i d, __m128i a) {
    const __m128i v = _mm_add_epi16(
        _mm_add_epi16(_mm_mullo_epi16(ink, a), _mm_mullo_epi16(d, _mm_sub_epi16(full, a))), half);
    return _mm_srli_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), 8);
  };
  for (; x + 4 <= n; x += 4) {
    uint32_t four;
    std::memcpy(&four, cover + x, 4);
    if (four == 0) continue;
    __m128i a = _mm_cvtsi32_si128(int(four));
    a = _mm_unpacklo_epi8(a, a);
    a = _mm_unpacklo_epi16(a, a);  // each pixel's coverage in its four bytes
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel + 4 * x));
    const __m128i mixed = _mm_packus_epi16(mix(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(a, zero)),
                                           mix(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(a, zero)));
    const __m128i keep = _mm_and_si128(_mm_cmpeq_epi8(a, zero), fourth);  // the fourth byte of pixels without ink
    const __m128i out = _mm_or_si128(_mm_andnot_si128(fourth, mixed), _mm_and_si128(d, keep));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel + 4 * x), out);
  }
#endif
  const uint32_t colour[3] = {b, g, r};
  for (; x < n; ++x) {
    const uint32_t a = cover[x];
    if (a == 0) continue;
    uint8_t* p = pixel + 4 * x;
    for (int k = 0; k < 3; ++k) p[k] = uint8_t(Div255(colour[k] * a + p[k] * (255 - a)));
    p[3] = 0;
  }
}

// Blends a glyph's coverage in the colour into the DC's pixels, its top-left
// at (u0, v0) of the level text, turned as t says.
void BlendGlyph(HDC__* dc, const Turn& t, const Glyph& g, int u0, int v0, COLORREF color) {
  if (g.width <= 0 || g.rows <= 0) return;
  const RECT box = t.Map(u0, v0, u0 + g.width, v0 + g.rows);
  HBITMAP__* b = dc->st.bitmap;
  const uint32_t c = ColorToBgra(color);
  const uint32_t cr = (c >> 16) & 255, cg = (c >> 8) & 255, cb = c & 255;
  const auto mix = [&](uint32_t a, uint32_t d) {
    const uint32_t ia = 255 - a;
    const uint32_t nr = Div255(cr * a + ((d >> 16) & 255) * ia);
    const uint32_t ng = Div255(cg * a + ((d >> 8) & 255) * ia);
    const uint32_t nb = Div255(cb * a + (d & 255) * ia);
    return (nr << 16) | (ng << 8) | nb;
  };
  if (t.quarters == 0 && b->kind == PixKind::Bgra32) {
    // Upright text on 32-bit pixels, nearly all text: a row of coverage over a row of pixels.
    dc->visible.ForEachRectIn(box, [&](const RECT& r) {
      for (int y = r.top; y < r.bottom; ++y)
        BlendInkRow(b->Row(y) + 4 * size_t(r.left),
                 g.coverage.data() + size_t(y - box.top) * size_t(g.width) + size_t(r.left - box.left),
                 r.right - r.left, cr, cg, cb);
    });
    return;
  }
  dc->visible.ForEachRectIn(box, [&](const RECT& r) {
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        int u = 0, v = 0;
        t.Back(x - box.left, y - box.top, g.width, g.rows, u, v);
        const uint32_t a = g.coverage[size_t(v) * size_t(g.width) + size_t(u)];
        if (a != 0) b->Write(x, y, mix(a, b->Read(x, y)));
      }
  });
}

}  // namespace

void gdi::DrawRun(HDC__* dc, FontFace* face, int x, int y, std::string_view text, const Measure& m,
                  const std::vector<size_t>* underlined, const int* dx, const ShapedLine* laidOut) {
  const HFONT__* hf = As<HFONT__>(dc->st.font, OBJ_FONT);
  const Turn t{Turn::QuartersOf(hf), x, y};
  std::optional<ShapedLine> own;
  const ShapedLine* shaped = laidOut;
  if (m.shaped && !shaped) {
    own = Shape(face, text, m.rtl, m.tabWidth);
    if (dx) PlaceInCells(*own, text, dx);
    shaped = &*own;
  } else if (!m.shaped) {
    // Rendered first, so that measuring the run does not load its glyphs once more.
    for (size_t i = 0; i < text.size();)
      if (const char32_t c = NextCodePoint(text, i); c != U'\t' || m.tabWidth == 0) face->Drawn(c);
  }
  int width = 0;
  if (shaped) {
    width = shaped->width;
  } else if (dx) {
    for (size_t i = 0, k = 0; i < text.size(); NextCodePoint(text, i)) width = PenPlus(width, dx[k++]);
  } else {
    width = m.Width(text);
  }
  const int baseline = face->tm.tmAscent;
  auto fill = [&](int u0, int v0, int u1, int v1, COLORREF c) { FillDeviceRect(dc, t.Map(u0, v0, u1, v1), c); };
  if (dc->st.bkMode == OPAQUE) fill(0, 0, width, face->tm.tmHeight, dc->st.bkColor);
  const COLORREF color = dc->st.textColor;
  const auto blit = [&](const Glyph& g, int u, int v) { BlendGlyph(dc, t, g, u + g.left, v - g.top, color); };
  const auto underline = [&](size_t at, int u0, int u1) {
    if (underlined && std::find(underlined->begin(), underlined->end(), at) != underlined->end())
      fill(u0, baseline + face->underlinePos, u1, baseline + face->underlinePos + face->underlineThickness, color);
  };
  if (shaped) {
    shaped->ForEachGlyph([&](const PlacedGlyph& g) {
      blit(g.face->DrawnIndex(g.glyph), g.x + g.dx, baseline - g.dy);
      underline(g.cluster, g.x, g.x + g.advance);
    });
  }
  int penX = 0;
  for (size_t i = 0, k = 0; !shaped && i < text.size(); ++k) {
    const size_t at = i;
    const char32_t c = NextCodePoint(text, i);
    const int next = dx ? PenPlus(penX, dx[k]) : penX + m.Advance(c, penX);
    if (c != U'\t' || m.tabWidth == 0) blit(face->Drawn(c), penX, baseline);
    underline(at, penX, next);
    penX = next;
  }
  if (hf && hf->log.lfUnderline)
    fill(0, baseline + face->underlinePos, width, baseline + face->underlinePos + face->underlineThickness, color);
  if (hf && hf->log.lfStrikeOut)
    fill(0, baseline - face->strikePos, width, baseline - face->strikePos + face->underlineThickness, color);
}

namespace {

HDC__* DrawDc(HDC h) {
  HDC__* dc = As<HDC__>(h, OBJ_DC);
  return (dc && dc->st.bitmap) ? dc : nullptr;
}

BOOL DrawLine(HDC h, int x, int y, const char* text, int length, bool rtl, const int* dx) {
  HDC__* dc = DrawDc(h);
  if (!dc || length < 0 || (!text && length > 0)) return FALSE;
  std::lock_guard lock(TextLock());
  FontFace* f = DcFace(dc);
  if (!f) return FALSE;
  const POINT p = dc->ToSurface(x, y);
  const std::string_view s(text ? text : "", size_t(length));
  DrawRun(dc, f, p.x, p.y, s, Measure::For(f, s, 0, rtl), nullptr, dx);
  return TRUE;
}

}  // namespace

BOOL TextOut(HDC h, int x, int y, const char* text, int length) {
  return DrawLine(h, x, y, text, length, false, nullptr);
}

BOOL ExtTextOut(HDC h, int x, int y, UINT options, const RECT* r, const char* text, int length, const int* dx) {
  HDC__* dc = DrawDc(h);
  if (!dc || length < 0) return FALSE;
  if (r && (options & ETO_OPAQUE)) {
    FillDeviceRect(dc, dc->ToSurface(*r), dc->st.bkColor);
  }
  if (length == 0) return TRUE;
  const bool rtl = (options & ETO_RTLREADING) != 0;
  if (!r || !(options & ETO_CLIPPED)) return DrawLine(h, x, y, text, length, rtl, dx);
  SaveDC(h);
  IntersectClipRect(h, r->left, r->top, r->right, r->bottom);
  const BOOL ok = DrawLine(h, x, y, text, length, rtl, dx);
  RestoreDC(h, -1);
  return ok;
}
