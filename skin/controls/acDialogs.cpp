#include "skin/controls/acDialogs.h"

#include <algorithm>
#include <utility>

#include "skin/controls/acHookProvider.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/acGlow.h"
#include "skin/core/acStartup.h"
#include "skin/core/sTextPaint.h"
#include "skin/core/acntTypes.h"
#include "skin/core/acThdTimer.h"
#include "skin/core/sCommonData.h"
#include "skin/core/sConst.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMaskPaint.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"
#include "skin/core/sSkinMenus.h"
#include "skin/core/sSkinPaint.h"
#include "skin/core/sVclUtils.h"

namespace {

constexpr WPARAM kScContextHelp = 0xF180;
// Asked before the window region is set: a window answering kKeepsOwnRegionAnswer keeps its own.
constexpr UINT kKeepsOwnRegionQuery = 0xBC4D;
constexpr WPARAM kKeepsOwnRegionAnswer = 0x41A2;
constexpr int kDefaultButtonSize = 21;  // a title button without a glyph in the skin

POINT CursorOf(const TMessage& Message) {
  return POINT{short(LOWORD(Message.LParam)), short(HIWORD(Message.LParam))};
}

String CaptionText(TacCaption Index) {
  const String& c = acCaptions[size_t(Index)];
  return c.empty() ? String(acOwnCaptions[Index]) : c;
}

constexpr WPARAM kScDragMove = 0xF012;  // move by the caption
constexpr unsigned kBlendInterval = 12;
constexpr int kHtObject = 19;  // the border window answers this for every frame message
constexpr UINT kSwpKeepOrder = SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW | SWP_NOACTIVATE | SWP_NOOWNERZORDER |
                               SWP_NOSENDCHANGING;

}  // namespace

// ---- Life ----

TacDialogWnd::~TacDialogWnd() {
  Adapter.reset();
  TitleBG.reset();
  TempBmp.reset();
  KillAnimations();
  if (FBrush) DeleteObject(FBrush);
  MoveTimer.reset();
  SystemMenu.reset();
  delete std::exchange(CoverForm, nullptr);
  UpdateExtBorders(false);
}

bool TacDialogWnd::AfterCreation() {
  if (!TacScrollWnd::AfterCreation()) return false;
  ParamsRead = false;
  RgnChanged = true;
  BorderStyle = acbsSingle;
  FFormActive = true;
  // Until the provider meets an edit, combo or list box the dialog's own
  // WM_PAINT is only validated: its client is the skin's.
  FWMPaintForbidden = true;
  TitleIndex = -1;
  TempBmp = std::make_unique<TBitmap>();
  if (SkinData) SkinData->FUpdating = true;
  // The skinned frame repaints itself: no saved picture of what lies below.
  SetClassLongPtrW(CtrlHandle, GCL_STYLE, LONG_PTR(GetClassLongPtrW(CtrlHandle, GCL_STYLE) & ~ULONG_PTR(CS_SAVEBITS)));
  SystemMenu = std::make_unique<TacSystemMenu>(this);
  if (const TsSkinManager* m = SkinManagerOf(SkinManager); m && m->SkinnedPopups())
    m->SkinableMenus()->HookPopupMenu(SystemMenu.get(), true);
  UpdateIconsIndexes();
  return true;
}

void TacDialogWnd::InitParams() {
  dwStyle = DWORD(GetWindowLongPtrW(CtrlHandle, GWL_STYLE));
  dwExStyle = DWORD(GetWindowLongPtrW(CtrlHandle, GWL_EXSTYLE));
  if ((dwStyle & 0x80C00000u) == 0x80000000u)
    BorderStyle = acbsNone;
  else if (dwStyle & WS_THICKFRAME)
    BorderStyle = acbsSizeable;
  else if (dwStyle & DS_MODALFRAME)
    BorderStyle = acbsDialog;
  else
    BorderStyle = acbsSizeable;
  PrepareTitleGlyph();
  UpdateIconsIndexes();
  TitleFont = std::make_unique<TFont>();
  AssignCaptionFont(TitleFont.get());
  if (SystemMenu) SystemMenu->UpdateItems();
  // The system must draw no caption buttons over the skinned ones.
  SetWindowLongPtrW(CtrlHandle, GWL_STYLE, LONG_PTR(dwStyle & ~DWORD(WS_SYSMENU)));
}

void TacDialogWnd::UpdateIconsIndexes() {
  if (!SkinManager || SkinManager->ConstData.IndexGLobalInfo < 0) return;
  ButtonMin.cpHitCode = HTMINBUTTON;
  ButtonMax.cpHitCode = HTMAXBUTTON;
  ButtonClose.cpHitCode = HTCLOSE;
  ButtonHelp.cpHitCode = HTHELP;
  const bool large = BorderStyle == acbsDialog || BorderStyle == acbsSingle || BorderStyle == acbsSizeable;
  ButtonClose.cpGlyphType = large ? ((VisibleMax() || VisibleMin()) ? tgClose : tgCloseAlone) : tgSmallClose;
  ButtonMin.cpGlyphType = large ? tgMin : tgSmallMin;
  ButtonMax.cpGlyphType = large ? tgMax : tgSmallMax;
  ButtonHelp.cpGlyphType = large ? tgHelp : tgSmallHelp;
  // Small glyphs keep the skin's vertical alignment only where they are the normal ones.
  const auto& glyphs = SkinManager->ConstData.TitleGlyphs;
  auto same = [&](TacTitleGlyph Normal, TacTitleGlyph Small) { return glyphs[size_t(Normal)] == glyphs[size_t(Small)]; };
  ButtonClose.cpHaveAlignment = large || same(tgClose, tgSmallClose);
  ButtonMin.cpHaveAlignment = large || same(tgMin, tgSmallMin);
  ButtonMax.cpHaveAlignment = large || same(tgMax, tgSmallMax);
  ButtonHelp.cpHaveAlignment = large || same(tgHelp, tgSmallHelp);
  TitleIndex = SkinManager->ConstData.Sections[ssDialogTitle];
}

void TacDialogWnd::PrepareTitleGlyph() {
  TitleIcon = reinterpret_cast<HICON>(SendMessageW(CtrlHandle, WM_GETICON, ICON_SMALL, 0));
  if (!TitleIcon) TitleIcon = reinterpret_cast<HICON>(SendMessageW(CtrlHandle, WM_GETICON, ICON_BIG, 0));
  if (!TitleIcon) return;
  const int cx = GetSystemMetrics(SM_CXSMICON), cy = GetSystemMetrics(SM_CYSMICON);
  if (!TitleGlyph) TitleGlyph = std::make_unique<TBitmap>();
  TitleGlyph->SetPixelFormat(pf24bit);
  TitleGlyph->SetSize(cx, cy);
  HDC dc = TitleGlyph->Canvas()->Handle();
  PaintSolidRect(dc, TRect(0, 0, cx, cy), clFuchsia);
  DrawIconEx(dc, 0, 0, TitleIcon, cx, cy, 0, nullptr, DI_NORMAL);
}

// ---- Metrics ----

TRect TacDialogWnd::IconRect() const {
  const int cx = GetSystemMetrics(SM_CXSMICON), cy = GetSystemMetrics(SM_CYSMICON);
  const TRect S = ShadowSize();
  const int left = FrameWidth() + (SkinManager ? SkinManager->CommonSkinData.BILeftMargin : 0) + S.Left;
  int top = (HeaderBorder() + CaptionHeight() - cy) / 2 + S.Top;
  if (BorderForm && SkinManager && SkinManager->CommonSkinData.ExDrawMode == 1)
    top += SkinManager->CommonSkinData.ExCenterOffs;
  return TRect(left, top, left + cx, top + cy);
}

int TacDialogWnd::CaptionHeight(bool CheckSkin) const {
  const DWORD style = DWORD(GetWindowLongPtrW(CtrlHandle, GWL_STYLE));
  if (!(style & WS_CAPTION) && !IsIconic(CtrlHandle)) return 0;
  if (CheckSkin)
    if (const int ex = SkinExTitleHeight()) return ex;
  return GetSystemMetrics(BorderStyle == acbsToolWindow || BorderStyle == acbsSizeToolWin ? SM_CYSMCAPTION
                                                                                            : SM_CYCAPTION);
}

int TacDialogWnd::FrameWidth(bool CheckSkin) const {
  if (CheckSkin && BorderForm && SkinManager && SkinManager->CommonSkinData.ExBorderWidth != 0)
    return SkinManager->CommonSkinData.ExBorderWidth;
  return BorderWidth();
}

TRect TacDialogWnd::ShadowSize() const { return BorderForm && SkinManager ? SkinManager->FormShadowSize : TRect(); }

int TacDialogWnd::SkinExTitleHeight() const {
  if (!BorderForm || !SkinManager) return 0;
  const TsSkinData& c = SkinManager->CommonSkinData;
  return IsZoomed(CtrlHandle) ? c.ExMaxHeight : c.ExTitleHeight;
}

int TacDialogWnd::DiffTitle() const {
  return BorderForm ? CaptionHeight(true) - CaptionHeight(false) - BorderWidth() : 0;
}

