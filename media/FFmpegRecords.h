#pragma once
// The records a conversion task keeps for its files, streams and filter graphs.
//
// Ownership: a record frees what it owns exactly once, when it is destroyed
// (the Unique* and TAVDict members below). Members commented "borrowed" point
// at objects owned elsewhere (another record, a library graph, the options
// context of the parse) and are never freed through the record. The task
// holds every record in its lists (TCustomFFmpegOpt); filter pads are owned by
// their graph.
//
// Times are int64 in the time base the field names; AV_NOPTS_VALUE means none.
// Design: docs/media-engine.md §7, §8.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "media/FFUtils.h"
#include "media/PictureOrder.h"
#include "media/FFmpegOutputTarget.h"

// ---------------------------------------------------------------------------
// Owners of library objects, each freed by its library's own routine.

struct TCodecContextDeleter {
  void operator()(AVCodecContext* p) const { ff::avcodec_free_context(&p); }
};
struct TFrameDeleter {
  void operator()(AVFrame* p) const { ff::av_frame_free(&p); }
};
struct TPacketDeleter {
  void operator()(AVPacket* p) const { ff::av_packet_free(&p); }
};
// Empties a packet that is kept for reuse when it goes out of scope.
struct TPacketEmptier {
  AVPacket* Pkt;
  ~TPacketEmptier() { ff::av_packet_unref(Pkt); }
};
struct TBSFDeleter {
  void operator()(AVBSFContext* p) const { ff::av_bsf_free(&p); }
};
struct TExprDeleter {
  void operator()(AVExpr* p) const { ff::av_expr_free(p); }
};
struct TFilterGraphDeleter {
  void operator()(AVFilterGraph* p) const { ff::avfilter_graph_free(&p); }
};
struct TFilterInOutDeleter {
  void operator()(AVFilterInOut* p) const { ff::avfilter_inout_free(&p); }
};
// Whether a packet ends at or before T (its time base): its start plus its
// length reaches no further than T, or, without a length, it starts before T.
// A packet without a time, or no T, ends before nothing.
inline bool EndsAtOrBefore(const AVPacket& Pkt, int64_t T) {
  if (Pkt.pts == AV_NOPTS_VALUE || T == AV_NOPTS_VALUE) return false;
  return Pkt.duration > 0 ? Pkt.pts + Pkt.duration <= T : Pkt.pts < T;
}
// Marks an input's summary (IsInputSummary): a context that describes an
// input file set aside by a waiting task, with its streams, programs,
// chapters and metadata but no demuxer state and no I/O.
inline const char InputSummaryMark = 0;
inline bool IsInputSummary(const AVFormatContext* Ctx) {
  return Ctx && Ctx->opaque == &InputSummaryMark;
}
// An opened input: closes the demuxer and its I/O. A summary has neither and
// is only freed.
struct TInputFormatDeleter {
  void operator()(AVFormatContext* p) const {
    if (IsInputSummary(p))
      ff::avformat_free_context(p);
    else
      ff::avformat_close_input(&p);
  }
};
// A muxer context: closes its file (unless the format does its own I/O), then frees it.
struct TOutputFormatDeleter {
  void operator()(AVFormatContext* p) const;
};
struct TFileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

using UniqueCodecContext = std::unique_ptr<AVCodecContext, TCodecContextDeleter>;
using UniqueFrame = std::unique_ptr<AVFrame, TFrameDeleter>;
using UniquePacket = std::unique_ptr<AVPacket, TPacketDeleter>;
using UniqueBSF = std::unique_ptr<AVBSFContext, TBSFDeleter>;
using UniqueExpr = std::unique_ptr<AVExpr, TExprDeleter>;
using UniqueFilterGraph = std::unique_ptr<AVFilterGraph, TFilterGraphDeleter>;
using UniqueFilterInOut = std::unique_ptr<AVFilterInOut, TFilterInOutDeleter>;
using UniqueInputFormat = std::unique_ptr<AVFormatContext, TInputFormatDeleter>;
using UniqueFile = std::unique_ptr<FILE, TFileCloser>;

// A muxer context; join segments share the first segment's.
using SharedOutputFormat = std::shared_ptr<AVFormatContext>;
SharedOutputFormat MakeSharedOutputFormat(AVFormatContext* Owned);

