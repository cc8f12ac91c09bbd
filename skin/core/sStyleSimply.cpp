#include "skin/core/sStyleSimply.h"

#include <algorithm>

#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"
#include "skin/core/sSkinManagerHook.h"

namespace {

std::vector<TCustomForm*>& FormList() {
  static auto* list = new std::vector<TCustomForm*>();
  return *list;
}

bool BeingDestroyed(TComponent* C) { return C->ComponentState() & csDestroying; }

void SendToForm(TCustomForm* Form, TMessage& Msg) {
  if (Form->HandleAllocated()) Msg.Result = SendMessageW(Form->Handle(), Msg.Msg, Msg.WParam, Msg.LParam);
  BroadcastToChildren(Form, Msg);
  // An MDI form's client window is no control of the form: it is told apart.
  if (Form->FormStyle() == fsMDIForm && Form->ClientHandle())
    SendMessageW(Form->ClientHandle(), Msg.Msg, Msg.WParam, Msg.LParam);
}

// The forms a skin change freezes: their windows, so that a form freed
// between the freeze and the release is simply skipped.
std::vector<HWND>& LockedForms() {
  static auto* list = new std::vector<HWND>();
  return *list;
}
// The forms prepared for a cross-faded change that has not finished them yet.
std::vector<HWND>& PreparedForms() {
  static auto* list = new std::vector<HWND>();
  return *list;
}
bool Listed(const std::vector<HWND>& List, HWND Wnd) { return std::find(List.begin(), List.end(), Wnd) != List.end(); }

bool AppMinimized() { return Application->Minimized(); }

}  // namespace

void RegisterSkinnedForm(TCustomForm* Form) { FormList().push_back(Form); }

void UnregisterSkinnedForm(TCustomForm* Form) {
  auto& list = FormList();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] != Form) continue;
    list[i] = list.back();
    list.back() = nullptr;
    list.pop_back();
    --i;  // the moved entry is looked at too
  }
}

const std::vector<TCustomForm*>& SkinnedForms() { return FormList(); }

void BroadcastToApplicationForms(TMessage& Msg) {
  // Handlers may free forms: the count is read again at every step.
  for (int i = Application->ComponentCount() - 1; i >= 0; --i) {
    if (i >= Application->ComponentCount()) continue;
    auto* form = dynamic_cast<TCustomForm*>(Application->Components(i));
    if (!form || form->FormStyle() == fsMDIChild) continue;
    if (form->ComponentState() & (csLoading | csDestroying)) continue;
    if (form->HandleAllocated() && IsWindowSkinned(form->Handle())) continue;  // registered: reached below
    SendToForm(form, Msg);
  }
  BroadcastToSkinnedForms(Msg);
}

void BroadcastToSkinnedForms(TMessage& Msg) {
  auto& list = FormList();
  for (size_t i = 0; i < list.size(); ++i) {
    TCustomForm* form = list[i];
    if (form && !BeingDestroyed(form)) SendToForm(form, Msg);
  }
  for (HWND wnd : HookedWindows())
    if (IsWindowVisible(wnd)) SendMessageW(wnd, Msg.Msg, Msg.WParam, Msg.LParam);
}

void ForEachProviderForm(TsSkinManager* Manager, const TacProviderProc& Proc, void* Data) {
  auto& list = FormList();
  for (size_t i = 0; i < list.size(); ++i) {
    TCustomForm* form = list[i];
    if (!form || BeingDestroyed(form) || form->WindowState() == wsMinimized || form->FormStyle() == fsMDIChild ||
        form->Parent() || !form->HandleAllocated() || !form->Visible())
      continue;
    auto* provider = reinterpret_cast<TObject*>(SendSkinCommand(form->Handle(), SKC_GETPROVIDER));
    if (!provider) continue;
    auto* data = reinterpret_cast<TsCommonData*>(SendSkinCommand(form->Handle(), SKC_GETSKINDATA));
    const TacSkinRecords* own = data ? data->SkinManager() : DefaultManager;
    if (own == static_cast<const TacSkinRecords*>(Manager)) Proc(form, provider, Data);
  }
}

