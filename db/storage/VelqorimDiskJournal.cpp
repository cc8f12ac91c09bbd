#include "db/storage/VelqorimDiskJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/support/DAZCompression.h"
#include "db/support/DAZExcept.h"

namespace {

constexpr char Magic[8] = {'V', 'L', 'Q', 'U', 'N', 'D', 'O', '2'};
constexpr char FirstMagic[8] = {'V', 'L', 'Q', 'U', 'N', 'D', 'O', '1'};  // without the file's inode

#pragma pack(push, 1)
struct THead {
  char Magic[8];
  uint64_t Nonce;
  int32_t Counter;
  int32_t PageSize;
  int64_t HeaderOffset;
  int64_t OriginalSize;
  uint64_t Inode;
  uint32_t CRC;
  uint32_t Whole;  // 1 once the file's header says the commit is written, or its undo put the header back
};
struct TFirstHead {
  char Magic[8];
  uint64_t Nonce;
  int32_t Counter;
  int32_t PageSize;
  int64_t HeaderOffset;
  int64_t OriginalSize;
  uint32_t CRC;
  uint32_t Reserved;
};
struct TRecordHead {
  uint64_t Nonce;
  int64_t Position;
  int32_t Count;
  uint32_t CRC;
};
#pragma pack(pop)
static_assert(sizeof(THead) == 56);
static_assert(sizeof(TFirstHead) == 48);
static_assert(sizeof(TRecordHead) == 24);

uint32_t HeadCRC(const THead& Head) { return CalcCRC32(0, &Head, offsetof(THead, CRC)); }

uint32_t RecordCRC(const TRecordHead& Head, const uint8_t* Data) {
  return CalcCRC32(CalcCRC32(0, &Head, offsetof(TRecordHead, CRC)), Data, static_cast<uint32_t>(Head.Count));
}

// Distinct for every commit of every process: records of another commit never pass for this one's.
uint64_t NewNonce() {
  static std::atomic<uint64_t> counter{0};
  const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return (static_cast<uint64_t>(::getpid()) << 40) ^ now ^ (++counter << 20) ^ 0x9E3779B97F4A7C15ULL;
}

[[noreturn]] void UndoFileError(int Code, const String& Name, int Errno) {
  throw EABSException(Code, "Cannot write the undo file '%s'. ErrorCode:%d. ErrorMessage: %s",
                      {Name, Errno, String(std::strerror(Errno))});
}

// Exactly Count bytes at Position of File.
bool ReadAll(DbFile& File, void* Buffer, int64_t Count, int64_t Position) {
  int64_t done = 0;
  return File.Read(Buffer, Count, Position, done) == 0 && done == Count;
}

// A whole head read from File, of either layout; Size is where the records
// begin, and Inode is 0 for the first layout (which names no file).
bool ReadHead(DbFile& File, THead& Head, int64_t& Size) {
  if (!ReadAll(File, &Head, sizeof Head.Magic, 0)) return false;
  if (std::memcmp(Head.Magic, FirstMagic, sizeof FirstMagic) == 0) {
    TFirstHead first{};
    if (!ReadAll(File, &first, sizeof first, 0) || first.CRC != CalcCRC32(0, &first, offsetof(TFirstHead, CRC)))
      return false;
    Head = {};
    std::memcpy(Head.Magic, first.Magic, sizeof Head.Magic);
    Head.Nonce = first.Nonce;
    Head.Counter = first.Counter;
    Head.PageSize = first.PageSize;
    Head.HeaderOffset = first.HeaderOffset;
    Head.OriginalSize = first.OriginalSize;
    Size = sizeof first;
    return true;
  }
  Size = sizeof Head;
  return std::memcmp(Head.Magic, Magic, sizeof Magic) == 0 && ReadAll(File, &Head, sizeof Head, 0) &&
         Head.CRC == HeadCRC(Head);
}

// Whether Name is the one name of the undo file open in File: no hard link to it, and no symbolic
// link at Name. An undo file with another name may be another copy's too, whose commit is still to
// undo, so its mark of a whole commit is neither written nor believed.
bool OnlyName(DbFile& File, const String& Name) {
  TDbFileIdentity id;
  struct stat named {};
  return File.Identity(id) == 0 && id.Links == 1 && ::lstat(Name.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
         named.st_ino == id.Inode;
}

// The undo file under Name, open for writing and emptied, once Name's own entry is a regular file
// with no other name (checked again on the open file). What lies there with another name (a hard link
// to it, a symbolic link at Name) may be a copy's undo file that another database still needs: a file
// made beside it exclusively is renamed onto Name, which replaces the entry without writing through
// it and leaves no moment without a file there for a link to take. An undo file there with its one
// name is taken as it is (no new file), so a folder where this process may not make files or replace
// another's still takes its commits.
std::unique_ptr<DbFile> OpenOwnUndoFile(const String& Name) {
  for (int tries = 0; tries < 16; ++tries) {
    struct stat named {};
    if (::lstat(Name.c_str(), &named) != 0) {
      if (errno != ENOENT) UndoFileError(20340, Name, errno);
      const int fd = ::open(Name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd < 0 && errno != EEXIST) UndoFileError(20340, Name, errno);
      if (fd >= 0) ::close(fd);
      continue;
    }
    const bool link = S_ISLNK(named.st_mode) || (S_ISREG(named.st_mode) && named.st_nlink > 1);
    if (!link && !S_ISREG(named.st_mode))
      UndoFileError(20340, Name, S_ISDIR(named.st_mode) ? EISDIR : EINVAL);
    if (!link) {
      auto file = NewDbFile();
      if (const int rc = file->Open(Name, false, false); rc != 0) {
        if (rc == ENOENT) continue;
        UndoFileError(20340, Name, rc);
      }
      // The very file looked at, not one a link put under the name since, and still its one entry there.
      TDbFileIdentity opened;
      if (file->Identity(opened) == 0 && opened.Inode == named.st_ino && OnlyName(*file, Name)) {
        if (const int rc = file->SetSize(0); rc != 0) UndoFileError(20340, Name, rc);
        return file;
      }
      file->Close();  // something else was put under the name since it was looked at
    }
    // (A short name: the undo file's own may be as long as a name may be.)
    const String made = TVelqorimCommitJournal::NameBeside(Name, "undo", false);
    const int fd = ::open(made.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) ::close(fd);
    if (fd < 0 || ::rename(made.c_str(), Name.c_str()) != 0) {
      const int rc = errno;
      if (fd >= 0) ::unlink(made.c_str());
      throw EABSException(
          20340,
          "Cannot write the undo file '%s': it has another name too, which may hold another database "
          "file's commit to undo, and no file of its own could be put under this name. ErrorCode:%d. "
          "ErrorMessage: %s",
          {Name, rc, String(std::strerror(rc))});
    }
  }
  throw EABSException(
      20340, "Cannot write the undo file '%s': what lies under its name kept changing while it was made",
      {Name});
}

// Marks the undo file open in File under Name, whose head has nonce Nonce, as of a commit that is
// whole. The mark is read only to tell whose undo file it is (OwnerOf), never to skip an undo: one
// that does not land leaves the file refused as another file's to a file that takes the name (20340),
// as without it.
void MarkWhole(DbFile& File, const String& Name, uint64_t Nonce) {
  THead head{};
  int64_t at = 0, done = 0;
  const uint32_t whole = 1;
  if (OnlyName(File, Name) && ReadHead(File, head, at) && head.Nonce == Nonce && at == int64_t{sizeof head})
    (void)File.Write(&whole, sizeof whole, offsetof(THead, Whole), done);
}

// The file header an undo file open in File (head Head, records from First) would put back: false
// when it holds none whole. A commit saves the header first, and syncs it before its first write of
// the database file (the header that says "writing"), so an undo file without it is of a commit that
// wrote nothing into any file.
bool SavedHeader(DbFile& File, const THead& Head, int64_t First, TVelqorimDBHeader& Header) {
  int64_t size = 0;
  if (File.GetSize(size) != 0) return false;
  for (int64_t at = First; at + int64_t{sizeof(TRecordHead)} <= size;) {
    TRecordHead r{};
    if (!ReadAll(File, &r, sizeof r, at) || r.Nonce != Head.Nonce || r.Count <= 0 ||
        r.Count > size - at - int64_t{sizeof r})
      return false;
    if (r.Position == Head.HeaderOffset) {
      std::vector<uint8_t> data(static_cast<size_t>(r.Count));
      if (r.Count != int32_t{sizeof Header} || !ReadAll(File, data.data(), r.Count, at + int64_t{sizeof r}) ||
          RecordCRC(r, data.data()) != r.CRC)
        return false;
      std::memcpy(&Header, data.data(), sizeof Header);
      return true;
    }
    at += int64_t{sizeof r} + r.Count;
  }
  return false;
}

// Whose undo file lies under Name, for the file of inode Inode whose header
// carries Mark: this file's (its mark, or else its inode), another file's
// whose commit may be cut short, or one that does not say or holds nothing
// another file needs (the first layout, a head never written whole, no
// file, another file's whole commit, a commit that saved no header and so
// wrote nothing). A copy of the file keeps its mark but not its inode. Given
// the open Database, an undo file whose commit would put back the very
// header the file has now is the file's too, whatever its inode: a commit of
// this file that died before its header said "writing", which wrote nothing.
enum class TOwner { ThisFile, AnotherFile, Unknown };
TOwner OwnerOf(const String& Name, uint64_t Inode, uint64_t Mark, TVelqorimDatabaseFile* Database = nullptr) {
  auto file = NewDbFile();
  if (file->Open(Name, false, true) != 0) return TOwner::Unknown;
  THead head{};
  int64_t first = 0;
  const bool read = ReadHead(*file, head, first);
  const bool whole = read && head.Whole == 1 && OnlyName(*file, Name);
  if (!read) {
    file->Close();
    return TOwner::Unknown;
  }
  if ((Mark != 0 && head.Nonce == Mark) || (head.Inode != 0 && head.Inode == Inode)) {
    file->Close();
    return TOwner::ThisFile;
  }
  TVelqorimDBHeader saved{}, now{};
  const bool saves = SavedHeader(*file, head, first, saved);
  file->Close();
  if (saves && Database != nullptr && Database->ReadBuffer(&now, sizeof now, head.HeaderOffset) &&
      std::memcmp(&saved, &now, sizeof now) == 0)
    return TOwner::ThisFile;
  return head.Inode == 0 || whole || !saves ? TOwner::Unknown : TOwner::AnotherFile;
}

// The undo file of Database, open for reading, when its head is whole,
// belongs to this file (its header's mark names it; a file without a mark
// is matched by its inode) and names the unfinished commit with counter
// Counter; Size is where its records begin.
std::unique_ptr<DbFile> OpenUndoFile(TVelqorimDatabaseFile& Database, int64_t HeaderOffset, int32_t Counter,
                                     uint64_t Mark, THead& Head, int64_t& Size) {
  const String name = TVelqorimCommitJournal::NameFor(Database);
  if (name.empty()) return nullptr;
  auto file = NewDbFile();
  if (file->Open(name, false, true) != 0) return nullptr;
  // A file that was renamed or replaced may find another file's undo file
  // under its name: a commit of that file, possibly with the same counter.
  const bool read = ReadHead(*file, Head, Size);
  TDbFileIdentity id;
  const bool mine = Mark != 0 ? Head.Nonce == Mark
                              : Head.Inode == 0 || !Database.Identity(id) || id.Inode == Head.Inode;
  if (!read || !mine || Head.Counter != Counter || Head.HeaderOffset != HeaderOffset ||
      Head.OriginalSize < HeaderOffset + int64_t{sizeof(TVelqorimDBHeader)}) {
    file->Close();
    return nullptr;
  }
  return file;
}

// A page goes back under the stamp after the one the file holds now: the
// undone image's, or the old one where the commit never wrote the page. A
// process may have read the undone image, and the next commit moves the page
// on from the stamp it finds, so with the old stamp back that commit's image
// would carry the undone image's stamp and a kept copy of the undone image
// (or the counters read from it) would pass for current. Stamps wrap to 0, so
// no order of two stamps says which came later. Where the file's stamp cannot
// be read, the undone image carried at most the old stamp's successor.
void RestampUndonePage(TVelqorimDatabaseFile& Database, int64_t Position, std::vector<uint8_t>& Page) {
  TVelqorimDiskPageHeader saved{};
  std::memcpy(&saved, Page.data(), sizeof saved);
  if (std::memcmp(saved.Signature, VelqorimPageSignature, sizeof saved.Signature) != 0 ||
      saved.State == VelqorimFreedPageState)
    return;
  int32_t now = VelqorimFreedPageState;
  const bool read = Database.ReadBuffer(&now, sizeof now, Position + offsetof(TVelqorimDiskPageHeader, State));
  saved.State = read && IsPageStamp(now) ? NextPageStamp(now) : NextPageStamp(NextPageStamp(saved.State));
  std::memcpy(Page.data() + offsetof(TVelqorimDiskPageHeader, State), &saved.State, sizeof saved.State);
}

}  // namespace

String TVelqorimCommitJournal::NameFor(TVelqorimDatabaseFile& Database) {
  const String name = Database.CurrentName();
  return name.empty() ? name : name + ".undo";
}

TVelqorimCommitJournal::~TVelqorimCommitJournal() {
  if (FFile) FFile->Close();
}

// The undo file held stays while the file's name leads to it and it has no
// other name; a name the file has left keeps no undo file of it (a commit
// there would be undone by no one), and one a process replaced under the name
// is not the one held.
void TVelqorimCommitJournal::Open(TVelqorimDatabaseFile& Database, uint64_t Mark) {
  const String name = NameFor(Database);
  if (name.empty())
    throw EABSException(20340,
                        "Cannot write the undo file of '%s': no name is known to lead to the file any more (the "
                        "name it was opened by was removed or now leads elsewhere). Open it again by a name it has",
                        {Database.FileName()});
  if (FFile && name == FName && OnlyName(*FFile, FName)) return;
  if (FFile) {
    FFile->Close();
    FFile.reset();
    TDbFileIdentity id;
    if (name != FName && Database.Identity(id) && OwnerOf(FName, id.Inode, Mark, &Database) == TOwner::ThisFile)
      ::unlink(FName.c_str());
  }
  // An undo file under the name that names another database file holds a commit of that file cut
  // short: making this one's would destroy it.
  TDbFileIdentity self;
  if (Database.Identity(self) && OwnerOf(name, self.Inode, Mark, &Database) == TOwner::AnotherFile)
    throw EABSException(20340,
                        "Cannot write the undo file '%s': it holds a commit of another database file that was cut "
                        "short. Put that database file back under this name to have the commit undone, or remove "
                        "the undo file",
                        {name});
  FFile = OpenOwnUndoFile(name);
  FName = name;
}

void TVelqorimCommitJournal::Whole() {
  End();
  if (FFile) MarkWhole(*FFile, FName, FNonce);
}

void TVelqorimCommitJournal::Append(const void* Buffer, int64_t Count) {
  int64_t done = 0;
  int rc = FFile->Write(Buffer, Count, FEnd, done);
  if (rc == 0 && done != Count) rc = ENOSPC;
  if (rc != 0) {
    FHadWriteError = true;
    UndoFileError(20341, FName, rc);
  }
  FEnd += Count;
}

void TVelqorimCommitJournal::Sync() {
  if (!FSync || FFile->Sync(true) == 0) return;
  FHadWriteError = true;
  UndoFileError(20341, FName, EIO);
}

void TVelqorimCommitJournal::Begin(TVelqorimDatabaseFile& Database, int64_t HeaderOffset, int64_t FirstPageOffset,
                                   int PageSize, int32_t Counter, uint64_t Mark, bool Sync) {
  try {
    Open(Database, Mark);
  } catch (...) {
    FHadWriteError = true;
    throw;
  }
  TDbFileIdentity id;
  if (!Database.Identity(id)) id.Inode = 0;
  FDatabase = &Database;
  FHeaderOffset = HeaderOffset;
  FFirstPageOffset = FirstPageOffset;
  FPageSize = PageSize;
  FOriginalSize = Database.GetSize();
  FNonce = NewNonce();
  FSync = Sync;
  FPrepared = false;
  FSaved.clear();
  FEnd = 0;
  THead head{};
  std::memcpy(head.Magic, Magic, sizeof Magic);
  head.Nonce = FNonce;
  head.Counter = Counter;
  head.PageSize = PageSize;
  head.HeaderOffset = HeaderOffset;
  head.OriginalSize = FOriginalSize;
  head.Inode = id.Inode;
  head.CRC = HeadCRC(head);
  Append(&head, sizeof head);
}

void TVelqorimCommitJournal::SaveUnit(int64_t Position, int64_t Count) {
  if (!FSaved.insert(Position).second) return;
  // Bytes past the old end go when the old size comes back.
  Count = std::min(Count, FOriginalSize - Position);
  if (Count <= 0) return;
  std::vector<uint8_t> record(sizeof(TRecordHead) + static_cast<size_t>(Count));
  uint8_t* data = record.data() + sizeof(TRecordHead);
  FDatabase->ReadBuffer(data, Count, Position, 20342);
  TRecordHead head{FNonce, Position, static_cast<int32_t>(Count), 0};
  head.CRC = RecordCRC(head, data);
  std::memcpy(record.data(), &head, sizeof head);
  Append(record.data(), static_cast<int64_t>(record.size()));
  if (FPrepared) Sync();
}

// The units a write touches: the file header, single bytes before the first
// page, or whole pages.
template <class Unit>
static void ForEachUnit(int64_t Position, int64_t Count, int64_t HeaderOffset, int64_t FirstPageOffset,
                        int PageSize, Unit&& Do) {
  const int64_t end = Position + Count;
  for (int64_t p = Position; p < std::min(end, FirstPageOffset);) {
    if (p >= HeaderOffset && p < HeaderOffset + int64_t{sizeof(TVelqorimDBHeader)}) {
      Do(HeaderOffset, int64_t{sizeof(TVelqorimDBHeader)});
      p = HeaderOffset + int64_t{sizeof(TVelqorimDBHeader)};
    } else {
      Do(p, 1);
      ++p;
    }
  }
  if (end <= FirstPageOffset) return;
  const int64_t first = (std::max(Position, FirstPageOffset) - FirstPageOffset) / PageSize;
  const int64_t last = (end - 1 - FirstPageOffset) / PageSize;
  for (int64_t page = first; page <= last; ++page) Do(FirstPageOffset + page * PageSize, int64_t{PageSize});
}

void TVelqorimCommitJournal::Save(int64_t Position, int64_t Count) {
  if (FDatabase == nullptr || Count <= 0) return;
  ForEachUnit(Position, Count, FHeaderOffset, FFirstPageOffset, FPageSize,
              [this](int64_t At, int64_t Bytes) { SaveUnit(At, Bytes); });
}

void TVelqorimCommitJournal::Skip(int64_t Position, int64_t Count) {
  if (FDatabase == nullptr || Count <= 0) return;
  ForEachUnit(Position, Count, FHeaderOffset, FFirstPageOffset, FPageSize,
              [this](int64_t At, int64_t) { FSaved.insert(At); });
}

void TVelqorimCommitJournal::Prepare() {
  Sync();
  FPrepared = true;
}

bool TVelqorimCommitJournal::Undo(TVelqorimDatabaseFile& Database, int64_t HeaderOffset, int32_t Counter,
                                  uint64_t Mark, bool Sync) {
  THead head{};
  int64_t first = 0;
  auto file = OpenUndoFile(Database, HeaderOffset, Counter, Mark, head, first);
  if (!file) return false;
  struct TSaved {
    int64_t Position;
    std::vector<uint8_t> Data;
  };
  std::vector<TSaved> saved;
  int64_t size = 0;
  file->GetSize(size);
  for (int64_t at = first; at + int64_t{sizeof(TRecordHead)} <= size;) {
    TRecordHead r{};
    if (!ReadAll(*file, &r, sizeof r, at) || r.Nonce != head.Nonce || r.Count <= 0 || r.Position < 0 ||
        r.Count > size - at - int64_t{sizeof r})
      break;
    std::vector<uint8_t> data(static_cast<size_t>(r.Count));
    if (!ReadAll(*file, data.data(), r.Count, at + int64_t{sizeof r}) || RecordCRC(r, data.data()) != r.CRC) break;
    saved.push_back({r.Position, std::move(data)});
    at += int64_t{sizeof r} + r.Count;
  }
  file->Close();
  // The header that says "writing" goes back last, once everything else is
  // back on stable storage: a process that dies while undoing (or a write
  // that lands half) leaves the commit to undo again, and undoing it again
  // writes the same pages.
  const auto header = std::stable_partition(saved.begin(), saved.end(),
                                            [&](const TSaved& s) { return s.Position != HeaderOffset; });
  if (Database.GetSize() != head.OriginalSize) Database.SetSize(head.OriginalSize);
  for (auto s = saved.begin(); s != saved.end(); ++s) {
    if (s == header && Sync) Database.FlushFileBuffers();
    if (s->Position > HeaderOffset && s->Data.size() == static_cast<size_t>(head.PageSize))
      RestampUndonePage(Database, s->Position, s->Data);
    // The header put back keeps the undone commit's mark: the undo file under its name stays the file's
    // own, and a header write that lands half changes no byte of the mark.
    if (s->Position == HeaderOffset && s->Data.size() == sizeof(TVelqorimDBHeader))
      std::memcpy(s->Data.data() + offsetof(TVelqorimDBHeader, UndoMark), &head.Nonce, sizeof head.Nonce);
    Database.WriteBuffer(s->Data.data(), static_cast<int64_t>(s->Data.size()), s->Position, 20343);
  }
  if (Sync) Database.FlushFileBuffers();
  // The header is back: the undo file holds nothing another file under its name must keep.
  if (const String name = NameFor(Database); file->Open(name, false, false) == 0) {
    MarkWhole(*file, name, head.Nonce);
    file->Close();
  }
  return true;
}

bool TVelqorimCommitJournal::Pending(TVelqorimDatabaseFile& Database, int64_t HeaderOffset, int32_t Counter,
                                     uint64_t Mark) {
  THead head{};
  int64_t first = 0;
  auto file = OpenUndoFile(Database, HeaderOffset, Counter, Mark, head, first);
  if (file) file->Close();
  return file != nullptr;
}

void TVelqorimCommitJournal::Remove(TVelqorimDatabaseFile& Database, uint64_t Mark) {
  const String name = NameFor(Database);
  TDbFileIdentity id;
  if (name.empty() || !Database.Identity(id) || OwnerOf(name, id.Inode, Mark, &Database) == TOwner::AnotherFile)
    return;
  ::unlink(name.c_str());
}

void TVelqorimCommitJournal::RemoveUndoFileOf(const String& DatabaseFile, uint64_t Inode) {
  const String name = DatabaseFile + ".undo";
  if (OwnerOf(name, Inode, 0) != TOwner::AnotherFile) ::unlink(name.c_str());
}

void TVelqorimCommitJournal::RemoveOfReplaced(const String& DatabaseFileName) {
  const String resolved = ResolvedDbFileName(DatabaseFileName);
  struct stat st {};
  if (::stat(resolved.c_str(), &st) == 0) RemoveUndoFileOf(resolved, st.st_ino);
}

String TVelqorimCommitJournal::NameBeside(const String& Name, const String& Kind, bool Fixed) {
  return FolderOf(Name) + "/." + Kind + (Fixed ? String() : "-" + std::to_string(NewNonce())) + ".new";
}

void TVelqorimCommitJournal::PutInPlace(const String& NewFile, const String& Target, bool TargetHeld) {
  TVelqorimDatabaseFile guard;
  struct stat replaced {};
  const bool replaces = ::lstat(Target.c_str(), &replaced) == 0;
  if (replaces && !TargetHeld) guard.OpenFile(Target, amReadOnly, smExclusive);
  // The replaced file's own undo file holds nothing the new file needs: marked whole, it can no longer
  // read as another file's cut commit to the new file. Its own undo is not skipped for that, should the
  // rename be refused.
  const String undo = Target + ".undo";
  if (replaces && OwnerOf(undo, replaced.st_ino, 0) == TOwner::ThisFile) {
    auto file = NewDbFile();
    THead head{};
    int64_t at = 0;
    if (file->Open(undo, false, false) == 0 && ReadHead(*file, head, at)) MarkWhole(*file, undo, head.Nonce);
    file->Close();
  }
  TVelqorimDatabaseFile made;
  made.OpenFile(NewFile, amReadWrite, smExclusive);
  made.FlushFileBuffers();
  made.CloseFile();
  try {
    TVelqorimDatabaseFile::RenameFile(NewFile, Target);
  } catch (const EABSException& E) {
    // Renamed, its folder's sync refused: the name is the new file's all the same.
    if (E.NativeError == 30379 && replaces) RemoveUndoFileOf(Target, replaced.st_ino);
    throw;
  }
  if (replaces) RemoveUndoFileOf(Target, replaced.st_ino);
}

TVelqorimFolderTurn::TVelqorimFolderTurn(const String& Folder) {
  const int handle = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) return;
  int rc = 0;
  const bool had = RetryOperation(RetryConfig().ShortLockTryCount, RetryConfig().ShortLockDelayMS, [&] {
    rc = ::flock(handle, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    return rc != EWOULDBLOCK && rc != EINTR;
  });
  if (had && rc == 0) {
    FHandle = handle;
    return;
  }
  ::close(handle);
  if (!had)
    throw EABSException(30361,
                        "Cannot create file in folder '%s': another process kept making a database file there",
                        {Folder});
}

TVelqorimFolderTurn::~TVelqorimFolderTurn() {
  if (FHandle >= 0) ::close(FHandle);  // lets go of the lock
}

void TVelqorimCommitJournal::RemoveMade(const String& DatabaseFileName, uint64_t Inode) {
  struct stat named {};
  if (DatabaseFileName.empty() || ::lstat(DatabaseFileName.c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
      named.st_ino != Inode)
    return;
  RemoveOfReplaced(DatabaseFileName);
  ::unlink(DatabaseFileName.c_str());
}
