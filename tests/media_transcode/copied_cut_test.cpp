// Copies of files whose pictures are decoded in another order than they are
// shown: their pictures' times, and where a cut's pictures start and end.

#include <algorithm>
#include <string_view>

#include "tests/media_transcode/TranscodeTestSupport.h"

namespace {

const char* const ProgramStream = "-c:v mpeg2video -bf 2 -g 25 -sc_threshold 1000000000 -c:a mp2 -f vob";

}  // namespace

// A program stream tells the presentation time of a picture only for the
// first picture that starts in one of its packets, an AVI only each
// picture's decoding time: a copy of their MPEG-2, MPEG-4 or H.264 pictures
// with B-pictures (which H.264 may refer to) shows each at its own time, in
// turn, beside its sound, as the file itself does.
TEST_F(TranscodeTest, CopiedPicturesWithoutPresentationTimesKeepTheirTimes) {
  const std::pair<const char*, String> sources[] = {
      {"source.mpg", ProgramStream},
      {"mpeg4.avi", "-c:v mpeg4 -bf 2 -g 25 -q:v 4 -c:a mp2"},
      {"mpeg2.avi", "-c:v mpeg2video -bf 2 -g 25 -sc_threshold 1000000000 -c:a mp2"},
      {"h264.avi", "-c:v libx264 -preset ultrafast -bf 2 -crf 10 -g 25 -sc_threshold 0 -c:a mp2"},
      {"pyramid.avi", "-c:v libx264 -preset medium -bf 3 -crf 10 -g 25 -sc_threshold 0 -c:a mp2"},
  };
  for (const auto& [name, options] : sources) {
    MakeNumberedFile(Path(name), options);
    const TFileReport source = InspectFile(Path(name));
    const TStreamReport* sourcePictures = source.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(sourcePictures && source.Find(AVMEDIA_TYPE_AUDIO)) << name;
    for (const char* container : {"mkv", "ts"}) {
      SCOPED_TRACE(String(name) + " to " + container);
      const String copy = Path(String("copy.") + container);
      TTask task;
      ASSERT_GE(task.AddInput("", Path(name)), 0) << task.LastErrMsg();
      ASSERT_GE(task.SetOutput("-c copy", copy), 0) << task.LastErrMsg();
      task.RunHere();
      ASSERT_TRUE(task.Finished()) << task.FatalMessage() << task.WarningMessage();
      const TFileReport r = InspectFile(copy, true, NumberBlockSize);
      const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
      const TStreamReport* a = r.Find(AVMEDIA_TYPE_AUDIO);
      ASSERT_TRUE(v && a);
      const std::vector<int> numbers = Numbers(*v);
      ASSERT_EQ(numbers.size(), 125u);
      for (size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_EQ(numbers[i], int(i) + 1);
        EXPECT_NEAR(v->Shown[i].first - v->Shown[0].first, double(i) / 25, 0.002) << i;
      }
      // Each packet's presentation time is its picture's: they rise in the
      // pictures' own order, not in the order they are decoded.
      std::vector<double> times = v->Times;
      std::sort(times.begin(), times.end());
      ASSERT_EQ(times.size(), 125u);
      for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[0], double(i) / 25, 0.002) << i;
      EXPECT_NEAR(times[0], v->Shown[0].first, 0.002);
      if (std::string_view(name) == "source.mpg") {
        EXPECT_NEAR(v->FirstTime - a->FirstTime,
                    sourcePictures->FirstTime - source.Find(AVMEDIA_TYPE_AUDIO)->FirstTime, 0.002);
      }
    }
  }
}

