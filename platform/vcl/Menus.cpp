// Menu items, main menus and popup menus over the window layer's menus.

#include "platform/vcl/Menus.h"

#include <algorithm>
#include <utility>

#include "platform/vcl/Forms.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/TypInfo.h"

namespace {

// Command ids are unique across every menu, so that a window can tell whose item was chosen.
// They are handed out round the whole range before one comes back, so that a late WM_COMMAND
// is unlikely to reach a newer item.
std::vector<bool>& UsedCommands() {
  // Allocated once and not deleted, so a menu item destroyed while the program's statics are torn
  // down can still give its id back.
  static auto* used = new std::vector<bool>(0x10000, false);
  return *used;
}

// Searches from a cursor that stays between calls. An id freed a moment ago therefore waits until
// the cursor has come round again. With next at 0xFFFF and that id free, the call returns 0xFFFF
// and the following search starts at 1.
WORD AllocateCommand() {
  std::vector<bool>& used = UsedCommands();
  static WORD next = 1;
  for (int tries = 0; tries < 0xFFFF; ++tries) {
    const WORD id = next;
    next = next == 0xFFFF ? 1 : WORD(next + 1);
    if (!used[id]) {
      used[id] = true;
      return id;
    }
  }
  // The cursor skips 0, so 0 can stand for "no id left" after all 65535 others were found taken.
  return 0;
}

// The popup menus alive now, in order of creation: the constructor adds a menu and the destructor
// takes it out. PopupListProc relies on this to tell live menus from freed ones.
std::vector<TPopupMenu*>& PopupMenus() {
  static auto* list = new std::vector<TPopupMenu*>();
  return *list;
}

// Window procedure of the window that popup menus are tracked with. It offers the message to one
// menu after another until one takes it; what no menu takes goes to the default procedure.
LRESULT PopupListProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  TMessage m{msg, wp, lp, 0};
  // Works on a copy, because an event run by a menu may create or free popup menus and so change
  // the list during the loop.
  std::vector<TPopupMenu*> menus = PopupMenus();
  for (TPopupMenu* menu : menus) {
    auto& live = PopupMenus();
    // A menu in the copy may have been freed by an event of an earlier one. Its pointer is only
    // compared here, not followed, until it is found among the live ones.
    if (std::find(live.begin(), live.end(), menu) == live.end()) continue;
    // A chosen item's OnClick runs within its menu, as a control's message does: a loop nested in it leaves a
    // release of the menu's form to its end.
    const TDispatchScope dispatch(menu);
    if (menu->WindowMessage(m)) return m.Result;
  }
  return DefWindowProcW(wnd, msg, wp, lp);
}

struct KeyName {
  WORD key;
  const char* name;
};
// Keys whose text isn't their own character. The table serves both directions, since
// TextToShortCut also looks keys up through KeyText.
const KeyName kKeyNames[] = {
    {VK_BACK, "BkSp"},  {VK_TAB, "Tab"},   {VK_RETURN, "Enter"}, {VK_ESCAPE, "Esc"},  {VK_SPACE, "Space"},
    {VK_PRIOR, "PgUp"}, {VK_NEXT, "PgDn"}, {VK_END, "End"},      {VK_HOME, "Home"},   {VK_LEFT, "Left"},
    {VK_UP, "Up"},      {VK_RIGHT, "Right"}, {VK_DOWN, "Down"},  {VK_INSERT, "Ins"},  {VK_DELETE, "Del"},
};

// Returns an empty string for a key without a name, which callers take as "no short cut". Digits
// and capital letters have key codes equal to their characters.
String KeyText(WORD key) {
  if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) return String(1, char(key));
  // Covers F1 to F12: VK_F1 + 4 gives "F5", while VK_F1 + 12 falls through to the table and ends
  // up without a name.
  if (key >= VK_F1 && key < VK_F1 + 12) return "F" + std::to_string(key - VK_F1 + 1);
  for (const KeyName& k : kKeyNames)
    if (k.key == key) return k.name;
  return String();
}

}  // namespace

// Takes the accelerator marks out of a caption: "&File" becomes "File" and "A && B" becomes "A &
// B".
String StripHotkey(const String& s) {
  String out;
  for (size_t i = 0; i < s.size(); ++i) {
    // The increment steps over the mark, and the character after it is copied whatever it is. That
    // is how a doubled "&" leaves a single one.
    if (s[i] == '&' && ++i == s.size()) break;  // a last lone "&" shows nothing, as drawn
    out += s[i];
  }
  return out;
}

// ---- Short cuts ----

TShortCut ShortCut(WORD Key, TShiftState Shift) {
  // The low byte holds the key and the modifier flags are added to it; ShortCutToText and
  // IsShortCut take it apart with the same 0xFF mask.
  TShortCut s = TShortCut(Key & 0xFF);
  if (Shift.Contains(ssShift)) s |= scShift;
  if (Shift.Contains(ssCtrl)) s |= scCtrl;
  if (Shift.Contains(ssAlt)) s |= scAlt;
  return s;
}

// Modifiers come out in a fixed order, so Ctrl, Shift and S give "Shift+Ctrl+S" however they were
// entered.
String ShortCutToText(TShortCut Value) {
  const String key = KeyText(Value & 0xFF);
  // Modifiers alone are no short cut: without a named key the whole text is empty.
  if (key.empty()) return String();
  String s;
  if (Value & scShift) s += "Shift+";
  if (Value & scCtrl) s += "Ctrl+";
  if (Value & scAlt) s += "Alt+";
  return s + key;
}

