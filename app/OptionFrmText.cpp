#include "app/OptionFrmText.h"

#include <climits>
#include <cmath>
#include <numbers>
#include <thread>

#include "app/Locale.h"
#include "media/FFApi.h"
#include "media/FFmpegOutputTarget.h"
#include "platform/os/Files.h"
#include "platform/rtl/SysUtils.h"

namespace {

template <size_t N>
String ItemText(const char* const (&Items)[N], int Index) {
  return Index >= 0 && static_cast<size_t>(Index) < N ? String(Items[Index]) : String();
}

bool Contains(std::string_view Haystack, std::string_view Needle) {
  return !Needle.empty() && Haystack.find(Needle) != std::string_view::npos;
}

void Append(String& Options, std::string_view Item) {
  Options += ' ';
  Options += Item;
}

// Clip times keep their milliseconds, always with a point.
String SecondsText(int64_t Microseconds) {
  return Format("%.3f", {static_cast<double>(Microseconds) / 1e6}, TFormatSettings{});
}

bool ClipHolds(const TOptionChoices& c, const TSourceFacts& s) {
  return c.CutClipEnabled && c.CutClip && s.EndTime > s.StartTime;
}

// An integer edit: 0 for text that is not a decimal integer, and never
// negative (a negative crop or pad has no meaning to the filters).
int EditInt(const String& Text) {
  int value = 0;
  if (!TryStrToInt(Trim(Text), value) || value < 0) return 0;
  return value;
}

int EvenDown(int v) {
  return v - (v & 1);
}
int EvenUp(int v) {
  return v + (v & 1);
}
// Pad sizes are even on each side; truncation toward zero as the edits are read.
int EvenPad(int v) {
  return v / 2 * 2;
}

int AlignDown(int v, int Alignment) {
  return v / Alignment * Alignment;
}

// Picture sizes an encoder refuses unless they are multiples of these; every
// other encoder here takes planar 4:2:0 pictures and needs even sizes.
int SizeAlignment(std::string_view VideoCodec) {
  if (VideoCodec == "rv10") return 16;
  if (VideoCodec == "rv20") return 4;
  return 2;
}

// The sound formats take no picture; MP3 takes the input's cover as its
// own, and no other picture.
bool TakesNoPicture(const TOptionChoices& c) {
  return Contains("aac ac3 mp2 wav wma", LowerCase(ItemText(FormatItems, c.Format)));
}

String AacPick(const TBuildEnv& Env) {
  for (const char* name : {"libfdk_aac", "libaacplus", "libfaac", "libvo_aacenc"})
    if (Env.EncoderExists && Env.EncoderExists(name)) return name;
  return "aac";
}

String NumberOr(const String& Text, const char* Fallback) {
  const String t = Trim(Text);
  return IsNumberText(t) ? t : String(Fallback);
}

// The disc formats fix their video bit rate to a range (the encoder refuses a
// rate outside it): a chosen rate is brought into that range.
String DiscVideoBitRate(std::string_view Format, const String& Kbps) {
  int low = 0, high = 0;
  if (Format == "VCD") {
    low = high = 1150;
  } else if (Format == "DVD") {
    high = 9000;
  } else {
    return Kbps;
  }
  double rate = 0;
  if (!TryStrToFloatPoint(Kbps, rate)) return Kbps;
  if (rate < low) return IntToStr(low);
  if (rate > high) return IntToStr(high);
  return Kbps;
}

struct TFrameSize {
  int Width = 0, Height = 0;
  bool Empty() const { return Width <= 0 || Height <= 0; }
};

TFrameSize ParseFrameSize(std::string_view Text) {
  TFrameSize size;
  const size_t x = Text.find('x');
  if (x == std::string_view::npos) return size;
  if (!TryStrToInt(Text.substr(0, x), size.Width) || !TryStrToInt(Text.substr(x + 1), size.Height)) return {};
  return size;
}

// A whole number as the numeric edits take it: decimal digits.
bool WholeNumber(const String& Text, int64_t& Value) {
  const String t = Trim(Text);
  if (t.empty() || t.size() > 18) return false;
  for (const char ch : t)
    if (ch < '0' || ch > '9') return false;
  Value = std::stoll(t);
  return true;
}

// Each numeric edit, the check box that puts it to use and the values the
// engine takes from it: bit rates in kbit/s whose bits fit the encoders'
// 32-bit rates, the volume (256 is unchanged) as its filter scales it, an
// angle of up to a turn, and crop and pad sides inside the largest picture
// the scaler makes (16384 pixels a side).
struct TNumberField {
  const char* Edit;
  String TLocaleStringRecord::*Title;
  String TOptionChoices::*Text;
  bool TOptionChoices::*On;  // the check box that puts it to use; null: always used
  int Min, Max;
};
const TNumberField NumberFields[] = {
    {"edtVideoBitRate", &TLocaleStringRecord::Field_VideoBitRate, &TOptionChoices::VideoBitRate, nullptr, 1, 2000000},
    {"edtAudioBitRate", &TLocaleStringRecord::Field_AudioBitRate, &TOptionChoices::AudioBitRate, nullptr, 1, 2000000},
    {"edtAudioVolume", &TLocaleStringRecord::Field_AudioVolume, &TOptionChoices::AudioVolume,
     &TOptionChoices::AudioVolumeOn, 0, 65536},
    {"edtRotate", &TLocaleStringRecord::Field_Rotate, &TOptionChoices::Rotate, &TOptionChoices::RotateOn, 0, 360},
    {"edtCropTop", &TLocaleStringRecord::Field_CropTop, &TOptionChoices::CropTop, &TOptionChoices::Crop, 0, 16384},
    {"edtCropBottom", &TLocaleStringRecord::Field_CropBottom, &TOptionChoices::CropBottom, &TOptionChoices::Crop, 0,
     16384},
    {"edtCropLeft", &TLocaleStringRecord::Field_CropLeft, &TOptionChoices::CropLeft, &TOptionChoices::Crop, 0, 16384},
    {"edtCropRight", &TLocaleStringRecord::Field_CropRight, &TOptionChoices::CropRight, &TOptionChoices::Crop, 0,
     16384},
    {"edtPadTop", &TLocaleStringRecord::Field_PadTop, &TOptionChoices::PadTop, &TOptionChoices::Pad, 0, 16384},
    {"edtPadBottom", &TLocaleStringRecord::Field_PadBottom, &TOptionChoices::PadBottom, &TOptionChoices::Pad, 0, 16384},
    {"edtPadLeft", &TLocaleStringRecord::Field_PadLeft, &TOptionChoices::PadLeft, &TOptionChoices::Pad, 0, 16384},
    {"edtPadRight", &TLocaleStringRecord::Field_PadRight, &TOptionChoices::PadRight, &TOptionChoices::Pad, 0, 16384},
};

// The largest picture side the crop and the pad may leave for the output's
// encoder, as the installed encoders refuse larger pictures at their start
// (MPEG-4 part 2 codes a side in 13 bits, MPEG-1 in 12, MPEG-2 and VP8 in 14;
// the H.264 encoder takes up to 16384); 0 where nothing smaller than the pad
// fields' own range is known: the other encoders, and an output whose size
// is chosen or fixed by its format, which the scaler makes from any picture.
int PictureSideLimit(const TOptionChoices& c) {
  const String format = ItemText(FormatItems, c.Format);
  if (c.FrameSize >= 1 || format == "VCD" || format == "DVD" || format == "PSP" || format == "iPod" ||
      format == "3GP")
    return 0;
  // These formats pick their own encoder whatever the codec box says.
  if (format == "MKV") return 16384;
  if (format == "WebM") return 16383;
  if (format == "OGG" || format == "WMV" || format == "RM10" || format == "RM20") return 0;
  const String codec = ItemText(VideoCodecItems, c.VideoCodec);
  if (codec == "DivX") return 8191;
  if (codec == "X264") return 16384;
  if (codec != "Auto") return 0;
  if (format == "AVI") return 8191;
  if (format == "MP4" || format == "MOV") return 16384;
  if (format == "M1V") return 4095;
  if (format == "M2V") return 16383;
  return 0;
}

// The sound as the output's encoder and container take it, as the picture
// sizes are brought to what the encoders take: the encoder named at the
// nearest rate both take, else the container's own encoder, and the bit rate
// within what that encoder takes at the channels and rate it gets (the 3GP
// preset sets its own); each change said in the log. Ending and Muxer are the
// output's after the presets; the disc targets set the muxer, their encoder
// and rate, and the VCD's two channels themselves.
void BendSound(const TSourceFacts& s, const TBuildEnv& Env, const String& Ending, const String& Muxer,
               const String& Channels, String& SampleRate, String& AudioCodec, const String& AudioBitRate,
               size_t AudioBitRateAt, String& o) {
  if (!Env.AudioEncoder) return;
  const bool vcd = Ending == ".vcd", dvd = Ending == ".dvd";
  const String muxer = vcd ? "vcd" : dvd ? "dvd" : Muxer;
  const String fileName = "output" + Ending;
  const int channels = !Channels.empty() ? int(StrToIntDef(Channels, 0)) : vcd ? 2 : s.AudioChannels;
  const int rate = !SampleRate.empty() ? int(StrToIntDef(SampleRate, 0))
                   : vcd               ? 44100
                   : dvd               ? 48000
                                       : s.AudioSampleRate;
  if (channels <= 0 || rate <= 0) return;
  // The disc targets name their encoder themselves.
  const String given = !AudioCodec.empty() ? AudioCodec : vcd ? "mp2" : dvd ? "ac3" : String();
  String encoder = Env.AudioEncoder(given, muxer, fileName);
  if (encoder.empty()) return;
  int outRate = rate;
  if (Env.OutputSound) {
    TOutputSound taken = Env.OutputSound(encoder, muxer, fileName, channels, rate);
    // A container whose own encoder is not built here (3GP's) may take AAC.
    if (!taken.Refusal.empty() && encoder != AacPick(Env)) {
      const TOutputSound aac = Env.OutputSound(AacPick(Env), muxer, fileName, channels, rate);
      if (aac.Refusal.empty()) taken = aac;
    }
    if (!taken.Refusal.empty()) {
      if (Env.Log)
        Env.Log(Format(Tlocalestrings.Audio_not_taken, {taken.Container, encoder, rate, taken.Refusal}));
    } else if (taken.Encoder != encoder) {
      if (Env.Log)
        Env.Log(Format(Tlocalestrings.Audio_codec_bent, {taken.Container, encoder, taken.Encoder}));
      encoder = AudioCodec = taken.Encoder;
    }
    if (taken.SampleRate > 0 && taken.SampleRate != rate) {
      if (Env.Log)
        Env.Log(Format(Tlocalestrings.Audio_sample_rate_bent,
                       {encoder, taken.Container, rate, taken.SampleRate}));
      outRate = taken.SampleRate;
      SampleRate = IntToStr(outRate);
    }
  }
  double kbps = 0;
  if (Ending == ".3gp" || !Env.AudioBitRateTaken || !TryStrToFloatPoint(AudioBitRate, kbps)) return;
  const double taken = Env.AudioBitRateTaken(encoder, channels, outRate, kbps);
  if (taken == kbps) return;
  const String bent = FloatToStrPoint(taken);
  o.replace(AudioBitRateAt, 5 + AudioBitRate.size() + 2, " -b:a " + bent + "k");
  // The channels the encoder is given, fewer than the source's where it takes no more.
  const int encoderChannels =
      Env.AudioEncoderChannels ? Env.AudioEncoderChannels(encoder, channels) : channels;
  if (Env.Log)
    Env.Log(
        Format(Tlocalestrings.Audio_bit_rate_bent, {encoder, AudioBitRate, encoderChannels, outRate, bent}));
}

// The picture encoder and tag as the output's container takes them: the
// encoder named under its tag, else under the container's own tag for its
// codec, else the container's own encoder; each change said in the log.
// Ending and Muxer are the output's after the presets (the disc targets set
// their muxer themselves).
void BendPicture(const TBuildEnv& Env, const String& Ending, const String& Muxer, String& VideoCodec,
                 String& VideoTag) {
  if (!Env.OutputPicture || VideoCodec.empty()) return;
  const String muxer = Ending == ".vcd" ? "vcd" : Ending == ".dvd" ? "dvd" : Muxer;
  const TOutputPicture taken = Env.OutputPicture(VideoCodec, VideoTag, muxer, "output" + Ending);
  if (!taken.Refusal.empty()) {
    if (Env.Log) Env.Log(Format(Tlocalestrings.Video_not_taken, {taken.Container, VideoCodec, taken.Refusal}));
    return;
  }
  if (taken.Encoder != VideoCodec) {
    if (Env.Log) Env.Log(Format(Tlocalestrings.Video_codec_bent, {taken.Container, VideoCodec, taken.Encoder}));
  } else if (taken.Tag != VideoTag) {
    if (Env.Log) Env.Log(Format(Tlocalestrings.Video_tag_bent, {taken.Container, VideoCodec, VideoTag}));
  }
  VideoCodec = taken.Encoder;
  VideoTag = taken.Tag;
}

}  // namespace

