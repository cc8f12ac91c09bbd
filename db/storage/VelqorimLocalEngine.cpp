#include "db/storage/VelqorimLocalEngine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#include "db/storage/VelqorimDiskDatabase.h"
#include "db/storage/VelqorimDiskTable.h"
#include "db/storage/VelqorimMemEngine.h"
#include "db/storage/VelqorimTempEngine.h"
#include "db/support/DAZExcept.h"
#include "db/support/DAZMemory.h"
#include "db/support/DAZUnicode.h"
#include "platform/rtl/SysUtils.h"

// ---------------------------------------------------------------------------
// BLOB stream

TVelqorimLocalBLOBStream::TVelqorimLocalBLOBStream(std::unique_ptr<TABSStream> WorkStream,
                                                   const TABSBLOBDescriptor& Descriptor, bool ToCreate,
                                                   TVelqorimCursor* aCursor, TABSBLOBOpenMode aOpenMode, int aFieldNo)
    : OpenMode(aOpenMode), FieldNo(aFieldNo), Cursor(aCursor), FWorkStream(std::move(WorkStream)) {
  FCompressed = std::make_unique<TABSCompressedBLOBStream>(*FWorkStream, Descriptor, ToCreate);
}

TVelqorimLocalBLOBStream::~TVelqorimLocalBLOBStream() {
  FCompressed.reset();
  FWorkStream.reset();
}

int64_t TVelqorimLocalBLOBStream::Read(void* Buffer, int64_t Count) { return FCompressed->Read(Buffer, Count); }

int64_t TVelqorimLocalBLOBStream::Write(const void* Buffer, int64_t Count) {
  if (OpenMode == bomRead) throw EABSException(10115, "Cannot write to read only stream");
  return FCompressed->Write(Buffer, Count);
}

int64_t TVelqorimLocalBLOBStream::Seek(int64_t Offset, TSeekOrigin Origin) { return FCompressed->Seek(Offset, Origin); }

int64_t TVelqorimLocalBLOBStream::Size() { return FCompressed->Size(); }

void TVelqorimLocalBLOBStream::SetSize(int64_t NewSize) {
  if (OpenMode == bomRead) throw EABSException(10116, "Cannot write to read only stream");
  FCompressed->SetSize(NewSize);
}

// ---------------------------------------------------------------------------
// The list of open databases

TVelqorimDatabaseDataList* DatabaseDataList = nullptr;
std::function<TVelqorimDatabaseData*(TVelqorimLocalSession& Session)> DiskDatabaseDataFactory = NewDiskDatabaseData;

TVelqorimDatabaseDataList::TVelqorimDatabaseDataList() {
  TVelqorimDatabaseData::OnDestroy = [this](TVelqorimDatabaseData* Data) { Remove(Data); };
}

TVelqorimDatabaseDataList::~TVelqorimDatabaseDataList() {
  FreeAll();
  TVelqorimDatabaseData::OnDestroy = nullptr;
}

void TVelqorimDatabaseDataList::Add(TVelqorimDatabaseData* Data) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  FItems.push_back(Data);
}

void TVelqorimDatabaseDataList::Remove(TVelqorimDatabaseData* Data) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  std::erase(FItems, Data);
}

int TVelqorimDatabaseDataList::Count() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return static_cast<int>(FItems.size());
}

TVelqorimDatabaseData* TVelqorimDatabaseDataList::Get(int Index) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return FItems.at(static_cast<size_t>(Index));
}

void TVelqorimDatabaseDataList::FreeAll() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  while (!FItems.empty()) {
    TVelqorimDatabaseData* first = FItems.front();
    delete first;  // leaves the list through OnDestroy
    std::erase(FItems, first);
  }
}

// ---------------------------------------------------------------------------
// Session

TVelqorimLocalSession::~TVelqorimLocalSession() {
  try {
    ReleaseHeld();
    SetConnected(false);
  } catch (...) {
    // A destructor must not raise.
  }
}

TVelqorimDatabaseData* TVelqorimLocalSession::FindDatabaseData(bool Create) {
  if (DatabaseDataList == nullptr) throw EABSException(20007, "Database Engine is not initialized");
  TVelqorimLockGuard<TVelqorimDatabaseDataList> lock(*DatabaseDataList);
  for (int i = 0; i < DatabaseDataList->Count(); ++i) {
    TVelqorimDatabaseData* d = DatabaseDataList->Get(i);
    const String name = UpperCase(d->DatabaseName);
    if (DatabaseName == "MEMORY" || DatabaseName == "TEMP") {
      if (name == DatabaseName) return d;
    } else if (name == UpperCase(DatabaseFileName) && UpperCase(d->SessionName) == UpperCase(SessionName) &&
               name != "MEMORY" && name != "TEMP") {
      return d;
    }
  }
  if (!Create || IsProcessWideDatabase()) return nullptr;
  if (!DiskDatabaseDataFactory)
    throw EABSException(20301, "Database %s cannot be opened: disk databases are not available", {DatabaseFileName});
  TVelqorimDatabaseData* d = DiskDatabaseDataFactory(*this);
  DatabaseDataList->Add(d);
  return d;
}

void TVelqorimLocalSession::SetConnected(bool Value) {
  if (Value == GetConnected()) return;
  if (DatabaseDataList == nullptr) throw EABSException(20007, "Database Engine is not initialized");
  TVelqorimLockGuard<TVelqorimDatabaseDataList> lock(*DatabaseDataList);
  if (Value) {
    TVelqorimDatabaseData* d = FindDatabaseData(true);
    if (d == nullptr) throw EABSException(20007, "Database Engine is not initialized");
    DatabaseData = d;
    try {
      d->ConnectSession(this);
    } catch (...) {
      // A session that could not connect is not connected, and a database
      // it alone would have opened goes again.
      DatabaseData = nullptr;
      if (!IsProcessWideDatabase()) d->FreeIfNoSessionsConnected();
      throw;
    }
    ReadOnly = d->ReadOnly;
    if (auto* disk = dynamic_cast<TVelqorimDiskDatabaseData*>(d)) {
      // A session joining an open database is checked against the password it was opened with.
      if (disk->Encrypted() && !disk->Password()->Password.empty() &&
          Password.Password != disk->Password()->Password)
        throw EABSException(20298, "Database password is invalid.");
      Password = *disk->Password();
      PageSize = disk->PageSize;
      PageCountInExtent = disk->PageCountInExtent;
      MaxSessionCount = disk->MaxSessionCount;
    }
    return;
  }
  ReleaseHeld();
  TVelqorimDatabaseData* d = DatabaseData;
  d->DisconnectSession(this);
  DatabaseData = nullptr;
  InTransaction = false;
  TransactionEndedByError = false;
  if (d->DatabaseName != "MEMORY" && d->DatabaseName != "TEMP") d->FreeIfNoSessionsConnected();
}

void TVelqorimLocalSession::CreateDatabase() {
  if (DatabaseDataList == nullptr) throw EABSException(20007, "Database Engine is not initialized");
  TVelqorimLockGuard<TVelqorimDatabaseDataList> lock(*DatabaseDataList);
  if (FindDatabaseData(false) != nullptr)
    throw EABSException(20092, "Cannot create database. Database is already open");
  TVelqorimDatabaseData* d = FindDatabaseData(true);
  if (d == nullptr) return;
  try {
    d->CreateDatabase();
  } catch (...) {
    d->FreeIfNoSessionsConnected();
    DatabaseData = nullptr;
    throw;
  }
  d->FreeIfNoSessionsConnected();
  DatabaseData = nullptr;
}

void TVelqorimLocalSession::GetTablesList(TStrings& List) {
  if (DatabaseData == nullptr) DatabaseData = FindDatabaseData(true);
  if (DatabaseData != nullptr) DatabaseData->GetTablesList(List);
}

bool TVelqorimLocalSession::TableExists(const String& TableName) {
  if (DatabaseData == nullptr) DatabaseData = FindDatabaseData(true);
  return DatabaseData != nullptr && DatabaseData->TableExists(TableName);
}

