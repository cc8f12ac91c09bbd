// Skinned labels: section and caption colours from the skin, HTML captions
// with links that open through the platform's launcher.

#include "skin/controls/sLabel.h"

#include <algorithm>

#include "platform/os/System.h"
#include "platform/vcl/TypInfo.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/sCommonData.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"
#include "skin/core/sSkinPaint.h"

namespace {

// Set while one label of the library handles a font change (its new size changes fonts of others).
bool FontChanging = false;

// False for a null manager as well as for one without an applied skin, so a true result also means
// that M can be dereferenced.
bool Active(const TacSkinRecords* M) { return M && M->CommonSkinData.Active; }

}  // namespace

// ---- Plain skinned labels ----

TsCustomLabel::TsCustomLabel(TComponent* AOwner) : TCustomLabel(AOwner) { SetTransparent(true); }

// The cached index belongs to the old section, so it is dropped here and CurrentSkinIndex looks
// the new name up on its next call.
void TsCustomLabel::SetSkinSection(const String& Value) {
  if (Value == FSkinSection) return;
  FSkinIndex = -1;
  FSkinSection = Value;
  Invalidate();
}

// The result can be null when neither manager is set; callers test it, mostly through Active,
// before reading the palette.
const TacSkinRecords* TsCustomLabel::SkinManager() const { return FSkinManager ? FSkinManager : DefaultManager; }

// The manager is borrowed, so the label asks to be told when its component goes. The request to
// the old component is withdrawn first, while FManagerComponent still names it.
void TsCustomLabel::SetSkinManager(const TacSkinRecords* Value) {
  if (Value == FSkinManager) return;
  if (FManagerComponent) RemoveFreeNotification(FManagerComponent);
  FSkinManager = Value;
  FManagerComponent = SkinManagerOf(Value);
  if (FManagerComponent) FreeNotification(FManagerComponent);
  Invalidate();
}

void TsCustomLabel::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomLabel::Notification(AComponent, Operation);
  // Only the removal of the label's own manager matters here. Both pointers are cleared before
  // SkinRemoved, so that SkinManager already answers with the default one, and a label being
  // destroyed skips the repaint.
  if (Operation != opRemove || !AComponent || AComponent != FManagerComponent) return;
  FManagerComponent = nullptr;
  FSkinManager = nullptr;
  if (!(ComponentState() & csDestroying)) SkinRemoved();
}

void TsCustomLabel::SkinRemoved() {
  // A label that followed its parent's font when a skin was loaded (see SKC_SKINLOADED) goes back
  // to following it.
  if (FSavedParentFont) SetParentFont(true);
  FSkinIndex = -1;
  Invalidate();
}

bool TsCustomLabel::SkinActive() const { return Active(SkinManager()); }

// Looks the section up lazily and keeps the index until Paint, a new section or a skin change
// resets it to -1. Without a section name the result stays -1, and the label draws only its text.
int TsCustomLabel::CurrentSkinIndex() {
  const TacSkinRecords* m = SkinManager();
  if (!Active(m)) return -1;
  if (!FSkinSection.empty() && FSkinIndex < 0) FSkinIndex = m->GetSkinIndex(FSkinSection);
  return FSkinIndex;
}

TCacheInfo TsCustomLabel::ParentBgCacheInfo() {
  TacBackgroundInfo info;
  info.R = TRect(0, 0, Width(), Height());
  QueryParentBgInfo(info, Parent(), false);
  return CacheInfoFromBgInfo(info);
}

TColor TsCustomLabel::GetCurrentColor() {
  const TacSkinRecords* m = SkinManager();
  const TColor c = Active(m) ? m->Palette[pcLabelText] : Font()->Color();
  // A disabled label is mixed towards the skin's main colour with weight 100 of 255: black text on
  // a white main colour gives (0 * 100 + 255 * 155) >> 8 = 154 per channel. Without a manager
  // there is no main colour, so the font colour is returned unmixed.
  if (Enabled() || !m) return c;
  return MixColors(TColor(ColorToRGB(c)), TColor(ColorToRGB(m->Palette[pcMainColor])), 100);
}

// The section goes down first and the base class then draws the caption over it through
// DoDrawText.
void TsCustomLabel::Paint() {
  if (ComponentState() & csDestroying) return;
  const int idx = CurrentSkinIndex();
  if (idx >= 0)
    PaintSectionToDC(idx, ParentBgCacheInfo(), SkinManager(), Canvas()->Handle(), TPoint(Left(), Top()),
                     TRect(0, 0, Width(), Height()), 0);
  // The canvas's change events run the program's code, which may free the label.
  const TFreeWatch self(Lifetime());
  TCustomLabel::Paint();
  if (!self.Gone()) FSkinIndex = -1;
}

