#pragma once
// A skinned MDI form (640 x 480, a "File" menu) with three skinned children
// under the "framed" test skin.

#include <string>
#include <vector>

#include "platform/vcl/Menus.h"
#include "tests/skin_forms/FramedFormSkin.h"

namespace mdiform {

constexpr TColor kMDIArea = 0x3C6E28;  // the "MDIAREA" section behind the children

// A form skin with sections for the MDI form's client area and client window.
inline skintest::SkinFiles WithMdiSections(skintest::SkinFiles Skin) {
  Skin.options.Section("MDIAREA").Key("COLOR", long(kMDIArea)).Key("HOTCOLOR", long(kMDIArea));
  // The client window's handler takes this section: with it, the client's bars are the skin's.
  Skin.options.Section("CHECKBOX").Key("COLOR", long(kFormColor)).Key("HOTCOLOR", long(kFormColor));
  return Skin;
}

class MdiFormSkinTest : public FormSkinTest {
 protected:
  void SetUp() override {
    FormSkinTest::SetUp();
    WithMdiSections(FramedFormSkin()).WriteFolder(dir.Path() + "FramedMdi");
    manager->SetSkinName("FramedMdi");
    Application->CreateForm(main);
    main->SetFormStyle(fsMDIForm);
    auto* menu = new TMainMenu(main);
    auto* file = new TMenuItem(menu);
    file->SetCaption("&File");
    menu->Items()->Add(file);
    main->SetMenu(menu);
    Show(*main, bsSizeable, 640, 480);
    sp = new TsSkinProvider(main);
    for (int i = 0; i < 3; ++i) {
      auto* f = new TForm(Application);
      f->SetFormStyle(fsMDIChild);
      f->SetCaption("Child " + std::to_string(i));
      f->SetBounds(10 * i, 10 * i, 220, 160);
      f->Show();
      kids.push_back(f);
      kidProviders.push_back(new TsSkinProvider(f));
    }
    Application->ProcessMessages();
  }
  void TearDown() override {
    for (TForm* f : kids) delete f;
    delete main;
    FormSkinTest::TearDown();
  }
  void Repaint() {
    RedrawWindow(main->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Application->ProcessMessages();
  }

  TForm* main = nullptr;
  TsSkinProvider* sp = nullptr;
  std::vector<TForm*> kids;
  std::vector<TsSkinProvider*> kidProviders;
};

}  // namespace mdiform
using namespace mdiform;
