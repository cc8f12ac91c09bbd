/*
 * Supplies page type checks, the header bytes of a new database file, and the layer through which
 * a database file is opened, locked, sized, read, written and flushed. Opening runs through
 * OpenHandle and OpenNamedHandle, which settle the share mode with byte locks before a handle is
 * kept in FHandle. FIsOpened records the open state separately, so the handle can be swapped while
 * the file counts as open. Several operations that fail call ReopenDatabaseFile, which keeps a
 * handle that still answers and replaces one that does not, and then try once more. Byte ranges
 * locked by the owner are listed in FHeld under FHeldLock and vanish with the handle.
 */
#include "db/storage/VelqorimDiskEngine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "db/storage/VelqorimSafeInt.h"
#include "db/support/DAZExcept.h"
#include "platform/os/Files.h"

// Process-wide. When set, UnlockByte answers true for a range that is not in the held list, where
// it would otherwise answer false.
bool DesignTimeFlag = false;

// One set of retry settings for the whole process, built on the first call. The reference is
// writable, and ReopenDatabaseFile reads its values on each run, so a change counts from the next
// reopen on.
TVelqorimRetryConfig& RetryConfig() {
  static TVelqorimRetryConfig config;
  return config;
}

// A delay of zero or less returns at once, so a configured delay of 0 means retrying without a
// pause.
void SleepMS(int DelayMS) {
  if (DelayMS > 0) std::this_thread::sleep_for(std::chrono::milliseconds(DelayMS));
}

namespace {
String ErrorText(int Errno) { return std::system_category().message(Errno); }

// Why an open of a database file was refused, in the words of the rule that refused it.
String OpenRefusal(int Errno) {
  const String code = "(Error code: " + std::to_string(Errno) + ". ErrorMessage: " + ErrorText(Errno) + ")";
  switch (Errno) {
    // Lock conflicts arrive here: OpenNamedHandle turns the EAGAIN of a refused share lock into
    // EBUSY before the error leaves it.
    case EBUSY:
      return "another process holds it, exclusively or while this open must have it alone (a compact, a repair, a "
             "change of settings, a rename or a create holds it so until it is done). Open it again once it is "
             "let go " + code;
    case ENOENT:
      return "no file is under that name now: another process moved it away or removed it (a rename, a delete) "
             "since its name was looked up. Open it where it is now " + code;
    default:
      return code;
  }
}
}  // namespace

// Stops at the first success. The pause follows every failed try, the last one too: 3 tries with
// 100 ms cost about 300 ms before false is returned. With a TryCount of 0 or less the operation
// never runs and the answer is false.
bool RetryOperation(int TryCount, int DelayMS, const std::function<bool()>& Operation) {
  for (int i = 0; i < TryCount; ++i) {
    if (Operation()) return true;
    SleepMS(DelayMS);
  }
  return false;
}

// Errors that concern the access, the handle, the device or the network rather than one request.
// The callers treat them differently: LockByte reopens the file on one, WriteBuffer gives up
// without a second try, and UnlockByte considers the lock gone.
bool IsCriticalFileError(int Errno) {
  switch (Errno) {
    case EACCES: case EPERM: case EBADF: case EIO: case ENXIO: case ESTALE: case ENOTCONN: case ECONNRESET:
    case ENETDOWN: case ENETUNREACH: case EHOSTUNREACH:
      return true;
    default:
      return false;
  }
}

String GetPageTypeName(uint16_t PageType) {
  // Indexed by the page type's number, so the order must follow the ptXxx constants. A type added
  // after ptTableIndex needs its name here and the bound below moved with it.
  static const char* const names[] = {"Unknown Page", "Empty Page", "EAM Page", "PFS Page",
                                      "FileSystemDirectory Page", "ActiveSessionList Page", "TableList Page",
                                      "TableLocks Page", "TableMetaData Page", "TableMostUpdated Page",
                                      "TableRecord Page", "TableBlob Page", "TableIndex Page"};
  if (PageType > ptTableIndex) throw EABSException(30382, "Unknown Page Type: (%d)", {int{PageType}});
  return names[PageType];
}

