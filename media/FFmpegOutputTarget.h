#pragma once
// The local file a task writes its output to, and the rules that keep what
// the user already had on disk:
// - Preparing the output reserves its name: a missing file is created empty
//   (so that name choosers and other tasks see it taken); an existing one is
//   left untouched. A prepared target holds no descriptor, so a queue of
//   thousands of tasks waits under the usual open-file limit.
// - From the moment its task starts until it commits or is given up, the
//   target holds the file at its name (the reservation or the old file) open
//   and locked (flock, exclusive), its folder open and, while it writes, its
//   temporary file. A name whose file another task or process holds that way
//   is never taken as an old file to replace; neither is a file that another
//   program put at the name after the task was prepared (another file, or a
//   reservation somebody wrote into). The target takes the next free
//   numbered name instead, and says so. A lock goes with the process that
//   held it, so a reservation a crashed program left behind is an old file
//   again. Where the file system cannot lock (only "held by another" counts
//   as held), the target says so once and goes on without that guard.
// - A regular file is written under a temporary name in its own folder and
//   renamed over the target only when the run ends normally or is stopped by
//   the user, and only when at least one packet was written into it: a run
//   that wrote none leaves an old file as it was and a new name free. A run
//   stopped because the program ends leaves an old file as it was and keeps
//   what it converted beside it, under the next free numbered name. The
//   rename replaces only the file the task took at the name (the old file,
//   or its reservation while still empty; known by device and inode): a file
//   another program put there meanwhile is kept, and the output goes to the
//   next free numbered name, said in the notes. Renames and removals go through the folder's descriptor, so a folder
//   renamed during the run ends with the output in it or with nothing of the
//   task left behind. A folder removed during the run is noticed by a packet
//   written (they look at most every tenth of a second) or at the commit:
//   nothing is kept, and the task fails saying so, naming no file that is
//   not there. The temporary is hidden
//   and named after the target, shortened where that name would pass the
//   folder's name limit, and the muxer opens it through its own descriptor,
//   so that no path limit applies.
//   A new output gets the permissions of any new file (0666 less the umask);
//   a replacement those of the file it replaces, its set-user-ID (set-group-
//   ID) bit only where the replacement has that file's owner (group), given
//   at the commit, since the writes of a user who may not keep them clear them.
//   A temporary deleted or replaced by another program during the run is
//   noticed the same way (and at the commit, up to the rename's own moment):
//   the task fails saying so, an old file stays as it was. The rename
//   trades the two names' files in one step and checks both, so that only
//   the result replaces, and only the file taken; where the file system
//   cannot, it renames and checks after.
//   The replacement gets the old file's group too where the user may give it
//   (a member of that group, or root).
// - Anything else (devices, FIFOs) is written in place. A FIFO is opened
//   once a program reads from it; until then the task waits, and a stop or
//   the write time-out ends the wait. Another conversion writing the same
//   FIFO is told by a write lock on its end, which only a writer can hold:
//   a program reading it is never taken for one, whatever it locks. A name
//   prepared as a device or FIFO that holds a regular file or nothing when
//   the task starts, or when it opens the FIFO once a reader came, is an
//   output like any other.
// - Numbered names follow one rule wherever one is taken: the first
//   NumberedName at which nothing is, not even a symbolic link. Every name
//   the target makes (numbered names, the temporary) is kept within its
//   folder's name limit, shortened before what it adds and never inside a
//   UTF-8 character; every "too long" it reports names the name or the path
//   that is too long.
// - Nothing is ever removed but the temporary file and the empty reservation
//   that this target itself created, and only while they are still what it
//   created, and the file the result replaced, traded to the temporary's
//   name by the rename.
// Outputs that are not local files (other protocols, caller streams) have
// no target: they are written where they are told. A format whose muxer
// opens its own files (picture files, picture sequences, segments, lists)
// has no target of the output's; each file its muxer opens is written
// through a target of its own instead (TMuxerFiles, below).
//
// Threads: the task's thread prepares, writes and commits; Refers, Kind,
// Path and Name may be asked from any thread (another encoder choosing its
// names) while the task takes another name.
// Design: docs/media-engine.md §10.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/FFmpegFifo.h"
#include "platform/rtl/SysUtils.h"

