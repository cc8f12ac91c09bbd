// The library's message box: the style chosen from the dialog type and the
// button set, the box shown as a real "#32770" window whose buttons the
// creation hook skins on a skinned application, and the start-up values.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/win/Backend.h"
#include "skin/controls/acBtnWnd.h"
#include "skin/controls/acHookProvider.h"
#include "skin/controls/acMessageBox.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"
#include "tests/platform_win/WinTestUtil.h"
#include "tests/skin_controls/ManagedSkin.h"
#include "tests/skin_core/SkinFiles.h"
#include "tests/skin_core/SkinFixtures.h"

using namespace skintest;

// Checks the message box in two ways: a table of dialog types and button sets goes through
// MessageDlgStyle, and real modal boxes are driven from inside their own message loop. A test body
// is blocked while its box is up, so it first leaves a step in onIdle. OwnerProc, put in place of
// the form's window procedure, runs that step when the box reports itself idle. The step reads the
// box and gives the input that answers it. The form must be shown and its old procedure kept in
// formProc before the box opens.
std::shared_ptr<void> StartSkinManager(const std::string& Directory, const std::string& SkinName) {
  auto m = std::make_shared<TsSkinManager>(nullptr);
  m->SetSkinDirectory(Directory);
  m->SetSkinName(SkinName);
  return m;
}

namespace {

// Cancel without OK, Yes or Retry has no style of its own and falls back to MB_OK. MB_OK is 0, so
// mbCancel | mbHelp gives just the MB_HELP bit. mtCustom adds no icon bits.
TEST(MessageDlgStyle, FirstMatchingRuleGivesTheButtons) {
  const struct {
    const char* name;
    int type;
    unsigned buttons;
    unsigned style;
  } cases[] = {
      {"yes no cancel, confirm", mtConfirmation, mbYes | mbNo | mbCancel, MB_YESNOCANCEL | MB_ICONQUESTION},
      {"OK wins over Yes", mtWarning, mbOK | mbYes, MB_OK | MB_ICONWARNING},
      {"OK with Cancel", mtError, mbOK | mbCancel, MB_OKCANCEL | MB_ICONERROR},
      {"Ignore alone", mtInformation, mbIgnore, MB_ABORTRETRYIGNORE | MB_ICONINFORMATION},
      {"Yes No", mtCustom, mbYes | mbNo, MB_YESNO},
      {"Retry", mtCustom, mbRetry | mbCancel, MB_RETRYCANCEL},
      {"Cancel alone is OK, Help added", mtCustom, mbCancel | mbHelp, MB_OK | MB_HELP},
      {"nothing", mtCustom, 0, MB_OK},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageDlgStyle(c.type, c.buttons), c.style) << c.name;
}

class MessageBoxTest : public WindowTest {
 protected:
  TempFolder dir;
  // Static because a window procedure is a plain function and has no fixture to reach.
  static inline std::function<void(HWND box)> onIdle;
  static inline WNDPROC formProc = nullptr;

  static LRESULT OwnerProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_ENTERIDLE && onIdle) {
      // Taken out and cleared before it runs, so a step may store its successor in onIdle.
      // Clearing afterwards would wipe that successor.
      auto step = std::move(onIdle);
      onIdle = nullptr;
      // WM_ENTERIDLE carries the dialog's handle in lParam.
      step(HWND(lp));
      return 0;
    }
    return CallWindowProcW(formProc, w, m, wp, lp);
  }
  void SetUp() override {
    WindowTest::SetUp();
    Headless().ScriptedMessageBoxes = false;
    FlatSkin().WriteFolder(dir.Path() + "Flat");
  }
  void TearDown() override {
    // Steps capture a test's locals by reference, so none may outlive the test.
    onIdle = nullptr;
    HookServices = TacHookServices();
    WindowTest::TearDown();
  }
  static HWND ChildWithId(HWND parent, int id) {
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
      if (GetWindowLongPtrW(c, GWLP_ID) == id) return c;
    return nullptr;
  }
  // A text longer than the buffer is cut.
  static std::string TextOf(HWND wnd) {
    char buf[256] = "";
    GetWindowTextW(wnd, buf, sizeof(buf));
    return buf;
  }
};

