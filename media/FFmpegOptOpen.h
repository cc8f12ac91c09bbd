#pragma once
// Opening the files of a conversion task: its inputs with their streams, its
// output with the output streams, maps, metadata, chapters, attachments and
// programs, and join mode (several inputs written one after the other into
// one output).
//
// The routines are services of the option model and take the task first.
// Conventions: an int result is 0 or more on success, or negative with the
// task's FLastErrMsg set; "fatal" failures raise FFmpegException through
// Task.FatalError. Everything runs in the thread that adds the task's files,
// never while the task converts.
//
// The output file is never created, emptied or replaced here: the muxer
// context is prepared, and OpenOutputIO opens the file when the task starts
// writing (right before the header is written). An existing file therefore
// stays as it was when the output is discarded or the task ends before it
// writes anything.
// Design: docs/media-engine.md §3, §4, §8.

#include <sys/stat.h>

#include "media/FFmpegOpt.h"

// ---------------------------------------------------------------------------
// Cuts

// Turns a file's -t or -to (o->RecordingTime, o->StopTime) into the cut's
// length from Start, where the file's -ss puts it: -t wins over -to (with a
// warning), and a length whose end lies past half the time range is none
// (the cut runs to the end). A -to at or before Start is refused, naming both
// times and the file. Leaves the length in o->RecordingTime and
// o->StopTime unset; 0, or a negative code with FLastErrMsg set.
int ResolveCutLength(TCustomFFmpegOpt& Task, TOptionsContext* o, int64_t Start, bool Input, const String& FileName);

// ---------------------------------------------------------------------------
// Inputs

// Parses the input's option and presets texts into o (a context prepared by
// InitOptionsContext), opens AFileName and registers one TInputFile and its
// TInputStreams. Result: the new file's index. The caller releases o
// afterwards (UninitOptionsContext).
int OpenInputFile(TCustomFFmpegOpt& Task, TOptionsContext* o, const String& AOptions, const String& AFileName,
                  const String& APresets);
// The same with the options already parsed into o.
int OpenInputFileParsed(TCustomFFmpegOpt& Task, TOptionsContext* o, const String& AFileName);
// Creates the input stream records of an opened input (fatal on failure; the
// records made so far are taken back again).
void AddInputStreams(TCustomFFmpegOpt& Task, TOptionsContext* o, AVFormatContext* ic);

class TStreamIO;
// Opens Choices.FileName as a demuxer with Choices' format and forced
// decoders, reading through Bridge when given (custom I/O); FormatOpts keeps
// the options no one took. With Descriptor (a local file the caller opened
// and checked) the demuxer reads the file open there, whatever the name
// names by now; the context keeps the name. 0 with Opened set, or a library
// code with FLastErrMsg set.
int OpenDemuxer(TCustomFFmpegOpt& Task, const TInputReopen& Choices, TStreamIO* Bridge, TAVDict& FormatOpts,
                UniqueInputFormat& Opened, int Descriptor = -1);
// Opens Path for reading (close-on-exec) when it names a regular file: the
// descriptor, with State describing the file opened (not the one the name
// may name by then). -1 otherwise: errno set when Path could not be looked
// at or opened; errno 0 when it names something else, left unopened, with
// State describing that.
int OpenRegularFile(const String& Path, struct stat& State);
// Probes the streams of an opened input. A failure that found no stream at
// all gives its code (with FLastErrMsg set); one that found some is logged
// and the streams found are kept (0).
int ProbeInputStreams(TCustomFFmpegOpt& Task, AVFormatContext* ic, const AVDictionary* CodecOpts,
                      const String& FileName);
// "-ss": seeks an opened input to Timestamp (AV_TIME_BASE, the file's own
// start included), a little before it when B-frames reorder the pictures.
// A failure is a warning (false): the input is read from its start.
[[nodiscard]] bool SeekInputStart(TCustomFFmpegOpt& Task, AVFormatContext* ic, int64_t Timestamp,
                                  const String& FileName);
