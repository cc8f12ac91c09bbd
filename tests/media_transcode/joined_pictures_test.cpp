// A joined output's pictures across its seams: each a picture after the one
// before, in each container.

#include <cmath>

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
