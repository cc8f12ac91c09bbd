// Simple and complex filter graphs of a conversion task.

#include "media/FFmpegOptFilters.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "media/FFLog.h"
#include "media/FFmpegOptOpen.h"
#include "media/UnicodeProtocol.h"

// Formats in two passes, one to measure and one to write, so the result has no length limit. The
// arguments go through C varargs: a String has to be passed as c_str(), and 64-bit values need the
// matching PRI macro.
String PointFormat(const char* Fmt, ...) {
  // The C library formats with the "C" numeric locale, which the process never changes.
  va_list args;
  va_start(args, Fmt);
  va_list copy;
  // The measuring pass uses up the list it is given, so it works on a copy and args stays fresh
  // for the second pass.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, Fmt, copy);
  va_end(copy);
  // A formatting error gives a negative n and ends as an empty string.
  String out(n > 0 ? size_t(n) : 0, '\0');
  // The size includes the terminating zero, which lands on the string's own terminator.
  if (n > 0) std::vsnprintf(out.data(), size_t(n) + 1, Fmt, args);
  va_end(args);
  return out;
}

// AV_NOPTS_VALUE tells InsertTrim to leave the start open. That happens when no start was asked
// for, and also when accurate seeking is off, where frames decoded from before the cut are let
// through.
int64_t TInputFile::TrimStart() const {
  // The cut's own start: -itsoffset moves it with the packets, so an encoded
  // cut takes the part of the input a copied one does.
  if (start_time == AV_NOPTS_VALUE || !accurate_seek) return AV_NOPTS_VALUE;
  return cut_start;
}

