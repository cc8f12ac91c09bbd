// SQL through the SQL processor against the same SQL text through SQLite, in
// one program, on two targets: the in-memory engine against SQLite's
// :memory:, and a database file (COMMIT without FLUSH) against an SQLite
// file with its default journal. Fourteen phases on the same data:
//   100,000 single-row INSERT statements into big in one transaction (big
//     has a unique index on id; the in-memory engine keeps no transactions,
//     so there each statement stands alone, while SQLite's run in one);
//   100,000 point lookups by big's unique key;
//   a range scan of 50,000 rows by that key;
//   SELECT big.id, small.w FROM big JOIN small ON big.ref = small.id
//     (100,000 rows out of big x small's 10,000, small's id indexed);
//   SELECT grp, COUNT(*), SUM(val), MIN(val), MAX(val) FROM big GROUP BY grp;
//   SELECT id, val FROM big ORDER BY val, id (100,000 rows, val unindexed);
//   COUNT(*) right after that ORDER BY on the same processor, which must not
//     pay for the large result before it;
//   200,000 single-row INSERTs into grow (a unique index on id) in one
//     transaction, also timed by tenths: the last tenth against the first
//     says whether a statement costs more the more came before it in its
//     transaction (the keys ascend, so that the growing index itself costs
//     each insert about the same);
//   500 single-row UPDATEs of big by its unique key, in one transaction;
//   500 single-row DELETEs from big by its unique key, in one transaction;
//   SELECT id FROM big WHERE val IN (10,000 integers), val unindexed;
//   SELECT, UPDATE (in one transaction) and at last DELETE of the rows of a
//     key range that holds nine tenths of big (id >= 10,000): an index that
//     serves them must cost no more than reading the whole table.
// The changes' answer is the table they leave (sums read after the phase).
// Every row of a result is fetched and the result closed once read (the
// engine's frees its rows with their pages, SQLite's statement is
// finalized); both sides parse every statement from its text, and each
// phase's answer is compared between the two. Each phase runs on one side
// right after the other, the side that goes first alternating from round to
// round; min and median per phase and the median of the ratios engine /
// SQLite are printed.
//
// Run quiet, busy, or both in turn: busy starts a thread on every other core
// that streams through a large buffer and allocates and frees memory
// (bench::TBusyMachine), stopped once the busy run ends.
//
// A fourth argument, a phase's number (1 to 14), times that phase alone, for
// profiling it: the phases before it still run, untimed, so it meets the
// tables as a full run leaves them. A fifth runs it that many times a round.
//
// db_sql_bench [rounds] [memory|file|both] [quiet|busy|both] [phase [repeats]]

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchUtil.h"
#include "db/sql/VelqorimDatabase.h"
#include "db/sql/VelqorimMain.h"
#include "db/sql/VelqorimSQLProcessor.h"

