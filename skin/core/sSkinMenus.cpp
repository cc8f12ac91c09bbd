// Owner-drawn menus: hooking, measuring, popup backgrounds and borders.
// The painting of the items is in sSkinMenusPaint.cpp.

#include "skin/core/sSkinMenus.h"

#include <algorithm>
#include <cstdio>

#include "platform/vcl/ImgList.h"
#include "platform/win/Controls.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMaskPaint.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"
#include "skin/core/sSkinMenusInternal.h"
#include "skin/core/sSkinPaint.h"

namespace skinmenus {

// Allocated once and never deleted, so it stays usable while other statics are destroyed at exit.
// PrepareMenuBG appends an entry per popup and GetMenuInfo finds it again. A pointer to an entry
// holds only until the next append or ClearMenuInfo, as either can move or free the elements.
std::vector<TacMenuInfo>& Cache() {
  static auto* cache = new std::vector<TacMenuInfo>();
  return *cache;
}
// The pointer inside may be null, which means no custom font: CaptionFont then falls back to the
// system's menu font. Shared by the whole process, not kept per manager.
std::unique_ptr<TFont>& CustomMenuFont() {
  static auto* font = new std::unique_ptr<TFont>();
  return *font;
}
// Scratch data shared by the process: FetchExtraLine fills it and PrepareMenuBG paints from it
// straight afterwards. Its Guard is true while the program's handler runs, which stops
// sMeasureItem from asking again from inside that handler.
ExtraLineData& ExtraLine() {
  static auto* data = new ExtraLineData();
  return *data;
}
// PrepareMenuBG sets both anew for each background it builds, so they describe the popup prepared
// last.
int GlyphW = 16, IcoW = 26;

// target() gives null unless the event holds exactly a DrawHook, so a handler of the program's own
// never matches. Kind tells a popup item's hook (0) from a menu line's (1), and Owner keeps one
// manager from removing another's hooks.
bool IsOurs(const TAdvancedMenuDrawItemEvent& e, int Kind, const TsSkinableMenus* Owner) {
  const auto* h = e.target<DrawHook>();
  return h && h->Owner == Owner && h->Kind == Kind;
}
bool IsOurs(const TMenuMeasureItemEvent& e, int Kind, const TsSkinableMenus* Owner) {
  const auto* h = e.target<MeasureHook>();
  return h && h->Owner == Owner && h->Kind == Kind;
}

void BlitBmp(TBitmap* Dst, int X, int Y, int W, int H, TBitmap* Src, int SX, int SY) {
  if (W <= 0 || H <= 0 || !Dst || !Src) return;
  BitBlt(Dst->Canvas()->Handle(), X, Y, W, H, Src->Canvas()->Handle(), SX, SY, SRCCOPY);
}

// The text that ItemHeight measures: the caption with the shortcut appended directly, so "Save"
// with Ctrl+S is measured as "SaveCtrl+S". A caption item gets no shortcut.
String CalcText(TMenuItem* Item) {
  String s = Item->Caption();
  if (!TsSkinableMenus::IsCaptionItem(Item)) {
    const String sc = ShortCutToText(Item->ShortCut());
    if (!sc.empty()) s += sc;
  }
  return s;
}

// DT_CALCRECT measures without drawing. Width is the limit at which lines wrap: a short text comes
// back narrower than it, a longer one grows in height instead.
TSize TextRectSize(TCanvas* Canvas, const String& Text, int Width) {
  RECT r{0, 0, Width, 0};
  DrawText(Canvas->Handle(), Text.c_str(), int(Text.size()), &r, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOCLIP);
  return TSize{r.right - r.left, r.bottom - r.top};
}

}  // namespace skinmenus

using namespace skinmenus;

// Any TacMenuInfo pointer obtained earlier dangles after this. The backgrounds are built again
// when GetMenuInfo is next called with a canvas and an item.
void ClearMenuInfo() { Cache().clear(); }
int MenuInfoCount() { return int(Cache().size()); }

namespace {
// The result can still be null when there is no default manager either, so callers check it.
TsSkinManager* ManagerOrDefault(const TacSkinRecords* Skin) {
  TsSkinManager* m = SkinManagerOf(Skin);
  return m ? m : DefaultSkinManager();
}
}  // namespace

TsSkinableMenus* SkinableMenusOf(const TacSkinRecords* Skin) {
  TsSkinManager* m = ManagerOrDefault(Skin);
  return m ? m->SkinableMenus() : nullptr;
}

// Without any manager the answer is 255, fully opaque.
uint8_t MenuAlphaBlendOf(const TacSkinRecords* Skin) {
  TsSkinManager* m = ManagerOrDefault(Skin);
  return m ? m->MenuSupport.AlphaBlend : 255;
}

