// Database file maintenance: compact, repair, password and settings changes.
// Each copies every table into a new file beside its target (the path the
// target's name leads to, followed by ".tmp"), syncs it and renames it over
// that path. The source is held exclusively from before its first read until
// after the rename, so no other process writes into it what the rename would
// drop; one that has it open refuses the operation (30364). The old file is
// never deleted first, so a failure or a crash at any point leaves it whole; a
// failed operation removes its partly written file.

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "db/sql/VelqorimDatabase.h"
#include "db/sql/VelqorimTable.h"
#include "db/storage/VelqorimDbFile.h"
#include "db/storage/VelqorimDiskDatabase.h"
#include "db/storage/VelqorimDiskEngine.h"
#include "db/storage/VelqorimDiskJournal.h"
#include "db/support/DAZExcept.h"
#include "db/support/DAZRandom.h"

struct TVelqorimDatabase::TMaintenance {
  const char* Text;  // the wait form's
  const TNotifyEvent& Before;
  const TVelqorimProgressEvent& Progress;
  const TNotifyEvent& After;
};

namespace {

TVelqorimDiskPageManager* DiskPagesOf(TVelqorimBaseSession* Handle) {
  auto* Local = dynamic_cast<TVelqorimLocalSession*>(Handle);
  TVelqorimDiskDatabaseData* Disk = Local != nullptr ? Local->DiskDatabase() : nullptr;
  return Disk != nullptr ? Disk->DiskPageManager() : nullptr;
}

// A database data of this process already has the file (FileName is resolved) through a session other
// than Own: an exclusive open would only join it, so the file could change under the copy. The file is
// told by what it is (device and inode), not by its name: another name of it (a hard link) is the same.
bool IsOpenInProcess(const String& FileName, const TVelqorimBaseSession* Own) {
  if (DatabaseDataList == nullptr) return false;
  struct stat Named {};
  const bool Exists = ::stat(FileName.c_str(), &Named) == 0;
  auto IsTheFile = [&](const String& Name) {
    struct stat Other {};
    return Exists && ::stat(Name.c_str(), &Other) == 0 && Other.st_dev == Named.st_dev && Other.st_ino == Named.st_ino;
  };
  TVelqorimLockGuard<TVelqorimDatabaseDataList> Lock(*DatabaseDataList);
  for (int i = 0; i < DatabaseDataList->Count(); ++i) {
    const TVelqorimDatabaseData* Data = DatabaseDataList->Get(i);
    const String& Name = Data->DatabaseName;
    if (Name == "MEMORY" || Name == "TEMP" || (ResolvedDbFileName(Name) != FileName && !IsTheFile(Name))) continue;
    if (Own == nullptr || std::any_of(Data->SessionList.begin(), Data->SessionList.end(),
                                      [&](const TVelqorimBaseSession* S) { return S != Own; }))
      return true;
  }
  return false;
}

[[noreturn]] void FileError(int rc, const String& FileName) {
  throw EABSException(30379, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                      {FileName, rc, std::system_category().message(rc)});
}

void CheckFreeSpace(const String& NewFile, const String& OldFile) {
  struct stat Old{};
  if (::stat(OldFile.c_str(), &Old) != 0) return;  // opening reports a missing file
  struct statvfs Drive{};
  if (::statvfs(FolderOf(NewFile).c_str(), &Drive) != 0) return;
  if (static_cast<unsigned long long>(Drive.f_bavail) * Drive.f_frsize < static_cast<unsigned long long>(Old.st_size))
    throw EABSException(20303,
                        "There is not enough free space on drive to perform required operation with the database "
                        "file.");
}

// Puts the first StubSize bytes of Source (a program in front of the
// database) in front of the database in File, moving its bytes up from the end.
void PutBehindStub(const String& Source, int64_t StubSize, const String& File) {
  std::unique_ptr<DbFile> In = NewDbFile(), Out = NewDbFile();
  std::vector<uint8_t> Buffer(1 << 16);
  auto Move = [&](DbFile& From, int64_t At, DbFile& To, int64_t ToAt, int64_t Count) {
    int64_t Done = 0;
    int rc = From.Read(Buffer.data(), Count, At, Done);
    if (rc == 0 && Done != Count) rc = EIO;
    if (rc == 0) rc = To.Write(Buffer.data(), Count, ToAt, Done);
    if (rc == 0 && Done != Count) rc = EIO;
    if (rc != 0) FileError(rc, File);
  };
  int rc = Out->Open(File, false, false);
  int64_t Size = 0;
  if (rc == 0) rc = Out->GetSize(Size);
  if (rc == 0) rc = In->Open(Source, false, true);
  if (rc != 0) FileError(rc, File);
  const auto Chunk = static_cast<int64_t>(Buffer.size());
  for (int64_t End = Size; End > 0;) {
    const int64_t Count = std::min(Chunk, End);
    End -= Count;
    Move(*Out, End, *Out, End + StubSize, Count);
  }
  for (int64_t At = 0; At < StubSize; At += Chunk) Move(*In, At, *Out, At, std::min(Chunk, StubSize - At));
}

// Removes what an operation cut short (a process killed while it wrote its new file) left under the
// new file's name NewFile: the file, and its undo file whichever file that names. Both are the
// operation's own, and the source is held exclusively, so no live operation on it made them; a
// regular file another process has open is refused (30364) and stays as it is.
void ClearCutShortOperation(const String& NewFile) {
  struct stat Left {};
  if (::lstat(NewFile.c_str(), &Left) == 0) {
    TVelqorimDatabaseFile Guard;
    if (S_ISREG(Left.st_mode)) Guard.OpenFile(NewFile, amReadOnly, smExclusive);
    ::unlink(NewFile.c_str());
  }
  ::unlink((NewFile + ".undo").c_str());
}

}  // namespace

