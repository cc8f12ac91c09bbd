#pragma once
// The page manager of a database file: creating and opening the file, its
// header, crypto header and lock bytes, pages read and written with CRC and
// enciphering, allocation through the free-space map, object ids, and the
// commit of a session's pages under the file-header lock.
//
// A commit keeps what it will write over in the undo file, marks the header
// "writing" (WriteChangesState 1), writes the new page images, frees removed
// pages, then marks it done (2) with the commit counter raised. A commit
// that never finished is undone from the undo file by the next process that
// takes the header lock (opening the file included), and before anything is
// read under a table lock or the tables lock. A file left at 1 without its
// undo file opens with RepairNeeded (and a database component refuses it,
// 20346, unless it opens it to repair it); a process that had it open before
// is refused 20346 at its next lock. The undo file is found from what the
// open file is now, not from the name it was opened by (see
// TVelqorimCommitJournal). A file with more than one name (hard links), or
// none, opens and is read, but is never written (20347, asked of the open
// file at each commit's start and before it undoes a commit cut short, its
// open's included). With SyncOnCommit the undo file and each of the
// three steps reach stable storage before the next.
// Design: docs/database-file.md.

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "db/storage/VelqorimDiskEngine.h"
#include "db/storage/VelqorimFreeSpace.h"
#include "db/storage/VelqorimPage.h"
#include "db/support/DAZEngineTypes.h"

class TVelqorimDiskTablePagesCacheManager;
class TVelqorimCommitJournal;

class TVelqorimDiskPageManager;

// What one statement of a reader that takes no locks (a page manager with
// ValidateCachedPages) read of each file: the file's commit counter before
// the first page it read there, and the stamp of every page it used. Other
// processes commit while such a reader reads, so its answer may hold pages
// of several commits; it is of one commit when, at its end, the counter has
// not moved, or, when it has, every page the statement used still carries
// the stamp it was used with, seen while no commit moved. While a view lives
// it is its thread's (an outer one takes over what an inner one saw); the
// page manager notes into it.
class TVelqorimCommitView {
 public:
  // EndsEarly: a read that can no longer stand ends the statement at once
  // (20230), so that it can be run again; without it only Held says so.
  explicit TVelqorimCommitView(bool EndsEarly = false);
  ~TVelqorimCommitView();
  TVelqorimCommitView(const TVelqorimCommitView&) = delete;
  TVelqorimCommitView& operator=(const TVelqorimCommitView&) = delete;

  // Whether everything the statement read meanwhile is of one commit of
  // each file (false also when a file could not be looked at).
  bool Held();
  // Drops what the statement read so far (a read it does again): none of it
  // goes to an enclosing view.
  void Forget() { FFiles.clear(); }

  // Whether a view lives on this thread.
  static bool Open();
  // Before a page of Pages is read on this thread: the file's counter, at its first read.
  static void BeforeRead(TVelqorimDiskPageManager& Pages);
  // A page of Pages used with this stamp; 20230 when the view ends early and
  // can no longer stand.
  static void Used(TVelqorimDiskPageManager& Pages, int32_t PageNo, int32_t Stamp);
  // Whether this thread's view used the page with this stamp already: its
  // cached copy needs no read of the file, since the view's end reads the
  // stamps of every page it used once the counter moved.
  static bool Noted(const TVelqorimDiskPageManager& Pages, int32_t PageNo, int32_t Stamp);
  // The settled commit counter at which this thread's view last found what
  // it used of Pages standing; false without such a view.
  static bool KnownCounter(const TVelqorimDiskPageManager& Pages, int32_t& Counter);

 private:
  struct TFile {
    TVelqorimDiskPageManager* Pages = nullptr;
    std::weak_ptr<int> Alive;  // gone with the page manager
    int32_t Counter = 0;
    bool Settled = false;
    bool Torn = false;  // one page used with two stamps
    std::unordered_map<int32_t, int32_t> Stamps;
    int32_t Checked = 0;  // the counter at which the stamps were last found standing
    int UsesToCheck = 0;  // uses before the counter is read again (a view that ends early)
  };
  TFile* Find(const TVelqorimDiskPageManager& Pages);
  bool FileHeld(TFile& File);
  // A view that ends early: 20230 once File cannot stand.
  void EndWhenTorn(TFile& File);
  static bool StampsStand(TFile& File);

