// Navigation and searches of an open table: stepping a cursor's view, counts
// and record numbers under filters, ranges and distinct mode, Locate and
// FindKey. A scan turns the cursor's restrictions and an optional search into
// index scan conditions, intersects them per index (a contradiction ends the
// scan before any record is read), picks the cheapest access path, runs it
// and checks on each record what the index cannot decide.

#include <algorithm>
#include <cstring>

#include "db/storage/VelqorimBaseEngine.h"
#include "db/storage/VelqorimPage.h"
#include "db/storage/VelqorimSafeInt.h"
#include "db/support/DAZExcept.h"
#include "db/support/DAZMemory.h"

namespace {

int SessionIdOf(const TVelqorimCursor& Cursor) { return Cursor.Session != nullptr ? Cursor.Session->SessionID : 0; }

bool IsKeyCondition(const TABSScanSearchCondition& C) { return C.Expression == nullptr && C.IndexID != -1; }

// The condition that a key of Cursor's index compare to Buffer's (over
// KeyFieldCount columns) as Condition says; Buffer stays the caller's.
void MakeKeyCondition(TVelqorimCursor& Cursor, uint8_t* Buffer, int KeyFieldCount, TABSSearchCondition Condition,
                      TABSScanSearchCondition& Into) {
  Into.IndexID = Cursor.IndexID;
  Into.KeyRecordBuffer = Buffer;
  Into.KeyRecordBufferSize = Cursor.KeyBufferSize;
  Into.KeyFieldCount = KeyFieldCount;
  Into.Condition = Condition;
}

// The conditions of Cursor's range on its index, its start's and its end's
// where it has them, into Into (their key buffers stay the range's): how many.
int RangeConditions(TVelqorimCursor& Cursor, TABSScanSearchCondition (&Into)[2]) {
  int n = 0;
  if (Cursor.RangeStartBuffer != nullptr)
    MakeKeyCondition(Cursor, Cursor.RangeStartBuffer, Cursor.RangeStartKeyFieldCount,
                     Cursor.RangeStartExclusive ? scGreater : scGreaterEqual, Into[n++]);
  if (Cursor.RangeEndBuffer != nullptr)
    MakeKeyCondition(Cursor, Cursor.RangeEndBuffer, Cursor.RangeEndKeyFieldCount,
                     Cursor.RangeEndExclusive ? scLower : scLowerEqual, Into[n++]);
  return n;
}

// Saves the cursor position and puts it back unless told the search succeeded.
class TSavedPosition {
 public:
  explicit TSavedPosition(TVelqorimCursor& Cursor) : FCursor(Cursor), FPos(Cursor.SavePosition()) {}
  ~TSavedPosition() {
    if (!FKeep) FCursor.RestorePosition(FPos);
    TABSMemBlock release(FPos);
  }
  void Keep() { FKeep = true; }

 private:
  TVelqorimCursor& FCursor;
  void* FPos;
  bool FKeep = false;
};

// Takes the chosen conditions out of their expressions for the scan and puts
// them back on every path out.
class TExtractedConditions {
 public:
  TExtractedConditions(TABSScanSearchConditionArray& List, int Start, int End) : FList(List), FStart(Start), FEnd(End) {
    FList.ExtractChosenConditionsFromExpressions(Start, End);
  }
  ~TExtractedConditions() { FList.ReturnExtractedConditionsToExpressions(FStart, FEnd); }

 private:
  TABSScanSearchConditionArray& FList;
  int FStart, FEnd;
};

}  // namespace

int TVelqorimTableData::CompareByIndex(int IndexID, const uint8_t* RecordBuffer, const uint8_t* KeyBuffer,
                                       int KeyFieldCount) {
  return IndexManager->OpenIndex(IndexID)->CompareRecordBuffersByIndex(RecordBuffer, KeyBuffer, KeyFieldCount);
}

void TVelqorimTableData::ReadRecord(int SessionID, TABSNavigationInfo& NavigationInfo, int TableState,
                                    TABSIndexPositionCache* IndexPositionCache) {
  if (!RecordManager) throw EABSException(10015, "Nil pointer occured");
  if (!IndexManager) throw EABSException(10380, "Nil pointer occured");
  if (NavigationInfo.RecordBuffer == nullptr) throw EABSException(10016, "Nil pointer occured");
  if (NavigationInfo.IndexID != -1 && NavigationInfo.GetRecordMode != grmCurrent)
    IndexManager->GetRecordBuffer(SessionID, NavigationInfo, IndexPositionCache, TableState);
  else
    RecordManager->GetRecordBuffer(SessionID, NavigationInfo);
}

bool TVelqorimTableData::IsRecordInRange(TVelqorimCursor& Cursor, const uint8_t* RecordBuffer) {
  if (Cursor.RangeStartBuffer != nullptr) {
    const int c = CompareByIndex(Cursor.IndexID, RecordBuffer, Cursor.RangeStartBuffer, Cursor.RangeStartKeyFieldCount);
    if (Cursor.RangeStartExclusive ? c <= 0 : c < 0) return false;
  }
  if (Cursor.RangeEndBuffer != nullptr) {
    const int c = CompareByIndex(Cursor.IndexID, RecordBuffer, Cursor.RangeEndBuffer, Cursor.RangeEndKeyFieldCount);
    if (Cursor.RangeEndExclusive ? c >= 0 : c > 0) return false;
  }
  return true;
}