class TOutputTarget {
 public:
  enum class TKind { Replace, InPlace };

  TOutputTarget() = default;
  TOutputTarget(const TOutputTarget&) = delete;
  TOutputTarget& operator=(const TOutputTarget&) = delete;
  // Removes the temporary file and this target's own reservation unless the
  // output was committed.
  ~TOutputTarget();

  // Checks and reserves Path (a file-system path). NoOverwrite ("-n") refuses
  // an existing file. When another task or process holds Path, the first free
  // NumberedName of it is reserved instead (Name() tells which). 0, or a
  // negative library code with Error set.
  int Prepare(const String& Path, bool NoOverwrite, String& Error);
  // Takes the prepared name for writing (see the rules above; Name() tells
  // the name taken) and opens the way for the muxer: WriteName is the
  // temporary file (Replace), the target itself (InPlace) or, for a FIFO,
  // the "pipe:" name of the target's own descriptor once a program reads
  // from it (Wait is asked meanwhile). An existing file other than the
  // reservation is refused under NoOverwrite. 0, or a negative code with
  // Error set (AVERROR_EXIT when the wait was ended).
  int BeginWrite(bool NoOverwrite, String& WriteName, String& Error, const TFifoWait& Wait);
  // The muxer has taken a packet and written up to Position of the temporary
  // file (-1: unknown). Every few megabytes a thread of the target's own syncs
  // what was written, so that the muxer never waits for the disk and the sync
  // before the rename finds only the last megabytes left to do. 0, or a
  // negative code with Error set once the folder written into was removed,
  // or the temporary file deleted or replaced by another file (looked at
  // every tenth of a second at most; always at the commit): nothing written
  // there can be kept, and the task should end at once.
  int Written(int64_t Position, String& Error);
  // Syncs the finished temporary file, renames it over the target and syncs
  // the folder (nothing to do in place). Call after the muxer closed the
  // file. With KeepOld, an old file at the name stays as it was and the
  // output takes the next free numbered name beside it (Name() tells which).
  // 0, or a negative code with Error set: a file that could not be synced
  // is not renamed (the target keeps what it had, the temporary file is
  // removed with the target); one that could not be renamed stays where it
  // is. Without a packet written nothing is committed: the temporary file
  // and the reservation are removed at once, an old file stays. In a folder
  // removed meanwhile, or of a temporary deleted or replaced meanwhile,
  // nothing is kept, and Error says so.
  int Commit(String& Error, bool KeepOld = false);
  // Whether a packet was written (Written was called).
  bool Wrote() const { return FWrote; }

  // What the task's log should say about the target (another name taken, a
  // file system that cannot lock, a folder moved meanwhile), oldest first;
  // each is given once.
  std::vector<String> TakeNotes();
  // " (...)" telling that the output's folder was moved or removed since the
  // task started writing, or "": what a failure message of the output adds.
  String FolderMovedText() const;
  // The folder written into has no name left (removed, with the temporary
  // file in it): nothing can be kept. Its message names the folder and the
  // output's name, no file that would not be there.
  bool FolderRemoved() const;
  String FolderRemovedText() const;
  // The temporary file is no longer at its name (deleted), or another file
  // is there in its place: nothing written can be kept. Its message names the
  // temporary, says that what was converted is lost (and that another's file
  // is left under the temporary's name) and what became of the output's
  // name: an old file not replaced (said only while it is there), or
  // nothing written to it. A temporary another program renamed over the
  // output's name is removed from there (it is unfinished, and the old file
  // went with that rename), and the message says so.
  // OverOutput: another file in the temporary's place went over the output
  // (only where the file system cannot trade two names in one step).
  enum class TTemporaryLoss { None, Deleted, Replaced, OverOutput };
  TTemporaryLoss TemporaryLost() const;
  String TemporaryLostText(TTemporaryLoss Loss);

