/*
 * Paints the look of skin sections into bitmaps and device contexts in layers: the background
 * first, then corner images, then the border mask. A background painter clamps the state with
 * StateOf, turns it into a Layers record with ReadLayers, and lets FillLayers or FillScrollLayers
 * mix texture, gradient and colour by percentage. What lies behind the section travels in a
 * TCacheInfo, and LayersOverParent blends a partly transparent result over it. The texture
 * functions hand back through their rectangle what is still uncovered, so that the colour can fill
 * it. Nothing is kept between calls, but the order of steps matters because each one draws over
 * the pixels the previous one left.
 */
#include "skin/core/sSkinPaint.h"

#include <algorithm>

#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/PixelRows.h"
#include "skin/core/sGraphUtils.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMaskPaint.h"
#include "skin/core/sCommonData.h"

using namespace skin_detail;

namespace {

// Marks a fully covered rectangle. The callers test only Right against -1, so a real remainder
// must not end at -1.
constexpr TRect kNothingLeft(-1, -1, -1, -1);

// Turns a percentage into a 0..255 blend weight, rounding down: 50 gives 127 and 100 gives 255.
// Percentages above 100 exceed a byte, and most callers cast the result without clamping.
int Weight(int Percent) { return Percent * 255 / 100; }

// Empty and inverted rectangles fail as well, so painters that pass this check can rely on a width
// and height of at least 1.
bool Inside(const TRect& R, TBitmap* Bmp) {
  return Bmp && R.Left >= 0 && R.Top >= 0 && R.Right <= Bmp->Width() && R.Bottom <= Bmp->Height() &&
         R.Right > R.Left && R.Bottom > R.Top;
}

// Works on a copy, so the caller's record keeps its own origin for the steps that add Offset
// themselves.
TCacheInfo Moved(const TCacheInfo& CI, const TPoint& Offset) {
  TCacheInfo c = CI;
  c.X += Offset.X;
  c.Y += Offset.Y;
  return c;
}

// A 32-bit bitmap is filled directly so that its alpha becomes 255; other formats have no alpha to
// keep and go through the device context.
void FillColor32(TBitmap* Bmp, const TRect& R, TColor Color) {
  if (Bmp->PixelFormat() == pf32bit)
    FillRect32(Bmp, R, Color, 255);
  else
    PaintSolidRect(Bmp->Canvas()->Handle(), R, Color);
}

// Copies W x H from (SX, SY) of Src to (X, Y) of Dst.
void Blit(TBitmap* Dst, int X, int Y, int W, int H, TBitmap* Src, int SX, int SY) {
  // The size test lets callers pass strips that turned out empty or negative, as
  // ParentBorderStrips does when a margin is not touched.
  if (W > 0 && H > 0) BitBlt(Dst->Canvas()->Handle(), X, Y, W, H, Src->Canvas()->Handle(), SX, SY, SRCCOPY);
}

// A section state's layers: colour, texture and gradient shares, transparency.
struct Layers {
  TColor Color = 0;
  // T, IP and GP are percentages: transparency, texture share and gradient share. What IP and GP
  // leave of 100 is the colour's share.
  int T = 0, IP = 0, GP = 0;
  int TextureIndex = -1;
  // Points into the skin's state or at kNoGradient, so a Layers record must not outlive the state
  // it was read from.
  const TsGradArray* Gradient = nullptr;
  bool Overlay = false;
  // Used only by the one-pass gradient and texture fill. It stays 255 unless
  // PaintSectionToBitmap32 lowers it for a translucent section.
  uint8_t CombinedAlpha = 255;
};

// Lets ReadLayers give Gradient a valid target when no gradient applies, so users test empty() and
// never need a null check.
const TsGradArray kNoGradient;

// Reduces a state to the shares that will really be painted. A custom colour other than clFuchsia
// returns early with all percentages 0, which makes the section opaque and free of texture and
// gradient.
Layers ReadLayers(const TsGenState& st, TColor CustomColor, int TextureIndex) {
  Layers l;
  l.Gradient = &kNoGradient;
  l.TextureIndex = TextureIndex;
  if (CustomColor != clFuchsia) {
    l.Color = CustomColor;
    return l;
  }
  l.Color = st.Color;
  l.T = st.Transparency;
  // Bit 0x20 in the first gradient entry takes the gradient out of the percentage mix: GP becomes
  // 0, and PaintSectionBg and PaintScrollElement draw it at the end over everything else.
  l.Overlay = !st.GradientArray.empty() && (st.GradientArray[0].Mode & 0x20);
  // At 100 % transparency both shares stay 0, so later code sees a section with no texture or
  // gradient of its own.
  if (l.T < 100) {
    l.IP = st.ImagePercent;
    l.GP = l.Overlay ? 0 : st.GradientPercent;
    // A texture index from the caller wins. The state's own index is used only when the caller
    // gave none and the state has a texture share.
    if (l.IP > 0 && l.TextureIndex < 0) l.TextureIndex = st.TextureIndex;
  }
  if (l.GP > 0 || l.Overlay) l.Gradient = &st.GradientArray;
  return l;
}

// The colour or gradient of a rectangle: the gradient when there is one.
void GradientOrColor(TBitmap* Bmp, const TRect& R, const Layers& l) {
  if (!l.Gradient->empty())
    FillGradient(Bmp, R, *l.Gradient);
  else
    FillColor32(Bmp, R, l.Color);
}

// The texture share into Rc: returns what the texture left uncovered, already
// filled with the colour (kNothingLeft: it covered everything).
TRect FillTextureShare(const TacSkinRecords& S, TBitmap* Bmp, const TRect& Rc, const TCacheInfo& CI, const Layers& l) {
  // Starts as the whole of Rc. With an invalid index, or when a tiling function returns early, it
  // stays that way and the colour fills everything.
  TRect rest = Rc;
  if (S.IsValidImgIndex(l.TextureIndex)) {
    const TsMaskData& tex = S.ma[size_t(l.TextureIndex)];
    if (tex.MaskType != 0)
      TileMaskedTexture(Bmp, rest, CI, uint8_t(tex.DrawMode), tex);
    else
      TileTexture(Bmp->Canvas(), rest, nullptr, uint8_t(tex.DrawMode), tex);
  }
  if (rest.Right != -1) FillColor32(Bmp, rest, l.Color);
  return rest;
}

// The gradient share into Rc, over the texture when there is one.
void FillGradientShare(TBitmap* Bmp, const TRect& Rc, const Layers& l) {
  if (l.GP <= 0) return;
  // With a texture below, the gradient is prepared in its own bitmap and blended so that the
  // texture keeps IP % of the result: IP 40 gives a weight of 102 of 255. Without a texture there
  // is nothing to keep and the gradient is painted directly.
  if (l.IP > 0) {
    auto grad = NewBitmap32(Rc.Width(), Rc.Height());
    GradientOrColor(grad.get(), TRect(0, 0, Rc.Width(), Rc.Height()), l);
    BlendBitmapRect(Bmp, grad.get(), uint8_t(std::clamp(Weight(l.IP), 0, 255)), TPoint(Rc.Left, Rc.Top),
                    TRect(0, 0, Rc.Width() - 1, Rc.Height() - 1));
  } else {
    GradientOrColor(Bmp, Rc, l);
  }
}

// Mixes the colour into what the texture and gradient shares left, keeping their sum.
void BlendColorShare(TBitmap* Bmp, const TRect& Rc, const Layers& l) {
  // The weight is the part the existing pixels keep. With IP 30 and GP 20 the sum is 50 and the
  // weight 127, so the colour takes about half. The rectangle passed on names the last column and
  // row, hence the -1.
  const int sum = l.IP + l.GP;
  BlendRectWithColor(Bmp, TRect(Rc.Left, Rc.Top, Rc.Right - 1, Rc.Bottom - 1), uint8_t(Weight(sum)), l.Color);
}

// Texture, gradient and colour of a section state into Rc of Bmp. SolidFill
// paints the colour when no texture or gradient share is set.
template <class SolidFill>
void FillLayers(const TacSkinRecords& S, TBitmap* Bmp, const TRect& Rc, const TCacheInfo& CI, const Layers& l,
                SolidFill&& solid) {
  const bool validTex = S.IsValidImgIndex(l.TextureIndex);
  const TsMaskData* tex = validTex ? &S.ma[size_t(l.TextureIndex)] : nullptr;
  // The single pass applies only when texture and gradient share the full 100 % between them, the
  // texture is plainly tiled (mode 0) and the first gradient entry has mode 0 or 1. IP 60 with GP
  // 40 passes a texture weight of 153. Any other mix goes through the separate steps below.
  if (l.IP + l.GP == 100 && l.GP >= 1 && l.GP <= 99 && tex && tex->DrawMode == 0 && !l.Gradient->empty() &&
      (*l.Gradient)[0].Mode < 2) {
    FillGradientTextured(Bmp, Rc, *l.Gradient, l.CombinedAlpha, uint8_t(Weight(l.IP)), tex->R,
                         S.MaskBitmap(l.TextureIndex));
    return;
  }
  // The returned remainder is not needed here: it already holds the colour, and the gradient then
  // covers all of Rc.
  if (l.IP > 0) FillTextureShare(S, Bmp, Rc, CI, l);
  FillGradientShare(Bmp, Rc, l);
  // A sum between 1 and 99 still needs the colour mixed in, 0 means nothing has been painted yet
  // and calls solid, and 100 is already complete.
  const int sum = l.IP + l.GP;
  if (sum > 0 && sum < 100)
    BlendColorShare(Bmp, Rc, l);
  else if (sum == 0)
    solid();
}

// A scroll element's layers: no combined pass, and the gradient and colour
// cover only what a texture left uncovered. Fill is the plain colour.
void FillScrollLayers(const TacSkinRecords& S, TBitmap* Bmp, const TRect& Rc, const TCacheInfo& CI, const Layers& l,
                      TColor Fill) {
  // Narrows to the remainder only if the texture left one. When the texture covered everything,
  // area stays Rc and the gradient and colour are blended over the whole texture.
  TRect area = Rc;
  if (l.IP > 0) {
    const TRect rest = FillTextureShare(S, Bmp, Rc, CI, l);
    if (rest.Right != -1) area = rest;
  }
  // The remainder can be empty or inverted, for example when a top strip (mode 4) is taller than
  // the element.
  if (area.Width() <= 0 || area.Height() <= 0) return;
  FillGradientShare(Bmp, area, l);
  const int sum = l.IP + l.GP;
  if (sum > 0 && sum < 100)
    BlendColorShare(Bmp, area, l);
  else if (sum != 100)
    FillColor32(Bmp, area, Fill);
}

// Clamps the caller's State in place, so later steps use the same state as the returned
// properties. With States 2, a State of 2 becomes 1; negative values, and sections with no states,
// give 0. Props is indexed up to 2.
const TsGenState& StateOf(const TsGeneralData& g, int& State) {
  State = std::clamp(std::min(State, g.States - 1), 0, 2);
  return g.Props[size_t(State)];
}

// Copies the parent under R: from CI's bitmap at R's offset (not when it is Bmp itself), else its colour.
void ParentUnder(TBitmap* Bmp, const TRect& R, const TCacheInfo& CI, const TPoint& Offset) {
  if (CI.Ready && CI.Bmp) {
    // When the parent bitmap is Bmp itself, the background is already in place and copying is
    // skipped.
    if (CI.Bmp != Bmp) Blit(Bmp, R.Left, R.Top, R.Width(), R.Height(), CI.Bmp, CI.X + Offset.X, CI.Y + Offset.Y);
  } else {
    FillColor32(Bmp, R, CI.FillColor);
  }
}

// The layers FillInto paints into a temporary bitmap, blended over the parent
// under R so that T % of the parent shows through.
template <class Fill>
void LayersOverParent(TBitmap* Bmp, const TRect& R, const TCacheInfo& CI, const TPoint& Offset, int T, Fill&& FillInto) {
  // The section needs a bitmap of its own because Bmp must hold the parent when the two are
  // blended. The fill works in coordinates starting at 0, 0. With T 30 the parent keeps a weight
  // of 76 of 255.
  auto layers = NewBitmap32(R.Width(), R.Height());
  FillInto(layers.get(), TRect(0, 0, R.Width(), R.Height()));
  ParentUnder(Bmp, R, CI, Offset);
  BlendBitmapRect(Bmp, layers.get(), uint8_t(Weight(T)), TPoint(R.Left, R.Top),
                  TRect(0, 0, R.Width() - 1, R.Height() - 1));
}

}  // namespace

