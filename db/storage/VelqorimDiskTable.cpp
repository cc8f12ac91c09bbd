#include "db/storage/VelqorimDiskTable.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "db/storage/VelqorimDiskDatabase.h"
#include "db/storage/VelqorimLocalEngine.h"
#include "db/storage/VelqorimMemEngine.h"
#include "db/storage/VelqorimSafeInt.h"
#include "db/storage/VelqorimTempEngine.h"
#include "db/support/DAZExcept.h"

namespace {

// Metadata is zlib-compressed; no true header claims more than this many
// bytes out per stored byte (zlib's ratio is at most about 1032).
constexpr int64_t MaxMetadataExpansion = 1100;

int SessionOf(const TVelqorimCursor* Cursor) { return CursorSessionID(Cursor); }

// Whether a step that failed with Code was refused (the table or the file
// held by another, a lock that timed out, the file that could not be read or
// written, a commit still to be undone, a read-only file) rather than finding
// the table damaged: a refusal says nothing of the table itself.
bool WasRefused(int Code) {
  switch (Code) {
    case 20208: case 20209: case 20242:  // the table held by another
    case 20203: case 20210: case 20213: case 20225: case 20228:
    case 20230: case 20236:  // the file's locks
    case 10461: case 10462: case 10464: case 10469: case 10474: case 10475:
    case 20198: case 20299: case 20341: case 30400: case 30404: case 30406:
    case 30438: case 30439: case 30442: case 30444:  // reads and writes of the file
    case 20304:  // read-only
      return true;
    default:
      // The file's own operations, its state, and reads refused for a lock.
      return (Code >= 30361 && Code <= 30379) || IsFileRefusal(Code) || IsLockedRead(Code);
  }
}

// Sets a flag for a scope and puts the old value back.
class TFlagScope {
 public:
  TFlagScope(bool& Flag, bool Value) : FFlag(Flag), FOld(Flag) { FFlag = Value; }
  ~TFlagScope() { FFlag = FOld; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& FFlag;
  bool FOld;
};

// Holds the catalogue's tables lock for a scope (unless told not to take it).
class TTablesLock {
 public:
  TTablesLock(TVelqorimDiskDatabaseData& Database, bool Take) : FDatabase(Take ? &Database : nullptr) {
    if (FDatabase != nullptr) FDatabase->LockTables();
  }
  ~TTablesLock() {
    if (FDatabase == nullptr) return;
    try {
      FDatabase->UnlockTables();
    } catch (...) {
      // Releasing happens on error paths too; the first error is the one reported.
    }
  }
  TTablesLock(const TTablesLock&) = delete;
  TTablesLock& operator=(const TTablesLock&) = delete;

 private:
  TVelqorimDiskDatabaseData* FDatabase;
};

}  // namespace

// The refresh before a read: a shared table lock, the most-updated state
// loaded and the cache manager told the session works with the table.
class TVelqorimDiskTableData::TReadView {
 public:
  TReadView(TVelqorimDiskTableData& Table, TVelqorimCursor& Cursor)
      : FTable(Table), FSession(SessionOf(&Cursor)), FMultiUser(Table.MultiUser()) {
    Table.RefuseWhenOutdated();
    Table.DiskPages()->RefuseReadWhenNameless();
    if (!FMultiUser) {
      if (TVelqorimDiskPageManager& pages = *Table.DiskPages(); pages.ValidateCachedPages) {
        // Without locks: a commit cut short goes back first, and the table
        // must still be the one the file lists under its name.
        TVelqorimCommitView::BeforeRead(pages);
        // A replaced table changes its definitions' page, which a commit
        // view checks: the view's counter serves.
        int32_t counter = 0;
        bool settled = pages.ViewedCommitCounter(counter);
        if (!settled) {
          pages.SettleUnfinishedCommit();
          settled = pages.ReadCommitCounter(counter);
        }
        if (!Table.IsCurrent(counter, settled)) Table.RefuseWhenOutdated();
        // The statement reads this table as the file listed it: its stored
        // definitions' page goes when the table is replaced and dropped.
        if (Table.TableMetadataFile && Table.FMetadataStampKnown)
          TVelqorimCommitView::Used(pages, Table.TableMetadataFile->StartPageNo(), Table.FMetadataStamp);
        try {
          Table.LoadMostUpdated(FSession);
        } catch (const EABSException&) {
          Table.RefuseWhenReplaced();
          throw;
        }
      } else {
        Table.FollowSession(Cursor);
      }
      Locked = true;
      return;
    }
    // The wait lets go of the database's lock; the table's state is loaded after it.
    Locked = Table.LockTable(FSession, ltS, RetryConfig().ReadLockTryCount, RetryConfig().ReadLockDelayMS, true);
    if (!Locked) return;
    try {
      Table.LoadMostUpdated(FSession);
      Table.DiskPages()->TablePagesCacheManager().BeginWorkWithTable(FSession, Table.TableID);
      FWorking = true;
      Table.SynchronizeTemporaryIndexes(Cursor);
    } catch (...) {
      Release();
      throw;
    }
  }
  ~TReadView() {
    try {
      Release();
    } catch (...) {
      // The read's own outcome is what the caller sees.
    }
  }
  TReadView(const TReadView&) = delete;
  TReadView& operator=(const TReadView&) = delete;

  bool Locked = false;

 private:
  void Release() {
    if (!FMultiUser || !Locked) return;
    Locked = false;
    if (FWorking) FTable.DiskPages()->TablePagesCacheManager().EndWorkWithTable(FSession, FTable.TableID);
    FWorking = false;
    FTable.UnlockTable(FSession, ltS, true);
  }

  TVelqorimDiskTableData& FTable;
  int FSession;
  bool FMultiUser;
  bool FWorking = false;
};

TVelqorimDiskTableData::TVelqorimDiskTableData(TVelqorimDiskDatabaseData* aDatabaseData)
    : TVelqorimTableData(aDatabaseData) {
  PageManager = aDatabaseData->PageManager;
}

TVelqorimDiskTableData::~TVelqorimDiskTableData() { ReleaseTable(); }

TVelqorimDiskDatabaseData& TVelqorimDiskTableData::Disk() const {
  return static_cast<TVelqorimDiskDatabaseData&>(*DatabaseData);
}

TVelqorimDiskPageManager* TVelqorimDiskTableData::DiskPages() const { return Disk().DiskPageManager(); }

void TVelqorimDiskTableData::ReleaseTable() {
  RecordManager.reset();
  ConstraintManager.reset();
  IndexManager.reset();
  TemporaryPageManager.reset();
  BlobManager.reset();
  FieldManager.reset();
  TableLocksFile.reset();
  TableMetadataFile.reset();
  TableMostUpdatedFile.reset();
}

// Counts a thread inside an open of the table, or waiting for its load, for
// the scope (under the database's lock).
class TVelqorimDiskTableData::TOpener {
 public:
  explicit TOpener(TVelqorimDiskTableData& Table) : FTable(Table) { ++FTable.FOpeners; }
  ~TOpener() { --FTable.FOpeners; }
  TOpener(const TOpener&) = delete;
  TOpener& operator=(const TOpener&) = delete;

