#pragma once
// What the window-creation hook does with the windows it sees: framework
// forms nobody placed a form skin provider on get one made at run time, the
// system's standard dialogs ("#32770") get a frame handler and a handler for
// each child control, and popup-menu windows get the popup-menu handler.
// InstallHookServices hands these decisions to the skin manager's hook.
//
// Calling out (docs/architecture.md §3): the creation hook's provider for a form calls out (making the
// run-time provider and repainting the form run the form's paint code, and for an MDI form each child's).
// TacHookedProvider::InitForm answers [[nodiscard]] whether the hooked provider and its form still live,
// watching both across the making and the repaint (switching the skin off or freeing the manager frees all of
// the hook's providers at once); TrySkinWindow stops as soon as it answers false and skins an MDI form's
// children over the screen's forms (ForEachFormLastFirst), passing over forms freed meanwhile. The hook's
// provider factory makes the run-time provider through TsSkinProvider::MakeRunTime (sSkinProvider.h).

#include <functional>
#include <memory>
#include <vector>

#include "platform/vcl/Forms.h"
#include "skin/controls/acMainWnd.h"
#include "skin/core/sSkinManagerHook.h"

// A dialog or form the hook skinned.
class TacHookedProvider : public TacProvider {
 public:
  explicit TacHookedProvider(HWND Wnd) : TacProvider(Wnd) {}
  ~TacHookedProvider() override;
  // A dialog's provider lives while its frame handler does; a form's is done
  // once made (its form skin provider stays with the form).
  bool Alive() const override { return ListSW && !ListSW->Destroyed; }

  // The frame handler, then a handler for every child control; true.
  bool InitSkin(HWND Handle);
  // Handlers for Handle's descendants (a child's own children first); windows that have one are skipped.
  bool InitHwndControls(HWND Handle);
  // A handler for one child control; false for a null window, and while the provider is being freed.
  bool AddControl(HWND Handle);
  // The visible child windows printed into DC, each at its place.
  static void PrintHwndControls(HWND Handle, HDC DC);
  // Puts a run-time form skin provider on Form and repaints it at once, which runs the form's paint code:
  // false when that freed this provider (the skin switched off, the manager freed) or the form.
  [[nodiscard]] bool InitForm(TCustomForm* Form);

  TCustomForm* Form = nullptr;     // a form's provider
  TComponent* sp = nullptr;        // the form's run-time form skin provider (the form owns it)
  TacHandlerPtr<TacMainWnd> ListSW;  // a dialog's frame handler
  std::vector<TacHandlerPtr<TacMainWnd>> acSkinnedCtrls;

 private:
  bool Going = false;  // being freed: takes no controls on
  TLifetime Life;      // watched across the calls out of InitForm
};

// A standard dialog is skinned only while fewer hooked dialogs than this are visible.
inline int MaxVisibleDialogs = 2;
// A form whose Tag holds all these bits is never skinned by the hook.
inline constexpr intptr_t SkipSkinTag = 0x100;
// Where the next foreign dialog is placed (-1: where it asks).
inline int NextDialogLeft = -1, NextDialogTop = -1;

// Filled in by the form skinning when the manager installs its hook: makes a
// run-time form skin provider for the form (owned by the form), with the
// global colour and the skinned menu off, and answers it.
inline std::function<TComponent*(TCustomForm* Form)> CreateFormSkinProvider;
// The frame handler of a standard dialog: made while the default manager is
// active (a handler left Destroyed is replaced), else freed, the dialog's flat
// scroll bars following.
void CreateDialogHandler(HWND Handle, TacHandlerPtr<TacMainWnd>& Handler);

// Skins the window when the rules allow it.
void TrySkinWindow(HWND Handle);
TacHookedProvider* FindProvider(HWND Handle);
TCustomForm* FindFormOfWnd(HWND Handle);
bool HasChildOfClass(HWND Handle, const String& LowerClassName);
int VisibleDialogCount();
void SendToChildWindows(HWND Handle, TMessage& Message);
// The manager's creation hook calls into this library from now on. The
// manager runs this itself whenever it installs its hook.
void InstallHookServices();

// ---- Popup-menu windows (their handler is TacMnuWnd) ----
// Takes a new popup-menu window over (the creation hook, while popups are skinned).
void SkinPopupMenuWindow(HWND Wnd);
// Handlers whose popup window is still there.
int LiveHookedMenus();
void ClearHookedMenus();
