#include "skin/core/sSkinManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>

#include "platform/gdi/Gdi.h"
#include "platform/os/Files.h"
#include "platform/os/Threads.h"
#include "platform/rtl/FreeWatch.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/acAlphaImageList.h"
#include "skin/core/acGlow.h"
#include "skin/core/acStartup.h"
#include "skin/core/sGradient.h"
#include "skin/core/sMaskData.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinIndexes.h"
#include "skin/core/sStyleSimply.h"
#include "skin/core/sVclUtils.h"

namespace {

std::vector<TsSkinManager*>& Managers() {
  static auto* list = new std::vector<TsSkinManager*>();
  return *list;
}

HHOOK CbtHook = nullptr;

// Offers a window to the creation hook's skinning (once skinned, never again).
void TrySkinWindow(HWND Wnd, void* Params);

TMessage SkinMessage(int Cmd, LPARAM LParam) { return MakeMessage(WM_SKINCOMMAND, SkinCommandWParam(Cmd), LParam); }

bool Designing(const TComponent* C) { return C->ComponentState() & csDesigning; }

constexpr int kScalePercents[4] = {100, 125, 150, 200};


// One solid brush per colour the redirection answered, until the skin changes.
std::map<COLORREF, HBRUSH>& CachedBrushes() {
  static auto* map = new std::map<COLORREF, HBRUSH>();
  return *map;
}

void FreeCachedBrushes() {
  for (auto& [color, brush] : CachedBrushes()) DeleteObject(brush);
  CachedBrushes().clear();
}

HBRUSH CachedBrush(COLORREF Color) {
  HBRUSH& b = CachedBrushes()[Color];
  if (!b) b = CreateSolidBrush(Color);
  return b;
}

}  // namespace

// ---- Options ----

void TacSkinEffects::SetEffect(bool& Field, bool Value) {
  if (Field == Value) return;
  Field = Value;
  // Not loading: no component is read from a stream here, so a skin's load is the manager's only loading phase.
  if (Manager && !SkinLoadingInProgress && !Manager->NoAutoUpdate) (void)Manager->RepaintForms(false);
}

void TacScrollBarsSupport::SetButtonsSize(int Value) {
  if (FButtonsSize == Value) return;
  FButtonsSize = Value;
  // Not loading: no component is read from a stream here, so a skin's load is the manager's only loading phase.
  if (FOwner && !SkinLoadingInProgress) (void)FOwner->RepaintForms(false);
}

void TacScrollBarsSupport::SetScrollSize(int Value) {
  if (FScrollSize == Value) return;
  FScrollSize = Value;
  // Not loading: no component is read from a stream here, so a skin's load is the manager's only loading phase.
  if (!FOwner || SkinLoadingInProgress) return;
  TMessage m = SkinMessage(SKC_FRAMECHANGED, 0);
  (void)BroadcastToApplicationForms(m, FOwner);
}

void TacOptions::SetOption(int Index, bool Value) {
  if (Index < 0 || Index >= 6) return;
  FOptions[size_t(Index)] = Value;
  if (Index == NoMouseHover && FOwner && FOwner->IsDefault()) ::NoMouseHover = Value;
  // Not loading: no component is read from a stream here, so a skin's load is the manager's only loading phase.
  if (Index != ChangeSysColors || !FOwner || !FOwner->IsDefault() || SkinLoadingInProgress || Designing(FOwner))
    return;
  if (Value)
    InstallSysColorRedirection();
  else
    RemoveSysColorRedirection();
}

void TacOptions::SetArrowsStyle(TacArrowsStyle Value) {
  if (FArrowsStyle == Value) return;
  FArrowsStyle = Value;
  if (FOwner) FOwner->UpdateSkin(true);
}

TacArrowsStyle TacOptions::ActualArrowStyle() const {
  if (FArrowsStyle != arsDefault || !FOwner) return FArrowsStyle;
  return FOwner->CommonSkinData.ArrowStyle;
}

void TacOptions::SetScaleMode(TacScaleMode Value) {
  if (Value == FScaleMode) return;
  auto percent = [this](TacScaleMode Mode) {
    if (Mode == smOldMode) return 100;
    const int step = Mode == smAuto ? (FOwner ? FOwner->SysFontScale : 0) : int(Mode);
    return kScalePercents[std::clamp(step, 0, 3)];
  };
  const int oldPercent = FOwner ? kScalePercents[std::clamp(FOwner->GetScale(), 0, 3)] : 100;
  const int newPercent = percent(Value);
  TScaleChangeData change{FScaleMode, Value, oldPercent, newPercent};
  if (FOwner && FOwner->OnScaleModeChange && !Designing(FOwner) && !FOwner->OnScaleModeChange(FOwner, change))
    return;
  FScaleMode = Value;
  if (!FOwner) return;
  if (FOwner->IsDefault() && newPercent != oldPercent) {
    ScaleLayoutMeasures(newPercent, oldPercent);
    TFont* font = Screen->MessageFont();
    font->SetHeight(MulDiv(font->Height(), newPercent, oldPercent));
  }
  // Not loading: no component is read from a stream here, so a skin's load is the manager's only loading phase.
  if (SkinLoadingInProgress) return;
  TsSkinManager* m = FOwner;
  m->BeginUpdate();
  // Shrinking forms are released in the phases that say so (2 and 3).
  const int phase = newPercent < oldPercent ? 2 : 0;
  if (!ForEachProviderForm(m, [phase](TCustomForm* Form, TObject* Provider, void*) {
        FreezeFormForScale(Form, Provider, phase);
      }))
    return;
  // The scaled measures first: the image lists are made at them. Their change notices and the controls'
  // new sizes run the program's code, which may free the manager.
  m->ScaleStep = m->GetScale();
  const TFreeWatch manager(m);
  m->UpdateAllScale();
  if (manager.Gone()) return;
  if (!ForEachProviderForm(m, [phase](TCustomForm* Form, TObject* Provider, void*) {
        FreezeFormForScale(Form, Provider, phase + 1);
      }))
    return;
  m->EndUpdate(true, false);
}

const char* const TsThirdPartyList::kNames[kCount] = {
    "ThirdEdits",       "ThirdButtons",     "ThirdBitBtns",       "ThirdCheckBoxes",  "ThirdComboBoxes",
    "ThirdGrids",       "ThirdGroupBoxes",  "ThirdListViews",     "ThirdPanels",      "ThirdTreeViews",
    "ThirdWWEdits",     "ThirdGridEh",      "ThirdVirtualTrees",  "ThirdPageControl", "ThirdTabControl",
    "ThirdToolBar",     "ThirdStatusBar",   "ThirdSpeedButton",   "ThirdScrollControl", "ThirdUpDown",
    "ThirdScrollBar",   "ThirdStaticText",  "ThirdNativePaint"};
