/*
 * Drives a frame preview from a decoder: it turns track bar positions into times, decodes and
 * shows the matching picture, and records start and end marks from the time shown. SetDecoder sets
 * the duration and step count, shows a first picture and then rescales the bar. Later moves go
 * through TrackBarChange, which steps or seeks and hands the picture to ShowCurrentFrame. The rest
 * are free functions that fit a picture into an area, filter typed keys, and test by a real file
 * creation whether a folder takes output, wording the warning if it does not.
 */
#include "app/OptionFrmPreview.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "app/ConverterText.h"
#include "app/Locale.h"
#include "platform/os/Files.h"
#include "platform/os/System.h"

int64_t TDecoderPreview::Duration() {
  const int64_t d = FDecoder.FileStreamInfo().Duration;
  // Folds every negative duration into the one value the preview core tests for as unknown.
  return d < 0 ? AV_NOPTS_VALUE : d;
}

namespace {

// Round half to even, as the dialog's arithmetic rounds.
int64_t RoundEven(double v) {
  // Relies on the default floating-point rounding mode: 2.5 gives 2 and 3.5 gives 4.
  return int64_t(std::nearbyint(v));
}

}  // namespace

TPreviewCore::TPreviewCore() {
  ClearFrameView(true);
}

int64_t TPreviewCore::PositionTime(int Position) const {
  if (FDisplay.Max <= 0) return 0;
  // Position 25 of Max 100 in an 8,000,000 microsecond file gives 2,000,000.
  return RoundEven(double(Position) / FDisplay.Max * double(FDuration));
}

void TPreviewCore::ClearFrameView(bool AResetCutClip) {
  FCurrentPTS = 0;
  FDisplay.PTSText = FormatTimeStamp(0);
  FBitmap.SetSize(0, 0);
  FDisplay.TrackEnabled = false;
  FDisplay.Position = 0;
  UpdateTrackBarScale();
  if (AResetCutClip) {
    FDuration = 0;
    FFrames = 0;
    FFirstPTS = NoMark;
    FStartTime = NoMark;
    FEndTime = AV_NOPTS_VALUE;
    FDisplay.SelStart = FDisplay.SelEnd = 0;
    FDisplay.CutClipEnabled = FDisplay.CutClipChecked = false;
    FDisplay.StartText = FDisplay.EndText = "N/A";
  }
}

void TPreviewCore::SetDecoder(IPreviewDecoder* Decoder) {
  if (!Decoder) {
    FDecoder = nullptr;
    return;
  }
  const String name = Decoder->FileName();
  const int64_t duration = Decoder->Duration();
  const int64_t start = Decoder->StartTime();
  const bool same = FDecoder && name == FFileName && duration == FFileDuration && start == FFileStart;
  if (!same) ClearFrameView(true);
  FDecoder = Decoder;
  FFileName = name;
  FFileDuration = duration;
  FFileStart = start;
  FDisplay.FileInfo = Decoder->FileInfoText();
  FVideoStreamIndex = Decoder->PictureStreamIndex();
  FAudioStreamIndex = Decoder->FirstAudioStreamIndex();
  FCover = Decoder->VideoStreamCount() > 0 && Decoder->PictureIsCover();
  // An image sequence has no timeline to move along.
  FDisplay.TrackEnabled = duration != AV_NOPTS_VALUE && Decoder->FormatName() != "image2";
  if (duration != AV_NOPTS_VALUE) FDuration = duration;
  const AVRational rate = Decoder->VideoFrameRate();
  if (Decoder->VideoStreamCount() <= 0 || FCover || rate.den < 1) {
    // Without a usable picture rate the bar gets ten steps a second, so a 60 s sound file has 600.
    if (duration != AV_NOPTS_VALUE) FFrames = RoundEven(double(duration) / 1000000 * 10);
  } else {
    const double fps = double(rate.num) / rate.den;
    const int64_t scaled = Decoder->VideoDurationScaled();
    // The picture stream's own length is preferred, as it can differ from the file's; 10 s at
    // 30000/1001 gives 300 steps.
    if (scaled > 0)
      FFrames = RoundEven(double(scaled) / 1000000 * fps);
    else if (duration != AV_NOPTS_VALUE)
      FFrames = RoundEven(double(duration) / 1000000 * fps);
  }
  // The first picture places Position against the old Max, so the rescale has to follow to carry
  // it over to the new one.
  if (Decoder->VideoStreamCount() > 0) DecodeAndShowNextFrame();
  UpdateTrackBarScale();
}