TEST_F(MessageBoxTest, ShownAsASkinnedDialogAndAnsweredByAClick) {
  auto manager = std::make_unique<TsSkinManager>(nullptr);
  manager->SetSkinDirectory(dir.Path());
  manager->SetSkinName("Flat");
  ASSERT_TRUE(manager->GlobalHookInstalled());
  TForm form(nullptr);
  ShowForm(form);
  // The form owns the box, so the box's WM_ENTERIDLE arrives here.
  formProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(form.Handle(), GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(&OwnerProc))));

  // Filled while the box exists and compared after the call returns, when its windows are gone.
  struct Seen {
    std::string className, caption, text;
    std::vector<std::pair<int, std::string>> buttons;
    int skinnedButtons = 0;
    RECT place{};
    bool formEnabled = true;
    int nextLeft = 0;
    int modalLevel = 0;
  } seen;
  int begins = 0, ends = 0;
  Application->OnModalBegin = [&](TObject*) { ++begins; };
  Application->OnModalEnd = [&](TObject*) { ++ends; };
  onIdle = [&](HWND box) {
    seen.className = GetWndClassName(box);
    seen.caption = TextOf(box);
    // 0xFFFF is the id of the box's message text.
    seen.text = TextOf(ChildWithId(box, 0xFFFF));
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      // Window class names ignore case, so the spelling reported may vary.
      if (GetWndClassName(c) != "BUTTON" && GetWndClassName(c) != "Button" && GetWndClassName(c) != "button") continue;
      seen.buttons.emplace_back(int(GetWindowLongPtrW(c, GWLP_ID)), TextOf(c));
      // A button that answers 0 gives a null pointer, which the cast passes on as null, so it
      // isn't counted.
      auto* handler = reinterpret_cast<TacMainWnd*>(SendSkinCommand(c, SKC_GETHANDLER, 0));
      if (dynamic_cast<TacBtnWnd*>(handler)) ++seen.skinnedButtons;
    }
    GetWindowRect(box, &seen.place);
    seen.formEnabled = IsWindowEnabled(form.Handle());
    seen.nextLeft = NextDialogLeft;
    seen.modalLevel = Application->ModalLevel();
    EXPECT_NE(FindProvider(box), nullptr);
    RECT r{};
    ASSERT_TRUE(GetWindowRect(ChildWithId(box, IDNO), &r));
    // The centre in screen coordinates, as GetWindowRect reports them.
    const POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    InjectMouseMove(p.x, p.y);
    InjectMouseButton(TMouseButton::Left, true, p.x, p.y);
    InjectMouseButton(TMouseButton::Left, false, p.x, p.y);
  };

  // Blocks until the injected click lands on No. The empty caption is replaced by one taken from
  // the type, "Confirm".
  EXPECT_EQ(MessageDlgIndirectPos("", "Replace the file?", mtConfirmation, mbYes | mbNo | mbCancel, 0, 40, 30), IDNO);
  EXPECT_EQ(seen.className, "#32770");
  EXPECT_EQ(seen.caption, "Confirm");
  EXPECT_EQ(seen.text, "Replace the file?");
  const std::vector<std::pair<int, std::string>> expected{{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
  EXPECT_EQ(seen.buttons, expected);
  EXPECT_EQ(seen.skinnedButtons, 3);
  EXPECT_EQ(seen.place.left, 40);
  EXPECT_EQ(seen.place.top, 30);
  EXPECT_EQ(seen.nextLeft, 40);
  EXPECT_FALSE(seen.formEnabled);
  // The application was told that a modal state started, and that it ended.
  EXPECT_EQ(seen.modalLevel, 1);
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(Application->ModalLevel(), 0);
  // Both handlers refer to this test's local counters, so they are removed before those go.
  Application->OnModalBegin = nullptr;
  Application->OnModalEnd = nullptr;

  // Afterwards: the place is forgotten, the form enabled and active again.
  EXPECT_EQ(NextDialogLeft, -1);
  EXPECT_EQ(NextDialogTop, -1);
  EXPECT_TRUE(IsWindowEnabled(form.Handle()));
  EXPECT_EQ(GetActiveWindow(), form.Handle());
  EXPECT_EQ(VisibleDialogCount(), 0);
  // Restored while the form still exists, so its closing messages go straight to its own
  // procedure.
  SetWindowLongPtrW(form.Handle(), GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(formProc)));
}

TEST_F(MessageBoxTest, CustomTypeWithoutCaptionShowsNoneAndTheHelpButtonAsksForHelp) {
  TForm form(nullptr);
  ShowForm(form);
  formProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(form.Handle(), GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(&OwnerProc))));
  int helped = 0;
  MessageBoxHelp = [&](int ctx) { helped = ctx; };
  std::string caption;
  onIdle = [&](HWND box) {
    caption = TextOf(box);
    // Posted rather than sent, so the box's loop handles it after this step has returned.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDHELP, BN_CLICKED), LPARAM(ChildWithId(box, IDHELP)));
    // Help leaves the box open, so a second step is needed. Once the Help command is handled the
    // box goes idle again, and this step answers with OK.
    onIdle = [](HWND box) { PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(ChildWithId(box, IDOK))); };
  };
  // 77 is the help context that MessageBoxHelp receives.
  EXPECT_EQ(MessageDlgIndirect("Done.", mtCustom, mbOK | mbHelp, 77), IDOK);
  EXPECT_EQ(caption, "");
  EXPECT_EQ(helped, 77);
  EXPECT_EQ(NextDialogLeft, -1);
  MessageBoxHelp = nullptr;
  SetWindowLongPtrW(form.Handle(), GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(formProc)));
}

}  // namespace
