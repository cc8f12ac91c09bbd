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
// Base

namespace {

// A whole number read straight from the value's bytes (false for other types).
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

int TVelqorimAOBase::FieldExists(const String& FieldName, const String& TableName, bool, std::vector<int>* FieldNumbers,
                                 bool, bool) {
  int n = 0;
  const String field = UpperCase(FieldName), table = UpperCase(TableName);
  for (size_t i = 0; i < Columns.size(); ++i) {
    const TVelqorimAOColumn& c = Columns[i];
    if (c.Hidden || UpperCase(c.FieldName) != field) continue;
    if (!table.empty() && UpperCase(c.TableName) != table) continue;
    n++;
    if (FieldNumbers) FieldNumbers->push_back(static_cast<int>(i));
  }
  return n;
}

TVelqorimAOColumnInfo TVelqorimAOBase::GetColumnInfo(int FieldNo) {
  if (FieldNo < 0 || FieldNo >= static_cast<int>(Columns.size()))
    throw EABSException(10376, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {FieldNo, static_cast<int>(Columns.size())});
  const TVelqorimAOColumn& c = Columns[static_cast<size_t>(FieldNo)];
  TVelqorimAOColumnInfo info;
  info.FieldName = c.FieldName;
  info.AdvancedFieldType = c.Type;
  info.FieldSize = c.Size;
  return info;
}

void TVelqorimAOBase::GetFieldValue(TABSVariant& Value, int FieldNo, bool, bool) {
  if (FieldNo < 0 || FieldNo >= static_cast<int>(Columns.size()))
    throw EABSException(10307, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {FieldNo, static_cast<int>(Columns.size())});
  if (!FCurrent) {
    Value.Clear(AdvancedFieldTypeToBaseFieldType(Columns.at(static_cast<size_t>(FieldNo)).Type));
    return;
  }
  Value.Assign((*FCurrent)[static_cast<size_t>(FieldNo)], true);
}

void TVelqorimAOBase::SetFilter(std::unique_ptr<TVelqorimExpression> FilterExpr) {
  FilterExpr->AssignAO(this, ParentQueryAO, nullptr);
  FFilters.push_back(std::move(FilterExpr));
}

bool TVelqorimAOBase::PassesFilters(const std::vector<const TVelqorimExpression*>& Decided) {
  for (auto& f : FFilters) {
    if (!Decided.empty() && std::find(Decided.begin(), Decided.end(), f.get()) != Decided.end()) continue;
    if (!f->GetResult()) return false;
  }
  return true;
}

bool TVelqorimAOBase::Passes(const TVelqorimAORow& Row) {
  FCurrent = &Row;
  const bool pass = PassesFilters();
  FCurrent = nullptr;
  return pass;
}

int TVelqorimAOBase::VisibleColumnCount() const {
  int n = 0;
  for (const auto& c : Columns)
    if (!c.Hidden) n++;
  return n;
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

namespace {

// Counts Delta more bytes held in memory by sorts and intermediate results.
void HoldBytes(int64_t Delta) {
  AOWork.HeldBytes += Delta;
  AOWork.HeldPeakBytes = std::max(AOWork.HeldPeakBytes, AOWork.HeldBytes);
}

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

// ---------------------------------------------------------------------------
// Base table

TVelqorimAOTable::TVelqorimAOTable(const String& DatabaseName, const String& TableName, const String& Alias,
                                   const String& Password)
    : FOpen([&] {
        std::unique_ptr<TVelqorimTableOpen> open = AOTableOpens ? AOTableOpens->Take(DatabaseName, TableName) : nullptr;
        if (open) return open;
        try {
          return std::make_unique<TVelqorimTableOpen>(DatabaseName, TableName, Password);
        } catch (const EABSException& e) {
          throw EABSException(10303, "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s",
                              {TableName, SameText(DatabaseName, "MEMORY") ? 1 : 0,
                               e.Message.substr(0, e.Message.find(" - Native error"))});
        }
      }()),
      Cursor(FOpen->Cursor),
      FPool(AOTableOpens) {
  FRecord = Cursor.AllocateRecordBuffer();
  Cursor.CurrentRecordBuffer = FRecord;
  const String name = Alias.empty() ? TableName : Alias;
  for (int i = 0; i < Cursor.FieldDefs.Count(); ++i) {
    auto* d = static_cast<TVelqorimFieldDef*>(Cursor.FieldDefs.GetDef(i));
    Columns.push_back({name, d->Name, d->AdvancedFieldType, d->FieldSize, false});
  }
}

// Back to the pool of the processor that built it while that processor runs
// (a table its session let go of closes).
TVelqorimAOTable::~TVelqorimAOTable() {
  if (FLocked) {
    FLocked = false;
    Cursor.UnlockTable(ltS, true);
  }
  Cursor.CurrentRecordBuffer = nullptr;
  MemoryManager().FreeAndNillMem(FRecord);
  if (FPool != nullptr && FPool == AOTableOpens && Cursor.IsOpen) FPool->Put(std::move(FOpen));
}

namespace {

// Whether comparing column values of type Column with constants of type
// Constant keeps the column's own order strictly: the common type the
// comparison converts to is the column's, or a wider type of the same family
// that every column value reaches exactly. Then an index on the column holds
// the rows a comparison passes between bounds taken from the constant.
bool ComparesInColumnOrder(TABSBaseFieldType Column, TABSBaseFieldType Constant) {
  const TABSBaseFieldType common = GetResultBaseFieldType(Column, Constant, true);
  if (common == Column) return true;
  if (IsStringBaseFieldType(Column)) return IsStringBaseFieldType(common);  // all text compares as wide text
  if (IsIntegerBaseFieldType(Column)) {
    if (IsIntegerBaseFieldType(common)) return true;
    // A double holds every integer of up to 32 bits exactly.
    return (common == bftDouble || common == bftExtended) && GetBaseFieldTypeDataSize(Column, 0) <= 4;
  }
  if (Column == bftSingle) return common == bftDouble || common == bftExtended;
  return false;
}

}  // namespace

bool TVelqorimAOTable::ExactColumnValue(const TABSVariant& Constant, int FieldNo, TABSVariant& Value) {
  uint8_t* buffer = Cursor.AllocateRecordBuffer();
  uint8_t* saved = Cursor.CurrentRecordBuffer;
  bool exact = false;
  try {
    Cursor.InternalInitRecord(buffer, true);
    Cursor.SetFieldValue(Constant, FieldNo, true, buffer);
    Cursor.CurrentRecordBuffer = buffer;
    TABSVariant stored;
    Cursor.GetFieldValue(stored, FieldNo, true);
    Value.Assign(stored, true);
    exact = !Value.IsNull() && Value.Compare(Constant, true, false, false) == cmprEqual;
  } catch (const Exception&) {
    exact = false;  // the constant does not convert to the column's type
  }
  Cursor.CurrentRecordBuffer = saved;
  MemoryManager().FreeAndNillMem(buffer);
  return exact;
}

// An index whose first column comparisons with constants name: the scan reads
// only the keys between the bounds they give (equality, <, <=, >, >=; in the
// column's own type, swapped for a descending column). The filters decide
// every row but those Range.Decided names, so the range holds every row that
// can pass: NULLs, which sort first, stay on the side of the lower bound, and
// a constant that the column's type cannot hold exactly, or a comparison
// whose order is not the index's (case rules, types converted on the
// column's side), keys nothing.
bool TVelqorimAOTable::FindKeyRange(TKeyRange& Range) {
  TVelqorimIndexDefs& defs = Cursor.GetIndexDefs();
  auto indexOf = [&](int FieldNo, TABSBaseFieldType Type, bool& Descending) -> String {
    for (int i = 0; i < defs.Count(); ++i) {
      auto* d = static_cast<TVelqorimIndexDef*>(defs.GetDef(i));
      if (d->ColumnCount() == 0) continue;
      const TVelqorimIndexColumn& c = d->GetIndexColumn(0);
      if (UpperCase(c.FieldName) != UpperCase(Columns[static_cast<size_t>(FieldNo)].FieldName)) continue;
      if (c.CaseInsensitive && IsStringBaseFieldType(Type)) continue;  // ordered by other rules than "<"
      Descending = c.Descending;
      return d->Name;
    }
    return String();
  };
  std::vector<std::pair<const TVelqorimExpression*, TABSDataOperator>> decisive;
  for (auto& f : FFilters) {
    auto* cmp = dynamic_cast<TVelqorimExprNodeComparison*>(f->Root());
    if (!cmp || cmp->FQuantifier != qUNDEFINED || cmp->ChildCount() != 2 || cmp->FCaseInsensitive ||
        cmp->FPartialKey)
      continue;
    TABSDataOperator op = cmp->Operator;
    if (op != doEQ && op != doLT && op != doLE && op != doGT && op != doGE) continue;
    for (int side = 0; side < 2; ++side) {
      auto* field = dynamic_cast<TVelqorimExprNodeField*>(cmp->Child(static_cast<size_t>(side)));
      auto* constant = dynamic_cast<TVelqorimExprNodeConst*>(cmp->Child(static_cast<size_t>(1 - side)));
      if (!field || !constant || field->LAO != this || constant->Value.IsNull()) continue;
      const int no = field->FieldNo();
      if (no < 0 || (Range.FieldNo >= 0 && Range.FieldNo != no)) continue;
      const TABSBaseFieldType type = AdvancedFieldTypeToBaseFieldType(Columns[static_cast<size_t>(no)].Type);
      if (IsBlobBaseFieldType(type) || !ComparesInColumnOrder(type, constant->Value.DataType())) continue;
      bool descending = false;
      const String index = indexOf(no, type, descending);
      TABSVariant bound;
      if (index.empty() || !ExactColumnValue(constant->Value, no, bound)) continue;
      // With the constant on the left, "5 < a" is "a > 5".
      if (side == 1) op = op == doLT ? doGT : op == doLE ? doGE : op == doGT ? doLT : op == doGE ? doLE : op;
      Range.IndexName = index;
      Range.Descending = descending;
      Range.FieldNo = no;
      // The tighter bound wins; at the same value, "<" and ">" leave it out.
      if (op == doEQ || op == doGT || op == doGE) {
        const int c = Range.HasLo ? CompareAOValues(bound, Range.Lo) : 1;
        if (c > 0 || (c == 0 && op == doGT)) {
          Range.Lo.Assign(bound, true);
          Range.HasLo = true;
          Range.LoExclusive = op == doGT;
        }
      }
      if (op == doEQ || op == doLT || op == doLE) {
        const int c = Range.HasHi ? CompareAOValues(bound, Range.Hi) : -1;
        if (c < 0 || (c == 0 && op == doLT)) {
          Range.Hi.Assign(bound, true);
          Range.HasHi = true;
          Range.HiExclusive = op == doLT;
        }
      }
      decisive.push_back({f.get(), op});
      break;
    }
  }
  // Every key of the range lies within its bounds, and the damage check of
  // the scan makes each record's value its entry's key: a filter that gave
  // a bound passes every row the range gives, and is not evaluated again per
  // row. Kept to whole-number columns of ascending indexes, where the index
  // orders values as the comparison does; an upper bound only with a lower
  // one, which keeps NULL keys out.
  const TABSBaseFieldType type =
      Range.FieldNo >= 0 ? AdvancedFieldTypeToBaseFieldType(Columns[static_cast<size_t>(Range.FieldNo)].Type) : bftUnknown;
  if (Range.FieldNo >= 0 && !Range.Descending && IsIntegerBaseFieldType(type))
    for (const auto& [filter, op] : decisive)
      if (op == doEQ || op == doGT || op == doGE || Range.HasLo) Range.Decided.push_back(filter);
  return Range.FieldNo >= 0;
}

bool TVelqorimAOTable::PassesUndecided(const TVelqorimAORow& Row, const TKeyRange& Range) {
  FCurrent = &Row;
  const bool pass = PassesFilters(Range.Decided);
  FCurrent = nullptr;
  return pass;
}

// A table is read under a shared table lock, so that a writer of another
// process commits before or after the read, never in the middle of it. The
// lock is tried again while a writer holds the table; a table that stays
// locked is an error, never a short result.
void TVelqorimAOTable::Execute() {
  Rows.clear();
  Produce([this](TVelqorimAORow&& Row) { Keep(std::move(Row)); });
}

void TVelqorimAOTable::Produce(const TEmit& Emit) {
  ReadLocked([&] { Scan(Emit); });
}

bool TVelqorimAOTable::TryLock() {
  if (!FLocked) FLocked = Cursor.LockTable(ltS, 2, 20, true);
  return FLocked;
}

bool TVelqorimAOTable::Unlock() {
  if (!FLocked) return true;
  FLocked = false;
  return Cursor.UnlockTable(ltS, true);
}

void TVelqorimAOTable::ReadLocked(const std::function<void()>& Read) {
  // The statement holds the lock for all its reads.
  if (FLocked) return Read();
  bool locked = false;
  for (int attempt = 0; attempt < RetryConfig().SelectLockTryCount && !locked; ++attempt) {
    if (attempt > 0) {
      if (!Cursor.UnlockTable(ltS, true)) throw EABSException(20226, "Cannot unlock table");
      std::this_thread::sleep_for(std::chrono::milliseconds(RetryConfig().SelectLockDelayMS));
    }
    locked = Cursor.LockTable(ltS, 1, 0, true);
  }
  if (!locked) throw EABSException(20225, "Table is locked");
  try {
    Read();
  } catch (...) {
    Cursor.UnlockTable(ltS, true);
    throw;
  }
  if (!Cursor.UnlockTable(ltS, true)) throw EABSException(20227, "Cannot unlock table");
}

void TVelqorimAOTable::Scan(const TEmit& Emit) {
  const size_t n = Columns.size();
  TKeyRange range;
  uint8_t* lo = nullptr;
  uint8_t* hi = nullptr;
  if (FindKeyRange(range)) {
    Cursor.SetIndexName(range.IndexName);
    auto bound = [&](bool Has, const TABSVariant& Key) -> uint8_t* {
      if (!Has) return nullptr;
      uint8_t* b = Cursor.AllocateRecordBuffer();
      Cursor.InternalInitRecord(b, true);
      Cursor.SetFieldValue(Key, range.FieldNo, true, b);
      return b;
    };
    lo = bound(range.HasLo, range.Lo);
    hi = bound(range.HasHi, range.Hi);
    // A descending column meets its greatest values first.
    if (range.Descending) Cursor.ApplyRange(hi, lo, 1, 1, range.HiExclusive, range.LoExclusive);
    else Cursor.ApplyRange(lo, hi, 1, 1, range.LoExclusive, range.HiExclusive);
  }
  try {
    Cursor.InternalFirst();
    // The row a record is read into is the last one's when nothing took it
    // (a refused record, or one its consumer only read).
    TVelqorimAORow row;
    while (Cursor.GetRecordBuffer(grmNext) == grrOK) {
      if (row.size() != n) row = TVelqorimAORow(n);
      for (size_t i = 0; i < n; ++i) Cursor.GetFieldValue(row[i], static_cast<int>(i), true);
      AOWork.RowsRead++;
      if (PassesUndecided(row, range)) Emit(std::move(row));
    }
  } catch (...) {
    FinishKeyScan(range, lo, hi);
    throw;
  }
  FinishKeyScan(range, lo, hi);
}

bool TVelqorimAOTable::CountWithoutReading(int64_t& Count) {
  if (!FFilters.empty()) return false;
  ReadLocked([&] { Count = Cursor.GetRecordCount(); });
  return true;
}

void TVelqorimAOTable::FinishKeyScan(const TKeyRange& Range, uint8_t*& Lo, uint8_t*& Hi) {
  if (Range.FieldNo < 0) return;
  Cursor.ResetRange();
  Cursor.SetIndexName(String());
  if (Lo) MemoryManager().FreeAndNillMem(Lo);
  if (Hi) MemoryManager().FreeAndNillMem(Hi);
}

// ---------------------------------------------------------------------------
// Join

namespace {

// Appends the form under which values that may compare equal meet (a
// superset of equality: the join condition still decides): numbers as the
// bytes of their double, text upper-cased. False for NULL, which meets nothing.
// Exact stays true only for a whole number that its double holds exactly:
// keys made of such numbers alone meet exactly when the values are equal.
bool AppendKey(const TABSVariant& V, std::string& Key, bool& Exact) {
  if (V.IsNull()) return false;
  if (V.IsNumericDataType()) {
    constexpr int64_t ExactWhole = int64_t{1} << 53;
    int64_t whole = 0;
    const bool isWhole = ReadWholeNumber(V, whole);
    Exact = Exact && isWhole && whole <= ExactWhole && whole >= -ExactWhole;
    double d = isWhole ? static_cast<double>(whole) : V.GetAsDouble();
    if (d == 0) d = 0;  // -0 meets 0
    Key += 'n';
    Key.append(reinterpret_cast<const char*>(&d), sizeof d);
  } else {
    Exact = false;
    Key += 's';
    Key += UpperCase(AnsiToUTF8(V.GetAsAnsiString()));
    Key += '\x1f';
  }
  return true;
}

// The right rows by their key, in one flat table: rows of equal keys are
// chained in row order, so that a left row meets its partners in the order
// of the right input without sorting them. (A table of nodes, one allocated
// per key, is a cache miss or two per probe, and more when other programs
// share the caches.) A short key (a number's is nine bytes) lies in its slot,
// so that a probe reads one slot and not a key elsewhere too.
class TKeyIndex {
 public:
  // Key of each row (Has[r] false: the row meets nothing).
  void Build(std::vector<std::string> Keys, const std::vector<char>& Has) {
    FKeys = std::move(Keys);
    size_t size = 16;
    while (size < FKeys.size() * 2) size *= 2;
    FSlots.assign(size, TSlot{});
    FNext.assign(FKeys.size(), None);
    // Backwards, so that each chain starts at its first row.
    for (size_t r = FKeys.size(); r-- > 0;) {
      if (!Has[r]) continue;
      const uint64_t h = Hash(FKeys[r]);
      TSlot& slot = FSlots[SlotOf(h, FKeys[r])];
      if (slot.Head != None) FNext[r] = slot.Head;
      slot.Hash = h;
      slot.Head = r;
      const size_t n = FKeys[r].size();
      slot.Length = n <= sizeof slot.Key ? static_cast<uint8_t>(n) : Long;
      if (n <= sizeof slot.Key) std::memcpy(slot.Key, FKeys[r].data(), n);
    }
  }
  // The first row whose key is Key (None when there is none), then Next.
  size_t First(const std::string& Key) const { return FSlots[SlotOf(Hash(Key), Key)].Head; }
  size_t Next(size_t Row) const { return FNext[Row]; }
  static constexpr size_t None = SIZE_MAX;

 private:
  static constexpr uint8_t Long = 255;  // the key is FKeys[Head] only
  struct TSlot {
    uint64_t Hash = 0;
    size_t Head = None;
    uint8_t Length = 0;
    char Key[15] = {};
  };
  static uint64_t Hash(const std::string& Key) { return std::hash<std::string>{}(Key); }
  bool SameKey(const TSlot& Slot, const std::string& Key) const {
    if (Slot.Length != Long) return Slot.Length == Key.size() && std::memcmp(Slot.Key, Key.data(), Key.size()) == 0;
    return FKeys[Slot.Head] == Key;
  }
  // The slot of Key: its own, or the empty one it would take.
  size_t SlotOf(uint64_t H, const std::string& Key) const {
    const size_t mask = FSlots.size() - 1;
    for (size_t at = H & mask;; at = (at + 1) & mask) {
      const TSlot& slot = FSlots[at];
      if (slot.Head == None || (slot.Hash == H && SameKey(slot, Key))) return at;
    }
  }
  std::vector<std::string> FKeys;
  std::vector<TSlot> FSlots;
  std::vector<size_t> FNext;
};

}  // namespace

TVelqorimAOJoin::TVelqorimAOJoin(std::unique_ptr<TVelqorimAOBase> Left, std::unique_ptr<TVelqorimAOBase> Right,
                                 TABSJoinType JoinType)
    : FLeft(std::move(Left)), FRight(std::move(Right)), FJoinType(JoinType) {
  Columns = FLeft->Columns;
  Columns.insert(Columns.end(), FRight->Columns.begin(), FRight->Columns.end());
}

bool TVelqorimAOJoin::KeyPairOf(TVelqorimExprNode* Node, std::pair<int, int>& Key) const {
  auto* cmp = dynamic_cast<TVelqorimExprNodeComparison*>(Node);
  if (!cmp || cmp->Operator != doEQ || cmp->FQuantifier != qUNDEFINED || cmp->ChildCount() != 2) return false;
  auto* a = dynamic_cast<TVelqorimExprNodeField*>(cmp->Child(0));
  auto* b = dynamic_cast<TVelqorimExprNodeField*>(cmp->Child(1));
  if (!a || !b) return false;
  std::vector<int> la, ra, lb, rb;
  FLeft->FieldExists(a->FieldName(), a->TableName(), false, &la, false, false);
  FRight->FieldExists(a->FieldName(), a->TableName(), false, &ra, false, false);
  FLeft->FieldExists(b->FieldName(), b->TableName(), false, &lb, false, false);
  FRight->FieldExists(b->FieldName(), b->TableName(), false, &rb, false, false);
  // Only names that resolve to exactly one side are safe keys.
  if (la.size() == 1 && ra.empty() && rb.size() == 1 && lb.empty())
    Key = {la[0], rb[0]};
  else if (lb.size() == 1 && rb.empty() && ra.size() == 1 && la.empty())
    Key = {lb[0], ra[0]};
  else
    return false;
  return true;
}

bool TVelqorimAOJoin::IsKeyEquality(TVelqorimExprNode* Node) const {
  if (Node == nullptr) return false;
  if (Node->Operator == doAND && dynamic_cast<TVelqorimExprNodeBoolean*>(Node)) {
    for (auto& c : Node->Children)
      if (!IsKeyEquality(c.get())) return false;
    return !Node->Children.empty();
  }
  std::pair<int, int> key;
  return KeyPairOf(Node, key) && std::find(FKeys.begin(), FKeys.end(), key) != FKeys.end();
}

void TVelqorimAOJoin::AddKeysFrom(TVelqorimExpression& Condition) {
  TVelqorimExprNode* root = Condition.Root();
  if (!root) return;
  std::vector<TVelqorimExprNode*> parts;
  if (root->Operator == doAND && dynamic_cast<TVelqorimExprNodeBoolean*>(root))
    for (auto& c : root->Children) parts.push_back(c.get());
  else
    parts.push_back(root);
  for (TVelqorimExprNode* p : parts) {
    std::pair<int, int> key;
    if (!KeyPairOf(p, key)) continue;
    FKeyChecks.push_back(key);
    // The hash meets values by their number or their text: only pairs of
    // one kind go through it (a number and a text compare as texts).
    const TABSAdvancedFieldType lt = FLeft->Columns[static_cast<size_t>(key.first)].Type;
    const TABSAdvancedFieldType rt = FRight->Columns[static_cast<size_t>(key.second)].Type;
    auto kind = [](TABSAdvancedFieldType T) {
      const TABSBaseFieldType b = AdvancedFieldTypeToBaseFieldType(T);
      if (IsStringBaseFieldType(b)) return 1;
      if (IsNumericBaseFieldType(b)) return 2;
      return 0;
    };
    if (lt != aftUnknown && rt != aftUnknown && (lt == rt || (kind(lt) != 0 && kind(lt) == kind(rt))))
      FKeys.push_back(key);
  }
}

void TVelqorimAOJoin::SetJoinCondition(std::unique_ptr<TVelqorimExpression> Condition) {
  Condition->AssignAO(this, ParentQueryAO, nullptr);
  FJoinCondition = std::move(Condition);
}

void TVelqorimAOJoin::Execute() {
  Rows.clear();
  Produce([&](TVelqorimAORow&& Row) { Keep(std::move(Row)); });
}

void TVelqorimAOJoin::ForEachLeftRow(const std::function<void()>& Ready,
                                     const std::function<void(TVelqorimAORow&)>& Visit) {
  // A nested inner join's rows go through a spool: memory stays bounded
  // however many rows a level of a long join yields.
  auto* nested = dynamic_cast<TVelqorimAOJoin*>(FLeft.get());
  if (nested && !nested->FinalDistinct && nested->FinalOrder.empty()) {
    TVelqorimAORowSpool spool;
    nested->Rows.clear();
    nested->Produce([&](TVelqorimAORow&& Row) { spool.Add(Row); });
    Ready();
    TVelqorimAORow row;
    while (spool.Next(row)) Visit(row);
    return;
  }
  // A base table without filters is read as the join goes instead of being
  // held whole first (a fresh block per row, and its pages faulted in, where
  // the join needs one row at a time): reading it raises nothing but a lock
  // it cannot get, so the right input may run before it.
  auto* table = dynamic_cast<TVelqorimAOTable*>(FLeft.get());
  if (table && !table->HasFilters() && !table->FinalDistinct && table->FinalOrder.empty()) {
    Ready();
    table->Produce([&](TVelqorimAORow&& Row) { Visit(Row); });
    return;
  }
  FLeft->Run();
  Ready();
  for (auto& row : FLeft->Rows) Visit(row);
  FLeft->Rows.clear();
}

void TVelqorimAOJoin::Produce(const TEmit& Emit) {
  const size_t nl = FLeft->Columns.size(), nr = FRight->Columns.size();
  auto keyOf = [&](const TVelqorimAORow& Row, bool Left, std::string& Key, bool& Exact) {
    Key.clear();
    Exact = true;
    for (auto& key : FKeys)
      if (!AppendKey(Row[static_cast<size_t>(Left ? key.first : key.second)], Key, Exact)) return false;
    return true;
  };
  TKeyIndex index;
  std::string key;
  std::vector<char> rightMatched;
  // A pair the hash met on exact keys on both sides has equal key values:
  // the filters that are equalities of key columns pass it without being
  // evaluated (an inner join's ON condition among them). An outer join's
  // rows without a partner never met, so it evaluates them all.
  std::vector<const TVelqorimExpression*> decided;
  std::vector<char> rightExact;
  bool leftExact = false;
  if (!IsOuterJoin() && !FKeys.empty())
    for (auto& f : FFilters)
      if (IsKeyEquality(f->Root())) decided.push_back(f.get());
  // Key columns whose values cannot be compared with each other are named
  // at their first values (a NULL compares with anything).
  std::vector<const TABSVariant*> rightSample(FKeyChecks.size(), nullptr);
  size_t unchecked = 0;
  auto checkKeys = [&](const TVelqorimAORow& l) {
    for (size_t k = 0; k < FKeyChecks.size(); ++k) {
      const TABSVariant& a = l[static_cast<size_t>(FKeyChecks[k].first)];
      if (!rightSample[k] || a.IsNull()) continue;
      try {
        a.Compare(*rightSample[k], true, false, false);
      } catch (const EABSException& e) {
        throw EABSException(10328, "Cannot compare values for fields: %s, %s. Error: %s",
                            {FLeft->Columns[static_cast<size_t>(FKeyChecks[k].first)].FieldName,
                             FRight->Columns[static_cast<size_t>(FKeyChecks[k].second)].FieldName,
                             e.Message.substr(0, e.Message.find(" - Native error"))});
      }
      rightSample[k] = nullptr;
      unchecked--;
    }
  };
  // The right input runs once the left one has (the order errors are met in).
  auto rightReady = [&] {
    FRight->Run();
    for (size_t k = 0; k < FKeyChecks.size(); ++k)
      for (const auto& r : FRight->Rows)
        if (!r[static_cast<size_t>(FKeyChecks[k].second)].IsNull()) {
          rightSample[k] = &r[static_cast<size_t>(FKeyChecks[k].second)];
          unchecked++;
          break;
        }
    if (!FKeys.empty()) {
      std::vector<std::string> keys(FRight->Rows.size());
      std::vector<char> has(keys.size(), 0);
      rightExact.assign(keys.size(), 0);
      for (size_t r = 0; r < keys.size(); ++r) {
        bool exact = false;
        has[r] = keyOf(FRight->Rows[r], false, keys[r], exact) ? 1 : 0;
        rightExact[r] = exact ? 1 : 0;
      }
      index.Build(std::move(keys), has);
    }
    rightMatched.assign(FRight->Rows.size(), 0);
  };
  const bool outer = IsOuterJoin();
  // Outer joins apply their filters once the unmatched rows are in.
  std::vector<TVelqorimAORow> outerRows;
  const std::vector<const TVelqorimExpression*> none;
  auto pass = [&](TVelqorimAORow&& Row, bool KeysEqual) {
    if (outer) {
      outerRows.push_back(std::move(Row));
      return;
    }
    FCurrent = &Row;
    const bool ok = PassesFilters(KeysEqual ? decided : none);
    FCurrent = nullptr;
    if (ok) Emit(std::move(Row));
  };
  auto compose = [&](const TVelqorimAORow* l, const TVelqorimAORow* r) {
    TVelqorimAORow row(nl + nr);
    if (l)
      for (size_t i = 0; i < nl; ++i) row[i].Assign((*l)[i], true);
    if (r)
      for (size_t i = 0; i < nr; ++i) row[nl + i].Assign((*r)[i], true);
    return row;
  };
  // A pair is composed in the row the last pair left behind when nothing
  // took it (a refused pair, or one its consumer only read), instead of a
  // new one each time.
  TVelqorimAORow pair;
  auto tryPair = [&](const TVelqorimAORow& l, size_t ri, bool& matched, bool Hashed) {
    if (++AOWork.PairsTried == AOWork.PairLimit) throw std::length_error("join work limit reached");
    if (pair.size() != nl + nr) pair = TVelqorimAORow(nl + nr);
    const TVelqorimAORow& r = FRight->Rows[ri];
    for (size_t i = 0; i < nl; ++i) pair[i].Assign(l[i], true);
    for (size_t i = 0; i < nr; ++i) pair[nl + i].Assign(r[i], true);
    if (FJoinCondition) {
      FCurrent = &pair;
      const bool ok = FJoinCondition->GetResult();
      FCurrent = nullptr;
      if (!ok) return;
    }
    if (outer) {
      matched = true;
      rightMatched[ri] = 1;
    }
    pass(std::move(pair), Hashed && leftExact && rightExact[ri]);
  };
  ForEachLeftRow(rightReady, [&](TVelqorimAORow& l) {
    if (unchecked > 0) checkKeys(l);
    bool matched = false;
    if (!FKeys.empty()) {
      if (keyOf(l, true, key, leftExact)) {
        for (size_t ri = index.First(key); ri != TKeyIndex::None; ri = index.Next(ri)) tryPair(l, ri, matched, true);
      }
    } else {
      for (size_t ri = 0; ri < FRight->Rows.size(); ++ri) tryPair(l, ri, matched, false);
    }
    if (!matched && (FJoinType == ajtLeftOuter || FJoinType == ajtFullOuter)) pass(compose(&l, nullptr), false);
  });
  if (FJoinType == ajtRightOuter || FJoinType == ajtFullOuter)
    for (size_t ri = 0; ri < FRight->Rows.size(); ++ri)
      if (!rightMatched[ri]) pass(compose(nullptr, &FRight->Rows[ri]), false);
  FRight->Rows.clear();
  for (auto& r : outerRows) {
    FCurrent = &r;
    const bool ok = PassesFilters();
    FCurrent = nullptr;
    if (ok) Emit(std::move(r));
  }
}

// ---------------------------------------------------------------------------
// Computed columns and grouping

namespace {

// A group value as the grouping's hash table takes it: NULL, or a whole number.
struct TGroupCell {
  int64_t Whole = 0;
  bool Null = true;
};

// Three-way order of two groups' values, as CompareAOValues orders them.
int CompareGroupCells(const TGroupCell* A, const TGroupCell* B, size_t Count) {
  for (size_t k = 0; k < Count; ++k) {
    if (A[k].Null || B[k].Null) {
      if (A[k].Null != B[k].Null) return A[k].Null ? -1 : 1;
      continue;
    }
    if (A[k].Whole != B[k].Whole) return A[k].Whole < B[k].Whole ? -1 : 1;
  }
  return 0;
}

// Whether a column of type T holds whole numbers only.
bool WholeNumberType(TABSAdvancedFieldType T) { return T >= aftShortint && T <= aftAutoIncCardinal; }

// The aggregates under Node, in the order accumulating the expression
// reaches them; false when one of them is DISTINCT.
bool CollectAggregates(TVelqorimExprNode* Node, std::vector<TVelqorimExprNodeAggregated*>& Aggregates) {
  if (Node == nullptr) return true;
  if (auto* a = dynamic_cast<TVelqorimExprNodeAggregated*>(Node)) {
    Aggregates.push_back(a);
    return !a->distinct;
  }
  bool plain = true;
  for (auto& c : Node->Children) plain = CollectAggregates(c.get(), Aggregates) && plain;
  return plain;
}

// The groups open at once, found by their values through a hash table:
// each with its values, its aggregates' running values and its last row.
class TOpenGroups {
 public:
  static constexpr size_t None = SIZE_MAX;
  TOpenGroups(size_t Keys, std::vector<TVelqorimExprNodeAggregated*> Aggregates)
      : FKeys(Keys), FAggregates(std::move(Aggregates)), FSlots(64, None) {}
  ~TOpenGroups() { HoldBytes(-FBytes); }
  TOpenGroups(const TOpenGroups&) = delete;
  TOpenGroups& operator=(const TOpenGroups&) = delete;

  // The group of the values Key (None when it is not open).
  size_t Find(const TGroupCell* Key) {
    FHash = Hash(Key);
    const size_t mask = FSlots.size() - 1;
    for (FAt = FHash & mask;; FAt = (FAt + 1) & mask) {
      const size_t g = FSlots[FAt];
      if (g == None) return None;
      if (FHashes[g] == FHash && CompareGroupCells(&FCells[g * FKeys], Key, FKeys) == 0) return g;
    }
  }
  // A new group of the values Key, which the last Find did not find.
  size_t Open(const TGroupCell* Key) {
    const size_t g = FHashes.size();
    FCells.insert(FCells.end(), Key, Key + FKeys);
    FHashes.push_back(FHash);
    FLast.emplace_back();
    FLastBytes.push_back(0);
    FStates.push_back(std::make_unique<TVelqorimAggregateState[]>(FAggregates.size()));
    for (size_t a = 0; a < FAggregates.size(); ++a) FAggregates[a]->InitGroup(FStates[g][a]);
    FSlots[FAt] = g;
    if (FHashes.size() * 2 > FSlots.size()) Grow();
    Hold(static_cast<int64_t>(FKeys * sizeof(TGroupCell) + sizeof(uint64_t) + sizeof(TVelqorimAORow) +
                              2 * sizeof(size_t) + sizeof(void*) +
                              FAggregates.size() * sizeof(TVelqorimAggregateState)));
    AOWork.SortPeakRows = std::max<uint64_t>(AOWork.SortPeakRows, FHashes.size());
    return g;
  }
  // Adds the input's current row, Row, to group G, whose last row it becomes.
  void Accumulate(size_t G, TVelqorimAORow&& Row) {
    for (size_t a = 0; a < FAggregates.size(); ++a) FAggregates[a]->AccumulateGroup(FStates[G][a]);
    const size_t bytes = TVelqorimAORowSorter::RowBytes(Row);
    Hold(static_cast<int64_t>(bytes) - static_cast<int64_t>(FLastBytes[G]));
    FLastBytes[G] = bytes;
    FLast[G] = std::move(Row);
  }
  // Whether the groups take more than the memory limit.
  bool Full() const { return FBytes > TVelqorimAORowSpool::MemoryLimit; }
  size_t Count() const { return FHashes.size(); }
  // The groups in the order of their values.
  std::vector<size_t> Order() const {
    std::vector<size_t> order(FHashes.size());
    for (size_t g = 0; g < order.size(); ++g) order[g] = g;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return CompareGroupCells(&FCells[a * FKeys], &FCells[b * FKeys], FKeys) < 0; });
    return order;
  }
  const TGroupCell* Values(size_t G) const { return &FCells[G * FKeys]; }
  const TVelqorimAORow& Last(size_t G) const { return FLast[G]; }
  // The aggregates answer for group G (for none with G None).
  void Use(size_t G) {
    for (size_t a = 0; a < FAggregates.size(); ++a) FAggregates[a]->UseGroup(G == None ? nullptr : &FStates[G][a]);
  }

 private:
  uint64_t Hash(const TGroupCell* Key) const {
    uint64_t h = 0x84222325cbf29ce4ULL;
    for (size_t k = 0; k < FKeys; ++k) {
      h ^= Key[k].Null ? 0x5851f42d4c957f2dULL : static_cast<uint64_t>(Key[k].Whole);
      h *= 0x9e3779b97f4a7c15ULL;
      h ^= h >> 32;
    }
    return h;
  }
  void Grow() {
    FSlots.assign(FSlots.size() * 2, None);
    const size_t mask = FSlots.size() - 1;
    for (size_t g = 0; g < FHashes.size(); ++g) {
      size_t at = FHashes[g] & mask;
      while (FSlots[at] != None) at = (at + 1) & mask;
      FSlots[at] = g;
    }
  }
  void Hold(int64_t Bytes) {
    FBytes += Bytes;
    HoldBytes(Bytes);
  }
  size_t FKeys;
  std::vector<TVelqorimExprNodeAggregated*> FAggregates;
  std::vector<size_t> FSlots;  // group numbers, None where empty
  std::vector<TGroupCell> FCells;  // FKeys a group
  std::vector<uint64_t> FHashes;
  std::vector<TVelqorimAORow> FLast;
  std::vector<size_t> FLastBytes;
  std::vector<std::unique_ptr<TVelqorimAggregateState[]>> FStates;
  int64_t FBytes = 0;
  uint64_t FHash = 0;  // of the last Find
  size_t FAt = 0;      // the slot the last Find ended at
};

}  // namespace

TVelqorimAOTableExpr::TVelqorimAOTableExpr(std::unique_ptr<TVelqorimAOBase> Input, std::vector<Item> Items,
                                           bool Grouping, std::vector<std::unique_ptr<TVelqorimExpression>> GroupBy,
                                           std::unique_ptr<TVelqorimExpression> Having)
    : FInput(std::move(Input)),
      FItems(std::move(Items)),
      FGrouping(Grouping),
      FGroupBy(std::move(GroupBy)),
      FHaving(std::move(Having)) {
  ParentQueryAO = FInput->ParentQueryAO;
  for (auto& g : FGroupBy) g->AssignAO(FInput.get(), ParentQueryAO, nullptr);
  if (FHaving) FHaving->AssignAO(FInput.get(), ParentQueryAO, nullptr);
  for (Item& it : FItems) {
    it.Expr->AssignAO(FInput.get(), ParentQueryAO, nullptr);
    TVelqorimAOColumn c;
    c.TableName = it.TableName;
    c.FieldName = it.Name;
    c.Hidden = it.Hidden;
    try {
      c.Type = it.Expr->GetDataType();
      c.Size = it.Expr->GetDataSize();
    } catch (const EABSException&) {
      c.Type = aftUnknown;  // known once a row is computed
    }
    Columns.push_back(c);
  }
}

int TVelqorimAOTableExpr::InputColumnOf(TVelqorimExpression& Expr) const {
  auto* f = dynamic_cast<TVelqorimExprNodeField*>(Expr.Root());
  const bool own = f != nullptr && f->LAO == FInput.get() && f->LRecordBuffer == nullptr && !f->GetFromParent() &&
                   f->FieldNo() >= 0 && f->FieldNo() < static_cast<int>(FInput->Columns.size());
  return own ? f->FieldNo() : -1;
}

bool TVelqorimAOTableExpr::ComputeRow(const TVelqorimAORow* Source, TVelqorimAORow& Row) {
  FInput->SetCurrent(Source);
  // A row that the last Emit copied instead of taking is filled again.
  if (Row.size() != FItems.size()) Row = TVelqorimAORow(FItems.size());
  if (FItemColumns.size() != FItems.size()) {
    FItemColumns.clear();
    for (auto& it : FItems) FItemColumns.push_back(InputColumnOf(*it.Expr));
  }
  try {
    // An item that is a column of the input is that column's value, copied
    // as reading it through its expression would.
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItemColumns[i] >= 0 && Source != nullptr) Row[i].Assign((*Source)[static_cast<size_t>(FItemColumns[i])], true);
      else if (TABSVariant* v = FItems[i].Expr->GetValue(true)) Row[i].Assign(*v, true);
      else Row[i].Clear();
  } catch (...) {
    FInput->SetCurrent(nullptr);
    throw;
  }
  FInput->SetCurrent(nullptr);
  return Passes(Row);
}

