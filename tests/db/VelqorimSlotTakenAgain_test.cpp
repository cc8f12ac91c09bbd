// A record id names a slot, not a row. A table component stands on row 100
// and has read its plain fields; then the row is deleted with the rows around
// it and new rows take the freed slots (another process, or a statement of
// the component's own session). A BLOB read through the component never gives
// the new row's value and never moves the component: it answers empty, and
// every field still reads row 100 until the component's next step or refresh.
// A row whose plain values another process changed answers the same; one whose
// BLOB alone changed reads the value stored now.
//
// An UPDATE of a row another process holds in edit is refused after one wait
// for the record's lock, as a DELETE of it is, and goes through once the edit
// is over. The session's own UPDATE of the row its table component edits, and
// its second component's edit of it, go through on a shared file as on a file
// of one user; the first edit's post is then refused as the row changed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <tuple>

#include "db/sql/VelqorimSQLProcessor.h"
#include "db/sql/VelqorimTable.h"
#include "db/storage/VelqorimLocalEngine.h"
#include "platform/os/Files.h"
#include "tests/db/KillWorkload.h"
#include "tests/db_sql/DbTestUtil.h"
#include "tests/db_storage/ForkPeer.h"

namespace slottakenagain {

// A fresh file holding table a: rows 0 .. 199 of (id, 'old-<id>', a BLOB of about 3000 bytes naming the row).
struct TFile {
  TFile() : Name(GetTempDir() + "/velqorim-slot-" + std::to_string(::getpid()) + ".vdb") {
    ::unlink(Name.c_str());
    TVelqorimDatabase maker(nullptr);
    maker.SetDatabaseName("SLOTMAKER");
    maker.SetDatabaseFileName(Name);
    maker.CreateDatabase();
    maker.Open();
    TVelqorimSQLProcessor p;
    p.DatabaseName = "SLOTMAKER";
    killwork::RunSql(p, "CREATE TABLE a (id INTEGER, v VARCHAR(20), c BLOB)");
    killwork::RunSql(p, Rows(0, 200, "old", 'O'));
  }
  ~TFile() {
    ::unlink(Name.c_str());
    ::unlink((Name + ".undo").c_str());
  }
  // INSERT of Count rows from First on, v = '<Tag>-<id>', c = Mark and the id repeated.
  static String Rows(int First, int Count, const char* Tag, char Mark) {
    String sql = "INSERT INTO a VALUES ";
    for (int id = First; id < First + Count; ++id) {
      String blob;
      while (blob.size() < 3000) blob += Mark + std::to_string(id) + "-";
      sql += (id > First ? ", (" : "(") + std::to_string(id) + ", '" + Tag + "-" + std::to_string(id) + "', '" +
             blob + "')";
    }
    return sql;
  }
  String Name;
};

// Opens table Name of Database through Table and goes to row Id; false if there is none.
bool OpenOnRow(TVelqorimTable& Table, const char* Database, int Id, const char* Name = "a") {
  Table.SetDatabaseName(Database);
  Table.SetTableName(Name);
  Table.Open();
  for (Table.First(); !Table.Eof() && Table.FieldByName("ID")->AsInteger() != Id;) Table.Next();
  return !Table.Eof();
}

// Around row 100: ids 90 .. 109 deleted, 200 new rows inserted (ids from 1000, BLOBs marked 'N').
const char* const DeleteAround = "DELETE FROM a WHERE id >= 90 AND id < 110";
const String InsertNew = TFile::Rows(1000, 200, "new", 'N');

struct TCase {
  const char* Name;
  bool MultiUser;
  bool ReadOnly;
  bool OtherProcess;   // the changes come from a second process (else the component's own session)
  bool Edit;           // the component holds the row in edit meanwhile
  const char* Change;  // "around": delete around the row, insert new rows; else one statement
  const char* Blob;    // what the BLOB read answers
};

void PrintTo(const TCase& Case, std::ostream* Out) { *Out << Case.Name; }

class VelqorimBlobReadOfSlotTakenAgain : public ::testing::TestWithParam<TCase> {};

TEST_P(VelqorimBlobReadOfSlotTakenAgain, NeverReadsAnotherRow) {
  const TCase& c = GetParam();
  TStarted started;
  TFile file;
  const auto change = [&](TVelqorimSQLProcessor& P) {
    if (String(c.Change) == "around") {
      killwork::RunSql(P, DeleteAround);
      killwork::RunSql(P, InsertNew);
    } else {
      killwork::RunSql(P, c.Change);
    }
  };
  disk::TPeer other([&](disk::TPeer& p) {
    if (!c.OtherProcess) return;
    auto d = killwork::OpenFile("SLOTWRITER", file.Name, true);
    TVelqorimSQLProcessor sql;
    sql.DatabaseName = "SLOTWRITER";
    p.Next();
    change(sql);
    p.Reply("changed");
    p.Next();
  });
  auto d = killwork::OpenFile("SLOTREADER", file.Name, c.MultiUser, c.ReadOnly);
  TVelqorimTable t(nullptr);
  ASSERT_TRUE(OpenOnRow(t, "SLOTREADER", 100));
  ASSERT_EQ(t.FieldByName("V")->AsString(), "old-100");
  if (c.Edit) t.Edit();
  if (c.OtherProcess) {
    ASSERT_EQ(other.Ask('c'), "changed");
  } else {
    TVelqorimSQLProcessor sql;
    sql.DatabaseName = "SLOTREADER";
    change(sql);
  }
  const String blob = t.FieldByName("C")->AsString();
  EXPECT_TRUE(blob == c.Blob) << blob.substr(0, 40) << " (" << blob.size() << " bytes), the record "
                              << t.FieldByName("ID")->AsString();
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 100);
  EXPECT_EQ(t.FieldByName("V")->AsString(), "old-100");
  if (c.Edit) {
    EXPECT_ANY_THROW(t.Post());
    t.Cancel();
  }
  // Its refresh goes on from the file as it is now: a row's fields and BLOB agree.
  t.Refresh();
  if (String(c.Change) == "around" && !t.Eof()) {
    const String id = t.FieldByName("ID")->AsString();
    EXPECT_EQ(t.FieldByName("C")->AsString().substr(0, id.size() + 1).substr(1), id);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Opens, VelqorimBlobReadOfSlotTakenAgain,
    ::testing::Values(TCase{"MultiUserBesideAnotherProcess", true, false, true, false, "around", ""},
                      TCase{"ReadOnlyMultiUserBesideAnotherProcess", true, true, true, false, "around", ""},
                      TCase{"SingleUserOwnStatements", false, false, false, false, "around", ""},
                      TCase{"SingleUserEditOwnStatements", false, false, false, true, "around", ""},
                      TCase{"PlainValueChangedByAnotherProcess", true, false, true, false,
                            "UPDATE a SET v = 'changed' WHERE id = 100", ""},
                      TCase{"BlobAloneChangedByAnotherProcess", true, false, true, false,
                            "UPDATE a SET c = 'stored-now' WHERE id = 100", "stored-now"}),
    [](const auto& Info) { return String(Info.param.Name); });

// Process B's UPDATE (or DELETE) of row 7, which this process holds in edit:
// refused with the code a DELETE of it gets, after one wait for the record's
// lock (a few seconds); the bound leaves room for a busy machine, not for the
// statement's retries. Once the edit is posted, B's UPDATE goes through.
TEST(VelqorimChangeOfRowHeldInEdit, IsRefusedAfterOneLockWait) {
  TStarted started;
  TFile file;
  disk::TPeer b([&](disk::TPeer& p) {
    auto d = killwork::OpenFile("HELDCHANGER", file.Name, true);
    TVelqorimSQLProcessor sql;
    sql.DatabaseName = "HELDCHANGER";
    for (char command; (command = p.Next()) != 0;) {
      const char* statement = command == 'u'   ? "UPDATE a SET v = 'theirs' WHERE id = 7"
                              : command == 'd' ? "DELETE FROM a WHERE id = 7"
                                               : "SELECT v FROM a WHERE id = 7";
      const auto start = std::chrono::steady_clock::now();
      String value;
      const int code = NativeErrorOf([&] {
        sql.PrepareStatement(statement);
        if (TVelqorimAOBase* result = sql.OpenQuery())
          if (!result->Rows.empty()) value = result->Rows.at(0)[0].GetAsAnsiString();
      });
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      p.Reply(std::to_string(code) + " " + value + " " + std::to_string(ms));
    }
  });
  auto d = killwork::OpenFile("HOLDER", file.Name, true);
  TVelqorimTable t(nullptr);
  ASSERT_TRUE(OpenOnRow(t, "HOLDER", 7));
  t.Edit();
  t.FieldByName("V")->SetAsString("mine");
  for (const char command : {'u', 'd'}) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(b.Send(command));
    const String answer = b.Receive(60000);
    ASSERT_NE(answer, "timeout") << "not refused within 60 s";
    EXPECT_EQ(answer.substr(0, 6), "30400 ") << answer;
  }
  t.Post();
  const String read = b.Ask('s');
  EXPECT_EQ(read.substr(0, 7), "0 mine ") << read;
  const String update = b.Ask('u');
  EXPECT_EQ(update.substr(0, 2), "0 ") << update;
  EXPECT_EQ(b.Ask('s').substr(0, 9), "0 theirs ");
}

