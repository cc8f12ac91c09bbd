// The measures of a skinned frame: side and caption sizes, where the client
// area lies inside the painted image, the image's size, the title icon and
// the title buttons' layout, the size grip and the maximized place.

#include <algorithm>

#include "skin/controls/acDialogs.h"
#include "skin/core/sMaskPaint.h"
#include "skin/forms/sSkinProvider.h"
#include "skin/forms/sTitleBar.h"

namespace {

// The caption heights SysCaptionHeight answers (0: not asked yet).
int gCaptionHeight = 0;
// Kept apart from the normal height because tool windows use another system metric;
// ResetCaptionHeights zeroes both, so the next call asks the system again.
int gSmallCaptionHeight = 0;

// Looks at the border style alone. Callers add the minimized test themselves, since a minimized
// tool window is measured with the normal caption.
bool IsToolStyle(TCustomForm* Form) {
  return Form->BorderStyle() == bsToolWindow || Form->BorderStyle() == bsSizeToolWin;
}

// Accepts null and passes it on, so callers test just the result.
TsSkinProvider* OwnerOf(TacBorderForm* bf) { return bf ? bf->sp : nullptr; }

// Null when the border form or its SkinData is missing; the measures below then fall back to plain
// system metrics or 0.
const TacSkinRecords* SkinOf(TacBorderForm* bf) { return bf && bf->SkinData ? bf->SkinData->SkinManager() : nullptr; }


}  // namespace

// ---- Unit-level measures ----

void ResetCaptionHeights() { gCaptionHeight = gSmallCaptionHeight = 0; }

// The skin's own width wins if CheckSkin is set and that width is not 0. Otherwise the window
// style picks the metric, and a window with neither style has width 0. With bf null there is no
// skin, so CheckSkin changes nothing.
int SysBorderWidth(HWND Handle, TacBorderForm* bf, bool CheckSkin) {
  const TacSkinRecords* skin = SkinOf(bf);
  if (CheckSkin && skin && skin->CommonSkinData.ExBorderWidth != 0) return skin->CommonSkinData.ExBorderWidth;
  const LONG_PTR style = GetWindowLongPtrW(Handle, GWL_STYLE);
  // Tested before WS_BORDER because a sizeable window usually carries both bits, and the sizing
  // frame's metric must win.
  if (style & WS_THICKFRAME) {
    // With a skin the window itself answers the width; the system metric travels along as the
    // message's lParam.
    if (skin) return int(SendMessageW(Handle, WM_SKINCOMMAND, SkinCommandWParam(SKC_GETBORDERWIDTH), GetSystemMetrics(SM_CXFRAME)));
    return GetSystemMetrics(SM_CXFRAME);  // the layer's frame is as wide on every version
  }
  if (style & WS_BORDER) {
    // Draw mode 1 skips the message and takes the plain dialog frame metric.
    if (skin && skin->CommonSkinData.ExDrawMode != 1)
      return int(SendMessageW(Handle, WM_SKINCOMMAND, SkinCommandWParam(SKC_GETBORDERWIDTH), GetSystemMetrics(SM_CXDLGFRAME)));
    return GetSystemMetrics(SM_CXDLGFRAME);
  }
  return 0;
}

// A border form makes this 0. Without one, null goes on to SysBorderWidth, so the result depends
// on the window style alone.
int SysBorderWidthNoEx(HWND Handle, TacBorderForm* bf, bool CheckSkin) {
  return bf ? 0 : SysBorderWidth(Handle, nullptr, CheckSkin);
}

// Each height is asked once and kept until ResetCaptionHeights, so a change of system metrics
// shows up here only after that call.
int SysCaptionHeight(TCustomForm* Form) {
  if (IsToolStyle(Form) && !FormIconic(Form)) {
    if (!gSmallCaptionHeight) gSmallCaptionHeight = GetSystemMetrics(SM_CYSMCAPTION);
    return gSmallCaptionHeight;
  }
  if (!gCaptionHeight) gCaptionHeight = GetSystemMetrics(SM_CYCAPTION);
  return gCaptionHeight;
}

