// TVelqorimTable: a stored table as a dataset, with its keys, ranges,
// master-detail link and structure operations.

#include "db/sql/VelqorimTable.h"

#include <cstring>

#include "db/sql/VelqorimMain.h"
#include "db/storage/VelqorimDiskEngine.h"
#include "db/storage/VelqorimLocalEngine.h"
#include "db/support/DAZExcept.h"

// ---------------------------------------------------------------------------
// Construction and properties

TVelqorimTable::TVelqorimTable(TComponent* AOwner)
    : TVelqorimDataSet(AOwner), FMasterLink(std::make_unique<TMasterDataLink>(this)) {
  // Both callbacks capture this, so they are valid only while the table exists; FMasterLink is a
  // member and dies with it. A master move goes to MasterChanged, which rebuilds the range, and a
  // disabled master goes to MasterDisabled, which drops it.
  FMasterLink->OnMasterChange = [this](TDataSet*) { MasterChanged(); };
  FMasterLink->OnMasterDisable = [this](TDataSet*) { MasterDisabled(); };
}

// The table closes here rather than in the base destructor because members are destroyed before
// the base part: GetDataSource dereferences FMasterLink, and overrides of this class are no longer
// reached from a base destructor.
TVelqorimTable::~TVelqorimTable() {
  CloseQuietly();
  FMasterLink->SetDataSource(nullptr);
}

void TVelqorimTable::SetTableName(const String& Value) {
  // While the component is being loaded the name is just stored, with no inactive check and no
  // property event.
  if (ComponentState() & csLoading) {
    FTableName = Value;
    return;
  }
  if (Value == FTableName) return;
  CheckInactive();
  FTableName = Value;
  // The event comes back through this class's DataEvent, which marks the index definitions stale,
  // so the next UpdateIndexDefs reads those of the newly named table.
  DataEvent(dePropertyChange, 0);
}

void TVelqorimTable::SetTemporary(bool Value) {
  CheckInactive();
  FTemporary = Value;
  // A temporary table belongs to the "TEMP" database, so turning the flag on also redirects
  // DatabaseName. Turning it off leaves DatabaseName as it is.
  if (Value) SetDatabaseName("TEMP");
}

void TVelqorimTable::SetMasterSource(TDataSource* Value) {
  // A null source is accepted and unlinks the table. A source that already depends on this table
  // is refused, since each move would otherwise trigger the other side again.
  if (Value != nullptr && IsLinkedTo(Value)) DatabaseError("Circular datalinks are not allowed", this);
  FMasterLink->SetDataSource(Value);
}

void TVelqorimTable::CheckTableName() {
  if (FTableName.empty()) DatabaseError("Missing TableName property", this);
}

bool TVelqorimTable::Exists() {
  if (DatabaseName().empty()) return false;
  try {
    // With a session already there the question costs no open or close of the database; otherwise
    // the database is opened just for the question and closed again.
    if (EngineSession() != nullptr) return EngineSession()->TableExists(FTableName);
    OpenDatabase();
    bool exists = false;
    try {
      exists = EngineSession() != nullptr && EngineSession()->TableExists(FTableName);
    } catch (...) {
      // The close balances the OpenDatabase above even when the lookup fails. An exception from
      // the close itself ends in the outer handler, which also answers false.
      CloseDatabase();
      return false;
    }
    CloseDatabase();
    return exists;
  } catch (...) {
    return false;
  }
}

void TVelqorimTable::DataEvent(TDataEvent Event, intptr_t Info) {
  // The flag is cleared before the inherited handling, so code reached by the event that calls
  // UpdateIndexDefs already gets fresh definitions.
  if (Event == dePropertyChange) IndexDefs().Updated = false;
  TVelqorimDataSet::DataEvent(Event, Info);
}

void TVelqorimTable::DefChanged(TObject* /*Sender*/) { StoreDefs = true; }

// ---------------------------------------------------------------------------
// Cursors

TVelqorimCursor* TVelqorimTable::OpenTableCursor(bool Open) {
  // The unique_ptr frees the cursor if configuring or opening it throws. After release() the
  // caller owns it.
  auto cursor = std::make_unique<TVelqorimLocalCursor>();
  cursor->Session = EngineSession();
  cursor->TableName = FTableName;
  cursor->Exclusive = FExclusive;
  cursor->InMemory = InMemory();
  cursor->Temporary = FTemporary;
  // Either the component's property or a read-only session makes the cursor read-only. The session
  // may be null here, in which case the property alone decides.
  cursor->ReadOnly = ReadOnly() || (EngineSession() != nullptr && EngineSession()->ReadOnly);
  cursor->DisableTempFiles = InMemory() || DisableTempFiles;
  if (!FIgnoreDesignMode) cursor->IsDesignMode = DesignTimeFlag;
  cursor->IsRepairing = FIsRepairing;
  if (Open) {
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    // The engine may have opened the table read-only.
    if (cursor->ReadOnly && !ReadOnly()) SetReadOnly(true);
  }
  return cursor.release();
}

