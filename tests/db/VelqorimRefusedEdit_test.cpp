// An UPDATE that a full disk stops half way through a row's change (a page
// of an index taken while the row is posted) on a file shared by several
// processes: the refusal says the disk's own error, and the statement holds
// nothing afterwards, neither for its own session's next changes nor for
// another process's.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "db/storage/VelqorimDiskEngine.h"
#include "tests/db/FullDisk.h"
#include "tests/db/KillWorkload.h"
#include "tests/db_sql/DbTestUtil.h"
#include "tests/db_storage/ForkPeer.h"

namespace refusededit {

constexpr int EditedRows = 40;

// t (id, v, s) with an index on s, on small pages: an UPDATE that gives
// every row a long s splits the index's pages every few rows, so the disk
// fills up inside a row's post at some write of the statement.
void CreateEditedFile(const String& File) {
  TVelqorimDatabase d(nullptr);
  d.SetDatabaseName("EDITMAKE");
  d.SetDatabaseFileName(File);
  d.PageSize = 512;
  d.CreateDatabase();
  d.Open();
  TVelqorimSQLProcessor p;
  p.DatabaseName = "EDITMAKE";
  String sql =
      "CREATE TABLE t (id INTEGER, v INTEGER, s VARCHAR(100)); CREATE INDEX ts ON t (s); "
      "INSERT INTO t VALUES (0, 0, 'a')";
  for (int i = 1; i < EditedRows; ++i) sql += ", (" + std::to_string(i) + ", " + std::to_string(i) + ", 'a')";
  killwork::RunSql(p, sql);
}

String Counts(int64_t Rows, int64_t Sum) {
  return std::to_string(Rows) + " " + std::to_string(Sum) + " " + std::to_string(Rows);
}

String EditError(TVelqorimSQLProcessor& P, const String& Sql) {
  return ErrorOf([&] { killwork::RunSql(P, Sql); });
}

// COUNT(*), SUM(v) and, by way of the index on s, the rows it lists.
String EditedCounts(TVelqorimSQLProcessor& P,
                    const String& Listed = "SELECT COUNT(*) FROM t WHERE s >= 'a'") {
  String s;
  const String error = ErrorOf([&] {
    s = std::to_string(killwork::RunSql(P, "SELECT COUNT(*) FROM t").at(0)) + " " +
        std::to_string(killwork::RunSql(P, "SELECT SUM(v) FROM t").at(0)) + " " +
        std::to_string(killwork::RunSql(P, Listed).at(0));
  });
  return error.empty() ? s : "error: " + error;
}

// How the refused statement's process opens the file and runs the UPDATE.
struct TEditMode {
  const char* Name;
  bool MultiUser;
  bool InTransaction;
};

// The disk fills up after a number of writes of the UPDATE, or never, with
// the default retries of a refused batch: a retry starts from the file's
// state. Each time the refused statement's own process reads the table
// through the index on s; on a shared file a second process then changes
// every row in a transaction (each record lock of it waits for none of the
// refused statement's); the refused statement's process, once the disk has
// room, updates and deletes rows of the table and reads it through the index
// again; a fresh process finds exactly what was acknowledged.
TEST(VelqorimRefusedEdit, AnUpdateTheFullDiskStopsInARowHoldsNoLock) {
  TStarted started;
  TVelqorimRetryConfig saved = RetryConfig();
  // A lock held by mistake fails its waiter fast.
  RetryConfig().LockTryCount = RetryConfig().LongLockTryCount = RetryConfig().WriteLockTryCount = 20;
  RetryConfig().LongLockDelayMS = RetryConfig().WriteLockDelayMS = 5;
  const int64_t initialSum = int64_t{EditedRows} * (EditedRows - 1) / 2;
  const String update = "UPDATE t SET v = v + 1000, s = '" + String(90, 's') + "'";
  for (const TEditMode mode :
       {TEditMode{"shared, autocommit", true, false}, TEditMode{"shared, transaction", true, true},
        TEditMode{"single user, autocommit", false, false},
        TEditMode{"single user, transaction", false, true}}) {
    // The first few write counts stop the statement in a post (the index's
    // first splits); a count the statement never reaches lets it through.
    // A disk that refuses one write only lets a retry of the batch through:
    // a statement outside a transaction is acknowledged after all.
    struct TFull {
      int Writes;
      bool Once;
    };
    for (const TFull full :
         {TFull{0, false}, TFull{1, false}, TFull{2, false}, TFull{3, false}, TFull{5, false},
          TFull{8, false}, TFull{1000000, false}, TFull{0, true}, TFull{2, true}, TFull{5, true}}) {
      const int writes = full.Writes;
      SCOPED_TRACE(String(mode.Name) + ", full after " + std::to_string(writes) + " writes" +
                   (full.Once ? " for one write" : ""));
      const String file = GetTempDir() + "/velqorim-edit-" + std::to_string(::getpid()) + ".vdb";
      CreateEditedFile(file);
      String expected;
      {
        disk::TPeer changer([&](disk::TPeer& Peer) {
          fulldisk::TFullDisk disk;
          auto d = killwork::OpenFile("EDIT", file, mode.MultiUser);
          TVelqorimSQLProcessor p;
          p.DatabaseName = "EDIT";
          Peer.Next();
          disk.Space->WritesBeforeFull = writes;
          if (full.Once) disk.Space->FullFor = 1;
          const String error =
              EditError(p, mode.InTransaction ? "START TRANSACTION; " + update + "; COMMIT" : update);
          disk.Space->WritesBeforeFull = disk.Space->FullFor = -1;
          disk.Space->Full = false;
          // A transaction the error rolled back is ended by its caller.
          if (mode.InTransaction && !error.empty()) EditError(p, "ROLLBACK");
          Peer.Reply(error);
          Peer.Next();
          Peer.Reply(EditedCounts(p));
          Peer.Next();
          Peer.Reply(EditError(p, "UPDATE t SET v = v + 1 WHERE id < 5; DELETE FROM t WHERE id = 7"));
          Peer.Next();
          Peer.Reply(EditedCounts(p));
          Peer.Next();
        });
        const String error = changer.Ask('u');
        const bool through = error.empty();
        EXPECT_EQ(through, writes == 1000000 || (full.Once && !mode.InTransaction)) << error;
        if (!through) {
          // The refusal is the disk's, with one code.
          EXPECT_NE(error.find(std::system_category().message(ENOSPC)), String::npos) << error;
          EXPECT_EQ(error.find(" - Native error: "), error.rfind(" - Native error: ")) << error;
        }
        int64_t sum = initialSum + (through ? int64_t{1000} * EditedRows : 0);
        // The refusing process reads what the file holds, the index included.
        EXPECT_EQ(changer.Ask('r'), Counts(EditedRows, sum)) << "the refused statement's process: " << error;
        if (mode.MultiUser) {
          EXPECT_EQ(killwork::InChild([&] {
                      auto d = killwork::OpenFile("OTHER", file, true);
                      TVelqorimSQLProcessor p;
                      p.DatabaseName = "OTHER";
                      return EditError(p, "START TRANSACTION; UPDATE t SET v = v + 1; COMMIT");
                    }),
                    "")
              << "another process after the refusal: " << error;
          sum += EditedRows;
        }
        const String next = changer.Ask('n');
        EXPECT_EQ(next, "") << "the refused statement's process afterwards: " << error;
        if (next.empty()) sum += 5 - (7 + (mode.MultiUser ? 1 : 0) + (through ? 1000 : 0));
        expected = Counts(next.empty() ? EditedRows - 1 : EditedRows, sum);
        EXPECT_EQ(changer.Ask('c'), expected);
        changer.Send('q');
      }  // the changer has ended: a single-user file is free again
      EXPECT_EQ(killwork::InChild([&] {
                  auto d = killwork::OpenFile("FRESH", file);
                  TVelqorimSQLProcessor p;
                  p.DatabaseName = "FRESH";
                  return EditedCounts(p);
                }),
                expected);
      ::unlink(file.c_str());
      ::unlink((file + ".undo").c_str());
    }
  }
  RetryConfig() = saved;
}

}  // namespace refusededit
