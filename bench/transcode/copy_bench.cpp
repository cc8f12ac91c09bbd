// A copy conversion ("-c copy") of a file of many small packets, into
// Matroska: a 160x90, 50 pictures a second H.264 + AAC stereo clip of 18
// minutes (about 100,500 packets; made once by the engine, kept under the
// build folder), as an MP4 or as a Matroska file, three ways: through the
// conversion task alone ("engine"); through the task with the output's syncs
// skipped ("unsynced": the durable commit's syncs and the syncs while the file
// is written, a switch only benchmarks set); and through a bare
// read-rescale-write loop over the same libraries ("bare": av_read_frame,
// av_packet_rescale_ts, av_interleaved_write_frame). The outputs are read
// afterwards and must hold the same streams with the same number of packets
// and the same span of time. Each round runs the three sides once, each side
// first, second and third in turn; the program prints the minimum and median
// wall and processor time (getrusage of the whole process) of each side, of
// the per-round ratios to the bare loop, and the processor time each side
// spends per packet beyond the bare loop's. The difference between "engine"
// and "unsynced" is what the output's durability costs; "unsynced" against
// "bare" is the task's own work per packet.
//
// usage: bench_transcode_copy [rounds (default 9)] [engine | unsynced | bare | busy] [mp4 | mkv (default mp4)]
// With a side named, only that side runs, rounds times, and only its times
// are printed: for a profiler or an instruction counter, one side at a time.
// With "busy" the three sides run as above while a child process keeps the
// other cores busy (bench::TBusyMachine; a child, so that its time is not
// counted).

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/BenchMedia.h"
#include "bench/BenchUtil.h"
#include "media/FFLoad.h"
#include "media/FFLog.h"
#include "media/FFmpegOutputTarget.h"
#include "platform/os/Threads.h"
#include "tests/media_transcode/TranscodeTask.h"

namespace {

constexpr int ClipSeconds = 1080;

using bench::TTimes;

void Check(int Code, const char* What) {
  if (Code < 0) bench::Die(String(What) + " failed (" + std::to_string(Code) + ")");
}

// The clip as an MP4 (made by encoding) or as a Matroska file (made from the
// MP4 by a copy conversion of the engine's), kept under the build folder.
String Input(const String& Kind) {
  const String mp4 = bench::H264AacClip("copy-input-160x90-50fps",
                                        "testsrc2=size=160x90:rate=50:duration=" + std::to_string(ClipSeconds),
                                        ClipSeconds);
  if (Kind == "mp4") return mp4;
  const String mkv = (bench::DataFolder() / CachedFileName("copy-input.mkv", mp4 + " | -c copy")).string();
  if (std::filesystem::exists(mkv)) return mkv;
  const String part = mkv + ".part.mkv";
  TTask make;
  if (make.AddInput("", mp4) < 0 || make.SetOutput("-y -c copy", part) < 0) bench::Die("mkv: " + make.LastErrMsg());
  make.StartConvert(false);
  if (!make.Finished()) bench::Die("mkv: " + make.FatalMessage());
  std::filesystem::rename(part, mkv);
  return mkv;
}

void EngineRun(const String& In, const String& Out) {
  TTask task;
  if (task.AddInput("", In) < 0 || task.SetOutput("-y -c copy", Out) < 0)
    bench::Die("engine: " + task.LastErrMsg());
  task.StartConvert(false);
  if (!task.Finished()) bench::Die("engine: " + task.FatalMessage());
}

// The bare loop: every packet read, its times rescaled to the output stream's
// time base, and handed to the interleaving writer.
void BareRun(const String& In, const String& Out) {
  AVFormatContext* ic = nullptr;
  Check(ff::avformat_open_input(&ic, In.c_str(), nullptr, nullptr), "open");
  Check(ff::avformat_find_stream_info(ic, nullptr), "probe");
  AVFormatContext* oc = nullptr;
  Check(ff::avformat_alloc_output_context2(&oc, nullptr, nullptr, Out.c_str()), "muxer");
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream* out = ff::avformat_new_stream(oc, nullptr);
    Check(ff::avcodec_parameters_copy(out->codecpar, ic->streams[i]->codecpar), "parameters");
    out->codecpar->codec_tag = 0;
    out->time_base = ic->streams[i]->time_base;
  }
  Check(ff::avio_open2(&oc->pb, Out.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr), "create");
  Check(ff::avformat_write_header(oc, nullptr), "header");
  UniquePacket pkt(ff::av_packet_alloc());
  while (ff::av_read_frame(ic, pkt.get()) >= 0) {
    const int i = pkt->stream_index;
    ff::av_packet_rescale_ts(pkt.get(), ic->streams[i]->time_base, oc->streams[i]->time_base);
    pkt->pos = -1;
    Check(ff::av_interleaved_write_frame(oc, pkt.get()), "write");
  }
  Check(ff::av_write_trailer(oc), "trailer");
  ff::avio_closep(&oc->pb);
  ff::avformat_free_context(oc);
  ff::avformat_close_input(&ic);
}

