// Sorts, grouping and TOP under a small memory limit: a sort or grouping
// past the limit goes through temporary files and gives the answer it gives
// in memory; TOP n with ORDER BY keeps n rows however large its input is.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "db/sql/VelqorimAO.h"
#include "db/sql/VelqorimMain.h"
#include "db/sql/VelqorimSQLProcessor.h"
#include "db/storage/VelqorimTempEngine.h"
#include "db/support/DAZExcept.h"
#include "platform/os/Files.h"
#include "tests/db/ScratchDiskDatabase.h"
#include "tests/db/tools/SQLShell.h"

namespace {

class VelqorimSortMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    VelqorimMainInitialize();
    Disk = std::make_unique<TScratchDiskDatabase>();
    P = std::make_unique<TVelqorimSQLProcessor>();
    P->DatabaseName = TScratchDiskDatabase::Name;
    // 5120 rows: a unique, b repeating with NULLs among them, s text.
    Run("CREATE TABLE t (a INTEGER, b INTEGER, s VARCHAR(20));"
        "INSERT INTO t VALUES (0, 0, 'x0'), (1, 1, 'x1'), (2, 2, 'x2'), (3, 3, 'x3'), (4, 4, 'x4'),"
        " (5, 5, 'x5'), (6, 6, 'x6'), (7, 7, 'x7'), (8, 8, 'x8'), (9, 9, 'x9')");
    for (int n = 10; n < Rows; n *= 2) {
      const std::string a = "(a + " + std::to_string(n) + ")";
      Run("INSERT INTO t SELECT " + a + ", CASE WHEN " + a + " - " + a + " / 50 * 50 = 0 THEN NULL ELSE " + a +
          " - " + a + " / 37 * 37 END, s FROM t");
    }
  }
  void TearDown() override {
    TVelqorimAORowSpool::MemoryLimit = 8 << 20;
    AOWork = TVelqorimAOWork();
    P.reset();
    Disk.reset();
    VelqorimMainFinalize();
  }
  std::string Run(const std::string& Script) { return sqlshell::Run(*P, Script); }
  // The answer in memory, then under a 64 KB limit, both the same. Under the
  // limit a grouping whose groups pass it goes through temporary files (one
  // of few groups holds them in memory: ThroughFiles false); the order and
  // DISTINCT of a statement's result stay where its rows lie, as a file would
  // only add a second copy of them.
  std::string Spilled(const std::string& Query, bool ThroughFiles = true) {
    const std::string inMemory = Run(Query);
    TVelqorimAORowSpool::MemoryLimit = 64 << 10;
    AOWork = TVelqorimAOWork();
    const std::string spilled = Run(Query);
    if (ThroughFiles) EXPECT_GT(AOWork.RowsSpilled, 0u) << Query;
    else EXPECT_EQ(AOWork.RowsSpilled, 0u) << Query;
    EXPECT_LT(AOWork.SortPeakRows, 2000u) << Query;
    TVelqorimAORowSpool::MemoryLimit = 8 << 20;
    EXPECT_EQ(spilled, inMemory) << Query;
    return spilled;
  }
  static constexpr int Rows = 5120;
  std::unique_ptr<TScratchDiskDatabase> Disk;
  std::unique_ptr<TVelqorimSQLProcessor> P;
};

TEST_F(VelqorimSortMemory, SortsAndGroupsSpillPastTheLimit) {
  EXPECT_EQ(Run("SELECT COUNT(*), COUNT(b), SUM(a) FROM t"), "5120|5018|13104640\n");
  const std::string groups = Spilled("SELECT b, COUNT(*), SUM(a) FROM t GROUP BY b ORDER BY b", false);
  EXPECT_EQ(groups.substr(0, groups.find('\n', groups.find('\n') + 1) + 1), "NULL|102|262650\n0|137|349317\n");
  const std::string sorted = Spilled("SELECT a, b FROM t ORDER BY b DESC, a", false);
  EXPECT_EQ(sorted.substr(0, 18), "36|36\n73|36\n110|36");
  Spilled("SELECT s, b, a FROM t ORDER BY s, 2, a DESC", false);
  Spilled("SELECT DISTINCT b, s FROM t ORDER BY s, b", false);
  Spilled("SELECT x.b, COUNT(*) FROM t x JOIN t y ON x.a = y.a GROUP BY x.b ORDER BY 2 DESC, 1", false);
  Spilled("SELECT x.a, COUNT(*), MIN(y.s) FROM t x JOIN t y ON x.a = y.a GROUP BY x.a ORDER BY 2 DESC, 1");
}