// ---- TacMenuSupport ----

TacMenuSupport::TacMenuSupport() = default;

// The custom font is shared by the process, so only a support object that has its custom font
// switched on takes it away.
TacMenuSupport::~TacMenuSupport() {
  if (FCustomFont) CustomMenuFont().reset();
}

// The font is remembered even while the custom font is off, and SetCustomFont(true) then publishes
// it. While it is on, the shared copy is updated at once.
void TacMenuSupport::SetFont(TFont* Value) {
  FFont.Assign(Value);
  if (FCustomFont) {
    if (!CustomMenuFont()) CustomMenuFont() = std::make_unique<TFont>();
    CustomMenuFont()->Assign(&FFont);
  }
}

// Dropping the shared font, rather than just clearing the flag, is what sends CaptionFont back to
// the system's menu font.
void TacMenuSupport::SetCustomFont(bool Value) {
  FCustomFont = Value;
  if (Value) {
    if (!CustomMenuFont()) CustomMenuFont() = std::make_unique<TFont>();
    CustomMenuFont()->Assign(&FFont);
  } else {
    CustomMenuFont().reset();
  }
}

// ---- TsSkinableMenus ----

TsSkinableMenus::TsSkinableMenus(TsSkinManager* AOwner) : FOwner(AOwner) {}

TsSkinableMenus::~TsSkinableMenus() { FOwner = nullptr; }

const TacSkinRecords* TsSkinableMenus::Skin() const { return FOwner; }

// Gives -1 without an owner; callers pass the result through IsValidSkinIndex before using it to
// index the skin's data.
int TsSkinableMenus::SectionIndex(int Section) const {
  return FOwner ? FOwner->ConstData.Sections[size_t(Section)] : -1;
}

// The system font is read again at each call, so a changed system setting is picked up. The result
// still belongs to this object or to the shared custom font: copy it, as SetItemFont does, before
// changing it.
TFont* TsSkinableMenus::CaptionFont() {
  if (CustomMenuFont()) return CustomMenuFont().get();
  NONCLIENTMETRICSW ncm;
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0);
  FCaptionFont.SetName(ncm.lfMenuFont.lfFaceName);
  FCaptionFont.SetHeight(ncm.lfMenuFont.lfHeight);
  return &FCaptionFont;
}

// Does nothing when the state is unchanged. To hook items added while the skin is already active,
// InitItems has to be called directly.
void TsSkinableMenus::SetActive(bool Value) {
  if (FActive == Value) return;
  FActive = Value;
  InitItems(Value);
}

void TsSkinableMenus::UpdateMenus() {
  if (FOwner) SetActive(FOwner->CommonSkinData.Active);
}

// True only for direct children of a main menu's root item: "File" on the menu bar is one, "Open"
// below it is not.
bool TsSkinableMenus::IsTopLine(TMenuItem* Item) {
  TMenuItem* parent = Item ? Item->Parent() : nullptr;
  return parent && dynamic_cast<TMainMenu*>(Item->GetParentMenu()) && parent == Item->GetParentMenu()->Items();
}

bool TsSkinableMenus::IsPopupItem(TMenuItem* Item) { return Item && dynamic_cast<TPopupMenu*>(Item->GetParentMenu()); }

// A handler the program has set is kept unless kOverrideEvents says otherwise, and unhooking
// clears only this object's own popup hooks. Track must come last, because it judges by the
// handlers as they now stand.
void TsSkinableMenus::HookPopupEvents(TMenuItem* Item, bool A) {
  if (A) {
    if (!Item->OnAdvancedDrawItem || kOverrideEvents) Item->OnAdvancedDrawItem = DrawHook{this, 0};
    if (!Item->OnMeasureItem || kOverrideEvents) Item->OnMeasureItem = MeasureHook{this, 0};
  } else {
    if (IsOurs(Item->OnAdvancedDrawItem, 0, this)) Item->OnAdvancedDrawItem = nullptr;
    if (IsOurs(Item->OnMeasureItem, 0, this)) Item->OnMeasureItem = nullptr;
  }
  Track(Item);
}

// Unlike HookPopupEvents, this replaces whatever handler the item had, and unhooking leaves the
// event empty instead of restoring the earlier one.
void TsSkinableMenus::HookLineEvents(TMenuItem* Item, bool A) {
  if (A) {
    Item->OnAdvancedDrawItem = DrawHook{this, 1};
    Item->OnMeasureItem = MeasureHook{this, 1};
  } else {
    if (IsOurs(Item->OnAdvancedDrawItem, 1, this)) Item->OnAdvancedDrawItem = nullptr;
    if (IsOurs(Item->OnMeasureItem, 1, this)) Item->OnMeasureItem = nullptr;
  }
  Track(Item);
}

