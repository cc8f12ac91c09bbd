// The SQL processor, the statement base and the statements.

#include "db/sql/VelqorimSQLProcessor.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "db/sql/VelqorimDatabase.h"
#include "db/sql/VelqorimTable.h"
#include "db/sql/VelqorimTablePool.h"
#include "db/storage/VelqorimDiskEngine.h"
#include "db/storage/VelqorimDiskPageManager.h"
#include "db/storage/VelqorimDiskTable.h"
#include "db/support/DAZCompression.h"
#include "db/support/DAZExcept.h"
#include "db/support/DAZMemory.h"
#include "db/support/DAZRandom.h"
#include "db/support/DAZUnicode.h"

namespace {

// Names are 8-bit short strings (a length byte).
constexpr size_t MaxNameLength = 255;
// The largest page of a database file (its size is a 16-bit number).
constexpr int64_t MaxRecordSize = 65535;

[[noreturn]] void RaiseRecordTooLarge() {
  throw EABSException(20174,
                      "Cannot create table. Record is too large to fit in current database page. Please increase "
                      "page size of database file or decrease record size");
}

// The processor whose script runs on this thread (subqueries and
// LASTAUTOINC find their database through it).
thread_local TVelqorimSQLProcessor* RunningProcessor = nullptr;

constexpr TTokenTypes NameKinds = TokenTypeBit(tktString) | TokenTypeBit(tktQuotedString) |
                                  TokenTypeBit(tktBracketedString) | TokenTypeBit(tktReservedWord);

String DatabaseOf(TVelqorimSQLProcessor* P) { return P ? P->DatabaseName : String("MEMORY"); }

// A table as a statement names it: [MEMORY] [database "."] name [alias]
// [PASSWORD 'text'].
struct TTableName {
  String Database;  // the database file before the ".", empty for the statement's own database
  String Table;
  String Alias;
  String Password;      // of that database file
  bool Memory = false;  // MEMORY before the name: the in-memory database's table
};

// A parameter's value "database file".table (doubled quotes inside the
// quotes stand for one): the file, and what follows the closing quote and the
// character after it.
void SplitQuotedTableName(const String& Value, String& Database, String& Table) {
  String quoted;
  size_t i = 1;
  for (; i < Value.size(); ++i) {
    if (Value[i] != '"') {
      quoted += Value[i];
    } else if (i + 1 < Value.size() && Value[i + 1] == '"') {
      quoted += '"';
      ++i;
    } else {
      break;
    }
  }
  Database = quoted;
  Table = i + 2 <= Value.size() ? Value.substr(i + 2) : String();
}

// The database such a table belongs to.
String DatabaseOf(TVelqorimSQLProcessor* P, const TTableName& T) {
  if (T.Memory) return "MEMORY";
  if (!T.Database.empty()) return T.Database;
  return DatabaseOf(P);
}

// Every column the expression names is a column of AO (and there is at least one).
bool ResolvesIn(TVelqorimExprNode* Node, TVelqorimAOBase& AO, int* Count = nullptr) {
  int n = 0;
  if (!Count) Count = &n;
  if (!Node) return false;
  if (auto* f = dynamic_cast<TVelqorimExprNodeField*>(Node)) {
    if (AO.FieldExists(f->FieldName(), f->TableName(), false, nullptr, false, false) == 0) return false;
    ++*Count;
  }
  for (auto& c : Node->Children)
    if (!ResolvesIn(c.get(), AO, Count)) return false;
  return Count != &n || n > 0;
}

bool HasSubquery(TVelqorimExprNode* Node) {
  if (!Node) return false;
  if (dynamic_cast<TVelqorimExprNodeSubquery*>(Node)) return true;
  for (auto& c : Node->Children)
    if (HasSubquery(c.get())) return true;
  return false;
}

std::unique_ptr<TVelqorimExpression> FieldExpression(const String& TableName, const String& FieldName) {
  return std::make_unique<TVelqorimExpression>(
      std::make_unique<TVelqorimExprNodeField>(nullptr, FieldName, TableName));
}

// Which statements run their batch again after an error cancelled it (RunAsOne).
enum class TBatchRuns { Once, AgainAfterErrors };

// The one policy for a statement's change refused on a database file outside
// a transaction, where its batch is cancelled whole (RunAsOne), given the
// engine's code of the row's refused change (TOpenTable::RefusedCode, 0 for
// an error raised by other means) and the runs so far.
// - A record another session holds (-12), which a row's edit or delete in
//   the batch tries once, is waited for after the batch is cancelled and its
//   table locks let go (WaitForRecord): the session holding it in edit needs
//   the table's write lock to post it. Had within one wait for the record's
//   lock, the batch runs again, whatever the statement; not had, the
//   statement is refused at once (30400, as TOpenTable::Check words it), a
//   DELETE and an UPDATE of a row held in edit alike.
// - A table lock (-13) a row's edit, post or delete waited for and did not get
//   refuses the statement at once: that wait was the lock's own tries.
// - Any other error that cancelled an UPDATE's batch (its store refused by a
//   full disk, a header lock not had within its tries) runs the batch again,
//   up to BatchRetryCount runs in all; the last run's error goes on.
// - An INSERT's or DELETE's batch runs once.
bool BatchRunsAgain(TBatchRuns Runs, int RefusedCode, int RunsSoFar, const std::function<bool()>& WaitForRecord) {
  if (RefusedCode == -12) return WaitForRecord();
  if (Runs == TBatchRuns::Once || RefusedCode == -13) return false;
  return RunsSoFar < RetryConfig().BatchRetryCount;
}

// A table of the processor's database opened for changes.
struct TOpenTable {
  TOpenTable(const String& Database, const String& Name, const String& Password = String()) {
    cursor.Session = StatementSession(session, Database, Password);
    cursor.TableName = Name;
  }
  ~TOpenTable() {
    idle.Resume();
    cursor.CloseTable();
    MemoryManager().FreeAndNillMem(record);
    MemoryManager().FreeAndNillMem(edit);
  }
  bool Exists() { return cursor.Session->TableExists(cursor.TableName); }
  void Open() {
    if (!Exists()) throw EABSException(30190, "Table '%s' not found", {cursor.TableName});
    cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    record = cursor.AllocateRecordBuffer();
    edit = cursor.AllocateRecordBuffer();
    cursor.CurrentRecordBuffer = record;
    cursor.EditRecordBuffer = edit;
  }
  int FieldNo(const String& Name) {
    int n = cursor.FieldDefs.GetDefNumberByName(Name);
    if (n < 0) throw EABSException(30197, "Field '%s' not found", {Name});
    return n;
  }
  // A value into a column of the record being inserted or edited: a BLOB
  // column's bytes go through a BLOB stream (its slot holds only where they
  // are), any other value into its slot.
  void SetValue(const TABSVariant& Value, int FieldNo, bool ToInsert) {
    const TVelqorimFieldDef& def = *cursor.FieldDefs[FieldNo];
    if (!IsBlobBaseFieldType(def.BaseFieldType) || Value.IsNull()) {
      cursor.SetFieldValue(Value, FieldNo, true);
      return;
    }
    // A WIDEMEMO's 16-bit units are no bytes, so a WIDEMEMO value never goes
    // into a BLOB column. Binary data into a WIDEMEMO column is taken as its
    // 16-bit units, the form the table export writes them in; an odd count of
    // bytes would end in half a character and is refused. A MEMO's text is its
    // bytes, both ways.
    const TABSBaseFieldType from = Value.DataType(), to = def.BaseFieldType;
    if ((from == bftBlob && to == bftWideClob && Value.DataSize() % 2 != 0) || (from == bftWideClob && to == bftBlob))
      throw EABSException(30052, "Cannot cast from '%s' to '%s': CAST the value to text first",
                          {BaseFieldTypeToSQLName(from), BaseFieldTypeToSQLName(to)});
    TABSVariant bytes;
    bytes.Assign(Value);
    // Text, a memo's among it, takes the column's width without a terminator;
    // binary data, and a MEMO value going into a BLOB column, stays as it is.
    const bool asIs = bytes.DataType() == bftBlob || (def.BaseFieldType == bftBlob && bytes.IsBlobDataType());
    if (!asIs) bytes.Cast(def.BaseFieldType == bftBlob ? bftClob : def.BaseFieldType);
    int visibleNo = FieldNo;
    for (int i = 0; i < cursor.VisibleFieldDefs.Count(); ++i)
      if (cursor.VisibleFieldDefs[i]->FieldNoReference == FieldNo) visibleNo = i;
    TABSStream* stream = cursor.InternalCreateBlobStream(ToInsert, !ToInsert, visibleNo, bomWrite, false);
    stream->SetSize(0);
    stream->Write(bytes.pData(), bytes.DataSize());
    stream->SetModified(true);  // the engine writes back only a changed BLOB
    cursor.InternalCloseBLOB(visibleNo);
  }
  // A BLOB column a new row leaves out takes its default through a stream, as
  // the record's other columns took theirs from InternalInitRecord.
  void SetBlobDefaults(const std::vector<int>& Given) {
    for (int i = 0; i < cursor.FieldDefs.Count(); ++i) {
      const TVelqorimFieldDef& def = *cursor.FieldDefs[i];
      if (!IsBlobBaseFieldType(def.BaseFieldType) || def.DefaultValue.IsNull()) continue;
      if (std::find(Given.begin(), Given.end(), i) != Given.end()) continue;
      TABSVariant value;
      def.GetBlobDefault(value);
      SetValue(value, i, true);
    }
  }
  // Raises the cursor's outcome of a change, its code and what it means.
  void Check(const char* What) {
    if (cursor.ErrorCode == 0) return;
    RefusedCode = cursor.ErrorCode;
    String text = VelqorimEngineErrorText(cursor.ErrorCode, cursor.ErrorMessage);
    if (text.empty()) text = What;
    throw EABSException(30400, "Cannot %s a record of table '%s' (code %d): %s",
                        {String(What), cursor.TableName, cursor.ErrorCode, text});
  }
  // As Check, for the outcome of an edit's post: a refused post (a row the
  // table's keys refuse keeps its record lock for it) is cancelled first, so
  // that neither the edit nor its locks outlive the statement.
  void CheckPost(const char* What) {
    if (cursor.ErrorCode != 0) cursor.InternalCancel(false);
    Check(What);
  }
  TVelqorimLocalSession session;
  TVelqorimLocalCursor cursor;
  TVelqorimIdleTable idle{cursor};  // while an INSERT keeps it for the next
  uint8_t* record = nullptr;
  uint8_t* edit = nullptr;
  // The engine's code of the change Check refused last (for BatchRunsAgain).
  int RefusedCode = 0;
};

}  // namespace

// A table an INSERT opened, left open for the next INSERT into it: opening a
// table reads its definitions (and on a file its lock file), which costs more
// than the row itself. On a file it is kept within a transaction: the session
// has it closed before its transaction ends or it disconnects. In MEMORY and
// TEMP, where each statement stands alone, it waits idle (see
// TVelqorimIdleTable): a change of the table or an exclusive open by anyone in
// the process has it let go first. The processor closes it before any other
// statement.
class TVelqorimHeldTable final : public TVelqorimBaseSession::THeldOpen {
 public:
  TVelqorimHeldTable() = default;
  TVelqorimHeldTable(const TVelqorimHeldTable&) = delete;
  TVelqorimHeldTable& operator=(const TVelqorimHeldTable&) = delete;
  ~TVelqorimHeldTable() { Clear(); }

  // The held table when it is table Name of Database on the session a
  // statement would open it in now, within the same open transaction on a
  // file (the statement owns it until it hands it back), else nullptr. The
  // hold ends either way.
  std::unique_ptr<TOpenTable> Take(const String& Database, const String& Name) {
    std::unique_ptr<TOpenTable> table;
    if (FTable) {
      // Taken back before it is looked at: another thread may be letting it go.
      const bool idle = FTable->idle.Waiting();
      FTable->idle.Resume();
      if (FTable->cursor.IsOpen && SameText(FDatabase, Database) &&
          SameText(FTable->cursor.TableName, Name) && FTable->cursor.TableIsCurrent()) {
        TVelqorimBaseSession* handle = DatabaseComponentHandle(Database);
        if (idle ? handle == nullptr : FSession != nullptr && FSession->InTransaction && handle == FSession)
          table = std::move(FTable);
      }
    }
    Clear();
    return table;
  }
  // Keeps Table open when its session is within a transaction on a file, or
  // when it is a table of MEMORY or TEMP on a statement's own session.
  void Keep(std::unique_ptr<TOpenTable> Table, const String& Database) {
    Clear();
    TVelqorimLocalCursor& cursor = Table->cursor;
    TVelqorimBaseSession* session = cursor.Session;
    if (session == nullptr || cursor.DatabaseData == nullptr) return;
    const bool onFile = dynamic_cast<TVelqorimDiskTableData*>(cursor.TableData) != nullptr;
    if (onFile ? !session->InTransaction : (session != &Table->session || session->MultiUser)) return;
    FDatabase = Database;
    FTable = std::move(Table);
    if (onFile) {
      session->Hold(this);
      FSession = session;
    } else {
      FTable->idle.Wait();
    }
  }
  void Clear() {
    if (FSession != nullptr) FSession->Unhold(this);
    FSession = nullptr;
    FTable.reset();
  }
  // The session lets go of it (and has already forgotten it).
  void Release() override {
    FSession = nullptr;
    FTable.reset();
  }

 private:
  TVelqorimBaseSession* FSession = nullptr;
  String FDatabase;
  std::unique_ptr<TOpenTable> FTable;
};

// ---------------------------------------------------------------------------
// Statement base

TVelqorimSQLCommand::TVelqorimSQLCommand(TVelqorimLexer* Lexer, TVelqorimSQLProcessor* aProcessor)
    : LLex(Lexer), Processor(aProcessor) {
  GetCurrentToken();
}

bool TVelqorimSQLCommand::GetCurrentToken() { return LLex->GetCurrentToken(Token); }

bool TVelqorimSQLCommand::GetNextToken() {
  // The token is read once, where it is now; past the end it keeps only its place.
  LLex->SkipToken();
  if (GetCurrentToken()) return true;
  Token.Text.clear();
  return false;
}

void TVelqorimSQLCommand::ExpectNextToken(TTokenTypes TokenTypes, int ErrorCode, const char* ErrorMessage) {
  const TToken last = Token;
  if (!GetNextToken())
    throw EABSException(30161, "Unexpected end of SQL command found at line %d, column %d",
                        {last.LineNum, last.ColumnNum});
  if (TokenTypes && !(TokenTypes & TokenTypeBit(Token.TokenType)))
    throw EABSException(ErrorCode, ErrorMessage, {Token.Text, Token.LineNum, Token.ColumnNum});
}

bool TVelqorimSQLCommand::IsWord(const char* Word) const {
  if (Token.TokenType != tktString && Token.TokenType != tktReservedWord) return false;
  // Word is upper-case ASCII: compared letter by letter, without an upper-cased copy of the token.
  const String& text = Token.Text;
  size_t i = 0;
  for (; Word[i] != '\0'; ++i) {
    if (i >= text.size()) return false;
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != Word[i]) return false;
  }
  return i == text.size();
}

void TVelqorimSQLCommand::Unexpected(int ErrorCode, const char* What) const {
  if (Token.TokenType == tktNone)
    throw EABSException(30161, "Unexpected end of SQL command found at line %d, column %d",
                        {Token.LineNum, Token.ColumnNum});
  throw EABSException(ErrorCode, "%s expected, but '%s' found at line %d, column %d",
                      {String(What), Token.Text, Token.LineNum, Token.ColumnNum});
}

void TVelqorimSQLCommand::ExpectWord(const char* Word, int ErrorCode) {
  if (!IsWord(Word)) {
    if (Token.TokenType == tktNone)
      throw EABSException(30161, "Unexpected end of SQL command found at line %d, column %d",
                          {Token.LineNum, Token.ColumnNum});
    throw EABSException(ErrorCode, "Token '%s' expected, but '%s' found at line %d, column %d",
                        {String(Word), Token.Text, Token.LineNum, Token.ColumnNum});
  }
  GetNextToken();
}

String TVelqorimSQLCommand::ParseName(int ErrorCode, const char* What) {
  String s;
  if (Token.TokenType == tktParameter && Token.ParamValue) {
    s = AnsiToUTF8(Token.ParamValue->GetAsAnsiString());
  } else {
    if (!(NameKinds & TokenTypeBit(Token.TokenType))) Unexpected(ErrorCode, What);
    s = Token.Text;
  }
  // Names are stored as 8-bit short strings: a longer one would be cut and
  // then name something else, or nothing.
  if (UTF8ToAnsi(s).size() > MaxNameLength)
    throw EABSException(30521, "Name '%s...' is longer than %d characters at line %d, column %d",
                        {s.substr(0, 32), static_cast<int>(MaxNameLength), Token.LineNum, Token.ColumnNum});
  GetNextToken();
  return s;
}

std::unique_ptr<TVelqorimExpression> TVelqorimSQLCommand::ParseValueExpression() {
  auto e = std::make_unique<TVelqorimExpression>();
  LLex->GetCurrentToken(e->Token);
  e->ParseForValueExpression(nullptr, LLex);
  GetCurrentToken();
  if (!e->Root()) Unexpected(30160, "Expression");
  return e;
}

std::unique_ptr<TVelqorimExpression> TVelqorimSQLCommand::ParseCondition() {
  auto e = std::make_unique<TVelqorimExpression>();
  LLex->GetCurrentToken(e->Token);
  e->ParseForBooleanExpression(nullptr, LLex);
  GetCurrentToken();
  return e;
}

int64_t TVelqorimSQLCommand::ParseInteger(int64_t Low, int64_t High, int KindCode, int RangeCode) {
  if (!IsKind(tktInt)) Unexpected(KindCode, "Integer");
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(Token.Text.c_str(), &end, 10);
  if (errno == ERANGE || *end != '\0' || v < Low || v > High)
    throw EABSException(RangeCode, "Integer expected, but '%s' found at line %d, column %d",
                        {Token.Text, Token.LineNum, Token.ColumnNum});
  GetNextToken();
  return v;
}

void TVelqorimSQLCommand::ParseFieldList(std::vector<std::unique_ptr<TVelqorimExpression>>& Fields) {
  for (;;) {
    const TToken first = Token;
    std::unique_ptr<TVelqorimExpression> e = ParseValueExpression();
    if (!e->IsField())
      throw EABSException(10409, "Field name expected, but expression '%s...' found at line %d, column %d",
                          {first.Text, first.LineNum, first.ColumnNum});
    Fields.push_back(std::move(e));
    if (!IsKind(tktComma)) return;
    ExpectNextToken(NameKinds, 10410, "Unexpected token '%s' found at line %d, column %d");
  }
}

void TVelqorimSQLCommand::ParseFieldNameList(std::vector<String>& List) {
  if (!(NameKinds & ~TokenTypeBit(tktReservedWord) & TokenTypeBit(Token.TokenType))) {
    if (Token.TokenType == tktNone)
      throw EABSException(30161, "Unexpected end of SQL command found at line %d, column %d",
                          {Token.LineNum, Token.ColumnNum});
    throw EABSException(10408, "Field name expected, but expression '%s...' found at line %d, column %d",
                        {Token.Text, Token.LineNum, Token.ColumnNum});
  }
  for (;;) {
    List.push_back(Token.Text);
    GetNextToken();
    if (!IsKind(tktComma)) return;
    ExpectNextToken(NameKinds & ~TokenTypeBit(tktReservedWord), 10406,
                    "Unexpected token '%s' found at line %d, column %d");
  }
}

String TVelqorimSQLCommand::CheckPseudonym(std::initializer_list<const char*> Stop) {
  if (IsWord("AS")) {
    ExpectNextToken((NameKinds & ~TokenTypeBit(tktReservedWord)) | TokenTypeBit(tktParameter), 30177,
                    "Field pseudonym expected, but '%s' found at line %d, column %d");
    return ParseName(30177, "Field pseudonym");
  }
  if (!IsKind(tktString) && !IsKind(tktBracketedString) && !IsKind(tktParameter)) return String();
  for (const char* w : Stop)
    if (IsWord(w)) return String();
  return ParseName(30177, "Field pseudonym");
}

