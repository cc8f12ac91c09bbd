// The storage engine's side of expressions: its cursors seen through the
// expression layer's cursor view, and the hooks through which the engine binds
// and evaluates filters and default values.
#include <mutex>

#include "db/sql/VelqorimExprUtil.h"
#include "db/storage/VelqorimBaseEngine.h"
#include "db/storage/VelqorimLocalEngine.h"
#include "db/support/DAZUnicode.h"

namespace {

// Lets expression trees read storage cursors and fills the engine's static hooks that create, bind
// and evaluate those trees. The filter, locate and match factories parse a tree against a cursor
// link that LinkFor makes and stores in the expression itself; binding and evaluation find it
// again by cursor address. A link only refers to its cursor, so the cursor has to outlive use of
// the expression through it. The hooks are shared by the whole process.
class TVelqorimCursorLink : public TVelqorimExprCursor {
 public:
  explicit TVelqorimCursorLink(TVelqorimCursor& Cursor) : FCursor(Cursor) {}

  // Positions in the visible list can differ from those in FieldDefs, so a visible match is mapped
  // back through FieldNoReference. A column at visible position 0 with reference 2 is reported as
  // field 2, with the offsets and types of FieldDefs entry 2.
  bool FindFieldDef(const String& Name, bool Visible, TVelqorimExprFieldInfo& Info) override {
    const TVelqorimFieldDefs& list = Visible ? FCursor.VisibleFieldDefs : FCursor.FieldDefs;
    const int no = list.GetDefNumberByName(Name);
    if (no < 0) return false;
    const int fieldNo = Visible ? list.GetDef(no)->FieldNoReference : no;
    if (fieldNo < 0 || fieldNo >= FCursor.FieldDefs.Count()) return false;
    const TVelqorimFieldDef& d = *FCursor.FieldDefs.GetDef(fieldNo);
    Info.FieldNo = fieldNo;
    Info.MemoryOffset = d.MemoryOffset;
    Info.MemoryDataSize = d.MemoryDataSize;
    Info.AdvancedFieldType = d.AdvancedFieldType;
    Info.BaseFieldType = d.BaseFieldType;
    Info.FieldSize = d.FieldSize;
    return true;
  }
  uint8_t* GetCurrentRecordBuffer() override { return FCursor.CurrentRecordBuffer; }
  void SetCurrentRecordBuffer(uint8_t* Buffer) override { FCursor.CurrentRecordBuffer = Buffer; }

  // GetBlobValue takes no buffer argument, so Buffer becomes the cursor's current record for the
  // call, and the saved one is put back on both the normal and the throwing path.
  void ReadBlobText(int FieldNo, uint8_t* Buffer, TABSVariant& Value) override {
    uint8_t* saved = FCursor.CurrentRecordBuffer;
    FCursor.CurrentRecordBuffer = Buffer;
    const bool wide = FCursor.FieldDefs.GetDef(FieldNo)->BaseFieldType == bftWideClob;
    TABSVariant bytes;
    try {
      FCursor.GetBlobValue(bytes, FieldNo, wide ? bftWideClob : bftClob);
    } catch (...) {
      FCursor.CurrentRecordBuffer = saved;
      throw;
    }
    FCursor.CurrentRecordBuffer = saved;
    const char* data = bytes.IsNull() ? "" : bytes.pData();
    const size_t size = bytes.IsNull() ? 0 : static_cast<size_t>(bytes.DataSize());
    // The size counts bytes and a char16_t takes two, so 10 bytes give 5 units. A null blob yields
    // an empty string.
    if (wide) Value.SetAsWideString(WideString(reinterpret_cast<const char16_t*>(data), size / 2));
    else Value.SetAsAnsiString(String(data, size));
  }

  uint8_t* AllocateRecordBuffer() override { return FCursor.AllocateRecordBuffer(); }
  int GetRecordBufferSize() const override { return FCursor.RecordBufferSize; }
  void SetFieldValue(const TABSVariant& Value, int FieldNo, bool DirectAccess, uint8_t* RecordBuffer) override {
    FCursor.SetFieldValue(Value, FieldNo, DirectAccess, RecordBuffer);
  }

