#pragma once
// One conversion task: the option model's files, streams and graphs plus what
// makes them a job that runs on a worker thread of its own: pause, resume and
// stop from another thread, the transcode (set-up, main loop, input and output
// side, progress report, flushing, teardown), the hooks that hand pictures and
// samples to the application, and the preview.
//
// Threads: Stop, Pause, Resume, StopOrTerminate, ChangePostHooks and the
// filter commands may be called from any thread (normally the main thread);
// everything else of a running task happens on its worker. Cross-thread state
// is atomic or guarded by a named lock; filter commands travel to the worker
// through the task's command queue.
// Design: docs/media-engine.md §7, §8, §9.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "media/FFmpegOpt.h"
#include "media/FormatConverter.h"
#include "media/Previewer.h"
#include "platform/os/Threads.h"

class TLibraryErrorCapture;

// What a user may change where the encoder Codec refused the settings Enc or
// its pictures for a limit of its own ("The encoder rv10 takes pictures of at
// most 4095 blocks of 16x16 pixels, not 1920x1072 (8040 blocks): choose a
// smaller picture size"); empty where no such limit explains the refusal. The
// encoder is given apart from Enc: a context whose open failed has none any
// more.
String EncoderLimitText(const AVCodecContext& Enc, const AVCodec& Codec);
// The same for a muxer that refused a packet with the error Code.
String MuxerLimitText(const AVFormatContext& Muxer, int Code);

enum TPostHook { phPreview, phBitmap, phHBITMAP };
using TPostHooks = TSmallSet<TPostHook, uint8_t>;

struct TPostHookContext {
  std::unique_ptr<TFormatConverter> Converter;
  // Shared so that a worker painting a frame keeps the previewer alive while
  // the main thread switches the preview off.
  std::shared_ptr<TPreviewer> Previewer;
  int64_t preview_last_time = 0;
  int64_t preview_cur_time = 0;
};

using TFFAudioHookEvent = std::function<void(TObject* Sender, int64_t APTS, AVFrame* AFrame, int ASize,
                                             int ASampleRate, int AChannels, AVSampleFormat ASampleFormat)>;
using TFFVideoHookEvent = std::function<void(TObject* Sender, TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                             bool& AUpdate, bool& AStopHook)>;
using TFFFrameHookEvent = std::function<void(TObject* Sender, TAVPicture* APicture, AVPixelFormat APixFmt,
                                             int AFrameNumber, int AWidth, int AHeight, int64_t APTS)>;
using TFFPreviewBitmapEvent =
    std::function<void(TObject* Sender, TBitmap* ABitmap, int AFrameNumber, int64_t APTS)>;
using TFFProgressEvent =
    std::function<void(TObject* Sender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                       float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration, int64_t ATotalDuration)>;

class TCustomFFmpeg;

// The worker thread of one running task; the task joins and frees it.
class TConvertThread : public TThread {
 public:
  TConvertThread(TCustomFFmpeg* AOwner, TThreadPriority APriority);
  ~TConvertThread() override { TerminateAndWait(); }

 protected:
  void Execute() override;

 private:
  TCustomFFmpeg* FOwner;
};

class TCustomFFmpeg : public TCustomFFmpegOpt {
 public:
  TCustomFFmpeg();
  // Fires OnDestroy, stops and waits for a running transcode, tears down.
  ~TCustomFFmpeg() override;

  // ---- control (any thread)
  // Requests the end of the run; with AWaitForStop waits until the worker has
  // ended, serving the main thread's pending calls when called there. Never
  // waits when called from the task's own thread or from inside one of the
  // task's handlers (see THandlerScope).
  void Stop(bool AWaitForStop);
  void Pause();
  void Resume();
  // Stop for a running task; a task that never ran reports its end (through a
  // short-lived thread), with AWaitForStop only once it has been reported.
  void StopOrTerminate(bool AWaitForStop);
  // A later stop comes from the program's end, not from the user: an old
  // file the task would replace stays as it was, and what was converted is
  // kept beside it under the next free numbered name.
  void KeepOldOutputsOnStop() { FKeepOldOutputs.store(true); }

