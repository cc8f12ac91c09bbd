// An UPDATE that moves every key of an index: the file keeps about the size
// of the data it holds, and the rows and the index answer the new values.
// Each row's key leaves its index leaf and comes back to it; a leaf merged
// up to the brim by the delete was split again by the insert, and every such
// split took a new page while the merged one was freed only at the commit.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "db/sql/VelqorimQuery.h"
#include "tests/db/ScratchDiskDatabase.h"
#include "tests/db_sql/DbTestUtil.h"

namespace {

constexpr int Rows = 4000;

struct TKeyMove {
  const char* Name;
  const char* Set;       // the UPDATE's assignment to v
  const char* NewV;      // v after it, in terms of id
  int Low, High;         // the range of v after it
  bool SecondIndex;      // an index on id beside the one on v
};

void PrintTo(const TKeyMove& Move, std::ostream* Out) { *Out << Move.Name; }

class VelqorimUpdateSpace : public ::testing::TestWithParam<TKeyMove> {
 protected:
  std::unique_ptr<TVelqorimQuery> Query(const String& Text) {
    auto q = std::make_unique<TVelqorimQuery>(nullptr);
    q->SetDatabaseName(TScratchDiskDatabase::Name);
    q->SQL().SetText(Text);
    return q;
  }
  int Count(const String& Where) {
    auto q = Query("SELECT COUNT(*) AS n FROM t WHERE " + Where);
    q->Open();
    return q->FieldByName("N")->AsInteger();
  }
  uintmax_t FileSize() const { return std::filesystem::file_size(Disk.File); }

  TStarted Started;
  TScratchDiskDatabase Disk;
};

TEST_P(VelqorimUpdateSpace, KeysMovedByOneUpdateKeepTheFileSmallAndTheRowsRight) {
  const TKeyMove& move = GetParam();
  Query("CREATE TABLE t (id INTEGER, v INTEGER); CREATE INDEX tv ON t (v)")->ExecSQL();
  if (move.SecondIndex) Query("CREATE INDEX tid ON t (id)")->ExecSQL();
  for (int from = 0; from < Rows; from += 500) {
    String sql = "INSERT INTO t VALUES ";
    for (int i = from; i < from + 500; ++i)
      sql += (i > from ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i) + ")";
    Query(sql)->ExecSQL();
  }
  const uintmax_t before = FileSize();

  auto update = Query(String("UPDATE t SET v = ") + move.Set);
  update->ExecSQL();
  EXPECT_EQ(update->RowsAffected(), Rows);
  const uintmax_t after = FileSize();
  EXPECT_LE(after, 2 * before) << "the file grew from " << before << " to " << after << " bytes";

  EXPECT_EQ(Count(String("v = ") + move.NewV), Rows);
  // Through the index on v: every row once, at its new key.
  EXPECT_EQ(Count("v >= " + std::to_string(move.Low) + " AND v <= " + std::to_string(move.High)), Rows);
  EXPECT_EQ(Count("v > " + std::to_string(move.High)), 0);
  EXPECT_EQ(Count("v < " + std::to_string(move.Low)), 0);
  if (move.SecondIndex) {
    EXPECT_EQ(Count("id >= 0 AND id < " + std::to_string(Rows)), Rows);
  }
}

INSTANTIATE_TEST_SUITE_P(KeyMoves, VelqorimUpdateSpace,
                         ::testing::Values(TKeyMove{"Up", "v + 1", "id + 1", 1, Rows, false},
                                           TKeyMove{"Down", "v - 1", "id - 1", -1, Rows - 2, false},
                                           TKeyMove{"Negated", "-v", "-id", 1 - Rows, 0, false},
                                           TKeyMove{"UpTwoIndexes", "v + 1", "id + 1", 1, Rows, true},
                                           TKeyMove{"DownTwoIndexes", "v - 1", "id - 1", -1, Rows - 2, true},
                                           TKeyMove{"NegatedTwoIndexes", "-v", "-id", 1 - Rows, 0, true}),
                         [](const auto& Info) { return String(Info.param.Name); });

// Thirty UPDATEs that move every key of an index, in one transaction: the
// pages a statement took and freed are taken again by the next ones, so the
// file ends up about as large as after one such UPDATE, and the rows and the
// index answer the last values (an even count of negations: the first ones).
TEST(VelqorimTransactionSpace, UpdatesOfOneTransactionTakeAgainThePagesEarlierOnesFreed) {
  TStarted started;
  TScratchDiskDatabase disk;
  auto exec = [](const String& Sql) {
    TVelqorimQuery q(nullptr);
    q.SetDatabaseName(TScratchDiskDatabase::Name);
    q.SQL().SetText(Sql);
    q.ExecSQL();
  };
  auto count = [](const String& Where) {
    TVelqorimQuery q(nullptr);
    q.SetDatabaseName(TScratchDiskDatabase::Name);
    q.SQL().SetText("SELECT COUNT(*) AS n FROM t WHERE " + Where);
    q.Open();
    return q.FieldByName("N")->AsInteger();
  };
  exec("CREATE TABLE t (id INTEGER, v INTEGER); CREATE INDEX tv ON t (v)");
  for (int from = 0; from < Rows; from += 500) {
    String sql = "INSERT INTO t VALUES ";
    for (int i = from; i < from + 500; ++i)
      sql += (i > from ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(i) + ")";
    exec(sql);
  }
  auto size = [&] { return std::filesystem::file_size(disk.File); };
  exec("START TRANSACTION; UPDATE t SET v = -v; COMMIT");
  const uintmax_t afterOne = size();
  exec("START TRANSACTION");
  for (int i = 0; i < 30; ++i) exec("UPDATE t SET v = -v");
  exec("COMMIT");
  const uintmax_t afterThirty = size();
  EXPECT_LE(afterThirty, 2 * afterOne) << "one UPDATE left " << afterOne << " bytes, thirty " << afterThirty;
  EXPECT_EQ(count("v = -id"), Rows);
  EXPECT_EQ(count("v >= " + std::to_string(1 - Rows) + " AND v <= 0"), Rows);
  EXPECT_EQ(count("v > 0"), 0);
}

}  // namespace