void TVelqorimAOTableExpr::Execute() {
  Rows.clear();
  Produce([this](TVelqorimAORow&& Row) { Keep(std::move(Row)); });
}

void TVelqorimAOTableExpr::Produce(const TEmit& Emit) {
  if (FGrouping) return ProduceGroups(Emit);
  // Each input row is computed as it comes: the input's rows are not kept.
  // A row kept in a result's pages is a copy, so that the next row can be
  // computed into the same values without a block of its own.
  TVelqorimAORow row;
  FInput->Stream([&](TVelqorimAORow&& In) {
    if (ComputeRow(&In, row)) Emit(std::move(row));
  });
}

void TVelqorimAOTableExpr::ProduceGroups(const TEmit& Emit) {
  // COUNT(*) alone over a whole table is its record count: no row is read.
  if (FGroupBy.empty() && !FHaving) {
    auto* table = dynamic_cast<TVelqorimAOTable*>(FInput.get());
    bool countOnly = table != nullptr;
    for (auto& it : FItems) countOnly = countOnly && it.Expr->IsAggregatedCountAll();
    int64_t count = 0;
    if (countOnly && table->CountWithoutReading(count)) {
      TVelqorimAORow row(FItems.size());
      for (size_t i = 0; i < FItems.size(); ++i) {
        FItems[i].Expr->Init();
        FItems[i].Expr->SetCountAll(count);
        if (TABSVariant* v = FItems[i].Expr->GetValue(true)) row[i].Assign(*v, true);
      }
      if (Passes(row)) Emit(std::move(row));
      return;
    }
  }
  // A group at a time: the accumulators, and the group's last row, which
  // gives the values of its group columns.
  TVelqorimAORow last;
  bool open = false;
  auto start = [&] {
    for (auto& it : FItems) it.Expr->Init();
    if (FHaving) FHaving->Init();
    open = true;
  };
  auto accumulate = [&](TVelqorimAORow&& In) {
    FInput->SetCurrent(&In);
    for (auto& it : FItems) it.Expr->Accumulate();
    if (FHaving) FHaving->Accumulate();
    FInput->SetCurrent(nullptr);
    last = std::move(In);
  };
  auto finish = [&](bool Empty) {
    open = false;
    EmitGroup(Empty ? nullptr : &last, Emit);
  };
  if (FGroupBy.empty()) {
    // One group, even of no rows.
    start();
    bool any = false;
    FInput->Stream([&](TVelqorimAORow&& In) {
      any = true;
      accumulate(std::move(In));
    });
    finish(!any);
    return;
  }
  // A group value that is a column of the input is read where it is; others
  // follow the input's columns, which the expressions read as they are.
  const size_t nk = FGroupBy.size();
  std::vector<TVelqorimAOSortKey> keys(nk);
  bool inPlace = true;
  for (size_t g = 0; g < nk && inPlace; ++g) {
    auto* f = dynamic_cast<TVelqorimExprNodeField*>(FGroupBy[g]->Root());
    inPlace = f != nullptr && f->LAO == FInput.get() && f->LRecordBuffer == nullptr && !f->GetFromParent() &&
              f->FieldNo() >= 0 && f->FieldNo() < static_cast<int>(FInput->Columns.size());
    if (inPlace) keys[g].Column = f->FieldNo();
  }
  const size_t width = FInput->Columns.size();
  if (!inPlace)
    for (size_t g = 0; g < nk; ++g) keys[g].Column = static_cast<int>(width + g);
  // Groups of whole numbers (or NULL) gather in a hash table as the rows
  // come, without sorting the rows. Once the groups take the memory limit no
  // more are opened: the rows of the others go through the sort below, and
  // the two kinds of groups, never the same, come out merged. Either way the
  // groups come out in the order of their values, as a sort gives them.
  std::vector<TVelqorimExprNodeAggregated*> aggregates;
  bool hashing = inPlace;
  for (Item& it : FItems) hashing = CollectAggregates(it.Expr->Root(), aggregates) && hashing;
  if (FHaving) hashing = CollectAggregates(FHaving->Root(), aggregates) && hashing;
  for (size_t g = 0; g < nk && hashing; ++g)
    hashing = WholeNumberType(FInput->Columns[static_cast<size_t>(keys[g].Column)].Type);
  std::unique_ptr<TOpenGroups> groups;
  if (hashing) groups = std::make_unique<TOpenGroups>(nk, aggregates);
  std::vector<TGroupCell> cells(nk);
  // The group values of a row as cells; false when one is not a whole number.
  auto cellsOf = [&](const TVelqorimAORow& Row) {
    for (size_t g = 0; g < nk; ++g) {
      const TABSVariant& v = Row[static_cast<size_t>(keys[g].Column)];
      cells[g].Null = v.IsNull();
      if (!cells[g].Null && !ReadWholeNumber(v, cells[g].Whole)) return false;
    }
    return true;
  };
  // The rows the hash table does not take are sorted on their group values
  // (through temporary files past the memory limit), then read group by group.
  auto sorter = std::make_unique<TVelqorimAORowSorter>(keys);
  // A group column whose values cannot be compared (a BLOB) is named at its first value.
  std::vector<char> checked(nk, 0);
  auto checkGroupValue = [&](size_t g, const TABSVariant& V) {
    checked[g] = 1;
    try {
      V.Compare(V, false, false, false);
    } catch (const EABSException& e) {
      String table, name;
      FGroupBy[g]->GetFieldInfo(table, name);
      throw EABSException(10340, "Cannot compare values for fields: %s, %s. Error: %s",
                          {name, name, e.Message.substr(0, e.Message.find(" - Native error"))});
    }
  };
  auto checkKeys = [&](const TVelqorimAORow& Row) {
    for (size_t g = 0; g < nk; ++g) {
      const TABSVariant& v = Row[static_cast<size_t>(keys[g].Column)];
      if (!checked[g] && !v.IsNull()) checkGroupValue(g, v);
    }
  };
  auto sortRow = [&](TVelqorimAORow&& In) {
    if (inPlace) {
      checkKeys(In);
      return sorter->Add(std::move(In));
    }
    TVelqorimAORow row(width + nk);
    FInput->SetCurrent(&In);
    for (size_t g = 0; g < nk; ++g)
      if (TABSVariant* v = FGroupBy[g]->GetValue(true)) row[width + g].Assign(*v, true);
    FInput->SetCurrent(nullptr);
    checkKeys(row);
    for (size_t i = 0; i < In.size() && i < width; ++i) row[i].Assign(In[i], true);
    sorter->Add(std::move(row));
  };
  bool notWhole = false;  // a group value of a column of whole numbers was not one
  FInput->Stream([&](TVelqorimAORow&& In) {
    if (notWhole) return;
    if (groups) {
      if (!cellsOf(In)) {
        notWhole = true;
        return;
      }
      size_t g = groups->Find(cells.data());
      if (g == TOpenGroups::None && !groups->Full()) g = groups->Open(cells.data());
      if (g != TOpenGroups::None) {
        FInput->SetCurrent(&In);
        groups->Accumulate(g, std::move(In));
        FInput->SetCurrent(nullptr);
        return;
      }
    }
    sortRow(std::move(In));
  });
  if (notWhole) {
    // Then every row goes through the sort.
    groups.reset();
    sorter = std::make_unique<TVelqorimAORowSorter>(keys);
    FInput->Stream(sortRow);
  }
  std::vector<size_t> order;
  if (groups) order = groups->Order();
  size_t next = 0;
  // The open groups before the sorted group of Row (all of them without one).
  auto emitOpenGroups = [&](const TVelqorimAORow* Row) {
    if (next == order.size() || (Row && !cellsOf(*Row))) return;
    for (; next < order.size(); ++next) {
      if (Row && CompareGroupCells(groups->Values(order[next]), cells.data(), nk) > 0) return;
      groups->Use(order[next]);
      try {
        EmitGroup(&groups->Last(order[next]), Emit);
      } catch (...) {
        groups->Use(TOpenGroups::None);
        throw;
      }
      groups->Use(TOpenGroups::None);
    }
  };
  TVelqorimAORow row, groupKey;
  while (sorter->Next(row)) {
    if (open && sorter->Compare(groupKey, row) != 0) finish(false);
    if (!open) {
      emitOpenGroups(&row);
      start();
      // Compare reads the key columns only: the rest of the key row stays empty.
      groupKey = TVelqorimAORow(row.size());
      for (const TVelqorimAOSortKey& k : keys)
        groupKey[static_cast<size_t>(k.Column)].Assign(row[static_cast<size_t>(k.Column)], true);
    }
    accumulate(std::move(row));
  }
  if (open) finish(false);
  emitOpenGroups(nullptr);
}

