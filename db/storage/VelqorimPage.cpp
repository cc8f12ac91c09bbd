#include "db/storage/VelqorimPage.h"

#include <unistd.h>

#include <algorithm>
#include <unordered_set>
#include <cstring>
#include <exception>
#include <vector>

#include "db/support/DAZExcept.h"
#include "db/support/DAZMemory.h"
#include "db/support/DAZRandom.h"

TVelqorimPage::~TVelqorimPage() {
  if (OwnBuffer) TABSMemBlock release(PageBuffer);
}


void TVelqorimPage::AllocPageBuffer() {
  if (OwnBuffer) MemoryManager().FreeAndNillMem(PageBuffer);
  PageBuffer = static_cast<uint8_t*>(MemoryManager().AllocMem(PageSize()));
  OwnBuffer = true;
  InitHeader();
}

void TVelqorimPage::FreeAndNilPageBuffer() {
  if (OwnBuffer) MemoryManager().FreeAndNillMem(PageBuffer);
  PageBuffer = nullptr;
}

void TVelqorimPage::ClearPageBuffer() { std::memset(PageBuffer, 0, PageSize()); }

void TVelqorimPage::InitHeader() {
  if (PageHeaderSize() < static_cast<int>(sizeof(TVelqorimDiskPageHeader))) return;
  TVelqorimDiskPageHeader* h = PageHeader();
  std::memcpy(h->Signature, VelqorimPageSignature, sizeof VelqorimPageSignature);
  h->State = 0;
  h->PageType = 0;
  h->NextPageNo = -1;
  h->CRC32 = 0;
  h->CRCType = h->HashType = h->Cipherype = h->MACType = 0;
  h->ObjectID = -1;
  h->RecordID = {-1, 0};
}

void TVelqorimPage::EnlargePageBuffer(int NewSize) {
  if (PageBuffer == nullptr) throw EABSException(20038, "Invalid page buffer. Buffer is Nil");
  if (NewSize < PageSize()) throw EABSException(20039, "Invalid page modification");
  if (OwnBuffer) {
    MemoryManager().ReallocMem(PageBuffer, NewSize);
    return;
  }
  auto* own = static_cast<uint8_t*>(MemoryManager().GetMem(NewSize));
  std::memcpy(own, PageBuffer, PageSize());
  PageBuffer = own;
  OwnBuffer = true;
}

bool TVelqorimPage::Synchronize() {
  if (!PageManager->IsMultiUserDiskStore() || PageHeaderSize() < static_cast<int>(sizeof(TVelqorimDiskPageHeader)))
    return true;
  // A stamp or page that cannot be read again must not leave the stale copy
  // in use: the freed stamp makes the next use read the page again.
  int32_t state = VelqorimFreedPageState;
  const bool stamped = PageManager->ReadPageState(PageNo, state);
  if (ParentList == nullptr) return false;
  if (stamped && state == PageHeader()->State && !ReadDuringCommit) return true;
  if (!PageManager->InternalReadPage(*this)) {
    PageHeader()->State = VelqorimFreedPageState;
    throw EABSException(20299, "Error reading database file page. Page No: %d, type %d",
                        {PageNo, int{PageHeader()->PageType}});
  }
  return ParentList != nullptr;
}

bool TVelqorimPage::GetTableState(int SessionID, TVelqorimTableView& View) const {
  const size_t slot = static_cast<size_t>(SessionID + 2);
  if (SessionID < -2 || slot >= TableStates.size()) return false;
  View = TableStates[slot].View;
  return TableStates[slot].IsTableStateValueAssigned;
}

void TVelqorimPage::SetTableState(int SessionID, const TVelqorimTableView& View) {
  if (SessionID < -2) return;
  const size_t slot = static_cast<size_t>(SessionID + 2);
  if (TableStates.size() <= slot) TableStates.resize(slot + 1);
  TableStates[slot] = {View, true};
}

void TVelqorimPage::ForgetTableState(int SessionID) {
  const size_t slot = static_cast<size_t>(SessionID + 2);
  if (SessionID >= -2 && slot < TableStates.size()) TableStates[slot].IsTableStateValueAssigned = false;
}

// ---------------------------------------------------------------------------

