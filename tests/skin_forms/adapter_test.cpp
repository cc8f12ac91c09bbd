// The adapter gives a form's controls the handler their class names call for,
// leaves alone what it must, and lets every handler go with each control as
// it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/RangeControls.h"
#include "platform/vcl/StdCtrls.h"
#include "skin/controls/acSpeedButtonHandler.h"
#include "skin/core/sCommonData.h"
#include "skin/forms/acCtrlAdapter.h"
#include "skin/core/sMessages.h"
#include "tests/skin_forms/AdapterSkin.h"

namespace {

// A static text control over the window class the static handler skins.
class TStaticText : public TWinControl {
 public:
  using TWinControl::TWinControl;

 protected:
  void CreateParams(TCreateParams& Params) override {
    TWinControl::CreateParams(Params);
    CreateSubClass(Params, "STATIC");
  }
};

// The adapter's view of a provider: the form, the events, the lists and the manager.
struct FakeHost : TacAdapterHost {
  TForm* form = nullptr;
  TsSkinManager* manager = nullptr;
  bool allow = true;
  TAddItemEvent onItem;
  TAddItemExEvent onItemEx;
  TacThirdLists lists;
  std::vector<TControl*> labels;
  std::vector<std::pair<TForm*, String>> childForms;

  TForm* HostForm() const override { return form; }
  bool AllowSkin3rdParty() const override { return allow; }
  const TAddItemEvent& SkinItemEvent() const override { return onItem; }
  const TAddItemExEvent& SkinItemExEvent() const override { return onItemEx; }
  const TacThirdLists* ThirdLists() const override { return &lists; }
  TsSkinManager* Manager() const override { return manager; }
  void InitLabel(TControl* c, bool skinned) override {
    if (skinned) labels.push_back(c);
  }
  void AdaptChildForm(TForm* f, const String& section) override { childForms.emplace_back(f, section); }

  void List(int kind, const char* names) { lists[size_t(kind)].SetText(names); }
};

// Stands first in a control's WindowProc chain, so the chain can be checked afterwards.
struct Marker {
  TWndMethod inner;
  int id;
  void operator()(TMessage& m) const { inner(m); }
};

String HandlerName(HWND w) {
  auto* h = reinterpret_cast<TObject*>(SendSkinCommand(w, SKC_GETHANDLER));
  return h ? h->ClassName() : String();
}

class AdapterTest : public WindowTest {
 protected:
  std::unique_ptr<TsSkinManager> manager;
  FakeHost host;
  TForm* form = nullptr;

  void SetUp() override {
    WindowTest::SetUp();
    manager = adapterskin::MakeFormSkinManager();
    form = new TForm(Application);
    host.form = form;
    host.manager = manager.get();
    host.List(0, "TEdit\nTMemo");
    host.List(1, "TButton");
    host.List(3, "TCheckBox");
    host.List(20, "TScrollBar");
    host.List(21, "TStaticText");
    ShowForm(*form);
  }
  void TearDown() override {
    delete form;
    manager.reset();
    WindowTest::TearDown();
  }
  template <class T>
  T* Add(TWinControl* parent, int top) {
    auto* c = new T(form);
    c->SetBounds(8, top, 120, 24);
    c->SetParent(parent);
    c->HandleNeeded();
    return c;
  }
};

}  // namespace

