// Transcode set-up: output stream parameters (stream copy or encoding),
// encoders and decoders opened, bitstream filters initialised, headers
// written, the stream mapping reported.

#include <cfenv>
#include <cmath>
#include <cstring>

#include "media/FFLog.h"
#include "media/FFmpeg.h"
#include "media/FFmpegOptFilters.h"
#include "media/FFmpegOptOpen.h"
#include "media/FFmpegQsv.h"
#include "media/FFmpegTimestamps.h"
#include "media/StreamChoice.h"
#include "media/UnicodeProtocol.h"

namespace {

// The libraries may read this many bytes past the end of a codec's extradata, so a buffer for it
// is larger than its stated size. The stream-copy branch adds it when it checks that the padded
// size still fits an int.
constexpr int ExtradataPadding = AV_INPUT_BUFFER_PADDING_SIZE;

// Encoders and decoders may trap on invalid operations or division by zero
// while opening; the floating-point state is restored afterwards.
class TFloatExceptionsMasked {
 public:
  // Saves the thread's floating-point environment, clears its exception flags and turns trapping
  // off. The destructor puts the saved environment back whole, so flags raised in between are
  // dropped. Both calls act on the current thread, so the object must live and die on the thread
  // that opens the codec.
  TFloatExceptionsMasked() { std::feholdexcept(&FEnv); }
  ~TFloatExceptionsMasked() { std::fesetenv(&FEnv); }

 private:
  fenv_t FEnv;
};

// The "disposition" flags option.
const AVOption DispositionOptions[] = {
    {"disposition", nullptr, 0, AV_OPT_TYPE_FLAGS, {.i64 = 0}, double(INT64_MIN), double(INT64_MAX), 0, "flags"},
    {"default", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_DEFAULT}, 0, 0, 0, "flags"},
    {"dub", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_DUB}, 0, 0, 0, "flags"},
    {"original", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_ORIGINAL}, 0, 0, 0, "flags"},
    {"comment", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_COMMENT}, 0, 0, 0, "flags"},
    {"lyrics", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_LYRICS}, 0, 0, 0, "flags"},
    {"karaoke", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_KARAOKE}, 0, 0, 0, "flags"},
    {"forced", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_FORCED}, 0, 0, 0, "flags"},
    {"hearing_impaired", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_HEARING_IMPAIRED}, 0, 0, 0, "flags"},
    {"visual_impaired", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_VISUAL_IMPAIRED}, 0, 0, 0, "flags"},
    {"clean_effects", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_CLEAN_EFFECTS}, 0, 0, 0, "flags"},
    {"captions", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_CAPTIONS}, 0, 0, 0, "flags"},
    {"descriptions", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_DESCRIPTIONS}, 0, 0, 0, "flags"},
    {"metadata", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_METADATA}, 0, 0, 0, "flags"},
    {"attached_pic", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = AV_DISPOSITION_ATTACHED_PIC}, 0, 0, 0, "flags"},
    {nullptr, nullptr, 0, AV_OPT_TYPE_FLAGS, {.i64 = 0}, 0, 0, 0, nullptr},
};

// The library's logging asks a class for its instance name through this callback. It gets a valid
// string whatever the object is, so the argument can be ignored.
const char* DispositionItemName(void*) { return ""; }

// Builds the class by assignment from a zeroed structure, so that the callbacks not named here
// stay null. The option table must outlive the class, which keeps a pointer to it; both have
// static lifetime.
AVClass MakeDispositionClass() {
  AVClass c{};
  c.class_name = "";
  c.item_name = DispositionItemName;
  c.option = DispositionOptions;
  c.version = LIBAVUTIL_VERSION_INT;
  return c;
}
const AVClass DispositionClass = MakeDispositionClass();

// The library's rational approximation with terms up to Max.
AVRational Reduced(AVRational q, int64_t Max = INT32_MAX) {
  // The limit holds for numerator and denominator alike. 50/2 becomes 25/1 exactly; a fraction
  // whose reduced terms still exceed Max becomes the nearest one that fits. The starting 0/1 is a
  // valid fraction.
  AVRational r{0, 1};
  ff::av_reduce(&r.num, &r.den, q.num, q.den, Max);
  return r;
}

// Copies the entries of a side-data array into a stream.
int CopySideData(AVStream* Dest, const AVPacketSideData* Entries, int Count, bool SkipDisplayMatrix) {
  // Each entry is copied into memory the destination stream owns, so the source may be freed
  // independently. A failed allocation stops the loop and leaves the entries copied so far on the
  // stream, which frees them with itself.
  for (int i = 0; i < Count; ++i) {
    const AVPacketSideData& sd = Entries[i];
    if (SkipDisplayMatrix && sd.type == AV_PKT_DATA_DISPLAYMATRIX) continue;
    uint8_t* dst = ff::av_stream_new_side_data(Dest, sd.type, sd.size);
    if (!dst) return AVERROR(ENOMEM);
    std::memcpy(dst, sd.data, sd.size);
  }
  return 0;
}

// The decoder's pixel-format choice: the first software format, or a
// hardware format whose acceleration the stream asked for and could set up.
// Called by the decoder, possibly on its own threads.
AVPixelFormat GetFormat(AVCodecContext* s, const AVPixelFormat* Formats) {
  // InitInputStream stores the stream in opaque before it opens the decoder; without that this
  // cast would yield nothing usable.
  auto* ist = static_cast<TInputStream*>(s->opaque);
  // The list ends with AV_PIX_FMT_NONE and is walked in the decoder's order. Hardware formats that
  // do not suit are passed over, and the first format without the hardware flag ends the search.
  for (const AVPixelFormat* p = Formats; *p != AV_PIX_FMT_NONE; ++p) {
    const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(*p);
    if (!desc || !(desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) return *p;
    const THWAccel* hw = GetHWAccel(*p);
    // Once an acceleration has been set up for the stream, a later call, for instance after a
    // change of picture size, accepts no other kind. With HWACCEL_AUTO the first kind whose Init
    // succeeds is taken; otherwise the format must belong to the kind that was asked for.
    if (!hw || (ist->active_hwaccel_id && ist->active_hwaccel_id != hw->Id) ||
        (ist->hwaccel_id != HWACCEL_AUTO && ist->hwaccel_id != hw->Id))
      continue;
    if (hw->Init(s) < 0) {
      // An acceleration asked for by name must not fall back silently to software, so its failure
      // ends the choice with no format. Under HWACCEL_AUTO the same failure just moves on to the
      // next format.
      if (ist->hwaccel_id == hw->Id) {
        GlobalLogger()->Log(nullptr, llFatal,
                            Format("%s hwaccel requested for input stream #%d:%d, but cannot be initialized.",
                                   {hw->Name, ist->file_index, ist->st->index}));
        return AV_PIX_FMT_NONE;
      }
      continue;
    }
    // The kind and the format are remembered together: the first binds later calls of this
    // function, the second tells GetBuffer which frames belong to the acceleration.
    ist->active_hwaccel_id = hw->Id;
    ist->hwaccel_pix_fmt = *p;
    return *p;
  }
  return AV_PIX_FMT_NONE;
}

// The acceleration's own allocator serves only frames in the hardware format chosen by GetFormat.
// Frames in another format, as after a fall back to software, get the library's default buffers.
int GetBuffer(AVCodecContext* s, AVFrame* Frame, int Flags) {
  auto* ist = static_cast<TInputStream*>(s->opaque);
  if (ist->hwaccel_get_buffer && Frame->format == ist->hwaccel_pix_fmt) return ist->hwaccel_get_buffer(s, Frame, Flags);
  return ff::avcodec_default_get_buffer2(s, Frame, Flags);
}

}  // namespace

