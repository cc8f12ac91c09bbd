/*
 * Implements the base classes of the runtime: objects and assignment, pointer lists, bit sets,
 * collections of items and the component ownership tree. List changes are announced through the
 * virtual Notify, which is how an owning list frees its objects. Collection items join and leave
 * through SetCollection, while an update count holds back Update until a group of changes is
 * complete. A component that ends first tells its free-notification partners, then destroys the
 * components it owns, then leaves its owner. Many of these notices run code of derived classes, so
 * the order of unlinking and notifying matters throughout.
 */
#include "platform/rtl/Classes.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>

// ---------------------------------------------------------------------------
// TObject / TPersistent

String TObject::ClassName() const {
  // typeid gives the dynamic type, so derived classes get their own name without an override. The
  // demangled text comes from malloc, hence std::free as the deleter; if demangling fails, the raw
  // name is used.
  const char* mangled = typeid(*this).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  String full = status == 0 && name ? String(name.get()) : String(mangled);
  // Classes inside namespaces report their own name only.
  size_t colon = full.rfind("::", full.find('<'));
  // The search runs backwards from the first '<', so a qualifier within template arguments is not
  // mistaken for the class's own: "a::Box<b::Item>" gives "Box<b::Item>".
  return colon == String::npos ? full : full.substr(colon + 2);
}

// Reached when the target class does not know the source type. The source then gets its chance
// through AssignTo, whose base version raises the error on the target, so an unsupported pair ends
// in EConvertError.
void TPersistent::Assign(TPersistent* Source) {
  if (Source)
    Source->AssignTo(this);
  else
    AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* Dest) { Dest->AssignError(this); }

void TPersistent::AssignError(TPersistent* Source) {
  throw EConvertError(Format("Cannot assign a %s to a %s", {Source ? Source->ClassName() : String("nil"), ClassName()}));
}

String TPersistent::GetNamePath() { return ClassName(); }

// ---------------------------------------------------------------------------
// TList / TObjectList / TThreadList / TBits

namespace {

[[noreturn]] void ListIndexError(int Index) { throw EListError(Format("List index out of bounds (%d)", {Index})); }

}  // namespace

// A derived class's Notify is out of reach once this destructor runs. A derived list that needs
// its own Notify for the remaining items must clear itself in its own destructor.
TList::~TList() { Clear(); }

void* TList::Items(int Index) const {
  if (Index < 0 || Index >= Count()) ListIndexError(Index);
  return FList[Index];
}

void TList::SetItems(int Index, void* Item) {
  if (Index < 0 || Index >= Count()) ListIndexError(Index);
  void* old = FList[Index];
  // Storing the same pointer again must do nothing: in an owning list, the lnDeleted notice would
  // free the object that stays in the list.
  if (old == Item) return;
  FList[Index] = Item;
  if (old) Notify(old, lnDeleted);
  if (Item) Notify(Item, lnAdded);
}

void TList::SetCount(int NewCount) {
  if (NewCount < 0) throw EListError(Format("List count out of bounds (%d)", {NewCount}));
  if (NewCount > Count()) {
    // The new slots are null and are not announced. Shrinking goes through Delete instead, so each
    // dropped item gets its notice.
    FList.resize(NewCount, nullptr);
  } else {
    while (Count() > NewCount) Delete(Count() - 1);
  }
}

int TList::Add(void* Item) {
  FList.push_back(Item);
  if (Item) Notify(Item, lnAdded);
  return Count() - 1;
}

void TList::Insert(int Index, void* Item) {
  // An index equal to Count() is allowed and appends.
  if (Index < 0 || Index > Count()) ListIndexError(Index);
  FList.insert(FList.begin() + Index, Item);
  if (Item) Notify(Item, lnAdded);
}

// Items does the range check. The entry is erased before the notice, so a handler sees the list
// without the item.
void TList::Delete(int Index) {
  void* item = Items(Index);
  FList.erase(FList.begin() + Index);
  if (item) Notify(item, lnDeleted);
}

int TList::Remove(void* Item) {
  int index = IndexOf(Item);
  if (index >= 0) Delete(index);
  return index;
}

