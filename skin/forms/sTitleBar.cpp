// The title-bar component: its items, their measuring, the bar's layout by
// alignment and the items' mouse logic (clicks, tab groups, drop-down menus).

#include "skin/forms/sTitleBar.h"

#include <algorithm>
#include <utility>

#include "platform/rtl/SysUtils.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/controls/acSBUtils.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"
#include "skin/forms/sSkinProvider.h"

namespace {

// One drop-down at a time in the whole program.
bool DropdownGuard = false;

// A null component counts as not loading, so callers may pass a pointer they have not checked.
bool Loading(TComponent* C) { return C && (C->ComponentState() & csLoading); }

// A click that will still reach the window waits in the queue.
bool ClickPending() {
  MSG m;
  // PM_NOREMOVE leaves the message in the queue, so the click is still delivered after this look.
  // The null window handle widens the search to every window of the calling thread.
  return PeekMessageW(&m, nullptr, WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_NOREMOVE) ||
         PeekMessageW(&m, nullptr, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_NOREMOVE);
}

// The default picture of menu items: three 17 x 20 frames (normal, hot,
// pressed), key colour 0xFF00FF outside the rounded box, opaque and
// premultiplied inside.
std::unique_ptr<TBitmap> MakeDefaultMenuButton() {
  constexpr int kW = 17, kH = 20;
  auto b = NewBitmap32(kW * 3, kH);
  // Every pixel first gets the key colour with alpha 0. Frame 0 is left that way, and the loops
  // below draw over frames 1 and 2 only.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW * 3; ++x) SetPixel32(b.get(), x, y, 0x00FF00FFu);
  // Normal: nothing but the key; hot: a light box; pressed: a darker one.
  const uint32_t fill[3] = {0, 0xFF5A8DB8u, 0xFF2F5F8Au};
  const uint32_t edge[3] = {0, 0xFF9CC2E0u, 0xFF1C3E5Eu};
  for (int f = 1; f < 3; ++f)
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // The four corner pixels keep the key colour, which is what makes the box look rounded.
        const bool corner = (x == 0 || x == kW - 1) && (y == 0 || y == kH - 1);
        if (corner) continue;
        const bool border = x == 0 || y == 0 || x == kW - 1 || y == kH - 1;
        // The frames lie side by side, so frame 1 starts at x = 17 and frame 2 at x = 34.
        SetPixel32(b.get(), f * kW + x, y, border ? edge[f] : fill[f]);
      }
  return b;
}

}  // namespace

// ---- TacFontData ----

TacFontData::TacFontData() : UsedFont(std::make_unique<TFont>()), FFont(std::make_unique<TFont>()) {}
TacFontData::~TacFontData() = default;

// Index must be one of the fd constants, 0 to 4, because it goes straight into the array. There is
// no test for an equal value, so each call asks for a new title.
void TacFontData::SetUseSys(int Index, bool Value) {
  FUseSys[size_t(Index)] = Value;
  Invalidate();
}

void TacFontData::SetGlowSize(int Value) {
  if (FGlowSize == Value) return;
  FGlowSize = Value;
  Invalidate();
}

void TacFontData::SetGlowColor(TColor Value) {
  if (FGlowColor == Value) return;
  FGlowColor = Value;
  Invalidate();
}

void TacFontData::Invalidate() {
  // Without a window handle a change is only stored. The owning item fills the handle in its
  // constructor, provided the form already has a window by then.
  if (WndHandle) SendSkinMessage(WndHandle, WM_SKINCOMMAND, SkinCommandWParam(SKC_TITLECHANGED), 1);
}

// ---- TacTitleBarItem ----

TacTitleBarItem::TacTitleBarItem(TCollection* ACollection)
    : TCollectionItem(ACollection), FFontData(std::make_unique<TacFontData>()), FGlyph(std::make_unique<TBitmap>()) {
  TCustomForm* f = OwnerForm();
  if (f && f->HandleAllocated()) FFontData->WndHandle = f->Handle();
  if (FName.empty()) FName = "TacTitleBarItem";
}

TacTitleBarItem::~TacTitleBarItem() {
  // The provider is told first, while the item's fields are still whole, and only if this item's
  // bar is the one the provider shows.
  if (TsTitleBar* bar = Bar(); bar && bar->Form)
    if (TsSkinProvider* sp = ProviderOfComponent(bar->Form); sp && sp->TitleBar() == bar) sp->TitleElementGoes(this);
  // The pointer is cleared before the object is deleted, so code that runs during the deletion
  // finds null and not a dying object.
  delete std::exchange(Timer, nullptr);
  delete std::exchange(HintWnd, nullptr);
}