namespace {

// "key=value" pairs of a dictionary joined by ":".
String JoinDict(const AVDictionary* Dict) {
  String out;
  const AVDictionaryEntry* e = nullptr;
  // The empty key with AV_DICT_IGNORE_SUFFIX steps through the whole dictionary, each call
  // continuing after e. Two entries give, for example, "flags=lanczos:sws_dither=none".
  while ((e = ff::av_dict_get(Dict, "", e, AV_DICT_IGNORE_SUFFIX))) {
    if (!out.empty()) out += ':';
    out += e->key;
    out += '=';
    out += e->value;
  }
  return out;
}

// The bar is the separator that the format and aformat filters expect in a list, as in
// "yuv420p|yuv422p".
String JoinNames(const std::vector<String>& Names) {
  String out;
  for (const String& n : Names) {
    if (!out.empty()) out += '|';
    out += n;
  }
  return out;
}

String ChannelLayoutName(const AVChannelLayout& Layout) {
  // A native layout is written as its mask, so stereo is "0x3". The other kinds have no such mask
  // and use the library's description.
  if (Layout.order == AV_CHANNEL_ORDER_NATIVE) return PointFormat("0x%" PRIx64, uint64_t(Layout.u.mask));
  char text[128] = {};
  ff::av_channel_layout_describe(&Layout, text, sizeof text);
  return text;
}

// The result is borrowed from the task, and file_index must be a valid position in Finput_files.
TInputFile* FileOf(TCustomFFmpegOpt& Task, const TInputStream* ist) {
  return Task.Finput_files[ist->file_index].get();
}

// Joins the end of a chain to an input pad that the parser left open. This is the last step of
// both input configurations, once nothing more is to be inserted before the pad.
int LinkTo(AVFilterContext* Last, int Pad, AVFilterInOut* In) {
  return ff::avfilter_link(Last, unsigned(Pad), In->filter_ctx, unsigned(In->pad_idx));
}

// The trim window of an input file, in microseconds of its timeline. A cover
// (an attached picture) is no timed stream: the input's cut keeps it whole.
int TrimInput(TCustomFFmpegOpt& Task, AVFilterGraph* Graph, TInputStream* ist, AVFilterContext** Last,
              int* Pad) {
  if (ist->st->disposition & AV_DISPOSITION_ATTACHED_PIC) return 0;
  TInputFile* f = FileOf(Task, ist);
  // Last and Pad move on to the trim filter if one is inserted. With neither a start nor an end
  // InsertTrim adds nothing and the chain stays as it is.
  return InsertTrim(Graph, f->TrimStart(), f->CutEnd(), Last, Pad,
                    Format("trim for input stream %d:%d", {ist->file_index, ist->st->index}));
}

// Builds the chain from a buffer source through rotation, forced frame rate, deinterlacing and
// trim to the open pad in. The pair last and pad names the chain's free end throughout, so the
// order of the calls is the order of the filters.
int ConfigureInputVideoFilter(TCustomFFmpegOpt& Task, TFilterGraph* fg, TInputFilter* ifilter,
                              AVFilterInOut* in) {
  TInputStream* ist = ifilter->ist;
  AVFilterGraph* graph = fg->graph.get();
  if (ist->dec_ctx->codec_type == AVMEDIA_TYPE_AUDIO) {
    GlobalLogger()->Log(&Task, llError, "Cannot connect video filter to audio input");
    return AVERROR(EINVAL);
  }
  // A forced rate also sets the time base to its inverse: 25/1 gives 1/25, so one tick is one
  // frame. The setpts filter further down relies on this.
  const AVRational tb = ist->framerate.num ? av_inv_q(ist->framerate) : ist->st->time_base;
  const AVRational fr = ist->framerate.num
                            ? ist->framerate
                            : ff::av_guess_frame_rate(FileOf(Task, ist)->ctx.get(), ist->st, nullptr);
  if (ist->dec_ctx->codec_type == AVMEDIA_TYPE_SUBTITLE) {
    // Has to run before the source's arguments are built, because it fills in the resample width,
    // height and pixel format that they quote.
    const int r = Sub2VideoPrepare(Task, ist);
    if (r < 0) return r;
  }
  AVRational sar =
      ist->st->sample_aspect_ratio.num ? ist->st->sample_aspect_ratio : ist->dec_ctx->sample_aspect_ratio;
  // A zero denominator would put an invalid ratio into the arguments; 0/1 stands for an unknown
  // aspect.
  if (!sar.den) sar = AVRational{0, 1};
  // When a hardware decoder's pictures are fetched back to memory, the graph receives the format
  // of the fetched copy, not the one recorded for the decoder's output.
  const int pixFmt = ist->hwaccel_retrieve_data ? int(ist->hwaccel_retrieved_pix_fmt) : ist->resample_pix_fmt;
  String args =
      PointFormat("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", ist->resample_width,
                  ist->resample_height, pixFmt, tb.num, tb.den, sar.num, sar.den);
  // The rate is optional for the buffer source and is left out when either part is zero, which
  // means unknown.
  if (fr.num && fr.den) args += PointFormat(":frame_rate=%d/%d", fr.num, fr.den);
  const String name =
      Format("graph %d input from stream %d:%d", {fg->index, ist->file_index, ist->st->index});
  int ret = ff::avfilter_graph_create_filter(&ifilter->filter, ff::avfilter_get_by_name("buffer"),
                                             name.c_str(), args.c_str(), nullptr, graph);
  if (ret < 0) return ret;
  AVFilterContext* last = ifilter->filter;
  int pad = 0;

  if (ist->autorotate) {
    // Angles within one degree of a quarter turn use the exact filters: 90.4 is handled as 90 with
    // transpose. A half turn is a horizontal and a vertical flip. Other angles above one degree,
    // such as 45, go through rotate, and smaller ones are ignored.
    const double theta = GetRotation(ist->st);
    if (std::fabs(theta - 90) < 1.0) {
      ret = InsertFilter(graph, &last, &pad, "transpose", "clock");
    } else if (std::fabs(theta - 180) < 1.0) {
      ret = InsertFilter(graph, &last, &pad, "hflip", "");
      if (ret >= 0) ret = InsertFilter(graph, &last, &pad, "vflip", "");
    } else if (std::fabs(theta - 270) < 1.0) {
      ret = InsertFilter(graph, &last, &pad, "transpose", "cclock");
    } else if (std::fabs(theta) > 1.0) {
      ret = InsertFilter(graph, &last, &pad, "rotate", PointFormat("%f*PI/180", theta));
    }
    if (ret < 0) return ret;
  }

  if (ist->framerate.num) {
    // N is the frame's number, and a tick is one frame here, so frame 50 at 25 fps lands at 2
    // seconds whatever its original timestamp. It comes before the trim, which therefore cuts on
    // the renumbered timeline.
    ret = InsertFilter(graph, &last, &pad, "setpts", "N",
                       Format("force CFR for input from stream %d:%d", {ist->file_index, ist->st->index}));
    if (ret < 0) return ret;
  }
  if (Task.Fdo_deinterlace) {
    // Placed ahead of the trim, so yadif, which looks at neighbouring frames, still sees those
    // just outside the cut.
    ret = InsertFilter(graph, &last, &pad, "yadif", "",
                       Format("deinterlace input from stream %d:%d", {ist->file_index, ist->st->index}));
    if (ret < 0) return ret;
  }
  ret = TrimInput(Task, graph, ist, &last, &pad);
  if (ret < 0) return ret;
  return LinkTo(last, pad, in);
}

// The audio counterpart of ConfigureInputVideoFilter: an abuffer source, then the filters standing
// for -async and -vol, then the trim, linked at last to the open pad.
int ConfigureInputAudioFilter(TCustomFFmpegOpt& Task, TFilterGraph* fg, TInputFilter* ifilter,
                              AVFilterInOut* in) {
  TInputStream* ist = ifilter->ist;
  AVCodecContext* dec = ist->dec_ctx.get();
  AVFilterGraph* graph = fg->graph.get();
  if (dec->codec_type != AVMEDIA_TYPE_AUDIO) {
    GlobalLogger()->Log(&Task, llError, "Cannot connect audio filter to non audio input");
    return AVERROR(EINVAL);
  }
  // Rebuilt for a change of format, the input takes the format of the frame
  // that brought the change: the decoder's context may already describe a
  // later packet, and a frame that does not match its buffer is refused.
  const bool rebuilt = fg->reconfiguration;
  const int rate = rebuilt ? ist->resample_sample_rate : dec->sample_rate;
  const AVSampleFormat fmt = rebuilt ? AVSampleFormat(ist->resample_sample_fmt) : dec->sample_fmt;
  const AVChannelLayout& layout = rebuilt ? *ist->resample_channel_layout : dec->ch_layout;
  const char* fmtName = ff::av_get_sample_fmt_name(fmt);
  // The time base is one sample, so at 48000 Hz a timestamp of 48000 is one second. An unknown
  // sample format has a null name, which must not reach %s; "none" replaces it.
  String args = PointFormat("time_base=%d/%d:sample_rate=%d:sample_fmt=%s", 1, rate, rate, fmtName ? fmtName : "none");
  // A layout without a native mask is described by its channel count alone, since reading u.mask
  // would be meaningless for it.
  if (layout.order == AV_CHANNEL_ORDER_NATIVE)
    args += PointFormat(":channel_layout=0x%" PRIx64, uint64_t(layout.u.mask));
  else
    args += PointFormat(":channels=%d", layout.nb_channels);
  const String name =
      Format("graph %d input from stream %d:%d", {fg->index, ist->file_index, ist->st->index});
  int ret = ff::avfilter_graph_create_filter(&ifilter->filter, ff::avfilter_get_by_name("abuffer"),
                                             name.c_str(), args.c_str(), nullptr, graph);
  if (ret < 0) return ret;
  AVFilterContext* last = ifilter->filter;
  int pad = 0;

  // Options of the command line that are filters underneath.
  auto forward = [&](const char* optName, const char* filterName, const String& filterArgs) {
    GlobalLogger()->Log(
        &Task, llInfo,
        Format("%s is forwarded to lavfi similarly to -af %s=%s.", {optName, filterName, filterArgs}));
    // last and pad are captured by reference, so each call appends to the chain and the next one
    // continues behind it.
    return InsertFilter(graph, &last, &pad, filterName, filterArgs,
                        Format("graph %d %s for input stream %d:%d",
                               {fg->index, filterName, ist->file_index, ist->st->index}));
  };
  if (Task.Faudio_sync_method > 0) {
    // The drift threshold is single precision: it never equals 0.1 exactly,
    // so its value is always passed on.
    String a = PointFormat("async=%d", Task.Faudio_sync_method);
    if (double(Task.Faudio_drift_threshold) != 0.1)
      a += PointFormat(":min_hard_comp=%f", Task.Faudio_drift_threshold);
    // first_pts=0 fills or cuts the start so that the sound begins at time 0. A graph rebuilt
    // partway through must not have it, or the stream would be padded with silence from the
    // beginning again.
    if (!fg->reconfiguration) a += ":first_pts=0";
    ret = forward("-async", "aresample", a);
    if (ret < 0) return ret;
  }
  if (Task.Faudio_volume != 256) {
    GlobalLogger()->Log(&Task, llWarning, "-vol has been deprecated. Use the volume audio filter instead.");
    // 256 is unchanged loudness, so -vol 128 becomes a factor of 0.500000.
    ret = forward("-vol", "volume", PointFormat("%f", Task.Faudio_volume / 256.0));
    if (ret < 0) return ret;
  }
  ret = TrimInput(Task, graph, ist, &last, &pad);
  if (ret < 0) return ret;
  return LinkTo(last, pad, in);
}

// The filters between an output pad and its sink that fit the frames to the
// encoder; *Last and *Pad follow them.
int ConfigureOutputVideoFilter(TCustomFFmpegOpt&, TOutputStream* ost, AVFilterGraph* graph,
                               AVFilterContext*& last, int& pad, const String& suffix) {
  AVCodecContext* enc = ost->enc_ctx.get();
  int ret = 0;
  // One dimension is enough to ask for scaling. The other is passed as 0, which the scale filter
  // takes as the size of its input.
  if (enc->width || enc->height) {
    String args = PointFormat("%d:%d", enc->width, enc->height);
    const AVDictionaryEntry* e = nullptr;
    while ((e = ff::av_dict_get(ost->sws_dict.Get(), "", e, AV_DICT_IGNORE_SUFFIX)))
      args += PointFormat(":%s=%s", e->key, e->value);
    if (args.size() > 255) args.resize(255);
    ret = InsertFilter(graph, &last, &pad, "scale", args, "scaler for output stream " + suffix);
    if (ret < 0) return ret;
  }
  // An empty answer means that the encoder sets no limit, and no format filter is added. The call
  // can also switch off automatic conversion for the whole graph, so it matters even when it
  // returns nothing.
  const String formats = ChoosePixFmts(ost, graph);
  if (!formats.empty()) {
    ret = InsertFilter(graph, &last, &pad, "format", formats, "pixel format for output stream " + suffix);
    if (ret < 0) return ret;
  }
  return 0;
}

// Adds, in this order and where needed, pan for the channel map, aformat for what the encoder
// accepts, and apad for padding with silence. last and pad are references and move along with the
// chain.
int ConfigureOutputAudioFilter(TCustomFFmpegOpt& Task, TOutputStream* ost, AVFilterGraph* graph,
                               AVFilterContext*& last, int& pad, const String& suffix) {
  TOutputFile* of = Task.Foutput_files[ost->file_index].get();
  AVCodecContext* enc = ost->enc_ctx.get();
  int ret = 0;
  if (!ost->audio_channels_map.empty()) {
    AVChannelLayout layout{};
    // The map's length is the number of output channels and each entry is the input channel it
    // takes. A map of {1, 0} gives "0x3|c0=c1|c1=c0", which swaps left and right. An entry of -1
    // adds no term, so that output channel stays silent.
    ff::av_channel_layout_default(&layout, int(ost->audio_channels_map.size()));
    String args = ChannelLayoutName(layout);
    ff::av_channel_layout_uninit(&layout);
    for (size_t i = 0; i < ost->audio_channels_map.size(); ++i)
      if (ost->audio_channels_map[i] != -1)
        args += PointFormat("|c%d=c%d", int(i), ost->audio_channels_map[i]);
    GlobalLogger()->Log(
        &Task, llInfo,
        Format("%s is forwarded to lavfi similarly to -af %s=%s.", {"-map_channel", "pan", args}));
    ret = InsertFilter(graph, &last, &pad, "pan", args, "pan");
    if (ret < 0) return ret;
  }
  // An encoder given just a channel count gets the usual layout for it. This precedes
  // ChooseChannelLayouts, which then returns that one layout rather than the encoder's full list.
  if (enc->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && enc->ch_layout.nb_channels > 0) {
    const int channels = enc->ch_layout.nb_channels;
    ff::av_channel_layout_uninit(&enc->ch_layout);
    ff::av_channel_layout_default(&enc->ch_layout, channels);
  }
  // Each of these strings holds the one value fixed in the encoder's context, or else the list the
  // codec supports, or nothing when there is no limit.
  const String fmts = ChooseSampleFmts(ost);
  const String rates = ChooseSampleRates(ost);
  const String layouts = ChooseChannelLayouts(ost);
  // Only the known limits are written: s16 at 44100 Hz without a layout gives
  // "sample_fmts=s16:sample_rates=44100:".
  if (!fmts.empty() || !rates.empty() || !layouts.empty()) {
    String args;
    if (!fmts.empty()) args += "sample_fmts=" + fmts + ":";
    if (!rates.empty()) args += "sample_rates=" + rates + ":";
    if (!layouts.empty()) args += "channel_layouts=" + layouts + ":";
    if (args.size() > 255) args.resize(255);
    ret = InsertFilter(graph, &last, &pad, "aformat", args, "audio format for output stream " + suffix);
    if (ret < 0) return ret;
  }
  // The silence that apad adds can go on without end, so it needs something else to finish the
  // output. That is the shortest setting together with a video stream; without both, the padding
  // is left out.
  if (!ost->apad.empty() && of->shortest) {
    bool hasVideo = false;
    for (unsigned i = 0; i < of->ctx->nb_streams; ++i)
      if (of->ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) hasVideo = true;
    if (hasVideo) {
      GlobalLogger()->Log(
          &Task, llInfo,
          Format("%s is forwarded to lavfi similarly to -af %s=%s.", {"-apad", "apad", ost->apad}));
      ret = InsertFilter(graph, &last, &pad, "apad", ost->apad, "apad");
      if (ret < 0) return ret;
    }
  }
  return 0;
}

// Looks no further than the second entry, as the error message needs to tell just none, one and
// several apart.
const char* CountText(const AVFilterInOut* List) {
  if (!List) return "0";
  return List->next ? ">1" : "1";
}

}  // namespace