// Used for operations on the table as a whole. The cursor is configured but not opened, because
// the table may not exist yet (CreateTable) or is about to go (DeleteTable). It lives inside the
// try block, so it is freed before the flag is cleared on both paths.
void TVelqorimTable::WithTableCursor(int Flag, const std::function<void(TVelqorimCursor& Cursor)>& Action) {
  UpdateDBFlag(Flag, true);
  try {
    std::unique_ptr<TVelqorimCursor> cursor(OpenTableCursor(false));
    // These two override what OpenTableCursor copied from the properties, so a component set to
    // shared or read-only can still run a structure operation.
    cursor->Exclusive = true;
    cursor->ReadOnly = false;
    // Each of these changes the table: refused while an error has ended the session's transaction.
    const TVelqorimChangeGuard guard(cursor->Session);
    Action(*cursor);
  } catch (...) {
    UpdateDBFlag(Flag, false);
    throw;
  }
  UpdateDBFlag(Flag, false);
}

void TVelqorimTable::WithAnyCursor(int Flag, const std::function<void(TVelqorimCursor& Cursor)>& Action) {
  UpdateDBFlag(Flag, true);
  try {
    if (FHandle != nullptr) {
      // The dataset's own cursor is about to be used, so a pending edit or key entry has to be
      // settled first, and the dataset told that the cursor may no longer stand on its current
      // record.
      CheckBrowseMode();
      CursorPosChanged();
      const TVelqorimChangeGuard guard(FHandle->Session);
      Action(*FHandle);
    } else {
      // While the dataset is closed a cursor is opened for this one action, with the component's
      // own Exclusive and ReadOnly settings, unlike in WithTableCursor.
      std::unique_ptr<TVelqorimCursor> cursor(OpenTableCursor());
      const TVelqorimChangeGuard guard(cursor->Session);
      Action(*cursor);
    }
  } catch (...) {
    UpdateDBFlag(Flag, false);
    throw;
  }
  UpdateDBFlag(Flag, false);
}

void CheckNotInTransaction(const TVelqorimCursor& Cursor, int Code, const char* Operation) {
  // A transaction an error ended is not over until ROLLBACK or COMMIT: nothing goes past it meanwhile.
  const TVelqorimChangeGuard guard(Cursor.Session);
  // Code lets each operation raise its own number with the shared text, for example 20182 for
  // CreateTable and 20183 for DeleteTable.
  if (guard.InTransaction())
    throw EABSException(Code, "Cannot perform '%s' operation on a database in transaction", {String(Operation)});
}

TVelqorimCursor* TVelqorimTable::CreateCursorHandle() {
  CheckTableName();
  // Definitions cached from an earlier open may be out of date; clearing the flag makes
  // UpdateIndexDefs below read them from the cursor being opened.
  IndexDefs().Updated = false;
  TVelqorimCursor* cursor = FExternalHandle != nullptr ? FExternalHandle : OpenTableCursor();
  // FHandle is set before the method returns so that UpdateIndexDefs and ResolveIndexName read
  // through this cursor instead of opening a second one, which could clash with an exclusive open.
  FHandle = cursor;
  try {
    UpdateIndexDefs();
    const String name = ResolveIndexName(FIndexName, FFieldsIndex);
    if (!name.empty()) cursor->SetIndexName(name);
  } catch (...) {
    FHandle = nullptr;
    // An external handle belongs to whoever supplied it, so a failed open deletes just the cursor
    // made here. FHandle is cleared first so that nothing keeps a dangling pointer.
    if (cursor != FExternalHandle) delete cursor;
    throw;
  }
  return cursor;
}

void TVelqorimTable::InternalInitFieldDefs() {
  // An open dataset reads the definitions from its own cursor; a closed one opens a temporary
  // cursor, which is freed before flag 4 is cleared.
  if (FHandle != nullptr) {
    TVelqorimDataSet::InternalInitFieldDefs();
    return;
  }
  UpdateDBFlag(4, true);
  try {
    CheckTableName();
    std::unique_ptr<TVelqorimCursor> cursor(OpenTableCursor());
    LoadFieldDefs(*cursor);
  } catch (...) {
    UpdateDBFlag(4, false);
    throw;
  }
  UpdateDBFlag(4, false);
}

