// The skin manager over real (headless) forms: the order in which a skin
// change reaches controls and hook-skinned windows, a failed load, the system
// colours and pens while the hook is installed, and the skin editor's preview
// arriving at the application window.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/ExtCtrls.h"
#include "skin/core/AlphaBitmaps.h"
#include "skin/core/GeneralUtils.h"
#include "skin/core/acStartup.h"
#include "skin/core/sCommonData.h"
#include "skin/core/sGradient.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinManager.h"
#include "skin/core/sStyleSimply.h"
#include "tests/platform_win/WinTestUtil.h"
#include "tests/skin_core/SkinFiles.h"
#include "tests/skin_core/SkinFixtures.h"

using namespace skintest;

namespace {

// A skin whose palette differs from the system's everywhere the redirection looks.
SkinFiles PaletteSkin(const std::string& mark, long edit) {
  SkinFiles s;
  s.options.Section("GLOBALINFO").Key("VERSION", "10.5").Key("COLOR", 0x405060);
  s.options.Section("EDIT").Key("COLOR", edit).Key("FONTCOLOR", 0x030201);
  s.options.Section("SELECTION").Key("COLOR", 0x0A0B0C).Key("FONTCOLOR", 0x0D0E0F);
  s.options.Section(mark).Key("COLOR", 0x777777);
  return s;
}

struct Seen {
  std::string who;
  int cmd;
};

// A control's skin record in front of its window procedure, logging the skin
// commands that reach it (as every skinned control's handler does).
struct Spy {
  TWinControl* ctrl;
  TsCommonData data;
  TWndMethod old;
  Spy(TWinControl* c, std::string who, std::vector<Seen>& log, std::function<void(int)> atCommand = nullptr)
      : ctrl(c), data(c, true) {
    old = c->WindowProc;
    c->WindowProc = [this, who, &log, atCommand](TMessage& m) {
      if (m.Msg == WM_SKINCOMMAND) {
        log.push_back({who, SkinCommandOf(m)});
        if (atCommand) atCommand(SkinCommandOf(m));
      }
      if (!HandleCommonMessage(m, &data)) old(m);
    };
    data.WndProc = c->WindowProc;
    c->HandleNeeded();
    data.InitCommonProp();
    data.Loaded(false);
  }
  ~Spy() {
    data.RemoveCommonProp();
    ctrl->WindowProc = old;
  }
};

// The window-creation hook's provider for the test: the dialog's skin
// commands are logged by a subclass of its window procedure.
struct HookedDialog : TacProvider {
  static inline std::vector<Seen>* log = nullptr;
  static inline WNDPROC prev = nullptr;
  static LRESULT Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_SKINCOMMAND && log) log->push_back({"dialog", int(wp >> 16)});
    return CallWindowProcW(prev, w, m, wp, lp);
  }
  explicit HookedDialog(HWND w) : TacProvider(w) {
    auto was = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWLP_WNDPROC, LONG_PTR(reinterpret_cast<uintptr_t>(&Proc))));
    if (was != &Proc) prev = was;  // a dialog offered again keeps one subclass
  }
};

class ManagerTest : public WindowTest {
 protected:
  TempFolder dir;
  void SetUp() override {
    WindowTest::SetUp();
    PreviewWasLoaded = false;
    PaletteSkin("MARK_A", 0x223344).WriteFolder(dir.Path() + "A");
    PaletteSkin("MARK_B", 0x556677).WriteFolder(dir.Path() + "B");
    // Dialogs only, as the control-skinning library decides by class.
    HookServices.TrySkinWindow = [](HWND w, void*) {
      if (GetWndClassName(w) == "#32770") HookProviders->push_back(std::make_unique<HookedDialog>(w));
    };
  }
  void TearDown() override {
    HookServices = TacHookServices();
    SkinActiveNotice = nullptr;
    SkinChangedNotice = nullptr;
    HookedDialog::log = nullptr;
    WindowTest::TearDown();
  }
  // A panel on the shown form whose skin commands go into log.
  std::unique_ptr<Spy> LoggedPanel(TForm& form, std::vector<Seen>& log) {
    auto* p = new TPanel(&form);
    p->SetParent(&form);
    ShowForm(form);
    return std::make_unique<Spy>(p, "panel", log);
  }
  std::unique_ptr<TsSkinManager> Manager(const String& skin = "A") {
    auto m = std::make_unique<TsSkinManager>(nullptr);
    m->SetSkinDirectory(dir.Path());
    if (!skin.empty()) m->SetSkinName(skin);
    return m;
  }
};

}  // namespace

static std::vector<std::string> Notices;

