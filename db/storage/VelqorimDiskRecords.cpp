/*
 * Stores a table's fixed-size records in slots on database pages, each page starting with a bitmap
 * that marks the slots in use. A small page view does the bit and byte work on one page, while the
 * manager picks pages through a record page index, converts records between memory and disk form,
 * and keeps the record count and a change counter. Init has to come before any record call, since
 * it sizes the one conversion buffer that the manager's reads and writes share. Cursors name a
 * record by page number and slot, and each read checks again that the page still belongs to the
 * table.
 */
#include "db/storage/VelqorimDiskRecords.h"

#include <bit>
#include <cstring>

#include "db/storage/VelqorimSafeInt.h"
#include "db/support/DAZExcept.h"

namespace {

// Passed to GetPage where the page may have changed hands, so that IsValidRecordPage judges the
// page instead of the type argument.
constexpr uint16_t AnyPageType = 255;
constexpr int32_t HighestTrustedState = 2147483645;  // freed pages carry 0x7FFFFFFF
constexpr int EngineSession = -2;

}  // namespace

// ---------------------------------------------------------------- page view

TVelqorimSmallRecordPage::TVelqorimSmallRecordPage(TVelqorimPage* Page, int RecordBufferSize,
                                                   int MaxRecordsOnPage)
    : LPage(Page),
      FRecordBufferSize(RecordBufferSize),
      FMaxRecordsOnPage(MaxRecordsOnPage),
      FRecordDataOffset((MaxRecordsOnPage + 7) / 8) {
  // The bitmap takes one byte per eight slots, rounded up, so 39 slots need 5 bytes before the
  // first record. The sum is done in 64 bits because the product of two ints could overflow and
  // slip past the test.
  if (RecordBufferSize <= 0 || MaxRecordsOnPage <= 0 ||
      int64_t{FRecordDataOffset} + int64_t{MaxRecordsOnPage} * RecordBufferSize > Page->PageDataSize())
    throw EABSException(20140, "Invalid number of records on page");
}

// Slot 10 is bit 2 of byte 1. A slot outside the page counts as unused, which lets update, delete
// and read turn down a bad RecordID without touching memory beyond the bitmap.
bool TVelqorimSmallRecordPage::SlotUsed(int Slot) const {
  return Slot >= 0 && Slot < FMaxRecordsOnPage && (LPage->PageData()[Slot / 8] >> (Slot % 8) & 1) != 0;
}

// Does no range check, so callers must have checked the slot first. It also marks the page dirty,
// which is why the methods that add or delete do not do so themselves.
void TVelqorimSmallRecordPage::SetSlotUsed(int Slot, bool Used) {
  uint8_t& byte = LPage->PageData()[Slot / 8];
  const auto bit = static_cast<uint8_t>(1u << (Slot % 8));
  byte = Used ? byte | bit : byte & ~bit;
  LPage->IsDirty = true;
}

// With 39 slots of 100 bytes, slot 3 starts at 5 + 3 * 100 = 305 bytes into the page data.
uint8_t* TVelqorimSmallRecordPage::SlotData(int Slot) const {
  return LPage->PageData() + FRecordDataOffset + static_cast<size_t>(Slot) * FRecordBufferSize;
}

// Looks from Slot in direction Step (1 or -1) for the nearest slot whose used state equals Used,
// the starting slot included, and gives -1 if there is none. A start outside the page also gives
// -1.
int TVelqorimSmallRecordPage::FindSlot(int Slot, int Step, bool Used) const {
  const uint8_t* bits = LPage->PageData();
  const uint8_t none = Used ? 0x00 : 0xFF;  // a bitmap byte without a slot of the kind looked for
  const int byteStart = Step > 0 ? 0 : 7;
  while (Slot >= 0 && Slot < FMaxRecordsOnPage) {
    // A whole byte may be skipped only when the walk enters it at its near end: bit 0 going up,
    // bit 7 going down. Going up from slot 8 over a byte without a match leads straight to slot
    // 16.
    if (Slot % 8 == byteStart && bits[Slot / 8] == none) {
      Slot += 8 * Step;
      continue;
    }
    if (SlotUsed(Slot) == Used) return Slot;
    Slot += Step;
  }
  return -1;
}

