/*
 * Keeps the blob values of table records in database pages and moves them between those pages, an
 * in-memory cache and record buffers. A small value becomes an entry on a page shared with others,
 * while a larger one gets pages of its own plus a list of their numbers. A field's slot in a
 * record buffer holds the stored location followed by a cache handle: reading goes from location
 * to pages to cache, writing from a modified cache to pages to a new location. After WriteBlobs
 * the old locations and the caches are held aside until KeepWrittenBlobs releases them or
 * PutBackWrittenBlobs restores the buffer.
 */
#include "db/storage/VelqorimDiskBlobs.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "db/storage/VelqorimLocalEngine.h"
#include "db/support/DAZArrays.h"
#include "db/support/DAZExcept.h"

namespace {

constexpr int EngineSession = -2;
// The head's last field starts at byte 28 and takes 4, so data follows at 32. Writing, reading and
// the page count check in ReadLargeHead all depend on this value.
constexpr int LargeHeadSize = 32;  // data on a large value's first page starts here

// Copies bytes instead of casting the pointer because fields on a page are not aligned: an entry's
// size, for one, sits 6 bytes after its start.
template <class T>
T Get(const uint8_t* P) {
  T v;
  std::memcpy(&v, P, sizeof v);
  return v;
}

template <class T>
void Put(uint8_t* P, T V) {
  std::memcpy(P, &V, sizeof V);
}

[[noreturn]] void Damaged(int32_t PageNo) {
  throw EABSException(20294, "Damaged BLOB page. PageNo=%d", {PageNo});
}

// Item 255 names a small entry or a large value; the page's head decides
// which reading comes first, and the other one is the fallback.
template <class Large, class Small>
void ByItemNo(bool Ambiguous, bool Large1st, Large&& DoLarge, Small&& DoSmall) {
  // Without ambiguity exactly one reading runs and its errors go to the caller.
  if (!Ambiguous) return Large1st ? DoLarge() : DoSmall();
  try {
    // Both readings must leave their target usable when they throw, because the other one then
    // runs on the same page. An exception from the second reading reaches the caller.
    Large1st ? DoLarge() : DoSmall();
  } catch (const std::exception&) {
    Large1st ? DoSmall() : DoLarge();
  }
}

}  // namespace

// ---------------------------------------------------------------- shared page

int TVelqorimSmallBlobPage::BlobCount() const {
  // The count is the first two bytes of the page. WriteLargeBlob puts 0 there, so the first page
  // of a large value reads as a shared page without entries and a search for an entry on it finds
  // nothing.
  return Get<uint16_t>(LPage->PageData());
}

// Entries lie packed from byte 2 on, so the next one is found by adding this one's head and data
// size. Fn gets the entry's offset, ID and data size, and returns false to end the walk early.
template <class Visit>
void TVelqorimSmallBlobPage::WalkEntries(Visit&& Fn) const {
  const uint8_t* data = LPage->PageData();
  const int count = BlobCount();
  int64_t offset = 2;
  for (int i = 0; i < count; ++i) {
    // The whole head has to lie on the page before the size is read out of it.
    if (offset + EntryHeadSize > DataSize()) Damaged(LPage->PageNo);
    const int64_t size = Get<int64_t>(data + offset + 6);
    // Compares the size with the room left rather than adding it to the offset, so a huge size
    // read from the page cannot overflow the sum.
    if (size < 0 || size > DataSize() - offset - EntryHeadSize) Damaged(LPage->PageNo);
    if (!Fn(static_cast<int>(offset), int{Get<uint16_t>(data + offset)}, size)) return;
    offset += EntryHeadSize + size;
  }
}

// Gives the first free byte, which is 2 on a page without entries. With heads of 22 bytes, a
// single entry holding 100 bytes ends at 2 + 22 + 100 = 124.
int TVelqorimSmallBlobPage::EntriesEnd() const {
  int end = 2;
  WalkEntries([&](int Offset, int, int64_t Size) {
    end = Offset + EntryHeadSize + static_cast<int>(Size);
    return true;
  });
  return end;
}

// Returns the offset of the entry's head, or -1 if no entry has the ID. The walk ends at the
// match, so entries behind it are not checked.
int TVelqorimSmallBlobPage::FindEntry(int ID) const {
  int found = -1;
  WalkEntries([&](int Offset, int EntryID, int64_t) {
    if (EntryID == ID) found = Offset;
    return found < 0;
  });
  return found;
}

// IDs are not positions: they stay with their entries when others are deleted, so the count alone
// may name an ID still in use. With IDs 0 and 2 left the count is 2, which is taken, so the search
// goes on to 3.
int TVelqorimSmallBlobPage::GetNewBlobID() const {
  const int count = BlobCount();
  if (count >= VelqorimLargeBlobItemNo) throw EABSException(20172, "Invalid blob field ID");
  std::vector<bool> used(65536);
  WalkEntries([&](int, int EntryID, int64_t) {
    used[EntryID] = true;
    return true;
  });
  // Starts at the count, wraps to 0 before reaching the item number of large values, and passes
  // over the ambiguous number, so a new entry's location can be read in one way only.
  for (int k = 0, id = count; k < 65536; ++k, id = id + 1 >= VelqorimLargeBlobItemNo ? 0 : id + 1)
    if (!used[id] && id != VelqorimAmbiguousBlobItemNo) return id;
  throw EABSException(20172, "Invalid blob field ID");
}

