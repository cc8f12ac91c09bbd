#include "db/storage/VelqorimDiskLocks.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "db/storage/VelqorimDiskEngine.h"
#include "db/support/DAZExcept.h"
#include "db/support/DAZRandom.h"

namespace {

constexpr int LockTypeCount = 7;
constexpr int ByteRows = 6;      // ltIS .. ltU have bytes; ltX is the mutex
constexpr int RecordIDSize = 6;  // PageNo i32, PageItemNo u16

// 1: the two locks may be held on one table by different sessions.
constexpr bool Compatible[LockTypeCount][LockTypeCount] = {
    // IS  S  SIRW XIRW RW  U  X
    {1, 1, 1, 1, 1, 1, 0},  // ltIS
    {1, 1, 1, 1, 0, 1, 0},  // ltS
    {1, 1, 1, 0, 1, 1, 0},  // ltSIRW
    {1, 1, 0, 0, 0, 1, 0},  // ltXIRW
    {1, 0, 1, 0, 0, 1, 0},  // ltRW
    {1, 1, 1, 1, 1, 1, 0},  // ltU
    {0, 0, 0, 0, 0, 0, 0},  // ltX
};

int64_t NowMS() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool IsLockCompatible(TABSLockType A, TABSLockType B) {
  return Compatible[A][B];
}

bool IsStrongerOrEqual(TABSLockType A, TABSLockType B) {
  for (int l = 0; l < LockTypeCount; ++l)
    if (Compatible[A][l] && !Compatible[B][l]) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Lock page-file

TVelqorimInternalDBDirectAccessFile& TVelqorimTableLocksFile::Handle(int ErrorCode) const {
  if (!FHandle || !FHandle->IsOpen()) NilPointer(ErrorCode);
  return *FHandle;
}

int32_t TVelqorimTableLocksFile::StartPageNo() const {
  return Handle(10483).StartPageNo();
}

int32_t TVelqorimTableLocksFile::CreateFile(int32_t aMaxSessionCount) {
  FHandle = std::make_unique<TVelqorimInternalDBDirectAccessFile>(LPageManager, ptTableLocks);
  FHandle->CreateFile(12 * aMaxSessionCount);
  FMaxSessionCount = aMaxSessionCount;
  return FHandle->StartPageNo();
}

void TVelqorimTableLocksFile::DeleteFile() {
  if (FHandle) FHandle->DeleteFile();
  FHandle.reset();
}

void TVelqorimTableLocksFile::OpenFile(int32_t aStartPageNo) {
  FHandle = std::make_unique<TVelqorimInternalDBDirectAccessFile>(LPageManager, ptTableLocks);
  FMaxSessionCount = FHandle->OpenFile(aStartPageNo) / 12;
}

bool TVelqorimTableLocksFile::LockTable(int SessionID, TABSLockType LockType) {
  TVelqorimInternalDBDirectAccessFile& h = Handle(10489);
  if (SessionID >= FMaxSessionCount || SessionID < 0)
    throw EABSException(
        20200, "Cannot set table lock. Try to repair database or to increase number of allowed connections");
  if (LockType == ltX) return false;
  return h.LockByte(LockType * FMaxSessionCount + SessionID);
}

bool TVelqorimTableLocksFile::UnlockTable(int SessionID, TABSLockType LockType) {
  TVelqorimInternalDBDirectAccessFile& h = Handle(10494);
  if (LockType == ltX) return false;
  return h.UnlockByte(LockType * FMaxSessionCount + SessionID);
}

bool TVelqorimTableLocksFile::OtherSessionHolds(int SessionID, int Row) {
  TVelqorimInternalDBDirectAccessFile& h = *FHandle;
  const int base = Row * FMaxSessionCount;
  return h.IsRegionLocked(base, SessionID) ||
         h.IsRegionLocked(base + SessionID + 1, FMaxSessionCount - SessionID - 1);
}

bool TVelqorimTableLocksFile::IsTableLockedByAnyOtherSession(int SessionID, TABSLockType LockType) {
  Handle(10490);
  if (LockType == ltX) return false;
  return OtherSessionHolds(SessionID, LockType);
}

bool TVelqorimTableLocksFile::IsTableLockAllowed(int SessionID, TABSLockType LockType,
                                                 bool AllowXIRWAfterSIRW) {
  for (int other = ltIS; other < ByteRows; ++other) {
    const auto l2 = static_cast<TABSLockType>(other);
    if (IsLockCompatible(LockType, l2)) continue;
    if (LockType == ltXIRW && l2 == ltSIRW && AllowXIRWAfterSIRW) continue;
    if (IsTableLockedByAnyOtherSession(SessionID, l2)) return false;
  }
  // ltX of another session is its held mutex, which the caller holds now.
  return true;
}

bool TVelqorimTableLocksFile::LockRecord(int SessionID, const TABSPageItemID& RecordID) {
  TVelqorimInternalDBDirectAccessFile& h = Handle(10491);
  if (!h.LockByte(ltU * FMaxSessionCount + SessionID)) return false;
  uint8_t bytes[RecordIDSize];
  std::memcpy(bytes, &RecordID.PageNo, 4);
  std::memcpy(bytes + 4, &RecordID.PageItemNo, 2);
  // A lock whose record id was not stored is let go: held, it would name
  // whatever record the slot named before, and refuse this session's next
  // record lock as a second lock of its byte.
  try {
    h.WriteBuffer(bytes, RecordIDSize, ByteRows * FMaxSessionCount + RecordIDSize * SessionID);
  } catch (...) {
    h.UnlockByte(ltU * FMaxSessionCount + SessionID);
    throw;
  }
  return true;
}

bool TVelqorimTableLocksFile::UnlockRecord(int SessionID, const TABSPageItemID& RecordID) {
  (void)RecordID;  // the stored id stays; it means nothing once the byte is free
  return Handle(10492).UnlockByte(ltU * FMaxSessionCount + SessionID);
}

bool TVelqorimTableLocksFile::StoredRecordIs(int SessionID, const TABSPageItemID& RecordID) {
  uint8_t bytes[RecordIDSize];
  Handle(10493).ReadBuffer(bytes, RecordIDSize, ByteRows * FMaxSessionCount + RecordIDSize * SessionID);
  TABSPageItemID stored{};
  std::memcpy(&stored.PageNo, bytes, 4);
  std::memcpy(&stored.PageItemNo, bytes + 4, 2);
  return stored.PageNo == RecordID.PageNo && stored.PageItemNo == RecordID.PageItemNo;
}

bool TVelqorimTableLocksFile::IsRecordLockedByAnyOtherSession(int SessionID, const TABSPageItemID& RecordID) {
  TVelqorimInternalDBDirectAccessFile& h = Handle(10493);
  if (!OtherSessionHolds(SessionID, ltU)) return false;
  for (int other = 0; other < FMaxSessionCount; ++other) {
    if (other == SessionID || !h.IsByteLocked(ltU * FMaxSessionCount + other)) continue;
    if (StoredRecordIs(other, RecordID)) return true;
  }
  return false;
}

// Far beyond any page and below the share-mode bytes: two rows of
// MaxSessionCount bytes per table, readers then writers.
int64_t TVelqorimTableLocksFile::WaitMarkOffset(int SessionID, bool Writer) const {
  constexpr int64_t base = int64_t{1} << 61;
  return base + (int64_t{StartPageNo()} * 2 + (Writer ? 1 : 0)) * FMaxSessionCount + SessionID;
}

bool TVelqorimTableLocksFile::OtherSessionWaits(int SessionID, bool Writer) {
  return OtherSessionMarked(WaitMarkOffset(0, Writer), SessionID);
}

// Beyond the readers' and writers' marks of every table (which end far below
// 2^60 above their base) and below the share-mode bytes.
int64_t TVelqorimTableLocksFile::ExclusiveWaitMarkOffset(int SessionID) const {
  constexpr int64_t base = (int64_t{1} << 61) + (int64_t{1} << 60);
  return base + int64_t{StartPageNo()} * FMaxSessionCount + SessionID;
}

bool TVelqorimTableLocksFile::OtherSessionWaitsExclusive(int SessionID) {
  return OtherSessionMarked(ExclusiveWaitMarkOffset(0), SessionID);
}

bool TVelqorimTableLocksFile::OtherSessionMarked(int64_t Base, int SessionID) {
  Handle(10490);
  TVelqorimDatabaseFile& file = LPageManager->DatabaseFile();
  return (SessionID > 0 && file.IsRegionLocked(Base, SessionID)) ||
         (SessionID + 1 < FMaxSessionCount &&
          file.IsRegionLocked(Base + SessionID + 1, FMaxSessionCount - SessionID - 1));
}

bool TVelqorimTableLocksFile::LockFile() {
  return Handle(10489).LockFile();
}
bool TVelqorimTableLocksFile::UnlockFile() {
  return Handle(10494).UnlockFile();
}

// ---------------------------------------------------------------------------
// Lock lists

int TVelqorimTableLockList::Find(TABSLockType LockType, int32_t LocksFilePageNo) const {
  for (size_t i = 0; i < FLockList.size(); ++i)
    if (FLockList[i].LockType == LockType && FLockList[i].LocksFilePageNo == LocksFilePageNo)
      return static_cast<int>(i);
  return -1;
}

void TVelqorimTableLockList::AddLock(TABSLockType LockType, int32_t LocksFilePageNo, bool HasPhysicalLock,
                                     bool IsXIRWAfterSIRWAllowed) {
  const int i = Find(LockType, LocksFilePageNo);
  if (i >= 0) {
    ++FLockList[static_cast<size_t>(i)].Count;
    return;
  }
  FLockList.push_back({LockType, LocksFilePageNo, 1, HasPhysicalLock, IsXIRWAfterSIRWAllowed});
}

void TVelqorimTableLockList::RemoveLock(TABSLockType LockType, int32_t LocksFilePageNo, bool& HasPhysicalLock,
                                        bool IgnoreCount) {
  const int i = Find(LockType, LocksFilePageNo);
  if (i < 0) throw EABSException(20202, "Cannot remove table lock. Lock not found");
  TVelqorimTableLockEntry& e = FLockList[static_cast<size_t>(i)];
  --e.Count;
  HasPhysicalLock = false;
  if (e.Count <= 0 || IgnoreCount) {
    HasPhysicalLock = e.HasPhysicalLock;
    FLockList.erase(FLockList.begin() + i);
  }
}

bool TVelqorimTableLockList::LockExists(TABSLockType LockType, int32_t LocksFilePageNo,
                                        bool IsXIRWAfterSIRWAllowed) const {
  const int i = Find(LockType, LocksFilePageNo);
  return i >= 0 && FLockList[static_cast<size_t>(i)].IsXIRWAfterSIRWAllowed == IsXIRWAfterSIRWAllowed;
}

bool TVelqorimTableLockList::StrongerLockExists(TABSLockType LockType, int32_t LocksFilePageNo) const {
  for (const TVelqorimTableLockEntry& e : FLockList)
    if (e.LocksFilePageNo == LocksFilePageNo && e.LockType != LockType &&
        IsStrongerOrEqual(e.LockType, LockType))
      return true;
  return false;
}

bool TVelqorimTableLockList::IsWeakerNonPhysicalLock(int ItemNo, TABSLockType LockType) const {
  const TVelqorimTableLockEntry& e = FLockList[static_cast<size_t>(ItemNo)];
  return IsStrongerOrEqual(LockType, e.LockType) && !e.HasPhysicalLock;
}

// ---------------------------------------------------------------------------
// Lock manager

TVelqorimDatabaseTableLockManager::TVelqorimDatabaseTableLockManager(int MaxSessionCount,
                                                                     TVelqorimDiskPageManager* PageManager)
    : FMaxSessionCount(MaxSessionCount), LPageManager(PageManager) {
  FSessionLockList.resize(static_cast<size_t>(std::max(MaxSessionCount, 0)));
  for (auto& list : FSessionLockList) list = std::make_unique<TVelqorimTableLockList>();
}

// The file locks go with the database's handle; a list left with entries is
// a caller's leak, which is not worth crashing the closing process over.
TVelqorimDatabaseTableLockManager::~TVelqorimDatabaseTableLockManager() = default;

TVelqorimTableLockList& TVelqorimDatabaseTableLockManager::SessionLocks(int SessionID) {
  if (SessionID < 0 || SessionID >= FMaxSessionCount)
    throw EABSException(
        20200, "Cannot set table lock. Try to repair database or to increase number of allowed connections");
  return *FSessionLockList[static_cast<size_t>(SessionID)];
}

void TVelqorimDatabaseTableLockManager::Pause(int DelayMS, bool NoThreadLock) {
  (void)NoThreadLock;
  // Neither the section nor the database's lock stays held while this thread
  // sleeps, however deep it holds them; they come back in their order. The
  // thread that holds the lock waited for may need them to finish.
  //
  // What may change meanwhile: other threads of the process commit or roll
  // back their own sessions (pages, the header and free-space map, table
  // counters, the catalogue), open and close tables and undo a commit a dead
  // process left. What stays: this thread's session and its lock list, its
  // uncommitted pages, its cursors' positions and buffers, and the table
  // data its cursors use (it lives while a cursor has it). So no caller keeps
  // across a wait what it read of a table or of the file: each one waits for
  // its locks before it reads, and reads under them afterwards. The callers
  // that hold the database's lock while they wait say so where they call.
  const int section = FCSect.Release();
  const int database = DatabaseLock != nullptr ? DatabaseLock->Release() : 0;
  SleepMS(DelayMS);
  if (DatabaseLock != nullptr) DatabaseLock->Retake(database);
  FCSect.Retake(section);
}

namespace {
// Enters the manager's section unless the caller holds it.
class TSectionGuard {
 public:
  TSectionGuard(TVelqorimDatabaseLock& Section, bool Skip) : FSection(Section), FSkip(Skip) {
    if (!FSkip) FSection.lock();
  }
  ~TSectionGuard() {
    if (!FSkip) FSection.unlock();
  }
  TSectionGuard(const TSectionGuard&) = delete;
  TSectionGuard& operator=(const TSectionGuard&) = delete;

 private:
  TVelqorimDatabaseLock& FSection;
  bool FSkip;
};

// Runs Attempt under the table's lock mutex, taken once; false when the
// mutex is busy. With KeepMutex the mutex stays locked after a success.
template <class Attempt>
bool UnderMutex(TVelqorimTableLocksFile& File, bool KeepMutex, Attempt&& Body) {
  if (!File.LockFile()) return false;
  bool ok = false;
  try {
    ok = Body();
  } catch (...) {
    File.UnlockFile();
    throw;
  }
  if (!ok || !KeepMutex) File.UnlockFile();
  return ok;
}
}  // namespace

bool TVelqorimDatabaseTableLockManager::LockTable(int SessionID, TABSLockType LockType,
                                                  TVelqorimTableLocksFile& TableLocksFile, int aTryCount,
                                                  int aDelayMS, bool NoThreadLock, bool AllowXIRWAfterSIRW) {
  if (LPageManager->Exclusive()) return true;
  TSectionGuard guard(FCSect, NoThreadLock);
  TVelqorimTableLockList& list = SessionLocks(SessionID);
  const int32_t table = TableLocksFile.StartPageNo();
  // A lock the session holds is its own, whichever of its components or
  // statements asks for it again: counted, it stays until each let go of it,
  // as on a file of one user where no lock is taken. Which record an edit may
  // take is the record lock's to judge (LockRecord).
  const int held = list.Find(LockType, table);
  if (held >= 0) {
    ++list.FLockList[static_cast<size_t>(held)].Count;
    return true;
  }
  if (list.StrongerLockExists(LockType, table)) {
    list.AddLock(LockType, table, false, true);
    return true;
  }
  // Readers (ltS) and writers (ltRW) that have to wait take turns: a
  // waiting writer keeps new readers out until it had its turn, and a writer
  // that comes back while readers wait lets them go first (for a bounded
  // number of tries, should they not come). A writer's mark lasts for this
  // call; a reader's until its lock is granted, since a statement tries its
  // tables one try at a time.
  const bool reader = LockType == ltS, writer = LockType == ltRW, exclusive = LockType == ltX;
  const int64_t readMark = reader ? TableLocksFile.WaitMarkOffset(SessionID, false) : -1;
  constexpr int MaxYields = 8;
  bool writeMarked = false, exclusiveMarked = false;
  int yields = 0;
  // A session at work on the table already never stands back for one that wants it whole.
  const bool arriving = std::none_of(list.FLockList.begin(), list.FLockList.end(),
                                     [table](const TVelqorimTableLockEntry& e) { return e.LocksFilePageNo == table; });
  auto unmarkWrite = [&] {
    if (writeMarked) UnmarkWaiting(SessionID, TableLocksFile.WaitMarkOffset(SessionID, true));
    writeMarked = false;
    if (exclusiveMarked) UnmarkWaiting(SessionID, TableLocksFile.ExclusiveWaitMarkOffset(SessionID));
    exclusiveMarked = false;
  };
  try {
    for (int attempt = 0; attempt < aTryCount; ++attempt) {
      bool yielded = false;
      const bool taken = UnderMutex(TableLocksFile, LockType == ltX, [&] {
        if (!exclusive && arriving && TableLocksFile.OtherSessionWaitsExclusive(SessionID)) return false;
        if (reader && TableLocksFile.OtherSessionWaits(SessionID, true)) return false;
        if (writer && !writeMarked && yields < MaxYields && TableLocksFile.OtherSessionWaits(SessionID, false)) {
          yielded = true;
          return false;
        }
        if (!TableLocksFile.IsTableLockAllowed(SessionID, LockType, AllowXIRWAfterSIRW)) return false;
        if (LockType != ltX && !TableLocksFile.LockTable(SessionID, LockType))
          throw EABSException(20203, "Cannot set table lock");
        return true;
      });
      if (taken) {
        unmarkWrite();
        if (reader) UnmarkWaiting(SessionID, readMark);
        list.AddLock(LockType, table, true, AllowXIRWAfterSIRW);
        // Nothing is read under the lock before a commit that a dead process
        // cut short is put back (or the read refused).
        try {
          LPageManager->SettleUnfinishedCommit();
        } catch (...) {
          UnlockTable(SessionID, LockType, TableLocksFile, false, false);
          throw;
        }
        return true;
      }
      if (yielded) {
        ++yields;
      } else if (reader) {
        MarkWaiting(SessionID, readMark);
      } else if (writer && !writeMarked && attempt + 1 < aTryCount) {
        MarkWaiting(SessionID, TableLocksFile.WaitMarkOffset(SessionID, true));
        writeMarked = true;
      } else if (exclusive && !exclusiveMarked && attempt + 1 < aTryCount) {
        MarkWaiting(SessionID, TableLocksFile.ExclusiveWaitMarkOffset(SessionID));
        exclusiveMarked = true;
      }
      if (attempt + 1 < aTryCount) {
        const int half = aDelayMS / 2;
        Pause(half + (half > 0 ? ABSRandom(half) : 0), NoThreadLock);
      }
    }
  } catch (...) {
    unmarkWrite();
    throw;
  }
  unmarkWrite();
  return false;
}

void TVelqorimDatabaseTableLockManager::MarkWaiting(int SessionID, int64_t Offset) {
  if (FWaitMarks.count({SessionID, Offset}) != 0) return;
  if (LPageManager->DatabaseFile().LockByte(Offset, 1)) FWaitMarks.insert({SessionID, Offset});
}

void TVelqorimDatabaseTableLockManager::UnmarkWaiting(int SessionID, int64_t Offset) {
  if (FWaitMarks.erase({SessionID, Offset}) != 0) LPageManager->DatabaseFile().UnlockByte(Offset, 1);
}

bool TVelqorimDatabaseTableLockManager::MakeWeakerLocksPhysical(int SessionID, TABSLockType LockType,
                                                                TVelqorimTableLocksFile& TableLocksFile) {
  const bool needMutex = LockType != ltX;
  if (needMutex && !RetryOperation(RetryConfig().ShortLockTryCount, RetryConfig().ShortLockDelayMS,
                                   [&] { return TableLocksFile.LockFile(); }))
    return false;
  TVelqorimTableLockList& list = SessionLocks(SessionID);
  const int32_t table = TableLocksFile.StartPageNo();
  bool result = true;
  try {
    for (size_t i = 0; i < list.FLockList.size(); ++i) {
      const TVelqorimTableLockEntry& e = list.FLockList[i];
      if (e.LocksFilePageNo != table || !list.IsWeakerNonPhysicalLock(static_cast<int>(i), LockType))
        continue;
      // A weaker ltX entry cannot exist here (only ltX is as strong as ltX).
      result = TableLocksFile.LockTable(SessionID, e.LockType);
      if (result) list.SetPhysicalLock(static_cast<int>(i));
    }
  } catch (...) {
    if (needMutex) TableLocksFile.UnlockFile();
    throw;
  }
  if (needMutex) TableLocksFile.UnlockFile();
  return result;
}

bool TVelqorimDatabaseTableLockManager::UnlockTable(int SessionID, TABSLockType LockType,
                                                    TVelqorimTableLocksFile& TableLocksFile,
                                                    bool IgnoreIfNoLock, bool IgnoreCount) {
  if (LPageManager->Exclusive()) return true;
  std::lock_guard<TVelqorimDatabaseLock> guard(FCSect);
  TVelqorimTableLockList& list = SessionLocks(SessionID);
  const int32_t table = TableLocksFile.StartPageNo();
  if (!list.LockExists(LockType, table) && IgnoreIfNoLock) return true;
  bool physical = false;
  list.RemoveLock(LockType, table, physical, IgnoreCount);
  if (!physical) return true;
  bool released = false;
  try {
    if (MakeWeakerLocksPhysical(SessionID, LockType, TableLocksFile)) {
      for (int attempt = 0; attempt < RetryConfig().ShortLockTryCount && !released; ++attempt) {
        if (LockType == ltX) {
          released = TableLocksFile.UnlockFile();
        } else {
          released = UnderMutex(TableLocksFile, false, [&] {
            if (!TableLocksFile.UnlockTable(SessionID, LockType))
              throw EABSException(20204, "Cannot unlock table");
            return true;
          });
        }
        if (!released) Pause(RetryConfig().ShortLockDelayMS, false);
      }
    }
  } catch (...) {
    list.AddLock(LockType, table, true, true);
    throw;
  }
  // What is still held stays listed.
  if (!released) list.AddLock(LockType, table, true, true);
  return released;
}

bool TVelqorimDatabaseTableLockManager::LockRecord(int SessionID, TVelqorimTableLocksFile& TableLocksFile,
                                                   const TABSPageItemID& RecordID, int aTryCount,
                                                   int aDelayMS) {
  std::lock_guard<TVelqorimDatabaseLock> guard(FCSect);
  const int64_t start = NowMS();
  TVelqorimTableLockList& list = SessionLocks(SessionID);
  const int32_t table = TableLocksFile.StartPageNo();
  if (const int held = list.Find(ltU, table); held >= 0) {
    // A session locks one record of a table. The record it holds it takes
    // again (a statement deleting or changing the row the session's table
    // component edits): the lock then stays until both let go of it, as on
    // a file of one user, where the statement's change goes on and the
    // edit's post is refused as the row is gone or changed.
    if (!list.FLockList[static_cast<size_t>(held)].HasPhysicalLock ||
        !TableLocksFile.StoredRecordIs(SessionID, RecordID))  // only this session writes its slot
      return false;
    list.AddLock(ltU, table, true, true);
    return true;
  }
  if (list.LockExists(ltX, table) || list.LockExists(ltXIRW, table, false)) {
    list.AddLock(ltU, table, false, true);
    return true;
  }
  for (int attempt = 0; attempt < aTryCount && NowMS() - start <= int64_t{aTryCount} * aDelayMS; ++attempt) {
    const bool taken = UnderMutex(TableLocksFile, false, [&] {
      if (TableLocksFile.IsRecordLockedByAnyOtherSession(SessionID, RecordID)) return false;
      if (!TableLocksFile.LockRecord(SessionID, RecordID)) throw EABSException(20205, "Cannot lock record");
      return true;
    });
    if (taken) {
      list.AddLock(ltU, table, true, true);
      return true;
    }
    if (attempt + 1 < aTryCount) Pause(aDelayMS, false);
  }
  return false;
}

bool TVelqorimDatabaseTableLockManager::UnlockRecord(int SessionID, TVelqorimTableLocksFile& TableLocksFile,
                                                     const TABSPageItemID& RecordID) {
  std::lock_guard<TVelqorimDatabaseLock> guard(FCSect);
  TVelqorimTableLockList& list = SessionLocks(SessionID);
  const int32_t table = TableLocksFile.StartPageNo();
  if (!list.LockExists(ltU, table)) return false;
  bool physical = false;
  list.RemoveLock(ltU, table, physical, false);
  if (!physical) return true;
  for (int attempt = 0; attempt < RetryConfig().ShortLockTryCount; ++attempt) {
    const bool released = UnderMutex(TableLocksFile, false, [&] {
      if (!TableLocksFile.UnlockRecord(SessionID, RecordID))
        throw EABSException(20206, "Cannot unlock record");
      return true;
    });
    if (released) return true;
    Pause(RetryConfig().ShortLockDelayMS, false);
  }
  list.AddLock(ltU, table, true, true);
  return false;
}

bool TVelqorimDatabaseTableLockManager::IsRecordLocked(int SessionID, TVelqorimTableLocksFile& TableLocksFile,
                                                       const TABSPageItemID& RecordID) {
  std::lock_guard<TVelqorimDatabaseLock> guard(FCSect);
  return TableLocksFile.IsRecordLockedByAnyOtherSession(SessionID, RecordID);
}

bool TVelqorimDatabaseTableLockManager::AddRWLocksBeforeCommit(int SessionID) {
  std::lock_guard<TVelqorimDatabaseLock> guard(FCSect);
  TVelqorimTableLockList& list = SessionLocks(SessionID);
  if (list.FLockList.empty()) return true;
  std::vector<int32_t> tables;
  for (const TVelqorimTableLockEntry& e : list.FLockList)
    if (e.LockType == ltXIRW) tables.push_back(e.LocksFilePageNo);
  bool ok = true;
  for (int32_t table : tables) {
    bool covered = false;
    for (const TVelqorimTableLockEntry& e : list.FLockList)
      covered = covered || (e.LocksFilePageNo == table && IsStrongerOrEqual(e.LockType, ltRW));
    if (covered) continue;
    TVelqorimTableLocksFile file(LPageManager);
    file.OpenFile(table);
    ok = LockTable(SessionID, ltRW, file, RetryConfig().LongLockTryCount, RetryConfig().LongLockDelayMS, true,
                   true);
    if (!ok) break;
  }
  if (ok) return true;
  std::vector<int32_t> rw;
  for (const TVelqorimTableLockEntry& e : list.FLockList)
    if (e.LockType == ltRW) rw.push_back(e.LocksFilePageNo);
  for (int32_t table : rw) {
    TVelqorimTableLocksFile file(LPageManager);
    file.OpenFile(table);
    UnlockTable(SessionID, ltRW, file, false, false);
  }
  for (const TVelqorimTableLockEntry& e : list.FLockList)
    if (e.LockType == ltRW) throw EABSException(20234, "Some table locks still exist");
  return false;
}

bool TVelqorimDatabaseTableLockManager::AddSIRWLocksForRecordLocks(int SessionID) {
  TVelqorimTableLockList& list = SessionLocks(SessionID);
  std::vector<int32_t> tables;
  for (const TVelqorimTableLockEntry& e : list.FLockList)
    if (e.LockType == ltU) tables.push_back(e.LocksFilePageNo);
  for (int32_t table : tables) {
    if (list.LockExists(ltSIRW, table)) continue;  // taken again, it would be counted once more
    TVelqorimTableLocksFile file(LPageManager);
    file.OpenFile(table);
    if (!LockTable(SessionID, ltSIRW, file, RetryConfig().LongLockTryCount, RetryConfig().LongLockDelayMS,
                   true, true))
      return false;
  }
  return true;
}

bool TVelqorimDatabaseTableLockManager::ClearTransactionLocks(int SessionID) {
  std::lock_guard<TVelqorimDatabaseLock> guard(FCSect);
  if (!AddSIRWLocksForRecordLocks(SessionID)) return false;
  TVelqorimTableLockList& list = SessionLocks(SessionID);
  std::vector<TVelqorimTableLockEntry> drop;
  for (const TVelqorimTableLockEntry& e : list.FLockList)
    if (e.LockType == ltXIRW || e.LockType == ltRW) drop.push_back(e);
  for (const TVelqorimTableLockEntry& e : drop) {
    TVelqorimTableLocksFile file(LPageManager);
    file.OpenFile(e.LocksFilePageNo);
    UnlockTable(SessionID, e.LockType, file, false, true);
  }
  return true;
}

void TVelqorimDatabaseTableLockManager::ReleaseSessionLocks(int SessionID) {
  std::lock_guard<TVelqorimDatabaseLock> guard(FCSect);
  TVelqorimTableLockList& list = SessionLocks(SessionID);
  // Emptied first: whatever a release below fails at, the next session of
  // this id inherits nothing (a byte this handle keeps goes with the file).
  std::vector<TVelqorimTableLockEntry> held;
  held.swap(list.FLockList);
  for (const TVelqorimTableLockEntry& e : held) {
    if (!e.HasPhysicalLock) continue;
    try {
      TVelqorimTableLocksFile file(LPageManager);
      file.OpenFile(e.LocksFilePageNo);
      // Each is this session's own byte (ltX: the table's mutex): letting
      // go of it needs no test, so no mutex.
      if (e.LockType == ltX)
        file.UnlockFile();
      else if (e.LockType == ltU)
        file.UnlockRecord(SessionID, TABSPageItemID{});
      else
        file.UnlockTable(SessionID, e.LockType);
    } catch (const std::exception&) {
      // The table may be gone with its locks file; the others are let go still.
    }
  }
  for (auto it = FWaitMarks.begin(); it != FWaitMarks.end();) {
    if (it->first != SessionID) {
      ++it;
      continue;
    }
    LPageManager->DatabaseFile().UnlockByte(it->second, 1);
    it = FWaitMarks.erase(it);
  }
}

// ---------------------------------------------------------------------------
// Cache validity

TVelqorimDTPCTableInfo& TVelqorimDTPCSessionInfo::GetTableInfo(int32_t TableID) {
  for (auto& info : FTableInfo)
    if (info->TableID == TableID) return *info;
  FTableInfo.push_back(std::make_unique<TVelqorimDTPCTableInfo>(TableID));
  return *FTableInfo.back();
}

void TVelqorimDTPCSessionInfo::EndWorkWithTable(int32_t TableID) {
  for (auto it = FWorkTableIDs.begin(); it != FWorkTableIDs.end(); ++it)
    if (*it == TableID) {
      FWorkTableIDs.erase(it);
      return;
    }
}

bool TVelqorimDTPCSessionInfo::GetWorkTableState(TVelqorimTableView& WorkTableState) {
  if (FWorkTableIDs.empty()) return false;
  TVelqorimDTPCTableInfo& info = GetTableInfo(FWorkTableIDs.back());
  WorkTableState = {info.TableID, info.Definitions, info.TableState};
  return info.IsTableLockedFromModification() && info.IsMostUpdatedLoaded;
}

TVelqorimDTPCSessionInfo& TVelqorimDiskTablePagesCacheManager::Session(int SessionID) {
  if (SessionID < -2) throw EABSException(20186, "Invalid Session ID");
  const size_t slot = static_cast<size_t>(SessionID + 2);
  if (slot >= FSessionInfo.size()) {
    const size_t old = FSessionInfo.size();
    FSessionInfo.resize(slot + 1);
    for (size_t i = old; i < FSessionInfo.size(); ++i)
      FSessionInfo[i] = std::make_unique<TVelqorimDTPCSessionInfo>();
  }
  return *FSessionInfo[slot];
}