// A table component holds row 7 in edit while its own session changes the
// row: through the query component (the statement a user writes) or through
// a second table component. On a shared file as on a file of one user the
// change goes through, and the first edit's post is refused as the row
// changed (-4), so nothing is lost unseen. Another process's UPDATE of the
// row stays refused while the edit lasts and goes through once it is over:
// the session keeps the row's lock as long as one of its edits holds it, and
// keeps nothing after.
class VelqorimOwnChangeOfRowInEdit : public ::testing::TestWithParam<bool> {};

TEST_P(VelqorimOwnChangeOfRowInEdit, GoesThroughAndTheEditsPostIsRefused) {
  const bool shared = GetParam();
  TStarted started;
  TFile file;
  disk::TPeer other([&](disk::TPeer& p) {
    if (!shared) return;
    auto d = killwork::OpenFile("OWNOTHER", file.Name, true);
    TVelqorimSQLProcessor sql;
    sql.DatabaseName = "OWNOTHER";
    while (p.Next() != 0)
      p.Reply(std::to_string(NativeErrorOf([&] { killwork::RunSql(sql, "UPDATE a SET v = 'theirs' WHERE id = 7"); })));
  });
  auto d = killwork::OpenFile("OWNER", file.Name, shared);
  TVelqorimSQLProcessor sql;
  sql.DatabaseName = "OWNER";
  const auto stored = [&] {
    sql.PrepareStatement("SELECT v FROM a WHERE id = 7");
    TVelqorimAOBase* result = sql.OpenQuery();
    return result != nullptr && result->Rows.size() == 1 ? result->Rows[0][0].GetAsAnsiString() : String("?");
  };
  TVelqorimTable t(nullptr), second(nullptr);
  ASSERT_TRUE(OpenOnRow(t, "OWNER", 7));
  ASSERT_TRUE(OpenOnRow(second, "OWNER", 7));
  struct TChange {
    const char* Name;
    std::function<void()> Run;
    const char* Stored;
  };
  const std::vector<TChange> changes = {
      {"statement", [&] { killwork::RunSql(sql, "UPDATE a SET v = 'statement' WHERE id = 7"); }, "statement"},
      {"second component",
       [&] {
         second.Refresh();
         second.Edit();
         second.FieldByName("V")->SetAsString("second");
         second.Post();
       },
       "second"},
  };
  for (const TChange& c : changes) {
    SCOPED_TRACE(c.Name);
    t.Refresh();
    t.Edit();
    t.FieldByName("V")->SetAsString("mine");
    EXPECT_EQ(ErrorOf(c.Run), "");
    if (shared) {
      EXPECT_EQ(other.Ask('u'), "30400");
    }
    EXPECT_NE(ErrorOf([&] { t.Post(); }).find("record was modified"), std::string::npos);
    t.Cancel();
    EXPECT_EQ(stored(), c.Stored);
  }
  // Another row, while the edit lasts: a session locks one record of a table on a shared file.
  t.Edit();
  second.Next();
  EXPECT_EQ(ErrorOf([&] { second.Edit(); }).find("Record is locked") != std::string::npos, shared);
  second.Cancel();
  t.Cancel();
  // The session's edits and the other process's statements go on with nothing left held.
  t.Refresh();
  t.Edit();
  t.FieldByName("V")->SetAsString("mine");
  EXPECT_EQ(ErrorOf([&] { t.Post(); }), "");
  if (shared) {
    EXPECT_EQ(other.Ask('u'), "0");
  }
  EXPECT_EQ(stored(), shared ? "theirs" : "mine");
}

