#pragma once
// Helpers of the skinned-dialog tests: the frame handler of a hooked dialog,
// the end of a test's dialog and services, and a recorder of the system
// commands a dialog receives.

#include <vector>

#include "skin/controls/acDialogs.h"
#include "skin/controls/acHookProvider.h"
#include "skin/core/acStartup.h"
#include "skin/core/sSkinManagerHook.h"

// The frame handler the creation hook gave a dialog, or nullptr.
inline TacDialogWnd* DialogFrameOf(HWND Dialog) {
  TacHookedProvider* p = FindProvider(Dialog);
  return p ? dynamic_cast<TacDialogWnd*>(p->ListSW.get()) : nullptr;
}

// The dialog goes, with the messages its going leaves behind.
inline void CloseDialog(HWND Dialog) {
  if (IsWindow(Dialog)) DestroyWindow(Dialog);
  Application->ProcessMessages();
}

// The hook's and the forms library's services are forgotten, and so are layered windows.
inline void ResetDialogServices() {
  CreateDialogFrameHandler = nullptr;
  HookServices = TacHookServices();
  DialogBorderServices = TacDialogBorderServices();
  SystemBindings.UpdateLayeredWindow = nullptr;
}

// While it lives, the dialog's system commands are recorded (their type bits)
// instead of carried out.
class SysCommandRecorder {
 public:
  explicit SysCommandRecorder(HWND Dialog) : FDialog(Dialog) {
    Commands().clear();
    Previous() = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(Dialog, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(&Record))));
  }
  ~SysCommandRecorder() { SetWindowLongPtrW(FDialog, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(Previous()))); }
  SysCommandRecorder(const SysCommandRecorder&) = delete;
  SysCommandRecorder& operator=(const SysCommandRecorder&) = delete;
  static std::vector<WPARAM>& Commands() {
    static std::vector<WPARAM> commands;
    return commands;
  }

 private:
  static WNDPROC& Previous() {
    static WNDPROC proc = nullptr;
    return proc;
  }
  static LRESULT Record(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_SYSCOMMAND) {
      Commands().push_back(wp & 0xFFF0);
      return 0;
    }
    return CallWindowProcW(Previous(), w, m, wp, lp);
  }
  HWND FDialog;
};
