#include "db/sql/VelqorimTablePool.h"

#include <algorithm>

#include "db/sql/VelqorimDatabase.h"
#include "db/support/DAZExcept.h"

// ---------------------------------------------------------------------------
// Waiting idle

void TVelqorimIdleTable::Wait() {
  if (FWaitingIn != nullptr) return;
  FWaitingIn = FCursor.DatabaseData;
  FWaitingIn->AddIdleOpen(this);
}

void TVelqorimIdleTable::Resume() {
  if (FWaitingIn == nullptr) return;
  TVelqorimDatabaseData* database = FWaitingIn;
  FWaitingIn = nullptr;
  database->RemoveIdleOpen(this);
}

// Called under the database's lock, on the thread of whoever needs the table.
void TVelqorimIdleTable::LetGo() {
  try {
    FCursor.CloseTable();
  } catch (...) {
    // It is closed as far as the table goes; the change that asked goes on.
  }
}

// ---------------------------------------------------------------------------
// An open table

TVelqorimTableOpen::TVelqorimTableOpen(const String& DatabaseName, const String& TableName,
                                       const String& Password)
    : FDatabaseName(DatabaseName) {
  Cursor.Session = StatementSession(Session, DatabaseName, Password);
  Cursor.TableName = TableName;
  if (!Cursor.Session->TableExists(TableName))
    throw EABSException(30190, "Table '%s' not found", {TableName});
  Cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  if (Cursor.Session != &Session) {
    FHeldBy = Cursor.Session;
    FHeldBy->Hold(this);
  }
}

TVelqorimTableOpen::~TVelqorimTableOpen() {
  Unpark();
  if (FHeldBy != nullptr) FHeldBy->Unhold(this);
  try {
    Cursor.CloseTable();
  } catch (...) {
    // A destructor must not raise.
  }
}

// The table and the database it belongs to may be gone by the time the open is destroyed.
void TVelqorimTableOpen::Release() {
  Unpark();
  FHeldBy = nullptr;
  try {
    Cursor.CloseTable();
  } catch (...) {
    // The session goes on letting go of the rest.
  }
  Cursor.DatabaseData = nullptr;
  Cursor.Session = nullptr;
}

void TVelqorimTableOpen::Park() {
  if (!Parked() && MayWaitIdle()) FIdle.Wait();
}

bool TVelqorimTableOpen::MayWaitIdle() const {
  if (!Cursor.IsOpen || Cursor.DatabaseData == nullptr || Cursor.Session == nullptr || Cursor.Session->MultiUser)
    return false;
  return FHeldBy != nullptr || SameText(FDatabaseName, "MEMORY") || SameText(FDatabaseName, "TEMP");
}

bool TVelqorimTableOpen::Serves(const String& DatabaseName, TVelqorimBaseSession* Handle,
                                const String& TableName) const {
  if (!Cursor.IsOpen || !SameText(Cursor.TableName, TableName)) return false;
  if (Handle != nullptr) return FHeldBy == Handle;
  return FHeldBy == nullptr && Cursor.Session == &Session && SameText(FDatabaseName, DatabaseName);
}

// ---------------------------------------------------------------------------
// The pool

thread_local TVelqorimTableOpenPool* AOTableOpens = nullptr;

std::unique_ptr<TVelqorimTableOpen> TVelqorimTableOpenPool::Take(const String& DatabaseName,
                                                                 const String& TableName) {
  TVelqorimBaseSession* handle = DatabaseComponentHandle(DatabaseName);
  for (auto it = FOpens.begin(); it != FOpens.end(); ++it) {
    // Taken back before it is looked at: another session may be letting it go.
    TVelqorimTableOpen& candidate = **it;
    candidate.Unpark();
    if (!candidate.Serves(DatabaseName, handle, TableName)) {
      candidate.Park();
      continue;
    }
    // A table kept open must still be there under its name, the table it
    // was: one another process replaced goes, and the statement opens it afresh.
    // A table on file is not looked up in the catalogue, which takes the
    // tables lock and reads the header at every statement: TableIsCurrent
    // compares its entry with the catalogue's once the file's commit counter
    // moved, and a writer's entry stands by its table lock or because the
    // process is the file's only writer.
    TVelqorimLocalCursor& cursor = candidate.Cursor;
    if ((!cursor.IsOnFile() && !cursor.Session->TableExists(TableName)) || !cursor.TableIsCurrent()) {
      FOpens.erase(it);
      return nullptr;
    }
    std::unique_ptr<TVelqorimTableOpen> open = std::move(*it);
    FOpens.erase(it);
    return open;
  }
  return nullptr;
}

void TVelqorimTableOpenPool::Put(std::unique_ptr<TVelqorimTableOpen> Open) {
  Open->Park();
  FOpens.push_back(std::move(Open));
}

void TVelqorimTableOpenPool::KeepParked() {
  std::erase_if(FOpens, [](const std::unique_ptr<TVelqorimTableOpen>& o) { return !o->Parked(); });
}
