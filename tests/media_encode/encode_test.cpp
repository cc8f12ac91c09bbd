#include <atomic>
#include <fstream>
#include <random>

#include "tests/media_encode/EncodeTestSupport.h"
#include "tests/media_transcode/TranscodeTestSupport.h"

namespace {

TEST_F(EncodeTest, StartWithoutThreadsReportsEverythingBeforeReturning) {
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  AddClipTask(encoder, Path("a.mp4"));
  AddClipTask(encoder, Path("b.mp4"));
  encoder.Start(0);
  ASSERT_EQ(log.Notices.size(), 3u);
  EXPECT_EQ(log.Notices[0].TaskIndex, 0);
  EXPECT_EQ(log.Notices[1].TaskIndex, 1);
  EXPECT_EQ(log.Notices[2].TaskIndex, -1);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(log.Notices[size_t(i)].Finished) << log.Notices[size_t(i)].ExceptionMsg;
    EXPECT_FALSE(log.Notices[size_t(i)].Exception);
  }
  EXPECT_TRUE(encoder.Terminated());
  EXPECT_TRUE(OpensWithStreams(Path("a.mp4")));
  EXPECT_TRUE(OpensWithStreams(Path("b.mp4")));
}

// Tasks without output end inside Start, on the thread that holds the
// queue's lock; the next ones still start and the queue still ends.
TEST_F(EncodeTest, TasksWithoutOutputEndInsideStart) {
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(encoder.AddTask(ShortClip, "-f lavfi"), i);
  encoder.Start(2);
  ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
  ASSERT_EQ(log.Notices.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(log.Notices[size_t(i)].TaskIndex, i);
    EXPECT_TRUE(log.Notices[size_t(i)].Exception);
    EXPECT_EQ(log.Notices[size_t(i)].ExceptionMsg, "At least one output file must be specified");
  }
}

TEST_F(EncodeTest, TaskChangesAreRefusedWhileWorking) {
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  AddClipTask(encoder, Path("a.mp4"));
  encoder.Start(1);
  const std::pair<const char*, std::function<void()>> guarded[] = {
      {"Cannot AddTask while working.", [&] { encoder.AddTask(ShortClip, "-f lavfi"); }},
      {"Cannot AddInput while working.", [&] { encoder.AddInput(0, ShortClip, "-f lavfi"); }},
      {"Cannot SetOutput while working.", [&] { encoder.SetOutput(0, Path("c.mp4"), ""); }},
      {"Cannot RemoveTask while working.", [&] { encoder.RemoveTask(0); }},
      {"Cannot Exchange while working.", [&] { encoder.Exchange(0, 0); }},
      {"Cannot StartTask while working.", [&] { encoder.Start(1); }},
      {"Cannot ClearTasks while working.", [&] { encoder.ClearTasks(); }},
  };
  for (const auto& [message, call] : guarded) {
    if (encoder.Terminated()) break;  // ClearTasks is allowed once the queue ended
    try {
      call();
      ADD_FAILURE() << "no exception for " << message;
    } catch (const Exception& e) {
      EXPECT_EQ(String(e.what()), message);
    }
  }
  ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
  EXPECT_EQ(encoder.TasksCount(), 1);
  EXPECT_TRUE(encoder.Working());
  encoder.ClearTasks();
  EXPECT_FALSE(encoder.Working());
  EXPECT_FALSE(encoder.Terminated());
  EXPECT_EQ(encoder.TasksCount(), 0);
}

