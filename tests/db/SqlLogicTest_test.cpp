// The sqllogictest scripts of the shared oracles, run through the SQL
// processor on "MEMORY". The scripts are read where they are kept and never
// changed; the runner translates the few spellings this dialect writes
// differently and skips records by the rules below. Every other record must
// give the scripts' answer.
//
// Translation:
//   abs(            DAZ(           (the dialect's name of the function)
//   TEXT column     VARCHAR(255)
// Skip rules:
//   1. Records for another engine only (onlyif <other>, skipif velqorim) and
//      everything after "halt".
//   2. Queries whose text (apart from IS [NOT] NULL) or expected values
//      contain NULL: the dialect's own NULL rules (col = NULL two-valued,
//      NULL lowest in comparisons with constants, three-valued comparisons
//      False) differ on purpose. Statements always run, so that tables hold
//      the rows the scripts put there, NULLs included.
//   3. Once a statement of the script has written NULL, queries with a
//      construct that the dialect answers differently over NULL values
//      (MeetsNullData lists them): a simple CASE with a WHEN value that is
//      not a constant, NOT over a comparison or IN, NOT IN over a subquery
//      or a list item that is not a constant, a comparison other than "="
//      with a text constant.
//   Queries whose expected values hold a float that this engine's FLOAT
//   prints differently are not skipped: R columns are compared at three
//   decimals as the scripts print them.
// Without the scripts the tests skip, except in CI (CI=true), where they fail.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "db/sql/VelqorimMain.h"
#include "db/support/DAZExcept.h"
#include "tests/db/Md5.h"
#include "tests/db/tools/SQLShell.h"

namespace {

namespace fs = std::filesystem;

fs::path OracleDir() {
  if (const char* env = std::getenv("TARNWICK_SHARED_DIR")) return fs::path(env) / "oracles/sqllogictest";
  for (fs::path p = TARNWICK_SOURCE_DIR; !p.empty() && p != p.root_path(); p = p.parent_path()) {
    const fs::path candidate = p.parent_path() / "shared/oracles/sqllogictest";
    if (fs::is_directory(candidate)) return candidate;
  }
  return {};
}

struct Record {
  int Line = 0;
  std::vector<std::string> Conditions;  // skipif / onlyif lines
  std::string Kind;                     // statement or query
  std::string Expect;                   // ok / error, or the column types
  std::string Sort;                     // nosort, rowsort, valuesort
  std::string Sql;
  std::vector<std::string> Results;
};

std::vector<Record> ReadScript(const fs::path& File, int& HashThreshold) {
  std::ifstream in(File);
  std::vector<Record> out;
  std::string line;
  int no = 0;
  Record r;
  enum { Idle, Sql, Results } state = Idle;
  auto flush = [&] {
    if (!r.Kind.empty()) out.push_back(r);
    r = Record();
    state = Idle;
  };
  while (std::getline(in, line)) {
    no++;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      flush();
      continue;
    }
    if (state == Sql) {
      if (line == "----") state = Results;
      else r.Sql += "\n" + line;
      continue;
    }
    if (state == Results) {
      r.Results.push_back(line);
      continue;
    }
    if (line[0] == '#') continue;
    std::istringstream words(line);
    std::string w;
    words >> w;
    if (w == "hash-threshold") {
      words >> HashThreshold;
    } else if (w == "halt") {
      flush();
      break;
    } else if (w == "skipif" || w == "onlyif") {
      r.Conditions.push_back(line);
    } else if (w == "statement" || w == "query") {
      r.Kind = w;
      r.Line = no;
      words >> r.Expect >> r.Sort;
      if (r.Sort.empty()) r.Sort = "nosort";
      std::string sql;
      state = Sql;
      r.Sql.clear();
      // The first SQL line follows.
      if (!std::getline(in, sql)) break;
      no++;
      r.Sql = sql;
    }
  }
  flush();
  return out;
}

std::string Translate(std::string Sql) {
  static const std::regex abs(R"(\babs\s*\()", std::regex::icase);
  static const std::regex text(R"(\bTEXT\b)", std::regex::icase);
  Sql = std::regex_replace(Sql, abs, "DAZ(");
  return std::regex_replace(Sql, text, "VARCHAR(255)");
}

