// The painted image: the whole frame of a skinned form drawn from the skin
// into the provider's cached 32-bit bitmap (section background and border,
// title, title icon, caption, size grip, title buttons), then the form's own
// OnPaint over its client part. Everything that reaches the screen is copied
// out of this image.

#include <algorithm>

#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/acStartup.h"
#include "skin/core/sGraphUtils.h"
#include "skin/core/sMaskPaint.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinPaint.h"
#include "skin/core/sTextPaint.h"
#include "platform/win/Controls.h"
#include "skin/forms/sSkinProvider.h"
#include "skin/forms/sTitleBar.h"

namespace {


// The state of a section for the form's activation, within the section's states.
int SectionState(const TacSkinRecords* s, int SkinIndex, bool Active) {
  if (!s->IsValidSkinIndex(SkinIndex)) return 0;
  return std::max(0, std::min<int>(Active ? 1 : 0, s->gd[size_t(SkinIndex)].States - 1));
}

// The image itself as the parent background of what is painted over it.
TCacheInfo ImageCI(TBitmap* Img) {
  TCacheInfo ci;
  MakeCacheInfo(Img, 0, 0, ci);
  return ci;
}

// The system's caption font into a canvas, its height scaled like the skin.
void SelectCaptionFont(TCanvas* C, const TacSkinRecords* s) {
  NONCLIENTMETRICSW m;
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0)) return;
  C->Font()->SetName(m.lfCaptionFont.lfFaceName);
  C->Font()->SetHeight(s ? s->ScaleInt(m.lfCaptionFont.lfHeight) : m.lfCaptionFont.lfHeight);
  C->Font()->SetStyle(m.lfCaptionFont.lfWeight >= FW_BOLD ? TFontStyles{fsBold} : TFontStyles{});
}

}  // namespace

TColor TsSkinProvider::FormColor() {
  const TacSkinRecords* s = Skin();
  if (!FCommonData->Skinned() || FCommonData->CustomColor()) return ColorToRGB(Form->Color());
  return s->gd[size_t(FCommonData->SkinIndex)].Props[size_t(SectionState(s, FCommonData->SkinIndex, FormActive))].Color;
}