void TVelqorimLocalSession::StartTransaction() {
  if (InTransaction) return;
  if (IsProcessWideDatabase())
    throw EABSException(20300, "Transactions are not supported by the %s database: its changes apply at once",
                        {DatabaseName});
  InTransaction = true;
  TransactionUnsound = false;
  TransactionEndedByError = false;
}

// A commit that fails ends the transaction too: what it changed goes back in
// memory (the file has put back what reached it, or holds it whole and says
// so: 30381), so that no later statement runs inside a transaction that can
// no longer commit. Only a commit refused before it wrote anything, because
// another holds a lock it needs (20233, 20213), keeps its transaction: that
// one can still commit when tried again. A transaction one of whose changes
// failed half-way never commits. A transaction a statement's error rolled
// back is not there to commit: the refusal says what became of it, and ends
// that state.
void TVelqorimLocalSession::Commit(bool DoFlushBuffers) {
  if (!InTransaction && TransactionEndedByError) {
    TransactionEndedByError = false;
    throw EABSException(20229,
                        "Database is not within a transaction: an error rolled the transaction back, nothing of "
                        "it was committed");
  }
  if (!InTransaction) throw EABSException(20229, "Database is not within a transaction. Cannot perform operation");
  ReleaseHeld();
  if (TransactionUnsound) {
    EndFailedCommit(false);
    throw EABSException(20370, String("Cannot commit changes. A change of the transaction failed half-way. ") +
                                   TVelqorimChangeGuard::RolledBack);
  }
  try {
    if (DatabaseData != nullptr) DatabaseData->Commit(SessionID, DoFlushBuffers);
  } catch (const EABSException& e) {
    if (e.NativeError == 20233 || e.NativeError == 20213) throw;
    EndFailedCommit(e.NativeError == 30381);
    throw;
  } catch (...) {
    EndFailedCommit(false);
    throw;
  }
  InTransaction = false;
  SettleEditDeletes(true);
}

void TVelqorimLocalSession::NoteEditDeletes(TVelqorimTableData* Table) {
  if (std::find(FEditDeletesIn.begin(), FEditDeletesIn.end(), Table) == FEditDeletesIn.end())
    FEditDeletesIn.push_back(Table);
}

void TVelqorimLocalSession::SettleEditDeletes(bool Stands) {
  if (FEditDeletesIn.empty()) return;
  std::vector<TVelqorimTableData*> marked;
  marked.swap(FEditDeletesIn);
  if (DatabaseData == nullptr) return;
  const TVelqorimBaseSession* self = this;  // as the deleting cursor names it
  // A table listed still holds the cursors marked; one closed since holds none.
  for (TVelqorimTableData* t : DatabaseData->TableDataList())
    if (std::find(marked.begin(), marked.end(), t) != marked.end())
      TVelqorimLocalCursor::SettleEditDeletes(*t, self, Stands);
}

void TVelqorimLocalSession::EndFailedCommit(bool Stands) {
  InTransaction = false;
  TransactionUnsound = false;
  SettleEditDeletes(Stands);
  try {
    if (DatabaseData != nullptr) DatabaseData->Rollback(SessionID);
  } catch (...) {
    // The commit's own error is the one to report.
  }
}

// The transaction is over even when the file cannot take back the pages it
// took; that failure is reported. A ROLLBACK after a statement's error
// already rolled the transaction back only ends that state.
void TVelqorimLocalSession::Rollback() {
  if (!InTransaction && TransactionEndedByError) {
    TransactionEndedByError = false;
    return;
  }
  if (!InTransaction) throw EABSException(20229, "Database is not within a transaction. Cannot perform operation");
  ReleaseHeld();
  InTransaction = false;
  TransactionUnsound = false;
  SettleEditDeletes(false);
  if (DatabaseData != nullptr) DatabaseData->Rollback(SessionID);
}

TVelqorimDiskDatabaseData* TVelqorimLocalSession::DiskDatabase() const {
  return dynamic_cast<TVelqorimDiskDatabaseData*>(DatabaseData);
}

bool TVelqorimLocalSession::GetSuppressDBHeaderErrors() {
  TVelqorimDiskDatabaseData* disk = DiskDatabase();
  return disk != nullptr && disk->GetSuppressDBHeaderErrors();
}

void TVelqorimLocalSession::SetSuppressDBHeaderErrors(bool Value) {
  if (TVelqorimDiskDatabaseData* disk = DiskDatabase()) disk->SetSuppressDBHeaderErrors(Value);
}

void TVelqorimLocalSession::TruncateDatabase() {
  if (TVelqorimDiskDatabaseData* disk = DiskDatabase()) disk->TruncateDatabase();
}

int TVelqorimLocalSession::GetDBFileConnectionsCount() {
  TVelqorimDiskDatabaseData* disk = DiskDatabase();
  return disk != nullptr ? disk->GetDBFileConnectionsCount() : 0;
}

void TVelqorimLocalSession::FlushBuffers() {
  if (DatabaseData != nullptr) DatabaseData->FlushBuffers();
}

// ---------------------------------------------------------------------------
// Cursor

TVelqorimLocalCursor::TFilterFactory TVelqorimLocalCursor::FilterFactory;
TVelqorimLocalCursor::TLocateFactory TVelqorimLocalCursor::LocateFactory;
TVelqorimLocalCursor::TMatchFactory TVelqorimLocalCursor::MatchFactory;

namespace {

// Holds a table data's lock for a scope; nothing without a table.
class TTableLock {
 public:
  explicit TTableLock(TVelqorimTableData* Table) : FTable(Table) {
    if (FTable != nullptr) FTable->Lock();
  }
  ~TTableLock() {
    if (FTable != nullptr) FTable->Unlock();
  }
  TTableLock(const TTableLock&) = delete;
  TTableLock& operator=(const TTableLock&) = delete;

 private:
  TVelqorimTableData* FTable;
};

// Steps that put state back once a scope is done: Run takes them on the way
// out; left by an exception before, the scope takes them then, where a step
// that fails gives way to the exception already on its way.
template <class TSteps>
class TRestoreOnExit {
 public:
  explicit TRestoreOnExit(TSteps Steps) : FSteps(std::move(Steps)) {}
  ~TRestoreOnExit() {
    if (FDone) return;
    try {
      FSteps();
    } catch (...) {
      // The scope's own exception is the one that goes on.
    }
  }
  TRestoreOnExit(const TRestoreOnExit&) = delete;
  TRestoreOnExit& operator=(const TRestoreOnExit&) = delete;
  void Run() {
    FDone = true;
    FSteps();
  }

 private:
  TSteps FSteps;
  bool FDone = false;
};

// A disk table's data lives only while cursors use it.
void FreeUnusedDiskTable(TVelqorimTableData* Table) {
  if (auto* disk = dynamic_cast<TVelqorimDiskTableData*>(Table)) disk->FreeIfNoCursorsConnected();
}

[[noreturn]] void NoExpressionLayer() {
  throw EABSException(30511, "Expressions are not available: the expression layer is not installed");
}

}  // namespace

TVelqorimLocalCursor::TVelqorimLocalCursor() = default;

TVelqorimLocalCursor::~TVelqorimLocalCursor() {
  try {
    CloseTable();
  } catch (...) {
    // A destructor must not raise.
  }
}

// A change of a whole table, or an exclusive open, needs the table free of
// what the session's statements keep open for their transaction (and, once
// the database is found, of the idle opens of any session: see
// TVelqorimIdleOpen).
void TVelqorimLocalCursor::LetGoOfHeldTables() {
  if (Session != nullptr) Session->ReleaseHeld();
}

void TVelqorimLocalCursor::RefreshDatabaseData() {
  auto* session = dynamic_cast<TVelqorimLocalSession*>(Session);
  if (session == nullptr) throw EABSException(20151, "Pointer is nil");
  if (session->DatabaseData == nullptr) session->DatabaseData = session->FindDatabaseData(true);
  DatabaseData = session->DatabaseData;
  if (DatabaseData == nullptr) throw EABSException(20151, "Pointer is nil");
}

void TVelqorimLocalCursor::RefreshIndexDefs() {
  if (TableData == nullptr) return;
  // Another thread's change of a row moves the indexes' states on meanwhile.
  TTableLock lock(TableData);
  IndexDefs.Assign(TableData->IndexManager->IndexDefs);
  ConstraintDefs.Assign(TableData->ConstraintManager->ConstraintDefs);
  SetIndexName(IndexName());
}