// A dialog's answer goes first. A zoomed form gets ExMaxHeight even if that is 0, in which case
// CaptionHeight falls back to the system caption.
int SkinExTitleHeight(TacBorderForm* bf) {
  if (bf && bf->dlg) return bf->dlg->SkinExTitleHeight();
  const TacSkinRecords* skin = SkinOf(bf);
  if (!skin) return 0;
  TsSkinProvider* sp = OwnerOf(bf);
  if (sp && sp->Form && FormZoomed(sp->Form)) return skin->CommonSkinData.ExMaxHeight;
  return skin->CommonSkinData.ExTitleHeight;
}

int SkinExBorderWidth(TacBorderForm* bf) {
  const TacSkinRecords* skin = SkinOf(bf);
  return skin ? skin->CommonSkinData.ExBorderWidth : 0;
}

// How far the skinned caption outgrows the native caption and frame together: with a skinned
// caption of 38, a system caption of 23 and a frame of 8 it is 38 - 23 - 8 = 7. ImageHeight adds
// it to the window's height.
int DiffTitle(TacBorderForm* bf) {
  if (bf && bf->dlg) return bf->dlg->DiffTitle();
  TsSkinProvider* sp = OwnerOf(bf);
  if (!sp || !sp->Form) return 0;
  return sp->CaptionHeight(true) - sp->CaptionHeight(false) - SysBorderWidth(sp->Form->Handle(), bf, false);
}

// Skinned side width less the native one, negative when the skin's side is thinner: 4 against 8
// gives -4, and CaptionWidth then makes the image 8 narrower, once per side.
int DiffBorder(TacBorderForm* bf) {
  if (bf && bf->dlg) return bf->dlg->DiffBorder();
  TsSkinProvider* sp = OwnerOf(bf);
  if (!sp || !sp->Form) return 0;
  return SysBorderWidth(sp->Form->Handle(), bf, true) - SysBorderWidth(sp->Form->Handle(), bf, false);
}

// Reads the live window style, not the form's BorderStyle property.
bool IsSizeable(HWND Handle) { return GetWindowLongPtrW(Handle, GWL_STYLE) & WS_THICKFRAME; }

// A child window counts as bordered even with bsNone. HandleAllocated comes first so that the
// style is read only from a window that exists.
bool HaveBorder(TsSkinProvider* sp) {
  return sp->Form->BorderStyle() != bsNone ||
         (sp->Form->HandleAllocated() && (GetWindowLongPtrW(sp->Form->Handle(), GWL_STYLE) & WS_CHILD));
}

// An empty menu takes no line, and neither does the menu of an MDI child or a dialog. MenuHeight
// relies on this to answer 0.
bool FormHasMenuLine(TsSkinProvider* sp) {
  TMainMenu* m = sp->Form->Menu();
  return m && m->Items()->Count() > 0 && sp->Form->FormStyle() != fsMDIChild && sp->Form->BorderStyle() != bsDialog;
}

// Frame included. The zeroed rectangle makes the answer 0 if the window cannot be measured.
int WndWidth(HWND Handle) {
  RECT r{};
  GetWindowRect(Handle, &r);
  return r.right - r.left;
}
int WndHeight(HWND Handle) {
  RECT r{};
  GetWindowRect(Handle, &r);
  return r.bottom - r.top;
}
// The area without the frame; the difference from WndWidth is what OffsetX splits between the two
// sides.
int WndClientWidth(HWND Handle) {
  RECT r{};
  GetClientRect(Handle, &r);
  return r.right - r.left;
}
int WndClientHeight(HWND Handle) {
  RECT r{};
  GetClientRect(Handle, &r);
  return r.bottom - r.top;
}

