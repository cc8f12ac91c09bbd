// Opening a task's input files and describing their streams.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "media/FFEncodeStreams.h"
#include "media/FFLog.h"
#include "media/FFmpegFifo.h"
#include "media/FFmpegOptOpen.h"
#include "media/FFmpegOptParser.h"
#include "media/UnicodeProtocol.h"

namespace {

struct THWAccelRow {
  const char* name;
  THWAccelID id;
};
// The hardware decoders this platform offers.
constexpr THWAccelRow HardwareAccelerationRows[] = {{"qsv", HWACCEL_QSV}};

// The last occurrence of a per-stream option, whatever its specifier.
const TSpecifierValue* LastValue(const TSpecifierValues& Values) {
  return Values.empty() ? nullptr : &Values.back();
}

void SetForcedDecoder(TCustomFFmpegOpt& Task, TOptionsContext* o, const char* Letter, AVMediaType Type,
                      AVCodecID& Id, const AVCodec*& Codec) {
  const char* name = nullptr;
  Task.MatchPerTypeCodecName(o, Letter, name);
  Codec = name ? Task.FindCodecOrDie(name, Type, false) : nullptr;
  Id = Codec ? Codec->id : AV_CODEC_ID_NONE;
}

// The first open of a demuxer's own input redirected to a descriptor the
// caller holds: the library opens the descriptor's file by its name under
// /proc/self/fd, which reaches that file whatever has become of its own name.
// Every other open (files an index or a list names) takes the library's way.
// Demuxers that open inputs of their own (compositions, manifests) pass the
// hook on to contexts whose opaque is theirs or null, during the open and
// after it: the redirection is tied to the one context it was put on, found
// through the opening thread, and every other call goes to the library's
// default open, which is the same for every context.
struct TOpenByDescriptor {
  const AVFormatContext* Owner = nullptr;
  String Name;
  bool Used = false;
};

std::atomic<decltype(AVFormatContext::io_open)> LibraryOpen{nullptr};
thread_local TOpenByDescriptor* OpeningByDescriptor = nullptr;

int OpenByDescriptor(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
  TOpenByDescriptor* by = OpeningByDescriptor;
  const auto libraryOpen = LibraryOpen.load();
  if (!by || by->Used || s != by->Owner || pb != &s->pb || (flags & AVIO_FLAG_WRITE))
    return libraryOpen(s, pb, url, flags, options);
  by->Used = true;
  const int err = ff::avio_open2(pb, by->Name.c_str(), flags, &s->interrupt_callback, options);
  // Without /proc (a sandbox, a bare chroot) the file is opened by its name:
  // the check before then stands for the moment of the open.
  if (err == AVERROR(ENOENT) && ::access("/proc/self/fd", F_OK) != 0) return libraryOpen(s, pb, url, flags, options);
  return err;
}

}  // namespace

int OpenRegularFile(const String& Path, struct stat& State) {
  // Looked at first: opening a device may act on it.
  if (::stat(Path.c_str(), &State) != 0) return -1;
  errno = 0;
  if (!S_ISREG(State.st_mode)) return -1;
  // Without waiting, should a FIFO have taken the name since.
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (::fstat(fd, &State) == 0 && S_ISREG(State.st_mode)) {
    errno = 0;
    return fd;
  }
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return -1;
}

uint32_t ParseCodecTag(const char* Text) {
  char* tail = nullptr;
  uint32_t tag = uint32_t(ff::strtol(Text, &tail, 0));
  if (*tail) {
    // Four characters of a fourcc; a shorter text is padded with zeros.
    uint8_t b[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && Text[i]; ++i) b[i] = uint8_t(Text[i]);
    tag = MakeTag(b[0], b[1], b[2], b[3]);
  }
  return tag;
}

bool CheckFileOverwrite(TCustomFFmpegOpt& Task, const String& AFileName) {
  if (Task.Ffile_overwrite && Task.Fno_file_overwrite) Task.FatalError("Error, both -y and -n supplied.");
  if (Task.Ffile_overwrite) return true;
  const char* proto = ff::avio_find_protocol_name(AFileName.c_str());
  if (proto && std::strcmp(proto, "file") == 0 && ff::avio_check(AFileName.c_str(), 0) == 0) {
    Task.FLastErrMsg = Format("File \"%s\" already exists. Ignore.", {AFileName});
    GlobalLogger()->Log(&Task, llWarning, Task.FLastErrMsg);
    return false;
  }
  return true;
}

void DumpAttachment(TCustomFFmpegOpt& Task, AVStream* st, const String& AFileName) {
  const int file = int(Task.Finput_files.size()) - 1;
  if (st->codecpar->extradata_size <= 0) {
    GlobalLogger()->Log(&Task, llWarning,
                        Format("No extradata to dump in stream #%d:%d.", {file, st->index}));
    return;
  }
  String name = AFileName;
  if (name.empty())
    if (const AVDictionaryEntry* e = ff::av_dict_get(st->metadata, "filename", nullptr, AV_DICT_MATCH_CASE))
      name = e->value;
  if (name.empty()) {
    GlobalLogger()->Log(
        &Task, llError,
        Format("No filename specified and no \"filename\" tag in stream #%d:%d.", {file, st->index}));
    return;
  }
  if (!CheckFileOverwrite(Task, name)) return;
  Task.StampWrite();
  AVIOContext* out = nullptr;
  if (ff::avio_open2(&out, name.c_str(), AVIO_FLAG_WRITE, &Task.FWriteCallback, nullptr) < 0) {
    GlobalLogger()->Log(&Task, llError, Format("Could not open file %s for writing.", {name}));
    return;
  }
  Task.StampWrite();
  ff::avio_write(out, st->codecpar->extradata, st->codecpar->extradata_size);
  ff::avio_flush(out);
  ff::avio_closep(&out);
}