namespace {

constexpr int SmallRows = 10000, BigRows = 100000, Lookups = 100000, RangeRows = 50000;
constexpr int GrowRows = 200000, PointChanges = 500, InTerms = 10000, WideRangeFrom = BigRows / 10;
constexpr int PhaseCount = 14;
constexpr int GrowPhase = 7;
const char* const PhaseNames[PhaseCount] = {"100,000 INSERTs in one transaction",
                                            "100,000 point lookups by the unique key",
                                            "range scan of 50,000 rows by the key",
                                            "join 100,000 x 10,000 on an indexed key",
                                            "GROUP BY over 100,000 rows, 4 aggregates",
                                            "ORDER BY an unindexed column",
                                            "COUNT(*) right after that ORDER BY",
                                            "200,000 INSERTs in one transaction",
                                            "500 point UPDATEs by the unique key",
                                            "500 point DELETEs by the unique key",
                                            "IN of 10,000 integers over 100,000 rows",
                                            "SELECT of a key range of 90 % of the rows",
                                            "UPDATE of a key range of 90 % of the rows",
                                            "DELETE of a key range of 90 % of the rows"};

struct TData {
  std::vector<std::string> BigInserts;  // into big
  std::string LoadSmall;                // a multi-row insert, not timed
  std::vector<std::string> Lookups;
  std::string Range;
  std::vector<std::string> GrowInserts;  // into grow
  std::vector<std::string> Updates, Deletes;
  std::string In;
  std::string WideSelect, WideUpdate, WideDelete;
};

TData MakeData() {
  TData d;
  std::mt19937 rnd(20261211);
  // Keys go in scattered, as a table's are rarely written in key order.
  for (int i = 0; i < BigRows; ++i)
    d.BigInserts.push_back("INSERT INTO big VALUES (" + std::to_string((i * 7919LL) % BigRows) + ", " +
                           std::to_string(rnd() % 100) + ", " + std::to_string(rnd() % 100000) + ", " +
                           std::to_string(rnd() % SmallRows) + ")");
  for (int i = 0; i < SmallRows; i += 1000) {
    d.LoadSmall += "INSERT INTO small VALUES ";
    for (int k = i; k < i + 1000; ++k)
      d.LoadSmall += (k > i ? ", (" : "(") + std::to_string((k * 31) % SmallRows) + ", " + std::to_string(rnd() % 1000) + ")";
    d.LoadSmall += ";";
  }
  for (int i = 0; i < Lookups; ++i)
    d.Lookups.push_back("SELECT val FROM big WHERE id = " + std::to_string(rnd() % BigRows));
  const int from = BigRows / 4;
  d.Range = "SELECT id, val FROM big WHERE id >= " + std::to_string(from) + " AND id < " +
            std::to_string(from + RangeRows);
  for (int i = 0; i < GrowRows; ++i)
    d.GrowInserts.push_back("INSERT INTO grow VALUES (" + std::to_string(i) + ", " +
                            std::to_string(rnd() % 100000) + ")");
  // Distinct keys, so that each DELETE finds its row.
  for (int i = 0; i < PointChanges; ++i) {
    d.Updates.push_back("UPDATE big SET val = val + 1 WHERE id = " + std::to_string(rnd() % BigRows));
    d.Deletes.push_back("DELETE FROM big WHERE id = " + std::to_string((i * 197LL + 11) % BigRows));
  }
  d.In = "SELECT id FROM big WHERE val IN (";
  for (int i = 0; i < InTerms; ++i) d.In += (i ? ", " : "") + std::to_string(rnd() % 100000);
  d.In += ")";
  const std::string wide = " WHERE id >= " + std::to_string(WideRangeFrom);
  d.WideSelect = "SELECT id, val FROM big" + wide;
  d.WideUpdate = "UPDATE big SET val = val + 1" + wide;
  d.WideDelete = "DELETE FROM big" + wide;
  return d;
}

const char* const Schema =
    "CREATE TABLE small (id INTEGER, w INTEGER); CREATE INDEX smalli ON small (id);"
    "CREATE TABLE big (id INTEGER, grp INTEGER, val INTEGER, ref INTEGER); CREATE UNIQUE INDEX bigi ON big (id);"
    "CREATE TABLE grow (id INTEGER, val INTEGER); CREATE UNIQUE INDEX growi ON grow (id)";
const char* const CountQuery = "SELECT COUNT(*) FROM big";
const char* const JoinQuery = "SELECT big.id, small.w FROM big JOIN small ON big.ref = small.id";
const char* const GroupQuery = "SELECT grp, COUNT(*), SUM(val), MIN(val), MAX(val) FROM big GROUP BY grp";
const char* const OrderQuery = "SELECT id, val FROM big ORDER BY val, id";
const char* const BigSums = "SELECT COUNT(*), SUM(val) FROM big";

// A digest of result rows of integers: Digest over a row's values, in order;
// rows whose order the statement leaves open are added up (RowDigest).
int64_t Digest(int64_t h, int64_t v) { return h * 1000003 + v; }

// The statements of every phase, written once for both engines: Exec runs
// a statement, Query runs one and hands each row's integers to a digest
// (row after row when Ordered, else each row's digest added up).
struct TSide {
  std::function<void(const std::string&)> Exec;
  std::function<void(const std::string&, int64_t& Digest, bool Ordered)> Query;
  // The two dialects spell the start of a transaction differently; empty
  // where there are none (the in-memory engine keeps no transactions).
  std::string Begin;
};

// What a phase took: seconds, and for the growing transaction the time of
// its last tenth over that of its first.
struct TTaken {
  double Seconds = 0, Growth = 0;
};

// Statements in one transaction of S (each alone where S has none), each
// tenth timed.
TTaken RunTransaction(const std::vector<std::string>& Statements, TSide& S) {
  const size_t tenth = Statements.size() / 10;
  double first = 0, last = 0;
  const double seconds = bench::Time([&] {
    if (!S.Begin.empty()) S.Exec(S.Begin);
    auto start = bench::Clock::now();
    for (size_t i = 0; i < Statements.size(); ++i) {
      if (i == tenth) first = bench::SecondsSince(start);
      if (i == Statements.size() - tenth) start = bench::Clock::now();
      S.Exec(Statements[i]);
    }
    last = bench::SecondsSince(start);
    if (!S.Begin.empty()) S.Exec("COMMIT");
  });
  return {seconds, last / first};
}

// What phase P takes on side S; its answer's digest goes to Check.
TTaken RunPhase(int P, const TData& D, TSide& S, int64_t& Check) {
  // In one transaction, as the INSERTs, so that a file's sync costs neither
  // side a statement; the changes' answer is what they leave in big, read untimed.
  auto changes = [&](const std::vector<std::string>& Statements) {
    const double t = bench::Time([&] {
      if (!S.Begin.empty()) S.Exec(S.Begin);
      for (const auto& s : Statements) S.Exec(s);
      if (!S.Begin.empty()) S.Exec("COMMIT");
    });
    S.Query(BigSums, Check, true);
    return TTaken{t};
  };
  switch (P) {
    case 0:
      return {bench::Time([&] {
        if (!S.Begin.empty()) S.Exec(S.Begin);
        for (const auto& s : D.BigInserts) S.Exec(s);
        if (!S.Begin.empty()) S.Exec("COMMIT");
      })};
    case 1:
      return {bench::Time([&] {
        for (const auto& s : D.Lookups) S.Query(s, Check, true);
      })};
    case 2: return {bench::Time([&] { S.Query(D.Range, Check, false); })};
    case 3: return {bench::Time([&] { S.Query(JoinQuery, Check, false); })};
    case 4: return {bench::Time([&] { S.Query(GroupQuery, Check, false); })};
    case 5: return {bench::Time([&] { S.Query(OrderQuery, Check, true); })};
    case 6: return {bench::Time([&] { S.Query(CountQuery, Check, true); })};
    case GrowPhase: {
      const TTaken t = RunTransaction(D.GrowInserts, S);
      S.Query("SELECT COUNT(*), SUM(val) FROM grow", Check, true);
      return t;
    }
    case 8: return changes(D.Updates);
    case 9: return changes(D.Deletes);
    case 10: return {bench::Time([&] { S.Query(D.In, Check, false); })};
    case 11: return {bench::Time([&] { S.Query(D.WideSelect, Check, false); })};
    case 12: return changes({D.WideUpdate});
    default: return changes({D.WideDelete});
  }
}

const char* const Drop = "DROP TABLE small; DROP TABLE big; DROP TABLE grow";

// The engine with small loaded and big empty (on a new database file when
// File is not empty), dropped and removed when it goes.
class TEngineSide {
 public:
  TEngineSide(const TData& D, const std::string& File) : FFile(File) {
    if (!File.empty()) {
      FDatabase = std::make_unique<TVelqorimDatabase>(nullptr);
      FDatabase->SetDatabaseName("BENCHDB");
      FDatabase->SetDatabaseFileName(File);
      FDatabase->CreateDatabase();
      FDatabase->Open();
      FProcessor.DatabaseName = "BENCHDB";
      Side.Begin = "START TRANSACTION";
    }
    Exec(Drop);
    Exec(Schema);
    Exec(D.LoadSmall);
    Side.Exec = [this](const std::string& sql) { Exec(sql); };
    Side.Query = [this](const std::string& sql, int64_t& into, bool ordered) {
      TVelqorimAOBase* res = Exec(sql);
      for (auto& row : res->Rows) {
        int64_t h = ordered ? into : 0;
        for (size_t i = 0; i < res->Columns.size(); ++i)
          if (!res->Columns[i].Hidden) h = Digest(h, row[i].GetAsInt64());
        into = ordered ? h : into + h;
      }
      // Closed once read, as SQLite's statement is finalized.
      FProcessor.CloseQuery();
    };
  }
  ~TEngineSide() {
    Exec(Drop);
    if (FDatabase) {
      FDatabase->Close();
      FDatabase.reset();
      std::remove(FFile.c_str());
    }
  }
  TSide Side;