// The query text as tokens: words (upper-cased), numbers, quoted texts (with
// their quote) and single symbols, "<=", ">=", "<>" and "!=" kept whole.
std::vector<std::string> Tokens(const std::string& Sql) {
  std::vector<std::string> out;
  for (size_t i = 0; i < Sql.size();) {
    const char c = Sql[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '\'' || c == '"') {
      size_t j = i + 1;
      while (j < Sql.size() && Sql[j] != c) ++j;
      out.push_back(Sql.substr(i, j + 1 - i));
      i = j + 1;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i;
      while (j < Sql.size() &&
             (std::isalnum(static_cast<unsigned char>(Sql[j])) || Sql[j] == '_' || Sql[j] == '.'))
        ++j;
      std::string w = Sql.substr(i, j - i);
      for (char& x : w) x = static_cast<char>(std::toupper(static_cast<unsigned char>(x)));
      out.push_back(w);
      i = j;
    } else {
      const std::string two = Sql.substr(i, 2);
      const bool pair = two == "<=" || two == ">=" || two == "<>" || two == "!=";
      out.push_back(pair ? two : std::string(1, c));
      i += pair ? 2 : 1;
    }
  }
  return out;
}

bool IsLiteral(const std::string& T) {
  return !T.empty() && (T[0] == '\'' || T[0] == '"' || std::isdigit(static_cast<unsigned char>(T[0])));
}
bool IsComparison(const std::string& T) {
  return T == "=" || T == "<" || T == ">" || T == "<=" || T == ">=" || T == "<>" || T == "!=";
}

// Where the dialect answers differently once the data holds NULL (rule 3): a
// comparison with a NULL operand is False (never NULL), so NOT over one is
// True; a NULL compared with a text constant sorts below it; a simple CASE
// finds a NULL input equal to a NULL WHEN value; IN over a subquery or a
// list whose item is NULL is False, never NULL. The constructs, by the
// query's tokens:
//   - a simple CASE with a WHEN value that is not a constant;
//   - NOT over an operand that holds a comparison or IN (NOT IN, NOT
//     BETWEEN, NOT LIKE, NOT EXISTS and IS NOT NULL are operators of their
//     own, the same as elsewhere), and NOT IN over a subquery or a list item
//     that is not a constant;
//   - a comparison other than "=" with a text constant.
bool MeetsNullData(const Record& R) {
  const std::vector<std::string> t = Tokens(R.Sql);
  const size_t n = t.size();
  // The index of the token that closes the group opened at Open ("(" or CASE).
  auto close = [&](size_t Open) {
    int depth = 0;
    for (size_t i = Open; i < n; ++i) {
      if (t[i] == "(" || t[i] == "CASE") depth++;
      if (t[i] == ")" || t[i] == "END") depth--;
      if (depth == 0) return i;
    }
    return n;
  };
  // Whether a token of [From, To) satisfies Test.
  auto holds = [&](size_t From, size_t To, const std::function<bool(const std::string&)>& Test) {
    for (size_t i = From; i < To && i < n; ++i)
      if (Test(t[i])) return true;
    return false;
  };
  for (size_t i = 0; i < n; ++i) {
    if (t[i] == "CASE") {
      const size_t end = close(i);
      const bool simple = i + 1 < n && t[i + 1] != "WHEN";
      for (size_t k = i + 1; k < end; ++k) {
        if (t[k] == "CASE" || t[k] == "(") {
          k = close(k);
          continue;
        }
        if (t[k] != "WHEN") continue;
        size_t then = k + 1;
        while (then < end && t[then] != "THEN")
          then = t[then] == "(" || t[then] == "CASE" ? close(then) + 1 : then + 1;
        if (simple) {
          const bool constant =
              then == k + 2 ? IsLiteral(t[k + 1]) : then == k + 3 && t[k + 1] == "-" && IsLiteral(t[k + 2]);
          if (!constant) return true;
        }
      }
    } else if (t[i] == "NOT" && i + 1 < n) {
      const std::string& next = t[i + 1];
      if (next == "IN" && i + 2 < n && t[i + 2] == "(") {
        const size_t end = close(i + 2);
        if (i + 3 < n && t[i + 3] == "SELECT") return true;
        for (size_t k = i + 3; k < end; ++k)
          if (t[k] != "," && t[k] != "-" && !IsLiteral(t[k])) return true;
      } else if (next != "NULL" && next != "IN" && next != "BETWEEN" && next != "LIKE" && next != "EXISTS") {
        // The operand: a parenthesized group, else up to the next AND, OR or clause word.
        size_t end = i + 1;
        if (next == "(") {
          end = close(i + 1);
        } else {
          while (end < n && t[end] != "AND" && t[end] != "OR" && t[end] != "THEN" && t[end] != "ORDER" &&
                 t[end] != "GROUP" && t[end] != ")" && t[end] != "END")
            end = t[end] == "(" || t[end] == "CASE" ? close(end) + 1 : end + 1;
        }
        if (holds(i + 1, end, [](const std::string& x) { return IsComparison(x) || x == "IN"; })) return true;
      }
    } else if (IsComparison(t[i]) && t[i] != "=") {
      const bool text = (i > 0 && (t[i - 1][0] == '\'' || t[i - 1][0] == '"')) ||
                        (i + 1 < n && (t[i + 1][0] == '\'' || t[i + 1][0] == '"'));
      if (text) return true;
    }
  }
  return false;
}