bool TVelqorimTableData::IsRecordAccepted(TVelqorimCursor& Cursor) {
  const uint8_t* record = Cursor.CurrentRecordBuffer;
  if (!IsRecordInRange(Cursor, record)) return false;
  for (TABSBaseExpression* e : {Cursor.FilterExpression, Cursor.SQLFilterExpression})
    if (e != nullptr && !(EvaluateExpression && EvaluateExpression(e, record, Cursor))) return false;
  if (Cursor.FilterRecord && !Cursor.FilterRecord(Cursor.CurrentRecordBuffer, Cursor.Dataset)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Conditions

void TVelqorimTableData::BuildScanConditions(TVelqorimCursor& Cursor, TABSScanSearchConditionArray& List,
                                             bool GoForward, TABSBaseExpression* Expression,
                                             TABSScanSearchCondition* KeyCondition) {
  if (KeyCondition != nullptr) {
    if (KeyCondition->IndexID == -1)
      throw EABSException(20258,
                          "No active index is set for Key search. Set Table.IndexName to the index on search fields.");
    List.AddCondition(*KeyCondition);
  }
  for (TABSBaseExpression* e : {Expression, Cursor.FilterExpression, Cursor.SQLFilterExpression})
    if (e != nullptr) List.AddExpression(e);
  TABSScanSearchCondition ends[2] = {TABSScanSearchCondition(true), TABSScanSearchCondition(true)};
  for (int i = 0, n = RangeConditions(Cursor, ends); i < n; ++i) List.AddCondition(ends[i]);
  if (Cursor.IsDistinctApplied() && !Cursor.FirstPosition && !Cursor.LastPosition &&
      Cursor.DistinctRecordBuffer != nullptr) {
    TABSScanSearchCondition c(true);
    MakeKeyCondition(Cursor, Cursor.DistinctRecordBuffer, Cursor.DistinctFieldCount, GoForward ? scGreater : scLower, c);
    List.AddCondition(c);
  }
  List.CreateIndexScanConditionsFromExpressions(IndexManager->IndexDefs, SessionIdOf(Cursor));
}

namespace {
// A planner's prices, in rows of a walk of the whole table (a record read in
// its page's order, its filter evaluated): a row read through an index range
// (the step in the index, the look-up of its record, its filter) costs about
// three, and a page read from the file rather than the cache a hundred
// (SELECTs and UPDATEs of ranges of a hundredth to nine tenths of a table of
// 100,000 rows of 20, 80 and 220 bytes, in memory and on a file).
constexpr double IndexRowCost = 3;
constexpr double PageReadCost = 100;
}  // namespace

double TVelqorimTableData::RangeCostAgainstWalk(TVelqorimCursor& Cursor) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  const int64_t count = RecordManager->RecordCount;
  if (count <= 0) return 0;
  if (Cursor.IndexID == -1 || !Cursor.IsRangeApplied()) return 1;
  TABSScanSearchCondition ends[2] = {TABSScanSearchCondition(true), TABSScanSearchCondition(true)};
  const int bounds = RangeConditions(Cursor, ends);
  TVelqorimIndex* index = IndexManager->OpenIndex(Cursor.IndexID);
  if (index == nullptr) throw EABSException(20058, "Pointer is nil");
  // One bound stands for both ends: the index's other end closes the range.
  const double n = static_cast<double>(count) * index->GetApproxRangeShare(SessionIdOf(Cursor), &ends[0], &ends[bounds - 1]);
  // Where the table's record pages outnumber the cache, the walk reads each
  // page from the file once (the cache keeps none for long), while the range,
  // going from page to page in its key's order, reads one for each of its
  // rows whose page the cache does not hold.
  int64_t pages = 0, cached = 0;
  RecordPages(count, pages, cached);
  const double missed = pages > cached ? 1 - static_cast<double>(cached) / static_cast<double>(pages) : 0;
  const double range = n * (IndexRowCost + missed * PageReadCost);
  const double walk = static_cast<double>(count) + (missed > 0 ? static_cast<double>(pages) * PageReadCost : 0);
  return range / walk;
}

namespace {

bool CanIntersect(const TABSScanSearchCondition& A, const TABSScanSearchCondition& B) {
  auto strict = [](TABSSearchCondition c) { return c == scLower || c == scGreater; };
  if (A.Condition == scEqual && strict(B.Condition)) return A.KeyFieldCount >= B.KeyFieldCount;
  if (B.Condition == scEqual && strict(A.Condition)) return B.KeyFieldCount >= A.KeyFieldCount;
  return true;
}

enum class TKeep { Nothing, Empty, A, B, Shorter, Longer };

// What the intersection of A and B keeps, by the kinds of both and the
// comparison c of A's key with B's over the shorter key.
TKeep IntersectionRule(TABSSearchCondition A, TABSSearchCondition B, int c, bool AIsShort, bool AIsLong,
                       bool BIsShort, bool BIsLong, bool SameLength, bool& MakeEqual) {
  MakeEqual = false;
  switch (A) {
    case scEqual:
      switch (B) {
        case scEqual: return c == 0 ? TKeep::Longer : TKeep::Empty;
        case scLower: return c < 0 ? TKeep::A : TKeep::Empty;
        case scGreater: return c > 0 ? TKeep::A : TKeep::Empty;
        case scLowerEqual: return c > 0 ? TKeep::Empty : (c < 0 || AIsLong) ? TKeep::A : TKeep::Nothing;
        case scGreaterEqual: return c < 0 ? TKeep::Empty : (c > 0 || AIsLong) ? TKeep::A : TKeep::Nothing;
        default: return TKeep::Nothing;
      }
    case scLower:
      switch (B) {
        case scEqual: return c > 0 ? TKeep::B : TKeep::Empty;
        case scLower: return c < 0 ? TKeep::A : c == 0 ? TKeep::Shorter : TKeep::B;
        case scGreater: return c <= 0 ? TKeep::Empty : TKeep::Nothing;
        case scLowerEqual: return c <= 0 ? TKeep::A : TKeep::B;
        case scGreaterEqual: return (c < 0 || (c == 0 && AIsShort)) ? TKeep::Empty : TKeep::Nothing;
        default: return TKeep::Nothing;
      }
    case scGreater:
      switch (B) {
        case scEqual: return c < 0 ? TKeep::B : TKeep::Empty;
        case scLower: return c >= 0 ? TKeep::Empty : TKeep::Nothing;
        case scGreater: return c > 0 ? TKeep::A : c < 0 ? TKeep::B : TKeep::Shorter;
        case scLowerEqual: return (c > 0 || (c == 0 && AIsShort)) ? TKeep::Empty : TKeep::Nothing;
        case scGreaterEqual: return c >= 0 ? TKeep::A : TKeep::B;
        default: return TKeep::Nothing;
      }
    case scLowerEqual:
      switch (B) {
        case scEqual: return c < 0 ? TKeep::Empty : (c > 0 || BIsLong) ? TKeep::B : TKeep::Nothing;
        case scLower: return c < 0 ? TKeep::A : c > 0 ? TKeep::B : TKeep::Nothing;
        case scGreater: return (c < 0 || (c == 0 && BIsShort)) ? TKeep::Empty : TKeep::Nothing;
        case scLowerEqual: return c < 0 ? TKeep::A : c == 0 ? TKeep::Longer : TKeep::B;
        case scGreaterEqual:
          if (c < 0) return TKeep::Empty;
          if (c == 0 && SameLength) {
            MakeEqual = true;
            return TKeep::Longer;
          }
          return TKeep::Nothing;
        default: return TKeep::Nothing;
      }
    case scGreaterEqual:
      switch (B) {
        case scEqual: return c > 0 ? TKeep::Empty : (c < 0 || BIsLong) ? TKeep::B : TKeep::Nothing;
        case scLower: return (c > 0 || (c == 0 && BIsShort)) ? TKeep::Empty : TKeep::Nothing;
        case scGreater: return c <= 0 ? TKeep::B : TKeep::A;
        case scLowerEqual:
          if (c > 0) return TKeep::Empty;
          if (c == 0 && SameLength) {
            MakeEqual = true;
            return TKeep::Longer;
          }
          return TKeep::Nothing;
        case scGreaterEqual: return c > 0 ? TKeep::A : c < 0 ? TKeep::B : TKeep::Longer;
        default: return TKeep::Nothing;
      }
    default:
      return TKeep::Nothing;
  }
}

}  // namespace

bool TVelqorimTableData::CombineScanConditions(TABSScanSearchConditionArray& List) {
  std::vector<int> indexIds;
  for (const auto& c : List.Items)
    if (IsKeyCondition(*c) && std::find(indexIds.begin(), indexIds.end(), c->IndexID) == indexIds.end())
      indexIds.push_back(c->IndexID);
  TABSScanSearchConditionArray combined;
  for (int indexId : indexIds) {
    for (const auto& j : List.Items) {
      if (!IsKeyCondition(*j) || j->IndexID != indexId) continue;
      bool changedAny = false;
      for (auto& k : combined.Items) {
        if (k->IndexID != indexId || !CanIntersect(*k, *j)) continue;
        if (k->Condition == scNone || j->Condition == scNone) continue;
        const int n = std::min(k->KeyFieldCount, j->KeyFieldCount), m = std::max(k->KeyFieldCount, j->KeyFieldCount);
        const int c = CompareByIndex(indexId, k->KeyRecordBuffer, j->KeyRecordBuffer, n);
        bool makeEqual = false;
        const TKeep keep = IntersectionRule(k->Condition, j->Condition, c, k->KeyFieldCount == n,
                                            k->KeyFieldCount == m, j->KeyFieldCount == n, j->KeyFieldCount == m,
                                            n == m, makeEqual);
        const TABSScanSearchCondition* kept = nullptr;
        switch (keep) {
          case TKeep::Empty: return false;
          case TKeep::Nothing: break;
          case TKeep::A: kept = k.get(); break;
          case TKeep::B: kept = j.get(); break;
          case TKeep::Shorter: kept = k->KeyFieldCount == n ? k.get() : j.get(); break;
          case TKeep::Longer: kept = k->KeyFieldCount == m ? k.get() : j.get(); break;
        }
        if (kept == nullptr) continue;
        if (kept != k.get()) k->Assign(*kept);
        if (makeEqual) k->Condition = scEqual;
        changedAny = true;
      }
      if (!changedAny) combined.AddCondition(*j);
    }
  }
  // One copy of equal conditions (a filter and a range may say the same).
  for (int a = 0; a < combined.Count(); ++a)
    for (int b = combined.Count() - 1; b > a; --b) {
      const auto &x = combined[a], &y = combined[b];
      if (x.IndexID == y.IndexID && x.Condition == y.Condition && x.Condition != scNone &&
          x.KeyFieldCount == y.KeyFieldCount &&
          CompareByIndex(x.IndexID, x.KeyRecordBuffer, y.KeyRecordBuffer, x.KeyFieldCount) == 0)
        combined.Delete(b);
    }
  for (const auto& c : List.Items)
    if (!IsKeyCondition(*c)) combined.Items.push_back(std::make_unique<TABSScanSearchCondition>(false)), combined.Items.back()->Assign(*c);
  List.Items = std::move(combined.Items);
  return true;
}

bool TVelqorimTableData::HasResidualConditions(TABSScanSearchConditionArray& List, int Start, bool HasRecordFilter,
                                               int End) {
  if (HasRecordFilter) return true;
  for (int i = 0; i < List.Count(); ++i) {
    if (i == Start || i == End) continue;
    const auto& c = List[i];
    if (c.CreatedFromExpression) continue;
    if (c.Expression == nullptr && c.IndexID == -1) continue;
    return true;
  }
  return false;
}

void TVelqorimTableData::ChooseScan(int SessionID, TABSScanSearchConditionArray& List, int& Start, int& End,
                                    bool HasRecordFilter, bool GoForward, TABSPageItemID CurrentRecordID,
                                    int CursorIndexID) {
  Start = End = -1;
  const TVelqorimFieldDefs& fields = FieldManager->FieldDefs;
  auto isSelective = [&](int IndexID) {
    const TVelqorimIndexDef* d = IndexManager->IndexDefs.GetIndexDefByObjectId(IndexID);
    if (d == nullptr || d->ColumnCount() == 0) return false;
    if (d->Unique || d->Primary) return true;
    const TVelqorimFieldDef* f = fields.GetFieldDefByName(d->GetIndexColumn(0).FieldName);
    return f != nullptr && IsAutoincAdvancedFieldType(f->AdvancedFieldType);
  };
  // The obvious path: an equality on a selective one-column index, or the only key condition on the cursor's index.
  int keyCount = 0, onlyKey = -1;
  for (int i = 0; i < List.Count() && Start < 0; ++i) {
    const auto& c = List[i];
    if (!IsKeyCondition(c)) continue;
    ++keyCount;
    onlyKey = i;
    if (c.Condition == scEqual && isSelective(c.IndexID) && IndexManager->IndexDefs.GetIndexColumnCountByObjectId(c.IndexID) == 1)
      Start = i;
  }
  if (Start < 0 && keyCount == 1 && List[onlyKey].IndexID == CursorIndexID) Start = onlyKey;
  if (Start < 0) {
    // The cheapest path by estimated pages read.
    const double R = fields.GetDiskRecordBufferSize();
    const double P = PageManager != nullptr ? PageManager->PageDataSize() : 0;
    const int64_t count = RecordManager->RecordCount;
    double best = static_cast<double>(count);
    for (int i = 0; i < List.Count(); ++i) {
      if (!IsKeyCondition(List[i])) continue;
      const int next = i + 1 < List.Count() && IsKeyCondition(List[i + 1]) && List[i + 1].IndexID == List[i].IndexID ? i + 1 : -1;
      TVelqorimIndex* index = IndexManager->OpenIndex(List[i].IndexID);
      if (index == nullptr) throw EABSException(20058, "Pointer is nil");
      const double n = static_cast<double>(
          index->GetApproxRangeRecordCount(SessionID, count, &List[i], next >= 0 ? &List[next] : &List[i]));
      double E = 6;
      const TVelqorimIndexDef* d = IndexManager->IndexDefs.GetIndexDefByObjectId(List[i].IndexID);
      for (int col = 0; d != nullptr && col < d->ColumnCount(); ++col)
        if (const TVelqorimFieldDef* f = fields.GetFieldDefByName(d->GetIndexColumn(col).FieldName))
          E += std::min(f->MemoryDataSize, std::max(d->GetIndexColumn(col).MaxIndexedSize, 1));
      double cost = 0;
      if (P > 0) {
        const bool otherIndex = CursorIndexID != -1 && List[i].IndexID != CursorIndexID;
        cost = n * E / P;
        if (HasResidualConditions(List, i, HasRecordFilter, next) || otherIndex) cost += n * R / P;
        if (otherIndex) cost += n * E / P;
      }
      if (cost < best) {
        best = cost;
        Start = i;
        End = next;
      }
      if (next >= 0) ++i;
    }
    if (Start >= 0 && P > 0) {
      const double r = static_cast<double>(count - RecordManager->GetApproximateRecNo(SessionID, CurrentRecordID));
      const double walk = CursorIndexID == -1 ? r * R / P : r;
      if (walk < best) Start = End = -1;
    }
  }
  if (Start >= 0 && End >= 0) {
    TVelqorimIndex* index = IndexManager->OpenIndex(List[Start].IndexID);
    if (index == nullptr) throw EABSException(20273, "Pointer is nil");
    const bool startIsLower = index->CompareConditions(List[Start], List[End]) < 0;
    if (startIsLower != GoForward) std::swap(Start, End);
  }
}

bool TVelqorimTableData::NullKeyRejected(const TABSScanSearchCondition* Condition, const uint8_t* RecordBuffer) {
  if (Condition == nullptr || !Condition->CreatedFromExpression || Condition->KeyRecordBuffer == nullptr) return false;
  const TVelqorimIndexDef* index = IndexManager->IndexDefs.GetIndexDefByObjectId(Condition->IndexID);
  if (index == nullptr) return false;
  const TVelqorimFieldDefs& fields = FieldManager->FieldDefs;
  for (int j = 0; j < Condition->KeyFieldCount && j < index->ColumnCount(); ++j) {
    const int f = fields.GetDefNumberByName(index->GetIndexColumn(j).FieldName);
    if (f >= 0 && GetBitInBuffer(f, RecordBuffer) && !GetBitInBuffer(f, Condition->KeyRecordBuffer)) return true;
  }
  return false;
}

bool TVelqorimTableData::RecordMatchesScanCondition(const TABSScanSearchCondition& Condition,
                                                    const uint8_t* RecordBuffer) {
  const int c = CompareByIndex(Condition.IndexID, RecordBuffer, Condition.KeyRecordBuffer, Condition.KeyFieldCount);
  switch (Condition.Condition) {
    case scEqual: return c == 0;
    case scLower: return c < 0;
    case scGreater: return c > 0;
    case scLowerEqual: return c <= 0;
    case scGreaterEqual: return c >= 0;
    default: return false;
  }
}

bool TVelqorimTableData::RecordMatchesConditions(TABSScanSearchConditionArray& List, int Start,
                                                 const uint8_t* RecordBuffer, TABSPageItemID RecordID,
                                                 TVelqorimCursor& Cursor, int End) {
  for (int i = 0; i < List.Count(); ++i) {
    if (i == Start || i == End) continue;
    const auto& c = List[i];
    if (IsKeyCondition(c)) {
      if (!RecordMatchesScanCondition(c, RecordBuffer)) return false;
    } else if (c.Expression != nullptr) {
      if (!(EvaluateExpression && EvaluateExpression(c.Expression, RecordBuffer, Cursor))) return false;
    }
  }
  if (!Cursor.FilterRecord) return true;
  // The dataset's filter sees a record buffer of its own cursor, record id included.
  TABSMemBlock buffer(Cursor.AllocateRecordBuffer());
  std::memcpy(buffer.Get(), RecordBuffer, RecordManager->RecordBufferSize);
  std::memcpy(buffer.Bytes() + Cursor.BookmarkOffset, &RecordID, sizeof RecordID);
  const bool accepted = Cursor.FilterRecord(buffer.Bytes(), Cursor.Dataset);
  ClearBlobsCacheInRecordBuffer(buffer.Bytes());
  return accepted;
}

// ---------------------------------------------------------------------------
// Running a scan

namespace {

// An index position object, freed by its index on every path out.
class TIndexPosition {
 public:
  explicit TIndexPosition(TVelqorimIndex* Index) : FIndex(Index), FPos(Index->CreateIndexPosition()) {}
  ~TIndexPosition() { FIndex->FreeIndexPosition(FPos); }
  TIndexPosition(const TIndexPosition&) = delete;
  TIndexPosition& operator=(const TIndexPosition&) = delete;
  TObject* Get() const { return FPos; }

 private:
  TVelqorimIndex* FIndex;
  TObject* FPos;
};

// The bytes of a range's conditions: two walks with equal ones cover the same entries.
std::vector<uint8_t> RangeFingerprint(const TABSScanSearchCondition* Start, const TABSScanSearchCondition* End) {
  std::vector<uint8_t> bytes;
  for (const TABSScanSearchCondition* c : {Start, End}) {
    if (c == nullptr) {
      bytes.push_back(0);
      continue;
    }
    const int32_t head[] = {1, static_cast<int32_t>(c->Condition), c->IndexID, c->KeyFieldCount,
                            c->PartialCompare ? 1 : 0, c->KeyRecordBuffer ? c->KeyRecordBufferSize : 0};
    const auto* h = reinterpret_cast<const uint8_t*>(head);
    bytes.insert(bytes.end(), h, h + sizeof head);
    if (c->KeyRecordBuffer && c->KeyRecordBufferSize > 0)
      bytes.insert(bytes.end(), c->KeyRecordBuffer, c->KeyRecordBuffer + c->KeyRecordBufferSize);
  }
  return bytes;
}

class TSearchInfo {
 public:
  explicit TSearchInfo(TVelqorimIndex* Index) : FIndex(Index), FInfo(Index->CreateSearchInfo()) {}
  ~TSearchInfo() { FIndex->FreeSearchInfo(FInfo); }
  TSearchInfo(const TSearchInfo&) = delete;
  TSearchInfo& operator=(const TSearchInfo&) = delete;
  void* Get() const { return FInfo; }

 private:
  TVelqorimIndex* FIndex;
  void* FInfo;
};

}  // namespace

void TVelqorimTableData::InitRecordBitmap(TVelqorimCursor& Cursor, TVelqorimRecordBitmap& Bitmap) {
  Bitmap.Clear();
  Bitmap.TableState = RecordManager->TableState;
  Bitmap.IndexBased = Cursor.IndexID != -1;
}

bool TVelqorimTableData::FindRecordInBitmap(TVelqorimCursor& Cursor, TVelqorimRecordBitmap& Bitmap,
                                            TABSPageItemID& RecordID, bool GoForward, bool Restart) {
  if (!Bitmap.IndexBased) return Bitmap.FindRecord(Restart, GoForward, Cursor.CurrentRecordID, RecordID);
  TVelqorimIndex* index = IndexManager->OpenIndex(Cursor.IndexID);
  TIndexPosition current(index), found(index);
  if (!Restart) {
    TABSMemBlock buffer(MemoryManager().AllocMem(RecordManager->RecordBufferSize));
    TABSNavigationInfo nav;
    nav.RecordID = Cursor.CurrentRecordID;
    nav.RecordBuffer = buffer.Bytes();
    RecordManager->GetRecordBuffer(SessionIdOf(Cursor), nav);
    if (nav.GetRecordResult != grrOK ||
        !index->GetIndexPosition(SessionIdOf(Cursor), Cursor.CurrentRecordID, buffer.Bytes(), current.Get()))
      return false;
  }
  if (!Bitmap.FindRecord(Restart, GoForward, current.Get(), found.Get(), Cursor.IndexID)) return false;
  index->GetRecordIDByIndexPosition(SessionIdOf(Cursor), found.Get(), RecordID);
  return true;
}

bool TVelqorimTableData::RunScan(TVelqorimCursor& Cursor, TABSScanSearchConditionArray& List, int Start, int End,
                                 bool FillBitmap, TVelqorimRecordBitmap* Bitmap, TABSPageItemID& RecordID,
                                 bool GoForward, bool Restart, uint8_t* Into, bool* Delivered) {
  const int session = SessionIdOf(Cursor);
  TABSRangeScanCache& walk = Cursor.RangeScanCache;
  // A kept setup (List is the cache's) reads into the cache's buffer.
  const bool onSetup = walk.Setup.get() == &List;
  TABSMemBlock buffer(onSetup ? nullptr : MemoryManager().AllocMem(std::max(RecordManager->RecordBufferSize, 1)));
  if (onSetup) walk.Record.resize(static_cast<size_t>(std::max(RecordManager->RecordBufferSize, 1)));
  uint8_t* record = onSetup ? walk.Record.data() : buffer.Bytes();
  auto readById = [&](TABSPageItemID Id) {
    TABSNavigationInfo nav;
    nav.RecordID = Id;
    nav.RecordBuffer = record;
    RecordManager->GetRecordBuffer(session, nav);
    return nav.GetRecordResult == grrOK;
  };
  // Shows a qualifying record in the bitmap (by position in the cursor's index when index-based).
  auto show = [&](TABSPageItemID Id) {
    if (Bitmap == nullptr) return;
    if (!Bitmap->IndexBased) return Bitmap->ShowRecord(Id);
    TVelqorimIndex* index = IndexManager->OpenIndex(Cursor.IndexID);
    TIndexPosition pos(index);
    if (index->GetIndexPosition(session, Id, record, pos.Get())) Bitmap->ShowRecord(Cursor.IndexID, pos.Get());
  };
  const bool residual = HasResidualConditions(List, Start, static_cast<bool>(Cursor.FilterRecord), End);
  const size_t size = static_cast<size_t>(std::max(RecordManager->RecordBufferSize, 1));
  // The record the cursor stands on as this walk handed it out, when it did:
  // the walk goes on from its key and record id, whatever another change did
  // to the record since. In an index's order a row moved ahead of the walk
  // is met again at its new key; one moved behind it is not.
  const uint8_t* handed =
      Restart || Cursor.IndexID == -1 ? nullptr : walk.HandedAt(this, Cursor.CurrentRecordID, size);

  if (Start < 0) {
    // Walk the cursor's order, testing every record.
    TABSNavigationInfo nav;
    nav.IndexID = Cursor.IndexID;
    nav.RecordBuffer = record;
    nav.RecordID = Cursor.CurrentRecordID;
    nav.FirstPosition = Restart ? GoForward : Cursor.FirstPosition;
    nav.LastPosition = Restart ? !GoForward : Cursor.LastPosition;
    // Each step goes on from the key of the record read last.
    if (handed != nullptr && !nav.FirstPosition && !nav.LastPosition) {
      std::memcpy(record, handed, size);
      nav.FromKeyInBuffer = true;
    }
    bool found = false;
    for (;;) {
      nav.GetRecordMode = GoForward ? grmNext : grmPrior;
      const bool fromEnd = nav.FirstPosition || nav.LastPosition;
      ReadRecord(session, nav, RecordManager->TableState, &Cursor.IndexPositionCache);
      // Only the end of the rows (or an empty index) ends the walk; a step
      // that failed on the way leaves rows unread and must say so.
      if (nav.GetRecordResult == grrError && !fromEnd) throw EABSException(10026, "Cannot retrieve record");
      if (nav.GetRecordResult != grrOK) break;
      if (!RecordMatchesConditions(List, -1, record, nav.RecordID, Cursor, -1)) continue;
      show(nav.RecordID);
      found = true;
      RecordID = nav.RecordID;
      if (!FillBitmap) break;
    }
    return found;
  }
  if (Start >= List.Count())
    throw EABSException(10382, "Invalid condition number = %d, count = %d", {Start, List.Count()});
  TABSScanSearchCondition* startCondition = &List[Start];
  TABSScanSearchCondition* endCondition = End >= 0 ? &List[End] : nullptr;
  TVelqorimIndex* rangeIndex = IndexManager->OpenIndex(startCondition->IndexID);

  if (Cursor.IndexID != -1 && startCondition->IndexID == Cursor.IndexID) {
    // The range is in the cursor's order: the first qualifying entry is the
    // answer. A step that follows the cursor's last one over the same range
    // goes on from that record's entry; any other starts a new walk.
    // On a kept setup the range is the setup's by construction; otherwise
    // the conditions' bytes say whether it is the walk's.
    std::vector<uint8_t> range;
    if (!onSetup) range = RangeFingerprint(startCondition, endCondition);
    const bool sameRange = onSetup ? walk.WalkOnSetup : !walk.WalkOnSetup && walk.Range == range;
    const bool resume = !Restart && walk.SearchInfo && walk.Table == this && walk.IndexID == startCondition->IndexID &&
                        walk.SessionID == session && walk.TableState == RecordManager->TableState &&
                        walk.RecordID == Cursor.CurrentRecordID && walk.GoForward == GoForward && sameRange;
    std::shared_ptr<void> info = resume ? walk.SearchInfo : rangeIndex->CreateSharedSearchInfo();
    walk.SearchInfo.reset();
    std::unique_ptr<TSearchInfo> own;
    if (!info) own = std::make_unique<TSearchInfo>(rangeIndex);
    void* search = info ? info.get() : own->Get();
    TABSPageItemID id = Cursor.CurrentRecordID;
    // The record the cursor stands on, to go on from: as this walk handed it
    // out, or, on a place the walk did not hand out, as the file holds it.
    auto readCurrent = [&] {
      if (handed == nullptr) return readById(id);
      std::memcpy(record, handed, size);
      return true;
    };
    if (!Restart && !resume && !readCurrent()) return false;
    // Where nothing but the walk decides, the record found is read once,
    // straight into the caller's buffer (a read that fails writes nothing).
    // A walk that starts from the cursor's record finds its place by the
    // record just read, so it reads into its own buffer.
    const bool deliver = Into != nullptr && (Restart || resume) && !FillBitmap && !residual &&
                         !startCondition->CreatedFromExpression &&
                         (endCondition == nullptr || !endCondition->CreatedFromExpression);
    if (deliver) record = Into;
    bool restart = Restart, found = false;
    while (rangeIndex->FindRecord(session, restart, GoForward, startCondition, endCondition, record, id, search)) {
      restart = false;
      if (!readById(id)) continue;
      // The next call resumes from this record: it must be the one its entry says.
      rangeIndex->CheckFoundRecord(session, search, record);
      if (NullKeyRejected(startCondition, record) || NullKeyRejected(endCondition, record)) continue;
      if (residual && !RecordMatchesConditions(List, Start, record, id, Cursor, End)) continue;
      // Only a walk that fills the bitmap makes it active; bits shown by a
      // single step would never be read (the next filling starts afresh).
      if (FillBitmap) show(id);
      found = true;
      RecordID = id;
      if (!FillBitmap) break;
    }
    if (found && !FillBitmap) walk.Hand(this, RecordID, record, size);
    if (found && !FillBitmap && info) {
      walk.SearchInfo = std::move(info);
      walk.Table = this;
      walk.IndexID = startCondition->IndexID;
      walk.SessionID = session;
      walk.TableState = RecordManager->TableState;
      walk.RecordID = RecordID;
      walk.GoForward = GoForward;
      walk.Range = std::move(range);
      walk.WalkOnSetup = onSetup;
    }
    if (found && deliver && Delivered != nullptr) *Delivered = true;
    return found;
  }
  TSearchInfo search(rangeIndex);

  // The range is on another index than the cursor's order: walk it all and
  // keep the qualifying record that comes next in the cursor's order.
  const bool physical = Cursor.IndexID == -1;
  TVelqorimIndex* cursorIndex = physical ? nullptr : IndexManager->OpenIndex(Cursor.IndexID);
  std::unique_ptr<TIndexPosition> currentPos, bestPos, candidatePos;
  // The walk goes on from the handed-out record's entry while the file still
  // has it there; when another change deleted the record or moved its key
  // since, from its key and record id as handed out (Moved).
  std::vector<uint8_t> moved;
  if (!physical) {
    currentPos = std::make_unique<TIndexPosition>(cursorIndex);
    bestPos = std::make_unique<TIndexPosition>(cursorIndex);
    candidatePos = std::make_unique<TIndexPosition>(cursorIndex);
    if (!Restart) {
      const bool read = readById(Cursor.CurrentRecordID);
      const bool kept = read && (handed == nullptr || cursorIndex->CompareRecordBuffersByIndex(
                                                          record, handed, cursorIndex->IndexDef->ColumnCount()) == 0);
      const bool placed =
          kept && cursorIndex->GetIndexPosition(session, Cursor.CurrentRecordID, record, currentPos->Get());
      if (!placed && handed == nullptr)
        throw EABSException(read ? 10386 : 10387, "Cannot find record position in index %d, RecordID = %d %d",
                            {Cursor.IndexID, Cursor.CurrentRecordID.PageNo, int{Cursor.CurrentRecordID.PageItemNo}});
      if (!placed) moved.assign(handed, handed + size);
    }
  }
  // Where the candidate in record stands against the moved record in the cursor's order.
  auto againstMoved = [&](TABSPageItemID Id) {
    const int c = cursorIndex->CompareRecordBuffersByIndex(record, moved.data(), cursorIndex->IndexDef->ColumnCount());
    return c != 0 ? c : RecordManager->CompareRecordID(Id, Cursor.CurrentRecordID);
  };
  // This walk meets every record the filter lets through, so it keeps them
  // in the bitmap: on a restart, and on the first step after another change
  // of the table left the bitmap empty; the steps after it use the bitmap.
  const bool fill = Bitmap != nullptr && (Restart || (!FillBitmap && !Bitmap->Active));
  if (fill) {
    Bitmap->Clear();
    Bitmap->TableState = RecordManager->TableState;
    Bitmap->IndexBased = !physical;
  }
  const TVelqorimIndexDef* rangeDef = IndexManager->IndexDefs.GetIndexDefByObjectId(startCondition->IndexID);
  const bool uniqueProbe = physical && startCondition->Condition == scEqual && !startCondition->PartialCompare &&
                           rangeDef != nullptr && rangeDef->ColumnCount() == 1 && (Restart || GoForward);
  bool found = false, endedEarly = false;
  TABSPageItemID best{-1, 0}, id{-1, 0};
  bool restart = true;
  while (rangeIndex->FindRecord(session, restart, true, startCondition, endCondition, record, id, search.Get())) {
    restart = false;
    OtherOrderEntriesRead.fetch_add(1, std::memory_order_relaxed);
    if (!readById(id) || NullKeyRejected(startCondition, record) || NullKeyRejected(endCondition, record)) continue;
    if (residual && !RecordMatchesConditions(List, Start, record, id, Cursor, End)) continue;
    int beyond = 0, better = 0;
    if (physical) {
      beyond = Restart ? 1 : RecordManager->CompareRecordID(id, Cursor.CurrentRecordID);
      better = found ? RecordManager->CompareRecordID(id, best) : (GoForward ? -1 : 1);
    } else {
      if (!cursorIndex->GetIndexPosition(session, id, record, candidatePos->Get()))
        throw EABSException(10432, "Cannot find record position in index %d, RecordID = %d %d",
                            {Cursor.IndexID, id.PageNo, int{id.PageItemNo}});
      beyond = Restart          ? 1
               : !moved.empty() ? againstMoved(id)
                               : cursorIndex->CompareRecordPositionsInIndex(candidatePos->Get(), currentPos->Get());
      better = found ? cursorIndex->CompareRecordPositionsInIndex(candidatePos->Get(), bestPos->Get())
                     : (GoForward ? -1 : 1);
    }
    if (fill) {
      if (physical)
        Bitmap->ShowRecord(id);
      else
        Bitmap->ShowRecord(Cursor.IndexID, candidatePos->Get());
    }
    const bool inDirection = Restart || (GoForward ? beyond > 0 : beyond < 0);
    if (!inDirection || (GoForward ? better >= 0 : better <= 0)) continue;
    found = true;
    best = id;
    if (!physical) std::swap(bestPos, candidatePos);
    if (uniqueProbe && !FillBitmap) {
      endedEarly = true;
      break;
    }
  }
  if (fill && !FillBitmap && !endedEarly) Bitmap->Active = true;
  if (found) RecordID = best;
  return FillBitmap ? false : found;
}

void TVelqorimTableData::ScanSetupInputs(const TVelqorimCursor& Cursor, bool GoForward, std::vector<uint8_t>& Bytes) {
  const TVelqorimTableData* table = this;
  const int32_t head[] = {RecordManager->TableState, SessionIdOf(Cursor), Cursor.IndexID, GoForward ? 1 : 0,
                          Cursor.KeyBufferSize};
  struct TBound {
    const uint8_t* Buffer;
    int32_t Fields[3];  // whether it is set, its key field count, whether it is exclusive
  };
  const TBound bounds[] = {
      {Cursor.RangeStartBuffer,
       {Cursor.RangeStartBuffer != nullptr ? 1 : 0, Cursor.RangeStartKeyFieldCount, Cursor.RangeStartExclusive ? 1 : 0}},
      {Cursor.RangeEndBuffer,
       {Cursor.RangeEndBuffer != nullptr ? 1 : 0, Cursor.RangeEndKeyFieldCount, Cursor.RangeEndExclusive ? 1 : 0}}};
  const size_t key = static_cast<size_t>(std::max(Cursor.KeyBufferSize, 0));
  size_t total = sizeof table + sizeof head;
  for (const TBound& b : bounds) total += sizeof b.Fields + (b.Buffer != nullptr ? key : 0);
  // Sized once, then filled in place: the bytes never grow piece by piece.
  Bytes.assign(total, 0);
  uint8_t* at = Bytes.data();
  auto put = [&](const void* From, size_t Count) {
    std::memcpy(at, From, Count);
    at += Count;
  };
  put(&table, sizeof table);
  put(head, sizeof head);
  for (const TBound& b : bounds) {
    put(b.Fields, sizeof b.Fields);
    if (b.Buffer != nullptr && key > 0) put(b.Buffer, key);
  }
}

bool TVelqorimTableData::ScanTable(TVelqorimCursor& Cursor, TABSBaseExpression* Expression, bool FillBitmap,
                                   TVelqorimRecordBitmap* Bitmap, TABSPageItemID& RecordID, bool GoForward,
                                   bool Restart, TABSScanSearchCondition* KeyCondition, uint8_t* Into,
                                   bool* Delivered) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  if (Delivered != nullptr) *Delivered = false;
  if (RecordManager->RecordCount == 0) return false;
  if (Bitmap != nullptr && (FillBitmap || Bitmap->Outdated())) InitRecordBitmap(Cursor, *Bitmap);
  if (Bitmap != nullptr && Bitmap->Active) return FindRecordInBitmap(Cursor, *Bitmap, RecordID, GoForward, Restart);
  // A cursor whose range alone restricts its view meets the same setup at
  // every step: it is kept and built again only when what it is built from
  // changes (the range's bytes, the index, the direction, the table).
  const bool keepSetup = Expression == nullptr && KeyCondition == nullptr && !FillBitmap &&
                         Cursor.FilterExpression == nullptr && Cursor.SQLFilterExpression == nullptr &&
                         !Cursor.FilterRecord && !Cursor.IsDistinctApplied();
  TABSRangeScanCache& cache = Cursor.RangeScanCache;
  if (keepSetup) {
    ScanSetupInputs(Cursor, GoForward, cache.Inputs);
    if (!cache.Setup || cache.Inputs != cache.SetupInputs) {
      auto setup = std::make_shared<TABSScanSearchConditionArray>();
      cache.Setup.reset();
      cache.WalkOnSetup = false;
      cache.SearchInfo.reset();
      BuildScanConditions(Cursor, *setup, GoForward, nullptr, nullptr);
      cache.SetupEmpty = !CombineScanConditions(*setup);
      int start = -1, end = -1;
      if (!cache.SetupEmpty)
        ChooseScan(SessionIdOf(Cursor), *setup, start, end, false, GoForward, Cursor.CurrentRecordID, Cursor.IndexID);
      cache.Setup = std::move(setup);
      cache.SetupStart = start;
      cache.SetupEnd = end;
      std::swap(cache.SetupInputs, cache.Inputs);
    }
    if (cache.SetupEmpty) return false;
    return RunScan(Cursor, *cache.Setup, cache.SetupStart, cache.SetupEnd, false, Bitmap, RecordID, GoForward,
                   Restart, Into, Delivered);
  }
  TABSScanSearchConditionArray list;
  BuildScanConditions(Cursor, list, GoForward, Expression, KeyCondition);
  if (!CombineScanConditions(list)) return false;
  int start = -1, end = -1;
  ChooseScan(SessionIdOf(Cursor), list, start, end, static_cast<bool>(Cursor.FilterRecord), GoForward,
             Cursor.CurrentRecordID, Cursor.IndexID);
  list.RemoveUnusedConditionsCreatedFromExpressions(start, end);
  bool result = false;
  {
    TExtractedConditions extracted(list, start, end);
    result = RunScan(Cursor, list, start, end, FillBitmap, Bitmap, RecordID, GoForward, Restart, nullptr, nullptr);
  }
  if (FillBitmap && Bitmap != nullptr) Bitmap->Active = true;
  if (Restart && Bitmap != nullptr && Bitmap->Active && Cursor.IsDistinctApplied())
    IndexManager->OpenIndex(Cursor.IndexID)
        ->ApplyDistinctToRecordBitmap(SessionIdOf(Cursor), *Bitmap, Cursor.DistinctFieldCount);
  return result;
}

