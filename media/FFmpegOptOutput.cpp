// Opening the output of a conversion task.

#include <cerrno>
#include <cstring>

#include "media/FFLog.h"
#include "media/FFmpegFifo.h"
#include "media/FFmpegOptFilters.h"
#include "media/FFmpegOptOpen.h"
#include "media/FFmpegOptParser.h"
#include "media/MyUtils.h"
#include "media/StreamChoice.h"
#include "media/UnicodeProtocol.h"
#include "platform/rtl/DateUtils.h"

namespace {

// Builds one conversion output from parsed options, with its muxer context, streams, metadata,
// chapters and programs, and later opens the file it is written to. OpenOutputFile parses the
// option text and OpenOutputFileParsed does the building. That function registers the output in
// Task.Foutput_files before it makes streams, because NewOutputStream takes the last registered
// file as its own. Meanwhile a TOutputUndo can take streams, registration and context out again if
// a step fails. A local file is only reserved at that stage; OpenOutputIO opens it for writing
// when the task runs.
constexpr uint32_t ApicTag = MakeTag('A', 'P', 'I', 'C');

// The input files of the task that are local files.
std::vector<String> LocalInputs(const TCustomFFmpegOpt& Task) {
  std::vector<String> out;
  for (const auto& f : Task.Finput_files) {
    const AVFormatContext* ic = f ? f->ctx.get() : nullptr;
    // A format flagged AVFMT_NOFILE does its own input, as a capture device does, so its URL is no
    // path to compare. Inputs without a context or URL are passed over too.
    if (!ic || !ic->url || (ic->iformat && (ic->iformat->flags & AVFMT_NOFILE))) continue;
    String path = TOutputTarget::LocalPath(ic->url);
    if (!path.empty()) out.push_back(std::move(path));
  }
  return out;
}

// Writing over an input would empty it while it is read.
int CheckNotAnInput(TCustomFFmpegOpt& Task, const TOutputTarget& Target, const String& FileName) {
  // The list is built anew on each call, because a local output is checked twice: when
  // OpenOutputFileParsed has reserved it, and again in OpenOutputIO just before writing.
  for (const String& input : LocalInputs(Task))
    if (Target.Refers(input)) {
      Task.FLastErrMsg = Format("The output file \"%s\" is one of the task's inputs.", {FileName});
      return AVERROR(EINVAL);
    }
  return 0;
}

// The muxer context of the output being opened and its registration; undone
// on failure unless released.
class TOutputUndo {
 public:
  // Must be constructed before the output's first stream is made. The stream count at that moment
  // is the first index to remove: with 3 streams present, Discard drops stream 3 and those after
  // it and leaves the earlier outputs' streams alone.
  explicit TOutputUndo(TCustomFFmpegOpt& Task) : FTask(Task), FFirstStream(Task.Foutput_streams.size()) {}
  ~TOutputUndo() { Discard(); }
  // The streams go too: they point into the muxer context.
  void Discard() {
    // A second call does nothing, which matters because Fail discards and the destructor then runs
    // Discard again.
    if (FRegistered || FContext) RemoveOutputStreams(FTask, FFirstStream);
    // The file removed is the last in the list, so no other output may be registered while
    // FRegistered is set.
    if (FRegistered) {
      FTask.Foutput_files.pop_back();  // frees its options; the context below goes with the last owner
      FRegistered = false;
    }
    FContext.reset();
  }
  // Shares the context with TOutputFile::ctx. It is set as soon as the context is allocated, so a
  // failure before registration frees it as well.
  SharedOutputFormat FContext;
  bool FRegistered = false;

 private:
  TCustomFFmpegOpt& FTask;
  size_t FFirstStream;
};

// After this call the muxer context, the TOutputFile and the new streams are gone, so callers
// return its -1 at once. A message that quotes them is formatted in the call's arguments, while
// they still exist.
int Fail(TCustomFFmpegOpt& Task, TOutputUndo& Undo, const String& Msg) {
  Task.FLastErrMsg = Msg;
  Undo.Discard();
  return -1;
}

}  // namespace

// The result is an index into Task.Finput_streams, from First up to but not including Last, or -1
// for no video. The codec guess from muxer and file name comes first, so that an output without a
// video codec gets no picture stream.
int SelectVideoStream(TCustomFFmpegOpt& Task, AVFormatContext* oc, int First, int Last) {
  if (ff::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, AVMEDIA_TYPE_VIDEO) == AV_CODEC_ID_NONE)
    return -1;
  // A cover is taken where it is kept as one, and where a picture is what
  // the output cannot do without: outputs of pictures alone, and the
  // handheld player's, which wants one beside its sound. Elsewhere it is no
  // video, and is left out. A sound format that takes pictures only as
  // covers takes the cover before a video, whose first picture would do.
  TCoverUse covers = TCoverUse::LeftOut;
  // A muxer may answer the codec query with the tag APIC in place of a plain yes or no, which says
  // that its pictures are attached covers. Only covers are then candidates, so this test precedes
  // the broader ones.
  if (uint32_t(ff::avformat_query_codec(oc->oformat, oc->oformat->video_codec, 0)) == ApicTag)
    covers = TCoverUse::Only;
  else if (TakesPicturesOnlyAsCovers(oc->oformat))
    covers = TCoverUse::First;
  else if (CoverKeeping(oc->oformat) != TCoverKeeping::None ||
           ff::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, AVMEDIA_TYPE_AUDIO) == AV_CODEC_ID_NONE ||
           std::strcmp(oc->oformat->name, "psp") == 0)
    covers = TCoverUse::Taken;
  return ConvertedPictureStream(First, Last, covers, [&](int i) { return Task.Finput_streams[i]->st; });
}