// A copied cut of each container the engine writes and reads, its pictures
// with B-pictures where the codec has them, cut exactly at a key picture, a
// picture or a little more after one, halfway to the next, or a picture or
// half a picture before the next (whose seek lands on it), from the start
// or from the end (-sseof), for a length given with the input or the output,
// ending at a key picture or a picture or two after one: it starts at the
// last key picture shown at or before the cut's start, its sound at the cut,
// that much after the key picture, and the task says nothing. Its pictures
// run in turn to its end, and past it only where a picture shown before the
// end is decoded after them, with those shown between the end and them (the
// key picture at a cut's end, decoded before the pictures shown just before
// it, is copied only where they refer to it, as an open MPEG-2 group's first
// pictures do). An AVI tells decoding times only: its H.264 pictures take
// their times from their order counts, its MPEG-4 pictures from the library.
TEST_F(TranscodeTest, CopiedCutsOfEachContainerHoldTheirPictures) {
  const String h264 = "-c:v libx264 -preset ultrafast -bf 2 -crf 10 -g 25 -sc_threshold 0 -c:a aac";
  const std::pair<const char*, String> sources[] = {
      {"keys.mkv", h264},
      {"keys.webm", "-c:v libvpx -deadline realtime -cpu-used 8 -g 25 -c:a libopus"},
      {"keys.mp4", h264},
      {"keys.ts", h264},
      {"keys.mpg", ProgramStream},
      {"keys.avi", h264},
      {"keys-mpeg4.avi", "-c:v mpeg4 -bf 2 -g 25 -q:v 4 -c:a mp2"},
  };
  for (const auto& [name, options] : sources) {
    SCOPED_TRACE(name);
    MakeNumberedFile(Path(name), options);
    const TFileReport source = InspectFile(Path(name), true, NumberBlockSize);
    const TStreamReport* pictures = source.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(pictures);
    const std::vector<int> numbers = Numbers(*pictures);
    ASSERT_EQ(numbers.size(), pictures->Shown.size());
    // The times key pictures are shown at, from the file's start. A file
    // that tells no presentation times (an AVI) is decoded its decoder's
    // delay late, its first picture shown at its start.
    const bool decodingOrder = pictures->Times.empty();
    const double lag = decodingOrder ? pictures->Shown.front().first - source.Start : 0;
    std::vector<double> keys;
    for (const auto& [time, isKey] : pictures->Shown)
      if (isKey) keys.push_back(time - lag - source.Start);
    ASSERT_GE(keys.size(), 4u);
    const double key = keys[2];
    struct TCut {
      const char* Name;
      double Start;  // from the file's start
      bool FromEnd;
      bool LengthWithOutput = false;
      double Length = 2;
    };
    const TCut cuts[] = {
        {"at a key picture", key, false},
        {"a picture after one", key + 0.04, false},
        {"0.1 s after one", key + 0.1, false},
        {"between two", (key + keys[3]) / 2, false},
        {"a picture before the next", keys[3] - 0.04, false, false, 1},
        {"half a picture before the next", keys[3] - 0.02, false, false, 1},
        {"from the end, a picture after one", key + 0.04, true},
        {"at a key picture, the length with the output", key, false, true},
        {"at a key picture, ending halfway after the next picture", key, false, false, 2.02},
        {"at a key picture, ending halfway after the second picture", key, false, false, 2.06},
    };
    for (const TCut& cut : cuts) {
      SCOPED_TRACE(cut.Name);
      const String start = cut.FromEnd ? PointFormat("-sseof %.6f", cut.Start - source.Duration)
                                       : PointFormat("-ss %.6f", cut.Start);
      std::filesystem::remove(Path("cut.mkv"));
      TTask task;
      const String length = PointFormat("-t %.6f", cut.Length);
      ASSERT_GE(task.AddInput(start + (cut.LengthWithOutput ? "" : " " + length), Path(name)), 0)
          << task.LastErrMsg();
      ASSERT_GE(task.SetOutput(cut.LengthWithOutput ? length + " -c copy" : "-c copy", Path("cut.mkv")), 0)
          << task.LastErrMsg();
      task.RunHere();
      EXPECT_TRUE(task.Finished()) << task.FatalMessage() << task.WarningMessage();
      EXPECT_EQ(task.WarningMessage(), "");
      const TFileReport r = InspectFile(Path("cut.mkv"), true, NumberBlockSize);
      const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
      const TStreamReport* a = r.Find(AVMEDIA_TYPE_AUDIO);
      ASSERT_TRUE(v && a);
      // The pictures shown from the key picture up to the cut's end.
      std::vector<int> want;
      for (size_t i = 0; i < numbers.size(); ++i) {
        const double time = pictures->Shown[i].first - lag - source.Start;
        if (time >= key - 1e-6 && time < cut.Start + cut.Length - 1e-6) want.push_back(numbers[i]);
      }
      const std::vector<int> got = Numbers(*v);
      const auto from = std::find(got.begin(), got.end(), want.front());
      EXPECT_EQ(from, got.begin());
      // The sound packet that spans the cut's start comes first.
      EXPECT_NEAR(a->FirstTime - v->FirstTime, cut.Start - key, 0.03);
      ASSERT_GE(got.end() - from, ptrdiff_t(want.size()));
      const auto next = std::find(numbers.begin(), numbers.end(), want.front());
      ASSERT_LE(got.end() - from, numbers.end() - next);
      EXPECT_EQ(std::vector<int>(from, got.end()), std::vector<int>(next, next + (got.end() - from)));
      // The pictures decoded after the last one shown before the end are
      // shown before one decoded up to it.
      const double lastWanted = v->Shown[size_t(from - got.begin()) + want.size() - 1].first;
      size_t lastBefore = 0;
      for (size_t i = 0; i < v->Times.size(); ++i)
        if (v->Times[i] <= lastWanted + 1e-6) lastBefore = i;
      const double needed = *std::max_element(v->Times.begin(), v->Times.begin() + ptrdiff_t(lastBefore) + 1);
      for (size_t i = lastBefore + 1; i < v->Times.size(); ++i) EXPECT_LT(v->Times[i], needed) << i;
    }
  }
}

