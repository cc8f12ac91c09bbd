#pragma once
// Table and record locks between the sessions of several processes that share
// one database file, and the record of which cached pages a session may still
// trust.
//
// Each table has a lock page-file (a direct-access page-file) of 12 x N bytes
// for N session slots: byte L x N + S stands for lock type L (ltIS .. ltU)
// held by session S; bytes 6 x N + 6 x S hold the record id (PageNo i32,
// PageItemNo u16) that session S locked last. A lock is held by byte-locking
// its byte in the file; the values are never used. The page-file's own lock
// byte is the table's lock mutex, which serialises test-and-set between
// processes and, kept locked, is the exclusive (ltX) lock.
// Design: docs/database-file.md.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "db/storage/VelqorimDiskCatalog.h"
#include "db/storage/VelqorimThreadLock.h"
#include "db/support/DAZEngineTypes.h"

// Whether locks A and B may be held on one table by different sessions.
bool IsLockCompatible(TABSLockType A, TABSLockType B);
// Every lock compatible with A is compatible with B.
bool IsStrongerOrEqual(TABSLockType A, TABSLockType B);

class TVelqorimTableLocksFile : public TObject {
 public:
  explicit TVelqorimTableLocksFile(TVelqorimDiskPageManager* PageManager) : LPageManager(PageManager) {}

  // Made in the system session; kept open; returns its first page.
  int32_t CreateFile(int32_t aMaxSessionCount);
  void DeleteFile();
  void OpenFile(int32_t aStartPageNo);
  void CloseFile() { FHandle.reset(); }
  // 20200 for a session id beyond the slots; false for ltX (held by the mutex).
  bool LockTable(int SessionID, TABSLockType LockType);
  bool UnlockTable(int SessionID, TABSLockType LockType);
  bool IsTableLockedByAnyOtherSession(int SessionID, TABSLockType LockType);
  bool IsTableLockAllowed(int SessionID, TABSLockType LockType, bool AllowXIRWAfterSIRW);
  bool LockRecord(int SessionID, const TABSPageItemID& RecordID);
  bool UnlockRecord(int SessionID, const TABSPageItemID& RecordID);
  bool IsRecordLockedByAnyOtherSession(int SessionID, const TABSPageItemID& RecordID);
  // Whether RecordID is the record SessionID's slot names (the one it locked last).
  bool StoredRecordIs(int SessionID, const TABSPageItemID& RecordID);
  bool LockFile();
  bool UnlockFile();
  // A session waiting for a shared read lock (ltS) or a write lock (ltRW)
  // on the table marks itself: new readers let a waiting writer go first,
  // and a writer coming back lets the readers that waited for it go first,
  // so that neither side starves. The marks are byte locks beyond the file's
  // end, one per table, session and side: they go with a process that dies.
  int64_t WaitMarkOffset(int SessionID, bool Writer) const;
  bool OtherSessionWaits(int SessionID, bool Writer);
  // A session waiting for the table to itself (ltX, a change of the whole
  // table) marks itself likewise: sessions that hold nothing on the table
  // yet let it go first, so that a stream of short statements cannot keep it
  // out for ever; those already at work on the table finish first.
  int64_t ExclusiveWaitMarkOffset(int SessionID) const;
  bool OtherSessionWaitsExclusive(int SessionID);

  int32_t StartPageNo() const;  // 10483 without a page-file
  int32_t MaxSessionCount() const { return FMaxSessionCount; }

 private:
  TVelqorimInternalDBDirectAccessFile& Handle(int ErrorCode) const;
  // Whether any session but SessionID holds the byte of row Row.
  bool OtherSessionHolds(int SessionID, int Row);
  // Whether any session but SessionID holds its mark in the row of marks at Base.
  bool OtherSessionMarked(int64_t Base, int SessionID);

  TVelqorimDiskPageManager* LPageManager;
  std::unique_ptr<TVelqorimInternalDBDirectAccessFile> FHandle;
  int32_t FMaxSessionCount = 0;
};

struct TVelqorimTableLockEntry {
  TABSLockType LockType;
  int32_t LocksFilePageNo;
  int32_t Count;
  bool HasPhysicalLock;
  bool IsXIRWAfterSIRWAllowed;
};

// The locks one session holds, one entry per lock type and table.
class TVelqorimTableLockList : public TObject {
 public:
  TVelqorimTableLockList() = default;
  // 20201 while entries are left (reported, never thrown from here: see the manager).
  ~TVelqorimTableLockList() override = default;

