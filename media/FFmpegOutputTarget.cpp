#include "media/FFmpegOutputTarget.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "media/FFUtils.h"
#include "platform/os/Files.h"

namespace {

int ErrnoCode() { return AVERROR(errno ? errno : EIO); }

bool SameIdentity(const struct stat& St, dev_t Dev, ino_t Ino) { return St.st_dev == Dev && St.st_ino == Ino; }

String FolderOf(const String& Path) {
  const String dir = ExtractFileDir(Path);
  return dir.empty() ? String(".") : dir;
}

// Removes Name when it is still the regular file (Dev, Ino); with EmptyOnly
// only while nothing was written into it.
void RemoveIfOurs(const String& Name, dev_t Dev, ino_t Ino, bool EmptyOnly) {
  struct stat st;
  if (::lstat(Name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !SameIdentity(st, Dev, Ino)) return;
  if (EmptyOnly && st.st_size != 0) return;
  ::unlink(Name.c_str());
}

// A temporary file is synced while it is written after each this many bytes.
// Its blocks are then allocated and on disk before the end, where the last
// sync would otherwise wait for all of them (and the journal behind them).
constexpr int64_t SyncStep = 2 << 20;

void SyncFolderOf(const String& Path) {
  const int fd = ::open(FolderOf(Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

TOutputTarget::~TOutputTarget() { Abandon(); }

void TOutputTarget::Abandon() {
  StopSyncing();
  if (FTempFd >= 0) ::close(FTempFd);
  FTempFd = -1;
  if (!FTemp.empty()) RemoveIfOurs(FTemp, FTempDev, FTempIno, false);
  FTemp.clear();
  if (FReserved && !FCommitted) RemoveIfOurs(FPath, FDev, FIno, true);
  FReserved = false;
  Release();
}

bool TOutputTarget::Hold(int Fd) {
  if (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(Fd);
    return false;
  }
  FLockFd = Fd;
  return true;
}

void TOutputTarget::Release() {
  if (FLockFd >= 0) ::close(FLockFd);
  FLockFd = -1;
}

String TOutputTarget::NumberedName(const String& Name, int N) {
  const size_t slash = Name.rfind('/');
  const size_t start = slash == String::npos ? 0 : slash + 1;
  const String mark = "_(new_" + IntToStr(N) + ")";
  static constexpr std::string_view Stem = "_(new";
  for (size_t at = Name.rfind(Stem); at != String::npos && at >= start;
       at = at == 0 ? String::npos : Name.rfind(Stem, at - 1)) {
    size_t end = at + Stem.size();
    if (end < Name.size() && Name[end] == '_') {
      const size_t digits = ++end;
      while (end < Name.size() && std::isdigit(static_cast<unsigned char>(Name[end]))) ++end;
      if (end == digits) continue;
    }
    if (end < Name.size() && Name[end] == ')') return Name.substr(0, at) + mark + Name.substr(end + 1);
  }
  const size_t dot = Name.rfind('.');
  const size_t cut = dot != String::npos && dot > start ? dot : Name.size();
  return Name.substr(0, cut) + mark + Name.substr(cut);
}

String TOutputTarget::ResolvePath(const String& Path) {
  if (char* full = ::realpath(Path.c_str(), nullptr)) {
    String out(full);
    std::free(full);
    return out;
  }
  if (char* dir = ::realpath(FolderOf(Path).c_str(), nullptr)) {
    String out = IncludeTrailingPathDelimiter(dir) + ExtractFileName(Path);
    std::free(dir);
    return out;
  }
  return Path;
}

String TOutputTarget::LocalPath(const char* LibName) {
  const char* proto = ff::avio_find_protocol_name(LibName);
  if (!proto || std::strcmp(proto, "file") != 0) return String();
  String path = LibName;
  if (path.rfind("file:", 0) == 0) path.erase(0, 5);
  return path == "-" ? String() : path;
}

bool TOutputTarget::Refers(const String& Path) const {
  struct stat st;
  if (::stat(Path.c_str(), &st) == 0 && SameIdentity(st, FDev, FIno)) return true;
  return ResolvePath(Path) == FPath;
}

int TOutputTarget::Prepare(const String& Path, bool NoOverwrite, String& Error) {
  // Each retry follows a change another process made to the name meanwhile.
  constexpr int MaxNumbered = 9999, MaxRetries = 100;
  for (int n = 0, retries = 0; n <= MaxNumbered && retries <= MaxRetries;) {
    const String name = n == 0 ? Path : NumberedName(Path, n);
    const int taken = TakeName(name, NoOverwrite, n > 0, Error);
    if (taken < 0) return taken;
    if (taken == 0) {
      FName = name;
      return 0;
    }
    if (taken == 2) {
      ++retries;
    } else {
      ++n;
    }
  }
  Error = ErrorCodeToText(Path, AVERROR(EEXIST));
  return AVERROR(EEXIST);
}

int TOutputTarget::TakeName(const String& Path, bool NoOverwrite, bool MustBeNew, String& Error) {
  const auto fail = [&](int Code) {
    Error = ErrorCodeToText(Path, Code);
    return Code;
  };
  FPath = ResolvePath(Path);
  struct stat st;
  if (::stat(FPath.c_str(), &st) == 0) {
    if (MustBeNew) return 1;
    FDev = st.st_dev;
    FIno = st.st_ino;
    if (S_ISDIR(st.st_mode)) return fail(AVERROR(EISDIR));
    if (!S_ISREG(st.st_mode)) {
      // A device or FIFO takes the data as it comes; it is never replaced.
      FKind = TKind::InPlace;
      return ::access(FPath.c_str(), W_OK) != 0 ? fail(ErrnoCode()) : 0;
    }
    if (NoOverwrite) {
      Error = Format("File \"%s\" already exists and -n forbids overwriting it.", {Path});
      return AVERROR(EEXIST);
    }
    // Replaced by a rename in its folder: both must be writable (a read-only
    // file is not replaced behind its owner's back).
    if (::access(FPath.c_str(), W_OK) != 0 || ::access(FolderOf(FPath).c_str(), W_OK | X_OK) != 0)
      return fail(ErrnoCode());
    // The old file is held until it is replaced: no other conversion takes it
    // as its own old file meanwhile.
    int fd = ::open(FPath.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = ::open(FPath.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 2 : fail(ErrnoCode());
    if (!Hold(fd)) return 1;
    struct stat now;
    if (::fstat(FLockFd, &now) != 0 || !SameIdentity(now, FDev, FIno) || ::stat(FPath.c_str(), &now) != 0 ||
        !SameIdentity(now, FDev, FIno)) {
      Release();  // the name moved on between the look and the lock
      return 2;
    }
    return 0;
  }
  if (errno != ENOENT) return fail(ErrnoCode());
  const int fd = ::open(FPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return MustBeNew ? 1 : 2;
    return fail(ErrnoCode());
  }
  if (::fstat(fd, &st) != 0) {
    const int code = ErrnoCode();
    ::close(fd);
    ::unlink(FPath.c_str());
    return fail(code);
  }
  FDev = st.st_dev;
  FIno = st.st_ino;
  // Another process that found the empty file before the lock may have
  // taken it as an old file to replace: it is theirs then, not ours.
  if (!Hold(fd)) return 1;
  FReserved = true;
  return 0;
}

int TOutputTarget::BeginWrite(bool NoOverwrite, String& WriteName, String& Error) {
  WriteName = FPath;
  if (FKind == TKind::InPlace) return 0;
  struct stat st;
  const bool exists = ::stat(FPath.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    FKind = TKind::InPlace;
    return 0;
  }
  if (NoOverwrite && exists && !(FReserved && SameIdentity(st, FDev, FIno))) {
    Error = Format("File \"%s\" already exists and -n forbids overwriting it.", {FPath});
    return AVERROR(EEXIST);
  }
  if (!FTemp.empty()) {
    WriteName = FTemp;
    return 0;
  }
  String name = IncludeTrailingPathDelimiter(FolderOf(FPath)) + "." + ExtractFileName(FPath) + ".XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    const int code = ErrnoCode();
    Error = ErrorCodeToText(FPath, code);
    return code;
  }
  // The replacement keeps the permissions of the file it replaces.
  if (exists) ::fchmod(fd, st.st_mode & 07777);
  struct stat tmp;
  if (::fstat(fd, &tmp) == 0) {
    FTempDev = tmp.st_dev;
    FTempIno = tmp.st_ino;
  }
  ::close(fd);
  FTemp = name;
  WriteName = FTemp;
  return 0;
}

void TOutputTarget::Written(int64_t Position) {
  FWrote = true;
  if (Position < 0 || FKind != TKind::Replace || FTemp.empty() || Position - FSyncAsked < SyncStep) return;
  FSyncAsked = Position;
  if (FTempFd < 0) {
    FTempFd = ::open(FTemp.c_str(), O_WRONLY | O_CLOEXEC);
    if (FTempFd < 0) return;
  }
  if (!FSyncer.joinable()) {
    try {
      FSyncer = std::thread([this] { SyncWhileWritten(); });
    } catch (const std::system_error&) {
      return;  // the sync before the rename does it all
    }
  }
  {
    std::lock_guard<std::mutex> lock(FSyncLock);
    FSyncWanted = Position;
  }
  FSyncWake.notify_one();
}

void TOutputTarget::SyncWhileWritten() {
  std::unique_lock<std::mutex> lock(FSyncLock);
  int64_t done = 0;
  for (;;) {
    FSyncWake.wait(lock, [&] { return FSyncStop || FSyncWanted > done; });
    if (FSyncStop) return;
    done = FSyncWanted;
    lock.unlock();
    const int failed = ::fdatasync(FTempFd) != 0 ? errno : 0;
    lock.lock();
    // A failed write is reported once per descriptor: kept for the commit.
    if (failed && !FSyncError) FSyncError = failed;
  }
}

void TOutputTarget::StopSyncing() {
  if (!FSyncer.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(FSyncLock);
    FSyncStop = true;
  }
  FSyncWake.notify_one();
  FSyncer.join();
}

int TOutputTarget::Commit(String& Error) {
  if (FKind == TKind::InPlace || FCommitted || FTemp.empty()) return 0;
  if (!FWrote) {
    Abandon();
    return 0;
  }
  StopSyncing();
  // On disk before the name moves, so that a crash cannot swap the old file
  // for an empty one; a file that is not whole on disk replaces nothing.
  const int fd = FTempFd >= 0 ? FTempFd : ::open(FTemp.c_str(), O_RDONLY | O_CLOEXEC);
  FTempFd = -1;
  int failed = fd < 0 ? errno : FSyncError;
  if (fd >= 0) {
    if (::fsync(fd) != 0 && !failed) failed = errno;
    ::close(fd);
  }
  if (failed) {
    const int code = AVERROR(failed);
    Error = ErrorCodeToText(Format("The output could not be written to disk; %s was not replaced", {FPath}), code);
    return code;
  }
  if (::rename(FTemp.c_str(), FPath.c_str()) != 0) {
    const int code = ErrnoCode();
    Error = ErrorCodeToText(Format("The output could not be moved to %s; it was kept as %s", {FPath, FTemp}), code);
    FTemp.clear();  // holds the only copy of the result
    return code;
  }
  FTemp.clear();
  FCommitted = true;
  Release();
  // The new name on disk too.
  SyncFolderOf(FPath);
  return 0;
}
