#pragma once
// Relational-algebra operators: each one computes its result rows once
// (Execute) and then serves them to the expressions bound to it, one current
// row at a time. Filters are evaluated as rows are produced, so that what
// follows (grouping, order, TOP) only ever sees rows that passed.
// Design: docs/database-file.md.

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "db/sql/VelqorimExpressions.h"
#include "db/sql/VelqorimRowStorage.h"
#include "db/sql/VelqorimTablePool.h"
#include "db/storage/VelqorimLocalEngine.h"


// A row read from the record a cursor is on, its BLOB columns left unread: their
// slots only say where the bytes are, and reading them costs the BLOB's pages. A
// column is read through its stream the first time its value is taken (Take),
// while the cursor is still on the record; Finish reads the rest before the row
// leaves the record, or only those its consumers take: the others stay NULL.
class TVelqorimDeferredBlobRow {
 public:
  TVelqorimDeferredBlobRow(TVelqorimCursor& Cursor, TVelqorimAORow& Row) : FCursor(Cursor), FRow(Row) {}
  // Reads the first Count columns of the current record into the row (sized to
  // them), but its BLOBs.
  void Read(int Count);
  // Reads column FieldNo when it is an unread BLOB of this row.
  void Take(const TVelqorimAORow* Row, int FieldNo);
  // Reads the unread BLOB columns, or, given Taken, only those it marks.
  void Finish(const std::vector<bool>* Taken = nullptr);

 private:
  TVelqorimCursor& FCursor;
  TVelqorimAORow& FRow;
  std::vector<int> FUnread;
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
  // While set, a value taken from its row reads an unread BLOB column first.
  void SetDeferredBlobs(TVelqorimDeferredBlobRow* Deferred) { FDeferred = Deferred; }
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
  TVelqorimDeferredBlobRow* FDeferred = nullptr;
  std::vector<std::unique_ptr<TVelqorimExpression>> FFilters;

 private:
  void KeepInArena(TVelqorimAORow&& Row);
  std::unique_ptr<TVelqorimAORowArena> FArena;
  // While Run computes rows it then orders: past the arena's limit they go
  // to a sort (FSorted) instead, and from there into a new arena in order.
  bool FSortKept = false;
  std::unique_ptr<class TVelqorimAORowSorter> FSorted;
};

// Holds the shared lock of Cursor's table for a scope, taken with TryCount
// tries DelayMS apart; the reads of the scope nest in it. Not granted, the
// statement is refused with LockedCode, "Table is locked": a read refused for
// its lock finds no record, which a statement must never take for the end of
// the rows or a record that is gone.
class TVelqorimStatementReadLock {
 public:
  TVelqorimStatementReadLock(TVelqorimLocalCursor& Cursor, int TryCount, int DelayMS, int LockedCode);
  // Given back on an error path: the statement's own error is the one reported.
  ~TVelqorimStatementReadLock();
  TVelqorimStatementReadLock(const TVelqorimStatementReadLock&) = delete;
  TVelqorimStatementReadLock& operator=(const TVelqorimStatementReadLock&) = delete;
  // Gives the lock back once the reads are done (UnlockCode when it cannot be).
  void Release(int UnlockCode);

 private:
  TVelqorimLocalCursor& FCursor;
  bool FLocked = true;
};

// The index key range that conditions on one table allow: the AND-parts of
// a WHERE bound to Reader, the operator whose columns (Columns) are those of
// Cursor's table. Comparisons of an index's first column with constants name
// it (equality, <, <=, >, >=), and the scan of the range holds every row that
// can pass them. SELECT reads a table's rows through it; UPDATE and DELETE
// find theirs through it, so that both take an index wherever it costs less
// than a walk of the whole table: a range that holds much of the table (about
// a third of it, less where its records are read from the file) is read by
// the walk instead (Apply; the prices are TVelqorimTableData::RangeCostAgainstWalk's).
class TVelqorimKeyRange {
 public:
  TVelqorimKeyRange(TVelqorimLocalCursor& Cursor, const TVelqorimAO* Reader,
                    const std::vector<TVelqorimAOColumn>& Columns)
      : FCursor(Cursor), FReader(Reader), FColumns(Columns) {}
  ~TVelqorimKeyRange();
  TVelqorimKeyRange(const TVelqorimKeyRange&) = delete;
  TVelqorimKeyRange& operator=(const TVelqorimKeyRange&) = delete;
  // Finds the range Parts allow; false when no index serves them.
  bool Find(const std::vector<TVelqorimExprNode*>& Parts);
  // The cursor reads only the range, in its index's order, until Finish
  // (or until the range goes, on an error path): true. False, and the cursor
  // left to read the whole table, when the index estimates that the range
  // holds so much of the table that the walk costs less (never for an
  // equality on a unique index, which holds one row at most).
  bool Apply();
  // The cursor reads the whole table again, in no index's order.
  void Finish();
  // The positions in Parts of the parts every key of the range passes: the
  // caller need not evaluate them again for a row the range gives.
  const std::vector<size_t>& Decided() const { return FDecided; }

 private:
  // Constant as a value of column FieldNo's type, when that value is exactly
  // the constant (false when it was cut, rounded or does not convert).
  bool ExactColumnValue(const TABSVariant& Constant, int FieldNo, TABSVariant& Value);
  uint8_t* Bound(bool Has, const TABSVariant& Key);

  TVelqorimLocalCursor& FCursor;
  const TVelqorimAO* FReader;
  const std::vector<TVelqorimAOColumn>& FColumns;
  // The range, as values of the column's own type (either bound may be open;
  // "<" and ">" leave theirs out).
  String FIndexName;
  bool FDescending = false;
  bool FUnique = false;
  int FFieldNo = -1;
  TABSVariant FLo, FHi;
  bool FHasLo = false, FHasHi = false;
  bool FLoExclusive = false, FHiExclusive = false;
  std::vector<size_t> FDecided;
  uint8_t* FLoKey = nullptr;
  uint8_t* FHiKey = nullptr;
  bool FApplied = false;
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
  // Closes the table once the statement's rows are computed, unless its open
  // may wait idle for the next statement (see TVelqorimTableOpen::Park): a
  // multi-user open holds a table lock, and any open keeps its cursor on
  // the table, which another process's or session's DDL would meet for as
  // long as the result is read.
  void LetGoOfTable();
  // The table's record count, read without its rows; false when filters
  // decide which rows count.
  bool CountWithoutReading(int64_t& Count);
  void TakesColumn(int FieldNo) override;
  // The rows this table gives hold the BLOB columns no expression was bound to
  // as NULL, unread: set by a statement that binds every expression reading its
  // rows before it runs (none binds later, as a nested query does).
  void ReadOnlyTakenBlobs() { FOnlyTaken = true; }

 private:
  void Scan(const TEmit& Emit);
  // Runs Read under the table's shared lock (20225 when it stays locked).
  void ReadLocked(const std::function<void()>& Read);

  std::unique_ptr<TVelqorimTableOpen> FOpen;
  TVelqorimLocalCursor& Cursor;
  // The pool of the processor that built this node, the one it goes back to.
  TVelqorimTableOpenPool* FPool = nullptr;
  uint8_t* FRecord = nullptr;
  bool FLocked = false;  // held by Lock
  std::vector<bool> FTaken;  // the columns an expression was bound to (TakesColumn)
  bool FOnlyTaken = false;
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
  // A column of the join is one of a side's.
  void TakesColumn(int FieldNo) override;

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
  void TakesColumn(int FieldNo) override;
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
