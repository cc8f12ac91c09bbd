// The skin provider takes a form over: its window procedure, its frame style
// and its skin record, and gives them back when it goes.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"
#include "skin/controls/acSBUtils.h"
#include "skin/core/sMessages.h"
#include "skin/core/sSkinMenus.h"
#include "skin/core/sStyleSimply.h"
#include "skin/forms/sFrameAdapter.h"
#include "tests/skin_forms/FramedFormSkin.h"

namespace {

class ProviderTest : public FormSkinTest {
 protected:
  // A 120 x 80 frame on the form holding an edit at EditTop.
  static TFrame* FrameWithEdit(TForm* Form, int EditTop) {
    auto* frame = new TFrame(Form);
    frame->SetParent(Form);
    frame->SetBounds(20, 20, 120, 80);
    auto* edit = new TEdit(frame);
    edit->SetParent(frame);
    edit->SetBounds(10, EditTop, 80, 22);
    return frame;
  }
};

}  // namespace

TEST_F(ProviderTest, TakesTheFormOverAndGivesItBack) {
  std::vector<UINT> seen;
  TForm form(nullptr);
  form.WindowProc = [&, old = form.WindowProc](TMessage& m) {
    seen.push_back(m.Msg);
    old(m);
  };
  Show(form);
  HWND h = form.Handle();
  ASSERT_TRUE(GetWindowLongPtrW(h, GWL_STYLE) & WS_SYSMENU);

  auto* sp = new TsSkinProvider(&form);
  EXPECT_EQ(sp->Owner(), &form);
  EXPECT_TRUE(sp->SkinData()->Skinned());
  // Skinned: the layer draws no caption buttons, commands reach the provider.
  EXPECT_FALSE(GetWindowLongPtrW(h, GWL_STYLE) & WS_SYSMENU);
  EXPECT_EQ(reinterpret_cast<TObject*>(SendSkinCommand(h, SKC_GETPROVIDER)), static_cast<TObject*>(sp));
  EXPECT_EQ(SendSkinCommand(h, SKC_ISSKINNED), 1);
  EXPECT_EQ(GetWndSkinData(h), sp->SkinData());
  // Messages the provider does not keep still reach the procedure it replaced.
  seen.clear();
  form.Perform(WM_USER + 7, 1, 2);
  EXPECT_EQ(seen, std::vector<UINT>{WM_USER + 7});
  // Skin notifications for the form's own code pass through unchanged.
  seen.clear();
  SendSkinCommand(h, SKC_MOVEDONE, 5);
  EXPECT_EQ(seen, std::vector<UINT>{WM_SKINCOMMAND});
  // CM_SYSFONTCHANGED is kept from the previous procedure while skinned.
  seen.clear();
  form.Perform(CM_SYSFONTCHANGED);
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(sp->DoReinit);

  // Minimise and restore animation bits hold the form's alignment meanwhile.
  ASSERT_TRUE(sp->SetFormState(FS_ANIMMINIMIZING | FS_ACTIVATED));
  EXPECT_TRUE(form.AlignDisabled());
  ASSERT_TRUE(sp->SetFormState(FS_ANIMMINIMIZING | FS_ANIMRESTORING));
  EXPECT_TRUE(form.AlignDisabled());
  ASSERT_TRUE(sp->SetFormState(0));
  EXPECT_FALSE(form.AlignDisabled());

  // The resize mode always reads standard.
  sp->SetResizeMode(rmBorder);
  EXPECT_EQ(sp->ResizeMode(), rmStandard);

  delete sp;
  EXPECT_TRUE(GetWindowLongPtrW(h, GWL_STYLE) & WS_SYSMENU);
  EXPECT_EQ(GetWndSkinData(h), nullptr);
  EXPECT_EQ(SendSkinCommand(h, SKC_GETPROVIDER), 0);
  seen.clear();
  form.Perform(CM_SYSFONTCHANGED);
  EXPECT_EQ(seen, std::vector<UINT>{CM_SYSFONTCHANGED});
  HRGN r = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetWindowRgn(h, r), ERROR);  // no region left behind
  DeleteObject(r);
}