namespace {

void SetAnimatingFor(TsSkinManager* Manager) {
  if (Manager->IsDefault() && Manager->AnimEffects.SkinChanging.Active) FormAnimating = true;
}

}  // namespace

void PrepareSkinChange(TsSkinManager* Manager) {
  if (AppMinimized() || SkinLoadingInProgress || (Manager->ComponentState() & csDesigning)) return;
  SetAnimatingFor(Manager);
  ForEachProviderForm(Manager, [](TCustomForm* Form, TObject* Provider, void*) {
    if (SkinChangeSteps.Prepare) SkinChangeSteps.Prepare(Form, Provider);
    if (!Listed(PreparedForms(), Form->Handle())) PreparedForms().push_back(Form->Handle());
  });
}

void ReleaseSkinChange(TsSkinManager* Manager) {
  std::vector<HWND> prepared;
  prepared.swap(PreparedForms());
  // Only a change that was frozen and never released left the mark behind.
  if (Manager->IsDefault() && LockedForms().empty()) FormAnimating = false;
  for (HWND wnd : prepared) {
    if (!IsWindow(wnd)) continue;
    auto* form = dynamic_cast<TCustomForm*>(TWinControl::FindControl(wnd));
    auto* provider = reinterpret_cast<TObject*>(SendSkinCommand(wnd, SKC_GETPROVIDER));
    if (form && provider && SkinChangeSteps.Release) SkinChangeSteps.Release(form, provider);
  }
}

void LockForms(TsSkinManager* Manager) {
  if (AppMinimized()) return;
  SetAnimatingFor(Manager);
  ForEachProviderForm(Manager, [](TCustomForm* Form, TObject* Provider, void*) {
    auto& locked = LockedForms();
    if (Listed(locked, Form->Handle())) return;
    if (SkinChangeSteps.Lock) SkinChangeSteps.Lock(Form, Provider);
    locked.push_back(Form->Handle());
    SendSetRedraw(Form->Handle(), false);
  });
}

void UnlockForms(TsSkinManager* Manager, bool Repaint) {
  if (AppMinimized()) return;
  if (Manager->IsDefault()) FormAnimating = false;
  std::vector<HWND> locked;
  locked.swap(LockedForms());
  for (HWND wnd : locked)
    if (IsWindow(wnd)) SendSetRedraw(wnd, true);
  ForEachProviderForm(Manager, [&locked, Manager, Repaint](TCustomForm* Form, TObject* Provider, void*) {
    if (!Listed(locked, Form->Handle())) return;
    std::erase(PreparedForms(), Form->Handle());
    const TacFormAnimation& change = Manager->AnimEffects.SkinChanging;
    if (Repaint && change.Active) {
      // A provider that leaves the frame to the system shows the new look at once.
      auto* animated = dynamic_cast<TacAnimatedForm*>(Provider);
      const bool frame = animated && animated->AnimDrawsNonClient();
      AnimChangeSkin(Form, frame ? change.Time : 0, frame ? animated->AnimBlendValue() : 255,
                     frame && change.Mode == atAero);
    }
    const bool done = SkinChangeSteps.Finish && SkinChangeSteps.Finish(Form, Provider, Repaint);
    if (Repaint && !done)
      RedrawWindow(Form->Handle(), nullptr, nullptr,
                   RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_ERASE | RDW_INVALIDATE);
  });
}

void FreezeFormForScale(TCustomForm* Form, TObject* Provider, int Phase) {
  if (!Form || !Form->HandleAllocated()) return;
  const bool after = Phase & 1;
  // The provider's step rebuilds the painted image itself, between its state changes.
  if (SkinChangeSteps.FreezeForScale)
    SkinChangeSteps.FreezeForScale(Form, Provider, Phase);
  else if (after)
    SendSkinCommand(Form->Handle(), SKC_PREPARECACHE);
  SendSetRedraw(Form->Handle(), after);
}
