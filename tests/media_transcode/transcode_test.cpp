// Whole conversions of generated clips, read back through the libraries.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

#include "media/FFDecode.h"
#include "tests/media_decode/FixtureWriter.h"
#include "tests/media_transcode/TranscodeTestSupport.h"
#include "tests/support/LoopbackListener.h"

namespace {

// Expected codecs and lengths of a two-second output of picture and tone.
struct TEndToEndCase {
  const char* Name;
  const char* Options;
  const char* File;
  const char* VideoCodec;
  const char* AudioCodec;
};

// A file written into a pipe by a thread, read as "pipe:FD" for as long as
// the object lives.
class TPipedFile {
 public:
  explicit TPipedFile(const String& FileName) {
    std::ifstream in(FileName.c_str(), std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (::pipe(FFds) != 0) return;
    FWriter = std::thread([body, fd = FFds[1]] {
      for (size_t off = 0; off < body.size();) {
        const ssize_t n = ::write(fd, body.data() + off, body.size() - off);
        if (n <= 0) break;
        off += size_t(n);
      }
      ::close(fd);
    });
  }
  ~TPipedFile() {
    if (FFds[0] >= 0) ::close(FFds[0]);
    if (FWriter.joinable()) FWriter.join();
  }
  String Name() const { return "pipe:" + IntToStr(FFds[0]); }

 private:
  int FFds[2] = {-1, -1};
  std::thread FWriter;
};

}  // namespace

void MakeClip(const String& FileName, const String& Options, double Seconds);

TEST_F(TranscodeTest, PictureAndToneToEachContainer) {
  const TEndToEndCase cases[] = {
      {"mp4", "-c:v libx264 -preset ultrafast -c:a aac", "out.mp4", "h264", "aac"},
      {"mkv", "-c:v mpeg4 -c:a libmp3lame", "out.mkv", "mpeg4", "mp3"},
      {"avi", "", "out.avi", "mpeg4", "mp3"},
  };
  for (const TEndToEndCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTask task;
    ASSERT_GE(task.AddInput("-f lavfi", VideoSource(2)), 0) << task.LastErrMsg();
    ASSERT_GE(task.AddInput("-f lavfi", AudioSource(2)), 0) << task.LastErrMsg();
    ASSERT_GE(task.SetOutput(c.Options, Path(c.File)), 0) << task.LastErrMsg();
    int terminated = 0;
    task.FOnTerminate = [&](TObject*) { ++terminated; };
    task.RunHere();
    EXPECT_EQ(terminated, 1);
    EXPECT_TRUE(task.Finished()) << task.FatalMessage();
    EXPECT_FALSE(task.FatalException()) << task.FatalMessage();

    const TFileReport r = InspectFile(Path(c.File));
    ASSERT_TRUE(r.Opened);
    const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
    const TStreamReport* a = r.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(v && a);
    EXPECT_EQ(v->Codec, c.VideoCodec);
    EXPECT_EQ(a->Codec, c.AudioCodec);
    if (String(c.Name) == "mkv") {
      // Named after the loaded library's version.
      const unsigned lavc = ff::avcodec_version();
      EXPECT_EQ(v->Encoder, Format("Lavc%d.%d.%d mpeg4", {int(lavc >> 16), int((lavc >> 8) & 0xFF), int(lavc & 0xFF)}));
    }
    EXPECT_TRUE(v->FirstIsKey);
    EXPECT_NEAR(v->Frames, 50, 1);
    EXPECT_NEAR(v->EndTime - v->FirstTime, 2.0, 0.04 + 1e-9);
    // Within one encoder frame of the 88200 samples put in (plus the codec's priming).
    EXPECT_NEAR(double(a->Samples), 88200, 2 * 1152);
    EXPECT_TRUE(v->MonotonicDts && a->MonotonicDts);
    EXPECT_EQ(Errors(), "");
  }
}

TEST_F(TranscodeTest, StreamCopyKeepsPacketsAndRisingTimes) {
  {
    TTask make;
    ASSERT_GE(make.AddInput("-f lavfi", VideoSource(2)), 0);
    ASSERT_GE(make.AddInput("-f lavfi", AudioSource(2)), 0);
    ASSERT_GE(make.SetOutput("-c:v libx264 -preset ultrafast -bf 2 -c:a aac", Path("source.mp4")), 0);
    make.RunHere();
    ASSERT_TRUE(make.Finished()) << make.FatalMessage();
  }
  const TFileReport source = InspectFile(Path("source.mp4"));
  const std::pair<const char*, const char*> outputs[] = {
      {"copy.mkv", "-c copy"}, {"copy.ts", "-c copy"}, {"bsf.mkv", "-c copy -bsf:v h264_metadata=aud=insert"}};
  for (const auto& [name, options] : outputs) {
    SCOPED_TRACE(name);
    TTask task;
    ASSERT_GE(task.AddInput("", Path("source.mp4")), 0) << task.LastErrMsg();
    ASSERT_GE(task.SetOutput(options, Path(name)), 0) << task.LastErrMsg();
    task.RunHere();
    EXPECT_TRUE(task.Finished()) << task.FatalMessage();
    const TFileReport r = InspectFile(Path(name));
    ASSERT_TRUE(r.Opened);
    for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
      const TStreamReport* s = r.Find(type);
      const TStreamReport* in = source.Find(type);
      ASSERT_TRUE(s && in);
      EXPECT_EQ(s->Codec, in->Codec);
      EXPECT_EQ(s->Packets, in->Packets);
      EXPECT_TRUE(s->MonotonicDts);
    }
    EXPECT_EQ(r.Find(AVMEDIA_TYPE_VIDEO)->Frames, 50);
  }
}

TEST_F(TranscodeTest, TimesRatesLoopsAndFilters) {
  {
    TTask make;
    ASSERT_GE(make.AddInput("-f lavfi", VideoSource(1)), 0);
    ASSERT_GE(make.SetOutput("-c:v libx264 -preset ultrafast", Path("one.mp4")), 0);
    make.RunHere();
    ASSERT_TRUE(make.Finished()) << make.FatalMessage();
  }
  {
    // A key picture every 0.2 s: a cut's seek lands just before it.
    TTask make;
    ASSERT_GE(make.AddInput("-f lavfi", VideoSource(2)), 0);
    ASSERT_GE(make.SetOutput("-c:v mpeg4 -g 5", Path("keys.mkv")), 0);
    make.RunHere();
    ASSERT_TRUE(make.Finished()) << make.FatalMessage();
  }
  {
    // Key pictures at 0 and 1 s only, written into a pipe ("pipe " rows).
    TTask make;
    ASSERT_GE(make.AddInput("-f lavfi", VideoSource(2)), 0);
    ASSERT_GE(make.SetOutput("-c:v mpeg4 -g 25", Path("sparse_keys.mkv")), 0);
    make.RunHere();
    ASSERT_TRUE(make.Finished()) << make.FatalMessage();
  }
  struct TCase {
    const char* Name;
    String InputOptions;
    String Input;
    const char* OutputOptions;
    int Frames;
    int Width;
  };
  const TCase cases[] = {
      {"input -ss", "-f lavfi -ss 0.5", VideoSource(2), "-c:v mpeg4", 38, 320},
      {"output -t", "-f lavfi", VideoSource(2), "-c:v mpeg4 -t 1", 25, 320},
      {"output -ss", "-f lavfi", VideoSource(2), "-c:v mpeg4 -ss 1.5", 13, 320},
      {"-stream_loop 1", "-stream_loop 1", Path("one.mp4"), "-c:v mpeg4", 50, 320},
      // The cut starts the first pass; the second plays the whole input after it.
      {"-stream_loop 1 -ss 1.5", "-stream_loop 1 -ss 1.5", Path("keys.mkv"), "-c:v mpeg4", 63, 320},
      {"-stream_loop 1 -ss 1.5 -itsscale 2", "-stream_loop 1 -ss 1.5 -itsscale 2", Path("keys.mkv"), "-c:v mpeg4", 62, 320},
      // A pipe cannot be sought: it is read from its start, encoded pictures
      // start at the cut, copied ones at the key picture at 1 s, with a warning.
      {"pipe -ss", "-ss 0.5", "pipe " + Path("sparse_keys.mkv"), "-c:v mpeg4", 38, 320},
      {"pipe -ss copied", "-ss 0.5", "pipe " + Path("sparse_keys.mkv"), "-c:v copy", 25, 320},
      {"-r 10", "-f lavfi", VideoSource(2), "-c:v mpeg4 -r 10", 20, 320},
      {"-r 50 cfr", "-f lavfi", VideoSource(2), "-c:v mpeg4 -r 50 -vsync cfr", 100, 320},
      {"-vf scale", "-f lavfi", VideoSource(2), "-c:v mpeg4 -vf scale=160:120", 50, 160},
      {"complex graph", "-f lavfi", VideoSource(2),
       "-c:v mpeg4 -filter_complex [0:v]hflip,scale=200:100[v] -map [v]", 50, 200},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTask task;
    // A "pipe FILE" input is the file written into a pipe by a thread.
    const bool piped = c.Input.rfind("pipe ", 0) == 0;
    std::unique_ptr<TPipedFile> pipe;
    if (piped) pipe = std::make_unique<TPipedFile>(c.Input.substr(5));
    std::vector<String> warnings;
    GlobalLogger()->SetOnLog([&](TObject*, TThreadID, TLogLevel Level, const String& Msg) {
      if (Level == llWarning && Msg.find("could not be sought") != String::npos) warnings.push_back(Msg);
    });
    const int added = task.AddInput(c.InputOptions, piped ? pipe->Name() : c.Input);
    if (added >= 0 && task.SetOutput(c.OutputOptions, Path("out.mkv")) >= 0) task.RunHere();
    GlobalLogger()->SetOnLog(nullptr);
    pipe.reset();
    ASSERT_GE(added, 0) << task.LastErrMsg();
    // The copied pictures that start late are the task's warning.
    const bool late = String(c.Name) == "pipe -ss copied";
    EXPECT_EQ(task.Finished(), !late) << task.FatalMessage() << task.LastErrMsg() << task.WarningMessage();
    EXPECT_EQ(warnings.size(), late ? 1u : 0u);
    const TFileReport r = InspectFile(Path("out.mkv"));
    const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v);
    EXPECT_NEAR(v->Frames, c.Frames, 1);
    if (piped) {
      // Whole pictures from where the output starts: the cut's, or 0.5 s into it.
      EXPECT_TRUE(v->FirstIsKey);
      EXPECT_NEAR(v->FirstTime, c.OutputOptions == String("-c:v copy") ? 0.5 : 0.0, 1 / 25.0 + 1e-6);
    }
    EXPECT_EQ(v->Width, c.Width);
    if (String(c.Name) == "-r 50 cfr") {
      EXPECT_NEAR(task.Fnb_frames_dup, 50, 1);
    }
    if (String(c.Name) == "-stream_loop 1 -ss 1.5") {
      // Half a second of the first pass, then the whole second one after it.
      EXPECT_NEAR(v->EndTime - v->FirstTime, 2.5, 1 / 25.0 + 1e-6);
    }
    if (String(c.Name) == "-stream_loop 1 -ss 1.5 -itsscale 2") {
      // Times twice as long: the first pass's last second, then the whole 4 s second one right after its
      // last picture, 0.08 s long (the last picture starts that much before the end).
      EXPECT_NEAR(v->EndTime - v->FirstTime, 4.92, 0.02);
    }
    EXPECT_TRUE(v->MonotonicDts);
  }
}

// Files whose sound runs 0-3 s and whose picture starts at 2 s, cut from 1 s
// for 1.5 s on the input's side. A container's index may point at pictures
// only (a seek by the picture lands at 2 s) or land before the cut's start (a
// seek by granules, a transport stream's), and a transport stream's times do
// not start at 0. Every output that takes the sound, copied or encoded, gets
// the cut's 1.5 s of it from its start; one that takes the picture gets it
// from 2 s (1 s into the output), copied pictures too, also where the seek
// failed and the file is read from its start (the FLV's index holds no
// picture before the cut).
TEST_F(TranscodeTest, InputCutKeepsSoundBeforeTheFirstPicture) {
  struct TContainer {
    const char* Ext;
    const char* Codecs;
    double Frame;  // seconds of the longest sound frame
    double PictureStart;  // the muxer starts an Ogg file's streams together
  };
  const TContainer containers[] = {
      {"mkv", "-c:a aac -c:v mpeg4", 1024.0 / 44100, 2},
      {"ts", "-c:a mp2 -c:v mpeg2video", 1152.0 / 44100, 2},
      {"ogg", "-c:a libvorbis -c:v libtheora", 2048.0 / 44100, 0},
      {"flv", "-c:a aac -c:v flv", 1024.0 / 44100, 2},
  };
  struct TCase {
    const char* Name;
    const char* Options;
    const char* Output;
    bool Picture;
  };
  // Copied sound goes to Matroska, whose times start at 0 for any source.
  const TCase cases[] = {
      {"sound copied", "-vn -c:a copy", "copy.mka", false},
      {"sound encoded", "-vn -c:a pcm_s16le", "sound.wav", false},
      {"picture and sound", "-c:a aac -c:v mpeg4", "both.mkv", true},
      {"picture copied", "-c:a aac -c:v copy", "both_copy.mkv", true},
  };
  for (const TContainer& c : containers) {
    SCOPED_TRACE(c.Ext);
    const String source = Path(String("late_picture.") + c.Ext);
    double pictureStart = 0, soundStart = 0;
    {
      TTask make;
      ASSERT_GE(make.AddInput("-f lavfi", AudioSource(3)), 0) << make.LastErrMsg();
      ASSERT_GE(make.AddInput("-f lavfi -itsoffset 2", VideoSource(1)), 0) << make.LastErrMsg();
      ASSERT_GE(make.SetOutput(String("-map 0:a -map 1:v ") + c.Codecs, source), 0) << make.LastErrMsg();
      make.RunHere();
      ASSERT_TRUE(make.Finished()) << make.FatalMessage();
      const TFileReport r = InspectFile(source);
      ASSERT_TRUE(r.Find(AVMEDIA_TYPE_VIDEO) && r.Find(AVMEDIA_TYPE_AUDIO));
      pictureStart = r.Find(AVMEDIA_TYPE_VIDEO)->FirstTime;
      soundStart = r.Find(AVMEDIA_TYPE_AUDIO)->FirstTime;
      ASSERT_NEAR(pictureStart - soundStart, c.PictureStart, 0.05);
    }
    for (const TCase& k : cases) {
      SCOPED_TRACE(k.Name);
      const String output = Path(String(c.Ext) + "_" + k.Output);
      TTask task;
      ASSERT_GE(task.AddInput("-ss 1 -t 1.5", source), 0) << task.LastErrMsg();
      ASSERT_GE(task.SetOutput(k.Options, output), 0) << task.LastErrMsg();
      task.RunHere();
      EXPECT_TRUE(task.Finished()) << task.FatalMessage();
      const TFileReport r = InspectFile(output);
      const TStreamReport* a = r.Find(AVMEDIA_TYPE_AUDIO);
      ASSERT_TRUE(a);
      EXPECT_NEAR(double(a->Samples) / a->SampleRate, 1.5, 2 * c.Frame);
      EXPECT_NEAR(a->FirstTime, 0.0, 2 * c.Frame);
      const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
      ASSERT_EQ(v != nullptr, k.Picture);
      if (v) {
        EXPECT_GT(v->Frames, 0);
        EXPECT_NEAR(v->FirstTime, std::max(c.PictureStart - 1.0, 0.0), 2 / 25.0);
      }
    }
  }
}

