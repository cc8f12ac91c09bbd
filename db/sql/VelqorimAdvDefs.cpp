/*
 * Converts column and index definitions between three forms: the dataset's own (TFieldDefs,
 * TIndexDefs), the Adv lists and the engine's definitions. The engine form holds NOT NULL, checks
 * and keys as separate constraint definitions, so a conversion to it splits them off a column, and
 * one from it finds their column again by object id. Index columns travel as semicolon-separated
 * names, which SplitFieldList takes apart and JoinNames puts together. Most conversions clear
 * their target first, and a bad definition raises an exception part way, leaving the target partly
 * filled. The BLOB stream here is a shell around an engine stream, which reports a change to the
 * dataset when it is destroyed.
 */
#include "db/sql/VelqorimAdvDefs.h"

#include "db/sql/VelqorimExpressions.h"
#include "db/sql/VelqorimMain.h"
#include "db/storage/VelqorimLocalEngine.h"
#include "db/support/DAZExcept.h"

namespace {

// Index columns default to this many indexed characters.
constexpr int DefaultMaxIndexedSize = 20;

// Builds the list form that SplitFieldList reads back: "A" and "B" give "A;B", and no names give
// an empty string.
String JoinNames(const std::vector<String>& Names) {
  String Result;
  for (const String& Name : Names) {
    if (!Result.empty()) Result += ';';
    Result += Name;
  }
  return Result;
}

// A linear search, with SameDefName deciding which names count as equal.
bool ListHasName(const TStrings& List, const String& Name) {
  for (int i = 0; i < List.Count(); ++i)
    if (SameDefName(List[i], Name)) return true;
  return false;
}

// The position of the table column with that object id, or -1.
int FieldNoByObjectId(const TVelqorimFieldDefs& Defs, int ObjectID) {
  for (int i = 0; i < Defs.Count(); ++i)
    if (Defs[i]->ObjectID == ObjectID) return i;
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Definition lists

template <class TDef>
void TVelqorimAdvDefList<TDef>::DeleteDef(const String& Name, int NotFoundCode, const char* NotFoundText) {
  // Positions after the erased definition move down by one, so an index obtained earlier must be
  // looked up again. The caller supplies the error code and text for a name that is not found.
  const int i = IndexOf(Name);
  if (i < 0) throw EABSException(NotFoundCode, NotFoundText, {Name});
  FDefsList.erase(FDefsList.begin() + i);
}

// The body of DeleteDef is in this file, so other files link only against the instantiations made
// here. A list of another definition type needs its own line.
template class TVelqorimAdvDefList<TVelqorimAdvFieldDef>;
template class TVelqorimAdvDefList<TVelqorimAdvIndexDef>;

// ---------------------------------------------------------------------------
// Field definitions

void TVelqorimAdvFieldDef::Assign(const TVelqorimAdvFieldDef& Source) {
  // Copied member by member: a member added to the class must be added here too, or the list's
  // Assign loses it.
  Name = Source.Name;
  ObjectID = Source.ObjectID;
  DataType = Source.DataType;
  Required = Source.Required;
  Size = Source.Size;
  DefaultValue.Assign(Source.DefaultValue);
  MinValue.Assign(Source.MinValue);
  MaxValue.Assign(Source.MaxValue);
  AutoincIncrement = Source.AutoincIncrement;
  AutoincInitialValue = Source.AutoincInitialValue;
  AutoincMinValue = Source.AutoincMinValue;
  AutoincMaxValue = Source.AutoincMaxValue;
  AutoincCycled = Source.AutoincCycled;
  BLOBCompressionAlgorithm = Source.BLOBCompressionAlgorithm;
  BLOBCompressionMode = Source.BLOBCompressionMode;
  BLOBBlockSize = Source.BLOBBlockSize;
}

// Sets only what its parameters name. Default, bounds, autoincrement settings and BLOB block size
// stay as AddFieldDef leaves them, for the caller to fill through the returned pointer.
TVelqorimAdvFieldDef* TVelqorimAdvFieldDefs::Add(const String& Name, TABSAdvancedFieldType DataType, int Size,
                                                 bool Required, TABSCompressionAlgorithm BLOBCompressionAlgorithm,
                                                 uint8_t BLOBCompressionMode) {
  TVelqorimAdvFieldDef* Def = AddFieldDef();
  Def->Name = Name;
  Def->DataType = DataType;
  Def->Size = Size;
  Def->Required = Required;
  Def->BLOBCompressionAlgorithm = BLOBCompressionAlgorithm;
  Def->BLOBCompressionMode = BLOBCompressionMode;
  return Def;
}

void TVelqorimAdvFieldDefs::Assign(const TVelqorimAdvFieldDefs& Source) {
  // Without this test, assigning a list to itself would clear the source before it is copied.
  if (&Source == this) return;
  Clear();
  for (const auto& Def : Source.FDefsList) AddDef()->Assign(*Def);
}

// ---------------------------------------------------------------------------
// Index definitions

void TVelqorimAdvIndexDef::Assign(const TVelqorimAdvIndexDef& ASource) {
  Name = ASource.Name;
  Fields = ASource.Fields;
  DescFields = ASource.DescFields;
  CaseInsFields = ASource.CaseInsFields;
  Options = ASource.Options;
  MaxIndexedSizes = ASource.MaxIndexedSizes;
  Temporary = ASource.Temporary;
}

TVelqorimAdvIndexDef* TVelqorimAdvIndexDefs::Add(const String& Name, const String& Fields, TIndexOptions Options,
                                                 bool Temporary, const String& DescFields,
                                                 const String& CaseInsFields, const String& MaxIndexedSizes) {
  TVelqorimAdvIndexDef* Def = AddIndexDef();
  Def->Name = Name;
  Def->Fields = Fields;
  Def->Options = Options;
  Def->Temporary = Temporary;
  Def->DescFields = DescFields;
  Def->CaseInsFields = CaseInsFields;
  Def->MaxIndexedSizes = MaxIndexedSizes;
  return Def;
}

void TVelqorimAdvIndexDefs::Assign(const TVelqorimAdvIndexDefs& Source, bool SkipTemporaryIndexes) {
  // As for the field list: Clear would otherwise empty the source of a self-assignment.
  if (&Source == this) return;
  Clear();
  for (const auto& Def : Source.FDefsList) {
    // An index counts as temporary by its flag or by its name, in any letter case: one named
    // "My_Temporary_1" is left out even when its flag is off.
    if (SkipTemporaryIndexes &&
        (Def->Temporary || AnsiUpperCase(Def->Name).find("TEMPORARY") != String::npos))
      continue;
    AddDef()->Assign(*Def);
  }
}

// The dataset does the refilling. When it does not implement the services interface, the list
// stays as it is.
void TVelqorimAdvIndexDefs::Update() {
  if (auto* Services = dynamic_cast<IVelqorimDataSetServices*>(FDataset)) Services->UpdateAdvIndexDefs();
}

// ---------------------------------------------------------------------------
// BLOB stream

TVelqorimBLOBStream::TVelqorimBLOBStream(TBlobField* Field, TBlobStreamMode Mode) {
  TDataSet* DataSet = Field->DataSet();
  FServices = dynamic_cast<IVelqorimDataSetServices*>(DataSet);
  // Refused before any engine stream is opened, so nothing has to be closed on this path. Reading
  // is allowed on a read-only dataset.
  if (Mode != bmRead && FServices != nullptr && FServices->IsReadOnlyDataSet())
    throw EABSException(10106, "Dataset is in read only mode");
  // The caller's field may be a stale copy; the dataset's own field of that name counts.
  auto* Current = dynamic_cast<TBlobField*>(DataSet->FieldByName(Field->FieldName));
  if (Current != nullptr) Field = Current;
  if (FServices != nullptr) FBLOBStream = FServices->CreateEngineBlobStream(Field, Mode);
  // Without an engine stream the object stays usable but empty: reads, writes and seeks return 0,
  // and the destructor returns before it touches FField or FDataSet, which are set only below.
  if (FBLOBStream == nullptr) return;
  SetBlockSize(FBLOBStream->BlockSize());
  // The engine stream points back to this object from here on; the destructor has to clear the
  // pointer.
  if (auto* Local = dynamic_cast<TVelqorimLocalBLOBStream*>(FBLOBStream)) Local->UserBLOBStream = this;
  FField = Field;
  FDataSet = DataSet;
  // Only bmWrite cuts the old content. It comes last because SetSize works through the engine
  // stream set up above.
  if (Mode == bmWrite) Truncate();
}

TVelqorimBLOBStream::~TVelqorimBLOBStream() {
  if (FBLOBStream == nullptr) return;
  // The flag is taken over before CloseEngineBlob, because the engine stream is not used after
  // that call. The back pointer goes first as well, so that closing does not reach an object being
  // destroyed.
  SetModified(FBLOBStream->Modified());
  if (auto* Local = dynamic_cast<TVelqorimLocalBLOBStream*>(FBLOBStream)) Local->UserBLOBStream = nullptr;
  // An exception that left a destructor would end the program, so errors from closing or from the
  // event handlers go to the dataset's handler instead. FServices is set here, since the engine
  // stream was obtained through it.
  try {
    FServices->CloseEngineBlob(FField);
    // The field is marked and the event sent only after the BLOB has been closed, and not at all
    // when nothing was changed.
    if (Modified()) {
      FField->Modified = true;
      FDataSet->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(FField));
    }
  } catch (...) {
    FServices->HandleDataSetException();
  }
}

int64_t TVelqorimBLOBStream::Read(void* Buffer, int64_t Count) {
  return FBLOBStream == nullptr ? 0 : FBLOBStream->Read(Buffer, Count);
}

int64_t TVelqorimBLOBStream::Write(const void* Buffer, int64_t Count) {
  if (FBLOBStream == nullptr) return 0;
  const int64_t Written = FBLOBStream->Write(Buffer, Count);
  // The flag follows the count asked for, so a write of zero bytes does not make the destructor
  // report a change.
  if (Count > 0) FBLOBStream->SetModified(true);
  return Written;
}

int64_t TVelqorimBLOBStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  return FBLOBStream == nullptr ? 0 : FBLOBStream->Seek(Offset, Origin);
}

