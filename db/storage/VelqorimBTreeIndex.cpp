// The B-tree record index: reads in index order, range scans, record
// numbers, range estimates and unique checks on the trees of VelqorimBTree.

#include <cmath>
#include <cstring>

#include "db/storage/VelqorimBTree.h"
#include "db/support/DAZExcept.h"

namespace {

// Carries out what a table asks of an index on the shared tree pages: building and dropping the
// tree, keeping entries in step with records, walking in key order, numbering records and
// estimating ranges. A typical call makes a short key from a record buffer, gets the root page
// through Root and descends to a TVelqorimKeyPath, whose last item names a leaf entry; the record
// id stored there leads on to the record. The compared column count and lengths are shared state
// in the one FKeyRef, so methods that narrow them do it under a TCompareScope. A FindRecord walk
// keeps its place in a TSearchInfo, which the caller passes in again for each step and then to
// CheckFoundRecord.
struct TSearchInfo {
  bool GoForward = true;
  // Set once a record has been found, so a first call that finds nothing leaves the walk free to
  // be set up again. From then on Restart is refused with 20078.
  bool Started = false;
  // Last entry of the range in walking direction, itself still part of it. Null when the walk has
  // no start condition or runs over one key.
  std::unique_ptr<TVelqorimKeyPath> EndPosition;
  // A walk over the entries of one key ends at the first entry with another
  // key, found on the way, instead of at an end position found by a second
  // descent.
  bool OneKey = false;
  // An empty path (Count 0) also serves inside FindRecord as the place just before the index's
  // first match in walking direction.
  TVelqorimKeyPath CurrentPosition;
  // The key of the entry at CurrentPosition, read with its reference, so
  // that checking the record found against it needs no second read of the
  // page (empty: read it there); and room for the record's key.
  std::vector<uint8_t> EntryKey, RecordKey;
};

// Never returns, so callers can write a check as one line and go on as if the entry were good.
[[noreturn]] void IndexDamaged(const TVelqorimKeyPathItem& Leaf) {
  throw EABSException(20028, "Index integrity error. PageNo=%d EntryNo=%d", {Leaf.PageNo, Leaf.EntryNo});
}

// Notices a chain of pages that comes back on itself (a damaged link) in
// constant memory: a remembered page is moved on at doubling distances, and
// a loop reaches it again within twice its length.
class TChainGuard {
 public:
  // With FReach doubling from 1, the 1st, 3rd, 7th and 15th pages visited become the mark. On a
  // loop 5, 6, 7 the mark is first 5, then 7 at the third visit, and the sixth visit meets 7 again
  // and raises.
  void Visit(int32_t PageNo) {
    // Compared before the mark can move: tested afterwards, a page just marked would match itself
    // and a sound chain would be refused.
    if (PageNo == FMark) IndexDamaged({PageNo, 0, 0});
    if (++FSteps == FReach) {
      FMark = PageNo;
      FSteps = 0;
      // With a fixed distance, a loop longer than that distance would have its mark moved on
      // before it came round to it, and would not be noticed.
      FReach *= 2;
    }
  }

 private:
  // Both users end their loops at page number -1 before calling Visit, so the starting value
  // matches no page visited.
  int32_t FMark = -1;
  int64_t FSteps = 0, FReach = 1;
};

// The bytes belong to Id, so the pointer is good only as long as that id lives.
const uint8_t* AsBytes(const TABSPageItemID& Id) { return reinterpret_cast<const uint8_t*>(&Id); }

// Restores the key's compared column count and prefix lengths on every path out.
class TCompareScope {
 public:
  // Changes nothing itself: the caller narrows the comparison after opening the scope.
  explicit TCompareScope(TVelqorimRecordKeyRef& KeyRef) : FKeyRef(KeyRef) {}
  // Sets the whole-key defaults (all columns, whole values), not the values found when the scope
  // was opened.
  ~TCompareScope() {
    FKeyRef.CompareFieldCount = FKeyRef.PartCount();
    FKeyRef.FCompareLengths.assign(FKeyRef.PartCount(), -1);
  }
  TCompareScope(const TCompareScope&) = delete;
  TCompareScope& operator=(const TCompareScope&) = delete;

 private:
  // LayOutKey replaces the key object, so it must not run while a scope is open.
  TVelqorimRecordKeyRef& FKeyRef;
};

}  // namespace

// The key has no columns yet; OpenIndex or CreateIndex lays it out before a key can be made.
TVelqorimBTreeRecordIndex::TVelqorimBTreeRecordIndex(TVelqorimBaseIndexManager* aIndexManager)
    : TVelqorimIndex(aIndexManager), FKeyRef(std::make_unique<TVelqorimRecordKeyRef>()) {}

TVelqorimBTreeRecordIndex::~TVelqorimBTreeRecordIndex() = default;

// Session -2 stands for work without a cursor or without a session; CreateIndex accepts a null
// cursor.
int TVelqorimBTreeRecordIndex::CursorSession(const TVelqorimCursor* Cursor) {
  return Cursor != nullptr && Cursor->Session != nullptr ? Cursor->Session->SessionID : -2;
}

// Starts from a new key object so that no compare length or borrowed record pointer of an earlier
// layout survives. IndexDef has to be in place, which is why the callers run the base class method
// first.
void TVelqorimBTreeRecordIndex::LayOutKey() {
  FKeyRef = std::make_unique<TVelqorimRecordKeyRef>();
  FKeyRef->Assign(*IndexDef, IndexManager->TableData());
  // Leaf entries take their reference size from here, and reads copy sizeof(TABSPageItemID) bytes
  // out of them, so the two must agree.
  FKeyRef->ReferenceSize = sizeof(TABSPageItemID);
}

// ErrorCode lets each operation report a missing tree under its own number. The view holds no page
// itself and only serves to fetch one; the page returned goes back to its manager when the
// caller's pointer dies, so callers reset it early where they go on to read records.
std::unique_ptr<TVelqorimBTreePage> TVelqorimBTreeRecordIndex::Root(int SessionID, int ErrorCode) {
  if (!IndexDef || IndexDef->RootPageNo == -1) throw EABSException(ErrorCode, "Invalid page number");
  TVelqorimBTreePage view(IndexManager->GetPageManager(*this), FKeyRef.get());
  return view.GetIndexPage(SessionID, IndexDef->RootPageNo);
}

void TVelqorimBTreeRecordIndex::OpenIndex(const TVelqorimIndexDef& aIndexDef) {
  TVelqorimIndex::OpenIndex(aIndexDef);
  LayOutKey();
}

