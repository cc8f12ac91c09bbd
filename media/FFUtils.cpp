/*
 * Turns option words into stored values and library dictionaries in two phases. parse_options
 * first sorts the words: those matching a table row go to a global or a file group, and the rest
 * are offered to the codec, format, scaler and resampler option sets, whose dictionaries move into
 * the file group at the end. ParseOptionGroup later writes the collected rows into variables,
 * context fields or handlers. init_parse_context must come before each collecting run, because the
 * groups and dictionaries live in the object between calls. FilterCodecOptions then narrows the
 * codec dictionary to what suits one stream.
 */
#include "media/FFUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "media/FFLog.h"

namespace {

// Library log lines go through av_log, which the logger receives.
void AVLog(int Level, const String& Text) {
  // The entry point is null until the libraries are bound, so the line is then dropped. Text goes
  // through "%s" because it can carry option words holding percent signs, which av_log would
  // otherwise read as format directives.
  if (ff::av_log) ff::av_log(nullptr, Level, "%s", Text.c_str());
}

// substr clamps to the text's length, so a Text shorter than Prefix compares unequal instead of
// reading past its end.
bool StartsWith(std::string_view Text, std::string_view Prefix) { return Text.substr(0, Prefix.size()) == Prefix; }

// The class's option named Name; one without flags counts as absent.
const AVOption* FindLibraryOption(const AVClass* const* Class, const char* Name, int Flags, int SearchFlags) {
  // Class is the address of a class pointer, which looks to the library like an object whose first
  // member is its AVClass. That is what AV_OPT_SEARCH_FAKE_OBJ relies on, and it lets options be
  // looked up without creating a context.
  const AVOption* o = ff::av_opt_find(const_cast<const AVClass**>(Class), Name, nullptr, Flags, SearchFlags);
  return o && o->flags != 0 ? o : nullptr;
}

// Flag options given as "+x" or "-x" add to or take from what is there.
int AppendFlagsOf(const AVOption* o, const String& Arg) {
  // With AV_DICT_APPEND, "+a" followed by "+b" for the same key is kept as "+a+b"; without it the
  // second value would replace the first. A value without a sign replaces what is there.
  return o->type == AV_OPT_TYPE_FLAGS && !Arg.empty() && (Arg[0] == '+' || Arg[0] == '-') ? AV_DICT_APPEND : 0;
}

// Reads Arg by the row's type flags into Out; false when the row has no type.
bool ReadTypedValue(int Flags, const String& Opt, const String& Arg, TSpecifierValueData& Out) {
  // The first matching flag decides, so a row should carry one type flag. StoreTypedValue tests
  // the flags in the same order and must stay in step, or it would store a member that was not
  // filled here.
  if (Flags & ofString)
    Out.Str = Arg;
  else if (Flags & (ofBool | ofInt))
    Out.I = ParseIntValue(Opt, Arg);
  else if (Flags & ofInt64)
    Out.I64 = ParseInt64Value(Opt, Arg);
  else if (Flags & ofTime)
    Out.I64 = ParseTimeValue(Opt, Arg, true);
  else if (Flags & ofFloat)
    Out.F = ParseFloatValue(Opt, Arg);
  else if (Flags & ofDouble)
    Out.Dbl = ParseDoubleValue(Opt, Arg);
  else
    return false;
  return true;
}

// Target carries no type of its own, so the variable must have exactly the type the flag names. A
// row with ofBool writes four bytes: its target has to be an int32_t, not a bool.
void StoreTypedValue(int Flags, const TSpecifierValueData& Value, void* Target) {
  if (Flags & ofString)
    *static_cast<String*>(Target) = Value.Str;
  else if (Flags & (ofBool | ofInt))
    *static_cast<int32_t*>(Target) = Value.I;
  else if (Flags & (ofInt64 | ofTime))
    *static_cast<int64_t*>(Target) = Value.I64;
  else if (Flags & ofFloat)
    *static_cast<float*>(Target) = Value.F;
  else if (Flags & ofDouble)
    *static_cast<double*>(Target) = Value.Dbl;
}

[[noreturn]] void ValueError(const char* Kind, const String& Opt, const String& Arg) {
  throw Exception(Format("Expected %s for \"%s\" but found \"%s\"", {Kind, Opt, Arg}));
}

}  // namespace