// Strips modifier prefixes in whatever order and letter case they come, then looks the rest up as
// a key name. "ctrl+shift+f5" loses "ctrl+", then "shift+", and "f5" matches the key named "F5".
TShortCut TextToShortCut(const String& Text) {
  TShortCut mods = 0;
  String rest = Text;
  for (;;) {
    // The size test asks for something after the prefix. A bare "Shift+" stays in rest, matches no
    // key name and ends as scNone.
    if (rest.size() > 6 && SameText(rest.substr(0, 6), "Shift+")) {
      mods |= scShift;
      rest = rest.substr(6);
    } else if (rest.size() > 5 && SameText(rest.substr(0, 5), "Ctrl+")) {
      mods |= scCtrl;
      rest = rest.substr(5);
    } else if (rest.size() > 4 && SameText(rest.substr(0, 4), "Alt+")) {
      mods |= scAlt;
      rest = rest.substr(4);
    } else {
      break;
    }
  }
  // Tries the key codes through KeyText instead of a table of its own, so that the texts
  // ShortCutToText writes can be read back. Unnamed codes are skipped, or an empty rest would
  // match the first of them.
  for (int key = 1; key < 256; ++key)
    if (const String t = KeyText(WORD(key)); !t.empty() && SameText(t, rest)) return TShortCut(mods | key);
  return scNone;
}

// ---- TMenuItem ----

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner), FCommand(AllocateCommand()) {}

// Destroying comes first so that Quiet() answers true while the children go, and their removal
// doesn't rebuild a menu that is about to vanish. The item leaves its parent before its own handle
// is destroyed, and its command id is given back last.
TMenuItem::~TMenuItem() {
  Destroying();
  while (!FItems.empty()) delete FItems.back();  // each takes itself out
  if (FParent) FParent->Remove(this);
  if (FHandle) DestroyMenu(FHandle);
  UsedCommands()[FCommand] = false;
}

// Climbs to the root item, the one whose FMenu the TMenu constructor sets. An item that hangs in
// no menu gets nullptr.
TMenu* TMenuItem::GetParentMenu() const {
  const TMenuItem* i = this;
  while (i->FParent) i = i->FParent;
  return i->FMenu;
}

// The root item is an inner detail of TMenu, so an item directly below it names the menu itself as
// its parent.
TComponent* TMenuItem::GetParentComponent() const {
  if (FParent && FParent->FMenu) return FParent->FMenu;
  return FParent;
}

// Takes either a menu, where the item goes below the root, or another item. With nullptr or a
// component of another kind the item is left without a parent.
void TMenuItem::SetParentComponent(TComponent* Value) {
  if (FParent) FParent->Remove(this);
  if (auto* menu = dynamic_cast<TMenu*>(Value)) menu->Items()->Add(this);
  else if (auto* item = dynamic_cast<TMenuItem*>(Value)) item->Add(this);
}

// Decides whether the entry gets MFT_OWNERDRAW, without which the system asks for neither its size
// nor its drawing. A picture is reason enough, since AdvancedDrawItem is what paints it.
bool TMenuItem::IsOwnerDrawn() const {
  TMenu* menu = GetParentMenu();
  return (menu && menu->OwnerDraw()) || OnMeasureItem || OnDrawItem || OnAdvancedDrawItem || HasImage() || HasBitmap();
}

// The direct parent's SubMenuImages go before the menu's Images. A list set further up the tree
// isn't inherited by deeper levels.
TCustomImageList* TMenuItem::ImageList() const {
  if (FParent && FParent->FSubMenuImages) return FParent->FSubMenuImages;
  TMenu* menu = GetParentMenu();
  return menu ? menu->Images() : nullptr;
}

// An index outside the list counts as no image. MeasureItem and AdvancedDrawItem depend on this
// test before they use ImageList() without checking it for nullptr.
bool TMenuItem::HasImage() const {
  TCustomImageList* images = ImageList();
  return images && FImageIndex >= 0 && FImageIndex < images->Count();
}

bool TMenuItem::HasBitmap() const { return FBitmap && !FBitmap->Empty(); }

// Made at first use, so that items without a glyph carry no bitmap. Drawing into it later reaches
// the menu through OnChange. Merely asking for it doesn't make the item owner-drawn, as HasBitmap
// also wants it non-empty.
TBitmap* TMenuItem::Bitmap() {
  if (!FBitmap) {
    FBitmap = std::make_unique<TBitmap>();
    FBitmap->OnChange = [this](TObject*) { Changed(); };
  }
  return FBitmap.get();
}

void TMenuItem::SetBitmap(TBitmap* Value) {
  Bitmap()->Assign(Value);
  Changed();
}

void TMenuItem::SetSubMenuImages(TCustomImageList* Value) {
  if (FSubMenuImages) RemoveFreeNotification(FSubMenuImages);
  FSubMenuImages = Value;
  if (Value) FreeNotification(Value);
  // The children's entries depend on this list: HasImage, and with it their owner-draw type, may
  // change, so the entries below are described anew.
  if (!Quiet()) RebuildTree();
}

void TMenuItem::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // The list is half gone: only forget it (the items draw without images).
  if (Operation == opRemove && AComponent == FSubMenuImages) FSubMenuImages = nullptr;
}

// Goes down the whole subtree. Items that have no handle yet are passed over by RebuildHandle, and
// their entries are described when the handle is made.
void TMenuItem::RebuildTree() {
  RebuildHandle();
  for (TMenuItem* child : FItems) child->RebuildTree();
}

// Fills Info with the item's state for inserting or updating an entry. Info.dwTypeData points into
// Text, so the caller must keep Text alive and unchanged until the menu call that uses Info has
// returned.
void TMenuItem::Describe(MENUITEMINFOW& Info, std::string& Text) {
  Info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_DATA | MIIM_STRING | MIIM_SUBMENU;
  Info.fType = (IsLine() ? MFT_SEPARATOR : 0) | (FRadioItem ? MFT_RADIOCHECK : 0) |
               (FBreak == mbBreak ? MFT_MENUBREAK : FBreak == mbBarBreak ? MFT_MENUBARBREAK : 0) |
               (IsOwnerDrawn() ? MFT_OWNERDRAW : 0);
  Info.fState = (FEnabled ? 0 : MFS_GRAYED) | (FChecked ? MFS_CHECKED : 0) | (FDefault ? MFS_DEFAULT : 0);
  Info.wID = FCommand;
  // The entry's link back to its item: UpdateEntry, MadeByTheFramework and the measuring and
  // drawing messages recognise the item by this value.
  Info.dwItemData = reinterpret_cast<ULONG_PTR>(this);
  Text = FCaption;
  // The tab parts the caption from the short cut's column, as in "Save", a tab, "Ctrl+S".
  if (FShortCut != scNone) Text += "\t" + ShortCutToText(FShortCut);
  Info.dwTypeData = Text.data();
  // With no children left the entry is a plain command again, but the item keeps its submenu's
  // handle: a submenu that empties itself to fill again as it opens (its OnClick) is still the
  // menu that is opening.
  Info.hSubMenu = FItems.empty() ? nullptr : Handle();
}

