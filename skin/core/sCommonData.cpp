/*
 * Ties a control, a form provider or a bare window to one section of a skin. A section name is
 * resolved to indexes into the manager's tables, and colours, transparency, glow and outer effects
 * are read through those indexes. The record does not paint its cached image itself: BGChanged
 * marks the image as stale, the owner is sent SKC_PREPARECACHE, and the record then looks at the
 * flag and the bitmap to see whether it was rebuilt. Children ask for their background through
 * FillBgInfo, which may pass the question up to the parent. Handlers of skin commands may free the
 * record, so code that continues after sending one has to check that it still exists.
 */
#include "skin/core/sCommonData.h"

#include <algorithm>
#include <bitset>
#include <initializer_list>
#include <utility>

#include "platform/rtl/SysUtils.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/PixelRows.h"
#include "skin/core/acGlow.h"
#include "skin/core/acProcChain.h"
#include "skin/core/acThdTimer.h"
#include "skin/core/sFade.h"
#include "skin/core/sMaskPaint.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"
#include "skin/core/sSkinPaint.h"
#include "skin/core/sTextPaint.h"

namespace {

using KindSet = std::bitset<256>;

// Both ends of a range belong to the set: {19, 19} sets one bit and {51, 74} sets 24. Values must
// stay within 0 to 255, because bitset::set throws beyond its size.
KindSet MakeKinds(std::initializer_list<std::pair<int, int>> Ranges) {
  KindSet s;
  for (auto [a, b] : Ranges)
    for (int i = a; i <= b; ++i) s.set(size_t(i));
  return s;
}

// CurrentState answers 0 for these kinds when the mouse is merely above them; focus is tested
// earlier and still gives 1.
const KindSet kHoverSelf = MakeKinds({{19, 19}, {51, 74}, {110, 110}, {141, 161}});
// Under the mouse these kinds become hot only while HotEditsAllowed is set.
const KindSet kHoverOptional = MakeKinds({{2, 18}, {76, 85}, {132, 140}, {231, 231}});
const KindSet kNoHoverBg = MakeKinds({{51, 51}, {54, 54}, {56, 59}, {74, 74}, {110, 110}, {141, 141}, {143, 143},
                                      {151, 151}, {161, 161}, {226, 226}});
// UpdateSkinColors copies the section's colours into the control's own Color and Font for these
// kinds. The set equals kHoverOptional except that 85 is left out.
const KindSet kStateColors = MakeKinds({{2, 18}, {76, 84}, {132, 140}, {231, 231}});
const KindSet kFrameOnSkin = MakeKinds({{7, 8}, {10, 10}, {14, 14}, {78, 78}, {83, 83}, {85, 85}, {231, 231}});
const KindSet kNoGlowOnEnter = MakeKinds({{92, 94}});
// Kinds that keep an empty section and ask their owner for the index (skin command 9).
const KindSet kAskOwner = MakeKinds({{2, 10}, {12, 14}, {32, 34}, {51, 51}, {53, 54}, {57, 59}, {74, 76}, {78, 78},
                                     {81, 85}, {92, 94}, {132, 141}, {143, 143}, {151, 151}, {161, 161},
                                     {165, 165}, {226, 227}});

// The range test comes before the cast: a kind of -1 would turn into a huge size_t, and
// bitset::test would throw.
bool InSet(const KindSet& S, int COC) { return COC >= 0 && COC < 256 && S.test(size_t(COC)); }

// Null means that the kind has no fixed section, and InitSkinSection then goes on to its next
// source for a name.
const char* DefaultSectionOf(int COC) {
  switch (COC) {
    case 18: return "COMBOBOX";
    case 19: return "BAR";
    case 20: return "BARTITLE";
    case 50:
    case 152: return "CHECKBOX";
    case 56: return "DRAGBAR";
    case 98: return "TOOLBUTTON";
    case 230: return "EDIT";
    default: return nullptr;
  }
}

// The cast yields null both for a null pointer and for an object that is no component, so either
// one counts as not being destroyed.
bool IsDestroying(const TObject* O) {
  auto* c = dynamic_cast<const TComponent*>(O);
  return c && (c->ComponentState() & csDestroying);
}

bool IsLoadingOrDestroying(const TComponent* C) { return C && (C->ComponentState() & (csLoading | csDestroying)); }

}  // namespace

bool AppTerminating() { return Application && Application->Terminated(); }

bool IsHoverSelfKind(int COC) { return InSet(kHoverSelf, COC); }
bool IsHoverOptionalKind(int COC) { return InSet(kHoverOptional, COC); }
bool IsNoHoverBgKind(int COC) { return InSet(kNoHoverBg, COC); }
bool IsStateColorsKind(int COC) { return InSet(kStateColors, COC); }
bool IsFrameOnSkinKind(int COC) { return InSet(kFrameOnSkin, COC); }
bool IsNoGlowOnEnterKind(int COC) { return InSet(kNoGlowOnEnter, COC); }

// ---- Companions ----

void TacScrollData::SetScrollValue(int Index, int Value) {
  // Index 0 selects the scroll-bar width; any other index selects the button size.
  int& field = Index == 0 ? FScrollWidth : FButtonsSize;
  if (field == Value) return;
  field = Value;
  auto* wc = FOwner ? dynamic_cast<TWinControl*>(FOwner->FOwnerControl) : nullptr;
  // The value is already stored at this point, so a control that is loading or has no window yet
  // keeps it and merely skips the refresh.
  if (!wc || !wc->HandleAllocated() || (wc->ComponentState() & csLoading)) return;
  // A new button size changes only what is drawn inside the frame, so painting the non-client area
  // is enough. A new width changes the room the frame takes, so the window has to work out its
  // frame again.
  if (Index == 1)
    SendSkinMessage(wc->Handle(), WM_NCPAINT, 0, 0);
  else
    SetWindowPos(wc->Handle(), nullptr, 0, 0, 0, 0, 0x737);  // the frame again; no activation
}

void TacOuterEffects::SetVisibility(TacOuterVisibility Value) {
  if (Value == FVisibility) return;
  FVisibility = Value;
  // While the owner control loads, the value is stored without any repaint.
  if (FOwner && !(FOwner->FOwnerControl && (FOwner->FOwnerControl->ComponentState() & csLoading))) Invalidate();
}

void TacOuterEffects::Invalidate() {
  TControl* c = FOwner ? FOwner->FOwnerControl : nullptr;
  TWinControl* p = c ? c->Parent() : nullptr;
  // An outer effect is painted into the parent's image, so without a usable parent window there is
  // nothing to refresh. Otherwise the parent is told first and the owner's record second.
  if (!p || !p->HandleAllocated() || IsLoadingOrDestroying(p)) return;
  SendSkinCommand(p->Handle(), SKC_INVALIDATE);
  FOwner->Invalidate(false);
}

// ---- Construction and links ----

namespace {
// Every record made and not yet freed.
std::vector<TsCommonData*>& LiveRecords() {
  // The list is allocated once and not freed, so a record destroyed during static destruction can
  // still take itself out of it.
  static auto* records = new std::vector<TsCommonData*>();
  return *records;
}
}  // namespace

namespace {
// Every manager reference made and not yet freed.
std::vector<TacManagerRef*>& LiveManagerRefs() {
  // Kept for the life of the process for the same reason as the list of records: references may be
  // destroyed very late.
  static auto* refs = new std::vector<TacManagerRef*>();
  return *refs;
}
}  // namespace