int SelectAudioStream(TCustomFFmpegOpt& Task, AVFormatContext* oc, int First, int Last) {
  // With no audio codec for this muxer and file name the output gets no sound stream, whatever the
  // inputs hold.
  if (ff::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, AVMEDIA_TYPE_AUDIO) == AV_CODEC_ID_NONE)
    return -1;
  return ConvertedSoundStream(First, Last, [&](int i) { return Task.Finput_streams[i]->st; });
}

// Picks the first subtitle stream the output can take. Subtitle encoders turn text into text or
// bitmaps into bitmaps, so input and default encoder have to be of the same kind, unless the
// options name a codec.
int SelectSubtitleStream(TCustomFFmpegOpt& Task, TOptionsContext* o, AVFormatContext* oc, int First,
                         int Last) {
  const char* name = nullptr;
  Task.MatchPerTypeCodecName(o, "s", name);
  const AVCodec* enc = ff::avcodec_find_encoder(oc->oformat->subtitle_codec);
  if (!enc && !name) return -1;
  const AVCodecDescriptor* outDesc = enc ? ff::avcodec_descriptor_get(enc->id) : nullptr;
  // Keeps just the text and bitmap bits, so the test below is an overlap of kinds. A SubRip input
  // and a mov_text encoder share the text bit and match; a DVD bitmap subtitle shares none with
  // mov_text and is skipped.
  const int outProps = outDesc ? outDesc->props & (AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB) : 0;
  for (int i = First; i < Last; ++i) {
    const AVCodecParameters* par = Task.Finput_streams[i]->st->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
    // A codec named by the user, "copy" included, overrides the check of kinds: the first subtitle
    // stream in the range is taken.
    if (name) return i;
    const AVCodecDescriptor* inDesc = ff::avcodec_descriptor_get(par->codec_id);
    const int inProps = inDesc ? inDesc->props & (AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB) : 0;
    // A descriptor with no properties at all says nothing of its kind, so such a pair is let
    // through instead of being refused.
    if ((inProps & outProps) || (inDesc && outDesc && (!inDesc->props || !outDesc->props))) return i;
  }
  return -1;
}

// Data streams must have exactly the codec the muxer would use, unlike pictures and sound, which
// can be converted.
int SelectDataStream(TCustomFFmpegOpt& Task, AVFormatContext* oc, int First, int Last) {
  const AVCodecID id = ff::av_guess_codec(oc->oformat, nullptr, oc->url, nullptr, AVMEDIA_TYPE_DATA);
  if (id == AV_CODEC_ID_NONE) return -1;
  for (int i = First; i < Last; ++i) {
    const AVCodecParameters* par = Task.Finput_streams[i]->st->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_DATA && par->codec_id == id) return i;
  }
  return -1;
}

// Makes the output stream that a complex filter graph's output feeds and links the two in both
// directions. The stream has no input stream of its own, hence the source of -1.
void InitOutputFilter(TCustomFFmpegOpt& Task, TOutputFilter* ofilter, TOptionsContext* o,
                      AVFormatContext* oc) {
  TOutputStream* ost = nullptr;
  switch (ofilter->type_) {
    case AVMEDIA_TYPE_VIDEO:
      ost = NewVideoStream(Task, o, oc, -1);
      break;
    case AVMEDIA_TYPE_AUDIO:
      ost = NewAudioStream(Task, o, oc, -1);
      break;
    default:
      // The lines after the switch use ost without a check, so they rely on FatalError not
      // returning here.
      Task.FatalError("Only video and audio filters are supported currently.");
  }
  ost->source_index = -1;
  ost->filter = ofilter;
  ofilter->ost = ost;
  // Frames from a graph are decoded pictures or sound and have to be encoded, so a copied stream
  // cannot be fed from one.
  if (ost->stream_copy)
    Task.FatalErrorFmt(
        "Streamcopy requested for output stream %d:%d, which is fed from a complex filtergraph. Filtering "
        "and "
        "streamcopy cannot be used together.",
        {ost->file_index, ost->index});
  if (ost->filters || ost->filters_script) {
    const bool script = !ost->filters;
    const char* opt = script ? "-filter_script" : "-vf/-af/-filter";
    Task.FatalErrorFmt(
        "%s \"%s\" was specified through the %s option for output stream %d:%d, which is fed from a complex "
        "filtergraph.\r\n%s and -filter_complex cannot be used together for the same stream.",
        {script ? "Filtergraph script" : "Filtergraph", script ? ost->filters_script : ost->filters, opt,
         ost->file_index, ost->index, opt});
  }
  // A held out_tmp marks an output as not yet taken. Dropping it keeps a later map or a later
  // output file from binding the same graph output again.
  ofilter->out_tmp.reset();
}

