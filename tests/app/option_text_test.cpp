// The option text built from the dialog's choices: exact texts and names for
// the formats' presets and the dialog's switches, under both decimal separators.

#include <gtest/gtest.h>

#include <set>

#include "app/OptionFrmText.h"
#include "app/mo_en.h"
#include "media/FFmpegOptParser.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Checks the exact option text, output name and validation messages that the builder code makes
// from a set of dialog choices and facts about a source. The fixture's Build wires a fake
// environment, so files, held names, encoders and the log come from the test and not from the
// machine. A table of cases, each a small change to default choices and a 640x480 source, runs
// through Build once per decimal separator. Later tests take the same fixture for logging, refused
// input, name clashes, watermark graphs and quoting. The fixture's sets and watermark path must be
// filled before Build is called, since Build reads them.
constexpr const char* SameAsInput = "<same as input>";

// What one Build gives back: the options placed before the input, those for the output, the
// output's name, and the norm as the builder left it.
struct TBuilt {
  String Input, Output, Name;
  int Norm = 0;
};

// One row of the table. Choose runs on fresh defaults for each separator, so it must set
// everything its row depends on and keep no state.
struct TCase {
  const char* Title;
  std::function<void(TOptionChoices&, TSourceFacts&)> Choose;
  const char* Input;
  const char* Output;
  const char* Name;  // the output name after "/v/in"
};

// The stream size and the decoded frame size start out equal. A row that changes just one of them
// shows which of the two the builder reads.
TSourceFacts VideoSource() {
  TSourceFacts s;
  s.FileName = "/v/in.mp4";
  s.VideoStreamIndex = 0;
  s.VideoWidth = 640;
  s.VideoHeight = 480;
  s.FrameWidth = 640;
  s.FrameHeight = 480;
  return s;
}

class OptionTextTest : public ::testing::Test {
 protected:
  // The messages come from the language catalogue.
  void SetUp() override { FillEnglishStrings(); }
  // Takes both arguments by value, so what the builder changes stays in these copies and a test
  // can build again from the same choices. The changed norm is visible only through the returned
  // Norm.
  TBuilt Build(TOptionChoices c, TSourceFacts s) {
    TBuildEnv env;
    env.SameAsInput = SameAsInput;
    env.WaterMarkFile = WaterMark;
    env.FileExists = [this](const String& n) { return Existing.count(n) > 0; };
    env.NameHeld = [this](const String& n) { return Held.count(n) > 0; };
    // No encoder is ever reported as present, so a format that asks has to fall back. That is why
    // the 3gp row expects aac.
    env.EncoderExists = [](const char*) { return false; };
    // Shows up as "-threads 4" in the mkv row; a fixed number keeps that text the same on every
    // machine.
    env.ProcessorCount = 4;
    env.Log = [this](const String& Line) { Logged.push_back(Line); };
    // An empty path stands for "beside the input", which is why the table's names start with
    // "/v/in". A test that sets OutPath keeps its own folder.
    if (c.OutPath.empty()) c.OutPath = SameAsInput;
    TInputOptions in;
    TOutputOptions out;
    BuildOutputOptions(c, s, env, out);
    BuildInputOptions(c, s, in);
    EXPECT_EQ(in.FileName, s.FileName);
    return {in.Options, out.Options, out.FileName, c.Norm};
  }
  // Existing holds names found on disk, Held those other rows will write. They are kept apart
  // because Overwrite lets the builder ignore the first but not the second.
  std::set<String> Existing, Held;
  String WaterMark;
  // Grows over all builds of one test, so a count covers every Build made so far.
  std::vector<String> Logged;
};