TEST_F(ProviderTest, FreeingASkinnedFormWhoseProcedureTheProgramWrappedLeavesNothingBehind) {
  // Programs wrap a form's procedure in a closure of their own, which lives on the heap; the provider that
  // the form owns ends with the form and gives the procedure back while the form is still whole.
  for (bool wrappedFirst : {true, false}) {
    SCOPED_TRACE(wrappedFirst ? "wrapped before skinning" : "wrapped after skinning");
    auto calls = std::make_shared<int>(0);
    auto wrap = [&calls](TForm* f) {
      f->WindowProc = [old = f->WindowProc, calls, pad = std::vector<int>(8)](TMessage& m) {
        ++*calls;
        old(m);
      };
    };
    auto* form = new TForm(nullptr);
    if (wrappedFirst) wrap(form);
    Show(*form);
    auto* sp = new TsSkinProvider(form);
    if (!wrappedFirst) wrap(form);
    form->Perform(WM_USER + 3, 0, 0);
    EXPECT_TRUE(sp->SkinData()->Skinned());
    const int before = *calls;
    EXPECT_GT(before, 0);
    delete form;  // the window's last messages still pass the program's closure
    EXPECT_GT(*calls, before);
    EXPECT_EQ(calls.use_count(), 1);  // and the closure went with the form
  }
}

TEST_F(ProviderTest, RemovedSkinLeavesThePlainFrameAndTheProcedureInPlace) {
  TForm form(nullptr);
  Show(form);
  HWND h = form.Handle();
  TsSkinProvider sp(&form);
  RedrawWindow(h, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  manager->SetActive(false);
  Application->ProcessMessages();
  EXPECT_FALSE(sp.SkinData()->Skinned());
  EXPECT_TRUE(GetWindowLongPtrW(h, GWL_STYLE) & WS_SYSMENU);
  EXPECT_EQ(SendSkinCommand(h, SKC_GETPROVIDER), LRESULT(static_cast<TObject*>(&sp)));
  form.Perform(CM_SYSFONTCHANGED);
  // Back on: skinned again, the caption buttons the provider's.
  manager->SetActive(true);
  Application->ProcessMessages();
  EXPECT_TRUE(sp.SkinData()->Skinned());
  EXPECT_FALSE(GetWindowLongPtrW(h, GWL_STYLE) & WS_SYSMENU);
}

TEST_F(ProviderTest, SkinRemovalAndLoadSetTheClassBrushAndTheFormsOwnAlpha) {
  TForm form(nullptr);
  form.SetAlphaBlend(true);
  form.SetAlphaBlendValue(180);
  Show(form);
  HWND h = form.Handle();
  TsSkinProvider sp(&form);
  Application->ProcessMessages();
  auto classBrush = [&] { return HBRUSH(GetClassLongPtrW(h, GCLP_HBRBACKGROUND)); };
  // A popup's background prepared meanwhile goes with the skin.
  TPopupMenu popup(&form);
  auto* item = new TMenuItem(&popup);
  item->SetCaption("Item");
  popup.Items()->Add(item);
  TBitmap scratch;
  scratch.SetSize(10, 10);
  ASSERT_TRUE(manager->SkinableMenus()->GetMenuInfo(item, scratch.Canvas(), nullptr));
  ASSERT_GT(MenuInfoCount(), 0);
  manager->SetActive(false);
  Application->ProcessMessages();
  EXPECT_EQ(MenuInfoCount(), 0);
  EXPECT_EQ(classBrush(), GetSysColorBrush(COLOR_BTNFACE));
  BYTE alpha = 0;
  DWORD flags = 0;
  ASSERT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_LAYERED);
  GetLayeredWindowAttributes(h, nullptr, &alpha, &flags);
  EXPECT_EQ(alpha, 180);
  manager->SetActive(true);
  Application->ProcessMessages();
  EXPECT_EQ(classBrush(), manager->Brushes[0]);
  manager->SetActive(false);
  Application->ProcessMessages();
}