 private:
  TVelqorimDiskTableData& FTable;
};

bool TVelqorimDiskTableData::FreeIfNoCursorsConnected() {
  if (!CursorList.empty() || FOpeners > 0) return false;
  delete this;
  return true;
}

bool TVelqorimDiskTableData::WaitWhileLoading() {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  if (!FLoading) return false;
  TOpener waiting(*this);
  DatabaseData->ThreadLock().Wait(FLoaded, [this] { return !FLoading; });
  return true;
}

// ---------------------------------------------------------------- managers

void TVelqorimDiskTableData::CreateRecordManager() {
  RecordManager.reset();
  auto records = std::make_unique<TVelqorimDiskRecordManager>(DiskPages(), FieldManager.get(), TableID);
  records->Init(GetRecordSize(), FieldManager->FieldDefs.GetDiskRecordBufferSize(), FieldManager->FieldDefs.Count());
  RecordManager = std::move(records);
}

void TVelqorimDiskTableData::CreateIndexManager(TVelqorimIndexDefs& IndexDefs) {
  IndexManager.reset();
  TemporaryPageManager = std::make_unique<TVelqorimTemporaryPageManager>(DisableTempFiles);
  IndexManager = std::make_unique<TVelqorimBaseIndexManager>(this, TemporaryPageManager.get());
  IndexManager->PageManager = PageManager;
  TVelqorimTableData::CreateIndexManager(IndexDefs);
}

void TVelqorimDiskTableData::CreateConstraintManager(TVelqorimConstraintDefs& ConstraintDefs) {
  CheckConstraintTypesSupported(ConstraintDefs);
  TVelqorimTableData::CreateConstraintManager(ConstraintDefs);
}

void TVelqorimDiskTableData::RefuseChangeWhenReadOnly() const {
  if (DatabaseData->ReadOnly) throw EABSException(20304, "Cannot commit changes. Database is open read-only");
}

// A commit and a cancel run under the database's lock, as every other use of
// its page manager does: a batch ends outside the table's record operations.
void TVelqorimDiskTableData::ApplyChanges(int SessionID, bool InTransaction) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  if (!InTransaction && DatabaseData->ReadOnly) {
    try {
      TakeBackChanges(SessionID);
    } catch (...) {
      // Refused as read-only whatever taking the changes back does.
    }
    RefuseChangeWhenReadOnly();
  }
  TVelqorimTableData::ApplyChanges(SessionID, InTransaction);
  if (TemporaryPageManager) TemporaryPageManager->ApplyChanges(SessionID);
  if (InTransaction) return;
  Disk().ReleaseTableClaims(SessionID);
  ChangesCommitted(SessionID);
}

void TVelqorimDiskTableData::CancelChanges(int SessionID, bool InTransaction) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  // The file's pages and the temporary ones both go back, whichever fails.
  std::exception_ptr failure;
  try {
    TVelqorimTableData::CancelChanges(SessionID, InTransaction);
  } catch (...) {
    failure = std::current_exception();
  }
  if (TemporaryPageManager) TemporaryPageManager->CancelChanges(SessionID);
  if (!InTransaction) Disk().ReleaseTableClaims(SessionID);
  if (failure) std::rethrow_exception(failure);
}

void TVelqorimDiskTableData::TakeBackChanges(int SessionID) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  std::exception_ptr failure;
  try {
    CancelChanges(SessionID, false);
  } catch (...) {
    failure = std::current_exception();
  }
  // The counters the changes moved on come back from the file.
  try {
    if (RecordManager) LoadMostUpdated(SessionID);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

void TVelqorimDiskTableData::StatementDone(int SessionID) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  DiskPages()->ReuseRemovedAddedPages(SessionID);
}

// ---------------------------------------------------------------- stored state

void TVelqorimDiskTableData::SaveMetadata(int SessionID) {
  TABSMemoryStream stream;
  FieldManager->SaveMetadata(stream);
  IndexManager->SaveMetadata(stream);
  ConstraintManager->SaveMetadata(stream);
  Records().SaveMetadata(stream);
  BlobManager->SaveMetadata(stream);
  TableMetadataFile->WriteFile(SessionID, stream.Buffer(), static_cast<int32_t>(stream.Size()), acaZLIB, 1);
}

void TVelqorimDiskTableData::LoadMetadata(int SessionID) {
  // The stamp before the content: a change in between shows as a new stamp later.
  FMetadataStampKnown = DiskPages()->ReadPageState(TableMetadataFile->StartPageNo(), FMetadataStamp);
  int32_t size = 0, decompressed = 0;
  TABSCompressionAlgorithm algorithm = acaNone;
  bool changed = false;
  TableMetadataFile->GetFileSize(SessionID, size, decompressed, algorithm, changed, true);
  if (int64_t{decompressed} > int64_t{size} * MaxMetadataExpansion + 4096)
    throw EABSException(20189, "Table file decompression error. Possible table corruption (%s)",
                        {String("invalid metadata size")});
  TABSMemoryStream stream;
  stream.SetSize(decompressed);
  TableMetadataFile->ReadFile(SessionID, stream.Buffer(), decompressed, true);
  stream.SetPosition(0);
  FieldManager->LoadMetadata(stream);
  IndexManager->LoadMetadata(stream);
  ConstraintManager->LoadMetadata(stream);
  Records().LoadMetadata(stream);
  BlobManager->LoadMetadata(stream);
}

void TVelqorimDiskTableData::SaveMostUpdated(int SessionID) {
  const int size = CheckedMul(CheckedAdd(CheckedMul(FieldManager->FieldDefs.Count(), 8), 8), 4);
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  int offset = 0;
  try {
    FieldManager->SaveMostUpdated(buffer.data(), offset, size);
    Records().SaveMostUpdated(buffer.data(), offset, size);
  } catch (const EABSException&) {
    throw EABSException(20164, "Invalid table header data");
  }
  TableMostUpdatedFile->WriteFile(SessionID, buffer.data(), offset, acaNone, 0);
  LastUsedTableState = RecordManager->TableState;
  FStateSessionID = SessionID;
}

void TVelqorimDiskTableData::LoadMostUpdated(int SessionID) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  if (!TableMostUpdatedFile || !RecordManager) throw EABSException(20176, "Pointer is nil");
  TVelqorimDiskTablePagesCacheManager& cache = DiskPages()->TablePagesCacheManager();
  // A reader that shares the file with writers without locks checks every time.
  const bool loaded = cache.GetIsMostUpdatedLoaded(SessionID, TableID) && !DiskPages()->ValidateCachedPages;
  int32_t size = 0, decompressed = 0;
  TABSCompressionAlgorithm algorithm = acaNone;
  bool changed = false;
  TableMostUpdatedFile->GetFileSize(SessionID, size, decompressed, algorithm, changed, !loaded);
  // Never more than the state of one autoincrement value a field: a larger
  // claim is a damaged file, not a size to allocate.
  const int limit = CheckedMul(CheckedAdd(CheckedMul(FieldManager->FieldDefs.Count(), 8), 8), 4);
  if (decompressed > limit) throw EABSException(20164, "Invalid table header data");
  std::vector<uint8_t> buffer(static_cast<size_t>(decompressed));
  TableMostUpdatedFile->ReadFile(SessionID, buffer.data(), decompressed, changed || !loaded);
  int offset = 0;
  FieldManager->LoadMostUpdated(buffer.data(), offset, decompressed);
  Records().LoadMostUpdated(buffer.data(), offset, decompressed);
  LastUsedTableState = RecordManager->TableState;
  // Pages cached under this load are trusted for this table with these
  // definitions only: a rebuilt index or table may have their page numbers
  // while the row state stands where it stood.
  if (FMetadataStampKnown)
    cache.SetIsMostUpdatedLoaded(SessionID, TableID, LastUsedTableState, FMetadataStamp);
  FStateSessionID = SessionID;
  FCountersStampKnown = false;  // RefreshCounters knows it when it loads
}

// The stamp of the most-updated page in the file moves on with every commit
// of the counters, by any process: while it stands where it stood when this
// session's view was read, that view is still the file's (and the session's
// own changes in memory, an autoincrement value handed out included, stay).
void TVelqorimDiskTableData::RefreshCounters(int SessionID) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  if (!TableMostUpdatedFile || !RecordManager) throw EABSException(20176, "Pointer is nil");
  const bool mine = FStateSessionID == SessionID;
  // Loaded under a lock the session still holds (ltS, ltRW): no one else changed them.
  if (mine && DiskPages()->TablePagesCacheManager().GetIsMostUpdatedLoaded(SessionID, TableID)) return;
  int32_t stamp = VelqorimFreedPageState;
  const bool read = DiskPages()->ReadPageState(TableMostUpdatedFile->StartPageNo(), stamp);
  if (read && mine && FCountersStampKnown && stamp == FCountersStamp) return;
  LoadMostUpdated(SessionID);
  FCountersStamp = stamp;
  FCountersStampKnown = read;
}

bool TVelqorimDiskTableData::FollowSession(int SessionID) {
  if (MultiUser() || !RecordManager || FStateSessionID == SessionID) return false;
  LoadMostUpdated(SessionID);
  return true;
}

void TVelqorimDiskTableData::FollowSession(TVelqorimCursor& Cursor) {
  if (FollowSession(SessionOf(&Cursor))) SynchronizeTemporaryIndexes(Cursor);
}