TEST_F(ManagerTest, SkinChangeReachesFormsThenHookedWindowsInOrder) {
  // A host's notices: whether a skin is active, and every change.
  Notices.clear();
  SkinActiveNotice = [](bool Active) { Notices.push_back(Active ? "active" : "inactive"); };
  SkinChangedNotice = [] { Notices.push_back("changed"); };
  auto m = Manager();
  // Made without a skin name, then loaded and told.
  EXPECT_EQ(Notices, (std::vector<std::string>{"inactive", "active", "changed"}));
  ASSERT_TRUE(m->IsDefault());
  EXPECT_EQ(DefaultSkinManager(), m.get());
  ASSERT_TRUE(m->CommonSkinData.Active);
  EXPECT_EQ(m->SkinInfo(), "10.5");
  EXPECT_TRUE(m->GlobalHookInstalled());

  std::vector<Seen> log;
  TForm f1(Application), f2(Application);
  auto* p1 = new TPanel(&f1);
  p1->SetParent(&f1);
  auto* p2 = new TPanel(&f2);
  p2->SetParent(&f2);
  ShowForm(f1);
  ShowForm(f2);
  // What a control sees when the change reaches it: the new skin already in
  // place with its indexes, loading over, the skin not yet active.
  bool newRecords = false, indexes = false, loading = true, active = true, changing = false;
  // Panel 2 is told first (the forms last created first).
  Spy s1(p1, "panel1", log);
  Spy s2(p2, "panel2", log, [&](int cmd) {
    if (cmd != SKC_SKINCHANGED) return;
    newRecords = m->GetSkinIndex("MARK_B") >= 0 && m->GetSkinIndex("MARK_A") < 0;
    indexes = m->ConstData.Sections[ssEdit] == m->GetSkinIndex("EDIT");
    loading = SkinLoadingInProgress;
    active = m->CommonSkinData.Active;
    changing = SkinChangingFlag;
  });
  // A dialog made by the system is offered to the hook and joins the broadcasts.
  HookedDialog::log = &log;
  HWND dlg = CreateWindowExW(0, MAKEINTATOM(0x8002), "dialog", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(HookProviders && HookProviders->size() == 1u);
  EXPECT_EQ((*HookProviders)[0]->CtrlHandle, dlg);
  ShowWindow(dlg, SW_SHOWNA);
  log.clear();

  std::vector<std::string> events;
  m->OnBeforeChange = [&](TObject*) { events.push_back("before"); };
  m->OnSkinLoading = [&](TObject*) { events.push_back("loading"); };
  m->OnAfterChange = [&](TObject*) { events.push_back("after"); };
  m->SetSkinName("B.AsZ");  // no archive of that name: the folder
  EXPECT_EQ(m->SkinName(), "B");
  EXPECT_EQ(events, (std::vector<std::string>{"before", "loading", "after"}));
  EXPECT_TRUE(newRecords);
  EXPECT_TRUE(indexes);
  EXPECT_FALSE(loading);
  EXPECT_FALSE(active);
  EXPECT_TRUE(changing);
  EXPECT_FALSE(SkinChangingFlag);
  EXPECT_TRUE(m->CommonSkinData.Active);
  EXPECT_EQ(Notices.size(), 5u);

  // Every window hears of the change before any is told to repaint; forms
  // last created first, hook-skinned windows after the forms.
  std::vector<std::string> order;
  for (const Seen& s : log) order.push_back(s.who + ":" + std::to_string(s.cmd));
  EXPECT_EQ(order, (std::vector<std::string>{"panel2:1", "panel1:1", "dialog:1", "panel2:16", "panel1:16", "dialog:16",
                                             "panel2:3", "panel1:3", "dialog:3"}));

  // Between BeginUpdate and EndUpdate changes are kept back and told once.
  log.clear();
  events.clear();
  m->BeginUpdate();
  m->SetSkinName("A");
  m->SetBrightness(10);
  m->SetHueOffset(20);
  EXPECT_TRUE(log.empty());
  m->EndUpdate(true, false);
  int changed = 0;
  for (const Seen& s : log) changed += s.who == "panel1" && s.cmd == SKC_SKINCHANGED;
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(events, (std::vector<std::string>{"before", "loading", "loading", "loading", "after"}));

  // Switching off tells everyone and frees the skin; the hook and its windows go.
  log.clear();
  m->SetActive(false);
  EXPECT_FALSE(m->CommonSkinData.Active);
  EXPECT_TRUE(m->gd.empty());
  EXPECT_EQ(m->SkinInfo(), "N/A");
  EXPECT_FALSE(m->GlobalHookInstalled());
  EXPECT_FALSE(HookProviders);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].cmd, SKC_SKINREMOVED);
  EXPECT_EQ(Notices.back(), "inactive");
  SkinActiveNotice = nullptr;
  SkinChangedNotice = nullptr;
  DestroyWindow(dlg);
}

TEST_F(ManagerTest, FailedLoadKeepsTheOldSkinAndShowsTheErrorOnce) {
  auto m = Manager();
  TForm form(Application);
  std::vector<Seen> log;
  const auto spy = LoggedPanel(form, log);
  log.clear();
  const TColor edit = m->Palette[pcEditBG];
  const int mark = m->GetSkinIndex("MARK_A");
  ASSERT_GE(mark, 0);
  // A damaged archive raises inside the loader.
  const std::vector<uint8_t> junk = {'T', 'W', 'S', 'K', 9, 0, 0, 0, 1, 2, 3};
  WriteFile(dir.Path() + "Bad.asz", junk);
  Headless().ClearMessageBoxes();
  m->SetSkinName("Bad");
  EXPECT_EQ(m->SkinName(), "A");
  EXPECT_TRUE(m->Active());
  EXPECT_TRUE(m->CommonSkinData.Active);
  EXPECT_FALSE(SkinLoadingInProgress);
  EXPECT_EQ(m->GetSkinIndex("MARK_A"), mark);
  EXPECT_EQ(m->Palette[pcEditBG], edit);
  EXPECT_TRUE(log.empty());  // nothing changed, nothing told
  EXPECT_EQ(Headless().MessageBoxes().size(), 1u);

  // A failed first load leaves the manager without an active skin.
  {
    TsSkinManager second(nullptr);
    second.SetSkinDirectory(dir.Path());
    second.SetSkinName("Bad");
    EXPECT_FALSE(second.CommonSkinData.Active);
    EXPECT_EQ(Headless().MessageBoxes().size(), 2u);
  }

  // No skin of that name and no stored skin: the manager switches itself off.
  log.clear();
  m->SetSkinName("Nowhere");
  EXPECT_FALSE(m->Active());
  EXPECT_FALSE(m->CommonSkinData.Active);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].cmd, SKC_SKINREMOVED);
}