// ---------------------------------------------------------------------------
// Stepping, searching, counting

TABSGetRecordResult TVelqorimTableData::GetVisibleRecord(TVelqorimCursor& Cursor, TABSGetRecordMode GetRecordMode,
                                                         bool FillBitmap) {
  const int session = SessionIdOf(Cursor);
  if (GetRecordMode != grmCurrent && Cursor.IsViewRestricted()) {
    TABSPageItemID found{-1, 0};
    const bool forward = GetRecordMode == grmNext;
    const bool restart = Cursor.FirstPosition || Cursor.LastPosition;
    bool delivered = false;
    if (!ScanTable(Cursor, nullptr, FillBitmap, Cursor.RecordBitmap.get(), found, forward, restart, nullptr,
                   Cursor.CurrentRecordBuffer, &delivered))
      return forward ? grrEOF : grrBOF;
    if (!delivered) {
      TABSNavigationInfo nav;
      nav.RecordID = found;
      nav.RecordBuffer = Cursor.CurrentRecordBuffer;
      RecordManager->GetRecordBuffer(session, nav);
      if (nav.GetRecordResult != grrOK) return grrError;
    }
    Cursor.CurrentRecordID = found;
    Cursor.FirstPosition = Cursor.LastPosition = false;
    HandOut(Cursor);
    return grrOK;
  }
  const TABSGetRecordResult result = StepInOrder(Cursor, GetRecordMode);
  if (result == grrOK && Cursor.IsViewRestricted() && !IsRecordAccepted(Cursor)) return grrError;
  if (result == grrOK && GetRecordMode != grmCurrent && Cursor.IndexID != -1) HandOut(Cursor);
  return result;
}