  // Whether Path names this target: the same file (device and inode) or the
  // same resolved path.
  bool Refers(const String& Path) const;
  TKind Kind() const { return FKind.load(); }
  String Path() const;
  // The name the target took, spelled as Prepare was given it: its Path, or
  // a numbered name beside it when that one was held.
  String Name() const;
  bool Reserved() const { return FReserved; }
  // Removes the temporary file and this target's own empty reservation unless
  // the output was committed, and closes what the target holds: what freeing
  // it does, for an owner that may never be freed. Safe to repeat; never while
  // a run writes through the target.
  void Abandon();

  // The N-th (from 1) alternative of Name in its folder: the last "_(new)" or
  // "_(new_K)" of the file name becomes "_(new_N)"; a name without one gets
  // "_(new_N)" before its extension.
  static String NumberedName(const String& Name, int N);

  // Path resolved through symbolic links; for a missing file, its folder is
  // resolved and the name appended.
  static String ResolvePath(const String& Path);
  // The file-system path of a library URL of the "file" protocol, or "" for
  // any other protocol.
  static String LocalPath(const char* LibName);
  // For the benchmarks that set what the syncs cost against a run without
  // them: skips them all in this process (the file's while it is written and
  // before its rename, its folder's after). The program never calls it; its
  // outputs are always synced.
  static void SkipSyncsToMeasure(bool Skip);

 private:
  // One attempt at Path (Prepare's steps for one name): 0 taken, 1 held by
  // another task or process, 2 to be tried again (the name changed
  // meanwhile), or a negative code with Error set.
  int TakeName(const String& Path, bool NoOverwrite, String& Error);
  // Prepare's way when the name given is held: the first free numbered name
  // reserved (said in the notes). 0, or a negative code with Error set.
  int PrepareNumbered(String& Error);
  void KeepFolderIdentity();
  // The folder numbered names of the name given go to (resolved).
  String NumberedFolder() const;
  // Makes NumberedFolder the folder held (FFolder, FDirFd and its identity)
  // where it is not yet, handing the descriptor of the one held before to
  // Left (else -1). 0, or a negative code with nothing changed.
  int HoldNumberedFolder(int& Left);
  // Creates Leaf new (O_EXCL) in the folder open as Dir (Leaf a path of its
  // own with AT_FDCWD) and locks it. 0: Fd open (locked, or not lockable on
  // its file system) and St describing the file. 1: another process locked
  // the file between its creation and this lock, so it is theirs (Fd
  // closed). Or a negative code, nothing of it left: AVERROR(EEXIST) when
  // anything is at the name.
  int CreateLocked(int Dir, const String& Leaf, int& Fd, struct stat& St);
  // The one rule for the next free numbered name of the name given, wherever
  // one is wanted: the first NumberedName (kept within the folder's name
  // limit) in the folder open as Dir that could be created new there (and,
  // with Locked, locked: see CreateLocked).
  // Anything at a name takes it, a symbolic link whether it leads somewhere
  // or not included. 0 with Fd open, Name the numbered name and St
  // describing the file; or a negative code (AVERROR(EEXIST) when all are taken).
  int CreateNumbered(int Dir, bool Locked, int& Fd, String& Name, struct stat& St);
  // BeginWrite's steps for the file system's names: the prepared name, or
  // the next free numbered one (the folder held from here on).
  int Claim(bool NoOverwrite, String& Error);
  int ClaimPrepared(bool NoOverwrite, String& Error);
  int ClaimNumbered(String& Error);
  // The note that the name given was taken, by FClaimReason, and Taken is written.
  String TakenText(const String& Given, const String& Taken) const;
  // The prepared folder is no longer at FFolder: its path now when it was
  // found near where it was (see FindMovedFolder), or "". Its empty
  // reservation, found there, is removed; the reservation is given up
  // either way.
  String LetGoOfMovedFolder();
  // Waits until a program reads from the FIFO, then holds it open for
  // writing: 0, 1 when a regular file or nothing took the FIFO's place
  // meanwhile, or a negative code with Error set.
  int OpenFifo(String& WriteName, String& Error, const TFifoWait& Wait);
  // The name prepared as a device or FIFO holds a regular file or nothing.
  void NoLongerInPlace();
  int CreateTemporary(String& Error);
  // The name the muxer opens the temporary file by.
  String TemporaryWriteName() const;
  // Commit's way when the file at the name is not to be replaced (the
  // program ends, or another program put its file there): the result goes to
  // the next free numbered name beside the name given, and the notes say why.
  int KeepBeside(String& Error, bool ProgramEnds);
  // Renames the temporary (in the folder open as From) to Leaf in the target's
  // folder, over what is there only while it is the regular file (Dev, Ino)
  // this target took: with EmptyOnly while nothing was written into it, with
  // Claimed while its size and times are still those the claim saw (nobody
  // wrote into it in place); to a free name only while it is free. Where the
  // file system allows, the two names trade their files in one step and each
  // is then checked, so that only the result moves, and only over the file
  // taken (which is removed from the temporary's name). The temporary's
  // descriptor must still be open. 0 moved, 1 another file is at the name
  // or another's data in it, 2 the file under the temporary's name is not
  // the result (deleted, or another's put there; nothing moved), 3 the file
  // system could only rename, and another's file under the temporary's name
  // went over the output; or a negative code.
  int MoveTemporaryTo(int From, const String& Leaf, dev_t Dev, ino_t Ino, bool EmptyOnly,
                      const struct stat* Claimed = nullptr);
  // Locks the file open as Fd (non-blocking): 0 locked, or not lockable on
  // its file system (noted once); 1 held by another.
  int Lock(int Fd);
  // The FIFO's guard against another conversion writing it: a write lock on
  // its end, which only a descriptor open for writing can hold (another
  // conversion's, or a program's that opened it to read and write). 0 locked
  // (or not lockable: noted), 1 held by another writer, 2 locked only by
  // readers, so that this one writes without the guard (noted).
  int LockFifo(int Fd);
  // Commit's end when the temporary is lost: Error says how (or that the
  // folder went), nothing of the task is left. AVERROR(ENOENT).
  int FailLost(TTemporaryLoss Loss, String& Error);
  void NoteCannotLock(int Code);
  void NoteModeNotKept(int Code);
  void CloseHandles();
  void SetNames(const String& ResolvedPath, const String& Name);
  void Note(String Text) { FNotes.push_back(std::move(Text)); }
  // The syncing thread's loop, and its end (joined; safe to repeat).
  void SyncWhileWritten();
  void StopSyncing();