// A form and its popup made without an owner lie outside what the skin walks from the application; the
// skin's hooks it put on the popup's items as the popup was asked for come off with the skin all the same.
TEST_F(ProviderTest, APopupOfAFormWithoutAnOwnerLosesTheSkinsHooksWithTheSkin) {
  auto form = std::make_unique<TForm>(nullptr);
  Show(*form);
  new TsSkinProvider(form.get());
  auto popup = std::make_unique<TPopupMenu>(nullptr);
  popup->AutoPopup = false;  // the context menu's request alone, no loop
  auto* item = new TMenuItem(popup.get());
  item->SetCaption("Item");
  popup->Items()->Add(item);
  form->SetPopupMenu(popup.get());
  for (bool freed : {false, true}) {
    SCOPED_TRACE(freed ? "manager freed" : "skin off");
    if (!manager->Active()) manager->SetActive(true);
    SendMessageW(form->Handle(), WM_CONTEXTMENU, WPARAM(form->Handle()), LPARAM(-1));
    ASSERT_TRUE(item->OnAdvancedDrawItem && item->OnMeasureItem);
    if (freed) manager.reset();
    else manager->SetActive(false);
    Application->ProcessMessages();
    EXPECT_FALSE(item->OnAdvancedDrawItem);
    EXPECT_FALSE(item->OnMeasureItem);
  }
  form->SetPopupMenu(nullptr);
}

TEST_F(ProviderTest, AnOwnerThatIsNotAFormLeavesTheProviderUnattached) {
  TComponent owner(nullptr);
  TsSkinProvider sp(&owner);
  EXPECT_EQ(sp.Form, nullptr);
  ASSERT_FALSE(Headless().MessageBoxes().empty());
  EXPECT_EQ(Headless().MessageBoxes().back().Text, "TsSkinProvider component may be used with forms only!");
}

TEST_F(ProviderTest, FreeingAnInertSecondProviderLeavesTheFirstOnesFormSkinned) {
  TForm form(nullptr), master(nullptr);
  Show(form);
  HWND h = form.Handle();
  TsSkinProvider sp(&form);
  RedrawWindow(h, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  // The form glued to a master on its right.
  form.SetName("Slave");
  Show(master);
  master.SetBounds(400, 100, 300, 200);
  TsSkinProvider masterSp(&master);
  TStringList names;
  names.Add("Slave");
  masterSp.SetGluedForms(names);
  masterSp.CollectGluedForms();
  ASSERT_EQ(FormsCouples.Count(), 1u);
  HRGN r = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(h, r), ERROR);  // the skin's cut corners

  auto* second = new TsSkinProvider(&form);
  EXPECT_TRUE(second->RTEmpty);
  delete second;
  // The form is still the first provider's, skinned as it was.
  EXPECT_EQ(reinterpret_cast<TObject*>(SendSkinCommand(h, SKC_GETPROVIDER)), static_cast<TObject*>(&sp));
  EXPECT_EQ(GetWndSkinData(h), sp.SkinData());
  EXPECT_FALSE(GetWindowLongPtrW(h, GWL_STYLE) & WS_SYSMENU);  // no layer caption buttons over the skinned frame
  EXPECT_NE(GetWindowRgn(h, r), ERROR);
  const auto& forms = SkinnedForms();
  EXPECT_NE(std::find(forms.begin(), forms.end(), &form), forms.end());
  EXPECT_EQ(FormsCouples.Count(), 1u);
  EXPECT_NE(FormsCouples.Find(&form, &master), nullptr);
  DeleteObject(r);
}