// Makes an empty root, then inserts the table's records one by one through the same InsertEntry
// that later changes use. Without a cursor the result is an empty tree.
void TVelqorimBTreeRecordIndex::CreateIndex(TVelqorimCursor* Cursor, TVelqorimIndexDef& aIndexDef) {
  TVelqorimIndex::CreateIndex(Cursor, aIndexDef);
  LayOutKey();
  const int session = CursorSession(Cursor);
  TVelqorimPageManager* pages = IndexManager->GetPageManager(*this);
  // Counted before the root is added, so that a failed build gives the root back too.
  const int pagesBefore = AddedPageCount(*pages, session);
  {
    TVelqorimBTreePage view(pages, FKeyRef.get());
    auto root = view.AddIndexPage(session);
    root->InitAsRoot();
    root->SetIsDirty(true);
    // Both the caller's definition and the index's own one must name the root: Root reads the
    // latter.
    aIndexDef.RootPageNo = IndexDef->RootPageNo = root->PageNo();
  }
  if (Cursor == nullptr) return;
  // A key is refused over rows that already repeat it, by the same test
  // and with the same error as an insert of the second row; the pages
  // built so far are given back.
  TVelqorimConstraintDefs key;
  // A temporary index gets no constraint, so its build skips the duplicate test below.
  const TVelqorimConstraintDef* constraint = IndexDef->Temporary ? nullptr : key.AddFromIndexDef(*IndexDef);
  // Every record of the table, in physical order.
  TVelqorimBaseRecordManager& records = *IndexManager->TableData()->RecordManager;
  // One buffer serves all records; InsertEntry puts the key bytes into the tree before the next
  // read overwrites it.
  std::vector<uint8_t> record(records.RecordBufferSize);
  TABSNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  nav.RecordBuffer = record.data();
  try {
    for (;;) {
      records.GetRecordBuffer(session, nav);
      if (nav.GetRecordResult != grrOK) break;
      // The test has to come before the insert, or the record would find its own entry and be
      // refused. For rows 5, 7, 5 the third check finds the first row's entry. A passed check on a
      // unique index also leaves the insert hint that InsertEntry picks up next.
      if (constraint != nullptr && !CanInsertRecord(session, record.data())) RaiseDuplicateKey(*constraint);
      InsertEntry(session, record.data(), nav.RecordID);
    }
  } catch (...) {
    // The build may have stopped inside a split (a page it could not get):
    // the tree is not whole and must not be walked. Every page of it is one
    // the session added since the build began, and those go back.
    FInsertHint.LeafPageNo = -1;
    RemovePagesAddedSince(*pages, session, pagesBefore);
    throw;
  }
}

// A session without page information has added nothing, so the mark is 0 and all pages it adds
// later count as new.
int TVelqorimBTreeRecordIndex::AddedPageCount(TVelqorimPageManager& Pages, int SessionID) {
  const TVelqorimSessionPageInfo* s = Pages.FindSession(SessionID);
  return s != nullptr ? static_cast<int>(s->AddedPageNumbers.size()) : 0;
}

// Recorded as removed, not freed at once: the session's commit frees them
// with its other removals, its cancel with the pages it added, so that
// nothing here writes to a file that may have just refused a write.
void TVelqorimBTreeRecordIndex::RemovePagesAddedSince(TVelqorimPageManager& Pages, int SessionID, int Mark) {
  const TVelqorimSessionPageInfo* s = Pages.FindSession(SessionID);
  if (s == nullptr) return;
  std::vector<int32_t> added;
  // The list grows at its end, so the mark is the index of the first newer page: with 3 pages
  // before the build and 4 added by it, entries 3 to 6 are taken. They are copied first so that
  // the removals do not depend on whether RemovePage changes the list being read.
  for (size_t i = static_cast<size_t>(Mark); i < s->AddedPageNumbers.size(); ++i) added.push_back(s->AddedPageNumbers[i]);
  for (const int32_t PageNo : added) Pages.RemovePage(SessionID, PageNo);
}

void TVelqorimBTreeRecordIndex::DropIndex(int SessionID) {
  // The hint may name a page that is about to be freed.
  FInsertHint.LeafPageNo = -1;
  // False frees the root along with the pages below it, unlike EmptyIndex.
  Root(SessionID, 20119)->FreeAllPages(SessionID, false);
}

// The root page is kept, so RootPageNo in the definition stays valid. The pages below are freed
// while the root still lists its children; only then is it set up again as CreateIndex sets up a
// new one.
void TVelqorimBTreeRecordIndex::EmptyIndex(int SessionID) {
  FInsertHint.LeafPageNo = -1;
  auto root = Root(SessionID, 20120);
  root->FreeAllPages(SessionID, true);
  root->InitAsRoot();
  root->SetIsDirty(true);
}

// Dropping comes first because it finds the old tree by RootPageNo, which CreateIndex overwrites
// with the new root.
void TVelqorimBTreeRecordIndex::RebuildTemporaryIndex(TVelqorimCursor* Cursor) {
  DropIndex(CursorSession(Cursor));
  CreateIndex(Cursor, *IndexDef);
}

// Tries the leaf remembered by CanInsertRecord and falls back to a descent from the root. If that
// leaf holds 10, 20, 30, key 25 goes straight in, while key 35 might belong to the next leaf and
// takes the descent.
void TVelqorimBTreeRecordIndex::InsertEntry(int SessionID, const uint8_t* RecordBuffer, TABSPageItemID RecordID) {
  std::vector<uint8_t> key = FKeyRef->AllocShortKeyBuffer();
  FKeyRef->MakeShortKeyFromRecordBuffer(RecordBuffer, key.data());
  auto root = Root(SessionID, 20127);
  const int32_t hint = FInsertHint.LeafPageNo;
  // Taken before any use, so a hint serves one insert at most, whether it fits or not.
  FInsertHint.LeafPageNo = -1;
  // The key bytes must match too: the leaf was found for one key only, and another record may be
  // inserted than the one checked.
  if (hint != -1 && FInsertHint.SessionID == SessionID && FInsertHint.Key == key) {
    std::unique_ptr<TVelqorimBTreePage> other;
    TVelqorimBTreePage* leaf = root.get();
    // When the root is itself the leaf, the page in hand is used instead of a second view of it.
    // Otherwise other keeps the hinted page held until the insert is done.
    if (hint != root->PageNo()) leaf = (other = root->GetIndexPage(SessionID, hint)).get();
    // A refusal leaves the leaf unchanged, so the descent below can start afresh.
    if (leaf->TryInsertInLeaf(SessionID, key.data(), AsBytes(RecordID))) return;
  }
  TVelqorimKeyPath path;
  root->InsertLeafEntry(SessionID, key.data(), AsBytes(RecordID), path);
}

// Finds the entry by key and record id, so RecordBuffer must hold the values the entry was made
// from. False means there was no such entry; the callers turn that into their own errors.
bool TVelqorimBTreeRecordIndex::DeleteEntry(int SessionID, const uint8_t* RecordBuffer, TABSPageItemID RecordID) {
  // Deleting may merge pages, after which the hinted leaf may no longer be the right one or exist
  // at all.
  FInsertHint.LeafPageNo = -1;
  std::vector<uint8_t> key = FKeyRef->AllocShortKeyBuffer();
  FKeyRef->MakeShortKeyFromRecordBuffer(RecordBuffer, key.data());
  TVelqorimKeyPath path;
  return Root(SessionID, 20127)->DeleteLeafEntry(SessionID, key.data(), AsBytes(RecordID), path);
}