bool TVelqorimLocalCursor::IsTemporaryTable() const {
  return dynamic_cast<TVelqorimTemporaryTableData*>(TableData) != nullptr;
}

TVelqorimDiskTableData* TVelqorimLocalCursor::DiskTable() const {
  return dynamic_cast<TVelqorimDiskTableData*>(TableData);
}

void TVelqorimLocalCursor::ReplaceTable(const String& Replacement, const String& Aside) {
  TVelqorimDiskTableData* disk = DiskTable();
  if (disk == nullptr) throw EABSException(20221, "Pointer is nil");
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*DatabaseData);
  for (TVelqorimTableData* t : DatabaseData->TableDataList())
    if (auto* other = dynamic_cast<TVelqorimDiskTableData*>(t);
        other != nullptr && other != disk && !other->Outdated() && SameDefName(other->TableName, Replacement)) {
      disk->ReplaceTable(*other, Aside);
      return;
    }
  throw EABSException(20134, "Table '%s' not found", {Replacement});
}

bool TVelqorimLocalCursor::TableIsCurrent() {
  TVelqorimDiskTableData* disk = DiskTable();
  return disk == nullptr || disk->IsCurrent();
}

TVelqorimDiskTableData* TVelqorimLocalCursor::SharedDiskTable() const {
  TVelqorimDiskTableData* disk = DiskTable();
  return disk != nullptr && disk->MultiUser() && Session != nullptr ? disk : nullptr;
}

bool TVelqorimLocalCursor::LockTableWaiting(TVelqorimDiskTableData& Table, TABSLockType LockType, int Attempts,
                                            int DelayMS) {
  for (int i = 0; i < Attempts; ++i) {
    if (Table.LockTable(Session->SessionID, LockType, 1, 0, true)) return true;
    Table.Unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(DelayMS));
    Table.Lock();
  }
  return false;
}

void TVelqorimLocalCursor::CreateTable(TVelqorimFieldDefs& aFieldDefs, TVelqorimIndexDefs& aIndexDefs,
                                       TVelqorimConstraintDefs& aConstraintDefs) {
  LetGoOfHeldTables();
  RefreshDatabaseData();
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*DatabaseData);
  CloseTable();
  if (DatabaseData->TableExists(TableName)) DeleteTable();
  try {
    TVelqorimTableData* t = DatabaseData->FindOrCreateTableData(*this);
    if (t == nullptr) throw EABSException(20151, "Pointer is nil");
    try {
      t->CreateTable(this, aFieldDefs, aIndexDefs, aConstraintDefs);
    } catch (...) {
      // A table that could not be made leaves no half-made entry behind. The
      // object is the database's (listed there, found again by name): a disk
      // table goes only when no cursor and no other thread's open uses it,
      // one in memory through its own DeleteTable, which unlists it.
      if (dynamic_cast<TVelqorimDiskTableData*>(t) != nullptr) FreeUnusedDiskTable(t);
      else if (t->CursorList.empty()) t->DeleteTable(nullptr, false);
      throw;
    }
    FreeUnusedDiskTable(t);
  } catch (...) {
    CloseTable();
    throw;
  }
  CloseTable();
}

void TVelqorimLocalCursor::DeleteTable() {
  LetGoOfHeldTables();
  RefreshDatabaseData();
  DatabaseData->LetIdleOpensGo(TableName);
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*DatabaseData);
  CloseTable();
  if (!DatabaseData->TableExists(TableName)) throw EABSException(20132, "Table '%s' not found", {TableName});
  TVelqorimTableData* t = DatabaseData->FindOrCreateTableData(*this);
  if (t == nullptr) throw EABSException(10027, "Table not found, table name = %s", {TableName});
  if (t->FieldManager)
    for (int i = 0; i < t->FieldManager->FieldDefs.Count(); ++i)
      Session->DeleteObject(t->FieldManager->FieldDefs[i]->ObjectID);
  // The other engines' table datas go with their tables.
  auto* disk = dynamic_cast<TVelqorimDiskTableData*>(t);
  try {
    t->DeleteTable(this, false);
  } catch (...) {
    if (disk != nullptr) disk->FreeIfNoCursorsConnected();
    CloseTable();
    throw;
  }
  if (disk != nullptr) disk->FreeIfNoCursorsConnected();
  CloseTable();
}

void TVelqorimLocalCursor::EmptyTable() {
  LetGoOfHeldTables();
  RefreshDatabaseData();
  DatabaseData->LetIdleOpensGo(TableName);
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*DatabaseData);
  CloseTable();
  if (!DatabaseData->TableExists(TableName)) throw EABSException(20133, "Table '%s' not found", {TableName});
  TVelqorimTableData* t = DatabaseData->FindOrCreateTableData(*this);
  if (t == nullptr) throw EABSException(10073, "Table not found, table name = %s", {TableName});
  try {
    t->EmptyTable(this);
  } catch (...) {
    FreeUnusedDiskTable(t);
    CloseTable();
    throw;
  }
  FreeUnusedDiskTable(t);
  CloseTable();
}

void TVelqorimLocalCursor::RenameTable(const String& NewTableName) {
  LetGoOfHeldTables();
  RefreshDatabaseData();
  DatabaseData->LetIdleOpensGo(TableName);
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*DatabaseData);
  CloseTable();
  if (!DatabaseData->TableExists(TableName)) throw EABSException(20134, "Table '%s' not found", {TableName});
  if (NewTableName == TableName) throw EABSException(30452, "Cannot rename table '%s' into itself", {TableName});
  if (!SameDefName(NewTableName, TableName) && DatabaseData->TableExists(NewTableName))
    throw EABSException(30451, "Table %s already exists", {NewTableName});
  TVelqorimTableData* t = DatabaseData->FindOrCreateTableData(*this);
  if (t == nullptr) throw EABSException(10151, "Table not found, table name = %s", {TableName});
  try {
    t->RenameTable(NewTableName, this);
  } catch (...) {
    FreeUnusedDiskTable(t);
    CloseTable();
    throw;
  }
  FreeUnusedDiskTable(t);
  CloseTable();
  TableName = NewTableName;
}

void TVelqorimLocalCursor::InternalInitFieldDefs() {
  FieldDefs.Assign(TableData->FieldManager->FieldDefs);
  FieldDefs.RecalcFieldOffsets();
  if (!SettingProjection) {
    VisibleFieldDefs.Assign(FieldDefs);
    for (int i = 0; i < VisibleFieldDefs.Count(); ++i) VisibleFieldDefs[i]->FieldNoReference = i;
  }
  const int n = FieldDefs.Count();
  FieldValuesOffset = n > 0 ? FieldDefs[0]->MemoryOffset : 0;
  BookmarkOffset = n > 0 ? FieldDefs[n - 1]->MemoryOffset + FieldDefs[n - 1]->MemoryDataSize : 0;
  KeyOffset = BookmarkOffset;
  KeyBufferSize = BookmarkOffset + 6;
  RecordSize = RecordBufferSize = CalculatedFieldsOffset = BookmarkOffset + 7;
  ConstraintDefs.Assign(TableData->ConstraintManager->ConstraintDefs);
}