TVelqorimSortedPageList::TVelqorimSortedPageList(int Size) { SetSize(Size); }

int TVelqorimSortedPageList::Position(int32_t Key, bool& Found) const {
  // A place that holds Key, with none before it that does, is Key's place
  // (a number may be in the list twice while a page is replaced).
  for (const std::atomic<int>& hint : FHints) {
    const auto h = static_cast<size_t>(hint.load(std::memory_order_relaxed));
    if (h < static_cast<size_t>(ItemCount) && KeyItems[h] == Key && (h == 0 || KeyItems[h - 1] < Key)) {
      Found = true;
      return static_cast<int>(h);
    }
  }
  // The first place whose key is not below Key, found without branching on
  // the keys: a scan's record pages come in no order a predictor learns.
  int at = 0;
  if (ItemCount > 0) {
    const int32_t* keys = KeyItems.data();
    const int32_t* base = keys;
    for (size_t n = static_cast<size_t>(ItemCount); n > 1;) {
      const size_t half = n / 2;
      base = base[half] < Key ? base + half : base;
      n -= half;
    }
    at = static_cast<int>(base - keys) + (*base < Key ? 1 : 0);
  }
  Found = at < ItemCount && KeyItems[static_cast<size_t>(at)] == Key;
  if (Found) {
    // Any of the hints may go: one lost to another thread's is only a guess less.
    const unsigned next = FNextHint.load(std::memory_order_relaxed);
    FNextHint.store(next + 1, std::memory_order_relaxed);
    FHints[next % HintCount].store(at, std::memory_order_relaxed);
  }
  return at;
}

TVelqorimPage* TVelqorimSortedPageList::Find(int32_t Key) const {
  bool found = false;
  const int i = Position(Key, found);
  return found ? ValueItems[i].Page : nullptr;
}

// Room is kept while the list empties and fills again (a session's dirty
// list does with every commit); it is given back in growing steps only.
void TVelqorimSortedPageList::SetSize(int NewSize) {
  if (NewSize > AllocItemCount) {
    AllocBy = std::min(AllocBy * 2, MaxAllocBy);
    AllocItemCount = AllocItemCount + AllocBy > NewSize ? AllocItemCount + AllocBy : NewSize;
    KeyItems.resize(AllocItemCount);
    ValueItems.resize(AllocItemCount);
  } else if (NewSize < ItemCount && AllocItemCount - NewSize > deAllocBy) {
    deAllocBy = std::min(deAllocBy * 2, MaxAllocBy);
    AllocItemCount = NewSize + AllocBy;
    KeyItems.resize(AllocItemCount);
    ValueItems.resize(AllocItemCount);
    KeyItems.shrink_to_fit();
    ValueItems.shrink_to_fit();
  }
  ItemCount = NewSize;
}

void TVelqorimSortedPageList::Insert(TVelqorimPage* Page) {
  ++LRUCount;
  bool found = false;
  const int i = Position(Page->PageNo, found);
  SetSize(ItemCount + 1);
  std::move_backward(KeyItems.begin() + i, KeyItems.begin() + ItemCount - 1, KeyItems.begin() + ItemCount);
  std::move_backward(ValueItems.begin() + i, ValueItems.begin() + ItemCount - 1, ValueItems.begin() + ItemCount);
  KeyItems[i] = Page->PageNo;
  ValueItems[i] = {Page, LRUCount};
}

void TVelqorimSortedPageList::Delete(int32_t PageNo) {
  if (ItemCount == 0) throw EABSException(20165, "TSortedPageList.Delete - no elements in array!");
  bool found = false;
  const int i = Position(PageNo, found);
  if (!found)
    throw EABSException(20166, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d",
                        {PageNo, ItemCount});
  std::move(KeyItems.begin() + i + 1, KeyItems.begin() + ItemCount, KeyItems.begin() + i);
  std::move(ValueItems.begin() + i + 1, ValueItems.begin() + ItemCount, ValueItems.begin() + i);
  --ItemCount;
  SetSize(ItemCount);
}

void TVelqorimSortedPageList::UpdateLRU(TVelqorimPage* Page) {
  bool found = false;
  const int i = Position(Page->PageNo, found);
  if (!found) throw EABSException(20167, "Page not found");
  ValueItems[i].LRUCount = ++LRUCount;
}