// Once the task's streams are chosen: an input sought for "-ss" by an index
// that lands after the cut's start for a sound or picture stream the task
// takes (an index of pictures, in a file whose sound starts before them) is
// sought again by that stream, or read from its start.
void SeekBeforeUsedStreams(TCustomFFmpegOpt& Task, TInputFile& f);
// Whether the file's packets tell the pictures' presentation times, or the
// library gives them by reading on to the next picture that is no B-picture
// (AVFMT_FLAG_GENPTS), which is right where no B-picture is a reference. An
// AVI of H.264 or HEVC tells each picture's decoding time only, and its
// B-pictures may be references shown after later ones: that reading on
// would give every picture the next one's decoding time, so its key picture,
// which starts a group shown after it, is shown in its decoding turn. An AVI
// of MPEG-1, MPEG-2 or MPEG-4 part 2 pictures gets its times from the library.
bool TellsPresentationTimes(const AVFormatContext* ic);
// Whether every picture's packet of the file tells its presentation time:
// an MP4's or a QuickTime file's (its composition offset, else its decoding
// time). The library's reading on gives such a file nothing, and costs each
// packet a round trip through the library's packet list.
bool TellsEveryPresentationTime(const AVFormatContext* ic);
// Whether a decoder of the file's pictures gets the times it shows them at:
// false for an AVI, whose pictures with B-pictures then take them as copies
// do (above), else the decoder shows them its delay late.
bool TellsDecodedTimes(const AVFormatContext* ic);
// How many packets a look at an input's packets from a place it was sought
// to reads at most, for the cut's set-up.
inline constexpr int ReadBound = 4096;
// Whether the times of the file, one whose times may jump as it plays, jump
// (TJumpSearch, FFmpegOptInputJumps.cpp), judged by the first picture stream
// the task takes, else the first sound stream. A local file only (opened
// again for the look, and checked to be the file the task opened).
bool TimesJump(TCustomFFmpegOpt& Task, TInputFile& f);
// Sets every input's time line (TInputFile::SetTimeline) from the task's
// timestamp options as they now stand. -copyts given with an output reaches
// the task after its inputs were opened: each output's open, before it reads
// an input's time line (its complex graphs' trims, its chapters), and the
// task's set-up, before any packet is read, call this.
void SetInputTimelines(TCustomFFmpegOpt& Task);

// Waiting inputs. A task that waits in a queue needs of a local input file
// only what its set-up reads (streams, programs, chapters, metadata), and a
// queue of thousands of files must not hold a descriptor and the demuxer's
// buffers for each. SetInputAside replaces the opened demuxer of input
// FileIndex by its summary (IsInputSummary) and closes the file; inputs that
// cannot be opened again as they were (pipes, devices, streams, other
// protocols) stay open. ReopenInputFiles, when the task runs, opens every
// input set aside again with the choices of its first open and the probing
// settings the first probe had (the probe event is not raised again),
// refuses a file that changed or no longer has the streams summarised (0,
// or a negative code with FLastErrMsg set; AVERROR_EXIT when the task was
// stopped before or while they opened), and puts the demuxer in place of
// the summary, which stays (in TInputFile::summary) for whoever inspects it.
void SetInputAside(TCustomFFmpegOpt& Task, int FileIndex);
int ReopenInputFiles(TCustomFFmpegOpt& Task);
// Waiting outputs: the encoder contexts of output FileIndex keep their
// fields without their codec's private state, which opening the encoder
// makes again with the stream's encoder options.
void SetOutputAside(TCustomFFmpegOpt& Task, int FileIndex);
// Writes the stream's extradata to AFileName (or its "filename" tag).
void DumpAttachment(TCustomFFmpegOpt& Task, AVStream* st, const String& AFileName);
// True when AFileName may be written ("-y"/"-n"; never asks).
bool CheckFileOverwrite(TCustomFFmpegOpt& Task, const String& AFileName);

// Looks at the codec options that no stream of a file took (Taken: the
// streams' own option dictionaries). One that is not a decoding option for
// an input (encoding option for an output) sets FLastErrMsg and gives -22;
// the others are warned about.
int CheckUnusedCodecOptions(TCustomFFmpegOpt& Task, const AVDictionary* CodecOpts,
                            const std::vector<const AVDictionary*>& Taken, bool Output, int FileIndex,
                            const String& FileName);

// The "tag" option's text: a number (0x prefix accepted), or else the first
// four bytes, first byte lowest; a shorter text is padded with zero bytes.
uint32_t ParseCodecTag(const char* Text);

// ---------------------------------------------------------------------------
// Output streams. o is the options context of the output being opened, oc
// its muxer context, Source the global index of the feeding input stream or -1.

// KeepCover: Source is a cover picture that the automatic choice keeps as
// the output's cover: it stays the picture it is, copied where the container
// takes its codec as a cover, else made a PNG, one picture, with none of the
// video's filters or size. An encoder named for the video applies to it only
// where it makes a cover ("copy" included).
TOutputStream* NewOutputStream(TCustomFFmpegOpt& Task, TOptionsContext* o, AVFormatContext* oc,
                               AVMediaType Type, int Source, bool KeepCover = false);
TOutputStream* NewVideoStream(TCustomFFmpegOpt& Task, TOptionsContext* o, AVFormatContext* oc, int Source,
                              bool KeepCover = false);
// The cover picture Source as an attached file of the output (Matroska's
// "cover.jpg" or "cover.png"); nothing for a cover of another codec.
void NewCoverAttachment(TCustomFFmpegOpt& Task, TOptionsContext* o, AVFormatContext* oc, int Source);
TOutputStream* NewAudioStream(TCustomFFmpegOpt& Task, TOptionsContext* o, AVFormatContext* oc, int Source);
TOutputStream* NewSubtitleStream(TCustomFFmpegOpt& Task, TOptionsContext* o, AVFormatContext* oc, int Source);
TOutputStream* NewDataStream(TCustomFFmpegOpt& Task, TOptionsContext* o, AVFormatContext* oc, int Source);
TOutputStream* NewUnknownStream(TCustomFFmpegOpt& Task, TOptionsContext* o, AVFormatContext* oc, int Source);
TOutputStream* NewAttachmentStream(TCustomFFmpegOpt& Task, TOptionsContext* o, AVFormatContext* oc,
                                   int Source);
