// The files of a compact, a repair and a password change: the operation replaces the file its name
// leads to, whatever links lead there, and what one killed while it wrote its new file left beside
// the file is cleared by the next. Each file is checked afterwards by a fresh process.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "db/sql/VelqorimTable.h"
#include "db/storage/VelqorimDbFile.h"
#include "tests/db/KillWorkload.h"
#include "tests/db_sql/DbTestUtil.h"
#include "tests/db_storage/ForkPeer.h"
#include "tests/support/TempFolder.h"

namespace {

using killwork::InChild;
using killwork::RunSql;

// A maintenance operation run through a database component; Password is the file's after it.
struct TOperation {
  const char* Name;
  String Password;
  std::function<String(TVelqorimDatabase&)> Run;  // "" once it went through, else its log or error
};

const std::vector<TOperation>& Operations() {
  static const std::vector<TOperation> operations = {
      {"compact", "", [](TVelqorimDatabase& Db) { return ErrorOf([&] { Db.CompactDatabase(); }); }},
      {"repair", "",
       [](TVelqorimDatabase& Db) {
         String log;
         const String error = ErrorOf([&] { log = Db.RepairDatabase(); });
         return error.empty() ? log : error;
       }},
      {"password change", "pw1",
       [](TVelqorimDatabase& Db) {
         String log;
         const String error = ErrorOf([&] { log = Db.ChangePassword("pw1"); });
         return error.empty() ? log : error;
       }},
  };
  return operations;
}

// A database component on File with Password, as a program sets one up.
void SetUpComponent(TVelqorimDatabase& Db, const String& Name, const String& File, const String& Password) {
  Db.SetDatabaseName(Name);
  Db.SetDatabaseFileName(File);
  Db.SetPassword(Password);
  Db.SilentMode = true;
}

// Runs Statements on the open database Name.
void RunAll(const String& Name, const std::vector<String>& Statements) {
  TVelqorimSQLProcessor p;
  p.DatabaseName = Name;
  for (const String& sql : Statements) RunSql(p, sql);
}

// The rows of table t (id, name; a unique index on id) of the open database Name: "id name;" by id.
String RowsOf(const String& Name) {
  TVelqorimSQLProcessor p;
  p.DatabaseName = Name;
  p.PrepareStatement("SELECT id, name FROM t ORDER BY id");
  String text;
  if (TVelqorimAOBase* result = p.OpenQuery())
    for (const TVelqorimAORow& row : result->Rows)
      text += std::to_string(row[0].GetAsInt64()) + " " + row[1].GetAsAnsiString() + ";";
  return text;
}

// Makes File with table t holding rows 0 to Rows - 1; their text.
String MakeShop(const String& File, int Rows) {
  TVelqorimDatabase db(nullptr);
  SetUpComponent(db, "SHOPMAKE", File, "");
  db.CreateDatabase();
  db.Open();
  std::vector<String> statements = {"CREATE TABLE t (id INTEGER, name VARCHAR(20))",
                                    "CREATE UNIQUE INDEX tid ON t (id)"};
  for (int i = 0; i < Rows; ++i)
    statements.push_back("INSERT INTO t VALUES (" + std::to_string(i) + ", 'row" + std::to_string(i) + "')");
  RunAll("SHOPMAKE", statements);
  return RowsOf("SHOPMAKE");
}

// What a fresh process finds in File opened with Password: the rows of table t, or the code of the
// refusal.
String RowsInOtherProcess(const String& File, const String& Password) {
  return InChild([&]() -> String {
    TVelqorimDatabase db(nullptr);
    SetUpComponent(db, "MAINTCHECK", File, Password);
    if (const int code = NativeErrorOf([&] { db.Open(); }); code != 0) return "refused " + std::to_string(code);
    return RowsOf("MAINTCHECK");
  });
}

// What File holds.
std::string BytesOf(const String& File) {
  std::ifstream in(File, std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A compact, a repair and a password change through a symbolic link, or a chain of two, replace the
// file the link leads to: another process opening that file by its own name is asked the new password
// and finds the rows, compacted; the links stay links to it, nothing is left beside them, and a row
// written through the link afterwards is found under the file's own name: one database.
TEST(VelqorimMaintenanceFiles, AnOperationThroughASymbolicLinkReplacesTheFileItLeadsTo) {
  TStarted started;
  for (const bool chain : {false, true})
    for (const TOperation& op : Operations()) {
      SCOPED_TRACE(String(op.Name) + (chain ? " through two links" : " through a link"));
      TTempFolder folder("velqorim-maint-");
      ASSERT_FALSE(folder.Path().empty());
      ASSERT_EQ(::mkdir(folder.File("data").c_str(), 0755), 0);
      const String real = folder.File("data/real.vdb"), link = folder.File("link.vdb"),
                   outer = folder.File("outer.vdb");
      MakeShop(real, 60);
      String rows;
      {
        // Two rows of three go, so that compacting has room to win.
        TVelqorimDatabase db(nullptr);
        SetUpComponent(db, "SHOPTHIN", real, "");
        db.Open();
        RunAll("SHOPTHIN", {"DELETE FROM t WHERE id - (id / 3) * 3 <> 0"});
        rows = RowsOf("SHOPTHIN");
      }
      ASSERT_EQ(::symlink("data/real.vdb", link.c_str()), 0);
      if (chain) {
        ASSERT_EQ(::symlink("link.vdb", outer.c_str()), 0);
      }
      struct stat before {};
      ASSERT_EQ(::stat(real.c_str(), &before), 0);

      TVelqorimDatabase db(nullptr);
      SetUpComponent(db, "LINKED", chain ? outer : link, "");
      EXPECT_EQ(op.Run(db), "");

      std::vector<std::string> expected = {"data", "data/real.vdb", "link.vdb"};
      if (chain) expected.push_back("outer.vdb");
      EXPECT_EQ(folder.Entries(), expected);
      for (const auto& [name, target] : {std::pair{link, "data/real.vdb"}, std::pair{outer, "link.vdb"}}) {
        if (name == outer && !chain) continue;
        std::error_code error;
        EXPECT_TRUE(std::filesystem::is_symlink(name.c_str(), error)) << name;
        EXPECT_EQ(std::filesystem::read_symlink(name.c_str(), error).string(), target);
      }
      EXPECT_EQ(RowsInOtherProcess(real, op.Password), rows);
      if (!op.Password.empty()) {
        EXPECT_EQ(RowsInOtherProcess(real, ""), "refused 30445");
      }
      struct stat after {};
      ASSERT_EQ(::stat(real.c_str(), &after), 0);
      EXPECT_NE(after.st_ino, before.st_ino);
      if (String(op.Name) == "compact") {
        EXPECT_LT(after.st_size, before.st_size);
      }

      db.SetPassword(op.Password);
      db.Open();
      RunAll("LINKED", {"INSERT INTO t VALUES (5000, 'linked')"});
      db.Close();
      EXPECT_EQ(RowsInOtherProcess(real, op.Password), rows + "5000 linked;");
    }
}

// Ends the process, as a kill does, before the KillAt-th write (a size change counts as one) of the
// files Counted takes by their resolved names.
class TKillAtWrite : public FaultyDbFile {
 public:
  static inline int Writes = 0, KillAt = 0;
  static inline std::function<bool(const String&)> Counted;
  int Open(const String& FileName, bool Create, bool ReadOnly) override {
    FCounted = Counted(ResolvedDbFileName(FileName));
    return FaultyDbFile::Open(FileName, Create, ReadOnly);
  }
  int Write(const void* Buffer, int64_t Count, int64_t Position, int64_t& Done) override {
    DieHere();
    return FaultyDbFile::Write(Buffer, Count, Position, Done);
  }
  int SetSize(int64_t Size) override {
    DieHere();
    return FaultyDbFile::SetSize(Size);
  }

 private:
  void DieHere() const {
    if (FCounted && ++Writes == KillAt) ::_exit(9);
  }
  bool FCounted = false;
};

// Runs Statements on File in a child process that dies, as a kill ends it, before the KillAt-th write
// of that file from its open on: "not killed" when the statements went through.
String RunKilledAtWrite(const String& File, int KillAt, const std::vector<String>& Statements) {
  return InChild([&]() -> String {
    TKillAtWrite::Counted = [database = ResolvedDbFileName(File)](const String& Name) { return Name == database; };
    SetDbFileFactory([] { return std::make_unique<TKillAtWrite>(); });
    TVelqorimDatabase db(nullptr);
    SetUpComponent(db, "CUT", File, "");
    db.Open();
    TKillAtWrite::Writes = 0;
    TKillAtWrite::KillAt = KillAt;
    RunAll("CUT", Statements);
    return "not killed";
  });
}

// A compact, a repair or a password change killed before a write of its new file or of that file's
// undo file, each run starting from what the last one left: the file stays as it was, the next run is
// not refused before it gets further, and the one that is not killed goes through, leaves nothing beside
// the file, and a fresh process finds the rows in it under the password it gave. The writes are dealt
// to KillShards cases per operation (every KillShards-th write each), which run apart; together they
// kill each operation at each write.
constexpr int KillShards = 4;
class VelqorimMaintenanceKill : public ::testing::TestWithParam<int> {};

TEST_P(VelqorimMaintenanceKill, AnOperationKilledAtAnyWriteOfItsNewFileGoesThroughWhenRunAgain) {
  TStarted started;
  const TOperation& op = Operations()[static_cast<size_t>(GetParam() / KillShards)];
  TTempFolder folder("velqorim-maint-");
  ASSERT_FALSE(folder.Path().empty());
  const String file = folder.File("shop.vdb");
  const String rows = MakeShop(file, 3);
  const std::string before = BytesOf(file);
  // The operation's new file and that file's undo file: any file but the database and its undo file.
  TKillAtWrite::Counted = [database = ResolvedDbFileName(file)](const String& Name) {
    return Name != database && Name != database + ".undo";
  };
  int killed = 0, undoLeft = 0;
  for (TKillAtWrite::KillAt = 1 + GetParam() % KillShards;; TKillAtWrite::KillAt += KillShards) {
    SCOPED_TRACE(TKillAtWrite::KillAt);
    ASSERT_LT(TKillAtWrite::KillAt, 1000);
    const String outcome = InChild([&]() -> String {
      TKillAtWrite::Writes = 0;
      SetDbFileFactory([] { return std::make_unique<TKillAtWrite>(); });
      TVelqorimDatabase db(nullptr);
      SetUpComponent(db, "KILLED", file, "");
      return "went through: " + op.Run(db);
    });
    if (outcome != "") {
      ASSERT_EQ(outcome, "went through: ");
      break;
    }
    ++killed;
    const std::vector<std::string> left = folder.Entries();
    undoLeft += std::any_of(left.begin(), left.end(), [](const std::string& e) { return e.ends_with(".undo"); });
    ASSERT_TRUE(BytesOf(file) == before);
  }
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"shop.vdb"});
  EXPECT_EQ(RowsInOtherProcess(file, op.Password), rows);
  EXPECT_GT(killed, 100 / KillShards);
  EXPECT_GT(undoLeft, 0);
  std::printf("%s killed at %d writes of its new file (every %d-th from the %d-th), %d of them leaving an undo "
              "file beside it\n",
              op.Name, killed, KillShards, 1 + GetParam() % KillShards, undoLeft);
}

INSTANTIATE_TEST_SUITE_P(Shards, VelqorimMaintenanceKill, ::testing::Range(0, 3 * KillShards));

// The tables a fresh process finds in File, or the code of the refusal.
String TablesInOtherProcess(const String& File) {
  return InChild([&]() -> String {
    TVelqorimDatabase db(nullptr);
    SetUpComponent(db, "MAINTTABLES", File, "");
    TStringList tables;
    if (const int code = NativeErrorOf([&] { db.GetTablesList(tables); }); code != 0)
      return "refused " + std::to_string(code);
    return std::to_string(tables.Count()) + " tables";
  });
}

// A database created over the file a symbolic link leads to, deleted, created again and renamed
// through the link: each works on the file the link leads to, and the link stays a link.
TEST(VelqorimMaintenanceFiles, CreateDeleteAndRenameThroughASymbolicLinkActOnTheFileItLeadsTo) {
  TStarted started;
  TTempFolder folder("velqorim-maint-");
  ASSERT_FALSE(folder.Path().empty());
  ASSERT_EQ(::mkdir(folder.File("data").c_str(), 0755), 0);
  const String real = folder.File("data/real.vdb"), link = folder.File("link.vdb");
  MakeShop(real, 5);
  ASSERT_EQ(::symlink("data/real.vdb", link.c_str()), 0);
  TVelqorimDatabase db(nullptr);
  SetUpComponent(db, "LINKED", link, "");
  auto linkStays = [&] {
    std::error_code error;
    EXPECT_TRUE(std::filesystem::is_symlink(link.c_str(), error));
  };

  db.CreateDatabase();
  linkStays();
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"data", "data/real.vdb", "link.vdb"}));
  EXPECT_EQ(TablesInOtherProcess(real), "0 tables");

  db.DeleteDatabase();
  linkStays();
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"data", "link.vdb"}));

  db.CreateDatabase();  // through the link that leads nowhere now
  linkStays();
  EXPECT_EQ(TablesInOtherProcess(real), "0 tables");

  db.RenameDatabase(folder.File("moved.vdb"));
  linkStays();
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"data", "link.vdb", "moved.vdb"}));
  EXPECT_EQ(TablesInOtherProcess(folder.File("moved.vdb")), "0 tables");
}

