#pragma once
// Helpers of the skinned-dialog tests: the frame handler of a hooked dialog,
// the end of a test's dialog and services, a recorder of the system commands
// a dialog receives, and a dialog procedure that hides on a button command.

#include <vector>

#include "platform/win/Backend.h"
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

// The hook's and the forms library's services are forgotten, and so are
// layered windows and the hide animation's timer (the window layer under it
// does not outlive the test).
inline void ResetDialogServices() {
  delete HideTimer;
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

// While it lives, the dialog hides after it handled a command of one of its
// buttons (IDOK .. IDNO), as a dialog's own procedure ends the dialog.
class HideOnButtonCommand {
 public:
  explicit HideOnButtonCommand(HWND Dialog) : FDialog(Dialog) {
    Previous() = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(Dialog, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(&Proc))));
  }
  ~HideOnButtonCommand() {
    if (IsWindow(FDialog)) SetWindowLongPtrW(FDialog, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(Previous())));
  }
  HideOnButtonCommand(const HideOnButtonCommand&) = delete;
  HideOnButtonCommand& operator=(const HideOnButtonCommand&) = delete;

 private:
  static WNDPROC& Previous() {
    static WNDPROC proc = nullptr;
    return proc;
  }
  static LRESULT Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    const LRESULT r = CallWindowProcW(Previous(), w, m, wp, lp);
    if (m == WM_COMMAND && LOWORD(wp) >= IDOK && LOWORD(wp) <= IDNO) ShowWindow(w, SW_HIDE);
    return r;
  }
  HWND FDialog;
};

// The virtual clock runs Ms milliseconds, the messages of each one handled.
inline void RunDialogClock(THeadlessBackend& Backend, int Ms) {
  for (int i = 0; i < Ms; ++i) {
    Backend.AdvanceClock(1);
    Application->ProcessMessages();
  }
}

// The opacities a layered window showed, a repeat of the last one counted once.
inline std::vector<BYTE> DistinctAlphas(const std::vector<BYTE>& Alphas) {
  std::vector<BYTE> out;
  for (BYTE a : Alphas)
    if (out.empty() || out.back() != a) out.push_back(a);
  return out;
}
