// Window definitions: the text format's round trip, loading into forms with
// nested components, events and pictures, embedded definitions, and the
// errors that name what is wrong.

#include "platform/vcl/Definitions.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/TypInfo.h"
#include "tests/platform_win/WinTestUtil.h"

namespace {

// RegisterWidget lists the names of these values in the order in which they stand here, for both
// enums. Keep the lists in step when a value is added or moved.
enum TWidgetKind { wkPlain, wkFancy, wkGrand };
enum TWidgetOption { woOne, woTwo, woThree };
using TWidgetOptions = TSet<TWidgetOption>;

class TWidgetItem : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  int Width = 0;
  String Caption;
};

// A control with one property of every kind.
class TWidget : public TWinControl {
 public:
  explicit TWidget(TComponent* AOwner) : TWinControl(AOwner) {}
  TWidgetKind Kind = wkPlain;
  TWidgetOptions Options;
  bool Flat = false;
  TStringList Lines;
  // The collection is told its item class here, which is what lets the tests cast its items to
  // TWidgetItem with a static_cast.
  TCollection Items{TCollection::ItemClassOf<TWidgetItem>()};
  TPicture Picture;
  // Set by component name in the text. The widget does not own it, and it may name a component
  // that comes later in the definition.
  TComponent* Buddy = nullptr;
  TNotifyEvent OnChange;
};

// A label that counts how often it measures its caption.
class TCountingLabel : public TLabel {
 public:
  using TLabel::TLabel;
  int Measures = 0;

 protected:
  // DT_CALCRECT makes DrawText work out the rectangle without drawing, so only measuring calls are
  // counted and a repaint leaves the count alone.
  void DoDrawText(TRect& Rect, UINT Flags) override {
    if (Flags & DT_CALCRECT) ++Measures;
    TLabel::DoDrawText(Rect, Flags);
  }
};

// Describes the test classes to the reader and writer. Simple values get a getter and a setter;
// Lines, Items and Picture give only a pointer to the member, so the reader fills the existing
// object in place. It runs before each test of the fixture, so the same names are registered again
// and again in one process.
void RegisterWidget() {
  RegisterPropertyClass<TWidgetItem>(
      "TWidgetItem",
      {IntProp<TWidgetItem>("Width", [](TWidgetItem* i) { return i->Width; }, [](TWidgetItem* i, int v) { i->Width = v; }),
       StrProp<TWidgetItem>("Caption", [](TWidgetItem* i) { return i->Caption; },
                            [](TWidgetItem* i, const String& v) { i->Caption = v; })});
  // The empty list adds no properties of its own: Caption, Left and Font come through the TLabel
  // base, as the label sizing test relies on.
  RegisterPropertyClass<TCountingLabel, TLabel>("TCountingLabel", {});
  RegisterPropertyClass<TWidget, TWinControl>(
      "TWidget",
      {EnumProp<TWidget, TWidgetKind>("Kind", {"wkPlain", "wkFancy", "wkGrand"}, [](TWidget* w) { return w->Kind; },
                                      [](TWidget* w, TWidgetKind v) { w->Kind = v; }),
       SetProp<TWidget, TWidgetOption>("Options", {"woOne", "woTwo", "woThree"}, [](TWidget* w) { return w->Options; },
                                       [](TWidget* w, TWidgetOptions v) { w->Options = v; }),
       BoolProp<TWidget>("Flat", [](TWidget* w) { return w->Flat; }, [](TWidget* w, bool v) { w->Flat = v; }),
       ObjectProp<TWidget>("Lines", pkStrings, [](TWidget* w) { return &w->Lines; }),
       ObjectProp<TWidget>("Items", pkCollection, [](TWidget* w) { return &w->Items; }),
       ObjectProp<TWidget>("Picture", pkPicture, [](TWidget* w) { return &w->Picture; }),
       ComponentProp<TWidget>("Buddy", [](TWidget* w) { return w->Buddy; },
                              [](TWidget* w, TComponent* c) { w->Buddy = c; }),
       EventProp<TWidget>("OnChange", &TWidget::OnChange)});
}