TEST_F(EncodeTest, RemoveAndExchangeMoveIndexes) {
  TRAZeredov encoder(nullptr);
  int probed = 0;
  encoder.OnBeforeFindStreamInfo = [&](TObject* Sender, AVFormatContext* Ctx) {
    EXPECT_NE(dynamic_cast<TFFmpeg*>(Sender), nullptr);  // the task, not the encoder
    EXPECT_NE(Ctx, nullptr);
    ++probed;
  };
  for (int i = 0; i < 3; ++i) {
    TInputOptions options;
    options.Options = "-f lavfi";
    options.Tag = 10 + i;
    ASSERT_EQ(encoder.AddTask(ShortClip, &options), i) << encoder.LastErrMsg();
    EXPECT_EQ(options.FileName, ShortClip);  // filled in the caller's record
  }
  EXPECT_EQ(probed, 3);
  encoder.RemoveTask(0);
  ASSERT_EQ(encoder.TasksCount(), 2);
  EXPECT_EQ(encoder.GetInputOptions(0, 0).Tag, 11);
  EXPECT_EQ(encoder.GetInputOptions(1, 0).Tag, 12);
  encoder.Exchange(0, 1);
  EXPECT_EQ(encoder.GetInputOptions(0, 0).Tag, 12);
  EXPECT_EQ(encoder.GetInputCount(0), 1);
  EXPECT_NE(encoder.GetDecoders(0, 0)->FileHandle(), nullptr);  // the input, open for inspection
  EXPECT_THROW(encoder.RemoveTask(5), EListError);
}

TEST_F(EncodeTest, OpeningFailuresLeaveNoTask) {
  {
    std::mt19937 random(7);
    std::ofstream out(Path("corrupt.mp4"), std::ios::binary);
    for (int i = 0; i < 4096; ++i) out.put(char(random()));
  }
  TRAZeredov encoder(nullptr);
  struct Case {
    String File;
    const char* Options;
    const char* Message;
  } cases[] = {
      {Path("missing.mp4"), "", "missing.mp4: No such file or directory"},
      {Path("corrupt.mp4"), "", "corrupt.mp4: "},
      {ShortClip, "-f no_such_format", "Unknown input format: \"no_such_format\""},
  };
  for (const Case& c : cases) {
    EXPECT_LT(encoder.AddTask(c.File, c.Options), 0) << c.File;
    EXPECT_NE(encoder.LastErrMsg().find(c.Message), String::npos) << encoder.LastErrMsg();
    EXPECT_EQ(encoder.TasksCount(), 0);
  }
  // An output option nobody takes fails the output; the task stays usable.
  const int task = encoder.AddTask(ShortClip, "-f lavfi");
  ASSERT_EQ(task, 0);
  EXPECT_LT(encoder.SetOutput(task, Path("x.mp4"), "-no_such_option 1"), 0);
  EXPECT_FALSE(encoder.LastErrMsg().empty());
  EXPECT_EQ(encoder.SetOutput(task, Path("y.mp4"), ShortOutputOptions), 0) << encoder.LastErrMsg();
}

// A codec the output format refuses fails the task when it starts writing:
// the notice carries the exception, the queue still ends.
TEST_F(EncodeTest, RefusedCodecFailsTheRun) {
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  AddClipTask(encoder, Path("bad.mp4"), ShortClip, "-c:v rawvideo");
  AddClipTask(encoder, Path("good.mp4"));
  encoder.Start(2);
  ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
  ASSERT_EQ(log.Notices.size(), 3u);
  for (const TTerminateInfo& n : log.Notices) {
    if (n.TaskIndex == 0) {
      EXPECT_TRUE(n.Exception);
      EXPECT_FALSE(n.Finished);
      EXPECT_FALSE(n.ExceptionMsg.empty());
    } else if (n.TaskIndex == 1) {
      EXPECT_TRUE(n.Finished) << n.ExceptionMsg;
    }
  }
}

TEST_F(EncodeTest, ProgressRunsToTheInputDuration) {
  TRAZeredov encoder(nullptr);
  encoder.SetProgressInterval(5);
  EXPECT_EQ(encoder.GetProgressInterval(), 10);
  TNoticeLog log;
  log.Attach(encoder);
  std::vector<TProgressInfo> reports;
  encoder.OnProgress = [&](TObject*, PProgressInfo Info) {
    EXPECT_TRUE(IsMainThread());
    reports.push_back(*Info);
  };
  const String input = MakeFixture("two_seconds.mp4", "testsrc=size=96x64:rate=25:duration=2");
  ASSERT_EQ(encoder.AddTask(input, ""), 0) << encoder.LastErrMsg();
  ASSERT_EQ(encoder.SetOutput(0, Path("a.mkv"), ShortOutputOptions), 0) << encoder.LastErrMsg();
  encoder.Start(1);
  ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
  ASSERT_GE(reports.size(), 2u);
  for (size_t i = 1; i < reports.size(); ++i)
    EXPECT_GE(reports[i].CurrentDuration, reports[i - 1].CurrentDuration);
  const TProgressInfo& last = reports.back();
  EXPECT_EQ(last.FileIndex, -1);
  EXPECT_NEAR(double(last.TotalDuration), 2000000.0, 80000.0);  // the input's own duration
  EXPECT_NEAR(double(last.CurrentDuration), 2000000.0, 80000.0);
  EXPECT_GT(last.CurrentSize, 0);
}

