// The programs of the randomised multi-process run (DbFuzz.h):
//   dbfuzz setup FILE WRITERS ROWS            makes the file of a round
//   dbfuzz worker FILE ROLE NO WRITERS LIFE SEED OPS FAIL% TXN% [NAME [DIE%]]
//                                             one process of a round (ROLE writer, shaper or reader),
//                                             opening FILE by NAME: file (its own name, the default),
//                                             symlink (FILE.link, which the runner made) or hardlink
//                                             (a hard link of its own); at DIE% of its
//                                             changes it kills itself at a random write
//   dbfuzz check FILE                         what a fresh process finds in the file
//   dbfuzz run [-v] [SETTING=N ...] SEED ...  rounds with these seeds; exit 1 when one fails
//   dbfuzz run-for [...] SECONDS [FIRST_SEED] rounds with new seeds until the time is up
// (-v keeps every round's files; the settings are TRound's, see Usage).
// A worker writes its log on standard output, one line a write: "O" once
// open ("R open time code message" when its open is refused), "B n time op"
// before statement n, "A n time answer" or "R n time code message" after it,
// "D" when its statements are done; told "F" on standard input it answers
// the final queries ("F i answer"), then "X". The reader also walks t now and
// then: "W ..." says what a walk showed, "ERROR ..." what it missed. A reader
// whose open is refused while a commit cut short waits to be undone (20344)
// runs no statements and opens again for its final answers.

#include "tests/db/tools/DbFuzz.h"

#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/sql/VelqorimDatabase.h"
#include "db/sql/VelqorimMain.h"
#include "db/sql/VelqorimSQLProcessor.h"
#include "db/sql/VelqorimTable.h"
#include "db/storage/VelqorimDiskEngine.h"
#include "db/support/DAZExcept.h"
#include "platform/os/Files.h"
#include "tests/db/FullDisk.h"
#include "tests/db/KillWorkload.h"
#include "tests/db/tools/SQLShell.h"

namespace {

using dbfuzz::TKind;
using dbfuzz::TOp;

// One line on standard output, in one write so that a kill leaves whole lines.
void Say(const String& Line) {
  const String text = Line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(1, text.data() + done, text.size() - done);
    if (n <= 0) ::_exit(3);
    done += static_cast<size_t>(n);
  }
}

// A text on one line.
String OneLine(String Text) {
  for (char& c : Text)
    if (c == '\n' || c == '\r') c = ';';
  if (!Text.empty() && Text.back() == ';') Text.pop_back();
  return Text;
}

// The shape of the tables of database Name, read through the table component.
dbfuzz::TShape ReadShape(const String& Name) {
  dbfuzz::TShape shape;
  {
    TVelqorimTable t(nullptr);
    t.SetDatabaseName(Name);
    t.SetTableName("t");
    t.Open();
    auto type = [&](const String& Field) {
      const TVelqorimAdvFieldDef* f = t.AdvFieldDefs().Find(Field);
      if (f == nullptr) return -1;
      return f->DataType == aftLargeint ? 1 : f->DataType == aftInteger ? 0 : 9;
    };
    shape.X = type("x");
    shape.V = type("v");
    t.IndexDefs().Update();
    shape.Tv = t.IndexDefs().IndexOf("tv") >= 0;
    shape.Twk = t.IndexDefs().IndexOf("twk") >= 0;
  }
  TVelqorimTable d(nullptr);
  d.SetDatabaseName(Name);
  d.SetTableName("d");
  shape.D = d.Exists();
  return shape;
}

// The waits of a lock or of another process's commit, shortened so that a
// round keeps moving: a statement that waits too long is refused, which the
// round allows. The retries of a failed batch keep their count.
void ShortenWaits() {
  TVelqorimRetryConfig& c = RetryConfig();
  c.LockTryCount = c.OpenTableTryCount = 40;
  c.LockDelayMS = c.OpenTableDelayMS = 10;
  c.LongLockTryCount = c.ReadLockTryCount = c.WriteLockTryCount = c.SelectLockTryCount = 100;
  c.LongLockDelayMS = c.ReadLockDelayMS = c.WriteLockDelayMS = c.SelectLockDelayMS = 10;
  c.BatchRetryDelayMS = 10;
  c.ReopenDelayMS = 100;
}