// Per stream of a file, read without decoding: its kind, its packets and the
// span they cover (the first start to the last end, in seconds).
struct TStreamSummary {
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  int64_t Packets = 0;
  double Seconds = 0;
};

std::vector<TStreamSummary> Summarise(const String& File) {
  AVFormatContext* ic = nullptr;
  Check(ff::avformat_open_input(&ic, File.c_str(), nullptr, nullptr), "reopen");
  Check(ff::avformat_find_stream_info(ic, nullptr), "reprobe");
  std::vector<TStreamSummary> out(ic->nb_streams);
  std::vector<double> first(ic->nb_streams, INFINITY), last(ic->nb_streams, -INFINITY);
  for (unsigned i = 0; i < ic->nb_streams; ++i) out[i].Type = ic->streams[i]->codecpar->codec_type;
  UniquePacket pkt(ff::av_packet_alloc());
  while (ff::av_read_frame(ic, pkt.get()) >= 0) {
    const auto i = unsigned(pkt->stream_index);
    const double tb = av_q2d(ic->streams[i]->time_base);
    const int64_t at = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (at != AV_NOPTS_VALUE) {
      first[i] = std::min(first[i], double(at) * tb);
      last[i] = std::max(last[i], double(at + std::max<int64_t>(pkt->duration, 0)) * tb);
    }
    ++out[i].Packets;
    ff::av_packet_unref(pkt.get());
  }
  for (unsigned i = 0; i < ic->nb_streams; ++i) out[i].Seconds = out[i].Packets ? last[i] - first[i] : 0;
  ff::avformat_close_input(&ic);
  return out;
}

