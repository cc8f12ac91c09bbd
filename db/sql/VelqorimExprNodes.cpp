// The node base, constants, columns, comparisons, Boolean operators, CASE,
// COALESCE and CAST.
#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>

#include "db/sql/VelqorimExprUtil.h"
#include "db/support/DAZConverts.h"
#include "db/support/DAZMemory.h"
#include "db/support/DAZUnicode.h"

// Binds expression trees to the rows they read and evaluates them. CanBeAssigned settles whether a
// column belongs to this query or the enclosing one, AssignAO or AssignCursor binds it,
// AssignCursorBuffer points it at a record, and GetDataValue then computes from the leaves up. The
// base class hands these calls down to the children, so a node class overrides just what differs.
// Nodes here keep a result in their own Value and return a pointer to it, which the next
// evaluation overwrites; operands that must outlast that are copied first.
TVelqorimSubqueryFactory VelqorimSubqueryFactory;
TVelqorimAutoincSourceFactory VelqorimAutoincSourceFactory;
// Empty until it is set; calling an empty std::function throws.
std::function<void(TDataSet*, String&, String&)> VelqorimDatasetNames;

// Operators missing from the list, such as doIN, doBETWEEN and doCASE, come out as "unknown".
String OperatorName(TABSDataOperator Op) {
  switch (Op) {
    case doEQ: return "=";
    case doNE: return "<>";
    case doGT: return ">";
    case doLT: return "<";
    case doGE: return ">=";
    case doLE: return "<=";
    case doNOT: return "NOT";
    case doAND: return "AND";
    case doOR: return "OR";
    case doLIKE: return "LIKE";
    case doNOTLIKE: return "NOT LIKE";
    case doISNULL: return "IS NULL";
    case doISNOTNULL: return "IS NOT NULL";
    case doADD: return "+";
    case doSUB: return "-";
    case doMUL: return "*";
    case doDIV: return "/";
    case doCONCAT: return "||";
    case doUPPER: return "UPPER";
    case doLOWER: return "LOWER";
    case doTRIM: return "TRIM";
    case doLTRIM: return "LTRIM";
    case doRTRIM: return "RTRIM";
    case doSUBSTRING: return "SUBSTRING";
    case doTOSTRING: return "TOSTRING";
    case doSUM: return "SUM";
    case doAVG: return "AVG";
    case doMIN: return "MIN";
    case doMAX: return "MAX";
    case doCOUNT: return "COUNT";
    case doCOUNTALL: return "COUNT(*)";
    default: return "unknown";
  }
}

// The first row with the name wins. An unknown name gives aftUnknown and no exception, so the
// caller has to test for it.
TABSAdvancedFieldType SQLTypeNameToAdvancedFieldType(const String& Name) {
  const String upper = UpperCase(Name);
  for (const TSQLFieldType& row : SQLFieldTypes)
    if (upper == row.SqlName) return row.AdvancedFieldType;
  return aftUnknown;
}

// Replaces the list with the trimmed, upper-cased names: "a; b" gives A and B. An empty name
// between two separators is kept, as in "a;;b", while a trailing separator adds none.
void SplitNameList(std::vector<String>& List, const String& Text) {
  List.clear();
  size_t pos = 0;
  while (pos < Text.size()) {
    size_t end = Text.find(';', pos);
    if (end == String::npos) end = Text.size();
    // The cast to unsigned char keeps bytes of 128 and above from counting as negative and being
    // trimmed as blanks.
    size_t a = pos, b = end;
    while (a < b && static_cast<unsigned char>(Text[a]) <= ' ') a++;
    while (b > a && static_cast<unsigned char>(Text[b - 1]) <= ' ') b--;
    List.push_back(UpperCase(std::string_view(Text).substr(a, b - a)));
    pos = end + 1;
  }
}

// Returns the node now in the slot. After wrapping, the old node is a child of the cast, so a
// caller holding a raw pointer to it must take the returned one instead. A cast already in the
// slot is kept whatever its type, so repeated calls do not stack casts.
TVelqorimExprNode* WrapInCast(TVelqorimExprNodePtr& Slot, TABSAdvancedFieldType Type) {
  if (Slot->GetDataType() == Type || dynamic_cast<TVelqorimExprNodeCast*>(Slot.get())) return Slot.get();
  Slot = std::make_unique<TVelqorimExprNodeCast>(std::move(Slot), Type, nullptr);
  return Slot.get();
}

// ---------------------------------------------------------------------------
// Base

TVelqorimExprNode::TVelqorimExprNode(TABSDataOperator Op, bool CaseInsensitive, bool PartialKey)
    : Operator(Op), Value(bftUnknown), FCaseInsensitive(CaseInsensitive), FPartialKey(PartialKey) {}

// The returned pointer stays owned by Children. It remains valid when the array grows, since only
// the owning pointers move and not the nodes.
TVelqorimExprNode* TVelqorimExprNode::AddChild(TVelqorimExprNodePtr Node) {
  Children.push_back(std::move(Node));
  return Children.back().get();
}

void TVelqorimExprNode::PrepareTypes() {
  for (auto& c : Children)
    if (c) c->PrepareTypes();
}

// One aggregate anywhere below is enough, so SUM(a) + 1 is aggregated as a whole.
bool TVelqorimExprNode::IsAggregated() {
  return std::any_of(Children.begin(), Children.end(), [](auto& c) { return c && c->IsAggregated(); });
}

void TVelqorimExprNode::Init() {
  for (auto& c : Children)
    if (c) c->Init();
}

void TVelqorimExprNode::Accumulate() {
  for (auto& c : Children)
    if (c) c->Accumulate();
}

void TVelqorimExprNode::AssignAO(TVelqorimAO* AO, TVelqorimAO* ParentQueryAO, TVelqorimExprCursor* ParentCursor) {
  for (auto& c : Children)
    if (c) c->AssignAO(AO, ParentQueryAO, ParentCursor);
}

void TVelqorimExprNode::AssignCursor(TVelqorimExprCursor* Cursor, TVelqorimAO* ParentQueryAO,
                                     TVelqorimExprCursor* ParentCursor) {
  for (auto& c : Children)
    if (c) c->AssignCursor(Cursor, ParentQueryAO, ParentCursor);
}

// The flag goes down unchanged; each column compares it with its own origin and ignores a buffer
// that is not meant for it.
void TVelqorimExprNode::AssignCursorBuffer(uint8_t* Buffer, bool ApplyToParentQueryFields) {
  for (auto& c : Children)
    if (c) c->AssignCursorBuffer(Buffer, ApplyToParentQueryFields);
}