int Setup(const String& File, int Writers, int Rows) {
  TVelqorimDatabase maker(nullptr);
  maker.SetDatabaseName("FUZZMAKE");
  maker.SetDatabaseFileName(File);
  maker.CreateDatabase();
  maker.Open();
  TVelqorimSQLProcessor p;
  p.DatabaseName = "FUZZMAKE";
  sqlshell::Run(p,
                "CREATE TABLE t (id AUTOINC, w INTEGER, k INTEGER, v INTEGER); "
                "CREATE INDEX twk ON t (w, k); "
                "CREATE TABLE d (id AUTOINC PRIMARY KEY, w INTEGER, k INTEGER)");
  for (int w = 1; w <= Writers; ++w)
    for (int k = 0; k < Rows; k += 50) {
      String sql = "INSERT INTO t (w, k, v) VALUES ";
      for (int i = k; i < std::min(Rows, k + 50); ++i)
        sql += (i > k ? ", (" : "(") + std::to_string(w) + ", " + std::to_string(i) + ", " +
               std::to_string(dbfuzz::InitialValue(w, i)) + ")";
      sqlshell::Run(p, sql);
    }
  return 0;
}

// A file of the round's disk whose process kills itself (SIGKILL) at the
// write a shared countdown reaches; a countdown below 0 never does.
class TMortalFile : public fulldisk::TFullDiskFile {
 public:
  TMortalFile(std::shared_ptr<fulldisk::TDiskSpace> Space, std::shared_ptr<int> WritesBeforeDeath)
      : TFullDiskFile(std::move(Space)), FLeft(std::move(WritesBeforeDeath)) {}
  int Write(const void* Buffer, int64_t Count, int64_t Position, int64_t& Done) override {
    if (*FLeft > 0 && --*FLeft == 0) ::kill(::getpid(), SIGKILL);
    return TFullDiskFile::Write(Buffer, Count, Position, Done);
  }

 private:
  std::shared_ptr<int> FLeft;
};

// What a worker does: the statements of its role, each logged.
class TWorker {
 public:
  TWorker(const String& File, const String& Role, int No, int Writers, int Life, uint32_t Seed, int Ops,
          int FailPercent, int TransactionPercent, const String& Name, int DiePercent)
      : FFile(File),
        FRole(Role),
        FName(Name),
        FNo(No),
        FOps(Ops),
        FFailPercent(FailPercent),
        FTransactionPercent(TransactionPercent),
        FDiePercent(DiePercent),
        FRng(Seed),
        FWalkRng(Seed + 1) {
    // Each life of a writer makes keys of its own, above those of the rows it starts with.
    FNextK = static_cast<int64_t>(Life + 1) * 1000000;
    for (int w = 1; w <= Writers; ++w)
      if (Role != "writer" || w != No) FWriters.push_back(w);
  }