void TVelqorimAOTableExpr::EmitGroup(const TVelqorimAORow* Last, const TEmit& Emit) {
  FInput->SetCurrent(Last);
  if (FHaving && !FHaving->GetResult()) {
    FInput->SetCurrent(nullptr);
    return;
  }
  TVelqorimAORow row(FItems.size());
  for (size_t i = 0; i < FItems.size(); ++i)
    if (TABSVariant* v = FItems[i].Expr->GetValue(true)) row[i].Assign(*v, true);
  FInput->SetCurrent(nullptr);
  if (Passes(row)) Emit(std::move(row));
}

// ---------------------------------------------------------------------------
// TOP

TVelqorimAOSQLTopRowCount::TVelqorimAOSQLTopRowCount(std::unique_ptr<TVelqorimAOBase> Input)
    : FInput(std::move(Input)) {
  Columns = FInput->Columns;
  ParentQueryAO = FInput->ParentQueryAO;
}

void TVelqorimAOSQLTopRowCount::SetTopRowCount(int64_t FirstRowNo, int64_t TopRowCount) {
  FFirstRowNo = FirstRowNo < 1 ? 1 : FirstRowNo;
  FTopRowCount = TopRowCount;
}

void TVelqorimAOSQLTopRowCount::Execute() {
  Rows.clear();
  Produce([this](TVelqorimAORow&& Row) { Keep(std::move(Row)); });
}