class DefinitionsTest : public WindowTest {
 protected:
  // The base fixture is set up first. Tests derived from this fixture can then count on TWidget
  // being known, also as the base of classes they register themselves.
  void SetUp() override {
    WindowTest::SetUp();
    RegisterWidget();
  }
};

// Makes the hex digits for a Picture.Data block from a real picture, so that the test data always
// fits what TPicture writes. The one red pixel at (1, 0) is what the tests look for after loading.
String PictureHex() {
  TBitmap bitmap(2, 2);
  EXPECT_TRUE(bitmap.Canvas()->SetPixels(1, 0, clRed));
  TPicture picture;
  picture.SetGraphic(&bitmap);
  TMemoryStream stream;
  picture.WriteData(stream);
  String hex;
  // Two digits for each byte, with a leading zero: 10 becomes 0A. Without it the digits would no
  // longer pair up into bytes.
  for (uint8_t b : stream.Bytes()) hex += Format("%.2X", {int(b)});
  return hex;
}

// The sample definition shared by the round trip and the loading test. The round trip test reads
// properties by position, so their order matters: in Widget1, Kind is 0, Lines.Strings is 5, Items
// is 6 and Picture.Data is 7. New properties belong at the end, or those indexes must change.
String WidgetForm() {
  // The raw string is cut in two to let the computed picture digits in between the braces. Widget1
  // names Widget2 as its Buddy before Widget2 appears, which makes it a forward reference.
  return R"(object Form1: TForm
  Caption = 'Main ''window'''#13#10'two'
  Left = -10
  Top = $20
  Color = clRed
  Font.Style = [fsBold, fsItalic]
  Font.Name = 'Verdana'
  OnClick = FormClick
  object Panel1: TWinControl
    Width = 300
    object Widget1: TWidget
      Kind = wkFancy
      Options = [woOne, woThree]
      Flat = True
      Color = 255
      Buddy = Widget2
      Lines.Strings = (
        'first'
        'second ' + 'half'
        '')
      Items = <
        item
          Width = 40
          Caption = 'Name'
        end
        item
          Width = 60
        end>
      Picture.Data = {)" +
         PictureHex() + R"(}
      OnChange = WidgetChange
    end
  end
  object Widget2: TWidget
    Caption = #8364' sign'
  end
end
)";
}

