// A failed sync is a failed write. The system reports a failed write-back once per open file: a second
// sync of the same descriptor answers success while the data never reached the disk. So the file layer
// here fails one sync and answers every later one with success, as the system does; a commit whose
// sync fails is refused and undone, a compact whose sync fails is refused and leaves the old file, and
// neither is ever tried again into a success.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "db/sql/VelqorimTable.h"
#include "db/storage/VelqorimDbFile.h"
#include "tests/db/KillWorkload.h"
#include "tests/db_sql/DbTestUtil.h"
#include "tests/support/TempFolder.h"

namespace failedsync {

using killwork::InChild;
using killwork::RunSql;

// Counts the syncs of the files (or folders) it picks and fails the FailAt-th once.
class TSyncFailsOnce : public FaultyDbFile {
 public:
  static inline std::function<bool(const String& Name, bool Folder)> Picks;
  static inline int FailAt = 0, Syncs = 0;
  int Open(const String& FileName, bool Create, bool ReadOnly) override {
    const int rc = FaultyDbFile::Open(FileName, Create, ReadOnly);
    struct stat st {};
    FPicked = rc == 0 && ::stat(FileName.c_str(), &st) == 0 && Picks(FileName, S_ISDIR(st.st_mode));
    return rc;
  }
  int Sync(bool DataOnly) override {
    if (FPicked && ++Syncs == FailAt) return EIO;
    return FaultyDbFile::Sync(DataOnly);
  }