void TVelqorimDatabase::RefuseIfOpenInProcess(const String& FileName, const TVelqorimBaseSession* Own) {
  if (IsOpenInProcess(FileName, Own)) throw EABSException(10461, "Error - database file %s is in use.", {FileName});
}

void TVelqorimDatabase::PrepareMaintenance(bool AllowDesignClose) {
  CheckDatabaseName();
  AttachToSession(true);
  if (AllowDesignClose) CheckInactiveDatabase();
  else CheckNotConnected();
  OpenForMaintenance(true);
}

void TVelqorimDatabase::OpenForMaintenance(bool MayAsk) {
  // A database data of this process that has the file would only be joined.
  RefuseIfOpenInProcess(ResolvedDbFileName(FDatabaseFileName));
  const TMaintenanceOpen Own{FExclusive, FReadOnly};
  const bool SavedNoRequest = NoRequestAutoRepair, WasSilent = SilentMode;
  auto Restore = [&] {
    FExclusive = Own.Exclusive;
    FReadOnly = Own.ReadOnly;
  };
  FExclusive = true;
  FReadOnly = false;
  // The operation rewrites the file anyway: opening must not offer a repair of its own.
  NoRequestAutoRepair = true;
  if (!MayAsk) SilentMode = true;
  try {
    Open();
  } catch (...) {
    NoRequestAutoRepair = SavedNoRequest;
    SilentMode = WasSilent;
    Restore();
    throw;
  }
  NoRequestAutoRepair = SavedNoRequest;
  SilentMode = WasSilent;
  if (!Connected()) {
    Restore();
    Error("Database open error");
  }
  FMaintenanceOpen = Own;
}

void TVelqorimDatabase::EndMaintenanceOpen() {
  try {
    Close();
  } catch (...) {
  }
  if (!FMaintenanceOpen) return;
  FExclusive = FMaintenanceOpen->Exclusive;
  FReadOnly = FMaintenanceOpen->ReadOnly;
  FMaintenanceOpen.reset();
}