// An AVI tells its pictures' decoding times only: encoded, its H.264
// pictures with B-pictures are each shown at their own time beside the
// sound, every one of them, and an input cut takes the pictures shown in it.
TEST_F(TranscodeTest, EncodedPicturesOfAnAviKeepTheirTimes) {
  const std::pair<const char*, String> sources[] = {
      {"h264.avi", "-c:v libx264 -preset ultrafast -bf 2 -crf 10 -g 25 -sc_threshold 0 -c:a mp2"},
      {"pyramid.avi", "-c:v libx264 -preset medium -bf 3 -crf 10 -g 25 -sc_threshold 0 -c:a mp2"},
  };
  for (const auto& [name, options] : sources) {
    MakeNumberedFile(Path(name), options);
    const std::pair<const char*, std::pair<int, int>> cuts[] = {{"", {1, 125}}, {"-ss 1 -t 1", {26, 50}}};
    for (const auto& [cut, range] : cuts) {
      SCOPED_TRACE(String(name) + " " + cut);
      std::filesystem::remove(Path("encoded.mkv"));
      TTask task;
      ASSERT_GE(task.AddInput(cut, Path(name)), 0) << task.LastErrMsg();
      ASSERT_GE(task.SetOutput("-c:v mpeg4 -q:v 2 -c:a flac", Path("encoded.mkv")), 0) << task.LastErrMsg();
      task.RunHere();
      ASSERT_TRUE(task.Finished()) << task.FatalMessage() << task.WarningMessage();
      const TFileReport r = InspectFile(Path("encoded.mkv"), true, NumberBlockSize);
      const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
      const TStreamReport* a = r.Find(AVMEDIA_TYPE_AUDIO);
      ASSERT_TRUE(v && a);
      std::vector<int> want;
      for (int n = range.first; n <= range.second; ++n) want.push_back(n);
      EXPECT_EQ(Numbers(*v), want);
      EXPECT_NEAR(v->FirstTime, a->FirstTime, 0.025);
    }
  }
}

// A source whose pictures lie half a picture after its sound's start, encoded:
// the pictures follow each other without a hole, in each container. An AVI
// counts its pictures from its start, so there the first one is shown from
// the sound's start on and every later one within half a picture of its time.
TEST_F(TranscodeTest, PicturesHalfAPictureLateFollowEachOtherWithoutAHole) {
  MakeNumberedFile(Path("numbered.mkv"), "-c:v mpeg4 -q:v 2 -c:a flac");
  {
    TTask task;
    ASSERT_GE(task.AddInput("-itsoffset 0.02", Path("numbered.mkv")), 0) << task.LastErrMsg();
    ASSERT_GE(task.AddInput("", Path("numbered.mkv")), 0) << task.LastErrMsg();
    ASSERT_GE(task.SetOutput("-map 0:v -map 1:a -c copy", Path("late.mkv")), 0) << task.LastErrMsg();
    task.RunHere();
    ASSERT_TRUE(task.Finished()) << task.FatalMessage() << task.WarningMessage();
  }
  for (const char* name : {"encoded.avi", "encoded.mkv", "encoded.mp4", "encoded.ts"}) {
    SCOPED_TRACE(name);
    TTask task;
    ASSERT_GE(task.AddInput("", Path("late.mkv")), 0) << task.LastErrMsg();
    ASSERT_GE(task.SetOutput("-c:v mpeg4 -q:v 2 -c:a mp2", Path(name)), 0) << task.LastErrMsg();
    task.RunHere();
    ASSERT_TRUE(task.Finished()) << task.FatalMessage() << task.WarningMessage();
    const TFileReport r = InspectFile(Path(name), true, NumberBlockSize);
    const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
    const TStreamReport* a = r.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(v && a);
    const std::vector<int> numbers = Numbers(*v);
    ASSERT_EQ(numbers.size(), v->Shown.size());
    for (size_t i = 1; i < numbers.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_LE(numbers[i - 1], numbers[i]);
      EXPECT_NEAR(v->Shown[i].first - v->Shown[i - 1].first, 0.04, 0.002);
    }
    EXPECT_EQ(numbers.front(), 1);
    EXPECT_EQ(numbers.back(), 125);
    if (String(name) != "encoded.avi") continue;
    EXPECT_NEAR(v->Shown.front().first, a->FirstTime, 0.001);
    for (size_t i = 0; i < numbers.size(); ++i) {
      if (numbers[i] == 1) continue;
      EXPECT_NEAR(v->Shown[i].first - a->FirstTime, (numbers[i] - 1) * 0.04 + 0.02, 0.021) << i;
    }
  }
}