// Dies unless both outputs hold the same kinds of stream with the same number
// of packets and spans within 2 ms (Matroska's times are in milliseconds);
// answers the packets.
int64_t CompareOutputs(const String& Engine, const String& Bare) {
  const auto e = Summarise(Engine), b = Summarise(Bare);
  bool same = e.size() == b.size() && !e.empty();
  int64_t packets = 0;
  for (size_t i = 0; same && i < e.size(); ++i) {
    same = e[i].Type == b[i].Type && e[i].Packets == b[i].Packets && e[i].Packets > 0 &&
           std::fabs(e[i].Seconds - b[i].Seconds) <= 0.002;
    packets += e[i].Packets;
  }
  for (size_t i = 0; i < std::max(e.size(), b.size()); ++i) {
    const auto line = [](const char* who, const std::vector<TStreamSummary>& v, size_t k) {
      if (k < v.size())
        std::printf("  %-6s stream %zu: %s, %lld packets, %.3f s\n", who, k, ff::av_get_media_type_string(v[k].Type),
                    static_cast<long long>(v[k].Packets), v[k].Seconds);
    };
    line("engine", e, i);
    line("bare", b, i);
  }
  if (!same) bench::Die("the outputs differ");
  return packets;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const String side = argc > 2 ? argv[2] : "";
  const String kind = argc > 3 ? argv[3] : "mp4";
  const bool busy = side == "busy";
  if ((!side.empty() && !busy && side != "engine" && side != "unsynced" && side != "bare") ||
      (kind != "mp4" && kind != "mkv"))
    bench::Die("usage: bench_transcode_copy [rounds] [engine | unsynced | bare | busy] [mp4 | mkv]");
  InitMainThread();
  if (!FFLoader().Load(EncoderLibraries)) bench::Die("loading the libraries failed");
  GlobalLogger()->SetLogLevel(llError);
  const String input = Input(kind);
  const bench::TScratchFolder scratch("tarnwick-bench-copy");
  const String engineOut = (scratch.Path() / "engine.mkv").string(), bareOut = (scratch.Path() / "bare.mkv").string();
  const auto run = [&](const String& Which) {
    const String& out = Which == "bare" ? bareOut : engineOut;
    std::filesystem::remove(out);
    TOutputTarget::SkipSyncsToMeasure(Which == "unsynced");
    const TTimes t = bench::TimedWithCpu([&] {
      if (Which == "bare") BareRun(input, out);
      else EngineRun(input, out);
    });
    TOutputTarget::SkipSyncsToMeasure(false);
    return t;
  };

  if (!side.empty() && !busy) {
    bench::RunAlone(side + " alone, " + kind + " in", rounds, [&] { return run(side); });
    return 0;
  }

  // The other cores kept busy by threads of this process would count in its
  // processor time: they are a child process of their own.
  auto loader = std::make_unique<bench::TBusyChild>(busy);
  bench::PrintLoad("before");
  const char* sides[] = {"engine", "unsynced", "bare"};
  std::vector<double> wall[3], cpu[3], wallRatio[2], cpuRatio[2], extraCpu[2];
  int64_t packets = 0;
  for (int i = 0; i < rounds; ++i) {
    // Each side goes first, second and third in turn.
    TTimes t[3];
    for (int k = 0; k < 3; ++k) {
      const int s = (i + k) % 3;
      t[s] = run(sides[s]);
    }
    // The two task sides write the same file: the later one's is there.
    if (i == 0) packets = CompareOutputs(engineOut, bareOut);
    for (int s = 0; s < 3; ++s) {
      wall[s].push_back(t[s].Wall);
      cpu[s].push_back(t[s].Cpu);
    }
    for (int s = 0; s < 2; ++s) {
      wallRatio[s].push_back(t[s].Wall / t[2].Wall);
      cpuRatio[s].push_back(t[s].Cpu / t[2].Cpu);
      extraCpu[s].push_back((t[s].Cpu - t[2].Cpu) / double(packets) * 1e6);
    }
  }
  bench::PrintLoad("after");
  loader.reset();
  std::printf("160x90 50 fps H.264 + AAC %s, %d s, %lld packets -> -c copy mkv; %d rounds, %s\n", kind.c_str(),
              ClipSeconds, static_cast<long long>(packets), rounds, busy ? "the other cores busy" : "as the machine is");
  bench::PrintSpread("task wall", wall[0], " s");
  bench::PrintSpread("task unsynced wall", wall[1], " s");
  bench::PrintSpread("bare loop wall", wall[2], " s");
  bench::PrintSpread("task cpu", cpu[0], " s");
  bench::PrintSpread("task unsynced cpu", cpu[1], " s");
  bench::PrintSpread("bare loop cpu", cpu[2], " s");
  bench::PrintSpread("ratio wall task / bare", wallRatio[0]);
  bench::PrintSpread("ratio wall unsynced / bare", wallRatio[1]);
  bench::PrintSpread("ratio cpu task / bare", cpuRatio[0]);
  bench::PrintSpread("ratio cpu unsynced / bare", cpuRatio[1]);
  bench::PrintSpread("cpu a packet task - bare", extraCpu[0], " us");
  bench::PrintSpread("cpu a packet unsynced - bare", extraCpu[1], " us");
  return 0;
}
