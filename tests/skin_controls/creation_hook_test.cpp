// The window-creation hook: which handler a child control of a standard
// dialog gets, standard dialogs skinned with their controls when they show,
// the limit on visible skinned dialogs, and forms given a provider when they
// are activated unless their tag or the rules say no.

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/CommCtrl.h"
#include "platform/win/Controls.h"
#include "skin/controls/acBtnWnd.h"
#include "skin/controls/acCheckBoxWnd.h"
#include "skin/controls/acContainerWnd.h"
#include "skin/controls/acHookProvider.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"
#include "tests/platform_win/WinTestUtil.h"
#include "tests/skin_core/SkinFiles.h"
#include "tests/skin_core/SkinFixtures.h"
#include "tests/skin_controls/DialogTestUtil.h"

using namespace skintest;

namespace {

// The choice is a pure lookup, so no window is made here: class name, style, extended style,
// visibility and height go in, and a handler name, section and flags come out. HandlerFactoryOf
// then tells whether that name can really be turned into a handler object.
TEST(CreationHookTable, ChildControlsOfDialogsGetTheirHandlers) {
  struct Case {
    const char* cls;
    DWORD style;
    DWORD ex;
    // Only some classes look at this. A visible "edit" gets TacEditWnd, a hidden one none, and
    // "rebarwindow32" behaves the same way.
    bool visible;
    // It matters to "directuihwnd": 24 gives TacSearchWnd, while 23 and 25 give no handler.
    int height;
    const char* handler;  // nullptr: none
    // Compared only in rows that expect a handler.
    const char* section;
    // Compared in every row, also where no handler is expected: the hidden edit still comes back
    // with dcAllowPaint.
    int flags;
    bool made;  // the hook has a handler class to create
  };
  // Neighbouring rows differ in one input, to pin down what decides. For instance SS_ICON alone
  // gives TacIconWnd, and the same style with WS_EX_STATICEDGE gives TacEdgeWnd with section EDIT.
  // A new class or style rule needs a row on each side of its condition.
  const Case cases[] = {
      {"button", BS_PUSHBUTTON, 0, true, 20, "TacBtnWnd", "", 0, true},
      {"button", BS_DEFPUSHBUTTON, 0, true, 20, "TacBtnWnd", "", 0, true},
      {"button", BS_AUTOCHECKBOX, 0, true, 20, "TacCheckBoxWnd", "", 0, true},
      // Text on the left does not make a check box or radio button a push button.
      {"button", BS_AUTOCHECKBOX | BS_LEFTTEXT, 0, true, 20, "TacCheckBoxWnd", "", 0, true},
      {"button", BS_AUTORADIOBUTTON | BS_LEFTTEXT, 0, true, 20, "TacCheckBoxWnd", "", 0, true},
      {"button", BS_AUTO3STATE | BS_LEFTTEXT | WS_TABSTOP, 0, true, 20, "TacCheckBoxWnd", "", 0, true},
      {"button", BS_GROUPBOX, 0, true, 20, "TacGroupBoxWnd", "GROUPBOX", 0, true},
      {"button", 0x0C, 0, true, 20, "TacSplitBtnWnd", "", 0, true},
      // Owner-drawn and command-link buttons are left alone, unless they are framework buttons.
      {"button", BS_OWNERDRAW, 0, true, 20, nullptr, "", 0, false},
      {"button", 0x0F, 0, true, 20, nullptr, "", 0, false},
      {"tbutton", BS_OWNERDRAW, 0, true, 20, "TacBtnWnd", "", 0, true},
      {"tbutton", 0x0F, 0, true, 20, "TacSplitBtnWnd", "", 0, true},
      {"static", SS_LEFT, 0, true, 20, "TacStaticWnd", "", 0, true},
      {"static", SS_ICON, 0, true, 20, "TacIconWnd", "", 0, true},
      {"static", SS_ICON, WS_EX_STATICEDGE, true, 20, "TacEdgeWnd", "EDIT", 0, true},
      {"static", 0x05, 0, true, 20, nullptr, "", 0, false},  // filled rectangles draw themselves
      {"static", 0x0D, 0, true, 20, nullptr, "", 0, false},
      {"edit", 0, 0, true, 20, "TacEditWnd", "EDIT", dcRepaintFromCache | dcDlgMode | dcAllowPaint, true},
      {"edit", 0, 0, false, 20, nullptr, "", dcAllowPaint, false},
      {"listbox", 0, 0, true, 80, "TacEditWnd", "EDIT", dcDlgMode | dcAllowPaint, true},
      {"scrollbar", SBS_SIZEGRIP, 0, true, 16, "TacSizerWnd", "", 0, true},
      {"scrollbar", 0, 0, true, 16, nullptr, "", 0, false},
      {"systabcontrol32", 0, 0, true, 40, "TacTabControlWnd", "PAGECONTROL", 0, true},
      {"systabcontrol32", TCS_OWNERDRAWFIXED, 0, true, 40, nullptr, "", 0, false},
      {"msctls_updown32", 0, 0, true, 20, "TacSpinWnd", "SPEEDBUTTON_SMALL", dcSpinOffset, true},
      {"toolbarwindow32", 0x200, 0, true, 24, "TacToolBarWnd", "BAR", 0, true},
      {"toolbarwindow32", 0, 0, true, 24, "TacToolBarWnd", "TRANSPARENT", 0, true},
      {"rebarwindow32", 0, 0, true, 24, "TacContainerWnd", "", 0, true},
      {"rebarwindow32", 0, 0, false, 24, nullptr, "", 0, false},
      {"directuihwnd", 0, 0, true, 24, "TacSearchWnd", "", 0, true},
      {"directuihwnd", 0, 0, true, 23, nullptr, "", 0, false},
      {"directuihwnd", 0, 0, true, 25, nullptr, "", 0, false},
      {"#32770", 0, 0, true, 100, "TacTransPanelWnd", "", 0, true},
      {"combobox", CBS_DROPDOWNLIST, 0, true, 24, "TacComboBoxWnd", "COMBOBOX",
       dcRepaintFromCache | dcDlgMode | dcAllowPaint, true},
      {"comboboxex32", 0, 0, true, 24, "TacComboBoxWnd", "COMBOBOX", dcAllowPaint, true},
      {"combolbox", 0, 0, true, 80, "TacEditWnd", "COMBOBOX", dcAllowPaint, true},
      {"syslistview32", 0, 0, true, 80, "TacListViewWnd", "EDIT", dcDlgMode, true},
      {"msctls_trackbar32", 0, 0, true, 30, "TacTrackWnd", "TRACKBAR", 0, true},
      {"tpanel", 0, 0, true, 40, "TacPanelWnd", "TRANSPARENT", 0, true},
      {"tsilentpaintpanel", 0, 0, true, 40, "TacPanelWnd", "GROUPBOX", 0, true},
      {"shbrowseforfolder", 0, 0, true, 100, "TacTransPanelWnd", "", 0, true},
      {"msctls_progress32", 0, 0, true, 20, "TacContainerWnd", "", 0, true},
      {"ctrlnotifysink", 0, 0, true, 10, nullptr, "", 0, false},
      {"something else", 0, 0, true, 10, nullptr, "", 0, false},
  };
  for (const Case& c : cases) {
    const TacDlgCtrlChoice got = ChooseDialogControlHandler(c.cls, c.style, c.ex, c.visible, c.height);
    // Names the row in any failure below, since all rows share the same checks.
    SCOPED_TRACE(std::string(c.cls) + " style " + std::to_string(c.style));
    if (c.handler) {
      // A missing handler ends the whole test here, so the later rows are not tried and the name
      // is not used as a null pointer below.
      ASSERT_NE(got.Handler, nullptr);
      EXPECT_STREQ(got.Handler, c.handler);
      EXPECT_STREQ(got.Section, c.section);
      EXPECT_EQ(HandlerFactoryOf(got.Handler) != nullptr, c.made) << got.Handler;
    } else {
      EXPECT_EQ(got.Handler, nullptr);
    }
    EXPECT_EQ(got.Flags, c.flags);
  }
}

// Each test gets a skin folder of its own and takes a manager as a local variable. The manager is
// therefore gone before TearDown runs, while windows listed in "made" may still be open then.
class CreationHookTest : public WindowTest {
 protected:
  TempFolder dir;
  // Top-level windows to destroy at the end. A test may destroy one itself, because TearDown asks
  // IsWindow first; children go with their parent and are not listed.
  std::vector<HWND> made;
  void SetUp() override {
    WindowTest::SetUp();
    // The folder name must match the name Manager() selects.
    FlatSkin().WriteFolder(dir.Path() + "Flat");
  }
  void TearDown() override {
    for (HWND w : made)
      if (IsWindow(w)) DestroyWindow(w);
    // A test may have left a callback here that refers to its own local variables, which no longer
    // exist, so it must not survive into the next test.
    CreateFormSkinProvider = nullptr;
    HookServices = TacHookServices();
    WindowTest::TearDown();
  }
  // The caller must keep the returned pointer for as long as it wants skinning: the tests below
  // that reset it expect the skin to leave the windows.
  std::unique_ptr<TsSkinManager> Manager() {
    auto m = std::make_unique<TsSkinManager>(nullptr);
    m->SetSkinDirectory(dir.Path());
    m->SetSkinName("Flat");
    return m;
  }
  // A standard dialog as the system makes one: the window first, its controls after, then shown.
  HWND Dialog(bool show = true) {
    // Atom 0x8002 is 32770, the system's dialog class, which the table above spells "#32770".
    // WS_VISIBLE is left out so that showing is a separate, later step.
    HWND dlg = CreateWindowExW(WS_EX_DLGMODALFRAME, MAKEINTATOM(0x8002), "Dialog",
                               WS_POPUP | WS_CAPTION | WS_SYSMENU, 50, 50, 300, 200, nullptr, nullptr, nullptr, nullptr);
    made.push_back(dlg);
    // The three buttons cover three outcomes of the table: a check box with its text on the left,
    // a push button, and an owner-drawn button that gets no handler. Tests find them by their
    // order, so a new control belongs after them.
    CreateWindowExW(0, "button", "Left text", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX | BS_LEFTTEXT, 10, 10, 120, 20,
                    dlg, nullptr, nullptr, nullptr);
    CreateWindowExW(0, "button", "OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 10, 40, 80, 24, dlg, nullptr, nullptr,
                    nullptr);
    CreateWindowExW(0, "button", "Drawn", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 10, 70, 80, 24, dlg, nullptr, nullptr,
                    nullptr);
    // Showing comes after all children exist, as the hook skins the dialog together with its
    // controls at this point.
    if (show) ShowWindow(dlg, SW_SHOW);
    Application->ProcessMessages();
    return dlg;
  }
  // Asks the window itself rather than the provider. The answer travels as the message result and
  // is null when nobody answers; the pointer is borrowed and must not be freed.
  static TacMainWnd* HandlerOf(HWND w) { return reinterpret_cast<TacMainWnd*>(SendSkinCommand(w, SKC_GETHANDLER, 0)); }
  // The class, by name, of the handler the dialog's provider keeps for the
  // window ("" for none): the scroll-bar handlers' headers cannot be included
  // beside the manager's.
  static std::string KindOf(HWND dlg, HWND w) { return KindOf2(*FindProvider(dlg), w); }
  // Takes the provider directly, for tests that build one by hand on a form instead of letting the
  // hook make it.
  static std::string KindOf2(const TacHookedProvider& p, HWND w) {
    const TacMainWnd* h = nullptr;
    for (const auto& c : p.acSkinnedCtrls)
      if (c->CtrlHandle == w) h = c.get();
    return NameOf(h);
  }
  static std::string NameOf(const TacMainWnd* h) {
    if (!h) return "";
    int status = 0;
    // typeid on the dereferenced pointer gives the object's real class, not TacMainWnd. The
    // demangler allocates its result with malloc, hence the free below; if it fails, the name is
    // "", the same as for no handler.
    char* name = abi::__cxa_demangle(typeid(*h).name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : "";
    std::free(name);
    return out;
  }
};

TEST_F(CreationHookTest, StandardDialogIsSkinnedWithItsControlsWhenItShows) {
  auto m = Manager();
  ASSERT_TRUE(m->GlobalHookInstalled());
  HWND dlg = Dialog();
  TacHookedProvider* p = FindProvider(dlg);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(IsWindowSkinned(dlg));
  // Children are walked in z-order, which here is the order Dialog() created them in: check box,
  // OK, owner-drawn.
  HWND check = GetTopWindow(dlg);
  HWND ok = GetWindow(check, GW_HWNDNEXT);
  HWND drawn = GetWindow(ok, GW_HWNDNEXT);
  EXPECT_NE(dynamic_cast<TacCheckBoxWnd*>(HandlerOf(check)), nullptr);
  EXPECT_NE(dynamic_cast<TacBtnWnd*>(HandlerOf(ok)), nullptr);
  EXPECT_FALSE(IsWindowSkinned(drawn));
  // Three controls but two handlers, as the owner-drawn button is passed over.
  EXPECT_EQ(p->acSkinnedCtrls.size(), 2u);
  for (const auto& h : p->acSkinnedCtrls) EXPECT_TRUE(h->DlgMode);
  EXPECT_EQ(VisibleDialogCount(), 1);

  // Gone with its window: the provider is purged and its handlers freed.
  DestroyWindow(dlg);
  Application->ProcessMessages();
  EXPECT_EQ(VisibleDialogCount(), 0);
  EXPECT_EQ(FindProvider(dlg), nullptr);
}

TEST_F(CreationHookTest, DialogCombosListsTabsTrackBarsAndGripsGetTheirHandlers) {
  auto m = Manager();
  HWND dlg = CreateWindowExW(WS_EX_DLGMODALFRAME, MAKEINTATOM(0x8002), "Dialog", WS_POPUP | WS_CAPTION | WS_SYSMENU,
                             50, 50, 400, 300, nullptr, nullptr, nullptr, nullptr);
  made.push_back(dlg);
  // The class names are given in the system's mixed case, unlike the lower-case names of the
  // table, so this also covers the way from a real window to its table row.
  auto child = [&](const char* cls, DWORD style, int y, int h) {
    return CreateWindowExW(0, cls, "", WS_CHILD | WS_VISIBLE | style, 10, y, 200, h, dlg, nullptr, nullptr, nullptr);
  };
  HWND combo = child("COMBOBOX", CBS_DROPDOWNLIST, 10, 24);
  HWND list = child("SysListView32", 0, 40, 80);
  HWND tabs = child("SysTabControl32", 0, 130, 40);
  HWND track = child("msctls_trackbar32", 0, 180, 30);
  HWND grip = child("SCROLLBAR", SBS_SIZEGRIP, 220, 16);
  ShowWindow(dlg, SW_SHOW);
  Application->ProcessMessages();
  ASSERT_NE(FindProvider(dlg), nullptr);
  EXPECT_EQ(KindOf(dlg, combo), "TacComboBoxWnd");
  EXPECT_EQ(KindOf(dlg, list), "TacListViewWnd");
  EXPECT_EQ(KindOf(dlg, tabs), "TacTabControlWnd");
  EXPECT_EQ(KindOf(dlg, track), "TacTrackWnd");
  EXPECT_EQ(KindOf(dlg, grip), "TacSizerWnd");
  DestroyWindow(dlg);
  Application->ProcessMessages();
  EXPECT_EQ(VisibleDialogCount(), 0);
  EXPECT_EQ(FindProvider(dlg), nullptr);
}

// Edits and containers are skinned only while visible: those of a dialog get
// their handlers when the shown dialog first paints, not before it shows.
TEST_F(CreationHookTest, VisibleEditAndProgressBarOfAShownDialogGetTheirHandlers) {
  auto m = Manager();
  HWND dlg = CreateWindowExW(WS_EX_DLGMODALFRAME, MAKEINTATOM(0x8002), "Dialog", WS_POPUP | WS_CAPTION | WS_SYSMENU,
                             50, 50, 300, 200, nullptr, nullptr, nullptr, nullptr);
  made.push_back(dlg);
  HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, "EDIT", "Name", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10, 200, 24,
                              dlg, nullptr, nullptr, nullptr);
  HWND progress = CreateWindowExW(0, "msctls_progress32", "", WS_CHILD | WS_VISIBLE, 10, 44, 200, 16, dlg, nullptr,
                                  nullptr, nullptr);
  // Made without WS_VISIBLE, so it must stay without a handler even after the dialog has been
  // shown.
  HWND hidden = CreateWindowExW(WS_EX_CLIENTEDGE, "EDIT", "", WS_CHILD | WS_TABSTOP, 10, 70, 200, 24, dlg, nullptr,
                                nullptr, nullptr);
  // The provider already exists before the dialog shows; what waits for the first paint is the
  // edit's handler.
  ASSERT_NE(FindProvider(dlg), nullptr);
  EXPECT_EQ(KindOf(dlg, edit), "") << "not before the dialog shows";
  ShowWindow(dlg, SW_SHOW);
  Application->ProcessMessages();
  EXPECT_EQ(KindOf(dlg, edit), "TacEditWnd");
  EXPECT_EQ(SendSkinCommand(edit, SKC_ISSKINNED), 1);
  ASSERT_NE(HandlerOf(edit), nullptr);
  EXPECT_TRUE(HandlerOf(edit)->DlgMode);
  EXPECT_EQ(KindOf(dlg, progress), "TacContainerWnd");
  EXPECT_EQ(KindOf(dlg, hidden), "");
  // The frame handler belongs to the dialog window itself, apart from the handlers of its
  // controls.
  TacDialogWnd* frame = DialogFrameOf(dlg);
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->Initialized);
  EXPECT_FALSE(frame->FWMPaintForbidden) << "the dialog paints its client for its edits";
  DestroyWindow(dlg);
  Application->ProcessMessages();
}