// Works on the parsed tree alone: no form is created, so class and property names are not looked
// up, and a property such as X.Data can stand for any binary value.
TEST_F(DefinitionsTest, TextRoundTripsThroughReaderAndWriter) {
  TDefObject def = ParseDefinition(WidgetForm());
  String written = WriteDefinition(def);
  EXPECT_EQ(ParseDefinition(written), def);
  // Writing is stable: a text that came from the writer is written again character for character.
  EXPECT_EQ(WriteDefinition(ParseDefinition(written)), written);

  // A doubled quote inside a string stands for one quote, and #13#10 between two quoted parts
  // joins them with a carriage return and line feed.
  EXPECT_EQ(def.Properties[0].Value.Str, "Main 'window'\r\ntwo");
  EXPECT_EQ(def.Properties[1].Value.Int, -10);
  // The dollar sign marks hexadecimal, so $20 reads as 32.
  EXPECT_EQ(def.Properties[2].Value.Int, 32);
  const TDefObject& widget = def.Children[0].Children[0];
  EXPECT_EQ(widget.ClassName, "TWidget");
  const TDefValue& lines = widget.Properties[5].Value;
  // The plus sign joins two parts into one list entry, giving "second half", and the empty string
  // at the end stays an entry of its own.
  EXPECT_EQ(lines.List, (std::vector<String>{"first", "second half", ""}));
  EXPECT_EQ(widget.Properties[6].Value.Items.size(), 2u);
  EXPECT_EQ(widget.Properties[7].Value.Kind, TDefValue::vBinary);
  // #8364 is the code point U+20AC, which becomes the three UTF-8 bytes E2 82 AC.
  EXPECT_EQ(def.Children[1].Properties[0].Value.Str, "\xE2\x82\xAC sign");
  // Binary data: digits of either case, pairs split by a line break or blanks.
  EXPECT_EQ(ParseDefinition("object F: TForm\n  X.Data = {0A1\n  B 2c\t3Dff}\nend").Properties[0].Value.Binary,
            (TBytes{0x0A, 0x1B, 0x2C, 0x3D, 0xFF}));
  // Or "#<count>:" and the bytes themselves (any byte: braces, line breaks,
  // zeros), then the line breaks and digits of the rest.
  static const char kRaw[] = "object F: TForm\n  X.Data = {#5:}\n\0\xFF#\n\n 0A}\n  Y = 1\nend";
  // The length is passed explicitly because the text holds a zero byte, at which a plain C string
  // would end. The array's size less one leaves out the closing zero.
  const TDefObject raw = ParseDefinition(std::string_view(kRaw, sizeof(kRaw) - 1));
  ASSERT_EQ(raw.Properties.size(), 2u);
  EXPECT_EQ(raw.Properties[0].Value.Kind, TDefValue::vBinary);
  // The count of 5 takes the brace, the line break, the zero, FF and the number sign as they are.
  // After that, line breaks and blanks are skipped and 0A is read as digits, up to the real
  // closing brace.
  EXPECT_EQ(raw.Properties[0].Value.Binary, (TBytes{'}', '\n', 0, 0xFF, '#', 0x0A}));
  EXPECT_EQ(raw.Properties[1].Line, 5);
  // A count of zero is valid and gives an empty value, unlike a missing count, which is an error.
  EXPECT_EQ(ParseDefinition("object F: TForm\n  X.Data = {#0:}\nend").Properties[0].Value.Binary, TBytes{});
}

