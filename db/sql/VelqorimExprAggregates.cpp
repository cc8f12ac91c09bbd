// Aggregates over the rows of a group, and subqueries inside expressions.
#include "db/sql/VelqorimExprUtil.h"

// ---------------------------------------------------------------------------
// Aggregates

TVelqorimExprNodeAggregated::TVelqorimExprNodeAggregated(TABSDataOperator Op) : TVelqorimExprNode(Op) {}

// Add and the type questions read the argument as Children[0]. The constructor above leaves
// Children empty, which is enough for doCOUNTALL, since Add counts the row before it looks for an
// argument.
TVelqorimExprNodeAggregated::TVelqorimExprNodeAggregated(TABSDataOperator Op, bool Distinct,
                                                         TVelqorimExprNodePtr Node)
    : TVelqorimExprNode(Op), distinct(Distinct) {
  AddChild(std::move(Node));
}

TVelqorimExprNodeAggregated::~TVelqorimExprNodeAggregated() = default;

// Starts a new group in the node's own fields. Clear keeps the data type, and emptying FSeen lets
// DISTINCT accept values that an earlier group already had.
void TVelqorimExprNodeAggregated::Init() {
  count = 0;
  Value.Clear(Value.DataType());
  if (Operator == doAVG) AvgSum.Clear(AvgSum.DataType());
  FSeen.clear();
}

// Asking also records: an unseen v is inserted, so a second call for the same row would answer
// true. When the search ends, lo is the place that keeps FSeen sorted. With {1, 4, 9} and v = 6, 4
// is lower (lo = 2), 9 is not (hi = 2), and 6 goes in at index 2.
bool TVelqorimExprNodeAggregated::SeenBefore(const TABSVariant& v) {
  // Binary search over the values of this group, kept in order.
  size_t lo = 0, hi = FSeen.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const TABSCompareResult c = FSeen[mid]->Compare(v, false, false, false);
    if (c == cmprEqual) return true;
    if (c == cmprLower) lo = mid + 1;
    else hi = mid;
  }
  auto copy = std::make_unique<TABSVariant>();
  // The set keeps a variant of its own, because the argument node may hold another value at the
  // next row.
  copy->Assign(v, true);
  FSeen.insert(FSeen.begin() + static_cast<std::ptrdiff_t>(lo), std::move(copy));
  return false;
}

// Counterpart of Init for accumulators kept outside the node. It changes only State, so one node
// can serve several groups, with FGroup telling GetDataValue which one to read.
void TVelqorimExprNodeAggregated::InitGroup(TVelqorimAggregateState& State) const {
  State.Count = 0;
  State.Acc.Clear(Value.DataType());
  State.AvgSum.Clear(AvgSum.DataType());
}

void TVelqorimExprNodeAggregated::Accumulate() { Add(count, Value, AvgSum, distinct); }