// The first row is the baseline: whatever differs from its text in another row comes from that
// row's choices.
const TCase Cases[] = {
    {"defaults", [](TOptionChoices&, TSourceFacts&) {}, "", " -b:a 320k -b:v 1500k -r 30 -sn", "_(new).avi"},
    // The input's cover goes with it: no -vn.
    {"mp3", [](TOptionChoices& c, TSourceFacts&) { c.Format = 21; }, "",
     " -b:a 320k -b:v 1500k -r 30 -sn", "_(new).mp3"},
    {"mp3 with its encoder",
     [](TOptionChoices& c, TSourceFacts&) {
       c.Format = 21;
       c.AudioCodec = 4;
     },
     "", " -b:a 320k -b:v 1500k -r 30 -c:a libmp3lame -sn", "_(new).mp3"},
    {"psp", [](TOptionChoices& c, TSourceFacts&) { c.Format = 10; }, "",
     " -b:a 320k -b:v 1500k -f psp -ar 24000 -r 15000/1001 -c:a aac -astrict experimental -c:v mpeg4"
     " -vf \"scale=320:240\" -sn",
     "_(new)_psp.mp4"},
    {"ipod keeps a chosen rate",
     [](TOptionChoices& c, TSourceFacts&) {
       // A chosen rate wins over the format's own: "-r 25" appears here, where the psp row gets
       // its rate from the preset.
       c.Format = 5;
       c.FrameRate = 3;
     },
     "", " -b:a 320k -b:v 1500k -r 25 -c:a aac -astrict experimental -c:v mpeg4 -vf \"scale=320:240\" -sn",
     "_(new)_ipod.mp4"},
    {"vcd switches the norm to pal", [](TOptionChoices& c, TSourceFacts&) { c.Format = 0; }, "",
     " -b:a 320k -b:v 1150k -target pal-vcd -r 30 -sn", "_(new)_pal_vcd.mpg"},
    {"dvd in ntsc",
     [](TOptionChoices& c, TSourceFacts&) {
       c.Format = 1;
       c.Norm = 2;
       // Above what the DVD preset lets through: 12000 comes out as 9000k. The vcd row lowers the
       // default 1500 to 1150k in the same way.
       c.VideoBitRate = "12000";
     },
     "", " -b:a 320k -b:v 9000k -target ntsc-dvd -r 30 -sn", "_(new)_ntsc_dvd.mpg"},
    {"3gp picks an existing audio encoder", [](TOptionChoices& c, TSourceFacts&) { c.Format = 2; }, "",
     " -b:a 320k -b:v 1500k -b:a 12.2k -ac 1 -ar 8000 -r 30 -c:a aac -astrict experimental -vf "
     "\"scale=128:96\" -sn",
     "_(new).3gp"},
    {"flv resamples to 44100",
     [](TOptionChoices& c, TSourceFacts&) {
       c.Format = 4;
       c.AudioSampleRate = 1;
     },
     "", " -b:a 320k -b:v 1500k -ar 44100 -r 30 -sn", "_(new).flv"},
    {"mkv with threads", [](TOptionChoices& c, TSourceFacts&) { c.Format = 6; }, "",
     " -b:a 320k -b:v 1500k -r 30 -c:v libx264 -threads 4 -sn", "_(new).mkv"},
    {"rm10 aligns the picture to 16",
     [](TOptionChoices& c, TSourceFacts& s) {
       c.Format = 11;
       // 360 is 22.5 times 16, so the height goes down to 22 * 16 = 352. The width of 640 is
       // already 40 * 16 and stays.
       s.VideoHeight = 360;
     },
     "", " -b:a 320k -b:v 1500k -r 30 -c:v rv10 -vf \"scale=640:352\" -sn", "_(new)_rv10.rm"},
    {"wma drops the picture", [](TOptionChoices& c, TSourceFacts&) { c.Format = 23; }, " -vn",
     " -b:a 320k -b:v 1500k -vn -r 30 -c:a wmav2 -sn", "_(new).wma"},
    {"divx without a rate",
     [](TOptionChoices& c, TSourceFacts&) {
       // With no rate chosen, the only "-r" is the one that follows the codec's own options, after
       // the tag and not before the codec.
       c.FrameRate = 0;
       c.VideoCodec = 1;
     },
     "", " -b:a 320k -b:v 1500k -c:v mpeg4 -tag:v DIVX -vstrict unofficial -r 15000/1001 -sn", "_(new).avi"},
    {"crop and pad stay even",
     [](TOptionChoices& c, TSourceFacts&) {
       c.Crop = c.Pad = true;
       c.CropTop = c.CropBottom = c.CropLeft = c.CropRight = "10";
       // Each pad of 5 is evened to 4. The crop leaves 620x460, so the padded picture is 620 + 4 +
       // 4 = 628 by 460 + 4 + 4 = 468, with offsets 4:4.
       c.PadTop = c.PadBottom = c.PadLeft = c.PadRight = "5";
     },
     "", " -b:a 320k -b:v 1500k -r 30 -vf \"crop=620:460:10:10,pad=628:468:4:4:blue\" -sn", "_(new).avi"},
    {"an odd crop is evened",
     [](TOptionChoices& c, TSourceFacts&) {
       c.Crop = true;
       // 640 - 3 = 637 is evened to a width of 636, while the offset stays 3. The letter and the
       // negative number below count as 0, so the height stays 480.
       c.CropLeft = "3";
       c.CropTop = "x";
       c.CropBottom = "-7";
     },
     "", " -b:a 320k -b:v 1500k -r 30 -vf \"crop=636:480:3:0\" -sn", "_(new).avi"},
    {"half size of an odd picture",
     [](TOptionChoices& c, TSourceFacts& s) {
       c.FrameSize = 1;
       // Half of 642x362 is 321x181, evened down to 320x180. The stream still says 640x480, whose
       // half would be 320x240, so the text proves that the decoded frame's size comes first.
       s.FrameWidth = 642;
       s.FrameHeight = 362;
     },
     "", " -b:a 320k -b:v 1500k -r 30 -vf \"scale=320:180\" -sn", "_(new).avi"},
    {"half size without a decoded picture takes the stream's size",
     [](TOptionChoices& c, TSourceFacts& s) {
       c.FrameSize = 1;
       s.FrameWidth = s.FrameHeight = 0;
     },
     "", " -b:a 320k -b:v 1500k -r 30 -vf \"scale=320:240\" -sn", "_(new).avi"},
    {"half size of no known size leaves the size",
     [](TOptionChoices& c, TSourceFacts& s) {
       c.FrameSize = 1;
       s.FrameWidth = s.FrameHeight = s.VideoWidth = s.VideoHeight = 0;
     },
     "", " -b:a 320k -b:v 1500k -r 30 -sn", "_(new).avi"},
    {"odd source gets an even scale", [](TOptionChoices&, TSourceFacts& s) { s.VideoWidth = 321; }, "",
     " -b:a 320k -b:v 1500k -r 30 -vf \"scale=320:480\" -sn", "_(new).avi"},
    {"no picture: no scale, crop or pad",
     [](TOptionChoices& c, TSourceFacts& s) {
       // A negative index means there is no video stream. The rate and bit rate are still written;
       // only the picture filters fall away.
       s.VideoStreamIndex = -1;
       c.FrameSize = 7;
       c.Crop = c.Pad = true;
       c.CropTop = c.PadTop = "8";
     },
     "", " -b:a 320k -b:v 1500k -r 30 -sn", "_(new).avi"},
    {"filters in their order",
     [](TOptionChoices& c, TSourceFacts&) {
       c.FrameSize = 7;
       // The order in the chain is fixed by the builder, not by the order of these assignments.
       // Rotate is left at its default, which comes out as 45 degrees in radians.
       c.VertFlip = c.HoriFlip = c.Deinterlace = c.Negate = c.RotateOn = true;
       c.Brightness = c.Saturation = c.Hue = true;
       // Brightness and saturation positions are tenths: 10 gives b=1 and -15 gives s=-1.5. The
       // hue of 0 is still written because its switch is on.
       c.BrightnessPosition = 10;
       c.SaturationPosition = -15;
       c.HuePosition = 0;
     },
     "",
     " -b:a 320k -b:v 1500k -r 30 -vf \"scale=320:240,vflip,hflip,yadif,negate,rotate=0.785398163397448,"
     "hue=b=1:s=-1.5:H=0\" -sn",
     "_(new).avi"},
    {"rotation text with blanks",
     [](TOptionChoices& c, TSourceFacts&) {
       c.RotateOn = true;
       // The blanks are trimmed and degrees become radians: 90 * pi / 180 = 1.5707963267949 in 15
       // significant digits, the trailing zero dropped.
       c.Rotate = " 90 ";
     },
     "", " -b:a 320k -b:v 1500k -r 30 -vf \"rotate=1.5707963267949\" -sn", "_(new).avi"},
    {"bit rates and volume as typed",
     [](TOptionChoices& c, TSourceFacts&) {
       c.AudioBitRate = "128";
       c.VideoBitRate = " 2500 ";
       c.AudioVolumeOn = true;
       c.AudioVolume = "512";
       c.AspectRatio = 2;
     },
     "", " -b:a 128k -b:v 2500k -vol 512 -aspect 16:9 -r 30 -sn", "_(new).avi"},
    {"clip marks keep their milliseconds",
     [](TOptionChoices& c, TSourceFacts& s) {
       c.CutClip = true;
       // Times are in microseconds. The start becomes "-ss 1.250" before the input, and the output
       // gets the length, 1650000 - 1250000 = 400000, as "-t 0.400", not the end mark.
       s.StartTime = 1250000;
       s.EndTime = 1650000;
     },
     " -ss 1.250", " -b:a 320k -b:v 1500k -t 0.400 -r 30 -sn", "_(new).avi"},
    {"a negative first timestamp moves the start",
     [](TOptionChoices& c, TSourceFacts& s) {
       c.CutClip = true;
       // The seek is counted from the first timestamp: 0 - (-500000) = 500000, hence "-ss 0.500".
       // The length of 2.000 does not change.
       s.FirstPTS = -500000;
       s.StartTime = 0;
       s.EndTime = 2000000;
       s.ForceFormat = "mpegts";
     },
     " -f mpegts -ss 0.500", " -b:a 320k -b:v 1500k -t 2.000 -r 30 -sn", "_(new).avi"},
    {"a first picture at no time (a cover's) moves nothing",
     [](TOptionChoices& c, TSourceFacts& s) {
       c.CutClip = true;
       // This marker is the lowest 64-bit value, not a time. Subtracting it like a real first
       // timestamp would overflow, so the start must stay at 2.000.
       s.FirstPTS = AV_NOPTS_VALUE;
       s.StartTime = 2000000;
       s.EndTime = 5000000;
     },
     " -ss 2.000", " -b:a 320k -b:v 1500k -t 3.000 -r 30 -sn", "_(new).avi"},
    {"clip marks without the check box", [](TOptionChoices&, TSourceFacts& s) { s.EndTime = 5000000; }, "",
     " -b:a 320k -b:v 1500k -r 30 -sn", "_(new).avi"},
    {"disabled clip box",
     [](TOptionChoices& c, TSourceFacts& s) {
       c.CutClip = true;
       // A checked box that is disabled counts as unchecked, so the end mark is ignored.
       c.CutClipEnabled = false;
       s.EndTime = 5000000;
     },
     "", " -b:a 320k -b:v 1500k -r 30 -sn", "_(new).avi"},
};