// Flags is input as well as output: a text starting with + or - changes the value passed in, while
// a plain name replaces it. With default already set, "+forced" yields default and forced, and
// "forced" yields forced alone. A negative result is a library error code.
int TCustomFFmpeg::ParseDisposition(const String& Text, int& Flags) {
  struct {
    // The option functions expect an object whose first member points to its class, so this
    // pointer is all the structure needs. The value goes to Flags, not into the structure.
    const AVClass* Class = &DispositionClass;
  } obj;
  const AVOption* o = ff::av_opt_find(&obj, "disposition", nullptr, 0, 0);
  if (!o) return AVERROR_OPTION_NOT_FOUND;
  return ff::av_opt_eval_flags(&obj, o, Text.c_str(), &Flags);
}

// A negative source_index marks an output without a single source stream, such as one fed by a
// graph with several inputs. Callers get null then and must test for it. TranscodeInit fills the
// index in for graphs with one input.
TInputStream* TCustomFFmpeg::GetInputStream(const TOutputStream* ost) const {
  return ost->source_index >= 0 ? Finput_streams[ost->source_index].get() : nullptr;
}

// Needs ost->enc to be chosen already. A tag that is already in the stream's metadata is kept, and
// if either flags option cannot be looked up the stream gets no tag at all.
void TCustomFFmpeg::SetEncoderId(TOutputFile* of, TOutputStream* ost) {
  if (ff::av_dict_get(ost->st->metadata, "encoder", nullptr, 0)) return;
  // The format's and the encoder's options are still unapplied text at this point, so their flags
  // are evaluated here into local variables just to learn whether bit-exact output was asked for.
  int formatFlags = 0;
  int codecFlags = 0;
  if (const AVDictionaryEntry* e = ff::av_dict_get(of->opts->Get(), "fflags", nullptr, 0)) {
    const AVOption* o = ff::av_opt_find(of->ctx.get(), "fflags", nullptr, 0, 0);
    if (!o) return;
    ff::av_opt_eval_flags(of->ctx.get(), o, e->value, &formatFlags);
  }
  if (const AVDictionaryEntry* e = ff::av_dict_get(ost->encoder_opts.Get(), "flags", nullptr, 0)) {
    const AVOption* o = ff::av_opt_find(ost->enc_ctx.get(), "flags", nullptr, 0, 0);
    if (!o) return;
    ff::av_opt_eval_flags(ost->enc_ctx.get(), o, e->value, &codecFlags);
  }
  String id;
  // Bit-exact output must not change with the library's version, so the tag then carries the
  // encoder's name without the numbers.
  if ((formatFlags & AVFMT_FLAG_BITEXACT) || (codecFlags & AV_CODEC_FLAG_BITEXACT)) {
    id = "Lavc ";
  } else {
    // The loaded library's own version, not the headers'.
    const unsigned v = ff::avcodec_version();
    // The version packs its major part above bit 16, with 8 bits each for minor and micro:
    // 0x010203 gives "Lavc1.2.3 ", to which the encoder's name is added.
    id = Format("Lavc%d.%d.%d ", {int(v >> 16), int((v >> 8) & 0xFF), int(v & 0xFF)});
  }
  id += ost->enc->name;
  ff::av_dict_set(&ost->st->metadata, "encoder", id.c_str(), AV_DICT_DONT_OVERWRITE);
}

// Turns a comma-separated list into sorted timestamps in the encoder's time base, so
// Enc->time_base must be set before the call. With a time base of 1/25 the item "2" becomes 50.
// The result replaces whatever forced_kf_pts held.
void TCustomFFmpeg::ParseForcedKeyFrames(const String& Text, TOutputStream* ost, AVCodecContext* Enc) {
  std::vector<int64_t> pts;
  size_t start = 0;
  for (;;) {
    const size_t comma = Text.find(',', start);
    const String item = Text.substr(start, comma == String::npos ? String::npos : comma - start);
    // An item starting with "chapters" stands for the start of each chapter in the output file,
    // and the text after the word is an offset. With a time base of 1/25, "chapters-0.2" is an
    // offset of -5, so a chapter at 10 s gives 250 - 5 = 245.
    if (item.compare(0, 8, "chapters") == 0) {
      AVFormatContext* oc = Foutput_files[ost->file_index]->ctx.get();
      int64_t offset = item.size() > 8 ? ParseTimeValue("force_key_frames", item.substr(8), true) : 0;
      offset = ff::av_rescale_q(offset, AV_TIME_BASE_Q, Enc->time_base);
      for (unsigned j = 0; j < oc->nb_chapters; ++j) {
        const AVChapter* c = oc->chapters[j];
        pts.push_back(ff::av_rescale_q(c->start, c->time_base, Enc->time_base) + offset);
      }
    } else {
      const int64_t t = ParseTimeValue("force_key_frames", item, true);
      pts.push_back(ff::av_rescale_q(t, AV_TIME_BASE_Q, Enc->time_base));
    }
    if (comma == String::npos) break;
    start = comma + 1;
  }
  // Chapter starts and plain times can be mixed in any order in the text, so the list is in time
  // order only after this sort.
  std::sort(pts.begin(), pts.end());
  ost->forced_kf_pts = std::move(pts);
}

