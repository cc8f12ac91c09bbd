#include "db/storage/VelqorimDiskPageManager.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <thread>

#include "db/storage/VelqorimDiskJournal.h"
#include "db/storage/VelqorimDiskLocks.h"
#include "db/support/DAZCipher.h"
#include "db/support/DAZCompression.h"
#include "db/support/DAZExcept.h"
#include "db/support/DAZRandom.h"

namespace {
constexpr uint8_t PlainPage = 0xFF;  // Cipherype of a page written without enciphering
constexpr int MinPageSize = 128;

[[noreturn]] void NotOpened(int Code) { throw EABSException(Code, "Error - database file is not opened."); }
}  // namespace

TVelqorimDiskPageManager::TVelqorimDiskPageManager()
    : FTablePagesCacheManager(std::make_unique<TVelqorimDiskTablePagesCacheManager>()) {
  PageHeaderSize = sizeof(TVelqorimDiskPageHeader);
  InitDBHeader();
}

TVelqorimDiskPageManager::~TVelqorimDiskPageManager() {
  try {
    CloseDatabase();
  } catch (...) {
    // A destructor must not raise.
  }
}

void TVelqorimDiskPageManager::InitDBHeader() {
  FDBHeader = {};
  FEncrypted = false;
  std::memcpy(FDBHeader.Signature, VelqorimSignature, VelqorimSignatureSize);
  FDBHeader.HeaderSize = sizeof(TVelqorimDBHeader);
  FDBHeader.Version = VelqorimFormatVersion;
  FDBHeader.TotalPageCount = 0;
  FDBHeader.LastUsedPageNo = -1;
  FDBHeader.WriteChangesState = VelqorimChangesWritten;
  FCryptoHeader = {};
  FCryptoHeader.CryptoHeaderSize = sizeof(TVelqorimCryptoHeader);
  FOffsetToDBHeader = 0;
  FOffsetToCryptoHeader = VelqorimCryptoHeaderOffset;
  FOffsetToLockedBytes = VelqorimLockedBytesOffset;
  FOffsetToLastObjectID = VelqorimLastObjectIDOffset;
  FOffsetToFirstPage = VelqorimFirstPageOffset;
  FLockDBHeaderCount = 0;
  FReadOnlyObjectID = -1;
}

void TVelqorimDiskPageManager::ReadDBHeaderFromFile() {
  if (!FDatabaseFile.IsOpened()) NotOpened(10459);
  FDBHeader = {};
  FDatabaseFile.ReadBuffer(&FDBHeader, sizeof FDBHeader, FOffsetToDBHeader, 10464);
}

void TVelqorimDiskPageManager::WriteDBHeaderToFile() {
  if (!FDatabaseFile.IsOpened()) NotOpened(10460);
  FDatabaseFile.WriteBuffer(&FDBHeader, sizeof FDBHeader, FOffsetToDBHeader, 10462);
}

void TVelqorimDiskPageManager::CreateAndOpenDatabase(const String& DatabaseFileName, const TABSPassword& aPassword,
                                                     uint16_t aPageSize, uint16_t ExtentPageCount) {
  if (FDatabaseFile.IsOpened())
    throw EABSException(10461, "Error - database file %s is in use.", {DatabaseFileName});
  if (aPageSize < MinPageSize || ExtentPageCount == 0) throw EABSException(20237, "Invalid database format");
  InitDBHeader();
  TVelqorimPageManager::PageSize = aPageSize;
  FPassword = aPassword;
  FDatabaseFile.CreateAndOpenFile(DatabaseFileName);
  FDBHeader.Encrypted = aPassword.Password.empty() ? 0 : 0xFF;
  FEncrypted = FDBHeader.Encrypted != 0;
  FDBHeader.PageSize = aPageSize;
  FDBHeader.PageCountInExtent = ExtentPageCount;
  if (Encrypted()) {
    FCryptoHeader.CryptoAlgorithm = static_cast<uint8_t>(aPassword.CryptoAlgorithm);
    for (uint8_t& b : FCryptoHeader.ControlBlock) b = static_cast<uint8_t>(ABSRandom(255));
    FCryptoHeader.ControlBlockCRC = CalcCRC32(0, FCryptoHeader.ControlBlock, sizeof FCryptoHeader.ControlBlock);
    CipherEncodeBuffer(aPassword.CryptoAlgorithm, FCryptoHeader.ControlBlock, sizeof FCryptoHeader.ControlBlock,
                       aPassword.Password);
  }
  WriteDBHeaderToFile();
  FDatabaseFile.WriteBuffer(&FCryptoHeader, sizeof FCryptoHeader, FOffsetToCryptoHeader, 30438);
  TVelqorimLockedBytes locked{};
  locked.LockedByteSize = sizeof locked;
  FDatabaseFile.WriteBuffer(&locked, sizeof locked, FOffsetToLockedBytes, 30444);
  InitObjectID();
  FFreeSpaceManager = std::make_unique<TVelqorimDatabaseFreeSpaceManager>(*this);
}

// The fixed fields of a header must hold before anything is derived from it,
// so that bytes that merely start with the signature are not taken for one.
void TVelqorimDiskPageManager::CheckHeader(int64_t FileSize) const {
  const int16_t headerSize = FDBHeader.HeaderSize;
  const double version = FDBHeader.Version;
  const int pageSize = FDBHeader.PageSize, extent = FDBHeader.PageCountInExtent;
  const int32_t total = FDBHeader.TotalPageCount, lastUsed = FDBHeader.LastUsedPageNo;
  const uint8_t state = FDBHeader.WriteChangesState;
  const bool fields = headerSize == static_cast<int16_t>(sizeof(TVelqorimDBHeader)) && version > 0 &&
                      version < 1000 && pageSize >= MinPageSize && extent > 0 && total >= 0 && lastUsed >= -1 &&
                      lastUsed < std::max(total, 1) &&
                      (state == VelqorimChangesWritten || state == VelqorimCommitWriting);
  if (!fields) throw EABSException(20237, "Invalid database format");
  // A file shorter than its pages was cut.
  if (FileSize < FOffsetToFirstPage + int64_t{total} * pageSize)
    throw EABSException(20237, "Invalid database format");
}