// The height may be negative, as callers subtract the skin's top margin from the caption. From
// -100 to 47 gives 16, 48 to 64 gives 24, and anything outside both ranges 32.
int IconSizeFor(int Height) {
  if (Height >= -100 && Height <= 47) return 16;
  if (Height >= 48 && Height <= 64) return 24;
  return 32;
}

// No mask at all (a negative index) counts as single too. A valid index needs exactly one image,
// and a non-negative index without a skin answers false.
bool IsSingleImageMask(int MaskIndex, const TacSkinRecords* Skin) {
  return MaskIndex < 0 || (Skin && Skin->IsValidImgIndex(MaskIndex) && Skin->ma[size_t(MaskIndex)].ImageCount == 1);
}

// ---- Provider measures ----

int TsSkinProvider::BorderWidth(bool CheckSkin) {
  return SysBorderWidth(Form->Handle(), BorderForm, CheckSkin) + FormBorderWidth(Form);
}

// With a border form the system part is 0 and FormBorderWidth is all that remains, whereas
// BorderWidth still counts the skin's side.
int TsSkinProvider::BorderHeight(bool CheckSkin) {
  return SysBorderWidthNoEx(Form->Handle(), BorderForm, CheckSkin) + FormBorderWidth(Form);
}

// Every measure of the title starts here. The skin's height is used when asked for and not 0, else
// the system caption's.
int TsSkinProvider::CaptionHeight(bool CheckSkin) {
  const bool iconic = FormIconic(Form);
  // A minimized form skips this test and keeps a caption height whatever its style; any other form
  // needs a border and a framed style.
  if (!iconic && (!HaveBorder(this) || !(GetWindowLongPtrW(Form->Handle(), GWL_STYLE) & (WS_BORDER | WS_DLGFRAME))))
    return 0;
  const int r = CheckSkin ? SkinExTitleHeight(BorderForm) : 0;
  const int sys = GetSystemMetrics(IsToolStyle(Form) && !iconic ? SM_CYSMCAPTION : SM_CYCAPTION);
  // WMGetMinMaxInfo sets this flag while maximizing. The caption is then at least 4 above the
  // system's: with 23, a skin height of 25 becomes 27.
  if (FSysExHeight) return std::max(r, sys + 4);
  return r == 0 ? sys : r;
}

// Max asks for the maximized height before the form is zoomed. Without it, a skin whose
// ExMaxHeight is 0 keeps its normal title height on a zoomed form.
int TsSkinProvider::ExTitleHeight(bool Max) {
  const TacSkinRecords* s = Skin();
  if (!s) return 0;
  const TsSkinData& c = s->CommonSkinData;
  return Max || (c.ExMaxHeight != 0 && FormZoomed(Form)) ? c.ExMaxHeight : c.ExTitleHeight;
}

// The part of the skin's title beyond the system caption plus 4: a title of 35 over a caption of
// 23 leaves 35 - 23 - 4 = 8, and a title of 27 or less leaves 0.
int TsSkinProvider::ExtraTitleHeight(bool Max) {
  const int t = ExTitleHeight(Max), s = SysCaptionHeight(Form);
  return s + 4 < t ? t - s - 4 : 0;
}

// Empty without a border form or skin, so callers can add its sides without a test.
TRect TsSkinProvider::ShadowSize() {
  const TacSkinRecords* s = Skin();
  return BorderForm && s ? s->FormShadowSize : TRect();
}

// The height of one line; callers multiply it by LinesCount. A 0 also tells OffsetY that there is
// no menu.
int TsSkinProvider::MenuHeight() { return FormHasMenuLine(this) ? GetSystemMetrics(SM_CYMENU) - 1 : 0; }

// The client area's left edge within the painted image. Without a border form both sides are taken
// as equal: a window of 816 with a client of 800 gives 8.
int TsSkinProvider::OffsetX() {
  if (BorderForm) return BorderWidth(true) + ShadowSize().Left;
  const int v = 0;  // the skinned vertical scroll bar while it shows (no handler yet)
  return (WndWidth(Form->Handle()) - (WndClientWidth(Form->Handle()) + v)) / 2;
}

