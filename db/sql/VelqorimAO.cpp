#include "db/sql/VelqorimAO.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "db/sql/VelqorimDatabase.h"
#include "db/storage/VelqorimDiskEngine.h"
#include "db/storage/VelqorimDiskTable.h"
#include "db/storage/VelqorimTempEngine.h"
#include "db/support/DAZExcept.h"
#include "db/support/DAZMemory.h"
#include "db/support/DAZStreams.h"
#include "db/support/DAZUnicode.h"

// ---------------------------------------------------------------------------
// Base

int TVelqorimAOBase::FieldExists(const String& FieldName, const String& TableName, bool, std::vector<int>* FieldNumbers,
                                 bool, bool) {
  int n = 0;
  const String field = UpperCase(FieldName), table = UpperCase(TableName);
  for (size_t i = 0; i < Columns.size(); ++i) {
    const TVelqorimAOColumn& c = Columns[i];
    if (c.Hidden || UpperCase(c.FieldName) != field) continue;
    if (!table.empty() && UpperCase(c.TableName) != table) continue;
    n++;
    if (FieldNumbers) FieldNumbers->push_back(static_cast<int>(i));
  }
  return n;
}

TVelqorimAOColumnInfo TVelqorimAOBase::GetColumnInfo(int FieldNo) {
  if (FieldNo < 0 || FieldNo >= static_cast<int>(Columns.size()))
    throw EABSException(10376, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {FieldNo, static_cast<int>(Columns.size())});
  const TVelqorimAOColumn& c = Columns[static_cast<size_t>(FieldNo)];
  TVelqorimAOColumnInfo info;
  info.FieldName = c.FieldName;
  info.AdvancedFieldType = c.Type;
  info.FieldSize = c.Size;
  return info;
}

void TVelqorimDeferredBlobRow::Read(int Count) {
  const int n = Count;
  if (FRow.size() != static_cast<size_t>(n)) FRow = TVelqorimAORow(static_cast<size_t>(n));
  FUnread.clear();
  for (int i = 0; i < n; ++i) {
    const TABSBaseFieldType type = FCursor.FieldDefs.GetDef(i)->BaseFieldType;
    if (IsBlobBaseFieldType(type)) {
      FRow[static_cast<size_t>(i)].Clear(type);
      FUnread.push_back(i);
    } else {
      FCursor.GetFieldValue(FRow[static_cast<size_t>(i)], i, true);
    }
  }
}

void TVelqorimDeferredBlobRow::Take(const TVelqorimAORow* Row, int FieldNo) {
  if (Row != &FRow) return;
  const auto at = std::find(FUnread.begin(), FUnread.end(), FieldNo);
  if (at == FUnread.end()) return;
  FCursor.GetFieldValue(FRow[static_cast<size_t>(FieldNo)], FieldNo, true);
  FUnread.erase(at);
}

void TVelqorimDeferredBlobRow::Finish(const std::vector<bool>* Taken) {
  for (size_t i = FUnread.size(); i-- > 0;) {
    const auto no = static_cast<size_t>(FUnread[i]);
    if (!Taken || (no < Taken->size() && (*Taken)[no])) Take(&FRow, FUnread[i]);
  }
}

void TVelqorimAOBase::GetFieldValue(TABSVariant& Value, int FieldNo, bool, bool) {
  if (FieldNo < 0 || FieldNo >= static_cast<int>(Columns.size()))
    throw EABSException(10307, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {FieldNo, static_cast<int>(Columns.size())});
  if (!FCurrent) {
    Value.Clear(AdvancedFieldTypeToBaseFieldType(Columns.at(static_cast<size_t>(FieldNo)).Type));
    return;
  }
  if (FDeferred) FDeferred->Take(FCurrent, FieldNo);
  Value.Assign((*FCurrent)[static_cast<size_t>(FieldNo)], true);
}

void TVelqorimAOBase::SetFilter(std::unique_ptr<TVelqorimExpression> FilterExpr) {
  FilterExpr->AssignAO(this, ParentQueryAO, nullptr);
  FFilters.push_back(std::move(FilterExpr));
}

bool TVelqorimAOBase::PassesFilters(const std::vector<const TVelqorimExpression*>& Decided) {
  for (auto& f : FFilters) {
    if (!Decided.empty() && std::find(Decided.begin(), Decided.end(), f.get()) != Decided.end()) continue;
    if (!f->GetResult()) return false;
  }
  return true;
}

bool TVelqorimAOBase::Passes(const TVelqorimAORow& Row) {
  FCurrent = &Row;
  const bool pass = PassesFilters();
  FCurrent = nullptr;
  return pass;
}

int TVelqorimAOBase::VisibleColumnCount() const {
  int n = 0;
  for (const auto& c : Columns)
    if (!c.Hidden) n++;
  return n;
}

// ---------------------------------------------------------------------------
// Base table

TVelqorimAOTable::TVelqorimAOTable(const String& DatabaseName, const String& TableName, const String& Alias,
                                   const String& Password)
    : FOpen([&] {
        std::unique_ptr<TVelqorimTableOpen> open = AOTableOpens ? AOTableOpens->Take(DatabaseName, TableName) : nullptr;
        if (open) return open;
        try {
          return std::make_unique<TVelqorimTableOpen>(DatabaseName, TableName, Password);
        } catch (const EABSException& e) {
          // Another's hold on the table, and the file's own refusal (a commit
          // to undo first), keep their codes: the caller tries again, or
          // does what the refusal asks.
          throw EABSException(IsLockRefusal(e.NativeError) || IsFileRefusal(e.NativeError) ? e.NativeError : 10303,
                              "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s",
                              {TableName, SameText(DatabaseName, "MEMORY") ? 1 : 0,
                               MessageWithoutCode(e)});
        }
      }()),
      Cursor(FOpen->Cursor),
      FPool(AOTableOpens) {
  FRecord = Cursor.AllocateRecordBuffer();
  Cursor.CurrentRecordBuffer = FRecord;
  const String name = Alias.empty() ? TableName : Alias;
  for (int i = 0; i < Cursor.FieldDefs.Count(); ++i) {
    auto* d = static_cast<TVelqorimFieldDef*>(Cursor.FieldDefs.GetDef(i));
    Columns.push_back({name, d->Name, d->AdvancedFieldType, d->FieldSize, false});
  }
}

// Back to the pool of the processor that built it while that processor runs
// (a table its session let go of closes).
TVelqorimAOTable::~TVelqorimAOTable() {
  if (FLocked) {
    FLocked = false;
    Cursor.UnlockTable(ltS, true);
  }
  Cursor.CurrentRecordBuffer = nullptr;
  MemoryManager().FreeAndNillMem(FRecord);
  if (FPool != nullptr && FPool == AOTableOpens && Cursor.IsOpen) FPool->Put(std::move(FOpen));
}

namespace {

// Whether comparing column values of type Column with constants of type
// Constant keeps the column's own order strictly: the common type the
// comparison converts to is the column's, or a wider type of the same family
// that every column value reaches exactly. Then an index on the column holds
// the rows a comparison passes between bounds taken from the constant.
bool ComparesInColumnOrder(TABSBaseFieldType Column, TABSBaseFieldType Constant) {
  const TABSBaseFieldType common = GetResultBaseFieldType(Column, Constant, true);
  if (common == Column) return true;
  if (IsStringBaseFieldType(Column)) return IsStringBaseFieldType(common);  // all text compares as wide text
  if (IsIntegerBaseFieldType(Column)) {
    if (IsIntegerBaseFieldType(common)) return true;
    // A double holds every integer of up to 32 bits exactly.
    return (common == bftDouble || common == bftExtended) && GetBaseFieldTypeDataSize(Column, 0) <= 4;
  }
  if (Column == bftSingle) return common == bftDouble || common == bftExtended;
  return false;
}

}  // namespace

TVelqorimKeyRange::~TVelqorimKeyRange() {
  try {
    Finish();
  } catch (...) {
    // Only on an error path: the statement's own error is the one reported.
  }
  if (FLoKey) MemoryManager().FreeAndNillMem(FLoKey);
  if (FHiKey) MemoryManager().FreeAndNillMem(FHiKey);
}

