// An UPDATE or DELETE first looks for its rows, reading the table record by
// record under a shared lock. On a file several processes share, that lock is
// refused while another process writes the table or waits to (readers stand
// back for a waiting writer). A read that was refused must never pass for the
// end of the table: the statement would change only the rows found before it
// and be acknowledged as if it had changed them all.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "db/sql/VelqorimSQLProcessor.h"
#include "db/sql/VelqorimTable.h"
#include "db/storage/VelqorimDiskLocks.h"
#include "db/storage/VelqorimDiskTable.h"
#include "db/storage/VelqorimLocalEngine.h"
#include "tests/db/KillWorkload.h"
#include "tests/db_sql/DbTestUtil.h"
#include "tests/db_storage/ForkPeer.h"
#include "tests/support/HangGuard.h"

namespace lockedscan {

// Table t of writers 1 to 3, each with rows k = 0 .. 19 and v = k, in a new file.
void CreateFile(const String& File) {
  TVelqorimDatabase maker(nullptr);
  maker.SetDatabaseName("SCANMAKER");
  maker.SetDatabaseFileName(File);
  maker.CreateDatabase();
  maker.Open();
  TVelqorimSQLProcessor p;
  p.DatabaseName = "SCANMAKER";
  String sql = "CREATE TABLE t (w INTEGER, k INTEGER, v INTEGER); INSERT INTO t VALUES ";
  for (int w = 1; w <= 3; ++w)
    for (int k = 0; k < 20; ++k)
      sql += (w + k > 1 ? ", (" : "(") + std::to_string(w) + ", " + std::to_string(k) + ", " +
             std::to_string(k) + ")";
  killwork::RunSql(p, sql);
}

// Writer 1's rows as P reads them: their count and the sum of v.
String RowsOfWriter1(TVelqorimSQLProcessor& P) {
  String s;
  const String error = ErrorOf([&] {
    P.PrepareStatement("SELECT COUNT(*), SUM(v) FROM t WHERE w = 1");
    TVelqorimAOBase* result = P.OpenQuery();
    s = std::to_string(result->Rows.at(0)[0].GetAsInt64()) + "|" +
        std::to_string(result->Rows.at(0)[1].GetAsInt64());
  });
  return error.empty() ? s : "error: " + error;
}

// A forked peer's side of File, opened multi-user as Name: its write lock
// waits as long as the test may run, and with FewReads its reads give up
// after a few tries.
struct TPeerSide {
  TPeerSide(const String& File, const char* Name, bool FewReads) {
    TVelqorimRetryConfig& r = RetryConfig();
    if (FewReads) {
      r.ReadLockTryCount = r.SelectLockTryCount = 3;
      r.ReadLockDelayMS = r.SelectLockDelayMS = 10;
    }
    r.WriteLockTryCount = kHangGuardMs / 10;
    r.WriteLockDelayMS = 10;
    Database = killwork::OpenFile(Name, File, true);
    Sql.DatabaseName = Name;
  }
  std::unique_ptr<TVelqorimDatabase> Database;
  TVelqorimSQLProcessor Sql;
};

// The parent holds a transaction that changed writer 2's rows: its intent
// lock keeps every other writer of t waiting until it commits. Writer 3's
// process sends an UPDATE of its rows and waits for its write lock; from then
// on readers of t stand back for it. Then the changer sends its statement, its
// reads allowed a few tries only. Outside a transaction the parent commits
// once the changer, too, waits for its write lock; within one, once the
// changer has answered. The statement either changed writer 1's rows, as the
// changer and then a fresh process read them, or was refused and changed
// nothing (within a transaction the refusal rolls it back, and its COMMIT is
// refused): never acknowledged with the rows it could not read left as they were.
TEST(VelqorimLockedScan, AChangeIsNeverAcknowledgedWithTheRowsItCouldNotRead) {
  TStarted started;
  struct TCase {
    const char* Statement;
    bool InTransaction;
    const char* Changed;  // writer 1's rows once the statement went through
  };
  const TCase cases[] = {
      {"DELETE FROM t WHERE w = 1 AND k < 5", false, "15|180"},
      {"UPDATE t SET v = v + 100 WHERE w = 1 AND k >= 10", false, "20|1190"},
      {"DELETE FROM t WHERE w = 1 AND k < 5", true, "15|180"},
      {"UPDATE t SET v = v + 100 WHERE w = 1 AND k >= 10", true, "20|1190"},
  };
  const String unchanged = "20|190";
  for (const TCase& c : cases) {
    SCOPED_TRACE(String(c.Statement) + (c.InTransaction ? " in a transaction" : ""));
    const String file = GetTempDir() + "/velqorim-lockedscan-" + std::to_string(::getpid()) + ".vdb";
    CreateFile(file);
    String seen;
    {
      // The other processes start before this one opens the file: each has a handle of its own.
      disk::TPeer waiter([&](disk::TPeer& Peer) {
        TPeerSide side(file, "WAITER", false);
        TVelqorimSQLProcessor& w = side.Sql;
        auto& d = side.Database;
        Peer.Next();
        Peer.Reply(std::to_string(d->Handle()->SessionID));
        Peer.Next();
        Peer.Reply(ErrorOf([&] { killwork::RunSql(w, "UPDATE t SET v = v + 1 WHERE w = 3"); }));
        Peer.Next();
      });
      disk::TPeer changer([&](disk::TPeer& Peer) {
        TPeerSide side(file, "CHANGER", true);
        TVelqorimSQLProcessor& q = side.Sql;
        Peer.Next();
        if (c.InTransaction) killwork::RunSql(q, "START TRANSACTION");
        String answer = "acknowledged";
        try {
          killwork::RunSql(q, c.Statement);
        } catch (const EABSException& e) {
          answer = "refused " + std::to_string(e.NativeError);
          if (e.Message.find("The transaction was rolled back") != String::npos) answer += ", rolled back";
        }
        Peer.Reply(answer);
        Peer.Next();
        const int commit = c.InTransaction ? NativeErrorOf([&] { killwork::RunSql(q, "COMMIT"); }) : 0;
        Peer.Reply((commit != 0 ? "commit " + std::to_string(commit) + ": " : String()) + RowsOfWriter1(q));
        Peer.Next();
      });
      const int waiterSession = std::stoi(waiter.Ask('i'));
      String outcome;
      {
        auto holder = killwork::OpenFile("HOLDER", file, true);
        TVelqorimSQLProcessor p;
        p.DatabaseName = "HOLDER";
        killwork::RunSql(p, "START TRANSACTION");
        killwork::RunSql(p, "UPDATE t SET v = v + 1 WHERE w = 2");
        TVelqorimTable view(nullptr);
        view.SetDatabaseName("HOLDER");
        view.SetTableName("t");
        view.Open();
        auto* cursor = dynamic_cast<TVelqorimLocalCursor*>(view.Handle());
        ASSERT_NE(cursor, nullptr);
        auto* table = dynamic_cast<TVelqorimDiskTableData*>(cursor->TableData);
        ASSERT_NE(table, nullptr);
        // The writers that wait for their write lock on t mark themselves in the file.
        auto waitsBeside = [&](int SessionID) {
          return table->TableLocksFile->OtherSessionWaits(SessionID, true);
        };

        ASSERT_TRUE(waiter.Send('u'));
        ASSERT_TRUE(WaitFor([&] { return waitsBeside(cursor->Session->SessionID); }))
            << "the writer never waited";
        ASSERT_TRUE(changer.Send('s'));
        if (!c.InTransaction) {
          // Nobody but the waiting writer and the changer writes t.
          ASSERT_TRUE(WaitFor([&] { return waitsBeside(waiterSession); }))
              << "the changer never waited to write";
          killwork::RunSql(p, "COMMIT");
          outcome = changer.Receive(kHangGuardMs);
        } else {
          outcome = changer.Receive(kHangGuardMs);
          killwork::RunSql(p, "COMMIT");
        }
      }
      EXPECT_EQ(waiter.Receive(kHangGuardMs), "");
      seen = changer.Ask('r');
      if (c.InTransaction && outcome != "acknowledged") {
        // Refused in its search, before any row changed: the changer's transaction goes on as it was, and
        // its COMMIT stores nothing of the statement.
        EXPECT_EQ(outcome, "refused 20223");
        EXPECT_EQ(seen, unchanged);
      } else {
        EXPECT_EQ(outcome, "acknowledged");
        EXPECT_EQ(seen, c.Changed);
      }
    }
    EXPECT_EQ(killwork::InChild([&] {
                auto d = killwork::OpenFile("FRESH", file, true);
                TVelqorimSQLProcessor f;
                f.DatabaseName = "FRESH";
                return RowsOfWriter1(f);
              }),
              seen);
    ::unlink(file.c_str());
    ::unlink((file + ".undo").c_str());
  }
}

}  // namespace lockedscan
