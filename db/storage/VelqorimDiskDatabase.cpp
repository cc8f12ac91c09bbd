#include "db/storage/VelqorimDiskDatabase.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "db/storage/VelqorimDbFile.h"
#include "db/storage/VelqorimDiskJournal.h"
#include "db/storage/VelqorimDiskTable.h"
#include "db/storage/VelqorimLocalEngine.h"
#include "db/support/DAZExcept.h"
#include "db/support/DAZUnicode.h"

TVelqorimDatabaseData* NewDiskDatabaseData(TVelqorimLocalSession& Session) {
  auto* d = new TVelqorimDiskDatabaseData;
  d->DatabaseName = Session.DatabaseFileName;
  d->ReadOnly = Session.ReadOnly;
  if (Session.MaxSessionCount > 0) d->MaxSessionCount = Session.MaxSessionCount;
  *d->Password() = Session.Password;
  d->PageSize = Session.PageSize;
  d->PageCountInExtent = Session.PageCountInExtent;
  d->SessionName = Session.SessionName;
  return d;
}

TVelqorimDiskDatabaseData::~TVelqorimDiskDatabaseData() {
  // Table datas use the page manager: they go before the file closes.
  while (!FTableDataList.empty()) delete FTableDataList.back();
  try {
    CloseDatabaseFile();
  } catch (...) {
    // A destructor must not raise.
  }
}

// The file under the name stays as it was until the new database is whole: the new one is made beside
// it, under a name of its own, and renamed onto it (TVelqorimCommitJournal::PutInPlace). Meanwhile the
// file under the name is held exclusively, so no process writes into it what the rename would drop; one
// another process has open refuses the create before anything is made (30364). Makings in one folder
// take turns, so the name beside is one per folder, and what a process killed while it made a database
// there left under it goes at the next making.
void TVelqorimDiskDatabaseData::CreateDatabase() {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  if (DatabaseName.empty()) throw EABSException(30374, "Cannot create file with blank FileName");
  const String target = ResolvedDbFileName(DatabaseName);
  // Made under a name of its own, the file would take its first commit; under its name, none (20340):
  // neither where the undo file's name is a folder nor where it is longer than a name may be.
  const String undoName = target + ".undo";
  const size_t undoLeaf = undoName.size() - (undoName.rfind('/') == String::npos ? 0 : undoName.rfind('/') + 1);
  const long nameMax = ::pathconf(FolderOf(target).c_str(), _PC_NAME_MAX);
  if (nameMax > 0 && undoLeaf > size_t(nameMax))
    throw EABSException(20340, "Cannot write the undo file '%s'. ErrorCode:%d. ErrorMessage: %s",
                        {DatabaseName + ".undo", ENAMETOOLONG, String(std::strerror(ENAMETOOLONG))});
  if (struct stat undo {}; ::lstat(undoName.c_str(), &undo) == 0 && S_ISDIR(undo.st_mode))
    throw EABSException(20340, "Cannot write the undo file '%s'. ErrorCode:%d. ErrorMessage: %s",
                        {undoName, EISDIR, String(std::strerror(EISDIR))});
  TVelqorimFolderTurn turn(FolderOf(target));
  TVelqorimDatabaseFile held;
  if (struct stat there {}; ::lstat(target.c_str(), &there) == 0) held.OpenFile(target, amReadOnly, smExclusive);
  const String made = TVelqorimCommitJournal::NameBeside(target, "vdb-create", turn.Held());
  for (const String& left : {made + ".undo", made}) ::unlink(left.c_str());
  auto pm = std::make_unique<TVelqorimDiskPageManager>();
  TDbFileIdentity madeId;
  try {
    pm->CreateAndOpenDatabase(made, FPassword, static_cast<uint16_t>(PageSize),
                              static_cast<uint16_t>(PageCountInExtent));
    TVelqorimSystemDirectory dir(pm.get());
    TVelqorimActiveSessionsFile sessions(pm.get());
    TVelqorimTableListFile tables(pm.get());
    dir.CreateDirectory();
    dir.CreateFile(dbftActiveSessionsList, sessions.CreateFile(MaxSessionCount));
    dir.CreateFile(dbftTablesList, tables.CreateFile());
    dir.SaveDirectory();
    pm->SyncOnCommit = true;  // a new file is whole on disk before anyone opens it
    pm->ApplyChanges(VelqorimSystemSessionID);
    if (!pm->DatabaseFile().Identity(madeId)) madeId.Inode = 0;
  } catch (...) {
    pm->CancelChanges(VelqorimSystemSessionID);
    // Half made, the file could never be opened: nothing of it is left.
    pm->DiscardCreatedDatabase();
    try {
      throw;
    } catch (EABSException& e) {
      // To the caller the file being made is the database under the name it is made for.
      for (size_t at = e.Message.find(made); at != String::npos;
           at = e.Message.find(made, at + DatabaseName.size()))
        e.Message.replace(at, made.size(), DatabaseName);
      throw;
    }
  }
  pm->CloseDatabase();
  try {
    TVelqorimCommitJournal::PutInPlace(made, target, held.IsOpened());
  } catch (...) {
    TVelqorimCommitJournal::RemoveMade(made, madeId.Inode);
    throw;
  }
}