bool TVelqorimDatabase::CopyDatabase(const String& Target, String& Log, const TMaintenance& Events,
                                     TNewSettings Settings, bool IgnoreErrors) {
  // Opened by the operation (PrepareMaintenance), or opened below.
  if (!FMaintenanceOpen) {
    CheckDatabaseName();
    AttachToSession(true);
    CheckNotConnected();
  }
  const bool WasSilent = SilentMode;
  Log.clear();
  FRowsNotCopied = 0;
  // The files the names lead to now: the new file is made beside the one it replaces and renamed onto
  // it, so a symbolic link at the name stays a link to the replaced file's place.
  const String Source = ResolvedDbFileName(FDatabaseFileName), Replaced = ResolvedDbFileName(Target);
  const String NewFile = Replaced + ".tmp";
  try {
    MaintenanceBefore(Events);
  } catch (...) {
    EndMaintenanceOpen();
    throw;
  }

  bool Result = false, NewFileMade = false;
  ino_t NewFileInode = 0;
  std::unique_ptr<TVelqorimDatabase> Dest;
  auto Finish = [&] {
    // Nothing of a failed operation may stay behind, and the source is let go only now; a file another
    // process put under the new file's name meanwhile is not this operation's.
    Dest.reset();
    if (NewFileMade && !Result) TVelqorimCommitJournal::RemoveMade(NewFile, NewFileInode);
    EndMaintenanceOpen();
    SilentMode = WasSilent;
    MaintenanceAfter(Events);
  };
  try {
    CheckFreeSpace(NewFile, FDatabaseFileName);
    if (Replaced != Source) RefuseIfOpenInProcess(Replaced);
    // Another file under the target name is replaced only when nobody has it open.
    TVelqorimDatabaseFile TargetGuard;
    if (Replaced != Source && ::access(Replaced.c_str(), F_OK) == 0)
      TargetGuard.OpenFile(Replaced, amReadOnly, smExclusive);
    // The source is held exclusively from its first read until it has been replaced.
    if (!FMaintenanceOpen) OpenForMaintenance(false);
    // The component opens its file by the name it was given: a link there made to lead to another file
    // since the name was resolved would have this operation replace one database with another's copy.
    if (TVelqorimDiskPageManager* Pages = DiskPagesOf(FHandle)) {
      TDbFileIdentity Opened;
      struct stat There {};
      if (!Pages->DatabaseFile().Identity(Opened) || ::stat(Source.c_str(), &There) != 0 ||
          uint64_t(There.st_ino) != Opened.Inode)
        throw EABSException(10461,
                            "Error - database file %s is in use: its name led to another file while it was "
                            "opened. Run the operation again.",
                            {FDatabaseFileName});
    }
    // A commit cut short whose undo file is missing cannot be undone: the copy holds what the file holds,
    // and the log says which tables that commit may have reached (nothing in the file tells which it did).
    if (TVelqorimDiskPageManager* Pages = DiskPagesOf(FHandle);
        FRepairing && Pages != nullptr && Pages->CommitCutWithoutUndoFile()) {
      TStringList Tables;
      FHandle->GetTablesList(Tables);
      String Names;
      for (int i = 0; i < Tables.Count(); ++i) Names += (i > 0 ? ", " : "") + Tables[i];
      const String Undo = TVelqorimCommitJournal::NameFor(Pages->DatabaseFile());
      Log += Format("A commit was cut short and its undo file '%s' was not found, so it could not be undone: "
                    "the repaired file may hold part of that commit in any of its tables (%s). ",
                    {Undo, Names});
    }
    // Opening read the file's own settings back into the component.
    if (!Settings.Password) Settings.Password = FPassword;
    if (!Settings.CryptoAlgorithm) Settings.CryptoAlgorithm = CryptoAlgorithm;
    if (Settings.PageSize <= 0) Settings.PageSize = PageSize;
    if (Settings.PageCountInExtent <= 0) Settings.PageCountInExtent = PageCountInExtent;
    if (Settings.MaxConnections <= 0) Settings.MaxConnections = MaxConnections;
    const TVelqorimDiskPageManager* SourcePages = DiskPagesOf(FHandle);
    const int64_t StubSize = SourcePages != nullptr ? SourcePages->PageOffset(0) - VelqorimFirstPageOffset : 0;

    bool Created = true;
    try {
      ClearCutShortOperation(NewFile);
      Dest = std::make_unique<TVelqorimDatabase>(nullptr);
      Dest->SetSessionName(FSessionName);
      Dest->SetDatabaseName(AddGUIDToName("TempDatabase"));
      Dest->SetDatabaseFileName(NewFile);
      Dest->SetPassword(*Settings.Password);
      Dest->CryptoAlgorithm = *Settings.CryptoAlgorithm;
      Dest->PageSize = Settings.PageSize;
      Dest->PageCountInExtent = Settings.PageCountInExtent;
      Dest->MaxConnections = Settings.MaxConnections;
      Dest->SetExclusive(true);
      Dest->SilentMode = true;
      Dest->NoRequestAutoRepair = true;
      auto NoteMade = [&] {
        struct stat made {};
        NewFileMade = ::lstat(NewFile.c_str(), &made) == 0;
        NewFileInode = made.st_ino;
      };
      try {
        Dest->CreateDatabase();
      } catch (const EABSException& E) {
        // Refused once its file had the name (its folder's sync): that file is this operation's to remove.
        // A create refused before leaves whatever was under the name.
        if (E.NativeError == 30379) NoteMade();
        throw;
      }
      NoteMade();
      Dest->Open();
    } catch (const Exception& E) {
      Log += Format("Create database error: '%s'", {E.Message});
      if (!IgnoreErrors) throw EABSException(30449, "Create database error: '%s'", {E.Message});
      Created = false;
    }
    if (Created) {
      FHandle->SetSuppressDBHeaderErrors(true);
      bool Continue = CopyTables(*Dest, *Settings.Password, Log, Events, IgnoreErrors);
      FHandle->SetSuppressDBHeaderErrors(false);
      if (Continue) {
        Dest->Close();
        MaintenanceProgress(Events, this, 100, Continue);
        Dest->TruncateDatabase();
        Dest.reset();
        Result = IgnoreErrors || Log.empty();
      }
    }
    if (Result) {
      if (StubSize > 0) PutBehindStub(FDatabaseFileName, StubSize, NewFile);
      TVelqorimFolderTurn Turn(FolderOf(Replaced));
      TVelqorimCommitJournal::PutInPlace(NewFile, Replaced, Replaced == Source || TargetGuard.IsOpened());
    }
  } catch (...) {
    Result = false;
    Finish();
    throw;
  }
  Finish();
  return Result;
}

