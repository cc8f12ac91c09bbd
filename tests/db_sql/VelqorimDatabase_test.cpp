// The database component on "MEMORY" and "TEMP", its session's side (finding,
// opening and dropping database components), the password request, and the
// executable database.

#include "db/sql/VelqorimDatabase.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "db/sql/VelqorimQuery.h"
#include "db/sql/VelqorimSQLProcessor.h"
#include "db/sql/VelqorimTable.h"
#include "db/storage/VelqorimDbFile.h"
#include "db/storage/VelqorimMemEngine.h"
#include "db/support/DAZExcept.h"
#include "platform/os/Files.h"
#include "tests/db_dsfw/VectorDataSet.h"
#include "tests/db_sql/DbTestUtil.h"
#include "tests/db_storage/ForkPeer.h"
#include "tests/support/TempFolder.h"

namespace {

void CreateTable(const char* Database, const char* Name) {
  TVelqorimLocalSession session;
  session.DatabaseName = Database;
  session.SetConnected(true);
  TVelqorimLocalCursor cursor;
  cursor.Session = &session;
  cursor.TableName = Name;
  TVelqorimFieldDefs f;
  f.AddCreated()->Name = "a";
  f[0]->SetFieldDefDataType(aftInteger, 0);
  TVelqorimIndexDefs i;
  TVelqorimConstraintDefs c;
  cursor.CreateTable(f, i, c);
}

TEST(VelqorimDatabase, OpensTheProcessWideDatabasesAndRefusesTransactions) {
  TStarted started;
  CreateTable("MEMORY", "Stock");
  TVelqorimDatabase db(nullptr);
  db.SetName("Db1");
  EXPECT_EQ(ErrorOf([&] { db.Open(); }), "Db1: Database name missing");
  db.SetDatabaseName("memory");
  EXPECT_EQ(db.Session(), DefaultSession());
  EXPECT_EQ(db.CurrentVersion(), "7.80 ");
  EXPECT_EQ(ErrorOf([&] { db.StartTransaction(); }), "Db1: Cannot perform this operation on a closed database");
  db.Open();
  EXPECT_TRUE(db.Connected());
  EXPECT_TRUE(DefaultSession()->GetActive());
  EXPECT_TRUE(db.TableExists("STOCK"));
  TStringList tables;
  db.GetTablesList(tables);
  EXPECT_EQ(tables.Count(), 1);
  // MEMORY applies every change at once: no transaction it could not roll back.
  EXPECT_EQ(NativeErrorOf([&] { db.StartTransaction(); }), 20300);
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(NativeErrorOf([&] { db.Commit(); }), 20229);
  EXPECT_EQ(ErrorOf([&] { db.SetDatabaseName("Other"); }), "Db1: Cannot perform this operation on an open database");
  EXPECT_EQ(ErrorOf([&] { db.CreateDatabase(); }), "Db1: Cannot perform this operation on an open database");

  // Closing disconnects the datasets that use the database.
  TVectorDataSet data(nullptr, {{"a", ftInteger}});
  data.Open();
  db.AddDataSet(&data);
  db.Close();
  EXPECT_FALSE(data.Active());
  EXPECT_EQ(db.DataSetCount(), 0);
  EXPECT_FALSE(db.Connected());

  // Listing tables connects only for the while.
  TVelqorimDatabase temp(nullptr);
  temp.SetDatabaseName("TEMP");
  CreateTable("TEMP", "Scratch");
  tables.Clear();
  temp.GetTablesList(tables);
  EXPECT_EQ(tables.Count(), 1);
  EXPECT_FALSE(temp.Connected());
}

TEST(VelqorimDatabase, MissingFileAndDuplicateNames) {
  TStarted started;
  TVelqorimDatabase a(nullptr);
  a.SetName("A");
  a.SetDatabaseName("Shop");
  a.SetDatabaseFileName(GetTempDir() + "/no-such-database.vdb");
  EXPECT_EQ(ErrorOf([&] { a.Open(); }),
            "A: Database file '" + GetTempDir() + "/no-such-database.vdb' does not exist");
  TVelqorimDatabase b(nullptr);
  b.SetName("B");
  EXPECT_EQ(ErrorOf([&] { b.SetDatabaseName("SHOP"); }), "B: Duplicate database name 'SHOP'");
  a.SetHandleShared(true);
  b.SetHandleShared(true);
  b.SetDatabaseName("SHOP");  // both share handles
  EXPECT_EQ(DefaultSession()->FindDatabase("shop"), &a);

  // An unused temporary component gives way to a named one.
  TVelqorimDatabase* opened = DefaultSession()->OpenDatabase("TEMP");
  EXPECT_TRUE(opened->Temporary());
  DefaultSession()->CloseDatabase(opened);
  TVelqorimDatabase c(nullptr);
  c.SetDatabaseName("temp");
  EXPECT_EQ(DefaultSession()->FindDatabase("TEMP"), &c);
  EXPECT_EQ(DefaultSession()->DatabaseCount(), 3);
}

// A CreateDatabase refused because no commit of the file could have its undo file (a folder stands
// under the undo file's name) leaves no file under the name; once it can, the next one works.
TEST(VelqorimDatabase, ARefusedCreateLeavesNoFile) {
  TStarted started;
  const String file = CreateUniqueTempFile("refused_create_");
  ASSERT_NE(file, "");
  DeleteFile(file);
  ASSERT_EQ(::mkdir((file + ".undo").c_str(), 0755), 0);
  TVelqorimDatabase db(nullptr);
  db.SetDatabaseName("RefusedCreate");
  db.SetDatabaseFileName(file);
  db.SilentMode = true;
  EXPECT_EQ(NativeErrorOf([&] { db.CreateDatabase(); }), 20340);
  EXPECT_FALSE(FileExists(file));
  ASSERT_EQ(::rmdir((file + ".undo").c_str()), 0);
  db.CreateDatabase();
  db.Open();
  EXPECT_TRUE(db.Connected());
  db.Close();
  EXPECT_TRUE(FileExists(file));
  DeleteFile(file);
}

// Fails the Nth write of any file from its start (a full disk), once.
class TNthWriteFails : public FaultyDbFile {
 public:
  static inline int Writes = 0, FailAt = 0;
  int Write(const void* Buffer, int64_t Count, int64_t Position, int64_t& Done) override {
    if (++Writes == FailAt) WriteErrno = ENOSPC;
    const int rc = FaultyDbFile::Write(Buffer, Count, Position, Done);
    WriteErrno = 0;
    return rc;
  }
};

// Runs Sql on the database component named Database; the first column of the first row as a number,
// or -1 with no result or on a refusal.
int64_t RunOn(const String& Database, const String& Sql) {
  try {
    TVelqorimSQLProcessor p;
    p.DatabaseName = Database;
    p.PrepareStatement(Sql);
    TVelqorimAOBase* result = p.OpenQuery();
    return result != nullptr && !result->Rows.empty() ? result->Rows[0][0].GetAsInt64() : 0;
  } catch (const Exception&) {
    return -1;
  }
}

// A CreateDatabase refused at any write (a full disk) leaves its folder as it was: under a new name no
// half-made file that no program could open, and no undo file of its refused first commit to stand in
// the next one's way; over a database, that database, which opens with its rows. Each refusal names the
// database's file. The first create that is not refused makes an empty database that opens.
TEST(VelqorimDatabase, ACreateRefusedAtAnyWriteLeavesTheFolderAsItWas) {
  TStarted started;
  for (const bool over : {false, true}) {
    SCOPED_TRACE(over ? "over a database" : "under a new name");
    TTempFolder folder("refused-create-");
    ASSERT_FALSE(folder.Path().empty());
    TVelqorimDatabase db(nullptr);
    db.SetDatabaseName("RefusedCreate");
    db.SetDatabaseFileName(folder.File("shop.vdb"));
    db.SilentMode = true;
    if (over) {
      db.CreateDatabase();
      db.Open();
      ASSERT_EQ(RunOn("RefusedCreate", "CREATE TABLE kept (a INTEGER); INSERT INTO kept VALUES (1); "
                                       "INSERT INTO kept VALUES (2)"),
                0);
      db.Close();
    }
    const std::vector<std::string> before = folder.Entries();
    int refused = 0;
    for (TNthWriteFails::FailAt = 1;; ++TNthWriteFails::FailAt) {
      SCOPED_TRACE(TNthWriteFails::FailAt);
      ASSERT_LT(TNthWriteFails::FailAt, 100);
      TNthWriteFails::Writes = 0;
      SetDbFileFactory([] { return std::make_unique<TNthWriteFails>(); });
      String message;
      try {
        db.CreateDatabase();
      } catch (const Exception& e) {
        message = e.Message;
      }
      SetDbFileFactory(nullptr);
      if (message.empty()) break;
      ++refused;
      // The refusal names the database's name, not the name it was made under.
      EXPECT_NE(message.find("/shop.vdb"), String::npos) << message;
      EXPECT_EQ(message.find(".new"), String::npos) << message;
      EXPECT_EQ(folder.Entries(), before);
      if (over) {
        db.Open();
        EXPECT_EQ(RunOn("RefusedCreate", "SELECT COUNT(*) FROM kept"), 2);
        db.Close();
      }
    }
    EXPECT_GT(refused, 3);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"shop.vdb"});
    db.Open();
    EXPECT_EQ(RunOn("RefusedCreate", "SELECT COUNT(*) FROM kept"), -1);
    db.Close();
  }
}