// Every change starts from the counters as the file holds them now: another
// process may have committed since they were loaded (the change's table lock
// keeps it from doing so from here on).
void TVelqorimDiskTableData::BeginChange(TVelqorimCursor& Cursor) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  RefuseWhenOutdated();
  if (!RecordManager) return;
  if (MultiUser()) {
    RefreshCounters(SessionOf(&Cursor));
    SynchronizeTemporaryIndexes(Cursor);
    return;
  }
  Disk().ClaimTable(TableID, SessionOf(&Cursor));
  FollowSession(Cursor);
}

void TVelqorimDiskTableData::ChangesCommitted(int SessionID) {
  int loaded = FStateSessionID.load();
  if (loaded != SessionID) FStateSessionID.compare_exchange_strong(loaded, -1);
  FDefinitionsChangedBy.erase(SessionID);
}

void TVelqorimDiskTableData::RepairLoad(int SessionID) {
  try {
    LoadMostUpdated(SessionID);
    Records().ValidateRecordPageIndex(SessionID);
    return;
  } catch (const std::exception&) {
    // Rebuilt below from the record pages themselves.
  }
  if (Records().DiskRecordBufferSize() >= DiskPages()->PageDataSize())
    throw EABSException(10512, "Cannot repair page index for large table. Table name: \"%s\"", {TableName});
  Records().RebuildRecordPageIndex(SessionID);
  SaveMetadata(SessionID);
  TableMostUpdatedFile->InitFileHeader(SessionID);
  SaveMostUpdated(SessionID);
  ApplyChanges(SessionID, false);
}

// ---------------------------------------------------------------- table level

void TVelqorimDiskTableData::CreateTable(TVelqorimCursor* Cursor, TVelqorimFieldDefs& FieldDefs,
                                         TVelqorimIndexDefs& IndexDefs, TVelqorimConstraintDefs& ConstraintDefs) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  if (FieldDefs.Count() == 0) throw EABSException(20128, "Error creating table - no fields were specified");
  if (Cursor != nullptr) {
    TableName = Cursor->TableName;
    DisableTempFiles = Cursor->DisableTempFiles;
  }
  TVelqorimDiskDatabaseData& disk = Disk();
  TableID = disk.GetNewObjectId();
  TTablesLock tables(disk, true);
  try {
    TableLocksFile = std::make_unique<TVelqorimTableLocksFile>(DiskPages());
    const int32_t locksPage = TableLocksFile->CreateFile(disk.MaxSessionCount);
    TableMetadataFile = std::make_unique<TVelqorimInternalDBTransactedAccessFile>(DiskPages(), ptTableMetaData);
    TableMetadataFile->CreateFile(VelqorimSystemSessionID);
    TableMostUpdatedFile = std::make_unique<TVelqorimInternalDBTransactedAccessFile>(DiskPages(), ptTableMostUpdated);
    TableMostUpdatedFile->CreateFile(VelqorimSystemSessionID);
    CreateFieldManager(FieldDefs);
    CreateIndexManager(IndexDefs);
    CreateConstraintManager(ConstraintDefs);
    CreateRecordManager();
    BlobManager = std::make_unique<TVelqorimDiskBlobManager>(DiskPages(), FieldManager.get(), RecordManager.get());
    if (Cursor != nullptr) InitCursorRecordLayout(*Cursor);
    SaveMostUpdated(VelqorimSystemSessionID);
    Records().CreateRecordPageIndex();
    if (FieldManager->BlobFieldsPresent()) BlobManager->CreateBlobPageIndex();
    IndexManager->CreateIndexesByIndexDefs(nullptr);
    SaveMetadata(VelqorimSystemSessionID);
    disk.AddTableToList(TableID, TableName, TableMetadataFile->StartPageNo(), TableMostUpdatedFile->StartPageNo(),
                        locksPage);
    disk.ApplySystemChanges();
  } catch (...) {
    // The table is let go of whatever taking its pages back does; the
    // creation's own error is the one reported.
    try {
      disk.CancelSystemChanges();
    } catch (...) {
      // Pages the file will not take back wait for the page manager's next try.
    }
    ReleaseTable();
    throw;
  }
  // Opening reads the table back from the file; nothing stays cached here.
  ReleaseTable();
}

// The table lock a cursor holds from its open to its close between processes:
// ltX for an exclusive cursor, else ltIS; 20208 / 20209 when not had.
void TVelqorimDiskTableData::LockForCursor(TVelqorimCursor& Cursor) {
  const TABSLockType type = Cursor.Exclusive ? ltX : ltIS;
  if (LockTable(SessionOf(&Cursor), type, RetryConfig().OpenTableTryCount, RetryConfig().OpenTableDelayMS, true))
    return;
  if (type == ltX)
    throw EABSException(20208, "Cannot access table '%s' in exclusive mode. Table is open by another user",
                        {TableName});
  throw EABSException(20209, "Cannot open table '%s'. Table is locked", {TableName});
}

// The first open reads the table's entry, its definitions and its counters.
// In a multi-user database the cursor's table lock is taken before the
// definitions are read, and the entry read before the lock is checked again
// under it: while another process held the table (ltX) it may have rebuilt,
// dropped or renamed it. Nothing waits for a table lock while holding the
// catalogue's lock, which the holder of the table may need to finish.
// Other processes may still commit while the load reads (a reader that takes
// no locks at any time): a load that fails, or is not of one commit, while
// the file moved under it (MovedUnder) is done again from the entry on, on
// the file as it is now; a failure of a file that stood still is raised.
void TVelqorimDiskTableData::LoadTable(TVelqorimCursor& Cursor) {
  TVelqorimDiskDatabaseData& disk = Disk();
  const int session = SessionOf(&Cursor);
  DisableTempFiles = Cursor.DisableTempFiles;
  const TABSLockType cursorLock = Cursor.Exclusive ? ltX : ltIS;
  // Without table locks the catalogue's lock covers the whole load; a reader
  // that takes no locks checks what it read with its commit view instead, and
  // holds no writer back meanwhile.
  TTablesLock whole(disk, !MultiUser() && !DiskPages()->ValidateCachedPages);
  const int tries = std::max(RetryConfig().OpenTableTryCount, 1);
  for (int attempt = 1;; ++attempt) {
    TVelqorimCommitView view;
    int32_t metadataPage = -1, mostUpdatedPage = -1, locksPage = -1;
    int32_t counter = 0;
    bool settled = false;
    {
      // The lock file's pages are read in the same hold of the catalogue as
      // the entry that names them: once it is let go of, another process may
      // drop the table and give those pages to another.
      TTablesLock tables(disk, true);
      settled = DiskPages()->ReadCommitCounter(counter);
      disk.OpenTableFromList(TableName, TableID, metadataPage, mostUpdatedPage, locksPage);
      TableLocksFile = std::make_unique<TVelqorimTableLocksFile>(DiskPages());
      TableLocksFile->OpenFile(locksPage);
    }
    FCheckedCommit = counter;
    FCheckedCommitKnown = settled;
    if (MultiUser()) {
      LockForCursor(Cursor);
      int32_t now = 0, id = -1, metadata = -1, mostUpdated = -1, locks = -1;
      const bool same = (settled && DiskPages()->ReadCommitCounter(now) && now == counter) ||
                        (disk.FindTableInList(TableName, id, metadata, mostUpdated, locks) && id == TableID &&
                         metadata == metadataPage && mostUpdated == mostUpdatedPage && locks == locksPage);
      if (!same) {
        UnlockTable(session, cursorLock, true);
        TableLocksFile.reset();
        if (attempt >= tries) throw EABSException(20209, "Cannot open table '%s'. Table is locked", {TableName});
        continue;
      }
    }
    bool moved = false;
    try {
      LoadStoredState(session, metadataPage, mostUpdatedPage);
      // Under the cursor's lock the definitions and the entry stand; without
      // locks the load must be of one commit.
      moved = DiskPages()->ValidateCachedPages && MovedUnder(view, counter, settled);
    } catch (const EABSException&) {
      // The caller lets go of the lock of a load that fails.
      if (!MovedUnder(view, counter, settled) || attempt >= tries) throw;
      moved = true;
    }
    if (!moved) break;
    // What was read of the moving file counts for nothing, an enclosing
    // statement's view included.
    view.Forget();
    if (MultiUser()) UnlockTable(session, cursorLock, true);
    ReleaseTable();
    if (attempt >= tries)
      throw EABSException(20230, "Database is locked: other processes changed table '%s' at each of %d tries to open it",
                          {TableName, tries});
    if (attempt > 1) SleepMS(RetryConfig().OpenTableDelayMS);
  }
  Exclusive = Cursor.Exclusive;
}