// A grouping past the limit holds about the same memory however many rows it
// takes: its rows up to the limit and the read-ahead of the few temporary
// files it merges at once, never the rows it already wrote out. Eight times
// the rows give the answer they give in memory, within the same memory.
TEST_F(VelqorimSortMemory, GroupingPastTheLimitHoldsTheSameMemoryForMoreRows) {
  const std::string queries[] = {"SELECT b, COUNT(*), SUM(a), MAX(s) FROM t GROUP BY b",
                                 "SELECT s, b, COUNT(*), MIN(a) FROM t GROUP BY s, b HAVING COUNT(*) > 1"};
  const int64_t limit = 64 << 10;
  int64_t fewer[2];
  // The first one's few groups are held in memory, the second's go through files.
  for (int q = 0; q < 2; ++q) {
    Spilled(queries[q], q == 1);
    fewer[q] = AOWork.HeldPeakBytes;
  }
  for (int n = Rows; n < 8 * Rows; n *= 2) Run("INSERT INTO t SELECT a + " + std::to_string(n) + ", b, s FROM t");
  EXPECT_EQ(Run("SELECT COUNT(*), SUM(a) FROM t"), "40960|838840320\n");
  for (int q = 0; q < 2; ++q) {
    SCOPED_TRACE(queries[q]);
    const std::string answer = Spilled(queries[q], q == 1);
    EXPECT_EQ(std::count(answer.begin(), answer.end(), '\n'), q == 0 ? 38 : 371);
    EXPECT_GT(AOWork.HeldPeakBytes, 0);
    EXPECT_LT(AOWork.HeldPeakBytes, 4 * limit);
    EXPECT_LT(AOWork.HeldPeakBytes, fewer[q] * 3 / 2);
  }
}

// Groups of whole numbers gather in memory as the rows come; past the limit
// the rows of groups not yet held go through temporary files, and both kinds
// come out merged in the order of their values, NULL first, with HAVING
// deciding on each group's own aggregates. The input meets its groups in a
// scattered order, so that the two kinds interleave.
TEST_F(VelqorimSortMemory, GroupsPastTheLimitMergeInOrderWithThoseHeldInMemory) {
  Run("CREATE TABLE h (k INTEGER, v INTEGER);"
      "INSERT INTO h SELECT CASE WHEN a - a / 9 * 9 = 0 THEN NULL ELSE a * 7919 - a * 7919 / 1500 * 1500 END, a "
      "FROM t");
  struct TGroup {
    int64_t Count = 0, Sum = 0, Min = INT64_MAX, Max = INT64_MIN;
  };
  std::map<int64_t, TGroup> expected;  // key -1 for NULL, which comes first
  for (int64_t a = 0; a < Rows; ++a) {
    TGroup& g = expected[a % 9 == 0 ? -1 : a * 7919 % 1500];
    g.Count++;
    g.Sum += a;
    g.Min = std::min(g.Min, a);
    g.Max = std::max(g.Max, a);
  }
  std::string all, having;
  for (const auto& [k, g] : expected) {
    const std::string line = (k < 0 ? std::string("NULL") : std::to_string(k)) + "|" + std::to_string(g.Count) + "|" +
                             std::to_string(g.Sum) + "|" + std::to_string(g.Min) + "|" + std::to_string(g.Max) + "\n";
    all += line;
    if (g.Count > 3) having += line;
  }
  EXPECT_EQ(Spilled("SELECT k, COUNT(*), SUM(v), MIN(v), MAX(v) FROM h GROUP BY k"), all);
  EXPECT_EQ(Spilled("SELECT k, COUNT(*), SUM(v), MIN(v), MAX(v) FROM h GROUP BY k HAVING COUNT(*) > 3"), having);
}