const char* const TsThirdPartyList::kDefaults[kCount] = {
    " ", "TButton", " ", " ", " ", " ", " ", " ", " ", " ", " ", " ",
    " ", " ",       " ", " ", " ", " ", " ", " ", " ", " ", " "};

TsThirdPartyList::TsThirdPartyList() {
  for (int i = 0; i < kCount; ++i) Items[size_t(i)] = kDefaults[i];
}

// ---- Construction ----

TsSkinManager::TsSkinManager(TComponent* AOwner) : TComponent(AOwner) {
  FSkinableMenus = std::make_unique<TsSkinableMenus>(this);
  CommonSkinData.Active = false;
  CommonSkinData.SysInactiveBorderColor = TColor(GetSysColor(COLOR_INACTIVEBORDER));
  // The system's scale step would come from its display settings; this platform has none (100 %).
  SysFontScale = 0;
  FCommonSections.SetCaseSensitive(true);
  for (auto& l : ThirdLists) l.SetCaseSensitive(true);
  FListOwner.InternalSkins = &FBuiltInSkins;
  FSkinListController = std::make_unique<TacSkinListController>(&FListOwner);
  Managers().push_back(this);
  if (!DefaultSkinManager()) {
    DefaultManager = this;
    if (!Designing(this)) Application->HookMainWindow(this, [this](TMessage& M) { return ApplicationHook(M); });
  }
  FListOwner.FullSkinDirectory = GetFullSkinDirectory();
  TimerCheckHot = std::make_unique<TTimer>(nullptr);
  TimerCheckHot->SetInterval(100);
  TimerCheckHot->OnTimer = [this](TObject*) { CheckHotControl(); };
  (void)UpdateThirdNames(false);  // no list has an OnChanging yet
  if (FSkinDirectory.empty()) SetSkinDirectory("c:\\Skins");  // no OnSkinListChanged is set yet
  if (SkinActiveNotice && !Designing(this)) SkinActiveNotice(FActive && !FSkinName.empty());
}

TsSkinManager::~TsSkinManager() {
  Destroying();
  LetGoOfSkinChange(this);
  FListOwner.Busy = true;
  TimerCheckHot.reset();
  // Freed already: what the program's code does with the manager during these last broadcasts is no
  // business of theirs, so their answers are not read.
  if (FActive && CommonSkinData.Active) {
    (void)SendRemoveSkin();
  } else if (Application && !(Application->ComponentState() & csDestroying)) {
    // Records that name this manager let go of it even when it has no skin.
    TMessage m = SkinMessage(SKC_SKINREMOVED, AsParam());
    (void)SendToAll(m);
  }
  // A record the broadcast did not reach (on a form owned by another form, say) lets go of it all the same.
  // (Asked afresh each time: letting go may free other records.)
  for (std::vector<TsCommonData*> named; !(named = RecordsOfManager(this)).empty();) {
    TsCommonData* d = named.front();
    TMessage m = SkinMessage(SKC_SKINREMOVED, AsParam());
    HandleCommonSkinCommand(m, d);
    d->FSkinManager = nullptr;
  }
  // So do the handlers and glows that borrowed it.
  ForgetManager(this);
  FActive = false;
  // Hooked menu items must not keep handlers of a freed manager.
  if (FSkinableMenus->Active()) FSkinableMenus->SetActive(false);
  // Those of forms Application does not own, and of a menu open now, as well.
  FSkinableMenus->UnhookAll();
  if (IsDefault()) {
    UnInstallHook();
    DefaultManager = nullptr;
  }
  Application->UnhookMainWindow(this);
  StoreThirdNames();
  std::erase(Managers(), this);
}

void TsSkinManager::Loaded() {
  const bool wasActive = CommonSkinData.Active;
  // The program's OnSkinListChanged may free the manager.
  const TFreeWatch self(this);
  if (FSkinDirectory.empty()) SetSkinDirectory("c:\\Skins");
  if (self.Gone()) return;
  if (MenuSupport.IcoLineSkin.empty()) MenuSupport.IcoLineSkin = "ICOLINE";
  if (!UpdateThirdNames(false)) return;
  if (FActive && !FSkinName.empty() && !SendNewSkin(false)) return;
  UpdateDialogsFlag();
  if (SkinActiveNotice) SkinActiveNotice(FActive && !FSkinName.empty());
  if (!FSkinListController->UpdateData(false)) return;
  if (OnActivate && !wasActive && CommonSkinData.Active && !Designing(this)) (void)OnActivate(this);
}

TsSkinManager* SkinManagerOf(const TacSkinRecords* R) {
  if (!R) return nullptr;
  for (TsSkinManager* m : Managers())
    if (static_cast<const TacSkinRecords*>(m) == R) return m;
  return nullptr;
}

TsSkinManager* OptionsManagerOf(const TacSkinRecords* R) {
  if (TsSkinManager* m = SkinManagerOf(R)) return m;
  return DefaultSkinManager();
}

bool ShiftContentOnClickOf(const TacSkinRecords* R) {
  const TsSkinManager* m = OptionsManagerOf(R);
  return m ? m->ButtonsOptions.ShiftContentOnClick : TacButtonsSupport().ShiftContentOnClick;
}

bool ShowFocusRectOf(const TacSkinRecords* R) {
  const TsSkinManager* m = OptionsManagerOf(R);
  return m ? m->ButtonsOptions.ShowFocusRect : TacButtonsSupport().ShowFocusRect;
}

bool DiscoloredGlyphsOf(const TacSkinRecords* R) {
  const TsSkinManager* m = OptionsManagerOf(R);
  return m && m->Effects.DiscoloredGlyphs();
}

// ---- Properties ----

bool TsSkinManager::IsDefault() const { return DefaultManager == static_cast<const TacSkinRecords*>(this); }