// The client area's top edge within the painted image. With a border form it is summed from the
// parts, as the image has a shadow and caption the window lacks; otherwise it is what the window
// has above its client.
int TsSkinProvider::OffsetY() {
  if (BorderForm) {
    const int mh = MenuHeight();
    // The menu adds one more pixel below its lines: two lines of 19 take 39.
    return CaptionHeight(true) + LinesCount() * mh + FormBorderWidth(Form) + ShadowSize().Top + (mh != 0 ? 1 : 0);
  }
  HWND h = Form->Handle();
  const int b = (GetWindowLongPtrW(h, GWL_STYLE) & WS_BORDER) ? BorderWidth(true) : 0;
  const int sb = 0;  // the skinned horizontal scroll bar while it shows
  return WndHeight(h) - WndClientHeight(h) - b - sb;
}

int TsSkinProvider::HeaderHeight() {
  HWND h = Form->Handle();
  if (BorderForm) return SysBorderWidthNoEx(h, BorderForm, true) + CaptionHeight(true);
  int r;
  // A window with a caption gives up its bottom border here whatever its style; without a caption
  // only WS_BORDER takes it off.
  if (CaptionHeight(true) != 0)
    r = WndHeight(h) - WndClientHeight(h) - BorderHeight(true);
  else
    r = WndHeight(h) - WndClientHeight(h) - ((GetWindowLongPtrW(h, GWL_STYLE) & WS_BORDER) ? BorderHeight(true) : 0);
  r = std::max(0, r);
  if (IsIconic(h)) r += SysBorderWidthNoEx(h, BorderForm, true);
  return r;
}

// The painted image's width. A minimized form other than the main one gets a fixed 160 plus
// shadows. Otherwise a window of 800 with a DiffBorder of -4 and shadows of 10 gives 800 - 8 + 20
// = 812.
int TsSkinProvider::CaptionWidth() {
  const TRect sh = ShadowSize();
  if (FormIconic(Form) && Form != Application->MainForm()) return 160 + sh.Left + sh.Right;
  return WndWidth(Form->Handle()) + (BorderForm ? 2 * DiffBorder(BorderForm) : 0) + sh.Left + sh.Right;
}

int TsSkinProvider::ImageHeight() {
  const TRect sh = ShadowSize();
  int h = FormIconic(Form) && Form != Application->MainForm()
              ? SysBorderWidthNoEx(Form->Handle(), BorderForm, true) + CaptionHeight(true) + 2
              : WndHeight(Form->Handle());
  // DiffTitle covers the top and DiffBorder the bottom, so each is added once, unlike the doubled
  // side difference in CaptionWidth.
  if (BorderForm) h += DiffTitle(BorderForm) + DiffBorder(BorderForm) + sh.Top + sh.Bottom;
  return h;
}

// Where top-aligned buttons start. Zoomed forms use a fixed distance in place of the skin's
// margin.
int TsSkinProvider::TitleButtonsTop() {
  const bool zoomed = FormZoomed(Form);
  if (!BorderForm) return zoomed ? 6 : 0;
  const TacSkinRecords* s = Skin();
  return ShadowSize().Top + (zoomed ? 4 : (s ? s->CommonSkinData.BITopMargin : 0));
}

// ---- Title icon ----

bool TsSkinProvider::IconVisible() {
  const TFormBorderStyle b = Form->BorderStyle();
  // GetSystemMenu comes last because it needs an existing window; FALSE asks for the menu without
  // resetting it.
  return FTitleIcon->Visible() && (b == bsSingle || b == bsSizeable) && FShowAppIcon &&
         Form->BorderIcons().Contains(biSystemMenu) && Form->HandleAllocated() && GetSystemMenu(Form->Handle(), FALSE);
}