String TVelqorimSQLCommand::ParsePassword(int ErrorCode) {
  if (!IsWord("PASSWORD")) return String();
  ExpectNextToken(TokenTypeBit(tktQuotedString) | TokenTypeBit(tktParameter), ErrorCode,
                  "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
  String password = Token.Text;
  if (IsKind(tktParameter) && Token.ParamValue) password = AnsiToUTF8(Token.ParamValue->GetAsAnsiString());
  GetNextToken();
  return password;
}

void TVelqorimSQLCommand::ExpectSymbol(const char* Text, int ErrorCode) {
  if (Token.TokenType == tktNone)
    throw EABSException(30161, "Unexpected end of SQL command found at line %d, column %d",
                        {Token.LineNum, Token.ColumnNum});
  if (Token.Text != Text || Token.TokenType == tktQuotedString)
    throw EABSException(ErrorCode, "Token '%s' expected, but '%s' found at line %d, column %d",
                        {String(Text), Token.Text, Token.LineNum, Token.ColumnNum});
  GetNextToken();
}

void TVelqorimSQLCommand::CheckEnd(int ErrorCode) {
  if (Token.TokenType != tktNone)
    throw EABSException(ErrorCode, "End of SQL command expected, but '%s' found at line %d, column %d",
                        {Token.Text, Token.LineNum, Token.ColumnNum});
}

// ---------------------------------------------------------------------------
// SELECT and query expressions

namespace {

struct TSelectItem {
  bool AllFields = false;
  String AllTable;  // t.* names its table
  std::unique_ptr<TVelqorimExpression> Expr;
  String Alias;
  int CommandNo = -1, TokenNo = -1;  // where Expr begins, to read it again for GROUP BY
};

struct TQueryNode;

struct TTableRef {
  enum Kind { Table, SubQuery, Joined } Type = Table;
  String Name, Alias;
  TTableName Named;  // of a table: its name, database and password
  std::unique_ptr<TQueryNode> Sub;
  std::unique_ptr<TTableRef> Left, Right;
  TABSJoinType JoinType = ajtInner;
  bool Natural = false;
  std::unique_ptr<TVelqorimExpression> On;
  std::vector<String> Using;
};

struct TOrderItem {
  String Text;  // the item's first token
  int Ordinal = 0;
  std::unique_ptr<TVelqorimExpression> Expr;
  bool Descending = false;
};

struct TSelect {
  String IntoTable;  // SELECT ... INTO: the table the result is copied into
  String IntoDatabase;  // the database file before its ".", empty for the statement's own
  bool IntoMemory = false;
  bool Distinct = false;
  int64_t Top = -1, FirstRow = 1;
  std::vector<TSelectItem> Items;
  std::vector<std::unique_ptr<TTableRef>> From;
  std::unique_ptr<TVelqorimExpression> Where, Having;
  std::vector<std::unique_ptr<TVelqorimExpression>> GroupBy;
  int WhereTokenNo = -1;  // where the WHERE condition begins, to read it again for a live result
  std::vector<TOrderItem> Order;  // its own ORDER BY
  std::vector<TVelqorimSelectListItem> Aliases;  // select-list aliases that WHERE and HAVING may use
};

struct TQueryNode {
  std::unique_ptr<TSelect> Select;  // a leaf
  std::unique_ptr<TQueryNode> Left, Right;
  TABSUnionType UnionType = autUnion;
  bool All = false;
  bool Corresponding = false;
  std::vector<String> CorrespondingFields;  // CORRESPONDING BY (...); empty: every common name
};

}  // namespace

// SELECT ... INTO and the query component: a new table of the result's visible
// columns holds its rows.
int64_t CopyResultIntoTable(TVelqorimAOBase& Result, const String& Database, const String& Table) {
  auto isText = [](TABSAdvancedFieldType T) {
    return T == aftChar || T == aftString || T == aftWideChar || T == aftWideString;
  };
  // The rows go into a table of their own, which takes the name in one commit
  // of the catalogue once they are all in: a copy that fails (a full disk
  // among the causes) leaves nothing under the name. What it built is dropped
  // again; a table the disk will not let go of keeps its own name until the
  // next open of the file drops it (RestoreInterruptedRestructures).
  const String building = BuildingTableName(Table);
  TOpenTable fresh(Database, building);
  DropTablesLeftBehind(*fresh.cursor.Session);
  TRestructureMark mark(building);
  const auto nameTaken = [&] {
    return EABSException(30247, "Cannot create table. Table '%s' already exists", {Table});
  };
  if (fresh.cursor.Session->TableExists(Table)) throw nameTaken();
  TVelqorimFieldDefs fields;
  std::vector<size_t> columns;
  for (size_t i = 0; i < Result.Columns.size(); ++i) {
    const TVelqorimAOColumn& c = Result.Columns[i];
    if (c.Hidden) continue;
    TABSAdvancedFieldType type = c.Type;
    // A computed column whose type shows only in its values takes the first value's type.
    if (type == aftUnknown)
      for (const auto& r : Result.Rows)
        if (!r[i].IsNull()) {
          type = BaseFieldTypeToAdvancedFieldType(r[i].DataType());
          break;
        }
    if (type == aftUnknown) type = aftInteger;
    int size = c.Size;
    if (isText(type)) {
      size = std::max(size, 1);
      for (const auto& r : Result.Rows)
        if (!r[i].IsNull()) size = std::max(size, r[i].StrLen());
    }
    auto* d = fields.AddCreated();
    d->Name = fields.GetDefNumberByName(c.FieldName) < 0 ? c.FieldName : c.FieldName + "_" + std::to_string(i);
    d->SetFieldDefDataType(type, isText(type) || type == aftBytes || type == aftVarBytes ? size : 0);
    columns.push_back(i);
  }
  TVelqorimIndexDefs indexes;
  TVelqorimConstraintDefs constraints;
  // A table the drop leaves listed (a full disk) this process drops later,
  // if the file still lists it (LeaveToDrop).
  auto dropFresh = [&] {
    LeaveToDrop(*fresh.cursor.Session, building);
    try {
      fresh.cursor.CloseTable();
      if (fresh.Exists()) fresh.cursor.DeleteTable();
    } catch (const Exception&) {
      // The copy's own error is the one to report.
    }
  };
  int64_t count = 0;
  try {
    try {
      CheckNotInTransaction(fresh.cursor, 20182, "CreateTable");
      fresh.cursor.CreateTable(fields, indexes, constraints);
      fresh.Open();
      for (const auto& r : Result.Rows) {
        fresh.cursor.InternalInitRecord(fresh.record, true);
        for (size_t k = 0; k < columns.size(); ++k) {
          fresh.SetValue(r[columns[k]], static_cast<int>(k), true);
        }
        fresh.cursor.InternalPost(true);
        fresh.Check("insert");
        count++;
      }
      fresh.cursor.CloseTable();
      fresh.cursor.RenameTable(Table);
    } catch (...) {
      dropFresh();
      throw;
    }
  } catch (const EABSException& e) {
    // Another process took the name while the rows were copied: refused as
    // when it had the name before.
    if (e.NativeError == 30451) throw nameTaken();
    throw EABSException(10403, "Error importing table. Cannot copy data due to error: '%s'", {CauseWithCode(e)});
  }
  return count;
}

// One query expression: SELECTs joined by set operators, with its ORDER BY.
class TVelqorimSQLUnion : public TVelqorimSQLCommand {
 public:
  TVelqorimSQLUnion(TVelqorimLexer* Lexer, TVelqorimSQLProcessor* P, bool Nested)
      : TVelqorimSQLCommand(Lexer, P), FNested(Nested) {}
  void Parse() override {
    FRoot = ParseQueryExpression();
    FInto = HasInto(*FRoot);
    if (!FRoot->Select && FInto)
      throw EABSException(20272,
                          "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... union "
                          "select ...) instead");
    // A SELECT reads its own ORDER BY: the statement's order is that of its
    // one SELECT, or, for set operations, one written after them (read by the
    // last SELECT, which gives it up).
    if (FRoot->Select) {
      FOrder = std::move(FRoot->Select->Order);
    } else if (IsWord("ORDER")) {
      ParseOrderBy(FOrder);
    } else if (FRoot->Right->Select) {
      FOrder = std::move(FRoot->Right->Select->Order);
    }
    if (!FNested) CheckEnd(20260);
  }
  // Builds the operator tree; outer references of a subquery bind to ParentQueryAO.
  std::unique_ptr<TVelqorimAOBase> BuildAOTree(TVelqorimAO* ParentQueryAO) {
    if (FRoot->Select) return BuildSelect(*FRoot->Select, ParentQueryAO, &FOrder);
    auto root = BuildNode(*FRoot, ParentQueryAO);
    for (auto& o : FOrder) {
      TVelqorimAOSortKey k;
      k.Descending = o.Descending;
      k.Column = o.Ordinal > 0 ? o.Ordinal - 1 : ResultColumnOf(*root, o.Expr.get());
      if (o.Ordinal > 0 && k.Column >= root->VisibleColumnCount())
        throw EABSException(20243, "Invalid field number in ORDER BY clause: %d", {o.Ordinal});
      if (k.Column < 0 || k.Column >= static_cast<int>(root->Columns.size()))
        throw EABSException(30195, "Column '%s' from ORDER BY clause not found", {o.Text});
      root->FinalOrder.push_back(k);
    }
    return root;
  }
  void ExecSQL() override {
    TTableName into;
    if (FRoot->Select) {
      into.Table = FRoot->Select->IntoTable;
      into.Database = FRoot->Select->IntoDatabase;
      into.Memory = FRoot->Select->IntoMemory;
    }
    FResult.reset();
    FLive.reset();
    if (!FNested) Processor->FReadOnly = true;
    if (!FNested && Processor->FRequestLive && PrepareLive()) {
      Processor->FReadOnly = false;
      return;
    }
    FTables.clear();
    FResult = BuildAOTree(nullptr);
    // The statement's rows are freed with their pages when it closes.
    if (!FNested) FResult->KeepRowsInArena();
    LockTables();
    try {
      FResult->Run();
    } catch (...) {
      for (TVelqorimAOTable* t : FTables) t->Unlock();
      FTables.clear();
      // The rows kept so far go at once, with a temporary file they went into.
      FResult.reset();
      throw;
    }
    bool unlocked = true;
    for (TVelqorimAOTable* t : FTables) unlocked = t->Unlock() && unlocked;
    // The result holds its rows: while it is read its tables are not needed.
    if (!FNested)
      for (TVelqorimAOTable* t : FTables) t->LetGoOfTable();
    FTables.clear();
    if (!unlocked) throw EABSException(20227, "Cannot unlock table");
    if (!into.Table.empty()) CopyInto(DatabaseOf(Processor, into), into.Table);
  }
  TVelqorimAOBase* GetResult() override { return FResult.get(); }
  const TVelqorimLiveResult* GetLiveResult() override { return FLive.get(); }
  // A query that only reads (no INTO): run again from its text, it gives
  // what it would have given had it started then.
  bool OnlyReads() const { return !FNested && !FInto; }

 private:
  // A SELECT whose rows are those of its one base table, columns picked and
  // renamed but not computed, left on that table (FLive) instead of copied.
  // The usual operator tree is built, not run, to check the statement's names.
  bool PrepareLive() {
    if (!FRoot->Select) return false;
    TSelect& s = *FRoot->Select;
    if (!s.IntoTable.empty() || s.Distinct || s.Top >= 0 || s.FirstRow > 1 || !s.GroupBy.empty() ||
        s.Having || s.From.size() != 1 || s.From[0]->Type != TTableRef::Table ||
        (s.Where && HasSubquery(s.Where->Root())) ||
        DatabaseOf(Processor, s.From[0]->Named) != DatabaseOf(Processor))
      return false;
    auto live = std::make_unique<TVelqorimLiveResult>();
    live->TableName = s.From[0]->Name;
    const bool everyColumn = s.Items.size() == 1 && s.Items[0].AllFields;
    std::vector<String> names;  // the result's column names, as the operator tree gives them
    std::vector<String> columns;  // the table column behind each
    for (auto& it : s.Items) {
      if (everyColumn) break;
      if (it.AllFields || !it.Expr->IsField()) return false;
      String table, field;
      it.Expr->GetFieldInfo(table, field);
      String name = it.Alias.empty() ? field : it.Alias;
      int repeats = 0;
      for (const String& n : names)
        if (UpperCase(n) == UpperCase(name)) repeats++;
      // A repeated name gets a number, as a computed result's does.
      String alias = repeats > 0 ? name + "_" + std::to_string(repeats) : it.Alias;
      names.push_back(repeats > 0 ? alias : name);
      columns.push_back(field);
      live->Fields.Add(field);
      live->Aliases.Add(alias);
    }
    // The order: result columns by number or name, else columns of the table.
    // Numbers into "*" are the table's columns, known once the tree is built.
    std::vector<std::pair<int, int>> numbered;  // (order entry, column number)
    for (const TOrderItem& o : FOrder) {
      String field;
      if (o.Ordinal > 0 && everyColumn) {
        numbered.push_back({live->OrderFields.Count(), o.Ordinal});
      } else if (o.Ordinal > 0) {
        if (o.Ordinal > static_cast<int>(columns.size()))
          throw EABSException(20243, "Invalid field number in ORDER BY clause: %d", {o.Ordinal});
        field = columns[static_cast<size_t>(o.Ordinal - 1)];
      } else {
        if (!o.Expr->IsField()) return false;
        String table;
        o.Expr->GetFieldInfo(table, field);
        for (size_t i = 0; i < names.size(); ++i)
          if (table.empty() && UpperCase(names[i]) == UpperCase(field)) {
            field = columns[i];
            break;
          }
      }
      live->OrderFields.Add(field);
      live->OrderAscDesc.Add(o.Descending ? "DESC" : "ASC");
      live->OrderCase.Add("CASE");
    }
    // Built to raise what the statement names wrongly; reads no row.
    const std::unique_ptr<TVelqorimAOBase> tree = BuildAOTree(nullptr);
    for (const auto& [entry, number] : numbered)
      live->OrderFields.SetStrings(entry, tree->Columns.at(static_cast<size_t>(number - 1)).FieldName);
    if (s.WhereTokenNo >= 0) {
      // The condition was given to the tree: read it again for the table.
      const int at = LLex->GetCurrentTokenNo();
      LLex->SetCurrentTokenNo(s.WhereTokenNo);
      GetCurrentToken();
      FLiveFilter = ParseCondition();
      FLiveFilter->ReplacePseudonyms(s.Aliases);
      LLex->SetCurrentTokenNo(at);
      GetCurrentToken();
      live->Filter = FLiveFilter.get();
    }
    FLive = std::move(live);
    return true;
  }

  // Every table of the statement is locked for the whole run, so that a
  // join reads its tables at one moment against another process's commit:
  // all of them, or none and again after a while.
  void LockTables() {
    for (int attempt = 1;; ++attempt) {
      bool all = true;
      for (TVelqorimAOTable* t : FTables) all = all && t->TryLock();
      if (all) return;
      bool unlocked = true;
      for (TVelqorimAOTable* t : FTables) unlocked = t->Unlock() && unlocked;
      if (!unlocked) throw EABSException(20226, "Cannot unlock table");
      if (attempt >= RetryConfig().SelectLockTryCount) throw EABSException(20225, "Table is locked");
      std::this_thread::sleep_for(std::chrono::milliseconds(RetryConfig().SelectLockDelayMS));
    }
  }

  static bool HasInto(const TQueryNode& N) {
    if (N.Select) return !N.Select->IntoTable.empty();
    return HasInto(*N.Left) || HasInto(*N.Right);
  }
  void CopyInto(const String& Database, const String& Table) {
    RowsAffected += CopyResultIntoTable(*FResult, Database, Table);
  }

  // The operator word has been read: ALL / DISTINCT, then the right operand.
  std::unique_ptr<TQueryNode> SetOperation(std::unique_ptr<TQueryNode> Left, TABSUnionType Type,
                                           std::unique_ptr<TQueryNode> (TVelqorimSQLUnion::*Operand)()) {
    auto n = std::make_unique<TQueryNode>();
    n->UnionType = Type;
    if (IsWord("ALL")) {
      n->All = true;
      GetNextToken();
    } else if (IsWord("DISTINCT")) {
      GetNextToken();
    }
    if (IsWord("CORRESPONDING")) {
      n->Corresponding = true;
      GetNextToken();
      if (IsWord("BY")) {
        GetNextToken();
        if (!IsKind(tktLeftParenthesis))
          throw EABSException(30193, "Token '%s' expected, but '%s' found at line %d, column %d",
                              {String("("), Token.Text, Token.LineNum, Token.ColumnNum});
        GetNextToken();
        ParseFieldNameList(n->CorrespondingFields);
        if (IsKind(tktRightParenthesis)) GetNextToken();
      }
    }
    n->Left = std::move(Left);
    n->Right = (this->*Operand)();
    return n;
  }
  // Every set operation of a chain is one level more of the tree it builds.
  std::unique_ptr<TQueryNode> ParseQueryTerm() {
    // INTERSECT binds tighter than UNION and EXCEPT.
    TVelqorimNesting nesting(*LLex);
    auto left = ParseQueryPrimary();
    while (IsWord("INTERSECT")) {
      nesting.Enter(Token);
      GetNextToken();
      left = SetOperation(std::move(left), autIntersect, &TVelqorimSQLUnion::ParseQueryPrimary);
    }
    return left;
  }
  std::unique_ptr<TQueryNode> ParseQueryExpression() {
    TVelqorimNesting nesting(*LLex, Token);
    auto left = ParseQueryTerm();
    while (IsWord("UNION") || IsWord("EXCEPT") || IsWord("MINUS")) {
      nesting.Enter(Token);
      const TABSUnionType type = IsWord("UNION") ? autUnion : autExcept;
      GetNextToken();
      left = SetOperation(std::move(left), type, &TVelqorimSQLUnion::ParseQueryTerm);
    }
    return left;
  }
  std::unique_ptr<TQueryNode> ParseQueryPrimary() {
    if (IsKind(tktLeftParenthesis)) {
      // The lexer has paired the parentheses: a ")" missing here is a token
      // the statement did not take, reported where the statement ends.
      GetNextToken();
      auto n = ParseQueryExpression();
      if (IsKind(tktRightParenthesis)) GetNextToken();
      return n;
    }
    auto n = std::make_unique<TQueryNode>();
    n->Select = ParseSelect();
    return n;
  }

  std::unique_ptr<TSelect> ParseSelect() {
    if (Token.TokenType == tktNone) throw EABSException(30155, "Blank SQL command");
    if (!IsWord("SELECT"))
      throw EABSException(30194, "Token '%s' expected, but '%s' found at line %d, column %d",
                          {String("SELECT"), Token.Text, Token.LineNum, Token.ColumnNum});
    GetNextToken();
    auto s = std::make_unique<TSelect>();
    // [ALL | DISTINCT] [TOP n [, first]]
    if (IsWord("DISTINCT")) {
      s->Distinct = true;
      GetNextToken();
    } else if (IsWord("ALL")) {
      GetNextToken();
    }
    if (IsWord("TOP")) {
      GetNextToken();
      s->Top = ParseCount(30158);
      if (IsKind(tktComma)) {
        GetNextToken();
        s->FirstRow = ParseCount(30159);
      }
    }
    // Select list.
    for (;;) {
      TSelectItem item;
      if (IsKind(tktString) && Token.Text == "*") {
        item.AllFields = true;
        GetNextToken();
      } else {
        TToken next;
        TToken afterDot;
        if ((NameKinds & TokenTypeBit(Token.TokenType)) && LLex->LookNextToken(next) && next.TokenType == tktDot) {
          // t.* ?
          const int at = LLex->GetCurrentTokenNo();
          LLex->SetCurrentTokenNo(at + 2);
          LLex->GetCurrentToken(afterDot);
          LLex->SetCurrentTokenNo(at);
          if (afterDot.Text == "*" && afterDot.TokenType != tktQuotedString) {
            item.AllFields = true;
            item.AllTable = Token.Text;
            LLex->SetCurrentTokenNo(at + 3);
            GetCurrentToken();
          }
        }
        if (!item.AllFields) {
          item.CommandNo = LLex->CurrentCommandNo;
          item.TokenNo = LLex->GetCurrentTokenNo();
          item.Expr = ParseValueExpression();
          if (IsWord("AS")) {
            ExpectNextToken(NameKinds & ~TokenTypeBit(tktReservedWord), 30162,
                            "Field pseudonym expected, but '%s' found at line %d, column %d");
            item.Alias = ParseName(30162, "Field pseudonym");
          } else if (IsKind(tktString) || IsKind(tktBracketedString) || IsKind(tktQuotedString)) {
            if (!IsWord("FROM") && !IsWord("INTO")) item.Alias = ParseName(30162, "Field pseudonym");
          }
        }
      }
      // A bare "*" is the whole list.
      const bool all = item.AllFields && item.AllTable.empty();
      s->Items.push_back(std::move(item));
      if (all || !IsKind(tktComma)) break;
      GetNextToken();
    }
    if (IsWord("INTO")) {
      GetNextToken();
      if (IsWord("MEMORY")) {
        s->IntoMemory = true;
        GetNextToken();
        if (IsWord("IMMEDIATE")) GetNextToken();
      }
      s->IntoTable = ParseName(30165, "Table name");
      if (IsKind(tktDot)) {
        GetNextToken();
        s->IntoDatabase = s->IntoTable;
        s->IntoTable = ParseName(30166, "Table name");
      }
    }
    // FROM is required.
    if (!IsWord("FROM"))
      throw EABSException(30184, "Token '%s' expected, but '%s' found at line %d, column %d",
                          {String("FROM"), Token.Text, Token.LineNum, Token.ColumnNum});
    {
      const TTokenTypes names = NameKinds | TokenTypeBit(tktParameter) | TokenTypeBit(tktLeftParenthesis);
      ExpectNextToken(names, 30180, "Table name expected, but '%s' found at line %d, column %d");
      TVelqorimNesting joins(*LLex);  // the list becomes a chain of joins
      for (;;) {
        s->From.push_back(ParseJoinedTable());
        if (!IsKind(tktComma)) break;
        joins.Enter(Token);
        ExpectNextToken(names, 30181, "Table name expected, but '%s' found at line %d, column %d");
      }
    }
    // Aliases of plain columns may stand for them in WHERE and HAVING (not after "*").
    std::vector<TVelqorimSelectListItem>& aliases = s->Aliases;
    for (auto& it : s->Items) {
      if (it.AllFields) {
        aliases.clear();
        break;
      }
      TVelqorimSelectListItem a;
      a.Pseudonym = it.Alias;
      a.IsExpression = !it.Expr->IsField();
      if (!a.IsExpression) it.Expr->GetFieldInfo(a.TableName, a.FieldName);
      if (!a.Pseudonym.empty()) aliases.push_back(a);
    }
    if (IsWord("WHERE")) {
      GetNextToken();
      s->WhereTokenNo = LLex->GetCurrentTokenNo();
      s->Where = ParseCondition();
      s->Where->ReplacePseudonyms(aliases);
    }
    if (IsWord("GROUP")) {
      GetNextToken();
      ExpectWord("BY", 30185);
      ParseFieldList(s->GroupBy);
    }
    if (IsWord("HAVING")) {
      GetNextToken();
      s->Having = ParseCondition();
      s->Having->ReplacePseudonyms(aliases);
    }
    if (IsWord("ORDER")) ParseOrderBy(s->Order);
    return s;
  }

  int64_t ParseCount(int ErrorCode) {
    if (!IsKind(tktParameter) || !Token.ParamValue) return ParseInteger(0, INT64_MAX, ErrorCode, ErrorCode);
    const int64_t n = Token.ParamValue->GetAsInt64();
    GetNextToken();
    return n;
  }

  std::unique_ptr<TTableRef> ParseTableReference() {
    TVelqorimNesting nesting(*LLex, Token);
    auto r = std::make_unique<TTableRef>();
    const bool parenthesized = IsKind(tktLeftParenthesis);
    if (parenthesized) {
      GetNextToken();
      if (IsWord("SELECT") || IsKind(tktLeftParenthesis)) {
        r->Type = TTableRef::SubQuery;
        r->Sub = ParseQueryExpression();
      } else {
        if (!((NameKinds | TokenTypeBit(tktParameter)) & TokenTypeBit(Token.TokenType)))
          throw EABSException(30179, "Field name expected, but '%s' found at line %d, column %d",
                              {Token.Text, Token.LineNum, Token.ColumnNum});
        r = ParseJoinedTable();
        r->Alias.clear();  // only an alias after the parenthesis names it
      }
      if (IsKind(tktRightParenthesis)) GetNextToken();
    } else {
      if (IsWord("MEMORY")) {
        r->Named.Memory = true;
        GetNextToken();
      }
      const bool parameter = IsKind(tktParameter);
      r->Name = ParseName(30176, "Table name");
      // A parameter may name both: "database file".table.
      if (parameter && !r->Name.empty() && r->Name[0] == '"')
        SplitQuotedTableName(r->Name, r->Named.Database, r->Name);
      if (IsKind(tktDot)) {
        ExpectNextToken((NameKinds & ~TokenTypeBit(tktReservedWord)) | TokenTypeBit(tktParameter), 30166,
                        "Table name expected, but '%s' found at line %d, column %d");
        r->Named.Database = r->Name;
        r->Name = ParseName(30166, "Table name");
      }
      r->Named.Table = r->Name;
    }
    if (IsWord("AS")) {
      ExpectNextToken((NameKinds & ~TokenTypeBit(tktReservedWord)) | TokenTypeBit(tktParameter), 30177,
                      "Field pseudonym expected, but '%s' found at line %d, column %d");
      r->Alias = ParseName(30177, "Field pseudonym");
    } else if ((IsKind(tktString) || IsKind(tktBracketedString) || IsKind(tktParameter)) && !IsClauseWord()) {
      r->Alias = ParseName(30177, "Field pseudonym");
    }
    if (r->Type == TTableRef::Table) r->Named.Password = ParsePassword(30178);
    if (r->Type == TTableRef::SubQuery && r->Alias.empty()) r->Alias = "SUBQUERY";
    return r;
  }
  bool IsClauseWord() const {
    static const char* words[] = {"WHERE", "GROUP", "HAVING", "ORDER", "UNION", "EXCEPT", "MINUS", "INTERSECT",
                                  "JOIN", "INNER", "LEFT", "RIGHT", "FULL", "CROSS", "NATURAL", "ON", "USING",
                                  "OUTER", "PASSWORD"};
    for (const char* w : words)
      if (IsWord(w)) return true;
    return false;
  }
  std::unique_ptr<TTableRef> ParseJoinedTable() {
    TVelqorimNesting nesting(*LLex);
    auto left = ParseTableReference();
    for (;;) {
      bool natural = false;
      TABSJoinType type = ajtInner;
      // Each join word is followed by another word.
      auto word = [&](int Code) {
        ExpectNextToken(TokenTypeBit(tktReservedWord), Code, "Unexpected token '%s' found at line %d, column %d");
      };
      if (IsWord("NATURAL")) {
        natural = true;
        word(30169);
      }
      if (IsWord("CROSS")) {
        type = ajtCross;
        word(30168);
      } else if (IsWord("INNER")) {
        word(30170);
      } else if (IsWord("LEFT") || IsWord("RIGHT") || IsWord("FULL")) {
        type = IsWord("LEFT") ? ajtLeftOuter : IsWord("RIGHT") ? ajtRightOuter : ajtFullOuter;
        word(type == ajtLeftOuter ? 30171 : type == ajtRightOuter ? 30172 : 30173);
        if (IsWord("OUTER")) word(30174);
      } else if (!IsWord("JOIN")) {
        if (natural) Unexpected(30175, "Token 'JOIN'");
        return left;
      }
      nesting.Enter(Token);
      ExpectWord("JOIN", 30175);
      if (!(NameKinds & TokenTypeBit(Token.TokenType)) && !IsKind(tktLeftParenthesis) && !IsKind(tktParameter))
        Unexpected(30176, "Table name");
      auto j = std::make_unique<TTableRef>();
      j->Type = TTableRef::Joined;
      j->JoinType = type;
      j->Natural = natural;
      j->Left = std::move(left);
      j->Right = ParseTableReference();
      if (IsWord("ON")) {
        GetNextToken();
        j->On = ParseCondition();
      } else if (IsWord("USING")) {
        GetNextToken();
        if (!IsKind(tktLeftParenthesis))
          throw EABSException(30167, "Token '%s' expected, but '%s' found at line %d, column %d",
                              {String("("), Token.Text, Token.LineNum, Token.ColumnNum});
        GetNextToken();
        ParseFieldNameList(j->Using);
        if (IsKind(tktRightParenthesis)) GetNextToken();
      }
      left = std::move(j);
    }
  }

  // ORDER BY item [, item]...: each item a column ([table "."] name) or the
  // number of a result column, then ASC or DESC.
  void ParseOrderBy(std::vector<TOrderItem>& Order) {
    GetNextToken();
    ExpectWord("BY", 30188);
    const TTokenTypes names = NameKinds | TokenTypeBit(tktParameter);
    if (!((names | TokenTypeBit(tktInt)) & TokenTypeBit(Token.TokenType)))
      throw EABSException(30187, "Field name expected, but '%s' found at line %d, column %d",
                          {Token.Text, Token.LineNum, Token.ColumnNum});
    for (;;) {
      TOrderItem o;
      auto text = [&] {
        return IsKind(tktParameter) && Token.ParamValue ? AnsiToUTF8(Token.ParamValue->GetAsAnsiString())
                                                        : Token.Text;
      };
      o.Text = text();
      const bool number = IsKind(tktInt);
      String table, column = o.Text;
      GetNextToken();
      if (IsKind(tktDot)) {
        ExpectNextToken(names, 30186, "Unexpected token '%s' found at line %d, column %d");
        table = column;
        column = text();
        o.Text = column;
        GetNextToken();
      } else if (number) {
        errno = 0;
        const long long n = std::strtoll(column.c_str(), nullptr, 10);
        if (errno == ERANGE || n > INT32_MAX)
          throw EABSException(30187, "ORDER BY column number %s is out of range", {column});
        if (n == 0) throw EABSException(20243, "Invalid field number in ORDER BY clause: %d", {0});
        o.Ordinal = static_cast<int>(n);
      }
      if (o.Ordinal == 0) o.Expr = FieldExpression(table, column);
      if (IsWord("ASC")) {
        GetNextToken();
      } else if (IsWord("DESC")) {
        o.Descending = true;
        GetNextToken();
      }
      Order.push_back(std::move(o));
      if (!IsKind(tktComma)) break;
      ExpectNextToken(NameKinds | TokenTypeBit(tktInt), 30189,
                      "Unexpected token '%s' found at line %d, column %d");
    }
  }

  // A result column named by an ORDER BY expression that is a plain name; -1 otherwise.
  static int ResultColumnOf(TVelqorimAOBase& AO, TVelqorimExpression* Expr) {
    if (!Expr || !Expr->IsField()) return -1;
    String table, field;
    Expr->GetFieldInfo(table, field);
    std::vector<int> hits;
    AO.FieldExists(field, table, false, &hits, false, false);
    if (hits.empty() && !table.empty()) AO.FieldExists(field, String(), false, &hits, false, false);
    return hits.empty() ? -1 : hits[0];
  }

  std::unique_ptr<TVelqorimAOBase> BuildNode(TQueryNode& N, TVelqorimAO* ParentQueryAO) {
    if (N.Select) return BuildSelect(*N.Select, ParentQueryAO, &N.Select->Order);
    auto left = BuildNode(*N.Left, ParentQueryAO);
    auto right = BuildNode(*N.Right, ParentQueryAO);
    if (N.Corresponding) Correspond(N, left, right, ParentQueryAO);
    auto u = std::make_unique<TVelqorimAOUnion>(std::move(left), std::move(right), N.UnionType, !N.All);
    u->ParentQueryAO = ParentQueryAO;
    return u;
  }

  // CORRESPONDING: both sides keep the columns they pair by name (all their
  // common names, in the left side's order, or the names listed).
  static void Correspond(const TQueryNode& N, std::unique_ptr<TVelqorimAOBase>& Left,
                         std::unique_ptr<TVelqorimAOBase>& Right, TVelqorimAO* ParentQueryAO) {
    auto visible = [](TVelqorimAOBase& AO, const String& Name) -> int {
      for (size_t i = 0; i < AO.Columns.size(); ++i)
        if (!AO.Columns[i].Hidden && SameText(AO.Columns[i].FieldName, Name)) return static_cast<int>(i);
      return -1;
    };
    std::vector<String> names = N.CorrespondingFields;
    if (names.empty())
      for (const auto& c : Left->Columns)
        if (!c.Hidden) names.push_back(c.FieldName);
    std::vector<size_t> l, r;
    for (const String& n : names) {
      const int a = visible(*Left, n), b = visible(*Right, n);
      if (a < 0 || b < 0) continue;
      l.push_back(static_cast<size_t>(a));
      r.push_back(static_cast<size_t>(b));
    }
    if (l.empty()) throw EABSException(10339, "Empty field list, item count = %d", {0});
    Left = std::make_unique<TVelqorimAOColumnOrder>(std::move(Left), std::move(l));
    Right = std::make_unique<TVelqorimAOColumnOrder>(std::move(Right), std::move(r));
    Left->ParentQueryAO = Right->ParentQueryAO = ParentQueryAO;
  }

  // OnlyTakenBlobs: the statement binds every expression that reads the tables' rows before
  // they are read (see NestsQuery).
  std::unique_ptr<TVelqorimAOBase> BuildTableRef(TTableRef& R, TVelqorimAO* ParentQueryAO, bool OnlyTakenBlobs) {
    std::unique_ptr<TVelqorimAOBase> ao;
    if (R.Type == TTableRef::Table) {
      auto table = std::make_unique<TVelqorimAOTable>(DatabaseOf(Processor, R.Named), R.Name, R.Alias,
                                                      R.Named.Password);
      if (OnlyTakenBlobs) table->ReadOnlyTakenBlobs();
      FTables.push_back(table.get());
      ao = std::move(table);
    } else if (R.Type == TTableRef::SubQuery) {
      auto inner = R.Sub->Select ? BuildSelect(*R.Sub->Select, ParentQueryAO, &R.Sub->Select->Order)
                                 : BuildNode(*R.Sub, ParentQueryAO);
      ao = std::make_unique<TVelqorimAOSubquery>(std::move(inner), R.Alias);
    } else {
      auto left = BuildTableRef(*R.Left, ParentQueryAO, OnlyTakenBlobs);
      auto right = BuildTableRef(*R.Right, ParentQueryAO, OnlyTakenBlobs);
      // NATURAL joins on the common names, USING on the names given: each
      // name is the column of the first table on its side that has it.
      std::vector<String> names;
      for (const String& n : R.Using)
        if (std::none_of(names.begin(), names.end(), [&](const String& x) { return SameText(x, n); }))
          names.push_back(n);
      if (R.Natural)
        for (const auto& c : left->Columns)
          if (!c.Hidden && right->FieldExists(c.FieldName, String(), false, nullptr, false, false) > 0 &&
              std::none_of(names.begin(), names.end(), [&](const String& x) { return SameText(x, c.FieldName); }))
            names.push_back(c.FieldName);
      if (!names.empty() && !R.On) {
        auto side = [&](TVelqorimAOBase& AO, const String& Name, int Index, int Code) {
          std::vector<int> hits;
          const int found = AO.FieldExists(Name, String(), false, &hits, false, false);
          if (found == 0)
            throw EABSException(Code,
                                "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, "
                                "FieldExists = %d",
                                {String(), Name, Index, found});
          return AO.Columns[static_cast<size_t>(hits[0])].TableName;
        };
        auto on = std::make_unique<TVelqorimExprNodeBoolean>(doAND);
        for (size_t i = 0; i < names.size(); ++i) {
          const String& n = names[i];
          const String lt = side(*left, n, static_cast<int>(i), 10331);
          const String rt = side(*right, n, static_cast<int>(i), 10332);
          on->AddChild(std::make_unique<TVelqorimExprNodeComparison>(
              doEQ, std::make_unique<TVelqorimExprNodeField>(nullptr, n, lt),
              std::make_unique<TVelqorimExprNodeField>(nullptr, n, rt), true, false, false));
        }
        if (on->ChildCount() == 1)
          R.On = std::make_unique<TVelqorimExpression>(std::move(on->Children[0]));
        else
          R.On = std::make_unique<TVelqorimExpression>(std::move(on));
      }
      // The ON condition reads only the two sides (and an enclosing query).
      if (R.On && (R.On->IsAggregated() || UnresolvedField(R.On->Root(), {left.get(), right.get()}, ParentQueryAO)))
        throw EABSException(20270, "ON condition for JOIN is not applicable");
      TABSJoinType type = R.JoinType;
      if (type == ajtInner && !R.On) type = ajtCross;
      auto j = std::make_unique<TVelqorimAOJoin>(std::move(left), std::move(right), type);
      j->ParentQueryAO = ParentQueryAO;
      if (R.On) {
        j->AddKeysFrom(*R.On);
        if (j->IsOuterJoin()) j->SetJoinCondition(std::move(R.On));
        else j->SetFilter(std::move(R.On));
      }
      ao = std::move(j);
    }
    ao->ParentQueryAO = ParentQueryAO;
    return ao;
  }

  static bool Nests(const std::unique_ptr<TVelqorimExpression>& E) { return E && HasSubquery(E->Root()); }
  static bool NestsQuery(const std::unique_ptr<TTableRef>& R) {
    return R->Type == TTableRef::Joined && (Nests(R->On) || NestsQuery(R->Left) || NestsQuery(R->Right));
  }
  // Whether an expression of S (but those of its derived tables' queries) holds a
  // nested query: one binds to the rows it reads when it first runs, after they were read.
  static bool NestsQuery(const TSelect& S, const std::vector<TOrderItem>* Order) {
    return Nests(S.Where) || Nests(S.Having) ||
           std::any_of(S.Items.begin(), S.Items.end(), [](const TSelectItem& It) { return Nests(It.Expr); }) ||
           std::any_of(S.GroupBy.begin(), S.GroupBy.end(), Nests) ||
           std::any_of(S.From.begin(), S.From.end(), [](const auto& R) { return NestsQuery(R); }) ||
           (Order && std::any_of(Order->begin(), Order->end(), [](const TOrderItem& O) { return Nests(O.Expr); }));
  }

  std::unique_ptr<TVelqorimAOBase> BuildSelect(TSelect& S, TVelqorimAO* ParentQueryAO,
                                               std::vector<TOrderItem>* Order) {
    std::unique_ptr<TVelqorimAOBase> root;
    std::vector<std::unique_ptr<TVelqorimAOBase>> refs;
    // A table's BLOB columns that no expression of the statement takes are left unread.
    const bool onlyTaken = !NestsQuery(S, Order);
    for (auto& ref : S.From) refs.push_back(BuildTableRef(*ref, ParentQueryAO, onlyTaken));
    const std::vector<size_t> joinOrder = JoinOrder(refs, S.Where.get());
    std::vector<size_t> firstColumn(refs.size()), columnCount(refs.size());
    size_t columns = 0;
    for (size_t i : joinOrder) {
      firstColumn[i] = columns;
      columnCount[i] = refs[i]->Columns.size();
      columns += columnCount[i];
      if (!root) {
        root = std::move(refs[i]);
        continue;
      }
      auto j = std::make_unique<TVelqorimAOJoin>(std::move(root), std::move(refs[i]), ajtInner);
      j->ParentQueryAO = ParentQueryAO;
      if (S.Where) j->AddKeysFrom(*S.Where);
      root = std::move(j);
    }
    root->ParentQueryAO = ParentQueryAO;
    if (S.Where) {
      // A part without subqueries that one input alone answers filters that input's rows early.
      TVelqorimExpression& w = *S.Where;
      std::vector<std::unique_ptr<TVelqorimExpression>> parts;
      TVelqorimExprNode* top = w.Root();
      if (top && top->Operator == doAND && dynamic_cast<TVelqorimExprNodeBoolean*>(top)) {
        for (auto& c : top->Children) parts.push_back(std::make_unique<TVelqorimExpression>(std::move(c)));
        w.ReleaseRoot();
      } else {
        parts.push_back(std::move(S.Where));
      }
      for (auto& p : parts) {
        // Aggregates have no value for a row.
        if (p->IsAggregated()) throw EABSException(30144, "Search condition is not applicable");
        if (!HasSubquery(p->Root()) && PushDown(*root, p, ParentQueryAO)) continue;
        root->SetFilter(std::move(p));
      }
      S.Where.reset();
    }
    // Columns come in the order of FROM whatever order the tables joined in.
    if (!std::is_sorted(joinOrder.begin(), joinOrder.end())) {
      std::vector<size_t> order;
      for (size_t i = 0; i < firstColumn.size(); ++i)
        for (size_t c = 0; c < columnCount[i]; ++c) order.push_back(firstColumn[i] + c);
      root = std::make_unique<TVelqorimAOColumnOrder>(std::move(root), std::move(order));
      root->ParentQueryAO = ParentQueryAO;
    }
    // Select list.
    bool grouping = !S.GroupBy.empty();
    for (auto& it : S.Items)
      if (it.Expr && it.Expr->IsAggregated()) grouping = true;
    // Every column the select list names is one of the input's (or of an enclosing query).
    for (const TSelectItem& it : S.Items) {
      // A grouped query's columns are looked up after its GROUP BY items (10341 there).
      if (grouping && it.Expr && it.Expr->IsField()) continue;
      TVelqorimExprNodeField* f = it.Expr ? UnresolvedField(it.Expr->Root(), {root.get()}, ParentQueryAO) : nullptr;
      if (!f) continue;
      auto* table = dynamic_cast<TVelqorimAOTable*>(root.get());
      if (table && !f->TableName().empty() && !root->Columns.empty() &&
          !SameText(root->Columns[0].TableName, f->TableName()))
        throw EABSException(30327, "Invalid table name in reference. Table name = %s, table alias = %s, tname = %s",
                            {UpperCase(S.From[0]->Name), UpperCase(S.From[0]->Alias), f->TableName()});
      throw EABSException(10305, "Cannot find field %s", {f->TableName().empty() ? f->FieldName()
                                                                               : f->TableName() + "." + f->FieldName()});
    }
    // HAVING filters groups: without any it would be quietly ignored.
    if (S.Having && !grouping) throw EABSException(20244, "'Having' condition is not applicable");
    if (grouping) CheckGrouping(S, *root, ParentQueryAO);
    std::vector<TVelqorimAOTableExpr::Item> items;
    std::vector<char> starred;  // the item comes from "*" (a column of the joined tables)
    for (auto& it : S.Items) {
      if (it.AllFields) {
        for (const auto& c : root->Columns) {
          if (c.Hidden || (!it.AllTable.empty() && UpperCase(c.TableName) != UpperCase(it.AllTable))) continue;
          items.push_back({FieldExpression(c.TableName, c.FieldName), c.FieldName, c.TableName, false});
          starred.push_back(1);
        }
        continue;
      }
      starred.push_back(0);
      String name = it.Alias, table;
      if (name.empty()) {
        if (it.Expr->IsField()) it.Expr->GetFieldInfo(table, name);
        else name = "EXPR" + std::to_string(items.size() + 1);
      }
      if (!it.Alias.empty()) table.clear();
      items.push_back({std::move(it.Expr), name, table, false});
    }
    // A repeated name gets a number: a column of the joined tables as the
    // join names its columns (X, X_1, X_12, X_123 ...), a repeated item of
    // the list the first of Name_1, Name_2 ... that no item has.
    auto taken = [&](const String& Name, size_t Before) {
      for (size_t k = 0; k < items.size(); ++k)
        if ((k < Before || !starred[k]) && k != Before && SameText(items[k].Name, Name)) return true;
      return false;
    };
    for (size_t i = 1; i < items.size(); ++i) {
      bool repeated = false;
      for (size_t k = 0; k < i && !repeated; ++k) repeated = SameText(items[k].Name, items[i].Name);
      if (!repeated) continue;
      const String base = items[i].Name;
      String candidate = base + "_1";
      for (int n = 2; taken(candidate, i); ++n)
        candidate = starred[i] ? candidate + std::to_string(n) : base + "_" + std::to_string(n);
      items[i].Name = candidate;
    }
    // ORDER BY: ordinals and names of result columns, else hidden computed columns.
    std::vector<TVelqorimAOSortKey> keys;
    if (Order) {
      for (auto& o : *Order) {
        TVelqorimAOSortKey k;
        k.Descending = o.Descending;
        if (o.Ordinal > 0) {
          if (o.Ordinal > static_cast<int>(items.size()))
            throw EABSException(20243, "Invalid field number in ORDER BY clause: %d", {o.Ordinal});
          k.Column = o.Ordinal - 1;
        } else {
          int col = -1;
          if (o.Expr->IsField()) {
            String table, field;
            o.Expr->GetFieldInfo(table, field);
            for (size_t i = 0; i < items.size() && col < 0; ++i)
              if (UpperCase(items[i].Name) == UpperCase(field) &&
                  (table.empty() || UpperCase(items[i].TableName) == UpperCase(table)))
                col = static_cast<int>(i);
          }
          if (col < 0) {
            // A column no input has; above grouping, a value that is not one per group.
            auto* f = dynamic_cast<TVelqorimExprNodeField*>(o.Expr->Root());
            const bool unknown =
                f && root->FieldExists(f->FieldName(), f->TableName(), false, nullptr, false, false) == 0 &&
                !(ParentQueryAO && ParentQueryAO->FieldExists(f->FieldName(), f->TableName(), false, nullptr, false,
                                                              false) > 0);
            if (unknown || (grouping && !UsableWithGroups(o.Expr->Root(), *root))) {
              String table, field;
              if (o.Expr->IsField()) o.Expr->GetFieldInfo(table, field);
              else field = o.Text;
              throw EABSException(30195, "Column '%s' from ORDER BY clause not found", {field});
            }
            col = static_cast<int>(items.size());
            items.push_back({std::move(o.Expr), "ORDER" + std::to_string(col), String(), true});
          }
          k.Column = col;
        }
        keys.push_back(k);
      }
    }
    std::unique_ptr<TVelqorimAOBase> top = std::make_unique<TVelqorimAOTableExpr>(
        std::move(root), std::move(items), grouping, std::move(S.GroupBy), std::move(S.Having));
    top->FinalDistinct = S.Distinct;
    top->FinalOrder = keys;
    if (S.Top >= 0 || S.FirstRow > 1) {
      auto t = std::make_unique<TVelqorimAOSQLTopRowCount>(std::move(top));
      t->SetTopRowCount(S.FirstRow, S.Top);
      top = std::move(t);
    }
    return top;
  }

  // GROUP BY items name columns of Input, or aliases of select items (a
  // column's, or a computed one's, whose text is read again to group by);
  // every visible select item must then be one value per group: a group
  // column, an aggregate, or computed from those only. Columns are told
  // apart by the input column they resolve to, not by their names, so that
  // x.a and y.a of a join are two columns.
  void CheckGrouping(TSelect& S, TVelqorimAOBase& Input, TVelqorimAO* ParentQueryAO) {
    FGroupColumns.clear();
    std::vector<size_t> groupedItems;  // computed items grouped by their alias
    for (size_t i = 0; i < S.GroupBy.size(); ++i) {
      std::unique_ptr<TVelqorimExpression>& g = S.GroupBy[i];
      String table, field;
      g->GetFieldInfo(table, field);
      std::vector<int> hits;
      int found = Input.FieldExists(field, table, false, &hits, false, false);
      if (found == 0 && table.empty())
        for (size_t k = 0; k < S.Items.size(); ++k) {
          TSelectItem& it = S.Items[k];
          if (it.AllFields || UpperCase(it.Alias) != UpperCase(field) || it.Expr->IsAggregated()) continue;
          if (it.Expr->IsField()) {
            it.Expr->GetFieldInfo(table, field);
            g = FieldExpression(table, field);
            found = Input.FieldExists(field, table, false, &hits, false, false);
          } else {
            g = ReadAgain(it);
            groupedItems.push_back(k);
            found = 1;
          }
          break;
        }
      if (found == 0)
        throw EABSException(20245,
                            "Invalid field for 'GROUP BY.' Table name = '%s', FieldName = '%s', i = %d, "
                            "FieldExists = %d",
                            {table, field, static_cast<int>(i), found});
      if (!hits.empty()) FGroupColumns.push_back(hits[0]);
    }
    for (size_t i = 0; i < S.Items.size(); ++i) {
      TSelectItem& it = S.Items[i];
      if (it.AllFields || it.Expr->IsAggregated()) continue;
      if (std::find(groupedItems.begin(), groupedItems.end(), i) != groupedItems.end()) continue;
      if (!it.Expr->IsField()) {
        if (!UsableWithGroups(it.Expr->Root(), Input)) {
          const String name = "EXPR" + std::to_string(i + 1);
          throw EABSException(20269,
                              "Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with GROUP BY. Possibly "
                              "expression is not aggregate, but it uses fields not included into group fields",
                              {name, it.Alias.empty() ? name : it.Alias});
        }
        continue;
      }
      String table, field;
      it.Expr->GetFieldInfo(table, field);
      std::vector<int> hits;
      if (Input.FieldExists(field, table, false, &hits, false, false) == 0) {
        // A column of the enclosing query is one value here.
        if (ParentQueryAO && ParentQueryAO->FieldExists(field, table, false, nullptr, false, false) > 0) continue;
        throw EABSException(10341, "Cannot find field %s in table %s", {field, table});
      }
      const int no = hits[0];
      if (std::find(FGroupColumns.begin(), FGroupColumns.end(), no) == FGroupColumns.end())
        throw EABSException(10342,
                            "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', "
                            "FieldNo = %d, Found field name = '%s'",
                            {table, field, no, Input.Columns[static_cast<size_t>(no)].FieldName});
    }
  }
  // Whether every column Node reads outside aggregates and subqueries is a
  // group column (or not one of Input's: the enclosing query's).
  bool UsableWithGroups(TVelqorimExprNode* Node, TVelqorimAOBase& Input) const {
    if (!Node || Node->IsAggregated() || dynamic_cast<TVelqorimExprNodeSubquery*>(Node)) return true;
    if (auto* f = dynamic_cast<TVelqorimExprNodeField*>(Node)) {
      std::vector<int> hits;
      if (Input.FieldExists(f->FieldName(), f->TableName(), false, &hits, false, false) == 0) return true;
      return std::find(FGroupColumns.begin(), FGroupColumns.end(), hits[0]) != FGroupColumns.end();
    }
    for (auto& c : Node->Children)
      if (!UsableWithGroups(c.get(), Input)) return false;
    return true;
  }
  // The select item's expression parsed again from its text.
  std::unique_ptr<TVelqorimExpression> ReadAgain(const TSelectItem& It) {
    const int command = LLex->CurrentCommandNo, token = LLex->GetCurrentTokenNo();
    LLex->CurrentCommandNo = It.CommandNo;
    LLex->SetCurrentTokenNo(It.TokenNo);
    GetCurrentToken();
    // New nested queries: the item's own are bound to its expression.
    LLex->ParsedQueries.clear();
    std::unique_ptr<TVelqorimExpression> e;
    try {
      e = ParseValueExpression();
      LLex->ParsedQueries.clear();
    } catch (...) {
      LLex->ParsedQueries.clear();
      LLex->CurrentCommandNo = command;
      LLex->SetCurrentTokenNo(token);
      GetCurrentToken();
      throw;
    }
    LLex->CurrentCommandNo = command;
    LLex->SetCurrentTokenNo(token);
    GetCurrentToken();
    return e;
  }

  // The order the tables of a FROM list join in: FROM's own order, except
  // that a table no equality of Where ties to the tables before it waits
  // until one does (the first table in FROM order that one ties joins
  // next), so that a long list never builds a cross product that the
  // conditions would have avoided.
  static std::vector<size_t> JoinOrder(std::vector<std::unique_ptr<TVelqorimAOBase>>& Refs,
                                       TVelqorimExpression* Where) {
    const size_t n = Refs.size();
    std::vector<size_t> order;
    std::vector<std::vector<size_t>> ties(n);
    TVelqorimExprNode* top = Where ? Where->Root() : nullptr;
    std::vector<TVelqorimExprNode*> parts;
    if (top && top->Operator == doAND && dynamic_cast<TVelqorimExprNodeBoolean*>(top))
      for (auto& c : top->Children) parts.push_back(c.get());
    else if (top)
      parts.push_back(top);
    // The one table a column names, or n.
    auto tableOf = [&](TVelqorimExprNode* Node) {
      auto* f = dynamic_cast<TVelqorimExprNodeField*>(Node);
      size_t found = n;
      if (!f) return n;
      for (size_t i = 0; i < n; ++i)
        if (Refs[i]->FieldExists(f->FieldName(), f->TableName(), false, nullptr, false, false) > 0) {
          if (found != n) return n;
          found = i;
        }
      return found;
    };
    if (n > 2)
      for (TVelqorimExprNode* p : parts) {
        auto* cmp = dynamic_cast<TVelqorimExprNodeComparison*>(p);
        if (!cmp || cmp->Operator != doEQ || cmp->FQuantifier != qUNDEFINED || cmp->ChildCount() != 2) continue;
        const size_t a = tableOf(cmp->Child(0)), b = tableOf(cmp->Child(1));
        if (a == n || b == n || a == b) continue;
        ties[a].push_back(b);
        ties[b].push_back(a);
      }
    std::vector<char> joined(n, 0), tied(n, 0);
    for (size_t step = 0; step < n; ++step) {
      size_t next = n;
      for (size_t i = 0; i < n && next == n; ++i)
        if (!joined[i] && tied[i]) next = i;
      for (size_t i = 0; i < n && next == n; ++i)
        if (!joined[i]) next = i;
      joined[next] = 1;
      order.push_back(next);
      for (size_t t : ties[next]) tied[t] = 1;
    }
    return order;
  }

  // Attaches Part to the deepest input of a non-outer join tree that binds it.
  static bool PushDown(TVelqorimAOBase& AO, std::unique_ptr<TVelqorimExpression>& Part, TVelqorimAO* ParentQueryAO) {
    auto* j = dynamic_cast<TVelqorimAOJoin*>(&AO);
    if (!j || j->IsOuterJoin()) return false;
    for (TVelqorimAO* side : {j->GetLeftAO(), j->GetRightAO()}) {
      auto* s = static_cast<TVelqorimAOBase*>(side);
      if (PushDown(*s, Part, ParentQueryAO)) return true;
      if (!ResolvesIn(Part->Root(), *s)) continue;
      s->SetFilter(std::move(Part));
      return true;
    }
    (void)ParentQueryAO;
    return false;
  }

  // The first column Node reads outside subqueries that none of Inputs (nor
  // the enclosing query) has; nullptr when there is none.
  static TVelqorimExprNodeField* UnresolvedField(TVelqorimExprNode* Node, std::initializer_list<TVelqorimAOBase*> Inputs,
                                                 TVelqorimAO* ParentQueryAO) {
    if (!Node || dynamic_cast<TVelqorimExprNodeSubquery*>(Node)) return nullptr;
    if (auto* f = dynamic_cast<TVelqorimExprNodeField*>(Node)) {
      for (TVelqorimAOBase* in : Inputs)
        if (in->FieldExists(f->FieldName(), f->TableName(), false, nullptr, false, false) > 0) return nullptr;
      if (ParentQueryAO && ParentQueryAO->FieldExists(f->FieldName(), f->TableName(), false, nullptr, false, false) > 0)
        return nullptr;
      return f;
    }
    for (auto& c : Node->Children)
      if (TVelqorimExprNodeField* f = UnresolvedField(c.get(), Inputs, ParentQueryAO)) return f;
    return nullptr;
  }

  bool FNested;
  bool FInto = false;  // the statement is a SELECT ... INTO
  std::vector<int> FGroupColumns;  // the input columns the SELECT being built groups by
  std::vector<TVelqorimAOTable*> FTables;  // the base tables of the tree being run
  std::unique_ptr<TQueryNode> FRoot;
  std::vector<TOrderItem> FOrder;
  std::unique_ptr<TVelqorimAOBase> FResult;
  std::unique_ptr<TVelqorimLiveResult> FLive;
  std::unique_ptr<TVelqorimExpression> FLiveFilter;
};

// ---------------------------------------------------------------------------
// Subqueries in expressions

namespace {

std::atomic<int64_t> SubqueryParses{0};

class TSQLSubquery : public TVelqorimSubquery {
 public:
  explicit TSQLSubquery(TVelqorimLexer& Lexer)
      : FLexer(Lexer),
        FProcessor(RunningProcessor),
        FCommandNo(Lexer.CurrentCommandNo),
        FTokenNo(Lexer.GetCurrentTokenNo()) {
    Parse();
  }
  bool Prepare(TVelqorimAO* ParentQueryAO) override {
    // An uncorrelated query binds nothing to its parent: one build serves every parent.
    if (FResult && (ParentQueryAO == FParent || !FCorrelated)) return FCorrelated;
    if (FError && ParentQueryAO == FParent) std::rethrow_exception(FError);
    // Building takes the parsed expressions into the operators: another
    // parent needs the text read again (a query's operators are bound once in
    // a statement, so this is rare).
    if (FResult || FError) Reparse();
    FResult.reset();
    FError = nullptr;
    FParent = ParentQueryAO;
    const int64_t before = ParentQueryAO ? ParentQueryAO->OuterReferences : 0;
    try {
      FResult = FQuery->BuildAOTree(ParentQueryAO);
    } catch (...) {
      FError = std::current_exception();
      throw;
    }
    FCorrelated = ParentQueryAO && ParentQueryAO->OuterReferences != before;
    return FCorrelated;
  }
  void Execute(TVelqorimAO* ParentQueryAO, TVelqorimExprCursor*) override {
    Prepare(ParentQueryAO);
    FResult->Run();
  }
  int FieldCount() override { return FResult->VisibleColumnCount(); }
  int64_t RecordCount() override { return static_cast<int64_t>(FResult->Rows.size()); }
  bool First() override {
    FRow = 0;
    return !FResult->Rows.empty();
  }
  bool Next() override { return ++FRow < FResult->Rows.size(); }
  void GetFieldValue(TABSVariant& Value, int FieldNo) override {
    Value.Assign(FResult->Rows.at(FRow).at(static_cast<size_t>(FieldNo)), true);
  }
  bool Locate(const TABSVariant& Value) override {
    if (Value.IsNull()) return false;
    for (auto& r : FResult->Rows)
      if (!r[0].IsNull() && CompareAOValues(r[0], Value) == 0) return true;
    return false;
  }
  bool IsAnyRecordMatchCondition(TABSDataOperator Op, const TABSVariant& Value) override {
    if (Value.IsNull()) return false;
    for (auto& r : FResult->Rows) {
      if (r[0].IsNull()) continue;
      const int c = CompareAOValues(r[0], Value);
      const bool m = Op == doEQ ? c == 0 : Op == doNE ? c != 0 : Op == doLT ? c < 0 : Op == doGT ? c > 0
                   : Op == doLE ? c <= 0 : c >= 0;
      if (m) return true;
    }
    return false;
  }
  TABSAdvancedFieldType GetFirstColumnType() override { return Built().Columns.at(0).Type; }
  int GetFirstColumnSize() override { return Built().Columns.at(0).Size; }

 private:
  void Parse() {
    SubqueryParses++;
    FQuery = std::make_unique<TVelqorimSQLUnion>(&FLexer, FProcessor, true);
    FQuery->Parse();
  }
  // Fresh objects throughout: the statement's parse is over, so no nested
  // query is taken from it.
  void Reparse() {
    const int command = FLexer.CurrentCommandNo, token = FLexer.GetCurrentTokenNo();
    FLexer.CurrentCommandNo = FCommandNo;
    FLexer.SetCurrentTokenNo(FTokenNo);
    FLexer.ParsedQueries.clear();
    try {
      Parse();
    } catch (...) {
      FLexer.ParsedQueries.clear();
      FLexer.CurrentCommandNo = command;
      FLexer.SetCurrentTokenNo(token);
      throw;
    }
    FLexer.ParsedQueries.clear();
    FLexer.CurrentCommandNo = command;
    FLexer.SetCurrentTokenNo(token);
  }
  TVelqorimAOBase& Built() {
    if (!FResult) Prepare(FParent);
    return *FResult;
  }
  TVelqorimLexer& FLexer;
  TVelqorimSQLProcessor* FProcessor;
  const int FCommandNo, FTokenNo;
  std::unique_ptr<TVelqorimSQLUnion> FQuery;
  std::unique_ptr<TVelqorimAOBase> FResult;
  TVelqorimAO* FParent = nullptr;
  std::exception_ptr FError;
  bool FCorrelated = false;
  size_t FRow = 0;
};

class TSQLAutoincSource : public TVelqorimAutoincSource {
 public:
  TSQLAutoincSource(const String& Table, const String& Column) : FTable(DatabaseOf(RunningProcessor), Table) {
    FTable.Open();
    FFieldNo = FTable.FieldNo(Column);
  }
  TABSAdvancedFieldType ColumnType() override {
    return static_cast<TVelqorimFieldDef*>(FTable.cursor.FieldDefs.GetDef(FFieldNo))->AdvancedFieldType;
  }
  int64_t LastAutoincValue() override { return FTable.cursor.LastAutoincValue(FFieldNo); }

 private:
  TOpenTable FTable;
  int FFieldNo;
};

}  // namespace

int64_t VelqorimSubqueryParseCount() { return SubqueryParses; }

void InstallVelqorimSQLHooks() {
  InstallVelqorimExpressionHooks();
  VelqorimSubqueryFactory = [](TVelqorimLexer& Lexer, TDataSet*) -> std::unique_ptr<TVelqorimSubquery> {
    return std::make_unique<TSQLSubquery>(Lexer);
  };
  VelqorimAutoincSourceFactory = [](const String&, const String&, const String& TableName, const String& ColumnName,
                                    bool) -> std::unique_ptr<TVelqorimAutoincSource> {
    return std::make_unique<TSQLAutoincSource>(TableName, ColumnName);
  };
}

// ---------------------------------------------------------------------------
// INSERT, UPDATE, DELETE

namespace {

// The end of a table definition statement: no token may follow (30246).
void CheckTableStatementEnd(TVelqorimSQLCommand& C) {
  if (C.Token.TokenType != tktNone)
    throw EABSException(30246, "Unexpected token '%s' found at line %d, column %d",
                        {C.Token.Text, C.Token.LineNum, C.Token.ColumnNum});
}

// The table clause of UPDATE, DELETE and the definition statements:
// [MEMORY] name ["." name] [[AS] alias] [PASSWORD 'text'], where the name
// before a "." is a database file; a word among Stop is no alias.
TTableName ParseTargetTable(TVelqorimSQLCommand& C, std::initializer_list<const char*> Stop,
                            int PasswordCode = 30238) {
  TTableName t;
  if (C.IsWord("MEMORY")) {
    t.Memory = true;
    C.GetNextToken();
    t.Table = C.ParseName(30231, "Table name");
  } else {
    t.Table = C.ParseName(30230, "Table name");
  }
  if (C.IsKind(tktDot)) {
    C.GetNextToken();
    t.Database = t.Table;
    t.Table = C.ParseName(30230, "Table name");
  }
  t.Alias = C.CheckPseudonym(Stop);
  t.Password = C.ParsePassword(PasswordCode);
  return t;
}

// Values of each record of a table, read into one row for the WHERE and SET expressions.
class TRowView : public TVelqorimAOBase {
 public:
  explicit TRowView(TOpenTable& T, const String& Alias) {
    for (int i = 0; i < T.cursor.FieldDefs.Count(); ++i) {
      auto* d = static_cast<TVelqorimFieldDef*>(T.cursor.FieldDefs.GetDef(i));
      Columns.push_back({Alias, d->Name, d->AdvancedFieldType, d->FieldSize, false});
    }
    Taken.assign(Columns.size(), false);
  }
  void Execute() override {}
  void TakesColumn(int FieldNo) override {
    if (FieldNo >= 0 && static_cast<size_t>(FieldNo) < Taken.size()) Taken[static_cast<size_t>(FieldNo)] = true;
  }
  // The columns an expression bound to the view reads.
  std::vector<bool> Taken;
};

// Records of T that pass Where (all without one), by record id, read first so that
// no change can make a record meet the scan twice. On a file outside a
// transaction it runs within the statement's batch (TRowsToChange): the write
// lock is held by then, so the rows found are the rows changed, and no other process's
// writer, at work or waiting, can keep a read of the scan out. When Where's
// AND-parts name an index range, as they would for a SELECT of the same
// rows, only the range is read, unless it holds so much of the table that
// the walk costs less (TVelqorimKeyRange::Apply); its records then go in the
// order a walk of the whole table meets them, so the rows change in the same
// order either way (with a unique index, that order decides which row meets
// another's key).
std::vector<TABSPageItemID> MatchingRecords(TOpenTable& T, TRowView& View, TVelqorimExpression* Where) {
  // The scan holds the shared table lock from its first record to its last,
  // as a SELECT does: each read then nests in it instead of taking and
  // releasing the lock and checking the file header and the cached pages
  // again (on a file shared by several processes). Not granted in its tries,
  // the statement is refused (a refused read is never the end of the table).
  TVelqorimLocalCursor& c = T.cursor;
  TVelqorimStatementReadLock lock(c, RetryConfig().SelectLockTryCount, RetryConfig().SelectLockDelayMS, 20223);
  std::vector<TABSPageItemID> ids;
  const size_t n = View.Columns.size();
  TVelqorimKeyRange range(c, &View, View.Columns);
  bool ranged = false;
  // Where reads a BLOB column of a record only when it takes that column's value.
  TVelqorimAORow row;
  TVelqorimDeferredBlobRow deferred(c, row);
  View.SetDeferredBlobs(&deferred);
  try {
    if (Where && Where->Root()) {
      TVelqorimExprNode* top = Where->Root();
      std::vector<TVelqorimExprNode*> parts{top};
      if (top->Operator == doAND && dynamic_cast<TVelqorimExprNodeBoolean*>(top)) {
        parts.clear();
        for (auto& p : top->Children) parts.push_back(p.get());
      }
      ranged = range.Find(parts) && range.Apply();
    }
    c.InternalFirst();
    while (c.GetRecordBuffer(grmNext) == grrOK) {
      deferred.Read(static_cast<int>(n));
      AOWork.RowsRead++;
      View.SetCurrent(&row);
      const bool pass = !Where || Where->GetResult();
      View.SetCurrent(nullptr);
      if (pass) ids.push_back(c.CurrentRecordID);
    }
  } catch (...) {
    View.SetCurrent(nullptr);
    View.SetDeferredBlobs(nullptr);
    throw;
  }
  View.SetDeferredBlobs(nullptr);
  range.Finish();
  lock.Release(20226);
  if (ranged) {
    TVelqorimBaseRecordManager& records = *c.TableData->RecordManager;
    std::sort(ids.begin(), ids.end(),
              [&](TABSPageItemID A, TABSPageItemID B) { return records.CompareRecordID(A, B) < 0; });
  }
  return ids;
}

// Reads record Id of T: false when it is gone (another process or thread
// deleted it since it was found). The read takes the table's shared lock
// itself; not granted, the statement is refused as its scan would be (20223).
bool ReadRecord(TOpenTable& T, TABSPageItemID Id) {
  T.cursor.CurrentRecordID = Id;
  T.cursor.FirstPosition = T.cursor.LastPosition = false;
  try {
    return T.cursor.GetRecordBuffer(grmCurrent) == grrOK;
  } catch (const EABSException& e) {
    if (IsLockedRead(e.NativeError)) throw EABSException(20223, "Table is locked");
    throw;
  }
}

// A table statement's failure in its own words (Code, Text with the cause's
// message and code quoted); a change refused because the database is read-only keeps its
// code 20304, as every other change does.
[[noreturn]] void RaiseTableStatementError(const EABSException& Cause, int Code, const char* Text) {
  if (Cause.NativeError == 20304) throw Cause;
  throw EABSException(Code, Text, {CauseWithCode(Cause)});
}

// Whether RunAsOne takes a failed statement's changes of T back by cancelling its batch.
bool CancelsAsBatch(TOpenTable& T) {
  return dynamic_cast<TVelqorimDiskTableData*>(T.cursor.TableData) != nullptr && !T.cursor.Session->InTransaction;
}

// Whether RunAsOne takes a failed statement's changes of T back through Undo, row by row
// (a table in memory): only for Undo is what a row held before its change kept. In a
// transaction the error rolls the transaction back instead.
bool UndoesRowByRow(TOpenTable& T) { return !CancelsAsBatch(T) && !T.cursor.Session->InTransaction; }

// The records an UPDATE or DELETE changes (MatchingRecords). A batch (a file
// outside a transaction) finds them within itself, under its write lock, at
// each of its runs. Elsewhere they are found before the first change, as the
// query of an INSERT ... SELECT is read: an error of the search (a WHERE whose
// value does not convert, a division by zero, a nested query of several
// rows) refuses the statement before any row changed, and a transaction
// stays as it was.
class TRowsToChange {
 public:
  TRowsToChange(TOpenTable& T, TRowView& View, TVelqorimExpression* Where)
      : FT(T), FView(View), FWhere(Where), FInBatch(CancelsAsBatch(T)) {
    if (!FInBatch) FIds = MatchingRecords(T, View, Where);
  }
  // The records, within a batch found now.
  const std::vector<TABSPageItemID>& Ids() {
    if (FInBatch) FIds = MatchingRecords(FT, FView, FWhere);
    return FIds;
  }

 private:
  TOpenTable& FT;
  TRowView& FView;
  TVelqorimExpression* FWhere;
  const bool FInBatch;
  std::vector<TABSPageItemID> FIds;
};

// Waits, holding none of C's table locks but the intent lock an edit takes,
// for record Id of Disk that another session holds, until WaitEnd (one wait
// for a record's lock from the statement's first such wait): true once its
// lock could be had (it is let go again at once, for the batch to take).
bool WaitForRecord(TVelqorimLocalCursor& C, TVelqorimDiskTableData& Disk, TABSPageItemID Id,
                   std::optional<std::chrono::steady_clock::time_point>& WaitEnd) {
  const int delay = std::max(1, RetryConfig().LongLockDelayMS);
  const auto now = std::chrono::steady_clock::now();
  if (!WaitEnd) WaitEnd = now + std::chrono::milliseconds(int64_t{RetryConfig().LockTryCount} * delay);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*WaitEnd - now).count();
  if (left <= 0) return false;
  const int tries = static_cast<int>(std::max<int64_t>(1, left / delay));
  const int session = C.Session->SessionID;
  if (!Disk.LockTable(session, ltSIRW, tries, delay, true)) return false;
  bool had = false;
  try {
    had = Disk.LockRecord(session, Id, tries, delay);
    if (had) Disk.UnlockRecord(session, Id);
  } catch (...) {
    Disk.UnlockTable(session, ltSIRW, true);
    throw;
  }
  Disk.UnlockTable(session, ltSIRW, true);
  return had;
}

// Runs the changes of one INSERT of several rows, UPDATE or DELETE as a whole. On
// a database file outside a transaction they form one batch under the
// table's write lock (LockCode when it is not granted), and an error cancels
// the batch: no row of it stays changed; whether it runs again is
// BatchRunsAgain's to say, by Runs and the error. Tables in memory change at
// once: there Undo puts back what went through before the error. A
// transaction's table changes at once too, for the rest of its transaction:
// there an error rolls the whole transaction back and says so, at whichever
// row it met the statement, so a caller never commits a transaction one of
// whose statements failed.
void RunAsOne(TOpenTable& T, const std::function<void()>& Changes, const std::function<void()>& Undo,
              int LockCode = 20223, TBatchRuns Runs = TBatchRuns::Once) {
  TVelqorimLocalCursor& c = T.cursor;
  auto* disk = dynamic_cast<TVelqorimDiskTableData*>(c.TableData);
  if (!CancelsAsBatch(T)) {
    // A delete marks another cursor's edit of its row for good only once it
    // stands: with the statement, or in a transaction with its commit.
    const auto settle = [&](bool Stands) {
      c.DeletesUndoable = false;
      if (c.TableData != nullptr)
        TVelqorimLocalCursor::SettleEditDeletes(*c.TableData, &c, Stands,
                                                c.Session->InTransaction ? c.Session : nullptr);
    };
    try {
      c.DeletesUndoable = true;
      Changes();
    } catch (...) {
      TVelqorimBaseSession& session = *c.Session;
      if (session.InTransaction) {
        // Whatever refused it, at its first row or a later one, the statement
        // takes its transaction with it; the caller, who still means to go on
        // with that transaction, has its next statements refused until it
        // ends it.
        settle(false);
        TVelqorimChangeGuard(&session).RollBack(std::current_exception());
      }
      bool undone = false;
      try {
        Undo();
        undone = true;
      } catch (...) {
        // The table keeps what the statement did before its error.
      }
      settle(!undone);
      throw;
    }
    settle(true);
    // Nothing of the statement refers to the pages it freed any more.
    if (disk != nullptr) disk->StatementDone(c.Session->SessionID);
    return;
  }
  // The statement's one wait for records other sessions hold ends here (set at its first).
  std::optional<std::chrono::steady_clock::time_point> recordWaitEnd;
  for (int attempt = 1;;) {
    // The lock's own tries keep new readers out while this writer waits.
    if (!c.LockTable(ltRW, RetryConfig().WriteLockTryCount, RetryConfig().WriteLockDelayMS, true))
      throw EABSException(LockCode, "Table is locked");
    const bool exclusive = c.LockTable(ltXIRW, 1, 0, false);
    auto unlock = [&] {
      bool ok = !exclusive || c.UnlockTable(ltXIRW, true);
      return c.UnlockTable(ltRW, true) && ok;
    };
    T.RefusedCode = 0;
    try {
      // Under the write lock a held record is tried once, never waited for.
      c.RecordLockWaits = false;
      c.BeginBatchUpdate();
      Changes();
      c.EndBatchUpdate();
      c.RecordLockWaits = true;
    } catch (...) {
      c.RecordLockWaits = true;
      try {
        c.CancelBatchUpdate();
      } catch (...) {
        // The change's own error is the one to report.
      }
      unlock();
      const TABSPageItemID held = c.RefusedRecord;
      if (!BatchRunsAgain(Runs, T.RefusedCode, attempt,
                          [&] { return disk != nullptr && WaitForRecord(c, *disk, held, recordWaitEnd); }))
        throw;
      if (T.RefusedCode != -12) {
        ++attempt;
        SleepMS(RetryConfig().BatchRetryDelayMS);
      }
      continue;
    }
    if (!unlock()) throw EABSException(20227, "Cannot unlock table");
    return;
  }
}

// The values of every column of the current record of T.
TVelqorimAORow RowValues(TOpenTable& T) {
  TVelqorimAORow row(static_cast<size_t>(T.cursor.FieldDefs.Count()));
  for (size_t i = 0; i < row.size(); ++i) T.cursor.GetFieldValue(row[i], static_cast<int>(i), true);
  return row;
}

}  // namespace

