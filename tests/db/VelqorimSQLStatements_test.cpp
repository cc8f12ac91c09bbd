// The statements' forms and their answers: joins by USING and NATURAL,
// INSERT ... SELECT as one batch on a database file, UPDATE's columns and its
// row-subquery form, column definitions (sizes, autoincrement options, the
// clock's defaults), and the codes of what each statement refuses.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "db/sql/VelqorimQuery.h"
#include "db/sql/VelqorimTable.h"
#include "db/storage/VelqorimDiskEngine.h"
#include "tests/db/DatabaseScriptTest.h"

namespace {

using VelqorimSQLStatements = TDatabaseScriptTest;
// What only a database file has.
using VelqorimSQLStatementsOnDisk = TDatabaseScriptTest;

// USING and NATURAL join on the named (or common) columns: three rows meet,
// and an outer join keeps the right side's values where they meet.
TEST_P(VelqorimSQLStatements, JoinsByUsingAndNatural) {
  Run("CREATE TABLE x (k INTEGER, a VARCHAR(5)); INSERT INTO x VALUES (1, 'p'), (2, 'q'), (3, 'r'), (4, 's');"
      "CREATE TABLE y (k INTEGER, b VARCHAR(5)); INSERT INTO y VALUES (1, 'one'), (2, 'two'), (3, 'three'), (9, 'n');"
      "CREATE TABLE z (k INTEGER, c INTEGER); INSERT INTO z VALUES (1, 10), (3, 30)");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM x NATURAL JOIN y"), "3\n");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM x JOIN y USING (k)"), "3\n");
  EXPECT_EQ(Run("SELECT x.k, b FROM x LEFT JOIN y USING (k) ORDER BY 1"), "1|one\n2|two\n3|three\n4|NULL\n");
  EXPECT_EQ(Run("SELECT y.k, a FROM x RIGHT OUTER JOIN y USING (k) ORDER BY 1"), "1|p\n2|q\n3|r\n9|NULL\n");
  EXPECT_EQ(Run("SELECT a, b, c FROM x JOIN y USING (k) JOIN z USING (k) ORDER BY c"), "p|one|10\nr|three|30\n");
  EXPECT_EQ(Run("SELECT a, c FROM x NATURAL LEFT JOIN z ORDER BY a"), "p|10\nq|NULL\nr|30\ns|NULL\n");
  // No common name: a cross join.
  EXPECT_EQ(Run("SELECT COUNT(*) FROM (SELECT a FROM x) s NATURAL JOIN (SELECT b FROM y) t"), "16\n");
  // Both sides' columns stay, the repeated names numbered as the join gives them.
  EXPECT_EQ(Run("SELECT * FROM x JOIN y USING (k) WHERE x.k = 1"), "1|p|1|one\n");
  std::string text;
  EXPECT_EQ(ErrorOf("SELECT * FROM x JOIN y USING (zz)", &text), 10331);
  EXPECT_EQ(text, "Invalid field for join operation. Table name = '', FieldName = 'zz', i = 0, FieldExists = 0");
  EXPECT_EQ(ErrorOf("SELECT * FROM x JOIN y USING (a)"), 10332);
  EXPECT_EQ(ErrorOf("SELECT * FROM x JOIN y USING k"), 30167);
}

// INSERT ... SELECT on a database file goes in as one batch: a failing row
// leaves none of the rows before it. Elsewhere the rows before it are taken
// back all the same.
TEST_P(VelqorimSQLStatements, InsertSelectIsOneBatch) {
  Run("CREATE TABLE s (a INTEGER, b VARCHAR(5)); INSERT INTO s VALUES (1, 'a'), (2, 'b'), (3, NULL), (4, 'd');"
      "CREATE TABLE d (a INTEGER, b VARCHAR(5) NOT NULL)");
  std::string text;
  EXPECT_EQ(ErrorOf("INSERT INTO d SELECT a, b FROM s ORDER BY a", &text), 30400);
  EXPECT_NE(text.find("cannot be null"), std::string::npos) << text;
  EXPECT_EQ(Run("SELECT COUNT(*) FROM d"), "0\n");
  P->PrepareStatement("INSERT INTO d SELECT a, b FROM s WHERE b IS NOT NULL");
  P->ExecuteQuery();
  EXPECT_EQ(P->FRowsAffected, 3);
  // A statement may insert into the table it reads: the rows are read first.
  Run("INSERT INTO d (SELECT * FROM d)");
  EXPECT_EQ(Run("SELECT COUNT(*), SUM(a) FROM d"), "6|14\n");
  // The column list takes the source's columns in order; a row may leave the last fields out.
  Run("DELETE FROM d; INSERT INTO d (b, a) (SELECT b, a FROM s WHERE a = 1); INSERT INTO s VALUES (7)");
  EXPECT_EQ(Run("SELECT a, b FROM d"), "1|a\n");
  EXPECT_EQ(Run("SELECT a, b FROM s WHERE a = 7"), "7|NULL\n");
  EXPECT_EQ(ErrorOf("INSERT INTO d SELECT a, b, a FROM s"), 20259);
}

// SET names a column of the table, or qualifies it with the table's own
// name; the row-subquery form sets several columns from one row.
TEST_P(VelqorimSQLStatements, UpdateColumnsAndRowSubquery) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER); INSERT INTO t VALUES (1, 10), (2, 20), (3, 30);"
      "CREATE TABLE u (k INTEGER, x INTEGER, y INTEGER); INSERT INTO u VALUES (1, 100, 101), (2, 200, 201)");
  std::string text;
  EXPECT_EQ(ErrorOf("UPDATE t SET zz.a = 5", &text), 30221);
  EXPECT_EQ(text, "Token '=' expected, but '.' found at line 1, column 16");
  EXPECT_EQ(ErrorOf("UPDATE t x SET x.a = 5"), 30221);
  EXPECT_EQ(Run("SELECT SUM(a) FROM t"), "6\n");  // nothing changed
  Run("UPDATE t AS w PASSWORD 'p' SET t.a = w.a + 1 WHERE w.b = 10");
  EXPECT_EQ(Run("SELECT a FROM t ORDER BY b"), "2\n2\n3\n");
  Run("UPDATE t SET (a, b) = (SELECT x, y FROM u WHERE k = 1) WHERE b = 20");
  EXPECT_EQ(Run("SELECT a, b FROM t ORDER BY b"), "2|10\n3|30\n100|101\n");
  // The subquery reads the row being changed.
  Run("UPDATE t SET (b) = (SELECT x FROM u WHERE u.k = t.a)");
  EXPECT_EQ(Run("SELECT a, b FROM t ORDER BY a"), "2|200\n3|NULL\n100|NULL\n");
  ExpectCodes({
      {"UPDATE", 30161},
      {"UPDATE (a) SET a = 1", 30217},
      {"UPDATE t a = 1", 30220},
      {"UPDATE t SET a 1", 30221},
      {"UPDATE t SET a = 1 b = 2", 30222},
      {"UPDATE t SET a = 1,", 30223},
      {"UPDATE t SET (a, b = 1)", 30494},
      {"UPDATE t SET (a, b) (SELECT x, y FROM u)", 30495},
      {"UPDATE t SET (a, b) = (SELECT x FROM u WHERE k = 1)", 30359},
      {"UPDATE t PASSWORD 5 SET a = 1", 30238},
      {"UPDATE t AS SET a = 1", 30177},
      {"DELETE FROM t x PASSWORD 5", 30178},
      {"DROP TABLE t PASSWORD x", 30238},
  });
}

// A failing row of an UPDATE on a database file leaves every row as it was,
// after the batch was tried again the set number of times.
TEST_P(VelqorimSQLStatementsOnDisk, FailedUpdateBatchIsRetried) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(5) NOT NULL); INSERT INTO t VALUES (1, 'x'), (2, 'y'), (3, 'z')");
  RetryConfig().BatchRetryCount = 4;
  RetryConfig().BatchRetryDelayMS = 30;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf("UPDATE t SET b = CASE WHEN a = 2 THEN NULL ELSE 'new' END"), 30400);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(3 * 30));
  EXPECT_EQ(Run("SELECT b FROM t ORDER BY a"), "x\ny\nz\n");
}

// The clock's words as a default are evaluated for each row, not once at CREATE.
TEST_P(VelqorimSQLStatements, ClockDefaultsAreEvaluatedPerRow) {
  Run("CREATE TABLE c (n INTEGER, t TIMESTAMP DEFAULT CURRENT_TIMESTAMP, d DATE DEFAULT CURRENT_DATE,"
      " w DATETIME DEFAULT NOW)");
  Run("INSERT INTO c (n) VALUES (1)");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Run("INSERT INTO c (n) VALUES (2)");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM c WHERE t IS NULL OR d IS NULL OR w IS NULL"), "0\n");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM c a, c b WHERE a.n = 1 AND b.n = 2 AND b.t > a.t AND b.w > a.w"), "1\n");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM c WHERE d = CURRENT_DATE OR d = CURRENT_DATE - 1"), "2\n");
  Run("ALTER TABLE c ADD (e DATE DEFAULT CURRENT_DATE); INSERT INTO c (n) VALUES (3)");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM c WHERE n = 3 AND e IS NOT NULL"), "1\n");
}