INSTANTIATE_TEST_SUITE_P(Files, VelqorimOwnChangeOfRowInEdit, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "Shared" : "OfOneUser"; });

// A table component holds the last row, 199, in edit while its own session
// deletes the row and inserts one that takes its slot (the statements a user writes), on a
// shared file and on a file of one user: the edit's post is refused as the
// row is gone (-6), and never stored over the new row, not even over one whose
// every value is the old row's.
class VelqorimPostOfRowWhoseSlotWasTakenAgain : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(VelqorimPostOfRowWhoseSlotWasTakenAgain, IsRefusedAsTheRowIsGone) {
  const auto [shared, sameValues] = GetParam();
  TStarted started;
  TFile file;
  auto d = killwork::OpenFile("SLOTPOSTER", file.Name, shared);
  TVelqorimSQLProcessor sql;
  sql.DatabaseName = "SLOTPOSTER";
  killwork::RunSql(sql, "UPDATE a SET c = NULL WHERE id = 199");
  TVelqorimTable t(nullptr);
  ASSERT_TRUE(OpenOnRow(t, "SLOTPOSTER", 199));
  const auto slotOf = [](TVelqorimTable& Table) {
    const TABSPageItemID id = dynamic_cast<TVelqorimLocalCursor&>(*Table.Handle()).CurrentRecordID;
    return std::to_string(id.PageNo) + ":" + std::to_string(id.PageItemNo);
  };
  const std::string slot = slotOf(t);
  t.Edit();
  t.FieldByName("V")->SetAsString("mine");
  killwork::RunSql(sql, "DELETE FROM a WHERE id = 199");
  const String newRow = sameValues ? "199|old-199" : "7000|new";
  killwork::RunSql(sql, sameValues ? "INSERT INTO a (id, v) VALUES (199, 'old-199')"
                                   : "INSERT INTO a (id, v) VALUES (7000, 'new')");
  // The new row took the slot (the last page's lowest free one): it is the last in physical order.
  TVelqorimTable walk(nullptr);
  walk.SetDatabaseName("SLOTPOSTER");
  walk.SetTableName("a");
  walk.Open();
  walk.Last();
  ASSERT_EQ(slotOf(walk), slot);
  ASSERT_EQ(walk.FieldByName("ID")->AsString() + "|" + walk.FieldByName("V")->AsString(), newRow);
  walk.Close();
  EXPECT_NE(ErrorOf([&] { t.Post(); }).find("record was deleted"), std::string::npos);
  t.Cancel();
  sql.PrepareStatement("SELECT id, v FROM a WHERE id IN (199, 7000) OR v = 'mine'");
  String rows;
  if (TVelqorimAOBase* result = sql.OpenQuery())
    for (const TVelqorimAORow& row : result->Rows) rows += row[0].GetAsAnsiString() + "|" + row[1].GetAsAnsiString();
  EXPECT_EQ(rows, newRow);
}

