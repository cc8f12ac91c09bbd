#include "db/sql/VelqorimRowStorage.h"

#include "db/sql/VelqorimAO.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "db/sql/VelqorimDatabase.h"
#include "db/storage/VelqorimDiskEngine.h"
#include "db/storage/VelqorimTempEngine.h"
#include "db/support/DAZExcept.h"
#include "db/support/DAZMemory.h"
#include "db/support/DAZStreams.h"
#include "db/support/DAZUnicode.h"

// ---------------------------------------------------------------------------
// Comparing and sorting rows in memory

bool ReadWholeNumber(const TABSVariant& V, int64_t& Out) {
  const char* p = V.pData();
  switch (V.DataType()) {
    case bftSignedInt8: Out = static_cast<int8_t>(*p); return true;
    case bftUnsignedInt8: Out = static_cast<uint8_t>(*p); return true;
    case bftSignedInt16: { int16_t x; std::memcpy(&x, p, 2); Out = x; return true; }
    case bftUnsignedInt16: { uint16_t x; std::memcpy(&x, p, 2); Out = x; return true; }
    case bftSignedInt32: { int32_t x; std::memcpy(&x, p, 4); Out = x; return true; }
    case bftUnsignedInt32: { uint32_t x; std::memcpy(&x, p, 4); Out = x; return true; }
    case bftSignedInt64: std::memcpy(&Out, p, 8); return true;
    default: return false;
  }
}

namespace {

// One sort key of one row, read once: whole numbers compare as integers
// without going back to the value.
struct TKeyCell {
  int64_t Whole = 0;
  const TABSVariant* Value = nullptr;
  uint8_t Kind = 0;  // 0 NULL, 1 whole number, 2 other
};

TKeyCell MakeCell(const TABSVariant& V) {
  TKeyCell c;
  c.Value = &V;
  if (V.IsNull()) c.Kind = 0;
  else c.Kind = ReadWholeNumber(V, c.Whole) ? 1 : 2;
  return c;
}

// The order CompareAOValues gives, on cells.
int CompareCells(const TKeyCell& A, const TKeyCell& B) {
  if (A.Kind == 1 && B.Kind == 1) return (A.Whole > B.Whole) - (A.Whole < B.Whole);
  if (A.Kind == 0 || B.Kind == 0) return A.Kind == B.Kind ? 0 : (A.Kind == 0 ? -1 : 1);
  return CompareAOValues(*A.Value, *B.Value);
}

// The keys of a row whose keys are all whole numbers or NULL, side by side
// with its number, so that a sort compares them without going back to the
// values: each key as a rank (NULL before numbers, after them when
// descending) and a number (bitwise inverted when descending), and the row's
// number last, which keeps equal rows in their order.
struct TWholeKey {
  static constexpr size_t Most = 3;
  int64_t Value[Most];
  uint8_t Rank[Most];
  uint32_t Row;
  // Key K: NULL when Null, else Whole; Down: descending.
  void Set(size_t K, bool Null, int64_t Whole, bool Down) {
    Rank[K] = static_cast<uint8_t>(Null == Down);
    Value[K] = Null ? 0 : (Down ? ~Whole : Whole);
  }
};

// Keys (of Columns keys each) in order.
void SortWholeKeys(std::vector<TWholeKey>& Keys, size_t Columns) {
  std::sort(Keys.begin(), Keys.end(), [Columns](const TWholeKey& a, const TWholeKey& b) {
    for (size_t k = 0; k < Columns; ++k) {
      if (a.Rank[k] != b.Rank[k]) return a.Rank[k] < b.Rank[k];
      if (a.Value[k] != b.Value[k]) return a.Value[k] < b.Value[k];
    }
    return a.Row < b.Row;
  });
}

// The keys of Count rows (Columns per row, ValueOf(row, key)) as one flat table.
class TKeyTable {
 public:
  template <class F>
  TKeyTable(size_t Count, size_t Columns, F ValueOf) : FCount(Count), FColumns(Columns), FCells(Count * Columns) {
    for (size_t r = 0; r < Count; ++r)
      for (size_t k = 0; k < Columns; ++k) FCells[r * Columns + k] = MakeCell(ValueOf(r, k));
  }
  // Three-way comparison of rows A and B; Descending (may be null) flips keys.
  int Compare(size_t A, size_t B, const std::vector<char>* Descending = nullptr) const {
    const TKeyCell* a = FCells.data() + A * FColumns;
    const TKeyCell* b = FCells.data() + B * FColumns;
    for (size_t k = 0; k < FColumns; ++k)
      if (int c = CompareCells(a[k], b[k])) return Descending && (*Descending)[k] ? -c : c;
    return 0;
  }
  // Row numbers in stable key order.
  std::vector<size_t> Order(const std::vector<char>* Descending = nullptr) const {
    if (FColumns <= TWholeKey::Most && FCount <= UINT32_MAX &&
        std::all_of(FCells.begin(), FCells.end(), [](const TKeyCell& c) { return c.Kind != 2; }))
      return WholeOrder(Descending);
    std::vector<size_t> order(FCount);
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return Compare(a, b, Descending) < 0; });
    return order;
  }

 private:
  std::vector<size_t> WholeOrder(const std::vector<char>* Descending) const {
    std::vector<TWholeKey> keys(FCount);
    for (size_t r = 0; r < FCount; ++r) {
      TWholeKey& key = keys[r];
      key.Row = static_cast<uint32_t>(r);
      for (size_t k = 0; k < FColumns; ++k) {
        const TKeyCell& c = FCells[r * FColumns + k];
        key.Set(k, c.Kind == 0, c.Whole, Descending && (*Descending)[k]);
      }
    }
    SortWholeKeys(keys, FColumns);
    std::vector<size_t> order(FCount);
    for (size_t i = 0; i < FCount; ++i) order[i] = keys[i].Row;
    return order;
  }

  size_t FCount, FColumns;
  std::vector<TKeyCell> FCells;
};

