/*
 * Moves pixels between bitmaps and device contexts for the painters, and builds regions and small
 * images from them. Work on single pixels or channels goes through PixelRows and gives up early
 * when a bitmap yields no rows; block copies go through GDI calls on the canvas handles. The
 * functions share no state and can be called in any order. GDI brushes and regions made here are
 * deleted before returning, except the region that RegionFromBitmap hands to its caller.
 */
#include "skin/core/sMaskData.h"

#include <vector>

#include "platform/vcl/Controls.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/PixelRows.h"
#include "skin/core/acgpUtils.h"

using namespace skin_detail;

// Both row pointers are moved on by Channel once and then step four bytes per pixel, so the other
// three bytes stay untouched. A Channel outside 0..3 would reach into neighbouring pixels and is
// refused.
void CopyBitmapChannel(TBitmap* Target, TBitmap* Source, int Channel) {
  const PixelRows T = Rows32(Target), S = Rows32(Source);
  if (!T || !S || Channel < 0 || Channel > 3) return;
  const int w = std::min(T.width, S.width), h = std::min(T.height, S.height);
  for (int y = 0; y < h; ++y) {
    uint8_t* d = T.Bytes(y) + Channel;
    const uint8_t* s = S.Bytes(y) + Channel;
    for (int x = 0; x < w; ++x) d[4 * x] = s[4 * x];
  }
}

void TransferChannel8(TBitmap* Bmp32, TBitmap* Bmp8, int Channel, bool ToBytes) {
  const PixelRows P = Rows32(Bmp32);
  // A bitmap of another depth gets empty rows and so ends the call, since the loop below counts
  // one byte per pixel in Bmp8.
  const PixelRows B = Bmp8 && Bmp8->PixelFormat() == pf8bit ? RowsOf(Bmp8) : PixelRows();
  if (!P || !B || Channel < 0 || Channel > 3) return;
  const int w = std::min(P.width, B.width), h = std::min(P.height, B.height);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = P.Bytes(y) + Channel;
    uint8_t* b = B.Bytes(y);
    for (int x = 0; x < w; ++x) {
      if (ToBytes)
        b[x] = p[4 * x];
      else
        p[4 * x] = b[x];
    }
  }
}

namespace {

// Pieces of pw x ph from (sx, sy) laid over the area column by column, the last
// ones cut to what remains.
void TileArea(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int pw, int ph) {
  // A piece size of 0 would keep the loops from advancing, so they would never end. For w = 25 and
  // pw = 10 the columns are 10, 10 and 5 wide.
  if (pw <= 0 || ph <= 0) return;
  for (int cx = 0; cx < w; cx += pw)
    for (int cy = 0; cy < h; cy += ph)
      BitBlt(dst, x + cx, y + cy, std::min(pw, w - cx), std::min(ph, h - cy), src, sx, sy, SRCCOPY);
}

// An edge strip: tiled (mode 0) or stretched over the span.
void PaintEdge(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, int mode) {
  if (w <= 0 || h <= 0) return;
  // Any mode other than 1 tiles. The stretch uses the mode that CopyBitmapNineParts sets on the
  // target context beforehand.
  if (mode == 1)
    StretchBlt(dst, x, y, w, h, src, sx, sy, sw, sh, SRCCOPY);
  else
    TileArea(dst, x, y, w, h, src, sx, sy, sw, sh);
}

}  // namespace

