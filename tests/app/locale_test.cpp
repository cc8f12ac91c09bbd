// Languages and window texts: the English catalogue, the choice by index or
// by the user's language, and when a window takes its texts.

#include "app/Locale.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/FormLocal.h"
#include "app/mo_en.h"
#include "tests/platform_win/WinTestUtil.h"

namespace {

// Exercises the locale table and the texts of windows through a form that counts its DoLocalize
// calls and takes one catalogue text as its caption. The registered locales and Tlocalestrings are
// shared by the whole program, so the fixture clears the locales before and after every test.
// Tests that choose a locale register English first, at index 0, and a second catalogue at index
// 1.
class TTestWindow : public TFormlocal {
 public:
  explicit TTestWindow(TComponent* AOwner) : TFormlocal(AOwner) {}
  void DoLocalize() override {
    TFormlocal::DoLocalize();
    ++Localizations;
    SetCaption(Tlocalestrings.btnStart_Caption);
  }
  int Localizations = 0;
};

// Starts from the English texts, so only the two replaced here tell the catalogues apart and no
// other text is left blank.
void FillOtherStrings() {
  FillEnglishStrings();
  Tlocalestrings.Title = "Autre";
  Tlocalestrings.btnStart_Caption = "Demarrer";
}

class LocaleTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ClearLocales();
  }
  void TearDown() override {
    ClearLocales();
    WindowTest::TearDown();
  }
};

TEST_F(LocaleTest, EnglishCatalogueFillsEveryText) {
  // The catalogue's 91 texts and the program's own 39.
  static_assert(sizeof(TLocaleStringRecord) == (91 + 39) * sizeof(String));
  FillEnglishStrings();
  // Walks the record as an array of 130 strings, which needs Title to be its first member and
  // every member to be a String.
  const String* first = &Tlocalestrings.Title;
  for (size_t i = 0; i < sizeof(TLocaleStringRecord) / sizeof(String); ++i)
    EXPECT_FALSE(first[i].empty()) << i;
  EXPECT_EQ(Tlocalestrings.lAllTasksFinished, "All Tasks Finished ");
  EXPECT_EQ(Tlocalestrings.CDROM2, "Output folder cannot be located in CD-ROM.");
}

TEST_F(LocaleTest, SelectionByIndexAndByTheUsersLanguage) {
  SelectLocale(0);  // an empty table: nothing happens
  EXPECT_TRUE(Tlocalestrings.Title.empty());
  RegisterEnglishLocale();
  RegisterLocale("Other", FillOtherStrings, 12, 0);
  const char* saved = std::getenv("LC_ALL");
  // Copied at once, because setenv may invalidate the pointer getenv returned.
  const String savedValue = saved ? saved : "";
  for (const auto& [locale, title] :
       {std::pair{"fr_FR.UTF-8", "Autre"}, {"de_DE.UTF-8", "Tarnwick"}, {"en_GB.UTF-8", "Tarnwick"}}) {
    SCOPED_TRACE(locale);
    ::setenv("LC_ALL", locale, 1);
    // -1 chooses by the user's language. No German is registered, so de_DE falls back to English
    // at index 0 instead of keeping the French choice of the round before.
    SelectLocale(-1);
    EXPECT_EQ(Tlocalestrings.Title, title);
    EXPECT_EQ(Application->Title(), title);
  }
  if (saved)
    ::setenv("LC_ALL", savedValue.c_str(), 1);
  else
    ::unsetenv("LC_ALL");
  SelectLocale(0);
  SelectLocale(2);  // outside the table: unchanged
  // -1 is the choice by language, so -2 is the first index with no meaning below the table.
  SelectLocale(-2);
  EXPECT_EQ(Tlocalestrings.Title, "Tarnwick");
}

TEST_F(LocaleTest, WindowsTakeTheirTextsWhenShownOrAtOnceWhenVisible) {
  RegisterEnglishLocale();
  RegisterLocale("Other", FillOtherStrings, 12, 0);
  SelectLocale(0);
  TTestWindow* main = nullptr;
  TTestWindow* hidden = nullptr;
  TTestWindow* shown = nullptr;
  Application->CreateForm(main);
  Application->CreateForm(hidden);
  Application->CreateForm(shown);
  EXPECT_EQ(hidden->Localizations, 0);
  shown->Show();
  EXPECT_EQ(shown->Caption(), "Start");
  EXPECT_EQ(shown->Localizations, 1);
  // This show gives the window the English texts, its first localization; hiding it makes the
  // coming change wait.
  hidden->Show();
  hidden->Hide();
  SelectLocale(1);
  // The main form at once, the visible form at once, the hidden one at its next show.
  EXPECT_EQ(main->Caption(), "Demarrer");
  EXPECT_EQ(shown->Caption(), "Demarrer");
  EXPECT_EQ(hidden->Caption(), "Start");
  EXPECT_FALSE(hidden->Localized());
  hidden->Show();
  EXPECT_EQ(hidden->Caption(), "Demarrer");
  // One localization from the first show and one from this one; the change made while it was
  // hidden added none.
  EXPECT_EQ(hidden->Localizations, 2);
  delete shown;
  delete hidden;
  delete main;
}

}  // namespace