// Transport streams (TS and M2TS) of 25 pictures a second with a key picture
// every second (MPEG-2 with and without B-frames, H.264 with B-frames), cut
// on the input's side for 0.4 s: a transport stream has no index, and its
// seek lands on any picture near the cut; the cut at 0.3 s lies in the
// stream's first key group, whose key picture is decoded before the stream's
// first presentation time. Encoded pictures start at the cut, decoded from
// the key picture at or before it; copied ones start at that key picture (an
// MPEG-2 group's is shown after two pictures decoded after it, which refer to
// the group before and are left out), the cut's sound that much later. A
// dense TS (100 pictures and three sounds a second) whose key pictures lie
// 40 s apart is cut 33 s after one: the key picture is looked for by time,
// however many packets lie between.
TEST_F(TranscodeTest, InputCutKeepsPicturesOfATransportStreamFromItsStart) {
  struct TSource {
    const char* Name;
    const char* Codecs;
    double Seconds;
    int Rate, Sounds;
    std::vector<double> Cuts;
  };
  const TSource sources[] = {
      {"mpeg2_b.ts", "-c:v mpeg2video -bf 2 -g 25", 5, 25, 1, {0.3, 1.81, 2.8}},
      {"mpeg2.ts", "-c:v mpeg2video -bf 0 -g 25", 5, 25, 1, {0.3, 1.81, 2.8}},
      {"h264_b.ts", "-c:v libx264 -preset ultrafast -bf 2 -g 25", 5, 25, 1, {0.3, 1.81, 2.8}},
      {"mpeg2_b.m2ts", "-c:v mpeg2video -bf 2 -g 25", 5, 25, 1, {0.3, 1.81, 2.8}},
      {"h264_b.m2ts", "-c:v libx264 -preset ultrafast -bf 2 -g 25", 5, 25, 1, {0.3, 1.81, 2.8}},
      {"dense.ts", "-c:a aac -c:v libx264 -preset ultrafast -bf 2 -g 4000 -sc_threshold 0", 74, 100, 3, {73}},
  };
  for (const TSource& src : sources) {
    const String source = Path(src.Name);
    TTask make;
    ASSERT_GE(make.AddInput("-f lavfi", VideoSource(src.Seconds, src.Rate, "64x48")), 0) << make.LastErrMsg();
    String maps = "-map 0:v";
    for (int i = 1; i <= src.Sounds; ++i) {
      ASSERT_GE(make.AddInput("-f lavfi", AudioSource(src.Seconds)), 0) << make.LastErrMsg();
      maps += Format(" -map %d:a", {i});
    }
    ASSERT_GE(make.SetOutput(maps + " -c:a mp2 " + src.Codecs, source), 0) << make.LastErrMsg();
    make.RunHere();
    ASSERT_TRUE(make.Finished()) << make.FatalMessage();
    // The times its key pictures are shown at, from the file's start.
    std::vector<double> keys;
    const TFileReport made = InspectFile(source);
    for (const auto& [time, key] : made.Find(AVMEDIA_TYPE_VIDEO)->Shown)
      if (key) keys.push_back(time - made.Start);
    for (const double cut : src.Cuts) {
      for (const bool copied : {false, true}) {
        SCOPED_TRACE(String(src.Name) + PointFormat(" -ss %g", cut) + (copied ? " copied" : " encoded"));
        const String out = Path("ts_cut.mkv");
        TTask task;
        ASSERT_GE(task.AddInput(PointFormat("-ss %g -t 0.4", cut), source), 0) << task.LastErrMsg();
        ASSERT_GE(task.SetOutput(copied ? "-c copy" : "-c:v mpeg4 -c:a pcm_s16le", out), 0) << task.LastErrMsg();
        task.RunHere();
        EXPECT_TRUE(task.Finished()) << task.FatalMessage();
        EXPECT_EQ(task.WarningMessage(), "");
        const TFileReport r = InspectFile(out);
        const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
        const TStreamReport* a = r.Find(AVMEDIA_TYPE_AUDIO);
        ASSERT_TRUE(v && a);
        if (copied) {
          // From the key picture at or before the cut to the cut's end; the
          // sound from the cut (its packet spanning the cut's start whole).
          const double key = *std::prev(std::upper_bound(keys.begin(), keys.end(), cut + 1e-6));
          EXPECT_TRUE(v->FirstIsKey);
          EXPECT_NEAR(double(v->Frames), std::round((cut + 0.4 - key) * src.Rate), 2);
          EXPECT_NEAR(a->FirstTime - v->FirstTime, cut - key, 1152.0 / 44100 + 1 / 25.0);
        } else {
          EXPECT_EQ(v->Frames, std::lround(0.4 * src.Rate));
          EXPECT_NEAR(v->FirstTime, 0.0, 1.0 / src.Rate + 1e-6);
        }
      }
    }
  }
}

// A file whose sound runs 0-3 s and whose picture starts at 2 s, cut from 1 s
// for 1.5 s on the input's or the output's side: every stream ends at the
// cut's end, the picture too, however late in the cut it starts. Each output
// is cut by its own options: a copied output beside an encoded one of the same
// streams (decoded for it) ends where it ends alone. An -itsoffset moves the
// cut with the packets: encoded or copied, the same part of the input.
TEST_F(TranscodeTest, EveryStreamOfACutEndsAtTheCutsEnd) {
  double pictureStart = 0;
  {
    TTask make;
    ASSERT_GE(make.AddInput("-f lavfi", AudioSource(3)), 0) << make.LastErrMsg();
    ASSERT_GE(make.AddInput("-f lavfi -itsoffset 2", VideoSource(1)), 0) << make.LastErrMsg();
    ASSERT_GE(make.SetOutput("-map 0:a -map 1:v -c:a aac -c:v mpeg4", Path("late_picture.mkv")), 0)
        << make.LastErrMsg();
    make.RunHere();
    ASSERT_TRUE(make.Finished()) << make.FatalMessage();
    const TFileReport source = InspectFile(Path("late_picture.mkv"));
    ASSERT_TRUE(source.Find(AVMEDIA_TYPE_VIDEO) && source.Find(AVMEDIA_TYPE_AUDIO));
    pictureStart = source.Find(AVMEDIA_TYPE_VIDEO)->FirstTime;
    ASSERT_NEAR(pictureStart, 2.0, 0.05);
  }
  // Every stream of a cut ends at the cut's end, counted from the cut's
  // start: the picture, starting about 1 s into the cut, gets the frames of
  // 25 fps before 1.5 s (a length counted from its own start gave it all 25),
  // encoded or copied, for a length given on either side.
  const int pictures = int(std::ceil((1.5 - (pictureStart - 1.0)) * 25 - 1e-6));
  struct TCase {
    const char* Name;
    const char* InputCut;
    const char* Options;
    const char* Output;
    bool Picture;
    const char* Beside = nullptr;  // a second output of the task, with the picture: cut the same
    double Start = 0;              // where the outputs' times start (-copyts keeps the cut's start)
  };
  const TCase cases[] = {
      {"-vn", "-ss 1 -t 1.5", "-vn -c:a aac", "cut.mkv", false},
      {"sound container", "-ss 1 -t 1.5", "-c:a pcm_s16le", "cut.wav", false},
      {"-vn copied", "-ss 1 -t 1.5", "-vn -c:a copy", "copy.mkv", false},
      {"picture and sound", "-ss 1 -t 1.5", "-c:a aac -c:v mpeg4", "both.mkv", true},
      {"picture copied", "-ss 1 -t 1.5", "-c:a aac -c:v copy", "both_copy.mkv", true},
      {"output -t", "-ss 1", "-t 1.5 -c:a aac -c:v mpeg4", "out_t.mkv", true},
      {"output -to", "-ss 1", "-to 1.5 -c:a aac -c:v mpeg4", "out_to.mkv", true},
      {"output -t copied", "-ss 1", "-t 1.5 -c:a aac -c:v copy", "out_t_copy.mkv", true},
      {"sound copied beside", "-ss 1 -t 1.5", "-vn -c:a copy", "copy.mkv", false, "-c:a aac -c:v mpeg4"},
      {"all copied beside", "-ss 1 -t 1.5", "-c copy", "copy.mkv", true, "-c:a aac -c:v mpeg4"},
      {"output -t copied beside", "-ss 1", "-t 1.5 -c copy", "copy.mkv", true, "-t 1.5 -c:a aac -c:v mpeg4"},
      {"output -ss -t copied beside", "-ss 0.5", "-ss 0.5 -t 1.5 -c copy", "copy.mkv", true,
       "-ss 0.5 -t 1.5 -c:a aac -c:v mpeg4"},
      {"-itsoffset -0.5", "-ss 1 -t 1.5 -itsoffset -0.5", "-c:a aac -c:v mpeg4", "both.mkv", true},
      {"-itsoffset -0.5 copied", "-ss 1 -t 1.5 -itsoffset -0.5", "-c copy", "copy.mkv", true},
      {"-itsoffset -0.5 -copyts", "-ss 1 -t 1.5 -itsoffset -0.5", "-copyts -c:a aac -c:v mpeg4", "both.mkv",
       true, nullptr, 0.5},
      {"-itsoffset -0.5 -copyts copied", "-ss 1 -t 1.5 -itsoffset -0.5", "-copyts -c copy", "copy.mkv", true,
       nullptr, 0.5},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTask task;
    ASSERT_GE(task.AddInput(c.InputCut, Path("late_picture.mkv")), 0) << task.LastErrMsg();
    ASSERT_GE(task.SetOutput(c.Options, Path(c.Output)), 0) << task.LastErrMsg();
    if (c.Beside) {
      ASSERT_GE(task.SetOutput(c.Beside, Path("beside.mkv")), 0) << task.LastErrMsg();
    }
    task.RunHere();
    EXPECT_TRUE(task.Finished()) << task.FatalMessage();
    std::vector<std::pair<String, bool>> outputs{{c.Output, c.Picture}};
    if (c.Beside) outputs.emplace_back("beside.mkv", true);
    for (const auto& [output, picture] : outputs) {
      SCOPED_TRACE(output);
      const TFileReport r = InspectFile(Path(output));
      const TStreamReport* a = r.Find(AVMEDIA_TYPE_AUDIO);
      ASSERT_TRUE(a);
      // Within two frames of the encoder's (1024 samples).
      EXPECT_NEAR(double(a->Samples) / a->SampleRate, 1.5, 2 * 1024.0 / 44100);
      const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
      ASSERT_EQ(v != nullptr, picture);
      EXPECT_NEAR(a->FirstTime, c.Start, 2 * 1024.0 / 44100);
      if (v) {
        EXPECT_EQ(v->Frames, pictures);
        EXPECT_NEAR(v->FirstTime, c.Start + pictureStart - 1.0, 2 / 25.0);
        EXPECT_NEAR(v->EndTime, c.Start + 1.5, 2 / 25.0);
      }
    }
  }
  // A copied cut of an MKV with B-pictures, whose lead-in pictures after the
  // seek have no decoding times, holds the same packets at the same times
  // beside an output that decodes its picture as written alone.
  {
    TTask make;
    ASSERT_GE(make.AddInput("-f lavfi", VideoSource(4, 25, "64x48")), 0) << make.LastErrMsg();
    ASSERT_GE(make.AddInput("-f lavfi", AudioSource(4)), 0) << make.LastErrMsg();
    ASSERT_GE(make.SetOutput("-map 0:v -map 1:a -c:a aac -c:v libx264 -preset ultrafast -bf 2 -g 25",
                             Path("b_frames.mkv")),
              0)
        << make.LastErrMsg();
    make.RunHere();
    ASSERT_TRUE(make.Finished()) << make.FatalMessage();
  }
  for (const char* copy : {"copy.mkv", "copy.ts"}) {
    SCOPED_TRACE(copy);
    std::vector<TFileReport> reports;
    for (const bool beside : {false, true}) {
      TTask task;
      ASSERT_GE(task.AddInput("-ss 2.3", Path("b_frames.mkv")), 0) << task.LastErrMsg();
      if (beside) {
        ASSERT_GE(task.SetOutput("-t 1 -c:v ffv1 -an", Path("beside.mkv")), 0) << task.LastErrMsg();
      }
      ASSERT_GE(task.SetOutput("-t 1 -c copy", Path(copy)), 0) << task.LastErrMsg();
      task.RunHere();
      ASSERT_TRUE(task.Finished()) << task.FatalMessage();
      reports.push_back(InspectFile(Path(copy)));
    }
    const TStreamReport* alone[] = {reports[0].Find(AVMEDIA_TYPE_VIDEO), reports[0].Find(AVMEDIA_TYPE_AUDIO)};
    const TStreamReport* beside[] = {reports[1].Find(AVMEDIA_TYPE_VIDEO), reports[1].Find(AVMEDIA_TYPE_AUDIO)};
    ASSERT_TRUE(alone[0] && alone[1] && beside[0] && beside[1]);
    EXPECT_GT(alone[0]->Times.size(), 25u);
    EXPECT_EQ(beside[0]->Times, alone[0]->Times);
    EXPECT_EQ(beside[1]->FirstTime, alone[1]->FirstTime);
  }
}

