#pragma once
// The undo file of a database file's commits: the path that leads to the
// open file now (asked of its handle, so renames since the open are
// followed and symbolic links resolved) with ".undo" added. Before the
// commit's first write, the file header carries the commit's nonce (its
// undo mark): an undo file is the file's when its nonce is that mark, so a
// copy of the file put back with its undo file still finds it, and another
// file's undo file under the name is never this file's. A header without a
// mark (written before marks) is matched by the inode the head names. A
// file with more than one name of its own (hard links) is not written, see
// TVelqorimDiskPageManager. Before a commit writes over bytes of the
// database file, it keeps what was there in the undo file: the file header,
// whole pages, and the file's size. A
// commit that never finished (the file header still says a commit is
// writing, with the commit counter the undo file was made for) is undone
// from it by the next process that takes the file-header lock, so a commit
// reaches the file whole or not at all, whatever moment its process dies at.
//
// Layout, little-endian: a 56-byte head ("VLQUNDO2", the commit's nonce,
// the commit counter, the page size, the file header's offset, the database
// file's size before the commit, the database file's inode, CRC-32 of these
// 48 bytes, 4 zero bytes), then records: nonce (8 bytes), position (8), byte
// count (4), CRC-32 of these 20 bytes and the data (4), the data. Records of
// an older commit that lie behind the last one carry another nonce and end
// the list. An undo file of the first layout ("VLQUNDO1": a 48-byte head
// without the inode) still undoes the commit of the file under its name.
// Design: docs/database-file.md.

#include <cstdint>
#include <memory>
#include <unordered_set>

#include "db/storage/VelqorimDbFile.h"
#include "db/storage/VelqorimDiskEngine.h"

// Makings of database files in one folder take turns, between processes and between threads: an
// exclusive lock on the folder (flock), held while a database file is made there and put under its
// name, waited for ShortLockTryCount x ShortLockDelayMS (30361 after that). A folder that cannot be
// locked so (a file system without such locks, a folder this process may not read) is made in without
// turns: Held() is then false.
class TVelqorimFolderTurn {
 public:
  explicit TVelqorimFolderTurn(const String& Folder);
  ~TVelqorimFolderTurn();
  TVelqorimFolderTurn(const TVelqorimFolderTurn&) = delete;
  TVelqorimFolderTurn& operator=(const TVelqorimFolderTurn&) = delete;
  bool Held() const { return FHandle >= 0; }

 private:
  int FHandle = -1;
};

class TVelqorimCommitJournal final : public TVelqorimWriteObserver {
 public:
  TVelqorimCommitJournal() = default;
  ~TVelqorimCommitJournal();
  TVelqorimCommitJournal(const TVelqorimCommitJournal&) = delete;
  TVelqorimCommitJournal& operator=(const TVelqorimCommitJournal&) = delete;

  // The undo file's name for the file Database has open, as the file is
  // named now; empty once it has no name.
  static String NameFor(TVelqorimDatabaseFile& Database);

  // Starts the undo file of a commit of Database, whose header (at
  // HeaderOffset, with commit counter Counter) and pages (from
  // FirstPageOffset on, PageSize bytes each) it may change. With Sync every
  // record is on stable storage before the database file changes. The undo
  // file is where the file's name leads now: one held under a name the file
  // has left is dropped (20340 when the file has no name).
  // Mark is the undo mark the header carries now; the commit's own is Mark()
  // after, to be written into the header with its "writing" state.
  void Begin(TVelqorimDatabaseFile& Database, int64_t HeaderOffset, int64_t FirstPageOffset, int PageSize,
             int32_t Counter, uint64_t Mark, bool Sync);
  uint64_t Mark() const { return FNonce; }
  // Keeps the bytes a write of Count bytes at Position would replace: the
  // file header or the whole pages it touches, each once per commit.
  void Save(int64_t Position, int64_t Count);
  // Bytes whose old contents nothing needs (pages this commit's own
  // transaction allocated): never saved.
  void Skip(int64_t Position, int64_t Count);
  // What was saved so far is in the undo file (on stable storage with
  // Sync); from now on each save reaches it before its write.
  void Prepare();
  // The commit is whole: nothing to undo.
  void End() { FDatabase = nullptr; }
  // The same, once the file's header says so: the undo file's head says it
  // holds nothing to undo (`MarkWhole`), so a file that takes the name later
  // never takes it for another file's commit cut short.
  void Whole();
  bool Active() const { return FDatabase != nullptr; }
  // Whether the undo file could ever not be made or written (its commit was refused then), whatever
  // the caller made of the error.
  bool HadWriteError() const { return FHadWriteError; }

