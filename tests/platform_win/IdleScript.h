#pragma once
// Runs scripted steps inside a modal menu loop, as a user would act there.

#include <deque>
#include <functional>

#include "platform/win/Backend.h"
#include "platform/win/Windows.h"

// Runs the next scripted step each time a menu loop of hwnd goes idle.
class IdleScript {
 public:
  explicit IdleScript(HWND wnd) : wnd_(wnd) {
    self_ = this;
    old_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(wnd, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(&Proc))));
  }
  ~IdleScript() {
    SetWindowLongPtrW(wnd_, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(old_)));
    self_ = nullptr;
  }
  std::deque<std::function<void()>> steps;

 private:
  static LRESULT Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_ENTERIDLE && self_) {
      if (self_->steps.empty()) {
        InjectKey(VK_ESCAPE, true);
        InjectKey(VK_ESCAPE, false);
      } else {
        auto step = std::move(self_->steps.front());
        self_->steps.pop_front();
        step();
      }
      return 0;
    }
    return CallWindowProcW(self_->old_, w, m, wp, lp);
  }
  static inline IdleScript* self_ = nullptr;
  HWND wnd_;
  WNDPROC old_;
};