TEST_F(DefinitionsTest, LoadsNestedComponentsEventsAndPictureAndWritesThemBack) {
  TForm form(nullptr);
  int formClicks = 0;
  int changes = 0;
  // Handlers have to be registered before loading, because the reader looks up each event's
  // handler by name and fails if there is none.
  form.Handlers().Register("FormClick", TNotifyEvent([&](TObject*) { ++formClicks; }));
  form.Handlers().Register("WidgetChange", TNotifyEvent([&](TObject*) { ++changes; }));
  LoadDefinition(&form, WidgetForm(), &form.Handlers());

  EXPECT_EQ(form.GetName(), "");  // the root keeps its own name
  EXPECT_EQ(form.Caption(), "Main 'window'\r\ntwo");
  EXPECT_EQ(form.Left(), -10);
  EXPECT_EQ(form.Color(), clRed);
  EXPECT_EQ(form.Font()->Style(), (TFontStyles{fsBold, fsItalic}));
  // The form finds Widget1 by name although it lies inside Panel1: the form owns the components at
  // every depth, while Parent keeps the visual nesting.
  auto* panel = dynamic_cast<TWinControl*>(form.FindComponent("Panel1"));
  auto* widget = dynamic_cast<TWidget*>(form.FindComponent("Widget1"));
  auto* widget2 = dynamic_cast<TWidget*>(form.FindComponent("Widget2"));
  ASSERT_TRUE(panel && widget && widget2);
  EXPECT_EQ(panel->Parent(), &form);
  EXPECT_EQ(widget->Parent(), panel);
  EXPECT_EQ(widget2->Parent(), &form);
  EXPECT_EQ(widget->Kind, wkFancy);
  EXPECT_EQ(widget->Options, (TWidgetOptions{woOne, woThree}));
  EXPECT_TRUE(widget->Flat);
  EXPECT_EQ(widget->Color(), 255);
  EXPECT_EQ(widget->Buddy, widget2);  // a forward reference
  // Text ends every entry with a line break, so the empty third entry shows up as one more break
  // at the end.
  EXPECT_EQ(widget->Lines.Text(), "first\nsecond half\n\n");
  ASSERT_EQ(widget->Items.Count(), 2);
  EXPECT_EQ(static_cast<TWidgetItem*>(widget->Items.Items(0))->Caption, "Name");
  EXPECT_EQ(static_cast<TWidgetItem*>(widget->Items.Items(1))->Width, 60);
  ASSERT_NE(widget->Picture.Graphic(), nullptr);
  EXPECT_EQ(widget->Picture.Width(), 2);
  EXPECT_EQ(widget->Picture.Bitmap()->Canvas()->Pixels(1, 0), clRed);
  EXPECT_EQ(widget2->Caption(), "\xE2\x82\xAC sign");
  (void)form.OnClick(&form);
  (void)widget->OnChange(widget);
  EXPECT_EQ(formClicks, 1);
  EXPECT_EQ(changes, 1);

  // What the writer makes of the loaded form loads into an equal form.
  form.SetName("Form1");
  TDefObject described = DescribeComponent(&form, &form.Handlers());
  TForm copy(nullptr);
  // The copy needs the same handler names, or loading would fail at FormClick and WidgetChange.
  copy.Handlers() = form.Handlers();
  // Loading leaves the root's name alone, so the copy is named by hand. Otherwise the two written
  // texts would differ in their first line.
  copy.SetName("Form1");
  LoadDefinition(&copy, WriteDefinition(described), &copy.Handlers());
  TDefObject again = DescribeComponent(&copy, &copy.Handlers());
  EXPECT_EQ(WriteDefinition(again), WriteDefinition(described));
  // Panel1 and Widget2 are the direct children; Widget1 is nested under Panel1 and not counted
  // here.
  EXPECT_EQ(again.Children.size(), 2u);
  EXPECT_NE(WriteDefinition(again).find("OnChange = WidgetChange"), String::npos);
  EXPECT_NE(WriteDefinition(again).find("Picture.Data = {"), String::npos);
}

class TEmbeddedForm : public TForm {
 public:
  // The class name passed to TForm is the key under which the embedded definition is found. The
  // handler is registered in the constructor so that it is there when the definition naming it is
  // read.
  explicit TEmbeddedForm(TComponent* AOwner) : TForm(AOwner, "TEmbeddedForm") {
    Handlers().Register("btnStartClick", TNotifyEvent([this](TObject*) { ++Starts; }));
  }
  int Starts = 0;
};

TEST_F(DefinitionsTest, FormLoadsItsEmbeddedDefinitionWhenCreated) {
  TEmbeddedForm* form = nullptr;
  Application->CreateForm(form);
  EXPECT_EQ(form->Caption(), "Embedded");
  EXPECT_EQ(form->Width(), 400);
  auto* button = dynamic_cast<TWinControl*>(form->FindComponent("btnStart"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->Parent(), form->FindComponent("pnlTop"));
  (void)button->OnClick(button);
  EXPECT_EQ(form->Starts, 1);
  // The picture's data, embedded as bytes, reads as its digits would; lines
  // after it are counted as in the file.
  auto* logo = dynamic_cast<TWidget*>(form->FindComponent("picLogo"));
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->Picture.Width(), 2);
  EXPECT_EQ(logo->Picture.Bitmap()->Canvas()->Pixels(1, 0), clRed);
  EXPECT_TRUE(logo->Flat);
  const std::string_view text = FindWindowDefinition("TEmbeddedForm");
  // The embedded text holds the picture in its counted form, 82 raw bytes, instead of the digits.
  EXPECT_NE(text.find("Picture.Data = {#82:"), std::string_view::npos);
  const TDefObject def = ParseDefinition(text);
  ASSERT_EQ(def.Children.size(), 2u);
  EXPECT_EQ(def.Children[1].Line, 16);
  ASSERT_EQ(def.Children[1].Properties.size(), 2u);
  EXPECT_EQ(def.Children[1].Properties[1].Line, 22);
  form->LoadDefinition();  // once only: no duplicate names
  // The three are pnlTop, btnStart and picLogo, all owned by the form. A second reading would have
  // tried to make them again.
  EXPECT_EQ(form->ComponentCount(), 3);

  // Creating a form for an unknown class name succeeds; it is LoadDefinition that throws.
  TForm missing(nullptr, "TNoSuchForm");
  try {
    missing.LoadDefinition();
    // Reached only if nothing was thrown. Without it, a load that wrongly succeeds would let the
    // test pass.
    ADD_FAILURE() << "loaded";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message, "No window definition for class TNoSuchForm");
  }
}

