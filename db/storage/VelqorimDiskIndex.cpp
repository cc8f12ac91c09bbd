/*
 * Maintains B-trees that map a page number to a 16-bit amount, and finds, changes or sums those
 * amounts. Apart from creation, an operation fetches the root afresh through the page manager,
 * descends to a key path whose last item names a leaf and an entry, and works on the value there.
 * The root page number is the state that links the calls, so CreateIndex or OpenIndex has to come
 * first: without a root, dropping and emptying do nothing and the other operations throw. The
 * record index turns amounts into record numbers by walking the leaves in order; the blob index
 * adds only its own test for room.
 */
#include "db/storage/VelqorimDiskIndex.h"

#include <cstring>

#include "db/support/DAZExcept.h"

namespace {

// Copied with memcpy because an entry inside a page need not be aligned for a 32-bit read.
int32_t KeyOf(const TVelqorimBTreePage& Leaf, int Entry) {
  int32_t v;
  std::memcpy(&v, Leaf.GetPKey(Entry), 4);
  return v;
}

int ValueOf(const TVelqorimBTreePage& Leaf, int Entry) {
  uint16_t v;
  std::memcpy(&v, Leaf.GetPReference(Entry), 2);
  return v;
}

// Overwrites the value in place; the key is untouched, so the tree keeps its shape. The cast cuts
// silently, so callers must have checked that Value lies within 0 to 65535.
void SetValue(TVelqorimBTreePage& Leaf, int Entry, int Value) {
  const auto v = static_cast<uint16_t>(Value);
  Leaf.UpdateReference(Entry, reinterpret_cast<const uint8_t*>(&v));
  Leaf.SetIsDirty(true);
}

// The result points at the caller's own variable, not at a copy, so it is good only while that
// variable lives.
const uint8_t* AsKey(const int32_t& PageNo) {
  return reinterpret_cast<const uint8_t*>(&PageNo);
}

}  // namespace

TVelqorimBTreePageIndex::TVelqorimBTreePageIndex(TVelqorimPageManager* PageManager)
    : FKeyRef(std::make_unique<TVelqorimPageKeyRef>()), LPageManager(PageManager) {}

TVelqorimBTreePageIndex::~TVelqorimBTreePageIndex() = default;

// Code and text come from the caller, so that a missing tree is reported under the number of the
// operation that needed it. Only -1 is caught here; any other wrong number is left to the page
// fetch.
std::unique_ptr<TVelqorimBTreePage> TVelqorimBTreePageIndex::Root(int SessionID, int ErrorCode,
                                                                  const char* Text) {
  if (FRootPageNo == -1) throw EABSException(ErrorCode, Text);
  TVelqorimBTreePage view(LPageManager, FKeyRef.get());
  return view.GetIndexPage(SessionID, FRootPageNo);
}

void TVelqorimBTreePageIndex::CreateIndex(int SessionID) {
  TVelqorimBTreePage view(LPageManager, FKeyRef.get());
  auto root = view.AddIndexPage(SessionID);
  root->InitAsRoot();
  root->SetIsDirty(true);
  // Set last, so a failure above leaves the old root number in place. The pages of a tree attached
  // before are not freed here; it has to be dropped first.
  FRootPageNo = root->PageNo();
}

void TVelqorimBTreePageIndex::DropIndex(int SessionID) {
  if (FRootPageNo == -1) return;
  Root(SessionID, 20117, "Index error: invalid page number")->FreeAllPages(SessionID, false);
  // Reached only when freeing did not throw; after a failure the index still names its root.
  FRootPageNo = -1;
}

void TVelqorimBTreePageIndex::EmptyIndex(int SessionID) {
  if (FRootPageNo == -1) return;
  auto root = Root(SessionID, 20117, "Index error: invalid page number");
  // Keeping the root page means the root number stored in the table's metadata stays valid, so the
  // owner has nothing to update.
  root->FreeAllPages(SessionID, true);
  root->InitAsRoot();
  root->SetIsDirty(true);
}

bool TVelqorimBTreePageIndex::FindPosition(TVelqorimBTreePage& aRoot, int SessionID, int32_t PageNo,
                                           TVelqorimKeyPath& Path) {
  Path.Clear();
  return aRoot.FindByCondition(SessionID, true, AsKey(PageNo), scEqual, Path);
}

// Path must come from a successful search on the tree as it is now, since it holds plain page and
// entry numbers that a later insert or delete can make stale.
int TVelqorimBTreePageIndex::ValueAt(TVelqorimBTreePage& View, int SessionID, const TVelqorimKeyPath& Path,
                                     int32_t* PageNo) {
  if (Path.Count == 0) throw EABSException(20107, "Index error: invalid position");
  const TVelqorimKeyPathItem& at = Path.Items[Path.Count - 1];
  auto leaf = View.GetIndexPage(SessionID, at.PageNo);
  if (PageNo != nullptr) *PageNo = KeyOf(*leaf, at.EntryNo);
  return ValueOf(*leaf, at.EntryNo);
}