// The caller passes the error code, so a mismatch is reported under the number of the place that
// found it. A Found value beyond the known types raises 30382 instead, because GetPageTypeName
// throws while the message is being built.
void CheckPageType(uint16_t Found, uint16_t Expected, int NativeErrorCode) {
  if (Found == Expected) return;
  throw EABSException(NativeErrorCode, "Wrong page type. Found '%s', but expecting: '%s'",
                      {GetPageTypeName(Found), GetPageTypeName(Expected)});
}

std::vector<uint8_t> NewDatabaseFileHeader(uint16_t PageSize, uint16_t PageCountInExtent) {
  // Covers everything in front of the first page. Whatever is not set below stays zero, including
  // the rest of the crypto header and of the locked bytes area.
  std::vector<uint8_t> bytes(VelqorimFirstPageOffset, 0);
  TVelqorimDBHeader h{};
  std::memcpy(h.Signature, VelqorimSignature, VelqorimSignatureSize);
  // FindSignature accepts a signature only when this size follows it, so the two must keep using
  // the same structure.
  h.HeaderSize = sizeof(TVelqorimDBHeader);
  h.Version = VelqorimFormatVersion;
  h.PageSize = PageSize;
  h.PageCountInExtent = PageCountInExtent;
  h.TotalPageCount = 0;
  // No page is in use yet; 0 would not do as the mark, being a page number itself.
  h.LastUsedPageNo = -1;
  h.State = 0;
  h.WriteChangesState = VelqorimChangesWritten;
  std::memcpy(bytes.data(), &h, sizeof h);
  // Both areas begin with their own size as a 16-bit value, copied in the byte order of the
  // machine.
  const int16_t cryptoSize = sizeof(TVelqorimCryptoHeader), lockedSize = sizeof(TVelqorimLockedBytes);
  std::memcpy(bytes.data() + VelqorimCryptoHeaderOffset, &cryptoSize, 2);
  std::memcpy(bytes.data() + VelqorimLockedBytesOffset, &lockedSize, 2);
  return bytes;
}

// ---------------------------------------------------------------------------

TVelqorimDatabaseFile::TVelqorimDatabaseFile() = default;

// A close error is dropped here, as a destructor must not throw. Call CloseFile to have it
// reported.
TVelqorimDatabaseFile::~TVelqorimDatabaseFile() { CloseHandle(); }

void TVelqorimDatabaseFile::CheckOpened(const char* Operation) const {
  if (!FIsOpened) throw EABSException(30376, "Cannot perform this operation (%s) on a closed file", {Operation});
}

void TVelqorimDatabaseFile::CheckClosed(const char* Operation) const {
  if (FIsOpened) throw EABSException(30377, "Cannot perform this operation (%s) on a opened file", {Operation});
}

// Returns 0 with FHandle set, or an errno value. It leaves FIsOpened to the caller, since it also
// serves reopening in mid-use and the probe in CreateAndOpenFile.
int TVelqorimDatabaseFile::OpenHandle(bool Create) {
  // A file replaced under its name between the open and the share lock (another process's compact
  // renamed its new file onto the name and let go of the old one) has no name left: the name leads to
  // the file that replaced it, which is opened instead.
  for (int tries = 0;; ++tries) {
    const int rc = OpenNamedHandle(Create);
    // At most three opens are made, and the third handle is kept without looking at its links, so
    // a name that is replaced again and again cannot hold the loop forever.
    if (rc != 0 || tries == 2) return rc;
    TDbFileIdentity id;
    // A link count of 0 means the name was taken from this file after it was opened. If the
    // identity cannot be read, the handle is kept as it is.
    if (FHandle->Identity(id) != 0 || id.Links != 0) return 0;
    FHandle->Close();
    FHandle.reset();
  }
}