void TVelqorimDiskPageManager::OpenDatabase(const String& DatabaseFileName, const TABSPassword& aPassword,
                                           bool& ReadOnly, bool& RepairNeeded, bool Exclusive, bool& aMultiUser) {
  if (FDatabaseFile.IsOpened())
    throw EABSException(10462, "Error - database file %s is in use.", {DatabaseFileName});
  InitDBHeader();
  FPassword = aPassword;
  if (!ReadOnly && ::access(DatabaseFileName.c_str(), F_OK) == 0 && ::access(DatabaseFileName.c_str(), W_OK) != 0) {
    ReadOnly = true;
    aMultiUser = false;
  }
  MultiUser = aMultiUser;
  FExclusive = Exclusive;
  if (ReadOnly) {
    // An exclusive open is exclusive whether it may write or not.
    FDatabaseFile.OpenFile(DatabaseFileName, amReadOnly, Exclusive ? smExclusive : smShareDenyNone);
  } else {
    if (Exclusive) MultiUser = aMultiUser = false;
    // A file of several names opens: it is read, and only a change of it is refused (RefuseSecondNames).
    FDatabaseFile.OpenFile(DatabaseFileName, amReadWrite, Exclusive ? smExclusive : smShareDenyNone);
  }
  SettleAtOpen(ReadOnly);
  if (std::memcmp(FDBHeader.Signature, VelqorimSignature, VelqorimSignatureSize) != 0)
    throw EABSException(10470, "Invalid file format. Found signature: '%s', expected: '%s'",
                        {String(FDBHeader.Signature, VelqorimSignatureSize), String(VelqorimSignature)});
  SetOffsetsFromHeader();
  CheckHeader(FDatabaseFile.GetSize());
  RepairNeeded = FDBHeader.WriteChangesState != VelqorimChangesWritten || FDBHeader.Version < VelqorimMinimalVersion;
  TVelqorimPageManager::PageSize = FDBHeader.PageSize;
  FDatabaseFile.ReadBuffer(&FCryptoHeader, sizeof FCryptoHeader, FOffsetToCryptoHeader, 30439);
  if (FCryptoHeader.CryptoHeaderSize != static_cast<int16_t>(sizeof(TVelqorimCryptoHeader)))
    throw EABSException(20237, "Invalid database format");
  FEncrypted = FDBHeader.Encrypted != 0;  // as an undone commit left the header
  if (Encrypted()) {
    if (FCryptoHeader.CryptoAlgorithm > craSquare) throw EABSException(20237, "Invalid database format");
    FPassword.CryptoAlgorithm = static_cast<TABSCryptoAlgorithm>(FCryptoHeader.CryptoAlgorithm);
    bool deciphered = false;
    try {
      deciphered = !FPassword.Password.empty() &&
                   CipherDecodeBuffer(FPassword.CryptoAlgorithm, FCryptoHeader.ControlBlock,
                                      sizeof FCryptoHeader.ControlBlock, FPassword.Password);
    } catch (const std::exception&) {
      deciphered = false;
    }
    if (!deciphered ||
        CalcCRC32(0, FCryptoHeader.ControlBlock, sizeof FCryptoHeader.ControlBlock) != FCryptoHeader.ControlBlockCRC)
      throw EABSException(30445, "Cannot open database - incorrect password");
  }
  int16_t lockedSize = 0;
  FDatabaseFile.ReadBuffer(&lockedSize, 2, FOffsetToLockedBytes, 30442);
  if (lockedSize != static_cast<int16_t>(sizeof(TVelqorimLockedBytes)))
    throw EABSException(20237, "Invalid database format");
  FFreeSpaceManager = std::make_unique<TVelqorimDatabaseFreeSpaceManager>(*this);
}

void TVelqorimDiskPageManager::SettleAtOpen(bool ReadOnly) {
  if (!WaitForDBHeader())
    throw EABSException(20230, "Database is locked");
  try {
    int64_t offset = 0;
    if (!FDatabaseFile.FindSignature(offset)) offset = 0;
    FOffsetToDBHeader = offset;
    ReadDBHeaderFromFile();
    FEncrypted = FDBHeader.Encrypted != 0;
    // The header of a commit that never finished may count pages an undo
    // already cut off, or not yet those the commit added, or stand between
    // two of the commit's writes: its undo file puts back header and size
    // together, so it decides, and the header it leaves is checked after. A
    // handle that cannot write leaves the file as it is and reads none of it.
    if (std::memcmp(FDBHeader.Signature, VelqorimSignature, VelqorimSignatureSize) == 0 &&
        FDBHeader.HeaderSize == static_cast<int16_t>(sizeof(TVelqorimDBHeader)) &&
        FDBHeader.WriteChangesState == VelqorimCommitWriting) {
      // Undoing it writes the file, and its undo file may lie beside another name of it.
      if (!ReadOnly) RefuseSecondNames();
      if (TVelqorimCommitJournal::Pending(FDatabaseFile, FOffsetToDBHeader, FDBHeader.State, FDBHeader.UndoMark)) {
        if (ReadOnly) RefuseUnfinishedCommit();
        SetOffsetsFromHeader();
        // An undo file that could not put the header back leaves the file as
        // one without its undo file: its opener is told.
        if (!UndoUnfinishedCommit()) FCutCommitWithoutUndoFile = true;
      } else {
        // The opener is told (RepairNeeded) and decides: a database
        // component refuses the file unless it opens it to repair it.
        FCutCommitWithoutUndoFile = true;
      }
    }
  } catch (...) {
    UnlockDBHeader();
    throw;
  }
  UnlockDBHeader();
}

void TVelqorimDiskPageManager::HoldSettled(const String& DatabaseFileName) {
  if (FDatabaseFile.IsOpened())
    throw EABSException(10462, "Error - database file %s is in use.", {DatabaseFileName});
  InitDBHeader();
  FExclusive = true;
  // A file this process may not write is held as it is, and refused below only when it needs an undo.
  const bool readOnly = ::access(DatabaseFileName.c_str(), W_OK) != 0;
  FDatabaseFile.OpenFile(DatabaseFileName, readOnly ? amReadOnly : amReadWrite, smExclusive);
  try {
    SettleAtOpen(readOnly);
    if (FCutCommitWithoutUndoFile) RefuseCommitWithoutUndoFile();
    // The undo file stays beside the name the file leaves: it holds nothing the file needs now.
    if (!readOnly && FDBHeader.WriteChangesState == VelqorimChangesWritten)
      TVelqorimCommitJournal::Remove(FDatabaseFile, FDBHeader.UndoMark);
  } catch (...) {
    CloseDatabase();
    throw;
  }
}

void TVelqorimDiskPageManager::SetOffsetsFromHeader() {
  FOffsetToCryptoHeader = FOffsetToDBHeader + FDBHeader.HeaderSize;
  FOffsetToLockedBytes = FOffsetToCryptoHeader + sizeof(TVelqorimCryptoHeader);
  FOffsetToLastObjectID = FOffsetToLockedBytes + sizeof(TVelqorimLockedBytes);
  FOffsetToFirstPage = FOffsetToLastObjectID + 4;
}

