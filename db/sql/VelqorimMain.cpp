/*
 * Runs the life of sessions: start-up builds the database list and the session list, activation
 * gives a session its engine handle, and shutdown deletes the sessions before the database list. A
 * session adds itself to SessionList in its constructor and leaves in its destructor, so the list
 * must exist first. The session added to an empty list becomes the default; it runs on the shared
 * engine handle, and activating another session activates it first. The current session is one
 * process-wide handle, which is why LockSession holds the session section until UnlockSession.
 * Locks nest in one order: the session section, the list's lock, then DatabaseListsLock.
 */
#include "db/sql/VelqorimMain.h"

#include <cstdlib>

#include "db/sql/VelqorimDatabase.h"
#include "db/storage/VelqorimDiskEngine.h"
#include "db/storage/VelqorimMemEngine.h"
#include "db/storage/VelqorimTempEngine.h"
#include "db/support/DAZExcept.h"
#include "platform/rtl/SysUtils.h"

TVelqorimSessionList* SessionList = nullptr;
TList* StringCellList = nullptr;

namespace {

// Start-ups not yet matched by a shutdown: after two initializations, the first finalization only
// lowers this to 1 and frees nothing.
int InitializeCount = 0;
TVelqorimSession* TheDefaultSession = nullptr;
bool EngineInitialized = false;
TVelqorimSessionComponentManager* EngineHandle = nullptr;
// Borrowed: points at EngineHandle or at a handle of a session. FinalizeEngine and
// FreeSessionHandle clear it before deleting the handle it points to, so it does not dangle.
TVelqorimSessionComponentManager* CurrentSessionHandle = nullptr;
// One section for all sessions: activation, deactivation and the numbers.
std::recursive_mutex SessionCriticalSection;

using TSessionGuard = std::lock_guard<std::recursive_mutex>;

}  // namespace

void VelqorimMainInitialize() {
  if (InitializeCount++ > 0) return;
  DatabaseDataList = new TVelqorimDatabaseDataList;
  DatabaseDataList->Add(new TVelqorimMemoryDatabaseData);
  DatabaseDataList->Add(new TVelqorimTemporaryDatabaseData);
  DesignTimeFlag = false;
  SessionList = new TVelqorimSessionList;
  // Must follow the creation of SessionList, since the constructor adds the session there. Being
  // the first one added is what makes it the default (see AddSession).
  TheDefaultSession = new TVelqorimSession(nullptr);
  TheDefaultSession->SetSessionName("Default");
  StringCellList = new TList;
  InstallVelqorimDatabaseHooks();
}

void VelqorimMainFinalize() {
  // The count stops at 0. If a surplus call took it to -1, the next start-up would build
  // everything yet leave the count at 0, and its own shutdown would then free nothing.
  if (InitializeCount == 0 || --InitializeCount > 0) return;
  // The pointer is cleared only after the delete: the destructor deletes the sessions, and each of
  // them still calls SessionList->RemoveSession on its way out.
  delete SessionList;
  SessionList = nullptr;
  TheDefaultSession = nullptr;
  delete DatabaseDataList;
  DatabaseDataList = nullptr;
  while (StringCellList->Count() > 0) {
    // Cells are released with free, so whatever goes into this list must come from malloc or its
    // kin, not from new.
    std::free(StringCellList->Last());
    StringCellList->Delete(StringCellList->Count() - 1);
  }
  delete StringCellList;
  StringCellList = nullptr;
}

TVelqorimSession* DefaultSession() { return TheDefaultSession; }

void InitializeEngine() {
  if (EngineInitialized) return;
  EngineInitialized = true;
  EngineHandle = new TVelqorimSessionComponentManager;
}

void FinalizeEngine() {
  if (!EngineInitialized) return;
  EngineInitialized = false;
  if (CurrentSessionHandle == EngineHandle) CurrentSessionHandle = nullptr;
  delete EngineHandle;
  EngineHandle = nullptr;
}

