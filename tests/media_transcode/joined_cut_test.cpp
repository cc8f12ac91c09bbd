// Joined outputs with cuts: the output's cut cuts the joined whole, each
// input's cut its own part, copied and encoded, in each container.

#include <algorithm>
#include <cmath>

#include "tests/media_transcode/TranscodeTestSupport.h"

namespace {

constexpr double Rate = 25;    // pictures a second of the sources
constexpr int Pictures = 100;  // each source's: 4 s, a key picture every second
constexpr double Never = 1e9;
constexpr double Tick = 1e-6;

// A source as the libraries read it back (seconds from the file's start):
// its numbered pictures start at FirstPicture, its sound spans [SoundFrom,
// SoundTo), and it lasts Length: its stated length, or where its packets end
// if sooner (the last sound packet's length holds its encoder's padding).
struct TSource {
  double FirstPicture = 0, SoundFrom = 0, SoundTo = 0, Length = 0;
  double Picture(int N) const { return FirstPicture + (N - 1) / Rate; }
  bool IsKey(int N) const { return (N - 1) % int(Rate) == 0; }
};

TSource Measure(const TFileReport& r) {
  const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
  const TStreamReport* a = r.Find(AVMEDIA_TYPE_AUDIO);
  TSource s;
  s.FirstPicture = v->FirstTime - r.Start;
  s.SoundFrom = a->FirstTime - r.Start;
  s.SoundTo = a->EndTime - r.Start;
  s.Length = std::min(r.Duration, std::max(v->EndTime, a->EndTime) - r.Start);
  return s;
}

// One joined output: the inputs' options, the output's, and the cuts they
// ask for to check it against (seconds, each input's on its own time line
// from its start, the output's on the joined one).
struct TJoinCase {
  const char* Name;
  std::vector<const char*> Inputs;
  const char* Output;
  std::vector<std::pair<double, double>> InputCuts;  // each input's (start, end)
  double OutputStart, OutputEnd;
  const char* Warning;  // the task's warning, if any
};

// What a joined output shows: the sources' picture numbers in turn, each at
// its time on the joined time line, and the seconds of sound. The joined time
// line is the sum of the segments' lengths as cut: each segment from its
// cut's start to its end, or its source's end if sooner. A copied later
// segment cut between key pictures starts at the key picture before its cut
// (its lead-in shown in its own time), its sound at the cut's start. A copy
// starts at a key picture at or after the output's start.
struct TExpected {
  std::vector<int> Numbers;
  std::vector<double> Times;
  double Sound = 0;
};

TExpected Expect(const TJoinCase& c, bool Copied, const TSource& Src) {
  TExpected e;
  double at = 0;  // where the next segment starts on the joined time line
  bool started = false;
  for (size_t k = 0; k < c.InputCuts.size(); ++k) {
    const double cut = c.InputCuts[k].first;
    if (cut >= Src.Length) continue;  // adds nothing
    const double end = std::min(c.InputCuts[k].second, Src.Length);
    double from = cut;
    if (Copied && k > 0)
      for (int n = 1; n <= Pictures && Src.Picture(n) <= cut + Tick; ++n)
        if (Src.IsKey(n)) from = Src.Picture(n);
    const double zero = (k == 0 ? 0 : at) + cut - from;  // where the cut's start lies, joined
    for (int n = 1; n <= Pictures; ++n) {
      const double t = Src.Picture(n), joined = zero + t - cut;
      if (t < (Copied ? from : cut) - Tick || t >= end - Tick || joined >= c.OutputEnd - Tick) continue;
      if (joined < c.OutputStart - Tick || (Copied && !started && !Src.IsKey(n))) continue;
      started = true;
      e.Numbers.push_back(n);
      e.Times.push_back(joined);
    }
    const double soundFrom = std::max(zero + std::max(cut, Src.SoundFrom) - cut, c.OutputStart);
    const double soundTo = std::min(zero + std::min(end, Src.SoundTo) - cut, c.OutputEnd);
    e.Sound += std::max(0.0, soundTo - soundFrom);
    at = zero + end - cut;
  }
  return e;
}

}  // namespace