int64_t TVelqorimBLOBStream::Size() { return FBLOBStream == nullptr ? 0 : FBLOBStream->Size(); }

void TVelqorimBLOBStream::SetSize(int64_t NewSize) {
  if (FBLOBStream == nullptr) return;
  FBLOBStream->SetSize(NewSize);
  // Marked only when the engine stream really took the new size. This holds also when the size was
  // the same before: opening an empty BLOB with bmWrite sets it from 0 to 0 and still counts as a
  // change.
  if (FBLOBStream->Size() == NewSize) FBLOBStream->SetModified(true);
}

// Cuts at the current position: what lies before it stays.
void TVelqorimBLOBStream::Truncate() { SetSize(Position()); }

int64_t TVelqorimBLOBStream::CompressedSize() {
  // The cast gives nullptr both for a missing engine stream and for one of another kind; either
  // way the answer is 0.
  auto* Local = dynamic_cast<TVelqorimLocalBLOBStream*>(FBLOBStream);
  return Local == nullptr ? 0 : Local->Compressed().CompressedSize();
}

// ---------------------------------------------------------------------------
// Field definition conversions

void FieldDefsToEngineFieldDefs(const TFieldDefs& FieldDefs, TVelqorimFieldDefs& EngineFieldDefs) {
  // Carries name, type and size only. Whether a column is required is not carried over, since the
  // engine form states it as a NOT NULL constraint and this conversion has no constraint list to
  // fill.
  EngineFieldDefs.Clear();
  for (int i = 0; i < FieldDefs.Count(); ++i) {
    const TFieldDef& Source = *FieldDefs[i];
    TVelqorimFieldDef* Def = EngineFieldDefs.AddCreated();
    Def->Name = CutDefName(Source.Name);
    Def->SetFieldDefDataType(FieldTypeToAdvancedFieldType(Source.DataType), Source.Size);
  }
}