TEST_F(ProviderTest, ProviderMadeForAShownFormSkinsItsControlsAtActivation) {
  TForm form(nullptr);
  Show(form);
  auto* button = new TButton(&form);
  button->SetParent(&form);
  button->SetBounds(10, 10, 80, 24);
  HWND b = button->Handle();
  ASSERT_EQ(GetWndSkinData(b), nullptr);
  // Made at run time on the form that is already up, without Loaded().
  auto* sp = new TsSkinProvider(&form);
  Activate(form);
  ASSERT_NE(sp->Adapter, nullptr);
  auto* handler = reinterpret_cast<TObject*>(SendSkinCommand(b, SKC_GETHANDLER));
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->ClassName(), "TacButtonWnd");
  delete sp;
  EXPECT_EQ(SendSkinCommand(b, SKC_GETHANDLER), 0);
}

TEST_F(ProviderTest, AFrameOnASkinnedFormGetsAFrameAdapterAtActivation) {
  auto* form = new TForm(nullptr);
  Show(*form);
  TFrame* frame = FrameWithEdit(form, 10);
  ASSERT_EQ(GetWndSkinData(frame->Handle()), nullptr);
  new TsSkinProvider(form);
  Activate(*form);
  // The frame's own adapter, whose record stands on the frame's window.
  const auto adapters = [frame] {
    std::vector<TsFrameAdapter*> found;
    for (int i = 0; i < frame->ComponentCount(); ++i)
      if (auto* a = dynamic_cast<TsFrameAdapter*>(frame->Components(i))) found.push_back(a);
    return found;
  };
  ASSERT_EQ(adapters().size(), 1u);
  EXPECT_EQ(GetWndSkinData(frame->Handle()), adapters()[0]->SkinData());
  // A second walk of the form's controls adds no second one.
  form->Perform(CM_CONTROLLISTCHANGE, WPARAM(frame), 1);
  EXPECT_EQ(adapters().size(), 1u);
  delete form;
}

// A frame whose children reach past it has its scroll bars skinned by the adapter the form's walk gives it.
TEST_F(ProviderTest, AFrameTakenAtActivationHasSkinnedScrollBars) {
  auto* form = new TForm(nullptr);
  Show(*form);
  TFrame* frame = FrameWithEdit(form, 150);
  frame->Realign();
  Application->ProcessMessages();
  ASSERT_TRUE(GetWindowLongPtrW(frame->Handle(), GWL_STYLE) & WS_VSCROLL);
  new TsSkinProvider(form);
  Activate(*form);
  ASSERT_EQ(SendSkinCommand(frame->Handle(), SKC_ISSKINNED), 1);
  EXPECT_NE(GetScrollWnd(frame->Handle()), nullptr);
  delete form;
}

// A form placed in a skinned form gets a provider of its own (at the form's activation, or as it is placed),
// ready for the skin at once: its section ("FORM" when the program's events name none) resolved and its
// system menu made.
TEST_F(ProviderTest, AFormPlacedInASkinnedFormGetsItsOwnProviderReadyAtActivation) {
  auto* form = new TForm(nullptr);
  Show(*form);
  auto* child = new TForm(form);
  child->SetParent(form);
  child->SetBorderStyle(bsSizeable);
  child->SetBounds(20, 20, 160, 100);
  child->Show();
  Application->ProcessMessages();
  ASSERT_EQ(SendSkinCommand(child->Handle(), SKC_GETPROVIDER), 0);
  new TsSkinProvider(form);
  Activate(*form);
  auto* csp = dynamic_cast<TsSkinProvider*>(
      reinterpret_cast<TObject*>(SendSkinCommand(child->Handle(), SKC_GETPROVIDER)));
  ASSERT_NE(csp, nullptr);
  EXPECT_EQ(csp->Owner(), child);
  EXPECT_EQ(csp->SkinData()->SkinSection(), "FORM");
  EXPECT_EQ(csp->SkinData()->SkinIndex, manager->GetSkinIndex("FORM"));
  EXPECT_GE(csp->SkinData()->SkinIndex, 0);
  EXPECT_NE(csp->SystemMenu, nullptr);
  // One placed while the form is skinned is ready as soon as it is placed, before anything paints it.
  auto* late = new TForm(form);
  late->SetBorderStyle(bsSizeable);
  late->SetBounds(200, 20, 160, 100);
  late->SetParent(form);
  auto* lsp = dynamic_cast<TsSkinProvider*>(
      reinterpret_cast<TObject*>(SendSkinCommand(late->Handle(), SKC_GETPROVIDER)));
  ASSERT_NE(lsp, nullptr);
  EXPECT_EQ(lsp->SkinData()->SkinIndex, manager->GetSkinIndex("FORM"));
  EXPECT_NE(lsp->SystemMenu, nullptr);
  delete form;
}