void TVelqorimLocalCursor::OpenTableByFieldDefs(TVelqorimFieldDefs* aFieldDefs, TVelqorimIndexDefs* aIndexDefs,
                                                TVelqorimConstraintDefs* aConstraintDefs) {
  if (IsOpen) return;
  if (Exclusive) LetGoOfHeldTables();
  RefreshDatabaseData();
  if (Exclusive) DatabaseData->LetIdleOpensGo(TableName);
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*DatabaseData);
  for (int attempt = 1;; ++attempt) {
    TVelqorimTableData* t = DatabaseData->FindTableData(*this);
    if (t == nullptr && dynamic_cast<TVelqorimDiskDatabaseData*>(DatabaseData) != nullptr) {
      // The disk database opens the stored table.
      t = DatabaseData->CreateTableData(*this);
      try {
        OpenTable(t);
      } catch (...) {
        FreeUnusedDiskTable(t);
        throw;
      }
      return;
    }
    if (t == nullptr) {
      if (!IsDesignMode || aFieldDefs == nullptr)
        throw EABSException(10028, "Table not found, table name = %s", {TableName});
      t = DatabaseData->CreateTableData(*this);
      TVelqorimIndexDefs noIndexes;
      TVelqorimConstraintDefs noConstraints;
      t->CreateTable(this, *aFieldDefs, aIndexDefs != nullptr ? *aIndexDefs : noIndexes,
                     aConstraintDefs != nullptr ? *aConstraintDefs : noConstraints);
    }
    try {
      OpenTable(t);
      return;
    } catch (const EABSException& e) {
      // The loaded table this open joined was replaced by another process
      // while the open waited for its lock: it opens the table the file
      // lists now (the replaced one is skipped from here on).
      auto* disk = dynamic_cast<TVelqorimDiskTableData*>(t);
      if (e.NativeError != 20345 || disk == nullptr || !disk->Outdated() ||
          attempt >= std::max(RetryConfig().OpenTableTryCount, 1))
        throw;
      FreeUnusedDiskTable(t);
    }
  }
}

void TVelqorimLocalCursor::OpenTable(TVelqorimTableData* aTableData) {
  TableData = aTableData;
  TableData->IsRepairing = IsRepairing;
  try {
    TableData->OpenTable(this);
  } catch (...) {
    TableData = nullptr;  // the table is not this cursor's: it may go with its other cursors
    throw;
  }
  FirstPosition = true;
  LastPosition = false;
  IndexDefs.Assign(TableData->IndexManager->IndexDefs);
  BLOBStreams.clear();
  RecordBitmap = std::make_unique<TVelqorimRecordBitmap>(TableData);
  IsOpen = true;
  InternalInitFieldDefs();
}

void TVelqorimLocalCursor::CloseTable() {
  TVelqorimDatabaseData* db = TableData != nullptr ? TableData->DatabaseData : DatabaseData;
  std::unique_ptr<TVelqorimLockGuard<TVelqorimDatabaseData>> lock;
  if (db != nullptr) lock = std::make_unique<TVelqorimLockGuard<TVelqorimDatabaseData>>(*db);
  std::exception_ptr failure;
  if (TableData != nullptr) {
    // The table lets go of this cursor whatever its BLOB streams say.
    try {
      ClearBLOBStreams(false);
    } catch (...) {
      failure = std::current_exception();
    }
    TableData->CloseTable(this);
    // A design-time table of the process-wide databases lives only while it is shown.
    if (DiskTable() != nullptr) FreeUnusedDiskTable(TableData);
    else if (IsDesignMode && TableData->CursorList.empty()) TableData->DeleteTable(this, true);
    TableData = nullptr;
  }
  RecordBitmap.reset();
  FilterExpression = nullptr;
  FOwnedFilter.reset();
  FieldDefs.Clear();
  if (!SettingProjection) VisibleFieldDefs.Clear();
  IndexDefs.Clear();
  ConstraintDefs.Clear();
  BLOBStreams.clear();
  IsOpen = false;
  if (failure) std::rethrow_exception(failure);
}

void TVelqorimLocalCursor::LockTableData() {
  if (TableData == nullptr) throw EABSException(10260, "Nil pointer occured");
  TableData->Lock();
}

void TVelqorimLocalCursor::UnlockTableData() {
  if (TableData == nullptr) throw EABSException(10261, "Nil pointer occured");
  TableData->Unlock();
}

bool TVelqorimLocalCursor::LockTable(TABSLockType LockType, int TryCount, int Delay, bool AllowXIRWAfterSIRW) {
  if (TableData == nullptr) throw EABSException(20221, "Pointer is nil");
  TVelqorimDiskTableData* disk = DiskTable();
  return disk == nullptr || disk->LockTable(Session->SessionID, LockType, TryCount, Delay, AllowXIRWAfterSIRW);
}

bool TVelqorimLocalCursor::UnlockTable(TABSLockType LockType, bool IgnoreIfNoLock) {
  if (TableData == nullptr) throw EABSException(20222, "Pointer is nil");
  TVelqorimDiskTableData* disk = DiskTable();
  return disk == nullptr || disk->UnlockTable(Session->SessionID, LockType, IgnoreIfNoLock);
}

void TVelqorimLocalCursor::RenameField(const String& FieldName, const String& NewFieldName) {
  TableData->RenameField(FieldName, NewFieldName);
}

TVelqorimIndexDefs& TVelqorimLocalCursor::GetIndexDefs() {
  RefreshIndexDefs();
  return TVelqorimCursor::GetIndexDefs();
}

void TVelqorimLocalCursor::AddIndex(TVelqorimIndexDef& IndexDef) {
  if (IndexDefs.GetDefByName(IndexDef.Name) != nullptr)
    throw EABSException(20022, "Cannot create index '%s'. Index already exists", {IndexDef.Name});
  TableData->AddIndex(IndexDef, this);
  RefreshIndexDefs();
}

void TVelqorimLocalCursor::DeleteIndex(const String& Name) {
  const TVelqorimIndexDef* d = IndexDefs.GetIndexDefByName(Name);
  if (d == nullptr) throw EABSException(20021, "Cannot delete index '%s'. Index not found", {Name});
  TableData->DeleteIndex(d->ObjectID, this);
  RefreshIndexDefs();
}

void TVelqorimLocalCursor::DeleteAllIndexes() {
  TableData->DeleteAllIndexes(this);
  RefreshIndexDefs();
}

void TVelqorimLocalCursor::MapNames(TStringList& FieldNamesList) {
  for (int i = 0; i < FieldNamesList.Count(); ++i) {
    if (FieldDefs.GetDefByName(FieldNamesList[i]) != nullptr) continue;
    const auto* visible = static_cast<const TVelqorimFieldDef*>(VisibleFieldDefs.GetDefByName(FieldNamesList[i]));
    if (visible != nullptr && visible->FieldNoReference >= 0 && visible->FieldNoReference < FieldDefs.Count())
      FieldNamesList.SetStrings(i, FieldDefs[visible->FieldNoReference]->Name);
  }
}

String TVelqorimLocalCursor::FindOrCreateIndex(TStringList& FieldNamesList, TStringList& AscDescList,
                                               TStringList& CaseSensitivityList, bool& IsCreated) {
  MapNames(FieldNamesList);
  const String name = TableData->FindOrCreateIndex(*this, FieldNamesList, AscDescList, CaseSensitivityList, IsCreated);
  RefreshIndexDefs();
  return name;
}

bool TVelqorimLocalCursor::IndexExists(TStringList& FieldNamesList, TStringList& AscDescList,
                                       TStringList& CaseSensitivityList) {
  MapNames(FieldNamesList);
  return TableData->IndexExists(*this, FieldNamesList, AscDescList, CaseSensitivityList);
}

