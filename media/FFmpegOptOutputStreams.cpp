// Output streams of a task: encoder choice, per-stream options, filters and
// bit-stream filters.

#include <cfenv>
#include <cmath>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "media/FFLog.h"
#include "media/FFmpegOptHandlers.h"
#include "media/FFmpegOptOpen.h"
#include "media/StreamChoice.h"
#include "media/UnicodeProtocol.h"
#include "platform/rtl/Hash.h"

namespace {

// Creates the output streams of a task, one record for each stream added to the muxer context, and
// removes them again. The New functions for each media type call NewOutputStream, which adds the
// stream, lets ChooseEncoder settle between an encoder and a copy, allocates the encoder context
// and applies the options common to the types; the type's own options follow. The output file must
// already be registered in Task.Foutput_files, as its last entry is taken as the owner. Option
// errors go to FatalError, and the code after such calls relies on them not returning.
constexpr AVPixelFormat MjpegFormats[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P,
                                          AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV444P,
                                          AV_PIX_FMT_NONE};
// Like the list above, it ends with AV_PIX_FMT_NONE, which marks the end for readers that are
// given no length.
constexpr AVPixelFormat LjpegFormats[] = {
    AV_PIX_FMT_BGR24,    AV_PIX_FMT_BGRA,    AV_PIX_FMT_BGR0,    AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ444P,
    AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV422P,  AV_PIX_FMT_NONE};

// Is some occurrence of the option given without a stream specifier?
bool HasUnspecific(const TSpecifierValues& Values) {
  // Tells "-frames 10" from "-frames:v 10": only the first has an empty specifier.
  for (const TSpecifierValue& v : Values)
    if (v.Specifier.empty()) return true;
  return false;
}

// Allocates a matrix the encoder context frees with itself.
uint16_t* NewMatrix(TCustomFFmpegOpt& Task, const char* Text, const char* FailText) {
  // Room for the 64 coefficients of an 8x8 block. It must come from the library's allocator,
  // because the encoder context frees it.
  auto* m = static_cast<uint16_t*>(ff::av_mallocz(sizeof(uint16_t) * 64));
  if (!m) Task.FatalError(FailText);
  try {
    ParseMatrixCoeffs(Task, m, Text);
  } catch (...) {
    // A syntax error leaves the parser as an exception, before the encoder context has the buffer,
    // so it is freed here and the error passed on.
    ff::av_free(m);
    throw;
  }
  return m;
}

}  // namespace

// Gives the wider list of pixel formats for the two JPEG encoders and the caller's own list for
// other codecs.
const AVPixelFormat* UnofficialPixelFormats(AVCodecID CodecId, const AVPixelFormat* Default) {
  if (CodecId == AV_CODEC_ID_MJPEG) return MjpegFormats;
  if (CodecId == AV_CODEC_ID_LJPEG) return LjpegFormats;
  return Default;
}

// Reads exactly 64 numbers separated by commas into Dest, which must have room for them. Text
// after the last number is ignored; with too few, the error names the index of the last one read,
// counted from 0.
void ParseMatrixCoeffs(TCustomFFmpegOpt& Task, uint16_t* Dest, const char* Text) {
  const char* p = Text;
  for (int i = 0;; ++i) {
    Dest[i] = uint16_t(std::atoi(p));
    // Leaves before a comma is looked for, as the last coefficient needs none behind it.
    if (i == 63) break;
    p = std::strchr(p, ',');
    if (!p) Task.FatalErrorFmt("Syntax error in matrix \"%s\" at coeff %d", {Text, i});
    ++p;
  }
}

