// A skinned form's provider gives its controls their handlers through the
// adapter, recolours its labels, answers the skin commands in their sets and
// links a preview form to the skin editor; removing the skin leaves every
// control and label as it was.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/ListViews.h"
#include "platform/vcl/RangeControls.h"
#include "platform/vcl/StdCtrls.h"
#include "skin/controls/acSBUtils.h"
#include "skin/core/sMessages.h"
#include "skin/forms/sPopupController.h"
#include "tests/skin_forms/FramedFormSkin.h"

namespace {

// Stands first in a control's WindowProc chain, so the chain can be checked afterwards.
struct FirstInChain {
  TWndMethod inner;
  int id;
  void operator()(TMessage& m) const { inner(m); }
};

// The form's own procedure, recording the skin commands that reach it.
struct Spy {
  std::vector<std::pair<WPARAM, LPARAM>> seen;
  void Install(TForm& form) {
    TWndMethod inner = form.WindowProc;
    form.WindowProc = [this, inner](TMessage& m) {
      if (m.Msg == WM_SKINCOMMAND) seen.emplace_back(m.WParam, m.LParam);
      inner(m);
    };
  }
  bool Saw(int cmd) const {
    for (const auto& [wp, lp] : seen)
      if (int(wp >> 16) == cmd) return true;
    return false;
  }
};

LRESULT Command(TForm& form, int cmd, LPARAM lp = 0) {
  return SendSkinMessage(form.Handle(), WM_SKINCOMMAND, SkinCommandWParam(cmd), lp);
}

class ProviderServicesTest : public FormSkinTest {
 protected:
  void SetUp() override {
    FormSkinTest::SetUp();
    manager->ThirdLists[0].SetText("TEdit");
    manager->ThirdLists[1].SetText("TButton");
    manager->ThirdLists[3].SetText("TCheckBox");
    manager->ThirdLists[20].SetText("TScrollBar");
  }
  void TearDown() override {
    ProgramParams.clear();
    PreviewRequested = false;
    PreviewFormHandle = nullptr;
    FormSkinTest::TearDown();
  }
  template <class T>
  static T* Add(TForm& form, int top) {
    auto* c = new T(&form);
    c->SetBounds(8, top, 120, 24);
    c->SetParent(&form);
    return c;
  }
};

}  // namespace

TEST_F(ProviderServicesTest, SkinnedFormsControlsGetHandlersAndAreGivenBackWhenTheSkinGoes) {
  TForm form(nullptr);
  std::vector<TWinControl*> ctrls{Add<TButton>(form, 0), Add<TEdit>(form, 30), Add<TCheckBox>(form, 60),
                                  Add<TScrollBar>(form, 90)};
  auto* label = Add<TLabel>(form, 120);
  label->Font()->SetColor(0x123456);
  auto* inherits = Add<TLabel>(form, 140);  // follows the form's font
  auto* skipped = Add<TLabel>(form, 160);
  skipped->Tag = kNoSkinTag;
  skipped->Font()->SetColor(0x654321);
  Show(form);
  for (size_t i = 0; i < ctrls.size(); ++i) ctrls[i]->WindowProc = FirstInChain{ctrls[i]->WindowProc, int(i)};
  TsSkinProvider sp(&form);
  sp.Loaded();
  ASSERT_TRUE(sp.SkinData()->Skinned());
  ASSERT_NE(sp.Adapter, nullptr);

  // A control added to the skinned form is skinned as it arrives.
  auto* later = Add<TButton>(form, 200);
  ctrls.push_back(later);
  // Custom-draw notices walk the form again only after a control came.
  int asked = 0;
  sp.OnSkinItem = [&](TComponent* c, bool&, String&) { asked += c == label; };
  NMHDR draw{};
  draw.code = NM_CUSTOMDRAW;
  form.Perform(WM_NOTIFY, 0, LPARAM(&draw));
  EXPECT_EQ(asked, 1);  // the button's arrival is pending
  form.Perform(WM_NOTIFY, 0, LPARAM(&draw));
  form.Perform(WM_NOTIFY, 0, LPARAM(&draw));
  EXPECT_EQ(asked, 1);
  sp.OnSkinItem = nullptr;
  for (TWinControl* c : ctrls) {
    SCOPED_TRACE(c->ClassName() + " " + std::to_string(c->Top()));
    EXPECT_NE(GetPropW(c->Handle(), kSkinDataProp), nullptr);
    EXPECT_EQ(SendSkinCommand(c->Handle(), SKC_ISSKINNED), 1);
  }
  const TColor labelText = manager->GetGlobalFontColor();
  EXPECT_EQ(label->Font()->Color(), labelText);
  EXPECT_EQ(inherits->Font()->Color(), labelText);
  EXPECT_EQ(skipped->Font()->Color(), TColor(0x654321));

  manager->SetActive(false);
  Application->ProcessMessages();
  EXPECT_EQ(sp.Adapter, nullptr);
  for (size_t i = 0; i < ctrls.size(); ++i) {
    TWinControl* c = ctrls[i];
    SCOPED_TRACE(c->ClassName() + " " + std::to_string(c->Top()));
    EXPECT_EQ(GetPropW(c->Handle(), kSkinDataProp), nullptr);
    EXPECT_EQ(SendSkinCommand(c->Handle(), SKC_ISSKINNED), 0);
    if (c == later) continue;  // it came after the markers
    const FirstInChain* m = c->WindowProc.target<FirstInChain>();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->id, int(i));
  }
  EXPECT_EQ(label->Font()->Color(), TColor(0x123456));
  // A label that followed its parent's font follows it again, with its present colour.
  form.Font()->SetColor(0x0000AA);
  EXPECT_TRUE(inherits->ParentFont());
  EXPECT_EQ(inherits->Font()->Color(), TColor(0x0000AA));
  EXPECT_TRUE(sp.SavedLabelColors.empty());
}