void TVelqorimAOSQLTopRowCount::Produce(const TEmit& Emit) {
  // The input gives only rows that passed every filter, so the count is of those.
  const int64_t skip = FFirstRowNo - 1;
  if (FTopRowCount >= 0 && !FInput->FinalOrder.empty() && !FInput->FinalDistinct) {
    // Ordered: only the first Skip + TopRowCount rows in the order are kept
    // as the input's rows go by (the greatest kept one gives way to a lesser
    // row; equal rows keep the order they came in).
    const size_t keep = static_cast<size_t>(std::min<int64_t>(skip + FTopRowCount, INT32_MAX));
    const TVelqorimAORowSorter order(FInput->FinalOrder);
    struct TKept {
      TVelqorimAORow Row;
      uint64_t No;
    };
    std::vector<TKept> heap;
    auto before = [&](const TKept& A, const TKept& B) {
      const int c = order.Compare(A.Row, B.Row);
      return c != 0 ? c < 0 : A.No < B.No;
    };
    uint64_t no = 0;
    if (keep > 0)
      FInput->Produce([&](TVelqorimAORow&& Row) {
        TKept k{std::move(Row), no++};
        if (heap.size() < keep) {
          heap.push_back(std::move(k));
          std::push_heap(heap.begin(), heap.end(), before);
          AOWork.SortPeakRows = std::max<uint64_t>(AOWork.SortPeakRows, heap.size());
        } else if (before(k, heap.front())) {
          std::pop_heap(heap.begin(), heap.end(), before);
          heap.back() = std::move(k);
          std::push_heap(heap.begin(), heap.end(), before);
        }
      });
    std::sort_heap(heap.begin(), heap.end(), before);
    for (size_t i = static_cast<size_t>(std::max<int64_t>(skip, 0)); i < heap.size(); ++i) Emit(std::move(heap[i].Row));
    return;
  }
  // Unordered: the input stops as soon as the last row wanted went out (its
  // readers unwind through their own clean-up, as for an error).
  struct TEnough {
    const TVelqorimAOSQLTopRowCount* Owner;
  };
  if (FTopRowCount == 0) return;
  int64_t seen = 0, kept = 0;
  try {
    FInput->Stream([&](TVelqorimAORow&& Row) {
      if (seen++ < skip) return;
      kept++;
      Emit(std::move(Row));
      if (FTopRowCount >= 0 && kept >= FTopRowCount) throw TEnough{this};
    });
  } catch (const TEnough& e) {
    if (e.Owner != this) throw;  // an enclosing TOP's
  }
}

