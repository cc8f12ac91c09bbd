#pragma once
// Pages and the page cache. A page manager keeps one shared cache of clean
// pages for all sessions and, per session, the pages that session changed,
// added or removed since its last commit; its stores (memory, temporary
// files, the database file) give four operations: add, remove, read, write.
//
// A session sees its own uncommitted pages first and the last committed
// contents of every other page. A page taken with AddPage or GetPage is
// pinned until PutPage; pinned pages are never evicted, written or dropped.
// Design: docs/database-file.md.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "db/storage/VelqorimDiskEngine.h"
#include "db/support/DAZArrays.h"
#include "platform/rtl/Classes.h"

class TVelqorimPageManager;
class TVelqorimSortedPageList;

// A session's view of a table when it last looked at a cached page: which
// table, the stamp of its stored definitions and its row state. Another
// process may free the table's pages and give them to another table, or to a
// rebuilt index of the same one, without moving the row state on: only the
// whole view says that the page is still what the session read.
struct TVelqorimTableView {
  int32_t TableID = -1;
  int32_t Definitions = 0;
  int32_t State = 0;
  bool operator==(const TVelqorimTableView&) const = default;
};

struct TVelqorimPageTableStateInfo {
  TVelqorimTableView View;
  bool IsTableStateValueAssigned = false;
};

class TVelqorimPage : public TObject {
 public:
  explicit TVelqorimPage(TVelqorimPageManager* aPageManager) : PageManager(aPageManager) {}
  ~TVelqorimPage() override;
  TVelqorimPage(const TVelqorimPage&) = delete;
  TVelqorimPage& operator=(const TVelqorimPage&) = delete;

  // A zeroed page with an initialised header.
  void AllocPageBuffer();
  void FreeAndNilPageBuffer();
  void ClearPageBuffer();
  void InitHeader();
  // Grows the buffer (20038 without one, 20039 below the page size); a
  // borrowed buffer is copied into an own one first.
  void EnlargePageBuffer(int NewSize);
  // Re-reads a cached page that another process changed (multi-user stores).
  // Its holder has it pinned: the read may put back a commit a dead process
  // cut short, which drops the store's cached copies. False when that took
  // this one out of the cache: it is no image of the file any more, and the
  // holder puts it back and looks the page up again.
  [[nodiscard]] bool Synchronize();
  bool GetTableState(int SessionID, TVelqorimTableView& View) const;
  void SetTableState(int SessionID, const TVelqorimTableView& View);
  void ForgetTableState(int SessionID);

  // Inline (below the manager): every access to a page's data asks them.
  inline int PageSize() const;
  inline int PageHeaderSize() const;
  TVelqorimDiskPageHeader* PageHeader() const { return reinterpret_cast<TVelqorimDiskPageHeader*>(PageBuffer); }
  uint8_t* PageData() const { return PageBuffer + PageHeaderSize(); }
  int PageDataSize() const { return PageSize() - PageHeaderSize(); }

  TVelqorimPageManager* PageManager;
  int32_t PageNo = -1;
  uint8_t* PageBuffer = nullptr;
  bool OwnBuffer = true;
  bool IsDirty = false;
  int32_t UseCount = 0;
  TVelqorimSortedPageList* ParentList = nullptr;
  int32_t SessionID = -1;
  bool Reloaded = false;
  // Read while another process's commit was being written or waited to be
  // undone: the image may be half of it, under either stamp, so its stamp
  // says nothing and the next check reads it again.
  bool ReadDuringCommit = false;
  bool EncryptionEnabled = true;
  std::vector<TVelqorimPageTableStateInfo> TableStates;  // indexed by session id + 2
};

// What typed page classes wrap (B-tree pages).
class TVelqorimPageController : public TObject {
 public:
  int32_t PageNo() const { return Page->PageNo; }
  uint8_t* PageBuffer() const { return Page->PageBuffer; }
  bool IsDirty() const { return Page->IsDirty; }
  void SetIsDirty(bool Value) { Page->IsDirty = Value; }
  int32_t UseCount() const { return Page->UseCount; }
  int PageSize() const { return Page->PageSize(); }
  TVelqorimPageManager* PageManager() const { return Page->PageManager; }
  uint8_t* PageData() const { return Page->PageData(); }
  int PageDataSize() const { return Page->PageDataSize(); }
  void EnlargePageBuffer(int NewSize) { Page->EnlargePageBuffer(NewSize); }

  TVelqorimPage* Page = nullptr;
};

struct TVelqorimPageElement {
  TVelqorimPage* Page;
  int64_t LRUCount;
};

// Pages by page number (binary search), with a use counter for eviction
// order. Holds references only.
class TVelqorimSortedPageList : public TObject {
 public:
  explicit TVelqorimSortedPageList(int Size = 0);

