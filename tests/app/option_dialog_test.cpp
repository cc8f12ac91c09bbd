// The options dialog from its definition with a stand-in decoder: the
// track bar's steps and seeks, the clip marks, the picture at its actual
// size, the key filter and the defaults restored at closing.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "app/Locale.h"
#include "app/OptionFrm.h"
#include "app/mo_en.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/RangeControls.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/os/Threads.h"
#include "tests/app/AppWindowTest.h"
#include "tests/support/OpenFileLimit.h"
#include "tests/support/TempFolder.h"

namespace {

using WindowsTest = AppWindowTest;

class OptionDialogTest : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    SelectLocale(0);
    dialog = new TfrmOption(Application);
    dialog->AfterConstruction();
  }
  TfrmOption* dialog = nullptr;

  // The dialog shown modally while Steps run in turn from its message loop,
  // one a turn: its modal result, how many steps ran and the message boxes'
  // texts.
  struct TModalRun {
    int Result = 0;
    size_t StepsRun = 0;
    std::vector<String> Texts;
  };
  TModalRun ShowModalThrough(std::span<const std::function<void()>> Steps) {
    Headless().ClearMessageBoxes();
    size_t next = 0;
    std::function<void()> run = [&] {
      if (next < Steps.size()) Steps[next++]();
      if (next < Steps.size()) QueueInMainThread(run);
    };
    QueueInMainThread(run);
    TModalRun r;
    r.Result = dialog->ShowModal();
    r.StepsRun = next;
    for (const auto& box : Headless().MessageBoxes()) r.Texts.push_back(box.Text);
    return r;
  }
};

class TStepDecoder : public IPreviewDecoder {
 public:
  int Current = -1;
  String FileName() override { return "/v/clip.mp4"; }
  int64_t StartTime() override { return 0; }
  int64_t Duration() override { return 4000000; }
  String FormatName() override { return "matroska,webm"; }
  String FileInfoText() override { return "Input #0"; }
  int VideoStreamCount() override { return 1; }
  int PictureStreamIndex() override { return 0; }
  int FirstAudioStreamIndex() override { return 1; }
  int64_t VideoDurationScaled() override { return 4000000; }
  AVRational VideoFrameRate() override { return {25, 1}; }
  bool Decode() override { return ++Current < 100; }
  bool DecodePreviousFrame() override { return --Current >= 0; }
  bool Seek(int64_t PTS, TSeekFlags) override {
    Current = int(PTS / 40000) - 1;
    return true;
  }
  int64_t PicturePTS() override { return int64_t(Current) * 40000; }
  bool CopyToBitmap(TBitmap* B) override {
    B->SetSize(1920, 1080);
    return true;
  }
};

