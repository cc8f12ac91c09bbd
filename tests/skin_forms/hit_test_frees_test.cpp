// The program's hit test of a skinned form's extended borders (the provider's OnExtHitTest), run as the mouse
// comes onto the border window (the cursor's shape), as a press there reaches the border window and, handed
// on, the form, and as a right press does. Each row's handler frees, at the hit test the row names,
// the form's skin provider, the skin manager, the form, or switches the skin off. A double click on the border
// window's side edge spans the form over the work area: the form's OnResize frees the provider or the form.
// Every row has a process of its own (CMakeLists.txt), so that a use of freed memory ends that row alone under the address sanitizer.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "skin/core/acStartup.h"
#include "tests/skin_forms/FramedFormSkin.h"
#include "tests/support/NamedEnum.h"

// Named: the suite shares a unity unit with the other tables of this folder.
namespace hittestfrees {

TW_NAMED_ENUM(Gesture,
  Move,        // the mouse onto the caption: the cursor's shape asks the hit test
  Press,       // a press on the caption: the border window's own hit test of the press
  PressForm,   // the same press handed to the form, whose provider resolves its code
  RightPress,  // a right press on the caption
  SideDoubleClick,  // a double click on the right edge: the form's OnResize as it spans the work area
);
TW_NAMED_ENUM(Frees, Provider, Manager, Form, SkinOff);

struct Row {
  Gesture gesture;
  Frees frees;
};

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (Gesture g : {Gesture::Move, Gesture::Press, Gesture::PressForm, Gesture::RightPress})
    for (Frees f : {Frees::Provider, Frees::Manager, Frees::Form, Frees::SkinOff}) rows.push_back({g, f});
  for (Frees f : {Frees::Provider, Frees::Form}) rows.push_back({Gesture::SideDoubleClick, f});
  return rows;
}

class ExtHitTestFreesTest : public FormSkinTest, public testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    SystemBindings.UpdateLayeredWindow = reinterpret_cast<void*>(&UpdateLayeredWindow);
    SetUpSkin(framedform::ExBorderSkin());
    manager->SetExtendedBorders(true);
  }
  void TearDown() override {
    delete form;
    FormSkinTest::TearDown();
    SystemBindings.UpdateLayeredWindow = nullptr;
  }

  // The row's hit test frees what it says; the others count.
  void HitTest(int Call) {
    if (Call == freeAt) Free();
  }
  void Free() {
    switch (GetParam().frees) {
      case Frees::Provider: delete std::exchange(provider, nullptr); break;
      case Frees::Manager: manager.reset(); break;
      case Frees::Form:
        provider = nullptr;
        delete std::exchange(form, nullptr);
        break;
      case Frees::SkinOff: manager->SetActive(false); break;
    }
  }

  TForm* form = nullptr;
  TsSkinProvider* provider = nullptr;
  int calls = 0;
  int freeAt = 0;  // the hit test that frees (1 the first)
};

TEST_P(ExtHitTestFreesTest, AHandlerFreeingWhatTheHitTestRunsForLeavesTheRestWorking) {
  const Row row = GetParam();
  form = new TForm(nullptr);
  form->SetBorderIcons({biSystemMenu, biMinimize, biMaximize});
  Show(*form, bsSizeable, 300, 200);
  provider = new TsSkinProvider(form);
  Application->ProcessMessages();
  ASSERT_TRUE(provider->BorderForm && provider->BorderForm->AForm);
  RECT br;
  GetWindowRect(provider->BorderForm->AForm->Handle(), &br);
  RECT fr;
  GetWindowRect(form->Handle(), &fr);
  // On the caption, clear of the title buttons.
  const TPoint at(fr.left + 60, br.top + framedform::kExShadow + 5);
  TMessage probe = MakeMessage(WM_NCHITTEST, 0, MAKELPARAM(at.X, at.Y));
  ASSERT_EQ(provider->BorderForm->Ex_WMNCHitTest(probe), HTCAPTION);

  // The hit tests of each gesture, in the order they come: the row frees at the one it names.
  if (row.gesture != Gesture::Move) {
    InjectMouseMove(at.X, at.Y);
    Application->ProcessMessages();
  }
  if (row.gesture == Gesture::SideDoubleClick) {
    // The right edge, halfway down the form: two quick clicks, queued for the layer's size loop each press starts.
    const TPoint edge(br.right - framedform::kExShadow + 2, fr.top + 100);
    TMessage edgeProbe = MakeMessage(WM_NCHITTEST, 0, MAKELPARAM(edge.X, edge.Y));
    ASSERT_EQ(provider->BorderForm->Ex_WMNCHitTest(edgeProbe), HTRIGHT);
    form->OnResize = [this](TObject*) {
      if (++calls == 1) Free();
    };
    Headless().AdvanceClock(1000);  // the first press starts a new click
    for (int i = 0; i < 2; ++i)
      for (bool down : {true, false})
        Headless().QueueInput([down, edge] { InjectMouseButton(TMouseButton::Left, down, edge.X, edge.Y); });
    MSG m;
    while (Headless().QueuedInput() > 0 || PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) Application->ProcessMessages();
    Run(200);
    EXPECT_GE(calls, 1) << "the double click never sized the form";
    if (!form) return;
    form->OnResize = nullptr;
    RedrawWindow(form->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    Application->ProcessMessages();
    EXPECT_TRUE(IsWindowVisible(form->Handle()));
    return;
  }
  provider->OnExtHitTest = [this](TMessage&) { HitTest(++calls); };
  switch (row.gesture) {
    case Gesture::Move: freeAt = 1; break;
    case Gesture::Press: freeAt = 2; break;
    case Gesture::PressForm: freeAt = 3; break;
    case Gesture::RightPress: freeAt = 2; break;
    case Gesture::SideDoubleClick: break;
  }
  if (row.gesture == Gesture::Move) {
    InjectMouseMove(at.X, at.Y);
    Application->ProcessMessages();
  } else {
    // Queued: a press on the caption starts the layer's move loop, which takes the release from the queue.
    const TMouseButton b = row.gesture == Gesture::RightPress ? TMouseButton::Right : TMouseButton::Left;
    for (bool down : {true, false}) Headless().QueueInput([b, down, at] { InjectMouseButton(b, down, at.X, at.Y); });
    MSG m;
    while (Headless().QueuedInput() > 0 || PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) Application->ProcessMessages();
  }
  Run(200);
  EXPECT_GE(calls, freeAt) << "the hit test the row frees at never came";
  if (!form) return;
  // The form goes on: it repaints, skinned or plain, and takes the mouse.
  if (provider) provider->OnExtHitTest = nullptr;
  RedrawWindow(form->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  InjectMouseMove(fr.left + 100, fr.top + 100);
  Application->ProcessMessages();
  EXPECT_TRUE(IsWindowVisible(form->Handle()));
}

std::string RowName(const testing::TestParamInfo<Row>& Info) {
  return std::string(Name(Info.param.gesture)) + "Frees" + Name(Info.param.frees);
}

INSTANTIATE_TEST_SUITE_P(Rows, ExtHitTestFreesTest, testing::ValuesIn(Rows()), RowName);

}  // namespace hittestfrees
