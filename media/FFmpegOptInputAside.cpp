// Inputs of a waiting task: set aside as a summary, opened again when the
// task runs.
// The library fields copied here were checked against FFmpeg 5.1 (avcodec 59, avformat 59): a
// later version may add fields that must be copied too.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "media/FFLog.h"
#include "media/FFmpegOptOpen.h"

namespace {

// What probing and reading take from the context besides the options the
// open applies again: a handler of the probe event may have changed them.
void CopyReadingSettings(AVFormatContext* To, const AVFormatContext* From) {
  To->flags = From->flags;
  To->probesize = From->probesize;
  To->max_analyze_duration = From->max_analyze_duration;
  To->fps_probe_size = From->fps_probe_size;
  To->max_ts_probe = From->max_ts_probe;
  To->max_probe_packets = From->max_probe_packets;
  To->skip_estimate_duration_from_pts = From->skip_estimate_duration_from_pts;
  To->error_recognition = From->error_recognition;
  To->use_wallclock_as_timestamps = From->use_wallclock_as_timestamps;
  To->correct_ts_overflow = From->correct_ts_overflow;
  To->max_delay = From->max_delay;
  To->max_index_size = From->max_index_size;
  To->max_picture_buffer = From->max_picture_buffer;
  To->seek2any = From->seek2any;
  To->strict_std_compliance = From->strict_std_compliance;
}

bool CopyStream(AVFormatContext* Summary, const AVStream* From) {
  AVStream* st = ff::avformat_new_stream(Summary, nullptr);
  if (!st || ff::avcodec_parameters_copy(st->codecpar, From->codecpar) < 0) return false;
  st->id = From->id;
  st->time_base = From->time_base;
  st->start_time = From->start_time;
  st->duration = From->duration;
  st->nb_frames = From->nb_frames;
  st->disposition = From->disposition;
  st->discard = From->discard;
  st->sample_aspect_ratio = From->sample_aspect_ratio;
  st->avg_frame_rate = From->avg_frame_rate;
  st->r_frame_rate = From->r_frame_rate;
  st->event_flags = From->event_flags;
  st->pts_wrap_bits = From->pts_wrap_bits;
  if (ff::av_dict_copy(&st->metadata, From->metadata, 0) < 0) return false;
  if (From->attached_pic.size > 0 && ff::av_packet_ref(&st->attached_pic, &From->attached_pic) < 0) return false;
  for (int i = 0; i < From->nb_side_data; ++i) {
    const AVPacketSideData& sd = From->side_data[i];
    uint8_t* data = ff::av_stream_new_side_data(st, sd.type, sd.size);
    if (!data) return false;
    std::memcpy(data, sd.data, sd.size);
  }
  return true;
}

bool CopyProgram(AVFormatContext* Summary, const AVProgram* From) {
  AVProgram* p = ff::av_new_program(Summary, From->id);
  if (!p) return false;
  p->flags = From->flags;
  p->discard = From->discard;
  p->program_num = From->program_num;
  p->pmt_pid = From->pmt_pid;
  p->pcr_pid = From->pcr_pid;
  p->pmt_version = From->pmt_version;
  p->start_time = From->start_time;
  p->end_time = From->end_time;
  if (ff::av_dict_copy(&p->metadata, From->metadata, 0) < 0) return false;
  for (unsigned k = 0; k < From->nb_stream_indexes; ++k)
    ff::av_program_add_stream_index(Summary, From->id, From->stream_index[k]);
  return p->nb_stream_indexes == From->nb_stream_indexes;
}

// The chapters are the context's to free: each one and the array.
bool CopyChapters(AVFormatContext* Summary, const AVFormatContext* From) {
  if (!From->nb_chapters) return true;
  Summary->chapters = static_cast<AVChapter**>(ff::av_mallocz(From->nb_chapters * sizeof(AVChapter*)));
  if (!Summary->chapters) return false;
  for (unsigned i = 0; i < From->nb_chapters; ++i) {
    auto* c = static_cast<AVChapter*>(ff::av_mallocz(sizeof(AVChapter)));
    if (!c) return false;
    Summary->chapters[Summary->nb_chapters++] = c;
    const AVChapter* from = From->chapters[i];
    c->id = from->id;
    c->time_base = from->time_base;
    c->start = from->start;
    c->end = from->end;
    if (ff::av_dict_copy(&c->metadata, from->metadata, 0) < 0) return false;
  }
  return true;
}

// What the set-up of a task and an inspecting decoder read of an opened
// input, without its demuxer state and I/O; nullptr when memory runs out.
UniqueInputFormat Summarise(const AVFormatContext* ic) {
  UniqueInputFormat summary(ff::avformat_alloc_context());
  if (!summary) return nullptr;
  AVFormatContext* s = summary.get();
  // Marked first: from here the owner only frees it, never closes a demuxer.
  s->opaque = const_cast<char*>(&InputSummaryMark);
  s->iformat = ic->iformat;
  s->url = ff::av_strdup(ic->url ? ic->url : "");
  if (!s->url) return nullptr;
  CopyReadingSettings(s, ic);
  s->ctx_flags = ic->ctx_flags;
  s->start_time = ic->start_time;
  s->duration = ic->duration;
  s->bit_rate = ic->bit_rate;
  s->start_time_realtime = ic->start_time_realtime;
  s->duration_estimation_method = ic->duration_estimation_method;
  s->event_flags = ic->event_flags;
  s->max_streams = std::max<int>(s->max_streams, int(ic->nb_streams));
  if (ff::av_dict_copy(&s->metadata, ic->metadata, 0) < 0) return nullptr;
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (!CopyStream(s, ic->streams[i])) return nullptr;
  for (unsigned i = 0; i < ic->nb_programs; ++i)
    if (!CopyProgram(s, ic->programs[i])) return nullptr;
  if (!CopyChapters(s, ic)) return nullptr;
  return summary;
}

// Whether the reopened input has the streams its summary describes: the
// task's streams were set up for those.
bool SameStreams(const AVFormatContext* Summary, const AVFormatContext* ic) {
  if (Summary->nb_streams != ic->nb_streams) return false;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* a = Summary->streams[i];
    const AVStream* b = ic->streams[i];
    const AVCodecParameters* pa = a->codecpar;
    const AVCodecParameters* pb = b->codecpar;
    if (pa->codec_type != pb->codec_type || pa->codec_id != pb->codec_id ||
        av_cmp_q(a->time_base, b->time_base) != 0 || pa->width != pb->width || pa->height != pb->height ||
        pa->sample_rate != pb->sample_rate || pa->ch_layout.nb_channels != pb->ch_layout.nb_channels)
      return false;
  }
  return true;
}