// ---------------------------------------------------------------------------
// Set operations

TVelqorimAOUnion::TVelqorimAOUnion(std::unique_ptr<TVelqorimAOBase> Left, std::unique_ptr<TVelqorimAOBase> Right,
                                   TABSUnionType UnionType, bool Distinct)
    : FLeft(std::move(Left)), FRight(std::move(Right)), FUnionType(UnionType), FDistinct(Distinct) {
  // The i-th visible column of each side pair up as far as both have one.
  // Where rows are compared (all but UNION ALL), a pair whose values cannot
  // be ordered (bytes, BLOB, graphic, GUID) is left out.
  std::vector<size_t> left, right;
  for (size_t i = 0; i < FLeft->Columns.size(); ++i)
    if (!FLeft->Columns[i].Hidden) left.push_back(i);
  for (size_t i = 0; i < FRight->Columns.size(); ++i)
    if (!FRight->Columns[i].Hidden) right.push_back(i);
  const bool compared = FUnionType != autUnion || FDistinct;
  auto comparable = [](TABSAdvancedFieldType T) {
    return T == aftUnknown || IsConvertibleAdvancedFieldType(T);
  };
  for (size_t k = 0; k < left.size() && k < right.size(); ++k) {
    const TVelqorimAOColumn& l = FLeft->Columns[left[k]];
    const TVelqorimAOColumn& r = FRight->Columns[right[k]];
    if (compared && (!comparable(l.Type) || !comparable(r.Type))) continue;
    TVelqorimAOColumn c = l;
    c.Size = std::max(l.Size, r.Size);
    Columns.push_back(c);
    FPairs.push_back({left[k], right[k]});
  }
  if (FPairs.empty()) throw EABSException(10339, "Empty field list, item count = %d", {0});
}

