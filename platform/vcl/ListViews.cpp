/*
 * Drives the Windows list view and header controls from components whose columns, rows and
 * sections live in collections. These are the lasting copy: setters store a value and send it on
 * if there is a window, CreateHandleDone sends everything to a new window, and DestroyWnd reads
 * back what only the old one knew. Notices come the other way through WndProc and become events. A
 * message or an event can run program code that frees the row or the whole control, so code that
 * goes on afterwards checks a TFreeWatch or the event's answer.
 */
#include "platform/vcl/ListViews.h"

#include <algorithm>

#include "platform/vcl/TypInfo.h"

namespace {

// Maps an alignment to a column format. The header sections use it too, which works because the
// HDF_ values for left, right and centre equal the LVCFMT_ ones.
int AlignmentFormat(TAlignment a) {
  switch (a) {
    case taRightJustify: return LVCFMT_RIGHT;
    case taCenter: return LVCFMT_CENTER;
    default: return LVCFMT_LEFT;
  }
}

// The CDIS_ bits are tested one by one, so several can hold at once: a selected row with the focus
// gives cdsSelected and cdsFocused.
TCustomDrawState DrawState(UINT itemState) {
  TCustomDrawState s;
  if (itemState & CDIS_SELECTED) s.Include(cdsSelected);
  if (itemState & CDIS_GRAYED) s.Include(cdsGrayed);
  if (itemState & CDIS_DISABLED) s.Include(cdsDisabled);
  if (itemState & CDIS_CHECKED) s.Include(cdsChecked);
  if (itemState & CDIS_FOCUS) s.Include(cdsFocused);
  if (itemState & CDIS_DEFAULT) s.Include(cdsDefault);
  if (itemState & CDIS_HOT) s.Include(cdsHot);
  return s;
}

}  // namespace

// Sub-items that send every change to their row. A change's OnChanging or OnChange may free the row
// with its sub-items: each change watches them and sends nothing once they are gone.
class TListSubItems : public TStringList {
 public:
  explicit TListSubItems(TListItem* AOwner) : FOwner(AOwner) {}
  int Add(const String& S) override {
    const TFreeWatch self(Lifetime());
    const int index = TStringList::Add(S);
    if (self.Gone()) return index;
    return Synced(index);
  }
  int AddObject(const String& S, TObject* AObject) override {
    const TFreeWatch self(Lifetime());
    const int index = TStringList::AddObject(S, AObject);
    if (self.Gone()) return index;
    return Synced(index);
  }
  // An insert shifts the later strings, so their cells are sent again too: inserting at 1 into
  // three strings makes four and sends cells 1, 2 and 3.
  void Insert(int Index, const String& S) override {
    const TFreeWatch self(Lifetime());
    TStringList::Insert(Index, S);
    if (self.Gone()) return;
    return (void)SyncFrom(Index, Count());
  }
  void InsertObject(int Index, const String& S, TObject* AObject) override {
    const TFreeWatch self(Lifetime());
    TStringList::InsertObject(Index, S, AObject);
    if (self.Gone()) return;
    return (void)SyncFrom(Index, Count());
  }
  void Delete(int Index) override {
    const TFreeWatch self(Lifetime());
    TStringList::Delete(Index);
    if (self.Gone()) return;
    // Runs one past the new end to blank the cell that lost its string: deleting index 0 of three
    // leaves two strings and sends cells 0, 1 and 2, the last one empty.
    return (void)SyncFrom(Index, Count() + 1);
  }
  void Clear() override {
    // Taken before the strings go, since afterwards the number of cells to blank would be lost.
    const int n = Count();
    const TFreeWatch self(Lifetime());
    TStringList::Clear();
    if (self.Gone()) return;
    return (void)SyncFrom(0, n);
  }
  void Exchange(int Index1, int Index2) override {
    const TFreeWatch self(Lifetime());
    TStringList::Exchange(Index1, Index2);
    if (self.Gone()) return;
    if (!FOwner->SyncSubItem(Index1)) return;
    return (void)FOwner->SyncSubItem(Index2);
  }
  void Move(int CurIndex, int NewIndex) override {
    const TFreeWatch self(Lifetime());
    TStringList::Move(CurIndex, NewIndex);
    if (self.Gone()) return;
    // Cells before the lower of the two positions keep their texts; moving 3 to 1 sends cell 1 and
    // those after it.
    return (void)SyncFrom(std::min(CurIndex, NewIndex), Count());
  }

 protected:
  void Put(int Index, const String& S) override {
    const TFreeWatch self(Lifetime());
    TStringList::Put(Index, S);
    if (self.Gone()) return;
    return (void)FOwner->SyncSubItem(Index);
  }

 private:
  int Synced(int Index) {
    (void)SyncFrom(Index, Count());  // the index answers either way
    return Index;
  }
  // Cells from..to-1 (cells beyond the strings are emptied). Each cell sent runs the list view's
  // WindowProc, which may free the row (and these sub-items with it): answers whether they still live.
  [[nodiscard]] bool SyncFrom(int From, int To) {
    for (int k = From; k < To; ++k)
      if (!FOwner->SyncSubItem(k)) return false;
    return true;
  }
  // The row that made this list and owns it. String k here is the window's sub-item k + 1, because
  // sub-item 0 is the caption.
  TListItem* FOwner;
};

// ---- TListColumn ----

TListColumn::TListColumn(TCollection* Collection) : TCollectionItem(Collection) {
  // The collection announced the item before it was a column: the window hears of it here.
  if (TCustomListView* lv = ListView()) {
    lv->InsertWindowColumn(Index(), this);
    lv->ResizeAutoColumns();
  }
}

TCustomListView* TListColumn::ListView() const {
  auto* columns = static_cast<TListColumns*>(Collection());
  return columns ? columns->Owner() : nullptr;
}

// Sends the parts named in mask; the window ignores the other fields of the structure. Without a
// window nothing is lost, as InsertWindowColumn reads the same fields later. The image flag is
// part of the format, so it is worked out again from FImageIndex.
void TListColumn::Sync(UINT mask) {
  TCustomListView* lv = ListView();
  if (!lv || !lv->HandleAllocated()) return;
  LVCOLUMNW col;
  col.mask = mask;
  col.pszText = FCaption.data();
  col.cx = FWidth;
  col.fmt = AlignmentFormat(FAlignment) | (FImageIndex >= 0 ? LVCFMT_IMAGE : 0);
  col.iImage = FImageIndex;
  SendMessageW(lv->Handle(), LVM_SETCOLUMNW, WPARAM(Index()), LPARAM(&col));
}

void TListColumn::SetCaption(const String& Value) {
  FCaption = Value;
  Sync(LVCF_TEXT);
}

// Also refreshes FWidth from the window, and some callers want just that: DestroyWnd and the
// WM_NOTIFY case of WndProc call it and drop the answer.
int TListColumn::Width() {
  TCustomListView* lv = ListView();
  // The user may have sized it; a column the window has not taken yet keeps its own width.
  if (lv && lv->HandleAllocated() && Index() < lv->FWindowColumns)
    FWidth = int(SendMessageW(lv->Handle(), LVM_GETCOLUMNWIDTH, WPARAM(Index()), 0));
  return FWidth;
}