void* TList::Extract(void* Item) {
  int index = IndexOf(Item);
  if (index < 0) return nullptr;
  FList.erase(FList.begin() + index);
  // Reported as extracted rather than deleted, so an owning list gives up the object without
  // freeing it.
  Notify(Item, lnExtracted);
  return Item;
}

void TList::Clear() {
  // Last first, so that a Notify that looks at the list sees it shrink consistently.
  while (!FList.empty()) Delete(Count() - 1);
  FList.shrink_to_fit();
}

int TList::IndexOf(const void* Item) const {
  auto it = std::find(FList.begin(), FList.end(), Item);
  return it == FList.end() ? -1 : static_cast<int>(it - FList.begin());
}

void TList::Exchange(int Index1, int Index2) {
  // Both calls serve only as range checks, made before anything is swapped.
  Items(Index1);
  Items(Index2);
  std::swap(FList[Index1], FList[Index2]);
}

// NewIndex is the position after the removal: in A, B, C, D, moving 0 to 2 gives B, C, A, D. Both
// indexes are checked before the erase, so an error leaves the list intact. No notice is sent, as
// nothing enters or leaves.
void TList::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  void* item = Items(CurIndex);
  if (NewIndex < 0 || NewIndex >= Count()) ListIndexError(NewIndex);
  FList.erase(FList.begin() + CurIndex);
  FList.insert(FList.begin() + NewIndex, item);
}

void TList::Pack() { FList.erase(std::remove(FList.begin(), FList.end(), nullptr), FList.end()); }

// A negative result puts the first argument ahead. Items that compare equal keep their order, and
// null entries are passed to Compare as well.
void TList::Sort(const std::function<int(void*, void*)>& Compare) {
  std::stable_sort(FList.begin(), FList.end(), [&](void* a, void* b) { return Compare(a, b) < 0; });
}

void TList::Notify(void*, TListNotification) {}

void TObjectList::Notify(void* Ptr, TListNotification Action) {
  // The pointer went through void*, so it must have been stored as a TObject*; the cast back makes
  // no adjustment for another base class.
  if (OwnsObjects && Action == lnDeleted) delete static_cast<TObject*>(Ptr);
  TList::Notify(Ptr, Action);
}

// The lock is recursive, so a thread that holds the list through LockList can still call this. A
// duplicate raises an error under dupError and is dropped silently under any other setting but
// dupAccept.
void TThreadList::Add(void* Item) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (Duplicates != dupAccept && FList.IndexOf(Item) >= 0) {
    if (Duplicates == dupError) throw EListError("List does not allow duplicates");
    return;
  }
  FList.Add(Item);
}

void TThreadList::Remove(void* Item) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FList.Remove(Item);
}

void TThreadList::Clear() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FList.Clear();
}

// The lock stays held after the return. The same thread must call UnlockList once for each
// LockList and not use the pointer afterwards.
TList* TThreadList::LockList() {
  FLock.lock();
  return &FList;
}

void TThreadList::UnlockList() { FLock.unlock(); }

void TBits::SetSize(int Value) {
  if (Value < 0) throw EListError(Format("Bits index out of range (%d)", {Value}));
  FBits.resize(static_cast<size_t>(Value), false);
}

bool TBits::Bits(int Index) const {
  if (Index < 0 || Index >= Size()) throw EListError(Format("Bits index out of range (%d)", {Index}));
  return FBits[Index];
}

// Unlike reading, writing past the end grows the set: setting bit 20 of 8 bits makes the size 21,
// with bits 8 to 19 false.
void TBits::SetBits(int Index, bool Value) {
  if (Index < 0) throw EListError(Format("Bits index out of range (%d)", {Index}));
  if (Index >= Size()) SetSize(Index + 1);
  FBits[Index] = Value;
}

// Returns the first false bit. When all are set, or there are none, the result is Size(), which
// SetBits accepts and grows to fit.
int TBits::OpenBit() const {
  auto it = std::find(FBits.begin(), FBits.end(), false);
  return static_cast<int>(it - FBits.begin());
}

// ---------------------------------------------------------------------------
// TCollection / TCollectionItem

TCollectionItem::TCollectionItem(TCollection* Collection) { SetCollection(Collection); }