void TPreviewCore::UpdateTrackBarScale() {
  const bool enabled = FDisplay.TrackEnabled;
  // Taken before Max changes, so the slider keeps its relative place: 50 of 100 becomes 150 of
  // 300.
  const double fraction = FDisplay.Max > 0 ? double(FDisplay.Position) / FDisplay.Max : 0;
  // Counted in 64 bits (a 90 kHz rate over hours passes 2^31); the track bar takes what an int holds.
  if (FFrames > 0) FDisplay.Max = int(std::min<int64_t>(FFrames, std::numeric_limits<int>::max()));
  const int max = FDisplay.Max;
  FDisplay.Frequency = max > 10 ? max / 10 : 1;
  FDisplay.PageSize = max < 10 ? 2 : max < 100 ? 5 : max / 20;
  FDisplay.Position = int(RoundEven(max * fraction));
  FLastPosition = FDisplay.Position;
  FDisplay.TrackEnabled = enabled;
  FDisplay.SliderVisible = enabled;
}

void TPreviewCore::DecodeAndShowNextFrame() {
  if (FDecoder && FDecoder->Decode()) ShowCurrentFrame();
}

void TPreviewCore::ShowCurrentFrame() {
  // A picture at no time (a cover) is shown where the preview stands: it moves
  // neither the time shown nor the clip's first time.
  const int64_t pts = FDecoder->PicturePTS();
  if (pts != AV_NOPTS_VALUE && !FCover) {
    FCurrentPTS = pts;
    // Set once per file; later pictures leave it until the clip data is reset.
    if (FFirstPTS == NoMark) FFirstPTS = FCurrentPTS;
    FDisplay.PTSText = FormatTimeStamp(FCurrentPTS);
    // During a user's move the slider stays where it was put instead of jumping to the picture's
    // exact time.
    if (!FChanging && FDuration > 0) {
      const int64_t at = RoundEven(double(FDisplay.Max) * double(FCurrentPTS) / double(FDuration));
      FDisplay.Position = int(std::min<int64_t>(FDisplay.Max, at));
    }
  }
  // Copied through a local bitmap, so a failed copy leaves the previous picture on show.
  TBitmap picture;
  if (FDecoder->CopyToBitmap(&picture)) FBitmap.Assign(&picture);
}

void TPreviewCore::TrackBarChange(int Position) {
  if (!FDecoder) return;
  // With sound alone or a cover there is nothing to decode, so the time follows directly from the
  // position.
  if (FDecoder->VideoStreamCount() <= 0 || FCover) {
    FDisplay.Position = Position;
    FCurrentPTS = PositionTime(Position);
    FDisplay.PTSText = FormatTimeStamp(FCurrentPTS);
    return;
  }
  if (FChanging || !FDisplay.TrackEnabled || Position == FLastPosition) return;
  FChanging = true;
  FDisplay.Position = Position;
  // Runs on every way out, including a failed seek. FLastPosition must change only at the end,
  // because the step tests below compare against the old value.
  struct TDone {
    TPreviewCore& Core;
    int Position;
    ~TDone() {
      Core.FLastPosition = Position;
      Core.FChanging = false;
    }
  } done{*this, Position};
  const int64_t target = PositionTime(Position);
  // A move of one step decodes the neighbouring picture and needs no seek; larger moves seek,
  // trying looser flags only when the stricter call fails.
  if (Position == FLastPosition + 1) {
    if (FDecoder->Decode()) ShowCurrentFrame();
  } else if (Position == FLastPosition - 1) {
    if (FDecoder->DecodePreviousFrame()) ShowCurrentFrame();
  } else if (FDecoder->Seek(target, {}) || FDecoder->Seek(target, {sfBackward}) ||
             FDecoder->Seek(target, {sfAny})) {
    // A seek may land before the target, so pictures are decoded and dropped until one reaches it.
    // A picture without a time compares below any positive target and is passed over; if decoding
    // ends first, the old picture stays.
    while (FDecoder->Decode()) {
      if (target <= 0 || FDecoder->PicturePTS() >= target) {
        ShowCurrentFrame();
        break;
      }
    }
  }
}