// A table copied onto itself through a symbolic link to its own file, its own name given, is refused as
// a copy onto itself (30447) and keeps its rows.
TEST(VelqorimMaintenanceFiles, ATableCopiedOntoItselfThroughASymbolicLinkIsRefusedAsSuch) {
  TStarted started;
  TTempFolder folder("velqorim-maint-");
  ASSERT_FALSE(folder.Path().empty());
  const String real = folder.File("real.vdb"), link = folder.File("link.vdb");
  const String rows = MakeShop(real, 5);
  ASSERT_EQ(::symlink("real.vdb", link.c_str()), 0);
  TVelqorimDatabase db(nullptr);
  SetUpComponent(db, "OWN", real, "");
  db.Open();
  TVelqorimTable t(nullptr);
  t.SetDatabaseName("OWN");
  t.SetTableName("t");
  String log;
  bool go = true;
  EXPECT_EQ(NativeErrorOf([&] { t.CopyTable("t", log, go, link, "", false, true, true, 0, 100); }), 30447);
  EXPECT_EQ(RowsOf("OWN"), rows);
}

// Fails every write, size change and sync of any file from the FailAt-th on: a disk that filled up.
class TFullFrom : public FaultyDbFile {
 public:
  static inline int Steps = 0, FailAt = 0;
  int Write(const void* Buffer, int64_t Count, int64_t Position, int64_t& Done) override {
    WriteErrno = ++Steps >= FailAt ? ENOSPC : 0;
    return FaultyDbFile::Write(Buffer, Count, Position, Done);
  }
  int SetSize(int64_t Size) override { return ++Steps >= FailAt ? ENOSPC : FaultyDbFile::SetSize(Size); }
  int Sync(bool DataOnly) override { return ++Steps >= FailAt ? EIO : FaultyDbFile::Sync(DataOnly); }
};