  void BeforeWrite(int64_t Position, int64_t Count) override { Save(Position, Count); }

  // Undoes the unfinished commit with counter Counter on Database from its
  // undo file: the size it had, then every saved page (under a stamp no
  // image of it carried yet), the file header last (keeping the commit's
  // mark). False when there is no undo file of that commit of this file.
  // Mark is the undo mark of the header that says "writing".
  static bool Undo(TVelqorimDatabaseFile& Database, int64_t HeaderOffset, int32_t Counter, uint64_t Mark,
                   bool Sync);
  // Whether the undo file of Database holds its unfinished commit with
  // counter Counter and undo mark Mark.
  static bool Pending(TVelqorimDatabaseFile& Database, int64_t HeaderOffset, int32_t Counter, uint64_t Mark);
  // Removes the undo file of Database, whose header carries Mark, unless the
  // one under its name is another file's.
  static void Remove(TVelqorimDatabaseFile& Database, uint64_t Mark);
  // Removes the undo file beside DatabaseFile (a resolved name, ResolvedDbFileName) of the database
  // file of inode Inode that was there, unless the one there is another file's.
  static void RemoveUndoFileOf(const String& DatabaseFile, uint64_t Inode);
  // Removes the undo file of the database file under DatabaseFileName, which
  // a new file is about to replace or which is about to be removed: left
  // there, it would read as another file's to the file that takes the name.
  static void RemoveOfReplaced(const String& DatabaseFileName);
  // Puts the database file NewFile (closed, its commits whole) under Target, a resolved name
  // (ResolvedDbFileName) in its folder, replacing the file there: synced, then renamed onto it, and the
  // folder synced. Until the rename the file under Target stays as it was; the replaced file's undo file
  // goes after it (marked whole first, so that a process that dies between the two leaves nothing that
  // stands in the new file's way). The file under Target, if any, must be held by the caller
  // (TargetHeld), or is held here for the rename: refused (30364) while another handle has it open.
  // The caller holds the folder's turn (TVelqorimFolderTurn).
  static void PutInPlace(const String& NewFile, const String& Target, bool TargetHeld);
  // A name for a file made beside Name, in its folder, short whatever Name's length: Kind and, unless
  // Fixed, a number no other file gets ("<folder>/.<Kind>-<number>.new").
  static String NameBeside(const String& Name, const String& Kind, bool Fixed);
  // Removes a database file a failed operation made, with its undo file, while
  // DatabaseFileName's own entry is still that regular file (inode Inode): a
  // file another process put under the name meanwhile stays.
  static void RemoveMade(const String& DatabaseFileName, uint64_t Inode);

 private:
  void Open(TVelqorimDatabaseFile& Database, uint64_t Mark);
  void Append(const void* Buffer, int64_t Count);
  // What was appended reaches stable storage, with Sync.
  void Sync();
  void SaveUnit(int64_t Position, int64_t Count);

  String FName;
  std::unique_ptr<DbFile> FFile;
  TVelqorimDatabaseFile* FDatabase = nullptr;
  int64_t FHeaderOffset = 0;
  int64_t FFirstPageOffset = 0;
  int FPageSize = 0;
  int64_t FOriginalSize = 0;
  uint64_t FNonce = 0;
  bool FSync = false;
  bool FPrepared = false;
  bool FHadWriteError = false;
  int64_t FEnd = 0;
  std::unordered_set<int64_t> FSaved;
};