void TVelqorimAOUnion::Execute() {
  Rows.clear();
  FLeft->Run();
  FRight->Run();
  const size_t n = FPairs.size();
  auto paired = [&](TVelqorimAORow& r, bool Left) {
    TVelqorimAORow out(n);
    for (size_t k = 0; k < n; ++k) out[k].Assign(r[Left ? FPairs[k].first : FPairs[k].second], true);
    return out;
  };
  if (FUnionType != autUnion || FDistinct) CheckComparable();
  std::vector<TVelqorimAORow> right;
  for (auto& r : FRight->Rows) right.push_back(paired(r, false));
  if (FUnionType == autUnion) {
    for (auto& r : FLeft->Rows) Keep(paired(r, true));
    for (auto& r : right) Keep(std::move(r));
    if (FDistinct) ApplyDistinct();
    return;
  }
  std::sort(right.begin(), right.end(),
            [&](const TVelqorimAORow& a, const TVelqorimAORow& b) { return CompareAORows(a, b, n) < 0; });
  for (auto& r : FLeft->Rows) {
    TVelqorimAORow row = paired(r, true);
    const bool found = std::binary_search(
        right.begin(), right.end(), row,
        [&](const TVelqorimAORow& a, const TVelqorimAORow& b) { return CompareAORows(a, b, n) < 0; });
    if (found == (FUnionType == autIntersect)) Keep(std::move(row));
  }
  if (FDistinct) ApplyDistinct();
}