// Re-points a symbolic link at the first file an operation opens, as another process may at any moment.
struct TRepointAtOpen : FaultyDbFile {
  static inline std::function<void()> Repoint;
  int Open(const String& FileName, bool Create, bool ReadOnly) override {
    if (Repoint) std::exchange(Repoint, nullptr)();
    return FaultyDbFile::Open(FileName, Create, ReadOnly);
  }
};

// A link made to lead to another database while a compact, a repair or a password change through it
// opens its file: neither database is replaced by the other's copy.
TEST(VelqorimMaintenanceFiles, ALinkRepointedWhileAnOperationOpensItsFileLeavesEachDatabaseItsRows) {
  TStarted started;
  for (const TOperation& op : Operations()) {
    SCOPED_TRACE(op.Name);
    TTempFolder folder("velqorim-maint-");
    ASSERT_FALSE(folder.Path().empty());
    const String a = folder.File("a.vdb"), b = folder.File("b.vdb"), link = folder.File("link.vdb");
    const String rowsA = MakeShop(a, 5), rowsB = MakeShop(b, 9);
    ASSERT_EQ(::symlink("a.vdb", link.c_str()), 0);
    TRepointAtOpen::Repoint = [&] {
      const String made = link + ".new";
      ASSERT_EQ(::symlink("b.vdb", made.c_str()), 0);
      ASSERT_EQ(::rename(made.c_str(), link.c_str()), 0);
    };
    SetDbFileFactory([] { return std::make_unique<TRepointAtOpen>(); });
    String said;
    {
      TVelqorimDatabase db(nullptr);
      SetUpComponent(db, "REPOINTED", link, "");
      said = op.Run(db);
    }
    SetDbFileFactory(nullptr);
    TRepointAtOpen::Repoint = nullptr;
    // Refused, or gone through on the one file it opened: each file holds its own rows, under the
    // operation's password where it went through that file.
    SCOPED_TRACE(said);
    for (const auto& [file, rows] : {std::pair{a, rowsA}, std::pair{b, rowsB}}) {
      const String found = RowsInOtherProcess(file, "");
      EXPECT_TRUE(found == rows || (!op.Password.empty() && RowsInOtherProcess(file, op.Password) == rows)) << found;
    }
  }
}

