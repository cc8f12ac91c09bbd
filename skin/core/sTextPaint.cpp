/*
 * Draws text and glyph pictures for skinned controls on GDI device contexts, and works on pixels
 * directly where GDI has no alpha. Text painters pick their colours from a skin state, lay down
 * the one-pixel side copies first and the main text last, so the main text ends on top. The glow
 * is built apart from the text: ink is drawn into a scratch bitmap, reduced to an 8-bit mask,
 * blurred, then blended into a 32-bit target before the text goes over it. Changing a canvas's
 * font or brush takes its font out of the DC, so the order of those changes and the drawing calls
 * matters.
 */
#include "skin/core/sTextPaint.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/PixelRows.h"
#include "skin/core/sGraphUtils.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMaskPaint.h"
#include "skin/core/sCommonData.h"

using namespace skin_detail;

namespace {

// Byte length of the first Count characters of UTF-8 text.
size_t CharPrefix(const String& Text, int Count) {
  size_t i = 0;
  for (int n = 0; i < Text.size() && n < Count; ++n) {
    // Steps over one lead byte and then its continuation bytes (10xxxxxx), so the prefix never
    // ends inside a character. For "a" followed by a two-byte letter, Count 1 gives 1 and Count 2
    // gives 3; a Count past the end gives the whole size.
    ++i;
    while (i < Text.size() && (uint8_t(Text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

void DrawMoved(HDC DC, const String& Text, const TRect& R, int DX, int DY, UINT Format) {
  DrawTextCapped(DC, Text, TRect(R.Left + DX, R.Top + DY, R.Right + DX, R.Bottom + DY), Format);
}

}  // namespace

std::vector<float> MakeBlurKernel(int Radius) {
  if (Radius <= 0) return {1.0f};  // no spread at all: the centre weight alone
  const double sigma = Radius;
  float w[33];
  float total = 0;
  // Rounding turns the bell curve into a flat one: a weight is 1 while the exponential is above
  // one half, which is for k up to about 1.18 times Radius. Radius 5 gives ones for k from -5 to
  // 5; from Radius 14 on all 33 weights are 1, so a larger radius changes nothing more.
  for (int k = -16; k <= 16; ++k) total += w[k + 16] = float(std::nearbyint(std::exp(-(k / sigma) * (k / sigma) / 2)));
  for (float& v : w) v /= total;
  int size = 16;
  float sum = 0;
  // Trims both ends at once, from the outside in. A weight is dropped before the sum is tested
  // again, so the outermost 1 goes with the zeros: Radius 5 passes k = 16 to 6 with sum 0, adds
  // 2/11 at k = 5 and stops at size 4, leaving nine weights. At least three weights remain,
  // because size stops at 1.
  while (sum < 1.0f / 510 && size > 1) {
    sum += 2 * w[size + 16];
    --size;
  }
  std::vector<float> kernel(w + 16 - size, w + 16 + size + 1);
  float norm = 0;
  for (float v : kernel) norm += v;
  // The trimmed ends took part of the total with them; without scaling again, a blurred white area
  // would turn darker.
  for (float& v : kernel) v /= norm;
  return kernel;
}

namespace {

// Blurs n bytes that lie step apart, so the same code serves a row (step 1) and a column (step of
// one row). Results collect in out first, because later pixels still need the unblurred values of
// earlier ones.
void BlurLine(uint8_t* p, ptrdiff_t step, int n, const std::vector<float>& kernel, std::vector<uint8_t>& out) {
  const int size = int(kernel.size() / 2);
  out.resize(size_t(n));
  for (int i = 0; i < n; ++i) {
    float s = 0;
    // Positions beyond either end read the end pixel again, so the weights still total 1 at the
    // borders and no dark rim appears.
    for (int k = -size; k <= size; ++k) s += kernel[size_t(k + size)] * p[ptrdiff_t(std::clamp(i - k, 0, n - 1)) * step];
    out[size_t(i)] = uint8_t(std::clamp(std::lround(s), 0L, 255L));
  }
  for (int i = 0; i < n; ++i) p[ptrdiff_t(i) * step] = out[size_t(i)];
}

// The copies of a text colour's sides, one pixel off, each in its colour passed through Color.
template <class ColorFn>
void DrawSideCopies(HDC DC, const String& Text, const TRect& R, const TsFontColor& FC, UINT Format, ColorFn&& Color) {
  const std::pair<TColor, TPoint> sides[4] = {
      {FC.Left, TPoint(-1, 0)}, {FC.Top, TPoint(0, -1)}, {FC.Right, TPoint(1, 0)}, {FC.Bottom, TPoint(0, 1)}};
  // A side colour of -1 means that side has no copy. Where copies overlap, the later one in the
  // list covers the earlier.
  for (const auto& [color, d] : sides)
    if (color != -1) {
      SetTextColor(DC, COLORREF(Color(color)));
      DrawMoved(DC, Text, R, d.X, d.Y, Format);
    }
}

// Keeps a DC's state for a scope.
class SavedDC {
 public:
  explicit SavedDC(HDC DC) : dc_(DC), level_(SaveDC(DC)) {}
  // Returns to the exact level saved, which also discards any level saved after it. Nested guards
  // on one DC must therefore end in reverse order.
  ~SavedDC() { RestoreDC(dc_, level_); }
  // A copy would restore the same level a second time.
  SavedDC(const SavedDC&) = delete;
  SavedDC& operator=(const SavedDC&) = delete;

 private:
  HDC dc_;
  int level_;
};

}  // namespace

void DrawTextCapped(HDC DC, const String& Text, const TRect& R, UINT Format) {
  // DrawText takes a writable rectangle, so it works on a copy and R stays as the caller gave it.
  RECT r = R;
  DrawText(DC, Text.data(), int(CharPrefix(Text, kTextCap)), &r, Format);
}

namespace {

void CanvasText(TCanvas* Canvas, const TRect* Clip, int X, int Y, const String& Text) {
  HDC dc = Canvas->Handle();
  const bool opaque = Canvas->Brush()->Style() != bsClear;
  SelectObject(dc, Canvas->Font()->Handle());
  SetTextColor(dc, ColorToRGB(Canvas->Font()->Color()));
  SetBkColor(dc, ColorToRGB(Canvas->Brush()->Color()));
  SetBkMode(dc, opaque ? OPAQUE : TRANSPARENT);
  const RECT r = Clip ? RECT(*Clip) : RECT{};
  // With a clip and a filled brush, ETO_OPAQUE paints the whole clip rectangle in the brush
  // colour, not just the cells behind the letters. Without a clip only the background mode fills
  // behind the text.
  ExtTextOut(dc, X, Y, Clip ? ETO_CLIPPED | (opaque ? ETO_OPAQUE : 0) : 0, Clip ? &r : nullptr, Text.data(),
             int(Text.size()), nullptr);
}

}  // namespace

void CanvasTextRect(TCanvas* Canvas, const TRect& R, int X, int Y, const String& Text) {
  CanvasText(Canvas, &R, X, Y, Text);
}

void CanvasTextOut(TCanvas* Canvas, int X, int Y, const String& Text) { CanvasText(Canvas, nullptr, X, Y, Text); }

void DrawTextOnCanvas(TCanvas* Canvas, const String& Text, UINT Format, const TRect& R) {
  RECT r = R;
  DrawText(Canvas->Handle(), Text.data(), int(Text.size()), &r, Format);
}

bool GetTextSize(HDC DC, const String& Text, TSize& Size, HFONT Font) {
  // Font counts only here; with a DC, the font already selected into it decides the size.
  if (!DC) return MeasureTextWithFont(Font, Text, 0, Size, 0, false);
  SIZE s{};
  const bool ok = GetTextExtentPoint32(DC, Text.data(), int(Text.size()), &s);
  Size = TSize{s.cx, s.cy};
  return ok;
}

void DrawSkinTextEx(TCanvas* Canvas, const String& Text, bool UseSkinColor, const TacSkinRecords* Skin, int State,
                    int SkinIndex, UINT Format, const TRect& R) {
  if (!Canvas || Text.empty()) return;
  HDC dc = Canvas->Handle();
  SetBkMode(dc, TRANSPARENT);
  if (Skin && Skin->IsValidSkinIndex(SkinIndex)) {
    const TsGeneralData& g = Skin->gd[size_t(SkinIndex)];
    if (UseSkinColor) {
      // A skin section has colours for states 0 to 2, so any other State is brought to the nearest
      // of them.
      const TsFontColor& fc = g.Props[size_t(std::clamp(State, 0, 2))].FontColor;
      DrawSideCopies(dc, Text, R, fc, Format, [](TColor c) { return c; });
      SetTextColor(dc, COLORREF(fc.Color));
    } else {
      Canvas->Font()->SetColor(MixColors(g.Props[0].FontColor.Color, g.Props[0].Color, DefDisabledBlend));
      SetTextColor(dc, ColorToRGB(Canvas->Font()->Color()));
    }
  } else {
    SetTextColor(dc, ColorToRGB(Canvas->Font()->Color()));
  }
  DrawTextCapped(dc, Text, R, Format);
}

// Tone, hue and saturation are applied in that order, each to the result of the one before, and a
// step with its neutral setting is left out.
TColor ControlTextColor(TColor Color, const TsCommonData& CommonData) {
  TColor c = Color;
  if (CommonData.FColorTone != kNoColorTone)
    c = TColor(ToneColor(uint32_t(c), uint32_t(SwapRB(TColor(ColorToRGB(CommonData.FColorTone))))));
  if (CommonData.FHUEOffset != 0) c = HueShiftColor(CommonData.FHUEOffset, c);
  // Scales the setting from a base of 100 to one of 256: 50 is passed on as 128.
  if (CommonData.FSaturation != 0) c = SaturateColor(c, CommonData.FSaturation * 256 / 100);
  return TColor(ColorToRGB(c));
}

void SetCanvasFontColor(TCanvas* Canvas, TColor Color) {
  Canvas->Font()->SetColor(Color);
  SelectObject(Canvas->Handle(), Canvas->Font()->Handle());
}

void DrawSkinControlTextEx(TCanvas* Canvas, const String& Text, bool Enabled, int State,
                           const TsCommonData& CommonData, UINT Format, const TRect& R) {
  if (!Canvas || Text.empty()) return;
  const TacSkinRecords* skin = CommonData.SkinManager();
  // A hot link button underlines its text.
  if (State != 0 && skin && CommonData.SkinIndex >= 0 && CommonData.SkinIndex == skin->ConstData.Sections[ssWebBtn])
    Canvas->Font()->SetStyle(Canvas->Font()->Style() + TFontStyles{fsUnderline});
  Canvas->Brush()->SetStyle(bsClear);
  HDC dc = Canvas->Handle();
  SelectObject(dc, Canvas->Font()->Handle());  // the brush change took it out
  // Held by pointer so that the saved state can be given back before the function ends, as the
  // glow branch does. The font was selected before this save, so a restore keeps it in the DC.
  auto saved = std::make_unique<SavedDC>(dc);
  SetBkMode(dc, TRANSPARENT);
  auto draw = [&](TColor Color) {
    SetTextColor(dc, COLORREF(ColorToRGB(Color)));
    DrawTextCapped(dc, Text, R, Format);
  };
  if (CommonData.Skinned() && !CommonData.FCustomFont) {
    const TsGenState& st = skin->gd[size_t(CommonData.SkinIndex)].Props[size_t(std::clamp(State, 0, 2))];
    if (CommonData.FCacheBmp && st.GlowSize != 0) {
      IntersectClipRect(dc, R.Left, R.Top, R.Right, R.Bottom);
      // The mask lives for this call only, so the glow is built anew for the current text each
      // time.
      std::unique_ptr<TBitmap> mask;
      DrawTextWithGlow(CommonData.FCacheBmp.get(), Text, R, mask, ControlTextColor(st.GlowColor, CommonData),
                       st.GlowSize, 15, Format);
      // Emptying the pointer before the next save is essential. Assigning the new guard directly
      // would save a second level first, and the old guard's destructor would then discard it
      // along with its own.
      saved = nullptr;  // the clip ends with the glow
      saved = std::make_unique<SavedDC>(dc);
      // The restore above also undid the earlier background mode.
      SetBkMode(dc, TRANSPARENT);
    }
    const TColor main = ControlTextColor(st.FontColor.Color, CommonData);
    if (Enabled)
      DrawSideCopies(dc, Text, R, st.FontColor, Format, [&](TColor c) { return ControlTextColor(c, CommonData); });
    SetCanvasFontColor(Canvas, main);
    draw(main);
    return;
  }
  // Plain text; a disabled one embossed: a light copy one pixel down and right, then the shadow colour.
  if (!Enabled) {
    SetTextColor(dc, COLORREF(ColorToRGB(clBtnHighlight)));
    DrawMoved(dc, Text, R, 1, 1, Format);
    // The shadow colour is stored in the canvas's font, where the final draw reads it, and it
    // stays there after the call.
    SetCanvasFontColor(Canvas, clBtnShadow);
  }
  draw(Canvas->Font()->Color());
}

void BlurBitmap8(TBitmap* Bmp, int Radius) {
  // A null bitmap or one of another pixel format gives empty rows and is left unchanged.
  const PixelRows P = Bmp && Bmp->PixelFormat() == pf8bit ? RowsOf(Bmp) : PixelRows();
  if (!P) return;
  const std::vector<float> kernel = MakeBlurKernel(Radius);
  std::vector<uint8_t> scratch;
  // Blurring rows and then columns gives a two-dimensional blur at the cost of two short passes
  // per pixel. As the weights are flat, the spread is square: Radius 5 averages over 9 by 9
  // pixels.
  for (int y = 0; y < P.height; ++y) BlurLine(P.Bytes(y), 1, P.width, kernel, scratch);
  for (int x = 0; x < P.width; ++x) BlurLine(P.Bytes(0) + x, P.step, P.height, kernel, scratch);
}

// Builds the mask if needed, then blends GlowColor into Bmp wherever the mask is below 255. The
// mask is larger than R on every side and may hang over the bitmap's edges.
void DrawTextWithGlow(TBitmap* Bmp, const String& Text, const TRect& R, std::unique_ptr<TBitmap>& GlowMask,
                      TColor GlowColor, int GlowSize, int Sides, UINT Format) {
  const PixelRows T = Rows32(Bmp);
  if (!T || Text.empty()) return;
  const TRect r1(R.Left + 1, R.Top + 1, R.Right + 1, R.Bottom + 1);
  // The margin must hold the blur's reach and the one-pixel side copies. GlowSize 10 gives a blur
  // reaching 10 pixels and a margin of 14, so a text rectangle 100 wide needs a mask 128 wide.
  const int d = GlowSize + 4;
  const int gw = r1.Width() + 2 * d, gh = r1.Height() + 2 * d;
  if (gw <= 0 || gh <= 0) return;
  // Size is the sole test for reuse. A caller that keeps a mask has to reset it when the text,
  // font or Sides change but the rectangle does not, or the old shape glows again.
  if (!GlowMask || GlowMask->Width() != gw || GlowMask->Height() != gh) {
    // Black text on white, drawn in 32 bits and kept as one byte per pixel.
    auto ink = NewBitmap32(gw, gh);
    FillRect32(ink.get(), TRect(0, 0, gw, gh), 0xFFFFFF, 255);
    // The mask must be drawn in the target's font, or the halo would not match the letters drawn
    // over it later.
    ink->Canvas()->Font()->Assign(Bmp->Canvas()->Font());
    HDC dc = ink->Canvas()->Handle();
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, 0);
    const TRect t(d, d, d + r1.Width(), d + r1.Height());
    const std::pair<int, TPoint> sides[4] = {{1, TPoint(-1, 0)}, {2, TPoint(0, -1)}, {4, TPoint(1, 0)}, {8, TPoint(0, 1)}};
    for (const auto& [bit, o] : sides)
      if (Sides & bit) DrawMoved(dc, Text, t, o.X, o.Y, Format);
    DrawTextCapped(dc, Text, t, Format);
    GlowMask = std::make_unique<TBitmap>();
    GlowMask->SetPixelFormat(pf8bit);
    GlowMask->SetSize(gw, gh);
    TransferChannel8(ink.get(), GlowMask.get(), 0, true);
    BlurBitmap8(GlowMask.get(), GlowSize);
  }
  const PixelRows M = RowsOf(GlowMask.get());
  if (!M) return;
  // The glow colour's red and blue change places to match the channel order of the bitmap's
  // pixels.
  const uint32_t glow = SwapRedBlue(uint32_t(GlowColor));
  for (int row = 0; row < M.height; ++row)
    for (int i = 0; i < M.width; ++i) {
      const int m = M.Bytes(row)[i];
      const int x = r1.Left - d + i, y = r1.Top - d + row;
      if (m == 255 || !T.Inside(x, y)) continue;
      uint32_t& p = T.At(x, y);
      // Alpha only rises: the part still missing to 255 is filled in proportion to the glow. An
      // empty pixel under full glow (m = 0) gets 255 * 255 >> 8 = 254, and an opaque one stays at
      // 255.
      const int a = Ch(p, 3) + (((255 - Ch(p, 3)) * (255 - m)) >> 8);
      int c[3];
      // Mixes glow and old pixel by the mask. With m = 128, glow 200 and pixel 100, this is (127 *
      // 200 + 128 * 100) >> 8 = 149.
      for (int k = 0; k < 3; ++k) c[k] = ((255 - m) * Ch(glow, k) + Ch(p, k) * m) >> 8;
      p = Pack(c[0], c[1], c[2], a);
    }
}

String EllipsizeText(TCanvas* Canvas, const String& Text, int MaxWidth) {
  if (MaxWidth < 1 || !Canvas) return String();
  String result = Text;
  if (result.empty() || Canvas->TextWidth(result) <= MaxWidth) return result;
  while (!result.empty()) {
    if (Canvas->TextWidth(result + "...") <= MaxWidth) break;
    // Removes one whole character: the cut moves back from the last byte over continuation bytes
    // to the lead byte, so the result stays valid UTF-8.
    size_t cut = result.size() - 1;
    while (cut > 0 && (uint8_t(result[cut]) & 0xC0) == 0x80) --cut;
    result.erase(cut);
  }
  // The ellipsis needs at least one character before it; once all are cut, the result is empty.
  return result.empty() ? result : result + "...";
}

namespace {

// Which frame of a glyph strip shows; -1: none.
int GlyphFrame(int Kind, bool Enabled, int State, int NumGlyphs, bool HotFrameOk) {
  if (!Enabled || Kind == 0) return 0;
  switch (Kind) {
    case 1:
      return HotFrameOk ? 1 : 0;
    case 2:
      // With four glyphs, State 1 shows frame 3, while State 2 would need frame 4 and falls back
      // to the hot frame or frame 0.
      if (State + 2 < NumGlyphs) return State + 2;
      return HotFrameOk ? std::min(1, NumGlyphs - 1) : 0;
    case 3:
      return NumGlyphs >= 3 ? 2 : 0;
    default:
      return -1;
  }
}

// The frame's rows mirrored below R's top, fading out downward: row k holds
// the frame's k-th row from the bottom.
void DrawGlyphReflection(TBitmap* Target, const PixelRows& S, int FrameX, int FrameW, const TRect& R, int Blend,
                         uint32_t Key) {
  const PixelRows T = Rows32(Target);
  if (!T) return;
  // The mirror covers about two thirds of the glyph but stops at the target's last row. A strip 16
  // high gives n = 16 / 3 * 2 - 1 = 9, that is ten rows, k = 0 to 9.
  const int n = std::min(S.height / 3 * 2 - 1, T.height - 1 - R.Top);
  // Also keeps n from being zero in the division below.
  if (n < 1) return;
  int h = 255;
  for (int k = 0; k <= n; ++k, h -= 255 / (n + 1)) {
    const int y = R.Top + k, sy = S.height - 1 - k;
    if (y < 0 || sy < 0) continue;
    // Two falling factors multiply, so the image fades faster than linearly. With n = 9 and Blend
    // 0, the weight out of 256 is 127 at k = 0, 28 at k = 5 and 0 at k = 9; the mirror thus starts
    // at about half strength.
    const int weight = ((100 - Blend) * ((((n - k) * 255 / n) * h) >> 9)) / 100;
    for (int i = 0; i < FrameW; ++i) {
      const int x = R.Left + i;
      if (x < 0 || x >= T.width) continue;
      const uint32_t s = S.At(FrameX + i, sy);
      // The whole pixel is compared, alpha included, so Key must come unchanged from the same
      // 32-bit copy.
      if (s == Key) continue;
      uint32_t& d = T.At(x, y);
      d = Pack(Ch(d, 0) + (Ch(s, 0) - Ch(d, 0)) * weight / 256, Ch(d, 1) + (Ch(s, 1) - Ch(d, 1)) * weight / 256,
               Ch(d, 2) + (Ch(s, 2) - Ch(d, 2)) * weight / 256, Ch(d, 3));
    }
  }
}

}  // namespace

void DrawGlyphFromStrip(TBitmap* Source, TBitmap* Target, const TRect& R, bool Reflected, uint8_t State, int Blend,
                        int Kind, bool Enabled, int NumGlyphs, bool SkinGlyphOrder) {
  // A strip without glyphs has no frame width to divide by.
  if (!Source || !Target || Source->Empty() || NumGlyphs < 1) return;
  const int w = Source->Width(), h = Source->Height();
  auto copy = NewBitmap32(w, h);
  // Copying to 32 bits first lets strips of any colour depth be read pixel by pixel below.
  BitBlt(copy->Canvas()->Handle(), 0, 0, w, h, Source->Canvas()->Handle(), 0, 0, SRCCOPY);
  const PixelRows S = Rows32(copy.get());
  if (!S) return;
  TRect r = R;
  if (Reflected) r = TRect(r.Left, r.Top - r.Height() / 8, r.Right, r.Bottom - r.Height() / 8);
  if (NumGlyphs == 1) Kind = 0;
  // Blending is kept just for strips without a frame choice, so a disabled glyph of a higher Kind
  // is drawn at full strength. This has to follow the line above, which turns a single glyph into
  // Kind 0.
  if (Kind > 0) Blend = 0;
  const int frame = GlyphFrame(Kind, Enabled, State, NumGlyphs, SkinGlyphOrder && Source->PixelFormat() != pf4bit);
  // Columns left over by the division are not used: a strip 50 wide with three glyphs has frames
  // of 16.
  const int fw = w / NumGlyphs;
  if (frame < 0 || fw < 1) return;
  const int fx = frame * fw;
  const uint32_t key = S.At(fx, h - 1);
  // Right and bottom name the frame's last column and row, not one past them: 15 for the first
  // frame when it is 16 wide.
  const TRect src(fx, 0, fx + fw - 1, h - 1);
  if (Enabled || Blend == 0)
    CopyKeyedRect(Target, copy.get(), r.Left, r.Top, SwapRB(TColor(key & 0x00FFFFFF)), src);
  else
    CopyBitmapKeyed(Target, r.Left, r.Top, clFuchsia, uint8_t(std::clamp(Blend, 0, 255)), src, copy.get());
  if (Reflected) {
    // Directly below the raised glyph. For R from 10 to 26 the glyph stands at 8 to 24 and the
    // mirror starts at 24.
    r = TRect(r.Left, r.Top + r.Height(), r.Right, r.Bottom + r.Height());
    DrawGlyphReflection(Target, S, fx, fw, r, Blend, key);
  }
}

void DrawBitmapToCanvas(TCanvas* Canvas, TBitmap* Bmp, const TRect& R, bool Reflected) {
  if (!Canvas || !Bmp || Bmp->Empty() || R.Width() <= 0 || R.Height() <= 0) return;
  // Without 32 bits there is no alpha to composite, and Reflected has no effect.
  if (Bmp->PixelFormat() != pf32bit) return (void)Canvas->StretchDraw(R, Bmp);
  const int w = R.Width(), h = R.Height();
  const bool sameSize = Bmp->Width() == w && Bmp->Height() == h;
  // Room for the mirror, half the height again: 32 rows become 48. A scaled bitmap gets none.
  const int th = h + (Reflected && sameSize ? h / 2 : 0);
  auto tmp = NewBitmap32(w, th);
  // The canvas's present content is fetched as the backdrop for the blend; the finished picture
  // then goes back in one copy.
  BitBlt(tmp->Canvas()->Handle(), 0, 0, w, th, Canvas->Handle(), R.Left, R.Top, SRCCOPY);
  const TRect all(0, 0, w, h);
  if (sameSize) {
    BlendBitmapOverEx(all, all, tmp.get(), Reflected, 0, kNoColor, false, EmptyCI, Bmp);
  } else {
    // Colours and alpha are scaled apart: the alpha through an 8-bit copy scaled the same way.
    auto scaled = NewBitmap32(w, h);
    SetStretchBltMode(scaled->Canvas()->Handle(), COLORONCOLOR);
    StretchBlt(scaled->Canvas()->Handle(), 0, 0, w, h, Bmp->Canvas()->Handle(), 0, 0, Bmp->Width(), Bmp->Height(),
               SRCCOPY);
    TBitmap alpha, alphaScaled;
    alpha.SetPixelFormat(pf8bit);
    alpha.SetSize(Bmp->Width(), Bmp->Height());
    alphaScaled.SetPixelFormat(pf8bit);
    alphaScaled.SetSize(w, h);
    TransferChannel8(Bmp, &alpha, 3, true);
    // Must be the same mode and sizes as for the colours, so that each scaled pixel takes its
    // alpha from the same source pixel as its colour. COLORONCOLOR drops pixels and does not mix
    // them.
    SetStretchBltMode(alphaScaled.Canvas()->Handle(), COLORONCOLOR);
    StretchBlt(alphaScaled.Canvas()->Handle(), 0, 0, w, h, alpha.Canvas()->Handle(), 0, 0, Bmp->Width(),
               Bmp->Height(), SRCCOPY);
    TransferChannel8(scaled.get(), &alphaScaled, 3, false);
    BlendBitmapOverEx(all, all, tmp.get(), false, 0, kNoColor, false, EmptyCI, scaled.get());
  }
  BitBlt(Canvas->Handle(), R.Left, R.Top, w, th, tmp->Canvas()->Handle(), 0, 0, SRCCOPY);
}

// ---- Symbol glyphs ----

bool FontFaceAvailable(const String& Face) {
  LOGFONT lf;
  // A name too long for the field is cut here, and then fails the comparison with the full Face
  // below.
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", Face.c_str());
  HFONT f = CreateFontIndirect(&lf);
  char name[LF_FACESIZE] = {};
  const bool ok = f && GetFontFamilyName(f, name, sizeof name) && SameText(String(name), Face);
  if (f) DeleteObject(f);
  return ok;
}

void DrawSymbolGlyphShape(HDC DC, const TRect& R, TacSymbolGlyph Glyph, TColor Color) {
  // The glyph's box: a square of about two thirds of the smaller side, centred.
  const int side = std::max(4, std::min(R.Width(), R.Height()) * 2 / 3);
  const int x = R.Left + (R.Width() - side) / 2, y = R.Top + (R.Height() - side) / 2;
  HBRUSH b = CreateSolidBrush(ColorToRGB(Color));
  auto fill = [&](int l, int t, int r, int btm) {
    RECT rc{l, t, r, btm};
    FillRect(DC, &rc, b);
  };
  auto box = [&](int l, int t, int r, int btm, int top) {  // an outline with a thicker top edge
    fill(l, t, r, t + top);
    fill(l, btm - 1, r, btm);
    fill(l, t, l + 1, btm);
    fill(r - 1, t, r, btm);
  };
  switch (Glyph) {
    case sgMinimize:
      fill(x, y + side - 2, x + side, y + side);
      break;
    case sgMaximize:
      box(x, y, x + side, y + side, 2);
      break;
    case sgRestore: {
      // Two overlapping windows, each three quarters of the box. For a side of 12, s is 9 and d is
      // 3: the back one sits 3 pixels to the right, the front one 3 pixels down.
      const int s = side * 3 / 4, d = side - s;
      box(x + d, y, x + side, y + s, 2);
      RECT inner{x + 1, y + d + 2, x + s - 1, y + side - 1};
      HBRUSH bg = CreateSolidBrush(GetBkColor(DC));
      // Blanks the front window's inside so that the back one's lines do not show through. This
      // needs a known background colour, so it is done only in opaque mode, and before the front
      // outline is drawn.
      if (GetBkMode(DC) == OPAQUE) FillRect(DC, &inner, bg);
      DeleteObject(bg);
      box(x, y + d, x + s, y + side, 2);
      break;
    }
    case sgClose:
      // Draws both diagonals row by row as runs two pixels wide, one moving right from the left
      // edge and one moving left from the right edge.
      for (int i = 0; i < side; ++i) {
        fill(x + i, y + i, x + i + 2, y + i + 1);
        fill(x + side - i - 2, y + i, x + side - i, y + i + 1);
      }
      break;
  }
  DeleteObject(b);
}