void TVelqorimTableData::HandOut(TVelqorimCursor& Cursor) {
  Cursor.RangeScanCache.Hand(this, Cursor.CurrentRecordID, Cursor.CurrentRecordBuffer,
                             static_cast<size_t>(std::max(RecordManager->RecordBufferSize, 1)));
}

TABSGetRecordResult TVelqorimTableData::StepInOrder(TVelqorimCursor& Cursor, TABSGetRecordMode GetRecordMode) {
  TABSNavigationInfo nav;
  nav.GetRecordMode = GetRecordMode;
  nav.IndexID = Cursor.IndexID;
  nav.RecordID = Cursor.CurrentRecordID;
  nav.RecordBuffer = Cursor.CurrentRecordBuffer;
  nav.FirstPosition = Cursor.FirstPosition;
  nav.LastPosition = Cursor.LastPosition;
  nav.FromKeyInBuffer = Cursor.StepFromKeyInBuffer && !nav.FirstPosition && !nav.LastPosition;
  // A step in an index's order goes on from the key and record id it handed
  // out last, not from the key another change may have given the record since.
  const size_t size = static_cast<size_t>(std::max(RecordManager->RecordBufferSize, 1));
  const uint8_t* handed = Cursor.IndexID == -1 || nav.FromKeyInBuffer || nav.FirstPosition || nav.LastPosition
                              ? nullptr
                              : Cursor.RangeScanCache.HandedAt(this, Cursor.CurrentRecordID, size);
  if (handed != nullptr) {
    nav.KeyRecord = handed;
    nav.FromKeyInBuffer = true;
  }
  ReadRecord(SessionIdOf(Cursor), nav, RecordManager->TableState, &Cursor.IndexPositionCache);
  Cursor.CurrentRecordID = nav.RecordID;
  Cursor.FirstPosition = nav.FirstPosition;
  Cursor.LastPosition = nav.LastPosition;
  return nav.GetRecordResult;
}