TVelqorimPage* TVelqorimSortedPageList::FirstByLRU() {
  LRULastFound = INT64_MIN;
  return NextByLRU();
}

TVelqorimPage* TVelqorimSortedPageList::NextByLRU() {
  int best = -1;
  for (int i = 0; i < ItemCount; ++i)
    if (ValueItems[i].LRUCount > LRULastFound && (best < 0 || ValueItems[i].LRUCount < ValueItems[best].LRUCount))
      best = i;
  if (best < 0) return nullptr;
  LRULastFound = ValueItems[best].LRUCount;
  return ValueItems[best].Page;
}

// ---------------------------------------------------------------------------

TVelqorimPageManager::TVelqorimPageManager()
    : CacheCapacity(static_cast<int32_t>(
          std::clamp<int64_t>(MemoryManager().GetFreeMemorySize() / 65536, 1, 1000))) {}

TVelqorimPageManager::~TVelqorimPageManager() {
  for (auto& s : FSessions)
    for (int i = 0; i < s.DirtyPages->Count(); ++i) delete s.DirtyPages->Item(i);
  for (int i = 0; i < FSharedPages.Count(); ++i) delete FSharedPages.Item(i);
}

void TVelqorimPageManager::CheckNoUncommittedPages() const {
  for (const auto& s : FSessions)
    if (s.DirtyPages->Count() > 0) throw EABSException(20097, "Cannot free non-commited pages");
}

TVelqorimSessionPageInfo* TVelqorimPageManager::FindSession(int SessionID) {
  for (auto& s : FSessions)
    if (s.SessionID == SessionID) return &s;
  return nullptr;
}

void TVelqorimTakenPages::Append(int32_t PageNo) {
  FAt.emplace(PageNo, FPages.size());
  FPages.push_back(PageNo);
}

void TVelqorimTakenPages::Remove(int32_t PageNo) {
  const auto at = FAt.find(PageNo);
  if (at == FAt.end()) return;
  const size_t i = at->second;
  FAt.erase(at);
  if (i + 1 < FPages.size()) {
    FPages[i] = FPages.back();
    FAt[FPages[i]] = i;
  }
  FPages.pop_back();
}

void TVelqorimTakenPages::Clear() {
  FPages.clear();
  FAt.clear();
}

TVelqorimSessionPageInfo::TVelqorimSessionPageInfo(int32_t ID)
    : SessionID(ID), DirtyPages(std::make_unique<TVelqorimSortedPageList>(0)) {}

TVelqorimSessionPageInfo& TVelqorimPageManager::SessionEntry(int SessionID) {
  if (TVelqorimSessionPageInfo* s = FindSession(SessionID)) return *s;
  return FSessions.emplace_back(SessionID);
}

uint64_t TVelqorimPageManager::CommitsWritten(int SessionID) {
  const TVelqorimSessionPageInfo* s = FindSession(SessionID);
  return s != nullptr ? s->CommitsWritten : 0;
}

void TVelqorimPageManager::FreePage(TVelqorimPage* Page) { delete Page; }

void TVelqorimPageManager::RemovePage(int SessionID, int32_t PageNo) {
  SessionEntry(SessionID).RemovedPageNumbers.push_back(PageNo);
}

void TVelqorimPageManager::CheckCachedPageType(const TVelqorimPage& Page, uint16_t PageType) const {
  if (IgnoreCRCErrors || PageHeaderSize == 0 || PageType == 255) return;
  const uint16_t found = Page.PageHeader()->PageType;
  if (found != PageType)
    throw EABSException(20153, "Invalid page type. Possible data corruption. Expecting type %d, but found %d",
                        {int{PageType}, int{found}});
}