// Appends the entry behind the last one. The ID and the offset are both worked out from the
// entries already there, so they are taken before anything on the page changes.
void TVelqorimSmallBlobPage::AddBlob(const TVelqorimDiskBlobCache& BlobCache, TABSPageItemID& PageItemID) {
  const int id = GetNewBlobID();
  const int offset = EntriesEnd();
  const auto size = static_cast<int64_t>(BlobCache.BlobData.size());
  // The caller is expected to have checked the room already; this keeps the copy below from
  // running past the page data.
  if (offset + EntryHeadSize + size > DataSize()) Damaged(LPage->PageNo);
  uint8_t* entry = LPage->PageData() + offset;
  Put<uint16_t>(entry, static_cast<uint16_t>(id));
  Put<int32_t>(entry + 2, BlobCache.NumBlocks);
  Put<int64_t>(entry + 6, size);
  Put<int64_t>(entry + 14, BlobCache.UncompressedSize);
  if (size > 0) std::memcpy(entry + EntryHeadSize, BlobCache.BlobData.data(), static_cast<size_t>(size));
  // The count goes up after the entry is complete, since walks rely on it to know how many heads
  // to read.
  Put<uint16_t>(LPage->PageData(), static_cast<uint16_t>(BlobCount() + 1));
  LPage->IsDirty = true;
  PageItemID = {LPage->PageNo, static_cast<uint16_t>(id)};
}

// Closes the gap by moving the later entries down. Their offsets change but their IDs do not, so
// locations held by other records stay valid. BlobSize receives head plus data, the same measure
// WriteSmallBlob reports to the page index.
void TVelqorimSmallBlobPage::DeleteBlob(TABSPageItemID PageItemID, int& BlobSize) {
  const int offset = FindEntry(PageItemID.PageItemNo);
  if (offset < 0) throw EABSException(20171, "Cannot find blob field");
  // Taken before the move and the new count, because the walk needs the entries as they were.
  const int end = EntriesEnd();
  uint8_t* data = LPage->PageData();
  BlobSize = EntryHeadSize + static_cast<int>(Get<int64_t>(data + offset + 6));
  // Source and target can overlap, hence memmove. For an entry of 72 bytes at 124 on a page filled
  // up to 296, the 100 bytes from 196 on move to 124.
  std::memmove(data + offset, data + offset + BlobSize, static_cast<size_t>(end - offset - BlobSize));
  Put<uint16_t>(data, static_cast<uint16_t>(BlobCount() - 1));
  LPage->IsDirty = true;
}

// Returns false and leaves BlobCache as it was when the ID is not on the page. The size needs no
// check here because the walk in FindEntry has already held it against the page.
bool TVelqorimSmallBlobPage::ReadBlob(TVelqorimDiskBlobCache& BlobCache, TABSPageItemID PageItemID) const {
  const int offset = FindEntry(PageItemID.PageItemNo);
  if (offset < 0) return false;
  const uint8_t* entry = LPage->PageData() + offset;
  const auto size = Get<int64_t>(entry + 6);
  BlobCache.NumBlocks = Get<int32_t>(entry + 2);
  BlobCache.UncompressedSize = Get<int64_t>(entry + 14);
  BlobCache.Modified = false;
  BlobCache.BlobData.assign(entry + EntryHeadSize, entry + EntryHeadSize + size);
  return true;
}

// ---------------------------------------------------------------- manager

struct TVelqorimDiskBlobManager::TLargeBlobHead {
  int32_t FirstPageNo = -1;
  int32_t NumBlocks = 0;
  int64_t StoredSize = 0;
  int64_t UncompressedSize = 0;
  // The list starts ListOffset bytes into this page's data, which may be the last data page.
  // ListCount counts data pages, not the pages the list itself takes.
  int32_t ListPageNo = -1;
  uint16_t ListOffset = 0;
  int32_t ListCount = 0;
  std::vector<int32_t> DataPages;  // the list: every data page in data order
  std::vector<int32_t> ListPages;  // the pages holding the list
};

TVelqorimDiskBlobManager::TVelqorimDiskBlobManager(TVelqorimDiskPageManager* PageManager,
                                                   TVelqorimBaseFieldManager* FieldManager,
                                                   TVelqorimBaseRecordManager* RecordManager)
    : LPageManager(PageManager),
      LFieldManager(FieldManager),
      LRecordManager(RecordManager),
      FBlobPageIndex(std::make_unique<TVelqorimBTreeBlobPageIndex>(PageManager)) {}

TVelqorimDiskBlobManager::~TVelqorimDiskBlobManager() = default;

// A cache stays live until FreeBlobCache or KeepWrittenBlobs releases it, so a record buffer
// dropped while it still holds a handle shows up here.
void TVelqorimDiskBlobManager::CheckCachesReleased() const {
  if (FBlobCacheList.LiveCount() > 0) throw EABSException(20150, "Blob cache not released");
}