void TListColumn::SetWidth(int Value) {
  // The limits are applied maximum first, so MinWidth wins if they cross; a MaxWidth of 0 means
  // none. With 50 and 200 as limits, 300 becomes 200 and 20 becomes 50. A negative value asks for
  // automatic sizing and passes both tests unchanged.
  if (MaxWidth > 0) Value = std::min(Value, MaxWidth);
  if (Value >= 0) Value = std::max(Value, MinWidth);
  TCustomListView* lv = ListView();
  if (lv && lv->HandleAllocated() && Value < 0) {
    // The window measures the texts.
    SendMessageW(lv->Handle(), LVM_SETCOLUMNWIDTH, WPARAM(Index()), MAKELPARAM(Value, 0));
    // Keeps the measured width in place of the negative request.
    FWidth = int(SendMessageW(lv->Handle(), LVM_GETCOLUMNWIDTH, WPARAM(Index()), 0));
    return;
  }
  FWidth = std::max(0, Value);
  Sync(LVCF_WIDTH);
  // A fixed column's new width changes what is left for the auto-sized ones.
  if (lv && !FAutoSize) lv->ResizeAutoColumns();
}

void TListColumn::SetAlignment(TAlignment Value) {
  FAlignment = Value;
  Sync(LVCF_FMT);
}

// Switching it off leaves the column at the width it last got; the remaining auto-sized columns
// share the room anew.
void TListColumn::SetAutoSize(bool Value) {
  FAutoSize = Value;
  if (TCustomListView* lv = ListView()) lv->ResizeAutoColumns();
}

void TListColumn::SetImageIndex(int Value) {
  FImageIndex = Value;
  // The format goes along because LVCFMT_IMAGE is set or cleared there: going from -1 to 2 sets
  // it, going back clears it.
  Sync(LVCF_IMAGE | LVCF_FMT);
}

void TListColumn::Assign(TPersistent* Source) {
  auto* c = dynamic_cast<TListColumn*>(Source);
  if (!c) return TCollectionItem::Assign(Source);
  FCaption = c->FCaption;
  FWidth = c->FWidth;
  FAlignment = c->FAlignment;
  FAutoSize = c->FAutoSize;
  FImageIndex = c->FImageIndex;
  MinWidth = c->MinWidth;
  MaxWidth = c->MaxWidth;
  Tag = c->Tag;
  Sync(LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_IMAGE);
}

// ---- TListColumns ----

TListColumns::TListColumns(TCustomListView* AOwner) : TCollection(ItemClassOf<TListColumn>()), FOwner(AOwner) {}

TPersistent* TListColumns::GetOwner() { return FOwner; }

void TListColumns::Notify(TCollectionItem* Item, TCollectionNotification Action) {
  // Additions are left to the column's constructor. A column is deleted from the window only if
  // the window has it, and the count goes down with it, so FWindowColumns stays the number of
  // columns the window holds.
  if (Action != cnAdded && FOwner->HandleAllocated() && Item->Index() < FOwner->FWindowColumns) {
    SendMessageW(FOwner->Handle(), LVM_DELETECOLUMN, WPARAM(Item->Index()), 0);
    --FOwner->FWindowColumns;
  }
}

void TListColumns::Update(TCollectionItem* Item) {
  // Whole-collection changes come while an item is still being made; each column sends its own.
  if (Item) static_cast<TListColumn*>(Item)->Sync(LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_IMAGE);
}

// ---- TListItem ----

TListItem::TListItem(TListItems* AOwner) : FOwner(AOwner), FSubItems(std::make_unique<TListSubItems>(this)) {}

TListItem::~TListItem() = default;

TCustomListView* TListItem::ListView() const { return FOwner ? FOwner->Owner() : nullptr; }

int TListItem::Index() const { return FOwner ? FOwner->IndexOf(this) : -1; }

// Gives the window only if this item can be addressed there: it needs an owner, a window and a
// place in FItems. The setters use it to choose between sending a value and just storing it.
HWND TListItem::Window() const {
  TCustomListView* lv = ListView();
  return lv && lv->HandleAllocated() && Index() >= 0 ? lv->Handle() : nullptr;
}

void TListItem::SetCaption(const String& Value) {
  // Stored first, so that a caption set without a window is there when InsertWindowItem reads it.
  FCaption = Value;
  if (HWND h = Window()) {
    LVITEMW it;
    it.iSubItem = 0;
    it.pszText = FCaption.data();
    SendMessageW(h, LVM_SETITEMTEXTW, WPARAM(Index()), LPARAM(&it));
  }
}

// Answers whether the row still lives; without a window there is nothing to send and the answer is
// true. An index past the strings sends an empty text, which is how cells left behind by a delete
// are blanked. The text is a local copy, so it stays valid while the message runs, even if a
// handler changes the strings.
bool TListItem::SyncSubItem(int SubIndex) {
  HWND h = Window();
  if (!h) return true;
  String text = SubIndex < FSubItems->Count() ? FSubItems->Strings(SubIndex) : String();
  LVITEMW it;
  it.iSubItem = SubIndex + 1;
  it.pszText = text.data();
  const TFreeWatch self(Lifetime());
  SendMessageW(h, LVM_SETITEMTEXTW, WPARAM(Index()), LPARAM(&it));
  return !self.Gone();
}

void TListItem::SetImageIndex(int Value) {
  FImageIndex = Value;
  if (HWND h = Window()) {
    LVITEMW it;
    it.mask = LVIF_IMAGE;
    it.iItem = Index();
    it.iImage = Value;
    SendMessageW(h, LVM_SETITEMW, 0, LPARAM(&it));
  }
}

// While there is a window its states are the true ones, as the user changes them there; FState
// counts only without one. DestroyWnd copies the states back into it.
int TListItem::StateBits() const {
  if (HWND h = Window()) return int(SendMessageW(h, LVM_GETITEMSTATE, WPARAM(Index()), LVIS_SELECTED | LVIS_FOCUSED));
  return int(FState);
}

// Stores the bit and also sends it to an existing window. Without one, selecting row 2 while row 0
// is selected clears row 0 unless MultiSelect is on, and giving a row the focus takes it from the
// others in either mode. Switching a bit off touches no other row.
void TListItem::SetStateBit(UINT bit, bool on) {
  FState = on ? (FState | bit) : (FState & ~bit);
  if (HWND h = Window()) {
    LVITEMW it;
    it.state = on ? bit : 0;
    it.stateMask = bit;
    SendMessageW(h, LVM_SETITEMSTATE, WPARAM(Index()), LPARAM(&it));
  } else if (TCustomListView* lv = on ? ListView() : nullptr) {
    // Without a window the single-selection and single-focus rules are kept here.
    for (TListItem* other : FOwner->FItems)
      if (other != this && (bit == LVIS_FOCUSED || !lv->MultiSelect())) other->FState &= ~bit;
  }
}

bool TListItem::Selected() const { return StateBits() & LVIS_SELECTED; }
void TListItem::SetSelected(bool Value) { SetStateBit(LVIS_SELECTED, Value); }
bool TListItem::Focused() const { return StateBits() & LVIS_FOCUSED; }
void TListItem::SetFocused(bool Value) { SetStateBit(LVIS_FOCUSED, Value); }