// The first width that is not 0 wins: the icon's own setting, its glyph, then a size fitted to the
// caption. The skin's scaling is applied to whichever was found.
int TsSkinProvider::TitleIconWidth() {
  if (!IconVisible()) return 0;
  int w = FTitleIcon->Width();
  if (w == 0) w = FTitleIcon->Glyph()->Width();
  const TacSkinRecords* s = Skin();
  if (w == 0) w = IconSizeFor(CaptionHeight(true) - (s ? s->CommonSkinData.BITopMargin : 0));
  return s ? s->ScaleInt(w) : w;
}

// Found separately from the width, so a fixed width can go with a height taken from the glyph.
int TsSkinProvider::TitleIconHeight() {
  if (!IconVisible()) return 0;
  int h = FTitleIcon->Height();
  if (h == 0) h = FTitleIcon->Glyph()->Height();
  const TacSkinRecords* s = Skin();
  if (h == 0) h = IconSizeFor(CaptionHeight(true) - (s ? s->CommonSkinData.BITopMargin : 0));
  return s ? s->ScaleInt(h) : h;
}

// ---- Title buttons ----

namespace {

// Stands in for a missing glyph in both directions, so a skin without title glyphs still gets
// buttons with an area.
constexpr int kDefaultTitleButton = 21;

// Width and height of one frame of a title glyph mask; 0 x 0 when the skin has none.
TSize GlyphSize(const TacSkinRecords* s, int Glyph) {
  // Two checks, as the glyph number indexes the skin's list and the entry found there indexes the
  // masks.
  if (!s || Glyph < 0 || Glyph >= int(s->ConstData.TitleGlyphs.size())) return TSize{0, 0};
  const int m = s->ConstData.TitleGlyphs[size_t(Glyph)];
  if (!s->IsValidImgIndex(m)) return TSize{0, 0};
  const TPoint p = MaskSize(s->ma[size_t(m)]);
  return TSize{p.X, p.Y};
}

}  // namespace

// The close glyph sets one height for the whole row, so all buttons line up.
int TsSkinProvider::TitleBtnHeight() {
  const int h = GlyphSize(Skin(), tgClose).cy;
  return h > 0 ? h : kDefaultTitleButton;
}

// Depends on the glyph type the button holds now, so that must be set before measuring.
int TsSkinProvider::TitleBtnWidth(const TsCaptionButton& Button) {
  const int w = GlyphSize(Skin(), Button.cpGlyphType).cx;
  return w > 0 ? w : kDefaultTitleButton;
}

// The wider of the glyph plus 2 and one frame of the skin's button image: a glyph of 24 and an
// image of 60 with 3 frames give max(26, 20) = 26.
int TsSkinProvider::UserButtonWidth(TsTitleButton* Btn) {
  const int glyph = Btn->Glyph() && Btn->Glyph()->Width() > 0 ? Btn->Glyph()->Width() + 2 : 0;
  int image = kDefaultTitleButton;
  const TacSkinRecords* s = Skin();
  if (s && s->IsValidImgIndex(UserBtnIndex)) {
    const TsMaskData& m = s->ma[size_t(UserBtnIndex)];
    // An image count of 0 would divide by zero without the lower bound.
    image = m.R.Width() / std::max<int>(1, m.ImageCount);
  }
  return std::max(glyph, image);
}

// Starts from close, maximize and minimize, adds help and takes off the hidden ones: help shown
// and maximize hidden gives 3 + 1 - 1 = 3.
int TsSkinProvider::SysButtonsCount() {
  if (!SystemMenu || !Form->BorderIcons().Contains(biSystemMenu)) return 0;
  return 3 + (Form->BorderIcons().Contains(biHelp) ? 1 : 0) - (SystemMenu->VisibleMin() ? 0 : 1) -
         (SystemMenu->VisibleMax() ? 0 : 1);
}