// Requires CI.Bmp, which is read without a check. P is R expressed in the parent's coordinates,
// and FL, FT, FR and FB are how far each parent margin reaches into R.
void ParentBorderStrips(TBitmap* Bmp, const TRect& R, const TCacheInfo& CI, const TPoint& Offset) {
  const TRect& f = CI.FillRect;
  const TRect P(Offset.X, Offset.Y, Offset.X + R.Width(), Offset.Y + R.Height());
  const int bw = CI.Bmp->Width(), bh = CI.Bmp->Height();
  // With a left margin of 4, CI.X 0 and the child at 1, FL is 3: the child's first three columns
  // lie over the parent's border.
  const int FL = f.Left - CI.X > 0 && P.Left < f.Left ? f.Left - P.Left : 0;
  const int FT = f.Top - CI.Y > 0 && P.Top < f.Top ? f.Top - P.Top : 0;
  // (A child that reaches the image's right or bottom edge lies over the whole strip there.)
  const int FR = f.Right > 0 && bw - f.Right < P.Right && P.Right <= bw ? P.Right + f.Right - bw : 0;
  // The bottom margin is measured from the image's edge: with bh 100, a margin of 4 and P.Bottom
  // 98, FB is 2. A child ending above row 96 or below the image gets 0.
  const int FB = f.Bottom > 0 && bh - f.Bottom < P.Bottom && P.Bottom <= bh ? P.Bottom + f.Bottom - bh : 0;
  // The strips overlap at the corners, where the same parent pixels are simply copied again. The
  // colour then fills only the middle that no strip covers.
  Blit(Bmp, R.Left, R.Top, FL, R.Height(), CI.Bmp, CI.X + Offset.X, CI.Y + Offset.Y);
  Blit(Bmp, R.Left, R.Top, R.Width(), FT, CI.Bmp, CI.X + Offset.X, CI.Y + Offset.Y);
  Blit(Bmp, R.Right - FR, R.Top, FR, R.Height(), CI.Bmp, CI.X + P.Right - FR, CI.Y + Offset.Y);
  Blit(Bmp, R.Left, R.Bottom - FB, R.Width(), FB, CI.Bmp, CI.X + Offset.X, CI.Y + P.Bottom - FB);
  FillRect32(Bmp, TRect(R.Left + FL, R.Top + FT, R.Right - FR, R.Bottom - FB), CI.FillColor, 255);
}