// Shared ownership with unique_ptr's interface, for what the join copies of
// an output stream share with the first segment's record: copying the record
// shares the object, reset() replaces it for every copy at once (a reopened
// encoder), and the last copy frees it.
template <typename T, typename Deleter>
class TSharedOwner {
 public:
  TSharedOwner() : FSlot(std::make_shared<std::unique_ptr<T, Deleter>>()) {}
  T* get() const { return FSlot->get(); }
  T* operator->() const { return FSlot->get(); }
  explicit operator bool() const { return bool(*FSlot); }
  void reset(T* Owned = nullptr) { FSlot->reset(Owned); }
  long use_count() const { return FSlot.use_count(); }

 private:
  std::shared_ptr<std::unique_ptr<T, Deleter>> FSlot;
};

using TSharedCodecContext = TSharedOwner<AVCodecContext, TCodecContextDeleter>;
using SharedFrame = TSharedOwner<AVFrame, TFrameDeleter>;
using SharedBSF = TSharedOwner<AVBSFContext, TBSFDeleter>;
using SharedExpr = TSharedOwner<AVExpr, TExprDeleter>;
using SharedFile = TSharedOwner<FILE, TFileCloser>;

// A channel layout that frees what a custom layout allocated.
class TChannelLayout {
 public:
  TChannelLayout() = default;
  TChannelLayout(const TChannelLayout&) = delete;
  TChannelLayout& operator=(const TChannelLayout&) = delete;
  ~TChannelLayout() { Clear(); }
  AVChannelLayout* get() { return &FLayout; }
  const AVChannelLayout& operator*() const { return FLayout; }
  // A copy of Source; 0 or an error code.
  int Assign(const AVChannelLayout& Source);
  void Clear();

 private:
  AVChannelLayout FLayout{};
};

// A subtitle whose rectangles are freed with it.
class TOwnedSubtitle {
 public:
  TOwnedSubtitle() = default;
  TOwnedSubtitle(const TOwnedSubtitle&) = delete;
  TOwnedSubtitle& operator=(const TOwnedSubtitle&) = delete;
  ~TOwnedSubtitle() { Clear(); }
  AVSubtitle* get() { return &FSubtitle; }
  void Clear();

 private:
  AVSubtitle FSubtitle{};
};

// Hardware acceleration requested for a decoder. Only QSV exists on this platform.
enum THWAccelID {
  HWACCEL_NONE,
  HWACCEL_AUTO,
  HWACCEL_VDPAU,
  HWACCEL_DXVA2,
  HWACCEL_VDA,
  HWACCEL_VIDEOTOOLBOX,
  HWACCEL_QSV,
};

struct TInputFilter;
struct TOutputFilter;
struct TFilterGraph;

// ---------------------------------------------------------------------------

// How an input file set aside is opened again: the choices of its first
// open, and the file as it was then (a file changed since is refused).
struct TInputReopen {
  String FileName;  // as the caller named it
  String Path;      // the local file
  const AVInputFormat* format = nullptr;  // forced with "-f", else nullptr
  TAVDict format_opts;                    // as the first open was given them
  TAVDict codec_opts;                     // for probing the streams
  // Forced decoders: video, audio, subtitle, data.
  AVCodecID codec_ids[4] = {AV_CODEC_ID_NONE, AV_CODEC_ID_NONE, AV_CODEC_ID_NONE, AV_CODEC_ID_NONE};
  const AVCodec* codecs[4] = {nullptr, nullptr, nullptr, nullptr};
  int64_t seek_timestamp = AV_NOPTS_VALUE;  // where "-ss" sought, in AV_TIME_BASE
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
};