// Keeps FHooked in step with the item's real handlers: an item is listed while at least one of its
// two events holds a hook of this object.
void TsSkinableMenus::Track(TMenuItem* Item) {
  const bool ours = IsOurs(Item->OnAdvancedDrawItem, 0, this) || IsOurs(Item->OnAdvancedDrawItem, 1, this) ||
                    IsOurs(Item->OnMeasureItem, 0, this) || IsOurs(Item->OnMeasureItem, 1, this);
  const auto at = FHooked.find(Item);
  // Nothing to do when the list already agrees, so hooking an item repeatedly asks for its free
  // notification just once.
  if (ours == (at != FHooked.end()) || !FOwner) return;
  if (ours) {
    FHooked.emplace(Item, Item);
    Item->FreeNotification(FOwner);
  } else {
    FHooked.erase(at);
    Item->RemoveFreeNotification(FOwner);
  }
}

// Uses the component as a key and never dereferences it, so it works for an item that is already
// being destroyed. A component that is not in the list is ignored.
void TsSkinableMenus::Forget(TComponent* AComponent) {
  FHooked.erase(AComponent);
}

// Starts from begin() on every round because Track erases from the map during the unhooking, which
// would invalidate an iterator held across it.
void TsSkinableMenus::UnhookAll() {
  // Each unhook takes its item out of the list.
  while (!FHooked.empty()) {
    TMenuItem* item = FHooked.begin()->second;
    HookPopupEvents(item, false);
    HookLineEvents(item, false);
    FHooked.erase(item);  // a handler set since, ours no more
  }
}

// Can be called again in the same state to bring the hooks up to date: with A true but popups no
// longer skinned, the walk removes the popup hooks and still visits the menu lines.
void TsSkinableMenus::InitItems(bool A) {
  FActive = A;
  // Off, no item keeps a hook: those of menus Application does not own (a form or popup made without an
  // owner) are found in the list of hooked items, not by the walk.
  if (!A) UnhookAll();
  if (!FOwner || (FOwner->ComponentState() & csDesigning) || !Application) return;
  const bool popups = FOwner->SkinnedPopups();
  // Goes through the ownership tree from Application down, so menus on forms, frames and data
  // modules are reached at any depth. It is a std::function because the lambda calls itself.
  std::function<void(TComponent*)> walk = [&](TComponent* Owner) {
    for (int i = 0; i < Owner->ComponentCount(); ++i) {
      TComponent* c = Owner->Components(i);
      if (auto* mm = dynamic_cast<TMainMenu*>(c)) {
        InitMenuLine(mm, A);
        for (int k = 0; k < mm->Items()->Count(); ++k) HookItem(mm->Items()->Items(k), A && popups);
      } else if (auto* pm = dynamic_cast<TPopupMenu*>(c)) {
        HookPopupMenu(pm, A && popups);
      } else if (auto* mi = dynamic_cast<TMenuItem*>(c)) {
        // Items of a main menu are left to that menu's own branch above; this one serves items
        // that belong to a popup menu or to no menu.
        if (!dynamic_cast<TMainMenu*>(mi->GetParentMenu())) HookItem(mi, A && popups);
      }
      walk(c);
    }
  };
  walk(Application);
}

// Works on everything below MenuItem but not on MenuItem itself. Items on a main menu's top line
// are passed over when hooking, since they need the line hooks; their children are still visited.
void TsSkinableMenus::HookItem(TMenuItem* MenuItem, bool AActive) {
  for (int i = 0; i < MenuItem->Count(); ++i) {
    TMenuItem* item = MenuItem->Items(i);
    if (!AActive) HookPopupEvents(item, false);
    else if (!IsTopLine(item)) HookPopupEvents(item, true);
    HookItem(item, AActive);
  }
}

// Animation and item hooks follow Active alone, while owner drawing also needs the manager to skin
// popups, so the two conditions are kept apart.
void TsSkinableMenus::HookPopupMenu(TPopupMenu* Menu, bool Active) {
  const bool skinned = Active && FOwner && FOwner->SkinnedPopups();
  if (Active) Menu->MenuAnimation.Include(maNone);
  else Menu->MenuAnimation.Exclude(maNone);
  HookItem(Menu->Items(), Active);
  Menu->SetOwnerDraw(skinned);
}

// Hooks a single item according to its place, without its children. Switching off removes popup
// hooks only; line hooks are removed by InitMenuLine or UnhookAll.
void TsSkinableMenus::InitItem(TMenuItem* Item, bool A) {
  if (!A) return HookPopupEvents(Item, false);
  if (IsTopLine(Item)) HookLineEvents(Item, true);
  else if (FOwner && FOwner->SkinnedPopups()) HookPopupEvents(Item, true);
}

