// The mouse and modal windows: a speed button whose click opens a modal
// window (a file or folder chooser, a message box, a modal form, a popup
// menu) holds the capture while its click runs; the modal window must still
// answer a click, and no capture is left once it is gone. Disabling or
// hiding a window lets go of a capture held inside it.

#include <deque>
#include <functional>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/Menu.h"
#include "platform/win/MessageBox.h"
#include "tests/platform_win/WinTestUtil.h"

namespace {

class ModalCaptureTest : public WindowTest {};

// A window that runs a step when its posted message comes: posted before a
// modal loop starts, the step runs inside that loop once its window is up.
struct TStepWindow {
  std::deque<std::function<void()>> Steps;
  HWND Wnd = nullptr;
  static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_APP) {
      auto* self = reinterpret_cast<TStepWindow*>(l);
      if (self->Steps.empty()) return 0;
      const std::function<void()> step = std::move(self->Steps.front());
      self->Steps.pop_front();
      step();
      return 0;
    }
    return DefWindowProcW(h, m, w, l);
  }
  TStepWindow() {
    WNDCLASSEXW wc{};
    wc.lpfnWndProc = &Proc;
    wc.lpszClassName = "ModalCaptureStep";
    RegisterClassExW(&wc);
    Wnd = CreateWindowExW(0, "ModalCaptureStep", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  }
  ~TStepWindow() { DestroyWindow(Wnd); }
  void PostStep(std::function<void()> Next) {
    Steps.push_back(std::move(Next));
    PostMessageW(Wnd, WM_APP, 0, LPARAM(this));
  }
};

void ClickAt(POINT p) {
  InjectMouseButton(TMouseButton::Left, true, p.x, p.y);
  InjectMouseButton(TMouseButton::Left, false, p.x, p.y);
}

POINT CentreOf(HWND Wnd) {
  RECT r;
  GetWindowRect(Wnd, &r);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

TEST_F(ModalCaptureTest, AModalWindowOpenedByASpeedButtonsClickAnswersTheMouse) {
  TForm form(nullptr);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(0, 0, 200, 40);
  auto* button = new TSpeedButton(&form);
  button->SetParent(panel);
  button->SetBounds(10, 10, 80, 24);
  ShowForm(form, 400, 300);
  TStepWindow step;

  // Each case opens its modal window from the click and, from inside its
  // loop, finds the point of the control that answers; the answer is read.
  struct TCase {
    const char* Name;
    std::function<int()> Open;  // runs the modal window; its answer
    std::function<POINT()> Target;
    int Expected;
  };
  TForm modal(nullptr);
  modal.SetBorderStyle(bsNone);
  modal.SetBounds(100, 100, 120, 80);
  auto* ok = new TButton(&modal);
  ok->SetParent(&modal);
  ok->SetBounds(10, 10, 80, 25);
  ok->SetModalResult(mrOk);
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 41, "First");
  AppendMenuW(menu, MF_STRING, 42, "Second");
  const std::vector<TCase> cases = {
      {"message box", [&] { return ShowMessageBoxWindow(form.Handle(), "Text", "Caption", MB_OKCANCEL); },
       [] { return CentreOf(GetDlgItem(GetActiveWindow(), IDCANCEL)); }, IDCANCEL},
      {"file chooser",
       [&] {
         TOpenDialog open(nullptr);
         return open.Execute(form.Handle()) ? 1 : 2;
       },
       [] { return CentreOf(GetDlgItem(GetActiveWindow(), IDCANCEL)); }, 2},
      {"folder chooser",
       [&] {
         BROWSEINFOW info{};
         info.hwndOwner = form.Handle();
         info.lpszTitle = "Folder";
         PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
         if (chosen) ILFree(chosen);
         return chosen ? 1 : 2;
       },
       [] { return CentreOf(GetDlgItem(GetActiveWindow(), IDCANCEL)); }, 2},
      {"modal form", [&] { return int(modal.ShowModal()); }, [&] { return CentreOf(ok->Handle()); }, int(mrOk)},
      {"popup menu",
       [&] { return int(TrackPopupMenu(menu, TPM_RETURNCMD, 150, 150, 0, form.Handle(), nullptr)); },
       [&] {
         RECT r;
         GetMenuItemRect(nullptr, menu, 1, &r);
         return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
       },
       42},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    int answer = -1;
    HWND heldInside = nullptr;
    bool clicked = false, inside = false, unwound = false;
    button->OnClick = [&](TObject*) {
      step.PostStep([&] {
        heldInside = GetCapture();
        ClickAt(c.Target());
        clicked = true;
        // Runs only when the click left the modal window up: closes it, so
        // that the test ends with the failure instead of waiting.
        step.PostStep([&] {
          if (!inside) return;
          unwound = true;
          HWND a = GetActiveWindow();
          if (a && a != form.Handle()) PostMessageW(a, WM_CLOSE, 0, 0);
          if (a == form.Handle()) ReleaseCapture();  // a menu's loop ends with its capture
        });
      });
      inside = true;
      answer = c.Open();
      inside = false;
    };
    const TPoint at = button->ClientToScreen(TPoint(5, 5));
    ClickAt(POINT{at.X, at.Y});
    Application->ProcessMessages();
    EXPECT_TRUE(clicked);
    EXPECT_FALSE(unwound) << "the click did not reach the modal window";
    EXPECT_NE(heldInside, panel->Handle()) << "the pressed panel kept the mouse in the modal loop";
    EXPECT_EQ(answer, c.Expected);
    EXPECT_EQ(GetCapture(), nullptr);
  }
  DestroyMenu(menu);

  // The button still clicks afterwards: its press was not left half done.
  int clicks = 0;
  button->OnClick = [&](TObject*) { ++clicks; };
  const TPoint at = button->ClientToScreen(TPoint(5, 5));
  ClickAt(POINT{at.X, at.Y});
  Application->ProcessMessages();
  EXPECT_EQ(clicks, 1);
}

TEST_F(ModalCaptureTest, DisablingOrHidingAWindowReleasesACaptureInsideIt) {
  struct TCase {
    const char* Name;
    bool Child;  // the capture is held by a child of the window
    std::function<void(HWND)> Act;
  };
  const std::vector<TCase> cases = {
      {"disable the window", false, [](HWND w) { EnableWindow(w, FALSE); }},
      {"disable its parent", true, [](HWND w) { EnableWindow(w, FALSE); }},
      {"hide the window", false, [](HWND w) { ShowWindow(w, SW_HIDE); }},
      {"hide its parent", true, [](HWND w) { ShowWindow(w, SW_HIDE); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    HWND top = CreateWindowExW(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    HWND child = CreateWindowExW(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 5, 5, 50, 50, top, nullptr, nullptr, nullptr);
    SetCapture(c.Child ? child : top);
    c.Act(top);
    EXPECT_EQ(GetCapture(), nullptr);
    // An unrelated window keeps its capture.
    HWND other = CreateWindowExW(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 200, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    SetCapture(other);
    EnableWindow(top, TRUE);
    c.Act(top);
    EXPECT_EQ(GetCapture(), other);
    ReleaseCapture();
    DestroyWindow(other);
    DestroyWindow(top);
  }
}

}  // namespace
