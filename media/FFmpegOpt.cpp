/*
 * Implements what a conversion task shares while its files are opened and run: error reporting,
 * the interrupt callbacks, codec look-up, dictionary checks and metadata copying. Failures that
 * cannot be recovered go through FatalError, which stores the message, logs it and throws; the
 * metadata functions return a negative code and leave the text in FLastErrMsg instead. The
 * callbacks run inside blocking library calls and compare atomic stamps, set by StampRead and
 * StampWrite, with the task's clock. A blocking step therefore has to be stamped before it starts,
 * or its time-out is measured from an older stamp or not at all.
 */
#include "media/FFmpegOpt.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "media/FFLog.h"
#include "media/MyUtils.h"

TCustomFFmpegOpt::TCustomFFmpegOpt() {
  // The library hands opaque back to the static callbacks, which cast it to the task. The task
  // must therefore stay at this address for as long as an I/O context uses one of these structs.
  FReadCallback.callback = &ReadInterruptCallback;
  FReadCallback.opaque = this;
  FWriteCallback.callback = &WriteInterruptCallback;
  FWriteCallback.opaque = this;
  FFifoWriteCallback.callback = &FifoWriteInterruptCallback;
  FFifoWriteCallback.opaque = this;
}

TCustomFFmpegOpt::~TCustomFFmpegOpt() {
  // Graphs and output streams point at streams of both sides; they go first.
  Ffiltergraphs.clear();
  Foutput_streams.clear();
  Foutput_files.clear();
  Finput_streams.clear();
  Finput_files.clear();
  Fprogress_avio.reset();
}

// ---------------------------------------------------------------------------
// Error convention

void TCustomFFmpegOpt::FatalError(const String& Msg) {
  // Stored before the throw, so that whoever catches the exception finds the same text in
  // FLastErrMsg.
  FLastErrMsg = Msg;
  GlobalLogger()->Log(this, llFatal, Msg);
  throw FFmpegException(Msg);
}

void TCustomFFmpegOpt::FatalErrorFmt(std::string_view Fmt, std::initializer_list<TVarRec> Args) {
  FatalError(Format(Fmt, Args));
}

void TCustomFFmpegOpt::AbortCodecExperimental() { FatalError("abort codec experimental"); }

void TCustomFFmpegOpt::NoteWarning(const String& Message) {
  GlobalLogger()->Log(this, llWarning, Message);
  // Warnings add up rather than replace each other: "a" followed by "b" reads "a; b".
  if (!FWarningMessage.empty()) FWarningMessage += "; ";
  FWarningMessage += Message;
}

// ---------------------------------------------------------------------------
// Interrupt callbacks

int64_t TCustomFFmpegOpt::Now() const { return FClock ? FClock() : CoarseMicroseconds(); }

namespace {

// 1 when the blocking step that started at Stamp was cancelled (stamp 0) or
// has lasted longer than TimeoutMs; the reason is logged.
int StepExpired(TCustomFFmpegOpt* Task, int64_t Stamp, int TimeoutMs, const char* CanceledText,
                const char* TimeoutText) {
  // INT64_MAX means that no step is being timed. A time-out of 0 or less also leaves here, before
  // the cancel stamp 0 is looked at. With 30000 ms, a step stamped 1,000,000 expires once the
  // clock has passed 31,000,000.
  if (Stamp == INT64_MAX || TimeoutMs <= 0) return 0;
  // 64 bits: a time-out above 2,147,483 ms must not wrap.
  if (Stamp > 0 && Task->Now() - Stamp <= int64_t(TimeoutMs) * 1000) return 0;
  try {
    GlobalLogger()->Log(Task, llInfo, Stamp == 0 ? CanceledText : TimeoutText);
  } catch (...) {
    // Nothing may unwind into the library.
  }
  return 1;
}

}  // namespace

