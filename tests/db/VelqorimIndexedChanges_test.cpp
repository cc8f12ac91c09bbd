// UPDATE and DELETE find their rows through an index wherever a SELECT would,
// and an IN list of constants is looked up: both answer exactly as the paths
// that read every record and compare every term did. Each change runs on a
// table with indexes and on its twin without any, which reads every record;
// each IN runs as written and with a term added that is no constant (a NULL,
// which equals nothing), which compares the terms in turn.

#include <gtest/gtest.h>

#include <random>

#include "db/sql/VelqorimRowStorage.h"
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
    // And rows of NULLs, which every index keeps at its start, out of every range with a lower bound: the
    // ranges then hold a small share of the table, which the search reads through its index.
    for (int i = 0; i < 80; ++i) rows += ", (NULL, NULL, NULL, NULL, NULL)";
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
    // Both columns of a two-column index named: its first one bounds the range.
    "UPDATE {t} SET id = id + 20, v = v - 1 WHERE v = 3 AND id >= 2",
    "DELETE FROM {t} WHERE v > 6 AND id < 5 AND id > 0",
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
// every record meets them, as before. A key met half-way through refuses the
// statement, and the rows it changed before are as they were. (Rows of keys
// below the range, after those, keep the range to a share of the table that
// the search reads through the index.)
TEST_P(VelqorimIndexedChanges, ChangeTheRowsInTheTablesOwnOrder) {
  const struct {
    std::vector<int> Inserted;
    int Code;
  } cases[] = {{{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, 0},
               {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 30400},
               {{0, 1, 2, 3, 4, 9, 8, 7, 5, 6}, 30400}};
  for (const auto& c : cases) {
    std::string rows;
    for (const int id : c.Inserted) rows += std::string(rows.empty() ? "(" : ", (") + std::to_string(id) + ")";
    SCOPED_TRACE(rows);
    for (int id = -1; id >= -30; --id) rows += ", (" + std::to_string(id) + ")";
    Run("CREATE TABLE u (id INTEGER); CREATE UNIQUE INDEX ui ON u (id); INSERT INTO u VALUES " + rows);
    EXPECT_EQ(ErrorOf("UPDATE u SET id = id + 1 WHERE id >= 5"), c.Code);
    EXPECT_EQ(Run("SELECT id FROM u WHERE id >= 0 ORDER BY id"),
              c.Code ? "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n" : "0\n1\n2\n3\n4\n6\n7\n8\n9\n10\n");
    Run("DROP TABLE u");
  }
}

// A range that holds much of its table costs more read through its index
// (a step in the index and a look-up of the record for each row) than a walk
// of the whole table: the statement then walks, and a narrow range is read
// through the index; counted by the records each reads, for SELECT, UPDATE
// and DELETE, with ranges of both bounds or one, an equality on an index
// that is not unique, and a descending index.
TEST_P(VelqorimIndexedChanges, ReadARangeOfMuchOfTheTableByWalkingIt) {
  std::string rows;
  for (int i = 0; i < 1000; ++i)
    rows += std::string(i ? ", (" : "(") + std::to_string(i * 7 % 1000) + ", " + std::to_string(i * 7 % 1000) + ", " +
            (i % 50 ? "1" : "2") + ", 0)";
  Run("CREATE TABLE r (id INTEGER, d INTEGER, g INTEGER, v INTEGER); CREATE UNIQUE INDEX ri ON r (id);"
      "CREATE INDEX rd ON r (d DESC); CREATE INDEX rg ON r (g); INSERT INTO r VALUES " + rows);
  const struct {
    const char* Statement;
    uint64_t Read;
  } cases[] = {{"SELECT COUNT(v) FROM r WHERE id >= 950", 50},
               {"SELECT COUNT(v) FROM r WHERE id >= 50", 1000},
               {"SELECT COUNT(v) FROM r WHERE id < 30", 30},
               {"SELECT COUNT(v) FROM r WHERE id <= 899", 1000},
               {"SELECT COUNT(v) FROM r WHERE id > 100 AND id <= 200", 100},
               {"SELECT COUNT(v) FROM r WHERE 10 < id AND id < 990", 1000},
               {"SELECT COUNT(v) FROM r WHERE id = 500", 1},
               {"SELECT COUNT(v) FROM r WHERE d >= 980", 20},
               {"SELECT COUNT(v) FROM r WHERE d < 900", 1000},
               {"SELECT COUNT(v) FROM r WHERE g = 2", 20},
               {"SELECT COUNT(v) FROM r WHERE g = 1", 1000},
               {"UPDATE r SET v = v + 1 WHERE id >= 960", 40},
               {"UPDATE r SET v = v + 1 WHERE id >= 40", 1000},
               {"UPDATE r SET v = v + 1 WHERE g = 1", 1000},
               {"DELETE FROM r WHERE id >= 990", 10},
               {"DELETE FROM r WHERE id < 800", 990}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Statement);
    AOWork = TVelqorimAOWork();
    Run(c.Statement);
    EXPECT_EQ(AOWork.RowsRead, c.Read);
  }
  AOWork = TVelqorimAOWork();
  EXPECT_EQ(Run("SELECT COUNT(*), SUM(v), MIN(id), MAX(id) FROM r"), "190|406|800|989\n");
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

class VelqorimInList : public TDatabaseScriptTest {
 protected:
  // Query with its IN list's ")" (the last one) preceded by a term that is no
  // constant and equals nothing: its terms are then compared in turn.
  static std::string InTurn(const std::string& Query) {
    const size_t close = Query.rfind(')');
    return Query.substr(0, close) + ", CAST(NULL AS INTEGER)" + Query.substr(close);
  }
  // The rows, or the error code, of Query.
  std::string Answer(const std::string& Query) {
    try {
      return Run(Query);
    } catch (const EABSException& e) {
      return "error " + std::to_string(e.NativeError);
    }
  }
  void ExpectAsInTurn(const std::string& Query) {
    SCOPED_TRACE(Query);
    EXPECT_EQ(Answer(Query), Answer(InTurn(Query)));
  }
};

// Types mixed on either side, NULLs on either side, repeated terms, text in
// either case and with accents, values a term does not convert to (an error
// where comparing in turn meets it), lists of hundreds of terms.
TEST_P(VelqorimInList, AnswersAsComparingTheTermsInTurn) {
  for (const char* t : {"w", "w2"})
    Run(On("CREATE TABLE {t} (i INTEGER, g LARGEINT, f FLOAT, c CURRENCY, s VARCHAR(20), ws WIDESTRING(20),"
           " d DATE, b LOGICAL);"
           "INSERT INTO {t} VALUES (1, 5000000000, 1.5, 1.25, 'abc', 'abc', '2020-01-01', TRUE),"
           " (2, 2, 2.25, 2, 'ABC', '\xc3\xa9t\xc3\xa9', '2021-06-30', FALSE),"
           " (3, -3, -3, -3, 'b ', '\xc3\x89T\xc3\x89', '1999-12-31', TRUE),"
           " (-3, 3, 0.1, 0, 'xyz', 'XYZ', '2020-01-02', FALSE),"
           " (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
           " (10, 10, 10, 10, '10', '10', '2010-10-10', NULL),"
           " (0, 0, 0, 0, '', '', NULL, TRUE)",
           t));
  const char* const lists[] = {
      "i IN (1, 2, 3)", "i IN (3, 1, 1, 2, 3)", "i IN (1.0, 2.5, -3)", "i IN ('1', '2', '10')",
      "i IN ('1', 2, 3.0)", "i IN (NULL, 2)", "i NOT IN (NULL, 2)", "i NOT IN (1, 2, 3)", "i IN (-3 + 6, 2 * 5)",
      "g IN (5000000000, 3, 1)", "g IN (5000000000.0, -3)", "f IN (1, 1.5, 2.25)", "f IN ('1.5', '-3')",
      "f IN (0.1)", "c IN (1.25, 2, -3)", "s IN ('abc', 'XYZ')", "s IN ('b', 'b ', 'B ')", "s IN (1, 2, 10)",
      "s NOT IN ('ABC', NULL)", "ws IN ('abc', '\xc3\xa9t\xc3\xa9')", "ws IN ('xyz', 10)",
      "d IN ('2020-01-01', '2021-06-30')", "d IN ('2020-01-01', 'garbage')", "d IN (DATE '1999-12-31')",
      "b IN (TRUE)", "b NOT IN (FALSE, NULL)", "i + 0.5 IN (1.5, 2.5)", "s || 'x' IN ('ABCX', 'b x')",
      "i IN (1, 2) AND s NOT IN ('abc')", "i IN (1 / 0, 1)", "i IN (1, 1 / 0)"};
  for (const char* c : lists) ExpectAsInTurn(std::string("SELECT i, s FROM w WHERE ") + c + " ORDER BY i, s");
  std::mt19937 rnd(122);
  const char* const words[] = {"abc", "ABC", "Abc", "xyz", "b", "b ", "10", "zz", "\xc3\xa9t\xc3\xa9", "q"};
  for (int round = 0; round < 4; ++round) {
    std::string numbers, texts;
    for (int k = 0; k < 300; ++k) {
      const int n = static_cast<int>(rnd() % 41) - 20;
      numbers += (k ? ", " : "") + (rnd() % 4 == 0 ? std::to_string(n) + ".5" : std::to_string(n));
      texts += std::string(k ? ", '" : "'") + words[rnd() % 10] + "'";
    }
    for (const char* column : {"i", "g", "f", "c", "s"})
      ExpectAsInTurn(std::string("SELECT i, s FROM w WHERE ") + column + " IN (" + numbers + ") ORDER BY i, s");
    for (const char* column : {"s", "ws", "i"})
      ExpectAsInTurn(std::string("SELECT i, s FROM w WHERE ") + column + " NOT IN (" + texts + ") ORDER BY i, s");
  }
  // The changes find the rows the queries do: each on w as written, on its twin in turn.
  for (const char* change :
       {"UPDATE {t} SET i = i + 100 WHERE s IN ('ABC', 'xyz', 7)", "DELETE FROM {t} WHERE f IN (0.1, 10, -3)"}) {
    SCOPED_TRACE(change);
    Run(On(change, "w"));
    Run(InTurn(On(change, "w2")));
    EXPECT_EQ(Run("SELECT * FROM w ORDER BY i"), Run("SELECT * FROM w2 ORDER BY i"));
  }
  EXPECT_EQ(Run("SELECT i FROM w ORDER BY i"), "NULL\n0\n101\n102\n");
}

// The dialect's rules, as written and compared in turn: a NULL term equals
// nothing, so that IN without a match is False, not NULL (NOT of it holds)
// and NOT IN holds; a NULL value answers NULL either way; text compares
// ignoring case; a repeated term is one term.
TEST_P(VelqorimInList, KeepsTheDialectsRulesForNullsCaseAndRepeats) {
  Run("CREATE TABLE r (k INTEGER, s VARCHAR(10));"
      "INSERT INTO r VALUES (1, 'abc'), (2, 'ABC'), (3, 'b'), (NULL, NULL)");
  const struct {
    const char* Condition;
    const char* Keys;
  } cases[] = {{"k IN (1, NULL)", "1\n"},
               {"NOT k IN (1, NULL)", "2\n3\n"},
               {"k NOT IN (1, NULL)", "2\n3\n"},
               {"k IN (NULL)", ""},
               {"k NOT IN (NULL, NULL)", "1\n2\n3\n"},
               {"NOT k NOT IN (1, 2)", "1\n2\n"},
               {"k IN (3, 1, 3, 1, 1)", "1\n3\n"},
               {"k IN ('2', 3.0, 1.5)", "2\n3\n"},
               {"s IN ('ABC')", "1\n2\n"},
               {"s NOT IN ('Abc', 'abc', 'aBC', NULL)", "3\n"},
               {"s IN ('B', NULL)", "3\n"}};
  for (const auto& c : cases) {
    const std::string query = std::string("SELECT k FROM r WHERE ") + c.Condition + " ORDER BY k";
    SCOPED_TRACE(query);
    EXPECT_EQ(Answer(query), c.Keys);
    EXPECT_EQ(Answer(InTurn(query)), c.Keys);
  }
}

// TEMP tables take no UPDATE or DELETE.
INSTANTIATE_TEST_SUITE_P(Databases, VelqorimIndexedChanges, ::testing::Values("MEMORY", "disk"));
INSTANTIATE_TEST_SUITE_P(Databases, VelqorimIndexedChangesOnDisk, ::testing::Values("disk"));
INSTANTIATE_TEST_SUITE_P(Databases, VelqorimInList, ::testing::Values("MEMORY", "disk"));

}  // namespace
