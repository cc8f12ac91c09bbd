/*
 * Builds the list of skins a selection control offers and notifies the registered controls of
 * changes. UpdateData fills SkinList and ImgList together, from the default manager's list or from
 * the stored skins and the skin folder, because each skImageIndex points into ImgList. A notice
 * runs control code that may free the controller, so after a false result no member may be
 * touched.
 */
#include "skin/core/acSkinList.h"

#include <algorithm>

#include "platform/os/Files.h"
#include "platform/rtl/SysUtils.h"
#include "skin/core/acSkinPack.h"

TacSkinListController::TacSkinListController(const TacSkinListOwner* AOwner)
    : ImgList(std::make_unique<TsAlphaImageList>()), SkinManager(AOwner) {
  ImgList->IgnoreTransparency = true;
  ImgList->SetAllowScale(false);
  ImgList->SetWidth(140);
  ImgList->SetHeight(100);
}

bool TacSkinListController::AddControl(TControl* Ctrl) {
  if (CtrlIndex(Ctrl) >= 0) return true;
  // Taken before the push below. The control is registered before UpdateData runs, so it gets the
  // list notice from this very call; later controls get none on registering.
  const bool first = Controls.empty() && SkinList.empty();
  Controls.push_back(Ctrl);
  return !first || UpdateData(true);
}

int TacSkinListController::CtrlIndex(TControl* Ctrl) const {
  const auto it = std::find(Controls.begin(), Controls.end(), Ctrl);
  return it == Controls.end() ? -1 : int(it - Controls.begin());
}

void TacSkinListController::DelControl(TControl* Ctrl) {
  const int i = CtrlIndex(Ctrl);
  // The emptied slot still counts, so Controls never reads as empty again and AddControl does not
  // take a later control for the first one.
  if (i >= 0) Controls[size_t(i)] = nullptr;
}

// Both notices walk Controls by index with its size read again: a control's answer may register another
// control (a slot gone is emptied, never removed, so the indexes stay).
// Not a list walk: a control registered during a notice is told in the same notice, not the next one.
bool TacSkinListController::SendListChanged() {
  const TFreeWatch self(FLife);
  for (size_t i = 0; i < Controls.size(); ++i) {
    if (TControl* c = Controls[i]) c->Perform(WM_SKINCOMMAND, MAKEWPARAM(0, SKC_SKINLISTCHANGED), 0);
    // Tested before the loop reads Controls again, since that vector goes with the controller.
    if (self.Gone()) return false;
  }
  return true;
}

bool TacSkinListController::SendSkinChanged() {
  const WPARAM w = MAKEWPARAM(0, SKC_LISTSKINCHANGED);
  const TFreeWatch self(FLife);
  for (size_t i = 0; i < Controls.size(); ++i) {
    TControl* c = Controls[i];
    if (!c) continue;
    auto* win = dynamic_cast<TWinControl*>(c);
    if (win && win->HandleAllocated()) {
      // Posting only queues the message and runs no control code here, so this path needs no test
      // of self.
      PostMessageW(win->Handle(), WM_SKINCOMMAND, w, 0);
      continue;
    }
    c->Perform(WM_SKINCOMMAND, w, 0);
    if (self.Gone()) return false;
  }
  return true;
}

void TacSkinListController::Add(const String& Name, TacSkinMode Mode, TMemoryStream* Preview) {
  TacSkinListData d;
  d.skName = Name;
  d.skSkinMode = Mode;
  // The picture just loaded is taken to be the last in the list. Without a usable preview the
  // index stays -1 and the skin is listed all the same.
  if (Preview && ImgList->TryLoadFromPngStream(*Preview)) d.skImageIndex = ImgList->Count() - 1;
  SkinList.push_back(std::move(d));
}

bool TacSkinListController::UpdateData(bool) {
  // While the manager is busy the old list stays and no control is told; true only means that the
  // controller lives.
  if (!SkinManager || SkinManager->Busy) return true;
  const TacSkinListController* shared = SkinManager->DefaultList;
  if (shared && shared != this && shared->SkinManager &&
      shared->SkinManager->FullSkinDirectory == SkinManager->FullSkinDirectory) {
    // Entries and pictures are copied as a pair, so the copied image indexes still fit.
    SkinList = shared->SkinList;
    ImgList->CopyImages(shared->ImgList.get());
    return SendListChanged();
  }
  SkinList.clear();
  ImgList->Clear();
  if (SkinManager->SkinsFilter.Contains(sfiInternal) && SkinManager->InternalSkins)
    for (const TsStoredSkin& skin : SkinManager->InternalSkins->Items) {
      TMemoryStream preview;
      const bool found = skin.PackedData && ExtractPreview(preview, *skin.PackedData);
      Add(skin.Name, smInternal, found ? &preview : nullptr);
    }
  const String folder = IncludeTrailingPathDelimiter(SkinManager->FullSkinDirectory);
  if (SkinManager->SkinsFilter.Contains(sfiExternal) && !SkinManager->FullSkinDirectory.empty() &&
      DirectoryExists(folder)) {
    TSearchRec rec;
    for (int r = FindFirst(folder + "*", faAnyFile, rec); r == 0; r = FindNext(rec)) {
      // The extension is compared exactly: "Skin.ASZ" is not listed.
      if ((rec.Attr & faDirectory) || rec.Name.empty() || rec.Name[0] == '.' || ExtractFileExt(rec.Name) != ".asz")
        continue;
      String name = rec.Name;
      // The extension test above guarantees a match: "Blue.asz" gives 4, and erasing four
      // characters leaves "Blue".
      const size_t at = UpperCase(name).find(".ASZ");
      name.erase(at, 4);
      TMemoryStream preview;
      const bool found = ExtractPreviewFromFile(preview, folder + rec.Name);
      Add(name, smExtPacked, found ? &preview : nullptr);
    }
    FindClose(rec);
  }
  // Comes last because the controller may be gone when it returns.
  return SendListChanged();
}
