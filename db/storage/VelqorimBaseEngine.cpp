/*
 * Implements the storage-independent half of the database engine: autoincrement counters, default
 * values, record buffer conversion, index bookkeeping, constraint checks, filter bitmaps and the
 * lists of tables and sessions. A database data object holds table data objects, and a table hands
 * field, index and constraint work to its three managers, which reach each other back through the
 * table. Definitions are tied together by ObjectID, so fields and indexes must exist before
 * constraints are linked to them. RecordManager->TableState is the shared change counter: bitmaps
 * and temporary indexes keep a copy and count as stale once it differs. A table's lock is the lock
 * of its database.
 */
#include "db/storage/VelqorimBaseEngine.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "db/storage/VelqorimBTree.h"
#include "db/storage/VelqorimPage.h"
#include "db/storage/VelqorimSafeInt.h"
#include "db/support/DAZExcept.h"
#include "db/support/DAZMemory.h"
#include "db/support/DAZRandom.h"

// A plain byte comparison over Size bytes, so padding and bytes behind a terminator count too.
// Null pointers raise separate codes, 10122 for the first buffer and 10123 for the second, which
// tells the caller's mistake apart.
bool RecordBuffersEqual(const uint8_t* Buffer1, const uint8_t* Buffer2, int Size) {
  if (Buffer1 == nullptr) throw EABSException(10122, "Nil pointer occured");
  if (Buffer2 == nullptr) throw EABSException(10123, "Nil pointer occured");
  return std::memcmp(Buffer1, Buffer2, Size) == 0;
}

// ---------------------------------------------------------------------------
// Index base

void TVelqorimIndex::CreateIndex(TVelqorimCursor* Cursor, TVelqorimIndexDef& aIndexDef) {
  (void)Cursor;
  // When the caller passes the definition this index already holds, replacing IndexDef would
  // destroy the very object aIndexDef refers to, so the call ends here.
  if (IndexDef.get() == &aIndexDef) return;
  auto copy = std::make_unique<TVelqorimIndexDef>();
  copy->Assign(aIndexDef);
  IndexDef = std::move(copy);
}

// The index keeps a private copy of the definition. Later changes to the entry in the manager's
// IndexDefs do not reach an index that is already open, and the reverse holds too, which is why
// InsertRecord in the manager carries a new root page number back by hand.
void TVelqorimIndex::OpenIndex(const TVelqorimIndexDef& aIndexDef) {
  auto copy = std::make_unique<TVelqorimIndexDef>();
  copy->Assign(aIndexDef);
  IndexDef = std::move(copy);
}

// This base version looks at the first condition alone: a lower bound (greater, greater or equal)
// sorts first with -1, an upper bound last with 1, and other conditions compare as equal with 0.
int TVelqorimIndex::CompareConditions(const TABSScanSearchCondition& Condition1, const TABSScanSearchCondition&) {
  switch (Condition1.Condition) {
    case scGreater: case scGreaterEqual: return -1;
    case scLower: case scLowerEqual: return 1;
    default: return 0;
  }
}

// Gets a share by asking for the range count with a fixed Scale of one million and dividing by the
// same number: a count of 250000 becomes 0.25. The cast to double comes before the division, as an
// integer division would turn shares below one into 0.
double TVelqorimIndex::GetApproxRangeShare(int SessionID, TABSScanSearchCondition* Lower,
                                           TABSScanSearchCondition* Upper) {
  constexpr int64_t Scale = 1000000;
  return static_cast<double>(GetApproxRangeRecordCount(SessionID, Scale, Lower, Upper)) / Scale;
}

// ---------------------------------------------------------------------------
// Record bitmap

TVelqorimRecordBitmap::TVelqorimRecordBitmap(TVelqorimTableData* aTableData) : FTableData(aTableData) {
  if (aTableData == nullptr) throw EABSException(10425, "Nil pointer occured");
}

// The bit set is sized with an int, so a 64-bit size outside 0 to INT32_MAX raises an overflow
// error before the narrowing cast could change it.
void TVelqorimRecordBitmap::SetSize(int64_t Value) {
  if (Value < 0 || Value > INT32_MAX) RaiseIntOverflow();
  FBits.SetSize(static_cast<int>(Value));
}

// Compares the table's change counter with the one stamped on the bitmap. Without a record manager
// there is nothing to compare and the bitmap is reported as not outdated.
bool TVelqorimRecordBitmap::Outdated() const {
  return FTableData->RecordManager && FTableData->RecordManager->TableState != TableState;
}

// Translates a record ID to its bit number through the table, which knows the numbering. The range
// check protects the narrowing to int that the bit set needs.
int TVelqorimRecordBitmap::BitOf(TABSPageItemID RecordID) const {
  const int64_t b = FTableData->GetBitmapRecNoByRecordID(RecordID);
  if (b < 0 || b > INT32_MAX) RaiseIntOverflow();
  return static_cast<int>(b);
}

// The same translation for an index-based bitmap, where the bit number comes from the position in
// the index. The two numberings differ, so a bitmap must be read and written with one of them
// throughout.
int TVelqorimRecordBitmap::BitOf(int IndexID, TObject* IndexPos) const {
  const int64_t b = FTableData->GetBitmapRecNoByIndexPosition(IndexID, IndexPos);
  if (b < 0 || b > INT32_MAX) RaiseIntOverflow();
  return static_cast<int>(b);
}

// Turns the record's bit into its record number in the filtered view. Positions in the bit set
// start at 0 and record numbers at 1, hence the added one: position 0 is record 1. A bit beyond
// the end of the set gives -1.
int64_t TVelqorimRecordBitmap::GetRecNoByRecordID(TABSPageItemID RecordID) const {
  const int b = BitOf(RecordID);
  return b >= FBits.Size() ? -1 : FBits.GetBitPositionByBitNo(b) + 1;
}

int64_t TVelqorimRecordBitmap::GetRecNoByIndexPos(int IndexID, TObject* IndexPos) const {
  const int b = BitOf(IndexID, IndexPos);
  return b >= FBits.Size() ? -1 : FBits.GetBitPositionByBitNo(b) + 1;
}

// The inverse of GetRecNoByRecordID: RecNo starts at 1, so 1 is taken off to get the bit position,
// whose bit number the table then turns back into a record ID.
TABSPageItemID TVelqorimRecordBitmap::GetRecordIDByRecNo(int64_t RecNo) const {
  return FTableData->GetRecordIDByBitmapRecNo(FBits.GetBitNoByBitPosition(static_cast<int>(RecNo - 1)));
}

void TVelqorimRecordBitmap::GetIndexPosByRecNo(int IndexID, int64_t RecNo, TObject* IndexPos) const {
  FTableData->GetIndexPositionByBitmapRecNo(IndexID, FBits.GetBitNoByBitPosition(static_cast<int>(RecNo - 1)),
                                            IndexPos);
}

// A bit past the end of the set was never stored and reads as hidden. The size test has to come
// first so that GetBit is not asked for a bit outside the set.
bool TVelqorimRecordBitmap::IsRecordVisible(TABSPageItemID RecordID) const {
  const int b = BitOf(RecordID);
  return b < FBits.Size() && FBits.GetBit(b);
}

bool TVelqorimRecordBitmap::IsRecordVisible(int IndexID, TObject* IndexPos) const {
  const int b = BitOf(IndexID, IndexPos);
  return b < FBits.Size() && FBits.GetBit(b);
}

// Grows the set on demand. With 32 bits in the set, bit 40 first extends it to 41 and is then
// written. Hiding a record past the end grows the set as well.
void TVelqorimRecordBitmap::SetVisible(int64_t Bit, bool Value) {
  if (Bit >= FBits.Size()) SetSize(Bit + 1);
  FBits.SetBit(static_cast<int>(Bit), Value);
}

void TVelqorimRecordBitmap::ShowRecord(TABSPageItemID RecordID) {
  // In an index-based bitmap the bits are numbered by index position, so a record ID cannot name
  // the right bit. The bitmap is dropped as a whole instead of setting a wrong one.
  if (IndexBased) return Clear();
  SetVisible(BitOf(RecordID), true);
}

void TVelqorimRecordBitmap::ShowRecord(int IndexID, TObject* IndexPos) { SetVisible(BitOf(IndexID, IndexPos), true); }

void TVelqorimRecordBitmap::HideRecord(TABSPageItemID RecordID) {
  // As in ShowRecord, a record ID has no matching bit in an index-based bitmap, so the bitmap is
  // made inactive.
  if (IndexBased) return Clear();
  SetVisible(BitOf(RecordID), false);
}

void TVelqorimRecordBitmap::HideRecord(int IndexID, TObject* IndexPos) {
  SetVisible(BitOf(IndexID, IndexPos), false);
}

// Active is what tells the table code whether the bits may be used, so clearing it is enough to
// make MarkInBitmap and IsBitmapCurrent pass this bitmap by. TableState keeps its old value.
void TVelqorimRecordBitmap::Clear() {
  Active = false;
  FBits.SetSize(0);
}

