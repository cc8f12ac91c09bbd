#include "db/storage/VelqorimDbFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

namespace {

int LastError() { return errno != 0 ? errno : EIO; }

// Whether Path names the very file Held describes. A symbolic link at Path is not the file: an undo
// file made beside the link would be looked for by no process that opens the file.
bool LeadsTo(const String& Path, const struct stat& Held) {
  struct stat named {};
  return !Path.empty() && ::lstat(Path.c_str(), &named) == 0 && named.st_ino == Held.st_ino &&
         named.st_dev == Held.st_dev;
}

int OfdLock(int Handle, short Type, int64_t Offset, int64_t Count, int Command, struct flock* Out = nullptr) {
  struct flock fl {};
  fl.l_type = Type;
  fl.l_whence = SEEK_SET;
  fl.l_start = Offset;
  fl.l_len = Count;
  fl.l_pid = 0;  // required for open-file-description locks
  if (fcntl(Handle, Command, &fl) != 0) return errno == EACCES ? EAGAIN : LastError();
  if (Out != nullptr) *Out = fl;
  return 0;
}

std::mutex FactoryLock;
TDbFileFactory& Factory() {
  static TDbFileFactory f;
  return f;
}

}  // namespace

String FolderOf(const String& Path) {
  const auto slash = Path.rfind('/');
  return slash == String::npos ? String(".") : Path.substr(0, std::max<size_t>(slash, 1));
}

String ResolvedDbFileName(const String& FileName) {
  if (FileName.empty()) return FileName;
  String path = FileName;
  // As many links as the system follows in one lookup.
  for (int hops = 0; hops < 40; ++hops) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    // Nothing under the name yet: a link there leads to where the file would be made.
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) break;
    const String link(target, static_cast<size_t>(n));
    path = link[0] == '/' ? link : FolderOf(path) + "/" + link;
  }
  const auto slash = path.rfind('/');
  char folder[PATH_MAX];
  if (::realpath(FolderOf(path).c_str(), folder) == nullptr) return path;
  const String base = slash == String::npos ? path : path.substr(slash + 1);
  const String root = folder;
  return root == "/" ? "/" + base : root + "/" + base;
}

PosixDbFile::~PosixDbFile() { Close(); }

int PosixDbFile::Open(const String& FileName, bool Create, bool ReadOnly) {
  if (FHandle >= 0) return EBUSY;
  int flags = O_CLOEXEC | O_RDWR;
  if (Create) flags |= O_CREAT | O_TRUNC;
  FHandle = ::open(FileName.c_str(), flags, 0666);
  FWritable = FHandle >= 0;
  // A read-only file still opens for reading; it then takes shared locks only.
  if (FHandle < 0 && !Create && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    FHandle = ::open(FileName.c_str(), O_CLOEXEC | O_RDONLY);
    FWritable = false;
  }
  // A folder opens only for reading, to be synced after a name in it changed.
  if (FHandle < 0 && !Create && ReadOnly && errno == EISDIR) {
    FHandle = ::open(FileName.c_str(), O_CLOEXEC | O_RDONLY | O_DIRECTORY);
    FWritable = false;
  }
  if (FHandle < 0) return LastError();
  // Kept whole (symbolic links resolved) so that a later change of directory does not move it.
  FOpenedAs = ResolvedDbFileName(FileName);
  return 0;
}

int PosixDbFile::Close() {
  if (FHandle < 0) return 0;
  const int rc = ::close(FHandle);
  FHandle = -1;
  FOpenedAs.clear();
  return rc == 0 ? 0 : LastError();
}