  void AddLock(TABSLockType LockType, int32_t LocksFilePageNo, bool HasPhysicalLock,
               bool IsXIRWAfterSIRWAllowed);
  // 20202 when not held. HasPhysicalLock tells whether the file lock is to be released.
  void RemoveLock(TABSLockType LockType, int32_t LocksFilePageNo, bool& HasPhysicalLock, bool IgnoreCount);
  bool LockExists(TABSLockType LockType, int32_t LocksFilePageNo) const {
    return Find(LockType, LocksFilePageNo) >= 0;
  }
  bool LockExists(TABSLockType LockType, int32_t LocksFilePageNo, bool IsXIRWAfterSIRWAllowed) const;
  bool StrongerLockExists(TABSLockType LockType, int32_t LocksFilePageNo) const;
  void SetPhysicalLock(int ItemNo) { FLockList[static_cast<size_t>(ItemNo)].HasPhysicalLock = true; }
  bool IsWeakerNonPhysicalLock(int ItemNo, TABSLockType LockType) const;
  int Find(TABSLockType LockType, int32_t LocksFilePageNo) const;

  std::vector<TVelqorimTableLockEntry> FLockList;
};

class TVelqorimDatabaseTableLockManager : public TObject {
 public:
  TVelqorimDatabaseTableLockManager(int MaxSessionCount, TVelqorimDiskPageManager* PageManager);
  // 20201 when a session still holds locks (the file locks go with the handle).
  ~TVelqorimDatabaseTableLockManager() override;

  bool LockTable(int SessionID, TABSLockType LockType, TVelqorimTableLocksFile& TableLocksFile, int aTryCount,
                 int aDelayMS, bool NoThreadLock, bool AllowXIRWAfterSIRW);
  bool UnlockTable(int SessionID, TABSLockType LockType, TVelqorimTableLocksFile& TableLocksFile,
                   bool IgnoreIfNoLock, bool IgnoreCount);
  bool LockRecord(int SessionID, TVelqorimTableLocksFile& TableLocksFile, const TABSPageItemID& RecordID,
                  int aTryCount, int aDelayMS);
  bool UnlockRecord(int SessionID, TVelqorimTableLocksFile& TableLocksFile, const TABSPageItemID& RecordID);
  bool IsRecordLocked(int SessionID, TVelqorimTableLocksFile& TableLocksFile, const TABSPageItemID& RecordID);
  // ltRW on every table the session changed (holds ltXIRW on); false and
  // nothing kept when one cannot be had.
  bool AddRWLocksBeforeCommit(int SessionID);
  // Drops the transaction's ltXIRW and ltRW locks, keeping record locks
  // covered by ltSIRW.
  bool ClearTransactionLocks(int SessionID);

  TVelqorimTableLockList& SessionLocks(int SessionID);
  // A session that ends lets go of whatever it still holds (a record lock of
  // an edit nobody finished, a table lock a refused change kept) and leaves
  // its list empty: the next session of the process given its id starts
  // with nothing, and no other session waits for a lock nobody will release.
  void ReleaseSessionLocks(int SessionID);
  int MaxSessionCount() const { return FMaxSessionCount; }
  // The database's lock, let go of while a lock is waited for: the thread
  // holding the table lock may need it to finish.
  TVelqorimDatabaseLock* DatabaseLock = nullptr;

 private:
  bool MakeWeakerLocksPhysical(int SessionID, TABSLockType LockType, TVelqorimTableLocksFile& TableLocksFile);
  bool AddSIRWLocksForRecordLocks(int SessionID);
  // Lets go of the manager and the database entirely for a sleep of DelayMS.
  void Pause(int DelayMS, bool NoThreadLock);
  // The wait mark at Offset of SessionID: set, or cleared when it is set.
  void MarkWaiting(int SessionID, int64_t Offset);
  void UnmarkWaiting(int SessionID, int64_t Offset);

  std::vector<std::unique_ptr<TVelqorimTableLockList>> FSessionLockList;
  // The wait marks this process holds, by session and offset. A reader's
  // stays from one try to the next (a statement tries all its tables at
  // once, one try at a time) until its lock is granted; one that gave up
  // keeps it until it next gets that lock or the file closes, which makes
  // writers of the table wait a few tries more, never longer.
  std::set<std::pair<int, int64_t>> FWaitMarks;
  int FMaxSessionCount;
  TVelqorimDatabaseLock FCSect;
  TVelqorimDiskPageManager* LPageManager;
};