void TVelqorimDiskPageManager::CloseDatabase() {
  // The last handle of the file takes the undo file with it, unless it holds
  // a commit still to undo.
  if (FDatabaseFile.IsOpened() && FDatabaseFile.AccessMode() == amReadWrite) {
    if (FFreeSpaceManager && PagesToGiveBack() && CanWrite()) GiveBackPages();
    try {
      TVelqorimDBHeader header{};
      if (!FDatabaseFile.OpenElsewhere() && FDatabaseFile.ReadBuffer(&header, sizeof header, FOffsetToDBHeader) &&
          header.WriteChangesState == VelqorimChangesWritten)
        TVelqorimCommitJournal::Remove(FDatabaseFile, header.UndoMark);
    } catch (...) {
      // Left behind; the next commit writes over it.
    }
  }
  FUndoFile.reset();
  if (FDatabaseFile.IsOpened()) {
    try {
      FDatabaseFile.CloseFile();
    } catch (...) {
      // Closed either way.
    }
  }
  FFreeSpaceManager.reset();
}

bool TVelqorimDiskPageManager::HadWriteError() const {
  return FDatabaseFile.HadWriteError() || (FUndoFile && FUndoFile->HadWriteError());
}

void TVelqorimDiskPageManager::DiscardCreatedDatabase() {
  if (!FDatabaseFile.IsOpened()) {
    CloseDatabase();
    return;
  }
  const String name = FDatabaseFile.CurrentName();
  TDbFileIdentity made;
  const bool known = FDatabaseFile.Identity(made);
  CloseDatabase();
  if (known)
    TVelqorimCommitJournal::RemoveMade(name, made.Inode);  // with the undo file of its refused first commit
}

int64_t TVelqorimDiskPageManager::PageOffset(int32_t PageNo) const {
  if (PageNo < 0) throw EABSException(10471, "Invalid PageNo = %d", {PageNo});
  return FOffsetToFirstPage + int64_t{PageNo} * TVelqorimPageManager::PageSize;
}

// The byte lock keeps other processes out; the threads of this process share
// this handle, and the header's thread lock keeps them out of each other's
// commits the same way. Each lock taken holds the thread lock once more, so
// that the thread that holds the header may take it again.
bool TVelqorimDiskPageManager::LockDBHeader() {
  std::unique_lock<std::recursive_mutex> thread(FHeaderThreadLock);
  if (FLockDBHeaderCount > 0) {
    ++FLockDBHeaderCount;
    thread.release();
    return true;
  }
  if (!FDatabaseFile.LockByte(FOffsetToLockedBytes + 4, 1)) return false;
  ++FLockDBHeaderCount;
  FHeaderOwner = std::this_thread::get_id();
  thread.release();
  // Whoever takes the lock first after a process died within its commit undoes that commit.
  if (FFreeSpaceManager && !FDBHeaderChecking) {
    FDBHeaderChecking = true;
    try {
      ReadDBHeaderFromFile();
      if (UndoUnfinishedCommit())
        ForgetPagesOfUndoneCommit();
      else if (!FCutCommitWithoutUndoFile)
        RefuseCommitNotUndone();
    } catch (...) {
      FDBHeaderChecking = false;
      UnlockDBHeader();
      throw;
    }
    FDBHeaderChecking = false;
  }
  return true;
}

void TVelqorimDiskPageManager::UnlockDBHeader() {
  if (!HeaderLockedByThisThread()) return;
  if (--FLockDBHeaderCount == 0) {
    FHeaderOwner = std::thread::id();
    try {
      FDatabaseFile.UnlockByte(FOffsetToLockedBytes + 4, 1);
    } catch (...) {
      FHeaderThreadLock.unlock();
      throw;
    }
  }
  FHeaderThreadLock.unlock();
}

bool TVelqorimDiskPageManager::WaitForDBHeader() {
  return RetryOperation(RetryConfig().ShortLockTryCount, RetryConfig().ShortLockDelayMS,
                        [this] { return LockDBHeader(); });
}

bool TVelqorimDiskPageManager::HeaderLockedByThisThread() const {
  return FHeaderOwner.load() == std::this_thread::get_id();
}

void TVelqorimDiskPageManager::ReadDBHeader(TVelqorimDBHeader& Header) {
  ReadDBHeaderFromFile();
  Header = FDBHeader;
}

void TVelqorimDiskPageManager::WriteDBHeader(const TVelqorimDBHeader& Header) {
  FDBHeader = Header;
  WriteDBHeaderToFile();
}

// The file grows first, then the header counts the new pages.
void TVelqorimDiskPageManager::ExtendFile(int32_t PageCount) {
  if (PageCount < 1) return;
  FDatabaseFile.SetSize(FDatabaseFile.GetSize() + int64_t{PageCount} * TVelqorimPageManager::PageSize);
  FDBHeader.TotalPageCount += PageCount;
  WriteDBHeaderToFile();
}

// The header stops counting the pages first, then the file is cut.
void TVelqorimDiskPageManager::TruncateFile(int32_t PageCount) {
  if (PageCount < 1 || FDBHeader.TotalPageCount - PageCount < 0) return;
  FDBHeader.TotalPageCount -= PageCount;
  WriteDBHeaderToFile();
  FDatabaseFile.SetSize(FDatabaseFile.GetSize() - int64_t{PageCount} * TVelqorimPageManager::PageSize);
}

void TVelqorimDiskPageManager::TruncateDatabase() {
  RefuseChangeWhenReadOnly();
  const int32_t tail = FDBHeader.TotalPageCount - 1 - FDBHeader.LastUsedPageNo;
  if (tail > 0) TruncateFile(tail);
}

void TVelqorimDiskPageManager::ReadPageDirect(int32_t PageNo, uint8_t* Buffer) {
  FDatabaseFile.ReadBuffer(Buffer, TVelqorimPageManager::PageSize, PageOffset(PageNo), 10474);
}

void TVelqorimDiskPageManager::WritePageDirect(int32_t PageNo, const uint8_t* Buffer) {
  FDatabaseFile.WriteBuffer(Buffer, TVelqorimPageManager::PageSize, PageOffset(PageNo), 10475);
}

void TVelqorimDiskPageManager::ReadPageRegion(void* Buffer, int32_t PageNo, uint16_t Offset, uint16_t Count) {
  if (Offset + Count > TVelqorimPageManager::PageSize)
    throw EABSException(10476, "Error - invalid page offset = %d, page size = %d",
                        {Offset + Count, int{TVelqorimPageManager::PageSize}});
  FDatabaseFile.ReadBuffer(Buffer, Count, PageOffset(PageNo) + Offset, 10474);
}