// Settles one of three cases. Without a name the codec is guessed from muxer and file name, and
// enc may stay null if there is no encoder for it. "copy" sets stream_copy and leaves enc null.
// Another name has to be an encoder of the stream's type.
void ChooseEncoder(TCustomFFmpegOpt& Task, TOptionsContext* o, AVFormatContext* oc, TOutputStream* ost) {
  const char* name = nullptr;
  Task.MatchCodecNames(o, oc, name, ost->st);
  AVCodecParameters* par = ost->st->codecpar;
  if (!name) {
    par->codec_id = ff::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, par->codec_type);
    ost->enc = ff::avcodec_find_encoder(par->codec_id);
  } else if (std::strcmp(name, "copy") == 0) {
    ost->stream_copy = 1;
  } else {
    ost->enc = Task.FindCodecOrDie(name, par->codec_type, true);
    par->codec_id = ost->enc->id;
  }
}

namespace {

// A cover kept as the output's cover stays the picture it is, unless the
// options named an encoder that makes a cover of it (or "copy").
void KeepCoverAsItIs(TCustomFFmpegOpt& Task, TOptionsContext* o, AVFormatContext* oc, const AVStream* Cover,
                     TOutputStream* ost) {
  const char* named = nullptr;
  Task.MatchCodecNames(o, oc, named, ost->st);
  // ChooseEncoder has already acted on the name, so there is nothing to change. A named encoder
  // that makes no cover picture, a video encoder for instance, is overridden below.
  if (named && (ost->stream_copy || (ost->enc && IsCoverCodec(ost->enc->id)))) return;
  ost->keep_cover = true;
  AVCodecParameters* par = ost->st->codecpar;
  // A picture already in a cover format is copied byte for byte, and the encoder and codec guessed
  // earlier are cleared for that. Other pictures are converted to PNG, which loses nothing.
  if (IsCoverCodec(Cover->codecpar->codec_id)) {
    ost->stream_copy = 1;
    ost->enc = nullptr;
    par->codec_id = AV_CODEC_ID_NONE;
  } else {
    ost->enc = ff::avcodec_find_encoder(AV_CODEC_ID_PNG);
    par->codec_id = AV_CODEC_ID_PNG;
  }
}

}  // namespace

