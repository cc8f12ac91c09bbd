// A commit on a disk that fails: from one write (or sync) of the commit on,
// the disk refuses every write and sync, as a failing disk or a filling
// volume does. Whatever the point, the commit's answer says what the file
// holds, and the committing process, its next commit once the disk takes
// writes again, a fresh process and a later writer read just that: the state before the transaction where the
// answer says it was rolled back, the state after where the commit went through or says it stands (30381: its
// "written" header is in the file and the undo that would take it back was refused).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <ostream>

#include "db/sql/VelqorimTable.h"
#include "tests/db/FullDisk.h"
#include "tests/db/KillWorkload.h"
#include "tests/db_sql/DbTestUtil.h"

namespace failingdisk {

// The kill workload's file of rows 0 .. 299 (killwork::CreateFile): the transaction renames 20 of them,
// removes one, adds one and copies those from id 270 on (onto pages it takes).
const char* const Before = "300 44850 0";
const char* const After = "331 117384 19";  // ids 0 and 2 .. 19 named x; 1000, 2270 .. 2299 and 3000 added
// The same once the committing process, the disk taking writes again, copied the rows below id 50 as
// ids 5000 and up (49 of them, 19 named x, after the transaction).
const char* const BeforeAndMore = "350 296075 0";
const char* const AfterAndMore = "380 363608 38";

String State(const String& Database) {
  String s;
  const String error = ErrorOf([&] {
    TVelqorimSQLProcessor p;
    p.DatabaseName = Database;
    for (const char* sql :
         {"SELECT COUNT(*) FROM t", "SELECT SUM(id) FROM t", "SELECT COUNT(*) FROM t WHERE name = 'x'"})
      s += (s.empty() ? "" : " ") + std::to_string(killwork::RunSql(p, sql).at(0));
  });
  return error.empty() ? s : "error: " + error;
}

struct TPath {
  const char* Name;
  bool ThroughSql;  // COMMIT FLUSH, or the database component's Commit(true)
  bool MultiUser;
};

void PrintTo(const TPath& Path, std::ostream* Out) {
  *Out << Path.Name;
}

struct TOutcome {
  int Code = 0;
  String Message;
  String Read;  // what the committing process reads after the answer
  String More;  // the error of its next commit once the disk takes writes again
};

// The transaction on File, its commit with the disk refusing every write and sync of the commit after
// its first Good (none when Good is negative); Counted: how many the commit made.
TOutcome Commit(const TPath& Path, const String& File, int Good, int Error, int& Counted) {
  TOutcome out;
  fulldisk::TFullDisk disk;
  auto d = killwork::OpenFile("FD", File, Path.MultiUser);
  TVelqorimSQLProcessor p;
  p.DatabaseName = "FD";
  killwork::RunSql(p, "START TRANSACTION");
  killwork::RunSql(p,
                   "UPDATE t SET name = 'x' WHERE id < 20; DELETE FROM t WHERE id = 1; "
                   "INSERT INTO t VALUES (1000, 'y', 'z'); INSERT INTO t SELECT id + 2000, name, payload "
                   "FROM t WHERE id >= 270");
  disk.Space->SyncsAreWrites = true;
  disk.Space->WriteError = Error;
  disk.Space->WritesBeforeFull = Good;
  disk.Space->Counted = 0;
  try {
    if (Path.ThroughSql)
      killwork::RunSql(p, "COMMIT FLUSH");
    else
      d->Commit(true);
  } catch (const EABSException& e) {
    out.Code = e.NativeError;
    out.Message = e.Message;
  }
  Counted = disk.Space->Counted;
  EXPECT_FALSE(d->InTransaction());
  out.Read = State("FD");
  // Once the disk takes writes again, the process's next commit builds on what the answer said: the
  // pages of a commit that stands are not given back.
  disk.Space->WritesBeforeFull = -1;
  disk.Space->Full = false;
  out.More = ErrorOf(
      [&] { killwork::RunSql(p, "INSERT INTO t SELECT id + 5000, name, payload FROM t WHERE id < 50"); });
  return out;
}

class VelqorimCommitOnFailingDisk : public ::testing::TestWithParam<TPath> {};

TEST_P(VelqorimCommitOnFailingDisk, AnswerSaysWhatTheFileHolds) {
  TStarted started;
  const TPath& path = GetParam();
  const String folder = GetTempDir() + "/velqorim-fd-" + std::to_string(::getpid());
  std::filesystem::create_directories(folder);
  const String made = folder + "/made.vdb", file = folder + "/fd.vdb";
  killwork::CreateFile(made, 300);
  const auto fresh = [&] {
    std::filesystem::remove(file + ".undo");
    std::filesystem::copy_file(made, file, std::filesystem::copy_options::overwrite_existing);
  };
  int counted = 0;
  fresh();
  const TOutcome whole = Commit(path, file, -1, ENOSPC, counted);
  ASSERT_EQ(whole.Code, 0) << whole.Message;
  ASSERT_EQ(whole.Read, After);
  ASSERT_EQ(whole.More, "");
  ASSERT_GT(counted, 3);
  int stands = 0, undone = 0;
  for (const int error : {ENOSPC, EIO}) {
    for (int good = 0; good < counted; ++good) {
      SCOPED_TRACE(String(error == EIO ? "EIO" : "ENOSPC") + " from write " + std::to_string(good + 1) +
                   " of " + std::to_string(counted));
      fresh();
      int seen = 0;
      const TOutcome o = Commit(path, file, good, error, seen);
      // Past the "written" header's sync the commit is whole (a refused mark of its undo file as whole
      // fails nothing); a refusal before it rolls the transaction back (COMMIT says so; the component's
      // Commit answers the refusal's code, which says it), unless the commit stands, which 30381 says.
      const bool holds = o.Code == 0 || o.Code == 30381;
      stands += o.Code == 30381;
      undone += !holds;
      if (path.ThroughSql) {
        EXPECT_EQ(o.Message.find("rolled back") == String::npos, holds) << o.Message;
      } else {
        EXPECT_EQ(o.Message.find("rolled back"), String::npos) << o.Message;
      }
      if (o.Code == 30381) {
        EXPECT_NE(o.Message.find("could not be undone"), String::npos) << o.Message;
        EXPECT_EQ(o.Message.find("30379"), String::npos) << o.Message;
        EXPECT_NE(o.Message.find(error == EIO ? "Input/output error" : "No space left on device"),
                  String::npos)
            << o.Message;
      }
      const String expected = holds ? After : Before, more = holds ? AfterAndMore : BeforeAndMore;
      EXPECT_EQ(o.More, "");
      // The committing process reads what the answer says, or (a commit it could not undo itself, left for
      // the next writer) is refused its read: its attempt to undo it is refused by the disk.
      if (holds) {
        EXPECT_EQ(o.Read, expected);
      } else if (o.Read != expected) {
        EXPECT_EQ(o.Read.rfind("error: ", 0), 0u) << o.Read;
      }
      // A fresh process reads it, and so it stays past a later writer's commit.
      const String later = killwork::InChild([&] {
        auto d = killwork::OpenFile("FDLATER", file, path.MultiUser);
        const String first = State("FDLATER");
        TVelqorimSQLProcessor p;
        p.DatabaseName = "FDLATER";
        killwork::RunSql(p, "UPDATE ctr SET n = n + 1");
        return first + " / " + State("FDLATER");
      });
      EXPECT_EQ(later, more + " / " + more) << o.Message;
    }
  }
  // Both ends are met: a refusal before the "written" header undoes the commit, one after it leaves it
  // standing.
  EXPECT_GT(stands, 0);
  EXPECT_GT(undone, 0);
  std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Paths, VelqorimCommitOnFailingDisk,
                         ::testing::Values(TPath{"Sql", true, false}, TPath{"SqlMultiUser", true, true},
                                           TPath{"Component", false, false},
                                           TPath{"ComponentMultiUser", false, true}),
                         [](const auto& Info) { return String(Info.param.Name); });

}  // namespace failingdisk