TacManagerRef::TacManagerRef(const TacSkinRecords* Manager) : FManager(Manager) {
  // Registration by address lets ForgetManager reach this reference, so the destructor must take
  // the same address out again.
  LiveManagerRefs().push_back(this);
}

TacManagerRef::~TacManagerRef() {
  std::erase(LiveManagerRefs(), this);
}

void ForgetManager(const TacSkinRecords* Manager) {
  // References are set to null but stay in the list, which keeps the loop valid. They leave the
  // list when they are destroyed themselves.
  for (TacManagerRef* r : LiveManagerRefs())
    if (r->FManager == Manager) r->FManager = nullptr;
}

std::vector<TsCommonData*> RecordsOfManager(const TacSkinRecords* Manager) {
  // The result is a copy, so records made or freed while the caller walks it do not disturb the
  // walk; a pointer to a record freed meanwhile does go stale. Records set to the default manager
  // hold null and are not listed under it.
  std::vector<TsCommonData*> named;
  if (!Manager) return named;
  for (TsCommonData* d : LiveRecords())
    if (d->FSkinManager == Manager) named.push_back(d);
  return named;
}

TsCommonData::TsCommonData(TObject* AOwner, bool CreateCacheBmp)
    : FOuterEffects(std::make_unique<TacOuterEffects>(this)),
      FOwnerObject(AOwner),
      FOwnerControl(dynamic_cast<TControl*>(AOwner)) {
  if (auto* wc = dynamic_cast<TWinControl*>(FOwnerControl)) WndProc = TacProcHook::Entry(wc);
  if (CreateCacheBmp) FCacheBmp = NewBitmap32(0, 0);
  // The window property is set here only if the owner's window already exists. Otherwise Loaded
  // calls InitCommonProp again later.
  InitCommonProp();
  LiveRecords().push_back(this);
}

TsCommonData::~TsCommonData() {
  std::erase(LiveRecords(), this);
  // The glow and the window property go while the links are still in place, because
  // RemoveCommonProp finds the window through FOwnerControl or FSWHandle. ClearLinks must
  // therefore come after both.
  HideGlow(GlowID, false);
  RemoveCommonProp();
  SkinIndex = -1;
  FSkinManager = nullptr;
  ClearLinks();
  if (AnimTimer && !AnimTimer->Destroyed) {
    // The member is emptied before the delete, so code that runs during the timer's destruction
    // and looks at AnimTimer finds null, not a half-destroyed object.
    TacThreadedTimer* t = std::exchange(AnimTimer, nullptr);
    delete t;
  }
}

HWND TsCommonData::OwnerHandle() const {
  // A control under destruction is no longer asked for its window; the separately kept FSWHandle
  // answers instead, which may be null.
  if (!FOwnerControl || IsDestroying(FOwnerControl)) return FSWHandle;
  // HandleAllocated is asked first because, in the VCL, reading Handle creates a missing window. A
  // control without a window of its own gives null.
  if (auto* wc = dynamic_cast<TWinControl*>(FOwnerControl); wc && wc->HandleAllocated()) return wc->Handle();
  return nullptr;
}

void TsCommonData::InitCommonProp() {
  HWND wnd = OwnerHandle();
  if (!wnd) return;
  // The constructor may have found no entry yet, so it is looked up again before the record
  // becomes reachable through the window. Calling this repeatedly is harmless: SetPropW replaces
  // the value stored under the same name.
  if (!WndProc)
    if (auto* wc = dynamic_cast<TWinControl*>(FOwnerControl)) WndProc = TacProcHook::Entry(wc);
  SetPropW(wnd, kSkinDataProp, HANDLE(this));
}

void TsCommonData::RemoveCommonProp() {
  if (AppTerminating()) return;
  HWND wnd = OwnerHandle();
  // The property is removed only while it still names this record; if another record has since put
  // itself on the window, its entry stays.
  if (wnd && GetPropW(wnd, kSkinDataProp) == HANDLE(this)) RemovePropW(wnd, kSkinDataProp);
}

void TsCommonData::ClearLinks() {
  // All three go together: with no control, OwnerHandle falls back on FSWHandle, so leaving that
  // one set would still lead to the window.
  FOwnerControl = nullptr;
  FOwnerObject = nullptr;
  FSWHandle = nullptr;
}

LRESULT TsCommonData::OwnerCommand(int Cmd, WPARAM Low, LPARAM LParam) {
  // Perform works for controls with and without a window. A record without a control goes through
  // the stored WndProc, and with neither the answer is 0, which callers read as no answer.
  if (FOwnerControl) return FOwnerControl->Perform(WM_SKINCOMMAND, SkinCommandWParam(Cmd, int(Low)), LParam);
  if (!WndProc) return 0;
  TMessage m = MakeMessage(WM_SKINCOMMAND, SkinCommandWParam(Cmd, int(Low)), LParam);
  WndProc(m);
  return m.Result;
}

bool TsCommonData::OwnerBusy() const { return IsLoadingOrDestroying(FOwnerControl); }

int TsCommonData::ClampState(int State) const {
  const TacSkinRecords* skin = SkinManager();
  const int states = skin && skin->IsValidSkinIndex(SkinIndex) ? skin->gd[size_t(SkinIndex)].States : 1;
  // Limits a state to those the section has, and to 0 to 2 in any case. With 2 states, a request
  // for 2 becomes min(2, 1) = 1; with no valid section the count is 1 and the result is 0.
  return std::clamp(std::min(State, states - 1), 0, 2);
}

void TsCommonData::EmptyCache() {
  // The bitmap object is kept at size zero. FillBgInfo treats a record without a bitmap
  // differently from one whose bitmap is merely empty.
  if (FCacheBmp) FCacheBmp->SetSize(0, 0);
}

// ---- Properties ----

bool TsCommonData::SetSkinSection(const String& Value) {
  // True means that the record can still be used. False means that a handler freed the record or
  // its control while the change was being announced, and the caller must then touch neither.
  if (Value == FSkinSection) return true;
  // A glow on screen was made with the old section's margin, so it goes before the name changes.
  HideGlow(GlowID, false);
  FSkinSection = AnsiUpperCase(Value);
  const TacSkinRecords* skin = SkinManager();
  if (skin && !skin->gd.empty()) {
    UpdateIndexes(true);
  } else {
    SkinIndex = -1;
    BorderIndex = -1;
  }
  TControl* c = FOwnerControl;
  // Without a parent, or while the control is loading or being destroyed, the indexes are already
  // updated and no one is told.
  if (!c || !c->Parent() || IsLoadingOrDestroying(c) || c->ControlState.Contains(csReadingState)) return true;
  // The children's handling of the news and the control's own may free the record and the control.
  const TFreeWatch self(Lifetime());
  const TFreeWatch control(c->Lifetime());
  if (auto* wc = dynamic_cast<TWinControl*>(c)) {
    // The old image is dropped before the children hear of the change, so a child that asks for
    // its background during the broadcast cannot get the previous section's picture.
    EmptyCache();
    TMessage m = MakeMessage(WM_SKINCOMMAND, SkinCommandWParam(SKC_BGCHANGED, 1), 0);
    // This test must come before the next use of a member, since the broadcast may have destroyed
    // the record.
    if (!BroadcastToChildren(wc, m) || self.Gone()) return false;
  }
  // During an update the control gets its new colours at once but no section message; while the
  // record is loading it gets neither.
  if (FUpdating || Loading) {
    if (!Loading) ApplyStateColors(false);
    return true;
  }
  // A name the skin does not know leaves SkinIndex invalid and is announced as a removed skin.
  if (SkinManager() && SkinManager()->IsValidSkinIndex(SkinIndex))
    c->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_SKINLOADED, 1), LPARAM(SkinManager()));
  else
    c->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_SKINREMOVED), LPARAM(SkinManager()));
  return !self.Gone() && !control.Gone();
}

