// Queries through a damaged index of a database file end, with the engine's
// corruption error: an entry that names another record, or a link that leads
// a walk back, must never make a scan run for ever.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "db/sql/VelqorimQuery.h"
#include "db/sql/VelqorimTable.h"
#include "tests/db/ScratchDiskDatabase.h"
#include "tests/db_storage/ForkPeer.h"
#include "tests/db_sql/DbTestUtil.h"

namespace {

constexpr size_t FileHeader = 380, PageSize = 4096, PageHeader = 40, IndexPageType = 12;

std::vector<uint8_t> ReadAll(const String& File) {
  std::ifstream in(File, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const String& File, const std::vector<uint8_t>& Bytes) {
  std::ofstream out(File, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

// The leaf pages of the file's one index, in their left-to-right order.
struct TLeaves {
  explicit TLeaves(std::vector<uint8_t>& Bytes) : B(Bytes) {
    std::map<int32_t, int32_t> right;
    int32_t first = -1;
    for (size_t p = 0; FileHeader + (p + 1) * PageSize <= B.size(); ++p) {
      const uint8_t* d = Data(static_cast<int32_t>(p));
      if (B[FileHeader + p * PageSize + 8] != IndexPageType || d[1] == 0) continue;
      right[static_cast<int32_t>(p)] = Get32(d + 6);
      if (Get32(d + 2) == -1) first = static_cast<int32_t>(p);
    }
    for (int32_t p = first; p != -1 && Order.size() < right.size(); p = right[p]) Order.push_back(p);
  }
  uint8_t* Data(int32_t Page) { return B.data() + FileHeader + Page * PageSize + PageHeader; }
  static int32_t Get32(const uint8_t* P) {
    int32_t v;
    std::memcpy(&v, P, 4);
    return v;
  }
  // The reference of entry Entry of a leaf (keys first, then a 6-byte record id).
  uint8_t* Reference(int32_t Page, int Entry) {
    uint8_t* d = Data(Page);
    uint16_t key;
    std::memcpy(&key, d + 12, 2);
    return d + 18 + Entry * (key + 6) + key;
  }
  std::vector<uint8_t>& B;
  std::vector<int32_t> Order;
};

// Runs Sql on File in a child process, or with Sql empty walks table t
// through a table component in index byid's order; 0 when it raised the
// corruption error, 2 another engine error, 1 when it answered, -1 when it
// did not end within the time given. ReadOnlyWalker: the child must be a
// reader that takes no locks (another process has the file multi-user).
int RunDamaged(const String& File, const String& Sql, bool ReadOnlyWalker = false) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    int code = 1;
    try {
      TStarted started;
      TVelqorimDatabase d(nullptr);
      d.SetDatabaseName("DAMAGED");
      d.SetDatabaseFileName(File);
      d.Open();
      if (ReadOnlyWalker && (d.Handle() == nullptr || !d.Handle()->ReadOnly)) ::_exit(3);
      if (Sql.empty()) {
        TVelqorimTable t(nullptr);
        t.SetDatabaseName("DAMAGED");
        t.SetTableName("t");
        t.SetIndexName("byid");
        t.Open();
        for (t.First(); !t.Eof(); t.Next()) {
        }
      } else {
        TVelqorimQuery q(nullptr);
        q.SetDatabaseName("DAMAGED");
        q.SQL().SetText(Sql);
        q.Open();
        for (q.First(); !q.Eof(); q.Next()) {
        }
      }
    } catch (const EABSException& e) {
      code = e.NativeError == 20028 ? 0 : 2;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return -1;
  return WEXITSTATUS(status);
}

// The bytes of a database file made by Create and then Rows, and a name beside it for
// the damaged copy.
struct TBuilt {
  String File;
  std::vector<uint8_t> Bytes;
};
TBuilt Build(const String& Create, const String& Rows) {
  TStarted started;
  TScratchDiskDatabase db;
  TVelqorimQuery q(nullptr);
  q.SetDatabaseName(TScratchDiskDatabase::Name);
  for (const String& sql : {Create, Rows}) {
    q.SQL().SetText(sql);
    q.ExecSQL();
  }
  db.Database->Close();
  return {db.File + ".damaged", ReadAll(db.File)};
}

TEST(VelqorimDamagedIndex, WalksThatWouldComeBackRaise) {
  // Rows enough that the first 1,500 keys, which the damaged leaves hold, are a share of the table
  // that a SELECT reads through the index.
  String rows = "INSERT INTO t VALUES (0, 'row')";
  for (int i = 1; i < 6000; ++i) rows += ", (" + std::to_string(i) + ", 'row')";
  const auto [file, base] = Build("CREATE TABLE t (id INTEGER, v VARCHAR(20)); CREATE INDEX byid ON t (id)", rows);
  const struct {
    const char* What;
    void (*Damage)(TLeaves&);
  } cases[] = {
      // The second leaf's first entry names the first record: a walk resuming
      // from that record finds it again in the first leaf.
      {"entry names an earlier record",
       [](TLeaves& L) { std::memcpy(L.Reference(L.Order[1], 0), L.Reference(L.Order[0], 0), 6); }},
      // Two entries of one leaf swap their records: the keys stay in order,
      // the records they name do not.
      {"entries swap their records",
       [](TLeaves& L) {
         uint8_t keep[6];
         std::memcpy(keep, L.Reference(L.Order[1], 0), 6);
         std::memcpy(L.Reference(L.Order[1], 0), L.Reference(L.Order[1], 5), 6);
         std::memcpy(L.Reference(L.Order[1], 5), keep, 6);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<uint8_t> bytes = base;
    TLeaves leaves(bytes);
    ASSERT_GE(leaves.Order.size(), 3u);
    c.Damage(leaves);
    WriteAll(file, bytes);
    for (const char* sql : {"SELECT COUNT(*) FROM t WHERE id >= 0 AND id < 1500",
                            "SELECT id FROM t WHERE id >= 0 AND id < 1500 ORDER BY id"}) {
      SCOPED_TRACE(sql);
      EXPECT_EQ(RunDamaged(file, sql), 0);
    }
    // A process that takes no locks, walking the index through a table
    // component while another has the file open multi-user: it moves on
    // with other processes' commits, but with none meanwhile the damage is
    // damage for it too.
    {
      disk::TPeer holder([&](disk::TPeer& p) {
        TStarted started;
        TVelqorimDatabase d(nullptr);
        d.SetDatabaseName("HOLDER");
        d.SetDatabaseFileName(file);
        d.MultiUser = true;
        d.Open();
        p.Reply("open");
        p.Next();
      });
      ASSERT_EQ(holder.Receive(kHangGuardMs), "open");
      EXPECT_EQ(RunDamaged(file, "", true), 0) << "a table component walking without locks";
    }
  }
  ::unlink(file.c_str());
}

TEST(VelqorimDamagedIndex, TextWithoutItsEndInARecordRaises) {
  // Each value fills its column; the damage overwrites one record's terminator, so
  // the key made from that record has no end inside its bytes.
  String rows = "INSERT INTO t VALUES (0, 'wxyz0000')";
  for (int i = 1; i < 300; ++i) rows += ", (" + std::to_string(i) + ", 'wxyz" + std::to_string(1000 + i) + "')";
  auto [file, bytes] = Build("CREATE TABLE t (id INTEGER, v VARCHAR(8)); CREATE INDEX byv ON t (v)", rows);
  const std::string value = std::string("wxyz1150") + '\0';
  int damaged = 0;
  for (size_t p = 0; FileHeader + (p + 1) * PageSize <= bytes.size(); ++p) {
    if (bytes[FileHeader + p * PageSize + 8] == IndexPageType) continue;
    const auto page = bytes.begin() + static_cast<std::ptrdiff_t>(FileHeader + p * PageSize);
    for (auto at = std::search(page, page + PageSize, value.begin(), value.end()); at != page + PageSize;
         at = std::search(at + 1, page + PageSize, value.begin(), value.end())) {
      at[8] = 'Z';
      ++damaged;
    }
  }
  ASSERT_EQ(damaged, 1);
  WriteAll(file, bytes);
  // A range of a tenth of the table, which a SELECT reads through the index.
  for (const char* sql : {"SELECT v FROM t WHERE v >= 'wxyz1135' AND v < 'wxyz1165' ORDER BY v",
                          "SELECT COUNT(*) FROM t WHERE v >= 'wxyz1135' AND v < 'wxyz1165'"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(RunDamaged(file, sql), 0);
  }
  ::unlink(file.c_str());
}

}  // namespace