// Source is an index into Task.Finput_streams, or -1 for a stream fed by a graph or an attached
// file. KeepCover needs a real source, since the cover's stream is read. The returned pointer
// belongs to Task.Foutput_streams.
TOutputStream* NewOutputStream(TCustomFFmpegOpt& Task, TOptionsContext* o, AVFormatContext* oc,
                               AVMediaType Type, int Source, bool KeepCover) {
  AVStream* st = ff::avformat_new_stream(oc, nullptr);
  if (!st) Task.FatalError("Could not alloc stream.");
  const unsigned idx = oc->nb_streams - 1;
  if (idx < o->StreamIdMap.size()) st->id = o->StreamIdMap[idx];

  Task.Foutput_streams.push_back(std::make_unique<TOutputStream>());
  TOutputStream* ost = Task.Foutput_streams.back().get();
  // The index of the last registered file, which is why registration comes before the first
  // stream.
  ost->file_index = int(Task.Foutput_files.size()) - 1;
  ost->index = int(idx);
  ost->st = st;
  ost->last_pts = AV_NOPTS_VALUE;
  ost->last_dts = AV_NOPTS_VALUE;
  st->codecpar->codec_type = Type;

  ChooseEncoder(Task, o, oc, ost);
  if (KeepCover) KeepCoverAsItIs(Task, o, oc, Task.Finput_streams[Source]->st, ost);

  // Allocated for copied streams too, with a null encoder: flags and tags are kept there even if
  // nothing is encoded.
  ost->enc_ctx.reset(ff::avcodec_alloc_context3(ost->enc));
  if (!ost->enc_ctx) Task.FatalError("Error allocating the encoding context.");
  AVCodecContext* enc = ost->enc_ctx.get();
  enc->codec_type = Type;

  // Needs the encoder chosen above, because options are picked by codec and stream specifier. The
  // stream gets a dictionary of its own.
  ost->encoder_opts = FilterCodecOptions(o->Group->codec_opts.Get(),
                                         ost->enc ? ost->enc->id : AV_CODEC_ID_NONE, oc, st, ost->enc);
  ost->is_filter_codec_opts = 1;

  ost->max_frames = INT64_MAX;
  // A cover is a single picture, so a frame limit from the options is not looked at.
  if (ost->keep_cover)
    ost->max_frames = 1;
  else
    Task.MatchMaxFrames(o, oc, ost->max_frames, st);
  if (Type != AVMEDIA_TYPE_VIDEO && HasUnspecific(o->MaxFrames))
    GlobalLogger()->Log(&Task, llWarning,
                        "Applying unspecific -frames to non video streams, maybe you meant -vframes ?");

  // Stays at -1 if no option matches, which keeps "not given" apart from an explicit 0.
  ost->copy_prior_start = -1;
  Task.MatchCopyPriorStart(o, oc, ost->copy_prior_start, st);

  const char* bsf = nullptr;
  Task.MatchBitstreamFilters(o, oc, bsf, st);
  if (bsf && *bsf) {
    // Every name is checked now so that a typing error fails at once; the
    // chain is initialised when the stream's parameters are known.
    const char* p = bsf;
    while (*p) {
      const char* end = std::strchr(p, ',');
      String entry(p, end ? size_t(end - p) : std::strlen(p));
      // Only the part before the first "=" is the filter's name: "dump_extra=freq=k" is looked up
      // as "dump_extra".
      String fname = entry.substr(0, entry.find('='));
      if (!ff::av_bsf_get_by_name(fname.c_str()))
        Task.FatalErrorFmt("Unknown bitstream filter \"%s\"", {fname});
      if (!end) break;
      p = end + 1;
    }
    AVBSFContext* chain = nullptr;
    if (ff::av_bsf_list_parse_str(bsf, &chain) < 0)
      Task.FatalError("Bitstream filter memory allocation failed");
    ost->bitstream_filters.reset(chain);
  }

  const char* tag = nullptr;
  Task.MatchCodecTags(o, oc, tag, st);
  if (tag) {
    // The tag goes into both the stream's parameters and the encoder context, so a copied and an
    // encoded stream carry it alike.
    const uint32_t t = ParseCodecTag(tag);
    st->codecpar->codec_tag = t;
    enc->codec_tag = t;
  }

  double q = -1.0;
  Task.MatchQScale(o, oc, q, st);
  if (q >= 0) {
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    // The library counts quality in lambda units, 118 to one step of the scale: 2.5 becomes 295
    // and 2.35, at 277.3, is cut to 277. A negative q means that no scale was given.
    enc->global_quality = int(std::trunc(FF_QP2LAMBDA * q));
  }

  const char* disposition = nullptr;
  Task.MatchDisposition(o, oc, disposition, st);
  if (disposition) ost->disposition = disposition;

  // Some containers keep codec headers once in the file header and not in the packets; the encoder
  // has to be told before it is opened.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  ost->sws_dict = o->Group->sws_dict.Clone();
  ost->swr_opts = o->Group->swr_opts.Clone();
  // 24-bit samples travel in 32-bit ones, so the resampler is told how many bits really count.
  if (ost->enc && ff::av_get_exact_bits_per_sample(ost->enc->id) == 24)
    ff::av_dict_set(ost->swr_opts.Ref(), "output_sample_bits", "24", 0);
  ost->resample_opts = o->Group->resample_opts.Clone();

  ost->source_index = Source;
  if (Source >= 0) {
    TInputStream* ist = Task.Finput_streams[Source].get();
    ost->sync_ist = ist;
    // Marks the input stream as used, so that its packets are read, and puts back the user's own
    // discard setting for the demuxer.
    ist->discard = 0;
    ist->st->discard = AVDiscard(ist->user_set_discard);
  }
  ost->last_mux_dts = AV_NOPTS_VALUE;
  return ost;
}

