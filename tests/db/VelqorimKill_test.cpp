// Processes that die while they change a database file through the SQL
// processor: a commit is all or nothing on the file, whatever write the
// process dies at, and nothing of a transaction reaches the file before its
// commit. Each file is checked by a fresh process.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "db/storage/VelqorimDbFile.h"
#include "db/storage/VelqorimDiskEngine.h"
#include "tests/db/KillWorkload.h"
#include "tests/db_sql/DbTestUtil.h"
#include "tests/db_storage/ForkPeer.h"

namespace {

using namespace killwork;

std::optional<std::vector<char>> ReadBytes(const String& Path) {
  std::ifstream in(Path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  std::vector<char> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void WriteBytes(const String& Path, const std::optional<std::vector<char>>& Bytes) {
  ::unlink(Path.c_str());
  if (!Bytes) return;
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(Bytes->data(), static_cast<std::streamsize>(Bytes->size()));
}

struct TKillFile {
  TKillFile() : Name(GetTempDir() + "/velqorim-kill-" + std::to_string(::getpid()) + ".vdb") {}
  ~TKillFile() {
    ::unlink(Name.c_str());
    ::unlink((Name + ".undo").c_str());
  }
  std::vector<char> Bytes() const { return ReadBytes(Name).value_or(std::vector<char>{}); }
  void Put(const std::vector<char>& Bytes) const { Put({Bytes, std::nullopt}); }
  // The database file and its undo file, as a process left them.
  struct TState {
    std::vector<char> Database;
    std::optional<std::vector<char>> Undo;
  };
  TState State() const { return {Bytes(), ReadBytes(Name + ".undo")}; }
  void Put(const TState& State) const {
    WriteBytes(Name, State.Database);
    WriteBytes(Name + ".undo", State.Undo);
  }
  String Name;
};

// A transaction of the workload over the first rows of a new file: three
// inserts, an update, a delete and the counter.
TTransaction SweepTransaction() {
  TTransaction t;
  t.No = 1;
  for (int64_t id : {1000, 1001, 1002}) t.Inserts.push_back({id, TRow{"n" + std::to_string(id % 37), "new" + std::to_string(id)}});
  t.UpdateId = 5;
  t.UpdatePayload = "updated";
  t.DeleteId = 9;
  return t;
}

// The process dies at each write of one transaction in turn, from its first
// statement to the end of its COMMIT, with the processor keeping its tables
// open between statements as it does: a fresh process then finds the file
// as before the transaction or with all of it, and with all of it once the
// COMMIT returned.
TEST(VelqorimKill, DeathAtEveryWriteOfATransaction) {
  TStarted started;
  // In design mode too, where unlocks of ranges not held pass.
  for (const bool design : {false, true}) {
    SCOPED_TRACE(design ? "design mode" : "run mode");
    TKillFile file;
    const TRows before = CreateFile(file.Name, 120);
    const std::vector<char> base = file.Bytes();
    const TTransaction t = SweepTransaction();
    bool finished = false;
    int points = 0, applied = 0;
    for (int n = 0; !finished && n < 2000; ++n) {
      SCOPED_TRACE(n);
      file.Put(base);
      const String outcome = InChild([&]() -> String {
        auto death = std::make_shared<int>(-1);
        SetDbFileFactory([death] {
          auto f = std::make_unique<FaultyDbFile>();
          f->SharedWritesUntilDeath = death;
          return f;
        });
        DesignTimeFlag = design;
        auto d = OpenFile("KILLSWEEP", file.Name);
        TVelqorimSQLProcessor p;
        p.DatabaseName = "KILLSWEEP";
        *death = n;
        String current;
        try {
          for (const String& sql : t.Statements()) {
            current = sql;
            RunSql(p, sql);
          }
          current.clear();
        } catch (const Exception&) {
          // The process is dead here: what reached the file is all there is.
        }
        return *death != 0 ? String("finished") : "died in " + current;
      });
      ASSERT_TRUE(outcome == "finished" || outcome.rfind("died", 0) == 0) << outcome;
      finished = outcome == "finished";
      const String check = CheckInChild(file.Name, before, &t);
      ASSERT_TRUE(check == "ok" || check == "applied") << check << " (" << outcome << ")";
      if (finished) {
        EXPECT_EQ(check, "applied");
      }
      ++points;
      applied += check == "applied";
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(points - applied, 1);
    std::printf("death sweep (%s): %d writes, the transaction whole after %d of them\n",
                design ? "design mode" : "run mode", points - 1, applied);
  }
}

// Whether the file header of Database says a commit is being written.
bool CommitWriting(const std::vector<char>& Database) {
  return Database.size() >= sizeof(TVelqorimDBHeader) &&
         static_cast<uint8_t>(Database[offsetof(TVelqorimDBHeader, WriteChangesState)]) == VelqorimCommitWriting;
}

// Opens File and runs Statements in a child whose files die after Writes
// writes (counted from the open on with CountOpen, else from the first
// statement), the write the death stops landing half with Tear: "finished"
// or "died".
String RunUntilDeath(const String& File, int Writes, bool Tear, bool CountOpen,
                     const std::vector<String>& Statements) {
  return InChild([&]() -> String {
    auto death = std::make_shared<int>(-1);
    auto tear = std::make_shared<bool>(Tear);
    SetDbFileFactory([death, tear] {
      auto f = std::make_unique<FaultyDbFile>();
      f->SharedWritesUntilDeath = death;
      f->TearWriteAtDeath = tear;
      return f;
    });
    if (CountOpen) *death = Writes;
    try {
      auto d = OpenFile("KILLRUN", File);
      TVelqorimSQLProcessor p;
      p.DatabaseName = "KILLRUN";
      if (!CountOpen) *death = Writes;
      for (const String& sql : Statements) RunSql(p, sql);
    } catch (const Exception&) {
      // The process is dead here: what reached the files is all there is.
    }
    return *death != 0 ? "finished" : "died";
  });
}

// The tables of File, sorted, as a process that opens it ReadOnly (which
// puts nothing right) or for writing (which drops what an unfinished change
// of a table's structure left) finds them; with the old or the new shape of
// table t when it is there.
String TablesAfterAlter(const String& File, bool ReadOnly) {
  return InChild([&]() -> String {
    auto d = OpenFile("KILLLIST", File, false, ReadOnly);
    TStringList list;
    d->GetTablesList(list);
    std::vector<String> tables;
    for (int i = 0; i < list.Count(); ++i) tables.push_back(list[i]);
    std::sort(tables.begin(), tables.end());
    String names;
    for (const String& name : tables) names += (names.empty() ? "" : " ") + name;
    if (std::find(tables.begin(), tables.end(), "t") == tables.end()) return names;
    TVelqorimTable t(nullptr);
    t.SetDatabaseName("KILLLIST");
    t.SetTableName("t");
    t.Open();
    return names + (t.FindField("w") != nullptr ? ", new" : ", old");
  });
}

// A process dies at each write of an ALTER TABLE in turn, from its first to
// its last. The next process to open the file finds table t whole under its
// name, with the old columns or with the new one (every row, both indexes
// listing them, the counter right), and nothing else of the change left in
// the list of tables; the change is there once the ALTER returned. Where
// the death first left the half-built new table, and where it first left the
// old one beside the new, the process that drops it dies in turn at each of
// its writes, with the same outcome for the process after it. The deaths are
// dealt to AlterShards test cases (every AlterShards-th write each), which run
// apart; the first two sweep the deaths of the dropping process.
constexpr int AlterShards = 8;

class VelqorimKillAlter : public ::testing::TestWithParam<int> {};

TEST_P(VelqorimKillAlter, DeathAtEveryWriteOfAnAlter) {
  TStarted started;
  TKillFile file;
  const TRows before = CreateFile(file.Name, 3);
  const std::vector<char> base = file.Bytes();
  // Empty when the file holds t whole, old or new, and only t and ctr.
  auto check = [&](String& Shape) -> String {
    const String rows = CheckInChild(file.Name, before, nullptr);
    if (rows != "ok") return rows;
    Shape = TablesAfterAlter(file.Name, false);
    return Shape == "ctr t, old" || Shape == "ctr t, new" ? "" : "tables " + Shape;
  };
  bool finished = false;
  int points = 0, changed = 0;
  std::set<String> swept;
  for (int n = GetParam() + 1; !finished && n < 5000; n += AlterShards) {
    SCOPED_TRACE(n);
    file.Put(base);
    const String outcome = RunUntilDeath(file.Name, n, false, false, {"ALTER TABLE t ADD w INTEGER"});
    ASSERT_TRUE(outcome == "finished" || outcome == "died") << outcome;
    finished = outcome == "finished";
    // What the death left, before anyone put it right.
    const String left = finished ? String() : TablesAfterAlter(file.Name, true);
    const String kind = left.find("NEW_") != String::npos    ? "NEW_"
                        : left.find("DROP_") != String::npos ? "DROP_"
                                                             : "";
    if (kind == (GetParam() == 0 ? "NEW_" : GetParam() == 1 ? "DROP_" : "-") && swept.insert(kind).second) {
      SCOPED_TRACE("the process dropping what the death left behind dies: " + left);
      const TKillFile::TState state = file.State();
      bool dropped = false;
      for (int m = 1; !dropped && m < 2000; ++m) {
        SCOPED_TRACE(m);
        file.Put(state);
        dropped = RunUntilDeath(file.Name, m, false, true, {}) == "finished";
        String shape;
        ASSERT_EQ(check(shape), "");
      }
      file.Put(state);
    }
    String shape;
    ASSERT_EQ(check(shape), "");
    if (finished) {
      EXPECT_EQ(shape, "ctr t, new");
    }
    ++points;
    changed += shape == "ctr t, new";
  }
  EXPECT_TRUE(finished);
  if (GetParam() < 2) {
    EXPECT_EQ(swept.size(), 1u);
  }
  EXPECT_GT(points - changed, 1);
  std::printf("death sweep, shard %d of %d: %d deaths, the change whole after %d of them\n", GetParam() + 1,
              AlterShards, points - 1, changed);
}

INSTANTIATE_TEST_SUITE_P(Shards, VelqorimKillAlter, ::testing::Range(0, AlterShards));

// Opens File in each way in turn, closing it between, and checks it as
// CheckOpen does: "ok" for the rows before Pending, "applied" for those after
// it, else what is wrong. While a commit is left to undo, a read-only open
// must refuse (20344) before the others open the file for writing.
String CheckEveryOpen(const String& File, const TRows& Committed, const TTransaction& Pending) {
  String answer;
  auto check = [&](const char* Mode, bool MultiUser, bool ReadOnly) -> String {
    const String name = String("KILLCHECK") + (MultiUser ? "M" : "S") + (ReadOnly ? "R" : "W");
    try {
      auto d = OpenFile(name, File, MultiUser, ReadOnly);
      if (d->Handle() != nullptr && d->Handle()->RepairNeeded) return String(Mode) + ": the file asks for repair";
      bool applied = false;
      const String problem = CheckOpen(name, Committed, &Pending, applied);
      if (!problem.empty()) return String(Mode) + ": " + problem;
      const String found = applied ? "applied" : "ok";
      if (!answer.empty() && found != answer) return String(Mode) + ": " + found + " after " + answer;
      answer = found;
      return "";
    } catch (const Exception& e) {
      return String(Mode) + ": error: " + e.Message;
    }
  };
  if (CommitWriting(ReadBytes(File).value_or(std::vector<char>{}))) {
    const String refusal = check("read-only", false, true);
    if (refusal.find("20344") == String::npos) return "bad: read-only open while the undo is unfinished: " + refusal;
  }
  for (const String& problem :
       {check("multi-user", true, false), check("read-only", false, true), check("single-user", false, false)})
    if (!problem.empty()) return "bad: " + problem;
  return answer;
}

// A process dies at each write of a transaction in turn, from its first
// statement to the end of its COMMIT: its INSERTs add BLOB pages that grow
// the file, its UPDATE replaces a BLOB, and its COMMIT frees the BLOB pages of
// a row it inserted and deleted again, the last of the file, which shortens
// it. Where that
// leaves a commit to undo, the process that opens the file next dies in turn
// at each of its writes (undoing and after), once after the whole write and
// once within it (half the write lands). Then a read-only open refuses while
// the undo is unfinished, and a multi-user, a read-only and a single-user
// open each find every committed row, the counter equal to COUNT(*), and both
// indexes listing the rows a scan finds. The first deaths are dealt to
// UndoShards test cases (every UndoShards-th write each), which run apart.
constexpr int UndoShards = 16;
class VelqorimKillUndo : public ::testing::TestWithParam<int> {};

TEST_P(VelqorimKillUndo, DeathWhileUndoingTheCommitOfADeadProcess) {
  TStarted started;
  TKillFile file;
  std::mt19937 rng(11);
  TRows before;
  for (int64_t id = 0; id < 12; ++id) before[id] = TRow{"n" + std::to_string(id % 5), RandomWord(rng, 20, 60)};
  CreateFile(file.Name, before, TFileLayout{"MEMO", 4096, 2, 8});
  const std::vector<char> base = file.Bytes();
  TTransaction t;
  t.No = 1;
  t.Inserts.push_back({1000, TRow{"n0", RandomWord(rng, 3000, 3000)}});
  t.Inserts.push_back({1001, TRow{"n1", RandomWord(rng, 12000, 12000)}});
  t.UpdateId = 3;
  t.UpdatePayload = RandomWord(rng, 40, 40);
  t.DeleteId = 1001;
  const std::vector<String> statements = t.Statements();

  bool finished = false, extended = false, shortened = false;
  size_t largest = 0;
  int firstPoints = 0, undone = 0, secondPoints = 0, applied = 0;
  for (int k = GetParam(); !finished && k < 2000; k += UndoShards) {
    SCOPED_TRACE("first death after " + std::to_string(k) + " writes");
    file.Put(base);
    finished = RunUntilDeath(file.Name, k, false, false, statements) == "finished";
    const TKillFile::TState dead = file.State();
    extended = extended || dead.Database.size() > base.size();
    largest = std::max(largest, dead.Database.size());
    ++firstPoints;
    if (!CommitWriting(dead.Database)) {
      // Nothing to undo: the file holds the transaction whole or not at all.
      const String check = CheckEveryOpen(file.Name, before, t);
      ASSERT_TRUE(check == "ok" || check == "applied") << check;
      if (finished) {
        EXPECT_EQ(check, "applied");
        shortened = dead.Database.size() < largest;
      }
      applied += check == "applied";
      continue;
    }
    ASSERT_FALSE(finished);
    ++undone;
    for (const bool tear : {false, true}) {
      bool recovered = false;
      for (int m = 0; !recovered && m < 2000; ++m) {
        SCOPED_TRACE(String(tear ? "torn" : "whole") + " second death after " + std::to_string(m) + " writes");
        file.Put(dead);
        recovered = RunUntilDeath(file.Name, m, tear, true, {"SELECT COUNT(*) FROM t"}) == "finished";
        ASSERT_EQ(CheckEveryOpen(file.Name, before, t), "ok");
        ++secondPoints;
      }
      ASSERT_TRUE(recovered);
    }
  }
  EXPECT_TRUE(finished);
  EXPECT_TRUE(extended);
  EXPECT_TRUE(shortened);
  EXPECT_GT(undone, 0);
  std::printf("undo sweep %d/%d: %d deaths in the transaction (%d left a commit to undo, %d the transaction "
              "whole), %d deaths of the process undoing it\n",
              GetParam() + 1, UndoShards, firstPoints - 1, undone, applied, secondPoints);
}

INSTANTIATE_TEST_SUITE_P(Shards, VelqorimKillUndo, ::testing::Range(0, UndoShards));

// A file whose process kills itself (SIGKILL) just before the write the
// shared countdown reaches; a countdown below 0 never fires.
class TKillingDbFile : public FaultyDbFile {
 public:
  explicit TKillingDbFile(std::shared_ptr<int> WritesLeft) : FLeft(std::move(WritesLeft)) {}
  int Write(const void* Buffer, int64_t Count, int64_t Position, int64_t& Done) override {
    if (*FLeft > 0 && --*FLeft == 0) ::kill(::getpid(), SIGKILL);
    return FaultyDbFile::Write(Buffer, Count, Position, Done);
  }

 private:
  std::shared_ptr<int> FLeft;
};

// An answer of CheckOpen or CheckInChild that finds the file whole: as
// before the transaction or with all of it.
bool Whole(const String& Answer) { return Answer == "ok" || Answer == "applied"; }

// A file of 60 rows of the workload, and the sweep transaction over it
// with its COMMIT apart.
struct TCommitSweep {
  TKillFile File;
  TRows Before = CreateFile(File.Name, 60);
  std::vector<char> Base = File.Bytes();
  TTransaction T = SweepTransaction();
  std::vector<String> Statements = T.Statements();
  String Commit = Statements.back();
  TCommitSweep() { Statements.pop_back(); }
};

// A process (multi-user or single-user) that opens the file by Name (answering 'o' with
// "open" or "refused: " and why), runs Statements at 'w', then COMMIT, and
// kills itself at the Writes-th write of the COMMIT; "finished" when it did not.
std::unique_ptr<disk::TPeer> DyingWriter(const String& Name, const std::vector<String>& Statements,
                                         const String& Commit, int Writes, bool MultiUser = true) {
  return std::make_unique<disk::TPeer>([&](disk::TPeer& Me) {
    auto left = std::make_shared<int>(-1);
    SetDbFileFactory([left] { return std::make_unique<TKillingDbFile>(left); });
    std::unique_ptr<TVelqorimDatabase> d;
    try {
      d = OpenFile("KILLNAMED", Name, MultiUser);
    } catch (const Exception& e) {
      Me.Next();
      Me.Reply("refused: " + e.Message);
      Me.Next();
      return;
    }
    TVelqorimSQLProcessor p;
    p.DatabaseName = "KILLNAMED";
    Me.Next();
    Me.Reply("open");
    Me.Next();
    for (const String& sql : Statements) RunSql(p, sql);
    *left = Writes;
    RunSql(p, Commit);
    Me.Reply("finished");
    Me.Next();
  });
}

// A process that has the file open by Name (multi-user or single-user,
// read-only or not) and has read t, also in tid's order, when it answers
// 'r' with "ready"; 'c' gets CheckOpen's answer ("ok", "applied" or what is
// wrong), then 'u' "updated" once it set row 7's payload to "late", else the
// refusal. AtCheck runs in the reader just before its check.
std::unique_ptr<disk::TPeer> OpenReader(const String& Name, const TRows& Before, const TTransaction& T,
                                        bool MultiUser = true, bool ReadOnly = false,
                                        const std::function<void()>& AtCheck = nullptr) {
  return std::make_unique<disk::TPeer>([&](disk::TPeer& Me) {
    auto d = OpenFile("KILLREAD", Name, MultiUser, ReadOnly);
    TVelqorimSQLProcessor p;
    p.DatabaseName = "KILLREAD";
    RunSql(p, "SELECT COUNT(*) FROM t");
    Walk("KILLREAD", "tid");
    Me.Next();
    Me.Reply("ready");
    if (Me.Next() != 'c') return;
    if (AtCheck) AtCheck();
    bool whole = false;
    const String problem = CheckOpen("KILLREAD", Before, &T, whole);
    Me.Reply(problem.empty() ? (whole ? "applied" : "ok") : problem);
    if (Me.Next() != 'u') return;
    try {
      RunSql(p, "UPDATE t SET payload = 'late' WHERE id = 7");
      Me.Reply("updated");
    } catch (const Exception& e) {
      Me.Reply(e.Message);
    }
    Me.Next();
  });
}

// A transaction of UPDATEs that each move every key of t's unique index
// (id = -id, an odd count of them) takes again the pages its earlier
// statements took and freed. The process kills itself at a write of its
// COMMIT, every third one in turn: a fresh process then finds every row at
// its old id or every row at its new one, through a scan and through both
// indexes, and the new ones once the COMMIT returned.
TEST(VelqorimKill, DeathInTheCommitOfATransactionThatTookFreedPagesAgain) {
  TStarted started;
  TKillFile file;
  const TRows before = CreateFile(file.Name, 400);
  const std::vector<char> base = file.Bytes();
  TRows negated;
  for (const auto& [id, row] : before) negated[-id] = row;
  std::vector<String> statements{"START TRANSACTION"};
  for (int i = 0; i < 29; ++i) statements.push_back("UPDATE t SET id = -id");
  bool finished = false;
  int points = 0, applied = 0;
  for (int n = 1; !finished && n < 2000; n += 3) {
    SCOPED_TRACE(n);
    file.Put(base);
    auto writer = DyingWriter(file.Name, statements, "COMMIT", n, false);
    ASSERT_EQ(writer->Ask('o'), "open");
    const String wrote = writer->Ask('w');
    finished = wrote == "finished";
    ASSERT_TRUE(finished || wrote == "eof") << wrote;
    writer.reset();
    const String check = InChild([&]() -> String {
      bool unused = false;
      const String old = Check(file.Name, before, nullptr, unused);
      if (old.empty()) return "ok";
      const String now = Check(file.Name, negated, nullptr, unused);
      return now.empty() ? String("applied") : "as before: " + old + "; as after: " + now;
    });
    ASSERT_TRUE(Whole(check)) << check;
    if (finished) {
      EXPECT_EQ(check, "applied");
    }
    ++points;
    applied += check == "applied";
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(points - applied, 3) << "the COMMIT wrote too little to be cut short";
}

// A writer kills itself at each write of its COMMIT in turn while a reader
// in another process has the file open. When the reader reads next, it
// finds the file as before the transaction or with all of it, never a part:
// it puts the dead writer's commit back before it reads, or, with a handle
// that cannot write, refuses the read with 20344. A fresh process then
// finds the file whole.
TEST(VelqorimKill, ReaderAfterAWriterDiedInItsCommit) {
  TStarted started;
  struct TCase {
    const char* Name;
    bool MultiUser;
    bool ReadOnlyReader;
    int Stride;  // every write of the COMMIT, or every Stride-th
  };
  const TCase cases[] = {
      {"multi-user reader", true, false, 1},
      {"multi-user read-only reader", true, true, 3},
      {"single-user reader beside a single-user writer", false, false, 3},
  };
  TKillFile file;
  const TRows before = CreateFile(file.Name, 60);
  const std::vector<char> base = file.Bytes();
  TTransaction t = SweepTransaction();
  std::vector<String> statements = t.Statements();
  const String commit = statements.back();
  statements.pop_back();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    bool finished = false;
    int points = 0, undone = 0, refused = 0;
    for (int n = 1; !finished && n < 500; n += c.Stride) {
      SCOPED_TRACE(n);
      file.Put(base);
      // The writer opens first: beside a single-user writer the reader
      // reads without locks, checking its cached pages.
      auto writer = DyingWriter(file.Name, statements, commit, n, c.MultiUser);
      ASSERT_EQ(writer->Ask('o'), "open");
      auto reader = OpenReader(file.Name, before, t, c.MultiUser, c.ReadOnlyReader);
      ASSERT_EQ(reader->Ask('r'), "ready");
      const String wrote = writer->Ask('w');
      finished = wrote == "finished";
      ASSERT_TRUE(finished || wrote == "eof") << wrote;
      const String read = reader->Ask('c');
      const bool refusal = read.find("Native error: 20344") != String::npos;
      ASSERT_TRUE(read == "ok" || read == "applied" || (c.ReadOnlyReader && refusal)) << read;
      if (finished) {
        EXPECT_EQ(read, "applied");
      }
      const String check = CheckInChild(file.Name, before, &t);
      ASSERT_TRUE(check == "ok" || check == "applied") << check;
      if (!refusal) {
        EXPECT_EQ(check, read);
      }
      ++points;
      undone += read == "ok";
      refused += refusal;
    }
    EXPECT_TRUE(finished);
    std::printf("%s: died at %d writes of the COMMIT, %d read as before the transaction, %d refused\n", c.Name,
                points - 1, undone, refused);
  }
}

// A reader's file that stops once, at its first read of a page's stamp after
// Armed is set (the read has begun and found the file settled): it says so
// with a byte on Paused, then waits for one on Resume.
class TPausingDbFile : public FaultyDbFile {
 public:
  TPausingDbFile(std::shared_ptr<bool> Armed, int Paused, int Resume)
      : FArmed(std::move(Armed)), FPaused(Paused), FResume(Resume) {}
  int Read(void* Buffer, int64_t Count, int64_t Position, int64_t& Done) override {
    if (Count == 4 && *FArmed) {
      *FArmed = false;
      char c = 'p';
      if (::write(FPaused, &c, 1) != 1 || ::read(FResume, &c, 1) != 1) ::_exit(3);
    }
    return FaultyDbFile::Read(Buffer, Count, Position, Done);
  }

 private:
  std::shared_ptr<bool> FArmed;
  int FPaused, FResume;
};

// A writer kills itself at each write of its COMMIT in turn while a
// single-user reader beside it (which takes no locks and checks each cached
// page against the file) stands within a read: it has found the file settled
// and read the stamp of a page it keeps. The read goes on past the dead
// writer's commit, which it puts back at its next page: it never uses a page
// that put-back dropped, and finds the rows as before the transaction or
// with all of it, or refuses clearly; a fresh process then finds them whole.
TEST(VelqorimKill, ASingleUserReaderReadsOnWhileAWriterDiesInItsCommit) {
  TStarted started;
  const TCommitSweep sweep;
  const TKillFile& file = sweep.File;
  for (const bool writerMultiUser : {true, false}) {
    SCOPED_TRACE(writerMultiUser ? "multi-user writer" : "single-user writer");
    bool finished = false;
    int points = 0, undone = 0;
    for (int n = 1; !finished && n < 500; n += writerMultiUser ? 1 : 2) {
      SCOPED_TRACE(n);
      file.Put(sweep.Base);
      auto writer = DyingWriter(file.Name, sweep.Statements, sweep.Commit, n, writerMultiUser);
      ASSERT_EQ(writer->Ask('o'), "open");
      int paused[2], resume[2];
      ASSERT_EQ(::pipe(paused), 0);
      ASSERT_EQ(::pipe(resume), 0);
      // The reader's files, made in the reader, stop where it is armed.
      auto armed = std::make_shared<bool>(false);
      SetDbFileFactory([armed, out = paused[1], in = resume[0]] {
        return std::make_unique<TPausingDbFile>(armed, out, in);
      });
      auto reader = OpenReader(file.Name, sweep.Before, sweep.T, false, false, [armed] { *armed = true; });
      SetDbFileFactory(nullptr);
      ASSERT_EQ(reader->Ask('r'), "ready");
      ASSERT_TRUE(reader->Send('c'));
      pollfd stop{paused[0], POLLIN, 0};
      ASSERT_EQ(::poll(&stop, 1, kHangGuardMs), 1);
      const String wrote = writer->Ask('w');
      finished = wrote == "finished";
      ASSERT_TRUE(finished || wrote == "eof") << wrote;
      char go = 'r';
      ASSERT_EQ(::write(resume[1], &go, 1), 1);
      const String read = reader->Receive(kHangGuardMs);
      reader.reset();
      for (const int fd : {paused[0], paused[1], resume[0], resume[1]}) ::close(fd);
      ASSERT_TRUE(Whole(read) || read.find("Native error: 20344") != String::npos) << read;
      if (finished) {
        EXPECT_EQ(read, "applied");
      }
      const String check = CheckInChild(file.Name, sweep.Before, &sweep.T);
      ASSERT_TRUE(Whole(check)) << check;
      ++points;
      undone += read == "ok";
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(undone, 0);
  }
}

// A writer that opened the file by another name (a symbolic link, a hard
// link) kills itself at each write of its COMMIT in turn, beside a
// multi-user reader that opened it by its own name, and with no one else
// open. The reader's next read and UPDATE, and a fresh process by the file's
// own name after them, find the file as before the transaction or with all
// of it, never a part: the undo file is found by every name of the file. A
// file of two names of its own opens, but is not written under either: the
// writer's transaction is refused (20347) and leaves the file as it was.
TEST(VelqorimKill, AWriterByAnotherNameOfTheFileDiesInItsCommit) {
  TStarted started;
  const TCommitSweep sweep;
  const TKillFile& file = sweep.File;
  const TRows& before = sweep.Before;
  const TTransaction& t = sweep.T;
  const String link = file.Name + ".link";
  auto removeLink = [&] {
    ::unlink(link.c_str());
    ::unlink((link + ".undo").c_str());
  };
  for (const bool hard : {false, true})
    for (const bool readerOpen : {true, false}) {
      SCOPED_TRACE(String(hard ? "hard link" : "symbolic link") + (readerOpen ? ", reader open" : ", none open"));
      bool finished = false;
      int points = 0, applied = 0;
      for (int n = 1; !finished && n < 500; n += readerOpen ? 1 : 2) {
        SCOPED_TRACE(n);
        removeLink();
        file.Put(sweep.Base);
        ASSERT_EQ(hard ? ::link(file.Name.c_str(), link.c_str()) : ::symlink(file.Name.c_str(), link.c_str()), 0);
        auto writer = DyingWriter(link, sweep.Statements, sweep.Commit, n);
        ASSERT_EQ(writer->Ask('o'), "open");
        std::unique_ptr<disk::TPeer> reader;
        if (readerOpen) {
          reader = OpenReader(file.Name, before, t);
          ASSERT_EQ(reader->Ask('r'), "ready");
        }
        const String wrote = writer->Ask('w');
        if (hard) {
          EXPECT_NE(wrote.find("is not written"), String::npos) << wrote;
          ASSERT_NE(wrote.find("20347"), String::npos) << wrote;
          finished = true;
          // Given one name again, the file takes the reader's change.
          removeLink();
        } else {
          finished = wrote == "finished";
          ASSERT_TRUE(finished || wrote == "eof") << wrote;
        }
        String read;
        TRows after = before;
        if (reader) {
          read = reader->Ask('c');
          ASSERT_TRUE(Whole(read)) << read;
          const String update = reader->Ask('u');
          ASSERT_EQ(update, "updated");
          if (read == "applied") t.ApplyTo(after);
          after[7].Payload = "late";
        }
        const String check = CheckInChild(file.Name, after, reader ? nullptr : &t);
        ASSERT_TRUE(Whole(check)) << check;
        if (finished) {
          EXPECT_EQ(reader ? read : check, hard ? "ok" : "applied");
        }
        ++points;
        applied += (reader ? read : check) == "applied";
      }
      EXPECT_TRUE(finished);
      std::printf("%s, %s: %d writes of the COMMIT, the transaction whole after %d\n", hard ? "hard link" : "symbolic link",
                  readerOpen ? "reader open" : "none open", points - 1, applied);
    }
  removeLink();
}

// A writer opens the file by its name, which then leads elsewhere while it
// holds the file: the file renamed (and another database put under the old
// name), or renamed and given a second name. Renamed, the writer kills
// itself at each write of its COMMIT in turn beside a reader that opened
// the file by its new name: the reader's next read and UPDATE, and a fresh
// process by the new name after them, find the file as before the
// transaction or with all of it, and the database under the old name is
// untouched. Given a second name, the COMMIT is refused (20347) before it
// writes anything.
TEST(VelqorimKill, AWriterWhoseFileIsRenamedUnderItDiesInItsCommit) {
  TStarted started;
  const TCommitSweep sweep;
  const TKillFile& file = sweep.File;
  const TRows& before = sweep.Before;
  const TTransaction& t = sweep.T;
  const String moved = file.Name + ".moved", link = file.Name + ".link";
  auto removeNames = [&] {
    for (const String& name : {moved, link, moved + ".undo", link + ".undo", file.Name + ".undo"})
      ::unlink(name.c_str());
  };
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "another database put under the old name" : "renamed");
    bool finished = false;
    int points = 0, applied = 0;
    for (int n = 1; !finished && n < 500; n += 2) {
      SCOPED_TRACE(n);
      removeNames();
      file.Put(sweep.Base);
      auto writer = DyingWriter(file.Name, sweep.Statements, sweep.Commit, n);
      ASSERT_EQ(writer->Ask('o'), "open");
      ASSERT_EQ(::rename(file.Name.c_str(), moved.c_str()), 0);
      if (replaced) file.Put(sweep.Base);
      auto reader = OpenReader(moved, before, t);
      ASSERT_EQ(reader->Ask('r'), "ready");
      const String wrote = writer->Ask('w');
      finished = wrote == "finished";
      ASSERT_TRUE(finished || wrote == "eof") << wrote;
      const String read = reader->Ask('c');
      ASSERT_TRUE(Whole(read)) << read;
      ASSERT_EQ(reader->Ask('u'), "updated");
      TRows after = before;
      if (read == "applied") t.ApplyTo(after);
      after[7].Payload = "late";
      reader.reset();
      EXPECT_EQ(CheckInChild(moved, after, nullptr), "ok");
      if (replaced) {
        EXPECT_EQ(CheckInChild(file.Name, before, nullptr), "ok");
      }
      if (finished) {
        EXPECT_EQ(read, "applied");
      }
      ++points;
      applied += read == "applied";
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(points - applied, 1);
  }
  removeNames();
  file.Put(sweep.Base);
  auto writer = DyingWriter(file.Name, sweep.Statements, sweep.Commit, -1);
  ASSERT_EQ(writer->Ask('o'), "open");
  ASSERT_EQ(::rename(file.Name.c_str(), moved.c_str()), 0);
  ASSERT_EQ(::link(moved.c_str(), link.c_str()), 0);
  const String wrote = writer->Ask('w');
  EXPECT_NE(wrote.find("20347"), String::npos) << wrote;
  writer.reset();
  ASSERT_EQ(::unlink(link.c_str()), 0);
  EXPECT_EQ(CheckInChild(moved, before, &t), "ok");
  removeNames();
}

// Another database at Name with the sweep's rows under other payloads: its rows and its bytes.
// The statements that delete row Id of the workload and count it out.
String Dropping(int Id) {
  return "DELETE FROM t WHERE id = " + std::to_string(Id) + "; UPDATE ctr SET n = n - 1";
}

// A process that holds Name open multi-user and, for each row number (a digit) it is sent, commits
// Dropping of it, answering "done" or the refusal's message.
std::function<void(disk::TPeer&)> RowDropper(const String& Name) {
  return [Name](disk::TPeer& Me) {
    auto d = OpenFile("HOLDER", Name, true);
    TVelqorimSQLProcessor p;
    p.DatabaseName = "HOLDER";
    for (char id; (id = Me.Next()) != 0;) {
      try {
        RunSql(p, Dropping(id - '0'));
        Me.Reply("done");
      } catch (const Exception& e) {
        Me.Reply(e.Message);
      }
    }
  };
}

std::pair<TRows, std::vector<char>> OtherDatabase(const TCommitSweep& Sweep, const String& Name) {
  TRows rows = Sweep.Before;
  for (auto& [id, row] : rows) row.Payload = "other" + std::to_string(id) + row.Payload.substr(0, 20);
  CreateFile(Name, rows, TFileLayout{});
  return {rows, ReadBytes(Name).value_or(std::vector<char>{})};
}

// Two databases with one history, each with a commit cut short at the same
// write, swap names, their undo files staying where they were: each name's
// undo file then holds a commit of the other file with the very counter its
// new file's header says is being written. No process undoes a file from the
// other's undo file: each is refused (20346) until the undo files swap too,
// and then each is undone from its own.
TEST(VelqorimKill, DatabasesThatSwappedNamesAreNotUndoneFromEachOthersUndoFile) {
  TStarted started;
  const TCommitSweep sweep;
  const TKillFile& a = sweep.File;
  const String b = a.Name + ".other", aside = a.Name + ".aside";
  const auto [otherRows, otherBase] = OtherDatabase(sweep, b);
  auto swap = [](const String& X, const String& Y, const String& Aside) {
    return ::rename(X.c_str(), Aside.c_str()) == 0 && ::rename(Y.c_str(), X.c_str()) == 0 &&
           ::rename(Aside.c_str(), Y.c_str()) == 0;
  };
  int swapped = 0;
  for (int n = 1; swapped < 3 && n < 500; n += 3) {
    SCOPED_TRACE(n);
    a.Put(sweep.Base);
    WriteBytes(b, otherBase);
    ::unlink((b + ".undo").c_str());
    for (const String& file : {a.Name, b}) {
      auto writer = DyingWriter(file, sweep.Statements, sweep.Commit, n);
      ASSERT_EQ(writer->Ask('o'), "open");
      writer->Ask('w');
    }
    if (!CommitWriting(a.Bytes()) || !CommitWriting(ReadBytes(b).value_or(std::vector<char>{}))) continue;
    ++swapped;
    ASSERT_TRUE(swap(a.Name, b, aside));
    // a's name now leads to the other database, b's to the first.
    for (const auto& [file, rows] : {std::pair<String, const TRows*>{a.Name, &otherRows}, {b, &sweep.Before}}) {
      const String check = CheckInChild(file, *rows, &sweep.T);
      EXPECT_NE(check.find("20346"), String::npos) << file << ": " << check;
    }
    ASSERT_TRUE(swap(a.Name + ".undo", b + ".undo", aside));
    EXPECT_EQ(CheckInChild(a.Name, otherRows, &sweep.T), "ok");
    EXPECT_EQ(CheckInChild(b, sweep.Before, &sweep.T), "ok");
  }
  EXPECT_EQ(swapped, 3);
  for (const String& name : {b, b + ".undo", aside}) ::unlink(name.c_str());
}

// The sweep's writer kills itself within its COMMIT at every third write in
// turn, from the sweep's base each time; Cut runs after each death that left
// the commit cut short, until Wanted have. How many did.
int SweepCutCommits(const TCommitSweep& Sweep, int Wanted, const std::function<void()>& Cut) {
  int cut = 0;
  for (int n = 1; cut < Wanted && n < 500; n += 3) {
    SCOPED_TRACE(n);
    Sweep.File.Put(Sweep.Base);
    {
      auto writer = DyingWriter(Sweep.File.Name, Sweep.Statements, Sweep.Commit, n);
      EXPECT_EQ(writer->Ask('o'), "open");
      writer->Ask('w');
    }
    if (!CommitWriting(Sweep.File.Bytes())) continue;
    ++cut;
    Cut();
  }
  return cut;
}

// A file of two names of its own (a hard link, as a backup that links unchanged files makes) opens by
// either name, multi-user or single-user, and is read; its first change is refused (20347) in words
// that say the rule, and leaves the file as it was. Given one name again, it is written. One whose
// commit was cut short opens by neither name for writing (the undo would write it, and its undo file
// may lie beside the other name), and given one name again the next open undoes it.
TEST(VelqorimKill, AFileOfTwoNamesIsReadButNotWritten) {
  TStarted started;
  const TCommitSweep sweep;
  const TKillFile& a = sweep.File;
  const String second = a.Name + ".second";
  a.Put(sweep.Base);
  ASSERT_EQ(::link(a.Name.c_str(), second.c_str()), 0);
  for (const String& name : {a.Name, second})
    for (const bool multiUser : {true, false}) {
      SCOPED_TRACE(name + (multiUser ? ", multi-user" : ", single-user"));
      const String answer = InChild([&]() -> String {
        try {
          auto d = OpenFile("TWONAMES", name, multiUser, false);
          TVelqorimSQLProcessor p;
          p.DatabaseName = "TWONAMES";
          const String count = std::to_string(RunSql(p, "SELECT COUNT(*) FROM t").at(0));
          try {
            RunSql(p, "UPDATE t SET payload = 'one name' WHERE id = 3");
          } catch (const Exception& e) {
            return count + " rows; " + e.Message;
          }
          return count + " rows; updated";
        } catch (const Exception& e) {
          return "open: " + e.Message;
        }
      });
      EXPECT_EQ(answer.substr(0, answer.find(';')), std::to_string(sweep.Before.size()) + " rows") << answer;
      EXPECT_NE(answer.find("a file of more than one name (this one has 2, hard links) is not written, because a "
                            "commit cut short under one name could not be undone through another"),
                String::npos)
          << answer;
      EXPECT_NE(answer.find("20347"), String::npos) << answer;
      EXPECT_EQ(CheckInChild(a.Name, sweep.Before, nullptr), "ok");
    }
  ASSERT_EQ(::unlink(second.c_str()), 0);
  EXPECT_EQ(SqlInOtherProcess(a.Name, "UPDATE t SET payload = 'one name' WHERE id = 3"), "");
  TRows changed = sweep.Before;
  changed[3].Payload = "one name";
  EXPECT_EQ(CheckInChild(a.Name, changed, nullptr), "ok");

  EXPECT_EQ(SweepCutCommits(sweep, 2, [&] {
              ASSERT_EQ(::link(a.Name.c_str(), second.c_str()), 0);
              for (const String& name : {a.Name, second}) {
                const String refused = SqlInOtherProcess(name, "SELECT COUNT(*) FROM t");
                EXPECT_NE(refused.find("20347"), String::npos) << name << ": " << refused;
                const String readOnly = InChild([&]() -> String {
                  try {
                    OpenFile("TWONAMESRO", name, false, true);
                  } catch (const Exception& e) {
                    return e.Message;
                  }
                  return "opened";
                });
                // Read-only, it waits for the undo by the name its undo file lies beside; by the other, that
                // undo file is not found.
                EXPECT_NE(readOnly.find(name == a.Name ? "20344" : "20346"), String::npos) << name << ": " << readOnly;
              }
              ASSERT_EQ(::unlink(second.c_str()), 0);
              EXPECT_EQ(CheckInChild(a.Name, sweep.Before, &sweep.T), "ok");  // undone
            }),
            2);
  ::unlink(second.c_str());
}

// A database file whose commit was cut short, copied with its undo file to a
// new name (a file of its own, the first still there): a read-only open of
// the copy waits for the undo (20344), the next process undoes it from the
// copied undo file, and the copy is written on after; the first file is
// still undone from its own undo file.
TEST(VelqorimKill, ACutCommitCopiedWithItsUndoFileIsUndoneInTheCopy) {
  TStarted started;
  const TCommitSweep sweep;
  const TKillFile& a = sweep.File;
  const String copy = a.Name + ".copy";
  EXPECT_EQ(SweepCutCommits(sweep, 2, [&] {
              WriteBytes(copy, a.Bytes());
              WriteBytes(copy + ".undo", ReadBytes(a.Name + ".undo"));
              EXPECT_EQ(CheckEveryOpen(copy, sweep.Before, sweep.T), "ok");
              EXPECT_EQ(SqlInOtherProcess(copy, "DELETE FROM t WHERE id = 5"), "");
              EXPECT_EQ(CheckInChild(a.Name, sweep.Before, &sweep.T), "ok");
            }),
            2);
  for (const String& name : {copy, copy + ".undo"}) ::unlink(name.c_str());
}

// A database put under the name of another whose commit was cut short finds that one's undo file
// there: its first change is refused and leaves the undo file whole, so the first database, put back
// under its name, is still undone from it.
TEST(VelqorimKill, AnotherDatabaseUnderTheNameLeavesACutCommitsUndoFileWhole) {
  TStarted started;
  const TCommitSweep sweep;
  const TKillFile& a = sweep.File;
  const String aside = a.Name + ".aside", other = a.Name + ".other";
  const auto [otherRows, otherBase] = OtherDatabase(sweep, other);
  ::unlink((other + ".undo").c_str());
  EXPECT_EQ(SweepCutCommits(sweep, 2, [&] {
              ASSERT_EQ(::rename(a.Name.c_str(), aside.c_str()), 0);
              WriteBytes(other, otherBase);
              ASSERT_EQ(::rename(other.c_str(), a.Name.c_str()), 0);
              const String refused = SqlInOtherProcess(a.Name, "DELETE FROM t");
              EXPECT_NE(refused.find("another database file"), String::npos) << refused;
              EXPECT_EQ(CheckInChild(a.Name, otherRows, nullptr), "ok");
              ASSERT_EQ(::rename(aside.c_str(), a.Name.c_str()), 0);
              EXPECT_EQ(CheckInChild(a.Name, sweep.Before, &sweep.T), "ok");
            }),
            2);
  for (const String& name : {aside, other}) ::unlink(name.c_str());
}

// The undo file of a commit that is whole holds nothing to undo: a database put under a name its file
// left while a process held it (a second name made, the first removed), or under the name of a file
// whose cut commit another process undid, commits over it at once.
TEST(VelqorimKill, AnUndoFileOfAWholeCommitIsNoOtherDatabasesCutCommit) {
  TStarted started;
  const TCommitSweep sweep;
  const TKillFile& a = sweep.File;
  const String aside = a.Name + ".aside", other = a.Name + ".other", second = a.Name + ".second";
  const auto [otherRows, otherBase] = OtherDatabase(sweep, other);
  a.Put(sweep.Base);
  {
    disk::TPeer holder(RowDropper(a.Name));
    ASSERT_EQ(holder.Ask('3'), "done");
    ASSERT_EQ(::link(a.Name.c_str(), second.c_str()), 0);
    ASSERT_EQ(::unlink(a.Name.c_str()), 0);
    WriteBytes(a.Name, otherBase);
    EXPECT_EQ(SqlInOtherProcess(a.Name, Dropping(5)), "");
    // The holder's file has lost the name it was opened by: its changes stay refused.
    EXPECT_NE(holder.Ask('4').find("20340"), String::npos);
    EXPECT_EQ(SqlInOtherProcess(a.Name, Dropping(6)), "");
  }
  TRows others = otherRows, firsts = sweep.Before;
  for (const int id : {5, 6}) others.erase(id);
  firsts.erase(3);
  EXPECT_EQ(CheckInChild(a.Name, others, nullptr), "ok");
  EXPECT_EQ(CheckInChild(second, firsts, nullptr), "ok");
  EXPECT_EQ(SweepCutCommits(sweep, 2, [&] {
              EXPECT_EQ(CheckInChild(a.Name, sweep.Before, &sweep.T), "ok");  // undone
              ASSERT_EQ(::rename(a.Name.c_str(), aside.c_str()), 0);
              WriteBytes(a.Name, otherBase);
              EXPECT_EQ(SqlInOtherProcess(a.Name, Dropping(7)), "");
              TRows left = otherRows;
              left.erase(7);
              EXPECT_EQ(CheckInChild(a.Name, left, nullptr), "ok");
              ASSERT_EQ(::rename(aside.c_str(), a.Name.c_str()), 0);
              EXPECT_EQ(CheckInChild(a.Name, sweep.Before, nullptr), "ok");
            }),
            2);
  // An undo file that is also a copy's (its second name a hard or a symbolic link) may be needed by
  // the file it was first made for after the copy was undone from it: the copy's undo does not mark it
  // whole, a commit of the copy writes an undo file of its own, and the next database under the first
  // file's name is refused the first one.
  const String copy = a.Name + ".copy", undo = a.Name + ".undo";
  for (const int c : {0, 1, 2, 3}) {
    const bool hard = c < 2, copyCommits = c % 2 == 1;
    SCOPED_TRACE(std::string(hard ? "hard link" : "symbolic link") +
                 (copyCommits ? ", the copy commits" : ""));
    EXPECT_EQ(SweepCutCommits(sweep, 1, [&] {
                WriteBytes(copy, a.Bytes());
                ::unlink((copy + ".undo").c_str());
                ASSERT_EQ(hard ? ::link(undo.c_str(), (copy + ".undo").c_str())
                               : ::symlink(undo.c_str(), (copy + ".undo").c_str()),
                          0);
                // The copy's first process undoes it and only reads, or commits a change at once.
                if (copyCommits) {
                  EXPECT_EQ(SqlInOtherProcess(copy, Dropping(9)), "");
                  TRows copied = sweep.Before;
                  copied.erase(9);
                  EXPECT_EQ(CheckInChild(copy, copied, nullptr), "ok");
                } else {
                  EXPECT_EQ(CheckInChild(copy, sweep.Before, &sweep.T), "ok");
                }
                ASSERT_EQ(::rename(a.Name.c_str(), aside.c_str()), 0);
                WriteBytes(a.Name, otherBase);
                EXPECT_NE(SqlInOtherProcess(a.Name, Dropping(8)).find("20340"), String::npos);
                ASSERT_EQ(::rename(aside.c_str(), a.Name.c_str()), 0);
                EXPECT_EQ(CheckInChild(a.Name, sweep.Before, &sweep.T), "ok");
                for (const String& name : {copy, copy + ".undo"}) ::unlink(name.c_str());
              }),
              1);
  }
  for (const String& name : {aside, other, second, second + ".undo"}) ::unlink(name.c_str());
}

// The same copy while another process keeps making the copy's undo name a second name of the first
// file's undo file (a hard link, a symbolic link), so that one may appear at any moment of the copy's
// commits: no commit of the copy writes through it, and the first file is still undone.
TEST(VelqorimKill, ACopysCommitsNeverWriteThroughALinkMadeAtAnyMoment) {
  TStarted started;
  const TCommitSweep sweep;
  const TKillFile& a = sweep.File;
  const String copy = a.Name + ".copy", undo = a.Name + ".undo", copyUndo = copy + ".undo";
  for (const bool hard : {true, false}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    EXPECT_EQ(SweepCutCommits(sweep, 1,
                              [&] {
                                const std::vector<char> cutFile = a.Bytes();
                                const auto cutUndo = ReadBytes(undo);
                                ::unlink(copyUndo.c_str());
                                const pid_t linker = ::fork();
                                if (linker == 0)
                                  for (;;)
                                    (void)(hard ? ::link(undo.c_str(), copyUndo.c_str())
                                                : ::symlink(undo.c_str(), copyUndo.c_str()));
                                int rounds = 0, committed = 0;
                                for (; rounds < 40 && ReadBytes(undo) == cutUndo; ++rounds) {
                                  WriteBytes(copy, cutFile);
                                  committed += SqlInOtherProcess(copy, "DELETE FROM t WHERE id = 9").empty();
                                }
                                ::kill(linker, SIGKILL);
                                ::waitpid(linker, nullptr, 0);
                                EXPECT_EQ(ReadBytes(undo), cutUndo)
                                    << "written through the link in round " << rounds;
                                EXPECT_GT(committed, 0);
                                EXPECT_EQ(CheckInChild(a.Name, sweep.Before, &sweep.T), "ok");
                                for (const String& name : {copy, copyUndo}) ::unlink(name.c_str());
                              }),
              1);
  }
}

// Opens a file as FaultyDbFile does, and when the file is a database's undo file opened without being
// made, runs BeforeOpen just before that open and AfterIdentity just after the open file's identity
// is first asked (each once): the two moments of a racer around taking the file under the name.
class TUndoNameRacer : public FaultyDbFile {
 public:
  static inline std::function<void()> BeforeOpen, AfterIdentity;
  int Open(const String& FileName, bool Create, bool ReadOnly) override {
    FUndo =
        !Create && !ReadOnly && FileName.size() > 5 && FileName.compare(FileName.size() - 5, 5, ".undo") == 0;
    if (FUndo && BeforeOpen) std::exchange(BeforeOpen, nullptr)();
    return FaultyDbFile::Open(FileName, Create, ReadOnly);
  }
  int Identity(TDbFileIdentity& Id) override {
    const int rc = FaultyDbFile::Identity(Id);
    if (FUndo && AfterIdentity) std::exchange(AfterIdentity, nullptr)();
    return rc;
  }

 private:
  bool FUndo = false;
};

// Another database's commit takes its own undo file (one name) under its name, when a racer puts a
// symbolic link to the first file's undo file of a cut commit there just before the open (the open
// follows it), and makes it a hard link to that file just after the open file was first looked at:
// the file opened is not the one the name showed, so nothing is written through either link.
TEST(VelqorimKill, AnUndoNameSwappedForALinkWhileItIsOpenedIsNotWrittenThrough) {
  TStarted started;
  const TCommitSweep sweep;
  const TKillFile& a = sweep.File;
  const String other = a.Name + ".other", undo = a.Name + ".undo", otherUndo = other + ".undo";
  const auto [otherRows, otherBase] = OtherDatabase(sweep, other);
  EXPECT_EQ(SweepCutCommits(sweep, 1,
                            [&] {
                              const auto cutUndo = ReadBytes(undo);
                              WriteBytes(other, otherBase);
                              WriteBytes(otherUndo, std::vector<char>{});
                              const String committed = InChild([&]() -> String {
                                SetDbFileFactory([] { return std::make_unique<TUndoNameRacer>(); });
                                auto d = OpenFile("RACED", other, true);
                                TUndoNameRacer::BeforeOpen = [&] {
                                  (void)::symlink(undo.c_str(), (otherUndo + ".sym").c_str());
                                  (void)::rename((otherUndo + ".sym").c_str(), otherUndo.c_str());
                                  TUndoNameRacer::AfterIdentity = [&] {
                                    (void)::link(undo.c_str(), (otherUndo + ".hard").c_str());
                                    (void)::rename((otherUndo + ".hard").c_str(), otherUndo.c_str());
                                  };
                                };
                                TVelqorimSQLProcessor p;
                                p.DatabaseName = "RACED";
                                RunSql(p, Dropping(4));
                                return "ok";
                              });
                              EXPECT_EQ(committed, "ok");
                              EXPECT_EQ(ReadBytes(undo), cutUndo);
                              EXPECT_EQ(CheckInChild(a.Name, sweep.Before, &sweep.T), "ok");
                              TRows left = otherRows;
                              left.erase(4);
                              EXPECT_EQ(CheckInChild(other, left, nullptr), "ok");
                            }),
            1);
  for (const String& name : {other, otherUndo}) ::unlink(name.c_str());
}

// Processes that share a database and commit in turn write the one undo file under its name: each
// takes the file there as it is while it has its one name and makes no new one, so a folder where a
// process may not make files, or may not replace another user's, still takes the commits of each.
TEST(VelqorimKill, ProcessesCommittingInTurnTakeTheUndoFileThereAsItIs) {
  TStarted started;
  const TCommitSweep sweep;
  const TKillFile& a = sweep.File;
  const String undo = a.Name + ".undo";
  a.Put(sweep.Base);
  auto holder = [&] { return std::make_unique<disk::TPeer>(RowDropper(a.Name)); };
  auto inode = [&] {
    struct stat st {};
    return ::lstat(undo.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  auto first = holder(), second = holder();
  ASSERT_EQ(first->Ask('3'), "done");
  const auto made = inode();
  ASSERT_NE(made, 0u);
  for (const char id : {'4', '5', '6', '7'}) {
    ASSERT_EQ((id % 2 == 0 ? second : first)->Ask(id), "done");
    EXPECT_EQ(inode(), made) << "after the commit deleting row " << id;
  }
}

// A writer kills itself within its COMMIT, and its undo file is then not
// where the file's name leads (moved away, as when the file alone is copied
// or moved). The multi-user reader that had the file open, and fresh
// processes without a repair handler, writing or read-only, refuse the file
// (20346) rather than read or write on the commit half made. Once the undo
// file is back, the next process undoes the commit and finds the file whole.
TEST(VelqorimKill, ACommitCutShortWithoutItsUndoFileIsRefused) {
  TStarted started;
  const TCommitSweep sweep;
  const TKillFile& file = sweep.File;
  const TRows& before = sweep.Before;
  const TTransaction& t = sweep.T;
  const String aside = file.Name + ".aside";
  bool finished = false;
  int cut = 0;
  for (int n = 1; !finished && n < 500; n += 2) {
    SCOPED_TRACE(n);
    file.Put(sweep.Base);
    auto writer = DyingWriter(file.Name, sweep.Statements, sweep.Commit, n);
    ASSERT_EQ(writer->Ask('o'), "open");
    auto reader = OpenReader(file.Name, before, t);
    ASSERT_EQ(reader->Ask('r'), "ready");
    const String wrote = writer->Ask('w');
    finished = wrote == "finished";
    ASSERT_TRUE(finished || wrote == "eof") << wrote;
    if (!CommitWriting(file.Bytes())) continue;
    ++cut;
    ASSERT_EQ(::rename((file.Name + ".undo").c_str(), aside.c_str()), 0);
    const String read = reader->Ask('c');
    EXPECT_NE(read.find("20346"), String::npos) << read;
    const String update = reader->Ask('u');
    EXPECT_NE(update.find("20346"), String::npos) << update;
    for (const bool readOnly : {false, true}) {
      const String fresh = InChild([&]() -> String {
        try {
          auto d = OpenFile("KILLFRESH", file.Name, true, readOnly);
          bool whole = false;
          const String problem = CheckOpen("KILLFRESH", before, &t, whole);
          return problem.empty() ? "read" : problem;
        } catch (const Exception& e) {
          return e.Message;
        }
      });
      EXPECT_NE(fresh.find("20346"), String::npos) << (readOnly ? "read-only: " : "writing: ") << fresh;
    }
    ASSERT_EQ(::rename(aside.c_str(), (file.Name + ".undo").c_str()), 0);
    EXPECT_EQ(CheckInChild(file.Name, before, &t), "ok");
  }
  ::unlink(aside.c_str());
  EXPECT_TRUE(finished);
  EXPECT_GT(cut, 2);
  std::printf("commit cut at %d write points, each refused without its undo file\n", cut);
}

// Real kills: a child runs the workload and is killed at a random moment
// once it has the file open, a fresh child checks the file, and the next
// child goes on with the same file. Short here; TARNWICK_DB_KILLS sets the number of kills and
// TARNWICK_DB_KILL_SEED the seed for longer runs by hand.
TEST(VelqorimKill, RandomKillLoop) {
  TStarted started;
  const char* kills = std::getenv("TARNWICK_DB_KILLS");
  const char* seedText = std::getenv("TARNWICK_DB_KILL_SEED");
  const int total = kills != nullptr ? std::atoi(kills) : 12;
  const uint32_t seed = seedText != nullptr ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10)) : 1;
  TKillFile file;
  TRows committed = CreateFile(file.Name, 50);
  std::mt19937 rng(seed);
  int commits = 0, rollbacks = 0, pendingApplied = 0, pendingLost = 0;
  for (int k = 0; k < total; ++k) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", kill " + std::to_string(k));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const uint32_t childSeed = static_cast<uint32_t>(rng());
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      RunWorkload(file.Name, childSeed, fds[1]);
    }
    ::close(fds[1]);
    // The kill comes 5 to 600 ms after the child has the file open.
    String text;
    char buffer[4096];
    while (text.find("S\n") == String::npos) {
      pollfd p{fds[0], POLLIN, 0};
      ASSERT_GT(::poll(&p, 1, 60000), 0) << "the workload did not start";
      const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
      ASSERT_GT(got, 0) << "the workload ended: " << text;
      text.append(buffer, static_cast<size_t>(got));
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 600)(rng));
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
    ::close(fds[0]);
    // What the child was told: the model follows its reports.
    std::optional<TTransaction> pending;
    std::istringstream lines(text);
    for (String line; std::getline(lines, line);) {
      if (line.rfind("E ", 0) == 0) FAIL() << "the workload failed: " << line;
      if (line.rfind("P ", 0) == 0) pending = TTransaction::Decode(line.substr(2));
      if (line.rfind("C ", 0) == 0 && pending) {
        pending->ApplyTo(committed);
        pending.reset();
        ++commits;
      }
      if (line.rfind("R ", 0) == 0) {
        pending.reset();
        ++rollbacks;
      }
    }
    const String check = CheckInChild(file.Name, committed, pending ? &*pending : nullptr);
    ASSERT_TRUE(check == "ok" || check == "applied") << check;
    if (pending && pending->End != teRollback) {
      if (check == "applied") {
        pending->ApplyTo(committed);
        ++pendingApplied;
      } else {
        ++pendingLost;
      }
    }
  }
  std::printf("kill loop, seed %u: %d kills, %d commits reported, %d rollbacks, %d commits cut by the kill "
              "(%d whole, %d absent), 0 problems\n",
              seed, total, commits, rollbacks, pendingApplied + pendingLost, pendingApplied, pendingLost);
}

}  // namespace