// A name as long as its undo file's name lets it be (NAME_MAX less ".undo") is created anew and over
// the database under it, and each database made so takes a commit (its undo file is made beside it).
TEST(VelqorimDatabase, ANameAsLongAsItsUndoFileAllowsIsCreatedAndWritten) {
  TStarted started;
  TTempFolder folder("long-create-");
  ASSERT_FALSE(folder.Path().empty());
  const std::string name = std::string(NAME_MAX - 5 - 4, 'n') + ".vdb";
  TVelqorimDatabase db(nullptr);
  db.SetDatabaseName("LongName");
  db.SetDatabaseFileName(folder.File(name));
  db.SilentMode = true;
  for (const char* round : {"anew", "over the database"}) {
    SCOPED_TRACE(round);
    ASSERT_EQ(NativeErrorOf([&] { db.CreateDatabase(); }), 0);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{name});
    db.Open();
    EXPECT_EQ(RunOn("LongName", "SELECT COUNT(*) FROM t"), -1);
    EXPECT_EQ(RunOn("LongName", "CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1)"), 0);
    EXPECT_EQ(RunOn("LongName", "SELECT COUNT(*) FROM t"), 1);
    db.Close();
  }
  // A name one longer could take no commit (its undo file's name is too long): refused before
  // anything is made, instead of created and then refusing every change.
  const std::string longer = std::string(NAME_MAX - 4 - 4, 'n') + ".vdb";
  TVelqorimDatabase other(nullptr);
  other.SetDatabaseName("LongerName");
  other.SetDatabaseFileName(folder.File(longer));
  other.SilentMode = true;
  EXPECT_EQ(NativeErrorOf([&] { other.CreateDatabase(); }), 20340);
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{name});
}