// Returns the text of the stream's simple filter graph: the script's content, the filters given,
// or a filter that passes its input through unchanged. A stream thus has a graph even without
// filters.
String GetOutputStreamFilters(TCustomFFmpegOpt& Task, TOptionsContext*, AVFormatContext*,
                              TOutputStream* ost) {
  if (ost->filters_script && ost->filters)
    Task.FatalErrorFmt("Both -filter and -filter_script set for output stream #%d:%d.",
                       {int(Task.Foutput_files.size()), ost->index});
  if (ost->filters_script) {
    std::optional<String> text = ReadTextFile(ost->filters_script);
    if (!text) Task.FatalError("get_ost_filters() failed");  // the reason is logged
    return *text;
  }
  if (ost->filters) return ost->filters;
  return ost->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? "null" : "anull";
}

// Called for copied streams only. Their packets are not decoded, so a filter could not act on them
// and is refused instead of being ignored.
void CheckStreamCopyFilters(TCustomFFmpegOpt& Task, TOptionsContext*, AVFormatContext*, TOutputStream* ost,
                            AVMediaType Type) {
  if (!ost->filters && !ost->filters_script) return;
  Task.FatalErrorFmt(
      "%s \"%s\" was defined for %s output stream %d:%d but codec copy was selected.\r\n"
      "Filtering and streamcopy cannot be used together.",
      {ost->filters ? "Filtergraph" : "Filtergraph script", ost->filters ? ost->filters : ost->filters_script,
       ff::av_get_media_type_string(Type), ost->file_index, ost->index});
}