TEST_F(ProviderServicesTest, SkinCommandsAnswerInTheirSets) {
  TForm form(nullptr);
  Spy spy;
  spy.Install(form);
  Show(form);
  TsSkinProvider sp(&form);
  sp.Loaded();
  ASSERT_TRUE(sp.SkinData()->Skinned());
  const LRESULT self = LRESULT(static_cast<TObject*>(&sp));
  struct Case {
    int cmd;
    LPARAM lp;
    LRESULT skinned, plain;  // the answers on a skinned form and on one without its skin
    bool passedSkinned, passedPlain;  // the form's own procedure sees the command
  } const cases[] = {
      {SKC_ISSKINNED, 0, 1, 1, false, false},   {SKC_GETPROVIDER, 0, self, self, false, false},
      {SKC_GETSCALE, 0, 100, 100, false, false}, {SKC_ISSLAVE, 0, 0, 0, false, true},
      {SKC_MOVEDONE, 5, 0, 0, true, true},      {SKC_MOVESTARTED, 6, 0, 0, true, true},
      {SKC_MOVESTOPPED, 7, 0, 0, false, true},  {SKC_GETAPPLICATION, 0, LRESULT(Application), LRESULT(Application), false, false},
  };
  for (bool skinned : {true, false}) {
    if (!skinned) {
      manager->SetActive(false);
      Application->ProcessMessages();
      ASSERT_FALSE(sp.SkinData()->Skinned());
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.cmd) + (skinned ? " skinned" : " plain"));
      spy.seen.clear();
      EXPECT_EQ(Command(form, c.cmd, c.lp), skinned ? c.skinned : c.plain);
      const bool passed = skinned ? c.passedSkinned : c.passedPlain;
      ASSERT_EQ(spy.seen.size(), passed ? 1u : 0u);
      if (passed) {
        EXPECT_EQ(spy.seen[0], std::make_pair(SkinCommandWParam(c.cmd), c.lp));
      }
    }
  }
  EXPECT_EQ(GetPropW(form.Handle(), kScrollHandlerProp), nullptr);
  // The form's own code hears when a skin was removed and loaded; a loaded
  // skin gives the form's own scroll bars their handler.
  spy.seen.clear();
  manager->SetActive(true);
  Application->ProcessMessages();
  EXPECT_TRUE(spy.Saw(SKC_MOVEDONE));
  EXPECT_NE(GetPropW(form.Handle(), kScrollHandlerProp), nullptr);
  EXPECT_NE(sp.ListSW, nullptr);
  // Glued forms: the slave mark is kept while skinned.
  ASSERT_TRUE(sp.SkinData()->Skinned());
  Command(form, SKC_SETSLAVE, 1);
  EXPECT_EQ(Command(form, SKC_ISSLAVE), 1);
  EXPECT_TRUE(sp.FormState() & FS_SLAVE);
  Command(form, SKC_SETSLAVE, 0);
  EXPECT_EQ(Command(form, SKC_ISSLAVE), 0);
}