bool TsSkinProvider::PaintAll(bool* Waits) {
  const TacSkinRecords* s = Skin();
  if (!Form || !s || !Form->HandleAllocated() || Form->ControlState.Contains(csCreating) ||
      (FFormState & (FS_BLENDMOVING | FS_ANIMCLOSING)) || FCommonData->SkinIndex < 0)
    return true;
  if (DoReinit) {
    // The system metrics are read where they are used on this layer: no copy of them is read again here.
    DoReinit = false;
    FLinesCount = -1;
    MenuChanged = true;
    ResetCaptionHeights();
    SetBGChanged(true);
    SetWindowPos(Form->Handle(), nullptr, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED | SWP_NOCOPYBITS | SWP_NOOWNERZORDER |
                     SWP_NOSENDCHANGING | SWP_NOACTIVATE);
  }
  const int ch = CaptionHeight(true);
  const TRect shadow = ShadowSize();
  const int W = CaptionWidth(), H = ImageHeight();
  // The image is the form's size plus any shadow around it: it is never cut to the form's own size.
  if (!FCommonData->FCacheBmp) FCommonData->FCacheBmp = NewBitmap32(0, 0);
  TBitmap* img = FCommonData->FCacheBmp.get();
  if (img->PixelFormat() != pf32bit) img->SetPixelFormat(pf32bit);
  if (img->Width() != W || img->Height() != H) {
    img->SetSize(W, H);
    SetBGChanged(true);  // a resized image holds nothing yet
  }
  if (MDIPaintPostponed(this)) return true;

  if (BGChanged()) {
    CalcItems();
    const int state = SectionState(s, FCommonData->SkinIndex, FormActive);
    const TRect formRect(shadow.Left, shadow.Top, W - shadow.Right, H - shadow.Bottom);
    const bool exDraw1 = BorderForm && s->CommonSkinData.ExDrawMode == 1;
    TCacheInfo parentCI = EmptyCI;
    if (TWinControl* parent = Form->Parent()) {
      TacBackgroundInfo info;
      info.PleaseDraw = false;
      info.R = Form->BoundsRect();
      QueryParentBgInfo(info, parent, false);
      if (info.BgType == 3) {
        FCommonData->FUpdating = true;
        if (Waits) *Waits = true;
        return true;
      }
      parentCI = CacheInfoFromBgInfo(info);
    }
    if (HaveBorder(this) || (Form->Parent() && !exDraw1)) {
      PaintControlItem(*FCommonData, parentCI, img, TPoint(Form->Left(), Form->Top()), formRect, state, true);
    } else {
      PaintSectionBg(FCommonData->SkinIndex, parentCI, state, formRect, TPoint(Form->Left(), Form->Top()), img, s, -1,
                     -1, clFuchsia);
      PaintCornerImages(*s, s->gd[size_t(FCommonData->SkinIndex)], img, formRect, state);
    }
    if (!exDraw1) PaintTitleBackground(W);
    if (!exDraw1) {
      // A menu-line item's own drawing may free this provider or take the skin off with the image.
      const TFreeWatch self(this);
      if (!PaintMenuLine(state)) return !self.Gone();
    }
    if (BorderForm && !exDraw1) PaintCaptionText(W);
    if (BorderForm) {
      PaintExBorderShadow(W, H);
      if (exDraw1) {
        PaintTitleBackground(W);
        PaintCaptionText(W);
      }
    }
    PaintMDIArea(this, W, H);
    if (!BorderForm) PaintCaptionText(W);
    if (GripVisible()) {
      SetBGChanged(false);
      const int g = s->ConstData.GripRightBottom;
      if (s->IsValidImgIndex(g)) PaintMaskFrame(img, GripPos(g), 0, SelfCacheInfo(img), s->ma[size_t(g)], 1);
    }
    if (ch != 0 && FDrawNonClientArea) {
      SaveButtonsBackground(W, true);
      // The title-bar items' own drawing may free this provider or take the skin off with the image.
      const TFreeWatch self(this);
      if (!PaintTitleButtons(W)) return !self.Gone();
    }
    MenuChanged = false;
    SetBGChanged(false);
    if (Form->OnPaint) {
      if (FormIconic(Form)) {
        FirstInitialized = true;
        SetBGChanged(true);
        FCommonData->FUpdating = false;
        return true;
      }
      TCanvas* c = Form->Canvas();
      HDC own = c->HandleAllocated() ? c->Handle() : nullptr;
      HDC dc = img->Canvas()->Handle();
      const int saved = SaveDC(dc);
      POINT old;
      OffsetViewportOrgEx(dc, OffsetX(), OffsetY(), &old);
      c->SetHandle(dc);
      c->Lock();
      // OnPaint may free the form, or this provider with the image it paints into.
      TCustomForm* form = Form;
      const TFreeWatch self(this), formWatch(form);
      (void)form->OnPaint(form);
      if (formWatch.Gone()) return false;
      c->Unlock();
      if (self.Gone()) {
        c->SetHandle(own);
        return false;
      }
      RestoreDC(dc, saved);
      c->SetHandle(own);
    }
    // The child controls' outer effects (shadows, glows) lie in the form's image.
    FCommonData->PaintOuterEffects(Form, TPoint(OffsetX(), OffsetY()));
    FirstInitialized = true;
    SetBGChanged(false);
  }
  if (!Form->Parent()) FCommonData->FUpdating = false;
  return true;
}