struct TInputFile {
  // The demuxer; while the file is set aside, its summary (IsInputSummary).
  UniqueInputFormat ctx;
  // A local file that can be set aside and opened again; nullptr otherwise.
  std::unique_ptr<TInputReopen> reopen;
  // The summary once the file is open again: what the task's decoders
  // inspect stays in place while the demuxer is read.
  UniqueInputFormat summary;
  int eof_reached = 0;
  int eagain = 0;
  int ist_index = 0;  // first stream of the file in the task's input streams
  int loop = 0;       // "stream_loop" count still to play
  int64_t duration = 0;
  AVRational time_base{1, 1};  // of duration
  int64_t input_ts_offset = 0;
  int64_t ts_offset = 0;
  // The latest packet's decoding time read through the main loop
  // (microseconds, after ts_offset); none before the first packet after the
  // file's open or a seek, which has no predecessor to jump from.
  int64_t last_ts = AV_NOPTS_VALUE;
  int64_t start_time = AV_NOPTS_VALUE;
  int seek_timestamp = 0;
  int64_t cut_seek = AV_NOPTS_VALUE;  // where "-ss" sought (AV_TIME_BASE, the file's start included)
  bool cut_sought = false;            // the seek to cut_seek succeeded (else the file is read from its start)
  bool cut_copy_warned = false;       // read from its start: the warning on its copied pictures was given
  int64_t recording_time = INT64_MAX;
  // The length a later joined input's negative -itsoffset took off its start
  // as a cut (microseconds; 0: none), and whether that left nothing of it.
  int64_t offset_cut = 0;
  bool offset_took_all = false;
  // Where the cut (-ss, or the file's start) lies on the file's own clock,
  // and the file's start on it (AV_TIME_BASE; AV_NOPTS_VALUE: not known).
  int64_t cut_timestamp = 0;
  int64_t file_start = AV_NOPTS_VALUE;
  // Where the cut lies on the timeline of the file's timestamps after
  // ts_offset (microseconds): every stream of the file ends at this plus
  // recording_time, however late it starts.
  int64_t cut_start = 0;
  // Sets ts_offset and cut_start from the task's timestamp options (-copyts,
  // -start_at_zero) as they stand: a task-wide option may come with a file
  // opened after this one, so they are set again once it has been read.
  void SetTimeline(bool CopyTs, bool StartAtZero);
  // The end of the cut on that timeline, or INT64_MAX without a limit.
  int64_t CutEnd() const { return recording_time == INT64_MAX ? INT64_MAX : cut_start + recording_time; }
  // Where the input's trim starts its decoded streams on that timeline (an
  // accurate seek's: the cut's start), or AV_NOPTS_VALUE when they are not
  // trimmed at a start.
  int64_t TrimStart() const;
  // A joined input's segment on the join's time line (microseconds, the
  // timeline above once a join has moved it): where it starts (its cut's
  // start, or a copied later segment's key picture before it; AV_NOPTS_VALUE
  // for the first input: its cut's start), and the furthest end of a picture
  // or sound packet its cut gave, at most the cut's end (a copied picture
  // written past it counts whole; AV_NOPTS_VALUE: none yet).
  int64_t segment_start = AV_NOPTS_VALUE;
  int64_t segment_end = AV_NOPTS_VALUE;
  // Every output stream that takes the input's subtitle events is presented
  // from its 0 (set at the set-up): the events are cut at the later of the
  // cut's start and that 0. Else they are cut at the cut's start, and a copy
  // into an output presented from its 0 is cut again there.
  bool subtitles_from_zero = false;
  // Text subtitle events spanning the cut's start whose packets lie before
  // where its seek landed: read ahead, handed out before the file's packets.
  std::deque<UniquePacket> spanning_subtitles;
  int nb_streams = 0;
  int nb_streams_warn = 0;
  int rate_emu = 0;
  int accurate_seek = 0;
  // What the reading met, for the end of the run: the end of the latest
  // packet read (microseconds of the file's own clock, before any offset),
  // whether the reading reached the file's end, and the packets that could
  // not be decoded; where in the file the latest packet that tells began;
  // how far into the file the reading had come when it met the end (bytes);
  // the furthest end in the file of a packet read (bytes).
  int64_t read_end = AV_NOPTS_VALUE;
  int read_eof = 0;
  int64_t decode_errors = 0;
  int64_t last_packet_pos = -1;
  int64_t read_eof_pos = -1;
  int64_t read_packet_end = -1;
  // Gives the copied pictures of an AVI of H.264 their presentation times
  // as they are read (TPictureOrder); null for other files.
  std::unique_ptr<TPictureOrder> picture_order;
};