// Frees this item by way of its list, so the caller must not use it afterwards. An item without an
// owner is left as it is.
void TListItem::Delete() {
  if (FOwner) FOwner->Delete(Index());
}

TRect TListItem::DisplayRect(TDisplayCode Code) const {
  // LVM_GETITEMRECT reads the wanted part from the left field and then overwrites the rectangle,
  // so Code must have the number of the matching LVIR_ value.
  RECT r{int(Code), 0, 0, 0};
  HWND h = Window();
  if (!h || !SendMessageW(h, LVM_GETITEMRECT, WPARAM(Index()), LPARAM(&r))) return TRect();
  return TRect(r.left, r.top, r.right, r.bottom);
}

void TListItem::MakeVisible(bool PartialOK) {
  if (HWND h = Window()) SendMessageW(h, LVM_ENSUREVISIBLE, WPARAM(Index()), PartialOK);
}

void TListItem::Update() {
  if (HWND h = Window()) SendMessageW(h, LVM_UPDATE, WPARAM(Index()), 0);
}

void TListItem::Assign(TPersistent* Source) {
  auto* other = dynamic_cast<TListItem*>(Source);
  if (!other) return TPersistent::Assign(Source);
  Data = other->Data;
  // Read now because the source may be freed by the handlers below; after the sub-items only this
  // item has to be alive.
  const int image = other->FImageIndex;
  // The caption's and the sub-items' cells run the list view's WindowProc and the sub-items' OnChange, which
  // may free this item, the other or their list views: the assignment stops there.
  const TFreeWatch self(Lifetime()), source(other->Lifetime());
  SetCaption(other->FCaption);
  if (self.Gone() || source.Gone()) return;
  FSubItems->Assign(other->FSubItems.get());
  if (self.Gone()) return;
  SetImageIndex(image);
}

// ---- TListItems ----

TListItems::~TListItems() {
  for (TListItem* item : FItems) {
    // Cuts the way back to a list that is being destroyed; the item then finds no list view and no
    // index.
    item->FOwner = nullptr;
    delete item;
  }
}

TPersistent* TListItems::GetOwner() { return FOwner; }

TListItem* TListItems::Item(int Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(Format("List index out of bounds (%d)", {Index}));
  return FItems[size_t(Index)];
}

int TListItems::IndexOf(const TListItem* Value) const {
  auto it = std::find(FItems.begin(), FItems.end(), Value);
  return it == FItems.end() ? -1 : int(it - FItems.begin());
}

// The index is clamped, so 10 in a list of three appends at 3. The item enters FItems before the
// window gets it, because SyncSubItem finds its row number there. The list owns the item; null is
// returned if a handler freed it while the window took it.
TListItem* TListItems::Insert(int Index) {
  Index = std::clamp(Index, 0, Count());
  auto* item = new TListItem(this);
  FItems.insert(FItems.begin() + Index, item);
  if (!FOwner->HandleAllocated()) return item;
  const TFreeWatch made(item->Lifetime());
  if (!FOwner->InsertWindowItem(Index, item) || made.Gone()) return nullptr;
  return item;
}

void TListItems::Delete(int Index) {
  TListItem* item = Item(Index);
  // The window's row goes first, while the item is still in FItems, so the LVN_DELETEITEM notice
  // can be turned into an OnDeletion with a live item. Without a window the event is called
  // directly.
  if (FOwner->HandleAllocated()) {
    const TFreeWatch self(Lifetime()), row(item->Lifetime());
    SendMessageW(FOwner->Handle(), LVM_DELETEITEM, WPARAM(Index), 0);  // OnDeletion comes from the window
    // The list view's WindowProc may have freed it (and its items), or deleted the item itself.
    if (self.Gone() || row.Gone()) return;
  } else if (FOwner->OnDeletion) {
    if (!FOwner->OnDeletion(FOwner, item)) return;  // the handler freed the list view and its items
  }
  const int at = IndexOf(item);  // the handler may have changed the list
  if (at >= 0) FItems.erase(FItems.begin() + at);
  item->FOwner = nullptr;
  delete item;
}

void TListItems::Clear() {
  if (FOwner->HandleAllocated()) {
    const TFreeWatch self(Lifetime());
    SendMessageW(FOwner->Handle(), LVM_DELETEALLITEMS, 0, 0);
    if (self.Gone()) return;  // the list view's WindowProc freed it, and its items with it
  } else if (FOwner->OnDeletion) {
    for (TListItem* item : std::vector<TListItem*>(FItems))
      if (!FOwner->OnDeletion(FOwner, item)) return;
  }
  // Swapped out first, so that FItems does not hold pointers to items already freed.
  std::vector<TListItem*> gone;
  gone.swap(FItems);
  for (TListItem* item : gone) {
    item->FOwner = nullptr;
    delete item;
  }
}

void TListItems::BeginUpdate() {
  if (FUpdateCount++ == 0 && FOwner->HandleAllocated()) SendMessageW(FOwner->Handle(), WM_SETREDRAW, FALSE, 0);
}

void TListItems::EndUpdate() {
  // An extra call is ignored. After two BeginUpdate calls the first EndUpdate goes from 2 to 1 and
  // returns, and the second reaches 0 and turns redrawing on; the repaint shows what changed
  // meanwhile.
  if (FUpdateCount == 0 || --FUpdateCount > 0) return;
  if (FOwner->HandleAllocated()) {
    SendMessageW(FOwner->Handle(), WM_SETREDRAW, TRUE, 0);
    FOwner->Invalidate();
  }
}

void TListItems::Assign(TPersistent* Source) {
  auto* other = dynamic_cast<TListItems*>(Source);
  if (!other) return TPersistent::Assign(Source);
  // Each row sent runs the list view's WindowProc, which may free this list view or the other.
  const TFreeWatch self(Lifetime()), source(other->Lifetime());
  BeginUpdate();
  Clear();
  if (self.Gone()) return;
  for (size_t i = 0; !source.Gone() && i < other->FItems.size(); ++i) {
    TListItem* mine = Add();
    if (self.Gone()) return;
    // The source may have been freed or shortened while the row was added. Leaving by break still
    // reaches EndUpdate, without which redrawing would stay off.
    if (source.Gone() || i >= other->FItems.size()) break;
    if (mine) mine->Assign(other->FItems[i]);
    if (self.Gone()) return;
  }
  EndUpdate();
}

// ---- TCustomListView ----

TCustomListView::TCustomListView(TComponent* AOwner)
    : TWinControl(AOwner), FColumns(this), FItems(this), FCanvas(std::make_unique<TControlCanvas>(this)) {
  // The window reports clicks itself (NM_CLICK); double clicks come through the mouse messages.
  ControlStyle = TControlStyle{csDoubleClicks};
  FColor = clWindow;
  FWidth = 250;
  FHeight = 150;
  SetTabStop(true);
  FSmallLink.OnChange = [this](TObject* Sender) { ImagesChanged(Sender); };
  FLargeLink.OnChange = [this](TObject* Sender) { ImagesChanged(Sender); };
}

TCustomListView::~TCustomListView() {
  Destroying();
  // Keeps OnDeletion quiet for rows that go with the control. The window is destroyed in this body
  // because its last messages may still use FItems and FColumns, which are gone by the time the
  // base class's destructor runs.
  FDeletingAll = true;
  DestroyHandle();
}

