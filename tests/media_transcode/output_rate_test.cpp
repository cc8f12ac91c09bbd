// The pictures a task counts against the pictures its output holds, at
// output rates above and below the source's.

#include "tests/media_transcode/TranscodeTestSupport.h"

namespace {

// 3 s of numbered pictures at 15 a second, with sound, in an AVI.
void MakeNumbered15(const String& FileName) {
  TTask task;
  ASSERT_GE(task.AddInput("-f lavfi", VideoSource(3, 15, "128x96")), 0) << task.LastErrMsg();
  ASSERT_GE(task.AddInput("-f lavfi", AudioSource(3)), 0) << task.LastErrMsg();
  ASSERT_GE(task.SetOutput("-map 0:v -map 1:a -c:v mpeg4 -q:v 2 -c:a mp3", FileName), 0) << task.LastErrMsg();
  task.OnInputVideoHook = [](TObject*, TBitmap* Bitmap, int Number, int64_t, bool& Update, bool&) {
    DrawNumber(Bitmap, Number);
    Update = true;
  };
  task.RunHere();
  ASSERT_TRUE(task.Finished()) << task.FatalMessage();
}

}  // namespace

// Above its source's rate a constant-rate output repeats pictures; the Theora
// encoder gives some repeats as empty packets, which no reader returns as a
// picture (the one before stays shown). The task's count is what the file
// holds, read back and decoded, in OGG as in MP4, plain and joined under an
// output -ss of half a picture; above the source's rate no source picture is
// lost, only repeats.
TEST_F(TranscodeTest, ATaskCountsThePicturesItsOutputHolds) {
  const String source = Path("numbered15.avi");
  MakeNumbered15(source);
  struct TContainer {
    const char* Ext;
    const char* Codecs;
  };
  const TContainer containers[] = {{"ogg", "-c:v libtheora -c:a libvorbis"}, {"mp4", "-c:v mpeg4 -c:a aac"}};
  for (const TContainer& c : containers)
    for (const int rate : {25, 10})
      for (const bool join : {false, true}) [&] {
          SCOPED_TRACE(Format("%s at %d a second%s", {c.Ext, rate, join ? ", joined with -ss 0.02" : ""}));
          const String output = Path(Format("out%d%d.%s", {rate, int(join), c.Ext}));
          TTask task;
          int counted = 0;
          task.FOnProgress = [&](TObject*, int, int Frame, int, float, float, int64_t, int64_t, int64_t) {
            counted = Frame;
          };
          for (int i = 0; i < (join ? 2 : 1); ++i) ASSERT_GE(task.AddInput("", source), 0) << task.LastErrMsg();
          const String options = Format("%s -r %d%s", {c.Codecs, rate, join ? " -ss 0.02" : ""});
          ASSERT_GE(task.SetOutput(options, output, join), 0) << task.LastErrMsg();
          task.RunHere();
          ASSERT_TRUE(task.Finished()) << task.FatalMessage() << task.WarningMessage();
          const TFileReport r = InspectFile(output, true, NumberBlockSize);
          const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
          ASSERT_TRUE(v);
          EXPECT_EQ(counted, v->Frames);
          // About the rate's pictures for the time converted.
          const double seconds = join ? 6 - 0.02 : 3;
          EXPECT_NEAR(double(v->Frames), seconds * rate, seconds * rate * 0.15);
          if (rate < 15) return;
          // Every source picture, in turn, each input's from its first.
          std::vector<int> distinct;
          for (const int n : Numbers(*v))
            if (distinct.empty() || distinct.back() != n) distinct.push_back(n);
          std::vector<int> expected;
          for (int i = 0; i < (join ? 2 : 1); ++i)
            for (int n = 1; n <= 45; ++n) expected.push_back(n);
          EXPECT_EQ(distinct, expected);
        }();
}