// Where the copies of a cut's picture stream start: at a key picture (the
// last one shown at or before the cut's start), its times as its demuxer
// reads them (the stream's time base; its presentation time given by the
// library where its packet tells none). The packets read before it are left
// out of the copies, and so are those decoded after it and shown before it
// (an open group's first pictures, which refer to the group before it).
struct TCopyStart {
  int64_t pts = AV_NOPTS_VALUE;
  int64_t dts = AV_NOPTS_VALUE;
  bool reached = false;  // the key picture was read
  // Whether Pkt, the stream's next packet as its demuxer read it, is left out.
  bool LeavesOut(const AVPacket& Pkt) {
    if (reached) return Pkt.pts != AV_NOPTS_VALUE && Pkt.pts < pts;
    if (Pkt.flags & AV_PKT_FLAG_KEY)
      reached = Pkt.pts != AV_NOPTS_VALUE ? Pkt.pts >= pts
                                          : Pkt.dts == AV_NOPTS_VALUE || dts == AV_NOPTS_VALUE || Pkt.dts >= dts;
    return !reached;
  }
  // Whether the packets after Pkt are all copied: it is shown after the key picture.
  bool Passed(const AVPacket& Pkt) const { return reached && Pkt.pts != AV_NOPTS_VALUE && Pkt.pts > pts; }
};

struct TInputStream {
  int file_index = 0;
  AVStream* st = nullptr;  // borrowed: owned by the input file's demuxer
  int discard = 1;
  int user_set_discard = AVDISCARD_NONE;
  int decoding_needed = 0;  // bit 0: an encoder reads it; bit 1: a filter graph reads it
  UniqueCodecContext dec_ctx;
  const AVCodec* avdec = nullptr;
  UniqueFrame decoded_frame;
  UniqueFrame filter_frame;
  int64_t start = 0;
  int64_t next_dts = 0;
  int64_t dts = 0;
  int64_t copy_next_dts = AV_NOPTS_VALUE;  // the copies' clock: where the next packet starts (µs), moved by packets only
  int64_t next_pts = 0;
  int64_t pts = 0;
  int wrap_correction_done = 0;
  int64_t filter_in_rescale_delta_last = AV_NOPTS_VALUE;
  int64_t min_pts = INT64_MAX;
  int64_t max_pts = INT64_MIN;
  int64_t nb_samples = 0;
  double ts_scale = 1.0;
  int saw_first_ts = 0;
  int showed_multi_packet_warning = 0;
  TAVDict decoder_opts;
  AVRational framerate{0, 0};
  int top_field_first = -1;
  int guess_layout_max = INT32_MAX;
  int autorotate = 1;
  int resample_height = 0;
  int resample_width = 0;
  int resample_pix_fmt = 0;
  int resample_sample_fmt = 0;
  int resample_sample_rate = 0;
  int resample_channels = 0;
  TChannelLayout resample_channel_layout;
  int fix_sub_duration = 0;
  struct {
    int got_output = 0;
    int ret = 0;
    TOwnedSubtitle subtitle;
  } prev_sub;
  struct {
    int64_t last_pts = 0;
    int64_t end_pts = 0;
    UniqueFrame frame;
    int w = 0;
    int h = 0;
  } sub2video;
  int dr1 = 0;
  std::vector<TInputFilter*> filters;  // borrowed: owned by their graphs
  int reinit_filters = -1;
  THWAccelID hwaccel_id = HWACCEL_NONE;
  String hwaccel_device;
  THWAccelID active_hwaccel_id = HWACCEL_NONE;
  // Hardware decoder state: the hardware set-up owns hwaccel_ctx and frees it
  // through hwaccel_uninit.
  void* hwaccel_ctx = nullptr;
  void (*hwaccel_uninit)(AVCodecContext* s) = nullptr;
  int (*hwaccel_get_buffer)(AVCodecContext* s, AVFrame* frame, int flags) = nullptr;
  int (*hwaccel_retrieve_data)(AVCodecContext* s, AVFrame* frame) = nullptr;
  AVPixelFormat hwaccel_pix_fmt = AV_PIX_FMT_NONE;
  AVPixelFormat hwaccel_retrieved_pix_fmt = AV_PIX_FMT_NONE;
  int64_t data_size = 0;
  int64_t nb_packets = 0;
  int64_t frames_decoded = 0;
  int64_t samples_decoded = 0;
  // Whether the decoder gave a frame yet, and the packets it refused before
  // that: after a seek, a stream sought by its packets' times starts with
  // pictures that refer to pictures before it, which no key picture led up
  // to. They are no damage; they count as such only for a stream that never
  // gave a frame (TInputFile::decode_errors counts those after the first).
  bool decoding_started = false;
  int64_t lead_errors = 0;
  int frame_number = 0;
  int decoder_flushed = 0;
  int decoder_closed = 0;
  int stream_freed = 0;
  // An output copies its packets (set at the set-up): only then do they move
  // the copies' clock (copy_next_dts).
  bool copied = false;
  // Pictures of a cut: where its copies start, until the pictures after it
  // are all copied; none: at the first key picture read. Whether the packet
  // just read is left out of the copies by it.
  std::optional<TCopyStart> copy_start;
  bool copy_left_out = false;
  // Decoded pictures: the last one's time and the step before it (µs). The
  // decoder emptied after a Stop may hold pictures shown after ones never
  // read (B-pictures decoded after them): from the first picture that lies
  // further than a picture after the one before it, it gives none.
  int64_t last_picture_time = AV_NOPTS_VALUE;
  int64_t picture_step = 0;
  bool drained_after_stop = false;
  bool stop_gap_met = false;
};