void TCustomListView::CreateParams(TCreateParams& Params) {
  TWinControl::CreateParams(Params);
  CreateSubClass(Params, WC_LISTVIEWW);
  static const DWORD views[] = {LVS_ICON, LVS_SMALLICON, LVS_LIST, LVS_REPORT};
  // Without LVS_SHAREIMAGELISTS the window would destroy the image lists as it goes, though they
  // belong to their components. The table above is indexed by FViewStyle: icon, small icon, list,
  // report.
  Params.Style |= LVS_SHAREIMAGELISTS | views[FViewStyle];
  if (!FHideSelection) Params.Style |= LVS_SHOWSELALWAYS;
  if (!FMultiSelect) Params.Style |= LVS_SINGLESEL;
  if (!FColumnClick) Params.Style |= LVS_NOSORTHEADER;
  if (!FShowColumnHeaders) Params.Style |= LVS_NOCOLUMNHEADER;
  if (FBorderStyle != bsNone) Params.ExStyle |= WS_EX_CLIENTEDGE;
}

// Fills a new window from the stored state, in an order that matters: columns come before rows
// because a sub-item text needs its column, and the auto-sized widths come last, when the window
// has the fixed ones. Stops at once if a row's messages freed the list view.
void TCustomListView::CreateHandleDone() {
  TWinControl::CreateHandleDone();
  HWND h = FHandle;
  ApplyExtendedStyle();
  SendMessageW(h, LVM_SETBKCOLOR, 0, LPARAM(ColorToRGB(FColor)));
  SendMessageW(h, LVM_SETTEXTBKCOLOR, 0, LPARAM(ColorToRGB(FColor)));
  SendMessageW(h, LVM_SETTEXTCOLOR, 0, LPARAM(ColorToRGB(FFont.Color())));
  ApplyImageLists();
  for (int i = 0; i < FColumns.Count(); ++i) InsertWindowColumn(i, FColumns.Items(i));
  // A hint that lets the window reserve memory for the rows at once; it adds none.
  SendMessageW(h, LVM_SETITEMCOUNT, WPARAM(FItems.Count()), 0);
  // The making of the window watches this list view across the step (CreateWnd).
  for (int i = 0; i < FItems.Count(); ++i)
    if (!InsertWindowItem(i, FItems.Item(i))) return;
  ResizeAutoColumns();
}

void TCustomListView::DestroyWnd() {
  // Keep what only the window knew: states and user-sized column widths.
  if (FHandle) {
    for (TListItem* item : FItems.FItems) item->FState = UINT(item->StateBits());
    for (int i = 0; i < FColumns.Count(); ++i) FColumns.Items(i)->Width();
  }
  // Restored rather than cleared, since the destructor sets the flag for good before the window
  // goes.
  const bool was = FDeletingAll;
  FDeletingAll = true;  // the rows go with the window, not the items
  TWinControl::DestroyWnd();
  // From here on Width() trusts the stored value, and the next window counts its columns from
  // zero.
  FWindowColumns = 0;
  FDeletingAll = was;
}

void TCustomListView::InsertWindowColumn(int Index, TListColumn* Column) {
  if (!HandleAllocated()) return;
  LVCOLUMNW col;
  col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM | (Column->FImageIndex >= 0 ? LVCF_IMAGE : 0);
  col.pszText = Column->FCaption.data();
  col.cx = std::max(0, Column->FWidth);
  col.fmt = AlignmentFormat(Column->FAlignment) | (Column->FImageIndex >= 0 ? LVCFMT_IMAGE : 0);
  col.iSubItem = Index;
  col.iImage = Column->FImageIndex;
  if (SendMessageW(FHandle, LVM_INSERTCOLUMNW, WPARAM(Index), LPARAM(&col)) >= 0) ++FWindowColumns;
  // A negative width asks the window to measure, which it can do only once the column exists; it
  // was inserted with 0 until then.
  if (Column->FWidth < 0) Column->SetWidth(Column->FWidth);
}

// Sends a whole row: caption, image and states in one message, then the sub-items cell by cell.
// Answers whether the list view still lives, so a freed row alone still gives true and
// TListItems::Insert checks the row separately.
bool TCustomListView::InsertWindowItem(int Index, TListItem* Item) {
  LVITEMW it;
  it.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_STATE;
  it.iItem = Index;
  it.pszText = Item->FCaption.data();
  it.iImage = Item->FImageIndex;
  it.lParam = LPARAM(Item);
  it.state = Item->FState;
  it.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  const TFreeWatch self(this), item(Item->Lifetime());
  SendMessageW(FHandle, LVM_INSERTITEM, 0, LPARAM(&it));
  if (item.Gone()) return !self.Gone();  // the list view goes with its items
  for (int k = 0; k < Item->FSubItems->Count(); ++k)
    if (!Item->SyncSubItem(k)) return !self.Gone();
  return true;
}

void TCustomListView::ApplyExtendedStyle() {
  if (!HandleAllocated()) return;
  const DWORD ex = (FGridLines ? LVS_EX_GRIDLINES : 0) | (FRowSelect ? LVS_EX_FULLROWSELECT : 0);
  // wParam names the two bits that may change, so other extended styles are left alone and a bit
  // missing from ex is switched off.
  SendMessageW(FHandle, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT, LPARAM(ex));
}

void TCustomListView::ApplyImageLists() {
  if (!HandleAllocated()) return;
  SendMessageW(FHandle, LVM_SETIMAGELIST, LVSIL_SMALL, LPARAM(FSmallImages ? FSmallImages->Handle() : nullptr));
  SendMessageW(FHandle, LVM_SETIMAGELIST, LVSIL_NORMAL, LPARAM(FLargeImages ? FLargeImages->Handle() : nullptr));
}

// An image list that dropped its handle, after a change of depth or masking, has a new one now, so
// repainting alone would not do: the handles are sent again.
void TCustomListView::ImagesChanged(TObject*) {
  ApplyImageLists();
  Invalidate();
}

// Divides the room left by the fixed columns among the auto-sized ones. In a client area 400 wide
// with fixed columns of 100 and 60, two auto-sized columns get 240 / 2 = 120; a MinWidth of 150
// raises one to 150. If the fixed columns fill the area the share is 0 and the limits decide.
void TCustomListView::ResizeAutoColumns() {
  if (!HandleAllocated() || FSizingColumns || FViewStyle != vsReport) return;
  int fixed = 0, autos = 0;
  for (int i = 0; i < FColumns.Count(); ++i) autos += FColumns.Items(i)->FAutoSize;
  if (!autos) return;
  for (int i = 0; i < FColumns.Count(); ++i)
    if (!FColumns.Items(i)->FAutoSize) fixed += FColumns.Items(i)->Width();
  // Sending a width can show or hide a scroll bar, and the WM_SIZE that follows would call this
  // method again; the flag ends that nested call.
  FSizingColumns = true;
  RECT client;
  GetClientRect(FHandle, &client);
  const int share = std::max(0, int(client.right) - fixed) / autos;
  for (int i = 0; i < FColumns.Count(); ++i) {
    TListColumn* c = FColumns.Items(i);
    if (!c->FAutoSize) continue;
    int w = std::max(share, c->MinWidth);
    if (c->MaxWidth > 0) w = std::min(w, c->MaxWidth);
    if (w != c->FWidth) {
      c->FWidth = w;
      c->Sync(LVCF_WIDTH);
    }
  }
  FSizingColumns = false;
}