TsTitleBar* TacTitleBarItem::Bar() const {
  // An item in another kind of collection, or in none, has no bar. The callers then use fallbacks,
  // such as the margin of 3 in UpdateSize.
  auto* items = dynamic_cast<TacTitleItems*>(Collection());
  return items ? items->FOwner : nullptr;
}

TCustomForm* TacTitleBarItem::OwnerForm() const {
  TsTitleBar* b = Bar();
  return b ? b->Form : nullptr;
}

TBitmap* TacTitleBarItem::DefaultMenuBtn() const {
  TsTitleBar* b = Bar();
  return b ? b->FDefaultMenuBtn.get() : nullptr;
}

void TacTitleBarItem::AssignTo(TPersistent* Dest) {
  auto* d = dynamic_cast<TacTitleBarItem*>(Dest);
  if (!d) {
    TCollectionItem::AssignTo(Dest);
    return;
  }
  // Most values go through the destination's setters, so a changed one re-measures and repaints
  // the destination as if it had been set by hand.
  d->SetAutoSize(FAutoSize);
  d->SetAlign(FAlign);
  d->SetCaption(FCaption);
  d->SetEnabled(FEnabled);
  d->SetGlyph(FGlyph.get());
  d->SetGroupIndex(FGroupIndex);
  d->Hint = Hint;
  d->SetImageIndex(FImageIndex);
  d->SetName(FName);
  d->SetNumGlyphs(FNumGlyphs);
  d->SetStyle(FStyle);
  d->SetVisible(FVisible);
  d->OnMouseDown = OnMouseDown;
  d->OnMouseUp = OnMouseUp;
}

void TacTitleBarItem::SetAlign(TacItemAlign Value) {
  if (FAlign == Value) return;
  FAlign = Value;
  Invalidate(true);
}

void TacTitleBarItem::SetAlignment(TAlignment Value) {
  if (FAlignment == Value) return;
  FAlignment = Value;
  Invalidate(false);
}

void TacTitleBarItem::SetAutoSize(bool Value) {
  if (FAutoSize == Value) return;
  FAutoSize = Value;
  Invalidate(true);
}

void TacTitleBarItem::SetCaption(const String& Value) {
  if (FCaption == Value) return;
  FCaption = Value;
  Invalidate(true);
}

void TacTitleBarItem::SetEnabled(bool Value) {
  if (FEnabled == Value) return;
  FEnabled = Value;
  Invalidate(true);
}

void TacTitleBarItem::SetVisible(bool Value) {
  if (FVisible == Value) return;
  FVisible = Value;
  Invalidate(true);
}

void TacTitleBarItem::SetGlyph(TBitmap* Value) {
  // There is no test for an equal picture, so each call re-measures the item and repaints the
  // title.
  FGlyph->Assign(Value);
  Invalidate(true);
}

void TacTitleBarItem::SetSkinSection(const String& Value) {
  if (FSkinSection == Value) return;
  FSkinSection = Value;
  // The OnChanged handler may free this item. On false no member may be touched any more, not even
  // to repaint.
  if (!Changed()) return;
  Invalidate(false);
}

void TacTitleBarItem::SetStyle(TacBtnStyle Value) {
  if (FStyle == Value) return;
  FStyle = Value;
  Invalidate(true);
}

void TacTitleBarItem::SetInteger(int Index, int Value) {
  // A stored pressed state is dropped even if the value turns out to be the same. An item that is
  // down or has its menu open still reports 2.
  if (State() == 2) SetState(0);
  // The order of this table is the index contract of SetInteger; the named setters in the header
  // pass these positions as plain numbers. On an auto-sized item, a Width or Height set here is
  // measured again by Invalidate, except for bsSpacing.
  int* fields[9] = {&FDisabledImageIndex, &FImageIndex, &FHotImageIndex, &FPressedImageIndex, &FNumGlyphs,
                    &FSpacing,            &FHeight,     &FWidth,         &FGroupIndex};
  int& f = *fields[Index];
  if (f == Value) return;
  f = Value;
  Invalidate(true);
}