// Per session and table: how many ltS / ltRW locks it holds and which table
// state it loaded, so that cached pages stamped with that state need no
// re-reading while the table cannot change.
class TVelqorimDTPCTableInfo {
 public:
  explicit TVelqorimDTPCTableInfo(int32_t aTableID) : TableID(aTableID) {}
  void TableIsSLocked() { Locked(TableSLockCount); }
  void TableIsSUnlocked() { Unlocked(TableSLockCount); }
  void TableIsRWLocked() { Locked(TableRWLockCount); }
  void TableIsRWUnlocked() { Unlocked(TableRWLockCount); }
  bool IsTableLockedFromModification() const { return TableSLockCount + TableRWLockCount > 0; }
  // A state loaded without a lock that keeps others from changing the table
  // is not remembered: the next load must look at the file again (a
  // transaction's ltXIRW is not such a lock for the state loaded before it).
  void SetIsMostUpdatedLoaded(int32_t aTableState, int32_t aDefinitions) {
    if (IsMostUpdatedLoaded || !IsTableLockedFromModification()) return;
    IsMostUpdatedLoaded = true;
    TableState = aTableState;
    Definitions = aDefinitions;
  }

  int32_t TableID;
  int32_t TableSLockCount = 0;
  int32_t TableRWLockCount = 0;
  bool IsMostUpdatedLoaded = false;
  int32_t TableState = -1;
  int32_t Definitions = 0;  // the stamp of the stored definitions the state was loaded with

 private:
  void Reset() {
    IsMostUpdatedLoaded = false;
    TableState = -1;
  }
  void Locked(int32_t& Count) {
    if (TableSLockCount + TableRWLockCount == 0) Reset();
    ++Count;
  }
  void Unlocked(int32_t& Count) {
    if (Count > 0) --Count;
    if (TableSLockCount + TableRWLockCount == 0) Reset();
  }
};

class TVelqorimDTPCSessionInfo {
 public:
  TVelqorimDTPCTableInfo& GetTableInfo(int32_t TableID);
  void BeginWorkWithTable(int32_t TableID) { FWorkTableIDs.push_back(TableID); }
  void EndWorkWithTable(int32_t TableID);
  bool GetWorkTableState(TVelqorimTableView& WorkTableState);

  std::vector<std::unique_ptr<TVelqorimDTPCTableInfo>> FTableInfo;
  std::vector<int32_t> FWorkTableIDs;
};

class TVelqorimDiskTablePagesCacheManager {
 public:
  // Sessions of several threads share the manager (table locks are taken
  // outside the database's lock): each call is whole under the manager's own lock.
  void TableIsSLocked(int SessionID, int32_t TableID) {
    std::lock_guard<std::mutex> lock(FLock);
    Session(SessionID).GetTableInfo(TableID).TableIsSLocked();
  }
  void TableIsSUnlocked(int SessionID, int32_t TableID) {
    std::lock_guard<std::mutex> lock(FLock);
    Session(SessionID).GetTableInfo(TableID).TableIsSUnlocked();
  }
  void TableIsRWLocked(int SessionID, int32_t TableID) {
    std::lock_guard<std::mutex> lock(FLock);
    Session(SessionID).GetTableInfo(TableID).TableIsRWLocked();
  }
  void TableIsRWUnlocked(int SessionID, int32_t TableID) {
    std::lock_guard<std::mutex> lock(FLock);
    Session(SessionID).GetTableInfo(TableID).TableIsRWUnlocked();
  }
  void BeginWorkWithTable(int SessionID, int32_t TableID) {
    std::lock_guard<std::mutex> lock(FLock);
    Session(SessionID).BeginWorkWithTable(TableID);
  }
  void EndWorkWithTable(int SessionID, int32_t TableID) {
    std::lock_guard<std::mutex> lock(FLock);
    Session(SessionID).EndWorkWithTable(TableID);
  }
  bool GetIsMostUpdatedLoaded(int SessionID, int32_t TableID) {
    std::lock_guard<std::mutex> lock(FLock);
    return Session(SessionID).GetTableInfo(TableID).IsMostUpdatedLoaded;
  }
  // Definitions: the stamp of the table's stored definitions the state goes with.
  void SetIsMostUpdatedLoaded(int SessionID, int32_t TableID, int32_t TableState, int32_t Definitions) {
    std::lock_guard<std::mutex> lock(FLock);
    Session(SessionID).GetTableInfo(TableID).SetIsMostUpdatedLoaded(TableState, Definitions);
  }
  bool GetWorkTableState(int SessionID, TVelqorimTableView& WorkTableState) {
    std::lock_guard<std::mutex> lock(FLock);
    return Session(SessionID).GetWorkTableState(WorkTableState);
  }

 private:
  TVelqorimDTPCSessionInfo& Session(int SessionID);

  std::mutex FLock;
  std::vector<std::unique_ptr<TVelqorimDTPCSessionInfo>> FSessionInfo;  // session id + 2
};
