// A table component walks rows its own transaction inserted, while later
// statements of that transaction delete rows around it and insert into
// another table. Once a statement is over, the pages the transaction took and
// freed are taken again by the next ones, here by the other table's rows and
// index, and b's BLOB values take the pages of a's. The walk goes on as over
// a page another process emptied, freed or gave away: it reads only the
// table's own rows that are left, each once, in its order, and reports the end
// only at the table's end; a BLOB read of its deleted row never reads the
// pages its value had.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "db/sql/VelqorimQuery.h"
#include "db/sql/VelqorimTable.h"
#include "tests/db/ScratchDiskDatabase.h"
#include "tests/db_sql/DbTestUtil.h"

namespace takenagain {

void RunSql(const String& Sql) {
  TVelqorimQuery q(nullptr);
  q.SetDatabaseName(TScratchDiskDatabase::Name);
  q.SQL().SetText(Sql);
  q.ExecSQL();
}

constexpr int RowCount = 400;

// Rows First .. First + RowCount - 1 of table Name: v fills about a sixth of
// a page with the table's name, and every tenth row's BLOB c takes pages of
// its own with it.
void InsertRows(const String& Name, int First) {
  const String pad(150, Name[0]);
  String sql = "INSERT INTO " + Name + " VALUES ";
  for (int i = 0; i < RowCount; ++i)
    sql += (i > 0 ? ", (" : "(") + std::to_string(First + i) + ", '" + pad + "', NULL)";
  RunSql(sql);
  TVelqorimQuery q(nullptr);
  q.SetDatabaseName(TScratchDiskDatabase::Name);
  q.SQL().SetText("UPDATE " + Name + " SET c = :c WHERE id = :id");
  for (int i = 0; i < RowCount; i += 10) {
    q.ParamByName("id")->SetAsInteger(First + i);
    q.ParamByName("c")->SetAsString(String(9000, Name[0]));
    q.ExecSQL();
  }
}

struct TWalkOrder {
  const char* Name;
  const char* IndexName;  // empty: the table's physical order
  bool Refresh;           // the component reads its row again instead of its first step
};

void PrintTo(const TWalkOrder& Order, std::ostream* Out) {
  *Out << Order.Name;
}

class VelqorimWalkOverPagesTakenAgain : public ::testing::TestWithParam<TWalkOrder> {};

TEST_P(VelqorimWalkOverPagesTakenAgain, ReadsOnlyTheTableRowsLeft) {
  const TWalkOrder& order = GetParam();
  TStarted started;
  TScratchDiskDatabase disk;
  RunSql(
      "CREATE TABLE a (id INTEGER, v VARCHAR(200), c BLOB); CREATE INDEX ai ON a (id);"
      "CREATE TABLE b (id INTEGER, v VARCHAR(200), c BLOB); CREATE INDEX bi ON b (id)");
  RunSql("START TRANSACTION");
  InsertRows("a", 0);
  TVelqorimTable walk(nullptr);
  walk.SetDatabaseName(TScratchDiskDatabase::Name);
  walk.SetTableName("a");
  if (*order.IndexName != '\0') walk.SetIndexName(order.IndexName);
  walk.Open();
  for (walk.First(); !walk.Eof() && walk.FieldByName("ID")->AsInteger() != 100;) walk.Next();
  ASSERT_FALSE(walk.Eof());
  // Empties the pages around the walk's row; b's rows and index take them.
  RunSql("DELETE FROM a WHERE id >= 50 AND id < 350");
  InsertRows("b", 1000);
  // The walk's row is gone, and the pages of its BLOB hold b's values now.
  const String gone = walk.FieldByName("C")->AsString();
  EXPECT_TRUE(gone.empty() || gone == String(9000, 'a')) << gone.substr(0, 20);
  // A refresh, or the BLOB's read, finds the row gone: the component stands
  // on the next row left.
  const int at = walk.FieldByName("ID")->AsInteger();
  EXPECT_TRUE(at == 100 || at == 350) << at;
  if (order.Refresh) {
    walk.Refresh();
  } else if (at == 100) {
    walk.Next();
  }
  std::vector<int> after;
  for (; !walk.Eof() && after.size() <= RowCount; walk.Next()) {
    EXPECT_EQ(walk.FieldByName("V")->AsString(), String(150, 'a'))
        << "row " << walk.FieldByName("ID")->AsInteger();
    after.push_back(walk.FieldByName("ID")->AsInteger());
  }
  RunSql("COMMIT");
  // Physical order here is the order of insertion: in either order the walk
  // goes on with the rows left beyond its own, 350 to 399, each once.
  std::vector<int> rest;
  for (int id = 350; id < RowCount; ++id) rest.push_back(id);
  EXPECT_EQ(after, rest);
}

INSTANTIATE_TEST_SUITE_P(Orders, VelqorimWalkOverPagesTakenAgain,
                         ::testing::Values(TWalkOrder{"Physical", "", false},
                                           TWalkOrder{"PhysicalRefreshed", "", true},
                                           TWalkOrder{"ById", "ai", false},
                                           TWalkOrder{"ByIdRefreshed", "ai", true}),
                         [](const auto& Info) { return String(Info.param.Name); });

// Opens table a through Table and goes to its row 100; false if there is none.
bool OpenOnRow100(TVelqorimTable& Table) {
  Table.SetDatabaseName(TScratchDiskDatabase::Name);
  Table.SetTableName("a");
  Table.Open();
  for (Table.First(); !Table.Eof() && Table.FieldByName("ID")->AsInteger() != 100;) Table.Next();
  return !Table.Eof();
}

// The table component stands on row 100 of a; a later statement of its own
// transaction deletes the row. Reading the record's fields in turn shows one
// row: the BLOB reads find the row gone and answer empty, and the component
// moves on to the next row left only at its next step.
TEST(VelqorimBlobReadOfRowGone, FieldsReadInTurnAreOfOneRow) {
  TStarted started;
  TScratchDiskDatabase disk;
  RunSql("CREATE TABLE a (id INTEGER, c1 MEMO, c2 MEMO)");
  String sql = "INSERT INTO a VALUES ";
  for (int i = 0; i < RowCount; ++i) {
    const String n = std::to_string(i);
    sql += (i > 0 ? ", (" : "(") + n + ", 'one-" + n + "', 'two-" + n + "')";
  }
  RunSql(sql);
  RunSql("START TRANSACTION");
  TVelqorimTable walk(nullptr);
  ASSERT_TRUE(OpenOnRow100(walk));
  RunSql("DELETE FROM a WHERE id >= 50 AND id < 350");
  const std::vector<String> read = {walk.FieldByName("ID")->AsString(), walk.FieldByName("C1")->AsString(),
                                    walk.FieldByName("C2")->AsString(), walk.FieldByName("ID")->AsString()};
  EXPECT_EQ(read, (std::vector<String>{"100", "", "", "100"}));
  walk.Next();
  ASSERT_FALSE(walk.Eof());
  EXPECT_EQ(walk.FieldByName("ID")->AsInteger(), 350);
  EXPECT_EQ(walk.FieldByName("C1")->AsString(), "one-350");
  EXPECT_EQ(walk.FieldByName("C2")->AsString(), "two-350");
  RunSql("ROLLBACK");
}

// The component edits row 100 of a; a later statement of the same
// transaction deletes the row and b's rows take its BLOB's pages. A BLOB the
// edit has not changed reads the row as stored now (gone: empty), never b's
// value or a damaged page; one the edit changed reads the edit's value; the
// post is refused as for any row deleted under an edit.
TEST(VelqorimBlobReadOfRowGone, EditReadsTheRowAsStoredNow) {
  for (const int size : {200, 9000}) {
    SCOPED_TRACE(size);
    TStarted started;
    TScratchDiskDatabase disk;
    RunSql(
        "CREATE TABLE a (id INTEGER, v VARCHAR(20), c BLOB, d BLOB);"
        "CREATE TABLE b (id INTEGER, v VARCHAR(20), c BLOB, d BLOB)");
    RunSql("START TRANSACTION");
    const auto fill = [size](const String& Name, char Value) {
      const String big(static_cast<size_t>(size), Value);
      String sql = "INSERT INTO " + Name + " VALUES ";
      for (int i = 0; i < RowCount; ++i)
        sql += (i > 0 ? ", (" : "(") + std::to_string(i) + ", '" + Name + "', '" + big + "', 'd')";
      RunSql(sql);
    };
    fill("a", 'A');
    TVelqorimTable edit(nullptr);
    ASSERT_TRUE(OpenOnRow100(edit));
    edit.Edit();
    edit.FieldByName("D")->SetAsString("mine");
    RunSql("DELETE FROM a WHERE id >= 50 AND id < 350");
    fill("b", 'B');
    String c;
    EXPECT_NO_THROW(c = edit.FieldByName("C")->AsString());
    EXPECT_EQ(c, "") << c.substr(0, 20);
    EXPECT_EQ(edit.FieldByName("D")->AsString(), "mine");
    EXPECT_EQ(edit.FieldByName("ID")->AsInteger(), 100);
    EXPECT_ANY_THROW(edit.Post());
    edit.Cancel();
    RunSql("ROLLBACK");
  }
}

}  // namespace takenagain