  std::vector<TFile> FFiles;
  TVelqorimCommitView* FOuter;
  bool FEndsEarly;
};

class TVelqorimDiskPageManager : public TVelqorimPageManager, public TVelqorimFreeSpaceHost {
 public:
  TVelqorimDiskPageManager();
  ~TVelqorimDiskPageManager() override;

  // 10461 when open already. The new file has the header blocks only.
  void CreateAndOpenDatabase(const String& DatabaseFileName, const TABSPassword& aPassword, uint16_t aPageSize,
                             uint16_t ExtentPageCount);
  // 10462 open already; 20230 header lock; 10470 no signature; 20237 a header
  // whose fixed fields or size do not fit; 30445 wrong password. A commit left
  // to undo is undone first (the size is checked after it); a read-only open
  // refuses such a file with 20344.
  void OpenDatabase(const String& DatabaseFileName, const TABSPassword& aPassword, bool& ReadOnly,
                    bool& RepairNeeded, bool Exclusive, bool& aMultiUser);
  // Holds DatabaseFileName exclusively (30364 while another handle has it open) with a commit a crash
  // cut short undone from its undo file, as an open undoes it, and the file's undo file removed: the
  // file may then move or be copied by its bytes, and its name leave its undo file behind. Refused
  // where the open would refuse to read it: 20346 without the undo file of that commit, 20344 for a
  // file this process may not write, 20347 for one of several names. Reads nothing more of the file,
  // so no password is asked. Held until CloseDatabase.
  void HoldSettled(const String& DatabaseFileName);
  void CloseDatabase();
  // Closes a file CreateAndOpenDatabase made that never became a database and removes it with its undo
  // file, while its name still leads to that very file (another file put there meanwhile stays).
  void DiscardCreatedDatabase();
  bool IsOpened() const { return FDatabaseFile.IsOpened(); }
  // Whether the file is enciphered: as its header said when it was opened.
  // Other threads re-read the header under the database's lock while a
  // session joining the open database asks this without it; a file never
  // changes its cipher while open (a new password makes a new file).
  bool Encrypted() const { return FEncrypted; }

  // Next object id under its lock (30401 when locked); read-only files count
  // on in memory from the stored value and store nothing.
  int32_t GetNextObjectID();
  void InitObjectID();

  int GetPageCount() override;
  void InternalAddPage(TVelqorimPage& aPage) override;
  void InternalRemovePage(int32_t PageNo) override;
  // A page that cannot be read whole answers false (its State marked freed).
  bool InternalReadPage(TVelqorimPage& aPage) override;
  void InternalWritePage(TVelqorimPage& aPage) override;
  void RemovePage(int SessionID, int32_t PageNo) override;
  TVelqorimPage* GetPage(int SessionID, int32_t PageNo, uint16_t PageType, bool SynchronizeAllowed = true) override;
  void ApplyChanges(int SessionID) override;
  void FlushBuffers() { FDatabaseFile.FlushFileBuffers(); }
  // Before anything is read under a lock just taken: a commit that the file
  // header says is being written while no live process holds the header lock
  // was cut short by a process that died, and is undone here. When this
  // handle cannot undo it (opened read-only) 20344 refuses the read, so that
  // nobody reads a commit half made. Nothing while this process itself holds
  // the header lock (its own commit or allocation is under way).
  void SettleUnfinishedCommit();
  // 20347 once the file has no name left (removed, moved to another file system, or replaced under
  // its name by a file renamed onto it): what it holds is no longer the database its name stands
  // for, so it is read no more, as it is written no more. Asked of the open file at most once per
  // NameCheckInterval by the coarse clock: a read costs a look at that clock, not a call to the system.
  void RefuseReadWhenNameless();
  static constexpr std::chrono::milliseconds NameCheckInterval{1};
  // The file's commit counter as the file holds it now: raised by every
  // commit of any process, so that what was read from the file while it
  // stood still is still the file's. False, and nothing to trust, while a
  // commit is being written (or was cut short) or the header cannot be read.
  bool ReadCommitCounter(int32_t& Counter);
  // The counter a statement judges the file by: its commit view's, which
  // checks at its end (and as it goes) every page the statement used, or
  // else the file's now.
  bool ViewedCommitCounter(int32_t& Counter);
  void TruncateDatabase();

