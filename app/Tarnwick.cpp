// The program's start and end. Kept apart from the windows' units: the
// database engine's names and the menus' share identifiers.

#include <signal.h>

#include "app/ConverterFrm.h"
#include "app/Locale.h"
#include "app/UnitAide.h"
#include "app/mo_en.h"
#include "db/sql/VelqorimMain.h"
#include "filesearch/FindFile.h"
#include "imaging/acPNG.h"
#include "imaging/dxGDIPlusAPI.h"
#include "imaging/dxUnits.h"
#include "platform/win/X11Backend.h"
#include "skin/controls/acControlsStartup.h"
#include "skin/core/acStartup.h"

namespace {

// The display went away under the program: it ends as the closing of its
// window ends it (the tasks stopped and their outputs settled first), only
// without drawing; the backend then exits with 1.
void EndWithoutDisplay() {
  if (frmConverter) frmConverter->Close();
  FinishTarnwick();
}

}  // namespace

void StartTarnwick(const std::vector<String>& Params) {
  // A FIFO output whose reader goes away fails that task's writes (EPIPE)
  // instead of ending the program with every other task.
  signal(SIGPIPE, SIG_IGN);
  // The picture library, bound by its unit below, is mapped on another core
  // while the display is connected.
  dxGpLoadAhead();
  UseDisplayBackendOrExit();
  SetDisplayLostHandler(EndWithoutDisplay);
  // Initialisation in its fixed order; the language catalogue comes last.
  ClearLocales();
  VelqorimMainInitialize();
  acPNGInitialize();
  BuildCaseTables();
  dxImageLibraryInitialize();
  InitSkinUnits(Params);
  InitControlUnits();
  RegisterEnglishLocale();
  Application->Initialize();
  Application->CreateForm(frmConverter);
  Application->CreateForm(FormAide);
  frmConverter->Show();
}

void FinishTarnwick() {
  // A display lost from here on ends the process at once: the tasks are stopped.
  SetDisplayLostHandler(nullptr);
  // Finalisation in reverse: the windows go before the picture classes they hold.
  Application->DestroyComponents();
  frmConverter = nullptr;
  FormAide = nullptr;
  DoneControlUnits();
  DoneSkinUnits();
  dxImageLibraryFinalize();
  acPNGFinalize();
  VelqorimMainFinalize();
  ClearLocales();
}

int RunTarnwick(const std::vector<String>& Params) {
  StartTarnwick(Params);
  Application->Run();
  FinishTarnwick();
  return 0;
}