void TCustomListView::SetViewStyle(TViewStyle Value) {
  if (Value == FViewStyle) return;
  FViewStyle = Value;
  if (HandleAllocated()) {
    static const DWORD views[] = {LVS_ICON, LVS_SMALLICON, LVS_LIST, LVS_REPORT};
    const LONG_PTR style = GetWindowLongPtrW(FHandle, GWL_STYLE);
    // The view is a number within the type bits, not a flag of its own, so the old one is cleared
    // first: report is 1 and small icon is 2, and together they would read as 3, list.
    SetWindowLongPtrW(FHandle, GWL_STYLE, (style & ~LONG_PTR(LVS_TYPEMASK)) | LONG_PTR(views[Value]));
    ResizeAutoColumns();
  }
}

namespace {
// Changes a style bit of an existing window without making it again. Without a window nothing is
// needed, as CreateParams reads the option's field when one is made.
void SetStyleBit(TWinControl* c, DWORD bit, bool on) {
  if (!c->HandleAllocated()) return;
  HWND h = c->Handle();
  const LONG_PTR style = GetWindowLongPtrW(h, GWL_STYLE);
  SetWindowLongPtrW(h, GWL_STYLE, on ? (style | LONG_PTR(bit)) : (style & ~LONG_PTR(bit)));
}
}  // namespace

void TCustomListView::SetGridLines(bool Value) {
  FGridLines = Value;
  ApplyExtendedStyle();
}

void TCustomListView::SetRowSelect(bool Value) {
  FRowSelect = Value;
  ApplyExtendedStyle();
}

void TCustomListView::SetHideSelection(bool Value) {
  FHideSelection = Value;
  // The Windows bit says the opposite of the property, as it does in the next two setters, hence
  // the negation.
  SetStyleBit(this, LVS_SHOWSELALWAYS, !Value);
}

void TCustomListView::SetMultiSelect(bool Value) {
  FMultiSelect = Value;
  SetStyleBit(this, LVS_SINGLESEL, !Value);
}

void TCustomListView::SetShowColumnHeaders(bool Value) {
  FShowColumnHeaders = Value;
  SetStyleBit(this, LVS_NOCOLUMNHEADER, !Value);
}

void TCustomListView::SetColumnClick(bool Value) {
  FColumnClick = Value;
  // The header's buttons are fixed when it is made.
  if (HandleAllocated()) RecreateWnd();
}

void TCustomListView::SetBorderStyle(TFormBorderStyle Value) {
  if (Value == FBorderStyle) return;
  FBorderStyle = Value;
  // The border is an extended style chosen in CreateParams, so an existing window is made again to
  // show it.
  if (HandleAllocated()) RecreateWnd();
}

void TCustomListView::SetSmallImages(TCustomImageList* Value) {
  // The link leaves the old list first, as it holds a single Sender. FreeNotification asks to hear
  // of the new list's end, so that Notification can clear the pointer.
  if (FSmallImages) FSmallImages->UnRegisterChanges(&FSmallLink);
  FSmallImages = Value;
  if (Value) {
    Value->RegisterChanges(&FSmallLink);
    Value->FreeNotification(this);
  }
  ApplyImageLists();
}

void TCustomListView::SetLargeImages(TCustomImageList* Value) {
  // The large images have a link of their own, so one list may serve both sizes and still be let
  // go from one of them.
  if (FLargeImages) FLargeImages->UnRegisterChanges(&FLargeLink);
  FLargeImages = Value;
  if (Value) {
    Value->RegisterChanges(&FLargeLink);
    Value->FreeNotification(this);
  }
  ApplyImageLists();
}

void TCustomListView::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  // A list on its way out has already let its links go.
  if (AComponent == FSmallImages) FSmallImages = nullptr;
  if (AComponent == FLargeImages) FLargeImages = nullptr;
  if (AComponent == FSmallImages || AComponent == FLargeImages || !AComponent) return;
  ApplyImageLists();
}

TListItem* TCustomListView::Selected() {
  // WPARAM(-1) starts the search before row 0, so the first selected row is found.
  if (HandleAllocated()) return ItemOf(int(SendMessageW(FHandle, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED)));
  for (TListItem* item : FItems.FItems)
    if (item->FState & LVIS_SELECTED) return item;
  return nullptr;
}

// Makes Value the only selected row, also in a multi-select list, and gives it the focus. Null
// just clears the selection.
void TCustomListView::SetSelected(TListItem* Value) {
  for (TListItem* item : FItems.FItems)
    if (item != Value && item->Selected()) item->SetSelected(false);
  if (Value) {
    Value->SetSelected(true);
    Value->SetFocused(true);
  }
}

int TCustomListView::ItemIndex() {
  TListItem* s = Selected();
  return s ? s->Index() : -1;
}

void TCustomListView::SetItemIndex(int Value) { SetSelected(ItemOf(Value)); }

int TCustomListView::SelCount() {
  if (HandleAllocated()) return int(SendMessageW(FHandle, LVM_GETSELECTEDCOUNT, 0, 0));
  return int(std::count_if(FItems.FItems.begin(), FItems.FItems.end(),
                           [](TListItem* i) { return i->FState & LVIS_SELECTED; }));
}

TListItem* TCustomListView::ItemFocused() {
  if (HandleAllocated()) return ItemOf(int(SendMessageW(FHandle, LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED)));
  for (TListItem* item : FItems.FItems)
    if (item->FState & LVIS_FOCUSED) return item;
  return nullptr;
}

void TCustomListView::SetItemFocused(TListItem* Value) {
  if (Value) Value->SetFocused(true);
}

TListItem* TCustomListView::TopItem() {
  return HandleAllocated() ? ItemOf(int(SendMessageW(FHandle, LVM_GETTOPINDEX, 0, 0))) : nullptr;
}

int TCustomListView::VisibleRowCount() {
  return HandleAllocated() ? int(SendMessageW(Handle(), LVM_GETCOUNTPERPAGE, 0, 0)) : 0;
}

TListItem* TCustomListView::GetItemAt(int X, int Y) {
  if (!HandleAllocated()) return nullptr;
  LVHITTESTINFO info;
  info.pt = POINT{X, Y};
  return ItemOf(int(SendMessageW(FHandle, LVM_HITTEST, 0, LPARAM(&info))));
}

void TCustomListView::Scroll(int DX, int DY) {
  if (HandleAllocated()) SendMessageW(FHandle, LVM_SCROLL, WPARAM(DX), LPARAM(DY));
}

// Answers false only if the handler freed the list view; whether the window should still draw is
// told by DefaultDraw. Stages other than cdPrePaint ask nobody and leave default drawing on. The
// item and sub-item versions below work alike.
bool TCustomListView::CustomDraw(const TRect& ARect, TCustomDrawStage Stage, bool& DefaultDraw) {
  DefaultDraw = true;
  return Stage != cdPrePaint || !OnCustomDraw || OnCustomDraw(this, ARect, DefaultDraw);
}