class TVelqorimSQLInsert : public TVelqorimSQLCommand {
 public:
  using TVelqorimSQLCommand::TVelqorimSQLCommand;
  void Parse() override {
    if (Token.TokenType == tktNone) throw EABSException(30204, "Blank SQL command");
    const TTokenTypes names = NameKinds | TokenTypeBit(tktParameter);
    MustGoOn(30205);
    GetNextToken();
    ExpectWord("INTO", 30206);
    if (!(names & TokenTypeBit(Token.TokenType))) Unexpected(30207, "Table name");
    if (IsWord("MEMORY")) {
      MustGoOn(30208);
      GetNextToken();
      FName.Memory = true;
      if (!(names & TokenTypeBit(Token.TokenType))) Unexpected(30208, "Table name");
    }
    FName.Table = ParseName(30207, "Table name");
    if (IsKind(tktDot)) {
      ExpectNextToken(names & ~TokenTypeBit(tktReservedWord), 30493,
                      "Table name expected, but '%s' found at line %d, column %d");
      FName.Database = FName.Table;
      FName.Table = ParseName(30493, "Table name");
    }
    MustGoOn(30209, true);
    if (IsWord("PASSWORD")) {
      FName.Password = ParsePassword(30210);
      MustGoOn(30211, true);
    }
    TToken next;
    if (IsKind(tktLeftParenthesis) && LLex->LookNextToken(next) && UpperCase(next.Text) == "SELECT") {
      ParseSelect();
    } else if (IsKind(tktLeftParenthesis)) {
      ExpectNextToken(NameKinds, 2156, "Field name expected, but '%s' found at line %d, column %d");
      for (;;) {
        FColumns.push_back(ParseName(2156, "Field name"));
        if (IsKind(tktRightParenthesis)) break;
        if (!IsKind(tktComma))
          throw EABSException(30212, "')' or ',' symbol expected, but '%s' found at line %d, column %d",
                              {Token.Text, Token.LineNum, Token.ColumnNum});
        ExpectNextToken(NameKinds, 2156, "Field name expected, but '%s' found at line %d, column %d");
      }
      MustGoOn(30213);
      GetNextToken();
    }
    if (IsWord("VALUES")) {
      GetNextToken();
      for (;;) {
        if (!IsKind(tktLeftParenthesis))
          throw EABSException(30214, "'(' symbol expected, but '%s' found at line %d, column %d",
                              {Token.Text, Token.LineNum, Token.ColumnNum});
        const TToken open = Token;
        std::vector<std::unique_ptr<TVelqorimExpression>> row;
        for (;;) {
          MustGoOn(30203);
          GetNextToken();
          if (IsKind(tktComma) || IsKind(tktRightParenthesis))
            throw EABSException(30357, "Error parsing parameter '%s' at line %d, column %d",
                                {Token.Text, Token.LineNum, Token.ColumnNum});
          row.push_back(ParseValueExpression());
          if (Token.TokenType == tktNone)
            throw EABSException(30203, "Unexpected end of SQL command found at line %d, column %d",
                                {open.LineNum, open.ColumnNum});
          if (!IsKind(tktComma)) break;
        }
        if (!IsKind(tktRightParenthesis))
          throw EABSException(30212, "')' or ',' symbol expected, but '%s' found at line %d, column %d",
                              {Token.Text, Token.LineNum, Token.ColumnNum});
        GetNextToken();
        // With a column list every row has one value per name, not only the first.
        if (!FColumns.empty() && row.size() != FColumns.size())
          throw EABSException(20259,
                              "Number of field names does not equal the number of field values: %d <> %d. Found at "
                              "line %d, column %d",
                              {static_cast<int>(FColumns.size()), static_cast<int>(row.size()), open.LineNum,
                               open.ColumnNum});
        FRowPlaces.push_back(open);
        FRows.push_back(std::move(row));
        if (!IsKind(tktComma)) break;
        GetNextToken();
      }
    } else if (!FSelect) {
      if (!(IsKind(tktLeftParenthesis) || IsWord("SELECT") || IsKind(tktRightParenthesis) ||
            Token.TokenType == tktNone))
        throw EABSException(30213, "Unexpected end of SQL command found at line %d, column %d",
                            {Token.LineNum, Token.ColumnNum});
      ParseSelect();
    }
    CheckEnd(30209);
  }
  void ExecSQL() override {
    const String database = DatabaseOf(Processor, FName);
    std::unique_ptr<TOpenTable> held;
    if (Processor && Processor->HeldTable) held = Processor->HeldTable->Take(database, FName.Table);
    if (!held) {
      held = std::make_unique<TOpenTable>(database, FName.Table, FName.Password);
      held->Open();
    }
    TOpenTable& t = *held;
    Insert(t);
    if (!Processor) return;
    if (!Processor->HeldTable) Processor->HeldTable = std::make_unique<TVelqorimHeldTable>();
    Processor->HeldTable->Keep(std::move(held), database);
  }

