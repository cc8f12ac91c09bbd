// The alpha hints' events whose handler frees what the hint runs for: the hint asked for (the application's,
// one shown by code for a control, one painted again), measured, painted or hidden (by the application, by its
// own timer), and the code of the frame a hint shows (its OnResize as the hint window takes it in and shows it). Each row's handler frees, the first time it runs, the hints component, the skin manager, the
// hint's control or its form, or switches the skin off; the hints are painted from the skin's hint section.
// Every row has a process of its own (CMakeLists.txt), so that a use of freed memory ends that row alone under
// the address sanitizer.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "skin/core/sSkinManager.h"
#include "tests/skin_controls/HintFixture.h"
#include "tests/skin_core/SkinFiles.h"
#include "tests/skin_core/SkinFixtures.h"
#include "tests/support/NamedEnum.h"

// Named: the suite shares a unity unit with the other tests of this folder.
namespace hintfrees {

TW_NAMED_ENUM(Event,
  AppShow,      // OnShowHint for the application's hint
  CodeShow,     // OnShowHint for a hint shown by code for a control
  Repaint,      // OnShowHint as a hint shown is painted again
  Measure,      // OnMeasure as the application's hint is measured
  Paint,        // OnPaint as the application's hint is painted
  AppHide,      // OnHideHint as the application takes its hint down
  TimedHide,    // OnHideHint as a hint shown by code goes at its time
  FrameResize,  // the OnResize of the frame OnShowHint gave, as the hint's window places and shows it
);
TW_NAMED_ENUM(Frees, Hints, Manager, Control, Form, SkinOff);

struct Row {
  Event event;
  Frees frees;
};

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (Event e : {Event::AppShow, Event::CodeShow, Event::Repaint, Event::Measure, Event::Paint, Event::AppHide,
                  Event::TimedHide, Event::FrameResize})
    for (Frees f : {Frees::Hints, Frees::Manager, Frees::Control, Frees::Form, Frees::SkinOff}) rows.push_back({e, f});
  return rows;
}

class HintFreesTest : public HintTest, public testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    HintTest::SetUp();
    skintest::SkinFiles skin = skintest::FlatSkin();
    skin.options.Section("HINT").Key("COLOR", 0x30A0E0).Key("FONTCOLOR", 0x000080);
    skin.WriteFolder(dir.Path() + "Flat");
    manager = std::make_unique<TsSkinManager>(nullptr);
    manager->SetSkinDirectory(dir.Path());
    manager->SetSkinName("Flat");
    form = new TForm(nullptr);
    panel = HintedPanel(*form);
    hints = new TsAlphaHints(nullptr);
    hints->Loaded();
    hints->Animated = false;
    hints->SetUseSkinData(true);
    hints->SetAutoAlignment(true);
  }
  void TearDown() override {
    Application->CancelHint();
    delete hints;
    delete form;
    manager.reset();
    HintTest::TearDown();
  }

  // What the row's handler frees, the first time it runs.
  void Free() {
    if (runs++ > 0) return;
    switch (GetParam().frees) {
      case Frees::Hints: delete std::exchange(hints, nullptr); break;
      case Frees::Manager: manager.reset(); break;
      case Frees::Control: delete std::exchange(panel, nullptr); break;
      case Frees::Form:
        panel = nullptr;
        delete std::exchange(form, nullptr);
        break;
      case Frees::SkinOff: manager->SetActive(false); break;
    }
  }

  skintest::TempFolder dir;
  std::unique_ptr<TsSkinManager> manager;
  TForm* form = nullptr;
  TPanel* panel = nullptr;
  TsAlphaHints* hints = nullptr;
  int runs = 0;
};

TEST_P(HintFreesTest, AHandlerFreeingWhatTheHintRunsForLeavesTheRestWorking) {
  const Row row = GetParam();
  ASSERT_TRUE(hints->Skinned());
  InjectMouseMove(80, 60);
  Application->ProcessMessages();
  const auto show = [this] { return [this](String&, bool&, THintInfo&, TFrame*&) { Free(); }; };
  switch (row.event) {
    case Event::AppShow:
      hints->OnShowHint = show();
      Application->ActivateHint(panel);
      break;
    case Event::CodeShow:
      hints->OnShowHint = show();
      hints->ShowHint(panel, "For a control", 0);
      break;
    case Event::Repaint:
      hints->ShowHint(panel, "For a control", 0);
      ASSERT_TRUE(hints->HintShowing);
      hints->OnShowHint = show();
      hints->RepaintHint();
      break;
    case Event::Measure:
      hints->OnMeasure = [this](const String&, const THintInfo&, int&, int&) { Free(); };
      Application->ActivateHint(panel);
      break;
    case Event::Paint:
      hints->OnPaint = [this](const String&, const THintInfo&, TRect, TBitmap*, bool&) { Free(); };
      Application->ActivateHint(panel);
      break;
    case Event::AppHide:
      hints->OnHideHint = [this](TObject*) { Free(); };
      Application->ActivateHint(panel);
      ASSERT_TRUE(hints->AnimWindow);
      Application->CancelHint();
      break;
    case Event::TimedHide:
      hints->OnHideHint = [this](TObject*) { Free(); };
      hints->ShowHint(panel, "For a while", 100);
      ASSERT_TRUE(hints->HintWindow);
      break;
    case Event::FrameResize:
      hints->OnShowHint = [this](String&, bool&, THintInfo&, TFrame*& frame) {
        frame = new TFrame(nullptr);
        frame->SetBounds(0, 0, 60, 30);
        frame->OnResize = [this](TObject*) { Free(); };
      };
      Application->ActivateHint(panel);
      break;
  }
  Run(500);
  // The application asks again for the hint of the control the mouse stays on.
  EXPECT_GE(runs, 1);
  if (!hints || !panel) return;
  // The hints go on: the next one is shown, painted plainly when the skin went.
  hints->OnShowHint = nullptr;
  hints->OnMeasure = nullptr;
  hints->OnPaint = nullptr;
  hints->OnHideHint = nullptr;
  hints->HideAll();
  hints->ShowHint(panel, "Again", 0);
  EXPECT_TRUE(hints->AnimWindow);
  Run(100);
}

std::string RowName(const testing::TestParamInfo<Row>& Info) {
  return std::string(Name(Info.param.event)) + "Frees" + Name(Info.param.frees);
}

INSTANTIATE_TEST_SUITE_P(Rows, HintFreesTest, testing::ValuesIn(Rows()), RowName);

}  // namespace hintfrees