void TsSkinableMenus::InitMenuLine(TMainMenu* Menu, bool A) {
  if (!Menu || (Menu->ComponentState() & csDestroying)) return;
  for (int i = 0; i < Menu->Items()->Count(); ++i) {
    TMenuItem* item = Menu->Items()->Items(i);
    if (A) {
      const bool active = FOwner && FOwner->CommonSkinData.Active;
      // An active skin with plain popups leaves the menu entirely as it was: the return also skips
      // SetOwnerDraw below.
      if (active && !FOwner->SkinnedPopups()) return;
      if (active) HookLineEvents(item, true);
    } else {
      HookLineEvents(item, false);
    }
  }
  if (Menu->Items()->Count() > 0) Menu->SetOwnerDraw(A);
}

// True when any link is missing: the skin, its main menu section or that section's border mask.
// SkinBorderWidth relies on this check before it indexes gd and ma.
bool TsSkinableMenus::NoBorder() const {
  const TacSkinRecords* s = Skin();
  const int i = SectionIndex(ssMainMenu);
  return !s || !s->IsValidSkinIndex(i) || !s->IsValidImgIndex(s->gd[size_t(i)].BorderIndex);
}

// Worked out once and kept; a negative value means not yet known, so the field has to be negative
// again before another skin's border is measured. A mask that states no width counts as 3.
int TsSkinableMenus::SkinBorderWidth() {
  if (FSkinBorderWidth < 0) {
    if (NoBorder()) {
      FSkinBorderWidth = 0;
    } else {
      const TacSkinRecords* s = Skin();
      const int w = s->ma[size_t(s->gd[size_t(SectionIndex(ssMainMenu))].BorderIndex)].BorderWidth;
      FSkinBorderWidth = w > 0 ? w : 3;
    }
  }
  return FSkinBorderWidth;
}

int TsSkinableMenus::ExtraWidth(const TacMenuInfo& mi) const {
  if (!FOwner || !FOwner->MenuSupport.UseExtraLine || !mi.HaveExtraLine) return 0;
  return FOwner->ScaleInt(FOwner->MenuSupport.ExtraLineWidth);
}

// The item's own bitmap wins, then the parent's submenu images, then the menu's images, then the
// default size. Submenu images report a height of 0, so in ItemHeight the text alone decides the
// row's height.
TSize TsSkinableMenus::ItemGlyphSize(TMenuItem* Item) {
  if (Item->Bitmap() && !Item->Bitmap()->Empty()) return TSize{Item->Bitmap()->Width(), Item->Bitmap()->Height()};
  if (Item->Parent() && Item->Parent()->SubMenuImages()) return TSize{Item->Parent()->SubMenuImages()->Width(), 0};
  TMenu* menu = Item->GetParentMenu();
  if (menu && menu->Images()) return TSize{menu->Images()->Width(), menu->Images()->Height()};
  return TSize{kDefaultGlyphSize, kDefaultGlyphSize};
}

// The length test keeps a caption made of one single marker from counting as both its first and
// last character.
bool TsSkinableMenus::IsCaptionItem(TMenuItem* Item) {
  const String& c = Item->Caption();
  return c.size() >= 2 && c.front() == kCaptionMarker && c.back() == kCaptionMarker;
}

// The scan starts at 1 because a break on the very first item opens no second column. With a break
// on item 3, items 0 to 2 give true, and item 3 and those after it give false.
bool TsSkinableMenus::InFirstColumn(TMenuItem* Item) {
  TMenuItem* parent = Item->Parent();
  if (!parent) return true;
  const int index = parent->IndexOf(Item);
  for (int i = 1; i <= index; ++i)
    if (parent->Items(i)->Break() != mbNone) return false;
  return true;
}

// Bold replaces the whole style set rather than adding to it. The height is scaled after the font
// is assigned, and KeepFace comes after both, so that it stores the font as it will be used.
void TsSkinableMenus::SetItemFont(TCanvas* Canvas, TMenuItem* Item, bool /*IsCaption*/, bool Bold) {
  (void)Item;
  Canvas->Font()->Assign(CaptionFont());
  if (Bold) Canvas->Font()->SetStyle(TFontStyles{fsBold});
  if (FOwner) Canvas->Font()->SetHeight(FOwner->ScaleInt(Canvas->Font()->Height(), FOwner->SysFontScale));
  KeepFace(Canvas->Font());
  Canvas->TextExtent("");  // selects the font into the DC for the DrawText calls that follow
}