 private:
  void Insert(TOpenTable& t) {
    std::vector<int> fields;
    if (FColumns.empty())
      for (int i = 0; i < t.cursor.FieldDefs.Count(); ++i) fields.push_back(i);
    else
      for (const String& c : FColumns) fields.push_back(t.FieldNo(c));
    // Values go to the first fields, or to the named ones; a row may leave the last fields out.
    auto checkCount = [&](size_t Count, int Line, int Column) {
      if (Count > fields.size() || (!FColumns.empty() && Count != fields.size()))
        throw EABSException(20259,
                            "Number of field names does not equal the number of field values: %d <> %d. Found at "
                            "line %d, column %d",
                            {static_cast<int>(fields.size()), static_cast<int>(Count), Line, Column});
    };
    std::vector<TABSPageItemID> inserted;  // for tables that cannot cancel a batch
    auto insert = [&](const std::function<void(size_t, TABSVariant&)>& valueOf, size_t count) {
      t.cursor.InternalInitRecord(t.record, true);
      for (size_t i = 0; i < count; ++i) {
        TABSVariant v;
        valueOf(i, v);
        t.SetValue(v, fields[i], true);
      }
      t.SetBlobDefaults(std::vector<int>(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(count)));
      t.cursor.InternalPost(true);
      t.Check("insert");
      inserted.push_back(t.cursor.CurrentRecordID);
      RowsAffected++;
    };
    // Takes back the rows inserted so far, where a batch cannot.
    auto undoInserted = [&] {
      for (auto it = inserted.rbegin(); it != inserted.rend(); ++it) {
        if (!ReadRecord(t, *it)) continue;
        t.cursor.InternalDelete();
        t.Check("delete");
      }
      RowsAffected = 0;
    };
    if (FSelect) {
      auto ao = FSelect->BuildAOTree(nullptr);
      const size_t count = static_cast<size_t>(ao->VisibleColumnCount());
      checkCount(count, 0, 0);
      // The source rows are read whole first (so that a statement may insert
      // into the table it reads), into a spool that goes to a temporary file
      // past the memory limit.
      TVelqorimAORowSpool source;
      ao->Stream([&](TVelqorimAORow&& Row) { source.Add(Row); });
      ao.reset();
      // The rows go in as one batch under the table's write lock: all or none.
      auto change = [&] {
        RowsAffected = 0;
        inserted.clear();
        TVelqorimAORow r;
        while (source.Next(r)) insert([&](size_t i, TABSVariant& v) { v.Assign(r[i], true); }, count);
      };
      RunAsOne(t, change, undoInserted, 20224);
      return;
    }
    for (size_t k = 0; k < FRows.size(); ++k) checkCount(FRows[k].size(), FRowPlaces[k].LineNum, FRowPlaces[k].ColumnNum);
    auto insertRow = [&](std::vector<std::unique_ptr<TVelqorimExpression>>& Row) {
      insert(
          [&](size_t i, TABSVariant& v) {
            TABSVariant* x = Row[i]->GetValue(true);
            if (!x) {
              const TVelqorimFieldDef& d = *t.cursor.FieldDefs[fields[i]];
              throw EABSException(30356, "Parameter Value undefined (FieldName='%s', Type='%s')",
                                  {d.Name, AdvancedFieldTypeToSQLName(d.AdvancedFieldType)});
            }
            v.Assign(*x, true);
          },
          Row.size());
    };
    // One row is one change of its own (inside a transaction one that may have to end it).
    if (FRows.size() == 1 && !t.cursor.Session->InTransaction) {
      insertRow(FRows.front());
      return;
    }
    // Several rows go in as one batch, as INSERT ... SELECT does: a row the
    // table refuses (a lock, a full disk) takes back the rows before it, and
    // no other process reads some of them before the statement is over.
    auto change = [&] {
      RowsAffected = 0;
      inserted.clear();
      for (auto& row : FRows) insertRow(row);
    };
    RunAsOne(t, change, undoInserted, 20224);
  }