// Column definitions: sizes where the type needs one, autoincrement options,
// and the codes of what a definition refuses.
TEST_P(VelqorimSQLStatements, ColumnDefinitions) {
  Run("CREATE TABLE a (id AUTOINC(INCREMENT 2, INITIALVALUE 100), s SMALLINT);"
      "INSERT INTO a (s) VALUES (1), (2), (3)");
  EXPECT_EQ(Run("SELECT id FROM a ORDER BY id"), "102\n104\n106\n");
  Run("CREATE TABLE b (id AUTOINC(SMALLINT, STARTVALUE 5, NOCYCLED), v INTEGER); INSERT INTO b (v) VALUES (1)");
  EXPECT_EQ(Run("SELECT id FROM b"), "6\n");
  Run("CREATE TABLE v (a VARCHAR(3), b CHAR(2)); INSERT INTO v VALUES ('abc', 'xy')");
  EXPECT_EQ(Run("SELECT a, b FROM v"), "abc|xy\n");
  ExpectCodes({
      {"CREATE TABLE n (a VARCHAR, b INTEGER)", 30233},
      {"CREATE TABLE n (a BYTES)", 30233},
      {"CREATE TABLE n (a VARCHAR(x))", 30235},
      {"CREATE TABLE n (a VARCHAR(3 4))", 30236},
      {"CREATE TABLE n (a INT)", 30232},
      {"CREATE TABLE n ()", 30227},
      {"CREATE TABLE n a INTEGER", 30226},
      {"CREATE TABLE n (a 'INTEGER')", 30228},
      {"CREATE TABLE n (a INTEGER NOT DEFAULT 5)", 2011},
      {"CREATE TABLE n (a INTEGER NOT 5)", 30237},
      {"CREATE TABLE n (a INTEGER) x", 30246},
      {"DROP TABLE n x y", 30246},
      {"TRUNCATE TABLE n x y", 30246},
      {"ALTER TABLE n RENAME TO m x", 30246},
      {"CREATE TABLE n (a AUTOINC(STEP 2))", 30294},
      {"CREATE TABLE n (a AUTOINC(VARCHAR))", 30295},
      {"CREATE TABLE n (a AUTOINC(INCREMENT x))", 30292},
      {"CREATE TABLE n (a AUTOINC(INCREMENT 99999999999999999999))", 30291},
      {"CREATE TABLE n (a INTEGER DEFAULT 1 DEFAULT 2)", 30299},
      {"CREATE TABLE n (a INTEGER DEFAULT)", 30297},
      {"CREATE TABLE n (a INTEGER DEFAULT b + 1)", 30297},
      {"CREATE TABLE n (a INTEGER, UNIQUE x (a))", 30267},
      {"CREATE TABLE n (a INTEGER, UNIQUE (a))", 30267},
      {"CREATE TABLE n (a INTEGER, CONSTRAINT na UNIQUE (a))", 30267},
      {"CREATE TABLE n (a INTEGER, UNIQUE KEY (a))", 30268},
      {"CREATE TABLE MEMORY (a INTEGER)", 30231},
      {"ALTER", 30152},
      {"ALTER TABLE", 30261},
      {"ALTER VIEW v", 30151},
      {"RENAME", 30353},
  });
  EXPECT_EQ(ErrorOf("SELECT * FROM n"), 10303);  // none of them made a table
}

// INSERT's grammar and its codes; a row may fill the first fields only.
TEST_P(VelqorimSQLStatements, InsertForms) {
  Run("CREATE TABLE t (a INTEGER, b VARCHAR(5)); INSERT INTO t VALUES (1); INSERT INTO t (b, a) VALUES ('x', 2)");
  EXPECT_EQ(Run("SELECT a, b FROM t ORDER BY a"), "1|NULL\n2|x\n");
  std::string text;
  EXPECT_EQ(ErrorOf("INSERT INTO t (a, b) VALUES (1, 'a', 3)", &text), 20259);
  EXPECT_EQ(text,
            "Number of field names does not equal the number of field values: 2 <> 3. Found at line 1, column 29");
  ExpectCodes({
      {"INSERT", 30205},
      {"INSERT t VALUES (1)", 30206},
      {"INSERT INTO (1)", 30207},
      {"INSERT INTO t", 30209},
      {"INSERT INTO t (a b) VALUES (1)", 30212},
      {"INSERT INTO t (1) VALUES (1)", 2156},
      {"INSERT INTO t (a)", 30213},
      {"INSERT INTO t VALUES 1", 30214},
      {"INSERT INTO t VALUES (1, )", 30357},
      {"INSERT INTO t VALUES (1 2)", 30212},
      {"INSERT INTO t (SELECT a FROM t x y)", 20256},
      {"INSERT INTO t (a) (5)", 30156},
      {"INSERT INTO t WHERE", 30213},
      {"INSERT INTO x.(a) VALUES (1)", 30493},
      {"INSERT INTO t VALUES (1, 'a'), (2, 'b', 3)", 20259},
  });
  EXPECT_EQ(Run("SELECT COUNT(*) FROM t"), "2\n");
}

// SELECT's grammar and the codes of what it refuses, clause by clause.
TEST_P(VelqorimSQLStatements, SelectGrammarCodes) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER); INSERT INTO t VALUES (1, 2);"
      "CREATE TABLE u (a INTEGER, c INTEGER); INSERT INTO u VALUES (1, 3)");
  ExpectCodes({
      {"SELECT a AS FROM t", 30162},
      {"SELECT a 'x' y FROM t", 30184},
      {"SELECT a FROM t AS WHERE a = 1", 30177},
      {"SELECT a FROM t x PASSWORD 5", 30178},
      {"SELECT a FROM 5", 30180},
      {"SELECT a FROM t, 5", 30181},
      {"SELECT a FROM t CROSS u", 30168},
      {"SELECT a FROM t NATURAL u", 30169},
      {"SELECT a FROM t INNER 5", 30170},
      {"SELECT a FROM t LEFT 5", 30171},
      {"SELECT a FROM t RIGHT 5", 30172},
      {"SELECT a FROM t FULL 5", 30173},
      {"SELECT a FROM t LEFT OUTER 5", 30174},
      {"SELECT a FROM t LEFT WHERE a = 1", 30175},
      {"SELECT t.a FROM t JOIN 5", 30176},
      {"SELECT t.a FROM t JOIN u USING (a, )", 10406},
      {"SELECT t.a FROM t JOIN u USING (5)", 10408},
      {"SELECT a FROM (5)", 30179},
      {"SELECT 1 + 2", 30184},
      {"SELECT *, a FROM t", 30184},
      {"SELECT TOP 1 DISTINCT a FROM t", 30160},
      {"SELECT a WHERE a = 1", 30184},
      {"SELECT a FROM t ORDER BY t.,a", 30186},
      {"SELECT a FROM t ORDER BY a + 1", 20260},
      {"(SELECT a FROM t x y)", 20260},
      {"SELECT t.a FROM t JOIN u USING (a x)", 20260},
      {"SELECT a FROM t ORDER a", 30188},
      {"SELECT a FROM t ORDER BY ,", 30187},
      {"SELECT a FROM t ORDER BY a, ,", 30189},
      {"SELECT a FROM t ORDER BY 3", 20243},
      {"SELECT a FROM t ORDER BY 0", 20243},
      {"SELECT a FROM t ORDER BY zz", 30195},
      {"SELECT a FROM t UNION SELECT a FROM u ORDER BY zz", 30195},
      {"SELECT a FROM t GROUP BY a, 5", 10410},
      // GROUP BY's items are looked up before the select list's columns.
      {"SELECT zz FROM t GROUP BY zz", 20245},
      {"SELECT zz FROM t GROUP BY a", 10341},
      {"SELECT zz FROM t", 10305},
      {"SELECT x.a FROM t", 30327},
      {"SELECT t.a FROM t JOIN u ON t.a = zz.a", 20270},
      {"SELECT a FROM missing", 10303},
      {"SELECT a FROM t UNION CORRESPONDING BY a SELECT a FROM u", 30193},
      {"SELECT b FROM t UNION CORRESPONDING SELECT c FROM u", 10339},
      {"DELETE", 30224},
      {"DELETE t", 30184},
      {"DROP TABLE", 30251},
      {"DROP TABLE IF t", 30485},
      {"CREATE TABLE", 30249},
  });
  std::string text;
  ErrorOf("SELECT a FROM missing", &text);
  EXPECT_EQ(text, "Error on opening table \"missing\" (InMemory = " + std::string(OnDisk() ? "0" : "1") +
                      ") in SQL query: Table 'missing' not found");
  // CORRESPONDING pairs the columns by name: all common ones, or those listed.
  EXPECT_EQ(Run("SELECT a, b FROM t UNION ALL CORRESPONDING SELECT c, a FROM u"), "1\n1\n");
  EXPECT_EQ(Run("SELECT a, b FROM t UNION CORRESPONDING BY (b) SELECT c AS b, a FROM u ORDER BY 1"), "2\n3\n");
  EXPECT_EQ(Run("SELECT a, b FROM t EXCEPT CORRESPONDING BY (a) SELECT c, a FROM u"), "");
}

