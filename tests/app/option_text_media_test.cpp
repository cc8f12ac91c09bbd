// The option text of every output format drives the real engine: each format
// converts a short clip with picture and tone, and one with tone only, and the
// result opens again with the streams the format keeps.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <set>

#include "app/OptionFrm.h"
#include "app/OptionFrmText.h"
#include "app/mo_en.h"
#include "media/FFDecode.h"
#include "platform/os/Files.h"
#include "tests/media_encode/EncodeTestSupport.h"

namespace {

constexpr const char* AudioOnlyFormats[] = {"AAC", "AC3", "MP2", "MP3", "WAV", "WMA"};

bool IsAudioOnlyFormat(const char* Format) {
  for (const char* f : AudioOnlyFormats)
    if (std::strcmp(f, Format) == 0) return true;
  return false;
}

bool IsPictureOnlyFormat(const char* Format) {
  return std::strcmp(Format, "M1V") == 0 || std::strcmp(Format, "M2V") == 0;
}

class OptionTextMediaTest : public EncodeTest {
 protected:
  // Converts the input once per format with the dialog's defaults, but for
  // the formats that keep none of its streams; returns the outputs by format
  // index (empty for those).
  std::vector<String> ConvertEveryFormat(const TSourceFacts& Facts, const String& Folder) {
    TLogCapture engineLog;
    TRAZeredov encoder(nullptr);
    TNoticeLog log;
    log.Attach(encoder);
    std::set<String> held;
    TBuildEnv env = QueueBuildEnv(held);
    std::vector<String> outputs(std::size(FormatItems));
    std::vector<int> formatOfTask;
    for (int format = 0; format < int(std::size(FormatItems)); ++format) {
      SCOPED_TRACE(FormatItems[format]);
      // Formats that need a picture: the elementary video streams, and the
      // handheld container that wants exactly one picture and one sound stream.
      if (Facts.VideoStreamIndex < 0 &&
          (IsPictureOnlyFormat(FormatItems[format]) || std::strcmp(FormatItems[format], "PSP") == 0))
        continue;
      TOptionChoices c;
      c.Format = format;
      c.OutPath = Folder;
      TInputOptions in;
      TOutputOptions out;
      BuildOutputOptions(c, Facts, env, out);
      BuildInputOptions(c, Facts, in);
      const int index = encoder.AddTask(in.FileName, in.Options);
      EXPECT_EQ(index, int(formatOfTask.size())) << encoder.LastErrMsg();
      formatOfTask.push_back(format);
      EXPECT_GE(encoder.SetOutput(index, out.FileName, out.Options), 0)
          << encoder.LastErrMsg() << " for" << out.Options;
      held.insert(out.FileName);
      outputs[format] = out.FileName;
    }
    encoder.Start(4);
    EXPECT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
    for (const TTerminateInfo& n : log.Notices) {
      if (n.TaskIndex < 0) continue;
      EXPECT_TRUE(n.Finished && !n.Exception)
          << FormatItems[formatOfTask[n.TaskIndex]] << ": " << n.ExceptionMsg;
    }
    if (::testing::Test::HasFailure())
      for (const auto& line : engineLog.Take())
        if (line.Level <= llError) std::cerr << line.Msg << "\n";
    return outputs;
  }

  // The option-text builder's environment for conversions queued together:
  // a row takes no output name that another row holds (Held).
  static TBuildEnv QueueBuildEnv(const std::set<String>& Held) {
    TBuildEnv env = DefaultBuildEnv();
    env.SameAsInput = "<same as input>";
    env.NameHeld = [&Held](const String& n) { return Held.count(n) > 0; };
    return env;
  }

  // Writes what the lavfi Graph produces to the file Name with Options; its path.
  String WriteLavfi(const String& Name, const char* Graph, const char* Options) {
    TRAZeredov maker(nullptr);
    TNoticeLog log;
    log.Attach(maker);
    EXPECT_EQ(maker.AddTask(Graph, "-f lavfi"), 0) << maker.LastErrMsg();
    EXPECT_GE(maker.SetOutput(0, Path(Name), Options), 0) << maker.LastErrMsg();
    maker.Start(0);
    EXPECT_TRUE(!log.Notices.empty() && log.Notices.front().Finished)
        << Name << ": " << (log.Notices.empty() ? String() : log.Notices.front().ExceptionMsg);
    return Path(Name);
  }

  // What the decoder tells of a 96 x 64 clip.
  static TSourceFacts SmallClipFacts(const String& Input) {
    TSourceFacts facts;
    facts.FileName = Input;
    facts.VideoStreamIndex = 0;
    facts.VideoWidth = facts.FrameWidth = 96;
    facts.VideoHeight = facts.FrameHeight = 64;
    return facts;
  }

  // What the dialog knows of Input once it is opened by the inspection
  // decoder, which finds Pictures picture and Sounds sound streams in it,
  // and shown in the preview.
  static TSourceFacts DialogFacts(const String& Input, int Pictures, int Sounds) {
    TFFDecoder decoder(nullptr);
    EXPECT_TRUE(decoder.LoadFile(Input)) << decoder.LastErrMsg();
    EXPECT_EQ(decoder.VideoStreamCount(), Pictures);
    EXPECT_EQ(decoder.AudioStreamCount(), Sounds);
    TDecoderPreview shown(decoder);
    TPreviewCore preview;
    preview.SetDecoder(&shown);
    return ReadSourceFacts(preview, &decoder);
  }

  // Queues on Encoder the conversion the dialog's option text gives for
  // Choices and Facts, its output name held for the rows after; the output's
  // name and option text.
  static std::pair<String, String> QueueDialogConversion(TRAZeredov& Encoder, TOptionChoices& Choices,
                                                         const TSourceFacts& Facts, const TBuildEnv& Env,
                                                         std::set<String>& Held) {
    TInputOptions in;
    TOutputOptions out;
    BuildOutputOptions(Choices, Facts, Env, out);
    BuildInputOptions(Choices, Facts, in);
    Held.insert(out.FileName);
    const int index = Encoder.AddTask(in.FileName, in.Options);
    EXPECT_GE(index, 0) << Encoder.LastErrMsg();
    if (index >= 0) {
      EXPECT_GE(Encoder.SetOutput(index, out.FileName, out.Options + " -threads 1"), 0) << Encoder.LastErrMsg();
    }
    return {out.FileName, out.Options};
  }

  // Runs Encoder's queue of Tasks tasks, three at a time, to its end; the
  // notices of the tasks (empty when the queue did not end as it should).
  static std::vector<TTerminateInfo> RunQueue(TRAZeredov& Encoder, TNoticeLog& Log, size_t Tasks) {
    Encoder.Start(3);
    EXPECT_TRUE(WaitServing([&] { return Log.QueueEnded(); }));
    EXPECT_EQ(Log.Count(), Tasks + 1);
    if (!Log.QueueEnded() || Log.Count() != Tasks + 1) return {};
    std::vector<TTerminateInfo> tasks;
    for (const TTerminateInfo& n : Log.Notices)
      if (n.TaskIndex >= 0) tasks.push_back(n);
    return tasks;
  }

  // The conversions of a table of dialog rows: rows whose input, option
  // texts and output ending are the same convert once, as one group.
  struct TRowGroup {
    String Input, InOptions, OutOptions, Output;
    String Rows;  // each row's name and option text, a line each
  };
  struct TRowGroups {
    std::vector<TRowGroup> List;
    std::map<String, size_t> Index;
    // The index of Row's group, and whether the row made it; its output is
    // numbered by its group in Folder.
    std::pair<size_t, bool> Add(const TInputOptions& In, const TOutputOptions& Out, const String& Row,
                                const std::filesystem::path& Folder) {
      const String ending = Out.FileName.substr(Out.FileName.find("_(new)") + 6);
      const auto [at, added] =
          Index.emplace(In.FileName + "|" + In.Options + "|" + Out.Options + "|" + ending, List.size());
      if (added)
        List.push_back({In.FileName, In.Options, Out.Options,
                        (Folder / (IntToStr(int64_t(List.size())) + ending)).string(), String()});
      List[at->second].Rows += "\n  " + Row + ": " + Out.Options;
      return {at->second, added};
    }
    // Converts every group, three at a time; each group's end notice, by its
    // index (empty when the queue did not end as it should).
    std::vector<TTerminateInfo> Convert() const {
      TRAZeredov encoder(nullptr);
      TNoticeLog notices;
      notices.Attach(encoder);
      for (size_t i = 0; i < List.size(); ++i) {
        const int index = encoder.AddTask(List[i].Input, List[i].InOptions);
        EXPECT_EQ(index, int(i)) << encoder.LastErrMsg();
        if (index != int(i)) return {};
        EXPECT_GE(encoder.SetOutput(index, List[i].Output, List[i].OutOptions + " -threads 1"), 0)
            << encoder.LastErrMsg() << List[i].Rows;
      }
      const auto started = std::chrono::steady_clock::now();
      const std::vector<TTerminateInfo> ended = RunQueue(encoder, notices, List.size());
      std::cout << List.size() << " conversions, "
                << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count()
                << " s\n";
      std::vector<TTerminateInfo> byGroup(ended.empty() ? 0 : List.size());
      for (const TTerminateInfo& n : ended) byGroup[size_t(n.TaskIndex)] = n;
      return byGroup;
    }
  };