void TacTitleBarItem::SetState(int Value) {
  if (Value == FState) return;
  // While the menu is open, any change is stored as 2, so the item cannot lose its pressed look.
  // Nothing is repainted here; that is left to the caller.
  FState = FDroppedDown ? 2 : Value;
}

bool TacTitleBarItem::SameGroup(const TacTitleBarItem* Other) const {
  // Group 0 joins the tabs only; buttons group with a non-zero index.
  return Other->FGroupIndex == FGroupIndex && (FGroupIndex != 0 || (Other->FStyle == bsTab && FStyle == bsTab));
}

void TacTitleBarItem::SetDown(bool Value) {
  if (FDown == Value) return;
  FDown = Value;
  SetState(Value ? 2 : 0);
  if (Value && (FGroupIndex != 0 || FStyle == bsTab) && Collection()) {
    // Tabs of group 0 form one group; buttons only with a group index of their own.
    TCollection* c = Collection();
    for (int i = 0; i < c->Count(); ++i) {
      auto* other = static_cast<TacTitleBarItem*>(c->Items(i));
      if (other != this && SameGroup(other)) {
        // The fields are written directly, not through SetDown, so the others ask for no repaint
        // of their own. The single Invalidate at the end covers the whole group.
        other->FDown = false;
        other->FState = 0;
      }
    }
  }
  Invalidate(false);
}

bool TacTitleBarItem::Changed() { return !OnChanged || OnChanged(this); }

void TacTitleBarItem::Invalidate(bool RecalcSize) {
  TCustomForm* f = OwnerForm();
  // During loading nothing is measured or sent; TsTitleBar::Loaded measures the auto-sized items
  // afterwards.
  if (!f || Loading(f) || Loading(Bar())) return;
  if (RecalcSize && FAutoSize) UpdateSize(false);
  // The fade holds a picture of the item's old look. Both picture and window are dropped even when
  // the repaint below is held back by FUpdating.
  if (Timer) {
    Timer->NewBmp.reset();
    delete std::exchange(Timer->AForm, nullptr);
  }
  if (Bar()->FUpdating || !f->HandleAllocated()) return;
  HWND h = f->Handle();
  // A non-zero answer means the form is in the middle of an update, so no rebuild is requested
  // now.
  if (SendSkinMessage(h, WM_SKINCOMMAND, SkinCommandWParam(SKC_ISUPDATING), 0) != 0) return;
  SendSkinMessage(h, WM_SKINCOMMAND, SkinCommandWParam(SKC_TITLECHANGED), 1);
}

void TacTitleBarItem::InitFont() {
  TFont* used = FFontData->UsedFont.get();
  TFont* font = FFontData->Font();
  NONCLIENTMETRICSW m;
  int sysHeight = font->Height();
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0)) {
    used->SetName(m.lfCaptionFont.lfFaceName);
    used->SetStyle(m.lfCaptionFont.lfWeight >= FW_BOLD ? TFontStyles{fsBold} : TFontStyles{});
    sysHeight = m.lfCaptionFont.lfHeight;
  }
  // From here the item's own Font replaces each value whose UseSys flag is off. Only UsedFont is
  // written, so the Font set by the program stays as it was.
  if (!FFontData->UseSysStyle()) used->SetStyle(font->Style());
  if (!FFontData->UseSysFontName()) used->SetName(font->Name());
  TsSkinManager* sm = DefaultSkinManager();
  // The scaled system height needs a skin manager for its scale. Without one the item's own font
  // height is used, even with the flag on.
  if (FFontData->UseSysSize() && sm)
    used->SetHeight(sm->ScaleInt(sysHeight, sm->SysFontScale));
  else
    used->SetHeight(font->Height());
}