// A form docked or floated anew (the framework's float notice): its scroll bars get their handler afresh and
// its frame is painted again for its new place.
TEST_F(ProviderTest, FloatedFormRebuildsItsSkin) {
  TForm form(nullptr);
  TsSkinProvider* sp = ShowSkinned(form);
  const int y = SysBorderWidthNoEx(form.Handle(), nullptr, true) + sp->CaptionHeight(true) / 2;
  const int x = form.Width() - sp->ButtonsWidth() - 20;
  ASSERT_EQ(At(form, x, y), ColorToRGB(kTitleColor));
  // Something else painted over the title meanwhile.
  HDC dc = GetWindowDC(form.Handle());
  RECT band{0, 0, form.Width(), y + 2};
  FillRect(dc, &band, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  ReleaseDC(form.Handle(), dc);
  ASSERT_NE(At(form, x, y), ColorToRGB(kTitleColor));
  form.Perform(CM_FLOAT, 0, 0);
  Application->ProcessMessages();
  EXPECT_NE(sp->ListSW, nullptr);
  EXPECT_EQ(At(form, x, y), ColorToRGB(kTitleColor));
}

namespace {
// A message box's form: laid out at 100 percent whatever the manager's scale.
struct TMessageForm : TForm {
  using TForm::TForm;
};
}  // namespace

TEST_F(ProviderTest, MessageBoxFormTakesTheManagersScaleWhenShown) {
  manager->Options.SetScaleMode(sm150);
  for (bool message : {false, true}) {
    SCOPED_TRACE(message ? "message form" : "other form");
    std::unique_ptr<TForm> f(message ? new TMessageForm(nullptr) : new TForm(nullptr));
    f->SetBorderStyle(bsDialog);
    f->SetBounds(100, 100, 300, 200);
    new TsSkinProvider(f.get());
    f->Show();
    Application->ProcessMessages();
    EXPECT_EQ(f->Width(), message ? 450 : 300);
  }
  manager->Options.SetScaleMode(smOldMode);
}

TEST_F(ProviderTest, FormEmbeddedInAControlWaitsWhileThatControlIsUpdating) {
  TForm host(nullptr);
  Show(host);
  auto* panel = new TPanel(&host);
  panel->SetParent(&host);
  panel->SetBounds(10, 10, 200, 150);
  // The panel's skin record answers whether a child may paint.
  TsCommonData panelData(panel, true);
  TWndMethod old = panel->WindowProc;
  panel->WindowProc = [&panelData, old](TMessage& m) {
    if (!HandleCommonMessage(m, &panelData)) old(m);
  };
  panelData.WndProc = panel->WindowProc;
  panelData.InitCommonProp();
  panelData.Loaded(false);
  panelData.PrepareCacheBmp();
  panelData.BGChanged = false;

  TForm inner(nullptr);
  inner.SetBorderStyle(bsNone);
  inner.SetParent(panel);
  inner.SetBounds(0, 0, 100, 80);
  auto* sp = new TsSkinProvider(&inner);
  inner.Show();
  Application->ProcessMessages();
  TsCommonData* data = sp->SkinData();
  for (bool updating : {true, false}) {
    panelData.FUpdating = updating;
    EXPECT_EQ(data->GetUpdating(), updating) << updating;
  }
  // A panel whose image is not there yet holds the form back too.
  panelData.FCacheBmp->SetSize(0, 0);
  EXPECT_TRUE(data->GetUpdating());
  panel->WindowProc = old;
}