void TsSkinManager::SetIsDefault(bool Value) {
  // False only matters while there is no default manager: then this one becomes it.
  if (!Value && DefaultSkinManager()) return;
  // Already the default: its windows have its skin, nothing is told again.
  if (IsDefault()) return;
  // The windows the old default's creation hook skinned: the new hook takes them over.
  std::vector<HWND> hooked;
  if (TsSkinManager* old = DefaultSkinManager()) {
    hooked = HookedWindows();
    old->UnInstallHook();
    Application->UnhookMainWindow(old);
  }
  DefaultManager = this;
  if (!Designing(this)) Application->HookMainWindow(this, [this](TMessage& M) { return ApplicationHook(M); });
  if (!(FActive ? SendNewSkin(true) : SendRemoveSkin())) return;
  if (!FGlobalHookInstalled) return;
  // A window's paint code, run as it is skinned, may free this manager: the rest stay as they are.
  const TFreeWatch self(this);
  for (HWND w : hooked) {
    if (IsWindow(w)) TrySkinWindow(w, nullptr);
    if (self.Gone()) return;
  }
}

void TsSkinManager::SetSkinnedPopups(bool Value) {
  if (FSkinnedPopups == Value) return;
  FSkinnedPopups = Value;
  if (Value && !Designing(this) && FSkinableMenus && IsDefault()) FSkinableMenus->UpdateMenus();
}

bool TsSkinManager::ExtendedBorders() const { return FExtendedBorders && SystemBindings.UpdateLayeredWindow; }

void TsSkinManager::SetExtendedBorders(bool Value) {
  if (FExtendedBorders == Value) return;
  FExtendedBorders = Value;
  if (!CommonSkinData.Active) return;
  ReloadSameSkin();
  if (!Designing(this)) (void)RepaintForms(true);
}

void TsSkinManager::SetSkinningRules(const TacSkinningRules& Value) {
  FSkinningRules = Value;
  UpdateDialogsFlag();
}

void TsSkinManager::SetSkinsFilter(const TacSkinsFilter& Value) {
  if (FListOwner.SkinsFilter == Value) return;
  FListOwner.SkinsFilter = Value;
  if (!FSkinListController->UpdateData(false)) return;
  if (OnSkinListChanged) (void)OnSkinListChanged(this);
}

void TsSkinManager::SetBrightness(int Value) {
  Value = std::clamp(Value, -100, 100);
  if (FBrightness == Value) return;
  FBrightness = Value;
  ReloadAndRepaint();
}

void TsSkinManager::SetHueOffset(int Value) {
  if (FHueOffset == Value) return;
  FHueOffset = Value;
  ReloadAndRepaint();
}

void TsSkinManager::SetSaturation(int Value) {
  if (FSaturation == Value) return;
  FSaturation = Value;
  ReloadAndRepaint();
}

void TsSkinManager::SetCommonSections(const TStrings& Value) {
  FCommonSections.Clear();
  for (int i = 0; i < Value.Count(); ++i) {
    String line = Value.Strings(i);
    if (!line.empty() && line[0] != ';') std::erase(line, ' ');
    FCommonSections.Add(line);
  }
  SetSkinName(FSkinName);
}

void TsSkinManager::SetSkinDirectory(const String& Value) {
  if (FSkinDirectory == Value) return;
  FSkinDirectory = Value;
  FListOwner.FullSkinDirectory = GetFullSkinDirectory();
  CommonSkinData.SkinPath = FListOwner.FullSkinDirectory;
  if (!FSkinListController->UpdateData(false)) return;
  if (OnSkinListChanged) (void)OnSkinListChanged(this);
}

String TsSkinManager::GetFullSkinDirectory() const {
  const String& d = FSkinDirectory;
  const String a = IncludeTrailingPathDelimiter(AppDir());
  if (d.rfind("..", 0) == 0) {
    String up = a.substr(0, a.size() - 1);
    const size_t cut = up.find_last_of("\\/");
    up = cut == String::npos ? String() : up.substr(0, cut + 1);
    return up + (d.size() > 3 ? d.substr(3) : String());
  }
  if (d.rfind(".\\", 0) == 0 || d.rfind("./", 0) == 0) return a + d.substr(2);
  if (d == ".") return a;
  // An absolute path of this platform stays as it is.
  if (!d.empty() && d[0] == '/') return d;
  if (d.find(':') == String::npos && d.find("\\\\") == String::npos) return a + d;
  return d;
}

String TsSkinManager::SkinInfo() const {
  if (!CommonSkinData.Active) return "N/A";
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%g", CommonSkinData.Version);
  return buf;
}

// ---- Skin selection ----

bool TsSkinManager::LoadSkin() {
  if (OnSkinLoading && !OnSkinLoading(this)) return false;
  TacSkinSource src;
  src.SkinDirectory = GetFullSkinDirectory();
  src.SkinName = FSkinName;
  src.ScaleStep = GetScale();
  src.HueOffset = FHueOffset;
  src.Saturation = FSaturation;
  src.Brightness = FBrightness;
  for (int i = 0; i < FCommonSections.Count(); ++i) src.CommonSections.push_back(FCommonSections.Strings(i));
  src.InternalSkins = &FBuiltInSkins;
  src.PreviewText = FPreviewText.get();
  src.ExtendedBorders = ExtendedBorders();
  const String dir = IncludeTrailingPathDelimiter(src.SkinDirectory);
  bool packed = !src.PreviewText && !FSkinName.empty() &&
                (FileExists(dir + FSkinName + ".asz") || !FindSkinFile(dir, FSkinName + ".asz").empty());
  if (packed && PreviewWasLoaded && DirectoryExists(dir + FSkinName)) packed = false;
  std::unique_ptr<TacSkinRecords> fresh;
  if (packed) {
    ReloadPackedSkin(src, fresh);
  } else {
    String used;
    if (!ReloadSkin(src, fresh, &used)) return false;
    if (!used.empty()) FSkinName = used;
  }
  TakeSkin(*fresh);
  ScaleStep = src.ScaleStep;
  FreeCachedBrushes();
  return true;
}

void TsSkinManager::SetSkinName(const String& Value) {
  const String old = FSkinName;
  FSkinName = Value;
  const bool wasActive = CommonSkinData.Active;
  // The program's code that the change runs (its events, the forms' events) may free the manager.
  const TFreeWatch self(this);
  if (FActive) {
    if (OnBeforeChange && !OnBeforeChange(this)) return;
    const bool prepared =
        ExtendedBorders() && !NoAutoUpdate && AnimEffects.SkinChanging.Active && Effects.AllowAnimation;
    if (prepared && !PrepareSkinChange(this)) return;
    SkinLoadingInProgress = true;
    CommonSkinData.Active = false;
    if (FSkinName.size() > 4) {
      String ext = FSkinName.substr(FSkinName.size() - 4);
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      if (ext == ".asz") FSkinName.resize(FSkinName.size() - 4);
    }
    bool found = true, failed = false;
    try {
      found = LoadSkin();
    } catch (const Exception& E) {
      // Nothing of the skin changed: the old name and skin stay, the error is shown once.
      failed = true;
      FSkinName = old;
      SkinLoadingInProgress = false;
      CommonSkinData.Active = wasActive;
      ShowErrorBox(E.Message);
    }
    SkinLoadingInProgress = false;
    if (self.Gone()) return;
    if (!failed) {
      if (!found) {
        FActive = false;
        if (!SendRemoveSkin()) return;
      } else if (!NoAutoUpdate) {
        if (!SendNewSkin(true)) return;
      }
    }
    // A failed or empty load never reached the release of the forms.
    if (prepared && !ReleaseSkinChange(this)) return;
    if (OnActivate && !wasActive && CommonSkinData.Active && !Designing(this) && !OnActivate(this)) return;
    if (!NoAutoUpdate && OnAfterChange && !OnAfterChange(this)) return;
  }
  if (!SendSkinListChanged()) return;
  UpdateDialogsFlag();
}

