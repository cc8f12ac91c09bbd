/*
 * Binds the options dialog's controls and events by name and passes the user's choices to the
 * option builders. RegisterHandlers ties event names to methods, FormCreate fills the lists, and
 * DoLocalize replaces the texts. Preview events change FPreview first, and ShowPreview then copies
 * its state back into the controls, with FMirroring holding off the change handlers meanwhile. On
 * OK, FormCloseQuery checks the choices and the output folder before the dialog may close, and
 * FormClose then repairs blank numbers. BuildInputOptions and BuildOutputOptions read the controls
 * afresh through ReadChoices and join them with the facts from SourceFacts.
 */
#include "app/OptionFrm.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/ConverterText.h"
#include "app/Locale.h"
#include "platform/os/Files.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/RangeControls.h"
#include "platform/vcl/StdCtrls.h"

// Written when the watermark chooser succeeds, and handed to the builder by BuildOutputOptions
// through its environment.
String WaterMarkFile;

namespace {

// The preview's empty colour (sky blue).
constexpr TColor SkyBlue = TColor(0xF0CAA6);

// The numeric edits, their defaults and the check box each belongs to.
struct TNumericEdit {
  const char* Edit;
  const char* Default;
  // Null where the number stands on its own, as the two bit rates do; FormClose tests for this
  // before unchecking anything.
  const char* CheckBox;
};
constexpr TNumericEdit NumericEdits[] = {
    {"edtAudioVolume", "256", "chkAudioVolume"}, {"edtVideoBitRate", "1500", nullptr},
    {"edtAudioBitRate", "320", nullptr},         {"edtRotate", "45", "chkRotate"},
    {"edtCropTop", "0", "chkCrop"},              {"edtCropBottom", "0", "chkCrop"},
    {"edtCropLeft", "0", "chkCrop"},             {"edtCropRight", "0", "chkCrop"},
    {"edtPadTop", "0", "chkPad"},                {"edtPadBottom", "0", "chkPad"},
    {"edtPadLeft", "0", "chkPad"},               {"edtPadRight", "0", "chkPad"},
};

// Which controls each check box enables.
struct TCheckBoxControls {
  const char* CheckBox;
  std::vector<const char*> Controls;
};
// CheckBoxClick walks this table. chkWaterMark has no entry because its click opens a chooser
// instead of enabling controls.
const TCheckBoxControls CheckBoxControls[] = {
    {"chkAudioVolume", {"edtAudioVolume"}},
    {"chkCrop", {"edtCropTop", "edtCropBottom", "edtCropLeft", "edtCropRight"}},
    {"chkPad", {"edtPadTop", "edtPadBottom", "edtPadLeft", "edtPadRight"}},
    {"chkRotate", {"edtRotate"}},
    {"chkBrightness", {"trbBrightness", "btnBrightness"}},
    {"chkSaturation", {"trbSaturation", "btnSaturation"}},
    {"chkHue", {"trbHue", "btnHue"}},
};

// The array is taken by reference so that N is deduced from the table itself; a table can grow
// without a count to keep in step. Clearing first keeps a second call from doubling the items.
template <size_t N>
void FillItems(TStrings* Items, const char* const (&Texts)[N]) {
  Items->Clear();
  for (const char* t : Texts) Items->Add(t);
}

// Encodes one code point as UTF-8 for the message in NumKeyPress. The lead byte carries the
// highest bits and each following byte six more.
String KeyText(char32_t Key) {
  std::u32string one(1, Key);
  String out;
  for (char32_t c : one) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      // For example U+00E9 gives 0xC0 | 3 = 0xC3 and then 0x80 | 0x29 = 0xA9.
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // For example U+20AC gives 0xE2, 0x82, 0xAC: the top four bits are 2, the middle six are 2
      // and the last six are 0x2C.
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace


TfrmOption::TfrmOption(TComponent* AOwner) : TFormlocal(AOwner, "TfrmOption") {
  // English text that serves until DoLocalize replaces it; FormCreate writes it into the output
  // edit.
  FSSameAsInput = "<same as input>";
  RegisterHandlers();
}

TfrmOption::~TfrmOption() = default;

// The names registered here are the link between the form's events and the methods, so a renamed
// event needs its string changed too. Several check boxes share CheckBoxClick and three buttons
// share ResetClick; those methods tell their senders apart by component name.
void TfrmOption::RegisterHandlers() {
  THandlerRegistry& h = Handlers();
  const auto notify = [&](const char* Name, void (TfrmOption::*Method)(TObject*)) {
    // The method pointer is captured by value because the stored event outlives this call and the
    // parameter with it.
    h.Register(Name, TNotifyEvent([this, Method](TObject* s) { (this->*Method)(s); }));
  };
  notify("FormCreate", &TfrmOption::FormCreate);
  notify("FormShow", &TfrmOption::FormShow);
  notify("Image1Click", &TfrmOption::Image1Click);
  notify("TrackBar1Change", &TfrmOption::TrackBar1Change);
  notify("btnStartTimeClick", &TfrmOption::btnStartTimeClick);
  notify("btnEndTimeClick", &TfrmOption::btnEndTimeClick);
  notify("btnNextFrameClick", &TfrmOption::btnNextFrameClick);
  notify("btnOutPathClick", &TfrmOption::btnOutPathClick);
  notify("BtnChooseWaterMarkClick", &TfrmOption::BtnChooseWaterMarkClick);
  notify("chkCutClipClick", &TfrmOption::chkCutClipClick);
  for (const char* name : {"chkAudioVolumeClick", "chkCropClick", "chkPadClick", "chkRotateClick",
                           "chkBrightnessClick", "chkSaturationClick", "chkHueClick", "chkWaterMarkClick"})
    notify(name, &TfrmOption::CheckBoxClick);
  for (const char* name : {"btnBrightnessClick", "btnSaturationClick", "btnHueClick"})
    notify(name, &TfrmOption::ResetClick);
  h.Register("FormClose", TCloseEvent([this](TObject* s, TCloseAction& a) { FormClose(s, a); }));
  h.Register("FormCloseQuery", TCloseQueryEvent([this](TObject* s, bool& c) { FormCloseQuery(s, c); }));
  h.Register("NumKeyPress", TKeyPressEvent([this](TObject* s, char32_t& k) { NumKeyPress(s, k); }));
  h.Register("mmoAVFileInfoMouseMove",
             TMouseMoveEvent([this](TObject* s, TShiftState sh, int x, int y) { mmoAVFileInfoMouseMove(s, sh, x, y); }));
}

// ---------------------------------------------------------------------------
// Life cycle

void TfrmOption::FormCreate(TObject*) {
  // The lists are filled before an index is set below, since an index selects among the items
  // already there. The frame size gets its items here but its first selection only in FormShow.
  FillItems(Named<TRadioGroup>("grpFormats").Items(), FormatItems);
  FillItems(Named<TRadioGroup>("grpNorm").Items(), NormItems);
  FillItems(Named<TRadioGroup>("grpAudioChannels").Items(), AudioChannelItems);
  FillItems(Named<TRadioGroup>("grpAudioSampleRate").Items(), AudioSampleRateItems);
  FillItems(Named<TComboBox>("cboFrameSize").Items(), FrameSizeItems);
  FillItems(Named<TRadioGroup>("grpFrameRate").Items(), FrameRateItems);
  FillItems(Named<TRadioGroup>("grpAspectRatio").Items(), AspectRatioItems);
  FillItems(Named<TRadioGroup>("grpAudioCodec").Items(), AudioCodecItems);
  FillItems(Named<TRadioGroup>("grpVideoCodec").Items(), VideoCodecItems);
  // A default-constructed TOptionChoices supplies the starting indexes, so the dialog opens on the
  // same defaults the structure itself declares.
  const TOptionChoices defaults;
  Named<TRadioGroup>("grpFormats").SetItemIndex(defaults.Format);
  Named<TRadioGroup>("grpNorm").SetItemIndex(defaults.Norm);
  Named<TRadioGroup>("grpAudioChannels").SetItemIndex(defaults.AudioChannels);
  Named<TRadioGroup>("grpAudioSampleRate").SetItemIndex(defaults.AudioSampleRate);
  Named<TRadioGroup>("grpFrameRate").SetItemIndex(defaults.FrameRate);
  Named<TRadioGroup>("grpAspectRatio").SetItemIndex(defaults.AspectRatio);
  Named<TRadioGroup>("grpAudioCodec").SetItemIndex(defaults.AudioCodec);
  Named<TRadioGroup>("grpVideoCodec").SetItemIndex(defaults.VideoCodec);
  TImage& image = Named<TImage>("Image1");
  image.Hint = "Click to view current picture in actual size";
  image.SetShowHint(true);
  Named<TEdit>("edtOutPath").SetTextValue(FSSameAsInput);
  ClearFrameView(true);
  FirstShow = true;
}

void TfrmOption::DoLocalize() {
  TFormlocal::DoLocalize();
  const TLocaleStringRecord& t = Tlocalestrings;
  SetCaption(t.frmOption_Caption);
  const std::pair<const char*, const String*> captions[] = {
      {"grpAVFileInfo", &t.grpAVFileInfo_Caption},   {"grpFormats", &t.grpFormats_Caption},
      {"grpNorm", &t.grpNorm_Caption},               {"grpAudioChannels", &t.grpAudioChannels_Caption},
      {"grpAudioSampleRate", &t.grpAudioSampleRate_Caption}, {"grpAudioVolume", &t.grpAudioVolume_Caption},
      {"grpFrameSize", &t.grpFrameSize_Caption},     {"grpFrameRate", &t.grpFrameRate_Caption},
      {"grpAspectRatio", &t.grpAspectRatio_Caption}, {"grpBitRate", &t.grpBitRate_Caption},
      {"grpPadCrop", &t.grpPadCrop_Caption},         {"grpCutClip", &t.grpCutClip_Caption},
      {"btnStartTime", &t.btnStartTime_Caption},     {"btnEndTime", &t.btnEndTime_Caption},
      {"btnNextFrame", &t.btnNextFrame_Caption},     {"chkCutClip", &t.chkCutClip_Caption},
      {"grpAudioCodec", &t.grpAudioCodec_Caption},   {"grpVideoCodec", &t.grpVideoCodec_Caption},
      {"grpHook", &t.grpHook_Caption},               {"grpVideoFilter", &t.grpVideoFilter_Caption},
      {"lblOutPath", &t.lblOutPath_Caption},         {"btnCancel", &t.btnCancel_Caption},
      {"btnOk", &t.btnOk_Caption},                   {"chkOverwrite", &t.chkOverwrite_Caption},
      {"chkHue", &t.chkHue_Caption},                 {"chkSaturation", &t.chkSaturation_Caption},
      {"chkBrightness", &t.chkBrightness_Caption},   {"chkNegate", &t.chkNegate_Caption},
      {"chkHoriFlip", &t.chkHoriFlip_Caption},       {"chkVertFlip", &t.chkVertFlip_Caption},
      {"chkWaterMark", &t.chkWaterMark_Caption},     {"chkDeinterlace", &t.chkDeinterlace_Caption},
      {"chkRotate", &t.chkRotate_Caption},           {"chkCrop", &t.chkCrop_Caption},
      {"chkPad", &t.chkPad_Caption},                 {"chkAudioVolume", &t.chkAudioVolume_Caption},
      {"lblTop", &t.lblTop_Caption},                 {"lblBottom", &t.lblBottom_Caption},
      {"lblLeft", &t.lblLeft_Caption},               {"lblRight", &t.lblRight_Caption},
  };
  // The table holds pointers into the locale record, so each run shows the texts the record holds
  // at that moment. A control added to the form needs a row here to be translated.
  for (const auto& [name, text] : captions) Named<TControl>(name).SetCaption(*text);
  // The placeholder is stored before it is written to the edit: FormCloseQuery and btnOutPathClick
  // recognise "same as input" by comparing the edit's text with this string, so the two have to
  // change together.
  FSSameAsInput = t.SSameAsInput;
  // A language change puts the output back into the input's folder.
  if (!FCharge) Named<TEdit>("edtOutPath").SetTextValue(FSSameAsInput);
  Named<TImage>("Image1").Hint = t.SViewActual;
}

void TfrmOption::FormShow(TObject*) {
  // Only the first showing selects the first frame size; later ones keep what the user chose for
  // the file before.
  if (FirstShow) {
    FirstShow = false;
    Named<TComboBox>("cboFrameSize").SetItemIndex(0);
  }
  TRadioGroup& formats = Named<TRadioGroup>("grpFormats");
  const int i = formats.ItemIndex();
  // Focus goes to the selected format's button. The tests cover a group that cannot take focus and
  // an index of -1, which means nothing is selected.
  if (formats.CanFocus() && i >= 0 && i < formats.ButtonCount()) formats.Buttons(i)->SetFocus();
}

void TfrmOption::FormClose(TObject*, TCloseAction&) {
  // Blank edits get their defaults back and their check box unchecked, so
  // that the next file starts from numbers the builder can use.
  for (const TNumericEdit& e : NumericEdits) {
    TEdit& edit = Named<TEdit>(e.Edit);
    // Text made of spaces counts as blank. One blank edit is enough to switch off its group:
    // clearing edtCropTop puts "0" back and unchecks chkCrop, even if the other three crop edits
    // hold numbers.
    if (!Trim(edit.Text()).empty()) continue;
    edit.SetTextValue(e.Default);
    if (e.CheckBox) Named<TCheckBox>(e.CheckBox).SetChecked(false);
  }
  if (Named<TCheckBox>("chkWaterMark").Checked() && Trim(Named<TEdit>("edtWaterMark").Text()).empty())
    Named<TCheckBox>("chkWaterMark").SetChecked(false);
}

void TfrmOption::FormCloseQuery(TObject*, bool& CanClose) {
  // Only OK is checked. Any other way of closing leaves CanClose as it came, so a user can always
  // cancel out of unusable values.
  if (ModalResult() != mrOk) return;
  // Values the builder cannot use are refused here, where the user can mend them.
  const TChoiceProblem problem = CheckChoices(ReadChoices(), SourceFacts());
  // An empty Edit means no problem was found; otherwise it names the control that receives the
  // focus after the message.
  if (!problem.Edit.empty()) {
    MessageBoxW(Handle(), problem.Message.c_str(), Application->Title().c_str(), MB_OK | MB_ICONWARNING);
    TEdit& edit = Named<TEdit>(problem.Edit.c_str());
    if (edit.CanFocus()) edit.SetFocus();
    CanClose = false;
    return;
  }
  const String out = Named<TEdit>("edtOutPath").Text();
  // The placeholder is no real path, so it is turned into the input's folder before the test. An
  // input in a folder that cannot take outputs is therefore refused here too.
  const String folder = out != FSSameAsInput ? out : InputFolder();
  if (!RefuseOutputFolder(folder, Tlocalestrings.CDROM1)) return;
  Named<TButton>("btnOutPath").SetFocus();
  CanClose = false;
}

// Both the closing check and the folder button come through here, differing only in the text for
// an optical drive. True means the folder was refused and the user already told, so callers show
// no message of their own.
bool TfrmOption::RefuseOutputFolder(const String& Folder, const String& OpticalText) {
  int error = 0;
  const TOutputFolderProblem problem = OutputFolderProblem(Folder, &error);
  if (problem == ofpNone) return false;
  const String text = OutputFolderWarning(Folder, problem, error, OpticalText);
  MessageBoxW(Handle(), text.c_str(), Application->Title().c_str(), MB_OK | MB_ICONINFORMATION);
  return true;
}

String TfrmOption::InputFolder() {
  // With no decoder attached the name is empty, and so is the folder returned.
  const String name = FPreview.Decoder() ? FPreview.Decoder()->FileName() : String();
  return ExtractFilePath(name);
}

// ---------------------------------------------------------------------------
// Preview

void TfrmOption::ClearFrameView(bool AResetCutClip) {
  FPreview.ClearFrameView(AResetCutClip);
  TBitmap* picture = Named<TImage>("Image1").Picture()->Bitmap();
  TImage& image = Named<TImage>("Image1");
  // The bitmap takes the control's size, which makes it the area that ShowPreview later fits
  // frames into.
  picture->SetSize(image.Width(), image.Height());
  picture->Canvas()->Brush()->SetColor(SkyBlue);
  if (!picture->Canvas()->FillRect(TRect(0, 0, image.Width(), image.Height()))) return;
  image.Invalidate();
  ShowPreview();
}

void TfrmOption::SetDecoder(TFFDecoder* Decoder) {
  // A null decoder is ignored and the one attached before stays in use.
  if (!Decoder) return;
  // The wrapper is rebuilt only for a different decoder. Replacing it frees the old one while
  // FPreview still holds its pointer, so the SetPreviewDecoder call below has to come before
  // anything else uses FPreview.
  if (Decoder != FDecoder) FDecoderPreview = std::make_unique<TDecoderPreview>(*Decoder);
  FDecoder = Decoder;
  SetPreviewDecoder(FDecoderPreview.get());
}

void TfrmOption::SetPreviewDecoder(IPreviewDecoder* Decoder) {
  FPreview.SetDecoder(Decoder);
  ShowPreview();
}

void TfrmOption::ShowPreview() {
  // Setting the track bar or the check box from code can raise the same events as the user's hand.
  // While this flag is set, TrackBar1Change and chkCutClipClick ignore them; without it a position
  // written here would go back to FPreview as a new seek.
  FMirroring = true;
  // Clears the flag on each way out, including the early return after a failed draw. A flag left
  // set would make the track bar and the clip box deaf to the user.
  struct TDone {
    bool& Flag;
    ~TDone() { Flag = false; }
  } done{FMirroring};
  const TPreviewDisplay& d = FPreview.Display();
  TTrackBar& bar = Named<TTrackBar>("TrackBar1");
  // Enabled changes only when it must: disabling the bar in passing would take the
  // keyboard focus (and a press in progress) from the user moving it.
  bar.SetMax(d.Max);
  bar.SetFrequency(d.Frequency);
  bar.SetPageSize(d.PageSize);
  bar.SetSelStart(d.SelStart);
  bar.SetSelEnd(d.SelEnd);
  // The position follows SetMax because a track bar keeps its position within its range: with an
  // old maximum of 100, a new position of 400 set first would stop at 100.
  bar.SetPosition(d.Position);
  bar.SetEnabled(d.TrackEnabled);
  bar.SetSliderVisible(d.SliderVisible);
  Named<TLabel>("lblPTS").SetCaption(d.PTSText);
  Named<TEdit>("edtStartTime").SetTextValue(d.StartText);
  Named<TEdit>("edtEndTime").SetTextValue(d.EndText);
  TCheckBox& clip = Named<TCheckBox>("chkCutClip");
  clip.SetEnabled(d.CutClipEnabled);
  if (clip.Checked() != d.CutClipChecked) clip.SetChecked(d.CutClipChecked);
  TMemo& info = Named<TMemo>("mmoAVFileInfo");
  // Unchanged text is not written again, as replacing it would lose the user's selection and
  // scroll position each time the frame changes.
  if (info.Text() != d.FileInfo) info.SetTextValue(d.FileInfo);
  TBitmap& shown = FPreview.Bitmap();
  // Before a frame has been decoded the bitmap is empty, and the picture keeps the plain fill from
  // ClearFrameView.
  if (shown.Width() > 0 && shown.Height() > 0) {
    TImage& image = Named<TImage>("Image1");
    TBitmap* picture = image.Picture()->Bitmap();
    if (!picture->Canvas()->StretchDraw(
            FittedRect(shown.Width(), shown.Height(), picture->Width(), picture->Height()), &shown))
      return;
    image.Invalidate();
  }
}

void TfrmOption::TrackBar1Change(TObject*) {
  if (FMirroring) return;
  // FPreview takes the requested position and ShowPreview writes back the one it settled on, along
  // with the time text and the frame.
  FPreview.TrackBarChange(Named<TTrackBar>("TrackBar1").Position());
  ShowPreview();
}

void TfrmOption::btnStartTimeClick(TObject*) {
  FPreview.SetStartMark();
  ShowPreview();
}

void TfrmOption::btnEndTimeClick(TObject*) {
  FPreview.SetEndMark();
  ShowPreview();
}

void TfrmOption::btnNextFrameClick(TObject*) {
  FPreview.NextFrame();
  ShowPreview();
}

void TfrmOption::chkCutClipClick(TObject*) {
  // No ShowPreview is needed, since the box already shows the state being stored.
  if (!FMirroring) FPreview.SetCutClipChecked(Named<TCheckBox>("chkCutClip").Checked());
}

TViewerPlace PlaceFrameViewer(int PictureWidth, int PictureHeight, int FrameWidth, int FrameHeight,
                              const RECT& WorkArea) {
  // The room is what the work area leaves for the client area once the window's frame is taken
  // off. The floor of 1 keeps the scale above zero and the clamps below valid in a tiny work area.
  const int roomW = std::max(1, int(WorkArea.right - WorkArea.left) - FrameWidth);
  const int roomH = std::max(1, int(WorkArea.bottom - WorkArea.top) - FrameHeight);
  TViewerPlace p;
  p.ClientWidth = PictureWidth;
  p.ClientHeight = PictureHeight;
  if (PictureWidth > roomW || PictureHeight > roomH) {
    // The tighter direction decides. A 1920x1080 picture with a 16x39 frame in a 1920x1040 work
    // area has room for 1904x1001, so the scale is 1001/1080 and the client area becomes
    // 1780x1001. Both picture sizes must be above zero, which Image1Click ensures.
    const double scale = std::min(double(roomW) / PictureWidth, double(roomH) / PictureHeight);
    // Rounding can bring the short side of a very long, thin picture to 0, so each side is held
    // between 1 and its room.
    p.ClientWidth = std::clamp(int(std::lround(PictureWidth * scale)), 1, roomW);
    p.ClientHeight = std::clamp(int(std::lround(PictureHeight * scale)), 1, roomH);
  }
  // The work area's own origin is added because a task bar at the left or top moves it away from
  // 0. In the example above, Left is (1920 - 1780 - 16) / 2 = 62 and Top is 0.
  p.Left = WorkArea.left + (int(WorkArea.right - WorkArea.left) - p.ClientWidth - FrameWidth) / 2;
  p.Top = WorkArea.top + (int(WorkArea.bottom - WorkArea.top) - p.ClientHeight - FrameHeight) / 2;
  return p;
}

void TfrmOption::Image1Click(TObject*) {
  TBitmap& shown = FPreview.Bitmap();
  if (shown.Width() <= 0 || shown.Height() <= 0) return;
  // On the heap and owned by the dialog: a signal's end inside its modal loop frees it with its owner
  // and never comes back to this frame.
  const std::unique_ptr<TForm> owned(new TForm(this));
  TForm& viewer = *owned;
  viewer.SetBorderStyle(bsSingle);
  viewer.SetBorderIcons({biSystemMenu});
  viewer.SetPosition(poDesigned);
  viewer.SetCaption(Format("%dx%d @ %s", {shown.Width(), shown.Height(), FormatTimeStamp(FPreview.CurrentPTS())}));
  // The window is first given the picture's actual size so that its outer size less its client
  // size yields the frame's share, which PlaceFrameViewer needs.
  viewer.SetClientWidth(shown.Width());
  viewer.SetClientHeight(shown.Height());
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const TViewerPlace place = PlaceFrameViewer(shown.Width(), shown.Height(), viewer.Width() - viewer.ClientWidth(),
                                              viewer.Height() - viewer.ClientHeight(), work);
  viewer.SetClientWidth(place.ClientWidth);
  viewer.SetClientHeight(place.ClientHeight);
  viewer.SetBounds(place.Left, place.Top, viewer.Width(), viewer.Height());
  // The viewer owns the image and the button below, so they are freed with it and need no delete.
  // The click handler may hold the viewer by reference for the same reason.
  auto* image = new TImage(&viewer);
  image->SetParent(&viewer);
  image->SetBounds(0, 0, place.ClientWidth, place.ClientHeight);
  image->SetStretch(true);
  image->SetProportional(true);
  image->Picture()->Bitmap()->Assign(&shown);
  image->OnClick = [&viewer](TObject*) { viewer.Close(); };
  // Enter and Escape close the window.
  auto* close = new TButton(&viewer);
  close->SetParent(&viewer);
  // With no size the button is not seen, yet it still answers the keys as the default and cancel
  // button.
  close->SetBounds(0, 0, 0, 0);
  close->SetDefault(true);
  close->SetCancel(true);
  close->SetModalResult(mrCancel);
  viewer.ShowModal();
}

// ---------------------------------------------------------------------------
// Edits, check boxes and choosers

void TfrmOption::NumKeyPress(TObject*, char32_t& Key) {
  if (IsNumericKey(Key)) return;
  // The text is built before Key is zeroed, which is what drops the character from the edit; the
  // other order would name the wrong key.
  const String text = Tlocalestrings.Invalid_key + ": " + KeyText(Key);
  Key = 0;
  MessageBoxW(Handle(), text.c_str(), Application->Title().c_str(), MB_OK | MB_ICONWARNING);
}

void TfrmOption::CheckBoxClick(TObject* Sender) {
  auto* box = dynamic_cast<TCheckBox*>(Sender);
  if (!box) return;
  // The chooser opens only when the box has just been checked and no picture is named yet; a name
  // already in the edit is simply used again.
  if (box->GetName() == "chkWaterMark") {
    if (box->Checked() && Trim(Named<TEdit>("edtWaterMark").Text()).empty()) BtnChooseWaterMarkClick(box);
    return;
  }
  for (const TCheckBoxControls& c : CheckBoxControls) {
    if (box->GetName() != c.CheckBox) continue;
    for (const char* control : c.Controls) Named<TControl>(control).SetEnabled(box->Checked());
  }
}

void TfrmOption::ResetClick(TObject* Sender) {
  auto* button = dynamic_cast<TComponent*>(Sender);
  if (!button) return;
  // The buttons are told apart by component name, so a button renamed in the form would no longer
  // reset its bar.
  if (button->GetName() == "btnBrightness") Named<TTrackBar>("trbBrightness").SetPosition(0);
  if (button->GetName() == "btnSaturation") Named<TTrackBar>("trbSaturation").SetPosition(10);
  if (button->GetName() == "btnHue") Named<TTrackBar>("trbHue").SetPosition(0);
}

void TfrmOption::BtnChooseWaterMarkClick(TObject*) {
  TEdit& edit = Named<TEdit>("edtWaterMark");
  TCheckBox& box = Named<TCheckBox>("chkWaterMark");
  const String current = Trim(edit.Text());
  // The chooser starts in the folder of the current picture, or in FMesImg when none is named.
  const String initial = current.empty() ? FMesImg : ExtractFilePath(current);
  String chosen;
  // The box changes below without opening a second chooser.
  const TNotifyEvent onClick = box.OnClick;
  box.OnClick = nullptr;
  // The destructor puts the click handler back on each way out, even if the chooser throws;
  // otherwise the box would stop responding for the rest of the run.
  struct TRestore {
    TCheckBox& Box;
    TNotifyEvent OnClick;
    ~TRestore() { Box.OnClick = OnClick; }
  } restore{box, onClick};
  // A chooser that was not provided counts as a cancelled one. Cancelling unchecks the box but
  // leaves the name in the edit.
  if (ChooseWatermark && ChooseWatermark(initial, chosen)) {
    edit.SetTextValue(chosen);
    WaterMarkFile = chosen;
    box.SetChecked(true);
  } else {
    box.SetChecked(false);
  }
}

void TfrmOption::btnOutPathClick(TObject*) {
  TEdit& out = Named<TEdit>("edtOutPath");
  String folder = IncludeTrailingPathDelimiter(out.Text() != FSSameAsInput ? out.Text() : InputFolder());
  // The folder goes in as the starting point and comes back as the choice. Cancelling, or a
  // refusal on the next line, leaves the edit untouched.
  if (!ChooseFolder || !ChooseFolder(Tlocalestrings.Select_Output_Folder, folder)) return;
  if (RefuseOutputFolder(folder, Tlocalestrings.CDROM2)) return;
  out.SetTextValue(IncludeTrailingPathDelimiter(folder));
}

void TfrmOption::mmoAVFileInfoMouseMove(TObject*, TShiftState, int, int) {
  TMemo& memo = Named<TMemo>("mmoAVFileInfo");
  // The hint is refreshed as the mouse moves, so it matches the file now described.
  memo.Hint = memo.Text();
}

// ---------------------------------------------------------------------------
// Option text

TOptionChoices TfrmOption::ReadChoices() {
  // Edit texts are taken as typed, without conversion or checks; CheckChoices judges them in
  // FormCloseQuery. A radio group or combo box with nothing selected yields -1.
  TOptionChoices c;
  c.Format = Named<TRadioGroup>("grpFormats").ItemIndex();
  c.Norm = Named<TRadioGroup>("grpNorm").ItemIndex();
  c.AudioChannels = Named<TRadioGroup>("grpAudioChannels").ItemIndex();
  c.AudioSampleRate = Named<TRadioGroup>("grpAudioSampleRate").ItemIndex();
  c.FrameSize = Named<TComboBox>("cboFrameSize").ItemIndex();
  c.FrameRate = Named<TRadioGroup>("grpFrameRate").ItemIndex();
  c.AspectRatio = Named<TRadioGroup>("grpAspectRatio").ItemIndex();
  c.AudioCodec = Named<TRadioGroup>("grpAudioCodec").ItemIndex();
  c.VideoCodec = Named<TRadioGroup>("grpVideoCodec").ItemIndex();
  const auto text = [&](const char* Name) { return Named<TEdit>(Name).Text(); };
  const auto checked = [&](const char* Name) { return Named<TCheckBox>(Name).Checked(); };
  c.AudioBitRate = text("edtAudioBitRate");
  c.VideoBitRate = text("edtVideoBitRate");
  c.AudioVolume = text("edtAudioVolume");
  c.Rotate = text("edtRotate");
  c.CropTop = text("edtCropTop");
  c.CropBottom = text("edtCropBottom");
  c.CropLeft = text("edtCropLeft");
  c.CropRight = text("edtCropRight");
  c.PadTop = text("edtPadTop");
  c.PadBottom = text("edtPadBottom");
  c.PadLeft = text("edtPadLeft");
  c.PadRight = text("edtPadRight");
  c.OutPath = text("edtOutPath");
  c.AudioVolumeOn = checked("chkAudioVolume");
  // Enabled and checked are passed on separately, because a disabled box can still be checked.
  c.CutClipEnabled = Named<TCheckBox>("chkCutClip").Enabled();
  c.CutClip = checked("chkCutClip");
  c.Crop = checked("chkCrop");
  c.Pad = checked("chkPad");
  c.VertFlip = checked("chkVertFlip");
  c.HoriFlip = checked("chkHoriFlip");
  c.Deinterlace = checked("chkDeinterlace");
  c.Negate = checked("chkNegate");
  c.RotateOn = checked("chkRotate");
  c.Brightness = checked("chkBrightness");
  c.Saturation = checked("chkSaturation");
  c.Hue = checked("chkHue");
  c.BrightnessPosition = Named<TTrackBar>("trbBrightness").Position();
  c.SaturationPosition = Named<TTrackBar>("trbSaturation").Position();
  c.HuePosition = Named<TTrackBar>("trbHue").Position();
  c.WaterMark = checked("chkWaterMark");
  c.Overwrite = checked("chkOverwrite");
  c.AudioHook = checked("chkAudioHook");
  c.VideoInputHook = checked("chkVideoInputHook");
  c.VideoOutputHook = checked("chkVideoOutputHook");
  return c;
}

void ReadSoundFacts(TCustomDecoder& Decoder, TSourceFacts& Facts) {
  // The dialog offers no choice of stream: the conversion takes the engine's.
  const int index = Decoder.ConvertedAudioStreamIndex();
  // Without a sound stream the facts keep the values they came with.
  if (index < 0) return;
  const TAudioStreamInfo sound = Decoder.GetAudioStreamInfos(index);
  // Negative values are raised to 0, so readers of the facts never meet a negative channel count
  // or rate.
  Facts.AudioChannels = std::max(0, sound.Channels);
  Facts.AudioSampleRate = std::max(0, sound.SampleRate);
}

void ReadPictureFacts(TCustomDecoder& Decoder, TSourceFacts& Facts) {
  // The picture the conversion takes: a cover where the input has no other
  // (which the formats that keep covers keep as it is).
  Facts.VideoStreamIndex = Decoder.ConvertedVideoStreamIndex();
  // The index has been overwritten by now, so a negative one tells the builder there is no picture
  // to convert, and the size stays as it was.
  if (Facts.VideoStreamIndex < 0) return;
  const TVideoStreamInfo info = Decoder.GetVideoStreamInfos(Facts.VideoStreamIndex);
  Facts.VideoWidth = info.Width;
  Facts.VideoHeight = info.Height;
}

TSourceFacts ReadSourceFacts(const TPreviewCore& Preview, TFFDecoder* Decoder) {
  TSourceFacts s;
  if (IPreviewDecoder* d = Preview.Decoder()) s.FileName = d->FileName();
  // The preview's stream serves first as a test: only when it has a picture does ReadPictureFacts
  // replace this index with the stream the conversion takes, which may be another one.
  s.VideoStreamIndex = Preview.VideoStreamIndex();
  if (Decoder) {
    s.ForceFormat = Decoder->ForceFormat();
    if (s.VideoStreamIndex >= 0) ReadPictureFacts(*Decoder, s);
    s.FrameWidth = Decoder->FrameInfo().Width;
    s.FrameHeight = Decoder->FrameInfo().Height;
    ReadSoundFacts(*Decoder, s);
  }
  // The times come from the preview and are filled in even when no inspection decoder is attached.
  s.FirstPTS = Preview.FirstPTS();
  s.StartTime = Preview.StartTime();
  s.EndTime = Preview.EndTime();
  return s;
}

TSourceFacts TfrmOption::SourceFacts() { return ReadSourceFacts(FPreview, FDecoder); }

// The leading :: calls the free function of the same name; without it the name would be looked up
// as this member.
void TfrmOption::BuildInputOptions(TInputOptions& Options) {
  ::BuildInputOptions(ReadChoices(), SourceFacts(), Options);
}

void TfrmOption::BuildOutputOptions(TOutputOptions& Options) {
  // Not const, because the builder may change the norm in it, and the changed value is shown in
  // the dialog afterwards.
  TOptionChoices choices = ReadChoices();
  TBuildEnv env = DefaultBuildEnv();
  env.SameAsInput = FSSameAsInput;
  env.WaterMarkFile = WaterMarkFile;
  // The default environment's own test stays in place unless the window that made the dialog
  // supplied one.
  if (NameHeld) env.NameHeld = NameHeld;
  env.Log = OnLog;
  ::BuildOutputOptions(choices, SourceFacts(), env, Options);
  // The disc formats may have switched the norm from "Auto" to "PAL".
  Named<TRadioGroup>("grpNorm").SetItemIndex(choices.Norm);
}
