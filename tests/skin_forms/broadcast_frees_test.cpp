// The manager tells every form of a change of its skin (switched off by a button's click or by the
// property, switched on, another skin, the skin's name cleared, another scale) and of a new skin folder, and what
// it tells runs the program's code: a form's OnResize or OnPaint, an open popup's OnClose (the popup closes when
// the skin goes), a program's window procedure on a control that follows the skin's changes (told while the forms
// are frozen) or on a control registered for the skin list (told as the list is read again).
// That code may free the form's provider, the manager, another form (one the broadcast told already,
// or one it has yet to tell), or the form itself. Each row runs one change whose handler frees one of
// them; every row has a process of its own (tests/skin_forms/CMakeLists.txt), so that a use of freed
// memory ends that row alone under the address sanitizer.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "skin/core/acSkinList.h"
#include "skin/core/sMessages.h"
#include "skin/forms/sPopupController.h"
#include "tests/skin_forms/FramedFormSkin.h"
#include "tests/support/NamedEnum.h"

namespace {

TW_NAMED_ENUM(Change, SkinOffClick, SkinOff, SkinOn, OtherSkin, NameCleared, Scale, SkinFolder);
TW_NAMED_ENUM(Handler, Resize, Paint, PopupClose, Procedure);
TW_NAMED_ENUM(Gone, Provider, Manager, EarlierForm, LaterForm, OwnForm);

struct BroadcastRow {
  Change change;
  Handler handler;
  Gone gone;
};

std::vector<BroadcastRow> BroadcastRows() {
  std::vector<BroadcastRow> rows;
  const Gone all[] = {Gone::Provider, Gone::Manager, Gone::EarlierForm, Gone::LaterForm, Gone::OwnForm};
  // A form's frame changes size only when the skin goes; it repaints at every change.
  for (Change c : {Change::SkinOffClick, Change::SkinOff, Change::NameCleared})
    for (Gone g : all) rows.push_back({c, Handler::Resize, g});
  for (Change c : {Change::SkinOffClick, Change::SkinOff, Change::SkinOn, Change::OtherSkin, Change::NameCleared})
    for (Gone g : all) rows.push_back({c, Handler::Paint, g});
  // A new scale sizes every form. (A provider or manager freed in the middle leaves forms frozen, and a form's
  // paint as its provider freezes it is not watched yet: no rows for them.)
  for (Gone g : {Gone::EarlierForm, Gone::LaterForm, Gone::OwnForm}) rows.push_back({Change::Scale, Handler::Resize, g});
  // An open popup closes only when the skin goes.
  for (Change c : {Change::SkinOffClick, Change::SkinOff, Change::NameCleared})
    for (Gone g : all) rows.push_back({c, Handler::PopupClose, g});
  // A new skin is told to the controls while the forms are frozen for the change.
  for (Change c : {Change::SkinOn, Change::OtherSkin})
    for (Gone g : all) rows.push_back({c, Handler::Procedure, g});
  // A new skin folder is told to the controls registered for the skin list.
  rows.push_back({Change::SkinFolder, Handler::Procedure, Gone::Manager});
  return rows;
}

class BroadcastFreesTest : public FormSkinTest, public testing::WithParamInterface<BroadcastRow> {
 protected:
  // Three skinned forms in the order they were skinned; the middle one's handler runs.
  std::array<TForm*, 3> forms{};
  std::array<TsSkinProvider*, 3> providers{};
  TForm* popup = nullptr;  // owned by the application, reached by its walk over its forms
  int runs = 0;

  void TearDown() override {
    FreePopupController();
    delete popup;
    for (TForm*& f : forms) delete std::exchange(f, nullptr);
    FormSkinTest::TearDown();
  }

  void FreeForm(int I) {
    providers[size_t(I)] = nullptr;
    delete std::exchange(forms[size_t(I)], nullptr);
  }

  // What the row's handler frees, the first time it runs.
  void Free() {
    if (runs++ > 0) return;
    switch (GetParam().gone) {
      case Gone::Provider: delete std::exchange(providers[1], nullptr); break;
      case Gone::Manager: manager.reset(); break;
      case Gone::EarlierForm: FreeForm(0); break;
      case Gone::LaterForm: FreeForm(2); break;
      case Gone::OwnForm:
        if (GetParam().handler == Handler::PopupClose)
          delete std::exchange(popup, nullptr);
        else
          FreeForm(1);
        break;
    }
  }

  void OtherSkinFolder() {
    skintest::SkinFiles other = framedform::FramedFormSkin();
    for (auto& [name, keys] : other.options.sections)  // another title colour
      if (name == "FORMTITLE")
        for (auto& [key, value] : keys)
          if (key == "COLOR" || key == "HOTCOLOR") value = std::to_string(0x206020);
    other.WriteFolder(dir.Path() + "Other");
  }