// Returns Target if the codec takes it, otherwise the closest format on the codec's list. A codec
// that is null or has no list accepts Target as it is.
AVPixelFormat ChoosePixelFmt(AVCodecContext* EncCtx, const AVCodec* Codec, AVPixelFormat Target) {
  if (!Codec || !Codec->pix_fmts) return Target;
  const AVPixelFormat* p = Codec->pix_fmts;
  // A compliance level of unofficial or looser lets UnofficialPixelFormats supply the list.
  // ChoosePixFmts applies the same test, so both work from the same set.
  if (EncCtx && EncCtx->strict_std_compliance <= FF_COMPLIANCE_UNOFFICIAL)
    p = UnofficialPixelFormats(Codec->id, p);
  const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(Target);
  // Alpha is read from the component count: 2 (grey with alpha) and 4 (RGB or YUV with alpha) are
  // even, while 1 and 3 have none.
  const int hasAlpha = desc ? desc->nb_components % 2 == 0 : 0;
  AVPixelFormat best = AV_PIX_FMT_NONE;
  for (; *p != AV_PIX_FMT_NONE; ++p) {
    // Keeps a running winner: each format is compared with the best so far, starting from none. An
    // exact match ends the search, so the warning below is reached just when a substitute was
    // needed.
    best = ff::av_find_best_pix_fmt_of_2(best, *p, Target, hasAlpha, nullptr);
    if (*p == Target) return Target;
  }
  if (Target != AV_PIX_FMT_NONE)
    ff::av_log(nullptr, AV_LOG_WARNING,
               "Incompatible pixel format \"%s\" for codec \"%s\", auto-selecting format \"%s\"\n",
               ff::av_get_pix_fmt_name(Target), Codec->name, ff::av_get_pix_fmt_name(best));
  return best;
}