// The root page number of the page index is all that is stored, as four bytes; SaveMetadata must
// write exactly what is read here.
void TVelqorimDiskBlobManager::LoadMetadata(TStream& Stream) {
  int32_t root;
  Stream.ReadBuffer(&root, 4);
  FBlobPageIndex->OpenIndex(root);
}

void TVelqorimDiskBlobManager::SaveMetadata(TStream& Stream) const {
  const int32_t root = FBlobPageIndex->RootPageNo();
  Stream.WriteBuffer(&root, 4);
}

void TVelqorimDiskBlobManager::CreateBlobPageIndex() {
  FBlobPageIndex->CreateIndex(EngineSession);
}

bool TVelqorimDiskBlobManager::IsBlobField(int FieldNo) const {
  return IsBlobBaseFieldType(LFieldManager->FieldDefs[FieldNo]->BaseFieldType);
}

// Finds the blobs through the records, because the locations are kept in them and large values are
// not entered in the page index. It therefore has to run while the records can still be read.
void TVelqorimDiskBlobManager::Empty(int SessionID) {
  if (!LFieldManager->BlobFieldsPresent()) return;
  std::vector<uint8_t> record(static_cast<size_t>(LFieldManager->FieldDefs.GetMemoryRecordBufferSize()));
  TABSNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  nav.RecordBuffer = record.data();
  for (LRecordManager->GetRecordBuffer(SessionID, nav); nav.GetRecordResult == grrOK;
       LRecordManager->GetRecordBuffer(SessionID, nav))
    DeleteBlobs(SessionID, record.data());
  // Comes after the records, since deleting each small value still updates the index.
  FBlobPageIndex->EmptyIndex(SessionID);
}

void TVelqorimDiskBlobManager::Delete(int SessionID) {
  if (!LFieldManager->BlobFieldsPresent()) return;
  Empty(SessionID);
  FBlobPageIndex->DropIndex(SessionID);
}

// The null bits start at the first byte of the record buffer, one for each field number; a set bit
// means null.
bool TVelqorimDiskBlobManager::IsNull(const uint8_t* RecordBuffer, int FieldNo) const {
  return GetBitInBuffer(FieldNo, RecordBuffer);
}

TABSPageItemID TVelqorimDiskBlobManager::Location(const uint8_t* RecordBuffer, int FieldNo) const {
  return Get<TABSPageItemID>(RecordBuffer + LFieldManager->FieldDefs[FieldNo]->MemoryOffset);
}

void TVelqorimDiskBlobManager::SetLocation(uint8_t* RecordBuffer, int FieldNo,
                                           TABSPageItemID aLocation) const {
  Put(RecordBuffer + LFieldManager->FieldDefs[FieldNo]->MemoryOffset, aLocation);
}

// Copies the locations without the cache handles, so the two buffers do not end up sharing a cache
// that either could release.
void TVelqorimDiskBlobManager::TakeLocations(const uint8_t* From, uint8_t* To) const {
  for (int i = 0; i < LFieldManager->FieldDefs.Count(); ++i)
    if (IsBlobField(i)) SetLocation(To, i, Location(From, i));
}

// The handle is four bytes right behind the location. Zero is written when the field gives up its
// cache.
void TVelqorimDiskBlobManager::SetCacheHandle(uint8_t* RecordBuffer, int FieldNo, uint32_t Handle) const {
  Put(RecordBuffer + LFieldManager->FieldDefs[FieldNo]->MemoryOffset + sizeof(TABSPageItemID), Handle);
}

TVelqorimDiskBlobCache* TVelqorimDiskBlobManager::Cache(const uint8_t* RecordBuffer, int FieldNo) {
  if (RecordBuffer == nullptr) return nullptr;
  return FBlobCacheList.Find(
      Get<uint32_t>(RecordBuffer + LFieldManager->FieldDefs[FieldNo]->MemoryOffset + sizeof(TABSPageItemID)));
}

// Overwrites the slot's handle without releasing an earlier cache, so callers first make sure
// there is none: ReadBlob returns early if one exists, the setters call FreeBlobCache with
// ForceClear.
TVelqorimDiskBlobCache& TVelqorimDiskBlobManager::CreateBlobCache(uint8_t* RecordBuffer, int FieldNo) {
  const uint64_t handle = FBlobCacheList.Add(TVelqorimDiskBlobCache{});
  SetCacheHandle(RecordBuffer, FieldNo, static_cast<uint32_t>(handle));
  return *FBlobCacheList.Find(handle);
}

void TVelqorimDiskBlobManager::FreeBlobCache(uint8_t* RecordBuffer, int FieldNo, bool ForceClear) {
  TVelqorimDiskBlobCache* cache = Cache(RecordBuffer, FieldNo);
  // A modified cache may be the one place a new value exists, so it survives unless the caller
  // insists.
  if (cache == nullptr || (cache->Modified && !ForceClear)) return;
  FBlobCacheList.Release(
      Get<uint32_t>(RecordBuffer + LFieldManager->FieldDefs[FieldNo]->MemoryOffset + sizeof(TABSPageItemID)));
  SetCacheHandle(RecordBuffer, FieldNo, 0);
}