  // Runs the task once: on a new worker thread, or on the calling thread
  // (then returns after the end was reported).
  void StartConvert(bool AUseThread, TThreadPriority APriority = tpNormal);
  // The set-up; false with FLastErrMsg set.
  bool InitTranscode();
  // Undoes everything the task holds; safe to repeat.
  void Cleanup();
  // A task that is not converting gives up its outputs as freeing it would:
  // a reservation it made and never wrote to is removed. For the encoder's
  // end, which frees a task only where no frame still holds it. Safe to repeat.
  void GiveUpOutputs();

  // ---- post hooks (any thread)
  void ChangePostHooks(TPostHooks Hooks);
  TPostHooks GetPostHooks();
  void SetVideoHookBitsPixel(int Value);
  int OptVideoHookBitsPixel(TOptionsContext* o, const String& Opt, const String& Arg) override;

  // ---- filter commands (any thread): handed to the worker while the task
  // runs, run at once otherwise. True when every graph accepted the command.
  bool SendFilterCommand(const String& Target, const String& Cmd, const String& Arg, int Flags);
  bool QueueFilterCommand(const String& Target, const String& Cmd, const String& Arg, int Flags, double Pts);

  AVFormatContext* GetOutputFormatContext(int Index) const;

  // ---- state
  bool Converting() const { return FConverting.load(); }
  TThreadID ThreadID() const { return FThreadID.load(); }
  bool Finished() const { return FFinished.load(); }
  // A stop ended the run before its conversion ended.
  bool Stopped() const { return FBroken.load() && !FFinished.load(); }
  bool Terminated() const { return FTerminated.load(); }
  bool FatalException() const { return FFatalException; }
  const String& FatalMessage() const { return FFatalMessage; }
  // Why a run that went to its end without failing is no whole conversion
  // (an input cut short or not decodable, a cut that could not start where
  // asked, nothing written), or "" (then Finished tells). Read once the task
  // has ended.
  const String& WarningMessage() const { return FWarningMessage; }
  // Whether the run wrote a packet to an output: without one, no file was
  // made or replaced.
  bool WroteOutput() const { return FWroteOutput.load(); }
  int Suspended() const { return FSuspended.load(); }
  int64_t TotalPauseTime() const { return FTotalPauseTime.load(); }
  const int64_t* QpHistogram() const { return Fqp_histogram; }

  // Marks the calling thread as running a handler of Task for its lifetime.
  // A dispatcher that runs the task's events on another thread (the main
  // thread) opens one around the handler, so that a waiting Stop issued from
  // inside the handler does not wait for the worker that waits for it.
  class THandlerScope {
   public:
    explicit THandlerScope(const TCustomFFmpeg* Task);
    ~THandlerScope();
    THandlerScope(const THandlerScope&) = delete;
    THandlerScope& operator=(const THandlerScope&) = delete;
    static bool Inside(const TCustomFFmpeg* Task);

   private:
    const TCustomFFmpeg* FTask;
  };

  // ---- events (set before the task starts). Every event runs on the task's
  // worker (hooks, previews, progress and the end of a run); the end of a task
  // that never ran comes from a short-lived thread of StopOrTerminate, or from
  // the caller of StartConvert when there is no output. A dispatcher that hands
  // them on to the main thread waits there inside a THandlerScope.
  TFFAudioHookEvent OnInputAudioHook;
  TFFAudioHookEvent OnOutputAudioHook;
  TFFVideoHookEvent OnInputVideoHook;
  TFFVideoHookEvent OnOutputVideoHook;
  TFFFrameHookEvent OnInputFrameHook;
  TFFFrameHookEvent OnOutputFrameHook;
  TFFPreviewBitmapEvent FOnPreviewBitmap;
  TFFProgressEvent FOnProgress;
  TNotifyEvent FOnTerminate;
  TNotifyEvent FOnDestroy;

  // Intervals in microseconds; the encoder may change them while the worker reads them.
  std::atomic<int64_t> FReportInterval{500000};
  std::atomic<int64_t> FPreviewInterval{100000};

