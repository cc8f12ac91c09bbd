#pragma once
// Rows of intermediate results, sorts and spools: held in memory up to a limit,
// past it in temporary files.

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "db/sql/VelqorimExpressions.h"
#include "db/storage/VelqorimLocalEngine.h"

struct TVelqorimAOColumn {
  String TableName;
  String FieldName;
  TABSAdvancedFieldType Type = aftUnknown;
  int Size = 0;
  bool Hidden = false;  // carried for ORDER BY only, never shown
};

// A row of values: a block of its own, or one in the pages of a result's
// row arena, which frees its rows with its pages, never one at a time.
class TVelqorimAORow {
 public:
  TVelqorimAORow() = default;
  explicit TVelqorimAORow(size_t Count);
  TVelqorimAORow(TVelqorimAORow&& Other) noexcept
      : FValues(Other.FValues), FSize(Other.FSize), FBuilt(Other.FBuilt), FInArena(Other.FInArena) {
    Other.FValues = nullptr;
    Other.FSize = Other.FBuilt = 0;
  }
  TVelqorimAORow& operator=(TVelqorimAORow&& Other) noexcept {
    if (this != &Other) {
      Release();
      FValues = Other.FValues;
      FSize = Other.FSize;
      FBuilt = Other.FBuilt;
      FInArena = Other.FInArena;
      Other.FValues = nullptr;
      Other.FSize = Other.FBuilt = 0;
    }
    return *this;
  }
  TVelqorimAORow(const TVelqorimAORow&) = delete;
  TVelqorimAORow& operator=(const TVelqorimAORow&) = delete;
  ~TVelqorimAORow() { Release(); }

  size_t size() const { return FSize; }
  bool empty() const { return FSize == 0; }
  TABSVariant& operator[](size_t I) { return FValues[I]; }
  const TABSVariant& operator[](size_t I) const { return FValues[I]; }
  TABSVariant& at(size_t I);
  const TABSVariant& at(size_t I) const;
  TABSVariant* begin() { return FValues; }
  TABSVariant* end() { return FValues + FSize; }
  const TABSVariant* begin() const { return FValues; }
  const TABSVariant* end() const { return FValues + FSize; }
  // The last value goes out of the row (its block keeps it until the row goes).
  void pop_back() { FValues[--FSize].Clear(); }

 private:
  friend class TVelqorimAORowArena;
  friend class TVelqorimAORowList;
  void Release() {
    if (FValues != nullptr && !FInArena) FreeBlock();
  }
  void FreeBlock();

  TABSVariant* FValues = nullptr;
  uint32_t FSize = 0;
  uint32_t FBuilt = 0;  // values made in the block
  bool FInArena = false;
};

// A temporary file mapped into this process as it grows, taken from its
// start a piece at a time, never given back before it goes. What lies there is
// written once and read back through the mapping: Drop lets the process's
// copy of a part go, and the next read of it brings it back from the file,
// so that a pointer into the file stays good for as long as the file lives.
// The file is made in the temporary folder and goes with the object.
class TVelqorimSpillFile;
class TVelqorimAOSpillMap {
 public:
  TVelqorimAOSpillMap();
  ~TVelqorimAOSpillMap();
  TVelqorimAOSpillMap(const TVelqorimAOSpillMap&) = delete;
  TVelqorimAOSpillMap& operator=(const TVelqorimAOSpillMap&) = delete;
  // Bytes (16-byte aligned) of the file; its room on disk is taken first, so
  // that a full disk is an error here (10125) and not a fault at the first
  // write. The file is mapped a step at a time as it grows: the process's
  // address room it takes is about the file's size.
  void* Take(size_t Bytes);
  // Where the next Take starts.
  size_t Offset() const { return FUsed; }
  // Lets go of the process's copy of the memory pages that [From, To) touches.
  void Drop(size_t From, size_t To);

 private:
  std::unique_ptr<TVelqorimSpillFile> FFile;
  // The file's pieces, each mapped on its own, one after the other in it.
  struct TPiece {
    uint8_t* Base;
    size_t Offset, Size;
  };
  std::vector<TPiece> FPieces;
  size_t FUsed = 0, FSize = 0;
};