// Makes the menu handle on demand. Filling it calls Describe for the visible children, which asks
// those with items of their own for their Handle(), so one call on the root builds the submenus
// below it as well.
HMENU TMenuItem::Handle() {
  if (FHandle && !IsMenu(FHandle)) FHandle = nullptr;  // destroyed with the window that showed it
  if (FHandle) return FHandle;
  // The root item leaves the kind of handle to its menu; the other items open as popup menus.
  FHandle = FMenu ? FMenu->CreateMenuHandle() : CreatePopupMenu();
  // FHandle has to be set by now, because RebuildHandle returns at once without it.
  RebuildHandle();
  return FHandle;
}

// Items of a menu handle that the window layer put there itself (a maximised
// MDI child's icon and buttons in the bar, the child list of the window menu)
// carry a picture or no item data; the framework's own name their menu item.
static bool MadeByTheFramework(HMENU Menu, UINT Pos) {
  MENUITEMINFOW mi;
  mi.fMask = MIIM_DATA | MIIM_BITMAP;
  // A failed query answers false, so that an entry which can't be identified is left in place.
  return GetMenuItemInfoW(Menu, Pos, TRUE, &mi) && mi.dwItemData && !mi.hbmpItem;
}

// Takes the framework's own entries out and puts the visible items in again, leaving the entries
// of others where they are. Without a handle there is nothing to do, since Handle() fills a new
// one.
void TMenuItem::RebuildHandle() {
  if (!FHandle) return;
  // The items go back where the first of them stood; with none, after the leading pictures
  // (the child's icon) and before the rest of the items that others added.
  int first = -1;
  // Runs backwards so that a removal doesn't shift the positions still to visit, and first ends as
  // the lowest one removed. With own entries at 1 and 2 between foreign ones at 0 and 3, it
  // removes 2, then 1, and the items go back in from position 1.
  for (int i = GetMenuItemCount(FHandle) - 1; i >= 0; --i)
    if (MadeByTheFramework(FHandle, UINT(i))) {
      // RemoveMenu detaches a submenu without destroying it. The child item still owns that handle
      // and passes it in again below; DeleteMenu would destroy it.
      RemoveMenu(FHandle, UINT(i), MF_BYPOSITION);
      first = i;
    }
  if (first < 0) {
    first = 0;
    // Stops at the first entry without a picture, or at a right-justified one, so that the items
    // land before the buttons at the bar's right end.
    for (MENUITEMINFOW mi; first < GetMenuItemCount(FHandle); ++first) {
      mi.fMask = MIIM_BITMAP | MIIM_FTYPE;
      if (!GetMenuItemInfoW(FHandle, UINT(first), TRUE, &mi) || !mi.hbmpItem || (mi.fType & MFT_RIGHTJUSTIFY)) break;
    }
  }
  UINT pos = UINT(first);
  // The root shows what its menu decides, which for a main menu includes the items merged in;
  // other items show just their own children.
  for (TMenuItem* child : FMenu ? FMenu->ShownItems() : FItems) {
    // Hidden items have no entry, so an item's index in FItems may differ from its position in the
    // menu handle.
    if (!child->FVisible) continue;
    MENUITEMINFOW info;
    std::string text;
    child->Describe(info, text);
    InsertMenuItemW(FHandle, pos++, TRUE, &info);
  }
}

// Tells whether the item, its owner, its menu or the menu's owner is being destroyed. Callers then
// still change their own fields and lists but leave the window's menus alone.
bool TMenuItem::Quiet() const {
  auto gone = [](const TComponent* c) { return c && (c->ComponentState() & csDestroying); };
  const TMenu* menu = GetParentMenu();
  return gone(this) || gone(Owner()) || gone(menu) || (menu && gone(menu->Owner()));
}

// Rewrites this item's entry in the parent's handle. False means that there was no entry to
// rewrite: the parent has no handle, the item is hidden, or it was hidden until now. Changed then
// falls back on a rebuild.
bool TMenuItem::UpdateEntry() {
  // Reads FHandle rather than calling Handle(), so that changing a property doesn't create a menu
  // that nobody has asked for.
  HMENU menu = FParent ? FParent->FHandle : nullptr;
  if (!menu || !FVisible) return false;
  for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
    MENUITEMINFOW mi;
    mi.fMask = MIIM_DATA;
    // Searches by item data, since hidden, merged and foreign entries make the position differ
    // from the item's index.
    if (!GetMenuItemInfoW(menu, UINT(i), TRUE, &mi) || mi.dwItemData != reinterpret_cast<ULONG_PTR>(this)) continue;
    MENUITEMINFOW info;
    std::string text;
    Describe(info, text);
    return SetMenuItemInfoW(menu, UINT(i), TRUE, &info);
  }
  return false;
}

// Common end of the property setters: brings the window's menu in line with the item's fields,
// then tells the menu if it has a handle. The fields must be set before the call.
void TMenuItem::Changed() {
  if (Quiet()) return;
  // Only this item's entry changes: its siblings' entries, and with them what a menu that shows
  // now holds (where each item lies, which one is selected), stay as they are.
  if (!UpdateEntry()) {
    // An entry that appears or goes moves its neighbours, so the parent's entries are laid out
    // again. The root has no parent and rebuilds its own.
    if (FParent) FParent->RebuildHandle();
    else RebuildHandle();
  }
  if (TMenu* menu = GetParentMenu(); menu && menu->HandleAllocated()) menu->MenuChanged();
}

