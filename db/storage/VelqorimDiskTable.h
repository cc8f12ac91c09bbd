#pragma once
// One table of a database file. Its three page-files are listed in the table
// catalogue: the metadata (page type 8), the most-updated state (type 9) and
// the lock bytes. Records live on record pages, BLOBs on BLOB pages, indexes
// on index pages of the database; temporary indexes in a private page store.
//
// Metadata page-file content, zlib-compressed, in this order:
//   field definitions | index definitions | constraint definitions (their stream forms)
//   i32 root page of the record-page tree | i32 root page of the BLOB-page tree
// Most-updated page-file content, plain, little-endian:
//   i32 n | n x i64 last autoincrement values | i32 table state | i32 record count (low 32 bits)
//
// Table-level changes (create, delete, rename, rename field) commit at once in
// the engine's own session; record and index changes follow the session's
// transaction. Between the sessions of one single-user database, the
// counters in memory are reloaded whenever another session than the last one
// works with the table, so that each sees its own uncommitted changes and no
// other's.
//
// What this object keeps of the table is checked against the file where a
// statement takes its lock on it, each piece in one place:
// - the catalogue entry and the definitions: in a multi-user database the
//   cursors' ltIS lock keeps them from changing (a change of the whole table
//   takes ltX), and the first open checks the entry it read again under that
//   lock (LoadTable); a single-user reader that shares the file with writers
//   takes no locks and checks them whenever the file's commit counter moved
//   on (IsCurrent). A table found replaced is outdated for good: new opens
//   read it afresh, its remaining cursors are refused (20345). So is one
//   whose definitions a change failed or a rollback took back.
// - the counters (row count, table state, autoincrement values): every read
//   reloads them under its shared lock (the page cache skips re-reading only
//   while a lock that keeps writers out is held since the load), and every
//   change before it starts, unless the stamp of their page in the file is
//   where it was at this session's load (RefreshCounters).
// - what a failed change left (its pages, the counters it moved on) is taken
//   back before its error goes on (TakeBackChanges).
// Design: docs/database-file.md.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <set>

#include "db/storage/VelqorimBaseEngine.h"
#include "db/storage/VelqorimDiskBlobs.h"
#include "db/storage/VelqorimDiskCatalog.h"
#include "db/storage/VelqorimDiskLocks.h"
#include "db/storage/VelqorimDiskRecords.h"

class TVelqorimDiskDatabaseData;
class TVelqorimTemporaryPageManager;

// What a read of a shared table answers when its shared lock is not granted in
// its tries, each "Table is locked": a refusal, never the end of the rows nor a
// record another process deleted. A new kind of read gets a code here, and
// IsLockedRead knows it (the compiler names one it misses).
enum TVelqorimLockedRead : int {
  lrGetRecord = 20212,
  lrLocate = 20214,
  lrFindKey = 20215,
  lrSetRecNo = 20216,
  lrGetRecNo = 20217,
  lrRecordCount = 20218,
  lrInternalSetRecNo = 20219,
  lrInternalGetRecNo = 20220,
};

// Whether Code is one of those refusals.
bool IsLockedRead(int Code);
// Whether Code refuses a use of a table for another's hold on it or change
// of it (the table or the catalogue held, the file moving under a read, the
// table replaced): the table is sound, and the use may be tried again.
bool IsLockRefusal(int Code);
// Whether Code refuses every use of the file until something outside the
// process acts: a dead process's commit waits for a process that can write
// to undo it (20344), a cut commit's undo file is not found (20346), the file
// has several names (20347). The tables are not found damaged.
bool IsFileRefusal(int Code);

class TVelqorimDiskTableData : public TVelqorimTableData {
 public:
  explicit TVelqorimDiskTableData(TVelqorimDiskDatabaseData* aDatabaseData);
  ~TVelqorimDiskTableData() override;