void TsSkinManager::SetActive(bool Value) {
  if (FActive != Value) {
    FActive = Value;
    if (Value) {
      SetSkinName(FSkinName);
      return;  // the setter told the skin-list controls
    }
    if (!FSkinName.empty()) {
      if (!SkinLoadingInProgress && !SendRemoveSkin()) return;
      ConstData = TConstantSkinData();
      UpdateDialogsFlag();
      if (OnDeactivate && !Designing(this) && !OnDeactivate(this)) return;
    }
  }
  (void)SendSkinListChanged();  // its last step
}

bool TsSkinManager::SendSkinListChanged() { return FSkinListController->SendSkinChanged(); }

bool TsSkinManager::ReloadSameSkin() {
  // Loading, as for a new name: what the program sets meanwhile (in OnSkinLoading, say) repaints nothing
  // of the old skin; the reload's own repaint follows.
  SkinLoadingInProgress = true;
  bool loaded = false;
  try {
    loaded = LoadSkin();
  } catch (const Exception& E) {
    SkinLoadingInProgress = false;
    ShowErrorBox(E.Message);
    return false;
  }
  SkinLoadingInProgress = false;
  return loaded;
}

void TsSkinManager::ReloadAndRepaint() {
  if (!FActive || SkinLoadingInProgress || FSkinName.empty()) return;
  if (!ReloadSameSkin()) return;
  // Between BeginUpdate and EndUpdate nothing is told: EndUpdate broadcasts once (a broadcast
  // per changed colour setting would contradict that).
  if (NoAutoUpdate) return;
  // SendNewSkin(true) locks, tells and repaints every form already: a second
  // repaint pass would only play the change animation again.
  if (!SendNewSkin(true)) return;
  if (OnAfterChange) (void)OnAfterChange(this);
}

void TsSkinManager::FreeSkinData() {
  TacSkinRecords empty;
  TakeSkin(empty);
  FreeCachedBrushes();
}

// ---- Broadcasts ----

bool TsSkinManager::SendToAll(TMessage& M) {
  if (!Designing(this)) return BroadcastToApplicationForms(M, this);
  const TFreeWatch self(this);
  for (int i = 0; i < Screen->FormCount(); ++i) {
    TCustomForm* f = Screen->Forms(i);
    if (f->GetName() == "AppBuilder" || f->GetName() == "PropertyInspector") continue;
    (void)BroadcastToChildren(f, M);  // a form freed is passed over: the count is read again
    if (self.Gone()) return false;
  }
  return BroadcastToSkinnedForms(M, this);
}

bool TsSkinManager::SendNewSkin(bool Repaint) {
  if (SkinLoadingInProgress) return true;
  if (IsDefault()) {
    // Glows hold pictures of the old skin.
    FreeAllGlows(false);
    EffectsAllowGlowing = Effects.AllowGlowing;
    EffectsAllowAnimation = Effects.AllowAnimation;
  }
  if (!Designing(this) && Repaint && !LockForms(this)) return false;
  CommonSkinData.Active = false;
  SkinChangingFlag = true;
  TMessage m = SkinMessage(SKC_SKINCHANGED, AsParam());
  const bool stays = SendToAll(m);
  SkinChangingFlag = false;
  if (!stays) return false;
  CommonSkinData.Active = true;
  if (IsDefault()) InstallHook();
  if (SkinActiveNotice) SkinActiveNotice(true);
  if (SkinChangedNotice) SkinChangedNotice();
  // Menus measure against the new skin: its border width is read again and the backgrounds rebuilt.
  if (MenuSupport.IcoLineSkin.empty()) MenuSupport.IcoLineSkin = "ICOLINE";
  FSkinableMenus->SetSkinBorderWidth(-1);
  ClearMenuInfo();
  FSkinableMenus->UpdateMenus();
  return !Repaint || RepaintForms(false);
}

bool TsSkinManager::SendRemoveSkin() {
  if (IsDefault() && SkinActiveNotice) SkinActiveNotice(false);
  SkinRemoving = true;
  FreeAllGlows(false);
  UnInstallHook();
  CommonSkinData.Active = false;
  FSkinableMenus->UpdateMenus();
  ClearMenuInfo();
  TMessage m = SkinMessage(SKC_SKINREMOVED, AsParam());
  // Freed meanwhile: its destructor removed the skin from what was left.
  if (!SendToAll(m)) return false;
  FreeSkinData();
  SkinRemoving = false;
  return true;
}

bool TsSkinManager::RepaintForms(bool DoLockForms) {
  if (!Designing(this)) {
    TMessage stop = SkinMessage(SKC_STOPANIMATION, AsParam());
    if (!BroadcastToApplicationForms(stop, this)) return false;
  }
  TMessage m = SkinMessage(SKC_SKINLOADED, AsParam());
  if (Designing(this) || SkinLoadingInProgress) {
    if (!SendToAll(m)) return false;
  } else {
    if (DoLockForms && !LockForms(this)) return false;
    if (!BroadcastToApplicationForms(m, this) || !UnlockForms(this, !NoAutoUpdate)) return false;
  }
  // A window still fading out a closed form hears of the new look too.
  if (HideTimer && HideTimer->Form && HideTimer->Form->HandleAllocated())
    SendMessageW(HideTimer->Form->Handle(), m.Msg, m.WParam, m.LParam);
  // Invalidated only: the repaint comes later, from the message loop.
  for (HWND wnd : HookedWindows())
    if (IsWindowVisible(wnd)) RedrawWindow(wnd, nullptr, nullptr, RDW_FRAME | RDW_ALLCHILDREN | RDW_ERASE | RDW_INVALIDATE);
  return true;
}