void TMenuItem::SetCaption(const String& Value) {
  if (FCaption == Value) return;
  FCaption = Value;
  Changed();
}
void TMenuItem::SetShortCut(TShortCut Value) {
  FShortCut = Value;
  Changed();
}
void TMenuItem::SetEnabled(bool Value) {
  if (FEnabled == Value) return;
  FEnabled = Value;
  Changed();
}
// Both directions end in a rebuild through Changed: UpdateEntry refuses a hidden item, and for one
// just shown it finds no entry yet.
void TMenuItem::SetVisible(bool Value) {
  if (FVisible == Value) return;
  FVisible = Value;
  Changed();
}
void TMenuItem::SetChecked(bool Value) {
  if (FChecked == Value) return;
  FChecked = Value;
  // The others of the group are cleared before this item's entry is updated, so the menu doesn't
  // show two marks at once.
  if (Value && FRadioItem) UncheckGroup();
  Changed();
}
// At most one item below a parent is the default, so setting one clears its siblings. The loop
// also passes over this item, whose flag is still false at that point.
void TMenuItem::SetDefault(bool Value) {
  if (FDefault == Value) return;
  if (Value && FParent)
    for (TMenuItem* sibling : FParent->FItems)
      if (std::exchange(sibling->FDefault, false) && !Quiet()) sibling->UpdateEntry();
  FDefault = Value;
  Changed();
}
void TMenuItem::SetRadioItem(bool Value) {
  FRadioItem = Value;
  // An item that is already checked when it becomes a radio item takes over its group, as if it
  // had been checked afterwards.
  if (Value && FChecked) UncheckGroup();
  Changed();
}
void TMenuItem::SetImageIndex(int Value) {
  FImageIndex = Value;
  Changed();
}
void TMenuItem::SetBreak(TMenuBreak Value) {
  FBreak = Value;
  Changed();
}

// The group consists of the radio items below the same parent with the same GroupIndex; plain
// check items with that index keep their marks. The exchange stands before Quiet() in the
// condition, so the flag is cleared even when the window's menu is left alone.
void TMenuItem::UncheckGroup() {
  if (!FParent) return;
  for (TMenuItem* sibling : FParent->FItems)
    if (sibling != this && sibling->FRadioItem && sibling->FGroupIndex == FGroupIndex &&
        std::exchange(sibling->FChecked, false) && !Quiet())
      sibling->UpdateEntry();
}

void TMenuItem::Add(TMenuItem* Item) { Insert(Count(), Item); }

// Moves Item here from wherever it was. A null item or the item itself is ignored.
void TMenuItem::Insert(int Index, TMenuItem* Item) {
  if (!Item || Item == this) return;
  if (Item->FParent) Item->FParent->Remove(Item);
  // Clamped after the removal above, because a move within the same parent shortens the list. With
  // three children, Insert(3, first child) finds a count of 2 and puts the item at index 2, the
  // end.
  Index = std::clamp(Index, 0, Count());
  FItems.insert(FItems.begin() + Index, Item);
  Item->FParent = this;
  RebuildHandle();
  // The first child turns this item from a command into a submenu, so its own entry in the parent
  // changes as well.
  Changed();
}

// Detaches the item without freeing it; an item that isn't a child here is ignored. The lists are
// put right before the Quiet() test, since the destructor's loop over the children relies on them
// shrinking during destruction too.
void TMenuItem::Remove(TMenuItem* Item) {
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  if (it == FItems.end()) return;
  FItems.erase(it);
  Item->FParent = nullptr;
  if (Quiet()) return;
  RebuildHandle();
  Changed();
}

// The item's destructor takes it out of FItems. at() throws std::out_of_range for a bad index,
// before anything is deleted.
void TMenuItem::Delete(int Index) { delete FItems.at(size_t(Index)); }

void TMenuItem::Clear() {
  while (!FItems.empty()) delete FItems.back();
}

int TMenuItem::IndexOf(const TMenuItem* Item) const {
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  return it == FItems.end() ? -1 : int(it - FItems.begin());
}

// Looks at the direct children only, ignoring accelerator marks and letter case, so "file" finds
// "&File". The first match wins.
TMenuItem* TMenuItem::Find(const String& ACaption) const {
  const String wanted = StripHotkey(ACaption);
  for (TMenuItem* i : FItems)
    if (SameText(StripHotkey(i->FCaption), wanted)) return i;
  return nullptr;
}

// The one way a choice reaches the program, whether from a command, a short cut or an opening
// submenu. A disabled item stays silent.
void TMenuItem::Click() {
  if (FEnabled && OnClick) (void)OnClick(this);
}

// Works out a size from caption, short cut and glyph, and lets OnMeasureItem have the last word. A
// separator sets just its height and keeps the width passed in.
void TMenuItem::MeasureItem(TCanvas* ACanvas, int& Width, int& Height) {
  if (IsLine()) {
    Height = 8;
  } else {
    String text = StripHotkey(FCaption);
    if (FShortCut != scNone) text += "   " + ShortCutToText(FShortCut);
    Width = ACanvas->TextWidth(text) + GetSystemMetrics(SM_CXMENUCHECK) + 22;
    Height = std::max(GetSystemMetrics(SM_CYMENU), ACanvas->TextHeight("Wg") + 6);
  }
  if (HasBitmap() || HasImage()) {
    const int w = HasBitmap() ? FBitmap->Width() : ImageList()->Width();
    const int h = HasBitmap() ? FBitmap->Height() : ImageList()->Height();
    // The check column is already part of Width, so a glyph adds what it needs beyond that. With a
    // column of 15 pixels a 16 pixel glyph adds 16 + 6 - 15 = 7, and a small one adds nothing.
    Width += std::max(0, w + 6 - GetSystemMetrics(SM_CXMENUCHECK));
    Height = std::max(Height, h + 4);
  }
  if (OnMeasureItem) (void)OnMeasureItem(this, ACanvas, Width, Height);
}