  int Count() const { return ItemCount; }
  TVelqorimPage* Find(int32_t Key) const;
  void Insert(TVelqorimPage* Page);
  // 20165 on an empty list, 20166 for a page number not in it.
  void Delete(int32_t PageNo);
  void Clear() { ItemCount = 0; }
  // Marks the page as just used (20167 when it is not in the list).
  void UpdateLRU(TVelqorimPage* Page);
  // Least recently used first.
  TVelqorimPage* FirstByLRU();
  TVelqorimPage* NextByLRU();
  void SetSize(int NewSize);
  TVelqorimPage* Item(int Index) const { return ValueItems[Index].Page; }

  std::vector<int32_t> KeyItems;
  int ItemCount = 0;
  int AllocBy = 1000;
  int deAllocBy = 1000;
  int MaxAllocBy = 10000;
  int AllocItemCount = 0;
  int64_t LRUCount = 0;
  int64_t LRULastFound = 0;
  std::vector<TVelqorimPageElement> ValueItems;

 private:
  // Index of Key, or where it would go.
  int Position(int32_t Key, bool& Found) const;
  // Where the pages found last were: a scan asks for the same few pages
  // (its index page, its record page) again and again. A place is only a
  // guess, checked against the key there (pages move as others come and go).
  static constexpr unsigned HintCount = 4;
  mutable std::atomic<int> FHints[HintCount] = {};
  mutable std::atomic<unsigned> FNextHint = 0;
};

// The pages a session took since its last commit, in the order it took
// them (an index build gives back those it took past a count of them), with
// where each stands, so that asking for one, or taking one out, costs the
// same however many the session took.
class TVelqorimTakenPages {
 public:
  void Append(int32_t PageNo);
  bool Contains(int32_t PageNo) const { return FAt.contains(PageNo); }
  // Takes PageNo out; the last page takes its place.
  void Remove(int32_t PageNo);
  void Clear();
  size_t size() const { return FPages.size(); }
  bool empty() const { return FPages.empty(); }
  int32_t operator[](size_t i) const { return FPages[i]; }
  auto begin() const { return FPages.begin(); }
  auto end() const { return FPages.end(); }

 private:
  std::vector<int32_t> FPages;
  std::unordered_map<int32_t, size_t> FAt;
};

struct TVelqorimSessionPageInfo {
  explicit TVelqorimSessionPageInfo(int32_t ID);
  int32_t SessionID;
  std::unique_ptr<TVelqorimSortedPageList> DirtyPages;
  TVelqorimTakenPages AddedPageNumbers;
  // Pages the session removed since its last commit; the commit frees them.
  std::vector<int32_t> RemovedPageNumbers;
  // How many of RemovedPageNumbers, from the first, a statement's end found
  // not taken since the commit: pages of the committed state, which stay
  // removed until the commit and are not looked at again.
  size_t RemovedSettled = 0;
  // Pages the session took and freed since its last commit, in statements
  // that are over: no commit holds them, so its next statements take them
  // again before new ones (AddPage); the commit frees those left.
  std::vector<int32_t> ReusablePageNumbers;
  // The commits that made the session's changes the store's (ChangesWritten).
  uint64_t CommitsWritten = 0;
};

class TVelqorimPageManager : public TObject {
 public:
  TVelqorimPageManager();
  // Frees every page; uncommitted changes are lost (call CheckNoUncommittedPages first to refuse that).
  ~TVelqorimPageManager() override;
  TVelqorimPageManager(const TVelqorimPageManager&) = delete;
  TVelqorimPageManager& operator=(const TVelqorimPageManager&) = delete;

