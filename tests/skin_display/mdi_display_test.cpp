// A skinned MDI form on a real X server: three skinned children in its
// skinned client window, then one of them maximised with its buttons in the
// form's menu line, then restored; the X window shows what the layer painted.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/vcl/Menus.h"
#include "skin/core/sCommonData.h"
#include "skin/core/sMessages.h"
#include "skin/forms/sSkinProvider.h"
#include "tests/skin_display/DisplayFixture.h"

namespace {

class MdiDisplayTest : public XDisplayTest {
 protected:
  void SetUp() override {
    XDisplayTest::SetUp();
    if (!x_) return;
    manager = MakeOwnSkinManager();
    ASSERT_TRUE(manager->CommonSkinData.Active);
  }
  void TearDown() override {
    for (TForm* f : kids) delete f;
    kids.clear();
    delete std::exchange(frame, nullptr);
    manager.reset();
    XDisplayTest::TearDown();
  }
  std::unique_ptr<TsSkinManager> manager;
  TForm* frame = nullptr;
  std::vector<TForm*> kids;
};

}  // namespace

TEST_F(MdiDisplayTest, FrameWithAMaximisedChildReachesTheXWindow) {
  Application->CreateForm(frame);
  frame->SetFormStyle(fsMDIForm);
  frame->SetBounds(60, 40, 640, 460);
  frame->SetCaption("Tarnwick MDI frame");
  auto* menu = new TMainMenu(frame);
  for (const char* caption : {"&File", "&Window"}) {
    auto* item = new TMenuItem(frame);
    item->SetCaption(caption);
    menu->Items()->Add(item);
  }
  frame->SetMenu(menu);
  auto* sp = new TsSkinProvider(frame);
  frame->Show();
  SetActiveWindow(frame->Handle());
  for (int i = 0; i < 3; ++i) {
    auto* f = new TForm(Application);
    f->SetFormStyle(fsMDIChild);
    f->SetCaption("Document " + std::to_string(i + 1));
    f->SetBounds(20 + 30 * i, 20 + 30 * i, 260, 180);
    new TsSkinProvider(f);
    f->Show();
    kids.push_back(f);
  }
  Settle();
  ASSERT_EQ(SendSkinCommand(frame->Handle(), SKC_ISSKINNED), 1);
  ASSERT_TRUE(IsWindowSkinned(frame->ClientHandle()));
  ExpectShowsItsSurface(frame->Handle(), "mdi_children");

  kids[1]->SetWindowState(wsMaximized);
  Settle();
  ASSERT_TRUE(MDIChildMaximizedWithMenu(sp));
  ExpectShowsItsSurface(frame->Handle(), "mdi_maximised");
  EXPECT_EQ(KeyColourPixels(frame->Handle()), 0);

  kids[1]->SetWindowState(wsNormal);
  Settle();
  EXPECT_FALSE(MDIChildMaximizedWithMenu(sp));
  ExpectShowsItsSurface(frame->Handle(), "mdi_restored");
}