// Makes no duplicate test of its own; for a unique index the caller has to ask CanInsertRecord
// first.
void TVelqorimBTreeRecordIndex::InsertRecord(TVelqorimCursor& Cursor) {
  InsertEntry(CursorSession(&Cursor), Cursor.CurrentRecordBuffer, Cursor.CurrentRecordID);
}

void TVelqorimBTreeRecordIndex::DeleteRecord(TVelqorimCursor& Cursor) {
  if (!DeleteEntry(CursorSession(&Cursor), Cursor.CurrentRecordBuffer, Cursor.CurrentRecordID))
    throw EABSException(20027, "Index error: cannot delete entry. Entry not found");
}

// Meant to be called twice for one update: before the new record is stored it deletes the entry
// made from EditRecordBuffer, afterwards it inserts one for CurrentRecordBuffer. Both buffers must
// hold the same values in both calls, or only half of the change is made.
void TVelqorimBTreeRecordIndex::UpdateRecord(TVelqorimCursor& Cursor, bool BeforeNewRecordIsStored) {
  // With equal keys the entry stays as it is, and so does the record id it carries.
  if (CompareRecordBuffersByIndex(Cursor.EditRecordBuffer, Cursor.CurrentRecordBuffer, FKeyRef->PartCount()) == 0)
    return;
  const int session = CursorSession(&Cursor);
  if (BeforeNewRecordIsStored) {
    if (!DeleteEntry(session, Cursor.EditRecordBuffer, Cursor.CurrentRecordID))
      throw EABSException(20250, "Index error: cannot delete entry. Entry not found");
  } else {
    InsertEntry(session, Cursor.CurrentRecordBuffer, Cursor.CurrentRecordID);
  }
}

// Clears the caller's pointer as well, so calling it again deletes nothing.
void TVelqorimBTreeRecordIndex::FreeIndexPosition(TObject*& IndexPosition) {
  delete IndexPosition;
  IndexPosition = nullptr;
}

// Finds the entry of exactly this record, not just one with an equal key. IndexPosition must be an
// object from CreateIndexPosition.
bool TVelqorimBTreeRecordIndex::GetIndexPosition(int SessionID, TABSPageItemID RecordID,
                                                 const uint8_t* RecordBuffer, TObject* IndexPosition) {
  auto& path = static_cast<TVelqorimKeyPath&>(*IndexPosition);
  // A descent appends one item per level, so a reused path would otherwise keep its old levels in
  // front.
  path.Clear();
  auto root = Root(SessionID, 20124);
  std::vector<uint8_t> key = FKeyRef->AllocShortKeyBuffer();
  FKeyRef->MakeShortKeyFromRecordBuffer(RecordBuffer, key.data());
  return root->FindEntry(SessionID, key.data(), AsBytes(RecordID), path);
}

// Paths are page and entry numbers, which inserts and deletes shift, so both should describe the
// same state of the same tree.
int TVelqorimBTreeRecordIndex::CompareRecordPositionsInIndex(TObject* RecordPosition1, TObject* RecordPosition2) {
  if (RecordPosition1 == nullptr) throw EABSException(10384, "Nil pointer occured");
  if (RecordPosition2 == nullptr) throw EABSException(10385, "Nil pointer occured");
  return static_cast<TVelqorimKeyPath*>(RecordPosition1)->Compare(*static_cast<TVelqorimKeyPath*>(RecordPosition2));
}

// Every step must move strictly on in (key, record) order. A walk that resumes
// from a record finds that record again by its key; with that, a damaged
// link or entry can never lead a walk back to where it has been.
void TVelqorimBTreeRecordIndex::CheckStepOrder(int SessionID, const uint8_t* BeforeKey, const uint8_t* BeforeReference,
                                               const uint8_t* AfterKey, const uint8_t* AfterReference, bool Forward,
                                               const TVelqorimKeyPathItem& Leaf) {
  TCompareScope scope(*FKeyRef);
  // The caller may be in the middle of a narrowed comparison, but the order of entries rests on
  // all columns at full length.
  FKeyRef->CompareFieldCount = FKeyRef->PartCount();
  FKeyRef->FCompareLengths.assign(FKeyRef->PartCount(), -1);
  int c = FKeyRef->CompareShortKeys(BeforeKey, AfterKey, true, SessionID, BeforeReference, AfterReference);
  // Equal keys are ordered by record id. Going forward from key 5 at page 2 item 1 to key 5 at
  // page 2 item 3 gives -1 and passes; meeting the same entry again gives 0 and is refused.
  if (c == 0) c = TVelqorimBTreeKeyRef::CompareReferences(BeforeReference, AfterReference, FKeyRef->ReferenceSize);
  if (Forward ? c >= 0 : c <= 0) IndexDamaged(Leaf);
}

// Moves Path one entry along the leaf level and checks that the move went the right way. False
// means the end of the index was reached; a damaged position or order raises 20028.
bool TVelqorimBTreeRecordIndex::NextPosition(int SessionID, TVelqorimKeyPath& Path, bool Forward) {
  TVelqorimBTreePage view(IndexManager->GetPageManager(*this), FKeyRef.get());
  const int keySize = FKeyRef->ShortKeySize, refSize = FKeyRef->ReferenceSize;
  // The entry stepped from and the one stepped onto must be in order.
  auto checkOrder = [&](const uint8_t* Before, const uint8_t* After, const TVelqorimKeyPathItem& Leaf) {
    CheckStepOrder(SessionID, Before, Before + keySize, After, After + keySize, Forward, Leaf);
  };
  std::vector<uint8_t> before;
  {
    const TVelqorimKeyPathItem& leaf = Path.Items[Path.Count > 0 ? Path.Count - 1 : 0];
    auto page = view.GetIndexPage(SessionID, leaf.PageNo);
    if (Path.Count == 0 || leaf.EntryNo < 0 || leaf.EntryNo >= page->EntryCount()) IndexDamaged(leaf);
    // A step that stays on the leaf (as the path counts its entries) reads
    // both entries off the page in hand.
    const int from = leaf.EntryNo;
    // In a leaf of 5 entries, a forward step from entry 3 stays (3 < 4) and one from entry 4
    // leaves the page; going back, only entry 0 leaves it.
    if (Forward ? from < leaf.EntryCount - 1 : from >= 1) {
      if (!view.StepPath(SessionID, Path, Forward, 20069, Forward ? 20070 : 20071)) return false;
      const TVelqorimKeyPathItem& onto = Path.Items[Path.Count - 1];
      // The path's own entry count may differ from the page's, so the new entry is tested against
      // the page before its key is read.
      if (!page->IsLeaf() || onto.EntryNo < 0 || onto.EntryNo >= page->EntryCount()) IndexDamaged(onto);
      checkOrder(page->GetPKey(from), page->GetPKey(onto.EntryNo), onto);
      return true;
    }
    // The page goes back at the end of this block, before the neighbour is read, so the entry is
    // copied. Key and reference lie side by side, and checkOrder finds the reference keySize bytes
    // in.
    before.assign(page->GetPKey(from), page->GetPKey(from) + keySize + refSize);
  }
  if (!view.StepPath(SessionID, Path, Forward, 20069, Forward ? 20070 : 20071)) return false;
  const TVelqorimKeyPathItem& leaf = Path.Items[Path.Count - 1];
  auto page = view.GetIndexPage(SessionID, leaf.PageNo);
  if (!page->IsLeaf() || leaf.EntryNo < 0 || leaf.EntryNo >= page->EntryCount()) IndexDamaged(leaf);
  checkOrder(before.data(), page->GetPKey(leaf.EntryNo), leaf);
  return true;
}

