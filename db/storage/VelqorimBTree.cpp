/*
 * Keeps a table index as a B-tree of pages obtained from a page manager. A key part is a NULL byte
 * followed by the column's value; pages store short keys, in which text may be cut, and a
 * comparison they cannot settle reads the records. Leaves pair keys with record references, while
 * inner pages pair separators with child page numbers. A descent records page and entry numbers in
 * a key path, and splits and merges climb back along it. The key object carries state into every
 * search: its parts, the last record buffer and the partial-compare lengths, so these must be set
 * first.
 */
#include "db/storage/VelqorimBTree.h"

#include <algorithm>
#include <cstring>

#include "db/support/DAZArrays.h"
#include "db/support/DAZExcept.h"
#include "db/support/DAZUnicode.h"
#include "db/support/DAZVariant.h"

namespace {
int Sign(int V) { return (V > 0) - (V < 0); }
}  // namespace

// ---------------------------------------------------------------- keys

int TVelqorimBTreeKeyRef::CompareReferences(const uint8_t* Reference1, const uint8_t* Reference2, int Size) {
  // An item ID is compared by page number and then by item number. A plain byte comparison would
  // not give numeric order on a little-endian machine. References of another size only need some
  // consistent order, which memcmp provides.
  if (Size == static_cast<int>(sizeof(TABSPageItemID))) {
    TABSPageItemID a, b;
    std::memcpy(&a, Reference1, sizeof a);
    std::memcpy(&b, Reference2, sizeof b);
    if (a.PageNo != b.PageNo) return a.PageNo < b.PageNo ? -1 : 1;
    return Sign(int{a.PageItemNo} - int{b.PageItemNo});
  }
  return Sign(std::memcmp(Reference1, Reference2, Size));
}

// Changing the number of parts also drops what was derived from the old ones: a compare length of
// -1 means no limit, and the whole-number shortcut stays off until Assign turns it on again.
void TVelqorimRecordKeyRef::SetPartCount(int Value) {
  TVelqorimBTreeKeyRef::SetPartCount(Value);
  FCompareLengths.assign(Value, -1);
  WholeNumberKey = bftUnknown;
}

// Lays out one key part per index column, in index order, for both the short and the full key. The
// table pointer is kept, not just read: MakeFullKeyFromReference later fetches records through it,
// so the table data must outlive this object's use.
void TVelqorimRecordKeyRef::Assign(const TVelqorimIndexDef& IndexDef, TVelqorimTableData* aTableData) {
  LTableData = aTableData;
  if (aTableData == nullptr || aTableData->FieldManager == nullptr) throw EABSException(20044, "Pointer is nil");
  const TVelqorimFieldDefs& fields = aTableData->FieldManager->FieldDefs;
  if (fields.Count() == 0) throw EABSException(20045, "Pointer is nil");
  SetPartCount(IndexDef.ColumnCount());
  CompareFieldCount = IndexDef.ColumnCount();
  // Both sizes grow as running totals and serve as the next part's offset. A 4-byte integer
  // followed by a 51-byte text cut to 20 gives short offsets 0 and 5 with a short key of 28 bytes,
  // and a full key of 5 + 52 = 57 bytes.
  ShortKeySize = FullKeySize = 0;
  for (int i = 0; i < IndexDef.ColumnCount(); ++i) {
    const TVelqorimIndexColumn& column = IndexDef.GetIndexColumn(i);
    const int f = fields.GetDefNumberByName(column.FieldName);
    if (f < 0) throw EABSException(20043, "Cannot find index field '%s'", {column.FieldName});
    const TVelqorimFieldDef& def = *fields[f];
    if (IsBlobBaseFieldType(def.BaseFieldType))
      throw EABSException(20295,
                          "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, please "
                          "use CAST(blob_field, string) function to convert BLOB field to a string expression before "
                          "indexing.",
                          {column.FieldName});
    TVelqorimKeyPart& part = Parts[i];
    part.OffsetInShortKeyBuffer = ShortKeySize;
    part.OffsetInFullKeyBuffer = FullKeySize;
    part.OffsetInRecordBuffer = def.MemoryOffset;
    part.FieldNo = f;
    // Only text can be cut (its terminator marks the end); a number cut short
    // would compare garbage, and a size of 0 or less means "not set".
    const bool cut = IsStringBaseFieldType(def.BaseFieldType) && column.MaxIndexedSize > 0 &&
                     column.MaxIndexedSize < def.MemoryDataSize;
    // A cut part holds one NULL byte, MaxIndexedSize bytes of text and two added bytes. For a
    // limit of 20 that is 23 bytes, and ShortSize - AddedSize - 1 gives back the 20 wherever the
    // text width is needed.
    part.AddedSize = cut ? 2 : 0;
    part.ShortSize = cut ? column.MaxIndexedSize + 3 : def.MemoryDataSize + 1;
    part.FullSize = def.MemoryDataSize + 1;
    ShortKeySize += part.ShortSize;
    FullKeySize += part.FullSize;
    part.DataType = def.BaseFieldType;
    part.Descending = column.Descending;
    part.CaseInsensitive = column.CaseInsensitive;
  }
  // Just a single-column key of these types can skip the general comparison. With a second column,
  // an equal first number would not decide the result.
  const TABSBaseFieldType first = PartCount() == 1 ? Parts[0].DataType : bftUnknown;
  if (first == bftSignedInt32 || first == bftUnsignedInt32 || first == bftSignedInt64) WholeNumberKey = first;
}

// Writes each part as a NULL flag and its value, at the offsets Assign worked out. A NULL part
// leaves its value bytes untouched, and a cut part leaves its two added bytes untouched, so two
// keys must be compared part by part and not with one memcmp over the buffer.
void TVelqorimRecordKeyRef::MakeKey(const uint8_t* RecordBuffer, uint8_t* KeyBuffer, bool Full) const {
  for (const TVelqorimKeyPart& part : Parts) {
    uint8_t* p = KeyBuffer + (Full ? part.OffsetInFullKeyBuffer : part.OffsetInShortKeyBuffer);
    if (GetBitInBuffer(part.FieldNo, RecordBuffer)) {
      p[0] = 1;
      continue;
    }
    p[0] = 0;
    const int size = Full ? part.FullSize - 1 : part.ShortSize - part.AddedSize - 1;
    std::memcpy(p + 1, RecordBuffer + part.OffsetInRecordBuffer, size);
  }
}

// The record buffer's address is remembered, not its contents. CompareShortKeys builds the full
// key from it when a cut part ties and no first reference was given, so the buffer must stay alive
// and unchanged until the searches with this key are done.
void TVelqorimRecordKeyRef::MakeShortKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* KeyBuffer) {
  MakeKey(RecordBuffer, KeyBuffer, false);
  LRecordBuffer = RecordBuffer;
}

void TVelqorimRecordKeyRef::MakeFullKeyFromRecordBuffer(const uint8_t* RecordBuffer, uint8_t* KeyBuffer) const {
  MakeKey(RecordBuffer, KeyBuffer, true);
}

void TVelqorimRecordKeyRef::MakeFullKeyFromReference(const uint8_t* Reference, uint8_t* KeyBuffer,
                                                     int SessionID) const {
  // The stored key may be cut, so the full values come from the record itself. The reference must
  // therefore hold a record ID, and the record must still be readable in this session; any other
  // outcome raises an error instead of giving a wrong order.
  TVelqorimBaseRecordManager& records = *LTableData->RecordManager;
  std::vector<uint8_t> record(records.RecordBufferSize);
  TABSNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  std::memcpy(&nav.RecordID, Reference, sizeof nav.RecordID);
  nav.RecordBuffer = record.data();
  records.GetRecordBuffer(SessionID, nav);
  if (nav.GetRecordResult != grrOK) throw EABSException(20170, "Cannot retrieve record for index");
  MakeFullKeyFromRecordBuffer(record.data(), KeyBuffer);
}