// Builds the content size from left to right: picture, spacing, caption, arrow. A button with a 16
// x 16 image, spacing 4 and a 50 x 15 caption has content of 70 x 16; with margin 3 it becomes 76
// wide and 22 high. As a bsMenu without a drop-down menu it would be 84 by 23. A hidden item keeps
// its last size.
void TacTitleBarItem::UpdateSize(bool ContentOnly) {
  if (!FVisible) return;
  TsTitleBar* bar = Bar();
  TSize c{0, 0};
  TCustomImageList* images = bar ? bar->Images() : nullptr;
  // A valid index into the bar's image list wins over the glyph, which is measured only when there
  // is no such image.
  if (images && FImageIndex >= 0 && FImageIndex < images->Count()) {
    c = TSize{images->Width(), images->Height()};
  } else if (!FGlyph->Empty()) {
    // The glyph holds its frames side by side: 64 pixels with NumGlyphs 4 give a width of 16. The
    // lower bound of 1 prevents a division by zero.
    c = TSize{FGlyph->Width() / std::max(1, FNumGlyphs), FGlyph->Height()};
  }
  bool fontReady = false;
  if (!FCaption.empty()) {
    InitFont();
    fontReady = true;
    TSize t{0, 0};
    if (!MeasureTextWithFont(FFontData->UsedFont->Handle(), FCaption, DT_SINGLELINE, t, 0, false)) t = TSize{0, 0};
    // Spacing separates picture and caption, so an item with a caption alone gets none.
    if (c.cx > 0) c.cx += FSpacing;
    c = TSize{c.cx + t.cx + (FStyle == bsTab ? 4 : 0), std::max(c.cy, t.cy)};
  }
  if ((FStyle == bsButton || FStyle == bsMenu) && FDropdownMenu) {
    // The arrow takes its height from UsedFont, which must be current. If the caption was measured
    // above, the font is already prepared.
    if (!fontReady) InitFont();
    // Room for the drop-down arrow: the symbol face's "u".
    TFont arrow;
    arrow.SetName("Marlett");
    arrow.SetHeight(FFontData->UsedFont->Height());
    TSize u{0, 0};
    MeasureTextWithFont(arrow.Handle(), "u", DT_SINGLELINE, u, 0, false);
    c.cx += (FStyle == bsMenu ? 4 : 1) + u.cx;
  }
  if (FStyle == bsMenu || FStyle == bsTab) c.cy += 1;
  FContentSize = c;
  // A spacer's width and height are never derived from content; they stay as they were set.
  if (ContentOnly || FStyle == bsSpacing) return;
  const int margin = bar ? bar->ItemsMargin : 3;
  FWidth = std::max(16, (IntXMargin() + margin) * 2 + c.cx);
  FHeight = std::max(16, margin * 2 + c.cy);
}

// Scales by M / D: from 100 to 150 a spacing of 4 becomes 6 and a fixed width of 22 becomes 33.
// Font and spacing are scaled first because UpdateSize reads them for auto-sized items.
void TacTitleBarItem::ScaleItem(int M, int D) {
  if (D == 0) return;
  FFontData->Font()->SetHeight(MulDivRound(FFontData->Font()->Height(), M, D));
  FSpacing = MulDivRound(FSpacing, M, D);
  if (FAutoSize) {
    UpdateSize(false);
  } else {
    FWidth = MulDivRound(FWidth, M, D);
    FHeight = MulDivRound(FHeight, M, D);
  }
}

// Rect is relative to the window the item is painted on, so that window's origin is added: the
// extended-border window if set, else the provider's border form, else the form itself. A
// Rect.Left of 10 in a window at 200 gives 210. With no window at all the offset is zero.
TRect TacTitleBarItem::ScreenRect() const {
  RECT wr{0, 0, 0, 0};
  if (ExtForm && ExtForm->HandleAllocated()) {
    GetWindowRect(ExtForm->Handle(), &wr);
  } else {
    TCustomForm* f = OwnerForm();
    TsSkinProvider* sp = f ? ProviderOfComponent(f) : nullptr;
    HWND h = sp && sp->BorderForm && sp->BorderForm->AForm && sp->BorderForm->AForm->HandleAllocated()
                 ? sp->BorderForm->AForm->Handle()
                 : f && f->HandleAllocated() ? f->Handle() : nullptr;
    if (h) GetWindowRect(h, &wr);
  }
  return TRect(Rect.Left + wr.left, Rect.Top + wr.top, Rect.Right + wr.left, Rect.Bottom + wr.top);
}

bool TacTitleBarItem::DoClick() {
  // Cleared before the handler runs, because afterwards the item may no longer exist.
  FPressed = false;
  return !OnClick || OnClick(this);
}

void TacTitleBarItem::EndPress() {
  FPressed = false;
  // Only a pressed state is reset; a hot item stays hot.
  if (FState == 2) SetState(0);
}

