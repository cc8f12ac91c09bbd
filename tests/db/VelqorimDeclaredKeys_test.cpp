// Keys a table definition declares (a column's PRIMARY KEY or UNIQUE, a
// UNIQUE INDEX clause, a primary key over several columns) hold on every
// kind of database and through every way a table is made: a duplicate by
// INSERT, UPDATE or INSERT ... SELECT is refused and changes nothing.
// Statements that make, drop or rename tables are refused inside a
// transaction, so that its rollback leaves everything as it was.

#include <gtest/gtest.h>

#include <algorithm>

#include "db/sql/VelqorimTable.h"
#include "db/storage/VelqorimLocalEngine.h"
#include "tests/db/DatabaseScriptTest.h"
#include "tests/db_sql/DbTestUtil.h"

namespace {

class VelqorimDeclaredKeys : public TDatabaseScriptTest {
 protected:
  bool IsTemp() const { return std::string(GetParam()) == "TEMP"; }
  // The whole message of what Script raises, the codes of nested errors included.
  std::string FullErrorOf(const std::string& Script) {
    try {
      Run(Script);
    } catch (const Exception& e) {
      return e.Message;
    }
    return "";
  }
  // The rows of each query of Queries (separated by ";").
  std::string Rows(const std::string& Queries) {
    std::string rows;
    for (size_t at = 0; at < Queries.size();) {
      const size_t end = std::min(Queries.find(';', at), Queries.size());
      rows += Run(Queries.substr(at, end - at)) + "--\n";
      at = end + 1;
    }
    return rows;
  }
  // Each statement is refused as a duplicate of the named key, and the
  // tables' rows stay as the queries of Check give them.
  void ExpectDuplicates(const std::vector<std::pair<std::string, std::string>>& Cases, const std::string& Check) {
    const std::string before = Rows(Check);
    for (const auto& [statement, key] : Cases) {
      SCOPED_TRACE(statement);
      std::string text;
      EXPECT_EQ(ErrorOf(statement, &text), 30400);
      EXPECT_NE(text.find(key + " violated. Duplicate found."), std::string::npos) << text;
      EXPECT_EQ(Rows(Check), before);
    }
  }
};
// What only a database file has.
using VelqorimDeclaredKeysOnDisk = VelqorimDeclaredKeys;

const char* const KeyTables =
    "CREATE TABLE k (a INTEGER PRIMARY KEY, b INTEGER UNIQUE, c INTEGER, d INTEGER, UNIQUE INDEX kcd (c, d));"
    "CREATE TABLE p (x INTEGER, y INTEGER, PRIMARY KEY (x, y));"
    "INSERT INTO k VALUES (1, 10, 1, 1), (2, 20, 1, 2);"
    "INSERT INTO p VALUES (1, 1), (1, 2);"
    "CREATE TABLE s (a INTEGER, b INTEGER, c INTEGER, d INTEGER);"
    "INSERT INTO s VALUES (3, 30, 3, 3), (1, 40, 4, 4)";
const char* const KeyRows = "SELECT * FROM k ORDER BY a; SELECT * FROM p ORDER BY x, y";

TEST_P(VelqorimDeclaredKeys, DuplicatesAreRefusedAndChangeNothing) {
  Run(KeyTables);
  std::vector<std::pair<std::string, std::string>> cases = {
      {"INSERT INTO k VALUES (1, 11, 5, 5)", "Primary Key constraint 'C_PK$a'"},
      {"INSERT INTO k VALUES (3, 10, 5, 5)", "Constraint unique 'C_Unique$b'"},
      {"INSERT INTO k VALUES (3, 30, 1, 2)", "Constraint unique 'C_Unique$c$d'"},
      {"INSERT INTO p VALUES (1, 2)", "Primary Key constraint 'C_PK$x$y'"},
  };
  if (!IsTemp())  // temporary tables take no UPDATE, nor the DELETE that takes back a batch
    cases.insert(cases.end(), {
                                  // INSERT ... SELECT is all or nothing: the good row before the duplicate goes too.
                                  {"INSERT INTO k SELECT * FROM s ORDER BY c", "'C_PK$a'"},
                                  {"INSERT INTO p SELECT 5, 5 FROM s", "'C_PK$x$y'"},
                                  {"UPDATE k SET a = 1 WHERE a = 2", "'C_PK$a'"},
                                  {"UPDATE k SET b = 10 WHERE a = 2", "'C_Unique$b'"},
                                  {"UPDATE k SET d = 1 WHERE a = 2", "'C_Unique$c$d'"},
                                  {"UPDATE p SET y = 1 WHERE y = 2", "'C_PK$x$y'"},
                                  // Every row or none: the second row would repeat the first's new key.
                                  {"UPDATE k SET a = 7", "'C_PK$a'"},
                              });
  ExpectDuplicates(cases, KeyRows);
  // What the keys allow goes in.
  Run("INSERT INTO k VALUES (3, 30, 2, 1); INSERT INTO p VALUES (2, 1)");
  if (!IsTemp()) Run("UPDATE k SET a = 4 WHERE a = 3");
  EXPECT_EQ(Run("SELECT b FROM k ORDER BY b"), "10\n20\n30\n");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM p"), "3\n");
}

// NULL in a key: a primary key refuses a row whose key is all NULL; a key
// compares NULL as equal to NULL, so a unique column holds NULL once, and a
// primary key over two columns takes one NULL column once per other value.
TEST_P(VelqorimDeclaredKeys, NullsInKeys) {
  Run("CREATE TABLE n (a INTEGER PRIMARY KEY, u INTEGER UNIQUE); INSERT INTO n VALUES (1, NULL);"
      "CREATE TABLE q (x INTEGER, y INTEGER, PRIMARY KEY (x, y)); INSERT INTO q VALUES (1, NULL)");
  std::string text;
  EXPECT_EQ(ErrorOf("INSERT INTO n (u) VALUES (5)", &text), 30400);
  EXPECT_NE(text.find("Constraint 'C_PK$a' violated. Value in field 'a' cannot be null"), std::string::npos) << text;
  EXPECT_EQ(ErrorOf("INSERT INTO q VALUES (NULL, NULL)"), 30400);
  ExpectDuplicates({{"INSERT INTO n VALUES (2, NULL)", "'C_Unique$u'"}, {"INSERT INTO q VALUES (1, NULL)", "'C_PK$x$y'"}},
                   "SELECT * FROM n ORDER BY a; SELECT * FROM q ORDER BY x");
  Run("INSERT INTO n VALUES (2, 7); INSERT INTO q VALUES (2, NULL), (NULL, 1)");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM q"), "3\n");
}

// Inside a transaction of a database file a key holds against the
// transaction's own rows as against committed ones; the refused statement's
// transaction is rolled back before the next; a rolled-back key is free again.
TEST_P(VelqorimDeclaredKeys, KeysHoldInsideTransactions) {
  if (!OnDisk()) {
    EXPECT_EQ(ErrorOf("START TRANSACTION"), 20300);  // changes apply at once here
    return;
  }
  Run(KeyTables);
  const std::string before = Rows(KeyRows);
  const std::pair<std::string, std::string> cases[] = {
      {"INSERT INTO k VALUES (3, 31, 4, 4)", "'C_PK$a'"},
      {"INSERT INTO k VALUES (1, 32, 5, 5)", "'C_PK$a'"},
      {"UPDATE k SET b = 30 WHERE a = 1", "'C_Unique$b'"},
      {"UPDATE k SET a = 7", "'C_PK$a'"},
      {"INSERT INTO k SELECT a + 10, b + 1, c, d FROM s ORDER BY c DESC", "'C_Unique$c$d'"},
  };
  for (const auto& [statement, key] : cases) {
    SCOPED_TRACE(statement);
    Run("START TRANSACTION; INSERT INTO k VALUES (3, 30, 3, 3)");
    // The whole message: the key's own words carry the code of the engine's refusal.
    const std::string text = FullErrorOf(statement);
    EXPECT_NE(text.find(key + " violated. Duplicate found."), std::string::npos) << text;
    EXPECT_NE(text.find(". The transaction was rolled back - Native error: 30400"), std::string::npos) << text;
    EXPECT_EQ(ErrorOf("INSERT INTO k VALUES (5, 50, 5, 5)"), 20371);
    EXPECT_EQ(ErrorOf("COMMIT"), 20229);
    EXPECT_EQ(Rows(KeyRows), before);
  }
  Run("START TRANSACTION; INSERT INTO k VALUES (3, 30, 3, 3); COMMIT");
  EXPECT_EQ(Run("SELECT a FROM k ORDER BY a"), "1\n2\n3\n");
  Run("START TRANSACTION; INSERT INTO k VALUES (4, 40, 4, 4); ROLLBACK");
  Run("INSERT INTO k VALUES (4, 40, 4, 4)");
  EXPECT_EQ(ErrorOf("INSERT INTO k VALUES (4, 41, 5, 5)"), 30400);
}

// A table made by the table component, by ALTER TABLE's rebuild or by an
// import holds the keys its definitions declare.
TEST_P(VelqorimDeclaredKeys, KeysOfTablesMadeByComponents) {
  TVelqorimTable t(nullptr);
  t.SetDatabaseName(P->DatabaseName);
  t.SetTableName("c");
  t.FieldDefs().Add("ID", ftInteger);
  t.FieldDefs().Add("NAME", ftString, 10);
  t.IndexDefs().Add("ByID", "ID", ixPrimary);
  t.IndexDefs().Add("ByName", "NAME", ixUnique);
  t.CreateTable();
  Run("INSERT INTO c VALUES (1, 'a')");
  ExpectDuplicates({{"INSERT INTO c VALUES (1, 'b')", "'C_PK$ID'"}, {"INSERT INTO c VALUES (2, 'a')", "'C_Unique$NAME'"}},
                   "SELECT * FROM c");
  // A rebuild keeps the keys of CREATE TABLE.
  Run("CREATE TABLE r (a INTEGER PRIMARY KEY, b INTEGER); INSERT INTO r VALUES (1, 1); ALTER TABLE r ADD (e INTEGER)");
  ExpectDuplicates({{"INSERT INTO r VALUES (1, 2, 3)", "'C_PK$a'"}}, "SELECT * FROM r");
  // An import makes the table from the source's definitions, keys among them.
  TVelqorimTable copy(nullptr);
  copy.SetDatabaseName(P->DatabaseName);
  copy.SetTableName("c2");
  t.Open();
  copy.ImportTable(&t);
  t.Close();
  ExpectDuplicates({{"INSERT INTO c2 VALUES (1, 'b')", "'C_PK$ID'"}}, "SELECT * FROM c2");
}

// CREATE TABLE, DROP TABLE, renames, ALTER's rebuild and SELECT ... INTO are
// refused inside a transaction, through SQL and through the table
// component, each message one line that quotes its cause with the cause's
// code; CREATE INDEX, DROP INDEX and TRUNCATE are taken back by the rollback. Afterwards every table, column, index and row is as before.
TEST_P(VelqorimDeclaredKeysOnDisk, TableChangesAreRefusedInsideTransactions) {
  Run("CREATE TABLE t1 (a INTEGER); CREATE INDEX t1a ON t1 (a);"
      "CREATE TABLE t2 (a INTEGER); INSERT INTO t2 VALUES (1), (2)");
  const char* const state = "SELECT a FROM t1; SELECT a FROM t2 ORDER BY a";
  const std::string before = Rows(state);
  Run("START TRANSACTION; INSERT INTO t1 VALUES (7)");
  struct {
    const char* Statement;
    int Code;
    const char* Operation;
    int InnerCode;
  } cases[] = {
      {"CREATE TABLE t3 (a INTEGER)", 30248, "CreateTable", 20182},
      {"DROP TABLE t2", 30250, "DeleteTable", 20183},
      {"ALTER TABLE t2 RENAME TO t4", 30265, "RenameTable", 20181},
      {"RENAME TABLE t2 TO t4", 30265, "RenameTable", 20181},
      {"ALTER TABLE t2 RENAME COLUMN a TO b", 30265, "RenameField", 20179},
      {"ALTER TABLE t2 ADD (b INTEGER)", 30265, "RenameTable", 20181},
      {"SELECT a INTO t5 FROM t2", 10403, "CreateTable", 20182},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Statement);
    EXPECT_EQ(ErrorOf(c.Statement), c.Code);
    const std::string text = FullErrorOf(c.Statement);
    EXPECT_NE(text.find("Cannot perform '" + std::string(c.Operation) + "' operation on a database in transaction"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(std::to_string(c.InnerCode)), std::string::npos) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
  // The table component refuses the same.
  TVelqorimTable t3(nullptr);
  t3.SetDatabaseName(P->DatabaseName);
  t3.SetTableName("t3");
  t3.FieldDefs().Add("A", ftInteger);
  EXPECT_EQ(NativeErrorOf([&] { t3.CreateTable(); }), 20182);
  TVelqorimTable t2(nullptr);
  t2.SetDatabaseName(P->DatabaseName);
  t2.SetTableName("t2");
  EXPECT_EQ(NativeErrorOf([&] { t2.DeleteTable(); }), 20183);
  // Index changes and emptying a table roll back.
  Run("CREATE UNIQUE INDEX t2a ON t2 (a); DROP INDEX t1.t1a; TRUNCATE TABLE t2");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM t2"), "0\n");
  Run("ROLLBACK");
  EXPECT_EQ(Rows(state), before);
  for (const char* missing : {"t3", "t4", "t5"}) EXPECT_EQ(ErrorOf(std::string("SELECT * FROM ") + missing), 10303);
  // t1a is still there, t2a is not, and t2's column keeps its name.
  Run("DROP INDEX t1.t1a; CREATE INDEX t2a ON t2 (a); INSERT INTO t2 (a) VALUES (1)");
  // After the transaction the same statements take effect.
  Run("CREATE TABLE t3 (a INTEGER); DROP TABLE t2; SELECT a INTO t5 FROM t1");
  EXPECT_EQ(ErrorOf("SELECT * FROM t2"), 10303);
  t3.FieldDefs().Clear();
  t3.SetTableName("t6");
  t3.FieldDefs().Add("A", ftInteger);
  t3.CreateTable();
  t3.DeleteTable();
}

// A table written before its declared keys were kept as constraints may hold
// duplicates: it opens and reads; a write keeps its old freedom; ALTER
// TABLE over the duplicates is refused; once they are gone, a rebuild gives
// the table its key.
TEST_P(VelqorimDeclaredKeysOnDisk, TablesWrittenWithoutTheirKeys) {
  {
    // The table as such a file holds it: the primary index without its constraint.
    TVelqorimLocalCursor cursor;
    cursor.Session = Disk->Database->Handle();
    cursor.TableName = "old";
    TVelqorimFieldDefs fields;
    TVelqorimFieldDef* a = fields.AddCreated();
    a->Name = "a";
    a->SetFieldDefDataType(aftInteger, 0);
    TVelqorimFieldDef* b = fields.AddCreated();
    b->Name = "b";
    b->SetFieldDefDataType(aftInteger, 0);
    TVelqorimIndexDefs indexes;
    TVelqorimIndexDef* pk = indexes.AddCreated();
    pk->Name = "C_PK$a";
    pk->Unique = pk->Primary = true;
    pk->SetColumnCount(1);
    pk->GetIndexColumn(0).FieldName = "a";
    TVelqorimConstraintDefs none;
    cursor.CreateTable(fields, indexes, none);
  }
  Run("INSERT INTO old VALUES (1, 1), (1, 2), (2, 3)");
  Disk->Database->Close();
  Disk->Database->Open();
  EXPECT_EQ(Run("SELECT a, b FROM old ORDER BY a, b"), "1|1\n1|2\n2|3\n");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM old WHERE a = 1"), "2\n");
  Run("INSERT INTO old VALUES (2, 4); UPDATE old SET b = 5 WHERE b = 4");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM old"), "4\n");
  EXPECT_EQ(ErrorOf("ALTER TABLE old ADD (c INTEGER)"), 30265);
  Run("DELETE FROM old WHERE b IN (2, 5); ALTER TABLE old ADD (c INTEGER)");
  ExpectDuplicates({{"INSERT INTO old VALUES (1, 6, 0)", "'C_PK$a'"}}, "SELECT * FROM old ORDER BY a");
}

// A key added to a table that already repeats it is refused with the error
// of the insert that would repeat it (NULL repeating NULL too), and the table
// is left without it: CREATE UNIQUE INDEX and ALTER TABLE ... ADD alike.
TEST_P(VelqorimDeclaredKeys, KeysAddedOverDuplicatesAreRefused) {
  // a, b, c (NULL twice) and (a, b) repeat; (a, c) and (b, c) do not.
  Run("CREATE TABLE d (a INTEGER, b INTEGER, c VARCHAR(5));"
      "INSERT INTO d VALUES (1, 1, 'x'), (2, 1, NULL), (1, 1, 'y'), (3, 2, NULL)");
  const char* const rows = "SELECT * FROM d ORDER BY a, b, c";
  const std::string before = Rows(rows);
  struct {
    const char* Statement;
    int Code;
    const char* Key;
  } cases[] = {
      {"CREATE UNIQUE INDEX ia ON d (a)", 30320, "Constraint unique 'C_Unique$a'"},
      {"CREATE UNIQUE INDEX ic ON d (c)", 30320, "Constraint unique 'C_Unique$c'"},
      {"CREATE UNIQUE INDEX iab ON d (b, a)", 30320, "Constraint unique 'C_Unique$b$a'"},
      {"ALTER TABLE d ADD (UNIQUE INDEX ua (b))", 30265, "Constraint unique 'C_Unique$b'"},
      {"ALTER TABLE d ADD (PRIMARY KEY (a, b))", 30265, "Primary Key constraint 'C_PK$a$b'"},
      {"ALTER TABLE d ADD (e INTEGER UNIQUE)", 30265, "Constraint unique 'C_Unique$e'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Statement);
    EXPECT_EQ(ErrorOf(c.Statement), c.Code);
    const std::string text = FullErrorOf(c.Statement);
    EXPECT_NE(text.find(std::string(c.Key) + " violated. Duplicate found."), std::string::npos) << text;
    EXPECT_EQ(Rows(rows), before);
  }
  if (OnDisk()) {
    Disk->Database->Close();
    Disk->Database->Open();
  }
  // No key stayed behind: the names are free, every column takes a repeat.
  Run("CREATE INDEX ia ON d (a); CREATE INDEX ua ON d (b); INSERT INTO d VALUES (1, 1, NULL)");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM d WHERE a = 1 AND b = 1"), "3\n");
  EXPECT_EQ(ErrorOf("SELECT e FROM d"), 10305);
  // Over rows that do not repeat it, a key is made and holds.
  Run("CREATE UNIQUE INDEX iac ON d (a, c)");
  ExpectDuplicates({{"INSERT INTO d VALUES (1, 5, 'x')", "'C_Unique$a$c'"},
                    {"INSERT INTO d VALUES (3, 5, NULL)", "'C_Unique$a$c'"}},
                   rows);
}

// Inside a transaction of a database file a key refused as it is built is a
// change of the transaction refused: it takes the transaction's rows with it
// and says so, the next statement is refused until ROLLBACK or COMMIT ends
// the transaction, and no key stays either way.
TEST_P(VelqorimDeclaredKeysOnDisk, KeyRefusedInsideATransaction) {
  Run("CREATE TABLE d (a INTEGER, b INTEGER); INSERT INTO d VALUES (1, 1), (2, 2)");
  for (const char* end : {"ROLLBACK", "COMMIT"}) {
    SCOPED_TRACE(end);
    Run("START TRANSACTION; INSERT INTO d VALUES (1, 3)");
    std::string text;
    EXPECT_EQ(ErrorOf("CREATE UNIQUE INDEX ia ON d (a)", &text), 30320);
    EXPECT_NE(text.find("The transaction was rolled back"), std::string::npos) << text;
    EXPECT_EQ(ErrorOf("INSERT INTO d VALUES (2, 4)"), 20371);
    EXPECT_EQ(ErrorOf(end), std::string(end) == "COMMIT" ? 20229 : 0);
    EXPECT_EQ(Run("SELECT a, b FROM d ORDER BY b"), "1|1\n2|2\n");
  }
  Run("INSERT INTO d VALUES (1, 3), (2, 4), (2, 5)");
  Run("START TRANSACTION; DELETE FROM d WHERE b > 1; CREATE UNIQUE INDEX ia ON d (a); COMMIT");
  ExpectDuplicates({{"INSERT INTO d VALUES (1, 6)", "'C_Unique$a'"}}, "SELECT * FROM d ORDER BY a");
}

INSTANTIATE_TEST_SUITE_P(Databases, VelqorimDeclaredKeys, ::testing::Values("MEMORY", "TEMP", "disk"));
INSTANTIATE_TEST_SUITE_P(Databases, VelqorimDeclaredKeysOnDisk, ::testing::Values("disk"));

}  // namespace