void FieldDefsToAdvFieldDefs(const TFieldDefs& FieldDefs, TVelqorimAdvFieldDefs& AdvFieldDefs) {
  AdvFieldDefs.Clear();
  for (int i = 0; i < FieldDefs.Count(); ++i) {
    const TFieldDef& Source = *FieldDefs[i];
    AdvFieldDefs.Add(Source.Name, FieldTypeToAdvancedFieldType(Source.DataType), Source.Size, Source.GetRequired());
  }
}

// Defaults, bounds, autoincrement and BLOB settings have no place in this call and are dropped, so
// converting back does not restore them.
void AdvFieldDefsToFieldDefs(const TVelqorimAdvFieldDefs& AdvFieldDefs, TFieldDefs& FieldDefs) {
  FieldDefs.Clear();
  for (int i = 0; i < AdvFieldDefs.Count(); ++i) {
    const TVelqorimAdvFieldDef& Source = *AdvFieldDefs[i];
    FieldDefs.Add(Source.Name, AdvancedFieldTypeToFieldType(Source.DataType), Source.Size, Source.Required);
  }
}

void AdvFieldDefsToEngineFieldDefs(const TVelqorimAdvFieldDefs& AdvFieldDefs, const TVelqorimIndexDefs& EngineIndexDefs,
                                   TVelqorimFieldDefs& EngineFieldDefs, TVelqorimConstraintDefs& ConstraintDefs,
                                   bool SkipColumnConstraints) {
  // Both targets are rebuilt, but EngineIndexDefs is input: it must be filled before the call,
  // since the key constraints are made from it at the end.
  EngineFieldDefs.Clear();
  ConstraintDefs.Clear();
  for (int i = 0; i < AdvFieldDefs.Count(); ++i) {
    const TVelqorimAdvFieldDef& Source = *AdvFieldDefs[i];
    TVelqorimFieldDef* Def = EngineFieldDefs.AddCreated();
    Def->Name = CutDefName(Source.Name);
    Def->SetFieldDefDataType(Source.DataType, Source.Size);
    Def->BLOBCompressionAlgorithm = Source.BLOBCompressionAlgorithm;
    Def->BLOBCompressionMode = Source.BLOBCompressionMode;
    // A block size of zero or less means "not given" and takes the engine's default.
    Def->BLOBBlockSize = Source.BLOBBlockSize > 0 ? Source.BLOBBlockSize : ABSDefaultStreamBlockSize;
    Def->AutoincIncrement = Source.AutoincIncrement;
    Def->AutoincInitialValue = Source.AutoincInitialValue;
    Def->AutoincMinValue = Source.AutoincMinValue;
    Def->AutoincMaxValue = Source.AutoincMaxValue;
    Def->AutoincCycled = Source.AutoincCycled;
    Def->DefaultValue.Assign(Source.DefaultValue);
    // Has to follow the assignment of DefaultValue above, from which it brings the default's
    // expression up to date.
    Def->UpdateDefaultValueExpr();
    // Leaves out only the NOT NULL and check constraints of the columns; those made from indexes
    // below are added regardless.
    if (SkipColumnConstraints) continue;
    // Constraints name the column by Def->Name, the name after CutDefName, so that they match the
    // engine definition even where the declared name was cut.
    if (Source.Required) ConstraintDefs.AddNotNull()->ColumnName = Def->Name;
    // One bound is enough for a check: with MinValue 1 and MaxValue NULL the check is stored with
    // its upper bound NULL.
    if (!Source.MinValue.IsNull() || !Source.MaxValue.IsNull()) {
      TVelqorimConstraintDefCheck* Check = ConstraintDefs.AddCheck();
      Check->ColumnName = Def->Name;
      Check->MinValue.Assign(Source.MinValue);
      Check->MaxValue.Assign(Source.MaxValue);
    }
  }
  for (int i = 0; i < EngineIndexDefs.Count(); ++i) AddConstraintDefFromIndexDef(*EngineIndexDefs[i], ConstraintDefs);
}