bool TacTitleBarItem::DoMouseDown(TMouseButtonKind Button, TShiftState Shift, int X, int Y) {
  // FPressed blocks a second press until a click, a release or EndPress clears it. True means only
  // that the item lives, not that a click happened.
  if (FPressed || !FEnabled) return true;
  FPressed = true;
  if (OnMouseDown && !OnMouseDown(this, Button, Shift, X, Y)) return false;
  switch (FStyle) {
    case bsTab:
      if (FDown) return true;
      // A tab clicks on the press, not on the release, and before it goes down: its OnClick
      // handler still sees Down() as false.
      if (!DoClick()) return false;
      // A tab with a negative group index only clicks; a press never puts it down.
      if (FGroupIndex < 0) {
        Invalidate(false);
        return true;
      }
      if (TsTitleBar* bar = Bar()) {
        // FUpdating holds back the repaint of each tab released in the loop. It must be false
        // again before SetDown(true) below, whose Invalidate then repaints the title once for the
        // whole switch.
        bar->FUpdating = true;
        for (int i = 0; i < Collection()->Count(); ++i) {
          auto* other = static_cast<TacTitleBarItem*>(Collection()->Items(i));
          if (other != this && other->FVisible && SameGroup(other) && other->FDown) other->SetDown(false);
        }
        bar->FUpdating = false;
      }
      SetDown(true);
      return true;
    case bsSpacing:
    case bsInfo:
      return true;
    case bsButton:
    case bsMenu:
      break;
  }
  if (!FDropdownMenu || FDropdownMenu->Items()->Count() == 0) return true;  // the click comes with the release
  if (DropdownGuard) {
    // The click that closed this item's menu: the menu stays closed.
    DropdownGuard = false;
    return true;
  }
  DropdownGuard = true;
  const TRect sr = ScreenRect();
  // Set before the menu opens, so State() gives 2 and the repaint below shows the item pressed for
  // as long as the menu is up. The running fade goes first, since it would show an outdated look.
  FDroppedDown = true;
  delete std::exchange(Timer, nullptr);
  Invalidate(false);
  // The menu's loop runs the program's code (its items' clicks), which may free the menu or this item: nothing
  // of the menu is touched after it, and the item watches itself.
  const TFreeWatch self(Lifetime());
  (void)FDropdownMenu->Popup(sr.Left, sr.Bottom);
  if (self.Gone()) return false;
  FDroppedDown = false;
  FPressed = false;
  POINT p;
  GetCursorPos(&p);
  // The rectangle is worked out again, since code run from the menu may have moved the window or
  // changed the layout.
  if (ScreenRect().Contains(TPoint(p.x, p.y))) {
    FState = 1;
    Invalidate(false);
    // The guard stays only while the closing click is still on its way to
    // the window: a menu loop that swallowed it must not cost the next click.
    if (!ClickPending()) DropdownGuard = false;
    return true;
  }
  FState = 0;
  Invalidate(false);
  if (!DoClick()) return false;
  DropdownGuard = false;
  return true;
}

bool TacTitleBarItem::DoMouseUp(TMouseButtonKind Button, TShiftState Shift, int X, int Y) {
  if (!FEnabled) return true;
  if (OnMouseUp && !OnMouseUp(this, Button, Shift, X, Y)) return false;
  if (Button == mbRight) return true;
  // Tabs are left out because they clicked on the press. After a drop-down menu has closed
  // FPressed is already false, so a late release does not click again.
  if (FPressed && FStyle != bsTab && !DoClick()) return false;
  FPressed = false;
  // The release came over the item, so it is hot now. A tab that is down still reports 2 through
  // State().
  FState = 1;
  return true;
}

// ---- TacTitleItems ----

TacTitleItems::TacTitleItems(TsTitleBar* AOwner)
    : TCollection(TCollection::ItemClassOf<TacTitleBarItem>()), FOwner(AOwner) {}

TPersistent* TacTitleItems::GetOwner() { return FOwner; }

TacTitleBarItem* TacTitleItems::Insert(int Index) {
  TsSkinProvider* sp = FOwner && FOwner->Form ? ProviderOfComponent(FOwner->Form) : nullptr;
  if (sp && sp->biClicked) sp->KillAnimations();
  return static_cast<TacTitleBarItem*>(TCollection::Insert(Index));
}

// ---- TsTitleBar ----

TsTitleBar* FindTitleBar(TComponent* Form) {
  TsTitleBar* found = nullptr;
  if (!Form) return nullptr;
  for (int i = 0; i < Form->ComponentCount(); ++i)
    if (auto* b = dynamic_cast<TsTitleBar*>(Form->Components(i))) found = b;
  return found;
}