// Counts set bits instead of keeping a counter on the page. With 39 slots, four whole bytes are
// counted and the fifth is masked with 0x7F, which leaves slots 32 to 38.
int TVelqorimSmallRecordPage::RecordCount() const {
  const uint8_t* bits = LPage->PageData();
  int count = 0;
  for (int i = 0; i < FMaxRecordsOnPage / 8; ++i) count += std::popcount(bits[i]);
  if (FMaxRecordsOnPage % 8 != 0)  // bits beyond the last slot do not count
    count += std::popcount(
        static_cast<uint8_t>(bits[FMaxRecordsOnPage / 8] & ((1u << (FMaxRecordsOnPage % 8)) - 1)));
  return count;
}

// Takes the lowest free slot, so the place of a deleted record is used again before higher ones.
// RecordID is set only on success.
void TVelqorimSmallRecordPage::AddRecord(const uint8_t* RecordBuffer, TABSPageItemID& RecordID) {
  const int slot = FindSlot(0, 1, false);
  if (slot < 0) throw EABSException(20141, "Cannot add record to page. Page is full");
  SetSlotUsed(slot, true);
  std::memcpy(SlotData(slot), RecordBuffer, FRecordBufferSize);
  RecordID = {LPage->PageNo, static_cast<uint16_t>(slot)};
}

bool TVelqorimSmallRecordPage::AddRecordAt(const uint8_t* RecordBuffer, TABSPageItemID RecordID) {
  const int slot = RecordID.PageItemNo;
  // The upper bound needs its own test here: SlotUsed answers false for a slot beyond the page,
  // which would otherwise pass for a free one.
  if (slot >= FMaxRecordsOnPage || SlotUsed(slot)) return false;
  SetSlotUsed(slot, true);
  std::memcpy(SlotData(slot), RecordBuffer, FRecordBufferSize);
  return true;
}

bool TVelqorimSmallRecordPage::UpdateRecord(const uint8_t* RecordBuffer, TABSPageItemID RecordID) {
  if (!SlotUsed(RecordID.PageItemNo)) return false;
  std::memcpy(SlotData(RecordID.PageItemNo), RecordBuffer, FRecordBufferSize);
  // The bitmap does not change on an update, so SetSlotUsed is not called and the dirty mark must
  // be set here.
  LPage->IsDirty = true;
  return true;
}

// Only the bit is cleared. The record's bytes stay in the slot until another record is written
// over them.
bool TVelqorimSmallRecordPage::DeleteRecord(TABSPageItemID RecordID) {
  if (!SlotUsed(RecordID.PageItemNo)) return false;
  SetSlotUsed(RecordID.PageItemNo, false);
  return true;
}

bool TVelqorimSmallRecordPage::GetRecordBuffer(TABSPageItemID RecordID, uint8_t* RecordBuffer) const {
  if (!SlotUsed(RecordID.PageItemNo)) return false;
  std::memcpy(RecordBuffer, SlotData(RecordID.PageItemNo), FRecordBufferSize);
  return true;
}

// Throws on a page without records, so a page listed in the index is expected to hold at least
// one.
void TVelqorimSmallRecordPage::GetFirstRecordID(TABSPageItemID& RecordID) const {
  const int slot = FindSlot(0, 1, true);
  if (slot < 0)
    throw EABSException(20143, "Record not found. PageNo=%d, PageRecordCount=%d",
                        {LPage->PageNo, RecordCount()});
  RecordID = {LPage->PageNo, static_cast<uint16_t>(slot)};
}

void TVelqorimSmallRecordPage::GetLastRecordID(TABSPageItemID& RecordID) const {
  const int slot = FindSlot(FMaxRecordsOnPage - 1, -1, true);
  if (slot < 0) throw EABSException(20144, "Record not found");
  RecordID = {LPage->PageNo, static_cast<uint16_t>(slot)};
}

// The slot in RecordID need not be in use any more; the search simply starts after it. When
// nothing follows, RecordID keeps its value.
bool TVelqorimSmallRecordPage::GetNextRecordID(TABSPageItemID& RecordID) const {
  const int slot = FindSlot(RecordID.PageItemNo + 1, 1, true);
  if (slot < 0) return false;
  RecordID = {LPage->PageNo, static_cast<uint16_t>(slot)};
  return true;
}