// Values of two paired columns that cannot be compared with each other: the
// first value of each side tells, as the first comparison of their rows would.
void TVelqorimAOUnion::CheckComparable() {
  for (const auto& [l, r] : FPairs) {
    const TABSVariant* a = nullptr;
    const TABSVariant* b = nullptr;
    for (const auto& row : FLeft->Rows)
      if (!row[l].IsNull()) {
        a = &row[l];
        break;
      }
    for (const auto& row : FRight->Rows)
      if (!row[r].IsNull()) {
        b = &row[r];
        break;
      }
    if (!a || !b) continue;
    try {
      a->Compare(*b, false, false, false);
    } catch (const EABSException& e) {
      throw EABSException(10335, "Cannot compare values for fields: %s, %s. Error: %s",
                          {FLeft->Columns[l].FieldName, FRight->Columns[r].FieldName,
                           e.Message.substr(0, e.Message.find(" - Native error"))});
    }
  }
}

// ---------------------------------------------------------------------------
// Column order

TVelqorimAOColumnOrder::TVelqorimAOColumnOrder(std::unique_ptr<TVelqorimAOBase> Input, std::vector<size_t> Order)
    : FInput(std::move(Input)), FOrder(std::move(Order)) {
  ParentQueryAO = FInput->ParentQueryAO;
  for (size_t k : FOrder) Columns.push_back(FInput->Columns.at(k));
}

