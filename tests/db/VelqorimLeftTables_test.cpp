// An ALTER or a SELECT ... INTO refused by a full disk builds its table
// under a name of its own (NEW_<name>_<GUID>); when the disk refuses to drop
// it again, the process that built it drops it once the disk has room: at its
// next such statement, or when it closes the file, while another process
// keeps the file open throughout.

#include <gtest/gtest.h>
#include <unistd.h>

#include "db/sql/VelqorimTable.h"
#include "tests/db/FullDisk.h"
#include "tests/db/KillWorkload.h"
#include "tests/db_sql/DbTestUtil.h"
#include "tests/db_storage/ForkPeer.h"

namespace lefttables {
namespace {

using fulldisk::TFullDisk;

void CreateTableFile(const String& File) {
  TVelqorimDatabase maker(nullptr);
  maker.SetDatabaseName("LEFTMAKER");
  maker.SetDatabaseFileName(File);
  maker.CreateDatabase();
  maker.Open();
  TVelqorimSQLProcessor p;
  p.DatabaseName = "LEFTMAKER";
  String sql = "CREATE TABLE d (id INTEGER, w VARCHAR(100)); CREATE INDEX dw ON d (w); INSERT INTO d VALUES (0, 'a')";
  for (int i = 1; i < 60; ++i) sql += ", (" + std::to_string(i) + ", '" + String(80, 'a' + i % 26) + "')";
  killwork::RunSql(p, sql);
}

// The tables of the file that a rebuild or a copy left, as Database lists them.
String LeftTables(TVelqorimDatabase& Database) {
  TStringList names;
  Database.GetTablesList(names);
  String left;
  for (int i = 0; i < names.Count(); ++i)
    if (names[i].starts_with("NEW_") || names[i].starts_with("DROP_")) left += names[i] + " ";
  return left;
}

struct TCase {
  const char* Refused;  // on a disk that fills up part-way
  const char* Then;     // once the disk has room; nothing: the process closes the file
};

}  // namespace

class VelqorimLeftTables : public testing::TestWithParam<TCase> {};

TEST_P(VelqorimLeftTables, AHalfBuiltTableGoesOnceTheDiskHasRoomWhileOthersShareTheFile) {
  TStarted started;
  const TCase c = GetParam();
  const String file = GetTempDir() + "/velqorim-lefttables-" + std::to_string(::getpid()) + ".vdb";
  int leftBehind = 0;
  bool through = false;
  for (int writes = 10; !through && writes < 2000; writes += 37) {
    SCOPED_TRACE(String(c.Refused) + ", full after " + std::to_string(writes) + " writes");
    CreateTableFile(file);
    {
      // Another process has the file open from before the statement to the end.
      disk::TPeer other([&](disk::TPeer& Peer) {
        auto d = killwork::OpenFile("OTHER", file, true);
        while (Peer.Next() != 0) Peer.Reply(LeftTables(*d));
      });
      ASSERT_EQ(other.Ask('l'), "");
      {
        TFullDisk disk;
        auto d = killwork::OpenFile("LEFT", file, true);
        TVelqorimSQLProcessor p;
        p.DatabaseName = "LEFT";
        disk.Space->WritesBeforeFull = writes;
        through = ErrorOf([&] { killwork::RunSql(p, c.Refused); }).empty();
        disk.Space->WritesBeforeFull = -1;
        disk.Space->Full = false;
        if (other.Ask('l') != "") ++leftBehind;
        if (*c.Then != 0) {
          EXPECT_EQ(ErrorOf([&] { killwork::RunSql(p, c.Then); }), "");
          EXPECT_EQ(other.Ask('l'), "") << "after " << c.Then;
        }
      }
      EXPECT_EQ(other.Ask('l'), "") << "once the process closed the file";
    }
    ::unlink(file.c_str());
    ::unlink((file + ".undo").c_str());
  }
  EXPECT_TRUE(through);
  EXPECT_GT(leftBehind, 0) << "no refusal left a table behind";
}

INSTANTIATE_TEST_SUITE_P(Statements, VelqorimLeftTables,
                         testing::Values(TCase{"ALTER TABLE d ADD z INTEGER", "ALTER TABLE d ADD y INTEGER"},
                                         TCase{"ALTER TABLE d ADD z INTEGER", ""},
                                         TCase{"SELECT * INTO e FROM d", "SELECT id INTO f FROM d"}));

}  // namespace lefttables
