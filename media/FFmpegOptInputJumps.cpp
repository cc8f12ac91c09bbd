// Whether an input's times jump as it plays: a file of a format whose times
// may jump is looked at through a demuxer of its own before its cut's seek
// is checked (SeekBeforeUsedStreams).
// Design: docs/media-engine.md §8.2.

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "media/FFmpegOptOpen.h"
#include "media/OwnedDescriptor.h"

namespace {

// How many places of a file whose times may jump are looked at, evenly
// spread over its bytes, to learn whether its times run in order; a span
// between two of them whose times lie further apart than a jump, or nearer
// than its bytes tell by more than a jump back, is looked into by halves
// down to this many bytes, which are read whole.
constexpr int JumpSamples = 32;
constexpr int64_t JumpScanBytes = 256 * 1024;

// The times of a stream's packets (decoding, else presentation) that a file
// sought by its packets' times may hold out of order: a recording joined
// from two, whose second part's clock restarts or jumps. The file's seek by
// time then lands where its clock, not its playing, is at the time, and the
// cut must read the file from its start (see SeekBeforeUsedStreams). A jump
// is what moves the file's timeline as it plays: ahead by more than
// Threshold (-dts_delta_threshold), back by more than a tenth of a second.
// The file is looked at through a demuxer of its own (ic): seeks by bytes
// leave in a demuxer what it learnt of the file (its index of key pictures,
// which a later seek by time trusts), and the task's demuxer must not learn
// from places where a packet was read from its middle.
class TJumpSearch {
 public:
  TJumpSearch(TCustomFFmpegOpt& Task, AVFormatContext* ic, int StreamId, int64_t Threshold)
      : FTask(Task), Fic(ic), FId(StreamId), FThreshold(Threshold), Fpkt(ff::av_packet_alloc()) {}

  // Whether the times jump back or ahead between two of the stream's
  // packets, as far as the places looked at tell.
  bool Jumps() {
    const int64_t size = Fic->pb ? ff::avio_size(Fic->pb) : -1;
    if (!Fpkt || size <= 0) return false;
    std::vector<std::pair<int64_t, int64_t>> at;  // place, time
    for (int k = 0; k < JumpSamples; ++k)
      if (const auto t = TimeAt(size * k / JumpSamples)) at.push_back(*t);
    for (size_t k = 1; k < at.size(); ++k) {
      if (at[k].second < at[k - 1].second - Back) return true;
      if (at[k].second - at[k - 1].second > FThreshold && JumpsWithin(at[k - 1], at[k])) return true;
    }
    // A jump back by less than the places lie apart in time leaves the span
    // that holds it shorter than its bytes tell, at the file's usual time per
    // byte (the middle one of the spans'), by about the jump.
    std::vector<double> rates;
    for (size_t k = 1; k < at.size(); ++k)
      if (at[k].first > at[k - 1].first && at[k].second > at[k - 1].second)
        rates.push_back(double(at[k].second - at[k - 1].second) / double(at[k].first - at[k - 1].first));
    if (rates.empty()) return false;
    std::nth_element(rates.begin(), rates.begin() + ptrdiff_t(rates.size() / 2), rates.end());
    const double rate = rates[rates.size() / 2];
    for (size_t k = 1; k < at.size(); ++k)
      if (Shortfall(at[k - 1], at[k], rate) > Back && GoesBackWithin(at[k - 1], at[k], rate)) return true;
    return false;
  }

 private:
  static constexpr int64_t Back = AV_TIME_BASE / 10;

  // The packet just read, if it is of the stream and timed: its time (AV_TIME_BASE).
  std::optional<int64_t> Timed() const {
    const int i = Fpkt->stream_index;
    const int64_t t = Fpkt->dts != AV_NOPTS_VALUE ? Fpkt->dts : Fpkt->pts;
    if (i < 0 || unsigned(i) >= Fic->nb_streams || Fic->streams[i]->id != FId || t == AV_NOPTS_VALUE)
      return std::nullopt;
    return ff::av_rescale_q(t, Fic->streams[i]->time_base, AV_TIME_BASE_Q);
  }

  // The place and time of the stream's first timed packet at or after byte Pos.
  std::optional<std::pair<int64_t, int64_t>> TimeAt(int64_t Pos) {
    FTask.StampRead();
    if (ff::avformat_seek_file(Fic, -1, Pos, Pos, Pos, AVSEEK_FLAG_BYTE) < 0) return std::nullopt;
    for (int n = 0; n < ReadBound && ff::av_read_frame(Fic, Fpkt.get()) >= 0; ++n) {
      const std::optional<int64_t> t = Timed();
      const int64_t pos = std::max<int64_t>(Fpkt->pos, Pos);
      ff::av_packet_unref(Fpkt.get());
      if (t) return std::make_pair(pos, *t);
    }
    return std::nullopt;
  }