  int Run() {
    ShortenWaits();
    fulldisk::TFullDisk disk;
    FDisk = disk.Space;
    SetDbFileFactory([space = disk.Space, death = FWritesBeforeDeath] {
      return std::make_unique<TMortalFile>(space, death);
    });
    std::unique_ptr<TVelqorimDatabase> component;
    String name = FName == "symlink" ? FFile + ".link" : FFile;
    if (FName == "hardlink") {
      FHardLink = FFile + ".hard" + std::to_string(::getpid());
      if (::link(FFile.c_str(), FHardLink.c_str()) == 0) name = FHardLink;
    }
    // The open, tried for a while; the code of its last refusal (0: open).
    auto open = [&] {
      for (int tries = 0;; ++tries) {
        try {
          component = killwork::OpenFile("FUZZ", name, true, FRole == "reader");
          return 0;
        } catch (const Exception& e) {
          if (!FHardLink.empty() && Code(e) == 20347) {
            // A file of two names of its own is not written, nor a commit cut short undone through it: by
            // its own name, then.
            Say("N " + OneLine(e.Message));
            ::unlink(FHardLink.c_str());
            FHardLink.clear();
            name = FFile;
            continue;
          }
          if (tries >= 200) {
            Say("R open " + std::to_string(dbfuzz::Moment()) + " " + std::to_string(Code(e)) + " " +
                OneLine(e.Message));
            return Code(e) != 0 ? Code(e) : 1;
          }
          ::usleep(20000);
        }
      }
    };
    int refused = open();
    if (refused == 0 && !FHardLink.empty()) {
      // A file of two names of its own opens and is read, but is not written (nor would any other
      // process's change be while the link stays): by its own name, then.
      String read;
      try {
        TVelqorimSQLProcessor p;
        p.DatabaseName = "FUZZ";
        read = OneLine(sqlshell::Run(p, "SELECT COUNT(*) FROM t"));
      } catch (const Exception& e) {
        read = OneLine(e.Message);
      }
      Say("N read by two names: " + read);
      component.reset();
      ::unlink(FHardLink.c_str());
      FHardLink.clear();
      name = FFile;
      refused = open();
    }
    // The reader cannot undo a commit cut short (20344 until a process that
    // can write has): it runs no statements, and opens again for its final
    // answers, which the writers' come before.
    if (refused != 0 && !(FRole == "reader" && refused == 20344)) return 1;
    if (refused == 0) {
      Say("O");
      if (FRole == "writer")
        Writer();
      else if (FRole == "shaper")
        Shaper();
      else
        Reader();
    }
    Say("D");
    // The final queries when told; then the end when the runner hangs up.
    String line;
    while (std::getline(std::cin, line)) {
      if (line != "F") continue;
      if (!component) refused = open();
      const auto& queries = dbfuzz::FinalQueries();
      for (size_t i = 0; i < queries.size(); ++i) {
        String answer = "error " + std::to_string(refused);
        if (component) {
          try {
            answer = OneLine(sqlshell::Run(Processor(), queries[i]));
          } catch (const Exception& e) {
            answer = "error " + std::to_string(Code(e));
          }
        }
        Say("F " + std::to_string(i) + " " + answer);
      }
      Say("X");
    }
    FProcessor.reset();
    if (!FHardLink.empty()) ::unlink(FHardLink.c_str());
    return 0;
  }

 private:
  static int Code(const Exception& e) {
    const auto* engine = dynamic_cast<const EABSException*>(&e);
    return engine ? engine->NativeError : 0;
  }
  int Percent() { return std::uniform_int_distribution<int>(0, 99)(FRng); }
  int64_t Between(int64_t Low, int64_t High) {
    return std::uniform_int_distribution<int64_t>(Low, High)(FRng);
  }

  // The processor of the next statement: the one of the last, which keeps
  // the tables it used open, or at random a new one, as a client that comes
  // anew (a process's tables are let go of now and then, so that another
  // process's changes of shape may get the table to itself).
  TVelqorimSQLProcessor& Processor() {
    if (!FProcessor || Percent() < 50) {
      FProcessor.reset();
      FProcessor = std::make_unique<TVelqorimSQLProcessor>();
      FProcessor->DatabaseName = "FUZZ";
    }
    return *FProcessor;
  }