void TsCommonData::SetSkinManager(const TacSkinRecords* Value) {
  // The default manager is stored as null, not by its address, so RecordsOfManager does not return
  // this record for it.
  FSkinManager = Value == DefaultManager ? nullptr : Value;
  TControl* c = FOwnerControl;
  // While the control loads, the index is left alone; Loaded resolves the section later.
  if (!(c && (c->ComponentState() & csLoading))) {
    if (SkinManager() && !SkinManager()->gd.empty())
      UpdateIndexes(true);
    else
      SkinIndex = -1;
  }
  if (!c || !c->Parent() || IsDestroying(c)) return;
  const bool valid = SkinManager() && SkinManager()->IsValidSkinIndex(SkinIndex);
  c->Perform(WM_SKINCOMMAND, SkinCommandWParam(valid ? SKC_SKINLOADED : SKC_SKINREMOVED), LPARAM(SkinManager()));
}

void TsCommonData::SetCustomProp(int Index, bool Value) {
  bool& flag = Index == 0 ? FCustomColor : FCustomFont;
  if (flag == Value) return;
  TControl* c = FOwnerControl;
  // Switching the custom flag off saves the control's present colour, and switching it on again
  // puts that colour back. If red was set by hand, off and on brings red back, although the skin's
  // colour was shown in between.
  if (c && !Loading && !(c->ComponentState() & csLoading)) {
    TColor& saved = Index == 0 ? SavedColor : SavedFontColor;
    if (Value) {
      // kNoColorTone marks that nothing has been saved yet; the control then keeps the colour it
      // has.
      if (saved != kNoColorTone) {
        if (Index == 0)
          c->SetColor(saved);
        else
          c->Font()->SetColor(saved);
      }
    } else {
      // The colour must be saved before UpdateSkinColors below, which may overwrite it with the
      // skin's.
      saved = Index == 0 ? c->Color() : c->Font()->Color();
    }
  }
  // The flag is set before the colours are updated because UpdateSkinColors reads it to decide
  // whether it may touch the control's own colour or font.
  flag = Value;
  UpdateSkinColors(true);
}

template <class T>
void TsCommonData::SetTransform(T& Field, T Value) {
  if (Value == Field) return;
  Field = Value;
  // The section's notices reach the children's handlers, which may free the control with its skin data.
  const TFreeWatch self(Lifetime());
  Loaded(true);
  // Loaded may have ended with this record freed, so no member may be used before this test.
  if (self.Gone()) return;
  Invalidate(false);
}

void TsCommonData::SetColorTone(TColor Value) { SetTransform(FColorTone, Value); }
void TsCommonData::SetHUEOffset(int Value) { SetTransform(FHUEOffset, Value); }
void TsCommonData::SetSaturation(int Value) { SetTransform(FSaturation, Value); }

// ---- Indexes ----

void TsCommonData::UpdateIndexes(bool UpdateMain) {
  BGChanged = true;
  const TacSkinRecords* skin = SkinManager();
  // With UpdateMain false the SkinIndex already chosen is kept, and only the values derived from
  // it are refreshed.
  if (UpdateMain) {
    if (!skin || !skin->CommonSkinData.Active) {
      SkinIndex = -1;
    } else if (!FSkinSection.empty()) {
      SkinIndex = skin->GetSkinIndex(FSkinSection);
    } else if (auto* wc = dynamic_cast<TWinControl*>(FOwnerControl); wc && wc->HandleAllocated()) {
      // The control answers with its index plus one, so that an unanswered command, which gives 0,
      // means no section: an answer of 5 becomes index 4, and 0 becomes -1.
      SkinIndex = int(SendSkinCommand(wc->Handle(), SKC_GETSKININDEX)) - 1;
    } else if (FOwnerControl) {
      SkinIndex = int(FOwnerControl->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_GETSKININDEX), 0)) - 1;
    } else {
      SkinIndex = -1;
    }
  }
  UpdateBGType();
  BorderIndex = skin && skin->IsValidSkinIndex(SkinIndex) ? skin->gd[size_t(SkinIndex)].BorderIndex : -1;
}

void TsCommonData::UpdateBGType() {
  // Collects bits that say which size changes spoil the image; SizeChangeNeedsRepaint reads them.
  // Only the section's first state is looked at. Without a valid section the result is 0, and a
  // size change then asks for no repaint.
  BGType = 0;
  const TacSkinRecords* skin = SkinManager();
  if (!skin || !skin->IsValidSkinIndex(SkinIndex)) return;
  const TsGenState& st = skin->gd[size_t(SkinIndex)].Props[0];
  if (!st.GradientArray.empty()) {
    const int mode = st.GradientArray[0].Mode;
    if (st.GradientPercent >= 1 || (mode & 0x20)) {
      // The table is indexed by the low two bits of the mode. Mode 0 gives 0x02, which matters for
      // height; mode 1 gives 0x01, for width; mode 2 gives both. A value of 3 lies outside the
      // table and adds nothing.
      static constexpr uint16_t kByMode[3] = {0x02, 0x01, 0x03};
      if ((mode & 3) < 3) BGType |= kByMode[mode & 3];
    }
  }
  if (st.ImagePercent > 0 && st.TextureIndex >= 0 && skin->IsValidImgIndex(st.TextureIndex)) {
    // One draw mode can be in several of the lists below, and their bits add up. Mode 3 is only in
    // the second and gives 0x10, a matter of height; mode 2 is only in the third and gives 0x20, a
    // matter of width; mode 1 is in all five.
    const int dm = skin->ma[size_t(st.TextureIndex)].DrawMode;
    auto in = [dm](std::initializer_list<int> l) { return std::find(l.begin(), l.end(), dm) != l.end(); };
    if (in({1, 4, 5, 8, 9, 11, 12})) BGType |= 0x04;
    if (in({0, 1, 3, 5, 10, 12})) BGType |= 0x10;
    if (in({0, 1, 2, 4, 10, 11})) BGType |= 0x20;
    if (in({0, 1, 7, 9, 10, 12})) BGType |= 0x40;
    if (in({0, 1, 6, 8, 10, 11})) BGType |= 0x80;
  }
}

// Sources for the section are tried in a fixed order: the name already set, the fixed name of the
// kind, the owner's own answer, and last the owner's class name. A false result is passed on from
// SetSkinSection and means that the record must not be touched any more.
bool TsCommonData::InitSkinSection() {
  if (!FSkinSection.empty()) {
    UpdateIndexes(true);
  } else if (const char* def = DefaultSectionOf(COC)) {
    return SetSkinSection(def);
  } else if (InSet(kAskOwner, COC) || !FOwnerObject) {
    // The name stays empty here, which makes UpdateIndexes ask the owner control for the index.
    // Without an owner the index becomes -1.
    UpdateIndexes(true);
  } else {
    return SetSkinSection(FOwnerObject->ClassName());
  }
  return true;
}