void TVelqorimDiskPageManager::WritePageRegion(const void* Buffer, int32_t PageNo, uint16_t Offset, uint16_t Count) {
  if (Offset + Count > TVelqorimPageManager::PageSize)
    throw EABSException(10477, "Error - invalid page offset = %d, page size = %d",
                        {Offset + Count, int{TVelqorimPageManager::PageSize}});
  FDatabaseFile.WriteBuffer(Buffer, Count, PageOffset(PageNo) + Offset, 10475);
}

bool TVelqorimDiskPageManager::ReadPageState(int32_t PageNo, int32_t& State) {
  TVelqorimCommitView::BeforeRead(*this);
  const bool read = ReadStoredPageState(PageNo, State);
  TVelqorimCommitView::Used(*this, PageNo, State);
  return read;
}

bool TVelqorimDiskPageManager::ReadStoredPageState(int32_t PageNo, int32_t& State) {
  State = VelqorimFreedPageState;
  return FDatabaseFile.ReadBuffer(&State, 4, PageOffset(PageNo) + 4);
}

// A cached page is current when the session works on a table that cannot
// change under it (it holds ltS or ltRW) and the page carries the view of the
// table the session loaded: the same table, definitions and row state. A
// single-user reader among writers always checks.
bool TVelqorimDiskPageManager::IsPageTableStateCurrent(int SessionID, TVelqorimPage& aPage) {
  // A reader without locks reads a page's stamp once per statement: its
  // commit view checks at its end every page it used.
  if (!MultiUser)
    return !ValidateCachedPages ||
           (aPage.PageHeaderSize() >= static_cast<int>(sizeof(TVelqorimDiskPageHeader)) &&
            TVelqorimCommitView::Noted(*this, aPage.PageNo, aPage.PageHeader()->State));
  TVelqorimTableView work, stamped;
  return FTablePagesCacheManager->GetWorkTableState(SessionID, work) && aPage.GetTableState(SessionID, stamped) &&
         stamped == work;
}

void TVelqorimDiskPageManager::UpdatePageTableState(int SessionID, TVelqorimPage& aPage) {
  TVelqorimTableView work;
  if (MultiUser && FTablePagesCacheManager->GetWorkTableState(SessionID, work)) aPage.SetTableState(SessionID, work);
}

int32_t TVelqorimDiskPageManager::GetNextObjectID() {
  if (!FDatabaseFile.IsOpened()) NotOpened(30399);
  if (!RetryOperation(RetryConfig().ShortLockTryCount, RetryConfig().ShortLockDelayMS,
                      [this] { return FDatabaseFile.LockByte(FOffsetToLastObjectID, 1); }))
    throw EABSException(30401, "Cannot get NextObjectID. File area is Locked.");
  int32_t id = 0;
  try {
    FDatabaseFile.ReadBuffer(&id, 4, FOffsetToLastObjectID, 30400);
    if (CanWrite()) {
      ++id;
      FDatabaseFile.WriteBuffer(&id, 4, FOffsetToLastObjectID, 30404);
    } else {
      // Nothing can be stored: count on from the stored value, never at random.
      FReadOnlyObjectID = std::max(FReadOnlyObjectID, id) + 1;
      id = FReadOnlyObjectID;
    }
  } catch (...) {
    FDatabaseFile.UnlockByte(FOffsetToLastObjectID, 1);
    throw;
  }
  FDatabaseFile.UnlockByte(FOffsetToLastObjectID, 1);
  return id;
}

void TVelqorimDiskPageManager::InitObjectID() {
  if (!RetryOperation(RetryConfig().ShortLockTryCount, RetryConfig().ShortLockDelayMS,
                      [this] { return FDatabaseFile.LockByte(FOffsetToLastObjectID, 1); }))
    return;
  try {
    if (CanWrite()) {
      const int32_t zero = 0;
      FDatabaseFile.WriteBuffer(&zero, 4, FOffsetToLastObjectID, 30406);
    }
  } catch (...) {
    FDatabaseFile.UnlockByte(FOffsetToLastObjectID, 1);
    throw;
  }
  FDatabaseFile.UnlockByte(FOffsetToLastObjectID, 1);
}

int TVelqorimDiskPageManager::GetPageCount() {
  if (!WaitForDBHeader()) throw EABSException(20236, "Database is locked");
  int32_t total = 0;
  try {
    ReadDBHeaderFromFile();
    total = FDBHeader.TotalPageCount;
  } catch (...) {
    UnlockDBHeader();
    throw;
  }
  UnlockDBHeader();
  return total;
}

void TVelqorimDiskPageManager::Encipher(TVelqorimPage& aPage, bool Encode) {
  TVelqorimDiskPageHeader& h = *aPage.PageHeader();
  const auto algorithm = static_cast<TABSCryptoAlgorithm>(h.Cipherype);
  if (Encode)
    CipherEncodeBuffer(algorithm, aPage.PageData(), aPage.PageDataSize(), FPassword.Password);
  else
    CipherDecodeBuffer(algorithm, aPage.PageData(), aPage.PageDataSize(), FPassword.Password);
}

void TVelqorimDiskPageManager::InternalAddPage(TVelqorimPage& aPage) {
  if (!FFreeSpaceManager) NotOpened(10460);
  RefuseChangeWhenReadOnly();  // a page is taken in the file's map at once
  aPage.PageNo = FFreeSpaceManager->GetPage();
  aPage.AllocPageBuffer();
}

void TVelqorimDiskPageManager::InternalRemovePage(int32_t PageNo) {
  RefuseChangeWhenReadOnly();
  const int32_t freed = VelqorimFreedPageState;
  FDatabaseFile.WriteBuffer(&freed, 4, PageOffset(PageNo) + 4, 20198);
  FFreeSpaceManager->FreePage(PageNo);
}