TEST_F(AdapterTest, ListedControlsGetTheirHandlersAndAreGivenBackAsTheyWere) {
  auto* panel = Add<TPanel>(form, 150);
  panel->SetHeight(100);
  struct Expect {
    TWinControl* ctrl;
    const char* handler;  // nullptr: left plain
  };
  auto* skipped = Add<TButton>(form, 120);
  skipped->Tag = kNoSkinTag | 1;
  const std::vector<Expect> cases{
      {Add<TButton>(form, 0), "TacButtonWnd"},        {Add<TEdit>(form, 30), "TacEditWnd"},
      {Add<TCheckBox>(form, 60), "TacCheckBoxWnd"},   {Add<TScrollBar>(form, 90), "TacSBWnd"},
      {Add<TStaticText>(form, 260), "TacStaticTextWnd"}, {Add<TMemo>(panel, 4), "TacEditWnd"},  // nested
      {Add<TButton>(panel, 40), "TacButtonWnd"},      {panel, nullptr},  // panels are listed nowhere
      {skipped, nullptr},
  };
  struct Before {
    LONG_PTR proc, style, ex;
    TControlStyle ctrlStyle;
  };
  std::vector<Before> before;
  for (size_t i = 0; i < cases.size(); ++i) {
    TWinControl* c = cases[i].ctrl;
    SetPropW(c->Handle(), "OWN", HANDLE(0x55));
    c->WindowProc = Marker{c->WindowProc, int(i)};
    before.push_back({GetWindowLongPtrW(c->Handle(), GWLP_WNDPROC), GetWindowLongPtrW(c->Handle(), GWL_STYLE),
                      GetWindowLongPtrW(c->Handle(), GWL_EXSTYLE), c->ControlStyle});
  }

  auto adapter = std::make_unique<TacCtrlAdapter>(&host);
  (void)adapter->AddAllItems();
  for (const Expect& e : cases) {
    SCOPED_TRACE(e.ctrl->ClassName() + " " + std::to_string(e.ctrl->Top()));
    HWND w = e.ctrl->Handle();
    if (e.handler) {
      EXPECT_NE(GetPropW(w, kSkinDataProp), nullptr);
      EXPECT_EQ(SendSkinCommand(w, SKC_ISSKINNED), 1);
      EXPECT_EQ(HandlerName(w), e.handler);
      EXPECT_GE(adapter->IndexOf(e.ctrl), 0);
    } else {
      EXPECT_EQ(GetPropW(w, kSkinDataProp), nullptr);
      EXPECT_EQ(adapter->IndexOf(e.ctrl), -1);
    }
  }
  EXPECT_EQ(adapter->Count(), 7);
  // A second walk finds everything skinned already.
  (void)adapter->AddAllItems();
  EXPECT_EQ(adapter->Count(), 7);

  // Removing the skin: the handlers hear of it, then let go.
  TMessage removed = MakeMessage(WM_SKINCOMMAND, SkinCommandWParam(SKC_SKINREMOVED), manager->AsParam());
  adapter->WndProc(removed);
  // As the manager does while it takes its skin away.
  manager->SkinRemoving = true;
  adapter.reset();
  manager->SkinRemoving = false;
  for (size_t i = 0; i < cases.size(); ++i) {
    TWinControl* c = cases[i].ctrl;
    SCOPED_TRACE(c->ClassName() + " " + std::to_string(c->Top()));
    HWND w = c->Handle();
    EXPECT_EQ(GetPropW(w, kSkinDataProp), nullptr);
    EXPECT_EQ(GetPropW(w, kScrollHandlerProp), nullptr);
    EXPECT_EQ(GetPropW(w, "OWN"), HANDLE(0x55));
    EXPECT_EQ(SendSkinCommand(w, SKC_ISSKINNED), 0);
    const Marker* m = c->WindowProc.target<Marker>();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->id, int(i));
    EXPECT_EQ(GetWindowLongPtrW(w, GWLP_WNDPROC), before[i].proc);
    EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE), before[i].style);
    EXPECT_EQ(GetWindowLongPtrW(w, GWL_EXSTYLE), before[i].ex);
    EXPECT_TRUE(c->ControlStyle == before[i].ctrlStyle);
  }
}

TEST_F(AdapterTest, ClassListsAreSearchedInOrderAndExactly) {
  TacThirdLists lists;
  lists[3].SetText("TFoo\nTBar");
  lists[7].SetText("TBar\ntbaz");
  lists[17].SetText("TSpeedy");
  struct Case {
    const char* name;
    int kind;
  } const cases[] = {{"TFoo", 3}, {"TBar", 3}, {"tbaz", 7}, {"TBaz", -1}, {"TSpeedy", 17}, {"", -1}};
  for (const Case& c : cases) EXPECT_EQ(TacCtrlAdapter::FindHandlerKind(&lists, c.name), c.kind) << c.name;
  EXPECT_EQ(TacCtrlAdapter::FindHandlerKind(nullptr, "TFoo"), -1);
  // A windowed control listed with the speed buttons gets the edit handler.
  host.List(1, "");
  host.List(17, "TButton");
  auto* b = Add<TButton>(form, 0);
  TacCtrlAdapter adapter(&host);
  (void)adapter.AddNewItem(b);
  EXPECT_EQ(HandlerName(b->Handle()), "TacEditWnd");
}