TEST_F(OptionTextTest, ChoicesGiveTheirTextsUnderBothSeparators) {
  const TFormatSettings saved = FormatSettings();
  // The option text needs a point whatever the user's locale: in a filter chain a comma would end
  // the filter, as in "rotate=0,785".
  for (const char separator : {'.', ','}) {
    FormatSettings().DecimalSeparator = separator;
    for (const TCase& t : Cases) {
      SCOPED_TRACE(String(t.Title) + " with separator " + separator);
      TOptionChoices c;
      TSourceFacts s = VideoSource();
      t.Choose(c, s);
      const TBuilt b = Build(c, s);
      EXPECT_EQ(b.Input, t.Input);
      EXPECT_EQ(b.Output, t.Output);
      EXPECT_EQ(b.Name, String("/v/in") + t.Name);
    }
  }
  // The settings are shared by the whole process, so they are put back for later tests. The checks
  // above are EXPECTs, which do not leave the function early and skip this.
  FormatSettings() = saved;
}

TEST_F(OptionTextTest, AnUnknownHalfSizeIsLogged) {
  TOptionChoices c;
  c.FrameSize = 1;
  TSourceFacts s = VideoSource();
  Build(c, s);
  EXPECT_TRUE(Logged.empty());
  // Both sizes must be zero: with only the frame size missing, the builder halves the stream's
  // size and has nothing to report.
  s.FrameWidth = s.FrameHeight = s.VideoWidth = s.VideoHeight = 0;
  Build(c, s);
  ASSERT_EQ(Logged.size(), 1u);
  EXPECT_NE(Logged[0].find("Half - Size"), String::npos) << Logged[0];
}