bool TVelqorimSmallRecordPage::GetPriorRecordID(TABSPageItemID& RecordID) const {
  // A slot number beyond the page is pulled back to its end, since FindSlot would give up at once
  // on a start outside the page. With 39 slots, item 60000 starts the search at slot 38.
  const int slot = FindSlot(std::min<int>(RecordID.PageItemNo, FMaxRecordsOnPage) - 1, -1, true);
  if (slot < 0) return false;
  RecordID = {LPage->PageNo, static_cast<uint16_t>(slot)};
  return true;
}

// RecNoOnPage counts used slots from zero: with slots 0, 2 and 5 in use, number 1 is slot 2. A
// negative number or one past the last record throws.
void TVelqorimSmallRecordPage::GetRecordID(int RecNoOnPage, TABSPageItemID& RecordID) const {
  int seen = 0;
  for (int slot = 0; slot < FMaxRecordsOnPage && RecNoOnPage >= 0; ++slot)
    if (SlotUsed(slot) && seen++ == RecNoOnPage) {
      RecordID = {LPage->PageNo, static_cast<uint16_t>(slot)};
      return;
    }
  throw EABSException(20146, "Record not found");
}

// The reverse of GetRecordID: counts the used slots before the record, so slot 5 with slots 0 and
// 2 also in use gives 2. The record's own slot is not checked.
void TVelqorimSmallRecordPage::GetRecNoOnPage(TABSPageItemID RecordID, int& RecNoOnPage) const {
  const int end = std::min<int>(RecordID.PageItemNo, FMaxRecordsOnPage);
  RecNoOnPage = 0;
  for (int slot = 0; slot < end; ++slot) RecNoOnPage += SlotUsed(slot);
}

// ---------------------------------------------------------------- manager

TVelqorimDiskRecordManager::TVelqorimDiskRecordManager(TVelqorimDiskPageManager* PageManager,
                                                       TVelqorimBaseFieldManager* FieldManager,
                                                       int32_t aTableID)
    : TableID(aTableID),
      FRecordPageIndex(std::make_unique<TVelqorimBTreeRecordPageIndex>(PageManager)),
      LPageManager(PageManager),
      LFieldManager(FieldManager) {}

TVelqorimDiskRecordManager::~TVelqorimDiskRecordManager() = default;

void TVelqorimDiskRecordManager::Init(int aRecordBufferSize, int aDiskRecordBufferSize, int FieldCount) {
  RecordBufferSize = aRecordBufferSize;
  FDiskRecordBufferSize = aDiskRecordBufferSize;
  FTempDiskRecordBuffer.assign(static_cast<size_t>(std::max(aDiskRecordBufferSize, 0)), 0);
  // floor((D - 1) / (R + 1/8)) in whole numbers.
  const int64_t d = LPageManager->PageDataSize();
  // Each record costs R bytes plus one bit, and the byte taken off D covers rounding the bitmap up
  // to whole bytes. For D = 4000 and R = 100 this is 31992 / 801, so 39 records, which take 5 +
  // 3900 bytes. A result of 0 means that not even one record fits.
  FMaxRecordsOnPage = aDiskRecordBufferSize <= 0
                          ? 0
                          : static_cast<int32_t>(8 * (d - 1) / (8 * int64_t{aDiskRecordBufferSize} + 1));
  if (FMaxRecordsOnPage <= 0)
    throw EABSException(
        20174,
        "Cannot create table. Record is too large to fit in current database page. Please increase "
        "page size of database file or decrease record size");
  FRecordPageIndex->MaxRecordsOnPage = FMaxRecordsOnPage;
  RecordCount = 0;
  TableState = 0;
  FLastAutoIncValues.assign(static_cast<size_t>(std::max(FieldCount, 0)), 0);
}

// Reads two 32-bit values, the table state and then the record count, and moves Offset past them.
// The bounds are checked first, so a block that is too short changes neither the counters nor
// Offset.
void TVelqorimDiskRecordManager::LoadMostUpdated(const uint8_t* Buf, int& Offset, int BufSize) {
  if (Offset < 0 || CheckedAdd(Offset, MostUpdatedSize) > BufSize)
    throw EABSException(20293, "Invalid record counters block");
  int32_t state, count;
  std::memcpy(&state, Buf + Offset, 4);
  std::memcpy(&count, Buf + Offset + 4, 4);
  TableState = state;
  // Going through uint32_t keeps a count above 2147483647 from turning negative: stored bits of -1
  // read back as 4294967295.
  RecordCount = static_cast<uint32_t>(count);  // the low half; the high half is cleared
  Offset += MostUpdatedSize;
}