void TsCommonData::SelectSection(const std::vector<String>& Names) {
  const TacSkinRecords* skin = SkinManager();
  if (!skin) {
    SkinIndex = -1;
    return;
  }
  // The first name the skin knows wins, so the caller lists names by preference. If none is known,
  // SkinIndex keeps its earlier value.
  for (const String& n : Names) {
    if (n.empty()) continue;
    const int i = skin->GetSkinIndex(n);
    if (i >= 0) {
      SkinIndex = i;
      break;
    }
  }
  // The argument must be false: a full update would look up FSkinSection again and overwrite the
  // index just chosen.
  UpdateIndexes(false);
}

void TsCommonData::Loaded(bool UpdateColors) {
  // Cleared before the section is set, because SetSkinSection tells the control nothing while
  // Loading is still true.
  Loading = false;
  if (!InitSkinSection()) return;  // the children's handling of the section freed the record or its control
  TControl* c = FOwnerControl;
  if (Skinned() && c && c->Parent() && !(c->ComponentState() & csLoading)) {
    if (dynamic_cast<TWinControl*>(c)) NotifyParentForm(c);
    if (UpdateColors) UpdateSkinColors(false);
  }
  // The window may not have existed when the record was constructed, so the property is set again
  // now.
  InitCommonProp();
}

// ---- Painting state ----

void TsCommonData::BeginUpdate() {
  ++FUpdateCount;
  FUpdating = true;
  CtrlSkinState |= ACS_LOCKED;
  OwnerCommand(SKC_BEGINUPDATE);
}

void TsCommonData::EndUpdate(bool Repaint) {
  // The flag goes at the first call even when nested; only the outermost call tells the owner and repaints.
  --FUpdateCount;
  FUpdating = false;
  CtrlSkinState &= ~ACS_LOCKED;
  if (FUpdateCount > 0) return;
  OwnerCommand(SKC_ENDUPDATE);
  if (Repaint) Invalidate(true);
}

bool TsCommonData::GetUpdating() const {
  const TacSkinRecords* skin = SkinManager();
  if (!skin) return false;
  // The record's own flag is tested before design mode and the parents, so an explicit BeginUpdate
  // counts even at design time.
  if (FUpdating) return true;
  if (const TsSkinManager* m = SkinManagerOf(skin); m && (m->ComponentState() & csDesigning)) return false;
  if (FOwnerControl) {
    if (IsDestroying(FOwnerControl)) return false;
    // A parent that answers through its own record asks its parent in turn, so an update started
    // on a form reaches controls nested deep inside it.
    if (FOwnerControl->Parent()) return QuerySkinCommand(FOwnerControl->Parent(), SKC_ISUPDATING) != 0;
    return false;
  }
  // A provider's form embedded in another control waits for that control.
  if (auto* animated = dynamic_cast<TacAnimatedForm*>(FOwnerObject))
    if (TCustomForm* form = animated->AnimForm(); form && form->Parent())
      return QuerySkinCommand(form->Parent(), SKC_ISUPDATING) != 0;
  return false;
}

bool TsCommonData::CheckUpdating(bool ClearFirst) {
  // A parent's update is remembered in FUpdating, and from then on GetUpdating reports it without
  // asking the parents again. ClearFirst drops that memory so that the parents are really asked.
  if (ClearFirst) FUpdating = false;
  if (GetUpdating()) {
    FUpdating = true;
    return true;
  }
  return false;
}

void TsCommonData::Invalidate(bool UpdateNow) {
  // The image is marked stale before any early return, so a record that is loading or cannot be
  // painted now still rebuilds it later.
  BGChanged = true;
  if (Loading) return;
  const UINT flags = UpdateNow ? 0x585 : 0x485;
  // A provider's record repaints its whole form, frame and children (a form has no parent to be painted by).
  if (auto* animated = dynamic_cast<TacAnimatedForm*>(FOwnerObject)) {
    if (TCustomForm* form = animated->AnimForm(); form && form->HandleAllocated())
      RedrawWindow(form->Handle(), nullptr, nullptr, flags);
    return;
  }
  if (!FOwnerControl || OwnerBusy() || !ControlIsPaintable(FOwnerControl)) return;
  if (auto* wc = dynamic_cast<TWinControl*>(FOwnerControl)) {
    if (wc->HandleAllocated()) RedrawWindow(wc->Handle(), nullptr, nullptr, flags);
  } else if (COC == 92) {
    FOwnerControl->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_INVALIDATE), 0);
  } else {
    FOwnerControl->Repaint();
  }
}

bool TsCommonData::Skinned(bool CheckSkinActive) const {
  // No "manager being destroyed" test: a manager's destructor makes every record naming it let go while it is whole.
  const TacSkinRecords* skin = SkinManager();
  // The index is checked at each call because it may belong to a skin that has since been unloaded
  // or replaced.
  if (!skin || !skin->IsValidSkinIndex(SkinIndex) || IsDestroying(FOwnerObject)) return false;
  return !CheckSkinActive || skin->CommonSkinData.Active;
}

bool TsCommonData::RepaintIfMoved() const {
  // Without a skinned, enabled control that is no graphic button, the answer is the cautious one:
  // repaint. This line also makes sure that the manager and the index used below are valid.
  if (!Skinned() || IsGraphicButton(FOwnerControl) || !FOwnerControl || !FOwnerControl->Enabled()) return true;
  const TsGenState& st = SkinManager()->gd[size_t(SkinIndex)].Props[0];
  TWinControl* p = FOwnerControl->Parent();
  // A see-through control shows a different part of its parent after a move, which matters only if
  // the parent's background is more than one plain colour. An opaque control can keep its image.
  if (st.Transparency > 0 && p && p->HandleAllocated()) return QuerySkinCommand(p, SKC_COMPLEXBG) != 0;
  return false;
}

void TsCommonData::PrepareCacheBmp() {
  if (!FCacheBmp)
    FCacheBmp = NewBitmap32(0, 0);
  else if (FCacheBmp->PixelFormat() != pf32bit)
    FCacheBmp->SetPixelFormat(pf32bit);
  if (FOwnerControl) {
    // Negative sizes are raised to 0. A record without a control skips this block, so its bitmap
    // keeps whatever size it has.
    const int w = std::max(FOwnerControl->Width(), 0), h = std::max(FOwnerControl->Height(), 0);
    if (FCacheBmp->Width() != w || FCacheBmp->Height() != h) FCacheBmp->SetSize(w, h);
  }
}

bool TsCommonData::AnimationRunning() const { return AnimTimer && AnimTimer->Enabled(); }

void TsCommonData::KillAnimation() {
  if (!AnimTimer || AnimTimer->Destroyed) return;
  // The timer object is stopped and kept, and only its pictures are freed. It is deleted in the
  // record's destructor.
  AnimTimer->SetEnabled(false);
  AnimTimer->State = -1;
  AnimTimer->BmpTo.reset();
  AnimTimer->BmpFrom.reset();
  AnimTimer->BmpOut.reset();
}

namespace {
// The part of a window on screen that its DC may draw (screen coordinates).
TRect VisibleScreenRect(HWND Wnd) {
  RECT wr{};
  GetWindowRect(Wnd, &wr);
  HDC dc = GetWindowDC(Wnd);
  RECT clip;
  const int kind = GetClipBox(dc, &clip);
  ReleaseDC(Wnd, dc);
  // The clip box of a window DC counts from the window's own corner, hence the shift: a window at
  // (100, 50) with clip box (0, 0, 80, 20) gives (100, 50, 180, 70). If the call fails or the
  // region is empty, the whole window rectangle is returned.
  if (kind != ERROR && kind != NULLREGION) {
    OffsetRect(&clip, wr.left, wr.top);
    IntersectRect(&wr, &wr, &clip);
  }
  return wr;
}
}  // namespace

