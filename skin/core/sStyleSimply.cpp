#include "skin/core/sStyleSimply.h"

#include <algorithm>

#include "platform/rtl/FreeWatch.h"
#include "platform/rtl/ListWalk.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"
#include "skin/core/sSkinManagerHook.h"

namespace {

std::vector<TCustomForm*>& FormList() {
  static auto* list = new std::vector<TCustomForm*>();
  return *list;
}
// The walks over FormList in progress: a form's code run by a walk may free any form.
TListWalks<TCustomForm>& FormWalks() {
  static auto* walks = new TListWalks<TCustomForm>();
  return *walks;
}

bool BeingDestroyed(TComponent* C) { return C->ComponentState() & csDestroying; }

// False when the form was freed meanwhile.
bool SendToForm(TCustomForm* Form, TMessage& Msg) {
  const TFreeWatch form(Form);
  if (Form->HandleAllocated()) Msg.Result = SendMessageW(Form->Handle(), Msg.Msg, Msg.WParam, Msg.LParam);
  if (form.Gone() || !BroadcastToChildren(Form, Msg)) return false;
  // An MDI form's client window is no control of the form: it is told apart.
  if (Form->FormStyle() == fsMDIForm && Form->ClientHandle())
    SendMessageW(Form->ClientHandle(), Msg.Msg, Msg.WParam, Msg.LParam);
  return !form.Gone();
}

// The forms a skin change freezes: their windows, so that a form freed
// between the freeze and the release is simply skipped, and the manager that froze them.
struct TLockedForm {
  HWND Wnd;
  const TsSkinManager* By;
};
std::vector<TLockedForm>& LockedForms() {
  static auto* list = new std::vector<TLockedForm>();
  return *list;
}
bool Listed(const std::vector<TLockedForm>& List, HWND Wnd) {
  return std::any_of(List.begin(), List.end(), [Wnd](const TLockedForm& F) { return F.Wnd == Wnd; });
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
  if (std::erase(FormList(), Form)) FormWalks().Removed(Form);
}

const std::vector<TCustomForm*>& SkinnedForms() { return FormList(); }

void ForEachSkinnedForm(const std::function<bool(TCustomForm* Form)>& Each) {
  (void)FormWalks().ForEach(FormList(), Each);  // the list is never freed
}

bool BroadcastToApplicationForms(TMessage& Msg, TComponent* Sender) {
  const TFreeWatch sender(Sender);
  const bool whole = Screen->ForEachFormLastFirst([&](TCustomForm* Form) {
    if (Form->Owner() != Application || Form->FormStyle() == fsMDIChild) return false;
    if (Form->ComponentState() & (csLoading | csDestroying)) return false;
    if (Form->HandleAllocated() && IsWindowSkinned(Form->Handle())) return false;  // registered: reached below
    (void)SendToForm(Form, Msg);  // a form freed is passed over by the walk
    return sender.Gone();
  });
  if (!whole || sender.Gone()) return false;
  return BroadcastToSkinnedForms(Msg, Sender);
}

bool BroadcastToSkinnedForms(TMessage& Msg, TComponent* Sender) {
  const TFreeWatch sender(Sender);
  const bool whole = FormWalks().ForEach(FormList(), [&](TCustomForm* Form) {
    if (!BeingDestroyed(Form)) (void)SendToForm(Form, Msg);  // a form freed is passed over by the walk
    return sender.Gone();
  });
  if (!whole || sender.Gone()) return false;
  for (HWND wnd : HookedWindows()) {
    if (IsWindowVisible(wnd)) SendMessageW(wnd, Msg.Msg, Msg.WParam, Msg.LParam);
    if (sender.Gone()) return false;
  }
  return true;
}

bool ForEachProviderForm(TsSkinManager* Manager, const TacProviderProc& Proc, void* Data) {
  const TFreeWatch manager(Manager);
  return FormWalks().ForEach(FormList(), [&](TCustomForm* Form) {
    if (BeingDestroyed(Form) || Form->WindowState() == wsMinimized || Form->FormStyle() == fsMDIChild ||
        Form->Parent() || !Form->HandleAllocated() || !Form->Visible())
      return false;
    auto* provider = reinterpret_cast<TObject*>(SendSkinCommand(Form->Handle(), SKC_GETPROVIDER));
    if (!provider) return false;
    auto* data = reinterpret_cast<TsCommonData*>(SendSkinCommand(Form->Handle(), SKC_GETSKINDATA));
    const TacSkinRecords* own = data ? data->SkinManager() : DefaultManager;
    if (own == static_cast<const TacSkinRecords*>(Manager)) Proc(Form, provider, Data);
    return manager.Gone();
  }) && !manager.Gone();
}

namespace {

void SetAnimatingFor(TsSkinManager* Manager) {
  if (Manager->IsDefault() && Manager->AnimEffects.SkinChanging.Active) FormAnimating = true;
}

}  // namespace

bool PrepareSkinChange(TsSkinManager* Manager) {
  if (AppMinimized() || SkinLoadingInProgress || (Manager->ComponentState() & csDesigning)) return true;
  SetAnimatingFor(Manager);
  return ForEachProviderForm(Manager, [](TCustomForm* Form, TObject* Provider, void*) {
    const TacProviderFormWatch watch(Form, Provider);
    if (SkinChangeSteps.Prepare) SkinChangeSteps.Prepare(Form, Provider);
    if (!watch.Gone() && !Listed(PreparedForms(), Form->Handle())) PreparedForms().push_back(Form->Handle());
  });
}

bool ReleaseSkinChange(TsSkinManager* Manager) {
  std::vector<HWND> prepared;
  prepared.swap(PreparedForms());
  // Only a change that was frozen and never released left the mark behind.
  if (Manager->IsDefault() && LockedForms().empty()) FormAnimating = false;
  // Every prepared form gets back what it lent, whether or not the manager lives on.
  const TFreeWatch manager(Manager);
  for (HWND wnd : prepared) {
    if (!IsWindow(wnd)) continue;
    auto* form = dynamic_cast<TCustomForm*>(TWinControl::FindControl(wnd));
    auto* provider = reinterpret_cast<TObject*>(SendSkinCommand(wnd, SKC_GETPROVIDER));
    if (form && provider && SkinChangeSteps.Release) SkinChangeSteps.Release(form, provider);
  }
  return !manager.Gone();
}

bool LockForms(TsSkinManager* Manager) {
  if (AppMinimized()) return true;
  SetAnimatingFor(Manager);
  return ForEachProviderForm(Manager, [Manager](TCustomForm* Form, TObject* Provider, void*) {
    auto& locked = LockedForms();
    if (Listed(locked, Form->Handle())) return;
    const TacProviderFormWatch watch(Form, Provider);
    const HWND wnd = Form->Handle();
    if (SkinChangeSteps.Lock) SkinChangeSteps.Lock(Form, Provider);
    if (watch.Gone()) return;
    locked.push_back({wnd, Manager});
    SendSetRedraw(wnd, false);
  });
}

bool UnlockForms(TsSkinManager* Manager, bool Repaint) {
  if (AppMinimized()) return true;
  if (Manager->IsDefault()) FormAnimating = false;
  std::vector<TLockedForm> locked;
  locked.swap(LockedForms());
  for (const TLockedForm& f : locked)
    if (IsWindow(f.Wnd)) SendSetRedraw(f.Wnd, true);
  return ForEachProviderForm(Manager, [&locked, Manager, Repaint](TCustomForm* Form, TObject* Provider, void*) {
    const HWND wnd = Form->Handle();
    if (!Listed(locked, wnd)) return;
    std::erase(PreparedForms(), wnd);
    const TacProviderFormWatch watch(Form, Provider);
    const TacFormAnimation& change = Manager->AnimEffects.SkinChanging;
    if (Repaint && change.Active) {
      // A provider that leaves the frame to the system shows the new look at once.
      auto* animated = dynamic_cast<TacAnimatedForm*>(Provider);
      const bool frame = animated && animated->AnimDrawsNonClient();
      AnimChangeSkin(Form, frame ? change.Time : 0, frame ? animated->AnimBlendValue() : 255,
                     frame && change.Mode == atAero);
      if (watch.Gone()) return;
    }
    const bool done = SkinChangeSteps.Finish && SkinChangeSteps.Finish(Form, Provider, Repaint);
    if (Repaint && !done && !watch.Gone())
      RedrawWindow(wnd, nullptr, nullptr, RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_ERASE | RDW_INVALIDATE);
  });
}

void LetGoOfSkinChange(TsSkinManager* Manager) {
  std::vector<TLockedForm> locked;
  for (auto& list = LockedForms(); const TLockedForm& f : list)
    if (f.By == Manager) locked.push_back(f);
  std::erase_if(LockedForms(), [Manager](const TLockedForm& F) { return F.By == Manager; });
  // Redrawn whole as they are: no cross-fade, which is the manager's.
  for (const TLockedForm& f : locked) {
    if (!IsWindow(f.Wnd)) continue;
    SendSetRedraw(f.Wnd, true);
    if (IsWindow(f.Wnd))
      RedrawWindow(f.Wnd, nullptr, nullptr, RDW_FRAME | RDW_ALLCHILDREN | RDW_ERASE | RDW_INVALIDATE);
  }
  (void)ReleaseSkinChange(Manager);  // the manager is freed already: only the forms matter
}

void FreezeFormForScale(TCustomForm* Form, TObject* Provider, int Phase) {
  if (!Form || !Form->HandleAllocated()) return;
  const bool after = Phase & 1;
  // The provider's step rebuilds the painted image itself, between its state changes: its paint runs the
  // program's OnPaint, which may free the form or the provider.
  const TacProviderFormWatch watch(Form, Provider);
  if (SkinChangeSteps.FreezeForScale)
    SkinChangeSteps.FreezeForScale(Form, Provider, Phase);
  else if (after)
    SendSkinCommand(Form->Handle(), SKC_PREPARECACHE);
  if (watch.Gone()) return;
  SendSetRedraw(Form->Handle(), after);
}