// What the dialog refuses on OK: values that are not whole numbers, and a
// crop that leaves no picture; edits that take no part are not looked at.
TEST_F(OptionTextTest, ChoicesTheBuilderCannotUse) {
  // An empty Message matches any text, since find("") gives 0. Rows with an empty Message
  // therefore check the edit's name alone.
  struct Case {
    const char* Title;
    std::function<void(TOptionChoices&)> Choose;
    const char* Edit;     // "" when accepted
    const char* Message;  // part of the message
  } cases[] = {
      {"defaults", [](TOptionChoices&) {}, "", ""},
      {"pasted letters", [](TOptionChoices& c) { c.VideoBitRate = "800abc"; }, "edtVideoBitRate",
       "Video bit rate: \"800abc\" is not a whole number."},
      {"a fraction", [](TOptionChoices& c) { c.AudioBitRate = "12.5"; }, "edtAudioBitRate", "Audio bit rate"},
      {"an option after the volume",
       [](TOptionChoices& c) {
         // The volume goes into the option text as typed, so the words after the number would
         // become options of their own. The row below shows that the same edit is not read while
         // its switch is off.
         c.AudioVolumeOn = true;
         c.AudioVolume = "256 -map 0:9";
       },
       "edtAudioVolume", "Volume: \"256 -map 0:9\""},
      {"volume not in use", [](TOptionChoices& c) { c.AudioVolume = "x"; }, "", ""},
      {"negative angle",
       [](TOptionChoices& c) {
         c.RotateOn = true;
         c.Rotate = "-30";
       },
       "edtRotate", "Rotation angle"},
      {"blank comes back as the default", [](TOptionChoices& c) { c.VideoBitRate = " "; }, "", ""},
      {"too long for a number", [](TOptionChoices& c) { c.VideoBitRate = "99999999999"; }, "edtVideoBitRate", ""},
      {"crop leaving no width",
       [](TOptionChoices& c) {
         c.Crop = true;
         c.CropLeft = c.CropRight = "400";
       },
       "edtCropLeft", "400 + 400 pixels leave nothing of a picture 640 pixels wide"},
      {"crop leaving no height",
       [](TOptionChoices& c) {
         c.Crop = true;
         // The bottom alone takes all 480 lines, so the problem is laid to its edit and not to the
         // top one.
         c.CropBottom = "480";
       },
       "edtCropBottom", "picture 480 pixels high"},
      {"crop leaving two pixels",
       [](TOptionChoices& c) {
         c.Crop = true;
         // 640 - 319 - 319 = 2 pixels, still an even width above zero, so this is accepted.
         c.CropLeft = "319";
         c.CropRight = "319";
       },
       "", ""},
      {"crop not in use", [](TOptionChoices& c) { c.CropLeft = c.CropRight = "400"; }, "", ""},
      {"a blank crop edit unchecks the crop",
       [](TOptionChoices& c) {
         c.Crop = true;
         // 700 is wider than the picture and would be refused, but the blank top edit turns the
         // whole crop off first.
         c.CropLeft = "700";
         c.CropTop = "";
       },
       "", ""},
      {"pad letters",
       [](TOptionChoices& c) {
         c.Pad = true;
         c.PadTop = "4px";
       },
       "edtPadTop", "Pad top"},
      // Whole numbers outside what the engine takes.
      {"pad far beyond a picture",
       [](TOptionChoices& c) {
         c.Pad = true;
         c.PadTop = c.PadBottom = "999999999";
       },
       "edtPadTop", "Pad top: 999999999 is outside the range 0 to 16384."},
      {"pad at the largest picture, for an encoder that takes it",
       [](TOptionChoices& c) {
         c.Format = 4;  // FLV
         c.Pad = true;
         c.PadLeft = "16384";
       },
       "", ""},
      {"pad beyond the AVI output's MPEG-4 encoder",
       [](TOptionChoices& c) {
         c.Pad = true;
         // Each value is within 0 to 16384, but 640 + 4000 + 4000 = 8640 is too wide for this
         // encoder. The sum is checked as well as each edit, and the left one is named.
         c.PadLeft = "4000";
         c.PadRight = "4000";
       },
       "edtPadLeft", "Pad left and right: 4000 + 4000 pixels make a picture"},
      {"pad within it once cropped",
       [](TOptionChoices& c) {
         c.Pad = true;
         c.PadTop = "7800";  // 480 + 7800 would be too high
         c.Crop = true;
         // The crop is taken off before the pad is judged: 480 - 200 + 7800 = 8080 lines, which
         // the encoder accepts.
         c.CropBottom = "200";
       },
       "", ""},
      {"no video bit rate", [](TOptionChoices& c) { c.VideoBitRate = "0"; }, "edtVideoBitRate",
       "Video bit rate: 0 is outside the range 1 to 2000000."},
      {"audio bit rate beyond", [](TOptionChoices& c) { c.AudioBitRate = "2000001"; }, "edtAudioBitRate",
       "Audio bit rate: 2000001 is outside"},
      {"volume beyond",
       [](TOptionChoices& c) {
         c.AudioVolumeOn = true;
         c.AudioVolume = "70000";
       },
       "edtAudioVolume", "Volume: 70000 is outside the range 0 to 65536."},
      {"more than a turn",
       [](TOptionChoices& c) {
         c.RotateOn = true;
         c.Rotate = "361";
       },
       "edtRotate", "Rotation angle: 361 is outside the range 0 to 360."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Title);
    TOptionChoices c;
    k.Choose(c);
    const TChoiceProblem p = CheckChoices(c, VideoSource());
    EXPECT_EQ(p.Edit, k.Edit);
    EXPECT_NE(p.Message.find(k.Message), String::npos) << p.Message;
  }
  // Without a picture a crop is not used.
  TOptionChoices c;
  // Default source facts have no video stream, so there is no width to hold the 900 against.
  c.Crop = true;
  c.CropLeft = "900";
  EXPECT_EQ(CheckChoices(c, TSourceFacts()).Edit, "");
}

