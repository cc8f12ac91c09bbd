// An index built over a table's rows on a disk that fills up under the
// build: refused at any one of its writes, CREATE INDEX says the disk's own
// error, leaves the table, its rows and its other index as they were, lists
// no new index, gives back the pages it took, and goes through once the disk
// has room.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "db/sql/VelqorimTable.h"
#include "db/storage/VelqorimDiskPageManager.h"
#include "db/storage/VelqorimFreeSpace.h"
#include "tests/db/FullDisk.h"
#include "tests/db/KillWorkload.h"
#include "tests/db_sql/DbTestUtil.h"

namespace fulldisk {
namespace {

constexpr int64_t Rows = 800;

// Table t (id, w, k, v) of Rows rows (w = i mod 4, k = i, v = i mod 50)
// with an index on v.
void CreateIndexedFile(const String& File) {
  TVelqorimDatabase maker(nullptr);
  maker.SetDatabaseName("IXMAKER");
  maker.SetDatabaseFileName(File);
  maker.CreateDatabase();
  maker.Open();
  TVelqorimSQLProcessor p;
  p.DatabaseName = "IXMAKER";
  killwork::RunSql(p, "CREATE TABLE t (id INTEGER, w INTEGER, k INTEGER, v INTEGER); CREATE INDEX tv ON t (v)");
  for (int64_t from = 0; from < Rows; from += 200) {
    String sql = "INSERT INTO t VALUES ";
    for (int64_t i = from; i < from + 200; ++i)
      sql += (i > from ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i % 4) + ", " + std::to_string(i) +
             ", " + std::to_string(i % 50) + ")";
    killwork::RunSql(p, sql);
  }
}

// What a reader sees of t: its rows and the sum of k, the rows the index on
// v lists, and two searches on (w, k) that the new index answers when it is
// there; or the error of the first read.
String Reads(TVelqorimSQLProcessor& P) {
  String s;
  const String error = ErrorOf([&] {
    for (const String& sql : {String("SELECT COUNT(*) FROM t"), String("SELECT SUM(k) FROM t"),
                              String("SELECT COUNT(*) FROM t WHERE v >= 0"), String("SELECT COUNT(*) FROM t WHERE k >= 0"),
                              "SELECT COUNT(*) FROM t WHERE w = 1 AND k >= " + std::to_string(Rows / 2)})
      s += std::to_string(killwork::RunSql(P, sql).at(0)) + " ";
  });
  return error.empty() ? s : "error: " + error;
}

const String Whole = std::to_string(Rows) + " " + std::to_string(Rows * (Rows - 1) / 2) + " " +
                     std::to_string(Rows) + " " + std::to_string(Rows) + " " + std::to_string(Rows / 8) + " ";

// The indexes the table component lists for t.
String IndexNames(const char* Database) {
  TVelqorimTable t(nullptr);
  t.SetDatabaseName(Database);
  t.SetTableName("t");
  t.Open();
  t.IndexDefs().Update();
  String names;
  for (int i = 0; i < t.IndexDefs().Count(); ++i) names += t.IndexDefs()[i]->Name + " ";
  return names;
}

// In a fresh process: the reads, the indexes listed, and the file's pages in
// use as its free-space map counts them.
String FreshLook(const String& File) {
  return killwork::InChild([&] {
    String s;
    {
      auto d = killwork::OpenFile("IXFRESH", File);
      TVelqorimSQLProcessor p;
      p.DatabaseName = "IXFRESH";
      s = Reads(p) + "| " + IndexNames("IXFRESH") + "| ";
    }
    TVelqorimDiskPageManager pages;
    bool readOnly = false, repair = false, multiUser = false;
    pages.OpenDatabase(File, TABSPassword{}, readOnly, repair, false, multiUser);
    TVelqorimDatabaseFreeSpaceManager& map = *pages.FreeSpaceManager();
    int used = 0;
    for (int32_t n = 0; n < pages.GetPageCount(); ++n)
      if (!map.IsSystemPage(n) && map.GetPageUsageFromPFS(n)) ++used;
    pages.CloseDatabase();
    return s + std::to_string(used) + " pages";
  });
}

struct TCase {
  const char* Statement;
  bool MultiUser;
  int FullFor;  // how many writes the disk refuses once full (-1: until the caller makes room)
};

std::ostream& operator<<(std::ostream& Out, const TCase& C) {
  return Out << C.Statement << (C.MultiUser ? ", multi-user" : ", single-user")
             << (C.FullFor > 0 ? ", one write refused" : ", full from then on");
}

class VelqorimIndexBuild : public testing::TestWithParam<TCase> {};

// The disk full from the Nth write of the statement on (until the caller
// makes room), or refusing that write only, for every N up to the first that
// lets the statement through. After each refusal the same connection reads
// the table as it was, lists no new index and builds it once the disk has
// room; a fresh process then finds the table with its two indexes, as where
// the index was built at once. A disk that refused one write takes back the
// pages the refused build took, so the file ends with as many pages in use;
// a disk that stays full cannot take them back while it refuses every write.
TEST_P(VelqorimIndexBuild, ARefusedBuildLeavesTheTableAsItWas) {
  const TCase& c = GetParam();
  TStarted started;
  const String base = GetTempDir() + "/velqorim-ixbase-" + std::to_string(::getpid()) + ".vdb";
  const String file = GetTempDir() + "/velqorim-ixfull-" + std::to_string(::getpid()) + ".vdb";
  CreateIndexedFile(base);
  // The file with the index built on a disk with room: what every round ends as.
  std::filesystem::copy_file(base, file, std::filesystem::copy_options::overwrite_existing);
  {
    auto d = killwork::OpenFile("IXFULL", file);
    TVelqorimSQLProcessor p;
    p.DatabaseName = "IXFULL";
    killwork::RunSql(p, c.Statement);
  }
  const String built = FreshLook(file);
  ASSERT_EQ(built.substr(0, built.find("| ")), Whole);
  ASSERT_NE(built.find("| tv tx |"), String::npos) << built;
  const auto withoutPages = [](const String& Look) { return Look.substr(0, Look.rfind("| ")); };
  bool through = false;
  for (int writes = 0; !through && writes < 1000; ++writes) {
    SCOPED_TRACE("full after " + std::to_string(writes) + " writes");
    std::filesystem::copy_file(base, file, std::filesystem::copy_options::overwrite_existing);
    ::unlink((file + ".undo").c_str());
    {
      TFullDisk space;
      auto d = killwork::OpenFile("IXFULL", file, c.MultiUser);
      TVelqorimSQLProcessor p;
      p.DatabaseName = "IXFULL";
      space.Space->WritesBeforeFull = writes;
      space.Space->FullFor = c.FullFor;
      const String error = ErrorOf([&] { killwork::RunSql(p, c.Statement); });
      through = error.empty();
      space.Space->WritesBeforeFull = -1;
      space.Space->FullFor = -1;
      space.Space->Full = false;
      if (!through) {
        // The disk's own error, with one code.
        EXPECT_NE(error.find(std::system_category().message(ENOSPC)), String::npos) << error;
        EXPECT_EQ(error.find(" - Native error: "), error.rfind(" - Native error: ")) << error;
        EXPECT_EQ(Reads(p), Whole) << error;
        EXPECT_EQ(IndexNames("IXFULL"), "tv ") << error;
        EXPECT_EQ(ErrorOf([&] { killwork::RunSql(p, c.Statement); }), "") << "built again after: " << error;
      }
      EXPECT_EQ(Reads(p), Whole);
    }
    const String look = FreshLook(file);
    if (c.FullFor > 0) {
      EXPECT_EQ(look, built);
    } else {
      EXPECT_EQ(withoutPages(look), withoutPages(built));
    }
  }
  EXPECT_TRUE(through);
  ::unlink(base.c_str());
  ::unlink(file.c_str());
  ::unlink((file + ".undo").c_str());
}

INSTANTIATE_TEST_SUITE_P(Indexes, VelqorimIndexBuild,
                         testing::Values(TCase{"CREATE INDEX tx ON t (k)", false, -1},
                                         TCase{"CREATE INDEX tx ON t (k)", true, 1},
                                         TCase{"CREATE INDEX tx ON t (w, k)", false, 1},
                                         TCase{"CREATE INDEX tx ON t (w, k)", true, -1},
                                         TCase{"CREATE UNIQUE INDEX tx ON t (w, k)", false, -1},
                                         TCase{"CREATE UNIQUE INDEX tx ON t (w, k)", true, 1}));

}  // namespace
}  // namespace fulldisk
