/*
 * Holds every user-interface text in one macro list and generates the record of strings from it,
 * so a text is declared in a single place. Each language supplies a function that writes its texts
 * into the one global record, and registers it in a table. Selecting a language by its position in
 * that table runs the function, after which windows copy the new texts from the record.
 * Registration therefore comes first, then selection, then display. Code that reads the record
 * before a selection finds empty strings, not the English ones, because the list itself assigns
 * nothing.
 */
#pragma once
// The user-interface texts of every window, the registered languages and the
// choice between them.

#include <cstdint>
#include <vector>

#include "platform/rtl/SysUtils.h"

// Every text, in the catalogue's order: the field and its English text.
#define TARNWICK_LOCALE_STRINGS(X)                                              \
  X(Title, "Tarnwick")                                                          \
  X(mnuAdd_Caption, "Add")                                                      \
  X(mnuRemove_Caption, "Remove")                                                \
  X(mnuClear_Caption, "Clear")                                                  \
  X(mnuPlay_Caption, "Play")                                                    \
  X(mnuOpenFolder_Caption, "Open Folder")                                       \
  X(Column_0_Input, "Input")                                                    \
  X(Column_1_TotalTime, "Total Time")                                           \
  X(Column_2_FileSize, "File Size")                                             \
  X(Column_3_Output, "Output")                                                  \
  X(Column_4_Progress, "Progress")                                              \
  X(Column_5_FPS, "FPS")                                                        \
  X(Column_6_CurrentTime, "Current Time")                                       \
  X(Column_7_FileSize, "File Size")                                             \
  X(MChangeLangage, "Change Langage")                                           \
  X(GrpOption_Caption, "Options")                                               \
  X(grpLogLevel_Caption, "Log Level")                                           \
  X(LabelTasksCount_Caption, "Task count")                                      \
  X(chkPreview_Caption, "Preview")                                              \
  X(btnAdd_Caption, "Add")                                                      \
  X(btnRemove_Caption, "Remove")                                                \
  X(btnClear_Caption, "Clear")                                                  \
  X(btnStart_Caption, "Start")                                                  \
  X(btnStop_Caption, "Stop")                                                    \
  X(btnPause_Caption, "Pause")                                                  \
  X(btnResume_Caption, "Resume")                                                \
  X(btnExit_Caption, "Exit")                                                    \
  X(File_load_error, "File load error")                                         \
  X(File_open_error, "File open error")                                         \
  X(Cannot_do_convert_error, "Cannot do convert")                               \
  X(File_has_been_added_to_convert_list, "File has been added to convert list") \
  X(SHookFrameNumber, "Video Convert - Frame Number: %d")                       \
  X(SHookTimeStamp, "Video Convert - Time Stamp: %d")                           \
  X(SHookTextImage, "Video Convert")                                            \
  X(SHookReverseVertical, "Reverse Picture Vertically")                         \
  X(SHookReverseHorizontal, "Reverse Picture Horizontally")                     \
  X(lAllTasksFinished, "All Tasks Finished ")                                   \
  X(lFileConverted, "File Converted")                                           \
  X(_Site, "Website")                                                           \
  X(_Fermer, "Close")                                                           \
  X(_Aide, "About")                                                             \
  X(AutoLocale, "(Auto-select)")                                                \
  X(_LienMonSite, "https://tarnwick.example.org/")                              \
  X(frmOption_Caption, "Output Options")                                        \
  X(grpAVFileInfo_Caption, "Source Media File Info")                            \
  X(grpFormats_Caption, "Output Formats")                                       \
  X(grpNorm_Caption, "Norm(VCD/SVCD/DVD)")                                      \
  X(grpAudioChannels_Caption, "Audio Channel")                                  \
  X(grpAudioSampleRate_Caption, "Audio Sample Rate (Hz)")                       \
  X(grpAudioVolume_Caption, "Audio Volume")                                     \
  X(grpFrameSize_Caption, "Video Frame Size")                                   \
  X(grpFrameRate_Caption, "Video Frame Rate (FPS)")                             \
  X(grpAspectRatio_Caption, "Aspect Ratio")                                     \
  X(grpBitRate_Caption, "Bit Rate (Kbps)")                                      \
  X(grpPadCrop_Caption, "Crop and Pad")                                         \
  X(grpCutClip_Caption, "Cut a piece clip (seconds)")                           \
  X(btnStartTime_Caption, "Set Start")                                          \
  X(btnEndTime_Caption, "Set End")                                              \
  X(btnNextFrame_Caption, "Next Frame")                                         \
  X(chkCutClip_Caption, "Cut Clip")                                             \
  X(grpAudioCodec_Caption, "Audio Encoder")                                     \
  X(grpVideoCodec_Caption, "Video Encoder")                                     \
  X(grpHook_Caption, "Hook")                                                    \
  X(grpVideoFilter_Caption, "Video Filter")                                     \
  X(lblOutPath_Caption, "Output Folder")                                        \
  X(btnCancel_Caption, "Cancel")                                                \
  X(btnOk_Caption, "Ok")                                                        \
  X(chkOverwrite_Caption, "Overwrite Existing File")                            \
  X(chkHue_Caption, "Hue")                                                      \
  X(chkSaturation_Caption, "Saturation")                                        \
  X(chkBrightness_Caption, "Brightness")                                        \
  X(chkNegate_Caption, "Negate")                                                \
  X(chkHoriFlip_Caption, "Horizontally Flip")                                   \
  X(chkVertFlip_Caption, "Vertically Flip")                                     \
  X(chkWaterMark_Caption, "WaterMark (image overlay)")                          \
  X(chkDeinterlace_Caption, "Deinterlace")                                      \
  X(chkRotate_Caption, "Rotate")                                                \
  X(chkCrop_Caption, "Crop")                                                    \
  X(chkPad_Caption, "Pad")                                                      \
  X(chkAudioVolume_Caption, "Adjust Volume")                                    \
  X(lblTop_Caption, "Top")                                                      \
  X(lblBottom_Caption, "Bottom")                                                \
  X(lblLeft_Caption, "Left")                                                    \
  X(lblRight_Caption, "Right")                                                  \
  X(SSameAsInput, "<same as input>")                                            \
  X(SViewActual, "Click to view current picture in actual size")                \
  X(Invalid_key, "Invalid key")                                                 \
  X(Select_Output_Folder, "Select Output Folder")                               \
  X(Open_Watermark_Image, "Open Watermark Image")                               \
  X(CDROM1, "Input folder is located in CD-ROM, please select output folder.")  \
  X(CDROM2, "Output folder cannot be located in CD-ROM.")                      \
  /* The program's own texts, after the catalogue's 91. */                      \
  X(Drop_busy_options, "Files cannot be added while the options of another file are open.") \
  X(Drop_busy_tasks, "Files cannot be added while the tasks run.")             \
  X(Drop_finished_list, "Files cannot be added to a finished list: clear it first.") \
  X(Drop_not_taken, "%s is not added: only video and audio files are converted.") \
  X(Fifo_not_taken, "%s is not added: it is a FIFO, whose data can be read only once, and a file is read once to show it and again to convert it.") \
  X(Cannot_open, "Cannot open")                                                 \
  X(Row_failed, "Failed")                                                       \
  X(Row_nothing_converted, "Nothing converted")                                 \
  X(Row_stopped, "Stopped")                                                     \
  X(Row_stopped_at, "Stopped at %s")                                            \
  X(Not_whole_number, "%s: \"%s\" is not a whole number.")                     \
  X(Out_of_range, "%s: %s is outside the range %d to %d.")                     \
  X(Crop_width_error, "Crop left and right: %d + %d pixels leave nothing of a picture %d pixels wide.") \
  X(Crop_height_error, "Crop top and bottom: %d + %d pixels leave nothing of a picture %d pixels high.") \
  X(Pad_width_error, "Pad left and right: %d + %d pixels make a picture %d pixels wide; the output takes at most %d.") \
  X(Pad_height_error, "Pad top and bottom: %d + %d pixels make a picture %d pixels high; the output takes at most %d.") \
  X(Folder_not_writable, "The folder \"%s\" cannot be written. Please select another output folder.") \
  X(Folder_takes_no_file, "No file can be made in the folder \"%s\": %s.")   \
  X(Open_files_limit, " (this program may have %d files open at once)")     \
  X(Audio_bit_rate_bent, "Audio bit rate: the encoder %s does not take %s kbit/s for %d channel(s) at %d Hz; %s kbit/s is used.") \
  X(Audio_sample_rate_bent, "Audio sample rate: the encoder %s in the container %s does not take %d Hz; %d Hz is used.") \
  X(Audio_codec_bent, "Audio codec: the container %s does not take the encoder %s; %s is used.") \
  X(Audio_not_taken, "Audio: the container %s takes neither the encoder %s nor its own near %d Hz: %s") \
  X(Video_codec_bent, "Video codec: the container %s does not take the encoder %s; %s is used.") \
  X(Video_tag_bent, "Video codec: the container %s does not take the encoder %s under the tag %s; its own tag for it is used.") \
  X(Video_not_taken, "Video: the container %s takes neither the encoder %s nor its own: %s") \
  X(Half_size_unknown, "Half - Size: the picture's size is not known, the size stays unchanged.") \
  X(Field_VideoBitRate, "Video bit rate")                                       \
  X(Field_AudioBitRate, "Audio bit rate")                                       \
  X(Field_AudioVolume, "Volume")                                                \
  X(Field_Rotate, "Rotation angle")                                             \
  X(Field_CropTop, "Crop top")                                                  \
  X(Field_CropBottom, "Crop bottom")                                            \
  X(Field_CropLeft, "Crop left")                                                \
  X(Field_CropRight, "Crop right")                                              \
  X(Field_PadTop, "Pad top")                                                    \
  X(Field_PadBottom, "Pad bottom")                                              \
  X(Field_PadLeft, "Pad left")                                                  \
  X(Field_PadRight, "Pad right")

