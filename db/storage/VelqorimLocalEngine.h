#pragma once
// The in-process engine: the cursor that works on the table data of its
// session's database, the session that attaches to "MEMORY", "TEMP" or a disk
// database, the process-wide list of open databases, and the BLOB stream the
// cursor hands out.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "db/storage/VelqorimBaseEngine.h"
#include "db/support/DAZCompressedBLOB.h"

// A BLOB of the current record as a stream of its uncompressed bytes, over a
// compressed stream in a work stream of its own (both owned). Read-mode
// streams refuse writes (10115) and resizing (10116). Writing does not mark
// the stream modified: the dataset-level stream does, and only modified
// streams are written back into the record.
class TVelqorimLocalBLOBStream : public TABSStream {
 public:
  TVelqorimLocalBLOBStream(std::unique_ptr<TABSStream> WorkStream, const TABSBLOBDescriptor& Descriptor,
                           bool ToCreate, TVelqorimCursor* aCursor, TABSBLOBOpenMode aOpenMode, int aFieldNo);
  ~TVelqorimLocalBLOBStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;
  void SetSize(int64_t NewSize) override;

  TABSCompressedBLOBStream& Compressed() const { return *FCompressed; }
  TABSStream& WorkStream() const { return *FWorkStream; }

  TABSBLOBOpenMode OpenMode;
  TObject* UserBLOBStream = nullptr;  // the dataset-level wrapper; set and cleared by it
  int32_t FieldNo;
  TVelqorimCursor* Cursor;
  int64_t Position = 0;

 private:
  std::unique_ptr<TABSStream> FWorkStream;
  std::unique_ptr<TABSCompressedBLOBStream> FCompressed;
};

// The process-wide list of open databases. Every reader and writer holds its
// lock; a database leaves it as it is destroyed.
class TVelqorimDatabaseDataList {
 public:
  TVelqorimDatabaseDataList();
  ~TVelqorimDatabaseDataList();
  TVelqorimDatabaseDataList(const TVelqorimDatabaseDataList&) = delete;
  TVelqorimDatabaseDataList& operator=(const TVelqorimDatabaseDataList&) = delete;

  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }
  void Add(TVelqorimDatabaseData* Data);
  void Remove(TVelqorimDatabaseData* Data);
  int Count();
  TVelqorimDatabaseData* Get(int Index);
  // Frees every entry, first to last.
  void FreeAll();

 private:
  std::recursive_mutex FLock;
  std::vector<TVelqorimDatabaseData*> FItems;
};

// The list the process works with; nullptr before start-up and after shutdown.
extern TVelqorimDatabaseDataList* DatabaseDataList;

// Makes the database data of a disk database for a session (set by the disk
// engine); unset, sessions can only open "MEMORY" and "TEMP".
class TVelqorimLocalSession;
class TVelqorimDiskDatabaseData;
class TVelqorimDiskTableData;
extern std::function<TVelqorimDatabaseData*(TVelqorimLocalSession& Session)> DiskDatabaseDataFactory;

class TVelqorimLocalSession : public TVelqorimBaseSession {
 public:
  ~TVelqorimLocalSession() override;

  bool GetConnected() override { return DatabaseData != nullptr; }
  void SetConnected(bool Value) override;
  // A disk database's flag; false for the others.
  bool GetSuppressDBHeaderErrors() override;
  void SetSuppressDBHeaderErrors(bool Value) override;
  // Only disk databases are created; 20092 when the database is open.
  void CreateDatabase() override;
  void DeleteDatabase() override {}
  void RenameDatabase(const String& NewDatabaseFileName) override { (void)NewDatabaseFileName; }
  void GetTablesList(TStrings& List) override;
  bool TableExists(const String& TableName) override;
  // "MEMORY" and "TEMP" apply every change at once and cannot undo one, so
  // they refuse a transaction (20300) rather than claim one that a rollback
  // could not honour.
  void StartTransaction() override;
  // 20229 outside a transaction. A failed commit ends the transaction (its
  // changes go back) unless another's lock refused it (20233, 20213); a
  // rollback ends it even when the file could not take back its pages.
  void Commit(bool DoFlushBuffers) override;
  void Rollback() override;
  void FlushBuffers() override;
  // A disk database's; nothing and 0 for the others.
  void TruncateDatabase();
  int GetDBFileConnectionsCount();
  TVelqorimDiskDatabaseData* DiskDatabase() const;

  // The database data of the session's name (find only, or find or create).
  TVelqorimDatabaseData* FindDatabaseData(bool Create);
  bool IsProcessWideDatabase() const { return DatabaseName == "MEMORY" || DatabaseName == "TEMP"; }

  TVelqorimDatabaseData* DatabaseData = nullptr;
  TABSPassword Password;
  int32_t PageSize = 4096;
  int32_t PageCountInExtent = 16;

  // A delete of its transaction marked an edit of a row of Table, to stand
  // or go with the transaction's end.
  void NoteEditDeletes(TVelqorimTableData* Table);

