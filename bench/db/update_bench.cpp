// One UPDATE of every row of a table in a database file, through the SQL
// processor, single-user and multi-user: the time it takes and what it asks
// of the file per row (byte-range lock calls, lock tests, reads, writes,
// size queries), counted at the engine's one door to its files. A multi-user
// row takes its record and table locks; the counts show what it costs beyond
// them.
//   db_update_bench [rows]     (default 20,000)

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/BenchUtil.h"
#include "db/sql/VelqorimDatabase.h"
#include "db/sql/VelqorimMain.h"
#include "db/sql/VelqorimSQLProcessor.h"
#include "db/storage/VelqorimDbFile.h"

namespace {

struct TCounts {
  int64_t Locks = 0, Unlocks = 0, Tests = 0, Reads = 0, Writes = 0, Sizes = 0, Syncs = 0;
};

// The system file, counting what is asked of it.
class TCountingDbFile final : public PosixDbFile {
 public:
  explicit TCountingDbFile(TCounts& Counts) : FCounts(Counts) {}
  int Read(void* Buffer, int64_t Count, int64_t Position, int64_t& Done) override {
    ++FCounts.Reads;
    return PosixDbFile::Read(Buffer, Count, Position, Done);
  }
  int Write(const void* Buffer, int64_t Count, int64_t Position, int64_t& Done) override {
    ++FCounts.Writes;
    return PosixDbFile::Write(Buffer, Count, Position, Done);
  }
  int GetSize(int64_t& Size) override {
    ++FCounts.Sizes;
    return PosixDbFile::GetSize(Size);
  }
  int Sync(bool DataOnly) override {
    ++FCounts.Syncs;
    return PosixDbFile::Sync(DataOnly);
  }
  int Lock(int64_t Offset, int64_t Count, bool Write) override {
    ++FCounts.Locks;
    return PosixDbFile::Lock(Offset, Count, Write);
  }
  int Unlock(int64_t Offset, int64_t Count) override {
    ++FCounts.Unlocks;
    return PosixDbFile::Unlock(Offset, Count);
  }
  int TestLock(int64_t Offset, int64_t Count, bool Write, bool& Conflict) override {
    ++FCounts.Tests;
    return PosixDbFile::TestLock(Offset, Count, Write, Conflict);
  }

 private:
  TCounts& FCounts;
};

void Run(TVelqorimSQLProcessor& P, const String& Sql) {
  P.PrepareStatement(Sql);
  P.OpenQuery();
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 20000;
  VelqorimMainInitialize();
  bench::TScratchFolder folder("db_update_bench");
  const String file = (folder.Path() / "update.vdb").string();
  {
    TVelqorimDatabase d(nullptr);
    d.SetDatabaseName("UPMAKE");
    d.SetDatabaseFileName(file);
    d.CreateDatabase();
    d.Open();
    TVelqorimSQLProcessor p;
    p.DatabaseName = "UPMAKE";
    Run(p, "CREATE TABLE t (id INTEGER, v INTEGER, name VARCHAR(20)); CREATE UNIQUE INDEX tid ON t (id)");
    Run(p, "START TRANSACTION");
    for (int i = 0; i < rows; ++i)
      Run(p, "INSERT INTO t VALUES (" + std::to_string(i) + ", " + std::to_string(i * 3) + ", 'row " +
                 std::to_string(i) + "')");
    Run(p, "COMMIT");
  }
  std::printf("UPDATE t SET v = v + 1 over %d rows of a database file (load %s)\n", rows,
              bench::LoadAverage().c_str());
  std::printf("%-12s %9s %9s %9s %9s %9s %9s %9s %9s\n", "mode", "ms", "lock/row", "unlock/row", "test/row",
              "read/row", "write/row", "size/row", "sync");
  for (const bool multiUser : {false, true}) {
    TCounts counts;
    SetDbFileFactory([&counts] { return std::make_unique<TCountingDbFile>(counts); });
    TVelqorimDatabase d(nullptr);
    d.SetDatabaseName("UPRUN");
    d.SetDatabaseFileName(file);
    d.MultiUser = multiUser;
    d.Open();
    TVelqorimSQLProcessor p;
    p.DatabaseName = "UPRUN";
    Run(p, "SELECT COUNT(*) FROM t");  // the table open, its pages read once
    const TCounts start = counts;
    // Marks on standard error let a system-call trace (strace -f) tell the UPDATE's calls apart.
    std::fprintf(stderr, "update begins\n");
    const double seconds = bench::Time([&] { Run(p, "UPDATE t SET v = v + 1"); });
    std::fprintf(stderr, "update ends\n");
    const double n = rows;
    std::printf("%-12s %9.0f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9lld\n", multiUser ? "multi-user" : "single-user",
                seconds * 1000, (counts.Locks - start.Locks) / n, (counts.Unlocks - start.Unlocks) / n,
                (counts.Tests - start.Tests) / n, (counts.Reads - start.Reads) / n,
                (counts.Writes - start.Writes) / n, (counts.Sizes - start.Sizes) / n,
                static_cast<long long>(counts.Syncs - start.Syncs));
    d.Close();
    SetDbFileFactory(nullptr);
  }
  VelqorimMainFinalize();
  return 0;
}