int TVelqorimDatabaseFile::OpenNamedHandle(bool Create) {
  auto file = NewDbFile();
  // Opened as a file whatever the access: a folder under the name is no database.
  int rc = file->Open(FFileName, Create, false);
  if (rc != 0) return rc;
  // Refused before any share lock is taken: a writer depends on exclusive locks, which LockByte
  // asks for.
  if (FAccessMode == amReadWrite && !file->CanLockExclusive()) return EACCES;
  // Share modes: the presence lock is shared by every open and exclusive for
  // an exclusive open; writers and deny-writers mark themselves and then look
  // for the other kind, so two racing opens may both fail but never both pass.
  const bool exclusive = FShareMode == smExclusive;
  rc = file->Lock(ShareLockOffset, 1, exclusive);
  // A handle that cannot lock exclusively does not rely on the lock call alone: the byte is tested
  // for other holders as well, and a conflict counts as a refused lock.
  if (rc == 0 && exclusive && !file->CanLockExclusive()) {
    bool conflict = false;
    rc = file->TestLock(ShareLockOffset, 1, true, conflict);
    if (rc == 0 && conflict) rc = EAGAIN;
  }
  // Does nothing once rc holds an error, so the first failure is the one reported. An open that
  // both writes and denies writers runs both calls and holds both marks; its own marks do not
  // count as conflicts, being on the same handle.
  auto markAndCheck = [&](int64_t Mine, int64_t Theirs) {
    if (rc != 0) return;
    rc = file->Lock(Mine, 1, false);
    bool conflict = false;
    if (rc == 0) rc = file->TestLock(Theirs, 1, true, conflict);
    if (rc == 0 && conflict) rc = EAGAIN;
  };
  if (FAccessMode == amReadWrite) markAndCheck(ShareWriterOffset, ShareDenyWriteOffset);
  if (FShareMode == smShareDenyWrite) markAndCheck(ShareDenyWriteOffset, ShareWriterOffset);
  if (rc != 0) {
    file->Close();  // releases every lock of the handle
    return rc == EAGAIN ? EBUSY : rc;
  }
  // Stored only after every lock was had, so a refused open never leaves a half-locked handle in
  // FHandle.
  FHandle = std::move(file);
  return 0;
}

// Harmless without a handle, and leaves FIsOpened alone because ReopenDatabaseFile calls it on a
// file that stays open. The known size and the held ranges belonged to the old handle, so they are
// dropped together with it, under the mutex that guards the list.
void TVelqorimDatabaseFile::CloseHandle() {
  std::lock_guard<std::recursive_mutex> held(FHeldLock);
  FSizeSeen = -1;
  if (FHandle) FHandle->Close();
  FHandle.reset();
  FHeld.clear();
}

void TVelqorimDatabaseFile::CreateAndOpenFile(const String& FileName) {
  CheckClosed("CreateFile");
  if (FileName.empty()) throw EABSException(30374, "Cannot create file with blank FileName");
  FFileName = FileName;
  FAccessMode = amReadWrite;
  FShareMode = smExclusive;
  // An existing file (a read-only one too) is replaced, unless another handle has it open.
  if (::access(FileName.c_str(), F_OK) == 0) {
    // An exclusive open serves as the test for other users: EBUSY stops the create before anything
    // is removed. EACCES passes, because removing a file depends on the rights to its folder, not
    // on those to the file.
    const int rc = OpenHandle(false);
    if (rc != 0 && rc != EACCES)
      throw EABSException(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                          {FileName, rc, ErrorText(rc)});
    CloseHandle();
    // ENOENT is no failure here: the file went away in the meantime, which is what was wanted.
    if (::unlink(ResolvedDbFileName(FileName).c_str()) != 0 && errno != ENOENT) {
      const int e = errno;
      throw EABSException(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                          {FileName, e, ErrorText(e)});
    }
  }
  const int rc = OpenHandle(true);
  if (rc != 0)
    throw EABSException(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                        {FileName, rc, ErrorText(rc)});
  FIsOpened = true;
  FPosition = 0;
}