INSTANTIATE_TEST_SUITE_P(Files, VelqorimPostOfRowWhoseSlotWasTakenAgain,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()), [](const auto& Info) {
                           return String(std::get<0>(Info.param) ? "Shared" : "OfOneUser") +
                                  (std::get<1>(Info.param) ? "SameValues" : "OtherValues");
                         });

// A table component holds row 7 in edit while its own session deletes the
// row in a statement that does not stand: refused as a whole (the session
// locks one record of a shared file's table, or another process holds row
// 8; in a transaction the refusal rolls the whole transaction back, so the
// COMMIT after it is refused and stores nothing of it), or rolled back with
// its transaction. Row 7 is there as it was, and the edit's post goes
// through. A delete that its transaction commits stands: the post is refused
// as the row is gone.
struct TDeleteCase {
  const char* Name;
  bool Shared;
  bool OtherHoldsRow8;  // a second process holds row 8 in edit meanwhile
  const char* Script;
  int Code;     // the script's error (0: none)
  bool Posted;  // the edit's post goes through
  const char* Then = nullptr;  // a statement run after the script, before the post
  // Rows 6 .. 9 hold BLOBs of many pages and lie on the first of the table's
  // record pages: a row put back as a new one would take another slot.
  bool Blobs = false;
  bool EditsBlob = false;  // the edit changes the BLOB too
  // Set for a refused post: its refusal, the rows left, row 7 as another process reads it.
  const char* Refusal = "record was deleted";
  const char* RowsLeft = "8|old-8 ";
  const char* Row7Left = "no row 7";
  // A second transaction refused as the script is, after the first one's ROLLBACK, before Then.
  const char* Again = nullptr;
};