void TsSkinManager::UpdateSkin(bool Repaint) {
  // Without loaded records there is nothing to tell (and no skin to call active).
  if (FActive && !gd.empty()) (void)SendNewSkin(Repaint);
}

void TsSkinManager::UpdateSkinSection(const String& SectionName) {
  String upper = SectionName;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  TMessage m = SkinMessage(SKC_UPDATESECTION, LPARAM(&upper));
  (void)SendToAll(m);  // its last step
}

void TsSkinManager::EndUpdate(bool Repaint, bool AllowAnimation) {
  NoAutoUpdate = false;
  const bool anim = AnimEffects.SkinChanging.Active;
  if (!AllowAnimation) AnimEffects.SkinChanging.Active = false;
  const TFreeWatch self(this);
  UpdateSkin(Repaint);
  if (self.Gone()) return;
  AnimEffects.SkinChanging.Active = anim;
  if (OnAfterChange) (void)OnAfterChange(this);
}

// ---- Scaling ----

int TsSkinManager::GetScale() const {
  if (Designing(this)) return 0;
  switch (Options.ScaleMode()) {
    case smOldMode: return 0;
    case smAuto: return SysFontScale;
    default: return int(Options.ScaleMode());
  }
}

int TsSkinManager::ScaleInt(int Value, int SysScale) const {
  if (Options.ScaleMode() == smOldMode) return Value;
  const int step = GetScale();
  if (SysScale == 0) return ScaleByStep(Value, step);
  if (SysScale < step) return ScaleByPercent(Value, kScalePercents[std::clamp(SysScale, 0, 3)]);
  return Value;
}

namespace {

// The end of UpdateScale for a control that lives: its window shown again, the room it left repainted.
void EndScale(TControl* Ctrl, const TRect& Old, int W, int H, bool Shown) {
  if (Shown) SetWindowPos(dynamic_cast<TWinControl*>(Ctrl)->Handle(), nullptr, 0, 0, 0, 0, 0x57);
  if (W < Old.Width() || H < Old.Height()) {
    RECT r{Old.Left, Old.Top, Old.Right, Old.Bottom};
    if (TWinControl* p = Ctrl->Parent(); p && p->HandleAllocated())
      InvalidateRect(p->Handle(), &r, TRUE);
    else
      InvalidateRect(nullptr, &r, TRUE);
  }
}

}  // namespace

void TsSkinManager::UpdateScale(TControl* Ctrl, int CurrentScale) {
  if (!Ctrl) return;
  const LRESULT asked = Ctrl->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_GETSCALE), 0);
  const int current = asked ? int(asked) : CurrentScale;
  const int target = kScalePercents[std::clamp(GetScale(), 0, 3)];
  if (current == target || current <= 0) return;
  const TRect old = Ctrl->BoundsRect();
  const int w = MulDiv(Ctrl->Width(), target, current), h = MulDiv(Ctrl->Height(), target, current);
  const bool anim = Effects.AllowAnimation;
  Effects.AllowAnimation = false;
  auto* wc = dynamic_cast<TWinControl*>(Ctrl);
  const bool shown = wc && wc->HandleAllocated() && IsWindowVisible(wc->Handle());
  if (shown) SetWindowPos(wc->Handle(), nullptr, 0, 0, 0, 0, 0x97);
  // The children scale with the control and are laid out once, at the end. The new sizes run the program's
  // OnResize and layout handlers, which may free the control, its form or the manager.
  const TFreeWatch self(this), control(Ctrl);
  if (wc) wc->DisableAlign();
  Ctrl->ChangeScale(target, current);
  if (!control.Gone()) Ctrl->SetBounds(old.Left, old.Top, w, h);
  if (!control.Gone()) Ctrl->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_SETSCALE), target);
  if (!control.Gone() && wc) wc->EnableAlign();
  if (!control.Gone()) EndScale(Ctrl, old, w, h, shown);  // of no class: the manager may be gone
  if (!self.Gone()) Effects.AllowAnimation = anim;
}


void TsSkinManager::UpdateAllScale() {
  // The lists' change notices and the forms' new sizes run the program's code, which may free the manager.
  const TFreeWatch self(this);
  const auto& lists = RegisteredImageLists();
  for (size_t i = 0; i < lists.size(); ++i) {
    if (auto* alpha = dynamic_cast<TsAlphaImageList*>(lists[i])) {
      alpha->AcBeginUpdate();
      alpha->SetScaleValue(GetScale());
      alpha->AcEndUpdate(false);
    } else if (auto* v = dynamic_cast<TsVirtualImageList*>(lists[i])) {
      v->ScaleTo(GetScale());
      if (self.Gone()) return;
    }
  }
  const auto& forms = SkinnedForms();
  for (size_t i = 0; i < forms.size(); ++i) {
    if (forms[i]) UpdateScale(forms[i], 100);
    if (self.Gone()) return;
  }
}

int TsSkinManager::GetScrollWidth() const {
  return ScrollsOptions.ScrollSize() >= 0 ? ScrollsOptions.ScrollSize() : GetSystemMetrics(SM_CXVSCROLL);
}

int TsSkinManager::ActualScrollWidth() const { return std::max(GetScrollWidth(), GetSystemMetrics(SM_CXVSCROLL)); }

// ---- Skin lists ----

String TsSkinManager::GetSkinNames(TStrings& Names, bool CreateDataObject, TacSkinTypes Kind) {
  Names.Clear();
  // The list's notice runs the controls' WindowProcs, which may free the manager: no names then.
  if (FSkinListController->SkinList.empty() && !FSkinListController->UpdateData(false)) return "";
  // A string list collects the names itself (and then owns their drawing data).
  auto* direct = dynamic_cast<TStringList*>(&Names);
  TStringList temp;
  TStringList& collected = direct ? *direct : temp;
  if (direct && CreateDataObject) direct->OwnsObjects = true;
  String first;
  for (const TacSkinListData& d : FSkinListController->SkinList) {
    const bool stored = d.skSkinMode == smInternal;
    const bool take = Kind == stAllSkins || (Kind == stPacked) == stored;
    if (!take) continue;
    if (first.empty()) first = d.skName;
    if (CreateDataObject)
      collected.AddObject(d.skName, new TacItemDrawData(d.skImageIndex));
    else
      collected.Add(d.skName);
  }
  collected.Sort();
  if (!direct) Names.AddStrings(temp);
  return first;
}

String TsSkinManager::GetExternalSkinNames(TStrings& Names, bool CreateDataObject) {
  return GetSkinNames(Names, CreateDataObject, stUnpacked);
}