bool TVelqorimBTreePageIndex::FindPageWithRoom(int SessionID, int Amount, int32_t& PageNo) {
  auto root = Root(SessionID, 20116, "Index error: invalid page number");
  // When the tree is a single leaf, both passes read the same one, the second finding nothing new.
  for (const bool last : {true, false}) {
    TVelqorimKeyPath path;
    if (!(last ? root->GetLastPosition(SessionID, path) : root->GetFirstPosition(SessionID, path)))
      return false;
    auto leaf = root->GetIndexPage(SessionID, path.Items[path.Count - 1].PageNo);
    const int n = leaf->EntryCount();
    for (int k = 0; k < n; ++k) {
      // With three entries the last leaf is tried as 2, 1, 0. If pages 10, 12 and 15 hold 5, 3 and
      // 5 records and the maximum is 5, page 15 is refused and page 12 is returned.
      const int i = last ? n - 1 - k : k;
      if (HasRoomForItems(ValueOf(*leaf, i), Amount)) {
        PageNo = KeyOf(*leaf, i);
        return true;
      }
    }
  }
  return false;
}

void TVelqorimBTreePageIndex::AddToPage(int SessionID, int Amount, int32_t PageNo) {
  auto root = Root(SessionID, 20118, "Index error: invalid page number");
  const char* full = "Cannot add data item to page. Page is full";
  TVelqorimKeyPath path;
  if (!FindPosition(*root, SessionID, PageNo, path)) {
    // The value is 16 bits wide; anything else would be stored cut.
    if (Amount <= 0 || Amount > UINT16_MAX) throw EABSException(20106, full);
    const auto value = static_cast<uint16_t>(Amount);
    // The failed search may have left items in the path; the insert is given an empty one.
    path.Clear();
    root->InsertLeafEntry(SessionID, AsKey(PageNo), reinterpret_cast<const uint8_t*>(&value), path);
    return;
  }
  const TVelqorimKeyPathItem& at = path.Items[path.Count - 1];
  auto leaf = root->GetIndexPage(SessionID, at.PageNo);
  const int value = ValueOf(*leaf, at.EntryNo);
  // The width is tested apart from the room because HasRoomForItems may ignore Amount, as the
  // record index does. Without it 65000 + 600 would be stored as 64.
  if (!HasRoomForItems(value, Amount) || Amount < 0 || value + Amount > UINT16_MAX)
    throw EABSException(20106, full);
  SetValue(*leaf, at.EntryNo, value + Amount);
}

void TVelqorimBTreePageIndex::TakeFromPage(int SessionID, int Amount, int NewValue, int32_t PageNo) {
  auto root = Root(SessionID, 20110, "Invalid page number");
  TVelqorimKeyPath path;
  if (!FindPosition(*root, SessionID, PageNo, path)) throw EABSException(20111, "Invalid page number");
  const TVelqorimKeyPathItem& at = path.Items[path.Count - 1];
  // Declared outside the block because the delete at the end needs the value as it stands in the
  // leaf, while the leaf itself is let go at the closing brace, before the tree is changed.
  int stored;
  {
    auto leaf = root->GetIndexPage(SessionID, at.PageNo);
    stored = ValueOf(*leaf, at.EntryNo);
    // Lowering by Amount: 10 less 4 stores 6, while 3 less 4 gives 0 and unlists the page. A
    // NewValue of 0 or more skips this step, and Amount then plays no part.
    if (NewValue < 0) {
      if (stored == 0) throw EABSException(20112, "Index error: page is empty");
      // Never below 0: a damaged count must not wrap to a huge one.
      NewValue = stored > Amount ? stored - Amount : 0;
    }
    if (NewValue != 0) {
      if (NewValue > UINT16_MAX) throw EABSException(20106, "Cannot add data item to page. Page is full");
      SetValue(*leaf, at.EntryNo, NewValue);
      return;
    }
  }
  // The entry is deleted by key and stored value together. The new value 0 was never written, so
  // the old one still matches.
  const auto value = static_cast<uint16_t>(stored);
  path.Clear();
  root->DeleteLeafEntry(SessionID, AsKey(PageNo), reinterpret_cast<const uint8_t*>(&value), path);
}

// Descends once, to the first leaf, then follows the right-hand links. Visit runs while a leaf is
// being read by entry number, so it must not change this tree.
void TVelqorimBTreePageIndex::ForEachPage(int SessionID, const std::function<bool(int32_t, int)>& Visit) {
  auto root = Root(SessionID, 20115, "Index error: invalid page number");
  TVelqorimKeyPath path;
  if (!root->GetFirstPosition(SessionID, path)) return;
  int32_t leafNo = path.Items[path.Count - 1].PageNo;
  // A leaf chain longer than the file has pages can only be a damaged one.
  for (int64_t left = int64_t{LPageManager->GetPageCount()} + 1; leafNo != -1; --left) {
    if (left <= 0) throw EABSException(20100, "Index error: invalid page number");
    auto leaf = root->GetIndexPage(SessionID, leafNo);
    for (int i = 0; i < leaf->EntryCount(); ++i)
      if (!Visit(KeyOf(*leaf, i), ValueOf(*leaf, i))) return;
    leafNo = leaf->RightPageNo();
  }
}