 private:
  // The marks its transaction's deletes left on other cursors' edits stand
  // with its commit, and go with its rollback.
  void SettleEditDeletes(bool Stands);
  // Ends the transaction whose commit failed; Stands: the commit stands in the file all the same (30381).
  void EndFailedCommit(bool Stands);

  // The tables whose cursors hold marks of its transaction's deletes; those
  // its end settles, none when it marked nothing.
  std::vector<TVelqorimTableData*> FEditDeletesIn;
};

// A cursor on a table of its session's database.
//
// ErrorCode after edit, post and delete: 0 done; -1 / -2 / -3 the table did not
// insert / update / delete; -4 / -5 the stored record changed since the edit
// began / differs from the cursor's copy; -6 / -7 the record is gone (post or
// edit / delete); -8 a constraint failed (ErrorMessage holds why); -9 / -10
// edit / delete in a temporary table; -12 record lock, -13 table lock refused.
class TVelqorimLocalCursor : public TVelqorimCursor {
 public:
  TVelqorimLocalCursor();
  ~TVelqorimLocalCursor() override;

  void CreateTable(TVelqorimFieldDefs& FieldDefs, TVelqorimIndexDefs& IndexDefs,
                   TVelqorimConstraintDefs& ConstraintDefs) override;
  void DeleteTable() override;
  void EmptyTable() override;
  void RenameTable(const String& NewTableName) override;
  void InternalInitFieldDefs() override;
  void OpenTableByFieldDefs(TVelqorimFieldDefs* FieldDefs, TVelqorimIndexDefs* IndexDefs,
                            TVelqorimConstraintDefs* ConstraintDefs) override;
  void CloseTable() override;
  void LockTableData() override;
  void UnlockTableData() override;
  bool LockTable(TABSLockType LockType, int TryCount, int Delay, bool AllowXIRWAfterSIRW) override;
  bool UnlockTable(TABSLockType LockType, bool IgnoreIfNoLock) override;
  void RenameField(const String& FieldName, const String& NewFieldName) override;
  TVelqorimIndexDefs& GetIndexDefs() override;
  void AddIndex(TVelqorimIndexDef& IndexDef) override;
  void DeleteIndex(const String& Name) override;
  void DeleteAllIndexes() override;
  String FindOrCreateIndex(TStringList& FieldNamesList, TStringList& AscDescList, TStringList& CaseSensitivityList,
                           bool& IsCreated) override;
  bool IndexExists(TStringList& FieldNamesList, TStringList& AscDescList, TStringList& CaseSensitivityList) override;
  void CopyFieldValue(int SrcFieldNo, bool DirectAccess, int DestFieldNo, TVelqorimCursor& DestCursor) override;
  void InternalInitRecord(uint8_t* RecordBuffer, bool InsertMode) override;
  void FreeRecordBuffer(uint8_t*& Buffer) override;
  int64_t GetRecordCount() override;
  TABSGetRecordResult GetRecordBuffer(TABSGetRecordMode GetRecordMode) override;
  void SetRecNo(int64_t Value) override;
  int64_t GetRecNo() override;
  int CompareRecordsOrder(TABSPageItemID RecordID1, TABSPageItemID RecordID2) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalInsert() override {}
  void InternalEdit() override;
  void InternalCancel(bool ToInsert) override;
  void InternalPost(bool ToInsert) override;
  void InternalDelete() override;
  bool IsRecordLocked() override;
  void ApplyDistinct(TStringList& FieldNamesList, TStringList& AscDescList,
                     TStringList& CaseSensitivityList) override;
  void ActivateFilters(const String& FilterText, bool CaseInsensitive, bool PartialKey) override;
  void DeactivateFilters() override;
  bool Locate(const String& KeyFields, const std::vector<TABSVarData>& KeyValues, bool CaseInsensitive,
              bool PartialKey) override;
  bool FindKey(TABSSearchCondition SearchCondition) override;
  bool IsAnyRecordMatchCondition(const String& FieldName, TABSDataOperator Operator,
                                 const TABSVariant& Value) override;
  TABSStream* InternalCreateBlobStream(bool ToInsert, bool ToEdit, int FieldNo, TABSBLOBOpenMode OpenMode,
                                       bool CanDoGetRecordBuffer) override;
  void InternalCloseBLOB(int FieldNo) override;
  void ClearBLOBStreams(bool WriteOnly) override;
  int64_t LastAutoincValue(int FieldNo) override;
  void BeginBatchUpdate() override;
  void EndBatchUpdate() override;
  void CancelBatchUpdate() override;
  bool CheckConstraints(bool ToInsert) override;
  // The deletes that By (a cursor's batch or statement, or a session's
  // transaction) made of rows other cursors of Table hold in edit are over:
  // Stands keeps their mark on those edits (still to be taken back with the
  // transaction PendingOn, when given), else it is taken back with the deletes.
  static void SettleEditDeletes(TVelqorimTableData& Table, const void* By, bool Stands,
                                TVelqorimBaseSession* PendingOn = nullptr);

