// Database files shared between processes and between the components of one
// process: what a SELECT does when another process writes, and what one
// component's unit of work lets another see.

#include <gtest/gtest.h>
#include <unistd.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "db/sql/VelqorimMain.h"
#include "db/sql/VelqorimQuery.h"
#include "db/sql/VelqorimSQLProcessor.h"
#include "db/sql/VelqorimTable.h"
#include "db/storage/VelqorimDiskEngine.h"
#include "db/storage/VelqorimDbFile.h"
#include "db/storage/VelqorimDiskJournal.h"
#include "db/storage/VelqorimDiskLocks.h"
#include "db/storage/VelqorimDiskTable.h"
#include "db/storage/VelqorimLocalEngine.h"
#include "platform/os/Files.h"
#include "tests/db_sql/DbTestUtil.h"
#include "tests/db_storage/ForkPeer.h"

namespace {

// A database file with table t of Rows rows, and what More makes, removed afterwards.
struct TSharedFile {
  explicit TSharedFile(int Rows, const String& More = "") : Name(GetTempDir() + "/velqorim-shared-" + std::to_string(::getpid()) + ".vdb") {
    TVelqorimDatabase d(nullptr);
    d.SetDatabaseName("MAKER");
    d.SetDatabaseFileName(Name);
    d.CreateDatabase();
    d.Open();
    String sql = "CREATE TABLE t (id INTEGER, v INTEGER); INSERT INTO t VALUES (0, 0)";
    for (int i = 1; i < Rows; ++i) sql += ", (" + std::to_string(i) + ", 0)";
    if (!More.empty()) sql += "; " + More;
    TVelqorimQuery q(nullptr);
    q.SetDatabaseName("MAKER");
    q.SQL().SetText(sql);
    q.ExecSQL();
  }
  ~TSharedFile() {
    ::unlink(Name.c_str());
    ::unlink((Name + ".undo").c_str());  // left by a test whose writer was killed mid-commit
  }
  String Name;
};

std::unique_ptr<TVelqorimDatabase> OpenDatabase(const String& Name, const String& File, bool MultiUser,
                                                bool ReadOnly = false) {
  auto d = std::make_unique<TVelqorimDatabase>(nullptr);
  d->SetDatabaseName(Name);
  d->SetDatabaseFileName(File);
  d->MultiUser = MultiUser;
  d->SetReadOnly(ReadOnly);
  d->Open();
  return d;
}

// The rows of Sql on database Name (of session Session), values joined by '|'.
String Rows(const String& Name, const String& Sql, const String& Session = "") {
  TVelqorimQuery q(nullptr);
  q.SetDatabaseName(Name);
  q.SetSessionName(Session);
  q.SQL().SetText(Sql);
  q.Open();
  String s;
  for (q.First(); !q.Eof(); q.Next()) {
    for (int i = 0; i < q.Fields().Count(); ++i) s += (i ? "|" : "") + q.Fields()[i]->AsString();
    s += "\n";
  }
  return s;
}

void Exec(const String& Name, const String& Sql, const String& Session = "") {
  TVelqorimQuery q(nullptr);
  q.SetDatabaseName(Name);
  q.SetSessionName(Session);
  q.SQL().SetText(Sql);
  q.ExecSQL();
}

// The body of a writer process that takes the write lock of Table in File
// (or Lock) when told ("locked"), and gives it back when told again ("unlocked").
std::function<void(disk::TPeer&)> HoldsWriteLockUntilTold(const String& File, const String& Table,
                                                          TABSLockType Lock = ltRW) {
  return [File, Table, Lock](disk::TPeer& p) {
    auto d = OpenDatabase("WRITER", File, true);
    TVelqorimTable t(nullptr);
    t.SetDatabaseName("WRITER");
    t.SetTableName(Table);
    t.Open();
    p.Next();
    p.Reply(t.Handle()->LockTable(Lock, 1, 0, true) ? "locked" : "refused");
    p.Next();
    p.Reply(t.Handle()->UnlockTable(Lock, true) ? "unlocked" : "refused");
    p.Next();
  };
}

// Short waits for the test; the defaults come back afterwards.
struct TShortWaits {
  TShortWaits() {
    RetryConfig().SelectLockTryCount = RetryConfig().ReadLockTryCount = 3;
    RetryConfig().SelectLockDelayMS = RetryConfig().ReadLockDelayMS = 10;
    RetryConfig().WriteLockTryCount = RetryConfig().LongLockTryCount = 3;
    RetryConfig().WriteLockDelayMS = RetryConfig().LongLockDelayMS = 10;
    RetryConfig().OpenTableTryCount = 3;
    RetryConfig().OpenTableDelayMS = 10;
  }
  ~TShortWaits() { RetryConfig() = FSaved; }
  TVelqorimRetryConfig FSaved = RetryConfig();
};

// A SELECT that meets a table another process holds for writing says the
// table is locked (after its tries) instead of answering with what it read
// so far, and reads the whole table once the writer is done. The writer
// holds its lock until told, so nothing here depends on timing.
TEST(VelqorimConcurrency, SelectMeetsAWriterOfAnotherProcess) {
  TStarted started;
  TSharedFile file(40);
  disk::TPeer writer(HoldsWriteLockUntilTold(file.Name, "t"));
  TShortWaits waits;
  auto d = OpenDatabase("READER", file.Name, true);
  const char* count = "SELECT COUNT(id) FROM t WHERE id >= 0";
  EXPECT_EQ(Rows("READER", count), "40\n");
  ASSERT_EQ(writer.Ask('l'), "locked");
  String text;
  EXPECT_EQ(NativeErrorOf([&] { text = Rows("READER", count); }), 20225) << text;
  EXPECT_EQ(ErrorOf([&] { Rows("READER", "SELECT id FROM t"); }).find("Table is locked"), 0u);
  EXPECT_EQ(NativeErrorOf([&] { Rows("READER", "SELECT COUNT(*) FROM t"); }), 20225);
  ASSERT_EQ(writer.Ask('u'), "unlocked");
  EXPECT_EQ(Rows("READER", count), "40\n");
}

// A process holds table t whole, as a change of its shape does, while
// another one, multi-user with the file writable or read-only, queries it:
// the query is refused with the lock's own code (try again), not as an
// error of opening the table.
TEST(VelqorimConcurrency, AQueryOfATableHeldWholeIsRefusedAsLocked) {
  TStarted started;
  TSharedFile file(10);
  disk::TPeer holder(HoldsWriteLockUntilTold(file.Name, "t", ltX));
  TShortWaits waits;
  ASSERT_EQ(holder.Ask('l'), "locked");
  for (const bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only" : "writable");
    auto d = OpenDatabase("READER", file.Name, true, readOnly);
    String text;
    EXPECT_EQ(NativeErrorOf([&] { text = Rows("READER", "SELECT COUNT(*) FROM t"); }), 20209) << text;
  }
  ASSERT_EQ(holder.Ask('u'), "unlocked");
}

// An UPDATE or DELETE whose rows cannot be read because another process holds
// the table for writing is refused as locked (20223), inside a transaction or
// not; it is never acknowledged for the rows it could not read. Refused in its
// search, before any row changed, it leaves a transaction as it was. The
// process's own reads and a fresh process's then show the row as it was; sent
// again once the writer is done, in the same transaction, the statement goes
// through and stays, its transaction committed.
TEST(VelqorimConcurrency, AChangeMeetingAWriterOfAnotherProcessIsRefused) {
  TStarted started;
  TSharedFile file(40);
  TShortWaits waits;
  struct TCase {
    const char* Change;
    const char* After;  // of "SELECT COUNT(*), SUM(v)" over the changed row
  };
  const TCase cases[] = {{"DELETE FROM t WHERE id = ", "0|"}, {"UPDATE t SET v = v + 7 WHERE id = ", "1|7"}};
  int id = 0;
  for (const bool transaction : {true, false})
    for (const TCase& c : cases) {
      const String sql = c.Change + std::to_string(++id);
      const String row = "SELECT COUNT(*), SUM(v) FROM t WHERE id = " + std::to_string(id);
      SCOPED_TRACE(sql + (transaction ? " in a transaction" : ""));
      // Each other process is forked while this one has nothing open.
      disk::TPeer writer(HoldsWriteLockUntilTold(file.Name, "t"));
      {
        auto d = OpenDatabase("CHANGER", file.Name, true);
        if (transaction) Exec("CHANGER", "START TRANSACTION");
        ASSERT_EQ(writer.Ask('l'), "locked");
        EXPECT_EQ(NativeErrorOf([&] { Exec("CHANGER", sql); }), 20223);
        ASSERT_EQ(writer.Ask('u'), "unlocked");
        EXPECT_EQ(Rows("CHANGER", row), "1|0\n");
        Exec("CHANGER", sql);
        EXPECT_EQ(Rows("CHANGER", row), String(c.After) + "\n");
        if (transaction) Exec("CHANGER", "COMMIT");
      }
      disk::TPeer fresh([&](disk::TPeer& p) {
        auto d = OpenDatabase("FRESH", file.Name, true);
        p.Next();
        p.Reply(Rows("FRESH", row));
      });
      EXPECT_EQ(fresh.Ask('r'), c.After);
    }
}

// A process that opens a file another process holds single-user gets it
// read-only, and says so as soon as it is open: it reads, and its first change
// is refused (20304). Once the holder closes, the next process to open the
// file writes. Of two processes opening it at once, exactly one writes.
TEST(VelqorimConcurrency, ASecondProcessGetsASingleUserFileReadOnly) {
  TStarted started;
  TSharedFile file(5);
  // What a process that opens the file says: its read-only flag right after
  // the open, what it counts, and what its INSERT gives.
  auto open = [&](disk::TPeer& p) {
    auto d = OpenDatabase("SECOND", file.Name, false);
    p.Next();
    String said = d->ReadOnly() ? "read-only" : "writable";
    said += " " + Rows("SECOND", "SELECT COUNT(*) FROM t");
    said.pop_back();
    said += " " + std::to_string(NativeErrorOf([&] { Exec("SECOND", "INSERT INTO t VALUES (99, 0)"); }));
    p.Reply(said);
    p.Next();
  };
  // Each process is forked while this one has nothing open.
  {
    disk::TPeer holder([&](disk::TPeer& p) {
      auto d = OpenDatabase("HOLDER", file.Name, false);
      p.Next();
      p.Reply(d->ReadOnly() ? "read-only" : "writable");
      p.Next();
      Exec("HOLDER", "INSERT INTO t VALUES (5, 0)");
      p.Reply(Rows("HOLDER", "SELECT COUNT(*) FROM t"));
      p.Next();
    });
    EXPECT_EQ(holder.Ask('o'), "writable");
    disk::TPeer second(open);
    EXPECT_EQ(second.Ask('o'), "read-only 5 20304");
    EXPECT_EQ(holder.Ask('i'), "6");
  }
  {
    disk::TPeer second(open);
    EXPECT_EQ(second.Ask('o'), "writable 6 0");
  }
  disk::TPeer first(open), second(open);
  String one = first.Ask('o'), two = second.Ask('o');
  if (one > two) std::swap(one, two);
  EXPECT_EQ(one.substr(0, 9), "read-only") << one;
  EXPECT_TRUE(one.ends_with(" 20304")) << one;
  EXPECT_TRUE(two.starts_with("writable ") && two.ends_with(" 0")) << two;
}

// The bytes of File; empty when there is none.
std::string FileBytes(const String& File) {
  std::ifstream in(File, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What tells two versions of a file apart: the sizes, the number of bytes
// that differ and the first and last of them.
String Difference(const std::string& Before, const std::string& After) {
  if (Before == After) return "";
  int64_t first = -1, last = -1, count = 0;
  for (size_t i = 0; i < std::min(Before.size(), After.size()); ++i)
    if (Before[i] != After[i]) {
      if (first < 0) first = static_cast<int64_t>(i);
      last = static_cast<int64_t>(i);
      ++count;
    }
  return std::to_string(Before.size()) + " -> " + std::to_string(After.size()) + " bytes, " +
         std::to_string(count) + " changed from " + std::to_string(first) + " to " + std::to_string(last);
}

// A process that has a file read-only because another holds it single-user
// refuses every change (20304) before it writes anything: neither the file
// nor the holder's undo file changes by a byte, whether the change comes as
// SQL or through the table component. The holder is stopped meanwhile, so
// that whatever changes is the reader's doing; each reader is a fresh process
// forked while this one has nothing open.
TEST(VelqorimConcurrency, AReadOnlyProcessChangesNoByteOfTheFile) {
  TStarted started;
  TSharedFile file(40, "CREATE TABLE u (id INTEGER)");
  const String undo = file.Name + ".undo";
  auto table = [](const String& Name) {
    auto t = std::make_unique<TVelqorimTable>(nullptr);
    t->SetDatabaseName("READER");
    t->SetTableName(Name);
    return t;
  };
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"CREATE TABLE", [] { Exec("READER", "CREATE TABLE b (id INTEGER)"); }},
      {"CREATE INDEX", [] { Exec("READER", "CREATE INDEX tv ON t (v)"); }},
      {"INSERT SELECT", [] { Exec("READER", "INSERT INTO u SELECT id FROM t"); }},
      {"INSERT VALUES", [] { Exec("READER", "INSERT INTO u VALUES (1), (2)"); }},
      {"UPDATE", [] { Exec("READER", "UPDATE t SET v = v + 1"); }},
      {"DELETE", [] { Exec("READER", "DELETE FROM t WHERE id < 10"); }},
      {"ALTER", [] { Exec("READER", "ALTER TABLE t ADD (w INTEGER)"); }},
      {"RENAME", [] { Exec("READER", "RENAME TABLE u TO r"); }},
      {"TRUNCATE", [] { Exec("READER", "TRUNCATE TABLE t"); }},
      {"DROP TABLE", [] { Exec("READER", "DROP TABLE u"); }},
      {"component create",
       [&] {
         auto t = table("c");
         t->FieldDefs().Add("id", ftInteger);
         t->CreateTable();
       }},
      {"component add index", [&] { table("t")->AddIndex("tv", "v"); }},
      {"component delete", [&] { table("u")->DeleteTable(); }},
      {"component empty", [&] { table("t")->EmptyTable(); }},
      {"component rename", [&] { table("u")->RenameTable("r"); }},
      {"component restructure",
       [&] {
         auto t = table("t");
         t->FieldDefs().Update();
         t->RestructureFieldDefs().Add("w", aftInteger);
         t->RestructureTable();
       }},
  };
  disk::TPeer holder([&](disk::TPeer& p) {
    // A process group of its own: a stopped process in the test's group is
    // sent SIGHUP when that group is orphaned (the shell that started the run
    // in the background ends meanwhile), which would end the holder.
    ::setpgid(0, 0);
    auto d = OpenDatabase("HOLDER", file.Name, false);
    Exec("HOLDER", "INSERT INTO t VALUES (40, 0)");  // a commit of its own leaves its undo file
    p.Next();
    p.Reply(d->ReadOnly() ? "read-only" : "writable");
    p.Next();
    String rows = Rows("HOLDER", "SELECT COUNT(*), SUM(v) FROM t") + Rows("HOLDER", "SELECT COUNT(*) FROM u");
    std::replace(rows.begin(), rows.end(), '\n', ' ');
    p.Reply(rows);
    p.Next();
  });
  ASSERT_EQ(holder.Ask('o'), "writable");
  ASSERT_FALSE(FileBytes(undo).empty());
  ASSERT_EQ(::kill(holder.Pid(), SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(holder.Pid(), &status, WUNTRACED), holder.Pid());
  ASSERT_TRUE(WIFSTOPPED(status));
  TShortWaits waits;
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    const std::string fileBefore = FileBytes(file.Name), undoBefore = FileBytes(undo);
    {
      disk::TPeer reader([&, change = change](disk::TPeer& p) {
        auto d = OpenDatabase("READER", file.Name, false);
        p.Next();
        p.Reply(String(d->ReadOnly() ? "read-only " : "writable ") + std::to_string(NativeErrorOf(change)));
        p.Next();
      });
      EXPECT_EQ(reader.Ask('c'), "read-only 20304");
    }  // the reader has closed the file and ended
    EXPECT_EQ(Difference(fileBefore, FileBytes(file.Name)), "") << "the file";
    EXPECT_EQ(Difference(undoBefore, FileBytes(undo)), "") << "the undo file";
    // The holder stays stopped throughout; should it end, the case says how.
    ASSERT_EQ(::waitpid(holder.Pid(), &status, WNOHANG), 0)
        << "the holder ended: " << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                         : "exit " + std::to_string(WEXITSTATUS(status)));
  }
  ASSERT_EQ(::kill(holder.Pid(), SIGCONT), 0);
  EXPECT_EQ(holder.Ask('r'), "41|0 0 ");
}

// INSERT ... SELECT, UPDATE and DELETE take the table's write lock for their
// batch: while another process holds it they say so after their tries
// (20224 for the INSERT, 20223 for the others) and change nothing.
TEST(VelqorimConcurrency, ChangesWaitForTheWriteLock) {
  TStarted started;
  TSharedFile file(3, "CREATE TABLE u (id INTEGER, v INTEGER)");
  disk::TPeer writer(HoldsWriteLockUntilTold(file.Name, "u"));
  TShortWaits waits;
  auto d = OpenDatabase("CHANGER", file.Name, true);
  ASSERT_EQ(writer.Ask('l'), "locked");
  EXPECT_EQ(NativeErrorOf([&] { Exec("CHANGER", "INSERT INTO u SELECT id, v FROM t"); }), 20224);
  EXPECT_EQ(NativeErrorOf([&] { Exec("CHANGER", "UPDATE u SET v = 1"); }), 20223);
  EXPECT_EQ(NativeErrorOf([&] { Exec("CHANGER", "DELETE FROM u"); }), 20223);
  ASSERT_EQ(writer.Ask('u'), "unlocked");
  Exec("CHANGER", "INSERT INTO u SELECT id, v FROM t");
  EXPECT_EQ(Rows("CHANGER", "SELECT COUNT(*) FROM u"), "3\n");
}