// Holds on to copies of recently used fonts so that their faces stay open between measurements.
// Fonts are told apart by name, height and style; a ninth combination pushes out the oldest.
void TsSkinableMenus::KeepFace(TFont* Font) {
  constexpr size_t kMaxKept = 8;
  for (const auto& f : FFaceKeepers)
    if (f->Name() == Font->Name() && f->Height() == Font->Height() && f->Style() == Font->Style()) return;
  if (FFaceKeepers.size() >= kMaxKept) FFaceKeepers.erase(FFaceKeepers.begin());
  auto kept = std::make_unique<TFont>();
  kept->Assign(Font);
  // A font opens its face when first measured with.
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, kept->Handle());
  SIZE size;
  GetTextExtentPoint32(dc, "x", 1, &size);
  // The kept font must be out of the DC before the DC goes, as its handle lives on in
  // FFaceKeepers.
  SelectObject(dc, old);
  DeleteDC(dc);
  FFaceKeepers.push_back(std::move(kept));
}

// A divider is always 2 high. Otherwise the taller of text and glyph counts: text of 15 and a
// glyph of 16 give 16 + 2 * Margin + 2. A caption item ignores the glyph.
int TsSkinableMenus::ItemHeight(TCanvas* Canvas, TMenuItem* Item) {
  if (Item->Caption() == "-") return 2;
  SetItemFont(Canvas, Item, false, Item->Default());
  const int h = TextRectSize(Canvas, CalcText(Item), 800).cy;
  if (IsCaptionItem(Item)) return h + 2 * Margin + 3;
  return std::max(h, int(ItemGlyphSize(Item).cy)) + 2 * Margin + 2;
}

// The tallest column decides. An item with a break closes the running column and starts the next
// with its own height: 20, 20, then a break with 20, 20, 20 gives max(40, 60) = 60. Hidden items
// count for nothing.
int TsSkinableMenus::PopupHeight(TCanvas* Canvas, TMenuItem* Item) {
  TMenuItem* parent = Item->Parent();
  if (!parent) return 0;
  int best = 0, column = 0;
  for (int i = 0; i < parent->Count(); ++i) {
    TMenuItem* it = parent->Items(i);
    if (!it->Visible()) continue;
    const int h = ItemHeight(Canvas, it);
    if (it->Break() != mbNone) {
      best = std::max(best, column);
      column = h;
    } else {
      column += h;
    }
  }
  return std::max(best, column);
}

int TsSkinableMenus::PopupWidth(TCanvas* Canvas, TMenuItem* Item) {
  RECT clip;
  // A canvas with a clip area already has the popup's width, so the items are measured only when
  // the clip box is empty.
  if (GetClipBox(Canvas->Handle(), &clip) != NULLREGION) return clip.right - clip.left;
  TMenuItem* parent = Item->Parent();
  if (!parent) return 0;
  int sum = 0, column = 0;
  // Measuring an item asks the program for its data, which may free these menus or the menu.
  const TFreeWatch self(Lifetime()), menu(parent->Lifetime());
  // Each column is as wide as its widest item. Widths 100 and 80, then a break with 120, give sum
  // = 100 + 12 + 4 = 116 and a result of 120 + 12 + 116 = 248.
  for (int i = 0; i < parent->Count(); ++i) {
    TMenuItem* it = parent->Items(i);
    if (!it->Visible()) continue;
    int w = 0, h = 0;
    // No endless recursion arises: sMeasureItem calls GetMenuInfo without a canvas, which only
    // looks in the cache and never comes back here.
    sMeasureItem(it, Canvas, w, h);
    if (self.Gone() || menu.Gone()) return -1;
    if (it->Break() != mbNone) {
      sum += column + 12 + 4;
      column = 0;
    }
    column = std::max(column, w);
  }
  return column + 12 + sum;
}

// False means that the handler said so or that it freed this object, so callers test their own
// TFreeWatch as well before touching a member. On return, Visible tells whether the popup gets an
// extra line.
bool TsSkinableMenus::FetchExtraLine(TMenuItem* FirstItem, bool& Visible) {
  ExtraLineData& x = ExtraLine();  // the process's own: it outlives the menus
  Visible = false;
  if (FirstItem && FirstItem->GetName() == "SkinSelectItem") return true;
  x.Glyph.reset();
  Visible = true;
  if (FOwner && FOwner->OnGetMenuExtraLineData) {
    x.Guard = true;
    x.Section = "EXTRALINE";
    x.Caption = "Use OnGetExtraLineData event";
    const TFreeWatch self(Lifetime());
    const bool first = FOwner->OnGetMenuExtraLineData(FirstItem, x.Section, x.Caption, x.Glyph, Visible);
    x.Caption = StripHotkey(x.Caption);  // drawn as an item's caption: "&&" shows one "&"
    // From here to the return only the process-wide data may be touched, as the handler may have
    // freed this object.
    if (!Visible) x.Glyph.reset();
    x.Guard = false;
    return first && !self.Gone();
  }
  return true;
}