bool TVelqorimRecordBitmap::FindRecord(bool Restart, bool GoForward, TABSPageItemID CurRecordID,
                                       TABSPageItemID& FoundRecordID) const {
  int found = -1;
  // On a restart the current record is not translated at all, so CurRecordID may be meaningless
  // then. When nothing is found, FoundRecordID keeps the value the caller gave it.
  if (!FBits.Find(Restart, GoForward, Restart ? 0 : BitOf(CurRecordID), found)) return false;
  FoundRecordID = FTableData->GetRecordIDByBitmapRecNo(found);
  return true;
}

// The index-position form of the search. The found bit number is turned into a full position in
// FoundRecordIndexPos, which the caller must supply and which stays untouched when the result is
// false.
bool TVelqorimRecordBitmap::FindRecord(bool Restart, bool GoForward, TObject* CurIndexPos,
                                       TObject* FoundRecordIndexPos, int IndexID) const {
  int found = -1;
  if (!FBits.Find(Restart, GoForward, Restart ? 0 : BitOf(IndexID, CurIndexPos), found)) return false;
  FTableData->GetIndexPositionByBitmapRecNo(IndexID, found, FoundRecordIndexPos);
  return true;
}

// ---------------------------------------------------------------------------
// Field manager

void TVelqorimBaseFieldManager::InitLastAutoIncValues() {
  // One counter per field, in the order of FieldDefs, so a field number indexes both; fields
  // without autoincrement keep 0. The counter holds the last value used, so an initial value of 0
  // with a step of 1 hands out 1 first.
  LastAutoincValues.assign(FieldDefs.Count(), 0);
  for (int i = 0; i < FieldDefs.Count(); ++i)
    if (IsAutoincAdvancedFieldType(FieldDefs[i]->AdvancedFieldType))
      LastAutoincValues[i] = FieldDefs[i]->AutoincInitialValue;
}

// Advances the shared counter and returns the new value. A step of 0 counts as 1 and a maximum of
// 0 means no maximum. With last 99, step 5 and maximum 100, next becomes 104: a cycled field
// restarts at AutoincMinValue, another raises 20160 and leaves the counter at 99.
int64_t TVelqorimBaseFieldManager::IncLastAutoinc(int FieldNo) {
  if (FieldNo < 0 || FieldNo >= FieldDefs.Count()) throw EABSException(30402, "Field #%d not found", {FieldNo});
  // The counters can be fewer than the fields because LoadMostUpdated takes their number from the
  // stored block, so the index is checked against both lists.
  if (FieldNo >= static_cast<int>(LastAutoincValues.size()))
    throw EABSException(30403, "Field #%d not found", {FieldNo});
  const TVelqorimFieldDef& d = *FieldDefs[FieldNo];
  int64_t& last = LastAutoincValues[FieldNo];
  int64_t next = 0;
  // The addition is checked because signed overflow is undefined in C++. Running past 64 bits is
  // treated like passing the maximum.
  const bool overflow = __builtin_add_overflow(last, d.AutoincIncrement == 0 ? 1 : d.AutoincIncrement, &next);
  if (overflow || (d.AutoincMaxValue != 0 && next > d.AutoincMaxValue)) {
    if (!d.AutoincCycled) throw EABSException(20160, "Autoinc max value exceeded for field '%s'", {d.Name});
    next = d.AutoincMinValue;
  }
  last = next;
  return last;
}

// Takes the next value from the shared counter and also records it in the session under the
// field's ObjectID. GetLastAutoinc reads it from there, so a session sees its own last value even
// after others have drawn further ones.
int64_t TVelqorimBaseFieldManager::GetNextAutoinc(TVelqorimBaseSession* Session, int FieldNo) {
  const int64_t v = IncLastAutoinc(FieldNo);
  if (Session != nullptr)
    Session->SetObject(new TVelqorimSessionNamedObjectSequenceValue(FieldDefs[FieldNo]->ObjectID, v));
  return v;
}

// Prefers the value stored in the session by GetNextAutoinc or UpdateLastAutoinc. FieldNo must be
// a valid field number.
int64_t TVelqorimBaseFieldManager::GetLastAutoinc(TVelqorimBaseSession* Session, int FieldNo) {
  const TVelqorimFieldDef& d = *FieldDefs[FieldNo];
  if (Session != nullptr)
    if (auto* o = dynamic_cast<TVelqorimSessionNamedObjectSequenceValue*>(Session->GetObjectByID(d.ObjectID)))
      return o->Value;
  // With several users the shared counter may hold a number another session drew, so a session
  // that has drawn none gets an error instead of a foreign value.
  if (Session != nullptr && Session->MultiUser)
    throw EABSException(30012, "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first", {d.Name});
  return IsAutoincAdvancedFieldType(d.AdvancedFieldType) ? LastAutoincValues.at(FieldNo) : 0;
}

// Lets the counter catch up with values the user supplied, but never moves it back. With the
// counter at 10, inserting 7 changes nothing, neither here nor in the session; inserting 25 sets
// it to 25, and a step of 1 then gives 26.
void TVelqorimBaseFieldManager::UpdateLastAutoinc(TVelqorimBaseSession* Session, int FieldNo, int64_t InsertedValue) {
  if (InsertedValue <= LastAutoincValues.at(FieldNo)) return;
  LastAutoincValues[FieldNo] = InsertedValue;
  if (Session != nullptr)
    Session->SetObject(new TVelqorimSessionNamedObjectSequenceValue(FieldDefs[FieldNo]->ObjectID, InsertedValue));
}

namespace {
bool IsSignedIntegerType(TABSBaseFieldType t) {
  return t == bftSignedInt8 || t == bftSignedInt16 || t == bftSignedInt32 || t == bftSignedInt64;
}
}  // namespace

// Runs over the autoincrement fields of a new row. A null field receives the next value, while a
// field with a value keeps it and teaches it to the counter. The buffer must use the memory
// layout, as the slots are found through MemoryOffset.
void TVelqorimBaseFieldManager::ApplyAutoincsToRecordBuffer(TVelqorimBaseSession* Session, uint8_t* RecordBuffer) {
  for (int i = 0; i < FieldDefs.Count(); ++i) {
    const TVelqorimFieldDef& d = *FieldDefs[i];
    if (!IsAutoincAdvancedFieldType(d.AdvancedFieldType)) continue;
    uint8_t* slot = RecordBuffer + d.MemoryOffset;
    // The value lives in an int64_t, so at most 8 bytes are copied even when the slot is wider.
    const int size = std::min(d.MemoryDataSize, 8);
    if (GetBitInBuffer(i, RecordBuffer)) {
      const int64_t v = GetNextAutoinc(Session, i);
      std::memcpy(slot, &v, size);  // the low bytes, little-endian
      // The set bit means null, so it has to be cleared once the slot holds a number; otherwise
      // the generated value would still read as null.
      SetBitInBuffer(false, i, RecordBuffer);
    } else {
      // Signed types learn negative values as negative numbers.
      const bool negative = IsSignedIntegerType(d.BaseFieldType) && (slot[size - 1] & 0x80) != 0;
      // Starts with all ones for a negative number so that the bytes memcpy leaves alone extend
      // the sign. A signed 16-bit -2 is stored as FE FF; copied over -1 it stays -2, while copied
      // over 0 it would become 65534 and push the counter far ahead.
      int64_t v = negative ? -1 : 0;
      std::memcpy(&v, slot, size);
      UpdateLastAutoinc(Session, i, v);
    }
  }
}

// Casts each constant default to its field's type on a copy, leaving the definition as it was, and
// measures the result against the memory slot. A default that does not fit is refused here with
// 30701, before a row could take it.
void TVelqorimBaseFieldManager::CheckDefaultValues() const {
  for (int i = 0; i < FieldDefs.Count(); ++i) {
    const TVelqorimFieldDef& d = *FieldDefs[i];
    // An expression default (the clock's words) is evaluated when a row takes it.
    if (IsBlobBaseFieldType(d.BaseFieldType) || d.DefaultValue.IsNull() || d.DefaultValueExpr) continue;
    TABSVariant v;
    v.Assign(d.DefaultValue);
    v.Cast(d.BaseFieldType);
    if (v.DataSize() > d.MemoryDataSize)
      throw EABSException(30701, "Default value of field '%s' is longer than the field", {d.Name});
  }
}

// Writes the defaults into a row buffer, clearing neither slots nor null flags first. BLOB fields
// are passed over, and so are fields whose DefaultValue is null.
void TVelqorimBaseFieldManager::ApplyDefaultValuesToRecordBuffer(TVelqorimBaseSession* Session,
                                                                 uint8_t* RecordBuffer) {
  (void)Session;
  for (int i = 0; i < FieldDefs.Count(); ++i) {
    const TVelqorimFieldDef& d = *FieldDefs[i];
    if (IsBlobBaseFieldType(d.BaseFieldType) || d.DefaultValue.IsNull()) continue;
    TABSVariant v;
    // The evaluator is a hook that may be unset. An expression default then falls back to the
    // stored DefaultValue.
    if (d.DefaultValueExpr && TVelqorimTableData::EvaluateDefault)
      TVelqorimTableData::EvaluateDefault(d.DefaultValueExpr.get(), v);
    else
      v.Assign(d.DefaultValue);
    // A default never writes past its slot (20056).
    if (!v.IsNull()) StoreFieldValue(v, d, i, RecordBuffer);
  }
}