// An AVI of pictures with B-pictures (whose decoding starts before their
// showing) states the length of its pictures and sound, and -sseof -3 takes
// its last 3 seconds.
TEST_F(TranscodeTest, AnAviWithBPicturesStatesItsLength) {
  for (const char* sound : {"mp3", "mp2"}) {
    SCOPED_TRACE(sound);
    MakeNumberedFile(Path("b.avi"), String("-c:v libx264 -preset ultrafast -bf 2 -c:a ") + sound);
    const TFileReport r = InspectFile(Path("b.avi"));
    const TStreamReport* a = r.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(a);
    EXPECT_NEAR(r.Duration, a->EndTime, 0.001);
    EXPECT_NEAR(r.Duration, 5.0, 0.05);

    TTask task;
    ASSERT_GE(task.AddInput("-sseof -3", Path("b.avi")), 0) << task.LastErrMsg();
    ASSERT_GE(task.SetOutput("-c:v mpeg4 -c:a flac", Path("end.mkv")), 0) << task.LastErrMsg();
    task.RunHere();
    ASSERT_TRUE(task.Finished()) << task.FatalMessage() << task.WarningMessage();
    const TFileReport end = InspectFile(Path("end.mkv"));
    EXPECT_NEAR(end.Find(AVMEDIA_TYPE_AUDIO)->EndTime, 3.0, 0.01);
    EXPECT_NEAR(end.Find(AVMEDIA_TYPE_VIDEO)->EndTime, 3.0, 0.045);
    std::filesystem::remove(Path("end.mkv"));
  }
}

// A conversion stopped while its input's pictures with B-pictures are read
// ends at the last picture whose predecessors it has: the pictures decoded
// after them but shown later are not written with a gap before them.
TEST_F(TranscodeTest, AStoppedConversionEndsWithoutAGap) {
  MakeNumberedFile(Path("numbered.mkv"), "-c:v libx264 -preset ultrafast -bf 2 -g 25 -c:a aac");
  for (int stopAt = 30; stopAt < 36; ++stopAt) {
    for (const char* name : {"stopped.mkv", "stopped.mp4"}) {
      SCOPED_TRACE(String(name) + " stopped at " + IntToStr(stopAt));
      std::filesystem::remove(Path(name));
      TTask task;
      ASSERT_GE(task.AddInput("", Path("numbered.mkv")), 0) << task.LastErrMsg();
      ASSERT_GE(task.SetOutput("-c:v mpeg4 -q:v 2 -c:a aac", Path(name)), 0) << task.LastErrMsg();
      task.OnInputVideoHook = [&task, stopAt](TObject*, TBitmap*, int Number, int64_t, bool& Update, bool&) {
        Update = false;
        if (Number == stopAt) task.Stop(false);
      };
      task.RunHere();
      const TFileReport r = InspectFile(Path(name), true, NumberBlockSize);
      const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
      ASSERT_TRUE(v);
      const std::vector<int> numbers = Numbers(*v);
      ASSERT_GE(numbers.size(), size_t(stopAt - 1));
      for (size_t i = 1; i < numbers.size(); ++i) EXPECT_LE(numbers[i], numbers[i - 1] + 1) << i;
    }
  }
}