// The table's page files, its managers, its definitions and its counters,
// read from the pages the catalogue entry names.
void TVelqorimDiskTableData::LoadStoredState(int SessionID, int32_t MetadataPage, int32_t MostUpdatedPage) {
  TableMetadataFile = std::make_unique<TVelqorimInternalDBTransactedAccessFile>(DiskPages(), ptTableMetaData);
  TableMetadataFile->OpenFile(MetadataPage);
  TableMostUpdatedFile = std::make_unique<TVelqorimInternalDBTransactedAccessFile>(DiskPages(), ptTableMostUpdated);
  TableMostUpdatedFile->OpenFile(MostUpdatedPage);
  FieldManager = std::make_unique<TVelqorimBaseFieldManager>(this);
  TemporaryPageManager = std::make_unique<TVelqorimTemporaryPageManager>(DisableTempFiles);
  IndexManager = std::make_unique<TVelqorimBaseIndexManager>(this, TemporaryPageManager.get());
  IndexManager->PageManager = PageManager;
  ConstraintManager = std::make_unique<TVelqorimBaseConstraintManager>(this);
  RecordManager = std::make_unique<TVelqorimDiskRecordManager>(DiskPages(), FieldManager.get(), TableID);
  BlobManager = std::make_unique<TVelqorimDiskBlobManager>(DiskPages(), FieldManager.get(), RecordManager.get());
  LoadMetadata(SessionID);
  if (FieldManager->FieldDefs.Count() == 0)
    throw EABSException(20142, "Error creating table - no fields were specified");
  Records().Init(GetRecordSize(), FieldManager->FieldDefs.GetDiskRecordBufferSize(), FieldManager->FieldDefs.Count());
  if (IsRepairing) RepairLoad(SessionID);
  else LoadMostUpdated(SessionID);
}

// Whether the file moved under a read that chose its pages by what the file
// held at commit Counter (read before the read began): for a reader that
// takes no locks, the view's reads were not all of one commit; for one that
// takes them, any commit since. A read that failed while the file moved says
// nothing of the table: the pages it followed may have been moved, freed or
// taken again by another process's commit.
bool TVelqorimDiskTableData::MovedUnder(TVelqorimCommitView& View, int32_t Counter, bool Settled) {
  if (DiskPages()->ValidateCachedPages) return !View.Held();
  int32_t now = 0;
  return !Settled || !DiskPages()->ReadCommitCounter(now) || now != Counter;
}

// The first open loads the table; its wait for the table's lock lets go of
// the database's lock, and its cursor is listed only once the load is done.
// Meanwhile the table counts as loading: another open waits for the load to
// end and then joins the loaded table, or loads it itself when the first
// failed. No open frees the object while another is inside one (TOpener).
void TVelqorimDiskTableData::OpenTable(TVelqorimCursor* Cursor) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  if (Cursor == nullptr) throw EABSException(20176, "Pointer is nil");
  TOpener opening(*this);
  WaitWhileLoading();
  if (!CursorList.empty() && Cursor->Exclusive && !Exclusive)
    throw EABSException(20242, "Cannot access table '%s' in exclusive mode. Table is open by another cursors",
                        {TableName});
  TVelqorimDiskDatabaseData& disk = Disk();
  const int session = SessionOf(Cursor);
  const bool first = CursorList.empty();
  if (first) {
    FLoading = true;
    auto loaded = [this] {
      FLoading = false;
      FLoaded.notify_all();
    };
    try {
      LoadTable(*Cursor);
    } catch (...) {
      // A lock taken before the load failed goes with it.
      try {
        if (TableLocksFile && MultiUser()) UnlockTable(session, Cursor->Exclusive ? ltX : ltIS, true);
      } catch (...) {
        // The open's own error is the one to report.
      }
      ReleaseTable();
      loaded();
      throw;
    }
    loaded();
  }
  TVelqorimTableData::OpenTable(Cursor);
  // The first cursor's lock is taken: it is released with the cursor from here on.
  Cursor->TableLockedByCursor = first;
  if (Cursor->Exclusive && disk.TableClaimedByOther(TableID, session)) {
    CloseTable(Cursor);
    throw EABSException(20208, "Cannot access table '%s' in exclusive mode. Table is open by another user",
                        {TableName});
  }
  if (MultiUser() && !first) {
    try {
      LockForCursor(*Cursor);
    } catch (...) {
      // Not had, or a damaged lock page: the failed open must not leave the cursor listed.
      CloseTable(Cursor);
      throw;
    }
    Cursor->TableLockedByCursor = true;
    // The table joined was checked against the file under the locks of the
    // cursors it had then; while this cursor waited for its own, they may
    // all have gone and another process replaced or changed the table. The
    // entry is checked again under this cursor's lock, as the first open
    // does; a table found replaced is done with, and the open goes to the
    // table the file lists now (TVelqorimLocalCursor::OpenTableByFieldDefs).
    bool current = false;
    try {
      int32_t counter = 0;
      const bool settled = DiskPages()->ReadCommitCounter(counter);
      current = IsCurrent(counter, settled);
    } catch (...) {
      CloseTable(Cursor);
      throw;
    }
    if (!current) {
      MarkOutdated();
      CloseTable(Cursor);
      RefuseWhenOutdated();
    }
  }
  Cursor->TableLockedByCursor = true;
}

void TVelqorimDiskTableData::CloseTable(TVelqorimCursor* Cursor) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  const bool listed = std::find(CursorList.begin(), CursorList.end(), Cursor) != CursorList.end();
  // The cursor leaves the table even when its lock cannot be released: a
  // cursor freed while still listed would be followed later.
  std::exception_ptr failure;
  try {
    if (listed && TableLocksFile && Cursor->TableLockedByCursor && MultiUser())
      UnlockTable(SessionOf(Cursor), Cursor->Exclusive ? ltX : ltIS, true);
  } catch (...) {
    failure = std::current_exception();
  }
  if (Cursor != nullptr) Cursor->TableLockedByCursor = false;
  TVelqorimTableData::CloseTable(Cursor);
  if (CursorList.empty() && !FLoading) {
    Exclusive = false;
    ReleaseTable();
  }
  if (failure) std::rethrow_exception(failure);
}