// This thread's spare room for the whole-number keys of a sort: a result
// sorted statement after statement reuses memory it touched already, where
// fresh memory costs a page fault per 4 KiB at its first touch.
thread_local std::vector<TWholeKey> SpareWholeKeys;
constexpr size_t SpareWholeKeysMost = 256 << 10;  // 8 MiB

// Puts Rows in the order where place I takes the row that was at From(I),
// with Done(I) called once place I has its row (From(I) is not read again).
template <class FFrom, class FDone>
void PermuteRows(std::vector<TVelqorimAORow>& Rows, FFrom From, FDone Done) {
  for (size_t i = 0; i < Rows.size(); ++i) {
    size_t j = i, k = From(i);
    if (k == i) continue;
    // The cycle through place I: each place takes its row from the next.
    TVelqorimAORow first = std::move(Rows[i]);
    while (k != i) {
      Rows[j] = std::move(Rows[k]);
      Done(j);
      j = k;
      k = From(j);
    }
    Rows[j] = std::move(first);
    Done(j);
  }
}

// Rows in the stable order of Keys, sorted in memory. Rows whose keys are
// all whole numbers or NULL are sorted on packed keys read once from them;
// others through a table of their keys.
void SortRows(std::vector<TVelqorimAORow>& Rows, const std::vector<TVelqorimAOSortKey>& Keys) {
  const size_t n = Keys.size(), count = Rows.size();
  if (n == 0 || count < 2) return;
  if (n <= TWholeKey::Most && count <= UINT32_MAX) {
    std::vector<TWholeKey> keys;
    keys.swap(SpareWholeKeys);
    keys.resize(count);
    bool whole = true;
    for (size_t r = 0; r < count && whole; ++r) {
      TWholeKey& key = keys[r];
      key.Row = static_cast<uint32_t>(r);
      for (size_t k = 0; k < n && whole; ++k) {
        const TABSVariant& v = Rows[r][static_cast<size_t>(Keys[k].Column)];
        int64_t x = 0;
        const bool null = v.IsNull();
        whole = null || ReadWholeNumber(v, x);
        key.Set(k, null, x, Keys[k].Descending);
      }
    }
    if (whole) {
      SortWholeKeys(keys, n);
      // A place done is marked by its own number.
      PermuteRows(Rows, [&](size_t I) -> size_t { return keys[I].Row; },
                  [&](size_t I) { keys[I].Row = static_cast<uint32_t>(I); });
    }
    keys.clear();
    if (keys.capacity() <= SpareWholeKeysMost && keys.capacity() > SpareWholeKeys.capacity()) keys.swap(SpareWholeKeys);
    if (whole) return;
  }
  std::vector<char> descending;
  for (const auto& k : Keys) descending.push_back(k.Descending);
  const TKeyTable table(count, n, [&](size_t r, size_t k) -> const TABSVariant& {
    return Rows[r][static_cast<size_t>(Keys[k].Column)];
  });
  std::vector<size_t> order = table.Order(&descending);
  PermuteRows(Rows, [&](size_t I) { return order[I]; }, [&](size_t I) { order[I] = I; });
}

}  // namespace

int CompareAOValues(const TABSVariant& A, const TABSVariant& B) {
  const bool na = A.IsNull(), nb = B.IsNull();
  if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
  // Whole numbers compare directly: sorting and grouping do this millions of times.
  int64_t x, y;
  if (ReadWholeNumber(A, x) && ReadWholeNumber(B, y)) return x < y ? -1 : x > y ? 1 : 0;
  switch (A.Compare(B, false, false, false)) {
    case cmprLower: return -1;
    case cmprGreater: return 1;
    default: return 0;
  }
}

int CompareAORows(const TVelqorimAORow& A, const TVelqorimAORow& B, size_t Count) {
  for (size_t i = 0; i < Count; ++i)
    if (int c = CompareAOValues(A[i], B[i])) return c;
  return 0;
}

