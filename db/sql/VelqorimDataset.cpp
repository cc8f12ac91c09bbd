// TVelqorimDataSet: the framework's record operations as cursor operations.

#include "db/sql/VelqorimDataset.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "db/sql/VelqorimExpressions.h"
#include "db/sql/VelqorimMain.h"
#include "db/storage/VelqorimDiskEngine.h"
#include "db/storage/VelqorimLocalEngine.h"
#include "db/support/DAZExcept.h"
#include "db/support/DAZMemory.h"

// Turns the framework's dataset calls into moves, reads and writes on one engine cursor, FHandle,
// which exists between OpenCursor and CloseCursor. Record buffers carry, at the cursor's
// BookmarkOffset, a six-byte record id and a flag byte; the id is what lets the cursor be put back
// on a row the framework shows. Engine calls work on the cursor's CurrentRecordBuffer, so methods
// point it at the right buffer first, and helper guards restore buffer and position after a
// detour. Field access picks its buffer by dataset state, which filters, Locate and Lookup use by
// switching the state for a moment. The database is held by a set of flag bits and closes when the
// last bit is cleared.
TVelqorimDatabaseHooks VelqorimDatabaseHooks;
std::function<void(TObject* Sender)> VelqorimHandleException;
// Empty until something installs it; PSExecuteStatement raises an error while it is.
std::function<int(TVelqorimDataSet& DataSet, const String& SQL, TParams* Params)>
    TVelqorimDataSet::ExecuteStatementHook;

namespace {

// The id is four bytes of page number followed by two bytes of item number, copied with memcpy
// because its place in a record buffer need not be aligned. WriteRecordID has to keep the same
// layout.
TABSPageItemID ReadRecordID(const uint8_t* Place) {
  TABSPageItemID id{-1, 0};
  std::memcpy(&id.PageNo, Place, 4);
  std::memcpy(&id.PageItemNo, Place + 4, 2);
  return id;
}

// Writes six bytes and leaves the flag byte that follows them to the caller.
void WriteRecordID(uint8_t* Place, TABSPageItemID Id) {
  std::memcpy(Place, &Id.PageNo, 4);
  std::memcpy(Place + 4, &Id.PageItemNo, 2);
}

// Keeps the cursor's position while it visits another record.
class TPositionGuard {
 public:
  // The position is saved on construction and put back by the destructor, so an exception during
  // the visit restores it too. The guard must not outlive the cursor.
  explicit TPositionGuard(TVelqorimCursor& Cursor) : FCursor(Cursor), FPos(Cursor.SavePosition()) {}
  ~TPositionGuard() {
    FCursor.RestorePosition(FPos);
    FCursor.FreePosition(FPos);
  }
  TPositionGuard(const TPositionGuard&) = delete;
  TPositionGuard& operator=(const TPositionGuard&) = delete;
  // Stands the cursor on the record whose id the buffer holds.
  void GoTo(const uint8_t* Buffer) {
    // Both end marks are cleared together with setting the id, as InternalGotoBookmark does,
    // because the cursor now stands on a given row and not at an end.
    FCursor.FirstPosition = false;
    FCursor.LastPosition = false;
    FCursor.CurrentRecordID = ReadRecordID(Buffer + FCursor.BookmarkOffset);
  }

 private:
  TVelqorimCursor& FCursor;
  void* FPos;
};

// Lends the cursor another record buffer and takes its own back.
class TBufferGuard {
 public:
  // Redirects the cursor's pointer and owns no memory: the lent buffer must stay allocated until
  // the guard ends, and the earlier pointer then comes back even on an exception.
  TBufferGuard(TVelqorimCursor& Cursor, uint8_t* Buffer) : TBufferGuard(Cursor.CurrentRecordBuffer, Buffer) {}
  // Lends another of the cursor's buffers (an edit's starting copy).
  TBufferGuard(uint8_t*& Slot, uint8_t* Buffer) : FSlot(Slot), FSaved(Slot) { Slot = Buffer; }
  ~TBufferGuard() { FSlot = FSaved; }
  TBufferGuard(const TBufferGuard&) = delete;
  TBufferGuard& operator=(const TBufferGuard&) = delete;

 private:
  // A reference to the cursor's own pointer member, so the destructor writes the old value into
  // the cursor itself.
  uint8_t*& FSlot;
  uint8_t* FSaved;
};

// A record buffer of the cursor for the length of a search.
class TScratchRecord {
 public:
  // The cursor that allocates the buffer also frees it, so the cursor has to stay alive for the
  // length of the search.
  explicit TScratchRecord(TVelqorimCursor& Cursor) : FCursor(Cursor), FBuffer(Cursor.AllocateRecordBuffer()) {}
  ~TScratchRecord() { FCursor.FreeRecordBuffer(FBuffer); }
  TScratchRecord(const TScratchRecord&) = delete;
  TScratchRecord& operator=(const TScratchRecord&) = delete;
  uint8_t* Get() const { return FBuffer; }