// The name and the modes are kept because ReopenDatabaseFile opens with them again. They stay set
// after a failed open too, while FIsOpened turns true only on success.
void TVelqorimDatabaseFile::OpenFile(const String& FileName, TVelqorimAccessMode AccessMode,
                                     TVelqorimShareMode ShareMode) {
  CheckClosed("OpenFile");
  if (AccessMode > amReadWrite) throw EABSException(30366, "Unknown Access mode: '%d'", {int{AccessMode}});
  if (ShareMode > smShareDenyWrite) throw EABSException(30367, "Unknown Share mode: '%d'", {int{ShareMode}});
  FFileName = FileName;
  FAccessMode = AccessMode;
  FShareMode = ShareMode;
  const int rc = OpenHandle(false);
  if (rc != 0) throw EABSException(30364, "Cannot open file '%s': %s", {FileName, OpenRefusal(rc)});
  FIsOpened = true;
  FPosition = 0;
}

// The close error is saved first and thrown last, so the object is closed and can be opened again
// even when this throws.
void TVelqorimDatabaseFile::CloseFile() {
  CheckOpened("CloseFile");
  const int rc = FHandle->Close();
  CloseHandle();
  FIsOpened = false;
  if (rc != 0)
    throw EABSException(30365, "Cannot close file:'%s' Error code: %d. ErrorMessage: %s",
                        {FFileName, rc, ErrorText(rc)});
}

void TVelqorimDatabaseFile::DeleteFile() {
  CheckClosed("DeleteFile");
  // Refused while any handle, of any process, has the file open.
  auto probe = NewDbFile();
  int rc = probe->Open(FFileName, false, true);
  if (rc == 0) {
    bool conflict = false;
    // An open through OpenNamedHandle holds at least a shared lock on this byte, so testing for an
    // exclusive one finds any of them, whatever its access mode.
    rc = probe->TestLock(ShareLockOffset, 1, true, conflict);
    if (rc == 0 && conflict) rc = EBUSY;
    probe->Close();
  }
  if (rc == 0 && ::unlink(ResolvedDbFileName(FFileName).c_str()) != 0) rc = errno;
  if (rc != 0)
    throw EABSException(30362, "Cannot delete file: '%s' Error code: %d. ErrorMessage: %s",
                        {FFileName, rc, ErrorText(rc)});
}

// With Replace an existing file under the new name is replaced in one step by rename; without it
// the platform's RenameFile decides. Error 30378 means the rename did not happen, 30379 that it
// did but its durability is in doubt, so a caller must not handle the two alike.
void TVelqorimDatabaseFile::RenameFile(const String& OldFileName, const String& NewFileName, bool Replace) {
  errno = 0;
  if (Replace ? ::rename(OldFileName.c_str(), NewFileName.c_str()) != 0 : !::RenameFile(OldFileName, NewFileName)) {
    // errno was cleared before the call, so a refusal that set none, or EINVAL, is reported as the
    // name already existing.
    const int e = errno != 0 && errno != EINVAL ? errno : EEXIST;
    throw EABSException(30378, "Cannot rename file '%s' to '%s' ErrorCode:%d. ErrorMessage: %s",
                        {OldFileName, NewFileName, e, ErrorText(e)});
  }
  // The new name must survive a crash too: the folder is synced. A refused sync is reported, never
  // passed over, though the file has its new name by then: the name may not outlive a crash; so is a
  // folder that could not be opened to sync it.
  const String folder = FolderOf(NewFileName);
  auto dir = NewDbFile();
  int rc = dir->Open(folder, false, true);
  // A folder this process may not read has no handle to sync it by: no process of this user could,
  // and its renames stay as durable as the file system makes them.
  if (rc == EACCES || rc == EPERM) return;
  if (rc == 0) {
    rc = dir->Sync(false);
    dir->Close();
  }
  if (rc != 0)
    throw EABSException(30379,
                        "Cannot flush file buffers for folder '%s': '%s' was renamed to '%s', but the new name "
                        "may not survive a crash. ErrorCode:%d. ErrorMessage: %s",
                        {folder, OldFileName, NewFileName, rc, ErrorText(rc)});
}