void TVelqorimDiskBlobManager::ClearBlobInRecordBuffer(uint8_t* RecordBuffer, int FieldNo, bool ForceClear) {
  if (RecordBuffer != nullptr) FreeBlobCache(RecordBuffer, FieldNo, ForceClear);
}

// ---------------------------------------------------------------- storing

TABSPageItemID TVelqorimDiskBlobManager::WriteStoredBlob(int SessionID,
                                                         const TVelqorimDiskBlobCache& aCache) {
  // The choice goes by the bytes to be stored, not by UncompressedSize, so a long value that
  // compresses well can still be a small one.
  return IsSmallBlob(static_cast<int64_t>(aCache.BlobData.size())) ? WriteSmallBlob(SessionID, aCache)
                                                                   : WriteLargeBlob(SessionID, aCache);
}

TABSPageItemID TVelqorimDiskBlobManager::WriteSmallBlob(int SessionID, const TVelqorimDiskBlobCache& aCache) {
  const int need = static_cast<int>(aCache.BlobData.size()) + TVelqorimSmallBlobPage::EntryHeadSize;
  const int d = LPageManager->PageDataSize();
  int32_t pageNo;
  // The index proposes a page with enough room for head and data; without one a new page is added,
  // which must read as holding no entries.
  TVelqorimPage* page = FBlobPageIndex->FindPageForNewBlob(SessionID, need, pageNo)
                            ? LPageManager->GetPage(SessionID, pageNo, ptTableBlob)
                            : LPageManager->AddPage(SessionID, ptTableBlob);
  TVelqorimPageHolder hold(*LPageManager, page);
  TVelqorimSmallBlobPage view(page);
  // Measures the page itself instead of relying on the index, and throws with both figures if they
  // disagree.
  const int end = view.EntriesEnd();
  if (end + need > d)
    throw EABSException(
        20290,
        "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, PageDataSize=%d, "
        "SizeInBlobPageIndex=%d",
        {view.BlobCount(), end, need, d, FBlobPageIndex->GetBlobPageAllocatedSpace(SessionID, page->PageNo)});
  TABSPageItemID id;
  view.AddBlob(aCache, id);
  FBlobPageIndex->AddBlob(SessionID, need, page->PageNo);
  return id;
}

// Writes the data pages first, then the list of their numbers, and last the list's position into
// the head, as that is not known earlier. With 4000 data bytes a page, 10000 bytes split into
// 3968, 4000 and 2032, and the three numbers follow at offset 2032 of the third page.
TABSPageItemID TVelqorimDiskBlobManager::WriteLargeBlob(int SessionID, const TVelqorimDiskBlobCache& aCache) {
  const int64_t d = LPageManager->PageDataSize();
  const auto size = static_cast<int64_t>(aCache.BlobData.size());
  const uint8_t* src = aCache.BlobData.data();
  std::vector<int32_t> dataPages;
  int64_t lastUsed;
  {
    TVelqorimPageHolder first(*LPageManager, LPageManager->AddPage(SessionID, ptTableBlob));
    uint8_t* data = first->PageData();
    Put<uint16_t>(data, 0);
    Put<int32_t>(data + 2, aCache.NumBlocks);
    Put<int64_t>(data + 6, size);
    Put<int64_t>(data + 14, aCache.UncompressedSize);
    const int64_t n = std::min(size, d - LargeHeadSize);
    std::memcpy(data + LargeHeadSize, src, static_cast<size_t>(n));
    dataPages.push_back(first->PageNo);
    // Counted from the start of the page data, so on the first page the head is included.
    lastUsed = LargeHeadSize + n;
  }
  for (int64_t done = std::min(size, d - LargeHeadSize); done < size;) {
    TVelqorimPageHolder page(*LPageManager, LPageManager->AddPage(SessionID, ptTableBlob));
    const int64_t n = std::min(size - done, d);
    std::memcpy(page->PageData(), src + done, static_cast<size_t>(n));
    dataPages.push_back(page->PageNo);
    lastUsed = n;
    done += n;
  }

  // The page list, right after the data when the last data page has room.
  int32_t listPageNo = dataPages.back();
  int64_t offset = lastUsed;
  std::unique_ptr<TVelqorimPageHolder> listPage;
  // A last data page filled to the end leaves no place for the list, which then starts on a page
  // of its own. With 4000 bytes a page this happens for a value of 7968 bytes.
  if (offset >= d) {
    listPage =
        std::make_unique<TVelqorimPageHolder>(*LPageManager, LPageManager->AddPage(SessionID, ptTableBlob));
    listPageNo = listPage->Get()->PageNo;
    offset = 0;
  } else {
    listPage = std::make_unique<TVelqorimPageHolder>(
        *LPageManager, LPageManager->GetPage(SessionID, listPageNo, ptTableBlob));
  }
  const auto listOffset = static_cast<uint16_t>(offset);
  for (size_t written = 0; written < dataPages.size();) {
    TVelqorimPage* page = listPage->Get();
    // This can be 0 when fewer than four bytes are left, as at offset 3998 of 4000. Nothing is
    // written then, the list goes on at the start of the next page, and ReadPageList follows the
    // same path because it does the same division.
    const size_t fit = static_cast<size_t>((d - offset) / 4);
    const size_t n = std::min(fit, dataPages.size() - written);
    std::memcpy(page->PageData() + offset, dataPages.data() + written, n * 4);
    page->IsDirty = true;
    written += n;
    offset += static_cast<int64_t>(n) * 4;
    if (written < dataPages.size()) {
      TVelqorimPage* next = LPageManager->AddPage(SessionID, ptTableBlob);
      // Links the list pages for ReadPageList. It applies to the last data page too when the list
      // begins there.
      page->PageHeader()->NextPageNo = next->PageNo;
      listPage = std::make_unique<TVelqorimPageHolder>(*LPageManager, next);
      offset = 0;
    }
  }
  // Let go before the first page is taken below, which is the same page when the whole value and
  // its list fit on one.
  listPage.reset();

  TVelqorimPageHolder first(*LPageManager, LPageManager->GetPage(SessionID, dataPages.front(), ptTableBlob));
  Put<int32_t>(first->PageData() + 22, listPageNo);
  Put<uint16_t>(first->PageData() + 26, listOffset);
  Put<int32_t>(first->PageData() + 28, static_cast<int32_t>(dataPages.size()));
  first->IsDirty = true;
  return {dataPages.front(), VelqorimLargeBlobItemNo};
}

