// The about window from its embedded definition, and the language chooser's
// item text that keeps its selection.

#include <gtest/gtest.h>

#include "app/Locale.h"
#include "app/UnitAide.h"
#include "app/mo_en.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "tests/app/AppWindowTest.h"

namespace {

// Both tests share this fixture. One builds the real form, clicks its buttons and reads the result
// back, and the other works on a bare combo box.
class WindowsTest : public AppWindowTest {
 protected:
  void TearDown() override {
    // The global pointer outlives a test, so it is cleared before the base class tears down and no
    // later test finds this one's form.
    FormAide = nullptr;
    AppWindowTest::TearDown();
  }
};

TEST_F(WindowsTest, AboutWindow) {
  // The fourth number, 17, is left out of the text.
  EXPECT_EQ(VersionLabelText({true, 2, 4, 1, 17}), "Version 2.4.1");
  EXPECT_EQ(VersionLabelText({}), "");
  SelectLocale(0);
  TForm* main = nullptr;  // closing the main form would end the program
  // The first form created becomes the application's main form, so this must come before FormAide.
  Application->CreateForm(main);
  Application->CreateForm(FormAide);
  EXPECT_FALSE(FormAide->Visible());
  std::vector<String> opened;
  // Clicks on the site button land in this list, which the lambda holds by reference.
  FormAide->OpenURL = [&](const String& U) {
    opened.push_back(U);
    return true;
  };
  FormAide->Show();
  EXPECT_EQ(FormAide->Caption(), "About");
  EXPECT_EQ(Named<TButton>(FormAide, "BtnSite").Caption(), "Website");
  EXPECT_EQ(Named<TButton>(FormAide, "BtnFermer").Caption(), "Close");
  EXPECT_EQ(Named<TLabel>(FormAide, "LabelVersion").Caption(), VersionLabelText(ProgramFileVersion()));
  EXPECT_EQ(Named<TLabel>(FormAide, "LabelProduct").Caption(), "Tarnwick");
  // The logo is a GIF file kept as it is, the reel a PNG picture.
  auto* logo = dynamic_cast<TdxSmartImage*>(Named<TImage>(FormAide, "Image1").Picture()->Graphic());
  // A PNG would pass the first cast as well, so the second one rules it out.
  ASSERT_TRUE(logo && !dynamic_cast<TdxPNGImage*>(logo));
  EXPECT_EQ(logo->Width(), 64);
  EXPECT_EQ(logo->ImageDataFormat(), dxImageGif);
  auto* reel = dynamic_cast<TdxPNGImage*>(Named<TImage>(FormAide, "Image2").Picture()->Graphic());
  ASSERT_TRUE(reel);
  EXPECT_EQ(reel->Width(), 96);
  EXPECT_EQ(reel->ImageDataFormat(), dxImagePng);
  EXPECT_EQ(FormAide->ClientWidth(), 404);
  Named<TButton>(FormAide, "BtnSite").Click();
  EXPECT_EQ(opened, std::vector<String>{Tlocalestrings._LienMonSite});
  Named<TButton>(FormAide, "BtnFermer").Click();
  EXPECT_FALSE(FormAide->Visible());
}

}  // namespace

namespace {

TEST_F(WindowsTest, ComboItemTextKeepsTheSelection) {
  TForm form(nullptr);
  // Declared after the form, so it is destroyed first, while its owner still exists.
  TComboBox combo(&form);
  combo.SetParent(&form);
  combo.SetStyle(csDropDownList);
  combo.Items()->Add("(Auto-select)");
  combo.SetItemIndex(0);
  // With one item, index 1 is just past the end: nothing is added or changed.
  SetComboItemKeepIndex(&combo, 1, "beyond");
  EXPECT_EQ(combo.Items()->Count(), 1);
  EXPECT_EQ(combo.Items()->Strings(0), "(Auto-select)");
  SetComboItemKeepIndex(&combo, 0, "(Automatique)");
  EXPECT_EQ(combo.Items()->Strings(0), "(Automatique)");
  EXPECT_EQ(combo.ItemIndex(), 0);
  // In this style the text comes from the selected item, so a lost selection would show here too.
  EXPECT_EQ(combo.Text(), "(Automatique)");
}

}  // namespace