// Spacing precedes each button after close, and small buttons have none. A margin of 5, a close
// button of 30, two more of 25 and a spacing of 2 give 5 + 30 + 27 + 27 = 89.
int TsSkinProvider::ButtonsWidth() {
  const TacSkinRecords* s = Skin();
  const int spacing = BigButtons && s ? s->CommonSkinData.BISpacing : 0;
  int r = s ? s->CommonSkinData.BIRightMargin : 0;
  if (SystemMenu && Form->BorderIcons().Contains(biSystemMenu)) {
    r += TitleBtnWidth(ButtonClose);
    if (SystemMenu->VisibleMax()) r += spacing + TitleBtnWidth(ButtonMax);
    if (SystemMenu->VisibleMin()) r += spacing + TitleBtnWidth(ButtonMin);
    if (Form->BorderIcons().Contains(biHelp)) r += spacing + TitleBtnWidth(ButtonHelp);
  }
  // The same gap CalcItems leaves before the user buttons.
  if (FTitleButtons->Count() > 0) r += 6;
  for (int i = 0; i < FTitleButtons->Count(); ++i) r += spacing + UserButtonWidth(FTitleButtons->Items(i));
  return r;
}

// Sets the glyph types and BigButtons that the width functions and CalcItems read, so it has to
// run before them.
void TsSkinProvider::InitButtons() {
  if (!Form) return;
  const TFormBorderStyle b = Form->BorderStyle();
  BigButtons = b == bsSingle || b == bsSizeable || b == bsDialog;
  const TacSkinRecords* s = Skin();
  // Without the skin's global info the hit codes and glyphs stay as they were, though BigButtons
  // is already updated.
  if (s && s->ConstData.IndexGLobalInfo >= 0) {
    ButtonMin.cpHitCode = HTMINBUTTON;
    ButtonMax.cpHitCode = HTMAXBUTTON;
    ButtonClose.cpHitCode = HTCLOSE;
    ButtonHelp.cpHitCode = HTHELP;
    if (BigButtons) {
      // A close button with neither neighbour takes its own glyph, which may have another width.
      const bool alone = SystemMenu && !SystemMenu->VisibleMax() && !SystemMenu->VisibleMin();
      ButtonClose.cpGlyphType = alone ? tgCloseAlone : tgClose;
      ButtonMax.cpGlyphType = tgMax;
      ButtonMin.cpGlyphType = tgMin;
      ButtonHelp.cpGlyphType = tgHelp;
    } else {
      ButtonClose.cpGlyphType = tgSmallClose;
      ButtonMax.cpGlyphType = tgSmallMax;
      ButtonMin.cpGlyphType = tgSmallMin;
      ButtonHelp.cpGlyphType = tgSmallHelp;
    }
    for (TsCaptionButton* c : {&ButtonMin, &ButtonMax, &ButtonClose, &ButtonHelp}) c->cpHaveAlignment = BigButtons;
    if (Form->FormStyle() == fsMDIForm && !(ComponentState() & csDesigning)) {
      MDIMin.cpGlyphType = tgSmallMin;
      MDIMax.cpGlyphType = tgSmallMax;
      MDIClose.cpGlyphType = tgSmallClose;
      for (TsCaptionButton* c : {&MDIMin, &MDIMax, &MDIClose}) c->cpHaveAlignment = false;
    }
    UserBtnIndex = s->ConstData.TitleGlyphs[tgUser];
  }
}