// A 5 s MKV of pictures, sound and text events (0, 1, 2, 3 and 4 s, 0.8 s
// each) cut on the input's side with the input's times kept (-copyts, given
// with the input or, as the options dialog writes it, with the output): every
// stream holds the cut's length from the cut's start on the input's own time
// line, encoded or copied; an event that spans the cut's start is shown from
// it, one that spans its end is kept whole.
TEST_F(TranscodeTest, CopiedTimestampsKeepTheCutsLength) {
  fixture::Track video = fixture::MakeTrack(AVMEDIA_TYPE_VIDEO, "mpeg4");
  fixture::Track sound = fixture::MakeTrack(AVMEDIA_TYPE_AUDIO, "aac");
  fixture::Track text = fixture::MakeTrack(AVMEDIA_TYPE_SUBTITLE, "");
  fixture::Options options;
  options.seconds = 5;
  String err;
  const String source = Path("copyts.mkv");
  ASSERT_TRUE(fixture::Write(source, "matroska", {video, sound, text}, options, err)) << err;
  double sourceEnd = 0;
  for (const TStreamReport& st : InspectFile(source).Streams) sourceEnd = std::max(sourceEnd, st.EndTime);
  struct TCase {
    const char* Input;
    const char* Output;
    double Start, Length;  // the cut, seconds of the input (a negative start: from its end)
    bool Copied;
  };
  const char* const encoded = "-c:v mpeg4 -c:a pcm_s16le -c:s ass";
  const TCase cases[] = {
      {"-ss 1.5 -t 2", "-copyts", 1.5, 2, false},
      {"-ss 1.5 -t 2", "-copyts", 1.5, 2, true},
      {"-copyts -ss 1.5 -t 2", "", 1.5, 2, false},
      {"-sseof -3 -t 1.5", "-copyts", -3, 1.5, false},
      {"-sseof -3 -t 1.5", "-copyts", -3, 1.5, true},
      {"-t 2", "-copyts", 0, 2, false},
      {"-t 2", "-copyts", 0, 2, true},
  };
  for (const TCase& c : cases) {
    const String output = String(c.Output) + " " + (c.Copied ? "-c copy" : encoded);
    SCOPED_TRACE(String(c.Input) + " | " + output);
    std::filesystem::remove(Path("copyts_out.mkv"));
    TTask task;
    ASSERT_GE(task.AddInput(c.Input, source), 0) << task.LastErrMsg();
    ASSERT_GE(task.SetOutput(output, Path("copyts_out.mkv")), 0) << task.LastErrMsg();
    task.RunHere();
    EXPECT_TRUE(task.Finished()) << task.FatalMessage() << task.WarningMessage();
    const TFileReport r = InspectFile(Path("copyts_out.mkv"));
    const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
    const TStreamReport* a = r.Find(AVMEDIA_TYPE_AUDIO);
    const TStreamReport* s = r.Find(AVMEDIA_TYPE_SUBTITLE);
    ASSERT_TRUE(v && a && s);
    const double start = c.Start < 0 ? sourceEnd + c.Start : c.Start;
    const double end = start + c.Length;
    // Sound: within a packet (1024 samples of 48 kHz) at each side, a copied
    // one from the packet that spans the cut's start.
    EXPECT_NEAR(double(a->Samples) / a->SampleRate, c.Length, 2 * 1024.0 / 48000);
    EXPECT_NEAR(a->FirstTime, start, 2 * 1024.0 / 48000);
    EXPECT_NEAR(a->EndTime, end, 2 * 1024.0 / 48000);
    // Pictures: within a frame of the cut's end; encoded ones from its start,
    // copied ones from the key picture before it.
    EXPECT_NEAR(v->EndTime, end, 1 / 25.0 + 1e-6);
    if (c.Copied) {
      EXPECT_LE(v->FirstTime, start + 1e-6);
    } else {
      EXPECT_NEAR(v->FirstTime, start, 1 / 25.0 + 1e-6);
      EXPECT_NEAR(double(v->Frames), c.Length * 25, 1);
    }
    std::vector<std::pair<double, double>> events;
    for (double e = 0; e < 5; ++e)
      if (e + 0.8 > start && e < end) events.emplace_back(std::max(e, start), e + 0.8);
    String got;
    for (const auto& e : s->Events) got += PointFormat("%.3f-", e.first) + PointFormat("%.3f ", e.second);
    EXPECT_EQ(s->Events.size(), events.size()) << got;
    for (size_t i = 0; i < std::min(events.size(), s->Events.size()); ++i) {
      EXPECT_NEAR(s->Events[i].first, events[i].first, 0.002) << got;
      EXPECT_NEAR(s->Events[i].second, events[i].second, 0.002) << got;
    }
  }
}

// Files of long sound packets and pictures with a key picture every 0.48 s,
// cut on the input's side: the sound packet that spans the cut's start is
// copied whole (as pictures keep their key picture), or decoded from, also
// where the file's index (an MKV's cues, pictures only) lands after it; one
// that ends before the cut's start is not. Sound of one packet of 0-1 s with
// 3 s of pictures, or with 200 s (more packets after where the seek lands
// than a check reads); sound of 1 s packets, whose next packet after the
// landing point starts within one packet's length of the cut.
TEST_F(TranscodeTest, CopiedCutKeepsTheSoundPacketSpanningItsStart) {
  struct TSource {
    const char* Name;
    double Sound, Pictures;
    const char* SoundCodec;
  };
  const TSource onePacket{"one_packet", 1, 3, "-c:a flac -frame_size 65535 -strict -2"};
  const TSource onePacketLong{"one_packet_long", 1, 200, "-c:a flac -frame_size 65535 -strict -2"};
  const TSource secondPackets{"second_packets", 4, 4, "-c:a pcm_s16le -af asetnsamples=n=44100"};
  struct TCase {
    const TSource* Source;
    const char* Ext;
    const char* Cut;
    const char* Codecs;
    int Packets;  // copied, of 1 s each; encoded: the seconds of sound
  };
  const TCase cases[] = {
      {&onePacket, "mkv", "-ss 0.5 -t 1.5", "-c copy", 1},
      {&onePacket, "mkv", "-ss 1.5 -t 1.5", "-c copy", 0},
      {&onePacket, "mp4", "-ss 0.5 -t 1.5", "-c copy", 1},
      {&onePacketLong, "mkv", "-ss 0.5 -t 1.5", "-c copy", 1},
      {&secondPackets, "mkv", "-ss 1.5 -t 1", "-c copy", 2},
      {&secondPackets, "mkv", "-ss 2.7 -t 1", "-c copy", 2},
      {&secondPackets, "mkv", "-ss 1.5 -t 1", "-c:v mpeg4 -c:a pcm_s16le", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(String(c.Source->Name) + "." + c.Ext + " " + c.Cut + " " + c.Codecs);
    const String source = Path(String(c.Source->Name) + "." + c.Ext);
    if (!std::filesystem::exists(source)) {
      TTask make;
      ASSERT_GE(make.AddInput("-f lavfi", PointFormat("sine=frequency=440:sample_rate=44100:duration=%g",
                                                      c.Source->Sound)),
                0)
          << make.LastErrMsg();
      ASSERT_GE(make.AddInput("-f lavfi", VideoSource(c.Source->Pictures, 25, "32x32")), 0)
          << make.LastErrMsg();
      ASSERT_GE(make.SetOutput(String("-map 0:a -map 1:v -c:v mpeg4 -g 12 ") + c.Source->SoundCodec, source),
                0)
          << make.LastErrMsg();
      make.RunHere();
      ASSERT_TRUE(make.Finished()) << make.FatalMessage();
      ASSERT_EQ(InspectFile(source).Find(AVMEDIA_TYPE_AUDIO)->Packets, int(c.Source->Sound));
    }
    TTask task;
    ASSERT_GE(task.AddInput(c.Cut, source), 0) << task.LastErrMsg();
    ASSERT_GE(task.SetOutput(c.Codecs, Path("spanning_cut.mkv")), 0) << task.LastErrMsg();
    task.RunHere();
    EXPECT_TRUE(task.Finished()) << task.FatalMessage();
    const TFileReport r = InspectFile(Path("spanning_cut.mkv"));
    const TStreamReport* a = r.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(a && r.Find(AVMEDIA_TYPE_VIDEO));
    if (String(c.Codecs) == "-c copy") {
      EXPECT_EQ(a->Packets, c.Packets);
      EXPECT_EQ(a->Samples, c.Packets * 44100);
    } else {
      EXPECT_NEAR(double(a->Samples) / a->SampleRate, c.Packets, 0.01);
      EXPECT_NEAR(a->FirstTime, 0.0, 0.01);
    }
  }
}

// Cuts whose output is not what was asked for say so in the task's warning,
// which the program shows beside the task's row, and cuts that lose nothing
// say nothing. Pictures numbered from 1 at 0 s, 25 a second, with a key
// picture every second; sound beside them.
TEST_F(TranscodeTest, CutsThatLeaveSomethingOutSayItInTheTasksWarning) {
  const auto make = [this](const String& Name, const String& Picture, const String& Options, double Sound = 2) {
    TTask task;
    ASSERT_GE(task.AddInput("-f lavfi", Picture), 0) << task.LastErrMsg();
    ASSERT_GE(task.AddInput("-f lavfi", AudioSource(Sound)), 0) << task.LastErrMsg();
    ASSERT_GE(task.SetOutput("-map 0:v -map 1:a " + Options, Path(Name)), 0) << task.LastErrMsg();
    task.OnInputVideoHook = [](TObject*, TBitmap* Bitmap, int Number, int64_t, bool& Update, bool&) {
      DrawNumber(Bitmap, Number);
      Update = true;
    };
    task.RunHere();
    ASSERT_TRUE(task.Finished()) << task.FatalMessage() << task.WarningMessage();
  };
  // Key pictures only where asked for.
  const String mpeg4 = "-c:v mpeg4 -q:v 2 -sc_threshold 1000000000 ";
  make("keys.mkv", VideoSource(2, 25, "128x96"), mpeg4 + "-g 25 -c:a flac");
  for (const char* ext : {"mkv", "mp4", "ts"})
    make(String("bframes.") + ext, VideoSource(2, 25, "128x96"),
         "-c:v libx264 -preset ultrafast -bf 2 -crf 10 -g 25 -sc_threshold 0 -c:a aac");
  // Key pictures at 0 s only, 70 s of them: one more than 64 s before a cut
  // is not looked for. A transport stream has no index: a seek lands on any
  // picture.
  make("long.ts", VideoSource(70, 5, "32x32"), mpeg4 + "-g 1000 -t 70 -c:a mp2");
  // A program stream without B-pictures: its pictures start a little after its sound.
  make("nobframes.mpg", VideoSource(5, 25, "128x96"), "-c:v mpeg2video -bf 0 -g 25 -c:a mp2 -f vob", 5);
  // With B-pictures, whose key pictures tell no presentation time: the last
  // one before 3.5 s is picture 76, at 3 s.
  make("bframes.mpg", VideoSource(5, 25, "128x96"), "-c:v mpeg2video -bf 2 -g 25 -c:a mp2 -f vob", 5);
  struct TCase {
    const char* Name;
    const char* Source;
    bool Piped;
    const char* Input;
    const char* Output;
    const char* Warning;  // part of the task's warning; nullptr: none
    int FirstNumber;      // of the first picture written, at FirstTime (s); 0: not looked at
    double FirstTime;
    int Frames;
  };
  const char* const encoded = "-c:v mpeg4 -c:a flac";
  const TCase cases[] = {
      // A pipe is read from its start: copied pictures start at a key picture.
      {"pipe, copied, cut at 0", "keys.mkv", true, "-ss 0", "-c copy", nullptr, 1, 0, 50},
      {"pipe, copied, cut at a key picture", "keys.mkv", true, "-ss 1", "-c copy", nullptr, 26, 0, 25},
      {"pipe, copied, cut between key pictures", "keys.mkv", true, "-ss 0.5", "-c copy",
       "could not be sought: its copied pictures start at the first key picture", 26, 0.5, 25},
      // The file starts with its sound, a little before the pictures: the
      // cut's start lies within the picture before the key picture.
      {"pipe, copied, B-pictures, cut at a key picture", "bframes.ts", true, "-ss 1", "-c copy", nullptr, 26,
       0, 25},
      {"pipe, copied, no key picture after the cut", "keys.mkv", true, "-ss 1.5", "-c copy", "Stream #0 of",
       0, 0, 0},
      {"pipe, encoded, cut between key pictures", "keys.mkv", true, "-ss 0.5", encoded, nullptr, 14, 0.04,
       37},
      {"file, encoded, cut between key pictures", "keys.mkv", false, "-ss 0.5", encoded, nullptr, 14, 0.04,
       37},
      // The whole file, from its 0.
      {"-sseof past the start", "keys.mkv", false, "-sseof -10", encoded,
       "-sseof -10.000 lies before the start", 1, 0, 50},
      {"-sseof past the start, copied", "keys.mkv", false, "-sseof -10", "-c copy",
       "-sseof -10.000 lies before the start", 1, 0, 50},
      {"key picture further back than the search", "long.ts", false, "-ss 66 -t 1", "-c:v mpeg4 -an",
       "long.ts: stream 0 could not be sought to the start of the cut", 0, 0, -1},
      // Pictures decoded before the key picture they are shown after: an
      // output's cut at a key picture starts with it, neither lost nor doubled.
      {"input -ss at a key picture with B-pictures", "bframes.mkv", false, "-ss 1", encoded, nullptr, 26, 0,
       25},
      {"output -ss at a key picture with B-pictures", "bframes.mkv", false, "", "-ss 1 -c:v mpeg4 -c:a flac",
       nullptr, 26, 0, 25},
      {"output -ss at a key picture with B-pictures, mp4", "bframes.mp4", false, "",
       "-ss 1 -c:v mpeg4 -c:a flac", nullptr, 26, 0, 25},
      {"output -ss at a key picture with B-pictures, ts", "bframes.ts", false, "",
       "-ss 1 -c:v mpeg4 -c:a flac", nullptr, 26, 0, 25},
      {"output -ss at a key picture with B-pictures, copied", "bframes.mkv", false, "", "-ss 1 -c copy",
       nullptr, 26, 0, 25},
      {"output -ss at a key picture with B-pictures, copied from TS", "bframes.ts", false, "",
       "-ss 1 -c copy", nullptr, 26, 0, 25},
      // The key picture is the first picture shown from the cut on, a little after it.
      {"file, copied, program stream, cut at a key picture", "nobframes.mpg", false, "-ss 3", "-c copy",
       nullptr, 76, 0, 50},
      {"file, copied, program stream with B-pictures, cut between key pictures", "bframes.mpg", false, "-ss 3.5",
       "-c copy", nullptr, 76, 0, 50},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove(Path("cut.mkv"));
    std::unique_ptr<TPipedFile> pipe;
    if (c.Piped) pipe = std::make_unique<TPipedFile>(Path(c.Source));
    TTask task;
    ASSERT_GE(task.AddInput(c.Input, pipe ? pipe->Name() : Path(c.Source)), 0) << task.LastErrMsg();
    ASSERT_GE(task.SetOutput(c.Output, Path("cut.mkv")), 0) << task.LastErrMsg();
    task.RunHere();
    pipe.reset();
    EXPECT_EQ(task.FatalMessage(), "");
    if (c.Warning) {
      EXPECT_FALSE(task.Finished());
      EXPECT_NE(task.WarningMessage().find(c.Warning), String::npos) << task.WarningMessage();
    } else {
      EXPECT_TRUE(task.Finished()) << task.WarningMessage();
    }
    const TFileReport r = InspectFile(Path("cut.mkv"), true, NumberBlockSize);
    const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v);
    if (c.Frames >= 0) {
      EXPECT_EQ(v->Frames, c.Frames);
    }
    if (c.FirstNumber) {
      ASSERT_FALSE(v->Lumas.empty());
      EXPECT_EQ(ReadNumber(v->Lumas[0], v->Width), c.FirstNumber);
      // Copied sound starts with its packet that spans the cut's start (a
      // tenth of a second of FLAC), and the pictures with it.
      EXPECT_NEAR(v->FirstTime, c.FirstTime, 0.11);
    }
  }
}