// A database created through a symbolic link over a database whose last commit was cut short (its
// undo file holds what the commit overwrote). While the create is refused, at any write or sync from
// the first to the last before the new file takes the name, the file the link leads to keeps its undo
// file, and a process that opens it finds the rows from before the cut commit. The create that goes
// through replaces that file and leaves no undo file of it, and the link stays a link; so does one
// refused only at the sync of the folder after its rename (the name is the new file's by then).
TEST(VelqorimMaintenanceFiles, ACreateOverADatabaseCutShortKeepsItsUndoFileUntilItIsReplaced) {
  TStarted started;
  TTempFolder folder("velqorim-maint-");
  ASSERT_FALSE(folder.Path().empty());
  ASSERT_EQ(::mkdir(folder.File("data").c_str(), 0755), 0);
  const String real = folder.File("data/real.vdb"), undo = real + ".undo", link = folder.File("link.vdb");
  const String rows = MakeShop(real, 5);
  // Killed before the second write of the file in its commit: the first says the commit is under way.
  (void)RunKilledAtWrite(real, 2, {"INSERT INTO t VALUES (100, 'cut')"});
  const std::vector<std::string> before = {"data", "data/real.vdb", "data/real.vdb.undo"};
  ASSERT_EQ(folder.Entries(), before);
  ASSERT_EQ(::symlink("data/real.vdb", link.c_str()), 0);
  const std::string cut = BytesOf(real), cutUndo = BytesOf(undo);
  {
    // The file holds a commit cut short: alone, without its undo file, it is refused.
    TTempFolder alone("velqorim-maint-");
    std::ofstream(alone.File("real.vdb"), std::ios::binary) << cut;
    ASSERT_EQ(RowsInOtherProcess(alone.File("real.vdb"), ""), "refused 20346");
  }

  TVelqorimDatabase db(nullptr);
  SetUpComponent(db, "CREATED", link, "");
  int refused = 0;
  for (TFullFrom::FailAt = 1;; ++TFullFrom::FailAt) {
    SCOPED_TRACE(TFullFrom::FailAt);
    ASSERT_LT(TFullFrom::FailAt, 200);
    TFullFrom::Steps = 0;
    SetDbFileFactory([] { return std::make_unique<TFullFrom>(); });
    const String error = ErrorOf([&] { db.CreateDatabase(); });
    SetDbFileFactory(nullptr);
    if (error.empty() || error.find("Cannot flush file buffers for folder") != String::npos) break;
    ++refused;
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"data", "data/real.vdb", "data/real.vdb.undo", "link.vdb"}));
    EXPECT_EQ(RowsInOtherProcess(link, ""), rows);
    // As it was for the next round (opening it undid the cut commit).
    std::ofstream(real, std::ios::binary) << cut;
    std::ofstream(undo, std::ios::binary) << cutUndo;
  }
  EXPECT_GT(refused, 3);
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"data", "data/real.vdb", "link.vdb"}));
  std::error_code error;
  EXPECT_TRUE(std::filesystem::is_symlink(link.c_str(), error));
  EXPECT_EQ(TablesInOtherProcess(real), "0 tables");
}