// The program's own procedure on an edit of a skinned dialog tells the dialog that its children changed
// whenever the edit's frame changes. The skin manager goes while the dialog stays open: letting go of
// the edits' handlers changes their frames, and the dialog's frame handler, still on, takes the
// children on again while their handlers are being let go. Every handler ends, the dialog is left whole.
namespace {
// A window procedure cannot capture variables, so the test shares its state with it through these
// globals. While this one is null the procedure only passes messages on.
HWND gNotifiedDialog = nullptr;
// The procedure that was in place before the test put its own on the edit; each message goes on to
// it.
WNDPROC gEditProc = nullptr;
int gNotices = 0;
// The dialog is told first, and only then does the message reach the former procedure. The dialog
// thus reacts in the middle of the edit's frame change, which is the nested call this test is
// about.
LRESULT TellsTheDialog(HWND W, UINT Msg, WPARAM WP, LPARAM LP) {
  if (Msg == WM_WINDOWPOSCHANGED && gNotifiedDialog) {
    ++gNotices;
    SendSkinCommand(gNotifiedDialog, 28);  // the dialog's children may have changed
  }
  return CallWindowProcW(gEditProc, W, Msg, WP, LP);
}
}  // namespace

TEST_F(CreationHookTest, ADialogTakingItsChildrenOnAgainWhileTheirHandlersGoEndsWithNoneLeft) {
  auto m = Manager();
  HWND dlg = CreateWindowExW(WS_EX_DLGMODALFRAME, MAKEINTATOM(0x8002), "Dialog", WS_POPUP | WS_CAPTION | WS_SYSMENU,
                             50, 50, 300, 200, nullptr, nullptr, nullptr, nullptr);
  made.push_back(dlg);
  std::vector<HWND> edits;
  // The edits lie at y = 10, 40, 70 and 100, each 24 high, so they do not overlap. With several of
  // them, some handlers are still kept while another is being let go.
  for (int i = 0; i < 4; ++i)
    edits.push_back(CreateWindowExW(WS_EX_CLIENTEDGE, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10 + 30 * i,
                                    200, 24, dlg, nullptr, nullptr, nullptr));
  ShowWindow(dlg, SW_SHOW);
  Application->ProcessMessages();
  ASSERT_NE(FindProvider(dlg), nullptr);
  ASSERT_EQ(FindProvider(dlg)->acSkinnedCtrls.size(), 4u);
  // Put on after the dialog is skinned, so it runs ahead of whatever procedure the edit had by
  // then.
  gEditProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(edits[0], GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(&TellsTheDialog))));
  gNotifiedDialog = dlg;
  gNotices = 0;
  // Destroys the manager while the dialog is open, which starts letting the handlers go.
  m.reset();
  Application->ProcessMessages();
  // Without a notice the nested call would not have happened, and the checks below would prove
  // nothing.
  EXPECT_GT(gNotices, 0);
  for (HWND e : edits) EXPECT_EQ(SendSkinCommand(e, SKC_ISSKINNED), 0);
  // Cleared before the window is destroyed, so that messages of the destruction do not send the
  // command to a dialog that is going away.
  gNotifiedDialog = nullptr;
  SetWindowLongPtrW(edits[0], GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(gEditProc)));
  DestroyWindow(dlg);
  Application->ProcessMessages();
}