 private:
  TVelqorimCursor& FCursor;
  uint8_t* FBuffer;
};

// Date counts days shifted by ABSDateDelta and Time counts milliseconds within the day. A Date of
// ABSDateDelta + 2 with a Time of a quarter of ABSMSecsPerDay gives 2.25.
TDateTime EngineDateTimeToDateTime(const TABSDateTime& Value) {
  return static_cast<double>(Value.Date) - ABSDateDelta + static_cast<double>(Value.Time) / ABSMSecsPerDay;
}

TABSDateTime DateTimeToEngineDateTime(TDateTime Value) {
  const double days = std::floor(Value);
  TABSDateTime r;
  int64_t ms = std::llrint((Value - days) * ABSMSecsPerDay);
  int64_t date = static_cast<int64_t>(days) + ABSDateDelta;
  // Rounding to whole milliseconds can reach a full day. For 5.999999999999 the time rounds up to
  // ABSMSecsPerDay, and the carry makes it day 6 with time 0 instead of an out-of-range time on
  // day 5.
  if (ms >= ABSMSecsPerDay) {
    ms -= ABSMSecsPerDay;
    ++date;
  }
  r.Date = static_cast<int32_t>(date);
  r.Time = static_cast<int32_t>(ms);
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Conversions

TABSVarData VariantToVarData(const Variant& Value) {
  TABSVarData r;
  if (Value.IsNull()) {
    r.VType = varNull;
  } else if (Value.IsString()) {
    r.VType = varUString;
    r.VOleStr = UTF8ToUTF16(Value.AsString());
  } else if (Value.IsNumeric()) {
    const double d = Value.AsFloat();
    // Whole numbers travel as integers, so 3.0 becomes the integer 3 while 3.5 stays a double. The
    // 9.2e18 limit lies just under 2^63, which keeps the integer from overflowing; infinities and
    // NaN fail the test and stay doubles. The value is read with AsInt64 and not taken from d,
    // because a double cannot hold every integer above 2^53.
    if (d == std::trunc(d) && std::fabs(d) < 9.2e18) {
      r.VType = varInt64;
      r.VInteger = Value.AsInt64();
    } else {
      r.VType = varDouble;
      r.VDouble = d;
    }
  } else if (Value.IsBytes()) {
    const auto bytes = Value.AsBytes();
    r.VType = varString;
    // The whole range is assigned, so a zero byte inside the data does not cut it short.
    r.VString.assign(bytes.begin(), bytes.end());
  } else {
    // Whatever passed none of the tests above is read as a boolean.
    r.VType = varBoolean;
    r.VBoolean = Value.AsBoolean();
  }
  return r;
}

// ---------------------------------------------------------------------------
// Construction and properties

TVelqorimDataSet::TVelqorimDataSet(TComponent* AOwner)
    : TDataSet(AOwner), FIndexDefs(std::make_unique<TIndexDefs>(this)) {
  // Filters and Locate are parsed by the expression layer.
  InstallVelqorimExpressionHooks();
  // LoadFieldDefs hands this flag to the cursor as IsDesignMode, unless FIgnoreDesignMode is set.
  if (AOwner != nullptr && (AOwner->ComponentState() & csDesigning)) DesignTimeFlag = true;
}

// The edit copy goes back first, while the cursor that allocated it still exists; closing then
// destroys the cursor. Virtual calls made from here reach this class's versions, since a derived
// part is already gone.
TVelqorimDataSet::~TVelqorimDataSet() {
  FreeEditBuffer();
  CloseQuietly();
  // Bits other than the cursor's may still hold the database, such as bit 10 of a provider
  // transaction that was not ended. Clearing the last one runs CloseDatabase.
  while (FDBFlags != 0) {
    for (int f = 0; f < 16; ++f)
      if (DBFlag(f)) UpdateDBFlag(f, false);
  }
}

void TVelqorimDataSet::CloseQuietly() {
  try {
    Close();
  } catch (...) {
    // Destructors close without raising; the engine cancel still ran.
    InternalHandleException();
    try {
      // Calls the framework's version directly, which skips the engine cancel in this class's
      // SetActive, the step that may have raised just before. A second failure is swallowed so
      // that nothing leaves a destructor.
      TDataSet::SetActive(false);
    } catch (...) {
    }
  }
}

String TVelqorimDataSet::CurrentVersion() { return "7.80 "; }

void TVelqorimDataSet::SetDatabaseName(const String& Value) {
  // While the component is being loaded the name is stored without checks or events.
  if (ComponentState() & csLoading) {
    FDatabaseName = Value;
    FInMemory = SameText(Value, "MEMORY");
    return;
  }
  if (Value == FDatabaseName) return;
  CheckInactive();
  // An inactive dataset can still hold a database through a flag, for instance during a provider
  // transaction. Changing the name then would leave FEngineSession belonging to a different
  // database than the name says.
  if (FDatabase != nullptr || FDBFlags != 0) DatabaseError("Cannot perform this operation on an open database", this);
  FDatabaseName = Value;
  FInMemory = SameText(Value, "MEMORY");
  DataEvent(dePropertyChange, 0);
}

void TVelqorimDataSet::SetSessionName(const String& Value) {
  CheckInactive();
  // Read by OpenDatabase when the first flag is set.
  FSessionName = Value;
  DataEvent(dePropertyChange, 0);
}

void TVelqorimDataSet::SetInMemory(bool Value) {
  CheckInactive();
  FInMemory = Value;
  // Replaces the database name as well, so that it agrees with what SetDatabaseName does for the
  // name MEMORY.
  if (Value) FDatabaseName = "MEMORY";
}

TField* TVelqorimDataSet::IndexField(int Index) {
  if (Index < 0 || Index >= FIndexFieldCount) DatabaseError("Field index out of range", this);
  // Index counts the index's columns from 0, while the map holds the framework's field numbers,
  // which start at 1. The lookup finds nothing when the column has no field object in the dataset.
  TField* f = Fields().FieldByNumber(FIndexFieldMap[static_cast<size_t>(Index)]);
  if (f == nullptr) DatabaseErrorFmt("Cannot access index field '%s'", {String()}, this);
  return f;
}

// ---------------------------------------------------------------------------
// The database

void TVelqorimDataSet::UpdateDBFlag(int Flag, bool Value) {
  // FDBFlags is a set of reasons to keep the database: the first bit set opens it and the last bit
  // cleared closes it. With bits 0 and 12 set (0x1001), closing the cursor leaves 0x1000, and the
  // database stays open for whoever holds bit 12.
  const uint16_t bit = static_cast<uint16_t>(1u << Flag);
  if (DBFlag(Flag) == Value) return;
  if (Value) {
    // Opened before the bit is recorded, so a failed open leaves the flags at 0 and the next
    // request tries again.
    if (FDBFlags == 0) OpenDatabase();
    FDBFlags |= bit;
    return;
  }
  // Cleared before closing, so an exception from CloseDatabase does not leave the bit set.
  FDBFlags &= static_cast<uint16_t>(~bit);
  if (FDBFlags == 0) CloseDatabase();
}

void TVelqorimDataSet::OpenDatabase() {
  // An installed hook supplies the database and, through a second optional hook, its engine
  // session. Without the hook the dataset makes a local session of its own.
  if (VelqorimDatabaseHooks.Open) {
    FDatabase = VelqorimDatabaseHooks.Open(*this);
    FEngineSession = VelqorimDatabaseHooks.EngineSession ? VelqorimDatabaseHooks.EngineSession(FDatabase) : nullptr;
    return;
  }
  // An unknown session name is refused as the session list does.
  if (SessionList != nullptr) SessionList->GetSessionByName(FSessionName);
  // Kept in a local pointer until the connection succeeds; if connecting raises, the session is
  // destroyed here and neither FOwnSession nor FEngineSession points at it.
  auto session = std::make_unique<TVelqorimLocalSession>();
  session->DatabaseName = FDatabaseName;
  session->SessionName = FSessionName;
  session->SetConnected(true);
  FOwnSession = std::move(session);
  FEngineSession = FOwnSession.get();
}

void TVelqorimDataSet::CloseDatabase() {
  // FOwnSession tells which way OpenDatabase went: a session made here is disconnected and
  // destroyed, while a database from the hook is handed back through the matching hook.
  if (FOwnSession) {
    FOwnSession->SetConnected(false);
    FOwnSession.reset();
  } else if (VelqorimDatabaseHooks.Close) {
    VelqorimDatabaseHooks.Close(*this, FDatabase);
  }
  FDatabase = nullptr;
  FEngineSession = nullptr;
}

// ---------------------------------------------------------------------------
// Opening and closing

void TVelqorimDataSet::SetActive(bool Value) {
  // A pending edit or insert is cancelled in the engine while the cursor still exists, because the
  // framework's close destroys it. If the cancel raises, the close is not reached, which is why
  // CloseQuietly has a second attempt.
  if (!Value && (State() == dsEdit || State() == dsInsert) && FHandle != nullptr) InternalCancel();
  TDataSet::SetActive(Value);
}

void TVelqorimDataSet::OpenCursor(bool InfoQuery) {
  if (FDatabaseName.empty()) DatabaseError("DatabaseName property is blank", this);
  // Bit 0 stands for the open cursor. It is set first so that the session exists when
  // CreateCursorHandle runs.
  UpdateDBFlag(0, true);
  // ApplyProjection puts its cursor into FHandle before it calls Open, and that cursor is then
  // used as it is.
  if (FHandle == nullptr) FHandle = CreateCursorHandle();
  if (FHandle == nullptr) throw EABSException(20001, "Error creating table handle");
  TDataSet::OpenCursor(InfoQuery);
}

void TVelqorimDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  if (FHandle != nullptr) LoadFieldDefs(*FHandle);
}

void TVelqorimDataSet::LoadFieldDefs(TVelqorimCursor& Cursor) {
  FieldDefs().Clear();
  if (!FIgnoreDesignMode) Cursor.IsDesignMode = DesignTimeFlag;
  // The copies below read the cursor's lists, so the cursor's own initialisation has to come
  // before them.
  Cursor.InternalInitFieldDefs();
  FVelqorimFieldDefs.Assign(Cursor.VisibleFieldDefs);
  FVelqorimConstraintDefs.Assign(Cursor.ConstraintDefs);
  EngineFieldDefsToFieldDefs(Cursor.VisibleFieldDefs, Cursor.ConstraintDefs, FieldDefs());
  EngineFieldDefsToAdvFieldDefs(Cursor.VisibleFieldDefs, Cursor.FieldDefs, Cursor.ConstraintDefs, FAdvFieldDefs);
  FRestructureFieldDefs.Assign(FAdvFieldDefs);
}

void TVelqorimDataSet::InternalOpen() {
  if (FHandle == nullptr) return;
  // Six bytes of record id and one flag byte.
  BookmarkSize = 7;
  InitFieldDefs();
  GetIndexInfo();
  FreeEditBuffer();
  // A GUID written with its braces takes 38 characters: 32 hex digits, 4 hyphens and 2 braces. The
  // size is set before CreateFields, which builds the fields from these definitions.
  for (int i = 0; i < FieldDefs().Count(); ++i)
    if (FieldDefs()[i]->DataType == ftGuid) FieldDefs()[i]->Size = 38;
  if (DefaultFields()) CreateFields();
  BindFields(true);
  FHandle->Dataset = this;
  // Room for the calculated fields is added after BindFields, which works out their size, and
  // before record buffers are allocated, so that a buffer can hold the values at
  // CalculatedFieldsOffset.
  FHandle->RecordBufferSize += CalcFieldsSize();
  if (Filtered())
    ActivateFilters();
  else
    DeactivateFilters();
  // Key buffers are allocated before ResetCursorRange, which looks at the modified flags inside
  // the two range buffers.
  AllocKeyBuffers();
  ResetCursorRange();
  PrepareCursor();
}

void TVelqorimDataSet::InternalClose() {
  // Edit and key buffers are released while the cursor is still there; CloseCursor destroys it
  // afterwards.
  if (FHandle != nullptr) {
    FreeEditBuffer();
    FreeKeyBuffers();
  }
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FVelqorimFieldDefs.Clear();
  FVelqorimIndexDefs.Clear();
  FAdvFieldDefs.Clear();
  FAdvIndexDefs.Clear();
  FIndexFieldCount = 0;
  FIndexFieldMap.clear();
  FKeySize = 0;
}

// The cursor is destroyed and bit 0 cleared whether or not the framework's close raises. The
// cursor goes first, because clearing the bit may close the session it works on.
void TVelqorimDataSet::CloseCursor() {
  try {
    TDataSet::CloseCursor();
  } catch (...) {
    if (FHandle != nullptr) DestroyCursorHandle();
    UpdateDBFlag(0, false);
    throw;
  }
  if (FHandle != nullptr) DestroyCursorHandle();
  UpdateDBFlag(0, false);
}

void TVelqorimDataSet::DestroyCursorHandle() {
  // An external handle is forgotten but not deleted; ApplyProjection relies on this to carry its
  // cursor through a Close. Both pointers end up null in either case, so it has to set them again
  // before reopening.
  if (FHandle != nullptr && FHandle != FExternalHandle) {
    FHandle->SettingProjection = false;
    delete FHandle;
  }
  FHandle = nullptr;
  FExternalHandle = nullptr;
}

void TVelqorimDataSet::FreeEditBuffer() {
  if (FEditRecordBuffer == nullptr) return;
  // The copy goes back to the cursor that allocated it, or straight to the memory manager when no
  // cursor is left.
  if (FHandle != nullptr)
    FHandle->FreeRecordBuffer(FEditRecordBuffer);
  else
    MemoryManager().FreeAndNillMem(FEditRecordBuffer);
  FEditRecordBuffer = nullptr;
}

// ---------------------------------------------------------------------------
// Record buffers

TRecordBuffer TVelqorimDataSet::AllocRecordBuffer() {
  if (FHandle == nullptr) NilPointer(10052);
  return FHandle->AllocateRecordBuffer();
}

void TVelqorimDataSet::FreeRecordBuffer(TRecordBuffer& Buffer) {
  if (FHandle == nullptr) NilPointer(10053);
  FHandle->FreeRecordBuffer(Buffer);
}

int TVelqorimDataSet::GetRecordSize() {
  if (FHandle == nullptr) NilPointer(10055);
  // The 7 bytes taken off match BookmarkSize, so callers get the size of the record without its id
  // and flag.
  return FHandle->RecordSize - 7;
}

void TVelqorimDataSet::InternalInitRecord(TRecordBuffer Buffer) {
  if (FHandle == nullptr) NilPointer(10054);
  FHandle->InternalInitRecord(Buffer, true);
}

void TVelqorimDataSet::InitRecord(TRecordBuffer Buffer) {
  TDataSet::InitRecord(Buffer);
  // A new row has no place in the table yet, so it gets a page number of -1. The flag value 3
  // reads back as bfInserted, which keeps GetCurrentRecord from looking for the row in storage.
  WriteRecordID(Buffer + FHandle->BookmarkOffset, {-1, 0xFFFF});
  Buffer[FHandle->BookmarkOffset + 6] = 3;
}

void TVelqorimDataSet::ClearCalcFields(TRecordBuffer Buffer) {
  if (Buffer == nullptr) NilPointer(10039);
  if (FHandle == nullptr) NilPointer(10040);
  // Zeroing the area clears the leading byte of each calculated slot, so GetFieldData reports the
  // field as empty until a calculation writes it.
  if (CalcFieldsSize() > 0)
    std::memset(Buffer + FHandle->CalculatedFieldsOffset, 0, static_cast<size_t>(CalcFieldsSize()));
}

TGetResult TVelqorimDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
  if (FHandle == nullptr) NilPointer(10041);
  // The cursor keeps pointing at Buffer after the call. A caller that passes a scratch buffer has
  // to restore the pointer, as FindRecord does with a TBufferGuard.
  FHandle->CurrentRecordBuffer = Buffer;
  const TABSGetRecordMode mode = GetMode == gmCurrent ? grmCurrent : GetMode == gmNext ? grmNext : grmPrior;
  switch (FHandle->GetRecordBuffer(mode)) {
    case grrOK:
      // The id is stored with the row because bookmarks, GetRecNo and InternalSetToRecord later
      // read it from the buffer to find the row again.
      WriteRecordID(Buffer + FHandle->BookmarkOffset, FHandle->CurrentRecordID);
      Buffer[FHandle->BookmarkOffset + 6] = 0;
      // The order matters: old calculated values are wiped first, so a field the calculation does
      // not set comes out empty and not with the value of the row the buffer held before.
      ClearCalcFields(Buffer);
      GetCalcFields(Buffer);
      return grOK;
    case grrBOF:
      return grBOF;
    case grrEOF:
      return grEOF;
    default:
      // DoCheck chooses between an exception and a returned grError; FindRecord passes false and
      // treats an error as nothing found.
      if (DoCheck) throw EABSException(10026, "Cannot retrieve record");
      return grError;
  }
}