// ---------------------------------------------------------------------------
// TAVDict

TAVDict& TAVDict::operator=(TAVDict&& Other) noexcept {
  // Without this test, assigning a dictionary to itself would free the entries before Release
  // hands them over. Copy assignment also ends here, with a temporary clone as Other.
  if (this != &Other) {
    Free();
    FDict = Other.Release();
  }
  return *this;
}

// The entry point is tested as well, so that a destructor can run while the libraries are not
// bound. av_dict_free sets FDict to null, which makes a second call harmless.
void TAVDict::Free() {
  if (FDict && ff::av_dict_free) ff::av_dict_free(&FDict);
}

// A null FDict is the normal form of an empty dictionary, so it counts as 0 without a library
// call.
int TAVDict::Count() const { return FDict ? ff::av_dict_count(FDict) : 0; }

// The text belongs to the dictionary and is valid only until that entry is replaced or the
// dictionary freed. With flags 0 the whole key must match, but letter case is ignored.
const char* TAVDict::Value(const char* Key) const {
  const AVDictionaryEntry* e = FDict ? ff::av_dict_get(FDict, Key, nullptr, 0) : nullptr;
  return e ? e->value : nullptr;
}

TAVDict TAVDict::Clone() const {
  TAVDict copy;
  // av_dict_copy allocates the target when it sets the first entry, which is why it gets Ref() and
  // not Get().
  if (FDict) ff::av_dict_copy(copy.Ref(), FDict, 0);
  return copy;
}

// ---------------------------------------------------------------------------
// Table look-ups

const TOptionDef* FindOptionDef(const TOptionDef* Options, std::string_view Name) {
  // Only the part before the first colon names the row: "b:v:0" looks for "b". Without a colon,
  // find gives npos and substr keeps the whole name.
  const std::string_view base = Name.substr(0, Name.find(':'));
  const TOptionDef* po = Options;
  for (; po->name; ++po)
    if (base == po->name) break;
  // The result is never null. When nothing matched it is the end row, so callers test po->name;
  // the end row's flags are 0, so a flag test on it simply fails.
  return po;
}

// ParseOptionGroup compares a row's flags with ofInput or ofOutput, so a per-file row with neither
// would be refused for both kinds of file. Checking the table up front reports this even if the
// option is not used.
void CheckOptionDefs(const TOptionDef* Options) {
  for (const TOptionDef* po = Options; po->name; ++po)
    if ((po->flags & ofPerFile) && !(po->flags & (ofInput | ofOutput)))
      throw Exception(Format("Option table row \"%s\" belongs to a file but to neither input nor output",
                             {po->name}));
}