// Folds the children's types from left to right into one common type. It raises when there are no
// children or no common type, so a result is never aftUnknown.
TABSAdvancedFieldType TVelqorimExprNode::GetDataType() {
  if (Children.empty()) throw EABSException(30283, "Cannot determine expression type");
  TABSAdvancedFieldType t = Children[0]->GetDataType();
  for (size_t i = 1; i < Children.size(); ++i) t = GetResultAdvancedFieldType(t, Children[i]->GetDataType(), false);
  if (t == aftUnknown) throw EABSException(30283, "Cannot determine expression type");
  return t;
}

// Joined text can be as long as its parts together: sizes 10 and 5 give 15. Other operators and
// results that are not text report 0.
int TVelqorimExprNode::GetDataSize() {
  if (Operator != doADD && Operator != doCONCAT && Operator != doCAST) return 0;
  if (!IsStringBaseFieldType(AdvancedFieldTypeToBaseFieldType(GetDataType()))) return 0;
  int size = 0;
  for (auto& c : Children) size += c->GetDataSize();
  return size;
}

// Stops at the first child that cannot be bound. Columns record their origin during this call, so
// after a false result the later ones have not been updated.
bool TVelqorimExprNode::CanBeAssigned(TVelqorimAO* AO, TVelqorimAO* ParentQueryAO,
                                      TVelqorimExprCursor* ParentCursor, bool ForHavingClause) {
  for (auto& c : Children)
    if (c && !c->CanBeAssigned(AO, ParentQueryAO, ParentCursor, ForHavingClause)) return false;
  return true;
}

void TVelqorimExprNode::ReplacePseudonyms(std::vector<TVelqorimSelectListItem>& SelectList) {
  for (auto& c : Children)
    if (c) c->ReplacePseudonyms(SelectList);
}