 private:
  bool FPicked = false;
};

struct TFaultyFiles {
  explicit TFaultyFiles(std::function<bool(const String&, bool)> Picks) {
    TSyncFailsOnce::Picks = std::move(Picks);
    SetDbFileFactory([] { return std::make_unique<TSyncFailsOnce>(); });
  }
  ~TFaultyFiles() { SetDbFileFactory(nullptr); }
};

void MakeFile(const String& File) {
  TVelqorimDatabase db(nullptr);
  db.SetDatabaseName("SYNCMAKE");
  db.SetDatabaseFileName(File);
  db.CreateDatabase();
  db.Open();
  TVelqorimSQLProcessor p;
  p.DatabaseName = "SYNCMAKE";
  RunSql(p, "CREATE TABLE t (id INTEGER); CREATE UNIQUE INDEX tid ON t (id); INSERT INTO t VALUES (1)");
}

String Ids(const String& Name) {
  String text;
  const String error = ErrorOf([&] {
    TVelqorimSQLProcessor p;
    p.DatabaseName = Name;
    for (int64_t id : RunSql(p, "SELECT id FROM t ORDER BY id")) text += std::to_string(id) + ",";
  });
  return error.empty() ? text : "error: " + error;
}

String IdsInOtherProcess(const String& File) {
  return InChild([&]() -> String {
    auto db = killwork::OpenFile("SYNCFRESH", File);
    return Ids("SYNCFRESH");
  });
}

std::string BytesOf(const String& File) {
  std::ifstream in(File, std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each sync of the database file a commit makes fails once, in turn: the commit is refused, the file
// holds the rows before it, to this process and to a fresh one, and the next commit goes through.
TEST(VelqorimFailedSync, ACommitWhoseSyncFailsIsRefusedAndUndone) {
  TStarted started;
  TTempFolder dir;
  const String file = dir.File("shop.vdb");
  MakeFile(file);
  for (const bool multiUser : {false, true}) {
    SCOPED_TRACE(multiUser ? "multi-user" : "single-user");
    TFaultyFiles faults(
        [&](const String& Name, bool) { return ResolvedDbFileName(Name) == ResolvedDbFileName(file); });
    auto db = killwork::OpenFile("SYNCED", file, multiUser);
    TVelqorimSQLProcessor p;
    p.DatabaseName = "SYNCED";
    int refused = 0;
    for (TSyncFailsOnce::FailAt = 1;; ++TSyncFailsOnce::FailAt) {
      SCOPED_TRACE(TSyncFailsOnce::FailAt);
      TSyncFailsOnce::Syncs = 0;
      db->StartTransaction();
      RunSql(p, "INSERT INTO t VALUES (2)");
      const int code = NativeErrorOf([&] { db->Commit(); });  // synced at each step
      if (code == 0) break;
      ++refused;
      EXPECT_EQ(code, 30379);
      EXPECT_FALSE(db->InTransaction());
      EXPECT_EQ(Ids("SYNCED"), "1,");
      EXPECT_EQ(IdsInOtherProcess(file), "1,");
      ASSERT_LT(TSyncFailsOnce::FailAt, 20);
    }
    EXPECT_GE(refused, 3);  // its header marked writing, its pages, its header marked written
    EXPECT_EQ(Ids("SYNCED"), "1,2,");
    EXPECT_EQ(IdsInOtherProcess(file), "1,2,");
    RunSql(p, "DELETE FROM t WHERE id = 2");
  }
}

// Each sync of the compact's new file fails once, in turn: the compact is refused, the old file is
// there byte for byte and nothing is left beside it; past the last, it goes through.
TEST(VelqorimFailedSync, ACompactWhoseSyncFailsIsRefusedAndKeepsTheOldFile) {
  TStarted started;
  TTempFolder dir;
  const String file = dir.File("shop.vdb");
  MakeFile(file);
  const std::string before = BytesOf(file);
  TFaultyFiles faults([&](const String& Name, bool Folder) {
    const String name = ResolvedDbFileName(Name), source = ResolvedDbFileName(file);
    return !Folder && name != source && name != source + ".undo";
  });
  TVelqorimDatabase db(nullptr);
  db.SetDatabaseName("COMPACTED");
  db.SetDatabaseFileName(file);
  db.SilentMode = true;
  int refused = 0;
  for (TSyncFailsOnce::FailAt = 1;; ++TSyncFailsOnce::FailAt) {
    SCOPED_TRACE(TSyncFailsOnce::FailAt);
    TSyncFailsOnce::Syncs = 0;
    if (ErrorOf([&] { db.CompactDatabase(); }).empty()) break;
    ++refused;
    EXPECT_TRUE(BytesOf(file) == before);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"shop.vdb"});
    ASSERT_LT(TSyncFailsOnce::FailAt, 40);
  }
  EXPECT_GE(refused, 2);  // the new file's first commit, and the new file before its rename
  EXPECT_EQ(IdsInOtherProcess(file), "1,");
}

// The folder's sync after the rename is refused: the compact says so (30379, naming the folder), the
// file under the name is the compacted one, whole, and nothing is left beside it.
TEST(VelqorimFailedSync, ACompactWhoseFolderSyncFailsSaysSo) {
  TStarted started;
  TTempFolder dir;
  const String file = dir.File("shop.vdb");
  MakeFile(file);
  TFaultyFiles faults([](const String&, bool Folder) { return Folder; });
  TVelqorimDatabase db(nullptr);
  db.SetDatabaseName("COMPACTED");
  db.SetDatabaseFileName(file);
  db.SilentMode = true;
  // The new file is made beside the name and renamed onto ".tmp", then onto the name: each syncs the
  // folder.
  int refused = 0;
  for (TSyncFailsOnce::FailAt = 1;; ++TSyncFailsOnce::FailAt) {
    SCOPED_TRACE(TSyncFailsOnce::FailAt);
    TSyncFailsOnce::Syncs = 0;
    const String error = ErrorOf([&] { db.CompactDatabase(); });
    if (error.empty()) break;
    ++refused;
    EXPECT_NE(error.find("Cannot flush file buffers for folder"), String::npos) << error;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"shop.vdb"});
    EXPECT_EQ(IdsInOtherProcess(file), "1,");
    ASSERT_LT(TSyncFailsOnce::FailAt, 10);
  }
  EXPECT_EQ(refused, 2);
}

}  // namespace failedsync