void TVelqorimTable::UpdateIndexDefs() {
  // Updated makes this a cache: repeated calls cost nothing until the flag is cleared, as a
  // property change, an open, AddIndex and the index deletions do.
  if (IndexDefs().Updated) return;
  UpdateDBFlag(5, true);
  try {
    auto fill = [this](TVelqorimCursor& Cursor) {
      // The definitions pass from the engine's form to the advanced form and from there to the
      // framework's form. The restructure set is replaced as well, so changes prepared in
      // FRestructureIndexDefs are lost when a refresh happens after them.
      EngineIndexDefsToAdvIndexDefs(Cursor.GetIndexDefs(), FAdvIndexDefs);
      AdvIndexDefsToIndexDefs(FAdvIndexDefs, IndexDefs());
      FRestructureIndexDefs.Assign(FAdvIndexDefs);
    };
    if (FHandle != nullptr) {
      fill(*FHandle);
    } else {
      CheckTableName();
      std::unique_ptr<TVelqorimCursor> cursor(OpenTableCursor());
      fill(*cursor);
    }
    // Set last, so a failed read leaves the cache marked stale and the next call tries again.
    IndexDefs().Updated = true;
  } catch (...) {
    UpdateDBFlag(5, false);
    throw;
  }
  UpdateDBFlag(5, false);
}

// Turns the property value into an index name. An empty value stays empty without loading
// definitions; with FieldsIndex the value is a field list such as "City;Name" and the index
// covering it supplies the name.
String TVelqorimTable::ResolveIndexName(const String& Name, bool FieldsIndex) {
  if (Name.empty()) return String();
  UpdateIndexDefs();
  if (!FieldsIndex) return Name;
  return IndexDefs().FindIndexForFields(Name)->Name;
}

void TVelqorimTable::SetIndex(const String& Value, bool FieldsIndex) {
  if (Active()) CheckBrowseMode();
  // FIndexName holds either an index name or a field list, so both the text and the flag must
  // match before the call can be skipped.
  if (Value == FIndexName && FieldsIndex == FFieldsIndex) return;
  if (Active()) {
    // On an open table the switch comes before the properties are stored, so a name that cannot be
    // resolved or switched to leaves IndexName and IndexFieldNames as they were.
    const String name = ResolveIndexName(Value, FieldsIndex);
    SwitchToIndex(name);
    // The link range is written into the fields of the current index, so after a switch it has to
    // be rebuilt from the master's values for the new index.
    CheckMasterRange();
  }
  FIndexName = Value;
  FFieldsIndex = FieldsIndex;
  // The rows are reloaded last, when both the new order and the new link range are in force.
  if (Active()) Resync(0);
}

// ---------------------------------------------------------------------------
// Structure

void TVelqorimTable::ValidateAdvFieldDefs() {
  // Runs before the engine is asked for anything, and the first bad definition ends it. The number
  // reported for an unnamed field is the zero-based position in the list.
  for (int i = 0; i < FAdvFieldDefs.Count(); ++i) {
    const TVelqorimAdvFieldDef& def = *FAdvFieldDefs[i];
    if (def.Name.empty())
      throw EABSException(30499, "Missing field name. FieldNo=%d, table '%s'", {i, FTableName});
    const TABSAdvancedFieldType t = def.DataType;
    const bool sized = t == aftChar || t == aftString || t == aftWideChar || t == aftWideString || t == aftGuid ||
                       t == aftBytes || t == aftVarBytes;
    if (sized && def.Size <= 0)
      throw EABSException(30453, "Cannot create table '%s' with field: %s %s(%d)",
                          {FTableName, def.Name, BaseFieldTypeToSQLName(AdvancedFieldTypeToBaseFieldType(t)),
                           def.Size});
    // The mode matters only with a compression algorithm: mode 0 passes with acaNone, while with
    // another algorithm 0 and 10 are refused and 1 to 9 accepted.
    if (IsBlobAdvancedFieldType(t) && def.BLOBCompressionAlgorithm != acaNone &&
        (def.BLOBCompressionMode == 0 || def.BLOBCompressionMode > 9))
      throw EABSException(20257,
                          "Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. Cannot create "
                          "table '%s'",
                          {def.Name, FTableName});
  }
}

