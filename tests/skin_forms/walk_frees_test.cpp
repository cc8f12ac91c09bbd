// Walks over lists of forms whose steps run the program's code, which frees forms of the same list:
// the manager's skin change tells every form of the application. Each row has a process of its own
// (tests/skin_forms/CMakeLists.txt), so that a use of freed memory ends that row alone under the
// address sanitizer.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>

#include "skin/core/sMessages.h"
#include "tests/skin_forms/FramedFormSkin.h"

namespace {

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