// For a copied stream the function returns early, and the encoder options further down are not
// looked at.
TOutputStream* NewVideoStream(TCustomFFmpegOpt& Task, TOptionsContext* o, AVFormatContext* oc, int Source,
                              bool KeepCover) {
  TOutputStream* ost = NewOutputStream(Task, o, oc, AVMEDIA_TYPE_VIDEO, Source, KeepCover);
  AVStream* st = ost->st;
  AVCodecContext* enc = ost->enc_ctx.get();

  const char* rate = nullptr;
  Task.MatchFrameRates(o, oc, rate, st);
  if (rate && ff::av_parse_video_rate(&ost->frame_rate, rate) < 0)
    Task.FatalErrorFmt("Invalid framerate value: %s", {rate});
  if (rate && Task.Fvideo_sync_method == 0)
    GlobalLogger()->Log(&Task, llError, "Using -vsync 0 and -r can produce invalid output files");

  const char* aspect = nullptr;
  Task.MatchFrameAspectRatios(o, oc, aspect, st);
  if (aspect) {
    AVRational q{0, 0};
    // The ratio is reduced to numbers of at most 255, so "1.7777" becomes 16/9. Zero and negative
    // ratios parse but are refused here.
    if (ff::av_parse_ratio(&q, aspect, 255, 0, nullptr) < 0 || q.num <= 0 || q.den <= 0)
      Task.FatalErrorFmt("Invalid aspect ratio: %s", {aspect});
    ost->frame_aspect_ratio = q;
  }

  // Filters would alter a picture that is to stay as it is, so those given for video are not
  // applied to a kept cover; the frame size below is treated the same way.
  if (!ost->keep_cover) {
    Task.MatchFilterScripts(o, oc, ost->filters_script, st);
    Task.MatchFilters(o, oc, ost->filters, st);
  }

  if (ost->stream_copy) {
    Task.MatchCopyInitialNonkeyframes(o, oc, ost->copy_initial_nonkeyframes, st);
    CheckStreamCopyFilters(Task, o, oc, ost, AVMEDIA_TYPE_VIDEO);
    return ost;
  }

  const char* size = nullptr;
  if (!ost->keep_cover) Task.MatchFrameSizes(o, oc, size, st);
  if (size && ff::av_parse_video_size(&enc->width, &enc->height, size) < 0)
    Task.FatalErrorFmt("Invalid frame size: %s.", {size});

  enc->bits_per_raw_sample = Task.Fframe_bits_per_raw_sample;
  const char* pixFmt = nullptr;
  Task.MatchFramePixFmts(o, oc, pixFmt, st);
  // A leading plus sets keep_pix_fmt. "+yuv420p" also names a format, while "+" alone names none
  // and leaves the encoder's format unset.
  if (pixFmt && *pixFmt == '+') {
    ost->keep_pix_fmt = 1;
    if (!*++pixFmt) pixFmt = nullptr;
  }
  if (pixFmt) {
    enc->pix_fmt = ff::av_get_pix_fmt(pixFmt);
    if (enc->pix_fmt == AV_PIX_FMT_NONE) Task.FatalErrorFmt("Unknown pixel format requested: %s.", {pixFmt});
  }
  st->sample_aspect_ratio = enc->sample_aspect_ratio;
  if (Task.Fintra_only) enc->gop_size = 0;

  const char* matrix = nullptr;
  Task.MatchIntraMatrices(o, oc, matrix, st);
  if (matrix) enc->intra_matrix = NewMatrix(Task, matrix, "Could not allocate memory for intra matrix.");
  matrix = nullptr;
  Task.MatchChromaIntraMatrices(o, oc, matrix, st);
  if (matrix)
    enc->chroma_intra_matrix = NewMatrix(Task, matrix, "Could not allocate memory for intra matrix.");
  matrix = nullptr;
  Task.MatchInterMatrices(o, oc, matrix, st);
  if (matrix) enc->inter_matrix = NewMatrix(Task, matrix, "Could not allocate memory for inter matrix.");

  const char* overrides = nullptr;
  Task.MatchRcOverrides(o, oc, overrides, st);
  int count = 0;
  // Entries are "start,end,q" separated by slashes. In "0,100,5/101,200,-50" the first fixes the
  // quantiser at 5 and the second sets a quality factor of 0.5, as a negative number is a
  // percentage.
  for (const char* p = overrides; p && *p;) {
    int start = 0, end = 0, qv = 0;
    if (ff::sscanf(p, "%d,%d,%d", &start, &end, &qv) != 3) Task.FatalError("error parsing rc_override");
    auto* grown =
        static_cast<RcOverride*>(ff::av_realloc_array(enc->rc_override, count + 1, sizeof(RcOverride)));
    if (!grown) Task.FatalError("Could not (re)allocate memory for rc_override.");
    enc->rc_override = grown;
    RcOverride& r = grown[count];
    r.start_frame = start;
    r.end_frame = end;
    if (qv > 0) {
      r.qscale = qv;
      r.quality_factor = 1.0f;
    } else {
      r.qscale = 0;
      r.quality_factor = float(-qv / 100.0);
    }
    // The count rises only once the entry is filled, so array and count in the context agree if a
    // later entry fails.
    enc->rc_override_count = ++count;
    p = std::strchr(p, '/');
    if (p) ++p;
  }

  if (Task.Fdo_psnr) enc->flags |= AV_CODEC_FLAG_PSNR;

  int pass = 0;
  Task.MatchPasses(o, oc, pass, st);
  // The two passes are bits, and 3 asks for both. The flag goes into the context and the option
  // dictionary, as a "flags" option applied when the encoder opens could otherwise undo it;
  // appending keeps the user's text in front.
  if (pass & 1) {
    enc->flags |= AV_CODEC_FLAG_PASS1;
    ff::av_dict_set(ost->encoder_opts.Ref(), "flags", "+pass1", AV_DICT_APPEND);
  }
  if (pass & 2) {
    enc->flags |= AV_CODEC_FLAG_PASS2;
    ff::av_dict_set(ost->encoder_opts.Ref(), "flags", "+pass2", AV_DICT_APPEND);
  }
  const char* prefix = nullptr;
  Task.MatchPassLogFiles(o, oc, prefix, st);
  if (prefix) ost->logfile_prefix = prefix;
  if (pass) {
    String logPrefix = ost->logfile_prefix;
    if (logPrefix.empty()) {
      // In the temporary folder and named after the output file, so that tasks
      // running at the same time keep their own logs while both passes of one
      // output meet in the same one (FNV-1a: the same name in every run).
      const uint64_t hash = Fnv1a64(oc->url ? oc->url : "");
      char name[40];
      std::snprintf(name, sizeof name, "razeredov2pass-%016" PRIx64, hash);
      logPrefix = (std::filesystem::temp_directory_path() / name).string();
    }
    // One log per output stream.
    String logName = Format("%s-%d.log", {logPrefix, ost->index});
    if (logName.size() > 1023) logName.resize(1023);
    // This encoder reads and writes its own statistics file, so it is just given the name, and a
    // "stats" option from the user wins. For the others the log is handled here.
    if (ost->enc && std::strcmp(ost->enc->name, "libx264") == 0) {
      ff::av_dict_set(ost->encoder_opts.Ref(), "stats", logName.c_str(), AV_DICT_DONT_OVERWRITE);
    } else {
      // The old log is read before the new one is opened, because opening for writing empties the
      // file and both may happen in the same run.
      if (enc->flags & AV_CODEC_FLAG_PASS2) {
        std::optional<String> log = ReadTextFile(logName);
        if (!log) Task.FatalErrorFmt("Error reading log file \"%s\" for pass-2 encoding", {logName});
        enc->stats_in = ff::av_strdup(log->c_str());
        if (!enc->stats_in) Task.FatalError("av_strdup() failed");
      }
      if (enc->flags & AV_CODEC_FLAG_PASS1) {
        ost->logfile.reset(std::fopen(logName.c_str(), "wb"));
        if (!ost->logfile) Task.FatalErrorFmt("Cannot write log file \"%s\" for pass-1 encoding", {logName});
      }
    }
  }

  const char* keys = nullptr;
  Task.MatchForcedKeyFrames(o, oc, keys, st);
  if (keys) ost->forced_keyframes = keys;
  Task.MatchForceFps(o, oc, ost->force_fps, st);
  // Minus one stands for no field order given, as 0 and 1 are both real answers.
  ost->top_field_first = -1;
  Task.MatchTopFieldFirst(o, oc, ost->top_field_first, st);

  ost->avfilter = GetOutputStreamFilters(Task, o, oc, ost);
  return ost;
}