// A statement's result lies in pages of its own, values included: long
// texts, NULLs (an empty text is one) and numbers come back as they went in,
// ordered, made distinct and grouped, also after the sort spilled; a closed
// statement leaves nothing behind, and the next one starts afresh.
TEST_F(VelqorimSortMemory, ResultRowsLieInPagesOfTheirOwn) {
  const std::string longText = "a text longer than what fits inside one value";
  Run("CREATE TABLE w (k INTEGER, s VARCHAR(60), f FLOAT); INSERT INTO w VALUES (1, '" + longText +
      "', 1.5), (2, '', NULL), (3, NULL, -2.25), (4, 'short', 0), (5, '" + longText + "', 1.5)");
  EXPECT_EQ(Run("SELECT s, k, f FROM w ORDER BY k DESC"),
            longText + "|5|1.5\nshort|4|0\nNULL|3|-2.25\nNULL|2|NULL\n" + longText + "|1|1.5\n");
  EXPECT_EQ(Run("SELECT DISTINCT s, f FROM w ORDER BY s, f"),
            "NULL|NULL\nNULL|-2.25\n" + longText + "|1.5\nshort|0\n");
  P->CloseQuery();
  EXPECT_EQ(P->LiveResult(), nullptr);
  EXPECT_EQ(Run("SELECT s, COUNT(*), SUM(k) FROM w GROUP BY s ORDER BY s"),
            "NULL|2|5\n" + longText + "|2|6\nshort|1|4\n");
  const std::string spilled = Spilled("SELECT s, COUNT(*), MIN(a), MAX(b) FROM t GROUP BY s ORDER BY s");
  EXPECT_EQ(spilled.substr(0, spilled.find('\n') + 1), "x0|512|0|36\n");
}

// TOP n with ORDER BY keeps the first n rows in the order as the input goes
// by, never the whole input; ties keep the order the rows came in.
TEST_F(VelqorimSortMemory, TopWithOrderKeepsItsRows) {
  const std::string all = Run("SELECT a, s FROM t ORDER BY s DESC, b");
  struct Case {
    const char* Top;
    size_t Skip, Count;
  } cases[] = {{"TOP 1", 0, 1}, {"TOP 5", 0, 5}, {"TOP 3, 4", 3, 3}, {"TOP 0", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Top);
    AOWork = TVelqorimAOWork();
    const std::string top = Run(std::string("SELECT ") + c.Top + " a, s FROM t ORDER BY s DESC, b");
    EXPECT_LE(AOWork.SortPeakRows, c.Skip + c.Count);
    size_t from = 0;
    for (size_t i = 0; i < c.Skip; ++i) from = all.find('\n', from) + 1;
    size_t to = from;
    for (size_t i = 0; i < c.Count; ++i) to = all.find('\n', to) + 1;
    EXPECT_EQ(top, all.substr(from, to - from));
  }
  // A TOP over computed and grouped rows.
  EXPECT_EQ(Run("SELECT TOP 2 b, COUNT(*) FROM t WHERE b IS NOT NULL GROUP BY b ORDER BY 2 DESC, 1"),
            "0|137\n7|137\n");
  EXPECT_EQ(Run("SELECT TOP 2 a * 2 AS d FROM t WHERE b = 5 ORDER BY d DESC"), "10222\n10148\n");
}