  // ---- codec lists (engine-wide lock): opened decoders and encoders.
  void AddCodecItem(std::vector<void*>& Head, void* Item);
  void RemoveCodecItem(std::vector<void*>& Head, void* Item);
  void FreeEncoderItems(std::vector<void*>& Head);
  void CloseDecoderItems(std::vector<void*>& Head);
  std::vector<void*> FEncoderList;  // TOutputStream*
  std::vector<void*> FDecoderList;  // TInputStream*

  // ---- transcode (worker thread); public for the tests of the steps
  int TranscodeInit();
  void Transcode();
  void TranscodeCleanup();
  // Files a muxer closes from now on wait for the task's end (EndHeld).
  void HoldMuxerCloses();
  // Failures: a negative code with FLastErrMsg set, or with Report set a code
  // (and possibly Error) that the set-up reports after the stream mapping.
  int OutputStreamParameters(TOutputStream* ost, String& Error, bool& Report);
  TInputStream* GetInputStream(const TOutputStream* ost) const;
  int InitInputStream(int Index, String& Error);
  int InitOutputStream(TOutputStream* ost, String& Error);
  void PrintStreamMapping();
  void ParseForcedKeyFrames(const String& Text, TOutputStream* ost, AVCodecContext* Enc);
  void SetEncoderId(TOutputFile* of, TOutputStream* ost);
  static int ParseDisposition(const String& Text, int& Flags);

  int ProcessInput(int FileIndex);
  // After a stop: reads the inputs that carry only sound up to where the
  // pictures read so far end, so the output's sound lasts as long as its pictures.
  void ReadSoundUpToPictures();
  int GetInputPacket(TInputFile* f, AVPacket* pkt);
  // Keeps the end of the packet just read as the file's read_end, and where
  // in the file it began.
  void NoteReadEnd(TInputFile* f, const AVPacket* pkt);
  // A joined input's packet just read, on the join's time line: moves the
  // end of what its segment gives (TInputFile::segment_end), a picture or
  // sound packet that starts before the cut's end, up to that end.
  void NoteSegmentEnd(TInputFile* f, const TInputStream* ist, const AVPacket* pkt);
  int SeekToStart(TInputFile* f);
  void ResetEAgain();
  // Decodes the packet read (a clone of it) and copies it to the outputs that
  // copy its stream; the last of them takes it, which leaves it empty.
  int ProcessInputPacket(TInputStream* ist, AVPacket* pkt, int NoEof);
  void CheckDecodeResult(TInputStream* ist, int GotOutput, const char* Word, int Result);
  int SendFilterEof(TInputStream* ist);
  // Time: the packet's own time on the input's time line (microseconds), by
  // which an output's start and end are judged. With Copied, the packet to
  // copy: a picture decoded before the output's start but shown at or after
  // it is taken when it is a key picture, or when its stream has started.
  bool CheckOutputConstraints(TInputStream* ist, TOutputStream* ost, int64_t Time,
                              const AVPacket* Copied = nullptr);
  // A copied picture stream of a cut starts at the key picture found for it
  // (TInputStream::copy_start), the last one shown at or before the cut's
  // start. A cut read from its input's start (the input could not be
  // sought) starts it at its first key picture at or after the cut's start,
  // as nothing is kept to lead up to the one before it; the task's warning
  // says so, once per input, where that loses pictures at or after the
  // cut's start. False for a packet that is not copied.
  bool CopiesAtCut(TInputStream* ist, TOutputStream* ost, const AVPacket* pkt);
  // With Take the copy takes the packet's reference (it is left empty), else it takes one of its own.
  void DoStreamCopy(TInputStream* ist, TOutputStream* ost, AVPacket* pkt, int64_t Time, bool Take);