int PosixDbFile::Read(void* Buffer, int64_t Count, int64_t Position, int64_t& Done) {
  Done = 0;
  auto* p = static_cast<uint8_t*>(Buffer);
  while (Done < Count) {
    const ssize_t n = ::pread(FHandle, p + Done, static_cast<size_t>(Count - Done), Position + Done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastError();
    if (n == 0) break;  // end of file
    Done += n;
  }
  return 0;
}

int PosixDbFile::Write(const void* Buffer, int64_t Count, int64_t Position, int64_t& Done) {
  Done = 0;
  const auto* p = static_cast<const uint8_t*>(Buffer);
  while (Done < Count) {
    const ssize_t n = ::pwrite(FHandle, p + Done, static_cast<size_t>(Count - Done), Position + Done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? LastError() : EIO;
    Done += n;
  }
  return 0;
}

int PosixDbFile::GetSize(int64_t& Size) {
  struct stat st {};
  if (::fstat(FHandle, &st) != 0) return LastError();
  Size = st.st_size;
  return 0;
}

int PosixDbFile::SetSize(int64_t Size) { return ::ftruncate(FHandle, Size) == 0 ? 0 : LastError(); }

int PosixDbFile::Sync(bool DataOnly) {
  return (DataOnly ? ::fdatasync(FHandle) : ::fsync(FHandle)) == 0 ? 0 : LastError();
}

int PosixDbFile::Lock(int64_t Offset, int64_t Count, bool Write) {
  return OfdLock(FHandle, Write && FWritable ? F_WRLCK : F_RDLCK, Offset, Count, F_OFD_SETLK);
}

int PosixDbFile::Unlock(int64_t Offset, int64_t Count) { return OfdLock(FHandle, F_UNLCK, Offset, Count, F_OFD_SETLK); }

int PosixDbFile::TestLock(int64_t Offset, int64_t Count, bool Write, bool& Conflict) {
  struct flock fl {};
  const int rc = OfdLock(FHandle, Write ? F_WRLCK : F_RDLCK, Offset, Count, F_OFD_GETLK, &fl);
  Conflict = rc == 0 && fl.l_type != F_UNLCK;
  return rc;
}

int PosixDbFile::Identity(TDbFileIdentity& Id) {
  struct stat st {};
  if (::fstat(FHandle, &st) != 0) return LastError();
  Id.Inode = st.st_ino;
  Id.Links = st.st_nlink;
  return 0;
}

int PosixDbFile::CurrentName(String& Name) {
  Name.clear();
  // The system keeps the path of each open descriptor up to date as the file is renamed.
  const String link = "/proc/self/fd/" + std::to_string(FHandle);
  char path[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
  if (n <= 0) return LastError();
  struct stat held {};
  if (::fstat(FHandle, &held) != 0) return LastError();
  if (held.st_nlink == 0) return ENOENT;  // the path ends in " (deleted)" and leads nowhere
  const String shown(path, static_cast<size_t>(n));
  if (LeadsTo(shown, held)) {
    Name = shown;
    return 0;
  }
  // Once the name the descriptor was known by is removed (ln, then rm), the path stays that removed
  // one, marked " (deleted)", even after the file is given a name again (mv back): the name without
  // the mark, or the one the file was opened by, names it again when it leads to this very file. A
  // path that leads to another file (one made under the removed name) is never taken.
  static constexpr std::string_view Removed = " (deleted)";
  if (shown.size() <= Removed.size() || shown.compare(shown.size() - Removed.size(), Removed.size(), Removed) != 0)
    return ENOENT;
  for (const String& again : {shown.substr(0, shown.size() - Removed.size()), FOpenedAs})
    if (LeadsTo(again, held)) {
      Name = again;
      return 0;
    }
  return ENOENT;
}

// ---------------------------------------------------------------------------

int FaultyDbFile::Read(void* Buffer, int64_t Count, int64_t Position, int64_t& Done) {
  Transfers.push_back({false, Position, Count});
  Done = 0;
  if (ReadErrno != 0) return ReadErrno;
  if (ShortReadsLeft > 0) {
    --ShortReadsLeft;
    return FInner->Read(Buffer, Count / 2, Position, Done);
  }
  return FInner->Read(Buffer, Count, Position, Done);
}

int FaultyDbFile::Write(const void* Buffer, int64_t Count, int64_t Position, int64_t& Done) {
  Transfers.push_back({true, Position, Count});
  Done = 0;
  if (Dead()) {
    if (TearWriteAtDeath && *TearWriteAtDeath) {
      *TearWriteAtDeath = false;
      int64_t half = 0;
      FInner->Write(Buffer, Count / 2, Position, half);
    }
    return EIO;
  }
  if (WriteErrno != 0) return WriteErrno;
  if (WritesUntilFailure == 0) {
    WritesUntilFailure = -1;
    return EIO;
  }
  if (WritesUntilFailure > 0) --WritesUntilFailure;
  CountTowardsDeath();
  if (ShortWritesLeft > 0) {
    --ShortWritesLeft;
    const int rc = FInner->Write(Buffer, Count / 2, Position, Done);
    return rc != 0 ? rc : ENOSPC;
  }
  return FInner->Write(Buffer, Count, Position, Done);
}

void FaultyDbFile::CountTowardsDeath() {
  int& untilDeath = SharedWritesUntilDeath ? *SharedWritesUntilDeath : WritesUntilDeath;
  if (untilDeath > 0) --untilDeath;
}

int FaultyDbFile::SetSize(int64_t Size) {
  if (Dead()) {
    if (TearWriteAtDeath) *TearWriteAtDeath = false;
    return 0;
  }
  CountTowardsDeath();
  return FInner->SetSize(Size);
}

int FaultyDbFile::GetSize(int64_t& Size) {
  if (SizeErrno != 0) return SizeErrno;
  return FInner->GetSize(Size);
}

void SetDbFileFactory(TDbFileFactory F) {
  std::lock_guard<std::mutex> lock(FactoryLock);
  Factory() = std::move(F);
}

std::unique_ptr<DbFile> NewDbFile() {
  std::lock_guard<std::mutex> lock(FactoryLock);
  return Factory() ? Factory()() : std::make_unique<PosixDbFile>();
}
