// The program driven the way a user drives it: only through the X server's
// input (XTest: pointer moves, button presses and releases, keys), on a real
// X server, without a window manager and with one. Each path checks that
// what was clicked answered, and that afterwards another program can grab
// the pointer (no grab left behind); while a modal window is up, too.

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <thread>
#include <string>
#include <vector>

#include "app/ConverterFrm.h"
#include "app/OptionFrm.h"
#include "app/UnitAide.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/Controls.h"
#include "tests/app/WindowsDisplayFixture.h"

namespace {

// ---- Where things are on the screen ----

POINT Centre(const RECT& R) { return POINT{(R.left + R.right) / 2, (R.top + R.bottom) / 2}; }

POINT Centre(HWND Wnd) {
  RECT r{};
  GetWindowRect(Wnd, &r);
  return Centre(r);
}

POINT Centre(TControl& Control) {
  const TPoint p = Control.ClientToScreen(TPoint(Control.Width() / 2, Control.Height() / 2));
  return POINT{p.X, p.Y};
}

// A list box row's middle on the screen.
POINT RowCentre(HWND List, int Row) {
  RECT r{};
  SendMessageW(List, LB_GETITEMRECT, WPARAM(Row), LPARAM(&r));
  MapWindowPoints(List, nullptr, reinterpret_cast<POINT*>(&r), 2);
  return Centre(r);
}

void Click(POINT P) { XClick(P.x, P.y); }

void MovePointer(POINT P) { XMovePointer(P.x, P.y); }

// Types a number into the focused field over the "0" it holds.
void TypeNumber(const char* Digits) {
  XTapKey(XK_End);
  XTapKey(XK_BackSpace);
  for (const char* p = Digits; *p; ++p) XTapKey(XK_0 + (*p - '0'));
}

void DoubleClick(POINT P) {
  XClick(P.x, P.y);
  XClick(P.x, P.y);
}

void RightClick(POINT P) {
  XPressButton(P.x, P.y, 3);
  XReleaseButton(P.x, P.y, 3);
}

// Shown by the layer and viewable on the server.
bool Shown(HWND Wnd) {
  if (!Wnd || !IsWindowVisible(Wnd)) return false;
  Backend()->Flush();
  return XWindowViewable(Backend()->XWindowOf(GetAncestor(Wnd, GA_ROOT)));
}

// The active window when it is a chooser of the layer (file or folder: it
// has the dialog's Cancel button) other than the given windows.
HWND ActiveChooser(std::vector<HWND> Others) {
  HWND a = GetActiveWindow();
  if (!a || std::find(Others.begin(), Others.end(), a) != Others.end() || !GetDlgItem(a, IDCANCEL)) return nullptr;
  return Shown(a) ? a : nullptr;
}

constexpr int kFileList = 0x460;  // the file-open dialog's listing

// Every text the window and its controls show.
std::string WindowTexts(HWND Wnd) {
  std::string all;
  const auto add = [](HWND W, LPARAM Into) -> BOOL {
    char text[512] = "";
    GetWindowTextW(W, text, sizeof(text));
    *reinterpret_cast<std::string*>(Into) += std::string(text) + "\n";
    return TRUE;
  };
  add(Wnd, LPARAM(&all));
  EnumChildWindows(Wnd, add, LPARAM(&all));
  return all;
}

// A point of the desktop that none of the program's windows covers.
POINT OnTheDesktop() {
  const int w = Screen->Width(), h = Screen->Height();
  for (POINT p : {POINT{w - 3, h - 3}, POINT{3, h - 3}, POINT{w - 3, 3}, POINT{3, 3}})
    if (!WindowFromPoint(p)) return p;
  ADD_FAILURE() << "no point of the desktop is free of the program's windows";
  return POINT{w - 3, h - 3};
}

// A point of the top-level window that no other window covers.
POINT Uncovered(HWND Wnd) {
  RECT r{};
  GetWindowRect(Wnd, &r);
  for (POINT p : {POINT{r.left + 12, r.top + 12}, POINT{r.right - 12, r.top + 12}, POINT{r.left + 12, r.bottom - 12},
                  POINT{r.right - 12, r.bottom - 12}})
    if (GetAncestor(WindowFromPoint(p), GA_ROOT) == Wnd) return p;
  ADD_FAILURE() << "every corner of the window is covered";
  return Centre(r);
}

// ---- The user ----

// One thing a user does once the screen shows what it needs.
struct TStep {
  const char* Name;
  std::function<bool()> Ready;
  std::function<void()> Act;
};

// Runs the steps in order from a timer, which every modal loop dispatches, so
// that a step can act inside the modal window opened by the one before. A
// step that never becomes ready (within the hang guard) fails the script: the
// modal windows are then closed with Escape so that the test ends.
class TUser {
 public:
  // The name of the step that never came, or empty.
  std::string Run(std::vector<TStep> Steps) {
    steps_ = std::move(Steps);
    next_ = 0;
    failed_.clear();
    stepStart_ = std::chrono::steady_clock::now();
    current_ = this;
    const UINT_PTR timer = SetTimer(nullptr, 0, 40, &Tick);
    const bool ended = PumpUntil([&] { return next_ == steps_.size() || !failed_.empty(); });
    if (!ended && failed_.empty()) failed_ = steps_[next_].Name;
    // Whatever modal window is still up goes with Escape (from the timer, inside its loop).
    PumpUntil([] { return GetActiveWindow() == Application->MainForm()->Handle(); });
    KillTimer(nullptr, timer);
    current_ = nullptr;
    return failed_;
  }

