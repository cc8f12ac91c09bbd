// Join mode at run time: when one input ends, its decoders are drained and
// closed, the picture encoders flushed and opened afresh (a flushed encoder
// stays at its end, and a context cannot be opened twice), and the next
// input's timestamps continue where the finished segment ended. The sound
// encoders stay open: the joined sound is one stream, whose packets are
// whole frames up to its end (FlushEncoders, QueueJoinSound).
// The library fields copied here were checked against FFmpeg 5.1 (avcodec 59, avformat 59): a
// later version may add fields that must be copied too.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/FFLog.h"
#include "media/FFmpeg.h"
#include "media/FFmpegOptFilters.h"
#include "media/FFmpegOptOpen.h"
#include "media/FFmpegTimestamps.h"
#include "media/UnicodeProtocol.h"

using namespace fftime;

namespace {

// The settings a fresh encoder context is built from.
void CopyEncoderSettings(AVCodecContext* d, const AVCodecContext* s) {
  d->codec_type = s->codec_type;
  d->codec_id = s->codec_id;
  d->codec_tag = s->codec_tag;
  d->bit_rate = s->bit_rate;
  d->bit_rate_tolerance = s->bit_rate_tolerance;
  d->global_quality = s->global_quality;
  d->compression_level = s->compression_level;
  d->flags = s->flags;
  d->flags2 = s->flags2;
  d->time_base = s->time_base;
  d->framerate = s->framerate;
  d->width = s->width;
  d->height = s->height;
  d->gop_size = s->gop_size;
  d->pix_fmt = s->pix_fmt;
  d->max_b_frames = s->max_b_frames;
  d->sample_aspect_ratio = s->sample_aspect_ratio;
  d->sample_rate = s->sample_rate;
  d->sample_fmt = s->sample_fmt;
  ff::av_channel_layout_uninit(&d->ch_layout);
  ff::av_channel_layout_copy(&d->ch_layout, &s->ch_layout);
  d->qmin = s->qmin;
  d->qmax = s->qmax;
  d->rc_max_rate = s->rc_max_rate;
  d->rc_min_rate = s->rc_min_rate;
  d->rc_buffer_size = s->rc_buffer_size;
  d->strict_std_compliance = s->strict_std_compliance;
  d->bits_per_raw_sample = s->bits_per_raw_sample;
  d->chroma_sample_location = s->chroma_sample_location;
  d->field_order = s->field_order;
  d->color_range = s->color_range;
  d->color_primaries = s->color_primaries;
  d->color_trc = s->color_trc;
  d->colorspace = s->colorspace;
  d->thread_count = s->thread_count;
  d->profile = s->profile;
  d->level = s->level;
}

}  // namespace

void TCustomFFmpeg::SaveEncoderSnapshot(TOutputStream* ost) {
  size_t index = 0;
  while (index < Foutput_streams.size() && Foutput_streams[index].get() != ost) ++index;
  if (FEncoderSnapshots.size() <= index) FEncoderSnapshots.resize(index + 1);
  UniqueCodecContext snap(ff::avcodec_alloc_context3(ost->enc));
  if (!snap) FatalError("Error allocating the encoding context.");
  CopyEncoderSettings(snap.get(), ost->enc_ctx.get());
  FEncoderSnapshots[index] = std::move(snap);
}