void TsSkinableMenus::sMeasureItem(TObject* Sender, TCanvas* ACanvas, int& Width, int& Height) {
  auto* item = dynamic_cast<TMenuItem*>(Sender);
  if (!item || (item->ComponentState() & csDestroying)) return;
  SkinnedMenuMeasured = true;
  // With no canvas this is a pure lookup. A background that already exists answers whether there
  // is an extra line, which saves asking the program once more for every item.
  TacMenuInfo* mi = GetMenuInfo(item, nullptr, nullptr);
  it = item->Caption() == "-" ? smDivider : IsCaptionItem(item) ? smCaption : smNormal;
  bool lineVisible = false;
  if (mi) {
    lineVisible = mi->HaveExtraLine;
  } else if (!ExtraLine().Guard && FOwner && !(FOwner->ComponentState() & csDesigning)) {
    TMenuItem* first = item->Parent() && item->Parent()->Count() > 0 ? item->Parent()->Items(0) : item;
    // The handler may free these menus, the first item or the one measured (another than the first).
    const TFreeWatch self(Lifetime()), measured(item->Lifetime());
    // Width and Height stay as they came in when the handler has freed something needed below.
    if ((!FetchExtraLine(first, lineVisible) && self.Gone()) || measured.Gone()) return;
  }
  SetItemFont(ACanvas, item, false, item->Default());
  String text;
  int width = 800;
  if (it == smCaption) {
    text = item->Caption();
    // A caption item is measured against its own full width, so it does not wrap; other items wrap
    // at 800.
    width = ACanvas->TextWidth(text);
  } else if (it == smNormal) {
    text = item->Caption() + ShortCutToText(item->ShortCut());
  }
  if (FOwner && FOwner->OnGetPopupItemData) {
    TacMenuItemData data{ACanvas->Font()};
    const TFreeWatch self(Lifetime());
    if (!FOwner->OnGetPopupItemData(item, TOwnerDrawState(), data) || self.Gone()) return;
    // The handler may have changed the canvas font through data, so it is selected into the DC
    // again before DrawText measures with it.
    ACanvas->TextExtent("");
  }
  const int glyph = ItemGlyphSize(item).cx;
  if (!text.empty()) {
    Width = 2 * glyph + TextRectSize(ACanvas, text, width).cx + 3 * Margin + Spacing;
    if (NoBorder()) Width -= 2 * BorderWidth;
  } else {
    Width = 2 * glyph + 3 * Margin + Spacing;
  }
  // The extra line takes up room at the popup's left edge, so only first-column items are widened
  // by it; widening the others would add its width once per column.
  if (lineVisible && (InFirstColumn(item) || item->MenuIndex() == 0) && FOwner && FOwner->MenuSupport.UseExtraLine)
    Width += FOwner->ScaleInt(FOwner->MenuSupport.ExtraLineWidth);
  Height = ItemHeight(ACanvas, item);
}

void TsSkinableMenus::sMeasureLineItem(TObject* Sender, TCanvas* ACanvas, int& Width, int& Height) {
  auto* item = dynamic_cast<TMenuItem*>(Sender);
  if (!item) return;
  Height = GetSystemMetrics(SM_CYMENU) - 1;
  SetItemFont(ACanvas, item, false, false);
  Width = ACanvas->TextWidth(StripHotkey(item->Caption()));  // as drawn: "&&" shows one "&"
  TMenu* menu = item->GetParentMenu();
  // The menu's image list goes before the item's own bitmap, and either adds its width plus a gap
  // of 6.
  if (menu && menu->Images() && item->ImageIndex() >= 0) Width += menu->Images()->Width() + 6;
  else if (!item->Bitmap()->Empty()) Width += item->Bitmap()->Width() + 6;
}

// ---- Popup backgrounds ----

