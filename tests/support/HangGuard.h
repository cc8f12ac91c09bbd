#pragma once
// How long a test waits for something that is bound to happen before it
// calls it a hang. Only a hang reaches it, however loaded the machine or slow
// the build (sanitizers); it stays under the runner's time-out of a case so that
// the failure names the wait.
// Design: docs/architecture.md §6.

#include <chrono>
#include <functional>
#include <thread>

constexpr int kHangGuardMs = 240000;

// Whether Done came true, asked every 10 ms, before TimeoutMs passed: for an
// event another thread or process brings about, with nothing to wait on.
inline bool WaitFor(const std::function<bool()>& Done, int TimeoutMs = kHangGuardMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}