  void Apply(Change C) {
    switch (C) {
      case Change::SkinOffClick: {
        // The "skin off" button on the first form.
        auto* button = new TButton(forms[0]);
        button->SetParent(forms[0]);
        button->SetBounds(20, 20, 100, 28);
        button->SetCaption("Skin off");
        button->OnClick = [this](TObject*) { manager->SetActive(false); };
        Application->ProcessMessages();
        ClickControlAt(button, TPoint(50, 14));
        break;
      }
      case Change::SkinOff: manager->SetActive(false); break;
      case Change::SkinOn: manager->SetActive(true); break;
      case Change::OtherSkin: manager->SetSkinName("Other"); break;
      case Change::NameCleared: manager->SetSkinName(""); break;
      case Change::Scale: manager->Options.SetScaleMode(sm150); break;
      case Change::SkinFolder: manager->SetSkinDirectory(dir.Path() + "Other"); break;
    }
    Application->ProcessMessages();
  }
};

TEST_P(BroadcastFreesTest, TheBroadcastGoesOnWithWhatIsLeft) {
  const BroadcastRow row = GetParam();
  OtherSkinFolder();
  for (size_t i = 0; i < forms.size(); ++i) {
    forms[i] = new TForm(nullptr);
    providers[i] = ShowSkinned(*forms[i]);
    forms[i]->SetBounds(100 + 320 * int(i), 100, 300, 200);
    ASSERT_EQ(SendSkinCommand(forms[i]->Handle(), SKC_ISSKINNED), 1);
  }
  Application->ProcessMessages();
  if (row.change == Change::SkinOn) {
    manager->SetActive(false);
    Application->ProcessMessages();
  }
  switch (row.handler) {
    case Handler::Resize: forms[1]->OnResize = [this](TObject*) { Free(); }; break;
    case Handler::Paint: forms[1]->OnPaint = [this](TObject*) { Free(); }; break;
    case Handler::Procedure: {
      auto* panel = new TPanel(forms[1]);
      panel->SetParent(forms[1]);
      panel->SetBounds(10, 80, 120, 24);
      const bool list = row.change == Change::SkinFolder;
      if (list) {
        ASSERT_TRUE(manager->SkinListController().AddControl(panel));
      }
      const TWndMethod own = panel->WindowProc;
      panel->WindowProc = [this, own, list](TMessage& M) {
        own(M);
        if (M.Msg == WM_SKINCOMMAND && SkinCommandOf(M) == (list ? SKC_SKINLISTCHANGED : SKC_SKINCHANGED)) Free();
      };
      break;
    }
    case Handler::PopupClose: {
      auto* panel = new TPanel(forms[1]);
      panel->SetParent(forms[1]);
      panel->SetBounds(10, 80, 120, 24);
      popup = new TForm(Application);
      popup->SetBorderStyle(bsNone);
      popup->SetBounds(0, 0, 150, 100);
      popup->OnClose = [this](TObject*, TCloseAction&) { Free(); };
      PopupController()->ShowForm(popup, panel);
      Application->ProcessMessages();
      ASSERT_TRUE(IsWindowVisible(popup->Handle()));
      break;
    }
  }
  Apply(row.change);
  ASSERT_GE(runs, 1) << "the change never ran the handler";

  // Every form left heard of the change: skinned exactly when a manager is left with its skin on.
  const bool skinned =
      manager && (row.change == Change::SkinOn || row.change == Change::OtherSkin || row.change == Change::Scale);
  for (size_t i = 0; i < forms.size(); ++i) {
    if (!forms[i]) continue;
    forms[i]->OnResize = nullptr;
    forms[i]->OnPaint = nullptr;
    // Still shown: the change let go of the forms it froze, whatever it freed.
    EXPECT_TRUE(IsWindowVisible(forms[i]->Handle())) << "form " << i;
    if (providers[i]) {
      EXPECT_EQ(providers[i]->SkinData()->Skinned(), skinned) << "form " << i;
    }
    forms[i]->SetBounds(140 + 320 * int(i), 140, 280, 180);
    RedrawWindow(forms[i]->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  }
  Application->ProcessMessages();
  // The manager left switches its skin on and off again, over the forms left.
  if (manager) {
    manager->SetSkinName("Framed");
    manager->SetActive(true);
    Application->ProcessMessages();
    for (size_t i = 0; i < forms.size(); ++i)
      if (providers[i]) {
        EXPECT_TRUE(providers[i]->SkinData()->Skinned()) << "form " << i;
      }
    manager->SetActive(false);
    Application->ProcessMessages();
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, BroadcastFreesTest, testing::ValuesIn(BroadcastRows()),
                         [](const testing::TestParamInfo<BroadcastRow>& info) {
                           return std::string(Name(info.param.change)) + Name(info.param.handler) + "Frees" +
                                  Name(info.param.gone);
                         });

}  // namespace