int TacDialogWnd::DiffBorder() const { return BorderForm ? FrameWidth(true) - BorderWidth() : 0; }

TPoint TacDialogWnd::WindowOrigin() const {
  const TRect S = ShadowSize();
  return TPoint(S.Left + DiffBorder(), S.Top + DiffTitle());
}

int TacDialogWnd::BorderWidth() const {
  RECT wr{}, cr{};
  GetWindowRect(CtrlHandle, &wr);
  GetClientRect(CtrlHandle, &cr);
  return ((wr.right - wr.left) - (cr.right - cr.left)) / 2;
}

int TacDialogWnd::OffsetX() const { return BorderWidth() + (BorderForm ? ShadowSize().Left + DiffBorder() : 0); }

int TacDialogWnd::OffsetY() const {
  RECT wr{}, cr{};
  GetWindowRect(CtrlHandle, &wr);
  GetClientRect(CtrlHandle, &cr);
  const int own = (wr.bottom - wr.top) - (cr.bottom - cr.top) - (CaptionHeight() ? BorderWidth() : 0);
  return own + (BorderForm ? ShadowSize().Top + DiffTitle() : 0);
}

int TacDialogWnd::SysButtonWidth(const TacDialogButton& Btn) const {
  if (!SkinManager || Btn.cpGlyphType >= tgNone) return kDefaultButtonSize;
  const int mask = SkinManager->ConstData.TitleGlyphs[size_t(Btn.cpGlyphType)];
  return SkinManager->IsValidImgIndex(mask) ? MaskSize(SkinManager->ma[size_t(mask)]).X : kDefaultButtonSize;
}

int TacDialogWnd::ButtonHeight(const TacDialogButton& Btn) const {
  if (!SkinManager || Btn.cpGlyphType >= tgNone) return kDefaultButtonSize;
  const int mask = SkinManager->ConstData.TitleGlyphs[size_t(Btn.cpGlyphType)];
  return SkinManager->IsValidImgIndex(mask) ? MaskSize(SkinManager->ma[size_t(mask)]).Y : kDefaultButtonSize;
}

int TacDialogWnd::TitleBtnsWidth() const {
  if (!VisibleClose()) return 0;
  int w = SysButtonWidth(ButtonClose);
  if (VisibleMax()) w += SysButtonWidth(ButtonMax);
  if (VisibleMin()) w += SysButtonWidth(ButtonMin);
  if (VisibleHelp()) w += SysButtonWidth(ButtonHelp);
  return w;
}

bool TacDialogWnd::EnabledClose() const {
  if (!VisibleClose()) return false;
  WNDCLASSEXW wc;
  const String name = GetWndClassName(CtrlHandle);
  return !GetClassInfoExW(nullptr, name.c_str(), &wc) || !(wc.style & CS_NOCLOSE);
}

bool TacDialogWnd::EnabledMax() const {
  return VisibleMax() && !IsZoomed(CtrlHandle) &&
         (BorderStyle == acbsSingle || BorderStyle == acbsSizeable || BorderStyle == acbsSizeToolWin);
}

// ---- Painting ----

void TacDialogWnd::PaintAll() {
  UpdateWndGeometry(this);
  if (!SkinData || (FormState & kBlendMoving)) return;
  const TRect S = ShadowSize();
  int W = WndSize.cx, H = WndSize.cy;
  if (BorderForm) {
    H += DiffTitle() + DiffBorder() + S.Top + S.Bottom;
    if (!IsIconic(CtrlHandle)) W += 2 * DiffBorder() + S.Left + S.Right;
  }
  SkinData->PrepareCacheBmp();
  TBitmap* bmp = SkinData->FCacheBmp.get();
  bmp->SetPixelFormat(pf32bit);
  if (bmp->Width() != W || bmp->Height() != H) {
    bmp->SetSize(W, H);
    SkinData->BGChanged = true;  // a resized image holds nothing yet
  }
  const int headerBottom = HeaderBorder() + CaptionHeight() + S.Top;
  if (SkinData->BGChanged && SkinManager && SkinManager->IsValidSkinIndex(SkinData->SkinIndex)) {
    RgnChanged = true;
    const bool exMode = BorderForm && SkinManager->CommonSkinData.ExDrawMode == 1;
    // A minimised dialog stands on the screen as a title two frame widths higher than its
    // caption: its frame is painted whole (not cut below the header), closing it at the bottom.
    const TRect frame(S.Left, S.Top, W - S.Right, H - S.Bottom);
    if (BorderForm) FillRect32(bmp, TRect(0, 0, W, H), 0, 0);  // outside the shadow nothing shows
    // The frame's look follows the dialog's activation, where the section has an active look.
    const int states = SkinManager->gd[size_t(SkinData->SkinIndex)].States;
    const int state = std::max(0, std::min(FFormActive ? 1 : 0, states - 1));
    if (exMode)
      PaintSectionBg(SkinData->SkinIndex, EmptyCI, state, frame, TPoint(0, 0), bmp, SkinManager, -1, -1, clFuchsia);
    else
      PaintControlItem(*SkinData, EmptyCI, bmp, TPoint(0, 0), frame, state, true);
    if (!exMode && CaptionHeight()) PaintTitle(bmp, headerBottom);
    if (BorderForm) {
      PaintExBorderShadow(bmp, headerBottom);
      if (exMode && CaptionHeight()) PaintTitle(bmp, headerBottom);
    }
    // The title without its buttons, for a button that changes state alone.
    if (SingleBorderImage())
      MakeTitleBG(bmp, headerBottom);
    else
      TitleBG.reset();
    if (CaptionHeight()) PaintBorderIcons(bmp);
  }
  SkinData->BGChanged = false;
}

bool TacDialogWnd::SingleBorderImage() const {
  if (!SkinData || !SkinManager || !SkinManager->IsValidImgIndex(SkinData->BorderIndex)) return true;
  return SkinManager->ma[size_t(SkinData->BorderIndex)].ImageCount <= 1;
}

void TacDialogWnd::MakeTitleBG(TBitmap* Bmp, int Height) {
  const int W = Bmp->Width(), H = std::min(Height, Bmp->Height());
  if (H <= 0) {
    TitleBG.reset();
    return;
  }
  if (!TitleBG || TitleBG->Width() != W || TitleBG->Height() != H) TitleBG = NewBitmap32(W, H);
  // Taken at every repaint of the frame: the title's look follows the
  // dialog's activation and caption, which leave its width alone.
  BitBlt(TitleBG->Canvas()->Handle(), 0, 0, W, H, Bmp->Canvas()->Handle(), 0, 0, SRCCOPY);
}

void TacDialogWnd::PaintExBorderShadow(TBitmap* Bmp, int HeaderBottom) {
  TBitmap* t = FFormActive ? SkinManager->ShdaTemplate.get() : SkinManager->ShdiTemplate.get();
  if (DialogBorderServices.SetShadowTemplate) DialogBorderServices.SetShadowTemplate(BorderForm, t);
  if (!t || t->Empty()) return;
  const TRect S = ShadowSize();
  const TRect full(0, 0, Bmp->Width(), Bmp->Height()), src(0, 0, t->Width(), t->Height());
  const int ex = SkinManager->ConstData.ExBorder;
  const bool valid = SkinManager->IsValidImgIndex(ex);
  if (SkinManager->CommonSkinData.ExDrawMode == 1) {
    // The template is the whole frame around the title and the client part.
    if (!valid) return;
    const TsMaskData& m = SkinManager->ma[size_t(ex)];
    const int e = FrameWidth(), mode = m.DrawMode & 1;
    CopyBitmapNineParts(Bmp, t, full, src, TRect(m.WL, m.WT, m.WR, m.WB),
                        TRect(e + S.Left, HeaderBottom, e + S.Right, e + S.Bottom), TRect(mode, mode, mode, mode),
                        false, false);
    return;
  }
  // The template's corners keep their size; its edges stretch along the frame.
  TRect margins;
  if (valid) {
    const TsMaskData& m = SkinManager->ma[size_t(ex)];
    margins = TRect(m.WL, m.WT, m.WR, m.WB);
  } else {
    const int k = (t->Width() - 1) / 2;
    margins = TRect(k, k, k, k);
  }
  CopyBitmapNineParts(Bmp, t, full, src, margins, S, TRect(1, 1, 1, 1), false, false);
  FillFrameCornerGaps(Bmp, t, S, SkinManager, TitleIndex, SkinData->BorderIndex);
}

