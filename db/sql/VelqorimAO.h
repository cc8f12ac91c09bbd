#pragma once
// Relational-algebra operators: each one computes its result rows once
// (Execute) and then serves them to the expressions bound to it, one current
// row at a time. Filters are evaluated as rows are produced, so that what
// follows (grouping, order, TOP) only ever sees rows that passed.

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "db/sql/VelqorimExpressions.h"
#include "db/sql/VelqorimTablePool.h"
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

class TVelqorimAOBase : public TVelqorimAO {
 public:
  ~TVelqorimAOBase() override;

  int FieldExists(const String& FieldName, const String& TableName, bool Unhide, std::vector<int>* FieldNumbers,
                  bool UnhideChildrenOnly, bool ScanOnlyVisibleFields) override;
  TVelqorimAOColumnInfo GetColumnInfo(int FieldNo) override;
  void GetFieldValue(TABSVariant& Value, int FieldNo, bool bCopy, bool AccessToHidden) override;
  void SetFilter(std::unique_ptr<TVelqorimExpression> FilterExpr) override;

  using TEmit = std::function<void(TVelqorimAORow&&)>;
  // Computes Rows (idempotent per call: earlier rows are dropped).
  virtual void Execute() = 0;
  // The rows Execute computes, each to Emit in turn, without DISTINCT and the
  // result order; an operator that can produces them one at a time without
  // keeping them (Rows stays empty).
  virtual void Produce(const TEmit& Emit);
  // Execute, then DISTINCT and the result order asked for.
  void Run();
  // Whether Execute only keeps the rows it computes, one after another; an
  // operator that then works on the rows it kept says no.
  virtual bool KeepsInTurn() const { return true; }
  // The rows Run gives, each to Emit in turn: one at a time where neither
  // DISTINCT nor an order needs them all first.
  void Stream(const TEmit& Emit);
  bool FinalDistinct = false;
  std::vector<TVelqorimAOSortKey> FinalOrder;

  // Result shaping on the computed rows.
  void ApplyDistinct();
  void ApplyOrder(const std::vector<TVelqorimAOSortKey>& Keys);
  int VisibleColumnCount() const;

  // The row the bound expressions read (nullptr: every column reads NULL).
  void SetCurrent(const TVelqorimAORow* Row) { FCurrent = Row; }
  // Whether the current row passes the filters, but those of Decided, which
  // the caller knows it passes.
  bool PassesFilters(const std::vector<const TVelqorimExpression*>& Decided = {});
  bool HasFilters() const { return !FFilters.empty(); }

  std::vector<TVelqorimAOColumn> Columns;
  TVelqorimAORowList Rows;
  TVelqorimAO* ParentQueryAO = nullptr;
  // The rows Execute keeps go into an arena of this operator's, so that they
  // are freed with its pages (a statement's result).
  // Rows itself then starts from a spare list of this thread's (as the
  // arena's pages do) and goes back to it when the operator goes.
  void KeepRowsInArena();
  // Whether DISTINCT and the order go through temporary files: rows past
  // the memory limit, or, in an arena, past the arena's.
  bool SortThroughFiles() const;
  // The arena of the rows kept (nullptr when there is none).
  const TVelqorimAORowArena* Arena() const { return FArena.get(); }

 protected:
  // A new arena for the rows kept from now on; the one before, which the
  // caller lets go of once nothing reads its rows (nullptr without one).
  std::unique_ptr<TVelqorimAORowArena> RenewArena();
  // Keeps Row in Rows (in the arena when there is one).
  void Keep(TVelqorimAORow&& Row) {
    if (!FArena) return Rows.push_back(std::move(Row));
    KeepInArena(std::move(Row));
  }
  // Whether Row passes the filters.
  bool Passes(const TVelqorimAORow& Row);

  const TVelqorimAORow* FCurrent = nullptr;
  std::vector<std::unique_ptr<TVelqorimExpression>> FFilters;

 private:
  void KeepInArena(TVelqorimAORow&& Row);
  std::unique_ptr<TVelqorimAORowArena> FArena;
  // While Run computes rows it then orders: past the arena's limit they go
  // to a sort (FSorted) instead, and from there into a new arena in order.
  bool FSortKept = false;
  std::unique_ptr<class TVelqorimAORowSorter> FSorted;
};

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
  uint64_t RowsRead = 0;      // records the base tables' scans read
  // Bytes that the rows of sorts and the buffers of intermediate results
  // hold in memory now, and the most they held at once.
  int64_t HeldBytes = 0;
  int64_t HeldPeakBytes = 0;
};
extern thread_local TVelqorimAOWork AOWork;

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