// Gives the names for the format filter: a single one when the encoder's format is set, the whole
// list when it is open, or an empty string when there is nothing to restrict.
String ChoosePixFmts(TOutputStream* ost, AVFilterGraph* Graph) {
  AVCodecContext* enc = ost->enc_ctx.get();
  if (const char* strict = ost->encoder_opts.Value("strict"))
    ff::av_opt_set(enc, "strict", strict, 0);  // governs the unofficial lists below
  // To keep the pixel format, automatic conversion is turned off in the graph. Formats that do not
  // fit then make the configuration fail instead of being converted unnoticed.
  if (ost->keep_pix_fmt) {
    if (Graph) ff::avfilter_graph_set_auto_convert(Graph, AVFILTER_AUTO_CONVERT_NONE);
    if (enc->pix_fmt == AV_PIX_FMT_NONE) return String();
    return ff::av_get_pix_fmt_name(enc->pix_fmt);
  }
  // A format already set is checked against the codec and may come back replaced by its nearest
  // supported one.
  if (enc->pix_fmt != AV_PIX_FMT_NONE)
    return ff::av_get_pix_fmt_name(ChoosePixelFmt(enc, ost->enc, enc->pix_fmt));
  if (ost->enc && ost->enc->pix_fmts) {
    const AVPixelFormat* p = ost->enc->pix_fmts;
    if (enc->strict_std_compliance <= FF_COMPLIANCE_UNOFFICIAL) p = UnofficialPixelFormats(ost->enc->id, p);
    std::vector<String> names;
    // The entire list is offered, so the filter graph can settle on the format that suits its
    // input.
    for (; *p != AV_PIX_FMT_NONE; ++p) names.push_back(ff::av_get_pix_fmt_name(*p));
    return JoinNames(names);
  }
  return String();
}

String ChooseSampleFmts(TOutputStream* ost) {
  AVCodecContext* enc = ost->enc_ctx.get();
  // A format set on the encoder is returned without a check against the codec's list, unlike the
  // pixel format in ChoosePixFmts.
  if (enc->sample_fmt != AV_SAMPLE_FMT_NONE) return ff::av_get_sample_fmt_name(enc->sample_fmt);
  if (ost->enc && ost->enc->sample_fmts) {
    std::vector<String> names;
    for (const AVSampleFormat* p = ost->enc->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p)
      names.push_back(ff::av_get_sample_fmt_name(*p));
    return JoinNames(names);
  }
  return String();
}

String ChooseSampleRates(TOutputStream* ost) {
  AVCodecContext* enc = ost->enc_ctx.get();
  // A rate of 0 means not set. The codec's own list is also ended by a 0.
  if (enc->sample_rate) return PointFormat("%d", enc->sample_rate);
  if (ost->enc && ost->enc->supported_samplerates) {
    std::vector<String> names;
    for (const int* p = ost->enc->supported_samplerates; *p; ++p) names.push_back(PointFormat("%d", *p));
    return JoinNames(names);
  }
  return String();
}

String ChooseChannelLayouts(TOutputStream* ost) {
  AVCodecContext* enc = ost->enc_ctx.get();
  // ConfigureOutputAudioFilter has already turned a bare channel count into a layout, so a count
  // that was asked for is honoured here.
  if (enc->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) return ChannelLayoutName(enc->ch_layout);
  if (ost->enc && ost->enc->ch_layouts) {
    std::vector<String> names;
    // The list ends at an entry with zero channels.
    for (const AVChannelLayout* p = ost->enc->ch_layouts; p->nb_channels; ++p)
      names.push_back(ChannelLayoutName(*p));
    return JoinNames(names);
  }
  return String();
}

// Creates the records of a graph with one input and one output; the library graph itself is made
// later by ConfigureFilterGraph. The task owns the graph record, which owns its two ends, while
// the streams hold plain pointers to them. These stay valid as the vectors grow, because the
// vectors move the owning pointers and not the records.
TFilterGraph* InitSimpleFilterGraph(TCustomFFmpegOpt& Task, TInputStream* ist, TOutputStream* ost) {
  auto fg = std::make_unique<TFilterGraph>();
  // Taken before the record is appended, so that it equals the position the graph will have.
  fg->index = int(Task.Ffiltergraphs.size());
  auto ofilter = std::make_unique<TOutputFilter>();
  ofilter->ost = ost;
  ofilter->graph = fg.get();
  ofilter->type_ = ost->st->codecpar->codec_type;
  ost->filter = ofilter.get();
  fg->outputs.push_back(std::move(ofilter));
  auto ifilter = std::make_unique<TInputFilter>();
  ifilter->ist = ist;
  ifilter->graph = fg.get();
  ist->filters.push_back(ifilter.get());
  fg->inputs.push_back(std::move(ifilter));
  Task.Ffiltergraphs.push_back(std::move(fg));
  return Task.Ffiltergraphs.back().get();
}