void TileTexture(TCanvas* Canvas, TRect& Rect, TBitmap*, uint8_t Mode, const TsMaskData& Mask) {
  // Each early return leaves Rect untouched, which tells the caller that everything still has to
  // be painted.
  if (!Canvas || !Mask.Manager) return;
  // A texture either has its own bitmap or is a part of the manager's shared one; in both cases
  // Mask.R locates it, so source coordinates are counted from Mask.R.
  TBitmap* image = Mask.Bmp ? Mask.Bmp.get() : Mask.Manager->MasterBitmap.get();
  if (!image || image->Empty()) return;
  const int W = Mask.R.Width(), H = Mask.R.Height();
  if (W <= 0 || H <= 0) return;
  HDC dc = Canvas->Handle(), src = image->Canvas()->Handle();
  const int L = Rect.Left, T = Rect.Top, R = Rect.Right, B = Rect.Bottom;
  auto tile = [&](int x, int y, int w, int h, int sx = 0, int sy = 0) {
    if (w > 0 && h > 0) BitBlt(dc, x, y, w, h, src, Mask.R.Left + sx, Mask.R.Top + sy, SRCCOPY);
  };
  auto stretch = [&](int x, int y, int w, int h) {
    // COLORONCOLOR drops or repeats pixels instead of combining them, so stretching brings in no
    // colours that the texture lacks.
    SetStretchBltMode(dc, COLORONCOLOR);
    if (w > 0 && h > 0) StretchBlt(dc, x, y, w, h, src, Mask.R.Left, Mask.R.Top, W, H, SRCCOPY);
  };
  // Mode 0's columns of tiles from Left, each closed by a partial tile (WholeRows: none).
  auto tiled = [&](int left, bool wholeRows) {
    // The loop stops while 1 to H rows remain, and the closing tile fills exactly those. From 0 to
    // 25 with H 10, tiles go to 0 and 10 and a 5-row piece to 20. An area lower than one tile gets
    // just the closing piece.
    auto column = [&](int x, int cw) {
      int y = T;
      for (; y < B - H; y += H) tile(x, y, cw, H);
      if (!wholeRows) tile(x, y, cw, B - y);
    };
    int x = left;
    // Columns follow the same rule across. wholeRows drops only the closing row; the last,
    // narrower column is still drawn.
    for (; x < R - W; x += W) column(x, W);
    column(x, R - x);
  };
  switch (Mode) {
    case 0:
    case 10:
      tiled(L, Mode == 10);
      Rect = kNothingLeft;
      break;
    case 1:
      stretch(L, T, R - L, B - T);
      Rect = kNothingLeft;
      break;
    case 2:
      for (int x = L; x < R; x += W) tile(x, T, std::min(W, R - x), B - T);
      Rect = TRect(L, T + H, R, B);
      break;
    case 3:
      for (int y = T; y < B; y += H) tile(L, y, R - L, std::min(H, B - y));
      Rect = TRect(L + W, T, R, B);
      break;
    case 4:
      stretch(L, T, R - L, H);
      Rect = TRect(L, T + H, R, B);
      break;
    case 5:
      stretch(L, T, W, B - T);
      Rect = TRect(L + W, T, R, B);
      break;
    case 6:
      for (int x = L; x < R; x += W) tile(x, B - H, std::min(W, R - x), H);
      Rect = TRect(L, T, R, B - H);
      break;
    // The whole area is tiled, but the returned part is painted over by FillTextureShare's colour,
    // so only the right W columns stay textured.
    case 7:
      tiled(L, false);
      Rect = TRect(L, T, R - W, B);
      break;
    // The reverse of mode 7: the right W columns are returned for the colour and the tiles to
    // their left remain.
    case 8:
    case 9:
    case 14:
      tiled(L, false);
      Rect = TRect(R - W, T, R, B);
      break;
    case 11: {
      int y = T;
      for (; y < B - H; y += H) stretch(L, y, R - L, H);
      stretch(L, y, R - L, H);
      Rect = kNothingLeft;
      break;
    }
    case 12: {
      int x = L;
      for (; x < R - W; x += W) stretch(x, T, W, B - T);
      stretch(x, T, W, B - T);
      Rect = kNothingLeft;
      break;
    }
    case 13: {
      // Anchored at the bottom-right: partial tiles at the top and left show the texture's lower and right parts.
      auto column = [&](int x, int cw, int sx) {
        // Tiles run upwards from the bottom. From 0 to 25 with H 10 they land at 15 and 5, then y
        // is -5: the last piece is 5 rows high and starts at row 5 of the texture, which keeps the
        // pattern continuous.
        int y = B - H;
        for (; y > T; y -= H) tile(x, y, cw, H, sx, 0);
        tile(x, T, cw, H - (T - y), sx, T - y);
      };
      int x = R - W;
      for (; x > L; x -= W) column(x, W, 0);
      // The leftmost column is cut in the same way: L - x source columns are skipped and the rest
      // is drawn from L.
      column(L, W - (L - x), L - x);
      Rect = kNothingLeft;
      break;
    }
    // An unknown mode leaves Rect whole, so the caller's colour fills the area.
    default: break;
  }
}