struct TOutputFile {
  // The files a muxer of its own files opens (none for other formats). Before
  // ctx: freeing the context closes what its muxer left open through it.
  std::shared_ptr<TMuxerFiles> muxer_files;
  SharedOutputFormat ctx;           // shared by the segments of a join
  std::shared_ptr<TAVDict> opts = std::make_shared<TAVDict>();  // muxer options; shared like ctx
  int ost_index = 0;                // first stream of the file (or segment) in the task's output streams
  int64_t recording_time = INT64_MAX;
  int64_t start_time = AV_NOPTS_VALUE;
  int64_t limit_filesize = INT64_MAX;
  int shortest = 0;
  String FileName;  // as the caller named it (the muxer may write under another name)
  std::shared_ptr<TOutputTarget> target;  // local files only; shared like ctx
};

// Copyable for join mode: a copy (std::make_unique<TOutputStream>(*first))
// shares the encoder, the bit-stream filters, the work frames, the key-frame
// expression and the pass log with the record it was made from, and has its
// own copies of the dictionaries, texts and maps.
struct TOutputStream {
  int file_index = 0;
  int index = 0;          // of st in the muxer
  int source_index = -1;  // input stream feeding it; -1 for complex graphs and attachments
  AVStream* st = nullptr; // borrowed: owned by the muxer context
  int encoding_needed = 0;
  int frame_number = 0;
  // Encoded pictures the encoder gave as an empty packet (Theora's repeat of
  // the picture before): no reader returns one, so the count leaves them out.
  int empty_pictures = 0;
  int PicturesHeld() const { return frame_number - empty_pictures; }
  // frame_number where this stream's segment of a join began (0 elsewhere):
  // the rules for a stream's first copied packet hold for each segment.
  int segment_first_frame = 0;
  // Pictures this join segment's pictures are shown earlier (SeamLead).
  double seam_lead = 0;
  bool CopiedNone() const { return frame_number == segment_first_frame; }
  TInputStream* sync_ist = nullptr;  // borrowed
  int64_t sync_opts = 0;
  int64_t first_pts = 0;
  int64_t last_mux_dts = AV_NOPTS_VALUE;
  // A text stream of a muxer that writes MP4 fragments: where the last sample
  // handed to it ends (the stream's time base), and the sample held back
  // until the next one's start is known (empty when none is held).
  int64_t text_sample_end = AV_NOPTS_VALUE;
  std::shared_ptr<AVPacket> held_text;
  // A text stream of a muxer that writes MP4 fragments (set with
  // presents_from_zero, fftime::WritesMp4Fragments): MuxPacket holds its samples.
  bool mp4_fragment_text = false;
  SharedBSF bitstream_filters;  // the whole "-bsf" chain as one context
  TSharedCodecContext enc_ctx;
  const AVCodec* enc = nullptr;
  int64_t max_frames = INT64_MAX;
  SharedFrame filtered_frame;
  SharedFrame last_frame;
  int last_dropped = 0;
  int last_nb0_frames[3] = {0, 0, 0};
  void* hwaccel_ctx = nullptr;  // owned by the hardware encoder set-up
  AVRational frame_rate{0, 0};
  int is_cfr = 0;
  int force_fps = 0;
  int top_field_first = -1;
  int rotate_overridden = 0;
  AVRational frame_aspect_ratio{0, 0};
  std::vector<int64_t> forced_kf_pts;
  int forced_kf_index = 0;
  String forced_keyframes;
  SharedExpr forced_keyframes_pexpr;
  double forced_keyframes_expr_const_values[6] = {0, 0, 0, 0, 0, 0};
  std::vector<int> audio_channels_map;  // input channel per output channel, -1 silent
  String logfile_prefix;
  SharedFile logfile;
  TOutputFilter* filter = nullptr;  // borrowed: owned by its graph
  String avfilter;
  const char* filters = nullptr;         // borrowed: valid while the options context lives
  const char* filters_script = nullptr;  // borrowed: likewise
  TAVDict encoder_opts;
  TAVDict sws_dict;
  TAVDict swr_opts;
  TAVDict resample_opts;
  String apad;
  int finished = 0;
  int unavailable = 0;
  int stream_copy = 0;
  // A cover kept as the output's cover as the picture it is (NewOutputStream):
  // the video's filters and size do not apply, nor do the video hooks.
  bool keep_cover = false;
  String attachment_filename;  // own copy: the stream-mapping report prints it after the options are freed
  int copy_initial_nonkeyframes = 0;
  int copy_prior_start = -1;
  String disposition;
  int keep_pix_fmt = 0;
  int64_t data_size = 0;
  int64_t packets_written = 0;  // packets that carry data, handed to the muxer
  // Copied pictures of a cut read from the input's start, before any was
  // copied (TCustomFFmpeg::CopiesAtCut): pictures before the cut's start were
  // passed over, and then one at or after it that is no key picture (lost).
  bool cut_left_before = false;
  bool cut_lost = false;
  // Copied pictures of a cut shown at or after its end and decoded before it,
  // held back until a picture shown before the end is decoded after them.
  std::vector<std::shared_ptr<AVPacket>> past_end;
  int64_t past_end_shown = AV_NOPTS_VALUE;  // the latest time (microseconds) one of them is shown at
  // The latest time (microseconds) a written picture shown at or after the
  // cut's end is shown at: the pictures shown between the end and it are
  // written too, so that the copy shows no gap before it.
  int64_t written_past_end = AV_NOPTS_VALUE;
  // A copied stream of an input cut: a packet that ends at or before this time
  // (the stream's time base; the cut's start) is written but converts nothing.
  int64_t uncounted_until = AV_NOPTS_VALUE;
  // Nor does one that starts before this time (the output's 0, where a file
  // whose reader hides what lies before its 0 is presented from).
  int64_t uncounted_before = AV_NOPTS_VALUE;
  // The output's readers present this stream from its 0, hiding what lies
  // before it (fftime::PresentsFromZero); set with the stream's parameters.
  bool presents_from_zero = false;
  // Encoded pictures before that 0 were left out (DoVideoOut).
  bool hid_pictures = false;
  int64_t frames_encoded = 0;
  int64_t samples_encoded = 0;
  int quality = 0;
  int pict_type = 0;
  int64_t error[4] = {0, 0, 0, 0};
  AVCodecID codec_id_bak = AV_CODEC_ID_NONE;
  TAVDict opts_bak;
  int max_b_frames = 0;
  int not_show_fps = 0;
  int encoder_flushed = 0;
  int64_t last_pts = AV_NOPTS_VALUE;
  int64_t last_dts = AV_NOPTS_VALUE;
  int is_filter_codec_opts = 1;
  int is_avcodec_opened = 0;
};