// The program's handler of each step, else the wait form unless silent.
void TVelqorimDatabase::MaintenanceBefore(const TMaintenance& Events) {
  if (Events.Before) (void)Events.Before(this);
  else if (!SilentMode) frmWait.Before(Events.Text, true);
}

void TVelqorimDatabase::MaintenanceProgress(const TMaintenance& Events, TObject* Sender, double PercentDone,
                                            bool& Continue) {
  if (Events.Progress) (void)Events.Progress(Sender, PercentDone, Continue);
  else if (!SilentMode) frmWait.Progress(PercentDone, Continue, true);
}

void TVelqorimDatabase::MaintenanceAfter(const TMaintenance& Events) {
  if (Events.After) (void)Events.After(this);
  else if (!SilentMode) frmWait.After();
}

namespace {

bool NewFileHadWriteError(TVelqorimDatabase& Dest) {
  TVelqorimDiskPageManager* Pages = DiskPagesOf(Dest.Handle());
  return Pages == nullptr || Pages->HadWriteError();
}

// Records of a table, 0 when it cannot be opened.
int64_t RecordsOf(const String& SessionName, const String& DatabaseName, const String& TableName) {
  try {
    TVelqorimTable Table(nullptr);
    Table.SetSessionName(SessionName);
    Table.SetDatabaseName(DatabaseName);
    Table.SetTableName(TableName);
    Table.Open();
    return Table.RecordCount();
  } catch (const Exception&) {
    return 0;
  }
}

}  // namespace

bool TVelqorimDatabase::CopyTables(TVelqorimDatabase& Dest, const String& DestPassword, String& Log,
                                   const TMaintenance& Events, bool IgnoreErrors) {
  TStringList Tables;
  FHandle->GetTablesList(Tables);
  const int Count = Tables.Count();
  bool Continue = true;
  const String& NewFile = Dest.DatabaseFileName();
  for (int i = 0; i < Count && Continue; ++i) {
    const String Name = Tables[i];
    int64_t Records = 0;
    String Failure;
    try {
      TVelqorimTable Table(nullptr);
      Table.SetSessionName(FSessionName);
      Table.SetDatabaseName(FDatabaseName);
      Table.SetTableName(Name);
      if (IgnoreErrors) Table.OpenForRepair();
      Table.Open();
      Records = Table.RecordCount();
      Table.Close();
      Table.OnCopyProgress = [&](TObject* Sender, double PercentDone, bool& Go) {
        MaintenanceProgress(Events, Sender, PercentDone, Go);
      };
      // The database's own wait form covers the copy: none for the table.
      Table.BeforeCopy = Table.AfterCopy = [](TObject*) {};
      Table.CopyTable(Name, Log, Continue, NewFile, DestPassword, IgnoreErrors, false, true, i * 100 / Count,
                      (i + 1) * 100 / Count);
    } catch (const Exception& E) {
      Failure = E.Message;
    }
    // Damage of the source is what a repair skips; a failed write of the
    // new file, or of the undo file of one of its commits, would only hand
    // on less than the source holds (the table reports no more than a
    // refused record), so it ends the operation whatever IgnoreErrors says.
    const bool NewFileFailed = NewFileHadWriteError(Dest);
    if (NewFileFailed && Failure.empty()) Failure = Format("Cannot write to file: '%s'", {NewFile});
    if (!Failure.empty()) {
      const String Problem = Format("Problem occured while copying table '%s': '%s'", {Name, Failure});
      Log += Problem;
      if (!IgnoreErrors || NewFileFailed) throw EABSException(20199, Problem);
    }
    FRowsNotCopied += std::max<int64_t>(0, Records - RecordsOf(FSessionName, Dest.DatabaseName(), Name));
  }
  return Continue;
}