bool TCustomListView::CustomDrawItem(TListItem* Item, TCustomDrawState State, TCustomDrawStage Stage,
                                     bool& DefaultDraw) {
  DefaultDraw = true;
  return Stage != cdPrePaint || !OnCustomDrawItem || OnCustomDrawItem(this, Item, State, DefaultDraw);
}

bool TCustomListView::CustomDrawSubItem(TListItem* Item, int SubItem, TCustomDrawState State, TCustomDrawStage Stage,
                                        bool& DefaultDraw) {
  DefaultDraw = true;
  return Stage != cdPrePaint || !OnCustomDrawSubItem || OnCustomDrawSubItem(this, Item, SubItem, State, DefaultDraw);
}

// Handles the drawing stages in turn: the answer to the whole-control stage asks for item stages
// if an item or sub-item handler is set, and the answer to an item asks for its sub-items if
// OnCustomDrawSubItem is set. FCanvas borrows the window's device context for the length of one
// notice.
LRESULT TCustomListView::OnCustomDrawNotify(NMLVCUSTOMDRAW* cd) {
  const DWORD stage = cd->nmcd.dwDrawStage;
  FCanvas->SetPaintHandle(cd->nmcd.hdc);
  // The handlers may free the list view, and its canvas with it.
  struct Release {
    TControlCanvas* c;
    bool lives = true;
    // However the method returns, the canvas lets go of the context, which belongs to the window,
    // unless a handler has freed the canvas.
    ~Release() {
      if (lives) c->SetPaintHandle(nullptr);
    }
  } release{FCanvas.get()};
  const TRect rect(cd->nmcd.rc.left, cd->nmcd.rc.top, cd->nmcd.rc.right, cd->nmcd.rc.bottom);
  bool draw = true;
  if (stage == CDDS_PREPAINT) {
    release.lives = CustomDraw(rect, cdPrePaint, draw);
    if (!release.lives || !draw) return CDRF_SKIPDEFAULT;
    return (OnCustomDrawItem || OnCustomDrawSubItem) ? CDRF_NOTIFYITEMDRAW : CDRF_DODEFAULT;
  }
  const bool sub = stage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM);
  if (stage != CDDS_ITEMPREPAINT && !sub) return CDRF_DODEFAULT;
  TListItem* item = ItemOf(int(cd->nmcd.dwItemSpec));
  if (!item) return CDRF_DODEFAULT;
  // The handler colours the item through the canvas's font and brush.
  FCanvas->Font()->Assign(&FFont);
  FCanvas->Brush()->SetColor(FColor);
  const TCustomDrawState state = DrawState(cd->nmcd.uItemState);
  release.lives = sub ? CustomDrawSubItem(item, cd->iSubItem, state, cdPrePaint, draw)
                      : CustomDrawItem(item, state, cdPrePaint, draw);
  if (!release.lives || !draw) return CDRF_SKIPDEFAULT;
  // The handler's choices go back to the window: colours through the notice, the font by selecting
  // it into the context, which CDRF_NEWFONT reports.
  cd->clrText = ColorToRGB(FCanvas->Font()->Color());
  cd->clrTextBk = ColorToRGB(FCanvas->Brush()->Color());
  SelectObject(cd->nmcd.hdc, FCanvas->Font()->Handle());
  return CDRF_NEWFONT | (!sub && OnCustomDrawSubItem ? CDRF_NOTIFYSUBITEMDRAW : 0);
}

void TCustomListView::CNNotify(TMessage& Message) {
  auto* hdr = reinterpret_cast<NMHDR*>(Message.LParam);
  auto* lv = reinterpret_cast<NMLISTVIEW*>(Message.LParam);
  switch (hdr->code) {
    case NM_CUSTOMDRAW:
      Message.Result = OnCustomDrawNotify(reinterpret_cast<NMLVCUSTOMDRAW*>(Message.LParam));
      return;
    case LVN_ITEMCHANGED:
      // Only a flip of the selected bit raises the event: old 0 and new selected plus focused
      // does, while a row that only gains the focus does not.
      if ((lv->uChanged & LVIF_STATE) && ((lv->uNewState ^ lv->uOldState) & LVIS_SELECTED) && OnSelectItem) {
        if (TListItem* item = ItemOf(lv->iItem))
          (void)OnSelectItem(this, item, (lv->uNewState & LVIS_SELECTED) != 0);
      }
      return;
    case LVN_DELETEITEM:
      // Rows that go because the window goes are not deletions for the program; FDeletingAll marks
      // that time.
      if (!FDeletingAll && OnDeletion)
        if (TListItem* item = ItemOf(lv->iItem)) (void)OnDeletion(this, item);
      return;
    case LVN_DELETEALLITEMS:
      // TRUE spares the window from sending LVN_DELETEITEM for each row; FALSE asks for them, so
      // that Clear() raises OnDeletion row by row.
      Message.Result = FDeletingAll || !OnDeletion ? TRUE : FALSE;
      return;
    case LVN_COLUMNCLICK:
      if (OnColumnClick && lv->iSubItem >= 0 && lv->iSubItem < FColumns.Count())
        (void)OnColumnClick(this, FColumns.Items(lv->iSubItem));
      return;
    case NM_CLICK: Click(); return;
    case NM_RCLICK: Message.Result = 0; return;  // the window then asks for the context menu
  }
}

void TCustomListView::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    // CN_NOTIFY is the list view's own notice handed back by its parent, while WM_NOTIFY below
    // comes from the header inside it.
    case CN_NOTIFY: CNNotify(Message); return;
    case WM_SIZE: {
      // Laying out the children runs their code, which may free the list view.
      const TFreeWatch self(this);
      TWinControl::WndProc(Message);
      if (!self.Gone()) ResizeAutoColumns();
      return;
    }
    case WM_NOTIFY: {
      // The header's notice runs its events (a section clicked or resized), which may free the list view.
      const TFreeWatch self(this);
      TWinControl::WndProc(Message);
      if (self.Gone()) return;
      // A header divider dragged by the user: the other auto-sized columns give way.
      auto* hn = reinterpret_cast<NMHEADERW*>(Message.LParam);
      if ((hn->hdr.code == HDN_ENDTRACKW || hn->hdr.code == HDN_DIVIDERDBLCLICKW) && hn->iItem >= 0 &&
          hn->iItem < FColumns.Count()) {
        // Stores the dragged width in FWidth before the rest is shared out.
        FColumns.Items(hn->iItem)->Width();
        ResizeAutoColumns();
      }
      return;
    }
    case CM_COLORCHANGED:
      if (HandleAllocated()) {
        // The window keeps its own copies of these colours, so it has to be given them again; the
        // message then goes on to TWinControl.
        SendMessageW(FHandle, LVM_SETBKCOLOR, 0, LPARAM(ColorToRGB(FColor)));
        SendMessageW(FHandle, LVM_SETTEXTBKCOLOR, 0, LPARAM(ColorToRGB(FColor)));
        Invalidate();
      }
      break;
    case CM_FONTCHANGED:
      if (HandleAllocated()) {
        SendMessageW(FHandle, LVM_SETTEXTCOLOR, 0, LPARAM(ColorToRGB(FFont.Color())));
        Invalidate();
      }
      break;
  }
  TWinControl::WndProc(Message);
}

// ---- THeaderSection ----

THeaderSection::THeaderSection(TCollection* Collection) : TCollectionItem(Collection) {
  if (THeaderControl* h = Header()) h->InsertWindowSection(Index(), this);
}