TVelqorimSessionComponentManager* GetEngineHandle() {
  if (!EngineInitialized) throw EABSException(20007, "Database Engine is not initialized");
  return EngineHandle;
}

void SetCurrentSessionHandle(TVelqorimSessionComponentManager* Handle) { CurrentSessionHandle = Handle; }

void CreateSessionHandle(TVelqorimSessionComponentManager*& Handle) { Handle = new TVelqorimSessionComponentManager; }

void FreeSessionHandle(TVelqorimSessionComponentManager*& Handle) {
  if (CurrentSessionHandle == Handle) CurrentSessionHandle = nullptr;
  delete Handle;
  Handle = nullptr;
}

// ---------------------------------------------------------------------------
// Engine errors

String VelqorimEngineErrorText(int Code, const String& ErrMessage) {
  switch (Code) {
    case -1: return "Error adding record";
    case -2: return "Error updating record";
    case -3: return "Error deleting record";
    case -4: return "Error updating record - record was modified by other process";
    case -5: return "Error deleting record - record was modified by other process";
    case -6: return "Error updating record - record was deleted by other process";
    case -7: return "Error deleting record - record was deleted by other process";
    case -8: return ErrMessage;
    case -9: return "Cannot update record in temporary mode";
    case -10: return "Cannot delete record in temporary mode";
    case -11: return "Cannot cancel operation in temporary mode";
    case -12: return "Record is locked";
    case -13: return "Table is locked";
    default: return "";
  }
}

EVelqorimEngineError::EVelqorimEngineError(int ErrorCode, const String& ErrMessage)
    : EDatabaseError(""),
      FErrorCode(ErrorCode),
      FErrorMessage(VelqorimEngineErrorText(ErrorCode, ErrMessage)) {
  // Set in the body because it needs FErrorMessage, which is looked up first. Code -12 gives
  // "Velqorim Engine Error # -12 Record is locked"; a code without words leaves the text ending
  // after the number and a space.
  Message = "Velqorim Engine Error # " + std::to_string(ErrorCode) + " " + FErrorMessage;
}

// ---------------------------------------------------------------------------
// Session list

TVelqorimSessionList::TVelqorimSessionList() = default;

TVelqorimSessionList::~TVelqorimSessionList() { CloseAll(); }

void TVelqorimSessionList::AddSession(TVelqorimSession* Session) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // Position decides the default, not the name: only a session that finds the list empty gets the
  // flag.
  if (FSessions.empty()) Session->FDefault = true;
  FSessions.push_back(Session);
}

void TVelqorimSessionList::RemoveSession(TVelqorimSession* Session) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  std::erase(FSessions, Session);
}

void TVelqorimSessionList::CloseAll() {
  // Each leaves the list itself as it goes, under the session section and
  // then this list's lock, the order in which a database component's open
  // takes them: it is not destroyed under this list's lock.
  for (;;) {
    TVelqorimSession* last = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(FLock);
      if (FSessions.empty()) return;
      // Taking the last one first leaves the default session, added at start-up, until the end.
      // The others fall back to its handle when they deactivate.
      last = FSessions.back();
    }
    delete last;
  }
}

int TVelqorimSessionList::Count() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return static_cast<int>(FSessions.size());
}

std::mutex& DatabaseListsLock() {
  static auto* lock = new std::mutex;  // never destroyed: components leave their sessions in the static clean-up
  return *lock;
}

// Both locks are held while Match runs. DatabaseListsLock is not recursive, so a Match that called
// DatabasesWhere or FirstDatabase would block on itself. The component returned stays borrowed.
TComponent* TVelqorimSessionList::FirstDatabase(const std::function<bool(TComponent*)>& Match) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  std::lock_guard<std::mutex> list(DatabaseListsLock());
  for (TVelqorimSession* s : FSessions)
    for (TComponent* d : s->FDatabases)
      if (Match(d)) return d;
  return nullptr;
}