void FillFrameCornerGaps(TBitmap* Img, TBitmap* Template, const TRect& Shadow, const TacSkinRecords* Skin,
                         int TitleSkinIndex, int BorderIndex) {
  if (!Skin || !Img || !Template || Template->Empty()) return;
  const int W = Img->Width(), H = Img->Height(), tw = Template->Width(), th = Template->Height();
  const TRect& sh = Shadow;
  int top = Skin->IsValidSkinIndex(TitleSkinIndex) ? Skin->GetMaskIndex(TitleSkinIndex, "BORDERSMASK") : -1;
  const bool titleMask = Skin->IsValidImgIndex(top);
  if (!titleMask) top = BorderIndex;
  if (Skin->IsValidImgIndex(top)) {
    const TsMaskData& m = Skin->ma[size_t(top)];
    // The frame's own mask only lends its small top-left corner.
    const int wl = titleMask ? m.WL : std::min<int>(m.WL, 8), wt = titleMask ? m.WT : std::min<int>(m.WT, 8);
    FillBorderCornerGaps(Img, Template, TRect(sh.Left, sh.Top, sh.Left + wl, sh.Top + wt), 13, Skin, top, TPoint(0, 0));
    FillBorderCornerGaps(Img, Template, TRect(W - sh.Right - m.WR, sh.Top, W - sh.Right, sh.Top + m.WT), 14, Skin, top,
                         TPoint(std::max(0, tw - sh.Right - m.WR), sh.Top));
  }
  if (!Skin->IsValidImgIndex(BorderIndex)) return;
  const TsMaskData& m = Skin->ma[size_t(BorderIndex)];
  const int y = H - sh.Bottom - m.WB, ty = std::max(0, th - sh.Bottom - m.WB);
  FillBorderCornerGaps(Img, Template, TRect(sh.Left, y, sh.Left + m.WL, H - sh.Bottom), 16, Skin, BorderIndex,
                       TPoint(sh.Left, ty));
  FillBorderCornerGaps(Img, Template, TRect(W - sh.Right - m.WR, y, W - sh.Right, H - sh.Bottom), 17, Skin,
                       BorderIndex, TPoint(std::max(0, tw - sh.Right - m.WR), ty));
}

void TacDialogWnd::PaintTitle(TBitmap* Bmp, int HeaderBottom) {
  const TRect S = ShadowSize();
  const TsSkinData& common = SkinManager->CommonSkinData;
  const bool exMode = BorderForm && common.ExDrawMode == 1;
  const bool iconic = IsIconic(CtrlHandle);
  const TRect frame(S.Left, S.Top, Bmp->Width() - S.Right, Bmp->Height() - S.Bottom);
  // The active look, where the section has one.
  auto stateOf = [&](int Index) {
    return std::max(0, std::min<int>(FFormActive ? 1 : 0, SkinManager->gd[size_t(Index)].States - 1));
  };
  // A minimised dialog stays on the screen as a title here, so its frame closes it whole
  // rather than being cut below the header.
  if (!exMode && SkinManager->IsValidSkinIndex(TitleIndex))
    PaintSkinItem(TitleIndex, EmptyCI, -1, -1, SkinManager, Bmp, TPoint(0, 0),
                  iconic ? frame : TRect(frame.Left, frame.Top, frame.Right, HeaderBottom), stateOf(TitleIndex));
  const TRect icon = IconRect();
  if (TitleIcon &&
      !DrawIconEx(Bmp->Canvas()->Handle(), icon.Left, icon.Top, TitleIcon, icon.Width(), icon.Height(), 0, nullptr,
                  DI_NORMAL))
    DrawIconEx(Bmp->Canvas()->Handle(), icon.Left, icon.Top, LoadIconW(nullptr, IDI_APPLICATION), icon.Width(),
               icon.Height(), 0, nullptr, DI_NORMAL);
  // The caption in the system's caption font, right of the icon and left of the title buttons.
  TCanvas* canvas = Bmp->Canvas();
  if (TitleFont)
    canvas->Font()->Assign(TitleFont.get());
  else
    AssignCaptionFont(canvas->Font());
  canvas->Brush()->SetStyle(bsClear);
  SetCanvasFontColor(canvas, canvas->Font()->Color());  // the font into the DC: measuring and drawing use it
  TRect t((TitleIcon ? icon.Right : FrameWidth() + common.BILeftMargin + S.Left) + 4, S.Top + 2,
          frame.Right - TitleBtnsWidth() - S.Right - 6, HeaderBottom);
  if (exMode) t = TRect(t.Left, t.Top + common.ExCenterOffs, t.Right, t.Bottom + common.ExCenterOffs);
  if (t.Right <= t.Left || t.Bottom <= t.Top) return;
  const String text = WindowText(CtrlHandle);
  const int h = canvas->TextExtent(text.empty() ? String(" ") : text).cy;
  t.Top += (t.Height() - h) / 2;
  t.Bottom = t.Top + h;
  UINT flags = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
  if (dwExStyle & (WS_EX_LAYOUTRTL | WS_EX_RTLREADING)) flags |= DT_RIGHT | DT_RTLREADING;
  int index = TitleIndex;

  if (FCaptionSkinIndex >= 0 && SkinManager->IsValidSkinIndex(FCaptionSkinIndex) && !text.empty()) {
    // A plate of the caption section behind the text, over the title painted so far.
    RECT calc{t.Left, t.Top, t.Right, t.Bottom};
    DrawText(canvas->Handle(), text.c_str(), int(text.size()), &calc, flags | DT_CALCRECT);
    const TRect plate(calc.left - 4, calc.top - 2, std::min<int>(calc.right, t.Right) + 4, calc.bottom + 2);
    auto under = NewBitmap32(Bmp->Width(), HeaderBottom);
    BitBlt(under->Canvas()->Handle(), 0, 0, Bmp->Width(), HeaderBottom, canvas->Handle(), 0, 0, SRCCOPY);
    PaintSkinItem(FCaptionSkinIndex, SelfCacheInfo(under.get()), -1, -1, SkinManager, Bmp, plate.TopLeft(), plate,
                  stateOf(FCaptionSkinIndex));
    index = FCaptionSkinIndex;
  }
  if (!SkinManager->IsValidSkinIndex(index)) return;
  const int state = stateOf(index);
  const TsGeneralData& g = SkinManager->gd[size_t(index)];
  const int glowSize = FFormActive ? g.HotGlowSize : g.GlowSize;
  if (!NoGlowOnWow64 && glowSize != 0)
    DrawTextWithGlow(Bmp, text, t, FGlowMask, FFormActive ? g.HotGlowColor : g.GlowColor, glowSize, 15, flags);
  if (BorderForm) {
    // The border window shows the image with its alpha: the text keeps it opaque.
    DrawSkinTextToBitmap(Bmp, text, true, SkinManager, state, index, flags, t);
    return;
  }
  DrawSkinText(canvas, text, true, SkinManager, state, index, flags, t);
}

void TacDialogWnd::PaintBorderIcons(TBitmap* Bmp) {
  const auto& common = SkinManager->CommonSkinData;
  const bool spaced = BorderStyle == acbsDialog || BorderStyle == acbsSingle || BorderStyle == acbsSizeable ||
                      ButtonClose.cpGlyphType == tgClose;
  const TRect S = ShadowSize();
  const bool zoomed = BorderForm && IsZoomed(CtrlHandle);
  int x = Bmp->Width() - common.BIRightMargin - S.Right - std::max(4, FrameWidth());
  if (!spaced) x += std::min(0, DiffBorder() - 2);
  for (TacDialogButton* b : {&ButtonClose, &ButtonMax, &ButtonMin, &ButtonHelp}) b->cpRect = TRect();
  if (!VisibleClose()) return;
  auto place = [&](TacDialogButton& b, TacTitleGlyph glyph, bool enabled) {
    const int mask = SkinManager->ConstData.TitleGlyphs[size_t(glyph)];
    if (!SkinManager->IsValidImgIndex(mask)) return;  // no glyph: no room taken
    const int w = SysButtonWidth(b), h = ButtonHeight(b);
    int top;
    if (b.cpHaveAlignment && common.BIVAlign == 1) {
      top = S.Top + (BorderForm ? common.BITopMargin : 0) + (zoomed ? 3 : 0);
    } else {
      top = (HeaderBorder() + CaptionHeight() - h) / 2 + S.Top + (zoomed ? BorderWidth() / 2 : 0);
      if (BorderForm && common.ExDrawMode == 1) top += common.ExCenterOffs;
    }
    b.cpRect = TRect(x - w, top, x, top + h);
    // A fading button shows its new look in the fade's picture over a normal one.
    PaintMaskFrame(Bmp, TPoint(b.cpRect.Left, top), b.cpTimer ? 0 : std::max(0, b.cpState), SelfCacheInfo(Bmp),
                   SkinManager->ma[size_t(mask)], FFormActive && enabled ? 1 : 2);
    x = spaced ? b.cpRect.Left - common.BISpacing : b.cpRect.Left;
  };
  place(ButtonClose, ButtonClose.cpGlyphType, EnabledClose());
  if (VisibleMax()) place(ButtonMax, IsZoomed(CtrlHandle) ? tgNormal : ButtonMax.cpGlyphType, EnabledMax());
  if (VisibleMin()) place(ButtonMin, IsIconic(CtrlHandle) ? tgNormal : ButtonMin.cpGlyphType, EnabledMin());
  if (VisibleHelp()) place(ButtonHelp, ButtonHelp.cpGlyphType, true);
}

