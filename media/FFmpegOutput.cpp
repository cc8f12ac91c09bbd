// Transcode output side: frames from the filter graphs to the encoders
// (frame-rate conversion, forced key frames, hooks), encoder packets and
// stream-copy packets to the muxer with timestamp repair and bitstream
// filters, recording-time limits, flushing, subtitles drawn into pictures,
// and the teardown of files, streams and graphs.

#include <cerrno>
#include <cmath>
#include <cstring>

#include "media/FFLog.h"
#include "media/FFmpeg.h"
#include "media/FFmpegTimestamps.h"
#include "media/UnicodeProtocol.h"
#include "media/FFmpegOptOpen.h"
#include "media/FFmpegQsv.h"
#include "media/MyUtils.h"
#include "platform/os/Files.h"

using namespace fftime;

namespace {

constexpr int SubtitleOutSize = 1024 * 1024;
// The most copies of a duplicated frame a stopping task still writes.
constexpr int StopDuplicateLimit = 11;


uint32_t ReadLE32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint64_t ReadLE64(const uint8_t* p) { return ReadLE32(p) | (uint64_t(ReadLE32(p + 4)) << 32); }

// Whether a cover picture has all its frames: it ends then by itself. The
// frame limit of any other stream ends the whole file when it is reached.
bool CoverIsWhole(const TOutputStream* ost) {
  return (ost->st->disposition & AV_DISPOSITION_ATTACHED_PIC) && ost->frame_number >= ost->max_frames;
}

// A text sample that shows nothing: no data, or an MP4 text sample whose
// 16-bit text length is 0.
bool ShowsNoText(const AVCodecParameters& Par, const AVPacket& Pkt) {
  if (Pkt.size <= 0) return true;
  return Par.codec_id == AV_CODEC_ID_MOV_TEXT && Pkt.size >= 2 && Pkt.data[0] == 0 && Pkt.data[1] == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Finishing streams

void TCustomFFmpeg::CloseOutputStream(TOutputStream* ost) {
  TOutputFile* of = Foutput_files[ost->file_index].get();
  ost->finished |= 1;
  if (of->shortest && ost->enc_ctx) {
    const int64_t end = ff::av_rescale_q(ost->sync_opts - ost->first_pts, ost->enc_ctx->time_base, MicroTB);
    of->recording_time = std::min(of->recording_time, end);
  }
}

int TCustomFFmpeg::CheckRecordingTime(TOutputStream* ost) {
  const TOutputFile* of = Foutput_files[ost->file_index].get();
  if (of->recording_time != INT64_MAX &&
      ff::av_compare_ts(ost->sync_opts - ost->first_pts, ost->enc_ctx->time_base, of->recording_time, MicroTB) >= 0) {
    CloseOutputStream(ost);
    return 0;
  }
  return 1;
}

void TCustomFFmpeg::CloseAllOutputStreams(TOutputStream* ost, int ThisBits, int OthersBits) {
  for (auto& o : Foutput_streams) o->finished |= o.get() == ost ? ThisBits : OthersBits;
}

void TCustomFFmpeg::FinishOutputStream(TOutputStream* ost) {
  TOutputFile* of = Foutput_files[ost->file_index].get();
  WriteHeldText(ost);
  ost->finished = 3;
  if (of->shortest)
    for (unsigned i = 0; i < of->ctx->nb_streams; ++i) Foutput_streams[of->ost_index + i]->finished = 3;
}

void TCustomFFmpeg::WriteHeldText(TOutputStream* ost) {
  if (AVPacket* held = ost->held_text.get(); held && held->size > 0)
    WriteTextSample(Foutput_files[ost->file_index]->ctx.get(), held, ost);
}

// ---------------------------------------------------------------------------
// Writing packets

void TCustomFFmpeg::MuxPacket(AVFormatContext* s, AVPacket* pkt, TOutputStream* ost) {
  AVStream* st = ost->st;
  // A muxer that writes MP4 fragments fills the time between text samples
  // with empty ones of its own, and aborts the process on a text sample that
  // starts before the one before it ends or right where it ends (a copied
  // file's own empty sample between two events, events that touch, overlap
  // or nest). An empty sample is left out (the muxer writes the gap itself);
  // any other is held back until the next one's start is known, and then
  // ends one tick before it (never later than its own end): as in a file
  // written whole, each event shows from its own start, and one nested in a
  // longer one is kept.
  if (pkt->pts != AV_NOPTS_VALUE && ost->mp4_fragment_text) {
    if (ShowsNoText(*st->codecpar, *pkt)) {
      ff::av_packet_unref(pkt);
      return;
    }
    if (!ost->held_text) ost->held_text.reset(ff::av_packet_alloc(), TPacketDeleter());
    AVPacket* held = ost->held_text.get();
    if (!held) {
      WriteTextSample(s, pkt, ost);
      return;
    }
    if (held->size > 0) {
      // One tick before, not at, the next start: the muxer aborts on samples that touch.
      if (held->pts + held->duration >= pkt->pts)
        held->duration = std::max<int64_t>(std::min(held->duration, pkt->pts - 1 - held->pts), 1);
      WriteTextSample(s, held, ost);
    }
    ff::av_packet_move_ref(held, pkt);
    return;
  }
  WriteToMuxer(s, pkt, ost);
}

void TCustomFFmpeg::WriteTextSample(AVFormatContext* s, AVPacket* pkt, TOutputStream* ost) {
  // One that still starts at or before the end of the one before it (two
  // events of one start) starts one tick after it and keeps its end; one that
  // ends by then is left out.
  const int64_t after = ost->text_sample_end == AV_NOPTS_VALUE ? INT64_MIN : ost->text_sample_end + 1;
  if (pkt->pts < after) {
    const int64_t end = pkt->pts + std::max<int64_t>(pkt->duration, 0);
    if (end <= after) {
      ff::av_packet_unref(pkt);
      return;
    }
    pkt->duration = end - after;
    pkt->pts = after;
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts = after;
  }
  ost->text_sample_end = pkt->pts + std::max<int64_t>(pkt->duration, 0);
  WriteToMuxer(s, pkt, ost);
}

void TCustomFFmpeg::WriteToMuxer(AVFormatContext* s, AVPacket* pkt, TOutputStream* ost) {
  AVStream* st = ost->st;
  const AVMediaType type = st->codecpar->codec_type;
  if (!(s->oformat->flags & AVFMT_NOTIMESTAMPS)) {
    if (pkt->dts != AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE && pkt->dts > pkt->pts) {
      ff::av_log(s, AV_LOG_WARNING, "Invalid DTS: %" PRId64 " PTS: %" PRId64 " in output stream %d:%d, replacing by guess\n",
                 pkt->dts, pkt->pts, ost->file_index, st->index);
      const int64_t a = pkt->pts, b = pkt->dts, c = ost->last_mux_dts + 1;
      pkt->pts = pkt->dts = a + b + c - std::min({a, b, c}) - std::max({a, b, c});
    }
    if ((type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) && pkt->dts != AV_NOPTS_VALUE &&
        ost->last_mux_dts != AV_NOPTS_VALUE) {
      const int64_t max = ost->last_mux_dts + !(s->oformat->flags & AVFMT_TS_NONSTRICT);
      if (pkt->dts < max) {
        const int level = (type == AVMEDIA_TYPE_VIDEO || max - pkt->dts > 2) ? AV_LOG_WARNING : AV_LOG_DEBUG;
        ff::av_log(s, level, "Non-monotonous DTS in output stream %d:%d; previous: %" PRId64 ", current: %" PRId64 "; ",
                   ost->file_index, st->index, ost->last_mux_dts, pkt->dts);
        if (Fexit_on_error) {
          ff::av_log(nullptr, AV_LOG_FATAL, "aborting.\n");
          FatalErrorFmt("Non-monotonous DTS in output stream %d:%d; previous: %d, current: %d",
                        {ost->file_index, st->index, ost->last_mux_dts, pkt->dts});
        }
        ff::av_log(s, level, "changing to %" PRId64 ". This may result in incorrect timestamps in the output file.\n",
                   max);
        if (pkt->pts >= pkt->dts) pkt->pts = std::max(pkt->pts, max);
        pkt->dts = max;
      }
    }
  }
  ost->last_mux_dts = pkt->dts;
  ost->data_size += pkt->size;
  // What an output got is counted by packets that carry data: an encoder's
  // last packet may hold side data only (FLAC's new header at its flush),
  // which the muxer takes but which converts nothing. Nor does a copied packet
  // that lies before an input cut's start (a picture of the key group that
  // leads up to it): it is written, but only what reaches into the cut counts.
  // A file presented from its 0 shows nothing of a packet that starts before it.
  const bool beforeCut = EndsAtOrBefore(*pkt, ost->uncounted_until) ||
                         (pkt->pts != AV_NOPTS_VALUE && ost->uncounted_before != AV_NOPTS_VALUE &&
                          pkt->pts < ost->uncounted_before);
  const bool carriesData = pkt->size > 0 && !beforeCut;
  if (carriesData) ost->packets_written++;
  pkt->stream_index = ost->index;
  if (Fdebug_ts)
    GlobalLogger()->Log(this, llInfo,
                        Format("muxer <- type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s size:%d",
                               {ff::av_get_media_type_string(type), TsText(pkt->pts), TimeText(pkt->pts, st->time_base),
                                TsText(pkt->dts), TimeText(pkt->dts, st->time_base), pkt->size}));
  StampWrite();
  TLibraryErrorCapture said;
  const int ret = ff::av_interleaved_write_frame(s, pkt);
  String gone;
  if (ret >= 0 && carriesData && s->pb)
    if (TOutputTarget* target = Foutput_files[ost->file_index]->target.get())
      if (target->Written(ff::avio_seek(s->pb, 0, SEEK_CUR), gone) < 0) {
        GlobalLogger()->Log(this, llError, gone);
        NoteRunError(gone);
        CloseAllOutputStreams(ost, 3, 1);
      }
  if (ret < 0) {
    GlobalLogger()->Log(this, llError,
                        ErrorCodeToText("av_interleaved_write_frame()", ret) + ". " +
                            "Please check error log message(reported by FFLogger) to find out more detail information.");
    NoteRunError(WriteErrorText(*Foutput_files[ost->file_index], "Error writing", ret, &said));
    CloseAllOutputStreams(ost, 3, 1);
  }
  ff::av_packet_unref(pkt);
}

namespace {

// "the encoder ac3 refused: <the library's error lines> (<the code's text>)":
// what an encoder or a muxer refused, in the library's words, else its error
// code's text; named, so that the user looks at the settings, not at the input.
String RefusalText(const char* Kind, const char* Name, int Code, const TLibraryErrorCapture& Said) {
  return String("the ") + Kind + " " + (Name ? Name : "?") + " refused: " +
         (Said.Text().empty() ? ErrorCodeToText(Code) : Said.Text() + " (" + ErrorCodeToText(Code) + ")");
}

// The picture rates an MPEG-1 or MPEG-2 sequence header states; the MPEG-1
// encoder takes others (10, 12 and 15 a second) only at its unofficial
// strictness.
bool StandardMpegRate(AVRational Rate) {
  static constexpr AVRational Rates[] = {{24000, 1001}, {24, 1}, {25, 1},         {30000, 1001},
                                         {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};
  for (const AVRational r : Rates)
    if (av_cmp_q(r, Rate) == 0) return true;
  return false;
}

// "12.5", "29.97": a rate as a user reads it.
String RateText(AVRational Rate) {
  return FloatToStrPoint(std::round(av_q2d(Rate) * 1000) / 1000);
}

// A muxer that opens its own files (picture files) has no I/O context of the
// output's: the system's refusal of a write reaches it as the system's code.
bool SystemRefusedWrite(const AVFormatContext* Context, int Code) {
  if (Context && Context->pb) return false;
  for (const int e : {ENOSPC, EDQUOT, EFBIG, EIO, EPIPE, EROFS})
    if (Code == AVERROR(e)) return true;
  return false;
}

}  // namespace

String EncoderLimitText(const AVCodecContext& Enc, const AVCodec& Codec) {
  if (Codec.type != AVMEDIA_TYPE_VIDEO) return {};
  const String takes = String("The encoder ") + Codec.name + " takes ";
  const String size = Format("%dx%d", {Enc.width, Enc.height});
  const String smaller = ": choose a smaller picture size";
  switch (Codec.id) {
    case AV_CODEC_ID_RV10: {
      const int64_t blocks = int64_t((Enc.width + 15) / 16) * ((Enc.height + 15) / 16);
      if (blocks > 4095)
        return takes + Format("pictures of at most 4095 blocks of 16x16 pixels, not %s (%d blocks)", {size, blocks}) +
               smaller;
      break;
    }
    case AV_CODEC_ID_MPEG1VIDEO: {
      if (Enc.width > 4095 || Enc.height > 4095)
        return takes + "pictures of at most 4095 pixels a side, not " + size + smaller;
      const AVRational rate = Enc.framerate.num > 0 ? Enc.framerate : av_inv_q(Enc.time_base);
      if (rate.num > 0 && rate.den > 0 && !StandardMpegRate(rate) &&
          Enc.strict_std_compliance > FF_COMPLIANCE_UNOFFICIAL)
        return takes + "23.976, 24, 25, 29.97, 30, 50, 59.94 or 60 pictures a second, not " + RateText(rate) +
               " pictures a second: choose another frame rate";
      break;
    }
    case AV_CODEC_ID_MPEG2VIDEO:
      if (Enc.width > 16383 || Enc.height > 16383)
        return takes + "pictures of at most 16383 pixels a side, not " + size + smaller;
      if (Enc.strict_std_compliance >= FF_COMPLIANCE_NORMAL && ((Enc.width & 0xFFF) == 0 || (Enc.height & 0xFFF) == 0))
        return takes + "no side that is a multiple of 4096 pixels, not " + size + ": choose another picture size";
      break;
    default:
      break;
  }
  return {};
}

String MuxerLimitText(const AVFormatContext& Muxer, int Code) {
  // The RealMedia muxer writes a packet's length in 16 bits, and refuses a
  // larger one as a feature it lacks.
  if (Code != AVERROR_PATCHWELCOME || !Muxer.oformat || std::strcmp(Muxer.oformat->name, "rm") != 0) return {};
  for (unsigned i = 0; i < Muxer.nb_streams; ++i)
    if (const AVCodecParameters* par = Muxer.streams[i]->codecpar; par->codec_type == AVMEDIA_TYPE_VIDEO)
      return Format("The muxer rm takes no picture coded in 64 kB or more, as pictures of %dx%d were: choose a "
                    "smaller picture size or a lower video bit rate",
                    {par->width, par->height});
  return {};
}

String TCustomFFmpeg::WriteErrorText(const TOutputFile& File, const String& What, int Code,
                                     const TLibraryErrorCapture* Said) const {
  // A file its muxer opened itself failed first (its open, its write or its
  // replacing the old file): named by that file's own failure.
  if (File.muxer_files)
    if (String failed = File.muxer_files->Failure(); !failed.empty()) return failed;
  const String where = What + " " + File.FileName + (File.target ? File.target->FolderMovedText() : String());
  const AVFormatContext* oc = File.ctx.get();
  // The file's own failures (a write refused by the system, a stop) are left
  // in the output's I/O context; anything else came from the muxer itself.
  const bool ioFailed = (oc && oc->pb && oc->pb->error < 0) || Code == AVERROR_EXIT || SystemRefusedWrite(oc, Code);
  if (Said && oc && oc->oformat && !ioFailed) {
    // A limit of the muxer's says it all (the library's lines are in the log).
    if (String limit = MuxerLimitText(*oc, Code); !limit.empty()) return limit;
    return where + ": " + RefusalText("muxer", oc->oformat->name, Code, *Said);
  }
  String text = ErrorCodeToText(where, Code);
  if (Code == AVERROR(EPIPE)) text += " (nothing reads from it any more)";
  if (Code == AVERROR_EXIT && FBroken.load())
    text += " (the task was stopped, and nothing took what was left to write)";
  return text;
}

void TCustomFFmpeg::WritePacket(AVFormatContext* s, AVPacket* pkt, TOutputStream* ost) {
  AVCodecContext* ctx = ost->enc_ctx.get();
  const AVMediaType type = ost->st->codecpar->codec_type;
  if ((type == AVMEDIA_TYPE_VIDEO && Fvideo_sync_method == 255) || (type == AVMEDIA_TYPE_AUDIO && Faudio_sync_method < 0))
    pkt->pts = pkt->dts = AV_NOPTS_VALUE;
  if (!(type == AVMEDIA_TYPE_VIDEO && ost->encoding_needed)) {
    if (ost->frame_number >= ost->max_frames) {
      ff::av_packet_unref(pkt);
      return;
    }
    ost->frame_number++;
    if (CoverIsWhole(ost)) CloseOutputStream(ost);
  }
  if (type == AVMEDIA_TYPE_VIDEO) {
    size_t size = 0;
    const uint8_t* sd = ff::av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &size);
    ost->quality = sd && size >= 6 ? int(ReadLE32(sd)) : -1;
    ost->pict_type = sd && size >= 6 ? sd[4] : 0;
    for (int i = 0; i < 4; ++i)
      ost->error[i] = sd && i < sd[5] && size >= size_t(16 + 8 * i) ? int64_t(ReadLE64(sd + 8 + 8 * i)) : -1;
    if (ost->frame_rate.num && ost->is_cfr) {
      if (pkt->duration > 0)
        GlobalLogger()->Log(this, llWarning, "Overriding packet duration by frame rate, this should not happen");
      pkt->duration = ff::av_rescale_q(1, av_inv_q(ost->frame_rate), ost->st->time_base);
    }
  }
  (void)ctx;
  AVBSFContext* bsf = ost->bitstream_filters.get();
  if (!bsf) {
    MuxPacket(s, pkt, ost);
    return;
  }
  int ret = ff::av_bsf_send_packet(bsf, pkt->data || pkt->side_data_elems ? pkt : nullptr);
  ff::av_packet_unref(pkt);
  while (ret >= 0) {
    ret = ff::av_bsf_receive_packet(bsf, pkt);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
    if (ret < 0) break;
    MuxPacket(s, pkt, ost);
  }
  const String text = ErrorCodeToText(ret);
  if (Fexit_on_error) FatalError(text);
  GlobalLogger()->Log(this, llError, text);
}

void TCustomFFmpeg::ApplyJoinFloors(TOutputStream* ost, AVPacket* pkt) {
  if (!FJoinMode) return;
  if (pkt->pts != AV_NOPTS_VALUE) {
    if (ost->last_pts != AV_NOPTS_VALUE && ost->last_pts >= pkt->pts) pkt->pts = ost->last_pts + 1;
    ost->last_pts = pkt->pts;
  }
  if (pkt->dts != AV_NOPTS_VALUE) {
    if (ost->last_dts != AV_NOPTS_VALUE && ost->last_dts >= pkt->dts) pkt->dts = ost->last_dts + 1;
    ost->last_dts = pkt->dts;
  }
}

namespace {

// What an encoder refused while it ran: the limit of its own that explains
// it, alone (the library's lines are in the log), else the refusal named.
String EncoderFailureText(const String& What, const AVCodecContext* Enc, int Code,
                          const TLibraryErrorCapture& Said) {
  if (String limit = Enc->codec ? EncoderLimitText(*Enc, *Enc->codec) : String(); !limit.empty()) return limit;
  return What + ": " + RefusalText("encoder", Enc->codec ? Enc->codec->name : nullptr, Code, Said);
}

}  // namespace

void TCustomFFmpeg::ReceivePackets(AVFormatContext* s, TOutputStream* ost, const char* Word, int& FrameSize) {
  AVCodecContext* enc = ost->enc_ctx.get();
  UniquePacket pkt(ff::av_packet_alloc());
  for (;;) {
    TLibraryErrorCapture said;
    const int ret = ff::avcodec_receive_packet(enc, pkt.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
    if (ret < 0) FatalError(EncoderFailureText(String(Word) + " encoding failed", enc, ret, said));
    if (ost->logfile && enc->stats_out) std::fprintf(ost->logfile.get(), "%s", enc->stats_out);
    if (ost->finished & 2) {
      ff::av_packet_unref(pkt.get());
      continue;
    }
    const bool video = enc->codec_type == AVMEDIA_TYPE_VIDEO;
    if (video && Fdebug_ts)
      GlobalLogger()->Log(this, llInfo,
                          Format("encoder -> type:video pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s",
                                 {TsText(pkt->pts), TimeText(pkt->pts, enc->time_base), TsText(pkt->dts),
                                  TimeText(pkt->dts, enc->time_base)}));
    if (video && pkt->pts == AV_NOPTS_VALUE && !(ost->enc->capabilities & AV_CODEC_CAP_DELAY))
      pkt->pts = ost->sync_opts;
    ff::av_packet_rescale_ts(pkt.get(), enc->time_base, ost->st->time_base);
    if (OverlapsSegmentBefore(*ost, *pkt)) {
      ff::av_packet_unref(pkt.get());
      continue;
    }
    ApplyJoinFloors(ost, pkt.get());
    if (Fdebug_ts)
      GlobalLogger()->Log(this, llInfo,
                          Format("encoder -> type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s",
                                 {video ? "video" : "audio", TsText(pkt->pts), TimeText(pkt->pts, ost->st->time_base),
                                  TsText(pkt->dts), TimeText(pkt->dts, ost->st->time_base)}));
    // An empty picture packet holds no picture: the one before stays shown
    // (the Theora encoder's repeat, or a picture its rate control left out).
    if (video && pkt->size == 0) ost->empty_pictures++;
    FrameSize = pkt->size;
    WritePacket(s, pkt.get(), ost);
    if (video && !Fvstats_filename.empty()) DoVideoStats(ost, FrameSize);
  }
}

// ---------------------------------------------------------------------------
// Audio

void TCustomFFmpeg::DoAudioOut(AVFormatContext* s, TOutputStream* ost, AVFrame* frame) {
  AVCodecContext* enc = ost->enc_ctx.get();
  if (!CheckRecordingTime(ost)) return;
  if (frame->pts == AV_NOPTS_VALUE || Faudio_sync_method < 0) frame->pts = ost->sync_opts;
  if (FStopSoundAt != AV_NOPTS_VALUE) {
    // A stopped task's sound ends where its pictures do.
    const TOutputFile* of = Foutput_files[ost->file_index].get();
    const int64_t start = of->start_time == AV_NOPTS_VALUE ? 0 : of->start_time;
    const int64_t limit = ff::av_rescale_q(FStopSoundAt - start, MicroTB, enc->time_base);
    if (frame->pts >= limit) return;
    if (frame->pts + frame->nb_samples > limit) frame->nb_samples = int(limit - frame->pts);
  }
  ost->sync_opts = frame->pts + frame->nb_samples;
  ost->samples_encoded += frame->nb_samples;
  ost->frames_encoded++;
  if (OnOutputAudioHook && ff::av_frame_make_writable(frame) >= 0) {
    THandlerScope scope(this);
    OnOutputAudioHook(this, ff::av_rescale_q(frame->pts, enc->time_base, MicroTB), frame,
                      enc->ch_layout.nb_channels * frame->nb_samples * ff::av_get_bytes_per_sample(enc->sample_fmt),
                      enc->sample_rate, enc->ch_layout.nb_channels, enc->sample_fmt);
  }
  if (Fdebug_ts)
    GlobalLogger()->Log(this, llInfo,
                        Format("encoder <- type:audio frame_pts:%s frame_pts_time:%s time_base:%d/%d",
                               {TsText(frame->pts), TimeText(frame->pts, enc->time_base), enc->time_base.num,
                                enc->time_base.den}));
  if (FJoinMode)
    QueueJoinSound(s, ost, frame);
  else
    SendSoundFrame(s, ost, frame);
}

void TCustomFFmpeg::SendSoundFrame(AVFormatContext* s, TOutputStream* ost, AVFrame* frame) {
  AVCodecContext* enc = ost->enc_ctx.get();
  {
    TLibraryErrorCapture said;
    if (const int ret = ff::avcodec_send_frame(enc, frame); ret < 0)
      FatalError(EncoderFailureText("Audio encoding failed (avcodec_encode_audio2)", enc, ret, said));
  }
  int size = 0;
  ReceivePackets(s, ost, "audio", size);
}

namespace {

// The planes of Frame's samples from sample Offset on.
std::vector<void*> SamplesFrom(const AVFrame& Frame, AVSampleFormat Format, int Channels, int Offset) {
  const bool planar = ff::av_sample_fmt_is_planar(Format) != 0;
  const int step = ff::av_get_bytes_per_sample(Format) * (planar ? 1 : Channels);
  std::vector<void*> planes(size_t(planar ? Channels : 1));
  for (size_t i = 0; i < planes.size(); ++i) planes[i] = Frame.extended_data[i] + ptrdiff_t(Offset) * step;
  return planes;
}

}  // namespace

void TCustomFFmpeg::QueueJoinSound(AVFormatContext* s, TOutputStream* ost, AVFrame* frame) {
  AVCodecContext* enc = ost->enc_ctx.get();
  const int size = enc->frame_size;
  if (size <= 1 || (ost->enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) {
    SendSoundFrame(s, ost, frame);
    return;
  }
  const AVRational samples{1, enc->sample_rate};
  const int channels = enc->ch_layout.nb_channels;
  TJoinSound& q = FJoinSound[ost->st];
  if (!q.Fifo) {
    q.Fifo.reset(ff::av_audio_fifo_alloc(enc->sample_fmt, channels, size * 2));
    if (!q.Fifo) FatalError("av_audio_fifo_alloc() failed");
    q.Next = ff::av_rescale_q(frame->pts, enc->time_base, samples);
  }
  AVAudioFifo* fifo = q.Fifo.get();
  auto write = [&](const std::vector<void*>& Planes, int Count) {
    if (ff::av_audio_fifo_write(fifo, const_cast<void**>(Planes.data()), Count) < Count)
      FatalError("av_audio_fifo_write() failed");
  };
  const int64_t at = ff::av_rescale_q(frame->pts, enc->time_base, samples);
  int64_t gap = at - (q.Next + ff::av_audio_fifo_size(fifo));
  int skip = 0;
  if (gap < 0) skip = int(std::min<int64_t>(-gap, frame->nb_samples));
  if (gap > 0) {
    // A gap between segments: the short frame before it is filled with
    // silence, and the times of the packets after it jump, as the segments
    // lie; in OGG, whose times count samples and cannot state a jump, the
    // whole gap is silence, so the sound runs on.
    const char* muxer = s->oformat->name;
    const bool counted = std::strcmp(muxer, "ogg") == 0 || std::strcmp(muxer, "ogv") == 0 ||
                         std::strcmp(muxer, "oga") == 0 || std::strcmp(muxer, "opus") == 0 ||
                         std::strcmp(muxer, "spx") == 0;
    UniqueFrame silence(ff::av_frame_alloc());
    if (!silence) FatalError("av_frame_alloc() failed");
    silence->format = enc->sample_fmt;
    silence->nb_samples = size;
    if (ff::av_channel_layout_copy(&silence->ch_layout, &enc->ch_layout) < 0 ||
        ff::av_frame_get_buffer(silence.get(), 0) < 0)
      FatalError("av_frame_get_buffer() failed");
    ff::av_samples_set_silence(silence->extended_data, 0, size, channels, enc->sample_fmt);
    const std::vector<void*> quiet = SamplesFrom(*silence, enc->sample_fmt, channels, 0);
    while (gap > 0 && (counted || ff::av_audio_fifo_size(fifo) > 0)) {
      const int fill = int(std::min<int64_t>(gap, size - ff::av_audio_fifo_size(fifo)));
      write(quiet, fill);
      gap -= fill;
      while (ff::av_audio_fifo_size(fifo) >= size) EmptyJoinSound(s, ost);
    }
    if (ff::av_audio_fifo_size(fifo) == 0) q.Next = at;
  }
  if (skip < frame->nb_samples) write(SamplesFrom(*frame, enc->sample_fmt, channels, skip), frame->nb_samples - skip);
  while (ff::av_audio_fifo_size(fifo) >= size) EmptyJoinSound(s, ost);
}

void TCustomFFmpeg::EmptyJoinSound(AVFormatContext* s, TOutputStream* ost) {
  const auto found = FJoinSound.find(ost->st);
  if (found == FJoinSound.end() || !found->second.Fifo) return;
  TJoinSound& q = found->second;
  AVCodecContext* enc = ost->enc_ctx.get();
  const int n = std::min(ff::av_audio_fifo_size(q.Fifo.get()), enc->frame_size);
  if (n <= 0) return;
  UniqueFrame out(ff::av_frame_alloc());
  if (!out) FatalError("av_frame_alloc() failed");
  out->format = enc->sample_fmt;
  out->sample_rate = enc->sample_rate;
  out->nb_samples = n;
  if (ff::av_channel_layout_copy(&out->ch_layout, &enc->ch_layout) < 0 || ff::av_frame_get_buffer(out.get(), 0) < 0)
    FatalError("av_frame_get_buffer() failed");
  if (ff::av_audio_fifo_read(q.Fifo.get(), reinterpret_cast<void**>(out->extended_data), n) < n)
    FatalError("av_audio_fifo_read() failed");
  out->pts = ff::av_rescale_q(q.Next, AVRational{1, enc->sample_rate}, enc->time_base);
  q.Next += n;
  SendSoundFrame(s, ost, out.get());
}

// ---------------------------------------------------------------------------
// Subtitles

void TCustomFFmpeg::DoSubtitleOut(AVFormatContext* s, TOutputStream* ost, TInputStream*, const AVSubtitle& Event) {
  // The event's times are moved to this output's: the caller's stay as they
  // are for its other outputs (the rects are shared, never changed).
  AVSubtitle own = Event;
  AVSubtitle* sub = &own;
  if (sub->pts == AV_NOPTS_VALUE) {
    if (Fexit_on_error) FatalError("Subtitle packets must have a pts");
    GlobalLogger()->Log(this, llError, "Subtitle packets must have a pts");
    return;
  }
  if (Fsubtitle_out.empty()) Fsubtitle_out.resize(SubtitleOutSize);
  AVCodecContext* enc = ost->enc_ctx.get();
  const int passes = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE ? 2 : 1;
  int64_t pts = sub->pts;
  const TOutputFile* of = Foutput_files[ost->file_index].get();
  if (of->start_time != AV_NOPTS_VALUE) pts -= of->start_time;
  for (int i = 0; i < passes; ++i) {
    ost->sync_opts = ff::av_rescale_q(pts, MicroTB, enc->time_base);
    if (!CheckRecordingTime(ost)) return;
    sub->pts = pts + ff::av_rescale_q(sub->start_display_time, AVRational{1, 1000}, MicroTB);
    sub->end_display_time -= sub->start_display_time;
    sub->start_display_time = 0;
    if (i == 1) sub->num_rects = 0;
    ost->frames_encoded++;
    const int size = ff::avcodec_encode_subtitle(enc, Fsubtitle_out.data(), SubtitleOutSize, sub);
    if (size < 0) FatalError("Subtitle encoding failed");
    UniquePacket pkt(ff::av_packet_alloc());
    if (ff::av_new_packet(pkt.get(), size) < 0) FatalError("Failed to allocate subtitle_out");
    std::memcpy(pkt->data, Fsubtitle_out.data(), size);
    pkt->pts = ff::av_rescale_q(sub->pts, MicroTB, ost->st->time_base);
    pkt->duration = ff::av_rescale_q(sub->end_display_time, AVRational{1, 1000}, ost->st->time_base);
    if (enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE)
      pkt->pts += 90 * int64_t(i == 0 ? sub->start_display_time : sub->end_display_time);
    pkt->dts = pkt->pts;
    WritePacket(s, pkt.get(), ost);
  }
}

// ---------------------------------------------------------------------------
// Video

void TCustomFFmpeg::DoVideoOut(AVFormatContext* s, TOutputStream* ost, AVFrame* NextPicture, double SyncOpts) {
  AVCodecContext* enc = ost->enc_ctx.get();
  TInputStream* ist = GetInputStream(ost);
  const TOutputFile* of = Foutput_files[ost->file_index].get();
  double duration = 0;
  if (ost->filter && ost->filter->filter) {
    const AVRational fr = ff::av_buffersink_get_frame_rate(ost->filter->filter);
    if (fr.num > 0 && fr.den > 0) duration = 1 / (av_q2d(fr) * av_q2d(enc->time_base));
  }
  if (ist && ist->st->start_time != AV_NOPTS_VALUE && ist->saw_first_ts && ost->frame_rate.num) {
    const double d2 = 1 / (av_q2d(ost->frame_rate) * av_q2d(enc->time_base));
    duration = duration == 0 ? d2 : std::min(duration, d2);
  }
  // The picture's own length in output ticks, unrounded: under one where the
  // output's rate is lower than the pictures' (25 a second made 10).
  const double span = duration;
  if (!ost->filters && !ost->filters_script && NextPicture && ist &&
      RoundEven(double(NextPicture->pkt_duration) * av_q2d(ist->st->time_base) / av_q2d(enc->time_base)) > 0)
    duration = double(RoundEven(double(NextPicture->pkt_duration) * av_q2d(ist->st->time_base) / av_q2d(enc->time_base)));

  int64_t nb0, nb;
  if (!NextPicture) {
    int v[3] = {ost->last_nb0_frames[0], ost->last_nb0_frames[1], ost->last_nb0_frames[2]};
    std::sort(v, v + 3);
    nb0 = nb = v[1];
  } else {
    int method = Fvideo_sync_method;
    if (method == -1) {
      if (std::strcmp(s->oformat->name, "avi") == 0)
        method = 2;
      else if (!(s->oformat->flags & AVFMT_VARIABLE_FPS))
        method = 1;
      else if (!(s->oformat->flags & AVFMT_NOTIMESTAMPS))
        method = 2;
      else
        method = 0;
      if (method == 1 && ist) {
        const TInputFile* f = Finput_files[ist->file_index].get();
        if ((f->ctx->nb_streams == 1 && f->input_ts_offset == 0) || Fcopy_ts) method = 254;
      }
    }
    ost->is_cfr = method == 1 || method == 254;
    // An input cut that starts before the output's 0 (a negative -itsoffset)
    // keeps its pictures from its start, as its sound and its copies do: the
    // frame clock starts there, and the muxer moves the file's times. Set at
    // the first picture only: those before an output's 0 may pass uncounted.
    if (ost->frame_number == 0 && !ost->last_frame && ist && of->start_time == AV_NOPTS_VALUE) {
      const int64_t cut = Finput_files[ist->file_index]->TrimStart();
      if (cut != AV_NOPTS_VALUE && cut < 0)
        ost->sync_opts = std::min(ost->sync_opts, ff::av_rescale_q(cut, MicroTB, enc->time_base));
    }
    if (method == 0) {
      // Without a sync input (complex graphs) the picture's own time counts.
      if (ost->sync_ist) {
        const int64_t start = of->start_time == AV_NOPTS_VALUE ? 0 : of->start_time;
        NextPicture->pts = RoundEven(double(ost->sync_ist->pts - start) / AV_TIME_BASE / av_q2d(enc->time_base));
      }
      SyncOpts = double(NextPicture->pts);
    }
    // A later joined segment whose first picture lies less than a picture
    // past the frame clock goes on from the clock, rather than rounded up past
    // it with a picture's step at the seam: a constant rate fills that slot.
    if (method == 2) SyncOpts -= SeamLead(*ost, SyncOpts);
    double delta0 = SyncOpts - double(ost->sync_opts);
    double delta = delta0 + duration;
    // A picture shorter than a tick that ends at or before the tick to come
    // is not the one shown there: the picture after it is. (Within a
    // twentieth of a tick: times rounded to a time base of milliseconds
    // stray from the pictures' rate by that much at 30 a second.) The
    // stream's first picture goes out whatever its length: a cover is a
    // single picture of no length.
    const bool superseded = ost->frame_number > 0 && span > 0 && span < 1 && delta0 + span < 0.05;
    nb0 = 0;
    nb = 1;
    if (delta0 < 0 && delta > 0 && method != 0 && method != 255) {
      if (delta0 < -0.6)
        GlobalLogger()->Log(this, llWarning, Format("Past duration %f too large", {-delta0}));
      else
        GlobalLogger()->Log(this, llDebug, Format("Clipping frame in rate conversion by %f", {-delta0}));
      SyncOpts = double(ost->sync_opts);
      duration += delta0;
      delta0 = 0;
    }
    switch (method) {
      case 254:
        if (ost->frame_number == 0 && delta0 >= 0.5) {
          GlobalLogger()->Log(this, llDebug, Format("Not duplicating %d initial frames", {RoundEven(delta0)}));
          delta = duration;
          delta0 = 0;
          ost->sync_opts = RoundEven(SyncOpts);
        }
        [[fallthrough]];
      case 1:
        if (superseded || (Fframe_drop_threshold != 0 && delta < Fframe_drop_threshold && ost->frame_number))
          nb = 0;
        else if (delta < -1.1)
          nb = 0;
        else if (delta > 1.1) {
          nb = RoundEven(delta);
          if (delta0 > 1.1) nb0 = RoundEven(delta0 - 0.6);
        }
        break;
      case 2:
        if (superseded || delta <= -0.6)
          nb = 0;
        else if (delta > 0.6)
          ost->sync_opts = RoundEven(SyncOpts);
        break;
      case 0:
      case 255:
        ost->sync_opts = RoundEven(SyncOpts);
        break;
      default:
        throw FFmpegException("Never occur");
    }
  }
  // The picture left out before the 0 of an output presented from there lasts
  // until the first one written after it, and so shows from the 0 where that
  // one starts later (pictures whose times are not the frame clock's).
  if (ost->hid_pictures && ost->frame_number == 0 && ost->last_frame && nb > 0 && ost->sync_opts > 0) {
    nb0 += ost->sync_opts;
    nb += ost->sync_opts;
    ost->sync_opts = 0;
  }
  // An AVI's pictures are counted from its start, and its muxer writes the
  // first one there whatever its time (a gap before a later one is kept as
  // empty pictures): a first picture that lies later is written from the 0
  // on, until its own time, so that the pictures after it keep theirs.
  if (NextPicture && ost->frame_number == 0 && !ost->last_frame && nb > 0 && ost->sync_opts > 0 &&
      std::strcmp(s->oformat->name, "avi") == 0) {
    nb0 += ost->sync_opts;
    nb += ost->sync_opts;
    ost->sync_opts = 0;
  }
  nb = std::min<int64_t>(nb, ost->max_frames - ost->frame_number);
  nb0 = std::min(nb0, nb);
  ost->last_nb0_frames[2] = ost->last_nb0_frames[1];
  ost->last_nb0_frames[1] = ost->last_nb0_frames[0];
  ost->last_nb0_frames[0] = int(nb0);

  if (nb0 == 0 && ost->last_dropped) {
    Fnb_frames_drop++;
    FShowDupOrDrop = true;
    GlobalLogger()->Log(this, llVerbose,
                        Format("*** dropping frame %d from stream %d at ts %d",
                               {ost->frame_number, ost->st->index, ost->last_frame ? ost->last_frame->pts : 0}));
  }
  const int64_t k = (nb0 > 0 && ost->last_dropped ? 1 : 0) + (nb > nb0 ? 1 : 0);
  if (nb > k) {
    if (double(nb) > double(Fdts_error_threshold) * 30) {
      GlobalLogger()->Log(this, llError, Format("%d frame duplication too large, skipping", {nb - 1}));
      Fnb_frames_drop++;
      return;
    }
    Fnb_frames_dup += int(nb - k);
    FShowDupOrDrop = true;
    GlobalLogger()->Log(this, llVerbose, Format("*** %d dup!", {nb - 1}));
  }
  ost->last_dropped = nb == nb0 && NextPicture;

  UniqueFrame send(ff::av_frame_alloc());
  for (int64_t i = 0; i < nb; ++i) {
    if (FBroken.load() && i >= StopDuplicateLimit) {
      GlobalLogger()->Log(this, llInfo, "break in do_video_out()");
      break;
    }
    AVFrame* source = i < nb0 && ost->last_frame ? ost->last_frame.get() : NextPicture;
    if (!source) return;
    // A picture that ends at or before the 0 of an output presented from
    // there (a cut under a negative -itsoffset) would never be shown: its
    // time passes, but it is neither encoded nor counted.
    if (ost->presents_from_zero && ost->sync_opts < 0) {
      ost->sync_opts++;
      ost->hid_pictures = true;
      continue;
    }
    // A reference of its own: the hooks may give it a picture of its own.
    ff::av_frame_unref(send.get());
    if (ff::av_frame_ref(send.get(), source) < 0) FatalError("Video encoding failed");
    AVFrame* frame = send.get();
    frame->pts = ost->sync_opts;
    if (!CheckRecordingTime(ost)) return;
    const int hookNumber = ost->frame_number + 1;

    if ((enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)) && ost->top_field_first >= 0)
      frame->top_field_first = ost->top_field_first != 0;
    if (frame->interlaced_frame)
      enc->field_order = enc->codec_id == AV_CODEC_ID_MJPEG ? (frame->top_field_first ? AV_FIELD_TT : AV_FIELD_BB)
                                                            : (frame->top_field_first ? AV_FIELD_TB : AV_FIELD_BT);
    else
      enc->field_order = AV_FIELD_PROGRESSIVE;
    frame->quality = enc->global_quality;
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    const double ptsTime = frame->pts != AV_NOPTS_VALUE ? double(frame->pts) * av_q2d(enc->time_base) : NAN;
    bool forced = false;
    if (ost->forced_kf_index < int(ost->forced_kf_pts.size()) &&
        frame->pts >= ost->forced_kf_pts[ost->forced_kf_index]) {
      ost->forced_kf_index++;
      forced = true;
    } else if (ost->forced_keyframes_pexpr) {
      double* c = ost->forced_keyframes_expr_const_values;
      c[4] = ptsTime;
      const double res = ff::av_expr_eval(ost->forced_keyframes_pexpr.get(), c, nullptr);
      GlobalLogger()->Log(this, llDebug,
                          Format("force_key_frame: n:%f n_forced:%f prev_forced_n:%f t:%f prev_forced_t:%f -> res:%f",
                                 {c[0], c[1], c[2], c[4], c[3], res}));
      if (res) {
        forced = true;
        c[2] = c[0];
        c[3] = c[4];
        c[1] += 1;
      }
      c[0] += 1;
    } else if (ost->forced_keyframes.compare(0, 6, "source") == 0 && source->key_frame) {
      forced = true;
    }
    if (forced) {
      frame->pict_type = AV_PICTURE_TYPE_I;
      GlobalLogger()->Log(this, llDebug, Format("Forced keyframe at time %f", {ptsTime}));
    }
    const int64_t hookPts = ff::av_rescale_q(frame->pts, enc->time_base, MicroTB);
    const bool converted = PostProcessVideoFrame(ost, enc, frame, hookNumber, hookPts);
    if (!GetPostHooks().Empty()) RunPostHooks(frame, enc, converted, hookPts, hookNumber);
    if (Fdebug_ts)
      GlobalLogger()->Log(this, llInfo,
                          Format("encoder <- type:video frame_pts:%s frame_pts_time:%s time_base:%d/%d",
                                 {TsText(frame->pts), TimeText(frame->pts, enc->time_base), enc->time_base.num,
                                  enc->time_base.den}));
    ost->frames_encoded++;
    {
      TLibraryErrorCapture said;
      if (const int ret = ff::avcodec_send_frame(enc, frame); ret < 0) {
        FatalError(EncoderFailureText("Video encoding failed", enc, ret, said));
      }
    }
    ff::av_frame_unref(frame);
    int frameSize = 0;
    ReceivePackets(s, ost, "video", frameSize);
    ost->sync_opts++;
    ost->frame_number++;
  }
  if (CoverIsWhole(ost)) CloseOutputStream(ost);
  if (!ost->last_frame) ost->last_frame.reset(ff::av_frame_alloc());
  ff::av_frame_unref(ost->last_frame.get());
  if (NextPicture && ost->last_frame)
    ff::av_frame_ref(ost->last_frame.get(), NextPicture);
  else
    ost->last_frame.reset();
}

void TCustomFFmpeg::DoVideoStats(TOutputStream* ost, int FrameSize) {
  AVCodecContext* enc = ost->enc_ctx.get();
  if (!Fvstats_file) {
    Fvstats_file = std::fopen(Fvstats_filename.c_str(), "w");
    if (!Fvstats_file) FatalError("fopen() failed: " + Fvstats_filename);
  }
  if (enc->codec_type != AVMEDIA_TYPE_VIDEO || !FrameSize) return;
  std::fprintf(Fvstats_file, "frame= %5d q= %2.1f ", int(ost->st->nb_frames), ost->quality / double(FF_QP2LAMBDA));
  if (ost->error[0] >= 0 && (enc->flags & AV_CODEC_FLAG_PSNR))
    std::fprintf(Fvstats_file, "PSNR= %6.2f ",
                 -10.0 * std::log10(double(ost->error[0]) / (enc->width * enc->height * 255.0 * 255.0)));
  std::fprintf(Fvstats_file, "f_size= %6d ", FrameSize);
  double ti1 = double(ff::av_stream_get_end_pts(ost->st)) * av_q2d(ost->st->time_base);
  if (ti1 < 0.01) ti1 = 0.01;
  const double bitrate = FrameSize * 8 / av_q2d(enc->time_base) / 1000.0;
  const double avgBitrate = double(ost->data_size) * 8 / ti1 / 1000.0;
  std::fprintf(Fvstats_file, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
               double(ost->data_size) / 1024, ti1, bitrate, avgBitrate);
  std::fprintf(Fvstats_file, "type= %c\n", ff::av_get_picture_type_char(AVPictureType(ost->pict_type)));
}

// ---------------------------------------------------------------------------
// Reaping and flushing

int TCustomFFmpeg::ReapFilters(bool Flush) {
  for (int i = Fost_from_idx; i <= Fost_to_idx; ++i) {
    TOutputStream* ost = Foutput_streams[i].get();
    if (!ost->filter || !ost->filter->filter) continue;
    AVFilterContext* sink = ost->filter->filter;
    AVFormatContext* os = Foutput_files[ost->file_index]->ctx.get();
    AVCodecContext* enc = ost->enc_ctx.get();
    if (!ost->filtered_frame) ost->filtered_frame.reset(ff::av_frame_alloc());
    if (!ost->filtered_frame) return AVERROR(ENOMEM);
    AVFrame* frame = ost->filtered_frame.get();
    for (;;) {
      double exact = double(AV_NOPTS_VALUE);
      const int ret = ff::av_buffersink_get_frame_flags(sink, frame, AV_BUFFERSINK_FLAG_NO_REQUEST);
      if (ret < 0) {
        if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
          GlobalLogger()->Log(this, llWarning, ErrorCodeToText("Error in av_buffersink_get_frame_flags()", ret));
        else if (Flush && ret == AVERROR_EOF && ff::av_buffersink_get_type(sink) == AVMEDIA_TYPE_VIDEO)
          DoVideoOut(os, ost, nullptr, double(AV_NOPTS_VALUE));
        break;
      }
      if (ost->finished) {
        ff::av_frame_unref(frame);
        continue;
      }
      const AVRational sinkTb = ff::av_buffersink_get_time_base(sink);
      if (frame->pts != AV_NOPTS_VALUE) {
        const TOutputFile* of = Foutput_files[ost->file_index].get();
        const int64_t start = of->start_time == AV_NOPTS_VALUE ? 0 : of->start_time;
        AVRational tb = enc->time_base;
        const int extra = std::clamp(29 - Log2(uint32_t(tb.den)), 0, 16);
        tb.den <<= extra;
        exact = double(ff::av_rescale_q(frame->pts, sinkTb, tb) - ff::av_rescale_q(start, MicroTB, tb)) /
                double(1 << extra);
        exact += (exact > 0 ? 1.0 : -1.0) / 131072;
        frame->pts = ff::av_rescale_q(frame->pts, sinkTb, enc->time_base) - ff::av_rescale_q(start, MicroTB, enc->time_base);
        // A cover has no time: kept whole through a cut, as the output's cover
        // or as its only picture (M1V, M2V), it is shown from the output's start.
        const TInputStream* source = GetInputStream(ost);
        if (frame->pts < 0 && IsCover(source)) {
          frame->pts = 0;
          exact = 0;
        }
      }
      switch (ff::av_buffersink_get_type(sink)) {
        case AVMEDIA_TYPE_VIDEO:
          if (!ost->frame_aspect_ratio.num) enc->sample_aspect_ratio = frame->sample_aspect_ratio;
          if (Fdebug_ts)
            GlobalLogger()->Log(this, llInfo,
                                Format("filter -> pts:%s pts_time:%s exact:%f time_base:%d/%d",
                                       {TsText(frame->pts), TimeText(frame->pts, enc->time_base), exact,
                                        enc->time_base.num, enc->time_base.den}));
          DoVideoOut(os, ost, frame, exact);
          break;
        case AVMEDIA_TYPE_AUDIO:
          if (!(ost->enc->capabilities & AV_CODEC_CAP_PARAM_CHANGE) &&
              enc->ch_layout.nb_channels != frame->ch_layout.nb_channels) {
            GlobalLogger()->Log(this, llError,
                                "Audio filter graph output is not normalized and encoder does not support parameter "
                                "changes");
            ff::av_frame_unref(frame);
            goto next_stream;
          }
          DoAudioOut(os, ost, frame);
          break;
        default:
          throw FFmpegException("Never occur");
      }
      ff::av_frame_unref(frame);
    }
  next_stream:;
  }
  return 0;
}

void TCustomFFmpeg::FlushEncoders(bool AtSeam) {
  for (int i = Fost_from_idx; i <= Fost_to_idx; ++i) {
    TOutputStream* ost = Foutput_streams[i].get();
    if (ost->encoder_flushed) continue;
    ost->encoder_flushed = 1;
    if (!ost->encoding_needed || !ost->is_avcodec_opened) continue;
    AVCodecContext* enc = ost->enc_ctx.get();
    if (enc->codec_type == AVMEDIA_TYPE_AUDIO && FJoinMode) {
      if (AtSeam) continue;
      // What the queue holds: the sound's last, short frame.
      if (const auto q = FJoinSound.find(ost->st); q != FJoinSound.end() && q->second.Fifo)
        while (ff::av_audio_fifo_size(q->second.Fifo.get()) > 0)
          EmptyJoinSound(Foutput_files[ost->file_index]->ctx.get(), ost);
    }
    if (enc->codec_type == AVMEDIA_TYPE_AUDIO && enc->frame_size <= 1 &&
        !(ost->enc->capabilities & AV_CODEC_CAP_DELAY))
      continue;
    if (enc->codec_type != AVMEDIA_TYPE_VIDEO && enc->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    const char* word = enc->codec_type == AVMEDIA_TYPE_VIDEO ? "video" : "audio";
    const int ret = ff::avcodec_send_frame(enc, nullptr);
    if (ret < 0 && ret != AVERROR_EOF) FatalErrorFmt("%s encoding failed: %s", {word, ErrorCodeToText(ret)});
    int size = 0;
    ReceivePackets(Foutput_files[ost->file_index]->ctx.get(), ost, word, size);
    // What the bitstream filters still hold.
    if (ost->bitstream_filters) {
      UniquePacket eof(ff::av_packet_alloc());
      WritePacket(Foutput_files[ost->file_index]->ctx.get(), eof.get(), ost);
    }
  }
}

// ---------------------------------------------------------------------------
// Subtitles drawn into pictures

void TCustomFFmpeg::Sub2VideoCopyRect(AVFrame* dst, const AVSubtitleRect* r) {
  if (r->type != SUBTITLE_BITMAP) {
    GlobalLogger()->Log(nullptr, llWarning, "sub2video: non-bitmap subtitle");
    return;
  }
  if (r->x < 0 || r->x + r->w > dst->width || r->y < 0 || r->y + r->h > dst->height) {
    GlobalLogger()->Log(nullptr, llWarning,
                        Format("sub2video: rectangle (%d %d %d %d) overflowing %d %d",
                               {r->x, r->y, r->w, r->h, dst->width, dst->height}));
    return;
  }
  const uint32_t* pal = reinterpret_cast<const uint32_t*>(r->data[1]);
  for (int y = 0; y < r->h; ++y) {
    const uint8_t* src = r->data[0] + y * r->linesize[0];
    auto* out = reinterpret_cast<uint32_t*>(dst->data[0] + (r->y + y) * dst->linesize[0]) + r->x;
    // An index beyond the palette is drawn transparent instead of reading past it.
    for (int x = 0; x < r->w; ++x) out[x] = src[x] < r->nb_colors ? pal[src[x]] : 0;
  }
}

int TCustomFFmpeg::Sub2VideoGetBlankFrame(TInputStream* ist) {
  AVFrame* frame = ist->sub2video.frame.get();
  ff::av_frame_unref(frame);
  frame->width = ist->dec_ctx->width ? ist->dec_ctx->width : ist->sub2video.w;
  frame->height = ist->dec_ctx->height ? ist->dec_ctx->height : ist->sub2video.h;
  frame->format = AV_PIX_FMT_RGB32;
  const int ret = ff::av_frame_get_buffer(frame, 32);
  if (ret < 0) return ret;
  std::memset(frame->data[0], 0, size_t(frame->height) * frame->linesize[0]);
  return 0;
}

void TCustomFFmpeg::Sub2VideoPushRef(TInputStream* ist, int64_t pts) {
  AVFrame* frame = ist->sub2video.frame.get();
  ist->sub2video.last_pts = frame->pts = pts;
  for (TInputFilter* f : ist->filters)
    if (f->filter && ff::av_buffersrc_add_frame_flags(f->filter, frame, AV_BUFFERSRC_FLAG_KEEP_REF | AV_BUFFERSRC_FLAG_PUSH) < 0)
      GlobalLogger()->Log(this, llWarning, "sub2video: the canvas could not be pushed");
}

void TCustomFFmpeg::Sub2VideoUpdate(TInputStream* ist, AVSubtitle* sub) {
  if (!ist->sub2video.frame) return;
  int64_t pts, end;
  unsigned rects = 0;
  if (sub) {
    pts = ff::av_rescale_q(sub->pts + sub->start_display_time * 1000LL, MicroTB, ist->st->time_base);
    end = ff::av_rescale_q(sub->pts + sub->end_display_time * 1000LL, MicroTB, ist->st->time_base);
    rects = sub->num_rects;
  } else {
    pts = ist->sub2video.end_pts;
    end = INT64_MAX;
  }
  if (Sub2VideoGetBlankFrame(ist) < 0) {
    ff::av_log(ist->dec_ctx.get(), AV_LOG_ERROR, "Impossible to get a blank canvas.\n");
    return;
  }
  for (unsigned i = 0; i < rects; ++i) Sub2VideoCopyRect(ist->sub2video.frame.get(), sub->rects[i]);
  Sub2VideoPushRef(ist, pts);
  ist->sub2video.end_pts = end;
}

void TCustomFFmpeg::Sub2VideoHeartbeat(TInputStream* ist, int64_t pts) {
  const TInputFile* f = Finput_files[ist->file_index].get();
  for (int i = 0; i < f->nb_streams; ++i) {
    TInputStream* ist2 = Finput_streams[f->ist_index + i].get();
    if (!ist2->sub2video.frame) continue;
    const int64_t pts2 = ff::av_rescale_q(pts, ist->st->time_base, ist2->st->time_base) - 1;
    if (pts2 <= ist2->sub2video.last_pts) continue;
    if (pts2 >= ist2->sub2video.end_pts || !ist2->sub2video.frame->data[0]) Sub2VideoUpdate(ist2, nullptr);
    unsigned failed = 0;
    for (TInputFilter* fi : ist2->filters)
      if (fi->filter) failed += ff::av_buffersrc_get_nb_failed_requests(fi->filter);
    if (failed) Sub2VideoPushRef(ist2, pts2);
  }
}

void TCustomFFmpeg::Sub2VideoFlush(TInputStream* ist) {
  if (!ist->sub2video.frame) return;
  if (ist->sub2video.end_pts < INT64_MAX) Sub2VideoUpdate(ist, nullptr);
  for (TInputFilter* f : ist->filters)
    if (f->filter && ff::av_buffersrc_add_frame(f->filter, nullptr) < 0)
      GlobalLogger()->Log(this, llWarning, "sub2video: the end of stream could not be signalled");
}

// ---------------------------------------------------------------------------
// Teardown of files, streams and graphs

void TCustomFFmpeg::CleanupTask() {
  Ffiltergraphs.clear();
  Fsubtitle_out.clear();
  Fsubtitle_out.shrink_to_fit();
  const size_t files = FJoinMode ? std::min<size_t>(1, Foutput_files.size()) : Foutput_files.size();
  for (size_t i = 0; i < files; ++i) {
    TOutputFile* of = Foutput_files[i].get();
    if (!of || !of->ctx) continue;
    AVFormatContext* oc = of->ctx.get();
    // What was not committed is undone by the file's target when the record goes.
    if (!(oc->oformat->flags & AVFMT_NOFILE) && oc->pb) ff::avio_closep(&oc->pb);
  }
  for (auto& ost : Foutput_streams)
    if (ost) QsvEncoderUninit(ost.get());
  FreeOutputStreams(*this);
  Foutput_files.clear();
  Finput_streams.clear();
  Finput_files.clear();
  FDrainSent.clear();
  if (Fvstats_file && std::fclose(Fvstats_file) != 0)
    GlobalLogger()->Log(this, llError, "Error closing vstats file, loss of information possible");
  Fvstats_file = nullptr;
}