  // The free-space map's side.
  bool LockDBHeader() override;
  void UnlockDBHeader() override;
  void ReadDBHeader(TVelqorimDBHeader& Header) override;
  void WriteDBHeader(const TVelqorimDBHeader& Header) override;
  void ExtendFile(int32_t PageCount) override;
  void TruncateFile(int32_t PageCount) override;
  void ReadPageDirect(int32_t PageNo, uint8_t* Buffer) override;
  void WritePageDirect(int32_t PageNo, const uint8_t* Buffer) override;
  int PageSize() const override { return TVelqorimPageManager::PageSize; }
  // An allocation or release outside a commit is a unit of its own, kept in
  // the undo file like a commit: a process that dies within it leaves the
  // map, the header and the file's size as they were.
  void BeginMapChange() override;
  void EndMapChange() override;
  bool AbandonMapChange() override;

  bool LockTables() { return FDatabaseFile.LockByte(FOffsetToLockedBytes + 3, 1); }
  bool UnlockTables() { return FDatabaseFile.UnlockByte(FOffsetToLockedBytes + 3, 1); }
  bool LockPageByte(int32_t PageNo, uint16_t Offset) { return FDatabaseFile.LockByte(PageOffset(PageNo) + Offset, 1); }
  bool UnlockPageByte(int32_t PageNo, uint16_t Offset) {
    return FDatabaseFile.UnlockByte(PageOffset(PageNo) + Offset, 1);
  }

  // Raw bytes of a page, never enciphered (10476 / 10477 beyond the page).
  void ReadPageRegion(void* Buffer, int32_t PageNo, uint16_t Offset, uint16_t Count);
  void WritePageRegion(const void* Buffer, int32_t PageNo, uint16_t Offset, uint16_t Count);
  bool IsPageByteLocked(int32_t PageNo, uint16_t Offset) {
    return FDatabaseFile.IsByteLocked(PageOffset(PageNo) + Offset);
  }
  bool IsPageRegionLocked(int32_t PageNo, uint16_t Offset, uint16_t Count) {
    return FDatabaseFile.IsRegionLocked(PageOffset(PageNo) + Offset, Count);
  }
  // The stamp of a page in the file; VelqorimFreedPageState when it cannot be
  // read. Noted into the thread's commit view.
  bool ReadPageState(int32_t PageNo, int32_t& State) override;
  // The same, noted nowhere.
  bool ReadStoredPageState(int32_t PageNo, int32_t& State);
  bool IsMultiUserDiskStore() const override { return MultiUser || ValidateCachedPages; }
  bool IsPageTableStateCurrent(int SessionID, TVelqorimPage& aPage) override;
  void UpdatePageTableState(int SessionID, TVelqorimPage& aPage) override;
  TVelqorimDiskTablePagesCacheManager& TablePagesCacheManager() { return *FTablePagesCacheManager; }
  bool Exclusive() const { return FExclusive; }
  // Whether the file was opened with a commit cut short and no undo file of
  // it: only a repair may then read it.
  bool CommitCutWithoutUndoFile() const { return FCutCommitWithoutUndoFile; }
  // 20346: a commit cut short whose undo file is not found.
  [[noreturn]] void RefuseCommitWithoutUndoFile();
  // After opening, the cipher is the file's.
  const TABSPassword& Password() const { return FPassword; }
  // Set for a single-user reader that shares the file with writers: every
  // cached page is checked against its stamp in the file before use.
  bool ValidateCachedPages = false;
  // Set for a handle that may not change the file: opened read-only, or a
  // reader sharing it with a single-user holder. Every change is refused
  // (20304) before anything is written, the undo file included.
  bool ReadOnly = false;

  int64_t PageOffset(int32_t PageNo) const;
  // Whether page PageNo lies past the file's end: a process gave back the
  // pages at the file's end and cut it short.
  bool PageBeyondFileEnd(int32_t PageNo) {
    return PageOffset(PageNo) + TVelqorimPageManager::PageSize > FDatabaseFile.GetSize();
  }
  const TVelqorimDBHeader& DBHeader() const { return FDBHeader; }
  TVelqorimDatabaseFreeSpaceManager* FreeSpaceManager() const { return FFreeSpaceManager.get(); }
  TVelqorimDatabaseFile& DatabaseFile() { return FDatabaseFile; }
  // Whether a write of the file, or of the undo file of one of its commits, ever failed, whatever the
  // caller made of the error.
  bool HadWriteError() const;