void TacDialogWnd::NCPaint() {
  if (BorderForm) {
    // The border window shows the frame; the window keeps only its client part.
    UpdateBorderPos(true);
    if (RgnChanged) {
      RgnChanged = false;
      UpdateDialogRgn();
    }
    SkinData->FUpdating = false;
    return;
  }
  if (SkinData->BGChanged) PaintAll();
  if (RgnChanged) {
    RgnChanged = false;
    UpdateDialogRgn();
  }
  TBitmap* cache = SkinData->FCacheBmp.get();
  if (!cache || cache->Empty()) return;
  HDC dc = GetWindowDC(CtrlHandle);
  HDC src = cache->Canvas()->Handle();
  const int bw = BorderWidth(), hh = HeaderHeight(), w = WndSize.cx, h = WndSize.cy;
  BitBlt(dc, 0, 0, w, hh, src, 0, 0, SRCCOPY);                  // the header
  BitBlt(dc, 0, hh, bw, h - hh, src, 0, hh, SRCCOPY);           // left
  BitBlt(dc, w - bw, hh, bw, h - hh, src, w - bw, hh, SRCCOPY); // right
  BitBlt(dc, bw, h - bw, w - 2 * bw, bw, src, bw, h - bw, SRCCOPY);  // bottom
  ReleaseDC(CtrlHandle, dc);
  SkinData->FUpdating = false;
}

namespace {

// The dialog's visible children leave the DC's clip, so painting the client
// under them does not flash; tab-stop statics and group boxes (which show the
// background through) stay in it.
void ExcludeChildrenFromClip(HDC DC, HWND Dialog) {
  for (HWND child = GetTopWindow(Dialog); child; child = GetWindow(child, GW_HWNDNEXT)) {
    const DWORD style = DWORD(GetWindowLongPtrW(child, GWL_STYLE));
    if (GetParent(child) != Dialog || !(style & WS_VISIBLE)) continue;
    if ((style & WS_TABSTOP) && LowerCase(GetWndClassName(child)) == "static") continue;
    if ((style & 7) == 7) continue;
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, Dialog, reinterpret_cast<POINT*>(&r), 2);
    ExcludeClipRect(DC, r.left, r.top, r.right, r.bottom);
  }
}

}  // namespace

void TacDialogWnd::EraseBackground(HDC DC) {
  const int saved = SaveDC(DC);
  SkinData->FUpdating = false;
  ExcludeChildrenFromClip(DC, CtrlHandle);
  // No right-to-left layouts here: the DC's layout stays.
  if (SkinData->BGChanged) PaintAll();
  TBitmap* cache = SkinData->FCacheBmp.get();
  if (cache && !cache->Empty()) {
    RECT cr{};
    GetClientRect(CtrlHandle, &cr);
    BitBlt(DC, 0, 0, cr.right, cr.bottom, cache->Canvas()->Handle(), OffsetX(), OffsetY(), SRCCOPY);
  }
  RestoreDC(DC, saved);
  RefreshChildWindows(CtrlHandle);
}

void TacDialogWnd::UpdateDialogRgn(bool Redraw) {
  if (BorderStyle == acbsNone && !IsIconic(CtrlHandle) && !(dwStyle & WS_THICKFRAME)) return;
  // A window that keeps a region of its own says so.
  if (SendMessageW(CtrlHandle, kKeepsOwnRegionQuery, kKeepsOwnRegionAnswer, 0) == LRESULT(kKeepsOwnRegionAnswer)) return;
  if (BorderForm) {
    RECT wr{};
    GetWindowRect(CtrlHandle, &wr);
    const TsSkinManager* m = SkinManagerOf(SkinManager);
    const int a = BorderWidth(), grow = m && m->SysFontScale > 0 ? 1 : 0;
    SetWindowRgn(CtrlHandle,
                 CreateRectRgn(a, CaptionHeight(false) + a - grow, wr.right - wr.left - a, wr.bottom - wr.top - a + grow),
                 Redraw);
    return;
  }
  UpdateWndGeometry(this);
  ArOR.clear();
  const int border = SkinData ? SkinData->BorderIndex : -1;
  if (SkinManager && SkinManager->IsValidImgIndex(border)) {
    const TsMaskData& m = SkinManager->ma[size_t(border)];
    GetMaskTransparentRects(ArOR, WndSize.cx, m, false, 0);
    GetMaskTransparentRects(ArOR, WndSize.cx, m, true, WndSize.cy - m.WB);
  }
  // The title's own corners, when its section has a border of its own.
  const int titleMask = SkinManager && SkinManager->IsValidSkinIndex(TitleIndex)
                            ? SkinManager->GetMaskIndex(TitleIndex, "BORDERSMASK")
                            : -1;
  if (SkinManager && SkinManager->IsValidImgIndex(titleMask))
    GetMaskTransparentRects(ArOR, WndSize.cx, SkinManager->ma[size_t(titleMask)], false, 0);
  HRGN rgn = CreateRectRgn(0, 0, WndSize.cx, WndSize.cy);
  for (const TRect& r : ArOR) {
    HRGN hole = CreateRectRgn(r.Left, r.Top, r.Right, r.Bottom);
    CombineRgn(rgn, rgn, hole, RGN_DIFF);
    DeleteObject(hole);
  }
  SetWindowRgn(CtrlHandle, rgn, Redraw);
}

// ---- Title buttons ----

TacDialogButton* TacDialogWnd::ButtonOf(int HitCode) {
  switch (HitCode) {
    case HTMINBUTTON: return &ButtonMin;
    case HTMAXBUTTON: return &ButtonMax;
    case HTCLOSE: return &ButtonClose;
    case HTHELP: return &ButtonHelp;
    default: return nullptr;
  }
}

std::vector<TacDialogButton*> TacDialogWnd::VisibleButtons() {
  std::vector<TacDialogButton*> v;
  if (!VisibleClose()) return v;
  v.push_back(&ButtonClose);
  if (VisibleMax()) v.push_back(&ButtonMax);
  if (VisibleMin() || IsIconic(CtrlHandle)) v.push_back(&ButtonMin);
  if (VisibleHelp()) v.push_back(&ButtonHelp);
  return v;
}

int TacDialogWnd::TitleButtonAtX(int X) {
  const auto buttons = VisibleButtons();
  for (size_t i = 0; i < buttons.size(); ++i)
    if (!buttons[i]->cpRect.IsEmpty() && X >= buttons[i]->cpRect.Left && X < buttons[i]->cpRect.Right)
      return int(i) + 1;
  return 0;
}

bool TacDialogWnd::InTitleBand(int Y) const {
  if (!CaptionHeight()) return false;
  // Where the close button is drawn (the skin may align the buttons with the
  // top of the title); else centred in the title.
  if (!ButtonClose.cpRect.IsEmpty()) return Y >= ButtonClose.cpRect.Top && Y <= ButtonClose.cpRect.Bottom;
  const int top = (HeaderBorder() + CaptionHeight() - ButtonHeight(ButtonClose)) / 2 + ShadowSize().Top;
  return Y >= top && Y <= top + ButtonHeight(ButtonClose);
}

int TacDialogWnd::TitleButtonCode(const TPoint& P) {
  if (!InTitleBand(P.Y)) return -1;
  const int n = TitleButtonAtX(P.X);
  const auto buttons = VisibleButtons();
  if (n < 1 || n > int(buttons.size())) return -1;
  const TacDialogButton* b = buttons[size_t(n - 1)];
  if (b == &ButtonClose) return EnabledClose() ? HTCLOSE : HTNOWHERE;
  if (b == &ButtonMax) return EnabledMax() || EnabledRestore() ? HTMAXBUTTON : HTCAPTION;
  if (b == &ButtonMin) return IsIconic(CtrlHandle) || EnabledMin() ? HTMINBUTTON : HTCAPTION;
  return HTHELP;
}

LRESULT TacDialogWnd::HTProcess(TMessage& Message) {
  RECT wr{};
  GetWindowRect(CtrlHandle, &wr);
  const POINT c = CursorOf(Message);
  const POINT p{c.x - wr.left, c.y - wr.top};
  // The title's parts lie in the painted image, which a border window makes larger than the window.
  const TPoint o = WindowOrigin();
  const TPoint q(p.x + o.X, p.y + o.Y);
  const int iconLeft = FrameWidth() + ShadowSize().Left;
  if (InTitleBand(q.Y) && q.X >= iconLeft && q.X <= iconLeft + GetSystemMetrics(SM_CXSMICON)) {
    SetHotHT(HTSYSMENU);
    return HTSYSMENU;
  }
  const int code = TitleButtonCode(q);
  if (code > 0) {
    SetHotHT(code);
    return code;
  }
  if (code == HTNOWHERE) return HTNOWHERE;  // a disabled close button
  if (IsZoomed(CtrlHandle) && (p.x < 2 || p.y < 2 || p.x >= WndSize.cx - 4 || p.y >= WndSize.cy - 4)) {
    SetHotHT(0);
    return HTTRANSPARENT;
  }
  // Anywhere else the dialog's own hit test decides (caption, borders, client).
  return CallPrevWndProc(CtrlHandle, WM_NCHITTEST, 0, Message.LParam);
}