  void CreateRecordManager() override;
  void CreateIndexManager(TVelqorimIndexDefs& IndexDefs) override;
  void CreateConstraintManager(TVelqorimConstraintDefs& ConstraintDefs) override;
  // The temporary page store commits (or drops) with every call, in a transaction too.
  void ApplyChanges(int SessionID, bool InTransaction) override;
  void CancelChanges(int SessionID, bool InTransaction) override;
  // 20128 without fields. A failure leaves the file and the catalogue as they were.
  void CreateTable(TVelqorimCursor* Cursor, TVelqorimFieldDefs& FieldDefs, TVelqorimIndexDefs& IndexDefs,
                   TVelqorimConstraintDefs& ConstraintDefs) override;
  // The catalogue entry goes even when freeing the table's pages fails; that
  // failure is raised afterwards.
  void DeleteTable(TVelqorimCursor* Cursor, bool DesignMode) override;
  void EmptyTable(TVelqorimCursor* Cursor) override;
  void RenameTable(const String& NewTableName, TVelqorimCursor* Cursor) override;
  // Replacement takes this table's name and this table the name Aside, in
  // one commit of the catalogue (a restructure's last step). Both must be
  // open exclusively here (20242), so that they are held against every other
  // user while the names change.
  void ReplaceTable(TVelqorimDiskTableData& Replacement, const String& Aside);
  // 20242 exclusive while other cursors have it; 20208 / 20209 when the
  // exclusive or shared table lock cannot be had.
  void OpenTable(TVelqorimCursor* Cursor) override;
  void CloseTable(TVelqorimCursor* Cursor) override;
  void RenameField(const String& FieldName, const String& NewFieldName) override;
  void AddIndex(TVelqorimIndexDef& IndexDef, TVelqorimCursor* Cursor) override;
  void DeleteIndex(int IndexID, TVelqorimCursor* Cursor) override;
  int64_t GetMaxBitmapRecNo(int SessionID) override;
  int64_t GetBitmapRecNoByRecordID(TABSPageItemID RecordID) override;
  TABSPageItemID GetRecordIDByBitmapRecNo(int64_t RecNo) override;
  void ClearBlobsCacheInRecordBuffer(uint8_t* Buffer) override;
  TABSGetRecordResult GetRecordBuffer(TVelqorimCursor& Cursor, TABSGetRecordMode GetRecordMode) override;
  bool Locate(TVelqorimCursor& Cursor, TABSBaseExpression* SearchExpression) override;
  bool FindKey(TVelqorimCursor& Cursor, TABSSearchCondition SearchCondition) override;
  void WriteBLOBFieldToRecordBuffer(TVelqorimCursor& Cursor, int FieldNo, TABSStream& BLOBStream) override;
  void ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int FieldNo) override;
  TABSStream* InternalCreateBlobStream(TVelqorimCursor& Cursor, bool ToInsert, int FieldNo,
                                       TABSBLOBOpenMode OpenMode) override;
  // The data handed out belongs to the field's cache in RecordBuffer; Free drops that cache.
  void GetDirectBlobData(TVelqorimCursor& Cursor, int FieldNo, uint8_t* RecordBuffer,
                         TABSPartialTemporaryBLOBDescriptor& BLOBDescriptor, uint8_t*& pBlobData) override;
  void SetDirectBlobData(TVelqorimCursor& Cursor, int FieldNo, uint8_t* RecordBuffer,
                         TABSPartialTemporaryBLOBDescriptor& BLOBDescriptor, uint8_t*& pBlobData) override;
  void FreeDirectBlobData(TVelqorimCursor& Cursor, int FieldNo, uint8_t* RecordBuffer,
                          TABSPartialTemporaryBLOBDescriptor& BLOBDescriptor, uint8_t*& pBlobData) override;
  // A change that fails half-way is dropped (outside a transaction), so that
  // the next commit does not store half a record. A read-only database
  // refuses each with 20304 before it takes a page of the file.
  bool InsertRecord(TVelqorimCursor*& Cursor) override;
  bool DeleteRecord(TVelqorimCursor& Cursor) override;
  bool UpdateRecord(TVelqorimCursor& Cursor) override;
  void SetRecNo(TVelqorimCursor& Cursor, int64_t RecNo) override;
  int64_t GetRecNo(TVelqorimCursor& Cursor) override;
  void InternalSetRecNo(TVelqorimCursor& Cursor, int64_t RecNo) override;
  int64_t InternalGetRecNo(TVelqorimCursor& Cursor) override;
  int64_t InternalGetRecordCount(TVelqorimCursor& Cursor) override;
  double RangeCostAgainstWalk(TVelqorimCursor& Cursor) override;
  int64_t LastAutoincValue(int FieldNo, TVelqorimBaseSession* Session) override;
  void Rollback(int SessionID) override;

  // Takes back what the session changed and has not committed (outside a
  // transaction): its pages, its temporary index pages, and the counters in
  // memory, reloaded from the file. Every step is tried; the first failure
  // is raised afterwards.
  void TakeBackChanges(int SessionID);
  // A statement of the session's transaction changed the table whole: pages
  // it and earlier ones took and freed may be taken again.
  void StatementDone(int SessionID);
  // Whether what this object keeps of the table (its catalogue entry, its
  // definitions) is what the file holds now; false for good once it was not.
  bool IsCurrent();
  // This object's definitions are not to be trusted any more (a change of
  // them failed or was rolled back, or another process replaced the table):
  // an open of the table from here on reads it afresh, and the cursors this
  // object still has are refused with 20345 at their next read or change.
  void MarkOutdated() { FOutdated = true; }
  bool Outdated() const { return FOutdated; }
  // Frees this object when no cursor has the table open and no thread is
  // opening it; true when it did.
  bool FreeIfNoCursorsConnected();
  // While another thread loads the table (its first open, which lets go of
  // the database's lock while it waits for the table's lock), waits until it
  // is done, letting go of the database's lock meanwhile; the object lives
  // until the wait is over. True when it waited: the table may be loaded
  // now, or not at all when that open failed.
  bool WaitWhileLoading();
  // 20176 without the page-file.
  void LoadMostUpdated(int SessionID);
  // Loads the counters for the session unless they already are its view of
  // the file as it stands (20176 without the page-file).
  void RefreshCounters(int SessionID);
  void ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer);
  // RecordBuffer's BLOB fields name where Stored's values are stored.
  void TakeBlobLocations(const uint8_t* Stored, uint8_t* RecordBuffer);
  // Before a change of the cursor's session: in multi-user mode the counters
  // in memory are read from the file again (under the change's table lock);
  // in single-user mode the table becomes the session's to change (20225
  // while another session holds uncommitted changes of it) and the counters
  // in memory its own.
  void BeginChange(TVelqorimCursor& Cursor);
  // A session committed: counters in memory that another session loaded are stale.
  void ChangesCommitted(int SessionID);
  // Table and record locks between processes; in a database that is not
  // multi-user they do nothing and succeed.
  bool LockTable(int SessionID, TABSLockType LockType, int TryCount, int Delay, bool AllowXIRWAfterSIRW);
  bool UnlockTable(int SessionID, TABSLockType LockType, bool IgnoreIfNoLock);
  bool LockRecord(int SessionID, TABSPageItemID RecordID, int TryCount, int Delay);
  bool UnlockRecord(int SessionID, TABSPageItemID RecordID);
  bool IsRecordLocked(int SessionID, TABSPageItemID RecordID);
  bool MultiUser() const { return DatabaseData->MultiUser; }

  TVelqorimDiskRecordManager& Records() const { return static_cast<TVelqorimDiskRecordManager&>(*RecordManager); }

  int32_t TableID = -1;
  std::unique_ptr<TVelqorimTableLocksFile> TableLocksFile;
  std::unique_ptr<TVelqorimInternalDBTransactedAccessFile> TableMetadataFile;
  std::unique_ptr<TVelqorimInternalDBTransactedAccessFile> TableMostUpdatedFile;
  std::unique_ptr<TVelqorimDiskBlobManager> BlobManager;
  std::unique_ptr<TVelqorimTemporaryPageManager> TemporaryPageManager;
  bool Exclusive = false;
  int32_t LastUsedTableState = -1;

 private:
  void RecordPages(int64_t RecordCount, int64_t& Pages, int64_t& Cached) override;
  void RefuseChangeWhenReadOnly() const;
  class TReadView;
  TVelqorimDiskDatabaseData& Disk() const;
  TVelqorimDiskPageManager* DiskPages() const;
  void SaveMetadata(int SessionID);
  void LoadMetadata(int SessionID);
  void SaveMostUpdated(int SessionID);
  void RepairLoad(int SessionID);
  // The managers and page-file objects of an open table go (not its pages).
  void ReleaseTable();
  void LockForCursor(TVelqorimCursor& Cursor);
  void LoadTable(TVelqorimCursor& Cursor);
  void LoadStoredState(int SessionID, int32_t MetadataPage, int32_t MostUpdatedPage);
  bool MovedUnder(TVelqorimCommitView& View, int32_t Counter, bool Settled);
  // IsCurrent with the commit counter just read (Settled: it could be trusted).
  bool IsCurrent(int32_t Counter, bool Settled);
  void RefuseWhenOutdated() const;
  // 20345 when the file lists another table under the name now (or none).
  void RefuseWhenReplaced();
  void DefinitionsNotStored(int SessionID, bool InTransaction);
  void SynchronizeTemporaryIndexes(TVelqorimCursor& Cursor);
  // Single-user: reloads the counters when another session than SessionID
  // loaded or stored them last; true when it did.
  bool FollowSession(int SessionID);
  // The same for the cursor's session, temporary indexes caught up after a reload.
  void FollowSession(TVelqorimCursor& Cursor);
  // Ends a record change: saves the state and commits unless in a batch or a transaction.
  void FinishChange(TVelqorimCursor& Cursor);
  // Drops what a failed record change left in the session, and the counts with
  // it; false when a transaction or batch keeps the change's pages instead.
  bool UndoChange(TVelqorimCursor& Cursor);
  // Runs a record change; the BLOB values it stored from the cursor's buffer
  // (Written, when given) go back into the buffer when its pages are taken back.
  template <class Change>
  bool RunChange(TVelqorimCursor& Cursor, TVelqorimWrittenBlobs* Written, Change&& Apply);
  // Runs Read under the view refresh; false when the shared lock cannot be had.
  template <class Read>
  bool WithFreshView(TVelqorimCursor& Cursor, Read&& Apply);
  // A step of a walk in index order by a reader that takes no locks, outside a statement.
  bool WalksWithoutLocks(const TVelqorimCursor& Cursor, TABSGetRecordMode GetRecordMode) const;
  TABSGetRecordResult StepWithoutLocks(TVelqorimCursor& Cursor, TABSGetRecordMode GetRecordMode);

  // The session whose view of the table the counters in memory hold; -1 none.
  // A commit clears it without the table's lock, which its holder may be waiting on the database for.
  std::atomic<int> FStateSessionID{-1};
  // The stamp of the most-updated page in the file when RefreshCounters last
  // loaded the counters; unknown after any other load.
  int32_t FCountersStamp = 0;
  bool FCountersStampKnown = false;
  bool FOutdated = false;
  // The file's commit counter when the entry was last found current.
  int32_t FCheckedCommit = 0;
  bool FCheckedCommitKnown = false;
  // The stamp of the metadata's first page in the file when it was read.
  int32_t FMetadataStamp = 0;
  bool FMetadataStampKnown = false;
  // Sessions whose open transaction changed the definitions.
  std::set<int> FDefinitionsChangedBy;
  // Under the database's lock: a first open is loading the table (LoadTable),
  // and how many threads are inside an open of it or waiting for that load.
  // Neither a second load nor a free happens meanwhile; the end of a load is
  // told through FLoaded.
  bool FLoading = false;
  int FOpeners = 0;
  std::condition_variable_any FLoaded;
  class TOpener;
};