// Must write the same order and sizes as LoadMostUpdated reads. Only the low 32 bits of the count
// are stored.
void TVelqorimDiskRecordManager::SaveMostUpdated(uint8_t* Buf, int& Offset, int BufSize) const {
  if (Offset < 0 || CheckedAdd(Offset, MostUpdatedSize) > BufSize)
    throw EABSException(20293, "Invalid record counters block");
  const int32_t state = TableState, count = static_cast<int32_t>(RecordCount);
  std::memcpy(Buf + Offset, &state, 4);
  std::memcpy(Buf + Offset + 4, &count, 4);
  Offset += MostUpdatedSize;
}

// The index's root page number is the only metadata kept here; the record pages are found through
// the index.
void TVelqorimDiskRecordManager::LoadMetadata(TStream& Stream) {
  int32_t root;
  Stream.ReadBuffer(&root, 4);
  FRecordPageIndex->OpenIndex(root);
}

void TVelqorimDiskRecordManager::SaveMetadata(TStream& Stream) const {
  const int32_t root = FRecordPageIndex->RootPageNo();
  Stream.WriteBuffer(&root, 4);
}

void TVelqorimDiskRecordManager::CreateRecordPageIndex() {
  FRecordPageIndex->CreateIndex(EngineSession);
}

// Tells whether a page is still a live record page of this table. When header errors are
// suppressed, or the database version is below the minimum, it answers true without looking at the
// page, so a caller that depends on the owner must compare ObjectID itself.
bool TVelqorimDiskRecordManager::IsValidRecordPage(const TVelqorimPage& Page) const {
  const TVelqorimDatabaseFreeSpaceManager* fsm = LPageManager->FreeSpaceManager();
  if ((fsm != nullptr && fsm->SuppressDBHeaderErrors) ||
      LPageManager->DBHeader().Version < VelqorimMinimalVersion)
    return true;
  const TVelqorimDiskPageHeader& h = *Page.PageHeader();
  return h.State <= HighestTrustedState && h.PageType == ptTableRecord && h.ObjectID == TableID;
}

// The page numbers are gathered before any page is removed, so the walk through the index is over
// when the changes begin.
void TVelqorimDiskRecordManager::Empty(int SessionID) {
  std::vector<int32_t> pages;
  int32_t page;
  for (bool more = FRecordPageIndex->GetFirstRecordPage(SessionID, page); more;
       more = FRecordPageIndex->GetNextRecordPage(SessionID, page, page))
    pages.push_back(page);
  for (const int32_t p : pages) LPageManager->RemovePage(SessionID, p);
  ++TableState;  // never back to an earlier value: cached pages are stamped with it
  FRecordPageIndex->EmptyIndex(SessionID);
  RecordCount = 0;
}

// Empty has to run first, because it finds the table's pages through the index that is dropped
// afterwards.
void TVelqorimDiskRecordManager::Delete(int SessionID) {
  Empty(SessionID);
  FRecordPageIndex->DropIndex(SessionID);
}

// A page that cannot be had or written raises its own error (a full disk,
// a lock), as an update's or a delete's does: the caller takes the change back.
bool TVelqorimDiskRecordManager::AddRecord(int SessionID, const uint8_t* RecordBuffer,
                                           TABSPageItemID& RecordID) {
  int32_t pageNo;
  TVelqorimPage* page;
  if (FRecordPageIndex->FindPageForNewRecord(SessionID, pageNo)) {
    page = LPageManager->GetPage(SessionID, pageNo, ptTableRecord);
  } else {
    page = LPageManager->AddPage(SessionID, ptTableRecord);
    // A new page must carry the table's ID, or IsValidRecordPage would turn it down on later
    // reads.
    page->PageHeader()->ObjectID = TableID;
  }
  TVelqorimPageHolder hold(*LPageManager, page);
  LFieldManager->MemRecordBufferToDiskRecordBuffer(RecordBuffer, FTempDiskRecordBuffer.data());
  View(page).AddRecord(FTempDiskRecordBuffer.data(), RecordID);
  FRecordPageIndex->AddRecord(SessionID, page->PageNo, 1);
  // The counters move only after the page and the index have taken the record, so an exception
  // from either leaves them as they were.
  ++RecordCount;
  ++TableState;
  return true;
}