void TacDialogWnd::SetHotHT(int i, bool Repaint) {
  if (i == CurrentHT) return;
  const int old = CurrentHT;
  if (TacDialogButton* b = ButtonOf(old)) b->cpState = 0;
  CurrentHT = i;
  if (TacDialogButton* b = ButtonOf(i)) b->cpState = 1;
  if (Repaint) ShowHotChange(old);
}

void TacDialogWnd::SetPressedHT(int i) {
  const int old = CurrentHT;
  if (i != old)
    if (TacDialogButton* b = ButtonOf(old)) b->cpState = 0;
  CurrentHT = i;
  if (TacDialogButton* b = ButtonOf(i)) {
    const bool maxOk = b != &ButtonMax || EnabledMax() || (IsZoomed(CtrlHandle) && EnabledRestore());
    if (maxOk) b->cpState = 2;
  }
  ShowHotChange(old);
}

void TacDialogWnd::ShowHotChange(int Old) {
  bool faded = false, shown = false, frame = false;
  const int codes[] = {Old, CurrentHT};
  for (size_t n = 0; n < (Old == CurrentHT ? 1u : 2u); ++n) {
    const int code = codes[n];
    TacDialogButton* b = ButtonOf(code);
    if (!b) continue;
    if (FadeButton(code)) {
      faded = true;
      continue;
    }
    // Painted at once: a fade that ran before must not hide the new look.
    delete std::exchange(b->cpTimer, nullptr);
    if (ShowButtonOverTitle(*b))
      shown = true;
    else
      frame = true;
  }
  // Codes without a button (the icon, none) repaint the frame as they always did.
  if (frame || (!faded && !shown)) RepaintButtons();
}

void TacDialogWnd::RepaintButton(int i) {
  if (FadeButton(i)) return;
  TacDialogButton* b = ButtonOf(i);
  if (b) delete std::exchange(b->cpTimer, nullptr);
  if (!b || !ShowButtonOverTitle(*b)) RepaintButtons();
}

bool TacDialogWnd::ShowButtonOverTitle(TacDialogButton& Btn) {
  if (Btn.cpState == -1) {
    HideGlow(Btn.cpGlowID, false);
    return true;
  }
  // Only over a current picture of the frame whose title was kept as painted.
  if (!SkinData || !SkinManager || !IsWindowVisible(CtrlHandle) || SkinData->BGChanged || !SingleBorderImage())
    return false;
  TBitmap* cache = SkinData->FCacheBmp.get();
  const TRect& r = Btn.cpRect;
  if (!cache || !TitleBG || TitleBG->Width() != cache->Width() || r.IsEmpty() || r.Left < 0 ||
      r.Right > TitleBG->Width() || r.Top < 0 || r.Bottom > TitleBG->Height())
    return false;
  // A button over the title icon is left to the frame.
  if (r.Left <= FrameWidth() + GetSystemMetrics(SM_CXSMICON)) return false;
  BitBlt(cache->Canvas()->Handle(), r.Left, r.Top, r.Width(), r.Height(), TitleBG->Canvas()->Handle(), r.Left, r.Top,
         SRCCOPY);
  const bool zoomed = IsZoomed(CtrlHandle), iconic = IsIconic(CtrlHandle);
  TacTitleGlyph glyph = TacTitleGlyph(Btn.cpGlyphType);
  bool enabled = true;  // as the whole frame paints the button
  if (&Btn == &ButtonClose) {
    enabled = EnabledClose();
  } else if (&Btn == &ButtonMax) {
    glyph = zoomed ? tgNormal : iconic ? tgMax : glyph;
    enabled = EnabledMax();
  } else if (&Btn == &ButtonMin) {
    if (iconic) glyph = tgNormal;
    enabled = EnabledMin();
  }
  const int mask = glyph < tgNone ? SkinManager->ConstData.TitleGlyphs[size_t(glyph)] : -1;
  if (SkinManager->IsValidImgIndex(mask)) {
    // A resting button of an inactive dialog, like a disabled one, wears the inactive look.
    const int mode = !enabled || (Btn.cpState == 0 && !FFormActive) ? 2 : 1;
    PaintMaskFrame(cache, r.TopLeft(), std::max(0, Btn.cpState), SelfCacheInfo(cache),
                   SkinManager->ma[size_t(mask)], mode);
  }
  if (BorderForm) {
    HWND b = DialogBorderServices.Handle ? DialogBorderServices.Handle(BorderForm) : nullptr;
    if (b && IsWindowVisible(b)) UpdateGlowWindow(b, cache, 255);
    return true;
  }
  HDC dc = GetWindowDC(CtrlHandle);
  BitBlt(dc, r.Left, r.Top, r.Width(), r.Height(), cache->Canvas()->Handle(), r.Left, r.Top, SRCCOPY);
  ReleaseDC(CtrlHandle, dc);
  const bool hotOwn = Btn.cpState == 1 && (&Btn == &ButtonMin || &Btn == &ButtonMax || &Btn == &ButtonClose);
  if (!hotOwn) HideGlow(Btn.cpGlowID, false);
  return true;
}

bool TacDialogWnd::FadeButton(int i) {
  TacDialogButton* b = ButtonOf(i);
  const TsSkinManager* m = SkinManagerOf(SkinManager);
  if (!b || b->cpState == -1 || !m || !m->Effects.AllowGlowing || !DialogBorderServices.AnimateButton) return false;
  // Only a shown, painted button of a dialog that is not being dragged or sized fades.
  if (!SkinData || !IsWindowVisible(CtrlHandle) || b->cpRect.IsEmpty() || FormState != 0) return false;
  const int steps = m->Effects.AllowAnimation ? 10 : 1;
  switch (b->cpState) {
    case 1: DialogBorderServices.AnimateButton(this, b, steps, true); break;
    case 2: DialogBorderServices.AnimateButton(this, b, 1, true); break;
    default: DialogBorderServices.AnimateButton(this, b, steps, false); break;
  }
  return true;
}

void TacDialogWnd::KillAnimations() {
  for (TacDialogButton* b : {&ButtonMin, &ButtonMax, &ButtonClose, &ButtonHelp})
    delete std::exchange(b->cpTimer, nullptr);
}

void TacDialogWnd::RepaintButtons() {
  if (!SkinData || !IsWindowVisible(CtrlHandle)) return;
  SkinData->BGChanged = true;
  if (!BorderForm) {
    NCPaint();
    return;
  }
  // The border window shows the new image where it stands.
  PaintAll();
  HWND b = DialogBorderServices.Handle(BorderForm);
  if (b && IsWindowVisible(b) && SkinData->FCacheBmp) UpdateGlowWindow(b, SkinData->FCacheBmp.get(), 255);
}

HBRUSH TacDialogWnd::DialogBrush() {
  const TColor color = SkinManager ? SkinManager->GetGlobalColor() : TColor(GetSysColor(COLOR_BTNFACE));
  if (!FBrush || color != FBrushColor) {
    if (FBrush) DeleteObject(FBrush);
    FBrush = CreateSolidBrush(COLORREF(color));
    FBrushColor = color;
  }
  return FBrush;
}

// ---- System menu ----

TacSystemMenu::TacSystemMenu(TacDialogWnd* AOwner) : TPopupMenu(nullptr), FOwner(AOwner) {
  auto add = [&](TacCaption Text, const char* Name, WPARAM Cmd, bool Update) {
    auto* item = new TMenuItem(this);
    item->SetCaption(CaptionText(Text));
    item->SetName(Name);
    item->OnClick = [this, Cmd, Update](TObject*) { Command(Cmd, Update); };
    Items()->Add(item);
    return item;
  };
  ItemRestore = add(acsRestore, "miRestore", SC_RESTORE, true);
  ItemMove = add(acsMove, "miMove", SC_MOVE, false);
  ItemSize = add(acsSize, "miSize", SC_SIZE, false);
  ItemMinimize = add(acsMinimize, "miMinimize", SC_MINIMIZE, false);
  ItemMaximize = add(acsMaximize, "miMaximize", SC_MAXIMIZE, true);
  auto* separator = new TMenuItem(this);
  separator->SetCaption("-");
  Items()->Add(separator);
  ItemClose = add(acsClose, "miClose", SC_CLOSE, false);
  ItemClose->SetShortCut(TShortCut(0x8073));  // Alt+F4
}

void TacSystemMenu::Command(WPARAM Cmd, bool Update) {
  SendMessageW(FOwner->CtrlHandle, WM_SYSCOMMAND, Cmd, 0);
  if (Update) UpdateItems();
}

bool TacSystemMenu::VisibleSize() const {
  const TacBorderStyle b = FOwner->BorderStyle;
  return b != acbsDialog && b != acbsNone && b != acbsToolWindow;
}

bool TacSystemMenu::EnabledMove() const { return !IsZoomed(FOwner->CtrlHandle); }

bool TacSystemMenu::EnabledSize() const {
  return FOwner->BorderStyle != acbsSingle && !IsIconic(FOwner->CtrlHandle);
}