// A copied stream returns after the filter check, without channel count, sample format or channel
// map.
TOutputStream* NewAudioStream(TCustomFFmpegOpt& Task, TOptionsContext* o, AVFormatContext* oc, int Source) {
  TOutputStream* ost = NewOutputStream(Task, o, oc, AVMEDIA_TYPE_AUDIO, Source);
  AVStream* st = ost->st;
  AVCodecContext* enc = ost->enc_ctx.get();
  Task.MatchFilterScripts(o, oc, ost->filters_script, st);
  Task.MatchFilters(o, oc, ost->filters, st);

  if (ost->stream_copy) {
    CheckStreamCopyFilters(Task, o, oc, ost, AVMEDIA_TYPE_AUDIO);
    return ost;
  }

  int channels = 0;
  Task.MatchAudioChannels(o, oc, channels, st);
  if (channels > 0) {
    // The old layout may own memory and is released before it is changed. Only the number of
    // channels is known here, so the order is marked as unspecified.
    ff::av_channel_layout_uninit(&enc->ch_layout);
    enc->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    enc->ch_layout.nb_channels = channels;
  }
  const char* sampleFmt = nullptr;
  Task.MatchSampleFmts(o, oc, sampleFmt, st);
  if (sampleFmt) {
    enc->sample_fmt = ff::av_get_sample_fmt(sampleFmt);
    if (enc->sample_fmt == AV_SAMPLE_FMT_NONE)
      Task.FatalErrorFmt("Invalid sample format \"%s\"", {sampleFmt});
  }
  Task.MatchAudioSampleRate(o, oc, enc->sample_rate, st);
  const char* apad = nullptr;
  Task.MatchApad(o, oc, apad, st);
  if (apad) ost->apad = apad;
  ost->avfilter = GetOutputStreamFilters(Task, o, oc, ost);

  for (const TAudioChannelMap& m : o->AudioChannelMaps) {
    // An index of -1 in the map's output fields matches any file or stream.
    if ((m.OutputFileIndex != -1 && m.OutputFileIndex != ost->file_index) ||
        (m.OutputStreamIndex != -1 && m.OutputStreamIndex != ost->index))
      continue;
    // Minus one in place of a channel needs no input stream, so it is added without comparing
    // sources.
    if (m.ChannelIndex == -1) {
      ost->audio_channels_map.push_back(-1);
    } else if (ost->source_index < 0) {
      GlobalLogger()->Log(&Task, llFatal,
                          Format("Cannot determine input stream for channel mapping %d.%d",
                                 {ost->file_index, ost->st->index}));
    } else {
      const TInputStream* ist = Task.Finput_streams[ost->source_index].get();
      // A stream has one source, so map entries for another input file or stream are passed over.
      if (ist->file_index == m.FileIndex && ist->st->index == m.StreamIndex)
        ost->audio_channels_map.push_back(m.ChannelIndex);
    }
  }
  return ost;
}