bool ContainsNull(const Record& R) {
  // IS [NOT] NULL means the same in every dialect; other NULLs do not.
  static const std::regex test(R"(\bIS\s+(NOT\s+)?NULL\b)", std::regex::icase);
  static const std::regex null(R"(\bNULL\b)", std::regex::icase);
  if (std::regex_search(std::regex_replace(R.Sql, test, "IS_TEST"), null)) return true;
  for (const auto& v : R.Results)
    if (v.find("NULL") != std::string::npos) return true;
  return false;
}

// A value as the scripts print it for its column type.
std::string Format(const TABSVariant& V, char Type) {
  if (V.IsNull()) return "NULL";
  char buf[64];
  switch (Type) {
    case 'I':
      if (V.IsNumericDataType()) {
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(V.IsNumericDataType() &&
                                                                       !IsIntegerBaseFieldType(V.DataType())
                                                                   ? static_cast<long long>(V.GetAsDouble())
                                                                   : V.GetAsInt64()));
        return buf;
      }
      break;
    case 'R':
      if (V.IsNumericDataType()) {
        std::snprintf(buf, sizeof buf, "%.3f", V.GetAsDouble());
        return buf;
      }
      break;
    default: break;
  }
  std::string s = sqlshell::ValueText(V);
  if (s.empty()) return "(empty)";
  for (char& c : s)
    if (c < ' ' || c > '~') c = '@';
  return s;
}

struct Counts {
  int Run = 0, Passed = 0, Skipped = 0, SkippedNull = 0, SkippedNullData = 0, SkippedOther = 0;
  std::vector<std::string> Failures;
};