TEST_F(OptionDialogTest, PreviewMarksKeysAndDefaults) {
  dialog->Show();
  EXPECT_EQ(dialog->Caption(), "Output Options");
  EXPECT_EQ(Named<TEdit>(dialog, "edtOutPath").Text(), "<same as input>");
  EXPECT_EQ(Named<TRadioGroup>(dialog, "grpFormats").ItemIndex(), 3);
  TStepDecoder decoder;
  dialog->ClearFrameView(true);
  dialog->SetPreviewDecoder(&decoder);
  TTrackBar& bar = Named<TTrackBar>(dialog, "TrackBar1");
  EXPECT_EQ(bar.Max(), 100);
  EXPECT_TRUE(bar.Enabled());
  bar.SetPosition(1);  // as the user's one step
  EXPECT_EQ(decoder.Current, 1);
  EXPECT_EQ(Named<TLabel>(dialog, "lblPTS").Caption(), "00:00:00.040");
  Named<TButton>(dialog, "btnStartTime").Click();
  bar.SetPosition(50);
  EXPECT_EQ(decoder.Current, 50);
  Named<TButton>(dialog, "btnEndTime").Click();
  EXPECT_TRUE(Named<TCheckBox>(dialog, "chkCutClip").Checked());
  EXPECT_EQ(Named<TEdit>(dialog, "edtEndTime").Text(), "00:00:02.000");
  const TOptionChoices c = dialog->ReadChoices();
  EXPECT_TRUE(c.CutClip && c.CutClipEnabled);

  // The key filter refuses a minus sign with a message.
  TEdit& rotate = Named<TEdit>(dialog, "edtRotate");
  Named<TCheckBox>(dialog, "chkRotate").SetChecked(true);
  EXPECT_TRUE(rotate.Enabled());
  rotate.SetFocus();
  Headless().ClearMessageBoxes();
  InjectChar(U'-');
  Application->ProcessMessages();
  ASSERT_EQ(Headless().MessageBoxes().size(), 1u);
  EXPECT_EQ(Headless().MessageBoxes()[0].Text, "Invalid key: -");
  EXPECT_EQ(rotate.Text(), "45");

  // Blank edits get their defaults back at closing, and their boxes unchecked.
  rotate.SetTextValue(" ");
  Named<TEdit>(dialog, "edtVideoBitRate").SetTextValue("");
  dialog->Close();
  EXPECT_EQ(rotate.Text(), "45");
  EXPECT_FALSE(Named<TCheckBox>(dialog, "chkRotate").Checked());
  EXPECT_EQ(Named<TEdit>(dialog, "edtVideoBitRate").Text(), "1500");

  // The picture at its actual size, in a window of its own.
  bar.SetPosition(99);  // 3.96 s
  String caption;
  QueueInMainThread([&] {
    for (int i = 0; i < Screen->FormCount(); ++i) {
      TCustomForm* f = Screen->Forms(i);
      if (f->Modal()) {
        caption = f->Caption();
        // Scaled down into the work area (1024 x 728 here), proportions kept, title bar inside it.
        RECT work{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        EXPECT_GE(f->Left(), work.left);
        EXPECT_GE(f->Top(), work.top);
        EXPECT_LE(f->Left() + f->Width(), work.right);
        EXPECT_LE(f->Top() + f->Height(), work.bottom);
        EXPECT_LT(f->ClientWidth(), 1920);
        EXPECT_NEAR(f->ClientHeight() * 1920.0 / 1080.0, f->ClientWidth(), 2.0);
        f->Close();
      }
    }
  });
  (void)Named<TImage>(dialog, "Image1").OnClick(nullptr);
  EXPECT_EQ(caption, "1920x1080 @ 00:00:03.960");

  // Every add starts without marks.
  dialog->ClearFrameView(true);
  dialog->SetPreviewDecoder(&decoder);
  EXPECT_EQ(Named<TEdit>(dialog, "edtStartTime").Text(), "N/A");
  EXPECT_FALSE(Named<TCheckBox>(dialog, "chkCutClip").Enabled());
}

TEST(FrameViewerTest, FitsTheWorkAreaScaledDownOnlyWhenLarger) {
  struct TCase {
    int W, H;
    RECT Work;
    TViewerPlace Want;
  };
  const TCase cases[] = {
      // A small picture 1:1, centred in a work area below a 40-pixel panel.
      {320, 240, RECT{0, 40, 1600, 1200}, {635, 485, 320, 240}},
      // 1080p on 1600 x 1200: the width decides.
      {1920, 1080, RECT{0, 0, 1600, 1200}, {0, 138, 1590, 894}},
      // A tall picture: the height decides.
      {1000, 3000, RECT{0, 0, 1600, 1200}, {600, 0, 390, 1170}},
  };
  for (const TCase& c : cases) {
    const TViewerPlace p = PlaceFrameViewer(c.W, c.H, 10, 30, c.Work);
    EXPECT_EQ(p.ClientWidth, c.Want.ClientWidth) << c.W << "x" << c.H;
    EXPECT_EQ(p.ClientHeight, c.Want.ClientHeight) << c.W << "x" << c.H;
    EXPECT_EQ(p.Left, c.Want.Left) << c.W << "x" << c.H;
    EXPECT_EQ(p.Top, c.Want.Top) << c.W << "x" << c.H;
  }
}

// Control keys edit; only printable keys other than digits are refused.
TEST_F(OptionDialogTest, EditingKeysPassTheNumericFilter) {
  dialog->Show();
  TEdit& rate = Named<TEdit>(dialog, "edtVideoBitRate");
  rate.SetFocus();
  Headless().ClearMessageBoxes();
  InjectChar(char32_t(1));  // Ctrl+A: select all
  Application->ProcessMessages();
  EXPECT_TRUE(Headless().MessageBoxes().empty());
  EXPECT_EQ(rate.SelLength(), 4);
  InjectChar(U'8');  // replaces the selection
  InjectChar(char32_t(8));
  InjectChar(U'9');
  Application->ProcessMessages();
  EXPECT_EQ(rate.Text(), "9");
  EXPECT_TRUE(Headless().MessageBoxes().empty());
  InjectChar(U'k');
  Application->ProcessMessages();
  ASSERT_EQ(Headless().MessageBoxes().size(), 1u);
  EXPECT_EQ(rate.Text(), "9");
  dialog->Close();
}

// OK refuses a value the option text cannot take, or an output folder that
// takes no files: a message naming it, the focus on it, the dialog open.
TEST_F(OptionDialogTest, OkRefusesWhatCannotBeConverted) {
  TStepDecoder decoder;
  dialog->ClearFrameView(true);
  dialog->SetPreviewDecoder(&decoder);
  TEdit& rate = Named<TEdit>(dialog, "edtVideoBitRate");
  TEdit& out = Named<TEdit>(dialog, "edtOutPath");
  std::vector<bool> focused;
  std::function<void()> steps[] = {
      [&] {
        rate.SetTextValue("800abc");  // pasted
        Named<TButton>(dialog, "btnOk").Click();
      },
      [&] {
        focused.push_back(rate.Focused());
        rate.SetTextValue("800");
        out.SetTextValue("/proc/self/");
        Named<TButton>(dialog, "btnOk").Click();
      },
      [&] {
        focused.push_back(Named<TButton>(dialog, "btnOutPath").Focused());
        out.SetTextValue(dialog->FSSameAsInput);
        Named<TButton>(dialog, "btnOk").Click();
      },
  };
  const TModalRun shown = ShowModalThrough(steps);
  EXPECT_EQ(shown.Result, mrOk);
  EXPECT_EQ(shown.StepsRun, std::size(steps));
  const std::vector<String>& texts = shown.Texts;
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Video bit rate: \"800abc\" is not a whole number.");
  EXPECT_EQ(texts[1], "The folder \"/proc/self/\" cannot be written. Please select another output folder.");
  EXPECT_EQ(focused, (std::vector<bool>{true, true}));
  EXPECT_EQ(rate.Text(), "800");
}