// ---------------------------------------------------------------------------
// Rows

TVelqorimAORow::TVelqorimAORow(size_t Count) {
  if (Count == 0) return;
  if (Count > UINT32_MAX) throw std::length_error("row too wide");
  FValues = static_cast<TABSVariant*>(::operator new(Count * sizeof(TABSVariant)));
  for (; FBuilt < Count; ++FBuilt) new (FValues + FBuilt) TABSVariant();
  FSize = static_cast<uint32_t>(Count);
}

void TVelqorimAORow::FreeBlock() {
  for (uint32_t i = FBuilt; i-- > 0;) FValues[i].~TABSVariant();
  ::operator delete(FValues);
  FValues = nullptr;
  FSize = FBuilt = 0;
}

TABSVariant& TVelqorimAORow::at(size_t I) {
  if (I >= FSize) throw std::out_of_range("no such value in the row");
  return FValues[I];
}

const TABSVariant& TVelqorimAORow::at(size_t I) const {
  if (I >= FSize) throw std::out_of_range("no such value in the row");
  return FValues[I];
}

namespace {

// This thread's spare pages of the usual size. An arena that outlives them
// (one destroyed as the thread ends) frees its pages itself.
thread_local bool SparePagesGone = false;
struct TSparePages {
  std::vector<std::unique_ptr<uint8_t[]>> Pages;
  std::vector<TVelqorimAORow> Rows;  // empty, its room kept
  ~TSparePages() { SparePagesGone = true; }
};
thread_local TSparePages SpareArenaPages;

}  // namespace

TVelqorimAORowArena::~TVelqorimAORowArena() {
  if (SparePagesGone) return;
  while (!FPages.empty() && SpareArenaPages.Pages.size() < SparePages) {
    SpareArenaPages.Pages.push_back(std::move(FPages.back()));
    FPages.pop_back();
  }
}

void TVelqorimAOBase::KeepRowsInArena() {
  FArena = std::make_unique<TVelqorimAORowArena>();
  if (!SparePagesGone && Rows.empty()) Rows.swap(SpareArenaPages.Rows);
}

std::unique_ptr<TVelqorimAORowArena> TVelqorimAOBase::RenewArena() {
  if (!FArena) return nullptr;
  std::unique_ptr<TVelqorimAORowArena> old = std::move(FArena);
  FArena = std::make_unique<TVelqorimAORowArena>();
  return old;
}

TVelqorimAOBase::~TVelqorimAOBase() {
  if (!FArena || SparePagesGone) return;
  Rows.clear();
  std::vector<TVelqorimAORow>& spare = SpareArenaPages.Rows;
  if (Rows.capacity() > spare.capacity() && Rows.capacity() <= TVelqorimAORowArena::SpareRows) Rows.swap(spare);
}

int64_t TVelqorimAORowArena::MemoryLimit() { return 16 * TVelqorimAORowSpool::MemoryLimit; }

void* TVelqorimAORowArena::Take(size_t Bytes) {
  Bytes = (Bytes + 15) & ~size_t{15};
  if (!FSpill && FMemoryBytes >= MemoryLimit()) FSpill = std::make_unique<TVelqorimAOSpillMap>();
  if (FSpill) return FSpill->Take(Bytes);
  if (Bytes > PageSize) {
    FLargePages.push_back(std::make_unique_for_overwrite<uint8_t[]>(Bytes));
    FMemoryBytes += static_cast<int64_t>(Bytes);
    return FLargePages.back().get();
  }
  if (FUsed + Bytes > PageSize) {
    if (!SparePagesGone && !SpareArenaPages.Pages.empty()) {
      FPages.push_back(std::move(SpareArenaPages.Pages.back()));
      SpareArenaPages.Pages.pop_back();
    } else {
      FPages.push_back(std::make_unique_for_overwrite<uint8_t[]>(PageSize));
    }
    FMemoryBytes += static_cast<int64_t>(PageSize);
    FUsed = 0;
  }
  void* at = FPages.back().get() + FUsed;
  FUsed += Bytes;
  return at;
}

// ---------------------------------------------------------------------------
// A result's file

