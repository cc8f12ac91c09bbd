#include "media/FFmpegOutputTarget.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>

#include "media/FFUtils.h"
#include "media/MyUtils.h"
#include "platform/os/Files.h"

namespace {

// Each retry follows a change another process made to the name meanwhile.
constexpr int MaxNumbered = 9999, MaxRetries = 100;

int ErrnoCode() { return AVERROR(errno ? errno : EIO); }

bool SameIdentity(const struct stat& St, dev_t Dev, ino_t Ino) { return St.st_dev == Dev && St.st_ino == Ino; }

bool SameTime(const timespec& A, const timespec& B) { return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec; }

// Nothing was written into the file since Then was seen: a program that
// truncates it and writes in place changes its size or its times.
bool Untouched(const struct stat& Now, const struct stat& Then) {
  return Now.st_size == Then.st_size && SameTime(Now.st_mtim, Then.st_mtim) && SameTime(Now.st_ctim, Then.st_ctim);
}

String FolderOf(const String& Path) {
  const String dir = ExtractFileDir(Path);
  return dir.empty() ? String(".") : dir;
}

// Removes Name (relative to the folder Dir, or AT_FDCWD) when it is still the
// regular file (Dev, Ino); with EmptyOnly only while nothing was written into it.
void RemoveIfOurs(int Dir, const String& Name, dev_t Dev, ino_t Ino, bool EmptyOnly) {
  struct stat st;
  if (::fstatat(Dir, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      !SameIdentity(st, Dev, Ino))
    return;
  if (EmptyOnly && st.st_size != 0) return;
  ::unlinkat(Dir, Name.c_str(), 0);
}

// The longest start of Name within Bytes that cuts no UTF-8 sequence.
String Utf8Prefix(const String& Name, size_t Bytes) {
  if (Name.size() <= Bytes) return Name;
  size_t cut = Bytes;
  while (cut > 0 && (static_cast<unsigned char>(Name[cut]) & 0xC0) == 0x80) --cut;
  return Name.substr(0, cut);
}

size_t NameLimit(int Dir) {
  const long limit = ::fpathconf(Dir, _PC_NAME_MAX);
  return limit > 0 ? size_t(limit) : NAME_MAX;
}

// Part cut from its end by at least Over bytes, never inside a UTF-8
// character; Over lessened by what went.
void Shorten(String& Part, size_t& Over) {
  if (Over == 0) return;
  const size_t had = Part.size();
  Part = Utf8Prefix(Part, had > Over ? had - Over : 0);
  Over -= std::min(Over, had - Part.size());
}

// Every name the target makes in the folder open as Dir (its temporary, a
// numbered name): Head + Body + Tail within the folder's name limit. Body is
// shortened first, from its end, then Tail from its end; neither is cut
// inside a UTF-8 character.
String FitName(int Dir, const String& Head, String Body, String Tail) {
  const size_t limit = NameLimit(Dir);
  const size_t total = Head.size() + Body.size() + Tail.size();
  size_t over = total > limit ? total - limit : 0;
  Shorten(Body, over);
  Shorten(Tail, over);
  return Head + Body + Tail;
}

// A numbered name within the folder's name limit: the user's text is
// shortened, after the mark first and then before it; the mark and the
// extension stay whole.
String FitNumbered(int Dir, String Before, const String& Mark, const String& After) {
  const size_t dot = After.rfind('.');
  String text = After.substr(0, dot);
  const String extension = dot == String::npos ? String() : After.substr(dot);
  const size_t limit = NameLimit(Dir);
  const size_t total = Before.size() + Mark.size() + After.size();
  size_t over = total > limit ? total - limit : 0;
  Shorten(text, over);
  Shorten(Before, over);
  return FitName(Dir, "", Before + Mark + text, extension);
}

// ErrorCodeToText for a file name, where "too long" says which part of it is:
// a name in it longer than its file system takes, or the whole path. Every
// message of the target about a name goes through here; Context, when
// given, begins the text instead of the name.
String NameErrorText(const String& Path, int Code, const String& Context = String()) {
  const String prefix = Context.empty() ? Path : Context;
  if (Code != AVERROR(ENAMETOOLONG)) return ErrorCodeToText(prefix, Code);
  const String lead = Context.empty() ? String() : Context + ": ";
  for (size_t start = 0; start < Path.size();) {
    const size_t slash = std::min(Path.find('/', start), Path.size());
    const String part = Path.substr(start, slash - start);
    long limit = start > 0 ? ::pathconf(Path.substr(0, start).c_str(), _PC_NAME_MAX) : -1;
    if (limit <= 0) limit = NAME_MAX;
    if (part.size() > size_t(limit))
      return lead + Format("The name \"%s\" in %s is %d bytes long, longer than the %d its file system takes",
                           {part, Path, int64_t(part.size()), int64_t(limit)});
    start = slash + 1;
  }
  if (Path.size() >= PATH_MAX)
    return lead + Format("The path %s is %d bytes long, longer than the %d the system takes",
                         {Path, int64_t(Path.size()), int64_t(PATH_MAX - 1)});
  return ErrorCodeToText(prefix, Code);
}

void CloseFd(int& Fd) {
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
}

// A temporary file is synced while it is written after each this many bytes.
// Its blocks are then allocated and on disk before the end, where the last
// sync would otherwise wait for all of them (and the journal behind them).
constexpr int64_t SyncStep = 2 << 20;

// The folder and the temporary are looked at by the packets written at most
// this often (and always at the commit): a look is a system call, and a run
// of tiny packets writes hundreds of thousands of them.
constexpr int64_t LookStep = 100000;  // µs of CoarseMicroseconds

// Set only by the benchmarks that measure what the syncs cost.
std::atomic<bool> SyncsSkipped{false};

String NameHeldText(const String& Held, const String& Taken) {
  return Format("The output file \"%s\" is being written by another conversion; this one writes \"%s\".",
                {Held, Taken});
}

// Where the folder (Dev, Ino) that was at Folder is now, looked for where a
// file manager's rename or move puts it: two levels deep under the nearest
// of its former ancestors that is still there and under that one's parent
// (a folder renamed, moved into a folder beside it, moved beside its parent,
// its parent renamed). Only folders of its own file system are looked into,
// never through a link, and no more than a few thousand of them: "" when it
// is not found there. The whole disk is not searched.
String FindMovedFolder(const String& Folder, dev_t Dev, ino_t Ino) {
  constexpr int Depth = 2, MaxLooked = 4096;
  String near = FolderOf(Folder);
  struct stat st;
  while ((::stat(near.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) && near != "/" && near != ".")
    near = FolderOf(near);
  std::vector<String> roots{near};
  if (near != "/" && near != ".") roots.push_back(FolderOf(near));
  int looked = 0;
  for (const String& root : roots) {
    std::vector<String> level{root};
    for (int depth = 0; depth < Depth && !level.empty(); ++depth) {
      std::vector<String> next;
      for (const String& dir : level) {
        std::error_code failed;
        for (std::filesystem::directory_iterator it(dir.c_str(), failed), end; !failed && it != end;
             it.increment(failed)) {
          if (++looked > MaxLooked) return String();
          // lstat: a link that points at the folder is not where it went.
          if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != Dev) continue;
          if (st.st_ino == Ino) return it->path().string();
          next.push_back(it->path().string());
        }
      }
      level = std::move(next);
    }
  }
  return String();
}

// NumberedName in its three parts: the name up to its mark (the folder
// included), the mark, and what follows the mark.
struct TNumberedParts {
  String Before, Mark, After;
};

TNumberedParts NumberedParts(const String& Name, int N) {
  const size_t slash = Name.rfind('/');
  const size_t start = slash == String::npos ? 0 : slash + 1;
  String mark = "_(new_" + IntToStr(N) + ")";
  static constexpr std::string_view Stem = "_(new";
  for (size_t at = Name.rfind(Stem); at != String::npos && at >= start;
       at = at == 0 ? String::npos : Name.rfind(Stem, at - 1)) {
    size_t end = at + Stem.size();
    if (end < Name.size() && Name[end] == '_') {
      const size_t digits = ++end;
      while (end < Name.size() && std::isdigit(static_cast<unsigned char>(Name[end]))) ++end;
      if (end == digits) continue;
    }
    if (end < Name.size() && Name[end] == ')')
      return {Name.substr(0, at), std::move(mark), Name.substr(end + 1)};
  }
  const size_t dot = Name.rfind('.');
  const size_t cut = dot != String::npos && dot > start ? dot : Name.size();
  return {Name.substr(0, cut), std::move(mark), Name.substr(cut)};
}

}  // namespace

TOutputTarget::~TOutputTarget() { Abandon(); }

void TOutputTarget::CloseHandles() {
  CloseFd(FTempFd);
  CloseFd(FLockFd);
  CloseFd(FDirFd);
}

void TOutputTarget::Abandon() {
  StopSyncing();
  CloseFd(FTempFd);
  // Through the folder's descriptor once the task writes: a folder renamed
  // meanwhile keeps nothing of it.
  const int dir = FDirFd >= 0 ? FDirFd : AT_FDCWD;
  const String prefix = FDirFd >= 0 ? String() : IncludeTrailingPathDelimiter(FFolder);
  if (!FTemp.empty()) RemoveIfOurs(dir, prefix + FTemp, FTempDev, FTempIno, false);
  FTemp.clear();
  if (FReserved && !FCommitted) RemoveIfOurs(dir, prefix + ExtractFileName(FPath), FDev, FIno, true);
  FReserved = false;
  CloseHandles();
}

int TOutputTarget::Lock(int Fd) {
  if (::flock(Fd, LOCK_EX | LOCK_NB) == 0) return 0;
  if (errno == EWOULDBLOCK) return 1;
  NoteCannotLock(ErrnoCode());
  return 0;
}

void TOutputTarget::NoteCannotLock(int Code) {
  // The file system's answer (no lock service, locks not supported): the
  // conversion goes on without the guard, said once.
  if (FLockNoted) return;
  FLockNoted = true;
  Note(ErrorCodeToText(Format("The file system of \"%s\" does not lock files, so a conversion of another "
                              "program writing the same name cannot be told apart from an old file",
                              {Name()}),
                       Code));
}

int TOutputTarget::CreateLocked(int Dir, const String& Leaf, int& Fd, struct stat& St) {
  Fd = ::openat(Dir, Leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (Fd < 0) return ErrnoCode();
  if (::fstat(Fd, &St) != 0) {
    const int code = ErrnoCode();
    CloseFd(Fd);
    ::unlinkat(Dir, Leaf.c_str(), 0);
    return code;
  }
  // Another process that found the empty file before the lock may have
  // taken it as an old file to replace: it is theirs then, not ours.
  if (Lock(Fd) == 1) {
    CloseFd(Fd);
    return 1;
  }
  return 0;
}

int TOutputTarget::CreateNumbered(int Dir, bool Locked, int& Fd, String& Name, struct stat& St) {
  for (int n = 1; n <= MaxNumbered; ++n) {
    const TNumberedParts parts = NumberedParts(FGiven, n);
    const size_t start = parts.Before.rfind('/') + 1;  // 0 without a folder
    const String leaf = FitNumbered(Dir, parts.Before.substr(start), parts.Mark, parts.After);
    Name = parts.Before.substr(0, start) + leaf;
    int got;
    if (Locked) {
      got = CreateLocked(Dir, leaf, Fd, St);
    } else {
      Fd = ::openat(Dir, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      got = Fd < 0 ? ErrnoCode() : ::fstat(Fd, &St) == 0 ? 0 : ErrnoCode();
      if (got < 0 && Fd >= 0) {
        CloseFd(Fd);
        ::unlinkat(Dir, leaf.c_str(), 0);
      }
    }
    // Anything at the name takes it: a file, a folder, a link whether it
    // leads somewhere or not (O_EXCL never follows one).
    if (got == 1 || got == AVERROR(EEXIST)) continue;
    return got;
  }
  return AVERROR(EEXIST);
}

void TOutputTarget::SetNames(const String& ResolvedPath, const String& Name) {
  std::lock_guard<std::mutex> lock(FNameLock);
  FPath = ResolvedPath;
  FName = Name;
}

String TOutputTarget::Path() const {
  std::lock_guard<std::mutex> lock(FNameLock);
  return FPath;
}

String TOutputTarget::Name() const {
  std::lock_guard<std::mutex> lock(FNameLock);
  return FName;
}

std::vector<String> TOutputTarget::TakeNotes() {
  return std::exchange(FNotes, {});
}

String TOutputTarget::NumberedName(const String& Name, int N) {
  TNumberedParts parts = NumberedParts(Name, N);
  return parts.Before + parts.Mark + parts.After;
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
  std::lock_guard<std::mutex> lock(FNameLock);
  struct stat st;
  if (::stat(Path.c_str(), &st) == 0 && SameIdentity(st, FDev, FIno)) return true;
  return ResolvePath(Path) == FPath;
}

// ---------------------------------------------------------------------------
// Preparing: the name is reserved on disk; nothing stays open.

int TOutputTarget::Prepare(const String& Path, bool NoOverwrite, String& Error) {
  FGiven = Path;
  for (int retries = 0; retries <= MaxRetries; ++retries) {
    const int taken = TakeName(Path, NoOverwrite, Error);
    CloseFd(FLockFd);  // the lock was only asked: the task takes it when it starts
    if (taken < 0) return taken;
    if (taken == 1) return PrepareNumbered(Error);
    if (taken == 0) {
      SetNames(FPath, Path);
      KeepFolderIdentity();
      return 0;
    }
  }
  Error = ErrorCodeToText(Path, AVERROR(EEXIST));
  return AVERROR(EEXIST);
}

void TOutputTarget::KeepFolderIdentity() {
  // The folder as it is now: the task tells when it is gone at its start.
  struct stat dir;
  if (::stat(FFolder.c_str(), &dir) == 0) {
    FDirDev = dir.st_dev;
    FDirIno = dir.st_ino;
  }
}

int TOutputTarget::PrepareNumbered(String& Error) {
  const String folder = NumberedFolder();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    const int code = ErrnoCode();
    Error = NameErrorText(folder, code);
    return code;
  }
  int fd = -1;
  String name;
  struct stat st;
  const int code = CreateNumbered(dir, true, fd, name, st);
  ::close(dir);
  if (code < 0) {
    Error = NameErrorText(code == AVERROR(EEXIST) ? FGiven : name, code);
    return code;
  }
  ::close(fd);
  FFolder = folder;
  SetNames(IncludeTrailingPathDelimiter(folder) + ExtractFileName(name), name);
  {
    std::lock_guard<std::mutex> lock(FNameLock);
    FDev = st.st_dev;
    FIno = st.st_ino;
  }
  FReserved = true;
  Note(TakenText(FGiven, name));
  KeepFolderIdentity();
  return 0;
}

String TOutputTarget::NumberedFolder() const { return ResolvePath(FolderOf(FGiven)); }

int TOutputTarget::TakeName(const String& Path, bool NoOverwrite, String& Error) {
  const auto fail = [&](int Code) {
    Error = NameErrorText(Path, Code);
    return Code;
  };
  const String resolved = ResolvePath(Path);
  SetNames(resolved, Path);
  FFolder = FolderOf(resolved);
  const auto identify = [&](const struct stat& St) {
    std::lock_guard<std::mutex> lock(FNameLock);
    FDev = St.st_dev;
    FIno = St.st_ino;
  };
  struct stat st;
  if (::stat(resolved.c_str(), &st) == 0) {
    identify(st);
    if (S_ISDIR(st.st_mode)) return fail(AVERROR(EISDIR));
    if (!S_ISREG(st.st_mode)) {
      // A device or FIFO takes the data as it comes; it is never replaced.
      FKind = TKind::InPlace;
      return ::access(resolved.c_str(), W_OK) != 0 ? fail(ErrnoCode()) : 0;
    }
    if (NoOverwrite) {
      Error = Format("File \"%s\" already exists and -n forbids overwriting it.", {Path});
      return AVERROR(EEXIST);
    }
    // Replaced by a rename in its folder: both must be writable (a read-only
    // file is not replaced behind its owner's back).
    if (::access(resolved.c_str(), W_OK) != 0 || ::access(FFolder.c_str(), W_OK | X_OK) != 0)
      return fail(ErrnoCode());
    // An old file that another conversion is writing is not taken.
    int fd = ::open(resolved.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = ::open(resolved.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 2 : fail(ErrnoCode());
    FLockFd = fd;
    if (Lock(fd) == 1) {
      FClaimReason = TClaimReason::Held;
      return 1;
    }
    struct stat now;
    if (::fstat(fd, &now) != 0 || !SameIdentity(now, st.st_dev, st.st_ino) ||
        ::stat(resolved.c_str(), &now) != 0 || !SameIdentity(now, st.st_dev, st.st_ino))
      return 2;  // the name moved on between the look and the lock
    return 0;
  }
  if (errno != ENOENT) return fail(ErrnoCode());
  // A symbolic link that leads nowhere takes its name like any other link.
  if (::lstat(resolved.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    FClaimReason = TClaimReason::Link;
    return 1;
  }
  const int got = CreateLocked(AT_FDCWD, resolved, FLockFd, st);
  if (got == AVERROR(EEXIST)) return 2;  // taken meanwhile: looked at again
  if (got < 0) return fail(got);
  if (got == 1) {
    FClaimReason = TClaimReason::Held;
    return 1;
  }
  identify(st);
  FReserved = true;
  return 0;
}

// ---------------------------------------------------------------------------
// Writing

int TOutputTarget::BeginWrite(bool NoOverwrite, String& WriteName, String& Error, const TFifoWait& Wait) {
  if (FDirFd >= 0 && !FTemp.empty()) {
    WriteName = TemporaryWriteName();
    return 0;
  }
  if (Kind() == TKind::InPlace) {
    // Prepared as a device or FIFO, the name may hold a regular file by now,
    // or nothing. A link put there takes the name: the claim moves on to a
    // numbered one.
    struct stat st;
    if (::lstat(Path().c_str(), &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
      NoLongerInPlace();
  }
  for (int round = 0;; ++round) {
    if (Kind() == TKind::Replace)
      if (const int code = Claim(NoOverwrite, Error)) return code;
    if (Kind() == TKind::Replace) break;  // else the claim found a device or FIFO at the name
    WriteName = Path();
    if (!IsFifo(WriteName)) return 0;
    const int got = OpenFifo(WriteName, Error, Wait);
    if (got <= 0) return got;
    if (round == MaxRetries) {
      Error = ErrorCodeToText(Name(), AVERROR(EEXIST));
      return AVERROR(EEXIST);
    }
    NoLongerInPlace();  // the FIFO went while the task waited for its reader
  }
  if (const int code = CreateTemporary(Error)) return code;
  WriteName = TemporaryWriteName();
  return 0;
}

void TOutputTarget::NoLongerInPlace() {
  // An output like any other, never written in place: a file put at the name
  // is not an old file to replace, even where it got the inode number the
  // FIFO had.
  {
    std::lock_guard<std::mutex> lock(FNameLock);
    FDev = 0;
    FIno = 0;
  }
  FKind = TKind::Replace;
}

String TOutputTarget::TemporaryWriteName() const {
  // The open temporary itself: no path limit applies to a folder however
  // deep, and a folder renamed meanwhile is followed. The name stays valid
  // while the target holds the file open, for a muxer that reads back what
  // it wrote too.
  const String own = "/proc/self/fd/" + IntToStr(FTempFd);
  struct stat st;
  if (::stat(own.c_str(), &st) == 0 && SameIdentity(st, FTempDev, FTempIno)) return own;
  return IncludeTrailingPathDelimiter(FFolder) + FTemp;
}

int TOutputTarget::Claim(bool NoOverwrite, String& Error) {
  for (int retries = 0; retries <= MaxRetries; ++retries) {
    const int got = ClaimPrepared(NoOverwrite, Error);
    if (got == 1) return ClaimNumbered(Error);
    if (got != 2) return got;
    CloseFd(FLockFd);
  }
  Error = ErrorCodeToText(Name(), AVERROR(EEXIST));
  return AVERROR(EEXIST);
}

int TOutputTarget::ClaimPrepared(bool NoOverwrite, String& Error) {
  const String name = Name(), leaf = ExtractFileName(FPath);
  const auto fail = [&](int Code) {
    Error = NameErrorText(name, Code);
    return Code;
  };
  if (FDirFd < 0) {
    FDirFd = ::open(FFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FDirFd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
      const bool reserved = FReserved;
      const String moved = LetGoOfMovedFolder();
      if (moved.empty()) {
        Error = Format("The output folder \"%s\" was removed or moved elsewhere after the task was added; "
                       "\"%s\" was not written.",
                       {FFolder, name});
        if (reserved)
          Error += Format(" If the folder was moved, the empty file \"%s\" that reserved the name is still in it.",
                          {leaf});
      } else {
        Error = Format("The output folder \"%s\" was %s \"%s\" after the task was added; \"%s\" was not written.",
                       {FFolder, String(FolderOf(moved) == FolderOf(FFolder) ? "renamed to" : "moved to"), moved,
                        name});
      }
      return AVERROR(ENOENT);
    }
    struct stat dir;
    if (FDirFd < 0 || ::fstat(FDirFd, &dir) != 0) return fail(ErrnoCode());
    if (FDirIno != 0 && !SameIdentity(dir, FDirDev, FDirIno)) {
      const bool reserved = FReserved;
      const String moved = LetGoOfMovedFolder();
      String first;
      if (!moved.empty())
        first = Format(" (the first one is now \"%s\")", {moved});
      else if (reserved)
        first = Format(" (the empty file \"%s\" that reserved the name is still in the first one)", {leaf});
      Note(Format("The output folder \"%s\" was replaced by another folder of that name after the task was "
                  "added%s; the output is written into the new one.",
                  {FFolder, first}));
    }
    FDirDev = dir.st_dev;
    FDirIno = dir.st_ino;
  }
  struct stat st;
  if (::fstatat(FDirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return fail(ErrnoCode());
    // The name is free again (a conversion that held it gave it up): reserved anew.
    const int got = CreateLocked(FDirFd, leaf, FLockFd, st);
    if (got == AVERROR(EEXIST)) return 2;
    if (got < 0) return fail(got);
    if (got == 1) {
      FClaimReason = TClaimReason::Held;  // taken by another between the create and the lock: theirs
      return 1;
    }
    {
      std::lock_guard<std::mutex> lock(FNameLock);
      FDev = st.st_dev;
      FIno = st.st_ino;
    }
    FReserved = true;
    return 0;
  }
  if (S_ISLNK(st.st_mode)) {
    // A link put at the name since the task was prepared, leading somewhere
    // or nowhere: the name is taken.
    FReserved = false;
    FClaimReason = TClaimReason::Link;
    return 1;
  }
  if (S_ISDIR(st.st_mode)) {
    // A folder put at the name since the task was prepared: the name is taken.
    FReserved = false;
    FClaimReason = TClaimReason::Folder;
    return 1;
  }
  if (!S_ISREG(st.st_mode)) {
    FKind = TKind::InPlace;
    return 0;
  }
  if (!SameIdentity(st, FDev, FIno) || (FReserved && st.st_size != 0)) {
    // Another program put a file at the name since the task was prepared,
    // most likely its own conversion's output: not an old file to replace.
    FReserved = false;
    FClaimReason = TClaimReason::Replaced;
    return 1;
  }
  if (NoOverwrite && !FReserved) {
    Error = Format("File \"%s\" already exists and -n forbids overwriting it.", {name});
    return AVERROR(EEXIST);
  }
  int fd = ::openat(FDirFd, leaf.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = ::openat(FDirFd, leaf.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 2 : fail(ErrnoCode());
  FLockFd = fd;
  if (Lock(fd) == 1) {
    // Another conversion writes it now (a reservation of this target's own
    // that the other took as its old file is the other's from here on).
    FReserved = false;
    FClaimReason = TClaimReason::Held;
    return 1;
  }
  struct stat now;
  if (::fstat(fd, &now) != 0 || !SameIdentity(now, FDev, FIno) ||
      ::fstatat(FDirFd, leaf.c_str(), &now, 0) != 0 || !SameIdentity(now, FDev, FIno))
    return 2;  // the name moved on between the look and the lock
  // The old file is known by what it is now: another program writing into it
  // in place from here on makes it theirs.
  FClaimedSize = now.st_size;
  FClaimedModified = now.st_mtim;
  FClaimedChanged = now.st_ctim;
  return 0;
}

String TOutputTarget::LetGoOfMovedFolder() {
  const String found = FindMovedFolder(FFolder, FDirDev, FDirIno);
  // The empty reservation made when the task was added goes with the task.
  if (FReserved && !found.empty())
    if (const int dir = ::open(found.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      RemoveIfOurs(dir, ExtractFileName(FPath), FDev, FIno, true);
      ::close(dir);
    }
  FReserved = false;
  return found;
}

int TOutputTarget::ClaimNumbered(String& Error) {
  CloseFd(FLockFd);
  const String before = Name();
  int left = -1;
  const int moved = HoldNumberedFolder(left);
  CloseFd(left);
  if (moved) {
    Error = NameErrorText(NumberedFolder(), moved);
    return moved;
  }
  String name;
  struct stat st;
  if (const int code = CreateNumbered(FDirFd, true, FLockFd, name, st)) {
    Error = NameErrorText(code == AVERROR(EEXIST) ? FGiven : name, code);
    return code;
  }
  FReserved = true;
  {
    std::lock_guard<std::mutex> lock(FNameLock);
    FDev = st.st_dev;
    FIno = st.st_ino;
    FPath = IncludeTrailingPathDelimiter(FFolder) + ExtractFileName(name);
    FName = name;
  }
  Note(TakenText(before, name));
  return 0;
}

int TOutputTarget::HoldNumberedFolder(int& Left) {
  Left = -1;
  const String folder = NumberedFolder();
  if (folder == FFolder) return 0;  // else the name given is a link into another folder
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (dir < 0 || ::fstat(dir, &st) != 0) {
    const int code = ErrnoCode();
    if (dir >= 0) ::close(dir);
    return code;
  }
  Left = std::exchange(FDirFd, dir);
  FFolder = folder;
  FDirDev = st.st_dev;
  FDirIno = st.st_ino;
  return 0;
}

String TOutputTarget::TakenText(const String& Given, const String& Taken) const {
  switch (FClaimReason) {
    case TClaimReason::Held:
      return NameHeldText(Given, Taken);
    case TClaimReason::Replaced:
      return Format("The output file \"%s\" was written by another program after this task was queued; this one "
                    "writes \"%s\".",
                    {Given, Taken});
    case TClaimReason::Folder:
      return Format("A folder was put at the output name \"%s\" after this task was queued; this one writes "
                    "\"%s\".",
                    {Given, Taken});
    case TClaimReason::Link:
      break;
  }
  return Format("The output name \"%s\" is a symbolic link; this task writes \"%s\".", {Given, Taken});
}

int TOutputTarget::OpenFifo(String& WriteName, String& Error, const TFifoWait& Wait) {
  const String name = Name();
  if (FFifo.get() < 0) FFifo.reset(OpenFifoForWriting(WriteName, Wait));
  // The wait for a reader opens the FIFO by its name, again and again: what
  // it opened is known by its descriptor. A regular file put in the FIFO's
  // place meanwhile is not written in place, nor is a name left empty.
  struct stat st;
  if (FFifo.get() < 0 ? errno == ENOENT : ::fstat(FFifo.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    FFifo.reset(-1);
    return 1;
  }
  if (FFifo.get() < 0) {
    const int code = errno == ECANCELED ? AVERROR_EXIT : ErrnoCode();
    Error = NameErrorText(name, code);
    return code;
  }
  // Another program's conversion writing the same FIFO would interleave its
  // output with this one's: the later comes second and fails. A program that
  // opened the FIFO to read and write may hold the same lock: told apart it
  // cannot be, so the message names both.
  if (LockFifo(FFifo.get()) == 1) {
    FFifo.reset(-1);
    Error = Format("The FIFO \"%s\" is locked for writing by another program or conversion.", {name});
    return AVERROR(EBUSY);
  }
  WriteName = PipeName(FFifo.get());
  return 0;
}

int TOutputTarget::LockFifo(int Fd) {
  // A record lock of the open file (not of the process), over the whole
  // FIFO. Only a descriptor open for writing holds a write lock: another
  // conversion writing the FIFO, or a program that opened it to read and
  // write. A reader's read lock, or a lock taken with flock (which does not
  // meet this one), never refuses this writer.
  for (int retries = 0; retries <= MaxRetries; ++retries) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(Fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno != EAGAIN && errno != EACCES) {
      NoteCannotLock(ErrnoCode());
      return 0;
    }
    struct flock held {};
    held.l_type = F_WRLCK;
    held.l_whence = SEEK_SET;
    if (::fcntl(Fd, F_OFD_GETLK, &held) != 0) {
      NoteCannotLock(ErrnoCode());
      return 0;
    }
    if (held.l_type == F_WRLCK) return 1;
    if (held.l_type == F_RDLCK) {
      Note(Format("A program reading the FIFO \"%s\" holds a lock on it: this conversion writes it without "
                  "the guard against another conversion writing it at the same time.",
                  {Name()}));
      return 2;
    }
    // Let go meanwhile: asked again.
  }
  return 0;
}

int TOutputTarget::CreateTemporary(String& Error) {
  const String name = Name();
  struct stat old;
  const bool replaces = !FReserved && ::fstat(FLockFd, &old) == 0;
  // Hidden beside the target, named after it, as mkostemp names its files.
  static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::minstd_rand pick(seed());
  const String stem = ExtractFileName(FPath);
  // A new output gets the permissions of any new file (0666 less the umask);
  // a replacement is private until it has the old file's.
  const mode_t mode = replaces ? 0600 : 0666;
  for (int attempt = 0; attempt < MaxRetries; ++attempt) {
    String letters = ".";
    for (int i = 0; i < 6; ++i) letters += Letters[pick() % (sizeof Letters - 1)];
    // What the name adds (a dot before, a dot and six letters after) stays
    // within the folder's name limit: a name near the limit is shortened.
    const String temp = FitName(FDirFd, ".", stem, letters);
    const int fd = ::openat(FDirFd, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      const int code = ErrnoCode();
      Error = NameErrorText(IncludeTrailingPathDelimiter(FFolder) + temp, code);
      return code;
    }
    struct stat st;
    const bool known = ::fstat(fd, &st) == 0;
    if (known) {
      FTempDev = st.st_dev;
      FTempIno = st.st_ino;
    }
    // The replacement keeps the permissions of the file it replaces. Its
    // set-user-ID and set-group-ID bits only where the replacement has that
    // file's owner (or group): this user's file must not run as another's.
    // Those bits are given once the file is written (Commit): a write
    // by a user without the right to keep them clears them.
    if (replaces) {
      // The old file's group too, where this user may give it (a member of
      // it, or root); elsewhere the replacement has the user's own group.
      if (known && st.st_gid != old.st_gid && ::fchown(fd, uid_t(-1), old.st_gid) == 0) st.st_gid = old.st_gid;
      FKeptMode = old.st_mode & 01777;
      if (known && st.st_uid == old.st_uid) FKeptMode |= old.st_mode & S_ISUID;
      if (known && st.st_gid == old.st_gid) FKeptMode |= old.st_mode & S_ISGID;
      if (::fchmod(fd, FKeptMode & 01777) != 0) {
        NoteModeNotKept(ErrnoCode());
        FKeptMode = 0;
      }
    }
    FTempFd = fd;
    FTemp = temp;
    return 0;
  }
  Error = ErrorCodeToText(name, AVERROR(EEXIST));
  return AVERROR(EEXIST);
}

int TOutputTarget::Written(int64_t Position, String& Error) {
  FWrote = true;
  if (Kind() != TKind::Replace || FTempFd < 0) return 0;
  if (const int64_t now = CoarseMicroseconds(); now - FLookedAt >= LookStep) {
    FLookedAt = now;
    if (FolderRemoved()) {
      Error = FolderRemovedText();
      return AVERROR(ENOENT);
    }
    if (const TTemporaryLoss lost = TemporaryLost(); lost != TTemporaryLoss::None) {
      Error = TemporaryLostText(lost);
      return AVERROR(ENOENT);
    }
  }
  if (Position < 0 || Position - FSyncAsked < SyncStep || SyncsSkipped) return 0;
  FSyncAsked = Position;
  if (!FSyncer.joinable()) {
    try {
      FSyncer = std::thread([this] { SyncWhileWritten(); });
    } catch (const std::system_error&) {
      return 0;  // the sync before the rename does it all
    }
  }
  {
    std::lock_guard<std::mutex> lock(FSyncLock);
    FSyncWanted = Position;
  }
  FSyncWake.notify_one();
  return 0;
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

String TOutputTarget::FolderMovedText() const {
  if (FDirFd < 0) return String();
  struct stat st;
  if (::stat(FFolder.c_str(), &st) == 0 && SameIdentity(st, FDirDev, FDirIno)) return String();
  struct stat dir;
  char now[PATH_MAX + 1];
  const ssize_t n = ::readlink(("/proc/self/fd/" + IntToStr(FDirFd)).c_str(), now, PATH_MAX);
  if (::fstat(FDirFd, &dir) == 0 && dir.st_nlink > 0 && n > 0) {
    now[n] = 0;
    return Format(" (its folder \"%s\" was moved to \"%s\" during the conversion)", {FFolder, String(now)});
  }
  return Format(" (its folder \"%s\" was removed during the conversion)", {FFolder});
}

void TOutputTarget::NoteModeNotKept(int Code) {
  Note(ErrorCodeToText(Format("The permissions of \"%s\" could not be given to its replacement", {Name()}), Code));
}

TOutputTarget::TTemporaryLoss TOutputTarget::TemporaryLost() const {
  struct stat st;
  if (::fstatat(FDirFd, FTemp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? TTemporaryLoss::Deleted : TTemporaryLoss::None;
  return SameIdentity(st, FTempDev, FTempIno) ? TTemporaryLoss::None : TTemporaryLoss::Replaced;
}

String TOutputTarget::TemporaryLostText(TTemporaryLoss Loss) {
  const String temp = IncludeTrailingPathDelimiter(FFolder) + FTemp, name = Name();
  // The temporary renamed over the output's name stands there unfinished, to
  // be taken for the result: it goes (the old file went with that rename).
  struct stat moved;
  const String leaf = ExtractFileName(FPath);
  if (Loss == TTemporaryLoss::Deleted && FDirFd >= 0 &&
      ::fstatat(FDirFd, leaf.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(moved.st_mode) &&
      SameIdentity(moved, FTempDev, FTempIno) && ::unlinkat(FDirFd, leaf.c_str(), 0) == 0)
    return Format("The output's temporary file \"%s\" was renamed to \"%s\" by another program during the "
                  "conversion%s: that unfinished conversion was removed, and nothing was written to \"%s\"",
                  {temp, name, FReserved ? String() : ", which replaced the old file (it is lost)", name});
  if (Loss == TTemporaryLoss::OverOutput)
    return Format("The output's temporary file \"%s\" was replaced by another file at the moment it was renamed, "
                  "and that file now stands as \"%s\": it is not what was converted%s",
                  {temp, name, FReserved ? String() : ", and the old file is lost"});
  const String what = Loss == TTemporaryLoss::Deleted
                          ? "was deleted during the conversion, and what was converted with it"
                          : "was replaced by another file during the conversion, which is left there, and what was "
                            "converted is lost";
  // What the user had under the name is said only while it is there: the
  // program that deleted the temporary may have taken the old file too.
  struct stat st;
  const bool oldThere = !FReserved && FDirFd >= 0 &&
                        ::fstatat(FDirFd, ExtractFileName(FPath).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        SameIdentity(st, FDev, FIno);
  return Format(oldThere ? "The output's temporary file \"%s\" %s: \"%s\" was not replaced and is left as it was"
                         : "The output's temporary file \"%s\" %s: nothing was written to \"%s\"",
                {temp, what, name});
}

bool TOutputTarget::FolderRemoved() const {
  struct stat st;
  return FDirFd >= 0 && ::fstat(FDirFd, &st) == 0 && st.st_nlink == 0;
}

String TOutputTarget::FolderRemovedText() const {
  return Format("The output folder \"%s\" was removed during the conversion: nothing of \"%s\" was kept",
                {FFolder, ExtractFileName(Name())});
}

int TOutputTarget::MoveTemporaryTo(int From, const String& Leaf, dev_t Dev, ino_t Ino, bool EmptyOnly,
                                   const struct stat* Claimed) {
  // Whatever stands under a name when the rename runs is what moves: each
  // name is judged by what the rename put where, against the identities the
  // target holds open (the temporary's descriptor, the claimed file's), so
  // no other file can take them meanwhile.
  const auto resultAt = [&](int Dir, const String& Name) {
    struct stat st;
    return ::fstatat(Dir, Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && SameIdentity(st, FTempDev, FTempIno);
  };
  const auto lostOrError = [&](int Code) {
    struct stat st;
    return ::fstatat(From, FTemp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT ? 2 : Code;
  };
  for (int retries = 0; retries <= MaxRetries; ++retries) {
    // The look comes right before the rename: a write in place between the
    // two is not seen, as no lock keeps another program from writing the file.
    struct stat st;
    if (::fstatat(FDirFd, Leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return ErrnoCode();
      if (::renameat2(From, FTemp.c_str(), FDirFd, Leaf.c_str(), RENAME_NOREPLACE) == 0) {
        if (resultAt(FDirFd, Leaf)) return 0;
        // Another's file had taken the temporary's name: it goes back there.
        ::renameat2(FDirFd, Leaf.c_str(), From, FTemp.c_str(), RENAME_NOREPLACE);
        return 2;
      }
      if (errno == EEXIST) return 1;
      if (errno == ENOENT) return lostOrError(AVERROR(ENOENT));
      // A file system that cannot refuse to replace takes a plain rename.
      if (errno != EINVAL && errno != ENOSYS) return ErrnoCode();
    } else if (!S_ISREG(st.st_mode) || !SameIdentity(st, Dev, Ino) || (EmptyOnly && st.st_size != 0) ||
               (Claimed && !Untouched(st, *Claimed))) {
      return 1;
    } else if (::renameat2(From, FTemp.c_str(), FDirFd, Leaf.c_str(), RENAME_EXCHANGE) == 0) {
      // The two names traded files in one step: the result must be under the
      // output's name and the file the task took under the temporary's, or
      // each goes back where it was.
      struct stat old;
      const bool ours = resultAt(FDirFd, Leaf);
      const bool claimed = ::fstatat(From, FTemp.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
                           SameIdentity(old, Dev, Ino) && (!EmptyOnly || old.st_size == 0);
      if (ours && claimed) {
        RemoveIfOurs(From, FTemp, Dev, Ino, EmptyOnly);
        return 0;
      }
      ::renameat2(From, FTemp.c_str(), FDirFd, Leaf.c_str(), RENAME_EXCHANGE);
      return ours ? 1 : 2;
    } else if (errno == ENOENT) {
      // One of the two names went meanwhile: the temporary, or the file at
      // the output's name (looked at again).
      if (const int lost = lostOrError(0)) return lost;
      continue;
    } else if (errno != EINVAL && errno != ENOSYS) {
      return ErrnoCode();
    }
    // A file system that cannot trade two names takes a plain rename, judged
    // after it: another's file renamed over the output cannot be undone.
    if (::renameat(From, FTemp.c_str(), FDirFd, Leaf.c_str()) != 0) return lostOrError(ErrnoCode());
    return resultAt(FDirFd, Leaf) ? 0 : 3;
  }
  return 1;
}

int TOutputTarget::KeepBeside(String& Error, bool ProgramEnds) {
  const String old = Name();
  const String temp = IncludeTrailingPathDelimiter(FFolder) + FTemp;
  int left = -1;  // the temporary's folder, when the numbered name goes to another one
  String name;
  const auto keptAsTemporary = [&](int Code) {
    Error = NameErrorText(name.empty() ? NumberedFolder() : name, Code,
                          Format("The output could not be kept beside %s; it was kept as %s", {old, temp}));
    FTemp.clear();  // holds the only copy of the result
    CloseFd(left);
    return Code;
  };
  // Beside the name given, as every numbered name: a name that is a link into
  // another folder has the result moved out of that folder.
  if (const int code = HoldNumberedFolder(left)) return keptAsTemporary(code);
  // The name is taken first, so that the rename replaces nothing else; a
  // file another program put in its place meanwhile moves it on.
  String leaf;
  for (int retries = 0;; ++retries) {
    int fd = -1;
    struct stat st;
    if (const int code = CreateNumbered(FDirFd, false, fd, name, st)) return keptAsTemporary(code);
    ::close(fd);
    leaf = ExtractFileName(name);
    const int moved = MoveTemporaryTo(left >= 0 ? left : FDirFd, leaf, st.st_dev, st.st_ino, true);
    if (moved == 0) break;
    if (moved == 2 || moved == 3) {
      RemoveIfOurs(FDirFd, leaf, st.st_dev, st.st_ino, true);
      CloseFd(left);
      return FailLost(moved == 2 ? TemporaryLost() : TTemporaryLoss::OverOutput, Error);
    }
    if (moved < 0) {
      RemoveIfOurs(FDirFd, leaf, st.st_dev, st.st_ino, true);
      return keptAsTemporary(moved);
    }
    if (retries == MaxRetries) return keptAsTemporary(AVERROR(EEXIST));
  }
  CloseFd(left);
  FReserved = false;  // the file at the name given is not ours
  SetNames(IncludeTrailingPathDelimiter(FFolder) + leaf, name);
  if (ProgramEnds)
    Note(Format("The program ended during the conversion: \"%s\" is left as it was, and what was converted is "
                "kept as \"%s\".",
                {old, name}));
  else
    Note(Format("The output file \"%s\" was replaced or written into by another program during the "
                "conversion; it is left as it is, and this one writes \"%s\".",
                {old, name}));
  return 0;
}

void TOutputTarget::SkipSyncsToMeasure(bool Skip) { SyncsSkipped = Skip; }

int TOutputTarget::FailLost(TTemporaryLoss Loss, String& Error) {
  Error = FolderRemoved() ? FolderRemovedText() : TemporaryLostText(Loss);
  Abandon();
  return AVERROR(ENOENT);
}

int TOutputTarget::Commit(String& Error, bool KeepOld) {
  if (Kind() == TKind::InPlace || FCommitted || FTemp.empty()) return 0;
  if (!FWrote) {
    Abandon();
    return 0;
  }
  if (FolderRemoved()) {
    Error = FolderRemovedText();
    Abandon();
    return AVERROR(ENOENT);
  }
  StopSyncing();
  if ((FKeptMode & (S_ISUID | S_ISGID)) && ::fchmod(FTempFd, FKeptMode) != 0) NoteModeNotKept(ErrnoCode());
  // On disk before the name moves, so that a crash cannot swap the old file
  // for an empty one; a file that is not whole on disk replaces nothing.
  int failed = FSyncError;
  const bool sync = !SyncsSkipped;
  if (sync && ::fsync(FTempFd) != 0 && !failed) failed = errno;
  const String name = Name();
  if (failed) {
    const int code = AVERROR(failed);
    Error = ErrorCodeToText(Format("The output could not be written to disk; %s was not replaced%s",
                                   {name, FolderMovedText()}),
                            code);
    return code;
  }
  // The rename moves whatever is under the temporary's name: a file another
  // program deleted or put in its place is not the result.
  if (const TTemporaryLoss lost = TemporaryLost(); lost != TTemporaryLoss::None) return FailLost(lost, Error);
  // Over the old file or the reservation the task took, only while it is
  // still at the name: another program's file put there meanwhile is kept.
  const bool keepOld = KeepOld && !FReserved;
  struct stat claimed {};
  claimed.st_size = FClaimedSize;
  claimed.st_mtim = FClaimedModified;
  claimed.st_ctim = FClaimedChanged;
  const int moved =
      keepOld ? 1
              : MoveTemporaryTo(FDirFd, ExtractFileName(FPath), FDev, FIno, FReserved, FReserved ? nullptr : &claimed);
  if (moved == 2 || moved == 3) return FailLost(moved == 2 ? TemporaryLost() : TTemporaryLoss::OverOutput, Error);
  if (moved == 1) {
    if (const int code = KeepBeside(Error, keepOld)) return code;
  } else if (moved < 0) {
    const int code = moved;
    Error = NameErrorText(name, code,
                          Format("The output could not be moved to %s; it was kept as %s%s",
                                 {name, IncludeTrailingPathDelimiter(FFolder) + FTemp, FolderMovedText()}));
    FTemp.clear();  // holds the only copy of the result
    if (FReserved) {
      // The empty file that reserved the name goes if the folder lets it;
      // one that stays is named, so that it is not taken for the result.
      const String leaf = ExtractFileName(FPath);
      RemoveIfOurs(FDirFd, leaf, FDev, FIno, true);
      struct stat st;
      if (::fstatat(FDirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && SameIdentity(st, FDev, FIno))
        Error += Format(". The empty file %s is the placeholder that reserved the name; it could not be removed",
                        {name});
      FReserved = false;
    }
    return code;
  }
  FTemp.clear();
  FCommitted = true;
  // The new name on disk too.
  if (sync && ::fsync(FDirFd) != 0)
    Note(ErrorCodeToText(Format("The folder of \"%s\" could not be synced: after a crash of the system the "
                                "name may still show the file it had before",
                                {Name()}),
                         ErrnoCode()));
  if (const String moved = FolderMovedText(); !moved.empty())
    Note("The output was written as \"" + Name() + "\"" + moved + ".");
  CloseHandles();
  return 0;
}

// ---------------------------------------------------------------------------
// The files a muxer opens itself

std::shared_ptr<TMuxerFiles> TMuxerFiles::Attach(AVFormatContext* Context, THooks Hooks) {
  std::shared_ptr<TMuxerFiles> files(new TMuxerFiles(std::move(Hooks)));
  files->FLibraryOpen = Context->io_open;
  files->FLibraryClose = Context->io_close2;
  Context->opaque = files.get();
  Context->io_open = &TMuxerFiles::Open;
  Context->io_close2 = &TMuxerFiles::Close;
  return files;
}

TMuxerFiles::~TMuxerFiles() {
  std::lock_guard<std::mutex> lock(FLock);
  FOpen.clear();
}

String TMuxerFiles::Failure() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FFailure;
}

void TMuxerFiles::Fail(const String& Text) {
  std::lock_guard<std::mutex> lock(FLock);
  if (FFailure.empty()) FFailure = Text;
}

void TMuxerFiles::TellNotes(TOutputTarget& Target) {
  for (const String& note : Target.TakeNotes())
    if (FHooks.Note) FHooks.Note(note);
}

int TMuxerFiles::Open(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                      AVDictionary** options) {
  auto* self = static_cast<TMuxerFiles*>(s->opaque);
  try {
    // A file written anew (never one read back) that is a regular file or
    // not there yet; a device or a FIFO is written in place, as before.
    const String path = url ? TOutputTarget::LocalPath(url) : String();
    struct stat st;
    if (!path.empty() && (flags & AVIO_FLAG_READ_WRITE) == AVIO_FLAG_WRITE &&
        (::stat(path.c_str(), &st) == 0 ? S_ISREG(st.st_mode) : errno == ENOENT))
      return self->OpenFile(s, pb, path, flags, options);
    // Read back while it is written: what was written is in the temporary.
    if (!path.empty() && (flags & AVIO_FLAG_READ))
      if (const String written = self->WrittenAs(path); !written.empty())
        return self->FLibraryOpen(s, pb, written.c_str(), flags, options);
  } catch (...) {
    return AVERROR(ENOMEM);  // nothing crosses the library's callback
  }
  return self->FLibraryOpen(s, pb, url, flags, options);
}

void TMuxerFiles::HoldCloses() {
  std::lock_guard<std::mutex> lock(FLock);
  FHolding = true;
}

int TMuxerFiles::EndHeld(bool Commit, String& Error) {
  std::vector<std::unique_ptr<TOutputTarget>> held;
  {
    std::lock_guard<std::mutex> lock(FLock);
    held.swap(FHeld);
  }
  if (!Commit) return 0;  // the targets go: old files stay
  int result = 0;
  for (auto& target : held) {
    String error;
    const int code = CommitTarget(*target, error);
    if (code < 0 && !result) {
      result = code;
      Error = error;
    }
  }
  return result;
}

String TMuxerFiles::WrittenAs(const String& Path) const {
  std::lock_guard<std::mutex> lock(FLock);
  for (const auto& [pb, file] : FOpen)
    if (file.Path == Path) return file.WriteName;
  return String();
}

int TMuxerFiles::OpenFile(AVFormatContext* s, AVIOContext** pb, const String& Path, int Flags,
                          AVDictionary** options) {
  auto target = std::make_unique<TOutputTarget>();
  String name, error;
  // Without -n's refusal: a picture file rewritten with each picture is
  // this task's own from its first picture on.
  String given = Path;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (const auto numbered = FNumbered.find(Path); numbered != FNumbered.end()) given = numbered->second;
  }
  int code = target->Prepare(given, false, error);
  if (!code && given == Path && target->Name() != Path) {
    std::lock_guard<std::mutex> lock(FLock);
    FNumbered[Path] = target->Name();
  }
  if (!code)
    code = target->BeginWrite(false, name, error, [s](const String&) {
      const AVIOInterruptCB& stop = s->interrupt_callback;
      return stop.callback && stop.callback(stop.opaque) != 0;
    });
  TellNotes(*target);
  if (code < 0) {
    if (code != AVERROR_EXIT) Fail(error);
    return code;
  }
  code = ff::avio_open2(pb, name.c_str(), Flags, &s->interrupt_callback, options);
  if (code < 0) {
    if (code != AVERROR_EXIT) Fail(NameErrorText(target->Name(), code));
    return code;  // the target goes: its temporary and reservation with it
  }
  std::lock_guard<std::mutex> lock(FLock);
  FOpen[*pb] = {std::move(target), Path, name};
  return 0;
}

int TMuxerFiles::Close(AVFormatContext* s, AVIOContext* pb) {
  auto* self = static_cast<TMuxerFiles*>(s->opaque);
  std::unique_ptr<TOutputTarget> target;
  {
    std::lock_guard<std::mutex> lock(self->FLock);
    if (const auto found = self->FOpen.find(pb); found != self->FOpen.end()) {
      target = std::move(found->second.Target);
      self->FOpen.erase(found);
    }
  }
  if (!target) return self->FLibraryClose ? self->FLibraryClose(s, pb) : ff::avio_close(pb);
  try {
    return self->CloseFile(s, pb, std::move(target));
  } catch (...) {
    return AVERROR(ENOMEM);  // nothing crosses the library's callback
  }
}

int TMuxerFiles::CloseFile(AVFormatContext*, AVIOContext* pb, std::unique_ptr<TOutputTarget> Target) {
  // What the buffer still holds goes first: a write the system refused
  // stays in the context's error, which its close does not tell.
  ff::avio_flush(pb);
  int code = pb->error;
  const int closed = ff::avio_close(pb);
  if (code >= 0) code = closed;
  if (code < 0) {
    if (code != AVERROR_EXIT) Fail(ErrorCodeToText("Error writing " + Target->Name(), code));
    return code;  // the target goes: the old file stays, the temporary and the reservation go
  }
  String error;
  if ((code = Target->Written(-1, error)) < 0) {
    Fail(error);
    return code;  // the target goes: nothing of it was left in the folder
  }
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FHolding) {
      FHeld.push_back(std::move(Target));
      return 0;
    }
  }
  code = CommitTarget(*Target, error);
  if (code < 0) Fail(error);
  return code;
}

int TMuxerFiles::CommitTarget(TOutputTarget& Target, String& Error) {
  const int code = Target.Commit(Error, FHooks.KeepOld && FHooks.KeepOld());
  TellNotes(Target);
  return code;
}