// Binds one open input pad of a complex graph to an input stream, by its label or by finding an
// unused stream, and marks that stream for decoding. A pad that cannot be bound is fatal.
void InitInputFilter(TCustomFFmpegOpt& Task, TFilterGraph* fg, AVFilterInOut* in) {
  const AVMediaType type = ff::avfilter_pad_get_type(in->filter_ctx->input_pads, in->pad_idx);
  if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
    Task.FatalError("Only video and audio filters supported currently.");
  const String desc = fg->graph_desc.value_or(String());
  TInputStream* ist = nullptr;
  if (in->name) {
    char* rest = nullptr;
    // The label starts with the file index and the rest is a stream specifier: "0:v:1" is file 0
    // and "v:1". A label of just "1" leaves an empty specifier, and the type check in the loop
    // then picks the stream.
    const int fileIndex = int(ff::strtol(in->name, &rest, 0));
    if (fileIndex < 0 || fileIndex >= int(Task.Finput_files.size()))
      Task.FatalErrorFmt("Invalid file index %d in filtergraph description %s.", {fileIndex, desc});
    TInputFile* f = Task.Finput_files[fileIndex].get();
    const char* spec = *rest == ':' ? rest + 1 : rest;
    AVFormatContext* s = f->ctx.get();
    for (int i = 0; s && i < int(s->nb_streams); ++i) {
      const AVMediaType stype = s->streams[i]->codecpar->codec_type;
      // A video pad also takes subtitles, which are drawn on a canvas that Sub2VideoPrepare sets
      // up.
      if (stype != type && !(stype == AVMEDIA_TYPE_SUBTITLE && type == AVMEDIA_TYPE_VIDEO)) continue;
      if (CheckStreamSpecifier(s, s->streams[i], spec) == 1) {
        // Finput_streams holds the streams of all files in one row, and ist_index is where this
        // file's begin: with ist_index 3, stream 1 of the file is entry 4.
        ist = Task.Finput_streams[f->ist_index + i].get();
        break;
      }
    }
    if (!ist)
      Task.FatalErrorFmt("Stream specifier \"%s\" in filtergraph description %s matches no streams.",
                         {spec, desc});
  } else {
    // An unlabelled pad takes the first stream of its type that is still discarded. Since the
    // stream is marked as used below, a second unlabelled pad gets a different one.
    for (const auto& candidate : Task.Finput_streams)
      if (candidate->dec_ctx && candidate->dec_ctx->codec_type == type && candidate->discard) {
        ist = candidate.get();
        break;
      }
    if (!ist)
      Task.FatalErrorFmt("Cannot find a matching stream for unlabeled input pad %d on filter %s",
                         {in->pad_idx, in->filter_ctx->name});
  }
  ist->discard = 0;
  // The bit is added with |= so that another reason to decode the stream, already recorded, is
  // kept.
  ist->decoding_needed |= 2;
  ist->st->discard = AVDISCARD_NONE;
  auto ifilter = std::make_unique<TInputFilter>();
  ifilter->ist = ist;
  ifilter->graph = fg;
  ist->filters.push_back(ifilter.get());
  fg->inputs.push_back(std::move(ifilter));
}

// Parses the description in a temporary graph just to learn its open pads, then records them as
// inputs and outputs. ConfigureFilterGraph parses the same text again for the real graph and pairs
// the pads by position, so the order recorded here must be kept.
int InitComplexFilterGraph(TCustomFFmpegOpt& Task, TFilterGraph* fg) {
  UniqueFilterGraph graph(ff::avfilter_graph_alloc());
  if (!graph) return AVERROR(ENOMEM);
  AVFilterInOut* inputs = nullptr;
  AVFilterInOut* outputs = nullptr;
  const String desc = fg->graph_desc.value_or(String());
  const int ret = ff::avfilter_graph_parse2(graph.get(), desc.c_str(), &inputs, &outputs);
  // Owned before ret is checked, so that no way out, including a fatal error thrown by
  // InitInputFilter, leaks the lists.
  UniqueFilterInOut inputsOwner(inputs);
  UniqueFilterInOut outputsOwner(outputs);
  if (ret < 0) return ret;
  for (AVFilterInOut* cur = inputs; cur; cur = cur->next) InitInputFilter(Task, fg, cur);
  // Takes the list apart so that each output record owns exactly one entry. Freeing an entry frees
  // the ones linked after it, so next must be cleared before the entry is handed over, and the
  // remainder stays with outputsOwner.
  while (AVFilterInOut* cur = outputsOwner.release()) {
    outputsOwner.reset(cur->next);
    cur->next = nullptr;
    auto ofilter = std::make_unique<TOutputFilter>();
    ofilter->graph = fg;
    ofilter->out_tmp.reset(cur);
    ofilter->type_ = ff::avfilter_pad_get_type(cur->filter_ctx->output_pads, cur->pad_idx);
    fg->outputs.push_back(std::move(ofilter));
  }
  // The pads point into the temporary graph; the names and types are what is kept.
  return ret;
}

String DescribeFilterLink(AVFilterInOut* InOut, bool IsInput) {
  AVFilterContext* ctx = InOut->filter_ctx;
  String out = ctx->filter->name;
  const unsigned count = IsInput ? ctx->nb_inputs : ctx->nb_outputs;
  // The pad's name is added just when the filter has several on that side: the first input of
  // overlay reads "overlay:main", while scale is plain "scale".
  if (count > 1)
    out +=
        String(":") + ff::avfilter_pad_get_name(IsInput ? ctx->input_pads : ctx->output_pads, InOut->pad_idx);
  return out;
}