  std::atomic<TKind> FKind{TKind::Replace};
  mutable std::mutex FNameLock;  // FPath, FName, FDev, FIno
  String FPath;    // resolved
  String FName;    // as given (or numbered)
  dev_t FDev = 0;  // of the file at FPath when prepared (the reservation or the old file)
  ino_t FIno = 0;
  off_t FClaimedSize = 0;  // the old file to replace, as the claim saw it
  timespec FClaimedModified{}, FClaimedChanged{};
  String FGiven;   // as Prepare was given it: numbered names count from here
  String FFolder;  // resolved folder of FPath, open as FDirFd while the task writes
  String FTemp;    // leaf name in FFolder, while writing (Replace)
  bool FReserved = false;
  bool FCommitted = false;
  bool FLockNoted = false;
  // Why the name given was given up (when prepared or when the task started).
  enum class TClaimReason { Held, Replaced, Link, Folder } FClaimReason = TClaimReason::Held;
  dev_t FTempDev = 0;
  ino_t FTempIno = 0;
  dev_t FDirDev = 0;  // FFolder when prepared, then FDirFd's
  ino_t FDirIno = 0;
  int FDirFd = -1;
  int FTempFd = -1;        // the temporary file
  int FLockFd = -1;        // the file at FPath, locked while this target holds it
  TOwnedDescriptor FFifo;       // a FIFO written in place, through its "pipe:" name
  bool FWrote = false;     // a packet was written
  mode_t FKeptMode = 0;    // a replacement's mode, the old file's, given whole at the commit
  int64_t FSyncAsked = 0;  // the muxer's thread asked for a sync up to here
  // The last look at the folder and the temporary by a packet written (µs of CoarseMicroseconds).
  int64_t FLookedAt = 0;
  std::vector<String> FNotes;