bool TVelqorimKeyRange::ExactColumnValue(const TABSVariant& Constant, int FieldNo, TABSVariant& Value) {
  uint8_t* buffer = FCursor.AllocateRecordBuffer();
  uint8_t* saved = FCursor.CurrentRecordBuffer;
  bool exact = false;
  try {
    FCursor.InternalInitRecord(buffer, true);
    FCursor.SetFieldValue(Constant, FieldNo, true, buffer);
    FCursor.CurrentRecordBuffer = buffer;
    TABSVariant stored;
    FCursor.GetFieldValue(stored, FieldNo, true);
    Value.Assign(stored, true);
    exact = !Value.IsNull() && Value.Compare(Constant, true, false, false) == cmprEqual;
  } catch (const Exception&) {
    exact = false;  // the constant does not convert to the column's type
  }
  FCursor.CurrentRecordBuffer = saved;
  MemoryManager().FreeAndNillMem(buffer);
  return exact;
}

// NULLs, which sort first, stay on the side of the lower bound; a constant
// that the column's type cannot hold exactly, or a comparison whose order is
// not the index's (case rules, types converted on the column's side), keys
// nothing.
bool TVelqorimKeyRange::Find(const std::vector<TVelqorimExprNode*>& Parts) {
  TVelqorimIndexDefs& defs = FCursor.GetIndexDefs();
  auto indexOf = [&](int FieldNo, TABSBaseFieldType Type, bool& Descending, bool& Unique) -> String {
    for (int i = 0; i < defs.Count(); ++i) {
      auto* d = static_cast<TVelqorimIndexDef*>(defs.GetDef(i));
      if (d->ColumnCount() == 0) continue;
      const TVelqorimIndexColumn& c = d->GetIndexColumn(0);
      if (UpperCase(c.FieldName) != UpperCase(FColumns[static_cast<size_t>(FieldNo)].FieldName)) continue;
      if (c.CaseInsensitive && IsStringBaseFieldType(Type)) continue;  // ordered by other rules than "<"
      Descending = c.Descending;
      Unique = (d->Unique || d->Primary) && d->ColumnCount() == 1;
      return d->Name;
    }
    return String();
  };
  std::vector<std::pair<size_t, TABSDataOperator>> decisive;
  for (size_t part = 0; part < Parts.size(); ++part) {
    auto* cmp = dynamic_cast<TVelqorimExprNodeComparison*>(Parts[part]);
    if (!cmp || cmp->FQuantifier != qUNDEFINED || cmp->ChildCount() != 2 || cmp->FCaseInsensitive ||
        cmp->FPartialKey)
      continue;
    TABSDataOperator op = cmp->Operator;
    if (op != doEQ && op != doLT && op != doLE && op != doGT && op != doGE) continue;
    for (int side = 0; side < 2; ++side) {
      auto* field = dynamic_cast<TVelqorimExprNodeField*>(cmp->Child(static_cast<size_t>(side)));
      auto* constant = dynamic_cast<TVelqorimExprNodeConst*>(cmp->Child(static_cast<size_t>(1 - side)));
      if (!field || !constant || field->LAO != FReader || constant->Value.IsNull()) continue;
      const int no = field->FieldNo();
      if (no < 0 || (FFieldNo >= 0 && FFieldNo != no)) continue;
      const TABSBaseFieldType type = AdvancedFieldTypeToBaseFieldType(FColumns[static_cast<size_t>(no)].Type);
      if (IsBlobBaseFieldType(type) || !ComparesInColumnOrder(type, constant->Value.DataType())) continue;
      bool descending = false, unique = false;
      const String index = indexOf(no, type, descending, unique);
      TABSVariant bound;
      if (index.empty() || !ExactColumnValue(constant->Value, no, bound)) continue;
      // With the constant on the left, "5 < a" is "a > 5".
      if (side == 1) op = op == doLT ? doGT : op == doLE ? doGE : op == doGT ? doLT : op == doGE ? doLE : op;
      FIndexName = index;
      FDescending = descending;
      FUnique = unique;
      FFieldNo = no;
      // The tighter bound wins; at the same value, "<" and ">" leave it out.
      if (op == doEQ || op == doGT || op == doGE) {
        const int c = FHasLo ? CompareAOValues(bound, FLo) : 1;
        if (c > 0 || (c == 0 && op == doGT)) {
          FLo.Assign(bound, true);
          FHasLo = true;
          FLoExclusive = op == doGT;
        }
      }
      if (op == doEQ || op == doLT || op == doLE) {
        const int c = FHasHi ? CompareAOValues(bound, FHi) : -1;
        if (c < 0 || (c == 0 && op == doLT)) {
          FHi.Assign(bound, true);
          FHasHi = true;
          FHiExclusive = op == doLT;
        }
      }
      decisive.push_back({part, op});
      break;
    }
  }
  // Every key of the range lies within its bounds, and the damage check of
  // the scan makes each record's value its entry's key: a part that gave
  // a bound passes every row the range gives. Kept to whole-number columns
  // of ascending indexes, where the index orders values as the comparison
  // does; an upper bound only with a lower one, which keeps NULL keys out.
  const TABSBaseFieldType type =
      FFieldNo >= 0 ? AdvancedFieldTypeToBaseFieldType(FColumns[static_cast<size_t>(FFieldNo)].Type) : bftUnknown;
  if (FFieldNo >= 0 && !FDescending && IsIntegerBaseFieldType(type))
    for (const auto& [part, op] : decisive)
      if (op == doEQ || op == doGT || op == doGE || FHasLo) FDecided.push_back(part);
  return FFieldNo >= 0;
}

uint8_t* TVelqorimKeyRange::Bound(bool Has, const TABSVariant& Key) {
  if (!Has) return nullptr;
  uint8_t* b = FCursor.AllocateRecordBuffer();
  FCursor.InternalInitRecord(b, true);
  FCursor.SetFieldValue(Key, FFieldNo, true, b);
  return b;
}

bool TVelqorimKeyRange::Apply() {
  FCursor.SetIndexName(FIndexName);
  FApplied = true;
  FLoKey = Bound(FHasLo, FLo);
  FHiKey = Bound(FHasHi, FHi);
  // A descending column meets its greatest values first.
  if (FDescending) FCursor.ApplyRange(FHiKey, FLoKey, 1, 1, FHiExclusive, FLoExclusive);
  else FCursor.ApplyRange(FLoKey, FHiKey, 1, 1, FLoExclusive, FHiExclusive);
  const bool oneRow = FUnique && FHasLo && FHasHi && !FLoExclusive && !FHiExclusive && CompareAOValues(FLo, FHi) == 0;
  if (oneRow || FCursor.TableData->RangeCostAgainstWalk(FCursor) <= 1) return true;
  Finish();
  return false;
}

void TVelqorimKeyRange::Finish() {
  if (!FApplied) return;
  FApplied = false;
  FCursor.ResetRange();
  FCursor.SetIndexName(String());
}

// A table is read under a shared table lock, so that a writer of another
// process commits before or after the read, never in the middle of it. The
// lock is tried again while a writer holds the table; a table that stays
// locked is an error, never a short result.
void TVelqorimAOTable::Execute() {
  Rows.clear();
  Produce([this](TVelqorimAORow&& Row) { Keep(std::move(Row)); });
}

void TVelqorimAOTable::Produce(const TEmit& Emit) {
  ReadLocked([&] { Scan(Emit); });
}

bool TVelqorimAOTable::TryLock() {
  if (!FLocked) FLocked = Cursor.LockTable(ltS, 2, 20, true);
  return FLocked;
}

bool TVelqorimAOTable::Unlock() {
  if (!FLocked) return true;
  FLocked = false;
  return Cursor.UnlockTable(ltS, true);
}

void TVelqorimAOTable::LetGoOfTable() {
  if (!Cursor.IsOpen || FOpen->MayWaitIdle()) return;
  try {
    Cursor.CloseTable();
  } catch (...) {
    // The rows are computed; the cursor has left the table either way.
  }
}