Counts RunScript(const fs::path& File) {
  int hashThreshold = 0;
  std::vector<Record> records = ReadScript(File, hashThreshold);
  Counts n;
  bool nullData = false;  // a statement has written NULL
  VelqorimMainInitialize();
  {
    TVelqorimSQLProcessor p;
    for (const Record& r : records) {
      bool skip = false;
      for (const auto& c : r.Conditions) {
        std::istringstream w(c);
        std::string kind, engine;
        w >> kind >> engine;
        if ((kind == "onlyif" && engine != "velqorim") || (kind == "skipif" && engine == "velqorim")) skip = true;
      }
      if (skip) {
        n.Skipped++, n.SkippedOther++;
        continue;
      }
      if (r.Kind == "statement") {
        nullData = nullData || ContainsNull(r);
      } else if (ContainsNull(r)) {
        n.Skipped++, n.SkippedNull++;
        continue;
      } else if (nullData && MeetsNullData(r)) {
        n.Skipped++, n.SkippedNullData++;
        continue;
      }
      n.Run++;
      const std::string sql = Translate(r.Sql);
      auto fail = [&](const std::string& why) {
        n.Failures.push_back(File.filename().string() + ":" + std::to_string(r.Line) + ": " + why + "\n" + sql);
      };
      p.PrepareStatement(sql);
      if (r.Kind == "statement") {
        bool ok = true;
        std::string err;
        try {
          p.OpenQuery();
        } catch (const Exception& e) {
          ok = false;
          err = e.Message;
        }
        if (ok == (r.Expect == "ok")) n.Passed++;
        else fail(ok ? "statement should fail" : "statement failed: " + err);
        continue;
      }
      TVelqorimAOBase* result = nullptr;
      try {
        result = p.OpenQuery();
      } catch (const Exception& e) {
        fail("query failed: " + e.Message);
        continue;
      }
      const std::string& types = r.Expect;
      std::vector<std::vector<std::string>> rows;
      bool shapeOk = result && result->VisibleColumnCount() == static_cast<int>(types.size());
      if (!shapeOk) {
        fail("wrong column count");
        continue;
      }
      for (auto& row : result->Rows) {
        std::vector<std::string> vals;
        size_t k = 0;
        for (size_t i = 0; i < result->Columns.size(); ++i)
          if (!result->Columns[i].Hidden) vals.push_back(Format(row[i], types[k++]));
        rows.push_back(std::move(vals));
      }
      if (r.Sort == "rowsort") std::sort(rows.begin(), rows.end());
      std::vector<std::string> values;
      for (auto& row : rows)
        for (auto& v : row) values.push_back(v);
      if (r.Sort == "valuesort") std::sort(values.begin(), values.end());
      bool same;
      static const std::regex hashLine(R"(^(\d+) values hashing to ([0-9a-f]+)$)");
      std::smatch m;
      if (r.Results.size() == 1 && std::regex_match(r.Results[0], m, hashLine)) {
        std::string all;
        for (auto& v : values) all += v + "\n";
        same = std::to_string(values.size()) == m[1].str() && md5::Hex(all) == m[2].str();
      } else {
        // Expected values come one per line, or a whole row per line.
        std::vector<std::string> expected;
        for (const auto& line : r.Results) {
          if (types.size() > 1 && r.Results.size() * types.size() == values.size() && line.find(' ') != std::string::npos) {
            std::istringstream w(line);
            std::string v;
            while (w >> v) expected.push_back(v);
          } else {
            expected.push_back(line);
          }
        }
        same = expected == values;
      }
      if (same) n.Passed++;
      else fail("wrong result");
    }
  }
  VelqorimMainFinalize();
  return n;
}

void Check(const char* Name) {
  const fs::path dir = OracleDir();
  if (dir.empty() || !fs::exists(dir / Name)) {
    const std::string where = std::string("sqllogictest script ") + Name +
                              " not found (looked for shared/oracles/sqllogictest beside a parent of the sources, "
                              "or $TARNWICK_SHARED_DIR)";
    // CI must compare against the scripts, never pass by skipping them.
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << where;
    GTEST_SKIP() << where;
  }
  Counts n = RunScript(dir / Name);
  std::printf("%s: %d records run, %d passed, %d skipped (%d NULL rules, %d over NULL data, %d other engines)\n", Name,
              n.Run, n.Passed, n.Skipped, n.SkippedNull, n.SkippedNullData, n.SkippedOther);
  for (size_t i = 0; i < n.Failures.size() && i < 15; ++i) ADD_FAILURE() << n.Failures[i];
  EXPECT_EQ(n.Failures.size(), 0u);
}

TEST(SqlLogicTest, Select1) { Check("select1.test"); }

// The runner's own rules, on a small script of its own: statements with NULL
// build the data, queries that meet the dialect's NULL rules are skipped and
// every other query gives the scripts' (standard) answer.
const char* const NullRulesScript = R"(statement ok
CREATE TABLE t1 (a INTEGER, b INTEGER, c TEXT)

statement ok
INSERT INTO t1 VALUES (1, NULL, NULL), (2, 20, 'q')

query I rowsort
SELECT a FROM t1 WHERE b IS NULL
----
1

query I nosort
SELECT COUNT(*) FROM t1 WHERE b = NULL
----
0

query I rowsort
SELECT CASE b WHEN 20 THEN 1 WHEN -3 THEN 2 ELSE 0 END FROM t1
----
0
1