// Date arithmetic gives only dates a date's text can give (years 1 to
// 9999): a day beyond them is refused as the text would be, and nothing
// changes.
TEST_P(VelqorimSQLStatements, DateArithmeticStaysWithinTheCalendar) {
  Run("CREATE TABLE d (x DATE, t TIMESTAMP);"
      "INSERT INTO d VALUES ('12/1/9999', '12/1/9999 10:00:00'), ('1/30/0001', '1/30/0001 10:00:00')");
  EXPECT_EQ(ErrorOf("INSERT INTO d (x) VALUES ('1/1/10000')"), 30051);
  ExpectCodes({
      {"UPDATE d SET x = x + 31 WHERE x > '1/1/2000'", 30051},
      {"UPDATE d SET x = x - 30 WHERE x < '1/1/2000'", 30051},
      {"UPDATE d SET t = t + 31 WHERE x > '1/1/2000'", 30051},
      {"UPDATE d SET t = t - 30 WHERE x < '1/1/2000'", 30051},
      {"SELECT x + 3000000 FROM d", 30051},
      {"SELECT x - 800000 FROM d", 30051},
      {"INSERT INTO d (x) SELECT x + 31 FROM d", 30051},
  });
  EXPECT_EQ(Run("SELECT x, t FROM d ORDER BY x"), "1/30/0001|1/30/0001 10:00:00 AM\n12/1/9999|12/1/9999 10:00:00 AM\n");
  // The first and the last day of the calendar are still dates.
  EXPECT_EQ(Run("SELECT x + 30 FROM d WHERE x > '1/1/2000'"), "12/31/9999\n");
  EXPECT_EQ(Run("SELECT x - 29 FROM d WHERE x < '1/1/2000'"), "1/1/0001\n");
}

// Repeated output names: the joined tables' columns as the join names them
// (X, X_1, X_12), a repeated item of the list the first free Name_k.
TEST_P(VelqorimSQLStatements, RepeatedColumnNames) {
  Run("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1)");
  auto names = [&](const std::string& Query) {
    P->PrepareStatement(Query);
    std::string s;
    for (const auto& c : P->OpenQuery()->Columns)
      if (!c.Hidden) s += (s.empty() ? "" : ",") + c.FieldName;
    return s;
  };
  EXPECT_EQ(names("SELECT * FROM t a, t b, t c, t d"), "x,x_1,x_12,x_123");
  EXPECT_EQ(names("SELECT x, x, x FROM t"), "x,x_1,x_2");
  EXPECT_EQ(names("SELECT x, x, x AS x_1 FROM t"), "x,x_2,x_1");
}

// A table named after its database file ('file'.t) is that file's, in every
// statement; MEMORY before a name is the in-memory database's table; a file
// that does not open is named in the statement's error.
TEST_P(VelqorimSQLStatements, TablesOfOtherDatabases) {
  const std::string file = GetTempDir() + "/velqorim-other-" + std::to_string(::getpid()) + ".vdb";
  {
    TVelqorimDatabase d(nullptr);
    d.SetDatabaseName("OTHER");
    d.SetDatabaseFileName(file);
    d.CreateDatabase();
  }
  const std::string o = "'" + file + "'.o";
  Run("CREATE TABLE t (k INTEGER); INSERT INTO t VALUES (1), (2), (3);"
      "CREATE TABLE " +
      o + " (k INTEGER, v VARCHAR(5)); INSERT INTO " + o + " VALUES (1, 'a'), (3, 'c'), (4, 'd')");
  EXPECT_EQ(Run("SELECT t.k, v FROM t JOIN " + o + " ON t.k = o.k ORDER BY 1"), "1|a\n3|c\n");
  Run("UPDATE " + o + " SET v = 'x' WHERE k = 4; DELETE FROM " + o + " WHERE k = 1");
  EXPECT_EQ(Run("SELECT k, v FROM " + o + " ORDER BY k"), "3|c\n4|x\n");
  EXPECT_EQ(ErrorOf("SELECT * FROM o"), 10303);  // no table of the statement's own database
  Run("ALTER TABLE " + o + " ADD (w INTEGER); CREATE INDEX ov ON " + o + " (v)");
  EXPECT_EQ(Run("SELECT * FROM " + o + " WHERE v = 'c'"), "3|c|NULL\n");
  Run("SELECT k INTO '" + file + "'.c FROM t WHERE k > 1");
  EXPECT_EQ(Run("SELECT SUM(k) FROM '" + file + "'.c"), "5\n");
  // Parameters: one names the file and the table ("file".table), another the alias.
  P->FSQLParams.AddCreated()->SetAsAnsiString(UTF8ToAnsi("\"" + file + "\".o"));
  P->FSQLParams.AddCreated()->SetAsAnsiString("p");
  EXPECT_EQ(Run("SELECT p.k FROM ? ? ORDER BY 1"), "3\n4\n");
  P->FSQLParams.Clear();
  Run("TRUNCATE TABLE " + o + "; DROP TABLE '" + file + "'.c");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM " + o), "0\n");
  Run("DROP TABLE " + o);
  EXPECT_EQ(ErrorOf("SELECT * FROM " + o), 10303);
  // MEMORY before a name.
  Run("CREATE TABLE MEMORY m (a INTEGER); INSERT INTO MEMORY m VALUES (5)");
  EXPECT_EQ(Run("SELECT a FROM MEMORY m"), "5\n");
  if (OnDisk()) {
    EXPECT_EQ(ErrorOf("SELECT a FROM m"), 10303);
  }
  Run("DROP TABLE MEMORY m");
  std::string text;
  EXPECT_EQ(ErrorOf("SELECT * FROM '" + file + ".missing'.t", &text), 10303);
  EXPECT_EQ(text.rfind("Error on opening table \"t\" (InMemory = 0) in SQL query: ", 0), 0u) << text;
  P.reset();
  ::unlink(file.c_str());
}

// Set operations pair the i-th columns as far as both sides have one;
// values that cannot be compared are named (10335), BLOB columns leave a set
// operation that compares rows, and nothing left to pair is refused (10339).
TEST_P(VelqorimSQLStatements, SetOperationsPairColumns) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER, d DATE, f BOOLEAN, x BLOB);"
      "INSERT INTO t (a, b, d, f) VALUES (1, 10, CURRENT_DATE, TRUE), (2, 20, NULL, FALSE);"
      "CREATE TABLE u (c INTEGER); INSERT INTO u VALUES (2), (3)");
  ExpectRows({
      {"SELECT a, b FROM t UNION SELECT c FROM u ORDER BY 1", "1\n2\n3\n"},
      {"SELECT c FROM u UNION ALL SELECT a, b FROM t", "2\n3\n1\n2\n"},
      {"SELECT a, b FROM t EXCEPT SELECT c FROM u", "1\n"},
      {"SELECT a, b FROM t INTERSECT SELECT c FROM u", "2\n"},
      {"SELECT x, a FROM t UNION SELECT x, a FROM t ORDER BY 1", "1\n2\n"},
      // Each SELECT takes its own ORDER BY; the last one's orders the whole result instead of its SELECT.
      {"SELECT a FROM t ORDER BY a DESC UNION ALL SELECT c FROM u", "2\n1\n2\n3\n"},
      {"(SELECT TOP 1 a FROM t ORDER BY a DESC) UNION ALL (SELECT TOP 1 c FROM u ORDER BY 1 DESC)", "2\n2\n"},
      {"SELECT c FROM u UNION SELECT a FROM t ORDER BY 1 DESC", "3\n2\n1\n"},
      {"SELECT * FROM (SELECT TOP 1 a FROM t ORDER BY a DESC) s", "2\n"},
      {"SELECT COUNT(*) FROM (SELECT x, a FROM t UNION ALL SELECT x, a FROM t) s WHERE s.x IS NULL", "4\n"},
  });
  std::string text;
  EXPECT_EQ(ErrorOf("SELECT d FROM t INTERSECT SELECT f FROM t", &text), 10335);
  EXPECT_EQ(
      text.rfind("Cannot compare values for fields: d, f. Error: Cannot compare Incompatible DataTypes", 0),
      0u)
      << text;
  EXPECT_EQ(ErrorOf("SELECT d FROM t UNION ALL SELECT f FROM t"), 0);  // nothing compared
  EXPECT_EQ(ErrorOf("SELECT x FROM t UNION SELECT x FROM t"), 10339);
}

// Join keys of two kinds meet as their comparison has them meet (a number
// and a text compare as texts); key and group values that cannot be compared
// are named (10328, 10340).
TEST_P(VelqorimSQLStatements, KeysCompareAsTheirValues) {
  Run("CREATE TABLE n (k INTEGER, d DATE, x BLOB); INSERT INTO n (k, d) VALUES (10, CURRENT_DATE), (7, NULL);"
      "INSERT INTO n (k, x) VALUES (1, 'abc');"
      "CREATE TABLE s (k VARCHAR(5), f BOOLEAN); INSERT INTO s VALUES ('10', TRUE), ('x', FALSE)");
  EXPECT_EQ(Run("SELECT n.k, s.k FROM n JOIN s ON n.k = s.k"), "10|10\n");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM n, s WHERE n.k = s.k"), "1\n");
  EXPECT_EQ(Run("SELECT n.k, s.f FROM n LEFT JOIN s ON n.k = s.k ORDER BY 1"), "1|NULL\n7|NULL\n10|TRUE\n");
  std::string text;
  EXPECT_EQ(ErrorOf("SELECT * FROM n JOIN s ON n.d = s.f", &text), 10328);
  EXPECT_EQ(text.rfind("Cannot compare values for fields: d, f. Error: ", 0), 0u) << text;
  EXPECT_EQ(ErrorOf("SELECT x, COUNT(*) FROM n GROUP BY x", &text), 10340);
  EXPECT_EQ(text.rfind("Cannot compare values for fields: x, x. Error: ", 0), 0u) << text;
}