TABSGetRecordResult TVelqorimTableData::GetRecordBuffer(TVelqorimCursor& Cursor, TABSGetRecordMode GetRecordMode) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  if (RecordManager->RecordCount == 0) return grrEOF;
  if (GetRecordMode == grmCurrent || !Cursor.IsDistinctApplied() || Cursor.FirstPosition || Cursor.LastPosition)
    return GetVisibleRecord(Cursor, GetRecordMode, false);
  // Distinct step: the next record must differ from this one in the distinct fields.
  TABSMemBlock distinct(MemoryManager().AllocMem(std::max(Cursor.RecordBufferSize, RecordManager->RecordBufferSize)));
  TABSNavigationInfo nav;
  nav.RecordID = Cursor.CurrentRecordID;
  nav.RecordBuffer = distinct.Bytes();
  RecordManager->GetRecordBuffer(SessionIdOf(Cursor), nav);
  if (nav.GetRecordResult != grrOK) return grrError;
  Cursor.DistinctRecordBuffer = distinct.Bytes();
  struct Detach {
    TVelqorimCursor& C;
    ~Detach() { C.DistinctRecordBuffer = nullptr; }
  } detach{Cursor};
  return GetVisibleRecord(Cursor, GetRecordMode, false);
}

bool TVelqorimTableData::Locate(TVelqorimCursor& Cursor, TABSBaseExpression* SearchExpression) {
  if (SearchExpression == nullptr) throw EABSException(10272, "Nil pointer occured");
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  TSavedPosition saved(Cursor);
  TABSPageItemID found{-1, 0};
  if (!ScanTable(Cursor, SearchExpression, false, nullptr, found, true, true, nullptr)) return false;
  Cursor.FirstPosition = Cursor.LastPosition = false;
  Cursor.CurrentRecordID = found;
  if (GetRecordBuffer(Cursor, grmCurrent) != grrOK) return false;
  saved.Keep();
  return true;
}