// ---------------------------------------------------------------- reading

TVelqorimDiskBlobManager::TLargeBlobHead TVelqorimDiskBlobManager::ReadLargeHead(int SessionID,
                                                                                 int32_t FirstPageNo) {
  TLargeBlobHead head;
  head.FirstPageNo = FirstPageNo;
  {
    TVelqorimPageHolder page(*LPageManager, LPageManager->GetPage(SessionID, FirstPageNo, ptTableBlob));
    const uint8_t* data = page->PageData();
    head.NumBlocks = Get<int32_t>(data + 2);
    head.StoredSize = Get<int64_t>(data + 6);
    head.UncompressedSize = Get<int64_t>(data + 14);
    head.ListPageNo = Get<int32_t>(data + 22);
    head.ListOffset = Get<uint16_t>(data + 26);
    head.ListCount = Get<int32_t>(data + 28);
  }
  // The list must name exactly the pages the size needs, and no more pages
  // than the file has: nothing read from the page decides an allocation alone.
  const int64_t d = LPageManager->PageDataSize();
  const int64_t s = head.StoredSize;
  if (s < 0 || head.UncompressedSize < 0 || head.ListOffset > d || head.ListCount < 1 ||
      head.ListCount > LPageManager->GetPageCount())
    Damaged(FirstPageNo);
  // Repeats the split made by WriteLargeBlob, rounding up. For 10000 stored bytes and 4000 a page
  // this is 1 + (10000 - 3968 + 3999) / 4000 = 3. An empty value still needs one page.
  const int64_t needed = s <= d - LargeHeadSize ? 1 : 1 + (s - (d - LargeHeadSize) + d - 1) / d;
  if (needed != head.ListCount) Damaged(FirstPageNo);
  return head;
}

// Collects the page numbers by following NextPageNo from the list's first page. ListOffset applies
// to that page alone; later ones are read from their start.
void TVelqorimDiskBlobManager::ReadPageList(int SessionID, TLargeBlobHead& Head) {
  const int64_t d = LPageManager->PageDataSize();
  const int32_t pageCount = LPageManager->GetPageCount();
  int32_t pageNo = Head.ListPageNo;
  int64_t offset = Head.ListOffset;
  Head.DataPages.clear();
  Head.ListPages.clear();
  while (static_cast<int64_t>(Head.DataPages.size()) < Head.ListCount) {
    // The links come from the file, so the walk is limited to as many steps as the file has pages
    // and a chain in a circle still ends.
    if (static_cast<int64_t>(Head.ListPages.size()) >= pageCount) Damaged(Head.FirstPageNo);
    TVelqorimPageHolder page(*LPageManager, LPageManager->GetPage(SessionID, pageNo, ptTableBlob));
    Head.ListPages.push_back(pageNo);
    const int64_t n =
        std::min<int64_t>((d - offset) / 4, Head.ListCount - static_cast<int64_t>(Head.DataPages.size()));
    for (int64_t i = 0; i < n; ++i) Head.DataPages.push_back(Get<int32_t>(page->PageData() + offset + i * 4));
    pageNo = page->PageHeader()->NextPageNo;
    offset = 0;
  }
  // WriteLargeBlob enters the first page first, so any other number here means the head and the
  // list do not belong together.
  if (Head.DataPages.front() != Head.FirstPageNo) Damaged(Head.FirstPageNo);
}