TVelqorimStatementReadLock::TVelqorimStatementReadLock(TVelqorimLocalCursor& Cursor, int TryCount, int DelayMS,
                                                       int LockedCode)
    : FCursor(Cursor) {
  if (!FCursor.LockTable(ltS, TryCount, DelayMS, true)) throw EABSException(LockedCode, "Table is locked");
}

TVelqorimStatementReadLock::~TVelqorimStatementReadLock() {
  if (!FLocked) return;
  try {
    FCursor.UnlockTable(ltS, true);
  } catch (...) {
    // The statement's own error is the one reported.
  }
}

void TVelqorimStatementReadLock::Release(int UnlockCode) {
  FLocked = false;
  if (!FCursor.UnlockTable(ltS, true)) throw EABSException(UnlockCode, "Cannot unlock table");
}

void TVelqorimAOTable::ReadLocked(const std::function<void()>& Read) {
  // The statement holds the lock for all its reads.
  if (FLocked) return Read();
  TVelqorimStatementReadLock lock(Cursor, RetryConfig().SelectLockTryCount, RetryConfig().SelectLockDelayMS, 20225);
  Read();
  lock.Release(20227);
}

void TVelqorimAOTable::Scan(const TEmit& Emit) {
  const size_t n = Columns.size();
  std::vector<TVelqorimExprNode*> parts;
  for (auto& f : FFilters) parts.push_back(f->Root());
  TVelqorimKeyRange range(Cursor, this, Columns);
  std::vector<const TVelqorimExpression*> decided;
  try {
    if (range.Find(parts) && range.Apply())
      for (const size_t part : range.Decided()) decided.push_back(FFilters[part].get());
    Cursor.InternalFirst();
    // The row a record is read into is the last one's when nothing took it
    // (a refused record, or one its consumer only read).
    // A BLOB column is read only for a row that passes, or for a filter that
    // takes its value.
    TVelqorimAORow row;
    TVelqorimDeferredBlobRow deferred(Cursor, row);
    SetDeferredBlobs(&deferred);
    while (Cursor.GetRecordBuffer(grmNext) == grrOK) {
      deferred.Read(static_cast<int>(n));
      AOWork.RowsRead++;
      FCurrent = &row;
      const bool pass = PassesFilters(decided);
      FCurrent = nullptr;
      if (!pass) continue;
      deferred.Finish(FOnlyTaken ? &FTaken : nullptr);
      Emit(std::move(row));
    }
    SetDeferredBlobs(nullptr);
  } catch (...) {
    FCurrent = nullptr;
    SetDeferredBlobs(nullptr);
    throw;
  }
  range.Finish();
}

void TVelqorimAOTable::TakesColumn(int FieldNo) {
  if (FieldNo < 0) return;
  if (FTaken.size() <= static_cast<size_t>(FieldNo)) FTaken.resize(static_cast<size_t>(FieldNo) + 1);
  FTaken[static_cast<size_t>(FieldNo)] = true;
}

bool TVelqorimAOTable::CountWithoutReading(int64_t& Count) {
  if (!FFilters.empty()) return false;
  ReadLocked([&] { Count = Cursor.GetRecordCount(); });
  return true;
}

// ---------------------------------------------------------------------------
// Join

namespace {

// Appends the form under which values that may compare equal meet (a
// superset of equality: the join condition still decides): numbers as the
// bytes of their double, text upper-cased, BYTES as all of their bytes (they
// compare so, case and zero bytes included). False for NULL, which meets nothing.
// Exact stays true only for a whole number that its double holds exactly:
// keys made of such numbers alone meet exactly when the values are equal.
bool AppendKey(const TABSVariant& V, std::string& Key, bool& Exact) {
  if (V.IsNull()) return false;
  if (V.IsNumericDataType()) {
    constexpr int64_t ExactWhole = int64_t{1} << 53;
    int64_t whole = 0;
    const bool isWhole = ReadWholeNumber(V, whole);
    Exact = Exact && isWhole && whole <= ExactWhole && whole >= -ExactWhole;
    double d = isWhole ? static_cast<double>(whole) : V.GetAsDouble();
    if (d == 0) d = 0;  // -0 meets 0
    Key += 'n';
    Key.append(reinterpret_cast<const char*>(&d), sizeof d);
  } else if (V.DataType() == bftBytes) {
    Exact = false;
    const uint32_t size = static_cast<uint32_t>(V.DataSize());
    Key += 'b';
    Key.append(reinterpret_cast<const char*>(&size), sizeof size);  // where the next key part starts
    Key.append(V.pData(), size);
  } else {
    Exact = false;
    Key += 's';
    Key += UpperCase(AnsiToUTF8(V.GetAsAnsiString()));
    Key += '\x1f';
  }
  return true;
}

// The right rows by their key, in one flat table: rows of equal keys are
// chained in row order, so that a left row meets its partners in the order
// of the right input without sorting them. (A table of nodes, one allocated
// per key, is a cache miss or two per probe, and more when other programs
// share the caches.) A short key (a number's is nine bytes) lies in its slot,
// so that a probe reads one slot and not a key elsewhere too.
class TKeyIndex {
 public:
  // Key of each row (Has[r] false: the row meets nothing).
  void Build(std::vector<std::string> Keys, const std::vector<char>& Has) {
    FKeys = std::move(Keys);
    size_t size = 16;
    while (size < FKeys.size() * 2) size *= 2;
    FSlots.assign(size, TSlot{});
    FNext.assign(FKeys.size(), None);
    // Backwards, so that each chain starts at its first row.
    for (size_t r = FKeys.size(); r-- > 0;) {
      if (!Has[r]) continue;
      const uint64_t h = Hash(FKeys[r]);
      TSlot& slot = FSlots[SlotOf(h, FKeys[r])];
      if (slot.Head != None) FNext[r] = slot.Head;
      slot.Hash = h;
      slot.Head = r;
      const size_t n = FKeys[r].size();
      slot.Length = n <= sizeof slot.Key ? static_cast<uint8_t>(n) : Long;
      if (n <= sizeof slot.Key) std::memcpy(slot.Key, FKeys[r].data(), n);
    }
  }
  // The first row whose key is Key (None when there is none), then Next.
  size_t First(const std::string& Key) const { return FSlots[SlotOf(Hash(Key), Key)].Head; }
  size_t Next(size_t Row) const { return FNext[Row]; }
  static constexpr size_t None = SIZE_MAX;

 private:
  static constexpr uint8_t Long = 255;  // the key is FKeys[Head] only
  struct TSlot {
    uint64_t Hash = 0;
    size_t Head = None;
    uint8_t Length = 0;
    char Key[15] = {};
  };
  static uint64_t Hash(const std::string& Key) { return std::hash<std::string>{}(Key); }
  bool SameKey(const TSlot& Slot, const std::string& Key) const {
    if (Slot.Length != Long) return Slot.Length == Key.size() && std::memcmp(Slot.Key, Key.data(), Key.size()) == 0;
    return FKeys[Slot.Head] == Key;
  }
  // The slot of Key: its own, or the empty one it would take.
  size_t SlotOf(uint64_t H, const std::string& Key) const {
    const size_t mask = FSlots.size() - 1;
    for (size_t at = H & mask;; at = (at + 1) & mask) {
      const TSlot& slot = FSlots[at];
      if (slot.Head == None || (slot.Hash == H && SameKey(slot, Key))) return at;
    }
  }
  std::vector<std::string> FKeys;
  std::vector<TSlot> FSlots;
  std::vector<size_t> FNext;
};

}  // namespace

TVelqorimAOJoin::TVelqorimAOJoin(std::unique_ptr<TVelqorimAOBase> Left, std::unique_ptr<TVelqorimAOBase> Right,
                                 TABSJoinType JoinType)
    : FLeft(std::move(Left)), FRight(std::move(Right)), FJoinType(JoinType) {
  Columns = FLeft->Columns;
  Columns.insert(Columns.end(), FRight->Columns.begin(), FRight->Columns.end());
}