// Without a manager object (a record on bare skin data) the default manager's switches hold.
bool TsCommonData::HoverOff() const {
  const TsSkinManager* m = SkinManagerOf(SkinManager());
  return m ? m->Options.GetOption(TacOptions::NoMouseHover) : NoMouseHover;
}

bool TsCommonData::GlowAllowed() const {
  const TsSkinManager* m = SkinManagerOf(SkinManager());
  return m ? m->Effects.AllowGlowing : EffectsAllowGlowing;
}

bool TsCommonData::AnimationAllowed() const {
  const TsSkinManager* m = SkinManagerOf(SkinManager());
  return m ? m->Effects.AllowAnimation : EffectsAllowAnimation;
}

// Brings the glow in line with FMouseAbove: shows it, leaves it or hides it. A negative GlowID
// means that no glow is on screen. The result is true except where AnimateStateChange decides it
// at the end.
bool TsCommonData::UpdateGlow(bool KeepExisting, HWND Wnd, int ASkinIndex, bool Animate, int Alpha) {
  const TacSkinRecords* skin = SkinManager();
  if (ASkinIndex < 0) ASkinIndex = SkinIndex;
  // If glowing is off, the section has no glow, or a window holds the mouse capture, the method
  // leaves at once, and a glow already shown stays as it is.
  if (!GlowAllowed() || !skin || !skin->IsValidSkinIndex(ASkinIndex) || HoverOff() || GetCapture() ||
      skin->gd[size_t(ASkinIndex)].GlowCount < 1)
    return true;
  const TsGeneralData& section = skin->gd[size_t(ASkinIndex)];
  if (!FOwnerControl) {
    // A window without a framework control.
    if (FMouseAbove && !KeepExisting) {
      if (GlowID < 0 && Wnd)
        GlowID = ShowGlow(VisibleScreenRect(Wnd), FSkinSection, "GLOW", section.GlowMargin, Alpha, Wnd, this);
    } else {
      HideGlow(GlowID, false);
    }
    return true;
  }
  if (!FMouseAbove) {
    HideGlow(GlowID, Animate);
    return true;
  }
  // Nothing changes while the left button is held on the control, nor when the caller wants to
  // keep a glow that exists.
  if (FOwnerControl->ControlState.Contains(csLButtonDown) || (KeepExisting && GlowID >= 0)) return true;
  // The glow is a top-level window stacked just above the window it names, so it
  // takes the top-level window of the form (or of the control the form is embedded
  // in; an MDI child's is its main form): a child window orders no top-level one.
  HWND parentWnd = Wnd;
  if (TCustomForm* form = FOwnerControl->GetParentForm()) {
    TWinControl* host = form->Parent() ? form->Parent() : form;
    parentWnd = TopParentWindow(host->Handle());
  }
  if (!AnimationAllowed()) Animate = false;
  if (GlowID < 0) {
    TRect r;
    String name;
    if (auto* wc = dynamic_cast<TWinControl*>(FOwnerControl)) {
      if (!wc->HandleAllocated()) return true;
      r = VisibleScreenRect(wc->Handle());
      name = section.ClassName;
    } else if (TWinControl* parent = FOwnerControl->Parent(); parent && parent->HandleAllocated()) {
      // A control without a window is placed through its parent. With the parent's client origin
      // at (200, 100), bounds of (10, 5, 60, 25) become (210, 105, 260, 125), which are then cut
      // to the part of the parent that shows.
      const TPoint o = parent->ClientOrigin();
      RECT rr = FOwnerControl->BoundsRect();
      OffsetRect(&rr, o.X, o.Y);
      const RECT visible = VisibleScreenRect(parent->Handle());
      IntersectRect(&rr, &rr, &visible);
      r = rr;
      name = FSkinSection;
    } else {
      return true;
    }
    // When animated, the glow starts at alpha 0 and the fade started below brings it in; otherwise
    // it appears at its final alpha at once.
    GlowID = ShowGlow(r, name, "GLOW", section.GlowMargin, Animate ? 0 : Alpha, parentWnd, this);
  }
  if (Animate && GlowID >= 0) {
    BGChanged = false;
    return AnimateStateChange(this, 1, &GlowFadeStep, true, false, false);
  }
  return true;
}

bool TsCommonData::SizeChangeNeedsRepaint() const {
  // 0xA5 gathers the width bits 0x01, 0x04, 0x20 and 0x80, and 0x56 the height bits 0x02, 0x04,
  // 0x10 and 0x40. The bit 0x04 is in both masks, so such a texture needs a repaint on either
  // change. The masks must stay in step with UpdateBGType.
  return ((CtrlSkinState & ACS_CHANGING_WIDTH) && (BGType & 0xA5)) ||
         ((CtrlSkinState & ACS_CHANGING_HEIGHT) && (BGType & 0x56));
}

bool TsCommonData::OuterEffectsAllowed() const {
  // A record whose manager is bare skin data has no effect switches to consult, so outer effects
  // are off for it.
  const TsSkinManager* m = SkinManagerOf(SkinManager());
  if (!m || !m->Effects.AllowOuterEffects()) return false;
  return dynamic_cast<TacAnimatedForm*>(FOwnerObject) || dynamic_cast<TWinControl*>(FOwnerControl);
}

namespace {

// A child of the control draws an outer effect into its image.
bool HasOuterEffectChildren(TControl* Owner) {
  auto* wc = dynamic_cast<TWinControl*>(Owner);
  if (!wc) return false;
  for (int i = 0; i < wc->ControlCount(); ++i) {
    TControl* c = wc->Controls(i);
    if (!c->Visible()) continue;
    // The answer carries a pointer to the child's record, and 0 means that the child has none. The
    // pointer is used at once and not kept.
    auto* data = reinterpret_cast<TsCommonData*>(SendSkinCommandToControl(c, SKC_GETSKINDATA));
    if (data && data->FOuterEffects && data->FOuterEffects->Visibility() != ovNone) return true;
  }
  return false;
}

void CopyArea(TBitmap* Dst, int DX, int DY, TBitmap* Src, int SX, int SY, int W, int H) {
  BitBlt(Dst->Canvas()->Handle(), DX, DY, W, H, Src->Canvas()->Handle(), SX, SY, SRCCOPY);
}

}  // namespace

bool TsCommonData::StatesTransparent() const {
  const TacSkinRecords* skin = SkinManager();
  // An unknown section counts as transparent, since it would paint nothing of its own. In a
  // section with one state, ClampState(1) gives 0, so the same state is tested twice.
  if (!skin || !skin->IsValidSkinIndex(SkinIndex)) return true;
  const TsGeneralData& g = skin->gd[size_t(SkinIndex)];
  return g.Props[0].Transparency == 100 && g.Props[size_t(ClampState(1))].Transparency == 100;
}

void TsCommonData::RefreshParentCache() {
  if (!FOuterEffects || FOuterEffects->Visibility() == ovNone) return;
  TWinControl* p = FOwnerControl ? FOwnerControl->Parent() : nullptr;
  // A parent without a window, or one that is loading or being destroyed, has no image worth
  // rebuilding.
  if (!p || !p->HandleAllocated() || IsLoadingOrDestroying(p)) return;
  // The effect lies in the parent's image: it is built again, shadow and all.
  SendSkinCommand(p->Handle(), SKC_BGCHANGED);
  InvalidateRect(p->Handle(), nullptr, FALSE);
}

