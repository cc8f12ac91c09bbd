/*
 * Keeps the library-wide skin state behind a use count. The first InitSkinUnits builds it, adding
 * a name to gStarted for each stage, and the DoneSkinUnits that brings the count back to zero
 * takes it down. Each start-up call therefore needs its own clean-up call.
 */
#include "skin/core/acStartup.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Forms.h"
#include "platform/win/Windows.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/acgpUtils.h"
#include "skin/core/ownskin/OwnSkin.h"
#include "skin/core/sConst.h"

namespace {

int gUses = 0;
std::vector<String> gStarted;
std::vector<String> gNeverSkin;

// The template's pixels as the build read them from its PNG picture (white
// pixels cleared): no picture to decode at start.
std::unique_ptr<TBitmap> LoadShadowTemplate(bool Active) {
  const OwnSkinPixels p = OwnShadowPixels(Active);
  auto bmp = NewBitmap32(p.Width, p.Height);
  // Copied row by row through ScanLine, so the bitmap's own row order does not matter; the source
  // rows are packed, Width * 4 bytes each.
  for (int y = 0; y < bmp->Height(); ++y)
    std::memcpy(bmp->ScanLine(y), p.Pixels + size_t(y) * size_t(p.Width), size_t(p.Width) * 4);
  return bmp;
}

void ShowVersionIfAsked(const std::vector<String>& Params) {
  for (size_t i = 1; i < Params.size(); ++i)
    if (LowerCase(Params[i]) == "/acver") {
      MessageBoxW(nullptr, kSkinLibraryVersion, Application ? Application->Title().c_str() : "", MB_OK);
      return;
    }
}

}  // namespace

const std::vector<String>& SkinUnitsStarted() { return gStarted; }
const std::vector<String>& NeverSkinClasses() { return gNeverSkin; }
bool IsNeverSkinClass(const String& ClassName) {
  // Relies on the sort in InitSkinUnits; before start-up and after clean-up the list is empty and
  // the answer is false.
  return std::binary_search(gNeverSkin.begin(), gNeverSkin.end(), ClassName);
}

void InitSkinUnits(const std::vector<String>& Params) {
  if (gUses++ > 0) return;
  InitSkinConstants();
  gStarted.push_back("sConst");
  StartGdiPlus(true);
  gStarted.push_back("acgpUtils");
  SystemBindings.GradientFill = reinterpret_cast<void*>(&GradientFill);
  gStarted.push_back("sGradient");
  gStarted.push_back("acGlow");
  gStarted.push_back("acAlphaImageList");
  gNeverSkin = {"TApplication", "TfcPopup", "TcxComboBoxPopupWindow", "TcxCustomPopupWindow", "TdxPopupEditForm",
                "TcxDateEditPopupWindow", "TcxGridFilterPopup"};
  std::sort(gNeverSkin.begin(), gNeverSkin.end());
  gStarted.push_back("acNeverSkin");
  // No theme library here: SetWindowTheme stays unbound.
  gStarted.push_back("sVclUtils");
  // No shell icons here: the program icons stay none.
  gStarted.push_back("sStyleSimply");
  PopupShdiTemplate = LoadShadowTemplate(false);
  gStarted.push_back("acPopupController");
  ShdaTemplate = LoadShadowTemplate(true);
  // The popups' inactive shadow again, in a bitmap of its own.
  ShdiTemplate = LoadShadowTemplate(false);
  ShowVersionIfAsked(Params);
  gStarted.push_back("sSkinManager");
  NoGlowOnWow64 = false;
  gStarted.push_back("acntUtils");
  SystemBindings.UpdateLayeredWindow = reinterpret_cast<void*>(&UpdateLayeredWindow);
  SystemBindings.SetLayeredWindowAttributes = reinterpret_cast<void*>(&SetLayeredWindowAttributes);
  gStarted.push_back("sGraphUtils");
}

void DoneSkinUnits() {
  // Zero is tested first because a count of -1 would let the next start-up run but leave it at 0,
  // and its clean-up would then be skipped.
  if (gUses == 0 || --gUses > 0) return;
  SystemBindings = TacSystemBindings();
  ShdaTemplate.reset();
  ShdiTemplate.reset();
  // The pointer is cleared before the call, so the function runs once, and it runs while
  // PopupShdiTemplate still exists.
  if (FreeSharedPopupController) std::exchange(FreeSharedPopupController, nullptr)();
  PopupShdiTemplate.reset();
  gNeverSkin.clear();
  StopGdiPlus(true);
  DoneSkinConstants();
  gStarted.clear();
}