void EngineFieldDefsToAdvFieldDefs(const TVelqorimFieldDefs& EngineFieldDefs, const TVelqorimFieldDefs& TableFieldDefs,
                                   const TVelqorimConstraintDefs& ConstraintDefs, TVelqorimAdvFieldDefs& AdvFieldDefs) {
  // The first loop makes one definition for each engine field, in the same order; the second
  // relies on that order when it uses position i in both lists.
  AdvFieldDefs.Clear();
  for (int i = 0; i < EngineFieldDefs.Count(); ++i) {
    const TVelqorimFieldDef& Source = *EngineFieldDefs[i];
    TVelqorimAdvFieldDef* Def = AdvFieldDefs.AddFieldDef();
    Def->Name = Source.Name;
    Def->ObjectID = Source.ObjectID;
    Def->DataType = Source.AdvancedFieldType;
    // A GUID column is given size 0 here, whatever the engine stores; NormalizeAdvFieldDefs sets
    // the size it needs.
    Def->Size = Source.AdvancedFieldType == aftGuid ? 0 : Source.FieldSize;
    Def->AutoincIncrement = Source.AutoincIncrement;
    Def->AutoincInitialValue = Source.AutoincInitialValue;
    Def->AutoincMinValue = Source.AutoincMinValue;
    Def->AutoincMaxValue = Source.AutoincMaxValue;
    Def->AutoincCycled = Source.AutoincCycled;
    Def->BLOBCompressionAlgorithm = ToCompressionAlgorithm(Source.BLOBCompressionAlgorithm);
    Def->BLOBCompressionMode = Source.BLOBCompressionMode;
    Def->BLOBBlockSize = Source.BLOBBlockSize;
    Def->DefaultValue.Assign(Source.DefaultValue);
  }
  for (int c = 0; c < ConstraintDefs.Count(); ++c) {
    const TVelqorimConstraintDef& Constraint = *ConstraintDefs[c];
    // Keys are not column properties in the Adv form; the index definitions carry them as the
    // ixPrimary and ixUnique options.
    if (Constraint.ConstraintType == ctPK || Constraint.ConstraintType == ctUnique) continue;
    if (Constraint.ConstraintType != ctNotNull && Constraint.ConstraintType != ctCheck)
      throw EABSException(30039, "Not implemented yet");
    const bool IsCheck = Constraint.ConstraintType == ctCheck;
    const auto& Column = static_cast<const TVelqorimConstraintDefNotNull&>(Constraint);
    // A constraint knows its column by object id, while a field refers to it by position in the
    // table. A column with id 7 at position 2 thus reaches the fields whose FieldNoReference is 2.
    const int TableFieldNo = FieldNoByObjectId(TableFieldDefs, Column.ColumnObjectID);
    if (TableFieldNo < 0)
      throw EABSException(IsCheck ? 30031 : 30032, "Field #%d not found", {Column.ColumnObjectID});
    // The loop runs to the end because several fields may refer to the same table column, and each
    // takes the constraint. When none does, the constraint has no effect on the result.
    for (int i = 0; i < EngineFieldDefs.Count(); ++i) {
      if (EngineFieldDefs[i]->FieldNoReference != TableFieldNo) continue;
      TVelqorimAdvFieldDef& Def = *AdvFieldDefs[i];
      if (!IsCheck) {
        Def.Required = true;
        continue;
      }
      const auto& Check = static_cast<const TVelqorimConstraintDefCheck&>(Constraint);
      Def.MinValue.Assign(Check.MinValue);
      Def.MaxValue.Assign(Check.MaxValue);
    }
  }
}