bool TVelqorimTableData::FindKey(TVelqorimCursor& Cursor, TABSSearchCondition SearchCondition) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  TSavedPosition saved(Cursor);
  TABSScanSearchCondition key(true);
  key.Condition = SearchCondition;
  key.IndexID = Cursor.IndexID;
  key.KeyRecordBuffer = Cursor.KeyBuffer;
  key.KeyRecordBufferSize = Cursor.KeyBufferSize;
  key.KeyFieldCount = Cursor.KeyFieldCount;
  TABSPageItemID found{-1, 0};
  if (!ScanTable(Cursor, nullptr, false, nullptr, found, true, true, &key)) return false;
  Cursor.FirstPosition = Cursor.LastPosition = false;
  Cursor.CurrentRecordID = found;
  saved.Keep();
  return true;
}

void TVelqorimTableData::ValidateRecordBitmap(TVelqorimCursor& Cursor) {
  TVelqorimRecordBitmap* bitmap = Cursor.RecordBitmap.get();
  if (bitmap == nullptr) return;
  if ((bitmap->Active && bitmap->Outdated()) || (!bitmap->Active && Cursor.IsViewRestricted()))
    BuildRecordBitmap(Cursor);
}

void TVelqorimTableData::BuildRecordBitmap(TVelqorimCursor& Cursor) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  TVelqorimRecordBitmap& bitmap = *Cursor.RecordBitmap;
  bitmap.Clear();
  bitmap.SetSize(GetMaxBitmapRecNo(SessionIdOf(Cursor)));
  if (RecordManager->RecordCount == 0) {
    bitmap.TableState = RecordManager->TableState;
    bitmap.Active = true;
    return;
  }
  TSavedPosition saved(Cursor);
  TABSPageItemID found{-1, 0};
  const bool first = Cursor.FirstPosition, last = Cursor.LastPosition;
  Cursor.FirstPosition = true;
  Cursor.LastPosition = false;
  struct Restore {
    TVelqorimCursor& C;
    bool First, Last;
    ~Restore() {
      C.FirstPosition = First;
      C.LastPosition = Last;
    }
  } restore{Cursor, first, last};
  ScanTable(Cursor, nullptr, true, &bitmap, found, true, true, nullptr);
}