void AddInputStreams(TCustomFFmpegOpt& Task, TOptionsContext* o, AVFormatContext* ic) {
  const size_t first = Task.Finput_streams.size();
  try {
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
      AVStream* st = ic->streams[i];
      AVCodecParameters* par = st->codecpar;
      Task.Finput_streams.push_back(std::make_unique<TInputStream>());
      TInputStream* ist = Task.Finput_streams.back().get();
      ist->st = st;
      ist->file_index = int(Task.Finput_files.size());
      ist->discard = 1;
      st->discard = AVDISCARD_ALL;
      Task.MatchTsScale(o, ic, ist->ts_scale, st);
      Task.MatchAutoRotate(o, ic, ist->autorotate, st);

      const char* tag = nullptr;
      Task.MatchCodecTags(o, ic, tag, st);
      if (tag) par->codec_tag = ParseCodecTag(tag);

      ist->avdec = Task.ChooseDecoder(o, ic, st);
      ist->decoder_opts = FilterCodecOptions(o->Group->codec_opts.Get(), par->codec_id, ic, st, ist->avdec);
      Task.MatchReinitFilters(o, ic, ist->reinit_filters, st);

      const char* discard = nullptr;
      Task.MatchDiscard(o, ic, discard, st);
      if (discard) {
        const AVClass* cc = ff::avcodec_get_class();
        const AVOption* opt = ff::av_opt_find(&cc, "skip_frame", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
        if (!opt || ff::av_opt_eval_int(&cc, opt, discard, &ist->user_set_discard) < 0)
          Task.FatalErrorFmt("Error parsing discard %s.", {discard});
      }

      ist->dec_ctx.reset(ff::avcodec_alloc_context3(ist->avdec));
      if (!ist->dec_ctx) Task.FatalError("Error allocating the decoder context.");
      if (ff::avcodec_parameters_to_context(ist->dec_ctx.get(), par) < 0)
        Task.FatalError("Error initializing the decoder context.");
      ist->dec_ctx->pkt_timebase = st->time_base;
      AVCodecContext* dec = ist->dec_ctx.get();

      switch (par->codec_type) {
        case AVMEDIA_TYPE_VIDEO: {
          if (!ist->avdec) ist->avdec = ff::avcodec_find_decoder(par->codec_id);
          ist->resample_height = dec->height;
          ist->resample_width = dec->width;
          ist->resample_pix_fmt = dec->pix_fmt;
          const char* rate = nullptr;
          Task.MatchFrameRates(o, ic, rate, st);
          if (rate && ff::av_parse_video_rate(&ist->framerate, rate) < 0)
            Task.FatalErrorFmt("Error parsing framerate %s.", {rate});
          Task.MatchTopFieldFirst(o, ic, ist->top_field_first, st);
          const char* hwaccel = nullptr;
          Task.MatchHWAccels(o, ic, hwaccel, st);
          if (hwaccel) {
            if (std::strcmp(hwaccel, "none") == 0)
              ist->hwaccel_id = HWACCEL_NONE;
            else if (std::strcmp(hwaccel, "auto") == 0)
              ist->hwaccel_id = HWACCEL_AUTO;
            else {
              bool found = false;
              for (const THWAccelRow& row : HardwareAccelerationRows)
                if (std::strcmp(row.name, hwaccel) == 0) {
                  ist->hwaccel_id = row.id;
                  found = true;
                  break;
                }
              if (!found) {
                String msg = Format("Unrecognized hwaccel: %s.", {hwaccel}) + "\r\nSupported hwaccels:";
                for (const THWAccelRow& row : HardwareAccelerationRows) msg += String(" ") + row.name;
                Task.FatalError(msg);
              }
            }
          }
          const char* device = nullptr;
          Task.MatchHWAccelDevices(o, ic, device, st);
          if (device) ist->hwaccel_device = device;
          ist->hwaccel_pix_fmt = AV_PIX_FMT_NONE;
          break;
        }
        case AVMEDIA_TYPE_AUDIO:
          Task.MatchGuessLayoutMax(o, ic, ist->guess_layout_max, st);
          Task.GuessInputChannelLayout(ist);
          ist->resample_sample_fmt = dec->sample_fmt;
          ist->resample_sample_rate = dec->sample_rate;
          ist->resample_channels = dec->ch_layout.nb_channels;
          ist->resample_channel_layout.Assign(dec->ch_layout);
          break;
        case AVMEDIA_TYPE_DATA:
        case AVMEDIA_TYPE_SUBTITLE: {
          if (!ist->avdec) ist->avdec = ff::avcodec_find_decoder(par->codec_id);
          Task.MatchFixSubDuration(o, ic, ist->fix_sub_duration, st);
          const char* canvas = nullptr;
          Task.MatchCanvasSizes(o, ic, canvas, st);
          if (canvas && ff::av_parse_video_size(&dec->width, &dec->height, canvas) < 0)
            Task.FatalErrorFmt("Invalid canvas size: %s.", {canvas});
          break;
        }
        default:
          break;
      }
    }
  } catch (...) {
    // No record may outlive the demuxer whose streams it points at.
    Task.Finput_streams.resize(first);
    throw;
  }
}

