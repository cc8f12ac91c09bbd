#pragma once
// A randomised run of several processes on one database file, and what must
// hold afterwards. Writers (multi-user) each own the rows of table t whose w
// is their number: they insert (id is AUTOINC), update, delete and copy them
// (INSERT ... SELECT), alone or in transactions, insert into table d, and
// read their own rows and everyone's. One process changes the tables' shape
// (ALTER ADD, DROP, MODIFY, CREATE and DROP INDEX, DROP and CREATE of d); one
// process has the file read-only and reads. Some open the file by other names
// of it: a symbolic link, a hard link. Writes fail at random points as
// on a full disk, and processes are killed at random statements and started
// again, or kill themselves at a random write of a statement. Each process logs every statement with the moments it was sent and
// answered, and the answer or the refusal.
//
// Since nobody else touches a writer's rows, its log alone says what they
// are after every statement: its own reads must give exactly that, and the
// file at the end too. Another process's read of them must give the state
// they were in while the read ran (the log's moments come from one clock for
// all processes); a read that ran while the writer changed them may show
// that change in part, since a statement reads row by row. A statement killed half way may have taken
// effect or not; the next read of its writer (or the file at the end) says
// which, and it must be exactly one of the two. One that took effect did so
// while it ran, before its process died, however late the read that tells.
//
// The programs: tests/db/tools/dbfuzz.cpp is setup, worker and checker;
// RunRound below drives them and holds the model.

#include <cstdint>
#include <string>
#include <vector>

namespace dbfuzz {

using String = std::string;

// Nanoseconds of the system's monotonic clock: one clock for every process,
// so that the moments in their logs compare.
int64_t Moment();

// What a statement of the run is; Args as each kind says.
enum class TKind {
  Insert,        // INSERT INTO t VALUES: k1, v1, k2, v2 ...
  Update,        // v = v + c where k in [a, b): a, b, c
  Delete,        // k in [a, b): a, b
  InsertSelect,  // copies of the rows k in [a, b) as k + off, v + c: a, b, off, c
  InsertD,       // INSERT INTO d: k
  One,           // COUNT and SUM of v of writer W's rows, by way Way (see Sql): W, Way
  OwnRows,       // the writer's own rows, k and v
  All,           // COUNT and SUM of v of every writer's rows
  Begin,
  Commit,
  Rollback,
  AddX,         // ALTER ADD of column x
  DropX,        // ALTER DROP of column x
  ModifyX,      // ALTER MODIFY of x to a type: 0 INTEGER, 1 LARGEINT
  ModifyV,      // ALTER MODIFY of v to a type: 0 INTEGER, 1 LARGEINT
  CreateIndex,  // index: 0 tv (v), 1 twk (w, k)
  DropIndex,    // index as above
  DropD,
  CreateD,
  Probe,  // the shape of the tables, read through the table component
};

struct TOp {
  TKind Kind = TKind::Probe;
  std::vector<int64_t> Args;
};

// One line of words, and back (false for a line that is not an operation).
String Encode(const TOp& Op);
bool Decode(const String& Text, TOp& Op);
// The statement Op is, run by writer Writer.
String Sql(const TOp& Op, int Writer);
// Whether Op changes data of table t or d (as opposed to reads, transaction
// control and changes of shape).
bool ChangesRows(TKind Kind);
// Whether Op changes the tables' shape (ALTER, CREATE and DROP of an index or of d).
bool ChangesShape(TKind Kind);
// Whether a statement's refusal says it rolled its transaction back: the
// transaction is over, and its writer sends a ROLLBACK, which may then be
// refused as outside a transaction.
bool EndsTransaction(const String& Refusal);

// The shape of the tables, as Probe answers it: the type of x (-1 without
// x) and of v, whether the indexes tv and twk exist, whether table d does.
struct TShape {
  int X = -1;
  int V = 0;
  bool Tv = false;
  bool Twk = true;
  bool D = true;
  bool operator==(const TShape&) const = default;
};
// The shape after Op, a change of shape, took effect.
TShape Changed(TShape Shape, const TOp& Op);
String EncodeShape(const TShape& Shape);
bool DecodeShape(const String& Text, TShape& Shape);

// Index names, and the SQL type names of the MODIFY types.
const char* IndexName(int64_t Index);
const char* TypeName(int64_t Type);

// The value of v of writer Writer's initial row k.
inline int64_t InitialValue(int Writer, int64_t K) {
  return (K * 7 + Writer) % 100;
}

// A refusal a worker met while the file system of the file had less than
// NearlyFullBytes free ends with DiskFullMark: on a small disk that others
// fill, the disk's own ENOSPC refuses statements, as the round's own full
// disk does.
constexpr uint64_t NearlyFullBytes = uint64_t{16} << 20;
constexpr const char* DiskFullMark = "[disk nearly full]";

// The statements every live process answers at the end, and the fresh
// process after them; the answers must be the same.
const std::vector<String>& FinalQueries();

// A round of the run.
struct TRound {
  uint32_t Seed = 1;
  int Writers = 3;
  int InitialRows = 300;       // rows of each writer before the run
  int WriterOps = 220;         // statements of each writer
  int ShaperOps = 90;          // statements of the process that changes shapes (0: no such process)
  int ReaderOps = 150;         // statements of the read-only process (0: none)
  int Kills = 5;               // processes killed during the run
  int FailPercent = 6;         // statements that meet a full disk at a random write
  int TransactionPercent = 20;  // a writer's chance to begin a transaction before a statement
  int DiePercent = 0;          // statements at whose random write their process kills itself
  int OtherNames = 1;          // writer 2 and the reader open the file by a symbolic link, writer 3 by a hard link
  int IdleLimitSeconds = 600;  // a round where no process answers for this long has hung
  String Program;              // the dbfuzz program
  String Folder;               // where the round's files go (made and, when it passes, removed)
  bool Verbose = false;        // every process's log goes to the report
};

struct TOutcome {
  std::vector<String> Findings;  // empty: the round passed
  String Folder;                 // the round's files, kept when it failed
  String Summary;                // statements acknowledged, refused, kills ...
};

TOutcome RunRound(const TRound& Round);

// The model alone, on logs made elsewhere: each process's lives, with the
// lines it wrote (see tests/db/tools/dbfuzz.cpp) and whether and when a kill
// ended it, and what the fresh process found (as `dbfuzz check` prints it).
// What the model finds, as a round's findings.
struct TLifeLog {
  std::vector<String> Lines;
  bool Killed = false;
  int64_t KillTime = 0;  // a Moment
};
struct TProcessLog {
  String Role;  // writer, shaper or reader
  int No = 0;   // a writer's number; 0 for the others
  std::vector<TLifeLog> Lives;
};
std::vector<String> CheckLogs(const TRound& Round, const std::vector<TProcessLog>& Processes, const String& Fresh);

}  // namespace dbfuzz
