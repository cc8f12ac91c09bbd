/*
 * Draws through the GDI calls onto small surfaces and compares the raw pixels, return values and
 * handles with results worked out by hand or by a simple model in the test. A Surface gives each
 * test a DC with its bitmap selected, and At reads a pixel straight from memory, so the checks
 * don't depend on the drawing calls they judge. Pixels in memory read 0xAARRGGBB, while RGB()
 * builds a colour with red in the low byte, which is why RGB(255, 0, 0) is expected as 0x00FF0000.
 * Many checks take a pixel of 0 to mean "not painted", which relies on new surfaces starting out
 * black. Objects have to be selected out of their DCs before they can be deleted, so the order of
 * the cleanup matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/platform_gdi/GdiTestUtil.h"

namespace {

// Distinct value per source pixel, with an alpha byte so that copies show it.
uint32_t Tag(int x, int y) { return 0x80000000u | uint32_t(y * 16 + x + 1); }

// Compares each of the 36 destination pixels with a per-pixel model, so a pixel painted by mistake
// fails as surely as one left out. Tag sets the top bit, so a copied pixel can't be mistaken for
// an untouched 0.
TEST(BitBlt, CopiesOnlyWhatIsInsideSourceDestinationAndClip) {
  struct Case {
    const char* name;
    int x, y, w, h, sx, sy;
    POINT origin;
    // Relative to the viewport origin, like x and y. In "origin and clip" the rectangle
    // (0,0)-(2,2) with origin (1,1) leaves device pixels 1 and 2 on each axis.
    RECT clip;  // logical; empty = none
  };
  // In "source outside" the copy starts at source (-1,2): destination (0,0) has no source pixel
  // and stays 0, (1,0) gets Tag(0,2), and the painted part is x 1 to 3, y 0 to 1. The call still
  // succeeds, as parts outside the source are skipped, not refused.
  const Case cases[] = {
      {"whole", 1, 1, 4, 4, 0, 0, {0, 0}, {}},
      {"past destination edge", 4, 4, 4, 4, 0, 0, {0, 0}, {}},
      {"negative destination", -2, -1, 4, 4, 0, 0, {0, 0}, {}},
      {"source outside", 0, 0, 4, 4, -1, 2, {0, 0}, {}},
      {"clip rectangle", 0, 0, 4, 4, 0, 0, {0, 0}, {1, 1, 3, 5}},
      {"viewport origin", 0, 0, 4, 4, 0, 0, {2, 1}, {}},
      {"origin and clip", 0, 0, 4, 4, 0, 0, {1, 1}, {0, 0, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Surface src(4, 4), dst(6, 6);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) src.At(x, y) = Tag(x, y);
    // The origin has to be set before the clip: the clip rectangle is logical and is placed by the
    // origin in force when it is added.
    SetViewportOrgEx(dst.dc, c.origin.x, c.origin.y, nullptr);
    // An empty rectangle stands for "no clip" here and must not be passed on, since intersecting
    // with it would leave nothing to draw on.
    if (!IsRectEmpty(&c.clip)) IntersectClipRect(dst.dc, c.clip.left, c.clip.top, c.clip.right, c.clip.bottom);
    ASSERT_TRUE(BitBlt(dst.dc, c.x, c.y, c.w, c.h, src.dc, c.sx, c.sy, SRCCOPY));
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) {
        // Model: logical destination point, then its source point.
        const int lx = x - c.origin.x, ly = y - c.origin.y;
        // With destination x -2 and source x 0, device pixel 0 takes source pixel 0 + 2 + 0 = 2,
        // so the left part cut off is skipped and not shifted in.
        const int px = lx - c.x + c.sx, py = ly - c.y + c.sy;
        const bool inDst = lx >= c.x && lx < c.x + c.w && ly >= c.y && ly < c.y + c.h;
        const bool inSrc = px >= 0 && px < 4 && py >= 0 && py < 4;
        const bool inClip = IsRectEmpty(&c.clip) || (lx >= c.clip.left && lx < c.clip.right &&
                                                     ly >= c.clip.top && ly < c.clip.bottom);
        const uint32_t expected = (inDst && inSrc && inClip) ? Tag(px, py) : 0;
        ASSERT_EQ(dst.At(x, y), expected) << "at " << x << "," << y;
      }
  }
}

// Source and destination share a row and overlap by three pixels. Copying in place from left to
// right would read pixels already overwritten and spread Tag(0, 0) over the whole row; the
// expected result is the old row moved right by one.
TEST(BitBlt, OverlappingCopyWithinOneBitmap) {
  Surface s(5, 1);
  for (int x = 0; x < 5; ++x) s.At(x, 0) = Tag(x, 0);
  ASSERT_TRUE(BitBlt(s.dc, 1, 0, 4, 1, s.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(s.At(0, 0), Tag(0, 0));
  for (int x = 1; x < 5; ++x) EXPECT_EQ(s.At(x, 0), Tag(x - 1, 0));
}

// The operations build on each other: F0F00F and FF00FF gives F0000F, and that result xor F0F00F
// gives 00F000. A raster operation code that isn't supported must make the call fail.
TEST(BitBlt, RasterOperationsAndConversionBetweenDepths) {
  Surface a(1, 1), b(1, 1);
  a.At(0, 0) = 0x00F0F00F;
  b.At(0, 0) = 0x00FF00FF;
  ASSERT_TRUE(BitBlt(b.dc, 0, 0, 1, 1, a.dc, 0, 0, SRCAND));
  EXPECT_EQ(b.At(0, 0), 0x00F0000Fu);
  ASSERT_TRUE(BitBlt(b.dc, 0, 0, 1, 1, a.dc, 0, 0, SRCINVERT));
  EXPECT_EQ(b.At(0, 0), 0x0000F000u);
  EXPECT_FALSE(BitBlt(b.dc, 0, 0, 1, 1, a.dc, 0, 0, 0x00123456));

  // 32 -> 16 (5-5-5), 24 or 8 (grey ramp) -> 32.
  for (int depth : {16, 24, 8}) {
    SCOPED_TRACE(depth);
    Surface mid(1, 1, depth), back(1, 1);
    a.At(0, 0) = 0x00C08040;
    ASSERT_TRUE(BitBlt(mid.dc, 0, 0, 1, 1, a.dc, 0, 0, SRCCOPY));
    ASSERT_TRUE(BitBlt(back.dc, 0, 0, 1, 1, mid.dc, 0, 0, SRCCOPY));
    // Five bits per channel lose the low three, and the way back repeats the top bits: C0 becomes
    // 24, then 24 * 8 + 24 / 4 = 198, which is C6; likewise 80 gives 84 and 40 gives 42. For 8
    // bits the grey closest to (192, 128, 64) is 128.
    const uint32_t expected = depth == 24 ? 0x00C08040u : depth == 16 ? 0x00C68442u : 0x00808080u;
    EXPECT_EQ(back.At(0, 0), expected);  // 8 bit: nearest grey of the ramp (distance ties to the first)
  }
}

TEST(StretchBlt, NearestAndHalftone) {
  Surface src(2, 2), dst(4, 4);
  src.At(0, 0) = 0x00000010;
  src.At(1, 0) = 0x00000020;
  src.At(0, 1) = 0x00000030;
  src.At(1, 1) = 0x00000040;
  ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, 2, 2, SRCCOPY));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.At(x, y), src.At(x / 2, y / 2));

  // Mirrored by a negative width.
  ASSERT_TRUE(StretchBlt(dst.dc, 3, 0, -4, 4, src.dc, 0, 0, 2, 2, SRCCOPY));
  // A negative width paints leftwards from x, with x itself included: -4 from 3 covers 3 down to
  // 0. Destination 3 takes source column 0 and destination 0 takes source column 1.
  EXPECT_EQ(dst.At(0, 0), 0x00000020u);
  EXPECT_EQ(dst.At(3, 3), 0x00000030u);

  // Halftone shrink averages the covered pixels (box filter).
  Surface row(4, 1), half(2, 1);
  row.At(0, 0) = 0xFF000000;
  row.At(1, 0) = 0xFFFFFFFF;
  row.At(2, 0) = 0x00646464;
  row.At(3, 0) = 0x00C8C8C8;
  SetStretchBltMode(half.dc, HALFTONE);
  ASSERT_TRUE(StretchBlt(half.dc, 0, 0, 2, 1, row.dc, 0, 0, 4, 1, SRCCOPY));
  // Alpha is averaged like the colours: FF and FF stay FF, while (0 + 255) / 2 = 127.5 rounds up
  // to 80. The other pair is (100 + 200) / 2 = 150, or 96.
  EXPECT_EQ(half.At(0, 0), 0xFF808080u);
  EXPECT_EQ(half.At(1, 0), 0x00969696u);
  // Mirrored, and clipped to its right pixel.
  half.Fill(0x12345678);
  // Leaves just the right pixel paintable. Mirrored, it takes the first two source pixels, which
  // shows that clipping doesn't shift which source pixels a destination pixel averages; the fill
  // pattern must survive on the left.
  IntersectClipRect(half.dc, 1, 0, 2, 1);
  ASSERT_TRUE(StretchBlt(half.dc, 1, 0, -2, 1, row.dc, 0, 0, 4, 1, SRCCOPY));
  EXPECT_EQ(half.At(0, 0), 0x12345678u);
  EXPECT_EQ(half.At(1, 0), 0xFF808080u);

  // Halftone growth interpolates between source centres.
  Surface two(2, 1), four(4, 1);
  two.At(0, 0) = 0x00000000;
  two.At(1, 0) = 0x00000080;
  SetStretchBltMode(four.dc, HALFTONE);
  ASSERT_TRUE(StretchBlt(four.dc, 0, 0, 4, 1, two.dc, 0, 0, 2, 1, SRCCOPY));
  EXPECT_EQ(four.At(0, 0), 0x00u);
  // Destination centre 1.5 lies at 1.5 / 2 - 0.5 = 0.25 between the source centres, so a quarter
  // of 0x80 is 0x20; the next one lies at 0.75 and gives 0x60. The outer two fall beyond the
  // source centres and take the edge pixels unmixed.
  EXPECT_EQ(four.At(1, 0), 0x20u);
  EXPECT_EQ(four.At(2, 0), 0x60u);
  EXPECT_EQ(four.At(3, 0), 0x80u);
}

// Worked by hand with each product rounded to nearest. First case: 64 + 200 * 127 / 255 = 64 + 100
// = 164, or A4. With both alphas, C8646464 at 128 scales to alpha 100 and colour 50, and 50 + 50 *
// 155 / 255 = 50 + 30 = 80, or 50 in hex.
TEST(AlphaBlend, ChannelArithmetic) {
  struct Case {
    uint32_t src, dst;
    BYTE constant;
    bool perPixel;
    uint32_t expected;
  };
  const Case cases[] = {
      // Premultiplied source alpha: d = s + d * (255 - sa) / 255.
      {0x80404040, 0xFFC8C8C8, 255, true, 0xFFA4A4A4},
      {0x00000000, 0xFFC8C8C8, 255, true, 0xFFC8C8C8},
      {0xFF0A0A0A, 0xFFC8C8C8, 255, true, 0xFF0A0A0A},
      {0x00000000, 0x00000000, 255, true, 0x00000000},
      {0x80FFFFFF, 0xFFFFFFFF, 255, true, 0xFFFFFFFF},  // not premultiplied: clamped, not wrapped
      // Constant alpha only: d = s * k / 255 + d * (255 - k) / 255.
      {0x00FFFFFF, 0x00000000, 128, false, 0x00808080},
      {0x00FFFFFF, 0x00FFFFFF, 128, false, 0x00FFFFFF},
      {0xFF102030, 0x00000000, 0, false, 0x00000000},
      // Both: the source is scaled by k first, then blended by its scaled alpha.
      {0xC8646464, 0xFF323232, 128, true, 0xFF505050},
      {0xFF000000, 0x80FF0000, 255, true, 0xFF000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.src << " over " << c.dst << " k " << int(c.constant));
    Surface src(3, 2), dst(3, 2);
    src.Fill(c.src);
    dst.Fill(c.dst);
    BLENDFUNCTION bf{AC_SRC_OVER, 0, c.constant, BYTE(c.perPixel ? AC_SRC_ALPHA : 0)};
    ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, 3, 2, src.dc, 0, 0, 3, 2, bf));
    // The first and last pixel of a 3 by 2 fill are checked, so a blend that stops short of the
    // row end or the last row shows.
    EXPECT_EQ(dst.At(0, 0), c.expected);
    EXPECT_EQ(dst.At(2, 1), c.expected);
  }
}

TEST(AlphaBlend, MixedRowsMatchTheFormula) {
  // Rows of different pixels, long enough for the four-at-a-time path and its tail.
  const int w = 11, h = 3;
  Surface src(w, h), dst(w, h);
  uint32_t seed = 7;
  // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same pixels on each run,
  // so a failure can be repeated.
  auto next = [&] { return seed = seed * 1664525 + 1013904223; };
  std::vector<uint32_t> before(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t r = next(), a = r >> 24;
      // Dividing downwards keeps each channel at or below its alpha, as premultiplied pixels
      // require; otherwise the sums could pass 255 and the test would measure clamping instead of
      // blending.
      auto premul = [&](uint32_t c) { return (c & 255) * a / 255; };
      src.At(x, y) = (a << 24) | (premul(r >> 16) << 16) | (premul(r >> 8) << 8) | premul(r);
      dst.At(x, y) = before[size_t(y * w + x)] = next();
    }
  auto div = [](uint32_t v) { return (v + 127) / 255; };  // rounded to nearest (255 is odd: no ties)
  for (const BYTE k : {BYTE(255), BYTE(77)})
    for (const bool perPixel : {true, false}) {
      SCOPED_TRACE(testing::Message() << int(k) << (perPixel ? " per pixel" : " constant"));
      // Each blend overwrites the destination, so it is put back from the saved copy before the
      // next combination of constant and mode.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) dst.At(x, y) = before[size_t(y * w + x)];
      ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, w, h, src.dc, 0, 0, w, h,
                             BLENDFUNCTION{AC_SRC_OVER, 0, k, BYTE(perPixel ? AC_SRC_ALPHA : 0)}));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint32_t sv = src.At(x, y), dv = before[size_t(y * w + x)];
          // The constant scales the source alpha first: alpha 200 at k = 77 gives 15400 / 255,
          // rounded to 60. The destination then keeps 255 - 60 = 195 parts in per-pixel mode, but
          // 255 - 77 = 178 in constant mode, where the source's own alpha has no say.
          const uint32_t sa = div(((sv >> 24) & 255) * k);
          uint32_t expected = 0;
          for (int ch = 0; ch < 4; ++ch) {
            const uint32_t sc = div(((sv >> (8 * ch)) & 255) * k), dc = (dv >> (8 * ch)) & 255;
            expected |= std::min(255u, sc + div(dc * (255 - (perPixel ? sa : k)))) << (8 * ch);
          }
          ASSERT_EQ(dst.At(x, y), expected) << x << "," << y;
        }
    }
}

// Unlike BitBlt, a source rectangle that reaches outside its bitmap makes the whole call fail.
// Pixel (0, 0) lies inside both refused rectangles and outside the later clip, so its 0 also shows
// that the refused calls drew nothing.
TEST(AlphaBlend, RefusesSourceOutsideBitmapAndHonoursClip) {
  Surface src(2, 2), dst(4, 4);
  src.Fill(0xFF0000FF);
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  EXPECT_FALSE(AlphaBlend(dst.dc, 0, 0, 2, 2, src.dc, 1, 0, 2, 2, bf));
  EXPECT_FALSE(AlphaBlend(dst.dc, 0, 0, 2, 2, src.dc, -1, 0, 2, 2, bf));
  IntersectClipRect(dst.dc, 1, 0, 4, 4);
  ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, 2, 2, bf));  // stretched 2x
  EXPECT_EQ(dst.At(0, 0), 0u);
  EXPECT_EQ(dst.At(1, 0), 0xFF0000FFu);
  EXPECT_EQ(dst.At(3, 3), 0xFF0000FFu);
}

TEST(Region, CombineModes) {
  // a = (0,0)-(4,4), b = (2,2)-(6,6)
  struct Case {
    int mode;
    int type;
    RECT box;
    // Counts the rectangles after the region is cut into horizontal bands. XOR has one in rows 0
    // to 1, two in rows 2 to 3 on either side of the overlap, and one in rows 4 to 5, so four; OR
    // joins the middle pair and has three.
    int rects;
    // One point for each part: (1,1) lies in a alone, (3,3) in both and (5,5) in b alone.
    bool at11, at33, at55;
  };
  const Case cases[] = {
      {RGN_AND, SIMPLEREGION, {2, 2, 4, 4}, 1, false, true, false},
      {RGN_OR, COMPLEXREGION, {0, 0, 6, 6}, 3, true, true, true},
      {RGN_XOR, COMPLEXREGION, {0, 0, 6, 6}, 4, true, false, true},
      {RGN_DIFF, COMPLEXREGION, {0, 0, 4, 4}, 2, true, false, false},
      {RGN_COPY, SIMPLEREGION, {0, 0, 4, 4}, 1, true, true, false},
  };
  HRGN a = CreateRectRgn(0, 0, 4, 4), b = CreateRectRgn(2, 2, 6, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    HRGN r = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(CombineRgn(r, a, b, c.mode), c.type);
    RECT box;
    GetRgnBox(r, &box);
    EXPECT_TRUE(EqualRect(&box, &c.box));
    EXPECT_EQ(GetRegionRects(r, nullptr, 0), c.rects);
    EXPECT_EQ(bool(PtInRegion(r, 1, 1)), c.at11);
    EXPECT_EQ(bool(PtInRegion(r, 3, 3)), c.at33);
    EXPECT_EQ(bool(PtInRegion(r, 5, 5)), c.at55);
    DeleteObject(r);
  }
  // Taking the overlap back out of the union gives the same region as XOR.
  HRGN u = CreateRectRgn(0, 0, 0, 0), x = CreateRectRgn(0, 0, 0, 0), i = CreateRectRgn(0, 0, 0, 0);
  CombineRgn(u, a, b, RGN_OR);
  CombineRgn(i, a, b, RGN_AND);
  // The destination is also a source here, so the result must not be written over u while u is
  // still being read. The same goes for the call below, where all three are one region.
  CombineRgn(u, u, i, RGN_DIFF);
  CombineRgn(x, a, b, RGN_XOR);
  EXPECT_TRUE(EqualRgn(u, x));
  EXPECT_EQ(CombineRgn(u, u, u, RGN_DIFF), NULLREGION);
  for (HRGN r : {a, b, u, x, i}) EXPECT_TRUE(DeleteObject(r));
}

TEST(Region, ClipRegionWithHoleGuardsFills) {
  Surface s(6, 6);
  HRGN outer = CreateRectRgn(0, 0, 6, 6), hole = CreateRectRgn(2, 2, 4, 4);
  CombineRgn(outer, outer, hole, RGN_DIFF);
  EXPECT_EQ(SelectClipRgn(s.dc, outer), COMPLEXREGION);
  EXPECT_TRUE(DeleteObject(outer));  // the DC keeps its own copy
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT all{0, 0, 6, 6};
  // The value has a non-zero alpha and a colour no brush here uses, so a pixel in the hole proves
  // untouched in all four bytes.
  s.Fill(0xFF123456);
  FillRect(s.dc, &all, red);
  EXPECT_EQ(s.At(0, 0), 0x00FF0000u);  // fills write alpha 0
  EXPECT_EQ(s.At(2, 2), 0xFF123456u);
  EXPECT_EQ(s.At(3, 3), 0xFF123456u);
  EXPECT_EQ(s.At(4, 4), 0x00FF0000u);
  RECT box;
  EXPECT_EQ(GetClipBox(s.dc, &box), COMPLEXREGION);
  EXPECT_FALSE(PtVisible(s.dc, 2, 3));
  SelectClipRgn(s.dc, nullptr);
  FillRect(s.dc, &all, red);
  EXPECT_EQ(s.At(3, 3), 0x00FF0000u);
  DeleteObject(hole);
  DeleteObject(red);
}

TEST(Shapes, OutlinesFillsAndEndPoints) {
  Surface s(10, 10);
  s.Fill(0);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
  HBRUSH brush = CreateSolidBrush(RGB(0, 255, 0));
  HGDIOBJ oldPen = SelectObject(s.dc, pen), oldBrush = SelectObject(s.dc, brush);
  Rectangle(s.dc, 1, 1, 5, 4);
  // Coordinates (1,1)-(5,4) end at pixel (4, 3), so the outline sits on columns 1 and 4 and rows 1
  // and 3, and the brush is left with what lies between.
  EXPECT_EQ(s.At(1, 1), 0x000000FFu);
  EXPECT_EQ(s.At(4, 3), 0x000000FFu);
  EXPECT_EQ(s.At(2, 2), 0x0000FF00u);
  EXPECT_EQ(s.At(5, 4), 0u);  // right and bottom excluded

  // Without a pen the fill is one pixel smaller.
  SelectObject(s.dc, GetStockObject(NULL_PEN));
  s.Fill(0);
  Rectangle(s.dc, 0, 0, 3, 3);
  EXPECT_EQ(s.At(1, 1), 0x0000FF00u);
  EXPECT_EQ(s.At(2, 2), 0u);

  SelectObject(s.dc, pen);
  s.Fill(0);
  MoveToEx(s.dc, 0, 9, nullptr);
  LineTo(s.dc, 9, 0);
  EXPECT_EQ(s.At(0, 9), 0x000000FFu);
  EXPECT_EQ(s.At(8, 1), 0x000000FFu);
  // A line leaves out its end point, yet the current position moves there, so a following LineTo
  // would paint it and joined lines share no pixel.
  EXPECT_EQ(s.At(9, 0), 0u);
  POINT pos;
  GetCurrentPositionEx(s.dc, &pos);
  EXPECT_EQ(pos.x, 9);

  // An ellipse stays inside its bounds and is symmetric.
  s.Fill(0);
  Ellipse(s.dc, 0, 0, 10, 8);
  int painted = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      if (s.At(x, y) != 0) ++painted;
      if (y < 8) {
        // Bounds (0,0)-(10,8) mirror column x onto 9 - x and row y onto 7 - y. Rows 8 and 9 lie
        // outside the ellipse and have no mirror row.
        EXPECT_EQ(s.At(x, y), s.At(9 - x, y)) << x << "," << y;
        EXPECT_EQ(s.At(x, y), s.At(x, 7 - y)) << x << "," << y;
      }
    }
  EXPECT_EQ(s.At(0, 4), 0x000000FFu);
  EXPECT_EQ(s.At(5, 4), 0x0000FF00u);
  EXPECT_EQ(s.At(0, 0), 0u);
  EXPECT_EQ(s.At(0, 9), 0u);
  EXPECT_GT(painted, 50);

  // A filled triangle: a pixel is inside when its centre is.
  SelectObject(s.dc, GetStockObject(NULL_PEN));
  s.Fill(0);
  const POINT tri[] = {{0, 0}, {8, 0}, {0, 8}};
  Polygon(s.dc, tri, 3);
  int inside = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) inside += s.At(x, y) != 0;
  // The centre (x + 0.5, y + 0.5) is inside when x + y + 1 < 8. Row 0 then holds 7 pixels, row 1
  // holds 6, and so on down to 1, which makes 28.
  EXPECT_EQ(inside, 28);  // centres with x + y < 7

  // The brush is still selected at this point and could not be deleted until the old one is back.
  SelectObject(s.dc, oldPen);
  SelectObject(s.dc, oldBrush);
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_TRUE(DeleteObject(brush));
}

TEST(Shapes, HugeCoordinatesCostOnlyTheVisiblePart) {
  Surface s(8, 8), src(4, 4);
  src.Fill(0x00FFFFFF);
  // Twice this value is 2,000,000,000, which still fits a 32-bit int, so the widths below don't
  // overflow before the call. Walking shapes of this size pixel by pixel would take far too long;
  // the work has to be cut to the 8 by 8 surface first.
  const int big = 1000000000;
  EXPECT_TRUE(Rectangle(s.dc, -big, -big, big, big));
  EXPECT_EQ(s.At(4, 4), 0x00FFFFFFu);  // the stock white brush
  EXPECT_TRUE(Ellipse(s.dc, -big, -big, big, big));
  EXPECT_TRUE(PatBlt(s.dc, 0, 0, INT32_MAX, INT32_MAX, BLACKNESS));
  EXPECT_EQ(s.At(7, 7), 0u);
  SetStretchBltMode(s.dc, HALFTONE);
  EXPECT_TRUE(StretchBlt(s.dc, -big, -big, 2 * big, 2 * big, src.dc, 0, 0, 4, 4, SRCCOPY));
  EXPECT_EQ(s.At(3, 3), 0x00FFFFFFu);
  const POINT tri[] = {{-big, -big}, {big, -big}, {0, big}};
  EXPECT_TRUE(Polygon(s.dc, tri, 3));
}

TEST(Objects, HandlesSelectionAndStockObjects) {
  Surface s(2, 2);
  HBRUSH brush = CreateSolidBrush(0);
  SelectObject(s.dc, brush);
  EXPECT_FALSE(DeleteObject(brush));  // still selected
  EXPECT_FALSE(DeleteObject(GetStockObject(WHITE_BRUSH)));
  EXPECT_EQ(GetObjectType(brush), OBJ_BRUSH);
  SelectObject(s.dc, GetStockObject(WHITE_BRUSH));
  EXPECT_TRUE(DeleteObject(brush));
  // A deleted handle has type 0, and deleting it a second time fails instead of touching another
  // object.
  EXPECT_EQ(GetObjectType(brush), 0u);
  EXPECT_FALSE(DeleteObject(brush));

  // A bitmap may be selected into several DCs; it cannot be deleted until all let it go.
  HDC other = CreateCompatibleDC(nullptr);
  HGDIOBJ first = SelectObject(other, s.bmp);
  EXPECT_NE(first, nullptr);
  SetPixel(other, 1, 1, RGB(9, 9, 9));
  EXPECT_EQ(GetPixel(s.dc, 1, 1), RGB(9, 9, 9));
  // The surface's own DC and the second one both hold the bitmap. The setup above draws through
  // one and reads through the other, which shows that they share one set of pixels.
  EXPECT_FALSE(DeleteObject(s.bmp));
  SelectObject(other, first);
  DeleteDC(other);

  DIBSECTION ds;
  ASSERT_EQ(GetObject(s.bmp, sizeof ds, &ds), int(sizeof ds));
  EXPECT_EQ(ds.dsBm.bmWidth, 2);
  EXPECT_EQ(ds.dsBm.bmWidthBytes, 8);
  EXPECT_EQ(ds.dsBm.bmBitsPixel, 32);
  EXPECT_EQ(ds.dsBm.bmBits, s.bits);

  // SaveDC / RestoreDC bring back origin, colours and clip.
  const int level = SaveDC(s.dc);
  SetViewportOrgEx(s.dc, 5, 5, nullptr);
  SetTextColor(s.dc, RGB(1, 2, 3));
  IntersectClipRect(s.dc, 0, 0, 1, 1);
  EXPECT_TRUE(RestoreDC(s.dc, level));
  POINT org;
  GetViewportOrgEx(s.dc, &org);
  EXPECT_EQ(org.x, 0);
  EXPECT_EQ(GetTextColor(s.dc), 0u);
  RECT box;
  EXPECT_EQ(GetClipBox(s.dc, &box), SIMPLEREGION);
  // The clip is back to the full surface, 2 pixels wide; had the one-pixel clip stayed, this would
  // be 1.
  EXPECT_EQ(box.right, 2);
}

TEST(SurfaceDC, SharedSurfaceWithOriginsAndVisibleRegions) {
  Surface s(20, 20);
  // Visible regions are given in surface coordinates, while drawing on the DC counts from its
  // origin: surface (2, 2) is (0, 0) for the first DC.
  HRGN visA = CreateRectRgn(2, 2, 8, 8), visB = CreateRectRgn(10, 10, 20, 20);
  HDC a = CreateSurfaceDC(s.bmp, POINT{2, 2}, visA);
  HDC b = CreateSurfaceDC(s.bmp, POINT{10, 10}, visB);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetObjectType(a), OBJ_DC);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0)), green = CreateSolidBrush(RGB(0, 255, 0));
  RECT huge{-100, -100, 100, 100};
  FillRect(a, &huge, red);
  FillRect(b, &huge, green);
  EXPECT_EQ(s.At(2, 2), 0x00FF0000u);
  EXPECT_EQ(s.At(7, 7), 0x00FF0000u);
  EXPECT_EQ(s.At(8, 8), 0u);
  EXPECT_EQ(s.At(10, 10), 0x0000FF00u);
  EXPECT_EQ(s.At(1, 1), 0u);

  // A clip region is in the DC's device units and cannot widen the visible part.
  s.Fill(0);
  // With the origin at (2, 2) this covers surface (3,3)-(52,5). Cut to the visible region, which
  // ends at 8, it leaves columns 3 to 7 and rows 3 to 4, so the clip box in DC units runs from 1
  // to 8 - 2 = 6.
  HRGN clip = CreateRectRgn(1, 1, 50, 3);
  SelectClipRgn(a, clip);
  FillRect(a, &huge, red);
  EXPECT_EQ(s.At(3, 3), 0x00FF0000u);
  EXPECT_EQ(s.At(7, 4), 0x00FF0000u);
  EXPECT_EQ(s.At(3, 5), 0u);
  EXPECT_EQ(s.At(8, 3), 0u);
  RECT box;
  GetClipBox(a, &box);
  EXPECT_EQ(box.left, 1);
  EXPECT_EQ(box.right, 6);
  EXPECT_EQ(GetPixel(a, 1, 1), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(a, 0, 0), CLR_INVALID);

  // The window moved.
  SelectClipRgn(a, nullptr);
  // The null region replaces the old visible one: the pixel set next lands at surface (0, 12),
  // which the first region did not contain.
  ASSERT_TRUE(SetSurfaceDCVisible(a, POINT{0, 12}, nullptr));
  POINT org;
  GetDCOrgEx(a, &org);
  EXPECT_EQ(org.y, 12);
  SetPixel(a, 0, 0, RGB(0, 0, 255));
  EXPECT_EQ(s.At(0, 12), 0x000000FFu);
  HBITMAP other = CreateCompatibleBitmap(nullptr, 2, 2);
  EXPECT_EQ(SelectObject(a, other), nullptr);  // a surface DC keeps its surface
  DeleteObject(other);

  EXPECT_FALSE(DeleteObject(s.bmp));  // still in use by the surface DCs
  DeleteDC(a);
  DeleteDC(b);
  for (HGDIOBJ o : {HGDIOBJ(visA), HGDIOBJ(visB), HGDIOBJ(clip), HGDIOBJ(red), HGDIOBJ(green)}) DeleteObject(o);
}

TEST(Bitmaps, StrideAndBottomUpRows) {
  struct Case {
    int width, bits, stride;
  };
  for (const Case& c : {Case{1, 1, 4}, Case{33, 1, 8}, Case{3, 4, 4}, Case{9, 4, 8}, Case{5, 8, 8},
                        Case{3, 16, 8}, Case{3, 24, 12}, Case{5, 24, 16}, Case{3, 32, 12}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.bits);
    Surface s(c.width, 3, c.bits);
    BITMAP bm;
    GetObject(s.bmp, sizeof bm, &bm);
    // Rows are padded to whole 32-bit units: 33 pixels of 1 bit need two units, or 8 bytes, and 5
    // pixels of 24 bits are 120 bits, rounded up to 16 bytes.
    EXPECT_EQ(bm.bmWidthBytes, c.stride);
    // The first row in memory is the bottom row of the picture.
    SetPixel(s.dc, 0, 2, RGB(255, 255, 255));
    EXPECT_NE(static_cast<uint8_t*>(s.bits)[0], 0);
    // With three bottom-up rows, the picture's top row starts two strides in. It must still be 0,
    // so the white pixel went to the bottom row alone.
    EXPECT_EQ(static_cast<uint8_t*>(s.bits)[2 * c.stride], 0);
  }
  Surface top(2, 2, 32, true);
  SetPixel(top.dc, 0, 0, RGB(255, 0, 0));
  EXPECT_EQ(static_cast<uint32_t*>(top.bits)[0], 0x00FF0000u);
}

// New bitmaps are black whatever memory they get: a small one from the heap, a
// window-sized one straight from the system, each made again where a painted
// one of its size was just freed.
TEST(Bitmaps, NewOnesAreBlackWhereFreedPaintedOnesWere) {
  for (const SIZE size : {SIZE{7, 5}, SIZE{300, 200}, SIZE{800, 600}}) {
    SCOPED_TRACE(testing::Message() << size.cx << "x" << size.cy);
    // The second round matters most: by then the first round's bitmap was painted white and freed,
    // so its memory may be handed out again with the old pixels in it.
    for (int round = 0; round < 2; ++round) {
      HBITMAP bmp = CreateCompatibleBitmap(nullptr, size.cx, size.cy);
      ASSERT_NE(bmp, nullptr);
      DIBSECTION ds;
      ASSERT_EQ(GetObject(bmp, sizeof ds, &ds), int(sizeof ds));
      const auto* bits = static_cast<const uint8_t*>(ds.dsBm.bmBits);
      const size_t bytes = size_t(ds.dsBm.bmWidthBytes) * size_t(size.cy);
      // Counts zero bytes over the full stride, so padding at the row ends has to be cleared too.
      EXPECT_EQ(std::count(bits, bits + bytes, 0), ptrdiff_t(bytes));
      HDC dc = CreateCompatibleDC(nullptr);
      HGDIOBJ old = SelectObject(dc, bmp);
      const RECT all{0, 0, size.cx, size.cy};
      HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
      FillRect(dc, &all, white);
      // The bitmap has to leave the DC before it can be deleted; otherwise its memory would not be
      // freed for the next round to reuse.
      SelectObject(dc, old);
      DeleteDC(dc);
      DeleteObject(white);
      DeleteObject(bmp);
    }
  }
}

}  // namespace