// The order matters: offsets are derived from the loaded definitions, and the counters are sized
// by the number of fields. The counters start from their initial values here; LoadMostUpdated
// replaces them with stored ones.
void TVelqorimBaseFieldManager::LoadMetadata(TStream& Stream) {
  FieldDefs.LoadFromStream(Stream);
  FieldDefs.RecalcFieldOffsets();
  InitLastAutoIncValues();
}

// The block is a 4-byte count followed by 8 bytes per counter, so three fields take 4 + 3 * 8 = 28
// bytes. Load and save use the same layout, and the arithmetic is checked for overflow.
int TVelqorimBaseFieldManager::MostUpdatedSize() const {
  return CheckedAdd(4, CheckedMul(static_cast<int>(LastAutoincValues.size()), 8));
}

// Reads the counters at Offset and moves Offset behind the block. It replaces the whole list, so
// afterwards there are as many counters as the block says, whatever the number of fields.
void TVelqorimBaseFieldManager::LoadMostUpdated(const uint8_t* Buf, int& Offset, int BufSize) {
  int32_t n = 0;
  if (Offset < 0 || CheckedAdd(Offset, 4) > BufSize) throw EABSException(30702, "Invalid autoincrement block");
  std::memcpy(&n, Buf + Offset, 4);
  // The count comes from the buffer and is tested before it is used as a size. Dividing the
  // remaining space instead of multiplying n keeps the test itself from overflowing: with 28 bytes
  // from Offset on, (28 - 4) / 8 allows up to 3 counters.
  if (n < 0 || n > (BufSize - Offset - 4) / 8) throw EABSException(30702, "Invalid autoincrement block");
  LastAutoincValues.assign(n, 0);
  if (n > 0) std::memcpy(LastAutoincValues.data(), Buf + Offset + 4, static_cast<size_t>(n) * 8);
  Offset += 4 + n * 8;
}

// Checks the space for the whole block before the first byte is written, so a buffer that is too
// small is left unchanged. On success Offset points behind the block, ready for whatever follows.
void TVelqorimBaseFieldManager::SaveMostUpdated(uint8_t* Buf, int& Offset, int BufSize) const {
  const int32_t n = static_cast<int32_t>(LastAutoincValues.size());
  if (Offset < 0 || CheckedAdd(Offset, MostUpdatedSize()) > BufSize)
    throw EABSException(30702, "Invalid autoincrement block");
  std::memcpy(Buf + Offset, &n, 4);
  if (n > 0) std::memcpy(Buf + Offset + 4, LastAutoincValues.data(), static_cast<size_t>(n) * 8);
  Offset += 4 + n * 8;
}

// Moves a row from the disk layout to the memory layout. The null flags lie at the start of both
// and have the same size, while each value moves from its DiskOffset to its MemoryOffset.
void TVelqorimBaseFieldManager::DiskRecordBufferToMemRecordBuffer(const uint8_t* DiskRecordBuffer,
                                                                  uint8_t* MemRecordBuffer) const {
  // A slot may be wider in memory than on disk. Zeroing first gives the bytes that are not copied
  // a fixed value.
  std::memset(MemRecordBuffer, 0, FieldDefs.GetMemoryRecordBufferSize());
  std::memcpy(MemRecordBuffer, DiskRecordBuffer, FieldDefs.NullFlagsSize());
  for (int i = 0; i < FieldDefs.Count(); ++i) {
    const TVelqorimFieldDef& d = *FieldDefs[i];
    std::memcpy(MemRecordBuffer + d.MemoryOffset, DiskRecordBuffer + d.DiskOffset, d.DiskDataSize);
  }
}

// The mirror of the conversion above. DiskDataSize bytes are taken from each memory slot, so
// anything a slot holds beyond that is not stored.
void TVelqorimBaseFieldManager::MemRecordBufferToDiskRecordBuffer(const uint8_t* MemRecordBuffer,
                                                                  uint8_t* DiskRecordBuffer) const {
  std::memset(DiskRecordBuffer, 0, FieldDefs.GetDiskRecordBufferSize());
  std::memcpy(DiskRecordBuffer, MemRecordBuffer, FieldDefs.NullFlagsSize());
  for (int i = 0; i < FieldDefs.Count(); ++i) {
    const TVelqorimFieldDef& d = *FieldDefs[i];
    std::memcpy(DiskRecordBuffer + d.DiskOffset, MemRecordBuffer + d.MemoryOffset, d.DiskDataSize);
  }
}

// Null flags are compared first, then each slot over its DiskDataSize, the part of the slot that
// reaches the disk. The slot of a null field is compared as well, so its leftover bytes can make
// two rows differ.
bool TVelqorimBaseFieldManager::CompareRecordBuffers(const uint8_t* RecordBuffer1,
                                                     const uint8_t* RecordBuffer2) const {
  if (std::memcmp(RecordBuffer1, RecordBuffer2, FieldDefs.NullFlagsSize()) != 0) return false;
  // Whole slots: a value that differs only behind a zero byte (binary data,
  // numbers) is a different value.
  for (int i = 0; i < FieldDefs.Count(); ++i) {
    const TVelqorimFieldDef& d = *FieldDefs[i];
    if (std::memcmp(RecordBuffer1 + d.MemoryOffset, RecordBuffer2 + d.MemoryOffset, d.DiskDataSize) != 0)
      return false;
  }
  return true;
}

// Stops at the first BLOB field, and that one must have a block size above 0 or 10421 is raised.
// The call can therefore throw as well as answer.
bool TVelqorimBaseFieldManager::BlobFieldsPresent() const {
  for (int i = 0; i < FieldDefs.Count(); ++i)
    if (IsBlobBaseFieldType(FieldDefs[i]->BaseFieldType)) {
      if (FieldDefs[i]->BLOBBlockSize == 0)
        throw EABSException(10421, "BLOB block size should be > 0 for field %s", {FieldDefs[i]->Name});
      return true;
    }
  return false;
}

// ---------------------------------------------------------------------------
// Index manager

TVelqorimBaseIndexManager::TVelqorimBaseIndexManager(TVelqorimTableData* aTableData,
                                                     TVelqorimPageManager* TempPageManager)
    : PageManager(aTableData != nullptr ? aTableData->PageManager : nullptr),
      FTableData(aTableData),
      FTempPageManager(TempPageManager) {}

TVelqorimBaseIndexManager::~TVelqorimBaseIndexManager() = default;

// A temporary index lives in the temporary page manager, so its pages stay apart from those of
// permanent indexes when the two managers differ. An index without a definition counts as
// permanent.
TVelqorimPageManager* TVelqorimBaseIndexManager::GetPageManager(const TVelqorimIndex& Index) const {
  return Index.IndexDef && Index.IndexDef->Temporary ? FTempPageManager : PageManager;
}

// IndexFactory, when set, decides the index class; the B-tree is the default. Both creating and
// opening go through here, so the same class handles an index throughout.
std::unique_ptr<TVelqorimIndex> TVelqorimBaseIndexManager::MakeIndex() {
  if (!IndexFactory) return std::make_unique<TVelqorimBTreeRecordIndex>(this);
  return IndexFactory(this);
}

// Builds the index with a short-lived object that is gone at the end of the call; later use opens
// a new one through OpenIndex. The definition must already be in IndexDefs under
// IndexDef.ObjectID.
void TVelqorimBaseIndexManager::InternalCreateIndex(TVelqorimCursor* Cursor, TVelqorimIndexDef& IndexDef) {
  auto index = MakeIndex();
  try {
    index->CreateIndex(Cursor, IndexDef);
  } catch (...) {
    // A failed build leaves no definition behind.
    const int n = IndexDefs.GetDefNumberByObjectId(IndexDef.ObjectID);
    if (n >= 0) IndexDefs.Delete(n);
    throw;
  }
  // The build may write into IndexDef, for example the root page. Copying it back into the list is
  // what lets a later OpenIndex start from those values.
  if (TVelqorimMetaObjectDef* d = IndexDefs.GetDefByObjectId(IndexDef.ObjectID)) d->Assign(IndexDef);
}

// Opens first and adds to FOpenIndexes afterwards, so an index whose opening throws never enters
// the list. An ID without a definition raises 20018.
TVelqorimIndex* TVelqorimBaseIndexManager::InternalOpenIndex(int IndexID) {
  TVelqorimIndexDef* d = IndexDefs.GetIndexDefByObjectId(IndexID);
  if (d == nullptr) throw EABSException(20018, "Index not found");
  auto index = MakeIndex();
  index->OpenIndex(*d);
  FOpenIndexes.push_back(std::move(index));
  return FOpenIndexes.back().get();
}