// An event replaces the plain look entirely, and OnAdvancedDrawItem goes before OnDrawItem when
// both are set.
void TMenuItem::AdvancedDrawItem(TCanvas* ACanvas, TRect ARect, TOwnerDrawState State, bool TopLevel) {
  if (OnAdvancedDrawItem) return (void)OnAdvancedDrawItem(this, ACanvas, ARect, State);
  if (OnDrawItem) return (void)OnDrawItem(this, ACanvas, ARect, State.Contains(odSelected));
  // The plain look: the menu's colours, the caption after the check column.
  const bool selected = State.Contains(odSelected);
  // The canvas's change events may free it (and the menu drawn): the drawing stops at the step that says so.
  ACanvas->Brush()->SetColor(selected ? clHighlight : clMenu);
  if (!ACanvas->FillRect(ARect)) return;
  if (IsLine()) {
    const int y = (ARect.Top + ARect.Bottom) / 2;
    ACanvas->Pen()->SetColor(clBtnShadow);
    ACanvas->MoveTo(ARect.Left + 1, y);
    return (void)ACanvas->LineTo(ARect.Right - 1, y);
  }
  // A clear brush lets the text go over the filled background without a box of its own.
  ACanvas->Brush()->SetStyle(bsClear);
  ACanvas->Font()->SetColor(!FEnabled ? clGrayText : selected ? clHighlightText : clMenuText);
  const String text = StripHotkey(FCaption);
  int x = ARect.Left + (TopLevel ? 6 : GetSystemMetrics(SM_CXMENUCHECK) + 6);
  if (HasBitmap() || HasImage()) {
    // The glyph takes the check column; a checked item's glyph is framed.
    const int w = HasBitmap() ? FBitmap->Width() : ImageList()->Width();
    const int h = HasBitmap() ? FBitmap->Height() : ImageList()->Height();
    const int ix = ARect.Left + 3, iy = ARect.Top + (ARect.Height() - h) / 2;
    if (HasBitmap()) {
      if (!ACanvas->Draw(ix, iy, FBitmap.get())) return;
    } else {
      ImageList()->Draw(ACanvas, ix, iy, FImageIndex, FEnabled);
    }
    if (FChecked) {
      ACanvas->Brush()->SetColor(clBtnShadow);
      if (!ACanvas->FrameRect(TRect(ix - 1, iy - 1, ix + w + 1, iy + h + 1))) return;
      // Framing needed a solid colour; the brush goes back to clear for the caption.
      ACanvas->Brush()->SetStyle(bsClear);
    }
    // In a popup the caption moves right only when the glyph outgrows the check column. With
    // ARect.Left 0 and a column of 15, x starts at 21, and a 16 pixel glyph at 3 moves it to 3 +
    // 16 + 6 = 25. In the bar, which has no check column, the caption follows the glyph directly:
    // 3 + 16 + 4 = 23.
    x = std::max(TopLevel ? 0 : x, ix + w + (TopLevel ? 4 : 6));
  }
  return (void)ACanvas->TextOut(x, ARect.Top + (ARect.Height() - ACanvas->TextHeight(text)) / 2, text);
}

// ---- TMenu ----

TMenu::TMenu(TComponent* AOwner) : TComponent(AOwner), FItems(std::make_unique<TMenuItem>(nullptr)) {
  // Marks the root item, which isn't shown itself. GetParentMenu ends at this pointer, and
  // Handle() uses it to make the menu's own kind of handle.
  FItems->FMenu = this;
}

// The items are freed here, while the menu's members still exist, because their destructors reach
// the menu through GetParentMenu. Destroying beforehand keeps them from rebuilding anything.
TMenu::~TMenu() {
  Destroying();
  FItems.reset();
}

HMENU TMenu::Handle() { return FItems->Handle(); }

void TMenu::SetOwnerDraw(bool Value) {
  if (FOwnerDraw == Value) return;
  FOwnerDraw = Value;
  // The flag is part of IsOwnerDrawn for all items, so entries on all levels have to be described
  // again, not just the top one.
  FItems->RebuildTree();
  FItems->Changed();
}

void TMenu::SetImages(TCustomImageList* Value) {
  if (FImages) RemoveFreeNotification(FImages);
  FImages = Value;
  if (Value) FreeNotification(Value);
  // The pointer and the free notification are already up to date here; during destruction the
  // entries aren't worth rebuilding.
  if (FItems->Quiet()) return;
  FItems->RebuildTree();
  FItems->Changed();
}

void TMenu::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FImages) FImages = nullptr;  // half gone: only forget it
}

namespace {
// Searches depth first: an item is tested before its children, and those before its next sibling.
// The starting item itself isn't tested.
TMenuItem* Search(TMenuItem* item, const std::function<bool(TMenuItem*)>& match) {
  for (int i = 0; i < item->Count(); ++i) {
    TMenuItem* c = item->Items(i);
    if (match(c)) return c;
    if (TMenuItem* found = Search(c, match)) return found;
  }
  return nullptr;
}
}  // namespace

// Covers this menu's own items. A merged menu's items are found by that menu, which WindowMessage
// asks next.
TMenuItem* TMenu::FindItem(uintptr_t Value, TFindItemKind Kind) const {
  return Search(FItems.get(), [&](TMenuItem* i) {
    switch (Kind) {
      case fkCommand: return i->Command() == Value;
      // Compares the existing handle and creates none. Items without one are skipped, so that a
      // Value of 0 doesn't match them.
      case fkHandle: return i->FHandle && reinterpret_cast<uintptr_t>(i->FHandle) == Value;
      case fkShortCut: return i->ShortCut() != scNone && i->ShortCut() == Value;
    }
    return false;
  });
}