bool TVelqorimAOJoin::KeyPairOf(TVelqorimExprNode* Node, std::pair<int, int>& Key) const {
  auto* cmp = dynamic_cast<TVelqorimExprNodeComparison*>(Node);
  if (!cmp || cmp->Operator != doEQ || cmp->FQuantifier != qUNDEFINED || cmp->ChildCount() != 2) return false;
  auto* a = dynamic_cast<TVelqorimExprNodeField*>(cmp->Child(0));
  auto* b = dynamic_cast<TVelqorimExprNodeField*>(cmp->Child(1));
  if (!a || !b) return false;
  std::vector<int> la, ra, lb, rb;
  FLeft->FieldExists(a->FieldName(), a->TableName(), false, &la, false, false);
  FRight->FieldExists(a->FieldName(), a->TableName(), false, &ra, false, false);
  FLeft->FieldExists(b->FieldName(), b->TableName(), false, &lb, false, false);
  FRight->FieldExists(b->FieldName(), b->TableName(), false, &rb, false, false);
  // Only names that resolve to exactly one side are safe keys.
  if (la.size() == 1 && ra.empty() && rb.size() == 1 && lb.empty())
    Key = {la[0], rb[0]};
  else if (lb.size() == 1 && rb.empty() && ra.size() == 1 && la.empty())
    Key = {lb[0], ra[0]};
  else
    return false;
  return true;
}

bool TVelqorimAOJoin::IsKeyEquality(TVelqorimExprNode* Node) const {
  if (Node == nullptr) return false;
  if (Node->Operator == doAND && dynamic_cast<TVelqorimExprNodeBoolean*>(Node)) {
    for (auto& c : Node->Children)
      if (!IsKeyEquality(c.get())) return false;
    return !Node->Children.empty();
  }
  std::pair<int, int> key;
  return KeyPairOf(Node, key) && std::find(FKeys.begin(), FKeys.end(), key) != FKeys.end();
}

void TVelqorimAOJoin::AddKeysFrom(TVelqorimExpression& Condition) {
  TVelqorimExprNode* root = Condition.Root();
  if (!root) return;
  std::vector<TVelqorimExprNode*> parts;
  if (root->Operator == doAND && dynamic_cast<TVelqorimExprNodeBoolean*>(root))
    for (auto& c : root->Children) parts.push_back(c.get());
  else
    parts.push_back(root);
  for (TVelqorimExprNode* p : parts) {
    std::pair<int, int> key;
    if (!KeyPairOf(p, key)) continue;
    FKeyChecks.push_back(key);
    // The pair is read from the sides' rows by its numbers.
    FLeft->TakesColumn(key.first);
    FRight->TakesColumn(key.second);
    // The hash meets values by their number or their text: only pairs of
    // one kind go through it (a number and a text compare as texts).
    const TABSAdvancedFieldType lt = FLeft->Columns[static_cast<size_t>(key.first)].Type;
    const TABSAdvancedFieldType rt = FRight->Columns[static_cast<size_t>(key.second)].Type;
    auto kind = [](TABSAdvancedFieldType T) {
      const TABSBaseFieldType b = AdvancedFieldTypeToBaseFieldType(T);
      if (IsStringBaseFieldType(b)) return 1;
      if (IsNumericBaseFieldType(b)) return 2;
      return 0;
    };
    if (lt != aftUnknown && rt != aftUnknown && (lt == rt || (kind(lt) != 0 && kind(lt) == kind(rt))))
      FKeys.push_back(key);
  }
}

void TVelqorimAOJoin::TakesColumn(int FieldNo) {
  const auto left = static_cast<int>(FLeft->Columns.size());
  if (FieldNo < left) FLeft->TakesColumn(FieldNo);
  else FRight->TakesColumn(FieldNo - left);
}

void TVelqorimAOJoin::SetJoinCondition(std::unique_ptr<TVelqorimExpression> Condition) {
  Condition->AssignAO(this, ParentQueryAO, nullptr);
  FJoinCondition = std::move(Condition);
}

void TVelqorimAOJoin::Execute() {
  Rows.clear();
  Produce([&](TVelqorimAORow&& Row) { Keep(std::move(Row)); });
}

void TVelqorimAOJoin::ForEachLeftRow(const std::function<void()>& Ready,
                                     const std::function<void(TVelqorimAORow&)>& Visit) {
  // A nested inner join's rows go through a spool: memory stays bounded
  // however many rows a level of a long join yields.
  auto* nested = dynamic_cast<TVelqorimAOJoin*>(FLeft.get());
  if (nested && !nested->FinalDistinct && nested->FinalOrder.empty()) {
    TVelqorimAORowSpool spool;
    nested->Rows.clear();
    nested->Produce([&](TVelqorimAORow&& Row) { spool.Add(Row); });
    Ready();
    TVelqorimAORow row;
    while (spool.Next(row)) Visit(row);
    return;
  }
  // A base table without filters is read as the join goes instead of being
  // held whole first (a fresh block per row, and its pages faulted in, where
  // the join needs one row at a time): reading it raises nothing but a lock
  // it cannot get, so the right input may run before it.
  auto* table = dynamic_cast<TVelqorimAOTable*>(FLeft.get());
  if (table && !table->HasFilters() && !table->FinalDistinct && table->FinalOrder.empty()) {
    Ready();
    table->Produce([&](TVelqorimAORow&& Row) { Visit(Row); });
    return;
  }
  FLeft->Run();
  Ready();
  for (auto& row : FLeft->Rows) Visit(row);
  FLeft->Rows.clear();
}