// Builds one agreed set of definitions from persistent fields, FieldDefs and the advanced
// definitions, then converts it to the engine's form. The component's own definition lists are
// updated along the way, so they describe the table that is created.
void TVelqorimTable::CreateTable() {
  CheckInactive();
  CheckTableName();
  WithTableCursor(3, [this](TVelqorimCursor& Cursor) {
    Cursor.DisableTempFiles = InMemory() || DisableTempFiles;
    // Persistent data fields without a definition describe columns too.
    for (int i = 0; i < Fields().Count(); ++i) {
      TField* f = Fields()[i];
      // Calculated and lookup fields have no stored column, and a field already defined must not
      // be added twice.
      if (f->FieldKind != fkData || FieldDefs().IndexOf(f->FieldName) >= 0) continue;
      FieldDefs().Add(f->FieldName, f->DataType(), f->Size(), f->Required);
    }
    // The advanced definitions win when there are some, and FieldDefs is then derived from them;
    // otherwise the derivation runs the other way. Since this fills FAdvFieldDefs, a second
    // CreateTable on the same component takes the first branch no more. Indexes follow the same
    // rule below.
    if (FAdvFieldDefs.Count() == 0) {
      for (int i = 0; i < FieldDefs().Count(); ++i)
        if (FieldDefs()[i]->DataType == ftGuid) FieldDefs()[i]->Size = 38;
      FieldDefsToAdvFieldDefs(FieldDefs(), FAdvFieldDefs);
      ValidateAdvFieldDefs();
    } else {
      // Normalizing comes before validation here, so the checks see the definitions in the form in
      // which they will be used.
      NormalizeAdvFieldDefs(FAdvFieldDefs);
      ValidateAdvFieldDefs();
      AdvFieldDefsToFieldDefs(FAdvFieldDefs, FieldDefs());
    }
    if (FAdvIndexDefs.Count() == 0)
      IndexDefsToAdvIndexDefs(IndexDefs(), FAdvIndexDefs);
    else
      AdvIndexDefsToIndexDefs(FAdvIndexDefs, IndexDefs());
    AdjustIndexColumnSizes(FAdvIndexDefs, FAdvFieldDefs, FieldDefs());
    TVelqorimFieldDefs fields;
    TVelqorimIndexDefs indexes;
    TVelqorimConstraintDefs constraints;
    // The indexes are converted first because the field conversion takes the engine index list as
    // an argument.
    AdvIndexDefsToEngineIndexDefs(FAdvIndexDefs, indexes, FieldDefs());
    AdvFieldDefsToEngineFieldDefs(FAdvFieldDefs, indexes, fields, constraints);
    CheckNotInTransaction(Cursor, 20182, "CreateTable");
    Cursor.CreateTable(fields, indexes, constraints);
  });
}

void TVelqorimTable::DeleteTable() {
  // Unlike the other whole-table operations, which refuse an active dataset, this one closes it
  // itself.
  if (Active()) Close();
  CheckTableName();
  WithTableCursor(3, [this](TVelqorimCursor& Cursor) {
    CheckNotInTransaction(Cursor, 20183, "DeleteTable");
    Cursor.DeleteTable();
  });
}

void TVelqorimTable::EmptyTable() {
  CheckInactive();
  WithTableCursor(3, [](TVelqorimCursor& Cursor) { Cursor.EmptyTable(); });
}

void TVelqorimTable::RenameTable(const String& NewTableName) {
  CheckInactive();
  CheckTableName();
  WithTableCursor(3, [&](TVelqorimCursor& Cursor) {
    CheckNotInTransaction(Cursor, 20181, "RenameTable");
    Cursor.RenameTable(NewTableName);
  });
  // Reached only when the engine has renamed the table; after a failure the component still names
  // the old one.
  FTableName = NewTableName;
}

void TVelqorimTable::RenameField(const String& FieldName, const String& NewFieldName) {
  CheckInactive();
  const bool exclusive = FExclusive;
  // The field is renamed through the dataset's own cursor, so the property is raised to exclusive
  // for this open. Both exits close the table before putting the old value back.
  FExclusive = true;
  try {
    Open();
    CheckNotInTransaction(*FHandle, 20179, "RenameField");
    FHandle->RenameField(FieldName, NewFieldName);
  } catch (...) {
    Close();
    FExclusive = exclusive;
    throw;
  }
  Close();
  FExclusive = exclusive;
}

void TVelqorimTable::AddIndex(const String& Name, const String& Fields, TIndexOptions Options,
                              const String& DescFields, const String& CaseInsFields) {
  // FillEngineIndexDef resolves the column names against FieldDefs, so these must be loaded before
  // the index is described.
  FieldDefs().Update();
  WithAnyCursor(5, [&](TVelqorimCursor& Cursor) {
    if (Name.empty()) throw EABSException(20046, "Invalid index name '%s'", {String()});
    if (Fields.empty()) throw EABSException(20047, "Cannot find index field '%s'", {String()});
    CheckNotInTransaction(Cursor, 20175, "AddIndex");
    TVelqorimIndexDef def;
    FillEngineIndexDef(def, Name, Fields, FieldDefs(), String(), CaseInsFields, DescFields, false, Options);
    // Re-reading the definitions must not shrink an open dataset's buffers.
    const int32_t bufferSize = Cursor.RecordBufferSize;
    Cursor.InternalInitFieldDefs();
    // A temporary cursor has no dataset buffers depending on its size, so the old size is put back
    // only for the dataset's own cursor.
    if (&Cursor == FHandle) Cursor.RecordBufferSize = bufferSize;
    ChangeIndexesExclusively(Cursor, [&] { Cursor.AddIndex(def); });
  });
  // The new index is not in the cached definitions, so the next UpdateIndexDefs must read them
  // again.
  IndexDefs().Updated = false;
}

void ChangeIndexesExclusively(TVelqorimCursor& Cursor, const std::function<void()>& Change) {
  // A failed lock raises before the try block, so the unlock below is never run for a lock that
  // was not obtained.
  if (!Cursor.LockTable(ltX, RetryConfig().OpenTableTryCount, RetryConfig().OpenTableDelayMS, true))
    throw EABSException(20228, "Cannot access table '%s' in exclusive mode. Table is open by another user",
                        {Cursor.TableName});
  try {
    Change();
  } catch (...) {
    Cursor.UnlockTable(ltX, false);
    throw;
  }
  Cursor.UnlockTable(ltX, false);
}