void TsSkinProvider::PaintTitleBackground(int W) {
  const TacSkinRecords* s = Skin();
  const int ch = CaptionHeight(true);
  if (ch == 0 || !FDrawNonClientArea) return;
  TBitmap* img = FCommonData->FCacheBmp.get();
  const TRect shadow = ShadowSize();
  HWND h = Form->Handle();
  const int bw = SysBorderWidthNoEx(h, BorderForm, false);
  const int titleBottom = bw + ch + shadow.Top;
  const bool exDraw1 = BorderForm && s->CommonSkinData.ExDrawMode == 1;
  const bool iconicSecondary = FormIconic(Form) && Form != Application->MainForm();
  const TRect formRect(shadow.Left, shadow.Top, W - shadow.Right, img->Height() - shadow.Bottom);
  const TCacheInfo ci = ImageCI(img);
  if (s->IsValidSkinIndex(FTitleSkinIndex) && !exDraw1) {
    const TRect r(formRect.Left, formRect.Top, formRect.Right, iconicSecondary ? formRect.Bottom : titleBottom);
    PaintSkinItem(FTitleSkinIndex, ci, -1, -1, s, img, r.TopLeft(), r, SectionState(s, FTitleSkinIndex, FormActive));
  }
  if (FFormHeader->AdditionalHeight() > 0 && FHeaderIndex >= 0) {
    const TRect r(formRect.Left, formRect.Top, formRect.Right, titleBottom + FFormHeader->AdditionalHeight());
    PaintSkinItem(FHeaderIndex, ci, -1, -1, s, img, r.TopLeft(), r, FormActive ? 1 : 0);
  }
  PaintTitleIcon();
  if (SysButtonsCount() > 0) {
    const int m = s->GetMaskIndex(FCommonData->SkinIndex, "TITLEBAR");
    if (s->IsValidImgIndex(m)) {
      const int mw = MaskSize(s->ma[size_t(m)]).X;
      PaintMask(img, TRect(W - (ButtonsWidth() + mw), 0, W, bw + ch), ci, s->ma[size_t(m)],
                SectionState(s, FCommonData->SkinIndex, FormActive), true);
    }
  }
}

bool DrawFormIcon(TBitmap* Image, const TRect& R, TBitmap* Glyph, HICON Icon, TSize GlyphSize, TSize IconSize) {
  if (!Image || R.Width() <= 0 || R.Height() <= 0) return false;
  if (Glyph && Glyph->Width() > 0) {
    const int gw = Glyph->Width(), gh = Glyph->Height();
    auto g = NewBitmap32(gw, gh);
    BitBlt(g->Canvas()->Handle(), 0, 0, gw, gh, Glyph->Canvas()->Handle(), 0, 0, SRCCOPY);
    if (Glyph->PixelFormat() != pf32bit)
      for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw; ++x) {
          const uint32_t p = GetPixel32(g.get(), x, y) & 0xFFFFFF;
          SetPixel32(g.get(), x, y, p == 0xFF00FF ? 0 : (p | 0xFF000000u));  // key colour pixels: transparent
        }
    if (GlyphSize.cx > 0 && GlyphSize.cy > 0 && GlyphSize.cx != gw && GlyphSize.cy != gh) {
      DrawBitmapToCanvas(Image->Canvas(), g.get(), Bounds(R.Left, R.Top, GlyphSize.cx, GlyphSize.cy), false);
      return true;
    }
    const int w = std::min(gw, R.Width()), h = std::min(gh, R.Height());
    BlendBitmapOver(TRect(R.Left, R.Top, R.Left + w, R.Top + h), TRect(0, 0, w, h), Image, false, EmptyCI, g.get());
    return true;
  }
  // Without a glyph the icon is drawn; where it leaves the image as it was, the image keeps its alpha.
  HICON icon = Icon;
  if (!icon) return false;
  const int iw = IconSize.cx > 0 ? IconSize.cx : R.Width(), ih = IconSize.cy > 0 ? IconSize.cy : R.Height();
  const TRect area(R.Left, R.Top, std::min(Image->Width(), R.Left + std::max(iw, R.Width())),
                   std::min(Image->Height(), R.Top + std::max(ih, R.Height())));
  if (area.Width() <= 0 || area.Height() <= 0) return false;
  auto saved = NewBitmap32(area.Width(), area.Height());
  BitBlt(saved->Canvas()->Handle(), 0, 0, area.Width(), area.Height(), Image->Canvas()->Handle(), area.Left, area.Top,
         SRCCOPY);
  DrawIconEx(Image->Canvas()->Handle(), R.Left, R.Top, icon, iw, ih, 0, nullptr, DI_NORMAL);
  for (int y = 0; y < area.Height(); ++y)
    for (int x = 0; x < area.Width(); ++x)
      if (GetPixel32(Image, area.Left + x, area.Top + y) != GetPixel32(saved.get(), x, y))
        SetPixel32(Image, area.Left + x, area.Top + y, GetPixel32(Image, area.Left + x, area.Top + y) | 0xFF000000u);
  return true;
}