// A file of 120 rows and one transaction on it (120 rows inserted, 60 updated, 20 deleted), killed
// before each write its COMMIT makes into the file in turn: what the file and its undo file hold then,
// one state per write, and the rows before and after that commit.
struct TCutCommits {
  String Before, After;
  std::vector<std::pair<std::string, std::string>> States;  // the file, its undo file ("" for none)
};

TCutCommits CutEachWrite(const String& File) {
  TCutCommits cut;
  cut.Before = MakeShop(File, 120);
  const std::string made = BytesOf(File);
  const String undo = File + ".undo";
  const std::vector<String> commit = {"START TRANSACTION", "INSERT INTO t SELECT id + 1000, name FROM t",
                                      "UPDATE t SET name = 'changed' WHERE id < 60",
                                      "DELETE FROM t WHERE id >= 100 AND id < 120", "COMMIT"};
  for (int killAt = 1;; ++killAt) {
    if (killAt >= 500) {
      ADD_FAILURE() << "the commit was killed at every one of 500 writes";
      return cut;
    }
    std::ofstream(File, std::ios::binary) << made;
    std::remove(undo.c_str());
    if (RunKilledAtWrite(File, killAt, commit) == "not killed") break;
    cut.States.emplace_back(BytesOf(File), ::access(undo.c_str(), F_OK) == 0 ? BytesOf(undo) : std::string());
  }
  cut.After = RowsInOtherProcess(File, "");
  return cut;
}