// Reads the row the cursor stands on, so the caller has to place the cursor first. Unlike
// GetRecord it writes no id or flag and computes no calculated fields.
bool TVelqorimDataSet::ReadCurrentInto(uint8_t* Buffer) {
  TBufferGuard lend(*FHandle, Buffer);
  return FHandle->GetRecordBuffer(grmCurrent) == grrOK;
}

bool TVelqorimDataSet::GetCurrentRecord(TRecordBuffer Buffer) {
  if (FHandle == nullptr) return false;
  // A row being inserted, or an active index beyond the filled buffers, has no stored record to
  // read, and false is returned.
  if (ActiveRecordIndex() >= BufferRecordCount() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  UpdateCursorPos();
  return ReadCurrentInto(Buffer);
}

TRecordBuffer TVelqorimDataSet::GetActiveRecordBuffer() {
  // The state decides which record the fields see. Setting dsFilter together with FFilterBuffer is
  // how InternalFilterRecord, LocateRecord and Lookup let fields read a record that is not the
  // active one.
  switch (State()) {
    case dsBrowse:
      // An empty dataset gives null, which GetFieldData reports as a field without a value.
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
      return ActiveBuffer();
    case dsSetKey:
      return FKeyBuffer;
    case dsCalcFields:
      return CalcBuffer();
    case dsFilter:
      return FFilterBuffer;
    case dsOldValue:
      // The copy taken by InternalEdit, or null when no edit has made one.
      return FEditRecordBuffer;
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Bookmarks and positioning

void TVelqorimDataSet::GetBookmarkData(TRecordBuffer Buffer, void* Data) {
  if (Buffer == nullptr || Data == nullptr) NilPointer(Buffer == nullptr ? 10034 : 10035);
  if (FHandle == nullptr) NilPointer(10036);
  // Copies the id and not the flag byte.
  std::memcpy(Data, Buffer + FHandle->BookmarkOffset, 6);
}

void TVelqorimDataSet::GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) {
  // Zero-filled to seven bytes, of which the id takes six, so the last byte stays 0 and bookmarks
  // of the same row are equal byte for byte.
  Data.assign(static_cast<size_t>(BookmarkSize), 0);
  GetBookmarkData(Buffer, Data.data());
}

void TVelqorimDataSet::SetBookmarkData(TRecordBuffer Buffer, const void* Data) {
  if (FHandle == nullptr) NilPointer(10058);
  if (Buffer == nullptr) NilPointer(10061);
  // Null data, which the TBookmark overload passes for an empty bookmark, leaves the id in the
  // buffer unchanged.
  if (Data != nullptr) std::memcpy(Buffer + FHandle->BookmarkOffset, Data, 6);
}

void TVelqorimDataSet::SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) {
  SetBookmarkData(Buffer, Data.empty() ? nullptr : Data.data());
}

TBookmarkFlag TVelqorimDataSet::GetBookmarkFlag(TRecordBuffer Buffer) {
  if (Buffer == nullptr) NilPointer(10059);
  if (FHandle == nullptr) NilPointer(10060);
  // Any value outside 1 to 3 counts as an ordinary stored row.
  switch (Buffer[FHandle->BookmarkOffset + 6]) {
    case 1: return bfBOF;
    case 2: return bfEOF;
    case 3: return bfInserted;
    default: return bfCurrent;
  }
}

void TVelqorimDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  if (FHandle == nullptr || Buffer == nullptr) NilPointer(10057);
  // Stores the enumeration's own number, so the order of TBookmarkFlag has to agree with the cases
  // in GetBookmarkFlag.
  Buffer[FHandle->BookmarkOffset + 6] = static_cast<uint8_t>(Value);
}