int CheckUnusedCodecOptions(TCustomFFmpegOpt& Task, const AVDictionary* CodecOpts,
                            const std::vector<const AVDictionary*>& Taken, bool Output, int FileIndex,
                            const String& FileName) {
  TAVDict unused = TCustomFFmpegOpt::StripSpecifiers(CodecOpts);
  for (const AVDictionary* dict : Taken) {
    const AVDictionaryEntry* e = nullptr;
    while ((e = ff::av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)))
      ff::av_dict_set(unused.Ref(), e->key, nullptr, 0);
  }
  const char* side = Output ? "output" : "input";
  const AVClass* cc = ff::avcodec_get_class();
  const AVClass* fc = ff::avformat_get_class();
  const AVDictionaryEntry* e = nullptr;
  while ((e = ff::av_dict_get(unused.Get(), "", e, AV_DICT_IGNORE_SUFFIX))) {
    const AVOption* option =
        ff::av_opt_find(&cc, e->key, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
    const AVOption* foption =
        ff::av_opt_find(&fc, e->key, nullptr, 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
    if (!option || foption) continue;
    const char* help = option->help ? option->help : "";
    if (!(option->flags & (Output ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM))) {
      Task.FLastErrMsg =
          Format("Codec AVOption %s (%s) specified for %s file #%d (%s) is not %s option.",
                 {e->key, help, side, FileIndex, FileName, Output ? "an encoding" : "a decoding"});
      return AVERROR(EINVAL);
    }
    if (Output && std::strcmp(e->key, "gop_timecode") == 0) continue;
    GlobalLogger()->Log(
        &Task, llWarning,
        Format(
            "Codec AVOption %s (%s) specified for %s file #%d (%s) has not been used for any stream. The "
            "most "
            "likely reason is either wrong type (e.g. a video option with no video streams) or that it is a "
            "private option of some %s which was not actually used for any stream.",
            {e->key, help, side, FileIndex, FileName, Output ? "encoder" : "decoder"}));
  }
  return 0;
}

int OpenDemuxer(TCustomFFmpegOpt& Task, const TInputReopen& Choices, TStreamIO* Bridge, TAVDict& FormatOpts,
                UniqueInputFormat& Opened, int Descriptor) {
  AVFormatContext* raw = ff::avformat_alloc_context();
  if (!raw) {
    Task.FLastErrMsg = "avformat_alloc_context() failed";
    GlobalLogger()->Log(&Task, llFatal, Task.FLastErrMsg);
    return AVERROR(ENOMEM);
  }
  raw->video_codec_id = Choices.codec_ids[0];
  raw->video_codec = Choices.codecs[0];
  raw->audio_codec_id = Choices.codec_ids[1];
  raw->audio_codec = Choices.codecs[1];
  raw->subtitle_codec_id = Choices.codec_ids[2];
  raw->subtitle_codec = Choices.codecs[2];
  raw->data_codec_id = Choices.codec_ids[3];
  raw->data_codec = Choices.codecs[3];
  raw->flags |= AVFMT_FLAG_NONBLOCK;
  raw->interrupt_callback = Task.FReadCallback;
  // A caller's stream is read through its bridge, as custom I/O: on failure
  // the library leaves the bridge's context alone.
  if (Bridge) {
    raw->pb = Bridge->Context();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  }
  TOpenByDescriptor byDescriptor;
  if (Descriptor >= 0) {
    // The library gives every context the same default open: kept once.
    static std::once_flag kept;
    std::call_once(kept, [raw] { LibraryOpen.store(raw->io_open); });
    byDescriptor.Owner = raw;
    byDescriptor.Name = "/proc/self/fd/" + IntToStr(Descriptor);
    OpeningByDescriptor = &byDescriptor;
    raw->io_open = OpenByDescriptor;
  }
  Task.StampRead();
  const String name = ToLibraryFileName(Choices.FileName);
  const int err = ff::avformat_open_input(&raw, name.c_str(), Choices.format, FormatOpts.Ref());
  OpeningByDescriptor = nullptr;
  if (err < 0) {  // the library freed the context
    Task.FLastErrMsg = ErrorCodeToText(Choices.FileName, err);
    // Cut short by a stop, it is no failure of the file.
    GlobalLogger()->Log(&Task, Task.FBroken.load() ? llInfo : llFatal, Task.FLastErrMsg);
    return err;
  }
  if (Descriptor >= 0) raw->io_open = LibraryOpen.load();  // later opens of the demuxer take the library's way
  Opened.reset(raw);
  return 0;
}

int ProbeInputStreams(TCustomFFmpegOpt& Task, AVFormatContext* ic, const AVDictionary* CodecOpts,
                      const String& FileName) {
  TStreamOptions opts = SetupFindStreamInfoOptions(ic, CodecOpts);
  Task.StampRead();
  const int err = ff::avformat_find_stream_info(ic, opts.Data());
  if (err >= 0) return 0;
  Task.FLastErrMsg = Format("%s: could not find codec parameters", {FileName});
  GlobalLogger()->Log(&Task, Task.FBroken.load() ? llInfo : llFatal, Task.FLastErrMsg);
  // Streams found before the failure are still converted.
  return ic->nb_streams == 0 ? err : 0;
}

bool SeekInputStart(TCustomFFmpegOpt& Task, AVFormatContext* ic, int64_t Timestamp, const String& FileName) {
  // An input that cannot be sought (a pipe) is "sought" by the library by
  // reading on to a key picture at or after the time, which loses what lies
  // between: it is read from its start, and what lies before the cut is dropped.
  if (ic->pb && !(ic->pb->seekable & AVIO_SEEKABLE_NORMAL)) return false;
  int64_t seekTimestamp = Timestamp;
  if (!(ic->iformat->flags & AVFMT_SEEK_TO_PTS)) {
    bool delayed = false;
    for (unsigned i = 0; i < ic->nb_streams; ++i)
      if (ic->streams[i]->codecpar->video_delay) delayed = true;
    // Land before the wanted frame when B-frames reorder the stream.
    if (delayed) seekTimestamp -= 3 * AV_TIME_BASE / 23;
  }
  Task.StampRead();
  if (ff::avformat_seek_file(ic, -1, INT64_MIN, seekTimestamp, seekTimestamp, 0) >= 0) return true;
  // A failed seek may leave the file read to its end (a search that read on
  // for the time and found none): the input goes back to its start, by the
  // file's index or by any stream's, and what lies before the cut is dropped
  // as after any seek.
  bool atStart = false;
  for (int i = -1; i < int(ic->nb_streams) && !atStart; ++i) {
    const int64_t start = i < 0 ? ic->start_time : ic->streams[i]->start_time;
    if (start == AV_NOPTS_VALUE) continue;
    atStart = ff::avformat_seek_file(ic, i, INT64_MIN, start, start, 0) >= 0;
  }
  GlobalLogger()->Log(&Task, llWarning,
                      Format(atStart ? "%s: could not seek to position %0.3f; reading from the start"
                                     : "%s: could not seek to position %0.3f",
                             {FileName, double(Timestamp) / AV_TIME_BASE}, TFormatSettings{}));
  return false;
}

namespace {

// Whether a packet of Stream, read from the stream's start, reaches past
// Target (within the bound); Start is then where that packet starts
// (AV_TIME_BASE). Leaves the file where the reading stopped.
bool ReachesPast(AVFormatContext* ic, int Stream, int64_t Target, int64_t& Start) {
  const AVStream* st = ic->streams[Stream];
  if (ff::avformat_seek_file(ic, Stream, INT64_MIN, st->start_time, st->start_time, 0) < 0) return false;
  AVPacket* pkt = ff::av_packet_alloc();
  if (!pkt) return false;
  bool reaches = false;
  for (int n = 0; n < ReadBound && !reaches && ff::av_read_frame(ic, pkt) >= 0; ++n) {
    const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (pkt->stream_index == Stream && ts != AV_NOPTS_VALUE) {
      reaches = ff::av_rescale_q(ts + std::max<int64_t>(pkt->duration, 0), st->time_base, AV_TIME_BASE_Q) > Target;
      Start = ff::av_rescale_q(ts, st->time_base, AV_TIME_BASE_Q);
    }
    ff::av_packet_unref(pkt);
  }
  ff::av_packet_free(&pkt);
  return reaches;
}

// A key picture found by reading (KeyPictureBefore): its stream and its time
// as the file's seek goes by it. A seek at that time may land on packets of
// the stream before it (a program stream's seek lands on the packet that
// holds the picture's time, which may begin with the end of the picture
// before it, and the times it gives the packets after it are guessed): the
// packets that are no key picture and lie at or before that time (or tell
// none) are decoded before the key picture and shown before it, and are
// passed over in the check after the seek, up to the first key picture.
struct TKeyPicture {
  int Stream = -1;
  int64_t Time = AV_NOPTS_VALUE;
  bool ByPts = false;
  // Whether Pkt comes before the key picture in its stream.
  bool Leads(const AVPacket* Pkt) const {
    if (Pkt->stream_index != Stream) return false;
    const int64_t t = ByPts || Pkt->dts == AV_NOPTS_VALUE ? Pkt->pts : Pkt->dts;
    return !(Pkt->flags & AV_PKT_FLAG_KEY) && (t == AV_NOPTS_VALUE || t <= Time);
  }
};

// Reads on from where the file was sought and returns the first stream among
// Used that lost what it had at Target, though it began before Target, or -1:
// a sound stream whose first packet starts after Target (sound runs on, so
// the packet spanning Target lies before where the seek landed), a picture
// stream whose first packet lies after Target by more than its own length
// (pictures start at a key picture) or is no key picture (a file without an
// index, as a TS, is sought by its packets' times and lands on any picture).
// So is a stream that gives no packet from where the seek landed, up to the
// file's end or within the bound, when one of its packets read from its start
// reaches past Target (a sound of one long packet, whose packet lies before
// where a picture's index landed). Lost is
// then a time (AV_TIME_BASE) at or before the start of what the stream lost.
// The packets that lead to Key, a key picture sought at, are passed over.
int LateStream(AVFormatContext* ic, const std::vector<char>& Used, int64_t Target, int64_t& Lost,
               const TKeyPicture& Key = {}) {
  std::vector<char> seen(ic->nb_streams, 0);
  int left = int(std::count(Used.begin(), Used.end(), 1));
  AVPacket* pkt = ff::av_packet_alloc();
  if (!pkt) return -1;
  int late = -1;
  for (int n = 0; n < ReadBound && left > 0 && late < 0; ++n) {
    if (ff::av_read_frame(ic, pkt) < 0) break;
    const int i = pkt->stream_index;
    const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (i >= 0 && unsigned(i) < ic->nb_streams && Used[size_t(i)] && !seen[size_t(i)] && !Key.Leads(pkt)) {
      seen[size_t(i)] = 1;
      --left;
      const AVStream* st = ic->streams[i];
      if (ts != AV_NOPTS_VALUE && st->start_time != AV_NOPTS_VALUE) {
        const int64_t first = ff::av_rescale_q(ts, st->time_base, AV_TIME_BASE_Q);
        const int64_t length = ff::av_rescale_q(pkt->duration, st->time_base, AV_TIME_BASE_Q);
        const int64_t began = ff::av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q);
        const int64_t kept =
            st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? 0 : std::max<int64_t>(length, 0);
        const bool keyless = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(pkt->flags & AV_PKT_FLAG_KEY);
        if ((first - kept > Target || keyless) && began < Target) {
          late = i;
          Lost = std::min(first - std::max<int64_t>(length, 0), Target);
        }
      }
    }
    ff::av_packet_unref(pkt);
  }
  ff::av_packet_free(&pkt);
  for (unsigned i = 0; late < 0 && i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    if (Used[i] && !seen[i] && st->start_time != AV_NOPTS_VALUE &&
        ff::av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q) < Target &&
        ReachesPast(ic, int(i), Target, Lost))
      late = int(i);
  }
  return late;
}