// A base table read through a cursor of its own.
class TVelqorimAOTable : public TVelqorimAOBase {
 public:
  TVelqorimAOTable(const String& DatabaseName, const String& TableName, const String& Alias,
                   const String& Password = String());
  ~TVelqorimAOTable() override;
  void Execute() override;
  void Produce(const TEmit& Emit) override;
  // Takes the table's shared lock for every read until Unlock, so that all
  // the reads of a statement see the table at one moment; false when another
  // holds the table.
  bool TryLock();
  // Lets go of it (false when the engine refuses).
  bool Unlock();
  // The table's record count, read without its rows; false when filters
  // decide which rows count.
  bool CountWithoutReading(int64_t& Count);

 private:
  // The index key range the filters allow, as values of the column's own
  // type (either bound may be open; "<" and ">" leave theirs out).
  struct TKeyRange {
    String IndexName;
    bool Descending = false;
    int FieldNo = -1;
    TABSVariant Lo, Hi;
    bool HasLo = false, HasHi = false;
    bool LoExclusive = false, HiExclusive = false;
    // The filters every key of the range passes (see Decides).
    std::vector<const TVelqorimExpression*> Decided;
  };
  bool FindKeyRange(TKeyRange& Range);
  // Constant as a value of column FieldNo's type, when that value is exactly
  // the constant (false when it was cut, rounded or does not convert).
  bool ExactColumnValue(const TABSVariant& Constant, int FieldNo, TABSVariant& Value);
  void FinishKeyScan(const TKeyRange& Range, uint8_t*& Lo, uint8_t*& Hi);
  // Whether Row passes the filters the key range leaves undecided.
  bool PassesUndecided(const TVelqorimAORow& Row, const TKeyRange& Range);
  void Scan(const TEmit& Emit);
  // Runs Read under the table's shared lock (20225 when it stays locked).
  void ReadLocked(const std::function<void()>& Read);

  std::unique_ptr<TVelqorimTableOpen> FOpen;
  TVelqorimLocalCursor& Cursor;
  // The pool of the processor that built this node, the one it goes back to.
  TVelqorimTableOpenPool* FPool = nullptr;
  uint8_t* FRecord = nullptr;
  bool FLocked = false;  // held by Lock
};


class TVelqorimAOJoin : public TVelqorimAOBase {
 public:
  TVelqorimAOJoin(std::unique_ptr<TVelqorimAOBase> Left, std::unique_ptr<TVelqorimAOBase> Right,
                  TABSJoinType JoinType);
  void Execute() override;
  TVelqorimAO* GetLeftAO() override { return FLeft.get(); }
  TVelqorimAO* GetRightAO() override { return FRight.get(); }
  bool IsOuterJoin() const override { return FJoinType >= ajtLeftOuter; }
  // Equality key pairs (left column, right column) found in Condition's AND-parts;
  // the parts stay in the condition, the keys only narrow the candidates.
  void AddKeysFrom(TVelqorimExpression& Condition);
  // The ON condition of an outer join (bound to this operator).
  void SetJoinCondition(std::unique_ptr<TVelqorimExpression> Condition);
  // Every result row that passes, in order, to Emit.
  void Produce(const TEmit& Emit) override;

 private:
  // Each row of the left input, without holding a nested join's rows in memory.
  // Ready runs between computing the left input and visiting its rows.
  void ForEachLeftRow(const std::function<void()>& Ready, const std::function<void(TVelqorimAORow&)>& Visit);
  // Whether Node is "column = column" of one column of each side, and which.
  bool KeyPairOf(TVelqorimExprNode* Node, std::pair<int, int>& Key) const;
  // Whether Node is such an equality of a pair the hash meets on, or an AND of them.
  bool IsKeyEquality(TVelqorimExprNode* Node) const;
  std::unique_ptr<TVelqorimAOBase> FLeft, FRight;
  TABSJoinType FJoinType;
  std::vector<std::pair<int, int>> FKeys;       // (left column, right column) pairs the hash meets on
  std::vector<std::pair<int, int>> FKeyChecks;  // every equality pair between the sides
  std::unique_ptr<TVelqorimExpression> FJoinCondition;
};