TChoiceProblem CheckChoices(const TOptionChoices& c, const TSourceFacts& s) {
  bool blankCrop = false;
  for (const TNumberField& f : NumberFields) {
    if (f.On && !(c.*f.On)) continue;
    const String& text = c.*f.Text;
    int64_t value = 0;
    if (Trim(text).empty()) {
      blankCrop = blankCrop || f.On == &TOptionChoices::Crop;
      continue;
    }
    const String& title = Tlocalestrings.*f.Title;
    if (!WholeNumber(text, value)) return {f.Edit, Format(Tlocalestrings.Not_whole_number, {title, Trim(text)})};
    if (value < f.Min || value > f.Max)
      return {f.Edit, Format(Tlocalestrings.Out_of_range, {title, Trim(text), f.Min, f.Max})};
  }
  if (s.VideoStreamIndex < 0) return {};
  // A blank crop edit unchecks the crop when the dialog closes.
  const bool cropping = c.Crop && !blankCrop;
  const int t = cropping ? EditInt(c.CropTop) : 0, b = cropping ? EditInt(c.CropBottom) : 0,
            l = cropping ? EditInt(c.CropLeft) : 0, r = cropping ? EditInt(c.CropRight) : 0;
  // The builder keeps cropped sizes even: less than two pixels is no picture.
  if ((l > 0 || r > 0) && s.VideoWidth > 0 && int64_t(s.VideoWidth) - l - r < 2)
    return {l >= r ? "edtCropLeft" : "edtCropRight",
            Format(Tlocalestrings.Crop_width_error, {l, r, s.VideoWidth})};
  if ((t > 0 || b > 0) && s.VideoHeight > 0 && int64_t(s.VideoHeight) - t - b < 2)
    return {t >= b ? "edtCropTop" : "edtCropBottom",
            Format(Tlocalestrings.Crop_height_error, {t, b, s.VideoHeight})};
  if (!c.Pad || s.VideoWidth <= 0 || s.VideoHeight <= 0) return {};
  // The picture after the crop and the pad, sized as the builder sizes it.
  const int pt = EvenPad(EditInt(c.PadTop)), pb = EvenPad(EditInt(c.PadBottom));
  const int pl = EvenPad(EditInt(c.PadLeft)), pr = EvenPad(EditInt(c.PadRight));
  const int limit = PictureSideLimit(c);
  if (limit == 0) return {};
  const int w = EvenUp(EvenDown(s.VideoWidth - l - r) + pl + pr), h = EvenUp(EvenDown(s.VideoHeight - t - b) + pt + pb);
  if (w > limit && pl + pr > 0)
    return {pl >= pr ? "edtPadLeft" : "edtPadRight", Format(Tlocalestrings.Pad_width_error, {pl, pr, w, limit})};
  if (h > limit && pt + pb > 0)
    return {pt >= pb ? "edtPadTop" : "edtPadBottom", Format(Tlocalestrings.Pad_height_error, {pt, pb, h, limit})};
  return {};
}