void TVelqorimLocalCursor::CopyFieldValue(int SrcFieldNo, bool DirectAccess, int DestFieldNo,
                                          TVelqorimCursor& DestCursor) {
  const TVelqorimFieldDefs& source = DirectAccess ? FieldDefs : VisibleFieldDefs;
  if (SrcFieldNo < 0 || SrcFieldNo >= source.Count())
    throw EABSException(10501, "Invalid field number - FieldNo = %d, FieldCount = %d", {SrcFieldNo, source.Count()});
  if (DestFieldNo < 0 || DestFieldNo >= DestCursor.VisibleFieldDefs.Count())
    throw EABSException(10502, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {DestFieldNo, DestCursor.VisibleFieldDefs.Count()});
  const int srcNo = DirectAccess ? SrcFieldNo : source[SrcFieldNo]->FieldNoReference;
  const int destNo = DestCursor.VisibleFieldDefs[DestFieldNo]->FieldNoReference;
  const TVelqorimFieldDef& s = *FieldDefs[srcNo];
  const TVelqorimFieldDef& d = *DestCursor.FieldDefs[destNo];
  uint8_t* destRecord = DestCursor.CurrentRecordBuffer;
  if (GetBitInBuffer(srcNo, CurrentRecordBuffer)) {
    SetBitInBuffer(true, destNo, destRecord);
    return;
  }
  if (IsBlobBaseFieldType(s.BaseFieldType)) {
    auto* dest = dynamic_cast<TVelqorimLocalCursor*>(&DestCursor);
    if (dest == nullptr || dest->TableData == nullptr) throw EABSException(10502, "Nil pointer occured");
    TABSPartialTemporaryBLOBDescriptor descriptor{};
    uint8_t* data = nullptr;
    TableData->GetDirectBlobData(*this, srcNo, CurrentRecordBuffer, descriptor, data);
    try {
      dest->TableData->SetDirectBlobData(DestCursor, destNo, destRecord, descriptor, data);
    } catch (...) {
      TableData->FreeDirectBlobData(*this, srcNo, CurrentRecordBuffer, descriptor, data);
      throw;
    }
    TableData->FreeDirectBlobData(*this, srcNo, CurrentRecordBuffer, descriptor, data);
    return;
  }
  if (s.BaseFieldType == d.BaseFieldType && s.MemoryDataSize == d.MemoryDataSize) {
    SetBitInBuffer(false, destNo, destRecord);
    std::memcpy(destRecord + d.MemoryOffset, CurrentRecordBuffer + s.MemoryOffset,
                static_cast<size_t>(s.MemoryDataSize));
    return;
  }
  TABSVariant value;
  GetFieldValue(value, srcNo, true);
  DestCursor.SetFieldValue(value, destNo, true);
}

void TVelqorimLocalCursor::InternalInitRecord(uint8_t* RecordBuffer, bool InsertMode) {
  const int flags = FieldDefs.NullFlagsSize();
  std::memset(RecordBuffer, 0xFF, static_cast<size_t>(flags));
  std::memset(RecordBuffer + flags, 0, static_cast<size_t>(std::max(0, BookmarkOffset - flags)));
  if (InsertMode && !Temporary && TableData != nullptr)
    TableData->FieldManager->ApplyDefaultValuesToRecordBuffer(Session, RecordBuffer);
}

void TVelqorimLocalCursor::FreeRecordBuffer(uint8_t*& Buffer) {
  if (TableData != nullptr && Buffer != nullptr) TableData->ClearBlobsCacheInRecordBuffer(Buffer);
  TVelqorimCursor::FreeRecordBuffer(Buffer);
}

int64_t TVelqorimLocalCursor::GetRecordCount() { return TableData->GetRecordCount(*this); }

TABSGetRecordResult TVelqorimLocalCursor::GetRecordBuffer(TABSGetRecordMode GetRecordMode) {
  TTableLock lock(TableData);
  const TABSGetRecordResult r = TableData->GetRecordBuffer(*this, GetRecordMode);
  // The bookmark names the record the buffer holds.
  if (r == grrOK && BookmarkOffset > 0) {
    std::memcpy(CurrentRecordBuffer + BookmarkOffset, &CurrentRecordID.PageNo, 4);
    std::memcpy(CurrentRecordBuffer + BookmarkOffset + 4, &CurrentRecordID.PageItemNo, 2);
  }
  return r;
}

void TVelqorimLocalCursor::SetRecNo(int64_t Value) { TableData->SetRecNo(*this, Value); }

int64_t TVelqorimLocalCursor::GetRecNo() { return TableData->GetRecNo(*this); }

bool TVelqorimLocalCursor::ReadStored(TABSPageItemID Id, uint8_t* Buffer) {
  TABSNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  nav.RecordID = Id;
  nav.RecordBuffer = Buffer;
  TableData->RecordManager->GetRecordBuffer(Session != nullptr ? Session->SessionID : 0, nav);
  return nav.GetRecordResult == grrOK;
}

int TVelqorimLocalCursor::CompareRecordsOrder(TABSPageItemID RecordID1, TABSPageItemID RecordID2) {
  if (IndexID != -1) {
    TTableLock lock(TableData);
    std::vector<uint8_t> a(static_cast<size_t>(RecordBufferSize)), b(a.size());
    if (!ReadStored(RecordID1, a.data())) return -1;
    if (!ReadStored(RecordID2, b.data())) return 1;
    TVelqorimIndex* index = TableData->IndexManager->OpenIndex(IndexID);
    const int c = index->CompareRecordBuffersByIndex(a.data(), b.data(), index->IndexDef->ColumnCount());
    if (c != 0) return c;
  }
  if (RecordID1.PageNo != RecordID2.PageNo) return RecordID1.PageNo < RecordID2.PageNo ? -1 : 1;
  return (RecordID1.PageItemNo > RecordID2.PageItemNo) - (RecordID1.PageItemNo < RecordID2.PageItemNo);
}

void TVelqorimLocalCursor::InternalFirst() {
  FirstPosition = true;
  LastPosition = false;
}

void TVelqorimLocalCursor::InternalLast() {
  FirstPosition = false;
  LastPosition = true;
}

TABSPageItemID TVelqorimLocalCursor::BookmarkRecordID(const uint8_t* Buffer) const {
  TABSPageItemID id{-1, 0};
  std::memcpy(&id.PageNo, Buffer + BookmarkOffset, 4);
  std::memcpy(&id.PageItemNo, Buffer + BookmarkOffset + 4, 2);
  return id;
}

void TVelqorimLocalCursor::InternalEdit() {
  TTableLock lock(TableData);
  ErrorCode = 0;
  if (IsTemporaryTable()) {
    ErrorCode = -9;
    return;
  }
  FEditedRecord = BookmarkRecordID(CurrentRecordBuffer);
  FEditedRecordDeleted = std::monostate{};
  FEditedRecordTakenOut.clear();
  FEditedRecordPutBack.clear();
  TVelqorimDiskTableData* disk = SharedDiskTable();
  if (disk == nullptr) return;
  const int session = Session->SessionID;
  const TABSLockType tableLock = Session->InTransaction ? ltXIRW : ltSIRW;
  // Both waits let go of the database's lock: the record is read again and
  // compared below, once both locks are held.
  if (!disk->LockTable(session, tableLock, RetryConfig().LongLockTryCount, RetryConfig().LongLockDelayMS, true)) {
    ErrorCode = -13;
    return;
  }
  // A lock taken here is let go again when the edit does not start, by a
  // refusal or by an error (a write of the record lock on a full disk).
  bool recordLocked = false;
  const auto giveUp = [&] {
    if (recordLocked) disk->UnlockRecord(session, CurrentRecordID);
    disk->UnlockTable(session, tableLock, true);
  };
  // The record as it is stored now must be the one the edit starts from.
  const size_t size = static_cast<size_t>(RecordBufferSize);
  std::vector<uint8_t> copy(CurrentRecordBuffer, CurrentRecordBuffer + size);
  bool read = false, same = false;
  try {
    recordLocked = disk->LockRecord(session, CurrentRecordID, RecordLockWaits ? RetryConfig().LockTryCount : 1,
                                    RetryConfig().LongLockDelayMS);
    if (!recordLocked) {
      giveUp();
      RefusedRecord = CurrentRecordID;
      ErrorCode = -12;
      return;
    }
    read = ReadStored(CurrentRecordID, CurrentRecordBuffer);
    same = read && disk->FieldManager->CompareRecordBuffers(CurrentRecordBuffer, copy.data());
  } catch (...) {
    std::memcpy(CurrentRecordBuffer, copy.data(), size);
    try {
      giveUp();
    } catch (...) {
      // The error that stopped the edit is the one to report.
    }
    throw;
  }
  std::memcpy(CurrentRecordBuffer, copy.data(), size);
  if (read && same) return;
  ErrorCode = read ? -4 : -6;
  disk->UnlockRecord(session, CurrentRecordID);
  disk->UnlockTable(session, tableLock, true);
}

