// A database file on a disk that fills up under a connection: whatever the
// engine acknowledges is in the file when it is opened again, and nothing
// else is; a transaction whose COMMIT or ROLLBACK cannot write is over.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include "db/sql/VelqorimTable.h"
#include "db/storage/VelqorimDiskPageManager.h"
#include "db/storage/VelqorimLocalEngine.h"
#include "tests/db/FillingDiskChanger.h"
#include "tests/db/KillWorkload.h"
#include "tests/db_storage/ForkPeer.h"
#include "tests/db_sql/DbTestUtil.h"

namespace fulldisk {

// One step of a connection's life: "full" and "space" fill and free the disk;
// "INSERT n" inserts n new rows; else a statement. Outcome: whether it must
// succeed (Ok), must be refused (Refused), or Either.
enum TOutcome { Ok, Refused, Either };
struct TStep {
  String What;
  TOutcome Outcome = Either;
};

// What the connection may show: the rows committed, and while a transaction
// is open, its own rows too.
struct TModel {
  std::set<int64_t> Committed, Pending;
  bool InTransaction = false;
  int64_t NextId = 0;

  std::vector<int64_t> Visible() const {
    std::set<int64_t> rows = Committed;
    if (InTransaction) rows.insert(Pending.begin(), Pending.end());
    return {rows.begin(), rows.end()};
  }
};

String InsertRows(TModel& Model, int Count, std::vector<int64_t>& Ids) {
  String sql = "INSERT INTO t VALUES ";
  for (int i = 0; i < Count; ++i) {
    const int64_t id = Model.NextId++;
    Ids.push_back(id);
    sql += (i ? ", (" : "(") + std::to_string(id) + ", 'n', '" +
           String(150, static_cast<char>('a' + id % 26)) + "')";
  }
  return sql;
}

// Rows committed, a transaction that takes pages of the file for its rows,
// and the disk full: the start of each case, Then its continuation.
std::vector<TStep> TransactionThenFullDisk(std::vector<TStep> Then) {
  std::vector<TStep> steps{{"INSERT 5", Ok}, {"START TRANSACTION", Ok}, {"INSERT 60", Ok}, {"full"}};
  steps.insert(steps.end(), Then.begin(), Then.end());
  return steps;
}

// Runs Steps on one connection to a new file; after each step the connection
// shows what the model says, and the file opened again afterwards holds
// exactly the rows acknowledged as committed.
void RunSteps(const std::vector<TStep>& Steps) {
  TStarted started;
  const String file = GetTempDir() + "/velqorim-full-" + std::to_string(::getpid()) + ".vdb";
  TModel model;
  {
    TFullDisk disk;
    {
      TVelqorimDatabase maker(nullptr);
      maker.SetDatabaseName("FULLMAKER");
      maker.SetDatabaseFileName(file);
      maker.CreateDatabase();
    }
    auto d = killwork::OpenFile("FULL", file);
    TVelqorimSQLProcessor p;
    p.DatabaseName = "FULL";
    killwork::RunSql(p, "CREATE TABLE t (id INTEGER, name VARCHAR(20), payload VARCHAR(200))");
    for (const TStep& step : Steps) {
      SCOPED_TRACE(step.What);
      if (step.What == "full" || step.What == "space") {
        disk.Space->Full = step.What == "full";
        continue;
      }
      std::vector<int64_t> ids;
      const bool insert = step.What.starts_with("INSERT ");
      const String sql = insert ? InsertRows(model, std::stoi(step.What.substr(7)), ids) : step.What;
      const String error = ErrorOf([&] { killwork::RunSql(p, sql); });
      if (step.Outcome == Ok) {
        EXPECT_EQ(error, "");
      } else if (step.Outcome == Refused) {
        EXPECT_NE(error, "");
      }
      // What the statement's outcome means for the rows, as the caller reads it.
      if (insert && error.empty())
        (model.InTransaction ? model.Pending : model.Committed).insert(ids.begin(), ids.end());
      if (sql == "START TRANSACTION" && error.empty()) model.InTransaction = true;
      if (sql == "COMMIT" && error.empty())
        model.Committed.insert(model.Pending.begin(), model.Pending.end());
      if (sql == "COMMIT" || sql == "ROLLBACK") {
        model.InTransaction = false;
        model.Pending.clear();
      }
      std::vector<int64_t> shown;
      EXPECT_EQ(ErrorOf([&] { shown = killwork::RunSql(p, "SELECT id FROM t ORDER BY id"); }), "");
      EXPECT_EQ(shown, model.Visible()) << "after " << step.What;
    }
    disk.Space->Full = false;
  }
  auto d = killwork::OpenFile("FULLCHECK", file);
  TVelqorimSQLProcessor check;
  check.DatabaseName = "FULLCHECK";
  const std::vector<int64_t> committed(model.Committed.begin(), model.Committed.end());
  EXPECT_EQ(killwork::RunSql(check, "SELECT id FROM t ORDER BY id"), committed)
      << "after opening the file again";
  d.reset();
  ::unlink(file.c_str());
  ::unlink((file + ".undo").c_str());
}

// A COMMIT the full disk refuses ends the transaction and undoes its rows;
// the ROLLBACK a caller sends after it finds no transaction. Later INSERTs
// commit on their own: refused while the disk is full, kept once it has room.
TEST(VelqorimFullDisk, AFailedCommitEndsTheTransaction) {
  RunSteps(TransactionThenFullDisk({{"COMMIT", Refused},
                                    {"ROLLBACK", Refused},
                                    {"INSERT 1", Refused},
                                    {"START TRANSACTION", Ok},
                                    {"ROLLBACK"},
                                    {"INSERT 1", Refused},
                                    {"space"},
                                    {"INSERT 1", Ok},
                                    {"INSERT 1", Ok}}));
}

// A ROLLBACK that cannot write to the file still ends the transaction.
TEST(VelqorimFullDisk, ARollbackThatCannotWriteEndsTheTransaction) {
  RunSteps(TransactionThenFullDisk({{"ROLLBACK"},
                                    {"INSERT 1", Refused},
                                    {"START TRANSACTION", Ok},
                                    {"ROLLBACK"},
                                    {"INSERT 1", Refused},
                                    {"space"},
                                    {"INSERT 1", Ok},
                                    {"START TRANSACTION", Ok},
                                    {"INSERT 60", Ok},
                                    {"COMMIT", Ok}}));
}

// Two failed transactions in a row, the second begun while the disk is still
// full, then the disk gets room again and both kinds of change commit.
TEST(VelqorimFullDisk, AFailureAfterAFailure) {
  RunSteps(TransactionThenFullDisk({{"COMMIT", Refused},
                                    {"START TRANSACTION", Ok},
                                    {"INSERT 1"},
                                    {"INSERT 1"},
                                    {"COMMIT", Refused},
                                    {"ROLLBACK", Refused},
                                    {"INSERT 1", Refused},
                                    {"space"},
                                    {"INSERT 1", Ok},
                                    {"START TRANSACTION", Ok},
                                    {"INSERT 60", Ok},
                                    {"COMMIT", Ok},
                                    {"INSERT 1", Ok}}));
}

// A file of table t (id, v) with Rows rows of v = 1 and an index on id.
// A new file File, then Sql run on it.
void CreateFileWith(const String& File, const String& Sql) {
  TVelqorimDatabase maker(nullptr);
  maker.SetDatabaseName("FULLMAKER");
  maker.SetDatabaseFileName(File);
  maker.CreateDatabase();
  maker.Open();
  TVelqorimSQLProcessor p;
  p.DatabaseName = "FULLMAKER";
  killwork::RunSql(p, Sql);
}

void CreateCountedFile(const String& File, int Rows) {
  String sql = "CREATE TABLE t (id INTEGER, v INTEGER); CREATE INDEX tid ON t (id); INSERT INTO t VALUES (0, 1)";
  for (int i = 1; i < Rows; ++i) sql += ", (" + std::to_string(i) + ", 1)";
  CreateFileWith(File, sql);
}

// What a reader of table t sees: the rows, the sum of v, the rows the index
// on id lists, and the columns of one row; or the error of the first read.
String Counts(TVelqorimSQLProcessor& P) {
  String s;
  const String error = ErrorOf([&] {
    for (const char* sql :
         {"SELECT COUNT(*) FROM t", "SELECT COALESCE(SUM(v), 0) FROM t", "SELECT COUNT(*) FROM t WHERE id >= 0"})
      s += std::to_string(killwork::RunSql(P, sql).at(0)) + " ";
    P.PrepareStatement("SELECT * FROM t WHERE id = 5");
    TVelqorimAOBase* row = P.OpenQuery();
    s += std::to_string(row != nullptr ? row->VisibleColumnCount() : 0) + " columns";
  });
  return error.empty() ? s : "error: " + error;
}

// Counts in a process that opens File afresh.
String CountsInFreshProcess(const String& File) {
  return killwork::InChild([&] {
    auto d = killwork::OpenFile("FULLFRESH", File);
    TVelqorimSQLProcessor p;
    p.DatabaseName = "FULLFRESH";
    return Counts(p);
  });
}

// A statement on a disk that fills up under it (after a number of writes of
// each row of the table, single- and multi-user) either goes through whole
// or, refused, says the disk's error and leaves nothing of itself: the connection reads the table as
// it was, and once the disk has room again and the next INSERT commits, a
// fresh process reads that row and nothing of the refused statement.
TEST(VelqorimFullDisk, ARefusedStatementLeavesNothingBehind) {
  TStarted started;
  TVelqorimRetryConfig saved = RetryConfig();
  RetryConfig().BatchRetryDelayMS = 1;
  const String before = "300 300 300 2 columns";
  String values = "INSERT INTO t VALUES (1000, 1)";
  for (int i = 1001; i < 1300; ++i) values += ", (" + std::to_string(i) + ", 1)";
  const struct {
    String Statement;
    String After;  // the table once it went through
  } statements[] = {{"UPDATE t SET v = v + 1", "300 600 300 2 columns"},
                    {"DELETE FROM t WHERE id > 10", "11 11 11 2 columns"},
                    {"INSERT INTO t SELECT id + 1000, v FROM t", "600 600 600 2 columns"},
                    {values, "600 600 600 2 columns"},
                    {"INSERT INTO t VALUES (1000, 1)", "301 301 301 2 columns"},
                    {"ALTER TABLE t ADD w INTEGER", "300 300 300 3 columns"},
                    {"TRUNCATE TABLE t", "0 0 0 2 columns"}};
  // One more row of v = 1: what the counts read after the next INSERT.
  auto plusOne = [](const String& Counts) {
    std::istringstream in(Counts);
    int64_t rows = 0, sum = 0, listed = 0;
    String columns;
    in >> rows >> sum >> listed >> columns;
    return std::to_string(rows + 1) + " " + std::to_string(sum + 1) + " " + std::to_string(listed + 1) + " " +
           columns + " columns";
  };
  for (const bool multiUser : {false, true})
    for (const auto& s : statements)
      for (const int writes : {0, 20, 200, 1000}) {
        SCOPED_TRACE(s.Statement.substr(0, 40) + (multiUser ? ", multi-user" : ", single-user") + ", full after " +
                     std::to_string(writes) + " writes");
        const String file = GetTempDir() + "/velqorim-refused-" + std::to_string(::getpid()) + ".vdb";
        CreateCountedFile(file, 300);
        String expected;
        {
          TFullDisk disk;
          auto d = killwork::OpenFile("FULL", file, multiUser);
          TVelqorimSQLProcessor p;
          p.DatabaseName = "FULL";
          ASSERT_EQ(Counts(p), before);
          disk.Space->WritesBeforeFull = writes;
          const String error = ErrorOf([&] { killwork::RunSql(p, s.Statement); });
          expected = error.empty() ? s.After : before;
          // The refusal says the file's own error, with one code.
          if (!error.empty()) {
            EXPECT_NE(error.find(std::system_category().message(ENOSPC)), String::npos) << error;
            EXPECT_EQ(error.find(" - Native error: "), error.rfind(" - Native error: ")) << error;
          }
          // A read may be refused while a commit the disk cut short waits to be undone.
          const String counts = Counts(p);
          if (!counts.starts_with("error: ")) {
            EXPECT_EQ(counts, expected) << "while the disk is full: " << error;
          }
          disk.Space->WritesBeforeFull = -1;
          disk.Space->Full = false;
          EXPECT_EQ(Counts(p), expected) << "once the disk has room";
          EXPECT_EQ(ErrorOf([&] { killwork::RunSql(p, "INSERT INTO t (id, v) VALUES (5000, 1)"); }), "");
          expected = plusOne(expected);
          EXPECT_EQ(Counts(p), expected) << "after the next INSERT";
        }
        EXPECT_EQ(CountsInFreshProcess(file), expected);
        ::unlink(file.c_str());
        ::unlink((file + ".undo").c_str());
      }
  RetryConfig() = saved;
}

// A TRUNCATE the full disk refuses while the connection keeps the table open
// exclusively (the table stays loaded between its statements) leaves its row
// count as it was: the connection counts the rows, and its next INSERT
// stores one more, not one.
TEST(VelqorimFullDisk, ARefusedTruncateOfAnOpenTableKeepsItsRowCount) {
  TStarted started;
  for (const bool multiUser : {false, true}) {
    SCOPED_TRACE(multiUser ? "multi-user" : "single-user");
    const String file = GetTempDir() + "/velqorim-truncate-" + std::to_string(::getpid()) + ".vdb";
    CreateCountedFile(file, 300);
    {
      TFullDisk disk;
      auto d = killwork::OpenFile("FULL", file, multiUser);
      TVelqorimTable held(nullptr);
      held.SetDatabaseName("FULL");
      held.SetTableName("t");
      held.SetExclusive(true);
      held.Open();
      TVelqorimSQLProcessor p;
      p.DatabaseName = "FULL";
      disk.Space->Full = true;
      EXPECT_NE(ErrorOf([&] { killwork::RunSql(p, "TRUNCATE TABLE t"); }), "");
      disk.Space->Full = false;
      EXPECT_EQ(Counts(p), "300 300 300 2 columns");
      EXPECT_EQ(ErrorOf([&] { killwork::RunSql(p, "INSERT INTO t (id, v) VALUES (5000, 1)"); }), "");
      EXPECT_EQ(Counts(p), "301 301 301 2 columns");
    }
    EXPECT_EQ(CountsInFreshProcess(file), "301 301 301 2 columns");
    ::unlink(file.c_str());
    ::unlink((file + ".undo").c_str());
  }
}

// An UPDATE's batch that the disk refuses once and takes when tried again
// is applied once: the second try starts from the table as it was before
// the first.
TEST(VelqorimFullDisk, ARetriedBatchStartsFromTheTableBeforeItsFirstTry) {
  TStarted started;
  TVelqorimRetryConfig saved = RetryConfig();
  RetryConfig().BatchRetryDelayMS = 1;
  const struct {
    const char* Statement;
    const char* After;
  } cases[] = {{"UPDATE t SET v = v + 1", "300 600 300 2 columns"},
               {"UPDATE t SET v = v * 3 WHERE id < 100", "300 500 300 2 columns"}};
  for (const bool multiUser : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(String(c.Statement) + (multiUser ? ", multi-user" : ", single-user"));
      const String file = GetTempDir() + "/velqorim-retried-" + std::to_string(::getpid()) + ".vdb";
      CreateCountedFile(file, 300);
      {
        TFullDisk disk;
        auto d = killwork::OpenFile("FULL", file, multiUser);
        TVelqorimSQLProcessor p;
        p.DatabaseName = "FULL";
        disk.Space->RefusedWrites = 1;  // the first try's commit
        EXPECT_EQ(ErrorOf([&] { killwork::RunSql(p, c.Statement); }), "");
        EXPECT_EQ(disk.Space->RefusedWrites, 0);
        EXPECT_EQ(Counts(p), c.After);
      }
      EXPECT_EQ(CountsInFreshProcess(file), c.After);
      ::unlink(file.c_str());
      ::unlink((file + ".undo").c_str());
    }
  RetryConfig() = saved;
}

// A change whose commit the disk cuts short at any one of its writes (the
// last, which marks the commit whole, included) is undone in the file, and
// its process keeps nothing of it either: it reads the table as it was, and
// its next changes, which write the same pages again, store none of it. In a
// multi-user file another process commits a change to the same page first,
// which gives that page in the file the stamp the undone image carried.
TEST(VelqorimFullDisk, ACommitCutShortAtAnyWriteLeavesNoPageOfItself) {
  TStarted started;
  const struct {
    String Statements;
    int64_t Rows, Sum;  // the table once it went through
  } cases[] = {{"UPDATE t SET v = v + 1", 20, 40},
               {"START TRANSACTION; DELETE FROM t WHERE id >= 10; INSERT INTO t SELECT id + 100, v FROM t; COMMIT",
                20, 20}};
  auto counts = [](int64_t Rows, int64_t Sum) {
    return std::to_string(Rows) + " " + std::to_string(Sum) + " " + std::to_string(Rows) + " 2 columns";
  };
  for (const bool multiUser : {false, true})
    for (const auto& c : cases) {
      bool through = false;
      for (int writes = 0; !through && writes < 200; ++writes) {
        SCOPED_TRACE(c.Statements + (multiUser ? ", multi-user" : ", single-user") + ", full after " +
                     std::to_string(writes) + " writes");
        const String file = GetTempDir() + "/velqorim-cut-" + std::to_string(::getpid()) + ".vdb";
        CreateCountedFile(file, 20);
        int64_t rows = 20, sum = 20;
        {
          // Each process is forked while this one has nothing open.
          auto changer = fulldisk::FillingDiskChanger(
              {file, "FULL", multiUser, writes, c.Statements, true}, [&](char C, TVelqorimSQLProcessor& P) {
                // The rows' page and the index written again: one row changed, one more.
                return C == 'r' ? Counts(P) : ErrorOf([&] {
                  killwork::RunSql(P, "UPDATE t SET v = v + 1 WHERE id = 0; INSERT INTO t VALUES (5000, 1)");
                });
              });
          through = changer->Ask('c') == "through";
          if (through) rows = c.Rows, sum = c.Sum;
          if (multiUser) {
            EXPECT_EQ(killwork::SqlInOtherProcess(file, "UPDATE t SET v = v + 1 WHERE id = 1"), "");
            ++sum;
          }
          EXPECT_EQ(changer->Ask('r'), counts(rows, sum));
          EXPECT_EQ(changer->Ask('w'), "");
        }
        EXPECT_EQ(CountsInFreshProcess(file), counts(rows + 1, sum + 2));
        ::unlink(file.c_str());
        ::unlink((file + ".undo").c_str());
      }
      EXPECT_TRUE(through) << c.Statements;
    }
}

// A COMMIT FLUSH on a disk that fails every sync from one on, each in turn
// (the undo's own syncs too, until the statement is done). Wherever a refused
// sync meets the commit, its header's "written" included, the commit is
// refused and undone (by the next settle where its undo's sync was refused as
// well): the file holds the rows from before it, the process's next change,
// which takes pages again, leaves its rows whole, and a fresh process reads
// them.
TEST(VelqorimFullDisk, ACommitFlushWhoseSyncFailsAnywhereIsUndone) {
  TStarted started;
  auto counts = [](int64_t Rows) {
    return std::to_string(Rows) + " " + std::to_string(Rows) + " " + std::to_string(Rows) + " 2 columns";
  };
  bool through = false;
  int refused = 0;
  for (int syncs = 0; !through && syncs < 200; ++syncs) {
    SCOPED_TRACE("syncs fail after " + std::to_string(syncs));
    const String file = GetTempDir() + "/velqorim-flush-" + std::to_string(::getpid()) + ".vdb";
    CreateCountedFile(file, 300);
    String counted;
    {
      auto changer = fulldisk::FillingDiskChanger(
          {file, "FLUSH", false, -1, "START TRANSACTION; INSERT INTO t SELECT id + 1000, v FROM t; COMMIT FLUSH",
           true, true, syncs},
          [&](char C, TVelqorimSQLProcessor& P) {
            return C == 'r' ? Counts(P) : ErrorOf([&] {
              killwork::RunSql(P, "INSERT INTO t SELECT id + 5000, v FROM t WHERE id < 300");
            });
          });
      through = changer->Ask('c') == "through";
      counted = changer->Ask('r');
      ASSERT_TRUE(counted == counts(300) || counted == counts(600)) << counted;
      EXPECT_EQ(counted, through ? counts(600) : counts(300));
      EXPECT_EQ(changer->Ask('w'), "");
    }
    refused += !through;
    EXPECT_EQ(CountsInFreshProcess(file), through ? counts(900) : counts(600));
    ::unlink(file.c_str());
    ::unlink((file + ".undo").c_str());
  }
  EXPECT_TRUE(through);
  EXPECT_GE(refused, 3);  // its header marked writing, its pages, its header marked written
}

// A statement the full disk refuses inside a transaction, wherever the disk
// fills, ends the transaction and says so. The connection reads a sound
// table, COMMIT stores exactly the transaction's rows the caller was told of,
// and a fresh process agrees; a caller that goes on after its transaction
// ended has its statements refused until it says ROLLBACK or COMMIT.
TEST(VelqorimFullDisk, AStatementRefusedInATransactionLeavesNothingHalfDone) {
  TStarted started;
  String values = "INSERT INTO t VALUES (1000, 1)";
  for (int i = 1001; i < 1300; ++i) values += ", (" + std::to_string(i) + ", 1)";
  const struct {
    String Statement;
    String After;  // the table once it and the transaction's first row went through
  } statements[] = {{values, "601 601 601 2 columns"},
                    {"INSERT INTO t VALUES (1000, 1)", "302 302 302 2 columns"},
                    {"INSERT INTO t SELECT id + 1000, v FROM t", "602 602 602 2 columns"},
                    {"UPDATE t SET v = v + 1", "301 602 301 2 columns"}};
  const String before = "300 300 300 2 columns", kept = "301 301 301 2 columns";
  int endings = 0;  // statements whose error ended the transaction
  for (const auto& s : statements)
    for (const int writes : {0, 1, 2, 3, 8, 20, 200}) {
      SCOPED_TRACE(s.Statement.substr(0, 40) + ", full after " + std::to_string(writes) + " writes");
      const String file = GetTempDir() + "/velqorim-txnfull-" + std::to_string(::getpid()) + ".vdb";
      CreateCountedFile(file, 300);
      String expected;
      {
        TFullDisk disk;
        auto d = killwork::OpenFile("FULL", file);
        TVelqorimSQLProcessor p;
        p.DatabaseName = "FULL";
        killwork::RunSql(p, "START TRANSACTION");
        killwork::RunSql(p, "INSERT INTO t (id, v) VALUES (5000, 1)");
        disk.Space->WritesBeforeFull = writes;
        const String error = ErrorOf([&] { killwork::RunSql(p, s.Statement); });
        const bool ended = error.find("The transaction was rolled back") != String::npos;
        EXPECT_EQ(ended, !error.empty()) << error;
        expected = error.empty() ? s.After : ended ? before : kept;
        disk.Space->WritesBeforeFull = -1;
        disk.Space->Full = false;
        if (ended) {
          // The caller goes on as if in its transaction: its statements are
          // refused until it ends the transaction, by ROLLBACK (quietly) or
          // by COMMIT (refused, saying why); then they run on their own.
          const bool rollback = endings++ % 2 == 0;
          EXPECT_EQ(NativeErrorOf([&] { killwork::RunSql(p, "INSERT INTO t (id, v) VALUES (6000, 1)"); }), 20371);
          EXPECT_EQ(Counts(p).rfind("error: The transaction was rolled back by an earlier error", 0), 0u);
          const String end = ErrorOf([&] { killwork::RunSql(p, rollback ? "ROLLBACK" : "COMMIT"); });
          if (rollback) EXPECT_EQ(end, "");
          else EXPECT_NE(end.find("an error rolled the transaction back"), String::npos) << end;
          EXPECT_EQ(NativeErrorOf([&] { killwork::RunSql(p, "COMMIT"); }), 20229);
        } else {
          EXPECT_EQ(Counts(p), expected) << error;
          EXPECT_EQ(ErrorOf([&] { killwork::RunSql(p, "COMMIT"); }), "");
        }
        EXPECT_EQ(Counts(p), expected);
      }
      EXPECT_EQ(CountsInFreshProcess(file), expected);
      ::unlink(file.c_str());
      ::unlink((file + ".undo").c_str());
    }
  EXPECT_GE(endings, 2);
}


// A file whose lock calls another holder refuses while Refused is set, as
// when another process holds the table its transaction wrote to.
class TLockedOutFile : public FaultyDbFile {
 public:
  explicit TLockedOutFile(std::shared_ptr<bool> Refused) : FRefused(std::move(Refused)) {}
  int Lock(int64_t Offset, int64_t Count, bool Write) override {
    return *FRefused ? EAGAIN : FaultyDbFile::Lock(Offset, Count, Write);
  }