// A folder that takes files, while the program has no descriptor left to
// make one: OK names that cause, not the folder, unlike a folder that refuses
// files itself. With descriptors again the same folder is taken. (The
// refusing folder comes first, with descriptors to spare, which the
// sanitizers' checks of the same calls need.)
TEST_F(OptionDialogTest, OkNamesWhyNoFileCanBeMadeInAWritableFolder) {
  TStepDecoder decoder;
  dialog->ClearFrameView(true);
  dialog->SetPreviewDecoder(&decoder);
  TTempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const String chosen = folder.Path() + "/";
  TEdit& out = Named<TEdit>(dialog, "edtOutPath");
  std::optional<TOpenFileLimit> noneLeft;
  std::function<void()> steps[] = {
      [&] {
        out.SetTextValue("/proc/self/");
        Named<TButton>(dialog, "btnOk").Click();
      },
      [&] {
        out.SetTextValue(chosen);
        noneLeft.emplace(TOpenFileLimit::LowestFree());
        Named<TButton>(dialog, "btnOk").Click();
      },
      [&] {
        noneLeft.reset();
        Named<TButton>(dialog, "btnOk").Click();
      },
  };
  const TModalRun shown = ShowModalThrough(steps);
  noneLeft.reset();
  EXPECT_EQ(shown.Result, mrOk);
  EXPECT_EQ(shown.StepsRun, std::size(steps));
  const std::vector<String>& texts = shown.Texts;
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "The folder \"/proc/self/\" cannot be written. Please select another output folder.");
  EXPECT_EQ(texts[1].rfind("No file can be made in the folder \"" + chosen + "\": Too many open files (this program may have ", 0), 0u)
      << texts[1];
}