void TVelqorimAOJoin::Produce(const TEmit& Emit) {
  const size_t nl = FLeft->Columns.size(), nr = FRight->Columns.size();
  auto keyOf = [&](const TVelqorimAORow& Row, bool Left, std::string& Key, bool& Exact) {
    Key.clear();
    Exact = true;
    for (auto& key : FKeys)
      if (!AppendKey(Row[static_cast<size_t>(Left ? key.first : key.second)], Key, Exact)) return false;
    return true;
  };
  TKeyIndex index;
  std::string key;
  std::vector<char> rightMatched;
  // A pair the hash met on exact keys on both sides has equal key values:
  // the filters that are equalities of key columns pass it without being
  // evaluated (an inner join's ON condition among them). An outer join's
  // rows without a partner never met, so it evaluates them all.
  std::vector<const TVelqorimExpression*> decided;
  std::vector<char> rightExact;
  bool leftExact = false;
  if (!IsOuterJoin() && !FKeys.empty())
    for (auto& f : FFilters)
      if (IsKeyEquality(f->Root())) decided.push_back(f.get());
  // Key columns whose values cannot be compared with each other are named
  // at their first values (a NULL compares with anything).
  std::vector<const TABSVariant*> rightSample(FKeyChecks.size(), nullptr);
  size_t unchecked = 0;
  auto checkKeys = [&](const TVelqorimAORow& l) {
    for (size_t k = 0; k < FKeyChecks.size(); ++k) {
      const TABSVariant& a = l[static_cast<size_t>(FKeyChecks[k].first)];
      if (!rightSample[k] || a.IsNull()) continue;
      try {
        a.Compare(*rightSample[k], true, false, false);
      } catch (const EABSException& e) {
        throw EABSException(10328, "Cannot compare values for fields: %s, %s. Error: %s",
                            {FLeft->Columns[static_cast<size_t>(FKeyChecks[k].first)].FieldName,
                             FRight->Columns[static_cast<size_t>(FKeyChecks[k].second)].FieldName,
                             MessageWithoutCode(e)});
      }
      rightSample[k] = nullptr;
      unchecked--;
    }
  };
  // The right input runs once the left one has (the order errors are met in).
  auto rightReady = [&] {
    FRight->Run();
    for (size_t k = 0; k < FKeyChecks.size(); ++k)
      for (const auto& r : FRight->Rows)
        if (!r[static_cast<size_t>(FKeyChecks[k].second)].IsNull()) {
          rightSample[k] = &r[static_cast<size_t>(FKeyChecks[k].second)];
          unchecked++;
          break;
        }
    if (!FKeys.empty()) {
      std::vector<std::string> keys(FRight->Rows.size());
      std::vector<char> has(keys.size(), 0);
      rightExact.assign(keys.size(), 0);
      for (size_t r = 0; r < keys.size(); ++r) {
        bool exact = false;
        has[r] = keyOf(FRight->Rows[r], false, keys[r], exact) ? 1 : 0;
        rightExact[r] = exact ? 1 : 0;
      }
      index.Build(std::move(keys), has);
    }
    rightMatched.assign(FRight->Rows.size(), 0);
  };
  const bool outer = IsOuterJoin();
  // Outer joins apply their filters once the unmatched rows are in.
  std::vector<TVelqorimAORow> outerRows;
  const std::vector<const TVelqorimExpression*> none;
  auto pass = [&](TVelqorimAORow&& Row, bool KeysEqual) {
    if (outer) {
      outerRows.push_back(std::move(Row));
      return;
    }
    FCurrent = &Row;
    const bool ok = PassesFilters(KeysEqual ? decided : none);
    FCurrent = nullptr;
    if (ok) Emit(std::move(Row));
  };
  auto compose = [&](const TVelqorimAORow* l, const TVelqorimAORow* r) {
    TVelqorimAORow row(nl + nr);
    if (l)
      for (size_t i = 0; i < nl; ++i) row[i].Assign((*l)[i], true);
    if (r)
      for (size_t i = 0; i < nr; ++i) row[nl + i].Assign((*r)[i], true);
    return row;
  };
  // A pair is composed in the row the last pair left behind when nothing
  // took it (a refused pair, or one its consumer only read), instead of a
  // new one each time.
  TVelqorimAORow pair;
  auto tryPair = [&](const TVelqorimAORow& l, size_t ri, bool& matched, bool Hashed) {
    if (++AOWork.PairsTried == AOWork.PairLimit) throw std::length_error("join work limit reached");
    if (pair.size() != nl + nr) pair = TVelqorimAORow(nl + nr);
    const TVelqorimAORow& r = FRight->Rows[ri];
    for (size_t i = 0; i < nl; ++i) pair[i].Assign(l[i], true);
    for (size_t i = 0; i < nr; ++i) pair[nl + i].Assign(r[i], true);
    if (FJoinCondition) {
      FCurrent = &pair;
      const bool ok = FJoinCondition->GetResult();
      FCurrent = nullptr;
      if (!ok) return;
    }
    if (outer) {
      matched = true;
      rightMatched[ri] = 1;
    }
    pass(std::move(pair), Hashed && leftExact && rightExact[ri]);
  };
  ForEachLeftRow(rightReady, [&](TVelqorimAORow& l) {
    if (unchecked > 0) checkKeys(l);
    bool matched = false;
    if (!FKeys.empty()) {
      if (keyOf(l, true, key, leftExact)) {
        for (size_t ri = index.First(key); ri != TKeyIndex::None; ri = index.Next(ri)) tryPair(l, ri, matched, true);
      }
    } else {
      for (size_t ri = 0; ri < FRight->Rows.size(); ++ri) tryPair(l, ri, matched, false);
    }
    if (!matched && (FJoinType == ajtLeftOuter || FJoinType == ajtFullOuter)) pass(compose(&l, nullptr), false);
  });
  if (FJoinType == ajtRightOuter || FJoinType == ajtFullOuter)
    for (size_t ri = 0; ri < FRight->Rows.size(); ++ri)
      if (!rightMatched[ri]) pass(compose(nullptr, &FRight->Rows[ri]), false);
  FRight->Rows.clear();
  for (auto& r : outerRows) {
    FCurrent = &r;
    const bool ok = PassesFilters();
    FCurrent = nullptr;
    if (ok) Emit(std::move(r));
  }
}

// ---------------------------------------------------------------------------
// Computed columns and grouping

namespace {

// A group value as the grouping's hash table takes it: NULL, or a whole number.
struct TGroupCell {
  int64_t Whole = 0;
  bool Null = true;
};

// Three-way order of two groups' values, as CompareAOValues orders them.
int CompareGroupCells(const TGroupCell* A, const TGroupCell* B, size_t Count) {
  for (size_t k = 0; k < Count; ++k) {
    if (A[k].Null || B[k].Null) {
      if (A[k].Null != B[k].Null) return A[k].Null ? -1 : 1;
      continue;
    }
    if (A[k].Whole != B[k].Whole) return A[k].Whole < B[k].Whole ? -1 : 1;
  }
  return 0;
}

// Whether a column of type T holds whole numbers only.
bool WholeNumberType(TABSAdvancedFieldType T) { return T >= aftShortint && T <= aftAutoIncCardinal; }

// The aggregates under Node, in the order accumulating the expression
// reaches them; false when one of them is DISTINCT.
bool CollectAggregates(TVelqorimExprNode* Node, std::vector<TVelqorimExprNodeAggregated*>& Aggregates) {
  if (Node == nullptr) return true;
  if (auto* a = dynamic_cast<TVelqorimExprNodeAggregated*>(Node)) {
    Aggregates.push_back(a);
    return !a->distinct;
  }
  bool plain = true;
  for (auto& c : Node->Children) plain = CollectAggregates(c.get(), Aggregates) && plain;
  return plain;
}

// The groups open at once, found by their values through a hash table:
// each with its values, its aggregates' running values and its last row.
class TOpenGroups {
 public:
  static constexpr size_t None = SIZE_MAX;
  TOpenGroups(size_t Keys, std::vector<TVelqorimExprNodeAggregated*> Aggregates)
      : FKeys(Keys), FAggregates(std::move(Aggregates)), FSlots(64, None) {}
  ~TOpenGroups() { HoldBytes(-FBytes); }
  TOpenGroups(const TOpenGroups&) = delete;
  TOpenGroups& operator=(const TOpenGroups&) = delete;