namespace {
TsSkinProvider* ProviderAmong(TComponent* Form) {
  if (!Form) return nullptr;
  // Takes the first provider, unlike FindTitleBar, whose loop runs on so that the last bar wins.
  for (int i = 0; i < Form->ComponentCount(); ++i)
    if (auto* p = dynamic_cast<TsSkinProvider*>(Form->Components(i))) return p;
  return nullptr;
}
}  // namespace

TsTitleBar::TsTitleBar(TComponent* AOwner) : TComponent(AOwner) {
  Form = dynamic_cast<TCustomForm*>(AOwner);
  if (!Form) {
    // The base's end, as the silent abort unwinds, takes the half-made component out of its owner's list.
    throw EAbort("TsTitleBar component may be used with forms only!");
  }
  FDefaultMenuBtn = MakeDefaultMenuButton();
  FImageChangeLink = std::make_unique<TChangeLink>();
  // The callback holds a bare this. That works because the bar owns the link and its destructor
  // unregisters it through SetImages(nullptr).
  FImageChangeLink->OnChange = [this](TObject*) {
    UpdateAutoSized();
    Invalidate();
  };
  FItems = std::make_unique<TacTitleItems>(this);
  // The bar attaches itself only to a provider without one, so a second bar on the same form does
  // not replace the first.
  if (TsSkinProvider* sp = ProviderAmong(Form); sp && !sp->TitleBar()) sp->SetTitleBar(this);
}

TsTitleBar::~TsTitleBar() {
  // The order matters: the provider lets go first, then the image list. The items go last, while
  // the bar is still whole, because each item's destructor reads the bar and its Form.
  if (TsSkinProvider* sp = ProviderAmong(Form); sp && sp->TitleBar() == this) sp->SetTitleBar(nullptr);
  SetImages(nullptr);
  FItems.reset();
}

// Item setters measure nothing while the form or bar is loading, so the sizes are made up for
// here.
void TsTitleBar::Loaded() { UpdateAutoSized(); }

void TsTitleBar::UpdateAutoSized() {
  for (int i = 0; i < FItems->Count(); ++i)
    if (FItems->Items(i)->AutoSize()) FItems->Items(i)->UpdateSize(false);
}

void TsTitleBar::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  // The list is being destroyed, so the pointer is just cleared; going through SetImages would
  // call into the dying object.
  if (AComponent == FImages) {
    FImages = nullptr;
    FImageChangeLink->Sender = nullptr;
  }
  // A notification may arrive before the items are created or after they are gone, hence the test.
  if (FItems)
    for (int i = 0; i < FItems->Count(); ++i)
      if (FItems->Items(i)->DropdownMenu() == AComponent) FItems->Items(i)->SetDropdownMenu(nullptr);
}

void TsTitleBar::SetImages(TCustomImageList* Value) {
  if (FImages == Value) return;
  if (FImages) {
    // The old list must be released before FImages is overwritten, or it would keep calling this
    // bar. The free notification lets Notification clear the pointer when the list dies first.
    FImages->UnRegisterChanges(FImageChangeLink.get());
    FImages->RemoveFreeNotification(this);
  }
  FImages = Value;
  if (FImages) {
    FImages->RegisterChanges(FImageChangeLink.get());
    FImages->FreeNotification(this);
  }
  if (!FItems) return;
  // The steps build on each other: new image sizes change the item widths, CalcSizes places the
  // items by those widths, and the repaint shows the result.
  UpdateAutoSized();
  CalcSizes();
  Invalidate();
}

void TsTitleBar::SetShowCaption(bool Value) {
  if (FShowCaption == Value) return;
  FShowCaption = Value;
  Invalidate();
}

void TsTitleBar::Invalidate() {
  if (!Form || Loading(Form) || Loading(this) || !Form->HandleAllocated()) return;
  SendSkinMessage(Form->Handle(), WM_SKINCOMMAND, SkinCommandWParam(SKC_TITLECHANGED), 1);
}

void TsTitleBar::UpdateScale(int NewValue) {
  // Items scale by the ratio of new to old value, so OldScaleValue may change only after the last
  // item. Going from 100 to 150 and back to 100 takes a fixed width of 22 to 33 and back to 22.
  for (int i = 0; i < FItems->Count(); ++i) FItems->Items(i)->ScaleItem(NewValue, OldScaleValue);
  CalcSizes();
  OldScaleValue = NewValue;
}

