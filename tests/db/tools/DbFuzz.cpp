// The runner of the randomised multi-process rounds and the model that checks
// them (DbFuzz.h). It starts the processes (the dbfuzz program), kills and
// restarts them as the round's seed says, collects their logs and, once all
// are done, what a fresh process finds in the file.

#include "tests/db/tools/DbFuzz.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <utility>

#include "db/storage/VelqorimDiskEngine.h"
#include "platform/os/Files.h"

namespace dbfuzz {

namespace {

const char* const KindNames[] = {"ins",  "upd",   "del",    "isel",     "dins",    "one",   "rows",
                                 "all",  "begin", "commit", "rollback", "addx",    "dropx", "modx",
                                 "modv", "cidx",  "didx",   "dropd",    "created", "probe"};

std::vector<String> Words(const String& Text) {
  std::istringstream in(Text);
  std::vector<String> words;
  for (String w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace

int64_t Moment() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

String Encode(const TOp& Op) {
  String s = KindNames[static_cast<int>(Op.Kind)];
  for (const int64_t a : Op.Args) s += " " + std::to_string(a);
  return s;
}

bool Decode(const String& Text, TOp& Op) {
  const std::vector<String> words = Words(Text);
  if (words.empty()) return false;
  const auto* name =
      std::find_if(std::begin(KindNames), std::end(KindNames), [&](const char* n) { return words[0] == n; });
  if (name == std::end(KindNames)) return false;
  Op.Kind = static_cast<TKind>(name - std::begin(KindNames));
  Op.Args.clear();
  for (size_t i = 1; i < words.size() && words[i] != "!"; ++i) Op.Args.push_back(std::stoll(words[i]));
  return true;
}

const char* IndexName(int64_t Index) {
  return Index == 0 ? "tv" : "twk";
}
const char* TypeName(int64_t Type) {
  return Type == 1 ? "LARGEINT" : "INTEGER";
}

String Sql(const TOp& Op, int Writer) {
  const String w = std::to_string(Writer);
  auto a = [&](size_t i) { return std::to_string(Op.Args.at(i)); };
  auto mine = [&] { return "w = " + w + " AND k >= " + a(0) + " AND k < " + a(1); };
  switch (Op.Kind) {
    case TKind::Insert: {
      String sql = "INSERT INTO t (w, k, v) VALUES ";
      for (size_t i = 0; i + 1 < Op.Args.size(); i += 2)
        sql += (i ? ", (" : "(") + w + ", " + a(i) + ", " + a(i + 1) + ")";
      return sql;
    }
    case TKind::Update:
      return "UPDATE t SET v = v + " + a(2) + " WHERE " + mine();
    case TKind::Delete:
      return "DELETE FROM t WHERE " + mine();
    case TKind::InsertSelect:
      return "INSERT INTO t (w, k, v) SELECT w, k + " + a(2) + ", v + " + a(3) + " FROM t WHERE " + mine();
    case TKind::InsertD:
      return "INSERT INTO d (w, k) VALUES (" + w + ", " + a(0) + ")";
    case TKind::One: {
      // Ways to the same rows: a condition on w alone, one the index on (w, k)
      // serves, one the index on v serves.
      const String cond = Op.Args.at(1) == 0   ? "w = " + a(0)
                          : Op.Args.at(1) == 1 ? "w = " + a(0) + " AND k >= 0"
                                               : "v >= -1000000000 AND w = " + a(0);
      return "SELECT COUNT(*), SUM(v) FROM t WHERE " + cond;
    }
    case TKind::OwnRows:
      return "SELECT k, v FROM t WHERE w = " + w + " ORDER BY k";
    case TKind::All:
      return "SELECT w, COUNT(*), SUM(v) FROM t GROUP BY w ORDER BY w";
    case TKind::Begin:
      return "START TRANSACTION";
    case TKind::Commit:
      return "COMMIT";
    case TKind::Rollback:
      return "ROLLBACK";
    case TKind::AddX:
      return "ALTER TABLE t ADD (x INTEGER)";
    case TKind::DropX:
      return "ALTER TABLE t DROP (x)";
    case TKind::ModifyX:
      return String("ALTER TABLE t MODIFY (x ") + TypeName(Op.Args.at(0)) + ")";
    case TKind::ModifyV:
      return String("ALTER TABLE t MODIFY (v ") + TypeName(Op.Args.at(0)) + ")";
    case TKind::CreateIndex:
      return String("CREATE INDEX ") + IndexName(Op.Args.at(0)) +
             (Op.Args.at(0) == 0 ? " ON t (v)" : " ON t (w, k)");
    case TKind::DropIndex:
      return String("DROP INDEX t.") + IndexName(Op.Args.at(0));
    case TKind::DropD:
      return "DROP TABLE d";
    case TKind::CreateD:
      return "CREATE TABLE d (id AUTOINC PRIMARY KEY, w INTEGER, k INTEGER)";
    case TKind::Probe:
      return "(the shape of the tables)";
  }
  return "";
}

bool ChangesRows(TKind Kind) {
  return Kind == TKind::Insert || Kind == TKind::Update || Kind == TKind::Delete ||
         Kind == TKind::InsertSelect || Kind == TKind::InsertD;
}

bool ChangesShape(TKind Kind) {
  return Kind == TKind::AddX || Kind == TKind::DropX || Kind == TKind::ModifyX || Kind == TKind::ModifyV ||
         Kind == TKind::CreateIndex || Kind == TKind::DropIndex || Kind == TKind::DropD || Kind == TKind::CreateD;
}

bool EndsTransaction(const String& Refusal) {
  return Refusal.find("The transaction was rolled back") != String::npos;
}

TShape Changed(TShape Shape, const TOp& Op) {
  switch (Op.Kind) {
    case TKind::AddX:
      Shape.X = 0;
      break;
    case TKind::DropX:
      Shape.X = -1;
      break;
    case TKind::ModifyX:
      Shape.X = static_cast<int>(Op.Args[0]);
      break;
    case TKind::ModifyV:
      Shape.V = static_cast<int>(Op.Args[0]);
      break;
    case TKind::CreateIndex:
      (Op.Args[0] == 0 ? Shape.Tv : Shape.Twk) = true;
      break;
    case TKind::DropIndex:
      (Op.Args[0] == 0 ? Shape.Tv : Shape.Twk) = false;
      break;
    case TKind::DropD:
      Shape.D = false;
      break;
    case TKind::CreateD:
      Shape.D = true;
      break;
    default:
      break;
  }
  return Shape;
}

String EncodeShape(const TShape& Shape) {
  return "x=" + std::to_string(Shape.X) + " v=" + std::to_string(Shape.V) +
         " tv=" + std::to_string(Shape.Tv) + " twk=" + std::to_string(Shape.Twk) +
         " d=" + std::to_string(Shape.D);
}

bool DecodeShape(const String& Text, TShape& Shape) {
  int tv = 0, twk = 0, d = 0;
  if (std::sscanf(Text.c_str(), "x=%d v=%d tv=%d twk=%d d=%d", &Shape.X, &Shape.V, &tv, &twk, &d) != 5)
    return false;
  Shape.Tv = tv != 0;
  Shape.Twk = twk != 0;
  Shape.D = d != 0;
  return true;
}

const std::vector<String>& FinalQueries() {
  static const std::vector<String> queries = {
      "SELECT COUNT(*) FROM t",
      "SELECT COUNT(id), MAX(id) FROM t",
      "SELECT w, COUNT(*), SUM(v), MIN(k), MAX(k) FROM t GROUP BY w ORDER BY w",
      "SELECT COUNT(*), SUM(v) FROM t WHERE v >= -1000000000",
      "SELECT COUNT(*), SUM(v) FROM t WHERE w >= 0 AND k >= 0",
      "SELECT TOP 2 * FROM t ORDER BY id",
      "SELECT COUNT(*), MAX(id) FROM d",
  };
  return queries;
}

namespace {

// ---------------------------------------------------------------------------
// The processes of a round and their logs.

enum class TState { Pending, Acknowledged, Refused };

struct TStatement {
  int No = 0;
  TOp Op;
  bool DiskFills = false;  // the disk filled up at a write of it
  int64_t Start = 0, End = 0;
  TState State = TState::Pending;
  String Answer;  // acknowledged: the rows; refused: the message
  int Code = 0;
};

// Whether the header of File says a commit is being written.
bool CommitLeftToUndo(const String& File) {
  TVelqorimDBHeader header{};
  std::ifstream in(File, std::ios::binary);
  return in.read(reinterpret_cast<char*>(&header), sizeof header) &&
         header.WriteChangesState == VelqorimCommitWriting;
}

// One life of a worker: a process from its start to its end or its kill.
struct TLife {
  int Life = 0;
  pid_t Pid = -1;
  int In = -1, Out = -1;
  String Buffer;
  String ErrFile;
  std::vector<TStatement> Log;
  std::vector<String> Lines;  // everything it said
  bool Done = false, FinalsDone = false, Ended = false, Killed = false;
  int64_t KillTime = 0;
  int Status = 0;
  std::map<int, String> Finals;
};

struct TWorkerSlot {
  TWorkerSlot(const String& ARole, int ANo, int AOps) : Role(ARole), No(ANo), Ops(AOps) {}
  String Role;
  int No = 0;       // writer number; 0 for the others
  int Ops = 0;      // statements in all
  int Started = 0;  // statements begun, over all lives
  std::vector<std::unique_ptr<TLife>> Lives;
  std::vector<std::pair<int, int>> Kills;  // at statement, after this many microseconds
  String Name() const { return No > 0 ? Role + " " + std::to_string(No) : Role; }
  TLife& Current() const { return *Lives.back(); }
};

class TRunner {
 public:
  explicit TRunner(const TRound& Round) : FRound(Round), FRng(Round.Seed) {}

  TOutcome Run();
  // The model on logs made elsewhere (dbfuzz::CheckLogs).
  std::vector<String> CheckLogs(const std::vector<TProcessLog>& Processes, const String& Fresh);

 private:
  // A finding; At, the moment of the statement that shows it (none: what the file shows at the end).
  void Find(const String& Text, int64_t At = INT64_MAX) { FFound.push_back({At, Text}); }
  int Random(int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(FRng); }
  bool Start(TWorkerSlot& Slot);
  // Runs the program with Args to its end; its standard output.
  bool RunToEnd(const std::vector<String>& Args, String& Output);
  void Spawn(TLife& Life, const std::vector<String>& Args);
  void Handle(TWorkerSlot& Slot, TLife& Life, const String& Line);
  void Ended(TWorkerSlot& Slot, TLife& Life, int Status);
  void Kill(TWorkerSlot& Slot, int DelayMicroseconds);
  static void Close(TLife& Life) {
    for (int* fd : {&Life.In, &Life.Out})
      if (*fd >= 0) ::close(std::exchange(*fd, -1));
  }
  bool Pump(int TimeoutMS);
  void SaveLogs();
  void Check(const String& Fresh);
  String Describe(const TWorkerSlot& Slot, const TLife& Life, const TStatement& S) const;
  bool Allowed(const TWorkerSlot& Slot, const TStatement& S) const;

  const TRound& FRound;
  std::mt19937 FRng;
  TOutcome FOutcome;
  String FFile;
  std::vector<TWorkerSlot> FSlots;
  int64_t FLastNews = 0, FStart = 0;
  int FKillsDone = 0;
  // The file's header said a commit was left to undo once every process had
  // answered its final queries.
  bool FCommitLeftAtFinals = false;
  std::vector<std::pair<int64_t, String>> FFound;
};

void TRunner::Spawn(TLife& Life, const std::vector<String>& Args) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
  const int err = ::open(Life.ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(FRound.Program.c_str()));
  for (const String& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    if (err >= 0) ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (err >= 0) ::close(err);
  Life.Pid = pid;
  Life.In = in[1];
  Life.Out = out[0];
}

bool TRunner::RunToEnd(const std::vector<String>& Args, String& Output) {
  TLife life;
  life.ErrFile = FOutcome.Folder + "/" + Args[0] + ".err";
  Spawn(life, Args);
  ::close(life.In);
  char buffer[65536];
  for (ssize_t n; (n = ::read(life.Out, buffer, sizeof buffer)) != 0;)
    if (n > 0)
      Output.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR)
      break;
  ::close(life.Out);
  int status = 0;
  ::waitpid(life.Pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  std::ifstream err(life.ErrFile);
  std::stringstream text;
  text << err.rdbuf();
  Find("`dbfuzz " + Args[0] + "` ended with status " + std::to_string(status) + ": " + Output.substr(0, 400) +
       text.str().substr(0, 2000));
  return false;
}

bool TRunner::Start(TWorkerSlot& Slot) {
  auto life = std::make_unique<TLife>();
  life->Life = static_cast<int>(Slot.Lives.size());
  const String name = Slot.Role + std::to_string(Slot.No) + "-" + std::to_string(life->Life);
  life->ErrFile = FOutcome.Folder + "/" + name + ".err";
  const uint32_t seed = FRound.Seed * 1000003u + static_cast<uint32_t>(Slot.No * 101 + life->Life) +
                        (Slot.Role == "shaper"   ? 50u
                         : Slot.Role == "reader" ? 70u
                                                 : 0u);
  const int ops = std::max(Slot.Ops - Slot.Started, 1);
  // A commit cut short under one name of the file must be found under the others.
  const char* by = FRound.OtherNames == 0                      ? "file"
                   : Slot.Role == "reader"                     ? "symlink"
                   : Slot.Role == "writer" && Slot.No % 3 == 2 ? "symlink"
                   : Slot.Role == "writer" && Slot.No % 3 == 0 ? "hardlink"
                                                               : "file";
  Spawn(*life, {"worker", FFile, Slot.Role, std::to_string(Slot.No), std::to_string(FRound.Writers),
                std::to_string(life->Life), std::to_string(seed), std::to_string(ops),
                std::to_string(FRound.FailPercent), std::to_string(FRound.TransactionPercent), by,
                std::to_string(FRound.DiePercent)});
  Slot.Lives.push_back(std::move(life));
  return true;
}

void TRunner::Kill(TWorkerSlot& Slot, int DelayMicroseconds) {
  TLife& life = Slot.Current();
  if (DelayMicroseconds > 0) ::usleep(static_cast<useconds_t>(DelayMicroseconds));
  ::kill(life.Pid, SIGKILL);
  // What it said before it died still counts.
  char buffer[4096];
  for (ssize_t n; (n = ::read(life.Out, buffer, sizeof buffer)) > 0;)
    life.Buffer.append(buffer, static_cast<size_t>(n));
  int status = 0;
  ::waitpid(life.Pid, &status, 0);
  life.KillTime = Moment();
  life.Killed = life.Ended = true;
  ++FKillsDone;
  size_t at;
  while ((at = life.Buffer.find('\n')) != String::npos) {
    const String line = life.Buffer.substr(0, at);
    life.Buffer.erase(0, at + 1);
    Handle(Slot, life, line);
  }
  Close(life);
  Start(Slot);
}

void TRunner::Handle(TWorkerSlot& Slot, TLife& Life, const String& Line) {
  Life.Lines.push_back(Line);
  const std::vector<String> w = Words(Line);
  if (w.empty()) return;
  if (w[0] == "B" && w.size() >= 4) {
    TStatement s;
    s.No = std::stoi(w[1]);
    s.Start = std::stoll(w[2]);
    const size_t at = Line.find(' ', Line.find(' ', 2) + 1);
    if (!Decode(Line.substr(at + 1), s.Op)) Find(Slot.Name() + " said what is no statement: " + Line);
    s.DiskFills = w.back() == "!";
    Life.Log.push_back(s);
    const int started = ++Slot.Started;
    if (!Life.Ended && !Slot.Kills.empty() && started >= Slot.Kills.front().first) {
      const int delay = Slot.Kills.front().second;
      Slot.Kills.erase(Slot.Kills.begin());
      Kill(Slot, delay);
    }
    return;
  }
  if ((w[0] == "A" || w[0] == "R") && w.size() >= 3) {
    if (w[1] == "open") {
      // A read-only process cannot undo a commit cut short: its open is
      // refused while one waits (it answers at the end, once a writer undid it).
      if (!(Slot.Role == "reader" && w.size() >= 4 && w[3] == "20344"))
        Find(Slot.Name() + " could not open the file: " + Line);
      return;
    }
    if (Life.Log.empty() || Life.Log.back().No != std::stoi(w[1])) {
      Find(Slot.Name() + " answered a statement it did not begin: " + Line);
      return;
    }
    TStatement& s = Life.Log.back();
    s.End = std::stoll(w[2]);
    s.State = w[0] == "A" ? TState::Acknowledged : TState::Refused;
    size_t at = Line.find(' ', Line.find(' ', 2) + 1);  // after the time
    if (w[0] == "R") {
      s.Code = w.size() >= 4 ? std::atoi(w[3].c_str()) : 0;
      at = at == String::npos ? at : Line.find(' ', at + 1);
    }
    s.Answer = at == String::npos ? "" : Line.substr(at + 1);
    return;
  }
  if (w[0] == "ERROR") Find(Slot.Name() + ": " + Line.substr(6));
  if (w[0] == "D") Life.Done = true;
  if (w[0] == "X") Life.FinalsDone = true;
  if (w[0] == "F" && w.size() >= 2) {
    const size_t at = Line.find(' ', 2);
    Life.Finals[std::stoi(w[1])] = at == String::npos ? "" : Line.substr(at + 1);
  }
}

void TRunner::Ended(TWorkerSlot& Slot, TLife& Life, int Status) {
  Life.Ended = true;
  Life.Status = Status;
  Close(Life);
  // A worker that killed itself at a write of a statement: a kill like the runner's.
  if (WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL && !Life.Done) {
    Life.KillTime = Moment();
    Life.Killed = true;
    ++FKillsDone;
    Start(Slot);
    return;
  }
  if (WIFEXITED(Status) && WEXITSTATUS(Status) == 0 && Life.FinalsDone) return;
  std::ifstream err(Life.ErrFile);
  std::stringstream text;
  text << err.rdbuf();
  Find(Slot.Name() + " (life " + std::to_string(Life.Life) + ") ended on its own with status " +
       std::to_string(Status) + " after " + std::to_string(Life.Log.size()) + " statements: " +
       (Life.Lines.empty() ? String() : Life.Lines.back()) + "\n" + text.str().substr(0, 4000));
}

// Reads what the live processes say, up to TimeoutMS; false when nothing
// came and nothing is left to wait for.
bool TRunner::Pump(int TimeoutMS) {
  std::vector<pollfd> polls;
  std::vector<std::pair<TWorkerSlot*, TLife*>> owners;
  for (TWorkerSlot& slot : FSlots) {
    TLife& life = slot.Current();
    if (life.Ended) continue;
    polls.push_back({life.Out, POLLIN, 0});
    owners.push_back({&slot, &life});
  }
  if (polls.empty()) return false;
  const int ready = ::poll(polls.data(), polls.size(), TimeoutMS);
  if (ready <= 0) return true;
  FLastNews = Moment();
  for (size_t i = 0; i < polls.size(); ++i) {
    if ((polls[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    auto [slot, life] = owners[i];
    if (life != &slot->Current() || life->Ended) continue;  // killed and replaced meanwhile
    char buffer[8192];
    const ssize_t n = ::read(life->Out, buffer, sizeof buffer);
    if (n > 0) {
      life->Buffer.append(buffer, static_cast<size_t>(n));
      size_t at;
      while (!life->Ended && (at = life->Buffer.find('\n')) != String::npos) {
        const String line = life->Buffer.substr(0, at);
        life->Buffer.erase(0, at + 1);
        Handle(*slot, *life, line);
      }
    } else if (n == 0) {
      int status = 0;
      ::waitpid(life->Pid, &status, 0);
      Ended(*slot, *life, status);
    }
  }
  return true;
}

void TRunner::SaveLogs() {
  for (const TWorkerSlot& slot : FSlots)
    for (const auto& life : slot.Lives) {
      std::ofstream out(FOutcome.Folder + "/" + slot.Role + std::to_string(slot.No) + "-" +
                        std::to_string(life->Life) + ".log");
      for (const String& line : life->Lines) out << line << "\n";
      if (life->Killed) out << "(killed)\n";
    }
}

TOutcome TRunner::Run() {
  FOutcome.Folder = FRound.Folder;
  if (FOutcome.Folder.empty()) {
    FOutcome.Folder = GetTempDir() + "dbfuzz-" + std::to_string(FRound.Seed) + "-" + std::to_string(::getpid());
  }
  ::mkdir(FOutcome.Folder.c_str(), 0700);
  FStart = Moment();
  FFile = FOutcome.Folder + "/fuzz.vdb";
  String made;
  if (!RunToEnd({"setup", FFile, std::to_string(FRound.Writers), std::to_string(FRound.InitialRows)}, made)) {
    // A round whose file was never made ran nothing: it fails with what the setup said.
    for (const auto& found : FFound) FOutcome.Findings.push_back("at the start: " + found.second);
    return FOutcome;
  }
  if (FRound.OtherNames != 0) ::unlink((FFile + ".link").c_str());  // a failed round of this seed left it
  if (FRound.OtherNames != 0 && ::symlink("fuzz.vdb", (FFile + ".link").c_str()) != 0)
    Find("cannot make the symbolic link to the file");
  for (int w = 1; w <= FRound.Writers; ++w) FSlots.push_back({"writer", w, FRound.WriterOps});
  if (FRound.ShaperOps > 0) FSlots.push_back({"shaper", 0, FRound.ShaperOps});
  if (FRound.ReaderOps > 0) FSlots.push_back({"reader", 0, FRound.ReaderOps});
  // The kills: which process, at which of its statements, after how long.
  for (int i = 0; i < FRound.Kills; ++i) {
    TWorkerSlot& slot = FSlots[static_cast<size_t>(Random(0, static_cast<int>(FSlots.size()) - 1))];
    slot.Kills.push_back({Random(2, slot.Ops - 1), Random(0, 3000)});
  }
  for (TWorkerSlot& slot : FSlots) {
    std::sort(slot.Kills.begin(), slot.Kills.end());
    Start(slot);
  }
  FLastNews = Moment();
  auto idle = [&] { return Moment() - FLastNews > int64_t{FRound.IdleLimitSeconds} * 1000000000; };
  auto all = [&](bool TLife::*Flag) {
    return std::all_of(FSlots.begin(), FSlots.end(),
                       [&](TWorkerSlot& s) { return s.Current().*Flag || s.Current().Ended; });
  };
  while (!all(&TLife::Done) && Pump(1000) && !idle()) {
  }
  // Everyone's last answers, with nobody changing anything any more: first
  // those of the processes that can write, whose reads put back a commit that
  // a dead process or a full disk cut short; then the read-only reader's,
  // which cannot put it back and is refused (20344) while one is left.
  for (const bool reader : {false, true}) {
    const auto told = [&](const TWorkerSlot& Slot) { return (Slot.Role == "reader") == reader; };
    for (TWorkerSlot& slot : FSlots)
      if (told(slot) && !slot.Current().Ended && ::write(slot.Current().In, "F\n", 2) != 2)
        Find(slot.Name() + " cannot be told to end");
    const auto answered = [&] {
      return std::all_of(FSlots.begin(), FSlots.end(), [&](TWorkerSlot& s) {
        return !told(s) || s.Current().FinalsDone || s.Current().Ended;
      });
    };
    while (!answered() && Pump(1000) && !idle()) {
    }
  }
  FCommitLeftAtFinals = CommitLeftToUndo(FFile);
  const bool hung = idle();
  if (hung) Find("no process answered for " + std::to_string(FRound.IdleLimitSeconds) + " s: a hang");
  for (TWorkerSlot& slot : FSlots) {
    TLife& life = slot.Current();
    if (life.Ended) continue;
    if (hung) ::kill(life.Pid, SIGKILL);
    ::close(life.In);
    life.In = -1;
    char buffer[4096];
    while (::read(life.Out, buffer, sizeof buffer) > 0) {
    }
    int status = 0;
    ::waitpid(life.Pid, &status, 0);
    if (!hung) Ended(slot, life, status);
  }
  String fresh;
  if (!hung && RunToEnd({"check", FFile}, fresh)) Check(fresh);
  SaveLogs();
  int acknowledged = 0, refused = 0, filled = 0;
  for (const TWorkerSlot& slot : FSlots)
    for (const auto& life : slot.Lives)
      for (const TStatement& s : life->Log) {
        acknowledged += s.State == TState::Acknowledged;
        refused += s.State == TState::Refused;
        filled += s.DiskFills;
      }
  // The findings in the order of the statements that show them, the earliest
  // first (the first is the likeliest cause of the others).
  std::stable_sort(FFound.begin(), FFound.end(), [](auto& a, auto& b) { return a.first < b.first; });
  // All of them in the round's folder, the first ones in the outcome.
  std::ofstream listed(FOutcome.Folder + "/findings.txt");
  for (const auto& [at, text] : FFound) {
    char when[32] = "at the end: ";
    if (at != INT64_MAX)
      std::snprintf(when, sizeof when, "%+.2f s: ", static_cast<double>(at - FStart) / 1e9);
    listed << when << text << "\n";
    if (FOutcome.Findings.size() < 30) FOutcome.Findings.push_back(when + text);
  }
  if (FFound.size() > 30)
    FOutcome.Findings.push_back("... and " + std::to_string(FFound.size() - 30) + " more");
  FOutcome.Summary = std::to_string(acknowledged) + " statements acknowledged, " + std::to_string(refused) +
                     " refused, " + std::to_string(filled) + " met a full disk, " +
                     std::to_string(FKillsDone) + " processes killed";
  if (FOutcome.Findings.empty() && !FRound.Verbose) {
    const String command = "rm -rf '" + FOutcome.Folder + "'";
    if (std::system(command.c_str()) != 0) FOutcome.Summary += " (its folder stays)";
  }
  return FOutcome;
}

std::vector<String> TRunner::CheckLogs(const std::vector<TProcessLog>& Processes, const String& Fresh) {
  for (const TProcessLog& process : Processes) {
    TWorkerSlot& slot = FSlots.emplace_back(process.Role, process.No, 0);
    for (const TLifeLog& log : process.Lives) {
      auto life = std::make_unique<TLife>();
      life->Life = static_cast<int>(slot.Lives.size());
      life->Killed = log.Killed;
      life->KillTime = log.KillTime;
      life->Ended = true;
      slot.Lives.push_back(std::move(life));
      for (const String& line : log.Lines) Handle(slot, slot.Current(), line);
    }
  }
  Check(Fresh);
  std::vector<String> found;
  for (const auto& [at, text] : FFound) found.push_back(text);
  return found;
}

String TRunner::Describe(const TWorkerSlot& Slot, const TLife& Life, const TStatement& S) const {
  return Slot.Name() + " (life " + std::to_string(Life.Life) + ") statement " + std::to_string(S.No) + " `" +
         Sql(S.Op, Slot.No) + "`" + (S.DiskFills ? " (disk filling up)" : "");
}

// Refusals a sound engine may give: another process holds what the statement
// needs, the disk is full, or d is missing while the shaper drops and creates it.
bool TRunner::Allowed(const TWorkerSlot& Slot, const TStatement& S) const {
  const String& m = S.Answer;
  auto has = [&](const char* Text) { return m.find(Text) != String::npos; };
  if (has("locked") || has("Cannot lock") || has("Locks of modified tables failed") || has("open by another"))
    return true;
  // The disk fills: the round's own (at a random write of the statement) or,
  // on a small disk, the disk's own.
  if ((S.DiskFills || has(DiskFullMark)) && (has("No space left") || has("Cannot write") || has("writing")))
    return true;
  // A file with a second name of its own (a writer's hard link, made for its
  // open) is not written meanwhile.
  if (S.Code == 20347 || has("error 20347")) return true;
  // A commit half made by a process that died, which a read-only process may not undo.
  if (Slot.Role == "reader" && (S.Code == 20344 || has("still to be undone"))) return true;
  const bool onD = S.Op.Kind == TKind::InsertD || S.Op.Kind == TKind::DropD || S.Op.Kind == TKind::CreateD;
  if (onD && (has("not found") || has("not exist"))) return true;
  return false;
}

// ---------------------------------------------------------------------------
// The model.

using TRows = std::map<int64_t, int64_t>;  // k -> v of one writer

String CountAndSum(const TRows& Rows) {
  int64_t sum = 0;
  for (const auto& [k, v] : Rows) sum += v;
  return std::to_string(Rows.size()) + "|" + (Rows.empty() ? "NULL" : std::to_string(sum));
}

// What tells Seen from Expected: the keys missing, extra or with another value.
// What tells Seen from Expected: the keys missing, extra or with another
// value, each with what Explain says of it.
String Difference(const TRows& Expected, const TRows& Seen,
                  const std::function<String(int64_t)>& Explain = {}) {
  String s;
  int n = 0;
  auto add = [&](int64_t K, const String& Text) {
    if (++n <= 8)
      s += (s.empty() ? "" : "; ") + ("k " + std::to_string(K) + " ") + Text + (Explain ? Explain(K) : "");
  };
  for (const auto& [k, v] : Expected) {
    const auto it = Seen.find(k);
    if (it == Seen.end())
      add(k, "missing");
    else if (it->second != v)
      add(k, "has v " + std::to_string(it->second) + " for " + std::to_string(v));
  }
  for (const auto& [k, v] : Seen)
    if (!Expected.count(k)) add(k, "(v " + std::to_string(v) + ") there");
  if (n > 8) s += " and " + std::to_string(n - 8) + " more";
  return s;
}

// Whether Op changed (or made) the row of key K.
bool Touches(const TOp& Op, int64_t K) {
  const auto& a = Op.Args;
  switch (Op.Kind) {
    case TKind::Insert:
      for (size_t i = 0; i < a.size(); i += 2)
        if (a[i] == K) return true;
      return false;
    case TKind::Update:
    case TKind::Delete:
      return a[0] <= K && K < a[1];
    case TKind::InsertSelect:
      return a[0] + a[2] <= K && K < a[1] + a[2];
    default:
      return false;
  }
}

TRows ParseRows(const String& Text) {
  TRows rows;
  std::istringstream in(Text);
  for (String row; std::getline(in, row, ';');) {
    const size_t bar = row.find('|');
    if (bar != String::npos) rows[std::stoll(row)] = std::stoll(row.substr(bar + 1));
  }
  return rows;
}

String RowsText(const TRows& Rows) {
  String s;
  for (const auto& [k, v] : Rows) s += (s.empty() ? "" : ";") + std::to_string(k) + "|" + std::to_string(v);
  return s;
}

// What Op does to a writer's rows; the keys it makes go to Made.
void Apply(const TOp& Op, TRows& Rows, std::vector<int64_t>* Made = nullptr) {
  const auto& a = Op.Args;
  switch (Op.Kind) {
    case TKind::Insert:
      for (size_t i = 0; i + 1 < a.size(); i += 2) {
        Rows[a[i]] = a[i + 1];
        if (Made) Made->push_back(a[i]);
      }
      break;
    case TKind::Update:
      for (auto it = Rows.lower_bound(a[0]); it != Rows.end() && it->first < a[1]; ++it) it->second += a[2];
      break;
    case TKind::Delete:
      Rows.erase(Rows.lower_bound(a[0]), Rows.lower_bound(a[1]));
      break;
    case TKind::InsertSelect: {
      TRows copies;
      for (auto it = Rows.lower_bound(a[0]); it != Rows.end() && it->first < a[1]; ++it)
        copies[it->first + a[2]] = it->second + a[3];
      for (const auto& [k, v] : copies) {
        Rows[k] = v;
        if (Made) Made->push_back(k);
      }
      break;
    }
    default:
      break;
  }
}

// A writer's rows through time: state j (count and sum) held from some
// moment within [Start, End] of the statement that made it until the next.
struct TPoint {
  int64_t Start, End;
  String Value;
};
using TTimeline = std::vector<TPoint>;

// Whether a read that ran from From to To may give Value. A statement reads
// a table row by row, each row under a shared lock of its own, so a change
// that lands while it reads may show in part: the read is held to one state
// only when no change of the rows ran at the same time.
bool CouldSee(const TTimeline& Line, int64_t From, int64_t To, const String& Value) {
  for (size_t j = 0; j < Line.size(); ++j)
    if (Line[j].Value == Value && Line[j].Start <= To && (j + 1 == Line.size() || Line[j + 1].End >= From))
      return true;
  for (size_t j = 1; j < Line.size(); ++j)
    if (Line[j].Start <= To && Line[j].End >= From) return true;
  return false;
}

// An insert of rows into t, for the order of autoincrement values.
struct TInsert {
  int64_t Start, End;
  int Writer;
  std::vector<int64_t> Keys;
  bool Alone;  // in autocommit
};

// An insert into d.
struct TInsertD {
  int64_t Start, End;
  int Writer;
  int64_t K;
  TState State;
};

// A change of d's existence: 1 created, 0 dropped.
struct TDChange {
  int64_t Start, End;
  bool Created;
};

void TRunner::Check(const String& Fresh) {
  // What the fresh process found.
  TShape shape;
  std::vector<std::vector<int64_t>> scan;  // id, w, k, v
  std::map<String, std::vector<std::vector<int64_t>>> indexes;
  std::vector<std::vector<int64_t>> dRows;
  std::map<int, String> finals;
  std::istringstream lines(Fresh);
  auto tuples = [](const String& Text, size_t From) {
    std::vector<std::vector<int64_t>> out;
    for (const String& word : Words(Text.substr(std::min(From, Text.size())))) {
      std::vector<int64_t> t;
      std::istringstream in(word);
      for (String value; std::getline(in, value, ',');)
        t.push_back(value == "N" ? INT64_MIN : std::stoll(value));
      out.push_back(t);
    }
    return out;
  };
  for (String line; std::getline(lines, line);) {
    if (line.rfind("SHAPE ", 0) == 0)
      DecodeShape(line.substr(6), shape);
    else if (line.rfind("ROWS", 0) == 0)
      scan = tuples(line, 4);
    else if (line.rfind("DROWS", 0) == 0)
      dRows = tuples(line, 5);
    else if (line.rfind("INDEX ", 0) == 0)
      indexes[Words(line)[1]] = tuples(line, line.find(' ', 6));
    else if (line.rfind("F ", 0) == 0) {
      const size_t at = line.find(' ', 2);
      finals[std::stoi(line.substr(2))] = at == String::npos ? "" : line.substr(at + 1);
    } else if (line.rfind("ERROR", 0) == 0)
      Find("the fresh process: " + line.substr(6));
  }

  // Every live process answers the final queries as the fresh one does.
  for (const TWorkerSlot& slot : FSlots) {
    const TLife& life = slot.Current();
    for (const auto& [i, answer] : finals) {
      const auto it = life.Finals.find(i);
      const String said = it == life.Finals.end() ? "(no answer)" : it->second;
      if (slot.Role == "reader" && said == "error 20344" && FCommitLeftAtFinals) continue;
      if (said != answer)
        Find(slot.Name() + " at the end answers `" + FinalQueries()[static_cast<size_t>(i)] + "` with " +
             said + ", a fresh process with " + answer);
    }
  }

  // Refusals a sound engine does not give: the first of each kind of each
  // process, and how many more of that kind it had.
  for (const TWorkerSlot& slot : FSlots) {
    std::map<String, std::pair<const TStatement*, String>> first;  // kind -> its first, described
    std::map<String, int> times;
    for (const auto& life : slot.Lives) {
      bool ended = false;  // the statement before rolled its transaction back
      for (const TStatement& s : life->Log) {
        const bool rollbackAfterEnd = ended && s.Op.Kind == TKind::Rollback && s.Code == 20229;
        ended = s.State == TState::Refused && EndsTransaction(s.Answer);
        if (s.State != TState::Refused || rollbackAfterEnd || Allowed(slot, s)) continue;
        String kind = s.Answer;
        std::erase_if(kind, [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
        if (times[kind]++ == 0)
          first[kind] = {&s,
                         Describe(slot, *life, s) + " refused: " + std::to_string(s.Code) + " " + s.Answer};
      }
    }
    for (const auto& [kind, refused] : first)
      Find(refused.second + (times[kind] > 1
                                 ? " (and " + std::to_string(times[kind] - 1) + " more such refusals)"
                                 : String()),
           refused.first->Start);
  }

  // The shape: the shaper's log says what it is, up to a statement its kill
  // cut short, which may have taken effect or not. From such a statement on
  // the model follows both (with the changes of d each holds), and the next
  // probe, or the fresh process, keeps those it agrees with.
  {
    struct TShapeWorld {
      TShape Shape;
      std::vector<TDChange> DChanges;
    };
    std::vector<TShapeWorld> worlds(1);
    const auto shaper =
        std::find_if(FSlots.begin(), FSlots.end(), [](auto& s) { return s.Role == "shaper"; });
    auto settle = [&](const TShape& Seen, const String& Where, int64_t At) {
      std::vector<TShapeWorld> agree;
      for (const TShapeWorld& w : worlds)
        if (w.Shape == Seen) agree.push_back(w);
      if (agree.empty()) {
        String said;
        for (const TShapeWorld& w : worlds) said += (said.empty() ? "" : " or ") + EncodeShape(w.Shape);
        Find(Where + " finds the shape " + EncodeShape(Seen) + ", the shaper's log says " + said, At);
        agree = {{Seen, worlds.front().DChanges}};
      }
      worlds = std::move(agree);
    };
    static const std::vector<std::unique_ptr<TLife>> none;
    for (const auto& life : shaper != FSlots.end() ? shaper->Lives : none)
      for (const TStatement& s : life->Log) {
        const bool d = s.Op.Kind == TKind::DropD || s.Op.Kind == TKind::CreateD;
        if (s.Op.Kind == TKind::Probe && s.State == TState::Acknowledged) {
          TShape seen;
          DecodeShape(s.Answer, seen);
          settle(seen, Describe(*shaper, *life, s), s.Start);
        } else if (s.State == TState::Acknowledged) {
          for (TShapeWorld& w : worlds) {
            w.Shape = Changed(w.Shape, s.Op);
            if (d) w.DChanges.push_back({s.Start, s.End, s.Op.Kind == TKind::CreateD});
          }
        } else if (s.State == TState::Pending && life->Killed && ChangesShape(s.Op.Kind)) {
          // Cut short by the kill: the change took effect before its process died, or never.
          const size_t before = worlds.size();
          for (size_t i = 0; i < before; ++i) {
            TShapeWorld took = worlds[i];
            took.Shape = Changed(took.Shape, s.Op);
            if (d) took.DChanges.push_back({s.Start, life->KillTime, s.Op.Kind == TKind::CreateD});
            worlds.push_back(std::move(took));
          }
        }
      }
    settle(shape, "the fresh process", INT64_MAX);
    const std::vector<TDChange>& dChanges = worlds.front().DChanges;

    // d: an insert that began after the last CREATE ended is there, one that
    // ended before it began is not, a refused one never is.
    if (shape.D) {
      int64_t createdFrom = INT64_MIN, createdTo = INT64_MIN;
      for (const TDChange& c : dChanges)
        if (c.Created) createdFrom = c.Start, createdTo = c.End;
      std::map<std::pair<int64_t, int64_t>, int> found;  // (w, k) -> times
      std::set<int64_t> ids;
      for (const auto& r : dRows) {
        if (r.size() != 3) continue;
        ++found[{r[1], r[2]}];
        if (!ids.insert(r[0]).second) Find("d holds id " + std::to_string(r[0]) + " twice");
      }
      std::set<std::pair<int64_t, int64_t>> known;
      for (const TWorkerSlot& slot : FSlots)
        for (const auto& life : slot.Lives)
          for (const TStatement& s : life->Log) {
            if (s.Op.Kind != TKind::InsertD) continue;
            const std::pair<int64_t, int64_t> key{slot.No, s.Op.Args[0]};
            known.insert(key);
            const int times = found.count(key) ? found[key] : 0;
            const bool acknowledged = s.State == TState::Acknowledged;
            const int64_t end = s.State == TState::Pending ? life->KillTime : s.End;
            if (times > 1)
              Find("d holds the row of " + Describe(slot, *life, s) + " " + std::to_string(times) + " times");
            if (times > 0 && s.State == TState::Refused)
              Find("d holds the row of " + Describe(slot, *life, s) + ", which was refused: " + s.Answer);
            else if (times > 0 && end < createdFrom)
              Find("d holds the row of " + Describe(slot, *life, s) +
                   ", inserted before d was dropped and created");
            else if (times == 0 && acknowledged && s.Start > createdTo)
              Find("d lacks the row of " + Describe(slot, *life, s) + ", acknowledged after d was created");
          }
      for (const auto& [key, times] : found)
        if (!known.count(key))
          Find("d holds a row nobody inserted: w " + std::to_string(key.first) + ", k " +
               std::to_string(key.second));
    }
  }

  // t: the scan, COUNT(*), the indexes and the autoincrement values.
  std::map<int, TRows> found;                           // writer -> rows
  std::map<std::pair<int64_t, int64_t>, int64_t> idOf;  // (w, k) -> id
  std::set<int64_t> ids;
  std::multiset<int64_t> scanIds;
  std::vector<int64_t> twice;  // ids more than once
  int64_t sum = 0;
  for (const auto& r : scan) {
    if (r.size() != 4) continue;
    scanIds.insert(r[0]);
    if (!ids.insert(r[0]).second) twice.push_back(r[0]);
    if (!found[static_cast<int>(r[1])].emplace(r[2], r[3]).second)
      Find("t holds the row w " + std::to_string(r[1]) + ", k " + std::to_string(r[2]) + " twice");
    idOf[{r[1], r[2]}] = r[0];
    sum += r[3];
  }
  if (!twice.empty()) {
    String list;
    for (size_t i = 0; i < twice.size() && i < 10; ++i) list += (i ? ", " : "") + std::to_string(twice[i]);
    Find("t holds " + std::to_string(twice.size()) + " AUTOINC values more than once: " + list +
         (twice.size() > 10 ? " ..." : ""));
  }
  const String n = std::to_string(scan.size());
  const String countAndSum = n + "|" + (scan.empty() ? "NULL" : std::to_string(sum));
  if (finals[0] != n) Find("COUNT(*) of t is " + finals[0] + ", a scan finds " + n + " rows");
  if (finals[1].rfind(n + "|", 0) != 0)
    Find("COUNT(id) of t is " + finals[1] + ", a scan finds " + n + " rows");
  for (const int q : {3, 4})
    if (finals[q] != countAndSum)
      Find("`" + FinalQueries()[static_cast<size_t>(q)] + "` gives " + finals[q] + ", a scan " + countAndSum);
  for (const auto& [name, walk] : indexes) {
    std::multiset<int64_t> listed;
    for (const auto& r : walk) listed.insert(r[0]);
    if (listed != scanIds)
      Find("index " + name + " lists " + std::to_string(walk.size()) + " rows, other ones than a scan's " +
           n);
    for (size_t i = 1; i < walk.size(); ++i)
      if (std::vector<int64_t>(walk[i - 1].begin() + 1, walk[i - 1].end()) >
          std::vector<int64_t>(walk[i].begin() + 1, walk[i].end())) {
        Find("index " + name + " is out of order at its row " + std::to_string(i));
        break;
      }
  }
  for (const auto& [w, rows] : found)
    if (w < 1 || w > FRound.Writers)
      Find("t holds " + std::to_string(rows.size()) + " rows of nobody (w " + std::to_string(w) + ")");

  // Each writer's rows, statement by statement. A statement a kill cut short
  // may have taken effect or not: from there on the model follows both
  // worlds, each with its rows, their states through time and its inserts,
  // and a read of the writer's own rows (or the file at the end) keeps the
  // worlds it agrees with. A change that took effect did so while its
  // statement ran, before its process died: that is where its state starts,
  // whichever later read tells that it did.
  struct TWorld {
    TRows Rows;
    std::optional<TRows> View;  // within a transaction: the rows as the transaction sees them
    TTimeline Line;
    std::vector<TInsert> Inserts;  // the writer's, and those its transaction holds
    std::vector<TInsert> Pending;
    const TRows& Visible() const { return View ? *View : Rows; }
  };
  std::map<int, std::vector<TTimeline>> timelines;  // writer -> the states of each world left
  std::map<int, int64_t> differedAt;  // writer -> when its rows first differed from its log
  std::vector<TInsert> inserts;
  for (const TWorkerSlot& slot : FSlots) {
    if (slot.Role != "writer") continue;
    std::vector<TWorld> worlds(1);
    for (int64_t k = 0; k < FRound.InitialRows; ++k) worlds[0].Rows[k] = InitialValue(slot.No, k);
    worlds[0].Line.push_back({INT64_MIN, INT64_MIN, CountAndSum(worlds[0].Rows)});
    // Once the rows differ from every world, later reads of them are not
    // checked: the first difference is the finding, and the file's at the end.
    bool differed = false;
    // The writer's last change before a read, and how it ended: what a
    // difference is likely to come from.
    String lastChange, lastRefused;
    // The statements of the writer so far, for what last changed a row.
    std::vector<std::pair<const TLife*, const TStatement*>> done;
    auto explain = [&](int64_t K) -> String {
      for (auto it = done.rbegin(); it != done.rend(); ++it)
        if (Touches(it->second->Op, K))
          return " (last changed by " + Describe(slot, *it->first, *it->second) +
                 (it->second->State == TState::Refused   ? ", refused"
                  : it->second->State == TState::Pending ? ", cut short by a kill"
                                                         : ", acknowledged") +
                 ")";
      return " (a row it started with)";
    };
    // Seen: the rows themselves (RowsView) or their count and sum, as the
    // writer's statement or the file at the end (At INT64_MAX) shows them.
    auto settle = [&](const String& Seen, bool RowsView, const String& Where, int64_t At = INT64_MAX) {
      const auto view = RowsView ? RowsText : CountAndSum;
      std::vector<TWorld> agree;
      for (const TWorld& w : worlds)
        if (view(w.Visible()) == Seen) agree.push_back(w);
      if (!agree.empty()) {
        worlds = std::move(agree);
        return;
      }
      if (differed && At != INT64_MAX) return;
      if (!differed) differedAt[slot.No] = At;
      const TWorld& w = worlds.front();
      Find(Where + (w.View ? " within its transaction" : "") +
               (RowsView ? " differs from the writer's log: " + Difference(w.Visible(), ParseRows(Seen), explain)
                         : " gives " + Seen + ", the writer's log says " + view(w.Visible())) +
               (worlds.size() > 1 ? " (nor is it what a statement its kill cut short would make)" : String()) +
               lastChange,
           At);
      differed = true;
    };
    for (const auto& life : slot.Lives) {
      // A life begins outside a transaction.
      for (TWorld& w : worlds) {
        w.View.reset();
        w.Pending.clear();
      }
      for (const TStatement& s : life->Log) {
        const TKind kind = s.Op.Kind;
        const bool own = kind == TKind::OwnRows || (kind == TKind::One && s.Op.Args[0] == slot.No);
        const bool change = kind == TKind::Insert || kind == TKind::Update || kind == TKind::Delete ||
                            kind == TKind::InsertSelect;
        done.push_back({life.get(), &s});
        if (s.State == TState::Pending) {
          if (!life->Killed) break;
          // Cut short by the kill: an autocommit change or a COMMIT took
          // effect while it ran, or never. A read, or a change within a
          // transaction, leaves the worlds as they are.
          const size_t before = worlds.size();
          for (size_t i = 0; i < before; ++i) {
            const TWorld& w = worlds[i];
            if (!(kind == TKind::Commit && w.View) && !(change && !w.View)) continue;
            TWorld took = w;
            if (took.View) {
              took.Rows = *took.View;
              for (TInsert& in : took.Pending) in.Start = s.Start, in.End = life->KillTime;
              took.Inserts.insert(took.Inserts.end(), took.Pending.begin(), took.Pending.end());
            } else {
              std::vector<int64_t> made;
              Apply(s.Op, took.Rows, &made);
              if (!made.empty()) took.Inserts.push_back({s.Start, life->KillTime, slot.No, made, true});
            }
            took.Line.push_back({s.Start, life->KillTime, CountAndSum(took.Rows)});
            worlds.push_back(std::move(took));
          }
          break;
        }
        if (ChangesRows(kind) || kind == TKind::Commit || kind == TKind::Rollback) {
          const String what =
              Describe(slot, *life, s) +
              (s.State == TState::Refused ? " refused: " + s.Answer.substr(0, 200) : " acknowledged");
          if (s.State == TState::Refused) lastRefused = "; its last refused change: " + what;
          lastChange = "; its last change: " + what + (s.State == TState::Refused ? String() : lastRefused);
        }
        if (s.State == TState::Refused) {
          if (kind == TKind::Commit || kind == TKind::Rollback || EndsTransaction(s.Answer))
            for (TWorld& w : worlds) w.View.reset();
          continue;
        }
        if (own) {
          settle(s.Answer, kind == TKind::OwnRows, Describe(slot, *life, s), s.Start);
          continue;
        }
        for (TWorld& w : worlds) switch (kind) {
            case TKind::Begin:
              w.View = w.Rows;
              w.Pending.clear();
              break;
            case TKind::Commit:
              if (w.View) {
                w.Rows = *w.View;
                w.Line.push_back({s.Start, s.End, CountAndSum(w.Rows)});
                for (TInsert& in : w.Pending) in.Start = s.Start, in.End = s.End;
                w.Inserts.insert(w.Inserts.end(), w.Pending.begin(), w.Pending.end());
              }
              w.View.reset();
              break;
            case TKind::Rollback:
              w.View.reset();
              break;
            case TKind::Insert:
            case TKind::Update:
            case TKind::Delete:
            case TKind::InsertSelect: {
              std::vector<int64_t> made;
              Apply(s.Op, w.View ? *w.View : w.Rows, &made);
              if (!made.empty())
                (w.View ? w.Pending : w.Inserts).push_back({s.Start, s.End, slot.No, made, !w.View});
              if (!w.View) w.Line.push_back({s.Start, s.End, CountAndSum(w.Rows)});
              break;
            }
            default:
              break;
          }
      }
    }
    // The file at the end holds exactly the writer's committed rows.
    for (TWorld& w : worlds) w.View.reset();
    lastChange.clear();
    settle(RowsText(found[slot.No]), true,
           "the fresh process's scan of writer " + std::to_string(slot.No) + "'s rows");
    for (const TWorld& w : worlds) timelines[slot.No].push_back(w.Line);
    inserts.insert(inserts.end(), worlds.front().Inserts.begin(), worlds.front().Inserts.end());
  }

  // Each writer's states through time, for whoever looks into a failed round.
  for (const auto& [w, lines] : timelines) {
    if (FOutcome.Folder.empty()) break;
    std::ofstream out(FOutcome.Folder + "/timeline" + std::to_string(w) + ".txt");
    for (const TPoint& p : lines.front())
      out << (p.Start == INT64_MIN ? 0.0 : static_cast<double>(p.Start - FStart) / 1e9) << " "
          << (p.End == INT64_MIN ? 0.0 : static_cast<double>(p.End - FStart) / 1e9) << " " << p.Value << "\n";
  }

  // Everyone's reads of a writer's rows: a state the rows went through while
  // the read ran. Once the rows differed from the writer's log the log no
  // longer tells their states: reads after that are not checked. Of each
  // process the first few that fail for a writer, and how many more.
  for (const TWorkerSlot& slot : FSlots) {
    std::map<int, int> failed;  // writer -> reads of it that failed
    for (const auto& life : slot.Lives)
      for (const TStatement& s : life->Log) {
        if (s.State != TState::Acknowledged) continue;
        std::map<int, String> seen;
        if (s.Op.Kind == TKind::One && (slot.Role != "writer" || s.Op.Args[0] != slot.No)) {
          seen[static_cast<int>(s.Op.Args[0])] = s.Answer;
        } else if (s.Op.Kind == TKind::All) {
          for (int w = 1; w <= FRound.Writers; ++w) seen[w] = "0|NULL";
          std::istringstream rowsIn(s.Answer);
          for (String row; std::getline(rowsIn, row, ';');) {
            const size_t bar = row.find('|');
            if (bar != String::npos) seen[std::atoi(row.c_str())] = row.substr(bar + 1);
          }
          if (slot.Role == "writer") seen.erase(slot.No);  // its own transaction may hold more
        }
        for (const auto& [w, value] : seen) {
          const auto it = timelines.find(w);
          if (it == timelines.end()) {
            Find(Describe(slot, *life, s) + " finds rows of nobody: w " + std::to_string(w) + " " + value,
                 s.Start);
            continue;
          }
          const auto differed = differedAt.find(w);
          if (differed != differedAt.end() && s.Start > differed->second) continue;
          const auto seeing = [&](const TTimeline& Line) { return CouldSee(Line, s.Start, s.End, value); };
          if (std::none_of(it->second.begin(), it->second.end(), seeing) && ++failed[w] <= 3)
            Find(Describe(slot, *life, s) + " gives " + value + " for writer " + std::to_string(w) +
                     ", never the state of its rows while the read ran",
                 s.Start);
        }
      }
    for (const auto& [w, n] : failed)
      if (n > 3)
        Find(slot.Name() + ": " + std::to_string(n - 3) + " more reads of writer " + std::to_string(w) +
             " gave states its rows never had");
  }

  // Autoincrement values: each once (above), and an insert alone that ended
  // before another began has the smaller ones.
  std::vector<std::pair<TInsert*, std::pair<int64_t, int64_t>>> spans;  // insert, its lowest and highest id
  for (TInsert& i : inserts) {
    if (!i.Alone) continue;
    int64_t low = INT64_MAX, high = INT64_MIN;
    for (const int64_t k : i.Keys) {
      const auto it = idOf.find({i.Writer, k});
      if (it == idOf.end()) continue;  // deleted since
      low = std::min(low, it->second);
      high = std::max(high, it->second);
    }
    if (low <= high) spans.push_back({&i, {low, high}});
  }
  std::sort(spans.begin(), spans.end(), [](auto& a, auto& b) { return a.first->End < b.first->End; });
  std::vector<std::pair<int64_t, int64_t>> byStart;  // start, lowest id
  for (auto& [i, span] : spans) byStart.push_back({i->Start, span.first});
  std::sort(byStart.begin(), byStart.end());
  // For each insert, the highest id of those that ended before it began.
  int64_t highest = INT64_MIN;
  size_t e = 0;
  int reported = 0;
  for (const auto& [start, low] : byStart) {
    while (e < spans.size() && spans[e].first->End < start)
      highest = std::max(highest, spans[e++].second.second);
    if (low <= highest && reported++ < 3)
      Find("an INSERT alone got id " + std::to_string(low) + ", though one that ended before it began got " +
           std::to_string(highest));
  }
}

}  // namespace

TOutcome RunRound(const TRound& Round) {
  return TRunner(Round).Run();
}

std::vector<String> CheckLogs(const TRound& Round, const std::vector<TProcessLog>& Processes, const String& Fresh) {
  return TRunner(Round).CheckLogs(Processes, Fresh);
}

}  // namespace dbfuzz
