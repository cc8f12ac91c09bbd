#pragma once
// A workload for processes that die while they write a database file: table t
// (id, name, payload; a unique index on id, an index on name) and table ctr
// (one row: how many rows t has). Each transaction inserts rows into t,
// updates an older row, sometimes deletes one, and adds what it changed to
// the counter; some end with ROLLBACK. A fresh process then checks the file:
// every transaction reported committed is there whole, nothing else is, the
// counter equals COUNT(*), and both indexes list the rows a scan finds.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "db/sql/VelqorimDatabase.h"
#include "db/sql/VelqorimSQLProcessor.h"
#include "db/sql/VelqorimTable.h"
#include "db/storage/VelqorimDiskPageManager.h"
#include "platform/os/Files.h"

namespace killwork {

struct TRow {
  String Name;
  String Payload;
  bool operator==(const TRow&) const = default;
};
using TRows = std::map<int64_t, TRow>;

enum TEnd { teCommit, teCommitFlush, teRollback };

struct TTransaction {
  int No = 0;
  TEnd End = teCommit;
  std::vector<std::pair<int64_t, TRow>> Inserts;
  int64_t UpdateId = -1;
  String UpdatePayload;
  int64_t DeleteId = -1;

  int64_t Delta() const { return static_cast<int64_t>(Inserts.size()) - (DeleteId >= 0 ? 1 : 0); }
  void ApplyTo(TRows& Rows) const {
    for (const auto& [id, row] : Inserts) Rows[id] = row;
    if (UpdateId >= 0) Rows[UpdateId].Payload = UpdatePayload;
    if (DeleteId >= 0) Rows.erase(DeleteId);
  }
  // The statements, one by one, as a client sends them.
  std::vector<String> Statements() const {
    std::vector<String> s{"START TRANSACTION"};
    for (const auto& [id, row] : Inserts)
      s.push_back("INSERT INTO t VALUES (" + std::to_string(id) + ", '" + row.Name + "', '" + row.Payload + "')");
    if (UpdateId >= 0) s.push_back("UPDATE t SET payload = '" + UpdatePayload + "' WHERE id = " + std::to_string(UpdateId));
    if (DeleteId >= 0) s.push_back("DELETE FROM t WHERE id = " + std::to_string(DeleteId));
    s.push_back("UPDATE ctr SET n = n + " + std::to_string(Delta()));
    s.push_back(End == teRollback ? "ROLLBACK" : End == teCommitFlush ? "COMMIT FLUSH" : "COMMIT");
    return s;
  }
  // One line of plain words (names and payloads are letters and digits).
  String Encode() const {
    std::ostringstream o;
    o << No << ' ' << int{End} << ' ' << UpdateId << ' ' << (UpdatePayload.empty() ? "-" : UpdatePayload) << ' '
      << DeleteId << ' ' << Inserts.size();
    for (const auto& [id, row] : Inserts) o << ' ' << id << ' ' << row.Name << ' ' << row.Payload;
    return o.str();
  }
  static TTransaction Decode(const String& Line) {
    std::istringstream in(Line);
    TTransaction t;
    int end = 0;
    size_t n = 0;
    in >> t.No >> end >> t.UpdateId >> t.UpdatePayload >> t.DeleteId >> n;
    if (t.UpdatePayload == "-") t.UpdatePayload.clear();
    t.End = static_cast<TEnd>(end);
    for (size_t i = 0; i < n; ++i) {
      std::pair<int64_t, TRow> r;
      in >> r.first >> r.second.Name >> r.second.Payload;
      t.Inserts.push_back(r);
    }
    return t;
  }
};

inline String RandomWord(std::mt19937& Rng, int MinLength, int MaxLength) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  const int n = std::uniform_int_distribution<int>(MinLength, MaxLength)(Rng);
  String w;
  for (int i = 0; i < n; ++i) w += letters[std::uniform_int_distribution<int>(0, 35)(Rng)];
  return w;
}

// The next transaction over the rows Ids (ids of t), new ids from NextId on.
inline TTransaction MakeTransaction(std::mt19937& Rng, int No, const std::vector<int64_t>& Ids, int64_t& NextId) {
  TTransaction t;
  t.No = No;
  const int inserts = std::uniform_int_distribution<int>(1, 5)(Rng);
  for (int i = 0; i < inserts; ++i) {
    const int64_t id = NextId++;
    t.Inserts.push_back({id, TRow{"n" + std::to_string(id % 37), RandomWord(Rng, 20, 120)}});
  }
  auto pick = [&] { return Ids[std::uniform_int_distribution<size_t>(0, Ids.size() - 1)(Rng)]; };
  if (!Ids.empty()) {
    t.UpdateId = pick();
    t.UpdatePayload = RandomWord(Rng, 20, 120);
  }
  if (Ids.size() > 1 && std::uniform_int_distribution<int>(0, 99)(Rng) < 5)
    do {
      t.DeleteId = pick();
    } while (t.DeleteId == t.UpdateId);
  const int end = std::uniform_int_distribution<int>(0, 99)(Rng);
  t.End = end < 10 ? teRollback : end < 30 ? teCommitFlush : teCommit;
  return t;
}