  // The command goes on after the current token (Code when it ends there); Here: the current token is the next.
  void MustGoOn(int Code, bool Here = false) {
    TToken next;
    if (Here ? Token.TokenType == tktNone : !LLex->LookNextToken(next))
      throw EABSException(Code, "Unexpected end of SQL command found at line %d, column %d",
                          {Token.LineNum, Token.ColumnNum});
  }
  // [(] SELECT ... [)]; "(" SELECT without its ")" raises 20256.
  void ParseSelect() {
    const bool open = IsKind(tktLeftParenthesis);
    if (open) GetNextToken();
    if (!IsWord("SELECT") && !IsKind(tktLeftParenthesis)) {
      if (Token.TokenType == tktNone) throw EABSException(30155, "Blank SQL command");
      throw EABSException(30156, "SQL token expected, but '%s' found at line %d, column %d",
                          {Token.Text, Token.LineNum, Token.ColumnNum});
    }
    FSelect = std::make_unique<TVelqorimSQLUnion>(LLex, Processor, true);
    FSelect->Parse();
    GetCurrentToken();
    if (!open) return;
    if (!IsKind(tktRightParenthesis))
      throw EABSException(20256, "Missing symbol ')' at line %d, column %d", {Token.LineNum, Token.ColumnNum});
    GetNextToken();
  }