namespace {

// A stand-in for the skin editor's window: it counts link requests and takes the
// form once it was asked TakeAt times (never for 0).
struct EditorWindow {
  static inline int asked = 0, takeAt = 0;
  static inline HWND form = nullptr;
  static LRESULT Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_SKINEDITOR && wp == 3) {
      ++asked;
      form = reinterpret_cast<HWND>(lp);
      return asked == takeAt ? 1 : 0;
    }
    return DefWindowProcW(w, m, wp, lp);
  }
  HWND wnd = nullptr;
  explicit EditorWindow(int TakeAt) {
    asked = 0;
    takeAt = TakeAt;
    form = nullptr;
    WNDCLASSEXW wc;
    wc.lpfnWndProc = &Proc;
    wc.lpszClassName = "EditorStandIn";
    RegisterClassExW(&wc);
    wnd = CreateWindowExW(0, "EditorStandIn", "Glazory Editor", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                          nullptr);
  }
  ~EditorWindow() { DestroyWindow(wnd); }
};

}  // namespace

TEST_F(ProviderServicesTest, PreviewFormLinksToTheEditorOnce) {
  ProgramParams = {"tarnwick", "/acpreview"};
  TForm form(nullptr);
  Show(form);
  TsSkinProvider sp(&form);
  EXPECT_TRUE(PreviewRequested);
  {
    // An editor that never answers is asked 101 times, and only once in all.
    EditorWindow editor(0);
    LinkToSkinEditor(form.Handle());
    EXPECT_EQ(EditorWindow::asked, 101);
    EXPECT_EQ(EditorWindow::form, form.Handle());
    EXPECT_EQ(PreviewFormHandle, form.Handle());
    EXPECT_FALSE(PreviewRequested);
    LinkToSkinEditor(form.Handle());
    EXPECT_EQ(EditorWindow::asked, 101);
  }
  {
    // A form that is not the main form announces nothing while a main form exists.
    PreviewRequested = true;
    PreviewFormHandle = nullptr;
    TForm* main = nullptr;
    Application->CreateForm(main);
    main->HandleNeeded();
    EditorWindow editor(3);
    LinkToSkinEditor(form.Handle());
    EXPECT_EQ(EditorWindow::asked, 0);
    LinkToSkinEditor(main->Handle());
    EXPECT_EQ(EditorWindow::asked, 3);
    EXPECT_EQ(PreviewFormHandle, main->Handle());
  }
  EXPECT_EQ(SendMessageW(form.Handle(), WM_SKINEDITOR, 4, 0), 1);
}