 private:
  static void Tick(HWND, UINT, UINT_PTR, DWORD) {
    TUser* u = current_;
    if (!u || u->acting_) return;
    if (!u->failed_.empty()) {
      // Over the window, where the keyboard goes under every window manager.
      if (HWND a = GetActiveWindow(); a != Application->MainForm()->Handle()) {
        MovePointer(Centre(a));
        XTapKey(XK_Escape);
      }
      return;
    }
    if (u->next_ >= u->steps_.size()) return;
    TStep& s = u->steps_[u->next_];
    if (s.Ready()) {
      u->acting_ = true;  // a modal window the act opens runs this timer again
      ++u->next_;
      u->stepStart_ = std::chrono::steady_clock::now();
      if (s.Act) s.Act();
      u->acting_ = false;
    } else if (std::chrono::steady_clock::now() - u->stepStart_ > std::chrono::milliseconds(kHangGuardMs)) {
      // What the screen showed instead: the active window's title.
      char title[128] = "";
      GetWindowTextW(GetActiveWindow(), title, sizeof(title));
      u->failed_ = std::string(s.Name) + " (the active window: \"" + title + "\")";
    }
  }

  static inline TUser* current_ = nullptr;
  std::vector<TStep> steps_;
  size_t next_ = 0;
  std::string failed_;
  bool acting_ = false;
  std::chrono::steady_clock::time_point stepStart_;
};

class ClickDisplayTest : public TProgramOnDisplay {
 protected:
  void SetUp() override {
    TProgramOnDisplay::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    clip = root + "files/clip.avi";
    WriteClip(clip, "testsrc=size=160x120:rate=25:duration=1");
    // The file-open dialog starts in the folder of the last file chosen.
    form->Core().DossierVideos = root + "files/";
    Settle();
  }
  template <typename T>
  T& Named(TComponent& Owner, const char* Name) {
    return *dynamic_cast<T*>(Owner.FindComponent(Name));
  }
  // Clicks Add and waits for the file-open dialog.
  std::vector<TStep> OpenFileDialogByAdd() {
    return {{"the main window", [&] { return Shown(main); }, [&] { Click(Centre(Named<TControl>(*form, "btnAdd"))); }},
            {"the file-open dialog after Add",
             [&] { return (fileDialog = ActiveChooser({main})) != nullptr; },
             [&] { grabbableWhileModal = XPointerGrabbable(); }}};
  }
  int ClipRow() const {
    return int(SendMessageW(GetDlgItem(fileDialog, kFileList), LB_FINDSTRINGEXACT, WPARAM(-1), LPARAM("clip.avi")));
  }
  HWND OptionsDialog() const {
    TfrmOption* d = form->OptionDialog();
    return d && d->Modal() && d->Showing() && Shown(d->Handle()) ? d->Handle() : nullptr;
  }
  // Opens the file-open dialog by Add, types the keys into its empty name
  // field, waits until the field holds Expected, then cancels the dialog and
  // waits for the main window. Empty when all came; else the step that did
  // not, and what the field held.
  std::string TypeIntoTheNameField(std::initializer_list<unsigned long> Keys, const std::string& Expected) {
    HWND name = nullptr;
    char text[64] = "";
    std::vector<TStep> steps = OpenFileDialogByAdd();
    steps.push_back({"the empty name field",
                     [&] { return (name = GetDlgItem(fileDialog, edt1)) && GetWindowTextLengthW(name) == 0; },
                     [&] { Click(Centre(name)); }});
    steps.push_back({"the name field focused", [&] { return GetFocus() == name; },
                     [&] {
                       for (unsigned long sym : Keys) XTapKey(sym);
                     }});
    steps.push_back({"the typed text",
                     [&] {
                       GetWindowTextW(name, text, sizeof(text));
                       return std::string(text) == Expected;
                     },
                     [&] { Click(Centre(GetDlgItem(fileDialog, IDCANCEL))); }});
    steps.push_back({"the main window active again", [&] { return GetActiveWindow() == main; }, nullptr});
    const std::string failed = user.Run(steps);
    XUnbindTestKeys();
    return failed.empty() ? failed : failed + "; the name field holds \"" + text + "\"";
  }
  // Add, the clip, and in the options dialog 9000 pixels of padding left and
  // right of the 160-pixel clip for an AVI output, whose MPEG-4 encoder takes
  // a picture at most 8191 pixels wide; then OK, and the message box that
  // refuses it, where CloseBox acts once the box's texts are kept.
  std::vector<TStep> PaddingRefusedAtOk(std::function<void()> CloseBox) {
    std::vector<TStep> steps = OpenFileDialogByAdd();
    steps.push_back({"the clip listed", [this] { return ClipRow() >= 0; },
                     [this] { DoubleClick(RowCentre(GetDlgItem(fileDialog, kFileList), ClipRow())); }});
    steps.push_back({"the options dialog", [this] { return OptionsDialog() != nullptr; },
                     [this] {
                       optionDialog = form->OptionDialog();
                       padLeft = &Named<TEdit>(*optionDialog, "edtPadLeft");
                       padRight = &Named<TEdit>(*optionDialog, "edtPadRight");
                       Click(Centre(Named<TControl>(*optionDialog, "chkPad")));
                     }});
    steps.push_back({"the pad box checked",
                     [this] { return Named<TCheckBox>(*optionDialog, "chkPad").Checked() && padLeft->Enabled(); },
                     [this] { Click(Centre(*padLeft)); }});
    steps.push_back({"pad left focused", [this] { return padLeft->Focused(); }, [] { TypeNumber("9000"); }});
    steps.push_back({"pad left typed", [this] { return padLeft->Text() == "9000"; }, [this] { Click(Centre(*padRight)); }});
    steps.push_back({"pad right focused", [this] { return padRight->Focused(); }, [] { TypeNumber("9000"); }});
    steps.push_back({"pad right typed", [this] { return padRight->Text() == "9000"; },
                     [this] { Click(Centre(Named<TControl>(*optionDialog, "btnOk"))); }});
    steps.push_back({"the message box",
                     [this] {
                       HWND a = GetActiveWindow();
                       return a && a != main && a != optionDialog->Handle() && Shown(a) ? (box = a) != nullptr : false;
                     },
                     [this, CloseBox] {
                       boxTexts = WindowTexts(box);
                       boxX = Backend()->XWindowOf(box);
                       CloseBox();
                     }});
    return steps;
  }
  // The message box gone, the window active again and given the keyboard for
  // good: any window manager has let the box go (and whatever it does with
  // the keyboard then is done).
  bool BackAfterTheBox(HWND Wnd) const {
    return !IsWindow(box) && GetActiveWindow() == Wnd && !XManagedByWindowManager(boxX) &&
           XKeyboardFocus() == Backend()->XWindowOf(Wnd);
  }
  bool OptionsDialogBack() const { return OptionsDialog() && BackAfterTheBox(optionDialog->Handle()); }
  // The task row appears and the main window is active again.
  TStep TaskAdded() {
    return {"the task in the list", [&] { return form->Core().RowCount() == 1 && GetActiveWindow() == main; }, nullptr};
  }