// Runs Sql on the processor; the first column of its result as whole
// numbers (nothing for a statement without one).
inline std::vector<int64_t> RunSql(TVelqorimSQLProcessor& P, const String& Sql) {
  P.PrepareStatement(Sql);
  std::vector<int64_t> values;
  if (TVelqorimAOBase* result = P.OpenQuery())
    for (const TVelqorimAORow& row : result->Rows) values.push_back(row[0].GetAsInt64());
  return values;
}

// The workload's tables, with payloads of type PayloadType.
inline String Schema(const String& PayloadType = "VARCHAR(200)") {
  return "CREATE TABLE t (id INTEGER, name VARCHAR(20), payload " + PayloadType +
         "); "
         "CREATE UNIQUE INDEX tid ON t (id); CREATE INDEX tname ON t (name); "
         "CREATE TABLE ctr (n INTEGER); INSERT INTO ctr VALUES (0)";
}

// How the file of the workload is laid out.
struct TFileLayout {
  String PayloadType = "VARCHAR(200)";
  int PageSize = 4096;
  int PageCountInExtent = 8;
  int MaxConnections = 500;
};

// Creates File with the workload's tables holding Rows.
inline void CreateFile(const String& File, const TRows& Rows, const TFileLayout& Layout) {
  TVelqorimDatabase d(nullptr);
  d.SetDatabaseName("KILLMAKE");
  d.SetDatabaseFileName(File);
  d.PageSize = Layout.PageSize;
  d.PageCountInExtent = Layout.PageCountInExtent;
  d.MaxConnections = Layout.MaxConnections;
  d.CreateDatabase();
  d.Open();
  TVelqorimSQLProcessor p;
  p.DatabaseName = "KILLMAKE";
  RunSql(p, Schema(Layout.PayloadType));
  for (const auto& [id, row] : Rows)
    RunSql(p, "INSERT INTO t VALUES (" + std::to_string(id) + ", '" + row.Name + "', '" + row.Payload + "')");
  RunSql(p, "UPDATE ctr SET n = " + std::to_string(Rows.size()));
}

// Creates File with the workload's tables and Rows rows; their contents.
inline TRows CreateFile(const String& File, int Rows) {
  TRows rows;
  std::mt19937 rng(7);
  for (int i = 0; i < Rows; ++i) rows[i] = TRow{"n" + std::to_string(i % 37), RandomWord(rng, 20, 120)};
  CreateFile(File, rows, TFileLayout{});
  return rows;
}

// Opens File through a database component named Name.
inline std::unique_ptr<TVelqorimDatabase> OpenFile(const String& Name, const String& File, bool MultiUser = false,
                                                   bool ReadOnly = false) {
  auto d = std::make_unique<TVelqorimDatabase>(nullptr);
  d->SetDatabaseName(Name);
  d->SetDatabaseFileName(File);
  d->SilentMode = true;  // a file that asks for repair is a finding, not a question
  d->MultiUser = MultiUser;
  d->SetReadOnly(ReadOnly);
  d->Open();
  return d;
}

// The rows of table t of database Name in the order of Index (none: physical order).
inline std::vector<std::pair<int64_t, TRow>> Walk(const String& Name, const String& Index) {
  TVelqorimTable t(nullptr);
  t.SetDatabaseName(Name);
  t.SetTableName("t");
  if (!Index.empty()) t.SetIndexName(Index);
  t.Open();
  std::vector<std::pair<int64_t, TRow>> rows;
  for (t.First(); !t.Eof(); t.Next())
    rows.push_back({t.FieldByName("id")->AsLargeInt(),
                    TRow{t.FieldByName("name")->AsString(), t.FieldByName("payload")->AsString()}});
  t.Close();
  return rows;
}

// Checks File in this process: empty when it holds Committed, or Committed
// with Pending applied when Pending is a transaction that may have committed
// (Applied tells which); else what is wrong.
inline String CheckOpen(const String& Name, const TRows& Committed, const TTransaction* Pending, bool& Applied);

inline String Check(const String& File, const TRows& Committed, const TTransaction* Pending, bool& Applied) {
  try {
    auto d = OpenFile("KILLCHECK", File);
    if (d->Handle() != nullptr && d->Handle()->RepairNeeded) return "the file asks for repair";
    return CheckOpen("KILLCHECK", Committed, Pending, Applied);
  } catch (const Exception& e) {
    return "error: " + e.Message;
  }
}