void EngineFieldDefsToFieldDefs(const TVelqorimFieldDefs& EngineFieldDefs, const TVelqorimConstraintDefs& ConstraintDefs,
                                TFieldDefs& FieldDefs) {
  FieldDefs.Clear();
  for (int i = 0; i < EngineFieldDefs.Count(); ++i) {
    const TVelqorimFieldDef& Source = *EngineFieldDefs[i];
    const TFieldType Type = AdvancedFieldTypeToFieldType(Source.AdvancedFieldType);
    // Types without a size, and GUIDs, are given size 0 instead of the engine's field size.
    const bool HasSize = AdvancedFieldTypeHasSize(Source.AdvancedFieldType) && Type != ftGuid;
    // Required starts as false and is set from the NOT NULL constraints below.
    FieldDefs.Add(Source.Name, Type, HasSize ? Source.FieldSize : 0, false);
  }
  for (int c = 0; c < ConstraintDefs.Count(); ++c) {
    if (ConstraintDefs[c]->ConstraintType != ctNotNull) continue;
    const auto& NotNull = static_cast<const TVelqorimConstraintDefNotNull&>(*ConstraintDefs[c]);
    const int i = EngineFieldDefs.GetDefNumberByObjectId(NotNull.ColumnObjectID);
    // Position i serves both lists, as FieldDefs was built in the engine's order. An autoincrement
    // column stays optional even when it is NOT NULL, and a constraint whose column is not in the
    // list is passed over rather than raising an error.
    if (i >= 0 && FieldDefs[i]->DataType != ftAutoInc) FieldDefs[i]->SetRequired(true);
  }
}

// ---------------------------------------------------------------------------
// Index definition conversions

