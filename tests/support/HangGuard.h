#pragma once
// How long a test waits for something that is bound to happen before it
// calls it a hang. Only a hang reaches it, however loaded the machine or slow
// the build (sanitizers); it stays under the runner's time-out of a case so that
// the failure names the wait.

constexpr int kHangGuardMs = 240000;
