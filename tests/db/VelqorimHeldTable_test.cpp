// A process whose statement cannot read a table another process holds for
// writing: the statement is refused and names the lock, and goes through once
// the table is free. It never answers from the rows it could not read (a
// DELETE or UPDATE acknowledged having changed none of them), and an ALTER
// is never refused as an unreadable record.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

#include "db/sql/VelqorimSQLProcessor.h"
#include "db/sql/VelqorimTable.h"
#include "db/storage/VelqorimDiskLocks.h"
#include "tests/db/KillWorkload.h"
#include "tests/db_sql/DbTestUtil.h"
#include "platform/os/Files.h"
#include "tests/db_storage/ForkPeer.h"

namespace {

// A process that opens File multi-user and holds the write lock of table t
// from "l" ("locked") to "u" ("unlocked"), when it also closes t.
void HoldsTUntilTold(const String& File, disk::TPeer& Peer) {
  auto d = killwork::OpenFile("HOLDER", File, true);
  TVelqorimTable t(nullptr);
  t.SetDatabaseName("HOLDER");
  t.SetTableName("t");
  t.Open();
  Peer.Next();
  // A few tries: the lock is free when asked, but a single try can meet a
  // moment's mark of the other process on a busy machine.
  Peer.Reply(t.Handle()->LockTable(ltRW, 50, 20, true) ? "locked" : "refused");
  Peer.Next();
  const bool unlocked = t.Handle()->UnlockTable(ltRW, true);
  t.Close();  // so that an ALTER may have the table to itself
  Peer.Reply(unlocked ? "unlocked" : "refused");
  Peer.Next();
}

// Waits short enough for a test: a lock not had is refused after a few tries.
struct TFewTries {
  TFewTries() {
    TVelqorimRetryConfig& c = RetryConfig();
    c.ReadLockTryCount = c.OpenTableTryCount = c.WriteLockTryCount = c.SelectLockTryCount = 3;
    c.ReadLockDelayMS = c.OpenTableDelayMS = c.WriteLockDelayMS = c.SelectLockDelayMS = 10;
  }
  ~TFewTries() { RetryConfig() = FSaved; }
  TVelqorimRetryConfig FSaved = RetryConfig();
};

// A database file under the temporary folder, removed afterwards.
struct TFile {
  TFile() : Name(GetTempDir() + "/velqorim-held-" + std::to_string(::getpid()) + ".vdb") {}
  ~TFile() { ::unlink(Name.c_str()); }
  String Name;
};

// What a fresh process finds in File: Query's first column, values joined by ' ',
// or the error it gives.
String FreshAnswer(const String& File, const String& Query) {
  return killwork::InChild([&]() -> String {
    auto d = killwork::OpenFile("FRESH", File, true);
    TVelqorimSQLProcessor p;
    p.DatabaseName = "FRESH";
    String answer;
    try {
      for (const int64_t v : killwork::RunSql(p, Query)) answer += (answer.empty() ? "" : " ") + std::to_string(v);
    } catch (const Exception& e) {
      return "error: " + e.Message;
    }
    return answer;
  });
}

TEST(VelqorimHeldTable, AStatementThatCannotReadTheTableIsRefusedAndChangesNothing) {
  TStarted started;
  TFile scratch;
  const String& file = scratch.Name;
  struct TCase {
    const char* Name;
    bool Transaction;
    String Statement;
    String Query;  // what a fresh process reads afterwards
    String Before, After;  // its answer while the statement was refused, and once it went through
  };
  // t holds ids 0..19, each with a name and a payload.
  const std::vector<TCase> cases = {
      {"ALTER DROP", false, "ALTER TABLE t DROP payload", "SELECT COUNT(payload) FROM t", "20",
       "error: "},
      {"ALTER ADD", false, "ALTER TABLE t ADD w INTEGER", "SELECT COUNT(*) + COUNT(w) FROM t", "error: ", "20"},
      {"DELETE in a transaction", true, "DELETE FROM t WHERE id < 5", "SELECT COUNT(*) FROM t", "20", "15"},
      {"UPDATE in a transaction", true, "UPDATE t SET name = 'x' WHERE id < 5",
       "SELECT COUNT(*) FROM t WHERE name = 'x'", "0", "5"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ::unlink(file.c_str());
    killwork::CreateFile(file, 20);
    disk::TPeer holder([&](disk::TPeer& p) { HoldsTUntilTold(file, p); });
    // Each other process is forked while this one has nothing open.
    auto run = [&](bool Held) {
      TFewTries tries;
      auto d = killwork::OpenFile("HELD", file, true);
      TVelqorimSQLProcessor p;
      p.DatabaseName = "HELD";
      // The statement after one that read t, as a client sends them.
      killwork::RunSql(p, "SELECT COUNT(*) FROM t");
      if (c.Transaction) killwork::RunSql(p, "START TRANSACTION");
      if (!Held) {
        EXPECT_EQ(ErrorOf([&] { killwork::RunSql(p, c.Statement); }), "");
        if (c.Transaction) killwork::RunSql(p, "COMMIT");
        return;
      }
      ASSERT_EQ(holder.Ask('l'), "locked");
      const String refusal = ErrorOf([&] { killwork::RunSql(p, c.Statement); });
      EXPECT_NE(refusal.find("locked"), String::npos) << refusal;
      EXPECT_EQ(refusal.find("Cannot retrieve record"), String::npos) << refusal;
      // A refusal that ended the transaction leaves nothing to roll back.
      if (c.Transaction) ErrorOf([&] { killwork::RunSql(p, "ROLLBACK"); });
      ASSERT_EQ(holder.Ask('u'), "unlocked");
    };
    run(true);
    const String before = FreshAnswer(file, c.Query);
    EXPECT_EQ(before.substr(0, c.Before.size()), c.Before) << before;
    // Sent again with the table free, it goes through.
    run(false);
    const String after = FreshAnswer(file, c.Query);
    EXPECT_EQ(after.substr(0, c.After.size()), c.After) << after;
  }
}

// A file whose table t holds Rows rows, the holder's process on it, and this
// process's table component on t (not yet open), its waits short.
struct THeldTable {
  explicit THeldTable(int Rows) : Created(killwork::CreateFile(File.Name, Rows)) {
    Table.SetDatabaseName("HELD");
    Table.SetTableName("t");
  }
  TFile File;
  killwork::TRows Created;
  // Forked while this process has nothing open.
  disk::TPeer Holder{[this](disk::TPeer& p) { HoldsTUntilTold(File.Name, p); }};
  TFewTries Tries;
  std::unique_ptr<TVelqorimDatabase> Database = killwork::OpenFile("HELD", File.Name, true);
  TVelqorimTable Table{nullptr};
};

// A table component that opens the table while another process writes it
// says the table is locked, and reads it once it is free.
TEST(VelqorimHeldTable, AComponentThatCannotReadTheTableSaysItIsLocked) {
  TStarted started;
  THeldTable held(20);
  TVelqorimTable& t = held.Table;
  ASSERT_EQ(held.Holder.Ask('l'), "locked");
  EXPECT_EQ(NativeErrorOf([&] { t.Open(); }), 20212);
  if (t.Active()) t.Close();
  ASSERT_EQ(held.Holder.Ask('u'), "unlocked");
  t.Open();
  int rows = 0;
  for (t.First(); !t.Eof(); t.Next()) ++rows;
  EXPECT_EQ(rows, 20);
}

// A table component's copy of a table that another process takes for writing
// while the copy runs: the copy is refused and names the lock; it never ends
// as done with the rows it could not read passed over as damaged.
TEST(VelqorimHeldTable, ACopyTheTableIsTakenFromIsRefusedNotCut) {
  TStarted started;
  THeldTable held(100);
  TVelqorimTable& t = held.Table;
  t.Open();
  bool taken = false;
  t.OnCopyProgress = [&](TObject*, double, bool&) {
    // The first rows are copied; the rest meet the other process's lock.
    if (!taken) taken = held.Holder.Ask('l') == "locked";
  };
  String log;
  bool Continue = true;
  bool done = false;
  const int code = NativeErrorOf([&] { done = t.CopyTable("c", log, Continue, "MEMORY", "", false, true, false, 0, 100); });
  ASSERT_TRUE(taken);
  EXPECT_EQ(code, 20212) << log;
  EXPECT_FALSE(done);
  EXPECT_EQ(log.find("corrupted"), String::npos) << log;
  ASSERT_EQ(held.Holder.Ask('u'), "unlocked");
  // Once the table is free the copy takes every row.
  t.OnCopyProgress = nullptr;
  log.clear();
  EXPECT_TRUE(t.CopyTable("c", log, Continue, "MEMORY", "", false, true, false, 0, 100)) << log;
  TVelqorimTable c(nullptr);
  c.SetDatabaseName("MEMORY");
  c.SetTableName("c");
  c.Open();
  EXPECT_EQ(c.RecordCount(), 100);
}

}  // namespace