TVelqorimIndex* TVelqorimBaseIndexManager::FindOpenIndex(int IndexID) const {
  for (const auto& i : FOpenIndexes)
    if (i->IndexDef && i->IndexDef->ObjectID == IndexID) return i.get();
  return nullptr;
}

// Returns the open index or opens it on first use. The manager keeps ownership; the pointer stays
// valid while other indexes are opened, since the list holds unique_ptrs, but CloseIndex,
// DropIndex and EmptyIndex destroy the object behind it.
TVelqorimIndex* TVelqorimBaseIndexManager::OpenIndex(int IndexID) {
  TVelqorimIndex* open = FindOpenIndex(IndexID);
  return open != nullptr ? open : InternalOpenIndex(IndexID);
}

void TVelqorimBaseIndexManager::CloseIndex(int IndexID) {
  std::erase_if(FOpenIndexes, [IndexID](const auto& i) { return i->IndexDef && i->IndexDef->ObjectID == IndexID; });
}

// The new ID is written into the caller's definition and a copy enters the list before the build,
// as InternalCreateIndex finds the entry by that ID. If the build fails, the entry is removed
// again.
int TVelqorimBaseIndexManager::CreateIndex(TVelqorimCursor* Cursor, TVelqorimIndexDef& IndexDef) {
  IndexDef.ObjectID = FTableData->DatabaseData->GetNewObjectId();
  IndexDefs.AddCreated()->Assign(IndexDef);
  InternalCreateIndex(Cursor, IndexDef);
  return IndexDef.ObjectID;
}

void TVelqorimBaseIndexManager::CreateIndexesByIndexDefs(TVelqorimCursor* Cursor) {
  for (int i = 0; i < IndexDefs.Count(); ++i) {
    // A copy is passed because InternalCreateIndex assigns its argument to the list entry and,
    // after a failure, deletes that entry. Handing over the entry itself would leave a reference
    // to a destroyed object.
    TVelqorimIndexDef def;
    def.Assign(*IndexDefs[i]);
    InternalCreateIndex(Cursor, def);
  }
}

// Creates a B-tree index for the cursor's session and returns its ID. The name gets a GUID and is
// drawn again in the unlikely case that it is taken.
int TVelqorimBaseIndexManager::CreateTemporaryIndex(TVelqorimCursor& Cursor, TStringList& FieldNamesList,
                                                    TStringList& AscDescList, TStringList& CaseSensitivityList) {
  TVelqorimIndexDef def;
  do {
    def.Name = AddGUIDToName("TEMPORARY_INDEX_");
  } while (IndexDefs.GetDefByName(def.Name) != nullptr);
  def.Temporary = true;
  def.IndexType = itBTree;
  def.AssignByNames(FieldNamesList, AscDescList, CaseSensitivityList);
  def.SessionID = Cursor.Session != nullptr ? Cursor.Session->SessionID : -1;
  // Stamps the index with the table's present state, so that SynchronizeTemporaryIndexes does not
  // rebuild it until the table changes. It has to be set before CreateIndex copies the definition
  // into the list.
  def.TableState = FTableData->RecordManager ? FTableData->RecordManager->TableState : 0;
  return CreateIndex(&Cursor, def);
}

// FindIndex answers -1 when no index matches the fields, directions and case rules. IsCreated then
// tells the caller that the returned ID belongs to a new temporary index.
int TVelqorimBaseIndexManager::FindOrCreateIndex(TVelqorimCursor& Cursor, TStringList& FieldNamesList,
                                                 TStringList& AscDescList, TStringList& CaseSensitivityList,
                                                 bool& IsCreated) {
  const int sessionID = Cursor.Session != nullptr ? Cursor.Session->SessionID : -1;
  const int id = FindIndex(FieldNamesList, AscDescList, CaseSensitivityList, sessionID, Cursor.FieldDefs);
  IsCreated = id == -1;
  return IsCreated ? CreateTemporaryIndex(Cursor, FieldNamesList, AscDescList, CaseSensitivityList) : id;
}

// The index is opened even if it is only to be dropped, since the index object does the dropping.
// Its definition goes last because OpenIndex needs it; an unknown ID raises 20018 there.
void TVelqorimBaseIndexManager::DropIndex(int SessionID, int IndexID) {
  OpenIndex(IndexID)->DropIndex(SessionID);
  CloseIndex(IndexID);
  const int n = IndexDefs.GetDefNumberByObjectId(IndexID);
  if (n >= 0) IndexDefs.Delete(n);
}

// Takes the first index until the list is empty. The loop ends because DropIndex removes the
// definition it was given.
void TVelqorimBaseIndexManager::DropAllIndexes(int SessionID) {
  while (IndexDefs.Count() > 0) DropIndex(SessionID, IndexDefs[0]->ObjectID);
}

void TVelqorimBaseIndexManager::DropTemporaryIndexes(int SessionID) {
  // Runs from the end, because DropIndex shortens the list. Going forward would skip the entry
  // that moves into the freed place.
  for (int i = IndexDefs.Count() - 1; i >= 0; --i)
    if (IndexDefs[i]->Temporary) DropIndex(SessionID, IndexDefs[i]->ObjectID);
}

// Closing afterwards discards the open object, so the next use opens the index anew from its
// definition instead of relying on what the object remembers.
void TVelqorimBaseIndexManager::EmptyIndex(int SessionID, int IndexID) {
  OpenIndex(IndexID)->EmptyIndex(SessionID);
  CloseIndex(IndexID);
}

void TVelqorimBaseIndexManager::EmptyAllIndexes(int SessionID) {
  for (int i = 0; i < IndexDefs.Count(); ++i) EmptyIndex(SessionID, IndexDefs[i]->ObjectID);
}

// Navigates along an index. When the cursor stands on a record, that record is looked up first: if
// it no longer exists, there is no exact place to step from and the index searches for the closest
// one. At either end, or when searching by a key in the buffer, this test is not needed.
void TVelqorimBaseIndexManager::GetRecordBuffer(int SessionID, TABSNavigationInfo& NavigationInfo,
                                                TABSIndexPositionCache* IndexPositionCache, int TableState) {
  TVelqorimIndex* index = OpenIndex(NavigationInfo.IndexID);
  if (!NavigationInfo.FirstPosition && !NavigationInfo.LastPosition && !NavigationInfo.FromKeyInBuffer) {
    // The lookup works on a copy, so its mode and result do not overwrite the navigation request
    // that is passed on to the index.
    TABSNavigationInfo current = NavigationInfo;
    current.GetRecordMode = grmCurrent;
    FTableData->RecordManager->GetRecordBuffer(SessionID, current);
    if (current.GetRecordResult == grrError) {
      index->GetClosestRecordBuffer(SessionID, NavigationInfo, IndexPositionCache, TableState);
      return;
    }
  }
  index->GetRecordBuffer(SessionID, NavigationInfo, IndexPositionCache, TableState);
}

// Enters the cursor's record into each index and advances the index's change count, which
// SynchronizeTemporaryIndexes compares with the table's to find temporary indexes that fell
// behind.
void TVelqorimBaseIndexManager::InsertRecord(TVelqorimCursor& Cursor) {
  for (int i = 0; i < IndexDefs.Count(); ++i) {
    TVelqorimIndexDef& def = *IndexDefs[i];
    TVelqorimIndex* index = OpenIndex(def.ObjectID);
    index->InsertRecord(Cursor);
    ++def.TableState;
    // An insert can give the tree a new root. The open index notes it in its own copy of the
    // definition; without copying it here, an index opened later would start from the old root.
    if (index->IndexDef && index->IndexDef->RootPageNo != def.RootPageNo) def.RootPageNo = index->IndexDef->RootPageNo;
  }
}

// Made to be called twice per update, once before the new record is stored and once after. The
// change count moves in the second call only, so one update counts once.
void TVelqorimBaseIndexManager::UpdateRecord(TVelqorimCursor& Cursor, bool BeforeNewRecordIsStored) {
  for (int i = 0; i < IndexDefs.Count(); ++i) {
    OpenIndex(IndexDefs[i]->ObjectID)->UpdateRecord(Cursor, BeforeNewRecordIsStored);
    if (!BeforeNewRecordIsStored) ++IndexDefs[i]->TableState;
  }
}

// Must run while the record can still be read. It is looked up in the record manager first, since
// the indexes need its contents to find their entries.
void TVelqorimBaseIndexManager::DeleteRecord(TVelqorimCursor& Cursor) {
  TABSNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  nav.RecordID = Cursor.CurrentRecordID;
  nav.RecordBuffer = Cursor.CurrentRecordBuffer;
  FTableData->RecordManager->GetRecordBuffer(Cursor.Session != nullptr ? Cursor.Session->SessionID : 0, nav);
  if (nav.GetRecordResult != grrOK) return;  // already gone: the indexes stay as they are
  for (int i = 0; i < IndexDefs.Count(); ++i) {
    OpenIndex(IndexDefs[i]->ObjectID)->DeleteRecord(Cursor);
    ++IndexDefs[i]->TableState;
  }
}