// A computed column list over one input: the select list (with grouping and
// aggregates when Grouping is on), DISTINCT left to the caller.
class TVelqorimAOTableExpr : public TVelqorimAOBase {
 public:
  struct Item {
    std::unique_ptr<TVelqorimExpression> Expr;
    String Name;
    String TableName;
    bool Hidden = false;
  };
  TVelqorimAOTableExpr(std::unique_ptr<TVelqorimAOBase> Input, std::vector<Item> Items, bool Grouping,
                       std::vector<std::unique_ptr<TVelqorimExpression>> GroupBy,
                       std::unique_ptr<TVelqorimExpression> Having);
  void Execute() override;
  void Produce(const TEmit& Emit) override;
  TVelqorimAO* GetLeftAO() override { return FInput.get(); }
  bool IsGroupBy() const override { return FGrouping; }

 private:
  // The select list's values over Source (the input's current row); false when the filters refuse it.
  bool ComputeRow(const TVelqorimAORow* Source, TVelqorimAORow& Row);
  // The input column an item reads as it is (-1: the item is computed).
  int InputColumnOf(TVelqorimExpression& Expr) const;
  void ProduceGroups(const TEmit& Emit);
  // The group whose last input row is Last (nullptr: a group of no rows),
  // its aggregates ready, to Emit unless HAVING or the filters refuse it.
  void EmitGroup(const TVelqorimAORow* Last, const TEmit& Emit);
  std::vector<int> FItemColumns;  // InputColumnOf each item, once known
  std::unique_ptr<TVelqorimAOBase> FInput;
  std::vector<Item> FItems;
  bool FGrouping;
  std::vector<std::unique_ptr<TVelqorimExpression>> FGroupBy;
  std::unique_ptr<TVelqorimExpression> FHaving;
};

// The first TopRowCount rows from row FirstRowNo (1-based) of its input.
class TVelqorimAOSQLTopRowCount : public TVelqorimAOBase {
 public:
  explicit TVelqorimAOSQLTopRowCount(std::unique_ptr<TVelqorimAOBase> Input);
  void SetTopRowCount(int64_t FirstRowNo, int64_t TopRowCount);
  void Execute() override;
  void Produce(const TEmit& Emit) override;
  TVelqorimAO* GetLeftAO() override { return FInput.get(); }

 private:
  std::unique_ptr<TVelqorimAOBase> FInput;
  int64_t FFirstRowNo = 1;
  int64_t FTopRowCount = -1;
};


class TVelqorimAOUnion : public TVelqorimAOBase {
 public:
  TVelqorimAOUnion(std::unique_ptr<TVelqorimAOBase> Left, std::unique_ptr<TVelqorimAOBase> Right,
                   TABSUnionType UnionType, bool Distinct);
  void Execute() override;
  bool KeepsInTurn() const override { return false; }
  TVelqorimAO* GetLeftAO() override { return FLeft.get(); }
  TVelqorimAO* GetRightAO() override { return FRight.get(); }

 private:
  void CheckComparable();
  std::unique_ptr<TVelqorimAOBase> FLeft, FRight;
  TABSUnionType FUnionType;
  bool FDistinct;
  std::vector<std::pair<size_t, size_t>> FPairs;  // the paired columns: left input's, right input's
};

// Its input's columns in another order: column K is the input's Order[K].
class TVelqorimAOColumnOrder : public TVelqorimAOBase {
 public:
  TVelqorimAOColumnOrder(std::unique_ptr<TVelqorimAOBase> Input, std::vector<size_t> Order);
  void Execute() override;
  void Produce(const TEmit& Emit) override;
  TVelqorimAO* GetLeftAO() override { return FInput.get(); }

 private:
  std::unique_ptr<TVelqorimAOBase> FInput;
  std::vector<size_t> FOrder;
};

// A derived table: its input's rows under the name of its alias.
class TVelqorimAOSubquery : public TVelqorimAOBase {
 public:
  TVelqorimAOSubquery(std::unique_ptr<TVelqorimAOBase> Input, const String& Alias);
  void Execute() override;
  void Produce(const TEmit& Emit) override;
  TVelqorimAO* GetLeftAO() override { return nullptr; }

 private:
  std::unique_ptr<TVelqorimAOBase> FInput;
};