bool IsNumberText(std::string_view Text) {
  if (Text.empty() || Text.size() > 12 || Text.front() == '.') return false;
  int points = 0;
  for (const char ch : Text) {
    if (ch == '.') {
      if (++points > 1) return false;
    } else if (ch < '0' || ch > '9') {
      return false;
    }
  }
  return true;
}

String FilterGraphFileName(std::string_view FileName) {
  // The filter's own option parser: one quoted value, a quote written as
  // quote, backslash-quote, quote.
  String value = "'";
  for (const char ch : FileName) {
    if (ch == '\'')
      value += "'\\''";
    else
      value += ch;
  }
  value += '\'';
  // The graph parser reads the filter's arguments first: its separators,
  // quotes and escapes must reach the filter literally.
  String escaped;
  for (const char ch : value) {
    if (ch == '\\' || ch == '\'' || ch == '[' || ch == ']' || ch == ',' || ch == ';') escaped += '\\';
    escaped += ch;
  }
  return escaped;
}

String QuoteForSplitter(std::string_view Text) {
  String out;
  size_t slashes = 0;
  for (const char ch : Text) {
    if (ch == '\\') {
      ++slashes;
      continue;
    }
    if (ch == '"') {
      out.append(slashes * 2 + 1, '\\');
    } else {
      out.append(slashes, '\\');
    }
    slashes = 0;
    out += ch;
  }
  // Backslashes before the closing quote would escape it.
  out.append(slashes * 2, '\\');
  return out;
}