void TVelqorimTable::DeleteIndex(const String& Name) {
  WithAnyCursor(5, [&](TVelqorimCursor& Cursor) {
    CheckNotInTransaction(Cursor, 20177, "DeleteIndex");
    const int32_t bufferSize = Cursor.RecordBufferSize;
    Cursor.InternalInitFieldDefs();
    // As in AddIndex, the open dataset keeps the record buffer size its buffers were allocated
    // with.
    if (&Cursor == FHandle) Cursor.RecordBufferSize = bufferSize;
    ChangeIndexesExclusively(Cursor, [&] { Cursor.DeleteIndex(Name); });
  });
  IndexDefs().Updated = false;
}

void TVelqorimTable::DeleteAllIndexes() {
  WithAnyCursor(5, [&](TVelqorimCursor& Cursor) {
    CheckNotInTransaction(Cursor, 20178, "DeleteAllIndexes");
    const int32_t bufferSize = Cursor.RecordBufferSize;
    Cursor.InternalInitFieldDefs();
    if (&Cursor == FHandle) Cursor.RecordBufferSize = bufferSize;
    ChangeIndexesExclusively(Cursor, [&] { Cursor.DeleteAllIndexes(); });
  });
  IndexDefs().Updated = false;
}

// ---------------------------------------------------------------------------
// Keys

void TVelqorimTable::SetKeyBuffer(TVelqorimKeyIndex Index, bool Clear) {
  if (FHandle == nullptr) NilPointer(10286);
  CheckBrowseMode();
  FKeyBuffer = KeyBuffer(Index);
  // The key as it was before editing goes to kiSave, from where PostKeyBuffer(false) restores it
  // on Cancel. This must happen before the optional clearing, or SetKey followed by Cancel would
  // lose the old key.
  std::memcpy(KeyBuffer(kiSave), FKeyBuffer, static_cast<size_t>(FHandle->KeyBufferSize));
  if (Clear) InitKeyBuffer(FKeyBuffer);
  SetState(dsSetKey);
  // The dataset's modified flag now stands for the key buffer; PostKeyBuffer writes it back into
  // the buffer on commit.
  SetModified(KeyModified(FKeyBuffer));
  DataEvent(deDataSetChange, 0);
}