TEST_F(AdapterTest, ItemEventsDecideAndNameTheSection) {
  auto* plain = Add<TButton>(form, 0);
  auto* ex = Add<TButton>(form, 30);
  auto* sectioned = Add<TButton>(form, 60);
  auto* label = new TLabel(form);
  label->SetParent(form);
  auto* quiet = new TLabel(form);
  quiet->SetParent(form);
  auto* child = new TForm(form);
  child->SetParent(form);
  child->HandleNeeded();
  int exCalls = 0;
  host.onItem = [&](TComponent* c, bool& can, String& section) {
    if (c == plain) can = false;
    if (c == sectioned) section = "CHECKBOX";
  };
  host.onItemEx = [&](TComponent* c, bool& can, TacSkinParams* p) {
    ++exCalls;
    if (c == plain) can = true;  // too late: the first event refused it
    if (c == ex) can = false;
    if (c == quiet) p->UseSkinFontColor = false;
  };
  TacCtrlAdapter adapter(&host);
  (void)adapter.AddNewItem(plain);
  EXPECT_EQ(exCalls, 0);
  EXPECT_EQ(GetPropW(plain->Handle(), kSkinDataProp), nullptr);
  (void)adapter.AddAllItems();
  EXPECT_EQ(GetPropW(plain->Handle(), kSkinDataProp), nullptr);
  EXPECT_EQ(GetPropW(ex->Handle(), kSkinDataProp), nullptr);
  auto* data = GetWndSkinData(sectioned->Handle());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->SkinSection(), "CHECKBOX");
  EXPECT_EQ(host.labels, std::vector<TControl*>{label});
  ASSERT_EQ(host.childForms.size(), 1u);
  EXPECT_EQ(host.childForms[0].first, child);
  EXPECT_EQ(host.childForms[0].second, "FORM");
}

TEST_F(AdapterTest, WalksDoNotNestAndNothingHappensWithoutLeave) {
  auto* b = Add<TButton>(form, 0);
  TacCtrlAdapter adapter(&host);
  int asked = 0;
  host.onItem = [&](TComponent*, bool&, String&) {
    ++asked;
    (void)adapter.AddAllItems();  // returns at once: a walk runs
  };
  (void)adapter.AddAllItems();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(adapter.Count(), 1);
  adapter.RemoveAllItems();
  host.onItem = nullptr;

  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    host.allow = step != 0;
    manager->SetSkinningRules(step == 1 ? TacSkinningRules{srStdForms} : TacSkinningRules{srThirdParty});
    host.manager = step == 2 ? nullptr : manager.get();
    (void)adapter.AddAllItems();
    EXPECT_EQ(adapter.Count(), 0);
    EXPECT_EQ(GetPropW(b->Handle(), kSkinDataProp), nullptr);
  }
}

TEST_F(AdapterTest, EntriesOfLostWindowsAreDroppedOrTakenAgain) {
  auto* a = Add<TButton>(form, 0);
  auto* b = Add<TButton>(form, 30);
  auto* c = Add<TButton>(form, 60);
  TacCtrlAdapter adapter(&host);
  (void)adapter.AddAllItems();
  ASSERT_EQ(adapter.Count(), 3);
  EXPECT_EQ(adapter.GetItem(-1), nullptr);
  EXPECT_EQ(adapter.GetItem(3), nullptr);
  adapter.RemoveItem(3);
  adapter.RemoveItem(-1);
  EXPECT_EQ(adapter.Count(), 3);

  // Two neighbours lose their windows: one clean-up drops both.
  a->DestroyHandle();
  b->DestroyHandle();
  EXPECT_TRUE(adapter.GetItem(0)->ScrollWnd->Destroyed);
  adapter.CleanItems();
  ASSERT_EQ(adapter.Count(), 1);
  EXPECT_EQ(adapter.GetItem(0)->WinCtrl, c);

  // A window made again is taken by a fresh handler of the same entry.
  c->RecreateWnd();
  c->HandleNeeded();
  EXPECT_EQ(GetPropW(c->Handle(), kSkinDataProp), nullptr);
  (void)adapter.AddNewItem(c);
  ASSERT_EQ(adapter.Count(), 1);
  EXPECT_EQ(SendSkinCommand(c->Handle(), SKC_ISSKINNED), 1);

  // Entries are freed where they stand, the last one taking the place.
  a->HandleNeeded();
  (void)adapter.AddNewItem(a);
  (void)adapter.AddNewItem(b);
  ASSERT_EQ(adapter.Count(), 3);
  adapter.RemoveItem(0);
  ASSERT_EQ(adapter.Count(), 2);
  EXPECT_EQ(adapter.GetItem(0)->WinCtrl, b);
  EXPECT_EQ(GetPropW(c->Handle(), kSkinDataProp), nullptr);
}