// A join locks all its tables before it reads any, so that it reads them at
// one moment: while another process holds one of them, the join reads
// neither, and a change the other process then commits to both tables shows
// in both or in neither, never in one table only.
TEST(VelqorimConcurrency, JoinReadsItsTablesAtOneMoment) {
  TStarted started;
  TSharedFile file(3, "CREATE TABLE u (id INTEGER, v INTEGER); INSERT INTO u VALUES (0, 0), (1, 0), (2, 0)");
  disk::TPeer writer([&](disk::TPeer& p) {
    auto d = OpenDatabase("WRITER", file.Name, true);
    TVelqorimTable t(nullptr), u(nullptr);
    for (TVelqorimTable* x : {&t, &u}) {
      x->SetDatabaseName("WRITER");
      x->SetTableName(x == &t ? "t" : "u");
      x->Open();
    }
    p.Next();
    p.Reply(u.Handle()->LockTable(ltRW, 1, 0, true) ? "locked" : "refused");
    p.Next();
    // Both tables change in one transaction, u held all along.
    d->StartTransaction();
    for (TVelqorimTable* x : {&t, &u})
      for (x->First(); !x->Eof(); x->Next()) {
        x->Edit();
        x->FieldByName("v")->SetAsInteger(1);
        x->Post();
      }
    d->Commit();
    u.Handle()->UnlockTable(ltRW, true);
    p.Reply("committed");
    p.Next();
  });
  TVelqorimRetryConfig saved = RetryConfig();
  RetryConfig().SelectLockTryCount = 400;
  RetryConfig().SelectLockDelayMS = 10;
  auto d = OpenDatabase("READER", file.Name, true);
  const char* join = "SELECT t.v, u.v FROM t, u WHERE t.id = u.id AND t.id = 1";
  EXPECT_EQ(Rows("READER", join), "0|0\n");
  ASSERT_EQ(writer.Ask('l'), "locked");
  String seen;
  std::thread reader([&] {
    if (!ErrorOf([&] { seen = Rows("READER", join); }).empty()) seen = "error";
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the reader waits for u meanwhile
  EXPECT_EQ(writer.Ask('c'), "committed");
  reader.join();
  EXPECT_EQ(seen, "1|1\n");
  RetryConfig() = saved;
}

// Two processes read a table in a loop while a third updates it: a waiting
// writer keeps new readers out until it had its turn, and the readers get
// theirs between its updates. The writer's tries bound its wait (about 7 s;
// two readers that never let go exhaust them and the update fails with
// "Table is locked"): every update gets its lock within them, and both
// readers go on reading meanwhile.
TEST(VelqorimConcurrency, WriterAmongLoopingReadersGetsItsTurn) {
  TStarted started;
  TSharedFile file(2000);
  // A child that runs Body and reports on a pipe; never returns into the runner.
  struct TChild {
    pid_t Pid = -1;
    int Out = -1;
  };
  auto spawn = [](const std::function<void(int)>& Body) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    TChild child;
    child.Pid = ::fork();
    if (child.Pid == 0) {
      ::close(fds[0]);
      try {
        Body(fds[1]);
      } catch (const std::exception& e) {
        const String line = String("E ") + e.what() + "\n";
        if (::write(fds[1], line.data(), line.size()) < 0) ::_exit(2);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    child.Out = fds[0];
    return child;
  };
  auto say = [](int Fd, const String& Text) {
    if (::write(Fd, Text.data(), Text.size()) < 0) ::_exit(2);
  };
  std::vector<TChild> readers;
  for (int r = 0; r < 2; ++r)
    readers.push_back(spawn([&, r](int Fd) {
      const String name = "READER" + std::to_string(r);
      auto d = OpenDatabase(name, file.Name, true);
      for (;;) {
        Rows(name, "SELECT COUNT(*) FROM t WHERE v >= 0");
        say(Fd, "r");
      }
    }));
  // The readers are under way before the writer starts.
  char c = 0;
  for (TChild& r : readers) ASSERT_EQ(::read(r.Out, &c, 1), 1);
  const TChild writer = spawn([&](int Fd) {
    RetryConfig().WriteLockTryCount = 6000;  // five minutes of tries at least: a hang guard only
    RetryConfig().WriteLockDelayMS = 100;
    auto d = OpenDatabase("WRITER", file.Name, true);
    for (int i = 0; i < 5; ++i) {
      const auto start = std::chrono::steady_clock::now();
      Exec("WRITER", "UPDATE t SET v = v + 1");
      say(Fd, std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                      start)
                                 .count()) +
                  "\n");
    }
    say(Fd, "done\n");
  });
  // Reads each reader makes while the writer works.
  std::vector<int> reads(readers.size(), 0);
  String report;
  bool done = false;
  while (!done) {
    std::vector<pollfd> polls{{writer.Out, POLLIN, 0}};
    for (TChild& r : readers) polls.push_back({r.Out, POLLIN, 0});
    ASSERT_GT(::poll(polls.data(), polls.size(), 600000), 0) << "no progress within ten minutes";
    char buffer[256];
    for (size_t i = 0; i < polls.size(); ++i) {
      if ((polls[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      const ssize_t got = ::read(polls[i].fd, buffer, sizeof buffer);
      ASSERT_GT(got, 0) << (i == 0 ? "the writer" : "a reader") << " ended: " << report;
      if (i == 0) report.append(buffer, static_cast<size_t>(got));
      else reads[i - 1] += static_cast<int>(std::count(buffer, buffer + got, 'r'));
    }
    done = report.find("done") != String::npos || report.find("E ") != String::npos;
  }
  for (TChild& r : readers) {
    ::kill(r.Pid, SIGKILL);
    ::waitpid(r.Pid, nullptr, 0);
    ::close(r.Out);
  }
  ::waitpid(writer.Pid, nullptr, 0);
  ::close(writer.Out);
  ASSERT_EQ(report.find("E "), String::npos) << report;
  std::istringstream lines(report);
  int longest = 0, updates = 0;
  for (String line; std::getline(lines, line) && line != "done"; ++updates) longest = std::max(longest, std::stoi(line));
  EXPECT_EQ(updates, 5);
  for (const int n : reads) EXPECT_GT(n, 0);
  std::printf("writer among two looping readers: 5 updates, the longest %d ms; reads meanwhile %d and %d\n",
              longest, reads[0], reads[1]);
}

// Two database components on one file in one process each have a unit of
// work of their own, in single-user and in multi-user mode: the second sees
// neither the rows nor the counts of the first's open transaction, cannot
// change the table the first has changed until it ends, cannot commit the
// first's changes with its own, and the first's rollback (or its closing
// within the transaction) takes its row away while the second's committed
// row on another table stays.
TEST(VelqorimConcurrency, ComponentsOfOneProcessHaveTransactionsOfTheirOwn) {
  TStarted started;
  TShortWaits waits;
  for (const bool multiUser : {false, true}) {
    SCOPED_TRACE(multiUser ? "multi-user" : "single-user");
    TSharedFile file(3, "CREATE TABLE u (id INTEGER); CREATE INDEX tid ON t (id)");
    auto one = OpenDatabase("ONE", file.Name, multiUser);
    auto two = OpenDatabase("TWO", file.Name, multiUser);
    const char* count = "SELECT COUNT(*) FROM t";
    const char* pending = "SELECT id FROM t WHERE id = 100";
    Exec("ONE", "START TRANSACTION");
    Exec("ONE", "INSERT INTO t VALUES (100, 1)");
    EXPECT_EQ(Rows("ONE", count), "4\n");
    EXPECT_EQ(Rows("ONE", pending), "100\n");
    EXPECT_EQ(Rows("TWO", count), "3\n");
    EXPECT_EQ(Rows("TWO", "SELECT COUNT(id) FROM t WHERE id >= 0"), "3\n");
    EXPECT_EQ(Rows("TWO", pending), "");
    for (const char* change : {"INSERT INTO t VALUES (200, 2)", "UPDATE t SET v = 5", "DELETE FROM t",
                               "DROP TABLE t", "CREATE INDEX tv ON t (v)", "DROP INDEX t.tid"})
      EXPECT_NE(ErrorOf([&] { Exec("TWO", change); }), "") << change;
    Exec("TWO", "START TRANSACTION");
    Exec("TWO", "INSERT INTO u VALUES (7)");
    Exec("TWO", "COMMIT");
    EXPECT_EQ(Rows("TWO", pending), "");
    EXPECT_EQ(Rows("ONE", pending), "100\n");
    EXPECT_EQ(Rows("ONE", "SELECT id FROM u"), "7\n");
    Exec("ONE", "ROLLBACK");
    EXPECT_FALSE(one->InTransaction());
    for (const char* name : {"ONE", "TWO"}) {
      EXPECT_EQ(Rows(name, pending), "") << name;
      EXPECT_EQ(Rows(name, count), "3\n") << name;
      EXPECT_EQ(Rows(name, "SELECT id FROM u"), "7\n") << name;
    }
    // Once the first commits, the second sees its row and may change the table.
    Exec("ONE", "START TRANSACTION");
    Exec("ONE", "INSERT INTO t VALUES (100, 1)");
    Exec("ONE", "COMMIT");
    EXPECT_EQ(Rows("TWO", pending), "100\n");
    Exec("TWO", "INSERT INTO t VALUES (200, 2)");
    EXPECT_EQ(Rows("ONE", count), "5\n");
    // A component closed within its transaction leaves nothing of it behind.
    Exec("ONE", "START TRANSACTION");
    Exec("ONE", "INSERT INTO t VALUES (300, 3)");
    one.reset();
    EXPECT_EQ(Rows("TWO", count), "5\n");
    Exec("TWO", "INSERT INTO t VALUES (400, 4)");
    two.reset();
    auto again = OpenDatabase("AGAIN", file.Name, false);
    EXPECT_EQ(Rows("AGAIN", "SELECT id FROM t WHERE id >= 100 ORDER BY id"), "100\n200\n400\n");
    EXPECT_EQ(Rows("AGAIN", "SELECT id FROM u"), "7\n");
  }
}

// A processor that runs INSERT after INSERT within a transaction keeps the
// table open between them, but only for as long as the transaction: a
// failing INSERT ends the transaction and lets go of the table (the next
// transaction's INSERTs open it again), an exclusive open of the table
// within the transaction is not refused, and once the transaction ends by the
// component's own Commit or Rollback (no further statement of the processor)
// another component may change the table's indexes. Closing the component
// within the transaction leaves nothing of it behind.
TEST(VelqorimConcurrency, InsertsKeepTheirTableOpenOnlyForTheTransaction) {
  TStarted started;
  TShortWaits waits;
  for (const bool multiUser : {false, true}) {
    SCOPED_TRACE(multiUser ? "multi-user" : "single-user");
    TSharedFile file(3, "CREATE UNIQUE INDEX tid ON t (id)");
    auto one = OpenDatabase("ONE", file.Name, multiUser);
    auto two = OpenDatabase("TWO", file.Name, multiUser);
    auto p = std::make_unique<TVelqorimSQLProcessor>();
    p->DatabaseName = "ONE";
    auto run = [&](const String& Sql) {
      p->PrepareStatement(Sql);
      p->OpenQuery();
    };
    const char* count = "SELECT COUNT(*) FROM t";
    run("START TRANSACTION");
    run("INSERT INTO t VALUES (100, 1)");
    run("INSERT INTO t VALUES (101, 1)");
    EXPECT_NE(ErrorOf([&] { run("INSERT INTO t VALUES (100, 9)"); }), "");
    EXPECT_FALSE(one->InTransaction());
    run("ROLLBACK");
    run("START TRANSACTION");
    run("INSERT INTO t VALUES (100, 1)");
    run("INSERT INTO t VALUES (101, 1)");
    run("INSERT INTO t VALUES (102, 1)");
    if (!multiUser) {
      TVelqorimTable alone(nullptr);
      alone.SetDatabaseName("ONE");
      alone.SetTableName("t");
      alone.SetExclusive(true);
      EXPECT_EQ(ErrorOf([&] { alone.Open(); }), "");
      alone.Close();
    }
    run("INSERT INTO t VALUES (103, 1)");
    one->Commit(false);
    EXPECT_EQ(ErrorOf([&] { Exec("TWO", "CREATE INDEX tv ON t (v)"); }), "");
    EXPECT_EQ(Rows("TWO", count), "7\n");
    run("START TRANSACTION");
    run("INSERT INTO t VALUES (200, 2)");
    one->Rollback();
    EXPECT_EQ(ErrorOf([&] { Exec("TWO", "DROP INDEX t.tv"); }), "");
    EXPECT_EQ(Rows("ONE", count), "7\n");
    run("START TRANSACTION");
    run("INSERT INTO t VALUES (300, 3)");
    one.reset();
    EXPECT_EQ(Rows("TWO", count), "7\n");
    EXPECT_EQ(ErrorOf([&] { Exec("TWO", "CREATE INDEX tv ON t (v)"); }), "");
    p.reset();
  }
}


// A processor whose last statement left its result open outlives the database
// component it ran on, closed or destroyed: it lets the table go with the
// session, and the file is whole and free for an exclusive open afterwards.
TEST(VelqorimConcurrency, ProcessorOutlivesItsDatabaseComponent) {
  TStarted started;
  for (const bool destroy : {false, true})
    for (const bool multiUser : {false, true}) {
      SCOPED_TRACE(String(destroy ? "destroyed" : "closed") + (multiUser ? ", multi-user" : ", single-user"));
      TSharedFile file(3, "CREATE INDEX tid ON t (id)");
      auto one = OpenDatabase("ONE", file.Name, multiUser);
      auto p = std::make_unique<TVelqorimSQLProcessor>();
      p->DatabaseName = "ONE";
      for (const char* sql : {"SELECT v FROM t WHERE id = 1", "SELECT COUNT(*) FROM t", "SELECT v FROM t WHERE id = 2"}) {
        p->PrepareStatement(sql);
        ASSERT_NE(p->OpenQuery(), nullptr);
      }
      if (destroy) one.reset();
      else one->Close();
      p.reset();
      one.reset();
      auto again = OpenDatabase("AGAIN", file.Name, multiUser);
      TVelqorimTable alone(nullptr);
      alone.SetDatabaseName("AGAIN");
      alone.SetTableName("t");
      alone.SetExclusive(true);
      EXPECT_EQ(ErrorOf([&] { alone.Open(); }), "");
      EXPECT_EQ(alone.RecordCount(), 3);
      alone.Close();
    }
}

// Table t of Rows rows and what More makes, on a Target: "memory" (MEMORY,
// tables t and u dropped first), else a shared file opened by components ONE
// and TWO, "multi-user" or single-user. A processor of the test runs on Mine,
// the others' changes go through Other.
struct TTwoSides {
  TTwoSides(const String& Target, int Rows, const String& More) : Memory(Target == "memory") {
    if (!Memory) {
      File = std::make_unique<TSharedFile>(Rows, More);
      One = OpenDatabase("ONE", File->Name, Target == "multi-user");
      Two = OpenDatabase("TWO", File->Name, Target == "multi-user");
      return;
    }
    String sql = "DROP TABLE t; DROP TABLE u; CREATE TABLE t (id INTEGER, v INTEGER); INSERT INTO t VALUES (0, 0)";
    for (int i = 1; i < Rows; ++i) sql += ", (" + std::to_string(i) + ", 0)";
    Exec("MEMORY", sql + "; " + More);
  }
  const bool Memory;
  const String Mine = Memory ? "MEMORY" : "ONE", Other = Memory ? "MEMORY" : "TWO";
  std::unique_ptr<TSharedFile> File;
  std::unique_ptr<TVelqorimDatabase> One, Two;
};

// The rows of Sql through processor P, values joined by '|', or its error;
// CloseResult closes the result once read.
String Answer(TVelqorimSQLProcessor& P, const String& Sql, bool CloseResult) {
  String s;
  try {
    P.PrepareStatement(Sql);
    if (TVelqorimAOBase* r = P.OpenQuery())
      for (auto& row : r->Rows) {
        for (size_t i = 0; i < r->Columns.size(); ++i)
          if (!r->Columns[i].Hidden) s += (i ? "|" : "") + (row[i].IsNull() ? "NULL" : row[i].GetAsAnsiString());
        s += "\n";
      }
    if (CloseResult) P.CloseQuery();
  } catch (const Exception& e) {
    s = "error: " + e.Message;
  }
  return s;
}

// The answer of Sql through a new processor on Database.
String FreshAnswer(const String& Database, const String& Sql) {
  TVelqorimSQLProcessor p;
  p.DatabaseName = Database;
  return Answer(p, Sql, false);
}

// A processor that reads table after table keeps them open from one SELECT
// to the next; what another component does to them in between shows in its
// next answer as in a fresh processor's, whether the change succeeded or was
// refused, and its own statements that change tables find them free. The
// same on tables in memory, with a second processor as the other.
TEST(VelqorimConcurrency, ProcessorReadsWhatOthersChangeBetweenItsSelects) {
  TStarted started;
  TShortWaits waits;
  const char* const tables = "CREATE INDEX tid ON t (id); CREATE TABLE u (id INTEGER); INSERT INTO u VALUES (1)";
  for (const char* target : {"single-user", "multi-user", "memory"}) {
    SCOPED_TRACE(target);
    const TTwoSides sides(target, 5, tables);
    const bool memory = sides.Memory;
    const String mine = sides.Mine, other = sides.Other;
    TVelqorimSQLProcessor kept;
    kept.DatabaseName = mine;
    auto answer = [](TVelqorimSQLProcessor& P, const String& Sql) { return Answer(P, Sql, false); };
    auto fresh = [&](const String& Sql) { return FreshAnswer(mine, Sql); };
    const std::vector<String> queries = {"SELECT * FROM t WHERE id = 2", "SELECT COUNT(*) FROM t WHERE id >= 1",
                                         "SELECT t.id, u.id FROM t, u WHERE t.id = u.id", "SELECT * FROM t ORDER BY id"};
    struct TStep {
      bool Mine;
      const char* Sql;
    };
    const TStep steps[] = {{false, "INSERT INTO t VALUES (2, 20)"},
                           {false, "UPDATE t SET v = 7 WHERE id = 2"},
                           {false, "CREATE INDEX tv ON t (v)"},
                           {false, "DROP INDEX t.tid"},
                           {true, "CREATE INDEX tid ON t (id)"},
                           {false, "ALTER TABLE t ADD w INTEGER"},
                           {false, "DELETE FROM t WHERE id = 2"},
                           {false, "DROP TABLE u"},
                           {true, "DROP TABLE t"},
                           {true, "CREATE TABLE t (id INTEGER, s VARCHAR(5)); INSERT INTO t VALUES (2, 'x')"}};
    for (const TStep& step : steps) {
      SCOPED_TRACE(step.Sql);
      for (const String& q : queries) (void)answer(kept, q);
      if (step.Mine) (void)answer(kept, step.Sql);
      else (void)ErrorOf([&] { Exec(other, step.Sql); });
      for (const String& q : queries) EXPECT_EQ(answer(kept, q), fresh(q)) << q;
    }
    EXPECT_EQ(answer(kept, queries[0]), "2|x\n");
    // Its open result holds its table, in memory as on a file.
    kept.CloseQuery();
    if (memory) Exec("MEMORY", "DROP TABLE t; DROP TABLE u");
  }
}

// A processor that closes each result keeps the tables it read open, idle,
// for its next SELECT, and in memory the table of its INSERT for the next
// INSERT. Whatever another component or processor does to them in between
// goes as it would with no processor there: an exclusive open, a rename and a
// drop succeed, the processor's next answer is a fresh processor's, and a
// table the processor then reads again is again free for the next change. On
// a file (single- and multi-user) and in memory.
TEST(VelqorimConcurrency, TablesKeptIdleAfterTheirResultCloseGiveWay) {
  TStarted started;
  TShortWaits waits;
  for (const char* target : {"single-user", "multi-user", "memory"}) {
    SCOPED_TRACE(target);
    const TTwoSides sides(target, 3, "CREATE INDEX tid ON t (id)");
    const bool memory = sides.Memory;
    const String mine = sides.Mine, other = sides.Other;
    TVelqorimSQLProcessor kept;
    kept.DatabaseName = mine;
    auto answer = [](TVelqorimSQLProcessor& P, const String& Sql) { return Answer(P, Sql, true); };
    auto fresh = [&](const String& Sql) { return FreshAnswer(mine, Sql); };
    auto exclusiveOpen = [&](const String& Table) {
      TVelqorimTable alone(nullptr);
      alone.SetDatabaseName(other);
      alone.SetTableName(Table);
      alone.SetExclusive(true);
      return ErrorOf([&] {
        alone.Open();
        alone.Close();
      });
    };
    EXPECT_EQ(answer(kept, "SELECT v FROM t WHERE id = 1"), "0\n");
    EXPECT_EQ(exclusiveOpen("t"), "");
    EXPECT_EQ(answer(kept, "SELECT COUNT(*) FROM t WHERE id >= 1"), "2\n");
    EXPECT_EQ(ErrorOf([&] { Exec(other, "UPDATE t SET v = 5 WHERE id = 1"); }), "");
    EXPECT_EQ(answer(kept, "SELECT v FROM t WHERE id = 1"), "5\n");
    EXPECT_EQ(ErrorOf([&] { Exec(other, "RENAME TABLE t TO r"); }), "");
    EXPECT_EQ(answer(kept, "SELECT v FROM t WHERE id = 1"), fresh("SELECT v FROM t WHERE id = 1"));
    EXPECT_EQ(answer(kept, "SELECT v FROM r WHERE id = 1"), "5\n");
    EXPECT_EQ(ErrorOf([&] { Exec(other, "ALTER TABLE r ADD w INTEGER"); }), "");
    EXPECT_EQ(answer(kept, "SELECT * FROM r WHERE id = 2"), fresh("SELECT * FROM r WHERE id = 2"));
    // The table an INSERT went into waits for the next INSERT as idle.
    EXPECT_EQ(answer(kept, "INSERT INTO r VALUES (3, 3, 3)"), "");
    EXPECT_EQ(exclusiveOpen("r"), "");
    EXPECT_EQ(answer(kept, "INSERT INTO r VALUES (4, 4, 4)"), "");
    // A key another adds meanwhile holds for the next INSERT.
    EXPECT_EQ(ErrorOf([&] { Exec(other, "CREATE UNIQUE INDEX rid ON r (id)"); }), "");
    EXPECT_NE(answer(kept, "INSERT INTO r VALUES (4, 5, 5)").rfind("error", 0), String::npos);
    EXPECT_EQ(fresh("SELECT COUNT(*) FROM r"), "5\n");
    EXPECT_EQ(ErrorOf([&] { Exec(other, "DROP TABLE r"); }), "");
    EXPECT_EQ(answer(kept, "SELECT * FROM r"), fresh("SELECT * FROM r"));
    EXPECT_EQ(ErrorOf([&] { Exec(other, "CREATE TABLE r (s VARCHAR(5)); INSERT INTO r VALUES ('x')"); }), "");
    EXPECT_EQ(answer(kept, "SELECT * FROM r"), "x\n");
    if (memory) Exec("MEMORY", "DROP TABLE r");
  }
}

// The thread that needs a table lets go of it while the processor that keeps
// it idle goes on with its statements on its own thread: two database
// components on one file, each used by one thread; through the first, one
// thread reads and inserts with one processor while the other thread renames
// the table back and forth through the second. Neither side crashes or reads a
// table let go under it: each of its statements answers, or meets no table t
// while it is renamed; once the renames are over its next read and insert
// find the table, and every INSERT that succeeded is in the table at the end.
TEST(VelqorimConcurrency, TablesKeptIdleGiveWayToAnotherThreadWhileTheirProcessorGoesOn) {
  TStarted started;
  TShortWaits waits;
  const TTwoSides sides("single-user", 3, "");
  std::atomic<bool> done{false};
  int inserted = 0;
  std::vector<String> wrong;  // the user's statements that answered otherwise, with their answers
  String lastRead, lastInsert;
  std::thread user([&] {
    TVelqorimSQLProcessor kept;
    kept.DatabaseName = sides.Mine;
    auto check = [&](const String& Sql, const String& Got, const String& Expected) {
      if (Got != Expected && Got.find("Table 't' not ") == String::npos && wrong.size() < 5)
        wrong.push_back(Sql + " -> " + Got);
    };
    int i = 0;
    for (; !done; ++i) {
      const String select = "SELECT v FROM t WHERE id = 1";
      check(select, Answer(kept, select, true), "0\n");
      const String insert = "INSERT INTO t VALUES (" + std::to_string(10 + i) + ", 1)";
      const String answer = Answer(kept, insert, true);
      if (answer.empty()) ++inserted;
      check(insert, answer, "");
    }
    lastRead = Answer(kept, "SELECT v FROM t WHERE id = 1", true);
    lastInsert = Answer(kept, "INSERT INTO t VALUES (" + std::to_string(10 + i) + ", 1)", true);
    if (lastInsert.empty()) ++inserted;
  });
  int renamed = 0;
  for (int i = 0; i < 400; ++i) {
    if (!ErrorOf([&] { Exec(sides.Other, "RENAME TABLE t TO r"); }).empty()) continue;
    ++renamed;
    std::this_thread::yield();
    // The user's statements meet no table t meanwhile; back under its name at the first try it is free.
    String error;
    for (int tries = 0; tries < 1000; ++tries) {
      error = ErrorOf([&] { Exec(sides.Other, "RENAME TABLE r TO t"); });
      if (error.empty()) break;
      std::this_thread::yield();
    }
    if (!error.empty()) {
      ADD_FAILURE() << "the table stays renamed: " << error;
      break;
    }
  }
  done = true;
  user.join();
  EXPECT_GT(renamed, 0);
  EXPECT_EQ(wrong, std::vector<String>());
  EXPECT_EQ(lastRead, "0\n");
  EXPECT_EQ(lastInsert, "");
  EXPECT_EQ(FreshAnswer(sides.Other, "SELECT COUNT(*) FROM t"), std::to_string(3 + inserted) + "\n");
}

// Threads, each with a processor of its own, on a database of the process
// (MEMORY, TEMP) as on a file: one reads and inserts into its table, two others
// each create, fill, alter, read and drop a table of their own, and all read a
// table they share, with indexes, that the first also changes (inserts into
// it, and on MEMORY updates it) while the others read it through its index.
// Nothing one processor keeps open is let go by the other's statements: every
// statement of both answers as it would alone.
TEST(VelqorimConcurrency, ThreadsWithProcessorsOfTheirOwnShareADatabaseOfTheProcess) {
  TStarted started;
  constexpr int Filled = 100, Inserts = 300, Rounds = 60;
  for (const char* database : {"MEMORY", "TEMP"}) {
    SCOPED_TRACE(database);
    const bool updates = String(database) == "MEMORY";  // rows of TEMP are not updated
    String setup = "CREATE TABLE s (id INTEGER, v INTEGER); CREATE TABLE a (id INTEGER, v INTEGER); ";
    setup += "CREATE INDEX sid ON s (id); CREATE INDEX sv ON s (v); ";
    setup += "INSERT INTO s VALUES (1000, -1000)";
    for (int i = 0; i < 20; ++i) setup += ", (" + std::to_string(i) + ", " + std::to_string(i) + ")";
    setup += "; INSERT INTO a VALUES (0, 0)";
    for (int i = 1; i < Filled; ++i) setup += ", (" + std::to_string(-i) + ", 0)";
    Exec(database, setup);
    struct TStatement {
      String Sql, Expected;
    };
    // Runs Statements through a processor of its own, the odd ones closing
    // their result; the statements that answered otherwise, with their answers.
    auto run = [&](const std::vector<TStatement>& Statements, std::vector<String>& Wrong) {
      TVelqorimSQLProcessor p;
      p.DatabaseName = database;
      for (size_t i = 0; i < Statements.size(); ++i) {
        const String answer = Answer(p, Statements[i].Sql, i % 2 == 1);
        if (answer != Statements[i].Expected && Wrong.size() < 5)
          Wrong.push_back(Statements[i].Sql + " -> " + answer);
      }
    };
    std::vector<TStatement> reader;
    for (int i = 1; i <= Inserts; ++i) {
      reader.push_back({"INSERT INTO a VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ")", ""});
      reader.push_back({"SELECT COUNT(*) FROM a WHERE v >= 0", std::to_string(Filled + i) + "\n"});
      reader.push_back({"SELECT v FROM s WHERE id = 7", "7\n"});
      reader.push_back({"INSERT INTO s VALUES (" + std::to_string(-i) + ", " + std::to_string(-i) + ")", ""});
      if (updates) {
        reader.push_back({"UPDATE s SET v = v + 1 WHERE id = 1000", ""});
        reader.push_back({"SELECT v FROM s WHERE id = 1000", std::to_string(i - 1000) + "\n"});
      }
    }
    // Two changers, each on a table of its own, so that two ALTERs may run at once.
    auto changes = [&](const String& T) {
      std::vector<TStatement> changer;
      for (int i = 0; i < Rounds; ++i)
        for (const TStatement& st :
             std::initializer_list<TStatement>{{"CREATE TABLE " + T + " (id INTEGER, v INTEGER)", ""},
                                               {"INSERT INTO " + T + " VALUES (1, 2)", ""},
                                               {"ALTER TABLE " + T + " ADD w INTEGER", ""},
                                               {"SELECT * FROM " + T + " WHERE id = 1", "1|2|NULL\n"},
                                               {"SELECT COUNT(*) FROM s WHERE v >= 0", "20\n"},
                                               {"DROP TABLE " + T, ""}})
          changer.push_back(st);
      return changer;
    };
    const std::vector<TStatement> changerB = changes("b"), changerC = changes("c");
    std::vector<String> readerWrong, changerBWrong, changerCWrong;
    std::thread b([&] { run(changerB, changerBWrong); });
    std::thread c([&] { run(changerC, changerCWrong); });
    run(reader, readerWrong);
    b.join();
    c.join();
    EXPECT_EQ(readerWrong, std::vector<String>());
    EXPECT_EQ(changerBWrong, std::vector<String>());
    EXPECT_EQ(changerCWrong, std::vector<String>());
    EXPECT_EQ(FreshAnswer(database, "SELECT COUNT(*) FROM a"), std::to_string(Filled + Inserts) + "\n");
    EXPECT_EQ(FreshAnswer(database, "SELECT COUNT(*) FROM s WHERE v < 0"), std::to_string(1 + Inserts) + "\n");
    Exec(database, "DROP TABLE s; DROP TABLE a");
  }
}

// Threads, each with a database component of its own on one file (the open
// database of the file, its page cache and its undo file are the process's,
// one for all of them), single-user and multi-user: each inserts, updates and
// deletes rows of a table of its own, adds and drops a column of it, creates,
// alters, renames and drops tables of its own, and all of them update one
// table they share. A statement on the thread's own tables always succeeds;
// an update of the shared table may meet the table locked by another thread,
// and nothing else. Each thread's table then holds what its statements
// committed, and the shared table counts every update that succeeded, also
// for a component that opens the file afterwards.
TEST(VelqorimConcurrency, ThreadsWithComponentsOfTheirOwnChangeOneFile) {
  TStarted started;
  constexpr int Threads = 4, Rounds = 40;
  for (const bool multiUser : {false, true}) {
    SCOPED_TRACE(multiUser ? "multi-user" : "single-user");
    String tables;
    for (int i = 0; i < Threads; ++i)
      tables += String(i > 0 ? "; " : "") + "CREATE TABLE o" + std::to_string(i) + " (id INTEGER, v INTEGER)";
    auto file = std::make_unique<TSharedFile>(1, tables);
    struct TThread {
      std::unique_ptr<TVelqorimDatabase> Component;
      std::map<int, int> Rows;  // id -> v, as committed
      int SharedUpdates = 0;
      std::vector<String> Errors;
    };
    std::vector<TThread> threads(Threads);
    for (int i = 0; i < Threads; ++i)
      threads[static_cast<size_t>(i)].Component = OpenDatabase("C" + std::to_string(i), file->Name, multiUser);
    auto work = [&](int Index) {
      TThread& me = threads[static_cast<size_t>(Index)];
      const String n = std::to_string(Index), own = "o" + n, made = "d" + n, renamed = "e" + n;
      TVelqorimSQLProcessor p;
      p.DatabaseName = "C" + n;
      auto fail = [&](const String& What) {
        if (me.Errors.size() < 5) me.Errors.push_back(What);
      };
      auto run = [&](const String& Sql, const String& Expected = "") {
        const String answer = Answer(p, Sql, true);
        if (answer != Expected) fail(Sql + " -> " + answer);
        return answer == Expected;
      };
      for (int r = 0; r < Rounds; ++r) {
        const String id = std::to_string(r);
        if (run("INSERT INTO " + own + " VALUES (" + id + ", 0)")) me.Rows[r] = 0;
        if (run("UPDATE " + own + " SET v = v + 1"))
          for (auto& row : me.Rows) ++row.second;
        if (r % 3 == 2 && run("DELETE FROM " + own + " WHERE id = " + std::to_string(r - 1))) me.Rows.erase(r - 1);
        const String shared = Answer(p, "UPDATE t SET v = v + 1", true);
        if (shared.empty())
          ++me.SharedUpdates;
        else if (shared.find("locked") == String::npos)
          fail("UPDATE t -> " + shared);
        if (r % 6 == 0) {
          run("ALTER TABLE " + own + " ADD w INTEGER");
          run("ALTER TABLE " + own + " DROP w");
        }
        if (r % 6 != 3) continue;
        run("CREATE TABLE " + made + " (id INTEGER, v INTEGER)");
        run("INSERT INTO " + made + " VALUES (" + id + ", 1)");
        run("ALTER TABLE " + made + " ADD w INTEGER");
        run("ALTER TABLE " + made + " DROP v");
        run("RENAME TABLE " + made + " TO " + renamed);
        run("SELECT * FROM " + renamed, id + "|NULL\n");
        run("DROP TABLE " + renamed);
      }
    };
    std::vector<std::thread> running;
    for (int i = 0; i < Threads; ++i) running.emplace_back(work, i);
    for (std::thread& t : running) t.join();
    for (TThread& me : threads) me.Component.reset();
    auto check = OpenDatabase("CHECK", file->Name, multiUser);
    int sharedUpdates = 0;
    for (int i = 0; i < Threads; ++i) {
      const TThread& me = threads[static_cast<size_t>(i)];
      EXPECT_EQ(me.Errors, std::vector<String>()) << "thread " << i;
      String expected;
      for (const auto& row : me.Rows) expected += std::to_string(row.first) + "|" + std::to_string(row.second) + "\n";
      EXPECT_EQ(Rows("CHECK", "SELECT id, v FROM o" + std::to_string(i) + " ORDER BY id"), expected) << "thread " << i;
      sharedUpdates += me.SharedUpdates;
    }
    EXPECT_EQ(Rows("CHECK", "SELECT v FROM t"), std::to_string(sharedUpdates) + "\n");
    EXPECT_GT(sharedUpdates, 0);
  }
}

// Threads that make, open and free components of their own on one file over and over, as a worker
// does for each job: each a database and a query component in the process's default session, each
// job an INSERT and a SELECT. A component joins the open file while other threads' commits read
// and write its header; every row goes in once, and the table has all of them at the end.
TEST(VelqorimConcurrency, ThreadsMakeAndFreeComponentsOfTheirOwnAtOnce) {
  TStarted started;
  constexpr int Threads = 4, Rounds = 25;
  TSharedFile file(3);
  std::vector<std::vector<String>> errors(Threads);
  std::vector<std::thread> running;
  for (int i = 0; i < Threads; ++i)
    running.emplace_back([&, i] {
      const String name = "W" + std::to_string(i);
      for (int r = 0; r < Rounds; ++r) {
        const String id = std::to_string(100 + i * Rounds + r);
        const String error = ErrorOf([&] {
          auto d = OpenDatabase(name, file.Name, true);
          Exec(name, "INSERT INTO t VALUES (" + id + ", " + std::to_string(i) + ")");
          if (Rows(name, "SELECT COUNT(*) FROM t WHERE id = " + id) != "1\n") throw Exception("the row is not there once");
        });
        if (!error.empty() && errors[static_cast<size_t>(i)].size() < 3) errors[static_cast<size_t>(i)].push_back(error);
      }
    });
  for (std::thread& t : running) t.join();
  for (const std::vector<String>& e : errors) EXPECT_EQ(e, std::vector<String>());
  auto d = OpenDatabase("CHECK", file.Name, true);
  const String rows = std::to_string(3 + Threads * Rounds);
  EXPECT_EQ(Rows("CHECK", "SELECT COUNT(*), COUNT(id) FROM t"), rows + "|" + rows + "\n");
}

// Two threads open one table at once, each through components of its own on
// one database of the process (same file, same session), while another
// process holds the table exclusively. Whichever comes first loads the table
// and waits for its lock; the other waits for that load instead of taking the
// half-loaded table for a loaded one or loading it a second time. Held
// throughout, both are refused as locked: the first, and then the second,
// which loads the table again on its own after the first gave up. Given up
// while they wait, both read the table. Either way the table opens afterwards.
TEST(VelqorimConcurrency, ThreadsOpeningATableAnotherProcessHoldsShareOneLoad) {
  TStarted started;
  TSharedFile file(3);
  TVelqorimRetryConfig saved = RetryConfig();
  disk::TPeer holder([&](disk::TPeer& p) {
    auto d = OpenDatabase("HOLDER", file.Name, true);
    std::unique_ptr<TVelqorimTable> t;
    for (char c = p.Next(); c != 0; c = p.Next()) {
      if (c == 'h') {
        p.Reply(ErrorOf([&] {
          t = std::make_unique<TVelqorimTable>(nullptr);
          t->SetDatabaseName("HOLDER");
          t->SetTableName("t");
          t->SetExclusive(true);
          t->Open();
        }));
      } else {
        t.reset();
        p.Reply("released");
      }
    }
  });
  for (const bool released : {false, true}) {
    SCOPED_TRACE(released ? "given up while they wait" : "held throughout");
    ASSERT_EQ(holder.Ask('h'), "");
    // Held throughout: long enough for the second to arrive while the first waits.
    RetryConfig().OpenTableTryCount = released ? 3000 : 50;
    RetryConfig().OpenTableDelayMS = 10;
    std::atomic<int> ready{0};
    String answers[2];
    std::vector<std::thread> openers;
    for (int i = 0; i < 2; ++i)
      openers.emplace_back([&, i] {
        const String name = "OPENER" + std::to_string(i);
        auto d = OpenDatabase(name, file.Name, true);
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        TVelqorimTable t(nullptr);
        t.SetDatabaseName(name);
        t.SetTableName("t");
        const String error = ErrorOf([&] { t.Open(); });
        answers[i] = error.empty() ? std::to_string(t.RecordCount()) + " rows" : error;
      });
    if (released) {
      // The outcome is the same whenever the holder lets go; later makes both wait first.
      while (ready.load() < 2) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_EQ(holder.Ask('r'), "released");
    }
    for (std::thread& t : openers) t.join();
    if (!released) {
      EXPECT_EQ(holder.Ask('r'), "released");
    }
    for (const String& answer : answers) {
      if (released) {
        EXPECT_EQ(answer, "3 rows");
      } else {
        EXPECT_NE(answer.find("locked"), String::npos) << answer;
      }
    }
    RetryConfig() = saved;
    auto d = OpenDatabase("AFTER", file.Name, true);
    EXPECT_EQ(Rows("AFTER", "SELECT COUNT(*) FROM t"), "3\n");
  }
}

// Sessions named automatically on several threads at once, each opened and
// destroyed again (as an ALTER of a table of MEMORY or TEMP does): every one
// gets a name no other session has, also while another on its way out still
// holds the name its number made.
TEST(VelqorimConcurrency, SessionsNamedAutomaticallyOnThreadsGetNamesOfTheirOwn) {
  TStarted started;
  constexpr int Threads = 4, Sessions = 2000;
  std::vector<std::vector<String>> errors(Threads);
  std::vector<std::thread> running;
  for (int i = 0; i < Threads; ++i)
    running.emplace_back([&errors, i] {
      for (int n = 0; n < Sessions; ++n) {
        const String error = ErrorOf([] {
          TVelqorimSession own(nullptr);
          own.SetAutoSessionName(true);
          own.KeepConnections = false;
          own.Open();
          if (SessionList->FindSession(own.GetSessionName()) != &own) throw Exception("another session has its name");
        });
        if (!error.empty() && errors[static_cast<size_t>(i)].size() < 3) errors[static_cast<size_t>(i)].push_back(error);
      }
    });
  for (std::thread& t : running) t.join();
  for (const std::vector<String>& e : errors) EXPECT_EQ(e, std::vector<String>());
}

// A change the engine refuses says why in words, with the engine's code: the
// rows of TEMP are not updated or deleted, and a table another component
// holds within its transaction is locked.
TEST(VelqorimConcurrency, RefusedChangesSayWhy) {
  TStarted started;
  TShortWaits waits;
  TSharedFile file(3);
  auto one = OpenDatabase("ONE", file.Name, true);
  auto two = OpenDatabase("TWO", file.Name, true);
  Exec("ONE", "START TRANSACTION");
  Exec("ONE", "INSERT INTO t VALUES (100, 1)");
  Exec("TEMP", "CREATE TABLE k3 (id INTEGER); INSERT INTO k3 VALUES (1)");
  const struct {
    const char* Database;
    const char* Sql;
    const char* Error;
  } cases[] = {
      {"TEMP", "UPDATE k3 SET id = 2",
       "Cannot update a record of table 'k3' (code -9): "
       "Cannot update record in temporary mode - Native error: 30400"},
      {"TEMP", "DELETE FROM k3",
       "Cannot delete a record of table 'k3' (code -10): "
       "Cannot delete record in temporary mode - Native error: 30400"},
      {"TWO", "INSERT INTO t VALUES (200, 2)",
       "Cannot insert a record of table 't' (code -13): Table is locked - Native error: 30400"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { Exec(c.Database, c.Sql); }), c.Error) << c.Sql;
  Exec("ONE", "ROLLBACK");
  Exec("TEMP", "DROP TABLE k3");
}

// Two multi-user components on one file: a change of the table catalogue
// through the first shows in the second's next statement as it would in a
// component opened afterwards, after the second has read the table and met
// its unique index. The first is a component of the same session (one open
// database), of a session of its own (its own handle of the file, its own
// page cache) or of another process. Each row: what the first changes, then a
// statement of the second and its answer (rows, "ok", or an error).
TEST(VelqorimConcurrency, ComponentsSeeEachOthersCatalogueChanges) {
  TStarted started;
  TShortWaits waits;
  struct TCase {
    const char* Change;
    const char* Check;
    const char* Expected;
  };
  const char* const refused = "error";
  const TCase cases[] = {
      {"DROP INDEX t.tid", "CREATE INDEX tid ON t (v)", "ok"},
      {"DROP INDEX t.tid", "INSERT INTO t VALUES (1, 9)", "ok"},
      {"DROP INDEX t.tid", "SELECT COUNT(*) FROM t WHERE id = 1", "1\n"},
      {"CREATE UNIQUE INDEX tv ON t (v)", "INSERT INTO t VALUES (9, 3)", refused},
      {"CREATE UNIQUE INDEX tv ON t (v)", "CREATE INDEX tv ON t (id)", refused},
      {"CREATE INDEX tv ON t (v)", "SELECT id FROM t WHERE v = 3", "3\n"},
      {"DROP INDEX t.tid; CREATE UNIQUE INDEX tid ON t (v)", "INSERT INTO t VALUES (1, 9)", "ok"},
      {"DROP INDEX t.tid; CREATE UNIQUE INDEX tid ON t (v)", "INSERT INTO t VALUES (9, 1)", refused},
      {"ALTER TABLE t ADD w INTEGER", "SELECT * FROM t WHERE id = 2", "2|2|\n"},
      {"ALTER TABLE t ADD w INTEGER", "INSERT INTO t VALUES (7, 7, 7)", "ok"},
      {"ALTER TABLE t DROP v", "SELECT * FROM t WHERE id = 2", "2\n"},
      {"ALTER TABLE t RENAME v TO x", "SELECT x FROM t WHERE id = 2", "2\n"},
      {"DROP TABLE t", "SELECT * FROM t", refused},
      {"DROP TABLE t; CREATE TABLE t (s VARCHAR(5)); INSERT INTO t VALUES ('x')", "SELECT * FROM t", "x\n"},
      {"RENAME TABLE t TO r", "SELECT COUNT(*) FROM r WHERE id >= 1", "4\n"},
      {"RENAME TABLE t TO r", "INSERT INTO t VALUES (5, 5)", refused},
  };
  // The answer of Sql on database Name of session Session: its rows, "ok" or "error".
  auto answer = [](const String& Name, const String& Session, const String& Sql) -> String {
    try {
      if (Sql.rfind("SELECT", 0) == 0) return Rows(Name, Sql, Session);
      Exec(Name, Sql, Session);
      return "ok";
    } catch (const Exception&) {
      return "error";
    }
  };
  SessionList->OpenSession("Own");
  for (const char* first : {"same session", "own session", "other process"})
    for (const TCase& c : cases) {
      SCOPED_TRACE(String(first) + ": " + c.Change + " / " + c.Check);
      TSharedFile file(5, "UPDATE t SET v = id; CREATE UNIQUE INDEX tid ON t (id)");
      const String session = String(first) == "own session" ? "Own" : "";
      std::unique_ptr<TVelqorimDatabase> one;
      std::unique_ptr<disk::TPeer> peer;
      if (String(first) == "other process") {
        peer = std::make_unique<disk::TPeer>([&](disk::TPeer& p) {
          auto d = OpenDatabase("ONE", file.Name, true);
          while (p.Next() == 'c') p.Reply(answer("ONE", "", c.Change));
        });
      } else {
        one = std::make_unique<TVelqorimDatabase>(nullptr);
        one->SetDatabaseName("ONE");
        one->SetDatabaseFileName(file.Name);
        if (!session.empty()) one->SetSessionName(session);
        one->MultiUser = true;
        one->Open();
      }
      auto two = OpenDatabase("TWO", file.Name, true);
      ASSERT_EQ(answer("TWO", "", "SELECT v FROM t WHERE id = 1"), "1\n");
      ASSERT_EQ(answer("TWO", "", "INSERT INTO t VALUES (1, 1)"), refused);
      ASSERT_EQ(peer ? peer->Ask('c') : answer("ONE", session, c.Change), "ok");
      EXPECT_EQ(answer("TWO", "", c.Check), c.Expected);
    }
}

// A process of its own on File that keeps one processor: each command runs
// the statements Script gives for it, one by one as a client sends them, and
// answers their outcomes joined by "; ": a query's rows (values joined by
// '|', rows by ' '), "ok" for another statement, "error: " and the message
// for a failure. Command 'x' closes the file and answers "closed".
std::unique_ptr<disk::TPeer> ScriptPeer(const String& File, const String& Name, bool MultiUser,
                                        const std::function<std::vector<String>(char)>& Script) {
  return std::make_unique<disk::TPeer>([=](disk::TPeer& p) {
    auto d = OpenDatabase(Name, File, MultiUser);
    auto processor = std::make_unique<TVelqorimSQLProcessor>();
    processor->DatabaseName = Name;
    for (char c = p.Next(); c != 0; c = p.Next()) {
      if (c == 'x') {
        processor.reset();
        d.reset();
        p.Reply("closed");
        continue;
      }
      String outcomes;
      for (const String& sql : Script(c)) {
        String rows = Answer(*processor, sql, true);
        if (rows.empty() && !sql.starts_with("SELECT")) rows = "ok";
        if (rows.ends_with("\n")) rows.pop_back();
        std::replace(rows.begin(), rows.end(), '\n', ' ');
        outcomes += (outcomes.empty() ? "" : "; ") + rows;
      }
      p.Reply(outcomes);
    }
  });
}

// The outcomes of Statements in a process that opens File afresh.
String FreshProcessAnswers(const String& File, bool MultiUser, const std::vector<String>& Statements) {
  return ScriptPeer(File, "FRESH", MultiUser, [&](char) { return Statements; })->Ask('q');
}

// Two processes change rows of one file by its unique key in turn, each
// keeping its processor, and the tables it read, from one statement to the
// next: an UPDATE or DELETE by the key, or by a range of it, finds its rows
// where the other process's last commit left them (a key moved away, a row
// deleted, a row new), and the other process finds them where it left them.
TEST(VelqorimConcurrency, ChangesByKeyFindTheRowsAnotherProcessCommitted) {
  TStarted started;
  TSharedFile file(20, "UPDATE t SET v = id; CREATE UNIQUE INDEX tid ON t (id)");
  const std::map<char, std::vector<String>> steps = {
      {'a', {"UPDATE t SET v = 100 WHERE id = 3", "UPDATE t SET id = 70 WHERE id = 6", "DELETE FROM t WHERE id = 4",
             "INSERT INTO t VALUES (50, 50)"}},
      {'b', {"SELECT id, v FROM t WHERE id IN (3, 4, 6, 50, 70) ORDER BY id"}},
      {'c', {"DELETE FROM t WHERE id >= 10 AND id < 15"}},
      {'d', {"SELECT id, v FROM t WHERE id >= 8 AND id < 16 ORDER BY id"}}};
  auto other = ScriptPeer(file.Name, "OTHER", true, [&](char c) { return steps.at(c); });
  auto d = OpenDatabase("HERE", file.Name, true);
  TVelqorimSQLProcessor p;
  p.DatabaseName = "HERE";
  // Each statement here: the rows it changed.
  auto changed = [&](const String& Sql) {
    p.FRowsAffected = 0;
    const String error = Answer(p, Sql, true);
    return error.empty() ? std::to_string(p.FRowsAffected) : error;
  };
  EXPECT_EQ(changed("UPDATE t SET v = v + 1 WHERE id = 3"), "1");
  EXPECT_EQ(Answer(p, "SELECT v FROM t WHERE id = 3", true), "4\n");
  EXPECT_EQ(other->Ask('a'), "ok; ok; ok; ok");
  const std::vector<std::pair<const char*, const char*>> afterA = {
      {"UPDATE t SET v = v + 1 WHERE id = 3", "1"}, {"UPDATE t SET v = -1 WHERE id = 6", "0"},
      {"UPDATE t SET v = v + 1 WHERE id = 70", "1"}, {"DELETE FROM t WHERE id = 4", "0"},
      {"DELETE FROM t WHERE id = 50", "1"}};
  for (const auto& [sql, rows] : afterA) EXPECT_EQ(changed(sql), rows) << sql;
  EXPECT_EQ(other->Ask('b'), "3|101 70|7");
  EXPECT_EQ(other->Ask('c'), "ok");
  EXPECT_EQ(changed("UPDATE t SET v = -v WHERE id >= 8 AND id < 16"), "3");
  EXPECT_EQ(other->Ask('d'), "8|-8 9|-9 15|-15");
}

// Process B changes a row that this process holds in edit through a table
// component: by UPDATE and DELETE (the statements a user writes) and by its
// own table component's delete. B waits for the row without holding what the
// edit's post needs (the table's write lock): the post goes through while B
// waits, and B's change then meets the row as posted: the statements change
// it, and the component's delete, whose copy of the row is older than the
// post, is refused as the row was changed. B's one wait for the
// row outlasts a post on a loaded machine; the post's wait for the write lock
// is shorter than B's, so a post held up until B gives up is refused.
TEST(VelqorimConcurrency, AChangeWaitingForARowHeldInEditLetsTheEditPostFirst) {
  TStarted started;
  TSharedFile file(10);
  struct TRestored {
    ~TRestored() { RetryConfig() = Saved; }
    TVelqorimRetryConfig Saved = RetryConfig();
  } restored;
  RetryConfig().LockTryCount = 900;       // B's wait for the row: 90 s
  RetryConfig().WriteLockTryCount = 375;  // the post's wait for the write lock: 30 s
  struct TRound {
    int Row;
    const char* Change;  // B's statement, or nullptr for its table component's delete
    int Posted;
    const char* Said;   // in B's answer
    const char* After;  // SELECT v of the row once B is done
  };
  const TRound rounds[] = {{7, "UPDATE t SET v = v + 100 WHERE id = 7", 5, "ok", "105\n"},
                           {7, "DELETE FROM t WHERE id = 7", 6, "ok", ""},
                           {8, nullptr, 9, "record was modified", "9\n"}};
  disk::TPeer b([&](disk::TPeer& p) {
    auto d = OpenDatabase("WAITER", file.Name, true);
    TVelqorimSQLProcessor sql;
    sql.DatabaseName = "WAITER";
    for (char c = p.Next(); c != 0; c = p.Next()) {
      const TRound& r = rounds[c - '0'];
      String error;
      if (r.Change != nullptr) {
        const String answer = Answer(sql, r.Change, true);
        if (answer.starts_with("error")) error = answer;
      } else {
        error = ErrorOf([&] {
          TVelqorimTable table(nullptr);
          table.SetDatabaseName("WAITER");
          table.SetTableName("t");
          table.Open();
          if (!table.Locate("id", r.Row, 0)) throw Exception("no row " + std::to_string(r.Row));
          table.Delete();
        });
      }
      p.Reply(error.empty() ? "ok" : error);
    }
  });
  auto d = OpenDatabase("HOLDER", file.Name, true);
  TVelqorimTable t(nullptr);
  t.SetDatabaseName("HOLDER");
  t.SetTableName("t");
  t.Open();
  auto* cursor = dynamic_cast<TVelqorimLocalCursor*>(t.Handle());
  ASSERT_NE(cursor, nullptr);
  auto* table = dynamic_cast<TVelqorimDiskTableData*>(cursor->TableData);
  ASSERT_NE(table, nullptr);
  const int session = cursor->Session->SessionID;
  for (size_t i = 0; i < std::size(rounds); ++i) {
    const TRound& r = rounds[i];
    SCOPED_TRACE(r.Change != nullptr ? r.Change : "a table component's delete");
    t.Refresh();
    ASSERT_TRUE(t.Locate("id", r.Row, 0));
    t.Edit();
    t.FieldByName("V")->SetAsInteger(r.Posted);
    ASSERT_TRUE(b.Send(static_cast<char>('0' + i)));
    // B has begun to change the table (an intent or write lock): its change of the row waits.
    ASSERT_TRUE(WaitFor([&] {
      return table->TableLocksFile->IsTableLockedByAnyOtherSession(session, ltSIRW) ||
             table->TableLocksFile->IsTableLockedByAnyOtherSession(session, ltRW);
    })) << "B never came to the row";
    EXPECT_EQ(ErrorOf([&] { t.Post(); }), "");
    const String said = b.Receive(kHangGuardMs);
    EXPECT_NE(said.find(r.Said), std::string::npos) << said;
    EXPECT_EQ(Rows("HOLDER", "SELECT v FROM t WHERE id = " + std::to_string(r.Row)), r.After);
  }
}

// Process B, in a transaction, changes a row this process holds in edit (by
// UPDATE, DELETE or its table component's delete) and is refused after its
// wait for the row: what B took for that change goes with the refusal, so
// the edit posts. The refusal, the statement's as the component's delete's,
// ended B's transaction, whose COMMIT says so.
TEST(VelqorimConcurrency, AChangeOfATransactionRefusedForARowInEditLetsTheEditPost) {
  TStarted started;
  TShortWaits waits;
  // nullptr: B's table component deletes the row.
  const char* const changes[] = {"UPDATE t SET v = v + 100 WHERE id = 7", "DELETE FROM t WHERE id = 7", nullptr};
  for (const char* change : changes) {
    SCOPED_TRACE(change != nullptr ? change : "a table component's delete");
    TSharedFile file(10);
    disk::TPeer b([&](disk::TPeer& p) {
      auto d = OpenDatabase("WAITER", file.Name, true);
      TVelqorimTable table(nullptr);
      table.SetDatabaseName("WAITER");
      table.SetTableName("t");
      table.Open();
      p.Next();
      Exec("WAITER", "START TRANSACTION");
      p.Reply(ErrorOf([&] {
        if (change != nullptr) return Exec("WAITER", change);
        if (!table.Locate("id", 7, 0)) throw Exception("no row 7");
        table.Delete();
      }));
      p.Next();
      p.Reply(ErrorOf([&] { Exec("WAITER", "COMMIT"); }));
    });
    auto d = OpenDatabase("HOLDER", file.Name, true);
    TVelqorimTable t(nullptr);
    t.SetDatabaseName("HOLDER");
    t.SetTableName("t");
    t.Open();
    ASSERT_TRUE(t.Locate("id", 7, 0));
    t.Edit();
    t.FieldByName("V")->SetAsInteger(5);
    EXPECT_NE(b.Ask('c').find("Record is locked"), String::npos);
    EXPECT_EQ(ErrorOf([&] { t.Post(); }), "");
    const String commit = b.Ask('e');
    EXPECT_NE(commit.find("an error rolled the transaction back"), String::npos) << commit;
    EXPECT_EQ(Rows("HOLDER", "SELECT v FROM t WHERE id = 7"), "5\n");
  }
}

// Transactions of two multi-user processes, one after the other in the
// orders of the table (A, B): each transaction inserts one row and commits.
// The table's row count and its autoincrement value live in the file and in
// each process's memory; whatever the order, a fresh process counts every
// row (COUNT(*) agrees with a scan), and every autoincrement id is unique,
// the last one the number of rows.
TEST(VelqorimConcurrency, TransactionsOfTwoProcessesCountEachOthersRows) {
  TStarted started;
  struct TTable {
    const char* Name;
    const char* Insert;  // %d: a number unique to the row
    bool Autoinc;
  };
  const TTable tables[] = {{"t", "INSERT INTO t VALUES (%d, 0)", false},
                           {"a", "INSERT INTO a (v) VALUES (%d)", true},
                           {"k", "INSERT INTO k (v) VALUES (%d)", true}};
  for (const char* order : {"ABA", "ABAB", "ABBA", "ABABAB", "AABBA"})
    for (const TTable& table : tables) {
      SCOPED_TRACE(String(order) + " into " + table.Name);
      TSharedFile file(1, "DELETE FROM t; CREATE TABLE a (id AUTOINC, v INTEGER); "
                          "CREATE TABLE k (id AUTOINC PRIMARY KEY, v INTEGER)");
      std::map<char, std::unique_ptr<disk::TPeer>> peers;
      for (const char name : {'A', 'B'}) {
        int next = name == 'A' ? 100 : 200;  // each process numbers its rows on its own
        peers[name] = ScriptPeer(file.Name, String(1, name), true, [&table, next](char) mutable {
          char insert[64];
          std::snprintf(insert, sizeof insert, table.Insert, next++);
          return std::vector<String>{"START TRANSACTION", insert, "COMMIT"};
        });
      }
      for (const char* step = order; *step != 0; ++step)
        EXPECT_EQ(peers[*step]->Ask('t'), "ok; ok; ok") << "step " << (step - order);
      peers.clear();
      const String n = std::to_string(std::strlen(order));
      std::vector<String> queries = {String("SELECT COUNT(*) FROM ") + table.Name,
                                     String("SELECT COUNT(id) FROM ") + table.Name + " WHERE v >= 0"};
      String expected = n + "; " + n;
      if (table.Autoinc) {
        queries.push_back(String("SELECT COUNT(DISTINCT id), MAX(id) FROM ") + table.Name);
        expected += "; " + n + "|" + n;
      }
      EXPECT_EQ(FreshProcessAnswers(file.Name, true, queries), expected);
    }
}

// The ways a reader and the process that changes the table open the file: one a test,
// so that ctest runs them side by side.
struct TRebuiltMode {
  const char* Name;
  bool ChangerMultiUser, ReaderMultiUser;
};
const TRebuiltMode RebuiltModes[] = {{"multi-user reader", true, true},
                                     {"read-only reader of a multi-user file", true, false},
                                     {"read-only reader of a single-user file", false, false}};
class VelqorimRebuiltTable : public ::testing::TestWithParam<int> {};

// A process reads a table with one processor, statement after statement,
// while another process changes its structure, rebuilds it, or drops or
// renames it and creates it again: the reader's next answers are those of a
// fresh process, and so are they after the changer's next INSERT and after
// the changer closed the file. The reader is multi-user, or a single-user
// process that has the file read-only because the changer holds it (such a
// reader takes no locks).
TEST_P(VelqorimRebuiltTable, ReadersSeeATableAnotherProcessRebuilt) {
  TStarted started;
  TShortWaits waits;
  const TRebuiltMode& mode = RebuiltModes[GetParam()];
  const char* const changes[] = {
      "ALTER TABLE t ADD w INTEGER",
      "ALTER TABLE t DROP v",
      "ALTER TABLE t MODIFY v VARCHAR(10)",
      "DROP TABLE t; CREATE TABLE t (id INTEGER, v INTEGER); INSERT INTO t VALUES (2, 3)",
      "CREATE INDEX tv ON t (v)",
      "DROP INDEX t.tid; CREATE INDEX tid ON t (v)",
      "TRUNCATE TABLE t",
      "RENAME TABLE t TO r; CREATE TABLE t (id INTEGER, v INTEGER, w INTEGER); INSERT INTO t VALUES (2, 3, 4)"};
  const std::vector<String> queries = {"SELECT COUNT(*), SUM(v) FROM t", "SELECT * FROM t WHERE id = 2",
                                       "SELECT id FROM t WHERE v = 3", "SELECT COUNT(*) FROM t WHERE id >= 0"};
  for (const char* change : changes) {
    SCOPED_TRACE(String(mode.Name) + ": " + change);
    TSharedFile file(5, "UPDATE t SET v = id; CREATE INDEX tid ON t (id)");
    auto changer = ScriptPeer(file.Name, "CHANGER", mode.ChangerMultiUser, [&](char c) {
      if (c == 'c') return std::vector<String>{change};
      if (c == 'i') return std::vector<String>{"INSERT INTO t (id) VALUES (9)"};
      return std::vector<String>{};
    });
    ASSERT_EQ(changer->Ask('o'), "");  // open before the reader: a single-user changer holds the file
    auto reader = ScriptPeer(file.Name, "READER", mode.ReaderMultiUser, [&](char) { return queries; });
    ASSERT_EQ(reader->Ask('q'), "5|10; 2|2; 3; 5");
    ASSERT_EQ(changer->Ask('c'), "ok");
    EXPECT_EQ(reader->Ask('q'), FreshProcessAnswers(file.Name, mode.ReaderMultiUser, queries)) << "after the change";
    ASSERT_EQ(changer->Ask('i'), "ok");
    EXPECT_EQ(reader->Ask('q'), FreshProcessAnswers(file.Name, mode.ReaderMultiUser, queries)) << "after an insert";
    ASSERT_EQ(changer->Ask('x'), "closed");
    EXPECT_EQ(reader->Ask('q'), FreshProcessAnswers(file.Name, mode.ReaderMultiUser, queries)) << "after it closed";
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, VelqorimRebuiltTable, ::testing::Range(0, int(std::size(RebuiltModes))));

// A thread of a process opens table t while another thread of it has t
// open, and another process waits to change t as a whole: the opening
// thread joins the table its process loaded and waits for its turn. The
// first thread closes t, the other process changes it, and only then does the
// opening thread get t: it reads the table the file holds now, as a fresh
// process does, not the one it joined (whose pages are gone or rewritten).
TEST(VelqorimConcurrency, AThreadJoiningATableAnotherProcessReplacesReadsTheNewTable) {
  TStarted started;
  // Each change is one statement: the joining thread may read between two.
  const char* const changes[] = {"ALTER TABLE t ADD w INTEGER", "ALTER TABLE t MODIFY v LARGEINT",
                                 "CREATE INDEX tv ON t (v)"};
  const std::vector<String> queries = {"SELECT COUNT(*), SUM(v) FROM t", "SELECT * FROM t WHERE id = 2",
                                       "SELECT id FROM t WHERE v = 2"};
  // Long waits: the joining thread waits for the change rather than give up.
  TVelqorimRetryConfig saved = RetryConfig();
  RetryConfig().OpenTableTryCount = 3000;
  RetryConfig().OpenTableDelayMS = 10;
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    TSharedFile file(5, "UPDATE t SET v = id");
    auto changer = ScriptPeer(file.Name, "CHANGER", true, [&](char) { return std::vector<String>{change}; });
    auto first = OpenDatabase("FIRST", file.Name, true);
    auto holder = std::make_unique<TVelqorimTable>(nullptr);
    holder->SetDatabaseName("FIRST");
    holder->SetTableName("t");
    holder->Open();
    ASSERT_TRUE(changer->Send('c'));
    // The changer marks itself waiting for t; an arriving open stands back
    // for it. The second thread starts once the mark is seen the way such an
    // open sees it, so that it cannot read t before the change.
    auto* cursor = dynamic_cast<TVelqorimLocalCursor*>(holder->Handle());
    ASSERT_NE(cursor, nullptr);
    auto* table = dynamic_cast<TVelqorimDiskTableData*>(cursor->TableData);
    ASSERT_NE(table, nullptr);
    const int session = cursor->Session->SessionID;
    ASSERT_TRUE(WaitFor([&] { return table->TableLocksFile->OtherSessionWaitsExclusive(session); }))
        << "the changer never waited for t";
    String joined;
    std::thread second([&] {
      auto d = OpenDatabase("SECOND", file.Name, true);
      TVelqorimSQLProcessor processor;
      processor.DatabaseName = "SECOND";
      for (const String& sql : queries) {
        String rows = Answer(processor, sql, true);
        if (rows.ends_with("\n")) rows.pop_back();
        std::replace(rows.begin(), rows.end(), '\n', ' ');
        joined += (joined.empty() ? "" : "; ") + rows;
      }
    });
    // Whenever the first thread lets go, the answers are the same; it lets go
    // once the second has joined t (its cursor listed beside the holder's)
    // and waits for its turn.
    EXPECT_TRUE(WaitFor([&] {
      table->Lock();
      const size_t cursors = table->CursorList.size();
      table->Unlock();
      return cursors == 2;
    })) << "the second thread never joined t";
    holder.reset();
    EXPECT_EQ(changer->Receive(300000), "ok");
    second.join();
    changer.reset();
    first.reset();
    EXPECT_EQ(joined, FreshProcessAnswers(file.Name, true, queries));
  }
  RetryConfig() = saved;
}

// The file's commit counter, as its header holds it now.
int32_t CommitCounter(const String& File) {
  TVelqorimDBHeader header{};
  std::ifstream in(File, std::ios::binary);
  in.read(reinterpret_cast<char*>(&header), sizeof header);
  return header.State;
}

// A process that has the file read-only (it takes no locks) counts a table
// in a loop while another process rebuilds the table again and again: a
// query the rebuild overtook before it had answered reads the table the
// file lists now. Every answer is the table's, none is an error. The
// rebuilds go on until queries have overlapped them (the file's commit
// counter moved while they ran), so that the test cannot pass on queries
// that all ran before or after the rebuilds.
void ReadOnlyQueriesOutlastRebuilds(bool changerMultiUser) {
  TStarted started;
  constexpr int Rows = 1000, Overlaps = 5, MaxRounds = 200;
  {
    TSharedFile file(Rows, "UPDATE t SET v = 1");
    auto changer = ScriptPeer(file.Name, "CHANGER", changerMultiUser, [&](char c) {
      if (c != 'c') return std::vector<String>{};
      return std::vector<String>{"ALTER TABLE t ADD w INTEGER", "ALTER TABLE t MODIFY v LARGEINT",
                                 "ALTER TABLE t DROP w"};
    });
    ASSERT_EQ(changer->Ask('o'), "");  // open first: a single-user changer holds the file
    // The reader counts until told to stop ('s'); asked ('n') or stopped, it
    // answers how many of its queries a commit overlapped, and the first
    // answer that was not the table's ("ok": none).
    disk::TPeer reader([&](disk::TPeer& p) {
      auto d = OpenDatabase("READER", file.Name, false);
      p.Reply(d->Handle() != nullptr && d->Handle()->ReadOnly ? "read-only" : "writable");
      p.Next();
      int overlapped = 0;
      String wrong = "ok";
      const String expected = std::to_string(Rows) + "|" + std::to_string(Rows) + "\n";
      for (;;) {
        if (p.Pending()) {
          const char c = p.Next();
          p.Reply(std::to_string(overlapped) + " " + wrong);
          if (c != 'n') break;
        }
        const int32_t before = CommitCounter(file.Name);
        TVelqorimSQLProcessor processor;
        processor.DatabaseName = "READER";
        const String rows = Answer(processor, "SELECT COUNT(*), SUM(v) FROM t", true);
        if (CommitCounter(file.Name) != before) ++overlapped;
        if (rows != expected && wrong == "ok") wrong = rows;
      }
    });
    ASSERT_EQ(reader.Receive(300000), "read-only");
    ASSERT_TRUE(reader.Send('r'));
    int overlapped = 0;
    for (int round = 0; round < MaxRounds && overlapped < Overlaps; ++round) {
      ASSERT_EQ(changer->Ask('c'), "ok; ok; ok") << round;
      std::istringstream(reader.Ask('n')) >> overlapped;
    }
    const String read = reader.Ask('s');
    EXPECT_TRUE(read.ends_with(" ok")) << "the reader read " << read;
    EXPECT_GE(overlapped, Overlaps) << "the reader's queries and the rebuilds never overlapped";
  }
}

TEST(VelqorimConcurrency, QueriesOfAReadOnlyProcessOutlastARebuildOfTheirTable) {
  ReadOnlyQueriesOutlastRebuilds(false);
}

// The same against a multi-user changer, which commits the rebuild's rows
// while the reader counts.
TEST(VelqorimConcurrency, QueriesOfAReadOnlyProcessOutlastAMultiUserRebuild) {
  ReadOnlyQueriesOutlastRebuilds(true);
}

// A file whose reads, once a read is chosen, hold the process after it: the
// process says "paused" and waits for the next command before going on.
class TReadPausingFile : public FaultyDbFile {
 public:
  struct TPlan {
    int Reads = 0;      // reads counted since the plan was last reset
    int PauseAfter = 0;  // the read after which the process waits; 0: none
    int LetGo = 0;      // the catalogue's lock let go of, counted likewise
    int PauseAfterLetGo = 0;
  };
  TReadPausingFile(disk::TPeer& Peer, std::shared_ptr<TPlan> Plan) : FPeer(Peer), FPlan(std::move(Plan)) {}
  int Read(void* Buffer, int64_t Count, int64_t Position, int64_t& Done) override {
    const int rc = FaultyDbFile::Read(Buffer, Count, Position, Done);
    Transfers.clear();  // a long sweep would otherwise keep every read
    if (++FPlan->Reads == FPlan->PauseAfter) Pause();
    return rc;
  }
  int Unlock(int64_t Offset, int64_t Count) override {
    const int rc = FaultyDbFile::Unlock(Offset, Count);
    constexpr int64_t catalogueByte = VelqorimLockedBytesOffset + 3;  // the tables byte
    if (Offset == catalogueByte && Count == 1 && ++FPlan->LetGo == FPlan->PauseAfterLetGo) Pause();
    return rc;
  }

 private:
  void Pause() {
    FPeer.Reply("paused");
    FPeer.Next();
  }

  disk::TPeer& FPeer;
  std::shared_ptr<TPlan> FPlan;
};

// The reading process's side: Read runs once to open what it reads and once
// to count its reads; the process says whether it has the file read-only,
// then runs Read at each command, held after a later read each time (each
// of the first 8, then every Parts-th part of the count), and answers what
// Read answers.
void ReadHeldAfterEachRead(disk::TPeer& p, TReadPausingFile::TPlan& Plan, int Parts, const std::function<String()>& Said,
                           const std::function<String()>& Read) {
  Read();
  Plan.Reads = 0;
  Read();
  const int stride = std::max(1, Plan.Reads / Parts);
  p.Reply(Said());
  int pauseAfter = 0;
  for (char c = p.Next(); c != 0; c = p.Next()) {
    pauseAfter += pauseAfter < 8 ? 1 : stride;
    Plan.Reads = 0;
    Plan.PauseAfter = pauseAfter;
    const String answer = Read();
    Plan.PauseAfter = 0;
    p.Reply(answer);
  }
}

void ReadHeldAfterEachRead(disk::TPeer& p, TReadPausingFile::TPlan& Plan, int Parts, TVelqorimDatabase& Database,
                           const std::function<String()>& Read) {
  ReadHeldAfterEachRead(
      p, Plan, Parts,
      [&]() -> String { return Database.Handle() != nullptr && Database.Handle()->ReadOnly ? "read-only" : "writable"; },
      Read);
}

// The test's side of a reader held after each of its reads in turn: at each
// pause Changer runs its change 'a' + i (the next of Count in turn; one
// refused, while the reader holds what it needs, is tried again at the next
// pause), and the reader's answer is Whole or Other. The count of pauses and
// of changes made.
std::pair<int, int> ChangeAtEachPause(disk::TPeer& Reader, disk::TPeer& Changer, size_t Count, const String& Whole,
                                      const String& Other) {
  int pauses = 0, changes = 0;
  String answer = Reader.Ask('q');
  for (; answer == "paused"; answer = Reader.Ask('q')) {
    ++pauses;
    if (Changer.Ask(static_cast<char>('a' + changes % Count)) == "ok") ++changes;
    answer = Reader.Ask('g');
    EXPECT_TRUE(answer == Whole || answer == Other) << "held after read " << pauses << ": " << answer;
  }
  // The read ran out of reads before the one it was to be held after.
  EXPECT_EQ(answer, Whole);
  return {pauses, changes};
}

// The changing process of ChangeAtEachPause: a multi-user process on File
// whose command 'a' + i runs Changes[i].
std::unique_ptr<disk::TPeer> ChangerPeer(const String& File, const std::vector<String>& Changes) {
  return ScriptPeer(File, "CHANGER", true, [Changes](char c) {
    const size_t i = static_cast<size_t>(c - 'a');
    return i < Changes.size() ? std::vector<String>{Changes[i]} : std::vector<String>{};
  });
}

// A process that has the file read-only (it takes no locks) counts and sums
// a table, and is held after each of its query's first reads in turn, then
// after reads spread over its rows, while a multi-user process commits
// Change, which adds 1 to every row's v. Whichever read the commit falls
// after, the answer is the table's before the change or after it, never rows
// of both, nor an error.
void ReadOnlyQueryAnswersFromOneCommit(const std::vector<String>& Change) {
  TStarted started;
  constexpr int Rows = 400;
  TSharedFile file(Rows);
  auto writer = ScriptPeer(file.Name, "WRITER", true, [&](char c) {
    return c == 'c' ? Change : std::vector<String>{};
  });
  ASSERT_EQ(writer->Ask('o'), "");
  // Each 'q' runs the query held after a later read than the last: each
  // of its first reads (the file's header, the catalogue, the table's
  // definitions and counters), then reads spread over its rows.
  disk::TPeer reader([&](disk::TPeer& p) {
    auto plan = std::make_shared<TReadPausingFile::TPlan>();
    SetDbFileFactory([&p, plan] { return std::make_unique<TReadPausingFile>(p, plan); });
    auto d = OpenDatabase("READER", file.Name, false);
    TVelqorimSQLProcessor processor;
    processor.DatabaseName = "READER";
    const String sql = "SELECT COUNT(*), SUM(v) FROM t";
    ReadHeldAfterEachRead(p, *plan, 12, *d, [&] {
      String rows = Answer(processor, sql, true);
      if (rows.ends_with("\n")) rows.pop_back();
      return rows;
    });
  });
  ASSERT_EQ(reader.Receive(kHangGuardMs), "read-only");
  auto table = [&](int Round) { return std::to_string(Rows) + "|" + std::to_string(Rows * Round); };
  String committed;
  for (size_t i = 0; i < Change.size(); ++i) committed += i == 0 ? "ok" : "; ok";
  int round = 0, pauses = 0;
  String answer = reader.Ask('q');
  for (; answer == "paused"; answer = reader.Ask('q')) {
    ++pauses;
    ASSERT_EQ(writer->Ask('c'), committed);
    answer = reader.Ask('g');
    ++round;
    ASSERT_TRUE(answer == table(round - 1) || answer == table(round))
        << "held after read " << pauses << ": " << answer << ", not " << table(round - 1) << " or "
        << table(round);
  }
  // The query ran out of reads before the one it was to be held after.
  EXPECT_EQ(answer, table(round));
  EXPECT_GT(pauses, 3) << "the query read too little to be held within it";
}

TEST(VelqorimConcurrency, AReadOnlyQueryAnswersFromOneCommitOfAnUpdate) {
  ReadOnlyQueryAnswersFromOneCommit({"UPDATE t SET v = v + 1"});
}

// Between two rebuilds of the table, whose pages the second one takes again.
TEST(VelqorimConcurrency, AReadOnlyQueryAnswersFromOneCommitAcrossRebuilds) {
  ReadOnlyQueryAnswersFromOneCommit({"ALTER TABLE t ADD w INTEGER", "UPDATE t SET v = v + 1", "ALTER TABLE t DROP w"});
}

// A process that has the file read-only walks table t through a table
// component in index tv's order, from one end to the other, and is held
// after each of the walk's first reads in turn, then after reads spread
// over the walk, while a multi-user process commits an UPDATE that moves
// every row's key ahead of the walk. Whichever read the commit falls after
// (between two steps, or inside one: after an index page and before the
// record it names), the walk ends without an error, with every row it lets
// through once and the keys in the index's order. View restricts the walk:
// "range" to a range of tv that holds every key before and after the
// changes, "filter" to the rows of id < 150 by a filter; "" shows all.
void ReadOnlyWalkOutlastsCommitsThatMoveKeys(const String& View) {
  TStarted started;
  constexpr int Rows = 200;
  const int shown = View == "filter" ? 150 : Rows;
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(String(forward ? "First, Next" : "Last, Prior") + (View.empty() ? "" : " with a " + View));
    TSharedFile file(Rows, "UPDATE t SET v = id; CREATE INDEX tv ON t (v)");
    const String change = "UPDATE t SET v = v " + String(forward ? "+ " : "- ") + std::to_string(Rows);
    auto writer = ScriptPeer(file.Name, "WRITER", true, [&](char c) {
      return c == 'c' ? std::vector<String>{change} : std::vector<String>{};
    });
    ASSERT_EQ(writer->Ask('o'), "");
    disk::TPeer reader([&](disk::TPeer& p) {
      auto plan = std::make_shared<TReadPausingFile::TPlan>();
      SetDbFileFactory([&p, plan] { return std::make_unique<TReadPausingFile>(p, plan); });
      auto d = OpenDatabase("READER", file.Name, false);
      TVelqorimTable t(nullptr);
      t.SetDatabaseName("READER");
      t.SetTableName("t");
      t.SetIndexName("tv");
      t.Open();
      if (View == "range") t.SetRange({-1000000}, {1000000});
      if (View == "filter") {
        t.SetFilter("id < 150");
        t.SetFiltered(true);
      }
      // How many rows, how many of their ids distinct, whether the keys came in order.
      auto walk = [&]() -> String {
        std::vector<int64_t> keys;
        std::set<int64_t> ids;
        try {
          for (forward ? t.First() : t.Last(); !(forward ? t.Eof() : t.Bof()); forward ? t.Next() : t.Prior()) {
            keys.push_back(t.FieldByName("v")->AsLargeInt());
            ids.insert(t.FieldByName("id")->AsLargeInt());
          }
        } catch (const Exception& e) {
          return "error: " + e.Message;
        }
        const bool ordered = std::adjacent_find(keys.begin(), keys.end(), [&](int64_t a, int64_t b) {
                               return forward ? a >= b : a <= b;
                             }) == keys.end();
        return std::to_string(keys.size()) + " rows, " + std::to_string(ids.size()) + " ids, " +
               (ordered ? "in order" : "out of order");
      };
      ReadHeldAfterEachRead(p, *plan, 16, *d, walk);
    });
    ASSERT_EQ(reader.Receive(kHangGuardMs), "read-only");
    const String whole = std::to_string(shown) + " rows, " + std::to_string(shown) + " ids, in order";
    int pauses = 0;
    String answer = reader.Ask('w');
    for (; answer == "paused"; answer = reader.Ask('w')) {
      ++pauses;
      ASSERT_EQ(writer->Ask('c'), "ok");
      answer = reader.Ask('g');
      EXPECT_EQ(answer, whole) << "held after read " << pauses;
    }
    // The walk ran out of reads before the one it was to be held after.
    EXPECT_EQ(answer, whole);
    EXPECT_GT(pauses, 12) << "the walk read too little to be held within it";
  }
}

TEST(VelqorimConcurrency, AReadOnlyTableWalkInIndexOrderOutlastsCommitsThatMoveKeys) {
  ReadOnlyWalkOutlastsCommitsThatMoveKeys("");
}

TEST(VelqorimConcurrency, AReadOnlyTableWalkWithARangeOrAFilterOutlastsCommitsThatMoveKeys) {
  for (const char* view : {"range", "filter"}) ReadOnlyWalkOutlastsCommitsThatMoveKeys(view);
}

// A process that has the file read-only (it takes no locks) opens table t
// through a table component and asks its row count, and is held after each
// read of the open and the count in turn, while a multi-user process
// changes t's shape (ADD, MODIFY, DROP, MODIFY back): each change rebuilds
// t under new pages, with definitions of another size. Whichever read the
// rebuild falls after, the open reads t as it was or as it is now: one cut
// across the rebuild is done again, never reported as a damaged table or a
// page that cannot be read. A component whose table was rebuilt after it
// opened says so (20345). The reader holds no change back once it has t's
// entry.
TEST(VelqorimConcurrency, AReadOnlyOpenOutlastsShapeChanges) {
  TStarted started;
  constexpr int Rows = 40;
  TSharedFile file(Rows, "UPDATE t SET v = 1");
  TShortWaits waits;
  RetryConfig().TablesLockTryCount = 3;
  RetryConfig().TablesLockDelayMS = 10;
  const std::vector<String> shapes = {"ALTER TABLE t ADD w INTEGER", "ALTER TABLE t MODIFY v LARGEINT",
                                      "ALTER TABLE t DROP w", "ALTER TABLE t MODIFY v INTEGER"};
  auto changer = ChangerPeer(file.Name, shapes);
  ASSERT_EQ(changer->Ask('o'), "");
  disk::TPeer reader([&](disk::TPeer& p) {
    auto plan = std::make_shared<TReadPausingFile::TPlan>();
    SetDbFileFactory([&p, plan] { return std::make_unique<TReadPausingFile>(p, plan); });
    auto d = OpenDatabase("READER", file.Name, false);
    TStringList list;
    plan->Reads = 0;
    d->GetTablesList(list);
    const int listReads = plan->Reads;
    ReadHeldAfterEachRead(
        p, *plan, 1000,
        [&]() -> String {
          return d->Handle() != nullptr && d->Handle()->ReadOnly ? std::to_string(listReads) : "writable";
        },
        [&]() -> String {
          try {
            TVelqorimTable t(nullptr);
            t.SetDatabaseName("READER");
            t.SetTableName("t");
            t.Open();
            return std::to_string(t.RecordCount());
          } catch (const EABSException& e) {
            return e.NativeError == 20345 ? String("changed") : "error: " + e.Message;
          } catch (const Exception& e) {
            return "error: " + e.Message;
          }
        });
  });
  const String listReads = reader.Receive(kHangGuardMs);
  ASSERT_NE(listReads, "writable");
  const auto [pauses, changes] = ChangeAtEachPause(reader, *changer, shapes.size(), std::to_string(Rows), "changed");
  EXPECT_GT(pauses, 6) << "the open read too little to be held within it";
  // Only while the open reads the table list, to find t and then for t's
  // entry with t's lock file (two pages), does it hold a change back (each
  // time as long as a lookup of the list alone reads, and the lock file's
  // pages); not while it reads t's definitions and counters.
  EXPECT_LE(pauses - changes, 2 * std::stoi(listReads) + 2) << "changes refused after the open read the table list";
}

// A process that has the file read-only (it takes no locks) keeps its
// database component open and asks it for the list of tables and whether
// table t exists, outside any statement, held after each of its reads in
// turn while a multi-user process drops or creates table d at each pause,
// which makes the list shorter or longer. The list the reader gets is one
// the file held, with t in it; never an error of a damaged file, nor t
// missing. It holds no change back.
TEST(VelqorimConcurrency, AReaderWithoutLocksListsTheTablesAcrossCatalogueChanges) {
  TStarted started;
  TSharedFile file(5, "CREATE TABLE d (id INTEGER, w VARCHAR(40))");
  TShortWaits waits;
  const std::vector<String> changes = {"DROP TABLE d", "CREATE TABLE d (id INTEGER, w VARCHAR(40))"};
  auto changer = ChangerPeer(file.Name, changes);
  ASSERT_EQ(changer->Ask('o'), "");
  disk::TPeer reader([&](disk::TPeer& p) {
    auto plan = std::make_shared<TReadPausingFile::TPlan>();
    SetDbFileFactory([&p, plan] { return std::make_unique<TReadPausingFile>(p, plan); });
    auto d = OpenDatabase("READER", file.Name, false);
    TVelqorimTable t(nullptr);
    t.SetDatabaseName("READER");
    t.SetTableName("t");
    ReadHeldAfterEachRead(p, *plan, 1000, *d, [&]() -> String {
      try {
        TStringList list;
        d->GetTablesList(list);
        String names;
        for (int i = 0; i < list.Count(); ++i) names += (i ? " " : "") + list[i];
        if (names != "t" && names != "t d" && names != "d t") return "listed " + names;
        return t.Exists() ? "t listed" : "t missing";
      } catch (const Exception& e) {
        return "error: " + e.Message;
      }
    });
  });
  ASSERT_EQ(reader.Receive(kHangGuardMs), "read-only");
  const auto [pauses, changed] = ChangeAtEachPause(reader, *changer, changes.size(), "t listed", "t listed");
  EXPECT_GT(pauses, 4) << "the reader read too little to be held within it";
  EXPECT_EQ(changed, pauses) << "the reader held changes back";
}

// A multi-user process that has the file read-only counts table t, held
// after each of its reads in turn (the file's header, the catalogue, t's
// definitions and counters, its rows), while another process changes the
// catalogue at each pause: it drops and creates another table, or changes
// t's shape. The reader is a program's, whose database component and query
// stay open while the query runs again for each count, or one that opens the
// file afresh for each. Whichever read the change falls after, the count is
// t's, or a refusal that says the file or the table is locked or changed;
// never an error of a damaged file. A change refused while the reader holds
// the catalogue is tried again at the next pause.
TEST(VelqorimConcurrency, AReadOnlyMultiUserReaderOutlastsCatalogueChanges) {
  TStarted started;
  constexpr int RowCount = 40;
  TShortWaits waits;
  RetryConfig().TablesLockTryCount = RetryConfig().ShortLockTryCount = 3;
  RetryConfig().TablesLockDelayMS = RetryConfig().ShortLockDelayMS = 10;
  struct TCase {
    const char* Name;
    std::vector<String> Changes;
    bool OfT;  // a change of t, which the reader holds from t's open to the count's end
    bool Kept;
  };
  const std::vector<String> dropAndCreate = {"DROP TABLE d", "CREATE TABLE d (id INTEGER, w VARCHAR(40))"};
  // A reader that keeps its components holds the catalogue or t at each of
  // its reads, so t's rebuild never lands within them: the next test holds
  // it where it lets go of the catalogue instead.
  const TCase cases[] = {
      {"another table dropped and created", dropAndCreate, false, true},
      {"another table dropped and created", dropAndCreate, false, false},
      {"its own table rebuilt", {"ALTER TABLE t ADD w INTEGER", "ALTER TABLE t DROP w"}, true, false}};
  for (const TCase& c : cases) {
    const bool kept = c.Kept;
    SCOPED_TRACE(String(c.Name) + (kept ? ", components kept open" : ", the file opened for each count"));
    TSharedFile file(RowCount, "CREATE TABLE d (id INTEGER, w VARCHAR(40))");
    auto changer = ChangerPeer(file.Name, c.Changes);
    ASSERT_EQ(changer->Ask('o'), "");
    disk::TPeer reader([&](disk::TPeer& p) {
      auto plan = std::make_shared<TReadPausingFile::TPlan>();
      SetDbFileFactory([&p, plan] { return std::make_unique<TReadPausingFile>(p, plan); });
      auto open = [&] { return OpenDatabase("READER", file.Name, true, true); };
      auto query = [] {
        auto q = std::make_unique<TVelqorimQuery>(nullptr);
        q->SetDatabaseName("READER");
        q->SQL().SetText("SELECT COUNT(*) FROM t");
        return q;
      };
      std::unique_ptr<TVelqorimDatabase> database = kept ? open() : nullptr;
      std::unique_ptr<TVelqorimQuery> keptQuery = kept ? query() : nullptr;
      bool readOnly = true;
      ReadHeldAfterEachRead(
          p, *plan, 1000, [&]() -> String { return readOnly ? "read-only" : "writable"; },
          [&]() -> String {
            try {
              std::unique_ptr<TVelqorimDatabase> fresh = kept ? nullptr : open();
              std::unique_ptr<TVelqorimQuery> freshQuery = kept ? nullptr : query();
              const TVelqorimDatabase& d = kept ? *database : *fresh;
              TVelqorimQuery& q = kept ? *keptQuery : *freshQuery;
              readOnly = d.Handle() != nullptr && d.Handle()->ReadOnly;
              q.Close();
              q.Open();
              return q.Fields()[0]->AsString();
            } catch (const Exception& e) {
              // A refusal for another's lock or change of the table, by its code.
              const String& m = e.Message;
              const size_t at = m.rfind(" - Native error: ");
              const int code = at == String::npos ? 0 : std::atoi(m.c_str() + at + 17);
              const bool refused = (code >= 20208 && code <= 20225) || code == 20230 || code == 20345;
              return refused ? "refused" : "error: " + m;
            }
          });
    });
    ASSERT_EQ(reader.Receive(kHangGuardMs), "read-only");
    const auto [pauses, changes] =
        ChangeAtEachPause(reader, *changer, c.Changes.size(), std::to_string(RowCount), "refused");
    EXPECT_GT(pauses, 12) << "the reader read too little to be held within it";
    // Refused while the reader holds the file's header, the catalogue or t;
    // a rebuild of t goes through only at the pauses before t's open.
    EXPECT_GT(changes, c.OfT ? 1 : pauses / 3) << "the changes were refused";
  }
}

// A program's multi-user reader that has the file read-only counts table t
// through its query kept open, held each time just after it let go of the
// catalogue's lock for the n-th time (n = 1, 2 ...): after a lookup of the
// table list, after reading t's entry. At each pause another process
// rebuilds t (its old pages are freed) and fills table d, whose new rows
// take the pages freed. Whichever pause it falls in, the count is t's or a
// refusal for t's change; the reader never follows t's old entry into pages
// another table took, which would read as a damaged file.
TEST(VelqorimConcurrency, AReadOnlyMultiUserReaderOutlastsItsTablesPagesTakenByAnother) {
  TStarted started;
  constexpr int RowCount = 40;
  TShortWaits waits;
  TSharedFile file(RowCount, "CREATE TABLE d (id INTEGER, w VARCHAR(200))");
  // Command 'a' rebuilds t with a column more, 'b' without it.
  auto changer = ScriptPeer(file.Name, "CHANGER", true, [](char c) {
    std::vector<String> change;
    if (c != 'a' && c != 'b') return change;
    change.push_back(c == 'a' ? "ALTER TABLE t ADD w INTEGER" : "ALTER TABLE t DROP w");
    for (int i = 0; i < 4; ++i) change.push_back("INSERT INTO d SELECT id, 'row of d' FROM t");
    return change;
  });
  ASSERT_EQ(changer->Ask('o'), "");
  disk::TPeer reader([&](disk::TPeer& p) {
    auto plan = std::make_shared<TReadPausingFile::TPlan>();
    SetDbFileFactory([&p, plan] { return std::make_unique<TReadPausingFile>(p, plan); });
    auto d = OpenDatabase("READER", file.Name, true, true);
    TVelqorimQuery q(nullptr);
    q.SetDatabaseName("READER");
    q.SQL().SetText("SELECT COUNT(*) FROM t");
    auto count = [&]() -> String {
      try {
        q.Close();
        q.Open();
        return q.Fields()[0]->AsString();
      } catch (const Exception& e) {
        const size_t at = e.Message.rfind(" - Native error: ");
        const int code = at == String::npos ? 0 : std::atoi(e.Message.c_str() + at + 17);
        return IsLockRefusal(code) ? String("refused") : "error: " + e.Message;
      }
    };
    count();
    p.Reply(d->Handle() != nullptr && d->Handle()->ReadOnly ? "read-only" : "writable");
    for (char c = p.Next(); c != 0; c = p.Next()) {
      plan->LetGo = 0;
      ++plan->PauseAfterLetGo;
      const String answer = count();
      p.Reply(answer);
    }
  });
  ASSERT_EQ(reader.Receive(kHangGuardMs), "read-only");
  int pauses = 0, rebuilds = 0;
  String answer = reader.Ask('q');
  for (; answer == "paused"; answer = reader.Ask('q')) {
    ++pauses;
    const String said = changer->Ask(rebuilds % 2 == 0 ? 'a' : 'b');
    if (said.starts_with("ok; ok")) ++rebuilds;
    answer = reader.Ask('g');
    EXPECT_TRUE(answer == std::to_string(RowCount) || answer == "refused") << "held after letting go " << pauses
                                                                             << " times: " << answer;
  }
  EXPECT_EQ(answer, std::to_string(RowCount));
  EXPECT_GE(pauses, 2) << "the reader let go of the catalogue too seldom to be held there";
  EXPECT_EQ(rebuilds, pauses) << "t was held against its rebuild while the reader held nothing of it";
}

// A process walks table t through a table component in index tid's order,
// restricted by a range or by a filter (on tid's column, or on another
// indexed column), and stands on a row that another process then deletes:
// the walk goes on from where that row stood to the rows after it, as an
// unrestricted walk does, instead of ending there or failing.
TEST(VelqorimConcurrency, ARestrictedWalkGoesOnPastARowAnotherProcessDeleted) {
  TStarted started;
  struct TCase {
    const char* View;
    bool Forward;
    const char* Rows;  // the ids the walk shows (the deleted one while it stood on it)
  };
  const char* up = "0 1 2 3 4 5 6 7 8 9";
  const char* down = "9 8 7 6 5 4 3 2 1 0";
  const TCase cases[] = {{"range", true, up},         {"range", false, down},
                         {"filter", true, up},        {"filter", false, down},
                         {"other index", true, up},   {"other index", false, down}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(String(c.View) + (c.Forward ? " forward" : " backward"));
    // v runs against id, so that tv's order is not the walk's.
    TSharedFile file(20, "UPDATE t SET v = 100 - id; CREATE INDEX tid ON t (id); CREATE INDEX tv ON t (v)");
    // The second row the walk shows is the one deleted while it stands there.
    const String deleted = c.Forward ? "1" : "8";
    auto deleter = ScriptPeer(file.Name, "DELETER", true, [&](char) {
      return std::vector<String>{"DELETE FROM t WHERE id = " + deleted};
    });
    auto d = OpenDatabase("WALKER", file.Name, true);
    TVelqorimTable t(nullptr);
    t.SetDatabaseName("WALKER");
    t.SetTableName("t");
    t.SetIndexName("tid");
    t.Open();
    if (String(c.View) == "range") {
      t.SetRange({0}, {9});
    } else {
      t.SetFilter(String(c.View) == "filter" ? "id < 10" : "v > 90");
      t.SetFiltered(true);
    }
    String rows;
    int shown = 0;
    for (c.Forward ? t.First() : t.Last(); !(c.Forward ? t.Eof() : t.Bof()); c.Forward ? t.Next() : t.Prior()) {
      rows += (rows.empty() ? "" : " ") + t.FieldByName("id")->AsString();
      if (++shown == 2) {
        ASSERT_EQ(deleter->Ask('d'), "ok");
      }
    }
    EXPECT_EQ(rows, c.Rows);
  }
}

// The processes that walk a table beside one that deletes its rows.
struct TWalker {
  const char* Name;
  bool MultiUser, ReadOnly;
};
const TWalker Walkers[] = {{"multi-user", true, false},
                           {"multi-user read-only", true, true},
                           {"read-only beside a single-user writer", false, false}};

// Database WALKER on File, opened as W walks it.
std::unique_ptr<TVelqorimDatabase> OpenWalker(const TWalker& W, const String& File) {
  auto d = OpenDatabase("WALKER", File, W.MultiUser, W.ReadOnly);
  EXPECT_EQ(d->Handle() != nullptr && d->Handle()->ReadOnly, W.ReadOnly || !W.MultiUser);
  return d;
}

// Table t of database WALKER through a table component, open in the order of
// index Index (physical without one).
std::unique_ptr<TVelqorimTable> OpenWalkerTable(const String& Index = "") {
  auto t = std::make_unique<TVelqorimTable>(nullptr);
  t->SetDatabaseName("WALKER");
  t->SetTableName("t");
  if (!Index.empty()) t->SetIndexName(Index);
  t->Open();
  return t;
}

// A process walks table t through a table component in physical order
// (First and Next, or Last and Prior) and stands on row Stand when another
// process deletes the rows around it, the whole pages about the walk's own
// among them, and may then fill freed pages again with rows of t or of
// another table. The walk goes on from where its row stood: every row that
// was there throughout comes, once and in order, and the end comes only at
// the table's end.
TEST(VelqorimConcurrency, APhysicalWalkGoesOnPastPagesAnotherProcessEmptied) {
  TStarted started;
  constexpr int Rows = 2000, Stand = 1000, Around = 500;
  const char* refills[] = {"", "INSERT INTO t SELECT id + 10000, v FROM t WHERE id < 400",
                           "INSERT INTO u SELECT id, v FROM t WHERE id < 400"};
  for (const TWalker& w : Walkers)
    for (const char* refill : refills)
      for (const bool forward : {true, false}) {
        SCOPED_TRACE(String(w.Name) + (forward ? " forward " : " backward ") + refill);
        TSharedFile file(Rows, "UPDATE t SET v = id; CREATE TABLE u (id INTEGER, v INTEGER)");
        auto deleter = ScriptPeer(file.Name, "DELETER", w.MultiUser, [&](char k) {
          if (k != 'd') return std::vector<String>{};
          std::vector<String> script{"DELETE FROM t WHERE id >= " + std::to_string(Stand - Around) +
                                     " AND id < " + std::to_string(Stand + Around)};
          if (*refill != 0) script.push_back(refill);
          return script;
        });
        ASSERT_EQ(deleter->Ask('o'), "");  // open first: a single-user writer holds the file
        auto d = OpenWalker(w, file.Name);
        auto walker = OpenWalkerTable();
        TVelqorimTable& t = *walker;
        String kept;
        std::set<int> seen;
        bool twice = false;
        for (forward ? t.First() : t.Last(); !(forward ? t.Eof() : t.Bof()); forward ? t.Next() : t.Prior()) {
          const int id = t.FieldByName("id")->AsInteger();
          twice = twice || !seen.insert(id).second;
          if (id < 10000) kept += (kept.empty() ? "" : " ") + std::to_string(id);
          if (id == Stand) {
            ASSERT_EQ(deleter->Ask('d'), *refill != 0 ? "ok; ok" : "ok");
          }
        }
        // The rows before the walk's place, then those that stayed beyond the deleted run.
        String expected;
        auto add = [&](int From, int To) {
          for (int id = From; forward ? id <= To : id >= To; id += forward ? 1 : -1)
            expected += (expected.empty() ? "" : " ") + std::to_string(id);
        };
        if (forward) {
          add(0, Stand);
          add(Stand + Around, Rows - 1);
        } else {
          add(Rows - 1, Stand);
          add(Stand - Around - 1, 0);
        }
        EXPECT_EQ(kept, expected);
        EXPECT_FALSE(twice) << "a row came twice";
      }
}

// A process walks table t through a table component in physical order and
// stands on row Stand, on one of the last pages of the file, when another
// process deletes every row from Cut on: the pages at the file's end go back
// and the file is cut short, the walk's page with it. The walk goes on from
// where its row stood: forward it ends, backward it goes on with the rows
// below Cut, each once.
TEST(VelqorimConcurrency, APhysicalWalkGoesOnPastItsPageCutOffTheFilesEnd) {
  TStarted started;
  constexpr int Rows = 200, Stand = 150, Cut = 100;
  for (const TWalker& w : Walkers)
    for (const bool forward : {true, false}) {
      SCOPED_TRACE(String(w.Name) + (forward ? " forward" : " backward"));
      // Rebuilt with a wide column: t's few rows a page are the file's last pages.
      TSharedFile file(Rows, "UPDATE t SET v = id; ALTER TABLE t ADD pad VARCHAR(1000)");
      auto deleter = ScriptPeer(file.Name, "DELETER", w.MultiUser, [&](char k) {
        return k == 'd' ? std::vector<String>{"DELETE FROM t WHERE id >= " + std::to_string(Cut)}
                        : std::vector<String>{};
      });
      ASSERT_EQ(deleter->Ask('o'), "");  // open first: a single-user writer holds the file
      auto d = OpenWalker(w, file.Name);
      auto walker = OpenWalkerTable();
      TVelqorimTable& t = *walker;
      String kept, expected;
      for (forward ? t.First() : t.Last(); !(forward ? t.Eof() : t.Bof()); forward ? t.Next() : t.Prior()) {
        const int id = t.FieldByName("id")->AsInteger();
        kept += (kept.empty() ? "" : " ") + std::to_string(id);
        if (id == Stand) {
          const auto before = std::filesystem::file_size(file.Name);
          ASSERT_EQ(deleter->Ask('d'), "ok");
          ASSERT_LT(std::filesystem::file_size(file.Name), before) << "the file kept its end";
        }
      }
      auto add = [&](int From, int To) {
        for (int id = From; forward ? id <= To : id >= To; id += forward ? 1 : -1)
          expected += (expected.empty() ? "" : " ") + std::to_string(id);
      };
      if (forward) {
        add(0, Stand);
      } else {
        add(Rows - 1, Stand);
        add(Cut - 1, 0);
      }
      EXPECT_EQ(kept, expected);
    }
}

// Ids as runs of consecutive ones, rising or falling: "0-99 5000 101-199".
String Runs(const std::vector<int>& Ids) {
  String s;
  for (size_t i = 0; i < Ids.size();) {
    size_t j = i + 1;
    const int step = j < Ids.size() && std::abs(Ids[j] - Ids[i]) == 1 ? Ids[j] - Ids[i] : 0;
    while (step != 0 && j < Ids.size() && Ids[j] - Ids[j - 1] == step) ++j;
    s += (s.empty() ? "" : " ") + std::to_string(Ids[i]) + (j - i > 1 ? "-" + std::to_string(Ids[j - 1]) : "");
    i = j;
  }
  return s;
}

// Offsets are in the walk's direction: +3 is a row ahead of the one stood on.
struct TWalkChange {
  const char* Name;
  int Row;       // the row changed, as an offset from Stand
  int MovedTo;   // 1: its key moved ahead of the walk, -1: behind it, 0: the row (and Also) deleted
  int Also = 0;  // another row deleted, as an offset, when not 0
};
const TWalkChange WalkChanges[] = {
    {"moved ahead", 0, 1},     {"moved behind", 0, -1}, {"a row behind moved ahead", -3, 1},
    {"deleted behind", -3, 0}, {"deleted ahead", 3, 0}, {"deleted with the next", 0, 0, 1}};
// One change a test, so that ctest runs them side by side.
class VelqorimWalkFromHandedKey : public ::testing::TestWithParam<int> {};

// A process walks table t (600 rows, several leaves of tid) through a table
// component in index tid's order (First and Next, or Last and Prior), shown
// whole, by a range of tid, or by a filter on v (indexed by another index, or
// by none), and stands on row Stand when another process changes a row on
// the walk's leaf: moves the key of that row or of one behind it, ahead of
// the walk or behind it, or deletes a row behind, one ahead, or that row
// with the next. The walk goes on from the key it handed out, reading the
// index as the file holds it now: every other row beyond it comes once and
// in order, no step fails, and the end comes only at the index's end. A
// moved row is not met again behind the walk; ahead of it, a walk that
// reads under locks (every multi-user open, the read-only one too) meets it
// once more at its new key, one that takes none (single-user beside a
// writer) passes it over as a row it handed out already.
TEST_P(VelqorimWalkFromHandedKey, AWalkInIndexOrderGoesOnFromTheKeyItHandedOut) {
  TStarted started;
  constexpr int Rows = 600, Stand = 72, Far = 5000;
  struct TView {
    const char* Name;
    const char* Index;  // besides tid
  };
  const TView views[] = {{"whole", ""},
                         {"range", ""},
                         {"filter on an indexed v", "; CREATE INDEX tv ON t (v)"},
                         {"filter on v", ""}};
  const TWalkChange& change = WalkChanges[GetParam()];
  for (const TWalker& w : Walkers)
    for (const TView& view : views)
      for (const bool forward : {true, false}) {
        SCOPED_TRACE(String(w.Name) + ", " + view.Name + (forward ? ", forward, " : ", backward, ") +
                     change.Name);
        TSharedFile file(Rows, String("UPDATE t SET v = id; CREATE INDEX tid ON t (id)") + view.Index);
        const int d = forward ? 1 : -1;
        const int row = Stand + d * change.Row;
        const int to = d * change.MovedTo * Far;
        const String sql =
            change.MovedTo != 0
                ? "UPDATE t SET id = " + std::to_string(to) + " WHERE id = " + std::to_string(row)
                : "DELETE FROM t WHERE id IN (" + std::to_string(row) + ", " +
                      std::to_string(change.Also != 0 ? Stand + d * change.Also : row) + ")";
        auto mover = ScriptPeer(file.Name, "MOVER", w.MultiUser, [&](char k) {
          return k == 'm' ? std::vector<String>{sql} : std::vector<String>{};
        });
        ASSERT_EQ(mover->Ask('o'), "");  // open first: a single-user writer holds the file
        auto db = OpenWalker(w, file.Name);
        auto walker = OpenWalkerTable("tid");
        TVelqorimTable& t = *walker;
        if (String(view.Name) == "range") {
          t.SetRange({-2 * Far}, {2 * Far});
        } else if (String(view.Name) != "whole") {
          t.SetFilter("v >= 0");
          t.SetFiltered(true);
        }
        std::vector<int> shown;
        for (forward ? t.First() : t.Last(); !(forward ? t.Eof() : t.Bof()); forward ? t.Next() : t.Prior()) {
          shown.push_back(t.FieldByName("id")->AsInteger());
          if (shown.back() == Stand) {
            ASSERT_EQ(mover->Ask('m'), "ok");
          }
        }
        // Every row in the walk's order, less those deleted ahead of it.
        std::vector<int> expected;
        for (int id = forward ? 0 : Rows - 1; id >= 0 && id < Rows; id += d) {
          const bool deletedAhead = change.MovedTo == 0 && d * (id - Stand) > 0 &&
                                    (id == row || (change.Also != 0 && id == Stand + d * change.Also));
          if (!deletedAhead) expected.push_back(id);
        }
        if (change.MovedTo == 1 && w.MultiUser) expected.push_back(to);
        EXPECT_EQ(Runs(shown), Runs(expected));
      }
}
INSTANTIATE_TEST_SUITE_P(Changes, VelqorimWalkFromHandedKey,
                         ::testing::Range(0, int(std::size(WalkChanges))));

// A process walks table t in index tid's order by a filter on v, which has
// an index of its own, and stands on the middle row when another process
// commits: rows inserted ahead of the walk, rows deleted behind it, a row
// moved from behind to ahead. The walk shows every row ahead once and in
// order (the moved row again where the walk reads under locks), and its steps after the commit read the filter's index about as
// often as a few walks of the whole table, not once a step.
TEST(VelqorimConcurrency, AFilteredWalkInAnotherIndexOrderStaysLinearAfterACommit) {
  TStarted started;
  constexpr int Rows = 400, Stand = 200, Far = 10000;
  for (const TWalker& w : Walkers)
    for (const bool forward : {true, false}) {
      SCOPED_TRACE(String(w.Name) + (forward ? ", forward" : ", backward"));
      TSharedFile file(Rows, "UPDATE t SET v = id; CREATE INDEX tid ON t (id); CREATE INDEX tv ON t (v)");
      const int d = forward ? 1 : -1;
      const String farther = forward ? " + " : " - ", behind = forward ? "id < 50" : "id >= 350";
      const int moved = forward ? 100 : 300;
      auto changer = ScriptPeer(file.Name, "CHANGER", w.MultiUser, [&](char k) {
        if (k != 'c') return std::vector<String>{};
        return std::vector<String>{"INSERT INTO t SELECT id" + farther + std::to_string(Far) + ", v FROM t",
                                   "DELETE FROM t WHERE " + behind,
                                   "UPDATE t SET id = " + std::to_string(d * Far / 2) + " WHERE id = " +
                                       std::to_string(moved)};
      });
      ASSERT_EQ(changer->Ask('o'), "");  // open first: a single-user writer holds the file
      auto db = OpenWalker(w, file.Name);
      auto walker = OpenWalkerTable("tid");
      TVelqorimTable& t = *walker;
      t.SetFilter("v >= 0");
      t.SetFiltered(true);
      std::vector<int> shown;
      int64_t read = -1;
      for (forward ? t.First() : t.Last(); !(forward ? t.Eof() : t.Bof()); forward ? t.Next() : t.Prior()) {
        shown.push_back(t.FieldByName("id")->AsInteger());
        if (shown.back() == Stand) {
          ASSERT_EQ(changer->Ask('c'), "ok; ok; ok");
          read = TVelqorimTableData::OtherOrderEntriesRead.load();
        }
      }
      ASSERT_GE(read, 0);
      read = TVelqorimTableData::OtherOrderEntriesRead.load() - read;
      std::vector<int> expected;
      for (int id = forward ? 0 : Rows - 1; id >= 0 && id < Rows; id += d) expected.push_back(id);
      if (w.MultiUser) expected.push_back(d * Far / 2);
      for (int id = forward ? 0 : Rows - 1; id >= 0 && id < Rows; id += d)
        expected.push_back(id + d * Far);
      EXPECT_EQ(Runs(shown), Runs(expected));
      // About 750 rows in the table and 550 steps after the commit.
      EXPECT_LT(read, 8 * Rows) << shown.size() << " rows shown";
    }
}

struct TDdlCase {
  const char* Ddl;
  const char* Before;  // what the file holds beyond table t (id, v) with its index tid
};
const TDdlCase DdlCases[] = {{"ALTER TABLE t ADD w INTEGER", ""},
                             {"ALTER TABLE t MODIFY v LARGEINT", ""},
                             {"ALTER TABLE t DROP w", "ALTER TABLE t ADD w INTEGER"},
                             {"CREATE INDEX tv ON t (v)", ""},
                             {"DROP INDEX t.tid; CREATE INDEX tid ON t (id)", ""}};
// One statement a test, so that ctest runs them side by side.
class VelqorimDdlHolds : public ::testing::TestWithParam<int> {};

// DDL on a table that two other processes use: a writer deletes rows,
// updates others and inserts new ones, one statement at a time, and a reader
// counts the table in a loop. The DDL waits for them and holds the table
// until it is done: every change the writer was told went through is in the
// table afterwards, through each index too, and the reader, counting as the
// changes go, never sees a change undone.
TEST_P(VelqorimDdlHolds, DDLHoldsItsTableAgainstOtherProcesses) {
  TStarted started;
  // Deletes of ids 500.., updates (v + 1) of ids 0.., inserts of ids 5000.. with v = 1000.
  constexpr int Rows = 1000, Changes = 30, Inserted = 1000;
  const TDdlCase& c = DdlCases[GetParam()];
  // Long waits: the other processes wait for the DDL rather than give up.
  TVelqorimRetryConfig saved = RetryConfig();
  RetryConfig().OpenTableTryCount = 3000;
  RetryConfig().OpenTableDelayMS = 20;
  RetryConfig().TablesLockTryCount = 3000;
  // The changes a count and a sum of v stand for: deletes, updates, inserts.
  struct TChanges {
    int64_t Deleted = 0, Updated = 0, Inserted = 0;
  };
  auto changesOf = [](int64_t Count, int64_t Sum) {
    TChanges c;
    c.Inserted = (Sum - Count) / (Inserted - 1);
    c.Updated = (Sum - Count) % (Inserted - 1);
    c.Deleted = Rows + c.Inserted - Count;
    return c;
  };
  {
    SCOPED_TRACE(c.Ddl);
    TSharedFile file(Rows, String("UPDATE t SET v = 1; CREATE INDEX tid ON t (id)") +
                               (*c.Before != 0 ? String("; ") + c.Before : String()));
    // The writer: 'g' makes the first changes, 'r' the rest; each answers
    // how many deletes, updates and inserts went through.
    disk::TPeer writer([&](disk::TPeer& p) {
      auto d = OpenDatabase("WRITER", file.Name, true);
      TVelqorimSQLProcessor processor;
      processor.DatabaseName = "WRITER";
      TChanges done;
      int next = 0;
      auto run = [&](const String& Sql, int64_t& Count) {
        if (Answer(processor, Sql, true).empty()) ++Count;
      };
      for (char cmd = p.Next(); cmd != 0; cmd = p.Next()) {
        for (const int last = cmd == 'g' ? 4 : Changes; next < last; ++next) {
          run("DELETE FROM t WHERE id = " + std::to_string(Rows / 2 + next), done.Deleted);
          run("UPDATE t SET v = v + 1 WHERE id = " + std::to_string(next), done.Updated);
          run("INSERT INTO t VALUES (" + std::to_string(5000 + next) + ", " + std::to_string(Inserted) + ")",
              done.Inserted);
        }
        p.Reply(std::to_string(done.Deleted) + " " + std::to_string(done.Updated) + " " +
                std::to_string(done.Inserted));
      }
    });
    // The reader: counts until told to stop, then answers how often it read
    // and the first answer that undid a change it had seen (none: "ok").
    disk::TPeer reader([&](disk::TPeer& p) {
      auto d = OpenDatabase("READER", file.Name, true);
      TVelqorimSQLProcessor processor;
      processor.DatabaseName = "READER";
      p.Next();
      int reads = 0;
      TChanges seen;
      String wrong = "ok";
      while (!p.Pending()) {
        const String rows = Answer(processor, "SELECT COUNT(*), SUM(v) FROM t", true);
        if (rows.starts_with("error")) continue;  // refused while the table is held
        ++reads;
        int64_t count = -1, sum = -1;
        char bar = 0;
        std::istringstream(rows) >> count >> bar >> sum;
        if (bar != '|' || sum < 0) {  // no sum: an empty table
          if (wrong == "ok") wrong = rows;
          continue;
        }
        const TChanges now = changesOf(count, sum);
        const bool back = now.Deleted < seen.Deleted || now.Updated < seen.Updated || now.Inserted < seen.Inserted;
        const bool beyond = now.Deleted > Changes || now.Updated > Changes || now.Inserted > Changes;
        if (wrong == "ok" && (back || beyond)) wrong = rows;
        seen = now;
      }
      p.Reply(std::to_string(reads) + " " + wrong);
    });
    disk::TPeer ddl([&](disk::TPeer& p) {
      auto d = OpenDatabase("DDL", file.Name, true);
      TVelqorimSQLProcessor processor;
      processor.DatabaseName = "DDL";
      p.Next();
      const String outcome = Answer(processor, c.Ddl, true);
      p.Reply(outcome.empty() ? "ok" : outcome);
    });
    ASSERT_EQ(writer.Ask('g'), "4 4 4");
    ASSERT_TRUE(reader.Send('r'));
    ASSERT_TRUE(ddl.Send('d'));
    ASSERT_TRUE(writer.Send('r'));
    EXPECT_EQ(ddl.Receive(300000), "ok");
    const String changed = writer.Receive(300000);
    ASSERT_TRUE(reader.Send('s'));
    const String read = reader.Receive(300000);
    EXPECT_TRUE(read.ends_with(" ok")) << "the reader saw " << read;
    TChanges done;
    std::istringstream(changed) >> done.Deleted >> done.Updated >> done.Inserted;
    ASSERT_GE(done.Deleted, 4) << changed;
    const String count = std::to_string(Rows - done.Deleted + done.Inserted);
    const String sum = std::to_string(Rows - done.Deleted + done.Updated + done.Inserted * Inserted);
    EXPECT_EQ(FreshProcessAnswers(file.Name, true,
                                  {"SELECT COUNT(*), SUM(v) FROM t", "SELECT COUNT(*) FROM t WHERE id >= 0",
                                   "SELECT COUNT(*) FROM t WHERE v >= 0"}),
              count + "|" + sum + "; " + count + "; " + count);
  }
  RetryConfig() = saved;
}

INSTANTIATE_TEST_SUITE_P(Statements, VelqorimDdlHolds, ::testing::Range(0, int(std::size(DdlCases))));

// A process reads table t through an index, meets the table held by another
// process (its INSERT is refused, so the row state it keeps stays where it
// was), and reads again after the other process rebuilt the table's indexes
// on pages it had read before: its answers are those of a fresh process, not
// of the index pages it kept in memory.
TEST(VelqorimConcurrency, ReadersFollowIndexesAnotherProcessRebuilt) {
  TStarted started;
  TShortWaits waits;
  const struct {
    const char* Change;
    const char* Query;
  } cases[] = {{"DROP INDEX t.tv; CREATE INDEX ti ON t (id)", "SELECT v FROM t WHERE id = 3"},
               {"DROP INDEX t.tv; CREATE INDEX tv ON t (id)", "SELECT v FROM t WHERE id >= 3"},
               {"DROP INDEX t.tv; CREATE INDEX tv ON t (v DESC)", "SELECT id FROM t WHERE v >= 97"},
               {"ALTER TABLE t ADD x INTEGER", "SELECT id FROM t WHERE v >= 97"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Change);
    TSharedFile file(5, "UPDATE t SET v = 100 - id; CREATE INDEX tv ON t (v)");
    auto reader = ScriptPeer(file.Name, "READER", true, [&](char Command) {
      if (Command == 'r')
        return std::vector<String>{"SELECT id FROM t WHERE v = 97", "SELECT COUNT(*) FROM t WHERE v >= 0"};
      if (Command == 'i') return std::vector<String>{"INSERT INTO t VALUES (9, 9)"};
      return std::vector<String>{c.Query};
    });
    // The other process: 'h' holds t (an exclusive open), 'l' lets go of it, 'c' changes it.
    disk::TPeer changer([&](disk::TPeer& p) {
      auto d = OpenDatabase("CHANGER", file.Name, true);
      std::unique_ptr<TVelqorimTable> held;
      TVelqorimSQLProcessor processor;
      processor.DatabaseName = "CHANGER";
      for (char command = p.Next(); command != 0; command = p.Next()) {
        if (command == 'h') {
          held = std::make_unique<TVelqorimTable>(nullptr);
          held->SetDatabaseName("CHANGER");
          held->SetTableName("t");
          held->SetExclusive(true);
          held->Open();
        } else if (command == 'l') {
          held.reset();
        } else {
          const String outcome = Answer(processor, c.Change, true);
          if (!outcome.empty()) {
            p.Reply(outcome);
            continue;
          }
        }
        p.Reply("ok");
      }
    });
    ASSERT_EQ(reader->Ask('r'), "3; 5");
    ASSERT_EQ(changer.Ask('h'), "ok");
    EXPECT_TRUE(reader->Ask('i').ends_with("Table is locked - Native error: 20209"));
    ASSERT_EQ(changer.Ask('l'), "ok");
    ASSERT_EQ(changer.Ask('c'), "ok");
    EXPECT_EQ(reader->Ask('q'), FreshProcessAnswers(file.Name, true, {c.Query}));
  }
}

// An autocommit INSERT that meets another process's open transaction on its
// table waits for the table's write lock as long as the write-lock setting
// says (not the read lock's), and goes through once the transaction commits.
// Here the write lock waits long and the read lock short: an INSERT that
// waited by the read lock's setting is refused before the commit comes.
TEST(VelqorimConcurrency, InsertWaitsForTheWriteLockAsItsSettingSays) {
  TStarted started;
  TShortWaits waits;
  RetryConfig().WriteLockTryCount = 30000;
  TSharedFile file(5, "CREATE INDEX tid ON t (id)");
  auto holder = ScriptPeer(file.Name, "HOLDER", true, [](char Command) {
    if (Command == 'b') return std::vector<String>{"START TRANSACTION", "INSERT INTO t VALUES (10, 1)"};
    return std::vector<String>{"COMMIT"};
  });
  auto writer = ScriptPeer(file.Name, "WRITER", true, [](char) {
    return std::vector<String>{"INSERT INTO t VALUES (11, 2)", "SELECT COUNT(*) FROM t WHERE id >= 10"};
  });
  ASSERT_EQ(holder->Ask('b'), "ok; ok");
  ASSERT_TRUE(writer->Send('i'));
  // Long enough for the writer to meet the lock: its answer must not come yet.
  ::usleep(300000);
  ASSERT_EQ(holder->Ask('c'), "ok");
  EXPECT_EQ(writer->Receive(300000), "ok; 2");
}

// A file whose first write, once Armed, waits for the peer's next command
// (after saying "holding"): the process is then inside its commit, with the
// file header's lock held.
class TCommitPausingFile : public FaultyDbFile {
 public:
  TCommitPausingFile(disk::TPeer& Peer, std::shared_ptr<bool> Armed) : FPeer(Peer), FArmed(std::move(Armed)) {}
  int Write(const void* Buffer, int64_t Count, int64_t Position, int64_t& Done) override {
    if (*FArmed) {
      *FArmed = false;
      FPeer.Reply("holding");
      FPeer.Next();
    }
    return FaultyDbFile::Write(Buffer, Count, Position, Done);
  }

 private:
  disk::TPeer& FPeer;
  std::shared_ptr<bool> FArmed;
};

// A file whose first refused lock, once Armed, lets the holder go on.
class TLockRefusalSignal : public FaultyDbFile {
 public:
  TLockRefusalSignal(disk::TPeer& Holder, std::shared_ptr<bool> Armed) : FHolder(Holder), FArmed(std::move(Armed)) {}
  int Lock(int64_t Offset, int64_t Count, bool Write) override {
    const int rc = FaultyDbFile::Lock(Offset, Count, Write);
    if (rc != 0 && *FArmed) {
      *FArmed = false;
      FHolder.Send('g');
    }
    return rc;
  }

 private:
  disk::TPeer& FHolder;
  std::shared_ptr<bool> FArmed;
};

// A DROP TABLE that does not get the file header's lock, held by another
// process's commit, within its tries (one here) is refused and leaves the
// table whole, even when that commit ends while the DROP goes on (the holder
// goes on at the DROP's first refused lock). The holder's commit is kept, and
// the table drops once nothing holds the file.
TEST(VelqorimConcurrency, ADropRefusedForAHeldFileLeavesTheTable) {
  TStarted started;
  TSharedFile file(30, "CREATE TABLE u (id INTEGER)");
  disk::TPeer holder([&](disk::TPeer& p) {
    auto armed = std::make_shared<bool>(false);
    SetDbFileFactory([&p, armed] { return std::make_unique<TCommitPausingFile>(p, armed); });
    auto d = OpenDatabase("HOLDER", file.Name, true);
    p.Next();
    *armed = true;
    Exec("HOLDER", "INSERT INTO u VALUES (1)");
    p.Reply("committed");
    p.Next();
  });
  auto armed = std::make_shared<bool>(false);
  SetDbFileFactory([&holder, armed] { return std::make_unique<TLockRefusalSignal>(holder, armed); });
  auto d = OpenDatabase("DROPPER", file.Name, true);
  ASSERT_EQ(holder.Ask('c'), "holding");
  *armed = true;
  const int headerTries = std::exchange(RetryConfig().ShortLockTryCount, 1);
  const String error = ErrorOf([&] { Exec("DROPPER", "DROP TABLE t"); });
  RetryConfig().ShortLockTryCount = headerTries;
  const bool signalled = !*armed;
  if (!signalled) holder.Send('g');
  EXPECT_EQ(holder.Receive(kHangGuardMs), "committed");
  SetDbFileFactory(nullptr);
  ASSERT_TRUE(signalled) << "the DROP met no refused lock: " << error;
  EXPECT_NE(error, "");
  EXPECT_EQ(error.find(" - Native error: "), error.rfind(" - Native error: ")) << error;
  EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(Rows("DROPPER", "SELECT COUNT(*) FROM t"), "30\n"); }), "") << error;
  d.reset();
  EXPECT_EQ(FreshProcessAnswers(file.Name, true, {"SELECT COUNT(*) FROM t", "SELECT COUNT(*) FROM u"}), "30; 1");
  d = OpenDatabase("DROPPER", file.Name, true);
  EXPECT_EQ(ErrorOf([&] { Exec("DROPPER", "DROP TABLE t"); }), "");
  EXPECT_EQ(NativeErrorOf([&] { Rows("DROPPER", "SELECT COUNT(*) FROM t"); }), 10303);
}

// A SELECT's result read to its end no longer holds its tables: while its
// reader keeps it open, idle, another process's or another session's ALTER
// and DROP of its table go through, and the reader still reads its rows.
TEST(VelqorimConcurrency, AResultReadToItsEndLetsItsTablesGo) {
  TStarted started;
  TShortWaits waits;
  // The reader's result: opened, read to its end, then read again when told.
  auto reader = [](const String& Name) {
    auto q = std::make_unique<TVelqorimQuery>(nullptr);
    q->SetDatabaseName(Name);
    q->SQL().SetText("SELECT id, v FROM t WHERE id >= 0 ORDER BY id DESC");
    q->Open();
    return q;
  };
  auto readThrough = [](TVelqorimQuery& Q) {
    String s;
    for (Q.First(); !Q.Eof(); Q.Next()) s += Q.Fields()[0]->AsString() + " ";
    return s;
  };
  for (const bool otherProcess : {true, false}) {
    SCOPED_TRACE(otherProcess ? "another process" : "another session");
    TSharedFile file(4);
    std::unique_ptr<disk::TPeer> peer;
    std::unique_ptr<TVelqorimDatabase> readerDatabase;
    std::unique_ptr<TVelqorimQuery> result;
    if (otherProcess) {
      peer = std::make_unique<disk::TPeer>([&](disk::TPeer& p) {
        auto d = OpenDatabase("READER", file.Name, true);
        auto q = reader("READER");
        for (char c = p.Next(); c != 0; c = p.Next()) p.Reply(readThrough(*q));
      });
      EXPECT_EQ(peer->Ask('r'), "3 2 1 0 ");
    } else {
      readerDatabase = OpenDatabase("READER", file.Name, true);
      result = reader("READER");
      EXPECT_EQ(readThrough(*result), "3 2 1 0 ");
    }
    auto d = OpenDatabase("DDL", file.Name, true);
    EXPECT_EQ(ErrorOf([&] { Exec("DDL", "ALTER TABLE t ADD (w INTEGER)"); }), "");
    EXPECT_EQ(Rows("DDL", "SELECT COUNT(w), COUNT(*) FROM t"), "0|4\n");
    EXPECT_EQ(ErrorOf([&] { Exec("DDL", "DROP TABLE t"); }), "");
    EXPECT_EQ(otherProcess ? peer->Ask('r') : readThrough(*result), "3 2 1 0 ");
  }
}

}  // namespace