void CopyBitmapNineParts(TBitmap* Target, TBitmap* Source, const TRect& TargetRect, const TRect& SourceRect,
                         const TRect& Outer, const TRect& Inner, const TRect& EdgeModes, bool StretchCentre,
                         bool FillCentre) {
  if (!Target || !Source || Target->Empty() || Source->Empty()) return;
  HDC dst = Target->Canvas()->Handle();
  HDC src = Source->Canvas()->Handle();
  SetStretchBltMode(dst, COLORONCOLOR);
  const TRect& T = TargetRect;
  const TRect& S = SourceRect;
  // An inner width above the outer one is cut to it, so the differences OT - t and OB - b below
  // cannot go negative.
  const int l = std::min(Inner.Left, Outer.Left), t = std::min(Inner.Top, Outer.Top);
  const int r = std::min(Inner.Right, Outer.Right), b = std::min(Inner.Bottom, Outer.Bottom);
  const int OL = Outer.Left, OT = Outer.Top, OR = Outer.Right, OB = Outer.Bottom;

  // Corners, with a narrower piece where the inner width is below the outer one.
  BitBlt(dst, T.Left, T.Top, OL, t, src, S.Left, S.Top, SRCCOPY);
  // With outer widths 10 and inner widths 4, the top-left corner is a 10 x 4 bar and below it a 4
  // x 6 piece; the remaining 6 x 6 pixels of the target are not touched. Where the inner height
  // equals the outer one, the first copy is the whole corner.
  if (t != OT) BitBlt(dst, T.Left, T.Top + t, l, OT - t, src, S.Left, S.Top + t, SRCCOPY);
  BitBlt(dst, T.Left, T.Bottom - b, OL, b, src, S.Left, S.Bottom - b, SRCCOPY);
  if (b != OB) BitBlt(dst, T.Left, T.Bottom - OB, l, OB - b, src, S.Left, S.Bottom - OB, SRCCOPY);
  BitBlt(dst, T.Right - OR, T.Top, OR, t, src, S.Right - OR, S.Top, SRCCOPY);
  if (t != OT) BitBlt(dst, T.Right - r, T.Top + t, r, OT - t, src, S.Right - r, S.Top + t, SRCCOPY);
  BitBlt(dst, T.Right - OR, T.Bottom - b, OR, b, src, S.Right - OR, S.Bottom - b, SRCCOPY);
  if (b != OB) BitBlt(dst, T.Right - r, T.Bottom - OB, r, OB - b, src, S.Right - r, S.Bottom - OB, SRCCOPY);

  // The source's middle part, clamped to 0 when the borders fill the source; an edge without such
  // a middle is not painted. The target spans may go negative, which PaintEdge and the centre's
  // test turn away.
  const int cx = std::max(0, S.Width() - OL - OR), cy = std::max(0, S.Height() - OT - OB);
  const int spanW = T.Width() - OL - OR, spanH = T.Height() - OT - OB;
  // Edges are as thick as the inner widths but run between the outer corners, while the centre
  // starts at the outer widths. Where Inner is narrower, the band between edge and centre keeps
  // the target's pixels.
  if (cy != 0) PaintEdge(dst, T.Left, T.Top + OT, l, spanH, src, S.Left, S.Top + OT, l, cy, EdgeModes.Left);
  if (cx != 0) PaintEdge(dst, T.Left + OL, T.Top, spanW, t, src, S.Left + OL, S.Top, cx, t, EdgeModes.Top);
  if (cy != 0)
    PaintEdge(dst, T.Right - r, T.Top + OT, r, spanH, src, S.Right - r, S.Top + OT, r, cy, EdgeModes.Right);
  if (cx != 0)
    PaintEdge(dst, T.Left + OL, T.Bottom - b, spanW, b, src, S.Left + OL, S.Bottom - b, cx, b, EdgeModes.Bottom);

  if (!FillCentre || spanW <= 0 || spanH <= 0) return;
  if (StretchCentre)
    StretchBlt(dst, T.Left + OL, T.Top + OT, spanW, spanH, src, S.Left + OL, S.Top + OT, cx, cy, SRCCOPY);
  else if (cx != 0 && cy != 0)
    TileArea(dst, T.Left + OL, T.Top + OT, spanW, spanH, src, S.Left + OL, S.Top + OT, cx, cy);
}