TEST_F(ProviderServicesTest, PreviewBuffersReachTheManagerWhole) {
  TForm form(nullptr);
  Show(form);
  TsSkinProvider sp(&form);
  PreviewFormHandle = form.Handle();
  TacSkinData preview;
  preview.Magic = TacSkinData::kMagic;
  preview.SkinName = "Preview";
  std::vector<uint8_t> bytes = preview.Encode();
  auto send = [&](ULONG_PTR kind, size_t size) {
    manager->PreviewBuffer = TacSkinData();
    COPYDATASTRUCT cd;
    cd.dwData = kind;
    cd.cbData = DWORD(size);
    cd.lpData = bytes.data();
    return SendMessageW(form.Handle(), WM_COPYDATA, 0, LPARAM(&cd));
  };
  struct Case {
    const char* name;
    ULONG_PTR kind;
    size_t size;
    bool taken;
  } const cases[] = {
      {"whole", 7, bytes.size(), true},
      {"other kind", 6, bytes.size(), false},
      {"cut short", 7, 64, false},  // never read past the end
      {"magic only", 7, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    send(c.kind, c.size);
    EXPECT_EQ(manager->PreviewBuffer.SkinName, c.taken ? "Preview" : "");
  }
  bytes[1] = 0;  // no magic
  send(7, bytes.size());
  EXPECT_EQ(manager->PreviewBuffer.SkinName, "");
}

TEST_F(ProviderServicesTest, LookUpsAndComposition) {
  EXPECT_FALSE(AeroIsEnabled());
  EXPECT_EQ(SetDwmAttribute(nullptr, 3, nullptr, 0), kDwmNotImplemented);
  struct Snap {
    int a, b, range, delta;
  } const snaps[] = {{10, 10, 5, 0}, {14, 10, 4, 4}, {15, 10, 4, 0}, {6, 10, 4, -4}, {5, 10, 4, 0}};
  for (const Snap& s : snaps) EXPECT_EQ(SnapDelta(s.a, s.b, s.range), s.delta) << s.a << " " << s.b;

  TForm form(nullptr);
  auto* panel = Add<TPanel>(form, 0);
  auto* inner = new TButton(panel);
  inner->SetParent(panel);
  Show(form);
  TsSkinProvider sp(&form);
  SetWindowLongPtrW(panel->Handle(), GWLP_ID, 41);
  SetWindowLongPtrW(inner->Handle(), GWLP_ID, 42);
  EXPECT_EQ(FindControlById(42, &form), inner);
  EXPECT_EQ(FindControlById(-12345, &form), nullptr);
  EXPECT_EQ(ProviderOfComponent(inner), &sp);
  EXPECT_EQ(ProviderOfComponent(nullptr), nullptr);

  // A glued to the form and to B, B to the form (each touching its master); A moved away by itself
  // with snapping on is let go by both its masters.
  TForm a(nullptr), b(nullptr);
  a.SetName("A");
  b.SetName("B");
  Show(a);
  Show(b);
  a.SetBounds(400, 100, 300, 200);  // on the form's right edge and on B's
  b.SetBounds(100, 300, 300, 200);  // on the form's bottom edge
  auto* spA = new TsSkinProvider(&a);
  auto* spB = new TsSkinProvider(&b);
  Application->ProcessMessages();
  TStringList both, onlyA;
  both.Add("A");
  both.Add("B");
  onlyA.Add("A");
  sp.SetGluedForms(both);
  spB->SetGluedForms(onlyA);
  sp.CollectGluedForms();
  spB->CollectGluedForms();
  ASSERT_EQ(FormsCouples.Count(), 3u);
  spA->ScreenSnap = true;
  a.SetBounds(900, 600, 300, 200);
  EXPECT_EQ(FormsCouples.Count(), 1u);
  EXPECT_NE(FormsCouples.Find(&b, &form), nullptr);
}

TEST_F(ProviderServicesTest, ChildWindowNoticesAdaptTheirControlOrWalkTheForm) {
  TForm form(nullptr);
  auto* label = Add<TLabel>(form, 120);
  auto* button = Add<TButton>(form, 0);
  Show(form);
  TsSkinProvider sp(&form);
  sp.Loaded();
  ASSERT_NE(sp.Adapter, nullptr);
  int walks = 0;  // every walk asks about the label
  sp.OnSkinItem = [&](TComponent* c, bool&, String&) { walks += c == label; };
  HWND raw = CreateWindowExW(0, "BUTTON", "raw", WS_CHILD | WS_VISIBLE, 0, 150, 60, 20, form.Handle(), nullptr,
                             nullptr, nullptr);
  HWND hidden = CreateWindowExW(0, "BUTTON", "hidden", WS_CHILD, 0, 180, 60, 20, form.Handle(), nullptr, nullptr,
                                nullptr);
  struct Case {
    const char* what;
    WORD event;
    HWND wnd;
    int walks;
  } cases[] = {
      {"a window of no control", WM_CREATE, raw, 1},
      {"a hidden window", WM_CREATE, hidden, 0},
      {"no window", WM_CREATE, nullptr, 1},
      {"a control's window", WM_CREATE, button->Handle(), 0},
      {"a window going", WM_DESTROY, raw, 0},
  };
  for (const Case& c : cases) {
    walks = 0;
    form.Perform(WM_PARENTNOTIFY, MAKEWPARAM(c.event, 0), LPARAM(c.wnd));
    EXPECT_EQ(walks, c.walks) << c.what;
  }
  EXPECT_EQ(SendSkinCommand(button->Handle(), SKC_ISSKINNED), 1);
  sp.OnSkinItem = nullptr;
  DestroyWindow(raw);
  DestroyWindow(hidden);
}

// Every kind of control the skin handles, on a skinned form, whose window is made again (RecreateWnd, or a
// property that needs a new window) is skinned on its new window, also while a popup opened from it is open;
// a press on it then still closes the popup.
TEST_F(ProviderServicesTest, AControlWhoseWindowIsMadeAgainIsSkinnedAgain) {
  const auto recreate = [](TWinControl* C) { C->RecreateWnd(); };
  struct Row {
    const char* what;
    int list;  // the manager's list of class names that gives the control its handler
    std::function<TWinControl*(TForm&)> make;
    std::function<void(TWinControl*)> remake;
  } rows[] = {
      {"edit", 0, [](TForm& F) -> TWinControl* { return Add<TEdit>(F, 40); }, recreate},
      {"memo", 0, [](TForm& F) -> TWinControl* { return Add<TMemo>(F, 40); }, recreate},
      {"button", 1, [](TForm& F) -> TWinControl* { return Add<TButton>(F, 40); }, recreate},
      {"check box", 3, [](TForm& F) -> TWinControl* { return Add<TCheckBox>(F, 40); }, recreate},
      {"radio button", 3, [](TForm& F) -> TWinControl* { return Add<TRadioButton>(F, 40); }, recreate},
      {"combo box", 4, [](TForm& F) -> TWinControl* { return Add<TComboBox>(F, 40); }, recreate},
      {"group box", 6, [](TForm& F) -> TWinControl* { return Add<TGroupBox>(F, 40); }, recreate},
      {"list view", 7, [](TForm& F) -> TWinControl* { return Add<TListView>(F, 40); }, recreate},
      {"panel", 8, [](TForm& F) -> TWinControl* { return Add<TPanel>(F, 40); }, recreate},
      {"panel, by its border", 8, [](TForm& F) -> TWinControl* { return Add<TPanel>(F, 40); },
       [](TWinControl* C) { static_cast<TPanel*>(C)->SetBorderStyle(bsSingle); }},
      {"tree view", 9, [](TForm& F) -> TWinControl* { return Add<TTreeView>(F, 40); }, recreate},
      {"page control", 13, [](TForm& F) -> TWinControl* { return Add<TPageControl>(F, 40); }, recreate},
      {"tab control", 14, [](TForm& F) -> TWinControl* { return Add<TTabControl>(F, 40); }, recreate},
      {"status bar", 16, [](TForm& F) -> TWinControl* { return Add<TStatusBar>(F, 40); }, recreate},
      {"scroll box", 18, [](TForm& F) -> TWinControl* { return Add<TScrollBox>(F, 40); }, recreate},
      {"scroll bar", 20, [](TForm& F) -> TWinControl* { return Add<TScrollBar>(F, 40); }, recreate},
      {"button on a panel", 1,
       [](TForm& F) -> TWinControl* {
         auto* p = Add<TPanel>(F, 8);
         p->SetHeight(100);
         auto* b = new TButton(&F);
         b->SetBounds(8, 40, 100, 24);
         b->SetParent(p);
         return b;
       },
       recreate},
  };
  for (const Row& r : rows) {
    for (const bool withPopup : {false, true}) {
      SCOPED_TRACE(testing::Message() << r.what << (withPopup ? ", with its popup open" : ", alone"));
      TForm form(nullptr);
      TWinControl* c = r.make(form);
      manager->ThirdLists[size_t(r.list)].SetText(c->ClassName());
      ShowSkinned(form);
      ASSERT_EQ(SendSkinCommand(c->Handle(), SKC_ISSKINNED), 1);
      TForm popup(nullptr);
      popup.SetBorderStyle(bsNone);
      popup.SetBounds(0, 0, 100, 60);
      TsPopupController ctl(nullptr);
      const auto popupShown = [&] { return popup.HandleAllocated() && IsWindowVisible(popup.Handle()); };
      if (withPopup) {
        ctl.ShowForm(&popup, c);
        ASSERT_TRUE(popupShown());
      }
      const HWND was = c->Handle();
      r.remake(c);
      ASSERT_NE(c->Handle(), was);
      EXPECT_TRUE(IsWindowVisible(c->Handle()));
      EXPECT_EQ(SendSkinCommand(c->Handle(), SKC_ISSKINNED), 1);
      EXPECT_NE(GetPropW(c->Handle(), kSkinDataProp), nullptr);
      if (withPopup) {
        EXPECT_TRUE(popupShown());
        RECT b;
        GetWindowRect(c->Handle(), &b);
        InjectMouseButton(TMouseButton::Left, true, b.right - 5, b.top + 5);
        InjectMouseButton(TMouseButton::Left, false, b.right - 5, b.top + 5);
        Application->ProcessMessages();
        EXPECT_FALSE(popupShown());
      }
    }
  }
}

TEST_F(ProviderServicesTest, ChildWindowNoticeRefreshesTheFormsOwnScrollBars) {
  TForm form(nullptr);
  Show(form);
  TsSkinProvider sp(&form);
  sp.Loaded();
  HWND h = form.Handle();
  SetWindowLongPtrW(h, GWL_STYLE, GetWindowLongPtrW(h, GWL_STYLE) | WS_VSCROLL);
  SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  if (!sp.ListSW) (void)sp.InitScrolls();
  ASSERT_NE(sp.ListSW, nullptr);
  TacScrollBar* bar = sp.ListSW->sBarVert.get();
  ASSERT_NE(bar, nullptr);
  // The window's scroll state changes behind the handler's back (no message tells it).
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMin = 0;
  si.nMax = 400;
  si.nPage = 40;
  si.nPos = 200;
  SetScrollInfo(h, SB_VERT, &si, FALSE);
  ASSERT_NE(bar->ScrollInfo.nPos, 200);
  struct Case {
    const char* what;
    WORD event;
    bool visible;
    bool refreshed;
  } cases[] = {
      {"a child window made", WM_CREATE, true, true},
      {"a child window gone", WM_DESTROY, true, true},
      {"a hidden child window made", WM_CREATE, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bar->ScrollInfo.nPos = 0;
    bar->ScrollInfo.nMax = 0;
    HWND child = CreateWindowExW(0, "BUTTON", "x", WS_CHILD | (c.visible ? WS_VISIBLE : 0), 0, 150, 60, 20, h, nullptr,
                                 nullptr, nullptr);
    form.Perform(WM_PARENTNOTIFY, MAKEWPARAM(c.event, 0), LPARAM(child));
    EXPECT_EQ(bar->ScrollInfo.nPos, c.refreshed ? 200 : 0);
    EXPECT_EQ(bar->ScrollInfo.nMax, c.refreshed ? 400 : 0);
    DestroyWindow(child);
  }
}

// The window of a preview form made anew (the application changes a style that needs a new window): the
// form is skinned in its new window and the editor is told of it.
TEST_F(ProviderServicesTest, PreviewFormMadeAgainStaysSkinnedAndTellsTheEditorItsNewWindow) {
  ProgramParams = {"tarnwick", "/acpreview"};
  TForm form(nullptr);
  TsSkinProvider* sp = ShowSkinned(form);
  EditorWindow editor(1);
  LinkToSkinEditor(form.Handle());
  ASSERT_EQ(PreviewFormHandle, form.Handle());
  const HWND old = form.Handle();
  form.RecreateWnd();
  Application->ProcessMessages();
  ASSERT_NE(form.Handle(), old);
  EXPECT_GT(EditorWindow::asked, 1);
  EXPECT_EQ(EditorWindow::form, form.Handle());
  const int asked = EditorWindow::asked;
  EXPECT_EQ(PreviewFormHandle, form.Handle());
  EXPECT_FALSE(PreviewRequested);
  // A window made anew that is not the preview form's leaves the link alone.
  TForm other(nullptr);
  other.SetBounds(500, 100, 200, 150);
  other.Show();
  TsSkinProvider osp(&other);
  other.RecreateWnd();
  EXPECT_EQ(EditorWindow::asked, asked);
  EXPECT_EQ(PreviewFormHandle, form.Handle());
  // Still skinned: the title band shows the skin's title.
  RedrawWindow(form.Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  const int y = SysBorderWidthNoEx(form.Handle(), nullptr, true) + sp->CaptionHeight(true) / 2;
  EXPECT_EQ(At(form, form.Width() - sp->ButtonsWidth() - 20, y), ColorToRGB(kTitleColor));
}

TEST_F(ProviderServicesTest, StateSkinQueryKeepsChildrenWithTheirOwnSectionUnderOldSkins) {
  TForm form(nullptr);
  Show(form);
  TsSkinProvider sp(&form);
  sp.Loaded();
  ASSERT_TRUE(sp.SkinData()->Skinned());
  const double version = manager->CommonSkinData.Version;
  struct Case {
    double version;
    LRESULT result;
    int section;  // -2: the form's own
  } cases[] = {{10.0, -1, 7}, {10.25, 1, -2}, {11.5, 1, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    manager->CommonSkinData.Version = c.version;
    TacStateQuery q;
    q.State = 0;
    q.SkinIndex = 7;  // the asker's own
    q.R = TRect(0, 40, 10, 50);
    EXPECT_EQ(Command(form, SKC_GETSTATESKIN, LPARAM(&q)), c.result);
    EXPECT_EQ(q.SkinIndex, c.section == -2 ? sp.SkinData()->SkinIndex : c.section);
  }
  manager->CommonSkinData.Version = version;
}