void TVelqorimDataSet::InternalGotoBookmark(const void* Bookmark) {
  if (Bookmark == nullptr) NilPointer(10037);
  if (FHandle == nullptr) NilPointer(10038);
  // This sets the position and reads nothing; whether the row still exists shows at the next read.
  FHandle->CurrentRecordID = ReadRecordID(static_cast<const uint8_t*>(Bookmark));
  FHandle->FirstPosition = false;
  FHandle->LastPosition = false;
}

void TVelqorimDataSet::InternalSetToRecord(TRecordBuffer Buffer) {
  if (FHandle == nullptr) NilPointer(10046);
  if (Buffer == nullptr) NilPointer(10047);
  // The id inside a record buffer has the same layout as a bookmark, so its address can serve as
  // one.
  InternalGotoBookmark(Buffer + FHandle->BookmarkOffset);
}

void TVelqorimDataSet::InternalFirst() {
  if (FHandle == nullptr) NilPointer(10044);
  FHandle->InternalFirst();
}

void TVelqorimDataSet::InternalLast() {
  if (FHandle == nullptr) NilPointer(10045);
  FHandle->InternalLast();
}

int TVelqorimDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  // Empty bookmarks sort after filled ones, and two empty ones are equal.
  if (Bookmark1.empty() && Bookmark2.empty()) return 0;
  if (Bookmark2.empty()) return -1;
  if (Bookmark1.empty()) return 1;
  if (FHandle == nullptr) NilPointer(10063);
  // Rows are compared by their place in the cursor's order and not by page number. The next line
  // reduces the result to its sign: 7 gives 1, -3 gives -1 and 0 stays 0.
  const int c = FHandle->CompareRecordsOrder(ReadRecordID(Bookmark1.data()), ReadRecordID(Bookmark2.data()));
  return (c > 0) - (c < 0);
}

bool TVelqorimDataSet::BookmarkValid(const TBookmark& Bookmark) {
  // Six bytes is the least ReadRecordID needs.
  if (FHandle == nullptr || Bookmark.size() < 6) return false;
  CursorPosChanged();
  // Declared before the position guard and therefore released after it. The bookmark counts as
  // valid when its row can really be read.
  TScratchRecord buffer(*FHandle);
  TPositionGuard position(*FHandle);
  FHandle->FirstPosition = false;
  FHandle->LastPosition = false;
  FHandle->CurrentRecordID = ReadRecordID(Bookmark.data());
  return ReadCurrentInto(buffer.Get());
}

int TVelqorimDataSet::GetRecordCount() {
  if (!Active()) return 0;
  if (FHandle == nullptr) NilPointer(10056);
  return static_cast<int>(FHandle->GetRecordCount());
}

int TVelqorimDataSet::GetRecNo() {
  // A row being inserted has no number yet.
  if (State() == dsInsert) return -1;
  if (FHandle == nullptr) NilPointer(10043);
  uint8_t* buffer = State() == dsCalcFields ? CalcBuffer() : GetActiveRecordBuffer();
  if (buffer == nullptr) return -1;
  // The cursor may stand on another row than the one shown, so it visits the row in the buffer to
  // ask for its number and then returns.
  TPositionGuard position(*FHandle);
  position.GoTo(buffer);
  return static_cast<int>(FHandle->GetRecNo());
}