  virtual int GetPageCount() { return FPageCount; }
  virtual bool IsPageTableStateCurrent(int SessionID, TVelqorimPage& Page) {
    (void)SessionID, (void)Page;
    return false;
  }
  virtual void UpdatePageTableState(int SessionID, TVelqorimPage& Page) { (void)SessionID, (void)Page; }
  virtual void LoadFromStream(TStream& Stream) { (void)Stream; }
  virtual void SaveToStream(TStream& Stream) { (void)Stream; }
  // The store: give the page a free number and a buffer; free a number; fill
  // a page (false when it cannot); store a page.
  virtual void InternalAddPage(TVelqorimPage& aPage) = 0;
  virtual void InternalRemovePage(int32_t PageNo) = 0;
  virtual bool InternalReadPage(TVelqorimPage& aPage) = 0;
  virtual void InternalWritePage(TVelqorimPage& aPage) = 0;
  // Records the number as removed; the store frees it at commit.
  virtual void RemovePage(int SessionID, int32_t PageNo);
  // The page pinned; PageType 255 accepts any type.
  virtual TVelqorimPage* GetPage(int SessionID, int32_t PageNo, uint16_t PageType, bool SynchronizeAllowed = true);
  // Commit: new images first, then the removals, so nothing is freed before it is replaced.
  virtual void ApplyChanges(int SessionID);
  // A new page, pinned and dirty.
  TVelqorimPage* AddPage(int SessionID, uint16_t PageType);
  // A statement of the session's transaction is over: the pages it took and
  // then removed since the last commit may be taken again by the next ones.
  // Looks only at the pages removed since the last statement's end, and at
  // those then still held.
  void ReuseRemovedAddedPages(int SessionID);
  void PutPage(TVelqorimPage* aPage);
  // Drops the session's changes and gives back the pages it took. A page the
  // store will not take back now (a full disk) is used by nothing: it waits
  // for the next commit, cancel or close (GiveBackPages), and no error is
  // raised for it, since the changes are gone either way.
  void CancelChanges(int SessionID);
  // Gives back the pages earlier cancels could not; those the store still
  // refuses wait for the next try. Never raises.
  void GiveBackPages();
  bool PagesToGiveBack() const { return !FPagesToGiveBack.empty(); }
  // 20097 while a session holds uncommitted pages.
  void CheckNoUncommittedPages() const;
  // How many of the session's commits made its changes the store's so far.
  uint64_t CommitsWritten(int SessionID);
  // Reads the stamp of a cached page from the store (multi-user disk stores only).
  virtual bool ReadPageState(int32_t PageNo, int32_t& State) {
    (void)PageNo, (void)State;
    return false;
  }
  virtual bool IsMultiUserDiskStore() const { return false; }

  TVelqorimSortedPageList& SharedPages() { return FSharedPages; }
  TVelqorimSessionPageInfo* FindSession(int SessionID);

  std::recursive_mutex CSect;
  int32_t CacheCapacity;
  uint16_t PageSize = 4096;
  uint16_t PageHeaderSize = 0;
  uint16_t PageDataSize() const { return static_cast<uint16_t>(PageSize - PageHeaderSize); }
  bool MultiUser = false;
  bool IgnoreCRCErrors = false;

 protected:
  // Forgets every cached clean page (the store changed under them).
  void DropSharedPages();
  // Forgets the views of its tables a session put on cached pages
  // (TVelqorimTableView). Its changes counted its tables' row states on;
  // once they are cancelled the states go back to the store's, and the ones
  // they passed through are those the next commits of other sessions and
  // processes give, with other rows: a page read under one of them would be
  // taken for those commits' image.
  void ForgetTableStates(int SessionID);
  // A commit in two steps, for a store that has more to write after the
  // pages: WriteChanges writes the session's new images and frees its
  // removed pages, leaving its lists as they were; ChangesWritten then makes
  // the new images the cached ones, once the commit stands whole in the
  // store. A commit that fails in between calls ChangesNotWritten instead:
  // the session keeps its changes, and no cached copy of a page it wrote
  // stays, since the store may hold the old image or the new one.
  void WriteChanges(int SessionID);
  void ChangesWritten(int SessionID);
  void ChangesNotWritten(int SessionID);
  int32_t FPageCount = 0;

 private:
  // 20153 when a page header names another type than the caller expects (255: any).
  void CheckCachedPageType(const TVelqorimPage& Page, uint16_t PageType) const;
  TVelqorimSessionPageInfo& SessionEntry(int SessionID);
  // The give-back list as this process's own: one inherited from the process
  // it was forked from is dropped.
  void OwnGiveBackList();
  void FreePage(TVelqorimPage* Page);
  void DropSharedCopy(int32_t PageNo);

  TVelqorimSortedPageList FSharedPages;
  // A deque: a session's entry stays where it is while entries of others are added.
  std::deque<TVelqorimSessionPageInfo> FSessions;
  // Taken in the store by cancelled changes, used by nothing, not yet taken
  // back; by the process FGiveBackOwner.
  std::vector<int32_t> FPagesToGiveBack;
  int FGiveBackOwner = 0;
};

// Returns a page to its manager on every path out of a scope.
class TVelqorimPageHolder {
 public:
  TVelqorimPageHolder(TVelqorimPageManager& Manager, TVelqorimPage* Page) : FManager(Manager), FPage(Page) {}
  ~TVelqorimPageHolder() {
    if (FPage != nullptr) FManager.PutPage(FPage);
  }
  TVelqorimPageHolder(const TVelqorimPageHolder&) = delete;
  TVelqorimPageHolder& operator=(const TVelqorimPageHolder&) = delete;
  TVelqorimPage* operator->() const { return FPage; }
  TVelqorimPage* Get() const { return FPage; }

 private:
  TVelqorimPageManager& FManager;
  TVelqorimPage* FPage;
};

int TVelqorimPage::PageSize() const { return PageManager->PageSize; }
int TVelqorimPage::PageHeaderSize() const { return PageManager->PageHeaderSize; }