void TVelqorimDiskDatabaseData::OpenDatabaseFile(TVelqorimBaseSession* Session, bool Exclusive,
                                                 bool& RepairNeeded) {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  try {
    FPageManager = std::make_unique<TVelqorimDiskPageManager>();
    PageManager = FPageManager.get();
    MultiUser = Session->MultiUser;
    FPageManager->OpenDatabase(DatabaseName, FPassword, ReadOnly, RepairNeeded, Exclusive, MultiUser);
    FPageManager->ReadOnly = ReadOnly;
    FPassword = FPageManager->Password();
    PageSize = FPageManager->DBHeader().PageSize;
    PageCountInExtent = FPageManager->DBHeader().PageCountInExtent;
    FSystemDir = std::make_unique<TVelqorimSystemDirectory>(FPageManager.get());
    FSystemDir->LoadDirectory();
    FActiveSessionsFile = std::make_unique<TVelqorimActiveSessionsFile>(FPageManager.get());
    const int32_t sessionsPage = FSystemDir->GetFileFirstPageNo(dbftActiveSessionsList);
    const int32_t tablesPage = FSystemDir->GetFileFirstPageNo(dbftTablesList);
    if (sessionsPage < 0 || tablesPage < 0) throw EABSException(20237, "Invalid database format");
    FActiveSessionsFile->OpenFile(sessionsPage);
    MaxSessionCount = FActiveSessionsFile->MaxSessionCount();
    FTableListFile = std::make_unique<TVelqorimTableListFile>(FPageManager.get());
    FTableListFile->OpenFile(tablesPage);
    // Under the catalogue's lock, as every later read of the list: another
    // process's commit that creates or drops a table rewrites the list, and a
    // read across it would take the size of one list for the pages of another.
    LockTables();
    try {
      FTableListFile->Load();
    } catch (...) {
      UnlockTables();
      throw;
    }
    UnlockTables();
    FTableLockManager =
        std::make_unique<TVelqorimDatabaseTableLockManager>(MaxSessionCount, FPageManager.get());
    FTableLockManager->DatabaseLock = &ThreadLock();
  } catch (...) {
    CloseDatabaseFile();
    throw;
  }
}

void TVelqorimDiskDatabaseData::CloseDatabaseFile() {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  // Tables no cursor has open only cache what the file holds.
  for (size_t i = FTableDataList.size(); i-- > 0;)
    if (FTableDataList[i]->CursorList.empty()) delete FTableDataList[i];
  FSystemDir.reset();
  FTableListFile.reset();
  FActiveSessionsFile.reset();
  FTableLockManager.reset();
  if (FPageManager) {
    FPageManager->CloseDatabase();
    FPageManager.reset();
  }
  PageManager = nullptr;
  FSingleUserConnected = false;
  FTableClaims.clear();
  FTablesLockCount = 0;
}