// Single-row INSERTs into unique keys, one of them descending, in scattered
// order over many index pages: every row is found by each key, a repeated
// key is refused wherever it lies, and a row refused by its second key (its
// first passed) or rows deleted in between leave no trace in the first.
TEST_P(VelqorimSQLStatements, UniqueKeysTakeScatteredSingleRowInserts) {
  Run("CREATE TABLE u (a INTEGER, b LARGEINT, c INTEGER); CREATE UNIQUE INDEX ua ON u (a);"
      "CREATE UNIQUE INDEX ub ON u (b DESC)");
  constexpr int Rows = 1000;
  auto keyA = [](int I) { return (I * 1777) % Rows; };
  auto keyB = [](int I) { return int64_t{I} * 4000000007LL % 1000003 - 500000; };
  auto insert = [&](int I) {
    Run("INSERT INTO u VALUES (" + std::to_string(keyA(I)) + ", " + std::to_string(keyB(I)) + ", " +
        std::to_string(I) + ")");
  };
  for (int i = 0; i < Rows; ++i) insert(i);
  Run("INSERT INTO u VALUES (NULL, NULL, -1)");
  // A new a with a b that is there already: refused, a's key keeps no entry.
  std::string text;
  EXPECT_EQ(ErrorOf("INSERT INTO u VALUES (" + std::to_string(Rows + 5) + ", " + std::to_string(keyB(7)) + ", 0)",
                    &text),
            30400);
  EXPECT_NE(text.find("$b'"), std::string::npos) << text;
  for (int i : {0, 1, Rows / 2, Rows - 1}) {
    EXPECT_EQ(ErrorOf("INSERT INTO u VALUES (" + std::to_string(keyA(i)) + ", 900000000, 0)", &text), 30400) << i;
    EXPECT_NE(text.find("$a'"), std::string::npos) << text;
  }
  Run("DELETE FROM u WHERE c >= 300 AND c < 600");
  Run("INSERT INTO u VALUES (" + std::to_string(Rows + 5) + ", 900000000, 9999)");
  for (int i = 300; i < 600; i += 3) insert(i);
  std::string wrong;
  int inRange = 0;
  for (int i = 0; i < Rows; ++i) {
    const bool there = i < 300 || i >= 600 || i % 3 == 0;
    inRange += there && keyA(i) >= 100 && keyA(i) < 700;
    if (i % 4 != 0 && (i < 300 || i >= 600)) continue;
    const std::string row = there ? std::to_string(i) + "\n" : "";
    if (Run("SELECT c FROM u WHERE a = " + std::to_string(keyA(i))) != row ||
        Run("SELECT c FROM u WHERE b = " + std::to_string(keyB(i))) != row)
      wrong += " " + std::to_string(i);
  }
  EXPECT_EQ(wrong, "");
  EXPECT_EQ(Run("SELECT c FROM u WHERE a = " + std::to_string(Rows + 5)), "9999\n");
  EXPECT_EQ(Run("SELECT COUNT(*), COUNT(a), COUNT(b) FROM u"), "802|801|801\n");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM u WHERE a >= 100 AND a < 700"), std::to_string(inRange) + "\n");
}

// MEMO, WIDEMEMO and BLOB columns read back what was written, however it got
// there: a literal, an expression of the row's own values, a long value over
// many pages, INSERT ... SELECT, NULL; a refused UPDATE puts the old values
// back, and on a file a transaction's values hold once committed.
TEST_P(VelqorimSQLStatements, BlobColumnsReadBackTheirValues) {
  std::string big(100000, ' ');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  Run("CREATE TABLE m (id INTEGER, t MEMO, w WIDEMEMO, b BLOB); CREATE UNIQUE INDEX mi ON m (id)");
  struct TCase {
    int Id;
    std::string Script, Row;  // Row: t|w|b of row Id after Script
    bool DiskOnly = false;
  };
  const std::vector<TCase> cases = {
      {1, "INSERT INTO m VALUES (1, 'hello', 'wide', 'bytes')", "hello|wide|bytes"},
      {2, "INSERT INTO m VALUES (2, 'a', 'b', 'c'); UPDATE m SET t = 'x', w = 'y', b = 'z' WHERE id = 2", "x|y|z"},
      {3, "INSERT INTO m VALUES (3, 'ab' || 'cd', 'w' || 'z', NULL); UPDATE m SET t = t || 'ef', w = w || t WHERE id = 3",
       "abcdef|wzabcd|NULL"},
      {4, "INSERT INTO m (id, t) VALUES (4, '" + big + "'); UPDATE m SET w = t, b = t WHERE id = 4",
       big + "|" + big + "|" + big},
      {5, "INSERT INTO m (id, t, w) SELECT 5, t, w FROM m WHERE id = 1", "hello|wide|NULL"},
      {11, "INSERT INTO m (id, w) VALUES (11, 'from wide'); UPDATE m SET t = w WHERE id = 11", "from wide|from wide|NULL"},
      // An empty text is stored as NULL.
      {6, "INSERT INTO m VALUES (6, '', NULL, ''); INSERT INTO m VALUES (7, 'q', 'r', 's'); UPDATE m SET t = NULL WHERE id = 7",
       "NULL|NULL|NULL"},
      {7, "", "NULL|r|s"},
      // The second row's new key is refused: the first row's change is taken back.
      {8, "INSERT INTO m VALUES (8, 'keep', 'kept', 'k'); UPDATE m SET id = 9, t = 'gone' WHERE id >= 7", "keep|kept|k"},
      {10, "START TRANSACTION; INSERT INTO m VALUES (10, 'in', 'tx', 'b'); UPDATE m SET t = t || '!' WHERE id = 10; COMMIT",
       "in!|tx|b", true},
      {8, "START TRANSACTION; UPDATE m SET t = 'undone' WHERE id = 8; ROLLBACK", "keep|kept|k", true},
  };
  for (const auto& c : cases) {
    if (c.DiskOnly && !OnDisk()) continue;
    SCOPED_TRACE(c.Script.substr(0, 120));
    if (!c.Script.empty()) ErrorOf(c.Script);  // case 8's UPDATE is refused
    const std::string row = Run("SELECT t, w, CAST(b AS VARCHAR(200000)) FROM m WHERE id = " + std::to_string(c.Id));
    EXPECT_TRUE(row == c.Row + "\n") << row.substr(0, 200);
  }
  // Values are compared and counted as their text.
  EXPECT_EQ(Run("SELECT id FROM m WHERE t = 'hello' ORDER BY id"), "1\n5\n");
  EXPECT_EQ(Run("SELECT LENGTH(t), LENGTH(w) FROM m WHERE id = 4"), "100000|100000\n");
  // Restructuring the table copies every value, an empty or NULL one too.
  Run("ALTER TABLE m ADD z INTEGER");
  EXPECT_EQ(Run("SELECT id, t, w FROM m WHERE id IN (1, 6, 7) ORDER BY id"), "1|hello|wide\n6|NULL|NULL\n7|NULL|r\n");
}