void TsCustomLabel::DoDrawText(TRect& Rect, UINT Flags) {
  String text = Caption();
  // An empty caption is measured as one space, so that an auto-sized label keeps the height of a
  // text line. A lone "&" counts as empty too, because as an accelerator prefix it shows nothing.
  if ((Flags & DT_CALCRECT) && (text.empty() || (ShowAccelChar() && text == "&"))) text += " ";
  if (!ShowAccelChar()) Flags |= DT_NOPREFIX;
  Flags |= AlignmentToDrawText(Alignment());
  if (WordWrap()) Flags |= DT_WORDBREAK;
  // Measuring may happen before the canvas has a handle. A memory DC then serves instead, and it
  // is deleted below, after the old font has been selected back into it.
  const bool own = !Canvas()->HandleAllocated();
  HDC dc = own ? CreateCompatibleDC(nullptr) : Canvas()->Handle();
  HGDIOBJ old = SelectObject(dc, GetCurrentFont()->Handle());
  Flags = PrepareEllipsis(dc, text, Rect, Flags);
  SetBkMode(dc, TRANSPARENT);
  // No embossed look: a disabled label differs by its colour only.
  SetTextColor(dc, ColorToRGB(GetCurrentColor()));
  RECT r = Rect;
  DrawText(dc, text.c_str(), -1, &r, Flags);
  SelectObject(dc, old);
  if (own) DeleteDC(dc);
  // With DT_CALCRECT, DrawText has put the measured size into r, and this hands it to the caller.
  Rect = TRect(r);
}

void TsCustomLabel::WndProc(TMessage& M) {
  switch (M.Msg) {
    case CM_FONTCHANGED:
      if ((ComponentState() & (csLoading | csDestroying)) || FontChanging) return;
      FontChanging = true;
      if (AutoSize()) {
        // The new size lays out the parent, whose children's code (OnResize) may free the label.
        const TFreeWatch self(Lifetime());
        AdjustBounds();
        if (self.Gone()) return;
      }
      FontChanging = false;
      Invalidate();
      return;
    case CM_MOUSEENTER:
      // A false result from the handler ends the processing at once, before a member is touched or
      // the base class sees the message.
      if (OnMouseEnter && !OnMouseEnter(this)) return;
      break;
  }
  // The base handling runs the program's code (a click, the paint), which may free the label.
  const TFreeWatch self(Lifetime());
  TCustomLabel::WndProc(M);
  if (self.Gone()) return;
  // The leave handler runs after the base handling, unlike the enter handler, which runs before
  // it.
  if (M.Msg == CM_MOUSELEAVE && OnMouseLeave && !OnMouseLeave(this)) return;
  if (M.Msg != WM_SKINCOMMAND || (ComponentState() & (csDestroying | csDesigning))) return;
  switch (SkinCommandOf(M)) {
    case SKC_SKINREMOVED:
      SkinRemoved();
      break;
    case SKC_SKINLOADED:
      // Remembered for SkinRemoved, which turns ParentFont on again when the skin goes.
      if (ParentFont()) FSavedParentFont = true;
      FSkinIndex = -1;
      Invalidate();
      break;
    // The label has no window or background answer of its own, so the question about what lies
    // behind it goes on to the parent.
    case SKC_GETSTATESKIN:
      if (SkinActive() && Parent() && M.LParam)
        M.Result = ForwardStateQuery(Parent(), *reinterpret_cast<TacStateQuery*>(M.LParam));
      break;
  }
}

// ---- Labels that may keep their own colour ----