// Two and three 4 s inputs joined, copied and encoded, into Container, with
// the output's -ss, -t and -to and cuts of later inputs: every picture at its
// time on the joined time line, the sound as long as the cuts ask, no packet
// crammed into ticks at a seam; an input cut past its end adds nothing and
// says so. A later input's negative -itsoffset cuts its start off as an
// input -ss would, and one that leaves nothing of it says so.
void TranscodeTest::CheckJoinedCuts(const char* Container) {
  const TJoinCase cases[] = {
      {"output -ss", {"", ""}, "-ss 1", {{0, Never}, {0, Never}}, 1, Never, nullptr},
      {"output -ss -t, three inputs", {"", "", ""}, "-ss 2 -t 6", {{0, Never}, {0, Never}, {0, Never}}, 2, 8,
       nullptr},
      {"output -ss past the first input", {"", ""}, "-ss 5", {{0, Never}, {0, Never}}, 5, Never, nullptr},
      {"output -ss -to", {"", ""}, "-ss 3 -to 6", {{0, Never}, {0, Never}}, 3, 6, nullptr},
      {"later input cut", {"", "-ss 1 -t 2"}, "", {{0, Never}, {1, 3}}, 0, Never, nullptr},
      {"later input cut between key pictures", {"", "-ss 1.48 -t 1.52"}, "", {{0, Never}, {1.48, 3}}, 0, Never,
       nullptr},
      {"three inputs, cuts on each and the output",
       {"-t 3", "-ss 2 -to 4", "-ss 1"},
       "-ss 1 -t 5",
       {{0, 3}, {2, 4}, {1, Never}},
       1,
       6,
       nullptr},
      {"the first input cut past its end", {"-ss 5", ""}, "", {{5, Never}, {0, Never}}, 0, Never,
       "lies past the end of"},
      {"the last input cut past its end", {"", "-ss 5"}, "-ss 1", {{0, Never}, {5, Never}}, 1, Never,
       "lies past the end of"},
      {"a middle input cut past its end",
       {"", "-ss 5", ""},
       "",
       {{0, Never}, {5, Never}, {0, Never}},
       0,
       Never,
       "lies past the end of"},
      // A later input's negative -itsoffset takes out the part of it that
      // lies before its segment's start, as an input cut of that length.
      {"later input -itsoffset -1", {"", "-itsoffset -1"}, "", {{0, Never}, {1, Never}}, 0, Never, nullptr},
      {"later input -itsoffset -1 with its cut",
       {"", "-ss 0.48 -t 2.52 -itsoffset -1"},
       "",
       {{0, Never}, {1.48, 3}},
       0,
       Never,
       nullptr},
      {"a middle input -itsoffset past its end",
       {"", "-itsoffset -5", ""},
       "",
       {{0, Never}, {5, Never}, {0, Never}},
       0,
       Never,
       "-itsoffset"},
  };
  const String source = Path(String("source.") + Container);
  // The sound starts a little after the pictures and ends before them: its
  // encoder's priming moves no stream, and the pictures span the file.
  MakeNumberedFile(source, "-c:v libx264 -preset ultrafast -bf 2 -crf 10 -g 25 -sc_threshold 0 -c:a aac",
                   Pictures / Rate, 0.1, 3.9);
  const TSource src = Measure(InspectFile(source));
  for (const bool copied : {false, true}) {
    for (const TJoinCase& c : cases) [&] {
      SCOPED_TRACE(String(Container) + (copied ? ", copied: " : ", encoded: ") + c.Name);
      const String output = Path(String("joined.") + Container);
      std::filesystem::remove(output);
      TTask task;
      for (const char* options : c.Inputs) ASSERT_GE(task.AddInput(options, source), 0) << task.LastErrMsg();
      const String codecs = copied ? "-c copy" : "-c:v libx264 -preset ultrafast -c:a aac";
      ASSERT_GE(task.SetOutput(codecs + " " + c.Output, output, true), 0) << task.LastErrMsg();
      task.RunHere();
      EXPECT_EQ(task.FatalMessage(), "");
      if (c.Warning) {
        EXPECT_NE(task.WarningMessage().find(c.Warning), String::npos) << task.WarningMessage();
      } else {
        EXPECT_TRUE(task.Finished()) << task.WarningMessage();
      }
      const TExpected expected = Expect(c, copied, src);
      const TFileReport r = InspectFile(output, true, NumberBlockSize);
      const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
      const TStreamReport* a = r.Find(AVMEDIA_TYPE_AUDIO);
      ASSERT_TRUE(v && a);
      ASSERT_EQ(v->Shown.size(), expected.Numbers.size());
      EXPECT_EQ(Numbers(*v), expected.Numbers);
      // Each picture at its own time on the joined time line.
      size_t misplaced = 0, firstMisplaced = 0;
      for (size_t i = 0; i < v->Shown.size(); ++i)
        if (std::fabs(v->Shown[i].first - v->Shown[0].first - (expected.Times[i] - expected.Times[0])) > 0.002 &&
            !misplaced++)
          firstMisplaced = i;
      EXPECT_EQ(misplaced, 0u) << "the first, picture " << firstMisplaced << ", at "
                               << v->Shown[firstMisplaced].first << " s";
      // The sound: as long as the cuts ask (up to a packet more or less at
      // each cut's start and end, an encoder's priming and padding), and
      // each packet at its own time, in turn: none crammed a tick after the
      // one before. Copied, the packets that span a seam from either side
      // are both whole, and may start a tick apart.
      EXPECT_NEAR(double(a->Samples) / a->SampleRate, expected.Sound, 0.05 * double(c.Inputs.size()));
      std::vector<double> times = a->Times;
      std::sort(times.begin(), times.end());
      size_t crammed = 0;
      double firstCrammed = 0;
      for (size_t i = 1; i < times.size(); ++i)
        if (times[i] - times[i - 1] < 0.002 && !crammed++) firstCrammed = times[i];
      EXPECT_LE(crammed, copied ? c.Inputs.size() - 1 : 0u) << "the first at " << firstCrammed << " s";
      EXPECT_TRUE(v->MonotonicDts && a->MonotonicDts);
    }();
  }
}

TEST_F(TranscodeTest, JoinedCutsMakeOneTimelineInMkv) { CheckJoinedCuts("mkv"); }
TEST_F(TranscodeTest, JoinedCutsMakeOneTimelineInMp4) { CheckJoinedCuts("mp4"); }
TEST_F(TranscodeTest, JoinedCutsMakeOneTimelineInTs) { CheckJoinedCuts("ts"); }
TEST_F(TranscodeTest, JoinedCutsMakeOneTimelineInFlv) { CheckJoinedCuts("flv"); }