  // Runs Op as statement number FDone, logged; whether it was acknowledged, and its answer.
  bool Run(const TOp& Op, String* Answer = nullptr) {
    const int n = FDone++;
    FEndedTransaction = false;
    // Now and then the disk fills up at a random write of the statement, and
    // has room again once it is over.
    const bool fail = Op.Kind != TKind::Probe && Percent() < FFailPercent;
    Say("B " + std::to_string(n) + " " + std::to_string(dbfuzz::Moment()) + " " + dbfuzz::Encode(Op) +
        (fail ? " !" : ""));
    if (fail) FDisk->WritesBeforeFull = static_cast<int>(Between(0, 24));
    if (Op.Kind != TKind::Probe && Percent() < FDiePercent) *FWritesBeforeDeath = static_cast<int>(Between(1, 40));
    String answer, refusal;
    int code = 0;
    try {
      if (Op.Kind == TKind::Probe)
        answer = dbfuzz::EncodeShape(ReadShape("FUZZ"));
      else
        answer = OneLine(sqlshell::Run(Processor(), dbfuzz::Sql(Op, FNo)));
    } catch (const Exception& e) {
      refusal = OneLine(e.Message.empty() ? "error" : e.Message);
      code = Code(e);
    }
    FDisk->WritesBeforeFull = -1;
    FDisk->Full = false;
    *FWritesBeforeDeath = -1;
    const String when = std::to_string(dbfuzz::Moment());
    if (!refusal.empty()) {
      Say("R " + std::to_string(n) + " " + when + " " + std::to_string(code) + " " + refusal +
          (DiskNearlyFull() ? String(" ") + dbfuzz::DiskFullMark : String()));
      FEndedTransaction = dbfuzz::EndsTransaction(refusal);
      return false;
    }
    Say("A " + std::to_string(n) + " " + when + " " + answer);
    if (Answer) *Answer = answer;
    return true;
  }

  // Whether the file system of the file has little room left: on a small
  // disk that others fill, a write may meet the disk's own ENOSPC.
  bool DiskNearlyFull() const {
    struct statvfs st {};
    return ::statvfs(FFile.c_str(), &st) == 0 &&
           static_cast<uint64_t>(st.f_bavail) * st.f_frsize < dbfuzz::NearlyFullBytes;
  }

  // Statements that read: everyone's rows, or one writer's by one of the ways.
  TOp Read() {
    if (Percent() < 50 || FWriters.empty()) return {TKind::All, {}};
    const int64_t w = FWriters[static_cast<size_t>(Between(0, static_cast<int64_t>(FWriters.size()) - 1))];
    return {TKind::One, {w, Between(0, 2)}};
  }

  // The writer's keys it knows of: a range of them.
  std::pair<int64_t, int64_t> Range(int64_t MaxLength) {
    if (FKeys.empty()) return {0, 1};
    auto first = FKeys.begin();
    std::advance(first, Between(0, static_cast<int64_t>(FKeys.size()) - 1));
    auto last = first;
    for (int64_t i = Between(0, MaxLength - 1); i > 0 && std::next(last) != FKeys.end(); --i) ++last;
    return {*first, *last + 1};
  }

