// A change refused inside a transaction, through SQL and through the table
// component, single- and multi-user: one refused after it began to change
// rows takes the whole transaction with it and says so, the caller's next
// change is refused until it ends the transaction, COMMIT stores nothing of
// it, and a fresh process reads the file as it was before the transaction.
// A statement refused before it runs (its text, a name not there, its
// search), a move refused before any row moves, a value a field refuses and
// a statement on a MEMORY table leave the transaction as it was.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "db/sql/VelqorimTable.h"
#include "tests/db/FullDisk.h"
#include "tests/db/KillWorkload.h"
#include "tests/db_sql/DbTestUtil.h"
#include "tests/db_storage/ForkPeer.h"

namespace refusedintx {

enum class TFault {
  Unique,     // a key another row holds
  NotNull,    // NULL in a NOT NULL column
  NoConvert,  // a value its column's type does not take
  Lock,       // a row another process holds in edit, after the wait for it
  Write,      // one write of the file refused (EIO)
  FullDisk,   // every write refused from one on (ENOSPC)
  Sync,       // every sync refused
  Parse,      // a statement that does not parse
  NoTable,    // a statement on a table that is not there
  Search,     // an error of an UPDATE's or DELETE's search, before any row changes
  Memory,     // a key another row of a MEMORY table holds (table m, a copy of t)
  Move,       // a move of rows by the component that would make an index of its own (from table v)
  MoveSync,   // a synchronizing move whose source (table v) has no index of the key
};

// Rows 0 .. 299 (u = id, n = 1) and row 300 (u = 1100): changing u of rows
// below 200 by 1000 meets row 300's key at row 100, half-way.
void CreateFile(const String& File) {
  TVelqorimDatabase maker(nullptr);
  maker.SetDatabaseName("RITMAKER");
  maker.SetDatabaseFileName(File);
  maker.CreateDatabase();
  maker.Open();
  TVelqorimSQLProcessor p;
  p.DatabaseName = "RITMAKER";
  String sql = "CREATE TABLE t (id INTEGER, u INTEGER, n INTEGER NOT NULL); CREATE UNIQUE INDEX tu ON t (u); "
               "CREATE UNIQUE INDEX tid ON t (id); INSERT INTO t VALUES (300, 1100, 1)";
  for (int i = 0; i < 300; ++i) sql += ", (" + std::to_string(i) + ", " + std::to_string(i) + ", 1)";
  killwork::RunSql(p, sql);
}

// Rows, SUM(n) and SUM(u) of table t as P reads them.
String State(TVelqorimSQLProcessor& P) {
  String s;
  const String error = ErrorOf([&] {
    for (const char* sql : {"SELECT COUNT(*) FROM t", "SELECT SUM(n) FROM t", "SELECT SUM(u) FROM t"})
      s += std::to_string(killwork::RunSql(P, sql).at(0)) + " ";
  });
  return error.empty() ? s : "error: " + error;
}

String StateInFreshProcess(const String& File) {
  return killwork::InChild([&] {
    auto d = killwork::OpenFile("RITFRESH", File);
    TVelqorimSQLProcessor p;
    p.DatabaseName = "RITFRESH";
    return State(p);
  });
}

// The state of the file: rows, SUM(n), SUM(u), added to as the test expects.
struct TCounts {
  int64_t Rows = 301, N = 301, U = 299 * 300 / 2 + 1100;
  void Add(int64_t Id) { ++Rows, ++N, U += Id; }
  String Text() const { return std::to_string(Rows) + " " + std::to_string(N) + " " + std::to_string(U) + " "; }
};

struct TCase {
  const char* Name;
  TFault Fault;
  bool ThroughSql;
  const char* Statement;  // through SQL: the refused statement (what it adds to SUM(n) when it goes through)
  bool Ends;              // the refusal ends the transaction
  int64_t AddsToN = 0;
};

const TCase Cases[] = {
    {"UniqueKey", TFault::Unique, true, "UPDATE t SET u = u + 1000 WHERE id < 200", true},
    // An INSERT of one row, of several, or of a query's rows, refused at its first row or a later one.
    {"InsertOneRowUniqueKey", TFault::Unique, true, "INSERT INTO t VALUES (7000, 5, 1)", true},
    {"InsertRowsUniqueKey", TFault::Unique, true, "INSERT INTO t VALUES (7000, 7000, 1), (7001, 5, 1)", true},
    {"InsertSelectUniqueKey", TFault::Unique, true, "INSERT INTO t SELECT id + 7000, u + 1000, n FROM t WHERE id < 200",
     true},
    {"InsertOneRowNotNull", TFault::NotNull, true, "INSERT INTO t VALUES (7000, 7000, NULL)", true},
    {"NotNull", TFault::NotNull, true, "UPDATE t SET n = CASE WHEN id = 100 THEN NULL ELSE n + 1 END", true},
    {"NoConvert", TFault::NoConvert, true,
     "UPDATE t SET n = n + CAST(CASE WHEN id = 100 THEN 'x' ELSE '1' END AS INTEGER)", true},
    {"LockAfterWait", TFault::Lock, true, "UPDATE t SET n = n + 1", true},
    {"RefusedWrite", TFault::Write, true, "UPDATE t SET n = n + 1 WHERE id < 200", true, 200},
    {"FullDisk", TFault::FullDisk, true, "DELETE FROM t WHERE id < 200", true, -200},
    {"RefusedSync", TFault::Sync, true, "UPDATE t SET n = n + 1 WHERE id < 200", true, 200},
    {"Parse", TFault::Parse, true, "UPDATE t SET n = = 1", false},
    {"NoTable", TFault::NoTable, true, "UPDATE nosuch SET n = 1", false},
    // The search is read whole before the first row changes, as an INSERT ... SELECT's query is.
    {"SearchNoConvert", TFault::Search, true,
     "UPDATE t SET n = n + 1 WHERE CAST(CASE WHEN id = 100 THEN 'x' ELSE '1' END AS INTEGER) = 1", false},
    {"SearchDivisionByZero", TFault::Search, true, "DELETE FROM t WHERE n / (id - 100) > 5", false},
    {"SearchSeveralRows", TFault::Search, true, "UPDATE t SET n = 2 WHERE u = (SELECT u FROM t WHERE id < 2)", false},
    // A ROLLBACK takes an index back: building it is a change of the transaction.
    {"CreateUniqueIndexDuplicates", TFault::Unique, true, "CREATE UNIQUE INDEX tn ON t (n)", true},
    // A MEMORY table is outside the file's transaction: its statement is undone alone.
    {"MemoryUniqueKey", TFault::Memory, true, "UPDATE MEMORY m SET u = u + 1000 WHERE id < 200", false},
    // The table component's edit, post or delete ends the transaction whatever refused it; a
    // value its field does not take is refused by the field, before any change.
    {"PostUniqueKey", TFault::Unique, false, nullptr, true},
    {"PostNotNull", TFault::NotNull, false, nullptr, true},
    {"PostNoConvert", TFault::NoConvert, false, nullptr, false},
    {"EditLockAfterWait", TFault::Lock, false, nullptr, true},
    {"PostRefusedWrite", TFault::Write, false, nullptr, true, 200},
    {"DeleteFullDisk", TFault::FullDisk, false, nullptr, true, -200},
    {"PostRefusedSync", TFault::Sync, false, nullptr, true, 200},
    // Its index would be a change of the table as a whole, refused in a transaction before any row moves.
    {"MoveDeleteOwnIndex", TFault::Move, false, nullptr, false},
    {"MoveSynchronizeSourceIndex", TFault::MoveSync, false, nullptr, false},
};

// One run of a case: the transaction, its refused change as the first or a
// later one, the next change, COMMIT; Writes: the writes (syncs for Sync)
// that go through before the fault. Whether the change was refused (for
// Sync: the COMMIT).
bool RunCase(const TCase& C, bool MultiUser, bool Middle, int Writes, const String& File) {
  TCounts expected;
  std::unique_ptr<disk::TPeer> holder;
  if (C.Fault == TFault::Lock)
    holder = std::make_unique<disk::TPeer>([&](disk::TPeer& Peer) {
      Peer.Next();
      auto d = killwork::OpenFile("RITHOLD", File, true);
      TVelqorimTable t(nullptr);
      t.SetDatabaseName("RITHOLD");
      t.SetTableName("t");
      t.Open();
      const bool found = t.Locate("id", 100, 0);
      if (found) t.Edit();
      Peer.Reply(found ? "held" : "no row 100");
      Peer.Next();
      t.Cancel();
      t.Close();
      d.reset();
      Peer.Reply("gone");
    });
  if (holder) {
    EXPECT_EQ(holder->Ask('h'), "held");
  }
  bool refused = false;
  {
    fulldisk::TFullDisk disk;
    auto d = killwork::OpenFile("RIT", File, MultiUser);
    TVelqorimSQLProcessor p;
    p.DatabaseName = "RIT";
    TVelqorimTable t(nullptr);
    t.SetDatabaseName("RIT");
    t.SetTableName("t");
    t.Open();
    if (C.Fault == TFault::Memory)
      killwork::RunSql(p, "CREATE TABLE MEMORY m (id INTEGER, u INTEGER); CREATE UNIQUE INDEX mu ON MEMORY m (u); "
                          "INSERT INTO MEMORY m SELECT id, u FROM t");
    if (C.Fault == TFault::Move || C.Fault == TFault::MoveSync)
      killwork::RunSql(p, "CREATE TABLE v (id INTEGER, u INTEGER, n INTEGER NOT NULL); "
                          "INSERT INTO v SELECT id, u, n FROM t WHERE id < 200");
    d->StartTransaction();
    if (Middle) {
      killwork::RunSql(p, "INSERT INTO t VALUES (5000, 5000, 1)");
      expected.Add(5000);
    }
    const auto arm = [&](int Count) {
      if (C.Fault == TFault::Sync) disk.Space->SyncsBeforeFailure = Count;
      if (C.Fault != TFault::Write && C.Fault != TFault::FullDisk) return;
      disk.Space->WriteError = C.Fault == TFault::Write ? EIO : ENOSPC;
      disk.Space->WritesBeforeFull = Count;
      if (C.Fault == TFault::Write) disk.Space->FullFor = 1;
    };
    const auto disarm = [&] {
      disk.Space->WritesBeforeFull = disk.Space->FullFor = disk.Space->SyncsBeforeFailure = -1;
      disk.Space->Full = disk.Space->SyncFails = false;
    };
    String error;
    const auto refusal = [&](const std::function<void()>& Change) {
      try {
        Change();
      } catch (const Exception& e) {
        error = e.Message.empty() ? String("error") : e.Message;
      }
    };
    const bool writes = C.Fault == TFault::Write || C.Fault == TFault::FullDisk;
    if (writes) arm(Writes);
    if (C.ThroughSql) {
      refusal([&] { killwork::RunSql(p, C.Statement); });
    } else if (C.Fault == TFault::Lock) {
      if (!t.Locate("id", 100, 0)) ADD_FAILURE() << "no row 100";
      refusal([&] { t.Edit(); });
    } else if (C.Fault == TFault::Write || C.Fault == TFault::Sync) {
      // Rows 0 .. 199 one post each, as UPDATE t SET n = n + 1 WHERE id < 200 changes them.
      for (int id = 0; id < 200 && error.empty(); ++id) {
        if (!t.Locate("id", id, 0)) ADD_FAILURE() << "no row " << id;
        refusal([&] {
          t.Edit();
          t.FieldByName("n")->SetAsInteger(t.FieldByName("n")->AsInteger() + 1);
          t.Post();
        });
      }
    } else if (C.Fault == TFault::Move || C.Fault == TFault::MoveSync) {
      TVelqorimTable v(nullptr);
      v.SetDatabaseName("RIT");
      v.SetTableName("v");
      refusal([&] {
        if (C.Fault == TFault::Move) t.BatchMove(&v, bmtDelete);
        else t.BatchMove(&v, bmtSynchronize, "tid");
      });
    } else if (C.Fault == TFault::FullDisk) {
      for (int id = 0; id < 200 && error.empty(); ++id) {
        if (!t.Locate("id", id, 0)) ADD_FAILURE() << "no row " << id;
        refusal([&] { t.Delete(); });
      }
    } else {
      t.Append();
      t.FieldByName("id")->SetAsInteger(7000);
      t.FieldByName("u")->SetAsInteger(C.Fault == TFault::Unique ? 5 : 7000);
      refusal([&] {
        if (C.Fault == TFault::NoConvert) t.FieldByName("n")->SetAsString("x");
        else if (C.Fault == TFault::Unique) t.FieldByName("n")->SetAsInteger(1);
        t.Post();
      });
    }
    disarm();
    if (!C.ThroughSql && t.State() != dsBrowse) t.Cancel();
    refused = !error.empty();
    if (holder) {
      EXPECT_EQ(holder->Ask('q'), "gone");
    }
    const bool ends = refused && C.Ends;
    EXPECT_EQ(error.find("The transaction was rolled back") != String::npos, ends) << error;
    EXPECT_EQ(d->InTransaction(), !ends);
    // The next change, through the path of the refused one.
    const int next = NativeErrorOf([&] {
      if (C.ThroughSql) {
        killwork::RunSql(p, "INSERT INTO t VALUES (6000, 6000, 1)");
        return;
      }
      t.Append();
      t.FieldByName("id")->SetAsInteger(6000);
      t.FieldByName("u")->SetAsInteger(6000);
      t.FieldByName("n")->SetAsInteger(1);
      try {
        t.Post();
      } catch (...) {
        t.Cancel();
        throw;
      }
    });
    EXPECT_EQ(next, ends ? 20371 : 0);
    if (ends) {
      // No new transaction starts over the refusal, through SQL or the database component.
      EXPECT_EQ(NativeErrorOf([&] { killwork::RunSql(p, "START TRANSACTION"); }), 20371);
      EXPECT_EQ(NativeErrorOf([&] { d->StartTransaction(); }), 20371);
    }
    if (!ends) {
      expected.Add(6000);
      if (!refused) expected.N += C.AddsToN, expected.Rows -= C.AddsToN < 0 ? -C.AddsToN : 0;
    }
    if (!ends && !refused && C.Fault == TFault::FullDisk) expected.U -= 199 * 200 / 2;
    // A fault the change did not meet (a single-user transaction keeps its
    // pages in memory until its COMMIT; a change's syncs are its COMMIT's)
    // meets the COMMIT, which ends the transaction too.
    const bool atCommit = C.Fault == TFault::Sync || (writes && !refused);
    if (atCommit) arm(C.Fault == TFault::Sync ? Writes : 0);
    int commitCode = 0;
    String commit;
    try {
      d->Commit(C.Fault == TFault::Sync);
    } catch (const EABSException& e) {
      commitCode = e.NativeError;
      commit = e.Message.empty() ? String("error") : e.Message;
    }
    disarm();
    if (ends) {
      EXPECT_EQ(commitCode, 20229);
      EXPECT_NE(commit.find("an error rolled the transaction back"), String::npos) << commit;
    } else if (writes && atCommit) {
      EXPECT_NE(commit, "");
    } else if (!atCommit) {
      EXPECT_EQ(commit, "");
    }
    EXPECT_FALSE(d->InTransaction());
    if (!commit.empty()) expected = TCounts{};
    if (C.Fault == TFault::Sync) refused = !commit.empty();
    EXPECT_EQ(State(p), expected.Text());
    if (C.Fault == TFault::Memory) {
      EXPECT_EQ(killwork::RunSql(p, "SELECT SUM(u) FROM MEMORY m").at(0), TCounts{}.U);
      killwork::RunSql(p, "DROP TABLE MEMORY m");
    }
  }
  EXPECT_EQ(StateInFreshProcess(File), expected.Text());
  return refused;
}

class VelqorimRefusedInTransaction : public ::testing::TestWithParam<TCase> {};

TEST_P(VelqorimRefusedInTransaction, FollowsOneRule) {
  TStarted started;
  const TCase& c = GetParam();
  TVelqorimRetryConfig saved = RetryConfig();
  RetryConfig().LockTryCount = 3;
  RetryConfig().LongLockTryCount = 3;
  RetryConfig().LongLockDelayMS = 5;
  const bool stepsWrites = c.Fault == TFault::Write || c.Fault == TFault::FullDisk || c.Fault == TFault::Sync;
  for (const bool multiUser : {false, true}) {
    if (c.Fault == TFault::Lock && !multiUser) continue;  // no other process shares a single-user file
    for (const bool middle : {false, true}) {
      const String file = GetTempDir() + "/velqorim-rit-" + std::to_string(::getpid()) + ".vdb";
      int refusals = 0;
      for (int writes = 0; writes < 400; writes += 1 + writes / 4) {
        SCOPED_TRACE(String(multiUser ? "multi-user" : "single-user") + (middle ? ", a later change" : ", the first") +
                     (stepsWrites ? ", fault after " + std::to_string(writes) : String()));
        CreateFile(file);
        const bool refused = RunCase(c, multiUser, middle, writes, file);
        ::unlink(file.c_str());
        ::unlink((file + ".undo").c_str());
        refusals += refused;
        if (!stepsWrites || !refused) break;
      }
      // A single-user transaction's changes write nothing before its COMMIT.
      if (c.Fault != TFault::Parse && c.Fault != TFault::NoTable && (multiUser || !stepsWrites)) {
        EXPECT_GE(refusals, 1);
      }
    }
  }
  RetryConfig() = saved;
}

// Past a refusal that ended the transaction no change of a table component goes through: a move of
// rows ends with its refused row's error, and a change of the table as a whole is refused as a
// statement is, so COMMIT's "nothing of it" holds for the file.
TEST(VelqorimRefusedInTransactionSide, NoComponentChangeGoesPastTheRollback) {
  TStarted started;
  for (const bool multiUser : {false, true}) {
    SCOPED_TRACE(multiUser ? "multi-user" : "single-user");
    const String file = GetTempDir() + "/velqorim-rit-side-" + std::to_string(::getpid()) + ".vdb";
    CreateFile(file);
    {
      auto d = killwork::OpenFile("RIT", file, multiUser);
      TVelqorimSQLProcessor p;
      p.DatabaseName = "RIT";
      // Its second row meets row 5's key in t.
      killwork::RunSql(p, "CREATE TABLE s (id INTEGER, u INTEGER, n INTEGER); "
                          "INSERT INTO s VALUES (8000, 8000, 1), (8001, 5, 1), (8002, 8002, 1)");
      TVelqorimTable t(nullptr), s(nullptr);
      for (auto [table, name] : {std::pair{&t, "t"}, {&s, "s"}}) {
        table->SetDatabaseName("RIT");
        table->SetTableName(name);
      }
      t.Open();
      s.Open();
      d->StartTransaction();
      killwork::RunSql(p, "INSERT INTO t VALUES (5000, 5000, 1)");
      const String moved = ErrorOf([&] { t.BatchMove(&s, bmtAppend, "tid"); });
      EXPECT_NE(moved.find("The transaction was rolled back"), String::npos) << moved;
      EXPECT_FALSE(d->InTransaction());
      t.Close();
      s.Close();
      const std::pair<const char*, std::function<void(TVelqorimTable&)>> changes[] = {
          {"EmptyTable", [](TVelqorimTable& T) { T.EmptyTable(); }},
          {"DeleteTable", [](TVelqorimTable& T) { T.DeleteTable(); }},
          {"RenameTable", [](TVelqorimTable& T) { T.RenameTable("t2"); }},
          {"AddIndex", [](TVelqorimTable& T) { T.AddIndex("tn", "n"); }},
          {"DeleteIndex", [](TVelqorimTable& T) { T.DeleteIndex("tu"); }},
      };
      for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        TVelqorimTable c(nullptr);
        c.SetDatabaseName("RIT");
        c.SetTableName("t");
        EXPECT_EQ(NativeErrorOf([&] { change(c); }), 20371);
      }
      EXPECT_EQ(NativeErrorOf([&] { d->Commit(false); }), 20229);
      EXPECT_EQ(State(p), TCounts{}.Text());
    }
    EXPECT_EQ(StateInFreshProcess(file), TCounts{}.Text());
    ::unlink(file.c_str());
    ::unlink((file + ".undo").c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VelqorimRefusedInTransaction, ::testing::ValuesIn(Cases),
                         [](const auto& Info) { return String(Info.param.Name); });

}  // namespace refusedintx