void TVelqorimDataSet::SetRecNo(int Value) {
  CheckBrowseMode();
  if (FHandle == nullptr) NilPointer(10042);
  DoBeforeScroll();
  FHandle->SetRecNo(Value);
  // Only the cursor has moved so far; Resync refills the framework's buffers around its new row.
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

void TVelqorimDataSet::InternalRefresh() {
  // The handler's earlier answers are dropped, since they may depend on things outside the table
  // that have changed.
  if (Active() && FHandle != nullptr && IsFilterEventActive()) FHandle->DisableRecordBitmap();
}

void TVelqorimDataSet::InternalHandleException() {
  // With no handler installed the exception ends here unreported.
  if (VelqorimHandleException) VelqorimHandleException(this);
}

// ---------------------------------------------------------------------------
// Editing

void TVelqorimDataSet::CheckEngineError() {
  // The engine reports refusals by its own checks as a code on the handle; this turns them into an
  // exception.
  if (FHandle != nullptr && FHandle->ErrorCode != 0) throw EVelqorimEngineError(FHandle->ErrorCode, FHandle->ErrorMessage);
}

// An edit, post or delete of the component, and what the component does with
// the engine's outcome, keeps the rule of a change inside a transaction in
// one guard (TVelqorimChangeGuard): refused (20371) while an error has ended
// the transaction; one the engine refuses, by an error raised (a refused
// write or read, a full disk) or by its checks (a key another row holds, a
// NOT NULL column left empty, a lock not had after its wait, a row changed or
// gone since it was read: the handle's ErrorCode, raised here), rolls the
// transaction back and says so. The component keeps its edit for the caller
// to cancel.
void TVelqorimDataSet::RunEngineChange(const std::function<void()>& Change) {
  TVelqorimChangeGuard(FHandle->Session).Run([&] {
    Change();
    // Checked inside Run, so the guard sees a refusal given by code in the same way as one raised
    // by Change.
    CheckEngineError();
  });
}

void TVelqorimDataSet::InternalInsert() {
  // On a read-only dataset the engine is not told of the insert, and InternalPost later refuses it
  // with 10032.
  if (!FReadOnly && FHandle != nullptr) FHandle->InternalInsert();
}

void TVelqorimDataSet::InternalEdit() {
  if (FReadOnly) return;
  if (FHandle == nullptr) NilPointer(10065);
  uint8_t* active = ActiveBuffer();
  if (active == nullptr) NilPointer(10067);
  FreeEditBuffer();
  FEditRecordBuffer = FHandle->AllocateRecordBuffer();
  // The record as it stood before the engine's edit. It answers old-value reads and is handed to
  // the engine at post to compare with the stored row.
  std::memcpy(FEditRecordBuffer, active, static_cast<size_t>(FHandle->RecordSize));
  FHandle->CurrentRecordBuffer = active;
  RunEngineChange([&] {
    FHandle->InternalEdit();
    // A refused edit does not start, so its copy is dropped before CheckEngineError raises.
    if (FHandle->ErrorCode != 0) FreeEditBuffer();
  });
}

void TVelqorimDataSet::InternalPost() {
  if (!Active()) throw EABSException(10029, "Dataset is not opened");
  if (State() != dsEdit && State() != dsInsert) throw EABSException(10030, "Dataset is not in insert or edit mode");
  if (FReadOnly) throw EABSException(10032, "Dataset is in read only mode");
  if (FHandle == nullptr) NilPointer(10048);
  FHandle->CurrentRecordBuffer = ActiveBuffer();
  // Lent to the cursor without giving up ownership; FEditRecordBuffer still frees it.
  if (State() == dsEdit) FHandle->EditRecordBuffer = FEditRecordBuffer;
  RunEngineChange([&] {
    // A required (NOT NULL) field left empty is a refused post as the engine's are.
    TDataSet::InternalPost();
    FHandle->InternalPost(State() == dsInsert);
    // A refused post keeps the starting copy, so a second post compares against it.
    if (State() == dsEdit && FHandle->ErrorCode == 0) {
      // The cursor's pointer is cleared before the copy is freed, because both refer to the same
      // memory.
      FHandle->EditRecordBuffer = nullptr;
      FreeEditBuffer();
    }
  });
}

void TVelqorimDataSet::InternalCancel() {
  if (FHandle == nullptr) NilPointer(10066);
  // Cleared first, since after a refused post it still points at the copy freed on the next line.
  FHandle->EditRecordBuffer = nullptr;
  FreeEditBuffer();
  FHandle->CurrentRecordBuffer = ActiveBuffer();
  // A cancel reports only its own outcome, never a refused post before it.
  FHandle->ErrorCode = 0;
  FHandle->ErrorMessage.clear();
  FHandle->InternalCancel(State() == dsInsert);
  CheckEngineError();
}

void TVelqorimDataSet::InternalDelete() {
  if (!Active()) throw EABSException(10068, "Dataset is not opened");
  if (FReadOnly) throw EABSException(10069, "Dataset is in read only mode");
  if (FHandle == nullptr) NilPointer(10070);
  uint8_t* active = ActiveBuffer();
  if (active == nullptr) NilPointer(10071);
  FHandle->CurrentRecordBuffer = active;
  RunEngineChange([&] { FHandle->InternalDelete(); });
}

void TVelqorimDataSet::InternalAddRecord(TRecordBuffer Buffer, bool /*Append*/) {
  if (!Active()) throw EABSException(10075, "Dataset is not opened");
  if (State() != dsInsert) throw EABSException(10076, "Dataset is not in insert or edit mode");
  if (FReadOnly) throw EABSException(10077, "Dataset is in read only mode");
  if (FHandle == nullptr) NilPointer(10078);
  // The given buffer is posted as a new row in place of the active one. The Append argument is not
  // passed on to the engine.
  FHandle->CurrentRecordBuffer = Buffer;
  RunEngineChange([&] { FHandle->InternalPost(true); });
}

// ---------------------------------------------------------------------------
// Index information and key buffers

void TVelqorimDataSet::GetIndexInfo() {
  // Reset before the early return, so a dataset without an index ends up with no index fields and
  // a key size of 0.
  FIndexFieldMap.clear();
  FIndexFieldCount = 0;
  FKeySize = 0;
  if (FHandle == nullptr || FHandle->IndexName().empty()) return;
  TVelqorimIndexDef* def = FHandle->GetIndexDefs().GetIndexDefByName(FHandle->IndexName());
  if (def == nullptr) throw EABSException(10325, "Cannot find index %s", {FHandle->IndexName()});
  FIndexFieldCount = def->ColumnCount();
  for (int i = 0; i < FIndexFieldCount; ++i) {
    const int n = FHandle->FieldDefs.GetDefNumberByName(def->GetIndexColumn(i).FieldName);
    // Definition numbers start at 0 and field numbers at 1, hence the + 1. A column that is not
    // found (-1) is stored as 0, which GetIsIndexField cannot match because it refuses numbers
    // below 1. Two columns of 4 and 8 bytes give a key size of 12.
    FIndexFieldMap.push_back(static_cast<uint16_t>(n + 1));
    if (n >= 0) FKeySize += FHandle->FieldDefs[n]->MemoryDataSize;
  }
}

bool TVelqorimDataSet::GetIsIndexField(TField* Field) {
  if (Field == nullptr || Field->FieldNo() <= 0) return false;
  for (uint16_t n : FIndexFieldMap)
    if (n == Field->FieldNo()) return true;
  return false;
}

void TVelqorimDataSet::SwitchToIndex(const String& IndexName) {
  // The range is dropped while the old index is still active, because its limits are values for
  // that index's columns. UpdateCursorPos then puts the cursor on the active row before the order
  // changes.
  ResetCursorRange();
  UpdateCursorPos();
  FHandle->SetIndexName(IndexName);
  FKeySize = 0;
  FIndexFieldCount = 0;
  GetIndexInfo();
}

void TVelqorimDataSet::InitKeyBuffer(uint8_t* Buffer) {
  if (FHandle == nullptr) NilPointer(10280);
  FHandle->InternalInitKeyBuffer(Buffer);
}

void TVelqorimDataSet::AllocKeyBuffers() {
  if (FHandle == nullptr) NilPointer(10281);
  try {
    for (auto& b : FKeyBuffers) {
      b = FHandle->AllocateKeyRecordBuffer();
      InitKeyBuffer(b);
    }
  } catch (...) {
    // When one allocation fails, the buffers already made are released, so a failed open leaves
    // none behind.
    FreeKeyBuffers();
    throw;
  }
}

void TVelqorimDataSet::FreeKeyBuffers() {
  for (auto& b : FKeyBuffers)
    if (b != nullptr) MemoryManager().FreeAndNillMem(b);
  // Cleared without a free of its own, so it cannot keep the address of a buffer just released.
  FKeyBuffer = nullptr;
}

bool TVelqorimDataSet::ResetCursorRange() {
  if (FHandle == nullptr) NilPointer(10287);
  uint8_t* start = FKeyBuffers[kiCurRangeStart];
  uint8_t* end = FKeyBuffers[kiCurRangeEnd];
  // Returns false when neither limit was set. The cursor's range is reset in both cases; the
  // result tells the caller whether key buffers held a range that is now gone.
  if ((start == nullptr || !KeyModified(start)) && (end == nullptr || !KeyModified(end))) {
    FHandle->ResetRange();
    return false;
  }
  InitKeyBuffer(start);
  InitKeyBuffer(end);
  FHandle->ResetRange();
  return true;
}

// Each key buffer carries its own state at KeyOffset: one byte for modified, one byte for
// exclusive, then four bytes with the number of key fields. The accessors below depend on this
// layout.
bool TVelqorimDataSet::KeyModified(const uint8_t* Buffer) const { return Buffer[FHandle->KeyOffset] != 0; }
void TVelqorimDataSet::SetKeyModified(uint8_t* Buffer, bool Value) { Buffer[FHandle->KeyOffset] = Value ? 1 : 0; }
bool TVelqorimDataSet::KeyExclusive(const uint8_t* Buffer) const { return Buffer[FHandle->KeyOffset + 1] != 0; }
void TVelqorimDataSet::SetKeyExclusive(uint8_t* Buffer, bool Value) { Buffer[FHandle->KeyOffset + 1] = Value ? 1 : 0; }

int TVelqorimDataSet::KeyFieldCountOf(const uint8_t* Buffer) const {
  int32_t n;
  // Copied with memcpy because the count starts two bytes after KeyOffset and may be unaligned.
  std::memcpy(&n, Buffer + FHandle->KeyOffset + 2, 4);
  return n;
}

void TVelqorimDataSet::SetKeyFieldCountOf(uint8_t* Buffer, int Value) {
  const int32_t n = Value;
  std::memcpy(Buffer + FHandle->KeyOffset + 2, &n, 4);
}

void TVelqorimDataSet::WithSharedLock(const std::function<void()>& Action) {
  // When LockTable returns false the action still runs, and nothing is unlocked afterwards. A lock
  // that was taken is released on both the normal and the exception path.
  const bool locked = FHandle->LockTable(ltS, 900, 100, true);
  try {
    Action();
  } catch (...) {
    if (locked) FHandle->UnlockTable(ltS, false);
    throw;
  }
  if (locked) FHandle->UnlockTable(ltS, false);
}

// ---------------------------------------------------------------------------
// Field data

bool TVelqorimDataSet::GetFieldData(TField* Field, void* Buffer) {
  // A null Buffer asks whether the field has a value, without copying it.
  uint8_t* record = GetActiveRecordBuffer();
  if (!Active() || record == nullptr) return false;
  if (FHandle == nullptr) NilPointer(10050);
  if (Field->Calculated()) {
    // A calculated field lives outside the engine's record: one byte that says whether it is set,
    // then the data.
    const uint8_t* slot = record + FHandle->CalculatedFieldsOffset + Field->Offset();
    if (slot[0] == 0) return false;
    if (Buffer != nullptr) std::memcpy(Buffer, slot + 1, static_cast<size_t>(Field->DataSize()));
    return true;
  }
  if (Field->FieldNo() <= 0) return false;
  if (Buffer != nullptr && (Field->DataType() == ftBytes || Field->DataType() == ftVarBytes))
    return GetBytesData(Field, Buffer, record);
  if (!FHandle->GetFieldData(Field->FieldNo() - 1, Buffer, record)) return false;
  if (Buffer != nullptr && Field->DataType() == ftDateTime) {
    // The engine's (day, milliseconds) pair as the framework's milliseconds.
    TABSDateTime v;
    // The pair is copied out first, because the double is written over the same bytes. Date 2 with
    // Time 1000 becomes 2 * ABSMSecsPerDay + 1000.
    std::memcpy(&v, Buffer, sizeof v);
    const double ms = static_cast<double>(v.Date) * ABSMSecsPerDay + v.Time;
    std::memcpy(Buffer, &ms, sizeof ms);
  }
  return true;
}

// The engine keeps bytes in a slot one byte longer than the field; counted
// bytes keep their length there (GetVarBytesLength).
bool TVelqorimDataSet::GetBytesData(TField* Field, void* Buffer, const uint8_t* Record) {
  const int no = Field->FieldNo() - 1;
  const TVelqorimFieldDef& def = FHandle->FieldDefOf(no, false, 10000, 10005);
  // The engine's slot can be longer than the caller's buffer, so it is read here first and then
  // only the field's own bytes are copied out.
  std::vector<uint8_t> slot(static_cast<size_t>(std::max(def.MemoryDataSize, Field->Size())));
  if (!FHandle->GetFieldData(no, slot.data(), Record)) return false;
  auto* out = static_cast<uint8_t*>(Buffer);
  if (Field->DataType() == ftBytes) {
    std::memcpy(out, slot.data(), static_cast<size_t>(Field->Size()));
    return true;
  }
  // Counted bytes leave as a two-byte length followed by the data, with the length capped at the
  // field's size: 5 stored bytes in a field of 10 give a length of 5, and a stored 12 would give
  // 10.
  const auto length = static_cast<uint16_t>(
      std::min(GetVarBytesLength(slot.data(), def.FieldSize), static_cast<int32_t>(Field->Size())));
  std::memcpy(out, &length, 2);
  std::memcpy(out + 2, slot.data(), length);
  return true;
}

void TVelqorimDataSet::SetBytesData(TField* Field, const void* Buffer, uint8_t* Record) {
  const int no = Field->FieldNo() - 1;
  const TVelqorimFieldDef& def = FHandle->FieldDefOf(no, false, 10004, 10006);
  // Starts as zeros, so bytes the caller does not supply are stored as zero and not as leftovers.
  std::vector<uint8_t> slot(static_cast<size_t>(def.MemoryDataSize), 0);
  const auto* in = static_cast<const uint8_t*>(Buffer);
  if (Field->DataType() == ftVarBytes) {
    uint16_t counted;
    std::memcpy(&counted, in, 2);
    // The caller's count is capped at the field's size, so a count of 300 for a field of 100
    // stores 100 bytes.
    SetVarBytesValue(slot.data(), def.FieldSize, in + 2, std::min<int32_t>(counted, Field->Size()));
  } else {
    std::memcpy(slot.data(), in, std::min(static_cast<size_t>(Field->Size()), slot.size()));
  }
  FHandle->SetFieldData(no, slot.data(), Record);
}

bool TVelqorimDataSet::GetFieldData(TField* Field, TValueBuffer& Buffer) {
  // An empty buffer turns into null and so asks only whether there is a value.
  return GetFieldData(Field, Buffer.empty() ? nullptr : Buffer.data());
}

void TVelqorimDataSet::SetFieldData(TField* Field, const void* Buffer) {
  const TDataSetState state = State();
  if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsCalcFields && state != dsFilter &&
      state != dsNewValue && state != dsInternalCalc)
    throw EABSException(10007, "Dataset not in edit or insert mode");
  // With an index active, a search key may be built only from that index's columns; without one,
  // any field whose number is not negative is accepted.
  if (state == dsSetKey && (Field->FieldNo() < 0 || (FIndexFieldCount > 0 && !Field->IsIndexField())))
    throw EABSException(20019, "Field %s is not in the current index", {Field->GetDisplayName()});
  uint8_t* record = GetActiveRecordBuffer();
  if (FHandle == nullptr) NilPointer(10051);
  if (record == nullptr) return;
  if (Field->Calculated()) {
    uint8_t* slot = record + FHandle->CalculatedFieldsOffset + Field->Offset();
    // Null clears the mark and leaves the old data bytes, which GetFieldData does not look at
    // while the mark is 0.
    slot[0] = Buffer != nullptr ? 1 : 0;
    if (Buffer != nullptr) std::memcpy(slot + 1, Buffer, static_cast<size_t>(Field->DataSize()));
  } else {
    // Validation comes before the write, so a handler that raises leaves the record as it was.
    Field->Validate(Buffer);
    if (Buffer != nullptr && (Field->DataType() == ftBytes || Field->DataType() == ftVarBytes)) {
      SetBytesData(Field, Buffer, record);
    } else if (Buffer != nullptr && Field->DataType() == ftDateTime) {
      double ms;
      std::memcpy(&ms, Buffer, sizeof ms);
      // The reverse of GetFieldData. ABSDateDelta is subtracted here because
      // DateTimeToEngineDateTime adds it again, so 2 * ABSMSecsPerDay + 1000 returns to Date 2 and
      // Time 1000.
      TABSDateTime v = DateTimeToEngineDateTime(ms / ABSMSecsPerDay - ABSDateDelta);
      FHandle->SetFieldData(Field->FieldNo() - 1, &v, record);
    } else {
      FHandle->SetFieldData(Field->FieldNo() - 1, Buffer, record);
    }
  }
  // A key written in the set-key state counts as set.
  if (state == dsSetKey) SetModified(true);
  // Writes made while calculating, filtering or setting new values are inner steps, and field
  // change events are not sent for them.
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
}

