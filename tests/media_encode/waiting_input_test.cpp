// A task that waits in the queue keeps its input file closed: it is opened
// again when the task runs, with what its options chose of it, and a file
// that changed or went away meanwhile fails its own task clearly.

#include <algorithm>
#include <fstream>

#include "tests/media_encode/EncodeTestSupport.h"
#include "tests/media_transcode/TranscodeTestSupport.h"
#include "tests/support/OpenFileLimit.h"

namespace {

// Whether the process has a descriptor open on Name.
bool HoldsFile(const String& Name) {
  const std::vector<std::string> open = OpenDescriptorTargets();
  return std::find(open.begin(), open.end(), std::filesystem::canonical(Name).string()) != open.end();
}

// A 2-second clip with a picture and a tone, written by the engine.
String MakeClipWithSound(const String& Name) {
  TRAZeredov encoder(nullptr);
  const int task = encoder.AddTask("testsrc=size=96x64:rate=25:duration=2", "-f lavfi");
  EXPECT_GE(encoder.AddInput(task, "sine=frequency=440:sample_rate=22050:duration=2", "-f lavfi"), 0)
      << encoder.LastErrMsg();
  EXPECT_GE(encoder.SetOutput(task, Name, "-c:v mpeg4 -c:a mp2 -threads 1"), 0) << encoder.LastErrMsg();
  encoder.Start(0);
  return Name;
}

double Seconds(const TStreamReport* Stream) { return Stream ? Stream->EndTime - Stream->FirstTime : 0; }

}  // namespace

// Tasks queued on one local file hold no descriptor of it and no decoder
// state while they wait; the caller still inspects the input through the task's decoder. When they
// run, each reads the file as its options asked: the start offset sought
// again, the stream chosen, the packets copied as they are.
TEST_F(EncodeTest, WaitingTasksHoldNoInputAndRunAsQueued) {
  const String clip = MakeClipWithSound(Path("clip.mkv"));
  struct TCase {
    const char* InputOptions;
    const char* OutputOptions;
    const char* Output;
    bool Video, Audio;
    double Length;  // seconds of the output's pictures (of its sound without them)
  } cases[] = {
      {"", "-c:v mpeg4 -c:a mp2 -threads 1", "whole.mkv", true, true, 2.0},
      {"-ss 1", "-c:v mpeg4 -c:a mp2 -threads 1", "second.mkv", true, true, 1.0},
      {"", "-map 0:a -c:a mp2", "sound.mka", false, true, 2.0},
      {"", "-c copy", "copy.mkv", true, true, 2.0},
  };
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  for (const TCase& c : cases) {
    const int task = encoder.AddTask(clip, c.InputOptions);
    ASSERT_GE(task, 0) << encoder.LastErrMsg();
    ASSERT_GE(encoder.SetOutput(task, Path(c.Output), c.OutputOptions), 0) << encoder.LastErrMsg();
  }
  EXPECT_FALSE(HoldsFile(clip));
  // Nor the state of a decoder or an encoder: the contexts keep the fields
  // the set-up reads, without their codec's private state until the task
  // opens them; nor the option table its set-up parsed with.
  for (int t = 0; t < encoder.TasksCount(); ++t) {
    SCOPED_TRACE(cases[t].Output);
    for (const auto& ist : encoder.GetFFmpegs(t)->Finput_streams) {
      const AVCodecContext* dec = ist->dec_ctx.get();
      ASSERT_NE(dec, nullptr);
      EXPECT_EQ(dec->priv_data, nullptr) << ff::avcodec_get_name(dec->codec_id);
      EXPECT_EQ(dec->codec_type == AVMEDIA_TYPE_VIDEO ? dec->width : dec->sample_rate,
                dec->codec_type == AVMEDIA_TYPE_VIDEO ? 96 : 22050);
    }
    for (const auto& ost : encoder.GetFFmpegs(t)->Foutput_streams) {
      const AVCodecContext* enc = ost->enc_ctx.get();
      ASSERT_NE(enc, nullptr);
      EXPECT_EQ(enc->priv_data, nullptr) << ff::avcodec_get_name(enc->codec_id);
    }
    EXPECT_TRUE(encoder.GetFFmpegs(t)->_OptionDef.empty());
  }
  TFFDecoder* inspected = encoder.GetDecoders(1, 0);
  ASSERT_NE(inspected, nullptr);
  EXPECT_EQ(inspected->FileName(), clip);
  EXPECT_EQ(inspected->VideoStreamCount(), 1);
  EXPECT_EQ(inspected->FirstAudioStreamIndex(), 1);
  EXPECT_NEAR(double(inspected->FileStreamInfo().Duration) / 1e6, 2.0, 0.1);

  encoder.Start(2);
  ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
  for (const TTerminateInfo& n : log.Notices) EXPECT_FALSE(n.Exception) << n.TaskIndex << ": " << n.ExceptionMsg;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Output);
    const TFileReport report = InspectFile(Path(c.Output));
    ASSERT_TRUE(report.Opened);
    const TStreamReport* video = report.Find(AVMEDIA_TYPE_VIDEO);
    const TStreamReport* audio = report.Find(AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(video != nullptr, c.Video);
    EXPECT_EQ(audio != nullptr, c.Audio);
    EXPECT_NEAR(Seconds(video ? video : audio), c.Length, 0.15);
  }
  EXPECT_FALSE(HoldsFile(clip));
}