// What a reader's statements find of the workload's tables, each asked in
// its own processor and then in a new one: the row count, the ids' sum, the
// counter and the lookup of row 9 by its index; "refused <code>" for a
// statement refused.
String ReadThroughStatements(const String& Database, TVelqorimSQLProcessor& Own) {
  String answer;
  for (const char* sql : {"SELECT COUNT(*) FROM t", "SELECT SUM(id) FROM t WHERE id >= 0", "SELECT n FROM ctr",
                          "SELECT COUNT(*) FROM t WHERE id = 9"})
    for (const bool fresh : {false, true}) {
      TVelqorimSQLProcessor other;
      other.DatabaseName = Database;
      try {
        answer += std::to_string(RunSql(fresh ? other : Own, sql).at(0)) + " ";
      } catch (const EABSException& e) {
        answer += "refused " + std::to_string(e.NativeError) + " ";
      }
    }
  return answer;
}

// ReadThroughStatements' answer on a file that holds Rows.
String StatementsFinding(const TRows& Rows) {
  int64_t sum = 0;
  for (const auto& [id, row] : Rows) sum += id;
  const String count = std::to_string(Rows.size()), nine = Rows.count(9) ? "1" : "0";
  String answer;
  for (const String& one : {count, std::to_string(sum), count, nine}) answer += one + " " + one + " ";
  return answer;
}

