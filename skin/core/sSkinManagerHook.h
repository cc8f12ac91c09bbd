#pragma once
// The skin manager's window-creation hook as the control-skinning library
// sees it: the providers the hook made, the services the library fills in,
// and the default manager's rules that its decisions follow. Kept apart from
// sSkinManager.h so that the library's units reach it without the manager.
//
// Calling out (docs/architecture.md §3): HookedWindows() is a copy on purpose (see below); likewise a new
// default manager taking over the old hook's windows keeps its copy and says why. The hook's provider for a
// form: skin/controls/acHookProvider.h.

#include <functional>
#include <memory>
#include <vector>

#include "platform/vcl/Types.h"
#include "platform/win/Windows.h"

enum TacSkinningRule { srStdForms, srStdDialogs, srThirdParty };
using TacSkinningRules = TSet<TacSkinningRule>;
// A system dialog about to be skinned; AllowSkinning false leaves it plain.
struct TacSysDlgData {
  HWND WindowHandle = nullptr;
};
using TacSysDlgInit = std::function<void(TacSysDlgData& DlgData, bool& AllowSkinning)>;

// ---- Window-creation hook ----

// A window the creation hook skinned. The control-skinning library derives
// its provider from this; the manager only needs the window and whether the
// provider still works.
class TacProvider {
 public:
  explicit TacProvider(HWND Wnd) : CtrlHandle(Wnd) {}
  virtual ~TacProvider() = default;
  // False once the provider's handler is gone (PurgeProviders frees it).
  virtual bool Alive() const { return IsWindow(CtrlHandle); }
  HWND CtrlHandle;
};
// The providers the hook made (null until the hook is first installed).
inline std::unique_ptr<std::vector<std::unique_ptr<TacProvider>>> HookProviders;
// Frees every provider whose window or handler is gone.
void PurgeProviders();
// The windows of the providers that work, as a list of their own: a message sent to one of them may make or
// free providers, so a loop that sends them messages walks this copy, never HookProviders itself.
// A copy is right here: its entries are window handles, which the window layer checks at each use and
// never gives out again, and the hook's providers are freed all at once (the skin switched off) from
// inside such a loop.
std::vector<HWND> HookedWindows();

// What the hook does with a window it is offered, filled in by the
// control-skinning library: a dialog, an activated window, or a framework
// utility window that may be skinned; a popup menu window to skin while the
// manager skins popups; and freeing the popup menus' handlers.
struct TacHookServices {
  std::function<void(HWND Wnd, void* Params)> TrySkinWindow;
  std::function<void(HWND Wnd)> SkinPopupMenu;
  std::function<void()> ClearHookedMenus;
};
inline TacHookServices HookServices;
// The units above the manager that serve its hook register here how they fill
// HookServices (and their own seams) in; the default manager runs every
// registered installer when it installs its hook, so a program with nothing
// but a default manager gets its dialogs, forms and popup menus skinned.
void RegisterHookServicesInstaller(void (*Installer)());
void RunHookServicesInstallers();
// The window-creation hook's procedure (WH_CBT).
LRESULT CBTHookProc(int Code, WPARAM WParam, LPARAM LParam);

// The default manager's rules for the hook's decisions; false without a default manager.
struct TacHookRules {
  bool Active = false;         // the manager is switched on
  bool SkinnedPopups = false;
  TacSkinningRules SkinningRules;
};
bool DefaultHookRules(TacHookRules& Rules);
// The default manager's OnSysDlgInit answer for a dialog (true without a handler); false also when the handler freed
// the manager, switched the skin off or destroyed the dialog: the hook leaves the dialog plain.
bool AllowSysDialogSkinning(HWND Dialog);