TColor GetLabelTextColor(TsLabel* Label, int SkinIndex, const TacSkinRecords* Manager, int State) {
  TColor c = Label->Font()->Color();
  bool resolved = false;
  int idx = SkinIndex;
  // The tests run in this order so that gd is indexed only with a valid index. "See" means that
  // the background shows through: no usable section, or one with a transparency of 40 or more.
  const bool see = !Manager || !Manager->IsValidSkinIndex(idx) ||
                   Manager->gd[size_t(idx)].Props[size_t(std::clamp(State, 0, 2))].Transparency >= 40;
  // Only the normal state asks the parent. An answer of 0 means no skin there, so the parent's
  // font colour is final; otherwise the parent's section replaces the label's own. Without a
  // parent the label's font colour stays.
  if (State == 0 && see) {
    idx = -1;
    if (TWinControl* p = Label->Parent()) {
      TacStateQuery q;
      q.R = Bounds(Label->Left(), Label->Top(), Label->Width(), Label->Height());
      if (SendSkinCommandToControl(p, SKC_GETSTATESKIN, LPARAM(&q)) == 0) {
        c = p->Font()->Color();
        resolved = true;
      } else {
        idx = q.SkinIndex;
      }
    } else {
      resolved = true;
    }
  }
  if (!resolved && Active(Manager)) {
    if (Manager->IsValidSkinIndex(idx)) {
      const TsGeneralData& g = Manager->gd[size_t(idx)];
      // The state is limited to what the section has and then to the three entries of Props: State
      // 1 in a section with one state gives min(1, 0) = 0, the normal colour.
      c = g.Props[size_t(std::clamp(std::min(State, g.States - 1), 0, 2))].FontColor.Color;
    } else {
      c = Manager->Palette[pcLabelText];
    }
  }
  if (!Label->Enabled() && Label->Parent())
    c = MixColors(TColor(ColorToRGB(c)), ControlBgColor(Label->Parent()), 100);
  return c;
}

TColor TsLabel::GetCurrentColor() {
  const TacSkinRecords* m = SkinManager();
  // State 0 is passed, so a label on a see-through section takes its colour from the parent's.
  if (UseSkinColor && Active(m)) return GetLabelTextColor(this, CurrentSkinIndex(), m, 0);
  const TColor c = Font()->Color();
  if (Enabled()) return c;
  return MixColors(TColor(ColorToRGB(c)), TColor(ColorToRGB(ControlBgColor(Parent()))), 100);
}

// ---- HTML labels ----

TsHTMLLabel::TsHTMLLabel(TComponent* AOwner) : TsLabel(AOwner) {}

void TsHTMLLabel::SetUseHTML(bool Value) {
  if (Value == FUseHTML) return;
  FUseHTML = Value;
  Invalidate();
}

// Cuts from each "<" to the next ">" until no complete pair is left, so "<B>Hi</B> &amp; x"
// becomes "Hi &amp; x": character references stay as written. A "<" that is never closed stays too
// and ends the loop.
String TsHTMLLabel::PlainCaption() const {
  String s = const_cast<TsHTMLLabel*>(this)->Caption();
  for (;;) {
    const size_t p = s.find('<');
    if (p == String::npos || p + 1 >= s.size()) break;
    const size_t q = s.find('>', p);
    if (q == String::npos) break;
    s.erase(p, q - p + 1);
  }
  return s;
}

// Draws through a 32-bit bitmap of the label's size, so bitmap and label coordinates agree and the
// bounds in Links can be compared with mouse positions directly.
void TsHTMLLabel::DoDrawText(TRect& Rect, UINT Flags) {
  if (!FUseHTML) return TsLabel::DoDrawText(Rect, Flags);
  const String text = Caption();
  if (text.empty()) return;
  TsHtml html;
  auto bmp = NewBitmap32(std::max(Width(), 1), std::max(Height(), 1));
  TCanvas* c = bmp->Canvas();
  c->Font()->Assign(Font());
  c->Brush()->SetStyle(bsClear);
  // Must follow Assign, which brings the font's own colour along.
  c->Font()->SetColor(GetCurrentColor());
  const TacSkinRecords* m = SkinManager();
  html.SkinPalette = Active(m) ? &m->Palette : nullptr;
  if (Flags & DT_CALCRECT) {
    // A right edge of 0 switches wrapping off, so the caption is measured at its natural width.
    html.Init(bmp.get(), text, TRect(0, 0, 0, 0), HotLink, PressedLink);
    Rect = html.HTMLText(Links, true);
    return;
  }
  html.Init(bmp.get(), text, Rect, HotLink, PressedLink);
  // Any alignment but left needs the text width first, so a calculation pass runs before the
  // drawing. Its links go into a throwaway list, since their positions are not the final ones.
  // Right-aligned text 80 wide in a Rect from 0 to 200 gets the area 120 to 200.
  if (Alignment() != taLeftJustify) {
    TacLinks measured;
    const int w = html.HTMLText(measured, true).Right - Rect.Left;
    TRect area = Rect;
    area.Left = Alignment() == taRightJustify ? Rect.Right - w : (Rect.Width() - w) / 2;
    area.Right = area.Left + w;
    html.Area = area;
    // The measuring pass has moved the pen, so it is set to the new area's corner by hand before
    // the drawing pass.
    html.CurX = area.Left;
    html.CurY = area.Top;
  }
  HDC dc = Canvas()->Handle();
  // The text is drawn over a copy of what the label already shows; without it, copying the whole
  // bitmap back would wipe out the background.
  BitBlt(c->Handle(), 0, 0, Width(), Height(), dc, 0, 0, SRCCOPY);
  html.HTMLText(Links, false);
  BitBlt(dc, 0, 0, Width(), Height(), c->Handle(), 0, 0, SRCCOPY);
}