// Runs the first item with this short cut that could be chosen by hand. True means the key was
// taken, even if the item has no OnClick.
bool TMenu::IsShortCut(WORD Key, TShiftState Shift) {
  const TShortCut wanted = ::ShortCut(Key, Shift);
  if ((wanted & 0xFF) == 0) return false;
  TMenuItem* item = Search(FItems.get(), [&](TMenuItem* i) {
    if (i->ShortCut() != wanted) return false;
    // A disabled or hidden ancestor rules the item out as well. The test is part of the match, so
    // the search goes on to another item with the same short cut.
    for (TMenuItem* p = i; p && p != FItems.get(); p = p->Parent())
      if (!p->Enabled() || !p->Visible()) return false;
    return true;
  });
  if (!item) return false;
  item->Click();
  return true;
}

bool TMenu::DispatchCommand(WORD ACommand) {
  TMenuItem* item = FindItem(ACommand, fkCommand);
  // False lets the caller offer the command to another menu. A disabled item still counts as
  // found, though its Click does nothing.
  if (!item) return false;
  item->Click();
  return true;
}

// A submenu about to open clicks its item, which lets OnClick fill or update it before it shows.
// The menu's own top handle is recognised too, but has no item to click.
bool TMenu::DispatchPopup(HMENU AMenu) {
  TMenuItem* item = FindItem(reinterpret_cast<uintptr_t>(AMenu), fkHandle);
  if (!item) return AMenu == FItems->FHandle;
  item->Click();
  return true;
}

// Asks its own items first and then the merged menu, which passes the message on in the same way.
bool TMenu::WindowMessage(TMessage& Message) {
  if (OwnMessage(Message)) return true;
  TMenu* merged = MergedMenu();
  return merged && merged->WindowMessage(Message);
}

bool TMenu::OwnMessage(TMessage& Message) {
  // The item data is compared with the items of this menu and not followed as a pointer, because
  // the message may concern another menu's entry.
  auto itemOf = [this](ULONG_PTR data) {
    return Search(FItems.get(), [data](TMenuItem* i) { return reinterpret_cast<ULONG_PTR>(i) == data; });
  };
  switch (Message.Msg) {
    case WM_COMMAND:
      // A control's notification carries its window in LParam. Without one, a high word of 0 means
      // a menu and 1 an accelerator; other values aren't for menus.
      if (Message.LParam || HIWORD(Message.WParam) > 1) return false;
      return DispatchCommand(LOWORD(Message.WParam));
    case WM_INITMENUPOPUP:
      if (!DispatchPopup(reinterpret_cast<HMENU>(Message.WParam))) return false;
      Message.Result = 0;
      return true;
    case WM_MEASUREITEM: {
      auto* mis = reinterpret_cast<MEASUREITEMSTRUCT*>(Message.LParam);
      TMenuItem* item = mis && mis->CtlType == ODT_MENU ? itemOf(mis->itemData) : nullptr;
      if (!item) return false;
      // The measuring message brings no DC, so the text is measured on a memory DC in the system's
      // menu font.
      HDC dc = CreateCompatibleDC(nullptr);
      TCanvas canvas;
      canvas.SetHandle(dc);
      NONCLIENTMETRICSW ncm;
      SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0);
      canvas.Font()->SetName(ncm.lfMenuFont.lfFaceName);
      canvas.Font()->SetHeight(ncm.lfMenuFont.lfHeight);
      int width = int(mis->itemWidth), height = int(mis->itemHeight);
      item->MeasureItem(&canvas, width, height);
      // OnMeasureItem may have set a negative size, which would turn into a huge one as UINT.
      mis->itemWidth = UINT(std::max(0, width));
      mis->itemHeight = UINT(std::max(0, height));
      // The canvas lets go of the DC before it is deleted, so it isn't left holding a dead handle.
      canvas.SetHandle(nullptr);
      DeleteDC(dc);
      Message.Result = TRUE;
      return true;
    }
    case WM_DRAWITEM: {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(Message.LParam);
      TMenuItem* item = dis && dis->CtlType == ODT_MENU ? itemOf(dis->itemData) : nullptr;
      if (!item) return false;
      TCanvas canvas;
      canvas.SetHandle(dis->hDC);
      TOwnerDrawState state;
      if (dis->itemState & ODS_SELECTED) state.Include(odSelected);
      if (dis->itemState & ODS_GRAYED) state.Include(odGrayed);
      if (dis->itemState & ODS_DISABLED) state.Include(odDisabled);
      if (dis->itemState & ODS_CHECKED) state.Include(odChecked);
      if (dis->itemState & ODS_DEFAULT) state.Include(odDefault);
      if (dis->itemState & ODS_NOACCEL) state.Include(odNoAccel);
      // Direct children of a main menu's root lie in the bar and are drawn without a check column.
      // This holds for merged items too, since their own menu handles the message and its root is
      // their parent.
      const bool topLevel = item->Parent() == FItems.get() && dynamic_cast<TMainMenu*>(this);
      item->AdvancedDrawItem(&canvas, TRect(dis->rcItem), state, topLevel);
      // The DC belongs to the sender of the message, so the canvas only gives it up.
      canvas.SetHandle(nullptr);
      Message.Result = TRUE;
      return true;
    }
  }
  return false;
}

// ---- TMainMenu ----

TMainMenu::~TMainMenu() {
  // Unmerging rebuilds the other menu's bar without these items while they still exist; they are
  // freed later, in TMenu's destructor. The menu merged into this one just loses its link back.
  if (FMergedInto) FMergedInto->Unmerge(this);
  if (FMerged) FMerged->FMergedInto = nullptr;
}