  std::thread FSyncer;  // started with the first sync asked for
  std::mutex FSyncLock;
  std::condition_variable FSyncWake;
  // Under FSyncLock: these three.
  int64_t FSyncWanted = 0;
  bool FSyncStop = false;
  int FSyncError = 0;  // errno of the first failed sync: the file is not whole
};

struct AVDictionary;
struct AVFormatContext;
struct AVIOContext;

// The files a muxer opens itself (AVFMT_NOFILE formats: a picture file
// rewritten with each picture, numbered pictures, segments and their lists).
// It takes over the opening and the closing of the muxer's files (its
// context's io_open and io_close2, which the muxer passes on to contexts it
// nests, with the same opaque). Each local file that is a regular file or
// not there yet is written as any output is, through a TOutputTarget of its
// own: to a hidden temporary beside it, renamed over the name when the muxer
// closes it whole, never with -n's refusal (a picture file rewritten with
// each picture is this task's own). A write that failed or was stopped
// leaves the old file as it was and no temporary. A file the muxer reads
// back while it writes it (a moved index) is read from what it wrote.
// Everything else (devices, FIFOs, other protocols, other files opened for
// reading) takes the library's own open and close.
//
// Threads: the muxer's (a nesting muxer may write on a thread of its own);
// Failure from any thread.
class TMuxerFiles {
 public:
  struct THooks {
    // Whether a file closed now keeps an old file as it is (the program ends).
    std::function<bool()> KeepOld;
    // A line for the task's log (another name taken, a permission not kept).
    std::function<void(const String&)> Note;
  };

  // Takes over Context's opening and closing of files. The object must live
  // until the context is freed: the library closes files still open then.
  static std::shared_ptr<TMuxerFiles> Attach(AVFormatContext* Context, THooks Hooks);
  TMuxerFiles(const TMuxerFiles&) = delete;
  TMuxerFiles& operator=(const TMuxerFiles&) = delete;
  // Files still open (the muxer never closed them) are given up: their
  // temporaries and reservations go, old files stay.
  ~TMuxerFiles();

  // The first failure of a file (its open, its write or its commit), worded
  // for the task's end message, or "".
  String Failure() const;
  // The run has come to its end: files the muxer closes from now on (its
  // trailer, its freeing) wait for EndHeld instead of replacing their old
  // files, as the task's own outputs wait for the task's end.
  void HoldCloses();
  // Replaces the old files by the files that waited (Commit: the output got
  // packets and the task did not fail), or gives them up (old files stay,
  // temporaries and reservations go). 0, or a negative code with Error set.
  int EndHeld(bool Commit, String& Error);

 private:
  explicit TMuxerFiles(THooks Hooks) : FHooks(std::move(Hooks)) {}
  static int Open(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options);
  static int Close(AVFormatContext* s, AVIOContext* pb);
  int OpenFile(AVFormatContext* s, AVIOContext** pb, const String& Path, int Flags, AVDictionary** options);
  int CloseFile(AVFormatContext* s, AVIOContext* pb, std::unique_ptr<TOutputTarget> Target);
  void Fail(const String& Text);
  void TellNotes(TOutputTarget& Target);
  // Replaces the old file by a closed target and tells its notes.
  int CommitTarget(TOutputTarget& Target, String& Error);
  // The name a file open for writing at Path is written under, or "".
  String WrittenAs(const String& Path) const;

  THooks FHooks;
  int (*FLibraryOpen)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;
  int (*FLibraryClose)(AVFormatContext*, AVIOContext*) = nullptr;
  // A file being written: its target, the path the muxer gave and the name
  // the muxer writes it under.
  struct TOpenFile {
    std::unique_ptr<TOutputTarget> Target;
    String Path, WriteName;
  };
  mutable std::mutex FLock;  // the members below
  std::map<const AVIOContext*, TOpenFile> FOpen;
  String FFailure;
  // A path whose name was held at its first open (another task's, a dangling
  // link): the numbered name that open took, which its later opens (a
  // picture rewritten with each picture) write again.
  std::map<String, String> FNumbered;
  bool FHolding = false;
  std::vector<std::unique_ptr<TOutputTarget>> FHeld;
};