void ChooseEncoder(TCustomFFmpegOpt& Task, TOptionsContext* o, AVFormatContext* oc, TOutputStream* ost);
// The stream's filter description ("null"/"anull" when none was given).
String GetOutputStreamFilters(TCustomFFmpegOpt& Task, TOptionsContext* o, AVFormatContext* oc,
                              TOutputStream* ost);
void CheckStreamCopyFilters(TCustomFFmpegOpt& Task, TOptionsContext* o, AVFormatContext* oc,
                            TOutputStream* ost, AVMediaType Type);
// 64 comma-separated coefficients into Dest (fatal on a short list).
void ParseMatrixCoeffs(TCustomFFmpegOpt& Task, uint16_t* Dest, const char* Text);
// The wider pixel-format lists of the MJPEG and LJPEG encoders under
// unofficial strictness; Default for every other codec.
const AVPixelFormat* UnofficialPixelFormats(AVCodecID CodecId, const AVPixelFormat* Default);
// Releases every output stream of the task (join copies share what segment 0 owns).
void FreeOutputStreams(TCustomFFmpegOpt& Task);
// Releases the output streams from index From on; graph outputs fed to them
// are unbound.
void RemoveOutputStreams(TCustomFFmpegOpt& Task, size_t From);

// ---------------------------------------------------------------------------
// Outputs

// Parses the output's option and presets texts into o and prepares the
// output AFileName: muxer context, output streams, metadata, chapters,
// programs, complex graphs, and with AJoin and several inputs the join
// segments. Result: the new output file's index. The file itself is opened
// by OpenOutputIO.
int OpenOutputFile(TCustomFFmpegOpt& Task, TOptionsContext* o, const String& AOptions, bool AJoin,
                   const String& AFileName, const String& APresets);
// The same with the options already parsed into o.
int OpenOutputFileParsed(TCustomFFmpegOpt& Task, TOptionsContext* o, bool AJoin, const String& AFileName);
// Opens (creates or replaces) the output file of Task.Foutput_files[Index]
// for writing, unless its format does its own I/O or it is open already.
// Called when the task starts writing, before the header; 0 or a library
// code with FLastErrMsg set (AVERROR_EXIT, with FStoppedOpening, when the
// task was stopped while a FIFO waited for its reader).
int OpenOutputIO(TCustomFFmpegOpt& Task, int Index);
// Logs what the output's target has to say and follows the name it took
// (the output's FileName, the task's OutputRenamed).
void ReportOutputTarget(TCustomFFmpegOpt& Task, int Index);
// Creates the output stream fed by a complex graph's output pad.
void InitOutputFilter(TCustomFFmpegOpt& Task, TOutputFilter* ofilter, TOptionsContext* o,
                      AVFormatContext* oc);
// InitComplexFilterGraph for every graph / ConfigureFilterGraph for every
// graph not configured yet; the first negative code, else 0.
int InitComplexFilters(TCustomFFmpegOpt& Task);
int ConfigureComplexFilters(TCustomFFmpegOpt& Task);
// Copies the chapters of ifile that fall into ofile's window; 0 or -12.
int CopyChapters(TInputFile* ifile, TOutputFile* ofile, bool copy_metadata);

// The automatic choice among the input streams [First, Last) of the task:
// the global input-stream index for the type, or -1. Video: largest picture,
// streams whose packets were read during probing first, attached pictures
// (covers) last, where the output takes one (StreamChoice.h), or only those
// when the muxer stores covers as "APIC". Audio: most
// channels, likewise. Subtitle and data follow the muxer's default codec.
int SelectVideoStream(TCustomFFmpegOpt& Task, AVFormatContext* oc, int First, int Last);
int SelectAudioStream(TCustomFFmpegOpt& Task, AVFormatContext* oc, int First, int Last);
int SelectSubtitleStream(TCustomFFmpegOpt& Task, TOptionsContext* o, AVFormatContext* oc, int First,
                         int Last);
int SelectDataStream(TCustomFFmpegOpt& Task, AVFormatContext* oc, int First, int Last);

// ---------------------------------------------------------------------------
// Join mode

// Builds a join segment for every input after the first; 0, or -1 with the
// whole output undone.
int SetupJoin(TCustomFFmpegOpt& Task, TOptionsContext* o);
// Builds segment k; the new output file record's index, or -1.
int JoinInput(TCustomFFmpegOpt& Task, TOptionsContext* o, int k);
// The active output-stream range [From, To] of join segment JoinFileIndex
// (all streams without join mode).
void ActiveOutputRange(const TCustomFFmpegOpt& Task, int JoinFileIndex, int& From, int& To);