TEST_F(TranscodeTest, JoinedInputsMakeOneTimeline) {
  TTask task;
  // Each input carries picture and tone.
  ASSERT_GE(task.AddInput("-f lavfi", VideoSource(1) + "[out0];" + AudioSource(1) + "[out1]"), 0) << task.LastErrMsg();
  ASSERT_GE(task.AddInput("-f lavfi", VideoSource(1.2) + "[out0];" + AudioSource(1.2) + "[out1]"), 0);
  ASSERT_GE(task.SetOutput("-c:v libx264 -preset ultrafast -c:a aac", Path("joined.mp4"), true), 0)
      << task.LastErrMsg();
  std::vector<int> files;
  task.FReportInterval = 0;
  task.FOnProgress = [&](TObject*, int AFileIndex, int, int, float, float, int64_t, int64_t, int64_t) {
    if (files.empty() || files.back() != AFileIndex) files.push_back(AFileIndex);
  };
  task.RunHere();
  EXPECT_TRUE(task.Finished()) << task.FatalMessage();
  EXPECT_EQ(files, (std::vector<int>{0, 1, -1}));
  const TFileReport r = InspectFile(Path("joined.mp4"));
  const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
  const TStreamReport* a = r.Find(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(v && a);
  EXPECT_NEAR(v->Frames, 55, 1);
  EXPECT_NEAR(v->EndTime - v->FirstTime, 2.2, 0.05);
  EXPECT_NEAR(double(a->Samples), 2.2 * 44100, 3 * 1024);
  EXPECT_NEAR(a->EndTime, 2.2, 0.05);
  EXPECT_TRUE(v->MonotonicDts && a->MonotonicDts);
}

// A joined input's -t ends that input only: the next input follows on,
// copied or encoded.
TEST_F(TranscodeTest, JoinedInputCutEndsThatInputOnly) {
  MakeClip(Path("three.mkv"), "-c:v mpeg4 -g 25", 3);
  for (const char* output : {"-c copy", "-c:v mpeg4"}) {
    SCOPED_TRACE(output);
    std::filesystem::remove(Path("joined.mkv"));
    TTask task;
    ASSERT_GE(task.AddInput("-t 1", Path("three.mkv")), 0) << task.LastErrMsg();
    ASSERT_GE(task.AddInput("", Path("three.mkv")), 0) << task.LastErrMsg();
    ASSERT_GE(task.SetOutput(output, Path("joined.mkv"), true), 0) << task.LastErrMsg();
    task.RunHere();
    EXPECT_TRUE(task.Finished()) << task.FatalMessage();
    const TFileReport r = InspectFile(Path("joined.mkv"));
    const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v);
    EXPECT_NEAR(v->Frames, 100, 1);
    EXPECT_NEAR(v->EndTime - v->FirstTime, 4, 0.05);
  }
}

// A later joined input's cut (-ss, with or without -t) adds the part it cuts,
// pictures and sound, right after the input before it. Pictures numbered from
// 1 at 0 s, 25 a second, a key picture every second.
TEST_F(TranscodeTest, LaterJoinedInputAddsItsCutPart) {
  MakeNumberedFile(Path("numbered.mkv"), "-c:v mpeg4 -q:v 2 -g 25 -sc_threshold 1000000000 -c:a flac");
  struct TCase {
    const char* Output;
    const char* Later;  // the later input's options
    int First, Last;    // the numbers of the later input's pictures
  };
  const TCase cases[] = {
      {"-c copy", "-ss 1", 26, 125},
      {"-c copy", "-ss 1 -t 1", 26, 50},
      {"-c:v mpeg4 -q:v 2 -c:a flac", "-ss 1", 26, 125},
      {"-c:v mpeg4 -q:v 2 -c:a flac", "-ss 1 -t 1", 26, 50},
      {"-c:v mpeg4 -q:v 2 -c:a flac", "-ss 1.5 -t 1", 39, 63},
      // -to ends the cut where it lies in the file.
      {"-c copy", "-ss 1 -to 2", 26, 50},
      {"-c:v mpeg4 -q:v 2 -c:a flac", "-ss 1.5 -to 2.5", 39, 63},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(String(c.Output) + " / " + c.Later);
    std::filesystem::remove(Path("joined.mkv"));
    TTask task;
    ASSERT_GE(task.AddInput("", Path("numbered.mkv")), 0) << task.LastErrMsg();
    ASSERT_GE(task.AddInput(c.Later, Path("numbered.mkv")), 0) << task.LastErrMsg();
    ASSERT_GE(task.SetOutput(c.Output, Path("joined.mkv"), true), 0) << task.LastErrMsg();
    task.RunHere();
    EXPECT_TRUE(task.Finished()) << task.FatalMessage() << task.WarningMessage();
    const TFileReport r = InspectFile(Path("joined.mkv"), true, NumberBlockSize);
    const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
    const TStreamReport* a = r.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(v && a);
    std::vector<int> expected;
    for (int n = 1; n <= 125; ++n) expected.push_back(n);
    for (int n = c.First; n <= c.Last; ++n) expected.push_back(n);
    EXPECT_EQ(Numbers(*v), expected);
    const double length = 5 + (c.Last - c.First + 1) / 25.0;
    EXPECT_NEAR(v->EndTime - v->FirstTime, length, 0.05);
    EXPECT_TRUE(std::adjacent_find(v->Shown.begin(), v->Shown.end(),
                                   [](const auto& A, const auto& B) { return B.first <= A.first; }) ==
                v->Shown.end());
    // Copied sound keeps its packets that span the cut's start and end whole
    // (a tenth of a second of FLAC each); encoded sound of a join comes out
    // up to a tenth of a second short, cut or not.
    const double slack = String(c.Output) == "-c copy" ? 0.21 : 0.1;
    EXPECT_NEAR(double(a->Samples) / a->SampleRate, length, slack);
    EXPECT_NEAR(a->EndTime, length, slack);
    EXPECT_TRUE(v->MonotonicDts && a->MonotonicDts);
  }
}

// An input's -to at or before its cut's start is refused when the input is
// added, naming the option and the input.
TEST_F(TranscodeTest, ToBeforeItsStartIsRefusedByName) {
  MakeClip(Path("two.mkv"), "-c:v mpeg4", 2);
  for (const char* options : {"-ss 1.5 -to 1", "-to 0"}) {
    SCOPED_TRACE(options);
    TTask task;
    EXPECT_LT(task.AddInput(options, Path("two.mkv")), 0);
    EXPECT_NE(task.LastErrMsg().find("-to "), String::npos) << task.LastErrMsg();
    EXPECT_NE(task.LastErrMsg().find(Path("two.mkv")), String::npos) << task.LastErrMsg();
  }
  // An output's -to before its -ss names both times and the output.
  TTask task;
  ASSERT_GE(task.AddInput("", Path("two.mkv")), 0);
  EXPECT_LT(task.SetOutput("-ss 1.5 -to 1", Path("cut.mkv")), 0);
  for (const String& part : {String("-to 1.000"), String("-ss (1.500)"), Path("cut.mkv")})
    EXPECT_NE(task.LastErrMsg().find(part), String::npos) << part << " in " << task.LastErrMsg();
}

// A -to or -t at the far end of the time range, from any start, is no end:
// the cut runs to the clip's end (no sum of a start and a length overflows).
TEST_F(TranscodeTest, CutsReachingTheEndOfTimeRunToTheClipsEnd) {
  MakeClip(Path("far.mkv"), "-c:v mpeg4", 0.4);
  const struct {
    const char *Input, *Output;
    int Pictures;
  } cases[] = {
      {"-ss -5 -to 9223372036854", "", 10},
      {"-ss 0.2 -t 9223372036854.7", "", 5},
      {"-ss 0.2 -to 9223372036854.7", "", 5},
      {"", "-ss -5 -to 9223372036854", 10},
      {"", "-ss 0.2 -t 9223372036854.7", 5},
      {"", "-ss 0.2 -to 9223372036854.7", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(String("input: ") + c.Input + ", output: " + c.Output);
    std::filesystem::remove(Path("far_out.mkv"));
    TTask task;
    ASSERT_GE(task.AddInput(c.Input, Path("far.mkv")), 0) << task.LastErrMsg();
    ASSERT_GE(task.SetOutput(String("-c:v mpeg4 ") + c.Output, Path("far_out.mkv")), 0) << task.LastErrMsg();
    task.RunHere();
    EXPECT_TRUE(task.Finished()) << task.FatalMessage() << Errors();
    const TFileReport r = InspectFile(Path("far_out.mkv"));
    ASSERT_NE(r.Find(AVMEDIA_TYPE_VIDEO), nullptr);
    EXPECT_NEAR(double(r.Find(AVMEDIA_TYPE_VIDEO)->Times.size()), c.Pictures, 1);
  }
}

TEST_F(TranscodeTest, ProgressReportsCarryTheRun) {
  MakeClip(Path("two.mkv"), "-c:v mpeg4", 2);
  TTask task;
  ASSERT_GE(task.AddInput("", Path("two.mkv")), 0);
  ASSERT_GE(task.SetOutput("-c:v mpeg4", Path("p.mkv")), 0);
  task.FReportInterval = 0;
  struct TReport {
    int File, Frame;
    int64_t Size, Duration, Total;
    float BitRate;
  };
  std::vector<TReport> reports;
  task.FOnProgress = [&](TObject*, int AFileIndex, int AFrameNumber, int, float, float ABitRate, int64_t ASize,
                         int64_t ADuration, int64_t ATotal) {
    reports.push_back({AFileIndex, AFrameNumber, ASize, ADuration, ATotal, ABitRate});
  };
  task.RunHere();
  ASSERT_GE(reports.size(), 2u);
  const TReport& last = reports.back();
  EXPECT_EQ(last.File, -1);
  EXPECT_EQ(last.Frame, 50);
  EXPECT_NEAR(double(last.Total), 2000000, 40000);
  EXPECT_NEAR(double(last.Duration), 2000000, 40000);
  EXPECT_EQ(last.Size, int64_t(std::filesystem::file_size(Path("p.mkv"))));
  EXPECT_GT(last.BitRate, 0);
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].Frame, reports[i - 1].Frame);
}