// A caller's streams in place of files, both ways.
TEST_F(EncodeTest, StreamInputAndOutput) {
  const String fixture = MakeFixture("fixture.mp4");
  TMemoryStream input1, input2, output;
  input1.LoadFromFile(fixture);
  input2.LoadFromFile(fixture);
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  ASSERT_EQ(encoder.AddTask(&input1, "clip", ""), 0) << encoder.LastErrMsg();
  ASSERT_EQ(encoder.SetOutput(0, Path("copy.mkv"), ShortOutputOptions), 0) << encoder.LastErrMsg();
  input2.SetPosition(0);
  ASSERT_EQ(encoder.AddTask(&input2, "again", ""), 1) << encoder.LastErrMsg();
  ASSERT_EQ(encoder.SetOutput(1, &output, "mem", "-f mp4 -c:v mpeg4 -threads 1"), 0) << encoder.LastErrMsg();
  encoder.Start(2);
  ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
  for (const TTerminateInfo& n : log.Notices) EXPECT_TRUE(n.Finished) << n.ExceptionMsg;
  EXPECT_TRUE(OpensWithStreams(Path("copy.mkv")));
  ASSERT_GT(output.Size(), 8);
  EXPECT_EQ(String(reinterpret_cast<const char*>(output.Memory()) + 4, 4), "ftyp");
}

// Hook switches written in any case in the option text wire the hooks; the
// handler starts with Update true and StopHook false, and StopHook ends it.
TEST_F(EncodeTest, HookSwitchesInOptionText) {
  TRAZeredov encoder(nullptr);
  int calls = 0;
  bool firstUpdate = false, firstStop = true;
  encoder.OnVideoOutputHook = [&](TObject*, PHookInfo Info) {
    if (calls++ == 0) {
      firstUpdate = Info->Update;
      firstStop = Info->StopHook;
    }
    EXPECT_EQ(Info->TaskIndex, 0);
    EXPECT_NE(Info->Bitmap, nullptr);
    Info->StopHook = calls == 3;
  };
  ASSERT_EQ(encoder.AddTask(ShortClip, "-f lavfi"), 0);
  ASSERT_EQ(encoder.SetOutput(0, Path("hooked.mp4"), String("-VIDEOOUTPUTHOOK ") + ShortOutputOptions), 0)
      << encoder.LastErrMsg();
  EXPECT_TRUE(encoder.GetOutputOptions(0, 0).VideoOutputHook);
  EXPECT_FALSE(encoder.GetOutputOptions(0, 0).VideoInputHook);
  encoder.Start(0);
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(firstUpdate);
  EXPECT_FALSE(firstStop);
}

// Preview bitmaps reach their handler with the task's index; without
// TriggerEventInMainThread the events run on the task's worker.
TEST_F(EncodeTest, PreviewBitmapsAndWorkerThreadEvents) {
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  std::atomic<int> previews{0}, progressOnWorker{0}, progressOnMain{0};
  encoder.SetPreviewBitmap(true);
  encoder.SetPreviewInterval(5);
  EXPECT_EQ(encoder.GetPreviewInterval(), 10);
  encoder.SetTriggerEventInMainThread(false);
  encoder.OnPreviewBitmap = [&](TObject*, const TPreviewInfo& Info) {
    EXPECT_EQ(Info.TaskIndex, 0);
    EXPECT_NE(Info.Bitmap, nullptr);
    ++previews;
  };
  encoder.OnProgress = [&](TObject*, PProgressInfo) { ++(IsMainThread() ? progressOnMain : progressOnWorker); };
  AddClipTask(encoder, Path("preview.mp4"));
  encoder.Start(1);
  ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
  EXPECT_GT(previews.load(), 0);
  EXPECT_GT(progressOnWorker.load(), 0);
  EXPECT_EQ(progressOnMain.load(), 0);
}