// The frame size matters to encoders that draw bitmap subtitles and is read only when the stream
// is encoded.
TOutputStream* NewSubtitleStream(TCustomFFmpegOpt& Task, TOptionsContext* o, AVFormatContext* oc,
                                 int Source) {
  TOutputStream* ost = NewOutputStream(Task, o, oc, AVMEDIA_TYPE_SUBTITLE, Source);
  Task.MatchCopyInitialNonkeyframes(o, oc, ost->copy_initial_nonkeyframes, ost->st);
  if (!ost->stream_copy) {
    const char* size = nullptr;
    Task.MatchFrameSizes(o, oc, size, ost->st);
    AVCodecContext* enc = ost->enc_ctx.get();
    if (size && ff::av_parse_video_size(&enc->width, &enc->height, size) < 0)
      Task.FatalErrorFmt("Invalid frame size: %s.", {size});
  }
  return ost;
}

// ChooseEncoder sets stream_copy only for the name "copy", so the options have to ask for it;
// otherwise opening the output ends here.
TOutputStream* NewDataStream(TCustomFFmpegOpt& Task, TOptionsContext* o, AVFormatContext* oc, int Source) {
  TOutputStream* ost = NewOutputStream(Task, o, oc, AVMEDIA_TYPE_DATA, Source);
  if (!ost->stream_copy) Task.FatalError("Data stream encoding not supported yet (only streamcopy)");
  return ost;
}

TOutputStream* NewUnknownStream(TCustomFFmpegOpt& Task, TOptionsContext* o, AVFormatContext* oc, int Source) {
  TOutputStream* ost = NewOutputStream(Task, o, oc, AVMEDIA_TYPE_UNKNOWN, Source);
  if (!ost->stream_copy) Task.FatalError("Unknown stream encoding not supported yet (only streamcopy)");
  return ost;
}

TOutputStream* NewAttachmentStream(TCustomFFmpegOpt& Task, TOptionsContext* o, AVFormatContext* oc,
                                   int Source) {
  TOutputStream* ost = NewOutputStream(Task, o, oc, AVMEDIA_TYPE_ATTACHMENT, Source);
  // The content of an attachment lies in its header data, so there is nothing to encode, and it
  // counts as finished before the first packet is read.
  ost->stream_copy = 1;
  ost->finished = 1;
  return ost;
}

namespace {

// The name of a cover attached as a file: its extension by the picture's
// codec (the descriptor's name for the rarer ones).
String CoverFileName(const AVCodecDescriptor& Codec) {
  static constexpr struct {
    AVCodecID Codec;
    const char* Extension;
  } Extensions[] = {{AV_CODEC_ID_MJPEG, "jpg"}, {AV_CODEC_ID_PNG, "png"}, {AV_CODEC_ID_BMP, "bmp"},
                    {AV_CODEC_ID_GIF, "gif"},   {AV_CODEC_ID_WEBP, "webp"}, {AV_CODEC_ID_TIFF, "tif"}};
  // A JPEG cover becomes "cover.jpg". The descriptor's own name would give "cover.mjpeg", which is
  // why the common codecs have a table.
  for (const auto& e : Extensions)
    if (e.Codec == Codec.id) return String("cover.") + e.Extension;
  return String("cover.") + Codec.name;
}

}  // namespace