void TVelqorimDiskBlobManager::ReadLargeBlob(int SessionID, int32_t FirstPageNo,
                                             TVelqorimDiskBlobCache& aCache) {
  TLargeBlobHead head = ReadLargeHead(SessionID, FirstPageNo);
  ReadPageList(SessionID, head);
  const int64_t d = LPageManager->PageDataSize();
  // ReadLargeHead has already tied the size to the page count of the file, which bounds this
  // allocation.
  std::vector<uint8_t> bytes(static_cast<size_t>(head.StoredSize));
  int64_t done = 0;
  for (size_t i = 0; i < head.DataPages.size() && done < head.StoredSize; ++i) {
    TVelqorimPageHolder page(*LPageManager, LPageManager->GetPage(SessionID, head.DataPages[i], ptTableBlob));
    const int64_t from = i == 0 ? LargeHeadSize : 0;
    const int64_t n = std::min(head.StoredSize - done, d - from);
    std::memcpy(bytes.data() + done, page->PageData() + from, static_cast<size_t>(n));
    done += n;
  }
  // The cache is filled after all pages have been read, so an error on the way leaves it unchanged
  // for the other reading in ByItemNo.
  aCache.NumBlocks = head.NumBlocks;
  aCache.UncompressedSize = head.UncompressedSize;
  aCache.Modified = false;
  aCache.BlobData = std::move(bytes);
}

void TVelqorimDiskBlobManager::ReadSmallBlob(int SessionID, TABSPageItemID aLocation,
                                             TVelqorimDiskBlobCache& aCache) {
  TVelqorimPageHolder page(*LPageManager, LPageManager->GetPage(SessionID, aLocation.PageNo, ptTableBlob));
  // A location whose entry is gone is an error, not an empty value.
  if (!TVelqorimSmallBlobPage(page.Get()).ReadBlob(aCache, aLocation))
    throw EABSException(20171, "Cannot find blob field");
}

// Reads the page as if it held a large value's head. On a shared page the same bytes fall inside
// the first entry, so this is a guess that decides which reading is tried first; ReadLargeHead
// does the exact check.
bool TVelqorimDiskBlobManager::LooksLikeLargeBlob(int SessionID, int32_t PageNo) {
  try {
    TVelqorimPageHolder page(*LPageManager, LPageManager->GetPage(SessionID, PageNo, ptTableBlob));
    const int64_t d = LPageManager->PageDataSize();
    const int64_t s = Get<int64_t>(page->PageData() + 6);
    const int64_t n = Get<int32_t>(page->PageData() + 28);
    // A coarse range: with 4000 bytes a page and 3 pages, any size between 4000 and 12000 passes.
    return (n - 2) * d < s && s < n * d;
  } catch (const std::exception&) {
    return false;
  }
}

void TVelqorimDiskBlobManager::ReadStoredBlob(int SessionID, TABSPageItemID aLocation,
                                              TVelqorimDiskBlobCache& aCache) {
  const bool ambiguous = aLocation.PageItemNo == VelqorimAmbiguousBlobItemNo;
  const bool large = aLocation.PageItemNo == VelqorimLargeBlobItemNo ||
                     (ambiguous && LooksLikeLargeBlob(SessionID, aLocation.PageNo));
  ByItemNo(
      ambiguous, large, [&] { ReadLargeBlob(SessionID, aLocation.PageNo, aCache); },
      [&] { ReadSmallBlob(SessionID, aLocation, aCache); });
}

void TVelqorimDiskBlobManager::ReadBlob(int SessionID, uint8_t* RecordBuffer, int FieldNo) {
  // A cache already present wins over the stored value, so changes not yet written are not lost.
  if (Cache(RecordBuffer, FieldNo) != nullptr || IsNull(RecordBuffer, FieldNo)) return;
  const TABSPageItemID where = Location(RecordBuffer, FieldNo);
  if (!HasStoredValue(where)) return;
  // Read into a local first: if reading throws, the record buffer gets no handle and no cache is
  // left behind.
  TVelqorimDiskBlobCache value;
  ReadStoredBlob(SessionID, where, value);
  CreateBlobCache(RecordBuffer, FieldNo) = std::move(value);
}

// ---------------------------------------------------------------- freeing

void TVelqorimDiskBlobManager::DeleteSmallBlob(int SessionID, TABSPageItemID aLocation) {
  int size, left;
  {
    TVelqorimPageHolder page(*LPageManager, LPageManager->GetPage(SessionID, aLocation.PageNo, ptTableBlob));
    TVelqorimSmallBlobPage view(page.Get());
    view.DeleteBlob(aLocation, size);
    left = view.BlobCount();
  }
  // The page went back to the manager when the block above ended, so it is not held while it is
  // removed.
  if (left == 0) LPageManager->RemovePage(SessionID, aLocation.PageNo);
  // The size includes the entry head, matching what WriteSmallBlob added.
  FBlobPageIndex->DeleteBlob(SessionID, size, aLocation.PageNo);
}