// Finding a class's definition reads only each text's first line: a text
// that is broken further down fails when its own form loads, not every
// form registered after it.
TEST_F(DefinitionsTest, ABrokenDefinitionFailsOnlyItsOwnForm) {
  RegisterWindowDefinition("object Broken: TBrokenForm\n  Width = ?\nend\n");
  RegisterWindowDefinition("object Later: TLaterForm\n  Width = 123\nend\n");
  TForm later(nullptr, "TLaterForm");
  later.LoadDefinition();
  EXPECT_EQ(later.Width(), 123);
  TForm broken(nullptr, "TBrokenForm");
  try {
    broken.LoadDefinition();
    ADD_FAILURE() << "loaded";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message, "Line 2: Unexpected character '?'");
  }
}

class TClipFrame : public TFrame {
 public:
  // As with the embedded form, the class name selects the definition. The handler goes into the
  // frame's own table, not into that of the form that holds the frame.
  explicit TClipFrame(TComponent* AOwner) : TFrame(AOwner, "TClipFrame") {
    Handlers().Register("btnPlayClick", TNotifyEvent([this](TObject*) { ++Plays; }));
  }
  int Plays = 0;
};

TEST_F(DefinitionsTest, InlineFramesBringTheirOwnDefinitionAndTheBlockChangesIt) {
  RegisterPropertyClass<TClipFrame, TFrame>("TClipFrame", {});
  // The host form registers no btnPlayClick, so loading can succeed only if the frame's definition
  // is resolved against the frame's handlers.
  RegisterWindowDefinition(R"(object ClipFrame: TClipFrame
  Width = 200
  Height = 80
  object lblClip: TLabel
    Caption = 'Clip'
  end
  object btnPlay: TButton
    Top = 30
    Caption = 'Play'
    OnClick = btnPlayClick
  end
end
)");
  // The inline block is laid over the frame's own definition. lblClip already exists in the frame,
  // so only its caption changes; lblMore does not, so it is created.
  const char* host = R"(object Host: TForm
  inline Clip1: TClipFrame
    Left = 10
    Top = 20
    object lblClip: TLabel
      Caption = 'First clip'
    end
    object lblMore: TLabel
      Top = 60
      Caption = 'More'
    end
  end
end
)";
  TForm form(nullptr);
  form.SetName("Host");
  LoadDefinition(&form, std::string_view(host), &form.Handlers());
  auto* frame = dynamic_cast<TClipFrame*>(form.FindComponent("Clip1"));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->Parent(), &form);
  // Left and Top come from the host's block, Width and Height from the frame's definition.
  EXPECT_EQ(frame->BoundsRect(), Bounds(10, 20, 200, 80));
  auto* clip = dynamic_cast<TLabel*>(frame->FindComponent("lblClip"));
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->Caption(), "First clip");
  // A component added by the block is owned by the host form and only has the frame as its parent,
  // so it is looked up on the form, while lblClip and btnPlay are looked up on the frame.
  auto* more = dynamic_cast<TLabel*>(form.FindComponent("lblMore"));
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->Parent(), frame);
  auto* play = dynamic_cast<TButton*>(frame->FindComponent("btnPlay"));
  ASSERT_NE(play, nullptr);
  play->Click();
  EXPECT_EQ(frame->Plays, 1);
  // Written back as an inline block that reads again.
  const String text = WriteDefinition(DescribeComponent(&form, &form.Handlers()));
  // The keyword has to survive writing, as it marks the component as a frame that brings its own
  // definition.
  EXPECT_NE(text.find("inline Clip1: TClipFrame"), String::npos);
  TForm again(nullptr);
  LoadDefinition(&again, std::string_view(text), &again.Handlers());
  EXPECT_NE(dynamic_cast<TClipFrame*>(again.FindComponent("Clip1")), nullptr);
}