void TVelqorimDiskDatabaseData::ConnectSession(TVelqorimBaseSession* Session) {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  if (!FPageManager) {
    bool repair = false;
    OpenDatabaseFile(Session, Session->Exclusive, repair);
    Session->RepairNeeded = repair;
    Session->MultiUser = MultiUser;
  }
  // Every session of the file learns of a commit it cannot undo, not only the first.
  if (FPageManager->CommitCutWithoutUndoFile()) Session->RepairNeeded = true;
  if (Session->MultiUser != MultiUser)
    throw EABSException(20235, "Cannot open database in multi-user and signle-user mode at the same time");
  if (MultiUser) {
    Session->SessionID = FActiveSessionsFile->MultiUserConnect();
  } else {
    // The smallest id no connected session has and no uncommitted changes are left under.
    int id = 0;
    while (SessionHasChanges(id) ||
           std::any_of(SessionList.begin(), SessionList.end(),
                       [id](const TVelqorimBaseSession* s) { return s->SessionID == id; }))
      ++id;
    Session->SessionID = id;
    if (!FSingleUserConnected) {
      FSingleUserConnected = FActiveSessionsFile->SingleUserConnect();
      if (!FSingleUserConnected) {
        // Others hold slots and may write: read only, and never trust a
        // cached page without checking it against the file.
        ReadOnly = true;
        FPageManager->ReadOnly = true;
        FPageManager->ValidateCachedPages = true;
      }
    }
  }
  SessionList.push_back(Session);
}