 private:
  std::shared_ptr<bool> FRefused;
};

// A COMMIT that cannot have the locks of the tables its transaction changed:
// sent as an SQL statement it ends the transaction (its rows gone, the error
// says so, a second COMMIT finds no transaction); through the database
// component the transaction stays open and commits when tried again. Either
// way a fresh process reads exactly what was acknowledged.
TEST(VelqorimFullDisk, ACommitRefusedForLocks) {
  TStarted started;
  TVelqorimRetryConfig saved = RetryConfig();
  RetryConfig().LongLockTryCount = 2;
  RetryConfig().LongLockDelayMS = 1;
  RetryConfig().ShortLockTryCount = 2;
  RetryConfig().ShortLockDelayMS = 1;
  for (const bool throughSql : {true, false}) {
    SCOPED_TRACE(throughSql ? "COMMIT statement" : "database component");
    const String file = GetTempDir() + "/velqorim-lockedout-" + std::to_string(::getpid()) + ".vdb";
    CreateCountedFile(file, 300);
    const String before = "300 300 300 2 columns", inserted = "301 301 301 2 columns";
    String expected;
    {
      auto refused = std::make_shared<bool>(false);
      SetDbFileFactory([refused] { return std::make_unique<TLockedOutFile>(refused); });
      auto d = killwork::OpenFile("LOCKEDOUT", file, true);
      TVelqorimSQLProcessor p;
      p.DatabaseName = "LOCKEDOUT";
      killwork::RunSql(p, "START TRANSACTION");
      killwork::RunSql(p, "INSERT INTO t (id, v) VALUES (5000, 1)");
      *refused = true;
      int code = 0;
      String error;
      try {
        if (throughSql) killwork::RunSql(p, "COMMIT");
        else d->Commit(false);
      } catch (const EABSException& e) {
        code = e.NativeError;
        error = e.Message;
      }
      *refused = false;
      EXPECT_EQ(code, 20233) << error;
      EXPECT_EQ(error.find("The transaction was rolled back") != String::npos, throughSql) << error;
      EXPECT_EQ(d->InTransaction(), !throughSql);
      if (throughSql) {
        EXPECT_EQ(NativeErrorOf([&] { killwork::RunSql(p, "COMMIT"); }), 20229);
        expected = before;
      } else {
        EXPECT_EQ(Counts(p), inserted);
        EXPECT_EQ(ErrorOf([&] { d->Commit(false); }), "");
        expected = inserted;
      }
      EXPECT_EQ(Counts(p), expected);
      SetDbFileFactory(nullptr);
    }
    EXPECT_EQ(CountsInFreshProcess(file), expected);
    ::unlink(file.c_str());
    ::unlink((file + ".undo").c_str());
  }
  RetryConfig() = saved;
}

// Table b (id, MEMO m, WIDEMEMO w, BLOB x), rows 1-10 holding old values (m
// larger than a page, so that replacing it frees pages of its own).
void CreateBlobFile(const String& File) {
  String sql =
      "CREATE TABLE b (id INTEGER, m MEMO, w WIDEMEMO, x BLOB); CREATE INDEX bid ON b (id); INSERT INTO b "
      "VALUES ";
  for (int i = 1; i <= 10; ++i)
    sql += (i > 1 ? ", (" : "(") + std::to_string(i) + ", '" + String(6000, 'o') + "', 'old', 'o')";
  CreateFileWith(File, sql);
}

// Through SQL: every row's id and the lengths of its three values, in id order
// (a scan that reads every value of the table), or the error of the read.
String BlobLengths(TVelqorimSQLProcessor& P) {
  String s;
  const String error = ErrorOf([&] {
    P.PrepareStatement("SELECT id, LENGTH(m), LENGTH(w), LENGTH(x) FROM b ORDER BY id");
    if (TVelqorimAOBase* result = P.OpenQuery())
      for (const TVelqorimAORow& row : result->Rows)
        for (size_t i = 0; i < row.size(); ++i)
          s += std::to_string(row[i].GetAsInt64()) + (i + 1 < row.size() ? "," : " ");
  });
  return error.empty() ? s : "error: " + error;
}

// Through the table component: row Id's three values, or the error of the read.
String BlobTexts(const String& Database, int Id) {
  String s;
  const String error = ErrorOf([&] {
    TVelqorimTable t(nullptr);
    t.SetDatabaseName(Database);
    t.SetTableName("b");
    t.Open();
    if (!t.Locate("id", Id, 0)) throw Exception("row " + std::to_string(Id) + " not found");
    s = t.FieldByName("m")->AsString() + "|" + t.FieldByName("w")->AsString() + "|" +
        t.FieldByName("x")->AsString();
  });
  return error.empty() ? s : "error: " + error;
}

// A post through the table component of a row whose MEMO, WIDEMEMO and BLOB
// the edit set (an edited row and an appended one, single- and multi-user),
// refused because the disk fills at one of its writes (as a real disk does: the
// commit's undo file cannot grow, after the change stored its values, while
// writes over bytes the files hold go through): once the disk has room, posting again
// stores the new values whole. The component, SQL and a fresh process read
// them, and every other row as it was. So too when the post's commit syncs
// each step (as a database's COMMIT has it do) and a sync fails: before the
// header marks the commit whole the post is refused, after that it is done,
// and either way the row is stored once, its values whole.
TEST(VelqorimFullDisk, APostRefusedAndPostedAgainStoresItsBlobsWhole) {
  TStarted started;
  const String memo(9000, 'm');
  const String edited = memo + "|wide|" + String(300, 'x');
  struct TFailure {
    int Writes, Syncs;  // the writes, or syncs of a commit that syncs, that go through first (-1: all)
  };
  std::vector<TFailure> failures;
  for (const int writes : {0, 1, 2, 3, 5, 8, 13, 20}) failures.push_back({writes, -1});
  // The undo file's syncs come first: the commit's own take about the tenth to the thirteenth.
  for (int syncs = 0; syncs <= 15; ++syncs) failures.push_back({-1, syncs});
  for (const bool multiUser : {false, true})
    for (const bool append : {false, true})
      for (const TFailure& failure : failures) {
        SCOPED_TRACE(String(multiUser ? "multi-user" : "single-user") + (append ? ", append" : ", edit") +
                     (failure.Syncs < 0 ? ", full after " + std::to_string(failure.Writes) + " writes"
                                        : ", syncs failing after " + std::to_string(failure.Syncs)));
        const String file = GetTempDir() + "/velqorim-blobpost-" + std::to_string(::getpid()) + ".vdb";
        CreateBlobFile(file);
        const int id = append ? 11 : 5;
        String expected;
        for (int i = 1; i <= (append ? 11 : 10); ++i)
          expected += std::to_string(i) + (i == id ? ",9000,4,300 " : ",6000,3,1 ");
        {
          TFullDisk disk;
          // As on a real disk, what the files hold already stays writable: the commit is refused
          // where it grows the undo file, after the change stored its values.
          disk.Space->OverwritesFit = true;
          auto d = killwork::OpenFile("FULL", file, multiUser);
          TVelqorimTable t(nullptr);
          t.SetDatabaseName("FULL");
          t.SetTableName("b");
          t.Open();
          if (append) {
            t.Append();
            t.FieldByName("id")->SetAsInteger(id);
          } else {
            ASSERT_TRUE(t.Locate("id", id, 0));
            t.Edit();
          }
          t.FieldByName("m")->SetAsString(memo);
          t.FieldByName("w")->SetAsString("wide");
          t.FieldByName("x")->SetAsString(String(300, 'x'));
          if (failure.Syncs >= 0)
            dynamic_cast<TVelqorimDiskPageManager&>(
                *dynamic_cast<TVelqorimLocalCursor&>(*t.Handle()).TableData->PageManager)
                .SyncOnCommit = true;
          disk.Space->WritesBeforeFull = failure.Writes;
          disk.Space->SyncsBeforeFailure = failure.Syncs;
          const bool refused = !ErrorOf([&] { t.Post(); }).empty();
          disk.Space->WritesBeforeFull = -1;
          disk.Space->Full = false;
          disk.Space->SyncsBeforeFailure = -1;
          disk.Space->SyncFails = false;
          if (refused) {
            EXPECT_EQ(ErrorOf([&] { t.Post(); }), "");
          }
          String shown;
          EXPECT_EQ(ErrorOf([&] {
                      shown = t.FieldByName("m")->AsString() + "|" + t.FieldByName("w")->AsString() + "|" +
                              t.FieldByName("x")->AsString();
                    }),
                    "");
          EXPECT_EQ(shown, edited);
          TVelqorimSQLProcessor p;
          p.DatabaseName = "FULL";
          EXPECT_EQ(BlobLengths(p), expected);
          EXPECT_EQ(BlobTexts("FULL", id), edited);
          // Another process beside it reads what it acknowledged.
          if (multiUser) {
            EXPECT_EQ(killwork::InChild([&] {
                        auto other = killwork::OpenFile("BLOBOTHER", file, true);
                        TVelqorimSQLProcessor q;
                        q.DatabaseName = "BLOBOTHER";
                        return BlobLengths(q) + BlobTexts("BLOBOTHER", id);
                      }),
                      expected + edited);
          }
        }
        EXPECT_EQ(killwork::InChild([&] {
                    auto d = killwork::OpenFile("BLOBFRESH", file);
                    TVelqorimSQLProcessor p;
                    p.DatabaseName = "BLOBFRESH";
                    return BlobLengths(p) + BlobTexts("BLOBFRESH", id);
                  }),
                  expected + edited);
        ::unlink(file.c_str());
        ::unlink((file + ".undo").c_str());
      }
}

}  // namespace fulldisk