  bool SyncOnCommit = false;

 private:
  void InitDBHeader();
  void SetOffsetsFromHeader();
  // Under the header lock, at an open: reads the header and settles a commit a crash cut short (undone
  // from its undo file; without one, FCutCommitWithoutUndoFile tells the opener).
  void SettleAtOpen(bool ReadOnly);
  void BeginUndoFile(TVelqorimSessionPageInfo& Session);
  void StartUndoFile();
  [[nodiscard]] bool UndoUnfinishedCommit();
  // 20344 for a handle that cannot write, else 20346.
  [[noreturn]] void RefuseCommitNotUndone();
  // 30381: the commit failed after its header said "written" and the disk refused to undo it (Cause):
  // it stands in the file.
  [[noreturn]] void RefuseCommitThatStands(const std::exception_ptr& Cause) const;
  // Once the file is settled again (by this process or another), no page
  // this process read while its own commit waited to be undone stays cached.
  void ForgetPagesOfUndoneCommit();
  // One read of a page's image, deciphered; false when it cannot be read whole.
  bool ReadPageImage(TVelqorimPage& aPage);
  void ReadDBHeaderFromFile();
  void WriteDBHeaderToFile();
  void CheckHeader(int64_t FileSize) const;
  [[noreturn]] void RefuseUnfinishedCommit() const;
  void RefuseSecondNames();
  void RefuseChangeWhenReadOnly() const;
  bool CanWrite() const { return FDatabaseFile.AccessMode() == amReadWrite && !ReadOnly; }
  bool HeaderLockedByThisThread() const;
  // The header lock, waited for while another process or handle holds it, as
  // the retry configuration's short lock waits say; false when not had.
  bool WaitForDBHeader();
  void Encipher(TVelqorimPage& aPage, bool Encode);

  TVelqorimDatabaseFile FDatabaseFile;
  friend class TVelqorimCommitView;
  std::atomic<int64_t> FNameAskedAt{INT64_MIN};  // coarse monotonic clock, nanoseconds
  std::atomic<bool> FNameless{false};            // for good: a file that lost its last name gets none
  std::shared_ptr<int> FAlive = std::make_shared<int>(0);  // what commit views hold of this manager
  std::unique_ptr<TVelqorimDiskTablePagesCacheManager> FTablePagesCacheManager;
  std::unique_ptr<TVelqorimDatabaseFreeSpaceManager> FFreeSpaceManager;
  TVelqorimDBHeader FDBHeader{};
  bool FEncrypted = false;
  TVelqorimCryptoHeader FCryptoHeader{};
  TABSPassword FPassword;
  // The header lock within the process: the thread that holds it, and how
  // often (the count is only touched by that thread).
  std::recursive_mutex FHeaderThreadLock;
  std::atomic<std::thread::id> FHeaderOwner{};
  int32_t FLockDBHeaderCount = 0;
  bool FDBHeaderChecking = false;
  bool FMapChange = false;
  // A commit (or map change) of this process was cut short and could not be
  // undone by it either: the file keeps its images, with their stamps raised,
  // until someone takes the header lock. Whatever this process reads of those
  // pages meanwhile is dropped once they are taken back, since the next
  // commit of such a page gives it the same stamp again.
  std::atomic<bool> FCommitLeftToUndo{false};
  // Opened while the header said "writing" with no undo file of that commit:
  // the opener was told (RepairNeeded), and reads as it asked.
  bool FCutCommitWithoutUndoFile = false;
  std::unique_ptr<TVelqorimCommitJournal> FUndoFile;
  int32_t FReadOnlyObjectID = -1;  // the counter of a read-only file, -1 before its first id
  bool FExclusive = false;
  int64_t FOffsetToDBHeader = 0;
  int64_t FOffsetToCryptoHeader = VelqorimCryptoHeaderOffset;
  int64_t FOffsetToLockedBytes = VelqorimLockedBytesOffset;
  int64_t FOffsetToLastObjectID = VelqorimLastObjectIDOffset;
  int64_t FOffsetToFirstPage = VelqorimFirstPageOffset;
};