  // The group of the values Key (None when it is not open).
  size_t Find(const TGroupCell* Key) {
    FHash = Hash(Key);
    const size_t mask = FSlots.size() - 1;
    for (FAt = FHash & mask;; FAt = (FAt + 1) & mask) {
      const size_t g = FSlots[FAt];
      if (g == None) return None;
      if (FHashes[g] == FHash && CompareGroupCells(&FCells[g * FKeys], Key, FKeys) == 0) return g;
    }
  }
  // A new group of the values Key, which the last Find did not find.
  size_t Open(const TGroupCell* Key) {
    const size_t g = FHashes.size();
    FCells.insert(FCells.end(), Key, Key + FKeys);
    FHashes.push_back(FHash);
    FLast.emplace_back();
    FLastBytes.push_back(0);
    FStates.push_back(std::make_unique<TVelqorimAggregateState[]>(FAggregates.size()));
    for (size_t a = 0; a < FAggregates.size(); ++a) FAggregates[a]->InitGroup(FStates[g][a]);
    FSlots[FAt] = g;
    if (FHashes.size() * 2 > FSlots.size()) Grow();
    Hold(static_cast<int64_t>(FKeys * sizeof(TGroupCell) + sizeof(uint64_t) + sizeof(TVelqorimAORow) +
                              2 * sizeof(size_t) + sizeof(void*) +
                              FAggregates.size() * sizeof(TVelqorimAggregateState)));
    AOWork.SortPeakRows = std::max<uint64_t>(AOWork.SortPeakRows, FHashes.size());
    return g;
  }
  // Adds the input's current row, Row, to group G, whose last row it becomes.
  void Accumulate(size_t G, TVelqorimAORow&& Row) {
    for (size_t a = 0; a < FAggregates.size(); ++a) FAggregates[a]->AccumulateGroup(FStates[G][a]);
    const size_t bytes = TVelqorimAORowSorter::RowBytes(Row);
    Hold(static_cast<int64_t>(bytes) - static_cast<int64_t>(FLastBytes[G]));
    FLastBytes[G] = bytes;
    FLast[G] = std::move(Row);
  }
  // Whether the groups take more than the memory limit.
  bool Full() const { return FBytes > TVelqorimAORowSpool::MemoryLimit; }
  size_t Count() const { return FHashes.size(); }
  // The groups in the order of their values.
  std::vector<size_t> Order() const {
    std::vector<size_t> order(FHashes.size());
    for (size_t g = 0; g < order.size(); ++g) order[g] = g;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return CompareGroupCells(&FCells[a * FKeys], &FCells[b * FKeys], FKeys) < 0; });
    return order;
  }
  const TGroupCell* Values(size_t G) const { return &FCells[G * FKeys]; }
  const TVelqorimAORow& Last(size_t G) const { return FLast[G]; }
  // The aggregates answer for group G (for none with G None).
  void Use(size_t G) {
    for (size_t a = 0; a < FAggregates.size(); ++a) FAggregates[a]->UseGroup(G == None ? nullptr : &FStates[G][a]);
  }

 private:
  uint64_t Hash(const TGroupCell* Key) const {
    uint64_t h = 0x84222325cbf29ce4ULL;
    for (size_t k = 0; k < FKeys; ++k) {
      h ^= Key[k].Null ? 0x5851f42d4c957f2dULL : static_cast<uint64_t>(Key[k].Whole);
      h *= 0x9e3779b97f4a7c15ULL;
      h ^= h >> 32;
    }
    return h;
  }
  void Grow() {
    FSlots.assign(FSlots.size() * 2, None);
    const size_t mask = FSlots.size() - 1;
    for (size_t g = 0; g < FHashes.size(); ++g) {
      size_t at = FHashes[g] & mask;
      while (FSlots[at] != None) at = (at + 1) & mask;
      FSlots[at] = g;
    }
  }
  void Hold(int64_t Bytes) {
    FBytes += Bytes;
    HoldBytes(Bytes);
  }
  size_t FKeys;
  std::vector<TVelqorimExprNodeAggregated*> FAggregates;
  std::vector<size_t> FSlots;  // group numbers, None where empty
  std::vector<TGroupCell> FCells;  // FKeys a group
  std::vector<uint64_t> FHashes;
  std::vector<TVelqorimAORow> FLast;
  std::vector<size_t> FLastBytes;
  std::vector<std::unique_ptr<TVelqorimAggregateState[]>> FStates;
  int64_t FBytes = 0;
  uint64_t FHash = 0;  // of the last Find
  size_t FAt = 0;      // the slot the last Find ended at
};

}  // namespace

TVelqorimAOTableExpr::TVelqorimAOTableExpr(std::unique_ptr<TVelqorimAOBase> Input, std::vector<Item> Items,
                                           bool Grouping, std::vector<std::unique_ptr<TVelqorimExpression>> GroupBy,
                                           std::unique_ptr<TVelqorimExpression> Having)
    : FInput(std::move(Input)),
      FItems(std::move(Items)),
      FGrouping(Grouping),
      FGroupBy(std::move(GroupBy)),
      FHaving(std::move(Having)) {
  ParentQueryAO = FInput->ParentQueryAO;
  for (auto& g : FGroupBy) g->AssignAO(FInput.get(), ParentQueryAO, nullptr);
  if (FHaving) FHaving->AssignAO(FInput.get(), ParentQueryAO, nullptr);
  for (Item& it : FItems) {
    it.Expr->AssignAO(FInput.get(), ParentQueryAO, nullptr);
    TVelqorimAOColumn c;
    c.TableName = it.TableName;
    c.FieldName = it.Name;
    c.Hidden = it.Hidden;
    try {
      c.Type = it.Expr->GetDataType();
      c.Size = it.Expr->GetDataSize();
    } catch (const EABSException&) {
      c.Type = aftUnknown;  // known once a row is computed
    }
    Columns.push_back(c);
  }
}

int TVelqorimAOTableExpr::InputColumnOf(TVelqorimExpression& Expr) const {
  auto* f = dynamic_cast<TVelqorimExprNodeField*>(Expr.Root());
  const bool own = f != nullptr && f->LAO == FInput.get() && f->LRecordBuffer == nullptr && !f->GetFromParent() &&
                   f->FieldNo() >= 0 && f->FieldNo() < static_cast<int>(FInput->Columns.size());
  return own ? f->FieldNo() : -1;
}

bool TVelqorimAOTableExpr::ComputeRow(const TVelqorimAORow* Source, TVelqorimAORow& Row) {
  FInput->SetCurrent(Source);
  // A row that the last Emit copied instead of taking is filled again.
  if (Row.size() != FItems.size()) Row = TVelqorimAORow(FItems.size());
  if (FItemColumns.size() != FItems.size()) {
    FItemColumns.clear();
    for (auto& it : FItems) FItemColumns.push_back(InputColumnOf(*it.Expr));
  }
  try {
    // An item that is a column of the input is that column's value, copied
    // as reading it through its expression would.
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItemColumns[i] >= 0 && Source != nullptr) Row[i].Assign((*Source)[static_cast<size_t>(FItemColumns[i])], true);
      else if (TABSVariant* v = FItems[i].Expr->GetValue(true)) Row[i].Assign(*v, true);
      else Row[i].Clear();
  } catch (...) {
    FInput->SetCurrent(nullptr);
    throw;
  }
  FInput->SetCurrent(nullptr);
  return Passes(Row);
}

void TVelqorimAOTableExpr::Execute() {
  Rows.clear();
  Produce([this](TVelqorimAORow&& Row) { Keep(std::move(Row)); });
}

void TVelqorimAOTableExpr::Produce(const TEmit& Emit) {
  if (FGrouping) return ProduceGroups(Emit);
  // Each input row is computed as it comes: the input's rows are not kept.
  // A row kept in a result's pages is a copy, so that the next row can be
  // computed into the same values without a block of its own.
  TVelqorimAORow row;
  FInput->Stream([&](TVelqorimAORow&& In) {
    if (ComputeRow(&In, row)) Emit(std::move(row));
  });
}