void TsCommonData::PaintOuterEffect(const TacOuterRequest& Request) {
  const TacSkinRecords* skin = SkinManager();
  if (!Request.Bmp || !Skinned() || !FOuterEffects || FOuterEffects->Visibility() == ovNone) return;
  const TsGeneralData& g = skin->gd[size_t(SkinIndex)];
  if (g.OuterMode < 1) return;
  // A section can name its own mask, or leave it negative and use a shared effect. With its own
  // mask, one set of numbers serves both as the distance the effect reaches out and as the width
  // of its border strips; a shared effect keeps the two apart.
  int mask = g.OuterMask, opacity = g.OuterOpacity;
  TRect grow = g.OuterOffset, strips = g.OuterOffset;
  if (mask < 0) {
    // OuterMode counts from 1, so mode 1 takes oe[0]. A mode beyond the end of the table draws
    // nothing.
    if (size_t(g.OuterMode - 1) >= skin->oe.size()) return;
    const TacOutEffData& e = skin->oe[size_t(g.OuterMode - 1)];
    if (e.Source == 0 || e.Mask < 0) return;
    mask = e.Mask;
    opacity = e.Opacity;
    grow = TRect(e.OffsetL, e.OffsetT, e.OffsetR, e.OffsetB);
    strips = TRect(e.WidthL, e.WidthT, e.WidthR, e.WidthB);
  }
  if (!skin->IsValidImgIndex(mask)) return;
  TRect b;
  if (FOwnerControl)
    SendSkinCommandToControl(FOwnerControl, SKC_GETBOUNDS, LPARAM(&b));
  else if (auto* animated = dynamic_cast<TacAnimatedForm*>(FOwnerObject); animated && animated->AnimForm())
    b = animated->AnimForm()->BoundsRect();
  else
    return;
  // The area is the control's bounds, moved by the request's offset and grown on each side. Bounds
  // (10, 10, 110, 40) with offset (2, 2) and a growth of 4 give (8, 8, 116, 46).
  const TRect r(b.Left + Request.Offset.X - grow.Left, b.Top + Request.Offset.Y - grow.Top,
                b.Right + Request.Offset.X + grow.Right, b.Bottom + Request.Offset.Y + grow.Bottom);
  if (r.Width() <= 0 || r.Height() <= 0) return;
  const TsMaskData& m = skin->ma[size_t(mask)];
  TBitmap* parent = Request.Bmp;
  if (Request.CachedRedraw && FOuterCache) {
    // The background the last effect covered comes back under the new one.
    auto fresh = NewBitmap32(r.Width(), r.Height());
    CopyArea(fresh.get(), 0, 0, parent, r.Left, r.Top, r.Width(), r.Height());
    // The mask is blended against the saved background, not the parent's present picture, which
    // already holds the effect; blending over that would lay the effect on twice.
    const TCacheInfo ci{FOuterCache.get(), 0, 0, clFuchsia, TRect(), true};
    PaintMaskBlended(fresh.get(), TRect(0, 0, r.Width(), r.Height()), ci, opacity, strips, 0, m);
    CopyArea(parent, r.Left, r.Top, fresh.get(), 0, 0, r.Width(), r.Height());
    // The saved background serves one redraw. The next request without it saves a new one.
    FOuterCache.reset();
    return;
  }
  if (!FOuterCache) FOuterCache = NewBitmap32(r.Width(), r.Height());
  if (FOuterCache->Width() != r.Width() || FOuterCache->Height() != r.Height()) FOuterCache->SetSize(r.Width(), r.Height());
  // The background must be copied before the mask is painted over it, since this copy is what a
  // later cached redraw starts from.
  CopyArea(FOuterCache.get(), 0, 0, parent, r.Left, r.Top, r.Width(), r.Height());
  const TCacheInfo ci{parent, 0, 0, clFuchsia, TRect(), true};
  PaintMaskBlended(parent, r, ci, opacity, strips, 0, m);
}

void TsCommonData::PaintOuterEffects(TWinControl* OwnerCtrl, const TPoint& Offset) {
  const TsSkinManager* m = SkinManagerOf(SkinManager());
  if (!OwnerCtrl || !FCacheBmp || !Skinned() || !m || !m->Effects.AllowOuterEffects()) return;
  // The request lives on the stack and is passed to the children by address, so a child may use it
  // only while it handles the command.
  TacOuterRequest request{FCacheBmp.get(), Offset, false};
  for (int i = 0; i < OwnerCtrl->ControlCount(); ++i) {
    TControl* c = OwnerCtrl->Controls(i);
    if (c->Visible() && ControlIsPaintable(c)) SendSkinCommandToControl(c, SKC_PAINTOUTER, LPARAM(&request));
  }
}

// ---- Colours and states ----

int TsCommonData::CurrentState() const {
  TControl* c = FOwnerControl;
  // The result is 0 for normal or 1 for hot or focused. Focus is tested before the mouse, so
  // switching hover effects off does not hide it.
  if (!c || (c->ComponentState() & (csLoading | csDestroying)) || !c->Enabled()) return 0;
  if (FFocused) return 1;
  if (auto* wc = dynamic_cast<TWinControl*>(c); wc && wc->HandleAllocated() && GetFocus() == wc->Handle())
    return dynamic_cast<TCustomPanel*>(c) ? 0 : 1;  // a focused panel, of whatever class, shows no focus
  if (!FMouseAbove || HoverOff()) return 0;
  if (IsHoverSelfKind(COC)) return 0;
  if (IsHoverOptionalKind(COC)) return HotEditsAllowed ? 1 : 0;
  return 1;
}

TColor TsCommonData::GetControlColor(int State, HWND Wnd) const {
  if (!Skinned()) {
    if (FOwnerControl) return FOwnerControl->Color();
    return clBtnFace;
  }
  const TsGeneralData& g = SkinManager()->gd[size_t(SkinIndex)];
  // Any state above 0 is read as state 1 if the section has one, so a pressed control answers with
  // the hot colour.
  const TsGenState& st = g.Props[State > 0 && g.States > 1 ? 1 : 0];
  const TColor c = st.Color;
  const int t = st.Transparency;
  // A custom colour counts only for an opaque state. A see-through state always involves the
  // parent's colour, if one can be found.
  if (t == 0) return FCustomColor && FOwnerControl ? FOwnerControl->Color() : c;
  TColor parent = clNone;
  if (FOwnerControl && FOwnerControl->Parent())
    parent = ControlBgColor(FOwnerControl->Parent());
  else if (!FOwnerControl && Wnd && GetParent(Wnd))
    parent = ControlBgColorOfWnd(GetParent(Wnd));
  if (t == 100) return parent != clNone ? parent : c;
  if (parent == clNone) return FOwnerControl || Wnd ? c : clBtnFace;
  // The percentage is scaled to a byte: a transparency of 40 gives 40 * 255 / 100 = 102.
  return MixColors(c, parent, uint8_t(t * 255 / 100));
}