// A seek by stream (-1: the file's index) at a time of its time base; none:
// the cut's own seek (SeekInputStart).
using TSeek = std::optional<std::pair<int, int64_t>>;

// How far before the cut's start a key picture is looked for, in steps that
// double from a second: beyond it the pictures start at the first key picture
// after the cut, with a warning, rather than decoding minutes to reach it.
constexpr int64_t KeySearchReach = 64 * int64_t(AV_TIME_BASE);

// The seek of picture stream Stream at its last key picture that starts at or
// before Target, or none within KeySearchReach: the stream is sought ever
// earlier, by its packets' times, and read on from there up to Target (the
// reading is bounded by the step's time, not by a count of packets: a dense
// file has many packets a second). A step that reaches the stream's start
// seeks before its first decoding time: the start time is the first
// presentation time, and a file sought by decoding times (a TS) would land
// past its first key picture, decoded before it is shown.
TSeek KeyPictureBefore(TCustomFFmpegOpt& Task, AVFormatContext* ic, int Stream, int64_t Target) {
  const AVStream* st = ic->streams[Stream];
  const int64_t target = ff::av_rescale_q(Target, AV_TIME_BASE_Q, st->time_base);
  // Well before the stream's first decoding time, which precedes its first
  // presentation by a few pictures at most.
  const int64_t beforeStart = st->start_time - ff::av_rescale_q(AV_TIME_BASE, AV_TIME_BASE_Q, st->time_base);
  // The time a seek of this file goes by: a picture's presentation time, or its decoding time.
  const bool byPts = ic->iformat->flags & AVFMT_SEEK_TO_PTS;
  // A picture's length, at least one tick (its rate may be unknown).
  const AVRational rate = st->r_frame_rate.num > 0 ? st->r_frame_rate : st->avg_frame_rate;
  const int64_t length = std::max<int64_t>(rate.num > 0 ? ff::av_rescale_q(1, av_inv_q(rate), st->time_base) : 1, 1);
  UniquePacket pkt(ff::av_packet_alloc());
  if (!pkt) return std::nullopt;
  for (int64_t step = AV_TIME_BASE; step <= KeySearchReach; step *= 2) {
    const int64_t back = ff::av_rescale_q(Target - step, AV_TIME_BASE_Q, st->time_base);
    const bool fromStart = back <= st->start_time;
    const int64_t from = fromStart ? beforeStart : back;
    Task.StampRead();
    if (ff::avformat_seek_file(ic, Stream, INT64_MIN, from, from, 0) < 0) return std::nullopt;
    int64_t key = AV_NOPTS_VALUE;
    bool shownFromTarget = false;  // a picture read is shown at or after Target
    // How long a picture is shown after it is decoded, at most, as the
    // pictures read that tell both times say (a stream with B-pictures).
    int64_t delay = length * (st->codecpar->video_delay + 1);
    while (ff::av_read_frame(ic, pkt.get()) >= 0) {
      Task.StampRead();
      const bool mine = pkt->stream_index == Stream;
      const int64_t pts = pkt->pts, dts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
      if (mine && pkt->pts != AV_NOPTS_VALUE && pkt->dts != AV_NOPTS_VALUE) delay = std::max(delay, pts - dts);
      // A program stream's parser gives a key picture of a stream with
      // B-pictures its decoding time only, where its packet holds the end of
      // the picture before it: it is shown at the latest a delay later.
      if (mine && (pkt->flags & AV_PKT_FLAG_KEY) && pts == AV_NOPTS_VALUE && dts != AV_NOPTS_VALUE && !byPts &&
          dts + delay <= target)
        key = dts;
      const bool isKey = mine && (pkt->flags & AV_PKT_FLAG_KEY) && pts != AV_NOPTS_VALUE;
      if (isKey && pts <= target) key = byPts || dts == AV_NOPTS_VALUE ? pts : dts;
      // The first picture shown from Target on is a key picture shown at
      // most one picture's length after it is decoded, so that no picture
      // decoded after it is shown before it: the cut starts with it, not
      // with the key picture before.
      if (isKey && pts > target && !shownFromTarget && pts - dts <= std::max<int64_t>(pkt->duration, length))
        key = byPts ? pts : dts;
      if (mine && pts != AV_NOPTS_VALUE && pts >= target) shownFromTarget = true;
      ff::av_packet_unref(pkt.get());
      // Pictures decoded after one that is decoded after Target are shown after it.
      if (mine && dts != AV_NOPTS_VALUE && dts > target) break;
    }
    if (key != AV_NOPTS_VALUE) return std::make_pair(Stream, key);
    if (fromStart) break;
  }
  return std::nullopt;
}