TEST_F(DefinitionsTest, FailuresNameWhatIsWrongAndWhere) {
  // Each row holds one mistake and the full message expected for it, with lines counted from 1. A
  // and a clash because component names ignore case. In the X.Data rows the bad data is reported,
  // not the property that TForm lacks. The count in #9: takes exactly the nine characters left in
  // the text, closing brace and "end" included, so no brace remains to end the block.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"object F: TForm\n  object X: TNoSuchClass\n  end\nend", "Line 2: Class TNoSuchClass not found"},
      {"object F: TForm\n  Left = 1\n  Colour = clRed\nend", "Line 3: Property Colour does not exist in TForm"},
      {"object F: TForm\n  Font.Weight = 1\nend", "Line 2: Property Weight does not exist in TFont"},
      {"object F: TForm\n\n  OnClick = NoSuchClick\nend", "Line 3: Handler NoSuchClick not found"},
      {"object F: TForm\n  OnClose = Click\nend", "Line 2: Handler Click does not fit event OnClose"},
      {"object F: TForm\n  Left = 'x'\nend", "Line 2: Invalid value for property Left"},
      {"object F: TForm\n  BorderStyle = bsRound\nend", "Line 2: Invalid value 'bsRound' for property BorderStyle"},
      {"object F: TForm\n  object W: TWidget\n    Buddy = Nobody\n  end\nend",
       "Line 3: Component Nobody not found for property Buddy"},
      {"object F: TForm\n  object A: TWidget\n  end\n  object a: TWidget\n  end\nend",
       "Line 4: A component named a already exists"},
      {"object F: TForm\n  Caption = 'open\nend", "Line 2: Unterminated string"},
      {"object F: TForm\n  Left 5\nend", "Line 2: '=' expected"},
      {"object F: TForm\n  Left = 5\n", "Line 3: 'end' expected"},
      {"object F: TForm\nend\nend", "Line 3: Text after the last 'end'"},
      {"object F: TForm\n  Tag = 99999999999999999999\nend", "Line 2: Invalid number 99999999999999999999"},
      {"object F: TForm\n  X.Data = {ABC}\nend", "Line 2: Odd number of hex digits"},
      {"object F: TForm\n  X.Data = {\n    0A1B\n    0G}\nend", "Line 4: Invalid binary data"},
      {"object F: TForm\n  X.Data = {0A1B\n", "Line 2: Unterminated binary data"},
      {"object F: TForm\n  X.Data = {#9:0A1B}\nend", "Line 2: Unterminated binary data"},
      {"object F: TForm\n  X.Data = {#4 0A1B}\nend", "Line 2: Invalid binary data"},
      {"object F: TForm\n  X.Data = {#:}\nend", "Line 2: Invalid binary data"},
      {"object F: TForm\n  X.Data = {#99999999999:}\nend", "Line 2: Invalid binary data"},
      {"object F: TForm\n  inline W: TWidget\n  end\nend", "Line 2: Class TWidget cannot be inline"},
      {"object F: TForm\n  Caption = #\nend", "Line 2: Invalid character code"},
  };
  for (const Case& c : cases) {
    // Adds the row's text to any failure, since all rows share the same lines of code.
    SCOPED_TRACE(c.text);
    // A fresh form for each row, so that components left by a failed load cannot disturb the next.
    TForm form(nullptr);
    // Click must be known for the OnClose row: the lookup then succeeds, and the complaint is
    // about the handler's type, not a missing name.
    form.Handlers().Register("Click", TNotifyEvent([](TObject*) {}));
    try {
      LoadDefinition(&form, std::string_view(c.text), &form.Handlers());
      ADD_FAILURE() << "loaded";
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message, c.message);
    }
  }
}