bool SameFile(const TInputReopen& r, const struct stat& st) {
  return st.st_dev == r.dev && st.st_ino == r.ino && st.st_size == r.size && st.st_mtim.tv_sec == r.mtime.tv_sec &&
         st.st_mtim.tv_nsec == r.mtime.tv_nsec;
}

int Changed(TCustomFFmpegOpt& Task, const TInputReopen& r) {
  Task.FLastErrMsg = Format("The input file \"%s\" changed after its task was queued.", {r.FileName});
  GlobalLogger()->Log(&Task, llFatal, Task.FLastErrMsg);
  return AVERROR(EINVAL);
}

int ReopenInputFile(TCustomFFmpegOpt& Task, TInputFile& f) {
  const TInputReopen& r = *f.reopen;
  AVFormatContext* summary = f.ctx.get();
  // The file checked is the file opened and read: its name may name another
  // file a moment after the check.
  struct stat now {};
  TOwnedDescriptor file(OpenRegularFile(r.Path, now));
  if (file.get() < 0 && errno != 0) {
    const int code = AVERROR(errno);
    Task.FLastErrMsg = ErrorCodeToText(r.FileName, code);
    GlobalLogger()->Log(&Task, llFatal, Task.FLastErrMsg);
    return code;
  }
  if (file.get() < 0 || !SameFile(r, now)) return Changed(Task, r);
  if (Task.FOnWaitingInputChecked) Task.FOnWaitingInputChecked(r.FileName);
  TAVDict options = r.format_opts;
  UniqueInputFormat ic;
  int err = OpenDemuxer(Task, r, nullptr, options, ic, file.get());
  if (err < 0) return err;
  file.reset();
  CopyReadingSettings(ic.get(), summary);
  err = ProbeInputStreams(Task, ic.get(), r.codec_opts.Get(), r.FileName);
  if (err < 0) return err;
  // A probe cut short by a stop may have found less than the summary holds.
  if (Task.FBroken.load()) return AVERROR_EXIT;
  if (!SameStreams(summary, ic.get())) return Changed(Task, r);
  if (r.seek_timestamp != AV_NOPTS_VALUE) (void)SeekInputStart(Task, ic.get(), r.seek_timestamp, r.FileName);
  // The set-up chose what to read and may have retagged a stream: the
  // demuxer's streams take that over, and the task's streams point at them.
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVStream* st = ic->streams[i];
    st->discard = summary->streams[i]->discard;
    if (ff::avcodec_parameters_copy(st->codecpar, summary->streams[i]->codecpar) < 0) {
      Task.FLastErrMsg = ErrorCodeToText(r.FileName, AVERROR(ENOMEM));
      return AVERROR(ENOMEM);
    }
  }
  for (unsigned i = 0; i < ic->nb_streams; ++i) Task.Finput_streams[size_t(f.ist_index) + i]->st = ic->streams[i];
  f.summary = std::move(f.ctx);
  f.ctx = std::move(ic);
  return 0;
}