void TileMaskedTexture(TBitmap* Bmp, TRect& Rect, const TCacheInfo& ParentCache, uint8_t Mode, const TsMaskData& Mask) {
  // Other modes return with Rect unchanged, and FillTextureShare then fills the whole area with
  // the colour.
  if (!Mask.Manager || !Bmp || (Mode != 0 && Mode != 10)) return;
  // The texture's rectangle holds two halves one above the other, so a tile is half as high; src
  // is the upper half.
  const int W = Mask.Width > 0 ? Mask.Width : Mask.R.Width(), H = Mask.R.Height() / 2;
  if (W <= 0 || H <= 0) return;
  const TRect src(Mask.R.Left, Mask.R.Top, Mask.R.Left + W, Mask.R.Top + H);
  const int L = Rect.Left, T = Rect.Top, R = Rect.Right, B = Rect.Bottom;
  int x = L, yEnd = T;
  for (; x < R - W; x += W) {
    int y = T;
    for (; y < B - H; y += H) CopyMaskedTexturePiece(TRect(x, y, x + W, y + H), src, Bmp, Mask, ParentCache);
    // Remembers where the whole tiles ended. It stays T when no whole column fits, and the first
    // strip of mode 10 then spans the full area.
    yEnd = y;
  }
  if (Mode == 0) {
    for (int y = T; y < B - H; y += H) CopyMaskedTexturePiece(TRect(x, y, R, y + H), src, Bmp, Mask, ParentCache);
  } else {
    // The uncovered L-shape shows the parent's background.
    const TRect strips[2] = {TRect(L, yEnd, R, B), TRect(x, T, R, B)};
    for (const TRect& s : strips) {
      // The parent is read at the bitmap position plus ParentCache.X and Y, so a caller with an
      // extra offset must add it to the record first, as Moved does.
      if (ParentCache.Ready && ParentCache.Bmp)
        Blit(Bmp, s.Left, s.Top, s.Width(), s.Height(), ParentCache.Bmp, s.Left + ParentCache.X,
             s.Top + ParentCache.Y);
      else
        FillColor32(Bmp, s, ParentCache.FillColor);
    }
  }
  Rect = kNothingLeft;
}