void TVelqorimLocalCursor::InternalCancel(bool ToInsert) {
  TTableLock lock(TableData);
  ClearBLOBStreams(true);
  TVelqorimDiskTableData* disk = DiskTable();
  if (disk != nullptr) disk->ClearModifiedBLOBFieldsInRecordBuffer(CurrentRecordBuffer);
  if (ToInsert) {
    TableData->ClearBLOBFieldsInRecordBuffer(CurrentRecordBuffer);
  } else if (auto* memory = dynamic_cast<TVelqorimMemoryTableData*>(TableData)) {
    memory->DiscardUnstoredBlobs(CurrentRecordBuffer, BookmarkRecordID(CurrentRecordBuffer));
  }
  if (TVelqorimDiskTableData* shared = SharedDiskTable(); shared != nullptr && !ToInsert) {
    shared->UnlockRecord(Session->SessionID, BookmarkRecordID(CurrentRecordBuffer));
    if (!Session->InTransaction) shared->UnlockTable(Session->SessionID, ltSIRW, true);
  }
}

template <class F>
void TVelqorimLocalCursor::ForOtherEditsOf(TABSPageItemID Id, F&& Do) {
  for (TVelqorimCursor* c : TableData->CursorList)
    if (auto* other = dynamic_cast<TVelqorimLocalCursor*>(c);
        other != nullptr && other != this && other->FEditedRecord == Id)
      Do(*other);
}

void TVelqorimLocalCursor::PostProper(bool ToInsert) {
  const int session = Session != nullptr ? Session->SessionID : 0;
  try {
    // The table is this session's to change, with the counters of its own
    // view: autoincrement values continue from what other processes stored.
    if (DiskTable() != nullptr) DiskTable()->BeginChange(*this);
    if (ToInsert) TableData->FieldManager->ApplyAutoincsToRecordBuffer(Session, CurrentRecordBuffer);
    if (!Temporary)
      TableData->ConstraintManager->CheckConstraints(session, CurrentRecordBuffer, EditRecordBuffer, ToInsert,
                                                     CurrentRecordID, true, true);
  } catch (const Exception& e) {
    ErrorCode = -8;
    ErrorMessage = e.Message;
    return;
  }
  ClearBLOBStreams(true);
  if (ToInsert) {
    TVelqorimCursor* self = this;
    if (!TableData->InsertRecord(self)) {
      ErrorCode = -1;
      return;
    }
    std::memcpy(CurrentRecordBuffer + BookmarkOffset, &CurrentRecordID.PageNo, 4);
    std::memcpy(CurrentRecordBuffer + BookmarkOffset + 4, &CurrentRecordID.PageItemNo, 2);
    CurrentRecordBuffer[BookmarkOffset + 6] = 3;
    TableData->HandOut(*this);
    if (PutBackAt.PageNo >= 0 && CurrentRecordID == PutBackAt) TakeBackEditDeletes();
    return;
  }
  const TABSPageItemID id = BookmarkRecordID(CurrentRecordBuffer);
  const size_t size = static_cast<size_t>(RecordBufferSize);
  std::vector<uint8_t> values(CurrentRecordBuffer, CurrentRecordBuffer + size);
  const bool read = ReadStored(id, CurrentRecordBuffer);
  // The row before this change, for other cursors' edits of it.
  std::vector<uint8_t> before;
  if (read)
    ForOtherEditsOf(id, [&](TVelqorimLocalCursor&) {
      before.assign(CurrentRecordBuffer, CurrentRecordBuffer + size);
    });
  TVelqorimDiskTableData* disk = DiskTable();
  if (read && disk != nullptr && !FEditedRecordPutBack.empty() && id == FEditedRecord &&
      EditRecordBuffer != nullptr &&
      TableData->FieldManager->CompareRecordBuffers(CurrentRecordBuffer, FEditedRecordPutBack.data()) &&
      TableData->FieldManager->CompareRecordBuffers(EditRecordBuffer, FEditedRecordTakenOut.data())) {
    // The row the edit started from stands as its statement put it back, its
    // BLOB values stored anew: the edit starts from them, and the values it
    // changed replace them. (A transaction that put it back and rolled back
    // left the row as it was; one changed before its delete stays changed.)
    disk->TakeBlobLocations(FEditedRecordPutBack.data(), values.data());
    disk->TakeBlobLocations(FEditedRecordPutBack.data(), EditRecordBuffer);
  }
  const bool unchanged =
      read && (EditRecordBuffer == nullptr ||
               TableData->FieldManager->CompareRecordBuffers(CurrentRecordBuffer, EditRecordBuffer));
  std::memcpy(CurrentRecordBuffer, values.data(), size);
  if (!read || (!std::holds_alternative<std::monostate>(FEditedRecordDeleted) && FEditedRecord == id)) {
    ErrorCode = -6;
    return;
  }
  if (!unchanged) {
    ErrorCode = -4;
    return;
  }
  CurrentRecordID = id;
  ErrorCode = TableData->UpdateRecord(*this) ? 0 : -2;
  if (ErrorCode != 0) return;
  // A walk goes on from the record as this post left it.
  TableData->HandOut(*this);
  if (!before.empty()) NoteEditUpdates(id, before);
}

void TVelqorimLocalCursor::InternalPost(bool ToInsert) {
  TTableLock lock(TableData);
  ErrorCode = 0;
  ErrorMessage.clear();
  TVelqorimDiskTableData* disk = SharedDiskTable();
  if (disk == nullptr) {
    PostProper(ToInsert);
    return;
  }
  const int session = Session->SessionID;
  const bool inTransaction = Session->InTransaction;
  const TABSLockType writeLock = inTransaction ? ltXIRW : ltRW;
  // A post waits for its write lock as UPDATE and DELETE do: by the write lock's setting.
  if (!LockTableWaiting(*disk, writeLock, RetryConfig().WriteLockTryCount, RetryConfig().WriteLockDelayMS)) {
    ErrorCode = -13;
    return;
  }
  // What a post lets go of once it ends. A refused row (-8) keeps the edit's
  // record lock and ltSIRW for its caller's cancel. A post stopped by an
  // error (a page the full disk refused) lets go of them as a finished post
  // does: kept, they would refuse this session's every later edit of the
  // table ("Table is locked", "Record is locked") and keep the record from
  // everyone else. A caller that posts again reads and compares the record anew.
  const auto release = [&](bool KeepEdit) {
    if (!ToInsert && !KeepEdit) {
      disk->UnlockRecord(session, BookmarkRecordID(CurrentRecordBuffer));
      disk->UnlockTable(session, ltSIRW, true);
    }
    if (!inTransaction) disk->UnlockTable(session, ltRW, true);
  };
  try {
    PostProper(ToInsert);
  } catch (...) {
    try {
      release(false);
    } catch (...) {
      // The post's own error is the one to report.
    }
    throw;
  }
  release(ErrorCode == -8);
}

void TVelqorimLocalCursor::InternalDelete() {
  TTableLock lock(TableData);
  ErrorCode = 0;
  if (IsTemporaryTable()) {
    ErrorCode = -10;
    return;
  }
  TVelqorimDiskTableData* disk = SharedDiskTable();
  if (disk == nullptr) {
    DeleteProper();
    return;
  }
  const int session = Session->SessionID;
  const bool inTransaction = Session->InTransaction;
  const TABSLockType intentLock = inTransaction ? ltXIRW : ltSIRW;
  const TABSLockType writeLock = inTransaction ? ltXIRW : ltRW;
  const TABSPageItemID id = BookmarkRecordID(CurrentRecordBuffer);
  // As an edit and its post: the intent lock, the record, then the write
  // lock. A wait for the record under the write lock would hold up the post
  // of the session that holds the record in edit. The waits let go of the
  // database's lock; DeleteProper reads the record again and compares it
  // with the cursor's copy.
  if (!disk->LockTable(session, intentLock, RetryConfig().LongLockTryCount, RetryConfig().LongLockDelayMS, true)) {
    ErrorCode = -13;
    return;
  }
  bool recordLocked = false, tableLocked = false, deleting = false;
  // A transaction keeps the table locks of a delete that may have changed the
  // table; a delete refused before it began gives back what it took, so that
  // the edit it waited for can post while the transaction goes on.
  const auto letGo = [&] {
    if (recordLocked) disk->UnlockRecord(session, id);
    if (inTransaction && deleting) return;
    if (tableLocked) disk->UnlockTable(session, writeLock, true);
    disk->UnlockTable(session, intentLock, true);
  };
  try {
    recordLocked = disk->LockRecord(session, id, RecordLockWaits ? RetryConfig().LockTryCount : 1,
                                    RetryConfig().LongLockDelayMS);
    if (recordLocked)
      tableLocked =
          LockTableWaiting(*disk, writeLock, RetryConfig().LongLockTryCount, RetryConfig().LongLockDelayMS);
    if (!recordLocked) {
      RefusedRecord = id;
      ErrorCode = -12;
    } else if (!tableLocked) {
      ErrorCode = -13;
    } else {
      deleting = true;
      DeleteProper();
    }
  } catch (...) {
    try {
      letGo();
    } catch (...) {
      // The delete's own error is the one to report.
    }
    throw;
  }
  letGo();
}