  void Writer() {
    // What is there now: the keys to work on (a killed predecessor's last
    // statement may or may not have taken effect).
    for (int tries = 0; tries < 100; ++tries) {
      String rows;
      if (!Run({TKind::OwnRows, {}}, &rows)) continue;
      size_t at = 0;
      while (at < rows.size()) {
        FKeys.insert(std::stoll(rows.substr(at)));
        const size_t next = rows.find(';', at);
        at = next == String::npos ? rows.size() : next + 1;
      }
      break;
    }
    bool transaction = false;
    int left = 0;  // statements left in the transaction
    std::set<int64_t> added, removed;
    while (FDone < FOps || transaction) {
      if (transaction && left-- <= 0) {
        const bool commit = Percent() < 85;
        if (Run({commit ? TKind::Commit : TKind::Rollback, {}}) && commit) {
          FKeys.insert(added.begin(), added.end());
          for (int64_t k : removed) FKeys.erase(k);
        }
        transaction = false;
        continue;
      }
      if (!transaction && Percent() < FTransactionPercent) {
        transaction = Run({TKind::Begin, {}});
        left = static_cast<int>(Between(1, 4));
        added.clear();
        removed.clear();
        continue;
      }
      const int what = Percent();
      TOp op;
      if (what < 30) {
        op.Kind = TKind::Insert;
        for (int64_t i = Between(1, 3); i > 0; --i) {
          op.Args.push_back(FNextK++);
          op.Args.push_back(Between(0, 99));
        }
      } else if (what < 45) {
        const auto [a, b] = Range(20);
        op = {TKind::Update, {a, b, Between(1, 9)}};
      } else if (what < 53) {
        const auto [a, b] = Range(3);
        op = {TKind::Delete, {a, b}};
      } else if (what < 61) {
        // The copies take the keys FNextK .. FNextK + (b - a): a range that
        // spans the keys the writer started with and its own new ones would
        // move FNextK by about a million, into the keys of the writer's next
        // life, whose rows would then share (w, k) with these.
        const auto [a, last] = Range(4);
        const int64_t b = std::min(last, a + 4);
        op = {TKind::InsertSelect, {a, b, FNextK - a, Between(0, 9)}};
        FNextK += b - a;
      } else if (what < 66 && !transaction) {
        op = {TKind::InsertD, {FNextK++}};
      } else if (what < 82) {
        op = {TKind::One, {FNo, Between(0, 2)}};
      } else if (what < 85) {
        op = {TKind::OwnRows, {}};
      } else {
        op = Read();
      }
      if (!Run(op)) {
        // A refusal that rolled the transaction back ends it here too; the
        // ROLLBACK closes whatever the session still keeps of it.
        if (transaction && FEndedTransaction) {
          Run({TKind::Rollback, {}});
          transaction = false;
        }
        continue;
      }
      // The keys to work on next (a guide only: the runner's model is exact).
      std::set<int64_t>& add = transaction ? added : FKeys;
      if (op.Kind == TKind::Insert)
        for (size_t i = 0; i < op.Args.size(); i += 2) add.insert(op.Args[i]);
      if (op.Kind == TKind::InsertSelect)
        for (int64_t k = op.Args[0]; k < op.Args[1]; ++k)
          if (FKeys.count(k) || added.count(k)) add.insert(k + op.Args[2]);
      if (op.Kind == TKind::Delete)
        for (int64_t k = op.Args[0]; k < op.Args[1]; ++k) {
          if (transaction)
            removed.insert(k);
          else
            FKeys.erase(k);
        }
    }
  }

  // Changes of shape among reads; DROP of d is followed by its CREATE.
  void Shaper() {
    dbfuzz::TShape shape;
    String probe;
    for (int tries = 0; tries < 100 && !Run({TKind::Probe, {}}, &probe); ++tries) {
    }
    dbfuzz::DecodeShape(probe, shape);
    while (FDone < FOps) {
      if (!shape.D || Percent() >= 40) {
        if (!shape.D) {
          if (Run({TKind::CreateD, {}})) shape.D = true;  // d is created again at once
        } else {
          Run(Read());
        }
        continue;
      }
      TOp op;
      switch (Between(0, 5)) {
        case 0:
          op = {shape.X < 0 ? TKind::AddX : TKind::DropX, {}};
          break;
        case 1:
          op = shape.X < 0 ? TOp{TKind::AddX, {}} : TOp{TKind::ModifyX, {1 - shape.X}};
          break;
        case 2:
          op = {TKind::ModifyV, {1 - shape.V}};
          break;
        case 3:
          op = {shape.Tv ? TKind::DropIndex : TKind::CreateIndex, {0}};
          break;
        case 4:
          op = {shape.Twk ? TKind::DropIndex : TKind::CreateIndex, {1}};
          break;
        default:
          op = {TKind::DropD, {}};
      }
      if (Run(op)) shape = dbfuzz::Changed(shape, op);
    }
  }