void PaintSectionBg(int SkinIndex, const TCacheInfo& CI, int State, const TRect& R, const TPoint& Offset, TBitmap* Bmp,
                    const TacSkinRecords* Skin, int TextureIndex, int HotTextureIndex, TColor CustomColor) {
  // An invalid index or empty R leaves Bmp as it was.
  if (!Skin || !Skin->IsValidSkinIndex(SkinIndex) || !Bmp || R.Width() <= 0 || R.Height() <= 0) return;
  const TsGeneralData& g = Skin->gd[size_t(SkinIndex)];
  // Also clamps State, which the choice of overlay texture below depends on.
  const TsGenState& st = StateOf(g, State);
  const Layers l = ReadLayers(st, CustomColor, TextureIndex);
  auto solid = [&] { FillColor32(Bmp, R, l.Color); };
  // A FillColor of clFuchsia on a parent that is not ready means that nothing is known about it.
  // The section is then painted opaque whatever its transparency, since there is nothing to blend
  // with.
  const bool parentKnown = CI.Ready || CI.FillColor != clFuchsia;
  if (!parentKnown || l.T == 0) {
    FillLayers(*Skin, Bmp, R, CI, l, solid);
  } else if (l.T == 100) {
    // A fully transparent section shows only its parent: a ready image is copied, an image that is
    // not ready supplies its border strips, and without an image the plain colour is used.
    if (CI.Ready && CI.Bmp)
      ParentUnder(Bmp, R, CI, Offset);
    else if (CI.Bmp)
      ParentBorderStrips(Bmp, R, CI, Offset);
    else
      FillRect32(Bmp, R, CI.FillColor, 255);
  } else if (CI.Ready || l.IP + l.GP != 0) {
    // The layers see coordinates starting at 0, 0, so this solid fill must use the temporary
    // bitmap and its rectangle, not the outer solid, which writes to R of Bmp.
    LayersOverParent(Bmp, R, CI, Offset, l.T, [&](TBitmap* layers, const TRect& all) {
      FillLayers(*Skin, layers, all, CI, l, [&] { FillColor32(layers, all, l.Color); });
    });
  } else {
    // Only two plain colours meet here, so one mixed fill replaces the temporary bitmap. T 50
    // gives the parent's colour a weight of 127.
    FillColor32(Bmp, R, MixColors(CI.FillColor, l.Color, uint8_t(Weight(l.T))));
  }
  // Drawn after the blending with the parent, so the section's transparency does not weaken this
  // gradient.
  if (l.Overlay) FillGradient(Bmp, R, st.GradientArray);
  const int texture = TextureIndex < 0 ? st.TextureIndex : TextureIndex;
  // State 0 uses the caller's or the state's own texture. Other states use only HotTextureIndex,
  // so -1 means no overlay there.
  const int overlay = State != 0 ? HotTextureIndex : texture;
  if (Skin->IsValidImgIndex(overlay) && Skin->ma[size_t(overlay)].MaskType > 0 &&
      Skin->ma[size_t(overlay)].DrawMode == 10) {
    // A copy, because TileMaskedTexture overwrites the rectangle it receives.
    TRect rest = R;
    TileMaskedTexture(Bmp, rest, Moved(CI, Offset), 10, Skin->ma[size_t(overlay)]);
  }
}