void TCustomFFmpeg::ReopenJoinEncoders() {
  const int n = std::min<int>(Fnb_output_streams_join, int(Foutput_streams.size()));
  for (int i = 0; i < n; ++i) {
    TOutputStream* ost = Foutput_streams[i].get();
    // The sound goes on in its open encoder (QueueJoinSound).
    if (!ost->encoding_needed || ost->enc->type == AVMEDIA_TYPE_AUDIO) continue;
    RemoveCodecItem(FEncoderList, ost);
    UniqueCodecContext ctx(ff::avcodec_alloc_context3(ost->enc));
    if (!ctx || size_t(i) >= FEncoderSnapshots.size() || !FEncoderSnapshots[i])
      FatalError("Error allocating the encoding context.");
    CopyEncoderSettings(ctx.get(), FEncoderSnapshots[i].get());
    ctx->codec_id = ost->codec_id_bak;
    ctx->max_b_frames = ost->max_b_frames;
    ctx->sample_aspect_ratio = ff::av_d2q(av_q2d(ost->st->sample_aspect_ratio), 255);
    ost->opts_bak = ost->encoder_opts.Clone();
    if (std::strcmp(ost->enc->name, "mjpeg") == 0) ff::av_dict_set(ost->encoder_opts.Ref(), "threads", "1", 0);
    if (!ost->encoder_opts.Value("threads")) ff::av_dict_set(ost->encoder_opts.Ref(), "threads", "auto", 0);
    const int ret = ff::avcodec_open2(ctx.get(), ost->enc, ost->encoder_opts.Ref());
    if (ret < 0) {
      if (ret == AVERROR_EXPERIMENTAL) AbortCodecExperimental();
      FatalErrorFmt("Error while opening encoder for output stream #%d:%d (%s) - maybe incorrect parameters such as "
                    "bit_rate, rate, width or height. Please check error log message(reported by FFLogger) to find "
                    "out more detail information.",
                    {ost->file_index, ost->index, MediaTypeText(ctx->codec_type)});
    }
    // Every join copy shares the holder and sees the new encoder.
    ost->enc_ctx.reset(ctx.release());
    AddCodecItem(FEncoderList, ost);
    ost->encoder_opts = std::move(ost->opts_bak);
    ost->opts_bak = TAVDict();
  }
  for (int i = Fost_from_idx; i <= Fost_to_idx; ++i) {
    TOutputStream* ost = Foutput_streams[i].get();
    if (!ost->encoding_needed) continue;
    ost->is_avcodec_opened = 1;
    if (ost->enc->type == AVMEDIA_TYPE_AUDIO && !(ost->enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) &&
        ost->filter && ost->filter->filter)
      ff::av_buffersink_set_frame_size(ost->filter->filter, unsigned(ost->enc_ctx->frame_size));
  }
}

// Where a joined input's segment starts on its time line: at its cut's start,
// or earlier at the key picture a copied picture stream of its starts with
// (TInputStream::copy_start), so that the pictures leading up to the cut are
// shown in their own time, as the segment's first.
int64_t TCustomFFmpeg::SegmentStart(const TInputFile& f) const {
  int64_t start = f.cut_start;
  for (int i = 0; i < f.nb_streams; ++i) {
    const TInputStream* ist = Finput_streams[size_t(f.ist_index + i)].get();
    if (ist->discard || !ist->copied || !ist->copy_start) continue;
    const int64_t key = ist->copy_start->pts != AV_NOPTS_VALUE ? ist->copy_start->pts : ist->copy_start->dts;
    if (key == AV_NOPTS_VALUE) continue;
    // Moved as its packets' times are: the input's offset, then -itsscale.
    const double moved = double(ff::av_rescale_q(key, ist->st->time_base, MicroTB) + f.ts_offset) * ist->ts_scale;
    start = std::min(start, int64_t(std::llround(moved)));
  }
  return start;
}

int64_t TCustomFFmpeg::SegmentEnd(int FileIndex) const {
  const TInputFile& f = *Finput_files[size_t(FileIndex)];
  const int64_t start = f.segment_start != AV_NOPTS_VALUE ? f.segment_start : f.cut_start;
  if (f.segment_end == AV_NOPTS_VALUE) return start;
  int64_t end = f.segment_end;
  // A sound packet's length may hold its encoder's padding past the sound:
  // the file's own length, where its times state it, bounds the segment.
  const AVFormatContext* ic = f.ctx.get();
  bool scaled = false;
  for (int i = 0; i < f.nb_streams; ++i) scaled = scaled || Finput_streams[size_t(f.ist_index + i)]->ts_scale != 1.0;
  const bool stated = ic && ic->duration > 0 && ic->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
  if (stated && !scaled && f.duration == 0)  // no pass of -stream_loop ended yet
    end = std::min(end, (ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0) + ic->duration + f.ts_offset);
  return std::max(start, end);
}