TBuildEnv DefaultBuildEnv() {
  TBuildEnv env;
  env.FileExists = [](const String& Name) { return FileExists(Name); };
  env.NameHeld = [](const String&) { return false; };
  env.EncoderExists = [](const char* Name) {
    return ff::avcodec_find_encoder_by_name && ff::avcodec_find_encoder_by_name(Name) != nullptr;
  };
  env.AudioEncoder = OutputAudioEncoder;
  env.AudioBitRateTaken = AudioBitRateTaken;
  env.AudioEncoderChannels = AudioEncoderChannels;
  env.OutputSound = OutputSoundTaken;
  env.OutputPicture = OutputPictureTaken;
  env.ProcessorCount = std::max(1u, std::thread::hardware_concurrency());
  return env;
}

void BuildInputOptions(const TOptionChoices& c, const TSourceFacts& s, TInputOptions& Options) {
  ResetInputOptions(Options);
  Options.FileName = s.FileName;
  if (!s.ForceFormat.empty()) Append(Options.Options, "-f " + s.ForceFormat);
  if (ClipHolds(c, s)) {
    int64_t start = s.StartTime;
    // A first picture at no time (a cover's) moves nothing.
    const bool firstTimed = s.FirstPTS != std::numeric_limits<int64_t>::max() && s.FirstPTS != AV_NOPTS_VALUE;
    if (firstTimed && s.FirstPTS < 0) start = s.StartTime - s.FirstPTS;
    Append(Options.Options, "-ss " + SecondsText(start));
  }
  if (TakesNoPicture(c)) Append(Options.Options, "-vn");
}