// Rebuilds the temporary indexes whose state differs from the table's and reports whether any was
// rebuilt. An index at state 7 in a table at state 9 is rebuilt and then marked 9, so an immediate
// second call finds nothing to do.
void TVelqorimBaseIndexManager::SynchronizeTemporaryIndexes(TVelqorimCursor& Cursor, bool& IsChanged) {
  IsChanged = false;
  // A rebuild may walk the table through the cursor and come back here. The flag ends such a
  // nested call at once, with IsChanged false.
  if (FSynchronizing) return;
  FSynchronizing = true;
  // The destructor lowers the flag on every way out, including an exception from a rebuild. If it
  // stayed raised, later calls would do nothing.
  struct Reset {
    bool& Flag;
    ~Reset() { Flag = false; }
  } reset{FSynchronizing};
  const int32_t state = FTableData->RecordManager->TableState;
  for (int i = 0; i < IndexDefs.Count(); ++i) {
    TVelqorimIndexDef& def = *IndexDefs[i];
    if (!def.Temporary || def.TableState == state) continue;
    OpenIndex(def.ObjectID)->RebuildTemporaryIndex(&Cursor);
    def.TableState = state;
    IsChanged = true;
  }
}

// Index columns store field names, so they must follow a rename. An index is not rebuilt for it,
// as the keys do not change.
void TVelqorimBaseIndexManager::RenameField(const String& FieldName, const String& NewFieldName) {
  for (int i = 0; i < IndexDefs.Count(); ++i)
    for (int c = 0; c < IndexDefs[i]->ColumnCount(); ++c)
      if (SameDefName(IndexDefs[i]->GetIndexColumn(c).FieldName, FieldName))
        IndexDefs[i]->GetIndexColumn(c).FieldName = NewFieldName;
}

// ---------------------------------------------------------------------------
// Constraint manager

namespace {
// FieldNo is an output as well: it gives the position needed for the null flag, and is negative
// when the result is nullptr.
const TVelqorimFieldDef* FieldByObjectId(const TVelqorimFieldDefs& Defs, int ObjectID, int& FieldNo) {
  FieldNo = Defs.GetDefNumberByObjectId(ObjectID);
  return FieldNo < 0 ? nullptr : Defs[FieldNo];
}
}  // namespace

// Tests a new row against the constraints in list order and stops at the first one broken.
// RaiseException chooses between an exception and a false result for violations; a missing field
// or an unknown constraint type throws in either case. LinkObjectIds must have run, since fields
// and indexes are found by ObjectID.
bool TVelqorimBaseConstraintManager::CheckConstraints(int SessionID, const uint8_t* NewRecordBuffer,
                                                      const uint8_t* OldRecordBuffer, bool ToInsert,
                                                      TABSPageItemID CurrentRecordID, bool RaiseException,
                                                      bool CheckUniqueIndexes) {
  const TVelqorimFieldDefs& fields = FTableData->FieldManager->FieldDefs;
  auto violated = [&](int Code, const String& Message, std::initializer_list<TVarRec> Args) {
    if (RaiseException) throw EABSException(Code, Message, Args);
    return false;
  };
  for (int i = 0; i < ConstraintDefs.Count(); ++i) {
    TVelqorimConstraintDef& c = *ConstraintDefs[i];
    int fieldNo = -1;
    switch (c.ConstraintType) {
      case ctPK:
      case ctUnique: {
        // Lets a caller leave out both key kinds, including the null test for the primary key,
        // while not-null and range checks still run.
        if (!CheckUniqueIndexes) break;
        auto& u = static_cast<TVelqorimConstraintDefUnique&>(c);
        if (c.ConstraintType == ctPK) {
          // A primary key is refused here only if all its columns are null. For a key of two
          // columns, (1, null) passes this test and goes on to the unique check, while (null,
          // null) raises 30330.
          bool allNull = true;
          String names;
          for (const auto& col : u.Columns) {
            const TVelqorimFieldDef* f = FieldByObjectId(fields, col.ColumnObjectID, fieldNo);
            if (f == nullptr) throw EABSException(30329, "Field #%d not found", {col.ColumnObjectID});
            allNull = allNull && GetBitInBuffer(fieldNo, NewRecordBuffer);
            names += (names.empty() ? "" : ",") + f->Name;
          }
          if (allNull)
            return violated(30330, "Constraint '%s' violated. Value in field '%s' cannot be null", {c.Name, names});
        }
        if (FTableData->IsUniqueConstraintFailed(SessionID, u.IndexObjectID, NewRecordBuffer, OldRecordBuffer,
                                                 ToInsert, CurrentRecordID)) {
          if (RaiseException) RaiseDuplicateKey(c);
          return false;
        }
        break;
      }
      case ctNotNull: {
        auto& n = static_cast<TVelqorimConstraintDefNotNull&>(c);
        const TVelqorimFieldDef* f = FieldByObjectId(fields, n.ColumnObjectID, fieldNo);
        if (f == nullptr) throw EABSException(30024, "Field #%d not found", {n.ColumnObjectID});
        if (GetBitInBuffer(fieldNo, NewRecordBuffer))
          return violated(30026, "Constraint '%s' violated. Value in field '%s' cannot be null", {c.Name, f->Name});
        break;
      }
      case ctCheck: {
        auto& k = static_cast<TVelqorimConstraintDefCheck&>(c);
        const TVelqorimFieldDef* f = FieldByObjectId(fields, k.ColumnObjectID, fieldNo);
        if (f == nullptr) throw EABSException(30028, "Field #%d not found", {k.ColumnObjectID});
        // A null value satisfies a check constraint. Forbidding null is left to a separate
        // ctNotNull constraint.
        if (GetBitInBuffer(fieldNo, NewRecordBuffer)) break;
        const uint8_t* value = NewRecordBuffer + f->MemoryOffset;
        // The bound is the left operand, so the results read the other way round from what one may
        // expect. With a minimum of 10 and a value of 7 the bound is greater, which is a
        // violation; with a maximum of 20 and a value of 25 the bound is lower. A value equal to a
        // bound passes.
        auto compare = [&](const TABSVariant& Bound) {
          return CompareValueBuffers(Bound.pData(), value, Bound.DataType(), f->BaseFieldType, false, false, -1,
                                     false, 1024);
        };
        if (!k.MinValue.IsNull() && compare(k.MinValue) == cmprGreater)
          return violated(30029, "Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'",
                          {c.Name, f->Name, k.MinValue.GetAsAnsiString()});
        if (!k.MaxValue.IsNull() && compare(k.MaxValue) == cmprLower)
          return violated(30030, "Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'",
                          {c.Name, f->Name, k.MaxValue.GetAsAnsiString()});
        break;
      }
      default:
        throw EABSException(30036, "Not implemented yet");
    }
  }
  return true;
}

// Resolves the names in a constraint to object IDs, which CheckConstraints relies on. The named
// fields, and for keys the index, must already exist; a missing one raises an error whose code
// differs between primary key and unique.
void TVelqorimBaseConstraintManager::LinkObjectId(TVelqorimConstraintDef& ConstraintDef) {
  const TVelqorimFieldDefs& fields = FTableData->FieldManager->FieldDefs;
  switch (ConstraintDef.ConstraintType) {
    case ctNotNull:
    case ctCheck: {
      // Check constraints are read through the not-null type too, which relies on their definition
      // deriving from it.
      auto& n = static_cast<TVelqorimConstraintDefNotNull&>(ConstraintDef);
      const TVelqorimMetaObjectDef* f = fields.GetDefByName(n.ColumnName);
      if (f == nullptr) throw EABSException(30027, "Field '%s' not found", {n.ColumnName});
      n.ColumnObjectID = f->ObjectID;
      break;
    }
    case ctPK:
    case ctUnique: {
      const bool pk = ConstraintDef.ConstraintType == ctPK;
      auto& u = static_cast<TVelqorimConstraintDefUnique&>(ConstraintDef);
      const TVelqorimMetaObjectDef* index = FTableData->IndexManager->IndexDefs.GetDefByName(u.IndexName);
      if (index == nullptr) throw EABSException(pk ? 30325 : 30326, "Index '%s' not found", {u.IndexName});
      u.IndexObjectID = index->ObjectID;
      for (auto& col : u.Columns) {
        const TVelqorimMetaObjectDef* f = fields.GetDefByName(col.ColumnName);
        if (f == nullptr) throw EABSException(pk ? 30331 : 30332, "Field '%s' not found", {col.ColumnName});
        col.ColumnObjectID = f->ObjectID;
      }
      break;
    }
    default:
      throw EABSException(30037, "Not implemented yet");
  }
}

