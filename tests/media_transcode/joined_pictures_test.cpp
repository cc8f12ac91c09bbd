// A joined output's pictures across its seams: each a picture after the one
// before, in each container.

#include <cmath>

#include "tests/media_decode/FixtureWriter.h"
#include "tests/media_transcode/TranscodeTestSupport.h"

// Encoded joins whose later input's first picture lies half a picture after
// its start (its sound starts first): the pictures go on a picture apart
// across the seam, none missing and no time twice, in each container, and
// every picture the muxer was handed is decoded.
TEST_F(TranscodeTest, JoinedPicturesGoOnAcrossASeamOfHalfAPicture) {
  struct TContainer {
    const char* Ext;
    const char* Codecs;
  };
  const TContainer containers[] = {
      {"mp4", "-c:v libx264 -preset ultrafast -c:a aac"},
      {"mkv", "-c:v mpeg4 -c:a aac"},
      {"ts", "-c:v mpeg2video -c:a mp2"},
      {"ogg", "-c:v libtheora -c:a libvorbis"},
  };
  const String plain = Path("plain.mkv"), late = Path("late.mkv");
  MakeNumberedFile(plain, "-c:v libx264 -preset ultrafast -g 25 -c:a aac", 2.0);
  // The sound starts half a picture before the pictures.
  MakeNumberedFile(late, "-c:v libx264 -preset ultrafast -g 25 -c:a aac", 2.0, -0.02, 2.0);
  for (const TContainer& c : containers) [&] {
    SCOPED_TRACE(c.Ext);
    const String output = Path(String("seam.") + c.Ext);
    TTask task;
    int counted = 0;
    task.FOnProgress = [&](TObject*, int, int Frame, int, float, float, int64_t, int64_t, int64_t) { counted = Frame; };
    for (const String& in : {plain, late}) ASSERT_GE(task.AddInput("", in), 0) << task.LastErrMsg();
    ASSERT_GE(task.SetOutput(c.Codecs, output, true), 0) << task.LastErrMsg();
    task.RunHere();
    ASSERT_TRUE(task.Finished()) << task.FatalMessage() << task.WarningMessage();
    const TFileReport r = InspectFile(output);
    const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v);
    size_t steps = 0, first = 0;
    for (size_t i = 1; i < v->Shown.size(); ++i)
      if (std::fabs(v->Shown[i].first - v->Shown[i - 1].first - 0.04) > 0.002 && !steps++) first = i;
    EXPECT_EQ(steps, 0u) << "the first after " << v->Shown[first - 1].first << " s at " << v->Shown[first].first;
    // None of the inputs' 50 pictures each is lost.
    EXPECT_GE(v->Frames, 100);
    EXPECT_EQ(v->Frames, counted);
  }();
}

// A join's picture filters are set once, from its first input: a crop or a
// pad that does not fit a later input of another size ends the task with a
// message naming the filter, the input and its size, the first input's size,
// and what to change; nothing is written. One input whose pictures change
// size partway (a recording that changed resolution) is refused the same way
// when its graph is built again, with the sizes before and after.
TEST_F(TranscodeTest, AJoinsFilterThatMissesALaterInputSaysWhichAndWhatToChange) {
  const auto make = [&](const char* Name, const char* Size) {
    TTask task;
    EXPECT_GE(task.AddInput("-f lavfi", VideoSource(0.4, 25, Size)), 0) << task.LastErrMsg();
    EXPECT_GE(task.SetOutput("-c:v mpeg4", Path(Name)), 0) << task.LastErrMsg();
    task.RunHere();
    EXPECT_TRUE(task.Finished()) << task.FatalMessage();
    return Path(Name);
  };
  // 0.4 s of pictures of one size, then 0.4 s of the other, in one stream.
  const auto changing = [](const char* Name, int Width, int Height, int ToWidth, int ToHeight) {
    fixture::Track video = fixture::MakeTrack(AVMEDIA_TYPE_VIDEO, "mpeg2video");
    video.width = Width;
    video.height = Height;
    video.changeAt = 0.4;
    video.changedWidth = ToWidth;
    video.changedHeight = ToHeight;
    fixture::Options options;
    options.seconds = 0.8;
    String err;
    const String file = fixture::Cached(Name, "mpegts", {video}, options, err);
    EXPECT_NE(file, "") << err;
    return file;
  };
  const String large = make("large.mkv", "320x240"), small = make("small.mkv", "160x120");
  const String shrinking = changing("shrinking.ts", 320, 240, 160, 120);
  const String growing = changing("growing.ts", 160, 120, 320, 240);
  const String joinAdvice = ": choose filters that fit the pictures of every input (a crop within the smallest, a "
                            "pad around the largest), or join inputs of one picture size.";
  const String partAdvice = " partway through the input: choose filters that fit the pictures of every part of the "
                            "input (a crop within the smallest, a pad around the largest).";
  struct TCase {
    String First, Later;  // no later input: one input, not a join
    const char* Filter;
    String Head, Says, Advice;
  };
  const TCase cases[] = {
      {large, small, "crop=300:200:10:20", "Error opening filters! ",
       "The filter crop of \"crop=300:200:10:20\" refused the pictures of 160x120 that reach it from input #1 \"" +
           small + "\": Invalid too big or non positive size for width '300' or height '200'; ",
       "these fit the first input's pictures, 320x240" + joinAdvice},
      {small, large, "pad=200:150:20:15", "Error opening filters! ",
       "The filter pad of \"pad=200:150:20:15\" refused the pictures of 320x240 that reach it from input #1 \"" +
           large + "\": Padded dimensions cannot be smaller than input dimensions; ",
       "these fit the first input's pictures, 160x120" + joinAdvice},
      {shrinking, "", "crop=300:220:10:10", "Error reinitializing filters! ",
       "The filter crop of \"crop=300:220:10:10\" refused the pictures of 160x120 that reach it from input #0 \"" +
           shrinking + "\": Invalid too big or non positive size for width '300' or height '220'; ",
       " Its pictures changed from 320x240 to 160x120" + partAdvice},
      {growing, "", "pad=200:150", "Error reinitializing filters! ",
       "The filter pad of \"pad=200:150\" refused the pictures of 320x240 that reach it from input #0 \"" + growing +
           "\": Padded dimensions cannot be smaller than input dimensions; ",
       " Its pictures changed from 160x120 to 320x240" + partAdvice},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Filter);
    const String output = Path("joined.mkv");
    TTask task;
    ASSERT_GE(task.AddInput("", c.First), 0) << task.LastErrMsg();
    if (!c.Later.empty()) {
      ASSERT_GE(task.AddInput("", c.Later), 0) << task.LastErrMsg();
    }
    ASSERT_GE(task.SetOutput(String("-c:v mpeg4 -vf ") + c.Filter, output, !c.Later.empty()), 0) << task.LastErrMsg();
    task.RunHere();
    EXPECT_FALSE(task.Finished());
    const String message = task.FatalMessage();
    EXPECT_EQ(message.rfind(c.Head, 0), 0u) << message;
    EXPECT_NE(message.find(c.Says), String::npos) << message;
    EXPECT_NE(message.find(c.Advice), String::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}