// A statement reads a record's MEMO, WIDEMEMO and BLOB values only where it takes
// them: a key lookup, an UPDATE or DELETE by key and a filter on other columns
// read none of the other records' (each record here holds three), and a row
// found reads only the BLOB columns the statement names; an UPDATE leaves the
// ones it does not set unread, their bytes as stored.
TEST_P(VelqorimSQLStatements, BlobValuesAreReadOnlyWhereTaken) {
  constexpr int Rows = 20;
  Run("CREATE TABLE g (id INTEGER, v INTEGER, t MEMO, w WIDEMEMO, b BLOB); CREATE UNIQUE INDEX gi ON g (id)");
  for (int i = 1; i <= Rows; ++i) {
    const std::string n = std::to_string(i);
    Run("INSERT INTO g VALUES (" + n + ", " + n + ", 'text " + n + "', 'wide " + n + "', 'bytes " + n + "')");
  }
  struct TCase {
    std::string Sql, Result;
    uint64_t MostReads;
  };
  const std::vector<TCase> cases = {
      {"SELECT id, v FROM g WHERE id = 7", "7|7\n", 0},
      {"SELECT id, t FROM g WHERE id = 7", "7|text 7\n", 1},
      {"SELECT id, v, t, w, CAST(b AS VARCHAR(20)) FROM (SELECT * FROM g WHERE id = 7) s", "7|7|text 7|wide 7|bytes 7\n", 3},
      // Sorted, grouped, made distinct or joined on, a column is read for each row that gets there.
      {"SELECT id FROM g WHERE id < 4 ORDER BY t DESC", "3\n2\n1\n", 3},
      {"SELECT DISTINCT SUBSTRING(w FROM 1 FOR 4) FROM g WHERE id < 3", "wide\n", 2},
      {"SELECT MIN(id) FROM g WHERE id < 3 GROUP BY t ORDER BY 1", "1\n2\n", 2},
      {"SELECT x.id, y.t FROM g x JOIN g y ON x.t = y.t WHERE x.id = 2", "2|text 2\n", Rows + 1},
      // A nested query may take any column of the row it runs for.
      {"SELECT (SELECT COUNT(*) FROM g x WHERE x.w = g.w) FROM g WHERE id = 3", "1\n", 4 * Rows},
      {"SELECT COUNT(*) FROM g WHERE v < 0", "0\n", 0},
      {"UPDATE g SET v = v + 1 WHERE id = 7", "", 0},
      {"UPDATE g SET t = 'new 6' WHERE id = 6", "", 1},
      {"UPDATE g SET w = w || '!' WHERE id = 5", "", 1},
      {"SELECT t, w, CAST(b AS VARCHAR(20)) FROM g WHERE id IN (5, 6) ORDER BY id",
       "text 5|wide 5!|bytes 5\nnew 6|wide 6|bytes 6\n", 6},
      // Only a table in memory keeps a deleted row, to put it back should the statement fail.
      {"DELETE FROM g WHERE id = 8", "", OnDisk() ? 0u : 3u},
      {"SELECT COUNT(*) FROM g WHERE v > 5", "14\n", 0},
      // A filter that takes a BLOB value reads that column of every record.
      {"SELECT id, v FROM g WHERE t = 'text 7'", "7|8\n", Rows + 2},
      {"SELECT COUNT(*) FROM g WHERE id > 0 AND w = 'wide 3' AND v = 3", "1\n", Rows + 3},
      {"UPDATE g SET v = 0 WHERE CAST(b AS VARCHAR(20)) = 'bytes 9'", "", Rows + 6},
      {"SELECT t, w, CAST(b AS VARCHAR(20)) FROM g WHERE v = 0", "text 9|wide 9|bytes 9\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    TVelqorimCursor::BlobValuesRead = 0;
    const std::string result = Run(c.Sql);
    const uint64_t reads = TVelqorimCursor::BlobValuesRead;
    if (!c.Result.empty()) {
      EXPECT_EQ(result, c.Result);
    }
    EXPECT_LE(reads, c.MostReads);
  }
  EXPECT_EQ(Run("SELECT COUNT(*), SUM(v) FROM g"), std::to_string(Rows - 1) + "|" + std::to_string(Rows * (Rows + 1) / 2 - 8 + 1 - 9) + "\n");
}

// Memo values written through the query component (SQL text and a memo
// parameter) read back, once the file was closed and opened again, through
// the query component's result and the table component's fields.
TEST_P(VelqorimSQLStatementsOnDisk, MemoValuesReadBackThroughTheComponents) {
  const std::string big(70000, 'm');
  auto exec = [](const String& Text, const String& Param = String()) {
    TVelqorimQuery q(nullptr);
    q.SetDatabaseName(TScratchDiskDatabase::Name);
    q.SQL().SetText(Text);
    if (!Param.empty()) {
      q.ParamByName("p")->DataType = ftMemo;
      q.ParamByName("p")->SetAsString(Param);
    }
    q.ExecSQL();
  };
  exec("CREATE TABLE m (id INTEGER, t MEMO, w WIDEMEMO)");
  exec("INSERT INTO m VALUES (1, 'hello', 'wide'); INSERT INTO m VALUES (2, 'a', NULL); UPDATE m SET t = 'x', w = t WHERE id = 2");
  exec("INSERT INTO m (id, t) VALUES (3, :p)", String(big));
  exec("UPDATE m SET w = t || :p WHERE id = 3", "!");
  P.reset();
  Disk->Database->Close();
  Disk->Database->Open();
  const std::string expected = "1|hello|wide\n2|x|a\n3|" + big + "|" + big + "!\n";
  TVelqorimQuery q(nullptr);
  q.SetDatabaseName(TScratchDiskDatabase::Name);
  q.SQL().SetText("SELECT id, t, w FROM m ORDER BY id");
  q.Open();
  std::string rows;
  for (q.First(); !q.Eof(); q.Next())
    rows += q.Fields()[0]->AsString() + "|" + q.Fields()[1]->AsString() + "|" + q.Fields()[2]->AsString() + "\n";
  q.Close();
  EXPECT_TRUE(rows == expected) << rows.substr(0, 200);
  TVelqorimTable t(nullptr);
  t.SetDatabaseName(TScratchDiskDatabase::Name);
  t.SetTableName("m");
  t.Open();
  rows.clear();
  for (t.First(); !t.Eof(); t.Next())
    rows += t.FieldByName("id")->AsString() + "|" + t.FieldByName("t")->AsString() + "|" +
            t.FieldByName("w")->AsString() + "\n";
  t.Close();
  EXPECT_TRUE(rows == expected) << rows.substr(0, 200);
}

// A WIDEMEMO value is wide text to every string function and operator, as
// the same text in a WIDESTRING column is; a MEMO value is narrow text.
TEST_P(VelqorimSQLStatements, WideMemoTextKeepsItsCharactersThroughStringFunctions) {
  Run("CREATE TABLE m (id INTEGER, w WIDEMEMO, ws WIDESTRING(20), t MEMO, out1 WIDEMEMO, out2 WIDESTRING(40));"
      "INSERT INTO m VALUES (1, ' Ąčę日本 ', ' Ąčę日本 ', ' abc ', NULL, NULL)");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"UPPER(#)", " ĄČĘ日本 "},
      {"LOWER(#)", " ąčę日本 "},
      {"TRIM(#)", "Ąčę日本"},
      {"LTRIM(#)", "Ąčę日本 "},
      {"RTRIM(#)", " Ąčę日本"},
      {"SUBSTRING(# FROM 3 FOR 3)", "čę日"},
      {"SUBSTRING(# FROM 5)", "日本 "},
      {"# || '!'", " Ąčę日本 !"},
      {"'¿' || #", "¿ Ąčę日本 "},
      {"UPPER(TRIM(#)) || SUBSTRING(# FROM 2 FOR 1)", "ĄČĘ日本Ą"},
      {"CAST(# AS WIDESTRING(20))", " Ąčę日本 "},
      {"POS('日', #)", "5"},
      {"LENGTH(#)", "7"},
      {"CASE WHEN # = ' Ąčę日本 ' AND # LIKE '%ę日%' AND # > ' Ąča' AND # <> ' Ąčę日' THEN 1 ELSE 0 END", "1"},
  };
  for (const auto& c : cases) {
    const std::string& expected = c.second;
    auto with = [&c](const std::string& column) {
      std::string e = c.first;
      for (size_t at; (at = e.find('#')) != std::string::npos;) e.replace(at, 1, column);
      return e;
    };
    SCOPED_TRACE(c.first);
    EXPECT_EQ(Run("SELECT " + with("w") + " FROM m"), expected + "\n");
    EXPECT_EQ(Run("SELECT " + with("ws") + " FROM m"), expected + "\n");  // the same text in a WIDESTRING
  }
  // An UPDATE keeps the characters in a column of either kind.
  Run("UPDATE m SET out1 = w || '!', out2 = UPPER(w) || '!'");
  EXPECT_EQ(Run("SELECT out1, out2 FROM m"), " Ąčę日本 !| ĄČĘ日本 !\n");
  // A MEMO value stays narrow text.
  EXPECT_EQ(Run("SELECT UPPER(t), TRIM(t) || '.', SUBSTRING(t FROM 2 FOR 2), POS('c', t) FROM m"), " ABC |abc.|ab|4\n");
  // A NULL start or length gives NULL, of either kind of text.
  EXPECT_EQ(Run("SELECT COUNT(*) FROM m WHERE SUBSTRING(t FROM CAST(NULL AS INTEGER) FOR 2) IS NULL AND "
                "SUBSTRING(w FROM 1 FOR CAST(NULL AS INTEGER)) IS NULL AND SUBSTRING(t FROM 2 FOR 2) IS NOT NULL"),
            "1\n");
}