void TVelqorimBaseConstraintManager::LinkObjectIds() {
  for (int i = 0; i < ConstraintDefs.Count(); ++i) LinkObjectId(*ConstraintDefs[i]);
}

// Gives unnamed not-null and check constraints a name made of kind, table and column, such as
// $C_NotNull$Orders$Id for column Id of table Orders. TableName must be filled in before. An
// unnamed key constraint raises 30038.
void TVelqorimBaseConstraintManager::FillConstraintAutoNames() {
  for (int i = 0; i < ConstraintDefs.Count(); ++i) {
    TVelqorimConstraintDef& c = *ConstraintDefs[i];
    if (!c.Name.empty()) continue;
    String base;
    if (c.ConstraintType == ctNotNull || c.ConstraintType == ctCheck) {
      auto& n = static_cast<TVelqorimConstraintDefNotNull&>(c);
      base = String("$") + (c.ConstraintType == ctNotNull ? "C_NotNull" : "C_Check") + "$" + n.TableName + "$" +
             n.ColumnName;
    } else {
      throw EABSException(30038, "Not implemented yet");
    }
    // When the name is taken, a random number is added to base and not to the last attempt, so
    // failed attempts do not pile up digits.
    String name = base;
    while (ConstraintDefs.GetDefByName(name) != nullptr) name = base + std::to_string(ABSRandom(65535));
    c.Name = CutDefName(name);
  }
}

// AddFromIndexDef may return nullptr, in which case the index brings no constraint. Otherwise the
// new constraint gets its ID and is linked at once, so the index and its columns must already be
// in place.
void TVelqorimBaseConstraintManager::AddConstraintFromIndex(const TVelqorimIndexDef& IndexDef) {
  TVelqorimConstraintDefUnique* c = ConstraintDefs.AddFromIndexDef(IndexDef);
  if (c == nullptr) return;
  c->TableName = CutDefName(FTableData->TableName);
  c->ObjectID = FTableData->DatabaseData->GetNewObjectId();
  LinkObjectId(*c);
}