// Compares stored key bytes only: full keys are switched off, so no reference is needed and both
// are null.
bool TVelqorimBTreeRecordIndex::RecordHasKey(int SessionID, const uint8_t* EntryKey, const uint8_t* RecordBuffer,
                                             std::vector<uint8_t>& Scratch) {
  // Zeroed each time so that nothing of an earlier record's key remains in the reused buffer.
  Scratch.assign(static_cast<size_t>(FKeyRef->ShortKeySize), 0);
  TCompareScope scope(*FKeyRef);
  FKeyRef->CompareFieldCount = FKeyRef->PartCount();
  FKeyRef->FCompareLengths.assign(FKeyRef->PartCount(), -1);
  const uint8_t* kept = FKeyRef->LRecordBuffer;
  FKeyRef->MakeShortKeyFromRecordBuffer(RecordBuffer, Scratch.data());
  // Making the key pointed LRecordBuffer at the record being checked; putting it back keeps a
  // check from disturbing the key object's borrowed record.
  FKeyRef->LRecordBuffer = kept;
  return FKeyRef->CompareShortKeys(Scratch.data(), EntryKey, false, SessionID, nullptr, nullptr) == 0;
}

void TVelqorimBTreeRecordIndex::CheckEntryKey(int SessionID, const TVelqorimKeyPath& Path,
                                              const uint8_t* RecordBuffer) {
  if (Path.Count == 0) return;
  const TVelqorimKeyPathItem& leaf = Path.Items[Path.Count - 1];
  TVelqorimBTreePage view(IndexManager->GetPageManager(*this), FKeyRef.get());
  auto page = view.GetIndexPage(SessionID, leaf.PageNo);
  if (leaf.EntryNo < 0 || leaf.EntryNo >= page->EntryCount()) IndexDamaged(leaf);
  std::vector<uint8_t> key;
  if (!RecordHasKey(SessionID, page->GetPKey(leaf.EntryNo), RecordBuffer, key)) IndexDamaged(leaf);
}

// Has to follow the FindRecord call whose record it checks, since it compares with the entry key
// that call saved.
void TVelqorimBTreeRecordIndex::CheckFoundRecord(int SessionID, void* SearchInfo, const uint8_t* RecordBuffer) {
  if (SearchInfo == nullptr) return;
  auto& info = *static_cast<TSearchInfo*>(SearchInfo);
  const TVelqorimKeyPath& path = info.CurrentPosition;
  // Without a saved key the entry is read from its page again; an empty path leaves nothing to
  // check.
  if (info.EntryKey.empty() || path.Count == 0) return CheckEntryKey(SessionID, path, RecordBuffer);
  if (!RecordHasKey(SessionID, info.EntryKey.data(), RecordBuffer, info.RecordKey))
    IndexDamaged(path.Items[path.Count - 1]);
}

// Reads key and reference in one visit to the page, which saves FindRecord's later check a second
// read.
TABSPageItemID TVelqorimBTreeRecordIndex::ReferenceAt(int SessionID, const TVelqorimKeyPath& Path,
                                                      std::vector<uint8_t>* Key) {
  if (Path.Count == 0) throw EABSException(20068, "Index error: invalid position");
  const TVelqorimKeyPathItem& leaf = Path.Items[Path.Count - 1];
  TVelqorimBTreePage view(IndexManager->GetPageManager(*this), FKeyRef.get());
  auto page = view.GetIndexPage(SessionID, leaf.PageNo);
  TABSPageItemID id;
  std::memcpy(&id, page->GetPReference(leaf.EntryNo), sizeof id);
  // An entry past the page's count gives no key: the check reads the page again and refuses it.
  if (Key != nullptr && leaf.EntryNo >= 0 && leaf.EntryNo < page->EntryCount())
    Key->assign(page->GetPKey(leaf.EntryNo), page->GetPKey(leaf.EntryNo) + FKeyRef->ShortKeySize);
  return id;
}

void TVelqorimBTreeRecordIndex::Deliver(int SessionID, TABSNavigationInfo& NavigationInfo,
                                        TABSIndexPositionCache* IndexPositionCache, int TableState,
                                        const TVelqorimKeyPath& Path) {
  NavigationInfo.GetRecordResult = grrOK;
  // On input these flags ask for the first or last record, so one left set would send the next
  // call back to an end of the index.
  NavigationInfo.FirstPosition = NavigationInfo.LastPosition = false;
  NavigationInfo.RecordID = ReferenceAt(SessionID, Path);
  const TABSGetRecordMode mode = NavigationInfo.GetRecordMode;
  // The record is already known by its id, so the record manager is asked for that one instead of
  // moving by its own order. The caller's mode is put back on both ways out.
  NavigationInfo.GetRecordMode = grmCurrent;
  try {
    IndexManager->TableData()->RecordManager->GetRecordBuffer(SessionID, NavigationInfo);
    // Other results go to the caller unchecked, as there is then no record to compare with the
    // entry.
    if (NavigationInfo.GetRecordResult == grrOK) CheckEntryKey(SessionID, Path, NavigationInfo.RecordBuffer);
  } catch (...) {
    NavigationInfo.GetRecordMode = mode;
    throw;
  }
  NavigationInfo.GetRecordMode = mode;
  if (IndexPositionCache != nullptr) {
    IndexPositionCache->IndexID = IndexDef->ObjectID;
    IndexPositionCache->TableState = TableState;
    IndexPositionCache->RecordID = NavigationInfo.RecordID;
    IndexPositionCache->LeafOnly = false;
    auto copy = std::make_unique<TVelqorimKeyPath>();
    // The cache gets its own copy because Path belongs to the caller and ends with its call.
    copy->Assign(Path);
    IndexPositionCache->Position = std::move(copy);
  }
}