bool TCustomFFmpeg::JoinGoesOn(int FileIndex) const {
  if (!FJoinMode || FileIndex + 1 >= int(Finput_files.size())) return false;
  // The next segment's record of the output holds its cut as given: -shortest
  // shortens only the record of a segment whose streams ran.
  const size_t first = size_t(Fnb_output_streams_join) * size_t(FileIndex + 1);
  if (first >= Foutput_streams.size()) return false;
  const TOutputFile& of = *Foutput_files[size_t(Foutput_streams[first]->file_index)];
  if (of.recording_time == INT64_MAX) return true;
  const int64_t start = of.start_time == AV_NOPTS_VALUE ? 0 : of.start_time;
  return SegmentEnd(FileIndex) < start + of.recording_time;
}

bool TCustomFFmpeg::CutStartsPastEnd(const TInputFile& f) {
  const AVFormatContext* ic = f.ctx.get();
  return ic && f.start_time != AV_NOPTS_VALUE && f.start_time > 0 && ic->duration > 0 &&
         f.start_time >= ic->duration;
}

String TCustomFFmpeg::StartPastEndText(const TInputFile& f, int64_t Start) {
  return Format("the start time %s lies past the end of %s (%s)",
                {DurationToText(Start), FromLibraryFileName(f.ctx->url), DurationToText(f.ctx->duration)});
}

// A later joined input's segment starts where the one before ends: the part
// of it a negative -itsoffset moves before that start is taken out, as an
// input cut (-ss) of that length takes it, rather than laid over the segment
// before. The first input keeps it before the output's 0, as a lone input does.
void TCustomFFmpeg::CutLaterJoinedOffsets() {
  if (!FJoinMode) return;
  for (size_t i = 1; i < Finput_files.size(); ++i) {
    TInputFile& f = *Finput_files[i];
    if (!f.ctx || f.input_ts_offset >= 0) continue;
    const int64_t lead = -f.input_ts_offset;
    f.input_ts_offset = 0;
    f.offset_cut = lead;
    f.start_time = (f.start_time == AV_NOPTS_VALUE ? 0 : f.start_time) + lead;
    f.cut_timestamp += lead;
    if (f.recording_time != INT64_MAX) f.recording_time = std::max<int64_t>(0, f.recording_time - lead);
    f.offset_took_all = f.recording_time == 0 || CutStartsPastEnd(f);
    if (f.offset_took_all) continue;  // not read
    const String name = FromLibraryFileName(f.ctx->url);
    f.cut_seek = f.cut_timestamp;
    f.cut_sought = SeekInputStart(*this, f.ctx.get(), f.cut_timestamp, name);
    if (f.reopen) f.reopen->seek_timestamp = f.cut_sought ? f.cut_timestamp : AV_NOPTS_VALUE;
    GlobalLogger()->Log(this, llInfo,
                        Format("%s: its -itsoffset -%s takes that much off its start in the join",
                               {name, DurationToText(lead)}));
  }
}

void TCustomFFmpeg::PassOverEmptySegment(int FileIndex) {
  const TInputFile& f = *Finput_files[size_t(FileIndex)];
  if (!CutStartsPastEnd(f) && !f.offset_took_all) return;
  const String name = FromLibraryFileName(f.ctx->url);
  NoteWarning("Nothing was converted from " + name + ": " +
              (f.offset_took_all
                   ? Format("its -itsoffset -%s leaves none of it after the start of its part of the join",
                            {DurationToText(f.offset_cut)})
                   : StartPastEndText(f, f.start_time)));
  for (int i = Fost_from_idx; i <= Fost_to_idx; ++i) Foutput_streams[size_t(i)]->finished = 3;
  if (JoinGoesOn(FileIndex)) JoinSwitchOver(FileIndex);
}

double TCustomFFmpeg::SeamLead(TOutputStream& Ost, double SyncOpts) const {
  if (FJoinMode && Ost.segment_first_frame > 0 && Ost.frame_number == Ost.segment_first_frame) {
    const double past = SyncOpts - double(Ost.sync_opts);
    Ost.seam_lead = past > 0 && past < 1.1 ? past : 0;
  }
  return Ost.seam_lead;
}