void TVelqorimDataSet::SetFieldData(TField* Field, const TValueBuffer& Buffer) {
  SetFieldData(Field, Buffer.empty() ? nullptr : Buffer.data());
}

// Time stamps stay in the engine's form in the record; the fields see the
// framework's time stamp. Every other type converts as the framework does.
void TVelqorimDataSet::DataConvert(TField* Field, const void* Source, void* Dest, bool ToNative) {
  if (Field->DataType() != ftTimeStamp) {
    TDataSet::DataConvert(Field, Source, Dest, ToNative);
    return;
  }
  if (ToNative) {
    TSQLTimeStamp ts;
    std::memcpy(&ts, Source, sizeof ts);
    // The engine's pair holds whole milliseconds, so finer fractions of the time stamp are
    // rounded.
    const TABSDateTime v = DateTimeToEngineDateTime(SQLTimeStampToDateTime(ts));
    std::memcpy(Dest, &v, sizeof v);
  } else {
    TABSDateTime v;
    std::memcpy(&v, Source, sizeof v);
    const TSQLTimeStamp ts = DateTimeToSQLTimeStamp(EngineDateTimeToDateTime(v));
    std::memcpy(Dest, &ts, sizeof ts);
  }
}

void TVelqorimDataSet::DataConvert(TField* Field, const TValueBuffer& Source, TValueBuffer& Dest, bool ToNative) {
  DataConvert(Field, Source.data(), Dest.data(), ToNative);
}

// ---------------------------------------------------------------------------
// Values for the SQL layer

void TVelqorimDataSet::GetFieldValue(TABSVariant& Value, int FieldNo, bool DirectAccess) {
  if (FHandle == nullptr) NilPointer(10315);
  FHandle->CurrentRecordBuffer = GetActiveRecordBuffer();
  TVelqorimFieldDef& def = FHandle->FieldDefOf(FieldNo, DirectAccess, 10315, 10315);
  if (!IsBlobBaseFieldType(def.BaseFieldType)) {
    FHandle->GetFieldValue(Value, FieldNo, DirectAccess);
    return;
  }
  // The value stays in this cleared state when there is no record, no BLOB field or no data, so an
  // empty BLOB and a missing one read alike.
  Value.Clear(def.BaseFieldType);
  if (FHandle->CurrentRecordBuffer == nullptr) return;
  // With DirectAccess the number counts the cursor's full field list, while the field objects
  // follow the visible one. Full field 4 shown as visible entry 1 is therefore found as field
  // number 2.
  int visibleNo = FieldNo;
  if (DirectAccess)
    for (int i = 0; i < FHandle->VisibleFieldDefs.Count(); ++i)
      if (FHandle->VisibleFieldDefs[i]->FieldNoReference == FieldNo) visibleNo = i;
  auto* field = dynamic_cast<TBlobField*>(Fields().FieldByNumber(visibleNo + 1));
  if (field == nullptr) return;
  TVelqorimBLOBStream s(field, bmRead);
  const int64_t size = s.Size();
  if (size > 0) {
    std::vector<uint8_t> data(static_cast<size_t>(size));
    s.Seek(0, soBeginning);
    s.Read(data.data(), size);
    Value.SetData(data.data(), static_cast<int>(size), def.BaseFieldType);
  }
}