// A program that sets an option in OnSkinLoading, whichever setter reloads the
// skin: the forms are told to repaint once, with the new skin in, not also with the old one.
TEST_F(ManagerTest, AnOptionSetWhileTheSkinReloadsRepaintsNothingBeforeTheNewSkinIsIn) {
  auto m = Manager();
  TForm form(Application);
  std::vector<Seen> log;
  const auto spy = LoggedPanel(form, log);
  m->OnSkinLoading = [&](TObject*) { m->Effects.SetAllowOuterEffects(!m->Effects.AllowOuterEffects()); };
  bool borders = false;
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"name", [&] { m->SetSkinName(m->SkinName() == "A" ? "B" : "A"); }},
      {"brightness", [&] { m->SetBrightness(m->Brightness() + 10); }},
      {"hue", [&] { m->SetHueOffset(m->HueOffset() + 10); }},
      {"saturation", [&] { m->SetSaturation(m->Saturation() + 10); }},
      {"extended borders", [&] { m->SetExtendedBorders(borders = !borders); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    log.clear();
    change();
    const auto repaints =
        std::count_if(log.begin(), log.end(), [](const Seen& s) { return s.cmd == SKC_SKINLOADED; });
    EXPECT_EQ(repaints, 1);
    EXPECT_FALSE(SkinLoadingInProgress);
  }
}

TEST_F(ManagerTest, SystemColoursAndPensFollowTheSkinWhileTheHookIsInstalled) {
  const COLORREF window = GetSysColor(COLOR_WINDOW), shadow = GetSysColor(COLOR_BTNSHADOW),
                 face = GetSysColor(COLOR_BTNFACE);
  HBRUSH systemShadow = GetSysColorBrush(COLOR_BTNSHADOW);
  auto penColor = [](COLORREF c) {
    HPEN pen = CreatePen(PS_SOLID, 1, c);
    LOGPEN lp;
    GetObject(pen, sizeof(lp), &lp);
    DeleteObject(pen);
    return lp.lopnColor;
  };

  auto m = Manager("");
  m->Options.SetOption(TacOptions::ChangeSysColors, true);
  m->SetSkinName("A");
  ASSERT_TRUE(m->GlobalHookInstalled());
  const TacPaletteArray& p = m->Palette;
  ASSERT_NE(COLORREF(p[pcEditBG]), window);
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), COLORREF(p[pcEditBG]));
  EXPECT_EQ(GetSysColorBrush(COLOR_WINDOW), m->Brushes[5]);
  EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHT), COLORREF(p[pcSelectionBG_Focused]));
  // One brush per colour, not a new one at every call.
  HBRUSH hl = GetSysColorBrush(COLOR_HIGHLIGHT);
  EXPECT_EQ(GetSysColorBrush(COLOR_HIGHLIGHT), hl);
  LOGBRUSH lb;
  GetObject(hl, sizeof(lb), &lb);
  EXPECT_EQ(lb.lbColor, COLORREF(p[pcSelectionBG_Focused]));
  // Shadows take a mix of the main colour, while their brush stays the system's.
  EXPECT_EQ(GetSysColor(COLOR_BTNSHADOW), COLORREF(MixColors(p[pcMainColor], 0, 205)));
  EXPECT_EQ(GetSysColorBrush(COLOR_BTNSHADOW), systemShadow);
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), face);
  EXPECT_EQ(penColor(6), COLORREF(p[pcBorder]));
  EXPECT_EQ(penColor(0xC0C0C0), COLORREF(MixColors(p[pcEditText], p[pcEditBG], 38)));
  EXPECT_EQ(penColor(RGB(1, 2, 3)), RGB(1, 2, 3));

  // A skin change answers the new palette.
  m->SetSkinName("B");
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), 0x556677u);

  m->UnInstallHook();
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), window);
  EXPECT_EQ(GetSysColor(COLOR_BTNSHADOW), shadow);
  EXPECT_EQ(penColor(0xC0C0C0), 0xC0C0C0u);
  // Switched off through the option on the default manager too.
  m->InstallHook();
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), 0x556677u);
  m->Options.SetOption(TacOptions::ChangeSysColors, false);
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), window);
  // Without the option the hook leaves the system's colours alone.
  m->SetSkinName("A");
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), window);
}