// Row 7's V and its BLOB's size and first byte, read by a process of its own.
String Row7InOtherProcess(const String& File) {
  return killwork::InChild([&]() -> String {
    auto d = killwork::OpenFile("ROW7", File, true);
    TVelqorimTable t(nullptr);
    if (!OpenOnRow(t, "ROW7", 7, "s")) return "no row 7";
    const String b = t.FieldByName("B")->AsString();
    return t.FieldByName("V")->AsString() + "|" + std::to_string(b.size()) + "|" + b.substr(0, 1);
  });
}

class VelqorimPostAfterOwnDeleteTakenBack : public ::testing::TestWithParam<TDeleteCase> {};

TEST_P(VelqorimPostAfterOwnDeleteTakenBack, GoesThroughUnlessTheDeleteStands) {
  const TDeleteCase& c = GetParam();
  TStarted started;
  TFile file;
  {
    // A small table: a row the statement puts back takes its old slot again.
    auto d = killwork::OpenFile("TAKENBACKMAKER", file.Name);
    TVelqorimSQLProcessor maker;
    maker.DatabaseName = "TAKENBACKMAKER";
    if (c.Blobs) {
      killwork::RunSql(maker, "CREATE TABLE s (id INTEGER, v VARCHAR(20), b BLOB)");
      for (int id = 6; id <= 9; ++id)
        killwork::RunSql(maker, "INSERT INTO s VALUES (" + std::to_string(id) + ", 'old-" +
                                    std::to_string(id) + "', '" + String(40000, static_cast<char>('a' + id)) + "')");
      String more = "INSERT INTO s (id, v) VALUES (100, 'more')";
      for (int id = 101; id < 1100; ++id) more += ", (" + std::to_string(id) + ", 'more')";
      killwork::RunSql(maker, more);
    } else {
      killwork::RunSql(maker,
                       "CREATE TABLE s (id INTEGER, v VARCHAR(20)); INSERT INTO s VALUES (6, 'old-6'), (7, "
                       "'old-7'), (8, 'old-8'), (9, 'old-9')");
    }
  }
  disk::TPeer other([&](disk::TPeer& p) {
    if (!c.OtherHoldsRow8) return;
    auto d = killwork::OpenFile("TAKENBACKOTHER", file.Name, true);
    TVelqorimTable held(nullptr);
    p.Next();
    const bool onRow = OpenOnRow(held, "TAKENBACKOTHER", 8, "s");
    if (onRow) held.Edit();
    p.Reply(onRow ? "held" : "no row 8");
    p.Next();
  });
  if (c.OtherHoldsRow8) {
    ASSERT_EQ(other.Ask('h'), "held");
  }
  auto d = killwork::OpenFile("TAKENBACK", file.Name, c.Shared);
  TVelqorimSQLProcessor sql;
  sql.DatabaseName = "TAKENBACK";
  TVelqorimTable t(nullptr);
  ASSERT_TRUE(OpenOnRow(t, "TAKENBACK", 7, "s"));
  t.Edit();
  t.FieldByName("V")->SetAsString("mine");
  if (c.EditsBlob) t.FieldByName("B")->SetAsString(String(30000, 'n'));
  const String pagesBefore = c.Blobs ? killwork::PagesInUse(file.Name) : "";
  // A statement refused inside a transaction rolls the transaction back and says so:
  // the COMMIT after it is refused, as not within a transaction, and stores nothing.
  const bool endsTransaction = c.Code != 0 && String(c.Script).rfind("START TRANSACTION", 0) == 0;
  const auto refused = [&](const char* Script) {
    try {
      killwork::RunSql(sql, Script);
    } catch (const EABSException& e) {
      EXPECT_EQ(e.NativeError, c.Code) << e.Message;
      EXPECT_EQ(e.Message.find("The transaction was rolled back") != String::npos, endsTransaction) << e.Message;
      return;
    }
    EXPECT_EQ(c.Code, 0) << "acknowledged: " << Script;
  };
  refused(c.Script);
  if (c.Again != nullptr) refused(c.Again);
  if (c.Then != nullptr) {
    const bool refusedCommit = endsTransaction && std::string_view(c.Then) == "COMMIT";
    EXPECT_EQ(NativeErrorOf([&] { killwork::RunSql(sql, c.Then); }), refusedCommit ? 20229 : 0);
  }
  const String posted = ErrorOf([&] { t.Post(); });
  if (c.Posted) {
    EXPECT_EQ(posted, "");
  } else {
    EXPECT_NE(posted.find(c.Refusal), std::string::npos) << posted;
    t.Cancel();
  }
  sql.PrepareStatement("SELECT id, v FROM s WHERE id IN (7, 8) OR v = 'mine' ORDER BY id");
  String rows;
  if (TVelqorimAOBase* result = sql.OpenQuery())
    for (const TVelqorimAORow& row : result->Rows) rows += row[0].GetAsAnsiString() + "|" + row[1].GetAsAnsiString() + " ";
  EXPECT_EQ(rows, c.Posted ? "7|mine 8|old-8 " : c.RowsLeft);
  if (c.Blobs) {
    // The edit stored over the row put back, once: its BLOB is the one it
    // kept or set, wherever the put-back stored the old value.
    const char* row7 = !c.Posted ? c.Row7Left : c.EditsBlob ? "mine|30000|n" : "mine|40000|h";
    EXPECT_EQ(Row7InOtherProcess(file.Name), row7);
    if (std::string_view(row7) != "no row 7") {
      // With row 7's BLOB as it was, the file holds as many pages as before
      // the script: no value the statement, its undo or the post stored is
      // left behind, and none was freed twice.
      killwork::RunSql(sql, "UPDATE s SET b = '" + String(40000, 'h') + "' WHERE id = 7");
      EXPECT_EQ(killwork::PagesInUse(file.Name), pagesBefore);
    }
    killwork::RunSql(sql, "DELETE FROM s WHERE id = 7");
    EXPECT_EQ(Row7InOtherProcess(file.Name), "no row 7");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, VelqorimPostAfterOwnDeleteTakenBack,
    ::testing::Values(
        TDeleteCase{"SharedSecondRowRefused", true, false, "DELETE FROM s WHERE id IN (7, 8)", 30400, true},
        TDeleteCase{"SharedRowHeldByAnotherProcess", true, true, "DELETE FROM s WHERE id IN (7, 8)", 30400, true},
        TDeleteCase{"SharedRolledBack", true, false, "START TRANSACTION; DELETE FROM s WHERE id = 7; ROLLBACK", 0,
                    true},
        TDeleteCase{"OfOneUserRolledBack", false, false, "START TRANSACTION; DELETE FROM s WHERE id = 7; ROLLBACK",
                    0, true},
        TDeleteCase{"SharedRefusedInATransactionThenCommitRefused", true, false,
                    "START TRANSACTION; DELETE FROM s WHERE id IN (7, 8)", 30400, true, "COMMIT"},
        TDeleteCase{"SharedCommitted", true, false, "START TRANSACTION; DELETE FROM s WHERE id = 7; COMMIT", 0,
                    false},
        TDeleteCase{"OfOneUserCommitted", false, false, "START TRANSACTION; DELETE FROM s WHERE id = 7; COMMIT", 0,
                    false},
        TDeleteCase{"BlobsRefusedInATransactionThenCommitRefused", true, true,
                    "START TRANSACTION; DELETE FROM s WHERE id IN (7, 8)", 30400, true, "COMMIT", true},
        TDeleteCase{"BlobsRefusedInATransactionThenCommitRefusedEditChangingTheBlob", true, true,
                    "START TRANSACTION; DELETE FROM s WHERE id IN (7, 8)", 30400, true, "COMMIT", true, true},
        TDeleteCase{"BlobsRefusedInATransactionRolledBack", true, true,
                    "START TRANSACTION; DELETE FROM s WHERE id IN (7, 8)", 30400, true, "ROLLBACK", true},
        // The session changed the row's BLOB before the refused delete: the
        // refusal takes that change back with its transaction, so the edit's
        // post goes through over the row as it read it.
        TDeleteCase{"BlobsChangedThenRefusedInATransaction", true, true,
                    "START TRANSACTION; UPDATE s SET b = 'z' WHERE id = 7; DELETE FROM s WHERE id IN (7, 8)",
                    30400, true, "COMMIT", true},
        TDeleteCase{"BlobUpdateRefusedInATransactionThenCommitRefused", true, true,
                    "START TRANSACTION; UPDATE s SET b = 'x' WHERE id IN (7, 8)", 30400, true, "COMMIT", true},
        TDeleteCase{"BlobUpdateRefusedInATransactionThenCommitRefusedEditChangingTheBlob", true, true,
                    "START TRANSACTION; UPDATE s SET b = 'x' WHERE id IN (7, 8)", 30400, true, "COMMIT", true, true},
        TDeleteCase{"BlobUpdateRefusedInATransactionRolledBack", true, true,
                    "START TRANSACTION; UPDATE s SET b = 'x' WHERE id IN (7, 8)", 30400, true, "ROLLBACK", true},
        TDeleteCase{"BlobUpdateRefusedThenDeleteRefusedInATransaction", true, true,
                    "START TRANSACTION; UPDATE s SET b = 'x' WHERE id IN (7, 8)", 30400, true, "COMMIT", true, true,
                    "", "", "", "ROLLBACK; START TRANSACTION; DELETE FROM s WHERE id IN (7, 8)"},
        TDeleteCase{"BlobUpdateRefusedTwiceInATransaction", true, true,
                    "START TRANSACTION; UPDATE s SET b = 'x' WHERE id IN (7, 8)", 30400, true, "COMMIT", true, false,
                    "", "", "", "ROLLBACK; START TRANSACTION; UPDATE s SET b = 'y', v = 'y' WHERE id IN (7, 8)"},
        // The session changed the row's BLOB before the refused update: the
        // refusal takes that change back with its transaction, so the edit's
        // post goes through over the row as it read it.
        TDeleteCase{"BlobChangedThenUpdateRefusedInATransaction", true, true,
                    "START TRANSACTION; UPDATE s SET b = 'z' WHERE id = 7; UPDATE s SET b = 'x' WHERE id IN (7, 8)",
                    30400, true, "COMMIT", true}),
    [](const auto& Info) { return String(Info.param.Name); });

// A second table component of the session deletes, inside a transaction,
// the row the first holds in edit: the rollback takes the delete back and the
// edit's post goes through; the commit leaves the post refused as the row is
// gone. Then a transaction that deletes nothing leaves the next edit alone.
TEST(VelqorimPostAfterComponentDelete, StandsWithItsTransaction) {
  TStarted started;
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    TFile file;
    auto d = killwork::OpenFile("COMPDELETE", file.Name, true);
    TVelqorimTable t(nullptr), second(nullptr);
    ASSERT_TRUE(OpenOnRow(t, "COMPDELETE", 7));
    t.Edit();
    t.FieldByName("V")->SetAsString("mine");
    ASSERT_TRUE(OpenOnRow(second, "COMPDELETE", 7));
    d->StartTransaction();
    second.Delete();
    commit ? d->Commit() : d->Rollback();
    String posted = ErrorOf([&] { t.Post(); });
    if (commit) {
      EXPECT_NE(posted.find("record was deleted"), std::string::npos) << posted;
      t.Cancel();
      t.Close();
      ASSERT_TRUE(OpenOnRow(t, "COMPDELETE", 8));
      t.Edit();
      t.FieldByName("V")->SetAsString("mine");
      d->StartTransaction();
      d->Commit();
      posted = ErrorOf([&] { t.Post(); });
    }
    EXPECT_EQ(posted, "");
    EXPECT_EQ(t.FieldByName("V")->AsString(), "mine");
  }
}

}  // namespace slottakenagain