void TVelqorimDiskBlobManager::DeleteLargeBlob(int SessionID, int32_t FirstPageNo) {
  // Head and list are read and checked in full before a page is removed, because the list lies on
  // those very pages. A damaged value thus throws while its pages are still in place.
  TLargeBlobHead head = ReadLargeHead(SessionID, FirstPageNo);
  ReadPageList(SessionID, head);
  // Each page once, however the list names them.
  std::set<int32_t> pages(head.DataPages.begin(), head.DataPages.end());
  // A list that begins on the last data page puts that page in both vectors. For data pages 7, 8
  // and 9 with the list on 9, the set still holds 9 once.
  pages.insert(head.ListPages.begin(), head.ListPages.end());
  for (const int32_t p : pages) LPageManager->RemovePage(SessionID, p);
}

void TVelqorimDiskBlobManager::DeleteStoredBlob(int SessionID, TABSPageItemID& aLocation) {
  const bool ambiguous = aLocation.PageItemNo == VelqorimAmbiguousBlobItemNo;
  const bool large = aLocation.PageItemNo == VelqorimLargeBlobItemNo ||
                     (ambiguous && LooksLikeLargeBlob(SessionID, aLocation.PageNo));
  ByItemNo(
      ambiguous, large, [&] { DeleteLargeBlob(SessionID, aLocation.PageNo); },
      [&] { DeleteSmallBlob(SessionID, aLocation); });
  // Leaves a location that names no page, which WriteBlob keeps if the new value is empty.
  aLocation = {-1, 0xFFFF};
}

// ---------------------------------------------------------------- record buffers

void TVelqorimDiskBlobManager::WriteBlob(int SessionID, uint8_t* RecordBuffer, int FieldNo,
                                         TVelqorimWrittenBlobs& Written) {
  TVelqorimDiskBlobCache* cache = Cache(RecordBuffer, FieldNo);
  // Values that were merely read keep their place on disk.
  if (cache == nullptr || !cache->Modified) return;
  const TABSPageItemID before = Location(RecordBuffer, FieldNo);
  TABSPageItemID where = before;
  if (HasStoredValue(where)) DeleteStoredBlob(SessionID, where);
  // An empty value takes no page, so the location stays without a stored value.
  if (cache->UncompressedSize > 0) where = WriteStoredBlob(SessionID, *cache);
  const uint32_t handle =
      Get<uint32_t>(RecordBuffer + LFieldManager->FieldDefs[FieldNo]->MemoryOffset + sizeof(TABSPageItemID));
  // The buffer changes after the pages are done. If deleting or storing throws, it still has its
  // old location and handle, the cache is still marked modified, and the field is not in Written.
  SetLocation(RecordBuffer, FieldNo, where);
  SetCacheHandle(RecordBuffer, FieldNo, 0);
  cache->Modified = false;
  // With the slot's handle now 0, this entry is what still leads to the cache, so Written has to
  // be passed to KeepWrittenBlobs or PutBackWrittenBlobs.
  Written.Fields.push_back({FieldNo, before, handle});
}

void TVelqorimDiskBlobManager::WriteBlobs(int SessionID, uint8_t* RecordBuffer,
                                          TVelqorimWrittenBlobs& Written) {
  // Keeps the pointer, not a copy, so the buffer must outlive Written's use. It is set before the
  // loop so that fields written before an exception can be put back.
  Written.RecordBuffer = RecordBuffer;
  for (int i = 0; i < LFieldManager->FieldDefs.Count(); ++i)
    if (IsBlobField(i)) WriteBlob(SessionID, RecordBuffer, i, Written);
}

void TVelqorimDiskBlobManager::KeepWrittenBlobs(TVelqorimWrittenBlobs& Written) {
  for (const TVelqorimWrittenBlobs::TField& f : Written.Fields) FBlobCacheList.Release(f.Handle);
  Written.Fields.clear();
}

// Restores the buffer alone; pages that WriteBlob wrote or removed are not touched here. The
// caches are marked modified again so that a later WriteBlobs stores them anew.
void TVelqorimDiskBlobManager::PutBackWrittenBlobs(TVelqorimWrittenBlobs& Written) {
  for (const TVelqorimWrittenBlobs::TField& f : Written.Fields) {
    SetLocation(Written.RecordBuffer, f.FieldNo, f.Before);
    SetCacheHandle(Written.RecordBuffer, f.FieldNo, f.Handle);
    if (TVelqorimDiskBlobCache* cache = Cache(Written.RecordBuffer, f.FieldNo)) cache->Modified = true;
  }
  Written.Fields.clear();
}

// Removes the stored value but leaves the location in the buffer, so the buffer must not be used
// to read the blob afterwards.
void TVelqorimDiskBlobManager::DeleteBlob(int SessionID, uint8_t* RecordBuffer, int FieldNo) {
  if (IsNull(RecordBuffer, FieldNo)) return;
  TABSPageItemID where = Location(RecordBuffer, FieldNo);
  if (HasStoredValue(where)) DeleteStoredBlob(SessionID, where);
  // With the mark cleared, WriteBlob passes over this cache and FreeBlobCache releases it without
  // ForceClear.
  if (TVelqorimDiskBlobCache* cache = Cache(RecordBuffer, FieldNo)) cache->Modified = false;
}

void TVelqorimDiskBlobManager::DeleteBlobs(int SessionID, uint8_t* RecordBuffer) {
  for (int i = 0; i < LFieldManager->FieldDefs.Count(); ++i)
    if (IsBlobField(i)) DeleteBlob(SessionID, RecordBuffer, i);
}