// Works only on the accumulators passed in, so the same rules hold for the node's own fields and
// for those of a group state. Apart from doCOUNTALL, a NULL argument never changes a result.
void TVelqorimExprNodeAggregated::Add(int64_t& Count, TABSVariant& Acc, TABSVariant& Sum, bool Distinct) {
  if (Operator == doCOUNTALL) {
    Count++;
    return;
  }
  const TABSVariant* v = Children.empty() ? nullptr : Children[0]->GetDataValue();
  if (!v) RaiseUnknownOperator(30134, Operator);
  // DISTINCT takes each value once per group; MIN and MAX are the same either way.
  const bool skip = [&] {
    // Evaluated once, before the switch, because SeenBefore inserts what it doesn't find. The NULL
    // test comes first and keeps NULL out of FSeen.
    if (!Distinct || v->IsNull() || Operator == doMIN || Operator == doMAX) return false;
    return SeenBefore(*v);
  }();
  switch (Operator) {
    case doSUM:
      if (v->IsNull() || skip) return;
      if (!v->IsNumericDataType())
        throw EABSException(30132, "Not numeric argument in numeric operator '%s'", {"SUM"});
      // A NULL accumulator means that no value has arrived yet, so SUM over nothing but NULLs
      // stays NULL rather than 0.
      if (Acc.IsNull()) {
        Acc.Assign(*v, true);
        // Integers add up in 64 bits.
        if (IsIntegerBaseFieldType(Acc.DataType())) Acc.Cast(bftSignedInt64);
      } else if (Acc.DataType() == bftSignedInt64 && IsIntegerBaseFieldType(v->DataType())) {
        int64_t sum;
        // 2147483647 + 1 fits here as 2147483648; only a sum beyond 64 bits raises the error,
        // instead of wrapping.
        if (__builtin_add_overflow(Acc.GetAsInt64(), v->GetAsInt64(), &sum)) RaiseFunctionOverflow("SUM");
        Acc.SetAsInt64(sum);
      } else {
        Acc.Add(*v);
      }
      return;
    case doAVG:
      if (v->IsNull() || skip) return;
      if (!v->IsNumericDataType())
        throw EABSException(30133, "Not numeric argument in numeric operator '%s'", {"AVG"});
      // The sum is a double from the first value on, so integers lose no fraction in the later
      // division. Count grows only with values added: 1, NULL, 2 gives 3.0 over 2, an average of
      // 1.5.
      if (Sum.IsNull()) {
        Sum.Assign(*v, true);
        if (Sum.DataType() != bftDouble) Sum.Cast(bftDouble);
      } else {
        Sum.Add(*v);
      }
      Count++;
      return;
    case doMIN: case doMAX: {
      // The first value is taken even when it is NULL; Acc then still counts as empty and the next
      // row replaces it.
      if (Acc.IsNull()) {
        Acc.Assign(*v, true);
        return;
      }
      if (v->IsNull()) return;
      // Whole numbers of one type compare as such, without the general comparison.
      TABSCompareResult c;
      if (v->DataType() == Acc.DataType() && IsIntegerBaseFieldType(Acc.DataType())) {
        const int64_t x = v->GetAsInt64(), y = Acc.GetAsInt64();
        c = x < y ? cmprLower : x > y ? cmprGreater : cmprEqual;
      } else {
        c = v->Compare(Acc, true, false, false);  // the comparison ORDER BY sorts by
      }
      // Only a strictly lower or greater value replaces Acc, so among equal values the earliest
      // stays.
      if (c == (Operator == doMIN ? cmprLower : cmprGreater)) Acc.Assign(*v, true);
      return;
    }
    case doCOUNT:
      if (!v->IsNull() && !skip) Count++;
      return;
    default:
      RaiseUnknownOperator(30134, Operator);
  }
}

// With FGroup set, the result comes from that state. Without it, SUM, MIN and MAX are already in
// Value, because Accumulate passes Value as the accumulator.
TABSVariant* TVelqorimExprNodeAggregated::GetDataValue() {
  const int64_t n = FGroup ? FGroup->Count : count;
  const TABSVariant& sum = FGroup ? FGroup->AvgSum : AvgSum;
  switch (Operator) {
    case doAVG:
      if (sum.IsNull() || n == 0) {
        Value.Clear(bftDouble);
      } else {
        // The division is done in Value and leaves the sum as it was, so the average can be read
        // again or accumulation can go on.
        Value.Assign(sum, true);
        TABSVariant divisor;
        divisor.SetAsDouble(static_cast<double>(n));
        Value.Division(divisor);
      }
      break;
    case doCOUNT: case doCOUNTALL:
      SetIntegerValue(Value, n);
      break;
    case doSUM: case doMIN: case doMAX:
      if (FGroup) Value.Assign(FGroup->Acc, true);
      break;
    default:
      RaiseUnknownOperator(30134, Operator);
  }
  return &Value;
}

// Must agree with what Add builds: integer sums are kept in 64 bits and so report aftLargeint,
// while the listed real types keep their own type.
TABSAdvancedFieldType TVelqorimExprNodeAggregated::GetDataType() {
  switch (Operator) {
    case doSUM: {
      const TABSAdvancedFieldType t = Children[0]->GetDataType();
      return (t == aftSingle || t == aftDouble || t == aftExtended || t == aftCurrency) ? t : aftLargeint;
    }
    case doAVG: return aftDouble;
    case doMIN: case doMAX: return Children[0]->GetDataType();
    default: return aftInteger;
  }
}

int TVelqorimExprNodeAggregated::GetDataSize() {
  if (Operator == doMIN || Operator == doMAX) return Children[0]->GetDataSize();
  return TVelqorimExprNode::GetDataSize();
}