void PaintScrollElement(int SkinIndex, int TextureIndex, int MaskIndex, const TacSkinRecords* Skin, TBitmap* Bmp,
                        const TPoint& Offset, const TRect& R, int State, const TCacheInfo& CI) {
  if (!Skin || !Skin->IsValidSkinIndex(SkinIndex) || !Inside(R, Bmp)) return;
  const TsGenState& st = StateOf(Skin->gd[size_t(SkinIndex)], State);
  const Layers l = ReadLayers(st, clFuchsia, TextureIndex);
  // Blending needs a ready parent. Without one, a partly transparent element is painted as if it
  // were opaque.
  if (!CI.Ready || l.T == 0) {
    // A fully transparent element without a ready parent shows the parent's colour.
    FillScrollLayers(*Skin, Bmp, R, CI, l, !CI.Ready && l.T == 100 ? CI.FillColor : l.Color);
  } else if (l.T == 100) {
    ParentUnder(Bmp, R, CI, Offset);
  } else {
    LayersOverParent(Bmp, R, CI, Offset, l.T, [&](TBitmap* layers, const TRect& all) {
      FillScrollLayers(*Skin, layers, all, CI, l, l.Color);
    });
  }
  if (l.Overlay) FillGradient(Bmp, R, st.GradientArray);
  if (Skin->IsValidImgIndex(MaskIndex)) PaintMask(Bmp, R, Moved(CI, Offset), Skin->ma[size_t(MaskIndex)], State, true);
}

void PaintCornerImages(const TacSkinRecords& Skin, const TsGeneralData& Section, TBitmap* Bmp, const TRect& R,
                       int State) {
  // Bmp is passed as its own background, so the images are laid over what has already been painted
  // there. The section background must therefore be finished first.
  TCacheInfo self;
  MakeCacheInfo(Bmp, 0, 0, self);
  auto put = [&](int index, bool right, bool bottom) {
    if (!Skin.IsValidImgIndex(index)) return;
    const TsMaskData& m = Skin.ma[size_t(index)];
    // Every corner is placed against R's own edges (the bottom-left one too).
    const TPoint p(right ? R.Right - m.Width : R.Left, bottom ? R.Bottom - m.Height : R.Top);
    PaintMaskFrame(Bmp, p, State, self, m, 1);
  };
  put(Section.ImgTL, false, false);
  put(Section.ImgTR, true, false);
  put(Section.ImgBL, false, true);
  put(Section.ImgBR, true, true);
}

void PaintSkinItem(int SkinIndex, const TCacheInfo& CI, int TextureIndex, int HotTextureIndex, const TacSkinRecords* Skin,
                   TBitmap* Bmp, const TPoint& Offset, const TRect& R, int State) {
  if (!Skin || !Skin->IsValidSkinIndex(SkinIndex) || !Inside(R, Bmp)) return;
  const TsGeneralData& g = Skin->gd[size_t(SkinIndex)];
  // Called only to clamp State, which the corner images and the border below use directly.
  StateOf(g, State);
  PaintSectionBg(SkinIndex, CI, State, R, Offset, Bmp, Skin, TextureIndex, HotTextureIndex, clFuchsia);
  PaintCornerImages(*Skin, g, Bmp, R, State);
  if (Skin->IsValidImgIndex(g.BorderIndex))
    PaintMask(Bmp, R, Moved(CI, Offset), Skin->ma[size_t(g.BorderIndex)], State, true);
}

void PaintControlBg(const TsCommonData& CommonData, const TCacheInfo& CI, int State, TBitmap* Bmp, const TPoint& Offset,
                    const TRect& R) {
  const TacSkinRecords* skin = CommonData.SkinManager();
  if (!skin || !skin->IsValidSkinIndex(CommonData.SkinIndex)) return;
  // ColorToRGB resolves system colours to real ones. An owner colour equal to clFuchsia coincides
  // with the "no custom colour" marker and gets the section's colour.
  const TColor custom = CommonData.FCustomColor && CommonData.FOwnerControl
                            ? TColor(ColorToRGB(CommonData.FOwnerControl->Color()))
                            : clFuchsia;
  StateOf(skin->gd[size_t(CommonData.SkinIndex)], State);
  PaintSectionBg(CommonData.SkinIndex, CI, State, R, Offset, Bmp, skin, -1, -1, custom);
}

void PaintControlItem(const TsCommonData& CommonData, const TCacheInfo& CI, TBitmap* Bmp, const TPoint& Offset,
                      const TRect& R, int State, bool UpdateCorners) {
  const TacSkinRecords* skin = CommonData.SkinManager();
  if (!skin || !Bmp || !skin->IsValidSkinIndex(CommonData.SkinIndex) ||
      !RectCornersInside(BitmapRect(Bmp), R, true))
    return;
  const TsGeneralData& g = skin->gd[size_t(CommonData.SkinIndex)];
  const TsGenState& st = StateOf(g, State);
  PaintControlBg(CommonData, CI, State, Bmp, Offset, R);
  PaintCornerImages(*skin, g, Bmp, R, State);
  bool transform = st.Transparency == 0;  // a transparent control without a border keeps its parent's pixels
  if (skin->IsValidImgIndex(CommonData.BorderIndex)) {
    const TsMaskData& border = skin->ma[size_t(CommonData.BorderIndex)];
    // The kMaskNotInNormal bit suppresses the border in state 0 only. A border that is painted
    // turns the colour changes on even for a transparent control.
    if (State != 0 || !(border.DrawMode & kMaskNotInNormal)) {
      PaintMask(Bmp, R, Moved(CI, Offset), border, State, UpdateCorners);
      transform = true;
    }
  }
  if (!transform) return;
  // Key pixels are spared whatever alpha the piece copies gave them, so the key survives for later steps.
  const PixelRows P = Rows32(Bmp);
  // Runs over the whole bitmap, not just R, so painting several items into one bitmap this way
  // would change earlier pixels again.
  auto filter = [&](TacPixelProc Proc, int Value) {
    ForEachPixel(P, TRect(0, 0, P.width, P.height), [&](uint32_t& p, int, int) {
      if ((p & 0x00FFFFFF) != kKeyPixel) Proc(&p, Value);
    });
  };
  if (!P) return;
  // Tone, hue and saturation each work on the previous result, so their order affects the final
  // colour.
  if (CommonData.FColorTone != kNoColorTone) filter(ToneProc, int(CommonData.FColorTone));
  if (CommonData.FHUEOffset != 0) filter(HueProc, CommonData.FHUEOffset);
  // The percentage is scaled to -255..255: 50 becomes 127, and -120 would give -306 and is held at
  // -255.
  if (CommonData.FSaturation != 0) filter(SaturationProc, std::clamp(CommonData.FSaturation * 255 / 100, -255, 255));
}