int64_t TVelqorimTableData::GetRecordCount(TVelqorimCursor& Cursor) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  if (!Cursor.IsViewRestricted()) return InternalGetRecordCount(Cursor);
  ValidateRecordBitmap(Cursor);
  return Cursor.RecordBitmap->GetRecordCount();
}

void TVelqorimTableData::SetRecNo(TVelqorimCursor& Cursor, int64_t RecNo) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  const int64_t n = GetRecordCount(Cursor);
  if (n <= 0) return;
  RecNo = std::clamp<int64_t>(RecNo, 1, n);
  Cursor.FirstPosition = Cursor.LastPosition = false;
  const int session = SessionIdOf(Cursor);
  if (Cursor.IndexID != -1) {
    if (Cursor.IsViewRestricted()) {
      TVelqorimIndex* index = IndexManager->OpenIndex(Cursor.IndexID);
      TIndexPosition pos(index);
      Cursor.RecordBitmap->GetIndexPosByRecNo(Cursor.IndexID, RecNo, pos.Get());
      index->GetRecordIDByIndexPosition(session, pos.Get(), Cursor.CurrentRecordID);
    } else {
      Cursor.CurrentRecordID = IndexManager->OpenIndex(Cursor.IndexID)->GetRecordIDByRecNo(session, RecNo);
    }
  } else if (Cursor.IsViewRestricted()) {
    Cursor.CurrentRecordID = Cursor.RecordBitmap->GetRecordIDByRecNo(RecNo);
  } else {
    InternalSetRecNo(Cursor, RecNo);
  }
}