TEST_F(CreationHookTest, AtMostTwoVisibleDialogsAreSkinnedAndRulesDecide) {
  auto m = Manager();
  // All three are shown as they are made and stay open, so the third one meets the limit of two.
  HWND a = Dialog(), b = Dialog(), c = Dialog();
  EXPECT_NE(FindProvider(a), nullptr);
  EXPECT_NE(FindProvider(b), nullptr);
  EXPECT_EQ(FindProvider(c), nullptr);
  // An application handler may refuse a dialog.
  DestroyWindow(a);
  Application->ProcessMessages();
  // Dialog a is gone and b is still open, so there is room for one more skinned dialog: the
  // refusal below comes from this handler and not from the limit.
  m->OnSysDlgInit = [](TacSysDlgData&, bool& allow) { allow = false; };
  EXPECT_EQ(FindProvider(Dialog()), nullptr);
  // Removed so that the next refusal can only come from the rules, which now name forms but not
  // standard dialogs.
  m->OnSysDlgInit = nullptr;
  m->SetSkinningRules(TacSkinningRules{srStdForms});
  EXPECT_EQ(FindProvider(Dialog()), nullptr);
}

// The handler runs inside the manager's own call, so the hook has to cope with the manager, or its
// skin, being gone when the handler returns. Dialog() then still adds controls and shows the
// window.
TEST_F(CreationHookTest, ADialogHandlerFreeingTheManagerLeavesTheDialogPlain) {
  for (bool freesManager : {true, false}) {
    SCOPED_TRACE(freesManager ? "frees the manager" : "switches the skin off");
    auto m = Manager();
    HWND asked = nullptr;
    m->OnSysDlgInit = [&m, &asked, freesManager](TacSysDlgData& Data, bool&) {
      // Stored before the reset, because the reset destroys the closure together with the manager
      // that holds it.
      asked = Data.WindowHandle;
      if (freesManager)
        m.reset();  // the handler's closure is not read after this
      else
        m->SetActive(false);
    };
    HWND dlg = Dialog();
    // Shows that the handler really ran; otherwise a missing provider could have another cause.
    EXPECT_EQ(asked, dlg);
    EXPECT_EQ(FindProvider(dlg), nullptr);
    EXPECT_EQ(SendSkinCommand(dlg, SKC_ISSKINNED), 0);
    DestroyWindow(dlg);
    Application->ProcessMessages();
  }
}