TEST_F(ManagerTest, ApplicationWindowTakesTheEditorPreviewAndRepaintsFormsOnActivation) {
  auto m = Manager();
  HWND app = Application->Handle();
  int posted = 0;
  Application->HookMainWindow(&posted, [&](TMessage& msg) {
    posted += msg.Msg == WM_SKINCOMMAND && SkinCommandOf(msg) == SKC_LOADPREVIEW;
    return false;
  });
  // The preview of skin "A" with another options text: loaded in place of the folder's file.
  TacSkinData preview;
  preview.Magic = TacSkinData::kMagic;
  preview.SkinName = "A";
  preview.SkinDir = dir.Path();
  preview.Data = PaletteSkin("MARK_P", 0x0F0F0F).options.Text();
  std::vector<uint8_t> bytes = preview.Encode();
  ASSERT_EQ(bytes.size(), 30645u);
  std::vector<uint8_t> otherMagic = bytes;
  otherMagic[0] = 0x01;

  struct Case {
    const char* what;
    WPARAM wParam;
    std::vector<uint8_t>* data;
    DWORD size;
  } cases[] = {
      {"another WParam", 6, &bytes, DWORD(bytes.size())},
      {"another magic", 7, &otherMagic, DWORD(otherMagic.size())},
      {"a buffer shorter than the record", 7, &bytes, 100},
      {"no data", 7, nullptr, 0},
  };
  for (const Case& c : cases) {
    COPYDATASTRUCT cds{0, c.size, c.data ? c.data->data() : nullptr};
    EXPECT_EQ(SendMessageW(app, WM_COPYDATA, c.wParam, LPARAM(&cds)), 0) << c.what;
    Application->ProcessMessages();
    EXPECT_EQ(posted, 0) << c.what;
    EXPECT_EQ(m->PreviewBuffer.Magic, 0) << c.what;
    EXPECT_LT(m->GetSkinIndex("MARK_P"), 0) << c.what;
  }

  COPYDATASTRUCT cds{0, DWORD(bytes.size()), bytes.data()};
  SendMessageW(app, WM_COPYDATA, 7, LPARAM(&cds));
  EXPECT_EQ(m->PreviewBuffer.Magic, TacSkinData::kMagic);
  EXPECT_EQ(m->PreviewBuffer.SkinName, "A");
  Application->ProcessMessages();
  EXPECT_EQ(posted, 1);
  EXPECT_GE(m->GetSkinIndex("MARK_P"), 0);
  EXPECT_EQ(m->Palette[pcEditBG], TColor(0x0F0F0F));
  EXPECT_TRUE(PreviewWasLoaded);
  Application->UnhookMainWindow(&posted);

  // The program's activation has every form repaint itself, the last one first.
  std::vector<TCustomForm*> order;
  TForm f1(Application), f2(Application);
  for (TForm* f : {&f1, &f2}) {
    TWndMethod old = f->WindowProc;
    f->WindowProc = [&order, f, old](TMessage& msg) {
      if (msg.Msg == WM_SKINCOMMAND && SkinCommandOf(msg) == SKC_INVALIDATE) order.push_back(f);
      old(msg);
    };
    f->HandleNeeded();
  }
  PostMessageW(app, CM_ACTIVATE, 0, 0);
  Application->ProcessMessages();
  EXPECT_EQ(order, (std::vector<TCustomForm*>{&f2, &f1}));
}

TEST_F(ManagerTest, ScaleStepsAndSkinFolders) {
  auto m = Manager("");
  struct {
    TacScaleMode mode;
    int sys;
    int expected;
  } cases[] = {{smOldMode, 0, 10}, {sm125, 0, 12}, {sm150, 0, 15}, {sm200, 0, 20}, {sm200, 1, 12}, {sm125, 1, 10}};
  for (auto& c : cases) {
    m->Options.SetScaleMode(c.mode);
    EXPECT_EQ(m->ScaleInt(10, c.sys), c.expected) << int(c.mode) << " " << c.sys;
  }
  m->Options.SetScaleMode(smOldMode);  // the library's measures back at 100 %
  EXPECT_EQ(ArrowWidth, 7);
  const String app = IncludeTrailingPathDelimiter(AppDir());
  const String up = app.substr(0, app.find_last_of('/', app.size() - 2) + 1);  // one folder up
  const std::pair<String, String> folders[] = {{"Skins", app + "Skins"},
                                               {"./Skins", app + "Skins"},
                                               {".\\Skins", app + "Skins"},
                                               {"..\\Skins", up + "Skins"},
                                               {".", app},
                                               {"/opt/skins", "/opt/skins"},
                                               {"c:\\Skins", "c:\\Skins"},
                                               {"\\\\host\\skins", "\\\\host\\skins"}};
  for (const auto& [given, full] : folders) {
    m->SetSkinDirectory(given);
    EXPECT_EQ(m->GetFullSkinDirectory(), full) << given;
  }
  // IsDefault cannot be taken away from the default manager.
  m->SetIsDefault(false);
  EXPECT_TRUE(m->IsDefault());
  TsSkinManager second(nullptr);
  EXPECT_FALSE(second.IsDefault());
  EXPECT_EQ(SkinManagerOf(&second), &second);
}