// An expression qualifies when each of its parts does; a node without children passes here.
bool TVelqorimExprNode::CanBeUsedInGroupBy(const String& GroupByFields) {
  for (auto& c : Children)
    if (c && !c->CanBeUsedInGroupBy(GroupByFields)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Constant

TABSAdvancedFieldType TVelqorimExprNodeConst::GetDataType() { return BaseFieldTypeToAdvancedFieldType(Value.DataType()); }

// In bytes and without a terminator: 'abc' is 3 as 8-bit text and 6 as wide text.
int TVelqorimExprNodeConst::GetDataSize() {
  if (Value.IsNull() || !Value.IsStringDataType()) return 0;
  return Value.IsWideStringDataType() ? Value.StrLen() * 2 : Value.StrLen();
}

namespace {

// The constant's text as 16-bit units, whatever its kind.
WideString ConstText(const TABSVariant& v) { return v.GetAsWideString(); }

}  // namespace

// Recognises a plain prefix search, which a partial comparison can do in place of LIKE.
bool TVelqorimExprNodeConst::IsLikePatternEqualToPartialComparePattern() const {
  if (Value.IsNull() || !Value.IsStringDataType()) return false;
  const WideString t = ConstText(Value);
  // The first '%' must also be the last character, with at least one character before it and no
  // '_'. 'abc%' qualifies; '%', 'a%c%' and 'a_c%' do not.
  return t.size() >= 2 && t.find(u'%') == t.size() - 1 && t.find(u'_') == WideString::npos;
}

// Drops the last character, turning 'abc%' into 'abc'. It does not check that this is a '%', so
// test the pattern first and call this once.
void TVelqorimExprNodeConst::TruncateForPartialCompare() {
  if (Value.IsNull() || !Value.IsStringDataType()) return;
  // Each kind of text is rewritten as its own kind, so the constant's data type class does not
  // change.
  if (Value.IsWideStringDataType()) {
    WideString t = Value.GetAsWideString();
    if (!t.empty()) t.pop_back();
    Value.SetAsWideString(t);
  } else {
    AnsiString t = Value.GetAsAnsiString();
    if (!t.empty()) t.pop_back();
    Value.SetAsAnsiString(t);
  }
}

// Text without letters, such as '123', counts as both upper and lower case. NULL and values that
// are not text count as neither.
bool TVelqorimExprNodeConst::IsUpperCase() const {
  if (Value.IsNull() || !Value.IsStringDataType()) return false;
  const WideString t = ConstText(Value);
  return t == UnicodeUpperCase(t);
}

bool TVelqorimExprNodeConst::IsLowerCase() const {
  if (Value.IsNull() || !Value.IsStringDataType()) return false;
  const WideString t = ConstText(Value);
  return t == UnicodeLowerCase(t);
}

// ---------------------------------------------------------------------------
// Column

TVelqorimExprNodeField::TVelqorimExprNodeField(TVelqorimExprCursor* Cursor, const String& FieldName,
                                               const String& TableName)
    : TVelqorimExprNode(doUNDEFINED, true, false), FTableName(TableName), FFieldName(FieldName) {
  // A column built with a cursor is bound at once, and an unknown name raises from here.
  if (Cursor) AssignCursor(Cursor, nullptr, nullptr);
}

// Leaves FieldNo and Info untouched when nothing is found.
bool TVelqorimExprNodeField::FindFieldInCursor(TVelqorimExprCursor* Cursor, int& FieldNo,
                                               TVelqorimExprFieldInfo* Info) {
  if (!Cursor) return false;
  TVelqorimExprFieldInfo found;
  // The name as written is tried before the name the column had in the operator tree. That second
  // name is filled in by TryAssignAO, so it helps when binding to an operator came first.
  const bool ok = Cursor->FindFieldDef(FFieldName, false, found) || Cursor->FindFieldDef(FFieldName, true, found) ||
                  (!FFieldNameInAO.empty() && (Cursor->FindFieldDef(FFieldNameInAO, false, found) ||
                                               Cursor->FindFieldDef(FFieldNameInAO, true, found)));
  if (!ok) return false;
  FieldNo = found.FieldNo;
  if (Info) *Info = found;
  return true;
}

void TVelqorimExprNodeField::BindToCursor(TVelqorimExprCursor* Cursor, const TVelqorimExprFieldInfo& Info) {
  LCursor = Cursor;
  FFieldNo = Info.FieldNo;
  FFieldOffsetInBuffer = Info.MemoryOffset;
  FFieldType = Info.AdvancedFieldType;
  FBaseFieldType = Info.BaseFieldType;
  // Here the size is the width of the slot in the record buffer; TryAssignAO stores the operator's
  // column size in the same field.
  FFieldSize = Info.MemoryDataSize;
  // Passing the column's own origin flag makes AssignCursorBuffer accept the buffer.
  AssignCursorBuffer(Cursor->GetCurrentRecordBuffer(), FGetFromParent);
}

void TVelqorimExprNodeField::AssignCursor(TVelqorimExprCursor* Cursor, TVelqorimAO* ParentQueryAO,
                                          TVelqorimExprCursor* ParentCursor) {
  if (!Cursor) throw EABSException(30202, "Value is Null");
  // An old binding to the enclosing query is dropped only when a replacement for it is given.
  if (ParentQueryAO) LAO = nullptr;
  if (ParentCursor) LCursor = nullptr;
  TVelqorimExprFieldInfo info;
  int no = -1;
  // CanBeAssigned has set this flag. Such a column skips this query's cursor even if that has a
  // field of the same name.
  if (FGetFromParent) {
    if (FindFieldInCursor(ParentCursor, no, &info)) BindToCursor(ParentCursor, info);
    else TryAssignAO(ParentQueryAO);
    return;
  }
  LCursor = nullptr;
  LAO = nullptr;
  // The inner query's field hides an enclosing one of the same name, so the order of these two
  // lookups matters.
  if (FindFieldInCursor(Cursor, no, &info)) BindToCursor(Cursor, info);
  else if (FindFieldInCursor(ParentCursor, no, &info)) BindToCursor(ParentCursor, info);
  else throw EABSException(30115, "Field '%s' not found", {FFieldName});
}

// Changes the binding only after a match, so a failed try leaves the column as it was and the
// caller can go on to the next operator.
bool TVelqorimExprNodeField::TryAssignAO(TVelqorimAO* AOToAssign) {
  if (!AOToAssign) return false;
  std::vector<int> matches;
  // Outside HAVING the search also makes matching hidden columns visible; in HAVING it looks at
  // visible columns only.
  AOToAssign->FieldExists(FFieldName, FTableName, !FScanOnlyVisibleFieldsInAO, &matches, true,
                          FScanOnlyVisibleFieldsInAO);
  if (matches.empty()) return false;
  LAO = AOToAssign;
  FFieldNo = matches[0];
  AOToAssign->TakesColumn(FFieldNo);
  const TVelqorimAOColumnInfo info = AOToAssign->GetColumnInfo(FFieldNo);
  // Kept for FindFieldInCursor, which falls back to it when a cursor does not know the column by
  // its written name.
  FFieldNameInAO = info.FieldName;
  FFieldType = info.AdvancedFieldType;
  FBaseFieldType = AdvancedFieldTypeToBaseFieldType(info.AdvancedFieldType);
  FFieldSize = info.FieldSize;
  FFieldPrecision = info.FieldPrecision;
  FFieldOffsetInBuffer = 0;
  return true;
}

// Tries this query's operator, then the enclosing operator, then the enclosing cursor. The order
// gives the inner query's columns precedence.
void TVelqorimExprNodeField::AssignAO(TVelqorimAO* AO, TVelqorimAO* ParentQueryAO,
                                      TVelqorimExprCursor* ParentCursor) {
  LCursor = nullptr;
  // GetDataValue prefers a record buffer to the operator, so a buffer left from an earlier binding
  // would hide the new one.
  LRecordBuffer = nullptr;
  if (TryAssignAO(AO)) return;
  if (TryAssignAO(ParentQueryAO)) {
    // Counted only for a column bound to the enclosing row, which marks the nested query as
    // depending on that row.
    ParentQueryAO->OuterReferences++;
    return;
  }
  if (FGetFromParent && ParentCursor) {
    AssignCursor(ParentCursor, ParentQueryAO, ParentCursor);
    if (LCursor) return;
  }
  if (!LAO)
    throw EABSException(30197, "Field '%s' not found", {FTableName.empty() ? FFieldName : FTableName + "." + FFieldName});
}

void TVelqorimExprNodeField::AssignCursorBuffer(uint8_t* Buffer, bool ApplyToParentQueryFields) {
  // When the inner scan moves to another record, a column of the enclosing query keeps pointing at
  // its own record, and the other way round.
  if (FGetFromParent == ApplyToParentQueryFields) LRecordBuffer = Buffer;
}

TABSVariant* TVelqorimExprNodeField::GetDataValue() {
  Value.Clear(Value.DataType());
  // Without a record buffer the operator supplies the value. With one, the column is read straight
  // from the record.
  if (!LRecordBuffer) {
    if (!LAO || FFieldNo < 0) throw EABSException(30196, "Dataset and AO not assigned");
    LAO->GetFieldValue(Value, FFieldNo, true, true);
    return &Value;
  }
  // The record starts with one bit per field, set for NULL. Field 10 is bit 2 of byte 1, since 10
  // / 8 = 1 and 10 % 8 = 2.
  if (LRecordBuffer[FFieldNo / 8] & (1u << (FFieldNo % 8))) {
    Value.Clear(FBaseFieldType);
    return &Value;
  }
  // The text of a CLOB is not in the slot itself, so the cursor has to fetch it.
  if (FBaseFieldType == bftClob || FBaseFieldType == bftWideClob) {
    if (!LCursor) throw EABSException(30196, "Dataset and AO not assigned");
    LCursor->ReadBlobText(FFieldNo, LRecordBuffer, Value);
    return &Value;
  }
  // A text slot's value ends at its terminator, as the cursor reads it: a
  // value's own text is all of its bytes or units.
  const uint8_t* slot = LRecordBuffer + FFieldOffsetInBuffer;
  int size = FFieldSize;
  if (FBaseFieldType == bftChar || FBaseFieldType == bftVarchar) {
    // The search stops one byte before the slot's end, and the terminator is then added to the
    // size. 'abc' in an 11-byte slot gives 4; a slot without a terminator gives 11 and nothing
    // past it is read.
    size = static_cast<int>(strnlen(reinterpret_cast<const char*>(slot), static_cast<size_t>(size - 1))) + 1;
  } else if (IsWideStringBaseFieldType(FBaseFieldType)) {
    // The same in 16-bit units: a 22-byte slot is searched for at most 10 units, and 'ab' gives (2
    // + 1) * 2 = 6 bytes.
    int units = 0;
    while (units < size / 2 - 1 && (slot[units * 2] != 0 || slot[units * 2 + 1] != 0)) ++units;
    size = (units + 1) * 2;
  }
  Value.SetData(slot, size, FBaseFieldType);
  return &Value;
}

// The type is known only once the column is bound, so bind before asking for types.
TABSAdvancedFieldType TVelqorimExprNodeField::GetDataType() {
  if ((!LCursor && !LAO) || FFieldType == aftUnknown) throw EABSException(30284, "Cannot determine expression type");
  return FFieldType;
}

// Besides answering, this records where the column will be read from. AssignAO, AssignCursor and
// AssignCursorBuffer depend on that flag.
bool TVelqorimExprNodeField::CanBeAssigned(TVelqorimAO* AO, TVelqorimAO* ParentQueryAO,
                                           TVelqorimExprCursor* ParentCursor, bool ForHavingClause) {
  // Reset first, because the same node may be asked again with other operators.
  FGetFromParent = false;
  bool ok = false;
  if (AO) {
    // Exactly one match is required: a name found in two tables is ambiguous and does not count.
    ok = AO->FieldExists(FFieldName, FTableName, false, nullptr, false, false) == 1;
  }
  if (!ok && ParentQueryAO && ParentQueryAO->FieldExists(FFieldName, FTableName, false, nullptr, false, false) == 1) {
    ok = true;
    FGetFromParent = true;
  }
  int no = -1;
  if (!ok && ParentCursor && FindFieldInCursor(ParentCursor, no)) {
    ok = true;
    FGetFromParent = true;
  }
  // The choice is kept for TryAssignAO, which runs later and is not told about HAVING.
  if (ok) FScanOnlyVisibleFieldsInAO = ForHavingClause;
  return ok;
}

// Puts the real column in place of a select list alias: with price AS p, p becomes price. Aliases
// of computed items are passed over, as no single column stands behind them.
void TVelqorimExprNodeField::ReplacePseudonyms(std::vector<TVelqorimSelectListItem>& SelectList) {
  for (const auto& item : SelectList) {
    if (item.IsExpression || !EqualsASCIIUpper(FFieldName, item.Pseudonym)) continue;
    // A qualified name must also agree with the item's table; an unqualified one matches on the
    // alias alone.
    if (!FTableName.empty() && !EqualsASCIIUpper(FTableName, item.TableName)) continue;
    FFieldName = item.FieldName;
    FTableName = item.TableName;
  }
}

// Compares the bare column name. The qualifier plays no part, so t.a and a are treated alike.
bool TVelqorimExprNodeField::CanBeUsedInGroupBy(const String& GroupByFields) {
  std::vector<String> names;
  SplitNameList(names, GroupByFields);
  return std::find(names.begin(), names.end(), UpperCase(FFieldName)) != names.end();
}

void TVelqorimExprNodeField::FillItem(TVelqorimSelectListItem& Item) const {
  Item.TableName = FTableName;
  Item.FieldName = FFieldName;
}

// ---------------------------------------------------------------------------
// Comparison

TVelqorimExprNodeComparison::TVelqorimExprNodeComparison(TABSDataOperator Op, TVelqorimExprNodePtr Node1,
                                                         TVelqorimExprNodePtr Node2, bool TrueFalseNullLogic,
                                                         bool CaseInsensitive, bool PartialKey)
    : TVelqorimExprNodeComparison(Op, qUNDEFINED, std::move(Node1), std::move(Node2), TrueFalseNullLogic,
                                  CaseInsensitive, PartialKey) {}

TVelqorimExprNodeComparison::TVelqorimExprNodeComparison(TABSDataOperator Op, TABSQuantifier Quantifier,
                                                         TVelqorimExprNodePtr Node1, TVelqorimExprNodePtr Node2,
                                                         bool TrueFalseNullLogic, bool CaseInsensitive,
                                                         bool PartialKey)
    : TVelqorimExprNode(Op, CaseInsensitive, PartialKey), F3ValueLogic(TrueFalseNullLogic), FQuantifier(Quantifier) {
  // The result type is logical from the start, before any row has been evaluated.
  Value.Clear(bftLogical);
  // The order counts: GetDataValue compares child 0 with child 1, and a quantified comparison
  // expects its subquery as child 1.
  AddChild(std::move(Node1));
  AddChild(std::move(Node2));
}

namespace {

// Whether wide text keeps every character in the 8-bit code page: text that
// does not would compare equal to the '?' an 8-bit column stored in their place.
bool SurvivesAnsi(const TABSVariant& Wide) {
  if (Wide.IsNull()) return true;
  // Casts a copy to 8-bit text and back and compares it with the original; a character the code
  // page lacks comes back changed.
  TABSVariant narrow;
  narrow.Assign(Wide, true);
  narrow.Cast(bftVarchar);
  narrow.Cast(bftWideVarchar);
  return narrow.GetAsWideString() == Wide.GetAsWideString();
}

}  // namespace

// Turns a wide constant into 8-bit text once when it is compared with an 8-bit text column, so
// both sides have the same kind of text on each row. A constant that would lose characters stays
// wide.
void TVelqorimExprNodeComparison::PrepareTypes() {
  TVelqorimExprNodeField* field = nullptr;
  TVelqorimExprNodeConst* constant = nullptr;
  for (auto& c : Children) {
    if (auto* f = dynamic_cast<TVelqorimExprNodeField*>(c.get())) field = f;
    else if (auto* k = dynamic_cast<TVelqorimExprNodeConst*>(c.get())) constant = k;
  }
  // The column's type is read below and is known only after binding, so this call does nothing if
  // it comes before AssignAO or AssignCursor.
  if (!field || !constant || (!field->LCursor && !field->LAO)) return;
  const TABSAdvancedFieldType ft = field->FFieldType;
  if ((ft == aftChar || ft == aftString || ft == aftGuid) && constant->Value.IsWideStringDataType() &&
      SurvivesAnsi(constant->Value))
    constant->Value.Cast(bftVarchar);
}

TABSVariant* TVelqorimExprNodeComparison::GetDataValue() {
  // ANY and ALL comparisons are left to the subquery, which receives the left value and both the
  // operator and the quantifier.
  if (FQuantifier != qUNDEFINED) {
    auto* sub = dynamic_cast<TVelqorimExprNodeSubquery*>(Children[1].get());
    if (!sub) RaiseUnknownOperator(30117, Operator);
    const bool r = sub->QuantifiedCompare(Operator, FQuantifier, *Children[0]->GetDataValue());
    Value.Clear(bftLogical);
    Value.SetAsBoolean(r);
    return &Value;
  }
  const TABSVariant* a = Children[0]->GetDataValue();
  const TABSVariant* b = Children[1]->GetDataValue();
  const TABSCompareResult c = a->Compare(*b, F3ValueLogic, FCaseInsensitive, FPartialKey);
  bool r;
  switch (Operator) {
    case doEQ: r = c == cmprEqual; break;
    // Under three-valued logic only a definite lower or greater is "not equal", so an undecided
    // comparison gives false. Under two-valued logic everything except equal gives true.
    case doNE: r = F3ValueLogic ? (c == cmprLower || c == cmprGreater) : c != cmprEqual; break;
    case doGT: r = c == cmprGreater; break;
    case doLT: r = c == cmprLower; break;
    case doGE: r = c == cmprEqual || c == cmprGreater; break;
    case doLE: r = c == cmprEqual || c == cmprLower; break;
    default: RaiseUnknownOperator(30117, Operator);
  }
  Value.Clear(bftLogical);
  Value.SetAsBoolean(r);
  return &Value;
}

// ---------------------------------------------------------------------------
// Boolean

// An IN list whose terms are constants, looked up instead of compared in
// turn. A comparison converts both sides to one type (by the two types; the
// same type stays as it is) and compares them there: for each type of tested
// value met, each term is converted once to the type its comparison with
// such a value takes, and the terms of each such type are sorted in that
// type's order (IN compares text ignoring case), so that a value is looked
// for in each by halves. It answers as comparing the terms in turn does;
// where that could raise an error (a term or the value does not convert, a
// pair of types does not compare) or an order could not be kept (a NaN
// term), it gives no answer and the terms are compared in turn.
class TVelqorimInList {
 public:
  // Children[From...] of an IN node, when every one is a constant.
  static std::unique_ptr<TVelqorimInList> Of(const TVelqorimExprNodeArray& Children, size_t From);
  // Whether Value (not NULL) equals a term; nothing when the terms must be compared in turn.
  std::optional<bool> Contains(const TABSVariant& Value);

 private:
  // The terms converted to one type, sorted.
  struct TSorted {
    TABSBaseFieldType Type;
    // Held by pointer, so sorting moves pointers and not the values.
    std::vector<std::unique_ptr<TABSVariant>> Values;
  };
  // The terms as values of one type meet them (Usable false: compared in turn).
  struct TForType {
    // False by default, so returning an empty TForType means that the terms must be compared in
    // turn.
    bool Usable = false;
    std::vector<TSorted> Groups;
  };
  static bool IsConstant(TVelqorimExprNode* Node);
  // The type a comparison of types A and B converts both sides to.
  static TABSBaseFieldType CommonType(TABSBaseFieldType A, TABSBaseFieldType B) {
    // Two CLOBs of the same type still go through the type rules; other equal types are compared
    // as they are.
    return A != B || A == bftClob || A == bftWideClob ? GetResultBaseFieldType(A, B, true) : A;
  }
  // Value as the comparison converts it to Type; false when it does not convert.
  static bool Converted(const TABSVariant& Value, TABSBaseFieldType Type, TABSVariant& Into);
  TForType Make(TABSBaseFieldType Type) const;
  std::deque<TABSVariant> FTerms;  // without NULLs, which equal nothing
  // One entry per type of tested value, searched linearly and kept as long as the list.
  std::vector<std::pair<TABSBaseFieldType, TForType>> FForType;
};

// Sums, differences, products and quotients of constants count too, so IN (1, 2 * 3) can be looked
// up. A single column anywhere in a term rules it out.
bool TVelqorimInList::IsConstant(TVelqorimExprNode* Node) {
  if (dynamic_cast<TVelqorimExprNodeConst*>(Node)) return true;
  const TABSDataOperator op = Node->Operator;
  if (!dynamic_cast<TVelqorimExprNodeArithmetic*>(Node) || (op != doADD && op != doSUB && op != doMUL && op != doDIV))
    return false;
  return std::all_of(Node->Children.begin(), Node->Children.end(), [](const auto& C) { return IsConstant(C.get()); });
}

// Evaluates each term once. Null means that no list can be used; an empty list is a valid result,
// when all terms are NULL.
std::unique_ptr<TVelqorimInList> TVelqorimInList::Of(const TVelqorimExprNodeArray& Children, size_t From) {
  for (size_t i = From; i < Children.size(); ++i)
    if (!IsConstant(Children[i].get())) return nullptr;
  auto list = std::make_unique<TVelqorimInList>();
  try {
    for (size_t i = From; i < Children.size(); ++i) {
      const TABSVariant* v = Children[i]->GetDataValue();
      if (v->IsNull()) continue;
      list->FTerms.emplace_back();
      // Copied, because the list outlives this evaluation and must not depend on the node's Value.
      list->FTerms.back().Assign(*v, true);
    }
  } catch (const Exception&) {
    return nullptr;  // each row's comparison in turn raises it where it did
  }
  return list;
}

// Reports a failed conversion as false instead of raising, so that the caller can fall back to
// comparing in turn.
bool TVelqorimInList::Converted(const TABSVariant& Value, TABSBaseFieldType Type, TABSVariant& Into) {
  if (Value.DataType() == Type) {
    Into.Assign(Value, false);
    return true;
  }
  try {
    int size = Value.DataSize();
    TABSMemBlock block(ConvertValue(Value.pData(), size, Value.DataType(), size, Type));
    // A conversion without data gives no key to compare, so it counts as failed.
    if (block.Get() == nullptr || size <= 0) return false;
    Into.SetData(block.Get(), size, Type, true);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// Prepares the terms for one type of tested value. Terms can need different common types with it,
// so they are split into groups, each sorted in its own type. One unsuitable term makes the whole
// set unusable.
TVelqorimInList::TForType TVelqorimInList::Make(TABSBaseFieldType Type) const {
  TForType made;
  for (const TABSVariant& term : FTerms) {
    const TABSBaseFieldType common = CommonType(Type, term.DataType());
    // Only the types whose comparison is an order without exceptions.
    if (!IsStringBaseFieldType(common) && !IsIntegerBaseFieldType(common) && !IsFloatBaseFieldType(common) &&
        !IsDateTimeBaseFieldType(common) && common != bftCurrency && common != bftLogical && common != bftBytes)
      return {};
    auto group = std::find_if(made.Groups.begin(), made.Groups.end(), [&](const TSorted& G) { return G.Type == common; });
    if (group == made.Groups.end()) group = made.Groups.insert(made.Groups.end(), TSorted{common, {}});
    TABSVariant value;
    // A term that does not convert could raise an error when compared in turn; the lookup must not
    // hide that.
    if (!Converted(term, common, value)) return {};
    if (IsFloatBaseFieldType(common) || common == bftCurrency) {
      const long double x = value.GetAsExtended();
      if (x != x) return {};  // a NaN equals every value: no order holds it
    }
    group->Values.push_back(std::make_unique<TABSVariant>());
    group->Values.back()->Assign(value, true);
  }
  try {
    for (TSorted& g : made.Groups) {
      // Uses the same settings as the search in Contains and the comparison in turn; a different
      // order here would make halving miss terms.
      std::stable_sort(g.Values.begin(), g.Values.end(), [](const auto& A, const auto& B) {
        return A->Compare(*B, true, true, false) == cmprLower;
      });
      // Checks that neighbours really are in order. If the comparison is not a consistent order
      // for these values, halving could miss a match.
      for (size_t i = 1; i < g.Values.size(); ++i)
        if (g.Values[i - 1]->Compare(*g.Values[i], true, true, false) == cmprGreater) return {};
    }
  } catch (const Exception&) {
    return {};
  }
  // Without terms there are no groups, and the list is still usable: Contains then answers false.
  made.Usable = true;
  return made;
}

std::optional<bool> TVelqorimInList::Contains(const TABSVariant& Value) {
  const TABSBaseFieldType type = Value.DataType();
  auto at = std::find_if(FForType.begin(), FForType.end(), [&](const auto& F) { return F.first == type; });
  // Built when a type is first met and kept, unusable results included, so the work is not
  // repeated for every row.
  if (at == FForType.end()) at = FForType.insert(FForType.end(), {type, Make(type)});
  if (!at->second.Usable) return std::nullopt;
  bool found = false;
  for (const TSorted& g : at->second.Groups) {
    TABSVariant value;
    // Groups after a match are still visited: a value that does not convert for one of them sends
    // the whole test back to comparing in turn.
    if (!Converted(Value, g.Type, value)) return std::nullopt;
    size_t lo = 0, hi = g.Values.size();
    // Searches the half-open range from lo to hi. For 7 in 1, 3, 5, 7, 9 it tries 5 (lo = 3), then
    // 9 (hi = 4), then 7.
    while (!found && lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      const TABSCompareResult c = value.Compare(*g.Values[mid], true, true, false);
      if (c == cmprEqual) found = true;
      else if (c == cmprLower) hi = mid;
      else lo = mid + 1;
    }
  }
  return found;
}

TVelqorimExprNodeBoolean::TVelqorimExprNodeBoolean(TABSDataOperator Op, bool CaseInsensitive, bool PartialKey,
                                                   const String& aEscapeStr)
    : TVelqorimExprNode(Op, CaseInsensitive, PartialKey), EscapeStr(aEscapeStr) {
  Value.Clear(bftLogical);
}

// Defined here because TVelqorimInList is a complete type only in this file, and destroying the
// owned list needs that.
TVelqorimExprNodeBoolean::~TVelqorimExprNodeBoolean() = default;

// Makes the list on the first evaluation. The separate flag is needed because null is also a
// result, meaning not all terms are constant. The terms must not change after that.
TVelqorimInList* TVelqorimExprNodeBoolean::InList() {
  if (!FInListMade) {
    FInListMade = true;
    FInList = TVelqorimInList::Of(Children, 1);
  }
  return FInList.get();
}

namespace {

void SetBool(TABSVariant& v, bool b) {
  v.Clear(bftLogical);
  v.SetAsBoolean(b);
}

bool Like(TVelqorimExprNodeBoolean& node, const TABSVariant& text, const TABSVariant& pattern) {
  // A NULL text takes the pattern's type and is matched as empty text.
  TABSBaseFieldType t = text.IsNull() ? pattern.DataType() : text.DataType();
  const TABSBaseFieldType common = GetResultBaseFieldType(t, pattern.DataType(), false);
  if (!IsStringBaseFieldType(common)) throw EABSException(30120, "Not string argument in function '%s'", {"LIKE"});
  // Only the first character of the escape text is used; without one, no character escapes the
  // wildcards.
  const bool escape = !node.EscapeStr.empty();
  if (IsWideStringBaseFieldType(common)) {
    const WideString v = text.IsNull() ? WideString() : text.GetAsWideString();
    const WideString p = pattern.GetAsWideString();
    const char16_t e = escape ? UTF8ToUTF16(node.EscapeStr)[0] : u'\0';
    return WideStrLike(v, p, escape, e, node.FCaseInsensitive);
  }
  const AnsiString v = text.IsNull() ? AnsiString() : text.GetAsAnsiString();
  const AnsiString p = pattern.GetAsAnsiString();
  const char e = escape ? UTF8ToAnsi(node.EscapeStr)[0] : '\0';
  return AnsiStrLike(v, p, escape, e, node.FCaseInsensitive);
}

}  // namespace

TABSVariant* TVelqorimExprNodeBoolean::GetDataValue() {
  // NULL is the starting answer. A case that cannot decide simply leaves it, which is how unknown
  // results come about below.
  Value.Clear(bftLogical);
  switch (Operator) {
    case doNOT: {
      const TABSVariant* v = Children[0]->GetDataValue();
      if (!v->IsNull()) SetBool(Value, !v->GetAsBoolean());
      break;
    }
    case doAND: {
      // One false settles AND even after a NULL: NULL AND FALSE is false, while NULL AND TRUE
      // stays NULL. Children after the first false are not evaluated.
      bool anyNull = false;
      for (auto& c : Children) {
        const TABSVariant* v = c->GetDataValue();
        if (v->IsNull()) {
          anyNull = true;
        } else if (!v->GetAsBoolean()) {
          SetBool(Value, false);
          return &Value;
        }
      }
      if (!anyNull) SetBool(Value, true);
      break;
    }
    case doOR: {
      // The mirror of AND: one true settles it, and a NULL matters only when no child is true.
      bool anyNull = false;
      for (auto& c : Children) {
        const TABSVariant* v = c->GetDataValue();
        if (v->IsNull()) {
          anyNull = true;
        } else if (v->GetAsBoolean()) {
          SetBool(Value, true);
          return &Value;
        }
      }
      if (!anyNull) SetBool(Value, false);
      break;
    }
    case doIN:
    case doNOTIN: {
      // A subquery as the only item after the tested value supplies the rows to search; otherwise
      // the children from 1 on are the terms.
      if (auto* sub = Children.size() == 2 ? dynamic_cast<TVelqorimExprNodeSubquery*>(Children[1].get()) : nullptr) {
        const bool r = sub->IsValueIn(*Children[0]->GetDataValue());
        SetBool(Value, Operator == doIN ? r : !r);
        break;
      }
      const TABSVariant* v = Children[0]->GetDataValue();
      // A NULL tested value leaves the result NULL, for IN and NOT IN alike.
      if (v->IsNull()) break;
      TempVal.Assign(*v, true);
      TVelqorimInList* list = InList();
      // No list and an undecided lookup both end up as nullopt, and then the loop below compares
      // term by term.
      const std::optional<bool> known = list ? list->Contains(TempVal) : std::nullopt;
      bool found = known.value_or(false);
      for (size_t i = 1; !known && i < Children.size() && !found; ++i)
        found = TempVal.Compare(*Children[i]->GetDataValue(), true, true, false) == cmprEqual;
      SetBool(Value, Operator == doIN ? found : !found);
      break;
    }
    case doEXISTS: {
      auto* sub = dynamic_cast<TVelqorimExprNodeSubquery*>(Children[0].get());
      if (!sub) RaiseUnknownOperator(30116, Operator);
      SetBool(Value, sub->Exists());
      break;
    }
    case doBETWEEN:
    case doNOTBETWEEN: {
      TempVal.Assign(*Children[0]->GetDataValue(), true);
      // Value and lower bound are copied before the next operand is evaluated, so the three can be
      // compared together.
      TABSVariant low;
      low.Assign(*Children[1]->GetDataValue(), true);
      const TABSVariant* high = Children[2]->GetDataValue();
      if (TempVal.IsNull() || low.IsNull() || high->IsNull()) break;
      const TABSCompareResult a = TempVal.Compare(low, true, true, false);
      const TABSCompareResult b = TempVal.Compare(*high, true, true, false);
      // Both bounds belong to the range: 5 BETWEEN 1 AND 5 is true, 5 BETWEEN 5 AND 1 is false.
      // The bounds are not swapped.
      const bool r = (a == cmprEqual || a == cmprGreater) && (b == cmprEqual || b == cmprLower);
      SetBool(Value, Operator == doBETWEEN ? r : !r);
      break;
    }
    case doLIKE:
    case doNOTLIKE: {
      TempVal.Assign(*Children[0]->GetDataValue(), true);
      const TABSVariant* p = Children[1]->GetDataValue();
      // A NULL pattern leaves the result NULL, for LIKE and NOT LIKE alike.
      if (p->IsNull()) break;
      const bool r = Like(*this, TempVal, *p);
      SetBool(Value, Operator == doLIKE ? r : !r);
      break;
    }
    // The null tests give true or false, never NULL.
    case doISNULL:
      SetBool(Value, Children[0]->GetDataValue()->IsNull());
      break;
    case doISNOTNULL:
      SetBool(Value, !Children[0]->GetDataValue()->IsNull());
      break;
    default:
      RaiseUnknownOperator(30116, Operator);
  }
  return &Value;
}

// ---------------------------------------------------------------------------
// CASE and COALESCE

std::unique_ptr<TVelqorimExprNodeCase> TVelqorimExprNodeCase::CreateSimpleCase(TVelqorimExprNodePtr InputExpression) {
  std::unique_ptr<TVelqorimExprNodeCase> n(new TVelqorimExprNodeCase());
  // Having an input expression is what makes this a simple CASE; GetDataValue then compares WHEN
  // values with it instead of reading them as conditions.
  n->FInputExpression = n->AddChild(std::move(InputExpression));
  return n;
}

std::unique_ptr<TVelqorimExprNodeCase> TVelqorimExprNodeCase::CreateSearchedCase() {
  return std::unique_ptr<TVelqorimExprNodeCase>(new TVelqorimExprNodeCase());
}

std::unique_ptr<TVelqorimExprNodeCase> TVelqorimExprNodeCase::CreateCoalesce(TVelqorimExprNodeArray Nodes) {
  std::unique_ptr<TVelqorimExprNodeCase> n(new TVelqorimExprNodeCase());
  n->FIsCoalesceExpression = true;
  // Each node is owned by Children and also listed in order, since the order decides which value
  // is taken.
  for (auto& node : Nodes) n->FCoalesceNodes.push_back(n->AddChild(std::move(node)));
  return n;
}

// The i-th WHEN belongs to the i-th result, so add both in the same order. One without a partner
// is not evaluated by GetDataValue.
void TVelqorimExprNodeCase::AddWhenExpression(TVelqorimExprNodePtr Node) {
  FWhenExpressions.push_back(AddChild(std::move(Node)));
}
void TVelqorimExprNodeCase::AddResultExpression(TVelqorimExprNodePtr Node) {
  FResultExpressions.push_back(AddChild(std::move(Node)));
}
void TVelqorimExprNodeCase::SetElseResultExpression(TVelqorimExprNodePtr Node) {
  FElseResultExpression = AddChild(std::move(Node));
}

TABSVariant* TVelqorimExprNodeCase::GetDataValue() {
  Value.Clear(Value.DataType());
  const TABSVariant* result = nullptr;
  if (FIsCoalesceExpression) {
    // The first value that is not NULL is the answer; later arguments are not evaluated.
    for (TVelqorimExprNode* n : FCoalesceNodes) {
      const TABSVariant* v = n->GetDataValue();
      if (!v->IsNull()) {
        result = v;
        break;
      }
    }
  } else {
    TABSVariant input;
    // The input is evaluated once and copied, then compared with each WHEN value.
    if (FInputExpression) input.Assign(*FInputExpression->GetDataValue(), true);
    // Ends at the first match, so later conditions and the results of other branches are not
    // evaluated. A division by zero in an untaken branch does no harm.
    for (size_t i = 0; i < FWhenExpressions.size() && i < FResultExpressions.size() && !result; ++i) {
      const TABSVariant* w = FWhenExpressions[i]->GetDataValue();
      // A WHEN condition that is NULL is no match (it is not true).
      const bool match = FInputExpression ? input.Compare(*w, false, true, false) == cmprEqual
                                          : (!w->IsNull() && w->GetAsBoolean());
      if (match) result = FResultExpressions[i]->GetDataValue();
    }
    if (!result && FElseResultExpression) result = FElseResultExpression->GetDataValue();
  }
  // With no match and no ELSE, or with all COALESCE arguments NULL, the result stays NULL.
  if (result) Value.Assign(*result, true);
  return &Value;
}

TABSAdvancedFieldType TVelqorimExprNodeCase::GetDataType() {
  // A copy of the list, so adding the ELSE branch below does not change the stored one. The WHEN
  // conditions have no say in the type.
  std::vector<TVelqorimExprNode*> nodes = FIsCoalesceExpression ? FCoalesceNodes : FResultExpressions;
  if (!FIsCoalesceExpression && FElseResultExpression) nodes.push_back(FElseResultExpression);
  if (nodes.empty()) throw EABSException(30283, "Cannot determine expression type");
  TABSAdvancedFieldType t = nodes[0]->GetDataType();
  for (size_t i = 1; i < nodes.size(); ++i) t = GetResultAdvancedFieldType(t, nodes[i]->GetDataType(), false);
  if (t == aftUnknown) throw EABSException(30283, "Cannot determine expression type");
  return t;
}

// Asking for the size also changes the tree: branches of another type are wrapped in a cast to the
// common type. Calling it again adds no second cast.
int TVelqorimExprNodeCase::GetDataSize() {
  const TABSAdvancedFieldType type = GetDataType();
  // Branches of another type are converted once the size is fixed.
  auto convert = [&](TVelqorimExprNode*& listed) {
    // Ownership is in Children, so the owning slot is looked up there. The listed pointer has to
    // follow the wrapping, or evaluation would go on using the unconverted branch.
    for (auto& slot : Children)
      if (slot.get() == listed) {
        listed = WrapInCast(slot, type);
        return;
      }
  };
  // A reference, so that the replaced pointers are stored in the node.
  std::vector<TVelqorimExprNode*>& list = FIsCoalesceExpression ? FCoalesceNodes : FResultExpressions;
  for (auto& n : list) convert(n);
  if (!FIsCoalesceExpression && FElseResultExpression) convert(FElseResultExpression);
  int size = 0;
  // Only one branch supplies the value, so the widest one sets the size: branches of 3 and 8 give
  // 8.
  for (TVelqorimExprNode* n : list) size = std::max(size, n->GetDataSize());
  if (!FIsCoalesceExpression && FElseResultExpression) size = std::max(size, FElseResultExpression->GetDataSize());
  return size;
}

// ---------------------------------------------------------------------------
// CAST

TVelqorimExprNodeCast::TVelqorimExprNodeCast(TVelqorimExprNodePtr Node, TABSAdvancedFieldType CastType,
                                             TVelqorimExprNodePtr CastSizeNode)
    : TVelqorimExprNode(doCAST, true, false), FCastType(CastType) {
  AddChild(std::move(Node));
  // The size is kept as a child too, so binding reaches it like the value.
  if (CastSizeNode) LCastSizeNode = AddChild(std::move(CastSizeNode));
}

TABSVariant* TVelqorimExprNodeCast::GetDataValue() {
  // Works on a copy, so the operand's own value keeps its type.
  Value.Assign(*Children[0]->GetDataValue(), true);
  const TABSBaseFieldType target = AdvancedFieldTypeToBaseFieldType(FCastType);
  // Binary data becomes wide text as its 16-bit units, as a WIDEMEMO column
  // takes it: an odd count of bytes would end in half a character.
  if (Value.DataType() == bftBlob && !Value.IsNull() && Value.DataSize() % 2 != 0 &&
      (target == bftWideClob || IsWideStringBaseFieldType(target)))
    throw EABSException(30052, "Cannot cast from '%s' to '%s': CAST the value to text first",
                        {BaseFieldTypeToSQLName(bftBlob), BaseFieldTypeToSQLName(target)});
  Value.Cast(target);
  if (!IsStringAdvancedFieldType(FCastType) || Value.IsNull()) return &Value;
  // Applies to text when no size is written, and is also the size GetDataSize gives for memo
  // operands.
  int64_t limit = 4096;
  // Longer text is cut without an error: 'abcdef' with size 3 becomes 'abc'. A negative size
  // counts as 0 and gives empty text.
  if (LCastSizeNode) limit = std::max<int64_t>(0, LCastSizeNode->GetDataValue()->GetAsInt64());
  // Wide text is measured in 16-bit units, 8-bit text in bytes.
  if (IsWideStringAdvancedFieldType(FCastType)) {
    WideString t = Value.GetAsWideString();
    if (static_cast<int64_t>(t.size()) > limit) Value.SetAsWideString(t.substr(0, static_cast<size_t>(limit)));
  } else {
    AnsiString t = Value.GetAsAnsiString();
    if (static_cast<int64_t>(t.size()) > limit) Value.SetAsAnsiString(t.substr(0, static_cast<size_t>(limit)));
  }
  return &Value;
}

int TVelqorimExprNodeCast::GetDataSize() {
  // A written size is taken first, whatever the types are.
  if (LCastSizeNode) return LCastSizeNode->GetDataValue()->GetAsInteger();
  if (!IsStringAdvancedFieldType(FCastType)) return 0;
  const TABSAdvancedFieldType t = Children[0]->GetDataType();
  switch (t) {
    case aftChar: case aftString: case aftWideChar: case aftWideString: case aftBytes: case aftVarBytes:
    case aftBlob: case aftGraphic:
      return Children[0]->GetDataSize();
    // For the integer types this is the longest text including a minus sign: -128 takes 4
    // characters, -32768 takes 6 and -2147483648 takes 11.
    case aftShortint: case aftAutoIncShortint: return 4;
    case aftSmallint: case aftAutoIncSmallint: return 6;
    case aftInteger: case aftAutoInc: case aftAutoIncInteger: return 11;
    case aftLargeint: case aftAutoIncLargeint: return 20;
    case aftByte: case aftAutoIncByte: return 3;
    case aftWord: case aftAutoIncWord: return 5;
    case aftCardinal: case aftAutoIncCardinal: return 10;
    case aftSingle: case aftDouble: case aftExtended: return 26;
    case aftBoolean: return 5;
    case aftCurrency: return 21;
    case aftDate: case aftTime: case aftDateTime: case aftTimeStamp: return 26;
    case aftMemo: case aftFormattedMemo: case aftWideMemo: return 4096;
    case aftGuid: return 38;
    default: throw EABSException(30466, "Unsupported data type '%s'", {AdvancedFieldTypeToSQLName(t)});
  }
}