TEST_F(EncodeTest, AutoReleasedTaskLeavesAnEmptySlot) {
  TRAZeredov encoder(nullptr);
  encoder.AutoReleaseTask = true;
  TNoticeLog log;
  bool releasedAfterNotice = false;
  encoder.OnTerminate = [&](TObject*, const TTerminateInfo& Info) {
    log.Notices.push_back(Info);
    if (Info.TaskIndex == -1) releasedAfterNotice = encoder.GetFFmpegs(0) == nullptr;
  };
  AddClipTask(encoder, Path("a.mp4"));
  encoder.Start(1);
  ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
  EXPECT_TRUE(releasedAfterNotice);
  EXPECT_EQ(encoder.TasksCount(), 1);
  EXPECT_EQ(encoder.GetInputCount(0), -1);
}

}  // namespace

// An encoder that refuses its settings is named in the task's end, with what
// the library said, not sending the user to the input.
TEST_F(EncodeTest, AnEncoderThatRefusesItsSettingsIsNamed) {
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  ASSERT_EQ(encoder.AddTask("sine=f=440:r=44100:d=0.3", "-f lavfi"), 0) << encoder.LastErrMsg();
  ASSERT_GE(encoder.SetOutput(0, Path("tone.ogg"), "-c:a libvorbis -ac 1 -b:a 320k"), 0) << encoder.LastErrMsg();
  encoder.Start(0);
  ASSERT_FALSE(log.Notices.empty());
  const String message = log.Notices.front().ExceptionMsg;
  EXPECT_TRUE(log.Notices.front().Exception);
  EXPECT_EQ(message, "The encoder libvorbis refused the settings of output stream #0:0 (Audio): encoder setup failed");
}

// So is one that opened at its settings and refuses the sound it is given
// while it runs: eight channels of noise at 32 kbit/s leave the AC-3 encoder
// no bits for them.
TEST_F(EncodeTest, AnEncoderThatRefusesItsSoundIsNamed) {
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  ASSERT_EQ(encoder.AddTask("aevalsrc=random(0)*2-1|random(1)*2-1|random(2)*2-1|random(3)*2-1|random(4)*2-1|"
                            "random(5)*2-1|random(6)*2-1|random(7)*2-1:c=7.1:s=48000:d=0.3",
                            "-f lavfi"),
            0)
      << encoder.LastErrMsg();
  ASSERT_GE(encoder.SetOutput(0, Path("noise.ac3"), "-c:a ac3 -b:a 32k"), 0) << encoder.LastErrMsg();
  encoder.Start(0);
  ASSERT_FALSE(log.Notices.empty());
  EXPECT_TRUE(log.Notices.front().Exception);
  EXPECT_EQ(log.Notices.front().ExceptionMsg.rfind(
                "Audio encoding failed (avcodec_encode_audio2): the encoder ac3 refused: Bit allocation failed", 0),
            0u)
      << log.Notices.front().ExceptionMsg;
}

// So is a muxer that refuses the streams it is given, with its own words.
TEST_F(EncodeTest, AMuxerThatRefusesItsStreamsIsNamed) {
  const struct {
    const char *Output, *Options, *Words;
  } cases[] = {
      {"tone.mov", "-c:a flac",
       "The muxer mov refused the streams of output file #0: flac only supported in MP4."},
      {"tone.mp4", "-c:a libmp3lame -ar 8000",
       "The muxer mp4 refused the streams of output file #0: track 0: muxing mp3 at 8000hz is not standard, "
       "to mux "
       "anyway set strict to -1"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Output);
    TRAZeredov encoder(nullptr);
    TNoticeLog log;
    log.Attach(encoder);
    ASSERT_EQ(encoder.AddTask("sine=f=440:r=44100:d=0.3", "-f lavfi"), 0) << encoder.LastErrMsg();
    ASSERT_GE(encoder.SetOutput(0, Path(k.Output), k.Options), 0) << encoder.LastErrMsg();
    encoder.Start(0);
    ASSERT_FALSE(log.Notices.empty());
    const String message = log.Notices.front().ExceptionMsg;
    EXPECT_TRUE(log.Notices.front().Exception);
    EXPECT_EQ(message, k.Words);
  }
}

