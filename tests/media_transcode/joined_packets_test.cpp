// What a joined output's packets state: each lies within the output's length
// and states its own length, copied and encoded, in each container.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/media_transcode/TranscodeTestSupport.h"

namespace {

constexpr double PartLength = 2;  // each joined input's seconds
constexpr int Parts = 3;

// A joined output of three inputs made from Source, cut by the output's
// options so that its end falls inside a later input.
struct TPacketCase {
  const char* Name;
  const char* Source;  // made first, from Making
  const char* Making;
  const char* Output;
  const char* Options;  // the output's codecs and cut
  double Start, End;    // the cut on the joined time line
  const char* Last = "";  // the last input's options: an -itsoffset leaves a gap before it
  double Gap = 0;         // its seconds: silence in the sound, no pictures
};

// Sound packets are at most this long (a Vorbis long block's half, an Opus
// frame), and an encoder's priming may lie this far before the output's 0.
constexpr double SoundFrame = 2048.0 / 44100;

}  // namespace

// Joins with an output cut whose end falls inside a later input, with Vorbis
// and Opus sound in OGG, WebM and MKV, encoded and copied, and with a gap
// before the last input (its sound is silence there): every packet lies
// within the output's length, a sound packet states its own length (what its
// decoder gives), and the sound and pictures are as long as the cut.
TEST_F(TranscodeTest, JoinedPacketsLieWithinTheOutputAndStateTheirLength) {
  const char* aac = "-c:v libx264 -preset ultrafast -g 25 -c:a aac -ac 2";
  const char* vp8 = "-c:v libvpx -deadline realtime -cpu-used 8 -g 25";
  const TPacketCase cases[] = {
      {"OGG Vorbis encoded, -ss -t", "aac.mp4", aac, "joined.ogg", "-c:v libtheora -q:v 5 -c:a libvorbis -ss 1 -t 4",
       1, 5},
      {"OGG Vorbis encoded, -ss -to", "aac.mp4", aac, "joined.ogg", "-c:v libtheora -c:a libvorbis -ss 0.5 -to 4.2",
       0.5, 4.2},
      {"OGG Vorbis encoded, end in the second input", "aac.mp4", aac, "joined.ogg",
       "-c:v libtheora -c:a libvorbis -ss 0.5 -t 2.9", 0.5, 3.4},
      {"OGG Vorbis encoded, a gap before the last input", "aac.mp4", aac, "joined.ogg",
       "-c:v libtheora -q:v 5 -c:a libvorbis -ss 1 -t 4", 1, 5, "-itsoffset 0.3", 0.3},
      {"OGG Vorbis encoded, a gap, end in the gap's input", "aac.mp4", aac, "joined.ogg",
       "-c:v libtheora -c:a libvorbis -ss 0.5 -t 5", 0.5, 5.5, "-itsoffset 0.5", 0.5},
      {"OGG Opus encoded", "aac.mp4", aac, "joined.ogg", "-c:v libtheora -c:a libopus -ss 1 -t 4", 1, 5},
      {"WebM Vorbis encoded", "aac.mp4", aac, "joined.webm", "-c:v libvpx -deadline realtime -c:a libvorbis -ss 1 -t 4",
       1, 5},
      {"WebM Opus encoded", "aac.mp4", aac, "joined.webm", "-c:v libvpx -deadline realtime -c:a libopus -ss 1 -t 4", 1,
       5},
      {"MKV Vorbis encoded", "aac.mp4", aac, "joined.mkv", "-c:v mpeg4 -c:a libvorbis -ss 1 -t 4", 1, 5},
      {"MKV Opus encoded", "aac.mp4", aac, "joined.mkv", "-c:v mpeg4 -c:a libopus -ss 1 -t 4", 1, 5},
      {"OGG Vorbis copied", "vorbis.ogg", "-c:v libtheora -g 25 -c:a libvorbis", "joined.ogg", "-c copy -ss 1 -t 4",
       1, 5},
      {"OGG Opus copied", "opus.ogg", "-c:v libtheora -g 25 -c:a libopus", "joined.ogg", "-c copy -ss 1 -t 4", 1, 5},
      {"WebM Vorbis copied", "vorbis.webm", "", "joined.webm", "-c copy -ss 1 -t 4", 1, 5},
      {"WebM Opus copied", "opus.webm", "", "joined.webm", "-c copy -ss 1 -t 4", 1, 5},
      {"MKV Vorbis copied", "vorbis.mkv", "-c:v mpeg4 -g 25 -c:a libvorbis", "joined.mkv", "-c copy -ss 1 -t 4", 1,
       5},
      {"MKV Opus copied", "opus.mkv", "-c:v mpeg4 -g 25 -c:a libopus", "joined.mkv", "-c copy -ss 1 -t 4", 1, 5},
  };
  for (const TPacketCase& c : cases) [&] {
    SCOPED_TRACE(c.Name);
    const String source = Path(c.Source);
    if (!std::filesystem::exists(source)) {
      const String making = *c.Making ? String(c.Making)
                                      : String(vp8) + (std::strstr(c.Source, "opus") ? " -c:a libopus" : " -c:a libvorbis");
      MakeNumberedFile(source, making, PartLength);
    }
    const bool copied = std::strstr(c.Options, "-c copy") != nullptr;
    const String output = Path(c.Output);
    std::filesystem::remove(output);
    TTask task;
    for (int i = 0; i < Parts; ++i)
      ASSERT_GE(task.AddInput(i == Parts - 1 ? c.Last : "", source), 0) << task.LastErrMsg();
    ASSERT_GE(task.SetOutput(c.Options, output, true), 0) << task.LastErrMsg();
    task.RunHere();
    ASSERT_TRUE(task.Finished()) << task.FatalMessage() << task.WarningMessage();
    const TFileReport r = InspectFile(output);
    const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
    const TStreamReport* a = r.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(v && a);
    const double length = c.End - c.Start;
    // Each packet starts within the output (an encoder's priming a sound
    // frame before its 0) and ends at most a picture or a sound frame past
    // its end (a container that cannot mark the encoder's padding); a sound
    // packet lasts at most a sound frame.
    for (const TStreamReport* s : {v, a}) {
      const bool sound = s == a;
      const double past = sound ? SoundFrame : 1 / 25.0;
      size_t outside = 0, first = 0;
      for (size_t i = 0; i < s->Times.size(); ++i) {
        const double from = s->Times[i], to = from + s->Lengths[i];
        const bool wrong = from < -SoundFrame || from >= length || to > length + past + 0.001 ||
                           (sound && (s->Lengths[i] <= 0 || s->Lengths[i] > SoundFrame + 0.001));
        if (wrong && !outside++) first = i;
      }
      EXPECT_EQ(outside, 0u) << (sound ? "sound" : "picture") << " packets outside [0, " << length
                             << "] s or of a wrong length, the first at " << s->Times[first] << " s, "
                             << s->Lengths[first] << " s long, of " << s->Times.size();
    }
    // The sound packets' stated lengths add up to the sound decoded.
    double stated = 0;
    for (const double l : a->Lengths) stated += l;
    const double decoded = double(a->Samples) / a->SampleRate;
    EXPECT_NEAR(stated, decoded, 2 * SoundFrame);
    EXPECT_NEAR(decoded, length, copied ? 2 * SoundFrame : SoundFrame);
    const double pictures = (length - c.Gap / 2) * 25;
    EXPECT_NEAR(double(v->Frames), pictures, copied ? 25 : 1 + c.Gap * 25 / 2);
  }();
}