int TCustomFFmpegOpt::ReadInterruptCallback(void* Opaque) {
  auto* task = static_cast<TCustomFFmpegOpt*>(Opaque);
  // FStopReadsUntil is 0 unless reads were granted extra time, so a stop normally ends a read at
  // once. Until a granted time is reached, the ordinary time-out below still applies.
  if (task->FBroken.load() && task->Now() >= task->FStopReadsUntil.load()) {
    try {
      GlobalLogger()->Log(task, llInfo, "reading/writing broken");
    } catch (...) {
    }
    return 1;
  }
  return StepExpired(task, task->FLastRead.load(), task->FReadTimeout.load(), "connecting/reading canceled",
                     "connecting/reading timeout");
}

int TCustomFFmpegOpt::WriteInterruptCallback(void* Opaque) {
  auto* task = static_cast<TCustomFFmpegOpt*>(Opaque);
  return StepExpired(task, task->FLastWrite.load(), task->FWriteTimeout.load(), "connecting/writing canceled",
                     "connecting/writing timeout");
}

int TCustomFFmpegOpt::FifoWriteInterruptCallback(void* Opaque) {
  auto* task = static_cast<TCustomFFmpegOpt*>(Opaque);
  // A stopped task still writes what it holds and its trailer; a second of
  // waiting for a reader to take it is enough.
  constexpr int StoppedWaitMs = 1000;
  // A write stamped 5,000,000 may go on until 6,000,000 after a stop and is ended at the next
  // microsecond. If this test does not end it, the normal write time-out is still checked, so a
  // shorter one keeps its effect.
  if (task->FBroken.load() &&
      StepExpired(task, task->FLastWrite.load(), StoppedWaitMs, "writing broken", "writing broken"))
    return 1;
  return WriteInterruptCallback(Opaque);
}

// ---------------------------------------------------------------------------
// Codecs and channel layouts

int TCustomFFmpegOpt::GuessInputChannelLayout(TInputStream* ist) {
  AVCodecContext* dec = ist->dec_ctx.get();
  // A known order needs no guess. Otherwise the channel count alone decides, and a count above the
  // stream's guess_layout_max, or of 0 or less, is left unresolved.
  if (dec->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) return 1;
  const int channels = dec->ch_layout.nb_channels;
  if (channels > ist->guess_layout_max || channels <= 0) return 0;
  // The count was saved above because uninit clears the layout, including nb_channels.
  ff::av_channel_layout_uninit(&dec->ch_layout);
  ff::av_channel_layout_default(&dec->ch_layout, channels);
  if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) return 0;  // no standard layout of that size
  char name[256] = {};
  ff::av_channel_layout_describe(&dec->ch_layout, name, sizeof name);
  GlobalLogger()->Log(nullptr, llWarning,
                      Format("Guessed Channel Layout for  Input Stream #%d.%d : %s",
                             {ist->file_index, ist->st ? ist->st->index : 0, name}));
  return 1;
}

const AVCodec* TCustomFFmpegOpt::FindCodecOrDie(const String& Name, AVMediaType Type, bool IsEncoder) {
  const char* kind = IsEncoder ? "encoder" : "decoder";
  const AVCodec* codec =
      IsEncoder ? ff::avcodec_find_encoder_by_name(Name.c_str()) : ff::avcodec_find_decoder_by_name(Name.c_str());
  // The name may be that of a codec instead of an implementation: no encoder is called "h264", but
  // the descriptor of that name leads to the encoder registered for its id.
  if (!codec) {
    if (const AVCodecDescriptor* desc = ff::avcodec_descriptor_get_by_name(Name.c_str())) {
      codec = IsEncoder ? ff::avcodec_find_encoder(desc->id) : ff::avcodec_find_decoder(desc->id);
      if (codec)
        GlobalLogger()->Log(this, llVerbose,
                            Format("Matched %s \"%s\" for codec \"%s\".", {kind, codec->name, desc->name}));
    }
  }
  // FatalErrorFmt does not return, so codec is not null from here on.
  if (!codec) FatalErrorFmt("Unknown %s \"%s\"", {kind, Name});
  if (codec->type != Type) FatalErrorFmt("Invalid %s type \"%s\"", {kind, Name});
  return codec;
}