// Other processes write pages in place while a reader that takes no locks
// reads: an image read while a commit is being written may hold part of the
// old page and part of the new one under either stamp, and a cached image is
// trusted for as long as the file keeps its stamp. Such a reader keeps only
// an image read between two reads of the file's header that agree no commit
// moved; one it could not read so is used once and never trusted again.
//
// A process that takes locks reads a table's pages under a lock that keeps
// its writers off, except where a lock lets them commit (a table's first
// open reads its counters under the cursor's ltIS): there too an image read
// while the header says "writing", or across a commit, is no image of the
// file under its stamp. It serves the read that made it; its next check
// reads the page again (ReadDuringCommit).
bool TVelqorimDiskPageManager::InternalReadPage(TVelqorimPage& aPage) {
  if (!ValidateCachedPages) {
    if (!MultiUser || HeaderLockedByThisThread()) return ReadPageImage(aPage);
    int32_t before = 0, after = 0;
    const bool settled = ReadCommitCounter(before);
    if (!ReadPageImage(aPage)) return false;
    aPage.ReadDuringCommit = !settled || !ReadCommitCounter(after) || after != before;
    return true;
  }
  const int tries = std::max(RetryConfig().ShortLockTryCount, 1);
  for (int attempt = 1;; ++attempt) {
    int32_t before = 0, after = 0;
    bool settled = ReadCommitCounter(before);
    if (!settled) {
      SettleUnfinishedCommit();
      settled = ReadCommitCounter(before);
    }
    if (!ReadPageImage(aPage)) return false;
    if (settled && ReadCommitCounter(after) && after == before) return true;
    if (attempt >= tries) {
      aPage.PageHeader()->State = VelqorimFreedPageState;
      return true;
    }
  }
}

bool TVelqorimDiskPageManager::ReadPageImage(TVelqorimPage& aPage) {
  if (aPage.PageBuffer == nullptr || !aPage.OwnBuffer) aPage.AllocPageBuffer();
  aPage.Reloaded = true;
  if (!FDatabaseFile.ReadBuffer(aPage.PageBuffer, TVelqorimPageManager::PageSize, PageOffset(aPage.PageNo))) {
    aPage.PageHeader()->State = VelqorimFreedPageState;
    return false;
  }
  if (!Encrypted() || FFreeSpaceManager->IsSystemPage(aPage.PageNo)) return true;
  const uint8_t cipher = aPage.PageHeader()->Cipherype;
  if (cipher == PlainPage) return true;
  const uint32_t stored = aPage.PageHeader()->CRC32;
  bool ok = cipher <= craSquare;
  if (ok) {
    try {
      Encipher(aPage, false);
    } catch (const std::exception&) {
      ok = false;
    }
  }
  if (!IgnoreCRCErrors && (!ok || CalcCRC32(0, aPage.PageData(), aPage.PageDataSize()) != stored))
    throw EABSException(30446, "Decrypt page error. Check CRC failed. PageNo: %d", {aPage.PageNo});
  return true;
}

void TVelqorimDiskPageManager::InternalWritePage(TVelqorimPage& aPage) {
  TVelqorimDiskPageHeader& h = *aPage.PageHeader();
  h.State = NextPageStamp(h.State);
  const bool encipher = Encrypted() && !FFreeSpaceManager->IsSystemPage(aPage.PageNo) && aPage.EncryptionEnabled;
  if (Encrypted()) h.Cipherype = encipher ? static_cast<uint8_t>(FPassword.CryptoAlgorithm) : PlainPage;
  if (encipher) {
    h.CRC32 = CalcCRC32(0, aPage.PageData(), aPage.PageDataSize());
    Encipher(aPage, true);
  }
  try {
    FDatabaseFile.WriteBuffer(aPage.PageBuffer, TVelqorimPageManager::PageSize, PageOffset(aPage.PageNo), 10469);
  } catch (...) {
    if (encipher) Encipher(aPage, false);
    throw;
  }
  // The cached copy stays plain.
  if (encipher) Encipher(aPage, false);
}

void TVelqorimDiskPageManager::RemovePage(int SessionID, int32_t PageNo) {
  if (FFreeSpaceManager) FFreeSpaceManager->CheckPageNoForSystemPages(PageNo);
  TVelqorimPageManager::RemovePage(SessionID, PageNo);
}

TVelqorimPage* TVelqorimDiskPageManager::GetPage(int SessionID, int32_t PageNo, uint16_t PageType,
                                                 bool SynchronizeAllowed) {
  if (FFreeSpaceManager) FFreeSpaceManager->CheckPageNoForSystemPages(PageNo);
  TVelqorimCommitView::BeforeRead(*this);
  TVelqorimPage* page = TVelqorimPageManager::GetPage(SessionID, PageNo, PageType, SynchronizeAllowed);
  if (page->PageHeaderSize() >= static_cast<int>(sizeof(TVelqorimDiskPageHeader))) {
    try {
      TVelqorimCommitView::Used(*this, PageNo, page->PageHeader()->State);
    } catch (...) {
      PutPage(page);
      throw;
    }
  }
  return page;
}

