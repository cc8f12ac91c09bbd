#pragma once
// The image library's core: its exception base, the units loader that runs the
// library's start-up and shut-down procedures, zeroed memory blocks, notify
// events, and the version flags of the running system.

#include <cstddef>
#include <vector>

#include "platform/rtl/Classes.h"

class EdxException : public Exception {
 public:
  using Exception::Exception;
};

using TdxUnitProc = void (*)();

// Whether the library's code runs inside a shared library that a program
// loaded, rather than in the program itself (as it does in Tarnwick).
bool dxIsLibraryModule();

// Start-up and shut-down procedures of the library's units. In a program the
// start-up procedure runs at once; in a shared library it waits for
// Initialize (the host's call after loading). Shut-downs run last registered first.
class TdxUnitsLoader {
 public:
  explicit TdxUnitsLoader(bool InLibrary = dxIsLibraryModule()) : FInLibrary(InLibrary) {}
  // The process's one loader, created on first use and freed by dxCoreFinalize.
  static TdxUnitsLoader& Instance();
  ~TdxUnitsLoader();

  // Either procedure may be null.
  void AddUnit(TdxUnitProc Init, TdxUnitProc Done);
  // Removes Done; runs it when it was registered and start-up has happened.
  void RemoveUnit(TdxUnitProc Done);
  // Runs the start-up procedures a library deferred, in order.
  void Initialize();
  void Finalize();
  bool Initialized() const { return FInitialized; }
  bool InLibrary() const { return FInLibrary; }
  // Shut-down procedures registered and not yet run.
  size_t PendingFinalizations() const { return FFinalizeList.size(); }
  // Before a shared library holding the units is freed: raises Exception
  // "Need call dxFinalize before free library!" while shut-downs are still
  // registered. In a program nothing is checked.
  void CheckFreeable() const;

 private:
  std::vector<TdxUnitProc> FInitializeList, FFinalizeList;
  bool FInitialized = false;
  bool FInLibrary;
};

// What a host that loaded the library calls after loading it and before freeing it.
void dxInitialize();
void dxFinalize();
// The end of the core unit: frees the process's loader after its
// CheckFreeable (which keeps the loader when it raises).
void dxCoreFinalize();

void* dxAllocZeroMem(size_t Size);
void dxFreeMem(void* P);
void dxZeroMem(void* P, size_t Size);
[[nodiscard]] bool dxCallNotify(const TNotifyEvent& Event, TObject* Sender);  // false: Sender was freed

// Version flags of the running system. This program runs on none of the systems
// these flags name, so at run time every flag is false; the rule that sets
// them is kept for what the library's callers test.
struct TdxSystemVersion {
  bool IsWin9X = false, IsWin95 = false, IsWin98 = false, IsWinMe = false;
  bool IsWinNT = false, IsWin2K = false, IsWin2KOrLater = false, IsWinXP = false, IsWinXPOrLater = false;
  bool IsWin2KOrXP = false, IsWinVista = false, IsWinVistaOrLater = false, IsWin7 = false, IsWin7OrLater = false;
  bool IsWin8 = false, IsWin8OrLater = false, IsWin10OrLater = false, IsWin10 = false, IsWin64Bit = false;
};
// platformId 1 = 9x family, 2 = NT; the workstation version answers the two version-10 flags.
TdxSystemVersion dxComputeSystemVersion(int PlatformId, int Major, int Minor, int WorkstationMajor,
                                        int WorkstationMinor, bool Wow64);
const TdxSystemVersion& dxSystemVersion();