bool TCustomFFmpeg::OverlapsSegmentBefore(const TOutputStream& Ost, const AVPacket& Pkt) const {
  return FJoinMode && Ost.file_index > 0 && Ost.CopiedNone() && Ost.st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
         Pkt.dts != AV_NOPTS_VALUE && Ost.last_mux_dts != AV_NOPTS_VALUE && Pkt.dts <= Ost.last_mux_dts;
}

int TCustomFFmpeg::JoinSwitchOver(int FileIndex) {
  auto streamsOfFile = [&](auto&& Body) {
    for (auto& ist : Finput_streams)
      if (ist->file_index == FileIndex) Body(ist.get());
  };
  streamsOfFile([&](TInputStream* ist) {
    if (!ist->decoding_needed || ist->decoder_flushed) return;
    ist->decoder_flushed = 1;
    // One frame per call: until the decoder is empty and the filters saw the end.
    while (ProcessInputPacket(ist, nullptr, 0) > 0) ReapFilters(false);
    ff::avcodec_flush_buffers(ist->dec_ctx.get());
    FDrainSent.erase(ist);
  });
  ReapFilters(true);
  streamsOfFile([&](TInputStream* ist) {
    if (!ist->decoding_needed || ist->decoder_closed) return;
    ist->decoder_closed = 1;
    ff::avcodec_close(ist->dec_ctx.get());
    if (ist->hwaccel_uninit) ist->hwaccel_uninit(ist->dec_ctx.get());
    RemoveCodecItem(FDecoderList, ist);
  });
  streamsOfFile([&](TInputStream* ist) {
    if (ist->stream_freed) return;
    ist->stream_freed = 1;
    ist->decoded_frame.reset();
    ist->filter_frame.reset();
    ist->decoder_opts.Free();
    ist->prev_sub.subtitle.Clear();
    ist->sub2video.frame.reset();
    ist->hwaccel_device.clear();
  });
  FlushEncoders(true);
  // The segment ends where the furthest of its pictures and sound ends, at
  // most at its cut's end, on its input's own time line (which a join moved
  // onto its own): the next one starts there.
  const int64_t end = SegmentEnd(FileIndex);
  ++Fjoin_file_index;
  UpdateActiveOutputRange();
  ReopenJoinEncoders();

  const int n = Fnb_output_streams_join;
  const int nOst = int(Foutput_streams.size());
  for (int e = n * (FileIndex + 1); e < nOst; ++e) {
    TOutputStream* to = Foutput_streams[e].get();
    const TOutputStream* from = Foutput_streams[e - n].get();
    to->sync_opts = from->sync_opts;
    to->frame_number = from->frame_number;
    to->empty_pictures = from->empty_pictures;
    to->segment_first_frame = from->frame_number;
    to->last_pts = from->last_pts;
    to->last_dts = from->last_dts;
    to->last_mux_dts = from->last_mux_dts;
    if (to->sync_ist && from->sync_ist) to->sync_ist->pts = from->sync_ist->pts;
  }
  for (int f = n * FileIndex; f < n * (FileIndex + 1) && f < nOst; ++f) Foutput_streams[f]->not_show_fps = 1;
  TInputFile& next = *Finput_files[size_t(FileIndex) + 1];
  // Its segment starts where this one ends (later by its own -itsoffset).
  const int64_t shift = end - (SegmentStart(next) - next.input_ts_offset);
  next.ts_offset += shift;
  next.cut_start += shift;
  next.segment_start = SegmentStart(next);
  // Its trims were built on its time line before the move: the graphs it
  // alone feeds, which have had no frame yet, are built again on the moved
  // one, so they keep its cut's start and end.
  for (auto& fg : Ffiltergraphs) {
    bool fed = !fg->inputs.empty();
    for (const auto& in : fg->inputs) fed = fed && in->ist && in->ist->file_index == FileIndex + 1;
    if (!fed) continue;
    TLibraryErrorCapture said;
    if (ConfigureFilterGraph(*this, fg.get()) < 0) FatalError(FilterRefusalText(*this, *fg, said.Text(), "Error reinitializing filters!"));
  }
  PassOverEmptySegment(FileIndex + 1);
  return 0;
}