int64_t TVelqorimTableData::GetRecNo(TVelqorimCursor& Cursor) {
  TVelqorimLockGuard<TVelqorimTableData> lock(*this);
  if (Cursor.FirstPosition || Cursor.LastPosition || GetRecordCount(Cursor) == 0) return -1;
  ValidateRecordBitmap(Cursor);
  const int session = SessionIdOf(Cursor);
  if (Cursor.IndexID != -1) {
    TABSMemBlock buffer(MemoryManager().AllocMem(std::max(RecordManager->RecordBufferSize, 1)));
    TABSNavigationInfo nav;
    nav.RecordID = Cursor.CurrentRecordID;
    nav.RecordBuffer = buffer.Bytes();
    RecordManager->GetRecordBuffer(session, nav);
    if (nav.GetRecordResult != grrOK) return -1;
    TVelqorimIndex* index = IndexManager->OpenIndex(Cursor.IndexID);
    if (!Cursor.IsViewRestricted()) return index->GetRecNoByRecordID(session, Cursor.CurrentRecordID, buffer.Bytes());
    TIndexPosition pos(index);
    if (!index->GetIndexPosition(session, Cursor.CurrentRecordID, buffer.Bytes(), pos.Get())) return -1;
    return Cursor.RecordBitmap->GetRecNoByIndexPos(Cursor.IndexID, pos.Get());
  }
  if (Cursor.IsViewRestricted()) return Cursor.RecordBitmap->GetRecNoByRecordID(Cursor.CurrentRecordID);
  return InternalGetRecNo(Cursor);
}