// Another process may have changed the tree since the cache was left: its
// leaf must still hold the entry at the place the cache names. The step then
// goes along the leaf level, whose pages link to their neighbours across
// parents, and needs nothing of the levels above.
bool TVelqorimBTreeRecordIndex::StepAlongLeaves(int SessionID, const TABSIndexPositionCache* Cache, int TableState,
                                                TABSPageItemID From, const uint8_t* Key, bool Forward,
                                                TVelqorimKeyPath& Path, bool& Found) {
  // A place noted before another commit changed the table may name a leaf
  // this session still holds as it was then: such a step searches from the root.
  if (Cache == nullptr || !Cache->LeafOnly || Cache->Position == nullptr || Cache->IndexID != IndexDef->ObjectID ||
      !(Cache->RecordID == From) || Cache->TableState != TableState)
    return false;
  const auto& cached = static_cast<const TVelqorimKeyPath&>(*Cache->Position);
  if (cached.Count == 0) return false;
  const TVelqorimKeyPathItem at = cached.Items[cached.Count - 1];
  TVelqorimBTreePage view(IndexManager->GetPageManager(*this), FKeyRef.get());
  // The page may be another kind of page by now, or gone with the end of
  // the file: nothing of that is damage.
  std::unique_ptr<TVelqorimBTreePage> page;
  try {
    page = view.GetIndexPage(SessionID, at.PageNo);
  } catch (const EABSException&) {
    return false;
  }
  const int n = page->EntryCount();
  // A plain byte comparison is enough here: a mismatch does no harm, it only sends the step to the
  // search from the root. IsLeaf is tested first because a node's references are child page
  // numbers, not record ids.
  if (!page->IsLeaf() || at.EntryNo < 0 || at.EntryNo >= n ||
      std::memcmp(page->GetPKey(at.EntryNo), Key, FKeyRef->ShortKeySize) != 0 ||
      TVelqorimBTreeKeyRef::CompareReferences(page->GetPReference(at.EntryNo), AsBytes(From),
                                              FKeyRef->ReferenceSize) != 0)
    return false;
  Path.Clear();
  // In a leaf of 40 entries, entry 39 going forward gives 40 and moves to entry 0 of the right
  // neighbour; entry 0 going back gives -1 and moves to the last entry of the left one.
  const int next = at.EntryNo + (Forward ? 1 : -1);
  if (next >= 0 && next < n) {
    Path.AddItem(at.PageNo, next, n);
    Found = true;
    return true;
  }
  const int32_t neighbour = Forward ? page->RightPageNo() : page->LeftPageNo();
  page.reset();
  Found = neighbour != -1;
  // True with Found false is a full answer, the end of the index; false would make the caller
  // search again from the root.
  if (!Found) return true;
  auto other = view.GetIndexPage(SessionID, neighbour);
  const int m = other->EntryCount();
  // The link came from a leaf that was just confirmed, so an empty or non-leaf neighbour counts as
  // damage, unlike the cached page above.
  if (!other->IsLeaf() || m == 0) IndexDamaged({neighbour, 0, m});
  // The path gets only this leaf item and none of the levels above, which is why its cached copy
  // must be marked LeafOnly.
  Path.AddItem(neighbour, Forward ? 0 : m - 1, m);
  return true;
}

// Reads the caller's direction from GetRecordMode. The flag set here makes a following call start
// from that end of the index.
void TVelqorimBTreeRecordIndex::RunOff(TABSNavigationInfo& NavigationInfo) {
  const bool next = NavigationInfo.GetRecordMode == grmNext;
  NavigationInfo.GetRecordResult = next ? grrEOF : grrBOF;
  NavigationInfo.LastPosition = next;
  NavigationInfo.FirstPosition = !next;
}

// Picks one of three ways: an end of the index, a step from a key and record id given by the
// caller, or a step from the cached or searched position of the current record. An empty index
// answers grrError when asked for an end; running past an end answers grrEOF or grrBOF.
void TVelqorimBTreeRecordIndex::GetRecordBuffer(int SessionID, TABSNavigationInfo& NavigationInfo,
                                                TABSIndexPositionCache* IndexPositionCache, int TableState) {
  if (NavigationInfo.GetRecordMode == grmCurrent)
    throw EABSException(20053, "Invalid 'get record' mode for index: grmCurrent");
  auto root = Root(SessionID, 20123);
  TVelqorimKeyPath path;
  if (NavigationInfo.FirstPosition || NavigationInfo.LastPosition) {
    const bool found = NavigationInfo.FirstPosition ? root->GetFirstPosition(SessionID, path)
                                                    : root->GetLastPosition(SessionID, path);
    root.reset();
    if (!found) {
      NavigationInfo.GetRecordResult = grrError;
      return;
    }
    return Deliver(SessionID, NavigationInfo, IndexPositionCache, TableState, path);
  }
  if (NavigationInfo.FromKeyInBuffer) {
    const bool forward = NavigationInfo.GetRecordMode == grmNext;
    std::vector<uint8_t> key = FKeyRef->AllocShortKeyBuffer();
    FKeyRef->MakeShortKeyFromRecordBuffer(
        NavigationInfo.KeyRecord != nullptr ? NavigationInfo.KeyRecord : NavigationInfo.RecordBuffer, key.data());
    const TABSPageItemID from = NavigationInfo.RecordID;
    bool found = false;
    // FindNeighbour works from the key and id alone, so the walk goes on even when the entry it
    // stood on has gone.
    if (!StepAlongLeaves(SessionID, IndexPositionCache, TableState, from, key.data(), forward, path, found))
      found = root->FindNeighbour(SessionID, key.data(), AsBytes(from), forward, path);
    root.reset();
    if (!found) return RunOff(NavigationInfo);
    // The entry found must lie beyond the one searched from, as a step's must.
    std::vector<uint8_t> entry;
    const TABSPageItemID id = ReferenceAt(SessionID, path, &entry);
    const TVelqorimKeyPathItem& leaf = path.Items[path.Count - 1];
    // ReferenceAt leaves the key empty when the entry number lies outside the page.
    if (entry.empty()) IndexDamaged(leaf);
    CheckStepOrder(SessionID, key.data(), AsBytes(from), entry.data(), AsBytes(id), forward, leaf);
    Deliver(SessionID, NavigationInfo, IndexPositionCache, TableState, path);
    // Set after Deliver, which clears it. The mark keeps the path, which may hold a leaf alone,
    // out of the branch below that needs all levels.
    if (IndexPositionCache != nullptr) IndexPositionCache->LeafOnly = true;
    return;
  }
  root.reset();
  // The cached path is used only if index, record and table state all match; otherwise the
  // position is searched again from the record's values.
  const bool cached = IndexPositionCache != nullptr && IndexPositionCache->Position != nullptr &&
                      !IndexPositionCache->LeafOnly &&
                      IndexPositionCache->IndexID == IndexDef->ObjectID &&
                      IndexPositionCache->RecordID == NavigationInfo.RecordID &&
                      IndexPositionCache->TableState == TableState;
  if (cached) {
    path.Assign(static_cast<TVelqorimKeyPath&>(*IndexPositionCache->Position));
  } else if (!GetIndexPosition(SessionID, NavigationInfo.RecordID, NavigationInfo.RecordBuffer, &path)) {
    NavigationInfo.GetRecordResult = grrError;
    return;
  }
  if (!NextPosition(SessionID, path, NavigationInfo.GetRecordMode == grmNext)) return RunOff(NavigationInfo);
  Deliver(SessionID, NavigationInfo, IndexPositionCache, TableState, path);
}