const AVCodec* TCustomFFmpegOpt::ChooseDecoder(TOptionsContext* o, AVFormatContext* s, AVStream* st) {
  const char* name = nullptr;
  MatchCodecNames(o, s, name, st);
  if (name) {
    const AVCodec* codec = FindCodecOrDie(name, st->codecpar->codec_type, false);
    // The stream's parameters follow the forced decoder, so that a later look-up by codec_id
    // agrees with it.
    st->codecpar->codec_id = codec->id;
    return codec;
  }
  return ff::avcodec_find_decoder(st->codecpar->codec_id);
}

// The specifier is compared as plain text: "v" matches the letter "v" but "v:0" does not. Name
// then points into o->CodecNames and is valid until that list changes; without a match it keeps
// the caller's value.
void TCustomFFmpegOpt::MatchPerTypeCodecName(TOptionsContext* o, const char* Letter, const char*& Name) {
  for (const TSpecifierValue& e : o->CodecNames)
    if (e.Specifier == Letter) Name = e.Value.Str.c_str();
}

// ---------------------------------------------------------------------------
// Dictionaries

void TCustomFFmpegOpt::RemoveOptions(TAVDict& a, const AVDictionary* b) {
  // b is walked while a is changed, so they must be different dictionaries. Setting a null value
  // deletes the key, and a key missing from a is no error.
  const AVDictionaryEntry* t = nullptr;
  while ((t = ff::av_dict_get(b, "", t, AV_DICT_IGNORE_SUFFIX)))
    ff::av_dict_set(a.Ref(), t->key, nullptr, AV_DICT_MATCH_CASE);
}