TacMenuInfo* TsSkinableMenus::GetMenuInfo(TMenuItem* Item, TCanvas* aCanvas, HWND aWnd) {
  // A popup is identified by its first item, so all items of one popup share a single entry. The
  // window is compared only when no item is given.
  auto find = [&]() -> TacMenuInfo* {
    for (TacMenuInfo& mi : Cache()) {
      if (Item) {
        TMenuItem* first = Item->Parent() && Item->Parent()->Count() > 0 ? Item->Parent()->Items(0) : Item;
        if (mi.FirstItem == first) return &mi;
      } else if (aWnd && mi.Wnd == aWnd) {
        return &mi;
      }
    }
    return nullptr;
  };
  TacMenuInfo* mi = find();
  if (!mi && aCanvas && Item) {
    int w, h;
    RECT r{};
    // An existing window gives the true size; otherwise the size is added up from the items, with
    // the border on both sides. A window that is already gone gives 0 by 0, for which
    // PrepareMenuBG paints nothing.
    if (aWnd) {
      if (GetWindowRect(aWnd, &r)) w = r.right - r.left, h = r.bottom - r.top;
      else w = h = 0;
    } else {
      const TFreeWatch self(Lifetime()), item(Item->Lifetime());
      w = PopupWidth(aCanvas, Item);
      if (self.Gone() || item.Gone()) return nullptr;
      w += 2 * BorderWidth;
      h = PopupHeight(aCanvas, Item) + 2 * BorderWidth;
    }
    if (!PrepareMenuBG(Item, w, h, aWnd)) return nullptr;
    // Searched again instead of using a pointer from before, since the append may have moved the
    // entries.
    mi = find();
  }
  return mi;
}

// Builds one popup's background and appends it to the cache. False means that a handler freed the
// menus, the item or the strip's picture along the way, and nothing was appended.
bool TsSkinableMenus::PrepareMenuBG(TMenuItem* Item, int Width, int Height, HWND Wnd) {
  TMenuItem* first = Item->Parent() && Item->Parent()->Count() > 0 ? Item->Parent()->Items(0) : Item;
  bool haveExtraLine = false;
  if (FOwner && !(FOwner->ComponentState() & csDesigning)) {
    const TFreeWatch self(Lifetime()), item(Item->Lifetime());
    if ((!FetchExtraLine(first, haveExtraLine) && self.Gone()) || item.Gone()) return false;
  }
  const TacSkinRecords* s = Skin();
  TacMenuInfo mi;
  mi.FirstItem = first;
  mi.HaveExtraLine = haveExtraLine;
  mi.Wnd = Wnd;
  // Negative sizes are clamped to 0; the painting below is then skipped, but the entry is still
  // stored.
  mi.Bmp = NewBitmap32(std::max(Width, 0), std::max(Height, 0));
  TBitmap* bmp = mi.Bmp.get();
  GlyphW = ItemGlyphSize(Item).cx;
  IcoW = RealBorderWidth() + Margin + GlyphW + Spacing - BorderWidth;
  const int main = SectionIndex(ssMainMenu);
  const int sbw = SkinBorderWidth();
  const int extra = ExtraWidth(mi);
  // Corner rectangles left from the previous popup must go, because DrawWndBorder cuts whatever is
  // listed here out of the window.
  ArOR.clear();
  if (s && s->IsValidSkinIndex(main) && bmp->Width() > 0 && bmp->Height() > 0) {
    TCacheInfo ci = EmptyCI;
    const TRect all(0, 0, bmp->Width(), bmp->Height());
    PaintSectionBg(main, ci, 0, all, TPoint(0, 0), bmp, s, -1, -1, clFuchsia);
    const int ico = FOwner ? s->GetSkinIndex(FOwner->MenuSupport.IcoLineSkin) : -1;
    if (s->IsValidSkinIndex(ico) && Height - 2 * sbw > 0 && IcoW > 0) {
      auto strip = NewBitmap32(IcoW, Height - 2 * sbw);
      TCacheInfo parent;
      // The icon strip is painted with the popup's picture as its parent, at the strip's own
      // offset, so that the background beneath it lines up.
      MakeCacheInfo(bmp, 0, 0, parent);
      PaintSkinItem(ico, parent, -1, -1, s, strip.get(), TPoint(extra + sbw, sbw),
                    TRect(0, 0, strip->Width(), strip->Height()), 0);
      BlitBmp(bmp, extra + sbw, sbw, strip->Width(), strip->Height(), strip.get(), 0, 0);
    }
    const int border = s->gd[size_t(main)].BorderIndex;
    if (s->IsValidImgIndex(border)) PaintMask(bmp, all, EmptyCI, s->ma[size_t(border)], 0, false);
    // The extra line down the left side.
    ExtraLineData& x = ExtraLine();
    const int xs = s->GetSkinIndex(x.Section);
    if (extra > 0 && s->IsValidSkinIndex(xs) && Height - 2 * sbw > 0) {
      auto strip = NewBitmap32(extra, Height - 2 * sbw);
      PaintSkinItem(xs, EmptyCI, -1, -1, s, strip.get(), TPoint(0, 0), TRect(0, 0, strip->Width(), strip->Height()), 0);
      // The distance from the strip's bottom to where the caption starts. Without a glyph it is
      // 12; a glyph 32 high makes it 12 + 32 + 8 = 52, leaving a gap of 8 between the two.
      int bottomGap = 12;
      if (x.Glyph && !x.Glyph->Empty()) {
        bottomGap += x.Glyph->Height() + 8;
        if (!strip->Canvas()->Draw((extra - x.Glyph->Width()) / 2, strip->Height() - 12 - x.Glyph->Height(),
                                   x.Glyph.get()))
          return false;  // the strip's change events freed it
      }
      if (!x.Caption.empty()) {
        TFont* f = FOwner->MenuSupport.ExtraLineFont();
        LOGFONT lf;
        lf.lfHeight = FOwner->ScaleInt(f->Height());
        // Tenths of a degree: -270 degrees equals 90 counter-clockwise, so the text runs upwards.
        // That is why TextOut starts near the bottom and the text's height, not its length,
        // centres it across the strip.
        lf.lfEscapement = lf.lfOrientation = -2700;
        lf.lfWeight = f->Style().Contains(fsBold) ? 700 : 400;
        lf.lfItalic = f->Style().Contains(fsItalic);
        lf.lfUnderline = f->Style().Contains(fsUnderline);
        lf.lfStrikeOut = f->Style().Contains(fsStrikeOut);
        lf.lfQuality = 4;  // antialiased
        std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", f->Name().c_str());
        HFONT font = CreateFontIndirect(&lf);
        HDC dc = strip->Canvas()->Handle();
        HGDIOBJ old = SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, ColorToRGB(s->gd[size_t(xs)].Props[0].FontColor.Color));
        SIZE ts{};
        GetTextExtentPoint32(dc, x.Caption.c_str(), int(x.Caption.size()), &ts);
        TextOut(dc, (extra - ts.cy) / 2, strip->Height() - bottomGap, x.Caption.c_str(), int(x.Caption.size()));
        // The font has to leave the DC before it is deleted, since GDI does not delete an object
        // that is still selected.
        SelectObject(dc, old);
        DeleteObject(font);
      }
      BlitBmp(bmp, sbw, sbw, strip->Width(), strip->Height(), strip.get(), 0, 0);
    }
    // The extra line data outlives this popup, so the glyph is released as soon as it has been
    // painted.
    x.Glyph.reset();
    // Collects the transparent corner rectangles at the top and then at the bottom, which
    // DrawWndBorder removes from the window's region.
    const int corners = s->GetMaskIndex(main, s->gd[size_t(main)].ClassName, "BORDERSMASK");
    if (s->IsValidImgIndex(corners)) {
      const TsMaskData& md = s->ma[size_t(corners)];
      GetMaskTransparentRects(ArOR, bmp->Width(), md, false, 0);
      GetMaskTransparentRects(ArOR, bmp->Width(), md, true, Height - md.WB);
    }
  }
  // The local mi is empty after the move, so the bitmap is reached through the cache from here on.
  // Without a window, as when the popup is only being measured, no border is drawn.
  Cache().push_back(std::move(mi));
  if (Wnd) DrawWndBorder(Wnd, Cache().back().Bmp.get());
  return true;
}