// While it lives, the process's temporary files go to a folder of their own.
class TTemporaryFolder {
 public:
  TTemporaryFolder() {
    std::string pattern = GetTempDir() + "velqorim-temporary-XXXXXX";
    Folder = ::mkdtemp(pattern.data());
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) FOldTmpDir = old;
    FHadTmpDir = old != nullptr;
    ::setenv("TMPDIR", Folder.c_str(), 1);
  }
  ~TTemporaryFolder() {
    if (FHadTmpDir) ::setenv("TMPDIR", FOldTmpDir.c_str(), 1);
    else ::unsetenv("TMPDIR");
    std::filesystem::remove_all(Folder);
  }
  // The files of the folder that are there or still open in this process.
  int Files() const {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Folder)) n += entry.is_regular_file() ? 1 : 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
      if (!error && target.rfind(Folder + "/", 0) == 0) ++n;
    }
    return n;
  }
  // The kilobytes of address room of this process's mappings of the
  // folder's files, and of those the resident ones.
  void Mapped(int64_t& SizeKB, int64_t& ResidentKB) const {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    SizeKB = ResidentKB = 0;
    while (std::getline(smaps, line)) {
      uint64_t from = 0, to = 0;
      char dash = 0;
      std::istringstream head(line);
      if (head >> std::hex >> from >> dash >> to && dash == '-' && line.find(' ') > line.find('-')) {
        inside = line.find(" " + Folder + "/") != std::string::npos;
        if (inside) SizeKB += static_cast<int64_t>((to - from) >> 10);
      } else if (inside && line.rfind("Rss:", 0) == 0) {
        ResidentKB += std::atoll(line.c_str() + 4);
      }
    }
  }
  std::string Folder;

 private:
  std::string FOldTmpDir;
  bool FHadTmpDir = false;
};

// While it lives, no file of the process may grow past Bytes: a write past
// it fails as on a full disk.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t Bytes) {
    FOldSignal = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &FOldLimit);
    rlimit limit = FOldLimit;
    limit.rlim_cur = Bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &FOldLimit);
    std::signal(SIGXFSZ, FOldSignal);
  }

 private:
  void (*FOldSignal)(int) = SIG_DFL;
  rlimit FOldLimit{};
};

// A statement's result past its memory limit goes on in a temporary file:
// read row after row it keeps only the few last blocks of that file in
// memory, as many for four times the rows, and gives the answer it gives in
// memory, ordered, made distinct or as the rows come. The file takes address
// room of about its own size (a process under a limit of address room reads
// it as well). The file goes with the result, and with a statement that fails
// after it was made.
TEST_F(VelqorimSortMemory, ResultPastTheLimitGoesOnInAFileReadBackAsItIsRead) {
  const TTemporaryFolder folder;
  Run("CREATE TABLE u (a INTEGER, b INTEGER, s VARCHAR(60));"
      "INSERT INTO u SELECT a, b, 'a longer text, kept in the pages ' || s FROM t");
  const std::string queries[] = {"SELECT a, s, b FROM u ORDER BY s DESC, a", "SELECT a, s FROM u",
                                 "SELECT DISTINCT s, a FROM u ORDER BY s, a"};
  const int files = TVelqorimSpillFile::OpenCount;
  int64_t fewer = 0;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& q : queries) {
      SCOPED_TRACE(q);
      const std::string inMemory = Run(q);
      TVelqorimAORowSpool::MemoryLimit = 16 << 10;  // 256 KiB for a result
      P->PrepareStatement(q);
      TVelqorimAOBase* result = P->OpenQuery();
      EXPECT_GT(TVelqorimSpillFile::OpenCount, files);
      std::string read;
      for (const auto& row : result->Rows) {
        const char* separator = "";
        for (size_t c = 0; c < row.size(); ++c) {
          if (result->Columns[c].Hidden) continue;
          read += separator + sqlshell::ValueText(row[c]);
          separator = "|";
        }
        read += "\n";
      }
      int64_t room = 0, resident = 0;
      folder.Mapped(room, resident);
      TVelqorimAORowSpool::MemoryLimit = 8 << 20;
      EXPECT_EQ(read, inMemory);
      // One step of the file's growth, 64 MiB.
      EXPECT_GT(room, 0);
      EXPECT_LE(room, 64 << 10);
      // Eight blocks of 64 rows with their values, about 110 KB, where the
      // whole file takes 0.8 MB and then 4.3 MB.
      EXPECT_GE(resident, 0);
      EXPECT_LT(resident, 400);
      if (q == queries[0] && round == 0) fewer = resident;
      if (q == queries[0] && round == 1) {
        EXPECT_LT(resident, fewer * 3 / 2 + 64);
      }
      P->CloseQuery();
      EXPECT_EQ(TVelqorimSpillFile::OpenCount, files);
    }
    if (round == 0) {
      for (int n = Rows; n < 4 * Rows; n *= 2) Run("INSERT INTO u SELECT a + " + std::to_string(n) + ", b, s FROM u");
    }
  }
  TVelqorimAORowSpool::MemoryLimit = 16 << 10;
  EXPECT_THROW(Run("SELECT a, s, LOG(15000 - a) FROM u"), EABSException);
  EXPECT_EQ(TVelqorimSpillFile::OpenCount, files);
}