// Between queueing and running, one input is removed and another replaced by
// a different file under its name: each of their tasks fails with the reason,
// writes nothing, and the task whose input stayed converts.
TEST_F(EncodeTest, AnInputGoneOrChangedWhileQueuedFailsItsOwnTask) {
  const String kept = MakeFixture("kept.mkv", "testsrc=size=96x64:rate=25:duration=1");
  const String gone = MakeFixture("gone.mkv", "testsrc=size=96x64:rate=25:duration=1");
  const String replaced = MakeFixture("replaced.mkv", "testsrc=size=96x64:rate=25:duration=1");
  const String other = MakeFixture("other.mkv", "testsrc=size=128x96:rate=25:duration=1");
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  for (const String& input : {gone, replaced, kept}) {
    const int task = encoder.AddTask(input, "");
    ASSERT_GE(task, 0) << encoder.LastErrMsg();
    ASSERT_GE(encoder.SetOutput(task, input + ".out.mkv", ShortOutputOptions), 0) << encoder.LastErrMsg();
  }
  std::filesystem::remove(gone);
  std::filesystem::rename(other, replaced);

  encoder.Start(1);
  ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
  ASSERT_EQ(log.Notices.size(), 4u);
  const struct {
    const String& Input;
    const char* Message;  // "" for a task that converts
  } expected[] = {
      {gone, "gone.mkv: No such file or directory"},
      {replaced, "changed after its task was queued"},
      {kept, ""},
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].Input);
    const TTerminateInfo& n = log.Notices[size_t(i)];
    EXPECT_EQ(n.TaskIndex, i);
    const bool fails = *expected[i].Message != 0;
    EXPECT_EQ(n.Exception, fails);
    EXPECT_EQ(n.Finished, !fails);
    if (fails) {
      EXPECT_NE(n.ExceptionMsg.find(expected[i].Message), String::npos) << n.ExceptionMsg;
    }
    EXPECT_EQ(std::filesystem::exists(expected[i].Input + ".out.mkv"), !fails);
  }
  EXPECT_EQ(log.Notices[3].TaskIndex, -1);
}

// The file checked is the file read: replaced under its name by another
// with the same streams right after its task's check, the task converts the
// file that was queued.
TEST_F(EncodeTest, AWaitingInputReplacedAfterItsCheckIsReadAsChecked) {
  const String queued = MakeFixture("queued.mkv", "testsrc=size=96x64:rate=25:duration=1");
  const String longer = MakeFixture("longer.mkv", "testsrc=size=96x64:rate=25:duration=3");
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  const int task = encoder.AddTask(queued, "");
  ASSERT_GE(task, 0) << encoder.LastErrMsg();
  ASSERT_GE(encoder.SetOutput(task, Path("out.mkv"), ShortOutputOptions), 0) << encoder.LastErrMsg();
  int replaced = 0;
  encoder.GetFFmpegs(task)->FOnWaitingInputChecked = [&](const String& Name) {
    EXPECT_EQ(Name, queued);
    std::filesystem::rename(longer, queued);
    ++replaced;
  };

  encoder.Start(1);
  ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
  EXPECT_EQ(replaced, 1);
  ASSERT_FALSE(log.Notices.empty());
  EXPECT_FALSE(log.Notices[0].Exception) << log.Notices[0].ExceptionMsg;
  const TFileReport report = InspectFile(Path("out.mkv"));
  ASSERT_TRUE(report.Opened);
  EXPECT_NEAR(Seconds(report.Find(AVMEDIA_TYPE_VIDEO)), 1.0, 0.15);
  EXPECT_FALSE(HoldsFile(queued));
}