TVelqorimSession* TVelqorimSessionList::GetSession(int Index) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // A negative Index becomes a huge size_t, so at() raises std::out_of_range for it just as for
  // one past the end.
  return FSessions.at(static_cast<size_t>(Index));
}

TVelqorimSession* TVelqorimSessionList::FindSession(const String& SessionName) {
  if (SessionName.empty()) return DefaultSession();
  // Taken again when NameSession or NameSessionByNumber calls in with the lock already held, which
  // is why FLock is recursive.
  std::lock_guard<std::recursive_mutex> lock(FLock);
  for (TVelqorimSession* s : FSessions)
    if (SameText(s->GetSessionName(), SessionName)) return s;
  return nullptr;
}

void TVelqorimSessionList::NameSession(TVelqorimSession* Session, const String& SessionName) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // An empty name skips the check, so several sessions may be nameless at once; SetActive refuses
  // them until they are named.
  if (!SessionName.empty()) {
    TVelqorimSession* other = FindSession(SessionName);
    if (other != nullptr && other != Session) DatabaseError(Format("Duplicate session name '%s'", {SessionName}));
  }
  Session->FSessionName = SessionName;
}

void TVelqorimSessionList::NameSessionByNumber(TVelqorimSession* Session) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  int number = 0;
  for (;; ++number) {
    // Numbers at or past Size() count as free. With component name "S", number 0 in use and "S_2"
    // held by another session, 0 is skipped here, 1 fails the name test and 2 is taken, giving
    // "S_3".
    if (number < FSessionNumbers.Size() && FSessionNumbers.Bits(number)) continue;
    const TVelqorimSession* other = FindSession(Session->AutoSessionName(number));
    if (other == nullptr || other == Session) break;
  }
  NameSession(Session, Session->AutoSessionName(number));
  // Marked only after NameSession has succeeded, so a refused name does not use up a number.
  FSessionNumbers.SetBits(number, true);
  Session->FSessionNumber = number;
}

void TVelqorimSessionList::ReleaseSessionNumber(int Number) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // The range test also makes -1, the value of a session without a number, a call that changes
  // nothing.
  if (Number >= 0 && Number < FSessionNumbers.Size()) FSessionNumbers.SetBits(Number, false);
}

TVelqorimSession* TVelqorimSessionList::GetSessionByName(const String& SessionName) {
  TVelqorimSession* s = FindSession(SessionName);
  if (s == nullptr) throw EABSException(20002, "Invalid session name '%s'", {SessionName});
  return s;
}

void TVelqorimSessionList::GetSessionNames(TStrings& List) {
  List.BeginUpdate();
  List.Clear();
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    for (TVelqorimSession* s : FSessions) List.Add(s->GetSessionName());
  }
  List.EndUpdate();
}

TVelqorimSession* TVelqorimSessionList::OpenSession(const String& SessionName) {
  TVelqorimSession* s = FindSession(SessionName);
  if (s == nullptr) {
    // Reached only for a non-empty name that no session has, as an empty one finds the default.
    // The new session has no owner; unless someone deletes it earlier, CloseAll does.
    s = new TVelqorimSession(nullptr);
    s->SetSessionName(SessionName);
  }
  s->SetActive(true);
  return s;
}

TVelqorimSession* TVelqorimSessionList::GetCurrentSession() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  for (TVelqorimSession* s : FSessions)
    if (s->FHandle != nullptr && s->FHandle == CurrentSessionHandle) return s;
  return nullptr;
}

// An inactive session has a null handle, so passing one leaves no session current.
void TVelqorimSessionList::SetCurrentSession(TVelqorimSession* Value) { SetCurrentSessionHandle(Value->FHandle); }

// ---------------------------------------------------------------------------
// Session