  void Reader() {
    while (FDone < FOps) {
      Run(Read());
      if (std::uniform_int_distribution<int>(0, 9)(FWalkRng) == 0) WalkBesideDeletes();
    }
  }

  // A walk of t through a table component, in physical order or in index
  // twk's, while the writers delete and insert rows. Ids are never used
  // again, so a row that a query before the walk and a query after it both
  // find was there throughout: the walk must show it, and no row twice. A
  // walk that is refused (a lock, a change of t's shape) proves nothing.
  void WalkBesideDeletes() {
    auto ids = [&](std::set<int64_t>& Ids) {
      TVelqorimSQLProcessor p;
      p.DatabaseName = "FUZZ";
      const String rows = sqlshell::Run(p, "SELECT id FROM t");
      for (size_t at = 0; at < rows.size(); at = rows.find('\n', at) + 1) Ids.insert(std::stoll(rows.substr(at)));
    };
    const bool inOrder = std::uniform_int_distribution<int>(0, 1)(FWalkRng) == 1;
    std::set<int64_t> before, after, shown;
    int64_t twice = -1;
    try {
      ids(before);
      TVelqorimTable t(nullptr);
      t.SetDatabaseName("FUZZ");
      t.SetTableName("t");
      if (inOrder) t.SetIndexName("twk");
      t.Open();
      int steps = 0;
      for (t.First(); !t.Eof(); t.Next()) {
        const int64_t id = t.FieldByName("id")->AsLargeInt();
        if (!shown.insert(id).second && twice < 0) twice = id;
        if (++steps % 25 == 0) ::usleep(1000);  // room for the writers' commits within the walk
      }
      t.Close();
      ids(after);
    } catch (const Exception&) {
      return;
    }
    const char* order = inOrder ? "in index twk's order" : "in physical order";
    Say("W " + std::to_string(shown.size()) + " shown " + order + ", " + std::to_string(before.size()) + " before, " +
        std::to_string(after.size()) + " after");
    if (twice >= 0) Say("ERROR a walk " + String(order) + " showed row " + std::to_string(twice) + " twice");
    int missed = 0;
    int64_t first = -1;
    for (const int64_t id : before)
      if (after.count(id) != 0 && shown.count(id) == 0 && missed++ == 0) first = id;
    if (missed > 0)
      Say("ERROR a walk " + String(order) + " missed " + std::to_string(missed) + " of the rows there throughout (" +
          std::to_string(before.size()) + " before it, " + std::to_string(shown.size()) + " shown), row " +
          std::to_string(first) + " first");
  }

  String FFile, FRole, FName;
  String FHardLink;  // the hard link this life made and opened the file by
  int FNo, FOps, FFailPercent, FTransactionPercent, FDiePercent;
  std::shared_ptr<int> FWritesBeforeDeath = std::make_shared<int>(-1);
  std::mt19937 FRng;
  std::mt19937 FWalkRng;  // the walks' own, so that they leave the statements' draws as they were
  std::shared_ptr<fulldisk::TDiskSpace> FDisk;
  std::unique_ptr<TVelqorimSQLProcessor> FProcessor;
  int FDone = 0;
  bool FEndedTransaction = false;  // the last statement's refusal rolled its transaction back
  int64_t FNextK = 0;
  std::set<int64_t> FKeys;
  std::vector<int64_t> FWriters;  // whose rows the reads look at
};