// Seeks the file for the sound and pictures the task takes (see below) and
// returns the seek it made last.
TSeek SeekSoundAndPictures(TCustomFFmpegOpt& Task, TInputFile& f) {
  AVFormatContext* ic = f.ctx.get();
  // Sound and pictures the task takes; a cover's single picture and sparse
  // streams (subtitles, data) are not read for.
  std::vector<char> used(ic->nb_streams, 0);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const TInputStream* ist = Task.Finput_streams[size_t(f.ist_index) + i].get();
    const AVStream* st = ic->streams[i];
    const AVMediaType type = st->codecpar->codec_type;
    used[i] = !ist->discard && (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) &&
              !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
  }
  if (std::find(used.begin(), used.end(), 1) == used.end()) return std::nullopt;
  const String name = FromLibraryFileName(ic->url);
  int64_t lost = f.cut_seek;
  const int late = LateStream(ic, used, f.cut_seek, lost);
  if (late < 0) {
    // The packets read go back: the same seek lands in the same place.
    (void)SeekInputStart(Task, ic, f.cut_seek, name);
    return std::nullopt;
  }
  // The file's index (a picture's) landed after what a stream the task takes
  // has at the cut's start: seek by the index again, before what was lost (a
  // key picture near it), failing that by that stream, at the cut's start and
  // at the stream's own start. What lies before the cut's start is dropped as
  // after any seek. The same seek again gives back the packets read to check.
  // A picture stream is sought at its last key picture before the cut's start
  // (within a bound), found by reading, since a file without an index lands
  // on any picture at a time.
  const AVStream* st = ic->streams[late];
  const bool pictures = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  const auto passes = [&](const TSeek& seek, const TKeyPicture& key = {}) {
    int64_t again = 0;
    Task.StampRead();
    return seek && ff::avformat_seek_file(ic, seek->first, INT64_MIN, seek->second, seek->second, 0) >= 0 &&
           LateStream(ic, used, f.cut_seek, again, key) < 0 &&
           ff::avformat_seek_file(ic, seek->first, INT64_MIN, seek->second, seek->second, 0) >= 0;
  };
  const TSeek seeks[] = {std::make_pair(-1, lost),
                         std::make_pair(late, ff::av_rescale_q(f.cut_seek, AV_TIME_BASE_Q, st->time_base))};
  for (const TSeek& seek : seeks)
    if (passes(seek)) return seek;
  const TSeek last = pictures ? KeyPictureBefore(Task, ic, late, f.cut_seek) : std::make_pair(late, st->start_time);
  const TKeyPicture key{last && pictures ? last->first : -1, last ? last->second : AV_NOPTS_VALUE,
                        (ic->iformat->flags & AVFMT_SEEK_TO_PTS) != 0};
  if (passes(last, key)) return last;
  Task.NoteWarning(Format("%s: stream %d could not be sought to the start of the cut", {name, late}));
  (void)SeekInputStart(Task, ic, f.cut_seek, name);
  return std::nullopt;
}

// How far before the cut's start the events spanning it are looked for: a
// text event is shown for a few seconds (a long caption for some ten), and
// what lies within this much of the cut is read once more at the set-up.
constexpr int64_t SpanningWindow = 30 * int64_t(AV_TIME_BASE);
// A cut this near the file's start has the file read from its start, so that
// an event of any length before it is found at a bounded cost.
constexpr int64_t SpanningFromStart = 120 * int64_t(AV_TIME_BASE);

// Seeks the file as the cut's set-up last did: with Seek, or the cut's own seek.
void SeekAgain(TCustomFFmpegOpt& Task, TInputFile& f, const TSeek& Seek) {
  AVFormatContext* ic = f.ctx.get();
  Task.StampRead();
  if (Seek)
    (void)ff::avformat_seek_file(ic, Seek->first, INT64_MIN, Seek->second, Seek->second, 0);
  else
    (void)SeekInputStart(Task, ic, f.cut_seek, FromLibraryFileName(ic->url));
}

// How far past the cut's start the reading for the copies' start goes at
// most: a muxer interleaves its streams by time, within 10 s unless told
// otherwise, so a picture stream that has given nothing by then has ended
// (a file whose sound runs on after its pictures is not read to its end).
constexpr int64_t CopiesStartReach = 10 * int64_t(AV_TIME_BASE);

// Reads the file on from where it was sought, for the picture streams
// Wanted, up to the first picture of each decoded after the cut's start (none
// after it is shown at or before the cut's start): Found is the last key
// picture of each shown at or before the cut's start. A key picture whose
// packet tells no presentation time (a program stream's, shown after the
// B-pictures decoded after it) is given one by the library, which reads on to
// the next picture that is no B-picture.
void ReadCopiesStart(TCustomFFmpegOpt& Task, TInputFile& f, std::vector<char> Wanted,
                     std::vector<std::optional<TCopyStart>>& Found) {
  AVFormatContext* ic = f.ctx.get();
  int left = int(std::count(Wanted.begin(), Wanted.end(), 1));
  UniquePacket pkt(ff::av_packet_alloc());
  if (!pkt || !left) return;
  const int flags = ic->flags;
  const bool toldPts = TellsPresentationTimes(ic);
  if (toldPts) ic->flags |= AVFMT_FLAG_GENPTS;
  const std::unique_ptr<TPictureOrder> order = toldPts ? nullptr : TPictureOrder::For(ic);
  Task.StampRead();
  while (left > 0 && ff::av_read_frame(ic, pkt.get()) >= 0) {
    Task.StampRead();
    if (order) order->Give(pkt.get());
    const int i = pkt->stream_index;
    const int64_t decoded = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    const bool known = i >= 0 && unsigned(i) < ic->nb_streams && decoded != AV_NOPTS_VALUE;
    if (known &&
        ff::av_rescale_q(decoded, ic->streams[i]->time_base, AV_TIME_BASE_Q) > f.cut_seek + CopiesStartReach)
      break;
    if (known && Wanted[size_t(i)]) {
      const AVStream* st = ic->streams[i];
      // A cut less than a third of a picture before a key picture is taken
      // to be at it (a program stream's pictures start a little after its
      // sound, so its key picture at a whole second lies just after a cut at
      // that second), as the seek takes it; a picture before is kept. Judged
      // in microseconds: a time base of whole pictures rounds the cut's start.
      const AVRational rate = st->r_frame_rate.num > 0 ? st->r_frame_rate : st->avg_frame_rate;
      const int64_t near = rate.num > 0 ? ff::av_rescale_q(1, av_inv_q(rate), AV_TIME_BASE_Q) / 3 : 0;
      // A file of decoding times only shows a key picture in its decoding turn.
      const int64_t shown = toldPts || pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      if ((pkt->flags & AV_PKT_FLAG_KEY) && shown != AV_NOPTS_VALUE &&
          ff::av_rescale_q(shown, st->time_base, AV_TIME_BASE_Q) < f.cut_seek + std::max<int64_t>(near, 1))
        Found[size_t(i)] = TCopyStart{pkt->pts, pkt->dts, false};
      if (ff::av_rescale_q(decoded, st->time_base, AV_TIME_BASE_Q) > f.cut_seek) {
        Wanted[size_t(i)] = 0;
        --left;
      }
    }
    ff::av_packet_unref(pkt.get());
  }
  ff::av_packet_unref(pkt.get());
  ic->flags = flags;
}