// Goes by key alone, so the record in the buffer need not be in the index and entries with an
// equal key are passed over. With keys 10, 20, 20, 30 and 20 in the buffer, next delivers 30 and
// the other direction 10.
void TVelqorimBTreeRecordIndex::GetClosestRecordBuffer(int SessionID, TABSNavigationInfo& NavigationInfo,
                                                       TABSIndexPositionCache* IndexPositionCache, int TableState) {
  auto root = Root(SessionID, 20293);
  std::vector<uint8_t> key = FKeyRef->AllocShortKeyBuffer();
  FKeyRef->MakeShortKeyFromRecordBuffer(NavigationInfo.RecordBuffer, key.data());
  TVelqorimKeyPath path;
  const bool next = NavigationInfo.GetRecordMode == grmNext;
  const bool found = root->FindByCondition(SessionID, next, key.data(), next ? scGreater : scLower, path);
  root.reset();
  if (!found) return RunOff(NavigationInfo);
  Deliver(SessionID, NavigationInfo, IndexPositionCache, TableState, path);
}

// Numbers start at 1. Entry 2 of a leaf with leaves of 40 and 35 entries to its left is record 3 +
// 35 + 40 = 78. The cost grows with the number of leaves on the left; -1 means the record has no
// entry.
int64_t TVelqorimBTreeRecordIndex::GetRecNoByRecordID(int SessionID, TABSPageItemID RecordID,
                                                      const uint8_t* RecordBuffer) {
  TVelqorimKeyPath path;
  if (!GetIndexPosition(SessionID, RecordID, RecordBuffer, &path)) return -1;
  const TVelqorimKeyPathItem& leaf = path.Items[path.Count - 1];
  int64_t number = leaf.EntryNo + 1;
  TVelqorimBTreePage view(IndexManager->GetPageManager(*this), FKeyRef.get());
  TChainGuard guard;
  for (int32_t no = view.GetIndexPage(SessionID, leaf.PageNo)->LeftPageNo(); no != -1;) {
    guard.Visit(no);
    auto page = view.GetIndexPage(SessionID, no);
    number += page->EntryCount();
    no = page->LeftPageNo();
  }
  return number;
}

// The reverse of GetRecNoByRecordID, walking right from the first leaf; RecNo has to be 1 or more.
// With leaves of 40, 35 and 50 entries, number 78 passes the first two (before = 75) and picks
// entry 78 - 75 - 1 = 2 of the third.
TABSPageItemID TVelqorimBTreeRecordIndex::GetRecordIDByRecNo(int SessionID, int64_t RecNo) {
  TVelqorimKeyPath path;
  if (!Root(SessionID, 20121)->GetFirstPosition(SessionID, path))
    throw EABSException(20074, "Cannot retrieve record from empty index");
  TVelqorimBTreePage view(IndexManager->GetPageManager(*this), FKeyRef.get());
  int64_t before = 0;
  TChainGuard guard;
  for (int32_t no = path.Items[path.Count - 1].PageNo; no != -1;) {
    guard.Visit(no);
    auto page = view.GetIndexPage(SessionID, no);
    if (RecNo <= before + page->EntryCount()) {
      TABSPageItemID id;
      std::memcpy(&id, page->GetPReference(static_cast<int>(RecNo - before - 1)), sizeof id);
      return id;
    }
    before += page->EntryCount();
    no = page->RightPageNo();
  }
  throw EABSException(20075, "Cannot set RecNo greater than RecordCount");
}

void TVelqorimBTreeRecordIndex::ApplyDistinctToRecordBitmap(int SessionID, TVelqorimRecordBitmap& Bitmap,
                                                            int DistinctFieldCount) {
  TCompareScope scope(*FKeyRef);
  FKeyRef->CompareFieldCount = DistinctFieldCount;
  TVelqorimKeyPath path;
  if (!Root(SessionID, 20121)->GetFirstPosition(SessionID, path)) return;
  TVelqorimBTreePage view(IndexManager->GetPageManager(*this), FKeyRef.get());
  std::vector<uint8_t> keptKey = FKeyRef->AllocShortKeyBuffer();
  TABSPageItemID keptId{-1, 0};
  bool kept = false;
  do {
    // In a do loop, continue still runs the condition, so the position moves on. A record that is
    // already hidden does not become the kept one.
    if (!Bitmap.IsRecordVisible(IndexDef->ObjectID, &path)) continue;
    const TVelqorimKeyPathItem& leaf = path.Items[path.Count - 1];
    auto page = view.GetIndexPage(SessionID, leaf.PageNo);
    const uint8_t* key = page->GetPKey(leaf.EntryNo);
    const uint8_t* ref = page->GetPReference(leaf.EntryNo);
    if (kept && FKeyRef->CompareShortKeys(key, keptKey.data(), true, SessionID, ref, AsBytes(keptId)) == 0) {
      Bitmap.HideRecord(IndexDef->ObjectID, &path);
      continue;
    }
    // Copied because the page goes back at the end of each round, while the kept entry may have to
    // be compared on many later pages.
    std::memcpy(keptKey.data(), key, keptKey.size());
    std::memcpy(&keptId, ref, sizeof keptId);
    kept = true;
  } while (NextPosition(SessionID, path, true));
}

// The caller owns the result and has to return it through FreeSearchInfo, as a void pointer cannot
// be deleted by its real type.
void* TVelqorimBTreeRecordIndex::CreateSearchInfo() { return new TSearchInfo; }

void TVelqorimBTreeRecordIndex::FreeSearchInfo(void* SearchInfo) { delete static_cast<TSearchInfo*>(SearchInfo); }

std::shared_ptr<void> TVelqorimBTreeRecordIndex::CreateSharedSearchInfo() {
  return std::shared_ptr<void>(new TSearchInfo, [](void* p) { delete static_cast<TSearchInfo*>(p); });
}

// Finds the first or last entry that meets the condition, looking only at its leading
// KeyFieldCount columns. With keys 10, 20, 20, 30 and a search for equal to 20, First gives the
// earlier 20 and otherwise the later one. False means no entry meets it.
bool TVelqorimBTreeRecordIndex::FindKeyCondition(int SessionID, bool First, const TABSScanSearchCondition& Condition,
                                                 bool PartialCompare, TVelqorimKeyPath& Path) {
  TCompareScope scope(*FKeyRef);
  FKeyRef->CompareFieldCount = Condition.KeyFieldCount;
  std::vector<uint8_t> key = FKeyRef->AllocShortKeyBuffer();
  FKeyRef->MakeShortKeyFromRecordBuffer(Condition.KeyRecordBuffer, key.data());
  if (PartialCompare) FKeyRef->SetPartialCompare(Condition.KeyRecordBuffer, true);
  return Root(SessionID, 20124)->FindByCondition(SessionID, First, key.data(), Condition.Condition, Path);
}