// One String for each entry of the list, in the list's order. A new entry becomes a field here
// without further edits, but each language function still has to give it a text. Two entries may
// share a text, as Column_2_FileSize and Column_7_FileSize do, but not a name, which would declare
// the same field twice. As all the fields have one type, the compiler cannot notice two texts
// swapped in a positional initialiser. Texts holding %s or %d are patterns for Format: a
// translation must keep the placeholders matching the arguments in number, kind and order, or
// formatting fails or shows the wrong value.
struct TLocaleStringRecord {
// Turns an entry into a declaration: X(Title, "Tarnwick") becomes String Title; and the English
// text is dropped. The semicolon belongs in this macro because the entries are separated by spaces
// alone. Another expansion of the list can use both arguments, for example to assign each English
// text to its field. The helper is undefined right after use, so its name does not leak into the
// files that include this header.
#define TARNWICK_LOCALE_FIELD(Name, English) String Name;
  // The helper's name is passed without arguments; the list then applies it to one entry after
  // another. The helper has to be defined at this point, otherwise its name stays unexpanded and
  // the struct does not compile.
  TARNWICK_LOCALE_STRINGS(TARNWICK_LOCALE_FIELD)
#undef TARNWICK_LOCALE_FIELD
};

// The texts of the selected language.
extern TLocaleStringRecord Tlocalestrings;