void CopyBorderStrips(HDC TargetDC, int X, int Y, int W, int H, HDC SourceDC, int SourceX, int SourceY,
                      int BorderWidth) {
  const int B = BorderWidth;
  BitBlt(TargetDC, X, Y, B, H, SourceDC, SourceX, SourceY, SRCCOPY);
  BitBlt(TargetDC, X + B, Y, W, B, SourceDC, SourceX + B, SourceY, SRCCOPY);
  BitBlt(TargetDC, X + W - B, Y + B, W, H, SourceDC, SourceX + W - B, SourceY + B, SRCCOPY);
  BitBlt(TargetDC, X + B, Y + H - B, W - B, H, SourceDC, SourceX + B, SourceY + H - B, SRCCOPY);
}

// FillRect takes the brush as an argument and does not leave it selected in DC, so it can be
// deleted at once.
void PaintSolidRect(HDC DC, const TRect& R, TColor Color) {
  const int saved = SaveDC(DC);
  HBRUSH brush = CreateSolidBrush(ColorToRGB(Color));
  const RECT r = R;
  FillRect(DC, &r, brush);
  RestoreDC(DC, saved);
  DeleteObject(brush);
}

void PaintSolidFrame(HDC DC, const TRect& R, TColor Color) {
  HBRUSH brush = CreateSolidBrush(ColorToRGB(Color));
  const RECT r = R;
  FrameRect(DC, &r, brush);
  DeleteObject(brush);
}

void ExcludeControlsFromClip(HDC DC, TWinControl* Control, int X, int Y) {
  if (!Control) return;
  // All children leave the clip region in one step: a form of many controls
  // costs one region operation, not one per control.
  POINT org{};
  // ExtSelectClipRgn works in device coordinates, while X, Y and the control positions count from
  // the viewport origin, so the origin is added: origin 5, X 2 and Left 10 give 17.
  GetViewportOrgEx(DC, &org);
  std::vector<RECT> rects;
  for (int i = 0; i < Control->ControlCount(); ++i) {
    TControl* c = Control->Controls(i);
    if (!c->Visible() || dynamic_cast<TGraphicControl*>(c)) continue;
    const int l = org.x + X + c->Left(), t = org.y + Y + c->Top();
    rects.push_back(RECT{l, t, l + c->Width(), t + c->Height()});
  }
  // Without rectangles the clip region stays as it is.
  if (rects.empty()) return;
  HRGN cut = CreateRectsRgn(rects.data(), int(rects.size()));
  ExtSelectClipRgn(DC, cut, RGN_DIFF);
  // The context keeps its own copy of the region, so this one must be deleted here.
  DeleteObject(cut);
}

HRGN RegionFromBitmap(TBitmap* Bmp, TColor Key) {
  if (!Bmp) return nullptr;
  // Starts from the full rectangle and cuts key runs out of it. If the pixels cannot be read, the
  // full rectangle is returned.
  HRGN rgn = CreateRectRgn(0, 0, Bmp->Width(), Bmp->Height());
  const PixelRows P = Rows32(Bmp);
  if (!P) return rgn;
  const uint32_t key = uint32_t(Key) & 0x00FFFFFF;
  for (int y = 0; y < P.height; ++y) {
    const uint32_t* row = P.Row(y);
    for (int x = 0; x < P.width;) {
      // The whole 32-bit value is compared with a key whose top byte is 0, so a pixel with a
      // non-zero alpha byte does not count as key.
      if (row[x] != key) {
        ++x;
        continue;
      }
      // Neighbouring key pixels are cut as one rectangle to save region operations: keys at 3, 4
      // and 5 give start 3 and x 6, the exclusive right edge.
      const int start = x;
      while (x < P.width && row[x] == key) ++x;
      HRGN run = CreateRectRgn(start, y, x, y + 1);
      CombineRgn(rgn, rgn, run, RGN_DIFF);
      DeleteObject(run);
    }
  }
  return rgn;
}