query I rowsort
SELECT CASE a WHEN b THEN 1 ELSE 0 END FROM t1
----
0
0

query I rowsort
SELECT CASE WHEN b = 20 THEN 1 ELSE 0 END FROM t1
----
0
1

query I rowsort
SELECT CASE WHEN b IN (20) THEN 1 ELSE 0 END FROM t1
----
0
1

query I nosort
SELECT COUNT(*) FROM t1 WHERE NOT (b > 5)
----
0

query I nosort
SELECT COUNT(*) FROM t1 WHERE NOT b > 5 AND a > 0
----
0

query I nosort
SELECT COUNT(*) FROM t1 WHERE b NOT IN (20) OR b IS NOT NULL
----
1

query I nosort
SELECT COUNT(*) FROM t1 WHERE b NOT BETWEEN 1 AND 5 AND NOT (a IS NULL) AND NOT EXISTS (SELECT * FROM t1 WHERE a > 5)
----
1

query I nosort
SELECT COUNT(*) FROM t1 WHERE a NOT IN (SELECT b FROM t1)
----
0

query I nosort
SELECT COUNT(*) FROM t1 WHERE a NOT IN (b, 7)
----
0

query I nosort
SELECT COUNT(*) FROM t1 WHERE c < 'x'
----
1

query I nosort
SELECT COUNT(*) FROM t1 WHERE c = 'q'
----
1
)";

TEST(SqlLogicTestRunner, NullRulesSkipQueriesOnly) {
  const fs::path file =
      fs::temp_directory_path() / ("slt-null-rules-" + std::to_string(::getpid()) + ".test");
  std::ofstream(file) << NullRulesScript;
  const Counts n = RunScript(file);
  fs::remove(file);
  EXPECT_EQ(n.Failures, std::vector<std::string>{});
  EXPECT_EQ(n.Run, 9);
  EXPECT_EQ(n.Passed, 9);
  EXPECT_EQ(n.SkippedNull, 1);
  EXPECT_EQ(n.SkippedNullData, 6);
}

// What the skipped constructs answer here are the dialect's own rules, not
// faults: a comparison with NULL is False and NOT of it True, NULL sorts
// below a text constant, a NULL WHEN value meets a NULL input, IN over a
// subquery or a list is False for NULL.
TEST(SqlLogicTestRunner, SkippedQueriesGiveTheDialectsAnswers) {
  VelqorimMainInitialize();
  {
    TVelqorimSQLProcessor p;
    sqlshell::Run(p,
                  "CREATE TABLE t1 (a INTEGER, b INTEGER, c VARCHAR(5));"
                  "INSERT INTO t1 VALUES (1, NULL, NULL), (2, 20, 'q'), (3, NULL, 'z')");
    struct Case {
      const char* Query;
      const char* Rows;
    } cases[] = {
        {"SELECT COUNT(*) FROM t1 WHERE NOT (b > 5)", "2\n"},
        {"SELECT COUNT(*) FROM t1 WHERE c < 'x'", "2\n"},
        {"SELECT a, CASE b WHEN c THEN 1 ELSE 0 END FROM t1 ORDER BY a", "1|1\n2|0\n3|0\n"},
        {"SELECT a FROM t1 WHERE a NOT IN (SELECT b FROM t1) ORDER BY a", "1\n2\n3\n"},
        {"SELECT a FROM t1 WHERE a NOT IN (b, 7) ORDER BY a", "1\n2\n3\n"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Query);
      EXPECT_EQ(sqlshell::Run(p, c.Query), c.Rows);
    }
  }
  VelqorimMainFinalize();
}

TEST(SqlLogicTestRunner, MissingScriptsFailInCI) {
  const char* was = std::getenv("CI");
  const std::string saved = was ? was : "";
  ::setenv("CI", "true", 1);
  EXPECT_FATAL_FAILURE(Check("no-such-script.test"), "no-such-script.test not found");
  if (was) ::setenv("CI", saved.c_str(), 1);
  else ::unsetenv("CI");
}
TEST(SqlLogicTest, IndexDelete1) { Check("index-delete-1.test"); }

}  // namespace
