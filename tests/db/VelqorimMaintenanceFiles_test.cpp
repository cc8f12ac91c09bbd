// The files of a compact, a repair and a password change: the operation replaces the file its name
// leads to, whatever links lead there. Each file is checked afterwards by a fresh process with the
// checks of the kill tests.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/db/KillWorkload.h"
#include "tests/db_sql/DbTestUtil.h"

namespace {

using namespace killwork;

// A folder of its own in the temporary folder, removed with all it holds at the end.
struct TMaintFolder {
  TMaintFolder() {
    std::string pattern = GetTempDir() + "/velqorim-maint-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) Name = pattern;
  }
  ~TMaintFolder() {
    if (!Name.empty()) std::filesystem::remove_all(Name);
  }
  // What the folder holds, every level down, by path within it, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(Name))
      names.push_back(e.path().lexically_relative(Name));
    std::sort(names.begin(), names.end());
    return names;
  }
  String Name;
};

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

// What a fresh process finds in File opened with Password: "ok" when it holds Rows (each row once,
// both indexes listing them, the counter matching), else what is wrong or the code of the refusal.
String CheckInOtherProcess(const String& File, const String& Password, const TRows& Rows) {
  return InChild([&]() -> String {
    TVelqorimDatabase db(nullptr);
    SetUpComponent(db, "MAINTCHECK", File, Password);
    if (const int code = NativeErrorOf([&] { db.Open(); }); code != 0) return "refused " + std::to_string(code);
    bool applied = false;
    const String problem = CheckOpen("MAINTCHECK", Rows, nullptr, applied);
    return problem.empty() ? "ok" : problem;
  });
}

// Runs Statements on the open database Name.
void RunAll(const String& Name, const std::vector<String>& Statements) {
  TVelqorimSQLProcessor p;
  p.DatabaseName = Name;
  for (const String& sql : Statements) RunSql(p, sql);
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
      TMaintFolder folder;
      ASSERT_FALSE(folder.Name.empty());
      ASSERT_EQ(::mkdir((folder.Name + "/data").c_str(), 0755), 0);
      const String real = folder.Name + "/data/real.vdb", link = folder.Name + "/link.vdb",
                   outer = folder.Name + "/outer.vdb";
      TRows rows = CreateFile(real, 90);
      {
        // Two rows of three go, so that compacting has room to win.
        auto d = OpenFile("LINKMAKE", real);
        RunAll("LINKMAKE", {"DELETE FROM t WHERE id - (id / 3) * 3 <> 0", "UPDATE ctr SET n = 30"});
      }
      std::erase_if(rows, [](const auto& r) { return r.first % 3 != 0; });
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
      EXPECT_EQ(CheckInOtherProcess(real, op.Password, rows), "ok");
      if (!op.Password.empty()) {
        EXPECT_EQ(CheckInOtherProcess(real, "", rows), "refused 30445");
      }
      struct stat after {};
      ASSERT_EQ(::stat(real.c_str(), &after), 0);
      EXPECT_NE(after.st_ino, before.st_ino);
      if (String(op.Name) == "compact") {
        EXPECT_LT(after.st_size, before.st_size);
      }

      db.SetPassword(op.Password);
      db.Open();
      RunAll("LINKED", {"INSERT INTO t VALUES (5000, 'n5000', 'through the link')", "UPDATE ctr SET n = n + 1"});
      db.Close();
      rows[5000] = TRow{"n5000", "through the link"};
      EXPECT_EQ(CheckInOtherProcess(real, op.Password, rows), "ok");
    }
}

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
  TMaintFolder folder;
  ASSERT_FALSE(folder.Name.empty());
  ASSERT_EQ(::mkdir((folder.Name + "/data").c_str(), 0755), 0);
  const String real = folder.Name + "/data/real.vdb", link = folder.Name + "/link.vdb";
  CreateFile(real, 5);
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

  db.RenameDatabase(folder.Name + "/moved.vdb");
  linkStays();
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"data", "link.vdb", "moved.vdb"}));
  EXPECT_EQ(TablesInOtherProcess(folder.Name + "/moved.vdb"), "0 tables");
}

}  // namespace