// And one that took the streams but refuses a packet in the middle of the
// run: a single picture's name given a clip of frames. Two such tasks side
// by side each quote the library's words once, their own.
TEST_F(EncodeTest, AMuxerThatRefusesAPacketIsNamed) {
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  const String outputs[] = {Path("still.png"), Path("still.bmp")};
  for (const String& output : outputs) AddClipTask(encoder, output, ShortClip, "");
  encoder.Start(2);
  ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
  ASSERT_EQ(log.Notices.size(), 3u);
  for (const TTerminateInfo& notice : log.Notices) {
    if (notice.TaskIndex < 0) continue;
    EXPECT_TRUE(notice.Exception);
    EXPECT_FALSE(notice.Finished);
    EXPECT_EQ(notice.ExceptionMsg, "Error writing " + outputs[notice.TaskIndex] +
                                       ": the muxer image2 refused: Cannot write more than one file with the same "
                                       "name. Are you missing the -update option or a sequence pattern? (" +
                                       ErrorCodeToText(AVERROR(EINVAL)) + ")");
  }
}

// A sound file with a picture beside its sound: the picture is the file's
// cover, and its frame limit ends the picture alone. The sound, held by the
// muxer until its cover arrived, is written whole after it.
TEST_F(EncodeTest, ASoundFileWithACoverKeepsItsSoundWhole) {
  const struct {
    const char *Output, *Options;
  } cases[] = {
      {"cover.mp3", "-map 0:0 -map 0:1 -c:v png -frames:v 1 -c:a libmp3lame"},
      {"marked.mp3", "-map 0:0 -map 0:1 -c:v png -frames:v 1 -disposition:v:0 attached_pic -c:a libmp3lame"},
      {"cover.flac", "-map 0:0 -map 0:1 -c:v png -frames:v 1"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Options);
    TRAZeredov encoder(nullptr);
    TNoticeLog log;
    log.Attach(encoder);
    ASSERT_EQ(encoder.AddTask("testsrc=size=301x299:rate=1:duration=1 [out0]; sine=f=440:r=44100:d=1 [out1]",
                              "-f lavfi"),
              0)
        << encoder.LastErrMsg();
    ASSERT_GE(encoder.SetOutput(0, Path(k.Output), k.Options), 0) << encoder.LastErrMsg();
    encoder.Start(0);
    ASSERT_FALSE(log.Notices.empty());
    ASSERT_FALSE(log.Notices.front().Exception) << log.Notices.front().ExceptionMsg;
    const TFileReport file = InspectFile(Path(k.Output));
    ASSERT_TRUE(file.Opened);
    const TStreamReport* sound = file.Find(AVMEDIA_TYPE_AUDIO);
    const TStreamReport* cover = file.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(sound && cover);
    EXPECT_EQ(sound->Samples, 44100);
    EXPECT_EQ(cover->Frames, 1);
    EXPECT_EQ(cover->Width, 301);
  }
}

// A picture stream of a written file, read with the bare libraries.
struct TPictureSeen {
  AVCodecID Codec = AV_CODEC_ID_NONE;
  bool Cover = false;
  String Bytes;  // a cover's
};

// The picture streams and the number of sound streams of File.
std::pair<std::vector<TPictureSeen>, int> PicturesOf(const String& File) {
  std::vector<TPictureSeen> pictures;
  int sounds = 0;
  AVFormatContext* ic = nullptr;
  if (ff::avformat_open_input(&ic, File.c_str(), nullptr, nullptr) < 0) return {pictures, -1};
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    sounds += st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    TPictureSeen p;
    p.Codec = st->codecpar->codec_id;
    p.Cover = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    if (p.Cover) p.Bytes.assign(reinterpret_cast<const char*>(st->attached_pic.data), size_t(st->attached_pic.size));
    pictures.push_back(p);
  }
  ff::avformat_close_input(&ic);
  return {pictures, sounds};
}