TEST_F(TranscodeTest, FailuresEndTheTaskWithTheirMessage) {
  MakeClip(Path("copy_src.mkv"), "-c:v mpeg4", 0.2);
  struct TCase {
    const char* Name;
    String InputOptions, Input, OutputOptions, Output;
    bool LockFolder;
    const char* Message;
    TPostHooks Hooks = {};
  };
  const TCase cases[] = {
      {"unwritable output", "-f lavfi", VideoSource(1), "-c:v mpeg4", Path("locked/out.mkv"), true, "out.mkv"},
      {"invalid filter", "-f lavfi", VideoSource(1), "-c:v mpeg4 -vf nosuchfilter", Path("f.mkv"), false,
       "Error opening filters!"},
      {"copy under preview", "", Path("copy_src.mkv"), "-c:v copy", Path("c.mkv"), false,
       "-vcodec copy and Preview are incompatible (frames are not decoded)", TPostHooks{phPreview}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::create_directories(FFolder / "locked");
    TTask task;
    ASSERT_GE(task.AddInput(c.InputOptions, c.Input), 0) << task.LastErrMsg();
    ASSERT_GE(task.SetOutput(c.OutputOptions, c.Output), 0) << task.LastErrMsg();
    task.ChangePostHooks(c.Hooks);
    if (c.LockFolder) {
      // The folder turns into a file before the task writes: nobody, root included, can create the output.
      std::filesystem::remove_all(FFolder / "locked");
      std::ofstream(FFolder / "locked") << "x";
    }
    task.RunHere();
    if (c.LockFolder) std::filesystem::remove(FFolder / "locked");
    EXPECT_TRUE(task.Terminated());
    EXPECT_FALSE(task.Finished());
    EXPECT_TRUE(task.FatalException());
    EXPECT_NE(task.FatalMessage(), "");
    EXPECT_NE(task.FatalMessage().find(c.Message), String::npos) << task.FatalMessage();
    EXPECT_FALSE(std::filesystem::exists(c.Output));  // nothing written, nothing left behind
  }
}

TEST_F(TranscodeTest, TaskWithoutOutputReportsItsEnd) {
  TTask task;
  ASSERT_GE(task.AddInput("-f lavfi", VideoSource(1)), 0);
  int terminated = 0;
  task.FOnTerminate = [&](TObject*) { ++terminated; };
  task.RunHere();
  EXPECT_EQ(terminated, 1);
  EXPECT_EQ(task.FatalMessage(), "At least one output file must be specified");
  task.RunHere();  // a task runs once
  EXPECT_EQ(terminated, 1);
}

// A clip made by the engine itself.
void MakeClip(const String& FileName, const String& Options, double Seconds) {
  TTask make;
  ASSERT_GE(make.AddInput("-f lavfi", VideoSource(Seconds)), 0);
  ASSERT_GE(make.SetOutput(Options, FileName), 0) << make.LastErrMsg();
  make.RunHere();
  ASSERT_TRUE(make.Finished()) << make.FatalMessage();
}

TEST_F(TranscodeTest, StalledInputEndsByReadTimeoutAsAFailure) {
  MakeClip(Path("clip.ts"), "-c:v mpeg4", 2);
  const String data = [&] {
    std::ifstream in(Path("clip.ts"), std::ios::binary);
    return String(std::istreambuf_iterator<char>(in), {});
  }();
  // A peer that sends two thirds of the clip and then nothing, keeping the connection open.
  TLoopbackListener listener;
  ASSERT_GT(listener.Port(), 0);
  const int server = listener.Socket();
  std::atomic<bool> release{false};
  std::thread peer([&] {
    const int c = accept(server, nullptr, nullptr);
    if (c < 0) return;
    const size_t part = data.size() * 2 / 3 / 188 * 188;
    for (size_t sent = 0; sent < part;) {
      const ssize_t n = send(c, data.data() + sent, part - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    close(c);
  });
  const String url = listener.Url();
  {
    TTask task;
    task.FReadTimeout.store(500);
    ASSERT_GE(task.AddInput("-f mpegts", url), 0) << task.LastErrMsg();
    ASSERT_GE(task.SetOutput("-c:v mpeg4", Path("stalled.mkv")), 0) << task.LastErrMsg();
    task.RunHere();
    release.store(true);
    EXPECT_FALSE(task.Finished());
    EXPECT_TRUE(task.FatalException());
    EXPECT_EQ(task.FatalMessage().rfind(url + ": ", 0), 0u) << task.FatalMessage();
  }
  release.store(true);
  peer.join();
  // A failed run leaves nothing: neither its partial result nor the name it reserved.
  EXPECT_FALSE(std::filesystem::exists(Path("stalled.mkv")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FFolder), {}), 1);  // the clip
}

TEST_F(TranscodeTest, TruncatedInputEndsWhereItsDataEnds) {
  MakeClip(Path("whole.mp4"), "-c:v mpeg4 -g 5 -movflags faststart", 2);
  const auto size = std::filesystem::file_size(Path("whole.mp4"));
  std::filesystem::copy_file(Path("whole.mp4"), Path("cut.mp4"));
  std::filesystem::resize_file(Path("cut.mp4"), size * 2 / 3);
  TTask task;
  ASSERT_GE(task.AddInput("", Path("cut.mp4")), 0) << task.LastErrMsg();
  ASSERT_GE(task.SetOutput("-c:v mpeg4", Path("d.mkv")), 0);
  task.RunHere();
  // The demuxer itself treats the missing part as the end of the file.
  EXPECT_TRUE(task.Terminated());
  EXPECT_TRUE(task.Finished()) << task.FatalMessage();
  const TFileReport r = InspectFile(Path("d.mkv"));
  ASSERT_TRUE(r.Opened);
  EXPECT_GT(r.Find(AVMEDIA_TYPE_VIDEO)->Frames, 20);
  EXPECT_LT(r.Find(AVMEDIA_TYPE_VIDEO)->Frames, 50);
}

TEST_F(TranscodeTest, SubtitlesAreDecodedAndEncodedAgain) {
  fixture::Track video = fixture::MakeTrack(AVMEDIA_TYPE_VIDEO, "mpeg4");
  fixture::Track text = fixture::MakeTrack(AVMEDIA_TYPE_SUBTITLE, "");
  fixture::Options options;
  options.seconds = 3;
  String err;
  ASSERT_TRUE(fixture::Write(Path("subs.mkv"), "matroska", {video, text}, options, err)) << err;
  for (const char* codec : {"ass", "copy"}) {
    SCOPED_TRACE(codec);
    TTask task;
    ASSERT_GE(task.AddInput("", Path("subs.mkv")), 0) << task.LastErrMsg();
    ASSERT_GE(task.SetOutput(String("-c:v copy -c:s ") + codec, Path("subs_out.mkv")), 0) << task.LastErrMsg();
    task.RunHere();
    EXPECT_TRUE(task.Finished()) << task.FatalMessage();
    const TFileReport r = InspectFile(Path("subs_out.mkv"));
    const TStreamReport* s = r.Find(AVMEDIA_TYPE_SUBTITLE);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Codec, String(codec) == "copy" ? "subrip" : "ass");
    EXPECT_EQ(s->Packets, 3);
    EXPECT_NEAR(s->FirstTime, 0.0, 0.001);
  }
}

// An MKV with picture, sound and text events at 0, 1, 2 and 3 s (0.8 s each),
// whose one key picture before 4 s makes a cut's seek read it from its start,
// cut on the input's side: an event that ends at or before the cut's start is
// not written, one that spans the start is written from it (shortened), copied
// or encoded, and the picture and sound start where they do without subtitles;
// with a negative -itsoffset too, which moves the cut with the packets. The same MKV with a key
// picture every 0.48 s, whose seek lands after the packet of the event that
// spans the cut: that event is still found, also two minutes into a file
// (small pictures, mono sound) with more than 4096 packets before the cut.
TEST_F(TranscodeTest, InputCutKeepsOnlySubtitlesAfterItsStart) {
  fixture::Track video = fixture::MakeTrack(AVMEDIA_TYPE_VIDEO, "mpeg4");
  video.gop = 100;
  fixture::Track sound = fixture::MakeTrack(AVMEDIA_TYPE_AUDIO, "aac");
  fixture::Track text = fixture::MakeTrack(AVMEDIA_TYPE_SUBTITLE, "");
  fixture::Options options;
  options.seconds = 4;
  String err;
  ASSERT_TRUE(fixture::Write(Path("cut_subs.mkv"), "matroska", {video, sound, text}, options, err)) << err;
  video.gop = 12;
  ASSERT_TRUE(fixture::Write(Path("cut_subs_keys.mkv"), "matroska", {video, sound, text}, options, err))
      << err;
  video.width = 32;
  video.height = 24;
  video.gop = 27;  // a key picture every 1.08 s, each starting the muxer's next cluster
  sound.channels = 1;
  sound.sampleRate = 16000;
  options.seconds = 126;
  const String longFile = fixture::Cached("cut_subs_long.mkv", "matroska", {video, sound, text}, options, err);
  ASSERT_FALSE(longFile.empty()) << err;
  const auto convert = [this, &longFile](const char* Cut, const String& Streams, const String& Subtitles) {
    TTask task;
    String cut = Cut;
    String file = Path("cut_subs.mkv");
    for (const auto& [word, name] : {std::pair<String, String>{"keys ", Path("cut_subs_keys.mkv")}, {"long ", longFile}})
      if (cut.rfind(word, 0) == 0) {
        cut = cut.substr(word.size());
        file = name;
      }
    EXPECT_GE(task.AddInput(cut, file), 0) << task.LastErrMsg();
    EXPECT_GE(task.SetOutput("-map 0 " + Streams + " " + Subtitles, Path("cut_subs_out.mkv")), 0)
        << task.LastErrMsg();
    task.RunHere();
    EXPECT_TRUE(task.Finished()) << task.FatalMessage();
    return InspectFile(Path("cut_subs_out.mkv"));
  };
  struct TCase {
    const char* Cut;
    const char* Codec;
    std::vector<std::pair<double, double>> Events;  // in the output
    bool Copied = false;  // pictures and sound copied: the events count from the cut's start
  };
  const TCase cases[] = {
      // The event of 1-1.8 s spans the cut's start; the one of 0-0.8 s lies before it.
      {"-ss 1.5", "copy", {{0, 0.3}, {0.5, 1.3}, {1.5, 2.3}}},
      {"-ss 1.5", "ass", {{0, 0.3}, {0.5, 1.3}, {1.5, 2.3}}},
      // The event of 1-1.8 s ends at the cut's start.
      {"-ss 1.8", "copy", {{0.2, 1.0}, {1.2, 2.0}}},
      {"-ss 1.8", "ass", {{0.2, 1.0}, {1.2, 2.0}}},
      // The cut ends at 2.7 s, inside the event of 2-2.8 s (kept whole); the
      // event of 3-3.8 s lies after it.
      {"-ss 1.5 -t 1.2", "copy", {{0, 0.3}, {0.5, 1.3}}},
      {"-ss 1.5 -t 1.2", "ass", {{0, 0.3}, {0.5, 1.3}}},
      // The cut ends where the event of 3-3.8 s starts.
      {"-ss 1.5 -t 1.5", "copy", {{0, 0.3}, {0.5, 1.3}}},
      {"-ss 1.5 -t 1.5", "ass", {{0, 0.3}, {0.5, 1.3}}},
      // The offset moves the cut's start with the packets: 1.5 s of the file.
      {"-ss 1.5 -itsoffset -1", "copy", {{0, 0.3}, {0.5, 1.3}, {1.5, 2.3}}},
      {"-ss 1.5 -itsoffset -1", "ass", {{0, 0.3}, {0.5, 1.3}, {1.5, 2.3}}},
      // The seek lands at the key picture of 1.44 s, after the event of 1-1.8 s.
      {"keys -ss 1.5", "copy", {{0, 0.3}, {0.5, 1.3}, {1.5, 2.3}}},
      {"keys -ss 1.5", "ass", {{0, 0.3}, {0.5, 1.3}, {1.5, 2.3}}},
      // The seek lands at the key picture of 122.04 s, after the event of
      // 122-122.8 s, far past the file's first 4096 packets.
      {"long -ss 122.5", "copy", {{0, 0.3}, {0.5, 1.3}, {1.5, 2.3}, {2.5, 3.3}}},
      {"long -ss 122.5", "ass", {{0, 0.3}, {0.5, 1.3}, {1.5, 2.3}, {2.5, 3.3}}},
      // Nothing is trimmed: the copied sound starts at the cut's start (1.5 s
      // of the file), and so do the events, the one of 1-1.8 s shortened.
      {"keys -ss 1.5 -itsoffset -1", "copy", {{0, 0.3}, {0.5, 1.3}, {1.5, 2.3}}, true},
      {"keys -ss 1.5 -itsoffset -1", "ass", {{0, 0.3}, {0.5, 1.3}, {1.5, 2.3}}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(String(c.Cut) + " -c:s " + c.Codec + (c.Copied ? " (copied)" : ""));
    const String streams = c.Copied ? "-c:v copy -c:a copy" : "-c:v mpeg4 -c:a pcm_s16le";
    const TFileReport plain = convert(c.Cut, streams, "-sn");
    const TFileReport r = convert(c.Cut, streams, String("-c:s ") + c.Codec);
    const TStreamReport* s = r.Find(AVMEDIA_TYPE_SUBTITLE);
    ASSERT_TRUE(s && r.Find(AVMEDIA_TYPE_VIDEO) && r.Find(AVMEDIA_TYPE_AUDIO));
    ASSERT_TRUE(plain.Find(AVMEDIA_TYPE_VIDEO) && plain.Find(AVMEDIA_TYPE_AUDIO));
    for (const AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
      EXPECT_NEAR(r.Find(type)->FirstTime, plain.Find(type)->FirstTime, 0.001);
      if (!c.Copied) {
        EXPECT_NEAR(r.Find(type)->FirstTime, 0.0, 2 / 25.0);
      }
    }
    String got;
    for (const auto& e : s->Events) got += PointFormat("%.3f-", e.first) + PointFormat("%.3f ", e.second);
    ASSERT_EQ(s->Events.size(), c.Events.size()) << got;
    // The copied sound's first packet starts at the cut's start or less than
    // one packet before it.
    const double cut = c.Copied ? s->Events[0].first : 0;
    if (c.Copied) {
      EXPECT_NEAR(cut, r.Find(AVMEDIA_TYPE_AUDIO)->FirstTime + 0.0125, 0.0125) << got;
    }
    for (size_t i = 0; i < c.Events.size(); ++i) {
      EXPECT_NEAR(s->Events[i].first - cut, c.Events[i].first, 0.002) << got;
      EXPECT_NEAR(s->Events[i].second - cut, c.Events[i].second, 0.002) << got;
    }
  }
  // Into MP4 or MOV, whose readers present a file from its 0: all copied under
  // a negative offset, the events are kept from that 0 (2.5 s of the file),
  // not from the cut's start before it; so beside an encoded MKV of the same
  // streams, which takes them from the cut's start.
  using TInto = std::pair<const char*, bool>;  // the extension; an encoded MKV beside
  for (const auto& [ext, beside] : {TInto{"mp4", false}, TInto{"mov", false}, TInto{"mp4", true}}) {
    SCOPED_TRACE(String(ext) + (beside ? " beside an encoded MKV" : ""));
    const String source = Path(String("cut_subs_keys.") + ext);
    TTask make;
    ASSERT_GE(make.AddInput("", Path("cut_subs_keys.mkv")), 0) << make.LastErrMsg();
    ASSERT_GE(make.SetOutput("-map 0 -c:v copy -c:a copy -c:s mov_text", source), 0) << make.LastErrMsg();
    make.RunHere();
    ASSERT_TRUE(make.Finished()) << make.FatalMessage();
    const String out = Path(String("cut_subs_out.") + ext);
    TTask task;
    ASSERT_GE(task.AddInput("-ss 1.5 -itsoffset -1", source), 0) << task.LastErrMsg();
    ASSERT_GE(task.SetOutput("-map 0 -c copy", out), 0) << task.LastErrMsg();
    if (beside) {
      ASSERT_GE(task.SetOutput("-map 0 -c:v mpeg4 -c:a pcm_s16le -c:s ass", Path("cut_subs_beside.mkv")), 0)
          << task.LastErrMsg();
    }
    task.RunHere();
    EXPECT_TRUE(task.Finished()) << task.FatalMessage();
    if (beside) {
      const TFileReport b = InspectFile(Path("cut_subs_beside.mkv"));
      const TStreamReport* s = b.Find(AVMEDIA_TYPE_SUBTITLE);
      ASSERT_TRUE(s && s->Events.size() == 3u);
      EXPECT_NEAR(s->Events[0].first, 0, 0.002);
      EXPECT_NEAR(s->Events[0].second, 0.3, 0.002);
      EXPECT_NEAR(s->Events[2].first, 1.5, 0.002);
    }
    const TFileReport r = InspectFile(out);
    const TStreamReport* s = r.Find(AVMEDIA_TYPE_SUBTITLE);
    ASSERT_TRUE(s && s->Events.size() == s->Texts.size());
    String got;
    std::vector<std::pair<double, double>> shown;
    for (size_t i = 0; i < s->Events.size(); ++i) {
      got += PointFormat("%.3f-", s->Events[i].first) + PointFormat("%.3f ", s->Events[i].second);
      if (!s->Texts[i].empty()) shown.push_back(s->Events[i]);
    }
    ASSERT_EQ(shown.size(), 2u) << got;
    EXPECT_NEAR(shown[0].first, 0, 0.002) << got;
    EXPECT_NEAR(shown[0].second, 0.3, 0.002) << got;
    EXPECT_NEAR(shown[1].first, 0.5, 0.002) << got;
    EXPECT_NEAR(shown[1].second, 1.3, 0.002) << got;
  }
}

// Events of one input into several outputs, each at its own times: an MP4,
// presented from its 0, takes them from there beside an MKV that takes them
// from the cut's start (a negative -itsoffset puts it before 0), in either
// order, also without a cut (-itsoffset alone: the MKV keeps the events
// before 0 whole, with its sound), encoded or copied; an output's own -ss
// moves its events, not its neighbour's.
TEST_F(TranscodeTest, EachOutputTakesEncodedEventsAtItsOwnTimes) {
  fixture::Track video = fixture::MakeTrack(AVMEDIA_TYPE_VIDEO, "mpeg4");
  fixture::Track sound = fixture::MakeTrack(AVMEDIA_TYPE_AUDIO, "aac");
  fixture::Options options;
  options.seconds = 4;  // events "Line N" at N s, 0.8 s each
  String err;
  const String source = fixture::Cached("events_each.mkv", "matroska",
                                        {video, sound, fixture::MakeTrack(AVMEDIA_TYPE_SUBTITLE, "")}, options, err);
  ASSERT_FALSE(source.empty()) << err;
  TTask make;
  ASSERT_GE(make.AddInput("", source), 0) << make.LastErrMsg();
  ASSERT_GE(make.SetOutput("-map 0 -c:v copy -c:a copy -c:s mov_text", Path("source.mp4")), 0) << make.LastErrMsg();
  make.RunHere();
  ASSERT_TRUE(make.Finished()) << make.FatalMessage();
  using TEvents = std::vector<std::pair<double, double>>;
  struct TOutput {
    const char* Options;
    const char* File;
    TEvents Events;  // those that show text
  };
  struct TCase {
    const char* Cut;
    std::vector<TOutput> Outputs;
  };
  const char* const mp4 = "-map 0 -c:v mpeg4 -c:a aac -c:s mov_text";
  const char* const mkv = "-map 0 -c:v mpeg4 -c:a pcm_s16le -c:s ass";
  const TEvents fromZero = {{0, 0.3}, {0.5, 1.3}};             // 2.5 s of the file on
  const TEvents fromCut = {{0, 0.3}, {0.5, 1.3}, {1.5, 2.3}};  // 1.5 s of the file on
  const TEvents whole = {{0, 0.8}, {1, 1.8}, {2, 2.8}, {3, 3.8}};
  const TCase cases[] = {
      {"-ss 1.5 -itsoffset -1", {{mp4, "a.mp4", fromZero}, {mkv, "b.mkv", fromCut}}},
      {"-ss 1.5 -itsoffset -1", {{mkv, "a.mkv", fromCut}, {mp4, "b.mp4", fromZero}}},
      {"", {{"-ss 1.5 -map 0 -c:v mpeg4 -c:a pcm_s16le -c:s ass", "a.mkv", {{0.5, 1.3}, {1.5, 2.3}}},
            {mkv, "b.mkv", whole}}},
      // No cut: the file's 1.5 s is the MP4's 0.
      {"-itsoffset -1.5", {{mkv, "a.mkv", whole}, {mp4, "b.mp4", fromCut}}},
      {"-itsoffset -1.5 mp4", {{"-map 0 -c copy", "a.mp4", fromCut}, {mkv, "b.mkv", whole}}},
  };
  for (const TCase& c : cases) {
    String outputs;
    for (const TOutput& o : c.Outputs) outputs += String(" -> ") + o.File;
    SCOPED_TRACE(String(c.Cut) + outputs);
    TTask task;
    String cut = c.Cut;
    const bool fromMp4 = cut.size() > 4 && cut.substr(cut.size() - 4) == " mp4";
    if (fromMp4) cut.resize(cut.size() - 4);
    ASSERT_GE(task.AddInput(cut, fromMp4 ? Path("source.mp4") : source), 0) << task.LastErrMsg();
    for (const TOutput& o : c.Outputs) ASSERT_GE(task.SetOutput(o.Options, Path(o.File)), 0) << task.LastErrMsg();
    task.RunHere();
    EXPECT_TRUE(task.Finished()) << task.FatalMessage();
    for (const TOutput& o : c.Outputs) {
      SCOPED_TRACE(o.File);
      const TFileReport r = InspectFile(Path(o.File));
      const TStreamReport* s = r.Find(AVMEDIA_TYPE_SUBTITLE);
      ASSERT_TRUE(s && s->Events.size() == s->Texts.size());
      String got;
      TEvents shown;
      for (size_t i = 0; i < s->Events.size(); ++i) {
        got += PointFormat("%.3f-", s->Events[i].first) + PointFormat("%.3f ", s->Events[i].second);
        if (!s->Texts[i].empty()) shown.push_back(s->Events[i]);
      }
      ASSERT_EQ(shown.size(), o.Events.size()) << got;
      for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_NEAR(shown[i].first, o.Events[i].first, 0.002) << got;
        EXPECT_NEAR(shown[i].second, o.Events[i].second, 0.002) << got;
      }
    }
  }
}

// An encoded cut under a negative -itsoffset into an MP4, presented from its
// 0: the pictures before that 0 are not written, and the frame count is the
// pictures the file shows, from its 0 and at the sound's times; a cut wholly
// before it converts nothing, pictures or sound.
TEST_F(TranscodeTest, EncodedCutIntoMp4CountsWhatItShows) {
  fixture::Track video = fixture::MakeTrack(AVMEDIA_TYPE_VIDEO, "mpeg4");
  fixture::Options options;
  options.seconds = 4;
  String err;
  const String source = fixture::Cached("events_each.mkv", "matroska",
                                        {video, fixture::MakeTrack(AVMEDIA_TYPE_AUDIO, "aac"),
                                         fixture::MakeTrack(AVMEDIA_TYPE_SUBTITLE, "")},
                                        options, err);
  ASSERT_FALSE(source.empty()) << err;
  struct TCase {
    const char* Cut;
    const char* Output;
    double Shown;  // seconds of pictures the file shows; 0: none
  };
  const TCase cases[] = {
      {"-ss 1.5 -itsoffset -1", "-map 0:v -c:v mpeg4", 1.5},
      {"-ss 1.5 -itsoffset -1", "-map 0:v -map 0:a -c:v mpeg4 -c:a aac", 1.5},
      {"-ss 1.5 -itsoffset -1", "-map 0:v -c:v mpeg4 -vsync vfr", 1.5},
      {"-ss 3.5 -itsoffset -2", "-map 0:v -c:v mpeg4", 0},
      {"-ss 3.5 -itsoffset -2", "-map 0:a -c:a aac", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(String(c.Cut) + " " + c.Output);
    const String out = Path("shown.mp4");
    std::filesystem::remove(out);
    TTask task;
    ASSERT_GE(task.AddInput(c.Cut, source), 0) << task.LastErrMsg();
    ASSERT_GE(task.SetOutput(c.Output, out), 0) << task.LastErrMsg();
    task.FReportInterval = 0;
    int counted = 0;
    task.FOnProgress = [&counted](TObject*, int, int AFrameNumber, int, float, float, int64_t, int64_t, int64_t) {
      counted = AFrameNumber;
    };
    task.RunHere();
    if (c.Shown == 0) {
      EXPECT_FALSE(task.WroteOutput());
      EXPECT_NE(task.WarningMessage().find("Nothing was converted: "), String::npos) << task.WarningMessage();
      EXPECT_LE(counted, 0);
      EXPECT_FALSE(std::filesystem::exists(out));
      continue;
    }
    EXPECT_TRUE(task.Finished()) << task.FatalMessage() << task.WarningMessage();
    const TFileReport r = InspectFile(out);
    const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Packets, counted);
    EXPECT_EQ(v->Frames, counted);
    EXPECT_NEAR(v->FirstTime, 0, 0.001);
    EXPECT_NEAR(v->EndTime, c.Shown, 0.05);
    if (const TStreamReport* a = r.Find(AVMEDIA_TYPE_AUDIO)) {
      EXPECT_NEAR(a->EndTime, v->EndTime, 0.05);
    }
  }
}

// Events spanning an input cut's start that the seek's landing leaves behind,
// copied and encoded: in a subtitle file beside the pictures, whose reader
// hands out its events by time, with a spanning line and an early one
// appended out of order at the file's end (SRT and ASS); and in a 60 s MKV
// (a key picture each second) whose event of 5-50 s began long before a cut
// at 40 s. Each event after the cut is written once.
TEST_F(TranscodeTest, InputCutKeepsSpanningEventsOutOfFileOrderAndLong) {
  using TEvents = std::vector<std::pair<double, double>>;
  const auto clock = [](double T, bool Ass) {
    const int cs = int(std::lround(T * 100));
    return Ass ? Format("%d:%.2d:%.2d.%.2d", {cs / 360000, cs / 6000 % 60, cs / 100 % 60, cs % 100})
               : Format("%.2d:%.2d:%.2d,%.3d", {cs / 360000, cs / 6000 % 60, cs / 100 % 60, cs % 100 * 10});
  };
  const auto write = [&clock](const String& Name, const TEvents& Events) {
    const bool ass = Name.size() > 4 && Name.substr(Name.size() - 4) == ".ass";
    std::ofstream o(Name.c_str());
    if (ass)
      o << "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize\n"
           "Style: Default,Sans,20\n\n[Events]\n"
           "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    for (size_t i = 0; i < Events.size(); ++i)
      if (ass)
        o << "Dialogue: 0," << clock(Events[i].first, true) << "," << clock(Events[i].second, true)
          << ",Default,,0,0,0,,line " << i + 1 << "\n";
      else
        o << i + 1 << "\n" << clock(Events[i].first, false) << " --> " << clock(Events[i].second, false)
          << "\nline " << i + 1 << "\n\n";
  };
  // By start, then end; starts within 20 ms are one (a muxer may part
  // events of one start by a millisecond).
  const auto order = [](TEvents& Events) {
    std::sort(Events.begin(), Events.end(), [](const auto& a, const auto& b) {
      return std::make_pair(std::lround(a.first * 50), a.second) < std::make_pair(std::lround(b.first * 50), b.second);
    });
  };
  // What the output shows of Events cut at Cut, from the output's 0.
  const auto expected = [&order](const TEvents& Events, double Cut) {
    TEvents kept;
    for (const auto& e : Events)
      if (e.second > Cut + 1e-6) kept.push_back({std::max(e.first, Cut) - Cut, e.second - Cut});
    order(kept);
    return kept;
  };
  const auto check = [&order](const TFileReport& r, const TEvents& Want) {
    const TStreamReport* s = r.Find(AVMEDIA_TYPE_SUBTITLE);
    ASSERT_TRUE(s && r.Find(AVMEDIA_TYPE_VIDEO));
    TEvents got = s->Events;
    order(got);
    String text;
    for (const auto& e : got) text += PointFormat("%.3f-", e.first) + PointFormat("%.3f ", e.second);
    ASSERT_EQ(got.size(), Want.size()) << text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].first, Want[i].first, 0.011) << text;
      EXPECT_NEAR(got[i].second, Want[i].second, 0.011) << text;
    }
  };
  const auto run = [this](const std::vector<std::pair<String, String>>& Inputs, const String& Options) {
    TTask task;
    for (const auto& input : Inputs) EXPECT_GE(task.AddInput(input.first, input.second), 0) << task.LastErrMsg();
    EXPECT_GE(task.SetOutput(Options, Path("span_out.mkv")), 0) << task.LastErrMsg();
    task.RunHere();
    EXPECT_TRUE(task.Finished()) << task.FatalMessage();
    return InspectFile(Path("span_out.mkv"));
  };

  // Pictures of 64 s beside a subtitle file, both cut at 60.3 s.
  TEvents events;
  for (double t = 0; t < 64; t += 0.5) events.push_back({t, t + 0.45});
  events.push_back({50, 62});
  events.push_back({59, 61});
  std::sort(events.begin(), events.end());
  events.push_back({35, 35.3});  // appended out of order: before the cut
  events.push_back({45, 70});    // appended out of order: spanning the cut
  const String pictures = Path("span_pics.mkv");
  {
    TTask make;
    ASSERT_GE(make.AddInput("-f lavfi", VideoSource(64, 25, "32x24")), 0) << make.LastErrMsg();
    ASSERT_GE(make.SetOutput("-c:v mpeg4 -g 250", pictures), 0) << make.LastErrMsg();
    make.RunHere();
    ASSERT_TRUE(make.Finished()) << make.FatalMessage();
  }
  for (const char* name : {"span.srt", "span.ass"}) {
    write(Path(name), events);
    for (const char* codec : {"copy", "ass"}) {
      SCOPED_TRACE(String(name) + " -c:s " + codec);
      check(run({{"-ss 60.3", pictures}, {"-ss 60.3", Path(name)}},
                String("-map 0:v -map 1:s -c:v mpeg4 -c:s ") + codec),
            expected(events, 60.3));
    }
  }

  // A 60 s MKV, a key picture each second, an event of 5-50 s, cut at 40 s.
  TEvents small;
  for (int t = 0; t < 60; ++t) small.push_back({t + 0.5, t + 0.95});
  small.push_back({5, 50});
  std::sort(small.begin(), small.end());
  write(Path("span60.srt"), small);
  const String file60 = Path("span60.mkv");
  {
    TTask make;
    ASSERT_GE(make.AddInput("-f lavfi", VideoSource(60, 25, "32x24")), 0) << make.LastErrMsg();
    ASSERT_GE(make.AddInput("", Path("span60.srt")), 0) << make.LastErrMsg();
    ASSERT_GE(make.SetOutput("-map 0:v -map 1:s -c:v mpeg4 -g 25 -c:s srt", file60), 0) << make.LastErrMsg();
    make.RunHere();
    ASSERT_TRUE(make.Finished()) << make.FatalMessage();
  }
  for (const char* codec : {"copy", "ass"}) {
    SCOPED_TRACE(String("60 s MKV -c:s ") + codec);
    check(run({{"-ss 40", file60}}, String("-map 0 -c:v mpeg4 -c:s ") + codec), expected(small, 40));
  }
}