// The table is had (ltX) before the catalogue is, as every open has them
// (see LoadTable), and stays held until the catalogue no longer lists it.
void TVelqorimDiskTableData::DeleteTable(TVelqorimCursor* Cursor, bool DesignMode) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  TVelqorimTableData::DeleteTable(Cursor, DesignMode);
  if (Cursor == nullptr) throw EABSException(20176, "Pointer is nil");
  TVelqorimDiskDatabaseData& disk = Disk();
  TFlagScope exclusive(Cursor->Exclusive, true);
  std::exception_ptr failure;
  bool opened = false;
  try {
    OpenTable(Cursor);
    opened = true;
  } catch (const EABSException& e) {
    // A table in use, or one the file could not be had for, stays; only one
    // that opens and is found damaged still leaves the catalogue below.
    if (WasRefused(e.NativeError)) throw;
    failure = std::current_exception();
  }
  auto close = [&] {
    if (!opened) return;
    opened = false;
    try {
      CloseTable(Cursor);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  // The drop's changes go back, and the table is left (its lock given up)
  // whatever taking them back does.
  auto takeBack = [&] {
    try {
      disk.CancelSystemChanges();
    } catch (...) {
      // Pages the file cannot take back stay taken, used by nothing; the
      // drop's own error is the one reported.
    }
    close();
  };
  TTablesLock tables(disk, true);
  if (opened) try {
    DeleteAllIndexes(nullptr);
    BlobManager->Delete(VelqorimSystemSessionID);
    Records().Delete(VelqorimSystemSessionID);
    TableMostUpdatedFile->DeleteFile(VelqorimSystemSessionID);
    TableMetadataFile->DeleteFile(VelqorimSystemSessionID);
    // The lock page goes with them; the lock held on it is given up by the close.
    TVelqorimInternalDBDirectAccessFile(DiskPages(), ptTableLocks).DeleteFile(TableLocksFile->StartPageNo());
  } catch (const EABSException& e) {
    if (WasRefused(e.NativeError)) {
      // Refused, not damaged: nothing of the drop stays, the table is whole.
      takeBack();
      throw;
    }
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  // The table goes from the catalogue whatever freeing its damaged pages
  // did; what failed is reported afterwards.
  try {
    disk.RemoveTableFromList(TableName);
    disk.ApplySystemChanges();
  } catch (...) {
    takeBack();
    throw;
  }
  close();
  if (failure) std::rethrow_exception(failure);
}

void TVelqorimDiskTableData::EmptyTable(TVelqorimCursor* Cursor) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  if (Cursor == nullptr) throw EABSException(20176, "Pointer is nil");
  TFlagScope exclusive(Cursor->Exclusive, true);
  OpenTable(Cursor);
  const int session = SessionOf(Cursor);
  try {
    BeginChange(*Cursor);
    TVelqorimTableData::EmptyTable(Cursor);
    BlobManager->Empty(session);
    RecordManager->Empty(session);
    SaveMostUpdated(session);
    ApplyChanges(session, CursorInTransaction(Cursor));
  } catch (...) {
    // The emptied counters in memory go back with the pages, and the cursor
    // leaves the table whatever taking them back does.
    try {
      if (!CursorInTransaction(Cursor)) TakeBackChanges(session);
    } catch (...) {
      // The change's own error is the one to report.
    }
    CloseTable(Cursor);
    throw;
  }
  CloseTable(Cursor);
}

// Held (ltX) from before the catalogue is taken until the new name is stored.
void TVelqorimDiskTableData::RenameTable(const String& NewTableName, TVelqorimCursor* Cursor) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  if (Cursor == nullptr) throw EABSException(20176, "Pointer is nil");
  TVelqorimDiskDatabaseData& disk = Disk();
  TFlagScope exclusive(Cursor->Exclusive, true);
  OpenTable(Cursor);  // refused while others have the table
  try {
    TTablesLock tables(disk, true);
    try {
      disk.RenameTableInList(TableName, NewTableName);
      disk.ApplySystemChanges();
    } catch (...) {
      disk.CancelSystemChanges();
      throw;
    }
  } catch (...) {
    try {
      CloseTable(Cursor);
    } catch (...) {
      // The rename's own error is the one to report.
    }
    throw;
  }
  TableName = NewTableName;
  CloseTable(Cursor);
}

void TVelqorimDiskTableData::ReplaceTable(TVelqorimDiskTableData& Replacement, const String& Aside) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  for (const TVelqorimDiskTableData* t : {this, &Replacement})
    if (!t->Exclusive || t->CursorList.empty())
      throw EABSException(20242, "Cannot access table '%s' in exclusive mode. Table is open by another cursors",
                          {t->TableName});
  TVelqorimDiskDatabaseData& disk = Disk();
  TTablesLock tables(disk, true);
  try {
    disk.ReplaceTableInList(TableName, Replacement.TableName, Aside);
    disk.ApplySystemChanges();
  } catch (...) {
    disk.CancelSystemChanges();
    throw;
  }
  Replacement.TableName = TableName;
  TableName = Aside;
}

void TVelqorimDiskTableData::RenameField(const String& FieldName, const String& NewFieldName) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  RefuseWhenOutdated();
  try {
    TVelqorimTableData::RenameField(FieldName, NewFieldName);
    SaveMetadata(VelqorimSystemSessionID);
    Disk().ApplySystemChanges();
  } catch (...) {
    Disk().CancelSystemChanges();
    MarkOutdated();  // the definitions in memory may hold the new name
    throw;
  }
}

void TVelqorimDiskTableData::AddIndex(TVelqorimIndexDef& IndexDef, TVelqorimCursor* Cursor) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  const int session = SessionOf(Cursor);
  const bool inTransaction = CursorInTransaction(Cursor);
  if (Cursor != nullptr && !IndexDef.Temporary) BeginChange(*Cursor);
  try {
    TVelqorimTableData::AddIndex(IndexDef, Cursor);
    SaveMetadata(session);
    ApplyChanges(session, inTransaction);
  } catch (...) {
    DefinitionsNotStored(session, inTransaction);
    throw;
  }
  if (inTransaction && !IndexDef.Temporary) FDefinitionsChangedBy.insert(session);
}

void TVelqorimDiskTableData::DeleteIndex(int IndexID, TVelqorimCursor* Cursor) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  const TVelqorimIndexDef* def = IndexManager->IndexDefs.GetIndexDefByObjectId(IndexID);
  const bool temporary = def != nullptr && def->Temporary;
  if (Cursor != nullptr && !temporary) BeginChange(*Cursor);
  const int session = SessionOf(Cursor);
  const bool inTransaction = CursorInTransaction(Cursor);
  try {
    TVelqorimTableData::DeleteIndex(IndexID, Cursor);
    if (Cursor == nullptr) return;
    // A temporary index is not part of the stored definitions.
    if (!temporary) SaveMetadata(session);
    ApplyChanges(session, inTransaction);
  } catch (...) {
    if (Cursor != nullptr && !temporary) DefinitionsNotStored(session, inTransaction);
    throw;
  }
  if (inTransaction && !temporary) FDefinitionsChangedBy.insert(session);
}

// What a failed change of the definitions did goes back in the file's pages
// (outside a transaction); the definitions in memory may hold it still, so
// this object is done with: the next open reads them from the file.
void TVelqorimDiskTableData::DefinitionsNotStored(int SessionID, bool InTransaction) {
  if (!InTransaction) {
    try {
      TakeBackChanges(SessionID);
    } catch (...) {
      // The change's own error is the one to report.
    }
  }
  MarkOutdated();
}

void TVelqorimDiskTableData::RefuseWhenOutdated() const {
  if (FOutdated)
    throw EABSException(20345, "Table '%s' has changed since it was opened. Open it again", {TableName});
}

// The check of what this object keeps of the table against the file: in a
// multi-user database the cursors' ltIS lock keeps the entry and the
// definitions from changing (LoadTable checked them under it), and a
// single-user holder is the file's only writer; a reader that takes no locks
// looks at the file whenever its commit counter moved on.
bool TVelqorimDiskTableData::IsCurrent() {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  if (FOutdated) return false;
  if (!DiskPages()->ValidateCachedPages || !TableMetadataFile || !TableMostUpdatedFile || !TableLocksFile) return true;
  int32_t counter = 0;
  const bool settled = DiskPages()->ViewedCommitCounter(counter);
  return IsCurrent(counter, settled);
}

bool TVelqorimDiskTableData::IsCurrent(int32_t Counter, bool Settled) {
  if (FOutdated) return false;
  if (!TableMetadataFile || !TableMostUpdatedFile || !TableLocksFile) return true;
  if (Settled && FCheckedCommitKnown && Counter == FCheckedCommit) return true;
  int32_t id = -1, metadata = -1, mostUpdated = -1, locks = -1, stamp = VelqorimFreedPageState;
  const bool same = Disk().FindTableInList(TableName, id, metadata, mostUpdated, locks) && id == TableID &&
                    metadata == TableMetadataFile->StartPageNo() &&
                    mostUpdated == TableMostUpdatedFile->StartPageNo() && locks == TableLocksFile->StartPageNo() &&
                    DiskPages()->ReadPageState(metadata, stamp) && FMetadataStampKnown && stamp == FMetadataStamp;
  if (!same) {
    MarkOutdated();
    return false;
  }
  FCheckedCommit = Counter;
  FCheckedCommitKnown = Settled;
  return true;
}

// ---------------------------------------------------------------- bitmap ordinals

int64_t TVelqorimDiskTableData::GetMaxBitmapRecNo(int SessionID) {
  if (!RecordManager) return 1;
  int32_t last = -1;
  if (!Records().RecordPageIndex().GetLastRecordPage(SessionID, last)) return 1;
  return CheckedMul<int64_t>(int64_t{last} + 1, Records().MaxRecordsOnPage());
}

int64_t TVelqorimDiskTableData::GetBitmapRecNoByRecordID(TABSPageItemID RecordID) {
  return int64_t{RecordID.PageNo} * Records().MaxRecordsOnPage() + RecordID.PageItemNo;
}