  void WritePacket(AVFormatContext* s, AVPacket* pkt, TOutputStream* ost);
  // "<What> <output's name>: <the cause>", with what the user needs to know
  // about it (a folder moved meanwhile, a reader gone away, a stop that
  // found nobody reading). With Said, the error lines the library logged
  // while it wrote: a failure that is not the file's (nothing failed to be
  // written or stopped) is the muxer's refusal, named with those words.
  String WriteErrorText(const TOutputFile& File, const String& What, int Code,
                        const TLibraryErrorCapture* Said = nullptr) const;
  void CloseOutputStream(TOutputStream* ost);
  int CheckRecordingTime(TOutputStream* ost);
  void CloseAllOutputStreams(TOutputStream* ost, int ThisBits, int OthersBits);
  void FinishOutputStream(TOutputStream* ost);
  // The text sample a stream holds back, written: at the stream's end.
  void WriteHeldText(TOutputStream* ost);
  void DoAudioOut(AVFormatContext* s, TOutputStream* ost, AVFrame* frame);
  void DoSubtitleOut(AVFormatContext* s, TOutputStream* ost, TInputStream* ist, const AVSubtitle& Event);
  void DoVideoOut(AVFormatContext* s, TOutputStream* ost, AVFrame* NextPicture, double SyncOpts);
  void DoVideoStats(TOutputStream* ost, int FrameSize);
  int ReapFilters(bool Flush);
  // At a join's seam (AtSeam) the sound encoders are left open: the next
  // segment's sound goes on in the same encoder (QueueJoinSound).
  void FlushEncoders(bool AtSeam = false);
  // The sound of a join, one encoder for all its segments: frames are cut to
  // the encoder's frame size across the seams (a segment's last frame is
  // short; before a gap between segments it is filled with silence, and
  // the times after the gap jump), and a frame's part that lies before the
  // sound already queued is left out.
  void QueueJoinSound(AVFormatContext* s, TOutputStream* ost, AVFrame* frame);
  // What the join's queue still holds for the stream: given to its encoder at its end.
  void EmptyJoinSound(AVFormatContext* s, TOutputStream* ost);
  void SendSoundFrame(AVFormatContext* s, TOutputStream* ost, AVFrame* frame);
  void PrintReport(int FileIndex, bool IsLastReport, int64_t TimerStart);
  void PrintFinalStats(int64_t TotalSize);
  // The texts of a report: the shown video stream's part, then size, time,
  // bit rate, duplicates and drops and speed (the result is where the speed
  // part of Status starts), and the final sizes line.
  static void ReportFrameTexts(int FrameNumber, float Fps, float Q, int FileIndex, int Index, String& Status,
                               String& Block);
  static size_t ReportTailTexts(int64_t Pts, int64_t TotalSize, double Bitrate, int Dup, int Drop, double Speed,
                                String& Status, String& Block);
  static String FinalSizesText(int64_t Video, int64_t Audio, int64_t Subtitle, int64_t Other, int64_t Extra,
                               int64_t Total, int64_t TotalSize);
  // Closes the outputs that are written under a temporary name and moves
  // them over their targets (an output without a packet is dropped and its
  // target left as it was); a failure is noted as the run's error.
  void CommitOutputs();
  void CleanupTask();

  void Sub2VideoUpdate(TInputStream* ist, AVSubtitle* sub);
  void Sub2VideoHeartbeat(TInputStream* ist, int64_t pts);
  // Whether every output stream that takes an input's subtitle events is
  // presented from its 0 (TInputFile::subtitles_from_zero).
  bool InputSubtitlesFromZero(const TInputFile& f) const;
  void Sub2VideoFlush(TInputStream* ist);

  // Hooks: they may give the frame a picture of its own (never the shared one).
  void PreProcessVideoFrame(TInputStream* ist, AVFrame* frame);
  bool PostProcessVideoFrame(TOutputStream* ost, AVCodecContext* Enc, AVFrame* frame, int FrameNumber,
                             int64_t PTS);
  void RunPostHooks(AVFrame* frame, AVCodecContext* Enc, bool Converted, int64_t PTS, int FrameNumber);

  // Counters read by the report.
  int Fnb_frames_dup = 0;
  int Fnb_frames_drop = 0;
  int64_t Fdecode_error_stat[2] = {0, 0};

 protected:
  void DoConvert();
  void DoTerminate();
  void SetPostHooks(TPostHooks Hooks);  // under the post-hook lock

 private:
  friend class TConvertThread;
  struct TFilterCommand;

