// A database file on a disk that fills up under a connection: whatever the
// engine acknowledges is in the file when it is opened again, and nothing
// else is; a transaction whose COMMIT or ROLLBACK cannot write is over.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <vector>

#include "tests/db/FullDisk.h"
#include "tests/db/KillWorkload.h"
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

}  // namespace fulldisk