  String clip;
  HWND fileDialog = nullptr;
  TfrmOption* optionDialog = nullptr;
  TEdit* padLeft = nullptr;
  TEdit* padRight = nullptr;
  HWND box = nullptr;  // a message box
  unsigned long boxX = 0;  // its X window
  std::string boxTexts;
  bool grabbableWhileModal = false;
  TUser user;
};

TEST_P(ClickDisplayTest, AddThenAFileClickedInTheDialogAndOpenThenOk) {
  std::vector<TStep> steps = OpenFileDialogByAdd();
  steps.push_back({"the clip listed", [&] { return ClipRow() >= 0; },
                   [&] { Click(RowCentre(GetDlgItem(fileDialog, kFileList), ClipRow())); }});
  steps.push_back({"the clip selected",
                   [&] { return SendMessageW(GetDlgItem(fileDialog, kFileList), LB_GETCURSEL, 0, 0) == ClipRow(); },
                   [&] { Click(Centre(GetDlgItem(fileDialog, IDOK))); }});
  steps.push_back({"the options dialog", [&] { return OptionsDialog() != nullptr; },
                   [&] { Click(Centre(Named<TControl>(*form->OptionDialog(), "btnOk"))); }});
  steps.push_back(TaskAdded());
  EXPECT_EQ(user.Run(steps), "") << form->Core().LogStore().Text();
  EXPECT_TRUE(grabbableWhileModal) << "a pointer grab was held while the file-open dialog was up";
  ASSERT_EQ(form->Core().RowCount(), 1);
  EXPECT_EQ(form->Core().Row(0).Caption, "clip.avi");
  Settle();
  EXPECT_TRUE(XPointerGrabbable());
}

TEST_P(ClickDisplayTest, OptionsDialogRadioComboFolderChooserAndOk) {
  TRadioGroup* formats = nullptr;
  TComboBox* frameSize = nullptr;
  int formatBefore = -1;
  HWND folderDialog = nullptr;
  COMBOBOXINFO combo{};
  std::vector<TStep> steps = OpenFileDialogByAdd();
  steps.push_back({"the clip listed", [&] { return ClipRow() >= 0; },
                   [&] { DoubleClick(RowCentre(GetDlgItem(fileDialog, kFileList), ClipRow())); }});
  steps.push_back({"the options dialog after a double click", [&] { return OptionsDialog() != nullptr; },
                   [&] {
                     TfrmOption& d = *form->OptionDialog();
                     formats = &Named<TRadioGroup>(d, "grpFormats");
                     frameSize = &Named<TComboBox>(d, "cboFrameSize");
                     formatBefore = formats->ItemIndex();
                     // The next format's radio button.
                     const int want = (formatBefore + 1) % formats->Items()->Count();
                     Click(Centre(*formats->Buttons(want)));
                   }});
  steps.push_back({"the radio button checked", [&] { return formats->ItemIndex() != formatBefore; },
                   [&] { Click(Centre(*frameSize)); }});
  steps.push_back({"the combo's list dropped down",
                   [&] {
                     combo.cbSize = sizeof(combo);
                     return GetComboBoxInfo(frameSize->Handle(), &combo) && Shown(combo.hwndList);
                   },
                   [&] { Click(RowCentre(combo.hwndList, 2)); }});
  steps.push_back({"the combo's third row chosen",
                   [&] { return frameSize->ItemIndex() == 2 && !IsWindowVisible(combo.hwndList); },
                   [&] { Click(Centre(Named<TControl>(*form->OptionDialog(), "btnOutPath"))); }});
  steps.push_back({"the folder dialog after \"...\"",
                   [&] { return (folderDialog = ActiveChooser({main, form->OptionDialog()->Handle()})) != nullptr; },
                   [&] {
                     grabbableWhileModal = XPointerGrabbable();
                     Click(Centre(GetDlgItem(folderDialog, IDCANCEL)));
                   }});
  steps.push_back({"the options dialog after Cancel", [&] { return OptionsDialog() != nullptr && !IsWindow(folderDialog); },
                   [&] { Click(Centre(Named<TControl>(*form->OptionDialog(), "btnOk"))); }});
  steps.push_back(TaskAdded());
  EXPECT_EQ(user.Run(steps), "") << form->Core().LogStore().Text();
  EXPECT_TRUE(grabbableWhileModal) << "a pointer grab was held while the folder dialog was up";
  EXPECT_EQ(form->Core().RowCount(), 1);
  ASSERT_NE(formats, nullptr);
  EXPECT_NE(formats->ItemIndex(), formatBefore);
  EXPECT_EQ(frameSize->ItemIndex(), 2);
  Settle();
  EXPECT_TRUE(XPointerGrabbable());
}

TEST_P(ClickDisplayTest, TheListsMenuAddsThroughTheSameDialog) {
  TControl& list = Named<TControl>(*form, "lvFiles");
  HMENU menu = Named<TPopupMenu>(*form, "PopupMenu1").Handle();
  RECT addItem{};
  const std::vector<TStep> steps = {
      {"the main window", [&] { return Shown(main); }, [&] { RightClick(Centre(list)); }},
      {"the list's menu",
       [&] { return GetMenuItemRect(nullptr, menu, 0, &addItem) && Shown(WindowFromPoint(Centre(addItem))); },
       [&] { Click(Centre(addItem)); }},
      {"the file-open dialog after the menu's Add", [&] { return (fileDialog = ActiveChooser({main})) != nullptr; },
       [&] {
         grabbableWhileModal = XPointerGrabbable();
         Click(Centre(GetDlgItem(fileDialog, IDCANCEL)));
       }},
      {"the main window after Cancel", [&] { return GetActiveWindow() == main && !IsWindow(fileDialog); }, nullptr},
  };
  EXPECT_EQ(user.Run(steps), "") << form->Core().LogStore().Text();
  EXPECT_TRUE(grabbableWhileModal);
  EXPECT_EQ(form->Core().RowCount(), 0);
  Settle();
  EXPECT_TRUE(XPointerGrabbable());
}

TEST_P(ClickDisplayTest, TheAboutWindowOpensFromThePictureAndClosesByItsButton) {
  const std::vector<TStep> steps = {
      {"the main window", [&] { return Shown(main); }, [&] { Click(Centre(Named<TControl>(*form, "Image2"))); }},
      {"the about window", [&] { return FormAide->Showing() && Shown(FormAide->Handle()); },
       [&] { Click(Centre(Named<TControl>(*FormAide, "BtnFermer"))); }},
      {"the about window closed", [&] { return !FormAide->Showing(); }, nullptr},
  };
  EXPECT_EQ(user.Run(steps), "") << form->Core().LogStore().Text();
  Settle();
  EXPECT_TRUE(XPointerGrabbable());
}

// Text of other scripts and the editing keys typed into the file-open
// dialog's name field reach it as a user's keyboard sends them: the first key
// of the program's life among them, which opens the input method.
TEST_P(ClickDisplayTest, TypedTextOfOtherScriptsAndEditingKeysReachTheNameField) {
  // a é ж € b, then Left, BackSpace (the €), Home, Delete (the a), End and x.
  EXPECT_EQ(TypeIntoTheNameField({XK_a, XK_eacute, XK_Cyrillic_zhe, XK_EuroSign, XK_b, XK_Left, XK_BackSpace, XK_Home,
                                  XK_Delete, XK_End, XK_x},
                                 "\u00e9\u0436bx"),
            "");
  EXPECT_EQ(form->Core().RowCount(), 0);
}

// The letters of a Hebrew and of an Arabic keyboard layout (the server's own
// layouts, whose keys send those scripts' legacy key symbols) reach the name
// field as those letters: through the input method, and without one.
TEST_P(ClickDisplayTest, HebrewAndArabicLayoutsTypeTheirLettersWithAndWithoutAnInputMethod) {
  struct TLayoutCase {
    const char* Layout;
    std::initializer_list<unsigned long> Keys;
    const char* Expected;
  };
  const TLayoutCase cases[] = {
      {"il", {XK_hebrew_shin, XK_hebrew_lamed, XK_hebrew_waw, XK_hebrew_finalmem, XK_space, XK_a, XK_b, XK_c},
       "\u05e9\u05dc\u05d5\u05dd abc"},
      {"ara", {XK_Arabic_seen, XK_Arabic_lam, XK_Arabic_alef, XK_Arabic_meem}, "\u0633\u0644\u0627\u0645"},
  };
  struct TLayoutBack {
    ~TLayoutBack() { XSetKeyboardLayout("us"); }
  } back;
  for (const bool inputMethod : {true, false}) {
    if (!inputMethod) Backend()->ReadKeysWithoutInputMethod();
    for (const TLayoutCase& c : cases) {
      SCOPED_TRACE(std::string(c.Layout) + (inputMethod ? ", with an input method" : ", without an input method"));
      ASSERT_TRUE(XSetKeyboardLayout(c.Layout)) << "the server could not load the layout";
      EXPECT_EQ(TypeIntoTheNameField(c.Keys, c.Expected), "");
    }
  }
}

// A flat button's hover outline goes once the pointer has left the window:
// straight out, and out while another program held the pointer (the window
// hears of the leave as the grab begins and of nothing when it ends outside).
// The outline follows what the program's message loop finds under the mouse
// whenever its queue is empty: the test runs that loop.
TEST_P(ClickDisplayTest, TheHoverOutlineGoesWhenThePointerLeavesTheWindow) {
  TSpeedButton& exitButton = Named<TSpeedButton>(*form, "btnExit");
  RECT frame{};
  GetWindowRect(main, &frame);
  const POINT outside{std::min(frame.right + 60, Screen->Width() - 5), std::min(frame.bottom + 60, Screen->Height() - 5)};
  ASSERT_FALSE(PtInRect(&frame, outside)) << "no room around the window";
  const POINT onExit = Centre(exitButton);
  const auto loopUntilOutlined = [&](bool Outlined) {
    // The loop sleeps while nothing comes: a timer wakes it.
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {});
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
    bool reached = false;
    while (!(reached = exitButton.MouseInControl() == Outlined) && std::chrono::steady_clock::now() < end)
      Application->HandleMessage();
    KillTimer(nullptr, timer);
    return reached;
  };
  XMovePointer(onExit.x, onExit.y);
  ASSERT_TRUE(loopUntilOutlined(true)) << "Exit never outlined under the pointer";
  XMovePointer(outside.x, outside.y);
  EXPECT_TRUE(loopUntilOutlined(false)) << "Exit still outlined after the pointer left";
  XMovePointer(onExit.x, onExit.y);
  ASSERT_TRUE(loopUntilOutlined(true)) << "Exit not outlined again";
  ASSERT_TRUE(XGrabPointerElsewhere());
  XMovePointer(outside.x, outside.y);
  XUngrabPointerElsewhere();
  EXPECT_TRUE(loopUntilOutlined(false)) << "Exit still outlined after the pointer left under a grab";
}