// Runs at the start of each output, so that the graphs' outputs are known before labels are looked
// up. A graph that already lists inputs or outputs was handled for an earlier output file and is
// skipped.
int InitComplexFilters(TCustomFFmpegOpt& Task) {
  for (auto& fg : Task.Ffiltergraphs) {
    if (fg->IsSimple() || !fg->inputs.empty() || !fg->outputs.empty()) continue;  // learnt already
    const int ret = InitComplexFilterGraph(Task, fg.get());
    if (ret < 0) return ret;
  }
  return 0;
}

// Has to follow InitOutputFilter, which gives the graph outputs their streams. Graphs configured
// for an earlier output file are left as they are.
int ConfigureComplexFilters(TCustomFFmpegOpt& Task) {
  for (auto& fg : Task.Ffiltergraphs)
    if (!fg->graph) {
      const int ret = ConfigureFilterGraph(Task, fg.get());
      if (ret < 0) return ret;
    }
  return 0;
}

// Appends the input's chapters to those the output has, shifted to the output's time line and cut
// to its recording time. Chapters wholly outside that span are dropped.
int CopyChapters(TInputFile* ifile, TOutputFile* ofile, bool copy_metadata) {
  AVFormatContext* is = ifile->ctx.get();
  AVFormatContext* os = ofile->ctx.get();
  if (!is->nb_chapters) return 0;
  // Unlike av_realloc_f, a failure leaves the chapters the context already has.
  auto* grown = static_cast<AVChapter**>(
      ff::av_realloc_array(os->chapters, is->nb_chapters + os->nb_chapters, sizeof(*os->chapters)));
  if (!grown) return AVERROR(ENOMEM);
  // Only the array has grown so far; nb_chapters rises as each chapter is stored, so after a
  // failed allocation the context still counts filled slots only.
  os->chapters = grown;
  for (unsigned i = 0; i < is->nb_chapters; ++i) {
    const AVChapter* in_ch = is->chapters[i];
    const int64_t start = ofile->start_time == AV_NOPTS_VALUE ? 0 : ofile->start_time;
    // The offset is in the chapter's own time base. With a start of 10 s, no input offset and a
    // base of 1/1000 it is 10000, so a chapter from 8000 to 15000 becomes 0 to 5000; with a
    // recording time of 4 s its end is cut to 4000.
    const int64_t ts_off =
        ff::av_rescale_q(start - ifile->ts_offset, AVRational{1, AV_TIME_BASE}, in_ch->time_base);
    const int64_t rt =
        ofile->recording_time == INT64_MAX
            ? INT64_MAX
            : ff::av_rescale_q(ofile->recording_time, AVRational{1, AV_TIME_BASE}, in_ch->time_base);
    if (in_ch->end < ts_off) continue;
    // Stopping here, where the line above goes on, relies on the chapters being ordered by start
    // time.
    if (rt != INT64_MAX && in_ch->start > rt + ts_off) break;
    auto* out_ch = static_cast<AVChapter*>(ff::av_mallocz(sizeof(AVChapter)));
    if (!out_ch) return AVERROR(ENOMEM);
    out_ch->id = in_ch->id;
    out_ch->time_base = in_ch->time_base;
    out_ch->start = std::max<int64_t>(0, in_ch->start - ts_off);
    out_ch->end = std::min(rt, in_ch->end - ts_off);
    if (copy_metadata) ff::av_dict_copy(&out_ch->metadata, in_ch->metadata, 0);
    os->chapters[os->nb_chapters++] = out_ch;
  }
  return 0;
}

// Passes on the target's notes and, if the target's name differs from the recorded one, stores it
// and tells the task. An output without a target, such as a network address, has nothing to
// report.
void ReportOutputTarget(TCustomFFmpegOpt& Task, int Index) {
  TOutputFile* of = Task.Foutput_files[size_t(Index)].get();
  if (!of->target) return;
  for (const String& note : of->target->TakeNotes()) GlobalLogger()->Log(&Task, llWarning, note);
  const String name = of->target->Name();
  if (name == of->FileName) return;
  of->FileName = name;
  Task.OutputRenamed(Index, name);
}