void FillEngineIndexDef(TVelqorimIndexDef& IndexDef, const String& Name, const String& Fields,
                        const TFieldDefs& FieldDefs, const String& MaxIndexedSizes, const String& CaseInsFields,
                        const String& DescFields, bool Temporary, TIndexOptions Options) {
  // Name and field list are checked before IndexDef is touched. An unknown field is found only in
  // the loop below, when IndexDef is already partly filled, so the caller should not use it after
  // an exception.
  if (Name.empty()) throw EABSException(20048, "Invalid index name '%s'", {Name});
  if (Trim(Fields).empty()) throw EABSException(20049, "Cannot find index field '%s'", {Fields});
  IndexDef.Name = Name;
  IndexDef.IndexType = itBTree;
  IndexDef.Unique = (Options & ixUnique) != 0;
  IndexDef.Primary = (Options & ixPrimary) != 0;
  IndexDef.Temporary = Temporary;
  TStringList FieldList, SizeList, CaseInsList, DescList;
  SplitFieldList(FieldList, Fields);
  SplitFieldList(SizeList, MaxIndexedSizes);
  SplitFieldList(CaseInsList, CaseInsFields);
  SplitFieldList(DescList, DescFields);
  // The columns must exist before GetIndexColumn can hand them out for filling.
  IndexDef.SetColumnCount(FieldList.Count());
  for (int i = 0; i < FieldList.Count(); ++i) {
    const String Field = FieldList[i];
    if (!FieldDefsHasField(FieldDefs, Field)) throw EABSException(20050, "Cannot find index field '%s'", {Field});
    TVelqorimIndexColumn& Column = IndexDef.GetIndexColumn(i);
    Column.FieldName = Field;
    // The index-wide option counts only when no columns are listed. With Fields "A;B" and
    // DescFields "B", A stays ascending even under ixDescending; with DescFields empty, that
    // option makes both descending. Case-insensitivity below works the same way.
    Column.Descending = ListHasName(DescList, Field) || ((Options & ixDescending) != 0 && DescList.Count() == 0);
    Column.CaseInsensitive =
        ListHasName(CaseInsList, Field) || ((Options & ixCaseInsensitive) != 0 && CaseInsList.Count() == 0);
    // Sizes are matched to fields by position. For three fields, "10;;30" gives 10, the default 20
    // and 30; a list that is too short or text that is not a number also gives the default.
    Column.MaxIndexedSize = i < SizeList.Count() && !SizeList[i].empty()
                                ? StrToIntDef(SizeList[i], DefaultMaxIndexedSize)
                                : DefaultMaxIndexedSize;
  }
}

void AdvIndexDefToEngineIndexDef(const TVelqorimAdvIndexDef& AdvIndexDef, TVelqorimIndexDef& IndexDef,
                                 const TFieldDefs& FieldDefs) {
  FillEngineIndexDef(IndexDef, AdvIndexDef.Name, AdvIndexDef.Fields, FieldDefs, AdvIndexDef.MaxIndexedSizes,
                     AdvIndexDef.CaseInsFields, AdvIndexDef.DescFields, AdvIndexDef.Temporary, AdvIndexDef.Options);
}

void AdvIndexDefsToEngineIndexDefs(const TVelqorimAdvIndexDefs& AdvIndexDefs, TVelqorimIndexDefs& IndexDefs,
                                   const TFieldDefs& FieldDefs) {
  // An exception from one definition ends the conversion, so the target may then hold only part of
  // the indexes.
  IndexDefs.Clear();
  for (int i = 0; i < AdvIndexDefs.Count(); ++i)
    AdvIndexDefToEngineIndexDef(*AdvIndexDefs[i], *IndexDefs.AddCreated(), FieldDefs);
}

void EngineIndexDefToAdvIndexDef(const TVelqorimIndexDef& IndexDef, TVelqorimAdvIndexDef& AdvIndexDef) {
  std::vector<String> Fields, Desc, CaseIns, Sizes;
  for (int i = 0; i < IndexDef.ColumnCount(); ++i) {
    const TVelqorimIndexColumn& Column = IndexDef.GetIndexColumn(i);
    Fields.push_back(Column.FieldName);
    if (Column.Descending) Desc.push_back(Column.FieldName);
    if (Column.CaseInsensitive) CaseIns.push_back(Column.FieldName);
    // One size for every column, unlike the two lists above, so that FillEngineIndexDef can match
    // them by position.
    Sizes.push_back(IntToStr(Column.MaxIndexedSize));
  }
  AdvIndexDef.Name = IndexDef.Name;
  AdvIndexDef.Fields = JoinNames(Fields);
  AdvIndexDef.DescFields = JoinNames(Desc);
  AdvIndexDef.CaseInsFields = JoinNames(CaseIns);
  AdvIndexDef.MaxIndexedSizes = JoinNames(Sizes);
  // Direction and case-insensitivity are given by the column lists alone. Leaving out their
  // options keeps the way back exact: when no column is descending, DescFields is empty and no
  // option turns them all around.
  AdvIndexDef.Options = (IndexDef.Unique ? ixUnique : 0u) | (IndexDef.Primary ? ixPrimary : 0u);
  AdvIndexDef.Temporary = IndexDef.Temporary;
}