// The pages of a result's rows. A row kept here is a copy whose values own
// nothing (their bytes lie in the pages too), so that the result is freed
// with its pages, in time proportional to them. Rows of an arena are read,
// never changed in place.
//
// Past MemoryLimit bytes (16 times the temporary results' limit) the
// pages come from a temporary file mapped into memory (Spill), whose parts
// its readers let go of as they go.
//
// Pages of the usual size go back to a few of this thread's spare pages when
// the arena goes, up to SparePages, for the next statement's result: memory
// the process has touched already is reused instead of fresh memory, whose
// first touch costs a page fault per 4 KiB (a large result's freed pages
// would otherwise go back to the system and fault in again next time).
class TVelqorimAORowArena {
 public:
  static constexpr size_t SparePages = 256;  // 16 MiB a thread at most
  static constexpr size_t SpareRows = 256 << 10;  // the longest row list kept (6 MiB)
  static int64_t MemoryLimit();
  TVelqorimAORowArena() = default;
  ~TVelqorimAORowArena();
  TVelqorimAORowArena(const TVelqorimAORowArena&) = delete;
  TVelqorimAORowArena& operator=(const TVelqorimAORowArena&) = delete;
  // A copy of Row in the pages.
  TVelqorimAORow Keep(const TVelqorimAORow& Row);
  // The file the pages come from once past the limit (nullptr before).
  TVelqorimAOSpillMap* Spill() const { return FSpill.get(); }
  // Bytes of memory (not of the file) the pages take.
  int64_t MemoryBytes() const { return FMemoryBytes; }

 private:
  void* Take(size_t Bytes);
  static constexpr size_t PageSize = 64 << 10;
  std::vector<std::unique_ptr<uint8_t[]>> FPages;       // of PageSize bytes
  std::vector<std::unique_ptr<uint8_t[]>> FLargePages;  // one value's bytes each, past PageSize
  size_t FUsed = PageSize;  // bytes taken of the last page
  int64_t FMemoryBytes = 0;
  std::unique_ptr<TVelqorimAOSpillMap> FSpill;
};

// The rows of an operator, as a vector of them: all in memory, or, for a
// result whose arena went past its memory limit, those that came after it
// in blocks in the arena's file (of up to 16,384 rows, fewer under a small
// limit). Of those blocks only the few read or written last stay in memory
// (Resident): reading row after row holds about as much memory for a
// million rows as for a thousand. A reference to a row stays good while
// others are read (its block comes back from the file).
class TVelqorimAORowList {
 public:
  static constexpr size_t Resident = 8;
  template <class List, class Row>
  class TIterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TVelqorimAORow;
    using difference_type = std::ptrdiff_t;
    using pointer = Row*;
    using reference = Row&;
    TIterator(List* Owner, size_t At) : FOwner(Owner), FAt(At) {}
    Row& operator*() const { return (*FOwner)[FAt]; }
    Row* operator->() const { return &(*FOwner)[FAt]; }
    TIterator& operator++() {
      ++FAt;
      return *this;
    }
    bool operator==(const TIterator& Other) const { return FAt == Other.FAt; }
    bool operator!=(const TIterator& Other) const { return FAt != Other.FAt; }

   private:
    List* FOwner;
    size_t FAt;
  };
  using iterator = TIterator<TVelqorimAORowList, TVelqorimAORow>;
  using const_iterator = TIterator<const TVelqorimAORowList, const TVelqorimAORow>;

  TVelqorimAORowList() = default;
  TVelqorimAORowList(const TVelqorimAORowList&) = delete;
  TVelqorimAORowList& operator=(const TVelqorimAORowList&) = delete;
  TVelqorimAORowList& operator=(std::vector<TVelqorimAORow>&& Rows) {
    clear();
    FMemory = std::move(Rows);
    return *this;
  }

  size_t size() const { return FMemory.size() + FSpilled; }
  bool empty() const { return size() == 0; }
  TVelqorimAORow& operator[](size_t I) { return I < FMemory.size() ? FMemory[I] : SpilledRow(I - FMemory.size()); }
  const TVelqorimAORow& operator[](size_t I) const {
    return I < FMemory.size() ? FMemory[I] : SpilledRow(I - FMemory.size());
  }
  TVelqorimAORow& at(size_t I);
  const TVelqorimAORow& at(size_t I) const;
  iterator begin() { return {this, 0}; }
  iterator end() { return {this, size()}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  // Once rows went to a file, the next go there too (rows of its arena only).
  void push_back(TVelqorimAORow&& Row);
  // Row (of the arena whose file is Spill) goes into that file.
  void PushSpilled(TVelqorimAORow&& Row, TVelqorimAOSpillMap& Spill);
  void clear();
  size_t capacity() const { return FMemory.capacity(); }
  void shrink_to_fit() { FMemory.shrink_to_fit(); }
  // Exchanges the rows in memory with Rows (none may be in a file).
  void swap(std::vector<TVelqorimAORow>& Rows);
  // The rows, which leave the list (none may be in a file).
  std::vector<TVelqorimAORow> Take();
  // Whether rows lie in a file.
  bool Spilled() const { return FSpilled > 0; }

 private:
  TVelqorimAORow& SpilledRow(size_t I) const;
  // Block B is the one read or written last; the oldest past Resident go.
  void Touch(size_t B) const;
  std::vector<TVelqorimAORow> FMemory;
  TVelqorimAOSpillMap* FSpill = nullptr;
  struct TBlock {
    TVelqorimAORow* Rows;
    size_t Begin;  // where in the file the block starts (its rows' values follow it)
  };
  std::vector<TBlock> FBlocks;
  size_t FBlockRows = 0;  // rows a block holds, set with the first
  size_t FSpilled = 0;
  mutable std::vector<size_t> FResident;  // block numbers, the last read or written last
  mutable size_t FLast = SIZE_MAX;
};