// Two processes create one name at once, under a new name or over a database, and each then writes a
// table of its own into what it created, kept open until both are done: one database results, with the
// table of each process whose create and write went through, and nothing else in the folder.
TEST(VelqorimDatabase, TwoProcessesCreatingOneNameLeaveOneDatabase) {
  TStarted started;
  int written = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    TTempFolder folder("refused-create-");
    ASSERT_FALSE(folder.Path().empty());
    const String file = folder.File("shop.vdb");
    if (round % 2 == 1) {
      TVelqorimDatabase old(nullptr);
      old.SetDatabaseName("OldShop");
      old.SetDatabaseFileName(file);
      old.CreateDatabase();
    }
    auto creator = [&](int Id) {
      return [&, Id](disk::TPeer& P) {
        TVelqorimDatabase db(nullptr);
        db.SetDatabaseName("Creator");
        db.SetDatabaseFileName(file);
        db.SilentMode = true;
        db.MultiUser = true;
        P.Next();
        const String table = "t" + std::to_string(Id);
        const int code = NativeErrorOf([&] {
          db.CreateDatabase();
          db.Open();
          if (RunOn("Creator", "CREATE TABLE " + table + " (a INTEGER); INSERT INTO " + table + " VALUES (7)") != 0)
            throw EABSException(1, "refused");
        });
        P.Reply(code == 0 ? table : "refused " + std::to_string(code));
        P.Next();  // kept open until the test hangs up
      };
    };
    String answers[2];
    {
      disk::TPeer first(creator(1)), second(creator(2));
      ASSERT_TRUE(first.Send('g') && second.Send('g'));
      answers[0] = first.Receive(kHangGuardMs);
      answers[1] = second.Receive(kHangGuardMs);
    }  // both close and end
    TVelqorimDatabase db(nullptr);
    db.SetDatabaseName("Created");
    db.SetDatabaseFileName(file);
    db.SilentMode = true;
    db.Open();
    for (const String& answer : answers) {
      if (answer.rfind("refused", 0) == 0) continue;
      ASSERT_TRUE(answer == "t1" || answer == "t2") << answer;
      ++written;
      EXPECT_EQ(RunOn("Created", "SELECT a FROM " + answer), 7);
    }
    db.Close();
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"shop.vdb"});
  }
  EXPECT_GT(written, 0);
}