void EngineIndexDefsToAdvIndexDefs(const TVelqorimIndexDefs& IndexDefs, TVelqorimAdvIndexDefs& AdvIndexDefs) {
  AdvIndexDefs.Clear();
  for (int i = 0; i < IndexDefs.Count(); ++i) EngineIndexDefToAdvIndexDef(*IndexDefs[i], *AdvIndexDefs.AddIndexDef());
}

// Brings definitions into the form the engine conversion expects: empty texts become NULL, values
// take the column's type, and sizes remain only where the type has one.
void NormalizeAdvFieldDefs(TVelqorimAdvFieldDefs& AdvFieldDefs) {
  // NULL is not an empty text: it is told apart first, before its text is asked for.
  auto isEmptyText = [](const TABSVariant& v) { return !v.IsNull() && v.GetAsWideString().empty(); };
  for (int i = 0; i < AdvFieldDefs.Count(); ++i) {
    TVelqorimAdvFieldDef& def = *AdvFieldDefs[i];
    const TABSBaseFieldType t = AdvancedFieldTypeToBaseFieldType(def.DataType);
    // No value converts into BLOB and byte types: their defaults stay as
    // given (a BLOB default is written as text into each new record).
    const bool castable = !IsBlobBaseFieldType(t) && t != bftBytes && t != bftVarBytes;
    // Applies to BLOB and byte columns too, as the test comes before the one for castable types.
    if (isEmptyText(def.DefaultValue)) {
      def.DefaultValue.SetNull(t);
    } else if (castable) {
      // A test that cannot decide leaves the cast to say what is wrong.
      try {
        // A default that is an expression keeps its form and is not cast, since its value is not
        // known yet.
        if (!IsDefaultValueExpression(def.DefaultValue)) def.DefaultValue.Cast(t);
      } catch (const Exception&) {
        // Reached also when the cast in the try block itself failed. The same cast is then tried
        // again outside the block, and its exception goes to the caller.
        def.DefaultValue.Cast(t);
      }
    }
    for (TABSVariant* bound : {&def.MinValue, &def.MaxValue}) {
      // A bound, unlike a default, may not be an expression: it is cast whenever the column's type
      // allows it, and one that does not convert raises an error.
      if (isEmptyText(*bound)) bound->SetNull(t);
      else if (castable) bound->Cast(t);
    }
    // A size given to an integer column, for example, is reset to 0. The GUID size is set
    // afterwards, so that this reset cannot undo it.
    if (def.Size != 0 && !IsStringBaseFieldType(t) && t != bftBytes && t != bftVarBytes) def.Size = 0;
    if (def.DataType == aftGuid) def.Size = 38;
  }
}

void AdjustIndexColumnSizes(TVelqorimAdvIndexDefs& AdvIndexDefs, const TVelqorimAdvFieldDefs& AdvFieldDefs,
                            const TFieldDefs& FieldDefs) {
  // A name not found among the field definitions counts as a type without length, so its index
  // column gets the default size.
  auto takesLength = [&](const String& FieldName) {
    const TVelqorimAdvFieldDef* f = AdvFieldDefs.Find(FieldName);
    if (f == nullptr) return false;
    const TABSAdvancedFieldType t = f->DataType;
    return t == aftChar || t == aftString || t == aftWideChar || t == aftWideString || t == aftBytes ||
           t == aftVarBytes;
  };
  for (int i = 0; i < AdvIndexDefs.Count(); ++i) {
    // Each definition is parsed into a temporary engine definition, which gives one entry per
    // column to correct. Invalid names or fields raise the errors of FillEngineIndexDef here.
    TVelqorimIndexDef scratch;
    AdvIndexDefToEngineIndexDef(*AdvIndexDefs[i], scratch, FieldDefs);
    bool changed = false;
    for (int c = 0; c < scratch.ColumnCount(); ++c) {
      TVelqorimIndexColumn& column = scratch.GetIndexColumn(c);
      // Only a positive size on a character or byte column is kept. An integer column given 50
      // goes back to 20, and so does a text column given 0.
      if (column.MaxIndexedSize > 0 && takesLength(column.FieldName)) continue;
      if (column.MaxIndexedSize != DefaultMaxIndexedSize) {
        column.MaxIndexedSize = DefaultMaxIndexedSize;
        changed = true;
      }
    }
    // Written back only after a change, because the round trip rewrites more than the sizes: an
    // index with ixDescending and no DescFields comes back with all its columns listed there and
    // the option gone.
    if (changed) EngineIndexDefToAdvIndexDef(scratch, *AdvIndexDefs[i]);
  }
}