THeaderControl* THeaderSection::Header() const {
  auto* sections = static_cast<THeaderSections*>(Collection());
  return sections ? sections->Owner() : nullptr;
}

// Adds up the stored widths of the sections before this one: with widths 50, 80 and 30 the third
// starts at 130.
int THeaderSection::Left() const {
  int x = 0;
  for (int i = 0; i < Index(); ++i) x += static_cast<THeaderSection*>(Collection()->Items(i))->FWidth;
  return x;
}

// Sends text, width, format and image together, so any setter can call it after storing its value.
// HDF_OWNERDRAW takes the place of HDF_STRING when the application is to paint the section.
void THeaderSection::Sync() {
  THeaderControl* h = Header();
  if (!h || !h->HandleAllocated() || h->FSyncing) return;
  HDITEMW hi;
  hi.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT | HDI_IMAGE;
  hi.pszText = FText.data();
  hi.cxy = FWidth;
  hi.fmt = AlignmentFormat(FAlignment) | (Style == hsOwnerDraw ? HDF_OWNERDRAW : HDF_STRING) |
           (FImageIndex >= 0 ? HDF_IMAGE : 0);
  hi.iImage = FImageIndex;
  SendMessageW(h->Handle(), HDM_SETITEMW, WPARAM(Index()), LPARAM(&hi));
}

void THeaderSection::SetText(const String& Value) {
  FText = Value;
  Sync();
}

void THeaderSection::SetWidth(int Value) {
  // The upper bound is never below MinWidth, because std::clamp needs its bounds in order. With
  // limits 20 and 100, 150 becomes 100; with 50 and 30, any value becomes 50. Unlike in a list
  // column, a MaxWidth of 0 is a real limit here.
  FWidth = std::clamp(Value, MinWidth, std::max(MinWidth, MaxWidth));
  Sync();
}

void THeaderSection::SetAlignment(TAlignment Value) {
  FAlignment = Value;
  Sync();
}

void THeaderSection::SetImageIndex(int Value) {
  FImageIndex = Value;
  Sync();
}

void THeaderSection::Assign(TPersistent* Source) {
  auto* s = dynamic_cast<THeaderSection*>(Source);
  if (!s) return TCollectionItem::Assign(Source);
  FText = s->FText;
  FWidth = s->FWidth;
  FAlignment = s->FAlignment;
  FImageIndex = s->FImageIndex;
  MinWidth = s->MinWidth;
  MaxWidth = s->MaxWidth;
  AllowClick = s->AllowClick;
  Style = s->Style;
  Sync();
}

THeaderSections::THeaderSections(THeaderControl* AOwner)
    : TCollection(ItemClassOf<THeaderSection>()), FOwner(AOwner) {}

TPersistent* THeaderSections::GetOwner() { return FOwner; }

void THeaderSections::Notify(TCollectionItem* Item, TCollectionNotification Action) {
  // Only removals are handled here; a new section is sent by its own constructor.
  if (Action != cnAdded && FOwner->HandleAllocated()) SendMessageW(FOwner->Handle(), HDM_DELETEITEM, WPARAM(Item->Index()), 0);
}

void THeaderSections::Update(TCollectionItem* Item) {
  if (Item) static_cast<THeaderSection*>(Item)->Sync();
}

// ---- THeaderControl ----

THeaderControl::THeaderControl(TComponent* AOwner) : TWinControl(AOwner), FSections(this) {
  FWidth = 200;
  FHeight = 17;
}

void THeaderControl::CreateParams(TCreateParams& Params) {
  TWinControl::CreateParams(Params);
  CreateSubClass(Params, WC_HEADERW);
  Params.Style |= HDS_BUTTONS | HDS_FULLDRAG | (FHotTrack ? HDS_HOTTRACK : 0);
}

void THeaderControl::CreateHandleDone() {
  TWinControl::CreateHandleDone();
  SendMessageW(FHandle, HDM_SETIMAGELIST, 0, LPARAM(FImages ? FImages->Handle() : nullptr));
  for (int i = 0; i < FSections.Count(); ++i) InsertWindowSection(i, FSections.Items(i));
}

void THeaderControl::InsertWindowSection(int Index, THeaderSection* Section) {
  if (!HandleAllocated()) return;
  HDITEMW hi;
  hi.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT | HDI_IMAGE;
  hi.pszText = Section->FText.data();
  hi.cxy = Section->FWidth;
  hi.fmt = AlignmentFormat(Section->FAlignment) | (Section->Style == hsOwnerDraw ? HDF_OWNERDRAW : HDF_STRING) |
           (Section->FImageIndex >= 0 ? HDF_IMAGE : 0);
  hi.iImage = Section->FImageIndex;
  SendMessageW(FHandle, HDM_INSERTITEMW, WPARAM(Index), LPARAM(&hi));
}

void THeaderControl::SetImages(TCustomImageList* Value) {
  FImages = Value;
  // Asks to be told when the image list is freed, so that Notification can call this again with
  // null and take the handle from the window.
  if (Value) Value->FreeNotification(this);
  if (HandleAllocated()) {
    SendMessageW(FHandle, HDM_SETIMAGELIST, 0, LPARAM(Value ? Value->Handle() : nullptr));
    Invalidate();
  }
}

void THeaderControl::SetHotTrack(bool Value) {
  FHotTrack = Value;
  SetStyleBit(this, HDS_HOTTRACK, Value);
}

void THeaderControl::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FImages) SetImages(nullptr);
}

void THeaderControl::WndProc(TMessage& Message) {
  if (Message.Msg != CN_NOTIFY) return TWinControl::WndProc(Message);
  auto* hn = reinterpret_cast<NMHEADERW*>(Message.LParam);
  // Null for a notice that names no section, such as one with index -1; those are left with result
  // 0.
  THeaderSection* s = hn->iItem >= 0 && hn->iItem < FSections.Count() ? FSections.Items(hn->iItem) : nullptr;
  Message.Result = 0;
  if (!s) return;
  switch (hn->hdr.code) {
    case HDN_ITEMCLICKW:
      if (s->AllowClick && OnSectionClick) (void)OnSectionClick(this, s);
      return;
    case HDN_BEGINTRACKW: case HDN_TRACKW: case HDN_ENDTRACKW: {
      if (!hn->pitem) return;
      // The width is held to the limits before the handler sees it, then written back into the
      // notice.
      int w = std::clamp(hn->pitem->cxy, s->MinWidth, std::max(s->MinWidth, s->MaxWidth));
      const TSectionTrackState state = hn->hdr.code == HDN_BEGINTRACKW ? tsTrackBegin
                                       : hn->hdr.code == HDN_TRACKW     ? tsTrackMove
                                                                        : tsTrackEnd;
      if (OnSectionTrack && !OnSectionTrack(this, s, w, state)) return;
      hn->pitem->cxy = w;
      return;
    }
    case HDN_ITEMCHANGINGW:
      // The limits hold for drags too.
      if (hn->pitem && (hn->pitem->mask & HDI_WIDTH))
        hn->pitem->cxy = std::clamp(hn->pitem->cxy, s->MinWidth, std::max(s->MinWidth, s->MaxWidth));
      return;
    case HDN_ITEMCHANGEDW:
      // SetWidth stores FWidth before it sends, so its own notice finds equal widths and raises no
      // event. A drag from 80 to 95 differs, so 95 is stored and OnSectionResize runs.
      if (hn->pitem && (hn->pitem->mask & HDI_WIDTH) && hn->pitem->cxy != s->FWidth) {
        s->FWidth = hn->pitem->cxy;
        if (OnSectionResize) (void)OnSectionResize(this, s);
      }
      return;
  }
}