// Works in two passes: the first adds up the visible widths of each alignment group, the second
// places the items from each group's start. Item sizes, FBarRect, FBarVCenter and FFullRight must
// be current before the call.
void TsTitleBar::CalcSizes() {
  FLeftWidth = 0;
  // The right group's width includes RightSpacing. With a bar from 100 to 500, one right item of
  // 40 and a spacing of 10, the group starts at 450 and the item ends at 490.
  FRightWidth = RightSpacing;
  FCenterWidth = 0;
  FCenterWidthS = 0;
  const int n = FItems->Count();
  for (int i = 0; i < n; ++i) {
    TacTitleBarItem* it = FItems->Items(i);
    if (!it->Visible()) continue;
    switch (it->Align()) {
      case tbaLeft: FLeftWidth += it->Width(); break;
      case tbaRight: FRightWidth += it->Width(); break;
      case tbaCenter: FCenterWidth += it->Width(); break;
      case tbaCenterInSpace: FCenterWidthS += it->Width(); break;
    }
  }
  // Indexed by TacItemAlign, so the enum's values must stay 0 to 3.
  int pos[4];
  pos[tbaLeft] = FBarRect.Left;
  pos[tbaRight] = FBarRect.Right - FRightWidth;
  // Centres between the bar's left edge and FFullRight, ignoring the other groups.
  // tbaCenterInSpace instead centres in what the left and right groups leave: with a bar from 100
  // to 500, left 60, right 50 and a group of 80, it starts at 160 + 210 / 2 = 265.
  pos[tbaCenter] = FBarRect.Left + (FFullRight - FBarRect.Left - FCenterWidth) / 2;
  pos[tbaCenterInSpace] =
      FBarRect.Left + FLeftWidth + (FBarRect.Right - FBarRect.Left - FRightWidth - FLeftWidth - FCenterWidthS) / 2;
  for (int i = 0; i < n; ++i) {
    TacTitleBarItem* it = FItems->Items(i);
    if (!it->Visible()) continue;
    TRect& r = it->Rect;
    // Menus hang from the bar's top, tabs stand on its bottom edge and the rest are centred:
    // height 18 around centre 15 gives 6 to 24.
    switch (it->Style()) {
      case bsMenu: r.Top = FBarRect.Top; break;
      case bsTab: r.Top = FBarRect.Bottom - it->Height(); break;
      default: r.Top = FBarVCenter - it->Height() / 2; break;
    }
    r.Bottom = r.Top + it->Height();
    // A reference, so each placed item moves its group's start along. All groups, the right one
    // included, therefore run left to right in index order.
    int& x = pos[it->Align()];
    r.Left = x;
    r.Right = x + it->Width();
    x = r.Right;
  }
}

int TsTitleBar::ItemAt(const TPoint& P) const {
  for (int i = 0; i < FItems->Count(); ++i) {
    TacTitleBarItem* it = FItems->Items(i);
    // CalcSizes leaves the Rect of a hidden item untouched, so visibility must be tested as well.
    // If rectangles overlap, the lowest index wins.
    if (it->Visible() && it->Rect.Contains(P)) return i;
  }
  return -1;
}

// ---- Hints ----

void ShowTitleItemHint(TacTitleBarItem* Item) {
  // A hint already showing is kept, so repeated calls do not create a second window for the same
  // item.
  if (!Item || Item->HintWnd || Item->Hint.empty() || !HintWindowClass) return;
  POINT p;
  GetCursorPos(&p);
  THintWindow* w = HintWindowClass(nullptr);
  const TRect size = w->CalcHintRect(800, Item->Hint, nullptr);
  // The framework's own hint shows at the pointer, any other kind (the
  // library's alpha hints) 16 pixels below it. Either window is kept, so that
  // it goes when the item stops being hot.
  const int dy = HintWindowClass == &HintWindowClassOf<THintWindow> ? 0 : 16;
  // The hint's showing runs the program's hint events, which may free the item with its bar.
  const TFreeWatch item(Item->Lifetime());
  w->ActivateHint(Bounds(p.x, p.y + dy, size.Width(), size.Height()), Item->Hint);
  if (item.Gone()) {
    delete w;  // nobody's now
    return;
  }
  // Stored only once the item is known to have survived; from here on the item owns the window.
  Item->HintWnd = w;
}

void HideTitleItemHint(TacTitleBarItem* Item) {
  if (Item) delete std::exchange(Item->HintWnd, nullptr);
}
