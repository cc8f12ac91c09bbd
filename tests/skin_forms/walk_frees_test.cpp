// Walks over lists of forms whose steps run the program's code, which frees or unglues forms of the
// same list: a master moved by the program places its glued forms, and the manager's skin change tells
// every form of the application. Each row has a process of its own (tests/skin_forms/CMakeLists.txt),
// so that a use of freed memory ends that row alone under the address sanitizer.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "skin/core/sMessages.h"
#include "tests/skin_forms/FramedFormSkin.h"
#include "tests/support/NamedEnum.h"

namespace {

// ---- Glued forms ----

// What the first slave's procedure does as it is placed.
TW_NAMED_ENUM(AsPlaced, FreesMaster, FreesSecondSlave, UngluesSecondSlave);

class GluedMoveFreesTest : public FormSkinTest, public testing::WithParamInterface<AsPlaced> {
 protected:
  std::unique_ptr<TForm> master, first, second;

  void TearDown() override {
    second.reset();
    first.reset();
    master.reset();
    FormSkinTest::TearDown();
  }
  TsSkinProvider* Make(std::unique_ptr<TForm>& Form, const char* Name, int X, int Y) {
    Form = std::make_unique<TForm>(nullptr);
    Form->SetName(Name);
    Show(*Form);
    Form->SetBounds(X, Y, 300, 200);
    auto* sp = new TsSkinProvider(Form.get());
    Application->ProcessMessages();
    return sp;
  }
  static TPoint At(TForm& Form) {
    RECT r;
    GetWindowRect(Form.Handle(), &r);
    return TPoint(r.left, r.top);
  }
};

TEST_P(GluedMoveFreesTest, TheMoveGoesOnWithWhatIsLeft) {
  const AsPlaced row = GetParam();
  TsSkinProvider* sp = Make(master, "Master", 100, 100);
  Make(first, "First", 400, 150);                            // on the master's right edge
  TsSkinProvider* secondSp = Make(second, "Second", 150, 300);  // on its bottom edge
  TStringList names;
  names.Add("First");
  names.Add("Second");
  sp->SetGluedForms(names);
  sp->CollectGluedForms();
  ASSERT_EQ(FormsCouples.Count(), 2u);

  bool done = false;
  TWndMethod proc = first->WindowProc;
  first->WindowProc = [&, proc](TMessage& M) {
    proc(M);
    if (M.Msg != WM_MOVE || done) return;
    done = true;
    switch (row) {
      case AsPlaced::FreesMaster: master.reset(); break;
      case AsPlaced::FreesSecondSlave: second.reset(); break;
      case AsPlaced::UngluesSecondSlave:
        // Moved by itself with snapping on, a slave lets go of its master.
        secondSp->ScreenSnap = true;
        second->SetBounds(900, 600, 300, 200);
        break;
    }
  };
  master->SetBounds(160, 130, 300, 200);
  Application->ProcessMessages();
  ASSERT_TRUE(done);

  EXPECT_EQ(At(*first), TPoint(460, 180));
  switch (row) {
    case AsPlaced::FreesMaster:
      EXPECT_EQ(FormsCouples.Count(), 0u);
      EXPECT_EQ(At(*second), TPoint(150, 300));  // its master went before its turn
      break;
    case AsPlaced::FreesSecondSlave: EXPECT_EQ(FormsCouples.Count(), 1u); break;
    case AsPlaced::UngluesSecondSlave:
      EXPECT_EQ(FormsCouples.Count(), 1u);
      EXPECT_EQ(At(*second), TPoint(900, 600));  // stays where it went
      break;
  }
  // The couples left still carry the slave along.
  if (master) {
    master->SetBounds(100, 100, 300, 200);
    EXPECT_EQ(At(*first), TPoint(400, 150));
  }
}

std::string RowName(const testing::TestParamInfo<AsPlaced>& Info) {
  return Name(Info.param);
}

INSTANTIATE_TEST_SUITE_P(Rows, GluedMoveFreesTest,
                         testing::ValuesIn(kAllAsPlaced), RowName);

// ---- The application's forms ----

// Four forms of the application without providers, made in this order; as one of them hears the
// skin go, the program's procedure on it frees one of the four.
struct AppFormsRow {
  const char* name;
  int teller, freed;
};

class ApplicationFormsBroadcastTest : public FormSkinTest, public testing::WithParamInterface<AppFormsRow> {
 protected:
  std::array<TForm*, 4> forms{};
  std::array<int, 4> told{};

  void TearDown() override {
    for (TForm*& f : forms) delete std::exchange(f, nullptr);
    FormSkinTest::TearDown();
  }
};

TEST_P(ApplicationFormsBroadcastTest, EveryFormLeftIsToldOnce) {
  const AppFormsRow row = GetParam();
  for (size_t i = 0; i < forms.size(); ++i) {
    forms[i] = new TForm(Application);
    Show(*forms[i]);
    forms[i]->SetBounds(100 + 200 * int(i), 100, 180, 120);
    ASSERT_FALSE(IsWindowSkinned(forms[i]->Handle()));
    TWndMethod proc = forms[i]->WindowProc;
    forms[i]->WindowProc = [this, i, proc](TMessage& M) {
      const bool removed = M.Msg == WM_SKINCOMMAND && SkinCommandOf(M) == SKC_SKINREMOVED;
      if (removed) ++told[i];
      proc(M);
      if (removed && int(i) == GetParam().teller && told[i] == 1)
        delete std::exchange(forms[size_t(GetParam().freed)], nullptr);
    };
  }
  Application->ProcessMessages();
  manager->SetActive(false);
  Application->ProcessMessages();
  ASSERT_EQ(forms[size_t(row.freed)], nullptr);
  for (size_t i = 0; i < forms.size(); ++i) {
    if (forms[i]) {
      EXPECT_EQ(told[i], 1) << "form " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ApplicationFormsBroadcastTest,
                         testing::Values(AppFormsRow{"ThirdFreesFirst", 2, 0}, AppFormsRow{"ThirdFreesSecond", 2, 1},
                                         AppFormsRow{"SecondFreesLast", 1, 3}, AppFormsRow{"ThirdFreesItself", 2, 2}),
                         [](const testing::TestParamInfo<AppFormsRow>& info) { return std::string(info.param.name); });

}  // namespace