// Puts State back under File, with its undo file unless WithUndo is false.
void PutBack(const String& File, const std::pair<std::string, std::string>& State, bool WithUndo) {
  std::ofstream(File, std::ios::binary) << State.first;
  const String undo = File + ".undo";
  std::remove(undo.c_str());
  if (WithUndo && !State.second.empty()) std::ofstream(undo, std::ios::binary) << State.second;
}

// A commit killed before each of its writes into the file, then the file renamed, made executable
// behind a stub, or compacted into another file by the engine before anything opened it: a fresh
// process opening the file by its new name reads the rows from before the commit, and none of them
// leaves an undo file under the old name (the file settled, it holds nothing the file needs).
TEST(VelqorimMaintenanceFiles, AFileMovedOrCopiedAfterACommitCutShortReadsAsBeforeTheCommit) {
  TStarted started;
  TTempFolder folder("velqorim-maint-");
  ASSERT_FALSE(folder.Path().empty());
  const String file = folder.File("shop.vdb"), stub = folder.File("stub.bin");
  std::ofstream(stub, std::ios::binary) << std::string(3000, 'S');
  const TCutCommits cut = CutEachWrite(file);
  ASSERT_NE(cut.Before, cut.After);
  EXPECT_GT(cut.States.size(), 8u);
  std::printf("%zu writes of the commit\n", cut.States.size());
  struct TWay {
    const char* Name;
    String Target;
    std::function<void(TVelqorimDatabase&, const String&)> Run;
  };
  const std::vector<TWay> ways = {
      {"rename", folder.File("moved.vdb"), [](TVelqorimDatabase& Db, const String& To) { Db.RenameDatabase(To); }},
      {"executable", folder.File("shop.exe"),
       [&](TVelqorimDatabase& Db, const String& To) { Db.MakeExecutableDatabase(stub, To); }},
      {"compact into", folder.File("compacted.vdb"),
       [](TVelqorimDatabase& Db, const String& To) { Db.CompactDatabase(To); }},
  };
  for (size_t at = 0; at < cut.States.size(); ++at)
    for (const TWay& way : ways) {
      SCOPED_TRACE(std::string(way.Name) + " after a kill before write " + std::to_string(at + 1));
      PutBack(file, cut.States[at], true);
      std::remove(way.Target.c_str());
      {
        TVelqorimDatabase db(nullptr);
        SetUpComponent(db, "MOVED", file, "");
        const String error = ErrorOf([&] { way.Run(db, way.Target); });
        ASSERT_EQ(error, "");
      }
      EXPECT_EQ(RowsInOtherProcess(way.Target, ""), cut.Before);
      EXPECT_NE(::access((file + ".undo").c_str(), F_OK), 0);
      if (std::string(way.Name) == "rename")
        ASSERT_EQ(::rename(way.Target.c_str(), file.c_str()), 0);  // the next state goes back into this file
      else
        EXPECT_EQ(RowsInOtherProcess(file, ""), cut.Before);  // copied, the file itself is as before
    }
}