TEST_F(CreationHookTest, FormsAreGivenProvidersUnlessTheirTagOrClassSaysNo) {
  std::vector<TCustomForm*> given;
  // Records each request and creates nothing, so the test counts how often a form is offered a
  // provider. The vector is declared before the manager and outlives it.
  CreateFormSkinProvider = [&](TCustomForm* f) -> TComponent* {
    given.push_back(f);
    return nullptr;
  };
  auto m = Manager();
  struct Case {
    intptr_t tag;
    bool skinned;
  } cases[] = {{0, true}, {0x100, false}, {0x1FF, false}, {0x200, true}};
  // The refused tags 0x100 and 0x1FF both contain the bit 0x100, while 0 and 0x200 do not. The
  // value 0x200 shows that a large tag alone is no refusal.
  for (const Case& c : cases) {
    given.clear();
    TForm f(Application);
    f.Tag = c.tag;
    f.SetBounds(0, 0, 200, 100);
    f.Show();
    // The request comes with activation, so the form is activated explicitly. The expected count
    // of exactly 1 also means that showing and activating together ask only once.
    SetActiveWindow(f.Handle());
    Application->ProcessMessages();
    EXPECT_EQ(given.size(), c.skinned ? 1u : 0u) << "tag " << c.tag;
  }
  // Forms follow srStdForms.
  m->SetSkinningRules(TacSkinningRules{srStdDialogs});
  given.clear();
  TForm f(Application);
  f.Show();
  SetActiveWindow(f.Handle());
  Application->ProcessMessages();
  EXPECT_TRUE(given.empty());
}

}  // namespace