  TTableName FName;
  std::vector<String> FColumns;
  std::vector<TToken> FRowPlaces;  // each VALUES row's "("
  std::vector<std::vector<std::unique_ptr<TVelqorimExpression>>> FRows;
  std::unique_ptr<TVelqorimSQLUnion> FSelect;
};

// While an undo puts back the rows its statement took out or changed, each
// into its own slot (the cursor's PutBackAt); none once it is over.
class TPuttingBack {
 public:
  explicit TPuttingBack(TVelqorimLocalCursor& Cursor) : FCursor(Cursor) {}
  ~TPuttingBack() { FCursor.PutBackAt = {-1, 0}; }
  TPuttingBack(const TPuttingBack&) = delete;
  TPuttingBack& operator=(const TPuttingBack&) = delete;

 private:
  TVelqorimLocalCursor& FCursor;
};

class TVelqorimSQLUpdate : public TVelqorimSQLCommand {
 public:
  using TVelqorimSQLCommand::TVelqorimSQLCommand;
  void Parse() override {
    if (Token.TokenType == tktNone) throw EABSException(30216, "Blank SQL command");
    ExpectNextToken(NameKinds | TokenTypeBit(tktParameter), 30217,
                    "Table name expected, but '%s' found at line %d, column %d");
    FName = ParseTargetTable(*this, {"SET", "PASSWORD"});
    FAlias = FName.Alias.empty() ? FName.Table : FName.Alias;
    ExpectWord("SET", 30220);
    if (IsKind(tktLeftParenthesis)) {
      // SET (a, b) = (SELECT ...): the columns take the row the query gives.
      GetNextToken();
      for (;;) {
        FRowColumns.push_back(ParseSetColumn(30494, ")"));
        if (!IsKind(tktComma)) break;
        GetNextToken();
      }
      ExpectSymbol(")", 30494);
      ExpectSymbol("=", 30495);
      FRowSubquery = std::make_unique<TVelqorimExpression>();
      LLex->GetCurrentToken(FRowSubquery->Token);
      FRowSubquery->ParseForRowSubqueryExpression(nullptr, LLex);
      GetCurrentToken();
    } else {
      for (;;) {
        String name = ParseSetColumn(30221, "=");
        ExpectSymbol("=", 30221);
        FSet.push_back({name, ParseValueExpression()});
        if (Token.TokenType == tktNone || IsWord("WHERE")) break;
        if (!IsKind(tktComma))
          throw EABSException(30222, "Token '%s' expected, but '%s' found at line %d, column %d",
                              {String(","), Token.Text, Token.LineNum, Token.ColumnNum});
        const TToken comma = Token;
        if (!GetNextToken())
          throw EABSException(30223, "Unexpected end of SQL command found at line %d, column %d",
                              {comma.LineNum, comma.ColumnNum});
      }
    }
    if (IsWord("WHERE")) {
      GetNextToken();
      FWhere = ParseCondition();
    }
    CheckEnd(30215);
  }
  void ExecSQL() override {
    TOpenTable t(DatabaseOf(Processor, FName), FName.Table, FName.Password);
    t.Open();
    TRowView view(t, FAlias);
    if (FWhere) FWhere->AssignAO(&view, nullptr, nullptr);
    // The search reads what WHERE takes; a changed record, what SET takes.
    view.Taken.assign(view.Taken.size(), false);
    std::vector<int> fields;
    bool nested = FRowSubquery != nullptr;
    for (auto& s : FSet) {
      fields.push_back(t.FieldNo(s.first));
      s.second->AssignAO(&view, nullptr, nullptr);
      nested = nested || HasSubquery(s.second->Root());
    }
    for (const String& c : FRowColumns) fields.push_back(t.FieldNo(c));
    if (FRowSubquery) FRowSubquery->AssignAO(&view, nullptr, nullptr);
    // A nested query binds to the row when it runs: it may take any column. A
    // column the change is taken back in needs its old value.
    FRead = view.Taken;
    if (nested) FRead.assign(FRead.size(), true);
    if (UndoesRowByRow(t))
      for (int f : fields) FRead[static_cast<size_t>(f)] = true;
    // What each changed record held before, for tables in memory (UndoesRowByRow).
    std::vector<std::pair<TABSPageItemID, TVelqorimAORow>> before;
    int changed = 0;
    TRowsToChange rows(t, view, FWhere.get());
    auto change = [&] {
      changed = 0;
      before.clear();
      for (const TABSPageItemID& id : rows.Ids())
        if (UpdateRecord(t, view, fields, id, before)) ++changed;
    };
    auto undo = [&] {
      // Each row is put back as it was: an edit of it by another component
      // of the program then stores over it, its BLOB values as stored anew.
      const TPuttingBack putBack(t.cursor);
      for (auto it = before.rbegin(); it != before.rend(); ++it) {
        if (!ReadRecord(t, it->first)) continue;
        std::memcpy(t.edit, t.record, static_cast<size_t>(t.cursor.RecordBufferSize));
        t.cursor.InternalEdit();
        t.Check("update");
        try {
          // A BLOB column left unread was not changed.
          for (size_t i = 0; i < it->second.size(); ++i)
            if (FRead[i] || !IsBlobBaseFieldType(t.cursor.FieldDefs[static_cast<int>(i)]->BaseFieldType))
              t.SetValue(it->second[i], static_cast<int>(i), false);
        } catch (...) {
          t.cursor.InternalCancel(false);
          throw;
        }
        t.cursor.PutBackAt = it->first;
        t.cursor.InternalPost(false);
        t.cursor.PutBackAt = {-1, 0};
        t.CheckPost("update");
      }
    };
    RunAsOne(t, change, undo, 20223, TBatchRuns::AgainAfterErrors);
    RowsAffected += changed;
  }

 private:
  // A column of SET: a name, or the table's name (not its alias), "." and a
  // name; another "." is where Symbol (with Code) was expected.
  String ParseSetColumn(int Code, const char* Symbol) {
    String name = ParseName(30213, "Field name");
    if (IsKind(tktDot)) {
      if (!SameText(name, FName.Table))
        throw EABSException(Code, "Token '%s' expected, but '%s' found at line %d, column %d",
                            {String(Symbol), Token.Text, Token.LineNum, Token.ColumnNum});
      GetNextToken();
      name = ParseName(30213, "Field name");
    }
    return name;
  }

  // Each record changes once: a refused edit or post refuses the statement,
  // whose batch runs again or not by BatchRunsAgain.
  bool UpdateRecord(TOpenTable& T, TRowView& View, const std::vector<int>& Fields, TABSPageItemID Id,
                    std::vector<std::pair<TABSPageItemID, TVelqorimAORow>>& Before) {
    const size_t n = View.Columns.size();
    if (!ReadRecord(T, Id)) return false;
    // Each BLOB column read once, and only one the change reads (FRead): the
    // others keep their stored bytes, their slots copied into the edit as they are.
    TVelqorimAORow row;
    TVelqorimDeferredBlobRow deferred(T.cursor, row);
    deferred.Read(static_cast<int>(n));
    deferred.Finish(&FRead);
    std::memcpy(T.edit, T.record, static_cast<size_t>(T.cursor.RecordBufferSize));
    T.cursor.InternalEdit();
    T.Check("update");
    View.SetCurrent(&row);
    try {
      if (FRowSubquery) FRowSubquery->ResetSubqueryFieldValues();
      for (size_t i = 0; i < Fields.size(); ++i) {
        TABSVariant* x = FRowSubquery ? FRowSubquery->GetSubqueryFieldValue(static_cast<int>(i))
                                      : FSet[i].second->GetValue(true);
        if (!x) throw EABSException(30359, "Value is Null");
        TABSVariant v;
        v.Assign(*x, true);
        T.SetValue(v, Fields[i], false);
      }
    } catch (...) {
      View.SetCurrent(nullptr);
      T.cursor.InternalCancel(false);
      throw;
    }
    View.SetCurrent(nullptr);
    T.cursor.InternalPost(false);
    T.CheckPost("update");
    if (UndoesRowByRow(T)) Before.emplace_back(Id, std::move(row));
    return true;
  }

 private:
  TTableName FName;
  String FAlias;
  std::vector<std::pair<String, std::unique_ptr<TVelqorimExpression>>> FSet;
  std::vector<String> FRowColumns;  // the row-subquery form's columns
  std::unique_ptr<TVelqorimExpression> FRowSubquery;
  std::unique_ptr<TVelqorimExpression> FWhere;
  std::vector<bool> FRead;  // the columns a changed record's change reads
};

class TVelqorimSQLDelete : public TVelqorimSQLCommand {
 public:
  using TVelqorimSQLCommand::TVelqorimSQLCommand;
  void Parse() override {
    if (!GetNextToken())
      throw EABSException(30224, "Unexpected end of SQL command found at line %d, column %d",
                          {Token.LineNum, Token.ColumnNum});
    ExpectWord("FROM", 30184);
    FName = ParseTargetTable(*this, {"WHERE", "PASSWORD"}, 30178);
    FAlias = FName.Alias.empty() ? FName.Table : FName.Alias;
    if (IsWord("WHERE")) {
      GetNextToken();
      FWhere = ParseCondition();
    }
    CheckEnd(30223);
  }
  void ExecSQL() override {
    TOpenTable t(DatabaseOf(Processor, FName), FName.Table, FName.Password);
    t.Open();
    TRowView view(t, FAlias);
    if (FWhere) FWhere->AssignAO(&view, nullptr, nullptr);
    // For tables in memory (UndoesRowByRow): each row with its slot.
    std::vector<std::pair<TABSPageItemID, TVelqorimAORow>> gone;
    const bool keep = UndoesRowByRow(t);
    int deleted = 0;
    TRowsToChange rows(t, view, FWhere.get());
    auto change = [&] {
      deleted = 0;
      gone.clear();
      for (const TABSPageItemID& id : rows.Ids()) {
        if (!ReadRecord(t, id)) continue;
        TVelqorimAORow row;
        if (keep) row = RowValues(t);
        t.cursor.InternalDelete();
        t.Check("delete");
        if (keep) gone.emplace_back(id, std::move(row));
        ++deleted;
      }
    };
    auto undo = [&] {
      // Each row goes back into its own slot: an edit of it by another
      // component of the program then stores over it.
      const TPuttingBack putBack(t.cursor);
      for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
        t.cursor.InternalInitRecord(t.record, true);
        for (size_t i = 0; i < it->second.size(); ++i) t.SetValue(it->second[i], static_cast<int>(i), true);
        t.cursor.PutBackAt = it->first;
        t.cursor.InternalPost(true);
        t.Check("insert");
      }
    };
    RunAsOne(t, change, undo);
    RowsAffected += deleted;
  }

 private:
  TTableName FName;
  String FAlias;
  std::unique_ptr<TVelqorimExpression> FWhere;
};

// ---------------------------------------------------------------------------
// Table and index definitions, transactions

namespace {

void AddIndexDef(TVelqorimIndexDefs& Defs, const String& Name, const std::vector<TVelqorimIndexColumn>& Columns,
                 bool Unique, bool Primary) {
  auto* d = Defs.AddCreated();
  d->Name = Name;
  d->Unique = Unique;
  d->Primary = Primary;
  d->SetColumnCount(static_cast<int>(Columns.size()));
  for (size_t i = 0; i < Columns.size(); ++i) d->GetIndexColumn(static_cast<int>(i)) = Columns[i];
}

// The name of an index a table definition leaves unnamed: the kind, then "$"
// before each column ("C_PK$id", "C_Unique$a", "i$a$b").
String GeneratedIndexName(const char* Kind, const std::vector<TVelqorimIndexColumn>& Columns) {
  String name = Kind;
  for (const TVelqorimIndexColumn& c : Columns) name += "$" + c.FieldName;
  return name;
}

// "(" name [ASC | DESC | CASE | NOCASE]... {"," ...} ")": the columns of an index.
std::vector<TVelqorimIndexColumn> ParseIndexFieldList(TVelqorimSQLCommand& C) {
  if (!C.IsKind(tktLeftParenthesis)) C.Unexpected(30273, "'('");
  C.GetNextToken();
  std::vector<TVelqorimIndexColumn> columns;
  for (;;) {
    TVelqorimIndexColumn c;
    c.FieldName = C.ParseName(30274, "Field name");
    for (;; C.GetNextToken()) {
      if (C.IsWord("DESC")) c.Descending = true;
      else if (C.IsWord("ASC")) c.Descending = false;
      else if (C.IsWord("NOCASE")) c.CaseInsensitive = true;
      else if (C.IsWord("CASE")) c.CaseInsensitive = false;
      else break;
    }
    columns.push_back(c);
    if (!C.IsKind(tktComma)) break;
    C.GetNextToken();
  }
  if (!C.IsKind(tktRightParenthesis)) C.Unexpected(30276, "')' or ','");
  C.GetNextToken();
  return columns;
}

}  // namespace

// What CREATE TABLE and ALTER TABLE share: column definitions and table constraints.
class TVelqorimDDLTableManipulation : public TVelqorimSQLCommand {
 public:
  using TVelqorimSQLCommand::TVelqorimSQLCommand;

