#include "imaging/dxUnits.h"

#include "imaging/cxGeometry.h"
#include "imaging/dxCore.h"
#include "imaging/dxCrypto.h"
#include "imaging/dxGDIPlusAPI.h"
#include "imaging/dxGDIPlusClasses.h"
#include "imaging/dxThreading.h"
#include "platform/os/System.h"

namespace {

// The picture API binds when first asked whether it is there, and a binding
// that failed is tried again at the next question: its unit has no flag to
// clear at start-up, only the shut-down.
void PictureClassesStart() { dxGDIPlusClassesInitialize(); }

}  // namespace

void dxImageLibraryInitialize() {
  dxSystemVersion();
  dxCryptoInitialize();
  // Threads are always there to run work on: more than one processor is what counts.
  dxInitializeThreading(ProcessorCount());
  TdxUnitsLoader& loader = TdxUnitsLoader::Instance();
  loader.AddUnit(nullptr, dxGpShutdown);
  cxGeometryInitialize();
  loader.AddUnit(PictureClassesStart, dxGDIPlusClassesFinalize);
}

void dxImageLibraryFinalize() {
  TdxUnitsLoader& loader = TdxUnitsLoader::Instance();
  loader.RemoveUnit(dxGDIPlusClassesFinalize);
  cxGeometryFinalize();
  loader.RemoveUnit(dxGpShutdown);
  dxFinalizeThreading();
  dxCryptoFinalize();
  // The library lives in the program, not in a shared library a host loads
  // and frees: the core's check that the units' shut-downs ran before the
  // library goes does not apply to it. The picture library the API loads at
  // run time holds none of these units; it is freed only by the API unit's
  // shut-down (removed, and so run, above), after the picture API's own shut-down.
  dxCoreFinalize();
}
