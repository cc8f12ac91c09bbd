// What a session holds when it ends or when one of its statements is refused
// half way: nothing is left for the next session of the process given the
// same id, for the session's own next statement, or for another process.

#include <gtest/gtest.h>
#include <unistd.h>

#include "db/storage/VelqorimDiskEngine.h"
#include "tests/db/KillWorkload.h"
#include "tests/db_sql/DbTestUtil.h"
#include "tests/db_storage/LocalTables.h"

namespace sessionlocks {

constexpr int Rows = 5;

// t (id, k, v): ids 1 .. Rows with k = id, then id Rows + 1 with k = 104, a
// unique index on k; every v 0.
String TableScript() {
  String sql =
      "CREATE TABLE t (id INTEGER, k INTEGER, v INTEGER); CREATE UNIQUE INDEX tk ON t (k); "
      "INSERT INTO t VALUES (1, 1, 0)";
  for (int i = 2; i <= Rows; ++i) sql += ", (" + std::to_string(i) + ", " + std::to_string(i) + ", 0)";
  return sql + ", (" + std::to_string(Rows + 1) + ", 104, 0)";
}

String MakeFile() {
  const String file = GetTempDir() + "/velqorim-session-locks-" + std::to_string(::getpid()) + ".vdb";
  TVelqorimDatabase d(nullptr);
  d.SetDatabaseName("LOCKSMAKE");
  d.SetDatabaseFileName(file);
  d.CreateDatabase();
  d.Open();
  TVelqorimSQLProcessor p;
  p.DatabaseName = "LOCKSMAKE";
  killwork::RunSql(p, TableScript());
  return file;
}

void RemoveFile(const String& File) {
  ::unlink(File.c_str());
  ::unlink((File + ".undo").c_str());
}

// COUNT(*), SUM(k) and SUM(v) of t.
String Sums(TVelqorimSQLProcessor& P) {
  String s;
  const String error = ErrorOf([&] {
    for (const char* column : {"COUNT(*)", "SUM(k)", "SUM(v)"})
      s += (s.empty() ? "" : " ") + std::to_string(killwork::RunSql(P, "SELECT " + String(column) + " FROM t").at(0));
  });
  return error.empty() ? s : "error: " + error;
}

// Waits for locks briefly: a lock nobody lets go of fails its waiter fast.
struct TShortWaits {
  TShortWaits() {
    RetryConfig().LockTryCount = RetryConfig().LongLockTryCount = RetryConfig().WriteLockTryCount = 10;
    RetryConfig().LongLockDelayMS = RetryConfig().WriteLockDelayMS = RetryConfig().LockDelayMS = 5;
  }
  ~TShortWaits() { RetryConfig() = Saved; }
  TVelqorimRetryConfig Saved = RetryConfig();
};

// A session of the process's open file (the component Keeper keeps it open)
// whose cursor is on t's first row.
struct TSessionOnFile : local::TLocalTable {
  TSessionOnFile(TVelqorimDatabase& Keeper, const String& File)
      : local::TLocalTable(
            [&](TVelqorimLocalSession& S) {
              const auto& kept = static_cast<TVelqorimLocalSession&>(*Keeper.Handle());
              S.DatabaseName = kept.DatabaseName;
              S.DatabaseFileName = File;
              S.SessionName = kept.SessionName;
              S.MultiUser = true;
            },
            "t") {
    Open();
    cursor.InternalFirst();
    cursor.GetRecordBuffer(grmNext);
  }
};

// A session whose cursor is closed in the middle of an edit, and which then
// disconnects, lets go of the edit's record and table locks: another process
// changes the row while this process still has the file open, and the next
// session of the process, which gets the same id, edits it.
TEST(VelqorimSessionLocks, ASessionThatEndsInTheMiddleOfAnEditLeavesItsLocksToNobody) {
  TStarted started;
  TShortWaits waits;
  const String file = MakeFile();
  {
    auto keeper = killwork::OpenFile("KEEPER", file, true);
    int ended = -1;
    {
      TSessionOnFile a(*keeper, file);
      ended = a.session.SessionID;
      a.BeginEdit();
      ASSERT_EQ(a.cursor.ErrorCode, 0);
      a.cursor.CloseTable();
      a.session.SetConnected(false);
    }
    EXPECT_EQ(killwork::SqlInOtherProcess(file, "UPDATE t SET v = v + 1 WHERE id = 1"), "");
    TSessionOnFile b(*keeper, file);
    ASSERT_EQ(b.session.SessionID, ended);
    b.BeginEdit();
    ASSERT_EQ(b.cursor.ErrorCode, 0);
    b.Set(2, 10);
    b.cursor.InternalPost(false);
    EXPECT_EQ(b.cursor.ErrorCode, 0) << b.cursor.ErrorMessage;
    TVelqorimSQLProcessor p;
    p.DatabaseName = "KEEPER";
    EXPECT_EQ(Sums(p), "6 119 10");
  }
  RemoveFile(file);
}

// Where the statement runs: which table, on which kind of file, and whether
// inside a transaction (where a refused statement's rows are put back one by
// one) or not.
struct TUpdateMode {
  const char* Name;
  bool Memory;
  bool MultiUser;
  bool InTransaction;
};

// An UPDATE refused on its fourth row (the new k of row 4 is row 6's) leaves
// the table as it was; the same process then changes the same rows, and
// on a shared file so does another process; a fresh process reads both.
TEST(VelqorimSessionLocks, AnUpdateRefusedHalfWayLeavesItsRowsAsTheyWereAndFree) {
  TStarted started;
  TShortWaits waits;
  for (const TUpdateMode mode : {TUpdateMode{"MEMORY table", true, false, false},
                                 TUpdateMode{"single-user file, transaction", false, false, true},
                                 TUpdateMode{"shared file, transaction", false, true, true},
                                 TUpdateMode{"shared file, autocommit", false, true, false}}) {
    SCOPED_TRACE(mode.Name);
    const String file = MakeFile();
    {
      std::unique_ptr<TVelqorimDatabase> d;
      TVelqorimSQLProcessor p;
      if (mode.Memory) {
        p.DatabaseName = "MEMORY";
        killwork::RunSql(p, TableScript());
      } else {
        d = killwork::OpenFile("UPDATER", file, mode.MultiUser);
        p.DatabaseName = "UPDATER";
      }
      auto run = [&](const String& Sql) {
        return ErrorOf([&] { killwork::RunSql(p, mode.InTransaction ? "START TRANSACTION; " + Sql + "; COMMIT" : Sql); });
      };
      EXPECT_NE(run("UPDATE t SET k = k + 100, v = v + 1"), "");
      if (mode.InTransaction) {
        EXPECT_EQ(ErrorOf([&] { killwork::RunSql(p, "ROLLBACK"); }), "");
      }
      EXPECT_EQ(Sums(p), "6 119 0");
      EXPECT_EQ(run("UPDATE t SET v = v + 1 WHERE id <= 4"), "");
      EXPECT_EQ(Sums(p), "6 119 4");
      if (mode.MultiUser) {
        EXPECT_EQ(killwork::SqlInOtherProcess(file, "UPDATE t SET v = v + 1 WHERE id <= 4"), "");
      }
      if (mode.Memory) killwork::RunSql(p, "DROP TABLE t");
    }
    if (!mode.Memory) {
      EXPECT_EQ(killwork::InChild([&] {
                  auto d = killwork::OpenFile("FRESH", file);
                  TVelqorimSQLProcessor p;
                  p.DatabaseName = "FRESH";
                  return Sums(p);
                }),
                mode.MultiUser ? "6 119 8" : "6 119 4");
    }
    RemoveFile(file);
  }
}

// A transaction changes 40 rows of group 1 and reads group 2, then rolls
// back: its changes counted the table's row state on by 40 in its session
// only, and the ROLLBACK puts it back to the file's. Another process's commit
// of 40 changes to group 2 then brings the file to that very state: the pages
// read inside the transaction must not be taken for that commit's, or the
// read answers from group 2 as it was before it.
TEST(VelqorimSessionLocks, PagesReadInARolledBackTransactionAreNotTakenForALaterCommitOfTheSameState) {
  TStarted started;
  TShortWaits waits;
  const String file = GetTempDir() + "/velqorim-rolled-back-reads-" + std::to_string(::getpid()) + ".vdb";
  {
    TVelqorimDatabase maker(nullptr);
    maker.SetDatabaseName("ROLLMAKE");
    maker.SetDatabaseFileName(file);
    maker.CreateDatabase();
    maker.Open();
    TVelqorimSQLProcessor p;
    p.DatabaseName = "ROLLMAKE";
    String sql = "CREATE TABLE t (id INTEGER, g INTEGER, v INTEGER); CREATE INDEX tg ON t (g); INSERT INTO t VALUES (1, 1, 0)";
    for (int i = 2; i <= 600; ++i) sql += ", (" + std::to_string(i) + ", " + (i <= 300 ? "1" : "2") + ", 0)";
    killwork::RunSql(p, sql);
  }
  {
    auto d = killwork::OpenFile("ROLL", file, true);
    TVelqorimSQLProcessor p;
    p.DatabaseName = "ROLL";
    auto sumOfGroup2 = [&] {
      String sum;
      const String error = ErrorOf([&] { sum = std::to_string(killwork::RunSql(p, "SELECT SUM(v) FROM t WHERE g = 2").at(0)); });
      return error.empty() ? sum : "error: " + error;
    };
    EXPECT_EQ(ErrorOf([&] { killwork::RunSql(p, "START TRANSACTION; UPDATE t SET v = v + 1 WHERE id <= 40"); }), "");
    EXPECT_EQ(sumOfGroup2(), "0");
    EXPECT_EQ(ErrorOf([&] { killwork::RunSql(p, "ROLLBACK"); }), "");
    EXPECT_EQ(killwork::SqlInOtherProcess(file, "UPDATE t SET v = v + 1 WHERE id > 300 AND id <= 340"), "");
    EXPECT_EQ(sumOfGroup2(), "40");
  }
  RemoveFile(file);
}
}  // namespace sessionlocks