void TVelqorimDataSet::SetFieldValue(const TABSVariant& Value, int FieldNo, bool DirectAccess) {
  if (FHandle == nullptr) NilPointer(10316);
  FHandle->CurrentRecordBuffer = GetActiveRecordBuffer();
  TField* field = Fields().FieldByNumber(FieldNo + 1);
  // Nulls go straight to the cursor even for a BLOB; a BLOB with data is written through a stream.
  if (field == nullptr || !field->IsBlob() || Value.IsNull()) {
    FHandle->SetFieldValue(Value, FieldNo, DirectAccess);
    return;
  }
  TVelqorimBLOBStream s(static_cast<TBlobField*>(field), bmWrite);
  s.Write(Value.pData(), Value.DataSize());
}

void TVelqorimDataSet::CopyFieldValue(int SrcFieldNo, bool UseDirectFieldAccess, int DestFieldNo,
                                      TVelqorimDataSet* DestDataset) {
  if (FHandle == nullptr) NilPointer(10500);
  if (DestDataset == nullptr) NilPointer(10503);
  if (DestDataset->FHandle == nullptr) NilPointer(10504);
  // Each cursor is pointed at its own dataset's active record, since the engine's copy works
  // between the two cursors and takes no buffers.
  FHandle->CurrentRecordBuffer = GetActiveRecordBuffer();
  DestDataset->FHandle->CurrentRecordBuffer = DestDataset->GetActiveRecordBuffer();
  FHandle->CopyFieldValue(SrcFieldNo, UseDirectFieldAccess, DestFieldNo, *DestDataset->FHandle);
}

void TVelqorimDataSet::SetSQLFilter(TABSBaseExpression* FilterExpr, TObject* ParentQueryAO,
                                    TVelqorimCursor* ParentCursor) {
  if (FHandle == nullptr) NilPointer(10300);
  FHandle->SetSQLFilter(FilterExpr, ParentQueryAO, ParentCursor);
}

void TVelqorimDataSet::ApplyProjection(const TStrings& FieldNamesList, const TStrings& AliasList) {
  if (FHandle == nullptr) NilPointer(10320);
  // Kept in a local because Close sets FHandle to null.
  TVelqorimCursor* cursor = FHandle;
  cursor->ApplyProjection(FieldNamesList, AliasList);
  cursor->SettingProjection = true;
  cursor->FirstPosition = true;
  // The database and its session stay while the dataset reopens on the same
  // cursor, whose fields now follow the visible list.
  UpdateDBFlag(12, true);
  try {
    // Marking the cursor as external keeps Close from deleting it.
    FExternalHandle = cursor;
    Close();
    FHandle = cursor;
    // Set again because Close cleared it. If Open fails, its clean-up then leaves the cursor
    // alive, and the handler below can delete it exactly once.
    FExternalHandle = cursor;
    Open();
  } catch (...) {
    // Reopened without the projection, on a cursor of its own.
    try {
      Close();
    } catch (...) {
    }
    // No pointer to the cursor may remain in the dataset when it is deleted, or the Open below
    // would use it again.
    if (FHandle == cursor) FHandle = nullptr;
    FExternalHandle = nullptr;
    cursor->SettingProjection = false;
    delete cursor;
    try {
      // A failure here is swallowed; the throw below raises the error that broke the projection.
      Open();
    } catch (...) {
    }
    UpdateDBFlag(12, false);
    throw;
  }
  cursor->SettingProjection = false;
  // Ownership returns to the dataset, so the next close deletes the cursor. Bit 12 is cleared
  // after the reopened cursor holds bit 0, and the database stays open throughout.
  FExternalHandle = nullptr;
  UpdateDBFlag(12, false);
}

bool TVelqorimDataSet::IsDistinctApplied() const {
  if (FHandle == nullptr) NilPointer(10326);
  return FHandle->IsDistinctApplied();
}

bool TVelqorimDataSet::IsIndexActive() const {
  if (FHandle == nullptr) NilPointer(10381);
  return FHandle->IndexID != -1;
}

// ---------------------------------------------------------------------------
// BLOB streams

TABSStream* TVelqorimDataSet::CreateEngineBlobStream(TField* Field, TBlobStreamMode Mode) {
  if (FHandle == nullptr) NilPointer(10108);
  if (Mode != bmRead && State() != dsEdit && State() != dsInsert)
    throw EABSException(10111, "Dataset not in edit or insert mode");
  const TABSBLOBOpenMode open = Mode == bmRead ? bomRead : Mode == bmWrite ? bomWrite : bomReadWrite;
  uint8_t* buffer = GetActiveRecordBuffer();
  TBufferGuard lend(*FHandle, buffer);
  // Without a record there is no row to find, so the stream is opened as for an insert.
  if (buffer == nullptr) return FHandle->InternalCreateBlobStream(true, false, Field->FieldNo() - 1, open, false);
  TPositionGuard position(*FHandle);
  // An edit's BLOB read checks the row stored now against the record the edit started from.
  TBufferGuard starting(FHandle->EditRecordBuffer, State() == dsEdit ? FEditRecordBuffer : FHandle->EditRecordBuffer);
  // The cursor may stand elsewhere, so it is moved to the row in the buffer while the stream is
  // opened; the guards put position and buffers back on return.
  FHandle->CurrentRecordID = ReadRecordID(buffer + FHandle->BookmarkOffset);
  return FHandle->InternalCreateBlobStream(State() == dsInsert, State() == dsEdit, Field->FieldNo() - 1, open,
                                           State() == dsBrowse);
}

void TVelqorimDataSet::CloseBlob(TField* Field) {
  if (FHandle == nullptr) NilPointer(10108);
  TBufferGuard lend(*FHandle, GetActiveRecordBuffer());
  FHandle->InternalCloseBLOB(Field->FieldNo() - 1);
}

TStream* TVelqorimDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  if (Mode != bmRead && FReadOnly) throw EABSException(10107, "Dataset is in read only mode");
  auto* blob = dynamic_cast<TBlobField*>(Field);
  if (blob == nullptr) DatabaseErrorFmt("Field '%s' is not a BLOB field", {Field->GetDisplayName()}, this);
  // Owned here until release, so an exception from Refresh does not leak the stream.
  auto stream = std::make_unique<TVelqorimBLOBStream>(blob, Mode);
  // A record the cursor lost sight of is read again once.
  if (stream->BLOBStream() == nullptr && !FIsRefreshing && Active()) {
    // Keeps a stream opened during the refresh from starting another one; it is reset on the
    // exception path too, or later streams could not refresh.
    FIsRefreshing = true;
    try {
      Refresh();
    } catch (...) {
      FIsRefreshing = false;
      throw;
    }
    FIsRefreshing = false;
  }
  return stream.release();
}

// ---------------------------------------------------------------------------
// Filters

void TVelqorimDataSet::ActivateFilters() {
  if (FHandle == nullptr) NilPointer(10269);
  // The filter text and the event are independent: the engine evaluates the text, and the event is
  // reached through the static FilterRecord callback. The engine is told whether partial
  // comparison is allowed, the opposite of foNoPartialCompare.
  if (!Filter().empty())
    FHandle->ActivateFilters(Filter(), (FilterOptions() & foCaseInsensitive) != 0,
                             (FilterOptions() & foNoPartialCompare) == 0);
  else
    FHandle->DeactivateFilters();
  if (OnFilterRecord())
    FHandle->FilterRecord = &TVelqorimDataSet::FilterRecord;
  else
    FHandle->FilterRecord = nullptr;
}

void TVelqorimDataSet::DeactivateFilters() {
  if (FHandle == nullptr) NilPointer(10270);
  FHandle->DeactivateFilters();
  FHandle->FilterRecord = nullptr;
}

void TVelqorimDataSet::SetFiltered(bool Value) {
  if (!Active()) {
    // Stored for now; InternalOpen applies it.
    StoreFiltered(Value);
    return;
  }
  CheckBrowseMode();
  if (FHandle == nullptr) NilPointer(10267);
  if (Value != Filtered()) {
    StoreFiltered(Value);
    if (Value)
      ActivateFilters();
    else
      DeactivateFilters();
  }
  // The current row may not pass a new filter, so switching on goes to the first row that does.
  // Switching off hides nothing, and a refresh is enough.
  if (Value)
    First();
  else
    Refresh();
}