// Appends a trim or atrim filter that limits the chain to the given times, both in microseconds.
// Last and Pad change only on success, so after an error they still name the old end of the chain.
int InsertTrim(AVFilterGraph* Graph, int64_t StartTime, int64_t EndTime, AVFilterContext** Last, int* Pad,
               const String& FilterName) {
  // INT64_MAX is an open end and AV_NOPTS_VALUE an open start; with both open no filter is needed.
  if (EndTime == INT64_MAX && StartTime == AV_NOPTS_VALUE) return 0;
  const AVMediaType type = ff::avfilter_pad_get_type((*Last)->output_pads, *Pad);
  const char* name = type == AVMEDIA_TYPE_VIDEO ? "trim" : "atrim";
  const AVFilter* trim = ff::avfilter_get_by_name(name);
  if (!trim) {
    ff::av_log(nullptr, AV_LOG_ERROR, "%s filter not present, cannot limit recording time.\n", name);
    return AVERROR_FILTER_NOT_FOUND;
  }
  // Allocated without being initialised, because the options must be set before avfilter_init_str.
  // They belong to the filter's private data, hence the search in the children. A start of
  // 2,000,000 and an end of 5,000,000 pass what lies between 2 and 5 seconds.
  AVFilterContext* ctx = ff::avfilter_graph_alloc_filter(Graph, trim, FilterName.c_str());
  if (!ctx) return AVERROR(ENOMEM);
  int ret = 0;
  // An end, not a length: a length counts from the first frame that passes,
  // which for a stream starting after the cut's start is a later point.
  if (EndTime != INT64_MAX) ret = ff::av_opt_set_int(ctx, "endi", EndTime, AV_OPT_SEARCH_CHILDREN);
  if (ret >= 0 && StartTime != AV_NOPTS_VALUE)
    ret = ff::av_opt_set_int(ctx, "starti", StartTime, AV_OPT_SEARCH_CHILDREN);
  if (ret < 0) {
    ff::av_log(ctx, AV_LOG_ERROR, "Error configuring the %s filter\n", name);
    return ret;
  }
  // No argument string is given, as the options were set directly above.
  ret = ff::avfilter_init_str(ctx, nullptr);
  if (ret < 0) return ret;
  ret = ff::avfilter_link(*Last, unsigned(*Pad), ctx, 0);
  if (ret < 0) return ret;
  *Last = ctx;
  *Pad = 0;
  return 0;
}

// Creates a filter, links it behind Last and makes it the new end of the chain. Without an
// instance name the filter's own name is used. A filter that was created but could not be linked
// stays in the graph and is freed with it.
int InsertFilter(AVFilterGraph* Graph, AVFilterContext** Last, int* Pad, const char* FilterName,
                 const String& Args, const String& InstanceName) {
  AVFilterContext* ctx = nullptr;
  int ret = ff::avfilter_graph_create_filter(&ctx, ff::avfilter_get_by_name(FilterName),
                                             InstanceName.empty() ? FilterName : InstanceName.c_str(),
                                             Args.c_str(), nullptr, Graph);
  if (ret < 0) return ret;
  ret = ff::avfilter_link(*Last, unsigned(*Pad), ctx, 0);
  if (ret < 0) return ret;
  *Last = ctx;
  *Pad = 0;
  return 0;
}

int ConfigureInputFilter(TCustomFFmpegOpt& Task, TFilterGraph* fg, TInputFilter* ifilter, AVFilterInOut* in) {
  ifilter->name = DescribeFilterLink(in, true);
  TInputStream* ist = ifilter->ist;
  // Checked before the type is looked at, since without a decoder no frames could ever reach the
  // graph.
  if (!ist->avdec) {
    GlobalLogger()->Log(
        &Task, llError,
        Format("No decoder for stream #%d:%d, filtering impossible", {ist->file_index, ist->st->index}));
    return AVERROR_DECODER_NOT_FOUND;
  }
  // The type of the pad decides, not that of the stream. A mismatch, such as sound on a video pad,
  // is found by the function called here.
  switch (ff::avfilter_pad_get_type(in->filter_ctx->input_pads, in->pad_idx)) {
    case AVMEDIA_TYPE_VIDEO:
      return ConfigureInputVideoFilter(Task, fg, ifilter, in);
    case AVMEDIA_TYPE_AUDIO:
      return ConfigureInputAudioFilter(Task, fg, ifilter, in);
    default:
      throw FFmpegException("Never occur");
  }
}

// Finishes one output of the graph: creates the sink, adds the filters that fit the frames to the
// encoder, then the output's trim, and links the sink last.
int ConfigureOutputFilter(TCustomFFmpegOpt& Task, TFilterGraph* fg, TOutputFilter* ofilter,
                          AVFilterInOut* out) {
  ofilter->name = DescribeFilterLink(out, false);
  TOutputStream* ost = ofilter->ost;
  // An output of a complex graph that no output stream was assigned to ends the task here.
  if (!ost) Task.FatalErrorFmt("Filter %s has a unconnected output", {out->name ? out->name : ""});
  const AVMediaType type = ff::avfilter_pad_get_type(out->filter_ctx->output_pads, out->pad_idx);
  if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) throw FFmpegException("Never occur");
  const bool video = type == AVMEDIA_TYPE_VIDEO;
  AVFilterGraph* graph = fg->graph.get();
  const String suffix = Format("%d:%d", {ost->file_index, ost->index});
  int ret = ff::avfilter_graph_create_filter(&ofilter->filter,
                                             ff::avfilter_get_by_name(video ? "buffersink" : "abuffersink"),
                                             ("output stream " + suffix).c_str(), nullptr, nullptr, graph);
  if (ret < 0) return ret;
  // Without this option the audio sink would refuse sound whose layout is known by channel count
  // alone.
  if (!video &&
      (ret = ff::av_opt_set_int(ofilter->filter, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN)) < 0)
    return ret;
  AVFilterContext* last = out->filter_ctx;
  int pad = out->pad_idx;
  ret = video ? ConfigureOutputVideoFilter(Task, ost, graph, last, pad, suffix)
              : ConfigureOutputAudioFilter(Task, ost, graph, last, pad, suffix);
  if (ret < 0) return ret;
  const TOutputFile* of = Task.Foutput_files[ost->file_index].get();
  // The output's cut ends for every stream at its start plus its length; a
  // cover is no timed stream, and is kept whole, as the output's cover or as
  // its only picture (M1V, M2V), shown from the output's start.
  const int64_t end = of->recording_time == INT64_MAX
                          ? INT64_MAX
                          : (of->start_time == AV_NOPTS_VALUE ? 0 : of->start_time) + of->recording_time;
  const TInputStream* source = ost->source_index >= 0 ? Task.Finput_streams[ost->source_index].get() : nullptr;
  // A start of 10,000,000 with a length of 5,000,000 trims from 10 to 15 seconds; without a start
  // the length counts from 0. The trim follows the encoder's filters, so it cuts what would
  // otherwise go straight to the sink.
  if (!IsCover(source)) ret = InsertTrim(graph, of->start_time, end, &last, &pad, "trim for output stream " + suffix);
  if (ret < 0) return ret;
  return ff::avfilter_link(last, unsigned(pad), ofilter->filter, 0);
}