// A WIDEMEMO value is all of its 16-bit units, a zero unit among them (as
// the table export writes one, MimeToBin of its units): no operator, function
// or UPDATE cuts it there, and a WIDESTRING column still ends at its first
// zero. Read back through SQL and the table component.
TEST_P(VelqorimSQLStatements, WideMemoKeepsItsZeroUnits) {
  const std::string a0b("a\0b", 3);  // MimeToBin('YQAAAGIA'): a, U+0000, b
  Run("CREATE TABLE z (id INTEGER, w WIDEMEMO, ws WIDESTRING(8));"
      "INSERT INTO z VALUES (1, MimeToBin('YQAAAGIA'), 'ab'), (2, 'a', 'a')");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT w, LENGTH(w) FROM z WHERE id = 1", a0b + "|3\n"},
      {"SELECT w || '!', LENGTH(w || '') FROM z WHERE id = 1", a0b + "!|3\n"},
      {"SELECT SUBSTRING(w FROM 2 FOR 2), SUBSTRING(w FROM 3), POS('b', w) FROM z WHERE id = 1",
       std::string("\0b|b|3\n", 7)},
      {"SELECT UPPER(w), CAST(w AS WIDESTRING(8)) FROM z WHERE id = 1", std::string("A\0B|", 4) + a0b + "\n"},
      // Narrowed (as it is, or as the wide text an operator answers) and widened again, it keeps the zero.
      {"SELECT CAST(w AS VARCHAR(8)), CAST(w || '' AS VARCHAR(8)), LENGTH(CAST(UPPER(w) AS VARCHAR(8))),"
       " LENGTH(CAST(CAST(w AS MEMO) AS WIDESTRING(8))), LENGTH(CAST(CAST(w || '' AS MEMO) AS WIDEMEMO))"
       " FROM z WHERE id = 1",
       a0b + "|" + a0b + "|3|3|3\n"},
      // Compared as all of its units: more than 'a', less than 'ab'.
      {"SELECT id FROM z WHERE w = 'a'", "2\n"},
      {"SELECT id FROM z WHERE w > 'a' AND w < ws", "1\n"},
      {"SELECT COUNT(*) FROM z a JOIN z b ON a.w = b.w", "2\n"},
      {"SELECT id FROM z ORDER BY w DESC", "1\n2\n"},
      // LIKE sees every unit: "_" stands for the zero, "%" runs over it.
      {"SELECT id FROM z WHERE w LIKE 'a_b'", "1\n"},
      {"SELECT id FROM z WHERE w LIKE '%b' ORDER BY id", "1\n"},
      {"SELECT id FROM z WHERE w LIKE 'a%' ORDER BY id", "1\n2\n"},
      {"SELECT id FROM z WHERE w LIKE 'a' ORDER BY id", "2\n"},
  };
  ExpectRows(cases);
  // Written back by SQL, the value keeps every unit.
  Run("UPDATE z SET w = w || '' WHERE id = 1");
  ExpectRows(cases);
  Run("UPDATE z SET ws = w WHERE id = 1");
  EXPECT_EQ(Run("SELECT LENGTH(ws), ws FROM z WHERE id = 1"), "1|a\n");  // WIDESTRING ends at the zero
  // Starting at the zero, the WIDESTRING holds empty text: null, as every empty text stored.
  Run("UPDATE z SET ws = SUBSTRING(w FROM 2) WHERE id = 1");
  EXPECT_EQ(Run("SELECT id FROM z WHERE ws IS NULL OR ws = ''"), "1\n");
  EXPECT_EQ(Run("SELECT COUNT(ws), COUNT(*) FROM z"), "1|2\n");
  // Only what comes before the zero is measured against the column's width: 'ab', a zero, ten 'c's.
  Run("UPDATE z SET ws = CAST(MimeToBin('YQBiAAAAYwBjAGMAYwBjAGMAYwBjAGMAYwA=') AS WIDEMEMO) WHERE id = 2");
  EXPECT_EQ(Run("SELECT ws, LENGTH(ws) FROM z WHERE id = 2"), "ab|2\n");
  P.reset();
  TVelqorimTable t(nullptr);
  t.SetDatabaseName(OnDisk() ? String(TScratchDiskDatabase::Name) : String("MEMORY"));
  t.SetTableName("z");
  t.Open();
  ASSERT_TRUE(t.Locate("id", 1, {}));
  EXPECT_EQ(t.FieldByName("w")->AsString(), a0b);
  t.Close();
}

// A MEMO value is all of its bytes, a zero byte among them, as a WIDEMEMO's
// is its units: whether it came from MimeToBin or a memo parameter, no
// operator, function, CAST or UPDATE cuts it there; a VARCHAR column still
// ends at its first zero.
TEST_P(VelqorimSQLStatements, MemoKeepsItsZeroBytes) {
  const std::string a0b("a\0b", 3);  // MimeToBin('YQBi')
  const String database = OnDisk() ? String(TScratchDiskDatabase::Name) : String(GetParam());
  Run("CREATE TABLE z (id INTEGER, m MEMO, v VARCHAR(8));"
      "INSERT INTO z VALUES (1, MimeToBin('YQBi'), 'ab'), (2, 'a', 'a')");
  auto withMemoParam = [&](const String& Text) {
    TVelqorimQuery q(nullptr);
    q.SetDatabaseName(database);
    q.SQL().SetText(Text);
    q.ParamByName("p")->DataType = ftMemo;
    q.ParamByName("p")->SetAsString(a0b);
    q.ExecSQL();
  };
  withMemoParam("INSERT INTO z VALUES (3, :p, 'p')");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT m, LENGTH(m) FROM z WHERE id = 1", a0b + "|3\n"},
      {"SELECT m || '!', LENGTH(m || ''), LENGTH(m) FROM z WHERE id IN (1, 3)", a0b + "!|3|3\n" + a0b + "!|3|3\n"},
      {"SELECT SUBSTRING(m FROM 2 FOR 2), SUBSTRING(m FROM 3), POS('b', m) FROM z WHERE id = 1",
       std::string("\0b|b|3\n", 7)},
      {"SELECT UPPER(m), CAST(m AS VARCHAR(8)), LENGTH(CAST(m AS VARCHAR(8))) FROM z WHERE id = 1",
       std::string("A\0B|", 4) + a0b + "|3\n"},
      // Widened and narrowed again, it keeps the zero.
      {"SELECT CAST(m AS WIDESTRING(8)), LENGTH(CAST(m AS WIDESTRING(8))),"
       " LENGTH(CAST(CAST(m AS WIDEMEMO) AS VARCHAR(8))) FROM z WHERE id = 1",
       a0b + "|3|3\n"},
      // Compared as all of its bytes: more than 'a', less than 'ab'.
      {"SELECT id FROM z WHERE m = 'a'", "2\n"},
      {"SELECT id FROM z WHERE m > 'a' AND m < 'ab' ORDER BY id", "1\n3\n"},
      {"SELECT COUNT(*) FROM z a JOIN z b ON a.m = b.m", "5\n"},
      {"SELECT id FROM z ORDER BY m DESC, id", "1\n3\n2\n"},
      // LIKE sees every byte: "_" stands for the zero, "%" runs over it.
      {"SELECT id FROM z WHERE m LIKE 'a_b' ORDER BY id", "1\n3\n"},
      {"SELECT id FROM z WHERE m LIKE '%b' ORDER BY id", "1\n3\n"},
      {"SELECT id FROM z WHERE m LIKE 'a' ORDER BY id", "2\n"},
  };
  ExpectRows(cases);
  // Written back by SQL, the value keeps every byte; a parameter meets it whole.
  Run("UPDATE z SET m = m || '' WHERE id = 1");
  ExpectRows(cases);
  withMemoParam("UPDATE z SET v = 'same' WHERE m = :p");
  EXPECT_EQ(Run("SELECT id, v FROM z WHERE v = 'same' ORDER BY id"), "1|same\n3|same\n");
  Run("UPDATE z SET v = m WHERE id = 1");
  EXPECT_EQ(Run("SELECT LENGTH(v), v FROM z WHERE id = 1"), "1|a\n");  // VARCHAR ends at the zero
  // Starting at the zero, the VARCHAR holds empty text: null, as every empty text stored.
  Run("UPDATE z SET v = SUBSTRING(m FROM 2) WHERE id = 1; UPDATE z SET v = m || '' WHERE id = 3");
  EXPECT_EQ(Run("SELECT id, v FROM z WHERE v IS NULL OR v = '' ORDER BY id"), "1|NULL\n");
  EXPECT_EQ(Run("SELECT COUNT(v), COUNT(*) FROM z"), "2|3\n");
  // Only what comes before the zero is measured against the column's width: 'abc', 20 zeros, 'x'; a zero
  // and 20 'y's.
  Run("UPDATE z SET v = MimeToBin('YWJjAAAAAAAAAAAAAAAAAAAAAAAAAAB4') WHERE id = 2;"
      "UPDATE z SET v = MimeToBin('AHl5eXl5eXl5eXl5eXl5eXl5eXl5') WHERE id = 3");
  EXPECT_EQ(Run("SELECT id, v FROM z ORDER BY id"), "1|NULL\n2|abc\n3|NULL\n");
  P.reset();
  TVelqorimTable t(nullptr);
  t.SetDatabaseName(database);
  t.SetTableName("z");
  t.Open();
  ASSERT_TRUE(t.Locate("id", 1, {}));
  EXPECT_EQ(t.FieldByName("m")->AsString(), a0b);
  ASSERT_TRUE(t.Locate("id", 3, {}));
  EXPECT_EQ(t.FieldByName("m")->AsString(), a0b);
  t.Close();
}