// Shows Menu's items in this menu's bar, or with nullptr this menu's own again. The items stay
// children of their own menu, and FMerged and FMergedInto are kept as a pair.
void TMainMenu::Merge(TMainMenu* Menu) {
  if (Menu == FMerged || Menu == this) return;
  if (FMerged) FMerged->FMergedInto = nullptr;
  // A menu is shown in one other at a time, so it leaves its former place first.
  if (Menu && Menu->FMergedInto) Menu->FMergedInto->Unmerge(Menu);
  FMerged = Menu;
  if (Menu) Menu->FMergedInto = this;
  // Without a handle nothing needs rebuilding: the links are set, and a handle made later takes
  // its items from ShownItems.
  if (FItems->FHandle && !(ComponentState() & csDestroying)) {
    FItems->RebuildHandle();
    MenuChanged();
  }
}

void TMainMenu::Unmerge(TMainMenu* Menu) {
  if (Menu && Menu == FMerged) Merge(nullptr);
}

// Merges by GroupIndex: a merged item takes the place of all own items of its group, or else goes
// before the first higher group. Own A(0), B(5), C(9) with merged X(5), Y(3), Z(5): X replaces B,
// Y goes before X, and Z goes before C, giving A, Y, X, Z, C.
std::vector<TMenuItem*> TMainMenu::ShownItems() const {
  std::vector<TMenuItem*> out = FItems->FItems;
  if (!FMerged) return out;
  for (TMenuItem* c : FMerged->FItems->FItems) {
    const uint8_t group = c->GroupIndex();
    // The parent test leaves out items merged in earlier, so a second merged item of the same
    // group joins the first instead of replacing it.
    auto ours = [&](TMenuItem* i) { return i->FParent == FItems.get() && i->GroupIndex() == group; };
    if (auto first = std::find_if(out.begin(), out.end(), ours); first != out.end()) {
      // Kept as an index because erasing and inserting invalidate iterators. Nothing before it is
      // removed, so it still names the right place.
      const auto at = first - out.begin();
      out.erase(std::remove_if(out.begin(), out.end(), ours), out.end());
      out.insert(out.begin() + at, c);
      continue;
    }
    auto after = std::find_if(out.begin(), out.end(), [&](TMenuItem* i) { return i->GroupIndex() > group; });
    out.insert(after, c);
  }
  return out;
}

void TMainMenu::MenuChanged() {
  // A child's menu shown in an MDI form's bar: the bar takes the change.
  if (FMergedInto && FMergedInto->FItems->FHandle) {
    // The change reached the entries of this menu's own handle; the bar holds separate entries for
    // the same items, which are made again here.
    FMergedInto->FItems->RebuildHandle();
    FMergedInto->MenuChanged();
  }
  if (FForm && !(FForm->ComponentState() & csDestroying) && FForm->HandleAllocated()) {
    // The system doesn't repaint the bar by itself when its menu changes.
    DrawMenuBar(FForm->Handle());
    FForm->Perform(CM_MENUCHANGED, 0, 0);
  }
}

// ---- TPopupMenu ----

TPopupMenu::TPopupMenu(TComponent* AOwner) : TMenu(AOwner) { PopupMenus().push_back(this); }