void TCustomFFmpegOpt::AssertOptionsUsed(const AVDictionary* m) {
  // An empty key with AV_DICT_IGNORE_SUFFIX matches any entry, so this fetches the first one left
  // over; the message names that one alone.
  const AVDictionaryEntry* t = ff::av_dict_get(m, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  if (!t) return;
  const String text = Format("Option %s not found.", {t->key});
  if (HaltOnInvalidOption) FatalError(text);
  FLastErrMsg = text;
}

TAVDict TCustomFFmpegOpt::StripSpecifiers(const AVDictionary* Dict) {
  TAVDict result;
  const AVDictionaryEntry* t = nullptr;
  while ((t = ff::av_dict_get(Dict, "", t, AV_DICT_IGNORE_SUFFIX))) {
    // "b:v" becomes "b". When two keys shrink to the same name the later value replaces the
    // earlier: "b:v=1M" followed by "b:a=128k" leaves b=128k.
    const String key(t->key, std::strcspn(t->key, ":"));
    ff::av_dict_set(result.Ref(), key.c_str(), t->value, 0);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Metadata maps

int TCustomFFmpegOpt::ParseMetaType(const String& Spec, char& Type, int& Index, String& StreamSpec) {
  Type = 'g';
  // An empty specifier means the whole file. Index and StreamSpec are left as the caller set them.
  if (Spec.empty()) return 0;
  Type = Spec[0];
  String error;
  switch (Type) {
    case 'g':
      break;
    case 's':
      // "s" and "s:" both give an empty stream specifier, "s:a:0" gives "a:0", and "sx" is
      // refused.
      if (Spec.size() > 1 && Spec[1] != ':')
        error = Format("Invalid metadata specifier %s.", {Spec});
      else
        StreamSpec = Spec.size() > 2 ? Spec.substr(2) : String();
      break;
    case 'c':
    case 'p':
      // Base 0 accepts decimal, octal and hexadecimal, so "c:0x10" gives 16. A plain "c" keeps the
      // caller's index; the range is checked later, in CopyMetadata.
      if (Spec.size() > 1 && Spec[1] == ':') Index = int(std::strtol(Spec.c_str() + 2, nullptr, 0));
      break;
    default:
      error = Format("Invalid metadata type %s.", {String(1, Type)});
  }
  if (error.empty()) return 0;
  FLastErrMsg = error;
  GlobalLogger()->Log(this, llFatal, error);
  return -1;
}

int TCustomFFmpegOpt::CopyMetadata(const String& OutSpec, const String& InSpec, TOptionsContext* o,
                                   AVFormatContext* ic, AVFormatContext* oc) {
  char typeOut = 'g', typeIn = 'g';
  int indexOut = 0, indexIn = 0;
  String streamSpecOut, streamSpecIn;
  if (ParseMetaType(OutSpec, typeOut, indexOut, streamSpecOut) < 0) return -1;
  if (ParseMetaType(InSpec, typeIn, indexIn, streamSpecIn) < 0) return -1;

  // Without an input nothing is copied; the pair just marks the kind of metadata as set by hand.
  // An empty OutSpec marks global, stream and chapter metadata together, while "s:a" marks the
  // streams alone.
  if (!ic) {
    if (typeOut == 'g' || OutSpec.empty()) o->MetadataGlobalManual = 1;
    if (typeOut == 's' || OutSpec.empty()) o->MetadataStreamsManual = 1;
    if (typeOut == 'c' || OutSpec.empty()) o->MetadataChaptersManual = 1;
    return 0;
  }
  // Naming a kind on either side marks it as handled by hand. This happens before the indexes are
  // checked, so the marks stay even when the copy fails.
  if (typeIn == 'g' || typeOut == 'g') o->MetadataGlobalManual = 1;
  if (typeIn == 's' || typeOut == 's') o->MetadataStreamsManual = 1;
  if (typeIn == 'c' || typeOut == 'c') o->MetadataChaptersManual = 1;

  // The dictionary of a file, chapter or program; nullptr with FLastErrMsg set
  // when the index is out of range.
  const auto metadataOf = [this](AVFormatContext* ctx, char type, int index) -> AVDictionary** {
    if (type == 'g') return &ctx->metadata;
    const bool chapter = type == 'c';
    const unsigned count = chapter ? ctx->nb_chapters : ctx->nb_programs;
    if (index < 0 || unsigned(index) >= count) {
      FLastErrMsg = Format("Invalid %s index %d while processing metadata maps.",
                           {chapter ? "chapter" : "program", index});
      return nullptr;
    }
    return chapter ? &ctx->chapters[index]->metadata : &ctx->programs[index]->metadata;
  };

  AVDictionary** source = nullptr;
  if (typeIn == 's') {
    // The first input stream that matches is the source; the loop stops as soon as one is found.
    for (unsigned i = 0; i < ic->nb_streams && !source; ++i) {
      const int r = CheckStreamSpecifier(ic, ic->streams[i], streamSpecIn.c_str());
      if (r < 0) {
        FLastErrMsg = ErrorCodeToText("check_stream_specifier", r);
        return r;
      }
      if (r > 0) source = &ic->streams[i]->metadata;
    }
    if (!source) {
      FLastErrMsg = Format("Stream specifier %s does not match  any streams.", {streamSpecIn});
      return -1;
    }
  } else if (!(source = metadataOf(ic, typeIn, indexIn))) {
    return -1;
  }

  if (typeOut == 's') {
    for (unsigned i = 0; i < oc->nb_streams; ++i) {
      const int r = CheckStreamSpecifier(oc, oc->streams[i], streamSpecOut.c_str());
      if (r < 0) {
        FLastErrMsg = ErrorCodeToText("check_stream_specifier", r);
        return r;
      }
      // Tags already present in the target win. Every matching output stream receives the copy,
      // and no match at all still counts as success.
      if (r > 0) ff::av_dict_copy(&oc->streams[i]->metadata, *source, AV_DICT_DONT_OVERWRITE);
    }
    return 0;
  }
  AVDictionary** target = metadataOf(oc, typeOut, indexOut);
  if (!target) return -1;
  ff::av_dict_copy(target, *source, AV_DICT_DONT_OVERWRITE);
  return 0;
}

// bit_width counts the bits needed, one more than the exponent: 5 needs 3 bits, so the result is
// 2. Zero needs none and is answered separately, since it would give -1.
int TCustomFFmpegOpt::Log2(uint32_t V) { return V ? int(std::bit_width(V)) - 1 : 0; }