void TVelqorimDataSet::SetFilterText(const String& Value) { SetFilterData(Value, FilterOptions()); }

void TVelqorimDataSet::SetFilterOptions(TFilterOptions Value) { SetFilterData(Filter(), Value); }

void TVelqorimDataSet::SetFilterData(const String& Text, TFilterOptions Options) {
  if (Active()) {
    CheckBrowseMode();
    if (FHandle == nullptr) NilPointer(10266);
  }
  // Both old settings are kept until the new ones have been activated. With filtering off the text
  // is stored unparsed, and a mistake in it shows when the filter is switched on.
  const String oldText = Filter();
  const TFilterOptions oldOptions = FilterOptions();
  StoreFilterText(Text);
  StoreFilterOptions(Options);
  if (Active() && Filtered()) {
    try {
      ActivateFilters();
    } catch (...) {
      // A filter that does not parse leaves the previous one in force.
      StoreFilterText(oldText);
      StoreFilterOptions(oldOptions);
      ActivateFilters();
      throw;
    }
    First();
  }
}

void TVelqorimDataSet::SetOnFilterRecord(const TFilterRecordEvent& Value) {
  if (!Active()) {
    StoreOnFilterRecord(Value);
    return;
  }
  if (FHandle == nullptr) NilPointer(10275);
  CheckBrowseMode();
  const bool had = static_cast<bool>(OnFilterRecord());
  StoreOnFilterRecord(Value);
  // Records the previous handler judged are asked again.
  FHandle->DisableRecordBitmap();
  // Replacing one handler with another needs no new activation, because the callback reads
  // OnFilterRecord at each call; only gaining or losing a handler does.
  if (had != static_cast<bool>(Value)) {
    if (Filtered())
      ActivateFilters();
    else
      DeactivateFilters();
  }
  if (Filtered()) First();
}

bool TVelqorimDataSet::InternalFilterRecord(TRecordBuffer Buffer) {
  if (!IsFilterEventActive()) return true;
  const TDataSetState saved = SetTempState(dsFilter);
  // Saved because this can run inside a search that has set FFilterBuffer to its own record.
  uint8_t* savedBuffer = FFilterBuffer;
  FFilterBuffer = Buffer;
  bool accept = true;
  try {
    OnFilterRecord()(this, accept);
  } catch (...) {
    // An exception in the handler does not stop the scan; the record keeps the answer given so
    // far, which starts as accepted.
    if (VelqorimHandleException) VelqorimHandleException(this);
  }
  FFilterBuffer = savedBuffer;
  RestoreState(saved);
  return accept;
}

bool TVelqorimDataSet::FilterRecord(uint8_t* Buffer, TObject* DataSet) {
  auto* d = dynamic_cast<TVelqorimDataSet*>(DataSet);
  // A record with no dataset of this class behind it is accepted.
  return d == nullptr || d->InternalFilterRecord(Buffer);
}

// ---------------------------------------------------------------------------
// Searching

bool TVelqorimDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  if (FHandle == nullptr) NilPointer(10268);
  UpdateCursorPos();
  // The search moves the cursor away from the active row, so the framework is told to place it
  // again before its next use.
  CursorPosChanged();
  TGetResult r;
  {
    // The search always honours Filter and OnFilterRecord.
    struct TSearchFilter {
      TVelqorimDataSet& D;
      const bool Was;
      // Runs on every way out of the block and switches filtering off again if it was off before,
      // ahead of the Resync below.
      ~TSearchFilter() {
        if (Was) return;
        D.StoreFiltered(false);
        D.DeactivateFilters();
      }
    } filter{*this, Filtered()};
    if (!filter.Was) {
      StoreFiltered(true);
      ActivateFilters();
    }
    TScratchRecord buffer(*FHandle);
    // GetRecord leaves the cursor pointing at the scratch buffer. This guard is declared after the
    // buffer and so restores the pointer before the buffer is freed.
    TBufferGuard keep(*FHandle, FHandle->CurrentRecordBuffer);
    if (Restart) GoForward ? InternalFirst() : InternalLast();
    r = GetRecord(buffer.Get(), GoForward ? gmNext : gmPrior, false);
  }
  if (r == grOK) {
    Resync(rmExact | rmCenter);
    SetFound(true);
  }
  DoAfterScroll();
  return Found();
}

bool TVelqorimDataSet::LocateRecord(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  if (FHandle == nullptr) throw EABSException(10271, "Cannot perform LOCATE on a closed dataset");
  CheckBrowseMode();
  CursorPosChanged();
  std::vector<TABSVarData> values;
  // An array supplies one value for each key field; a single value becomes a list of one.
  if (KeyValues.IsArray())
    for (const Variant& v : KeyValues.AsArray()) values.push_back(VariantToVarData(v));
  else
    values.push_back(VariantToVarData(KeyValues));
  const TDataSetState saved = SetTempState(dsFilter);
  // With the state at dsFilter, fields read during the search see the candidate row in the
  // temporary buffer and not the active row.
  FFilterBuffer = TempBuffer();
  FHandle->CurrentRecordBuffer = TempBuffer();
  bool found = false;
  try {
    found = FHandle->Locate(KeyFields, values, (Options & loCaseInsensitive) != 0, (Options & loPartialKey) != 0);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return found;
}

bool TVelqorimDataSet::Locate(const String& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  DoBeforeScroll();
  const bool found = LocateRecord(KeyFields, KeyValues, Options);
  // On success the cursor stands on the found row and the buffers are refilled around it.
  // Otherwise the visible row stays, and no after-scroll event is sent.
  if (found) {
    Resync(rmExact | rmCenter);
    DoAfterScroll();
  }
  return found;
}

Variant TVelqorimDataSet::Lookup(const String& KeyFields, const Variant& KeyValues, const String& ResultFields) {
  Variant result;
  // Options of 0 ask for a full, case-sensitive match. The active row does not change: there is no
  // Resync, and LocateRecord has already marked the cursor position as changed.
  if (!LocateRecord(KeyFields, KeyValues, 0)) return result;
  uint8_t* buffer = TempBuffer();
  if (!ReadCurrentInto(buffer)) return result;
  // ReadCurrentInto does not compute calculated fields, and ResultFields may name some.
  GetCalcFields(buffer);
  const TDataSetState saved = SetTempState(dsFilter);
  FFilterBuffer = buffer;
  try {
    result = FieldValues(ResultFields);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return result;
}

// ---------------------------------------------------------------------------
// Provider support

int TVelqorimDataSet::PSExecuteStatement(const String& ASQL, TParams* AParams) {
  if (!ExecuteStatementHook) DatabaseError("Cannot run statements without the query component", this);
  return ExecuteStatementHook(*this, ASQL, AParams);
}

void TVelqorimDataSet::PSStartTransaction() {
  // Bit 10 keeps the database for the length of the transaction, so the dataset can close and
  // reopen, as PSReset does, without losing it.
  UpdateDBFlag(10, true);
  try {
    FEngineSession->StartTransaction();
  } catch (...) {
    UpdateDBFlag(10, false);
    throw;
  }
}

void TVelqorimDataSet::PSEndTransaction(bool Commit) {
  try {
    if (Commit)
      FEngineSession->Commit(true);
    else
      FEngineSession->Rollback();
  } catch (...) {
    // The hold is released even when commit or rollback raises, so the database does not stay open
    // for an ended attempt.
    UpdateDBFlag(10, false);
    throw;
  }
  UpdateDBFlag(10, false);
}

bool TVelqorimDataSet::PSInTransaction() {
  return FHandle != nullptr && FHandle->Session != nullptr && FHandle->Session->InTransaction;
}

void TVelqorimDataSet::PSReset() {
  TDataSet::PSReset();
  if (Active()) {
    Close();
    Open();
  }
}

bool TVelqorimDataSet::PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) {
  if (!OnUpdateRecord) return false;
  // Starts as a failure, so a handler that does not set the action has not claimed the update;
  // false is returned unless it reports uaApplied.
  TUpdateAction action = uaFail;
  OnUpdateRecord(Delta, UpdateKind, action);
  return action == uaApplied;
}