void BuildOutputOptions(TOptionChoices& c, const TSourceFacts& s, const TBuildEnv& Env,
                        TOutputOptions& Options) {
  ResetOutputOptions(Options);
  Options.AudioOutputHook = c.AudioHook;
  Options.VideoInputHook = c.VideoInputHook;
  Options.VideoOutputHook = c.VideoOutputHook;
  String& o = Options.Options;
  const bool hasVideo = s.VideoStreamIndex >= 0;

  // Working values.
  String channels = c.AudioChannels > 0 ? IntToStr(c.AudioChannels) : String();
  String sampleRate = c.AudioSampleRate > 0 ? ItemText(AudioSampleRateItems, c.AudioSampleRate) : String();
  String frameSize;
  if (c.FrameSize == 1) {
    // Without a decoded picture the stream's own size serves; without either
    // the size is left as it is.
    const bool decoded = s.FrameWidth >= 4 && s.FrameHeight >= 4;
    const int w = decoded ? s.FrameWidth : s.VideoWidth, h = decoded ? s.FrameHeight : s.VideoHeight;
    if (w >= 4 && h >= 4) {
      frameSize = IntToStr(EvenDown(w / 2)) + "x" + IntToStr(EvenDown(h / 2));
    } else if (hasVideo && Env.Log) {
      Env.Log(Tlocalestrings.Half_size_unknown);
    }
  } else if (c.FrameSize >= 2) {
    const String item = ItemText(FrameSizeItems, c.FrameSize);
    frameSize = item.substr(0, item.find(' '));
  }
  String frameRate = c.FrameRate > 0 ? ItemText(FrameRateItems, c.FrameRate) : String();
  String audioCodec = c.AudioCodec > 0 ? LowerCase(ItemText(AudioCodecItems, c.AudioCodec)) : String();
  String videoCodec = c.VideoCodec > 0 ? LowerCase(ItemText(VideoCodecItems, c.VideoCodec)) : String();

  // Brought within what the audio encoder takes once it is known (below).
  const String audioBitRate = NumberOr(c.AudioBitRate, "320");
  const size_t audioBitRateAt = o.size();
  Append(o, "-b:a " + audioBitRate + "k");
  String muxer;  // the -f of the presets
  Append(o,
         "-b:v " + DiscVideoBitRate(ItemText(FormatItems, c.Format), NumberOr(c.VideoBitRate, "1500")) + "k");
  if (c.AudioVolumeOn) Append(o, "-vol " + NumberOr(c.AudioVolume, "256"));
  if (c.AspectRatio > 0) Append(o, "-aspect " + ItemText(AspectRatioItems, c.AspectRatio));
  if (ClipHolds(c, s)) Append(o, "-t " + SecondsText(s.EndTime - s.StartTime));

  // Format presets.
  String ending = "." + LowerCase(ItemText(FormatItems, c.Format));
  if (ending == ".flv" || ending == ".swf") {
    if (sampleRate != "11025" && sampleRate != "22050" && sampleRate != "44100") sampleRate = "44100";
  } else if (ending == ".ogg") {
    audioCodec = "libvorbis";
    videoCodec = "libtheora";
  } else if (ending == ".psp") {
    Append(o, "-f psp");
    muxer = "psp";
    audioCodec = AacPick(Env);
    videoCodec = "mpeg4";
    frameSize = "320x240";
    sampleRate = "24000";
    frameRate = "15000/1001";
    ending = "_psp.mp4";
  } else if (ending == ".ipod") {
    audioCodec = AacPick(Env);
    videoCodec = "mpeg4";
    frameSize = "320x240";
    if (frameRate.empty()) frameRate = "15000/1001";
    ending = "_ipod.mp4";
  } else if (ending == ".rm10" || ending == ".rm20") {
    videoCodec = ending == ".rm10" ? "rv10" : "rv20";
    ending = "_" + videoCodec + ".rm";
  } else if (ending == ".webm") {
    Append(o, "-f webm");
    muxer = "webm";
    audioCodec = "libvorbis";
    videoCodec = "libvpx";
  } else if (ending == ".wmv") {
    audioCodec = "wmav2";
    videoCodec = "wmv2";
  } else if (ending == ".mkv") {
    videoCodec = "libx264";
  } else if (ending == ".wma") {
    Append(o, "-vn");
    audioCodec = "wmav2";
  } else if (ending == ".3gp") {
    Append(o, "-b:a 12.2k");
    channels = "1";
    sampleRate = "8000";
    frameSize = "128x96";
    // The container's own default audio encoder is not built here.
    if (audioCodec.empty()) audioCodec = AacPick(Env);
  } else if (Contains(".vcd.svcd.dvd", ending)) {
    const String kind = ending == ".vcd" ? "vcd" : ending == ".svcd" ? "svcd" : "dvd";
    if (c.Norm == 0) c.Norm = 1;
    Append(o, "-target " + String(c.Norm == 2 ? "ntsc-" : "pal-") + kind);
  }

  if (audioCodec == "mp3") audioCodec = "libmp3lame";
  BendSound(s, Env, ending, muxer, channels, sampleRate, audioCodec, audioBitRate, audioBitRateAt, o);

  if (!channels.empty()) Append(o, "-ac " + channels);
  if (!sampleRate.empty()) Append(o, "-ar " + sampleRate);
  if (!frameRate.empty()) Append(o, "-r " + frameRate);

  if (!audioCodec.empty()) Append(o, "-c:a " + audioCodec);
  if (audioCodec == "aac") Append(o, "-astrict experimental");

  if (videoCodec == "xvid") videoCodec = "libxvid";
  if (videoCodec == "x264") videoCodec = "libx264";
  const bool divx = videoCodec == "divx";
  String videoTag;
  if (divx) {
    videoCodec = "mpeg4";
    videoTag = "DIVX";
  }
  if (hasVideo && !TakesNoPicture(c)) BendPicture(Env, ending, muxer, videoCodec, videoTag);
  if (!videoCodec.empty()) Append(o, "-c:v " + videoCodec);
  if (!videoTag.empty()) Append(o, "-tag:v " + videoTag);
  if (divx && videoCodec == "mpeg4") {
    Append(o, "-vstrict unofficial");
    if (frameRate.empty()) Append(o, "-r 15000/1001");
  }
  // The MPEG-1 encoder codes 10 and 15 pictures a second, rates an MPEG-1
  // stream's header has no standard entry for, at its unofficial strictness
  // only; the disc format keeps the standard (its encoder refuses them).
  if (ending == ".m1v" && (videoCodec.empty() || videoCodec == "mpeg1video") &&
      (frameRate == "10" || frameRate == "15"))
    Append(o, "-vstrict unofficial");

  // The filter chain. Sizes that the crop, the pad or the scale produce stay
  // even, and on the encoder's alignment where it demands one.
  std::vector<String> chain;
  if (hasVideo) {
    const int t = EditInt(c.CropTop), b = EditInt(c.CropBottom), l = EditInt(c.CropLeft),
              r = EditInt(c.CropRight);
    const bool cropping = c.Crop && (t > 0 || b > 0 || l > 0 || r > 0);
    int w = s.VideoWidth, h = s.VideoHeight;
    if (cropping) {
      w = EvenDown(w - l - r);
      h = EvenDown(h - t - b);
      chain.push_back(Format("crop=%d:%d:%d:%d", {w, h, l, t}));
    }
    const int pt = EvenPad(EditInt(c.PadTop)), pb = EvenPad(EditInt(c.PadBottom));
    const int pl = EvenPad(EditInt(c.PadLeft)), pr = EvenPad(EditInt(c.PadRight));
    if (c.Pad && (pt > 0 || pb > 0 || pl > 0 || pr > 0)) {
      w = EvenUp(w + pl + pr);
      h = EvenUp(h + pt + pb);
      chain.push_back(Format("pad=%d:%d:%d:%d:blue", {w, h, pl, pt}));
    }
    TFrameSize target = frameSize.empty() ? TFrameSize{w, h} : ParseFrameSize(frameSize);
    const int align = SizeAlignment(videoCodec);
    if (!target.Empty() && (target.Width % align != 0 || target.Height % align != 0)) {
      target = {std::max(align, AlignDown(target.Width, align)),
                std::max(align, AlignDown(target.Height, align))};
      frameSize = IntToStr(target.Width) + "x" + IntToStr(target.Height);
    }
    if (!frameSize.empty()) chain.push_back("scale=" + StringReplace(frameSize, "x", ":", false));
  }
  if (c.VertFlip) chain.push_back("vflip");
  if (c.HoriFlip) chain.push_back("hflip");
  if (c.Deinterlace) chain.push_back("yadif");
  if (c.Negate) chain.push_back("negate");
  if (c.RotateOn) {
    int angle = 45;
    if (!TryStrToInt(Trim(c.Rotate), angle)) angle = 45;
    chain.push_back("rotate=" + FloatToStrPoint(angle / 180.0 * std::numbers::pi));
  }
  if (c.Brightness || c.Saturation || c.Hue) {
    String parts;
    if (c.Brightness) parts += ":b=" + FloatToStrPoint(c.BrightnessPosition / 10.0);
    if (c.Saturation) parts += ":s=" + FloatToStrPoint(c.SaturationPosition / 10.0);
    if (c.Hue) parts += ":H=" + FloatToStrPoint(c.HuePosition / 100.0 * std::numbers::pi);
    chain.push_back("hue=" + parts.substr(1));
  }
  String graph;
  for (const String& item : chain) graph += (graph.empty() ? "" : ",") + item;
  if (c.WaterMark) {
    const String movie = "movie=" + FilterGraphFileName(Env.WaterMarkFile) + " [watermark]";
    const String overlay = "[watermark] overlay=main_w-overlay_w-10:10 [out]";
    graph = graph.empty() ? movie + "; [in] " + overlay
                          : movie + "; [in] " + graph + " [main]; [main] " + overlay;
  }
  if (!graph.empty()) Append(o, "-vf \"" + QuoteForSplitter(graph) + "\"");

  if (videoCodec == "libx264" && Env.ProcessorCount > 1)
    Append(o, "-threads " + IntToStr(Env.ProcessorCount));
  Append(o, "-sn");
  if (c.AudioHook) {
    if (audioCodec == "libvo_aacenc")
      Append(o, "-sample_fmt s16");
    else if (SameText(ItemText(FormatItems, c.Format), "MP3") || audioCodec == "libmp3lame")
      Append(o, "-sample_fmt s16p");
  }
  if (Contains(".vcd.svcd.dvd", ending))
    ending = "_" + LowerCase(ItemText(NormItems, c.Norm)) + "_" + ending.substr(1) + ".mpg";

  // The output name: never one that exists (unless overwriting is chosen) and
  // never one another row already holds.
  String base;
  if (c.OutPath == Env.SameAsInput) {
    base = s.FileName;
  } else {
    base = IncludeTrailingPathDelimiter(c.OutPath) + ExtractFileName(s.FileName);
  }
  const size_t slash = base.rfind('/');
  const size_t dot = base.rfind('.');
  if (dot != String::npos && (slash == String::npos || dot > slash)) base.resize(dot);
  const auto taken = [&](const String& Name) {
    return (Env.NameHeld && Env.NameHeld(Name)) || (!c.Overwrite && Env.FileExists && Env.FileExists(Name));
  };
  // A name that the file system takes (NAME_MAX bytes), numbered ones
  // included: a long input name is shortened, never cutting a character.
  const size_t stemAt = slash == String::npos ? 0 : slash + 1;
  constexpr size_t NumberRoom = 5;  // "_(new)" numbered up to "_(new_9999)"
  if (base.size() - stemAt + 6 + ending.size() > NAME_MAX) {
    size_t cut = stemAt + NAME_MAX - NumberRoom - 6 - ending.size();
    while (cut > stemAt && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  // The numbering is the engine's own, which it also follows where another
  // program's conversion holds the name chosen here.
  const String first = base + "_(new)" + ending;
  Options.FileName = first;
  for (int n = 1; taken(Options.FileName); ++n) Options.FileName = TOutputTarget::NumberedName(first, n);
}