TABSPageItemID TVelqorimDiskTableData::GetRecordIDByBitmapRecNo(int64_t RecNo) {
  const int64_t perPage = Records().MaxRecordsOnPage();
  return {static_cast<int32_t>(RecNo / perPage), static_cast<uint16_t>(RecNo % perPage)};
}

// ---------------------------------------------------------------- reads

template <class Read>
bool TVelqorimDiskTableData::WithFreshView(TVelqorimCursor& Cursor, Read&& Apply) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  TReadView view(*this, Cursor);
  if (!view.Locked) return false;
  if (MultiUser() || !DiskPages()->ValidateCachedPages) {
    Apply();
    return true;
  }
  // Without locks, another process may replace the table while this read
  // follows its pages: what the read met then (pages freed or taken again,
  // an end of the rows that came early) is not the table's, which changed.
  try {
    Apply();
  } catch (const EABSException&) {
    RefuseWhenReplaced();
    throw;
  }
  RefuseWhenReplaced();
  return true;
}

void TVelqorimDiskTableData::RefuseWhenReplaced() {
  if (!IsCurrent()) RefuseWhenOutdated();
}

void TVelqorimDiskTableData::SynchronizeTemporaryIndexes(TVelqorimCursor& Cursor) {
  bool changed = false;
  IndexManager->SynchronizeTemporaryIndexes(Cursor, changed);
  if (changed) TemporaryPageManager->ApplyChanges(SessionOf(&Cursor));
}

// A statement's reads are checked by its own commit view (and the statement
// run again); a walk of a table component or a live result is not.
bool TVelqorimDiskTableData::WalksWithoutLocks(const TVelqorimCursor& Cursor, TABSGetRecordMode GetRecordMode) const {
  return GetRecordMode != grmCurrent && Cursor.IndexID != -1 && !Cursor.IsDistinctApplied() && !MultiUser() &&
         DiskPages()->ValidateCachedPages && !TVelqorimCommitView::Open();
}

// Other processes commit between the steps of such a walk and during them.
// Each step runs under a commit view: one whose reads were not all of one
// commit (an index page and the record its entry led to disagree, a page
// changed under it) is taken again from where the walk stood, on the file
// as it is now, and only an index that fails its checks within one commit
// is damaged (20028). A step goes on from the key and record it handed out
// last, as they were read then, whether or not the record still has that
// key or is still there: every row that stays ahead of the walk comes, in
// the index's order, and none comes twice (one that a commit moved ahead of
// the walk after it was handed out is passed over when met again). A row
// that a commit moves from ahead of the walk to behind it is not met.
// With a range or a filter set, the walk's first step finds the first row
// they let through as any walk does; every later one steps in the index's
// order and passes over the rows the filter turns down: the range is a run
// of the index, and the first row past it ends the walk.
TABSGetRecordResult TVelqorimDiskTableData::StepWithoutLocks(TVelqorimCursor& Cursor,
                                                            TABSGetRecordMode GetRecordMode) {
  TVelqorimLockFreeWalk& walk = Cursor.LockFreeWalk;
  const bool forward = GetRecordMode == grmNext;
  const bool fromEnd = Cursor.FirstPosition || Cursor.LastPosition;
  const bool restricted = Cursor.IsViewRestricted();
  const size_t size = static_cast<size_t>(std::max(Cursor.RecordBufferSize, 0));
  // A walk goes on while the cursor stands where it left it; any other
  // place starts a new one (from the record as the file holds it now).
  if (fromEnd || walk.IndexID != Cursor.IndexID || walk.Forward != forward || !(walk.Last == Cursor.CurrentRecordID) ||
      walk.LastRecord.size() != size) {
    walk.Restart(Cursor.IndexID, forward);
    if (!fromEnd) walk.NoteHandedOut(Cursor.CurrentRecordID);
  }
  struct TPlace {
    TABSPageItemID Id;
    bool First, Last;
    bool FromKey;
    std::vector<uint8_t> Record;
  };
  // The record buffer is the dataset's: it holds the place to go on from only once put there.
  auto put = [&](const TPlace& Place) {
    Cursor.CurrentRecordID = Place.Id;
    Cursor.FirstPosition = Place.First;
    Cursor.LastPosition = Place.Last;
    Cursor.StepFromKeyInBuffer = Place.FromKey;
    if (Place.FromKey && size > 0) std::memcpy(Cursor.CurrentRecordBuffer, Place.Record.data(), size);
  };
  const TPlace handedOut{Cursor.CurrentRecordID, Cursor.FirstPosition, Cursor.LastPosition,
                         !fromEnd && !walk.LastRecord.empty(), walk.LastRecord};
  TPlace from = handedOut;
  struct TEndStep {
    TVelqorimCursor& C;
    ~TEndStep() { C.StepFromKeyInBuffer = false; }
  } endStep{Cursor};
  const int tries = std::max(RetryConfig().OpenTableTryCount, 1);
  for (int attempt = 1;;) {
    put(from);
    TABSGetRecordResult result = grrError;
    bool held = false;
    {
      TVelqorimCommitView view;
      try {
        WithFreshView(Cursor, [&] {
          result = restricted && !Cursor.FirstPosition && !Cursor.LastPosition
                       ? StepInOrder(Cursor, GetRecordMode)
                       : TVelqorimTableData::GetRecordBuffer(Cursor, GetRecordMode);
        });
        held = view.Held();
      } catch (const EABSException& e) {
        if (e.NativeError == 20345 || view.Held()) {
          put(handedOut);
          throw;
        }
      }
    }
    if (!held) {
      if (attempt >= tries) {
        put(handedOut);
        throw EABSException(20230, "Database is locked: other processes changed what the step read at each of %d tries",
                            {tries});
      }
      if (attempt > 1) SleepMS(RetryConfig().OpenTableDelayMS);
      ++attempt;
      // The position the step left may be what misled it.
      Cursor.IndexPositionCache.Position.reset();
      continue;
    }
    if (result == grrOK && restricted && !IsRecordInRange(Cursor, Cursor.CurrentRecordBuffer)) {
      // Past the range: the cursor stays on the row handed out last.
      put(handedOut);
      return forward ? grrEOF : grrBOF;
    }
    if (result == grrOK && (walk.HandedOut(Cursor.CurrentRecordID) || (restricted && !IsRecordAccepted(Cursor)))) {
      // Met again further on, or turned down by the filter: the walk passes
      // it and goes on from it.
      from = {Cursor.CurrentRecordID, false, false, true,
              std::vector<uint8_t>(Cursor.CurrentRecordBuffer, Cursor.CurrentRecordBuffer + size)};
      attempt = 1;
      continue;
    }
    if (result == grrOK) {
      walk.NoteHandedOut(Cursor.CurrentRecordID);
      walk.Last = Cursor.CurrentRecordID;
      walk.LastRecord.assign(Cursor.CurrentRecordBuffer, Cursor.CurrentRecordBuffer + size);
      return result;
    }
    // Off the end: the cursor stays by the record handed out last.
    const bool first = Cursor.FirstPosition, last = Cursor.LastPosition;
    put(handedOut);
    Cursor.FirstPosition = first;
    Cursor.LastPosition = last;
    return result;
  }
}

bool IsLockedRead(int Code) {
  switch (static_cast<TVelqorimLockedRead>(Code)) {
    case lrGetRecord:
    case lrLocate:
    case lrFindKey:
    case lrSetRecNo:
    case lrGetRecNo:
    case lrRecordCount:
    case lrInternalSetRecNo:
    case lrInternalGetRecNo:
      return true;
  }
  return false;
}

bool IsLockRefusal(int Code) {
  switch (Code) {
    case 20208: case 20209: case 20210: case 20223: case 20225: case 20230: case 20345:
      return true;
    default:
      return IsLockedRead(Code);
  }
}

bool IsFileRefusal(int Code) { return Code == 20344 || Code == 20346 || Code == 20347; }

namespace {
[[noreturn]] void TableIsLocked(TVelqorimLockedRead Code) { throw EABSException(Code, "Table is locked"); }
}  // namespace