// Puts a record into one given slot instead of any free one. It returns false, with the counters
// unchanged, when the page is not listed or is full, or when the slot is taken or out of range.
bool TVelqorimDiskRecordManager::AddRecordAt(int SessionID, const uint8_t* RecordBuffer,
                                             TABSPageItemID RecordID) {
  // A listed page is one of the table's record pages; an emptied one is not
  // listed any more, and is not taken again within its statement.
  const int count = RecordID.PageNo >= 0 ? FRecordPageIndex->RecordsOnPage(SessionID, RecordID.PageNo) : -1;
  if (count <= 0 || count >= FMaxRecordsOnPage) return false;
  TVelqorimPageHolder page(*LPageManager, LPageManager->GetPage(SessionID, RecordID.PageNo, ptTableRecord));
  LFieldManager->MemRecordBufferToDiskRecordBuffer(RecordBuffer, FTempDiskRecordBuffer.data());
  if (!View(page.Get()).AddRecordAt(FTempDiskRecordBuffer.data(), RecordID)) return false;
  FRecordPageIndex->AddRecord(SessionID, RecordID.PageNo, 1);
  ++RecordCount;
  ++TableState;
  return true;
}

// Returns false if the slot holds no record. The record keeps its place, so neither the index nor
// RecordCount changes, but TableState still moves on because the contents did.
bool TVelqorimDiskRecordManager::UpdateRecord(int SessionID, const uint8_t* RecordBuffer,
                                              TABSPageItemID RecordID) {
  TVelqorimPageHolder page(*LPageManager, LPageManager->GetPage(SessionID, RecordID.PageNo, ptTableRecord));
  LFieldManager->MemRecordBufferToDiskRecordBuffer(RecordBuffer, FTempDiskRecordBuffer.data());
  if (!View(page.Get()).UpdateRecord(FTempDiskRecordBuffer.data(), RecordID)) return false;
  ++TableState;
  return true;
}

bool TVelqorimDiskRecordManager::DeleteRecord(int SessionID, TABSPageItemID& RecordID) {
  int left;
  {
    TVelqorimPageHolder page(*LPageManager, LPageManager->GetPage(SessionID, RecordID.PageNo, ptTableRecord));
    auto view = View(page.Get());
    if (!view.DeleteRecord(RecordID)) return false;
    left = view.RecordCount();
  }
  --RecordCount;
  ++TableState;
  if (left == 0) LPageManager->RemovePage(SessionID, RecordID.PageNo);
  // The index is given the number of records left on the page, unlike AddRecord, which passes the
  // number added.
  FRecordPageIndex->DeleteRecord(SessionID, RecordID.PageNo, left);
  return true;
}

// Copies the record out and only then sets RecordID and grrOK. For an unused slot, ErrorCode 0
// leaves the result the caller had set, and any other code is thrown. A null RecordBuffer moves
// the position without handing over data.
void TVelqorimDiskRecordManager::Deliver(const TVelqorimSmallRecordPage& Page,
                                         TABSNavigationInfo& NavigationInfo, TABSPageItemID RecordID,
                                         int ErrorCode) {
  if (!Page.GetRecordBuffer(RecordID, FTempDiskRecordBuffer.data())) {
    if (ErrorCode == 0) return;
    throw EABSException(ErrorCode, "Record not found");
  }
  if (NavigationInfo.RecordBuffer != nullptr)
    LFieldManager->DiskRecordBufferToMemRecordBuffer(FTempDiskRecordBuffer.data(),
                                                     NavigationInfo.RecordBuffer);
  NavigationInfo.RecordID = RecordID;
  NavigationInfo.GetRecordResult = grrOK;
}

// Leaves the result at the grrError set by GetRecordBuffer if the index lists no page or the page
// is not valid. RecordCount is not zero at this point, so a missing page is not reported as an end
// of the table.
void TVelqorimDiskRecordManager::ReadEndRecord(int SessionID, TABSNavigationInfo& NavigationInfo,
                                               bool First) {
  int32_t pageNo;
  if (!(First ? FRecordPageIndex->GetFirstRecordPage(SessionID, pageNo)
              : FRecordPageIndex->GetLastRecordPage(SessionID, pageNo)))
    return;
  TVelqorimPageHolder page(*LPageManager, LPageManager->GetPage(SessionID, pageNo, AnyPageType));
  if (!IsValidRecordPage(*page.Get())) return;
  auto view = View(page.Get());
  TABSPageItemID id;
  First ? view.GetFirstRecordID(id) : view.GetLastRecordID(id);
  Deliver(view, NavigationInfo, id, First ? 20146 : 20148);
}