// Opens the output for writing and returns 0 or an error code, with the reason in
// Task.FLastErrMsg. It does nothing for a muxer that does its own output or when an I/O context is
// already open.
int OpenOutputIO(TCustomFFmpegOpt& Task, int Index) {
  TOutputFile* of = Task.Foutput_files[Index].get();
  AVFormatContext* oc = of->ctx.get();
  if ((oc->oformat->flags & AVFMT_NOFILE) || oc->pb) return 0;
  // The write time-out counts from here, the wait for a FIFO's reader included.
  Task.StampWrite();
  String openName = oc->url;
  const AVIOInterruptCB* callback = &oc->interrupt_callback;
  if (of->target) {
    TOutputTarget& target = *of->target;
    // Inputs may have been added after the output was set.
    if (const int code = CheckNotAnInput(Task, target, of->FileName)) return code;
    String name;
    const int code =
        target.BeginWrite(Task.Fno_file_overwrite, name, Task.FLastErrMsg, [&Task](const String& Waiting) {
          if (!Waiting.empty()) GlobalLogger()->Log(&Task, llInfo, Waiting);
          // True ends the wait: either the task was stopped or the write callback reports its
          // time-out.
          return Task.FBroken.load() || TCustomFFmpegOpt::WriteInterruptCallback(&Task) != 0;
        });
    // Comes before the result is examined, so that notes and a changed name are reported on
    // failure too and the messages below quote the current name.
    ReportOutputTarget(Task, Index);
    if (code == AVERROR_EXIT) {
      // AVERROR_EXIT stands for both a stop and a time-out; FBroken tells them apart and the flag
      // keeps the answer for the caller.
      Task.FStoppedOpening = Task.FBroken.load();
      Task.FLastErrMsg = Format(
          Task.FStoppedOpening ? "The task was stopped while it waited for a program to read from \"%s\"."
                               : "No program read from \"%s\" within the write time-out.",
          {of->FileName});
    }
    if (code) return code;
    if (IsPipeName(name)) {
      // A FIFO, through the target's own descriptor: the muxer keeps the
      // FIFO's name for what it says, the writes wait stoppably.
      openName = name;
      callback = &Task.FFifoWriteCallback;
    } else if (name != oc->url) {
      // The muxer writes (and may read back, for a moved index) under this name.
      ff::av_free(oc->url);
      // The context frees its URL with the library's allocator, so the new one has to come from
      // av_strdup.
      oc->url = ff::av_strdup(ToLibraryFileName(name).c_str());
      if (!oc->url) {
        Task.FLastErrMsg = ErrorCodeToText(of->FileName, AVERROR(ENOMEM));
        return AVERROR(ENOMEM);
      }
      openName = oc->url;
    }
  }
  // Restarts the time-out, as BeginWrite may have used up part of it waiting.
  Task.StampWrite();
  // The library takes the options it recognises out of this dictionary and leaves the others in
  // it.
  const int err = ff::avio_open2(&oc->pb, openName.c_str(), AVIO_FLAG_WRITE, callback, of->opts->Ref());
  if (err < 0) Task.FLastErrMsg = ErrorCodeToText(of->FileName, err);
  return err;
}

