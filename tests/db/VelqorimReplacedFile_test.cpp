// An operation that replaces a database file (compact, repair, a change of settings or password) and
// the processes that have the file open: the operation is refused while another process has the file
// open, so no row another process was told is written goes with the replaced file; and a process whose
// file was replaced under it by another route is refused its reads, as its writes, instead of reading
// the replaced file's rows for as long as it stays open. Every process here is a real one.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "db/sql/VelqorimTable.h"
#include "tests/db/KillWorkload.h"
#include "tests/db_sql/DbTestUtil.h"
#include "tests/db_storage/ForkPeer.h"
#include "tests/support/TempFolder.h"

namespace replacedfile {

using killwork::InChild;
using killwork::RunSql;

// A maintenance operation through a database component on File: "" once it went through, else the
// engine code of its refusal.
struct TOperation {
  const char* Name;
  std::function<void(TVelqorimDatabase&)> Run;
};

void MakeFile(const String& File, int Rows);

const std::vector<TOperation>& Operations() {
  static const std::vector<TOperation> operations = {
      {"compact", [](TVelqorimDatabase& Db) { Db.CompactDatabase(); }},
      {"repair", [](TVelqorimDatabase& Db) { (void)Db.RepairDatabase(); }},
      {"settings",
       [](TVelqorimDatabase& Db) {
         String log;
         Db.ChangeDatabaseSettings(log, false, "", craRijndael_128, 4096, 8, 500);
       }},
      {"password", [](TVelqorimDatabase& Db) { (void)Db.ChangePassword(""); }},
      // Another database copied behind a stub into the file's name.
      {"executable over it",
       [](TVelqorimDatabase& Db) {
         const String out = Db.DatabaseFileName(), source = out + ".source", stub = out + ".stub";
         if (!std::filesystem::exists(source)) MakeFile(source, 1);
         std::ofstream(stub, std::ios::binary) << std::string(100, 'S');
         Db.SetDatabaseFileName(source);
         Db.MakeExecutableDatabase(stub, out);
       }},
  };
  return operations;
}

String RunOperation(const TOperation& Operation, const String& File) {
  TVelqorimDatabase db(nullptr);
  db.SetDatabaseName("REPLACER");
  db.SetDatabaseFileName(File);
  db.SilentMode = true;
  const int code = NativeErrorOf([&] { Operation.Run(db); });
  return code == 0 ? String() : std::to_string(code);
}

// Makes File with table t (id; unique) holding ids 1 to Rows.
void MakeFile(const String& File, int Rows) {
  TVelqorimDatabase db(nullptr);
  db.SetDatabaseName("REPLACEDMAKE");
  db.SetDatabaseFileName(File);
  db.CreateDatabase();
  db.Open();
  TVelqorimSQLProcessor p;
  p.DatabaseName = "REPLACEDMAKE";
  RunSql(p, "CREATE TABLE t (id INTEGER, pad VARCHAR(100)); CREATE UNIQUE INDEX tid ON t (id)");
  if (Rows > 0) {
    String sql = "INSERT INTO t VALUES (1, 'x')";
    for (int i = 2; i <= Rows; ++i) sql += ", (" + std::to_string(i) + ", 'padding padding padding')";
    RunSql(p, sql);
  }
}

// Runs Sql on the open database Name: the ids it answers ("1,2,"), "ok" for a change, or "refused
// <code>".
String Answer(const String& Name, const String& Sql) {
  String text;
  const int code = NativeErrorOf([&] {
    TVelqorimSQLProcessor p;
    p.DatabaseName = Name;
    for (int64_t id : RunSql(p, Sql)) text += std::to_string(id) + ",";
  });
  if (code != 0) return "refused " + std::to_string(code);
  return text.empty() ? String("ok") : text;
}

// A process that opens File (multi-user or single-user) and holds it idle: 'r' answers its ids, 'w'
// inserts id 1000 and deletes it again.
std::function<void(disk::TPeer&)> Holder(const String& File, bool MultiUser) {
  return [File, MultiUser](disk::TPeer& p) {
    auto db = killwork::OpenFile("HOLDER", File, MultiUser);
    p.Next();
    p.Reply("open");
    for (char c = p.Next(); c != 0; c = p.Next()) {
      if (c == 'r') p.Reply(Answer("HOLDER", "SELECT id FROM t ORDER BY id"));
      if (c == 'w') {
        const String insert = Answer("HOLDER", "INSERT INTO t VALUES (1000, 'w')");
        p.Reply(insert == "ok" ? Answer("HOLDER", "DELETE FROM t WHERE id = 1000") : insert);
      }
    }
  };
}

// What a fresh process reads of File's ids.
String IdsInOtherProcess(const String& File) {
  return InChild([&]() -> String {
    auto db = killwork::OpenFile("FRESH", File, true);
    return Answer("FRESH", "SELECT id FROM t ORDER BY id");
  });
}

std::string BytesOf(const String& File) {
  std::ifstream in(File, std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An idle holder, multi-user or single-user, keeps every operation that would replace the file off
// it: each is refused 30364 before anything is made, the file stays byte for byte, and the holder
// reads and writes on as before. Once it lets go, the operation goes through.
TEST(VelqorimReplacedFile, AnOperationIsRefusedWhileAnotherProcessHasTheFileOpen) {
  TStarted started;
  TTempFolder dir;
  const String file = dir.File("shop.vdb");
  MakeFile(file, 3);
  for (const bool multiUser : {true, false}) {
    SCOPED_TRACE(multiUser ? "multi-user holder" : "single-user holder");
    disk::TPeer holder(Holder(file, multiUser));
    ASSERT_EQ(holder.Ask('o'), "open");
    for (const TOperation& op : Operations()) {
      SCOPED_TRACE(op.Name);
      const std::string before = BytesOf(file);
      EXPECT_EQ(RunOperation(op, file), "30364");
      EXPECT_TRUE(BytesOf(file) == before);
      EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
      EXPECT_EQ(holder.Ask('r'), "1,2,3,");
      EXPECT_EQ(holder.Ask('w'), "ok");
    }
  }
  EXPECT_EQ(RunOperation(Operations()[0], file), "");
  EXPECT_EQ(IdsInOtherProcess(file), "1,2,3,");
}

// A writer inserts row after row, multi-user, each acknowledged, while an operation that replaces the
// file runs from another process, again and again: each is refused, or went through, and every row
// the writer was told is written is in the file afterwards, as a fresh process reads it.
TEST(VelqorimReplacedFile, AWriterBesideAnOperationLosesNoAcknowledgedRow) {
  TStarted started;
  TTempFolder dir;
  const String file = dir.File("shop.vdb");
  MakeFile(file, 3000);
  int64_t next = 10000;
  for (const TOperation& op : Operations()) {
    SCOPED_TRACE(op.Name);
    // 'g' inserts from id next on until the next command; then the last id acknowledged and the
    // refusal that stopped it, if any.
    disk::TPeer writer([&](disk::TPeer& p) {
      auto db = killwork::OpenFile("WRITER", file, true);
      p.Next();
      p.Reply("open");
      p.Next();
      p.Reply("going");
      int64_t id = next, acknowledged = next - 1;
      String stop;
      while (!p.Pending()) {
        const String answer = Answer("WRITER", "INSERT INTO t VALUES (" + std::to_string(id) + ", 'w')");
        if (answer != "ok") {
          stop = answer;
          break;
        }
        acknowledged = id++;
      }
      p.Next();
      p.Reply(std::to_string(acknowledged) + (stop.empty() ? String() : " " + stop));
    });
    ASSERT_EQ(writer.Ask('o'), "open");
    ASSERT_EQ(writer.Ask('g'), "going");
    for (int round = 0; round < 3; ++round) {
      ::usleep(20000);
      const String result = RunOperation(op, file);
      EXPECT_TRUE(result.empty() || result == "30364") << result;
    }
    const String last = writer.Ask('s');
    const int64_t acknowledged = std::stoll(last);
    ASSERT_GE(acknowledged, next) << last;
    const String ids = IdsInOtherProcess(file);
    String missing;
    for (int64_t id = next; id <= acknowledged; ++id)
      if (ids.find("," + std::to_string(id) + ",") == String::npos) missing += std::to_string(id) + " ";
    EXPECT_EQ(missing, "") << "acknowledged up to " << last;
    next = acknowledged + 1000;
  }
}

// By any route: a copy of the file compacted by another process and renamed onto the name (as a
// restore puts a backup back), or the file removed and a database made under its name. A third
// process then inserts row 2 and deletes row 1 in the file under the name. The holder, multi-user or
// single-user, is refused its next read and its next write (20347), and never answers row 1 again;
// a fresh process reads row 2.
TEST(VelqorimReplacedFile, AHolderOfAReplacedFileIsRefusedItsReadsAsItsWrites) {
  TStarted started;
  struct TRoute {
    const char* Name;
    std::function<String(const String&)> Replace;  // "" once the file under the name was replaced
  };
  const std::vector<TRoute> routes = {
      {"a compacted copy renamed onto it",
       [](const String& File) {
         return InChild([&]() -> String {
           const String copy = File + ".copy";
           std::filesystem::copy_file(File, copy);
           const String compacted = RunOperation(Operations()[0], copy);
           if (!compacted.empty()) return "compact refused " + compacted;
           return ::rename(copy.c_str(), File.c_str()) == 0 ? "" : "not renamed";
         });
       }},
      {"removed and made anew",
       [](const String& File) {
         return InChild([&]() -> String {
           if (::unlink(File.c_str()) != 0) return "not removed";
           MakeFile(File, 1);
           return "";
         });
       }},
  };
  for (const TRoute& route : routes)
    for (const bool multiUser : {true, false}) {
      SCOPED_TRACE(std::string(route.Name) + (multiUser ? ", multi-user holder" : ", single-user holder"));
      TTempFolder dir;
      const String file = dir.File("shop.vdb");
      MakeFile(file, 1);
      disk::TPeer holder(Holder(file, multiUser));
      ASSERT_EQ(holder.Ask('o'), "open");
      ASSERT_EQ(holder.Ask('r'), "1,");
      ASSERT_EQ(route.Replace(file), "");
      ASSERT_EQ(InChild([&]() -> String {
                  auto db = killwork::OpenFile("THIRD", file, true);
                  const String insert = Answer("THIRD", "INSERT INTO t VALUES (2, 'y')");
                  return insert + " " + Answer("THIRD", "DELETE FROM t WHERE id = 1");
                }),
                "ok ok");
      EXPECT_EQ(holder.Ask('r'), "refused 20347");
      EXPECT_EQ(holder.Ask('r'), "refused 20347");
      EXPECT_EQ(holder.Ask('w'), "refused 20347");
      EXPECT_EQ(IdsInOtherProcess(file), "2,");
    }
}

}  // namespace replacedfile
