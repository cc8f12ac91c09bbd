// Cuts of files that have no index and are sought by their packets' times:
// transport streams joined from recordings whose clocks differ, and program
// streams whose key pictures lie far apart.

#include <algorithm>
#include <fstream>
#include <iterator>

#include "tests/media_transcode/TranscodeTestSupport.h"

namespace {

// A recording's part: numbered pictures (From, From + 1 ...) of 25 a second
// and a tone, its times moved by Offset seconds.
struct TPart {
  double Seconds;
  double Offset;
  int From;
};

void AppendFile(const String& From, std::ofstream& To) {
  std::ifstream in(From.c_str(), std::ios::binary);
  To << in.rdbuf();
}

}  // namespace

// A file sought by its packets' times is cut at the cut's start on the time
// line the file plays on: one joined from two recordings (the second's clock
// restarts, or jumps back or ahead by an hour) holds the pictures of the cut,
// those of the second part where the cut lies in it, decoded from the key
// picture before the cut; a cut in the last second before a part's end keeps
// its pictures, and so does a cut just before a key picture that lies far
// after the one before it. A program stream's seek at a key picture lands on
// the rest of the picture before it, which its decoder refuses: the cut still
// starts at that key picture and says nothing of damage. Every picture is
// decoded and told by its number.
TEST_F(TranscodeTest, CutOfAFileWithoutIndexHoldsThePicturesOfItsSpan) {
  struct TSource {
    const char* Name;
    const char* Options;  // the pictures' and sound's encoders, the container
    std::vector<TPart> Parts;
    const char* Size = "128x96";
  };
  const char* mpeg2 = "-c:v mpeg2video -bf 2 -g 25 -c:a mp2 -f mpegts";
  const TSource sources[] = {
      {"ahead.ts", mpeg2, {{5, 0, 1}, {5, 3600, 129}}},
      {"restart.ts", mpeg2, {{5, 0, 1}, {5, 0, 129}}},
      {"back.ts", mpeg2, {{5, 3600, 1}, {5, 0, 129}}},
      // The clock goes back a quarter of a second: less than the places looked at lie apart.
      {"back_quarter.ts", mpeg2, {{5, 0, 1}, {5, 4.75, 129}}},
      {"gap.ts", mpeg2, {{5, 0, 1}, {20, 20, 129}}},
      {"h264.ts",
       "-c:v libx264 -preset ultrafast -bf 2 -g 25 -c:a mp2 -f mpegts",
       {{5, 0, 1}, {5, 3600, 129}}},
      {"plain.ts", mpeg2, {{5, 0, 1}}},
      {"far_keys.mpg", "-c:v mpeg2video -bf 2 -g 600 -sc_threshold 0 -c:a mp2 -f vob", {{30, 0, 1}}},
      {"keys.mpg", "-c:v mpeg2video -g 50 -c:a mp2 -f mpeg", {{6, 0, 1}}, "320x240"},
  };
  struct TCut {
    const char* Source;
    double Start, Length;
    int First;  // the cut's first picture, counted from the file's first as it plays
    int Pictures;
  };
  const TCut cuts[] = {
      {"ahead.ts", 7, 1, 175, 25},   {"ahead.ts", 2.2, 1, 55, 25},        {"ahead.ts", 4.5, 1, 112, 25},
      {"restart.ts", 7, 1, 175, 25}, {"restart.ts", 2.2, 1, 55, 25},      {"back.ts", 7, 1, 175, 25},
      {"back.ts", 9.5, 1, 237, 13},  {"gap.ts", 20, 1, 500, 25},          {"h264.ts", 7, 1, 175, 25},
      {"plain.ts", 4.5, 1, 112, 13}, {"far_keys.mpg", 23.98, 1, 599, 25}, {"keys.mpg", 2.5, 1, 62, 25},
      {"keys.mpg", 1.98, 1, 49, 25},
      {"back_quarter.ts", 8, 1, 200, 25},
  };
  for (const TSource& src : sources) {
    std::ofstream joined(Path(src.Name).c_str(), std::ios::binary);
    for (size_t i = 0; i < src.Parts.size(); ++i) {
      const TPart& part = src.Parts[i];
      const String name = Path(Format("part%d_%s", {int(i), src.Name}));
      TTask make;
      const String offset = PointFormat("-f lavfi -itsoffset %g", part.Offset);
      ASSERT_GE(make.AddInput(offset, VideoSource(part.Seconds, 25, src.Size)), 0) << make.LastErrMsg();
      ASSERT_GE(make.AddInput(offset, AudioSource(part.Seconds)), 0) << make.LastErrMsg();
      ASSERT_GE(make.SetOutput(String("-map 0:v -map 1:a ") + src.Options, name), 0) << make.LastErrMsg();
      make.OnInputVideoHook = [&](TObject*, TBitmap* Bitmap, int Number, int64_t, bool& Update, bool&) {
        DrawNumber(Bitmap, part.From + Number - 1);
        Update = true;
      };
      make.RunHere();
      ASSERT_TRUE(make.Finished()) << make.FatalMessage();
      AppendFile(name, joined);
    }
  }
  for (const TCut& cut : cuts) {
    SCOPED_TRACE(String(cut.Source) + PointFormat(" -ss %g -t %g", cut.Start, cut.Length));
    const String out = Path("cut.mkv");
    std::filesystem::remove(out.c_str());
    TTask task;
    ASSERT_GE(task.AddInput(PointFormat("-ss %g -t %g", cut.Start, cut.Length), Path(cut.Source)), 0)
        << task.LastErrMsg();
    ASSERT_GE(task.SetOutput("-c:v mpeg4 -q:v 2 -c:a pcm_s16le", out), 0) << task.LastErrMsg();
    task.RunHere();
    EXPECT_TRUE(task.Finished()) << task.FatalMessage();
    EXPECT_EQ(task.WarningMessage(), "");
    const TFileReport r = InspectFile(out, true, NumberBlockSize);
    const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
    EXPECT_TRUE(v);
    if (!v) continue;
    // The pictures' numbers as the file plays from the cut's first picture
    // (a picture sooner or later at the cut's ends is within its timing).
    const TSource& src = *std::find_if(std::begin(sources), std::end(sources),
                                       [&](const TSource& s) { return String(s.Name) == cut.Source; });
    const auto played = [&](int Index, size_t Count) {
      String numbers;
      for (size_t i = 0; i < Count; ++i) {
        int k = Index + int(i), part = 0;
        while (part + 1 < int(src.Parts.size()) && k >= int(src.Parts[size_t(part)].Seconds * 25))
          k -= int(src.Parts[size_t(part++)].Seconds * 25);
        numbers += Format("%d ", {(src.Parts[size_t(part)].From + k) % 256});
      }
      return numbers;
    };
    String got;
    for (const auto& rows : v->Lumas) got += Format("%d ", {ReadNumber(rows, v->Width)});
    EXPECT_NEAR(double(v->Lumas.size()), cut.Pictures, 1) << got;
    bool found = false;
    for (const int shift : {0, -1, 1}) found = found || got == played(cut.First + shift, v->Lumas.size());
    EXPECT_TRUE(found) << got << "\nexpected " << played(cut.First, size_t(cut.Pictures));
    // From the output's start, a picture every 1/25 s.
    EXPECT_NEAR(v->FirstTime, 0.0, 1 / 25.0 + 1e-6);
    EXPECT_NEAR(v->EndTime - v->FirstTime, double(v->Lumas.size()) / 25, 1 / 25.0 + 1e-6);
  }
}