TEST_F(ManagerTest, RecordsLetGoOfASecondManagerThatIsDestroyed) {
  auto m = Manager();
  // The form lies where the manager's broadcast reaches it, or under another form, where it does not.
  for (bool underAForm : {false, true}) {
    SCOPED_TRACE(underAForm ? "form owned by a form" : "form owned by the application");
    auto owner = std::make_unique<TForm>(Application);
    auto* form = new TForm(underAForm ? static_cast<TComponent*>(owner.get()) : Application);
    auto* p = new TPanel(form);
    p->SetParent(form);
    ShowForm(*form);
    std::vector<Seen> log;
    auto spy = std::make_unique<Spy>(p, "panel", log);
    for (bool active : {true, false}) {
      {
        auto second = std::make_unique<TsSkinManager>(nullptr);
        second->SetSkinDirectory(dir.Path());
        second->SetSkinName("B");
        ASSERT_FALSE(second->IsDefault());
        EXPECT_TRUE(spy->data.SetSkinSection("MARK_B"));
        spy->data.SetSkinManager(second.get());
        EXPECT_EQ(spy->data.SkinIndex >= 0, true);
        if (!active) second->SetActive(false);
      }
      // The record reads the default manager again: hiding and showing the
      // control re-resolves its section without touching the freed one.
      EXPECT_EQ(spy->data.FSkinManager, nullptr) << active;
      p->Hide();
      p->Show();
      EXPECT_EQ(spy->data.SkinManager(), static_cast<const TacSkinRecords*>(m.get())) << active;
      EXPECT_EQ(spy->data.SkinIndex, -1) << active;  // MARK_B is no section of skin A
    }
    // The control's window class paints the system's face again.
    EXPECT_EQ(HBRUSH(GetClassLongPtrW(p->Handle(), GCLP_HBRBACKGROUND)), GetSysColorBrush(COLOR_BTNFACE));
    spy.reset();
    if (!underAForm) delete form;
  }
}

TEST_F(ManagerTest, FailedLoadsWithExtendedBordersLeaveNoAnimationMark) {
  // Layered windows are bound as the start-up units bind them.
  SystemBindings.UpdateLayeredWindow = reinterpret_cast<void*>(&UpdateLayeredWindow);
  auto m = Manager("");
  m->SetExtendedBorders(true);
  m->SetSkinName("A");
  ASSERT_TRUE(m->ExtendedBorders());
  ASSERT_TRUE(m->AnimEffects.SkinChanging.Active);
  const std::vector<uint8_t> junk = {'T', 'W', 'S', 'K', 9, 0, 0, 0, 1, 2, 3};
  WriteFile(dir.Path() + "Bad.asz", junk);
  Headless().ClearMessageBoxes();
  m->SetSkinName("Bad");  // a damaged archive
  EXPECT_FALSE(FormAnimating);
  EXPECT_EQ(m->SkinName(), "A");
  m->SetSkinName("B");  // a change that works clears it too
  EXPECT_FALSE(FormAnimating);
  m->SetSkinName("Nowhere");  // no skin at all
  EXPECT_FALSE(FormAnimating);
  EXPECT_FALSE(m->Active());
  SystemBindings.UpdateLayeredWindow = nullptr;
}

TEST_F(ManagerTest, ScaleModeRescalesSkinnedFormsWithTheirChildren) {
  auto m = Manager();
  TForm form(Application), behind(Application);
  behind.SetBounds(300, 20, 400, 400);
  ShowForm(behind);
  form.SetBounds(10, 20, 400, 300);
  auto* p = new TPanel(&form);
  p->SetParent(&form);
  p->SetBounds(8, 10, 100, 50);
  ShowForm(form);
  std::vector<Seen> log;
  Spy formSpy(&form, "form", log), panelSpy(p, "panel", log);
  RegisterSkinnedForm(&form);
  std::vector<TScaleChangeData> changes;
  m->OnScaleModeChange = [&changes](TObject*, const TScaleChangeData& d) { changes.push_back(d); };
  const int font = Screen->MessageFont()->Height();

  const TPoint at(form.Left(), form.Top());
  m->Options.SetScaleMode(sm150);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].OldScalePercent, 100);
  EXPECT_EQ(changes[0].NewScalePercent, 150);
  EXPECT_EQ(form.BoundsRect(), TRect(at.X, at.Y, at.X + 600, at.Y + 450));  // the form keeps its place
  EXPECT_EQ(p->BoundsRect(), TRect(12, 15, 162, 90));     // its panel grows with it
  EXPECT_EQ(formSpy.data.ScalePercent, 150);
  EXPECT_EQ(panelSpy.data.ScalePercent, 150);
  EXPECT_EQ(ArrowWidth, 11);
  EXPECT_EQ(ArrowHeight, 6);
  EXPECT_EQ(GlyphBoxSize, 24);
  EXPECT_EQ(Screen->MessageFont()->Height(), MulDiv(font, 150, 100));

  // Back to 100 %: the form shrinks and what it left free repaints.
  UpdateWindow(behind.Handle());
  RECT dirty;
  ASSERT_FALSE(GetUpdateRect(behind.Handle(), &dirty, FALSE));
  m->Options.SetScaleMode(sm100);
  EXPECT_EQ(changes.back().OldScalePercent, 150);
  EXPECT_EQ(changes.back().NewScalePercent, 100);
  EXPECT_EQ(form.BoundsRect(), TRect(at.X, at.Y, at.X + 400, at.Y + 300));
  EXPECT_EQ(p->BoundsRect(), TRect(8, 10, 108, 60));
  EXPECT_EQ(panelSpy.data.ScalePercent, 100);
  EXPECT_TRUE(GetUpdateRect(behind.Handle(), &dirty, FALSE));
  EXPECT_EQ(ArrowWidth, 7);
  EXPECT_EQ(ArrowHeight, 4);
  EXPECT_EQ(Screen->MessageFont()->Height(), font);
  m->Options.SetScaleMode(smOldMode);
  UnregisterSkinnedForm(&form);
}