// Music with a cover, converted by option text that names no stream: the
// cover goes on as it is where the container keeps covers (MP4, MP3, as an
// attached file in MKV), whatever encoder the video is given and with the
// preview on; a cover of a codec the container takes for none becomes a PNG
// of the same picture. It is a picture where the output holds pictures
// alone, and is left out where it would be video (AVI, 3GP, MOV); named by
// a map, it is the output's video where the container keeps no cover in that codec.
// A cover is no timed stream: a cut keeps it, an input's (-ss before the
// input) or an output's (-ss after it), copied or made anew.
TEST_F(EncodeTest, ACoverGoesOnAsACoverOrNotAtAll) {
  const auto writeSong = [&](const String& Name, const char* Cover) {
    TRAZeredov maker(nullptr);
    TNoticeLog log;
    log.Attach(maker);
    EXPECT_EQ(maker.AddTask("testsrc=size=64x48:rate=1:duration=1 [out0]; sine=f=440:r=44100:d=1 [out1]",
                            "-f lavfi"),
              0);
    EXPECT_GE(maker.SetOutput(0, Path(Name), String("-map 0:1 -map 0:0 -frames:v 1 -c:a libmp3lame ") + Cover), 0)
        << maker.LastErrMsg();
    maker.Start(0);
    EXPECT_TRUE(!log.Notices.empty() && log.Notices.front().Finished) << Name;
    return PicturesOf(Path(Name)).first;
  };
  const std::vector<TPictureSeen> jpeg = writeSong("song.mp3", "-c:v mjpeg -pix_fmt yuvj420p");
  const std::vector<TPictureSeen> gif = writeSong("gif.mp3", "-c:v gif");
  const std::vector<TPictureSeen> bmp = writeSong("bmp.mp3", "-c:v bmp");
  ASSERT_EQ(jpeg.size(), 1u);
  ASSERT_TRUE(jpeg[0].Cover);
  ASSERT_EQ(gif.size(), 1u);
  ASSERT_TRUE(gif[0].Cover && gif[0].Codec == AV_CODEC_ID_GIF);
  ASSERT_EQ(bmp.size(), 1u);
  ASSERT_TRUE(bmp[0].Cover && bmp[0].Codec == AV_CODEC_ID_BMP);
  const struct {
    const char *Input, *Output, *Options;
    int Pictures;          // picture streams
    bool Cover;            // the first is a cover ...
    AVCodecID Codec;       // ... of this codec
    bool Same = false;     // ... byte for byte the input's
    bool Preview = false;  // shown while converted
    const char* InputOptions = "";
  } cases[] = {
      {"song.mp3", "plain.mp4", "", 1, true, AV_CODEC_ID_MJPEG, true},
      {"song.mp3", "h264.mp4", "-c:v libx264", 1, true, AV_CODEC_ID_MJPEG, true},
      {"song.mp3", "shown.mp4", "", 1, true, AV_CODEC_ID_MJPEG, true, true},
      {"song.mp3", "png.mp4", "-c:v png", 1, true, AV_CODEC_ID_PNG},
      {"song.mp3", "sized.m4a", "-vf scale=32:24 -s 32x24", 1, true, AV_CODEC_ID_MJPEG, true},
      {"gif.mp3", "gif.m4a", "-c:v libx264", 1, true, AV_CODEC_ID_PNG},
      {"song.mp3", "plain.mp3", "", 1, true, AV_CODEC_ID_MJPEG, true},
      {"song.mp3", "plain.mkv", "-c:v libx264", 1, true, AV_CODEC_ID_MJPEG, true},
      {"gif.mp3", "gif.mkv", "", 1, true, AV_CODEC_ID_GIF},
      {"bmp.mp3", "bmp.mkv", "", 0, false, AV_CODEC_ID_NONE},  // an attached file: below
      {"song.mp3", "cut.mp4", "-ss 0.3", 1, true, AV_CODEC_ID_MJPEG, true},
      {"song.mp3", "cut.mp3", "-ss 0.3", 1, true, AV_CODEC_ID_MJPEG, true},
      {"song.mp3", "cut.flac", "-ss 0.3", 1, true, AV_CODEC_ID_MJPEG, true},
      {"gif.mp3", "cut.m4a", "-ss 0.3 -t 0.5", 1, true, AV_CODEC_ID_PNG},
      {"gif.mp3", "incut.mp4", "", 1, true, AV_CODEC_ID_PNG, false, false, "-ss 0.3 -t 0.5"},
      {"gif.mp3", "incut.mp3", "", 1, true, AV_CODEC_ID_PNG, false, false, "-ss 0.3 -t 0.5"},
      {"gif.mp3", "incut.flac", "", 1, true, AV_CODEC_ID_PNG, false, false, "-ss 0.3 -t 0.5"},
      {"song.mp3", "incut.mkv", "", 1, true, AV_CODEC_ID_MJPEG, true, false, "-ss 0.3 -t 0.5"},
      {"song.mp3", "incut.m4a", "-c:v png", 1, true, AV_CODEC_ID_PNG, false, false, "-ss 0.3 -t 0.5"},
      {"song.mp3", "outcut.m4a", "-c:v png -ss 0.3", 1, true, AV_CODEC_ID_PNG},
      {"song.mp3", "plain.avi", "", 0, false, AV_CODEC_ID_NONE},
      {"song.mp3", "plain.3gp", "-c:a aac", 0, false, AV_CODEC_ID_NONE},
      {"song.mp3", "plain.mov", "", 0, false, AV_CODEC_ID_NONE},
      {"song.mp3", "picture.m1v", "", 1, false, AV_CODEC_ID_MPEG1VIDEO},
      {"song.mp3", "outcut.m1v", "-ss 0.3 -t 0.5", 1, false, AV_CODEC_ID_MPEG1VIDEO},
      {"song.mp3", "mapped.mp4", "-map 0 -c:v libx264", 1, false, AV_CODEC_ID_H264},
      {"song.mp3", "mapped.avi", "-map 0", 1, false, AV_CODEC_ID_MPEG4},
      {"song.mp3", "mapped.mkv", "-map 0 -c:v copy", 1, false, AV_CODEC_ID_MJPEG},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(String(k.Input) + " to " + k.Output + " " + k.Options);
    TRAZeredov encoder(nullptr);
    TNoticeLog log;
    log.Attach(encoder);
    encoder.SetPreview(k.Preview);
    ASSERT_EQ(encoder.AddTask(Path(k.Input), k.InputOptions), 0) << encoder.LastErrMsg();
    ASSERT_GE(encoder.SetOutput(0, Path(k.Output), String(k.Options) + " -threads 1"), 0) << encoder.LastErrMsg();
    encoder.Start(0);
    ASSERT_FALSE(log.Notices.empty());
    EXPECT_TRUE(log.Notices.front().Finished) << log.Notices.front().ExceptionMsg;
    const auto [pictures, sounds] = PicturesOf(Path(k.Output));
    EXPECT_EQ(sounds, std::string_view(k.Output).ends_with(".m1v") ? 0 : 1);
    ASSERT_EQ(int(pictures.size()), k.Pictures);
    if (pictures.empty()) continue;
    EXPECT_EQ(pictures[0].Cover, k.Cover);
    EXPECT_EQ(pictures[0].Codec, k.Codec);
    if (k.Same) {
      EXPECT_TRUE(pictures[0].Bytes == jpeg[0].Bytes);
    }
  }
  // A BMP cover goes into MKV as an attached file of its type too, though
  // the library's reader takes that type for no cover.
  AVFormatContext* ic = nullptr;
  ASSERT_GE(ff::avformat_open_input(&ic, Path("bmp.mkv").c_str(), nullptr, nullptr), 0);
  std::vector<String> attached;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT) continue;
    const AVDictionaryEntry* type = ff::av_dict_get(st->metadata, "mimetype", nullptr, 0);
    const AVDictionaryEntry* name = ff::av_dict_get(st->metadata, "filename", nullptr, 0);
    attached.push_back(String(name ? name->value : "") + " " + (type ? type->value : "") + " " +
                       (String(reinterpret_cast<const char*>(st->codecpar->extradata),
                               size_t(st->codecpar->extradata_size)) == bmp[0].Bytes
                            ? "the cover"
                            : "other bytes"));
  }
  ff::avformat_close_input(&ic);
  EXPECT_EQ(attached, std::vector<String>{"cover.bmp image/x-ms-bmp the cover"});
}