// Deleting an item directly is allowed, since this takes it out of its collection's list.
TCollectionItem::~TCollectionItem() { SetCollection(nullptr); }

// The item leaves the old collection before it enters the new one. RemoveItem and InsertItem
// maintain FCollection, and the new collection gives the item a new ID.
void TCollectionItem::SetCollection(TCollection* Value) {
  if (Value == FCollection) return;
  if (FCollection) FCollection->RemoveItem(this);
  if (Value) Value->InsertItem(this);
}

int TCollectionItem::Index() const {
  if (!FCollection) return -1;
  const auto& items = FCollection->FItems;
  return static_cast<int>(std::find(items.begin(), items.end(), this) - items.begin());
}

void TCollectionItem::SetIndex(int Value) {
  int current = Index();
  if (current < 0 || Value == current) return;
  auto& items = FCollection->FItems;
  // Values out of range are pulled in: with 5 items, 9 becomes 4. The insert follows the erase, so
  // Value is the item's final position.
  Value = std::clamp(Value, 0, static_cast<int>(items.size()) - 1);
  items.erase(items.begin() + current);
  items.insert(items.begin() + Value, this);
  Changed(true);
}

String TCollectionItem::GetDisplayName() { return ClassName(); }

void TCollectionItem::SetDisplayName(const String&) { Changed(false); }

String TCollectionItem::GetNamePath() {
  if (!FCollection) return ClassName();
  return Format("%s[%d]", {FCollection->GetNamePath(), Index()});
}

// While an update is open nothing is reported here, and EndUpdate later sends one Update for the
// whole collection. A null argument means that all items may have changed.
void TCollectionItem::Changed(bool AllItems) {
  if (FCollection && FCollection->FUpdateCount == 0) FCollection->Update(AllItems ? nullptr : this);
}

TPersistent* TCollectionItem::GetOwner() { return FCollection; }

TCollection::TCollection(TCollectionItemClass ItemClass) : FItemClass(std::move(ItemClass)) {}

TCollection::~TCollection() {
  FUpdateCount = 1;  // no Update calls into a collection being torn down
  Clear();
}

TCollectionItem* TCollection::Items(int Index) const {
  if (Index < 0 || Index >= Count()) ListIndexError(Index);
  return FItems[Index];
}

TCollectionItem* TCollection::Add() {
  if (!FItemClass) throw EListError("Collection has no item class");
  // The item joins the collection from its base constructor, before it is
  // what it will be: the change is told once it is made whole.
  BeginUpdate();
  TCollectionItem* item = nullptr;
  try {
    item = FItemClass(this);
  } catch (...) {
    // Closes the update on failure too; otherwise the count would never return to 0 and Update
    // would stay silent from then on.
    EndUpdate();
    throw;
  }
  // Covers an item class whose constructor did not pass the collection on.
  if (item->FCollection != this) item->SetCollection(this);
  EndUpdate();
  return item;
}

TCollectionItem* TCollection::Insert(int Index) {
  // Checked before Add, so a bad index creates no item. Add then appends, and SetIndex moves the
  // item into place.
  if (Index < 0 || Index > Count()) ListIndexError(Index);
  TCollectionItem* item = Add();
  item->SetIndex(Index);
  return item;
}

// The list is not touched here: the item's destructor takes it out through RemoveItem. A deletion
// therefore sends cnDeleting first and cnExtracting after it.
void TCollection::Delete(int Index) {
  TCollectionItem* item = Items(Index);
  Notify(item, cnDeleting);
  delete item;
}

void TCollection::Clear() {
  // An empty collection returns before BeginUpdate, so clearing it causes no Update.
  if (FItems.empty()) return;
  BeginUpdate();
  while (!FItems.empty()) Delete(Count() - 1);
  EndUpdate();
}

// IDs are handed out from a running counter, so an item keeps its ID when its index changes.
TCollectionItem* TCollection::FindItemID(int ID) const {
  for (TCollectionItem* item : FItems)
    if (item->FID == ID) return item;
  return nullptr;
}

void TCollection::BeginUpdate() { ++FUpdateCount; }