// A fetch that cannot have the table (another process writes it, or waits to)
// says so, as every other read does: a bare grrError would reach the caller
// as a record that cannot be retrieved (10026), or as the end of the rows.
TABSGetRecordResult TVelqorimDiskTableData::GetRecordBuffer(TVelqorimCursor& Cursor,
                                                            TABSGetRecordMode GetRecordMode) {
  if (WalksWithoutLocks(Cursor, GetRecordMode)) return StepWithoutLocks(Cursor, GetRecordMode);
  TABSGetRecordResult result = grrError;
  if (!WithFreshView(Cursor, [&] { result = TVelqorimTableData::GetRecordBuffer(Cursor, GetRecordMode); }))
    TableIsLocked(lrGetRecord);
  return result;
}

bool TVelqorimDiskTableData::Locate(TVelqorimCursor& Cursor, TABSBaseExpression* SearchExpression) {
  bool found = false;
  if (!WithFreshView(Cursor, [&] { found = TVelqorimTableData::Locate(Cursor, SearchExpression); }))
    TableIsLocked(lrLocate);
  return found;
}

bool TVelqorimDiskTableData::FindKey(TVelqorimCursor& Cursor, TABSSearchCondition SearchCondition) {
  bool found = false;
  if (!WithFreshView(Cursor, [&] { found = TVelqorimTableData::FindKey(Cursor, SearchCondition); }))
    TableIsLocked(lrFindKey);
  return found;
}

void TVelqorimDiskTableData::SetRecNo(TVelqorimCursor& Cursor, int64_t RecNo) {
  if (!WithFreshView(Cursor, [&] { TVelqorimTableData::SetRecNo(Cursor, RecNo); })) TableIsLocked(lrSetRecNo);
}

int64_t TVelqorimDiskTableData::GetRecNo(TVelqorimCursor& Cursor) {
  int64_t recNo = -1;
  if (!WithFreshView(Cursor, [&] { recNo = TVelqorimTableData::GetRecNo(Cursor); })) TableIsLocked(lrGetRecNo);
  return recNo;
}

void TVelqorimDiskTableData::InternalSetRecNo(TVelqorimCursor& Cursor, int64_t RecNo) {
  if (!WithFreshView(Cursor, [&] { Records().SetRecNo(SessionOf(&Cursor), RecNo, Cursor.CurrentRecordID); }))
    TableIsLocked(lrInternalSetRecNo);
}

int64_t TVelqorimDiskTableData::InternalGetRecNo(TVelqorimCursor& Cursor) {
  int64_t recNo = -1;
  if (!WithFreshView(Cursor, [&] { Records().GetRecNo(SessionOf(&Cursor), Cursor.CurrentRecordID, recNo); }))
    TableIsLocked(lrInternalGetRecNo);
  return recNo;
}

int64_t TVelqorimDiskTableData::InternalGetRecordCount(TVelqorimCursor& Cursor) {
  int64_t count = 0;
  if (!WithFreshView(Cursor, [&] { count = RecordManager->RecordCount; })) TableIsLocked(lrRecordCount);
  return count;
}

double TVelqorimDiskTableData::RangeCostAgainstWalk(TVelqorimCursor& Cursor) {
  double cost = 1;
  if (!WithFreshView(Cursor, [&] { cost = TVelqorimTableData::RangeCostAgainstWalk(Cursor); }))
    TableIsLocked(lrRecordCount);
  return cost;
}

void TVelqorimDiskTableData::RecordPages(int64_t RecordCount, int64_t& Pages, int64_t& Cached) {
  const int64_t perPage = std::max(Records().MaxRecordsOnPage(), 1);
  Pages = (RecordCount + perPage - 1) / perPage;
  Cached = PageManager != nullptr ? PageManager->CacheCapacity : 0;
}

int64_t TVelqorimDiskTableData::LastAutoincValue(int FieldNo, TVelqorimBaseSession* Session) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  if (Session != nullptr) FollowSession(Session->SessionID);
  return FieldManager->GetLastAutoinc(Session, FieldNo);
}

void TVelqorimDiskTableData::Rollback(int SessionID) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  // Definitions the transaction changed are not the file's any more.
  if (FDefinitionsChangedBy.erase(SessionID) != 0) MarkOutdated();
  if (!RecordManager) return;  // not open here: nothing cached to catch up
  LoadMostUpdated(SessionID);
  TemporaryPageManager->CancelChanges(SessionID);
  TVelqorimTableData::Rollback(SessionID);
  TemporaryPageManager->ApplyChanges(SessionID);
}

// ---------------------------------------------------------------- BLOBs

void TVelqorimDiskTableData::ClearBlobsCacheInRecordBuffer(uint8_t* Buffer) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  if (FieldManager) ClearBLOBFieldsInRecordBuffer(Buffer);
}

void TVelqorimDiskTableData::ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int FieldNo) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  if (BlobManager) BlobManager->ClearBlobInRecordBuffer(RecordBuffer, FieldNo, false);
}

void TVelqorimDiskTableData::ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  if (!BlobManager || !FieldManager->BlobFieldsPresent()) return;
  for (int f = 0; f < FieldManager->FieldDefs.Count(); ++f)
    if (IsBlobBaseFieldType(FieldManager->FieldDefs[f]->BaseFieldType))
      BlobManager->ClearBlobInRecordBuffer(RecordBuffer, f, true);
}

void TVelqorimDiskTableData::TakeBlobLocations(const uint8_t* Stored, uint8_t* RecordBuffer) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  if (BlobManager && FieldManager->BlobFieldsPresent()) BlobManager->TakeLocations(Stored, RecordBuffer);
}

void TVelqorimDiskTableData::WriteBLOBFieldToRecordBuffer(TVelqorimCursor& Cursor, int FieldNo,
                                                          TABSStream& BLOBStream) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  BlobManager->CopyBlobFromStreamToRecordBuffer(Cursor.CurrentRecordBuffer, FieldNo, BLOBStream);
}

TABSStream* TVelqorimDiskTableData::InternalCreateBlobStream(TVelqorimCursor& Cursor, bool ToInsert, int FieldNo,
                                                             TABSBLOBOpenMode OpenMode) {
  (void)ToInsert;
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  const TVelqorimFieldDef& def = *FieldManager->FieldDefs[FieldNo];
  TABSBLOBDescriptor descriptor;
  descriptor.BlockSize = def.BLOBBlockSize;
  descriptor.CompressionAlgorithm = def.BLOBCompressionAlgorithm;
  descriptor.CompressionMode = def.BLOBCompressionMode;
  if (descriptor.BlockSize == 0) throw EABSException(20149, "Stream block size = 0 is not allowed");
  auto work = std::make_unique<TABSTemporaryStream>(DisableTempFiles);
  uint8_t* record = Cursor.CurrentRecordBuffer;
  if (OpenMode == bomWrite || record == nullptr || GetBitInBuffer(FieldNo, record))
    return new TVelqorimLocalBLOBStream(std::move(work), descriptor, true, &Cursor, OpenMode, FieldNo);
  try {
    BlobManager->CopyBlobFromRecordBufferToStream(SessionOf(&Cursor), record, FieldNo, descriptor, *work);
    work->SetPosition(0);
    if (descriptor.UncompressedSize < 0) throw EABSException(20248, "Invalid blob field size");
    return new TVelqorimLocalBLOBStream(std::move(work), descriptor, false, &Cursor, OpenMode, FieldNo);
  } catch (...) {
    BlobManager->ClearBlobInRecordBuffer(record, FieldNo, true);
    throw;
  }
}

void TVelqorimDiskTableData::GetDirectBlobData(TVelqorimCursor& Cursor, int FieldNo, uint8_t* RecordBuffer,
                                               TABSPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                               uint8_t*& pBlobData) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  BlobManager->GetDirectBlobInfoFromRecordBuffer(SessionOf(&Cursor), RecordBuffer, FieldNo, BLOBDescriptor,
                                                 pBlobData);
}

void TVelqorimDiskTableData::SetDirectBlobData(TVelqorimCursor& Cursor, int FieldNo, uint8_t* RecordBuffer,
                                               TABSPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                               uint8_t*& pBlobData) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  BlobManager->SetDirectBlobInfoFromRecordBuffer(SessionOf(&Cursor), RecordBuffer, FieldNo, BLOBDescriptor,
                                                 pBlobData);
}

void TVelqorimDiskTableData::FreeDirectBlobData(TVelqorimCursor& Cursor, int FieldNo, uint8_t* RecordBuffer,
                                                TABSPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                                uint8_t*& pBlobData) {
  (void)Cursor, (void)BLOBDescriptor;
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  BlobManager->ClearBlobInRecordBuffer(RecordBuffer, FieldNo, false);
  pBlobData = nullptr;
}