TEST_F(AdapterTest, ListedSpeedButtonsGetARecordAndTheSpeedButtonHandler) {
  host.List(17, "TSpeedButton");
  auto button = [&](bool flat, int left) {
    auto* b = new TSpeedButton(form);
    b->SetBounds(left, 200, 40, 30);
    b->SetParent(form);
    b->SetFlat(flat);
    return b;
  };
  TSpeedButton* raised = button(false, 8);
  TSpeedButton* flat = button(true, 60);
  TSpeedButton* refused = button(false, 110);
  TSpeedButton* skipped = button(false, 160);
  skipped->Tag = kNoSkinTag;
  const TWndMethod raisedProc = raised->WindowProc;
  host.onItem = [&](TComponent* c, bool& can, String& section) {
    if (c == refused) can = false;
    section = "CHECKBOX";  // not used for speed buttons
  };
  auto adapter = std::make_unique<TacCtrlAdapter>(&host);
  (void)adapter->AddAllItems();
  ASSERT_EQ(adapter->GraphItems.size(), 2u);
  EXPECT_EQ(adapter->Count(), 0);  // the windowed list holds none of them
  struct Case {
    TSpeedButton* b;
    const char* section;
  } cases[] = {{raised, "SPEEDBUTTON"}, {flat, "SPEEDBUTTON_SMALL"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    auto it = std::find_if(adapter->GraphItems.begin(), adapter->GraphItems.end(),
                           [&](const auto& g) { return g->Ctrl == c.b; });
    ASSERT_NE(it, adapter->GraphItems.end());
    EXPECT_EQ((*it)->SkinData->SkinSection(), c.section);
    EXPECT_EQ((*it)->SkinData->COC, 230);
    EXPECT_EQ((*it)->SkinData->FOwnerControl, c.b);
    ASSERT_TRUE((*it)->Handler);
    EXPECT_EQ(c.b->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_ISSKINNED), 0), 1);
  }
  for (TSpeedButton* b : {refused, skipped})
    EXPECT_EQ(b->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_ISSKINNED), 0), 0);
  // A second walk, or adding one again, finds both skinned already.
  (void)adapter->AddAllItems();
  (void)adapter->AddNewItem(flat);
  EXPECT_EQ(adapter->GraphItems.size(), 2u);

  // A button freed: its entry goes at the next clean-up.
  delete flat;
  adapter->CleanItems();
  ASSERT_EQ(adapter->GraphItems.size(), 1u);
  EXPECT_EQ(adapter->GraphItems[0]->Ctrl, raised);

  // Removing every entry gives the button its WindowProc back.
  adapter.reset();
  EXPECT_EQ(raised->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_ISSKINNED), 0), 0);
  EXPECT_EQ(raised->WindowProc.target_type(), raisedProc.target_type());
}