// Opens nest by count: two opens need two closes before the file is closed. The count rises only
// after OpenFile returned, so a failed open needs no matching close. The name and modes must have
// been set beforehand.
void TVelqorimDatabaseFile::OpenFileForDesignTime() {
  if (DesignOpenCount == 0) OpenFile(FFileName, FAccessMode, FShareMode);
  ++DesignOpenCount;
}

void TVelqorimDatabaseFile::CloseFileForDesignTime() {
  if (DesignOpenCount == 0) return;
  if (--DesignOpenCount == 0) CloseFile();
}

bool TVelqorimDatabaseFile::ReopenDatabaseFile() {
  int64_t size = 0;
  // A handle that still reports its size is kept, locks included. The caller's second try then
  // runs on the same handle, and true does not mean that a new one was opened.
  if (FHandle && FHandle->GetSize(size) == 0) return true;
  const int tries = RetryConfig().ReopenTryCount;
  for (int i = 0; i < tries; ++i) {
    CloseHandle();  // the held byte locks went with the handle
    if (OpenHandle(false) == 0) return true;
    // No pause after the last try, as nothing follows it.
    if (i + 1 < tries) SleepMS(RetryConfig().ReopenDelayMS);
  }
  return false;
}

int64_t TVelqorimDatabaseFile::GetSize() {
  CheckOpened("GetSize");
  int64_t size = 0;
  int rc = FHandle->GetSize(size);
  if (rc != 0 && ReopenDatabaseFile()) rc = FHandle->GetSize(size);
  if (rc != 0)
    throw EABSException(30371, "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                        {FFileName, rc, ErrorText(rc)});
  FSizeSeen = size;
  return size;
}

// Spares a system call when the last size seen is enough. After seeing 8192, a request for 4096
// returns 8192 at once, while one for 12288 asks the file again. The result can still be below
// Bytes when the file is shorter, so the caller must compare.
int64_t TVelqorimDatabaseFile::SizeAtLeast(int64_t Bytes) {
  const int64_t seen = FSizeSeen;
  if (seen >= Bytes) return seen;
  return GetSize();
}

void TVelqorimDatabaseFile::SetSize(int64_t Value) {
  CheckOpened("SetSize");
  int rc = FHandle->SetSize(Value);
  if (rc != 0 && ReopenDatabaseFile()) rc = FHandle->SetSize(Value);
  // Forgotten on failure too, since the size is then uncertain. Keeping it could let SizeAtLeast
  // promise bytes that a truncation removed.
  FSizeSeen = -1;
  if (rc != 0) FHadWriteError = true;
  if (rc != 0)
    throw EABSException(30370, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",
                        {FFileName, Value, rc, ErrorText(rc)});
}

void TVelqorimDatabaseFile::SetPosition(int64_t Value) {
  CheckOpened("SetPosition");
  if (Value < 0)
    throw EABSException(30372, "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d",
                        {Value, FFileName, FPosition.load(), GetSize()});
  FPosition = Value;
}

// Makes one attempt and never throws for a failed read; the errno value goes to Error. FPosition
// moves only when all Count bytes arrived.
bool TVelqorimDatabaseFile::TryRead(void* Buffer, int64_t Count, int64_t Position, int& Error) {
  int64_t done = 0;
  Error = FHandle->Read(Buffer, Count, Position, done);
  if (Error == 0 && done != Count) Error = EIO;  // a short read is an error, never a half-filled page
  if (Error == 0) FPosition = CheckedAdd(Position, Count);
  return Error == 0;
}

// Answers false instead of throwing, and tries a second time after any failure, a short read
// included.
bool TVelqorimDatabaseFile::ReadBuffer(void* Buffer, int64_t Count, int64_t Position) {
  CheckOpened("ReadBuffer");
  int error = 0;
  if (TryRead(Buffer, Count, Position, error)) return true;
  return ReopenDatabaseFile() && TryRead(Buffer, Count, Position, error);
}

void TVelqorimDatabaseFile::ReadBuffer(void* Buffer, int64_t Count, int64_t Position, int ErrorCode) {
  CheckOpened("ReadBuffer");
  int error = 0;
  bool ok = TryRead(Buffer, Count, Position, error);
  // EIO, which TryRead also gives for a short read, is not tried again: reading past the end of
  // the file fails at once instead of going through a reopen.
  if (!ok && error != EIO) ok = ReopenDatabaseFile() && TryRead(Buffer, Count, Position, error);
  if (ok) return;
  int64_t size = -1;
  FHandle->GetSize(size);
  throw EABSException(ErrorCode,
                      "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
                      "ErrorCode:%d. ErrorMessage: %s",
                      {FFileName, Position, Count, FPosition.load(), size, error, ErrorText(error)});
}

void TVelqorimDatabaseFile::WriteBuffer(const void* Buffer, int64_t Count, int64_t Position, int ErrorCode) {
  CheckOpened("WriteBuffer");
  // Told before the first byte is written, while the range still has its old content. The second
  // try below does not tell it again.
  if (WriteObserver != nullptr) WriteObserver->BeforeWrite(Position, Count);
  int64_t done = 0;
  int rc = FHandle->Write(Buffer, Count, Position, done);
  // A full disk and critical errors are final. Other errors get one more try, which writes the
  // whole range again from its start.
  if (rc != 0 && !IsCriticalFileError(rc) && rc != ENOSPC && ReopenDatabaseFile())
    rc = FHandle->Write(Buffer, Count, Position, done);
  if (rc == 0) {
    FPosition = CheckedAdd(Position, Count);
    return;
  }
  FHadWriteError = true;
  int64_t size = -1;
  FHandle->GetSize(size);
  throw EABSException(ErrorCode,
                      "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
                      "ErrorCode:%d. ErrorMessage: %s",
                      {FFileName, Position, Count, FPosition.load(), size, rc, ErrorText(rc)});
}

bool TVelqorimDatabaseFile::Identity(TDbFileIdentity& Id) {
  CheckOpened("Identity");
  return FHandle->Identity(Id) == 0;
}

// Returns an empty string when the open file has no name that can be confirmed. If the handle
// cannot tell, the name it was opened with is accepted only when it still leads to the same inode,
// so a file that took over the name is not mistaken for this one.
String TVelqorimDatabaseFile::CurrentName() {
  CheckOpened("CurrentName");
  String name;
  const int rc = FHandle->CurrentName(name);
  if (rc == 0) return name;
  TDbFileIdentity mine;
  if (rc == ENOENT || !Identity(mine)) return String();
  const String resolved = ResolvedDbFileName(FFileName);
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0 || st.st_ino != mine.Inode) return String();
  return resolved;
}