// A codec context made for its codec holds the codec's private state from
// its allocation on (the largest part of a waiting task for some decoders
// and encoders). A waiting task keeps the context's fields, which its set-up
// reads, and lets that state go: opening the codec makes it again from the
// codec's defaults and the stream's codec options, which are applied only
// then.
void ReleaseCodecState(AVCodecContext* Ctx) {
  if (!Ctx || !Ctx->priv_data || ff::avcodec_is_open(Ctx)) return;
  if (Ctx->codec && Ctx->codec->priv_class) ff::av_opt_free(Ctx->priv_data);
  ff::av_freep(&Ctx->priv_data);
}

}  // namespace

void SetInputAside(TCustomFFmpegOpt& Task, int FileIndex) {
  if (FileIndex < 0 || FileIndex >= int(Task.Finput_files.size())) return;
  TInputFile& f = *Task.Finput_files[size_t(FileIndex)];
  for (size_t i = size_t(f.ist_index); i < Task.Finput_streams.size(); ++i)
    if (Task.Finput_streams[i]->file_index == FileIndex) ReleaseCodecState(Task.Finput_streams[i]->dec_ctx.get());
  if (!f.reopen || !f.ctx || IsInputSummary(f.ctx.get())) return;
  UniqueInputFormat summary = Summarise(f.ctx.get());
  if (!summary) return;  // it stays open: a waiting task that holds its file still runs
  for (unsigned i = 0; i < summary->nb_streams; ++i)
    Task.Finput_streams[size_t(f.ist_index) + i]->st = summary->streams[i];
  f.ctx = std::move(summary);
}

void SetOutputAside(TCustomFFmpegOpt& Task, int FileIndex) {
  for (const auto& ost : Task.Foutput_streams)
    if (ost && ost->file_index == FileIndex) ReleaseCodecState(ost->enc_ctx.get());
}

int ReopenInputFiles(TCustomFFmpegOpt& Task) {
  for (auto& f : Task.Finput_files) {
    if (!f || !f->reopen || !IsInputSummary(f->ctx.get())) continue;
    const int err = Task.FBroken.load() ? AVERROR_EXIT : ReopenInputFile(Task, *f);
    if (err < 0) return Task.FBroken.load() ? AVERROR_EXIT : err;
  }
  return 0;
}