// Sources whose AAC sound starts before their pictures by the encoder's delay
// (an MP4's edit list keeps it before 0; Matroska moves every stream later by
// it), with numbered pictures and text events, cut on the input's side: each
// event keeps its place against the pictures, copied or encoded, within a
// frame (the output's pictures lie on its own frame grid).
TEST_F(TranscodeTest, SubtitlesKeepTheirPlaceAgainstThePicturesOverDelayedSound) {
  std::ofstream(Path("delay.srt").c_str()) << "1\n00:00:00,500 --> 00:00:01,000\nOne\n\n"
                                              "2\n00:00:01,700 --> 00:00:02,200\nTwo\n\n"
                                              "3\n00:00:02,600 --> 00:00:03,100\nThree\n\n";
  // Events that show something, by their start.
  const auto shown = [](const TStreamReport* s) {
    std::vector<double> starts;
    for (size_t i = 0; i < s->Events.size(); ++i)
      if (i >= s->Texts.size() || !s->Texts[i].empty()) starts.push_back(s->Events[i].first);
    return starts;
  };
  for (const char* ext : {"mkv", "mp4"}) {
    const bool mp4 = String(ext) == "mp4";
    SCOPED_TRACE(ext);
    const String source = Path(String("delay.") + ext);
    TTask make;
    ASSERT_GE(make.AddInput("-f lavfi", VideoSource(4, 25, "128x96")), 0) << make.LastErrMsg();
    ASSERT_GE(make.AddInput("-f lavfi", AudioSource(4)), 0) << make.LastErrMsg();
    ASSERT_GE(make.AddInput("", Path("delay.srt")), 0) << make.LastErrMsg();
    ASSERT_GE(make.SetOutput(String("-map 0:v -map 1:a -map 2:s -c:v mpeg4 -q:v 2 -c:a aac -c:s ") +
                                 (mp4 ? "mov_text" : "srt"),
                             source),
              0)
        << make.LastErrMsg();
    make.OnInputVideoHook = [](TObject*, TBitmap* Bitmap, int Number, int64_t, bool& Update, bool&) {
      DrawNumber(Bitmap, Number);
      Update = true;
    };
    make.RunHere();
    ASSERT_TRUE(make.Finished()) << make.FatalMessage();
    const TFileReport in = InspectFile(source, true, NumberBlockSize);
    const TStreamReport* inPictures = in.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(inPictures && in.Find(AVMEDIA_TYPE_SUBTITLE) && in.Find(AVMEDIA_TYPE_AUDIO));
    ASSERT_FALSE(inPictures->Lumas.empty());
    // The sound starts a frame of the encoder's before the pictures.
    EXPECT_NEAR(inPictures->FirstTime - in.Find(AVMEDIA_TYPE_AUDIO)->FirstTime, 1024.0 / 44100, 0.002);
    const int firstNumber = ReadNumber(inPictures->Lumas[0], inPictures->Width);
    const std::vector<double> inEvents = shown(in.Find(AVMEDIA_TYPE_SUBTITLE));
    ASSERT_EQ(inEvents.size(), 3u);
    for (const char* subtitles : {"copy", mp4 ? "mov_text" : "ass"}) {
      SCOPED_TRACE(subtitles);
      const String output = Path(String("delay_out.") + ext);
      TTask task;
      ASSERT_GE(task.AddInput("-ss 1.5", source), 0) << task.LastErrMsg();
      ASSERT_GE(task.SetOutput(String("-c:v mpeg4 -q:v 2 -c:a aac -c:s ") + subtitles, output), 0)
          << task.LastErrMsg();
      task.RunHere();
      EXPECT_TRUE(task.Finished()) << task.FatalMessage();
      const TFileReport r = InspectFile(output, true, NumberBlockSize);
      const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
      const TStreamReport* s = r.Find(AVMEDIA_TYPE_SUBTITLE);
      ASSERT_TRUE(v && s && !v->Lumas.empty());
      // Where the output's first picture lay in the source: the output's times
      // less this shift are the source's.
      const int number = ReadNumber(v->Lumas[0], v->Width);
      const double shift = v->FirstTime - (inPictures->FirstTime + (number - firstNumber) / 25.0);
      const std::vector<double> events = shown(s);
      String got;
      for (double e : events) got += PointFormat("%.3f ", e - shift);
      ASSERT_EQ(events.size(), 2u) << got;
      for (size_t i = 0; i < events.size(); ++i) EXPECT_NEAR(events[i] - shift, inEvents[i + 1], 1 / 25.0) << got;
    }
  }
}