int TVelqorimBTreePageIndex::FindValue(int SessionID, int32_t PageNo) {
  auto root = Root(SessionID, 20117, "Index error: invalid page number");
  TVelqorimKeyPath path;
  // -1 cannot be mistaken for a stored value, which is unsigned.
  if (!FindPosition(*root, SessionID, PageNo, path)) return -1;
  return ValueAt(*root, SessionID, path, nullptr);
}

bool TVelqorimBTreePageIndex::GetEndPage(int SessionID, bool First, int32_t& PageNo) {
  auto root = First ? Root(SessionID, 20115, "Index error: invalid page number")
                    : Root(SessionID, 20116, "Index error: invalid page number");
  TVelqorimKeyPath path;
  if (!(First ? root->GetFirstPosition(SessionID, path) : root->GetLastPosition(SessionID, path)))
    return false;
  // Called for the key it hands back through PageNo; the value is dropped.
  ValueAt(*root, SessionID, path, &PageNo);
  return true;
}

bool TVelqorimBTreePageIndex::GetNeighbourPage(int SessionID, int32_t CurrentPageNo, bool Forward,
                                               int NotListedCode, int32_t& PageNo) {
  auto root = Root(SessionID, 20117, "Index error: invalid page number");
  TVelqorimKeyPath path;
  if (!FindPosition(*root, SessionID, CurrentPageNo, path))
    throw EABSException(NotListedCode, "Invalid page number");
  if (!root->StepPath(SessionID, path, Forward, Forward ? 20099 : 20101, Forward ? 20100 : 20102))
    return false;
  ValueAt(*root, SessionID, path, &PageNo);
  return true;
}

// Searches by comparison instead of stepping from an exact match, so PageNo need not be found.
// With 10, 12 and 15 listed, going forward from 12 gives 15 and going backward from 13 gives 12.
bool TVelqorimBTreePageIndex::GetPageBeyond(int SessionID, int32_t PageNo, bool Forward, int32_t& Found) {
  auto root = Root(SessionID, 20117, "Index error: invalid page number");
  TVelqorimKeyPath path;
  if (!root->FindByCondition(SessionID, Forward, AsKey(PageNo), Forward ? scGreater : scLower, path)) return false;
  ValueAt(*root, SessionID, path, &Found);
  return true;
}

// Adds up page counts until the running total passes RecNo, so the cost grows with the number of
// listed pages. With counts 4, 3 and 5, record 5 is past the first page (4) and below 7, giving
// the second page and rank 1. A negative RecNo skips the walk and throws as well; the outputs are
// then untouched.
void TVelqorimBTreeRecordPageIndex::GetRecordByRecNo(int SessionID, int64_t RecNo, int32_t& PageNo,
                                                     int32_t& RecNoOnPage) {
  int64_t before = 0;
  bool found = false;
  if (RecNo >= 0)
    ForEachPage(SessionID, [&](int32_t aPageNo, int Value) {
      if (before + Value > RecNo) {
        PageNo = aPageNo;
        RecNoOnPage = static_cast<int32_t>(RecNo - before);
        found = true;
        return false;
      }
      before += Value;
      return true;
    });
  if (!found) throw EABSException(20113, "Cannot set RecNo greater than RecordCount");
}

// The inverse of GetRecordByRecNo: with counts 4, 3 and 5, rank 1 on the second page gives 4 + 1 =
// 5. RecNoOnPage is added as given, without a check against the page's count.
void TVelqorimBTreeRecordPageIndex::GetRecNoByRecord(int SessionID, int32_t PageNo, int32_t RecNoOnPage,
                                                     int64_t& RecNo) {
  int64_t before = 0;
  bool found = false;
  ForEachPage(SessionID, [&](int32_t aPageNo, int Value) {
    // Sets found and answers false in one step, which ends the walk before this page's own count
    // is added.
    if (aPageNo == PageNo) return !(found = true);
    before += Value;
    return true;
  });
  if (!found) throw EABSException(20114, "Invalid page number");
  RecNo = before + RecNoOnPage;
}

void TVelqorimBTreeRecordPageIndex::Validate(int SessionID, int64_t StoredRecordCount) {
  int64_t total = 0;
  ForEachPage(SessionID, [&](int32_t, int Value) {
    total += Value;
    return true;
  });
  if (total != StoredRecordCount)
    throw EABSException(20292,
                        "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, "
                        "MostUpdated.RecordCount=%d",
                        {total, StoredRecordCount});
}

bool TVelqorimBTreeBlobPageIndex::HasRoomForItems(int Value, int Amount) const {
  // The comparison is strict: with a data area of 4000 bytes the limit is 3998, so a page using
  // 3000 takes 997 more but not 998.
  return Value + Amount < PageManager()->PageDataSize() - 2;
}