// Fills the encoder context and the stream before anything is opened. On failure Report decides
// how TranscodeInit goes on: when true it still prints the mapping and reports the error, when
// false it returns the code at once.
int TCustomFFmpeg::OutputStreamParameters(TOutputStream* ost, String& Error, bool& Report) {
  // An attached file's bytes and type are in its stream's parameters, which
  // the set-up of the streams sets again from the stream's context.
  if (!ost->attachment_filename.empty())
    return ff::avcodec_parameters_to_context(ost->enc_ctx.get(), ost->st->codecpar) < 0 ? AVERROR(ENOMEM) : 0;
  TOutputFile* of = Foutput_files[ost->file_index].get();
  AVFormatContext* oc = of->ctx.get();
  TInputStream* ist = GetInputStream(ost);
  AVCodecContext* enc = ost->enc_ctx.get();
  AVCodecContext* dec = ist ? ist->dec_ctx.get() : nullptr;

  if (ist) {
    // The source's disposition is the starting point; the cover rule below, the user's option and
    // the cover-only containers then change it in that order.
    ost->st->disposition = ist->st->disposition;
    // A cover goes on as one only into a container that keeps covers, in a
    // codec it takes for one; anywhere else it is the output's picture.
    const AVCodecID codec =
        ost->stream_copy ? ist->st->codecpar->codec_id : ost->enc ? ost->enc->id : ost->st->codecpar->codec_id;
    if (CoverKeeping(oc->oformat) != TCoverKeeping::Cover || !IsCoverCodec(codec))
      ost->st->disposition &= ~AV_DISPOSITION_ATTACHED_PIC;
    if (dec) {
      // These describe the decoded picture. The encoding branch replaces the bit depth further
      // down when the picture is scaled or converted on its way.
      enc->bits_per_raw_sample = dec->bits_per_raw_sample;
      enc->chroma_sample_location = dec->chroma_sample_location;
    }
  } else {
    // An output without a source stream has no disposition to inherit. It becomes the default one
    // if no other stream of its type exists in the file, so two such video streams leave both
    // unmarked.
    bool alone = true;
    for (unsigned j = 0; j < oc->nb_streams; ++j)
      if (oc->streams[j] != ost->st && oc->streams[j]->codecpar->codec_type == enc->codec_type) alone = false;
    if (alone && (enc->codec_type == AVMEDIA_TYPE_VIDEO || enc->codec_type == AVMEDIA_TYPE_AUDIO))
      ost->st->disposition = AV_DISPOSITION_DEFAULT;
  }

  if (!ost->disposition.empty()) {
    // The evaluation starts from the inherited flags, so that "+forced" adds to them instead of
    // starting from zero.
    int flags = ost->st->disposition;
    const int ret = ParseDisposition(ost->disposition, flags);
    if (ret < 0) {
      Report = true;
      return ret;
    }
    ost->st->disposition = flags;
  }
  // A sound format whose muxer's own picture codec is PNG (MP3, FLAC, AIFF)
  // takes a picture only as the file's cover: its stream is an attached
  // picture, whose frame limit ends that stream, not the sound.
  const AVOutputFormat* muxer = oc->oformat;
  // This comes after the user's disposition on purpose: in such a container the attached-picture
  // flag must be present whatever the option said.
  if (ost->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && muxer->video_codec == AV_CODEC_ID_PNG &&
      muxer->audio_codec != AV_CODEC_ID_NONE)
    ost->st->disposition |= AV_DISPOSITION_ATTACHED_PIC;

  // Failures returned this way leave Report false, so TranscodeInit returns immediately and the
  // message travels in FLastErrMsg, not in Error.
  auto direct = [this](int Code, const String& Message) {
    FLastErrMsg = Message;
    return Code;
  };

  if (ost->stream_copy) {
    // A copied stream must have a source: ist is used throughout this branch, so source_index has
    // to be set before the call.
    const AVCodecParameters* par = ist->st->codecpar;
    // The sum is taken in 64 bits, so that a size near the int limit cannot wrap round and pass
    // the test.
    if (uint64_t(par->extradata_size) + ExtradataPadding > uint64_t(INT32_MAX))
      return direct(AVERROR(EINVAL), "icodec.extradata_size is invalid (too large)");
    // Converting the parameters overwrites the context's tag with the source's. A tag set
    // beforehand is saved here and put back, and it then skips the choice below.
    const uint32_t ownTag = enc->codec_tag;
    if (ff::avcodec_parameters_to_context(enc, par) < 0) return direct(AVERROR(ENOMEM), "av_mallocz() failed");
    enc->codec_tag = ownTag;
    if (!ownTag) {
      unsigned tag = par->codec_tag;
      unsigned found = 0;
      // The source's tag is kept if the muxer has no tag table, if the table maps the tag to the
      // same codec, or if the table has no tag for this codec. Otherwise the tag means something
      // else there while a proper one exists, and 0 leaves the choice to the muxer.
      if (!oc->oformat->codec_tag || ff::av_codec_get_id(oc->oformat->codec_tag, tag) == par->codec_id ||
          !ff::av_codec_get_tag2(oc->oformat->codec_tag, par->codec_id, &found))
        enc->codec_tag = tag;
      else
        enc->codec_tag = 0;
    }
    // The container's copy time-base rules.
    ff::avformat_transfer_internal_stream_timing_info(oc->oformat, ost->st, ist->st, AVTimebaseSource(Fcopy_tb));
    // Reads the time base the transfer above has just set. One with a zero or negative term is
    // unusable, and the source stream's own time base takes its place.
    AVRational tb = ff::av_stream_get_codec_timebase(ost->st);
    if (tb.num <= 0 || tb.den <= 0) tb = ist->st->time_base;
    const AVRational dectb = ff::av_stream_get_codec_timebase(ist->st);
    // A timecode track takes its source's codec time base if that is longer than 1/121 s.
    // 1001/30000 passes, as 121 * 1001 = 121121 exceeds 30000; 1/600 does not, as 121 is below
    // 600.
    if (par->codec_tag == MakeTag('t', 'm', 'c', 'd') && dectb.num < dectb.den && dectb.num > 0 &&
        121LL * dectb.num > dectb.den)
      tb = dectb;
    // A rate given for the output wins over one given for the input, and either one replaces the
    // time base found so far with its inverse: 25/1 makes 1/25.
    if (!ost->frame_rate.num) ost->frame_rate = ist->framerate;
    if (ost->frame_rate.num) tb = av_inv_q(ost->frame_rate);
    enc->time_base = Reduced(tb);
    ost->st->time_base = enc->time_base;

    // When the rotation is overridden, the source's display matrix is left out; copying it would
    // put the old rotation on the output again.
    if (ist->st->nb_side_data &&
        CopySideData(ost->st, ist->st->side_data, ist->st->nb_side_data, ost->rotate_overridden) < 0)
      return direct(AVERROR(ENOMEM), "av_malloc() failed");

    switch (enc->codec_type) {
      case AVMEDIA_TYPE_VIDEO: {
        // A cover kept as it is is no converted video: the hooks and the
        // preview have none of its pictures, as of a stream left out.
        if (!ost->keep_cover) {
          if (OnInputVideoHook || OnOutputVideoHook)
            return direct(AVERROR(EINVAL), "-vcodec copy and VideoHook are incompatible (frames are not decoded)");
          if (OnInputFrameHook || OnOutputFrameHook)
            return direct(AVERROR(EINVAL), "-vcodec copy and FrameHook are incompatible (frames are not decoded)");
          if (!GetPostHooks().Empty())
            return direct(AVERROR(EINVAL), "-vcodec copy and Preview are incompatible (frames are not decoded)");
        }
        AVRational sar;
        if (ost->frame_aspect_ratio.num) {
          // The option gives the aspect of the whole picture, and the stream needs that of a
          // pixel, so it is multiplied by height over width. 16:9 at 720x576 gives 16/9 * 576/720
          // = 64/45.
          sar = Reduced(ff::av_mul_q(ost->frame_aspect_ratio, AVRational{enc->height, enc->width}));
          GlobalLogger()->Log(this, llWarning, "Overriding aspect ratio with stream copy may produce invalid files");
        } else if (ist->st->sample_aspect_ratio.num) {
          sar = ist->st->sample_aspect_ratio;
        } else {
          sar = par->sample_aspect_ratio;
        }
        // The context and the stream must agree: InitOutputStream later copies the context's value
        // into the stream's codec parameters, while the stream keeps its own field beside them.
        enc->sample_aspect_ratio = ost->st->sample_aspect_ratio = sar;
        ost->st->avg_frame_rate = ist->st->avg_frame_rate;
        ost->st->r_frame_rate = ist->st->r_frame_rate;
        break;
      }
      case AVMEDIA_TYPE_AUDIO:
        // 256 is the volume that leaves the sound unchanged. Another value needs decoded samples,
        // which a copy does not have.
        if (Faudio_volume != 256)
          return direct(AVERROR(EINVAL), "-acodec copy and -vol are incompatible (frames are not decoded)");
        if (OnInputAudioHook || OnOutputAudioHook)
          return direct(AVERROR(EINVAL), "-acodec copy and AudioHook are incompatible (frames are not decoded)");
        // 1152 and 576 are the numbers of samples in an MP3 frame, not byte sizes, and an MP3
        // frame's byte size can vary. Zero tells the muxer that no fixed block size is known.
        if ((enc->block_align == 1 || enc->block_align == 1152 || enc->block_align == 576) &&
            enc->codec_id == AV_CODEC_ID_MP3)
          enc->block_align = 0;
        if (enc->codec_id == AV_CODEC_ID_AC3) enc->block_align = 0;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
      case AVMEDIA_TYPE_DATA:
      case AVMEDIA_TYPE_ATTACHMENT:
      case AVMEDIA_TYPE_UNKNOWN:
        break;
      default:
        return direct(-1, "invalid codec_type of output stream");
    }
  } else {
    // Without an encoder chosen by name, the library's default one for the stream's codec is
    // taken. This has to come first, as the tag and the frame-rate rules below read ost->enc.
    if (!ost->enc) ost->enc = ff::avcodec_find_encoder(ost->st->codecpar->codec_id);
    if (!ost->enc) {
      Error = Format("Encoder (codec %s) not found for output stream #%d:%d",
                     {ff::avcodec_get_name(ost->st->codecpar->codec_id), ost->file_index, ost->index});
      Report = true;
      return AVERROR(EINVAL);
    }
    SetEncoderId(of, ost);
    if (QsvTranscodeInit(ost, ist, Foutput_streams) != 0) FatalError("Error initializing qsv transcode");
    // Sound and video always pass through a filter graph when encoded, even if no filter was asked
    // for, because the encoder's parameters are read from the graph's end. Subtitles and data have
    // none.
    if (!ost->filter && (enc->codec_type == AVMEDIA_TYPE_VIDEO || enc->codec_type == AVMEDIA_TYPE_AUDIO)) {
      TFilterGraph* fg = InitSimpleFilterGraph(*this, ist, ost);
      TLibraryErrorCapture said;
      if (ConfigureFilterGraph(*this, fg) < 0) FatalError(FilterRefusalText(*this, *fg, said.Text()));
    }
    // Stays null for subtitles and data. The sound and video cases below read it without a test,
    // so their graph must be configured by now.
    AVFilterContext* sink = ost->filter ? ost->filter->filter : nullptr;
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
      // Each step applies only while the rate is unknown: the output's own rate, the graph's, the
      // one given for the input, the source's estimate, and last 25. Without a source stream the
      // rate may stay zero, and the time base is then taken from the graph.
      if (!ost->frame_rate.num && sink) ost->frame_rate = ff::av_buffersink_get_frame_rate(sink);
      if (ist && !ost->frame_rate.num) ost->frame_rate = ist->framerate;
      if (ist && !ost->frame_rate.num) ost->frame_rate = ist->st->r_frame_rate;
      if (ist && !ost->frame_rate.num) {
        ost->frame_rate = AVRational{25, 1};
        GlobalLogger()->Log(this, llWarning,
                            Format("No information about the input framerate is available. Falling back to a "
                                   "default value of 25fps for output stream #%d:%d. Use the -r option if you "
                                   "want a different framerate.",
                                   {ost->file_index, ost->index}));
      }
      // An encoder with a fixed list of rates gets the nearest one, for example 25 for 26 if the
      // list has 25 and 30. force_fps keeps the rate as it is.
      if (ost->enc->supported_framerates && !ost->force_fps) {
        const int idx = ff::av_find_nearest_q_idx(ost->frame_rate, ost->enc->supported_framerates);
        ost->frame_rate = ost->enc->supported_framerates[idx];
      }
      // MPEG-4 video stores its time resolution in 16 bits, so neither term may exceed 65535.
      // 30000/1001 fits and stays exact; larger terms are approximated.
      if (enc->codec_id == AV_CODEC_ID_MPEG4) ost->frame_rate = Reduced(ost->frame_rate, 65535);
    }
    switch (enc->codec_type) {
      case AVMEDIA_TYPE_AUDIO: {
        // The encoder takes the format the graph really delivers, which may differ from the
        // source's after conversion.
        enc->sample_fmt = AVSampleFormat(ff::av_buffersink_get_format(sink));
        enc->sample_rate = ff::av_buffersink_get_sample_rate(sink);
        // A channel layout can own memory. It is released first because the next call overwrites
        // the structure without freeing what was in it.
        ff::av_channel_layout_uninit(&enc->ch_layout);
        ff::av_buffersink_get_ch_layout(sink, &enc->ch_layout);
        // One tick is one sample, so a frame's timestamp advances by its number of samples.
        enc->time_base = AVRational{1, enc->sample_rate};
        break;
      }
      case AVMEDIA_TYPE_VIDEO: {
        enc->time_base = av_inv_q(ost->frame_rate);
        // A zero rate inverts to a fraction with a zero denominator, which cannot time anything;
        // the graph's time base is used in its place.
        if (!enc->time_base.num || !enc->time_base.den) enc->time_base = ff::av_buffersink_get_time_base(sink);
        // Below 0.001 s a tick means more than 1000 frames per second, as when a time base such as
        // 1/90000 is taken from the graph. It draws a warning and changes nothing.
        if (av_q2d(enc->time_base) < 0.001 && Fvideo_sync_method != 0 &&
            (Fvideo_sync_method == 1 || Fvideo_sync_method == 254 ||
             (Fvideo_sync_method == -1 && !(oc->oformat->flags & AVFMT_VARIABLE_FPS))))
          ff::av_log(oc, AV_LOG_WARNING,
                     "Frame rate very high for a muxer not efficiently supporting it.\n"
                     "Please consider specifying a lower framerate, a different muxer or -vsync 2\n");
        // Times already in the list are in microseconds and are converted once here.
        // ParseForcedKeyFrames further down delivers encoder ticks, so this must stay before it;
        // otherwise its times would be converted twice.
        for (int64_t& t : ost->forced_kf_pts) t = ff::av_rescale_q(t, AV_TIME_BASE_Q, enc->time_base);
        enc->width = ff::av_buffersink_get_w(sink);
        enc->height = ff::av_buffersink_get_h(sink);
        const AVRational sar =
            ost->frame_aspect_ratio.num
                ? Reduced(ff::av_mul_q(ost->frame_aspect_ratio, AVRational{enc->height, enc->width}))
                : ff::av_buffersink_get_sample_aspect_ratio(sink);
        enc->sample_aspect_ratio = ost->st->sample_aspect_ratio = sar;
        const int linkFormat = ff::av_buffersink_get_format(sink);
        // The test needs the context's format as the user left it, so it must come before the
        // assignment below. An unset format means that the graph's choice is taken, and the user
        // is told when that is not yuv420p.
        if (enc->pix_fmt == AV_PIX_FMT_NONE && linkFormat != AV_PIX_FMT_YUV420P) {
          const char* fmtName = ff::av_get_pix_fmt_name(AVPixelFormat(linkFormat));
          if (std::strncmp(ost->enc->name, "libx264", 7) == 0)
            GlobalLogger()->Log(this, llWarning,
                                Format("No pixel format specified, %s for H.264 encoding chosen.\r\nUse -pix_fmt "
                                       "yuv420p for compatibility with outdated media players.",
                                       {fmtName ? fmtName : "?"}));
          else if (std::strncmp(ost->enc->name, "mpeg2video", 10) == 0)
            GlobalLogger()->Log(this, llWarning,
                                Format("No pixel format specified, %s for MPEG-2 encoding chosen.\r\nUse -pix_fmt "
                                       "yuv420p for compatibility with outdated media players.",
                                       {fmtName ? fmtName : "?"}));
        }
        enc->pix_fmt = AVPixelFormat(linkFormat);
        ost->st->avg_frame_rate = ost->frame_rate;
        // libx264 reads the rate from the context.
        enc->framerate = ost->frame_rate;
        // The depth carried over from the decoder holds only while size and pixel format are
        // unchanged. A changed picture, or one with no decoder behind it, takes the configured
        // depth.
        if (!dec || enc->width != dec->width || enc->height != dec->height || enc->pix_fmt != dec->pix_fmt)
          enc->bits_per_raw_sample = Fframe_bits_per_raw_sample;
        if (!ost->forced_keyframes.empty()) {
          if (ost->forced_keyframes.compare(0, 5, "expr:") == 0) {
            // The order of the names fixes the indexes of the constant values set below: 0 is n, 1
            // is n_forced, 2 and 3 are the previous forced frame's number and time. The null ends
            // the list for the parser.
            static const char* const names[] = {"n", "n_forced", "prev_forced_n", "prev_forced_t", "t", nullptr};
            AVExpr* expr = nullptr;
            const int ret = ff::av_expr_parse(&expr, ost->forced_keyframes.c_str() + 5, names, nullptr, nullptr,
                                              nullptr, nullptr, 0, nullptr);
            if (ret < 0) {
              GlobalLogger()->Log(this, llError,
                                  "Invalid force_key_frames expression \"" + ost->forced_keyframes.substr(5) + "\"");
              return ret;
            }
            ost->forced_keyframes_pexpr.reset(expr);
            ost->forced_keyframes_expr_const_values[0] = 0;
            ost->forced_keyframes_expr_const_values[1] = 0;
            // No frame has been forced yet, so the previous number and time are not-a-number,
            // which an expression can test with isnan. A zero would look like a key frame forced
            // at the start.
            ost->forced_keyframes_expr_const_values[2] = NAN;
            ost->forced_keyframes_expr_const_values[3] = NAN;
          } else if (ost->forced_keyframes.compare(0, 6, "source") != 0) {
            ParseForcedKeyFrames(ost->forced_keyframes, ost, enc);
          }
        }
        break;
      }
      case AVMEDIA_TYPE_SUBTITLE:
        // Subtitle times are counted in milliseconds. The canvas size comes from the source unless
        // one was set, as bitmap subtitles are placed relative to it.
        enc->time_base = AVRational{1, 1000};
        if (!enc->width && ist) {
          enc->width = ist->st->codecpar->width;
          enc->height = ist->st->codecpar->height;
        }
        break;
      case AVMEDIA_TYPE_DATA:
        break;
      default:
        return direct(-1, "invalid codec_type of output stream");
    }
  }

  return 0;
}