void TsCommonData::UpdateSkinColors(bool DoInvalidate) {
  TControl* c = FOwnerControl;
  if (!c) return;
  auto* wc = dynamic_cast<TWinControl*>(c);
  // A windowed control is left alone until its window exists, because the class brush below needs
  // a handle.
  if (wc && !wc->HandleAllocated()) return;
  if (Skinned() && IsStateColorsKind(COC)) {
    const TsGeneralData& g = SkinManager()->gd[size_t(SkinIndex)];
    // If both states are fully transparent, the section's colours are not what shows, so the
    // control keeps its own.
    if (g.Props[0].Transparency != 100 || g.Props[1].Transparency != 100) {
      const TColor color = ControlTextColor(g.Props[0].Color, *this);
      if (!FCustomColor && c->Color() != color) c->SetColor(color);
      if (!FCustomFont && (COC != 10 || HotEditsAllowed)) {
        const TColor font = ControlTextColor(g.Props[0].FontColor.Color, *this);
        if (c->Font()->Color() != font) {
          // The flag stands only while this line sets the font, so a handler that runs during the
          // change can tell it from one made elsewhere.
          CtrlSkinState |= ACS_FONTCHANGING;
          c->Font()->SetColor(font);
          CtrlSkinState &= ~ACS_FONTCHANGING;
        }
      }
    }
  }
  // What the window system erases the control's class with: the skin's main
  // colour while skinned, the system's button face otherwise.
  if (wc) {
    // SetClassLongPtrW changes the window class, not the single window, so the brush applies to
    // the other windows of the same class too.
    if (Skinned())
      SetClassLongPtrW(wc->Handle(), GCLP_HBRBACKGROUND, LONG_PTR(SkinManager()->Brushes[0]));
    else if (COC != 142)
      SetClassLongPtrW(wc->Handle(), GCLP_HBRBACKGROUND, LONG_PTR(GetSysColorBrush(COLOR_BTNFACE)));
  }
  if (DoInvalidate) Invalidate(true);
}

bool TsCommonData::ApplyStateColors(bool Silent) {
  TControl* c = FOwnerControl;
  const TacSkinRecords* skin = SkinManager();
  if (!c || !skin || !skin->IsValidSkinIndex(SkinIndex)) return false;
  const TColor color = c->Color(), font = c->Font()->Color();
  auto* wc = dynamic_cast<TWinControl*>(c);
  // Painting is held back while colour and font change one after the other, so the control does
  // not show a mixture. Silent callers and controls without a visible window skip this.
  const bool lock = !Silent && c->Visible() && wc && wc->HandleAllocated();
  if (lock) SendMessageW(wc->Handle(), WM_SETREDRAW, 0, 0);
  const TsGenState& st = skin->gd[size_t(SkinIndex)].Props[size_t(ClampState(CurrentState() & 0x7F))];
  if (!FCustomColor) c->SetColor(st.Color);
  if (!FCustomFont && c->Font()->Color() != st.FontColor.Color) {
    CtrlSkinState |= ACS_FONTCHANGING;
    c->Font()->SetColor(st.FontColor.Color);
    CtrlSkinState &= ~ACS_FONTCHANGING;
  }
  if (lock) SendMessageW(wc->Handle(), WM_SETREDRAW, 1, 0);
  // The control's values are compared with those read at the start, so the result tells whether
  // anything really changed. Turning redraw on again does not repaint by itself, so a caller that
  // needs a repaint has to ask for it.
  return c->Color() != color || c->Font()->Color() != font;
}

bool TsCommonData::IsStateTransparent(int State) const {
  const TacSkinRecords* skin = SkinManager();
  if ((FOwnerControl && !FOwnerControl->Parent()) || !skin || !skin->IsValidSkinIndex(SkinIndex)) return false;
  const TsGeneralData& g = skin->gd[size_t(SkinIndex)];
  State = std::clamp(std::min(State, g.States - 1), 0, 2);
  const int t = g.Props[size_t(State)].Transparency;
  // More than 50 percent counts as transparent. Up to 50 the answer is false at once, and without
  // a border image the percentage alone decides; only a border image leads to the tests below.
  if (t <= 50 || !skin->IsValidImgIndex(g.BorderIndex)) return t > 50;
  const TsMaskData& m = skin->ma[size_t(g.BorderIndex)];
  // In the normal state only a draw mode with bit 4 set and bit 2 clear counts as covering: mode 4
  // gives false, modes 0 and 6 give true.
  if (State == 0) return !((m.DrawMode & 4) && !(m.DrawMode & 2));
  if (!(m.DrawMode & 4)) return true;
  if (m.MaskType == 0) return false;
  TBitmap* img = skin->MaskBitmap(g.BorderIndex);
  if (!img || m.Width <= 0 || m.Height <= 0) return true;
  // Frames lie side by side, so this is the middle of the state's frame: with Left 0, Width 24 and
  // State 1, x is 24 + 12 = 36. The row is taken from the bottom up: with Bottom 48 and Height 24,
  // y is 36, in the lower half of the image.
  const int x = m.R.Left + State * m.Width + m.Width / 2;
  const int y = m.R.Bottom - m.Height / 2;
  if (x < 0 || y < 0 || x >= img->Width() || y >= img->Height() || img->PixelFormat() != pf32bit) return true;
  // The low byte of that mask pixel decides: 128 or more means that the middle of the frame lets
  // the background through.
  return (GetPixel32(img, x, y) & 0x80) != 0;
}

bool TsCommonData::MouseInOwner() const {
  HWND wnd = OwnerHandle();
  if (!wnd || !IsWindowVisible(wnd)) return false;
  POINT p{0, 0};
  GetCursorPos(&p);
  RECT client{};
  if (!FOwnerControl) {
    RECT wr{};
    GetWindowRect(wnd, &wr);
    p.x -= wr.left;
    p.y -= wr.top;
  } else {
    ScreenToClient(wnd, &p);
  }
  GetClientRect(wnd, &client);
  if (p.x < client.left || p.y < client.top || p.x >= client.right || p.y >= client.bottom) return false;
  HDC dc = GetDC(wnd);
  RECT clip{};
  // The clip box is just the bounding rectangle of the visible region, so a control lying on top
  // may still be under the cursor; the test that follows covers that case.
  GetClipBox(dc, &clip);
  ReleaseDC(wnd, dc);
  if (p.x < clip.left || p.y < clip.top || p.x >= clip.right || p.y >= clip.bottom) return false;
  if (auto* other = dynamic_cast<TWinControl*>(ControlAtCursor()); other && other->HandleAllocated())
    return HasParentWindow(other->Handle(), wnd);
  return true;
}