// Attaches a copy of the input's cover as a file. A cover that is empty or has no picture MIME
// type is left out with a warning, and the conversion goes on.
void NewCoverAttachment(TCustomFFmpegOpt& Task, TOptionsContext* o, AVFormatContext* oc, int Source) {
  const AVStream* cover = Task.Finput_streams[Source]->st;
  const AVPacket& picture = cover->attached_pic;
  const AVCodecID codec = cover->codecpar->codec_id;
  // Readers take an attached file for the cover by its picture MIME type,
  // the one the library gives the codec.
  const AVCodecDescriptor* desc = ff::avcodec_descriptor_get(codec);
  const char* mime = desc && desc->mime_types ? desc->mime_types[0] : nullptr;
  if (picture.size <= 0 || !mime || std::strncmp(mime, "image/", 6) != 0) {
    GlobalLogger()->Log(&Task, llWarning,
                        Format("The input's cover picture (%s) cannot be attached to the output; it is left out.",
                               {picture.size <= 0 ? "empty" : desc ? desc->name : "of an unknown type"}));
    return;
  }
  // The stream frees its extradata with its own context, so the picture is copied, not shared with
  // the input. The zeroed padding behind it is what the library expects of such buffers.
  auto* data = static_cast<uint8_t*>(ff::av_mallocz(size_t(picture.size) + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!data) Task.FatalError("Could not allocate memory for the cover picture.");
  std::memcpy(data, picture.data, size_t(picture.size));
  TOutputStream* ost = NewAttachmentStream(Task, o, oc, -1);
  // Named for the stream-mapping report; the stream reads nothing more of the input.
  ost->attachment_filename = Format("%s (cover)", {FromLibraryFileName(Task.Finput_files[size_t(
                                                       Task.Finput_streams[Source]->file_index)]->ctx->url)});
  AVCodecParameters* par = ost->st->codecpar;
  par->codec_id = codec;
  par->extradata = data;
  par->extradata_size = picture.size;
  ff::av_dict_set(&ost->st->metadata, "filename", CoverFileName(*desc).c_str(), 0);
  ff::av_dict_set(&ost->st->metadata, "mimetype", mime, 0);
}

// Removes the streams from index From to the end; an index at or past the end changes nothing. The
// muxer context must still exist, as the records point into it.
void RemoveOutputStreams(TCustomFFmpegOpt& Task, size_t From) {
  if (From >= Task.Foutput_streams.size()) return;
  // Graph outputs must not keep pointing at the records that go.
  for (auto& fg : Task.Ffiltergraphs)
    for (auto& ofilter : fg->outputs)
      for (size_t i = From; i < Task.Foutput_streams.size(); ++i)
        if (ofilter->ost == Task.Foutput_streams[i].get()) ofilter->ost = nullptr;
  Task.Foutput_streams.resize(From);
}

void FreeOutputStreams(TCustomFFmpegOpt& Task) {
  // Encoders and filters may raise floating-point exceptions while they are torn down.
  fenv_t env;
  // Saves the floating-point state, clears its flags and lets exceptions pass without a trap.
  // Restoring the state at the end also discards flags raised in between.
  std::feholdexcept(&env);
  try {
    // Each record frees what it owns; join copies hold the shared encoder
    // context and muxer through shared owners, so the last one frees them.
    RemoveOutputStreams(Task, 0);
  } catch (const Exception& e) {
    GlobalLogger()->Log(&Task, llError, Format("FreeOutputStreams() exception: %s", {e.Message}));
  }
  std::fesetenv(&env);
}
