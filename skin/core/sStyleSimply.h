#pragma once
// The forms the skinning reaches: the list of forms skinned by a provider,
// the broadcasts of skin commands over the application's forms, and the
// freezing and release of provider forms around a skin change.
//
// Calling out (docs/architecture.md §3): the skinned forms are one list with its own TListWalks
// (platform/rtl/ListWalk.h). The manager's broadcasts (BroadcastToApplicationForms, BroadcastToSkinnedForms),
// ForEachProviderForm and the skin-change steps over it (PrepareSkinChange, LockForms, UnlockForms),
// ForEachSkinnedForm (snapping and gluing), and BroadcastToChildren (sMessages.h, through ForEachChildOf)
// walk their lists as they were when the walk began and pass over forms and controls freed meanwhile. Each
// names what it walks for and answers [[nodiscard]] whether that still lives: the broadcasts and
// ForEachProviderForm their manager, BroadcastToChildren its control. BroadcastToApplicationForms walks the
// application's forms over the screen's list (TScreen::ForEachFormLastFirst), the last made first, and passes
// over forms freed meanwhile. A step for one provider form that calls out watches both the form and the
// provider (TacProviderFormWatch, sVclUtils.h).
// A manager freed in the middle of its skin change lets go of the change first thing in its destructor
// (LetGoOfSkinChange): the forms it froze (each frozen form is listed with the manager that froze it) draw
// again and are redrawn, and the forms it prepared get back what the preparation took; no path out of a
// change has to reach UnlockForms for that.

#include <functional>
#include <vector>

#include "platform/vcl/Forms.h"
#include "skin/core/sVclUtils.h"

class TsSkinManager;

// Forms with an active skin provider, in the order they were registered. The walks below go over
// the list with TListWalks: a form freed by what a walk runs is passed over.
void RegisterSkinnedForm(TCustomForm* Form);
void UnregisterSkinnedForm(TCustomForm* Form);
const std::vector<TCustomForm*>& SkinnedForms();
// Each(form) for each registered form, over the list as it was; a form freed meanwhile is passed over.
// Each returns true to stop.
void ForEachSkinnedForm(const std::function<bool(TCustomForm* Form)>& Each);

// The broadcasts run the program's code (a form's OnResize, OnPaint, a popup's OnClose), which may
// free any form, and Sender (the manager that broadcasts): a broadcast stops when Sender is freed
// and answers false then; the caller touches nothing of Sender.
// The message to each form of the application that has no provider (last
// first, over the screen's list of forms: one freed meanwhile is passed over)
// and its children, then BroadcastToSkinnedForms.
[[nodiscard]] bool BroadcastToApplicationForms(TMessage& Msg, TComponent* Sender);
// The message to each registered form and its children, then to the visible
// windows the window-creation hook skinned.
[[nodiscard]] bool BroadcastToSkinnedForms(TMessage& Msg, TComponent* Sender);

// Proc(provider, Data) for each visible, not minimised top-level registered
// form whose provider (its answer to SKC_GETPROVIDER) is skinned by Manager.
// False when Manager was freed meanwhile (the walk stops there).
using TacProviderProc = std::function<void(TCustomForm* Form, TObject* Provider, void* Data)>;
[[nodiscard]] bool ForEachProviderForm(TsSkinManager* Manager, const TacProviderProc& Proc, void* Data = nullptr);

// The per-form steps of the freezing of provider forms around a skin change
// and a scale change, filled in by the form library (the provider's state
// bits, its cover picture of the extended borders, its region and border
// window). Unset, forms are only frozen and redrawn.
struct TacSkinChangeSteps {
  // Before the skin loads (extended borders with the change animation): the
  // cover picture of the form is taken.
  std::function<void(TCustomForm* Form, TObject* Provider)> Prepare;
  // Before the new skin is broadcast: the form is marked changing, its
  // border window shows the cover.
  std::function<void(TCustomForm* Form, TObject* Provider)> Lock;
  // After the broadcast and the change animation (Repaint) or without a
  // repaint; returns true when it repainted the form itself.
  std::function<bool(TCustomForm* Form, TObject* Provider, bool Repaint)> Finish;
  // A prepared change that never came (the load failed): what Prepare took goes.
  std::function<void(TCustomForm* Form, TObject* Provider)> Release;
  // One form's step of a scale change: phase 0 or 2 before, 1 or 3 after.
  std::function<void(TCustomForm* Form, TObject* Provider, int Phase)> FreezeForScale;
};
inline TacSkinChangeSteps SkinChangeSteps;

// The steps below answer false when Manager was freed meanwhile.
// Forms of Manager are prepared for a cross-faded skin change.
[[nodiscard]] bool PrepareSkinChange(TsSkinManager* Manager);
// Every path out of a skin selection calls this: a prepared form the change
// did not reach gets back what the preparation took, and the manager's
// animation mark goes. A form's release runs the program's code (its paint),
// which may free the manager: answers whether the manager lives.
[[nodiscard]] bool ReleaseSkinChange(TsSkinManager* Manager);
// Provider forms stop drawing (WM_SETREDRAW off) until UnlockForms.
[[nodiscard]] bool LockForms(TsSkinManager* Manager);
// Drawing comes back; with Repaint each form is redrawn whole (cross-faded
// when the manager's skin-change animation is on).
[[nodiscard]] bool UnlockForms(TsSkinManager* Manager, bool Repaint = true);
// A manager freed in the middle of its skin change (by the program's code the change ran) lets go of
// it: the forms it froze draw again and are redrawn, and the forms it prepared get back what the
// preparation took. Its destructor calls this first.
void LetGoOfSkinChange(TsSkinManager* Manager);
// One provider form's freeze around a scale change (bit 0 of Phase: after).
void FreezeFormForScale(TCustomForm* Form, TObject* Provider, int Phase);