 protected:
  // What a column definition names beyond its type (ALTER ... MODIFY changes only that).
  struct TColumnExtras {
    bool IfNotExists = false;
    bool RequiredGiven = false, Required = false;
    bool DefaultGiven = false;
    // The value range (null: no bound), kept as a CHECK constraint.
    std::unique_ptr<TABSVariant> MinValue = std::make_unique<TABSVariant>();
    std::unique_ptr<TABSVariant> MaxValue = std::make_unique<TABSVariant>();
  };
  // "(" column definitions and table constraints ")".
  void ParseColumnDefinitions() {
    if (!IsKind(tktLeftParenthesis))
      throw EABSException(30226, "Token '%s' expected, but '%s' found at line %d, column %d",
                          {String("("), Token.Text, Token.LineNum, Token.ColumnNum});
    for (;;) {
      ExpectNextToken(NameKinds, 30227, "Field name expected, but '%s' found at line %d, column %d");
      if (IsWord("PRIMARY") || IsWord("UNIQUE") || IsWord("INDEX") || IsWord("CONSTRAINT")) {
        ParseTableConstraint();
      } else {
        ParseColumn();
      }
      if (IsKind(tktRightParenthesis)) break;
      if (!IsKind(tktComma)) Unexpected(30229, "')' or ',' symbol");
    }
    GetNextToken();
  }
  // A NOT NULL column, a value range and the key of every primary or unique
  // index are checked by the table at every insert and update.
  void AddColumnConstraints(TVelqorimConstraintDefs& Constraints) {
    for (int i = 0; i < FFields.Count(); ++i) {
      const TColumnExtras& x = FExtras[static_cast<size_t>(i)];
      if (x.Required) Constraints.AddNotNull()->SetNames(FFields[i]->Name, FTable, String());
      if (!x.MinValue->IsNull() || !x.MaxValue->IsNull()) {
        TVelqorimConstraintDefCheck* check = Constraints.AddCheck();
        check->SetNames(FFields[i]->Name, FTable, String());
        check->MinValue.Assign(*x.MinValue);
        check->MaxValue.Assign(*x.MaxValue);
      }
    }
    for (int i = 0; i < FIndexes.Count(); ++i) AddConstraintDefFromIndexDef(*FIndexes[i], Constraints);
  }

  void ParseColumn() {
    const TToken at = Token;
    TColumnExtras extras;
    if (IsWord("IF")) {
      GetNextToken();
      ExpectWord("NOT", 30488);
      ExpectWord("EXISTS", 30489);
      extras.IfNotExists = true;
    }
    auto* d = FFields.AddCreated();
    d->Name = ParseName(30227, "Field name");
    if (FFields.GetDefNumberByName(d->Name) != FFields.Count() - 1)
      throw EABSException(30234, "Duplicate field name '%s' at line %d, column %d",
                          {d->Name, at.LineNum, at.ColumnNum});
    if (!(NameKinds & ~TokenTypeBit(tktQuotedString) & TokenTypeBit(Token.TokenType))) Unexpected(30228, "Field type");
    const TToken typeToken = Token;
    String typeName = ParseName(30228, "Field type");
    if (IsWord("PRECISION") && UpperCase(typeName) == "DOUBLE") GetNextToken();
    TABSAdvancedFieldType type = SQLTypeNameToAdvancedFieldType(typeName);
    if (type == aftUnknown)
      throw EABSException(30232, "Unknown field type '%s' at line %d, column %d",
                          {typeName, typeToken.LineNum, typeToken.ColumnNum});
    int size = 0;
    const bool sized = type == aftChar || type == aftString || type == aftWideChar || type == aftWideString ||
                       type == aftBytes || type == aftVarBytes;
    if (sized) {
      // Text and bytes have a size: without one every value but the empty one would be refused.
      if (!IsKind(tktLeftParenthesis)) Unexpected(30233, "'(' symbol");
      GetNextToken();
      errno = 0;
      char* end = nullptr;
      const long long n = IsKind(tktInt) ? std::strtoll(Token.Text.c_str(), &end, 10) : -1;
      if (!IsKind(tktInt) || errno == ERANGE || *end != '\0' || n > INT32_MAX)
        throw EABSException(30235, "Decimal constant expected, but '%s' found at line %d, column %d",
                            {Token.Text, Token.LineNum, Token.ColumnNum});
      size = static_cast<int>(n);
      GetNextToken();
      if (!IsKind(tktRightParenthesis)) Unexpected(30236, "')' or ',' symbol");
      GetNextToken();
    } else if (IsAutoincType(type) && IsKind(tktLeftParenthesis)) {
      type = ParseAutoincOptions(*d, type);
    }
    // A GUID column holds the 38 characters of its braced text.
    if (type == aftGuid && size == 0) size = 38;
    // A record must fit the largest page a database file can have (a table
    // of one database is copied into another whole).
    const bool wide = type == aftWideChar || type == aftWideString;
    if ((int64_t{size} + 1) * (wide ? 2 : 1) > MaxRecordSize) RaiseRecordTooLarge();
    d->SetFieldDefDataType(type, size);
    // Attributes; a word this dialect does not know is an error, not ignored.
    while (Token.TokenType != tktNone && !IsKind(tktComma) && !IsKind(tktRightParenthesis)) {
      if (IsWord("NOT")) {
        const TToken word = Token;
        GetNextToken();
        if (!IsKind(tktReservedWord))
          throw EABSException(30237, "Unexpected end of SQL command found at line %d, column %d",
                              {word.LineNum, word.ColumnNum});
        if (!IsWord("NULL"))
          throw EABSException(2011, "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d",
                              {Token.Text, Token.LineNum, Token.ColumnNum});
        GetNextToken();
        extras.RequiredGiven = extras.Required = true;
      } else if (IsWord("NULL")) {
        GetNextToken();
        extras.RequiredGiven = true;
        extras.Required = false;
      } else if (IsWord("PRIMARY")) {
        GetNextToken();
        ExpectWord("KEY", 30241);
        AddIndexDef(FIndexes, "C_PK$" + d->Name, {TVelqorimIndexColumn{d->Name}}, true, true);
      } else if (IsWord("UNIQUE")) {
        GetNextToken();
        AddIndexDef(FIndexes, "C_Unique$" + d->Name, {TVelqorimIndexColumn{d->Name}}, true, false);
      } else if (IsWord("DEFAULT")) {
        if (extras.DefaultGiven) throw EABSException(30299, "default value for column '%s' declared twice", {d->Name});
        GetNextToken();
        ParseDefault(*d);
        extras.DefaultGiven = true;
      } else if (IsWord("BLOBBLOCKSIZE")) {
        GetNextToken();
        d->BLOBBlockSize = static_cast<int32_t>(ParseAttributeInteger(1, INT32_MAX));
      } else if (IsWord("BLOBCOMPRESSIONMODE")) {
        GetNextToken();
        d->BLOBCompressionMode = static_cast<uint8_t>(ParseAttributeInteger(0, 9));
      } else if (IsWord("BLOBCOMPRESSIONALGORITHM")) {
        GetNextToken();
        d->BLOBCompressionAlgorithm = StringToCompressionAlgorithm(ParseName(30229, "Compression algorithm"));
      } else if (IsWord("MINVALUE") || IsWord("MAXVALUE")) {
        TABSVariant& bound = IsWord("MINVALUE") ? *extras.MinValue : *extras.MaxValue;
        GetNextToken();
        auto e = ParseValueExpression();
        if (const TABSVariant* v = e->GetValue(true)) bound.Assign(*v, true);
      } else if (IsWord("NOMINVALUE") || IsWord("NOMAXVALUE")) {
        (IsWord("NOMINVALUE") ? *extras.MinValue : *extras.MaxValue).Clear(bftUnknown);
        GetNextToken();
      } else {
        throw EABSException(30242, "Unknown field attribute '%s' at line %d, column %d",
                            {Token.Text, Token.LineNum, Token.ColumnNum});
      }
    }
    FExtras.push_back(std::move(extras));
  }
  static bool IsAutoincType(TABSAdvancedFieldType T) {
    return T == aftAutoInc || T == aftAutoIncShortint || T == aftAutoIncSmallint || T == aftAutoIncInteger ||
           T == aftAutoIncLargeint || T == aftAutoIncByte || T == aftAutoIncWord || T == aftAutoIncCardinal;
  }
  // "(" options ")" of an autoincrement column; AUTOINC takes its storage type among them.
  TABSAdvancedFieldType ParseAutoincOptions(TVelqorimFieldDef& D, TABSAdvancedFieldType Type) {
    auto next = [&] {
      const TToken last = Token;
      if (!GetNextToken())
        throw EABSException(30290, "Unexpected end of SQL command found at line %d, column %d",
                            {last.LineNum, last.ColumnNum});
    };
    auto value = [&] {
      next();
      const bool negative = Token.Text == "-";
      if (negative) next();
      if (!IsKind(tktInt)) Unexpected(30292, "Integer");
      errno = 0;
      char* end = nullptr;
      const long long v = std::strtoll(Token.Text.c_str(), &end, 10);
      if (errno == ERANGE || *end != '\0')
        throw EABSException(30291, "Integer expected, but '%s' found at line %d, column %d",
                            {Token.Text, Token.LineNum, Token.ColumnNum});
      return negative ? -v : v;
    };
    for (;;) {
      next();
      const String word = UpperCase(Token.Text);
      const TABSAdvancedFieldType asType = IsKind(tktQuotedString) ? aftUnknown : SQLTypeNameToAdvancedFieldType(word);
      if (word == "INCREMENT") {
        D.AutoincIncrement = value();
      } else if (word == "INITIALVALUE" || word == "STARTVALUE") {
        D.AutoincInitialValue = value();
      } else if (word == "MINVALUE") {
        D.AutoincMinValue = value();
      } else if (word == "MAXVALUE") {
        D.AutoincMaxValue = value();
      } else if (word == "NOMINVALUE") {
        D.AutoincMinValue = 0;
      } else if (word == "NOMAXVALUE") {
        D.AutoincMaxValue = INT64_MAX;
      } else if (word == "CYCLED" || word == "NOCYCLED") {
        D.AutoincCycled = word == "CYCLED";
      } else if (asType != aftUnknown && Type == aftAutoInc) {
        static const std::pair<TABSAdvancedFieldType, TABSAdvancedFieldType> storage[] = {
            {aftShortint, aftAutoIncShortint}, {aftSmallint, aftAutoIncSmallint}, {aftInteger, aftAutoInc},
            {aftLargeint, aftAutoIncLargeint}, {aftByte, aftAutoIncByte},         {aftWord, aftAutoIncWord},
            {aftCardinal, aftAutoIncCardinal}};
        TABSAdvancedFieldType chosen = IsAutoincType(asType) ? asType : aftUnknown;
        for (const auto& [plain, autoinc] : storage)
          if (asType == plain) chosen = autoinc;
        if (chosen == aftUnknown)
          throw EABSException(30295, "Unsupported Autoinc DataType (%s) found at line %d, column %d",
                              {Token.Text, Token.LineNum, Token.ColumnNum});
        Type = chosen;
      } else {
        throw EABSException(30294, "Unexpected token '%s' found at line %d, column %d",
                            {Token.Text, Token.LineNum, Token.ColumnNum});
      }
      next();
      if (IsKind(tktRightParenthesis)) break;
      if (!IsKind(tktComma)) Unexpected(30294, "',' or ')'");
    }
    GetNextToken();
    return Type;
  }
  // A whole number in [Low, High] (30292 for another token, 30291 out of range).
  int64_t ParseAttributeInteger(int64_t Low, int64_t High) { return ParseInteger(Low, High, 30292, 30291); }
  void ParseDefault(TVelqorimFieldDef& D) {
    const TToken at = Token;
    // The clock's words are kept as words: the engine evaluates them whenever a row takes the default.
    const String word = UpperCase(Token.Text);
    if (word == "NOW" || word == "CURRENT_TIMESTAMP" || word == "CURRENT_TIME" || word == "CURRENT_DATE" ||
        word == "SYSDATE") {
      D.DefaultValue.SetAsAnsiString(UTF8ToAnsi(word));
      D.UpdateDefaultValueExpr();
      GetNextToken();
      if (IsKind(tktLeftParenthesis)) {  // NOW()
        GetNextToken();
        if (!IsKind(tktRightParenthesis)) Unexpected(30297, "')'");
        GetNextToken();
      }
      return;
    }
    if (Token.TokenType == tktNone || IsKind(tktComma) || IsKind(tktRightParenthesis))
      throw EABSException(30297, "Error parsing parameter '%s' at line %d, column %d",
                          {Token.Text, Token.LineNum, Token.ColumnNum});
    auto e = ParseValueExpression();
    TABSVariant* v = nullptr;
    try {
      v = e->GetValue(true);
    } catch (const EABSException&) {
      // A default is a value: one that reads a column, or fails, is none.
      throw EABSException(30297, "Error parsing parameter '%s' at line %d, column %d",
                          {at.Text, at.LineNum, at.ColumnNum});
    }
    if (!v || v->IsNull()) return;
    // A default that does not fit its column is refused here rather than cut when used.
    if ((D.BaseFieldType == bftVarchar || D.BaseFieldType == bftWideVarchar) && D.FieldSize > 0) {
      const String text = AnsiToUTF8(v->GetAsAnsiString());
      if (static_cast<int>(UTF8ToUTF16(text).size()) > D.FieldSize)
        throw EABSException(30243, "Default value of field '%s' is longer than the field at line %d, column %d",
                            {D.Name, at.LineNum, at.ColumnNum});
    }
    // Binary data is a WIDEMEMO's 16-bit units: an odd count of bytes would
    // refuse every row that takes the default, so the column is refused now.
    if (D.BaseFieldType == bftWideClob && v->DataType() == bftBlob && v->DataSize() % 2 != 0)
      throw EABSException(30052, "Cannot cast from '%s' to '%s': an odd count of bytes at line %d, column %d",
                          {BaseFieldTypeToSQLName(bftBlob), BaseFieldTypeToSQLName(bftWideClob), at.LineNum,
                           at.ColumnNum});
    D.DefaultValue.Assign(*v, true);
    D.UpdateDefaultValueExpr();
  }
  // PRIMARY [KEY] [name] (fields), UNIQUE [INDEX] [name] (fields), INDEX [name] (fields),
  // each optionally after CONSTRAINT name.
  void ParseTableConstraint() {
    String name;
    if (IsWord("CONSTRAINT")) {
      GetNextToken();
      name = ParseName(30244, "Constraint name");
    }
    const bool primary = IsWord("PRIMARY");
    const bool unique = IsWord("UNIQUE");
    if (!primary && !unique && !IsWord("INDEX")) Unexpected(30245, "PRIMARY, UNIQUE or INDEX keyword");
    GetNextToken();
    if (primary && IsWord("KEY")) GetNextToken();
    if (unique) {
      if (!IsKind(tktReservedWord))
        throw EABSException(30267, "'INDEX' keyword expected, but '%s' found at line %d, column %d",
                            {Token.Text, Token.LineNum, Token.ColumnNum});
      if (!IsWord("INDEX"))
        throw EABSException(30268, "'INDEX' keyword expected, but '%s' found at line %d, column %d",
                            {Token.Text, Token.LineNum, Token.ColumnNum});
      GetNextToken();
    }
    if (!IsKind(tktLeftParenthesis)) name = ParseName(30269, "index name");
    const std::vector<TVelqorimIndexColumn> columns = ParseIndexFieldList(*this);
    if (name.empty()) name = GeneratedIndexName(primary ? "C_PK" : unique ? "C_Unique" : "i", columns);
    AddIndexDef(FIndexes, name, columns, primary || unique, primary);
  }

  // The table clause; FTable its table's name.
  void ParseTable(std::initializer_list<const char*> Stop) {
    FName = ParseTargetTable(*this, Stop);
    FTable = FName.Table;
  }
  TTableName FName;
  String FTable;
  TVelqorimFieldDefs FFields;
  std::vector<TColumnExtras> FExtras;  // one per entry of FFields
  TVelqorimIndexDefs FIndexes;
};

class TVelqorimDDLCreateTable : public TVelqorimDDLTableManipulation {
 public:
  using TVelqorimDDLTableManipulation::TVelqorimDDLTableManipulation;
  void Parse() override {
    if (!GetNextToken()) throw EABSException(30249, "Blank SQL command");
    if (IsWord("IF")) {
      GetNextToken();
      ExpectWord("NOT", 30486);
      ExpectWord("EXISTS", 30487);
      FIfNotExists = true;
    }
    ParseTable({"PASSWORD"});
    ParseColumnDefinitions();
    CheckTableStatementEnd(*this);
  }
  void ExecSQL() override {
    TOpenTable t(DatabaseOf(Processor, FName), FTable, FName.Password);
    // An existing table is never replaced: its rows would be lost without a word.
    if (t.Exists()) {
      if (FIfNotExists) return;
      throw EABSException(30247, "Cannot create table. Table '%s' already exists", {FTable});
    }
    if (FFields.GetMemoryRecordBufferSize() > MaxRecordSize) RaiseRecordTooLarge();
    TVelqorimConstraintDefs constraints;
    AddColumnConstraints(constraints);
    try {
      CheckNotInTransaction(t.cursor, 20182, "CreateTable");
      t.cursor.CreateTable(FFields, FIndexes, constraints);
    } catch (const EABSException& e) {
      RaiseTableStatementError(e, 30248, "Error creating table: '%s'");
    }
  }

 private:
  bool FIfNotExists = false;
};

class TVelqorimDDLDropTable : public TVelqorimSQLCommand {
 public:
  using TVelqorimSQLCommand::TVelqorimSQLCommand;
  void Parse() override {
    if (!GetNextToken()) throw EABSException(30251, "Blank SQL command");
    if (IsWord("IF")) {
      GetNextToken();
      ExpectWord("EXISTS", 30485);
    }
    FName = ParseTargetTable(*this, {"PASSWORD"});
    CheckTableStatementEnd(*this);
  }
  void ExecSQL() override {
    try {
      TOpenTable t(DatabaseOf(Processor, FName), FName.Table, FName.Password);
      if (t.Exists()) {  // a missing table is no error
        CheckNotInTransaction(t.cursor, 20183, "DeleteTable");
        t.cursor.DeleteTable();
      }
    } catch (const EABSException& e) {
      RaiseTableStatementError(e, 30250, "Error dropping table: '%s'");
    }
  }

 private:
  TTableName FName;
};

class TVelqorimDDLTruncateTable : public TVelqorimSQLCommand {
 public:
  using TVelqorimSQLCommand::TVelqorimSQLCommand;
  void Parse() override {
    ExpectWord("TRUNCATE", 30490);
    if (IsWord("TABLE")) GetNextToken();
    if (Token.TokenType == tktNone) throw EABSException(30490, "Blank SQL command");
    FName = ParseTargetTable(*this, {"PASSWORD"});
    CheckTableStatementEnd(*this);
  }
  void ExecSQL() override {
    try {
      TOpenTable t(DatabaseOf(Processor, FName), FName.Table, FName.Password);
      if (!t.Exists()) throw EABSException(30190, "Table '%s' not found", {FName.Table});
      t.cursor.EmptyTable();
    } catch (const EABSException& e) {
      RaiseTableStatementError(e, 30491, "Error truncating table: '%s'");
    }
  }

 private:
  TTableName FName;
};

// ALTER TABLE ... ADD | DROP | MODIFY | RENAME, and RENAME TABLE.
class TVelqorimDDLAlterTable : public TVelqorimDDLTableManipulation {
 public:
  TVelqorimDDLAlterTable(TVelqorimLexer* Lexer, TVelqorimSQLProcessor* P, bool RenameStatement)
      : TVelqorimDDLTableManipulation(Lexer, P), FRenameStatement(RenameStatement) {}
  void Parse() override {
    if (FRenameStatement) {
      if (Token.TokenType == tktNone) throw EABSException(30354, "Blank SQL command");
      ParseTable({"TO", "PASSWORD"});
      FType = RenameTable;
      ExpectWord("TO", 30355);
      FNewName = ParseName(30166, "Table name");
      CheckTableStatementEnd(*this);
      return;
    }
    ExpectWord("TABLE", 30261);
    if (Token.TokenType == tktNone) throw EABSException(30261, "Blank SQL command");
    ParseTable({"ADD", "DROP", "MODIFY", "RENAME", "PASSWORD"});
    if (IsWord("ADD")) {
      GetNextToken();
      FType = Add;
      ParseColumns();
    } else if (IsWord("MODIFY")) {
      GetNextToken();
      FType = Modify;
      ParseColumns();
    } else if (IsWord("DROP")) {
      GetNextToken();
      FType = Drop;
      if (IsWord("COLUMN")) GetNextToken();
      const bool parenthesis = IsKind(tktLeftParenthesis);
      if (parenthesis) GetNextToken();
      for (;;) {
        FNames.push_back(ParseName(30274, "Field name"));
        if (!IsKind(tktComma)) break;
        GetNextToken();
      }
      if (parenthesis) {
        if (!IsKind(tktRightParenthesis)) Unexpected(30232, "')'");
        GetNextToken();
      }
    } else if (IsWord("RENAME")) {
      GetNextToken();
      if (IsWord("TO")) {
        GetNextToken();
        FType = RenameTable;
        FNewName = ParseName(30166, "Table name");
      } else {
        FType = RenameColumn;
        if (IsWord("COLUMN")) GetNextToken();
        FNames.push_back(ParseName(30274, "Field name"));
        ExpectWord("TO", 30352);
        FNewName = ParseName(30274, "Field name");
      }
    } else {
      Unexpected(IsKind(tktReservedWord) ? 30252 : 30253, "ADD, DROP or MODIFY keyword");
    }
    CheckTableStatementEnd(*this);
  }
  void ExecSQL() override {
    try {
      TOpenTable t(DatabaseOf(Processor, FName), FTable, FName.Password);
      t.Open();
      switch (FType) {
        case RenameTable:
          CheckNotInTransaction(t.cursor, 20181, "RenameTable");
          t.cursor.RenameTable(FNewName);
          break;
        case RenameColumn:
          t.FieldNo(FNames[0]);
          if (t.cursor.FieldDefs.GetDefNumberByName(FNewName) >= 0)
            throw EABSException(30351, "Field by name '%s' already exists", {FNewName});
          CheckNotInTransaction(t.cursor, 20179, "RenameField");
          t.cursor.RenameField(FNames[0], FNewName);
          break;
        default:
          Restructure(t);
      }
    } catch (const EABSException& e) {
      RaiseTableStatementError(e, 30265, "Error altering table: '%s'");
    }
  }