  // How much less time than Rate (time per byte) tells lies between places A and B.
  static double Shortfall(std::pair<int64_t, int64_t> A, std::pair<int64_t, int64_t> B, double Rate) {
    return Rate * double(B.first - A.first) - double(B.second - A.second);
  }

  // Whether the times jump between places A and B, whose times lie further
  // apart than the threshold: the half whose times lie further apart holds
  // a jump if either does.
  bool JumpsWithin(std::pair<int64_t, int64_t> A, std::pair<int64_t, int64_t> B) {
    const auto span = [](auto X, auto Y) { return Y.second - X.second; };
    return JumpsByHalves(A, B, span, FThreshold);
  }

  // Whether the times go back between places A and B, whose times lie
  // nearer than Rate tells by more than a jump back: the half that falls
  // shorter of its bytes' time holds it if either does.
  bool GoesBackWithin(std::pair<int64_t, int64_t> A, std::pair<int64_t, int64_t> B, double Rate) {
    const auto shortfall = [Rate](auto X, auto Y) { return Shortfall(X, Y, Rate); };
    return JumpsByHalves(A, B, shortfall, std::nullopt);
  }

  // Whether the times jump between places A and B, looked into by halves:
  // a middle place whose time lies back of an end's by more than a jump back
  // holds one; else the half whose Score(from, to) is the greater (the first
  // on a tie) is looked into, while its Score stays above Floor, if given.
  // The last JumpScanBytes are read packet by packet.
  template <class ScoreFn>
  bool JumpsByHalves(std::pair<int64_t, int64_t> A, std::pair<int64_t, int64_t> B, ScoreFn&& Score,
                     std::optional<int64_t> Floor) {
    while (B.first - A.first > JumpScanBytes) {
      const auto mid = TimeAt(A.first + (B.first - A.first) / 2);
      if (!mid || mid->first >= B.first) break;
      if (mid->second < A.second - Back || B.second < mid->second - Back) return true;
      (Score(A, *mid) >= Score(*mid, B) ? B : A) = *mid;
      if (Floor && Score(A, B) <= *Floor) return false;
    }
    return JumpsAcross(A, B);
  }

  // Whether the times jump between two packets from place A up to place B,
  // read packet by packet.
  bool JumpsAcross(std::pair<int64_t, int64_t> A, std::pair<int64_t, int64_t> B) {
    FTask.StampRead();
    if (ff::avformat_seek_file(Fic, -1, A.first, A.first, A.first, AVSEEK_FLAG_BYTE) < 0) return false;
    std::optional<int64_t> last;
    while (ff::av_read_frame(Fic, Fpkt.get()) >= 0) {
      const std::optional<int64_t> t = Timed();
      const int64_t pos = Fpkt->pos;
      ff::av_packet_unref(Fpkt.get());
      if (!t) continue;
      if (last && (*t - *last > FThreshold || *t < *last - Back)) return true;
      last = t;
      if (pos >= B.first) break;
    }
    return false;
  }

  TCustomFFmpegOpt& FTask;
  AVFormatContext* Fic;
  int FId;
  int64_t FThreshold;
  UniquePacket Fpkt;
};

}  // namespace

bool TimesJump(TCustomFFmpegOpt& Task, TInputFile& f) {
  AVFormatContext* ic = f.ctx.get();
  if (!(ic->iformat->flags & AVFMT_TS_DISCONT) || Task.Fcopy_ts || Task.FJoinMode || !f.reopen) return false;
  int stream = -1;
  for (const AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO})
    for (unsigned i = 0; i < ic->nb_streams && stream < 0; ++i)
      if (!Task.Finput_streams[size_t(f.ist_index) + i]->discard &&
          ic->streams[i]->codecpar->codec_type == type &&
          !(ic->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        stream = int(i);
  if (stream < 0) return false;
  struct stat st {};
  TOwnedDescriptor file(OpenRegularFile(f.reopen->Path, st));
  if (file.get() < 0 || st.st_dev != f.reopen->dev || st.st_ino != f.reopen->ino) return false;
  AVFormatContext* raw = ff::avformat_alloc_context();
  if (!raw) return false;
  raw->interrupt_callback = Task.FReadCallback;
  const String name = "/proc/self/fd/" + IntToStr(file.get());
  Task.StampRead();
  if (ff::avformat_open_input(&raw, name.c_str(), ic->iformat, nullptr) < 0)
    return false;  // the library freed it
  UniqueInputFormat look(raw);
  const int64_t threshold = int64_t(double(Task.Fdts_delta_threshold) * AV_TIME_BASE);
  return TJumpSearch(Task, look.get(), ic->streams[stream]->id, threshold).Jumps();
}