void TVelqorimDiskPageManager::ApplyChanges(int SessionID) {
  if (PagesToGiveBack() && CanWrite()) GiveBackPages();
  TVelqorimSessionPageInfo* session = FindSession(SessionID);
  if (session == nullptr || (session->DirtyPages->Count() == 0 && session->AddedPageNumbers.empty() &&
                             session->RemovedPageNumbers.empty() && session->ReusablePageNumbers.empty()))
    return;
  RefuseChangeWhenReadOnly();
  if (!WaitForDBHeader())
    throw EABSException(20213, "Database is locked");
  bool whole = false, markedWritten = false;
  int32_t counter = 0;  // the file's commit counter the undo file was made for
  try {
    ReadDBHeaderFromFile();
    BeginUndoFile(*session);
    FDBHeader.WriteChangesState = VelqorimCommitWriting;
    WriteDBHeaderToFile();
    if (SyncOnCommit) FDatabaseFile.FlushFileBuffers();
    WriteChanges(SessionID);
    if (SyncOnCommit) FDatabaseFile.FlushFileBuffers();
    ReadDBHeaderFromFile();  // the free-space map may have changed the counts
    counter = FDBHeader.State;
    FDBHeader.State = FDBHeader.State + 1;
    FDBHeader.WriteChangesState = VelqorimChangesWritten;
    WriteDBHeaderToFile();
    markedWritten = true;
    // A refused sync is a failed write: what it was to make durable may never reach the disk, so a
    // commit that syncs is whole only once its "written" header is on stable storage; before, the
    // refusal undoes it from its undo file.
    if (SyncOnCommit) FDatabaseFile.FlushFileBuffers();
    whole = true;
    // Only now are the new images the file's: before, a failure undoes them.
    ChangesWritten(SessionID);
    FDatabaseFile.WriteObserver = nullptr;
    FUndoFile->Whole();
  } catch (...) {
    FDatabaseFile.WriteObserver = nullptr;
    if (whole) {
      // The header marks the commit whole, on stable storage when the commit
      // syncs: every process reads it from now on, so a failure after that
      // leaves it the file's. Its pages are the session's no more, and its
      // caller's cancel gives back none of them; the error still goes on.
      FUndoFile->End();
      ChangesWritten(SessionID);
      UnlockDBHeader();
      throw;
    }
    // What reached the file goes back; the session keeps its changes, and
    // no cached copy of a page it wrote stays (the file may hold either image).
    bool stands = false;
    if (FUndoFile && FUndoFile->Active()) {
      FUndoFile->End();
      bool undone = false;
      try {
        // A header this commit marked "written" and could not sync goes back to "writing" on the file
        // before the undo writes anything else: an undo the disk stops half-way then leaves a commit the
        // next writer undoes, never a "written" header over pages partly put back. Until that write
        // lands the file holds the whole commit as written, and every process reads it so.
        stands = markedWritten;
        ReadDBHeaderFromFile();
        if (markedWritten && FDBHeader.WriteChangesState == VelqorimChangesWritten &&
            FDBHeader.State == counter + 1 && FDBHeader.UndoMark == FUndoFile->Mark()) {
          FDBHeader.State = counter;
          FDBHeader.WriteChangesState = VelqorimCommitWriting;
          try {
            WriteDBHeaderToFile();
          } catch (...) {
            FDBHeader.State = counter + 1;
            FDBHeader.WriteChangesState = VelqorimChangesWritten;
            throw;
          }
        }
        stands = false;
        undone = UndoUnfinishedCommit();
        // Readers may have seen the counter that header gave the file: the undone file moves it on past
        // that, never back to a value the next commit would give to other pages.
        if (undone && markedWritten) {
          FDBHeader.State = counter + 2;
          WriteDBHeaderToFile();
          if (SyncOnCommit) FDatabaseFile.FlushFileBuffers();
        }
      } catch (...) {
        // Unless it stands, the file says "writing": the next process to take the header lock undoes it.
      }
      if (!undone && !stands) FCommitLeftToUndo = true;
    }
    if (stands) {
      // As a whole commit's: its pages are the file's, and a cancel must give back none it took.
      FUndoFile->Whole();
      ChangesWritten(SessionID);
      UnlockDBHeader();
      RefuseCommitThatStands(std::current_exception());
    }
    ChangesNotWritten(SessionID);
    UnlockDBHeader();
    throw;
  }
  UnlockDBHeader();
}

// The file's header says "written" and the disk refused what would undo it: every process reads the
// commit, and the next writer keeps it. The caller must not take it for undone and run it again.
void TVelqorimDiskPageManager::RefuseCommitThatStands(const std::exception_ptr& Cause) const {
  String cause = "the disk refused a write";
  try {
    std::rethrow_exception(Cause);
  } catch (const EABSException& e) {
    cause = MessageWithoutCode(e);  // not its code: 30379 says a commit was undone
  } catch (const std::exception& e) {
    cause = e.what();
  } catch (...) {
  }
  throw EABSException(30381,
                      "Cannot finish the commit on database file '%s': %s. The commit could not be undone: the "
                      "file's header says it is written, so every process reads the file with it and the next "
                      "writer keeps it; but the disk did not confirm it kept it, and after a crash the file may be "
                      "found without it. Do not run the transaction again: once the disk takes writes, read the "
                      "file to see whether it holds the commit",
                      {FDatabaseFile.FileName(), cause});
}

void TVelqorimDiskPageManager::SettleUnfinishedCommit() {
  if (HeaderLockedByThisThread() || !FFreeSpaceManager || !FDatabaseFile.IsOpened()) return;
  TVelqorimDBHeader header{};
  FDatabaseFile.ReadBuffer(&header, sizeof header, FOffsetToDBHeader, 10464);
  if (header.WriteChangesState != VelqorimCommitWriting) {
    ForgetPagesOfUndoneCommit();
    return;
  }
  // A live writer holds the header lock until its commit is whole; whoever
  // takes the lock first after a dead one undoes its commit (LockDBHeader).
  if (!WaitForDBHeader())
    throw EABSException(20230, "Database is locked");
  bool halfMade = false;
  try {
    halfMade = FDBHeader.WriteChangesState == VelqorimCommitWriting &&
               TVelqorimCommitJournal::Pending(FDatabaseFile, FOffsetToDBHeader, FDBHeader.State, FDBHeader.UndoMark);
  } catch (...) {
    UnlockDBHeader();
    throw;
  }
  UnlockDBHeader();
  // Taking the lock refused a file left "writing" without the undo file of
  // that commit (unless its opener was told so); one with it must be undone
  // before any read.
  if (halfMade) RefuseUnfinishedCommit();
}

bool TVelqorimDiskPageManager::ReadCommitCounter(int32_t& Counter) {
  if (!FDatabaseFile.IsOpened()) return false;
  TVelqorimDBHeader header{};
  if (!FDatabaseFile.ReadBuffer(&header, sizeof header, FOffsetToDBHeader)) return false;
  Counter = header.State;
  return header.WriteChangesState == VelqorimChangesWritten;
}

bool TVelqorimDiskPageManager::ViewedCommitCounter(int32_t& Counter) {
  return TVelqorimCommitView::KnownCounter(*this, Counter) || ReadCommitCounter(Counter);
}

// The commit was cut short by a process that died, or by a failed write
// (a full disk) whose own undo the same failure refused: the writer may be
// alive. The next process that can write and takes the header lock undoes it.
void TVelqorimDiskPageManager::RefuseUnfinishedCommit() const {
  throw EABSException(20344,
                      "Cannot read database file '%s': a commit that was cut short (its process ended, or could "
                      "not write the file) is still to be undone. Open the file for writing to undo it",
                      {FDatabaseFile.FileName()});
}

// The header says a commit is being written and no live process holds the
// header lock, but no undo file of that commit of this file is where the
// file's name leads: read as whole, the file would hand out a commit half
// made.
void TVelqorimDiskPageManager::RefuseCommitWithoutUndoFile() {
  const String undo = TVelqorimCommitJournal::NameFor(FDatabaseFile);
  throw EABSException(20346,
                      "Cannot use database file '%s': a commit was cut short and its undo file '%s' is not found, "
                      "or is another file's (the file was copied, moved or renamed without it). Put the undo file "
                      "back beside the file, or repair the file",
                      {FDatabaseFile.FileName(), undo.empty() ? String("(no name is known to lead to the file)") : undo});
}