 private:
  TVelqorimAOBase* Exec(const std::string& SQL) {
    FProcessor.PrepareStatement(SQL);
    return FProcessor.OpenQuery();
  }
  std::string FFile;
  std::unique_ptr<TVelqorimDatabase> FDatabase;
  TVelqorimSQLProcessor FProcessor;
};

void Check(int Result, sqlite3* Db, int Expected = SQLITE_OK) {
  if (Result != Expected) bench::Die(std::string("sqlite: ") + sqlite3_errmsg(Db));
}

// SQLite with the same tables (:memory: when File is empty).
class TSQLiteSide {
 public:
  TSQLiteSide(const TData& D, const std::string& File) : FFile(File) {
    Check(sqlite3_open(File.empty() ? ":memory:" : File.c_str(), &FDb), FDb);
    Exec(Schema);
    Exec("BEGIN;" + D.LoadSmall + "COMMIT");
    Side.Begin = "BEGIN TRANSACTION";
    Side.Exec = [this](const std::string& sql) { Exec(sql); };
    // Every row of a statement's result, parsed from its text as the engine does.
    Side.Query = [this](const std::string& sql, int64_t& into, bool ordered) {
      sqlite3_stmt* st = nullptr;
      Check(sqlite3_prepare_v2(FDb, sql.c_str(), -1, &st, nullptr), FDb);
      int rc;
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        int64_t h = ordered ? into : 0;
        for (int i = 0; i < sqlite3_column_count(st); ++i) h = Digest(h, sqlite3_column_int64(st, i));
        into = ordered ? h : into + h;
      }
      Check(rc, FDb, SQLITE_DONE);
      sqlite3_finalize(st);
    };
  }
  ~TSQLiteSide() {
    sqlite3_close(FDb);
    if (!FFile.empty()) {
      std::remove(FFile.c_str());
      std::remove((FFile + "-journal").c_str());
    }
  }
  TSide Side;

