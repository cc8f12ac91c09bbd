/*
 * Runs the start-up and shut-down procedures that units register, and holds small helpers for
 * memory, events and version flags. One process-wide loader keeps two lists: AddUnit runs a
 * start-up at once or, in a library, queues it for Initialize, while shut-downs wait for Finalize
 * or RemoveUnit. Shut-downs run only once FInitialized is set, which happens just before a
 * start-up is called. dxCoreFinalize destroys the loader, whose destructor finalizes what is left.
 */
#include "imaging/dxCore.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

std::unique_ptr<TdxUnitsLoader>& LoaderSlot() {
  static std::unique_ptr<TdxUnitsLoader> loader;
  return loader;
}

}  // namespace

bool dxIsLibraryModule() {
  // The loader names every shared object by its file; the program's own entry has no name.
  Dl_info info{};
  // The function looks up its own address, so the answer concerns the module holding this code.
  link_map* map = nullptr;
  if (!dladdr1(reinterpret_cast<void*>(&dxIsLibraryModule), &info, reinterpret_cast<void**>(&map),
               RTLD_DL_LINKMAP) ||
      !map)
    return false;
  return map->l_name && map->l_name[0] != '\0';
}

TdxUnitsLoader& TdxUnitsLoader::Instance() {
  std::unique_ptr<TdxUnitsLoader>& loader = LoaderSlot();
  if (!loader) loader = std::make_unique<TdxUnitsLoader>();
  return *loader;
}

TdxUnitsLoader::~TdxUnitsLoader() { Finalize(); }

void TdxUnitsLoader::AddUnit(TdxUnitProc Init, TdxUnitProc Done) {
  if (Init) {
    if (FInLibrary) {
      FInitializeList.push_back(Init);
    } else {
      FInitialized = true;
      Init();
    }
  }
  // Added after Init has run, so units that Init itself registers sit earlier in the list and are
  // shut down after this one.
  if (Done) FFinalizeList.push_back(Done);
}

void TdxUnitsLoader::Initialize() {
  // A start-up procedure may register further units: taken one by one.
  for (size_t i = 0; i < FInitializeList.size(); ++i) {
    FInitialized = true;
    FInitializeList[i]();
  }
  FInitializeList.clear();
}

void TdxUnitsLoader::RemoveUnit(TdxUnitProc Done) {
  auto it = std::find(FFinalizeList.begin(), FFinalizeList.end(), Done);
  if (it == FFinalizeList.end()) return;
  // Erased before the call, so a later Finalize cannot run it again; of duplicates only the first
  // goes.
  FFinalizeList.erase(it);
  if (FInitialized) Done();
}

void TdxUnitsLoader::Finalize() {
  if (FInitialized) {
    // A procedure may unregister others while it runs: take them one by one.
    while (!FFinalizeList.empty()) {
      // Copied and popped before the call, so a nested Finalize or RemoveUnit never meets the
      // running entry. Registered A then B, B runs first.
      TdxUnitProc p = FFinalizeList.back();
      FFinalizeList.pop_back();
      p();
    }
  }
  FInitialized = false;
  // Without any start-up the shut-downs are dropped here unrun.
  FFinalizeList.clear();
}

void dxInitialize() { TdxUnitsLoader::Instance().Initialize(); }
void dxFinalize() { TdxUnitsLoader::Instance().Finalize(); }

void TdxUnitsLoader::CheckFreeable() const {
  // A library freed while shut-downs are still registered would leave them
  // pointing into code that is gone.
  if (FInLibrary && !FFinalizeList.empty()) throw Exception("Need call dxFinalize before free library!");
}

void dxCoreFinalize() {
  std::unique_ptr<TdxUnitsLoader>& loader = LoaderSlot();
  if (loader) loader->CheckFreeable();
  loader.reset();
}

// A zero size still asks for one byte, so null can only mean that memory ran out.
void* dxAllocZeroMem(size_t Size) { return std::calloc(1, Size ? Size : 1); }
void dxFreeMem(void* P) { std::free(P); }
void dxZeroMem(void* P, size_t Size) {
  if (P && Size) std::memset(P, 0, Size);
}

bool dxCallNotify(const TNotifyEvent& Event, TObject* Sender) {
  return !Event || Event(Sender);
}

TdxSystemVersion dxComputeSystemVersion(int PlatformId, int Major, int Minor, int WorkstationMajor,
                                        int WorkstationMinor, bool Wow64) {
  TdxSystemVersion v;
  v.IsWin9X = PlatformId == 1;
  v.IsWin95 = v.IsWin9X && Minor == 0;
  v.IsWin98 = v.IsWin9X && Minor == 10;
  v.IsWinMe = v.IsWin9X && Minor == 90;
  v.IsWinNT = PlatformId == 2;
  v.IsWin2K = v.IsWinNT && Major == 5 && Minor == 0;
  v.IsWin2KOrLater = v.IsWinNT && Major >= 5;
  v.IsWinXP = v.IsWinNT && Major == 5 && Minor > 0;
  v.IsWinXPOrLater = v.IsWin2KOrLater && !v.IsWin2K;
  v.IsWin2KOrXP = v.IsWin2K || v.IsWinXP;
  v.IsWinVista = v.IsWinNT && Major == 6 && Minor == 0;
  v.IsWinVistaOrLater = v.IsWinNT && Major >= 6;
  v.IsWin7 = v.IsWinNT && Major == 6 && Minor == 1;
  v.IsWin7OrLater = v.IsWinVistaOrLater && !v.IsWinVista;
  v.IsWin8 = v.IsWinNT && Major == 6 && Minor == 2;
  // Each such flag builds on the one before, so the order of these lines matters. NT 6.2 is
  // neither Vista nor 7, so it passes both steps and counts as 8 or later.
  v.IsWin8OrLater = v.IsWin7OrLater && !v.IsWin7;
  v.IsWin10OrLater = v.IsWin8OrLater && WorkstationMajor > 9;
  v.IsWin10 = v.IsWin8OrLater && WorkstationMajor == 10 && WorkstationMinor == 0;
  v.IsWin64Bit = Wow64;
  return v;
}

const TdxSystemVersion& dxSystemVersion() {
  static const TdxSystemVersion v = dxComputeSystemVersion(0, 0, 0, 0, 0, false);
  return v;
}