std::unique_ptr<TBitmap> RotateBitmap32(TBitmap* Bmp, int Angle) {
  const PixelRows S = Rows32(Bmp);
  if (!Bmp || Bmp->PixelFormat() != pf32bit) return nullptr;
  const int W = Bmp->Width(), H = Bmp->Height();
  // The angle is matched exactly, not reduced: -90 or 450 gives a plain copy of unchanged size.
  const bool quarter = Angle == 90 || Angle == 270;
  auto result = std::make_unique<TBitmap>();
  result->SetPixelFormat(pf32bit);
  result->SetSize(quarter ? H : W, quarter ? W : H);
  const PixelRows D = Rows32(result.get());
  if (!S || !D) return result;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // A 3 x 2 bitmap turned by 90 becomes 2 x 3, and its pixel (0, 0) lands at (1, 0), the top
      // right; by 270 it lands at (0, 2), the bottom left.
      int nx = x, ny = y;
      switch (Angle) {
        case 90: nx = D.width - 1 - y, ny = x; break;
        case 180: nx = W - 1 - x, ny = H - 1 - y; break;
        case 270: nx = y, ny = W - 1 - x; break;
        default: break;
      }
      D.At(nx, ny) = S.At(x, y);
    }
  return result;
}

std::unique_ptr<TBitmap> MakeArrowShape(int Size, int Width, int Style, uint32_t FillColor, TColor LineColor,
                                        int TargetWidth) {
  const bool outlined = Style == 1 || Style == 3, half = Style == 2 || Style == 3, odd = TargetWidth % 2 != 0;
  const int hw = Width / 2, m = std::max(1, hw);
  // Half height rounds up: Size 5 gives 3. An odd TargetWidth makes the image one pixel wider, so
  // that the tip can fall on a single middle column.
  int h = half ? Size - Size / 2 : Size, w = 2 * Size + (odd ? 1 : 0);
  if (outlined) {
    h += m + Width;
    w += Width;
  } else if (odd) {
    h += 1;
  }
  const int par = w % 2;
  auto bmp = NewBitmap32(w, h);
  const PixelRows P = Rows32(bmp.get());
  if (!P) return bmp;
  ForEachPixel(P, TRect(0, 0, w, h), [](uint32_t& p, int, int) { p = 0x00FFFFFF; });
  TPoint p1, p2, p3, p4;
  if (outlined) {
    p1 = TPoint(m, m);
    p2 = TPoint(m + Size, h - Width);
    p3 = TPoint(p2.X + par - hw, p2.Y);
    p4 = TPoint(p3.X + Size, p1.Y);
  } else {
    // Size 4 with an even target gives w = 8 and points (0,0), (3,3), (4,3), (7,0), a tip two
    // pixels wide. With an odd target w is 9, h is 5 and both lower points fall on (4,4).
    p1 = TPoint(0, 0);
    p2 = TPoint(w / 2 + par - 1, h - 1);
    p3 = TPoint(p2.X - par + 1, p2.Y);
    p4 = TPoint(w / 2 + p3.X + par - 1, p1.Y);
  }
  TCanvas* canvas = bmp->Canvas();
  if (FillColor != uint32_t(kNoColor)) {
    canvas->Pen()->SetColor(clBlack);
    canvas->Brush()->SetColor(clBlack);
    if (!canvas->Polygon({p1, p2, p3, p4})) return nullptr;  // the picture's change events freed it
    // Ink darkness becomes the fill colour's coverage.
    ForEachPixel(P, TRect(0, 0, w, h), [FillColor](uint32_t& p, int, int) {
      // White (765) becomes fully transparent, black gets alpha 255, and a grey edge pixel with
      // sum 384 gets 255 - 128 = 127.
      const int sum = Ch(p, 0) + Ch(p, 1) + Ch(p, 2);
      p = sum == 765 ? 0x00FFFFFF : (FillColor & 0x00FFFFFF) | (uint32_t(255 - sum / 3) << 24);
    });
  }
  // The lines come after the recolouring, which would otherwise turn their pixels into the fill
  // colour too. They cover the two slanted sides; the top stays open.
  if (Width >= 1) {
    HDC dc = canvas->Handle();
    DrawLineSmooth(dc, LineColor, float(p1.X), float(p1.Y), float(p2.X), float(p2.Y), float(Width));
    DrawLineSmooth(dc, LineColor, float(p3.X), float(p3.Y), float(p4.X), float(p4.Y), float(Width));
  }
  return bmp;
}