TVelqorimPage* TVelqorimPageManager::GetPage(int SessionID, int32_t PageNo, uint16_t PageType,
                                             bool SynchronizeAllowed) {
  if (SessionID == -1) throw EABSException(20186, "Invalid Session ID");
  auto pin = [&](TVelqorimPage& Page) {
    if (Page.UseCount > 0 && Page.SessionID != SessionID) throw EABSException(20090, "Page is used by other session");
    Page.SessionID = SessionID;
    ++Page.UseCount;
  };
  for (;;) {
    TVelqorimPage* page = SessionEntry(SessionID).DirtyPages->Find(PageNo);
    if (page == nullptr) page = FSharedPages.Find(PageNo);
    if (page == nullptr) {
      auto fresh = std::make_unique<TVelqorimPage>(this);
      fresh->PageNo = PageNo;
      fresh->SessionID = SessionID;
      if (!InternalReadPage(*fresh))
        throw EABSException(20299, "Error reading database file page. Page No: %d, type %d",
                            {PageNo, int{PageType}});
      page = fresh.get();
      page->ParentList = &FSharedPages;
      FSharedPages.Insert(fresh.release());
      CheckCachedPageType(*page, PageType);
      UpdatePageTableState(SessionID, *page);
      pin(*page);
      return page;
    }
    // Pinned before it is read again: that read may put back a commit a dead
    // process cut short, which drops every cached page nobody holds.
    pin(*page);
    bool cached = true;
    try {
      if (page->ParentList == &FSharedPages && SynchronizeAllowed && !IsPageTableStateCurrent(SessionID, *page)) {
        cached = page->Synchronize();
        if (cached) UpdatePageTableState(SessionID, *page);
      }
      // Also for a page cached by a read that accepted any type.
      if (cached) CheckCachedPageType(*page, PageType);
    } catch (...) {
      PutPage(page);
      throw;
    }
    if (cached) return page;
    // Dropped while it was read: the file's page is looked up again.
    PutPage(page);
  }
}

TVelqorimPage* TVelqorimPageManager::AddPage(int SessionID, uint16_t PageType) {
  auto page = std::make_unique<TVelqorimPage>(this);
  TVelqorimSessionPageInfo& session = SessionEntry(SessionID);
  std::vector<int32_t>& reusable = session.ReusablePageNumbers;
  if (!reusable.empty()) {
    page->PageNo = reusable.back();
    page->AllocPageBuffer();
    reusable.pop_back();
  } else {
    InternalAddPage(*page);
  }
  if (page->PageNo == -1) throw EABSException(20064, "Invalid page number");
  page->UseCount = 1;
  page->IsDirty = true;
  page->Reloaded = false;
  if (PageHeaderSize > 0) {
    page->PageHeader()->PageType = PageType;
    page->PageHeader()->State = ABSRandom(0x3FFFFFFF);
  }
  page->ParentList = session.DirtyPages.get();
  page->SessionID = SessionID;
  // A stale copy of a reused number leaves the cache.
  DropSharedCopy(page->PageNo);
  session.AddedPageNumbers.Append(page->PageNo);
  session.DirtyPages->Insert(page.get());
  return page.release();
}

void TVelqorimPageManager::ReuseRemovedAddedPages(int SessionID) {
  TVelqorimSessionPageInfo* session = FindSession(SessionID);
  if (session == nullptr) return;
  TVelqorimTakenPages& added = session->AddedPageNumbers;
  std::vector<int32_t>& removed = session->RemovedPageNumbers;
  // A page removed that the session did not take since its commit is one of
  // the committed state: it stays removed whatever comes later, and the
  // next statements' ends do not look at it again. Only pages removed since
  // the last look, and those then still held, are looked at, so a
  // statement's end costs the same however long its transaction.
  size_t settled = session->RemovedSettled;
  std::vector<int32_t> held;
  for (size_t i = session->RemovedSettled; i < removed.size(); ++i) {
    const int32_t PageNo = removed[i];
    if (!added.Contains(PageNo)) {
      removed[settled++] = PageNo;
      continue;
    }
    TVelqorimPage* copy = session->DirtyPages->Find(PageNo);
    // A copy someone still holds stays removed until it is let go of.
    if (copy != nullptr && copy->UseCount > 0) {
      held.push_back(PageNo);
      continue;
    }
    if (copy != nullptr) {
      session->DirtyPages->Delete(PageNo);
      FreePage(copy);
    }
    DropSharedCopy(PageNo);
    session->ReusablePageNumbers.push_back(PageNo);
    added.Remove(PageNo);
  }
  session->RemovedSettled = settled;
  removed.resize(settled);
  removed.insert(removed.end(), held.begin(), held.end());
}