bool TVelqorimBTreeRecordIndex::EntryHasKey(int SessionID, const TABSScanSearchCondition& Condition,
                                            const TVelqorimKeyPath& Path) {
  if (Path.Count == 0) throw EABSException(20068, "Index error: invalid position");
  const TVelqorimKeyPathItem& leaf = Path.Items[Path.Count - 1];
  TVelqorimBTreePage view(IndexManager->GetPageManager(*this), FKeyRef.get());
  auto page = view.GetIndexPage(SessionID, leaf.PageNo);
  if (!page->IsLeaf() || leaf.EntryNo < 0 || leaf.EntryNo >= page->EntryCount()) IndexDamaged(leaf);
  TCompareScope scope(*FKeyRef);
  FKeyRef->CompareFieldCount = Condition.KeyFieldCount;
  std::vector<uint8_t> key = FKeyRef->AllocShortKeyBuffer();
  FKeyRef->MakeShortKeyFromRecordBuffer(Condition.KeyRecordBuffer, key.data());
  // The search key belongs to no entry, so only the second side has a reference.
  return FKeyRef->CompareShortKeys(key.data(), page->GetPKey(leaf.EntryNo), true, SessionID, nullptr,
                                   page->GetPReference(leaf.EntryNo)) == 0;
}

// One call gives one record id. The first call sets up the start and, where needed, the end; later
// calls step on from info.CurrentPosition. The step, the range test and the reading of the id are
// common to both.
bool TVelqorimBTreeRecordIndex::FindRecord(int SessionID, bool Restart, bool GoForward,
                                           TABSScanSearchCondition* StartScanCondition,
                                           TABSScanSearchCondition* EndScanCondition, uint8_t* RecordBuffer,
                                           TABSPageItemID& RecordID, void* SearchInfo) {
  if (SearchInfo == nullptr) throw EABSException(20077, "Pointer is nil");
  auto& info = *static_cast<TSearchInfo*>(SearchInfo);
  if (Restart && info.Started) throw EABSException(20078, "Index error: invalid params");
  // Cleared at once, so a call that finds nothing leaves no old key for CheckFoundRecord.
  info.EntryKey.clear();
  TVelqorimKeyPath& current = info.CurrentPosition;
  // A walk goes on from the entry of the record it stood on (RecordID, its
  // key in RecordBuffer). When a change took that entry out meanwhile (the
  // record deleted, or its key changed), it goes on from the first entry
  // beyond the place the entry had, which is then the step's (Landed).
  bool landed = false;
  auto placeAt = [&](TVelqorimKeyPath& Path) {
    if (GetIndexPosition(SessionID, RecordID, RecordBuffer, &Path)) return true;
    Path.Clear();
    std::vector<uint8_t> key = FKeyRef->AllocShortKeyBuffer();
    FKeyRef->MakeShortKeyFromRecordBuffer(RecordBuffer, key.data());
    landed = Root(SessionID, 20124)->FindNeighbour(SessionID, key.data(), AsBytes(RecordID), GoForward, Path);
    return landed;
  };
  if (Restart || !info.Started) {
    // RecordID and RecordBuffer are inputs only when a walk starts without Restart; once started,
    // it goes by its own position.
    current.Clear();
    if (StartScanCondition != nullptr) {
      if (!FindKeyCondition(SessionID, GoForward, *StartScanCondition, StartScanCondition->PartialCompare, current))
        return false;
      if (!Restart) {
        TVelqorimKeyPath own;
        if (!placeAt(own)) return false;
        // The walk starts at whichever lies further on, the caller's record or the first match.
        // With the first match at entry 4 of a leaf, a record at 6 is kept and the step below
        // gives 7; a record at 1 is replaced by entry 3, so that the step gives 4.
        const int c = own.Compare(current);
        if (GoForward ? c >= 0 : c <= 0) {
          current.Assign(own);
        } else {
          // The position is now the one before the match, so the common step must not be left out.
          landed = false;
          if (!NextPosition(SessionID, current, !GoForward))
            current.Clear();  // the first match is the index's first entry: step onto it below
        }
      }
    } else if (Restart) {
      auto root = Root(SessionID, 20121);
      if (!(GoForward ? root->GetFirstPosition(SessionID, current) : root->GetLastPosition(SessionID, current)))
        return false;
    } else if (!placeAt(current)) {
      return false;
    }
    // Needs a whole-value equality with no separate end condition: entries with one key are
    // neighbours, so the first different key ends the walk.
    info.OneKey = StartScanCondition != nullptr && StartScanCondition->Condition == scEqual &&
                  !StartScanCondition->PartialCompare &&
                  (EndScanCondition == nullptr || EndScanCondition == StartScanCondition);
    if (!info.Started && StartScanCondition != nullptr && !info.OneKey) {
      const TABSScanSearchCondition& end = EndScanCondition != nullptr ? *EndScanCondition : *StartScanCondition;
      info.EndPosition = std::make_unique<TVelqorimKeyPath>();
      // The end lies on the far side, so the search direction is turned round: a forward walk
      // needs the last match. Without an end condition the start condition bounds both sides.
      if (!FindKeyCondition(SessionID, !GoForward, end, StartScanCondition->PartialCompare, *info.EndPosition))
        return false;
    }
  }
  // A restart already stands on its first entry and a landed position is itself the next one; a
  // step here would skip it.
  if (!Restart && !landed) {
    if (current.Count == 0) {
      // Stepping back from the index's first match left no position: the match itself comes next.
      if (!FindKeyCondition(SessionID, GoForward, *StartScanCondition, StartScanCondition->PartialCompare, current))
        return false;
    } else if (!NextPosition(SessionID, current, GoForward)) {
      return false;
    }
  }
  if (info.EndPosition != nullptr) {
    // Equal positions pass, so the end entry itself is still delivered.
    const int c = current.Compare(*info.EndPosition);
    if (GoForward ? c > 0 : c < 0) return false;
  }
  if (info.OneKey && !EntryHasKey(SessionID, *StartScanCondition, current)) return false;
  // The entry's key comes with its reference, for CheckFoundRecord.
  RecordID = ReferenceAt(SessionID, current, &info.EntryKey);
  if (!info.Started) {
    info.GoForward = GoForward;
    info.Started = true;
  }
  return true;
}