// An input with a video and a cover, converted by option text that names no
// stream: the sound formats that take pictures only as covers take the cover
// as it is, not the video's first picture; a container of video takes the video.
TEST_F(EncodeTest, ACoverGoesBeforeAVideoWhereOnlyCoversGo) {
  {
    TRAZeredov maker(nullptr);
    TNoticeLog log;
    log.Attach(maker);
    ASSERT_EQ(maker.AddTask("testsrc=size=64x48:rate=5:duration=1 [out0]; testsrc2=size=32x32:rate=1:duration=1 "
                            "[out1]; sine=f=440:r=44100:d=1 [out2]",
                            "-f lavfi"),
              0);
    ASSERT_GE(maker.SetOutput(0, Path("both.mp4"),
                              "-map 0:0 -map 0:1 -map 0:2 -c:v:0 mpeg4 -c:v:1 mjpeg -pix_fmt:v:1 yuvj420p "
                              "-disposition:v:1 attached_pic -frames:v:1 1 -c:a aac -threads 1"),
              0)
        << maker.LastErrMsg();
    maker.Start(0);
    ASSERT_TRUE(!log.Notices.empty() && log.Notices.front().Finished);
  }
  const std::vector<TPictureSeen> given = PicturesOf(Path("both.mp4")).first;
  ASSERT_EQ(given.size(), 2u);
  const auto cover = std::find_if(given.begin(), given.end(), [](const TPictureSeen& p) { return p.Cover; });
  ASSERT_NE(cover, given.end());
  ASSERT_EQ(cover->Codec, AV_CODEC_ID_MJPEG);
  for (const char* output : {"out.flac", "out.aiff", "out.mp3", "out.mp4"}) {
    SCOPED_TRACE(output);
    TRAZeredov encoder(nullptr);
    TNoticeLog log;
    log.Attach(encoder);
    ASSERT_EQ(encoder.AddTask(Path("both.mp4"), ""), 0) << encoder.LastErrMsg();
    ASSERT_GE(encoder.SetOutput(0, Path(output), "-threads 1"), 0) << encoder.LastErrMsg();
    encoder.Start(0);
    ASSERT_FALSE(log.Notices.empty());
    EXPECT_TRUE(log.Notices.front().Finished) << log.Notices.front().ExceptionMsg;
    const auto [pictures, sounds] = PicturesOf(Path(output));
    EXPECT_EQ(sounds, 1);
    ASSERT_EQ(pictures.size(), 1u);
    if (String(output) == "out.mp4") {
      EXPECT_FALSE(pictures[0].Cover);
      EXPECT_NE(pictures[0].Codec, AV_CODEC_ID_MJPEG);
    } else {
      EXPECT_TRUE(pictures[0].Cover);
      EXPECT_EQ(pictures[0].Codec, AV_CODEC_ID_MJPEG);
      EXPECT_TRUE(pictures[0].Bytes == cover->Bytes);
    }
  }
}