// What a fresh process finds: the shape, the rows of t in a scan (without
// index) and in the order of each index, the rows of d, the final queries.
int Check(const String& File) {
  std::unique_ptr<TVelqorimDatabase> d;
  try {
    d = killwork::OpenFile("FUZZCHECK", File, true);
    if (d->Handle() != nullptr && d->Handle()->RepairNeeded) Say("ERROR the file asks for repair");
    const dbfuzz::TShape shape = ReadShape("FUZZCHECK");
    Say("SHAPE " + dbfuzz::EncodeShape(shape));
    // Each walk on its own: a damaged index is a finding, not the end of the check.
    auto walk = [&](const String& Table, const String& Index, const std::vector<const char*>& Fields) {
      try {
        TVelqorimTable t(nullptr);
        t.SetDatabaseName("FUZZCHECK");
        t.SetTableName(Table);
        if (!Index.empty()) t.SetIndexName(Index);
        t.Open();
        String line = Table == "d" ? "DROWS" : Index.empty() ? "ROWS" : "INDEX " + Index;
        for (t.First(); !t.Eof(); t.Next()) {
          line += " ";
          for (size_t i = 0; i < Fields.size(); ++i) {
            TField* f = t.FieldByName(Fields[i]);
            line += (i ? "," : "") + (f->IsNull() ? String("N") : std::to_string(f->AsLargeInt()));
          }
        }
        Say(line);
      } catch (const Exception& e) {
        Say("ERROR walking " + Table + (Index.empty() ? String() : " by " + Index) + ": " +
            OneLine(e.Message));
      }
    };
    // Every table the catalogue lists (t, d, or one a cut-short change of
    // shape left behind) opens, and its stored row count is the rows a scan
    // finds.
    try {
      TStringList tables;
      if (d->Handle() != nullptr) d->Handle()->GetTablesList(tables);
      for (int i = 0; i < tables.Count(); ++i) {
        const String name = tables[i];
        try {
          TVelqorimTable t(nullptr);
          t.SetDatabaseName("FUZZCHECK");
          t.SetTableName(name);
          t.Open();
          int64_t scanned = 0;
          for (t.First(); !t.Eof(); t.Next()) ++scanned;
          TVelqorimSQLProcessor p;
          p.DatabaseName = "FUZZCHECK";
          const String counted = OneLine(sqlshell::Run(p, "SELECT COUNT(*) FROM " + name));
          if (counted != std::to_string(scanned))
            Say("ERROR table " + name + ": COUNT(*) is " + counted + ", a scan finds " + std::to_string(scanned) +
                " rows");
        } catch (const Exception& e) {
          Say("ERROR table " + name + ", listed in the catalogue: " + OneLine(e.Message));
        }
      }
    } catch (const Exception& e) {
      Say("ERROR reading the catalogue's list of tables: " + OneLine(e.Message));
    }
    walk("t", "", {"id", "w", "k", "v"});
    if (shape.Tv) walk("t", "tv", {"id", "v"});
    if (shape.Twk) walk("t", "twk", {"id", "w", "k"});
    if (shape.D) walk("d", "", {"id", "w", "k"});
    TVelqorimSQLProcessor p;
    p.DatabaseName = "FUZZCHECK";
    const auto& queries = dbfuzz::FinalQueries();
    for (size_t i = 0; i < queries.size(); ++i) {
      String answer;
      try {
        answer = OneLine(sqlshell::Run(p, queries[i]));
      } catch (const Exception& e) {
        const auto* engine = dynamic_cast<const EABSException*>(&e);
        answer = "error " + std::to_string(engine ? engine->NativeError : 0);
      }
      Say("F " + std::to_string(i) + " " + answer);
    }
  } catch (const Exception& e) {
    Say("ERROR " + OneLine(e.Message));
    return 1;
  }
  return 0;
}

int Usage() {
  std::cerr << "usage: dbfuzz run [-v] [SETTING=N ...] SEED [SEED ...] | dbfuzz run-for [-v] [SETTING=N ...] "
               "SECONDS "
               "[FIRST_SEED]\n"
               "       settings: writers, rows, ops (of a writer), shaper, reader (their statements; 0: "
               "none), kills, "
               "fail (percent), txn (percent: a writer begins a transaction), names (1: writer 2 and the "
               "reader open the file by a symbolic link, writer 3 by a hard link; 0: all by its name), die (percent: "
               "a change kills its process at a random write)\n"
               "       dbfuzz setup FILE WRITERS ROWS | worker FILE ROLE NO WRITERS LIFE SEED OPS FAIL% TXN% "
               "[NAME [DIE%]] | check FILE\n";
  return 2;
}