// A writer kills itself at each write of its COMMIT in turn beside a
// multi-user read-only reader. While the file's header says the commit is
// being written, every statement of the reader, in the processor it read
// with and in a new one, is refused with 20344 (the file waits for a process
// that can write), never answered and never refused as a damaged table; once
// a process that can write has opened the file (and undone the commit), the
// reader's statements read the file as before the transaction.
TEST(VelqorimKill, AReadOnlyReadersStatementsWaitForADeadWritersCommitToBeUndone) {
  TStarted started;
  const TCommitSweep sweep;
  const TKillFile& file = sweep.File;
  TRows after = sweep.Before;
  sweep.T.ApplyTo(after);
  String refusals;
  for (int i = 0; i < 8; ++i) refusals += "refused 20344 ";
  bool finished = false;
  int points = 0, cut = 0;
  for (int n = 1; !finished && n < 500; ++n) {
    SCOPED_TRACE(n);
    file.Put(sweep.Base);
    auto writer = DyingWriter(file.Name, sweep.Statements, sweep.Commit, n);
    ASSERT_EQ(writer->Ask('o'), "open");
    auto reader = std::make_unique<disk::TPeer>([&](disk::TPeer& Me) {
      auto d = OpenFile("KILLREAD", file.Name, true, true);
      TVelqorimSQLProcessor p;
      p.DatabaseName = "KILLREAD";
      for (char c = Me.Next(); c != 0; c = Me.Next()) Me.Reply(ReadThroughStatements("KILLREAD", p));
    });
    ASSERT_EQ(reader->Ask('q'), StatementsFinding(sweep.Before));
    const String wrote = writer->Ask('w');
    finished = wrote == "finished";
    ASSERT_TRUE(finished || wrote == "eof") << wrote;
    writer.reset();
    if (CommitWriting(file.Bytes())) {
      ++cut;
      EXPECT_EQ(reader->Ask('q'), refusals);
      EXPECT_EQ(reader->Ask('q'), refusals);
      EXPECT_TRUE(CommitWriting(file.Bytes()));
      ASSERT_EQ(CheckInChild(file.Name, sweep.Before, &sweep.T), "ok");
      EXPECT_EQ(reader->Ask('q'), StatementsFinding(sweep.Before));
    } else {
      const String read = reader->Ask('q');
      ASSERT_TRUE(read == StatementsFinding(sweep.Before) || read == StatementsFinding(after)) << read;
      if (finished) {
        EXPECT_EQ(read, StatementsFinding(after));
      }
    }
    ++points;
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(cut, 0);
  std::printf("died at %d writes of the COMMIT, %d left it to undo\n", points - 1, cut);
}
