#pragma once
// A disk that fills up under the engine: every database file it opens (the
// undo file included) is a TFullDiskFile, which refuses writes and growth with
// ENOSPC while the disk is full (or, as a file system does, only the writes
// that need new room: OverwritesFit), and syncs with EIO once they fail; reads
// go on.

#include <algorithm>
#include <cerrno>
#include <memory>

#include "db/storage/VelqorimDbFile.h"

namespace fulldisk {

// The state of the disk, shared by every file of the process.
struct TDiskSpace {
  bool Full = false;
  // When 0 or more: this many more writes (size changes count) go through,
  // then the disk is full.
  int WritesBeforeFull = -1;
  // The next this many writes are refused (the disk had no room for them),
  // those after them go through again.
  int RefusedWrites = 0;
  // When above 0: once full, the disk stays full for this many writes only,
  // then has room again (another program freed space).
  int FullFor = -1;
  // When set, room is what a file system gives: a full disk still takes
  // writes over bytes a file already holds and grows a file's size without
  // giving it room (sparse); only writing bytes it does not hold yet is
  // refused. When clear, a full disk refuses every write and growth.
  bool OverwritesFit = false;
  // What a refused write answers: ENOSPC, or EIO for a disk that fails.
  int WriteError = ENOSPC;

  // When set, a sync counts as a write and is refused as one (WriteError) once
  // the disk is full: a disk that fails, or a volume that fills, refuses the
  // write-back of what it took before as it refuses new writes.
  bool SyncsAreWrites = false;
  // The writes, growths and (with SyncsAreWrites) syncs counted so far.
  int Counted = 0;

  // When 0 or more: this many more syncs go through, then every sync fails
  // (EIO) until SyncFails is cleared.
  int SyncsBeforeFailure = -1;
  bool SyncFails = false;

  bool RefusesSync() {
    if (SyncsBeforeFailure == 0) {
      SyncsBeforeFailure = -1;
      SyncFails = true;
    }
    if (SyncsBeforeFailure > 0) --SyncsBeforeFailure;
    return SyncFails;
  }

  // Counts one write or growth; whether the disk refuses it.
  bool Refuses() {
    ++Counted;
    if (WritesBeforeFull == 0) {
      WritesBeforeFull = -1;
      Full = true;
    }
    if (WritesBeforeFull > 0) --WritesBeforeFull;
    if (!Full && RefusedWrites > 0) {
      --RefusedWrites;
      return true;
    }
    if (Full && FullFor > 0 && --FullFor == 0) {
      Full = false;
      FullFor = -1;
      return true;
    }
    return Full;
  }
};

class TFullDiskFile : public FaultyDbFile {
 public:
  explicit TFullDiskFile(std::shared_ptr<TDiskSpace> Space) : FSpace(std::move(Space)) {}
  int Write(const void* Buffer, int64_t Count, int64_t Position, int64_t& Done) override {
    Done = 0;
    const bool fits = FSpace->OverwritesFit && Position + Count <= Held();
    if (FSpace->Refuses() && !fits) return FSpace->WriteError;
    const int rc = FaultyDbFile::Write(Buffer, Count, Position, Done);
    if (rc == 0) FHeld = std::max(Held(), Position + Done);
    return rc;
  }
  int Sync(bool DataOnly) override {
    if (FSpace->SyncsAreWrites && FSpace->Refuses()) return FSpace->WriteError;
    return FSpace->RefusesSync() ? EIO : FaultyDbFile::Sync(DataOnly);
  }
  int SetSize(int64_t Size) override {
    int64_t now = 0;
    if ((GetSize(now) != 0 || Size > now) && FSpace->Refuses() && !FSpace->OverwritesFit) return ENOSPC;
    const int64_t held = Held();
    const int rc = FaultyDbFile::SetSize(Size);
    if (rc == 0) FHeld = std::min(held, Size);
    return rc;
  }

 private:
  // The bytes of the file that have room on the disk: those it held when
  // first seen, and those written since (growth by a size change has none).
  int64_t Held() {
    if (FHeld < 0 && GetSize(FHeld) != 0) FHeld = 0;
    return FHeld;
  }
  std::shared_ptr<TDiskSpace> FSpace;
  int64_t FHeld = -1;
};

// Installs TFullDiskFile for every database file opened meanwhile.
struct TFullDisk {
  TFullDisk() {
    SetDbFileFactory([space = Space] { return std::make_unique<TFullDiskFile>(space); });
  }
  ~TFullDisk() { SetDbFileFactory(nullptr); }
  TFullDisk(const TFullDisk&) = delete;
  TFullDisk& operator=(const TFullDisk&) = delete;
  std::shared_ptr<TDiskSpace> Space = std::make_shared<TDiskSpace>();
};

}  // namespace fulldisk