// A test that fails counts as open elsewhere, so a caller that needs the file alone errs on the
// side of refusing.
bool TVelqorimDatabaseFile::OpenElsewhere() {
  CheckOpened("IsRegionLocked");
  bool conflict = false;
  // Every open holds a shared lock on the share byte; this handle's own never conflicts.
  return FHandle->TestLock(ShareLockOffset, 1, true, conflict) != 0 || conflict;
}

void TVelqorimDatabaseFile::FlushFileBuffers() {
  CheckOpened("FlushFileBuffers");
  // Never tried again: the system reports a failed write-back once, and the pages it could not write
  // are then marked clean, so a second sync would answer success for data that never reached the disk.
  const int rc = FHandle->Sync(false);
  if (rc != 0) FHadWriteError = true;
  if (rc != 0)
    throw EABSException(30379, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                        {FFileName, rc, ErrorText(rc)});
}

// Ranges are half open. With offset 100 and count 1 held, a request for 100 overlaps, while one
// for 101 does not, since 101 < 101 is false.
bool TVelqorimDatabaseFile::OverlapsHeld(int64_t Offset, int64_t Count) const {
  return std::any_of(FHeld.begin(), FHeld.end(), [&](const THeldRange& r) {
    return Offset < r.Offset + r.Count && r.Offset < Offset + Count;
  });
}