// The same cut commits with the file and its undo file put back as new copies (new inodes, as a restore
// from a backup makes them): whatever point the commit was cut at, the undo file is the file's own, so
// a rename leaves none under the old name, where a new database then takes its first commit at once,
// and a commit of the file by its own name writes over it.
TEST(VelqorimMaintenanceFiles, AFileAndItsUndoFilePutBackAsNewCopiesKeepTheirUndoFileTheirOwn) {
  TStarted started;
  TTempFolder folder("velqorim-maint-");
  ASSERT_FALSE(folder.Path().empty());
  const String file = folder.File("shop.vdb"), moved = folder.File("moved.vdb");
  const TCutCommits cut = CutEachWrite(file);
  const String first = "0 row0;";
  ASSERT_EQ(cut.Before.rfind(first, 0), 0u);
  const String withoutFirst = cut.Before.substr(first.size());
  for (size_t at = 0; at < cut.States.size(); ++at)
    for (const bool rename : {true, false}) {
      SCOPED_TRACE(std::string(rename ? "renamed" : "committed") + " after a kill before write " +
                   std::to_string(at + 1));
      for (const String& name : {file, file + ".undo", moved, moved + ".undo"}) std::remove(name.c_str());
      PutBack(file, cut.States[at], true);
      if (!rename) {
        const String error = InChild([&]() -> String {
          TVelqorimDatabase db(nullptr);
          SetUpComponent(db, "INPLACE", file, "");
          return ErrorOf([&] {
            db.Open();
            RunAll("INPLACE", {"DELETE FROM t WHERE id = 0"});
          });
        });
        EXPECT_EQ(error, "");
        EXPECT_EQ(RowsInOtherProcess(file, ""), withoutFirst);
        continue;
      }
      {
        TVelqorimDatabase db(nullptr);
        SetUpComponent(db, "MOVED", file, "");
        ASSERT_EQ(ErrorOf([&] { db.RenameDatabase(moved); }), "");
      }
      EXPECT_EQ(RowsInOtherProcess(moved, ""), cut.Before);
      EXPECT_NE(::access((file + ".undo").c_str(), F_OK), 0);
      EXPECT_EQ(ErrorOf([&] { MakeShop(file, 2); }), "");
    }
}


// An executable database whose output is the database itself or the stub, by its name, a symbolic link
// or a hard link, is refused as such before the output is opened: both keep their bytes.
TEST(VelqorimMaintenanceFiles, AnExecutableDatabaseOntoItsOwnDatabaseOrStubIsRefusedAsSuch) {
  TStarted started;
  TTempFolder folder("velqorim-maint-");
  ASSERT_FALSE(folder.Path().empty());
  const String file = folder.File("shop.vdb"), stub = folder.File("stub.bin"), out = folder.File("out");
  std::ofstream(stub, std::ios::binary) << std::string(3000, 'S');
  const String rows = MakeShop(file, 20);
  const std::string dbBytes = BytesOf(file), stubBytes = BytesOf(stub);
  const struct {
    const char* Name;
    String Output;
    int (*Make)(const char*, const char*);  // makes the output's name lead to the file, or nothing
  } cases[] = {{"the database", file, nullptr},
               {"a symbolic link to the database", out, ::symlink},
               {"a hard link to the database", out, ::link},
               {"the stub", stub, nullptr},
               {"a symbolic link to the stub", out, ::symlink}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::remove(out.c_str());
    const bool toStub = std::string(c.Name).find("stub") != std::string::npos;
    if (c.Make != nullptr) {
      ASSERT_EQ(c.Make((toStub ? stub : file).c_str(), out.c_str()), 0);
    }
    TVelqorimDatabase db(nullptr);
    SetUpComponent(db, "EXE", file, "");
    EXPECT_EQ(NativeErrorOf([&] { db.MakeExecutableDatabase(stub, c.Output); }), 30380);
    EXPECT_EQ(BytesOf(file), dbBytes);
    EXPECT_EQ(BytesOf(stub), stubBytes);
  }
  std::remove(out.c_str());
  EXPECT_EQ(RowsInOtherProcess(file, ""), rows);
}