TEST_F(ManagerTest, EditHoverShowsItsGlowAndRepaintsThroughTheCommonHandler) {
  // Skin "G": an edit section whose hot state has its own colour and a glow picture.
  SkinFiles g;
  std::vector<uint32_t> px(12 * 12, 0xFF00C0FFu);
  g.files["glow.png"] = EncodePng(12, 12, px);
  g.options.Section("GLOBALINFO").Key("VERSION", "10.5");
  g.options.Section("EDIT")
      .Key("COLOR", 0x101010)
      .Key("HOTCOLOR", 0x505050)
      .Key("GLOW", 1)
      .Key("GLOWMARGIN", 2)
      .Key("GLOW0", "!glow.png!1!0!0!4!4!4!4!0");
  g.WriteFolder(dir.Path() + "G");
  auto m = Manager("");
  m->Effects.AllowAnimation = false;  // glows show and go at once
  m->SetSkinName("G");
  TForm form(Application);
  form.SetBounds(0, 0, 300, 200);
  auto* edit = new TEdit(&form);
  edit->SetParent(&form);
  edit->SetBounds(20, 20, 120, 24);
  ShowForm(form);
  int ncPaints = 0;
  TWndMethod plain = edit->WindowProc;
  edit->WindowProc = [&ncPaints, plain](TMessage& msg) {
    ncPaints += msg.Msg == WM_NCPAINT;
    plain(msg);
  };
  std::vector<Seen> log;
  Spy spy(edit, "edit", log);
  spy.data.COC = 231;
  EXPECT_TRUE(spy.data.SetSkinSection("EDIT"));
  ASSERT_GE(spy.data.SkinIndex, 0);
  HotEditsAllowed = true;
  ::SetFocus(form.Handle());  // a focused edit shows its hot look anyway
  spy.data.ApplyStateColors(true);
  EXPECT_EQ(edit->Color(), TColor(0x101010));
  ValidateRect(edit->Handle(), nullptr);
  ncPaints = 0;

  const TPoint inside = edit->ClientToScreen(TPoint(5, 5));
  InjectMouseMove(inside.X, inside.Y);
  edit->Perform(CM_MOUSEENTER, 0, 0);
  EXPECT_TRUE(spy.data.FMouseAbove);
  EXPECT_EQ(m->ActiveControl(), edit->Handle());
  EXPECT_GE(spy.data.GlowID, 0);
  EXPECT_EQ(edit->Color(), TColor(0x505050));
  RECT dirty;
  EXPECT_TRUE(GetUpdateRect(edit->Handle(), &dirty, FALSE));
  EXPECT_EQ(ncPaints, 1);

  InjectMouseMove(400, 400);
  ValidateRect(edit->Handle(), nullptr);
  edit->Perform(CM_MOUSELEAVE, 0, 0);
  EXPECT_FALSE(spy.data.FMouseAbove);
  EXPECT_EQ(spy.data.GlowID, -1);
  EXPECT_EQ(edit->Color(), TColor(0x101010));
  EXPECT_TRUE(GetUpdateRect(edit->Handle(), &dirty, FALSE));
  EXPECT_EQ(ncPaints, 2);

  // A disabled edit loses a glow it still had; hiding it too.
  InjectMouseMove(inside.X, inside.Y);
  edit->Perform(CM_MOUSEENTER, 0, 0);
  ASSERT_GE(spy.data.GlowID, 0);
  edit->SetEnabled(false);
  EXPECT_EQ(spy.data.GlowID, -1);
  HotEditsAllowed = false;
}

TEST_F(ManagerTest, OuterEffectIsDrawnAroundAControlIntoItsParentsImage) {
  auto m = Manager();
  TForm form(Application);
  form.SetBounds(0, 0, 300, 200);
  auto* host = new TPanel(&form);
  host->SetParent(&form);
  host->SetBounds(0, 0, 200, 150);
  auto* box = new TPanel(&form);
  box->SetParent(host);
  box->SetBounds(50, 40, 60, 30);
  ShowForm(form);
  std::vector<Seen> log;
  Spy parent(host, "host", log), child(box, "box", log);
  EXPECT_TRUE(parent.data.SetSkinSection("MARK_A"));
  EXPECT_TRUE(child.data.SetSkinSection("MARK_A"));
  ASSERT_TRUE(parent.data.Skinned());
  parent.data.FCacheBmp->SetSize(200, 150);
  FillRect32(parent.data.FCacheBmp.get(), TRect(0, 0, 200, 150), 0xFFFFFF, 255);
  auto at = [&](int x, int y) { return GetPixel32(parent.data.FCacheBmp.get(), x, y) & 0xFFFFFF; };

  parent.data.PaintOuterEffects(host, TPoint(0, 0));
  EXPECT_EQ(child.data.FOuterCache, nullptr);  // no effect asked for

  // Pixels of the image that are no longer white, inside and outside R.
  auto changed = [&](const TRect& r, bool inside) {
    int n = 0;
    for (int y = 0; y < 150; ++y)
      for (int x = 0; x < 200; ++x)
        if (r.Contains(TPoint(x, y)) == inside && at(x, y) != 0xFFFFFFu) ++n;
    return n;
  };
  EXPECT_EQ(changed(TRect(0, 0, 200, 150), true), 0);

  child.data.OuterEffects()->SetVisibility(ovAlways);
  parent.data.PaintOuterEffects(host, TPoint(0, 0));
  // The skin's shadow lies around the box, grown by its offsets (3, 2, 3, 5), and nowhere else.
  const TRect shadow(47, 38, 113, 75);
  EXPECT_GT(changed(shadow, true), 0);
  EXPECT_EQ(changed(shadow, false), 0);
  ASSERT_NE(child.data.FOuterCache, nullptr);
  EXPECT_EQ(child.data.FOuterCache->Width(), 60 + 3 + 3);  // the shadow's left and right offsets
  EXPECT_EQ(child.data.FOuterCache->Height(), 30 + 2 + 5);

  // With the manager's outer effects off nothing is drawn.
  FillRect32(parent.data.FCacheBmp.get(), TRect(0, 0, 200, 150), 0xFFFFFF, 255);
  m->Effects.SetAllowOuterEffects(false);
  parent.data.PaintOuterEffects(host, TPoint(0, 0));
  EXPECT_EQ(changed(TRect(0, 0, 200, 150), true), 0);
  m->Effects.SetAllowOuterEffects(true);
}