// An aggregate has a value only over groups, so an AO without GROUP BY is refused even if the
// argument's columns could be bound to it.
bool TVelqorimExprNodeAggregated::CanBeAssigned(TVelqorimAO* AO, TVelqorimAO* ParentQueryAO,
                                                TVelqorimExprCursor* ParentCursor, bool) {
  return AO && AO->IsGroupBy() && TVelqorimExprNode::CanBeAssigned(AO, ParentQueryAO, ParentCursor, false);
}

// ---------------------------------------------------------------------------
// Subqueries

TVelqorimExprNodeSubquery::TVelqorimExprNodeSubquery(bool MustHaveOneField, bool MustHaveOneRow, TDataSet* Dataset,
                                                     TVelqorimLexer* Lexer)
    : TVelqorimExprNode(doUNDEFINED, true, false),
      FMustHaveOneField(MustHaveOneField),
      FMustHaveOneRow(MustHaveOneRow),
      LDataset(Dataset),
      LLexer(Lexer) {
  // Parsed once, here (leaving the lexer after the query); questions about
  // its type, size or binding and every run use that parse: parsing nested
  // queries again for each would cost time exponential in their depth.
  if (!VelqorimSubqueryFactory) throw EABSException(ErrNoSubqueries, "Subqueries are not available here");
  // The place where the query starts is the key, so it has to be taken before the factory moves
  // the lexer.
  const std::pair<int32_t, int32_t> at(LLexer->CurrentCommandNo, LLexer->GetCurrentTokenNo());
  auto parsed = LLexer->ParsedQueries.find(at);
  if (parsed != LLexer->ParsedQueries.end()) {
    FSubquery = std::static_pointer_cast<TVelqorimSubquery>(parsed->second.Query);
    // Reusing a parse must leave the lexer where parsing would have, or the caller would read the
    // subquery's tokens again.
    LLexer->SetCurrentTokenNo(parsed->second.EndTokenNo);
    return;
  }
  FSubquery = VelqorimSubqueryFactory(*LLexer, LDataset);
  LLexer->ParsedQueries[at] = {FSubquery, LLexer->GetCurrentTokenNo()};
}

// Remembers the record buffer current at binding time; RunSubquery puts it back in place while the
// query executes.
void TVelqorimExprNodeSubquery::AssignCursor(TVelqorimExprCursor* Cursor, TVelqorimAO*, TVelqorimExprCursor*) {
  LCursor = Cursor;
  LCursorRecordBuffer = Cursor ? Cursor->GetCurrentRecordBuffer() : nullptr;
}

bool TVelqorimExprNodeSubquery::Prepare() {
  FCorrelated = FSubquery->Prepare(LAO);
  return FCorrelated;
}

// Finds out by trying: an engine error from Prepare means that the query can't be bound to this
// AO. Other exceptions pass through.
bool TVelqorimExprNodeSubquery::CanBeAssigned(TVelqorimAO* AO, TVelqorimAO*, TVelqorimExprCursor*, bool) {
  try {
    FSubquery->Prepare(AO);
  } catch (const EABSException&) {
    return false;
  }
  return true;
}

// Prepare runs on each call and refreshes FCorrelated. An uncorrelated query that has run keeps
// its result; a correlated one executes again, since the outer row may have changed. FHasRun is
// set only after the checks pass, so a failed run is never reused.
void TVelqorimExprNodeSubquery::RunSubquery() {
  if (!Prepare() && FHasRun) return;
  FHasRun = false;
  uint8_t* saved = LCursor ? LCursor->GetCurrentRecordBuffer() : nullptr;
  try {
    if (LCursor) LCursor->SetCurrentRecordBuffer(LCursorRecordBuffer);
    FSubquery->Execute(LAO, LCursor);
    if (LCursor) LCursor->SetCurrentRecordBuffer(saved);
    if (FMustHaveOneField && FSubquery->FieldCount() != 1)
      throw EABSException(20246, "Subquery must have only one result field, but subquery's FieldCount=%d",
                          {FSubquery->FieldCount()});
    if (FMustHaveOneRow) {
      const int64_t rows = FSubquery->RecordCount();
      if (rows == 0) throw EABSException(20249, "Subquery must have one row, but it contains 0 rows");
      if (rows > 1) throw EABSException(20247, "Subquery must have only one row");
    }
  } catch (...) {
    // The cursor must get its own buffer back on failure too; after a failed check this merely
    // repeats the restore above.
    if (LCursor) LCursor->SetCurrentRecordBuffer(saved);
    throw;
  }
  FHasRun = true;
}