// The same checks on the open database Name.
inline String CheckOpen(const String& Name, const TRows& Committed, const TTransaction* Pending, bool& Applied) {
  try {
    const auto scan = Walk(Name, "");
    TRows rows;
    for (const auto& [id, row] : scan)
      if (!rows.emplace(id, row).second) return "id " + std::to_string(id) + " twice in a scan";
    TRows expected = Committed;
    Applied = false;
    if (rows != expected) {
      if (Pending == nullptr || Pending->End == teRollback) return "the rows differ from the committed ones";
      Pending->ApplyTo(expected);
      if (rows != expected) return "the rows are neither the committed ones nor those and the last transaction's";
      Applied = true;
    }
    // Each index lists the rows of the scan, in its order.
    for (const char* index : {"tid", "tname"}) {
      const auto walk = Walk(Name, index);
      if (walk.size() != scan.size())
        return String("index ") + index + " lists " + std::to_string(walk.size()) + " rows, a scan " +
               std::to_string(scan.size());
      TRows listed(walk.begin(), walk.end());
      if (listed != rows) return String("index ") + index + " lists other rows than a scan";
      for (size_t i = 1; i < walk.size(); ++i) {
        const bool ordered = String(index) == "tid" ? walk[i - 1].first < walk[i].first
                                                    : walk[i - 1].second.Name <= walk[i].second.Name;
        if (!ordered) return String("index ") + index + " is out of order";
      }
    }
    TVelqorimSQLProcessor p;
    p.DatabaseName = Name;
    const auto count = RunSql(p, "SELECT COUNT(*) FROM t");
    const auto counter = RunSql(p, "SELECT n FROM ctr");
    if (count.size() != 1 || counter.size() != 1) return "no count or no counter";
    const int64_t c = count[0], n = counter[0];
    if (c != static_cast<int64_t>(rows.size()))
      return "COUNT(*) is " + std::to_string(c) + ", a scan finds " + std::to_string(rows.size());
    if (n != c) return "the counter is " + std::to_string(n) + ", COUNT(*) " + std::to_string(c);
  } catch (const Exception& e) {
    return "error: " + e.Message;
  }
  return "";
}

// Runs Body in a child process and returns the line it wrote on its pipe.
inline String InChild(const std::function<String()>& Body) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    String line;
    try {
      line = Body();
    } catch (const std::exception& e) {
      line = String("error: ") + e.what();
    }
    line += "\n";
    if (::write(fds[1], line.data(), line.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(fds[1]);
  String out;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') out += c;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// How many pages of File the map holds in use, read by a fresh process.
inline String PagesInUse(const String& File) {
  return InChild([&] {
    TVelqorimDiskPageManager pages;
    bool readOnly = true, repair = false, multiUser = false;
    pages.OpenDatabase(File, TABSPassword{}, readOnly, repair, false, multiUser);
    int used = 0;
    for (int32_t n = 0; n < pages.DBHeader().TotalPageCount; ++n)
      if (pages.FreeSpaceManager()->GetPageUsageFromPFS(n)) ++used;
    return std::to_string(used) + " pages in use";
  });
}

// Runs Sql on File in a child process of its own, multi-user: the error's
// message, empty when it went through.
inline String SqlInOtherProcess(const String& File, const String& Sql) {
  return InChild([&]() -> String {
    try {
      auto d = OpenFile("OTHER", File, true);
      TVelqorimSQLProcessor p;
      p.DatabaseName = "OTHER";
      RunSql(p, Sql);
    } catch (const Exception& e) {
      return e.Message.empty() ? String("error") : e.Message;
    }
    return "";
  });
}

// Checks File in a fresh child process; "" or "applied" when it holds what it should.
inline String CheckInChild(const String& File, const TRows& Committed, const TTransaction* Pending) {
  return InChild([&]() -> String {
    bool applied = false;
    const String problem = Check(File, Committed, Pending, applied);
    if (!problem.empty()) return "bad: " + problem;
    return applied ? "applied" : "ok";
  });
}

// The workload of a process that is killed: transactions one after the
// other on File until the process dies, each reported on Report before it
// starts ("P <transaction>") and after it ended ("C n" committed, "R n"
// rolled back), once the file is open ("S").
[[noreturn]] inline void RunWorkload(const String& File, uint32_t Seed, int Report) {
  auto say = [&](const String& Text) {
    const String line = Text + "\n";
    if (::write(Report, line.data(), line.size()) < 0) ::_exit(2);
  };
  try {
    auto d = OpenFile("KILLWORK", File);
    TVelqorimSQLProcessor p;
    p.DatabaseName = "KILLWORK";
    std::vector<int64_t> ids;
    int64_t next = 0;
    for (const int64_t id : RunSql(p, "SELECT id FROM t")) {
      ids.push_back(id);
      next = std::max(next, ids.back() + 1);
    }
    std::mt19937 rng(Seed);
    say("S");  // open: the moment of the kill counts from here
    for (int no = 0;; ++no) {
      const TTransaction t = MakeTransaction(rng, no, ids, next);
      say("P " + t.Encode());
      for (const String& sql : t.Statements()) RunSql(p, sql);
      if (t.End == teRollback) {
        say("R " + std::to_string(no));
        continue;
      }
      say("C " + std::to_string(no));
      for (const auto& insert : t.Inserts) ids.push_back(insert.first);
      if (t.DeleteId >= 0) std::erase(ids, t.DeleteId);
    }
  } catch (const std::exception& e) {
    say(String("E ") + e.what());
  }
  ::_exit(1);
}

}  // namespace killwork