// Returns the index of the new output file, or a negative value with the reason in
// Task.FLastErrMsg. The order of steps matters: streams first, then option checks, the reservation
// of the file, copied metadata, the user's own metadata over it, and the filter graphs last.
int OpenOutputFileParsed(TCustomFFmpegOpt& Task, TOptionsContext* o, bool AJoin, const String& AFileName) {
  const String libName = ToLibraryFileName(AFileName);
  SetInputTimelines(Task);
  int err = InitComplexFilters(Task);
  if (err < 0) {
    Task.FLastErrMsg = ErrorCodeToText("Error initializing complex filters", err);
    return err;
  }
  const int inputCount = int(Task.Finput_files.size());
  // A join feeds one output from several inputs, so it can neither follow another output nor be
  // followed by one. With a single input the join request is ignored.
  if (Task.FJoinMode || (AJoin && inputCount > 1 && !Task.Foutput_files.empty())) {
    Task.FLastErrMsg = "Cannot join more than one output file.";
    return -1;
  }
  const bool join = AJoin && inputCount > 1;

  const int64_t start = o->StartTime == AV_NOPTS_VALUE ? 0 : o->StartTime;
  if (err = ResolveCutLength(Task, o, start, false, AFileName); err < 0) return err;

  // Declared before the context is allocated, so returns and exceptions from here on undo what was
  // done, until the release near the end.
  TOutputUndo undo(Task);
  AVFormatContext* raw = nullptr;
  // Without a format name the library picks the muxer by the file name's extension.
  err = ff::avformat_alloc_output_context2(&raw, nullptr, o->Format.empty() ? nullptr : o->Format.c_str(),
                                           libName.c_str());
  if (!raw) {
    Task.FLastErrMsg = ErrorCodeToText(AFileName, err);
    return -1;
  }
  undo.FContext = MakeSharedOutputFormat(raw);
  AVFormatContext* oc = raw;

  auto of = std::make_unique<TOutputFile>();
  // This output's streams are the ones from this index to the end of the list; the loops below
  // depend on it.
  of->ost_index = int(Task.Foutput_streams.size());
  of->recording_time = o->RecordingTime;
  of->start_time = o->StartTime;
  of->limit_filesize = o->LimitFilesize;
  of->shortest = o->Shortest;
  of->FileName = AFileName;
  *of->opts = o->Group->format_opts.Clone();
  of->ctx = undo.FContext;
  TOutputFile* ofile = of.get();
  Task.Foutput_files.push_back(std::move(of));
  undo.FRegistered = true;
  const int fileIndex = int(Task.Foutput_files.size()) - 1;

  if (o->RecordingTime != INT64_MAX) {
    oc->duration = o->RecordingTime;
    // Keeps the longest recording time among the outputs.
    if (o->RecordingTime > Task.FOutputDuration) Task.FOutputDuration = o->RecordingTime;
  }
  oc->interrupt_callback = Task.FWriteCallback;
  // An AVI counts each stream's packets from its start, so a move of every
  // stream by the pictures' decoding delay (B-pictures) only puts empty
  // packets before its sound, which its stated length then counts. Its times
  // are left as written unless the options say otherwise (-avoid_negative_ts).
  if (std::strcmp(oc->oformat->name, "avi") == 0) oc->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;

  // Unlabelled outputs of complex graphs go to this file.
  for (auto& fg : Task.Ffiltergraphs)
    for (auto& ofilter : fg->outputs)
      if (ofilter->out_tmp && !ofilter->out_tmp->name) {
        // A graph output without a label takes the place of the automatic choice for its type. The
        // disable flag also suppresses mapped input streams of that type, so the file does not get
        // both.
        switch (ofilter->type_) {
          case AVMEDIA_TYPE_VIDEO:
            o->VideoDisable = 1;
            break;
          case AVMEDIA_TYPE_AUDIO:
            o->AudioDisable = 1;
            break;
          case AVMEDIA_TYPE_SUBTITLE:
            o->SubtitleDisable = 1;
            break;
          default:
            break;
        }
        InitOutputFilter(Task, ofilter.get(), o, oc);
      }

  const auto disabled = [o](AVMediaType Type) {
    return (Type == AVMEDIA_TYPE_VIDEO && o->VideoDisable) ||
           (Type == AVMEDIA_TYPE_AUDIO && o->AudioDisable) ||
           (Type == AVMEDIA_TYPE_SUBTITLE && o->SubtitleDisable) ||
           (Type == AVMEDIA_TYPE_DATA && o->DataDisable);
  };

  // With maps given nothing is chosen automatically. A map names either a graph output by its
  // label or an input stream by file and stream index.
  if (!o->StreamMaps.empty()) {
    for (const TStreamMap& map : o->StreamMaps) {
      if (map.Disabled) continue;
      if (!map.LinkLabel.empty()) {
        TOutputFilter* found = nullptr;
        for (auto& fg : Task.Ffiltergraphs) {
          for (auto& ofilter : fg->outputs)
            if (ofilter->out_tmp && ofilter->out_tmp->name && map.LinkLabel == ofilter->out_tmp->name) {
              found = ofilter.get();
              break;
            }
          if (found) break;
        }
        // Bound outputs have lost their out_tmp and no longer match, which is why a label used
        // twice ends here as well.
        if (!found)
          return Fail(
              Task, undo,
              Format("Output with label \"%s\" does not exist in any defined filter graph, or was already "
                     "used elsewhere.",
                     {map.LinkLabel}));
        InitOutputFilter(Task, found, o, oc);
        continue;
      }
      if (join && map.FileIndex != 0) continue;  // later inputs are bound by their join segments
      // Turns a per-file index into one for the whole task: if file 1 starts at input stream 3,
      // its stream 1 is input stream 4.
      const int src = Task.Finput_files[map.FileIndex]->ist_index + map.StreamIndex;
      const AVMediaType type = Task.Finput_streams[src]->st->codecpar->codec_type;
      if (disabled(type)) continue;
      switch (type) {
        case AVMEDIA_TYPE_VIDEO:
          NewVideoStream(Task, o, oc, src);
          break;
        case AVMEDIA_TYPE_AUDIO:
          NewAudioStream(Task, o, oc, src);
          break;
        case AVMEDIA_TYPE_SUBTITLE:
          NewSubtitleStream(Task, o, oc, src);
          break;
        case AVMEDIA_TYPE_DATA:
          NewDataStream(Task, o, oc, src);
          break;
        case AVMEDIA_TYPE_ATTACHMENT:
          NewAttachmentStream(Task, o, oc, src);
          break;
        default:
          if (type == AVMEDIA_TYPE_UNKNOWN && Task.Fcopy_unknown_streams) {
            NewUnknownStream(Task, o, oc, src);
          } else if (Task.Fignore_unknown_streams) {
            GlobalLogger()->Log(
                &Task, llWarning,
                Format("Cannot map stream #%d:%d - unsupported type.", {map.FileIndex, map.StreamIndex}));
          } else {
            return Fail(
                Task, undo,
                Format("Cannot map stream #%d:%d - unsupported type.\r\nIf you want unsupported types "
                       "ignored instead of failing, please use the -ignore_unknown option\r\nIf you want "
                       "them copied, please use -copy_unknown",
                       {map.FileIndex, map.StreamIndex}));
          }
      }
    }
  } else {
    // For a join only the first input's streams are candidates: the range ends where the second
    // input's begin.
    const int last =
        join && inputCount > 1 ? Task.Finput_files[1]->ist_index : int(Task.Finput_streams.size());
    int src = -1;
    if (!o->VideoDisable && (src = SelectVideoStream(Task, oc, 0, last)) >= 0) {
      // A cover goes in as an attached file or as a kept picture where the muxer has a place for
      // it; otherwise it is converted like any video.
      const bool cover = Task.Finput_streams[src]->st->disposition & AV_DISPOSITION_ATTACHED_PIC;
      const TCoverKeeping keeping = cover ? CoverKeeping(oc->oformat) : TCoverKeeping::None;
      if (keeping == TCoverKeeping::Attachment)
        NewCoverAttachment(Task, o, oc, src);
      else
        NewVideoStream(Task, o, oc, src, keeping == TCoverKeeping::Cover);
    }
    if (!o->AudioDisable && (src = SelectAudioStream(Task, oc, 0, last)) >= 0)
      NewAudioStream(Task, o, oc, src);
    if (!o->SubtitleDisable && (src = SelectSubtitleStream(Task, o, oc, 0, last)) >= 0)
      NewSubtitleStream(Task, o, oc, src);
    if (!o->DataDisable && (src = SelectDataStream(Task, oc, 0, last)) >= 0) NewDataStream(Task, o, oc, src);
  }

  for (const String& name : o->Attachments) {
    AVIOContext* pb = nullptr;
    Task.StampRead();
    if (ff::avio_open2(&pb, name.c_str(), AVIO_FLAG_READ, &Task.FReadCallback, nullptr) < 0)
      return Fail(Task, undo, Format("Could not open attachment file %s.", {name}));
    const int64_t len = ff::avio_size(pb);
    // The content ends up as codec extradata, whose size is an int, and zeroed padding is added
    // behind it. The limit leaves room for that padding within the int range.
    if (len <= 0 || len > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) {
      ff::avio_closep(&pb);
      return Fail(Task, undo,
                  len <= 0 ? Format("Could not get size of the attachment %s.", {name})
                           : Format("Attachment %s too large to fit into memory.", {name}));
    }
    auto* data = static_cast<uint8_t*>(ff::av_mallocz(size_t(len) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!data) {
      ff::avio_closep(&pb);
      return Fail(Task, undo, Format("Attachment %s too large to fit into memory.", {name}));
    }
    Task.StampRead();
    ff::avio_read(pb, data, int(len));
    ff::avio_closep(&pb);
    // The source is -1 because the content comes from a file of its own and not from an input
    // stream. The stream then owns the buffer through its extradata.
    TOutputStream* ost = NewAttachmentStream(Task, o, oc, -1);
    ost->stream_copy = 1;
    ost->attachment_filename = name;
    ost->finished = 1;
    ost->st->codecpar->extradata = data;
    ost->st->codecpar->extradata_size = int(len);
    // Only the last path component is stored: "fonts/a.ttf" gives "a.ttf". A backslash counts as
    // separator only in a name without a slash.
    size_t cut = name.rfind('/');
    if (cut == String::npos) cut = name.rfind('\\');
    const String base = cut == String::npos ? name : name.substr(cut + 1);
    ff::av_dict_set(&ost->st->metadata, "filename", base.c_str(), AV_DICT_DONT_OVERWRITE);
  }

  const int firstOst = ofile->ost_index;
  const int lastOst = int(Task.Foutput_streams.size());
  // Copied and attached streams open no encoder that would take up the "flags" option, so it is
  // set on their contexts directly.
  for (int i = firstOst; i < lastOst; ++i) {
    TOutputStream* ost = Task.Foutput_streams[i].get();
    if (!ost->stream_copy && ost->attachment_filename.empty()) continue;
    const AVDictionaryEntry* e =
        ff::av_dict_get(o->Group->codec_opts.Get(), "flags", nullptr, AV_DICT_IGNORE_SUFFIX);
    if (!e) continue;
    // The key may carry a stream specifier after the colon: for "flags:v" the text from position 6
    // is "v". A plain "flags" has five characters and applies without this test.
    if (std::strlen(e->key) > 5 && CheckStreamSpecifier(oc, ost->st, e->key + 6) <= 0) continue;
    if (ff::av_opt_set(ost->enc_ctx.get(), "flags", e->value, 0) < 0)
      return Fail(Task, undo, "failed to set flags");
  }

  if (!oc->nb_streams && !(oc->oformat->flags & AVFMT_NOSTREAMS)) {
    ff::av_dump_format(oc, fileIndex, oc->url, 1);
    return Fail(Task, undo, Format("Output file #%d does not contain any stream", {fileIndex}));
  }

  // Each stream holds the codec options that matched it; comparing them with those given reveals
  // options that no stream took up.
  std::vector<const AVDictionary*> taken;
  for (int i = firstOst; i < lastOst; ++i) taken.push_back(Task.Foutput_streams[i]->encoder_opts.Get());
  if (CheckUnusedCodecOptions(Task, o->Group->codec_opts.Get(), taken, true, fileIndex, AFileName) < 0)
    return Fail(Task, undo, Task.FLastErrMsg);

  for (int i = firstOst; i < lastOst; ++i) {
    TOutputStream* ost = Task.Foutput_streams[i].get();
    ost->encoding_needed = !ost->stream_copy;
    // A stream that is encoded from an input needs that input decoded. Graph-fed streams have no
    // source index and are passed over.
    if (ost->encoding_needed && ost->source_index >= 0)
      Task.Finput_streams[ost->source_index]->decoding_needed |= 1;
  }

  if ((oc->oformat->flags & AVFMT_NEEDNUMBER) && !ff::av_filename_number_test(oc->url))
    return Fail(Task, undo, ErrorCodeToText(FromLibraryFileName(oc->url), AVERROR(EINVAL)));

  if (!(oc->oformat->flags & AVFMT_NOSTREAMS) && !Task.Finput_stream_potentially_available)
    return Fail(Task, undo, "No input streams but output needs an input stream");

  // A local file is reserved here and written when the task runs (OpenOutputIO).
  if (!(oc->oformat->flags & AVFMT_NOFILE)) {
    const String path = TOutputTarget::LocalPath(oc->url);
    if (!path.empty()) {
      if (Task.Ffile_overwrite && Task.Fno_file_overwrite) Task.FatalError("Error, both -y and -n supplied.");
      auto target = std::make_shared<TOutputTarget>();
      if (target->Prepare(path, Task.Fno_file_overwrite, Task.FLastErrMsg) < 0) return Fail(Task, undo, Task.FLastErrMsg);
      // The context's URL and the file name have to follow the reserved name, since OpenOutputIO
      // and the messages use them.
      if (target->Name() != path) {
        // Another conversion holds the name: this one writes beside it.
        char* url = ff::av_strdup(ToLibraryFileName(target->Name()).c_str());
        if (!url) return Fail(Task, undo, ErrorCodeToText(AFileName, AVERROR(ENOMEM)));
        ff::av_free(oc->url);
        oc->url = url;
        ofile->FileName = target->Name();
      }
      for (const String& note : target->TakeNotes()) GlobalLogger()->Log(&Task, llWarning, note);
      ofile->target = std::move(target);
      if (CheckNotAnInput(Task, *ofile->target, ofile->FileName) < 0) return Fail(Task, undo, Task.FLastErrMsg);
    }
  }

  // The AIFF muxer writes a cover only into an ID3 chunk, which it leaves
  // out unless asked: a cover kept asks for it, unless the options say.
  if (std::strcmp(oc->oformat->name, "aiff") == 0)
    for (int i = ofile->ost_index; i < int(Task.Foutput_streams.size()); ++i)
      if (Task.Foutput_streams[i]->keep_cover)
        ff::av_dict_set(ofile->opts->Ref(), "write_id3v2", "1", AV_DICT_DONT_OVERWRITE);
  // Both options are given in seconds and stored in microseconds: a preload of 0.5 becomes 500000.
  if (o->MuxPreload != 0)
    ff::av_dict_set_int(ofile->opts->Ref(), "preload", int64_t(o->MuxPreload * AV_TIME_BASE), 0);
  oc->max_delay = int(o->MuxMaxDelay * AV_TIME_BASE);

  for (const TSpecifierValue& m : o->MetadataMap) {
    const char* text = m.Value.Str.c_str();
    char* rest = nullptr;
    // The text is a file index and an optional specifier: "1:s:0" gives index 1 and, past the
    // colon, "s:0". A negative index passes a null input context on.
    const int in = int(ff::strtol(text, &rest, 0));
    if (in >= inputCount)
      return Fail(Task, undo, Format("Invalid input file index %d while processing metadata maps", {in}));
    const String inSpec = *rest ? String(rest + 1) : String();
    if (Task.CopyMetadata(m.Specifier, inSpec, o, in >= 0 ? Task.Finput_files[in]->ctx.get() : nullptr, oc) <
        0)
      return Fail(Task, undo, Task.FLastErrMsg);
  }

  // INT32_MAX means that no chapter source was chosen; the first input that has chapters is then
  // used. Another index out of range is an error.
  if (o->ChaptersInputFile >= inputCount) {
    if (o->ChaptersInputFile != INT32_MAX)
      return Fail(Task, undo,
                  Format("Invalid input file index %d in chapter mapping.", {o->ChaptersInputFile}));
    o->ChaptersInputFile = -1;
    for (int i = 0; i < inputCount; ++i)
      if (Task.Finput_files[i]->ctx && Task.Finput_files[i]->ctx->nb_chapters) {
        o->ChaptersInputFile = i;
        break;
      }
  }
  if (o->ChaptersInputFile >= 0)
    CopyChapters(Task.Finput_files[o->ChaptersInputFile].get(), ofile, !o->MetadataChaptersManual);

  // Values already set are kept. The duration is dropped when the output is cut and the creation
  // time in any case, as they describe the input; a null value deletes an entry.
  if (!o->MetadataGlobalManual && inputCount && Task.Finput_files[0]->ctx) {
    ff::av_dict_copy(&oc->metadata, Task.Finput_files[0]->ctx->metadata, AV_DICT_DONT_OVERWRITE);
    if (o->RecordingTime != INT64_MAX) ff::av_dict_set(&oc->metadata, "duration", nullptr, 0);
    ff::av_dict_set(&oc->metadata, "creation_time", nullptr, 0);
  }
  if (!o->MetadataStreamsManual)
    for (int i = firstOst; i < lastOst; ++i) {
      TOutputStream* ost = Task.Foutput_streams[i].get();
      if (ost->source_index < 0) continue;
      const TInputStream* ist = Task.Finput_streams[ost->source_index].get();
      ff::av_dict_copy(&ost->st->metadata, ist->st->metadata, AV_DICT_DONT_OVERWRITE);
      // After encoding, the input's encoder tag is no longer true, and where the picture was
      // turned upright a rotation tag would make players turn it again.
      if (!ost->stream_copy) {
        ff::av_dict_set(&ost->st->metadata, "encoder", nullptr, 0);
        if (ist->autorotate) ff::av_dict_set(&ost->st->metadata, "rotate", nullptr, 0);
      }
    }

  // Programs: "program_num=n:title=t:st=i:st=j".
  for (size_t pi = 0; pi < o->Program.size(); ++pi) {
    const String& spec = o->Program[pi].Value.Str;
    std::vector<String> entries;
    for (const char* p = spec.c_str(); *p;) {
      char* token = ff::av_get_token(&p, ":");
      if (!token) break;
      entries.emplace_back(token);
      ff::av_free(token);
      if (*p) ++p;
    }
    int progid = int(pi) + 1;
    // The number is looked for first, because it may stand after the title or the streams while
    // the program has to exist before they are added. Without one, programs are numbered from 1.
    // Malformed entries end this search and are reported by the second loop.
    for (const String& entry : entries) {
      const size_t eq = entry.find('=');
      if (eq == String::npos || eq + 1 == entry.size()) break;
      if (entry.compare(0, eq, "program_num") == 0)
        progid = int(ff::strtol(entry.c_str() + eq + 1, nullptr, 0));
    }
    AVProgram* program = ff::av_new_program(oc, progid);
    if (!program) return Fail(Task, undo, "Could not alloc program.");
    for (const String& entry : entries) {
      const size_t eq = entry.find('=');
      if (eq == String::npos)
        return Fail(Task, undo, Format("No \"=\" character in program string %s.", {entry}));
      if (eq + 1 == entry.size()) return Fail(Task, undo, "program string is empty.");
      const String key = entry.substr(0, eq);
      const String value = entry.substr(eq + 1);
      if (key == "title")
        ff::av_dict_set(&program->metadata, "title", value.c_str(), 0);
      else if (key == "program_num")
        continue;
      else if (key == "st")
        ff::av_program_add_stream_index(oc, progid, unsigned(ff::strtol(value.c_str(), nullptr, 0)));
      else
        return Fail(Task, undo, Format("Unknown program key %s.", {key}));
    }
  }

  // Comes after the copied metadata, so the user's values replace it.
  for (const TSpecifierValue& m : o->Metadata) {
    const String& text = m.Value.Str;
    const size_t eq = text.find('=');
    if (eq == String::npos)
      return Fail(Task, undo, Format("No \"=\" character in metadata string %s.", {text}));
    const String key = text.substr(0, eq);
    String value = text.substr(eq + 1);
    if (key == "creation_time" && value == "now")
      value = FormatDateTime("yyyy-mm-dd hh:nn:ss", Now(), TFormatSettings{}) + " " + TimeZoneText();
    char type = 'g';
    int index = 0;
    String streamSpec;
    if (Task.ParseMetaType(m.Specifier, type, index, streamSpec) < 0)
      return Fail(Task, undo, Task.FLastErrMsg);
    // An empty value turns into null, which deletes the key: "title=" removes a title copied from
    // the input.
    const char* v = value.empty() ? nullptr : value.c_str();
    switch (type) {
      case 's':
        for (unsigned j = 0; j < oc->nb_streams; ++j) {
          const int r = CheckStreamSpecifier(oc, oc->streams[j], streamSpec.c_str());
          if (r < 0) return Fail(Task, undo, ErrorCodeToText("check_stream_specifier", r));
          if (r == 0) continue;
          ff::av_dict_set(&oc->streams[j]->metadata, key.c_str(), v, 0);
          // Stream j of the context is record firstOst + j of the task, because NewOutputStream
          // adds to both lists together.
          if (key == "rotate") Task.Foutput_streams[firstOst + int(j)]->rotate_overridden = 1;
        }
        break;
      case 'g':
        ff::av_dict_set(&oc->metadata, key.c_str(), v, 0);
        break;
      case 'c':
        if (index < 0 || unsigned(index) >= oc->nb_chapters)
          return Fail(Task, undo, Format("Invalid chapter index %d in metadata specifier.", {index}));
        ff::av_dict_set(&oc->chapters[index]->metadata, key.c_str(), v, 0);
        break;
      case 'p':
        if (index < 0 || unsigned(index) >= oc->nb_programs)
          return Fail(Task, undo, Format("Invalid program index %d in metadata specifier.", {index}));
        ff::av_dict_set(&oc->programs[index]->metadata, key.c_str(), v, 0);
        break;
      default:
        return Fail(Task, undo, Format("Invalid metadata specifier %s.", {m.Specifier}));
    }
  }

  // Comes last, when the graph outputs are bound and their streams carry the encoder settings.
  err = ConfigureComplexFilters(Task);
  if (err < 0) return Fail(Task, undo, ErrorCodeToText("Error configuring complex filters", err));

  // Releases the undo object: with the flag down and its reference gone its destructor changes
  // nothing, and the TOutputFile keeps the context alive.
  undo.FRegistered = false;
  undo.FContext.reset();
  if (join) {
    if (SetupJoin(Task, o) < 0) return -1;
    Task.FJoinMode = true;
  }
  return fileIndex;
}

// Parses the option text for an output into o and opens the file with it; a parsing error is
// returned before anything is registered.
int OpenOutputFile(TCustomFFmpegOpt& Task, TOptionsContext* o, const String& AOptions, bool AJoin,
                   const String& AFileName, const String& APresets) {
  const int ret =
      ParseOptions(Task, *o, AOptions, ofOutput, ToLibraryFileName(AFileName), "output file", APresets);
  return ret < 0 ? ret : OpenOutputFileParsed(Task, o, AJoin, AFileName);
}
