// Copies of files whose pictures are decoded in another order than they are
// shown: their pictures' times, and where a cut's pictures start and end.

#include <algorithm>

#include "tests/media_transcode/TranscodeTestSupport.h"

namespace {

// A file of numbered pictures (25 a second, 5 s, a key picture about every
// second) and sound, written by the engine.
void MakeNumberedFile(const String& FileName, const String& Options) {
  TTask task;
  ASSERT_GE(task.AddInput("-f lavfi", VideoSource(5, 25, "128x96")), 0) << task.LastErrMsg();
  ASSERT_GE(task.AddInput("-f lavfi", AudioSource(5)), 0) << task.LastErrMsg();
  ASSERT_GE(task.SetOutput("-map 0:v -map 1:a " + Options, FileName), 0) << task.LastErrMsg();
  task.OnInputVideoHook = [](TObject*, TBitmap* Bitmap, int Number, int64_t, bool& Update, bool&) {
    DrawNumber(Bitmap, Number);
    Update = true;
  };
  task.RunHere();
  ASSERT_TRUE(task.Finished()) << task.FatalMessage() << task.WarningMessage();
}

// The numbers of a file's pictures, in display order.
std::vector<int> Numbers(const TStreamReport& Pictures) {
  std::vector<int> numbers;
  for (const auto& rows : Pictures.Lumas) numbers.push_back(ReadNumber(rows, Pictures.Width));
  return numbers;
}

const char* const ProgramStream = "-c:v mpeg2video -bf 2 -g 25 -sc_threshold 1000000000 -c:a mp2 -f vob";

}  // namespace

// A program stream tells the presentation time of a picture only for the
// first picture that starts in one of its packets: a copy of its MPEG-2
// pictures with B-pictures shows each at its own time, in turn, beside its
// sound, as the file itself does.
TEST_F(TranscodeTest, CopiedPicturesOfAProgramStreamKeepTheirTimes) {
  MakeNumberedFile(Path("source.mpg"), ProgramStream);
  const TFileReport source = InspectFile(Path("source.mpg"));
  const TStreamReport* sourcePictures = source.Find(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(sourcePictures && source.Find(AVMEDIA_TYPE_AUDIO));
  TTask task;
  ASSERT_GE(task.AddInput("", Path("source.mpg")), 0) << task.LastErrMsg();
  ASSERT_GE(task.SetOutput("-c copy", Path("copy.mkv")), 0) << task.LastErrMsg();
  task.RunHere();
  ASSERT_TRUE(task.Finished()) << task.FatalMessage() << task.WarningMessage();
  const TFileReport r = InspectFile(Path("copy.mkv"), true, NumberBlockSize);
  const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
  const TStreamReport* a = r.Find(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(v && a);
  const std::vector<int> numbers = Numbers(*v);
  ASSERT_EQ(numbers.size(), 125u);
  for (size_t i = 0; i < numbers.size(); ++i) {
    EXPECT_EQ(numbers[i], int(i) + 1);
    EXPECT_NEAR(v->Shown[i].first - v->Shown[0].first, double(i) / 25, 0.002) << i;
  }
  EXPECT_NEAR(v->FirstTime - a->FirstTime, sourcePictures->FirstTime - source.Find(AVMEDIA_TYPE_AUDIO)->FirstTime,
              0.002);
}