 private:
  enum TAlterType { Add, Drop, Modify, RenameColumn, RenameTable };
  void ParseColumns() {
    if (IsKind(tktLeftParenthesis)) {
      ParseColumnDefinitions();
    } else {
      if (IsWord("COLUMN")) GetNextToken();
      ParseColumn();
    }
  }
  // Rebuilds the table with the new columns through the table component's
  // restructure: the rows move into a table of the new layout under the old
  // name, fields keep their data through the change, and a failure at any
  // step puts the old table back.
  void Restructure(TOpenTable& Old) {
    // The component renames the table aside, which needs it closed here.
    Old.cursor.CloseTable();
    // A table of a database file named in the statement is reached through a
    // database component of its own, for the statement's time.
    String databaseName = DatabaseOf(Processor, FName);
    const bool processWide = SameText(databaseName, "MEMORY") || SameText(databaseName, "TEMP");
    std::unique_ptr<TVelqorimDatabase> external;
    const TOpenDatabaseComponent component =
        processWide ? TOpenDatabaseComponent() : OpenDatabaseComponent(databaseName);
    if (!processWide && component.Handle == nullptr) {
      external = std::make_unique<TVelqorimDatabase>(nullptr);
      external->SetDatabaseName(AddGUIDToName("ExternalDb"));
      external->SetDatabaseFileName(databaseName);
      external->SetPassword(FName.Password);
      external->SilentMode = true;
      external->Open();
      databaseName = external->DatabaseName();
    }
    // On MEMORY and TEMP the table's database component comes from a session of
    // the statement's own: the default session's one would be shared by every
    // thread's ALTER at once.
    std::unique_ptr<TVelqorimSession> own;
    if (processWide) {
      own = std::make_unique<TVelqorimSession>(nullptr);
      own->SetAutoSessionName(true);
      own->KeepConnections = false;
      own->Open();
    }
    TVelqorimTable table(nullptr);
    table.SetDatabaseName(databaseName);
    if (own) table.SetSessionName(own->GetSessionName());
    // The statement's database component may belong to a session other than the default one.
    if (component.Handle != nullptr) table.SetSessionName(component.SessionName);
    table.SetTableName(FTable);
    table.Open();
    table.Close();
    TVelqorimAdvFieldDefs& fields = table.RestructureFieldDefs();
    TVelqorimAdvIndexDefs& indexes = table.RestructureIndexDefs();
    // A column definition as the component's definitions carry it.
    auto advancedOf = [&](size_t Column, TVelqorimAdvFieldDefs& Into) {
      TVelqorimFieldDefs one;
      one.AddCreated()->Assign(*FFields[static_cast<int>(Column)]);
      TVelqorimConstraintDefs none;
      EngineFieldDefsToAdvFieldDefs(one, one, none, Into);
    };
    for (size_t i = 0; FType != Drop && i < static_cast<size_t>(FFields.Count()); ++i) {
      const TVelqorimFieldDef& def = *FFields[static_cast<int>(i)];
      const TColumnExtras& x = FExtras[i];
      TVelqorimAdvFieldDef* target = fields.Find(def.Name);
      TVelqorimAdvFieldDefs given;
      advancedOf(i, given);
      if (FType == Add) {
        if (target != nullptr) {
          if (x.IfNotExists) continue;
          throw EABSException(30351, "Field by name '%s' already exists", {def.Name});
        }
        target = fields.AddFieldDef();
        target->Assign(*given[0]);
      } else {
        if (target == nullptr) throw EABSException(30259, "Field '%s' not found", {def.Name});
        target->DataType = given[0]->DataType;
        target->Size = given[0]->Size;
        if (x.DefaultGiven) target->DefaultValue.Assign(given[0]->DefaultValue, true);
      }
      if (x.RequiredGiven) target->Required = x.Required;
    }
    for (const String& name : FNames) {
      if (fields.Find(name) == nullptr) throw EABSException(30259, "Field '%s' not found", {name});
      fields.DeleteFieldDef(name);
      // An index over a dropped column goes with it.
      for (int i = indexes.Count() - 1; i >= 0; --i) {
        TStringList columns;
        SplitFieldList(columns, indexes[i]->Fields);
        if (columns.IndexOf(name) >= 0) indexes.DeleteIndexDef(indexes[i]->Name);
      }
    }
    for (int i = 0; i < FIndexes.Count(); ++i)
      EngineIndexDefToAdvIndexDef(*FIndexes[i], *indexes.AddIndexDef());
    if (fields.Count() == 0) throw EABSException(10131, "Error creating table - no fields were specified");
    String log;
    bool restructured = false;
    try {
      restructured = table.RestructureTable(log);
    } catch (const EABSException&) {
      throw;
    } catch (const Exception& e) {
      // A row the new structure refuses: the engine's words, as the statement's error.
      throw EABSException(30347, "Restructure table error: '%s'", {e.Message});
    }
    if (!restructured) {
      // The rebuild's log is lines, each ended by CR LF: the error says them on one line.
      String text;
      for (const char c : log) {
        if (c == '\r') continue;
        if (c != '\n') text += c;
        else if (!text.empty() && text.back() != ' ') text += ' ';
      }
      while (!text.empty() && text.back() == ' ') text.pop_back();
      throw EABSException(30347, "Restructure table error: '%s'", {text});
    }
  }

  bool FRenameStatement;
  TAlterType FType = Add;
  std::vector<String> FNames;
  String FNewName;
};

namespace {

// CREATE INDEX and DROP INDEX are changes of their transaction (its rollback
// takes them back): one refused once it changes the table's indexes (values
// a unique index does not take, a refused write) takes the transaction with
// it, as a refused INSERT, UPDATE or DELETE does. One refused before it
// begins (the table's exclusive lock not had, or Begins false: the index's
// name taken or not there) leaves the transaction as it was.
void ChangeIndexesInTransaction(TOpenTable& T, const std::function<bool()>& Begins,
                                const std::function<void()>& Change) {
  const TVelqorimChangeGuard guard(T.cursor.Session);
  bool begun = false;
  try {
    ChangeIndexesExclusively(T.cursor, [&] {
      begun = Begins();
      Change();
    });
  } catch (...) {
    if (begun && guard.InTransaction()) guard.RollBack(std::current_exception());
    throw;
  }
}

}  // namespace

class TVelqorimDDLCreateIndex : public TVelqorimSQLCommand {
 public:
  using TVelqorimSQLCommand::TVelqorimSQLCommand;
  void Parse() override {
    if (IsWord("UNIQUE")) {
      Unique = true;
      GetNextToken();
    }
    ExpectWord("INDEX", 30260);
    IndexName = ParseName(30261, "Index name");
    ExpectWord("ON", 30262);
    FName = ParseTargetTable(*this, {"PASSWORD"});
    Fields = ParseIndexFieldList(*this);
    CheckEnd(30266);
  }
  // Unlike the table component's AddIndex and DeleteIndex, CREATE INDEX and
  // DROP INDEX run inside a transaction: the index pages are the
  // transaction's, and its rollback takes the change back whole.
  void ExecSQL() override {
    TOpenTable t(DatabaseOf(Processor, FName), FName.Table, FName.Password);
    t.Open();
    TVelqorimIndexDefs defs;
    AddIndexDef(defs, IndexName, Fields, Unique, false);
    ChangeIndexesInTransaction(
        t, [&] { return t.cursor.IndexDefs.GetDefByName(IndexName) == nullptr; },
        [&] { t.cursor.AddIndex(*static_cast<TVelqorimIndexDef*>(defs.GetDef(0))); });
  }

  bool Unique = false;
  String IndexName;
  TTableName FName;
  std::vector<TVelqorimIndexColumn> Fields;
};

class TVelqorimDDLDropIndex : public TVelqorimSQLCommand {
 public:
  using TVelqorimSQLCommand::TVelqorimSQLCommand;
  void Parse() override {
    ExpectWord("INDEX", 30270);
    // DROP INDEX table.index, or DROP INDEX index ON table.
    String first = ParseName(30271, "Index name");
    if (IsKind(tktDot)) {
      GetNextToken();
      FName.Table = first;
      IndexName = ParseName(30271, "Index name");
    } else {
      IndexName = first;
      ExpectWord("ON", 30272);
      FName = ParseTargetTable(*this, {"PASSWORD"});
    }
    CheckEnd(30273);
  }
  void ExecSQL() override {
    TOpenTable t(DatabaseOf(Processor, FName), FName.Table, FName.Password);
    t.Open();
    ChangeIndexesInTransaction(
        t, [&] { return t.cursor.IndexDefs.GetIndexDefByName(IndexName) != nullptr; },
        [&] { t.cursor.DeleteIndex(IndexName); });
  }

  String IndexName;
  TTableName FName;
};

class TVelqorimSQLTransaction : public TVelqorimSQLCommand {
 public:
  enum Kind { Start, Commit, Rollback };
  bool EndsTransaction() const { return FKind != Start; }
  TVelqorimSQLTransaction(TVelqorimLexer* Lexer, TVelqorimSQLProcessor* P, Kind K)
      : TVelqorimSQLCommand(Lexer, P), FKind(K) {}
  void Parse() override {
    GetNextToken();
    if (FKind == Start) ExpectWord("TRANSACTION", 30280);
    else if (IsWord("WORK") || IsWord("TRANSACTION")) GetNextToken();
    if (FKind == Commit && IsWord("FLUSH")) {
      FFlush = true;
      GetNextToken();
    } else if (FKind == Commit && IsWord("NOFLUSH")) {
      GetNextToken();
    }
    CheckEnd(30281);
  }
  void ExecSQL() override {
    TVelqorimLocalSession& own = Processor->Session;
    TVelqorimBaseSession& s = own.GetConnected() ? own : *StatementSession(own, Processor->DatabaseName);
    if (FKind == Start) {
      s.StartTransaction();
    } else if (FKind == Commit) {
      // A COMMIT statement that fails ends its transaction, one that another
      // holder's lock refused too (the session keeps that one open for a
      // caller that retries); its error says so. One that stands in the file
      // all the same (30381) was not rolled back, and its error says that.
      const bool open = s.InTransaction;
      try {
        s.Commit(FFlush);
      } catch (const EABSException& e) {
        if (!open || e.NativeError == 20370 || e.NativeError == 30381) throw;
        TVelqorimChangeGuard(&s).RollBack(std::current_exception(), false);
      }
    } else {
      s.Rollback();
    }
  }

 private:
  Kind FKind;
  bool FFlush = false;
};

// ---------------------------------------------------------------------------
// Processor

TVelqorimSQLProcessor::TVelqorimSQLProcessor() {
  static const bool installed = [] {
    InstallVelqorimSQLHooks();
    return true;
  }();
  (void)installed;
}

TVelqorimSQLProcessor::~TVelqorimSQLProcessor() {
  FQuery.reset();
  HeldTable.reset();
  if (Session.GetConnected()) Session.SetConnected(false);
}

TVelqorimAOBase* TVelqorimSQLProcessor::OpenQuery() {
  FRowsAffected = 0;
  TVelqorimSQLProcessor* saved = RunningProcessor;
  TVelqorimTableOpenPool* savedOpens = AOTableOpens;
  RunningProcessor = this;
  AOTableOpens = &FTableOpens;
  auto restore = [&] {
    RunningProcessor = saved;
    AOTableOpens = savedOpens;
  };
  try {
    // The last statement's tables wait in the pool for the next SELECT.
    FQuery.reset();
    FLex = std::make_unique<TVelqorimLexer>(FSqlText, false, &FSQLParams);
    if (FLex->NumCommands == 0) throw EABSException(30145, "Blank SQL command");
    while (ParseNextCommand()) {
      const auto* transaction = dynamic_cast<const TVelqorimSQLTransaction*>(FQuery.get());
      if (transaction == nullptr || !transaction->EndsTransaction()) RefuseAfterRolledBackTransaction();
      if (!dynamic_cast<TVelqorimSQLUnion*>(FQuery.get())) FTableOpens.Clear();
      if (HeldTable && !dynamic_cast<TVelqorimSQLInsert*>(FQuery.get())) HeldTable->Clear();
      // A process that has a file read-only takes no locks: other processes
      // commit while its query reads, and may replace (rebuild) a table
      // after the query opened it and before it read it all. A query whose
      // reads were not all of one commit of the file (the commit view), or
      // that met a replaced table, has handed nothing out and changes
      // nothing: it is parsed and run again on the file as it is now (a
      // replaced table is done with, and no open goes to it again). Only
      // when commits overtake it at every try is it refused.
      const int tries = std::max(RetryConfig().OpenTableTryCount, 1);
      for (int attempt = 1;; ++attempt) {
        const auto* query = dynamic_cast<const TVelqorimSQLUnion*>(FQuery.get());
        const bool onlyReads = query != nullptr && query->OnlyReads();
        {
          TVelqorimCommitView view(onlyReads);
          try {
            FQuery->ExecSQL();
            if (!onlyReads || view.Held()) break;
          } catch (const EABSException& e) {
            if (!onlyReads || attempt >= tries || (e.NativeError != 20345 && view.Held())) throw;
          }
        }
        if (attempt >= tries)
          throw EABSException(20230,
                              "Database is locked: other processes changed what the query read at each of %d tries",
                              {tries});
        if (attempt > 1) SleepMS(RetryConfig().OpenTableDelayMS);
        FTableOpens.Clear();
        FLex->RestartCommand();
        ParseNextCommand();
      }
      FTableOpens.Clear();
      FRowsAffected += FQuery->RowsAffected;
    }
  } catch (...) {
    FTableOpens.Clear();
    restore();
    throw;
  }
  restore();
  return FQuery ? FQuery->GetResult() : nullptr;
}

// A caller whose transaction a statement's error rolled back gets its next
// statements refused until it says COMMIT or ROLLBACK: run on their own they
// would commit part of what it meant as one transaction.
void TVelqorimSQLProcessor::RefuseAfterRolledBackTransaction() {
  TVelqorimBaseSession* s = DatabaseComponentHandle(DatabaseName);
  if (s == nullptr && Session.GetConnected()) s = &Session;
  const TVelqorimChangeGuard refused(s);
}

void TVelqorimSQLProcessor::CloseQuery() {
  TVelqorimTableOpenPool* saved = AOTableOpens;
  AOTableOpens = &FTableOpens;
  FQuery.reset();
  AOTableOpens = saved;
  FTableOpens.KeepParked();
}

bool TVelqorimSQLProcessor::ParseNextCommand() {
  FLex->ParsedQueries.clear();
  if (!FLex->GetNextCommand()) return false;
  TToken first;
  if (!FLex->GetCurrentToken(first)) throw EABSException(30146, "Blank SQL command");
  FQuery.reset();
  auto word = [](const TToken& t) {
    return (t.TokenType == tktString || t.TokenType == tktReservedWord) ? UpperCase(t.Text) : String();
  };
  const String w = word(first);
  TToken next;
  const bool hasNext = FLex->LookNextToken(next);
  const String w2 = hasNext ? word(next) : String();
  auto objectType = [&](int endCode, int typeCode) {
    if (!hasNext)
      throw EABSException(endCode, "Unexpected end of SQL command found at line %d, column %d",
                          {first.LineNum, first.ColumnNum});
    throw EABSException(typeCode, "Object type keyword expected, but '%s' found at line %d, column %d",
                        {next.Text, next.LineNum, next.ColumnNum});
  };
  std::unique_ptr<TVelqorimSQLCommand> c;
  if (w == "SELECT" || first.TokenType == tktLeftParenthesis) {
    c = std::make_unique<TVelqorimSQLUnion>(FLex.get(), this, false);
  } else if (w == "INSERT") {
    c = std::make_unique<TVelqorimSQLInsert>(FLex.get(), this);
  } else if (w == "UPDATE") {
    c = std::make_unique<TVelqorimSQLUpdate>(FLex.get(), this);
  } else if (w == "DELETE") {
    c = std::make_unique<TVelqorimSQLDelete>(FLex.get(), this);
  } else if (w == "CREATE") {
    if (w2 == "TABLE") {
      FLex->GetNextToken(next);
      c = std::make_unique<TVelqorimDDLCreateTable>(FLex.get(), this);
    } else if (w2 == "UNIQUE" || w2 == "INDEX") {
      FLex->GetNextToken(next);
      c = std::make_unique<TVelqorimDDLCreateIndex>(FLex.get(), this);
    } else {
      objectType(30148, 30147);
    }
  } else if (w == "DROP") {
    if (w2 == "TABLE") {
      FLex->GetNextToken(next);
      c = std::make_unique<TVelqorimDDLDropTable>(FLex.get(), this);
    } else if (w2 == "INDEX") {
      FLex->GetNextToken(next);
      c = std::make_unique<TVelqorimDDLDropIndex>(FLex.get(), this);
    } else {
      objectType(30150, 30149);
    }
  } else if (w == "ALTER") {
    if (w2 != "TABLE") objectType(30152, 30151);
    FLex->GetNextToken(next);
    c = std::make_unique<TVelqorimDDLAlterTable>(FLex.get(), this, false);
  } else if (w == "RENAME") {
    if (!hasNext)
      throw EABSException(30353, "Unexpected end of SQL command found at line %d, column %d",
                          {first.LineNum, first.ColumnNum});
    FLex->GetNextToken(next);
    if (w2 == "TABLE") FLex->GetNextToken(next);
    c = std::make_unique<TVelqorimDDLAlterTable>(FLex.get(), this, true);
  } else if (w == "TRUNCATE") {
    c = std::make_unique<TVelqorimDDLTruncateTable>(FLex.get(), this);
  } else if (w == "START") {
    c = std::make_unique<TVelqorimSQLTransaction>(FLex.get(), this, TVelqorimSQLTransaction::Start);
  } else if (w == "COMMIT") {
    c = std::make_unique<TVelqorimSQLTransaction>(FLex.get(), this, TVelqorimSQLTransaction::Commit);
  } else if (w == "ROLLBACK") {
    c = std::make_unique<TVelqorimSQLTransaction>(FLex.get(), this, TVelqorimSQLTransaction::Rollback);
  } else {
    throw EABSException(first.TokenType == tktReservedWord ? 30153 : 30154,
                        "SQL token expected, but '%s' found at line %d, column %d",
                        {first.Text, first.LineNum, first.ColumnNum});
  }
  c->Parse();
  // The statement owns its nested queries from here.
  FLex->ParsedQueries.clear();
  FQuery = std::move(c);
  return true;
}