// The page a cursor's record had, or none when another process cut it off
// the file's end since (no record is there any more).
TVelqorimPage* TVelqorimDiskRecordManager::GetPageOfPlace(int SessionID, int32_t PageNo) {
  try {
    return LPageManager->GetPage(SessionID, PageNo, AnyPageType);
  } catch (const EABSException& e) {
    // Both conditions must hold: the same error for a page inside the file, or any other error,
    // goes on to the caller.
    if (e.NativeError != 20299 || !LPageManager->PageBeyondFileEnd(PageNo)) throw;
    return nullptr;
  }
}

// Physical order is page number, then slot. The walk goes on from the place
// its record had, whatever became of that page since the walk stood there:
// another commit may have emptied it, freed it, or given it to another table
// (or to this one again). The next record is the next one on that page while
// it is still one of the table's record pages, and otherwise the first of the
// next listed page beyond it; only past the last listed page is the end.
void TVelqorimDiskRecordManager::ReadNeighbourRecord(int SessionID, TABSNavigationInfo& NavigationInfo,
                                                     bool Forward) {
  const TABSPageItemID from = NavigationInfo.RecordID;
  // Set in advance, so that running out of listed pages below can simply return.
  NavigationInfo.GetRecordResult = Forward ? grrEOF : grrBOF;
  if (TVelqorimPage* place = GetPageOfPlace(SessionID, from.PageNo)) {
    TVelqorimPageHolder page(*LPageManager, place);
    if (IsValidRecordPage(*page.Get())) {
      auto view = View(page.Get());
      TABSPageItemID id = from;
      if (Forward ? view.GetNextRecordID(id) : view.GetPriorRecordID(id))
        return Deliver(view, NavigationInfo, id, Forward ? 20145 : 20147);
    }
  }
  int32_t nextPageNo;
  // Reached when the old page has no further record or is no longer the table's. With pages 3, 7
  // and 12 listed and the cursor on 7, going forward takes the first record of 12 and going back
  // the last one of 3. Page 7 itself need not be listed any more.
  if (!FRecordPageIndex->GetRecordPageBeyond(SessionID, from.PageNo, Forward, nextPageNo)) return;
  TVelqorimPageHolder page(*LPageManager, LPageManager->GetPage(SessionID, nextPageNo, ptTableRecord));
  auto view = View(page.Get());
  TABSPageItemID id;
  Forward ? view.GetFirstRecordID(id) : view.GetLastRecordID(id);
  Deliver(view, NavigationInfo, id, Forward ? 20146 : 20148);
}

// A record that has gone is no exception here: if its page was cut off, its page is no longer
// valid or its slot is unused, the result stays grrError.
void TVelqorimDiskRecordManager::ReadCurrentRecord(int SessionID, TABSNavigationInfo& NavigationInfo) {
  TVelqorimPage* place = GetPageOfPlace(SessionID, NavigationInfo.RecordID.PageNo);
  if (place == nullptr) return;
  TVelqorimPageHolder page(*LPageManager, place);
  if (!IsValidRecordPage(*page.Get())) return;
  Deliver(View(page.Get()), NavigationInfo, NavigationInfo.RecordID, 0);
}

// FirstPosition and LastPosition mean the cursor stands before the first or after the last record,
// not on one. From there only the step into the table reads a record, the step outward gives
// grrBOF or grrEOF, and grmCurrent stays grrError. An empty table gives grrEOF for every mode.
void TVelqorimDiskRecordManager::GetRecordBuffer(int SessionID, TABSNavigationInfo& NavigationInfo) {
  const TABSGetRecordMode mode = NavigationInfo.GetRecordMode;
  NavigationInfo.GetRecordResult = grrError;
  if (RecordCount == 0) {
    NavigationInfo.GetRecordResult = grrEOF;
    return;
  }
  if (NavigationInfo.FirstPosition) {
    if (mode == grmNext)
      ReadEndRecord(SessionID, NavigationInfo, true);
    else if (mode == grmPrior)
      NavigationInfo.GetRecordResult = grrBOF;
  } else if (NavigationInfo.LastPosition) {
    if (mode == grmPrior)
      ReadEndRecord(SessionID, NavigationInfo, false);
    else if (mode == grmNext)
      NavigationInfo.GetRecordResult = grrEOF;
  } else if (mode == grmCurrent) {
    ReadCurrentRecord(SessionID, NavigationInfo);
  } else {
    ReadNeighbourRecord(SessionID, NavigationInfo, mode == grmNext);
  }
  // The position flags are dropped only after a successful read, so a failed step leaves the
  // cursor where it stood.
  if (NavigationInfo.GetRecordResult == grrOK)
    NavigationInfo.FirstPosition = NavigationInfo.LastPosition = false;
}

