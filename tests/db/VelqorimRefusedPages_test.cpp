// Pages that a statement refused by a full disk took in the file's map go
// back once the disk has room again: at the process's next commit, its next
// cancel, or when it closes the file. A fresh process then finds as many
// pages in use as in a file where the statement never ran.

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/db/FullDisk.h"
#include "tests/db/KillWorkload.h"
#include "tests/db_sql/DbTestUtil.h"

namespace refusedpages {
namespace {

using fulldisk::TFullDisk;

// Table s of 600 wide rows to copy, and an empty table t with an index.
void CreateSourceFile(const String& File) {
  TVelqorimDatabase maker(nullptr);
  maker.SetDatabaseName("PAGESMAKER");
  maker.SetDatabaseFileName(File);
  maker.CreateDatabase();
  maker.Open();
  TVelqorimSQLProcessor p;
  p.DatabaseName = "PAGESMAKER";
  killwork::RunSql(p, "CREATE TABLE s (id INTEGER, v VARCHAR(200)); CREATE TABLE t (id INTEGER, v VARCHAR(200)); "
                      "CREATE INDEX tv ON t (v)");
  String sql = "INSERT INTO s VALUES (0, '" + String(150, 'a') + "')";
  for (int i = 1; i < 600; ++i) sql += ", (" + std::to_string(i) + ", '" + String(150, 'a' + i % 26) + "')";
  killwork::RunSql(p, sql);
}

void RemoveFile(const String& File) {
  ::unlink(File.c_str());
  ::unlink((File + ".undo").c_str());
}

struct TCase {
  const char* Refused;  // run on a disk that fills up part-way
  const char* Ending;   // after each refusal, on the disk still full
  const char* Then;     // once the disk has room; nothing: the file is closed
};

}  // namespace

class VelqorimRefusedPages : public testing::TestWithParam<TCase> {};

// The statement is refused three times, at different writes; the disk is
// full until the statement's changes have been taken back (by a ROLLBACK,
// for one in a transaction).
TEST_P(VelqorimRefusedPages, PagesOfRefusedStatementsGoBackOnceTheDiskHasRoom) {
  TStarted started;
  const TCase c = GetParam();
  const String file = GetTempDir() + "/velqorim-refusedpages-" + std::to_string(::getpid()) + ".vdb";
  for (const bool multiUser : {false, true}) {
    SCOPED_TRACE(multiUser ? "multi-user" : "single-user");
    CreateSourceFile(file);
    {
      auto d = killwork::OpenFile("PAGESCTL", file, multiUser);
      TVelqorimSQLProcessor p;
      p.DatabaseName = "PAGESCTL";
      if (*c.Then != 0) {
        ASSERT_EQ(ErrorOf([&] { killwork::RunSql(p, c.Then); }), "");
      }
    }
    const String control = killwork::PagesInUse(file);
    RemoveFile(file);

    CreateSourceFile(file);
    {
      TFullDisk disk;
      auto d = killwork::OpenFile("PAGES", file, multiUser);
      TVelqorimSQLProcessor p;
      p.DatabaseName = "PAGES";
      int refused = 0;
      for (const int writes : {40, 90, 150}) {
        disk.Space->WritesBeforeFull = writes;
        const String error = ErrorOf([&] { killwork::RunSql(p, c.Refused); });
        disk.Space->WritesBeforeFull = -1;
        if (!error.empty()) ++refused;
        // The transaction is over: its end says so, whatever the disk refuses.
        if (*c.Ending != 0) {
          EXPECT_EQ(ErrorOf([&] { killwork::RunSql(p, c.Ending); }), "") << c.Ending;
        }
        disk.Space->Full = false;
      }
      ASSERT_EQ(refused, 3) << "every try meets the full disk";
      if (*c.Then != 0) {
        EXPECT_EQ(ErrorOf([&] { killwork::RunSql(p, c.Then); }), "");
      }
    }
    EXPECT_EQ(killwork::PagesInUse(file), control) << c.Refused << "; then " << c.Then;
    RemoveFile(file);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Statements, VelqorimRefusedPages,
    testing::Values(TCase{"INSERT INTO t SELECT * FROM s", "", "INSERT INTO t VALUES (1, 'b')"},
                    TCase{"INSERT INTO t SELECT * FROM s", "", ""},
                    TCase{"START TRANSACTION; INSERT INTO t SELECT * FROM s; COMMIT", "ROLLBACK",
                          "INSERT INTO t VALUES (1, 'b')"}));

}  // namespace refusedpages