void TsSkinProvider::PaintTitleIcon() {
  if (!IconVisible()) return;
  // A glyph is drawn at the icon's set size (or its own), scaled like the skin.
  TBitmap* glyph = FTitleIcon->Glyph();
  const TacSkinRecords* s = Skin();
  const auto scaled = [s](int v) { return s ? s->ScaleInt(v) : v; };
  const TSize glyphSize{scaled(FTitleIcon->Width() ? FTitleIcon->Width() : glyph->Width()),
                        scaled(FTitleIcon->Height() ? FTitleIcon->Height() : glyph->Height())};
  TSize iconSize;
  HICON icon = TitleIconHandle(iconSize);
  DrawFormIcon(FCommonData->FCacheBmp.get(), FIconRect, glyph, icon, glyphSize, iconSize);
}

HICON TsSkinProvider::TitleIconHandle(TSize& Size) {
  Size = TSize{FIconRect.Width(), FIconRect.Height()};
  if (HICON own = Form->Icon()) return own;
  const int rh = FIconRect.Height();
  if (Application && Application->Handle())
    if (HICON app = reinterpret_cast<HICON>(
            SendMessageW(Application->Handle(), WM_GETICON, rh > 16 ? ICON_BIG : ICON_SMALL2, 0)))
      return app;
  // The program's own icons take the icon's set size, else the caption's height below the room's top.
  const int room = std::max(16, CaptionHeight(true) - FIconRect.Top);
  const TSize program{FTitleIcon->Width() ? FTitleIcon->Width() : room, FTitleIcon->Height() ? FTitleIcon->Height() : room};
  if (HICON own = (program.cy > 16 && ProgramIconLarge) ? ProgramIconLarge : ProgramIconSmall) {
    Size = program;
    return own;
  }
  return LoadIconW(nullptr, IDI_APPLICATION);
}