TEST(VelqorimDatabase, SessionOpensCountsAndDropsTemporaryComponents) {
  TStarted started;
  TVelqorimSession* session = DefaultSession();
  TVelqorimDatabase* db = session->OpenDatabase("MEMORY");
  EXPECT_TRUE(db->Connected());
  EXPECT_TRUE(db->Temporary());
  EXPECT_TRUE(db->SilentMode);
  EXPECT_EQ(session->OpenDatabase("memory"), db);
  EXPECT_EQ(db->RefCount(), 2);
  session->CloseDatabase(db);
  session->CloseDatabase(db);
  EXPECT_EQ(db->RefCount(), 0);
  EXPECT_TRUE(db->Connected());  // KeepConnection holds it
  TStringList names;
  session->GetDatabaseNames(names);
  EXPECT_EQ(names.Count(), 1);
  session->DropConnections();
  EXPECT_EQ(session->DatabaseCount(), 0);

  session->KeepConnections = false;
  db = session->OpenDatabase("TEMP");
  session->CloseDatabase(db);  // freed at once
  EXPECT_EQ(session->DatabaseCount(), 0);

  // Deactivating the session frees temporary components and closes the others.
  TVelqorimDatabase kept(nullptr);
  kept.SetDatabaseName("MEMORY");
  kept.Open();
  session->OpenDatabase("TEMP");
  session->Close();
  EXPECT_FALSE(kept.Connected());
  EXPECT_EQ(session->DatabaseCount(), 1);
}

TEST(VelqorimDatabase, ASharedHandleEndsWithItsOwner) {
  TStarted started;
  TVelqorimDatabase owner(nullptr), sharer(nullptr);
  owner.SetHandleShared(true);
  sharer.SetHandleShared(true);
  owner.SetDatabaseName("MEMORY");
  sharer.SetDatabaseName("MEMORY");
  owner.Open();
  sharer.Open();
  EXPECT_EQ(sharer.Handle(), owner.Handle());
  owner.Close();
  // The sharer must not keep the engine session its owner freed.
  EXPECT_FALSE(sharer.Connected());
  EXPECT_EQ(sharer.Handle(), nullptr);
  sharer.Open();
  EXPECT_TRUE(sharer.Connected());
}

// A disk database stand-in whose only check is the password.
TEST(VelqorimDatabase, PasswordRequestRepeatsTheOpen) {
  TStarted started;
  const String file = GetTempDir() + "/velqorim-password.vdb";
  std::ofstream(file) << "x";
  int attempts = 0;
  auto savedFactory = DiskDatabaseDataFactory;
  DiskDatabaseDataFactory = [&](TVelqorimLocalSession& s) -> TVelqorimDatabaseData* {
    ++attempts;
    if (s.Password.Password != "right") throw EABSException(30445, "Wrong password");
    auto* d = new TVelqorimMemoryDatabaseData;
    d->DatabaseName = UpperCase(s.DatabaseFileName);
    return d;
  };
  TVelqorimDatabase db(nullptr);
  db.SetDatabaseName("Locked");
  db.SetDatabaseFileName(file);
  db.SilentMode = true;
  EXPECT_EQ(NativeErrorOf([&] { db.Open(); }), 30445);  // silent: no dialog, the error stands
  EXPECT_EQ(attempts, 1);
  int asked = 0;
  db.OnPassword = [&](TObject* sender, bool& Continue) {
    ++asked;
    static_cast<TVelqorimDatabase*>(sender)->SetPassword(asked == 1 ? "wrong" : "right");
    Continue = asked < 3;
  };
  db.Open();
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(attempts, 4);
  db.Close();
  DiskDatabaseDataFactory = savedFactory;
  std::remove(file.c_str());
}