// Runs a round of Seed, settings as Round says; prints what it found; whether it passed.
bool Round(dbfuzz::TRound round, uint32_t Seed) {
  round.Seed = Seed;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  round.Program.assign(self, static_cast<size_t>(n));
  const dbfuzz::TOutcome outcome = dbfuzz::RunRound(round);
  std::printf("seed %u: %s; %s\n", Seed, outcome.Findings.empty() ? "passed" : "FAILED",
              outcome.Summary.c_str());
  for (const String& f : outcome.Findings) std::printf("  %s\n", f.c_str());
  if (!outcome.Findings.empty()) std::printf("  its files: %s\n", outcome.Folder.c_str());
  std::fflush(stdout);
  return outcome.Findings.empty();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<String> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const String& mode = args[0];
  if (mode == "run" || mode == "run-for") {
    dbfuzz::TRound round;
    bool ok = true;
    std::vector<String> rest;
    for (size_t i = 1; i < args.size(); ++i) {
      const size_t eq = args[i].find('=');
      if (args[i] == "-v") {
        round.Verbose = true;
      } else if (eq != String::npos) {
        // A setting of the rounds: writers=, rows=, ops=, shaper=, reader=, kills=, fail=, txn=, names=, die=.
        const String key = args[i].substr(0, eq);
        const int value = std::stoi(args[i].substr(eq + 1));
        int* setting = key == "writers"  ? &round.Writers
                       : key == "rows"   ? &round.InitialRows
                       : key == "ops"    ? &round.WriterOps
                       : key == "shaper" ? &round.ShaperOps
                       : key == "reader" ? &round.ReaderOps
                       : key == "kills"  ? &round.Kills
                       : key == "fail"   ? &round.FailPercent
                       : key == "txn"    ? &round.TransactionPercent
                       : key == "names"  ? &round.OtherNames
                       : key == "die"    ? &round.DiePercent
                                         : nullptr;
        if (setting == nullptr) return Usage();
        *setting = value;
      } else {
        rest.push_back(args[i]);
      }
    }
    if (rest.empty()) return Usage();
    if (mode == "run") {
      for (const String& seed : rest) ok = Round(round, static_cast<uint32_t>(std::stoul(seed))) && ok;
      return ok ? 0 : 1;
    }
    const int64_t end = dbfuzz::Moment() + std::stoll(rest[0]) * 1000000000;
    uint32_t seed = rest.size() > 1 ? static_cast<uint32_t>(std::stoul(rest[1])) : std::random_device{}();
    int rounds = 0, failed = 0;
    for (; dbfuzz::Moment() < end; ++seed, ++rounds)
      if (!Round(round, seed)) ++failed;
    std::printf("%d rounds, %d failed\n", rounds, failed);
    return failed == 0 ? 0 : 1;
  }
  VelqorimMainInitialize();
  int code = 2;
  if (mode == "setup" && args.size() == 4) {
    code = Setup(args[1], std::stoi(args[2]), std::stoi(args[3]));
  } else if (mode == "worker" && args.size() >= 10 && args.size() <= 12) {
    TWorker worker(args[1], args[2], std::stoi(args[3]), std::stoi(args[4]), std::stoi(args[5]),
                   static_cast<uint32_t>(std::stoul(args[6])), std::stoi(args[7]), std::stoi(args[8]),
                   std::stoi(args[9]), args.size() >= 11 ? args[10] : "file",
                   args.size() >= 12 ? std::stoi(args[11]) : 0);
    code = worker.Run();
  } else if (mode == "check" && args.size() == 2) {
    code = Check(args[1]);
  } else {
    code = Usage();
  }
  VelqorimMainFinalize();
  return code;
}
