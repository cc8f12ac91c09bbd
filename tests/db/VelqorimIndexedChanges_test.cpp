// UPDATE and DELETE find their rows through an index wherever a SELECT would,
// and answer exactly as the path that reads every record did: each change
// runs on a table with indexes and on its twin without any, which reads
// every record.

#include <gtest/gtest.h>

#include "tests/db/DatabaseScriptTest.h"

namespace {

// Text with every "{t}" replaced by Table.
std::string On(std::string Text, const std::string& Table) {
  for (size_t at = Text.find("{t}"); at != std::string::npos; at = Text.find("{t}", at)) Text.replace(at, 3, Table);
  return Text;
}

class VelqorimIndexedChanges : public TDatabaseScriptTest {
 protected:
  // What Statement does to Table: its error code, the rows it changed (also
  // added to Changed), then the table's rows.
  std::string Outcome(const std::string& Statement, const std::string& Table, int64_t* Changed = nullptr) {
    P->FRowsAffected = 0;
    const int code = ErrorOf(On(Statement, Table));
    if (Changed) *Changed += P->FRowsAffected;
    return std::to_string(code) + " changed " + std::to_string(P->FRowsAffected) + "\n" +
           Run(On("SELECT * FROM {t} ORDER BY id, v, s, f, n", Table));
  }
  // Twin tables ti (indexed) and tn (none) of the same rows: NULLs, repeated
  // keys, text in either case, floats.
  void MakeTwins() {
    std::string rows;
    const char* texts[] = {"'abc'", "'ABC'", "'b'", "'Bcd'", "'zz'", "NULL", "'\xc3\xa9t\xc3\xa9'"};
    for (int i = 0; i < 40; ++i)
      rows += std::string(i ? ", (" : "(") + (i % 9 == 4 ? "NULL" : std::to_string(i % 13)) + ", " +
              std::to_string(i * 7 % 11) + ", " + texts[i % 7] + ", " +
              (i % 8 == 5 ? "NULL" : std::to_string((i % 9) / 2.0)) + ", " + texts[(i + 3) % 7] + ")";
    for (const char* t : {"ti", "tn"})
      Run(On("CREATE TABLE {t} (id INTEGER, v INTEGER, s VARCHAR(10), f FLOAT, n VARCHAR(10));"
             "INSERT INTO {t} VALUES " + rows, t));
    Run("CREATE INDEX ti_id ON ti (id); CREATE INDEX ti_v ON ti (v, id); CREATE INDEX ti_s ON ti (s);"
        "CREATE INDEX ti_f ON ti (f DESC); CREATE INDEX ti_n ON ti (n NOCASE)");
  }
  // Runs each statement on both twins: they must do the same. Returns the rows changed in all.
  int64_t ExpectTwinsAlike(const std::vector<std::string>& Statements) {
    int64_t changed = 0;
    for (const std::string& s : Statements) {
      SCOPED_TRACE(s);
      const std::string indexed = Outcome(s, "ti", &changed);
      EXPECT_EQ(indexed, Outcome(s, "tn"));
    }
    return changed;
  }
};
using VelqorimIndexedChangesOnDisk = VelqorimIndexedChanges;

const std::vector<std::string> Changes = {
    "UPDATE {t} SET v = v + 1 WHERE id = 3",
    "UPDATE {t} SET v = 100 WHERE 4 >= id",
    // Keys that move within and past the range they were found in: each row once.
    "UPDATE {t} SET id = id + 2 WHERE id >= 2 AND id < 9",
    "UPDATE {t} SET id = -id WHERE id > 5",
    "UPDATE {t} SET v = 1 WHERE id = 3.0",
    "UPDATE {t} SET v = 2 WHERE id = 7.5",
    "UPDATE {t} SET v = 3 WHERE id = '8'",
    "UPDATE {t} SET v = 4 WHERE s = 'abc'",
    "UPDATE {t} SET v = 5 WHERE s < 'b' AND s > 'A'",
    "UPDATE {t} SET s = 'zzz' WHERE s >= 'b'",
    "UPDATE {t} SET v = 6 WHERE n = 'ABC'",
    "UPDATE {t} SET f = f + 10 WHERE f > 1.5 AND f <= 3",
    "UPDATE {t} SET v = v + 1 WHERE id = 9 AND v > 3",
    "UPDATE {t} SET v = 7 WHERE id = 1 OR id = 2",
    "UPDATE {t} SET v = 8 WHERE v = 4",
    "UPDATE {t} SET v = v * 2 WHERE v >= 5",
    "UPDATE {t} SET v = 0 WHERE id = 999",
    "UPDATE {t} SET v = 9 WHERE id IN (0, -8, 12)",
    "DELETE FROM {t} WHERE id = 10",
    "DELETE FROM {t} WHERE id < 1",
    "DELETE FROM {t} WHERE f <= 1",
    "DELETE FROM {t} WHERE s = 'zzz' AND id > 0",
    "DELETE FROM {t} WHERE id IS NULL",
    "DELETE FROM {t} WHERE v > 0"};

TEST_P(VelqorimIndexedChanges, FindTheRowsReadingEveryRecordFinds) {
  MakeTwins();
  EXPECT_GT(ExpectTwinsAlike(Changes), 60);
}

// With a unique index, the order the rows change in decides whether a row
// meets another's key: the rows an index finds change in the order reading
// every record meets them, as before.
TEST_P(VelqorimIndexedChanges, ChangeTheRowsInTheTablesOwnOrder) {
  for (const bool descending : {true, false}) {
    SCOPED_TRACE(descending ? "inserted from 9 down" : "inserted from 0 up");
    std::string rows;
    for (int i = 0; i < 10; ++i) rows += std::string(i ? ", (" : "(") + std::to_string(descending ? 9 - i : i) + ")";
    Run("CREATE TABLE u (id INTEGER); CREATE UNIQUE INDEX ui ON u (id); INSERT INTO u VALUES " + rows);
    EXPECT_EQ(ErrorOf("UPDATE u SET id = id + 1 WHERE id >= 5"), descending ? 0 : 30400);
    EXPECT_EQ(Run("SELECT id FROM u ORDER BY id"),
              descending ? "0\n1\n2\n3\n4\n6\n7\n8\n9\n10\n" : "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n");
    Run("DROP TABLE u");
  }
}

// Inside a transaction the index holds the transaction's own changes; a
// rollback takes back what the changes found through it.
TEST_P(VelqorimIndexedChangesOnDisk, FindTheTransactionsOwnRowsAndRollBack) {
  MakeTwins();
  const std::string before = Outcome("SELECT 1 FROM {t}", "ti");
  ASSERT_EQ(before, Outcome("SELECT 1 FROM {t}", "tn"));
  Run("START TRANSACTION");
  EXPECT_GT(ExpectTwinsAlike({"INSERT INTO {t} VALUES (50, 1, 'q', 1.5, 'q'), (50, 2, NULL, NULL, 'Q')",
                              "UPDATE {t} SET v = v + 10 WHERE id = 50", "UPDATE {t} SET id = 51 WHERE id = 50",
                              "DELETE FROM {t} WHERE id = 3", "UPDATE {t} SET v = 3 WHERE id = 51 AND v > 11",
                              "DELETE FROM {t} WHERE id >= 51", "UPDATE {t} SET id = id - 1 WHERE id > 4"}),
            20);
  ExpectTwinsAlike(Changes);
  Run("ROLLBACK");
  EXPECT_EQ(Outcome("SELECT 1 FROM {t}", "ti"), before);
  EXPECT_EQ(Outcome("SELECT 1 FROM {t}", "tn"), before);
}

// TEMP tables take no UPDATE or DELETE.
INSTANTIATE_TEST_SUITE_P(Databases, VelqorimIndexedChanges, ::testing::Values("MEMORY", "disk"));
INSTANTIATE_TEST_SUITE_P(Databases, VelqorimIndexedChangesOnDisk, ::testing::Values("disk"));

}  // namespace
