// A change of the catalogue (a table created, dropped, renamed, rebuilt,
// emptied or filled from a query, an index added or dropped) that the disk
// refuses at any one of its writes leaves the process that ran it with the
// catalogue the file holds:
// its reads, the same statement run again once the disk has room, and a
// fresh process all agree with the file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "db/sql/VelqorimTable.h"
#include "db/support/DAZUnicode.h"
#include "tests/db/FullDisk.h"
#include "tests/db/KillWorkload.h"
#include "tests/db_sql/DbTestUtil.h"

namespace catfull {
using fulldisk::TFullDisk;
namespace {

// One answer as a reader compares it: the first row's values, or the
// engine's code of the refusal.
String Answer(TVelqorimSQLProcessor& P, const String& Sql) {
  String shown;
  const int code = NativeErrorOf([&] {
    P.PrepareStatement(Sql);
    TVelqorimAOBase* result = P.OpenQuery();
    shown = "ok";
    if (result == nullptr || result->Rows.empty()) return;
    for (size_t i = 0; i < result->Columns.size(); ++i)
      if (!result->Columns[i].Hidden) shown += " " + (result->Rows[0][i].IsNull() ? String("NULL") : result->Rows[0][i].GetAsAnsiString());
  });
  return code != 0 ? "error " + std::to_string(code) : shown;
}

// What a process reads of the catalogue of an open database: the tables it
// lists, and for d, e and f their rows, a read through d's index on w and
// a row of d with its columns.
String View(TVelqorimDatabase& Database) {
  TVelqorimSQLProcessor p;
  p.DatabaseName = Database.DatabaseName();
  String view;
  TStringList names;
  Database.GetTablesList(names);
  std::vector<String> sorted;
  // What a rebuild the disk cut short leaves of its own tables waits for the
  // next open to drop it; it is none of the catalogue a user reads.
  for (int i = 0; i < names.Count(); ++i)
    if (!names[i].starts_with("NEW_") && !names[i].starts_with("DROP_")) sorted.push_back(AnsiUpperCaseText(names[i]));
  std::sort(sorted.begin(), sorted.end());
  for (const String& n : sorted) view += n + ",";
  for (const char* sql : {"SELECT COUNT(*), SUM(k) FROM d", "SELECT COUNT(*) FROM d WHERE w >= 0",
                          "SELECT * FROM d WHERE id = 5", "SELECT COUNT(*), SUM(k) FROM e", "SELECT COUNT(*) FROM f"})
    view += " | " + Answer(p, sql);
  // d's indexes, each walked to its end.
  for (const char* index : {"dw", "dk"}) {
    int64_t rows = 0;
    const int code = NativeErrorOf([&] {
      TVelqorimTable t(nullptr);
      t.SetDatabaseName(Database.DatabaseName());
      t.SetTableName("d");
      t.SetIndexName(index);
      t.Open();
      for (t.First(); !t.Eof(); t.Next()) ++rows;
    });
    view += String(" | ") + index + (code != 0 ? " error " + std::to_string(code) : " " + std::to_string(rows));
  }
  return view;
}

String ViewInFreshProcess(const String& File, bool MultiUser) {
  return killwork::InChild([&] {
    auto d = killwork::OpenFile("CATFRESH", File, MultiUser);
    return View(*d);
  });
}

// A file of tables t and d (id AUTOINC PRIMARY KEY, w, k; an index on w)
// with 20 rows in d.
void CreateCatalogueFile(const String& File) {
  TVelqorimDatabase maker(nullptr);
  maker.SetDatabaseName("CATMAKER");
  maker.SetDatabaseFileName(File);
  maker.CreateDatabase();
  maker.Open();
  TVelqorimSQLProcessor p;
  p.DatabaseName = "CATMAKER";
  String sql =
      "CREATE TABLE t (id INTEGER, v INTEGER); INSERT INTO t VALUES (1, 1), (2, 2); "
      "CREATE TABLE d (id AUTOINC PRIMARY KEY, w INTEGER, k INTEGER); CREATE INDEX dw ON d (w); "
      "INSERT INTO d (w, k) VALUES (0, 0)";
  for (int i = 1; i < 20; ++i) sql += ", (" + std::to_string(i) + ", " + std::to_string(i) + ")";
  killwork::RunSql(p, sql);
}

void RemoveFile(const String& File) {
  ::unlink(File.c_str());
  ::unlink((File + ".undo").c_str());
}

}  // namespace

// The numbers of writes after which the disk fills up during a change of
// Writes writes: each of the first and last ones (where the change starts and
// where its catalogue commits), every few in between.
std::vector<int> FullAfter(int Writes) {
  std::vector<int> counts;
  const int step = std::max(1, Writes / 6);
  for (int n = 0; n < Writes; ++n)
    if (n < 4 || n >= Writes - 8 || n % step == 0) counts.push_back(n);
  return counts;
}

// Each change, single- and multi-user, with the disk full after a number of
// its writes. Refused, the change names the disk's error once, on one line,
// and leaves the process reading what it read before; in a multi-user file
// another process reads the table, and its catalogue change meanwhile shows
// in this process as in a fresh one. Sent again once the disk has room, the
// change goes through, and the process and a fresh one read what it makes.
class VelqorimCatalogueFullDisk : public testing::TestWithParam<const char*> {};

TEST_P(VelqorimCatalogueFullDisk, ARefusedChangeLeavesTheProcessReadingTheFile) {
  TStarted started;
  const char* const change = GetParam();
  const String file = GetTempDir() + "/velqorim-catfull-" + std::to_string(::getpid()) + ".vdb";
  for (const bool multiUser : {false, true}) {
    // What the change makes, and its writes, on a disk with room.
    String before, after, afterWithF;
    int writes = 0;
    {
      CreateCatalogueFile(file);
      TFullDisk disk;
      auto d = killwork::OpenFile("CATFULL", file, multiUser);
      TVelqorimSQLProcessor p;
      p.DatabaseName = "CATFULL";
      before = View(*d);
      constexpr int plenty = 1 << 30;
      disk.Space->WritesBeforeFull = plenty;
      ASSERT_EQ(ErrorOf([&] { killwork::RunSql(p, change); }), "") << change;
      writes = plenty - disk.Space->WritesBeforeFull;
      disk.Space->WritesBeforeFull = -1;
      after = View(*d);
      ASSERT_NE(before, after) << change;
      if (multiUser) {
        ASSERT_EQ(killwork::SqlInOtherProcess(file, "CREATE TABLE f (a INTEGER)"), "");
        afterWithF = View(*d);
      }
      d.reset();
      RemoveFile(file);
    }
    for (const int full : FullAfter(writes)) {
      SCOPED_TRACE(String(change) + (multiUser ? ", multi-user" : ", single-user") + ", full after " +
                   std::to_string(full) + " of " + std::to_string(writes) + " writes");
      CreateCatalogueFile(file);
      String last;
      {
        TFullDisk disk;
        auto d = killwork::OpenFile("CATFULL", file, multiUser);
        TVelqorimSQLProcessor p;
        p.DatabaseName = "CATFULL";
        ASSERT_EQ(View(*d), before);
        disk.Space->WritesBeforeFull = full;
        const String error = ErrorOf([&] { killwork::RunSql(p, change); });
        disk.Space->WritesBeforeFull = -1;
        disk.Space->Full = false;
        if (error.empty()) {
          // A write the change could do without.
          last = View(*d);
          EXPECT_EQ(last, after);
        } else {
          const String cause = std::system_category().message(ENOSPC);
          EXPECT_NE(error.find(cause), String::npos) << error;
          EXPECT_EQ(error.find(cause), error.rfind(cause)) << error;
          EXPECT_EQ(error.find(" - Native error: "), error.rfind(" - Native error: ")) << error;
          EXPECT_EQ(error.find_first_of("\r\n"), String::npos) << error;
          EXPECT_EQ(View(*d), before) << "refused: " << error;
          if (multiUser) {
            // Nothing of the refused change keeps d from another process.
            const char* const other = "CREATE TABLE f (a INTEGER); SELECT COUNT(*) FROM d WHERE k >= 0";
            EXPECT_EQ(killwork::SqlInOtherProcess(file, other), "");
            const String now = View(*d);
            EXPECT_NE(now, before) << "another process's new table";
            EXPECT_EQ(ViewInFreshProcess(file, multiUser), now) << "refused: " << error;
          }
          EXPECT_EQ(ErrorOf([&] { killwork::RunSql(p, change); }), "") << "sent again after: " << error;
          last = View(*d);
          if (multiUser) {
            EXPECT_EQ(last, afterWithF);
            EXPECT_EQ(ViewInFreshProcess(file, multiUser), last);
          } else {
            EXPECT_EQ(last, after);
          }
        }
      }
      EXPECT_EQ(ViewInFreshProcess(file, multiUser), last) << "once the process closed the file";
      RemoveFile(file);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, VelqorimCatalogueFullDisk,
                         testing::Values("DROP TABLE d", "CREATE TABLE e (a INTEGER)", "RENAME TABLE d TO e",
                                         "ALTER TABLE d ADD z INTEGER", "CREATE INDEX dk ON d (k)", "DROP INDEX d.dw",
                                         "TRUNCATE TABLE d", "SELECT * INTO e FROM d",
                                         "SELECT id, k INTO e FROM d WHERE k >= 5 ORDER BY k DESC"));

}  // namespace catfull
