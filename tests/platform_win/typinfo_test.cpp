// Published properties: reading and setting by name and as text, through the
// class chain, sub-object paths and the errors for unknown names and values.

#include "platform/vcl/TypInfo.h"
#include "tests/platform_win/WinTestUtil.h"

namespace {

// Tests here share no members: an unowned form on the stack is built in the test body, changed
// through the by-name functions and then checked through its own accessors or by reading back.
class TypInfoTest : public WindowTest {};

// Text goes in and is read back in the library's own spelling, which need not be the spelling
// given: "false" returns as "False", and "[fsItalic,fsBold]" as "[fsBold, fsItalic]", in declared
// order with a space after the comma. The path "font.style" shows that case is ignored at each
// step.
TEST_F(TypInfoTest, TextValuesOfEveryKindRoundTripThroughTheFormsProperties) {
  TForm form(nullptr);
  struct Case {
    const char* path;
    const char* value;
    const char* expected;  // nullptr: same as value
  } cases[] = {
      {"Left", "12", nullptr},
      {"Width", "300", nullptr},
      {"Caption", "Hello 'there'", nullptr},
      {"Visible", "false", "False"},
      {"Enabled", "True", nullptr},
      {"Color", "clRed", nullptr},
      {"Color", "$00102030", "$00102030"},
      {"Font.Name", "Verdana", nullptr},
      {"font.style", "[fsItalic,fsBold]", "[fsBold, fsItalic]"},
      {"Font.Style", "[]", nullptr},
      {"BorderStyle", "bsDialog", nullptr},
      {"BorderIcons", "[biSystemMenu]", nullptr},
      {"Name", "MainForm", nullptr},
      {"Tag", "-7", nullptr},
  };
  // One form takes all the rows in turn, so a later row overwrites an earlier one. Color ends as
  // $00102030, which the ordinal check after the loop relies on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    SetPropValue(&form, c.path, c.value);
    EXPECT_EQ(GetPropValue(&form, c.path), c.expected ? c.expected : c.value);
  }
  // Typed accessors confirm that the text reached the real properties; a store of strings by name
  // would pass the loop above.
  EXPECT_EQ(form.Left(), 12);
  EXPECT_EQ(form.Font()->Name(), "Verdana");
  EXPECT_EQ(form.BorderStyle(), bsDialog);
  EXPECT_EQ(GetOrdProp(&form, "Color"), 0x00102030);
  SetOrdProp(&form, "Height", 77);
  EXPECT_EQ(form.Height(), 77);
  SetStrProp(&form, "Caption", "Set");
  EXPECT_EQ(GetStrProp(&form, "Caption"), "Set");
  EXPECT_EQ(GetObjectProp(&form, "Font"), form.Font());
}

TEST_F(TypInfoTest, EventPropertiesAreReadSetAndClearedByName) {
  TForm form(nullptr);
  EXPECT_FALSE(IsMethodPropAssigned(&form, "OnClick"));
  int clicks = 0;
  // The std::any has to hold a TNotifyEvent. A bare lambda would be stored as its own closure
  // type, which an any_cast to TNotifyEvent does not match.
  SetMethodProp(&form, "onclick", std::any(TNotifyEvent([&](TObject*) { ++clicks; })));
  EXPECT_TRUE(IsMethodPropAssigned(&form, "OnClick"));
  ASSERT_TRUE(form.OnClick);
  (void)form.OnClick(&form);
  EXPECT_EQ(clicks, 1);
  // Read back as the event's own type: the same handler.
  auto handler = std::any_cast<TNotifyEvent>(GetMethodProp(&form, "OnClick"));
  (void)handler(&form);
  EXPECT_EQ(clicks, 2);
  // An empty std::any is the way to clear an event, unlike one holding the wrong type, which
  // throws below.
  SetMethodProp(&form, "OnClick", std::any());
  EXPECT_FALSE(form.OnClick);
  EXPECT_FALSE(IsMethodPropAssigned(&form, "OnClick"));
  // Only events: other kinds and unknown names raise.
  EXPECT_THROW(IsMethodPropAssigned(&form, "Caption"), EPropertyError);
  EXPECT_THROW(GetMethodProp(&form, "OnNothing"), EPropertyError);
  // A known event given a value of the wrong type raises the standard cast error, not
  // EPropertyError, so a caller guarding against both has to catch both.
  EXPECT_THROW(SetMethodProp(&form, "OnClick", std::any(42)), std::bad_any_cast);
}