TEST_F(OptionTextTest, TheNormSwitchStaysInTheDialog) {
  TOptionChoices c;
  c.Format = 0;
  // The VCD preset turns the default norm into 1, the value behind "pal" in its target, and hands
  // it back through the choices so that the dialog can show it.
  EXPECT_EQ(Build(c, VideoSource()).Norm, 1);
}

TEST_F(OptionTextTest, OutputNamesAvoidExistingAndHeldFiles) {
  TOptionChoices c;
  c.OutPath = "/out";
  TSourceFacts s = VideoSource();
  // Only the last extension is cut, leaving "clip.final", and the source's folder gives way to
  // OutPath.
  s.FileName = "/v/a.b/clip.final.mkv";
  EXPECT_EQ(Build(c, s).Name, "/out/clip.final_(new).avi");
  // The first try has no number; after that the count starts at 1, so with these two taken the
  // result is "new_2".
  Existing = {"/out/clip.final_(new).avi", "/out/clip.final_(new_1).avi"};
  EXPECT_EQ(Build(c, s).Name, "/out/clip.final_(new_2).avi");
  c.Overwrite = true;
  EXPECT_EQ(Build(c, s).Name, "/out/clip.final_(new).avi");
  // Overwriting never takes a name another row is going to write.
  Held = {"/out/clip.final_(new).avi"};
  // "new_1" is on disk too, but Overwrite is still set, so only the held name is passed over.
  EXPECT_EQ(Build(c, s).Name, "/out/clip.final_(new_1).avi");
  c.Overwrite = false;
  // Without Overwrite both sets count in one search: the plain name and "new_1" exist, "new_2" is
  // held, so "new_3" is the first free one.
  Held = {"/out/clip.final_(new_2).avi"};
  EXPECT_EQ(Build(c, s).Name, "/out/clip.final_(new_3).avi");
  // A dot in a folder name is no extension.
  c.OutPath = SameAsInput;
  s.FileName = "/v/a.b/noext";
  Existing.clear();
  Held.clear();
  EXPECT_EQ(Build(c, s).Name, "/v/a.b/noext_(new).avi");
}