void TVelqorimPageManager::DropSharedCopy(int32_t PageNo) {
  TVelqorimPage* stale = FSharedPages.Find(PageNo);
  if (stale == nullptr) return;
  FSharedPages.Delete(PageNo);
  // A pinned copy is freed when its holder puts it back.
  if (stale->UseCount == 0)
    FreePage(stale);
  else
    stale->ParentList = nullptr;
}

void TVelqorimPageManager::PutPage(TVelqorimPage* aPage) {
  --aPage->UseCount;
  if (aPage->UseCount == 0) aPage->Reloaded = false;
  if (aPage->ParentList == nullptr) {
    if (aPage->UseCount == 0) FreePage(aPage);
    return;
  }
  if (aPage->ParentList != &FSharedPages) return;
  if (aPage->UseCount == 0) {
    if (aPage->IsDirty) {
      TVelqorimSessionPageInfo& session = SessionEntry(aPage->SessionID);
      FSharedPages.Delete(aPage->PageNo);
      session.DirtyPages->Insert(aPage);
      aPage->ParentList = session.DirtyPages.get();
      return;
    }
    FSharedPages.UpdateLRU(aPage);
  }
  if (FSharedPages.Count() <= CacheCapacity) return;
  std::vector<TVelqorimPage*> victims;
  int remaining = FSharedPages.Count();
  for (TVelqorimPage* p = FSharedPages.FirstByLRU(); p != nullptr && remaining > CacheCapacity;
       p = FSharedPages.NextByLRU())
    if (p->UseCount == 0) {
      victims.push_back(p);
      --remaining;
    }
  for (TVelqorimPage* p : victims) {
    FSharedPages.Delete(p->PageNo);
    FreePage(p);
  }
}

void TVelqorimPageManager::ApplyChanges(int SessionID) {
  WriteChanges(SessionID);
  ChangesWritten(SessionID);
}

void TVelqorimPageManager::WriteChanges(int SessionID) {
  for (int i = 0; i < FSharedPages.Count(); ++i)
    if (FSharedPages.Item(i)->SessionID == SessionID && FSharedPages.Item(i)->UseCount > 0)
      throw EABSException(20152, "Some session pages not released");
  TVelqorimSessionPageInfo* session = FindSession(SessionID);
  if (session == nullptr) return;
  TVelqorimSortedPageList& dirty = *session->DirtyPages;
  const std::vector<int32_t>& removed = session->RemovedPageNumbers;
  // Pages the session also removes are never written.
  const std::unordered_set<int32_t> gone(removed.begin(), removed.end());
  auto isRemoved = [&](int32_t PageNo) { return gone.contains(PageNo); };
  for (int i = 0; i < dirty.Count(); ++i) {
    TVelqorimPage* p = dirty.Item(i);
    if (isRemoved(p->PageNo)) continue;
    if (!p->IsDirty) throw EABSException(20085, "Invalid page");
    if (p->UseCount > 0) throw EABSException(20086, "Cannot write used page");
  }
  // The new images first, then the removals, so that nothing is freed before
  // what replaces it is written.
  for (int i = 0; i < dirty.Count(); ++i)
    if (!isRemoved(dirty.Item(i)->PageNo)) InternalWritePage(*dirty.Item(i));
  for (const int32_t PageNo : removed) InternalRemovePage(PageNo);
  for (const int32_t PageNo : session->ReusablePageNumbers) InternalRemovePage(PageNo);
}

void TVelqorimPageManager::ChangesWritten(int SessionID) {
  TVelqorimSessionPageInfo* session = FindSession(SessionID);
  if (session == nullptr) return;
  ++session->CommitsWritten;
  TVelqorimSortedPageList& dirty = *session->DirtyPages;
  std::vector<int32_t>& removed = session->RemovedPageNumbers;
  const std::unordered_set<int32_t> gone(removed.begin(), removed.end());
  auto isRemoved = [&](int32_t PageNo) { return gone.contains(PageNo); };
  while (dirty.Count() > 0) {
    TVelqorimPage* p = dirty.Item(0);
    p->IsDirty = false;
    dirty.Delete(p->PageNo);
    // Another session may have cached the old image meanwhile: it is stale now.
    DropSharedCopy(p->PageNo);
    if (!isRemoved(p->PageNo) && FSharedPages.Count() < CacheCapacity) {
      FSharedPages.Insert(p);
      p->ParentList = &FSharedPages;
    } else {
      FreePage(p);
    }
  }
  for (const int32_t PageNo : removed) DropSharedCopy(PageNo);
  removed.clear();
  session->RemovedSettled = 0;
  session->AddedPageNumbers.Clear();
  session->ReusablePageNumbers.clear();
}