// Walks the words in the same steps as parse_options, so that an argument is not mistaken for an
// option. The first match wins, and "-noname" also matches the row called name.
int LocateOption(const std::vector<String>& Argv, const TOptionDef* Options, std::string_view Name) {
  size_t i = 0;
  while (i < Argv.size()) {
    const String& word = Argv[i];
    if (word.empty() || word[0] != '-') {
      ++i;
      continue;
    }
    const std::string_view option = std::string_view(word).substr(1);
    const TOptionDef* po = FindOptionDef(Options, option);
    if (!po->name && StartsWith(option, "no")) po = FindOptionDef(Options, option.substr(2));
    if ((po->name && Name == po->name) || (!po->name && option == Name)) return int(i);
    // An unknown word is taken for a library option, and those come with an argument, so two words
    // are passed. In "-x -v", with x unknown to the table, "-v" is therefore the value of x and is
    // not found as an option.
    i += (!po->name || (po->flags & ofHasArg)) ? 2 : 1;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Value readers

int32_t ParseIntValue(const String& Opt, const String& Arg) {
  int value = 0;
  if (!TryStrToInt(Arg, value)) ValueError("integer", Opt, Arg);
  return value;
}

int64_t ParseInt64Value(const String& Opt, const String& Arg) {
  int64_t value = 0;
  if (!TryStrToInt64(Arg, value)) ValueError("int64", Opt, Arg);
  return value;
}

// The application writes option numbers with a point whatever the user's
// locale, so they are read with a point too.
float ParseFloatValue(const String& Opt, const String& Arg) {
  double value = 0;
  if (!TryStrToFloatPoint(Arg, value)) ValueError("float", Opt, Arg);
  // The text is read as a double and narrowed here, so digits beyond float precision are rounded
  // away.
  return float(value);
}

double ParseDoubleValue(const String& Opt, const String& Arg) {
  double value = 0;
  if (!TryStrToFloatPoint(Arg, value)) ValueError("double", Opt, Arg);
  return value;
}

// As a duration, "00:01:30" gives 90000000. As a date, the result is the microseconds since 1970.
// Text the library cannot read raises an exception, so no error value has to be told apart from a
// real time.
int64_t ParseTimeValue(const String& Opt, const String& Arg, bool IsDuration) {
  int64_t us = 0;
  if (ff::av_parse_time(&us, Arg.c_str(), IsDuration ? 1 : 0) < 0)
    throw Exception(
        Format("Invalid %s specification for \"%s\": \"%s\"", {IsDuration ? "duration" : "date", Opt, Arg}));
  return us;
}

// A start of 10000000 and a length of 5000000 end at 15000000, so the length is returned as it is.
// A start of INT64_MAX / 2 with a length of 1 ends past the limit and gives INT64_MAX.
int64_t BoundedCutLength(int64_t Start, int64_t Length) {
  constexpr int64_t farEnd = INT64_MAX / 2;
  int64_t end = 0;
  // The length is compared before the sum is formed, and the sum uses a checked addition because
  // signed overflow is undefined in C++.
  if (Length == INT64_MAX || Length > farEnd || __builtin_add_overflow(Start, Length, &end) || end > farEnd)
    return INT64_MAX;
  return Length;
}

int64_t CutLengthTo(int64_t Start, int64_t Stop) {
  int64_t length = 0;
  // A Stop of INT64_MAX with a negative Start does not fit in 64 bits; such a cut counts as
  // running to the end. In the ordinary case 10000000 to 15000000 gives 5000000, which is then
  // bounded.
  if (__builtin_sub_overflow(Stop, Start, &length)) return INT64_MAX;
  return BoundedCutLength(Start, length);
}

// ---------------------------------------------------------------------------
// TFFOptions: dictionaries and parse context

void TFFOptions::init_opts() {
  // Entries of an earlier run are dropped first, so that the scaler default is the only entry left
  // after this call.
  uninit_opts();
  ff::av_dict_set(Fsws_dict.Ref(), "flags", "bicubic", 0);
}

void TFFOptions::uninit_opts() {
  Fswr_opts.Free();
  Fsws_dict.Free();
  Fformat_opts.Free();
  Fcodec_opts.Free();
  Fresample_opts.Free();
}

void TFFOptions::init_parse_context() {
  uninit_parse_context();
  init_opts();
}

void TFFOptions::uninit_parse_context() {
  // Assigning an empty context frees the dictionaries held by both groups and drops the collected
  // options, which point into the option table.
  Foctx = TOptionParseContext{};
  uninit_opts();
}

// A result of 0 does not prove that Fsws_flags was written: when the entry or the library option
// is absent, the member keeps its former value.
int TFFOptions::FetchSwsFlags() {
  const char* value = Fsws_dict.Value("sws_flags");
  if (!value) return 0;
  const AVClass* cls = ff::sws_get_class();
  const AVOption* o = ff::av_opt_find(&cls, "sws_flags", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
  if (!o) return 0;
  const int ret = ff::av_opt_eval_flags(&cls, o, value, &Fsws_flags);
  if (ret < 0) AVLog(AV_LOG_ERROR, "av_opt_eval_flags() failed\n");
  return ret;
}

void TFFOptions::AppendOptionError(const String& Text) {
  OptionErrorText = OptionErrorText.empty() ? Text : OptionErrorText + "\r\n" + Text;
}

// ---------------------------------------------------------------------------
// Routing to the libraries' option sets

int TFFOptions::KeepTriedOption(int TrialResult, TAVDict& Dict, const AVOption* o, const String& Opt,
                                const String& Arg) {
  // The library's own code is passed on, so parse_options sees something other than
  // AVERROR_OPTION_NOT_FOUND and stops, instead of treating the option as unknown.
  if (TrialResult < 0) {
    OptionErrorText = Format("Error setting option \"%s\"", {Opt});
    AVLog(AV_LOG_ERROR, OptionErrorText + "\n");
    return TrialResult;
  }
  ff::av_dict_set(Dict.Ref(), Opt.c_str(), Arg.c_str(), AppendFlagsOf(o, Arg));
  return 0;
}

// The codec and format sets are both asked, and both may keep the same option. The scaler and the
// resampler are asked only when neither took it, in that order. Codec and format values are stored
// unchecked here, while the other two try the value on a temporary context first.
int TFFOptions::opt_default(const String& Opt, const String& Arg) {
  if (Opt == "debug" || Opt == "fdebug") GlobalLogger()->SetLogLevel(llDebug);

  // The codec look-up needs the bare name, but the dictionary keeps the full word. "b:v" is found
  // as "b" and stored as "b:v", so that FilterCodecOptions can still match the specifier against
  // each stream. The name is cut to at most 127 characters.
  const String stripped = Opt.substr(0, std::min<size_t>(Opt.find(':'), 127));
  const AVClass* cc = ff::avcodec_get_class();
  const AVClass* fc = ff::avformat_get_class();
  bool consumed = false;

  const AVOption* o = FindLibraryOption(&cc, stripped.c_str(), 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
  // A leading a, s or v may be a media-type prefix, as in "ab" for the audio "b". The prefixed key
  // is stored; FilterCodecOptions takes the letter off for streams of that type.
  if (!o && !Opt.empty() && (Opt[0] == 'a' || Opt[0] == 's' || Opt[0] == 'v'))
    o = FindLibraryOption(&cc, Opt.c_str() + 1, 0, AV_OPT_SEARCH_FAKE_OBJ);
  if (o) {
    ff::av_dict_set(Fcodec_opts.Ref(), Opt.c_str(), Arg.c_str(), AppendFlagsOf(o, Arg));
    consumed = true;
  }
  if ((o = FindLibraryOption(&fc, Opt.c_str(), 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ))) {
    ff::av_dict_set(Fformat_opts.Ref(), Opt.c_str(), Arg.c_str(), AppendFlagsOf(o, Arg));
    if (consumed) AVLog(AV_LOG_VERBOSE, Format("Routing option \"%s\" to both codec and muxer layer\n", {Opt}));
    consumed = true;
  }
  if (consumed) return 0;

  // The scaler and the resampler take an option only when a trial context accepts the value.
  const AVClass* sc = ff::sws_get_class();
  if ((o = FindLibraryOption(&sc, Opt.c_str(), 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ))) {
    if (Opt == "srcw" || Opt == "srch" || Opt == "dstw" || Opt == "dsth" || Opt == "src_format" ||
        Opt == "dst_format") {
      OptionErrorText =
          "Directly using swscale dimensions/format options is not supported, please use the -s or -pix_fmt options";
      AVLog(AV_LOG_ERROR, OptionErrorText + "\n");
      return AVERROR(EINVAL);
    }
    // This context exists only to test the value and is freed at once. The accepted text goes into
    // the dictionary, to be applied later to a real context.
    SwsContext* sws = ff::sws_alloc_context();
    const int ret = ff::av_opt_set(sws, Opt.c_str(), Arg.c_str(), 0);
    ff::sws_freeContext(sws);
    return KeepTriedOption(ret, Fsws_dict, o, Opt, Arg);
  }

  const AVClass* rc = ff::swr_get_class();
  if ((o = FindLibraryOption(&rc, Opt.c_str(), 0, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ))) {
    SwrContext* swr = ff::swr_alloc();
    const int ret = ff::av_opt_set(swr, Opt.c_str(), Arg.c_str(), 0);
    ff::swr_free(&swr);
    return KeepTriedOption(ret, Fswr_opts, o, Opt, Arg);
  }
  return AVERROR_OPTION_NOT_FOUND;
}

// ---------------------------------------------------------------------------
// Collecting

void TFFOptions::AddOption(const TOptionDef& Row, const String& Key, const String& Val) {
  TOptionGroup& group = IsGlobalOption(Row) ? Foctx.global_opts : Foctx.file_opts;
  // The group stores the address of Row, so the option table must outlive the parse context.
  group.opts.push_back(TOption{&Row, Key, Val});
}

void TFFOptions::FinishGroup() {
  TOptionGroup& g = Foctx.file_opts;
  // A second parse_options without init_parse_context in between ends here once the first left
  // library entries in the group. The moves below would otherwise silently discard them.
  if (!g.codec_opts.Empty() || !g.format_opts.Empty() || !g.resample_opts.Empty() || !g.sws_dict.Empty() ||
      !g.swr_opts.Empty())
    throw Exception("The file group's library options were collected twice");
  g.sws_dict = std::move(Fsws_dict);
  g.swr_opts = std::move(Fswr_opts);
  g.codec_opts = std::move(Fcodec_opts);
  g.format_opts = std::move(Fformat_opts);
  g.resample_opts = std::move(Fresample_opts);
  // The moves left the members empty; this puts the scaler default back for options parsed
  // afterwards.
  init_opts();
}

// Only collects: no target is written and no handler called before ParseOptionGroup runs. Each
// word is tried as a table row, then as a library option, then as the "no" form of a ofBool row.
// An error return skips FinishGroup, so library options taken so far stay in the object's own
// dictionaries.
int TFFOptions::parse_options(const std::vector<String>& Argv, const TOptionDef* Options,
                              bool AReturnOnInvalidOption) {
  AVLog(AV_LOG_DEBUG, "Parsing the options.\n");
  const size_t argc = Argv.size();
  size_t i = 0;
  while (i < argc) {
    const String& word = Argv[i];
    AVLog(AV_LOG_DEBUG, Format("Reading option \"%s\" ... ", {word}));

    // A lone "-" is refused too, since it would leave an empty option name.
    if (word.empty() || word[0] != '-' || word == "-") {
      if (AReturnOnInvalidOption) {
        if (word.empty()) {
          OptionErrorText = "Failed to parse options";
          AVLog(AV_LOG_ERROR, "Failed to parse options\n");
        } else {
          OptionErrorText = "Failed to parse options on \"" + word + "\"";
          AVLog(AV_LOG_ERROR, OptionErrorText + "\n");
        }
        return AVERROR(EINVAL);
      }
      AVLog(AV_LOG_ERROR, word.empty() ? String("Invalid option found while parsing options, ignore\n")
                                       : Format("Invalid option \"%s\" found while parsing options, ignore\n",
                                                {word}));
      ++i;
      continue;
    }

    const String name = word.substr(1);
    const TOptionDef* po = FindOptionDef(Options, name);
    if (po->name) {
      // Rows without an argument get "1", which is what ReadTypedValue needs to switch a ofBool
      // row on.
      String arg = "1";
      if (po->flags & ofHasArg) {
        if (i + 1 >= argc) {
          OptionErrorText = Format("Missing argument for option \"%s\"", {name});
          AVLog(AV_LOG_ERROR, Format("Missing argument for option \"%s\".\n", {name}));
          return AVERROR(EINVAL);
        }
        // The next word is taken whatever it looks like, so a negative number such as "-5" works
        // as an argument.
        arg = Argv[i + 1];
        i += 2;
      } else {
        ++i;
      }
      AddOption(*po, name, arg);
      AVLog(AV_LOG_DEBUG, Format("matched as option \"%s\" (%s) with argument \"%s\".\n", {po->name, po->help, arg}));
      continue;
    }

    // A library option needs a value, so the libraries are not asked about the last word.
    if (i + 1 < argc) {
      const int ret = opt_default(name, Argv[i + 1]);
      if (ret >= 0) {
        AVLog(AV_LOG_DEBUG, Format("matched as AVOption \"%s\" with argument \"%s\".\n", {name, Argv[i + 1]}));
        i += 2;
        continue;
      }
      // A library that knows the option but rejects it ends the parse even when
      // AReturnOnInvalidOption is false; only unknown options can be passed over.
      if (ret != AVERROR_OPTION_NOT_FOUND) {
        AVLog(AV_LOG_ERROR, Format("Error parsing option \"%s\" with argument \"%s\".\n", {name, Argv[i + 1]}));
        return ret;
      }
    }

    // This comes after the libraries, so a library option whose own name begins with "no" takes
    // precedence. The key keeps its "no", and the value "0" carries the meaning.
    if (StartsWith(name, "no")) {
      po = FindOptionDef(Options, std::string_view(name).substr(2));
      if (po->name && (po->flags & ofBool)) {
        AddOption(*po, name, "0");
        AVLog(AV_LOG_DEBUG, Format("matched as option \"%s\" (%s) with argument 0.\n", {po->name, po->help}));
        ++i;
        continue;
      }
    }

    AVLog(AV_LOG_ERROR, Format("Unrecognized option \"%s\".\n", {name}));
    if (AReturnOnInvalidOption) return AVERROR_OPTION_NOT_FOUND;
    // Only the option word is passed over. If a value followed it, the next turn examines that
    // word by itself.
    ++i;
  }
  FinishGroup();
  AVLog(AV_LOG_DEBUG, "Finished parsing the options.\n");
  return 0;
}

// ---------------------------------------------------------------------------
// Applying

int TFFOptions::WriteOption(TOptionsContext* OptCtx, const TOptionDef& Row, const String& Opt, const String& Arg) {
  // The target is a plain variable unless ofOffset or ofSpec is set; then the row supplies a
  // function that finds the field inside OptCtx. Value readers raise exceptions on bad text,
  // whereas a failing handler is reported through the return code.
  void* target = Row.u.dst_ptr;
  if (Row.flags & (ofOffset | ofSpec)) {
    if (!OptCtx || !Row.u.off)
      throw Exception(Format("Option \"%s\" needs the options context of a file", {Opt}));
    target = Row.u.off(*OptCtx);
  }

  TSpecifierValueData value;
  if (ReadTypedValue(Row.flags, Opt, Arg, value)) {
    if (Row.flags & ofSpec) {
      // Everything after the first colon is the specifier: "b:v:0" stores "v:0". Values are
      // appended, not replaced, so repeated uses of one option are all kept.
      const size_t colon = Opt.find(':');
      static_cast<TSpecifierValues*>(target)->push_back(
          TSpecifierValue{colon == String::npos ? String() : Opt.substr(colon + 1), std::move(value)});
    } else if (target) {
      // A typed row without a target still has its text checked by the reader; the value is then
      // dropped.
      StoreTypedValue(Row.flags, value, target);
    }
    return 0;
  }

  if (Row.u.func_arg) {
    // Text from an earlier option is cleared, so that a message set by this handler comes first
    // and the general line below is appended to it.
    OptionErrorText.clear();
    const int ret = Row.u.func_arg(OptCtx, Opt, Arg);
    if (ret >= 0) return 0;
    const String line = Format("Failed to set value \"%s\" for option \"%s\": %s", {Arg, Opt, ErrorCodeToText(ret)});
    AppendOptionError(line);
    AVLog(AV_LOG_ERROR, line + "\n");
    return ret;
  }
  return 0;
}

// Looks up and applies one option at once, without the groups. The result tells the caller how
// many further words were used: 1 means that Arg belonged to this option.
int TFFOptions::ParseOption(TOptionsContext* OptCtx, const String& Opt, const char* Arg,
                            const TOptionDef* Options) {
  const TOptionDef* po = FindOptionDef(Options, Opt);
  if (!po->name && StartsWith(Opt, "no")) {
    po = FindOptionDef(Options, std::string_view(Opt).substr(2));
    // The "no" form of a ofBool row overrides whatever Arg the caller passed, just as the plain
    // form does with "1" below.
    if (po->name && (po->flags & ofBool)) Arg = "0";
  } else if (po->flags & ofBool) {
    Arg = "1";
  }
  // A table may hold a row named "default" that receives words no other row matches; it gets the
  // original word in Opt.
  if (!po->name) po = FindOptionDef(Options, "default");
  if (!po->name) {
    OptionErrorText = Format("Unrecognized option \"%s\"", {Opt});
    AVLog(AV_LOG_ERROR, OptionErrorText + "\n");
    return AVERROR(EINVAL);
  }
  if ((po->flags & ofHasArg) && !Arg) {
    OptionErrorText = Format("Missing argument for option \"%s\"", {Opt});
    AVLog(AV_LOG_ERROR, OptionErrorText + "\n");
    return AVERROR(EINVAL);
  }
  const int ret = WriteOption(OptCtx, *po, Opt, Arg ? String(Arg) : String());
  if (ret < 0) return ret;
  return (po->flags & ofHasArg) ? 1 : 0;
}

// Options are applied in the order collected and the first failure stops the loop, so targets
// written before it keep their new values.
int TFFOptions::ParseOptionGroup(TOptionsContext* OptCtx, const TOptionGroup& Group, const String& GroupName,
                                 int Flags, const String& FileName) {
  AVLog(AV_LOG_DEBUG, Format("Parsing a group of options: %s.\n", {GroupName}));
  for (const TOption& o : Group.opts) {
    if (Flags && !(o.opt->flags & Flags)) {
      AVLog(AV_LOG_ERROR, Format("Option %s (%s) cannot be applied to %s %s -- you are trying to apply an input "
                                 "option to an output file or vice versa. Move this option before the file it "
                                 "belongs to.\n",
                                 {o.key, o.opt->help, GroupName, FileName}));
      return AVERROR(EINVAL);
    }
    AVLog(AV_LOG_DEBUG, Format("Applying option %s (%s) with argument %s.\n", {o.key, o.opt->help, o.val}));
    const int ret = WriteOption(OptCtx, *o.opt, o.key, o.val);
    if (ret < 0) return ret;
  }
  AVLog(AV_LOG_DEBUG, "Successfully parsed a group of options.\n");
  return 0;
}

// ---------------------------------------------------------------------------
// The log level option

void TFFOptions::ParseLogLevel(const std::vector<String>& Argv, const TOptionDef* Options) {
  // The table is checked before it is used, so a faulty row raises from here even when no log
  // level was given.
  CheckOptionDefs(Options);
  int idx = LocateOption(Argv, Options, "loglevel");
  // "loglevel" is preferred wherever it stands; "v" is looked for only when it is absent.
  if (idx < 0) idx = LocateOption(Argv, Options, "v");
  if (idx >= 0 && size_t(idx) + 1 < Argv.size()) OptLogLevel("loglevel", Argv[size_t(idx) + 1]);
}

int TFFOptions::OptLogLevel(const String& /*Opt*/, const String& Arg) {
  static const struct {
    const char* name;
    int level;
  } levels[] = {{"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC}, {"fatal", AV_LOG_FATAL},
                {"error", AV_LOG_ERROR},     {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
                {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG}, {"trace", AV_LOG_TRACE}};

  // The current flags are read first so that only the repeat bit changes and the others survive.
  int flags = ff::av_log_get_flags();
  if (Arg.find("repeat") != String::npos)
    flags &= ~AV_LOG_SKIP_REPEATED;
  else
    flags |= AV_LOG_SKIP_REPEATED;
  GlobalLogger()->SetLogFlags(flags);

  std::string_view rest = Arg;
  if (StartsWith(rest, "repeat")) {
    // "repeat+verbose" becomes "verbose", which is looked up below. "repeat" alone leaves nothing
    // and returns with the level unchanged.
    rest.remove_prefix(6);
    if (StartsWith(rest, "+")) rest.remove_prefix(1);
    if (rest.empty()) return 0;
  }
  for (const auto& l : levels)
    if (rest == l.name) {
      GlobalLogger()->SetLogLevel(AVLevelToLogLevel(l.level));
      return 0;
    }
  const String number(rest);
  char* tail = nullptr;
  // strtol sets errno only on failure, so an old value has to be cleared before the range test
  // below. The test for an empty number is needed as well, because strtol on empty text also stops
  // at the terminator.
  errno = 0;
  const long level = std::strtol(number.c_str(), &tail, 10);
  if (!number.empty() && *tail == '\0' && errno == 0) {
    // The number is clamped while still a long, so the conversion to int cannot lose bits: 5000000
    // becomes 1048576.
    GlobalLogger()->SetLogLevel(AVLevelToLogLevel(int(std::max<long>(std::min<long>(level, 1 << 20), -(1 << 20)))));
    return 0;
  }

  String text = Format("Invalid loglevel \"%s\". Possible levels are numbers or:\r\n", {Arg});
  for (const auto& l : levels) text += "\"" + String(l.name) + "\"\r\n";
  OptionErrorText = text;
  AVLog(AV_LOG_ERROR, StringReplace(text, "\r\n", "\n"));
  return AVERROR(EINVAL);
}

// ---------------------------------------------------------------------------
// Per-stream codec options

int CheckStreamSpecifier(AVFormatContext* s, AVStream* st, const char* Spec) {
  return ff::avformat_match_stream_specifier(s, st, Spec);
}

// With "b:v" set to "1M", a video stream gets "b" = "1M" and an audio stream gets nothing from
// that entry. Opts stays unchanged, since keys are cut in a local copy.
TAVDict FilterCodecOptions(const AVDictionary* Opts, AVCodecID CodecId, AVFormatContext* s, AVStream* st,
                           const AVCodec* Codec) {
  TAVDict result;
  int flags = s->oformat ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
  const AVClass* cc = ff::avcodec_get_class();
  // Without a given codec, the default one for CodecId is looked up; it may still be null, which
  // the test in the loop allows for.
  if (!Codec) Codec = s->oformat ? ff::avcodec_find_encoder(CodecId) : ff::avcodec_find_decoder(CodecId);

  char prefix = 0;
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      prefix = 'v';
      flags |= AV_OPT_FLAG_VIDEO_PARAM;
      break;
    case AVMEDIA_TYPE_AUDIO:
      prefix = 'a';
      flags |= AV_OPT_FLAG_AUDIO_PARAM;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      prefix = 's';
      flags |= AV_OPT_FLAG_SUBTITLE_PARAM;
      break;
    default:
      break;
  }

  const AVDictionaryEntry* t = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches each entry, and passing the previous one back
  // moves the search on.
  while ((t = ff::av_dict_get(Opts, "", t, AV_DICT_IGNORE_SUFFIX))) {
    String key = t->key;
    const size_t colon = key.find(':');
    if (colon != String::npos) {
      const int r = CheckStreamSpecifier(s, st, t->key + colon + 1);
      if (r < 0) throw Exception("invalid stream specification");
      if (r == 0) continue;
      key.resize(colon);
    }
    // An entry is kept when the general codec options or this codec's private ones know it for
    // this direction and media type. When no codec was found, private options cannot be checked,
    // so the key is kept as it is. Keys that become equal after cutting overwrite each other, and
    // the last one read wins.
    if (ff::av_opt_find(&cc, key.c_str(), nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ) || !Codec ||
        (Codec->priv_class && ff::av_opt_find(const_cast<const AVClass**>(&Codec->priv_class), key.c_str(), nullptr,
                                              flags, AV_OPT_SEARCH_FAKE_OBJ)))
      ff::av_dict_set(result.Ref(), key.c_str(), t->value, 0);
    else if (prefix && key.size() > 1 && key[0] == prefix &&
             ff::av_opt_find(&cc, key.c_str() + 1, nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ))
      ff::av_dict_set(result.Ref(), key.c_str() + 1, t->value, 0);
  }
  return result;
}

TStreamOptions::~TStreamOptions() {
  // The loop takes references because callers of Data() may let the library replace a slot's
  // pointer; what the slot holds now is what must be freed.
  for (AVDictionary*& d : FDicts)
    if (d) ff::av_dict_free(&d);
}

TStreamOptions SetupFindStreamInfoOptions(AVFormatContext* s, const AVDictionary* CodecOpts) {
  TStreamOptions result;
  // A stream with no matching options still adds its null dictionary, because entry i must belong
  // to stream i.
  for (unsigned i = 0; i < s->nb_streams; ++i)
    result.Add(FilterCodecOptions(CodecOpts, s->streams[i]->codecpar->codec_id, s, s->streams[i], nullptr));
  return result;
}