void TVelqorimTable::PostKeyBuffer(bool Commit) {
  if (FHandle == nullptr) NilPointer(10288);
  // Lets linked controls hand over pending input while the set-key state still directs field
  // writes to the key buffer.
  DataEvent(deCheckBrowseMode, 0);
  if (Commit)
    SetKeyModified(FKeyBuffer, Modified());
  else
    std::memcpy(FKeyBuffer, KeyBuffer(kiSave), static_cast<size_t>(FHandle->KeyBufferSize));
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

void TVelqorimTable::Post() {
  TVelqorimDataSet::Post();
  // The inherited call handles record edits; a dataset still in set-key state afterwards was
  // editing a key, which is committed here.
  if (State() == dsSetKey) PostKeyBuffer(true);
}

void TVelqorimTable::Cancel() {
  TVelqorimDataSet::Cancel();
  if (State() == dsSetKey) PostKeyBuffer(false);
}

void TVelqorimTable::CheckSetKeyMode() {
  if (State() != dsSetKey) DatabaseError("Dataset not in edit or insert mode", this);
}

bool TVelqorimTable::KeyExclusive() {
  if (FHandle == nullptr) NilPointer(10282);
  CheckSetKeyMode();
  return TVelqorimDataSet::KeyExclusive(FKeyBuffer);
}

void TVelqorimTable::SetKeyExclusive(bool Value) {
  if (FHandle == nullptr) NilPointer(10283);
  CheckSetKeyMode();
  TVelqorimDataSet::SetKeyExclusive(FKeyBuffer, Value);
}

int TVelqorimTable::KeyFieldCount() {
  if (FHandle == nullptr) NilPointer(10284);
  CheckSetKeyMode();
  return KeyFieldCountOf(FKeyBuffer);
}

void TVelqorimTable::SetKeyFieldCount(int Value) {
  if (FHandle == nullptr) NilPointer(10285);
  CheckSetKeyMode();
  SetKeyFieldCountOf(FKeyBuffer, Value);
}

// Writes a key without the user's set-key cycle: FKeyBuffer is pointed at the wanted buffer,
// Assign fills the index fields one by one, and restore puts everything back even when a
// conversion throws.
void TVelqorimTable::WriteKey(TVelqorimKeyIndex Index, int FieldCount, const std::function<void(int I)>& Assign) {
  // Field writes go to the key buffer in a passing set-key state; the
  // framework's state, modified flag and edited key come back afterwards.
  struct TRestore {
    TVelqorimTable& T;
    const TDataSetState State;
    uint8_t* const Key;
    const bool Modified;
    ~TRestore() {
      T.FKeyBuffer = Key;
      T.RestoreState(State);
      T.SetModified(Modified);
    }
  } restore{*this, SetTempState(dsSetKey), FKeyBuffer, Modified()};
  FKeyBuffer = KeyBuffer(Index);
  InitKeyBuffer(FKeyBuffer);
  SetKeyModified(FKeyBuffer, true);
  for (int i = 0; i < FieldCount; ++i) Assign(i);
  // The count records how many leading index fields were given. On a three-field index, two values
  // store 2, and a later search or range compares just those two.
  SetKeyFieldCountOf(FKeyBuffer, FieldCount);
}

void TVelqorimTable::SetKeyFields(TVelqorimKeyIndex Index, const std::vector<Variant>& Values) {
  if (FHandle == nullptr) NilPointer(10289);
  if (IndexFieldCount() == 0) DatabaseError("No index currently active", this);
  WriteKey(Index, static_cast<int>(Values.size()),
           [&](int I) { IndexField(I)->SetAsVariant(Values[static_cast<size_t>(I)]); });
}

bool TVelqorimTable::GotoKey() {
  if (FHandle == nullptr) NilPointer(10290);
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  uint8_t* key = KeyBuffer(kiLookup);
  FHandle->KeyBuffer = key;
  const int count = KeyFieldCountOf(key);
  // A count of 0 means none was set, and the whole index key is compared. With a count of 1 on an
  // index of three fields, the first field alone has to match.
  FHandle->KeyFieldCount = count != 0 ? count : IndexFieldCount();
  // On a miss the rows are not resynchronized and the after-scroll notification is not sent.
  if (!FHandle->FindKey(scEqual)) return false;
  WithSharedLock([this] { Resync(rmExact | rmCenter); });
  DoAfterScroll();
  return true;
}

void TVelqorimTable::GotoNearest() {
  if (FHandle == nullptr) NilPointer(10291);
  CheckBrowseMode();
  CursorPosChanged();
  uint8_t* key = KeyBuffer(kiLookup);
  FHandle->KeyBuffer = key;
  const int count = KeyFieldCountOf(key);
  FHandle->KeyFieldCount = count != 0 ? count : IndexFieldCount();
  // With keys 10, 20 and 30, searching 20 stops at 20, or at 30 when the key is exclusive.
  // Searching 35 finds nothing, and the cursor goes to the last record instead.
  const bool found = FHandle->FindKey(TVelqorimDataSet::KeyExclusive(key) ? scGreater : scGreaterEqual);
  if (!found) FHandle->InternalLast();
  // Without a match the exact flag is left out, since no record has to be hit precisely.
  WithSharedLock([&] { Resync(found ? rmExact | rmCenter : rmCenter); });
}

bool TVelqorimTable::FindKey(const std::vector<Variant>& KeyValues) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, KeyValues);
  return GotoKey();
}

void TVelqorimTable::FindNearest(const std::vector<Variant>& KeyValues) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, KeyValues);
  GotoNearest();
}

// ---------------------------------------------------------------------------
// Ranges

bool TVelqorimTable::SetCursorRange() {
  if (FHandle == nullptr) NilPointer(10296);
  uint8_t* start = KeyBuffer(kiRangeStart);
  uint8_t* end = KeyBuffer(kiRangeEnd);
  uint8_t* curStart = KeyBuffer(kiCurRangeStart);
  uint8_t* curEnd = KeyBuffer(kiCurRangeEnd);
  // The buffers are compared byte by byte below, so leftovers in string fields must be cleared
  // first or two equal ranges could look different.
  for (uint8_t* b : {start, curStart, end, curEnd}) FHandle->ClearStringFieldsGarbage(b);
  const size_t size = static_cast<size_t>(FHandle->KeyBufferSize);
  // The kiCurRange buffers hold the range in force. When neither bound differs the cursor is left
  // alone, and ApplyRange then does not move to the first record.
  if (std::memcmp(start, curStart, size) == 0 && std::memcmp(end, curEnd, size) == 0) return false;
  std::memcpy(curStart, start, size);
  std::memcpy(curEnd, end, size);
  // The cursor reads the copies, so editing the range keys later changes
  // nothing until the range is applied again.
  const int startCount = KeyFieldCountOf(curStart);
  const int endCount = KeyFieldCountOf(curEnd);
  // A bound whose key was never modified is passed as null, leaving that side open. Each side has
  // its own field count, with 0 again meaning the whole index key.
  FHandle->ApplyRange(KeyModified(curStart) ? curStart : nullptr, KeyModified(curEnd) ? curEnd : nullptr,
                      startCount != 0 ? startCount : IndexFieldCount(), endCount != 0 ? endCount : IndexFieldCount(),
                      TVelqorimDataSet::KeyExclusive(curStart), TVelqorimDataSet::KeyExclusive(curEnd));
  return true;
}