namespace {

// The step a result's file grows by: its room on disk is taken and mapped
// into the process a step at a time (a longer one for a value past it).
constexpr size_t SpillStep = size_t{64} << 20;

size_t MemoryPageSize() {
  static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

TVelqorimAOSpillMap::TVelqorimAOSpillMap() : FFile(std::make_unique<TVelqorimSpillFile>()) {}

TVelqorimAOSpillMap::~TVelqorimAOSpillMap() {
  for (const TPiece& piece : FPieces) ::munmap(piece.Base, piece.Size);
}

void* TVelqorimAOSpillMap::Take(size_t Bytes) {
  Bytes = (Bytes + 15) & ~size_t{15};
  if (FPieces.empty() || Bytes > FSize - FUsed) {
    // A new piece of the file, mapped on its own: what the pieces before hold
    // stays where it is. The rest of the last piece stays unused.
    const size_t grow = std::max(SpillStep, (Bytes + SpillStep - 1) / SpillStep * SpillStep);
    if (::posix_fallocate(FFile->Handle(), static_cast<off_t>(FSize), static_cast<off_t>(grow)) != 0)
      throw EABSException(10125, "Error writing to stream");
    void* at = ::mmap(nullptr, grow, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, FFile->Handle(),
                      static_cast<off_t>(FSize));
    if (at == MAP_FAILED) throw EABSException(10125, "Error writing to stream");
    // Parts come back one page at a time, as they are read: read ahead in
    // large pieces they would stay in memory past the blocks read last.
    ::madvise(at, grow, MADV_RANDOM);
    FPieces.push_back({static_cast<uint8_t*>(at), FSize, grow});
    FUsed = FSize;
    FSize += grow;
  }
  const TPiece& piece = FPieces.back();
  void* at = piece.Base + (FUsed - piece.Offset);
  FUsed += Bytes;
  return at;
}

void TVelqorimAOSpillMap::Drop(size_t From, size_t To) {
  // The pages the range shares with its neighbours go too: they come back
  // when they are read, and none stays behind for each range let go of.
  const size_t page = MemoryPageSize();
  From = From / page * page;
  To = (To + page - 1) / page * page;
  for (const TPiece& piece : FPieces) {
    const size_t from = std::max(From, piece.Offset), to = std::min(To, piece.Offset + piece.Size);
    if (to > from) ::madvise(piece.Base + (from - piece.Offset), to - from, MADV_DONTNEED);
  }
}

// ---------------------------------------------------------------------------
// Row lists

TVelqorimAORow& TVelqorimAORowList::at(size_t I) {
  if (I >= size()) throw std::out_of_range("no such row");
  return (*this)[I];
}

const TVelqorimAORow& TVelqorimAORowList::at(size_t I) const {
  if (I >= size()) throw std::out_of_range("no such row");
  return (*this)[I];
}

void TVelqorimAORowList::push_back(TVelqorimAORow&& Row) {
  if (FSpilled > 0) return PushSpilled(std::move(Row), *FSpill);
  FMemory.push_back(std::move(Row));
}

void TVelqorimAORowList::PushSpilled(TVelqorimAORow&& Row, TVelqorimAOSpillMap& Spill) {
  // A row in the file is never destroyed: it may own nothing.
  if (!Row.empty() && !Row.FInArena) throw std::logic_error("a row of its own in a result's file");
  FSpill = &Spill;
  // About a 512th of the limit in rows a block: 16,384 under 8 MiB.
  if (FSpilled == 0)
    FBlockRows = static_cast<size_t>(std::clamp<int64_t>(TVelqorimAORowSpool::MemoryLimit / 512, 64, 16 << 10));
  const size_t slot = FSpilled % FBlockRows;
  if (slot == 0) {
    const size_t begin = Spill.Offset();
    FBlocks.push_back({static_cast<TVelqorimAORow*>(Spill.Take(FBlockRows * sizeof(TVelqorimAORow))), begin});
    Touch(FBlocks.size() - 1);
  }
  new (FBlocks.back().Rows + slot) TVelqorimAORow(std::move(Row));
  ++FSpilled;
}

TVelqorimAORow& TVelqorimAORowList::SpilledRow(size_t I) const {
  const size_t b = I / FBlockRows;
  if (b != FLast) Touch(b);
  return FBlocks[b].Rows[I % FBlockRows];
}

void TVelqorimAORowList::Touch(size_t B) const {
  FLast = B;
  auto at = std::find(FResident.begin(), FResident.end(), B);
  if (at != FResident.end()) FResident.erase(at);
  FResident.push_back(B);
  if (FResident.size() <= Resident) return;
  const size_t gone = FResident.front();
  FResident.erase(FResident.begin());
  // The block's rows and, after them, the values kept with them.
  FSpill->Drop(FBlocks[gone].Begin, gone + 1 < FBlocks.size() ? FBlocks[gone + 1].Begin : FSpill->Offset());
}

void TVelqorimAORowList::clear() {
  FMemory.clear();
  FBlocks.clear();
  FSpilled = 0;
  FResident.clear();
  FLast = SIZE_MAX;
  FSpill = nullptr;
}

void TVelqorimAORowList::swap(std::vector<TVelqorimAORow>& Rows) {
  if (Spilled()) throw std::logic_error("rows in a file swapped");
  FMemory.swap(Rows);
}

std::vector<TVelqorimAORow> TVelqorimAORowList::Take() {
  if (Spilled()) throw std::logic_error("rows in a file taken");
  std::vector<TVelqorimAORow> rows = std::move(FMemory);
  FMemory.clear();
  return rows;
}

TVelqorimAORow TVelqorimAORowArena::Keep(const TVelqorimAORow& Row) {
  TVelqorimAORow kept;
  const size_t n = Row.size();
  if (n == 0) return kept;
  kept.FValues = static_cast<TABSVariant*>(Take(n * sizeof(TABSVariant)));
  kept.FInArena = true;
  for (size_t i = 0; i < n; ++i) {
    TABSVariant* v = new (kept.FValues + i) TABSVariant();
    const TABSVariant& from = Row[i];
    // A value's bytes go into the pages too, so that no value owns a block
    // (a number or a short text keeps its few bytes inside the value).
    if (from.IsNull() || from.DataSize() <= TABSVariant::InlineSize) {
      v->Assign(from, true);
    } else {
      void* bytes = Take(static_cast<size_t>(from.DataSize()));
      std::memcpy(bytes, from.pData(), static_cast<size_t>(from.DataSize()));
      v->SetData(bytes, from.DataSize(), from.DataType(), false);
    }
  }
  kept.FSize = kept.FBuilt = static_cast<uint32_t>(n);
  return kept;
}

namespace {

// Each of Rows to Emit, leaving Rows empty.
void EmitAll(TVelqorimAORowList& Rows, const TVelqorimAOBase::TEmit& Emit) {
  if (Rows.Spilled()) {
    for (size_t i = 0; i < Rows.size(); ++i) Emit(std::move(Rows[i]));
    Rows.clear();
    return;
  }
  std::vector<TVelqorimAORow> rows = Rows.Take();
  for (auto& r : rows) Emit(std::move(r));
}

}  // namespace

void TVelqorimAOBase::Produce(const TEmit& Emit) {
  Execute();
  EmitAll(Rows, Emit);
}

void TVelqorimAOBase::Run() {
  FSorted.reset();
  FSortKept = FArena && !FinalDistinct && !FinalOrder.empty() && KeepsInTurn();
  Execute();
  FSortKept = false;
  if (const std::unique_ptr<TVelqorimAORowSorter> sorted = std::move(FSorted)) {
    TVelqorimAORow row;
    while (sorted->Next(row)) Keep(std::move(row));
    return;
  }
  if (FinalDistinct) ApplyDistinct();
  ApplyOrder(FinalOrder);
}

void TVelqorimAOBase::Stream(const TEmit& Emit) {
  if (!FinalDistinct && FinalOrder.empty()) return Produce(Emit);
  Run();
  EmitAll(Rows, Emit);
}

namespace {

// A row of Width values of its own, which no arena holds, the first Count of
// them copies of Row's (the rest NULL).
TVelqorimAORow OwnCopy(const TVelqorimAORow& Row, size_t Count, size_t Width) {
  TVelqorimAORow own(Width);
  for (size_t c = 0; c < Count; ++c) own[c].Assign(Row[c], true);
  return own;
}

// Whether Rows take more than the memory limit.
bool PastMemoryLimit(const TVelqorimAORowList& Rows) {
  int64_t bytes = 0;
  for (const auto& r : Rows) {
    bytes += static_cast<int64_t>(TVelqorimAORowSorter::RowBytes(r));
    if (bytes > TVelqorimAORowSpool::MemoryLimit) return true;
  }
  return false;
}

// Moves Rows through a sorter (each row may first be changed by Prepare),
// leaving Rows empty; the sorter is ready to read.
void SortOut(TVelqorimAORowList& Rows, TVelqorimAORowSorter& Sorter,
             const std::function<void(TVelqorimAORow&, size_t)>& Prepare = nullptr) {
  for (size_t i = 0; i < Rows.size(); ++i) {
    if (Prepare) Prepare(Rows[i], i);
    Sorter.Add(std::move(Rows[i]));
    Rows[i] = TVelqorimAORow();
  }
  Rows.clear();
  Rows.shrink_to_fit();
}

// Row as a copy of its own, which no arena holds.
void MakeOwn(TVelqorimAORow& Row, size_t) { Row = OwnCopy(Row, Row.size(), Row.size()); }

}  // namespace

void TVelqorimAOBase::KeepInArena(TVelqorimAORow&& Row) {
  if (FSorted) return FSorted->Add(std::move(Row));
  if (FSortKept && FArena->MemoryBytes() >= TVelqorimAORowArena::MemoryLimit()) {
    // The rows go on to the sort, those kept so far first as copies of their
    // own, so that the arena goes at once: they never go to its file.
    FSorted = std::make_unique<TVelqorimAORowSorter>(FinalOrder);
    std::unique_ptr<TVelqorimAORowArena> first = RenewArena();
    SortOut(Rows, *FSorted, MakeOwn);
    first.reset();
    return FSorted->Add(std::move(Row));
  }
  TVelqorimAORow kept = FArena->Keep(Row);
  if (TVelqorimAOSpillMap* spill = FArena->Spill()) Rows.PushSpilled(std::move(kept), *spill);
  else Rows.push_back(std::move(kept));
}

// Rows in an arena are ordered in memory, where the order costs a few words
// a row, less than the rows, until the arena passes its memory limit: then
// they go through temporary files into a new arena, in their order, so that
// reading them goes through the new arena's file from its start to its end.
bool TVelqorimAOBase::SortThroughFiles() const { return FArena ? Rows.Spilled() : PastMemoryLimit(Rows); }

void TVelqorimAOBase::ApplyDistinct() {
  const size_t n = static_cast<size_t>(VisibleColumnCount());
  if (SortThroughFiles()) {
    // Sorted through temporary files on the distinct columns; the first row
    // of each run of equal ones stays and goes back to its place.
    std::vector<TVelqorimAOSortKey> keys(n);
    for (size_t k = 0; k < n; ++k) keys[k].Column = static_cast<int>(k);
    const size_t width = Rows.empty() ? 0 : Rows[0].size();
    TVelqorimAORowSorter byValue(keys), byPlace({TVelqorimAOSortKey{static_cast<int>(width), false}});
    // The sort takes copies of the rows: an arena they lie in goes first.
    std::unique_ptr<TVelqorimAORowArena> first = RenewArena();
    SortOut(Rows, byValue, [&](TVelqorimAORow& Row, size_t Place) {
      TVelqorimAORow placed = OwnCopy(Row, width, width + 1);
      placed[width].SetAsInt64(static_cast<int64_t>(Place));
      Row = std::move(placed);
    });
    first.reset();
    TVelqorimAORow row, previous;
    while (byValue.Next(row)) {
      if (!previous.empty() && byValue.Compare(previous, row) == 0) continue;
      previous = OwnCopy(row, n, row.size());
      byPlace.Add(std::move(row));
    }
    while (byPlace.Next(row)) {
      row.pop_back();
      Keep(std::move(row));
    }
    return;
  }
  const TKeyTable keys(Rows.size(), n, [&](size_t r, size_t k) -> const TABSVariant& { return Rows[r][k]; });
  const std::vector<size_t> order = keys.Order();
  std::vector<char> keep(Rows.size(), 0);
  for (size_t i = 0; i < order.size(); ++i)
    if (i == 0 || keys.Compare(order[i - 1], order[i]) != 0) keep[order[i]] = 1;
  std::vector<TVelqorimAORow> out;
  for (size_t i = 0; i < Rows.size(); ++i)
    if (keep[i]) out.push_back(std::move(Rows[i]));
  Rows = std::move(out);
}

void TVelqorimAOBase::ApplyOrder(const std::vector<TVelqorimAOSortKey>& Keys) {
  if (Keys.empty()) return;
  // Rows past the memory limit are sorted through temporary files: the sort
  // itself then holds no second copy of them.
  if (SortThroughFiles()) {
    TVelqorimAORowSorter sorter(Keys);
    // Rows of an arena go to the sort as copies of their own, so that the
    // arena goes before the sorted rows fill the next one.
    std::unique_ptr<TVelqorimAORowArena> first = RenewArena();
    SortOut(Rows, sorter, first ? MakeOwn : nullptr);
    first.reset();
    TVelqorimAORow row;
    while (sorter.Next(row)) Keep(std::move(row));
    return;
  }
  // Sorted in place: the list keeps its room (a result's comes back to this
  // thread's spare lists when the result goes).
  std::vector<TVelqorimAORow> rows = Rows.Take();
  SortRows(rows, Keys);
  Rows = std::move(rows);
}

// ---------------------------------------------------------------------------
// Intermediate results

thread_local TVelqorimAOWork AOWork;

void HoldBytes(int64_t Delta) {
  AOWork.HeldBytes += Delta;
  AOWork.HeldPeakBytes = std::max(AOWork.HeldPeakBytes, AOWork.HeldBytes);
}

namespace {

// Bytes a sort's run writes or reads ahead at a time: a 64th of the memory
// its rows may take, within 4 KB and 1 MB.
size_t RunChunk() {
  return static_cast<size_t>(std::clamp<int64_t>(TVelqorimAORowSpool::MemoryLimit / 64, 4 << 10, 1 << 20));
}

// How many runs a sort merges at once: their read-ahead buffers together
// take about the memory its rows may take, and never fewer than two.
size_t MergeWidth() {
  return static_cast<size_t>(
      std::clamp<int64_t>(TVelqorimAORowSpool::MemoryLimit / static_cast<int64_t>(RunChunk()), 2, 64));
}

}  // namespace

TVelqorimAORowSpool::TVelqorimAORowSpool(int64_t Limit, size_t Chunk)
    : FLimit(Limit < 0 ? MemoryLimit : Limit), FChunk(Chunk) {}

TVelqorimAORowSpool::~TVelqorimAORowSpool() { HoldBytes(-FHeld); }

void TVelqorimAORowSpool::Account() {
  const auto now = static_cast<int64_t>(FBuffer.capacity());
  if (now != FHeld) {
    HoldBytes(now - FHeld);
    FHeld = now;
  }
}

// A row is its byte length and its number of values, then per value its type, its size (-1: NULL) and its bytes.
void TVelqorimAORowSpool::Add(const TVelqorimAORow& Row) {
  const size_t start = FBuffer.size();
  uint32_t length = 0;
  const auto values = static_cast<uint32_t>(Row.size());
  FBuffer.append(reinterpret_cast<const char*>(&length), 4);
  FBuffer.append(reinterpret_cast<const char*>(&values), 4);
  for (const TABSVariant& v : Row) {
    const uint8_t type = v.DataType();
    const int32_t size = v.IsNull() ? -1 : v.DataSize();
    FBuffer.push_back(static_cast<char>(type));
    FBuffer.append(reinterpret_cast<const char*>(&size), 4);
    if (size > 0) FBuffer.append(v.pData(), static_cast<size_t>(size));
  }
  length = static_cast<uint32_t>(FBuffer.size() - start - 4);
  std::memcpy(&FBuffer[start], &length, 4);
  FCount++;
  AOWork.RowsSpooled++;
  if (FFile) AOWork.RowsSpilled++;
  if (FFile ? FBuffer.size() >= FChunk : static_cast<int64_t>(FBuffer.size()) > FLimit) Flush();
  Account();
}

void TVelqorimAORowSpool::Flush() {
  if (!FFile) {
    FFile = std::make_unique<TABSTemporaryStream>();
    FFile->SetMemoryLimit(0);
  }
  WriteToTemporaryStream(FBuffer.data(), static_cast<int64_t>(FBuffer.size()), *FFile);
  FBuffer.clear();
}

void TVelqorimAORowSpool::Seal() {
  if (!FFile) return;
  if (!FBuffer.empty()) Flush();
  std::string().swap(FBuffer);
  Account();
}

// At least Need unread bytes in the buffer (false at the end of the rows).
bool TVelqorimAORowSpool::Fill(size_t Need) {
  if (FBuffer.size() - FReadPos >= Need) return true;
  if (!FFile) return false;
  FBuffer.erase(0, FReadPos);
  FReadPos = 0;
  const size_t want = std::max(Need, FChunk) - FBuffer.size();
  const size_t have = FBuffer.size();
  FBuffer.resize(have + want);
  const int64_t got = FFile->Read(&FBuffer[have], static_cast<int64_t>(want));
  FBuffer.resize(have + static_cast<size_t>(std::max<int64_t>(got, 0)));
  Account();
  if (FBuffer.size() < Need && got > 0) return Fill(Need);
  return FBuffer.size() >= Need;
}

bool TVelqorimAORowSpool::Next(TVelqorimAORow& Row) {
  if (!FReading) {
    FReading = true;
    if (FFile) {
      if (!FBuffer.empty()) Flush();
      FFile->Seek(0, soBeginning);
    }
  }
  if (!Fill(4)) return false;
  uint32_t length;
  std::memcpy(&length, FBuffer.data() + FReadPos, 4);
  if (!Fill(4 + size_t{length})) throw EABSException(10183, "Invalid data type %d", {-1});
  const char* p = FBuffer.data() + FReadPos + 4;
  uint32_t values;
  std::memcpy(&values, p, 4);
  p += 4;
  if (Row.size() != values) Row = TVelqorimAORow(values);
  for (TABSVariant& v : Row) {
    const auto type = static_cast<TABSBaseFieldType>(static_cast<uint8_t>(*p));
    int32_t size;
    std::memcpy(&size, p + 1, 4);
    p += 5;
    if (size < 0) {
      v.Clear(type);
    } else {
      v.SetData(p, size, type, true);
      p += size;
    }
  }
  FReadPos += 4 + size_t{length};
  return true;
}

// ---------------------------------------------------------------------------
// Sorting past the memory limit

// The rows of sorted runs, and last of the rows still in memory, least
// first; on equal keys the earlier source's (so the sort stays stable).
class TVelqorimAORowSorter::TMerge {
 public:
  TMerge(const TVelqorimAORowSorter& Order, std::vector<TVelqorimAORowSpool*> Runs,
         std::vector<TVelqorimAORow>* Memory)
      : FOrder(Order), FRuns(std::move(Runs)), FMemory(Memory), FHeads(FRuns.size() + 1) {
    for (size_t i = 0; i <= FRuns.size(); ++i)
      if (Advance(i)) FHeap.push_back(i);
    std::make_heap(FHeap.begin(), FHeap.end(), After());
  }
  bool Next(TVelqorimAORow& Row) {
    if (FHeap.empty()) return false;
    std::pop_heap(FHeap.begin(), FHeap.end(), After());
    const size_t i = FHeap.back();
    Row = std::move(FHeads[i]);
    if (Advance(i)) std::push_heap(FHeap.begin(), FHeap.end(), After());
    else FHeap.pop_back();
    return true;
  }

 private:
  // The heap's order: the least row on top.
  struct TAfter {
    const TMerge* Merge;
    bool operator()(size_t A, size_t B) const {
      const int c = Merge->FOrder.Compare(Merge->FHeads[A], Merge->FHeads[B]);
      return c != 0 ? c > 0 : A > B;
    }
  };
  TAfter After() const { return TAfter{this}; }
  // Source I's next row into its head (false at its end).
  bool Advance(size_t I) {
    if (I < FRuns.size()) return FRuns[I]->Next(FHeads[I]);
    if (FMemory == nullptr || FMemoryPos >= FMemory->size()) return false;
    FHeads[I] = std::move((*FMemory)[FMemoryPos++]);
    return true;
  }
  const TVelqorimAORowSorter& FOrder;
  std::vector<TVelqorimAORowSpool*> FRuns;
  std::vector<TVelqorimAORow>* FMemory;
  size_t FMemoryPos = 0;
  std::vector<TVelqorimAORow> FHeads;  // the next row of each source
  std::vector<size_t> FHeap;          // the sources that have one
};

TVelqorimAORowSorter::TVelqorimAORowSorter(std::vector<TVelqorimAOSortKey> Keys) : FKeys(std::move(Keys)) {}

TVelqorimAORowSorter::~TVelqorimAORowSorter() {
  FMerge.reset();
  FRuns.clear();
  Hold(-FHeld);
}

void TVelqorimAORowSorter::Hold(int64_t Bytes) {
  FHeld += Bytes;
  HoldBytes(Bytes);
}

size_t TVelqorimAORowSorter::RowBytes(const TVelqorimAORow& Row) {
  size_t n = sizeof(TVelqorimAORow) + 16;
  for (const TABSVariant& v : Row) n += sizeof(TABSVariant) + static_cast<size_t>(v.IsNull() ? 0 : v.DataSize());
  return n;
}

int TVelqorimAORowSorter::Compare(const TVelqorimAORow& A, const TVelqorimAORow& B) const {
  for (const TVelqorimAOSortKey& k : FKeys) {
    const size_t c = static_cast<size_t>(k.Column);
    if (int r = CompareAOValues(A[c], B[c])) return k.Descending ? -r : r;
  }
  return 0;
}

void TVelqorimAORowSorter::SortMemory() { SortRows(FRows, FKeys); }

void TVelqorimAORowSorter::MergeRuns(size_t Count, int Level) {
  const size_t first = FRuns.size() - Count;
  std::vector<TVelqorimAORowSpool*> runs;
  for (size_t i = first; i < FRuns.size(); ++i) runs.push_back(FRuns[i].Rows.get());
  auto merged = std::make_unique<TVelqorimAORowSpool>(0, RunChunk());
  {
    TMerge merge(*this, std::move(runs), nullptr);
    TVelqorimAORow row;
    while (merge.Next(row)) merged->Add(row);
  }
  merged->Seal();
  FRuns.resize(first);
  FRuns.push_back({std::move(merged), Level});
}

void TVelqorimAORowSorter::Add(TVelqorimAORow&& Row) {
  const size_t bytes = RowBytes(Row);
  FBytes += bytes;
  Hold(static_cast<int64_t>(bytes));
  FRows.push_back(std::move(Row));
  AOWork.SortPeakRows = std::max<uint64_t>(AOWork.SortPeakRows, FRows.size());
  if (static_cast<int64_t>(FBytes) <= TVelqorimAORowSpool::MemoryLimit) return;
  // This part goes to a file of its own, in order.
  SortMemory();
  auto run = std::make_unique<TVelqorimAORowSpool>(0, RunChunk());
  for (const auto& r : FRows) run->Add(r);
  run->Seal();
  FRuns.push_back({std::move(run), 0});
  FRows.clear();
  Hold(-static_cast<int64_t>(FBytes));
  FBytes = 0;
  // As many runs of one level as are merged at once become one of the next:
  // the runs stay few, and each row is written again only once a level.
  const size_t width = MergeWidth();
  while (FRuns.size() >= width && FRuns[FRuns.size() - width].Level == FRuns.back().Level)
    MergeRuns(width, FRuns.back().Level + 1);
}

bool TVelqorimAORowSorter::Next(TVelqorimAORow& Row) {
  if (!FMerge) {
    SortMemory();
    // The runs and the rows in memory are merged at once, the last runs
    // first merged into one while they are more than that.
    const size_t width = MergeWidth();
    const size_t memory = FRows.empty() ? 0 : 1;
    while (FRuns.size() + memory > width)
      MergeRuns(std::min(width, FRuns.size() + memory - width + 1), FRuns.back().Level + 1);
    std::vector<TVelqorimAORowSpool*> runs;
    for (const TRun& r : FRuns) runs.push_back(r.Rows.get());
    FMerge = std::make_unique<TMerge>(*this, std::move(runs), &FRows);
  }
  return FMerge->Next(Row);
}