// A BYTES value compares as all of its bytes, those after a zero byte too,
// and never ignores case: `=`, ORDER BY, DISTINCT, GROUP BY, a join of two
// tables (by JOIN ... ON or by WHERE) and a unique index, one made before the
// rows and one after, tell apart values that differ only after their first
// zero or in case.
TEST_P(VelqorimSQLStatements, BytesCompareAsAllOfTheirBytes) {
  // 1: a\0b, 2: a\0c, 3: a, 4: A\0b (MimeToBin); a BYTES(4) slot fills with zeros.
  const std::string rows = "(1, MimeToBin('YQBi')), (2, MimeToBin('YQBj')), (3, MimeToBin('YQ==')), "
                           "(4, MimeToBin('QQBi'))";
  Run("CREATE TABLE y (id INTEGER, b BYTES(4)); INSERT INTO y VALUES " + rows + ";"
      "CREATE TABLE k (id INTEGER, b BYTES(4)); CREATE UNIQUE INDEX kb ON k (b NOCASE); INSERT INTO k VALUES " +
      rows);
  auto in = [](const char* t, std::string q) {
    for (size_t at; (at = q.find("$t")) != std::string::npos;) q.replace(at, 2, t);
    return q;
  };
  // Each row meets only itself, in a table of its own and across the two, an index on y or none.
  auto joins = [&in](const char* t) {
    auto on = [&in, t](std::string q) { return in(t, q); };
    return std::vector<std::pair<std::string, std::string>>{
        {on("SELECT COUNT(*) FROM $t a JOIN $t c ON a.b = c.b"), "4\n"},
        {on("SELECT a.id, c.id FROM $t a, $t c WHERE a.b = c.b ORDER BY 1"), "1|1\n2|2\n3|3\n4|4\n"},
        {on("SELECT a.id, c.id FROM $t a JOIN y c ON c.b = a.b ORDER BY 1"), "1|1\n2|2\n3|3\n4|4\n"},
    };
  };
  ExpectRows(joins("y"));
  EXPECT_EQ(ErrorOf("CREATE UNIQUE INDEX yb ON y (b NOCASE)"), 0);
  for (const char* t : {"y", "k"}) {
    SCOPED_TRACE(t);
    auto on = [&in, t](std::string q) { return in(t, q); };
    ExpectRows(joins(t));
    ExpectRows({
        {on("SELECT COUNT(DISTINCT b) FROM $t"), "4\n"},
        {on("SELECT DISTINCT b FROM $t WHERE id IN (1, 2, 3) ORDER BY b"),
         std::string("a\0\0\0\0\na\0b\0\0\na\0c\0\0\n", 18)},  // the whole slot
        {on("SELECT COUNT(*) FROM $t GROUP BY b"), "1\n1\n1\n1\n"},
        {on("SELECT id FROM $t ORDER BY b DESC, id"), "2\n1\n3\n4\n"},
        {on("SELECT id FROM $t WHERE b = (SELECT b FROM $t WHERE id = 1)"), "1\n"},
        {on("SELECT id FROM $t WHERE b = (SELECT b FROM $t WHERE id = 2)"), "2\n"},
        {on("SELECT id FROM $t WHERE b > (SELECT b FROM $t WHERE id = 3) ORDER BY id"), "1\n2\n"},
        {on("SELECT COUNT(*) FROM $t a WHERE EXISTS (SELECT * FROM $t c WHERE c.b = a.b AND c.id <> a.id)"),
         "0\n"},
    });
    // The unique index refuses the same bytes only.
    EXPECT_EQ(ErrorOf(on("INSERT INTO $t VALUES (5, MimeToBin('YQBi'))")), 30400);
    EXPECT_EQ(ErrorOf(on("INSERT INTO $t VALUES (5, MimeToBin('YQBk'))")), 0);
    EXPECT_EQ(Run(on("SELECT id FROM $t WHERE b = (SELECT b FROM $t WHERE id = 5)")), "5\n");
  }
}