 private:
  TVelqorimCursor& FCursor;
};

// The expression's view of a cursor, made once per cursor and kept with the expression.
TVelqorimExprCursor* LinkFor(TVelqorimExpression& Expr, TVelqorimCursor* Cursor) {
  if (!Cursor) return nullptr;
  // Links are held by unique_ptr, so a pointer handed out earlier stays valid when the vector
  // grows.
  for (auto& l : Expr.FCursorLinks)
    if (l.Cursor == Cursor) return l.Link.get();
  Expr.FCursorLinks.push_back({Cursor, std::make_unique<TVelqorimCursorLink>(*Cursor)});
  return Expr.FCursorLinks.back().Link.get();
}

void Bind(TVelqorimExpression& Expr, TVelqorimCursor* Cursor, TObject* ParentQueryAO, TVelqorimCursor* ParentCursor) {
  TVelqorimExprCursor* link = LinkFor(Expr, Cursor);
  // EvaluateExpression compares this with the row's cursor to tell whether the tree must be bound
  // again.
  Expr.LCursor = link;
  Expr.AssignCursor(link, dynamic_cast<TVelqorimAO*>(ParentQueryAO), LinkFor(Expr, ParentCursor));
}

void InstallHooks() {
  TVelqorimLocalCursor::FilterFactory = [](TVelqorimCursor& Cursor, const String& Filter, bool CaseInsensitive,
                                           bool PartialKey) -> std::unique_ptr<TABSBaseExpression> {
    auto e = std::make_unique<TVelqorimExpression>();
    e->ParseForFilter(LinkFor(*e, &Cursor), Filter, CaseInsensitive, PartialKey);
    return e;
  };
  TVelqorimLocalCursor::LocateFactory = [](TVelqorimCursor& Cursor, const String& KeyFields,
                                           const std::vector<TABSVarData>& KeyValues, bool CaseInsensitive,
                                           bool PartialKey) -> std::unique_ptr<TABSBaseExpression> {
    auto e = std::make_unique<TVelqorimExpression>();
    // One key value is passed with the array flag off, two or more with it on.
    e->ParseForLocate(LinkFor(*e, &Cursor), KeyFields, KeyValues, KeyValues.size() > 1, CaseInsensitive, PartialKey);
    return e;
  };
  TVelqorimLocalCursor::MatchFactory = [](TVelqorimCursor& Cursor, const String& FieldName, TABSDataOperator Operator,
                                          const TABSVariant& Value) -> std::unique_ptr<TABSBaseExpression> {
    auto e = std::make_unique<TVelqorimExpression>();
    e->ParseForIsAnyRecordMatchCondition(LinkFor(*e, &Cursor), FieldName, Operator, Value);
    return e;
  };
  TVelqorimCursor::SQLFilterBinder = [](TABSBaseExpression* FilterExpr, TVelqorimCursor* Cursor,
                                        TObject* ParentQueryAO, TVelqorimCursor* ParentCursor) {
    if (auto* e = dynamic_cast<TVelqorimExpression*>(FilterExpr)) Bind(*e, Cursor, ParentQueryAO, ParentCursor);
  };
  TVelqorimTableData::EvaluateExpression = [](TABSBaseExpression* Expression, const uint8_t* RecordBuffer,
                                              TVelqorimCursor& Cursor) {
    auto* e = dynamic_cast<TVelqorimExpression*>(Expression);
    // Null or an expression of another class filters nothing: the row passes.
    if (!e) return true;
    if (e->IsEmpty()) return true;  // every conjunct went into the index scan
    TVelqorimExprCursor* link = LinkFor(*e, &Cursor);
    // Skipped while the tree is bound to this cursor, so the parent query given through
    // SQLFilterBinder survives; a rebind here passes no parent.
    if (e->LCursor != link) Bind(*e, &Cursor, nullptr, nullptr);
    // The columns only read the buffer.
    e->AssignCursorBuffer(const_cast<uint8_t*>(RecordBuffer), false);
    // A null condition comes back as false, so the row is rejected.
    return e->GetResult();
  };
  DefaultValueExprFactory = [](const TABSVariant& DefaultValue) -> std::unique_ptr<TObject> {
    if (!IsDefaultValueExpression(DefaultValue)) return nullptr;
    auto e = std::make_unique<TVelqorimExpression>();
    if (!e->ParseForDefaultValueExpression(UTF16ToUTF8(DefaultValue.GetAsWideString()))) return nullptr;
    return e;
  };
  TVelqorimTableData::EvaluateDefault = [](TObject* DefaultValueExpr, TABSVariant& Result) {
    auto* e = dynamic_cast<TVelqorimExpression*>(DefaultValueExpr);
    if (!e) return;
    // Passing true keeps a null result null instead of turning it into false. With no root, Result
    // keeps the value it came with.
    if (const TABSVariant* v = e->GetValue(true)) Result.Assign(*v, true);
  };
}

}  // namespace

void InstallVelqorimExpressionHooks() {
  // Another thread may be calling the hooks meanwhile: they are assigned once.
  static std::once_flag installed;
  // A caller arriving while the first is still installing waits here, so the hooks are set for it
  // too on return.
  std::call_once(installed, InstallHooks);
}