void TacSystemMenu::UpdateItems() {
  auto set = [](TMenuItem* Item, bool Visible, bool Enabled) {
    Item->SetVisible(Visible);
    Item->SetEnabled(Enabled);
  };
  set(ItemRestore, FOwner->VisibleRestore(), FOwner->EnabledRestore());
  set(ItemMove, true, EnabledMove());
  set(ItemSize, VisibleSize(), EnabledSize());
  set(ItemMinimize, FOwner->VisibleMin(), FOwner->EnabledMin());
  set(ItemMaximize, FOwner->VisibleMax(), FOwner->EnabledMax());
  set(ItemClose, FOwner->VisibleClose(), true);
}

bool TacDialogWnd::DropSysMenu(int X, int Y) {
  if (!SystemMenu) return true;
  SystemMenu->UpdateItems();
  // The menu's loop runs the program's messages, which may free the dialog's handler and its menu.
  const TCallOutWatch watch(*this);
  return SystemMenu->Popup(X, Y) || watch.Lives();
}

// ---- Moving with blending ----

// No cover window while the dialog turns layered, and no late re-ordering of the border
// window: a window layered with one alpha keeps its visual and its painted surface on this
// layer, so nothing flashes when layering starts or ends.
void TacDialogWnd::StartBlendOnMoving() {
  const TsSkinManager* m = SkinManagerOf(SkinManager);
  if ((FormState & kBlendMoving) || !m || !m->AnimEffects.BlendOnMoving.Active) return;
  FormState |= kBlendMoving;
  FBlendValue = m->AnimEffects.BlendOnMoving.BlendValue;
  FBlendStep = uint8_t(std::max(1, (255 - FBlendValue) / 30));
  FCurrentBlend = 255;
  // With a border window, that window is dragged, showing the whole dialog
  // (its client part copied into the image), while the dialog waits invisible.
  HWND border = BorderForm ? DialogBorderServices.Handle(BorderForm) : nullptr;
  if (border) {
    DialogBorderServices.UpdateExBordersPos(BorderForm, true, 255);
    SetWindowPos(CtrlHandle, border, 0, 0, 0, 0, kSwpKeepOrder);
    SetWindowLayered(CtrlHandle, true, 0);
  } else {
    SetWindowLayered(CtrlHandle, true, 255);
  }
  MoveTimer = std::make_unique<TacThreadedTimer>(nullptr);
  MoveTimer->SetInterval(kBlendInterval);
  MoveTimer->SetOnTimer([this](TObject*) { BlendStep(); });
  MoveTimer->SetEnabled(true);
  // Modal until the button goes up: the drag's loop runs the program's code, which may free the dialog (its
  // owner form freed) and with it this handler.
  const TFreeWatch self(Lifetime());
  SendMessageW(border ? border : CtrlHandle, WM_SYSCOMMAND, kScDragMove, 0);
  if (self.Gone()) return;
  EndBlendOnMoving();
}

HWND TacDialogWnd::MovedWindow() {
  HWND border = BorderForm ? DialogBorderServices.Handle(BorderForm) : nullptr;
  return border ? border : CtrlHandle;
}

void TacDialogWnd::BlendStep() {
  if (FCurrentBlend <= FBlendValue) return;
  FCurrentBlend = uint8_t(std::max<int>(FBlendValue, FCurrentBlend - FBlendStep));
  HWND moved = MovedWindow();
  if (moved != CtrlHandle && SkinData && SkinData->FCacheBmp)
    UpdateGlowWindow(moved, SkinData->FCacheBmp.get(), FCurrentBlend);
  else
    SetLayeredWindowAttributes(CtrlHandle, 0, FCurrentBlend, LWA_ALPHA);
}

void TacDialogWnd::EndBlendOnMoving() {
  MoveTimer.reset();
  FCurrentBlend = 255;
  if (!IsWindow(CtrlHandle)) return;
  HWND border = MovedWindow();
  if (border != CtrlHandle) {
    // The dialog comes to where its border window was dropped.
    if (SkinData && SkinData->FCacheBmp) UpdateGlowWindow(border, SkinData->FCacheBmp.get(), 255);
    RECT br{};
    GetWindowRect(border, &br);
    const TPoint o = WindowOrigin();
    SetWindowPos(CtrlHandle, nullptr, br.left + o.X, br.top + o.Y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_NOSENDCHANGING);
  }
  const LONG_PTR ex = GetWindowLongPtrW(CtrlHandle, GWL_EXSTYLE);
  SetWindowLongPtrW(CtrlHandle, GWL_EXSTYLE, ex & ~LONG_PTR(WS_EX_LAYERED));
  FormState &= ~kBlendMoving;
  UpdateWindow(CtrlHandle);
  SetFocus(CtrlHandle);
  RedrawWindow(CtrlHandle, nullptr, nullptr, 0x585);
  if (BorderForm) {
    SkinData->BGChanged = true;  // the image holds the client part it was dragged with
    UpdateBorderPos(true);
  }
}

// ---- Extended borders ----

void TacDialogWnd::UpdateExtBorders(bool Extended) {
  if (!Extended || !DialogBorderServices.Available()) {
    if (!BorderForm) return;
    // The fades stand in the border window's image and keep a pointer to it.
    KillAnimations();
    if (DialogBorderServices.Free) DialogBorderServices.Free(BorderForm);
    BorderForm = nullptr;
    // The window paints its whole frame again.
    RgnChanged = true;
    if (SkinData) SkinData->BGChanged = true;
    return;
  }
  if (BorderForm) return;
  KillAnimations();  // fades placed in window coordinates
  BorderForm = DialogBorderServices.Create(this);
  if (!BorderForm) return;
  RgnChanged = true;
  if (SkinData) SkinData->BGChanged = true;
  if (ParamsRead && IsWindowVisible(CtrlHandle)) {
    UpdateBorderPos(true);
    RgnChanged = false;
    UpdateDialogRgn();
  }
}

void TacDialogWnd::UpdateBorderPos(bool Redraw) {
  // While the border window is dragged it stays where the drag puts it.
  if (BorderForm && !(FormState & kBlendMoving)) DialogBorderServices.UpdateExBordersPos(BorderForm, Redraw, 255);
}

int TacDialogWnd::HitAt(POINT Screen) {
  TMessage probe{WM_NCHITTEST, 0, MAKELPARAM(Screen.x, Screen.y), 0};
  return BorderForm ? DialogBorderServices.HitTest(BorderForm, probe) : int(HTProcess(probe));
}

// ---- Messages ----

bool TacDialogWnd::WantsExtBorders() const {
  const TsSkinManager* m = SkinManagerOf(SkinManager);
  return m && m->ExtendedBorders() && DialogBorderServices.Available();
}

void TacDialogWnd::EndOfWindow(TMessage& Message) {
  KillAnimations();
  UpdateExtBorders(false);
  if (SkinData && SkinData->FCacheBmp) SkinData->FCacheBmp->SetSize(0, 0);
  if (!Subclassing()) {
    Message.Result = DefWindowProcW(CtrlHandle, Message.Msg, Message.WParam, Message.LParam);
    return;
  }
  if (!Forward(Message)) return;
  ReleaseWndHandler(CtrlHandle, false, this);
  Destroyed = true;
}

void TacDialogWnd::TakeSkin(TMessage& Message) {
  if (Message.LParam != LPARAM(SkinManager.get())) return;
  if (SkinData) SkinData->UpdateIndexes(true);
  if (SkinManager) FCaptionSkinIndex = SkinManager->ConstData.Sections[ssCaption];
  UpdateIconsIndexes();
  if (SkinData) SkinData->BGChanged = true;
  // The controls' handlers take the skin too.
  SendToChildWindows(CtrlHandle, Message);
  SendToAdapter(Message);
}

void TacDialogWnd::SendToAdapter(TMessage& Message) {
  if (Adapter) Adapter->WndProc(Message);
}

void TacDialogWnd::ReattachChildren() {
  if (TacHookedProvider* p = Provider ? Provider : FindProvider(CtrlHandle)) p->InitHwndControls(CtrlHandle);
}

void TacDialogWnd::AttachChildrenOnce() {
  if (Initialized || !IsWindowVisible(CtrlHandle)) return;
  Initialized = true;
  ReattachChildren();
}

void TacDialogWnd::Ac_DrawStaticItem(TMessage& Message) {
  const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(Message.LParam);
  if (item && item->CtlType == ODT_STATIC) SetBkMode(item->hDC, TRANSPARENT);
}