String TsSkinManager::GetRandomSkin() {
  TStringList names;
  GetSkinNames(names, false, stAllSkins);
  if (names.Count() == 0) return String();
  static std::mt19937 gen{std::random_device{}()};
  return names.Strings(int(gen() % unsigned(names.Count())));
}

void TsSkinManager::GetSkinSections(TStrings& Names) const {
  Names.Clear();
  if (!CommonSkinData.Active) return;
  for (const TsGeneralData& g : gd) Names.Add(g.ClassName);
}

bool TsSkinManager::UpdateThirdNames(bool Force) {
  // The lists are the program's to watch too: their OnChanging may free the manager.
  const TFreeWatch self(this);
  for (int i = 0; i < TsThirdPartyList::kCount; ++i) {
    String& item = ThirdParty.Items[size_t(i)];
    if (Force || item.empty()) item = TsThirdPartyList::kDefaults[i];
    ThirdLists[size_t(i)].SetText(item);
    if (self.Gone()) return false;
  }
  return true;
}

void TsSkinManager::StoreThirdNames() {
  for (int i = 0; i < TsThirdPartyList::kCount; ++i) ThirdParty.Items[size_t(i)] = ThirdLists[size_t(i)].Text();
}

// ---- Hot control ----

void TsSkinManager::CheckHotControl() {
  if (!FActiveControl) return;
  RECT r;
  const TPoint p = SafeGetCursorPos();
  if (!IsWindow(FActiveControl) || !GetWindowRect(FActiveControl, &r) || p.X < r.left || p.X >= r.right ||
      p.Y < r.top || p.Y >= r.bottom) {
    if (!SetActiveControl(nullptr)) return;
    if (FActiveGraphControl && !(FActiveGraphControl->ComponentState() & csDestroying))
      FActiveGraphControl->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_MOUSELEAVE), LPARAM(FActiveGraphControl));
  }
}

bool TsSkinManager::SetActiveControl(HWND Value) {
  if (Value == FActiveControl) return true;
  if (FActiveControl && MouseInWindow(FActiveControl) && Value && HasParentWindow(FActiveControl, Value)) return true;
  if (FActiveControl && FActiveGraphControl) {
    SetActiveGraphControl(nullptr);
    if (FActiveGraphControl) return true;
  }
  HWND old = FActiveControl;
  FActiveControl = Value;
  // The controls' leave and enter run their fades, whose pictures run the program's code (a child's paint),
  // which may free this manager.
  const TFreeWatch self(this);
  if (old && IsWindow(old)) SendSkinCommand(old, SKC_MOUSELEAVE, AsParam());
  if (self.Gone()) return false;
  if (Value) SendSkinCommand(Value, SKC_MOUSEENTER, AsParam());
  return !self.Gone();
}

void TsSkinManager::SetActiveGraphControl(TControl* Value) {
  if ((Owner() && (Owner()->ComponentState() & csDestroying)) || Value == FActiveGraphControl) return;
  if (!Value && FActiveGraphControl) {
    auto* data = reinterpret_cast<TsCommonData*>(
        FActiveGraphControl->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_GETSKINDATA), 0));
    if (data && data->FMouseAbove) return;
  }
  TControl* old = FActiveGraphControl;
  FActiveGraphControl = Value;
  if (Value) FreeNotification(Value);
  if (old) {
    RemoveFreeNotification(old);
    old->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_MOUSELEAVE), AsParam());
  }
}

void TsSkinManager::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FActiveGraphControl) FActiveGraphControl = nullptr;
  if (Operation == opRemove && FSkinableMenus) FSkinableMenus->Forget(AComponent);
}

// ---- The application window ----

bool TsSkinManager::ApplicationHook(TMessage& Message) {
  switch (Message.Msg) {
    case WM_COPYDATA: {
      if (Message.Result != 0 || FCopyingData) return false;
      const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(Message.LParam);
      if (!cds || Message.WParam != 7 || !cds->lpData || cds->cbData < sizeof(int32_t)) return false;
      int32_t magic = 0;
      std::memcpy(&magic, cds->lpData, sizeof(magic));
      // The whole record must be there: a shorter buffer is never read past its end.
      if (magic != TacSkinData::kMagic || cds->cbData < TacSkinData::kSize) return false;
      FCopyingData = true;
      const bool ok = PreviewBuffer.DecodeFrom(static_cast<const uint8_t*>(cds->lpData), cds->cbData);
      if (ok) PostMessageW(Application->Handle(), WM_SKINCOMMAND, SkinCommandWParam(SKC_LOADPREVIEW), 0);
      FCopyingData = false;
      return ok;
    }
    case WM_SKINCOMMAND:
      if (SkinCommandOf(Message) == SKC_LOADPREVIEW) LoadPreview();
      return false;
    case CM_ACTIVATE:
      for (int i = Screen->FormCount() - 1; i >= 0; --i) {
        if (i >= Screen->FormCount()) continue;
        TCustomForm* f = Screen->Forms(i);
        if (f->HandleAllocated()) SendSkinCommand(f->Handle(), SKC_INVALIDATE, 0);
      }
      return false;
    case WM_WINDOWPOSCHANGED:
      HideMainFormAtExit(reinterpret_cast<const WINDOWPOS*>(Message.LParam));
      return false;
    case WM_SYSCOMMAND:
      if (!CommonSkinData.Active) return false;
      switch (Message.WParam & 0xFFF0) {
        case SC_MINIMIZE:
          ShowState = saMinimize;
          return MinimizeApplication();
        case SC_RESTORE:
          ShowState = saRestore;
          return RestoreApplication();
        default:
          ShowState = saIgnore;
      }
      return false;
    case kTaskbarSysMenu: {
      TacAnimatedForm* p = MainFormProvider();
      if (!p || !MainFormSteps.DropSysMenu) return false;
      (void)MainFormSteps.DropSysMenu(p, SafeGetCursorPos());  // handled, whether the form lives on or not
      return true;
    }
    case WM_THEMECHANGED:
      return true;
    case WM_DRAWMENUBORDER:
      if (!FSkinnedPopups) return false;
      DrawMenuBorderOf(reinterpret_cast<TMenuItem*>(Message.LParam));
      return true;
    case WM_DRAWMENUBORDER2: {
      if (!FSkinnedPopups) return false;
      HWND wnd = HWND(Message.LParam);
      if (wnd && GetWndClassName(wnd) == "#32768")
        if (TacMenuInfo* mi = FSkinableMenus->GetMenuInfo(nullptr, nullptr, wnd); mi && mi->Bmp)
          FSkinableMenus->DrawWndBorder(wnd, mi->Bmp.get());
      return true;
    }
    default:
      // Taskbar previews need desktop composition, which is never on here.
      return false;
  }
}