void TVelqorimLocalCursor::DeleteProper() {
  const TABSPageItemID id = BookmarkRecordID(CurrentRecordBuffer);
  const size_t size = static_cast<size_t>(TableData->RecordManager->RecordBufferSize);
  std::vector<uint8_t> copy(CurrentRecordBuffer, CurrentRecordBuffer + size);
  const bool read = ReadStored(id, CurrentRecordBuffer);
  const bool same = read && std::memcmp(CurrentRecordBuffer, copy.data(), size) == 0;
  std::memcpy(CurrentRecordBuffer, copy.data(), size);
  if (!read) {
    ErrorCode = -7;
    return;
  }
  if (!same) {
    ErrorCode = -5;
    return;
  }
  CurrentRecordID = id;
  ErrorCode = TableData->DeleteRecord(*this) ? 0 : -3;
  if (ErrorCode != 0) return;
  // Another cursor's edit of the row is over, whatever row takes the slot next;
  // until the batch or transaction that deleted it ends, only for as long as
  // the delete stands (SettleEditDeletes).
  const void* by = InBatchUpdate || DeletesUndoable                 ? static_cast<const void*>(this)
                   : (Session != nullptr && Session->InTransaction) ? static_cast<const void*>(Session)
                                                                    : nullptr;
  ForOtherEditsOf(id, [&](TVelqorimLocalCursor& Other) {
    Other.FEditedRecordDeleted = by != nullptr ? TEditedRecordDelete{by} : TDeletedForGood{};
    Other.NoteEditTakenOut(copy.data());
    if (auto* session = dynamic_cast<TVelqorimLocalSession*>(Session); session != nullptr && by == Session)
      session->NoteEditDeletes(TableData);
  });
}

void TVelqorimLocalCursor::TakeBackEditDeletes() {
  const size_t size = static_cast<size_t>(TableData->RecordManager->RecordBufferSize);
  ForOtherEditsOf(CurrentRecordID, [&](TVelqorimLocalCursor& Other) {
    if (!Other.EditedRecordDeletePendingOn(this)) return;
    Other.FEditedRecordDeleted = std::monostate{};
    Other.FEditedRecordPutBack.assign(CurrentRecordBuffer, CurrentRecordBuffer + size);
  });
}

void TVelqorimLocalCursor::NoteEditUpdates(TABSPageItemID Id, const std::vector<uint8_t>& Before) {
  const size_t size = static_cast<size_t>(TableData->RecordManager->RecordBufferSize);
  const bool putBack = PutBackAt.PageNo >= 0 && PutBackAt == Id;
  ForOtherEditsOf(Id, [&](TVelqorimLocalCursor& Other) {
    if (!putBack)
      Other.NoteEditTakenOut(Before.data());
    else if (!Other.FEditedRecordTakenOut.empty())
      Other.FEditedRecordPutBack.assign(CurrentRecordBuffer, CurrentRecordBuffer + size);
  });
}

void TVelqorimLocalCursor::NoteEditTakenOut(const uint8_t* Row) {
  // A row put back as it was taken out is still the row the edit started
  // from: a second statement refused and undone keeps the first one's start.
  if (!FEditedRecordPutBack.empty() &&
      TableData->FieldManager->CompareRecordBuffers(Row, FEditedRecordPutBack.data()))
    return;
  FEditedRecordTakenOut.assign(Row, Row + TableData->RecordManager->RecordBufferSize);
  FEditedRecordPutBack.clear();
}

void TVelqorimLocalCursor::SettleEditDeletes(TVelqorimTableData& Table, const void* By, bool Stands,
                                             TVelqorimBaseSession* PendingOn) {
  TTableLock lock(&Table);
  const void* on = PendingOn;
  bool pending = false;
  for (TVelqorimCursor* c : Table.CursorList)
    if (auto* other = dynamic_cast<TVelqorimLocalCursor*>(c);
        other != nullptr && other->EditedRecordDeletePendingOn(By)) {
      other->FEditedRecordDeleted = !Stands ? TEditedRecordDelete{} : on != nullptr ? TEditedRecordDelete{on}
                                                                                       : TDeletedForGood{};
      pending = pending || (Stands && on != nullptr);
    }
  if (auto* session = dynamic_cast<TVelqorimLocalSession*>(PendingOn); pending && session != nullptr)
    session->NoteEditDeletes(&Table);
}

bool TVelqorimLocalCursor::IsRecordLocked() {
  TTableLock lock(TableData);
  TVelqorimDiskTableData* disk = DiskTable();
  return disk != nullptr && Session != nullptr &&
         disk->IsRecordLocked(Session->SessionID, BookmarkRecordID(CurrentRecordBuffer));
}

void TVelqorimLocalCursor::ApplyDistinct(TStringList& FieldNamesList, TStringList& AscDescList,
                                         TStringList& CaseSensitivityList) {
  TTableLock lock(TableData);
  bool created = false;
  const String name = FindOrCreateIndex(FieldNamesList, AscDescList, CaseSensitivityList, created);
  SetIndexName(name);
  DistinctFieldCount = FieldNamesList.Count();
  DisableRecordBitmap();
}

void TVelqorimLocalCursor::ActivateFilters(const String& FilterText, bool CaseInsensitive, bool PartialKey) {
  if (!FilterFactory) NoExpressionLayer();
  std::unique_ptr<TABSBaseExpression> filter = FilterFactory(*this, FilterText, CaseInsensitive, PartialKey);
  FOwnedFilter = std::move(filter);
  FilterExpression = FOwnedFilter.get();
  DisableRecordBitmap();
}

void TVelqorimLocalCursor::DeactivateFilters() {
  FilterExpression = nullptr;
  FOwnedFilter.reset();
  DisableRecordBitmap();
}

bool TVelqorimLocalCursor::Locate(const String& KeyFields, const std::vector<TABSVarData>& KeyValues,
                                  bool CaseInsensitive, bool PartialKey) {
  if (!LocateFactory) NoExpressionLayer();
  std::unique_ptr<TABSBaseExpression> e = LocateFactory(*this, KeyFields, KeyValues, CaseInsensitive, PartialKey);
  return TableData->Locate(*this, e.get());
}

bool TVelqorimLocalCursor::FindKey(TABSSearchCondition SearchCondition) {
  return TableData->FindKey(*this, SearchCondition);
}

bool TVelqorimLocalCursor::IsAnyRecordMatchCondition(const String& FieldName, TABSDataOperator Operator,
                                                     const TABSVariant& Value) {
  if (!MatchFactory) NoExpressionLayer();
  std::unique_ptr<TABSBaseExpression> e = MatchFactory(*this, FieldName, Operator, Value);
  void* saved = SavePosition();
  uint8_t* buffer = CurrentRecordBuffer;
  std::vector<uint8_t> scratch(static_cast<size_t>(RecordBufferSize));
  CurrentRecordBuffer = scratch.data();
  bool found = false;
  try {
    found = TableData->Locate(*this, e.get());
  } catch (...) {
    CurrentRecordBuffer = buffer;
    RestorePosition(saved);
    FreePosition(saved);
    throw;
  }
  CurrentRecordBuffer = buffer;
  RestorePosition(saved);
  FreePosition(saved);
  return found;
}

namespace {

// Every field of Fields but the BLOB ones holds the same value in both
// records (both NULL, or the same stored slot): what tells one row from
// another in a slot.
bool SameValuesBesideBlobs(const TVelqorimFieldDefs& Fields, const uint8_t* Record1, const uint8_t* Record2) {
  for (int i = 0; i < Fields.Count(); ++i) {
    const TVelqorimFieldDef& d = *Fields[i];
    if (IsBlobBaseFieldType(d.BaseFieldType)) continue;
    const bool null = GetBitInBuffer(i, Record1);
    if (null != GetBitInBuffer(i, Record2)) return false;
    if (!null && std::memcmp(Record1 + d.MemoryOffset, Record2 + d.MemoryOffset, d.DiskDataSize) != 0) return false;
  }
  return true;
}

}  // namespace