// ---------------------------------------------------------------------------
// The operations

bool TVelqorimDatabase::CompactDatabase(const String& NewDatabaseFileName) {
  PrepareMaintenance(true);
  String Log;
  const TMaintenance Events{"Compacting Database...", BeforeCompact, OnCompactProgress, AfterCompact};
  if (!CopyDatabase(NewDatabaseFileName, Log, Events, {}, false))
    throw EABSException(30456, "Operation %s failed: %s", {String("CompactDatabase"), Log});
  return true;
}

bool TVelqorimDatabase::CompactDatabase() { return CompactDatabase(FDatabaseFileName); }

bool TVelqorimDatabase::RepairInto(const String& Target, String& Log) {
  struct TRepairing {
    bool& Flag;
    ~TRepairing() { Flag = false; }
  } repairing{FRepairing = true};
  PrepareMaintenance(false);
  const TMaintenance Events{"Repairing Database...", BeforeRepair, OnRepairProgress, AfterRepair};
  return CopyDatabase(Target, Log, Events, {}, true);
}

bool TVelqorimDatabase::RepairDatabase(const String& NewDatabaseFileName, String& Log) {
  return RepairInto(NewDatabaseFileName, Log);
}

String TVelqorimDatabase::RepairDatabase() {
  String Log;
  if (!RepairInto(FDatabaseFileName, Log) && Log.empty()) return "Unknown error";
  return Log;
}

bool TVelqorimDatabase::ChangeDatabaseSettings(String& Log, bool IgnoreErrors, const String& NewPassword,
                                               TABSCryptoAlgorithm NewCryptoAlgorithm, int NewPageSize,
                                               int NewPageCountInExtent, int NewMaxConnections) {
  if (NewMaxConnections <= 0) throw EABSException(20274, "MaxConnections value must be positive ( >= 0)");
  PrepareMaintenance(false);
  const TMaintenance Events{"Changing Database Settings...", BeforeChangeDatabaseSettings,
                            OnChangeDatabaseSettingsProgress, AfterChangeDatabaseSettings};
  const TNewSettings Settings{NewPassword, NewCryptoAlgorithm, NewPageSize, NewPageCountInExtent,
                              NewMaxConnections};
  if (!CopyDatabase(FDatabaseFileName, Log, Events, Settings, IgnoreErrors)) return false;
  FPassword = NewPassword;
  CryptoAlgorithm = NewCryptoAlgorithm;
  return true;
}

String TVelqorimDatabase::ChangePassword(const String& NewPassword, TABSCryptoAlgorithm NewCryptoAlgorithm) {
  String Log;
  const TMaintenance Events{"Changing Database Password...", BeforeChangePassword, OnChangePasswordProgress,
                            AfterChangePassword};
  TNewSettings Settings;
  Settings.Password = NewPassword;
  Settings.CryptoAlgorithm = NewCryptoAlgorithm;
  if (!CopyDatabase(FDatabaseFileName, Log, Events, Settings, false)) return Log;
  FPassword = NewPassword;
  CryptoAlgorithm = NewCryptoAlgorithm;
  return String();
}

String TVelqorimDatabase::ChangePassword(const String& NewPassword) {
  return ChangePassword(NewPassword, CryptoAlgorithm);
}