// Padding that the output's encoder cannot take is refused at OK, naming the
// field, and the dialog stays up with that field focused. The box closed
// with the pointer over the dialog, Escape closes the dialog as a cancel.
TEST_P(ClickDisplayTest, OkRefusesPaddingTheEncoderCannotTake) {
  std::vector<TStep> steps = PaddingRefusedAtOk([this] {
    // Off the dialog's buttons and fields (the application keeps the control
    // under the pointer, and its hint), over the dialog, not over the box.
    MovePointer(Uncovered(optionDialog->Handle()));
    XTapKey(XK_Return);
  });
  steps.push_back({"the options dialog again, pad left focused", [this] { return OptionsDialogBack() && padLeft->Focused(); },
                   [] { XTapKey(XK_Escape); }});
  steps.push_back({"the main window active again", [&] { return GetActiveWindow() == main; }, nullptr});
  EXPECT_EQ(user.Run(steps), "") << "the message box showed:\n" << boxTexts;
  EXPECT_NE(boxTexts.find("Pad left and right: 9000 + 9000 pixels make a picture 18160 pixels wide; the output "
                          "takes at most 8191."),
            std::string::npos)
      << boxTexts;
  EXPECT_EQ(form->Core().RowCount(), 0);
}

// Once a message box has closed with the pointer on the desktop, the keys
// reach the window it came from again: the box had the keyboard, and as it
// goes, the server (and a window manager letting it go) gives the keyboard to
// the window under the pointer, which is none of the program's. The options
// dialog's box: Escape then cancels the dialog. The main window's own box (a
// failed task's warning): Tab then moves its focus on from the task list.
TEST_P(ClickDisplayTest, KeysReachTheOptionsDialogAfterItsMessageBoxClosedOverTheDesktop) {
  std::vector<TStep> steps = PaddingRefusedAtOk([] {
    MovePointer(OnTheDesktop());
    XTapKey(XK_Return);
  });
  steps.push_back({"the options dialog again, with the keyboard", [this] { return OptionsDialogBack(); },
                   [] { XTapKey(XK_Escape); }});
  steps.push_back({"the options dialog cancelled by Escape", [&] { return GetActiveWindow() == main; }, nullptr});
  EXPECT_EQ(user.Run(steps), "");
  EXPECT_EQ(form->Core().RowCount(), 0);
}