// A demuxer that opens inputs of its own while its input is opened (an IMF
// composition opening its track file) converts as the library alone would
// open it: only the task's own input is read through the task's descriptor.
TEST_F(EncodeTest, ACompositionThatOpensItsOwnInputsConverts) {
  std::filesystem::create_directories(Path("imf"));
  {
    TRAZeredov encoder(nullptr);
    AddClipTask(encoder, Path("imf/video.mxf"), "testsrc=size=96x64:rate=25:duration=1", "-c:v mpeg2video -f mxf");
    encoder.Start(0);
  }
  std::ofstream(Path("imf/ASSETMAP.xml")) << R"(<?xml version="1.0" encoding="UTF-8"?>
<AssetMap xmlns="http://www.smpte-ra.org/schemas/429-9/2007/AM">
<Id>urn:uuid:68d9f591-8191-46b5-38b4-affb87a14132</Id>
<AssetList><Asset><Id>urn:uuid:b5d674b8-c6ce-4bce-3bdf-be045dfdb2d0</Id>
<ChunkList><Chunk><Path>video.mxf</Path></Chunk></ChunkList></Asset></AssetList></AssetMap>
)";
  const String composition = Path("imf/CPL_one.xml");
  std::ofstream(composition) << R"(<?xml version="1.0" encoding="UTF-8"?>
<CompositionPlaylist xmlns="http://www.smpte-ra.org/schemas/2067-3/2013" xmlns:cc="http://www.smpte-ra.org/schemas/2067-2/2016" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<Id>urn:uuid:8713c020-2489-45f5-a9f7-87be539e20b5</Id>
<ContentTitle>t</ContentTitle>
<EditRate>25 1</EditRate>
<SegmentList><Segment><Id>urn:uuid:8713c020-2489-45f5-a9f7-87be539e20b6</Id>
<SequenceList><cc:MainImageSequence><Id>urn:uuid:8713c020-2489-45f5-a9f7-87be539e20b7</Id>
<TrackId>urn:uuid:8713c020-2489-45f5-a9f7-87be539e20b8</TrackId>
<ResourceList><Resource xsi:type="TrackFileResourceType"><Id>urn:uuid:8713c020-2489-45f5-a9f7-87be539e20b9</Id>
<EditRate>25 1</EditRate><IntrinsicDuration>25</IntrinsicDuration>
<TrackFileId>urn:uuid:b5d674b8-c6ce-4bce-3bdf-be045dfdb2d0</TrackFileId></Resource></ResourceList>
</cc:MainImageSequence></SequenceList></Segment></SegmentList></CompositionPlaylist>
)";
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  const int task = encoder.AddTask(composition, "-f imf");
  ASSERT_GE(task, 0) << encoder.LastErrMsg();
  ASSERT_GE(encoder.SetOutput(task, Path("composition.mkv"), ShortOutputOptions), 0) << encoder.LastErrMsg();
  encoder.Start(1);
  ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
  ASSERT_FALSE(log.Notices.empty());
  EXPECT_FALSE(log.Notices[0].Exception) << log.Notices[0].ExceptionMsg;
  const TFileReport report = InspectFile(Path("composition.mkv"));
  ASSERT_TRUE(report.Opened);
  EXPECT_NEAR(Seconds(report.Find(AVMEDIA_TYPE_VIDEO)), 1.0, 0.15);
}

// An input added under a name relative to the working folder is the file it
// named then: the caller may move to another folder before the task runs.
TEST_F(EncodeTest, AnInputAddedByARelativeNameIsReadAfterTheWorkingFolderChanged) {
  MakeFixture("relative.mkv", "testsrc=size=96x64:rate=25:duration=1");
  const std::filesystem::path before = std::filesystem::current_path();
  struct TBack {
    std::filesystem::path To;
    ~TBack() { std::filesystem::current_path(To); }
  } back{before};
  std::filesystem::current_path(FFolder);
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  const int task = encoder.AddTask("relative.mkv", "");
  ASSERT_GE(task, 0) << encoder.LastErrMsg();
  ASSERT_GE(encoder.SetOutput(task, Path("out.mkv"), ShortOutputOptions), 0) << encoder.LastErrMsg();
  std::filesystem::current_path(before);
  encoder.Start(0);
  ASSERT_EQ(log.Notices.size(), 2u);
  EXPECT_TRUE(log.Notices[0].Finished) << log.Notices[0].ExceptionMsg;
  EXPECT_NEAR(Seconds(InspectFile(Path("out.mkv")).Find(AVMEDIA_TYPE_VIDEO)), 1.0, 0.15);
}
