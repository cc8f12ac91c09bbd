#include "skin/controls/acControlsStartup.h"

#include <algorithm>
#include <cctype>

#include "platform/vcl/Forms.h"
#include "platform/win/Controls.h"
#include "platform/win/Resources.h"
#include "skin/controls/ShellFolder.h"
#include "skin/controls/acAlphaHints.h"
#include "skin/controls/acGlyphPictures.h"
#include "skin/controls/acHookProvider.h"
#include "skin/controls/acMessageBox.h"
#include "skin/controls/acTabControlWnd.h"
#include "skin/core/acAlphaImageList.h"
#include "skin/core/sSkinManagerHook.h"

namespace {

int gUses = 0;
std::vector<String> gStarted;
HCURSOR gPipette = nullptr;

void BindScrollServices() {
  ScrollBindings.GetScrollBarInfo = reinterpret_cast<void*>(&GetScrollBarInfo);
  ScrollBindings.InitializeFlatSB = reinterpret_cast<void*>(&InitializeFlatSB);
  ScrollBindings.UninitializeFlatSB = reinterpret_cast<void*>(&UninitializeFlatSB);
}

void LoadEditButtonGlyphs() {
  EditButtonGlyphs = std::make_unique<TsAlphaImageList>(nullptr);
  EditButtonGlyphs->SetDimensionByIndex(1, 32);
  EditButtonGlyphs->SetDimensionByIndex(0, 16);
  for (const char* kind : {"SF", "SR", "SD", "SE", "SC"}) {
    const std::vector<uint8_t> png = EditButtonPicture(kind);
    TsImgListItem* item = EditButtonGlyphs->Items()->Add();
    item->ImgData->WriteBuffer(png.data(), int64_t(png.size()));
    item->FImageFormat = ifPNG;
    item->FPixelFormat = pf32bit;
  }
  // Turned into icons when first asked for: nothing at start draws them.
  EditButtonGlyphs->GenerateWhenAsked();
}

void ReadDateFormat() {
  String format = FormatSettings().ShortDateFormat;
  std::transform(format.begin(), format.end(), format.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  FourDigitYear = format.find("YYYY") != String::npos;
}

void InitCustomColors() {
  CustomColors = std::make_unique<TStringList>();
  for (int i = 0; i < 18; ++i) CustomColors->Add("FFFFFF");
}

}  // namespace

const std::vector<String>& ControlUnitsStarted() { return gStarted; }

void InitControlUnits() {
  if (gUses++ > 0) return;
  BindScrollServices();
  gStarted.push_back("acSBUtils");
  DefaultHintTemplate();  // built from the program's own picture
  gStarted.push_back("acAlphaHints");
  // No system library to read captions from: the two texts stay empty.
  SysCaptionA.clear();
  SysCaptionB.clear();
  gStarted.push_back("acSysCaptions");
  LoadEditButtonGlyphs();
  gStarted.push_back("acEditGlyphs");
  ReadDateFormat();
  gStarted.push_back("acDateFormat");
  // No system library for the calendar's caption: the program's own.
  TodayCaption = "Today: ";
  gStarted.push_back("acCalendar");
  CreateDesktopFolder();
  CreateSystemImageList();
  gStarted.push_back("acShellCtrls");
  // The pipette is one of the program's cursor resources.
  gPipette = LoadCursorW(GetModuleHandleW(nullptr), "CRASPIPETTE");
  if (Screen) Screen->SetCustomCursor(crPipette, gPipette);
  InitCustomColors();
  gStarted.push_back("acColors");
  gStarted.push_back("acMessageBox");
}

void DoneControlUnits() {
  if (gUses == 0 || --gUses > 0) return;
  // The message box's captions are constants: nothing to release.
  CustomColors.reset();
  if (Screen && Screen->CustomCursor(crPipette) == gPipette) Screen->SetCustomCursor(crPipette, nullptr);
  if (gPipette) DestroyCursor(gPipette);
  gPipette = nullptr;
  FreeShellUnit();
  TodayCaption.clear();
  EditButtonGlyphs.reset();
  SysCaptionA.clear();
  SysCaptionB.clear();
  ScrollBindings = TacScrollBindings();
  // What the handlers still hold goes too: the popup menus' handlers, the tab pages' handlers
  // and the providers of the hooked dialogs.
  ClearHookedMenus();
  FreePageHandlers(nullptr);
  HookProviders.reset();
  gStarted.clear();
}