TABSStream* TVelqorimLocalCursor::InternalCreateBlobStream(bool ToInsert, bool ToEdit, int FieldNo,
                                                           TABSBLOBOpenMode OpenMode, bool CanDoGetRecordBuffer) {
  TTableLock lock(TableData);
  if (FieldNo < 0 || FieldNo >= VisibleFieldDefs.Count())
    throw EABSException(10110, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {FieldNo, VisibleFieldDefs.Count()});
  if (TableData == nullptr) throw EABSException(10113, "Nil pointer occured");
  const int tableFieldNo = VisibleFieldDefs[FieldNo]->FieldNoReference;
  // The record the stream reads the value from: the cursor's own, the row as
  // stored now (edit state), or none (the row is gone: an empty value).
  uint8_t* const own = CurrentRecordBuffer;
  uint8_t* from = own;
  std::vector<uint8_t> stored;
  if (TVelqorimDiskTableData* disk = DiskTable()) {
    // The current record is read again, aside from the cursor's record, so the
    // stream shows the BLOB as it is stored now: another process or thread may
    // have stored another since, and a later statement of the session's own
    // transaction may have deleted the row, after which its BLOB's pages are
    // taken again (by another value or another table). The record's old
    // location is never followed. In edit state only a value the edit has not
    // changed is read so (a stream only written reads nothing). A record id
    // names a slot, not a row: the slot may hold another row now, so the
    // record read again is the cursor's row only while every value beside its
    // BLOBs is the one the cursor shows (the edit's starting copy in edit
    // state). A row gone or changed gives an empty value; the cursor stays on
    // it until the program's next step or refresh, so every field read of the
    // record belongs to one row. On a shared file the read is under a shared
    // lock (whose wait lets go of the database's lock).
    const bool again =
        !ToInsert && OpenMode != bomWrite &&
        (ToEdit ? own != nullptr && disk->BlobManager->ReadsThroughLocation(own, tableFieldNo)
                : CanDoGetRecordBuffer && BLOBStreams.empty());
    const bool shared = SharedDiskTable() != nullptr;
    const int session = Session != nullptr ? Session->SessionID : -1;
    if (again && shared &&
        !disk->LockTable(session, ltS, RetryConfig().ReadLockTryCount, RetryConfig().ReadLockDelayMS, true))
      return nullptr;
    bool read = true;
    if (again) {
      stored.assign(static_cast<size_t>(RecordBufferSize), 0);
      CurrentRecordBuffer = stored.data();
      void* saved = SavePosition();
      TRestoreOnExit reread([&] {
        CurrentRecordBuffer = own;
        RestorePosition(saved);
        FreePosition(saved);
        if (shared) disk->UnlockTable(session, ltS, true);
      });
      read = GetRecordBuffer(grmCurrent) == grrOK;
      reread.Run();
    }
    const uint8_t* shown = ToEdit && EditRecordBuffer != nullptr ? EditRecordBuffer : own;
    if (read && again && (shown == nullptr || !SameValuesBesideBlobs(disk->FieldManager->FieldDefs, stored.data(), shown)))
      read = false;
    if (!read) {
      from = nullptr;
    } else if (!stored.empty()) {
      from = stored.data();
    }
  }
  if (OpenMode != bomRead)
    for (const auto& s : BLOBStreams) {
      auto* open = dynamic_cast<TVelqorimLocalBLOBStream*>(s.get());
      if (open == nullptr) throw EABSException(10114, "Nil pointer occured");
      if (open->FieldNo == tableFieldNo && open->OpenMode != bomRead)
        throw EABSException(10115, "BLOB field already opened. FieldNo = %d, FieldName = %s",
                            {FieldNo, VisibleFieldDefs[FieldNo]->Name});
    }
  CurrentRecordBuffer = from;
  TRestoreOnExit opened([&] {
    CurrentRecordBuffer = own;
    if (!stored.empty()) TableData->ClearBlobsCacheInRecordBuffer(stored.data());
  });
  TABSStream* stream = TableData->InternalCreateBlobStream(*this, ToInsert, tableFieldNo, OpenMode);
  opened.Run();
  BLOBStreams.emplace_back(stream);
  return stream;
}

void TVelqorimLocalCursor::InternalCloseBLOB(int FieldNo) {
  TTableLock lock(TableData);
  if (FieldNo < 0 || FieldNo >= VisibleFieldDefs.Count())
    throw EABSException(10118, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {FieldNo, VisibleFieldDefs.Count()});
  const int tableFieldNo = VisibleFieldDefs[FieldNo]->FieldNoReference;
  for (size_t i = 0; i < BLOBStreams.size();) {
    auto* s = dynamic_cast<TVelqorimLocalBLOBStream*>(BLOBStreams[i].get());
    if (s == nullptr) throw EABSException(10120, "Nil pointer occured");
    if (s->FieldNo != tableFieldNo) {
      ++i;
      continue;
    }
    if (s->OpenMode != bomRead) TableData->WriteBLOBFieldToRecordBuffer(*this, tableFieldNo, *s);
    // An unchanged value need not stay cached in the record.
    if (!s->Modified() && DiskTable() != nullptr) TableData->ClearBLOBFieldInRecordBuffer(CurrentRecordBuffer, tableFieldNo);
    delete s->UserBLOBStream;
    BLOBStreams.erase(BLOBStreams.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void TVelqorimLocalCursor::ClearBLOBStreams(bool WriteOnly) {
  for (size_t i = 0; i < BLOBStreams.size();) {
    auto* s = dynamic_cast<TVelqorimLocalBLOBStream*>(BLOBStreams[i].get());
    if (s == nullptr) throw EABSException(10121, "Nil pointer occured");
    if (WriteOnly && s->OpenMode == bomRead) {
      ++i;
      continue;
    }
    // Closed directly: the wrapper, when there is one, goes with it.
    if (s->OpenMode != bomRead && TableData != nullptr)
      TableData->WriteBLOBFieldToRecordBuffer(*this, s->FieldNo, *s);
    delete s->UserBLOBStream;
    BLOBStreams.erase(BLOBStreams.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

int64_t TVelqorimLocalCursor::LastAutoincValue(int FieldNo) { return TableData->LastAutoincValue(FieldNo, Session); }

void TVelqorimLocalCursor::BeginBatchUpdate() {
  if (Session == nullptr || !Session->InTransaction) InBatchUpdate = true;
}

// A batch that cannot be stored (a full disk, a header lock not had) is
// taken back before its error goes on: nothing of it stays in memory for a
// retry to build on or for a later commit to write.
void TVelqorimLocalCursor::EndBatchUpdate() {
  if ((Session != nullptr && Session->InTransaction) || !InBatchUpdate) return;
  try {
    if (TVelqorimDiskTableData* disk = DiskTable()) disk->ApplyChanges(CursorSessionID(this), false);
  } catch (...) {
    try {
      CancelBatchUpdate();
    } catch (...) {
      // The commit's own error is the one to report.
    }
    throw;
  }
  InBatchUpdate = false;
  if (TableData != nullptr) SettleEditDeletes(*TableData, this, true);
}

void TVelqorimLocalCursor::CancelBatchUpdate() {
  if ((Session != nullptr && Session->InTransaction) || !InBatchUpdate) return;
  InBatchUpdate = false;
  if (TableData != nullptr) SettleEditDeletes(*TableData, this, false);
  if (TVelqorimDiskTableData* disk = DiskTable()) disk->TakeBackChanges(CursorSessionID(this));
}

bool TVelqorimLocalCursor::CheckConstraints(bool ToInsert) {
  return TableData->ConstraintManager->CheckConstraints(Session != nullptr ? Session->SessionID : 0,
                                                        CurrentRecordBuffer, EditRecordBuffer, ToInsert,
                                                        CurrentRecordID, false, true);
}
