#pragma once
// A form of the framework on the X server named by DISPLAY (Xvfb through scripts/with-xvfb.sh), driven by XTEST
// input and served by the application's own loop. The input itself is sent from display_test.cpp: Xlib's headers
// stay out of the framework's (their Screen type clashes with the framework's).

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/Threads.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"
#include "platform/win/X11Backend.h"
#include "tests/support/HangGuard.h"

// XTEST input; a keymap of two groups, the second locked (a layout of another script), and back (display_test.cpp).
void FakeMotion(_XDisplay* Dpy, int X, int Y);
void FakeButton(_XDisplay* Dpy, bool Down);
void FakeKey(_XDisplay* Dpy, unsigned long Symbol);
void FakeKeyDown(_XDisplay* Dpy, unsigned long Symbol, bool Down);
void FakeKeyCode(_XDisplay* Dpy, unsigned Code, bool Down);
std::vector<unsigned> UseSecondGroupKeys(_XDisplay* Dpy, const std::vector<unsigned long>& Symbols);
void UseFirstGroup(_XDisplay* Dpy, const std::vector<unsigned>& Codes);
bool UseControlFallback(_XDisplay* Dpy, bool On);
void LockNumLock(_XDisplay* Dpy, bool On);
void LockGroupElsewhere(unsigned Group);
unsigned long TakeKeyboardElsewhere();
void GiveKeyboardBack(unsigned long Window);
unsigned long KeyboardFocusWindow(_XDisplay* Dpy);
// Another program that stays connected until it quits: its window (made at the first call), the keyboard's focus
// it sets (0: none, 1: the window under the pointer, or a window), its keyboard grab (false: failed).
unsigned long OtherProgramWindow();
void OtherProgramSetsFocus(unsigned long Window);
bool OtherProgramGrabsKeyboard(bool Grab);
void OtherProgramQuits();

// A main menu on Form: File, and under it Save with the shortcut Ctrl+S, whose clicks add to Saves.
inline void AddSaveMenu(TForm* Form, int& Saves) {
  auto* menu = new TMainMenu(Form);
  auto* file = new TMenuItem(Form);
  file->SetCaption("&File");
  auto* save = new TMenuItem(Form);
  save->SetCaption("&Save");
  save->SetShortCut(ShortCut('S', TShiftState{ssCtrl}));
  save->OnClick = [&Saves](TObject*) { ++Saves; };
  file->Add(save);
  menu->Items()->Add(file);
  Form->SetMenu(menu);
}

// A form on the X server, driven by XTEST and served by the application's own loop.
class XTestFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display: run the tests through scripts/with-xvfb.sh";
    InitMainThread();
    ResetWindowLayer();
    std::string error;
    auto backend = TX11Backend::Open(nullptr, error);
    ASSERT_TRUE(backend) << error;
    x_ = backend.get();
    SetWindowBackend(std::move(backend));
    Application->ResetForTests();
    Application->Initialize();
    // The loop goes round instead of waiting for a message: the pump below waits itself.
    Application->OnIdle = [](TObject*, bool& Done) { Done = false; };
  }
  void TearDown() override {
    if (!x_) return;
    delete form;
    Application->OnIdle = nullptr;
    Application->ResetForTests();
    ResetWindowLayer();
    SetWindowBackend(std::make_unique<THeadlessBackend>());
  }

  // The application's loop (messages, then its idle step that tells controls of the pointer) until done().
  bool PumpUntil(const std::function<bool()>& done, int timeoutMs = kHangGuardMs) {
    const uint64_t end = x_->Now() + uint64_t(timeoutMs);
    for (;;) {
      Application->HandleMessage();
      if (done()) return true;
      if (x_->Now() >= end) return false;
      x_->Wait({}, 1);
    }
  }
  void Settle() {
    PumpUntil([] { return false; }, 150);
  }
  void MoveTo(TPoint P) {
    FakeMotion(x_->XDisplay(), P.X, P.Y);
    Settle();
  }
  void Click(TPoint P) {
    FakeMotion(x_->XDisplay(), P.X, P.Y);
    FakeButton(x_->XDisplay(), true);
    FakeButton(x_->XDisplay(), false);
  }

  TX11Backend* x_ = nullptr;
  TForm* form = nullptr;
};