void TVelqorimAOTableExpr::ProduceGroups(const TEmit& Emit) {
  // COUNT(*) alone over a whole table is its record count: no row is read.
  if (FGroupBy.empty() && !FHaving) {
    auto* table = dynamic_cast<TVelqorimAOTable*>(FInput.get());
    bool countOnly = table != nullptr;
    for (auto& it : FItems) countOnly = countOnly && it.Expr->IsAggregatedCountAll();
    int64_t count = 0;
    if (countOnly && table->CountWithoutReading(count)) {
      TVelqorimAORow row(FItems.size());
      for (size_t i = 0; i < FItems.size(); ++i) {
        FItems[i].Expr->Init();
        FItems[i].Expr->SetCountAll(count);
        if (TABSVariant* v = FItems[i].Expr->GetValue(true)) row[i].Assign(*v, true);
      }
      if (Passes(row)) Emit(std::move(row));
      return;
    }
  }
  // A group at a time: the accumulators, and the group's last row, which
  // gives the values of its group columns.
  TVelqorimAORow last;
  bool open = false;
  auto start = [&] {
    for (auto& it : FItems) it.Expr->Init();
    if (FHaving) FHaving->Init();
    open = true;
  };
  auto accumulate = [&](TVelqorimAORow&& In) {
    FInput->SetCurrent(&In);
    for (auto& it : FItems) it.Expr->Accumulate();
    if (FHaving) FHaving->Accumulate();
    FInput->SetCurrent(nullptr);
    last = std::move(In);
  };
  auto finish = [&](bool Empty) {
    open = false;
    EmitGroup(Empty ? nullptr : &last, Emit);
  };
  if (FGroupBy.empty()) {
    // One group, even of no rows.
    start();
    bool any = false;
    FInput->Stream([&](TVelqorimAORow&& In) {
      any = true;
      accumulate(std::move(In));
    });
    finish(!any);
    return;
  }
  // A group value that is a column of the input is read where it is; others
  // follow the input's columns, which the expressions read as they are.
  const size_t nk = FGroupBy.size();
  std::vector<TVelqorimAOSortKey> keys(nk);
  bool inPlace = true;
  for (size_t g = 0; g < nk && inPlace; ++g) {
    auto* f = dynamic_cast<TVelqorimExprNodeField*>(FGroupBy[g]->Root());
    inPlace = f != nullptr && f->LAO == FInput.get() && f->LRecordBuffer == nullptr && !f->GetFromParent() &&
              f->FieldNo() >= 0 && f->FieldNo() < static_cast<int>(FInput->Columns.size());
    if (inPlace) keys[g].Column = f->FieldNo();
  }
  const size_t width = FInput->Columns.size();
  if (!inPlace)
    for (size_t g = 0; g < nk; ++g) keys[g].Column = static_cast<int>(width + g);
  // Groups of whole numbers (or NULL) gather in a hash table as the rows
  // come, without sorting the rows. Once the groups take the memory limit no
  // more are opened: the rows of the others go through the sort below, and
  // the two kinds of groups, never the same, come out merged. Either way the
  // groups come out in the order of their values, as a sort gives them.
  std::vector<TVelqorimExprNodeAggregated*> aggregates;
  bool hashing = inPlace;
  for (Item& it : FItems) hashing = CollectAggregates(it.Expr->Root(), aggregates) && hashing;
  if (FHaving) hashing = CollectAggregates(FHaving->Root(), aggregates) && hashing;
  for (size_t g = 0; g < nk && hashing; ++g)
    hashing = WholeNumberType(FInput->Columns[static_cast<size_t>(keys[g].Column)].Type);
  std::unique_ptr<TOpenGroups> groups;
  if (hashing) groups = std::make_unique<TOpenGroups>(nk, aggregates);
  std::vector<TGroupCell> cells(nk);
  // The group values of a row as cells; false when one is not a whole number.
  auto cellsOf = [&](const TVelqorimAORow& Row) {
    for (size_t g = 0; g < nk; ++g) {
      const TABSVariant& v = Row[static_cast<size_t>(keys[g].Column)];
      cells[g].Null = v.IsNull();
      if (!cells[g].Null && !ReadWholeNumber(v, cells[g].Whole)) return false;
    }
    return true;
  };
  // The rows the hash table does not take are sorted on their group values
  // (through temporary files past the memory limit), then read group by group.
  auto sorter = std::make_unique<TVelqorimAORowSorter>(keys);
  // A group column whose values cannot be compared (a BLOB) is named at its first value.
  std::vector<char> checked(nk, 0);
  auto checkGroupValue = [&](size_t g, const TABSVariant& V) {
    checked[g] = 1;
    try {
      V.Compare(V, false, false, false);
    } catch (const EABSException& e) {
      String table, name;
      FGroupBy[g]->GetFieldInfo(table, name);
      throw EABSException(10340, "Cannot compare values for fields: %s, %s. Error: %s",
                          {name, name, MessageWithoutCode(e)});
    }
  };
  auto checkKeys = [&](const TVelqorimAORow& Row) {
    for (size_t g = 0; g < nk; ++g) {
      const TABSVariant& v = Row[static_cast<size_t>(keys[g].Column)];
      if (!checked[g] && !v.IsNull()) checkGroupValue(g, v);
    }
  };
  auto sortRow = [&](TVelqorimAORow&& In) {
    if (inPlace) {
      checkKeys(In);
      return sorter->Add(std::move(In));
    }
    TVelqorimAORow row(width + nk);
    FInput->SetCurrent(&In);
    for (size_t g = 0; g < nk; ++g)
      if (TABSVariant* v = FGroupBy[g]->GetValue(true)) row[width + g].Assign(*v, true);
    FInput->SetCurrent(nullptr);
    checkKeys(row);
    for (size_t i = 0; i < In.size() && i < width; ++i) row[i].Assign(In[i], true);
    sorter->Add(std::move(row));
  };
  bool notWhole = false;  // a group value of a column of whole numbers was not one
  FInput->Stream([&](TVelqorimAORow&& In) {
    if (notWhole) return;
    if (groups) {
      if (!cellsOf(In)) {
        notWhole = true;
        return;
      }
      size_t g = groups->Find(cells.data());
      if (g == TOpenGroups::None && !groups->Full()) g = groups->Open(cells.data());
      if (g != TOpenGroups::None) {
        FInput->SetCurrent(&In);
        groups->Accumulate(g, std::move(In));
        FInput->SetCurrent(nullptr);
        return;
      }
    }
    sortRow(std::move(In));
  });
  if (notWhole) {
    // Then every row goes through the sort.
    groups.reset();
    sorter = std::make_unique<TVelqorimAORowSorter>(keys);
    FInput->Stream(sortRow);
  }
  std::vector<size_t> order;
  if (groups) order = groups->Order();
  size_t next = 0;
  // The open groups before the sorted group of Row (all of them without one).
  auto emitOpenGroups = [&](const TVelqorimAORow* Row) {
    if (next == order.size() || (Row && !cellsOf(*Row))) return;
    for (; next < order.size(); ++next) {
      if (Row && CompareGroupCells(groups->Values(order[next]), cells.data(), nk) > 0) return;
      groups->Use(order[next]);
      try {
        EmitGroup(&groups->Last(order[next]), Emit);
      } catch (...) {
        groups->Use(TOpenGroups::None);
        throw;
      }
      groups->Use(TOpenGroups::None);
    }
  };
  TVelqorimAORow row, groupKey;
  while (sorter->Next(row)) {
    if (open && sorter->Compare(groupKey, row) != 0) finish(false);
    if (!open) {
      emitOpenGroups(&row);
      start();
      // Compare reads the key columns only: the rest of the key row stays empty.
      groupKey = TVelqorimAORow(row.size());
      for (const TVelqorimAOSortKey& k : keys)
        groupKey[static_cast<size_t>(k.Column)].Assign(row[static_cast<size_t>(k.Column)], true);
    }
    accumulate(std::move(row));
  }
  if (open) finish(false);
  emitOpenGroups(nullptr);
}

void TVelqorimAOTableExpr::EmitGroup(const TVelqorimAORow* Last, const TEmit& Emit) {
  FInput->SetCurrent(Last);
  if (FHaving && !FHaving->GetResult()) {
    FInput->SetCurrent(nullptr);
    return;
  }
  TVelqorimAORow row(FItems.size());
  for (size_t i = 0; i < FItems.size(); ++i)
    if (TABSVariant* v = FItems[i].Expr->GetValue(true)) row[i].Assign(*v, true);
  FInput->SetCurrent(nullptr);
  if (Passes(row)) Emit(std::move(row));
}

// ---------------------------------------------------------------------------
// TOP

TVelqorimAOSQLTopRowCount::TVelqorimAOSQLTopRowCount(std::unique_ptr<TVelqorimAOBase> Input)
    : FInput(std::move(Input)) {
  Columns = FInput->Columns;
  ParentQueryAO = FInput->ParentQueryAO;
}

void TVelqorimAOSQLTopRowCount::SetTopRowCount(int64_t FirstRowNo, int64_t TopRowCount) {
  FFirstRowNo = FirstRowNo < 1 ? 1 : FirstRowNo;
  FTopRowCount = TopRowCount;
}

void TVelqorimAOSQLTopRowCount::Execute() {
  Rows.clear();
  Produce([this](TVelqorimAORow&& Row) { Keep(std::move(Row)); });
}