TVelqorimSession::TVelqorimSession(TComponent* AOwner) : TComponent(nullptr) {
  // The base class gets no owner, so that this check runs before the session joins its siblings.
  // When it raises, neither the owner nor SessionList has seen the session.
  ValidateAutoSession(AOwner, false);
  if (AOwner != nullptr) AOwner->InsertComponent(this);
  SessionList->AddSession(this);
}

TVelqorimSession::~TVelqorimSession() {
  try {
    SetActive(false);
    if (FAutoSessionName) SetAutoSessionName(false);
  } catch (...) {
    // A destructor must not raise.
  }
  // Outside the try block, so that these two steps run even if closing failed; otherwise the
  // components and the list would keep pointers to a destroyed session.
  DetachDatabases();
  if (SessionList != nullptr) SessionList->RemoveSession(this);
}

// Owner "Form1" and component "Session1" give "Form1.Session1: Session name missing". A session
// without a component name gets the bare message, even if its owner has a name.
void TVelqorimSession::DatabaseError(const String& Message) const {
  String prefix = GetName();
  if (Owner() != nullptr && !Owner()->GetName().empty() && !prefix.empty()) prefix = Owner()->GetName() + "." + prefix;
  throw EVelqorimSessionError(prefix.empty() ? Message : prefix + ": " + Message);
}

void TVelqorimSession::CheckInactive() const {
  if (GetActive()) DatabaseError("Cannot perform this operation on an active session");
}

// Enabling is true when this session turns on automatic naming: one sibling session under the same
// owner is enough to refuse. From the constructor it is false, and only a sibling that already
// names itself refuses. Sessions without an owner are not restricted.
void TVelqorimSession::ValidateAutoSession(TComponent* AOwner, bool Enabling) {
  if (AOwner == nullptr) return;
  for (int i = 0; i < AOwner->ComponentCount(); ++i) {
    auto* other = dynamic_cast<TVelqorimSession*>(AOwner->Components(i));
    if (other == nullptr || other == this) continue;
    if (Enabling)
      DatabaseError("Cannot enable AutoSessionName property with more than one session on a form or data-module");
    if (other->FAutoSessionName)
      DatabaseError(Format("Cannot add a session to the form or data-module while session '%s' has "
                           "AutoSessionName enabled",
                           {other->GetName()}));
  }
}

void TVelqorimSession::SetActive(bool Value) {
  if (Value == GetActive()) return;
  // Recursive, because activating the default session below enters this method again on the same
  // thread.
  TSessionGuard guard(SessionCriticalSection);
  if (Value) {
    // Runs before the name is tested and while the session is still inactive, so the handler can
    // still supply the name.
    if (OnStartup) OnStartup(this);
    if (FSessionName.empty()) DatabaseError("Session name missing");
    if (!FDefault) DefaultSession()->SetActive(true);
    if (FDefault) {
      InitializeEngine();
      FHandle = GetEngineHandle();
    } else {
      CreateSessionHandle(FHandle);
    }
    return;
  }
  // Made current first, so that the databases close with this session's handle in force.
  // Afterwards a session other than the default hands the current place back to the default's
  // handle.
  SetCurrentSessionHandle(FHandle);
  CloseDatabases();
  if (FDefault) {
    FinalizeEngine();
  } else {
    FreeSessionHandle(FHandle);
    if (DefaultSession() != nullptr) SetCurrentSessionHandle(DefaultSession()->FHandle);
  }
  // Needed for the default session: FinalizeEngine deleted the handle, but FHandle is a separate
  // copy of the pointer, and GetActive would go on reporting an active session.
  FHandle = nullptr;
}