// Packets refused after a stream's first picture are damage, and the task
// says so, cut or not; a file that starts in the middle of a group of
// pictures (a recording cut at its start) is not damaged.
TEST_F(TranscodeTest, DamageAfterTheFirstPictureIsReported) {
  const String source = Path("damaged.mpg");
  {
    TTask make;
    ASSERT_GE(make.AddInput("-f lavfi", VideoSource(6, 25, "320x240")), 0) << make.LastErrMsg();
    ASSERT_GE(make.AddInput("-f lavfi", AudioSource(6)), 0) << make.LastErrMsg();
    ASSERT_GE(make.SetOutput("-map 0:v -map 1:a -c:v mpeg2video -g 50 -c:a mp2 -f mpeg", source), 0)
        << make.LastErrMsg();
    make.RunHere();
    ASSERT_TRUE(make.Finished()) << make.FatalMessage();
  }
  std::string bytes;
  {
    std::ifstream in(source.c_str(), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // From a pack boundary 30% into the file: a picture that refers to
  // pictures before it comes first.
  const String late = Path("late_start.mpg");
  std::ofstream(late.c_str(), std::ios::binary) << bytes.substr(bytes.size() * 3 / 10 / 2048 * 2048);
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 16384; i += 7) bytes[i] = char(i * 31);
  std::ofstream(source.c_str(), std::ios::binary | std::ios::trunc) << bytes;
  struct TCase {
    const char* File;
    const char* Cut;
    bool Damaged;
  };
  for (const TCase& c : {TCase{"damaged.mpg", "", true}, TCase{"damaged.mpg", "-ss 1", true},
                         TCase{"late_start.mpg", "", false}}) {
    SCOPED_TRACE(String(c.File) + " " + c.Cut);
    TTask task;
    ASSERT_GE(task.AddInput(c.Cut, Path(c.File)), 0) << task.LastErrMsg();
    ASSERT_GE(task.SetOutput("-c:v mpeg4 -c:a pcm_s16le", Path("damaged.mkv")), 0) << task.LastErrMsg();
    task.RunHere();
    EXPECT_EQ(task.WarningMessage().find("packets could not be decoded") != String::npos, c.Damaged)
        << task.WarningMessage();
  }
}
