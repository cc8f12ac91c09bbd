// Processes that die while they change a database file through the SQL
// processor: a commit is all or nothing on the file, whatever write the
// process dies at, and nothing of a transaction reaches the file before its
// commit. Each file is checked by a fresh process.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "db/storage/VelqorimDbFile.h"
#include "tests/db/KillWorkload.h"
#include "tests/db_sql/DbTestUtil.h"

namespace {

using namespace killwork;

struct TKillFile {
  TKillFile() : Name(GetTempDir() + "/velqorim-kill-" + std::to_string(::getpid()) + ".vdb") {}
  ~TKillFile() {
    ::unlink(Name.c_str());
    ::unlink((Name + ".undo").c_str());
  }
  std::vector<char> Bytes() const {
    std::ifstream in(Name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void Put(const std::vector<char>& Bytes) const {
    ::unlink((Name + ".undo").c_str());
    std::ofstream out(Name, std::ios::binary | std::ios::trunc);
    out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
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
  {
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
    std::printf("death sweep: %d writes, the transaction whole after %d of them\n", points - 1, applied);
  }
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