void TVelqorimTable::ApplyRange() {
  CheckBrowseMode();
  if (SetCursorRange()) WithSharedLock([this] { First(); });
}

void TVelqorimTable::CancelRange() {
  CheckBrowseMode();
  // The cursor is first brought to the dataset's current record, so that the resync after removing
  // the range starts from that record.
  UpdateCursorPos();
  if (ResetCursorRange()) WithSharedLock([this] { Resync(0); });
}

void TVelqorimTable::SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues) {
  CheckBrowseMode();
  // On an index over A and B, values {10} and {20} store a field count of 1 in both keys, so the
  // range is bounded by A alone.
  SetKeyFields(kiRangeStart, StartValues);
  SetKeyFields(kiRangeEnd, EndValues);
  ApplyRange();
}

// ---------------------------------------------------------------------------
// Master-detail

void TVelqorimTable::SetLinkRanges(const std::vector<TField*>& MasterFields) {
  if (FHandle == nullptr) NilPointer(10299);
  WriteKey(kiRangeStart, static_cast<int>(MasterFields.size()),
           [&](int I) { IndexField(I)->Assign(MasterFields[static_cast<size_t>(I)]); });
  // Equal start and end keys select the detail rows whose leading index fields match the master's
  // values. The copy takes over the start key's field count and flags too.
  std::memcpy(KeyBuffer(kiRangeEnd), KeyBuffer(kiRangeStart), static_cast<size_t>(FHandle->KeyBufferSize));
}

void TVelqorimTable::CheckMasterRange() {
  // Called before the rows are read (PrepareCursor) and after an index switch. It sets the
  // cursor's range without moving to the first record, which is left to the callers; MasterChanged
  // goes through ApplyRange instead.
  if (FMasterLink->Active() && !FMasterLink->Fields().empty()) {
    SetLinkRanges(FMasterLink->Fields());
    SetCursorRange();
  }
}

void TVelqorimTable::MasterChanged() {
  CheckBrowseMode();
  SetLinkRanges(FMasterLink->Fields());
  ApplyRange();
}

void TVelqorimTable::MasterDisabled() { CancelRange(); }

void TVelqorimTable::DoOnNewRecord() {
  if (FMasterLink->Active() && !FMasterLink->Fields().empty()) {
    const std::vector<TField*>& master = FMasterLink->Fields();
    // Bounded by both lists: with three master fields and an index of two, the first two are
    // copied. This makes a new detail record fall inside the link range, and it precedes the
    // inherited call so that code run there already sees the link values.
    for (size_t i = 0; i < master.size() && static_cast<int>(i) < IndexFieldCount(); ++i)
      IndexField(static_cast<int>(i))->Assign(master[i]);
  }
  TVelqorimDataSet::DoOnNewRecord();
  WriteBlobDefaults();
}

// BLOB columns with a stored default start with it in a new record.
void TVelqorimTable::WriteBlobDefaults() {
  if (FHandle == nullptr) return;
  for (int i = 0; i < FHandle->FieldDefs.Count(); ++i) {
    TVelqorimFieldDef* def = FHandle->FieldDefs[i];
    if (!IsBlobBaseFieldType(def->BaseFieldType) || def->DefaultValue.IsNull()) continue;
    // Field numbers start at 1 while the definitions start at 0. A column may have no field
    // component in the dataset, and it is then skipped.
    TField* field = Fields().FieldByNumber(i + 1);
    if (field == nullptr || !field->IsBlob()) continue;
    // Text in the column's width (a WIDEMEMO's 16-bit units), as an INSERT
    // stores it; binary data as it is.
    TABSVariant bytes;
    def->GetBlobDefault(bytes);
    // A text default is converted to the column's own character width before its bytes are
    // written; a binary default must not go through that conversion.
    if (bytes.DataType() != bftBlob) bytes.Cast(def->BaseFieldType == bftWideClob ? bftWideClob : bftClob);
    TVelqorimBLOBStream s(static_cast<TBlobField*>(field), bmWrite);
    s.Write(bytes.pData(), static_cast<int64_t>(bytes.DataSize()));
  }
}

// ---------------------------------------------------------------------------
// Other operations

int64_t TVelqorimTable::LastAutoincValue(int FieldIndex) {
  CheckActive();
  return FHandle->LastAutoincValue(FieldIndex);
}

int64_t TVelqorimTable::LastAutoincValue(const String& FieldName) {
  return LastAutoincValue(Fields().IndexOf(FieldByName(FieldName)));
}

String TVelqorimTable::FindOrCreateIndex(TStringList& FieldNamesList, TStringList& AscDescList,
                                         TStringList& CaseSensitivityList, bool& IsCreated) {
  if (FHandle == nullptr) NilPointer(10311);
  return FHandle->FindOrCreateIndex(FieldNamesList, AscDescList, CaseSensitivityList, IsCreated);
}