void TCollection::EndUpdate() {
  // Only the outermost call reports the change. The count is lowered first because Changed does
  // nothing unless it is 0, and a call without a matching BeginUpdate is ignored.
  if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

void TCollection::Assign(TPersistent* Source) {
  auto* other = dynamic_cast<TCollection*>(Source);
  if (!other) {
    TPersistent::Assign(Source);
    return;
  }
  // Assigning a collection to itself must stop here, since Clear would delete the very items to be
  // copied.
  if (other == this) return;
  BeginUpdate();
  try {
    Clear();
    for (TCollectionItem* item : other->FItems) Add()->Assign(item);
  } catch (...) {
    // Items copied before the failure stay in the collection; only the update count is put back in
    // balance.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

String TCollection::GetNamePath() {
  TPersistent* owner = GetOwner();
  return owner ? owner->GetNamePath() : ClassName();
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

// The item is linked and has its ID before the notice. When it joins from its constructor, its
// derived parts do not exist yet, so handlers must not rely on them.
void TCollection::InsertItem(TCollectionItem* Item) {
  FItems.push_back(Item);
  Item->FCollection = this;
  Item->FID = FNextID++;
  Notify(Item, cnAdded);
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* Item) {
  // Sent while the item is still listed, so a handler can read its index. The unlinking comes
  // before Changed, so that Update no longer finds the item.
  Notify(Item, cnExtracting);
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  if (it != FItems.end()) FItems.erase(it);
  Item->FCollection = nullptr;
  Changed();
}

// ---------------------------------------------------------------------------
// TComponent

TComponent::TComponent(TComponent* AOwner) {
  // The owner's opInsert notice goes out from here, before the constructors of derived classes
  // have run.
  if (AOwner) AOwner->InsertComponent(this);
}

void* TComponent::operator new(std::size_t Size) {
  return ::operator new(Size);
}

void TComponent::operator delete(void* Block) {
  ::operator delete(Block);
}

// A destroying delete gets control before any destructor, so BeforeDestruction runs while the
// object is still whole. The block's address must be taken first: Self may point inside a larger
// object, and dynamic_cast needs a live one.
void TComponent::operator delete(TComponent* Self, std::destroying_delete_t) {
  void* block = dynamic_cast<void*>(Self);  // the most derived object's start
  Self->BeforeDestruction();
  Self->~TComponent();
  ::operator delete(block);
}

// If EndOwnership has already run, it finds both lists empty here and has nothing left to do.
// Leaving the owner comes last.
TComponent::~TComponent() {
  Destroying();
  EndOwnership();
  if (FOwner) FOwner->RemoveComponent(this);
}

namespace {
// Guards every component's list of free notifications: components of different threads may share a
// partner (a database component of each worker thread and the process's default session). It is never
// held while a notification runs. Never destroyed: components go in the static clean-up too.
std::mutex& FreeNotifyLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
}  // namespace

void TComponent::EndOwnership() {
  Destroying();
  // Tell everyone who asked, then forget each other.
  for (;;) {
    // One partner is taken per round and the list read afresh, because a notice may add or remove
    // entries.
    TComponent* other = nullptr;
    {
      std::lock_guard<std::mutex> guard(FreeNotifyLock());
      if (FFreeNotifies.empty()) break;
      other = FFreeNotifies.back();
      FFreeNotifies.pop_back();
      // Both sides are unlinked under the same lock, so the partner will not notify this component
      // when it ends itself.
      RemoveFrom(other->FFreeNotifies, this);
    }
    // Called after the lock is released: Notification calls RemoveFreeNotification, which takes
    // the same non-recursive mutex and would deadlock.
    other->Notification(this, opRemove);
  }
  DestroyComponents();
}

void TComponent::Destroying() { FComponentState |= csDestroying; }

TComponent* TComponent::Components(int Index) const {
  if (Index < 0 || Index >= ComponentCount()) throw EListError(Format("List index out of bounds (%d)", {Index}));
  return FComponents[Index];
}

int TComponent::ComponentIndex() const {
  if (!FOwner) return -1;
  auto it = std::find(FOwner->FComponents.begin(), FOwner->FComponents.end(), this);
  return static_cast<int>(it - FOwner->FComponents.begin());
}

TComponent* TComponent::FindComponent(const String& AName) const {
  // Several components of one owner may be unnamed, so an empty name matches none of them.
  if (AName.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (SameText(c->FName, AName)) return c;
  return nullptr;
}

// Accepts "Edit1" but not "1Edit". A name has to be unique only among the components of the same
// owner, and an empty name is always allowed.
void TComponent::ValidateName(const String& NewName) const {
  if (NewName.empty()) return;
  auto identStart = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  bool valid = identStart(NewName[0]) && std::all_of(NewName.begin(), NewName.end(), [&](char c) {
                 return identStart(c) || (c >= '0' && c <= '9');
               });
  if (!valid) throw EComponentError(Format("''%s'' is not a valid component name", {NewName}));
  if (FOwner) {
    TComponent* other = FOwner->FindComponent(NewName);
    if (other && other != this) throw EComponentError(Format("A component named %s already exists", {NewName}));
  }
}

void TComponent::SetName(const String& NewName) {
  if (NewName == FName) return;
  // Throws before the assignment, so a refused name leaves the old one in place.
  ValidateName(NewName);
  FName = NewName;
}

void TComponent::RemoveFrom(std::vector<TComponent*>& list, TComponent* c) {
  auto it = std::find(list.begin(), list.end(), c);
  if (it != list.end()) list.erase(it);
}

// Only links the two, without checks or notices; InsertComponent adds those. Remove is its
// counterpart.
void TComponent::Insert(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
}

void TComponent::Remove(TComponent* AComponent) {
  AComponent->FOwner = nullptr;
  RemoveFrom(FComponents, AComponent);
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->FOwner == this) return;
  // The name clash is checked before the component leaves its old owner, so an error leaves it
  // where it was.
  if (!AComponent->FName.empty()) {
    TComponent* other = FindComponent(AComponent->FName);
    if (other) throw EComponentError(Format("A component named %s already exists", {AComponent->FName}));
  }
  if (AComponent->FOwner) {
    // The old owner's notices run its components' Notification, the program's too, which may free this owner
    // or the component: nothing of either is touched then.
    const TFreeWatch self(Lifetime()), component(AComponent->Lifetime());
    AComponent->FOwner->RemoveComponent(AComponent);
    if (self.Gone() || component.Gone()) return;
  }
  Insert(AComponent);
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->FOwner != this) return;
  // The notices run the components' Notification, the program's too, which may free this owner or the
  // component (whose end takes it out of this owner's list itself).
  const TFreeWatch self(Lifetime()), component(AComponent->Lifetime());
  // The notice is sent while the component is still owned, so handlers can still reach it through
  // its owner.
  Notification(AComponent, opRemove);
  if (self.Gone() || component.Gone()) return;
  Remove(AComponent);
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponent* child = FComponents.back();
    // Detached before the delete, so the child's destructor finds no owner and does not call back
    // into RemoveComponent. Reading the last entry afresh each round allows for a child that frees
    // its siblings.
    Remove(child);
    delete child;
  }
}

// The link is mutual: each component is put in the other's list, so whichever ends first tells the
// other. Checking one list for duplicates is enough, because both change together under the lock.
void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  std::lock_guard<std::mutex> guard(FreeNotifyLock());
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(AComponent);
    AComponent->FFreeNotifies.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  std::lock_guard<std::mutex> guard(FreeNotifyLock());
  RemoveFrom(FFreeNotifies, AComponent);
  RemoveFrom(AComponent->FFreeNotifies, this);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // The component is going away or leaving its owner, so any link to it is dropped before the news
  // is passed down.
  if (Operation == opRemove && AComponent) RemoveFreeNotification(AComponent);
  // A handler may free components of ours; walk by index and re-check.
  for (int i = ComponentCount() - 1; i >= 0; --i) {
    // If handlers cut 5 components to 2 while i is 4, the next round has i = 3, sets it to 2, and
    // the loop's decrement goes on at 1, the last one left.
    if (i >= ComponentCount()) {
      i = ComponentCount();
      continue;
    }
    FComponents[i]->Notification(AComponent, Operation);
  }
}