// From here on PopupListProc passes this menu over, even in a message that is being handed round
// from its copy of the list.
TPopupMenu::~TPopupMenu() {
  auto& list = PopupMenus();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void TPopupMenu::DoPopup(TObject* Sender) {
  if (OnPopup) (void)OnPopup(Sender);
}

bool TPopupMenu::Popup(int X, int Y) {
  // OnPopup may free the menu: it is not shown then. The menu's loop runs the program's messages (a timer, a
  // posted call, the items' drawing), which may free it too.
  const TFreeWatch self(Lifetime());
  DoPopup(this);
  if (self.Gone()) return false;
  const UINT align = Alignment == paRight ? TPM_RIGHTALIGN : Alignment == paCenter ? TPM_CENTERALIGN : TPM_LEFTALIGN;
  const UINT button = TrackButton == tbRightButton ? TPM_RIGHTBUTTON : TPM_LEFTBUTTON;
  // Runs until the menu closes. The menu's messages go to the shared list window, whose procedure
  // hands them to the popup menus.
  TrackPopupMenu(Handle(), align | button, X, Y, 0, PopupListWindow(), nullptr);
  // The watch is a local, so the answer can be read even when the menu itself has gone.
  return !self.Gone();
}

// One hidden window serves all popup menus. It is made at first use, and again if it was destroyed
// in the meantime.
HWND PopupListWindow() {
  static HWND wnd = nullptr;
  if (IsWindow(wnd)) return wnd;
  WNDCLASSEXW probe;
  if (!GetClassInfoExW(nullptr, "TPUtilWindow", &probe)) {
    WNDCLASSEXW wc;
    wc.lpfnWndProc = PopupListProc;
    wc.lpszClassName = "TPUtilWindow";
    RegisterClassExW(&wc);
  }
  wnd = CreateWindowExW(WS_EX_TOOLWINDOW, "TPUtilWindow", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  // The class may be the one the other utility windows registered first (with the default
  // procedure): the list's own procedure goes on its window, or no menu hears of measuring
  // and drawing its items.
  SetWindowLongPtrW(wnd, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(&PopupListProc)));
  return wnd;
}

// Answers whether a menu was shown for the control; false leaves the request to the caller.
bool ShowPopupMenuOf(TControl* Control, TPopupMenu* Menu, LPARAM ScreenPoint) {
  if (!Menu || !Menu->AutoPopup) return false;
  TPoint p(GET_X_LPARAM(ScreenPoint), GET_Y_LPARAM(ScreenPoint));
  // A position of -1 means that the menu was asked for by keyboard, so there is no mouse point and
  // the control names one.
  if (ScreenPoint == -1) p = Control->ContextPopupPoint();
  // Set before Popup, so that OnPopup and the items' events can tell which control the menu was
  // opened for.
  Menu->PopupComponent = Control;
  (void)Menu->Popup(p.X, p.Y);  // shown, whether the menu (or the control) lives on or not
  return true;
}

// Narrows a component to the kind a property takes. nullptr passes through, so that a property can
// be cleared; a component of another kind raises EPropertyError with its name.
template <class T>
T* CheckedMenu(TComponent* Component, const char* Kind) {
  if (!Component) return nullptr;
  if (auto* m = dynamic_cast<T*>(Component)) return m;
  throw EPropertyError(Format("%s is not a %s", {Component->GetName(), String(Kind)}));
}
static TCustomImageList* CheckedImageList(TComponent* Component) {
  return CheckedMenu<TCustomImageList>(Component, "TCustomImageList");
}
TPopupMenu* CheckedPopupMenu(TComponent* Component) { return CheckedMenu<TPopupMenu>(Component, "TPopupMenu"); }
TMainMenu* CheckedMainMenu(TComponent* Component) { return CheckedMenu<TMainMenu>(Component, "TMainMenu"); }

// ---- Published properties ----

void RegisterMenuClasses() {
  // The setters go through the item's own Set methods where there are such, so a value loaded from
  // a definition updates groups and menu entries as one set in code does.
  RegisterPropertyClass<TMenuItem, TComponent>(
      "TMenuItem",
      {StrProp<TMenuItem>("Caption", [](TMenuItem* i) { return i->Caption(); },
                          [](TMenuItem* i, const String& v) { i->SetCaption(v); }),
       IntProp<TMenuItem>("ShortCut", [](TMenuItem* i) { return int(i->ShortCut()); },
                          [](TMenuItem* i, int v) { i->SetShortCut(TShortCut(v)); }),
       BoolProp<TMenuItem>("Enabled", [](TMenuItem* i) { return i->Enabled(); }, [](TMenuItem* i, bool v) { i->SetEnabled(v); }),
       BoolProp<TMenuItem>("Visible", [](TMenuItem* i) { return i->Visible(); }, [](TMenuItem* i, bool v) { i->SetVisible(v); }),
       BoolProp<TMenuItem>("Checked", [](TMenuItem* i) { return i->Checked(); }, [](TMenuItem* i, bool v) { i->SetChecked(v); }),
       BoolProp<TMenuItem>("Default", [](TMenuItem* i) { return i->Default(); }, [](TMenuItem* i, bool v) { i->SetDefault(v); }),
       BoolProp<TMenuItem>("RadioItem", [](TMenuItem* i) { return i->RadioItem(); },
                           [](TMenuItem* i, bool v) { i->SetRadioItem(v); }),
       IntProp<TMenuItem>("GroupIndex", [](TMenuItem* i) { return int(i->GroupIndex()); },
                          [](TMenuItem* i, int v) { i->SetGroupIndex(uint8_t(v)); }),
       IntProp<TMenuItem>("ImageIndex", [](TMenuItem* i) { return i->ImageIndex(); },
                          [](TMenuItem* i, int v) { i->SetImageIndex(v); }),
       ComponentProp<TMenuItem>("SubMenuImages", [](TMenuItem* i) { return i->SubMenuImages(); },
                                [](TMenuItem* i, TComponent* v) { i->SetSubMenuImages(CheckedImageList(v)); }),
       EnumProp<TMenuItem, TMenuBreak>("Break", {"mbNone", "mbBreak", "mbBarBreak"}, [](TMenuItem* i) { return i->Break(); },
                                       [](TMenuItem* i, TMenuBreak v) { i->SetBreak(v); }),
       StrProp<TMenuItem>("Hint", [](TMenuItem* i) { return i->Hint; }, [](TMenuItem* i, const String& v) { i->Hint = v; }),
       EventProp<TMenuItem>("OnClick", &TMenuItem::OnClick),
       EventProp<TMenuItem>("OnMeasureItem", &TMenuItem::OnMeasureItem),
       EventProp<TMenuItem>("OnDrawItem", &TMenuItem::OnDrawItem),
       EventProp<TMenuItem>("OnAdvancedDrawItem", &TMenuItem::OnAdvancedDrawItem)});
  RegisterPropertyClass<TMenu, TComponent>(
      "TMenu", {BoolProp<TMenu>("OwnerDraw", [](TMenu* m) { return m->OwnerDraw(); }, [](TMenu* m, bool v) { m->SetOwnerDraw(v); }),
                ComponentProp<TMenu>("Images", [](TMenu* m) { return m->Images(); },
                                     [](TMenu* m, TComponent* v) { m->SetImages(CheckedImageList(v)); })});
  // Adds nothing of its own; OwnerDraw and Images come from TMenu, named here as the base.
  RegisterPropertyClass<TMainMenu, TMenu>("TMainMenu", {});
  RegisterPropertyClass<TPopupMenu, TMenu>(
      "TPopupMenu",
      {BoolProp<TPopupMenu>("AutoPopup", [](TPopupMenu* m) { return m->AutoPopup; }, [](TPopupMenu* m, bool v) { m->AutoPopup = v; }),
       EnumProp<TPopupMenu, TPopupAlignment>("Alignment", {"paLeft", "paRight", "paCenter"},
                                             [](TPopupMenu* m) { return m->Alignment; },
                                             [](TPopupMenu* m, TPopupAlignment v) { m->Alignment = v; }),
       EnumProp<TPopupMenu, TTrackButton>("TrackButton", {"tbRightButton", "tbLeftButton"},
                                          [](TPopupMenu* m) { return m->TrackButton; },
                                          [](TPopupMenu* m, TTrackButton v) { m->TrackButton = v; }),
       SetProp<TPopupMenu, TMenuAnimations>(
           "MenuAnimation", {"maLeftToRight", "maRightToLeft", "maTopToBottom", "maBottomToTop", "maNone"},
           [](TPopupMenu* m) { return m->MenuAnimation; }, [](TPopupMenu* m, TMenuAnimation v) { m->MenuAnimation = v; }),
       EventProp<TPopupMenu>("OnPopup", &TPopupMenu::OnPopup)});
}