// Finds where the copies of the file's picture streams start
// (TInputStream::copy_start): at the last key picture shown at or before the
// cut's start. The file's seek may land a key group or more before it (an
// index of presentation times, sought a little early for B-pictures; a seek
// again before the sound packet that spans the cut's start), so the file is
// read on from where Seek lands (ReadCopiesStart). It may also land on the
// key picture after it, decoded before the cut's start and shown after it (a
// cut a picture before a key picture): then the file is sought ever earlier
// (1 s, 2 s, 4 s ... before the cut's start, within KeySearchReach) and read
// on until each such stream has its key picture. Returns the seek the run
// reads from, with which the file is sought again: Seek, or the earlier one.
TSeek FindCopiesStart(TCustomFFmpegOpt& Task, TInputFile& f, const TSeek& Seek) {
  AVFormatContext* ic = f.ctx.get();
  std::vector<char> wanted(ic->nb_streams, 0);
  for (const auto& ost : Task.Foutput_streams) {
    const int i = ost->source_index - f.ist_index;
    // -copyinkf and -copypriorss 1 copy what the seek gives.
    if (!ost->stream_copy || ost->copy_initial_nonkeyframes || ost->copy_prior_start == 1 || i < 0 ||
        i >= int(ic->nb_streams))
      continue;
    const AVStream* st = ic->streams[i];
    wanted[size_t(i)] = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                        !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
                        !Task.Finput_streams[size_t(f.ist_index + i)]->discard;
  }
  if (std::find(wanted.begin(), wanted.end(), 1) == wanted.end()) return Seek;
  std::vector<std::optional<TCopyStart>> found(ic->nb_streams);
  ReadCopiesStart(Task, f, wanted, found);
  TSeek seek = Seek;
  const int64_t fileStart = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
  for (int64_t step = AV_TIME_BASE; step <= KeySearchReach; step *= 2) {
    std::vector<char> missing(ic->nb_streams, 0);
    // Only a stream that began before the cut has a key picture before it.
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
      const AVStream* st = ic->streams[i];
      missing[i] = wanted[i] && !found[i] && st->start_time != AV_NOPTS_VALUE &&
                   st->start_time <= ff::av_rescale_q(f.cut_seek, AV_TIME_BASE_Q, st->time_base);
    }
    if (std::find(missing.begin(), missing.end(), 1) == missing.end()) break;
    // A step that reaches the file's start seeks before it (a file sought by
    // decoding times lands past its first key picture otherwise).
    const bool fromStart = f.cut_seek - step <= fileStart;
    const TSeek earlier = std::make_pair(-1, fromStart ? fileStart - AV_TIME_BASE : f.cut_seek - step);
    SeekAgain(Task, f, earlier);
    ReadCopiesStart(Task, f, missing, found);
    for (unsigned i = 0; i < ic->nb_streams; ++i)
      if (missing[i] && found[i]) seek = earlier;
    if (fromStart) break;
  }
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    Task.Finput_streams[size_t(f.ist_index) + i]->copy_start = found[i];
  SeekAgain(Task, f, seek);
  return seek;
}

// Whether the file's reader hands out its packets by time, not in file order:
// a text subtitle file's reader holds all its events from its opening and
// sorts them by their start (then by their place in the file), so a line out
// of order in the file comes in its time's turn.
bool ReadsByTime(const AVFormatContext* ic) {
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (ic->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) return false;
  return ic->nb_streams > 0;
}

// Where a packet lies in the order its reader hands packets out: its start
// (AV_TIME_BASE), then its place in the file.
std::pair<int64_t, int64_t> TimeOrder(const AVFormatContext* ic, const AVPacket* Pkt) {
  const int64_t ts = Pkt->pts != AV_NOPTS_VALUE ? Pkt->pts : Pkt->dts;
  const AVRational tb = ic->streams[Pkt->stream_index]->time_base;
  return {ts == AV_NOPTS_VALUE ? INT64_MIN : ff::av_rescale_q(ts, tb, AV_TIME_BASE_Q), Pkt->pos};
}

// Keeps the text subtitle events of the task that span the cut's start and
// whose packets are read before the packet where Seek lands (subtitles are
// sparse: their index does not lead to them): the file is sought by its index
// at its start, for a cut within SpanningFromStart of it, else at the window
// before the cut's start, and read up to where Seek lands; it is sought with
// Seek again after. A file whose reader goes by time (a subtitle file, held
// whole) is read from its start, and "before" is its reader's order.
void KeepSpanningSubtitles(TCustomFFmpegOpt& Task, TInputFile& f, const TSeek& Seek) {
  AVFormatContext* ic = f.ctx.get();
  std::vector<char> text(ic->nb_streams, 0);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVCodecDescriptor* d = ff::avcodec_descriptor_get(ic->streams[i]->codecpar->codec_id);
    text[i] = !Task.Finput_streams[size_t(f.ist_index) + i]->discard &&
              ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE && d &&
              (d->props & AV_CODEC_PROP_TEXT_SUB);
  }
  if (std::find(text.begin(), text.end(), 1) == text.end()) return;
  UniquePacket pkt(ff::av_packet_alloc());
  if (!pkt) return;
  const bool byTime = ReadsByTime(ic);
  // Where the seek landed: what lies there on is read after it.
  Task.StampRead();
  const bool read = ff::av_read_frame(ic, pkt.get()) >= 0;
  const int64_t landed = read ? pkt->pos : -1;
  const std::pair<int64_t, int64_t> landedOrder =
      read ? TimeOrder(ic, pkt.get()) : std::pair<int64_t, int64_t>{INT64_MAX, INT64_MAX};
  ff::av_packet_unref(pkt.get());
  const int64_t start = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
  const int64_t from =
      byTime || f.cut_seek - start <= SpanningFromStart ? start : f.cut_seek - SpanningWindow;
  // Whether a packet is read before the landing point: in file order, its
  // place in the file; by time, its place in the reader's order (nothing read
  // after the seek's landing comes before it).
  const auto before = [&](const AVPacket* Pkt) {
    if (byTime) return TimeOrder(ic, Pkt) < landedOrder;
    return Pkt->pos >= 0 && Pkt->pos < landed;
  };
  if ((byTime || landed > 0) && ff::avformat_seek_file(ic, -1, INT64_MIN, from, from, 0) >= 0) {
    // The reading ends at the landing point.
    while (ff::av_read_frame(ic, pkt.get()) >= 0) {
      const int i = pkt->stream_index;
      if (i < 0 || unsigned(i) >= ic->nb_streams) {
        ff::av_packet_unref(pkt.get());
        continue;
      }
      if (!before(pkt.get())) break;
      if (text[size_t(i)] && pkt->pts != AV_NOPTS_VALUE && pkt->duration > 0) {
        const AVRational tb = ic->streams[i]->time_base;
        if (ff::av_rescale_q(pkt->pts, tb, AV_TIME_BASE_Q) < f.cut_seek &&
            ff::av_rescale_q(pkt->pts + pkt->duration, tb, AV_TIME_BASE_Q) > f.cut_seek) {
          UniquePacket kept(ff::av_packet_alloc());
          if (kept) {
            ff::av_packet_move_ref(kept.get(), pkt.get());
            f.spanning_subtitles.push_back(std::move(kept));
          }
        }
      }
      ff::av_packet_unref(pkt.get());
    }
  }
  SeekAgain(Task, f, Seek);
}

}  // namespace

bool TellsPresentationTimes(const AVFormatContext* ic) {
  if (!ic->iformat || std::strcmp(ic->iformat->name, "avi") != 0) return true;
  // Of MPEG-1, MPEG-2 or MPEG-4 part 2 pictures in an AVI, the library's
  // reading on gives the right times: their B-pictures are never references.
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (const AVCodecID id = ic->streams[i]->codecpar->codec_id; id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC)
      return false;
  return true;
}