// A skin without the flat button's section gives it nothing to paint from: the button keeps painting itself,
// while the raised one beside it is painted from its section.
TEST_F(AdapterTest, ASpeedButtonWhoseSectionTheSkinLacksPaintsItself) {
  host.List(17, "TSpeedButton");
  manager->gd[size_t(manager->GetSkinIndex("SPEEDBUTTON_SMALL"))].ClassName = "NO_SUCH_SECTION";
  auto button = [&](bool flat, int left) {
    auto* b = new TSpeedButton(form);
    b->SetBounds(left, 200, 60, 24);
    b->SetParent(form);
    b->SetFlat(flat);
    b->SetCaption("Go");
    return b;
  };
  TSpeedButton* raised = button(false, 8);
  TSpeedButton* flat = button(true, 80);
  // Painted over a background of a colour of its own: a flat button paints only its caption there.
  auto picture = [](TSpeedButton* b) {
    TBitmap bmp;
    bmp.SetPixelFormat(pf32bit);
    bmp.SetSize(b->Width(), b->Height());
    bmp.Canvas()->Brush()->SetColor(TColor(0x4080FF));
    EXPECT_TRUE(bmp.Canvas()->FillRect(TRect(0, 0, b->Width(), b->Height())));
    b->Perform(WM_PAINT, WPARAM(bmp.Canvas()->Handle()), 0);
    std::vector<uint32_t> px;
    for (int y = 0; y < bmp.Height(); ++y) {
      const auto* row = static_cast<const uint32_t*>(bmp.ScanLine(y));
      for (int x = 0; x < bmp.Width(); ++x) px.push_back(row[x] & 0xFFFFFF);
    }
    return px;
  };
  const std::vector<uint32_t> flatOwn = picture(flat), raisedOwn = picture(raised);
  auto adapter = std::make_unique<TacCtrlAdapter>(&host);
  (void)adapter->AddAllItems();
  ASSERT_EQ(adapter->GraphItems.size(), 2u);
  for (TSpeedButton* b : {raised, flat})
    EXPECT_EQ(b->Perform(WM_SKINCOMMAND, SkinCommandWParam(SKC_ISSKINNED), 0), 1) << b->Flat();
  EXPECT_GT(std::count(flatOwn.begin(), flatOwn.end(), 0xFF8040u), std::ptrdiff_t(flatOwn.size() / 2));
  EXPECT_EQ(picture(flat), flatOwn);
  const std::vector<uint32_t> raisedSkinned = picture(raised);
  const uint32_t face = uint32_t(ColorToRGB(manager->gd[size_t(manager->GetSkinIndex("SPEEDBUTTON"))].Props[0].Color));
  EXPECT_EQ(raisedSkinned[size_t(12 * raised->Width() + 4)],
            (face & 0xFF) << 16 | (face & 0xFF00) | (face >> 16 & 0xFF));
  EXPECT_NE(raisedSkinned, raisedOwn);
}

namespace {

// Counts what reaches the control's own procedure.
struct Counter {
  TWndMethod inner;
  std::shared_ptr<int> n;  // the control may outlive the test's body
  void operator()(TMessage& m) const {
    ++*n;
    inner(m);
  }
};

}  // namespace

// An adapter freed while its form's skinning is taken apart (its provider goes
// with the form), not while the skin is removed: every control keeps the look it
// has and the handler's procedure stays in the control's chain, but nothing the
// freed handler owned is reached any more (run under the address sanitizer).
TEST_F(AdapterTest, HandlersFreedWithTheirFormsSkinningLeaveTheLookAndNothingOfThemselves) {
  auto* memo = Add<TMemo>(form, 0);
  memo->SetScrollBars(ssVertical);
  auto* button = Add<TButton>(form, 140);
  std::vector<TWinControl*> ctrls{memo, button, Add<TEdit>(form, 180)};
  std::vector<std::shared_ptr<int>> reached;
  for (TWinControl* c : ctrls) {
    reached.push_back(std::make_shared<int>(0));
    c->WindowProc = Counter{c->WindowProc, reached.back()};
  }
  const LONG_PTR brush = GetClassLongPtrW(memo->Handle(), GCLP_HBRBACKGROUND);
  auto adapter = std::make_unique<TacCtrlAdapter>(&host);
  (void)adapter->AddAllItems();
  ASSERT_EQ(adapter->Count(), 3);
  RedrawWindow(form->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  const TColor skinnedColor = memo->Color();

  adapter.reset();
  EXPECT_FALSE(AdapterRemovingItems);
  EXPECT_EQ(memo->Color(), skinnedColor) << "the look stays";
  EXPECT_EQ(GetClassLongPtrW(memo->Handle(), GCLP_HBRBACKGROUND), brush) << "the class's own brush is back";
  for (size_t i = 0; i < ctrls.size(); ++i) {
    TWinControl* c = ctrls[i];
    SCOPED_TRACE(c->ClassName());
    HWND w = c->Handle();
    EXPECT_EQ(GetPropW(w, kSkinDataProp), nullptr);
    EXPECT_EQ(GetPropW(w, kScrollHandlerProp), nullptr);
    // Messages, skin commands and painting go through the chain to the control's own procedure.
    const int before = *reached[i];
    EXPECT_EQ(SendSkinCommand(w, SKC_ISSKINNED), 0);
    EXPECT_EQ(SendSkinCommand(w, SKC_GETHANDLER), 0);
    c->Perform(WM_USER + 3, 0, 0);
    RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
    EXPECT_GE(*reached[i], before + 3);
  }
  // The form and its controls go afterwards through the same chains.
}