// INSERT ... SELECT reads its source whole before the first row goes in,
// through a temporary file past the limit.
TEST_F(VelqorimSortMemory, InsertSelectSpoolsItsSource) {
  TVelqorimAORowSpool::MemoryLimit = 64 << 10;
  AOWork = TVelqorimAOWork();
  Run("CREATE TABLE c (a INTEGER, b INTEGER, s VARCHAR(20)); INSERT INTO c SELECT * FROM t");
  EXPECT_GT(AOWork.RowsSpilled, 0u);
  EXPECT_EQ(Run("SELECT COUNT(*), SUM(a) FROM c"), "5120|13104640\n");
  Run("INSERT INTO c SELECT * FROM c");
  EXPECT_EQ(Run("SELECT COUNT(*) FROM c"), "10240\n");
}

// A temporary file that cannot be written (here: a file size limit, as a
// full disk) fails the statement with 10125 at once: no statement returns
// the rows that did go to its files as if they were all, none changes
// anything, and its files go. Without the limit the same statements give
// their whole answer.
TEST_F(VelqorimSortMemory, TemporaryFilesThatCannotBeWrittenFailTheStatement) {
  Run("CREATE TABLE big (id INTEGER, g INTEGER, s VARCHAR(60));"
      "INSERT INTO big SELECT a, a - a / 1000 * 1000, 'a text of some length for ' || s FROM t;"
      "INSERT INTO big SELECT id + 5120, g, s FROM big;"
      "CREATE TABLE c (id INTEGER, g INTEGER, s VARCHAR(60))");
  struct TCase {
    const char* Name;
    const char* Statement;
  } cases[] = {
      {"order", "SELECT id, s FROM big ORDER BY id DESC"},
      {"grouping", "SELECT g, COUNT(*), MAX(s) FROM big GROUP BY g"},
      {"distinct", "SELECT DISTINCT s, g FROM big"},
      {"join's build side", "SELECT COUNT(*), MAX(y.s) FROM big x JOIN (SELECT DISTINCT id, s FROM big) y ON x.id = y.id"},
      {"nested join's rows", "SELECT COUNT(*), MAX(z.s) FROM big x JOIN big y ON x.id = y.id JOIN big z ON y.g = z.id"},
      {"large result", "SELECT id, s FROM big"},
      {"insert's source", "INSERT INTO c SELECT * FROM big ORDER BY g"},
  };
  const int spillFiles = TVelqorimSpillFile::OpenCount;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVelqorimAORowSpool::MemoryLimit = 16 << 10;  // 256 KiB for a result
    {
      TTemporaryFolder folder;
      TFileSizeLimit limit(48 << 10);
      int error = 0;
      std::string answer;
      try {
        answer = Run(c.Statement);
      } catch (const EABSException& e) {
        error = e.NativeError;
      }
      EXPECT_EQ(error, 10125);
      EXPECT_EQ(answer, "");
      EXPECT_EQ(P->LiveResult(), nullptr);
      P->CloseQuery();
      EXPECT_EQ(folder.Files(), 0);
      EXPECT_EQ(TVelqorimSpillFile::OpenCount, spillFiles);
    }
    EXPECT_EQ(Run("SELECT COUNT(*) FROM c"), "0\n");
    const std::string whole = Run(c.Statement);
    TVelqorimAORowSpool::MemoryLimit = 8 << 20;
    EXPECT_EQ(whole, Run(c.Statement));
    Run("DELETE FROM c");
  }
}

}  // namespace