// A BLOB column a new row leaves out takes its default, a WIDEMEMO's with
// every character, whether the row comes from INSERT ... VALUES, INSERT ...
// SELECT or the table component; a column the row names keeps its value,
// NULL too. A default that is a number is stored as its text (a BLOB's as
// the text's bytes). A WIDEMEMO default of an odd byte count is refused.
TEST_P(VelqorimSQLStatements, BlobColumnsTakeTheirDefaults) {
  struct TCase {
    const char* Table;
    const char* Create;
    const char* Expected;
  };
  const std::vector<TCase> cases = {
      {"d",
       "CREATE TABLE d (id INTEGER, w WIDEMEMO DEFAULT 'Ąč日𝄞', m MEMO DEFAULT 'to do', b BLOB DEFAULT 'raw',"
       " u WIDEMEMO DEFAULT MimeToBin('WgDfAOVl'))",
       "1|Ąč日𝄞|5|to do|raw|Zß日\n"
       "2|given|5|to do|NULL|Zß日\n"
       "3|Ąč日𝄞|5|picked|raw|Zß日\n"
       "4|Ąč日𝄞|5|to do|raw|Zß日\n"},
      {"f", "CREATE TABLE f (id INTEGER, w WIDEMEMO DEFAULT 5, m MEMO DEFAULT 1.5, b BLOB DEFAULT 12, u MEMO)",
       "1|5|1|1.5|12|NULL\n"
       "2|given|5|1.5|NULL|NULL\n"
       "3|5|1|picked|12|NULL\n"
       "4|5|1|1.5|12|NULL\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Table);
    const String table = c.Table;
    Run(String(c.Create) + "; INSERT INTO " + table + " (id) VALUES (1); INSERT INTO " + table +
        " (id, w, b) VALUES (2, 'given', NULL); INSERT INTO " + table + " (id, m) SELECT 3, 'picked' FROM " + table +
        " WHERE id = 1");
    P.reset();
    TVelqorimTable t(nullptr);
    t.SetDatabaseName(OnDisk() ? String(TScratchDiskDatabase::Name) : String("MEMORY"));
    t.SetTableName(table);
    t.Open();
    t.Append();
    t.FieldByName("id")->SetAsInteger(4);
    t.Post();
    t.Close();
    P = std::make_unique<TVelqorimSQLProcessor>();
    P->DatabaseName = OnDisk() ? String(TScratchDiskDatabase::Name) : String(GetParam());
    EXPECT_EQ(Run("SELECT id, w, LENGTH(w), m, b, u FROM " + table + " ORDER BY id"), c.Expected);
  }
  // Binary data of an odd byte count would end a WIDEMEMO in half a character.
  std::string refused;
  EXPECT_EQ(ErrorOf("CREATE TABLE o (id INTEGER, w WIDEMEMO DEFAULT MimeToBin('6XTpISE='))", &refused), 30052)
      << refused;
  EXPECT_NE(ErrorOf("SELECT * FROM o"), 0);
}

// A BLOB and a MEMO copy into each other byte for byte; a WIDEMEMO value
// never goes into a BLOB column, and binary data goes into a WIDEMEMO column
// only as whole 16-bit units: a refused copy leaves the row as it was, and a
// CAST to text first converts the value. Read back through SQL and through
// the table component.
TEST_P(VelqorimSQLStatements, CopiesBetweenBlobAndMemoColumns) {
  Run("CREATE TABLE c (id INTEGER, t MEMO, w WIDEMEMO, b BLOB); CREATE UNIQUE INDEX ci ON c (id);"
      "INSERT INTO c VALUES (1, 'narrow', 'Ąč日', MimeToBin('6XTpISE='))");  // five bytes: e9 74 e9 21 21
  const std::string row1 = "SELECT LENGTH(t), w, CASE WHEN t = CAST(b AS VARCHAR(20)) THEN 1 ELSE 0 END FROM c WHERE id = ";
  struct TCase {
    std::string Script;
    int Code;               // 0: done
    std::string Query, Row;  // Query's answer after Script
  };
  const std::vector<TCase> cases = {
      {"UPDATE c SET t = b WHERE id = 1", 0, row1 + "1", "5|Ąč日|1\n"},
      {"INSERT INTO c (id, t, b) SELECT 2, b, t FROM c WHERE id = 1", 0, row1 + "2", "5|NULL|1\n"},
      {"UPDATE c SET w = b WHERE id = 1", 30052, row1 + "1", "5|Ąč日|1\n"},
      {"INSERT INTO c (id, w) SELECT 3, b FROM c WHERE id = 1", 30052, "SELECT COUNT(*) FROM c", "2\n"},
      {"UPDATE c SET b = w", 30052, row1 + "1", "5|Ąč日|1\n"},
      {"INSERT INTO c (id, b) SELECT 4, w FROM c WHERE id = 1", 30052, "SELECT COUNT(*) FROM c", "2\n"},
      {"SELECT id, t, w, b INTO d FROM c WHERE id = 1", 0,
       "SELECT LENGTH(d.t), d.w, CASE WHEN d.t = CAST(d.b AS VARCHAR(20)) THEN 1 ELSE 0 END FROM d", "5|Ąč日|1\n"},
      {"UPDATE c SET w = CAST(b AS VARCHAR(20)) WHERE id = 2", 0,
       "SELECT CASE WHEN w = t THEN LENGTH(w) ELSE 0 END FROM c WHERE id = 2", "5\n"},
      // An even count of bytes is the column's 16-bit units, as the table export writes them.
      {"UPDATE c SET w = MimeToBin('WgDfAOVl') WHERE id = 2", 0, "SELECT w, LENGTH(w) FROM c WHERE id = 2", "Zß日|3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Script);
    ExpectOutcome(c.Script, c.Code, "CAST the value to text first", c.Query, c.Row);
  }
  // The table component reads the copied MEMO and BLOB values as the same bytes.
  P.reset();
  TVelqorimTable t(nullptr);
  t.SetDatabaseName(OnDisk() ? String(TScratchDiskDatabase::Name) : String("MEMORY"));
  t.SetTableName("c");
  t.Open();
  int rows = 0;
  for (t.First(); !t.Eof(); t.Next(), ++rows) {
    SCOPED_TRACE(t.FieldByName("id")->AsString());
    EXPECT_EQ(t.FieldByName("t")->AsString(), t.FieldByName("b")->AsString());
  }
  t.Close();
  EXPECT_EQ(rows, 2);
}

// ALTER TABLE ... MODIFY between BLOB and WIDEMEMO converts each value as
// an UPDATE does: a BLOB's bytes become the column's 16-bit units, and what
// the UPDATE refuses (an odd count of bytes, a WIDEMEMO value into a BLOB
// column) refuses the ALTER with the UPDATE's cause, and leaves the table as
// it was. CAST to WIDEMEMO or WIDESTRING takes a BLOB's bytes by the same rule.
TEST_P(VelqorimSQLStatements, AlterBetweenBlobAndWideMemoConvertsAsAnUpdate) {
  struct TCase {
    std::string Setup, Alter;
    int Code;
    std::string Query, Rows;
  };
  const std::vector<TCase> cases = {
      {"CREATE TABLE a (id INTEGER, v BLOB); INSERT INTO a VALUES (1, MimeToBin('WgDfAOVl')), (2, NULL)",
       "ALTER TABLE a MODIFY (v WIDEMEMO)", 0, "SELECT id, v, LENGTH(v) FROM a ORDER BY id", "1|Zß日|3\n2|NULL|0\n"},
      {"CREATE TABLE a (id INTEGER, v BLOB); INSERT INTO a VALUES (1, MimeToBin('WgDfAOVl')), (2, MimeToBin('6XTpISE='))",
       "ALTER TABLE a MODIFY (v WIDEMEMO)", 30265, "SELECT id, CAST(v AS VARCHAR(9)) FROM a WHERE id = 2",
       "2|été!!\n"},
      {"CREATE TABLE a (id INTEGER, v WIDEMEMO); INSERT INTO a VALUES (1, 'Ąč'), (2, NULL)",
       "ALTER TABLE a MODIFY (v BLOB)", 30265, "SELECT id, UPPER(v) FROM a ORDER BY id", "1|ĄČ\n2|NULL\n"},
      {"CREATE TABLE a (id INTEGER, v WIDEMEMO); INSERT INTO a VALUES (1, NULL)",
       "ALTER TABLE a MODIFY (v BLOB)", 0, "SELECT id, v FROM a", "1|NULL\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Setup + "; " + c.Alter);
    Run(c.Setup);
    ExpectOutcome(c.Alter, c.Code, "CAST the value to text first (error 30052)", c.Query, c.Rows);
    Run("DROP TABLE a");
  }
  Run("CREATE TABLE c (id INTEGER, v BLOB, w WIDEMEMO);"
      "INSERT INTO c (id, v) VALUES (1, MimeToBin('WgDfAOVl')), (2, MimeToBin('YQBi')), (3, MimeToBin('YQ=='))");
  EXPECT_EQ(Run("SELECT CAST(v AS WIDEMEMO), LENGTH(CAST(v AS WIDEMEMO)), CAST(v AS WIDESTRING(8)),"
                " LENGTH(CAST(v AS WIDESTRING(8))) FROM c WHERE id = 1"),
            "Zß日|3|Zß日|3\n");
  // Three bytes (a, zero, b) or one: half a character at the end, refused as the UPDATE refuses it.
  for (const std::string id : {"2", "3"}) {
    SCOPED_TRACE(id);
    std::string stored, cast;
    EXPECT_EQ(ErrorOf("UPDATE c SET w = v WHERE id = " + id, &stored), 30052);
    EXPECT_EQ(ErrorOf("SELECT LENGTH(CAST(v AS WIDEMEMO)) FROM c WHERE id = " + id, &cast), 30052);
    EXPECT_EQ(cast, stored);
    EXPECT_EQ(ErrorOf("SELECT LENGTH(CAST(v AS WIDESTRING(8))) FROM c WHERE id = " + id, &cast), 30052);
    EXPECT_EQ(cast, "Cannot cast from 'BLOB' to 'WIDESTRING': CAST the value to text first");
  }
}

// MIN and MAX of a text column answer the first and the last value ORDER BY
// sorts it into: letters differing in case and characters outside the BMP
// (two of them a case pair) compare alike both ways, whatever order the rows
// came in.
TEST_P(VelqorimSQLStatements, MinAndMaxAgreeWithOrderBy) {
  Run("CREATE TABLE x (id INTEGER, w WIDEMEMO, ws WIDESTRING(4), v VARCHAR(4), m MEMO)");
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"b", "b"}, {"B", "B"}, {"A", "A"}, {"a", "a"}, {"𐐨", "c"}, {"𐐀", "C"}, {"𝄞", "d"}, {"\uE000", "D"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string& wide = rows[i].first;
    const std::string& narrow = rows[i].second;
    Run("INSERT INTO x VALUES (" + std::to_string(i) + ", '" + wide + "', '" + wide + "', '" + narrow + "', '" + narrow + "')");
  }
  for (const std::string column : {"w", "ws", "v", "m"}) {
    SCOPED_TRACE(column);
    const std::string sorted = Run("SELECT " + column + " FROM x ORDER BY " + column);
    const std::string first = sorted.substr(0, sorted.find('\n'));
    const std::string last = sorted.substr(sorted.rfind('\n', sorted.size() - 2) + 1);
    EXPECT_EQ(Run("SELECT MIN(" + column + ") FROM x"), first + "\n");
    EXPECT_EQ(Run("SELECT MAX(" + column + ") FROM x"), last);
    // The case pairs are two values each: a case-blind MIN or MAX would answer the row it met first.
    EXPECT_EQ(Run("SELECT MIN(" + column + "), MAX(" + column + ") FROM x WHERE id < 2"),
              Run("SELECT a." + column + ", b." + column + " FROM x a, x b WHERE a.id < 2 AND b.id < 2 AND a." +
                  column + " < b." + column));
  }
}

// A DELETE of the row the same session's table component holds in edit: the
// same answer on a file of one user and on a shared one. The statement
// deletes the row; the edit's post is refused as the row is gone, and
// nothing of the row comes back; no lock stays behind for the session's
// next edits and statements, nor, on a shared file, for another session's.
class VelqorimEditedRowDelete : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { VelqorimMainInitialize(); }
  void TearDown() override { VelqorimMainFinalize(); }
};

TEST_P(VelqorimEditedRowDelete, TheStatementDeletesAndThePostIsRefused) {
  const bool shared = GetParam();
  const String file = GetTempDir() + "/velqorim-editdel-" + std::to_string(::getpid()) + ".vdb";
  auto open = [&](const String& Name) {
    auto d = std::make_unique<TVelqorimDatabase>(nullptr);
    d->SetDatabaseName(Name);
    d->SetDatabaseFileName(file);
    d->MultiUser = shared;
    d->Open();
    return d;
  };
  {
    TScratchDiskDatabase made;
    made.Database->Close();
    ASSERT_EQ(::rename(made.File.c_str(), file.c_str()), 0);
  }
  auto d = open("EDITDEL");
  TVelqorimSQLProcessor p;
  p.DatabaseName = "EDITDEL";
  sqlshell::Run(p, "CREATE TABLE e (id INTEGER, v VARCHAR(10)); INSERT INTO e VALUES (1, 'a'), (2, 'b')");
  TVelqorimTable t(nullptr);
  t.SetDatabaseName("EDITDEL");
  t.SetTableName("e");
  t.Open();
  auto errorOf = [](const std::function<void()>& Action) {
    try {
      Action();
    } catch (const Exception& e) {
      return std::string(e.Message);
    }
    return std::string();
  };
  // Each edit stands on the row of id Edited; the statement runs while it is open.
  struct TCase {
    int Edited;
    std::string Statement, Rows;
    bool Post;  // else the edit is cancelled
  };
  const std::vector<TCase> cases = {
      {1, "DELETE FROM e WHERE id = 1", "2|b\n", true},
      {2, "DELETE FROM e WHERE id = 2; INSERT INTO e VALUES (3, 'c')", "3|c\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Statement);
    ASSERT_TRUE(t.Locate("id", c.Edited, 0));
    t.Edit();
    t.FieldByName("v")->SetAsString("edited");
    EXPECT_EQ(errorOf([&] { sqlshell::Run(p, c.Statement); }), "");
    if (c.Post) {
      EXPECT_NE(errorOf([&] { t.Post(); }).find("record was deleted"), std::string::npos);
    }
    t.Cancel();
    EXPECT_EQ(sqlshell::Run(p, "SELECT id, v FROM e ORDER BY id"), c.Rows);
  }
  // The session edits and posts again, and its statements change every row.
  t.Refresh();
  t.First();
  t.Edit();
  t.FieldByName("v")->SetAsString("posted");
  EXPECT_EQ(errorOf([&] { t.Post(); }), "");
  EXPECT_EQ(errorOf([&] { sqlshell::Run(p, "INSERT INTO e VALUES (4, 'd'); UPDATE e SET v = v || '+'"); }), "");
  t.Close();
  if (shared) {
    // Another session of the shared file changes and deletes every row.
    auto other = open("EDITDEL2");
    TVelqorimSQLProcessor q;
    q.DatabaseName = "EDITDEL2";
    EXPECT_EQ(errorOf([&] { sqlshell::Run(q, "UPDATE e SET v = 'other'; DELETE FROM e WHERE id = 3"); }), "");
    EXPECT_EQ(sqlshell::Run(q, "SELECT id, v FROM e ORDER BY id"), "4|other\n");
  } else {
    EXPECT_EQ(sqlshell::Run(p, "SELECT id, v FROM e ORDER BY id"), "3|posted+\n4|d+\n");
  }
  d.reset();
  ::unlink(file.c_str());
}


INSTANTIATE_TEST_SUITE_P(Files, VelqorimEditedRowDelete, ::testing::Bool());

INSTANTIATE_TEST_SUITE_P(Databases, VelqorimSQLStatements, ::testing::Values("MEMORY", "disk"));
INSTANTIATE_TEST_SUITE_P(Databases, VelqorimSQLStatementsOnDisk, ::testing::Values("disk"));

}  // namespace