TEST(VelqorimDatabase, ExecutableDatabaseIsStubThenDatabase) {
  TStarted started;
  const String dir = GetTempDir();
  const String stub = dir + "/velqorim-stub.bin", base = dir + "/velqorim-base.vdb", out = dir + "/velqorim-exe.bin";
  std::string stubBytes(70000, '\x7f'), baseBytes = "VELQORIMFILEHEAD and pages";
  stubBytes[69999] = 'E';
  std::ofstream(stub, std::ios::binary) << stubBytes;
  std::ofstream(base, std::ios::binary) << baseBytes;
  TVelqorimDatabase db(nullptr);
  db.SetDatabaseFileName(base);
  db.MakeExecutableDatabase(stub, out);
  std::ifstream in(out, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, stubBytes + baseBytes);
  EXPECT_THROW(db.MakeExecutableDatabase(dir + "/velqorim-missing-stub.bin", out), Exception);
  for (const String& f : {stub, base, out}) std::remove(f.c_str());
}

// Tables reach their database through a component of their session: a named
// one when it exists, else a temporary one that goes when the last user does.
TEST(VelqorimDatabase, TablesOpenThroughDatabaseComponents) {
  TStarted started;
  TVelqorimSession* session = DefaultSession();
  session->KeepConnections = false;
  {
    TVelqorimTable table(nullptr);
    table.SetDatabaseName("MEMORY");
    table.SetTableName("Parts");
    table.FieldDefs().Add("ID", ftInteger);
    table.CreateTable();
    table.Open();
    ASSERT_EQ(session->DatabaseCount(), 1);
    auto* temporary = static_cast<TVelqorimDatabase*>(session->GetDatabase(0));
    EXPECT_TRUE(temporary->Temporary());
    EXPECT_EQ(temporary->DataSetCount(), 1);
    EXPECT_EQ(temporary->RefCount(), 1);
    table.Close();
    EXPECT_EQ(session->DatabaseCount(), 0);  // the temporary component went with its last user
  }
  TVelqorimDatabase named(nullptr);
  named.SetDatabaseName("MEMORY");
  TVelqorimTable a(nullptr), b(nullptr);
  for (TVelqorimTable* t : {&a, &b}) {
    t->SetDatabaseName("memory");
    t->SetTableName("Parts");
    t->Open();
  }
  EXPECT_EQ(named.DataSetCount(), 2);
  EXPECT_EQ(named.RefCount(), 2);
  a.Append();
  a.FieldByName("ID")->SetAsInteger(7);
  a.Post();
  named.Close();  // closes the tables first
  EXPECT_FALSE(a.Active());
  EXPECT_FALSE(b.Active());
  EXPECT_EQ(named.DataSetCount(), 0);
  b.Open();
  EXPECT_EQ(b.RecordCount(), 1);
  EXPECT_TRUE(named.Connected());

  // Queries, open or only prepared, are disconnected before the other
  // datasets, and come back on a fresh connection.
  TVelqorimQuery open(nullptr), prepared(nullptr);
  for (TVelqorimQuery* q : {&open, &prepared}) {
    q->SetDatabaseName("MEMORY");
    q->SQL().SetText("SELECT ID FROM Parts");
  }
  open.Open();
  prepared.Prepare();
  a.Open();
  std::vector<String> closed;
  b.AfterClose = [&](TDataSet*) { closed.push_back("b"); };
  a.AfterClose = [&](TDataSet*) { closed.push_back("a"); };
  open.AfterClose = [&](TDataSet*) { closed.push_back("query"); };
  EXPECT_EQ(named.DataSetCount(), 4);
  named.Close();
  EXPECT_EQ(closed, (std::vector<String>{"query", "a", "b"}));
  EXPECT_FALSE(open.Prepared());
  EXPECT_FALSE(prepared.Prepared());
  EXPECT_EQ(named.DataSetCount(), 0);
  prepared.Open();
  EXPECT_EQ(prepared.RecordCount(), 1);
  EXPECT_TRUE(named.Connected());
  prepared.Close();
  b.Close();
}

}  // namespace