TEST_F(OptionTextTest, WatermarkGraphs) {
  TOptionChoices c;
  c.WaterMark = true;
  // The switch in the choices and the picture's path are separate: the path reaches the builder
  // through the environment, so it has to be set before Build.
  WaterMark = "/pics/logo.png";
  EXPECT_EQ(Build(c, VideoSource()).Output,
            " -b:a 320k -b:v 1500k -r 30 -vf \"movie=\\'/pics/logo.png\\' [watermark]; [in] [watermark] "
            "overlay=main_w-overlay_w-10:10 [out]\" -sn");
  // Other filters run on the input first and end in [main], which then goes under the logo. The
  // logo itself is therefore not flipped.
  c.VertFlip = true;
  EXPECT_EQ(
      Build(c, VideoSource()).Output,
      " -b:a 320k -b:v 1500k -r 30 -vf \"movie=\\'/pics/logo.png\\' [watermark]; [in] vflip [main]; [main] "
      "[watermark] overlay=main_w-overlay_w-10:10 [out]\" -sn");
}

// The splitter hands the chain back whole, whatever the name holds; the
// filter-level reading of the escaped name is checked against the libraries
// in the media tests.
TEST_F(OptionTextTest, EscapedNamesSurviveTheSplitter) {
  // Each name holds a character that means something to the splitter or to a filter graph. The one
  // ending in a backslash checks that it does not swallow what follows it.
  const char* names[] = {
      "plain.png",      "a b.png",        "quote\"d.png", "it's.png",   "semi;colon,comma.png",
      "[brackets].png", "c:\\dir\\x.png", "ends with\\",  "two\\\\\"x", "caf\xC3\xA9.png"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // There are two layers of escaping. The splitter undoes only the outer one, so the word it
    // returns must equal the chain with the file name's own escaping still in place.
    const String chain = "movie=" + FilterGraphFileName(name) + " [watermark]";
    const std::vector<String> words = SplitCommandLine(" -vf \"" + QuoteForSplitter(chain) + "\" -sn");
    // Stops here on a wrong count, because the lines below index the words directly.
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0], "-vf");
    EXPECT_EQ(words[1], chain);
    EXPECT_EQ(words[2], "-sn");
  }
}

TEST_F(OptionTextTest, NumberText) {
  // A point may end the number but not begin it, and one is the most allowed. Signs, exponents,
  // units and blanks inside are refused, and so is a run of 13 digits.
  for (const char* good : {"0", "320", "12.5", "2500."}) EXPECT_TRUE(IsNumberText(good)) << good;
  for (const char* bad : {"", ".5", "1.2.3", "-5", "12k", "1 -y", "1e5", "9999999999999"})
    EXPECT_FALSE(IsNumberText(bad)) << bad;
}

}  // namespace