// An executable database is copied while other processes read the database, never while one has it
// open to write (a commit of its would reach the copy halfway): that is refused, and no output is
// made. The component's own open of the file, to write, does not refuse it.
TEST(VelqorimMaintenanceFiles, AnExecutableDatabaseIsRefusedWhileAnotherProcessHasTheFileOpenToWrite) {
  TStarted started;
  TTempFolder folder("velqorim-maint-");
  ASSERT_FALSE(folder.Path().empty());
  const String file = folder.File("shop.vdb"), stub = folder.File("stub.bin"), out = folder.File("shop.exe");
  std::ofstream(stub, std::ios::binary) << std::string(3000, 'S');
  const String rows = MakeShop(file, 20);
  const struct {
    const char* Name;
    bool MultiUser, ReadOnly, Refused;
  } holders[] = {{"a multi-user writer", true, false, true},
                 {"a single-user writer", false, false, true},
                 {"a reader", false, true, false}};
  for (const auto& holder : holders) {
    SCOPED_TRACE(holder.Name);
    std::remove(out.c_str());
    disk::TPeer peer([&](disk::TPeer& p) {
      auto db = killwork::OpenFile("HOLDER", file, holder.MultiUser, holder.ReadOnly);
      p.Next();
      p.Reply("open");
      p.Next();
    });
    ASSERT_EQ(peer.Ask('o'), "open");
    TVelqorimDatabase db(nullptr);
    SetUpComponent(db, "EXE", file, "");
    const String error = ErrorOf([&] { db.MakeExecutableDatabase(stub, out); });
    if (holder.Refused) {
      EXPECT_NE(error.find("busy"), String::npos) << error;
      EXPECT_NE(::access(out.c_str(), F_OK), 0);
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(RowsInOtherProcess(out, ""), rows);
    }
  }
  std::remove(out.c_str());
  TVelqorimDatabase db(nullptr);
  SetUpComponent(db, "EXE", file, "");
  db.Open();
  EXPECT_EQ(ErrorOf([&] { db.MakeExecutableDatabase(stub, out); }), "");
  db.Close();
  EXPECT_EQ(RowsInOtherProcess(out, ""), rows);
  EXPECT_EQ(RowsInOtherProcess(file, ""), rows);
}

// The same commits with the undo file taken away: a repair either refuses, or answers a log that says
// the cut commit could not be undone and names the tables it may have reached; one that answers no
// such word leaves the rows from before or after the commit, never a part of it.
TEST(VelqorimMaintenanceFiles, ARepairOfACommitCutShortWithoutItsUndoFileSaysWhatItCouldNotUndo) {
  TStarted started;
  TTempFolder folder("velqorim-maint-");
  ASSERT_FALSE(folder.Path().empty());
  const String file = folder.File("shop.vdb");
  const TCutCommits cut = CutEachWrite(file);
  int said = 0;
  for (size_t at = 0; at < cut.States.size(); ++at) {
    SCOPED_TRACE("killed before write " + std::to_string(at + 1));
    PutBack(file, cut.States[at], false);
    TVelqorimDatabase db(nullptr);
    SetUpComponent(db, "REPAIRED", file, "");
    String log;
    if (!ErrorOf([&] { log = db.RepairDatabase(); }).empty()) continue;  // refused: no answer to trust
    const String rows = RowsInOtherProcess(file, "");
    if (log.empty()) {
      EXPECT_TRUE(rows == cut.Before || rows == cut.After) << rows.substr(0, 200);
      continue;
    }
    ++said;
    EXPECT_NE(log.find("cut short"), String::npos) << log;
    EXPECT_NE(log.find("(t)"), String::npos) << log;
    EXPECT_EQ(rows.find("refused"), String::npos) << rows;
  }
  EXPECT_GT(said, 0);
}

}  // namespace
