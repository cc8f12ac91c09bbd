#pragma once
// The tables an SQL processor keeps open from one statement to the next: how
// an open table waits idle with its database meanwhile, and the pool of the
// tables its statements read.
// Design: docs/database-file.md.

#include <memory>
#include <vector>

#include "db/storage/VelqorimLocalEngine.h"

// A cursor's open table waiting idle with the cursor's database (see
// TVelqorimIdleOpen) from Wait to Resume. Meanwhile a change of the whole
// table or an exclusive open, by anyone in the process, closes the table on
// its own thread under the database's lock and touches nothing else of the
// cursor; the owner learns of it when it takes the table back, which it does
// before it looks at the cursor. The cursor outlives this object.
class TVelqorimIdleTable final : public TVelqorimIdleOpen {
 public:
  explicit TVelqorimIdleTable(TVelqorimLocalCursor& Cursor) : FCursor(Cursor) {}
  ~TVelqorimIdleTable() { Resume(); }
  TVelqorimIdleTable(const TVelqorimIdleTable&) = delete;
  TVelqorimIdleTable& operator=(const TVelqorimIdleTable&) = delete;
  // Lists the cursor's open table with its database; the cursor is complete
  // by then, as whoever lets it go reads its table name.
  void Wait();
  // Takes it back from the list: from here on no one else reaches the cursor,
  // and a table let go meanwhile is seen closed. The database is there while
  // the table is listed with it: its owner still holds a session of it, or it
  // is MEMORY or TEMP, which last as long as the process.
  void Resume();
  bool Waiting() const { return FWaitingIn != nullptr; }
  const String& IdleTableName() const override { return FCursor.TableName; }
  void LetGo() override;

 private:
  TVelqorimLocalCursor& FCursor;
  TVelqorimDatabaseData* FWaitingIn = nullptr;
};

// An open table: the cursor a statement reads it through, and the session
// the cursor connects when no database component is open under the name. On
// a database component's session the open is held with that session, which
// has it closed when it commits, rolls back, changes a whole table or
// disconnects: a statement kept after its database component closed lets go
// of nothing twice.
class TVelqorimTableOpen final : public TVelqorimBaseSession::THeldOpen {
 public:
  // Opens TableName of DatabaseName (30190 when the table is not there);
  // Password opens a database file.
  TVelqorimTableOpen(const String& DatabaseName, const String& TableName, const String& Password = String());
  ~TVelqorimTableOpen();
  TVelqorimTableOpen(const TVelqorimTableOpen&) = delete;
  TVelqorimTableOpen& operator=(const TVelqorimTableOpen&) = delete;
  void Release() override;
  // Lets the open wait idle where it may: on a single-user database of a
  // database component, or in MEMORY or TEMP. A multi-user open holds a table
  // lock, and a file opened by name holds the file, that others would meet.
  void Park();
  // Whether Park would let the open wait idle.
  bool MayWaitIdle() const;
  void Unpark() { FIdle.Resume(); }
  bool Parked() const { return FIdle.Waiting(); }
  // Whether this is table TableName of DatabaseName, still open, on the
  // session a statement on DatabaseName would open it in now: the component's
  // Handle, or the open's own session where there is none.
  bool Serves(const String& DatabaseName, TVelqorimBaseSession* Handle, const String& TableName) const;

  TVelqorimLocalSession Session;
  TVelqorimLocalCursor Cursor;

 private:
  String FDatabaseName;
  // The database component's session the table is held with; nullptr on
  // the open's own session, or once the session let go of it.
  TVelqorimBaseSession* FHeldBy = nullptr;
  TVelqorimIdleTable FIdle{Cursor};
};

// The tables the last statement of an SQL processor read, kept open for its
// next SELECT: opening a table reads its definitions (and on a file its lock
// file), which costs more than a lookup. What the next SELECT does not take
// is closed when it ends; any other statement closes them all before it runs.
// Those that stay after their result is closed wait idle (see
// TVelqorimIdleTable).
class TVelqorimTableOpenPool {
 public:
  ~TVelqorimTableOpenPool() { Clear(); }
  // An open of TableName that a statement on DatabaseName can read through,
  // which leaves the pool; nullptr when there is none.
  std::unique_ptr<TVelqorimTableOpen> Take(const String& DatabaseName, const String& TableName);
  void Put(std::unique_ptr<TVelqorimTableOpen> Open);
  void Clear() { FOpens.clear(); }
  // Closes those that may not wait idle.
  void KeepParked();

 private:
  std::vector<std::unique_ptr<TVelqorimTableOpen>> FOpens;
};

// The pool of the SQL processor running a statement on this thread (nullptr
// when none runs): base tables are taken from it and handed back to it.
extern thread_local TVelqorimTableOpenPool* AOTableOpens;