void TVelqorimAOSQLTopRowCount::Produce(const TEmit& Emit) {
  // The input gives only rows that passed every filter, so the count is of those.
  const int64_t skip = FFirstRowNo - 1;
  if (FTopRowCount >= 0 && !FInput->FinalOrder.empty() && !FInput->FinalDistinct) {
    // Ordered: only the first Skip + TopRowCount rows in the order are kept
    // as the input's rows go by (the greatest kept one gives way to a lesser
    // row; equal rows keep the order they came in).
    const size_t keep = static_cast<size_t>(std::min<int64_t>(skip + FTopRowCount, INT32_MAX));
    const TVelqorimAORowSorter order(FInput->FinalOrder);
    struct TKept {
      TVelqorimAORow Row;
      uint64_t No;
    };
    std::vector<TKept> heap;
    auto before = [&](const TKept& A, const TKept& B) {
      const int c = order.Compare(A.Row, B.Row);
      return c != 0 ? c < 0 : A.No < B.No;
    };
    uint64_t no = 0;
    if (keep > 0)
      FInput->Produce([&](TVelqorimAORow&& Row) {
        TKept k{std::move(Row), no++};
        if (heap.size() < keep) {
          heap.push_back(std::move(k));
          std::push_heap(heap.begin(), heap.end(), before);
          AOWork.SortPeakRows = std::max<uint64_t>(AOWork.SortPeakRows, heap.size());
        } else if (before(k, heap.front())) {
          std::pop_heap(heap.begin(), heap.end(), before);
          heap.back() = std::move(k);
          std::push_heap(heap.begin(), heap.end(), before);
        }
      });
    std::sort_heap(heap.begin(), heap.end(), before);
    for (size_t i = static_cast<size_t>(std::max<int64_t>(skip, 0)); i < heap.size(); ++i) Emit(std::move(heap[i].Row));
    return;
  }
  // Unordered: the input stops as soon as the last row wanted went out (its
  // readers unwind through their own clean-up, as for an error).
  struct TEnough {
    const TVelqorimAOSQLTopRowCount* Owner;
  };
  if (FTopRowCount == 0) return;
  int64_t seen = 0, kept = 0;
  try {
    FInput->Stream([&](TVelqorimAORow&& Row) {
      if (seen++ < skip) return;
      kept++;
      Emit(std::move(Row));
      if (FTopRowCount >= 0 && kept >= FTopRowCount) throw TEnough{this};
    });
  } catch (const TEnough& e) {
    if (e.Owner != this) throw;  // an enclosing TOP's
  }
}

// ---------------------------------------------------------------------------
// Set operations

TVelqorimAOUnion::TVelqorimAOUnion(std::unique_ptr<TVelqorimAOBase> Left, std::unique_ptr<TVelqorimAOBase> Right,
                                   TABSUnionType UnionType, bool Distinct)
    : FLeft(std::move(Left)), FRight(std::move(Right)), FUnionType(UnionType), FDistinct(Distinct) {
  // The i-th visible column of each side pair up as far as both have one.
  // Where rows are compared (all but UNION ALL), a pair whose values cannot
  // be ordered (bytes, BLOB, graphic, GUID) is left out.
  std::vector<size_t> left, right;
  for (size_t i = 0; i < FLeft->Columns.size(); ++i)
    if (!FLeft->Columns[i].Hidden) left.push_back(i);
  for (size_t i = 0; i < FRight->Columns.size(); ++i)
    if (!FRight->Columns[i].Hidden) right.push_back(i);
  const bool compared = FUnionType != autUnion || FDistinct;
  auto comparable = [](TABSAdvancedFieldType T) {
    return T == aftUnknown || IsConvertibleAdvancedFieldType(T);
  };
  for (size_t k = 0; k < left.size() && k < right.size(); ++k) {
    const TVelqorimAOColumn& l = FLeft->Columns[left[k]];
    const TVelqorimAOColumn& r = FRight->Columns[right[k]];
    if (compared && (!comparable(l.Type) || !comparable(r.Type))) continue;
    TVelqorimAOColumn c = l;
    c.Size = std::max(l.Size, r.Size);
    Columns.push_back(c);
    FPairs.push_back({left[k], right[k]});
  }
  if (FPairs.empty()) throw EABSException(10339, "Empty field list, item count = %d", {0});
}

void TVelqorimAOUnion::Execute() {
  Rows.clear();
  FLeft->Run();
  FRight->Run();
  const size_t n = FPairs.size();
  auto paired = [&](TVelqorimAORow& r, bool Left) {
    TVelqorimAORow out(n);
    for (size_t k = 0; k < n; ++k) out[k].Assign(r[Left ? FPairs[k].first : FPairs[k].second], true);
    return out;
  };
  if (FUnionType != autUnion || FDistinct) CheckComparable();
  std::vector<TVelqorimAORow> right;
  for (auto& r : FRight->Rows) right.push_back(paired(r, false));
  if (FUnionType == autUnion) {
    for (auto& r : FLeft->Rows) Keep(paired(r, true));
    for (auto& r : right) Keep(std::move(r));
    if (FDistinct) ApplyDistinct();
    return;
  }
  std::sort(right.begin(), right.end(),
            [&](const TVelqorimAORow& a, const TVelqorimAORow& b) { return CompareAORows(a, b, n) < 0; });
  for (auto& r : FLeft->Rows) {
    TVelqorimAORow row = paired(r, true);
    const bool found = std::binary_search(
        right.begin(), right.end(), row,
        [&](const TVelqorimAORow& a, const TVelqorimAORow& b) { return CompareAORows(a, b, n) < 0; });
    if (found == (FUnionType == autIntersect)) Keep(std::move(row));
  }
  if (FDistinct) ApplyDistinct();
}

// Values of two paired columns that cannot be compared with each other: the
// first value of each side tells, as the first comparison of their rows would.
void TVelqorimAOUnion::CheckComparable() {
  for (const auto& [l, r] : FPairs) {
    const TABSVariant* a = nullptr;
    const TABSVariant* b = nullptr;
    for (const auto& row : FLeft->Rows)
      if (!row[l].IsNull()) {
        a = &row[l];
        break;
      }
    for (const auto& row : FRight->Rows)
      if (!row[r].IsNull()) {
        b = &row[r];
        break;
      }
    if (!a || !b) continue;
    try {
      a->Compare(*b, false, false, false);
    } catch (const EABSException& e) {
      throw EABSException(10335, "Cannot compare values for fields: %s, %s. Error: %s",
                          {FLeft->Columns[l].FieldName, FRight->Columns[r].FieldName,
                           MessageWithoutCode(e)});
    }
  }
}

// ---------------------------------------------------------------------------
// Column order

TVelqorimAOColumnOrder::TVelqorimAOColumnOrder(std::unique_ptr<TVelqorimAOBase> Input, std::vector<size_t> Order)
    : FInput(std::move(Input)), FOrder(std::move(Order)) {
  ParentQueryAO = FInput->ParentQueryAO;
  for (size_t k : FOrder) Columns.push_back(FInput->Columns.at(k));
}

void TVelqorimAOColumnOrder::TakesColumn(int FieldNo) {
  if (FieldNo >= 0 && static_cast<size_t>(FieldNo) < FOrder.size())
    FInput->TakesColumn(static_cast<int>(FOrder[static_cast<size_t>(FieldNo)]));
}

void TVelqorimAOColumnOrder::Execute() {
  Rows.clear();
  Produce([this](TVelqorimAORow&& Row) { Keep(std::move(Row)); });
}

void TVelqorimAOColumnOrder::Produce(const TEmit& Emit) {
  FInput->Stream([&](TVelqorimAORow&& r) {
    TVelqorimAORow out(FOrder.size());
    for (size_t k = 0; k < FOrder.size(); ++k) out[k].Assign(r[FOrder[k]], true);
    if (Passes(out)) Emit(std::move(out));
  });
}

// ---------------------------------------------------------------------------
// Derived table

TVelqorimAOSubquery::TVelqorimAOSubquery(std::unique_ptr<TVelqorimAOBase> Input, const String& Alias)
    : FInput(std::move(Input)) {
  for (const auto& c : FInput->Columns)
    if (!c.Hidden) Columns.push_back({Alias, c.FieldName, c.Type, c.Size, false});
}

void TVelqorimAOSubquery::Execute() {
  Rows.clear();
  Produce([this](TVelqorimAORow&& Row) { Keep(std::move(Row)); });
}

void TVelqorimAOSubquery::Produce(const TEmit& Emit) {
  FInput->Stream([&](TVelqorimAORow&& r) {
    TVelqorimAORow out(Columns.size());
    size_t k = 0;
    for (size_t i = 0; i < FInput->Columns.size(); ++i)
      if (!FInput->Columns[i].Hidden) out[k++].Assign(r[i], true);
    if (Passes(out)) Emit(std::move(out));
  });
}