using proc = void (*)();

// One row of the language table. RegisterLocale fills it with a positional braced list, so the
// order of these members has to stay in step with that call. A row has no number of its own: its
// position in the table is the index that SelectLocale takes.
struct TLocale {
  // Not used to find a language, and not checked for duplicates: two rows may carry the same name
  // and are still told apart by their index.
  String Name;
  // Takes no arguments and returns nothing, so its whole effect is on the global record.
  // SelectLocale does not empty the record beforehand: a field this function leaves out keeps the
  // text of the previously selected language, or stays empty at the first selection. With a null
  // pointer SelectLocale returns early, and the current texts, title and windows stay as they are.
  proc Func = nullptr;  // fills Tlocalestrings
  // Compared with PrimaryLangID of the user's locale when the index is -1. The primary part leaves
  // out the region: US English, 0x0409, has the primary id 0x09, and so does British English,
  // 0x0809. A full id stored here would not match. The first matching row wins, so of two rows
  // with the same id the later one can be reached only by its index.
  int LangID = 0;       // primary language id
  // Stored with the row; SelectLocale chooses without looking at it.
  uint8_t Charset = 0;
};

// Appends a row and does nothing else: no text changes until SelectLocale runs. The order of the
// calls matters, since it sets the indexes and makes the first language the fallback for users
// whose own language is absent. Registering the same language twice gives two rows. Growing the
// table can move its rows, so a reference to a row must not be held across this call.
void RegisterLocale(const String& Name, proc Func, int LangID, uint8_t Charset);
// Returns the live table, not a copy, so later registrations and ClearLocales show through the
// reference. Positions in it are what SelectLocale expects: with three languages 0 to 2 pick a
// row, -1 asks for the user's own, and 3 or -2 changes nothing. With an empty table -1 changes
// nothing either, as the fallback index 0 is already outside it.
const std::vector<TLocale>& Locales();
// Empties the language table and the texts (start-up and tests).
void ClearLocales();
// Selects the language at Index, or the user's own language with -1 (the
// first registered one when none matches); an index outside the table does
// nothing. Fills the texts, the application's title and re-localises forms.
void SelectLocale(int Index);

// A forward declaration is enough for a pointer parameter and spares users of this header the
// control headers. A caller that passes a derived combo box needs that class's full definition,
// because the conversion to the base pointer depends on it.
class TCustomComboBox;
// Replaces the text of item Index and keeps the selection; an index outside
// the items changes nothing.
void SetComboItemKeepIndex(TCustomComboBox* Combo, int Index, const String& Text);
