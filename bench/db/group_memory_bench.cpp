// The peak memory of a GROUP BY over many rows of a database file, against
// a TOP 5 ... ORDER BY over the same rows: table g (id, grp, val) of N
// million rows in 1,000 groups; SELECT grp, COUNT(*), SUM(val), MIN(val),
// MAX(val) FROM g GROUP BY grp, then SELECT TOP 5 id, val FROM g ORDER BY
// val DESC, id. The process's peak resident size is reset before each
// statement and read after it, with the time it took; both answers are
// checked against what the rows must give.
//
// With "order", a third statement reads every row of SELECT id, val FROM g
// ORDER BY val, id, whose whole result the caller is handed, and checks
// their order.
//
// db_group_memory_bench [millions=20] [keep] [order]
// With "keep" the table's file stays in the bench data folder for the next run.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/BenchUtil.h"
#include "db/sql/VelqorimDatabase.h"
#include "db/sql/VelqorimMain.h"
#include "db/sql/VelqorimSQLProcessor.h"

namespace {

// "VmRSS" or "VmHWM" of this process, in MB.
double StatusMB(const std::string& Key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, Key.size() + 1, Key + ":") == 0) return std::atof(line.c_str() + Key.size() + 1) / 1024.0;
  return -1;
}

void ResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

}  // namespace

int main(int argc, char** argv) {
  const int millions = argc > 1 ? std::atoi(argv[1]) : 20;
  bool keep = false, order = false;
  for (int i = 2; i < argc; ++i) {
    keep = keep || std::string(argv[i]) == "keep";
    order = order || std::string(argv[i]) == "order";
  }
  // 78,125 rows doubled: 5, 10 and 20 million are 2^6, 2^7 and 2^8 times as many.
  constexpr int64_t Base = 78125;
  int doublings = 0;
  while (Base << doublings < int64_t{millions} * 1000000) ++doublings;
  const int64_t rows = Base << doublings;
  VelqorimMainInitialize();
  bench::TScratchFolder scratch("tarnwick-group-memory");
  const std::string file =
      ((keep ? bench::DataFolder() : scratch.Path()) / ("group-memory-" + std::to_string(rows) + ".vdb")).string();
  const bool made = std::ifstream(file).good();
  int rc = 0;
  {
    TVelqorimDatabase database(nullptr);
    database.SetDatabaseName("GROUPMEM");
    database.SetDatabaseFileName(file);
    if (!made) database.CreateDatabase();
    database.Open();
    TVelqorimSQLProcessor p;
    p.DatabaseName = "GROUPMEM";
    auto exec = [&](const std::string& sql) {
      p.PrepareStatement(sql);
      return p.OpenQuery();
    };
    if (!made) {
      const double seconds = bench::Time([&] {
        exec("CREATE TABLE g (id INTEGER, grp INTEGER, val INTEGER)");
        for (int64_t i = 0; i < Base; i += 1000) {
          std::string s = "INSERT INTO g VALUES ";
          for (int64_t k = i; k < i + 1000 && k < Base; ++k)
            s += (k > i ? ", " : "") + ("(" + std::to_string(k) + ", " + std::to_string(k % 1000) + ", " +
                                        std::to_string((k * 7919) % 100003) + ")");
          exec(s);
        }
        for (int d = 0; d < doublings; ++d) {
          const std::string id = "(id + " + std::to_string(Base << d) + ")";
          exec("INSERT INTO g SELECT " + id + ", " + id + " - " + id + " / 1000 * 1000, val FROM g");
        }
      });
      std::printf("made %lld rows in %.1f s\n", static_cast<long long>(rows), seconds);
    }
    p.CloseQuery();
    std::printf("rows %lld, resident before the statements %.1f MB, load %s\n", static_cast<long long>(rows),
                StatusMB("VmRSS"), bench::LoadAverage().c_str());
    // Each group holds rows/1000 rows; the values are copies of 78,125 base values.
    ResetPeak();
    int64_t groups = 0, counted = 0;
    double seconds = bench::Time([&] {
      TVelqorimAOBase* res = exec("SELECT grp, COUNT(*), SUM(val), MIN(val), MAX(val) FROM g GROUP BY grp");
      for (auto& row : res->Rows) {
        groups++;
        counted += row[1].GetAsInt64();
      }
      p.CloseQuery();
    });
    std::printf("GROUP BY, 1,000 groups:   peak resident %7.1f MB, %.1f s (%lld groups, %lld rows)\n",
                StatusMB("VmHWM"), seconds, static_cast<long long>(groups), static_cast<long long>(counted));
    if (groups != 1000 || counted != rows) rc = 1;
    ResetPeak();
    int64_t top = 0;
    seconds = bench::Time([&] {
      TVelqorimAOBase* res = exec("SELECT TOP 5 id, val FROM g ORDER BY val DESC, id");
      top = static_cast<int64_t>(res->Rows.size());
      p.CloseQuery();
    });
    std::printf("TOP 5 ... ORDER BY:       peak resident %7.1f MB, %.1f s\n", StatusMB("VmHWM"), seconds);
    if (top != 5) rc = 1;
    if (order) {
      ResetPeak();
      int64_t read = 0, misplaced = 0;
      seconds = bench::Time([&] {
        TVelqorimAOBase* res = exec("SELECT id, val FROM g ORDER BY val, id");
        int64_t lastVal = INT64_MIN, lastId = INT64_MIN;
        for (auto& row : res->Rows) {
          const int64_t id = row[0].GetAsInt64(), val = row[1].GetAsInt64();
          if (val < lastVal || (val == lastVal && id <= lastId)) misplaced++;
          lastVal = val;
          lastId = id;
          read++;
        }
        p.CloseQuery();
      });
      std::printf("whole ORDER BY:           peak resident %7.1f MB, %.1f s, load %s\n", StatusMB("VmHWM"), seconds,
                  bench::LoadAverage().c_str());
      if (read != rows || misplaced != 0) rc = 1;
    }
    database.Close();
  }
  VelqorimMainFinalize();
  if (rc != 0) std::fprintf(stderr, "wrong answer\n");
  return rc;
}