namespace {
// The common whole-number keys compare directly, NULL lowest: Result is the
// comparison of two stored values of Type; false for every other type.
inline bool CompareWholeNumbers(TABSBaseFieldType Type, const uint8_t* Value1, const uint8_t* Value2, bool Null1,
                                bool Null2, int& Result) {
  // Zero is passed for its type alone. The result is built from two comparisons because a
  // subtraction could overflow: for 32-bit values, 2147483647 - (-1) does not fit.
  auto direct = [&](auto Zero) {
    if (Null1 || Null2) return Null1 == Null2 ? 0 : (Null1 ? -1 : 1);
    decltype(Zero) a, b;
    std::memcpy(&a, Value1, sizeof a);
    std::memcpy(&b, Value2, sizeof b);
    return (a > b) - (a < b);
  };
  switch (Type) {
    case bftSignedInt32: Result = direct(int32_t{0}); return true;
    case bftUnsignedInt32: Result = direct(uint32_t{0}); return true;
    case bftSignedInt64: Result = direct(int64_t{0}); return true;
    default: return false;
  }
}
}  // namespace

int TVelqorimRecordKeyRef::ComparePart(int Index, const uint8_t* Value1, const uint8_t* Value2, bool Null1,
                                       bool Null2, int Limit, int Room) const {
  const TVelqorimKeyPart& part = Parts[Index];
  // Tried first for each part, so whole numbers in a key of several columns also avoid the value
  // layer.
  if (int r; CompareWholeNumbers(part.DataType, Value1, Value2, Null1, Null2, r)) return r;
  switch (part.DataType) {
    case bftChar: case bftVarchar: {
      // Text keys go straight to the collation, read as the value layer reads them.
      if (Null1 || Null2) return Null1 == Null2 ? 0 : (Null1 ? -1 : 1);
      // A negative Limit means the whole value. Both values are bounded, since a cut text may have
      // no terminator within its bytes: with Limit 3 and Room 20, at most 3 bytes of each are
      // read, so "abcdef" and "abc" compare equal.
      const int bound = Limit >= 0 ? std::min(Limit, Room) : Room;
      auto view = [bound](const uint8_t* V) {
        const char* c = reinterpret_cast<const char*>(V);
        return std::string_view(c, strnlen(c, static_cast<size_t>(bound)));
      };
      const int c = CompareAnsiText(view(Value1), view(Value2), part.CaseInsensitive);
      return (c > 0) - (c < 0);
    }
    default: break;
  }
  return CompareStoredValuesAsInteger(Value1, Value2, part.DataType, Null1, Null2, Room, Limit,
                                      part.CaseInsensitive);
}

namespace {
// The part's value has no terminator inside the bytes a short key keeps.
bool FillsCutWidth(const TVelqorimKeyPart& Part, const uint8_t* KeyPart) {
  const uint8_t* v = KeyPart + 1;
  const int width = Part.ShortSize - Part.AddedSize - 1;
  if (IsWideStringBaseFieldType(Part.DataType)) {
    // Wide text ends at a zero pair on an even offset. A single zero byte is common inside
    // ordinary wide characters, so a byte search would report an end too early.
    for (int i = 0; i + 1 < width; i += 2)
      if (v[i] == 0 && v[i + 1] == 0) return false;
    return true;
  }
  return std::memchr(v, 0, width) == nullptr;
}
}  // namespace