// Needs the parameters set by OutputStreamParameters. A copied stream gets its options and codec
// parameters and is done; an encoded one has its encoder opened, and its stream is filled from the
// opened encoder.
int TCustomFFmpeg::InitOutputStream(TOutputStream* ost, String& Error) {
  AVCodecContext* enc = ost->enc_ctx.get();
  if (!ost->encoding_needed) {
    if (ff::av_opt_set_dict(enc, ost->encoder_opts.Ref()) < 0) {
      FLastErrMsg = "Error setting up codec context options.";
      GlobalLogger()->Log(this, llFatal, FLastErrMsg);
      return -1;
    }
    if (ff::avcodec_parameters_from_context(ost->st->codecpar, enc) < 0) return AVERROR(ENOMEM);
    ost->st->time_base = Reduced(enc->time_base);
    return 0;
  }
  TInputStream* ist = GetInputStream(ost);
  if (ist && ist->dec_ctx && ist->dec_ctx->subtitle_header) {
    // The extra zeroed byte ends the header like a C string, while the stored size leaves it out.
    // The library's allocator is required because the codec context frees this buffer itself.
    enc->subtitle_header = static_cast<uint8_t*>(ff::av_mallocz(ist->dec_ctx->subtitle_header_size + 1));
    if (!enc->subtitle_header) {
      Error = "av_mallocz() failed";
      return AVERROR(ENOMEM);
    }
    std::memcpy(enc->subtitle_header, ist->dec_ctx->subtitle_header, ist->dec_ctx->subtitle_header_size);
    enc->subtitle_header_size = ist->dec_ctx->subtitle_header_size;
  }
  // Opening the encoder removes the options it recognises from the dictionary. A join keeps a full
  // copy, and the codec and B-frame settings as they were before opening, to have them again
  // afterwards.
  if (FJoinMode) {
    ost->codec_id_bak = enc->codec_id;
    ost->opts_bak = ost->encoder_opts.Clone();
    ost->max_b_frames = enc->max_b_frames;
  }
  // This overwrites a thread count given by the user, and it must precede the next line, which
  // fills in "auto" only where no count is set.
  if (std::strcmp(ost->enc->name, "mjpeg") == 0) ff::av_dict_set(ost->encoder_opts.Ref(), "threads", "1", 0);
  if (!ost->encoder_opts.Value("threads")) ff::av_dict_set(ost->encoder_opts.Ref(), "threads", "auto", 0);
  if (ost->enc->type == AVMEDIA_TYPE_AUDIO && !ost->encoder_opts.Value("b") && !ost->encoder_opts.Value("ab")) {
    // An encoder without defaults of its own keeps the generic default bit rate.
    const AVOption* b = ff::av_opt_find(enc, "b", nullptr, 0, 0);
    // A bit rate still equal to the generic default shows that neither the user nor the encoder
    // chose one; 128000 bits/s is used then. A value the encoder set for itself differs from that
    // default and is left alone.
    if (b && enc->bit_rate == b->default_val.i64) ff::av_dict_set(ost->encoder_opts.Ref(), "b", "128000", 0);
  }
  if (FJoinMode) SaveEncoderSnapshot(ost);
  int ret;
  TLibraryErrorCapture refusal;
  {
    // The inner block ends the masking right after the call, so the error handling and all later
    // code run with the caller's floating-point state again.
    TFloatExceptionsMasked masked;
    ret = ff::avcodec_open2(enc, ost->enc, ost->encoder_opts.Ref());
  }
  if (ret < 0) {
    if (ret == AVERROR_EXPERIMENTAL) AbortCodecExperimental();
    // A limit of the encoder's that explains the refusal says what to change,
    // alone (the library's lines are in the log); else the encoder's own
    // words, so that the user looks at the settings, not at the input.
    Error = EncoderLimitText(*enc, *ost->enc);
    if (Error.empty())
      Error = Format("The encoder %s refused the settings of output stream #%d:%d (%s): %s",
                     {String(ost->enc->name), ost->file_index, ost->index, MediaTypeText(enc->codec_type),
                      refusal.Text().empty() ? ErrorCodeToText("", ret) : refusal.Text()});
    return ret;
  }
  ost->is_avcodec_opened = 1;
  // An encoder with a fixed frame size must be fed frames of exactly that many samples, for
  // example 1024. The size is known only once the encoder is open, so the graph's end is told now,
  // before any sound flows.
  if (ost->enc->type == AVMEDIA_TYPE_AUDIO && !(ost->enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) &&
      ost->filter && ost->filter->filter)
    ff::av_buffersink_set_frame_size(ost->filter->filter, unsigned(enc->frame_size));
  AddCodecItem(FEncoderList, ost);
  // What is left in the dictionary after opening are options the encoder did not know. The check
  // must come before a join puts the full copy back, or options in use would look unused.
  AssertOptionsUsed(ost->encoder_opts.Get());
  if (FJoinMode) {
    ost->encoder_opts = std::move(ost->opts_bak);
    ost->opts_bak = TAVDict();
  }
  // A value such as 128, meant as 128 kbit/s, asks for 128 bits per second. The encoder is already
  // open, so this is only a warning.
  if (enc->bit_rate && enc->bit_rate < 1000)
    GlobalLogger()->Log(this, llWarning,
                        "The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
  // The parameters are read after opening because the encoder creates its extradata then, and the
  // muxer needs it for the header.
  if (ff::avcodec_parameters_from_context(ost->st->codecpar, enc) < 0)
    FatalError("Error initializing the output stream codec context.");
  if (enc->nb_coded_side_data && CopySideData(ost->st, enc->coded_side_data, enc->nb_coded_side_data, false) < 0)
    return AVERROR(ENOMEM);
  ost->st->time_base = Reduced(enc->time_base);
  return 0;
}

namespace {

// Initialises a stream's bitstream filter chain with the stream's final
// parameters and hands the filtered parameters to the muxer.
int InitBitstreamFilters(TOutputStream* ost) {
  // A stream without filters keeps its parameters as they are. Otherwise the stream must have been
  // through InitOutputStream, whose codec parameters and time base are the input of the filter
  // chain.
  AVBSFContext* ctx = ost->bitstream_filters.get();
  if (!ctx) return 0;
  int ret = ff::avcodec_parameters_copy(ctx->par_in, ost->st->codecpar);
  if (ret < 0) return ret;
  ctx->time_base_in = ost->st->time_base;
  if ((ret = ff::av_bsf_init(ctx)) < 0) {
    ff::av_log(nullptr, AV_LOG_ERROR, "Error initializing bitstream filter: %s\n", ctx->filter->name);
    return ret;
  }
  if ((ret = ff::avcodec_parameters_copy(ost->st->codecpar, ctx->par_out)) < 0) return ret;
  // A filter may change the time base, and the muxer must see the one its packets will have. This
  // therefore has to happen before the header is written.
  ost->st->time_base = ctx->time_base_out;
  return 0;
}

}  // namespace

// May be called twice for the same stream: once ahead of a subtitle encoder and again in the pass
// over all decoders. The second call finds the decoder open and does nothing.
int TCustomFFmpeg::InitInputStream(int Index, String& Error) {
  TInputStream* ist = Finput_streams[Index].get();
  if (!ist->decoding_needed) {
    ist->next_pts = ist->next_dts = AV_NOPTS_VALUE;
    return 0;
  }
  AVCodecContext* dec = ist->dec_ctx.get();
  if (dec && ff::avcodec_is_open(dec)) return 0;  // opened before its subtitle encoder
  if (!ist->avdec) {
    Error = Format("Decoder (codec %s) not found for input stream #%d:%d",
                   {ff::avcodec_get_name(dec->codec_id), ist->file_index, ist->st->index});
    return AVERROR(EINVAL);
  }
  // Must be set before opening, since GetFormat and GetBuffer find their stream through it and the
  // decoder may call them from then on.
  dec->opaque = ist;
  // Without hardware acceleration the library's own choices serve.
  if (ist->hwaccel_id != HWACCEL_NONE) {
    dec->get_format = GetFormat;
    dec->get_buffer2 = GetBuffer;
  }
  dec->pkt_timebase = ist->st->time_base;
  if (dec->codec_id == AV_CODEC_ID_DVB_SUBTITLE && (ist->decoding_needed & 1)) {
    // The flag keeps a value the user gave. The option goes with the first bit of decoding_needed;
    // when the second is set as well, the decoder serves two uses and the user is warned.
    ff::av_dict_set(ist->decoder_opts.Ref(), "compute_edt", "1", AV_DICT_DONT_OVERWRITE);
    if (ist->decoding_needed & 2)
      GlobalLogger()->Log(this, llWarning,
                          "Warning using DVB subtitles for filtering and output at the same time is not fully "
                          "supported, also see -compute_edt [0|1]");
  }
  if (!ist->decoder_opts.Value("threads")) ff::av_dict_set(ist->decoder_opts.Ref(), "threads", "auto", 0);
  int ret;
  {
    TFloatExceptionsMasked masked;
    ret = ff::avcodec_open2(dec, ist->avdec, ist->decoder_opts.Ref());
  }
  if (ret < 0) {
    if (ret == AVERROR_EXPERIMENTAL) AbortCodecExperimental();
    Error = ErrorCodeToText(
        Format("Error while opening decoder for input stream #%d:%d ", {ist->file_index, ist->st->index}), ret);
    return ret;
  }
  AddCodecItem(FDecoderList, ist);
  AssertOptionsUsed(ist->decoder_opts.Get());
  // No timestamp is known before the first packet, and zero would be taken for a real one.
  ist->next_pts = ist->next_dts = AV_NOPTS_VALUE;
  return 0;
}

// Runs the whole set-up in an order where each step needs the one before. Once code is set, the
// opening steps after it are skipped, but the mapping is still printed and the error reported at
// the end; some failures return at once.
int TCustomFFmpeg::TranscodeInit() {
  const int nOst = int(Foutput_streams.size());
  // In a join only the output streams below this index have their encoders opened here; without
  // one the limit covers all of them.
  const int joinLimit = FJoinMode ? Fnb_output_streams_join : nOst;

  // 0. The inputs set aside while the task waited are opened again.
  if (const int ret = ReopenInputFiles(*this); ret < 0) {
    // True only if the user's stop, not a failure of an input, ended the reopening.
    FStoppedOpeningInputs = ret == AVERROR_EXIT && FBroken.load();
    return ret;
  }
  CutLaterJoinedOffsets();
  SetInputTimelines(*this);
  for (auto& f : Finput_files)
    if (f) SeekBeforeUsedStreams(*this, *f);
  // 1. Sources of single-input graph outputs.
  for (auto& fg : Ffiltergraphs)
    for (auto& out : fg->outputs) {
      TOutputStream* ost = out->ost;
      // A graph fed by one input has a clear source, so its output is linked to it and inherits
      // its disposition and frame rate like a plain stream. With several inputs there is no single
      // source and the index stays negative.
      if (!ost || ost->source_index >= 0 || fg->inputs.size() != 1) continue;
      for (int k = int(Finput_streams.size()) - 1; k >= 0; --k)
        if (Finput_streams[k].get() == fg->inputs[0]->ist) {
          ost->source_index = k;
          break;
        }
    }

  String error;
  int code = 0;
  // 2. Parameters.
  for (int i = 0; i < nOst && !code; ++i) {
    bool report = false;
    const int ret = OutputStreamParameters(Foutput_streams[i].get(), error, report);
    if (ret < 0) {
      if (!report) return ret;
      code = ret;
    }
  }
  // 3. Encoders (and bitstream filters with the encoders' parameters).
  for (int i = 0; i < nOst && !code; ++i) {
    TOutputStream* ost = Foutput_streams[i].get();
    // Encoded streams past the limit are left unopened in a join. Copied ones still get their
    // codec parameters, but no bitstream filters.
    if (FJoinMode && ost->encoding_needed && i >= joinLimit) continue;
    int ret = 0;
    // A subtitle encoder takes its decoder's header (the events' styles),
    // which the decoder makes when it opens: that decoder opens first.
    if (ost->encoding_needed && ost->enc && ost->enc->type == AVMEDIA_TYPE_SUBTITLE && ost->source_index >= 0)
      ret = InitInputStream(ost->source_index, error);
    if (ret >= 0) ret = InitOutputStream(ost, error);
    if (ret >= 0 && (!FJoinMode || i < joinLimit)) ret = InitBitstreamFilters(ost);
    if (ret < 0) code = ret;
  }
  // 4. Decoders.
  for (int i = 0; i < int(Finput_streams.size()) && !code; ++i) {
    const int ret = InitInputStream(i, error);
    if (ret < 0) {
      // The encoders were opened before the decoders, so a decoder's failure has to undo them,
      // within the same limit as they were opened.
      for (int j = 0; j < std::min(nOst, joinLimit); ++j) {
        TOutputStream* ost = Foutput_streams[j].get();
        if (!ost->encoding_needed || !ost->enc_ctx) continue;
        // The statistics text belongs to the caller, and closing the codec does not free it. The
        // encoder's entry in the list, made by InitOutputStream, is removed as well.
        ff::av_freep(&ost->enc_ctx->stats_in);
        ff::avcodec_close(ost->enc_ctx.get());
        RemoveCodecItem(FEncoderList, ost);
      }
      code = ret;
    }
  }
  // 5. Programs: discarded unless one of their streams is used.
  if (!code)
    for (auto& f : Finput_files) {
      AVFormatContext* ic = f->ctx.get();
      for (unsigned j = 0; j < ic->nb_programs; ++j) {
        AVProgram* p = ic->programs[j];
        // A program's stream numbers count within its file, while Finput_streams holds the streams
        // of all files, so ist_index is added: stream 2 of a file starting at 3 is entry 5. One
        // stream in use is enough to keep the program.
        AVDiscard discard = AVDISCARD_ALL;
        for (unsigned k = 0; k < p->nb_stream_indexes; ++k)
          if (!Finput_streams[f->ist_index + int(p->stream_index[k])]->discard) {
            discard = AVDISCARD_DEFAULT;
            break;
          }
        p->discard = discard;
      }
    }
  // 6. Headers.
  bool wantSdp = true;
  for (int i = 0; i < int(Foutput_files.size()) && !code; ++i) {
    TOutputFile* of = Foutput_files[i].get();
    AVFormatContext* oc = of->ctx.get();
    // Set before the output is opened, so that blocking writes, the header's included, can be
    // interrupted.
    oc->interrupt_callback = FWriteCallback;
    // A muxer that opens its own files writes each of them as any output is
    // written (a stop because the program ends keeps old files as they are).
    // Every record of the context holds it (the segments of a join), so that
    // it outlives the context.
    if ((oc->oformat->flags & AVFMT_NOFILE) && !of->muxer_files) {
      // Attached before the output is opened and the header written, because that is when such a
      // muxer creates its files.
      const auto files = TMuxerFiles::Attach(
          oc, {[this] { return FBroken.load() && FKeepOldOutputs.load(); },
               [this](const String& Note) { GlobalLogger()->Log(this, llWarning, Note); }});
      for (auto& other : Foutput_files)
        if (other && other->ctx == of->ctx) other->muxer_files = files;
    }
    int ret = OpenOutputIO(*this, i);
    if (ret < 0) {
      error = FLastErrMsg;
      code = ret;
      break;
    }
    StampWrite();
    TLibraryErrorCapture refusal;
    ret = ff::avformat_write_header(oc, of->opts->Ref());
    if (ret < 0) {
      // A file the muxer opens itself that the system refused is named with the system's words.
      if (const String failed = of->muxer_files ? of->muxer_files->Failure() : String(); !failed.empty()) {
        // The system's reason names the file that failed, which helps more than the muxer's
        // general refusal, so it is preferred.
        error = failed;
        code = ret;
        break;
      }
      // The muxer's own words, as for an encoder: the container refused what it was given.
      error = Format(
          "The muxer %s refused the streams of output file #%d: %s",
          {String(oc->oformat->name), i, refusal.Text().empty() ? ErrorCodeToText("", ret) : refusal.Text()});
      code = AVERROR(EINVAL);
      break;
    }
    // Stays true only if each header written belongs to an RTP output; one other container is
    // enough to stop the description being printed unasked.
    if (std::strcmp(oc->oformat->name, "rtp") != 0) wantSdp = false;
    // The segments of a join share one output context, so its header is written once.
    if (FJoinMode) break;
  }
  // The headers are written: each stream's codec is known and the muxers took
  // their options (-avoid_negative_ts).
  for (int i = 0; i < nOst && !code; ++i) {
    TOutputStream* ost = Foutput_streams[size_t(i)].get();
    const TOutputFile* of = Foutput_files[size_t(ost->file_index)].get();
    if (of && of->ctx) {
      ost->presents_from_zero = fftime::PresentsFromZero(*of->ctx, *ost->st->codecpar);
      ost->mp4_fragment_text = fftime::IsTextSubtitle(*ost->st->codecpar) && fftime::WritesMp4Fragments(*of->ctx);
    }
    // A stream that is not encoded marks its source as copied, which the choice of presentation
    // times further down relies on; this loop must therefore run first.
    if (ost->source_index >= 0 && ost->encoding_needed != 1) Finput_streams[size_t(ost->source_index)]->copied = true;
    // An encoded stream of an input cut, presented from its 0, counts what
    // starts there, as a copied one does (its sound before that 0 is hidden).
    if (ost->source_index >= 0 && ost->encoding_needed == 1 && ost->presents_from_zero &&
        Finput_files[size_t(Finput_streams[size_t(ost->source_index)]->file_index)]->cut_seek != AV_NOPTS_VALUE)
      ost->uncounted_before = 0;
  }
  for (auto& f : Finput_files)
    if (f && !code) f->subtitles_from_zero = InputSubtitlesFromZero(*f);
  // A copy writes each picture's presentation time, which a program stream's
  // packet tells only for the first picture that starts in it. With
  // B-pictures the library gives the others theirs: a picture that is no
  // B-picture is shown when the next such picture is decoded, which it reads
  // on to. An AVI of H.264, whose B-pictures may be references, has no such
  // picture to go by: its pictures' order counts give their times
  // (TPictureOrder); one of HEVC keeps its decoding times. An AVI's decoded
  // pictures take the same times: from decoding times alone the decoder shows
  // them its delay late beside the sound, and a cut takes pictures too early.
  // A file whose every picture tells its time needs neither.
  for (const auto& ist : Finput_streams)
    if (ist->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && ist->st->codecpar->video_delay > 0 &&
        (ist->copied || (ist->decoding_needed && !TellsDecodedTimes(Finput_files[size_t(ist->file_index)]->ctx.get())))) {
      TInputFile& f = *Finput_files[size_t(ist->file_index)];
      AVFormatContext* ic = f.ctx.get();
      // Nothing is needed if each picture tells its time. Otherwise the library fills in the
      // missing times if the file tells some; if it does not, a picture-order reader is made, once
      // per file even when several video streams need it.
      if (!ic || TellsEveryPresentationTime(ic)) continue;
      if (TellsPresentationTimes(ic))
        ic->flags |= AVFMT_FLAG_GENPTS;
      else if (!f.picture_order)
        f.picture_order = TPictureOrder::For(ic);
    }
  // 7. The mapping report.
  PrintStreamMapping();
  // 8.
  if (code) {
    // The message is held back when the opening was stopped. FLastErrMsg keeps an earlier, more
    // specific text and takes this one only if it is empty.
    if (!error.empty() && !FStoppedOpening) GlobalLogger()->Log(this, llError, error);
    if (FLastErrMsg.empty()) FLastErrMsg = error;
    return code;
  }
  if (!Fsdp_filename.empty() || wantSdp) PrintSdp();
  return 0;
}

// Also called after a failed set-up, so decoders and encoders that were never found are printed as
// "?".
void TCustomFFmpeg::PrintStreamMapping() {
  const int files = FJoinMode ? std::min<int>(1, int(Foutput_files.size())) : int(Foutput_files.size());
  for (int i = 0; i < files; ++i)
    ff::av_dump_format(Foutput_files[i]->ctx.get(), i, ToLibraryFileName(Foutput_files[i]->FileName).c_str(), 1);
  GlobalLogger()->Log(this, llInfo, "Stream mapping:");
  const bool manyGraphs = Ffiltergraphs.size() > 1;
  for (auto& ist : Finput_streams)
    for (TInputFilter* f : ist->filters) {
      // A simple graph belongs to one output stream, whose own line below already shows the
      // connection.
      if (f->graph->IsSimple()) continue;
      String line = Format("  Stream #%d:%d (%s) -> %s", {ist->file_index, ist->st->index,
                                                          ist->avdec ? ist->avdec->name : "?", f->name});
      if (manyGraphs) line += Format(" (graph %d)", {f->graph->index});
      GlobalLogger()->Log(this, llInfo, line);
    }
  auto codecName = [](AVCodecID Id) {
    const AVCodecDescriptor* d = ff::avcodec_descriptor_get(Id);
    return String(d ? d->name : "?");
  };
  for (auto& ost : Foutput_streams) {
    const int fileNo = FJoinMode ? 0 : ost->file_index;
    const String type = MediaTypeText(ost->enc_ctx ? ost->enc_ctx->codec_type : AVMEDIA_TYPE_UNKNOWN);
    if (!ost->attachment_filename.empty()) {
      GlobalLogger()->Log(this, llInfo,
                          Format("  File %s -> Stream #%d:%d", {ost->attachment_filename, fileNo, ost->index}));
      continue;
    }
    String line;
    if (ost->filter && !ost->filter->graph->IsSimple()) {
      line = "  " + ost->filter->name;
      if (manyGraphs) line += Format(" (graph %d)", {ost->filter->graph->index});
      line += Format(" -> Stream #%d:%d (%s)", {fileNo, ost->index, ost->enc ? ost->enc->name : "?"});
      line += Format(" (%s)", {type});
      GlobalLogger()->Log(this, llInfo, line);
      continue;
    }
    TInputStream* ist = GetInputStream(ost.get());
    // An output with neither a complex graph nor a source stream has nothing to be mapped from, so
    // it gets no line.
    if (!ist) continue;
    line = Format("  Stream #%d:%d -> #%d:%d", {ist->file_index, ist->st->index, fileNo, ost->index});
    if (ost->sync_ist && ost->sync_ist != ist)
      line += Format(" [sync #%d:%d]", {ost->sync_ist->file_index, ost->sync_ist->st->index});
    if (ost->stream_copy) {
      line += " (copy)";
    } else {
      const String inCodec = codecName(ist->st->codecpar->codec_id);
      const String outCodec = codecName(ost->enc_ctx->codec_id);
      String decName = ist->avdec ? ist->avdec->name : "?";
      String encName = ost->enc ? ost->enc->name : "?";
      // A codec whose implementation bears the codec's own name is shown as native. H.264 decoded
      // by h264 and encoded by libx264 reads "(h264 (native) -> h264 (libx264))".
      if (decName == inCodec) decName = "native";
      if (encName == outCodec) encName = "native";
      line += Format(" (%s (%s) -> %s (%s))", {inCodec, decName, outCodec, encName});
    }
    line += Format(" (%s)", {type});
    GlobalLogger()->Log(this, llInfo, line);
  }
}

void TCustomFFmpeg::PrintSdp() {
  // One description covers all RTP outputs together, so their contexts are collected first. It is
  // made after the headers, when the streams' final parameters are known.
  std::vector<AVFormatContext*> rtp;
  for (auto& of : Foutput_files)
    if (std::strcmp(of->ctx->oformat->name, "rtp") == 0) rtp.push_back(of->ctx.get());
  if (rtp.empty()) return;
  char sdp[16384] = {};
  ff::av_sdp_create(rtp.data(), int(rtp.size()), sdp, sizeof sdp);
  // Without a file name the description goes to the log, where the user can copy it for the
  // receiver.
  if (Fsdp_filename.empty()) {
    GlobalLogger()->Log(this, llInfo, "SDP:\r\n" + Trim(String(sdp)));
    return;
  }
  AVIOContext* pb = nullptr;
  if (ff::avio_open2(&pb, Fsdp_filename.c_str(), AVIO_FLAG_WRITE, &FWriteCallback, nullptr) < 0) {
    GlobalLogger()->Log(this, llError, "Failed to open sdp file \"" + Fsdp_filename + "\"");
    return;
  }
  ff::avio_printf(pb, "SDP:\n%s", sdp);
  ff::avio_closep(&pb);
  // Clearing the name marks the file as written. If it could not be opened, the function has
  // returned earlier and the name is kept.
  Fsdp_filename.clear();
}