// A cut that starts past the input's end converts nothing, whatever the
// encoders send at their flush (FLAC's last packet holds only its new header),
// nor with copied pictures, whose copy starts at the last key picture before
// the cut (all of whose group lies before it): the task says so and an old
// file under the output's name stays as it was. So in containers whose times
// may jump (a seek far past the end lands on the last packets, which have
// nothing before them to jump from), with a scaled offset, and in a file
// presented from its 0 (MP4, MOV), where a copied packet that starts before
// that 0 is not shown. A cut inside the input still writes, copied or encoded.
TEST_F(TranscodeTest, CutPastTheEndKeepsTheOldOutputWithEveryEncoder) {
  fixture::Track video = fixture::MakeTrack(AVMEDIA_TYPE_VIDEO, "mpeg4");
  video.gop = 25;  // a key picture every second
  fixture::Track sound = fixture::MakeTrack(AVMEDIA_TYPE_AUDIO, "aac");
  fixture::Track text = fixture::MakeTrack(AVMEDIA_TYPE_SUBTITLE, "");
  fixture::Options options;
  options.seconds = 5;
  String err;
  ASSERT_TRUE(fixture::Write(Path("five.mkv"), "matroska", {video, sound, text}, options, err)) << err;
  for (const auto& [name, codecs] : std::vector<std::pair<const char*, const char*>>{
           {"five.ts", "-c:v mpeg2video -g 25 -c:a mp2"},
           {"five.mpg", "-c:v mpeg2video -bf 2 -g 25 -c:a mp2"},
           {"five.ogg", "-c:v libtheora -g 25 -c:a libvorbis"},
           {"five.mp4", "-c:v mpeg4 -g 25 -c:a aac"},
           {"five.mov", "-c:v mpeg4 -g 25 -c:a pcm_s16le"},
           {"five_opus.ogg", "-c:v libtheora -g 25 -c:a libopus"}}) {
    TTask make;
    ASSERT_GE(make.AddInput("-f lavfi", VideoSource(5, 25, "64x48")), 0) << make.LastErrMsg();
    ASSERT_GE(make.AddInput("-f lavfi", AudioSource(5)), 0) << make.LastErrMsg();
    ASSERT_GE(make.SetOutput(String("-map 0:v -map 1:a ") + codecs, Path(name)), 0) << make.LastErrMsg();
    make.RunHere();
    ASSERT_TRUE(make.Finished()) << name << make.FatalMessage();
  }
  struct TCase {
    const char* Cut;
    const char* Output;
    const char* Source = "five.mkv";
    const char* Out = "five_out.mkv";
  };
  const TCase cases[] = {
      {"-ss 9", "-c:v mpeg4 -c:a flac -sn"},      {"-ss 9", "-c:v mpeg4 -c:a flac -c:s copy"},
      {"-ss 9", "-c:v mpeg4 -c:a flac -c:s ass"}, {"-ss 9", "-c:v mpeg4 -c:a pcm_s16le -sn"},
      {"-ss 9", "-c:v mpeg4 -c:a aac -sn"},       {"-ss 9", "-c:v mpeg4 -c:a libopus -sn"},
      {"-ss 9", "-c:v mpeg4 -c:a libvorbis -sn"}, {"-ss 9", "-vn -c:a flac -sn"},
      {"-ss 9", "-an -c:v mpeg4 -sn"},            {"-ss 9", "-c copy"},
      {"-ss 9", "-c:v copy -an -sn"},             {"-ss 9", "-c:v copy -c:a flac -sn"},
      // The pictures end at 5 s, the sound's last packet a little later.
      {"-ss 5", "-c:v copy -an -sn"},             {"-ss 5.05", "-c copy"},
      {"-ss 5.05", "-c:v copy -c:a flac -sn"},
      // Packet times scaled after the offset: the cut's start with them.
      {"-ss 5.5 -itsoffset 2 -itsscale 2", "-c copy"},
      // Far past the end of files whose times may jump.
      {"-ss 16", "-c copy", "five.ts", "five_out.ts"},
      {"-sseof 20", "-c copy", "five.ts", "five_out.ts"},
      {"-ss 60", "-vn -c:a copy", "five.ts", "five_out.ts"},
      {"-ss 9 -itsoffset -7", "-c copy", "five.ts", "five_out.ts"},
      {"-ss 16", "-c copy", "five.mpg", "five_out.mpg"},
      {"-ss 16", "-c:v mpeg4 -c:a flac", "five.mpg"},
      {"-ss 16", "-c copy", "five.ogg", "five_out.ogg"},
      {"-sseof 20", "-c:v mpeg4 -c:a flac", "five.ogg"},
      // The cut lies within the last picture (4.96-5 s), which starts before the output's 0.
      {"-sseof -0.001", "-c copy", "five.mp4", "five_out.mp4"},
      {"-sseof -0.001", "-c copy", "five.mov", "five_out.mov"},
      {"-ss 4.988", "-c:v copy -an", "five.mp4", "five_out.mp4"},
      {"-ss 4.988", "-c:v copy -an", "five.mov", "five_out.mov"},
      // The whole cut (4.7-5 s of the file) lies before the output's 0.
      {"-ss 4.7 -itsoffset -2", "-c copy", "five.mp4", "five_out.mp4"},
      // Opus in Ogg: its reader drops what lies before the output's 0.
      {"-ss 4.7 -itsoffset -2", "-vn -c:a copy", "five_opus.ogg", "five_out.opus"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(String(c.Cut) + " " + c.Output + " " + c.Source + " -> " + c.Out);
    const String out = Path(c.Out);
    const auto contents = [&out] {
      std::ifstream in(out.c_str(), std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    std::ofstream(out.c_str(), std::ios::binary) << "OLD";
    TTask task;
    ASSERT_GE(task.AddInput(c.Cut, Path(c.Source)), 0) << task.LastErrMsg();
    ASSERT_GE(task.SetOutput(c.Output, out), 0) << task.LastErrMsg();
    task.RunHere();
    EXPECT_FALSE(task.Finished());
    EXPECT_FALSE(task.WroteOutput());
    EXPECT_NE(task.WarningMessage().find("Nothing was converted: "), String::npos)
        << task.WarningMessage() << task.FatalMessage();
    EXPECT_TRUE(contents() == "OLD") << contents().size() << " bytes";
  }
  const String out = Path("five_out.mkv");
  const auto contents = [&out] {
    std::ifstream in(out.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  for (const char* output : {"-c:v mpeg4 -c:a flac -c:s copy", "-c copy"}) {
    SCOPED_TRACE(output);
    std::ofstream(out.c_str(), std::ios::binary) << "OLD";
    TTask inside;
    ASSERT_GE(inside.AddInput("-ss 4", Path("five.mkv")), 0) << inside.LastErrMsg();
    ASSERT_GE(inside.SetOutput(output, out), 0) << inside.LastErrMsg();
    inside.RunHere();
    EXPECT_TRUE(inside.Finished()) << inside.FatalMessage() << inside.WarningMessage();
    EXPECT_TRUE(inside.WroteOutput());
    const TFileReport r = InspectFile(out);
    const TStreamReport* a = r.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(a && r.Find(AVMEDIA_TYPE_VIDEO)) << contents().size();
    EXPECT_EQ(a->Codec, String(output) == "-c copy" ? "aac" : "flac");
    EXPECT_NEAR(double(a->Samples) / a->SampleRate, 1.0, 0.05);
  }
  // Copied cuts inside the file, a picture group before the output's 0 (MP4,
  // MOV), and a transport stream cut at a later offset: they convert.
  for (const auto& [cut, name] : std::vector<std::pair<const char*, const char*>>{
           {"-ss 4.5", "five.mp4"}, {"-ss 4.5", "five.mov"}, {"-ss 3 -itsoffset 15", "five.ts"}}) {
    SCOPED_TRACE(String(cut) + " " + name);
    const String copied = Path(String("inside_") + name);
    TTask inside;
    ASSERT_GE(inside.AddInput(cut, Path(name)), 0) << inside.LastErrMsg();
    ASSERT_GE(inside.SetOutput("-c copy", copied), 0) << inside.LastErrMsg();
    inside.RunHere();
    EXPECT_TRUE(inside.Finished()) << inside.FatalMessage() << inside.WarningMessage();
    const TFileReport r = InspectFile(copied);
    const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v && r.Find(AVMEDIA_TYPE_AUDIO));
    EXPECT_GE(v->Frames, 1);
    if (String(name) == "five.ts") {
      // The offset holds: the cut starts 15 s into the output.
      EXPECT_NEAR(r.Find(AVMEDIA_TYPE_AUDIO)->FirstTime - v->FirstTime, 0, 0.2);
      EXPECT_NEAR(v->FirstTime, 15, 1.5);
    }
  }
  // Containers that keep times before the output's 0 and show them: OGG, and
  // MKV told not to move them. What reaches into the cut converts.
  for (const auto& [cut, name, output] : std::vector<std::tuple<const char*, const char*, const char*>>{
           {"-ss 4.988", "five.ogg", "-c copy"},
           {"-ss 4.7 -itsoffset -2", "five.mkv", "-avoid_negative_ts disabled -c copy"}}) {
    SCOPED_TRACE(String(cut) + " " + name + " " + output);
    const String copied = Path(String("shown_") + name);
    TTask shown;
    ASSERT_GE(shown.AddInput(cut, Path(name)), 0) << shown.LastErrMsg();
    ASSERT_GE(shown.SetOutput(output, copied), 0) << shown.LastErrMsg();
    shown.RunHere();
    EXPECT_TRUE(shown.Finished()) << shown.FatalMessage() << shown.WarningMessage();
    EXPECT_TRUE(shown.WroteOutput());
    const TFileReport r = InspectFile(copied);
    const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v);
    EXPECT_GE(v->Frames, 1);
  }
}

// Text subtitles encode into each container's own text format, from each
// text format an input brings: the events keep their times and their text.
TEST_F(TranscodeTest, TextSubtitlesEncodeToEachContainersFormat) {
  fixture::Track video = fixture::MakeTrack(AVMEDIA_TYPE_VIDEO, "mpeg4");
  fixture::Options options;
  options.seconds = 4;  // events "Line N" at N s, 0.8 s each
  String err;
  ASSERT_TRUE(fixture::Write(Path("srt.mkv"), "matroska", {video, fixture::MakeTrack(AVMEDIA_TYPE_SUBTITLE, "")},
                             options, err))
      << err;
  ASSERT_TRUE(fixture::Write(Path("vtt.mkv"), "matroska",
                             {video, fixture::MakeTrack(AVMEDIA_TYPE_SUBTITLE, "webvtt")}, options, err))
      << err;
  {
    TTask make;
    ASSERT_GE(make.AddInput("", Path("srt.mkv")), 0) << make.LastErrMsg();
    ASSERT_GE(make.SetOutput("-c:v copy -c:s ass", Path("ass.mkv")), 0) << make.LastErrMsg();
    make.RunHere();
    ASSERT_TRUE(make.Finished()) << make.FatalMessage();
  }
  struct TOutput {
    const char* Options;
    const char* File;
    const char* Codec;
  };
  const TOutput outputs[] = {
      {"-c:s srt", "out.mkv", "subrip"},  {"-c:s mov_text", "out.mp4", "mov_text"},
      {"-c:s mov_text", "out.mov", "mov_text"}, {"-c:s webvtt", "out.webm", "webvtt"},
      {"-c:s ass", "out.mkv", "ass"},
  };
  for (const char* input : {"srt.mkv", "vtt.mkv", "ass.mkv"})
    for (const TOutput& o : outputs) {
      SCOPED_TRACE(String(input) + " " + o.Options + " " + o.File);
      TTask task;
      ASSERT_GE(task.AddInput("", Path(input)), 0) << task.LastErrMsg();
      ASSERT_GE(task.SetOutput(String("-map 0:s ") + o.Options, Path(o.File)), 0) << task.LastErrMsg();
      task.RunHere();
      ASSERT_TRUE(task.Finished()) << task.FatalMessage();
      const TFileReport r = InspectFile(Path(o.File));
      const TStreamReport* s = r.Find(AVMEDIA_TYPE_SUBTITLE);
      ASSERT_TRUE(s);
      EXPECT_EQ(s->Codec, o.Codec);
      ASSERT_EQ(s->Events.size(), s->Texts.size());
      String got;  // the events that show something
      for (size_t i = 0; i < s->Events.size(); ++i)
        if (!s->Texts[i].empty())
          got += PointFormat("%.3f-", s->Events[i].first) + PointFormat("%.3f ", s->Events[i].second) + s->Texts[i] +
                 "; ";
      EXPECT_EQ(got, "0.000-0.800 Line 0; 1.000-1.800 Line 1; 2.000-2.800 Line 2; 3.000-3.800 Line 3; ");
    }
  // Into an MP4 written as fragments, whose muxer fills the gaps between text
  // samples itself: an MP4's own text track copied (an empty sample between
  // two events, each starting where the one before ends), and events that
  // touch or overlap, encoded. The task writes the whole file; a touching or
  // overlapping event ends the one before it a millisecond before its start,
  // and an event nested inside a longer one is kept, from its own start.
  std::ofstream(Path("touching.srt").c_str()) << "1\n00:00:00,000 --> 00:00:01,000\nA\n\n"
                                                 "2\n00:00:01,000 --> 00:00:02,000\nB\n\n"
                                                 "3\n00:00:01,500 --> 00:00:02,500\nC\n\n";
  std::ofstream(Path("nested.srt").c_str()) << "1\n00:00:01,000 --> 00:00:10,000\nline 1\n\n"
                                               "2\n00:00:02,000 --> 00:00:03,000\nline 2\n\n"
                                               "3\n00:00:04,000 --> 00:00:05,000\nline 3\n\n";
  {
    TTask make;
    ASSERT_GE(make.AddInput("", Path("srt.mkv")), 0) << make.LastErrMsg();
    ASSERT_GE(make.SetOutput("-map 0 -c:v copy -c:s mov_text", Path("text.mp4")), 0) << make.LastErrMsg();
    make.RunHere();
    ASSERT_TRUE(make.Finished()) << make.FatalMessage();
  }
  const char* const lines = "0.000-0.800 Line 0; 1.000-1.800 Line 1; 2.000-2.800 Line 2; 3.000-3.800 Line 3; ";
  struct TFragmented {
    String Input;
    const char* Options;
    const char* Events;
  };
  const TFragmented fragmented[] = {
      {Path("text.mp4"), "-map 0 -c copy -movflags frag_keyframe", lines},
      {Path("text.mp4"), "-map 0 -c copy -movflags frag_keyframe+empty_moov", lines},
      {Path("touching.srt"), "-map 1:v -map 0:s -c:v mpeg4 -g 12 -c:s mov_text -movflags frag_keyframe",
       "0.000-0.999 A; 1.000-1.499 B; 1.500-2.500 C; "},
      {Path("nested.srt"), "-map 1:v -map 0:s -c:v mpeg4 -g 12 -c:s mov_text -movflags frag_keyframe",
       "1.000-1.999 line 1; 2.000-3.000 line 2; 4.000-5.000 line 3; "},
  };
  for (const TFragmented& f : fragmented) {
    SCOPED_TRACE(f.Input + " " + f.Options);
    TTask task;
    ASSERT_GE(task.AddInput("", f.Input), 0) << task.LastErrMsg();
    if (f.Input.find(".srt") != String::npos) {
      ASSERT_GE(task.AddInput("-f lavfi", VideoSource(4, 25, "64x48")), 0) << task.LastErrMsg();
    }
    ASSERT_GE(task.SetOutput(f.Options, Path("frag.mp4")), 0) << task.LastErrMsg();
    task.RunHere();
    ASSERT_TRUE(task.Finished()) << task.FatalMessage();
    const TFileReport r = InspectFile(Path("frag.mp4"));
    const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
    const TStreamReport* s = r.Find(AVMEDIA_TYPE_SUBTITLE);
    ASSERT_TRUE(v && s);
    EXPECT_EQ(v->Frames, 100);
    ASSERT_EQ(s->Events.size(), s->Texts.size());
    // The reader gives a fragment's samples no length: a text lasts up to the
    // sample after it (the muxer's empty one).
    String got;
    for (size_t i = 0; i < s->Events.size(); ++i)
      if (!s->Texts[i].empty())
        got += PointFormat("%.3f-", s->Events[i].first) +
               PointFormat("%.3f ", i + 1 < s->Events.size() ? s->Events[i + 1].first : s->Events[i].second) +
               s->Texts[i] + "; ";
    EXPECT_EQ(got, f.Events);
  }
}

TEST_F(TranscodeTest, TwoPassLogsBelongToTheirOutputAndStream) {
  const auto logs = [] {
    std::vector<std::filesystem::path> found;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
      if (e.path().filename().string().rfind("razeredov2pass-", 0) == 0) found.push_back(e.path());
    std::sort(found.begin(), found.end());
    return found;
  };
  const auto before = logs();
  // First passes of two outputs side by side.
  for (const char* name : {"a.mkv", "b.mkv"}) {
    TTask task;
    ASSERT_GE(task.AddInput("-f lavfi", VideoSource(1)), 0);
    ASSERT_GE(task.SetOutput("-c:v mpeg4 -b:v 300k -pass 1", Path(name)), 0) << task.LastErrMsg();
    task.RunHere();
    EXPECT_TRUE(task.Finished()) << task.FatalMessage();
  }
  std::vector<std::filesystem::path> made;
  for (const auto& p : logs())
    if (std::find(before.begin(), before.end(), p) == before.end()) made.push_back(p);
  EXPECT_EQ(made.size(), 2u);
  for (const auto& p : made) EXPECT_EQ(p.extension(), ".log");
  // The second pass of one of them finds its log.
  TTask second;
  ASSERT_GE(second.AddInput("-f lavfi", VideoSource(1)), 0);
  ASSERT_GE(second.SetOutput("-c:v mpeg4 -b:v 300k -pass 2", Path("a.mkv")), 0) << second.LastErrMsg();
  second.RunHere();
  EXPECT_TRUE(second.Finished()) << second.FatalMessage();
  for (const auto& p : made) std::filesystem::remove(p);
}

// One packet that decodes to several frames is worth one warning; later ones are verbose.
TEST_F(TranscodeTest, MultipleFramesInAPacketWarnOnceThenVerbose) {
  TTask task;
  ASSERT_GE(task.AddInput("-f lavfi", AudioSource(0.2)), 0) << task.LastErrMsg();
  TInputStream* ist = task.Finput_streams[0].get();
  std::vector<TLogLevel> levels;
  GlobalLogger()->SetLogLevel(llVerbose);
  GlobalLogger()->SetOnLog([&](TObject*, TThreadID, TLogLevel Level, const String& Msg) {
    if (Msg == "Multiple frames in a packet from stream 3") levels.push_back(Level);
  });
  for (int i = 0; i < 3; ++i) task.NoteMultipleFrames(ist, 3);
  GlobalLogger()->SetOnLog(nullptr);
  GlobalLogger()->SetLogLevel(llInfo);
  EXPECT_EQ(levels, (std::vector<TLogLevel>{llWarning, llVerbose, llVerbose}));
}

// Names outside ASCII, in the folder and in the files, as the application
// hands them over: a clip written, converted with a progress output, cut into
// numbered pictures and read back as a sequence, and opened by the decoder.
// The log shows the names as they are, and nothing else is left in the folder.
TEST_F(TranscodeTest, NamesOutsideAsciiEndToEnd) {
  const std::filesystem::path folder = FFolder / "Grüße – видео ✓";
  std::filesystem::create_directories(folder);
  const auto in = [&](const char* Name) { return (folder / Name).string(); };
  const String clip = in("Eingang ü.mkv"), converted = in("Ausgabe é 日本.mp4"), progress = in("Fortschritt ö.txt"),
               pictures = in("Bild ä_%03d.png"), again = in("wieder ß.mkv");
  MakeClip(clip, "-c:v mpeg4", 1);
  {
    TTask task;
    ASSERT_GE(task.AddInput("", clip), 0) << task.LastErrMsg();
    ASSERT_GE(task.SetOutput("-c:v libx264 -preset ultrafast -progress \"" + progress + "\"", converted), 0)
        << task.LastErrMsg();
    std::vector<String> lines;
    GlobalLogger()->SetLogLevel(llVerbose);
    GlobalLogger()->SetOnLog([&](TObject*, TThreadID, TLogLevel, const String& Msg) { lines.push_back(Msg); });
    task.RunHere();
    GlobalLogger()->SetOnLog(nullptr);
    GlobalLogger()->SetLogLevel(llInfo);
    EXPECT_TRUE(task.Finished()) << task.FatalMessage();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Input file #0 (" + clip + "):"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Output file #0 (" + converted + "):"), lines.end());
  }
  const TFileReport r = InspectFile(converted);
  ASSERT_TRUE(r.Opened);
  EXPECT_EQ(r.Find(AVMEDIA_TYPE_VIDEO)->Frames, 25);
  {
    std::ifstream text(progress);
    const String block{std::istreambuf_iterator<char>(text), {}};
    EXPECT_NE(block.find("progress=end\n"), String::npos) << block;
  }
  {
    TTask task;
    ASSERT_GE(task.AddInput("", converted), 0) << task.LastErrMsg();
    ASSERT_GE(task.SetOutput("-vf fps=5", pictures), 0) << task.LastErrMsg();
    task.RunHere();
    EXPECT_TRUE(task.Finished()) << task.FatalMessage();
  }
  {
    TTask task;
    ASSERT_GE(task.AddInput("-framerate 5", pictures), 0) << task.LastErrMsg();
    ASSERT_GE(task.SetOutput("-c:v mpeg4", again), 0) << task.LastErrMsg();
    task.RunHere();
    EXPECT_TRUE(task.Finished()) << task.FatalMessage();
    EXPECT_EQ(InspectFile(again).Find(AVMEDIA_TYPE_VIDEO)->Frames, 5);
  }
  TFFDecoder decoder(nullptr);
  ASSERT_TRUE(decoder.LoadFile(converted)) << decoder.LastErrMsg();
  EXPECT_EQ(decoder.FirstVideoStreamInfo().Width, 320);
  decoder.CloseFile();

  std::vector<String> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<String>{"Ausgabe é 日本.mp4", "Bild ä_001.png", "Bild ä_002.png", "Bild ä_003.png",
                                        "Bild ä_004.png", "Bild ä_005.png", "Eingang ü.mkv", "Fortschritt ö.txt",
                                        "wieder ß.mkv"}));
}

// One input whose pictures grow and whose sound changes its rate half-way:
// each change is logged and rebuilds the filters, which take the frames in
// their new format (none refused) and fit them to the encoders opened for the
// first ones. Nothing is lost: every picture and the whole sound arrive.
TEST_F(TranscodeTest, FormatChangesMidStreamRebuildTheFilters) {
  fixture::Track video = fixture::MakeTrack(AVMEDIA_TYPE_VIDEO, "mpeg2video");
  video.changeAt = 1;
  video.changedWidth = 320;
  video.changedHeight = 240;
  fixture::Track sound = fixture::MakeTrack(AVMEDIA_TYPE_AUDIO, "mp2");
  sound.sampleRate = 44100;
  sound.changeAt = 1;
  sound.changedSampleRate = 48000;
  String err;
  const String source = fixture::Cached("changes.ts", "mpegts", {video, sound}, fixture::Options(), err);
  ASSERT_NE(source, "") << err;
  const TFileReport in = InspectFile(source);
  ASSERT_TRUE(in.Find(AVMEDIA_TYPE_VIDEO) && in.Find(AVMEDIA_TYPE_AUDIO));
  const double inSound = in.Find(AVMEDIA_TYPE_AUDIO)->EndTime - in.Find(AVMEDIA_TYPE_AUDIO)->FirstTime;

  TTask task;
  ASSERT_GE(task.AddInput("", source), 0) << task.LastErrMsg();
  ASSERT_GE(task.SetOutput("-c:v mpeg4 -c:a mp2", Path("changed.mkv")), 0) << task.LastErrMsg();
  std::vector<String> pictureChanges, soundChanges, errors;
  GlobalLogger()->SetOnLog([&](TObject*, TThreadID, TLogLevel Level, const String& Msg) {
    if (Msg.rfind("Input stream #0:0 frame changed from ", 0) == 0) pictureChanges.push_back(Msg);
    if (Msg.rfind("Input stream #0:1 frame changed from rate:44100 ", 0) == 0) soundChanges.push_back(Msg);
    if (Level <= llError) errors.push_back(Msg);
  });
  task.RunHere();
  GlobalLogger()->SetOnLog(nullptr);
  EXPECT_TRUE(task.Finished()) << task.FatalMessage();
  EXPECT_EQ(errors, std::vector<String>{});
  EXPECT_EQ(pictureChanges,
            std::vector<String>{"Input stream #0:0 frame changed from size:160x120 fmt:yuv420p to size:320x240 fmt:yuv420p"});
  ASSERT_EQ(soundChanges.size(), 1u);
  EXPECT_NE(soundChanges[0].find(" to rate:48000 "), String::npos) << soundChanges[0];

  const TFileReport r = InspectFile(Path("changed.mkv"));
  const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
  const TStreamReport* a = r.Find(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(v && a);
  EXPECT_EQ(v->Width, 160);
  EXPECT_EQ(v->Height, 120);
  EXPECT_EQ(v->Frames, in.Find(AVMEDIA_TYPE_VIDEO)->Frames);
  ASSERT_GT(a->SampleRate, 0);
  EXPECT_NEAR(double(a->Samples) / a->SampleRate, inSound, 0.05);
  EXPECT_NEAR(a->EndTime - a->FirstTime, inSound, 0.05);
}