void AdvIndexDefsToIndexDefs(const TVelqorimAdvIndexDefs& AdvIndexDefs, TIndexDefs& IndexDefs) {
  // Indexed sizes and the temporary flag are not passed on to this form.
  IndexDefs.Clear();
  for (int i = 0; i < AdvIndexDefs.Count(); ++i) {
    const TVelqorimAdvIndexDef& Source = *AdvIndexDefs[i];
    TIndexDef* Def = IndexDefs.AddIndexDef();
    Def->Name = Source.Name;
    Def->Fields = Source.Fields;
    Def->DescFields = Source.DescFields;
    Def->CaseInsFields = Source.CaseInsFields;
    Def->Options = Source.Options;
    // Both sides upper-cased: the engine keeps column names as declared.
    const String AllFields = AnsiUpperCase(Trim(Source.Fields));
    // The option is added when the list names the same columns in the same order: Fields "A;B"
    // matches DescFields "a;b" but not "B;A". A partial list is left to DescFields alone.
    if (!AllFields.empty() && AllFields == AnsiUpperCase(Trim(Source.DescFields))) Def->Options |= ixDescending;
    if (!AllFields.empty() && AllFields == AnsiUpperCase(Trim(Source.CaseInsFields)))
      Def->Options |= ixCaseInsensitive;
  }
}

void IndexDefsToAdvIndexDefs(const TIndexDefs& IndexDefs, TVelqorimAdvIndexDefs& AdvIndexDefs) {
  AdvIndexDefs.Clear();
  for (int i = 0; i < IndexDefs.Count(); ++i) {
    const TIndexDef& Source = *IndexDefs[i];
    // Every index arrives as not temporary, and the indexed sizes are left to the default argument
    // of Add.
    AdvIndexDefs.Add(Source.Name, Source.Fields, Source.Options, false, Source.DescFields, Source.CaseInsFields);
  }
}

// ---------------------------------------------------------------------------
// Other routines

TVelqorimConstraintDef* AddConstraintDefFromIndexDef(const TVelqorimIndexDef& IndexDef,
                                                     TVelqorimConstraintDefs& ConstraintDefs) {
  return ConstraintDefs.AddFromIndexDef(IndexDef);
}

// Adds to List without clearing it, and takes commas as well as semicolons: "A, B;C" adds A, B and
// C. An empty entry between separators is kept, which lets a size list skip a column; empty text
// or a separator at the very end adds nothing.
void SplitFieldList(TStrings& List, const String& Text) {
  String Names = Text;
  for (char& c : Names)
    if (c == ',') c = ';';
  size_t Pos = 0;
  while (Pos < Names.size()) {
    size_t End = Names.find(';', Pos);
    if (End == String::npos) End = Names.size();
    List.Add(Trim(std::string_view(Names).substr(Pos, End - Pos)));
    // After the last name Pos is one past the end of the text, which ends the loop.
    Pos = End + 1;
  }
}

// Compares upper-cased names, so letter case does not matter.
bool FieldDefsHasField(const TFieldDefs& FieldDefs, const String& Name) {
  const String Upper = AnsiUpperCase(Name);
  for (int i = 0; i < FieldDefs.Count(); ++i)
    if (AnsiUpperCase(FieldDefs[i]->Name) == Upper) return true;
  return false;
}

// The range is checked before the cast, so that a stored number outside 1 to 3 becomes acaNone
// instead of an enum value without a meaning.
TABSCompressionAlgorithm ToCompressionAlgorithm(int Value) {
  return Value >= 1 && Value <= 3 ? static_cast<TABSCompressionAlgorithm>(Value) : acaNone;
}

void RaiseEngineError(int ResultCode, const String& Text) { throw EVelqorimEngineError(ResultCode, Text); }

// Zero means success and returns; any other code, negative ones included, is thrown as an engine
// error with Text.
void CheckEngineError(int ResultCode, const String& Text) {
  if (ResultCode != 0) RaiseEngineError(ResultCode, Text);
}