void TVelqorimDiskBlobManager::CopyBlobFromRecordBufferToStream(int SessionID, uint8_t* RecordBuffer,
                                                                int FieldNo,
                                                                TABSBLOBDescriptor& BLOBDescriptor,
                                                                TStream& Stream) {
  if (IsNull(RecordBuffer, FieldNo)) {
    BLOBDescriptor.NumBlocks = 0;
    BLOBDescriptor.UncompressedSize = 0;
    return;
  }
  // The value loaded here stays cached in the record buffer, and its owner has to free it later.
  if (Cache(RecordBuffer, FieldNo) == nullptr) ReadBlob(SessionID, RecordBuffer, FieldNo);
  const TVelqorimDiskBlobCache* cache = Cache(RecordBuffer, FieldNo);
  // Reached when the field is not null yet has neither a cache nor a stored value.
  if (cache == nullptr) throw EABSException(20162, "Cannot read BLOB field value");
  if (!cache->BlobData.empty())
    Stream.WriteBuffer(cache->BlobData.data(), static_cast<int64_t>(cache->BlobData.size()));
  BLOBDescriptor.NumBlocks = cache->NumBlocks;
  BLOBDescriptor.UncompressedSize = cache->UncompressedSize;
}

void TVelqorimDiskBlobManager::CopyBlobFromStreamToRecordBuffer(uint8_t* RecordBuffer, int FieldNo,
                                                                TABSStream& Stream) {
  if (!Stream.Modified()) return;
  // Throws for any other kind of stream, before the old cache is released.
  auto& local = dynamic_cast<TVelqorimLocalBLOBStream&>(Stream);
  FreeBlobCache(RecordBuffer, FieldNo, true);
  TVelqorimDiskBlobCache value;
  value.NumBlocks = static_cast<int32_t>(local.Compressed().BLOBDescriptor().NumBlocks);
  // The length of the value itself, while BlobData below receives the bytes of the work stream as
  // they will be stored.
  value.UncompressedSize = local.Compressed().Size();
  value.Modified = true;
  TABSStream& work = local.WorkStream();
  const int64_t size = work.Size();
  if (size > 0) {
    value.BlobData.resize(static_cast<size_t>(size));
    work.SetPosition(0);
    work.ReadBuffer(value.BlobData.data(), size);
  }
  CreateBlobCache(RecordBuffer, FieldNo) = std::move(value);
  // An empty value is recorded as null, and any content clears the null bit.
  SetBitInBuffer(local.Size() == 0, FieldNo, RecordBuffer);
}

// Hands out a pointer into the cache, not a copy; it holds until that cache is released or
// replaced. A null field gives a zeroed descriptor and a null pointer.
void TVelqorimDiskBlobManager::GetDirectBlobInfoFromRecordBuffer(
    int SessionID, uint8_t* RecordBuffer, int FieldNo, TABSPartialTemporaryBLOBDescriptor& BLOBDescriptor,
    uint8_t*& pBlobData) {
  BLOBDescriptor = {};
  pBlobData = nullptr;
  if (IsNull(RecordBuffer, FieldNo)) return;
  if (Cache(RecordBuffer, FieldNo) == nullptr) ReadBlob(SessionID, RecordBuffer, FieldNo);
  TVelqorimDiskBlobCache* cache = Cache(RecordBuffer, FieldNo);
  if (cache == nullptr) throw EABSException(20291, "Cannot read BLOB field value");
  BLOBDescriptor.NumBlocks = cache->NumBlocks;
  BLOBDescriptor.UncompressedSize = cache->UncompressedSize;
  BLOBDescriptor.CompressedSize = static_cast<int64_t>(cache->BlobData.size());
  pBlobData = cache->BlobData.empty() ? nullptr : cache->BlobData.data();
}

void TVelqorimDiskBlobManager::SetDirectBlobInfoFromRecordBuffer(
    int SessionID, uint8_t* RecordBuffer, int FieldNo,
    const TABSPartialTemporaryBLOBDescriptor& BLOBDescriptor, const uint8_t* pBlobData) {
  (void)SessionID;
  // The old cache goes before the new bytes are copied, so pBlobData must not point into this same
  // field's cache, as a pointer from GetDirectBlobInfoFromRecordBuffer would.
  FreeBlobCache(RecordBuffer, FieldNo, true);
  TVelqorimDiskBlobCache value;
  value.NumBlocks = BLOBDescriptor.NumBlocks;
  value.UncompressedSize = BLOBDescriptor.UncompressedSize;
  value.Modified = true;
  if (BLOBDescriptor.CompressedSize > 0)
    value.BlobData.assign(pBlobData, pBlobData + BLOBDescriptor.CompressedSize);
  // Nothing reaches a page here; the modified mark makes the next WriteBlobs store the value.
  CreateBlobCache(RecordBuffer, FieldNo) = std::move(value);
  SetBitInBuffer(BLOBDescriptor.CompressedSize == 0, FieldNo, RecordBuffer);
}