TEST_P(ClickDisplayTest, KeysReachTheMainWindowAfterItsMessageBoxClosedOverTheDesktop) {
  TWinControl& list = Named<TWinControl>(*form, "lvFiles");
  const std::vector<TStep> steps = {
      {"the main window", [&] { return Shown(main); }, [&] { Click(Centre(list)); }},
      {"the task list focused", [&] { return list.Focused(); },
       [&] {
         MovePointer(OnTheDesktop());
         // As a task's failure is told, from the main thread's queue.
         QueueInMainThread([this] {
           static_cast<IConverterPrompts*>(form)->ShowWarning("The output folder cannot be written.");
         });
       }},
      {"the message box",
       [&] {
         HWND a = GetActiveWindow();
         return a && a != main && Shown(a) ? (box = a) != nullptr : false;
       },
       [&] {
         boxX = Backend()->XWindowOf(box);
         XTapKey(XK_Return);
       }},
      {"the main window again, with the keyboard", [&] { return BackAfterTheBox(main); }, [] { XTapKey(XK_Tab); }},
      {"the focus moved on by Tab",
       [&] {
         HWND f = GetFocus();
         return f && f != list.Handle() && IsChild(main, f);
       },
       nullptr},
  };
  EXPECT_EQ(user.Run(steps), "");
}

