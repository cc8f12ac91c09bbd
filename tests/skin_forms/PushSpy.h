#pragma once
// A headless window layer that records each picture pushed into a layered
// window: the window, its opacity, where it stood and when.

#include <vector>

#include "platform/win/Windows.h"
#include "tests/platform_win/WinTestUtil.h"

class PushSpy : public THeadlessBackend {
 public:
  struct Push {
    HWND wnd;
    BYTE alpha;
    RECT at;
    uint64_t time;
  };
  void ShapeChanged(HWND wnd) override {
    THeadlessBackend::ShapeChanged(wnd);
    BYTE alpha = 0;
    DWORD flags = 0;
    if (!GetLayeredWindowAttributes(wnd, nullptr, &alpha, &flags) || !(flags & LWA_ALPHA)) return;
    RECT r{};
    GetWindowRect(wnd, &r);
    pushes.push_back(Push{wnd, alpha, r, Now()});
  }
  std::vector<Push> pushes;
};