TCacheInfo CacheInfoFromBgInfo(const TacBackgroundInfo& Info) {
  TCacheInfo ci;
  if (Info.BgType == 2) {
    MakeCacheInfo(Info.Bmp, Info.Offset.X, Info.Offset.Y, ci);
    return ci;
  }
  // The bitmap is passed along although the record is not set up as ready: PaintSectionBg uses it
  // with FillRect to copy the parent's border strips.
  ci.Bmp = Info.Bmp;
  ci.X = Info.Offset.X;
  ci.Y = Info.Offset.Y;
  ci.FillColor = TColor(ColorToRGB(Info.Color));
  ci.FillRect = Info.FillRect;
  return ci;
}

int PaintSkinItemToDC(TBitmap* Bmp, int SkinIndex, int AltSkinIndex, HDC SourceDC, TColor Color, const TRect& R,
                      const TacSkinRecords* Skin, int State) {
  const int index = SkinIndex < 0 ? AltSkinIndex : SkinIndex;
  if (index < 0 || !Bmp) return index;
  TCacheInfo ci = EmptyCI;
  // The DC's content is first copied into Bmp, which then serves as its own parent, so ParentUnder
  // finds the background in place. R is used only for this copy; the item itself covers all of
  // Bmp.
  if (SourceDC) {
    BitBlt(Bmp->Canvas()->Handle(), 0, 0, R.Width(), R.Height(), SourceDC, R.Left, R.Top, SRCCOPY);
    MakeCacheInfo(Bmp, 0, 0, ci);
  } else {
    ci.Bmp = nullptr;
    ci.FillColor = Color;
  }
  PaintSkinItem(index, ci, -1, -1, Skin, Bmp, TPoint(0, 0), BitmapRect(Bmp), State);
  return index;
}

void PaintSectionToDC(int SkinIndex, const TCacheInfo& CI, const TacSkinRecords* Skin, HDC DC, const TPoint& Offset,
                      const TRect& R, int State) {
  if (!DC || R.Left < 0 || R.Top < 0 || R.Width() <= 0 || R.Height() <= 0) return;
  auto tmp = NewBitmap32(R.Width(), R.Height());
  PaintSkinItem(SkinIndex, CI, -1, -1, Skin, tmp.get(), Offset, TRect(0, 0, R.Width(), R.Height()), State);
  const int saved = SaveDC(DC);
  BitBlt(DC, R.Left, R.Top, R.Width(), R.Height(), tmp->Canvas()->Handle(), 0, 0, SRCCOPY);
  RestoreDC(DC, saved);
}

void PaintSectionToBitmap32(int SkinIndex, int State, const TacSkinRecords* Skin, TBitmap* Bmp, const TPoint& Offset,
                            const TRect& R) {
  if (!Skin || !Skin->IsValidSkinIndex(SkinIndex) || !Inside(R, Bmp) || !Rows32(Bmp)) return;
  const TsGeneralData& g = Skin->gd[size_t(SkinIndex)];
  const TsGenState& st = StateOf(g, State);
  const bool whole = R == TRect(0, 0, Bmp->Width(), Bmp->Height());
  // What lay under R, for the border's transparent corners.
  auto under = NewBitmap32(R.Width() + 1, R.Height() + 1);
  // Must come before the background is painted, since the border step needs the earlier pixels.
  Blit(under.get(), 0, 0, R.Width(), R.Height(), Bmp, R.Left, R.Top);
  Layers l = ReadLayers(st, clFuchsia, -1);
  // A fully transparent section clears the bitmap only when it owns all of it; otherwise the
  // pixels around and under R stay.
  if (l.T == 100) {
    if (whole) FillRect32(Bmp, R, 0, 0);
  } else {
    // The one-pass gradient and texture is as opaque as the section: (100 - T) * 255 div 100.
    l.CombinedAlpha = uint8_t(Weight(100 - l.T));
    // Sampled before painting: this one pixel stands for all of R. A value of 0 means an empty
    // bitmap, which gets the section's own alpha, 153 for T 40. Otherwise a translucent section is
    // tinted over the content with the larger of the two alphas.
    const uint32_t corner = GetPixel32(Bmp, R.Left, R.Top);
    FillLayers(*Skin, Bmp, R, EmptyCI, l, [&] {
      const int a = (100 - l.T) * 255 / 100;
      if (corner == 0)
        FillRect32(Bmp, R, l.Color, uint8_t(a));
      else if (l.T == 0)
        FillRect32(Bmp, R, l.Color, 255);
      else
        TintRect32(Bmp, R, l.Color, uint8_t(std::max<int>(corner >> 24, a)), uint8_t(100 - l.T));
    });
  }
  (void)Offset;
  if (Skin->IsValidImgIndex(g.BorderIndex)) {
    TCacheInfo ci;
    // The negative origin maps Bmp's position R.Left, R.Top to 0, 0 of the saved copy.
    MakeCacheInfo(under.get(), -R.Left, -R.Top, ci);
    PaintMask32(Bmp, R, ci, State, Skin->ma[size_t(g.BorderIndex)]);
  }
  // Runs once, after background and border, because multiplying the same pixels again would darken
  // them.
  if (whole) PremultiplyRect(Bmp, R);
}