void TVelqorimAOColumnOrder::Execute() {
  Rows.clear();
  Produce([this](TVelqorimAORow&& Row) { Keep(std::move(Row)); });
}

void TVelqorimAOColumnOrder::Produce(const TEmit& Emit) {
  FInput->Stream([&](TVelqorimAORow&& r) {
    TVelqorimAORow out(FOrder.size());
    for (size_t k = 0; k < FOrder.size(); ++k) out[k].Assign(r[FOrder[k]], true);
    if (Passes(out)) Emit(std::move(out));
  });
}

// ---------------------------------------------------------------------------
// Derived table

TVelqorimAOSubquery::TVelqorimAOSubquery(std::unique_ptr<TVelqorimAOBase> Input, const String& Alias)
    : FInput(std::move(Input)) {
  for (const auto& c : FInput->Columns)
    if (!c.Hidden) Columns.push_back({Alias, c.FieldName, c.Type, c.Size, false});
}

void TVelqorimAOSubquery::Execute() {
  Rows.clear();
  Produce([this](TVelqorimAORow&& Row) { Keep(std::move(Row)); });
}

void TVelqorimAOSubquery::Produce(const TEmit& Emit) {
  FInput->Stream([&](TVelqorimAORow&& r) {
    TVelqorimAORow out(Columns.size());
    size_t k = 0;
    for (size_t i = 0; i < FInput->Columns.size(); ++i)
      if (!FInput->Columns[i].Hidden) out[k++].Assign(r[i], true);
    if (Passes(out)) Emit(std::move(out));
  });
}