void TVelqorimDiskDatabaseData::DisconnectSession(TVelqorimBaseSession* Session) {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  // What the session leaves uncommitted goes with it (before its slot and its
  // locks do); the session leaves also when that fails, and the failure is raised.
  std::exception_ptr failure;
  if (FPageManager && std::find(SessionList.begin(), SessionList.end(), Session) != SessionList.end()) {
    try {
      if (Session->InTransaction)
        Session->Rollback();
      else if (SessionHasChanges(Session->SessionID))
        TVelqorimDatabaseData::Rollback(Session->SessionID);
    } catch (...) {
      failure = std::current_exception();
    }
    ReleaseTableClaims(Session->SessionID);
    if (FTableLockManager && Session->SessionID >= 0 &&
        Session->SessionID < FTableLockManager->MaxSessionCount()) {
      try {
        FTableLockManager->ReleaseSessionLocks(Session->SessionID);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
  }
  if (!SessionList.empty() && FActiveSessionsFile) {
    try {
      if (Session->MultiUser && MultiUser) {
        FActiveSessionsFile->MultiUserDisconnect(Session->SessionID);
      } else if (FSingleUserConnected && SessionList.size() == 1) {
        FActiveSessionsFile->SingleUserDisconnect();
        FSingleUserConnected = false;
      }
    } catch (...) {
      if (!DesignTimeFlag) {
        std::erase(SessionList, Session);
        throw;
      }
    }
  }
  std::erase(SessionList, Session);
  if (SessionList.empty()) CloseDatabaseFile();
  if (failure) std::rethrow_exception(failure);
}

bool TVelqorimDiskDatabaseData::FreeIfNoSessionsConnected() {
  size_t count = 0;
  {
    TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
    count = SessionList.size();
  }
  if (count != 0) return false;
  delete this;
  return true;
}

void TVelqorimDiskDatabaseData::GetTablesList(TStrings& List) {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  if (!FTableListFile) {
    List.Clear();
    return;
  }
  // A reader that takes no locks lists the tables without the catalogue's
  // lock: it undoes no commit and never holds back a writer. Within a
  // statement, the statement's commit view checks the list with the rest of
  // what it read.
  if (FPageManager->ValidateCachedPages) {
    if (TVelqorimCommitView::Open())
      FTableListFile->GetTablesList(List);
    else
      ReadTableListOfOneCommit([&](TVelqorimTableListFile& Tables) { Tables.GetTablesList(List); });
    return;
  }
  ReadFreshTableList([&](TVelqorimTableListFile& Tables) { Tables.GetTablesList(List); });
}

template <class Read>
void TVelqorimDiskDatabaseData::ReadTableListOfOneCommit(Read&& Apply) {
  const int tries = std::max(RetryConfig().OpenTableTryCount, 1);
  for (int attempt = 1;; ++attempt) {
    {
      TVelqorimCommitView view;
      try {
        Apply(*FTableListFile);
        if (view.Held()) return;
      } catch (const EABSException&) {
        // Only a failure on a file that stood still says the list is damaged.
        if (view.Held()) throw;
      }
      view.Forget();
    }
    if (attempt >= tries)
      throw EABSException(20230, "Database is locked: other processes changed the table list at each of %d tries to read it",
                          {tries});
    if (attempt > 1) SleepMS(RetryConfig().OpenTableDelayMS);
  }
}

TVelqorimTableData* TVelqorimDiskDatabaseData::CreateTableData(TVelqorimCursor& Cursor) {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  if (!FPageManager) throw EABSException(30399, "Error - database file is not opened.");
  auto* t = new TVelqorimDiskTableData(this);
  t->TableName = Cursor.TableName;
  AddTableData(t);
  return t;
}

TVelqorimTableData* TVelqorimDiskDatabaseData::FindTableData(const TVelqorimCursor& Cursor) {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  for (;;) {
    TVelqorimDiskTableData* found = nullptr;
    for (TVelqorimTableData* t : FTableDataList) {
      auto* disk = static_cast<TVelqorimDiskTableData*>(t);
      if (SameDefName(disk->TableName, Cursor.TableName) && !disk->Outdated()) {
        found = disk;
        break;
      }
    }
    if (found == nullptr) return nullptr;
    // A table another thread is still loading is not yet what it will be: its
    // load ends first (the list may have changed meanwhile).
    if (found->WaitWhileLoading()) continue;
    if (found->IsCurrent()) return found;
    // Outdated from here on: skipped next time round, freed when its idle opens were all it had.
    LetIdleOpensGo(Cursor.TableName);
  }
}

int TVelqorimDiskDatabaseData::GetNewObjectId() {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  if (!FPageManager) throw EABSException(30399, "Error - database file is not opened.");
  return FPageManager->GetNextObjectID();
}

void TVelqorimDiskDatabaseData::Commit(int SessionID, bool DoFlushBuffers) {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  if (!FPageManager) return;
  const bool changed = SessionHasChanges(SessionID);
  // A read-only connection shares the file with its writers: it must never write into it.
  if (changed && ReadOnly) throw EABSException(20304, "Cannot commit changes. Database is open read-only");
  // The wait for the tables' write locks lets go of the database's lock (the
  // lock manager's Pause): other threads may commit their sessions to other
  // tables, create and drop tables and undo a dead process's commit
  // meanwhile. The tables this session changed stay its own (its ltXIRW keeps
  // other writers off them), and so do its page images, so `changed` still
  // holds; the header and the free-space map are read again under the header
  // lock when the pages are written.
  if (MultiUser && !FTableLockManager->AddRWLocksBeforeCommit(SessionID))
    throw EABSException(20233, "Cannot commit changes. Locks of modified tables failed");
  const bool sync = FPageManager->SyncOnCommit;
  FPageManager->SyncOnCommit = DoFlushBuffers;
  try {
    TVelqorimDatabaseData::Commit(SessionID, DoFlushBuffers);
  } catch (...) {
    FPageManager->SyncOnCommit = sync;
    throw;
  }
  FPageManager->SyncOnCommit = sync;
  // A commit that wrote synced each of its steps, the last one included: a flush after it could only
  // fail a commit that is whole already. One with nothing to write flushes what earlier ones left.
  if (DoFlushBuffers && !changed) FPageManager->FlushBuffers();
  ReleaseTableClaims(SessionID);
  // What other sessions hold in memory of the tables may predate the commit.
  for (TVelqorimTableData* t : FTableDataList) static_cast<TVelqorimDiskTableData*>(t)->ChangesCommitted(SessionID);
  if (MultiUser) FTableLockManager->ClearTransactionLocks(SessionID);
}

void TVelqorimDiskDatabaseData::Rollback(int SessionID) {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  if (MultiUser && FTableLockManager) FTableLockManager->ClearTransactionLocks(SessionID);
  try {
    TVelqorimDatabaseData::Rollback(SessionID);
  } catch (...) {
    ReleaseTableClaims(SessionID);
    throw;
  }
  ReleaseTableClaims(SessionID);
}

bool TVelqorimDiskDatabaseData::SessionHasChanges(int SessionID) {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  const TVelqorimSessionPageInfo* pages = FPageManager ? FPageManager->FindSession(SessionID) : nullptr;
  return pages != nullptr && (pages->DirtyPages->Count() > 0 || !pages->AddedPageNumbers.empty() ||
                              !pages->RemovedPageNumbers.empty() || !pages->ReusablePageNumbers.empty());
}

bool TVelqorimDiskDatabaseData::TableClaimedByOther(int32_t TableID, int SessionID) {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  if (MultiUser) return false;
  const auto claim = FTableClaims.find(TableID);
  return claim != FTableClaims.end() && claim->second != SessionID && SessionHasChanges(claim->second);
}

void TVelqorimDiskDatabaseData::ClaimTable(int32_t TableID, int SessionID) {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  if (MultiUser || SessionID < 0) return;
  if (TableClaimedByOther(TableID, SessionID)) throw EABSException(20225, "Table is locked");
  FTableClaims[TableID] = SessionID;
}

void TVelqorimDiskDatabaseData::ReleaseTableClaims(int SessionID) {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  std::erase_if(FTableClaims, [SessionID](const auto& claim) { return claim.second == SessionID; });
}

void TVelqorimDiskDatabaseData::FlushBuffers() {
  if (FPageManager) FPageManager->FlushBuffers();
}

void TVelqorimDiskDatabaseData::TruncateDatabase() {
  if (FPageManager) FPageManager->TruncateDatabase();
}

int TVelqorimDiskDatabaseData::GetDBFileConnectionsCount() {
  return FActiveSessionsFile ? FActiveSessionsFile->GetDBFileConnectionsCount() : 0;
}

void TVelqorimDiskDatabaseData::LockTables() {
  if (!FPageManager) throw EABSException(20210, "Database tables are locked");
  if (FTablesLockCount > 0) {
    ++FTablesLockCount;
    return;
  }
  if (!RetryOperation(RetryConfig().TablesLockTryCount, RetryConfig().TablesLockDelayMS,
                      [this] { return FPageManager->LockTables(); }))
    throw EABSException(20210, "Database tables are locked");
  FTablesLockCount = 1;
  // The catalogue is read under this lock: a commit a dead process cut short goes back first.
  try {
    FPageManager->SettleUnfinishedCommit();
  } catch (...) {
    UnlockTables();
    throw;
  }
}

void TVelqorimDiskDatabaseData::UnlockTables() {
  if (FTablesLockCount > 1) {
    --FTablesLockCount;
    return;
  }
  if (FTablesLockCount == 0 || !FPageManager || !FPageManager->UnlockTables())
    throw EABSException(20211, "Cannot unlock database tables");
  FTablesLockCount = 0;
}

bool TVelqorimDiskDatabaseData::GetSuppressDBHeaderErrors() {
  return FPageManager && FPageManager->FreeSpaceManager() &&
         FPageManager->FreeSpaceManager()->SuppressDBHeaderErrors;
}

void TVelqorimDiskDatabaseData::SetSuppressDBHeaderErrors(bool Value) {
  if (FPageManager && FPageManager->FreeSpaceManager())
    FPageManager->FreeSpaceManager()->SuppressDBHeaderErrors = Value;
}

template <class Change>
void TVelqorimDiskDatabaseData::WithFreshTableList(int NilErrorCode, Change&& Apply) {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  if (!FTableListFile) throw EABSException(NilErrorCode, "Pointer is nil");
  const bool callerHoldsTables = FTablesLockCount > 0;
  LockTables();
  try {
    FTableListFile->Load();
    Apply(*FTableListFile);
    // Without a caller's bracket the change is stored before the lock goes,
    // so that no other process reads the list in between.
    if (!callerHoldsTables) ApplySystemChanges();
  } catch (...) {
    if (!callerHoldsTables) CancelSystemChanges();
    UnlockTables();
    throw;
  }
  UnlockTables();
}

template <class Read>
void TVelqorimDiskDatabaseData::ReadFreshTableList(Read&& Apply) {
  // A lookup changes nothing: a bracket of its own keeps it from committing.
  LockTables();
  try {
    WithFreshTableList(20129, std::forward<Read>(Apply));
  } catch (...) {
    UnlockTables();
    throw;
  }
  UnlockTables();
}

void TVelqorimDiskDatabaseData::AddTableToList(int32_t TableID, const String& TableName,
                                               int32_t MetadataFilePageNo, int32_t MostUpdatedFilePageNo,
                                               int32_t LocksFilePageNo) {
  WithFreshTableList(20129, [&](TVelqorimTableListFile& List) {
    List.AddTable(TableID, UTF8ToAnsi(TableName), MetadataFilePageNo, MostUpdatedFilePageNo, LocksFilePageNo);
    List.Save();
  });
}

void TVelqorimDiskDatabaseData::OpenTableFromList(const String& TableName, int32_t& TableID,
                                                  int32_t& MetadataFilePageNo, int32_t& MostUpdatedFilePageNo,
                                                  int32_t& LocksFilePageNo) {
  WithFreshTableList(20129, [&](TVelqorimTableListFile& List) {
    List.OpenTable(UTF8ToAnsi(TableName), TableID, MetadataFilePageNo, MostUpdatedFilePageNo,
                   LocksFilePageNo);
  });
}

bool TVelqorimDiskDatabaseData::FindTableInList(const String& TableName, int32_t& TableID,
                                                int32_t& MetadataFilePageNo, int32_t& MostUpdatedFilePageNo,
                                                int32_t& LocksFilePageNo) {
  bool found = false;
  ReadFreshTableList([&](TVelqorimTableListFile& List) {
    const AnsiString name = UTF8ToAnsi(TableName);
    found = List.TableExists(name);
    if (found) List.OpenTable(name, TableID, MetadataFilePageNo, MostUpdatedFilePageNo, LocksFilePageNo);
  });
  return found;
}

void TVelqorimDiskDatabaseData::RemoveTableFromList(const String& TableName) {
  WithFreshTableList(20130, [&](TVelqorimTableListFile& List) {
    List.RemoveTable(UTF8ToAnsi(TableName));
    List.Save();
  });
}

void TVelqorimDiskDatabaseData::RenameTableInList(const String& TableName, const String& NewTableName) {
  WithFreshTableList(20131, [&](TVelqorimTableListFile& List) {
    List.RenameTable(UTF8ToAnsi(TableName), UTF8ToAnsi(NewTableName));
    List.Save();
  });
}

void TVelqorimDiskDatabaseData::ReplaceTableInList(const String& TableName, const String& Replacement,
                                                   const String& Aside) {
  WithFreshTableList(20131, [&](TVelqorimTableListFile& List) {
    List.RenameTable(UTF8ToAnsi(TableName), UTF8ToAnsi(Aside));
    List.RenameTable(UTF8ToAnsi(Replacement), UTF8ToAnsi(TableName));
    List.Save();
  });
}

void TVelqorimDiskDatabaseData::ApplySystemChanges() {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  if (!FPageManager) return;
  if (ReadOnly) {
    FPageManager->CancelChanges(VelqorimSystemSessionID);
    throw EABSException(20304, "Cannot commit changes. Database is open read-only");
  }
  FPageManager->ApplyChanges(VelqorimSystemSessionID);
}

void TVelqorimDiskDatabaseData::CancelSystemChanges() {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  if (FPageManager) FPageManager->CancelChanges(VelqorimSystemSessionID);
}