void DrawSkinTextToBitmap(TBitmap* Bmp, const String& Text, bool AlphaMode, const TacSkinRecords* Skin, int State,
                          int SkinIndex, UINT DrawTextFlags, const TRect& R) {
  if (!Bmp || Text.empty() || R.Width() <= 0 || R.Height() <= 0) return;
  // Without a valid section the text still appears, in the colour of the canvas font.
  if (!Skin || !Skin->IsValidSkinIndex(SkinIndex)) {
    DrawTextToBitmap32(Bmp, Text, AlphaMode, false, TColor(ColorToRGB(Bmp->Canvas()->Font()->Color())), DrawTextFlags,
                       R);
    return;
  }
  const TsGeneralData& g = Skin->gd[size_t(SkinIndex)];
  const TsFontColor& fc = StateOf(g, State).FontColor;
  if (AlphaMode) {
    const std::pair<TColor, TPoint> sides[4] = {
        {fc.Left, TPoint(-1, 0)}, {fc.Top, TPoint(0, -1)}, {fc.Right, TPoint(1, 0)}, {fc.Bottom, TPoint(0, 1)}};
    // Each copy is shifted by one pixel towards its side, and -1 means no copy there. They are
    // drawn first so that the main text covers their overlap.
    for (const auto& [color, d] : sides)
      if (color != -1)
        DrawTextToBitmap32(Bmp, Text, true, false, color, DrawTextFlags,
                           TRect(R.Left + d.X, R.Top + d.Y, R.Right + d.X, R.Bottom + d.Y));
  }
  DrawTextToBitmap32(Bmp, Text, AlphaMode, false, fc.Color, DrawTextFlags, R);
}

void FillBorderCornerGaps(TBitmap* Dest, TBitmap* Template, const TRect& DestRect, int Corner,
                          const TacSkinRecords* Skin, int MaskIndex, const TPoint& TemplateOrigin) {
  const PixelRows D = Rows32(Dest), T = Rows32(Template);
  if (!D || !T) return;
  // w and h are the last offsets, not counts, hence the <= in the loops. A DestRect 8 wide over 6
  // remaining template columns gives w 5.
  const int w = std::min(DestRect.Width() - 1, T.width - TemplateOrigin.X - 1);
  const int h = std::min(DestRect.Height() - 1, T.height - TemplateOrigin.Y - 1);
  if (h < 0) return;
  auto templ = [&](int x, int y, uint32_t& out) {
    const int tx = TemplateOrigin.X + x, ty = TemplateOrigin.Y + y;
    if (!T.Inside(tx, ty)) return false;
    out = T.At(tx, ty);
    return true;
  };
  if (MaskIndex == -1) {
    for (int y = 0; y <= h; ++y)
      for (int x = 0; x <= w; ++x) {
        const int dx = DestRect.Left + x, dy = DestRect.Top + y;
        if (!D.Inside(dx, dy)) continue;
        uint32_t& d = D.At(dx, dy);
        // Alpha is cleared for each pixel visited, not just the gaps, so that a key pixel compares
        // equal whatever alpha it had.
        d &= 0x00FFFFFF;
        uint32_t t;
        if (d == kKeyPixel && templ(x, y, t)) d = t;
      }
    return;
  }
  if (!Skin || !Skin->IsValidImgIndex(MaskIndex)) return;
  const TsMaskData& m = Skin->ma[size_t(MaskIndex)];
  const PixelRows S = Rows32(Skin->MaskBitmap(MaskIndex));
  if (!S) return;
  const bool right = Corner == 14 || Corner == 17, bottom = Corner == 16 || Corner == 17;
  // Finds the corner piece inside the mask's first image: with Width 20 and WR 6, a right corner
  // starts at column 14. Corner values other than 14, 16 and 17 use the top-left.
  const int ox = m.R.Left + (right ? m.Width - m.WR : 0), oy = m.R.Top + (bottom ? m.Height - m.WB : 0);
  for (int y = 0; y <= h; ++y)
    for (int x = 0; x <= w; ++x) {
      const int dx = DestRect.Left + x, dy = DestRect.Top + y;
      uint32_t t;
      // Here the mask decides where the gaps are, not the pixels in Dest: the template's full
      // 32-bit value is copied, alpha included, and the other pixels keep theirs.
      if (S.Inside(ox + x, oy + y) && (S.At(ox + x, oy + y) & 0x00FFFFFF) == kKeyPixel && D.Inside(dx, dy) &&
          templ(x, y, t))
        D.At(dx, dy) = t;
    }
}