// Takes the first column of the first row. With no rows, the value stays as Clear left it.
TABSVariant* TVelqorimExprNodeSubquery::GetDataValue() {
  RunSubquery();
  FValue.Clear(FValue.DataType());
  if (FSubquery->First()) FSubquery->GetFieldValue(FValue, 0);
  Value.Assign(FValue, true);
  return &Value;
}

// Runs the query and loads its first row for GetSubqueryFieldValue, which only reads what is
// stored here. With no row, all fields are left cleared.
void TVelqorimExprNodeSubquery::ResetSubqueryFieldValues() {
  RunSubquery();
  const int n = FSubquery->FieldCount();
  FFieldValues.resize(static_cast<size_t>(std::max(n, 0)));
  for (auto& v : FFieldValues)
    if (!v) v = std::make_unique<TABSVariant>();
  const bool any = FSubquery->First();
  for (int i = 0; i < n; ++i) {
    TABSVariant& v = *FFieldValues[static_cast<size_t>(i)];
    v.Clear(v.DataType());
    if (any) FSubquery->GetFieldValue(v, i);
  }
}

TABSVariant* TVelqorimExprNodeSubquery::GetSubqueryFieldValue(int FieldNo) {
  if (FieldNo < 0 || FieldNo >= static_cast<int>(FFieldValues.size())) return nullptr;
  return FFieldValues[static_cast<size_t>(FieldNo)].get();
}

bool TVelqorimExprNodeSubquery::Exists() {
  RunSubquery();
  return FSubquery->RecordCount() > 0;
}

// An uncorrelated result doesn't change, so the last answer is kept: checking 7, 7, 8 calls Locate
// twice. A correlated query may have new rows each time and is searched anew.
bool TVelqorimExprNodeSubquery::IsValueIn(const TABSVariant& Value) {
  RunSubquery();
  if (FCorrelated) return FSubquery->Locate(Value);
  if (!FPriorResultInitalized || Value.Compare(FPriorValueToCheck, false, false, false) != cmprEqual) {
    FPriorResult = FSubquery->Locate(Value);
    FPriorValueToCheck.Assign(Value, true);
    FPriorResultInitalized = true;
  }
  return FPriorResult;
}

namespace {

// Swaps the sides of a comparison: 5 > x is the same as x < 5. Equality and inequality read the
// same both ways.
TABSDataOperator MirrorOperator(TABSDataOperator Op) {
  switch (Op) {
    case doGT: return doLT;
    case doLT: return doGT;
    case doGE: return doLE;
    case doLE: return doGE;
    default: return Op;
  }
}

TABSDataOperator NegateOperator(TABSDataOperator Op) {
  switch (Op) {
    case doEQ: return doNE;
    case doNE: return doEQ;
    case doGT: return doLE;
    case doLE: return doGT;
    case doLT: return doGE;
    case doGE: return doLT;
    default: return Op;
  }
}

}  // namespace

// The rows are tested with the column on the left, hence the mirrored operator. ALL holds when no
// row breaks the condition: for 5 > ALL (1, 7) the search is for x >= 5, row 7 matches, and the
// answer is false. Over no rows, ALL is true and the other quantifiers are false.
bool TVelqorimExprNodeSubquery::QuantifiedCompare(TABSDataOperator Op, TABSQuantifier Quantifier,
                                                  const TABSVariant& Value) {
  RunSubquery();
  if (FSubquery->RecordCount() == 0) return Quantifier == qALL;
  TABSDataOperator op = MirrorOperator(Op);
  if (Quantifier == qALL) op = NegateOperator(op);
  const bool b = FSubquery->IsAnyRecordMatchCondition(op, Value);
  return Quantifier == qALL ? !b : b;
}

// Binds the query without executing it, so the type can be asked for before any value.
TABSAdvancedFieldType TVelqorimExprNodeSubquery::GetDataType() {
  Prepare();
  return FSubquery->GetFirstColumnType();
}

int TVelqorimExprNodeSubquery::GetDataSize() {
  Prepare();
  return FSubquery->GetFirstColumnSize();
}