  // The progress event, with the handler scope around it.
  void FireProgress(int FileIndex, int FrameNumber, int FPS, float Quality, float BitRate, int64_t Size,
                    int64_t Duration);
  void WaitServing(TEvent& Event);
  // Runs the queued filter commands (worker); AnswerAll answers the rest with false.
  void ServeCommands();
  void AnswerPendingCommands();
  bool RunFilterCommand(TFilterCommand& c);
  bool SubmitFilterCommand(const std::shared_ptr<TFilterCommand>& c);

  void UpdateActiveOutputRange();
  bool NeedOutput();
  TOutputStream* ChooseOutput();
  int TranscodeStep();
  int TranscodeFromFilter(TFilterGraph* fg, TInputStream*& Best);
  bool GotEAgain();

  // Input side of one decoded frame.
  int DecodeAudio(TInputStream* ist, AVPacket* pkt, bool Drain, int& GotOutput);
  int DecodeVideo(TInputStream* ist, AVPacket* pkt, bool Drain, int& GotOutput, int64_t& Duration);
  int TranscodeSubtitles(TInputStream* ist, AVPacket* pkt, int& GotOutput);
  int AudioFrameDecoded(TInputStream* ist, AVFrame* frame, AVPacket* pkt);
  int VideoFrameDecoded(TInputStream* ist, AVFrame* frame);
  // Builds ist's graphs again for the format its frames changed to; one that
  // refuses it ends the task saying which filter and that Before (what the
  // input gave until then) changed.
  void ReconfigureAfterAChange(TInputStream* ist, const String& Before);
 public:
  // One packet gave a second frame: a warning the first time, then verbose.
  void NoteMultipleFrames(TInputStream* ist, int StreamIndex);
 private:
  // The decoder found more reordering than the container announced.
  void CheckReorderDelay(TInputStream* ist);
  int PushFrameToFilters(TInputStream* ist, AVFrame* frame);
  // Encoder output: every packet of the encoder to the muxer.
  void ReceivePackets(AVFormatContext* s, TOutputStream* ost, const char* Word, int& FrameSize);
  void ApplyJoinFloors(TOutputStream* ost, AVPacket* pkt);
  void MuxPacket(AVFormatContext* s, AVPacket* pkt, TOutputStream* ost);
  // A text sample of an MP4 written as fragments, to the muxer after the one before it.
  void WriteTextSample(AVFormatContext* s, AVPacket* pkt, TOutputStream* ost);
  void WriteToMuxer(AVFormatContext* s, AVPacket* pkt, TOutputStream* ost);
  // Join: the segment's inputs end, the next segment starts with fresh
  // encoders, where this one ends on the join's time line (the sum of the
  // segments' lengths as cut).
  int JoinSwitchOver(int FileIndex);
  // Whether a joined output goes on after input FileIndex's segment: a later
  // input, and the output's own end (its -ss plus -t, on the join's time
  // line) not yet reached.
  bool JoinGoesOn(int FileIndex) const;
  // A later segment's first sound packets (in the output stream's time base)
  // that start at or before the last one written into their stream: a
  // reopened encoder's priming, a copied packet that spans the segment's
  // start. They are left out, so that every packet keeps its own time, in
  // order, rather than being pushed a tick after the one before.
  bool OverlapsSegmentBefore(const TOutputStream& Ost, const AVPacket& Pkt) const;
  // How much earlier (in pictures) a later joined segment's pictures are
  // shown in a variable-rate output: as far as its first picture lies past
  // the frame clock, where that is less than about a picture, else none.
  double SeamLead(TOutputStream& Ost, double SyncOpts) const;
  // A joined input's segment on the join's time line (TInputFile::segment_start, segment_end).
  int64_t SegmentStart(const TInputFile& f) const;
  int64_t SegmentEnd(int FileIndex) const;
  // An input whose cut starts at or past its end: it holds nothing to convert.
  static bool CutStartsPastEnd(const TInputFile& f);
  // A later joined input's negative -itsoffset, taken off its start as an
  // input cut of that length (TInputFile::offset_cut), at the set-up.
  void CutLaterJoinedOffsets();
  // "the start time S lies past the end of FILE (LENGTH)".
  static String StartPastEndText(const TInputFile& f, int64_t Start);
  // The active segment of a join, when its input's cut starts past its end,
  // adds nothing: it is not read, the task's warning says so, and the join
  // goes on with the next input.
  void PassOverEmptySegment(int FileIndex);
  void ReopenJoinEncoders();
  void SaveEncoderSnapshot(TOutputStream* ost);
  bool RunVideoHook(bool InputSide, TFormatConverter* Converter, int FrameNumber, int64_t PTS,
                    AVCodecContext* Ctx, AVFrame* frame);
  void Sub2VideoCopyRect(AVFrame* dst, const AVSubtitleRect* r);
  int Sub2VideoGetBlankFrame(TInputStream* ist);
  void Sub2VideoPushRef(TInputStream* ist, int64_t pts);
  void PrintSdp();
  // The first failure that ends a run early without raising (a read, write or
  // filter error); the run then reports it instead of success.
  void NoteRunError(const String& Message) {
    if (FRunError.empty()) FRunError = Message;
  }
  // Inputs that were read to their end but ended well before their stated
  // length, or with packets that could not be decoded.
  void NoteIncompleteInputs();
  // Why a run that wrote no packet converted nothing; with Output, why that
  // file got none while others did.
  String NothingConvertedReason(const TOutputFile* Output = nullptr) const;