void TPreviewCore::UpdateCutClip() {
  // The unset start is the largest int64 and the unset end the smallest, so this holds only once
  // both marks are set and in order. Setting either mark also overrides the user's own tick.
  const bool clip = FStartTime < FEndTime;
  FDisplay.CutClipEnabled = clip;
  FDisplay.CutClipChecked = clip;
}

void TPreviewCore::SetStartMark() {
  FDisplay.SelStart = FDisplay.Position;
  FDisplay.StartText = FormatTimeStamp(FCurrentPTS);
  FStartTime = FCurrentPTS;
  UpdateCutClip();
}

void TPreviewCore::SetEndMark() {
  FDisplay.SelEnd = FDisplay.Position;
  FDisplay.EndText = FormatTimeStamp(FCurrentPTS);
  FEndTime = FCurrentPTS;
  UpdateCutClip();
}

void TPreviewCore::NextFrame() {
  DecodeAndShowNextFrame();
}

TRect FittedRect(int SW, int SH, int DW, int DH) {
  if (SW <= 0 || SH <= 0 || DW <= 0 || DH <= 0) return TRect();
  const double a = double(SW) / DW;
  const double b = double(SH) / DH;
  // The larger ratio decides which side fills the area. 1920 x 1080 in 400 x 400 gives 4.8 against
  // 2.7, so the width fills, the height becomes 225, and the 87.5 band rounds to 88 at top and
  // bottom.
  if (a >= b) {
    const int c = int(RoundEven((DH - SH / a) / 2));
    return TRect(0, c, DW, DH - c);
  }
  const int c = int(RoundEven((DW - SW / b) / 2));
  return TRect(c, 0, DW - c, DH);
}

bool IsNumericKey(char32_t Key) {
  const bool control = Key < 0x20 || (Key >= 0x7F && Key < 0xA0);
  return control || (Key >= U'0' && Key <= U'9');
}

int FolderFileError(const String& Folder) {
  String probe = IncludeTrailingPathDelimiter(Folder) + ".tarnwick-probe-XXXXXX";
  // mkstemp replaces the X's in place, so probe then holds the real name that unlink needs.
  const int fd = mkstemp(probe.data());
  // errno is read before any other call can overwrite it.
  if (fd < 0) return errno;
  close(fd);
  unlink(probe.c_str());
  return 0;
}

TOutputFolderProblem OutputFolderProblem(const String& Folder, int* Error) {
  if (Error) *Error = 0;
  if (GetDriveType(Folder) == DRIVE_CDROM) return ofpOptical;
  if (!DirectoryExists(Folder)) return ofpNone;
  TMountInfo mount;
  // A read-only mount is reported without a probe, so *Error stays 0 here.
  if (FindMount(Folder, mount) && mount.ReadOnly) return ofpUnwritable;
  const int error = FolderFileError(Folder);
  if (Error) *Error = error;
  switch (error) {
    case 0:
      return ofpNone;
    // The folder's own refusal: its permissions, its mount, or a file
    // system that takes no new names there.
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOENT:
    case ENOTDIR:
      return ofpUnwritable;
    // Anything else is not the folder's doing (the program's open files,
    // a full disk ...) and is named as it is.
    default:
      return ofpNoFile;
  }
}

String OutputFolderWarning(const String& Folder, TOutputFolderProblem Problem, int Error, const String& OpticalText) {
  switch (Problem) {
    case ofpNone:
      break;
    case ofpOptical:
      return OpticalText;
    case ofpUnwritable:
      return Format(Tlocalestrings.Folder_not_writable, {Folder});
    case ofpNoFile: {
      String cause = std::strerror(Error);
      rlimit limit{};
      // EMFILE is the process's own limit on open files, so the soft limit is added to the message
      // when it is a finite number.
      if (Error == EMFILE && getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        cause += Format(Tlocalestrings.Open_files_limit, {int64_t(limit.rlim_cur)});
      return Format(Tlocalestrings.Folder_takes_no_file, {Folder, cause});
    }
  }
  return String();
}