// One sort key: a result column, descending or not.
struct TVelqorimAOSortKey {
  int Column = 0;
  bool Descending = false;
};
// A whole number read straight from the value's bytes (false for other types).
bool ReadWholeNumber(const TABSVariant& V, int64_t& Out);

// Three-way order of two values: NULL first, then the values' own order.
int CompareAOValues(const TABSVariant& A, const TABSVariant& B);
int CompareAORows(const TVelqorimAORow& A, const TVelqorimAORow& B, size_t Count);

// Work done by the joins of the running thread, so that a test can bound a
// statement's work by counting instead of timing it.
struct TVelqorimAOWork {
  uint64_t PairsTried = 0;   // row pairs the joins composed
  uint64_t RowsSpooled = 0;  // rows written to intermediate results
  uint64_t RowsSpilled = 0;  // of those, rows that went to a temporary file
  uint64_t PairLimit = 0;    // std::length_error once PairsTried reaches it (0: none)
  uint64_t SortPeakRows = 0;  // the most rows a sort, grouping or TOP held in memory at once
  uint64_t RowsRead = 0;      // records the base tables' scans read (an UPDATE's or DELETE's search too)
  // Bytes that the rows of sorts and the buffers of intermediate results
  // hold in memory now, and the most they held at once.
  int64_t HeldBytes = 0;
  int64_t HeldPeakBytes = 0;
};
extern thread_local TVelqorimAOWork AOWork;
// Counts Delta more bytes held in memory by sorts and intermediate results.
void HoldBytes(int64_t Delta);

// An intermediate result written once and read back in order: rows stay in
// memory up to MemoryLimit bytes, the rest goes to a temporary file.
class TVelqorimAORowSpool {
 public:
  static inline int64_t MemoryLimit = 8 << 20;
  // Limit: the bytes kept in memory before the rows go to a file (-1:
  // MemoryLimit); Chunk: the bytes written or read ahead at a time once
  // they are in a file.
  explicit TVelqorimAORowSpool(int64_t Limit = -1, size_t Chunk = 1 << 20);
  ~TVelqorimAORowSpool();
  void Add(const TVelqorimAORow& Row);
  // Once the rows are in a file, the last of them go there too and the
  // buffer lets go of its memory until reading starts.
  void Seal();
  // Reading starts at the first row; Add is not allowed afterwards.
  bool Next(TVelqorimAORow& Row);
  uint64_t Count() const { return FCount; }

 private:
  void Flush();
  bool Fill(size_t Need);
  // Counts the buffer's memory in AOWork.HeldBytes.
  void Account();
  std::string FBuffer;               // rows not yet written, or read ahead
  size_t FReadPos = 0;
  std::unique_ptr<class TABSTemporaryStream> FFile;  // created when the memory limit is passed
  bool FReading = false;
  uint64_t FCount = 0;
  int64_t FLimit;
  size_t FChunk;
  int64_t FHeld = 0;  // the buffer's bytes counted in AOWork.HeldBytes
};

// Rows in the order of Keys (stable: equal rows keep the order they came
// in). They stay in memory up to TVelqorimAORowSpool::MemoryLimit bytes; past
// it each part is sorted and written to a temporary file (a run), and the
// runs are merged as the rows are read back. Runs are merged a few at a time
// into longer ones, so that the memory of a sort stays the same however many
// rows it takes: its rows up to the limit, and a read-ahead buffer for each
// of the few runs merged at once.
class TVelqorimAORowSorter {
 public:
  explicit TVelqorimAORowSorter(std::vector<TVelqorimAOSortKey> Keys);
  ~TVelqorimAORowSorter();
  void Add(TVelqorimAORow&& Row);
  // Reading starts at the first row; Add is not allowed afterwards.
  bool Next(TVelqorimAORow& Row);
  // Three-way order of two rows on the keys.
  int Compare(const TVelqorimAORow& A, const TVelqorimAORow& B) const;
  // Bytes a row takes in memory, about.
  static size_t RowBytes(const TVelqorimAORow& Row);

 private:
  class TMerge;
  struct TRun {
    std::unique_ptr<TVelqorimAORowSpool> Rows;
    int Level = 0;  // how many merges made it
  };
  void SortMemory();
  // The last Count runs merged into one of Level.
  void MergeRuns(size_t Count, int Level);
  // Counts the rows' memory in AOWork.HeldBytes.
  void Hold(int64_t Bytes);
  std::vector<TVelqorimAOSortKey> FKeys;
  std::vector<TVelqorimAORow> FRows;
  size_t FBytes = 0;
  int64_t FHeld = 0;
  std::vector<TRun> FRuns;
  std::unique_ptr<TMerge> FMerge;  // while reading
};