bool TVelqorimDatabaseFile::LockByte(int64_t Offset, int Count) {
  CheckOpened("LockByte");
  // The mutex must be recursive: ReopenDatabaseFile, called below with it held, takes it again in
  // CloseHandle.
  std::lock_guard<std::recursive_mutex> held(FHeldLock);
  if (Count <= 0 || OverlapsHeld(Offset, Count)) return false;  // locks never nest within one handle
  int rc = FHandle->Lock(Offset, Count, true);
  // Only a critical error leads to a reopen. An ordinary refusal, such as another process holding
  // the range, returns false and leaves the other locks of this handle in place.
  if (rc != 0 && IsCriticalFileError(rc)) {
    FWasCriticalError = true;
    if (ReopenDatabaseFile()) rc = FHandle->Lock(Offset, Count, true);
  }
  if (rc != 0) return false;
  FHeld.push_back({Offset, Count});
  return true;
}

bool TVelqorimDatabaseFile::UnlockByte(int64_t Offset, int Count) {
  CheckOpened("UnlockByte");
  std::lock_guard<std::recursive_mutex> held(FHeldLock);
  const auto it = std::find_if(FHeld.begin(), FHeld.end(),
                               [&](const THeldRange& r) { return r.Offset == Offset && r.Count == Count; });
  if (it == FHeld.end()) return DesignTimeFlag;  // only a range locked exactly so can be unlocked
  const int rc = FHandle->Unlock(Offset, Count);
  if (rc != 0 && IsCriticalFileError(rc)) FWasCriticalError = true;
  // A lock the handle lost (critical error) is not held any more either.
  if (rc == 0 || IsCriticalFileError(rc)) FHeld.erase(it);
  return rc == 0;
}

bool TVelqorimDatabaseFile::IsRegionLocked(int64_t Offset, int Count) {
  CheckOpened("IsRegionLocked");
  std::lock_guard<std::recursive_mutex> held(FHeldLock);
  // The process's own ranges are looked up in the list, because the test below does not report
  // locks of the same handle.
  if (OverlapsHeld(Offset, Count)) return true;
  bool conflict = false;
  // Never try-lock-then-unlock: that would release a lock of our own.
  const int rc = FHandle->TestLock(Offset, Count, true, conflict);
  // A test that could not be made counts as locked.
  return rc != 0 || conflict;
}

// Offset is set only when true is returned. The signature alone is not enough: the header size
// must follow it, so a chance match of the bytes elsewhere in the file is passed over.
bool TVelqorimDatabaseFile::FindSignature(int64_t& Offset) {
  CheckOpened("FindSignature");
  const int64_t saved = FPosition;
  const int64_t size = GetSize();
  constexpr int64_t window = 10000;
  std::vector<uint8_t> buffer(window);
  auto accepted = [&](const uint8_t* p, int64_t At, int64_t Available) {
    if (std::memcmp(p, VelqorimSignature, VelqorimSignatureSize) != 0) return false;
    int16_t headerSize = 0;
    if (Available >= VelqorimSignatureSize + 2) {
      std::memcpy(&headerSize, p + VelqorimSignatureSize, 2);
    } else {
      // The signature ended so close to the end of the buffer that the size field lies beyond it,
      // so the two bytes are read from the file.
      int64_t done = 0;
      if (FHandle->Read(&headerSize, 2, At + VelqorimSignatureSize, done) != 0 || done != 2) return false;
    }
    return headerSize == static_cast<int16_t>(sizeof(TVelqorimDBHeader));
  };
  bool found = false;
  // Windows overlap by the length of the signature, so one that crosses a border is found whole in
  // the next window. One starting at 9999 does not fit the first window; the second starts at
  // 10000 minus that length and contains all of it.
  for (int64_t start = 0; start < size && !found; start += window - VelqorimSignatureSize) {
    int64_t done = 0;
    if (FHandle->Read(buffer.data(), std::min(window, size - start), start, done) != 0) break;
    for (int64_t i = 0; i + VelqorimSignatureSize <= done; ++i)
      if (accepted(buffer.data() + i, start + i, done - i)) {
        Offset = start + i;
        found = true;
        break;
      }
    if (done < window) break;
  }
  FPosition = saved;
  return found;
}