// An input's cover (an attached picture) is no timed stream: the output's
// cut keeps it whole, as the output's cover or as its only picture.
inline bool IsCover(const TInputStream* Source) {
  return Source && (Source->st->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

struct TInputFilter {
  AVFilterContext* filter = nullptr;  // borrowed: owned by the graph's library graph
  TInputStream* ist = nullptr;        // borrowed
  TFilterGraph* graph = nullptr;      // borrowed: the owning graph
  String name;
};

struct TOutputFilter {
  AVFilterContext* filter = nullptr;  // borrowed: owned by the graph's library graph
  TOutputStream* ost = nullptr;       // borrowed; nullptr until an output binds it
  TFilterGraph* graph = nullptr;      // borrowed: the owning graph
  String name;
  UniqueFilterInOut out_tmp;  // a complex graph's parsed output pad, kept until bound
  AVMediaType type_ = AVMEDIA_TYPE_UNKNOWN;
};

struct TFilterGraph {
  int index = 0;
  std::optional<String> graph_desc;  // a complex graph's text; none for a simple graph
  UniqueFilterGraph graph;
  int reconfiguration = 0;
  std::vector<std::unique_ptr<TInputFilter>> inputs;
  std::vector<std::unique_ptr<TOutputFilter>> outputs;

  bool IsSimple() const { return !graph_desc.has_value(); }
};