  std::unique_ptr<TConvertThread> FConvertThread;
  std::unique_ptr<TThread> FTermThread;
  std::atomic<TThreadID> FThreadID{0};
  TEvent FStopEvent{true, true};
  TEvent FTermEvent{true, true};
  TEvent FSuspender{true, true};
  std::atomic<int> FSuspended{-1};
  std::atomic<int64_t> FPauseTime{0};
  std::atomic<int64_t> FTotalPauseTime{0};
  std::atomic<bool> FConverting{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FTerminated{false};
  bool FTranscodeInitialized = false;
  bool FTranscodeCleanuped = false;
  bool FStoppedOpeningInputs = false;  // the set-up ended because a stop came while the inputs opened
  bool FFatalException = false;
  String FFatalMessage;
  std::atomic<bool> FWroteOutput{false};
  std::atomic<int> FStopWaiters{0};
  std::atomic<bool> FKeepOldOutputs{false};

  TFormatConverter FInputVideoHook;
  TPostHookContext FOutputVideoHook;
  TPostHooks FPostHooks;           // post-hook lock
  bool FPostHooksChanged = false;  // post-hook lock
  uint64_t FPostHooksGeneration = 0;  // post-hook lock: counts ChangePostHooks calls

  // Transcode state.
  int Fjoin_file_index = 0;
  int Fost_from_idx = 0;
  int Fost_to_idx = -1;
  int64_t Flast_time = -1;  // the last progress report (CoarseMicroseconds), -1 before the first
  int64_t Fqp_histogram[52] = {};
  bool FShowDupOrDrop = false;
  FILE* Fvstats_file = nullptr;
  std::vector<uint8_t> Fsubtitle_out;
  std::unordered_set<const TInputStream*> FDrainSent;
  UniquePacket FWorkPacket;
  // The packet a copied stream writes (DoStreamCopy), empty between packets.
  UniquePacket FCopyPacket;
  String FRunError;

  // Join: what a fresh encoder of the first segment's streams is built from.
  // Unopened contexts by output stream index, taken right before the first open.
  std::vector<UniqueCodecContext> FEncoderSnapshots;
  // Join: each encoded sound stream's samples not yet given to its encoder,
  // and the time of the first of them (in samples).
  struct TAudioFifoDeleter {
    void operator()(AVAudioFifo* p) const { ff::av_audio_fifo_free(p); }
  };
  struct TJoinSound {
    std::unique_ptr<AVAudioFifo, TAudioFifoDeleter> Fifo;
    int64_t Next = 0;
  };
  std::unordered_map<const AVStream*, TJoinSound> FJoinSound;

  std::mutex FCommandLock;
  std::deque<std::shared_ptr<TFilterCommand>> FCommands;
  std::atomic<bool> FWorkerServesCommands{false};
};