void TacDialogWnd::acWndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_DESTROY:
    case WM_NCDESTROY:
      EndOfWindow(Message);
      return;
    case WM_SHOWWINDOW: {
      if (Message.WParam && !ParamsRead) {
        ParamsRead = true;
        // The styles are read here, not while the creation hook runs: the layer takes a new
        // window's styles from its creation data after the hook returns, so a change made
        // there would not last. The children get their handlers at the first paint.
        InitParams();
        if (SkinData) SkinData->BGChanged = true;
      }
      if (!Inherited<TacScrollWnd>(Message)) return;
      if (Destroyed || !Message.WParam || !ParamsRead || !SkinData || IsWindowVisible(CtrlHandle)) return;
      if (const TacFormAnimation* show = WantedAnimation(true)) {
        ReattachChildren();
        SkinData->FUpdating = false;
        AnimShowDialog(this, show->Time, 255, show->Mode);
      }
      return;
    }
    case WM_NCHITTEST:
      if (!ParamsRead) break;
      Message.Result = HTProcess(Message);
      if (!ButtonOf(int(Message.Result))) SetHotHT(0);
      return;
    case WM_NCPAINT:
      if (!ParamsRead || !IsWindowVisible(CtrlHandle)) break;
      AttachChildrenOnce();
      if (Destroyed) return;
      UpdateWndGeometry(this);
      // A change of the manager's extended borders reaches the dialog as a repaint.
      if (WantsExtBorders() != bool(BorderForm)) UpdateExtBorders(WantsExtBorders());
      // Still shown: the picture taken for closing is not needed.
      DropHideSnapshot();
      NCPaint();
      Message.Result = 0;
      return;
    case WM_NCACTIVATE:
      if (!ParamsRead || !IsWindowVisible(CtrlHandle)) break;
      SendMessageW(CtrlHandle, WM_SETREDRAW, FALSE, 0);
      if (!Forward(Message)) return;
      SendMessageW(CtrlHandle, WM_SETREDRAW, TRUE, 0);
      FFormActive = LOWORD(Message.WParam) != 0;
      SkinData->BGChanged = true;
      NCPaint();
      // The controls show the dialog's new state too.
      RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_FRAME);
      Message.Result = 1;
      return;
    case WM_WINDOWPOSCHANGED: {
      const auto* wp = reinterpret_cast<const WINDOWPOS*>(Message.LParam);
      const bool hiding = wp && (wp->flags & SWP_HIDEWINDOW);
      if (hiding) RgnChanged = true;
      if (!Inherited<TacScrollWnd>(Message)) return;
      if (Destroyed || !ParamsRead) return;
      if (hiding) {
        // A hidden dialog fades out: from the picture its closing command took
        // (Cancel, Yes), else from its painted image.
        if (WantedAnimation(false)) {
          AnimHideDialog(this);
          SetWindowLayered(CtrlHandle, false, 1);
        }
        DropHideSnapshot();
        KillAnimations();         // nor a fading title button,
        SetHotHT(0, false);       // and shows none hot when it comes back
        UpdateExtBorders(false);  // a hidden dialog leaves no border on the screen
      } else if (IsWindowVisible(CtrlHandle)) {
        if (!BorderForm && WantsExtBorders())
          UpdateExtBorders(true);
        else if (BorderForm && !SkinData->FUpdating && !(FormState & kBlendMoving))
          UpdateBorderPos(false);
      }
      return;
    }
    case WM_ERASEBKGND: {
      if (!ParamsRead) break;
      AttachChildrenOnce();
      if (Destroyed) return;
      UpdateWndGeometry(this);
      HDC dc = reinterpret_cast<HDC>(Message.WParam);
      const bool own = !dc;
      if (own) dc = GetDC(CtrlHandle);
      EraseBackground(dc);
      if (own) ReleaseDC(CtrlHandle, dc);
      Message.Result = 1;
      return;
    }
    case WM_SIZE: {
      if (SkinData) SkinData->BGChanged = true;
      if (BorderForm && SkinData && SkinData->FUpdating) {
        if (!Forward(Message)) return;  // the border window is being updated: it follows afterwards
        RECT cr{};
        GetClientRect(CtrlHandle, &cr);
        LastClientRect = TRect(cr);
        return;
      }
      RgnChanged = true;
      if (BorderForm && SkinManager && SkinData && SkinManager->IsValidSkinIndex(SkinData->SkinIndex) &&
          (LOWORD(Message.LParam) < LastClientRect.Right || HIWORD(Message.LParam) < LastClientRect.Bottom ||
           LastClientRect.Width() == 0)) {
        // The section's right corner pictures are painted again where they lay.
        const TsGeneralData& g = SkinManager->gd[size_t(SkinData->SkinIndex)];
        for (int img : {g.ImgTR, g.ImgBR})
          if (SkinManager->IsValidImgIndex(img)) {
            const TsMaskData& m = SkinManager->ma[size_t(img)];
            const RECT r{LastClientRect.Right - m.Width, LastClientRect.Bottom - m.Height, LastClientRect.Right,
                         LastClientRect.Bottom};
            InvalidateRect(CtrlHandle, &r, FALSE);
          }
      }
      {
        // The dialog lays its controls out without the frame painting in between.
        const bool updating = SkinData && SkinData->FUpdating;
        if (SkinData) SkinData->FUpdating = true;
        if (!Forward(Message)) return;
        if (SkinData) SkinData->FUpdating = updating;
      }
      RECT cr{};
      GetClientRect(CtrlHandle, &cr);
      if (ParamsRead && BorderForm && !FormAnimating && IsWindowVisible(CtrlHandle) &&
          !(FormState & kBlendMoving)) {
        // The border window follows the new size at once; until the dialog has
        // painted its new client part, the hole keeps the last client size.
        if (!(GetWindowLongPtrW(CtrlHandle, GWL_STYLE) & (WS_VSCROLL | WS_HSCROLL))) FormState |= kSizing;
        UpdateBorderPos(true);
        FormState &= ~kSizing;
        UpdateDialogRgn(true);
      }
      LastClientRect = TRect(cr);
      if (ParamsRead) RedrawWindow(CtrlHandle, nullptr, nullptr, 0x585);
      return;
    }
    case WM_SETTEXT:
      if (!Forward(Message)) return;
      if (ParamsRead && IsWindowVisible(CtrlHandle)) {
        SkinData->BGChanged = true;
        NCPaint();
      }
      return;
    case WM_COMMAND:
      if ((Message.WParam == WPARAM(IDCANCEL) || Message.WParam == WPARAM(IDYES)) && WantedAnimation(false)) {
        TakeHideSnapshot();
        return (void)Forward(Message);
      }
      break;
    case WM_SETFOCUS:
      if (!Forward(Message)) return;
      if (ParamsRead) RedrawWindow(CtrlHandle, nullptr, nullptr, 0x585);
      return;
    case WM_ENABLE:
      if (!ParamsRead || !IsWindowVisible(CtrlHandle)) break;
      if (!Forward(Message)) return;
      SkinData->BGChanged = true;
      SendMessageW(CtrlHandle, WM_NCPAINT, 0, 0);
      return;
    case WM_GETDLGCODE:
      Message.Result = 0;  // the dialog's own procedure is not asked
      return;
    case WM_DRAWITEM:
      Ac_DrawStaticItem(Message);
      break;
    case WM_MOUSEMOVE:
      if (!Inherited<TacScrollWnd>(Message)) return;
      // The dialog's surface is no hot control of the manager's.
      if (IsWindowEnabled(CtrlHandle) && SetActiveControlProc) SetActiveControlProc(nullptr);
      return;
    case WM_USER + 1:
      if (!Inherited<TacScrollWnd>(Message)) return;
      if (Destroyed) return;
      ReattachChildren();
      RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
      return;
    case 0x52C:
    case 0x52E:
      if (!Forward(Message)) return;
      if (Destroyed) return;
      ReattachChildren();
      RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
      return;
    case CM_VISIBLECHANGED:
      if (!Inherited<TacScrollWnd>(Message)) return;
      if (!Destroyed && Message.WParam == 0) KillAnimations();
      return;
    case WM_SYSCOMMAND: {
      const WPARAM cmd = Message.WParam & 0xFFF0;
      const bool drag = Message.WParam == kScDragMove;
      if (!Inherited<TacScrollWnd>(Message)) return;
      if (Destroyed || !IsWindow(CtrlHandle)) return;
      if (drag) {
        UpdateWindow(CtrlHandle);
        if (BorderForm && IsWindowVisible(CtrlHandle)) UpdateBorderPos(false);
      } else if (cmd == SC_MAXIMIZE || cmd == SC_RESTORE) {
        // The maximise button is left cold whatever the command did.
        if (VisibleMax()) CurrentHT = HTMAXBUTTON;
        SetHotHT(0, true);
      }
      return;
    }
    case WM_PAINT:
      if (!FWMPaintForbidden) break;
      {
        PAINTSTRUCT ps;
        BeginPaint(CtrlHandle, &ps);
        EndPaint(CtrlHandle, &ps);
      }
      Message.Result = 0;
      return;
    case WM_CTLCOLORDLG:
      Message.Result = LRESULT(DialogBrush());
      return;
    case WM_MOUSELEAVE:
    case WM_NCMOUSELEAVE:
      SetHotHT(0);
      break;
    case WM_NCLBUTTONDOWN:
      // A press means the dialog stays: the picture taken for closing goes.
      DropHideSnapshot();
      if (BorderForm && Message.WParam == WPARAM(kHtObject)) {
        return (void)Forward(Message);
      }
      if (BorderForm && int(Message.WParam) == -1)  // from the border window: its code
        Message.WParam = WPARAM(DialogBorderServices.HitTest(BorderForm, Message));
      else if (Message.WParam < HTLEFT || Message.WParam > HTBOTTOMRIGHT)
        Message.WParam = WPARAM(HTProcess(Message));
      if (int(Message.WParam) < 0) {  // over no part of the frame
        Message.Result = 0;
        return;
      }
      if (ButtonOf(int(Message.WParam))) {
        SetPressedHT(int(Message.WParam));
        SetCapture(CtrlHandle);
        Message.Result = 0;
        return;
      }
      if (Message.WParam == HTSYSMENU) {
        SetHotHT(0);
        RECT wr{};
        GetWindowRect(CtrlHandle, &wr);
        const TPoint o = WindowOrigin();
        const TRect S = ShadowSize();
        (void)DropSysMenu(wr.left - o.X + S.Left + FrameWidth(),
                          wr.top - o.Y + S.Top + HeaderBorder() + GetSystemMetrics(SM_CYSMICON));
        Message.Result = 0;  // only the message's result follows
        return;
      }
      if (IsIconic(CtrlHandle)) {
        // An icon is moved by its caption, nothing more.
        SendMessageW(CtrlHandle, WM_SYSCOMMAND, kScDragMove, 0);
        Message.Result = 0;
        return;
      }
      SetHotHT(0);
      if (IsZoomed(CtrlHandle)) {
        RECT wr{};
        GetWindowRect(CtrlHandle, &wr);
        const POINT c = CursorOf(Message);
        if (c.y - wr.top <= HeaderBorder() + CaptionHeight()) {
          // A maximised dialog is not dragged by its title: a press only activates it.
          if (GetActiveWindow() != CtrlHandle) SetActiveWindow(CtrlHandle);
          Message.Result = 0;
          return;
        }
      }
      if (Message.WParam == HTCAPTION) {
        const TsSkinManager* m = SkinManagerOf(SkinManager);
        if (m && m->AnimEffects.BlendOnMoving.Active && m->AnimEffects.BlendOnMoving.BlendValue != 255) {
          SetHotHT(0);
          SkinData->BGChanged = true;
          FFormActive = true;
          PaintAll();
          StartBlendOnMoving();
          Message.Result = 0;
          return;
        }
      }
      return (void)Forward(Message);
    case WM_NCLBUTTONDBLCLK:
      if (Message.WParam == HTCAPTION && (EnabledMax() || EnabledRestore())) {
        SendMessageW(CtrlHandle, WM_SYSCOMMAND,
                     IsZoomed(CtrlHandle) || IsIconic(CtrlHandle) ? SC_RESTORE : SC_MAXIMIZE, 0);
        if (!Destroyed && SystemMenu) SystemMenu->UpdateItems();
      } else if (Message.WParam == HTSYSMENU)
        SendMessageW(CtrlHandle, WM_SYSCOMMAND, SC_CLOSE, 0);
      Message.Result = 0;
      return;
    case WM_NCRBUTTONUP:
      if (BorderForm && int(Message.WParam) == -1)
        Message.WParam = WPARAM(DialogBorderServices.HitTest(BorderForm, Message));
      if (Message.WParam == HTCAPTION || Message.WParam == HTSYSMENU) {
        SetHotHT(0);
        const POINT c = CursorOf(Message);
        (void)DropSysMenu(c.x, c.y);  // only the message's result follows
      }
      Message.Result = 0;
      return;
    case WM_SETICON:
      if (!Forward(Message)) return;
      PrepareTitleGlyph();
      if (ParamsRead && IsWindowVisible(CtrlHandle)) {
        SkinData->BGChanged = true;
        NCPaint();
      }
      return;
    case WM_NCRBUTTONDOWN:
      if (Message.WParam == HTCAPTION || Message.WParam == HTSYSMENU) {
        Message.Result = 0;
        return;
      }
      break;
    case WM_LBUTTONUP:
    case WM_NCLBUTTONUP:
      if (TacDialogButton* b = ButtonOf(CurrentHT); b && b->cpState == 2) {
        if (GetCapture() == CtrlHandle) ReleaseCapture();
        POINT pt{};
        GetCursorPos(&pt);
        const int over = HitAt(pt);
        const int pressed = CurrentHT;
        SetHotHT(0);
        if (over == pressed) {
          // A minimised dialog's minimise button shows the restore glyph and restores it.
          const WPARAM cmd = pressed == HTCLOSE       ? SC_CLOSE
                             : pressed == HTMINBUTTON ? (IsIconic(CtrlHandle) ? SC_RESTORE : SC_MINIMIZE)
                             : pressed == HTHELP      ? kScContextHelp
                             : IsZoomed(CtrlHandle)   ? SC_RESTORE
                                                      : SC_MAXIMIZE;
          SendMessageW(CtrlHandle, WM_SYSCOMMAND, cmd, 0);
          if (Destroyed || !IsWindow(CtrlHandle)) {
            Message.Result = 0;
            return;
          }
          if (pressed == HTCLOSE) {
            // Closed or not, no title button fades on.
            KillAnimations();
            if (IsWindowVisible(CtrlHandle)) SetHotHT(0);
          } else if (pressed != HTMINBUTTON && SystemMenu) {
            SystemMenu->UpdateItems();
          }
          if (pressed == HTHELP) SendMessageW(CtrlHandle, WM_NCPAINT, 0, 0);
        }
        Message.Result = 0;
        return;
      }
      break;
    case WM_SKINCOMMAND:
      switch (SkinCommandOf(Message)) {
        case SKC_SKINCHANGED:
          UpdateExtBorders(WantsExtBorders());
          TakeSkin(Message);
          Message.Result = 0;
          return;
        case SKC_SKINLOADED:
          // The new skin is active now: its indexes replace the old skin's.
          if (SkinData) SkinData->UpdateIndexes(true);
          TakeSkin(Message);
          UpdateExtBorders(WantsExtBorders());
          if (SkinData) SkinData->BGChanged = true;
          if (ParamsRead && IsWindowVisible(CtrlHandle))
            RedrawWindow(CtrlHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
          break;
        case SKC_INVALIDATE:
          UpdateBorderPos(false);
          break;
        case SKC_SETUPDATING:
          if (SkinData) {
            SkinData->FUpdating = SkinCommandArg(Message) == 1;
            if (SkinData->FUpdating) SkinData->BGChanged = true;
          }
          break;
        case SKC_ISUPDATING:
          Message.Result = SkinData && SkinData->FUpdating ? 1 : 0;
          return;
        case SKC_COMPLEXBG: {
          // A picture or a gradient in the dialog's normal look: children cannot stand for it with a colour.
          const bool valid = SkinData && SkinManager && SkinManager->IsValidSkinIndex(SkinData->SkinIndex);
          const TsGenState* normal = valid ? &SkinManager->gd[size_t(SkinData->SkinIndex)].Props[0] : nullptr;
          Message.Result = normal && normal->ImagePercent + normal->GradientPercent > 0 ? 1 : 0;
          return;
        }
        case SKC_GETBGCOLOR:
          Message.Result = SkinData ? LRESULT(SkinData->GetControlColor(SkinData->CurrentState(), CtrlHandle)) : 0;
          return;
        case 28:  // the dialog's children may have changed
          ReattachChildren();
          break;
        case SKC_GETCLIENTOFFSET:
          UpdateWndGeometry(this);
          Message.Result = LRESULT(unsigned(OffsetX() & 0xFFFF) | unsigned(OffsetY() & 0xFFFF) << 16);
          return;
        case SKC_GETSTATESKIN: {
          auto* q = reinterpret_cast<TacStateQuery*>(Message.LParam);
          const bool valid = SkinData && SkinManager && SkinManager->IsValidSkinIndex(SkinData->SkinIndex);
          // Older skins answer for a dialog only when its section says it has states of its own.
          if (!valid || (SkinManager->CommonSkinData.Version < 10.25 &&
                         !SkinManager->gd[size_t(SkinData->SkinIndex)].ReservedBoolean)) {
            Message.Result = -1;
            return;
          }
          if (q) q->SkinIndex = SkinData->SkinIndex;
          Message.Result = 1;
          return;
        }
        case SKC_MOUSELEAVE:
          SetHotHT(0);
          break;
        case SKC_GETBGINFO: {
          // Children ask in client coordinates; the cache holds the whole window.
          auto* info = reinterpret_cast<TacBackgroundInfo*>(Message.LParam);
          DropHideSnapshot();
          if (!info || !SkinData) break;
          UpdateWndGeometry(this);
          const TPoint client(OffsetX(), OffsetY());
          if (SkinData->BGChanged || !SkinData->FCacheBmp || SkinData->FCacheBmp->Empty()) PaintAll();
          if (info->PleaseDraw) info->Offset = TPoint(info->Offset.X + client.X, info->Offset.Y + client.Y);
          SkinData->FillBgInfo(*info, 0, CtrlHandle);
          if (!info->PleaseDraw && info->Bmp == SkinData->FCacheBmp.get()) info->Offset = client;
          Message.Result = 0;
          return;
        }
        case SKC_GETBORDERWIDTH: {
          Message.Result = BorderWidth();
          return;
        }
        default: break;
      }
      break;
  }
  TacScrollWnd::acWndProc(Message);
}