void TVelqorimDiskPageManager::RefuseReadWhenNameless() {
  // Once a millisecond at the most, by the coarse clock (a read of it costs a few nanoseconds, the
  // precise clock's ten times that, at every record): a read within a tick of that clock (1 to 4 ms)
  // of the file's loss of its name may still read it, as one begun just before the loss does.
  timespec coarse{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse);
  const int64_t now = int64_t{coarse.tv_sec} * 1'000'000'000 + coarse.tv_nsec;
  const int64_t asked = FNameAskedAt.load(std::memory_order_relaxed);
  if (!FNameless && asked != INT64_MIN && now - asked < std::chrono::nanoseconds(NameCheckInterval).count())
    return;
  if (!FDatabaseFile.IsOpened()) return;
  FNameAskedAt.store(now, std::memory_order_relaxed);
  TDbFileIdentity id;
  if (!FNameless && (!FDatabaseFile.Identity(id) || id.Links != 0)) return;
  FNameless = true;
  throw EABSException(20347,
                      "Cannot read database file '%s': it was removed, moved away (to another file system) or "
                      "replaced under its name while open, and holds what the database under its name no longer "
                      "does. Open it again where it is",
                      {FDatabaseFile.FileName()});
}

// A commit cut short under one name of a file leaves its undo file beside
// that name, where a process using another name of the file (a hard link)
// would not look, and a file without a name has nowhere to put it: only a
// file of one name is written, and a commit cut short is undone only through
// such a file. Such a file is opened and read all the same. The open handle
// says how many names the file has now, whatever became of the name it was
// opened by.
void TVelqorimDiskPageManager::RefuseSecondNames() {
  TDbFileIdentity id;
  if (!FDatabaseFile.Identity(id) || id.Links == 1) return;
  // No name left: the file was removed, moved to another file system (copied there, then removed here),
  // or replaced under its name (another process's compact or repair renamed its new file onto it).
  if (id.Links == 0)
    throw EABSException(20347,
                        "Cannot write database file '%s': it was moved away (to another file system), removed or "
                        "replaced while open, and a commit cut short could not be undone where it is now. Open it "
                        "again where it is",
                        {FDatabaseFile.FileName()});
  throw EABSException(20347,
                      "Cannot write database file '%s': a file of more than one name (this one has %d, hard links) "
                      "is not written, because a commit cut short under one name could not be undone through "
                      "another. Give it one name to change it",
                      {FDatabaseFile.FileName(), static_cast<int>(id.Links)});
}

// The header says "writing" and this handle did not put the commit back: one
// that cannot write leaves it to one that can, for one that can no undo file
// of that commit of this file put it back.
void TVelqorimDiskPageManager::RefuseCommitNotUndone() {
  if (FDatabaseFile.AccessMode() != amReadWrite) RefuseUnfinishedCommit();
  RefuseCommitWithoutUndoFile();
}

void TVelqorimDiskPageManager::RefuseChangeWhenReadOnly() const {
  if (ReadOnly) throw EABSException(20304, "Cannot commit changes. Database is open read-only");
}

// Before the commit writes anything, the undo file holds the file header and
// every page the commit will write or free, as they are in the file; pages
// the session's own transaction allocated hold nothing to keep.
void TVelqorimDiskPageManager::StartUndoFile() {
  RefuseSecondNames();
  if (!FUndoFile) FUndoFile = std::make_unique<TVelqorimCommitJournal>();
  FUndoFile->Begin(FDatabaseFile, FOffsetToDBHeader, FOffsetToFirstPage, TVelqorimPageManager::PageSize,
                   FDBHeader.State, FDBHeader.UndoMark, SyncOnCommit);
  FUndoFile->Save(FOffsetToDBHeader, sizeof(TVelqorimDBHeader));
  // Goes into the file with the header's "writing", before any page.
  FDBHeader.UndoMark = FUndoFile->Mark();
}

void TVelqorimDiskPageManager::BeginMapChange() {
  RefuseChangeWhenReadOnly();
  // Within a commit its undo file covers the map too.
  if (FDatabaseFile.WriteObserver != nullptr || FDatabaseFile.AccessMode() != amReadWrite) return;
  ReadDBHeaderFromFile();
  StartUndoFile();
  FUndoFile->Prepare();
  FDatabaseFile.WriteObserver = FUndoFile.get();
  FMapChange = true;
  FDBHeader.WriteChangesState = VelqorimCommitWriting;
  WriteDBHeaderToFile();
}

void TVelqorimDiskPageManager::EndMapChange() {
  if (!FMapChange) return;
  FMapChange = false;
  struct TEnd {
    TVelqorimDiskPageManager& M;
    ~TEnd() {
      M.FDatabaseFile.WriteObserver = nullptr;
      M.FUndoFile->End();
    }
  } end{*this};
  ReadDBHeaderFromFile();
  FDBHeader.WriteChangesState = VelqorimChangesWritten;
  WriteDBHeaderToFile();
  FUndoFile->Whole();
}

bool TVelqorimDiskPageManager::AbandonMapChange() {
  if (!FMapChange) return false;
  FMapChange = false;
  FDatabaseFile.WriteObserver = nullptr;
  FUndoFile->End();
  try {
    ReadDBHeaderFromFile();
    if (UndoUnfinishedCommit()) return true;
  } catch (...) {
    // The next process to take the header lock undoes it.
  }
  FCommitLeftToUndo = true;
  return false;
}

void TVelqorimDiskPageManager::BeginUndoFile(TVelqorimSessionPageInfo& Session) {
  StartUndoFile();
  TVelqorimCommitJournal& undo = *FUndoFile;
  const int64_t pageSize = TVelqorimPageManager::PageSize;
  for (const int32_t PageNo : Session.AddedPageNumbers) undo.Skip(PageOffset(PageNo), pageSize);
  for (const int32_t PageNo : Session.ReusablePageNumbers) undo.Skip(PageOffset(PageNo), pageSize);
  for (int i = 0; i < Session.DirtyPages->Count(); ++i) undo.Save(PageOffset(Session.DirtyPages->Item(i)->PageNo), pageSize);
  for (const int32_t PageNo : Session.RemovedPageNumbers) undo.Save(PageOffset(PageNo), pageSize);
  undo.Prepare();
  FDatabaseFile.WriteObserver = &undo;
}

void TVelqorimDiskPageManager::ForgetPagesOfUndoneCommit() {
  if (FCommitLeftToUndo.exchange(false)) DropSharedPages();
}