  // The builder's environment of the dialog in English, outputs beside their input.
  static TBuildEnv EnglishDialogEnv() {
    FillEnglishStrings();
    TBuildEnv env = DefaultBuildEnv();
    env.SameAsInput = "<same as input>";
    return env;
  }

  // The dialog's option text for Choices on Facts, added to Groups as Row
  // (TRowGroups::Add), its output in the test's folder.
  std::pair<size_t, bool> AddDialogRow(TRowGroups& Groups, TOptionChoices Choices, const TSourceFacts& Facts,
                                       const TBuildEnv& Env, const String& Row) {
    Choices.OutPath = FFolder.string();
    TInputOptions in;
    TOutputOptions out;
    BuildOutputOptions(Choices, Facts, Env, out);
    BuildInputOptions(Choices, Facts, in);
    return Groups.Add(in, out, Row, FFolder);
  }

  void ExpectStreams(const String& Output, bool Video, bool Audio) {
    TFFDecoder decoder(nullptr);
    ASSERT_TRUE(decoder.LoadFile(Output)) << Output << ": " << decoder.LastErrMsg();
    EXPECT_EQ(decoder.VideoStreamCount() > 0, Video) << Output;
    EXPECT_EQ(decoder.AudioStreamCount() > 0, Audio) << Output;
  }
};

TEST_F(OptionTextMediaTest, EveryFormatConvertsPictureAndTone) {
  const String input = WriteLavfi("source.mkv",
                                  "testsrc=size=320x240:rate=25:duration=1 [out0]; "
                                  "aevalsrc=sin(440*2*PI*t)|sin(550*2*PI*t):s=44100:d=1 [out1]",
                                  "-c:v mpeg4 -c:a mp2 -threads 1");
  TSourceFacts facts;
  facts.FileName = input;
  facts.VideoStreamIndex = 0;
  facts.VideoWidth = facts.FrameWidth = 320;
  facts.VideoHeight = facts.FrameHeight = 240;
  const std::vector<String> outputs = ConvertEveryFormat(facts, FFolder.string());
  for (size_t i = 0; i < outputs.size(); ++i)
    ExpectStreams(outputs[i], !IsAudioOnlyFormat(FormatItems[i]), !IsPictureOnlyFormat(FormatItems[i]));
}

TEST_F(OptionTextMediaTest, EveryFormatConvertsToneAlone) {
  const String input = WriteLavfi("tone.wav", "aevalsrc=sin(440*2*PI*t)|sin(550*2*PI*t):s=44100:d=1", "");
  TSourceFacts facts;
  facts.FileName = input;
  const std::vector<String> outputs = ConvertEveryFormat(facts, FFolder.string());
  for (size_t i = 0; i < outputs.size(); ++i)
    if (!outputs[i].empty()) ExpectStreams(outputs[i], false, true);
}

// A watermark whose name holds every character the graph and the option text
// treat specially still reaches the overlay.
TEST_F(OptionTextMediaTest, WatermarkNamesAreEscaped) {
  const String mark = WriteLavfi("mark [it's; a,b:c\\d \"q\"] caf\xC3\xA9.png",
                                 "color=c=red:size=16x16:duration=0.04", "-frames:v 1 -f image2 -update 1");
  ASSERT_TRUE(std::filesystem::exists(mark));
  const String input = MakeFixture("clip.mkv", "testsrc=size=96x64:rate=25:duration=0.4");
  const TSourceFacts facts = SmallClipFacts(input);
  TBuildEnv env = DefaultBuildEnv();
  env.SameAsInput = "<same as input>";
  env.WaterMarkFile = mark;
  TOptionChoices c;
  c.OutPath = env.SameAsInput;
  c.WaterMark = true;
  TOutputOptions out;
  BuildOutputOptions(c, facts, env, out);
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  ASSERT_EQ(encoder.AddTask(input, ""), 0) << encoder.LastErrMsg();
  ASSERT_GE(encoder.SetOutput(0, out.FileName, out.Options + " -c:v mpeg4 -threads 1"), 0)
      << encoder.LastErrMsg() << out.Options;
  encoder.Start(1);
  ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
  ASSERT_FALSE(log.Notices.empty());
  EXPECT_TRUE(log.Notices.front().Finished) << log.Notices.front().ExceptionMsg;
  ExpectStreams(out.FileName, true, false);
}

// The disc formats' encoders refuse a video rate outside the target's range
// (VCD exactly 1150k, DVD at most 9000k): the user's rate is brought into it,
// and every rate typed converts.
TEST_F(OptionTextMediaTest, DiscFormatsConvertWithTheUsersBitRate) {
  const TSourceFacts facts =
      SmallClipFacts(MakeFixture("disc.mkv", "testsrc=size=96x64:rate=25:duration=0.4"));
  TBuildEnv env = DefaultBuildEnv();
  env.SameAsInput = "<same as input>";
  struct Case {
    int Format;
    const char* Rate;
    const char* Sent;
  } cases[] = {{0, "1500", "1150"}, {0, "800", "1150"}, {1, "12000", "9000"}, {1, "1500", "1500"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(String(FormatItems[k.Format]) + " at " + k.Rate);
    TOptionChoices c;
    c.Format = k.Format;
    c.VideoBitRate = k.Rate;
    c.OutPath = env.SameAsInput;
    c.Overwrite = true;
    TInputOptions in;
    TOutputOptions out;
    BuildOutputOptions(c, facts, env, out);
    BuildInputOptions(c, facts, in);
    EXPECT_NE(out.Options.find(String("-b:v ") + k.Sent + "k"), String::npos) << out.Options;
    TRAZeredov encoder(nullptr);
    TNoticeLog log;
    log.Attach(encoder);
    ASSERT_EQ(encoder.AddTask(in.FileName, in.Options), 0) << encoder.LastErrMsg();
    ASSERT_GE(encoder.SetOutput(0, out.FileName, out.Options + " -threads 1"), 0)
        << encoder.LastErrMsg() << out.Options;
    encoder.Start(1);
    ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
    ASSERT_FALSE(log.Notices.empty());
    EXPECT_TRUE(log.Notices.front().Finished && !log.Notices.front().Exception)
        << log.Notices.front().ExceptionMsg;
    ExpectStreams(out.FileName, true, false);
  }
}

// The sound encoders of MKV, OGG and WebM take a bit rate within a range that
// narrows with fewer channels and lower rates: the dialog's defaults, with
// mono sound (the input's or chosen) at every rate it offers, give option
// text that converts, saying where the rate was brought down.
TEST_F(OptionTextMediaTest, SoundBitRateIsWithinWhatTheEncoderTakes) {
  const char* Picture = "testsrc=size=96x64:rate=25:duration=0.3 [out0]; ";
  const String mono = WriteLavfi("mono.mkv", (String(Picture) + "sine=f=440:r=44100:d=0.3 [out1]").c_str(),
                                 "-c:v mpeg4 -c:a mp2 -ac 1 -threads 1");
  const String stereo =
      WriteLavfi("stereo.mkv",
                 (String(Picture) + "aevalsrc=sin(440*2*PI*t)|sin(550*2*PI*t):s=44100:d=0.3 [out1]").c_str(),
                 "-c:v mpeg4 -c:a mp2 -threads 1");
  struct TRow {
    int Format, SampleRate;
    bool MonoChosen;  // else the input's own mono sound
    String Output, Options;
    bool Logged = false;
  };
  std::vector<TRow> rows;
  for (const char* format : {"MKV", "OGG", "WebM"})
    for (int rate = 0; rate < int(std::size(AudioSampleRateItems)); ++rate)
      for (const bool chosen : {false, true}) {
        TRow row;
        row.Format = int(std::find_if(std::begin(FormatItems), std::end(FormatItems),
                                      [&](const char* f) { return std::strcmp(f, format) == 0; }) -
                         std::begin(FormatItems));
        row.SampleRate = rate;
        row.MonoChosen = chosen;
        rows.push_back(row);
      }
  FillEnglishStrings();
  std::set<String> held;
  TBuildEnv env = QueueBuildEnv(held);
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  for (TRow& row : rows) {
    TSourceFacts facts = SmallClipFacts(row.MonoChosen ? stereo : mono);
    facts.AudioChannels = row.MonoChosen ? 2 : 1;
    facts.AudioSampleRate = 44100;
    TOptionChoices c;
    c.Format = row.Format;
    c.AudioSampleRate = row.SampleRate;
    c.AudioChannels = row.MonoChosen ? 1 : 0;
    c.OutPath = FFolder.string();
    env.Log = [&](const String& Line) {
      row.Logged =
          row.Logged || Line.rfind("Audio bit rate: the encoder libvorbis does not take 320 kbit/s", 0) == 0;
    };
    std::tie(row.Output, row.Options) = QueueDialogConversion(encoder, c, facts, env, held);
  }
  for (const TTerminateInfo& n : RunQueue(encoder, log, rows.size())) {
    const TRow& row = rows[size_t(n.TaskIndex)];
    SCOPED_TRACE(String(FormatItems[row.Format]) + " at " + AudioSampleRateItems[row.SampleRate] +
                 (row.MonoChosen ? ", mono chosen: " : ", mono input: ") + row.Options);
    EXPECT_TRUE(n.Finished && !n.Exception) << n.ExceptionMsg;
    // 320 kbit/s is more than one channel takes at any of these rates.
    EXPECT_EQ(row.Options.find("-b:a 320k"), String::npos);
    EXPECT_TRUE(row.Logged);
    ExpectStreams(row.Output, true, true);
  }
}

// The bit rate the header of the output's sound stream states, and the one
// its frames state (read by the library's parser of the codec), for the
// constant-rate codecs whose every frame states it; 0 where one is not known.
std::pair<int64_t, int64_t> HeaderAndFramesBitRate(const String& Output) {
  TFFDecoder decoder(nullptr);
  if (!decoder.LoadFile(Output)) return {0, 0};
  AVFormatContext* ic = decoder.FileHandle();
  const int index = ff::av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0) return {0, 0};
  const AVCodecID codec = ic->streams[index]->codecpar->codec_id;
  if (codec != AV_CODEC_ID_MP2 && codec != AV_CODEC_ID_MP3 && codec != AV_CODEC_ID_AC3) return {0, 0};
  const int64_t header = ic->streams[index]->codecpar->bit_rate;
  AVCodecParserContext* parser = ff::av_parser_init(codec);
  if (!parser) return {header, 0};
  AVCodecContext* parsed = ff::avcodec_alloc_context3(nullptr);
  parsed->bit_rate = 0;  // else the MPEG audio parser keeps the default 128 kbit/s
  AVPacket* packet = ff::av_packet_alloc();
  while (ff::av_read_frame(ic, packet) >= 0) {
    const uint8_t* data = packet->data;
    int size = packet->stream_index == index ? packet->size : 0;
    while (size > 0) {
      uint8_t* out = nullptr;
      int outSize = 0;
      const int used =
          ff::av_parser_parse2(parser, parsed, &out, &outSize, data, size, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      if (used <= 0) break;
      data += used;
      size -= used;
    }
    ff::av_packet_unref(packet);
  }
  const int64_t frames = parsed->bit_rate;
  ff::av_packet_free(&packet);
  ff::avcodec_free_context(&parsed);
  ff::av_parser_close(parser);
  return {header, frames};
}

// The sources of the table below: mono, stereo with "Mono" chosen, 5.1 at
// 48 kHz left as it is; a ctest entry each.
struct TSoundSource {
  const char* Name;
  const char* Sound;    // the graph of the input's sound
  const char* Options;  // the input's codecs
  int Channels, SampleRate, Chosen;
};
const TSoundSource SoundSources[] = {
    {"MonoInput", "sine=f=440:r=44100:d=0.3", "-c:v mpeg4 -c:a mp2 -ac 1 -threads 1", 1, 44100, 0},
    {"MonoChosen", "aevalsrc=sin(440*2*PI*t)|sin(550*2*PI*t):s=44100:d=0.3", "-c:v mpeg4 -c:a mp2 -threads 1",
     2, 44100, 1},
    {"Surround51",
     "aevalsrc=sin(440*2*PI*t)|sin(550*2*PI*t)|sin(660*2*PI*t)|sin(110*2*PI*t)|sin(770*2*PI*t)|"
     "sin(880*2*PI*t):c=5.1:s=48000:d=0.3",
     "-c:v mpeg4 -c:a pcm_s16le -threads 1", 6, 48000, 0},
    // Noise in every channel, the costliest sound to encode, with the AC-3
    // formats at the lowest rate typed.
    {"Noise51",
     "aevalsrc=random(0)*2-1|random(1)*2-1|random(2)*2-1|random(3)*2-1|random(4)*2-1|random(5)*2-1:c=5.1:"
     "s=48000:d=0.3",
     "-c:v mpeg4 -c:a pcm_s16le -threads 1", 6, 48000, 0},
    {"Noise71Wide",
     "aevalsrc=random(0)*2-1|random(1)*2-1|random(2)*2-1|random(3)*2-1|random(4)*2-1|random(5)*2-1|"
     "random(6)*2-1|random(7)*2-1:c=7.1(wide):s=48000:d=0.3",
     "-c:v mpeg4 -c:a pcm_s16le -threads 1", 8, 48000, 0},
    // A different low tone in each channel a little below full scale, which
    // the AC-3 encoder refuses at rates that carry noise and one high tone.
    {"LowTonesStereo", "aevalsrc=0.9*sin(220*2*PI*t)|0.9*sin(330*2*PI*t):s=48000:d=0.3",
     "-c:v mpeg4 -c:a pcm_s16le -threads 1", 2, 48000, 0},
    {"LowTones71",
     "aevalsrc=0.9*sin(220*2*PI*t)|0.9*sin(330*2*PI*t)|0.9*sin(440*2*PI*t)|0.9*sin(550*2*PI*t)|"
     "0.9*sin(660*2*PI*t)|0.9*sin(770*2*PI*t)|0.9*sin(880*2*PI*t)|0.9*sin(990*2*PI*t):c=7.1:s=8000:d=0.3",
     "-c:v mpeg4 -c:a pcm_s16le -threads 1", 8, 8000, 0},
};

void PrintTo(const TSoundSource& Source, std::ostream* Out) { *Out << Source.Name; }

class EverySoundChoiceConverts : public OptionTextMediaTest,
                                 public ::testing::WithParamInterface<TSoundSource> {};

// Every format that keeps sound, with the source's sound, at every rate and
// with every sound codec the dialog offers (and for the encoders with a table
// of bit rates, bit rates typed off the table), gives option text that
// converts and decodes: the rate is brought to one the encoder and the
// container take, a codec the container does not take gives way to its own,
// and the header states the bit rate the encoder gives.
// Rows whose option text and input are the same convert once.
TEST_P(EverySoundChoiceConverts, FromTheSource) {
  const TSoundSource& source = GetParam();
  const String input = WriteLavfi(
      "source.mkv",
      ("testsrc=size=96x64:rate=25:duration=0.3 [out0]; " + String(source.Sound) + " [out1]").c_str(),
      source.Options);
  FillEnglishStrings();
  TBuildEnv env = DefaultBuildEnv();
  env.SameAsInput = "<same as input>";
  TRowGroups groups;
  std::vector<bool> audioOnly;  // by group
  int rows = 0;
  for (int format = 0; format < int(std::size(FormatItems)); ++format) {
    if (IsPictureOnlyFormat(FormatItems[format])) continue;
    // The formats whose encoder has a table of bit rates, with rates typed
    // between, below and above its entries.
    const bool table =
        std::strcmp(FormatItems[format], "MP2") == 0 || std::strcmp(FormatItems[format], "VCD") == 0;
    const bool ac3 = std::strcmp(FormatItems[format], "AC3") == 0 || std::strcmp(FormatItems[format], "DVD") == 0 ||
                     std::strcmp(FormatItems[format], "RM10") == 0 || std::strcmp(FormatItems[format], "RM20") == 0;
    const std::vector<String> bitRates = table ? std::vector<String>{"320", "40", "100", "400", "500", "999"}
                                         : ac3 ? std::vector<String>{"320", "32"}
                                               : std::vector<String>{"320"};
    for (int rate = 0; rate < int(std::size(AudioSampleRateItems)); ++rate)
      for (int codec = 0; codec < int(std::size(AudioCodecItems)); ++codec)
        for (const String& bitRate : bitRates) {
          const String row = String(FormatItems[format]) + " " + AudioSampleRateItems[rate] + " " +
                             AudioCodecItems[codec] + " " + bitRate + "k";
          ++rows;
          TSourceFacts facts = SmallClipFacts(input);
          facts.AudioChannels = source.Channels;
          facts.AudioSampleRate = source.SampleRate;
          TOptionChoices c;
          c.Format = format;
          c.AudioChannels = source.Chosen;
          c.AudioSampleRate = rate;
          c.AudioCodec = codec;
          c.AudioBitRate = bitRate;
          c.OutPath = FFolder.string();
          TInputOptions in;
          TOutputOptions out;
          BuildOutputOptions(c, facts, env, out);
          BuildInputOptions(c, facts, in);
          // An encoder whose frames state no rate keeps the rate typed.
          if (out.Options.find("-c:a aac") != String::npos) {
            EXPECT_NE(out.Options.find("-b:a " + bitRate + "k"), String::npos) << row << ": " << out.Options;
          }
          if (groups.Add(in, out, row, FFolder).second) audioOnly.push_back(IsAudioOnlyFormat(FormatItems[format]));
        }
  }
  std::cout << rows << " rows\n";
  const std::vector<TTerminateInfo> ended = groups.Convert();
  ASSERT_EQ(ended.size(), groups.List.size());
  for (size_t i = 0; i < ended.size(); ++i) {
    const TRowGroup& g = groups.List[i];
    const TTerminateInfo& n = ended[i];
    SCOPED_TRACE(g.Rows);
    EXPECT_TRUE(n.Finished && !n.Exception) << n.ExceptionMsg;
    if (!n.Finished) continue;
    ExpectStreams(g.Output, !audioOnly[i], true);
    // The header states what the frames hold.
    if (g.Output.ends_with(".avi")) {
      const auto [header, frames] = HeaderAndFramesBitRate(g.Output);
      if (header > 0 && frames > 0) {
        EXPECT_NEAR(double(header), double(frames), 0.02 * double(frames));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, EverySoundChoiceConverts, ::testing::ValuesIn(SoundSources),
                         [](const ::testing::TestParamInfo<TSoundSource>& Info) {
                           return String(Info.param.Name);
                         });

// Inputs with two sound streams: the conversion takes the one with the most
// channels, wherever it stands. A ctest entry each.
struct TTwoSoundSource {
  const char* Name;
  const char *First, *Second;  // the graphs of the two sound streams
  int Channels, SampleRate;    // of the stream the conversion takes
};
constexpr const char* Stereo44k = "aevalsrc=sin(440*2*PI*t)|sin(550*2*PI*t):s=44100:d=0.3";
constexpr const char* Surround48k =
    "aevalsrc=sin(440*2*PI*t)|sin(550*2*PI*t)|sin(660*2*PI*t)|sin(110*2*PI*t)|sin(770*2*PI*t)|"
    "sin(880*2*PI*t):c=5.1:s=48000:d=0.3";
const TTwoSoundSource TwoSoundSources[] = {
    {"StereoThenSurround", Stereo44k, Surround48k, 6, 48000},
    {"MonoThenStereo", "sine=f=440:r=8000:d=0.3", "aevalsrc=sin(440*2*PI*t)|sin(550*2*PI*t):s=48000:d=0.3", 2,
     48000},
    {"SurroundThenStereo", Surround48k, Stereo44k, 6, 48000},
};

void PrintTo(const TTwoSoundSource& Source, std::ostream* Out) {
  *Out << Source.Name;
}

class TwoSoundStreams : public OptionTextMediaTest, public ::testing::WithParamInterface<TTwoSoundSource> {};

// The dialog reads the sound of the stream the conversion converts: its
// facts, every format with every channel choice at the default bit rate
// converts and decodes, and what the log says it bent names the channels
// and rate the output has.
TEST_P(TwoSoundStreams, TheDialogReadsTheStreamConverted) {
  const TTwoSoundSource& source = GetParam();
  const String input = WriteLavfi("source.mkv",
                                  ("testsrc=size=96x64:rate=25:duration=0.3 [out0]; " + String(source.First) +
                                   " [out1]; " + source.Second + " [out2]")
                                      .c_str(),
                                  "-map 0:0 -map 0:1 -map 0:2 -c:v mpeg4 -c:a pcm_s16le -threads 1");
  const TSourceFacts facts = DialogFacts(input, 1, 2);
  EXPECT_EQ(facts.AudioChannels, source.Channels);
  EXPECT_EQ(facts.AudioSampleRate, source.SampleRate);
  FillEnglishStrings();
  std::set<String> held;
  TBuildEnv env = QueueBuildEnv(held);
  struct TRow {
    int Format, Channels;
    String Output, Options;
    std::vector<String> Bent;  // the log's bit rate lines
  };
  std::vector<TRow> rows;
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  for (int format = 0; format < int(std::size(FormatItems)); ++format) {
    if (IsPictureOnlyFormat(FormatItems[format])) continue;
    for (int channels = 0; channels < int(std::size(AudioChannelItems)); ++channels) {
      TRow row{format, channels, {}, {}, {}};
      env.Log = [&](const String& Line) {
        if (Line.starts_with("Audio bit rate:")) row.Bent.push_back(Line);
      };
      TOptionChoices c;
      c.Format = format;
      c.AudioChannels = channels;
      c.OutPath = FFolder.string();
      std::tie(row.Output, row.Options) = QueueDialogConversion(encoder, c, facts, env, held);
      rows.push_back(std::move(row));
    }
  }
  for (const TTerminateInfo& n : RunQueue(encoder, log, rows.size())) {
    const TRow& row = rows[size_t(n.TaskIndex)];
    SCOPED_TRACE(String(FormatItems[row.Format]) + ", " + AudioChannelItems[row.Channels] + ": " +
                 row.Options);
    EXPECT_TRUE(n.Finished && !n.Exception) << n.ExceptionMsg;
    if (!n.Finished) continue;
    TFFDecoder decoder(nullptr);
    ASSERT_TRUE(decoder.LoadFile(row.Output)) << decoder.LastErrMsg();
    const TAudioStreamInfo sound = decoder.GetAudioStreamInfos(-1);
    ASSERT_GT(sound.Channels, 0);
    // A format that keeps the sound as it is shows which stream was taken.
    if (std::strcmp(FormatItems[row.Format], "WAV") == 0 && row.Channels == 0) {
      EXPECT_EQ(sound.Channels, source.Channels);
      EXPECT_EQ(sound.SampleRate, source.SampleRate);
    }
    for (const String& line : row.Bent)
      EXPECT_NE(line.find(Format("for %d channel(s) at %d Hz", {sound.Channels, sound.SampleRate})),
                String::npos)
          << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, TwoSoundStreams, ::testing::ValuesIn(TwoSoundSources),
                         [](const ::testing::TestParamInfo<TTwoSoundSource>& Info) {
                           return String(Info.param.Name);
                         });

// Inputs with two picture streams of different sizes: the conversion takes
// the larger, wherever it stands. A ctest entry each.
struct TTwoPictureSource {
  const char* Name;
  int FirstWidth, FirstHeight, SecondWidth, SecondHeight;
  int Width, Height;  // of the stream the conversion takes
};
const TTwoPictureSource TwoPictureSources[] = {
    // The small picture needs no bending, the large one is off every alignment.
    {"SmallThenLarge", 176, 144, 1278, 718, 1278, 718},
    // The small picture is off every alignment, the large one on it.
    {"OddSmallThenLarge", 174, 142, 1280, 720, 1280, 720},
    // The large picture first: the first stream is the one converted.
    {"LargeThenSmall", 1278, 718, 176, 144, 1278, 718},
};

void PrintTo(const TTwoPictureSource& Source, std::ostream* Out) { *Out << Source.Name; }

class TwoPictureStreams : public OptionTextMediaTest,
                          public ::testing::WithParamInterface<TTwoPictureSource> {};

// The dialog reads the size of the picture stream the conversion converts,
// and its preview shows that stream: the formats whose encoders take only
// some sides get a size they take from that picture, a format that keeps the
// size keeps that picture's, and half the size is half of it.
TEST_P(TwoPictureStreams, TheDialogReadsTheStreamConverted) {
  const TTwoPictureSource& source = GetParam();
  const String graph =
      Format("testsrc=size=%dx%d:rate=5:duration=0.4 [out0]; testsrc=size=%dx%d:rate=5:duration=0.4 [out1]",
             {source.FirstWidth, source.FirstHeight, source.SecondWidth, source.SecondHeight});
  const String input = WriteLavfi("source.mkv", graph.c_str(), "-map 0:0 -map 0:1 -c:v mpeg4 -threads 1");
  const TSourceFacts facts = DialogFacts(input, 2, 0);
  EXPECT_EQ(facts.VideoWidth, source.Width);
  EXPECT_EQ(facts.VideoHeight, source.Height);
  // The preview shows a picture of that stream.
  EXPECT_EQ(facts.FrameWidth, source.Width);
  EXPECT_EQ(facts.FrameHeight, source.Height);
  std::set<String> held;
  TBuildEnv env = QueueBuildEnv(held);
  struct TRow {
    const char* Format;
    int Align;  // the sides the format's encoder takes are multiples of it
    bool Half;  // "Half - Size" chosen
    String Output, Options;
  } rows[] = {{"RM10", 16, false, {}, {}}, {"RM20", 4, false, {}, {}}, {"AVI", 2, false, {}, {}},
              {"AVI", 2, true, {}, {}}};
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  for (TRow& row : rows) {
    TOptionChoices c;
    c.Format = int(std::find_if(std::begin(FormatItems), std::end(FormatItems),
                                [&](const char* f) { return std::strcmp(f, row.Format) == 0; }) -
                   std::begin(FormatItems));
    c.FrameSize = row.Half ? 1 : 0;
    c.OutPath = FFolder.string();
    std::tie(row.Output, row.Options) = QueueDialogConversion(encoder, c, facts, env, held);
  }
  for (const TTerminateInfo& n : RunQueue(encoder, log, std::size(rows))) {
    const TRow& row = rows[size_t(n.TaskIndex)];
    SCOPED_TRACE(String(row.Format) + ": " + row.Options);
    EXPECT_TRUE(n.Finished && !n.Exception) << n.ExceptionMsg;
    if (!n.Finished) continue;
    TFFDecoder decoder(nullptr);
    ASSERT_TRUE(decoder.LoadFile(row.Output)) << decoder.LastErrMsg();
    const TVideoStreamInfo picture = decoder.GetVideoStreamInfos(-1);
    const int w = row.Half ? source.Width / 2 : source.Width, h = row.Half ? source.Height / 2 : source.Height;
    EXPECT_EQ(picture.Width, w / row.Align * row.Align);
    EXPECT_EQ(picture.Height, h / row.Align * row.Align);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, TwoPictureStreams, ::testing::ValuesIn(TwoPictureSources),
                         [](const ::testing::TestParamInfo<TTwoPictureSource>& Info) {
                           return String(Info.param.Name);
                         });

// What a written file holds, read and decoded to its end with the bare
// libraries: per stream its type, codec and cover mark, a cover's picture
// size as it decodes, and what the stream's packets decode to.
struct TStreamSeen {
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  AVCodecID Codec = AV_CODEC_ID_NONE;
  bool Cover = false;
  String Picture;             // a cover's bytes
  int Width = 0, Height = 0;  // the decoded cover
  int Frames = 0;             // frames its packets decoded to
  double Seconds = 0;         // of sound decoded
  int Refused = 0;            // packets or frames its decoder refused
};

std::vector<TStreamSeen> StreamsOf(const String& Output) {
  std::vector<TStreamSeen> seen;
  AVFormatContext* ic = nullptr;
  if (ff::avformat_open_input(&ic, Output.c_str(), nullptr, nullptr) < 0) return seen;
  std::vector<AVCodecContext*> decoders;
  AVFrame* frame = ff::av_frame_alloc();
  // Feeds Packet (nullptr: the end) to stream Index's decoder and takes
  // what it gives.
  const auto decode = [&](unsigned Index, const AVPacket* Packet) {
    TStreamSeen& s = seen[Index];
    AVCodecContext* dec = decoders[Index];
    if (!dec) return;
    if (ff::avcodec_send_packet(dec, Packet) < 0) ++s.Refused;
    for (;;) {
      const int got = ff::avcodec_receive_frame(dec, frame);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
      if (got < 0) {
        ++s.Refused;
        break;
      }
      ++s.Frames;
      if (s.Type == AVMEDIA_TYPE_AUDIO && frame->sample_rate > 0) s.Seconds += double(frame->nb_samples) / frame->sample_rate;
      if (s.Cover) {
        s.Width = frame->width;
        s.Height = frame->height;
      }
    }
  };
  if (ff::avformat_find_stream_info(ic, nullptr) >= 0) {
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
      const AVStream* st = ic->streams[i];
      TStreamSeen s;
      s.Type = st->codecpar->codec_type;
      s.Codec = st->codecpar->codec_id;
      s.Cover = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
      if (s.Cover) s.Picture.assign(reinterpret_cast<const char*>(st->attached_pic.data), size_t(st->attached_pic.size));
      seen.push_back(s);
      const AVCodec* codec = ff::avcodec_find_decoder(s.Codec);
      AVCodecContext* dec = codec ? ff::avcodec_alloc_context3(codec) : nullptr;
      if (dec && (ff::avcodec_parameters_to_context(dec, st->codecpar) < 0 || ff::avcodec_open2(dec, codec, nullptr) < 0))
        ff::avcodec_free_context(&dec);
      decoders.push_back(dec);
      if (s.Cover) decode(i, &st->attached_pic);
    }
    AVPacket* packet = ff::av_packet_alloc();
    while (ff::av_read_frame(ic, packet) >= 0) {
      const unsigned i = unsigned(packet->stream_index);
      if (i < seen.size() && !seen[i].Cover) decode(i, packet);
      ff::av_packet_unref(packet);
    }
    ff::av_packet_free(&packet);
    for (unsigned i = 0; i < seen.size(); ++i) decode(i, nullptr);
  }
  for (AVCodecContext*& dec : decoders) ff::avcodec_free_context(&dec);
  ff::av_frame_free(&frame);
  ff::avformat_close_input(&ic);
  return seen;
}

// Music files with a cover picture, as players and taggers write them; a
// ctest entry each.
struct TCoverSource {
  const char* Name;
  const char* File;
  const char* Options;  // the sound's codec and the cover's
};
const TCoverSource CoverSources[] = {
    {"Mp3WithJpeg", "song.mp3", "-c:a libmp3lame -c:v mjpeg -pix_fmt yuvj420p"},
    {"M4aWithPng", "song.m4a", "-c:a aac -c:v png -disposition:v:0 attached_pic"},
    {"FlacWithJpeg", "song.flac", "-c:v mjpeg -pix_fmt yuvj420p"},
};

void PrintTo(const TCoverSource& Source, std::ostream* Out) { *Out << Source.Name; }

class MusicWithACover : public OptionTextMediaTest, public ::testing::WithParamInterface<TCoverSource> {};

// Every format, with the dialog's defaults, converts music with a cover
// picture: the containers that keep a cover keep it as the picture it was
// (MKV as an attached file), the formats of pictures alone make it their
// picture, the handheld format, which wants one picture stream, shows it as
// one, and the others leave it out.
TEST_P(MusicWithACover, EveryFormatConvertsIt) {
  const TCoverSource& source = GetParam();
  const String input =
      WriteLavfi(source.File,
                 "testsrc=size=300x300:rate=1:duration=1 [out0]; sine=f=440:r=44100:d=1 [out1]",
                 (String("-map 0:1 -map 0:0 -frames:v 1 -threads 1 ") + source.Options).c_str());
  const TSourceFacts facts = DialogFacts(input, 1, 1);
  ASSERT_GE(facts.VideoStreamIndex, 0);
  const std::vector<TStreamSeen> in = StreamsOf(input);
  const auto given = std::find_if(in.begin(), in.end(), [](const TStreamSeen& s) { return s.Cover; });
  ASSERT_NE(given, in.end());
  FillEnglishStrings();
  std::set<String> held;
  TBuildEnv env = QueueBuildEnv(held);
  struct TRow {
    int Format;
    String Output, Options;
  };
  std::vector<TRow> rows;
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  for (int format = 0; format < int(std::size(FormatItems)); ++format) {
    TOptionChoices c;
    c.Format = format;
    c.OutPath = FFolder.string();
    TRow row{format, {}, {}};
    std::tie(row.Output, row.Options) = QueueDialogConversion(encoder, c, facts, env, held);
    rows.push_back(row);
  }
  const std::set<String> keepers = {"MP4", "iPod", "MKV", "MP3"};
  for (const TTerminateInfo& n : RunQueue(encoder, log, rows.size())) {
    const TRow& row = rows[size_t(n.TaskIndex)];
    const String format = FormatItems[row.Format];
    SCOPED_TRACE(format + ": " + row.Options);
    EXPECT_TRUE(n.Finished && !n.Exception) << n.ExceptionMsg << n.WarningMsg;
    if (!n.Finished) continue;
    const std::vector<TStreamSeen> streams = StreamsOf(row.Output);
    const auto count = [&](AVMediaType Type) {
      return std::count_if(streams.begin(), streams.end(), [&](const TStreamSeen& s) { return s.Type == Type; });
    };
    const bool picturesOnly = IsPictureOnlyFormat(format.c_str());
    EXPECT_EQ(count(AVMEDIA_TYPE_AUDIO), picturesOnly ? 0 : 1);
    for (const TStreamSeen& s : streams) {
      EXPECT_EQ(s.Refused, 0) << "stream of type " << s.Type;
      // (The disc format's navigation packets make a data stream.)
      if (s.Type == AVMEDIA_TYPE_AUDIO || s.Type == AVMEDIA_TYPE_VIDEO) {
        EXPECT_GE(s.Frames, 1) << "stream of type " << s.Type;
      }
      // The second of tone, whole (a frame's worth of priming or padding aside).
      if (s.Type == AVMEDIA_TYPE_AUDIO) {
        EXPECT_NEAR(s.Seconds, 1.0, 0.1);
      }
    }
    if (keepers.count(format)) {
      EXPECT_EQ(count(AVMEDIA_TYPE_VIDEO), 1);
      if (count(AVMEDIA_TYPE_VIDEO) != 1) continue;
      const TStreamSeen& cover =
          *std::find_if(streams.begin(), streams.end(), [](const TStreamSeen& s) { return s.Type == AVMEDIA_TYPE_VIDEO; });
      EXPECT_TRUE(cover.Cover);
      // The picture as it was, not the size a format gives its video.
      EXPECT_EQ(cover.Codec, given->Codec);
      EXPECT_TRUE(cover.Picture == given->Picture);
      EXPECT_EQ(cover.Width, 300);
      EXPECT_EQ(cover.Height, 300);
    } else if (picturesOnly || format == "PSP") {
      EXPECT_EQ(count(AVMEDIA_TYPE_VIDEO), 1);
      EXPECT_FALSE(streams.front().Cover || streams.back().Cover);
    } else {
      EXPECT_EQ(count(AVMEDIA_TYPE_VIDEO), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, MusicWithACover, ::testing::ValuesIn(CoverSources),
                         [](const ::testing::TestParamInfo<TCoverSource>& Info) {
                           return String(Info.param.Name);
                         });

// Sources of one channel layout each, half a second of tone with some noise
// in each channel, as a recording has, under a small picture, their channels
// and rate left as they are; a ctest entry each. (Mono AAC of a pure tone at
// the dialog's bit rate read back whole from WAV by chance.)
const TSoundSource LayoutSources[] = {
    {"Mono", "aevalsrc=0.5*sin(440*2*PI*t)+0.3*(random(0)*2-1):s=44100:d=0.5", "-c:v mpeg4 -c:a pcm_s16le -threads 1",
     1, 44100, 0},
    {"Stereo", "aevalsrc=0.5*sin(440*2*PI*t)+0.3*(random(0)*2-1)|0.5*sin(550*2*PI*t)+0.3*(random(1)*2-1):s=44100:d=0.5",
     "-c:v mpeg4 -c:a pcm_s16le -threads 1", 2, 44100, 0},
    {"Surround51",
     "aevalsrc=0.5*sin(440*2*PI*t)+0.3*(random(0)*2-1)|0.5*sin(550*2*PI*t)+0.3*(random(1)*2-1)|"
     "0.5*sin(660*2*PI*t)+0.3*(random(2)*2-1)|0.5*sin(110*2*PI*t)|0.5*sin(770*2*PI*t)+0.3*(random(4)*2-1)|"
     "0.5*sin(880*2*PI*t)+0.3*(random(5)*2-1):c=5.1:s=48000:d=0.5",
     "-c:v mpeg4 -c:a pcm_s16le -threads 1", 6, 48000, 0},
};

class EverySoundEncoderReadsBack : public OptionTextMediaTest,
                                   public ::testing::WithParamInterface<TSoundSource> {};

// Every format with every sound encoder the dialog offers, from the source's
// channels and rate as the dialog reads them, gives a file whose every
// stream the bare libraries read and decode whole: no packet or frame
// refused, and the half second of sound (a frame of priming or padding
// aside). A choice a container cannot carry so is bent before the task
// starts (AAC into WAV: PCM, from one channel as from more).
TEST_P(EverySoundEncoderReadsBack, DecodedWhole) {
  const TSoundSource& source = GetParam();
  const String input = WriteLavfi(
      "source.mkv", ("testsrc=size=96x64:rate=25:duration=0.5 [out0]; " + String(source.Sound) + " [out1]").c_str(),
      source.Options);
  const TSourceFacts facts = DialogFacts(input, 1, 1);
  ASSERT_EQ(facts.AudioChannels, source.Channels);
  ASSERT_EQ(facts.AudioSampleRate, source.SampleRate);
  const TBuildEnv env = EnglishDialogEnv();
  TRowGroups groups;
  std::vector<const char*> formatOf;  // by group
  for (int format = 0; format < int(std::size(FormatItems)); ++format)
    for (int codec = 0; codec < int(std::size(AudioCodecItems)); ++codec) {
      TOptionChoices c;
      c.Format = format;
      c.AudioCodec = codec;
      const String row = String(FormatItems[format]) + " " + AudioCodecItems[codec];
      if (AddDialogRow(groups, c, facts, env, row).second) formatOf.push_back(FormatItems[format]);
    }
  const std::vector<TTerminateInfo> ended = groups.Convert();
  ASSERT_EQ(ended.size(), groups.List.size());
  for (size_t i = 0; i < ended.size(); ++i) {
    const TRowGroup& g = groups.List[i];
    SCOPED_TRACE(g.Rows);
    EXPECT_TRUE(ended[i].Finished && !ended[i].Exception) << ended[i].ExceptionMsg;
    if (!ended[i].Finished) continue;
    const std::vector<TStreamSeen> streams = StreamsOf(g.Output);
    const bool sound = !IsPictureOnlyFormat(formatOf[i]);
    EXPECT_EQ(std::count_if(streams.begin(), streams.end(),
                            [](const TStreamSeen& s) { return s.Type == AVMEDIA_TYPE_AUDIO; }),
              sound ? 1 : 0);
    for (const TStreamSeen& s : streams) {
      if (s.Type != AVMEDIA_TYPE_AUDIO && s.Type != AVMEDIA_TYPE_VIDEO) continue;
      EXPECT_EQ(s.Refused, 0) << "stream of type " << s.Type;
      EXPECT_GE(s.Frames, 1) << "stream of type " << s.Type;
      if (s.Type == AVMEDIA_TYPE_AUDIO && s.Frames > 0) {
        EXPECT_NEAR(s.Seconds, 0.5, 0.05 + 2 * s.Seconds / s.Frames);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, EverySoundEncoderReadsBack, ::testing::ValuesIn(LayoutSources),
                         [](const ::testing::TestParamInfo<TSoundSource>& Info) {
                           return String(Info.param.Name);
                         });

// What the dialog puts in the user's stead is said in the log, once each;
// what it keeps as asked, nothing.
TEST_F(OptionTextMediaTest, SoundChoicesBentAreLogged) {
  FillEnglishStrings();
  const auto indexOf = [](const auto& Items, const char* Item) {
    return int(std::find_if(std::begin(Items), std::end(Items),
                            [&](const char* i) { return std::strcmp(i, Item) == 0; }) -
               std::begin(Items));
  };
  const struct {
    const char *Format, *Rate, *Codec, *Sent, *Logged;
    int Channels = 1;              // the source's
    const char* BitRate = "320";  // typed
  } cases[] = {
      {"AC3", "8000", "Auto", "-ar 32000",
       "Audio sample rate: the encoder ac3 in the container ac3 does not take 8000 Hz; 32000 Hz is used."},
      {"VCD", "11025", "Auto", "-ar 16000",
       "Audio sample rate: the encoder mp2 in the container vcd does not take 11025 Hz; 16000 Hz is used."},
      {"MP4", "8000", "MP3", "-ar 16000",
       "Audio sample rate: the encoder libmp3lame in the container mp4 does not take 8000 Hz; 16000 Hz is "
       "used."},
      {"MOV", "44100", "FLAC", "-c:a aac",
       "Audio codec: the container mov does not take the encoder flac; aac is used."},
      // The encoder takes 320 kbit/s at 8000 Hz, but its frames hold 64.
      {"AVI", "8000", "MP3", "-b:a 64k",
       "Audio bit rate: the encoder libmp3lame does not take 320 kbit/s for 1 channel(s) at 8000 Hz; 64 "
       "kbit/s is used."},
      // Taken and given as asked: nothing said.
      {"MP3", "44100", "Auto", "-b:a 320k", nullptr},
      {"AVI", "48000", "MP3", "-b:a 320k", nullptr},
      {"MP2", "48000", "Auto", "-b:a 320k", nullptr},
      // A 5.1 source left as it is: these encoders are given two channels.
      {"MP3", "8000", "Auto", "-b:a 64k",
       "Audio bit rate: the encoder libmp3lame does not take 320 kbit/s for 2 channel(s) at 8000 Hz; 64 kbit/s "
       "is used.",
       6},
      {"MP2", "22050", "Auto", "-b:a 160k",
       "Audio bit rate: the encoder mp2 does not take 320 kbit/s for 2 channel(s) at 22050 Hz; 160 kbit/s is "
       "used.",
       6},
      // Taken at set-up, but refused for real sound of many channels: raised
      // to the lowest rate that holds any sound of them.
      {"AC3", "48000", "Auto", "-b:a 80k",
       "Audio bit rate: the encoder ac3 does not take 32 kbit/s for 6 channel(s) at 48000 Hz; 80 kbit/s is used.",
       6, "32"},
      {"DVD", "48000", "Auto", "-b:a 80k",
       "Audio bit rate: the encoder ac3 does not take 32 kbit/s for 6 channel(s) at 48000 Hz; 80 kbit/s is used.",
       8, "32"},
      // Taken, but its frames give more.
      {"MP3", "44100", "Auto", "-b:a 32k",
       "Audio bit rate: the encoder libmp3lame does not take 1 kbit/s for 1 channel(s) at 44100 Hz; 32 kbit/s "
       "is used.",
       1, "1"},
      // Halfway between two entries of the table: the higher.
      {"AC3", "48000", "Auto", "-b:a 80k",
       "Audio bit rate: the encoder ac3 does not take 72 kbit/s for 1 channel(s) at 48000 Hz; 80 kbit/s is used.",
       1, "72"},
      {"MP2", "48000", "Auto", "-b:a 80k",
       "Audio bit rate: the encoder mp2 does not take 72 kbit/s for 1 channel(s) at 48000 Hz; 80 kbit/s is used.",
       1, "72"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(String(k.Format) + " " + k.Rate + " " + k.Codec);
    TBuildEnv env = DefaultBuildEnv();
    env.SameAsInput = "<same as input>";
    std::vector<String> log;
    env.Log = [&](const String& Line) { log.push_back(Line); };
    TSourceFacts facts = SmallClipFacts(Path("mono.mkv"));
    facts.AudioChannels = k.Channels;
    facts.AudioSampleRate = 44100;
    TOptionChoices c;
    c.Format = indexOf(FormatItems, k.Format);
    c.AudioSampleRate = indexOf(AudioSampleRateItems, k.Rate);
    c.AudioCodec = indexOf(AudioCodecItems, k.Codec);
    c.AudioBitRate = k.BitRate;
    c.OutPath = env.SameAsInput;
    TOutputOptions out;
    BuildOutputOptions(c, facts, env, out);
    EXPECT_NE(out.Options.find(String(" ") + k.Sent + " "), String::npos) << out.Options;
    if (k.Logged)
      EXPECT_EQ(std::count(log.begin(), log.end(), String(k.Logged)), 1)
          << (log.empty() ? String() : log.front());
    else
      EXPECT_TRUE(log.empty()) << log.front();
  }
}

// The program names its output after the input with "_(new)": an input name
// near the file system's limit gives an output name that converts.
TEST_F(OptionTextMediaTest, LongInputNamesGiveOutputsThatConvert) {
  TBuildEnv env = DefaultBuildEnv();
  env.SameAsInput = "<same as input>";
  for (const size_t size : {size_t(244), size_t(255)}) {
    SCOPED_TRACE(size);
    const String folder = IntToStr(int64_t(size));
    std::filesystem::create_directories(FFolder / folder);
    const String input = WriteLavfi(folder + "/" + String(size - 4, 'i') + ".mkv",
                                    "testsrc=size=96x64:rate=25:duration=0.3", "-c:v mpeg4 -threads 1");
    TOptionChoices c;
    c.OutPath = env.SameAsInput;
    c.Format = 6;  // MKV
    TOutputOptions out;
    BuildOutputOptions(c, SmallClipFacts(input), env, out);
    // 240 bytes of the input's name kept: room for "_(new_9999)" stays.
    const String name = ExtractFileName(out.FileName);
    EXPECT_EQ(name, String(240, 'i') + "_(new).mkv");
    TRAZeredov encoder(nullptr);
    TNoticeLog log;
    log.Attach(encoder);
    ASSERT_EQ(encoder.AddTask(input, ""), 0) << encoder.LastErrMsg();
    ASSERT_GE(encoder.SetOutput(0, out.FileName, out.Options + " -threads 1"), 0) << encoder.LastErrMsg();
    encoder.Start(0);
    ASSERT_FALSE(log.Notices.empty());
    EXPECT_TRUE(log.Notices.front().Finished) << log.Notices.front().ExceptionMsg;
    ExpectStreams(out.FileName, true, false);
  }
}

}  // namespace

namespace {

// The seconds that follow Option ("-ss ", "-t ") in Text; -1 without it.
double SecondsAfter(const String& Text, const String& Option) {
  const size_t at = Text.find(" " + Option);
  return at == String::npos ? -1 : std::stod(Text.substr(at + Option.size() + 1));
}

// Music with a cover, cut in the options dialog. The cover is at no time:
// the preview moves along the sound as for sound alone, and the clip marks
// give the cut's start and length as they stand. The outputs that keep a
// cover keep it through the input's cut, copied or made a PNG, beside the
// cut's sound.
TEST_F(OptionTextMediaTest, MusicWithACoverCutInTheDialog) {
  const struct {
    const char *File, *Options;
    AVCodecID Own, Cover;  // the cover's codec; kept as, in MP4, MP3 and FLAC (MKV attaches it as it is)
  } sources[] = {
      {"gif.mp3", "-c:a libmp3lame -c:v gif", AV_CODEC_ID_GIF, AV_CODEC_ID_PNG},
      {"png.m4a", "-c:a aac -c:v png -disposition:v:0 attached_pic", AV_CODEC_ID_PNG, AV_CODEC_ID_PNG},
      {"jpeg.flac", "-c:v mjpeg -pix_fmt yuvj420p", AV_CODEC_ID_MJPEG, AV_CODEC_ID_MJPEG},
  };
  FillEnglishStrings();
  for (const auto& source : sources) {
    SCOPED_TRACE(source.File);
    const String input =
        WriteLavfi(source.File, "testsrc=size=64x48:rate=1:duration=1 [out0]; sine=f=440:r=44100:d=8 [out1]",
                   (String("-map 0:1 -map 0:0 -frames:v 1 -threads 1 ") + source.Options).c_str());
    TFFDecoder decoder(nullptr);
    ASSERT_TRUE(decoder.LoadFile(input)) << decoder.LastErrMsg();
    TDecoderPreview shown(decoder);
    TPreviewCore preview;
    preview.SetDecoder(&shown);
    EXPECT_GT(preview.Bitmap().Width(), 0);  // the cover is shown
    const int max = preview.Display().Max;
    ASSERT_GT(max, 0);
    preview.TrackBarChange(int(std::lround(max * 2e6 / double(preview.Duration()))));
    preview.SetStartMark();
    preview.TrackBarChange(int(std::lround(max * 5e6 / double(preview.Duration()))));
    preview.SetEndMark();
    EXPECT_EQ(preview.FirstPTS(), TPreviewCore::NoMark);
    EXPECT_NEAR(double(preview.StartTime()), 2e6, 0.1e6);
    EXPECT_NEAR(double(preview.EndTime()), 5e6, 0.1e6);
    const TSourceFacts facts = ReadSourceFacts(preview, &decoder);

    std::set<String> held;
    TBuildEnv env = QueueBuildEnv(held);
    TRAZeredov encoder(nullptr);
    TNoticeLog log;
    log.Attach(encoder);
    std::vector<std::pair<String, String>> rows;  // format, output
    for (const char* format : {"MP4", "MKV", "MP3", "M1V", "M2V"}) {
      TOptionChoices c;
      c.Format = int(std::find_if(std::begin(FormatItems), std::end(FormatItems),
                                  [&](const char* f) { return std::strcmp(f, format) == 0; }) -
                     std::begin(FormatItems));
      c.OutPath = FFolder.string();
      c.CutClip = true;
      const auto [output, options] = QueueDialogConversion(encoder, c, facts, env, held);
      EXPECT_NEAR(SecondsAfter(options, "-t "), 3.0, 0.1) << options;
      rows.emplace_back(format, output);
    }
    // FLAC is no format of the dialog's: its input cut with the dialog's text.
    TOptionChoices c;
    c.CutClip = true;
    TInputOptions in;
    BuildInputOptions(c, facts, in);
    EXPECT_NEAR(SecondsAfter(in.Options, "-ss "), 2.0, 0.1) << in.Options;
    String inputCut = in.Options;
    inputCut += " -t " + std::to_string((facts.EndTime - facts.StartTime) / 1e6);
    ASSERT_EQ(encoder.AddTask(in.FileName, inputCut), int(rows.size())) << encoder.LastErrMsg();
    rows.emplace_back("FLAC", Path(String(source.File) + ".cut.flac"));
    ASSERT_GE(encoder.SetOutput(int(rows.size()) - 1, rows.back().second, "-threads 1"), 0) << encoder.LastErrMsg();

    for (const TTerminateInfo& n : RunQueue(encoder, log, rows.size())) {
      const auto& [format, output] = rows[size_t(n.TaskIndex)];
      SCOPED_TRACE(format);
      EXPECT_TRUE(n.Finished && !n.Exception) << n.ExceptionMsg;
      // The file is whole, whatever the output takes of it.
      EXPECT_EQ(n.WarningMsg, "");
      const std::vector<TStreamSeen> streams = StreamsOf(output);
      if (IsPictureOnlyFormat(format.c_str())) {
        // The cover is the stream's picture.
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0].Type, AVMEDIA_TYPE_VIDEO);
        EXPECT_GE(streams[0].Frames, 1);
        EXPECT_EQ(streams[0].Refused, 0);
        continue;
      }
      const auto sound = std::find_if(streams.begin(), streams.end(),
                                      [](const TStreamSeen& s) { return s.Type == AVMEDIA_TYPE_AUDIO; });
      ASSERT_NE(sound, streams.end());
      EXPECT_NEAR(sound->Seconds, 3.0, 0.1);
      const auto cover = std::find_if(streams.begin(), streams.end(), [](const TStreamSeen& s) { return s.Cover; });
      EXPECT_NE(cover, streams.end());
      if (cover == streams.end()) continue;
      EXPECT_EQ(cover->Codec, format == "MKV" ? source.Own : source.Cover);
      EXPECT_EQ(cover->Width, 64);
    }
  }
}

}  // namespace

// Every video encoder the dialog offers, with every sound encoder, in every
// format, on a stereo H.264 clip: the dialog's own option text converts, and
// the output decodes with the streams its format keeps. Where the format
// takes the encoder chosen, the output's pictures are of that encoder's
// codec; where it does not, the log says what is used instead.
// Rows whose option text is the same convert once.
TEST_F(OptionTextMediaTest, EveryVideoChoiceConverts) {
  const String input = WriteLavfi("source.mp4",
                                  "testsrc=size=96x64:rate=25:duration=0.3 [out0]; "
                                  "aevalsrc=sin(440*2*PI*t)|sin(550*2*PI*t):s=44100:d=0.3 [out1]",
                                  "-c:v libx264 -c:a aac -threads 1");
  const TSourceFacts facts = DialogFacts(input, 1, 1);
  FillEnglishStrings();
  TBuildEnv env = DefaultBuildEnv();
  env.SameAsInput = "<same as input>";
  struct TChoice {
    int Format = 0, VideoCodec = 0;
    bool Bent = false;  // the log said another video encoder is used
  };
  TRowGroups groups;
  std::vector<TChoice> choices;  // by group
  for (int format = 0; format < int(std::size(FormatItems)); ++format)
    for (int video = 0; video < int(std::size(VideoCodecItems)); ++video)
      for (int audio = 0; audio < int(std::size(AudioCodecItems)); ++audio) {
        TChoice choice{format, video, false};
        env.Log = [&](const String& Line) {
          choice.Bent =
              choice.Bent || (Line.starts_with("Video codec:") && Line.find(" under the tag ") == String::npos);
        };
        TOptionChoices c;
        c.Format = format;
        c.VideoCodec = video;
        c.AudioCodec = audio;
        c.OutPath = FFolder.string();
        TInputOptions in;
        TOutputOptions out;
        BuildOutputOptions(c, facts, env, out);
        BuildInputOptions(c, facts, in);
        const String row = String(FormatItems[format]) + " " + VideoCodecItems[video] + " " + AudioCodecItems[audio];
        if (groups.Add(in, out, row, FFolder).second) choices.push_back(choice);
      }
  const std::vector<TTerminateInfo> ended = groups.Convert();
  ASSERT_EQ(ended.size(), groups.List.size());
  // The codec of each encoder the dialog names, in a format that leaves the
  // choice to it.
  const std::map<String, AVCodecID> chosen = {
      {"DivX", AV_CODEC_ID_MPEG4}, {"XviD", AV_CODEC_ID_MPEG4}, {"X264", AV_CODEC_ID_H264}};
  const std::set<String> ownEncoder = {"iPod", "MKV", "OGG", "PSP", "RM10", "RM20", "WMV", "WebM"};
  for (size_t i = 0; i < ended.size(); ++i) {
    const TRowGroup& g = groups.List[i];
    const TChoice& choice = choices[i];
    const TTerminateInfo& n = ended[i];
    SCOPED_TRACE(g.Rows);
    EXPECT_TRUE(n.Finished && !n.Exception) << n.ExceptionMsg;
    if (!n.Finished) continue;
    const char* format = FormatItems[choice.Format];
    const bool pictures = !IsAudioOnlyFormat(format), sound = !IsPictureOnlyFormat(format);
    const std::vector<TStreamSeen> streams = StreamsOf(g.Output);
    const auto seen = [&](AVMediaType Type) {
      return std::find_if(streams.begin(), streams.end(), [&](const TStreamSeen& s) { return s.Type == Type; });
    };
    const auto video = seen(AVMEDIA_TYPE_VIDEO), audio = seen(AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(video != streams.end(), pictures);
    EXPECT_EQ(audio != streams.end(), sound);
    for (const auto& kept : {video, audio})
      if (kept != streams.end()) {
        EXPECT_GT(kept->Frames, 0) << ff::av_get_media_type_string(kept->Type);
      }
    const auto named = chosen.find(VideoCodecItems[choice.VideoCodec]);
    if (video == streams.end() || named == chosen.end() || ownEncoder.count(format) || IsPictureOnlyFormat(format))
      continue;
    EXPECT_EQ(video->Codec == named->second, !choice.Bent) << ff::avcodec_get_name(video->Codec);
  }
}

namespace {

template <size_t N>
int ItemIndex(const char* const (&Items)[N], std::string_view Item) {
  for (size_t i = 0; i < N; ++i)
    if (Item == Items[i]) return int(i);
  ADD_FAILURE() << "no item " << Item;
  return 0;
}

// The picture sizes and frame rates the dialog offers but an encoder or a
// muxer of the format refuses: each task ends with one sentence that names
// who refused and what to change. The two MPEG-1 rates below the standard ones
// are taken where the format is the bare MPEG-1 picture stream. Rows of the
// same option text convert once.
TEST_F(OptionTextMediaTest, RefusedSizesAndRatesNameTheEncoderAndTheSetting) {
  // Noise, so that a large picture does not code into a few bytes.
  const String input = WriteLavfi("noise.mkv",
                                  "nullsrc=size=1920x1080:rate=25:duration=0.2,geq=lum='random(1)*255':cb=128:cr=128 "
                                  "[out0]; sine=f=440:r=44100:d=0.2 [out1]",
                                  "-c:v ffv1 -c:a pcm_s16le -threads 1");
  const TSourceFacts facts = DialogFacts(input, 1, 1);
  const TBuildEnv env = EnglishDialogEnv();
  const struct {
    const char *Format, *Size, *Rate;
    const char* Said;  // the task's message, whole; null: converts
  } rows[] = {
      // (The encoder takes the size at its set-up and refuses the picture.)
      {"RM10", "1280x1024 - sxga", "Auto",
       "The encoder rv10 takes pictures of at most 4095 blocks of 16x16 pixels, not 1280x1024 (5120 blocks): choose "
       "a smaller picture size"},
      // (The dialog aligns its sides on 16 pixels.)
      {"RM10", "1920x1080 - hd1080", "Auto",
       "The encoder rv10 takes pictures of at most 4095 blocks of 16x16 pixels, not 1920x1072 (8040 blocks): choose "
       "a smaller picture size"},
      {"RM20", "1920x1080 - hd1080", "Auto",
       "The muxer rm takes no picture coded in 64 kB or more, as pictures of 1920x1080 were: choose a smaller "
       "picture size or a lower video bit rate"},
      {"VCD", "Auto - Original", "10",
       "The encoder mpeg1video takes 23.976, 24, 25, 29.97, 30, 50, 59.94 or 60 pictures a second, not 10 pictures "
       "a second: choose another frame rate"},
      {"VCD", "Auto - Original", "15",
       "The encoder mpeg1video takes 23.976, 24, 25, 29.97, 30, 50, 59.94 or 60 pictures a second, not 15 pictures "
       "a second: choose another frame rate"},
      {"M1V", "5120x4096 - hsxga", "Auto",
       "The encoder mpeg1video takes pictures of at most 4095 pixels a side, not 5120x4096: choose a smaller "
       "picture size"},
      {"M1V", "6400x4096 - whsxga", "Auto",
       "The encoder mpeg1video takes pictures of at most 4095 pixels a side, not 6400x4096: choose a smaller "
       "picture size"},
      {"M1V", "7680x4800 - whuxga", "Auto",
       "The encoder mpeg1video takes pictures of at most 4095 pixels a side, not 7680x4800: choose a smaller "
       "picture size"},
      {"M2V", "5120x4096 - hsxga", "Auto",
       "The encoder mpeg2video takes no side that is a multiple of 4096 pixels, not 5120x4096: choose another "
       "picture size"},
      {"M2V", "6400x4096 - whsxga", "Auto",
       "The encoder mpeg2video takes no side that is a multiple of 4096 pixels, not 6400x4096: choose another "
       "picture size"},
      {"M1V", "Auto - Original", "10", nullptr},
      {"M1V", "Auto - Original", "15", nullptr},
  };
  TRowGroups groups;
  std::vector<size_t> rowOfGroup;
  for (size_t i = 0; i < std::size(rows); ++i) {
    TOptionChoices c;
    c.Format = ItemIndex(FormatItems, rows[i].Format);
    c.FrameSize = ItemIndex(FrameSizeItems, rows[i].Size);
    c.FrameRate = ItemIndex(FrameRateItems, rows[i].Rate);
    rowOfGroup.push_back(
        AddDialogRow(groups, c, facts, env, String(rows[i].Format) + " " + rows[i].Size + " " + rows[i].Rate).first);
  }
  const std::vector<TTerminateInfo> ended = groups.Convert();
  ASSERT_EQ(ended.size(), groups.List.size());
  for (size_t r = 0; r < std::size(rows); ++r) {
    const auto& row = rows[r];
    const size_t g = rowOfGroup[r];
    const TTerminateInfo& n = ended[g];
    SCOPED_TRACE(groups.List[g].Rows);
    if (!row.Said) {
      EXPECT_TRUE(n.Finished && !n.Exception) << n.ExceptionMsg;
      const std::vector<TStreamSeen> streams = StreamsOf(groups.List[g].Output);
      ASSERT_EQ(streams.size(), 1u);
      EXPECT_EQ(streams[0].Refused, 0);
      EXPECT_EQ(streams[0].Frames, std::stoi(row.Rate) / 5);  // 0.2 s of pictures
      continue;
    }
    // One sentence that says what to change, as the task's box shows it:
    // the library's own lines are in the log, not ahead of it.
    EXPECT_TRUE(n.Exception);
    EXPECT_EQ(n.ExceptionMsg, row.Said);
    EXPECT_FALSE(std::filesystem::exists(groups.List[g].Output));
  }
}

// The dialog's frame rates, lower and higher than the source's 25, in
// containers with a picture clock (MP4, the bare MPEG-2 stream) and without
// one (AVI, MKV): 2 s of a clip give each rate's count of pictures, not one
// or two more. An output without a clock keeps the source's pictures where
// its rate is higher.
TEST_F(OptionTextMediaTest, FrameRatesGiveTheirCountOfPictures) {
  const String input = WriteLavfi("clip.mp4",
                                  "testsrc=size=96x64:rate=25:duration=2 [out0]; sine=f=440:r=44100:d=2 [out1]",
                                  "-c:v libx264 -c:a aac -threads 1");
  const TSourceFacts facts = DialogFacts(input, 1, 1);
  const TBuildEnv env = EnglishDialogEnv();
  struct TRow {
    const char *Format, *Rate;
  };
  std::vector<TRow> rows;
  for (const char* format : {"MP4", "M2V", "AVI", "MKV"})
    for (const char* rate : {"10", "15", "25", "30"}) rows.push_back({format, rate});
  TRowGroups groups;
  for (const TRow& row : rows) {
    TOptionChoices c;
    c.Format = ItemIndex(FormatItems, row.Format);
    c.FrameRate = ItemIndex(FrameRateItems, row.Rate);
    ASSERT_TRUE(AddDialogRow(groups, c, facts, env, String(row.Format) + " at " + row.Rate).second);
  }
  const std::vector<TTerminateInfo> ended = groups.Convert();
  ASSERT_EQ(ended.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(groups.List[i].Rows);
    EXPECT_TRUE(ended[i].Finished && !ended[i].Exception) << ended[i].ExceptionMsg;
    const int rate = std::stoi(rows[i].Rate);
    const bool clocked = std::strcmp(rows[i].Format, "MP4") == 0 || std::strcmp(rows[i].Format, "M2V") == 0;
    const std::vector<TStreamSeen> streams = StreamsOf(groups.List[i].Output);
    const auto video = std::find_if(streams.begin(), streams.end(),
                                    [](const TStreamSeen& s) { return s.Type == AVMEDIA_TYPE_VIDEO; });
    ASSERT_NE(video, streams.end());
    EXPECT_EQ(video->Refused, 0);
    EXPECT_EQ(video->Frames, 2 * (clocked ? rate : std::min(rate, 25)));
  }
}

}  // namespace