  // Opens on a given table data, without looking it up.
  void OpenTable(TVelqorimTableData* aTableData);
  // Whether the open table is still the table its database lists under its
  // name (another process may have replaced it); tables in memory always are.
  bool TableIsCurrent();
  // Whether the open table is a table of a database file.
  bool IsOnFile() const { return DiskTable() != nullptr; }
  // The table Replacement takes the name of this open table, which takes
  // the name Aside, in one commit (tables of a database file, both open
  // exclusively in this process).
  void ReplaceTable(const String& Replacement, const String& Aside);

  // Filter, locate and match expressions, parsed by the expression layer
  // (installed with its hooks); unset, these operations raise 30511.
  using TFilterFactory = std::function<std::unique_ptr<TABSBaseExpression>(
      TVelqorimCursor& Cursor, const String& Filter, bool CaseInsensitive, bool PartialKey)>;
  using TLocateFactory = std::function<std::unique_ptr<TABSBaseExpression>(
      TVelqorimCursor& Cursor, const String& KeyFields, const std::vector<TABSVarData>& KeyValues,
      bool CaseInsensitive, bool PartialKey)>;
  using TMatchFactory = std::function<std::unique_ptr<TABSBaseExpression>(
      TVelqorimCursor& Cursor, const String& FieldName, TABSDataOperator Operator, const TABSVariant& Value)>;
  static TFilterFactory FilterFactory;
  static TLocateFactory LocateFactory;
  static TMatchFactory MatchFactory;

  TVelqorimTableData* TableData = nullptr;
  TVelqorimDatabaseData* DatabaseData = nullptr;
  // Whether an edit or delete waits for a record another session holds (the
  // record lock's own tries) or is refused at once (-12). A caller that holds
  // the table's write lock does not wait under it, since the holder's post
  // needs that lock: it lets go of it and waits for RefusedRecord without it.
  bool RecordLockWaits = true;
  // The record whose lock the last edit or delete was refused (-12).
  TABSPageItemID RefusedRecord{-1, 0};
  // Whether the statement running the cursor's deletes undoes them when it
  // fails (outside a batch): their marks on other cursors' edits wait for its
  // end (SettleEditDeletes with the cursor).
  bool DeletesUndoable = false;

 private:
  void RefreshDatabaseData();
  void LetGoOfHeldTables();
  void RefreshIndexDefs();
  bool IsTemporaryTable() const;
  // The open table when it is a disk table, else nullptr.
  TVelqorimDiskTableData* DiskTable() const;
  // A disk table of a multi-user session: its locks between processes apply.
  TVelqorimDiskTableData* SharedDiskTable() const;
  // Waits for a table lock by trying once per attempt and sleeping with the
  // table data's lock released in between.
  bool LockTableWaiting(TVelqorimDiskTableData& Table, TABSLockType LockType, int Attempts, int DelayMS);
  TABSPageItemID BookmarkRecordID(const uint8_t* Buffer) const;
  // Reads the stored record of Id into Buffer; false when it is gone.
  bool ReadStored(TABSPageItemID Id, uint8_t* Buffer);
  void MapNames(TStringList& FieldNamesList);
  void PostProper(bool ToInsert);
  void DeleteProper();
  // The row this cursor's insert put back into its own slot (PutBackAt) is
  // the row its delete took from other cursors' edits: their marks go, and
  // their posts store over it.
  void TakeBackEditDeletes();
  // This cursor's update of row Id (Before: the row as stored before it) is
  // over: other cursors' edits of the row note the row it took out, or, for
  // a row its statement's undo put back (PutBackAt), the row as put back.
  void NoteEditUpdates(TABSPageItemID Id, const std::vector<uint8_t>& Before);
  // A cursor of the process changed or deleted the row this cursor edits;
  // Row is the row before the change.
  void NoteEditTakenOut(const uint8_t* Row);
  // Calls Do with every other cursor of the table whose edit holds row Id.
  template <class F>
  void ForOtherEditsOf(TABSPageItemID Id, F&& Do);

  std::unique_ptr<TABSBaseExpression> FOwnedFilter;
  // The record this cursor's last edit started from, and whether a cursor of
  // the process deleted it since: a record id names a slot, and a new row may
  // have taken it, so the post is refused as the row is gone (-6).
  TABSPageItemID FEditedRecord{-1, 0};
  // Not deleted; deleted, but still to be taken back with the batch (its
  // cursor) or transaction (its session) that deleted it; deleted for good.
  struct TDeletedForGood {};
  using TEditedRecordDelete = std::variant<std::monostate, const void*, TDeletedForGood>;
  TEditedRecordDelete FEditedRecordDeleted;
  bool EditedRecordDeletePendingOn(const void* By) const {
    const void* const* on = std::get_if<const void*>(&FEditedRecordDeleted);
    return on != nullptr && *on == By;
  }
  // The row as a cursor of the process deleted or updated it, and as its
  // statement's undo put it back (into the edit's slot, its BLOB values
  // stored anew); PutBack is empty when not put back since.
  std::vector<uint8_t> FEditedRecordTakenOut;
  std::vector<uint8_t> FEditedRecordPutBack;
};
