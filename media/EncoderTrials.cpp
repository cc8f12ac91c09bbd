#include "media/EncoderTrials.h"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "media/FFApi.h"
#include "media/FFLog.h"
#include "media/FFUtils.h"
#include "media/FFmpegOptOpen.h"

namespace {

// The nearest whole kbit/s to Kbps that Takes accepts, looked for by halving
// and doubling, then bisecting between a refused and a taken rate; 0: none.
int64_t NearestTaken(double Kbps, const std::function<bool(int64_t)>& Takes) {
  constexpr int64_t Highest = 2000000;  // the dialog's largest bit rate
  int64_t refused = int64_t(std::ceil(Kbps));
  for (int64_t k = int64_t(Kbps / 2); k >= 1; refused = k, k /= 2) {
    if (!Takes(k)) continue;
    while (refused - k > 1) {
      const int64_t mid = k + (refused - k) / 2;
      (Takes(mid) ? k : refused) = mid;
    }
    return k;
  }
  refused = int64_t(Kbps);
  for (int64_t k = std::max<int64_t>(1, int64_t(std::ceil(Kbps * 2))); k <= Highest; refused = k, k *= 2) {
    if (!Takes(k)) continue;
    while (k - refused > 1) {
      const int64_t mid = refused + (k - refused) / 2;
      (Takes(mid) ? k : refused) = mid;
    }
    return k;
  }
  return 0;
}

// The channel layout a conversion gives Codec for a source of Channels
// channels left as they are: the source's usual layout where the encoder
// lists none or lists it, else the one the filter graph's negotiation picks
// from those it lists, as the conversion's format filter leaves it to.
AVChannelLayout NegotiatedChannelLayout(const AVCodec* Codec, int Channels) {
  AVChannelLayout source{};
  ff::av_channel_layout_default(&source, Channels);
  if (!Codec->ch_layouts) return source;
  String listed;
  for (const AVChannelLayout* p = Codec->ch_layouts; p->nb_channels; ++p) {
    if (ff::av_channel_layout_compare(p, &source) == 0) return source;
    char name[128];
    if (ff::av_channel_layout_describe(p, name, sizeof name) < 0) continue;
    listed += (listed.empty() ? "" : "|") + String(name);
  }
  AVChannelLayout picked{};
  char sourceName[128];
  AVFilterGraph* graph = ff::avfilter_graph_alloc();
  AVFilterContext *in = nullptr, *format = nullptr, *out = nullptr;
  if (graph && ff::av_channel_layout_describe(&source, sourceName, sizeof sourceName) >= 0 &&
      source.order == AV_CHANNEL_ORDER_NATIVE) {
    const String inArgs = "sample_rate=48000:sample_fmt=fltp:time_base=1/48000:channel_layout=" + String(sourceName);
    TLibraryErrorCapture quiet(true);
    if (ff::avfilter_graph_create_filter(&in, ff::avfilter_get_by_name("abuffer"), "in", inArgs.c_str(), nullptr,
                                         graph) >= 0 &&
        ff::avfilter_graph_create_filter(&format, ff::avfilter_get_by_name("aformat"), "format",
                                         ("channel_layouts=" + listed).c_str(), nullptr, graph) >= 0 &&
        ff::avfilter_graph_create_filter(&out, ff::avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                         graph) >= 0 &&
        ff::avfilter_link(in, 0, format, 0) >= 0 && ff::avfilter_link(format, 0, out, 0) >= 0 &&
        ff::avfilter_graph_config(graph, nullptr) >= 0)
      ff::av_buffersink_get_ch_layout(out, &picked);
  }
  if (graph) ff::avfilter_graph_free(&graph);
  if (picked.nb_channels <= 0) return source;
  ff::av_channel_layout_uninit(&source);
  return picked;
}

// NegotiatedChannelLayout, its answers kept for the process (a layout of the
// encoder's list or a usual one: a channel mask, nothing to free).
AVChannelLayout EncoderChannelLayout(const AVCodec* Codec, int Channels) {
  static std::mutex lock;
  static std::map<std::pair<const AVCodec*, int>, AVChannelLayout> answers;
  const auto key = std::make_pair(Codec, Channels);
  {
    std::lock_guard<std::mutex> held(lock);
    if (const auto found = answers.find(key); found != answers.end()) return found->second;
  }
  const AVChannelLayout answer = NegotiatedChannelLayout(Codec, Channels);
  if (answer.order == AV_CHANNEL_ORDER_CUSTOM) return answer;
  std::lock_guard<std::mutex> held(lock);
  answers[key] = answer;
  return answer;
}

// The library's answer to one trial, with its own words when it refused.
struct TTrial {
  bool Taken = false;
  String Words;
  // Refused for what holds at every setting: the container read back
  // packets, not those of the codec it was given.
  bool Never = false;
};

// Opens Ctx, set up for Codec, with the library's lines held back; frees it
// when the encoder refuses (its words in Words). Ctx as it is.
AVCodecContext* OpenEncoder(AVCodecContext* Ctx, const AVCodec* Codec, String* Words) {
  int ret;
  {
    TLibraryErrorCapture quiet(true);
    std::fenv_t env;
    std::feholdexcept(&env);
    ret = ff::avcodec_open2(Ctx, Codec, nullptr);
    std::fesetenv(&env);
    if (Words) *Words = quiet.Text().empty() ? ErrorCodeToText(ret) : quiet.Text();
  }
  if (ret < 0) ff::avcodec_free_context(&Ctx);
  return Ctx;
}

// A context of Codec at these settings, opened; null when the encoder
// refuses them (its words in Words). BitRate 0: the encoder's default.
// GlobalHeader: its set-up goes in a header of the container's, as the
// containers that ask for it are given it.
AVCodecContext* OpenAudioEncoder(const AVCodec* Codec, int Channels, int SampleRate, int64_t BitRate,
                                 String* Words, bool GlobalHeader = false) {
  AVCodecContext* ctx = ff::avcodec_alloc_context3(Codec);
  if (!ctx) return nullptr;
  ctx->sample_rate = SampleRate;
  ctx->ch_layout = EncoderChannelLayout(Codec, Channels);
  ctx->sample_fmt = Codec->sample_fmts ? Codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  if (BitRate > 0) ctx->bit_rate = BitRate;
  ctx->time_base = AVRational{1, SampleRate};
  ctx->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  if (GlobalHeader) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  return OpenEncoder(ctx, Codec, Words);
}

// The answers of the trials below, one per encoder, channels, sample rate and
// bit rate in bit/s, kept for the process: the searches for different bit
// rates asked, and the sample rates and containers tried for one output, meet
// the same trials, and each open costs the encoder's whole private state.
using TTrialKey = std::tuple<const AVCodec*, int, int, int64_t>;
template <typename T>
struct TTrialAnswers {
  std::mutex Lock;
  std::map<TTrialKey, T> Answers;
  std::optional<T> Find(const TTrialKey& Key) {
    std::lock_guard<std::mutex> held(Lock);
    const auto found = Answers.find(Key);
    return found == Answers.end() ? std::nullopt : std::optional<T>(found->second);
  }
  void Keep(const TTrialKey& Key, T Answer) {
    std::lock_guard<std::mutex> held(Lock);
    Answers.emplace(Key, Answer);
  }
};

TTrialAnswers<bool>& OpenAnswers() {
  static TTrialAnswers<bool> kept;
  return kept;
}

// OpenAudioEncoder without its words, its answer kept; null when the encoder
// refuses these settings, now or in a trial before.
AVCodecContext* OpenAudioEncoderKept(const AVCodec* Codec, int Channels, int SampleRate, int64_t BitRate) {
  const TTrialKey key{Codec, Channels, SampleRate, BitRate};
  if (const std::optional<bool> known = OpenAnswers().Find(key); known && !*known) return nullptr;
  AVCodecContext* ctx = OpenAudioEncoder(Codec, Channels, SampleRate, BitRate, nullptr);
  OpenAnswers().Keep(key, ctx != nullptr);
  return ctx;
}

// Whether the encoder opens with these settings (its refusal unlogged).
bool AudioEncoderTakes(const AVCodec* Codec, int Channels, int SampleRate, int64_t BitRate) {
  if (const std::optional<bool> known = OpenAnswers().Find({Codec, Channels, SampleRate, BitRate})) return *known;
  AVCodecContext* ctx = OpenAudioEncoderKept(Codec, Channels, SampleRate, BitRate);
  const bool taken = ctx != nullptr;
  if (ctx) ff::avcodec_free_context(&ctx);
  return taken;
}

// Fills Frame with full-scale sound in every channel: noise, the same each
// time, or with Tones two tones of its own in each channel (which an encoder
// that spends its bits by what masks what finds dearer than noise); a rate
// that carries both carries real sound. Each channel's lower tone is low
// (110 Hz up, 110 Hz apart) and the other 440 Hz above it: the AC-3 encoder
// spent fewer bits on one tone a channel from 440 Hz up at full scale than on
// two low tones, or on one low tone a little below full scale, and refused
// those at the rate it kept. The tones run on from the frame before
// (Frame->pts counts samples): a tone cut at every frame's start repeats one
// frame that an encoder codes more cheaply than a steady tone. The channel of
// low frequencies gets a single tone low enough to be in the band it keeps;
// one above that band costs it nothing.
void FillTrialSound(AVFrame* Frame, bool Tones) {
  const auto format = AVSampleFormat(Frame->format);
  const bool planar = ff::av_sample_fmt_is_planar(format);
  const int channels = Frame->ch_layout.nb_channels;
  const int planes = planar ? channels : 1;
  const int perPlane = Frame->nb_samples * (planar ? 1 : channels);
  const int lowFrequencies =
      Frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE && (Frame->ch_layout.u.mask & AV_CH_LOW_FREQUENCY)
          ? std::popcount(Frame->ch_layout.u.mask & (AV_CH_LOW_FREQUENCY - 1))
          : -1;
  const int64_t first = Frame->pts == AV_NOPTS_VALUE ? 0 : Frame->pts;
  uint32_t seed = 0x2545F491u;
  for (int p = 0; p < planes; ++p)
    for (int i = 0; i < perPlane; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const int channel = planar ? p : i % channels;
      const double t = double(first + (planar ? i : i / channels)) / double(std::max(1, Frame->sample_rate));
      const double hz = 110.0 * (channel == lowFrequencies ? 1 : channel + 1);
      const double v = !Tones ? double(int32_t(seed)) / 2147483648.0  // [-1, 1)
                       : channel == lowFrequencies
                           ? 0.99 * std::sin(2 * M_PI * hz * t)
                           : 0.495 * (std::sin(2 * M_PI * hz * t) + std::sin(2 * M_PI * (hz + 440.0) * t));
      uint8_t* at = Frame->extended_data[p];
      switch (ff::av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8: at[i] = uint8_t(128 + int(v * 127)); break;
        case AV_SAMPLE_FMT_S16: reinterpret_cast<int16_t*>(at)[i] = int16_t(v * 32767); break;
        case AV_SAMPLE_FMT_S32: reinterpret_cast<int32_t*>(at)[i] = int32_t(v * 2147483647.0); break;
        case AV_SAMPLE_FMT_S64: reinterpret_cast<int64_t*>(at)[i] = int64_t(v * 9.2e18); break;
        case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(at)[i] = float(v); break;
        case AV_SAMPLE_FMT_DBL: reinterpret_cast<double*>(at)[i] = v; break;
        default: break;
      }
    }
}

// Fills Frame with a picture of its own for each Index: bytes that change
// along each row and from picture to picture, in every plane, which every
// picture format takes as some colour.
void FillTrialPicture(AVFrame* Frame, int Index) {
  const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(AVPixelFormat(Frame->format));
  for (int p = 0; p < AV_NUM_DATA_POINTERS && Frame->data[p]; ++p) {
    // The chroma planes of a picture of subsampled chroma have fewer rows.
    const bool chroma = desc && (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
    const int rows = chroma ? -((-Frame->height) >> desc->log2_chroma_h) : Frame->height;
    for (int y = 0; y < rows; ++y) {
      uint8_t* row = Frame->data[p] + ptrdiff_t(y) * Frame->linesize[p];
      for (int x = 0; x < std::abs(Frame->linesize[p]); ++x) row[x] = uint8_t(x * 3 + y * 5 + Index * 16);
    }
  }
}

// Encodes a few trial frames with the opened encoder Ctx and hands each packet
// to Take, in the encoder's time base: enough frames to pass the encoder's
// delay, then its end. Sound: noise, then tones (FillTrialSound); pictures:
// FillTrialPicture's. False when the encoder refuses a frame or Take refuses
// a packet.
bool EncodeTrialFrames(AVCodecContext* Ctx, const std::function<bool(AVPacket*)>& Take) {
  constexpr int Frames = 12;
  const bool sound = Ctx->codec_type == AVMEDIA_TYPE_AUDIO;
  AVFrame* frame = ff::av_frame_alloc();
  AVPacket* packet = ff::av_packet_alloc();
  bool ok = frame && packet;
  if (ok) {
    if (sound) {
      frame->nb_samples = Ctx->frame_size > 0 ? Ctx->frame_size : 1024;
      frame->format = Ctx->sample_fmt;
      frame->sample_rate = Ctx->sample_rate;
      ff::av_channel_layout_copy(&frame->ch_layout, &Ctx->ch_layout);
    } else {
      frame->format = Ctx->pix_fmt;
      frame->width = Ctx->width;
      frame->height = Ctx->height;
    }
    ok = ff::av_frame_get_buffer(frame, 0) >= 0;
  }
  TLibraryErrorCapture quiet(true);
  for (int i = 0; ok && i <= Frames; ++i) {
    if (i < Frames) {
      if (!(ok = ff::av_frame_make_writable(frame) >= 0)) break;
      frame->pts = sound ? int64_t(i) * frame->nb_samples : i;
      if (sound)
        FillTrialSound(frame, i >= Frames / 2);
      else
        FillTrialPicture(frame, i);
    }
    ok = ff::avcodec_send_frame(Ctx, i < Frames ? frame : nullptr) >= 0;
    int ret = 0;
    while (ok && (ret = ff::avcodec_receive_packet(Ctx, packet)) >= 0) {
      ok = Take(packet);
      ff::av_packet_unref(packet);
    }
    if (ok && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) ok = false;
  }
  ff::av_packet_free(&packet);
  ff::av_frame_free(&frame);
  return ok;
}

// What an opened encoder makes of a few frames of full-scale trial sound: whether
// it encodes them (an encoder may open at a rate it then cannot hold for real
// sound), and the bit rate its frames state in their headers, read by the
// library's parser of that codec (0 where the codec has no such parser or its
// frames state none). An encoder may take a rate it cannot give at its sample
// rate and give another without saying so; the container would then claim
// the rate asked for.
struct TTrialFrames {
  bool Encoded = false;
  int64_t Stated = 0;
};
TTrialFrames EncodeTrialSound(AVCodecContext* Ctx) {
  TTrialFrames result;
  // Only the codecs whose every frame states its rate in a header of its own:
  // the parser of another (the AAC encoder's frames carry no header) finds
  // headers in the frames' data and states rates the encoder never gave.
  const AVCodecID id = Ctx->codec_id;
  AVCodecParserContext* parser =
      id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_EAC3
          ? ff::av_parser_init(id)
          : nullptr;
  AVCodecContext* parsed = ff::avcodec_alloc_context3(nullptr);
  // Without a rate of its own: the parser of MPEG audio leaves a rate it finds
  // set (the context's default, 128 kbit/s) in place of its frames'.
  if (parsed) {
    parsed->bit_rate = 0;
    TLibraryErrorCapture quiet(true);
    const auto parse = [&](const uint8_t* Data, int Size) {
      if (!parser) return;
      do {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int used = ff::av_parser_parse2(parser, parsed, &out, &outSize, Data, Size, AV_NOPTS_VALUE,
                                              AV_NOPTS_VALUE, 0);
        if (used < 0) return;
        Data += used;
        Size -= used;
        if (used == 0 && outSize == 0) return;
      } while (Size > 0);
    };
    const bool ok = EncodeTrialFrames(Ctx, [&](AVPacket* Packet) {
      parse(Packet->data, Packet->size);
      return true;
    });
    parse(nullptr, 0);
    result.Encoded = ok;
    result.Stated = ok ? parsed->bit_rate : 0;
  }
  ff::avcodec_free_context(&parsed);
  if (parser) ff::av_parser_close(parser);
  return result;
}

// The rate the encoder is given for SampleRate: itself, or the nearest of
// those the encoder lists.
int EncoderSampleRate(const AVCodec* Codec, int SampleRate) {
  if (!Codec->supported_samplerates) return SampleRate;
  int best = 0;
  for (const int* r = Codec->supported_samplerates; *r; ++r)
    if (best == 0 || std::abs(*r - SampleRate) < std::abs(best - SampleRate)) best = *r;
  return best ? best : SampleRate;
}

// The rates to try for SampleRate, nearest first: those the encoder lists,
// else SampleRate and the usual ones.
std::vector<int> CandidateSampleRates(const AVCodec* Codec, int SampleRate) {
  std::vector<int> rates;
  if (Codec->supported_samplerates) {
    for (const int* r = Codec->supported_samplerates; *r; ++r) rates.push_back(*r);
  } else {
    rates = {SampleRate, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  }
  std::stable_sort(rates.begin(), rates.end(),
                   [&](int a, int b) { return std::abs(a - SampleRate) < std::abs(b - SampleRate); });
  rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
  return rates;
}

// A file in memory, written and read back as a file is: it can seek, and
// grows as it is written.
struct TTrialFile {
  std::vector<uint8_t> Data;
  int64_t Position = 0;
  static int Write(void* Opaque, uint8_t* Bytes, int Count) {
    auto* self = static_cast<TTrialFile*>(Opaque);
    if (self->Position + Count > int64_t(self->Data.size())) self->Data.resize(size_t(self->Position + Count));
    std::copy(Bytes, Bytes + Count, self->Data.begin() + self->Position);
    self->Position += Count;
    return Count;
  }
  static int Read(void* Opaque, uint8_t* Bytes, int Count) {
    auto* self = static_cast<TTrialFile*>(Opaque);
    const int64_t left = int64_t(self->Data.size()) - self->Position;
    if (left <= 0) return AVERROR_EOF;
    const int n = int(std::min<int64_t>(left, Count));
    std::copy(self->Data.begin() + self->Position, self->Data.begin() + self->Position + n, Bytes);
    self->Position += n;
    return n;
  }
  static int64_t Seek(void* Opaque, int64_t Offset, int Whence) {
    auto* self = static_cast<TTrialFile*>(Opaque);
    const int64_t size = int64_t(self->Data.size());
    switch (Whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: return size;
      case SEEK_SET: self->Position = Offset; break;
      case SEEK_CUR: self->Position += Offset; break;
      case SEEK_END: self->Position = size + Offset; break;
      default: return AVERROR(EINVAL);
    }
    return self->Position;
  }
  // An I/O context over this file, writing or reading; null when there is no memory.
  AVIOContext* Open(bool Writing) {
    Position = 0;
    auto* buffer = static_cast<unsigned char*>(ff::av_malloc(4096));
    AVIOContext* pb = buffer ? ff::avio_alloc_context(buffer, 4096, Writing ? 1 : 0, this, Writing ? nullptr : Read,
                                                      Writing ? Write : nullptr, Seek)
                             : nullptr;
    if (!pb) ff::av_freep(&buffer);
    return pb;
  }
  static void Close(AVIOContext*& Pb) {
    if (!Pb) return;
    ff::av_freep(&Pb->buffer);
    ff::avio_context_free(&Pb);
  }
};

// Whether the file's stream of Enc's kind reads back as it was written: the
// demuxer gives as many packets as the muxer was given (Written, those that
// held data) and the decoder takes every one, giving at least one frame, and
// sound in Enc's channels and rate; the words of the library when not. A
// demuxer that keeps no packet bounds reads a stream in blocks of its own
// (WAV's of a few KiB) and cuts frames across them, which decode by chance
// (mono AAC at some rates) or not at all; the sound of an encoder that takes any number of samples a
// frame (PCM) may be cut anywhere, and is judged by its decoding alone.
TTrial ReadsBack(TTrialFile& File, const AVOutputFormat* Format, const AVCodecContext* Enc, int Written) {
  const AVMediaType Type = Enc->codec_type;
  const bool anyCut = Type == AVMEDIA_TYPE_AUDIO && Enc->frame_size == 0;
  TTrial trial;
  AVIOContext* pb = File.Open(false);
  AVFormatContext* ic = pb ? ff::avformat_alloc_context() : nullptr;
  if (!ic) {
    TTrialFile::Close(pb);
    trial.Words = ErrorCodeToText(AVERROR(ENOMEM));
    return trial;
  }
  ic->pb = pb;
  // The name tells the demuxer the kind of file, as an output's name does.
  String name = "trial";
  if (Format->extensions) name += "." + String(Format->extensions).substr(0, String(Format->extensions).find(','));
  TLibraryErrorCapture quiet(true);
  int ret = ff::avformat_open_input(&ic, name.c_str(), nullptr, nullptr);
  if (ret >= 0) ret = ff::avformat_find_stream_info(ic, nullptr);
  AVCodecContext* dec = nullptr;
  int index = -1;
  for (unsigned i = 0; ret >= 0 && i < ic->nb_streams && index < 0; ++i)
    if (ic->streams[i]->codecpar->codec_type == Type) index = int(i);
  if (index >= 0) {
    const AVCodec* codec = ff::avcodec_find_decoder(ic->streams[index]->codecpar->codec_id);
    dec = codec ? ff::avcodec_alloc_context3(codec) : nullptr;
    if (dec && (ff::avcodec_parameters_to_context(dec, ic->streams[index]->codecpar) < 0 ||
                ff::avcodec_open2(dec, codec, nullptr) < 0))
      ff::avcodec_free_context(&dec);
  }
  int frames = 0, refused = 0, read = 0;
  if (dec) {
    AVPacket* packet = ff::av_packet_alloc();
    AVFrame* frame = ff::av_frame_alloc();
    bool more = packet && frame;
    while (more) {
      more = ff::av_read_frame(ic, packet) >= 0;
      if (more && packet->stream_index != index) {
        ff::av_packet_unref(packet);
        continue;
      }
      if (more && packet->size > 0) ++read;
      if (ff::avcodec_send_packet(dec, more ? packet : nullptr) < 0) ++refused;
      for (;;) {
        const int got = ff::avcodec_receive_frame(dec, frame);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
        if (got < 0) {
          ++refused;
          break;
        }
        ++frames;
        if (Type == AVMEDIA_TYPE_AUDIO && (frame->ch_layout.nb_channels != Enc->ch_layout.nb_channels ||
                                           frame->sample_rate != Enc->sample_rate))
          ++refused;
      }
      if (more) ff::av_packet_unref(packet);
    }
    ff::av_frame_free(&frame);
    ff::av_packet_free(&packet);
    ff::avcodec_free_context(&dec);
  }
  const bool bounds = anyCut || read == Written;
  trial.Taken = frames > 0 && refused == 0 && bounds;
  trial.Never = !bounds && read > 0;
  if (!trial.Taken)
    trial.Words = String(Format->name) + " writes " + ff::av_get_media_type_string(Type) +
                  " that does not read back" +
                  (!quiet.Text().empty() ? ": " + quiet.Text()
                   : !bounds ? ": " + IntToStr(Written) + " packets written, " + IntToStr(read) + " read"
                             : String());
  if (ic) ff::avformat_close_input(&ic);
  TTrialFile::Close(pb);
  return trial;
}

// Whether the muxer Format writes a file whose one stream is what the opened
// encoder Enc makes of a few trial frames, and the library reads that file
// back packet for packet into frames (ReadsBack): a muxer may take a codec's
// packets and write them where they cannot be told apart again (AAC in WAV).
// With the library's words when not.
TTrial WritesAndReadsBack(const AVOutputFormat* Format, AVCodecContext* Enc) {
  TTrial trial;
  AVFormatContext* oc = nullptr;
  TTrialFile file;
  int written = 0;
  AVIOContext* pb = nullptr;
  if (ff::avformat_alloc_output_context2(&oc, const_cast<AVOutputFormat*>(Format), nullptr, nullptr) >= 0) {
    AVStream* st = ff::avformat_new_stream(oc, nullptr);
    pb = file.Open(true);
    if (st && pb && ff::avcodec_parameters_from_context(st->codecpar, Enc) >= 0) {
      st->time_base = Enc->time_base;
      if (!(Format->flags & AVFMT_NOFILE)) oc->pb = pb;
      TLibraryErrorCapture quiet(true);
      std::fenv_t env;
      std::feholdexcept(&env);
      int ret = ff::avformat_write_header(oc, nullptr);
      if (ret >= 0 && !EncodeTrialFrames(Enc, [&](AVPacket* Packet) {
            if (Packet->size > 0) ++written;
            Packet->stream_index = 0;
            ff::av_packet_rescale_ts(Packet, Enc->time_base, st->time_base);
            return (ret = ff::av_interleaved_write_frame(oc, Packet)) >= 0;
          }))
        ret = std::min(ret, AVERROR(EINVAL));
      if (ret >= 0) ret = ff::av_write_trailer(oc);
      std::fesetenv(&env);
      trial.Taken = ret >= 0;
      trial.Words = quiet.Text().empty() ? ErrorCodeToText(ret) : quiet.Text();
    }
  }
  if (oc) ff::avformat_free_context(oc);
  TTrialFile::Close(pb);
  if (trial.Taken && !(Format->flags & AVFMT_NOFILE)) trial = ReadsBack(file, Format, Enc, written);
  return trial;
}

// Whether the bare stream format Format knows Codec: such a format writes
// whatever it is given without a header to refuse it by. Own: the format's
// own codec of that kind.
bool BareFormatKnows(const AVOutputFormat* Format, const AVCodec* Codec, AVCodecID Own) {
  const int known = ff::avformat_query_codec(Format, Codec->id, FF_COMPLIANCE_NORMAL);
  return !(known == 0 || (known < 0 && (Format->flags & AVFMT_NOTIMESTAMPS) && Codec->id != Own));
}

// Whether the muxer Format takes Codec's sound at these settings (a file of
// it written on trial and read back), the stream's parameters taken from the
// encoder opened on trial; with the muxer's words when it refuses.
TTrial SoundMuxerTakes(const AVOutputFormat* Format, const AVCodec* Codec, int Channels, int SampleRate) {
  TTrial trial;
  if (!BareFormatKnows(Format, Codec, Format->audio_codec)) {
    trial.Words = String(Format->name) + " does not take " + Codec->name;
    return trial;
  }
  // At a bit rate the encoder takes there, so that only the muxer decides.
  const double kbps = AudioBitRateTaken(Codec->name, Channels, SampleRate, 128);
  AVCodecContext* enc = OpenAudioEncoder(Codec, Channels, SampleRate, int64_t(std::llround(kbps * 1000)),
                                         &trial.Words, Format->flags & AVFMT_GLOBALHEADER);
  if (!enc) return trial;
  trial = WritesAndReadsBack(Format, enc);
  ff::avcodec_free_context(&enc);
  return trial;
}

// The answer of Ask for Key, kept for the process with the other answers of
// its kind of key.
template <typename Key>
TTrial KeptTrial(const Key& K, const std::function<TTrial()>& Ask) {
  static std::mutex lock;
  static std::map<Key, TTrial> answers;
  {
    std::lock_guard<std::mutex> held(lock);
    if (const auto found = answers.find(K); found != answers.end()) return found->second;
  }
  const TTrial answer = Ask();
  std::lock_guard<std::mutex> held(lock);
  answers[K] = answer;
  return answer;
}

// Whether the muxer Format takes Codec's pictures under Tag (0: the muxer's
// own tag for the codec): a file of a few small pictures written on trial and
// read back; with the library's words when not.
TTrial PictureMuxerTakes(const AVOutputFormat* Format, const AVCodec* Codec, uint32_t Tag) {
  TTrial trial;
  if (!BareFormatKnows(Format, Codec, Format->video_codec)) {
    trial.Words = String(Format->name) + " does not take " + Codec->name;
    return trial;
  }
  AVCodecContext* enc = ff::avcodec_alloc_context3(Codec);
  if (!enc) return trial;
  // A size every encoder here takes (the sub-QCIF of the H.263 family, on a
  // 16-pixel grid).
  enc->width = 128;
  enc->height = 96;
  enc->pix_fmt = Codec->pix_fmts ? Codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
  enc->time_base = AVRational{1, 25};
  enc->framerate = AVRational{25, 1};
  enc->thread_count = 1;
  enc->codec_tag = Tag;
  enc->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  if (Format->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  enc = OpenEncoder(enc, Codec, &trial.Words);
  if (!enc) return trial;
  trial = WritesAndReadsBack(Format, enc);
  ff::avcodec_free_context(&enc);
  return trial;
}

}  // namespace

TOutputPicture OutputPictureTaken(const String& Encoder, const String& Tag, const String& FormatName,
                                  const String& FileName) {
  TOutputPicture result{String(), Encoder, Tag, String()};
  if (Encoder.empty() || !ff::avcodec_find_encoder_by_name || !ff::avformat_write_header) return result;
  const AVCodec* codec = ff::avcodec_find_encoder_by_name(Encoder.c_str());
  if (!codec || codec->type != AVMEDIA_TYPE_VIDEO) return result;
  const AVOutputFormat* format =
      ff::av_guess_format(FormatName.empty() ? nullptr : FormatName.c_str(), FileName.c_str(), nullptr);
  if (!format || format->video_codec == AV_CODEC_ID_NONE) return result;
  result.Container = format->name;
  // The encoder under the tag named, then under the container's own tag for
  // its codec, then the container's own encoder.
  struct TCandidate {
    const AVCodec* Codec;
    String Tag;
  };
  std::vector<TCandidate> candidates{{codec, Tag}};
  if (!Tag.empty()) candidates.push_back({codec, String()});
  if (format->video_codec != codec->id)
    if (const AVCodec* own = ff::avcodec_find_encoder(format->video_codec)) candidates.push_back({own, String()});
  for (const TCandidate& c : candidates) {
    const uint32_t tag = c.Tag.empty() ? 0 : ParseCodecTag(c.Tag.c_str());
    const TTrial trial =
        KeptTrial(std::make_tuple(format, c.Codec, tag), [&] { return PictureMuxerTakes(format, c.Codec, tag); });
    if (trial.Taken) return {result.Container, String(c.Codec->name), c.Tag, String()};
    if (result.Refusal.empty()) result.Refusal = trial.Words;
  }
  return result;
}

TOutputSound OutputSoundTaken(const String& Encoder, const String& FormatName, const String& FileName,
                              int Channels, int SampleRate) {
  TOutputSound result{String(), Encoder, SampleRate, String()};
  if (Encoder.empty() || Channels <= 0 || SampleRate <= 0 || !ff::avcodec_find_encoder_by_name ||
      !ff::avformat_write_header)
    return result;
  const AVCodec* codec = ff::avcodec_find_encoder_by_name(Encoder.c_str());
  if (!codec || codec->type != AVMEDIA_TYPE_AUDIO) return result;
  result.SampleRate = EncoderSampleRate(codec, SampleRate);
  const AVOutputFormat* format =
      ff::av_guess_format(FormatName.empty() ? nullptr : FormatName.c_str(), FileName.c_str(), nullptr);
  if (!format || format->audio_codec == AV_CODEC_ID_NONE) return result;
  result.Container = format->name;
  // The encoder named at the nearest rate the container takes, else the
  // container's own encoder so.
  std::vector<const AVCodec*> codecs{codec};
  if (format->audio_codec != AV_CODEC_ID_NONE && format->audio_codec != codec->id)
    if (const AVCodec* own = ff::avcodec_find_encoder(format->audio_codec)) codecs.push_back(own);
  for (const AVCodec* c : codecs)
    for (const int rate : CandidateSampleRates(c, SampleRate)) {
      const TTrial trial = KeptTrial(std::make_tuple(format, c, Channels, rate),
                                     [&] { return SoundMuxerTakes(format, c, Channels, rate); });
      if (trial.Taken) return {result.Container, String(c->name), rate, String()};
      if (result.Refusal.empty()) result.Refusal = trial.Words;
      if (trial.Never) break;
    }
  return result;
}

String OutputAudioEncoder(const String& Encoder, const String& FormatName, const String& FileName) {
  if (!Encoder.empty()) return Encoder;
  if (!ff::av_guess_format || !ff::avcodec_find_encoder) return String();
  const AVOutputFormat* format =
      ff::av_guess_format(FormatName.empty() ? nullptr : FormatName.c_str(), FileName.c_str(), nullptr);
  if (!format || format->audio_codec == AV_CODEC_ID_NONE) return String();
  const AVCodec* codec = ff::avcodec_find_encoder(format->audio_codec);
  return codec ? String(codec->name) : String();
}

int AudioEncoderChannels(const String& Encoder, int Channels) {
  if (Encoder.empty() || Channels <= 0 || !ff::avcodec_find_encoder_by_name || !ff::avfilter_graph_alloc)
    return Channels;
  const AVCodec* codec = ff::avcodec_find_encoder_by_name(Encoder.c_str());
  if (!codec || codec->type != AVMEDIA_TYPE_AUDIO) return Channels;
  AVChannelLayout layout = EncoderChannelLayout(codec, Channels);
  const int given = layout.nb_channels > 0 ? layout.nb_channels : Channels;
  ff::av_channel_layout_uninit(&layout);
  return given;
}

double AudioBitRateTaken(const String& Encoder, int Channels, int SampleRate, double Kbps) {
  if (Encoder.empty() || Channels <= 0 || SampleRate <= 0 || !(Kbps > 0) || !ff::avcodec_find_encoder_by_name ||
      !ff::avcodec_open2)
    return Kbps;
  const AVCodec* codec = ff::avcodec_find_encoder_by_name(Encoder.c_str());
  if (!codec || codec->type != AVMEDIA_TYPE_AUDIO) return Kbps;
  const int rate = EncoderSampleRate(codec, SampleRate);
  static std::mutex lock;
  static std::map<std::tuple<String, int, int, double>, double> answers;
  const auto key = std::make_tuple(Encoder, Channels, rate, Kbps);
  {
    std::lock_guard<std::mutex> held(lock);
    if (const auto found = answers.find(key); found != answers.end()) return found->second;
  }
  const auto takes = [&](int64_t K) { return AudioEncoderTakes(codec, Channels, rate, K * 1000); };
  // The rate in bit/s that real sound is given when K kbit/s is asked: what
  // the frames state, else K; -1 where the encoder refuses K at its set-up or
  // on full-scale trial sound.
  static TTrialAnswers<int64_t> givenKept;
  const auto given = [&](int64_t K) -> int64_t {
    const TTrialKey key{codec, Channels, rate, K * 1000};
    if (const std::optional<int64_t> known = givenKept.Find(key)) return *known;
    AVCodecContext* ctx = OpenAudioEncoderKept(codec, Channels, rate, K * 1000);
    int64_t bps = -1;
    if (ctx) {
      std::fenv_t env;
      std::feholdexcept(&env);
      const TTrialFrames frames = EncodeTrialSound(ctx);
      std::fesetenv(&env);
      ff::avcodec_free_context(&ctx);
      bps = !frames.Encoded ? -1 : frames.Stated > 0 ? frames.Stated : K * 1000;
    }
    givenKept.Keep(key, bps);
    return bps;
  };
  const auto near = [](int64_t Bps, int64_t K) { return std::abs(Bps - K * 1000) <= 500; };
  double answer = Kbps;
  if (!AudioEncoderTakes(codec, Channels, rate, int64_t(std::llround(Kbps * 1000)))) {
    int64_t found = NearestTaken(Kbps, takes);
    // An encoder with a table of rates takes none between its entries, which
    // the bisection cannot see: a nearer entry of the usual steps of 8 kbit/s
    // is tried, the higher of two as near.
    std::vector<int64_t> steps;
    for (int64_t k = 8; k <= 640; k += 8) steps.push_back(k);
    std::stable_sort(steps.begin(), steps.end(), [&](int64_t a, int64_t b) {
      const double da = std::abs(double(a) - Kbps), db = std::abs(double(b) - Kbps);
      return da < db || (da == db && a > b);
    });
    for (const int64_t k : steps) {
      if (found > 0 && std::abs(double(k) - Kbps) >= std::abs(double(found) - Kbps)) break;
      if (takes(k)) {
        found = k;
        break;
      }
    }
    if (found > 0) answer = double(found);
  }
  const int64_t asked = std::llround(answer);
  int64_t bps = given(asked);
  if (bps < 0) {
    // Opened, but refused sound that real sound may be: the lowest step above
    // that holds any.
    for (int64_t k = (asked / 8 + 1) * 8; k <= 640 && bps < 0; k += 8)
      if ((bps = given(k)) >= 0) answer = double(k);
  } else if (bps < asked * 1000 - 500) {
    // An encoder that rounds to its table gives the lower of two as near: the
    // higher is asked for by name, as where the encoder refuses between them.
    const int64_t lower = std::llround(double(bps) / 1000.0), higher = 2 * asked - lower;
    if (near(given(higher), higher)) bps = higher * 1000;
  }
  // What its frames state, where the encoder gives other than it took.
  if (bps >= 0 && !near(bps, std::llround(answer))) answer = double(std::llround(double(bps) / 1000.0));
  std::lock_guard<std::mutex> held(lock);
  answers[key] = answer;
  return answer;
}