void TsCommonData::FillBgInfo(TacBackgroundInfo& Info, int State, HWND Wnd) {
  // Info.BgType is the answer's kind: 1 for a plain colour, 2 for a picture and 3 for an image
  // that is not ready. With PleaseDraw the picture is copied to the asker's DC; otherwise the
  // record lends its cache bitmap, which it still owns and may resize or free later.
  auto answerCache = [&] {
    Info.BgType = 2;
    if (Info.PleaseDraw) {
      BitBlt(Info.DC, Info.R.Left, Info.R.Top, Info.R.Width(), Info.R.Height(), FCacheBmp->Canvas()->Handle(),
             Info.Offset.X, Info.Offset.Y, SRCCOPY);
    } else {
      Info.Bmp = FCacheBmp.get();
      Info.Offset = TPoint(0, 0);
    }
  };
  if (Info.PleaseDraw) {
    // The owner is asked to rebuild a stale image. If the flag is still set afterwards, nothing is
    // copied, because the old picture would be wrong.
    if (BGChanged && FOwnerControl) OwnerCommand(SKC_PREPARECACHE);
    if (!BGChanged && !CacheEmpty()) answerCache();
    Info.BgType = 2;
    return;
  }
  Info.Bmp = nullptr;
  if (!Skinned() || FCustomColor) {
    Info.BgType = 1;
    if (FOwnerControl) Info.Color = TColor(ColorToRGB(FOwnerControl->Color()));
    return;
  }
  const TacSkinRecords* skin = SkinManager();
  const TsGeneralData& g = skin->gd[size_t(SkinIndex)];
  State = std::clamp(std::min(State, g.States - 1), 0, 2);
  const TsGenState& st = g.Props[size_t(State)];
  const int t = st.Transparency;
  // A fully transparent record without an image has nothing of its own to show, so the question
  // goes on to whatever lies behind it.
  if (t == 100 && !FCacheBmp) {
    if (FOwnerControl && FOwnerControl->Parent()) {
      QueryParentBgInfo(Info, FOwnerControl->Parent(), Info.PleaseDraw);
      // The parent answers in its own coordinates, so the control's position is added: with Left
      // at 30, the control's column 5 is the parent's column 35. FillRect moves the opposite way.
      Info.Offset.X += FOwnerControl->Left();
      Info.Offset.Y += FOwnerControl->Top();
      Info.FillRect.Left -= FOwnerControl->Left();
      Info.FillRect.Top -= FOwnerControl->Top();
    } else if (!FOwnerControl && Wnd && GetParent(Wnd)) {
      QueryWndBgInfo(Info, GetParent(Wnd), Info.PleaseDraw);
      // Only a picture has a position, so an answer that is a plain colour needs no shift.
      if (Info.BgType == 2) {
        RECT wr{};
        GetWindowRect(Wnd, &wr);
        POINT o{0, 0};
        ClientToScreen(GetParent(Wnd), &o);
        Info.Offset.X += wr.left - o.x;
        Info.Offset.Y += wr.top - o.y;
      }
    } else {
      Info.BgType = 1;
      Info.Color = DefaultManager ? DefaultManager->GetGlobalColor() : TColor(ColorToRGB(clBtnFace));
    }
    return;
  }
  if (t == 100) {
    if (BGChanged) OwnerCommand(SKC_PREPARECACHE);
    // The flag is read a second time on purpose: if the owner did not rebuild the image, a colour
    // is given in place of a stale picture.
    if (BGChanged) {
      Info.BgType = 1;
      Info.Offset = TPoint(0, 0);
      Info.Color = GetControlColor(0);
    } else {
      answerCache();
    }
    return;
  }
  if (t != 0) {
    if (!FCacheBmp) {
      Info.BgType = 1;
      Info.Color = clFuchsia;
      return;
    }
    if (CacheEmpty() && BGChanged) OwnerCommand(SKC_PREPARECACHE);
    if (CacheEmpty()) {
      // The image could not be built yet, so the record counts as updating until CheckUpdating
      // clears the flag or an update ends. The asker gets 3 and has to try again later.
      FUpdating = true;
      Info.BgType = 3;
    } else {
      answerCache();
    }
    return;
  }
  // A plain colour answers as a colour unless a child's outer effect is drawn into the image.
  if (st.GradientPercent == 0 && st.ImagePercent == 0 && g.ImgTL < 0 && g.ImgTR < 0 && g.ImgBL < 0 && g.ImgBR < 0 &&
      !(OuterEffectsAllowed() && HasOuterEffectChildren(FOwnerControl))) {
    Info.BgType = 1;
    Info.Color = GetControlColor(State);
    if (skin->IsValidImgIndex(BorderIndex) && !(skin->ma[size_t(BorderIndex)].DrawMode & 2)) {
      const TsMaskData& m = skin->ma[size_t(BorderIndex)];
      // Here FillRect holds the four border widths, not a place. The bitmap goes along so that the
      // asker can tell the border from the plain middle, and it may be null.
      Info.FillRect = TRect(m.WL, m.WT, m.WR, m.WB);
      Info.Bmp = FCacheBmp.get();
      Info.Offset = TPoint(0, 0);
    }
    return;
  }
  Info.Color = skin->GetGlobalColor();
  // An image of another size than the control is as useless as a stale one, even if BGChanged was
  // not set when the size changed.
  const bool sizeDiffers = FOwnerControl && FCacheBmp &&
                           (FCacheBmp->Width() != FOwnerControl->Width() || FCacheBmp->Height() != FOwnerControl->Height());
  if (BGChanged || CacheEmpty() || sizeDiffers) {
    BGChanged = true;
    // The image is emptied before the owner is asked, so if it is still empty afterwards the
    // rebuild did not happen.
    EmptyCache();
    OwnerCommand(SKC_PREPARECACHE);
    if (CacheEmpty()) {
      Info.BgType = 3;
      return;
    }
  }
  answerCache();
}

TCacheInfo TsCommonData::GetParentCache() {
  TCacheInfo ci;
  ci.Bmp = nullptr;
  ci.X = ci.Y = 0;
  ci.Ready = false;
  // Without a skin or a control there is no parent picture to use. The result then has Ready false
  // and carries only a fill colour, as in the other fallbacks below.
  if (!Skinned() || !FOwnerControl) {
    ci.FillColor = GetControlColor(0);
    return ci;
  }
  TacBackgroundInfo info;
  if (FOwnerControl->Parent()) {
    info.Offset = TPoint(FOwnerControl->Left(), FOwnerControl->Top());
    QueryParentBgInfo(info, FOwnerControl->Parent(), false);
  } else if (HWND w = OwnerHandle(); w && GetParent(w)) {
    QueryWndBgInfo(info, GetParent(w), false);
  } else {
    ci.FillColor = GetControlColor(0);
    return ci;
  }
  if (info.BgType == 3) {
    // The key colour stands for a parent whose image is not ready, so callers must not take it for
    // a real background colour.
    ci.FillColor = clFuchsia;
    return ci;
  }
  return CacheInfoFromBgInfo(info);
}

// ---- The scroll-bar record ----

TsScrollWndData::TsScrollWndData(TObject* AOwner, bool CreateCacheBmp)
    : TsCommonData(AOwner, CreateCacheBmp),
      FVertScrollData(std::make_unique<TacScrollData>(this)),
      FHorzScrollData(std::make_unique<TacScrollData>(this)) {}

TsScrollWndData::~TsScrollWndData() {
  // Both companions were given a pointer to this record, so they are freed while its base part is
  // still whole.
  FHorzScrollData.reset();
  FVertScrollData.reset();
}

// ---- Windows and records ----

TsCommonData* GetWndSkinData(HWND Wnd) { return Wnd ? static_cast<TsCommonData*>(GetPropW(Wnd, kSkinDataProp)) : nullptr; }

bool IsWindowSkinned(HWND Wnd) {
  if (!Wnd) return false;
  // The window properties are looked up first, and the window is sent a command only if neither is
  // set.
  return GetPropW(Wnd, kSkinDataProp) || GetPropW(Wnd, kScrollHandlerProp) || WindowAnswersCommand(Wnd, SKC_ISSKINNED);
}

bool IsControlSkinned(TControl* Control, bool CheckSkinned) {
  if (!Control) return false;
  if (auto* wc = dynamic_cast<TWinControl*>(Control); wc && wc->HandleAllocated()) {
    // CheckSkinned matters only when a record is found on the window; a window without one answers
    // for itself.
    if (TsCommonData* d = GetWndSkinData(wc->Handle())) return !CheckSkinned || d->Skinned();
    return WindowAnswersCommand(wc->Handle(), SKC_ISSKINNED);
  }
  // Only an answer of exactly 1 counts, so a control that does not know the command and returns 0
  // is taken as not skinned.
  return Control->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_ISSKINNED), 0) == 1;
}