TEST_F(ManagerTest, SkinNamesCarryTheirPreviewIndexAndAManagerBecomesDefaultWhenNoneIs) {
  // The skin list offers the folder's archives.
  for (const char* name : {"C", "D"}) WriteFile(dir.Path() + name + ".asz", PaletteSkin("MARK_C", 0x010101).Archive());
  auto m = Manager();
  TStringList names;
  const String first = m->GetSkinNames(names, true, stAllSkins);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names.Strings(0), "C");
  EXPECT_FALSE(first.empty());
  for (int i = 0; i < names.Count(); ++i) {
    auto* data = dynamic_cast<TacItemDrawData*>(names.Objects(i));
    ASSERT_NE(data, nullptr) << names.Strings(i);
    EXPECT_EQ(data->ImageIndex, -1);  // archives without a preview picture
  }
  EXPECT_TRUE(names.OwnsObjects);
  TStringList plain;
  m->GetSkinNames(plain, false, stAllSkins);
  EXPECT_EQ(plain.Objects(0), nullptr);

  // A skin stored with the manager is listed apart from the folder's.
  TsStoredSkin stored("E", "", std::make_shared<TMemoryStream>());
  const auto bytes = PaletteSkin("MARK_E", 0x020202).Archive();
  stored.PackedData->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  m->InternalSkins().Items.push_back(stored);
  m->SetSkinsFilter(TacSkinsFilter{sfiExternal});  // the list is made again
  m->SetSkinsFilter(TacSkinsFilter{sfiInternal, sfiExternal});
  struct Case {
    TacSkinTypes kind;
    std::vector<String> names;
  };
  for (const Case& c : {Case{stUnpacked, {"C", "D"}}, Case{stPacked, {"E"}}, Case{stAllSkins, {"C", "D", "E"}}}) {
    TStringList got;
    m->GetSkinNames(got, false, c.kind);
    std::vector<String> listed;
    for (int i = 0; i < got.Count(); ++i) listed.push_back(got.Strings(i));
    EXPECT_EQ(listed, c.names) << int(c.kind);
  }

  TsSkinManager second(nullptr);
  ASSERT_FALSE(second.IsDefault());
  m.reset();  // no default manager now: asked for, even by False, the second becomes it
  ASSERT_EQ(DefaultSkinManager(), nullptr);
  second.SetIsDefault(false);
  EXPECT_TRUE(second.IsDefault());
}