bool TellsEveryPresentationTime(const AVFormatContext* ic) {
  return ic && ic->iformat && std::strncmp(ic->iformat->name, "mov,", 4) == 0;
}

bool TellsDecodedTimes(const AVFormatContext* ic) {
  return !ic || !ic->iformat || std::strcmp(ic->iformat->name, "avi") != 0;
}

void SeekBeforeUsedStreams(TCustomFFmpegOpt& Task, TInputFile& f) {
  AVFormatContext* ic = f.ctx.get();
  if (!ic || f.cut_seek == AV_NOPTS_VALUE || !f.cut_sought || !ic->pb ||
      !(ic->pb->seekable & AVIO_SEEKABLE_NORMAL))
    return;
  if (TimesJump(Task, f)) {
    // The cut lies on the timeline the file plays on, which its own clock
    // does not follow: the file is read from its start, as one that could
    // not be sought, and what lies before the cut is dropped.
    GlobalLogger()->Log(
        &Task, llInfo,
        Format("%s: its times jump; it is read from its start for the cut", {FromLibraryFileName(ic->url)}));
    Task.StampRead();
    if (ff::avformat_seek_file(ic, -1, 0, 0, 0, AVSEEK_FLAG_BYTE) >= 0) {
      f.cut_sought = false;
      return;
    }
    (void)SeekInputStart(Task, ic, f.cut_seek, FromLibraryFileName(ic->url));
    return;
  }
  const TSeek seek = FindCopiesStart(Task, f, SeekSoundAndPictures(Task, f));
  KeepSpanningSubtitles(Task, f, seek);
}

int ResolveCutLength(TCustomFFmpegOpt& Task, TOptionsContext* o, int64_t Start, bool Input,
                     const String& FileName) {
  const char* kind = Input ? "input" : "output";
  const int64_t stop = std::exchange(o->StopTime, INT64_MAX);
  if (stop != INT64_MAX && o->RecordingTime != INT64_MAX) {
    GlobalLogger()->Log(&Task, llWarning,
                        Format("-t and -to cannot be used together on %s %s; using -t.", {kind, FileName}));
  } else if (stop != INT64_MAX) {
    if (stop <= Start) {
      // An input's cut may start at its -sseof; an output's starts at its -ss.
      Task.FLastErrMsg = Format("-to %0.3f of %s %s lies at or before %s (%0.3f): nothing of it would be converted",
                                {double(stop) / AV_TIME_BASE, kind, FileName,
                                 Input ? "the start of its cut" : "its -ss", double(Start) / AV_TIME_BASE},
                                TFormatSettings{});
      GlobalLogger()->Log(&Task, llFatal, Task.FLastErrMsg);
      return AVERROR(EINVAL);
    }
    o->RecordingTime = CutLengthTo(Start, stop);
    return 0;
  }
  o->RecordingTime = BoundedCutLength(Start, o->RecordingTime);
  return 0;
}