// Places the buttons from right to left, x being the free edge that each one moves. It ends by
// handing the remaining room to LayoutTitleBar.
void TsSkinProvider::CalcItems() {
  const TacSkinRecords* s = Skin();
  if (!s) return;
  const TsSkinData& c = s->CommonSkinData;
  HWND h = Form->Handle();
  const TRect sh = ShadowSize();
  const bool zoomed = FormZoomed(Form);
  int top0;
  if (BorderForm) {
    top0 = TitleButtonsTop();
    FHeaderHeight = CaptionHeight(true) + sh.Top;
    // Measured up from the header's bottom: a caption of 30 under a shadow of 10 gives 40 - 30 / 2
    // = 25. A zoomed form with its own title height skips the skin's centre offset.
    VCenter = FHeaderHeight - ExTitleHeight(false) / 2;
    if (!(zoomed && c.ExTitleHeight != c.ExMaxHeight)) VCenter += c.ExCenterOffs;
  } else {
    VCenter = CaptionHeight(true) / 2;
    // A maximized window's frame hangs over the screen edge, so top-aligned buttons move down by
    // nearly that much.
    top0 = zoomed ? GetSystemMetrics(SM_CXFRAME) - 1 : 0;
    FHeaderHeight = SysBorderWidthNoEx(h, BorderForm, true) + CaptionHeight(true) + sh.Top;
    VCenter += SysBorderWidth(h, nullptr, true) / 2;
  }
  if (zoomed) VCenter += 2;

  const int sysBW = SysBorderWidth(h, BorderForm, true);
  FIconRect.Left = sysBW + c.BILeftMargin + sh.Left;
  if (IconVisible()) {
    FIconRect.Right = FIconRect.Left + TitleIconWidth();
    FIconRect.Top = VCenter - TitleIconHeight() / 2;
    FIconRect.Bottom = FIconRect.Top + TitleIconHeight();
  } else {
    // A hidden icon leaves a rectangle of no width at the left margin.
    FIconRect.Right = FIconRect.Left;
  }

  // The right edge of the button row, at least 4 in from the side. Small buttons move further left
  // when DiffBorder is under 2: a difference of 0 shifts them by -2.
  const int R = CaptionWidth() - c.BIRightMargin - sh.Right - std::max(4, sysBW) +
                (BigButtons ? 0 : std::min(0, DiffBorder(BorderForm) - 2));
  int x = R;
  const int bh = TitleBtnHeight();
  // Takes w pixels ending at x, then moves x past them: x = 789, w = 30 and a spacing of 2 leave x
  // at 757.
  auto place = [&](TsCaptionButton& b, int w) {
    const int y = b.cpHaveAlignment && c.BIVAlign == 1 ? top0 : VCenter - bh / 2;
    b.cpRect = TRect(x - w, y, x, y + bh);
    x = BigButtons ? b.cpRect.Left - c.BISpacing : b.cpRect.Left;
  };
  // An empty rectangle at the free edge. x stays put, so the next button closes the gap.
  auto hide = [&](TsCaptionButton& b) { b.cpRect = TRect(x, 0, x, 0); };
  if (SystemMenu && Form->BorderIcons().Contains(biSystemMenu)) {
    place(ButtonClose, TitleBtnWidth(ButtonClose));
    if (SystemMenu->VisibleMax()) {
      // The glyph is chosen before placing because TitleBtnWidth measures it.
      ButtonMax.cpGlyphType = BigButtons ? (zoomed ? tgNormal : tgMax) : (zoomed ? tgSmallNormal : tgSmallMax);
      place(ButtonMax, TitleBtnWidth(ButtonMax));
    } else {
      hide(ButtonMax);
    }
    if (SystemMenu->VisibleMin()) {
      // The main form too: without a taskbar its minimised title stays on screen, and this button restores it.
      const bool restore = FormIconic(Form);
      ButtonMin.cpGlyphType = BigButtons ? (restore ? tgNormal : tgMin) : (restore ? tgSmallNormal : tgSmallMin);
      place(ButtonMin, TitleBtnWidth(ButtonMin));
    } else {
      hide(ButtonMin);
    }
    if (Form->BorderIcons().Contains(biHelp)) {
      x -= 6;
      place(ButtonHelp, TitleBtnWidth(ButtonHelp));
    } else {
      hide(ButtonHelp);
    }
  } else {
    for (TsCaptionButton* b : {&ButtonClose, &ButtonMax, &ButtonMin, &ButtonHelp}) hide(*b);
  }
  if (FTitleButtons->Count() > 0) {
    x -= 6;
    for (int i = 0; i < FTitleButtons->Count(); ++i) {
      TsTitleButton* b = FTitleButtons->Items(i);
      if (!b->Visible()) continue;
      b->Data.cpGlyphType = b->UseSkinData() ? tgUser : tgNone;
      // i counts hidden buttons as well, so the hit code less HTUDBTN is the button's index in the
      // list: the third stays HTUDBTN + 2 when the second is hidden.
      b->Data.cpHitCode = unsigned(HTUDBTN + i);
      place(b->Data, UserButtonWidth(b));
    }
  }
  // Runs last because x must already lie left of the system and user buttons.
  LayoutTitleBar(this, R, x);
}