// ---------------------------------------------------------------- record changes

void TVelqorimDiskTableData::FinishChange(TVelqorimCursor& Cursor) {
  const int session = SessionOf(&Cursor);
  SaveMostUpdated(session);
  if (!Cursor.InBatchUpdate) ApplyChanges(session, CursorInTransaction(&Cursor));
}

bool TVelqorimDiskTableData::UndoChange(TVelqorimCursor& Cursor) {
  if (CursorInTransaction(&Cursor) || Cursor.InBatchUpdate) return false;
  try {
    TakeBackChanges(SessionOf(&Cursor));
  } catch (...) {
    // The change's own failure is what the caller sees; the change is not kept either way.
  }
  return true;
}

template <class Change>
bool TVelqorimDiskTableData::RunChange(TVelqorimCursor& Cursor, TVelqorimWrittenBlobs* Written,
                                       Change&& Apply) {
  // A change taken back leaves the cursor's BLOB values pending as before it, so that
  // posting again stores them anew instead of naming values the take-back removed.
  const auto settleBlobs = [&](bool TakenBack) {
    if (Written == nullptr) return;
    if (TakenBack)
      BlobManager->PutBackWrittenBlobs(*Written);
    else
      BlobManager->KeepWrittenBlobs(*Written);
  };
  const int session = SessionOf(&Cursor);
  const uint64_t commits = DiskPages()->CommitsWritten(session);
  bool stored = false;
  try {
    if (!Apply()) {
      settleBlobs(UndoChange(Cursor));
      return false;
    }
    stored = true;
    FinishChange(Cursor);
    settleBlobs(false);
    return true;
  } catch (...) {
    // Once its commit made the change the file's (the header marked it whole),
    // the change is done, whatever failed after that: its values put back
    // would name the places the commit freed, and a post again would store
    // the row a second time.
    if (stored && DiskPages()->CommitsWritten(session) != commits) {
      settleBlobs(false);
      return true;
    }
    settleBlobs(UndoChange(Cursor));
    // Within a transaction the pages keep what the change did before it failed.
    if (CursorInTransaction(&Cursor)) Cursor.Session->TransactionUnsound = true;
    throw;
  }
}

bool TVelqorimDiskTableData::InsertRecord(TVelqorimCursor*& Cursor) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  if (!RecordManager) throw EABSException(20135, "Nil pointer occured");
  RefuseChangeWhenReadOnly();
  if (Cursor->CurrentRecordBuffer == nullptr) throw EABSException(20136, "Nil pointer occured");
  TVelqorimCursor& cursor = *Cursor;
  const int session = SessionOf(Cursor);
  BeginChange(cursor);
  TVelqorimWrittenBlobs written;
  return RunChange(cursor, &written, [&] {
    BlobManager->WriteBlobs(session, cursor.CurrentRecordBuffer, written);
    if (cursor.PutBackAt.PageNo >= 0 &&
        Records().AddRecordAt(session, cursor.CurrentRecordBuffer, cursor.PutBackAt))
      cursor.CurrentRecordID = cursor.PutBackAt;
    else if (!RecordManager->AddRecord(session, cursor.CurrentRecordBuffer, cursor.CurrentRecordID))
      return false;
    MarkInBitmap(cursor);
    IndexManager->InsertRecord(cursor);
    cursor.FirstPosition = cursor.LastPosition = false;
    return true;
  });
}

bool TVelqorimDiskTableData::DeleteRecord(TVelqorimCursor& Cursor) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  if (!RecordManager) throw EABSException(20137, "Nil pointer occured");
  RefuseChangeWhenReadOnly();
  const int session = SessionOf(&Cursor);
  BeginChange(Cursor);
  const TABSPageItemID target = Cursor.CurrentRecordID;
  TABSPageItemID neighbour;
  bool beforeFirst = false;
  FindNeighbourForDelete(Cursor, neighbour, beforeFirst);
  bool bitmapCurrent = false;
  const bool deleted = RunChange(Cursor, nullptr, [&] {
    // The stored record names the BLOBs to free; the cursor's copy may hold caches.
    std::vector<uint8_t> stored(static_cast<size_t>(RecordManager->RecordBufferSize));
    TABSNavigationInfo nav;
    nav.GetRecordMode = grmCurrent;
    nav.RecordID = target;
    nav.RecordBuffer = stored.data();
    RecordManager->GetRecordBuffer(session, nav);
    if (nav.GetRecordResult != grrOK) return false;
    ClearModifiedBLOBFieldsInRecordBuffer(Cursor.CurrentRecordBuffer);
    if (FieldManager->BlobFieldsPresent()) BlobManager->DeleteBlobs(session, stored.data());
    IndexManager->DeleteRecord(Cursor);
    bitmapCurrent = IsBitmapCurrent(Cursor);
    TABSPageItemID id = target;
    return RecordManager->DeleteRecord(session, id);
  });
  if (deleted) LeaveDeletedRecord(Cursor, target, bitmapCurrent, neighbour, beforeFirst);
  return deleted;
}

bool TVelqorimDiskTableData::UpdateRecord(TVelqorimCursor& Cursor) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  if (!RecordManager) throw EABSException(20138, "Nil pointer occured");
  RefuseChangeWhenReadOnly();
  if (Cursor.CurrentRecordBuffer == nullptr) throw EABSException(20139, "Nil pointer occured");
  const int session = SessionOf(&Cursor);
  BeginChange(Cursor);
  TVelqorimWrittenBlobs written;
  return RunChange(Cursor, &written, [&] {
    IndexManager->UpdateRecord(Cursor, true);
    BlobManager->WriteBlobs(session, Cursor.CurrentRecordBuffer, written);
    const bool ok = RecordManager->UpdateRecord(session, Cursor.CurrentRecordBuffer, Cursor.CurrentRecordID);
    IndexManager->UpdateRecord(Cursor, false);
    if (ok) MarkInBitmap(Cursor);
    return ok;
  });
}

// ---------------------------------------------------------------- locks

bool TVelqorimDiskTableData::LockTable(int SessionID, TABSLockType LockType, int TryCount, int Delay,
                                       bool AllowXIRWAfterSIRW) {
  if (!MultiUser()) return true;
  if (!TableLocksFile) throw EABSException(20176, "Pointer is nil");
  if (!Disk().TableLockManager()->LockTable(SessionID, LockType, *TableLocksFile, TryCount, Delay, false,
                                            AllowXIRWAfterSIRW))
    return false;
  TVelqorimDiskTablePagesCacheManager& cache = DiskPages()->TablePagesCacheManager();
  if (LockType == ltS) cache.TableIsSLocked(SessionID, TableID);
  else if (LockType == ltRW) cache.TableIsRWLocked(SessionID, TableID);
  return true;
}

bool TVelqorimDiskTableData::UnlockTable(int SessionID, TABSLockType LockType, bool IgnoreIfNoLock) {
  if (!MultiUser()) return true;
  if (!TableLocksFile) throw EABSException(20176, "Pointer is nil");
  if (!Disk().TableLockManager()->UnlockTable(SessionID, LockType, *TableLocksFile, IgnoreIfNoLock, false))
    return false;
  TVelqorimDiskTablePagesCacheManager& cache = DiskPages()->TablePagesCacheManager();
  if (LockType == ltS) cache.TableIsSUnlocked(SessionID, TableID);
  else if (LockType == ltRW) cache.TableIsRWUnlocked(SessionID, TableID);
  return true;
}

bool TVelqorimDiskTableData::LockRecord(int SessionID, TABSPageItemID RecordID, int TryCount, int Delay) {
  if (!MultiUser()) return true;
  return Disk().TableLockManager()->LockRecord(SessionID, *TableLocksFile, RecordID, TryCount, Delay);
}

bool TVelqorimDiskTableData::UnlockRecord(int SessionID, TABSPageItemID RecordID) {
  if (!MultiUser()) return true;
  return Disk().TableLockManager()->UnlockRecord(SessionID, *TableLocksFile, RecordID);
}

bool TVelqorimDiskTableData::IsRecordLocked(int SessionID, TABSPageItemID RecordID) {
  if (!MultiUser()) return false;
  return Disk().TableLockManager()->IsRecordLocked(SessionID, *TableLocksFile, RecordID);
}
