// The skin manager's hook of the application window with a skinned main
// form: minimising and restoring the application (the main form's title
// buttons route there) play the provider's minimise animation, and the
// menu-border messages are taken only while popups are skinned.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "skin/core/acStartup.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinMenus.h"
#include "tests/skin_forms/FramedFormSkin.h"
#include "tests/skin_forms/PushSpy.h"

namespace {

class AppHookTest : public FormSkinTest {
 protected:
  TForm* main = nullptr;
  TsSkinProvider* sp = nullptr;
  void MakeMain() {
    Application->CreateForm(main);
    main->SetBorderIcons({biSystemMenu, biMinimize, biMaximize});
    Show(*main, bsSizeable, 300, 200);
    sp = new TsSkinProvider(main);
    Application->ProcessMessages();
  }
};

}  // namespace

TEST_F(AppHookTest, MainFormMinimisesTheApplicationWithTheProvidersAnimation) {
  MakeMain();
  ASSERT_EQ(Application->MainForm(), main);
  SendMessageW(main->Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_EQ(manager->ShowState, saMinimize);
  EXPECT_TRUE(Application->Minimized());
  EXPECT_TRUE(IsIconic(main->Handle()));
  EXPECT_TRUE(sp->FormState() & FS_ANIMMINIMIZING);  // the picture flies to the corner
  EXPECT_TRUE(sp->SkipAnimation);

  SendMessageW(main->Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_EQ(manager->ShowState, saRestore);
  EXPECT_FALSE(Application->Minimized());
  EXPECT_FALSE(IsIconic(main->Handle()));

  // Without the minimise animation the system's minimise runs alone.
  manager->AnimEffects.Minimizing.Active = false;
  SendMessageW(main->Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(Application->Minimized());
  EXPECT_FALSE(sp->FormState() & FS_ANIMMINIMIZING);
  SendMessageW(main->Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(Application->Minimized());
}

// The main form restored while its picture still flies away, or once it has arrived (as the button of its
// minimised title restores it): the picture flies back and the form ends shown whole, opaque and framed.
TEST_F(AppHookTest, MainFormRestoredBeforeOrAfterItsPictureArrivedEndsShownWhole) {
  MakeMain();
  manager->AnimEffects.Minimizing.Time = 60;
  HWND fw = main->Handle();
  for (const bool arrived : {false, true}) {
    SCOPED_TRACE(arrived ? "after the picture arrived" : "while the picture flies");
    SendMessageW(fw, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(sp->FormState() & FS_ANIMMINIMIZING);
    if (arrived) {
      Run(10 * kAnimStep);
      ASSERT_FALSE(sp->FormState() & FS_ANIMMINIMIZING);
    }
    SendMessageW(fw, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_TRUE(sp->FormState() & FS_ANIMRESTORING);
    Run(10 * kAnimStep);
    EXPECT_FALSE(IsIconic(fw));
    EXPECT_FALSE(sp->FormState() & FS_ANIMRESTORING);
    EXPECT_FALSE(sp->fAnimating);
    EXPECT_FALSE(GetWindowLongPtrW(fw, GWL_EXSTYLE) & WS_EX_LAYERED);
    EXPECT_EQ(At(*main, 0, main->Height() / 2), ColorToRGB(kBorderActive));
  }
}

TEST_F(AppHookTest, MenuBorderMessagesAreTakenWhilePopupsAreSkinned) {
  MakeMain();
  for (UINT msg : {WM_DRAWMENUBORDER, WM_DRAWMENUBORDER2}) {
    manager->SetSkinnedPopups(true);
    TMessage m{msg, 0, 0, 0};
    EXPECT_TRUE(manager->ApplicationHook(m)) << msg;
    manager->SetSkinnedPopups(false);
    EXPECT_FALSE(manager->ApplicationHook(m)) << msg;
  }
  manager->SetSkinnedPopups(true);
  // Any other window command leaves the show state ignored.
  TMessage other{WM_SYSCOMMAND, SC_MAXIMIZE, 0, 0};
  EXPECT_FALSE(manager->ApplicationHook(other));
  EXPECT_EQ(manager->ShowState, saIgnore);
}

// When the application's window goes at exit, the main form fades out before the call returns.
TEST_F(AppHookTest, MainFormFadesOutWhenTheApplicationWindowIsHiddenAtExit) {
  manager.reset();  // made again over the spying backend, as the default manager
  auto b = std::make_unique<PushSpy>();
  PushSpy* spy = b.get();
  SetWindowBackend(std::move(b));
  SystemBindings.UpdateLayeredWindow = reinterpret_cast<void*>(&UpdateLayeredWindow);
  SetUpSkin();
  MakeMain();
  manager->AnimEffects.FormHide.Time = 120;  // ten frames
  WINDOWPOS gone{};
  gone.hwnd = Application->Handle();
  gone.flags = SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE;
  const auto hide = [&] { SendMessageW(Application->Handle(), WM_WINDOWPOSCHANGED, 0, LPARAM(&gone)); };

  // While the application runs on, hiding its window does nothing to the form.
  hide();
  EXPECT_TRUE(spy->pushes.empty());
  EXPECT_FALSE(sp->SkipAnimation);

  Application->Terminate();
  spy->pushes.clear();
  hide();
  EXPECT_FALSE(FormAnimating);
  EXPECT_TRUE(sp->SkipAnimation);  // the form's own hide plays nothing more
  EXPECT_TRUE(sp->FormState() & FS_ANIMCLOSING);
  // Every frame was played inside the call, in a window of the form's picture, fading to nothing.
  std::vector<BYTE> fade;
  for (const PushSpy::Push& p : spy->pushes)
    if (p.wnd != main->Handle()) fade.push_back(p.alpha);
  ASSERT_GE(fade.size(), 10u);
  EXPECT_EQ(fade.back(), 0);
  EXPECT_TRUE(std::is_sorted(fade.rbegin(), fade.rend()));
  SystemBindings.UpdateLayeredWindow = nullptr;
}