// Checking the watermark box with a blank file name opens exactly one
// chooser; cancelling it leaves the box unchecked. Choosing a file checks it
// without a second chooser.
TEST_F(OptionDialogTest, TheWatermarkBoxOpensOneChooser) {
  dialog->Show();
  SetActiveWindow(dialog->Handle());
  Application->ProcessMessages();
  TCheckBox& box = Named<TCheckBox>(dialog, "chkWaterMark");
  TEdit& edit = Named<TEdit>(dialog, "edtWaterMark");
  int choosers = 0;
  String answer;
  dialog->ChooseWatermark = [&](const String&, String& File) {
    ++choosers;
    File = answer;
    return !answer.empty();
  };
  const auto click = [&] {
    const TPoint at = box.ClientToScreen(TPoint(6, box.Height() / 2));
    InjectMouseButton(TMouseButton::Left, true, at.X, at.Y);
    InjectMouseButton(TMouseButton::Left, false, at.X, at.Y);
    Application->ProcessMessages();
  };
  edit.SetTextValue("");
  click();
  EXPECT_EQ(choosers, 1);
  EXPECT_FALSE(box.Checked());
  EXPECT_EQ(edit.Text(), "");
  answer = "/pictures/mark.png";
  click();
  EXPECT_EQ(choosers, 2);
  EXPECT_TRUE(box.Checked());
  EXPECT_EQ(edit.Text(), "/pictures/mark.png");
}

// The user's moves of the track bar bring the picture and its time along,
// so marks set after them hold the moved-to time.
TEST_F(OptionDialogTest, TrackBarClicksAndKeysMoveThePreview) {
  dialog->Show();
  SetActiveWindow(dialog->Handle());
  TStepDecoder decoder;
  dialog->ClearFrameView(true);
  dialog->SetPreviewDecoder(&decoder);
  Application->ProcessMessages();
  TTrackBar& bar = Named<TTrackBar>(dialog, "TrackBar1");
  TLabel& time = Named<TLabel>(dialog, "lblPTS");
  Named<TButton>(dialog, "btnStartTime").Click();
  RECT thumb;
  SendMessageW(bar.Handle(), TBM_GETTHUMBRECT, 0, LPARAM(&thumb));
  const TPoint at = bar.ClientToScreen(TPoint(thumb.right + 100, (thumb.top + thumb.bottom) / 2));
  InjectMouseMove(at.X, at.Y);
  InjectMouseButton(TMouseButton::Left, true, at.X, at.Y);
  InjectMouseButton(TMouseButton::Left, false, at.X, at.Y);
  Application->ProcessMessages();
  EXPECT_EQ(bar.Position(), 5);  // a page: a twentieth of 100 frames
  EXPECT_EQ(decoder.Current, 5);
  EXPECT_EQ(time.Caption(), "00:00:00.200");
  InjectKey(VK_RIGHT, true);
  InjectKey(VK_RIGHT, false);
  Application->ProcessMessages();
  EXPECT_EQ(bar.Position(), 6);  // the bar keeps the focus its click gave it
  EXPECT_EQ(time.Caption(), "00:00:00.240");
  Named<TButton>(dialog, "btnEndTime").Click();
  EXPECT_EQ(Named<TEdit>(dialog, "edtStartTime").Text(), "00:00:00.000");
  EXPECT_EQ(Named<TEdit>(dialog, "edtEndTime").Text(), "00:00:00.240");
  EXPECT_TRUE(Named<TCheckBox>(dialog, "chkCutClip").Checked());
}

}  // namespace