// A label read from a definition measures its caption once, when its reading
// is done, not at each font property; it comes out the size of a label given
// the same caption and font one by one. A reading that fails leaves no label
// waiting to be sized.
TEST_F(DefinitionsTest, ALabelIsSizedOnceWhenItsReadingIsDone) {
  TForm form(nullptr);
  LoadDefinition(&form,
                 std::string_view("object F: TForm\n  object L: TCountingLabel\n    Left = 10\n    Top = 8\n"
                                  "    Width = 5\n    Caption = 'Output folder'\n    Font.Height = -20\n"
                                  "    Font.Name = 'DejaVu Sans'\n    Font.Style = [fsBold]\n  end\nend"),
                 &form.Handlers());
  auto* read = dynamic_cast<TCountingLabel*>(form.FindComponent("L"));
  ASSERT_NE(read, nullptr);
  // Caption and three font properties are set while reading, yet they add up to a single
  // measurement at the end.
  EXPECT_EQ(read->Measures, 1);
  // Declared after the form that owns it, so it is destroyed first, while its owner and parent
  // still exist.
  TCountingLabel byHand(&form);
  byHand.SetParent(&form);
  // A width of 5 is far too narrow for the caption, just as in the definition, so the equal bounds
  // below must come from measuring and not from the values set here.
  byHand.SetBounds(10, 8, 5, 17);
  byHand.SetCaption("Output folder");
  byHand.Font()->SetHeight(-20);
  byHand.Font()->SetName("DejaVu Sans");
  byHand.Font()->SetStyle(TFontStyles{fsBold});
  // Outside a reading, changes to caption and font are measured as they happen. This also shows
  // that the counter works, so the count of one above means something.
  EXPECT_GT(byHand.Measures, 1);
  EXPECT_EQ(read->BoundsRect(), byHand.BoundsRect());
  EXPECT_GT(read->Width(), 60);

  TForm broken(nullptr);
  EXPECT_THROW(LoadDefinition(&broken,
                              std::string_view("object F: TForm\n  object L: TCountingLabel\n    Caption = 'x'\n"
                                               "    Colour = clRed\n  end\nend"),
                              &broken.Handlers()),
               EReadError);
  // The label was created before the unknown property Colour stopped the reading, and it stays in
  // the form after the error.
  auto* failed = dynamic_cast<TCountingLabel*>(broken.FindComponent("L"));
  ASSERT_NE(failed, nullptr);
  // The count so far is only a starting point; what matters is that the next caption change is
  // measured at once, so the label is no longer held back as if still being read.
  const int before = failed->Measures;
  failed->SetCaption("a longer caption");
  EXPECT_EQ(failed->Measures, before + 1);
}


// A setter that tells the program (its OnTell), whose handler may free what is being read.
class TTellingWidget : public TWidget {
 public:
  using TWidget::TWidget;
  TNotifyEvent OnTell;
};

class TTellingLabel : public TLabel {
 public:
  using TLabel::TLabel;
  TNotifyEvent OnTell;
};