// ---- Size grip ----

bool TsSkinProvider::GripVisible() {
  return GripMode == gmRightBottom && !FormZoomed(Form) && IsSizeable(Form->Handle());
}

// In image coordinates, one pixel inside the border and shadow: an image of 812, a grip of 16, a
// border of 4 and a shadow of 10 give 812 - 16 - 4 - 10 - 1 = 781.
TPoint TsSkinProvider::GripPos(int MaskIndex) {
  TBitmap* img = FCommonData->FCacheBmp.get();
  const TacSkinRecords* s = Skin();
  if (!img || !s || !s->IsValidImgIndex(MaskIndex)) return TPoint(0, 0);
  const TPoint size = MaskSize(s->ma[size_t(MaskIndex)]);
  const int b = SysBorderWidth(Form->Handle(), BorderForm, true);
  const TRect sh = ShadowSize();
  return TPoint(img->Width() - size.X - b - sh.Right - 1, img->Height() - size.Y - b - sh.Bottom - 1);
}

// ---- Extended borders and the maximized place ----

bool TsSkinProvider::UseExtBorders() {
  TsSkinManager* m = Manager();
  return m && m->ExtendedBorders() && FAllowExtBorders &&
         !(m->Options.GetOption(TacOptions::NativeBordersMaximized) && Form->WindowState() == wsMaximized);
}

// Gives the maximized window a place where its native frame hangs outside the work area, leaving
// room above for a taller skinned title. The early return leaves the message's values alone.
void TsSkinProvider::WMGetMinMaxInfo(TMessage& Message) {
  auto* mmi = reinterpret_cast<MINMAXINFO*>(Message.LParam);
  if (!mmi || !FDrawNonClientArea || Form->BorderStyle() == bsNone || Form->FormStyle() == fsMDIChild || Form->Parent())
    return;
  TRect work;
  GetFormWorkArea(Form, work);
  // Null and false ask for the native frame width, since that is what the system really puts
  // around the window.
  const int a = SysBorderWidth(Form->Handle(), nullptr, false);
  int b = 0;
  TsSkinManager* m = Manager();
  const bool maximizing = FFormState & FS_MAXIMIZING;
  const bool nativeMax = m && m->Options.GetOption(TacOptions::NativeBordersMaximized);
  const bool framed = GetWindowLongPtrW(Form->Handle(), GWL_STYLE) & (WS_BORDER | WS_DLGFRAME);
  if (BorderForm && !(FormZoomed(Form) && !UseExtBorders()) && !(maximizing && nativeMax) && framed) {
    // Set before the form is zoomed, so that CaptionHeight already counts the taller title.
    FSysExHeight = maximizing && ExTitleHeight(true) > SysCaptionHeight(Form) + 4;
    b = ExtraTitleHeight(true);
  }
  // For a work area of 1920 x 1040 with a = 8 and b = 8 the position is (-8, 0) and the size 1936
  // x 1048. The top moves down by b while the bottom stays 8 below the work area.
  mmi->ptMaxPosition = POINT{-a, b - a};
  mmi->ptMaxSize = POINT{work.Width() + 2 * a, work.Height() + 2 * a - b};
  Message.Result = 0;
}