void TVelqorimSession::SetAutoSessionName(bool Value) {
  if (Value == FAutoSessionName) return;
  if (Value) {
    CheckInactive();
    ValidateAutoSession(Owner(), true);
    FSessionNumber = -1;
    FAutoSessionName = true;
    FUpdatingAutoSessionName = true;
    try {
      SessionList->NameSessionByNumber(this);
    } catch (...) {
      FUpdatingAutoSessionName = false;
      FAutoSessionName = false;
      throw;
    }
    FUpdatingAutoSessionName = false;
    return;
  }
  // Only the number is given back. The session keeps the name made from it, and may be active at
  // this point.
  SessionList->ReleaseSessionNumber(FSessionNumber);
  FSessionNumber = -1;
  FAutoSessionName = false;
}

// Numbers count from 0 but names from 1: number 0 of a component "Session1" gives "Session1_1".
String TVelqorimSession::AutoSessionName(int Number) const { return Format("%s_%d", {GetName(), Number + 1}); }

void TVelqorimSession::UpdateAutoSessionName() {
  // The flag lets SetSessionName accept this one change while automatic naming is on; it must be
  // reset on every way out, or later manual changes would pass too. The number stays, and only the
  // component name in front of it changes.
  FUpdatingAutoSessionName = true;
  try {
    SetSessionName(AutoSessionName(FSessionNumber));
  } catch (...) {
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
}

void TVelqorimSession::SetSessionName(const String& Value) {
  if (FAutoSessionName && !FUpdatingAutoSessionName)
    DatabaseError("Cannot modify SessionName while AutoSessionName is enabled");
  CheckInactive();
  SessionList->NameSession(this, Value);
}

void TVelqorimSession::SetName(const String& NewName) {
  // Comes first because AutoSessionName builds the session name from GetName().
  TComponent::SetName(NewName);
  if (FAutoSessionName) UpdateAutoSessionName();
}

// For an active session this only switches the handle. An inactive one goes through SetActive,
// with its startup event and name check, so the call can raise.
void TVelqorimSession::MakeCurrent() {
  if (FHandle != nullptr) SetCurrentSessionHandle(FHandle);
  else SetActive(true);
}

TVelqorimSessionComponentManager* TVelqorimSession::Handle() {
  MakeCurrent();
  return FHandle;
}

// The section is shared by all sessions, so a second thread waits here even for a different
// session. It is recursive: a thread may nest calls, with one UnlockSession for each on that same
// thread.
void TVelqorimSession::LockSession() {
  SessionCriticalSection.lock();
  try {
    MakeCurrent();
  } catch (...) {
    // The caller does not reach its UnlockSession when this raises, so the section has to be
    // released here.
    SessionCriticalSection.unlock();
    throw;
  }
}

void TVelqorimSession::UnlockSession() { SessionCriticalSection.unlock(); }

void TVelqorimSession::AddDatabase(TComponent* Database) {
  {
    // Database components of several threads join the default session at once.
    TSessionGuard guard(SessionCriticalSection);
    std::lock_guard<std::mutex> list(DatabaseListsLock());
    FDatabases.push_back(Database);
  }
  // Sent after both guards are gone, so a handler can call DatabasesWhere or FirstDatabase, which
  // take the non-recursive DatabaseListsLock.
  DBNotify(dbAdd, Database);
}

// Gives a copy, so the caller can close or remove components while walking it without disturbing
// FDatabases.
std::vector<TComponent*> TVelqorimSession::DatabasesWhere(const std::function<bool(TComponent*)>& Match) const {
  std::lock_guard<std::mutex> list(DatabaseListsLock());
  std::vector<TComponent*> taken;
  for (auto i = FDatabases.rbegin(); i != FDatabases.rend(); ++i)
    if (Match(*i)) taken.push_back(*i);
  return taken;
}

void TVelqorimSession::RemoveDatabase(TComponent* Database) {
  {
    TSessionGuard guard(SessionCriticalSection);
    std::lock_guard<std::mutex> list(DatabaseListsLock());
    // Removes every entry for the component, so one call undoes a double AddDatabase. A component
    // that is not in the list changes nothing here, but dbRemove is still sent.
    std::erase(FDatabases, Database);
  }
  DBNotify(dbRemove, Database);
}