void TsSkinProvider::PaintCaptionText(int W) {
  const TacSkinRecords* s = Skin();
  const int ch = CaptionHeight(true);
  if (ch == 0 || !FDrawNonClientArea) return;
  TBitmap* img = FCommonData->FCacheBmp.get();
  TCanvas* canvas = img->Canvas();
  HWND h = Form->Handle();
  const TRect shadow = ShadowSize();
  const int sysBW = SysBorderWidth(h, BorderForm, true);
  const int titleBottom = SysBorderWidthNoEx(h, BorderForm, false) + ch + shadow.Top;
  const TsSkinData& c = s->CommonSkinData;

  TRect T;
  if (FTitleBar) {
    T.Left = FTitleBar->BarRect().Left + FTitleBar->LeftWidth() + 8;
    T.Right = FTitleBar->BarRect().Right - FTitleBar->RightWidth() - 8;
  } else if (FCaptionAlignment == taCenter) {
    T.Left = sysBW + shadow.Left;
    T.Right = W - shadow.Right;
  } else {
    T.Left = sysBW + (IconVisible() ? FIconRect.Width() : 0) + c.BILeftMargin + shadow.Left +
             (FCaptionSkinIndex >= 0 ? 2 : 0) + 4;
    T.Right = W - ButtonsWidth() - shadow.Right - 12;
  }
  T.Bottom = titleBottom;
  T.Top = FormZoomed(Form) ? (BorderForm ? shadow.Top + 1 : 3) : shadow.Top + 2;
  const bool showCaption = FTitleBar ? FTitleBar->ShowCaption() : FAddedTitle->ShowMainCaption();
  if (T.Right <= T.Left || T.Bottom <= T.Top) return;

  const String added = FAddedTitle->Text();
  TSize a{0, 0};
  if (!added.empty()) {
    canvas->Font()->Assign(FAddedTitle->Font());
    a = canvas->TextExtent(added);
  }
  // What the window shows: an MDI form's title joins its maximised child's.
  const String caption = Form->HandleAllocated() ? WindowText(Form->Handle()) : Form->Caption();
  TSize cd{0, 0};
  if (showCaption) {
    SelectCaptionFont(canvas, s);
    cd = canvas->TextExtent(caption);
  } else {
    cd = a;
    a = TSize{0, 0};
  }
  const int th = std::max(cd.cy, a.cy) + (s->CommonSkinData.Active && Manager() && Manager()->SysFontScale == 0 &&
                                                  s->ScaleStep > 0
                                              ? 1
                                              : 0);
  T.Top = (FTitleBar ? FTitleBar->FBarVCenter : VCenter) - th / 2;
  T.Bottom = T.Top + th;
  // Forms on this layer are always left to right: the alignment is never swapped, no reading order is set.
  const TAlignment align = FCaptionAlignment;
  if (align == taRightJustify) {
    if (cd.cx + a.cx + 4 < T.Width()) T.Left = T.Right - cd.cx - a.cx - 4;
  } else if (align == taCenter) {
    T.Left = std::max(T.Left, T.Left + (T.Width() - (cd.cx + a.cx + 4)) / 2);
    T.Right = std::min(T.Left + cd.cx, T.Right);
  }
  const UINT flags = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
  if (showCaption && !caption.empty()) {
    RECT calc{T.Left, T.Top, T.Right, T.Bottom};
    DrawText(canvas->Handle(), caption.c_str(), int(caption.size()), &calc, flags | DT_CALCRECT);
    TRect t2(calc);
    t2.Right = std::min(t2.Right, T.Right);
    if (FCaptionSkinIndex >= 0) {
      // The caption's plate, a little wider than its text; the added title begins after it.
      t2 = TRect(t2.Left - 4, t2.Top - 2, t2.Right + 4, t2.Bottom + 2);
      PaintSkinItem(FCaptionSkinIndex, ImageCI(img), -1, -1, s, img, t2.TopLeft(), t2,
                    SectionState(s, FCaptionSkinIndex, FormActive));
    }
    const int textIndex = FCaptionSkinIndex >= 0 ? FCaptionSkinIndex : FTitleSkinIndex;
    if (s->IsValidSkinIndex(textIndex)) {
      const int st = SectionState(s, textIndex, FormActive);
      const TsGenState& g = s->gd[size_t(textIndex)].Props[size_t(st)];
      if (g.GlowSize != 0) {
        std::unique_ptr<TBitmap>& cache = FormActive ? FGlow1 : FGlow2;
        DrawTextWithGlow(img, caption, T, cache, s->gd[size_t(textIndex)].Props[size_t(FormActive ? 1 : 0)].GlowColor,
                         g.GlowSize, 15, flags);
      }
      canvas->Brush()->SetStyle(bsClear);
      // A brush change takes the canvas's font out of its DC: the caption font goes back before the text.
      SelectObject(canvas->Handle(), canvas->Font()->Handle());
      if (BorderForm)
        DrawSkinTextToBitmap(img, caption, true, s, st, textIndex, flags, T);
      else
        DrawSkinText(canvas, caption, true, s, st, textIndex, flags, T);
    }
    T.Left = t2.Right;
  }
  if (!added.empty()) {
    // Without the caption the added title stands in its place (its size measured as the caption's).
    if (showCaption) T.Left += 4;
    T.Right = T.Left + (showCaption ? a.cx : cd.cx) + 4;
    if (T.Left + 8 < T.Right && s->IsValidSkinIndex(FTitleSkinIndex)) {
      canvas->Font()->Assign(FAddedTitle->Font());
      TColor col = FAddedTitle->Font()->Color();
      const TsProps& p = s->gd[size_t(FTitleSkinIndex)].Props;
      if (col == clWindowText || col == kNoColorTone)
        col = p[size_t(SectionState(s, FTitleSkinIndex, FormActive))].FontColor.Color;
      else if (!FormActive)
        col = MixColors(col, p[0].FontColor.Color, 127);
      canvas->Font()->SetColor(col);
      canvas->Brush()->SetStyle(bsClear);
      if (BorderForm) {
        // The border window shows the image by its alpha: the text keeps it right.
        DrawTextToBitmap32(img, added, true, false, TColor(ColorToRGB(col)), flags, T);
      } else {
        // In the added title's own font and colour, not those the caption left in the image's context.
        RECT t3{T.Left, T.Top, T.Right, T.Bottom};
        HDC dc = canvas->Handle();
        HGDIOBJ font = SelectObject(dc, canvas->Font()->Handle());
        SetTextColor(dc, ColorToRGB(col));
        SetBkMode(dc, TRANSPARENT);
        DrawText(dc, added.c_str(), int(added.size()), &t3, flags);
        SelectObject(dc, font);
      }
    }
  }
}