// Builds the library graph for a simple or complex filter graph, and builds it anew when the
// input's format changes. The steps depend on each other: graph options, parsing, inputs, outputs,
// configuration, then the encoder's frame size. On an error the partly built graph stays in fg,
// where FilterRefusalText can examine it.
int ConfigureFilterGraph(TCustomFFmpegOpt& Task, TFilterGraph* fg) {
  const bool simple = fg->IsSimple();
  TOutputStream* simpleOst = simple && !fg->outputs.empty() ? fg->outputs[0]->ost : nullptr;
  const String desc = simple ? (simpleOst ? simpleOst->avfilter : String()) : *fg->graph_desc;

  // The pads of the previous graph belong to it; they are rebuilt below.
  for (auto& i : fg->inputs) i->filter = nullptr;
  for (auto& o : fg->outputs) o->filter = nullptr;
  // Replacing the graph frees the old one with its filters, which is why the pointers into it were
  // cleared first.
  fg->graph.reset(ff::avfilter_graph_alloc());
  if (!fg->graph) return AVERROR(ENOMEM);
  AVFilterGraph* graph = fg->graph.get();

  // These options are set before parsing, so that the filters the parser creates can pick them up.
  if (simpleOst) {
    String sws = JoinDict(simpleOst->sws_dict.Get());
    // Bilinear scaling is supplied just when the user gave no flags, and goes in front of the
    // other options: "sws_dither=none" becomes "flags=bilinear:sws_dither=none". A decoder in
    // bit-exact mode adds the matching scaler flag.
    if (!ff::av_dict_get(simpleOst->sws_dict.Get(), "flags", nullptr, 0)) {
      // Scaler flags the decoded pictures are converted with.
      const TInputStream* ist = fg->inputs.empty() ? nullptr : fg->inputs[0]->ist;
      const bool bitexact = ist && ist->dec_ctx && (ist->dec_ctx->flags & AV_CODEC_FLAG_BITEXACT);
      sws = String(bitexact ? "flags=bilinear+bitexact" : "flags=bilinear") + (sws.empty() ? "" : ":" + sws);
    }
    if (sws.size() > 511) sws.resize(511);
    // The graph frees this string itself, so it must come from the library's allocator.
    graph->scale_sws_opts = ff::av_strdup(sws.c_str());
    const String swr = JoinDict(simpleOst->swr_opts.Get());
    if (!swr.empty()) ff::av_opt_set(graph, "aresample_swr_opts", swr.c_str(), 0);
    if (const char* threads = simpleOst->encoder_opts.Value("threads"))
      ff::av_opt_set(graph, "threads", threads, 0);
  }

  AVFilterInOut* inputs = nullptr;
  AVFilterInOut* outputs = nullptr;
  int ret = ff::avfilter_graph_parse2(graph, desc.c_str(), &inputs, &outputs);
  UniqueFilterInOut inputsOwner(inputs);
  UniqueFilterInOut outputsOwner(outputs);
  if (ret < 0) return ret;

  // A simple graph sits between one decoder and one encoder. A description such as "split", which
  // has two outputs, is refused here, before any pad is connected.
  if (simple && (!inputs || inputs->next || !outputs || outputs->next)) {
    GlobalLogger()->Log(
        &Task, llError,
        Format(
            "Simple filtergraph \"%s\" was expected to have exactly 1 input and 1 output. However, it had %s "
            "input(s) and %s output(s). Please adjust, or use a complex filtergraph (-filter_complex) "
            "instead.",
            {desc, CountText(inputs), CountText(outputs)}));
    return AVERROR(EINVAL);
  }

  size_t i = 0;
  // Pads and records are paired by position. More pads than records is an error; the check keeps
  // the index within the vector.
  for (AVFilterInOut* cur = inputs; cur; cur = cur->next, ++i) {
    if (i >= fg->inputs.size()) return AVERROR(EINVAL);
    ret = ConfigureInputFilter(Task, fg, fg->inputs[i].get(), cur);
    if (ret < 0) return ret;
  }
  inputsOwner.reset();
  i = 0;
  // The same pairing for the outputs. They follow the inputs, but nothing is negotiated between
  // the two until the graph is configured below.
  for (AVFilterInOut* cur = outputs; cur; cur = cur->next, ++i) {
    if (i >= fg->outputs.size()) return AVERROR(EINVAL);
    ret = ConfigureOutputFilter(Task, fg, fg->outputs[i].get(), cur);
    if (ret < 0) return ret;
  }
  outputsOwner.reset();

  // Here the library checks the links, agrees on formats and sets up each filter, so this is where
  // settings that do not fit the frames are refused.
  ret = ff::avfilter_graph_config(graph, nullptr);
  if (ret < 0) return ret;
  // Set after the first success, so that a later call counts as a rebuild:
  // ConfigureInputAudioFilter then takes the format from the resample fields and leaves out
  // first_pts.
  fg->reconfiguration = 1;

  for (auto& ofilter : fg->outputs) {
    TOutputStream* ost = ofilter->ost;
    if (!ost->enc) {
      GlobalLogger()->Log(
          &Task, llError,
          Format("Encoder (codec %s) not found for output stream #%d:%d",
                 {ff::avcodec_get_name(ost->st->codecpar->codec_id), ost->file_index, ost->index}));
      return AVERROR(EINVAL);
    }
    // An encoder with a fixed frame size, such as AAC with its usual 1024 samples, needs the sink
    // to hand out frames of exactly that many. The size is 0 until the encoder is opened, and the
    // step is skipped then. After a rebuild it has to be applied again to the new sink.
    if (ost->enc->type == AVMEDIA_TYPE_AUDIO &&
        !(ost->enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && ost->enc_ctx->frame_size > 0)
      ff::av_buffersink_set_frame_size(ofilter->filter, unsigned(ost->enc_ctx->frame_size));
  }
  return 0;
}

namespace {

// The filter whose input link a failed configuration left unfinished while
// everything before it was set up: the one that refused what reaches it.
AVFilterContext* RefusingFilter(const AVFilterGraph* Graph, const AVFilterLink** Link) {
  // In a chain of buffer, scale and crop where crop refuses its input, the link into scale is
  // finished, and those into crop and the sink are just started. Crop is returned, because the
  // link before its source is complete. The sink is passed over, since crop's own input is not.
  for (unsigned f = 0; Graph && f < Graph->nb_filters; ++f) {
    AVFilterContext* filter = Graph->filters[f];
    for (unsigned i = 0; i < filter->nb_inputs; ++i) {
      const AVFilterLink* in = filter->inputs[i];
      // Links are marked started on the way up from the sinks and finished on
      // the way back; a graph whose formats could not be agreed has none started.
      if (!in || in->init_state != AVFilterLink::AVLINK_STARTINIT) continue;
      // A source filter has no inputs, so this stays true for it and the first filter after the
      // source can be found as well.
      bool before = true;
      for (unsigned j = 0; j < in->src->nb_inputs; ++j)
        before = before && in->src->inputs[j] && in->src->inputs[j]->init_state == AVFilterLink::AVLINK_INIT;
      if (!before) continue;
      *Link = in;
      return filter;
    }
  }
  return nullptr;
}

}  // namespace

// Extends Head with the filter that refused the frames, what reached it, the library's own words
// in Said and advice on what to change. Before is the earlier format when the input changed
// partway, and empty otherwise. It must be called while the failed graph is still in fg.
String FilterRefusalText(const TCustomFFmpegOpt& Task, const TFilterGraph& fg, const String& Said,
                         const String& Head, const String& Before) {
  const AVFilterLink* link = nullptr;
  const AVFilterContext* filter = RefusingFilter(fg.graph.get(), &link);
  // With several inputs the frames cannot be traced to one file, so Head is returned alone.
  const TInputStream* ist = fg.inputs.size() == 1 ? fg.inputs[0]->ist : nullptr;
  if (!filter || !filter->filter || !ist) return Head;
  const bool pictures = link->type == AVMEDIA_TYPE_VIDEO;
  if (!pictures && link->type != AVMEDIA_TYPE_AUDIO) return Head;
  const String what = pictures ? Format("the pictures of %dx%d", {link->w, link->h})
                               : Format("the sound of %d Hz in %d channels", {link->sample_rate, link->ch_layout.nb_channels});
  const String file = FromLibraryFileName(Task.Finput_files[size_t(ist->file_index)]->ctx->url);
  const String desc = fg.IsSimple() ? (fg.outputs.empty() ? String() : fg.outputs[0]->ost->avfilter) : *fg.graph_desc;
  String text = Head + Format(" The filter %s of \"%s\" refused %s that reach%s it from input #%d \"%s\"",
                              {filter->filter->name, desc, what, pictures ? "" : "es", ist->file_index, file});
  // Said can hold several messages joined by "; ". The full stops inside and at the end are
  // dropped so that the sentence closes with one: "Too big.; Failed." ends as ": Too big; Failed."
  String said = StringReplace(Said, ".; ", "; ");
  while (!said.empty() && said.back() == '.') said.pop_back();
  text += said.empty() ? String(".") : ": " + said + ".";
  // One input whose format changed partway: the filters take every part of it.
  if (!Before.empty())
    return text + (pictures ? Format(" Its pictures changed from %s to %dx%d partway through the input: choose "
                                     "filters that fit the pictures of every part of the input (a crop within the "
                                     "smallest, a pad around the largest).",
                                     {Before, link->w, link->h})
                            : Format(" Its sound changed from %s partway through the input: choose filters that fit "
                                     "the sound of every part of the input.",
                                     {Before}));
  // A join's later input: its graph has the filters set for the first.
  const TOutputStream* ost = fg.outputs.size() == 1 ? fg.outputs[0]->ost : nullptr;
  const int n = Task.Fnb_output_streams_join;
  // This advice is limited to pictures from a second or later input of a join; the first input,
  // and any sound, get the general sentence at the end.
  if (pictures && Task.FJoinMode && ist->file_index > 0 && ost && n > 0)
    for (size_t i = 0; i < Task.Foutput_streams.size(); ++i) {
      if (Task.Foutput_streams[i].get() != ost) continue;
      // The join's output streams lie in blocks of n, one block for each input. With n = 2, stream
      // 5 corresponds to stream 1 of the first block, whose source gives the picture size the
      // filters were chosen for.
      const TOutputStream* first = Task.Foutput_streams[i % size_t(n)].get();
      // A first stream without an input stream behind it has no size to quote, so the general
      // advice is used.
      if (first->source_index < 0) break;
      const AVCodecParameters* par = Task.Finput_streams[size_t(first->source_index)]->st->codecpar;
      return text + Format(" A join's filters are set once for all its inputs, and these fit the first input's "
                           "pictures, %dx%d: choose filters that fit the pictures of every input (a crop within "
                           "the smallest, a pad around the largest), or join inputs of one picture size.",
                           {par->width, par->height});
    }
  return text + (pictures ? " Choose filter settings that fit these pictures." : " Choose filter settings that fit this sound.");
}

int InputStreamInFilterGraph(TFilterGraph* fg, TInputStream* ist) {
  for (const auto& i : fg->inputs)
    if (i->ist == ist) return 1;
  return 0;
}

// Settles the size of the canvas that subtitles are drawn on and readies the frame for it. It must
// run before the buffer source is described, since that reads the resample fields set here.
int Sub2VideoPrepare(TCustomFFmpegOpt& Task, TInputStream* ist) {
  AVCodecContext* dec = ist->dec_ctx.get();
  int w = dec->width;
  int h = dec->height;
  // If the decoder gives no full size, the largest width and the largest height among the file's
  // video streams are taken separately: 1920x800 and 1280x960 give 1920x960. If a dimension is
  // still missing, both are raised to at least 720 and 576.
  if (!w || !h) {
    TInputFile* f = FileOf(Task, ist);
    for (unsigned i = 0; i < f->ctx->nb_streams; ++i) {
      const AVCodecParameters* par = f->ctx->streams[i]->codecpar;
      if (par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      w = std::max(w, par->width);
      h = std::max(h, par->height);
    }
    if (!(w && h)) {
      w = std::max(w, 720);
      h = std::max(h, 576);
    }
    ff::av_log(f->ctx.get(), AV_LOG_INFO, "sub2video: using %dx%d canvas\n", w, h);
  }
  // The canvas size goes into the resample fields too, where ConfigureInputVideoFilter looks for
  // the size of the incoming frames.
  ist->sub2video.w = ist->resample_width = w;
  ist->sub2video.h = ist->resample_height = h;
  ist->resample_pix_fmt = dec->pix_fmt = AV_PIX_FMT_RGB32;
  // Replaces the frame of an earlier configuration, if there was one. It has no picture buffer
  // yet.
  ist->sub2video.frame.reset(ff::av_frame_alloc());
  if (!ist->sub2video.frame) return AVERROR(ENOMEM);
  // Lower than any real timestamp, so it marks that no subtitle has been sent to the graph yet.
  ist->sub2video.last_pts = INT64_MIN;
  return 0;
}