// ---- Published properties ----

void RegisterListViewClasses() {
  RegisterImgListClasses();
  using C = TListColumn;
  // MinWidth and MaxWidth are plain fields: setting one does not resize the column, and the limit
  // counts from the next SetWidth or ResizeAutoColumns.
  RegisterPropertyClass<TListColumn>(
      "TListColumn",
      {StrProp<C>("Caption", [](C* c) { return c->Caption(); }, [](C* c, const String& v) { c->SetCaption(v); }),
       IntProp<C>("Width", [](C* c) { return c->Width(); }, [](C* c, int v) { c->SetWidth(v); }),
       EnumProp<C, TAlignment>("Alignment", {"taLeftJustify", "taRightJustify", "taCenter"},
                               [](C* c) { return c->Alignment(); }, [](C* c, TAlignment v) { c->SetAlignment(v); }),
       BoolProp<C>("AutoSize", [](C* c) { return c->AutoSize(); }, [](C* c, bool v) { c->SetAutoSize(v); }),
       IntProp<C>("MinWidth", [](C* c) { return c->MinWidth; }, [](C* c, int v) { c->MinWidth = v; }),
       IntProp<C>("MaxWidth", [](C* c) { return c->MaxWidth; }, [](C* c, int v) { c->MaxWidth = v; }),
       IntProp<C>("ImageIndex", [](C* c) { return c->ImageIndex(); }, [](C* c, int v) { c->SetImageIndex(v); }),
       IntProp<C>("Tag", [](C* c) { return int(c->Tag); }, [](C* c, int v) { c->Tag = v; })});
  using L = TCustomListView;
  // An image property given a component of another kind gets null from dynamic_cast, which takes
  // the images away.
  RegisterPropertyClass<TCustomListView, TWinControl>(
      "TCustomListView",
      {ObjectProp<L>("Columns", pkCollection, [](L* l) { return l->Columns(); }),
       EnumProp<L, TViewStyle>("ViewStyle", {"vsIcon", "vsSmallIcon", "vsList", "vsReport"},
                               [](L* l) { return l->ViewStyle(); }, [](L* l, TViewStyle v) { l->SetViewStyle(v); }),
       BoolProp<L>("GridLines", [](L* l) { return l->GridLines(); }, [](L* l, bool v) { l->SetGridLines(v); }),
       BoolProp<L>("RowSelect", [](L* l) { return l->RowSelect(); }, [](L* l, bool v) { l->SetRowSelect(v); }),
       BoolProp<L>("ReadOnly", [](L* l) { return l->ReadOnly; }, [](L* l, bool v) { l->ReadOnly = v; }),
       BoolProp<L>("HideSelection", [](L* l) { return l->HideSelection(); },
                   [](L* l, bool v) { l->SetHideSelection(v); }),
       BoolProp<L>("MultiSelect", [](L* l) { return l->MultiSelect(); }, [](L* l, bool v) { l->SetMultiSelect(v); }),
       BoolProp<L>("ShowColumnHeaders", [](L* l) { return l->ShowColumnHeaders(); },
                   [](L* l, bool v) { l->SetShowColumnHeaders(v); }),
       BoolProp<L>("ColumnClick", [](L* l) { return l->ColumnClick(); }, [](L* l, bool v) { l->SetColumnClick(v); }),
       EnumProp<L, TFormBorderStyle>("BorderStyle", {"bsNone", "bsSingle"}, [](L* l) { return l->BorderStyle(); },
                                     [](L* l, TFormBorderStyle v) { l->SetBorderStyle(v); }),
       ComponentProp<L>("SmallImages", [](L* l) { return l->SmallImages(); },
                        [](L* l, TComponent* v) { l->SetSmallImages(dynamic_cast<TCustomImageList*>(v)); }),
       ComponentProp<L>("LargeImages", [](L* l) { return l->LargeImages(); },
                        [](L* l, TComponent* v) { l->SetLargeImages(dynamic_cast<TCustomImageList*>(v)); }),
       EventProp<L>("OnCustomDraw", &L::OnCustomDraw), EventProp<L>("OnCustomDrawItem", &L::OnCustomDrawItem),
       EventProp<L>("OnCustomDrawSubItem", &L::OnCustomDrawSubItem), EventProp<L>("OnSelectItem", &L::OnSelectItem),
       EventProp<L>("OnColumnClick", &L::OnColumnClick), EventProp<L>("OnDeletion", &L::OnDeletion)});
  RegisterPropertyClass<TListView, TCustomListView>("TListView", {});

  using S = THeaderSection;
  // Text, Width, Alignment and ImageIndex go through setters and reach an existing window at once;
  // the limits, AllowClick and Style are only stored.
  RegisterPropertyClass<THeaderSection>(
      "THeaderSection",
      {StrProp<S>("Text", [](S* s) { return s->Text(); }, [](S* s, const String& v) { s->SetText(v); }),
       IntProp<S>("Width", [](S* s) { return s->Width(); }, [](S* s, int v) { s->SetWidth(v); }),
       IntProp<S>("MinWidth", [](S* s) { return s->MinWidth; }, [](S* s, int v) { s->MinWidth = v; }),
       IntProp<S>("MaxWidth", [](S* s) { return s->MaxWidth; }, [](S* s, int v) { s->MaxWidth = v; }),
       EnumProp<S, TAlignment>("Alignment", {"taLeftJustify", "taRightJustify", "taCenter"},
                               [](S* s) { return s->Alignment(); }, [](S* s, TAlignment v) { s->SetAlignment(v); }),
       BoolProp<S>("AllowClick", [](S* s) { return s->AllowClick; }, [](S* s, bool v) { s->AllowClick = v; }),
       IntProp<S>("ImageIndex", [](S* s) { return s->ImageIndex(); }, [](S* s, int v) { s->SetImageIndex(v); }),
       EnumProp<S, THeaderSectionStyle>("Style", {"hsText", "hsOwnerDraw"}, [](S* s) { return s->Style; },
                                        [](S* s, THeaderSectionStyle v) { s->Style = v; })});
  using H = THeaderControl;
  RegisterPropertyClass<THeaderControl, TWinControl>(
      "THeaderControl",
      {ObjectProp<H>("Sections", pkCollection, [](H* h) { return h->Sections(); }),
       ComponentProp<H>("Images", [](H* h) { return h->Images(); },
                        [](H* h, TComponent* v) { h->SetImages(dynamic_cast<TCustomImageList*>(v)); }),
       BoolProp<H>("HotTrack", [](H* h) { return h->HotTrack(); }, [](H* h, bool v) { h->SetHotTrack(v); }),
       EventProp<H>("OnSectionClick", &H::OnSectionClick), EventProp<H>("OnSectionResize", &H::OnSectionResize),
       EventProp<H>("OnSectionTrack", &H::OnSectionTrack)});
}