TEST_F(ManagerTest, DefaultRoleTakesTheWindowCreationHookAlongAndLeavesNoneBehind) {
  const auto dialog = [] {
    return CreateWindowExW(0, MAKEINTATOM(0x8002), "dialog", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  };
  const auto hooked = [](HWND w) {
    return HookProviders && std::any_of(HookProviders->begin(), HookProviders->end(),
                                        [w](const std::unique_ptr<TacProvider>& p) { return p->CtrlHandle == w; });
  };
  // Every offer of a new window by a creation hook is counted.
  int offers = 0;
  HookServices.TrySkinWindow = [&offers](HWND w, void*) {
    ++offers;
    if (GetWndClassName(w) == "#32770") HookProviders->push_back(std::make_unique<HookedDialog>(w));
  };
  std::vector<HWND> made;
  for (bool oldGoesFirst : {true, false}) {
    SCOPED_TRACE(oldGoesFirst);
    auto first = Manager();
    auto second = Manager("B");
    ASSERT_TRUE(first->IsDefault());
    ASSERT_TRUE(first->GlobalHookInstalled());
    EXPECT_FALSE(second->GlobalHookInstalled());
    // A dialog open during the hand-over stays skinned: the new hook takes it over.
    made.push_back(dialog());
    HWND open = made.back();
    ASSERT_TRUE(hooked(open));

    second->SetIsDefault(true);
    EXPECT_TRUE(hooked(open));
    EXPECT_TRUE(second->IsDefault());
    EXPECT_FALSE(first->IsDefault());
    EXPECT_FALSE(first->GlobalHookInstalled());
    EXPECT_TRUE(second->GlobalHookInstalled());
    // One hook only: a new dialog is offered once.
    offers = 0;
    made.push_back(dialog());
    EXPECT_TRUE(hooked(made.back()));
    EXPECT_EQ(offers, 1);
    EXPECT_EQ(HookProviders->size(), 2u);

    if (oldGoesFirst) {
      first.reset();
      EXPECT_TRUE(second->GlobalHookInstalled());
      made.push_back(dialog());
      EXPECT_TRUE(hooked(made.back()));
      second.reset();
    } else {
      // The default goes: no manager is default, and its hook went with it.
      second.reset();
      EXPECT_EQ(DefaultSkinManager(), nullptr);
      EXPECT_FALSE(first->GlobalHookInstalled());
      made.push_back(dialog());
      EXPECT_FALSE(hooked(made.back()));
      first.reset();
    }
    // Neither manager left a hook that would call into it.
    EXPECT_FALSE(HookProviders);
    offers = 0;
    made.push_back(dialog());
    EXPECT_EQ(offers, 0);
  }
  for (HWND w : made) DestroyWindow(w);

  // Handed to a manager that is switched off, the role carries no hook at all.
  auto first = Manager();
  auto off = Manager("B");
  off->SetActive(false);
  off->SetIsDefault(true);
  EXPECT_FALSE(first->GlobalHookInstalled());
  EXPECT_FALSE(off->GlobalHookInstalled());
  offers = 0;
  HWND d = dialog();
  EXPECT_EQ(offers, 0);
  DestroyWindow(d);
}

// A flat button with a skin record of its own, as a host's graphic-button kind keeps one.
struct FlatButton {
  TSpeedButton* btn;
  TsCommonData data;
  int leaves = 0;
  FlatButton(TWinControl* Parent, int X) : btn(new TSpeedButton(Parent)), data(btn, false) {
    btn->SetParent(Parent);
    btn->SetBounds(X, 10, 30, 30);
    TWndMethod old = btn->WindowProc;
    btn->WindowProc = [this, old](TMessage& m) {
      if (m.Msg == WM_SKINCOMMAND && SkinCommandOf(m) == SKC_GETSKINDATA) {
        m.Result = LRESULT(&data);
        return;
      }
      if (m.Msg == CM_MOUSELEAVE) {
        ++leaves;
        data.FMouseAbove = false;
      }
      old(m);
    };
    EXPECT_TRUE(data.SetSkinSection("EDIT"));
    data.Loaded(false);
  }
};

TEST_F(ManagerTest, RegisteredGraphicButtonsCoolDownRepaintAfterMovesAndShowThroughTheirParentsImage) {
  auto m = Manager();
  TForm form(Application);
  form.SetBounds(0, 0, 300, 200);
  auto* panel = new TPanel(&form);
  panel->SetParent(&form);
  panel->SetBounds(10, 10, 200, 100);
  ShowForm(form);
  std::vector<Seen> log;
  Spy spy(panel, "panel", log);
  EXPECT_TRUE(spy.data.SetSkinSection("EDIT"));
  ASSERT_TRUE(spy.data.Skinned());
  FlatButton left(panel, 10), right(panel, 60);
  ASSERT_TRUE(left.data.Skinned());
  // The panel's image is red; what a paint copies of it shows where nothing covers it.
  spy.data.PrepareCacheBmp();
  FillRect32(spy.data.FCacheBmp.get(), TRect(0, 0, 200, 100), 0x0000FF, 255);
  const auto copied = [&](int X, int Y) {
    auto target = NewBitmap32(200, 100);
    FillRect32(target.get(), TRect(0, 0, 200, 100), 0xFFFFFF, 255);
    CopyCacheToDC(panel, &spy.data, TPoint(0, 0), TRect(0, 0, 200, 100), target->Canvas()->Handle(), false, 0, 0);
    return GetPixel32(target.get(), X, Y) & 0xFFFFFF;
  };

  for (bool registered : {false, true}) {
    SCOPED_TRACE(registered);
    GraphicButtonClass = nullptr;
    if (registered)
      GraphicButtonClass = [](const TControl* c) { return dynamic_cast<const TSpeedButton*>(c) != nullptr; };
    // The mouse comes into the panel from the right button: the left one, still hot, cools; the sender keeps its look.
    left.data.FMouseAbove = right.data.FMouseAbove = true;
    left.leaves = right.leaves = 0;
    spy.data.FMouseAbove = false;
    panel->Perform(CM_MOUSEENTER, 0, LPARAM(right.btn));
    EXPECT_EQ(left.leaves, registered ? 1 : 0);
    EXPECT_EQ(right.leaves, 0);
    EXPECT_EQ(left.data.FMouseAbove, !registered);
    // An opaque button over a plain colour need not repaint after a move, unless it is a graphic button.
    EXPECT_EQ(left.data.RepaintIfMoved(), registered);
    // A graphic control is cut out of the copy; a graphic button is not.
    EXPECT_EQ(copied(100, 60), 0xFF0000u);  // beside the buttons (red in pixel order)
    EXPECT_EQ(copied(25, 25), registered ? 0xFF0000u : 0xFFFFFFu);
  }
  GraphicButtonClass = nullptr;
  // While the skin shows glyphs through their transparency, no graphic child is cut out.
  m->Options.SetOption(TacOptions::StdImgTransparency, true);
  EXPECT_EQ(copied(25, 25), 0xFF0000u);
  m->Options.SetOption(TacOptions::StdImgTransparency, false);
}