TEST_F(TypInfoTest, InheritedAndDerivedPropertiesAreFoundAlongTheChain) {
  TForm form(nullptr);
  // Declared after the form that owns it, so it is destroyed first and the owner is never left to
  // free an object on the stack.
  TWinControl child(&form);
  EXPECT_EQ(FindClassInfo(&form)->ClassName, "TForm");
  EXPECT_EQ(FindClassInfo(&child)->ClassName, "TWinControl");
  EXPECT_NE(GetPropInfo(&form, "caption"), nullptr);  // from TControl
  EXPECT_NE(GetPropInfo(&form, "BorderStyle"), nullptr);
  EXPECT_EQ(GetPropInfo(&child, "BorderStyle"), nullptr);  // forms only
  auto list = GetPropList(&form);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front()->Name, "Name");  // ancestors first
  EXPECT_EQ(FindClassInfo("tform")->Parent->ClassName, "TCustomForm");

  // A handler bound by descriptor fires.
  int clicks = 0;
  GetPropInfo(&child, "OnClick")->SetEvent(&child, std::any(TNotifyEvent([&](TObject*) { ++clicks; })));
  (void)child.OnClick(&child);
  EXPECT_EQ(clicks, 1);
}

class TLateForm : public TForm {
 public:
  using TForm::TForm;
  int Lateness = 0;
};

// What an instance's class is found to be is kept per type, until another class is registered.
TEST_F(TypInfoTest, AClassRegisteredLaterIsFoundForInstancesAlreadyLookedUp) {
  // These two lookups must come before the registration. They leave TForm, the nearest registered
  // ancestor, as the remembered answer for this type, which registering has to drop.
  TLateForm form(nullptr);
  EXPECT_EQ(FindClassInfo(&form)->ClassName, "TForm");
  EXPECT_EQ(GetPropInfo(&form, "Lateness"), nullptr);
  RegisterPropertyClass<TLateForm, TForm>(
      "TLateForm", {IntProp<TLateForm>("Lateness", [](TLateForm* f) { return int64_t(f->Lateness); },
                                       [](TLateForm* f, int64_t v) { f->Lateness = int(v); })});
  EXPECT_EQ(FindClassInfo(&form)->ClassName, "TLateForm");
  SetPropValue(&form, "Lateness", "7");
  EXPECT_EQ(form.Lateness, 7);
  EXPECT_EQ(FindClassInfo(static_cast<TObject*>(nullptr)), nullptr);
}

TEST_F(TypInfoTest, UnknownNamesAndRejectedValuesRaiseNamingThem) {
  // The message names the last part of the path and the class that lacks it, so Font.Weight
  // reports Weight in TFont. For a set, a bad member is quoted alone ('fsHuge'), while text
  // without brackets is quoted whole.
  TForm form(nullptr);
  struct Case {
    const char* path;
    const char* value;
    const char* message;
  } cases[] = {
      {"Colour", "clRed", "Property Colour does not exist in TForm"},
      {"Font.Weight", "1", "Property Weight does not exist in TFont"},
      {"Left", "ten", "Invalid value 'ten' for property Left"},
      {"Visible", "yes", "Invalid value 'yes' for property Visible"},
      {"BorderStyle", "bsRound", "Invalid value 'bsRound' for property BorderStyle"},
      {"Font.Style", "[fsBold, fsHuge]", "Invalid value 'fsHuge' for property Style"},
      {"Font.Style", "fsBold", "Invalid value 'fsBold' for property Style"},
      {"Color", "clNoSuch", "Invalid value 'clNoSuch' for property Color"},
      {"Font", "x", "Property Font has no text form"},
      {"Caption.X", "x", "Property Caption has no sub-properties"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      SetPropValue(&form, c.path, c.value);
      // Reached only if nothing was thrown, so a wrongly accepted value cannot pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const EPropertyError& e) {
      EXPECT_EQ(e.Message, c.message);
    }
  }
}

}  // namespace