namespace {

// The form, its controls and the provider are declared after the manager, so they go before it.
TEST_F(CreationHookTest, FrameworkPanelInADialogHandsItsChildrenOn) {
  auto m = Manager();
  TForm form(Application);
  form.SetBounds(0, 0, 300, 200);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(10, 10, 200, 120);
  auto* label = new TLabel(&form);
  label->SetParent(panel);
  // Opaque and with a colour of its own, so that the checks below see a change and not a default.
  label->SetTransparent(false);
  label->Font()->SetColor(0x123456);
  auto* button = new TButton(&form);  // a "tbutton" window: a class the dialog's table knows
  button->SetParent(panel);
  button->SetBounds(10, 40, 120, 22);
  form.Show();
  Application->ProcessMessages();
  // Built by hand on an ordinary form. Being declared after the form, it is destroyed first, while
  // the windows of its handlers still exist.
  TacHookedProvider p(form.Handle());
  // Only the panel is added. The button's handler, checked below, must come from the panel passing
  // its children on.
  ASSERT_TRUE(p.AddControl(panel->Handle()));
  EXPECT_EQ(KindOf2(p, panel->Handle()), "TacPanelWnd");
  // A label has no window and so can get no handler; the skin reaches it through its properties,
  // here transparency and font colour.
  EXPECT_TRUE(label->Transparent());
  EXPECT_EQ(label->Font()->Color(), m->GetGlobalFontColor());
  EXPECT_EQ(KindOf2(p, button->Handle()), "TacBtnWnd");
  EXPECT_EQ(panel->Color(), m->GetGlobalColor());
}

// A panel that paints without telling: its window class is "TSilentPaintPanel".
class TSilentPaintPanel : public TPanel {
 public:
  using TPanel::TPanel;
};

// Matches the "tsilentpaintpanel" row of the table: TacPanelWnd with section GROUPBOX, where a
// plain panel gets TRANSPARENT.
TEST_F(CreationHookTest, SilentlyPaintedPanelInADialogIsAGroupWithoutItsCaption) {
  auto m = Manager();
  TForm form(Application);
  form.SetBounds(0, 0, 300, 200);
  auto* panel = new TSilentPaintPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(10, 10, 200, 120);
  panel->SetCaption("Not shown");
  form.Show();
  Application->ProcessMessages();
  TacHookedProvider p(form.Handle());
  ASSERT_TRUE(p.AddControl(panel->Handle()));
  // An assertion, because the static_cast below is valid only if the handler really is a
  // TacPanelWnd.
  ASSERT_EQ(KindOf2(p, panel->Handle()), "TacPanelWnd");
  // The panel has no children, so the last handler in the list is its own.
  const TacMainWnd* h = p.acSkinnedCtrls.back().get();
  EXPECT_EQ(panel->Tag, 999);
  EXPECT_EQ(panel->Caption(), "");
  EXPECT_EQ(static_cast<const TacPanelWnd*>(h)->Panel, panel);
  EXPECT_EQ(h->SkinData->SkinSection(), "GROUPBOX");
  // Painted, the panel shows no text: every pixel of its middle row is the same.
  RedrawWindow(panel->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_FRAME);
  Application->ProcessMessages();
  TBitmap shot;
  GetWindowSurfaceBitmap(form.Handle(), shot);
  POINT o{0, 0};
  MapWindowPoints(panel->Handle(), form.Handle(), &o, 1);
  RECT fr{};
  GetWindowRect(form.Handle(), &fr);
  POINT fc{0, 0};
  ClientToScreen(form.Handle(), &fc);
  // The picture covers the whole form window with its frame, so the panel's position is the client
  // area's offset in the window plus the panel's offset in the client area. The panel is 120 high,
  // and 60 more leads to its middle row, where a centred caption would show.
  const int x0 = fc.x - fr.left + o.x, y = fc.y - fr.top + o.y + 60;
  const TColor first = shot.Canvas()->Pixels(x0 + 20, y);
  int differing = 0;
  // Compares the 160 pixels from 20 to 179 of the panel's 200, leaving out 20 at each end so that
  // the group's border does not count as a difference.
  for (int x = x0 + 20; x < x0 + 180; ++x) differing += shot.Canvas()->Pixels(x, y) != first;
  EXPECT_EQ(differing, 0);
}

}  // namespace