void TVelqorimPageManager::ChangesNotWritten(int SessionID) {
  TVelqorimSessionPageInfo* session = FindSession(SessionID);
  if (session == nullptr) return;
  TVelqorimSortedPageList& dirty = *session->DirtyPages;
  for (int i = 0; i < dirty.Count(); ++i) DropSharedCopy(dirty.Item(i)->PageNo);
  for (const int32_t PageNo : session->RemovedPageNumbers) DropSharedCopy(PageNo);
}

void TVelqorimPageManager::DropSharedPages() {
  // A page a session holds and has changed (a B-tree split under way when its
  // next page's allocation undoes a cut commit) is that session's change, not
  // an image of the file: it stays, and joins the session's changes when put
  // back. Every other copy goes; one in use is freed when put back.
  std::vector<int32_t> stale;
  for (int i = 0; i < FSharedPages.Count(); ++i)
    if (FSharedPages.Item(i)->UseCount == 0 || !FSharedPages.Item(i)->IsDirty)
      stale.push_back(FSharedPages.Item(i)->PageNo);
  for (const int32_t PageNo : stale) DropSharedCopy(PageNo);
}

void TVelqorimPageManager::ForgetTableStates(int SessionID) {
  for (int i = 0; i < FSharedPages.Count(); ++i) FSharedPages.Item(i)->ForgetTableState(SessionID);
}

void TVelqorimPageManager::CancelChanges(int SessionID) {
  TVelqorimSessionPageInfo* session = FindSession(SessionID);
  if (session == nullptr) return;
  TVelqorimSortedPageList& dirty = *session->DirtyPages;
  if (dirty.Count() > 0 || !session->AddedPageNumbers.empty() || !session->RemovedPageNumbers.empty() ||
      !session->ReusablePageNumbers.empty())
    ForgetTableStates(SessionID);
  while (dirty.Count() > 0) {
    TVelqorimPage* p = dirty.Item(0);
    if (!p->IsDirty) throw EABSException(20087, "Invalid index page");
    if (p->UseCount > 0) throw EABSException(20088, "Cannot remove used page");
    dirty.Delete(p->PageNo);
    FreePage(p);
  }
  // The session's lists are empty afterwards whatever the file does: a page
  // the file cannot take back waits on the list, never given back twice.
  OwnGiveBackList();
  FPagesToGiveBack.insert(FPagesToGiveBack.end(), session->AddedPageNumbers.begin(), session->AddedPageNumbers.end());
  FPagesToGiveBack.insert(FPagesToGiveBack.end(), session->ReusablePageNumbers.begin(),
                          session->ReusablePageNumbers.end());
  session->ReusablePageNumbers.clear();
  session->AddedPageNumbers.Clear();
  session->RemovedPageNumbers.clear();
  session->RemovedSettled = 0;
  GiveBackPages();
}

// A process forked with the file open inherits the list with its memory;
// the pages are its parent's, which gives them back itself. Were both to,
// the second would free them again once the first had freed them and
// someone had taken them anew.
void TVelqorimPageManager::OwnGiveBackList() {
  if (FGiveBackOwner == ::getpid()) return;
  FPagesToGiveBack.clear();
  FGiveBackOwner = ::getpid();
}

void TVelqorimPageManager::GiveBackPages() {
  OwnGiveBackList();
  std::vector<int32_t> refused;
  for (const int32_t PageNo : FPagesToGiveBack) {
    try {
      InternalRemovePage(PageNo);
    } catch (...) {
      refused.push_back(PageNo);
    }
  }
  FPagesToGiveBack = std::move(refused);
}