// Registers a class with a Level property whose setter does nothing but fire OnTell. In a
// definition OnTell must stand before Level, because with no handler set yet the setter has no
// effect.
template <class C, class Base>
void RegisterTelling(const char* Name) {
  RegisterPropertyClass<C, Base>(
      Name, {IntProp<C>("Level", [](C*) { return 0; },
                        [](C* c, int) {
                          // The handler may have deleted c, so nothing touches c once the call has
                          // been made.
                          if (c->OnTell && !c->OnTell(c)) return;
                        }),
             EventProp<C>("OnTell", &C::OnTell)});
}

// In the row NextProperty, setting Level deletes W, so Flat must not be applied to it, but its
// sibling K is still made. In ParentByChild, the Level of C deletes the parent P, so P's next
// child D is never made, while K, a child of the form, is.
struct TFreeRow {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* Name;
  const char* Text;
  const char* Kept;  // a component the reading still makes, or null
  const char* Gone;  // one it must not
};

// Each row frees, from a setter's event, the instance being read or its parent; the reading goes on
// with what lives and touches nothing of what went.
const TFreeRow kFreeRows[] = {
    {"NextProperty", "object F: TForm\n object W: TTellingWidget\n  OnTell = FreeSender\n  Level = 1\n  Flat = True\n end\n"
                     " object K: TWidget\n end\nend", "K", "W"},
    {"Child", "object F: TForm\n object W: TTellingWidget\n  OnTell = FreeSender\n  Level = 1\n"
              "  object C: TWidget\n  end\n end\nend", nullptr, "C"},
    {"Label", "object F: TForm\n object L: TTellingLabel\n  OnTell = FreeSender\n  Level = 1\n end\nend", nullptr, "L"},
    {"Reference", "object F: TForm\n object W: TTellingWidget\n  Buddy = K\n  OnTell = FreeSender\n  Level = 1\n end\n"
                  " object K: TWidget\n end\nend", "K", "W"},
    {"ParentByChild", "object F: TForm\n object P: TTellingWidget\n  object C: TTellingWidget\n   OnTell = FreeParent\n"
                      "   Level = 1\n  end\n  object D: TWidget\n  end\n end\n object K: TWidget\n end\nend", "K", "D"},
};

// Builds on DefinitionsTest so that TWidget is registered before the test registers classes on top
// of it.
class DefinitionFreesTest : public DefinitionsTest, public testing::WithParamInterface<TFreeRow> {};

TEST_P(DefinitionFreesTest, ReadingStopsAtTheInstanceASetterFreed) {
  RegisterTelling<TTellingWidget, TWidget>("TTellingWidget");
  RegisterTelling<TTellingLabel, TLabel>("TTellingLabel");
  TForm form(nullptr);
  // Deletes the component while its own Level setter is still running, with the reader in the
  // middle of its properties. In the row Reference, its Buddy is also still waiting for K, which
  // comes later in the text.
  form.Handlers().Register("FreeSender", TNotifyEvent([](TObject* Sender) { delete Sender; }));
  // The parent is deleted from within a child's setter, so what disappears is one level above the
  // instance being read.
  form.Handlers().Register("FreeParent",
                           TNotifyEvent([](TObject* Sender) { delete static_cast<TControl*>(Sender)->Parent(); }));
  // An exception here would fail the test: a freed instance is not an error, and reading has to
  // run to the end of the text.
  LoadDefinition(&form, std::string_view(GetParam().Text), &form.Handlers());
  if (GetParam().Kept) {
    EXPECT_NE(form.FindComponent(GetParam().Kept), nullptr);
  }
  // Holds for both kinds of row: a component that was freed is no longer found, and one that would
  // have gone inside it was never made.
  EXPECT_EQ(form.FindComponent(GetParam().Gone), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, DefinitionFreesTest, testing::ValuesIn(kFreeRows),
                         [](const testing::TestParamInfo<TFreeRow>& I) { return std::string(I.param.Name); });

}  // namespace