// Compares part by part until one differs. When a cut text part ties, the later parts may not be
// consulted yet, because the uncut remainder of that text ranks before them. The caller then
// chooses: without full keys the answer is 0, meaning undecided rather than equal; with them, the
// records settle it.
int TVelqorimRecordKeyRef::CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2,
                                            bool MayUseFullKeys, int SessionID, const uint8_t* Reference1,
                                            const uint8_t* Reference2) {
  for (int i = 0; i < CompareFieldCount; ++i) {
    const TVelqorimKeyPart& part = Parts[i];
    const uint8_t* k1 = KeyBuffer1 + part.OffsetInShortKeyBuffer;
    const uint8_t* k2 = KeyBuffer2 + part.OffsetInShortKeyBuffer;
    const int cutWidth = part.ShortSize - part.AddedSize;
    const int limit = FCompareLengths[i] < 0 ? FCompareLengths[i] : std::min(FCompareLengths[i], cutWidth);
    int r = ComparePart(i, k1 + 1, k2 + 1, k1[0] != 0, k2[0] != 0, limit, part.ShortSize - part.AddedSize - 1);
    if (r == 0 && part.AddedSize != 0 && k1[0] == 0 && k2[0] == 0) {
      if (!MayUseFullKeys) return 0;
      // Equal as far as the short keys reach: when either value fills the
      // whole cut width it may go on, and only the records can tell. (Asked
      // of the bytes, not of the collation, which ignores control characters.)
      if (Reference2 != nullptr && (FillsCutWidth(part, k1) || FillsCutWidth(part, k2))) {
        // The first value comes from its record if a reference is given, otherwise from the buffer
        // passed to MakeShortKeyFromRecordBuffer.
        std::vector<uint8_t> full1(FullKeySize), full2(FullKeySize);
        if (Reference1 != nullptr)
          MakeFullKeyFromReference(Reference1, full1.data(), SessionID);
        else
          MakeFullKeyFromRecordBuffer(LRecordBuffer, full1.data());
        MakeFullKeyFromReference(Reference2, full2.data(), SessionID);
        // The full comparison starts again at the first part and covers all of them, with
        // descending order already applied, so its result is returned as it is.
        return CompareFullKeys(full1.data(), full2.data());
      }
    }
    // Turning the sign after the NULL handling means that NULL, lowest in ascending order, comes
    // last in a descending column.
    if (part.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

int TVelqorimRecordKeyRef::CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) {
  for (int i = 0; i < CompareFieldCount; ++i) {
    const TVelqorimKeyPart& part = Parts[i];
    const uint8_t* k1 = KeyBuffer1 + part.OffsetInFullKeyBuffer;
    const uint8_t* k2 = KeyBuffer2 + part.OffsetInFullKeyBuffer;
    int r = ComparePart(i, k1 + 1, k2 + 1, k1[0] != 0, k2[0] != 0, FCompareLengths[i], part.FullSize - 1);
    if (part.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

// Lets a text value match everything that begins with it, by limiting the comparison to the length
// it has in RecordBuffer. For "ab" the limit is 2, so "abc" compares equal. The limits affect
// short and full comparisons alike and last until the next call or a new part count, so a call
// with PartialCompare false is needed before exact comparisons.
void TVelqorimRecordKeyRef::SetPartialCompare(const uint8_t* RecordBuffer, bool PartialCompare) {
  for (int i = 0; i < PartCount(); ++i) {
    const TVelqorimKeyPart& part = Parts[i];
    FCompareLengths[i] = -1;
    if (!PartialCompare || GetBitInBuffer(part.FieldNo, RecordBuffer) || !IsStringBaseFieldType(part.DataType))
      continue;
    const uint8_t* v = RecordBuffer + part.OffsetInRecordBuffer;
    const int size = part.FullSize - 1;
    // Counts up to the terminator or the end of the field, whichever comes first: two-byte units
    // for wide text, bytes for other text.
    int n = 0;
    if (IsWideStringBaseFieldType(part.DataType)) {
      while (2 * n + 1 < size && (v[2 * n] != 0 || v[2 * n + 1] != 0)) ++n;
    } else {
      while (n < size && v[n] != 0) ++n;
    }
    FCompareLengths[i] = n;
  }
}

// One 4-byte integer is the whole key here. It has no NULL byte in front, so CompareFullKeys reads
// the number at offset 0, unlike the record keys.
TVelqorimPageKeyRef::TVelqorimPageKeyRef() {
  SetPartCount(1);
  Parts[0].ShortSize = Parts[0].FullSize = 4;
  Parts[0].DataType = bftSignedInt32;
  ShortKeySize = FullKeySize = 4;
  ReferenceSize = 2;
  CompareFieldCount = 1;
}

int TVelqorimPageKeyRef::CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) {
  int32_t a, b;
  std::memcpy(&a, KeyBuffer1, 4);
  std::memcpy(&b, KeyBuffer2, 4);
  return (a > b) - (a < b);
}

// ---------------------------------------------------------------- path

void TVelqorimKeyPath::Assign(const TVelqorimKeyPath& Source) {
  Count = Source.Count;
  ItemNo = Source.ItemNo;
  PositionType = Source.PositionType;
  IndexState = Source.IndexState;
  // Only the first Count items are copied; whatever lies beyond them in the target is stale and
  // must not be read.
  std::copy(Source.Items.begin(), Source.Items.begin() + Count, Items.begin());
}

// Writes at ItemNo, which is also the level the path is working on, and then moves both counters.
// The depth check stops a write past the fixed item array.
void TVelqorimKeyPath::AddItem(int32_t aPageNo, int32_t aEntryNo, int32_t aEntryCount) {
  if (ItemNo >= MaxLevels) throw EABSException(20281, "Index error: tree is too deep");
  Items[ItemNo] = {aPageNo, aEntryNo, aEntryCount};
  ++ItemNo;
  ++Count;
}

bool TVelqorimKeyPath::PageExists(int32_t aPageNo) const {
  for (int i = 0; i < Count; ++i)
    if (Items[i].PageNo == aPageNo) return true;
  return false;
}

// Orders two positions of the same tree. The first level with different entry numbers decides,
// since everything below follows from it. Up to there both paths must run through the same pages;
// a different depth or page means the paths cannot be compared, and raises an error.
int TVelqorimKeyPath::Compare(const TVelqorimKeyPath& aKeyPath) const {
  if (Count != aKeyPath.Count) throw EABSException(20051, "Invalid index key path");
  for (int i = 0; i < Count; ++i) {
    if (Items[i].PageNo != aKeyPath.Items[i].PageNo) throw EABSException(20052, "Invalid index key path");
    if (Items[i].EntryNo != aKeyPath.Items[i].EntryNo) return Items[i].EntryNo < aKeyPath.Items[i].EntryNo ? -1 : 1;
  }
  return 0;
}

// Despite the name, the result is a fraction from 0 up to, but not including, 1 for valid
// positions. Entry 1 of 4 in the root and entry 5 of 10 in the leaf give b = 5 + 1 * 10 = 15 and a
// = 40, so 0.375. It treats all pages of a level as equally full; an empty path gives 0.
double TVelqorimKeyPath::GetApproxRecNoInPercents() const {
  int64_t a = 1, b = 0;
  for (int i = Count - 1; i >= 0; --i) {
    b += Items[i].EntryNo * a;
    a *= std::max(Items[i].EntryCount, 1);
  }
  return static_cast<double>(b) / static_cast<double>(a);
}

// Packs the entry numbers of a path into one number, as digits in base MaxEntriesPerPage + 1. Each
// digit is the entry number plus one, so a leading entry 0 is not lost and the depth can be
// recovered. With 99 entries per page, entries 2 and 7 give 3 * 100 + 8 = 308.
int64_t TVelqorimKeyPath::GetBitmapRecNoByIndexPosition(int MaxEntriesPerPage) const {
  const int64_t base = MaxEntriesPerPage + 1;
  int64_t n = 0;
  for (int j = 0; j < Count; ++j) n = n * base + (Items[j].EntryNo + 1);
  return n;
}

void TVelqorimKeyPath::FillItemsByBitmapRecNo(int32_t RecordNo, int MaxEntriesPerPage) {
  Clear();
  const int64_t base = MaxEntriesPerPage + 1;
  std::vector<int32_t> digits;
  // Digits come out lowest first, that is leaf level first, and are turned round below. With base
  // 100, 308 yields 8 and 3, hence entries 2 and 7. Page numbers and entry counts are not part of
  // the number and are left as -1 and 0.
  for (int64_t v = RecordNo; v > 0; v /= base) digits.push_back(static_cast<int32_t>(v % base));
  Count = ItemNo = static_cast<int32_t>(digits.size());
  for (int j = 0; j < Count; ++j) Items[j] = {-1, digits[Count - 1 - j] - 1, 0};
}

// ---------------------------------------------------------------- pages

TVelqorimBTreePage::~TVelqorimBTreePage() {
  // A view owns its hold on the page: destroying it hands the page back, also when an exception
  // unwinds. Pointers into the page must not outlive the view.
  if (Page != nullptr) LPageManager->PutPage(Page);
}

// The new page has a cleared header and no neighbours. It has no key width or leaf flag yet; the
// split routines bring these in by copying the header of the page being split.
std::unique_ptr<TVelqorimBTreePage> TVelqorimBTreePage::AddIndexPage(int SessionID) const {
  auto view = std::make_unique<TVelqorimBTreePage>(LPageManager, LKeyRef);
  view->Page = LPageManager->AddPage(SessionID, VelqorimTableIndexPageType);
  view->Init();
  return view;
}

std::unique_ptr<TVelqorimBTreePage> TVelqorimBTreePage::GetIndexPage(int SessionID, int32_t aPageNo) const {
  auto view = std::make_unique<TVelqorimBTreePage>(LPageManager, LKeyRef);
  view->Page = LPageManager->GetPage(SessionID, aPageNo, VelqorimTableIndexPageType, true);
  // Every page this engine writes has this layout; a page read from a
  // damaged file must not make a search read past its buffer.
  if (view->KeyPrefixSize() != LKeyRef->ShortKeySize || view->PagePrefixSize() != 0 || view->HasSuffixes() ||
      view->Overflow())
    throw EABSException(20028, "Index integrity error. PageNo=%d EntryNo=%d", {aPageNo, view->EntryCount()});
  return view;
}

// Moves a full root-to-leaf path by one entry. It looks upward for the deepest level that can
// still move, steps there, and rebuilds the levels below at their near edge. From entry 0 of 2 in
// the root and 9 of 10 in the leaf, a forward step gives entry 1 in the root and entry 0 in the
// right neighbour. The entry counts stored in the path are trusted, so it must be current. At the
// end of the index the path stays unchanged and the result is false.
bool TVelqorimBTreePage::StepPath(int SessionID, TVelqorimKeyPath& Path, bool Forward, int EmptyPathCode,
                                  int NoNeighbourCode) const {
  if (Path.Count == 0) throw EABSException(EmptyPathCode, "Index error: invalid position");
  int level = Path.Count - 1;
  while (level >= 0 && (Forward ? Path.Items[level].EntryNo >= Path.Items[level].EntryCount - 1
                                : Path.Items[level].EntryNo < 1))
    --level;
  if (level < 0) return false;
  Path.Items[level].EntryNo += Forward ? 1 : -1;
  // The pages of a level are chained across parents: the neighbour is the
  // first (last) page of the next (previous) subtree.
  for (int j = level + 1; j < Path.Count; ++j) {
    // The inner scope returns the old page before its neighbour is fetched, so the number has to
    // be carried out of it.
    int32_t neighbour;
    {
      auto page = GetIndexPage(SessionID, Path.Items[j].PageNo);
      neighbour = Forward ? page->RightPageNo() : page->LeftPageNo();
    }
    if (neighbour == -1) throw EABSException(NoNeighbourCode, "Index error: invalid page number");
    auto page = GetIndexPage(SessionID, neighbour);
    const int n = page->EntryCount();
    if (n == 0) throw EABSException(NoNeighbourCode, "Index error: invalid page number");
    Path.Items[j] = {neighbour, Forward ? 0 : n - 1, n};
  }
  return true;
}


// Valid on inner pages only, where the reference is a page number; on a leaf the same bytes belong
// to a record reference. The value is copied because an entry need not begin on an aligned
// address.
int32_t TVelqorimBTreePage::ChildPageNo(int Position) const {
  int32_t v;
  std::memcpy(&v, GetPReference(Position), 4);
  return v;
}

void TVelqorimBTreePage::Init() {
  SetIsDirty(true);
  std::memset(PageData(), 0, HeaderSize);
  SetLeftPageNo(-1);
  SetRightPageNo(-1);
}

// An empty tree is a single page that is root and leaf at once. The key width stored in its header
// must equal the key object's ShortKeySize, as GetIndexPage rejects a page where they differ;
// pages made by splits inherit it.
void TVelqorimBTreePage::InitAsRoot() {
  Init();
  SetIsRoot(true);
  SetIsLeaf(true);
  PageData()[10] = 1;
  Set16(12, static_cast<uint16_t>(LKeyRef->ShortKeySize));
}

bool TVelqorimBTreePage::HasRoom() const {
  return (EntryCount() + 1) * EntrySize() + EntriesOffset() <= PageDataSize();
}
bool TVelqorimBTreePage::Overflow() const { return EntryCount() * EntrySize() + EntriesOffset() > PageDataSize(); }
// Below half of the entry space a page becomes a candidate for merging. This is only a trigger: if
// no neighbour has enough room, the page stays as it is.
bool TVelqorimBTreePage::Underflow() const {
  return EntryCount() * EntrySize() < (PageDataSize() - EntriesOffset()) / 2;
}
bool TVelqorimBTreePage::CanMergeInto(const TVelqorimBTreePage& P) const {
  // An empty page always goes, also next to full neighbours: an empty page
  // left in a level would end walks and first/last searches early.
  if (EntryCount() == 0) return true;
  // Otherwise the joined page keeps a quarter of its room free. Merged to
  // the brim, the next insert there splits it again, and a change that takes
  // a key out and puts one back (an UPDATE of an indexed column, row after
  // row) would merge and split once per row, each split taking a new page
  // while the merged one is freed only at the commit.
  const int room = P.PageDataSize() - P.EntriesOffset();
  // With 4000 bytes of room and 20-byte entries, the joined page may take 3000 bytes, that is 150
  // entries.
  return (EntryCount() + P.EntryCount()) * EntrySize() <= room - room / 4;
}

// Takes over the whole header along with the entries: leaf and root flags, key width and both
// neighbour links. Callers must then correct whatever does not apply to this page.
void TVelqorimBTreePage::CopyFrom(const TVelqorimBTreePage& Source, int StartNo, int Count) {
  SetIsDirty(true);
  std::memcpy(PageData(), Source.PageData(), Source.EntriesOffset());
  // The copied count belongs to the source. It is cleared so that the entries are appended from
  // position 0.
  SetEntryCount(0);
  AppendFrom(Source, StartNo, Count);
}

// Room is not checked here; the entries must fit, and they must follow this page's last key in
// order.
void TVelqorimBTreePage::AppendFrom(const TVelqorimBTreePage& Source, int StartNo, int Count) {
  SetIsDirty(true);
  const int n = EntryCount(), e = EntrySize();
  std::memmove(GetPKey(n), Source.GetPKey(StartNo), static_cast<size_t>(Count) * e);
  SetEntryCount(n + Count);
}

// The counterpart for entries that precede this page's own. The existing ones move up first,
// otherwise the copy would overwrite them.
void TVelqorimBTreePage::InsertFrom(const TVelqorimBTreePage& Source, int StartNo, int Count) {
  SetIsDirty(true);
  const int n = EntryCount(), e = EntrySize();
  std::memmove(GetPKey(Count), GetPKey(0), static_cast<size_t>(n) * e);
  std::memmove(GetPKey(0), Source.GetPKey(StartNo), static_cast<size_t>(Count) * e);
  SetEntryCount(n + Count);
}

void TVelqorimBTreePage::UpdateKey(int Position, const uint8_t* Key) {
  SetIsDirty(true);
  std::memcpy(GetPKey(Position), Key, KeyPrefixSize());
}

void TVelqorimBTreePage::UpdateReference(int Position, const uint8_t* Reference) {
  SetIsDirty(true);
  std::memcpy(GetPReference(Position), Reference, ReferenceSize());
}

// Key and Reference must not point into this page, as the entries are shifted before they are
// copied. A null Key stores zeros, which suits only entry 0 of an inner page, whose key is not
// used in searches.
void TVelqorimBTreePage::InsertEntry(int Position, const uint8_t* Key, const uint8_t* Reference) {
  SetIsDirty(true);
  // Without room the entry still goes in for the moment: the caller splits at once.
  if (!HasRoom()) EnlargePageBuffer(PageSize() + EntrySize());
  // Positions are taken after a possible enlargement, so that they refer to the buffer now in use.
  const int n = EntryCount(), e = EntrySize();
  std::memmove(GetPKey(Position + 1), GetPKey(Position), static_cast<size_t>(n - Position) * e);
  std::memset(GetPKey(Position), 0, KeyPrefixSize());
  if (Key != nullptr) std::memcpy(GetPKey(Position), Key, KeyPrefixSize());
  std::memcpy(GetPReference(Position), Reference, ReferenceSize());
  SetEntryCount(n + 1);
}

void TVelqorimBTreePage::DeleteEntry(int Position) {
  const int n = EntryCount(), e = EntrySize();
  if (n == 0) throw EABSException(20025, "Index error: page is empty");
  SetIsDirty(true);
  std::memmove(GetPKey(Position), GetPKey(Position + 1), static_cast<size_t>(n - Position - 1) * e);
  SetEntryCount(n - 1);
}

// Breaks a tie between equal keys, since equal keys are ordered by reference. An inner page stores
// no record reference, so the comparison is made with the first entry of the child's subtree:
// first by key, with full keys allowed, and then by reference.
int TVelqorimBTreePage::CompareEntryReference(bool MayUseFullKeys, int SessionID, int RefPosition,
                                              const uint8_t* Reference, const uint8_t* Key) {
  if (IsLeaf()) return TVelqorimBTreeKeyRef::CompareReferences(Reference, GetPReference(RefPosition), ReferenceSize());
  (void)MayUseFullKeys;
  std::vector<uint8_t> firstKey(LKeyRef->ShortKeySize), firstRef(LKeyRef->ReferenceSize);
  GetIndexPage(SessionID, ChildPageNo(RefPosition))->GetFirstEntry(SessionID, firstKey.data(), firstRef.data());
  const int c = LKeyRef->CompareShortKeys(Key, firstKey.data(), true, SessionID, Reference, firstRef.data());
  if (c != 0) return c;
  return TVelqorimBTreeKeyRef::CompareReferences(Reference, firstRef.data(), LKeyRef->ReferenceSize);
}

// Binary search from StartNo onward. A match gives kppOnKey, with Mode 0 for the first of equal
// keys, 1 for the last and 2 for whichever was hit. No match gives kppBeforeKey and the place to
// insert, which may be EntryCount. In 10, 20, 20, 30 the key 20 yields 1 in Mode 0 and 2 in Mode
// 1, while 25 yields 3. An empty page gives kppEOF.
int TVelqorimBTreePage::FindEntryPosition(bool MayUseFullKeys, int SessionID, const uint8_t* Key,
                                          const uint8_t* Reference, int StartNo, TVelqorimKeyPathPosition& Kind,
                                          int Mode) {
  const int n = EntryCount();
  if (n == 0) {
    Kind = kppEOF;
    return 0;
  }
  const bool leaf = IsLeaf();
  // The entry layout is read once per search, not once per comparison.
  const uint8_t* first = GetPKey(0);
  const int entrySize = EntrySize(), prefixSize = KeyPrefixSize();
  // A key of one whole number compares here, NULL lowest, without a call.
  const TABSBaseFieldType whole = LKeyRef->CompareFieldCount == 1 ? LKeyRef->WholeNumberKey : bftUnknown;
  const bool descending = whole != bftUnknown && LKeyRef->Parts[0].Descending;
  auto compareKey = [&](int At) {
    const uint8_t* key = first + At * entrySize;
    if (int r; CompareWholeNumbers(whole, Key + 1, key + 1, Key[0] != 0, key[0] != 0, r)) return descending ? -r : r;
    // Only a leaf passes the entry's reference. On an inner page those bytes are a page number,
    // and reading a record by them would be meaningless.
    return LKeyRef->CompareShortKeys(Key, key, MayUseFullKeys, SessionID, nullptr, leaf ? key + prefixSize : nullptr);
  };
  int lo = StartNo, hi = n - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    int c = compareKey(mid);
    // With a Reference, a match requires both key and reference to agree. The walks over equal
    // keys below compare keys alone, so Modes 0 and 1 can move away from the matching reference
    // again.
    if (c == 0 && Reference != nullptr) c = CompareEntryReference(MayUseFullKeys, SessionID, mid, Reference, Key);
    if (c < 0) {
      hi = mid - 1;
    } else if (c > 0) {
      lo = mid + 1;
    } else {
      Kind = kppOnKey;
      int at = mid;
      if (Mode == 0)
        while (at > StartNo && compareKey(at - 1) == 0) --at;
      else if (Mode == 1)
        while (at < n - 1 && compareKey(at + 1) == 0) ++at;
      return at;
    }
  }
  Kind = kppBeforeKey;
  return lo;
}

// Returns the entry's position or -1. With a key, the search lands on the first equal key and
// scans forward for the reference; without one, every entry of the page is tried.
int TVelqorimBTreePage::FindEntryByReference(int SessionID, const uint8_t* Key, const uint8_t* Reference) {
  const int n = EntryCount(), rs = ReferenceSize();
  if (Key == nullptr) {
    for (int i = 0; i < n; ++i)
      if (std::memcmp(GetPReference(i), Reference, rs) == 0) return i;
    return -1;
  }
  TVelqorimKeyPathPosition kind;
  int at = FindEntryPosition(true, SessionID, Key, Reference, 0, kind, 0);
  if (kind != kppOnKey) return -1;
  for (; at < n; ++at) {
    if (std::memcmp(GetPReference(at), Reference, rs) == 0) return at;
    if (LKeyRef->CompareShortKeys(Key, GetPKey(at), false, SessionID, nullptr, nullptr) != 0) return -1;
  }
  return -1;
}

// Chooses the child to descend into. The search starts at 1, because entry 0 covers everything
// below the first separator. With separators 20 and 40 at entries 1 and 2, key 30 stops at 2 and
// goes to child 1, key 10 goes to child 0, and key 40 itself goes to child 2.
int TVelqorimBTreePage::ChildPosition(int SessionID, const uint8_t* Key, const uint8_t* Reference) {
  TVelqorimKeyPathPosition kind;
  int p = FindEntryPosition(false, SessionID, Key, Reference, 1, kind, 2);
  if (kind != kppOnKey) --p;
  return std::max(p, 0);
}

// Descends to the leaf and inserts there. Each level enters the path before the call below it,
// because a split finds the parent page and the place for the new separator through the path.
void TVelqorimBTreePage::InsertLeafEntry(int SessionID, const uint8_t* Key, const uint8_t* Reference,
                                         TVelqorimKeyPath& KeyPath) {
  TVelqorimKeyPathPosition kind;
  if (!IsLeaf()) {
    const int p = ChildPosition(SessionID, Key, Reference);
    KeyPath.AddItem(PageNo(), p, EntryCount());
    GetIndexPage(SessionID, ChildPageNo(p))->InsertLeafEntry(SessionID, Key, Reference, KeyPath);
    return;
  }
  const int p = FindEntryPosition(true, SessionID, Key, Reference, 0, kind, 2);
  InsertEntry(p, Key, Reference);
  // When the leaf splits, it gets no item in KeyPath, and the entry may now lie on another page.
  // After a split the path therefore is not the position of the new entry.
  if (Overflow()) {
    Split(SessionID, KeyPath);
    return;
  }
  SetIsDirty(true);
  KeyPath.AddItem(PageNo(), p, EntryCount());
}

// Adds an entry to a known leaf without descending from the root. The key must lie strictly
// between the first and last keys, which proves that it belongs here; a tie with either end could
// belong to a neighbour. A full page is refused, since a split would need the path. False means
// nothing was changed and a normal insert is required.
bool TVelqorimBTreePage::TryInsertInLeaf(int SessionID, const uint8_t* Key, const uint8_t* Reference) {
  const int n = EntryCount();
  if (!IsLeaf() || n < 2 || !HasRoom()) return false;
  // Short keys only: an equal cut prefix is no proof of order.
  if (LKeyRef->CompareShortKeys(Key, GetPKey(0), false, SessionID, nullptr, nullptr) <= 0 ||
      LKeyRef->CompareShortKeys(Key, GetPKey(n - 1), false, SessionID, nullptr, nullptr) >= 0)
    return false;
  TVelqorimKeyPathPosition kind;
  InsertEntry(FindEntryPosition(true, SessionID, Key, Reference, 0, kind, 2), Key, Reference);
  SetIsDirty(true);
  return true;
}

// Returns false, with no page changed, when the entry is not in the leaf the descent leads to.
// Separators above are left alone even if the leaf's first entry goes: a separator is a lower
// bound for its child and need not be a key that exists.
bool TVelqorimBTreePage::DeleteLeafEntry(int SessionID, const uint8_t* Key, const uint8_t* Reference,
                                         TVelqorimKeyPath& KeyPath) {
  if (!IsLeaf()) {
    const int p = ChildPosition(SessionID, Key, Reference);
    KeyPath.AddItem(PageNo(), p, EntryCount());
    return GetIndexPage(SessionID, ChildPageNo(p))->DeleteLeafEntry(SessionID, Key, Reference, KeyPath);
  }
  const int at = FindEntryByReference(SessionID, Key, Reference);
  if (at < 0) return false;
  DeleteEntry(at);
  SetIsDirty(true);
  if (Underflow()) TryMerge(SessionID, KeyPath);
  return true;
}

// Children are freed before their parent, since the parent's entries are needed to reach them. A
// root that is kept still lists the freed children, so it has to be initialised again before the
// tree is used.
void TVelqorimBTreePage::FreeAllPages(int SessionID, bool KeepRootPage, int Depth) {
  if (Page == nullptr || PageNo() == -1) return;
  CheckDescent(Depth);
  if (!IsLeaf())
    for (int i = 0; i < EntryCount(); ++i)
      GetIndexPage(SessionID, ChildPageNo(i))->FreeAllPages(SessionID, false, Depth + 1);
  if (!(IsRoot() && KeepRootPage)) RemoveIndexPage(SessionID, PageNo());
}

// Finds the exact entry for a key and reference, trying each child that could contain the key, as
// equal keys can spread over several children. Without a key the range is every child, so the
// search may read the whole tree.
bool TVelqorimBTreePage::FindEntry(int SessionID, const uint8_t* Key, const uint8_t* Reference,
                                   TVelqorimKeyPath& Position) {
  if (IsLeaf()) {
    const int at = FindEntryByReference(SessionID, Key, Reference);
    if (at < 0) return false;
    Position.AddItem(PageNo(), at, EntryCount());
    return true;
  }
  if (EntryCount() == 0) return false;
  int q, p;
  GetChildRange(SessionID, Key, scEqual, q, p);
  for (int i = q; i <= p; ++i) {
    Position.AddItem(PageNo(), i, EntryCount());
    if (GetIndexPage(SessionID, ChildPageNo(i))->FindEntry(SessionID, Key, Reference, Position)) return true;
    // A failed search below leaves the path as it found it, so removing this one item restores it
    // for the next child.
    Position.DeleteLastItem();
  }
  return false;
}

// The descent an insert of (Key, Reference) takes: its leaf holds the entry
// or the place it would go, and every entry from there on is greater.
bool TVelqorimBTreePage::FindNeighbour(int SessionID, const uint8_t* Key, const uint8_t* Reference, bool Forward,
                                       TVelqorimKeyPath& Position, int Depth) {
  CheckDescent(Depth);
  TVelqorimKeyPathPosition kind;
  if (!IsLeaf()) {
    const int p = ChildPosition(SessionID, Key, Reference);
    Position.AddItem(PageNo(), p, EntryCount());
    return GetIndexPage(SessionID, ChildPageNo(p))->FindNeighbour(SessionID, Key, Reference, Forward, Position,
                                                                  Depth + 1);
  }
  const int n = EntryCount();
  if (n == 0) return false;
  const int p = FindEntryPosition(true, SessionID, Key, Reference, 0, kind, 2);
  // An exact match must be stepped over going forward, while without a match p already is the next
  // greater entry. In 10, 20, 30, key 20 gives 2 forward and 0 backward; key 25 has p = 2 and
  // gives 2 forward and 1 backward.
  const int at = Forward ? (kind == kppOnKey ? p + 1 : p) : p - 1;
  if (at >= 0 && at < n) {
    Position.AddItem(PageNo(), at, n);
    return true;
  }
  // Past this leaf's end: on to the neighbouring leaf.
  Position.AddItem(PageNo(), Forward ? n - 1 : 0, n);
  // The path was put on this leaf's outermost entry, so one ordinary step crosses to the
  // neighbour, or returns false at the end of the index.
  return StepPath(SessionID, Position, Forward, 20069, Forward ? 20070 : 20071);
}

// Follows the first child at each level. An empty page on the way gives false and leaves the path
// incomplete, so Position is usable only after true.
bool TVelqorimBTreePage::GetFirstPosition(int SessionID, TVelqorimKeyPath& Position) {
  const int n = EntryCount();
  if (n == 0) return false;
  Position.AddItem(PageNo(), 0, n);
  return IsLeaf() || GetIndexPage(SessionID, ChildPageNo(0))->GetFirstPosition(SessionID, Position);
}

bool TVelqorimBTreePage::GetLastPosition(int SessionID, TVelqorimKeyPath& Position) {
  const int n = EntryCount();
  if (n == 0) return false;
  Position.AddItem(PageNo(), n - 1, n);
  return IsLeaf() || GetIndexPage(SessionID, ChildPageNo(n - 1))->GetLastPosition(SessionID, Position);
}

// An inner page without entries is refused as well, because there would be no child to follow.
void TVelqorimBTreePage::CheckDescent(int Depth) const {
  // A child link back up the tree would otherwise descend for ever.
  if (Depth >= TVelqorimKeyPath::MaxLevels || (!IsLeaf() && EntryCount() == 0))
    throw EABSException(20028, "Index integrity error. PageNo=%d EntryNo=%d", {PageNo(), EntryCount()});
}

// Copies the smallest entry of this subtree; either target may be null if it is not wanted. Key
// may point into another page, which TryMerge uses to refresh a separator in place.
void TVelqorimBTreePage::GetFirstEntry(int SessionID, uint8_t* Key, uint8_t* Reference, int Depth) {
  CheckDescent(Depth);
  if (!IsLeaf()) return GetIndexPage(SessionID, ChildPageNo(0))->GetFirstEntry(SessionID, Key, Reference, Depth + 1);
  if (Key != nullptr) std::memcpy(Key, GetPKey(0), KeyPrefixSize());
  if (Reference != nullptr) std::memcpy(Reference, GetPReference(0), ReferenceSize());
}

void TVelqorimBTreePage::GetLastEntry(int SessionID, uint8_t* Key, uint8_t* Reference, int Depth) {
  CheckDescent(Depth);
  const int last = EntryCount() - 1;
  if (!IsLeaf())
    return GetIndexPage(SessionID, ChildPageNo(last))->GetLastEntry(SessionID, Key, Reference, Depth + 1);
  if (Key != nullptr) std::memcpy(Key, GetPKey(last), KeyPrefixSize());
  if (Reference != nullptr) std::memcpy(Reference, GetPReference(last), ReferenceSize());
}

// Finds one end of the run of entries in this leaf that satisfy the condition: its first entry or
// its last. In 10, 20, 20, 30 with key 20, "lower" gives 0 for both ends, "greater" gives 3 for
// both, and "lower or equal" gives 0 and 2. Entry is meaningful only when the result is true.
bool TVelqorimBTreePage::LeafFindByCondition(bool First, const uint8_t* Key, TABSSearchCondition Operator,
                                             int SessionID, int& Entry) {
  const int n = EntryCount();
  TVelqorimKeyPathPosition kind;
  auto search = [&](int Mode) { return FindEntryPosition(true, SessionID, Key, nullptr, 0, kind, Mode); };
  int p;
  switch (Operator) {
    case scNone:
      Entry = First ? 0 : n - 1;
      return true;
    case scEqual:
      Entry = search(First ? 0 : 1);
      return kind == kppOnKey;
    case scLower:
      p = search(0) - 1;
      Entry = First ? 0 : p;
      return p >= 0;
    case scGreater:
      p = search(1);
      if (kind == kppOnKey) ++p;
      Entry = First ? p : n - 1;
      return p < n;
    case scLowerEqual:
      p = search(First ? 0 : 1);
      if (kind != kppOnKey) --p;
      Entry = First ? 0 : p;
      return p >= 0;
    case scGreaterEqual:
      p = search(First ? 0 : 2);
      Entry = First ? p : n - 1;
      return p < n;
  }
  return false;
}

// Sets Q and P to the first and last child that may hold entries meeting the condition. The range
// can be too wide but is meant to miss none, so callers must be ready for a child without a match.
// With a key the page must not be empty, as the clamps need n of at least 1.
void TVelqorimBTreePage::GetChildRange(int SessionID, const uint8_t* Key, TABSSearchCondition Operator, int& Q,
                                       int& P) {
  const int n = EntryCount();
  Q = 0;
  P = n - 1;
  if (Key == nullptr || Operator == scNone) return;
  TVelqorimKeyPathPosition kind;
  int first = FindEntryPosition(false, SessionID, Key, nullptr, 1, kind, 0);
  const bool onKey = kind == kppOnKey;
  // The child before the first equal separator is included, since its last entries may have the
  // same key. With separators 20, 20, 40 at entries 1 to 3, key 20 gives low 0 and high 2; key 30
  // stops at 3 and gives 2 for both.
  const int low = onKey ? std::max(first - 1, 0) : first - 1;
  // Off every key, the search for the last equal entry ends where the first did.
  int last = onKey ? FindEntryPosition(false, SessionID, Key, nullptr, 1, kind, 1) : first;
  const int high = onKey ? last : last - 1;
  // Separators compare on short keys: with cut key parts a value equal
  // there may lie on either side, so the range widens to every such child.
  const bool cut = LKeyRef->ShortKeySize != LKeyRef->FullKeySize;
  switch (Operator) {
    case scEqual: Q = low, P = high; break;
    case scLower: P = cut ? high : first - 1; break;
    case scLowerEqual: P = high; break;
    case scGreater: Q = cut ? low : high; break;
    case scGreaterEqual: Q = low; break;
    default: break;
  }
  Q = std::clamp(Q, 0, n - 1);
  P = std::clamp(P, 0, n - 1);
}

// Estimates where a range begins (First) or ends, as a fraction of the index, by narrowing an
// interval on the way down. Child 1 of 4 followed by entry 2 of 10 gives 0.25 + 0.25 * 0.2 = 0.3.
// Children are assumed to be equally full, so this is no exact count.
double TVelqorimBTreePage::ApproxPlace(int SessionID, bool First, const uint8_t* Key, TABSSearchCondition Operator,
                                       double CloseEnough) {
  double at = 0, width = 1;
  std::unique_ptr<TVelqorimBTreePage> held;
  TVelqorimBTreePage* page = this;
  for (int depth = 0;; ++depth) {
    page->CheckDescent(depth);
    const int n = page->EntryCount();
    if (n == 0) return First ? 1 : 0;
    if (page->IsLeaf()) {
      // If nothing in the leaf matches, a start is placed after its last entry and an end before
      // its first one.
      int entry = 0;
      if (!page->LeafFindByCondition(First, Key, Operator, SessionID, entry)) entry = First ? n : -1;
      return at + width * std::clamp(First ? entry : entry + 1, 0, n) / n;
    }
    int q = 0, p = n - 1;
    page->GetChildRange(SessionID, Key, Operator, q, p);
    const int child = First ? q : p;
    // Once a child's share is small enough, its middle is the answer and no further page is read.
    // In the example above, a CloseEnough of 0.25 stops at the root with 1.5 / 4 = 0.375.
    if (width / n <= CloseEnough) return at + width * (child + 0.5) / n;
    at += width * child / n;
    width /= n;
    // The child is fetched before the assignment releases the page held so far, so the parent is
    // still valid while its child number is read.
    held = page->GetIndexPage(SessionID, page->ChildPageNo(child));
    page = held.get();
  }
}

// Positions the path on the first or last entry meeting the condition. Children are tried from the
// wanted end of the range inward, so the first hit is the right one; a child without a match is
// dropped from the path and the next is tried.
bool TVelqorimBTreePage::FindByCondition(int SessionID, bool First, const uint8_t* Key,
                                         TABSSearchCondition Operator, TVelqorimKeyPath& Position,
                                         int32_t* LastLeaf) {
  const int n = EntryCount();
  if (n == 0) return false;
  if (IsLeaf()) {
    // Set before the leaf is searched, so after a failure it still names the last leaf visited.
    if (LastLeaf != nullptr) *LastLeaf = PageNo();
    int entry;
    if (!LeafFindByCondition(First, Key, Operator, SessionID, entry)) return false;
    Position.AddItem(PageNo(), entry, n);
    return true;
  }
  int q, p;
  GetChildRange(SessionID, Key, Operator, q, p);
  for (int k = 0; k <= p - q; ++k) {
    const int i = First ? q + k : p - k;
    Position.AddItem(PageNo(), i, n);
    if (GetIndexPage(SessionID, ChildPageNo(i))->FindByCondition(SessionID, First, Key, Operator, Position, LastLeaf))
      return true;
    Position.DeleteLastItem();
  }
  return false;
}

// Adds the right half of a split child to its parent. The path's level must already point at this
// page, whose item there tells which child was split; the new page goes directly behind it to keep
// the order of keys. A parent that overflows splits in turn, so splits can climb to the root.
void TVelqorimBTreePage::InsertNodeEntry(int SessionID, const uint8_t* Key, const uint8_t* Reference,
                                         TVelqorimKeyPath& KeyPath) {
  if (IsLeaf()) throw EABSException(20020, "Internal index error");
  const int n = EntryCount();
  const int at = n > 1 ? KeyPath.Items[KeyPath.ItemNo].EntryNo + 1 : n;
  InsertEntry(at, Key, Reference);
  if (Overflow())
    Split(SessionID, KeyPath);
  else
    SetIsDirty(true);
}

void TVelqorimBTreePage::Split(int SessionID, TVelqorimKeyPath& KeyPath) {
  if (IsRoot())
    SplitRoot(SessionID);
  else
    SplitPage(SessionID, KeyPath);
}

// The root keeps its page number: its entries move to two new pages, and it becomes their parent,
// which makes the tree one level deeper. Five entries are divided into 2 and 3.
void TVelqorimBTreePage::SplitRoot(int SessionID) {
  const int n = EntryCount(), h = n / 2;
  auto p1 = AddIndexPage(SessionID);
  auto p2 = AddIndexPage(SessionID);
  p1->CopyFrom(*this, 0, h);
  p2->CopyFrom(*this, h, n - h);
  p1->SetIsRoot(false);
  p2->SetIsRoot(false);
  p1->SetRightPageNo(p2->PageNo());
  p2->SetLeftPageNo(p1->PageNo());
  p1->SetIsDirty(true);
  p2->SetIsDirty(true);
  // The leaf flag changes only after both copies, which take theirs from this header. If the root
  // was a leaf, the halves must be leaves too.
  SetIsLeaf(false);
  SetEntryCount(0);
  const int32_t n1 = p1->PageNo(), n2 = p2->PageNo();
  InsertEntry(0, nullptr, reinterpret_cast<const uint8_t*>(&n1));
  InsertEntry(1, p2->GetPKey(0), reinterpret_cast<const uint8_t*>(&n2));
  SetIsDirty(true);
}

// Moves the upper half to a new page on the right and links it into the level's chain. The new
// page takes over the old right link before this page's own link is overwritten; in the other
// order the rest of the chain would be lost.
void TVelqorimBTreePage::SplitPage(int SessionID, TVelqorimKeyPath& KeyPath) {
  const int n = EntryCount(), h = n / 2;
  auto r = AddIndexPage(SessionID);
  r->CopyFrom(*this, h, n - h);
  r->SetRightPageNo(RightPageNo());
  r->SetLeftPageNo(PageNo());
  if (RightPageNo() != -1) {
    auto right = GetIndexPage(SessionID, RightPageNo());
    right->SetLeftPageNo(r->PageNo());
    right->SetIsDirty(true);
  }
  SetRightPageNo(r->PageNo());
  SetEntryCount(h);
  SetIsDirty(true);
  r->SetIsDirty(true);
  // The separator is copied out because the new page is handed back before the parent is changed.
  std::vector<uint8_t> key(r->GetPKey(0), r->GetPKey(0) + KeyPrefixSize());
  const int32_t rNo = r->PageNo();
  r.reset();
  // One level up, the path's current item is the parent's. The level is restored afterwards for
  // the caller.
  KeyPath.DecLevel();
  GetIndexPage(SessionID, KeyPath.CurrentPageNo())
      ->InsertNodeEntry(SessionID, key.data(), reinterpret_cast<const uint8_t*>(&rNo), KeyPath);
  KeyPath.IncLevel();
}

// Moves all entries into the left neighbour or, failing that, the right one, and then removes this
// page. Neighbours come from the level's chain, so one may belong to another parent, and
// DeleteNodeEntry has to correct separators for that. After true this page no longer exists and
// the caller must not read it; after false it remains in the tree.
bool TVelqorimBTreePage::TryMerge(int SessionID, TVelqorimKeyPath& KeyPath) {
  if (IsRoot()) return false;
  const int n = EntryCount();
  std::vector<uint8_t> firstKey(KeyPrefixSize());
  // A node's entry 0 key is never compared on its own page; once its entries
  // join a neighbour it must separate, so it becomes its subtree's smallest.
  if (n > 0) {
    if (!IsLeaf()) {
      SetIsDirty(true);
      GetIndexPage(SessionID, ChildPageNo(0))->GetFirstEntry(SessionID, GetPKey(0), nullptr);
    }
    std::memcpy(firstKey.data(), GetPKey(0), firstKey.size());
  }
  std::unique_ptr<TVelqorimBTreePage> left, right;
  if (LeftPageNo() != -1) left = GetIndexPage(SessionID, LeftPageNo());
  bool intoLeft = left != nullptr && CanMergeInto(*left);
  if (!intoLeft && RightPageNo() != -1) right = GetIndexPage(SessionID, RightPageNo());
  const bool intoRight = !intoLeft && right != nullptr && CanMergeInto(*right);
  if (!intoLeft && !intoRight) return false;
  if (intoLeft) {
    if (RightPageNo() != -1) {
      auto r = GetIndexPage(SessionID, RightPageNo());
      r->SetLeftPageNo(LeftPageNo());
      r->SetIsDirty(true);
    }
    left->AppendFrom(*this, 0, n);
    left->SetRightPageNo(RightPageNo());
    left->SetIsDirty(true);
  } else {
    if (LeftPageNo() != -1) {
      auto l = GetIndexPage(SessionID, LeftPageNo());
      l->SetRightPageNo(RightPageNo());
      l->SetIsDirty(true);
    }
    // The neighbour's own entry 0 is about to move inward, where its key will be compared, so it
    // too needs its subtree's smallest key first.
    if (!right->IsLeaf() && right->EntryCount() > 0) {
      right->SetIsDirty(true);
      GetIndexPage(SessionID, right->ChildPageNo(0))->GetFirstEntry(SessionID, right->GetPKey(0), nullptr);
    }
    right->InsertFrom(*this, 0, n);
    right->SetLeftPageNo(LeftPageNo());
    right->SetIsDirty(true);
  }
  left.reset();
  right.reset();
  // Everything needed later has been copied by now: from the removal on, only the local key, the
  // flags and the path are used, not the page's contents.
  const int32_t self = PageNo();
  RemoveIndexPage(SessionID, self);
  KeyPath.DecLevel();
  GetIndexPage(SessionID, KeyPath.CurrentPageNo())
      ->DeleteNodeEntry(SessionID, KeyPath, intoLeft, n > 0 ? firstKey.data() : nullptr);
  KeyPath.IncLevel();
  return true;
}

// Removes the entry of a merged child and keeps the separators true for the keys that moved.
// Merging left from entry 1 or higher needs no correction, because the left child's lower bound
// still holds.
void TVelqorimBTreePage::DeleteNodeEntry(int SessionID, TVelqorimKeyPath& KeyPath, bool MergeWithLeft,
                                         const uint8_t* MovedFirstKey) {
  if (IsLeaf()) throw EABSException(20024, "Internal index error");
  const int level = KeyPath.ItemNo;
  const int e = KeyPath.Items[level].EntryNo;
  if (MergeWithLeft && e == 0) {
    // This subtree now starts at its second child: raise the separator
    // above it so that the keys moved to the left stay below it.
    if (EntryCount() > 1) {
      // The separator of a subtree's first child sits in the nearest ancestor where the path does
      // not run through entry 0. If the path uses entry 0 all the way up, there is no such
      // separator.
      for (int l = level - 1; l >= 0; --l) {
        const int k = KeyPath.Items[l].EntryNo;
        if (k < 1) continue;
        auto ancestor = GetIndexPage(SessionID, KeyPath.Items[l].PageNo);
        ancestor->UpdateKey(k, GetPKey(1));
        ancestor->SetIsDirty(true);
        break;
      }
    }
  } else if (!MergeWithLeft && MovedFirstKey != nullptr) {
    // The moved entries now begin the right neighbour: its separator drops to
    // their smallest key (taken from the entries, so it is defined even for
    // a first child whose own separator is never compared).
    for (int l = level; l >= 0; --l) {
      const int k = KeyPath.Items[l].EntryNo;
      auto page = l == level ? nullptr : GetIndexPage(SessionID, KeyPath.Items[l].PageNo);
      TVelqorimBTreePage& at = page ? *page : *this;
      // The path runs through the last entry here, so the right neighbour hangs under a later
      // entry further up. Otherwise it is the next one: with the merged child at entry 1 of 3,
      // entry 2 gets the new key and moves to position 1 after the deletion.
      if (k >= at.EntryCount() - 1) continue;
      at.UpdateKey(k + 1, MovedFirstKey);
      at.SetIsDirty(true);
      break;
    }
  }
  // Deleted last, since the corrections above use the positions as they were before.
  DeleteEntry(e);
  SetIsDirty(true);
  // The order of the tests matters: after a successful merge this page is gone, and its root flag
  // and count are not read. The root itself never merges, so it reaches the last test and gives up
  // its level once a single child is left.
  if (Underflow() && !TryMerge(SessionID, KeyPath) && IsRoot() && EntryCount() == 1) CollapseRoot(SessionID);
}

// Pulls the only child's contents into the root page, so the tree loses a level while the root's
// page number stays valid. The child number is read first, because the copy overwrites the entry
// that holds it.
void TVelqorimBTreePage::CollapseRoot(int SessionID) {
  const int32_t childNo = ChildPageNo(0);
  {
    auto child = GetIndexPage(SessionID, childNo);
    CopyFrom(*child, 0, child->EntryCount());
  }
  // The header came from the child, which was not a root, so the flag must be set again. The leaf
  // flag is right as copied.
  SetIsRoot(true);
  SetIsDirty(true);
  RemoveIndexPage(SessionID, childNo);
}

// Walks the whole subtree and raises an error at the first broken rule: keys in order, neighbour
// links matching the parent's entries, and separators lying between the children they divide. Only
// short keys are compared, so no records are read, and a tie on a cut part passes as correct.
void TVelqorimBTreePage::CheckIntegrity(int SessionID, TVelqorimKeyPath& KeyPath) {
  const int n = EntryCount();
  const bool uncut = LKeyRef->ShortKeySize == LKeyRef->FullKeySize;
  const int rs = LKeyRef->ReferenceSize;
  auto fail = [&](int Code, int Entry) {
    throw EABSException(Code, "Index integrity error. PageNo=%d EntryNo=%d", {PageNo(), Entry});
  };
  auto cmp = [&](const uint8_t* A, const uint8_t* B) {
    return LKeyRef->CompareShortKeys(A, B, false, SessionID, nullptr, nullptr);
  };
  if (IsLeaf()) {
    for (int i = 0; i + 1 < n; ++i) {
      const int c = cmp(GetPKey(i), GetPKey(i + 1));
      if (c > 0) fail(20028, i);
      // Equal keys must have strictly rising references, so the same key and reference stored
      // twice is reported as well.
      if (c == 0 && uncut &&
          TVelqorimBTreeKeyRef::CompareReferences(GetPReference(i), GetPReference(i + 1), rs) >= 0)
        fail(20028, i);
    }
    return;
  }
  // The path holds the pages from the root down to here. Meeting one of them again means a child
  // link leads back up.
  if (KeyPath.PageExists(PageNo()))
    throw EABSException(20032, "Index integrity error. Circular links. PageNo=%d EntryNo=%d", {PageNo(), 0});
  for (int i = 0; i < n; ++i) {
    auto child = GetIndexPage(SessionID, ChildPageNo(i));
    const char* bad = "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d";
    // Only links between children of this same page are checked here; those at the outer edges
    // lead to pages under other parents.
    if (i > 0 && child->LeftPageNo() != ChildPageNo(i - 1)) throw EABSException(20033, bad, {PageNo(), i});
    if (i + 1 < n && child->RightPageNo() != ChildPageNo(i + 1)) throw EABSException(20034, bad, {PageNo(), i});
    KeyPath.AddItem(PageNo(), i, n);
    child->CheckIntegrity(SessionID, KeyPath);
    KeyPath.DeleteLastItem();
  }
  std::vector<uint8_t> key(LKeyRef->ShortKeySize), ref(rs), key2(LKeyRef->ShortKeySize), ref2(rs);
  // Starts at 1, as the key of entry 0 is not a separator.
  for (int i = 1; i < n; ++i) {
    if (i + 1 < n && cmp(GetPKey(i), GetPKey(i + 1)) > 0) fail(20029, i);
    GetIndexPage(SessionID, ChildPageNo(i - 1))->GetLastEntry(SessionID, key.data(), ref.data());
    if (cmp(key.data(), GetPKey(i)) > 0) fail(20030, i);
    GetIndexPage(SessionID, ChildPageNo(i))->GetFirstEntry(SessionID, key2.data(), ref2.data());
    if (cmp(key2.data(), GetPKey(i)) < 0) fail(20031, i);
    // Where a run of equal keys crosses from one child to the next, the references must go on
    // rising across the boundary too.
    if (uncut && cmp(key.data(), key2.data()) == 0 &&
        TVelqorimBTreeKeyRef::CompareReferences(ref.data(), ref2.data(), rs) >= 0)
      fail(20194, i);
  }
}