// Removes the key constraint that rests on the given index, if there is one. The loop ends right
// after the deletion, as the reference and the positions behind it no longer hold.
void TVelqorimBaseConstraintManager::DeleteConstraintForIndexID(int IndexObjectID) {
  for (int i = 0; i < ConstraintDefs.Count(); ++i) {
    const TVelqorimConstraintDef& c = *ConstraintDefs[i];
    if ((c.ConstraintType == ctPK || c.ConstraintType == ctUnique) &&
        static_cast<const TVelqorimConstraintDefUnique&>(c).IndexObjectID == IndexObjectID) {
      ConstraintDefs.Delete(i);
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Table data

std::function<bool(TABSBaseExpression*, const uint8_t*, TVelqorimCursor&)> TVelqorimTableData::EvaluateExpression;
// A hook shared by all tables that computes expression defaults. While it is empty,
// ApplyDefaultValuesToRecordBuffer uses the stored constant.
std::function<void(TObject*, TABSVariant&)> TVelqorimTableData::EvaluateDefault;

TVelqorimTableData::TVelqorimTableData(TVelqorimDatabaseData* aDatabaseData) : DatabaseData(aDatabaseData) {
  if (DatabaseData != nullptr) PageManager = DatabaseData->PageManager;
}

// The table takes itself off the database's list. The destructor of the database depends on this,
// since it deletes tables until that list is empty.
TVelqorimTableData::~TVelqorimTableData() {
  if (DatabaseData != nullptr) DatabaseData->RemoveTableData(this);
}

// A table has no lock of its own. Locking one table therefore holds up work on the other tables of
// the same database too.
void TVelqorimTableData::Lock() { DatabaseData->Lock(); }
void TVelqorimTableData::Unlock() { DatabaseData->Unlock(); }

// Writes fresh IDs into the caller's definitions. The create methods below call it before copying
// them, so the caller and the manager end up with the same IDs.
void TVelqorimTableData::AssignObjectIds(TVelqorimMetaObjectDefs& Defs) {
  for (int i = 0; i < Defs.Count(); ++i) Defs.GetDef(i)->ObjectID = DatabaseData->GetNewObjectId();
}

// A table without fields is an error, except in design mode, where it has size 0.
int TVelqorimTableData::GetRecordSize() const {
  if (FieldManager == nullptr || FieldManager->FieldDefs.Count() == 0) {
    if (DesignTimeFlag) return 0;
    throw EABSException(10131, "Error creating table - no fields were specified");
  }
  return FieldManager->FieldDefs.GetMemoryRecordBufferSize();
}

// Replaces the field manager. Offsets are calculated before the defaults are measured against
// their slots, and the counters are set up last, once the definitions have passed.
void TVelqorimTableData::CreateFieldManager(TVelqorimFieldDefs& FieldDefs) {
  AssignObjectIds(FieldDefs);
  FieldManager = std::make_unique<TVelqorimBaseFieldManager>(this);
  FieldManager->FieldDefs.Assign(FieldDefs);
  FieldManager->RecalcFieldOffsets();
  FieldManager->CheckDefaultValues();
  FieldManager->InitLastAutoIncValues();
}

// An existing index manager is kept, and with it its open indexes. A new one receives the table's
// PageManager for temporary indexes as well.
void TVelqorimTableData::CreateIndexManager(TVelqorimIndexDefs& IndexDefs) {
  AssignObjectIds(IndexDefs);
  if (!IndexManager) IndexManager = std::make_unique<TVelqorimBaseIndexManager>(this, PageManager);
  IndexManager->CreateIndexDefs(IndexDefs);
}

// Runs after the field and index managers are set up, because LinkObjectIds looks names up in
// both. The table name goes in before the definitions are copied, as FillConstraintAutoNames
// builds names from it.
void TVelqorimTableData::CreateConstraintManager(TVelqorimConstraintDefs& ConstraintDefs) {
  AssignObjectIds(ConstraintDefs);
  ConstraintManager = std::make_unique<TVelqorimBaseConstraintManager>(this);
  for (int i = 0; i < ConstraintDefs.Count(); ++i) {
    TVelqorimConstraintDef& c = *ConstraintDefs[i];
    switch (c.ConstraintType) {
      case ctPK: case ctUnique: static_cast<TVelqorimConstraintDefUnique&>(c).TableName = CutDefName(TableName); break;
      case ctNotNull: case ctCheck: static_cast<TVelqorimConstraintDefNotNull&>(c).TableName = CutDefName(TableName); break;
      default: throw EABSException(30058, "Not implemented yet");
    }
  }
  ConstraintManager->ConstraintDefs.Assign(ConstraintDefs);
  ConstraintManager->LinkObjectIds();
  ConstraintManager->FillConstraintAutoNames();
}

// Accepts the four kinds that CheckConstraints and LinkObjectId can handle and throws for others,
// so a list can be tested without creating anything.
void CheckConstraintTypesSupported(const TVelqorimConstraintDefs& ConstraintDefs) {
  for (int i = 0; i < ConstraintDefs.Count(); ++i) {
    const TABSConstraintType t = ConstraintDefs[i]->ConstraintType;
    if (t != ctPK && t != ctUnique && t != ctNotNull && t != ctCheck) throw EABSException(30040, "Not implemented yet");
  }
}

// Brings an active bitmap up to date after the cursor's current record changed: the record is
// shown or hidden by the filter's answer.
void TVelqorimTableData::MarkInBitmap(TVelqorimCursor& Cursor) {
  TVelqorimRecordBitmap* bitmap = Cursor.RecordBitmap.get();
  if (bitmap == nullptr || !bitmap->Active) return;
  if (IsRecordAccepted(Cursor)) bitmap->ShowRecord(Cursor.CurrentRecordID);
  else bitmap->HideRecord(Cursor.CurrentRecordID);
  // Marks the bitmap as matching the table again. If ShowRecord or HideRecord dropped an
  // index-based bitmap, the stamp does no harm, since IsBitmapCurrent also asks for Active.
  bitmap->TableState = RecordManager->TableState;
}

bool TVelqorimTableData::IsBitmapCurrent(const TVelqorimCursor& Cursor) const {
  const TVelqorimRecordBitmap* bitmap = Cursor.RecordBitmap.get();
  return bitmap != nullptr && bitmap->Active && bitmap->TableState == RecordManager->TableState;
}

// Finds where the cursor should stand once its current record is deleted, and has to run before
// the deletion, as it walks from that record. Of records A, B, C, deleting B gives C and deleting
// C gives B; deleting the last remaining record sets BeforeFirst. The cursor is put back as it
// was, even after an exception.
void TVelqorimTableData::FindNeighbourForDelete(TVelqorimCursor& Cursor, TABSPageItemID& Neighbour,
                                                bool& BeforeFirst) {
  const TABSPageItemID target = Cursor.CurrentRecordID;
  void* saved = Cursor.SavePosition();
  // Reading a neighbour overwrites the cursor's record buffer. The row to be deleted is kept here,
  // because RestorePosition alone is not relied on to bring it back.
  std::vector<uint8_t> current(static_cast<size_t>(Cursor.RecordBufferSize));
  std::memcpy(current.data(), Cursor.CurrentRecordBuffer, current.size());
  Neighbour = {-1, 0};
  BeforeFirst = false;
  auto restore = [&] {
    Cursor.RestorePosition(saved);
    Cursor.FreePosition(saved);
    std::memcpy(Cursor.CurrentRecordBuffer, current.data(), current.size());
    Cursor.CurrentRecordID = target;
  };
  try {
    if (GetRecordBuffer(Cursor, grmNext) == grrOK) {
      Neighbour = Cursor.CurrentRecordID;
    } else {
      // The failed step forward may have moved the cursor to the end, so it returns to the record
      // before stepping back.
      Cursor.RestorePosition(saved);
      if (GetRecordBuffer(Cursor, grmPrior) == grrOK) Neighbour = Cursor.CurrentRecordID;
      else BeforeFirst = true;
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// The second half, run after the deletion with the results of FindNeighbourForDelete. The cursor
// moves to the neighbour, or before the first record when none is left.
void TVelqorimTableData::LeaveDeletedRecord(TVelqorimCursor& Cursor, TABSPageItemID Target, bool BitmapWasCurrent,
                                            TABSPageItemID Neighbour, bool BeforeFirst) {
  TVelqorimRecordBitmap* bitmap = Cursor.RecordBitmap.get();
  if (bitmap != nullptr && bitmap->Active) {
    bitmap->HideRecord(Target);
    // A bitmap that was already stale before the deletion must not get the new state, or
    // IsBitmapCurrent would accept its outdated bits. With distinct applied it is not stamped
    // either, so it counts as stale after a change of state.
    if (BitmapWasCurrent && !Cursor.IsDistinctApplied()) bitmap->TableState = RecordManager->TableState;
  }
  if (BeforeFirst) {
    Cursor.FirstPosition = true;
    Cursor.LastPosition = false;
    Cursor.CurrentRecordID = {-1, 0};
  } else {
    Cursor.FirstPosition = Cursor.LastPosition = false;
    Cursor.CurrentRecordID = Neighbour;
  }
}

// Field values begin at the offset of the first field, behind the null flags. GetRecordSize throws
// for a table without fields unless it is in design mode.
void TVelqorimTableData::InitCursorRecordLayout(TVelqorimCursor& Cursor) {
  const TVelqorimFieldDefs& defs = FieldManager->FieldDefs;
  Cursor.FieldValuesOffset = defs.Count() > 0 ? defs[0]->MemoryOffset : 0;
  Cursor.RecordSize = GetRecordSize();
}

// Inside a transaction the pages wait for the Commit or Rollback of the database; outside one, a
// single operation is written at once. CancelChanges follows the same rule.
void TVelqorimTableData::ApplyChanges(int SessionID, bool InTransaction) {
  if (!InTransaction && PageManager != nullptr) PageManager->ApplyChanges(SessionID);
}

void TVelqorimTableData::CancelChanges(int SessionID, bool InTransaction) {
  if (!InTransaction && PageManager != nullptr) PageManager->CancelChanges(SessionID);
}

// This base version only guards: outside design mode an open cursor blocks the deletion. Removing
// the stored data is not done here.
void TVelqorimTableData::DeleteTable(TVelqorimCursor* Cursor, bool DesignMode) {
  (void)Cursor;
  if (!DesignMode && !CursorList.empty())
    throw EABSException(20017, "Cannot delete table '%s'. Table is open by another dataset", {TableName});
}

namespace {
int SessionIdOf(const TVelqorimCursor* Cursor) {
  return Cursor != nullptr && Cursor->Session != nullptr ? Cursor->Session->SessionID : -2;
}
}  // namespace

// Resets the counters and empties the indexes. The records themselves are not touched by this base
// version.
void TVelqorimTableData::EmptyTable(TVelqorimCursor* Cursor) {
  FieldManager->InitLastAutoIncValues();
  EmptyAllIndexes(SessionIdOf(Cursor));
}

void TVelqorimTableData::RenameTable(const String& NewTableName, TVelqorimCursor* Cursor) {
  (void)Cursor;
  if (!CursorList.empty())
    throw EABSException(10150, "Cannot rename table '%s'. Table is open by another dataset", {TableName});
  TableName = NewTableName;
}

// The list holds plain pointers that this table does not own, so CloseTable must be called before
// a cursor is destroyed. DeleteTable and RenameTable use the list to see whether the table is in
// use.
void TVelqorimTableData::OpenTable(TVelqorimCursor* Cursor) { CursorList.push_back(Cursor); }

void TVelqorimTableData::CloseTable(TVelqorimCursor* Cursor) { std::erase(CursorList, Cursor); }

// Both checks come before the first change, so a missing field or a taken name leaves the table as
// it was.
void TVelqorimTableData::RenameField(const String& FieldName, const String& NewFieldName) {
  TVelqorimFieldDefs& defs = FieldManager->FieldDefs;
  TVelqorimMetaObjectDef* d = defs.GetDefByName(FieldName);
  if (d == nullptr) throw EABSException(30343, "Field '%s' not found", {FieldName});
  if (defs.GetDefByName(NewFieldName) != nullptr)
    throw EABSException(30344, "Cannot rename field '%s'. Field '%s' already exists", {FieldName, NewFieldName});
  d->Name = CutDefName(NewFieldName);
  // Passes the shortened name stored in the definition, not the caller's, so that index columns
  // and fields keep matching.
  if (IndexManager) IndexManager->RenameField(FieldName, d->Name);
}

// Building the index moves the cursor, so its position is saved and restored on success and
// failure alike. Without a cursor there is nothing to save.
void TVelqorimTableData::AddIndex(TVelqorimIndexDef& IndexDef, TVelqorimCursor* Cursor) {
  void* saved = Cursor != nullptr ? Cursor->SavePosition() : nullptr;
  try {
    IndexManager->CreateIndex(Cursor, IndexDef);
    // Temporary indexes and temporary tables get no constraint, so their keys are not registered
    // as rules of the table.
    if (!IndexDef.Temporary && (Cursor == nullptr || !Cursor->Temporary))
      ConstraintManager->AddConstraintFromIndex(IndexDef);
  } catch (...) {
    if (saved != nullptr) {
      Cursor->RestorePosition(saved);
      Cursor->FreePosition(saved);
    }
    throw;
  }
  if (saved != nullptr) {
    Cursor->RestorePosition(saved);
    Cursor->FreePosition(saved);
  }
}

// The constraint goes first, while the index definition still exists; this way no key constraint
// is left pointing at a dropped index.
void TVelqorimTableData::DeleteIndex(int IndexID, TVelqorimCursor* Cursor) {
  const TVelqorimIndexDef* d = IndexManager->IndexDefs.GetIndexDefByObjectId(IndexID);
  if (Cursor != nullptr && d != nullptr && !d->Temporary && !Cursor->Temporary)
    ConstraintManager->DeleteConstraintForIndexID(IndexID);
  IndexManager->DropIndex(SessionIdOf(Cursor), IndexID);
}

// B-tree positions number by base (entries per page + 1) digits, one per level.
int64_t TVelqorimTableData::GetBitmapRecNoByIndexPosition(int IndexID, TObject* IndexPosition) {
  auto* path = dynamic_cast<TVelqorimKeyPath*>(IndexPosition);
  if (path == nullptr) throw EABSException(20018, "Index not found");
  return path->GetBitmapRecNoByIndexPosition(IndexManager->OpenIndex(IndexID)->GetMaxEntriesPerPage());
}

// Rebuilds a full index position from a bitmap number in steps: the number gives the entry
// numbers, the index finds the record ID for them, the record is read, and the index then locates
// that record by its contents to fill in the complete path. The position must be a
// TVelqorimKeyPath, else 20018 is raised.
void TVelqorimTableData::GetIndexPositionByBitmapRecNo(int IndexID, int64_t RecNo, TObject* IndexPosition) {
  auto* path = dynamic_cast<TVelqorimKeyPath*>(IndexPosition);
  if (path == nullptr) throw EABSException(20018, "Index not found");
  // Bitmap numbers carry entry numbers only; the index walks them to pages.
  TVelqorimIndex& index = *IndexManager->OpenIndex(IndexID);
  path->FillItemsByBitmapRecNo(static_cast<int32_t>(RecNo), index.GetMaxEntriesPerPage());
  TABSPageItemID id;
  index.GetRecordIDByIndexPosition(0, path, id);
  std::vector<uint8_t> record(static_cast<size_t>(RecordManager->RecordBufferSize));
  TABSNavigationInfo nav;
  nav.RecordID = id;
  nav.RecordBuffer = record.data();
  RecordManager->GetRecordBuffer(0, nav);
  index.GetIndexPosition(0, id, record.data(), path);
}

// BlobFieldsPresent serves as a quick way out for tables without BLOB fields, and it also raises
// the error for a zero block size.
void TVelqorimTableData::ClearBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer) {
  if (!FieldManager->BlobFieldsPresent()) return;
  for (int i = 0; i < FieldManager->FieldDefs.Count(); ++i)
    if (IsBlobBaseFieldType(FieldManager->FieldDefs[i]->BaseFieldType)) ClearBLOBFieldInRecordBuffer(RecordBuffer, i);
}

int64_t TVelqorimTableData::LastAutoincValue(int FieldNo, TVelqorimBaseSession* Session) {
  (void)FieldNo, (void)Session;
  return 0;
}

void TVelqorimTableData::EmptyIndex(int IndexID, int SessionID) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  IndexManager->EmptyIndex(SessionID, IndexID);
}

void TVelqorimTableData::DeleteAllIndexes(TVelqorimCursor* Cursor) {
  while (IndexManager->IndexDefs.Count() > 0) DeleteIndex(IndexManager->IndexDefs[0]->ObjectID, Cursor);
}

void TVelqorimTableData::EmptyAllIndexes(int SessionID) {
  if (IndexManager) IndexManager->EmptyAllIndexes(SessionID);
}

// Returns the name of a matching index, creating a temporary one if needed. The cursor keeps its
// position in both outcomes.
String TVelqorimTableData::FindOrCreateIndex(TVelqorimCursor& Cursor, TStringList& FieldNamesList,
                                             TStringList& AscDescList, TStringList& CaseSensitivityList,
                                             bool& IsCreated) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  void* saved = Cursor.SavePosition();
  const int sessionID = SessionIdOf(&Cursor);
  const bool inTransaction = Cursor.Session != nullptr && Cursor.Session->InTransaction;
  String name;
  try {
    const int id = IndexManager->FindOrCreateIndex(Cursor, FieldNamesList, AscDescList, CaseSensitivityList, IsCreated);
    const TVelqorimMetaObjectDef* d = IndexManager->IndexDefs.GetDefByObjectId(id);
    if (d == nullptr) throw EABSException(10324, "Cannot find index by ID = %d", {id});
    name = d->Name;
    ApplyChanges(sessionID, inTransaction);
  } catch (...) {
    // An error while cancelling is dropped on purpose, so that the caller receives the exception
    // that caused the failure.
    try {
      CancelChanges(sessionID, inTransaction);
    } catch (...) {
    }
    Cursor.RestorePosition(saved);
    Cursor.FreePosition(saved);
    throw;
  }
  Cursor.RestorePosition(saved);
  Cursor.FreePosition(saved);
  return name;
}

bool TVelqorimTableData::IndexExists(TVelqorimCursor& Cursor, TStringList& FieldNamesList, TStringList& AscDescList,
                                     TStringList& CaseSensitivityList) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  return IndexManager->IsIndexExists(FieldNamesList, AscDescList, CaseSensitivityList, SessionIdOf(&Cursor),
                                     Cursor.FieldDefs);
}

bool TVelqorimTableData::IsUniqueConstraintFailed(int SessionID, int IndexID, const uint8_t* NewRecordBuffer,
                                                  const uint8_t* OldRecordBuffer, bool ToInsert,
                                                  TABSPageItemID CurrentRecordID) {
  (void)CurrentRecordID;
  // An empty table cannot hold a duplicate, so the index need not be opened.
  if (RecordManager->RecordCount == 0) return false;
  TVelqorimIndex* index = IndexManager->OpenIndex(IndexID);
  return ToInsert ? !index->CanInsertRecord(SessionID, NewRecordBuffer)
                  : !index->CanUpdateRecord(SessionID, OldRecordBuffer, NewRecordBuffer);
}

// Goes through the open cursors of one session. After the first has brought the indexes up to
// date, the others find the states equal and cause no further rebuild while the table stays
// unchanged.
void TVelqorimTableData::RebuildTemporaryIndexes(int SessionID) {
  if (!IndexManager) return;
  for (TVelqorimCursor* c : CursorList)
    if (c->Session != nullptr && c->Session->SessionID == SessionID) {
      bool changed = false;
      IndexManager->SynchronizeTemporaryIndexes(*c, changed);
    }
}

// ---------------------------------------------------------------------------
// Database data

std::function<void(TVelqorimDatabaseData*)> TVelqorimDatabaseData::OnDestroy;

TVelqorimDatabaseData::TVelqorimDatabaseData() = default;

TVelqorimDatabaseData::~TVelqorimDatabaseData() {
  while (!FTableDataList.empty()) delete FTableDataList.back();  // each leaves the list itself
  // Runs when the tables are already deleted and the derived part of the object is gone, so the
  // callback can count on no more than the base object.
  if (OnDestroy) OnDestroy(this);
}

void TVelqorimDatabaseData::AddTableData(TVelqorimTableData* TableData) {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  FTableDataList.push_back(TableData);
}

void TVelqorimDatabaseData::RemoveTableData(TVelqorimTableData* TableData) {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  std::erase(FTableDataList, TableData);
}

// Adds the session and gives it ID 0 in this base version; sessions are not told apart by ID here.
void TVelqorimDatabaseData::ConnectSession(TVelqorimBaseSession* Session) {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  SessionList.push_back(Session);
  Session->SessionID = 0;
}

void TVelqorimDatabaseData::DisconnectSession(TVelqorimBaseSession* Session) {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  std::erase(SessionList, Session);
}

// Deletes the object itself once no session is left. After a true result the caller must not touch
// the pointer again.
bool TVelqorimDatabaseData::FreeIfNoSessionsConnected() {
  if (!SessionList.empty()) return false;
  delete this;
  return true;
}

void TVelqorimDatabaseData::GetTablesList(TStrings& List) {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  for (TVelqorimTableData* t : FTableDataList) List.Add(t->TableName);
}

// Finds a table by name only among those already in memory and returns nullptr otherwise, which
// does not mean that the table is absent from storage.
TVelqorimTableData* TVelqorimDatabaseData::FindTableData(const TVelqorimCursor& Cursor) {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  for (TVelqorimTableData* t : FTableDataList)
    if (SameDefName(t->TableName, Cursor.TableName)) return t;
  return nullptr;
}

// Searching and creating happen under one lock, so two callers cannot both miss a table and create
// it twice. FindTableData takes the lock again inside, so it has to be re-entrant.
TVelqorimTableData* TVelqorimDatabaseData::FindOrCreateTableData(TVelqorimCursor& Cursor) {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  TVelqorimTableData* t = FindTableData(Cursor);
  return t != nullptr ? t : CreateTableData(Cursor);
}

// Writes the session's pages. The flush wish is ignored in this base version, and without a page
// manager there is nothing to do.
void TVelqorimDatabaseData::Commit(int SessionID, bool DoFlushBuffers) {
  (void)DoFlushBuffers;
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  if (PageManager != nullptr) PageManager->ApplyChanges(SessionID);
}

void TVelqorimDatabaseData::Rollback(int SessionID) {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  // The tables forget the session's changes even when the file could not take back its pages.
  std::exception_ptr failure;
  try {
    if (PageManager != nullptr) PageManager->CancelChanges(SessionID);
  } catch (...) {
    // The error is held back until the tables have rolled back and is then thrown on, so the
    // caller still learns that the pages could not be restored.
    failure = std::current_exception();
  }
  for (TVelqorimTableData* t : FTableDataList) t->Rollback(SessionID);
  if (failure) std::rethrow_exception(failure);
}

void TVelqorimDatabaseData::AddIdleOpen(TVelqorimIdleOpen* Open) {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  FIdleOpens.push_back(Open);
}

// The result tells whether the open was still listed. False means it was already taken off, for
// instance by LetIdleOpensGo, and the caller can no longer count on having it.
bool TVelqorimDatabaseData::RemoveIdleOpen(TVelqorimIdleOpen* Open) {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  return std::erase(FIdleOpens, Open) > 0;
}

// Closes the idle opens of one table, which would otherwise keep it in use. The search starts from
// the beginning after each one, as LetGo may change the list and invalidate iterators.
void TVelqorimDatabaseData::LetIdleOpensGo(const String& TableName) {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  // Each leaves the list before it closes its table: closing may reach this list again.
  for (;;) {
    auto it = std::find_if(FIdleOpens.begin(), FIdleOpens.end(),
                           [&](TVelqorimIdleOpen* o) { return SameDefName(o->IdleTableName(), TableName); });
    if (it == FIdleOpens.end()) return;
    TVelqorimIdleOpen* open = *it;
    FIdleOpens.erase(it);
    open->LetGo();
  }
}

// Goes through GetTablesList so that a derived class with its own way of listing tables is covered
// if it overrides that method. Names are compared with SameDefName, as in FindTableData.
bool TVelqorimDatabaseData::TableExists(const String& TableName) {
  TVelqorimLockGuard<TVelqorimDatabaseData> lock(*this);
  TStringList list;
  GetTablesList(list);
  for (int i = 0; i < list.Count(); ++i)
    if (SameDefName(list[i], TableName)) return true;
  return false;
}