// Uses full keys, so values that the short key cuts are compared whole. UpdateRecord and
// CanUpdateRecord take 0 as proof that the index need not change.
int TVelqorimBTreeRecordIndex::CompareRecordBuffersByIndex(const uint8_t* Buffer1, const uint8_t* Buffer2,
                                                           int IndexFieldCount) {
  TCompareScope scope(*FKeyRef);
  std::vector<uint8_t> key1 = FKeyRef->AllocFullKeyBuffer(), key2 = FKeyRef->AllocFullKeyBuffer();
  FKeyRef->MakeFullKeyFromRecordBuffer(Buffer1, key1.data());
  FKeyRef->MakeFullKeyFromRecordBuffer(Buffer2, key2.data());
  // A larger count than the index has just means all its columns.
  FKeyRef->CompareFieldCount = std::min(IndexFieldCount, FKeyRef->PartCount());
  return FKeyRef->CompareFullKeys(key1.data(), key2.data());
}

int64_t TVelqorimBTreeRecordIndex::GetApproxRangeRecordCount(int SessionID, int64_t TableRecordCount,
                                                             TABSScanSearchCondition* RangeCondition1,
                                                             TABSScanSearchCondition* RangeCondition2) {
  // Called only for its error when there is no tree; the page goes back at once.
  Root(SessionID, 20125);
  const bool firstIsLower = CompareConditions(*RangeCondition1, *RangeCondition2) < 0;
  TABSScanSearchCondition& lower = firstIsLower ? *RangeCondition1 : *RangeCondition2;
  TABSScanSearchCondition& upper = firstIsLower ? *RangeCondition2 : *RangeCondition1;
  TABSScanSearchCondition upperWithLowerCount;
  upperWithLowerCount.Assign(upper);
  // Both bounds are compared over the same columns. The change is made on a copy because the
  // condition belongs to the caller.
  upperWithLowerCount.KeyFieldCount = lower.KeyFieldCount;
  TVelqorimKeyPath p1, p2;
  if (!FindKeyCondition(SessionID, true, lower, false, p1)) return 0;
  if (!FindKeyCondition(SessionID, false, upperWithLowerCount, false, p2)) return 0;
  // The results are used as shares of 1: places 0.25 and 0.40 in a table of 10000 records give
  // about 1500.
  const double share = p2.GetApproxRecNoInPercents() - p1.GetApproxRecNoInPercents();
  const double estimate = std::nearbyint(share * static_cast<double>(TableRecordCount));
  // For an empty range the upper place can lie before the lower one, and the negative difference
  // becomes 0.
  return std::clamp<int64_t>(static_cast<int64_t>(estimate), 0, TableRecordCount);
}

// Returns the part of the index between the bounds, from 0 to 1, whichever order the two
// conditions come in. Where places are exact, 200 entries with 50 before the range and its last
// match as the 80th give 80/200 - 50/200 = 0.15.
double TVelqorimBTreeRecordIndex::GetApproxRangeShare(int SessionID, TABSScanSearchCondition* Lower,
                                                      TABSScanSearchCondition* Upper) {
  // A child that holds no more than this share of the index places a bound
  // closely enough: the estimate stops above the leaves of a large index.
  constexpr double CloseEnough = 1.0 / 128;
  const std::unique_ptr<TVelqorimBTreePage> root = Root(SessionID, 20125);
  const bool firstIsLower = CompareConditions(*Lower, *Upper) < 0;
  const TABSScanSearchCondition& lower = firstIsLower ? *Lower : *Upper;
  const TABSScanSearchCondition& upper = firstIsLower ? *Upper : *Lower;
  // Both over the lower bound's columns.
  auto place = [&](const TABSScanSearchCondition& Condition, bool First) {
    // Opened anew for each bound, so narrowing the columns for one does not outlast its search.
    TCompareScope scope(*FKeyRef);
    FKeyRef->CompareFieldCount = lower.KeyFieldCount;
    std::vector<uint8_t> key = FKeyRef->AllocShortKeyBuffer();
    FKeyRef->MakeShortKeyFromRecordBuffer(Condition.KeyRecordBuffer, key.data());
    return root->ApproxPlace(SessionID, First, key.data(), Condition.Condition, CloseEnough);
  };
  return std::clamp(place(upper, false) - place(lower, true), 0.0, 1.0);
}

bool TVelqorimBTreeRecordIndex::CanInsertRecord(int SessionID, const uint8_t* RecordBuffer) {
  auto root = Root(SessionID, 20126);
  // Cleared before the early return too, so an index without a unique rule keeps no hint from an
  // earlier check.
  FInsertHint.LeafPageNo = -1;
  if (!IndexDef->Primary && !IndexDef->Unique) return true;
  std::vector<uint8_t> key = FKeyRef->AllocShortKeyBuffer();
  FKeyRef->MakeShortKeyFromRecordBuffer(RecordBuffer, key.data());
  TVelqorimKeyPath path;
  int32_t leaf = -1;
  // Any entry with an equal key refuses the record, whichever record it belongs to. When there is
  // none, leaf receives the last leaf looked at, which is where the key would most likely go.
  if (root->FindByCondition(SessionID, true, key.data(), scEqual, path, &leaf)) return false;
  FInsertHint = {SessionID, leaf, std::move(key)};
  return true;
}

bool TVelqorimBTreeRecordIndex::CanUpdateRecord(int SessionID, const uint8_t* OldRecordBuffer,
                                                const uint8_t* NewRecordBuffer) {
  // An unchanged key must be let through here: the check below would find the record's own entry
  // and report a duplicate.
  if (CompareRecordBuffersByIndex(OldRecordBuffer, NewRecordBuffer, FKeyRef->PartCount()) == 0) return true;
  return CanInsertRecord(SessionID, NewRecordBuffer);
}

// An upper estimate, not an exact count: it leaves out the page header and counts 4 bytes per
// reference, as in a node. With 4000 data bytes and a 16-byte key it gives 4000 / 20 = 200.
int TVelqorimBTreeRecordIndex::GetMaxEntriesPerPage() {
  return IndexManager->GetPageManager(*this)->PageDataSize() / (FKeyRef->ShortKeySize + 4);
}

void TVelqorimBTreeRecordIndex::GetRecordIDByIndexPosition(int SessionID, TObject* IndexPos,
                                                           TABSPageItemID& RecordID) {
  const auto& path = static_cast<const TVelqorimKeyPath&>(*IndexPos);
  auto page = Root(SessionID, 20124);
  // Follows the entry numbers from the root and ignores the page numbers in the path, so only
  // EntryNo has to be right at each level. A path that ends above the leaves raises 20068.
  for (int level = 0; level < path.Count; ++level) {
    const int entry = path.Items[level].EntryNo;
    if (page->IsLeaf()) {
      std::memcpy(&RecordID, page->GetPReference(entry), sizeof RecordID);
      return;
    }
    page = page->GetIndexPage(SessionID, page->ChildPageNo(entry));
  }
  throw EABSException(20068, "Index error: invalid position");
}

// Returns quietly when the tree is sound; the path only serves the descent and is dropped.
void TVelqorimBTreeRecordIndex::CheckIntegrity(int SessionID) {
  TVelqorimKeyPath path;
  Root(SessionID, 20124)->CheckIntegrity(SessionID, path);
}