TacAnimatedForm* TsSkinManager::MainFormProvider() const {
  TCustomForm* main = Application->MainForm();
  if (!main || !main->HandleAllocated()) return nullptr;
  return dynamic_cast<TacAnimatedForm*>(reinterpret_cast<TObject*>(SendSkinCommand(main->Handle(), SKC_GETPROVIDER)));
}

void TsSkinManager::HideMainFormAtExit(const WINDOWPOS* Pos) {
  if (!LayeredWindowsAvailable || !Pos || !(Pos->flags & SWP_HIDEWINDOW) || !Application->Terminated()) return;
  const TacFormAnimation& hide = AnimEffects.FormHide;
  TCustomForm* main = Application->MainForm();
  if (!hide.Active || hide.Time == 0 || !Effects.AllowAnimation || IsIconic(Application->Handle()) || !main ||
      !main->HandleAllocated() || !main->Visible())
    return;
  TacAnimatedForm* p = MainFormProvider();
  if (!p || !MainFormSteps.PrepareExitHide || !MainFormSteps.PrepareExitHide(p)) return;
  // With no message loop left the frames play inside the call: the form is
  // gone from the screen when it returns.
  return (void)AnimHideForm(p, hide);
}

bool TsSkinManager::MinimizeApplication() {
  TCustomForm* main = Application->MainForm();
  if (IsIconic(Application->Handle()) || Application->Minimized() || !main || !main->Visible()) return false;
  TacAnimatedForm* p = MainFormProvider();
  if (!p) return false;
  bool started = false, consumed = false;
  if (AnimEffects.Minimizing.Active && Effects.AllowAnimation) {
    if (p->AnimDrawsNonClient()) {
      started = MainFormSteps.StartMinimizing && MainFormSteps.StartMinimizing(p);
      // No desktop composition: the application minimises here, the system animating nothing. The
      // program's OnMinimize may free the main form, and its provider with it.
      const TFreeWatch form(main);
      Application->Minimize();
      if (form.Gone()) return true;
      consumed = true;
    }
  }
  if (!started && MainFormSteps.DropBorder) MainFormSteps.DropBorder(p);
  return consumed;
}