void TsSkinableMenus::DrawWndBorder(HWND Wnd, TBitmap* MenuBmp) {
  if (BorderDrawing || !MenuBmp || !Wnd) return;
  // A window that answers non-zero is updating, and its region and border are left alone.
  if (SendMessageW(Wnd, WM_SKINCOMMAND, SkinCommandWParam(SKC_SETUPDATING), 0) != 0) return;
  SendMessageW(Wnd, WM_SKINCOMMAND, SkinCommandWParam(SKC_MENURGNCHANGED), 0);
  // Setting the region redraws the window and can lead back here; the flag makes such a nested
  // call return at once.
  BorderDrawing = true;
  HRGN rgn = CreateRectRgn(0, 0, MenuBmp->Width(), MenuBmp->Height());
  auto cut = [&](const TRect& r) {
    HRGN piece = CreateRectRgn(r.Left, r.Top, r.Right, r.Bottom);
    CombineRgn(rgn, rgn, piece, RGN_DIFF);
    DeleteObject(piece);
  };
  // Without corner rectangles from the skin, just the top left pixel is cut off.
  if (ArOR.empty()) cut(TRect(0, 0, 1, 1));
  for (const TRect& r : ArOR) cut(r);
  SetWindowRgn(Wnd, rgn, TRUE);  // the window owns the region now
  HDC dc = GetWindowDC(Wnd);
  // The window DC starts at the window's outer corner, not the client area's, so the same
  // coordinates fit both the window and the bitmap.
  CopyBorderStrips(dc, 0, 0, MenuBmp->Width(), MenuBmp->Height(), MenuBmp->Canvas()->Handle(), 0, 0, 3);
  ReleaseDC(Wnd, dc);
  BorderDrawing = false;
}