// Under the header lock, with the header just read: a commit that never
// finished is undone from its undo file. False when it cannot be (no undo
// file of it, or a read-only handle): the file then needs repair. A handle
// that could write refuses a file of several names (20347): the undo would
// write it, and its undo file may lie beside another of its names.
bool TVelqorimDiskPageManager::UndoUnfinishedCommit() {
  if (FDBHeader.WriteChangesState != VelqorimCommitWriting) return true;
  if (FDatabaseFile.AccessMode() == amReadWrite) RefuseSecondNames();
  if (!TVelqorimCommitJournal::Pending(FDatabaseFile, FOffsetToDBHeader, FDBHeader.State, FDBHeader.UndoMark)) {
    if (!FCutCommitWithoutUndoFile) RefuseCommitWithoutUndoFile();
    return false;
  }
  if (FDatabaseFile.AccessMode() != amReadWrite ||
      !TVelqorimCommitJournal::Undo(FDatabaseFile, FOffsetToDBHeader, FDBHeader.State, FDBHeader.UndoMark, true))
    return false;
  ReadDBHeaderFromFile();
  // Cached pages may hold what was undone.
  DropSharedPages();
  return FDBHeader.WriteChangesState == VelqorimChangesWritten;
}

// ---------------------------------------------------------------- commit views

namespace {
thread_local TVelqorimCommitView* CurrentCommitView = nullptr;
}  // namespace

TVelqorimCommitView::TVelqorimCommitView(bool EndsEarly) : FOuter(CurrentCommitView), FEndsEarly(EndsEarly) {
  CurrentCommitView = this;
}

TVelqorimCommitView::~TVelqorimCommitView() {
  CurrentCommitView = FOuter;
  if (FOuter == nullptr) return;
  // What the inner statement read is part of the outer one's reads.
  for (TFile& inner : FFiles) {
    TFile* outer = FOuter->Find(*inner.Pages);
    if (outer == nullptr || outer->Alive.expired()) {
      if (!inner.Alive.expired()) FOuter->FFiles.push_back(std::move(inner));
      continue;
    }
    outer->Torn = outer->Torn || inner.Torn;
    for (const auto& [page, stamp] : inner.Stamps) {
      const auto [at, added] = outer->Stamps.emplace(page, stamp);
      if (!added && at->second != stamp) outer->Torn = true;
    }
  }
}

bool TVelqorimCommitView::Open() { return CurrentCommitView != nullptr; }

TVelqorimCommitView::TFile* TVelqorimCommitView::Find(const TVelqorimDiskPageManager& Pages) {
  for (TFile& f : FFiles)
    if (f.Pages == &Pages && !f.Alive.expired()) return &f;
  return nullptr;
}

void TVelqorimCommitView::BeforeRead(TVelqorimDiskPageManager& Pages) {
  TVelqorimCommitView* view = CurrentCommitView;
  if (view == nullptr || !Pages.ValidateCachedPages || view->Find(Pages) != nullptr) return;
  TFile f;
  f.Pages = &Pages;
  f.Alive = Pages.FAlive;
  // A commit under way is waited for (or one a dead process left is
  // refused) before anything of the file is read.
  f.Settled = Pages.ReadCommitCounter(f.Counter);
  if (!f.Settled) {
    Pages.SettleUnfinishedCommit();
    f.Settled = Pages.ReadCommitCounter(f.Counter);
  }
  f.Checked = f.Counter;
  view->FFiles.push_back(std::move(f));
}

void TVelqorimCommitView::Used(TVelqorimDiskPageManager& Pages, int32_t PageNo, int32_t Stamp) {
  TVelqorimCommitView* view = CurrentCommitView;
  if (view == nullptr || !Pages.ValidateCachedPages) return;
  TFile* f = view->Find(Pages);
  if (f == nullptr) return;
  // A page the file holds as freed is part of no commit: what led the read
  // there was of an earlier one (the freed page keeps its old bytes).
  if (Stamp == VelqorimFreedPageState) f->Torn = true;
  const auto [at, added] = f->Stamps.emplace(PageNo, Stamp);
  if (!added && at->second != Stamp) f->Torn = true;
  if (view->FEndsEarly) view->EndWhenTorn(*f);
}

bool TVelqorimCommitView::Noted(const TVelqorimDiskPageManager& Pages, int32_t PageNo, int32_t Stamp) {
  TVelqorimCommitView* view = CurrentCommitView;
  if (view == nullptr) return false;
  const TFile* f = view->Find(Pages);
  if (f == nullptr || !f->Settled || f->Torn) return false;
  const auto at = f->Stamps.find(PageNo);
  return at != f->Stamps.end() && at->second == Stamp;
}

bool TVelqorimCommitView::KnownCounter(const TVelqorimDiskPageManager& Pages, int32_t& Counter) {
  TVelqorimCommitView* view = CurrentCommitView;
  if (view == nullptr) return false;
  const TFile* f = view->Find(Pages);
  if (f == nullptr || !f->Settled || f->Torn) return false;
  Counter = f->Checked;
  return true;
}

// Every so many uses the counter is read; once it moved, the stamps of the
// pages used so far are read, once per commit seen: a page another commit
// wrote ends the statement, which could only be run again at its end.
void TVelqorimCommitView::EndWhenTorn(TFile& File) {
  constexpr int UsesBetweenChecks = 64;
  if (!File.Torn && File.Settled && --File.UsesToCheck <= 0) {
    File.UsesToCheck = UsesBetweenChecks;
    int32_t now = 0;
    if (File.Pages->ReadCommitCounter(now) && now != File.Checked) {
      if (StampsStand(File))
        File.Checked = now;
      else
        File.Torn = true;
    }
  }
  if (File.Torn || !File.Settled)
    throw EABSException(20230, "Database is locked: another process changed what the query read");
}

bool TVelqorimCommitView::StampsStand(TFile& File) {
  for (const auto& [page, stamp] : File.Stamps) {
    int32_t stored = VelqorimFreedPageState;
    File.Pages->ReadStoredPageState(page, stored);
    if (stored != stamp) return false;
  }
  return true;
}

bool TVelqorimCommitView::Held() {
  for (TFile& f : FFiles) {
    if (f.Alive.expired()) continue;  // the file was closed: nothing of it is read any more
    try {
      if (!FileHeld(f)) return false;
    } catch (const std::exception&) {
      return false;
    }
  }
  return true;
}

bool TVelqorimCommitView::FileHeld(TFile& File) {
  if (!File.Settled || File.Torn) return false;
  TVelqorimDiskPageManager& pages = *File.Pages;
  int32_t now = 0;
  if (!pages.ReadCommitCounter(now)) return false;
  if (now == File.Counter) return true;
  // Others committed meanwhile: what was read stands when none of those
  // commits wrote a page it used, seen between two reads of the counter
  // that agree (no commit moved while the stamps were read).
  if (!StampsStand(File)) return false;
  int32_t after = 0;
  return pages.ReadCommitCounter(after) && after == now;
}