int TsHTMLLabel::LinkAtCursor(const TPoint& P) const {
  for (size_t i = 0; i < Links.size(); ++i)
    if (Links[i].Bounds.Contains(P)) return int(i);
  return -1;
}

void TsHTMLLabel::DoClick(int LinkIndex) {
  if (LinkIndex < 0 || LinkIndex >= int(Links.size())) return;
  // A copy, so that a handler changing the link does not alter the entry in Links.
  String link = Links[size_t(LinkIndex)].URL;
  bool defaultAction = true;
  if (OnLinkClick && !OnLinkClick(this, link, defaultAction)) return;
  if (link.empty() || !defaultAction) return;
  // A launcher that fails says nothing here.
  if (LabelLinkOpener)
    LabelLinkOpener(link, ShowMode);
  else
    ShellOpen(link);
}

void TsHTMLLabel::WndProc(TMessage& M) {
  switch (M.Msg) {
    case WM_MOUSEMOVE: {
      const int i = LinkAtCursor(TPoint(GET_X_LPARAM(M.LParam), GET_Y_LPARAM(M.LParam)));
      if (i < 0) {
        if (HotLink >= 0) {
          // Repaints only when the hot link changes, not on each mouse move.
          HotLink = -1;
          HandCursor = false;
          Invalidate();
        }
      } else if (i != HotLink) {
        HotLink = i;
        HandCursor = true;
        Invalidate();
      }
      break;
    }
    case WM_LBUTTONDOWN:
      if (HotLink >= 0) {
        PressedLink = HotLink;
        Invalidate();
      }
      break;
    case WM_LBUTTONUP:
      // OnLinkClick may show a dialog that processes messages; LinkClicking keeps a button release
      // arriving meanwhile from opening the link again.
      if (!LinkClicking && PressedLink >= 0) {
        LinkClicking = true;
        // HotLink is -1 once the pointer has left the links, so releasing the button there cancels
        // the click.
        if (HotLink >= 0) {
          // The link's OnLinkClick may free the label.
          const TFreeWatch self(Lifetime());
          DoClick(PressedLink);
          if (self.Gone()) return;
        }
        PressedLink = -1;
        LinkClicking = false;
        Invalidate();
      }
      break;
    case WM_MOUSELEAVE:
    case CM_MOUSELEAVE:
      if (HotLink >= 0 || PressedLink >= 0) {
        // The press is forgotten too, so leaving the label and coming back to release the button
        // opens nothing.
        HotLink = PressedLink = -1;
        HandCursor = false;
        Invalidate();
      }
      break;
  }
  TsLabel::WndProc(M);
}

TsEditLabel::~TsEditLabel() {
  // Lets the owner drop its pointer to this label; a label created without an owner tells nobody.
  if (BoundLabel) BoundLabel->LabelDestroyed();
}

// ---- Registration ----

void RegisterLabelClasses() {
  // SkinSection is written through its setter, which also resets the cached index and repaints,
  // while UseSkinColor below is a plain field whose change repaints nothing by itself.
  RegisterPropertyClass<TsCustomLabel, TCustomLabel>(
      "TsCustomLabel", {StrProp<TsCustomLabel>(
                           "SkinSection", [](TsCustomLabel* l) { return l->SkinSection(); },
                           [](TsCustomLabel* l, const String& v) { l->SetSkinSection(v); })});
  RegisterPropertyClass<TsLabel, TsCustomLabel>(
      "TsLabel", {BoolProp<TsLabel>("UseSkinColor", [](TsLabel* l) { return l->UseSkinColor; },
                                    [](TsLabel* l, bool v) { l->UseSkinColor = v; })});
  RegisterPropertyClass<TsHTMLLabel, TsLabel>(
      "TsHTMLLabel", {BoolProp<TsHTMLLabel>("UseHTML", [](TsHTMLLabel* l) { return l->UseHTML(); },
                                            [](TsHTMLLabel* l, bool v) { l->SetUseHTML(v); })});
  RegisterPropertyClass<TsEditLabel, TsHTMLLabel>("TsEditLabel", {});
}

namespace {
// Window definitions find the edit label by name from the start.
const bool kLabelsRegistered = (RegisterLabelClasses(), true);
}  // namespace