// A file attached by the option text goes into the output whole.
TEST_F(EncodeTest, AnAttachedFileIsWrittenWhole) {
  const String font = Path("font.ttf");
  WriteAll(font, "glyphs of a font");
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  AddClipTask(encoder, Path("out.mkv"), ShortClip,
              ("-c:v mpeg4 -threads 1 -attach " + font + " -metadata:s:t mimetype=application/x-truetype-font").c_str());
  encoder.Start(0);
  ASSERT_FALSE(log.Notices.empty());
  ASSERT_TRUE(log.Notices.front().Finished) << log.Notices.front().ExceptionMsg;
  AVFormatContext* ic = nullptr;
  ASSERT_GE(ff::avformat_open_input(&ic, Path("out.mkv").c_str(), nullptr, nullptr), 0);
  const AVStream* attached = nullptr;
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT) attached = ic->streams[i];
  ASSERT_NE(attached, nullptr);
  EXPECT_EQ(String(reinterpret_cast<const char*>(attached->codecpar->extradata), size_t(attached->codecpar->extradata_size)),
            "glyphs of a font");
  const AVDictionaryEntry* name = ff::av_dict_get(attached->metadata, "filename", nullptr, 0);
  EXPECT_STREQ(name ? name->value : "", "font.ttf");
  ff::avformat_close_input(&ic);
}