 private:
  void Exec(const std::string& SQL) { Check(sqlite3_exec(FDb, SQL.c_str(), nullptr, nullptr, nullptr), FDb); }
  std::string FFile;
  sqlite3* FDb = nullptr;
};

// The median ratio of each phase, and the engine's median of the growing
// transaction's last tenth over its first.
struct TTargetResult {
  std::vector<double> Ratios;
  double Growth = 0;
};

TTargetResult RunTarget(const TData& Data, int Rounds, bool OnFile, const char* Machine, int Only, int Repeats) {
  bench::TScratchFolder folder("tarnwick-sql-bench");
  const std::string ours = OnFile ? (folder.Path() / "bench.vdb").string() : std::string();
  const std::string theirs = OnFile ? (folder.Path() / "bench.sqlite").string() : std::string();
  std::vector<double> e[PhaseCount], s[PhaseCount], ratio[PhaseCount], eGrowth, sGrowth;
  for (int round = 0; round < Rounds; ++round) {
    TEngineSide engine(Data, ours);
    TSQLiteSide sqlite(Data, theirs);
    // Each phase on one side right after the other, the side that goes
    // first changing from round to round: a machine whose load comes and
    // goes meets both alike.
    for (int p = 0; p < PhaseCount; ++p) {
      if (Only >= 0 && p > Only) break;
      const bool timed = Only < 0 || p == Only;
      for (int r = 0; r < (timed ? Repeats : 1); ++r) {
        int64_t a = 0, b = 0;
        TTaken ta, tb;
        if ((round + r) % 2 == 0) {
          ta = RunPhase(p, Data, engine.Side, a);
          tb = RunPhase(p, Data, sqlite.Side, b);
        } else {
          tb = RunPhase(p, Data, sqlite.Side, b);
          ta = RunPhase(p, Data, engine.Side, a);
        }
        if (a != b) bench::Die(std::string("the two sides answer differently: ") + PhaseNames[p]);
        if (!timed) continue;
        e[p].push_back(ta.Seconds * 1000);
        s[p].push_back(tb.Seconds * 1000);
        ratio[p].push_back(ta.Seconds / tb.Seconds);
        if (p == GrowPhase) {
          eGrowth.push_back(ta.Growth);
          sGrowth.push_back(tb.Growth);
        }
      }
    }
  }
  std::printf("== %s, %s machine\n",
              OnFile ? "database file (COMMIT) against an SQLite file (default journal)" : "MEMORY against SQLite :memory:",
              Machine);
  TTargetResult result;
  for (int p = 0; p < PhaseCount; ++p) {
    if (Only >= 0 && p != Only) {
      result.Ratios.push_back(0);
      continue;
    }
    std::printf("%s\n", PhaseNames[p]);
    bench::PrintSpread(OnFile ? "engine (file)" : "engine (MEMORY)", e[p], " ms");
    bench::PrintSpread(OnFile ? "SQLite (file)" : "SQLite (:memory:)", s[p], " ms");
    bench::PrintSpread("ratio engine / SQLite", ratio[p]);
    result.Ratios.push_back(bench::Spread(ratio[p]).Median);
    if (p == GrowPhase) {
      bench::PrintSpread("engine: last tenth / first tenth", eGrowth);
      bench::PrintSpread("SQLite: last tenth / first tenth", sGrowth);
      result.Growth = bench::Spread(eGrowth).Median;
    }
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::string which = argc > 2 ? argv[2] : "both";
  const std::string machine = argc > 3 ? argv[3] : "both";
  const int only = argc > 4 ? std::atoi(argv[4]) - 1 : -1;
  const int repeats = argc > 5 ? std::atoi(argv[5]) : 1;
  if (rounds < 1 || (which != "memory" && which != "file" && which != "both") ||
      (machine != "quiet" && machine != "busy" && machine != "both") ||
      (argc > 4 && (only < 0 || only >= PhaseCount)) || repeats < 1 ||
      (argc > 5 && (only == 0 || only >= GrowPhase)))
    bench::Die("db_sql_bench [rounds] [memory|file|both] [quiet|busy|both] [phase [repeats]]");
  VelqorimMainInitialize();
  const TData data = MakeData();
  struct TColumn {
    std::string Title;
    TTargetResult Result;
  };
  std::vector<TColumn> columns;
  for (const char* state : {"quiet", "busy"}) {
    if (machine != "both" && machine != state) continue;
    std::unique_ptr<bench::TBusyMachine> busy;
    if (std::string(state) == "busy") busy = std::make_unique<bench::TBusyMachine>();
    const std::string load = bench::LoadAverage();
    std::printf("%s machine%s, load average before: %s\n", state,
                busy ? (" (" + std::to_string(busy->Threads()) + " load threads)").c_str() : "", load.c_str());
    if (which != "file") columns.push_back({std::string("MEMORY ") + state, RunTarget(data, rounds, false, state, only, repeats)});
    if (which != "memory") columns.push_back({std::string("file ") + state, RunTarget(data, rounds, true, state, only, repeats)});
    bench::PrintLoad("after");
  }
  std::printf("summary: median ratio engine / SQLite over %d rounds\n  %-42s", rounds, "");
  for (const auto& c : columns) std::printf(" %13s", c.Title.c_str());
  std::printf("\n");
  for (int p = 0; p < PhaseCount; ++p) {
    if (only >= 0 && p != only) continue;
    std::printf("  %-42s", PhaseNames[p]);
    for (const auto& c : columns) std::printf(" %13.2f", c.Result.Ratios[static_cast<size_t>(p)]);
    std::printf("\n");
  }
  if (only < 0 || only == GrowPhase) {
    std::printf("  %-42s", "engine: last tenth / first tenth of 200,000");
    for (const auto& c : columns) std::printf(" %13.2f", c.Result.Growth);
    std::printf("\n");
  }
  VelqorimMainFinalize();
  return 0;
}