bool TsSkinManager::RestoreApplication() {
  TCustomForm* main = Application->MainForm();
  TacAnimatedForm* p = MainFormProvider();
  if (!main || !p || !(main->Visible() || Application->Minimized())) return false;
  if (MainFormSteps.ReturnFromHide && MainFormSteps.ReturnFromHide(p)) {
    Application->Restore();
    return true;
  }
  if (!AnimEffects.Minimizing.Active || !Effects.AllowAnimation || !main->Visible()) return false;
  if (!(MainFormSteps.StartRestoring && MainFormSteps.StartRestoring(p))) {
    HWND h = main->Handle();
    if (TacGlowForm* cover = p->TakeCoverForm()) {
      SetWindowPos(h, cover->Handle(), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
      delete cover;
    } else {
      ShowWindow(h, SW_RESTORE);
    }
    InvalidateRect(h, nullptr, TRUE);
    RedrawWindow(h, nullptr, nullptr, RDW_FRAME | RDW_ALLCHILDREN | RDW_ERASE | RDW_INVALIDATE | RDW_UPDATENOW);
  }
  Application->Restore();
  return true;
}

void TsSkinManager::DrawMenuBorderOf(TMenuItem* Item) {
  // The popup window is the one under the centre of the menu's first item.
  TMenuItem* parent = Item ? Item->Parent() : nullptr;
  if (!parent || parent->Count() == 0) return;
  RECT r;
  // A popup shown by the framework is owned by its popup list's window.
  if (!GetMenuItemRect(nullptr, parent->Handle(), 0, &r) && !GetMenuItemRect(PopupListWindow(), parent->Handle(), 0, &r))
    return;
  HWND wnd = WindowFromPoint(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  if (!wnd || GetWndClassName(wnd) != "#32768") return;
  HDC dc = CreateCompatibleDC(nullptr);
  TCanvas canvas;
  canvas.SetHandle(dc);
  if (TacMenuInfo* mi = FSkinableMenus->GetMenuInfo(parent->Items(0), &canvas, wnd))
    FSkinableMenus->DrawWndBorder(wnd, mi->Bmp.get());
  canvas.SetHandle(nullptr);
  DeleteDC(dc);
}

void TsSkinManager::LoadPreview() {
  if (PreviewBuffer.Magic != TacSkinData::kMagic) return;
  PreviewWasLoaded = true;
  BeginUpdate();
  FPreviewText = std::make_unique<TStringList>();
  FPreviewText->SetText(PreviewBuffer.Data);
  // The program's OnSkinListChanged and the skin change's notices may free the manager.
  const TFreeWatch self(this);
  SetSkinDirectory(PreviewBuffer.SkinDir);
  if (self.Gone()) return;
  SetSkinName(PreviewBuffer.SkinName);
  if (self.Gone()) return;
  EndUpdate(true, false);
  if (self.Gone()) return;
  FPreviewText.reset();
}

// ---- Window-creation hook ----

namespace {

std::vector<void (*)()>& HookServicesInstallers() {
  static std::vector<void (*)()> installers;
  return installers;
}

}  // namespace

void RegisterHookServicesInstaller(void (*Installer)()) {
  auto& v = HookServicesInstallers();
  if (Installer && std::find(v.begin(), v.end(), Installer) == v.end()) v.push_back(Installer);
}

void RunHookServicesInstallers() {
  for (void (*install)() : HookServicesInstallers()) install();
}

void TsSkinManager::InstallHook() {
  if (Designing(this) || !IsDefault() || FGlobalHookInstalled) return;
  FGlobalHookInstalled = true;
  RunHookServicesInstallers();
  if (!HookProviders) HookProviders = std::make_unique<std::vector<std::unique_ptr<TacProvider>>>();
  CbtHook = SetWindowsHookExW(WH_CBT, &CBTHookProc, nullptr, DWORD(GetCurrentThreadId()));
  if (Options.GetOption(TacOptions::ChangeSysColors)) InstallSysColorRedirection();
}

void TsSkinManager::UnInstallHook() {
  if (Designing(this) || !IsDefault() || !FGlobalHookInstalled) return;
  if (HookServices.ClearHookedMenus) HookServices.ClearHookedMenus();
  if (CbtHook) UnhookWindowsHookEx(CbtHook);
  CbtHook = nullptr;
  HookProviders.reset();
  RemoveSysColorRedirection();
  FGlobalHookInstalled = false;
}

bool DefaultHookRules(TacHookRules& Rules) {
  TsSkinManager* m = DefaultSkinManager();
  if (!m) return false;
  Rules.Active = m->Active();
  Rules.SkinnedPopups = m->SkinnedPopups();
  Rules.SkinningRules = m->SkinningRules();
  return true;
}

bool AllowSysDialogSkinning(HWND Dialog) {
  TsSkinManager* m = DefaultSkinManager();
  if (!m || !m->OnSysDlgInit) return true;
  bool allow = true;
  TacSysDlgData data{Dialog};
  const TFreeWatch manager(m);
  m->OnSysDlgInit(data, allow);
  // A handler that freed the manager (and with it the hook's providers), switched the skin off or destroyed the
  // dialog leaves it plain.
  return allow && !manager.Gone() && m->Active() && IsWindow(Dialog);
}

void PurgeProviders() {
  if (!HookProviders) return;
  std::erase_if(*HookProviders, [](const std::unique_ptr<TacProvider>& p) { return !p || !p->Alive(); });
}

std::vector<HWND> HookedWindows() {
  std::vector<HWND> windows;
  if (HookProviders)
    for (const auto& p : *HookProviders)
      if (p && p->Alive()) windows.push_back(p->CtrlHandle);
  return windows;
}

namespace {

bool ApplicationGoing() { return !Application || (Application->ComponentState() & csDestroying); }

bool HookSkinned(HWND Wnd) {
  if (IsWindowSkinned(Wnd)) return true;
  if (!HookProviders) return false;
  return std::any_of(HookProviders->begin(), HookProviders->end(),
                     [Wnd](const std::unique_ptr<TacProvider>& p) { return p && p->CtrlHandle == Wnd; });
}

void TrySkinWindow(HWND Wnd, void* Params) {
  if (!HookServices.TrySkinWindow || !DefaultSkinManager() || ApplicationGoing() || HookSkinned(Wnd)) return;
  HookServices.TrySkinWindow(Wnd, Params);
}

}  // namespace

LRESULT CBTHookProc(int Code, WPARAM WParam, LPARAM LParam) {
  const LRESULT next = CallNextHookEx(CbtHook, Code, WParam, LParam);
  if (ApplicationGoing()) return next;
  HWND wnd = reinterpret_cast<HWND>(WParam);
  if (Code == HCBT_ACTIVATE) {
    TrySkinWindow(wnd, nullptr);
  } else if (Code == HCBT_CREATEWND) {
    const auto* cbt = reinterpret_cast<const CBT_CREATEWNDW*>(LParam);
    const char* cls = cbt && cbt->lpcs ? cbt->lpcs->lpszClass : nullptr;
    const uintptr_t atom = reinterpret_cast<uintptr_t>(cls);
    if (cls && atom <= 0xFFFF) {
      if (atom == 0x8002) {
        TrySkinWindow(wnd, nullptr);
      } else if (atom == 0x8000) {
        TsSkinManager* m = DefaultSkinManager();
        if (m && m->SkinnedPopups() && !IsWindowSkinned(wnd) && HookServices.SkinPopupMenu)
          HookServices.SkinPopupMenu(wnd);
      }
    } else if (cls && GetWndClassName(wnd) != "TPUtilWindow" && cbt->lpcs->style && cbt->lpcs->dwExStyle &&
               !GetParent(wnd)) {
      // Framework helper windows are never skinned; other parentless windows may be.
      TCustomForm* main = Application->MainForm();
      if (!main || !main->HandleAllocated() || main->Handle() != wnd) TrySkinWindow(wnd, nullptr);
    }
  }
  return next;
}

// ---- System colours ----

bool SkinSysColor(int Index, COLORREF* Color, HBRUSH* Brush) {
  const TacSkinRecords* s = DefaultManager;
  if (!s) return false;
  const TacPaletteArray& p = s->Palette;
  TColor c;
  int solid = 0;  // 1: the manager's edit brush; 2: a cached solid brush; 0: the system's brush
  switch (Index) {
    case COLOR_WINDOW: c = p[pcEditBG], solid = 1; break;
    case COLOR_WINDOWFRAME: c = p[pcBorder]; break;
    case COLOR_WINDOWTEXT: c = p[pcEditText], solid = 2; break;
    case COLOR_INACTIVEBORDER: c = s->CommonSkinData.SysInactiveBorderColor; break;
    case COLOR_HIGHLIGHT: c = p[pcSelectionBG_Focused], solid = 2; break;
    case COLOR_HIGHLIGHTTEXT: c = p[pcSelectionText_Focused], solid = 2; break;
    case COLOR_BTNSHADOW:
    case COLOR_3DDKSHADOW: c = MixColors(p[pcMainColor], 0, 205); break;
    case COLOR_3DLIGHT: c = MixColors(p[pcMainColor], 0xFFFFFF, 205); break;
    default: return false;
  }
  if (Brush) {
    if (solid == 0) return false;  // the system's brush, in the system's colour
    *Brush = solid == 1 && s->Brushes[5] ? s->Brushes[5] : CachedBrush(COLORREF(c));
  }
  *Color = COLORREF(c);
  return true;
}

COLORREF SkinPenColor(COLORREF Color) {
  const TacSkinRecords* s = DefaultManager;
  if (!s) return Color;
  const TacPaletteArray& p = s->Palette;
  switch (Color) {
    case 5: return p[pcEditBG];
    case 6: return p[pcBorder];
    case 11: return s->CommonSkinData.SysInactiveBorderColor;
    case 13: return p[pcSelectionBG_Focused];
    case 14: return p[pcSelectionText_Focused];
    case 15: return p[pcMainColor];
    case 16:
    case 21: return MixColors(p[pcMainColor], 0, 205);
    case 22: return MixColors(p[pcMainColor], 0xFFFFFF, 205);
    case 0xC0C0C0:
    case 0xF0F0F0: return MixColors(p[pcEditText], p[pcEditBG], 38);
    default: return Color;
  }
}

void InstallSysColorRedirection() {
  SetSysColorOverride(&SkinSysColor);
  SetPenColorOverride(&SkinPenColor);
}

void RemoveSysColorRedirection() {
  if (GetSysColorOverride() == &SkinSysColor) SetSysColorOverride(nullptr);
  if (GetPenColorOverride() == &SkinPenColor) SetPenColorOverride(nullptr);
  FreeCachedBrushes();
}