bool TVelqorimTable::IndexExists(TStringList& FieldNamesList, TStringList& AscDescList,
                                 TStringList& CaseSensitivityList) {
  if (FHandle == nullptr) NilPointer(10514);
  return FHandle->IndexExists(FieldNamesList, AscDescList, CaseSensitivityList);
}

void TVelqorimTable::ApplyDistinct(TStringList& FieldNamesList, TStringList& AscDescList,
                                   TStringList& CaseSensitivityList) {
  if (FHandle == nullptr) NilPointer(10319);
  FHandle->ApplyDistinct(FieldNamesList, AscDescList, CaseSensitivityList);
  // The engine has chosen the index, so the component's property is brought into line with the
  // cursor.
  SetIndexName(FHandle->IndexName());
}

void TVelqorimTable::ApplyDistinct(TVelqorimTable& DataSet) {
  if (FHandle == nullptr || DataSet.FHandle == nullptr) NilPointer(10319);
  // The other cursor's index is adopted first, because the distinct field count copied next refers
  // to that index's fields.
  SetIndexName(DataSet.FHandle->IndexName());
  FHandle->DistinctFieldCount = DataSet.FHandle->DistinctFieldCount;
  FHandle->DisableRecordBitmap();
}

void TVelqorimTable::OpenForRepair() {
  UpdateDBFlag(11, true);
  // OpenTableCursor copies this flag into the cursor. It is cleared on both exits so that later
  // opens are ordinary ones.
  FIsRepairing = true;
  try {
    std::unique_ptr<TVelqorimCursor> cursor(OpenTableCursor());
  } catch (...) {
    FIsRepairing = false;
    UpdateDBFlag(11, false);
    throw;
  }
  FIsRepairing = false;
  UpdateDBFlag(11, false);
}

void TVelqorimTable::PSSetParams(TParams* AParams) {
  if (AParams != nullptr && AParams->Count() > 0) {
    Open();
    auto assign = [&] {
      for (int i = 0; i < AParams->Count(); ++i) {
        TParam* p = (*AParams)[i];
        // An unnamed parameter is matched by position: the parameter at i goes to index field i. A
        // named one is looked up by field name.
        TField* f = p->Name.empty() ? IndexField(i) : FieldByName(p->Name);
        f->SetAsVariant(p->Value());
      }
    };
    SetRangeStart();
    // The same values are written into the start key and then the end key, which narrows the table
    // to the records with that key.
    assign();
    SetRangeEnd();
    assign();
    ApplyRange();
  } else if (Active()) {
    CancelRange();
  }
  // The framework's reset only: reopening would drop the range just set.
  TDataSet::PSReset();
}

String TVelqorimTable::PSGetKeyFields() {
  if (!Exists()) return String();
  UpdateIndexDefs();
  FieldDefs().Update();
  for (int i = 0; i < IndexDefs().Count(); ++i) {
    TIndexDef* def = IndexDefs()[i];
    // The first primary or unique index in list order wins, provided its fields are all known;
    // when no field definitions are loaded that check is waived.
    if (!(def->Options & (ixPrimary | ixUnique))) continue;
    TStringList fields;
    SplitFieldList(fields, def->Fields);
    bool all = true;
    for (int f = 0; f < fields.Count(); ++f) all = all && FieldDefs().IndexOf(fields[f]) >= 0;
    if (all || FieldDefs().Count() == 0) return def->Fields;
  }
  // Without such an index all columns together identify a row, joined as in "A;B;C".
  String names;
  for (int i = 0; i < FieldDefs().Count(); ++i) names += (i > 0 ? ";" : "") + FieldDefs()[i]->Name;
  return names;
}

TIndexDef* TVelqorimTable::PSGetDefaultOrder() {
  UpdateIndexDefs();
  TIndexDef* found = nullptr;
  if (!IndexName().empty() && IndexDefs().IndexOf(IndexName()) >= 0)
    found = IndexDefs().Find(IndexName());
  else if (!IndexFieldNames().empty())
    found = IndexDefs().GetIndexForFields(IndexFieldNames(), false);
  // Without an explicitly chosen index, a primary one is preferred to a unique one wherever they
  // stand in the list; the found == nullptr test ends both loops.
  for (TIndexOptions kind : {ixPrimary, ixUnique})
    for (int i = 0; found == nullptr && i < IndexDefs().Count(); ++i)
      if (IndexDefs()[i]->Options & kind) found = IndexDefs()[i];
  if (found == nullptr) return nullptr;
  // The caller gets a copy of its own to free, so a later refresh of IndexDefs cannot invalidate
  // it. Null means that no index qualified.
  auto* copy = new TIndexDef;
  copy->Assign(found);
  return copy;
}

TIndexDefs* TVelqorimTable::PSGetIndexDefs(TIndexOptions IndexTypes) {
  UpdateIndexDefs();
  return GetIndexDefs(&IndexDefs(), IndexTypes);
}