int OpenInputFileParsed(TCustomFFmpegOpt& Task, TOptionsContext* o, const String& AFileName) {
  const String libName = ToLibraryFileName(AFileName);
  TAVDict& formatOpts = o->Group->format_opts;
  TAVDict& codecOpts = o->Group->codec_opts;
  // The choices of this open, kept to open a local file again.
  auto choices = std::make_unique<TInputReopen>();
  choices->FileName = AFileName;

  if (!o->Format.empty()) {
    choices->format = ff::av_find_input_format(o->Format.c_str());
    if (!choices->format) {
      Task.FLastErrMsg = Format("Unknown input format: \"%s\"", {o->Format});
      GlobalLogger()->Log(&Task, llFatal, Task.FLastErrMsg);
      return AVERROR(EINVAL);
    }
  }
  const AVInputFormat* fmt = choices->format;

  // Demuxer options taken from the stream options, last occurrence wins.
  if (const TSpecifierValue* v = LastValue(o->AudioSampleRate))
    ff::av_dict_set_int(formatOpts.Ref(), "sample_rate", v->Value.I, 0);
  if (fmt && fmt->priv_class) {
    const AVClass* pc = fmt->priv_class;
    if (const TSpecifierValue* v = LastValue(o->AudioChannels))
      if (ff::av_opt_find(&pc, "channels", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
        ff::av_dict_set_int(formatOpts.Ref(), "channels", v->Value.I, 0);
    if (const TSpecifierValue* v = LastValue(o->FrameRates))
      if (ff::av_opt_find(&pc, "framerate", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
        ff::av_dict_set(formatOpts.Ref(), "framerate", v->Value.Str.c_str(), 0);
  }
  if (const TSpecifierValue* v = LastValue(o->FrameSizes))
    ff::av_dict_set(formatOpts.Ref(), "video_size", v->Value.Str.c_str(), 0);
  if (const TSpecifierValue* v = LastValue(o->FramePixFmts))
    ff::av_dict_set(formatOpts.Ref(), "pixel_format", v->Value.Str.c_str(), 0);

  SetForcedDecoder(Task, o, "v", AVMEDIA_TYPE_VIDEO, choices->codec_ids[0], choices->codecs[0]);
  SetForcedDecoder(Task, o, "a", AVMEDIA_TYPE_AUDIO, choices->codec_ids[1], choices->codecs[1]);
  SetForcedDecoder(Task, o, "s", AVMEDIA_TYPE_SUBTITLE, choices->codec_ids[2], choices->codecs[2]);
  SetForcedDecoder(Task, o, "d", AVMEDIA_TYPE_DATA, choices->codec_ids[3], choices->codecs[3]);

  bool scanAllPmtsSet = false;
  if (!ff::av_dict_get(formatOpts.Get(), "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE)) {
    ff::av_dict_set(formatOpts.Ref(), "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    scanAllPmtsSet = true;
  }

  // A caller's stream armed under this name is read through its bridge.
  std::unique_ptr<TStreamIO> bridge;
  int err = CreateInputStreamIO(libName, bridge);
  // A FIFO has no streams to probe until a program writes to it, and opening
  // it would wait for that program with the caller that adds the task (or
  // wake a writer waiting in its own open, only to break its pipe): refused
  // as it is, untouched.
  if (err >= 0 && !bridge)
    if (const String local = TOutputTarget::LocalPath(libName.c_str()); !local.empty() && IsFifo(local)) {
      Task.FLastErrMsg = Format(
          "The input \"%s\" is a FIFO: a task reads its input's streams when it is added, and a FIFO has them "
          "only once a program writes to it. Save what the program writes to a file and convert that file.",
          {AFileName});
      GlobalLogger()->Log(&Task, llFatal, Task.FLastErrMsg);
      return AVERROR(EINVAL);
    }
  if (err < 0) {
    Task.FLastErrMsg = ErrorCodeToText(AFileName, err);
    GlobalLogger()->Log(&Task, llFatal, Task.FLastErrMsg);
    return err;
  }
  // Only a regular local file can be opened again as it was: a pipe, a
  // device or a stream would not give the same bytes twice. What is kept of
  // it describes the file the demuxer reads, opened here: the name may name
  // another file a moment later.
  struct stat fileState {};
  TOwnedDescriptor file;
  if (!bridge) {
    // Opened again when the task runs, maybe after the caller moved to
    // another working folder: a relative name is taken from where it is now
    // (the task's messages keep the name as the caller gave it).
    choices->Path = TOutputTarget::LocalPath(libName.c_str());
    if (!choices->Path.empty() && choices->Path[0] != '/') {
      std::error_code failed;
      const std::filesystem::path here = std::filesystem::current_path(failed);
      if (!failed) choices->Path = (here / choices->Path.c_str()).string();
    }
    if (!choices->Path.empty()) file.reset(OpenRegularFile(choices->Path, fileState));
    // Otherwise the demuxer opens it by name and says why it cannot.
    if (file.get() < 0) choices->Path.clear();
  }
  if (!choices->Path.empty()) {
    choices->format_opts = formatOpts;
    choices->codec_opts = codecOpts;
    choices->dev = fileState.st_dev;
    choices->ino = fileState.st_ino;
    choices->size = fileState.st_size;
    choices->mtime = fileState.st_mtim;
  }
  UniqueInputFormat ic;
  err = OpenDemuxer(Task, *choices, bridge.get(), formatOpts, ic, file.get());
  if (err < 0) return err;  // the bridge still owns its own context
  file.reset();
  AVFormatContext* raw = ic.get();
  if (bridge) KeepOpenedStreamIO(std::move(bridge), raw);
  if (scanAllPmtsSet) ff::av_dict_set(formatOpts.Ref(), "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);

  TCustomFFmpegOpt::RemoveOptions(formatOpts, codecOpts.Get());
  Task.AssertOptionsUsed(formatOpts.Get());
  for (unsigned i = 0; i < ic->nb_streams; ++i) Task.ChooseDecoder(o, ic.get(), ic->streams[i]);

  if (Task.FOnBeforeFindStreamInfo) Task.FOnBeforeFindStreamInfo(&Task, ic.get());
  err = ProbeInputStreams(Task, ic.get(), codecOpts.Get(), AFileName);
  if (err < 0) return err;

  int64_t startTime = o->StartTime;
  if (o->StartTimeEof != AV_NOPTS_VALUE) {
    if (ic->duration > 0) {
      startTime = o->StartTimeEof + ic->duration;
      // Further back than the file's start: the whole file, from its start
      // (its times would otherwise be moved late by what lies before it).
      if (startTime < 0) {
        Task.NoteWarning(
            Format("-sseof %0.3f lies before the start of %s, which is %s long: it is read from its start",
                   {double(o->StartTimeEof) / AV_TIME_BASE, AFileName, DurationToText(ic->duration)},
                   TFormatSettings{}));
        startTime = 0;
      }
    } else {
      GlobalLogger()->Log(&Task, llWarning,
                          Format("Cannot use -sseof, duration of %s not known", {AFileName}));
    }
  }
  // An input's -to is where its cut ends in the file, counted as -ss is.
  const int64_t cutFrom = startTime == AV_NOPTS_VALUE ? 0 : startTime;
  if (const int err = ResolveCutLength(Task, o, cutFrom, true, AFileName); err < 0) return err;
  int64_t timestamp = startTime == AV_NOPTS_VALUE ? 0 : startTime;
  if (ic->duration != AV_NOPTS_VALUE && ic->duration - timestamp > Task.FInputDuration)
    Task.FInputDuration = ic->duration - timestamp;
  if (!o->SeekTimestamp && ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;

  // An input that could not be sought is read from its start, also when opened again.
  const bool sought = startTime != AV_NOPTS_VALUE && SeekInputStart(Task, ic.get(), timestamp, AFileName);
  if (sought) choices->seek_timestamp = timestamp;

  AddInputStreams(Task, o, ic.get());
  ff::av_dump_format(ic.get(), int(Task.Finput_files.size()), AFileName.c_str(), 0);

  auto f = std::make_unique<TInputFile>();
  f->ist_index = int(Task.Finput_streams.size()) - int(ic->nb_streams);
  f->start_time = startTime;
  f->recording_time = o->RecordingTime;
  f->input_ts_offset = o->InputTsOffset;
  f->cut_timestamp = timestamp;
  f->file_start = ic->start_time;
  f->SetTimeline(Task.Fcopy_ts, Task.Fstart_at_zero);
  f->nb_streams = int(ic->nb_streams);
  f->rate_emu = o->RateEmu;
  f->accurate_seek = o->AccurateSeek;
  if (startTime != AV_NOPTS_VALUE) f->cut_seek = timestamp;
  f->cut_sought = sought;
  f->loop = o->Loop;
  f->duration = 0;
  f->time_base = AVRational{1, 1};
  if (!choices->Path.empty() && !(ic->iformat->flags & AVFMT_NOFILE)) f->reopen = std::move(choices);
  AVFormatContext* ctx = ic.get();
  f->ctx = std::move(ic);
  const int fileIndex = int(Task.Finput_files.size());
  Task.Finput_files.push_back(std::move(f));

  std::vector<const AVDictionary*> taken;
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    taken.push_back(Task.Finput_streams[Task.Finput_files[fileIndex]->ist_index + i]->decoder_opts.Get());
  if (CheckUnusedCodecOptions(Task, codecOpts.Get(), taken, false, fileIndex, AFileName) < 0) {
    GlobalLogger()->Log(&Task, llError, Task.FLastErrMsg);
    // The record stays registered without its demuxer; its streams go with it.
    Task.Finput_streams.resize(Task.Finput_files[fileIndex]->ist_index);
    Task.Finput_files[fileIndex]->ctx.reset();
    Task.Finput_files[fileIndex]->nb_streams = 0;
    return AVERROR(EINVAL);
  }

  for (const TSpecifierValue& d : o->DumpAttachment)
    for (unsigned j = 0; j < ctx->nb_streams; ++j)
      if (CheckStreamSpecifier(ctx, ctx->streams[j], d.Specifier.c_str()) == 1)
        DumpAttachment(Task, ctx->streams[j], d.Value.Str);

  Task.Finput_stream_potentially_available = 1;
  return fileIndex;
}

void TInputFile::SetTimeline(bool CopyTs, bool StartAtZero) {
  ts_offset = input_ts_offset -
              (CopyTs ? (StartAtZero && file_start != AV_NOPTS_VALUE ? file_start : 0) : cut_timestamp);
  cut_start = cut_timestamp + ts_offset;
}

void SetInputTimelines(TCustomFFmpegOpt& Task) {
  for (auto& f : Task.Finput_files)
    if (f) f->SetTimeline(Task.Fcopy_ts, Task.Fstart_at_zero);
}

int OpenInputFile(TCustomFFmpegOpt& Task, TOptionsContext* o, const String& AOptions, const String& AFileName,
                  const String& APresets) {
  const int ret =
      ParseOptions(Task, *o, AOptions, ofInput, ToLibraryFileName(AFileName), "input file", APresets);
  return ret < 0 ? ret : OpenInputFileParsed(Task, o, AFileName);
}