// A dead key as the first key of the program's life composes with the next
// letter: the input method that the first key opens takes that key too.
TEST_P(ClickDisplayTest, ADeadKeyTypedFirstComposesWithTheNextLetter) {
  EXPECT_EQ(TypeIntoTheNameField({XK_dead_acute, XK_e, XK_x}, "\u00e9x"), "");
}

// Exit clicked 0.3 s after Stop, while the Stop still ends a long queue: the
// window closes once the Stop has ended. The user clicks from a thread of its
// own, as the program cannot be asked what it shows while the Stop holds it.
TEST_P(ClickDisplayTest, ExitClickedWhileAStopEndsALongQueueClosesTheWindow) {
  constexpr int Rows = 300;
  ASSERT_TRUE(ForceDirectories(root + "out"));
  for (int i = 0; i < Rows; ++i) {
    TInputOptions in;
    TOutputOptions out;
    ResetInputOptions(in);
    ResetOutputOptions(out);
    in.FileName = clip;
    out.FileName = root + "out/" + IntToStr(i) + ".avi";
    out.Options = "-c:v mpeg4 -threads 1";
    ASSERT_TRUE(form->Core().AddConversionTask(in, out, 1000000, 0)) << form->Core().LogStore().Text();
  }
  const POINT start = Centre(Named<TControl>(*form, "btnStart")), stop = Centre(Named<TControl>(*form, "btnStop")),
              exit = Centre(Named<TControl>(*form, "btnExit"));
  const auto enabled = [&](const char* Button) {
    bool on = false;
    CallInMainThread([&] { on = Named<TControl>(*form, Button).Enabled(); });
    return on;
  };
  std::atomic<bool> exitClicked{false};
  bool started = false, stopping = false;
  std::thread user([&] {
    started = WaitFor([&] { return enabled("btnStart"); });
    if (started) Click(start);
    started = started && WaitFor([&] { return enabled("btnStop"); });
    if (started) {
      Click(stop);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Tasks of the queue have yet to end: the Stop is still at work.
      stopping = !form->RAZeredov->Terminated();
      Click(exit);
    }
    exitClicked = true;
  });
  const bool closed = PumpUntil([&] { return exitClicked && Application->Terminated(); });
  PumpUntil([&] { return exitClicked.load(); });
  user.join();
  ASSERT_TRUE(started);
  ASSERT_TRUE(stopping) << "the queue had ended 0.3 s after the Stop click: the case shows nothing";
  EXPECT_TRUE(closed) << "the Exit click did nothing";
}

INSTANTIATE_TEST_SUITE_P(Display, ClickDisplayTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Case) {
                           return Case.param ? "WithWindowManager" : "WithoutWindowManager";
                         });

}  // namespace
