#pragma once
// What the display tests of the program's windows share: the program started
// as main() starts it on the test's X server, without a window manager and
// with one (evilwm, started here; the test's parameter), in a temporary
// folder of its own with an empty folder and one for files.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/ConverterFrm.h"
#include "imaging/dxGDIPlusAPI.h"
#include "platform/os/Files.h"
#include "platform/os/System.h"
#include "platform/os/Threads.h"
#include "platform/win/X11Backend.h"
#include "tests/app/AppDisplay.h"
#include "tests/app/XClient.h"

inline TX11Backend* Backend() { return dynamic_cast<TX11Backend*>(&WindowBackend()); }

// Lets the program handle what the server sent and show what it painted.
inline void Settle() {
  for (int i = 0; i < 4; ++i) {
    Application->ProcessMessages();
    Backend()->Flush();
    XSyncDisplay(Backend()->XDisplay());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class TProgramOnDisplay : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetEnvironmentVariable("DISPLAY").empty()) GTEST_SKIP() << "no X display (run under scripts/with-xvfb.sh)";
    if (GetParam() && !(windowManager = StartWindowManager()))
      GTEST_SKIP() << "no window manager could start (scripts/install-deps.sh installs evilwm)";
    root = GetTempDir() + "tarnwick-windows-" + IntToStr(getpid()) + "/";
    ASSERT_TRUE(ForceDirectories(root + "empty"));
    ASSERT_TRUE(ForceDirectories(root + "files/sub"));
    ASSERT_TRUE(ForceDirectories(root + "data"));
    SetEnvironmentVariable("XDG_DATA_HOME", root + "data");
    InitMainThread();
#ifdef TARNWICK_PICTURE_LIBRARY
    dxSetGpLibraryName(TARNWICK_PICTURE_LIBRARY);
#endif
    StartTarnwick();
    form = frmConverter;
    ASSERT_NE(form, nullptr);
    ASSERT_NE(Backend(), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return form->Showing(); }));
    main = form->Handle();
  }
  void TearDown() override {
    if (form) Finish();
    if (!root.empty()) std::filesystem::remove_all(root);
    StopWindowManager(windowManager);
  }
  // The program's end as the user's Exit brings it.
  void Finish() {
    form->Close();
    FinishTarnwick();
    form = nullptr;
    // Closing the main window ended the application: its quit request is
    // taken off the queue, and the next case starts the program afresh.
    MSG quit;
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    Application->ResetForTests();
  }
  // The pictures' names tell which case made them.
  String Shot(const String& Name) const { return Name + (GetParam() ? "-wm" : ""); }

  int windowManager = 0;
  String root;
  TfrmConverter* form = nullptr;
  HWND main = nullptr;
};