// Orders records as the cursor walk does, by page and then by slot: page 7 slot 10 comes before
// page 8 slot 0.
int TVelqorimDiskRecordManager::CompareRecordID(TABSPageItemID RecordID1, TABSPageItemID RecordID2) {
  if (RecordID1.PageNo != RecordID2.PageNo) return RecordID1.PageNo < RecordID2.PageNo ? -1 : 1;
  if (RecordID1.PageItemNo != RecordID2.PageItemNo)
    return RecordID1.PageItemNo < RecordID2.PageItemNo ? -1 : 1;
  return 0;
}

int64_t TVelqorimDiskRecordManager::GetApproximateRecNo(int SessionID, TABSPageItemID RecordID) {
  (void)SessionID, (void)RecordID;
  return RecordCount / 2;
}

// RecNo counts from 1, while the index and the page count from 0, hence the minus one. The index
// finds the page and the position on it, and the page turns that position into a slot.
void TVelqorimDiskRecordManager::SetRecNo(int SessionID, int64_t RecNo, TABSPageItemID& RecordID) {
  int32_t pageNo, onPage;
  FRecordPageIndex->GetRecordByRecNo(SessionID, RecNo - 1, pageNo, onPage);
  TVelqorimPageHolder page(*LPageManager, LPageManager->GetPage(SessionID, pageNo, ptTableRecord));
  View(page.Get()).GetRecordID(onPage, RecordID);
}

// The reverse of SetRecNo: the records before this one on its page are counted first, the index
// turns that into a position in the table, and the last step makes it count from 1.
void TVelqorimDiskRecordManager::GetRecNo(int SessionID, TABSPageItemID RecordID, int64_t& RecNo) {
  int onPage;
  {
    TVelqorimPageHolder page(*LPageManager, LPageManager->GetPage(SessionID, RecordID.PageNo, ptTableRecord));
    View(page.Get()).GetRecNoOnPage(RecordID, onPage);
  }
  FRecordPageIndex->GetRecNoByRecord(SessionID, RecordID.PageNo, onPage, RecNo);
  ++RecNo;
}

// Builds a new index by scanning the file instead of trusting the old one. The page count is read
// once, after the index is created, so pages added during the scan are not visited.
void TVelqorimDiskRecordManager::RebuildRecordPageIndex(int SessionID) {
  FRecordPageIndex->CreateIndex(SessionID);
  RecordCount = 0;
  const int32_t pageCount = LPageManager->GetPageCount();
  TVelqorimDatabaseFreeSpaceManager* fsm = LPageManager->FreeSpaceManager();
  for (int32_t p = 1; p < pageCount; ++p) {
    if (fsm != nullptr && fsm->IsSystemPage(p)) continue;
    try {
      TVelqorimPageHolder page(*LPageManager, LPageManager->GetPage(SessionID, p, ptTableRecord));
      // ObjectID is compared separately because IsValidRecordPage can answer true without checking
      // the owner, and another table's pages would then be listed here.
      if (page->PageHeader()->ObjectID != TableID || !IsValidRecordPage(*page.Get())) continue;
      if (fsm != nullptr && !fsm->GetPageUsageFromPFS(p)) continue;
      const int count = View(page.Get()).RecordCount();
      // Empty pages stay out of the index, since reading the first or last record of a listed page
      // throws when it has none.
      if (count == 0) continue;
      FRecordPageIndex->AddRecord(SessionID, p, count);
      // Added only after the index has accepted the page, so a page skipped by the catch below
      // does not count.
      RecordCount += count;
    } catch (const std::exception&) {
      // A page that cannot be read or listed is not this table's.
    }
  }
}