namespace {

constexpr int kLongTableRows = 20000;

// The reading side of the tests below: a process that has the file read-only
// (it takes no locks) sums the table twice, and says how many reads of the
// file the second SUM took ("read-only <reads>"). At each 'q' it sums again,
// held after half as many reads when Held, and answers "<reads> <rows>".
void SumsTheTable(disk::TPeer& p, const String& File, bool Held) {
  auto plan = std::make_shared<TReadPausingFile::TPlan>();
  SetDbFileFactory([&p, plan] { return std::make_unique<TReadPausingFile>(p, plan); });
  auto d = OpenDatabase("READER", File, false);
  TVelqorimSQLProcessor processor;
  processor.DatabaseName = "READER";
  const String sql = "SELECT COUNT(*), SUM(v) FROM t";
  Answer(processor, sql, true);
  plan->Reads = 0;
  Answer(processor, sql, true);
  const int still = plan->Reads;
  p.Reply(String(d->Handle() != nullptr && d->Handle()->ReadOnly ? "read-only " : "writable ") +
          std::to_string(still));
  for (char c = p.Next(); c != 0; c = p.Next()) {
    plan->Reads = 0;
    plan->PauseAfter = Held ? still / 2 : 0;
    String rows = Answer(processor, sql, true);
    plan->PauseAfter = 0;
    if (rows.ends_with("\n")) rows.pop_back();
    p.Reply(std::to_string(plan->Reads) + " " + rows);
  }
}

// The reads a SUM of the reader took on a file that stood still.
int StillReads(disk::TPeer& Reader) {
  std::istringstream said(Reader.Receive(kHangGuardMs));
  String mode;
  int still = 0;
  said >> mode >> still;
  EXPECT_EQ(mode, "read-only");
  return still;
}

// A reader's answer: its count of reads, and its rows.
std::pair<int, String> ReadsAndRows(const String& Answered) {
  std::istringstream in(Answered);
  int reads = 0;
  String rows;
  in >> reads;
  std::getline(in >> std::ws, rows);
  return {reads, rows};
}

// A SUM of a reader without locks reads each cached page's stamp once, not
// at each of its uses (a table of 20,000 rows takes far fewer reads than it
// has rows). A commit of another process that changes a page the SUM has
// used ends its try at once: the SUM held halfway while the commit is made
// answers, from the new commit, after far fewer reads than two whole SUMs.
TEST(VelqorimConcurrency, AReadOnlyQueryEndsATryACommitOvertookAtOnce) {
  TStarted started;
  TSharedFile file(kLongTableRows);
  auto writer = ScriptPeer(file.Name, "WRITER", true, [&](char c) {
    if (c != 'c') return std::vector<String>{};
    return std::vector<String>{"UPDATE t SET v = v + 1 WHERE id = 0 OR id = " + std::to_string(kLongTableRows - 1)};
  });
  ASSERT_EQ(writer->Ask('o'), "");
  disk::TPeer reader([&](disk::TPeer& p) { SumsTheTable(p, file.Name, true); });
  const int still = StillReads(reader);
  EXPECT_LT(still, kLongTableRows / 5) << "a SUM read the file once per row or more";
  ASSERT_EQ(reader.Ask('q'), "paused");
  ASSERT_EQ(writer->Ask('c'), "ok");
  const auto [reads, rows] = ReadsAndRows(reader.Ask('g'));
  EXPECT_EQ(rows, std::to_string(kLongTableRows) + "|2");
  EXPECT_LT(reads, still * 7 / 4) << "the try the commit overtook read on: " << reads << " reads, " << still
                                  << " for one SUM";
}

// The same reader beside a multi-user process that commits about every 70 ms
// (each commit adds 1 to two rows far apart): the refusal, or an answer of one
// commit (an even sum), comes after fewer reads than all the tries'
// whole reads of the table.
TEST(VelqorimConcurrency, AReadOnlyQueryBesideAWriterEndsEachTryItCannotFinish) {
  TStarted started;
  constexpr int Rows = kLongTableRows;
  TSharedFile file(Rows);
  disk::TPeer writer([&](disk::TPeer& p) {
    auto d = OpenDatabase("WRITER", file.Name, true);
    TVelqorimSQLProcessor processor;
    processor.DatabaseName = "WRITER";
    p.Reply("open");
    p.Next();  // go
    int commits = 0;
    for (; !p.Pending(); ++commits) {
      const int a = (commits * 37) % (Rows / 2);
      Answer(processor,
             "UPDATE t SET v = v + 1 WHERE id = " + std::to_string(a) + " OR id = " + std::to_string(a + Rows / 2),
             true);
      std::this_thread::sleep_for(std::chrono::milliseconds(70));
    }
    p.Next();
    p.Reply(std::to_string(commits));
  });
  ASSERT_EQ(writer.Receive(kHangGuardMs), "open");
  disk::TPeer reader([&](disk::TPeer& p) { SumsTheTable(p, file.Name, false); });
  const int still = StillReads(reader);
  ASSERT_TRUE(writer.Send('g'));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few commits before the reader starts
  const auto [reads, rows] = ReadsAndRows(reader.Ask('q'));
  const String commits = writer.Ask('s');
  const int tries = std::max(RetryConfig().OpenTableTryCount, 1);
  // Fewer than every try reading the whole table: how far each try gets before a commit overtakes it
  // depends on how the machine shares its time between the two processes, not on the engine.
  EXPECT_LT(reads, tries * still)
      << "one SUM read " << still << " times, beside the writer (" << commits << " commits) " << reads
      << " times: " << rows;
  EXPECT_LT(still, Rows / 5) << "a SUM read the file once per row or more";
  if (!rows.starts_with("error: ")) {
    ASSERT_TRUE(rows.starts_with(std::to_string(Rows) + "|")) << rows;
    EXPECT_EQ(std::stoll(rows.substr(rows.find('|') + 1)) % 2, 0) << "rows of two commits: " << rows;
  } else {
    EXPECT_NE(rows.find("Database is locked"), String::npos) << rows;
  }
}

// Statements that read the file's page count: a drop frees its table's page
// chains, and a read of a BLOB larger than a page follows its list of pages.
struct THeaderCountCase {
  const char* Name;
  std::vector<const char*> Statements;
  const char* Answers;  // of the round's statements, joined
};

// A process runs a case's statements again and again while another process
// inserts into t, one commit after another, each holding the file's header
// while it writes: a statement that meets the header held waits for it, as a
// commit does, and goes through; none is refused at once (20236).
TEST(VelqorimConcurrency, StatementsWaitForTheHeaderAnotherProcessCommitsUnder) {
  TStarted started;
  // Letters that do not compress into one page.
  String text;
  for (uint32_t i = 0, r = 12345; i < 30000; ++i) text += static_cast<char>('a' + (r = r * 1103515245 + 12345) % 26);
  const THeaderCountCase cases[] = {
      {"a drop", {"DROP TABLE x", "CREATE TABLE x (id INTEGER)"}, ""},
      {"a read of a large BLOB", {"SELECT LENGTH(m) FROM b"}, "30000\n"}};
  for (const THeaderCountCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSharedFile file(300, "CREATE TABLE x (id INTEGER); CREATE TABLE b (m MEMO); INSERT INTO b VALUES ('" + text + "')");
    disk::TPeer writer([&](disk::TPeer& p) {
      auto d = OpenDatabase("WRITER", file.Name, true);
      TVelqorimSQLProcessor processor;
      processor.DatabaseName = "WRITER";
      p.Reply("open");
      int commits = 0;
      String failure;
      for (; !p.Pending(); ++commits) {
        const String answer = Answer(processor, "INSERT INTO t VALUES (1, 1)", true);
        if (!answer.empty() && failure.empty()) failure = answer;
      }
      p.Next();
      p.Reply(std::to_string(commits) + " " + failure);
    });
    ASSERT_EQ(writer.Receive(kHangGuardMs), "open");
    auto d = OpenDatabase("CHANGER", file.Name, true);
    TVelqorimSQLProcessor processor;
    processor.DatabaseName = "CHANGER";
    String failure;
    for (int round = 0; round < 1000 && failure.empty(); ++round) {
      String answers;
      for (const char* sql : c.Statements) answers += Answer(processor, sql, true);
      if (answers != c.Answers) failure = "round " + std::to_string(round) + ": " + answers;
    }
    const String commits = writer.Ask('s');
    EXPECT_EQ(failure, "") << "the other process's commits meanwhile: " << commits;
    EXPECT_GT(std::stoi(commits), 0) << commits;
  }
}

}  // namespace
