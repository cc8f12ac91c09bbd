/*
 * Builds conversion tasks for an encoder and keeps them in a list that other threads may read.
 * AddTask creates a task, wires its callbacks, opens its first input and only then lists it;
 * AddInput and SetOutput later extend a listed task by index, so inputs come before outputs. The
 * stream and text overloads reduce their arguments to a name and an options record and end in
 * AddInputTo or SetOutputOf. Output names are checked across the process through a global encoder
 * list and a list of openings under way. Failed openings return a negative number and leave the
 * reason in FLastErrMsg, while misuse such as changing tasks during work throws.
 */
#include "media/FFEncode.h"

#include <mutex>
#include <optional>

#include "media/FFEncodeStreams.h"
#include "media/FFLoad.h"
#include "media/FFLog.h"
#include "media/FFmpegFifo.h"
#include "media/FFmpegOptOpen.h"
#include "media/FFmpegOptParser.h"
#include "media/UnicodeProtocol.h"

void ResetInputOptions(TInputOptions& Options) { Options = TInputOptions(); }
void ResetOutputOptions(TOutputOptions& Options) { Options = TOutputOptions(); }

namespace {

// Grows Slots to Index + 1 and gives the record at Index, a reset one when
// the slot was empty.
template <typename T>
T& RecordAt(std::vector<std::unique_ptr<T>>& Slots, int Index) {
  // A negative index must be refused before the cast to size_t, which would turn it into a huge
  // size for the resize.
  if (Index < 0) throw EListError(Format("List index out of bounds (%d)", {Index}));
  // Slots skipped over stay null until asked for: index 2 on an empty vector gives size 3 with
  // slots 0 and 1 empty. Records are held by pointer, so growing the vector does not move those
  // already handed out.
  if (int(Slots.size()) <= Index) Slots.resize(size_t(Index) + 1);
  if (!Slots[size_t(Index)]) Slots[size_t(Index)] = std::make_unique<T>();
  return *Slots[size_t(Index)];
}

// The hook switches of the output option text, and the names the option
// table knows them by.
struct THookSwitch {
  // Searched for in option text that was lowercased and padded first, so it must be lower case
  // itself and keep the blank on both sides.
  const char* Lower;
  const char* Row;
  // A pointer to member lets one loop set the right flag of whichever record it is applied to.
  bool TOutputOptions::*Field;
};
// One table serves two uses: SetOutput reads the flags of an option text from it, and
// NormaliseHookSwitches respells the switches. A new switch added here reaches both.
constexpr THookSwitch HookSwitches[] = {
    {" -audioinputhook ", " -AudioInputHook ", &TOutputOptions::AudioInputHook},
    {" -audiooutputhook ", " -AudioOutputHook ", &TOutputOptions::AudioOutputHook},
    {" -videoinputhook ", " -VideoInputHook ", &TOutputOptions::VideoInputHook},
    {" -videooutputhook ", " -VideoOutputHook ", &TOutputOptions::VideoOutputHook},
    {" -frameinputhook ", " -FrameInputHook ", &TOutputOptions::FrameInputHook},
    {" -frameoutputhook ", " -FrameOutputHook ", &TOutputOptions::FrameOutputHook},
    {" -join ", " -Join ", &TOutputOptions::Join},
};

// Text with a blank before and after, so that every switch is a whole word.
String Padded(std::string_view Text) {
  // For "-join" the result is " -join ", which the table entry matches even though the switch
  // stands first and last in the text. The blanks also keep "-joinx" from matching.
  String text;
  text.reserve(Text.size() + 2);
  text.push_back(' ');
  text.append(Text);
  text.push_back(' ');
  return text;
}

// The option text with each hook switch spelled as its table row.
String NormaliseHookSwitches(const String& Options) {
  // The padding is needed only while matching and is trimmed off again, so "-b 1 -join" comes back
  // as "-b 1 -Join".
  String text = Padded(Options);
  for (const THookSwitch& s : HookSwitches) text = StringReplace(text, s.Lower, s.Row, true, true);
  return Trim(text);
}

// The record the text overloads describe an input with.
TInputOptions TextInputOptions(const String& AFileName, const String& AOptions, const String& APresets) {
  TInputOptions options;
  options.FileName = AFileName;
  options.Options = AOptions;
  options.Presets = APresets;
  return options;
}

// An options context for one file; released however the opening ends.
class TScopedOptionsContext {
 public:
  // Set-up and release are paired through the object's lifetime, so an exception from the opening
  // or an early return still releases the context. The task is held by reference and must outlive
  // this object.
  explicit TScopedOptionsContext(TCustomFFmpegOpt& Task) : FTask(Task) { InitOptionsContext(FTask, FContext); }
  ~TScopedOptionsContext() { UninitOptionsContext(FTask, FContext); }
  TOptionsContext* get() { return &FContext; }

 private:
  TCustomFFmpegOpt& FTask;
  TOptionsContext FContext;
};

}  // namespace

// ---------------------------------------------------------------------------
// TFFmpeg

TFFmpeg::TFFmpeg(TCustomEncoder* AParent) : FParent(AParent) {}

// The order matters here: worker first, then the decoders, then the contexts freed by Cleanup.
TFFmpeg::~TFFmpeg() {
  // The worker uses the stream bridges until it has ended: wait for it
  // before they go. The events stay until the job's own destructor has
  // waited for every thread that may still fire them.
  Stop(true);
  // The decoders only borrow the inputs; the stream bridges must outlive
  // every library context that reads or writes through them.
  FDecoders.clear();
  // An exception leaving a destructor would end the process, so a failing Cleanup is logged
  // instead.
  try {
    Cleanup();
  } catch (const std::exception& e) {
    GlobalLogger()->Log(this, llError, String("Error while freeing a task: ") + e.what());
  }
}

// Creates the decoder on first request, for an index that need not have an input yet; AddInputTo
// attaches the opened file to it later. The task keeps ownership, so the pointer is good only as
// long as the task and its decoders are.
TFFDecoder* TFFmpeg::GetDecoder(int Index) {
  if (Index < 0) throw EListError(Format("List index out of bounds (%d)", {Index}));
  if (int(FDecoders.size()) <= Index) FDecoders.resize(size_t(Index) + 1);
  if (!FDecoders[size_t(Index)]) FDecoders[size_t(Index)] = std::make_unique<TFFDecoder>(nullptr);
  return FDecoders[size_t(Index)].get();
}

// The input records are reached without a lock, whereas the output records below are read and
// written under FOptionsLock.
void TFFmpeg::SetInputOptions(int Index, const TInputOptions& Options) { RecordAt(FInputOptions, Index) = Options; }
void TFFmpeg::SetOutputOptions(int Index, const TOutputOptions& Options) {
  // The lock has to cover RecordAt as well as the copy, since RecordAt may resize the vector
  // another thread is reading.
  std::lock_guard<std::mutex> lock(FOptionsLock);
  RecordAt(FOutputOptions, Index) = Options;
}
// Reading goes through RecordAt too, so asking for an index without a record creates a default one
// and returns that.
void TFFmpeg::ReadInputOptions(int Index, TInputOptions& Options) { Options = RecordAt(FInputOptions, Index); }
void TFFmpeg::ReadOutputOptions(int Index, TOutputOptions& Options) {
  std::lock_guard<std::mutex> lock(FOptionsLock);
  Options = RecordAt(FOutputOptions, Index);
}
void TFFmpeg::ResetInputOptionsAt(int Index) { ResetInputOptions(RecordAt(FInputOptions, Index)); }
void TFFmpeg::ResetOutputOptionsAt(int Index) {
  std::lock_guard<std::mutex> lock(FOptionsLock);
  ResetOutputOptions(RecordAt(FOutputOptions, Index));
}
// Changes only the name in the stored record and leaves the other options as they were set.
void TFFmpeg::OutputRenamed(int Index, const String& Name) {
  std::lock_guard<std::mutex> lock(FOptionsLock);
  RecordAt(FOutputOptions, Index).FileName = Name;
}

// ---------------------------------------------------------------------------
// TFFmpegList

int TFFmpegList::Add(std::shared_ptr<TFFmpeg> Task) {
  // The returned position is the task's index. It is computed under the same lock as the
  // insertion, so a second Add cannot slip in between.
  std::lock_guard<std::mutex> lock(FLock);
  FList.push_back(std::move(Task));
  return int(FList.size()) - 1;
}

// Later tasks move down by one: after deleting index 1 of four tasks, the former index 2 answers
// to 1. Use Release where the other indices must hold.
void TFFmpegList::Delete(int Index) {
  std::shared_ptr<TFFmpeg> task;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (Index < 0 || Index >= int(FList.size())) throw EListError(Format("List index out of bounds (%d)", {Index}));
    task = std::move(FList[size_t(Index)]);
    FList.erase(FList.begin() + Index);
  }
  // Freed here, outside the lock: a task waits for its worker, which may be
  // looking up its own index.
}

// The list is emptied by a swap under the lock, and the tasks are then dropped one by one from the
// last to the first without it. A worker that still calls IndexOf or Count during that time sees
// an empty list instead of blocking.
void TFFmpegList::Clear() {
  std::vector<std::shared_ptr<TFFmpeg>> tasks;
  {
    std::lock_guard<std::mutex> lock(FLock);
    tasks.swap(FList);
  }
  while (!tasks.empty()) tasks.pop_back();
}

void TFFmpegList::Exchange(int I, int J) {
  std::lock_guard<std::mutex> lock(FLock);
  // Both indices are checked before anything moves, so a bad second index leaves the list as it
  // was.
  for (int index : {I, J})
    if (index < 0 || index >= int(FList.size())) throw EListError(Format("List index out of bounds (%d)", {index}));
  std::swap(FList[size_t(I)], FList[size_t(J)]);
}

// Throws for an index out of range, but returns null for a slot whose task was released, so
// callers have to test the result. The shared pointer keeps the task alive after the lock is gone.
std::shared_ptr<TFFmpeg> TFFmpegList::GetItem(int Index) const {
  std::lock_guard<std::mutex> lock(FLock);
  if (Index < 0 || Index >= int(FList.size())) throw EListError(Format("List index out of bounds (%d)", {Index}));
  return FList[size_t(Index)];
}

// The lenient form of GetItem: out of range and released both give null, which suits callers that
// loop by index while the list may shrink.
std::shared_ptr<TFFmpeg> TFFmpegList::Find(int Index) const {
  std::lock_guard<std::mutex> lock(FLock);
  return Index >= 0 && Index < int(FList.size()) ? FList[size_t(Index)] : nullptr;
}

// Drops the list's hold on a task but keeps its slot as null, so the indices of the other tasks do
// not change. Returns the slot, or -1 when the task is not listed.
int TFFmpegList::Release(const TFFmpeg* Task) {
  // Declared outside the locked block so that, if this was the last reference, the task is
  // destroyed after the lock has been released. Its destructor waits for the worker, which may
  // need this lock.
  std::shared_ptr<TFFmpeg> task;
  int index = -1;
  {
    std::lock_guard<std::mutex> lock(FLock);
    for (size_t i = 0; i < FList.size(); ++i)
      if (FList[i].get() == Task) {
        task = std::move(FList[i]);
        index = int(i);
        break;
      }
  }
  return index;
}

// Task must not be null, because a released slot holds null and would compare equal.
int TFFmpegList::IndexOf(const TFFmpeg* Task) const {
  std::lock_guard<std::mutex> lock(FLock);
  for (size_t i = 0; i < FList.size(); ++i)
    if (FList[i].get() == Task) return int(i);
  return -1;
}

int TFFmpegList::Count() const {
  std::lock_guard<std::mutex> lock(FLock);
  return int(FList.size());
}

// Copies the live tasks so that callers can work on them without holding the lock, and the shared
// pointers keep them alive meanwhile. Released slots are left out, so positions in the result are
// not task indices.
std::vector<std::shared_ptr<TFFmpeg>> TFFmpegList::Snapshot() const {
  std::lock_guard<std::mutex> lock(FLock);
  std::vector<std::shared_ptr<TFFmpeg>> tasks;
  for (const auto& t : FList)
    if (t) tasks.push_back(t);
  return tasks;
}

void TFFmpegList::PauseAll() {
  for (const auto& t : Snapshot()) t->Pause();
}
void TFFmpegList::ResumeAll() {
  for (const auto& t : Snapshot()) t->Resume();
}
void TFFmpegList::StopAll(bool AWaitForStop) {
  // One snapshot serves both passes, so the tasks waited for are exactly those that were asked to
  // stop.
  const std::vector<std::shared_ptr<TFFmpeg>> tasks = Snapshot();
  // All tasks are told to stop before any is waited for. They wind down side by side, so the wait
  // is about as long as the slowest task and not the sum of them all.
  for (const auto& t : tasks) t->StopOrTerminate(false);
  if (AWaitForStop)
    for (const auto& t : tasks) t->StopOrTerminate(true);
}

namespace {
// Reads the task's hook set, changes one member and writes the whole set back, so that switching
// the preview leaves the bitmap hook alone and the other way round.
void SwitchPostHook(TFFmpeg& Task, TPostHook Hook, bool Flag) {
  TPostHooks hooks = Task.GetPostHooks();
  if (Flag)
    hooks.Include(Hook);
  else
    hooks.Exclude(Hook);
  Task.ChangePostHooks(hooks);
}
}  // namespace

void TFFmpegList::SetPreviewAll(bool Flag) {
  for (const auto& t : Snapshot()) SwitchPostHook(*t, phPreview, Flag);
}
void TFFmpegList::SetPreviewBitmapAll(bool Flag) {
  for (const auto& t : Snapshot()) SwitchPostHook(*t, phBitmap, Flag);
}
void TFFmpegList::SetPreviewIntervalAll(int64_t Microseconds) {
  for (const auto& t : Snapshot()) t->FPreviewInterval = Microseconds;
}
void TFFmpegList::SetReportIntervalAll(int64_t Microseconds) {
  for (const auto& t : Snapshot()) t->FReportInterval = Microseconds;
}
void TFFmpegList::SetReadTimeoutAll(int Ms) {
  for (const auto& t : Snapshot()) t->FReadTimeout.store(Ms);
}
void TFFmpegList::SetWriteTimeoutAll(int Ms) {
  for (const auto& t : Snapshot()) t->FWriteTimeout.store(Ms);
}

// ---------------------------------------------------------------------------
// Construction and libraries

bool TCustomEncoder::AVLibLoaded() const { return FFLoader().Loaded(EncoderLibraries); }

// Returns false with the loader's message in FLastErrMsg when the required libraries fail. The
// path is set first because the loads after it depend on it.
bool TCustomEncoder::LoadAVLib(const String& APath) {
  FFLoader().SetLibraryPath(APath);
  if (!FFLoader().Load(EncoderLibraries)) {
    FLastErrMsg = FFLoader().LastErrMsg();
    return false;
  }
  // This library is optional: a failed load is logged as a warning and the result stays true.
  if (!FFLoader().Load(libMFX)) GlobalLogger()->Log(this, llWarning, FFLoader().LastErrMsg());
  return true;
}

void TCustomEncoder::UnloadAVLib() { FFLoader().Unload(EncoderLibraries); }

// ---------------------------------------------------------------------------
// Task operations

void TCustomEncoder::CheckNotWorking(const String& Operation) const {
  // Operation is put into the message as given, so "AddInput" yields "Cannot AddInput while
  // working."
  if (FWorking.load()) throw Exception(Format("Cannot %s while working.", {Operation}));
}

void TCustomEncoder::RefreshTaskSettings(TFFmpeg* Task) {
  // The message must start out empty, because the openings later take a non-empty one as the
  // reason for their own failure.
  Task->FLastErrMsg.clear();
  Task->HaltOnInvalidOption = HaltOnInvalidOption;
  Task->FReadTimeout.store(GetReadTimeout());
  Task->FWriteTimeout.store(GetWriteTimeout());
}

// The callbacks capture this encoder, so it must outlive the task. They are set before the first
// input is opened, which lets the stream-info callback take part in that opening.
void TCustomEncoder::WireTask(TFFmpeg* Task) {
  Task->FOnBeforeFindStreamInfo = [this](TObject* Sender, AVFormatContext* Ctx) {
    DoBeforeFindStreamInfo(static_cast<TFFmpeg*>(Sender), Ctx);
  };
  Task->FOnPreviewBitmap = [this](TObject* Sender, TBitmap* Bitmap, int FrameNumber, int64_t PTS) {
    DoPreviewBitmap(static_cast<TFFmpeg*>(Sender), Bitmap, FrameNumber, PTS);
  };
  // The set starts empty and is filled from the encoder's current switches; later changes reach
  // the task through SetPreviewAll and SetPreviewBitmapAll.
  TPostHooks hooks;
  if (FPreview) hooks.Include(phPreview);
  if (FPreviewBitmap) hooks.Include(phBitmap);
  Task->ChangePostHooks(hooks);
}

// There are three ways to fail: working and an index out of range both throw, while a released
// task gives null and a message in FLastErrMsg. Callers turn the null into -1.
std::shared_ptr<TFFmpeg> TCustomEncoder::ReleasedCheck(int ATaskIndex, const String& Operation) {
  CheckNotWorking(Operation);
  std::shared_ptr<TFFmpeg> task = FFFmpegList.GetItem(ATaskIndex);
  if (!task) FLastErrMsg = Format("The task #%d had been released.", {ATaskIndex});
  return task;
}

int TCustomEncoder::AddTask(const String& AFileName, PInputOptions AOptions) {
  if (!AVLibLoaded()) throw Exception("FFmpeg libraries not loaded.");
  CheckNotWorking("AddTask");
  std::shared_ptr<TFFmpeg> task;
  try {
    task = std::make_shared<TFFmpeg>(this);
    // The encoder holds its intervals in milliseconds and the task in microseconds, so 100 becomes
    // 100000.
    task->FPreviewInterval = int64_t(FPreviewInterval) * 1000;
    task->FReportInterval = int64_t(FProgressInterval) * 1000;
    BuildOptionTable(*task);
    WireTask(task.get());
    RefreshTaskSettings(task.get());
  } catch (const std::exception& e) {
    FLastErrMsg = e.what();
    return -1;
  }
  // The task is not in the list yet, so on failure the last reference goes with this function and
  // no index is used up.
  const int ret = AddInputTo(task, AFileName, AOptions);
  if (ret < 0) return ret;
  // Progress and termination are connected only once the input is open, so a task dropped above
  // never reports either to the encoder.
  task->FOnProgress = [this](TObject* Sender, int FileIndex, int FrameNumber, int FPS, float Quality, float BitRate,
                             int64_t Size, int64_t Duration, int64_t Total) {
    DoProgress(static_cast<TFFmpeg*>(Sender), FileIndex, FrameNumber, FPS, Quality, BitRate, Size, Duration, Total);
  };
  task->FOnTerminate = [this](TObject* Sender) { DoTaskTerminate(static_cast<TFFmpeg*>(Sender)); };
  return FFFmpegList.Add(std::move(task));
}

int TCustomEncoder::AddTask(const String& AFileName, const String& AOptions, const String& APresets) {
  TInputOptions options = TextInputOptions(AFileName, AOptions, APresets);
  return AddTask(AFileName, &options);
}

// The input (or output) through a caller's stream: the opening below sees
// the stream's "memory:" name and reads through the bridge instead.
int TCustomEncoder::AddTask(TStream* AStream, const String& APrivateData, PInputOptions AOptions) {
  // The scope has to last through the call, since AddInputTo looks the stream's bridge up by this
  // name after the opening.
  TStreamNameScope scope(AStream, APrivateData, false);
  return AddTask(scope.Name(), AOptions);
}

int TCustomEncoder::AddTask(TStream* AStream, const String& APrivateData, const String& AOptions,
                            const String& APresets) {
  TStreamNameScope scope(AStream, APrivateData, false);
  return AddTask(scope.Name(), AOptions, APresets);
}

int TCustomEncoder::AddInputTo(const std::shared_ptr<TFFmpeg>& Task, const String& AFileName,
                               PInputOptions AOptions) {
  // The next free position serves both the options record and the file, which keeps the two lists
  // in step.
  const int index = Task->InputCount();
  // A task still being made by AddTask is not listed yet. It is thrown away whole on failure, so
  // its options record need not be reset as a listed task's is.
  const bool newTask = index == 0 && FFFmpegList.IndexOf(Task.get()) < 0;
  int ret;
  try {
    String options, presets;
    if (AOptions) {
      // This writes to the caller's own record, which then carries the name that was opened.
      if (AOptions->FileName.empty()) AOptions->FileName = AFileName;
      Task->SetInputOptions(index, *AOptions);
      options = AOptions->Options;
      presets = AOptions->Presets;
    } else {
      Task->ResetInputOptionsAt(index);
    }
    TScopedOptionsContext o(*Task);
    ret = OpenInputFile(*Task, o.get(), options, AFileName, presets);
    // The task takes the bridge over only after a successful opening, because its input context
    // goes on reading through it for as long as the task lives.
    if (ret >= 0)
      if (std::unique_ptr<TStreamIO> bridge = TakeOpenedStreamIO(AFileName)) Task->FStreamIO.push_back(std::move(bridge));
  } catch (const std::exception& e) {
    // The next AddInput will use the same index again: if the third input fails, record 2 is
    // cleared so that the next attempt does not inherit its options.
    if (!newTask) Task->ResetInputOptionsAt(index);
    FLastErrMsg = Task->FLastErrMsg.empty() ? String(e.what()) : Task->FLastErrMsg;
    return -1;
  }
  if (ret < 0) {
    FLastErrMsg = Task->FLastErrMsg;
    if (!newTask) Task->ResetInputOptionsAt(index);
    return ret;
  }
  // Until the task runs it keeps of a local file only what its set-up reads.
  SetInputAside(*Task, ret);
  ReleaseOptionTable(*Task);
  // The caller inspects the input through the task's decoder of that index.
  Task->GetDecoder(ret)->SetFileHandle(Task->Finput_files[size_t(ret)]->ctx.get());
  return ret;
}

int TCustomEncoder::AddInput(int ATaskIndex, const String& AFileName, PInputOptions AOptions) {
  std::shared_ptr<TFFmpeg> task = ReleasedCheck(ATaskIndex, "AddInput");
  if (!task) return -1;
  // Settings may have changed since the task was made, so they are copied again before each
  // further input.
  RefreshTaskSettings(task.get());
  return AddInputTo(task, AFileName, AOptions);
}

int TCustomEncoder::AddInput(int ATaskIndex, const String& AFileName, const String& AOptions,
                             const String& APresets) {
  TInputOptions options = TextInputOptions(AFileName, AOptions, APresets);
  return AddInput(ATaskIndex, AFileName, &options);
}

int TCustomEncoder::AddInput(int ATaskIndex, TStream* AStream, const String& APrivateData, PInputOptions AOptions) {
  TStreamNameScope scope(AStream, APrivateData, false);
  return AddInput(ATaskIndex, scope.Name(), AOptions);
}

int TCustomEncoder::AddInput(int ATaskIndex, TStream* AStream, const String& APrivateData, const String& AOptions,
                             const String& APresets) {
  TStreamNameScope scope(AStream, APrivateData, false);
  return AddInput(ATaskIndex, scope.Name(), AOptions, APresets);
}

int TCustomEncoder::SetOutput(int ATaskIndex, const String& AFileName, POutputOptions AOptions) {
  std::shared_ptr<TFFmpeg> task = ReleasedCheck(ATaskIndex, "SetOutput");
  if (!task) return -1;
  return SetOutputOf(task.get(), AFileName, AOptions);
}

namespace {
// Output names are reserved across every encoder of the process: two
// components writing one file would each replace the other's result.
std::mutex GOutputNamesLock;
// Guarded by GOutputNamesLock, as is the list of openings. An encoder must be unregistered before
// it goes, since SetOutputOf calls into the entries here.
std::vector<const TCustomEncoder*> GEncoders;
// Names whose opening is under way, with the index of the task opening them.
std::vector<std::pair<String, int>> GOpeningOutputs;

// Holds a name from its check until its task's output has it (or failed).
class TOutputReservation {
 public:
  // The caller must already hold GOutputNamesLock, so that checking a name and reserving it are
  // one step. The destructor takes that lock itself and therefore must run after the caller has
  // let go of it; the mutex is not recursive.
  TOutputReservation(String APath, int ATaskIndex) : FPath(std::move(APath)) {
    if (!FPath.empty()) GOpeningOutputs.emplace_back(FPath, ATaskIndex);
  }
  ~TOutputReservation() {
    if (FPath.empty()) return;
    std::lock_guard<std::mutex> lock(GOutputNamesLock);
    // Removing the first match is enough: a name is reserved only when no equal one is in the
    // list.
    for (auto it = GOpeningOutputs.begin(); it != GOpeningOutputs.end(); ++it)
      if (it->first == FPath) {
        GOpeningOutputs.erase(it);
        break;
      }
  }
  // A copy would remove the reservation a second time, possibly one made since by another task.
  TOutputReservation(const TOutputReservation&) = delete;
  TOutputReservation& operator=(const TOutputReservation&) = delete;

 private:
  String FPath;
};
}  // namespace

void TCustomEncoder::RegisterEncoder(const TCustomEncoder* Encoder) {
  std::lock_guard<std::mutex> lock(GOutputNamesLock);
  GEncoders.push_back(Encoder);
}

void TCustomEncoder::UnregisterEncoder(const TCustomEncoder* Encoder) {
  std::lock_guard<std::mutex> lock(GOutputNamesLock);
  std::erase(GEncoders, Encoder);
}

// Gives the index of the unfinished task that already writes to APath, or -1. The index counts
// within this encoder's own list. SetOutputOf calls it with GOutputNamesLock held and it then
// takes the list's lock, so code holding a list's lock must not ask for GOutputNamesLock.
int TCustomEncoder::OutputHolder(const String& APath) const {
  // A FIFO written in place by two tasks would interleave both outputs.
  const bool fifo = IsFifo(APath);
  for (int i = 0; i < FFFmpegList.Count(); ++i) {
    // The list can change between Count and this call, so Find is used and a null is skipped along
    // with terminated tasks.
    const std::shared_ptr<TFFmpeg> other = FFFmpegList.Find(i);
    // The task itself too: a second output of the same name would replace its first.
    if (!other || other->Terminated()) continue;
    for (const auto& of : other->Foutput_files) {
      if (!of->target) continue;
      // A target of kind Replace always conflicts, one written in place only when the path is a
      // FIFO. Other outputs may share a name.
      const TOutputTarget::TKind kind = of->target->Kind();
      if ((kind == TOutputTarget::TKind::Replace || (fifo && kind == TOutputTarget::TKind::InPlace)) &&
          of->target->Refers(APath))
        return i;
    }
  }
  return -1;
}

int TCustomEncoder::SetOutputOf(TFFmpeg* Task, const String& AFileName, POutputOptions AOptions) {
  const int index = int(Task->Foutput_files.size());
  // An empty path means there is no local file to protect, and both the check and the reservation
  // are skipped.
  const String path = TOutputTarget::LocalPath(ToLibraryFileName(AFileName).c_str());
  int holder = -1;
  // Declared outside the locked block so that it lasts until the function returns, by which time
  // the output is either in Foutput_files, where OutputHolder finds it, or has failed.
  std::optional<TOutputReservation> reservation;
  if (!path.empty()) {
    std::lock_guard<std::mutex> lock(GOutputNamesLock);
    for (const TCustomEncoder* encoder : GEncoders)
      if ((holder = encoder->OutputHolder(path)) >= 0) break;
    const String resolved = TOutputTarget::ResolvePath(path);
    // Catches a task that is between its check and its finished opening and so is not yet visible
    // to OutputHolder. Resolved paths are compared, so two spellings that resolve to one file
    // count as equal.
    for (const auto& [opening, task] : GOpeningOutputs)
      if (holder < 0 && opening == resolved) holder = task;
    if (holder < 0) reservation.emplace(resolved, GetTaskIndex(Task));
  }
  if (holder >= 0) {
    FLastErrMsg = Format("The output file \"%s\" is already the output of task #%d.", {AFileName, holder});
    return -1;
  }
  int ret;
  try {
    RefreshTaskSettings(Task);
    String options, presets;
    bool join = false;
    if (AOptions) {
      if (AOptions->FileName.empty()) AOptions->FileName = AFileName;
      Task->SetOutputOptions(index, *AOptions);
      const TOutputOptions& r = *AOptions;
      // Handlers belong to the task, not to one output: a flag set for any output installs the
      // handler, and a later output without the flag leaves it in place.
      if (r.AudioInputHook)
        Task->OnInputAudioHook = [this](TObject* S, int64_t P, AVFrame* F, int Z, int R, int C, AVSampleFormat Fmt) {
          DoAudioInputHook(static_cast<TFFmpeg*>(S), P, F, Z, R, C, Fmt);
        };
      if (r.AudioOutputHook)
        Task->OnOutputAudioHook = [this](TObject* S, int64_t P, AVFrame* F, int Z, int R, int C, AVSampleFormat Fmt) {
          DoAudioOutputHook(static_cast<TFFmpeg*>(S), P, F, Z, R, C, Fmt);
        };
      if (r.VideoInputHook)
        Task->OnInputVideoHook = [this](TObject* S, TBitmap* B, int N, int64_t P, bool& U, bool& H) {
          DoVideoInputHook(static_cast<TFFmpeg*>(S), B, N, P, U, H);
        };
      if (r.VideoOutputHook)
        Task->OnOutputVideoHook = [this](TObject* S, TBitmap* B, int N, int64_t P, bool& U, bool& H) {
          DoVideoOutputHook(static_cast<TFFmpeg*>(S), B, N, P, U, H);
        };
      // Also a setting of the whole task, so the last output given with options decides it.
      Task->SetVideoHookBitsPixel(r.VideoHookBitsPixel);
      if (r.FrameInputHook)
        Task->OnInputFrameHook = [this](TObject* S, TAVPicture* Pic, AVPixelFormat Fmt, int N, int W, int H,
                                        int64_t P) { DoFrameInputHook(static_cast<TFFmpeg*>(S), Pic, Fmt, N, W, H, P); };
      if (r.FrameOutputHook)
        Task->OnOutputFrameHook = [this](TObject* S, TAVPicture* Pic, AVPixelFormat Fmt, int N, int W, int H,
                                         int64_t P) {
          DoFrameOutputHook(static_cast<TFFmpeg*>(S), Pic, Fmt, N, W, H, P);
        };
      options = r.Options;
      presets = r.Presets;
      join = r.Join;
    } else {
      Task->ResetOutputOptionsAt(index);
    }
    TScopedOptionsContext o(*Task);
    // The text is respelled here because it may come straight from a caller's record, not only
    // through the text overload.
    ret = OpenOutputFile(*Task, o.get(), NormaliseHookSwitches(options), join, AFileName, presets);
    // The caller learns the name taken instead of one another conversion held.
    if (ret >= 0 && AOptions && Task->Foutput_files[size_t(ret)]->FileName != AFileName) {
      AOptions->FileName = Task->Foutput_files[size_t(ret)]->FileName;
      Task->SetOutputOptions(index, *AOptions);
    }
    if (ret >= 0) {
      if (std::unique_ptr<TStreamIO> bridge = CreateOutputStreamIO(AFileName)) {
        // The context gets a plain pointer into the bridge, so both this and HandOver must come
        // before the move below empties the local pointer. The task then owns the bridge.
        Task->Foutput_files[size_t(ret)]->ctx->pb = bridge->Context();
        bridge->HandOver();
        Task->FStreamIO.push_back(std::move(bridge));
      }
    }
  } catch (const std::exception& e) {
    // When the task has a message of its own the exception's text is added on a second line, so
    // neither cause is lost.
    FLastErrMsg = Task->FLastErrMsg.empty() ? String(e.what()) : Task->FLastErrMsg + "\r\n" + e.what();
    Task->ResetOutputOptionsAt(index);
    return -1;
  }
  if (ret < 0) {
    FLastErrMsg = Task->FLastErrMsg;
    Task->ResetOutputOptionsAt(index);
    return ret;
  }
  // Until the task runs its encoders keep their settings, not their state.
  SetOutputAside(*Task, ret);
  ReleaseOptionTable(*Task);
  return ret;
}

int TCustomEncoder::SetOutput(int ATaskIndex, const String& AFileName, const String& AOptions,
                              const String& APresets) {
  TOutputOptions options;
  options.FileName = AFileName;
  options.Options = AOptions;
  options.Presets = APresets;
  // Lowercasing makes the search ignore the case the caller used: "-JOIN" becomes " -join " and
  // sets Join. Only this copy is changed; the options keep the original text.
  const String text = Padded(LowerCase(AOptions));
  for (const THookSwitch& s : HookSwitches) options.*s.Field = text.find(s.Lower) != String::npos;
  return SetOutput(ATaskIndex, AFileName, &options);
}

int TCustomEncoder::SetOutput(int ATaskIndex, TStream* AStream, const String& APrivateData,
                              POutputOptions AOptions) {
  // The last argument is true here, where the input overloads pass false. The name must stay valid
  // until SetOutputOf has created the bridge from it.
  TStreamNameScope scope(AStream, APrivateData, true);
  return SetOutput(ATaskIndex, scope.Name(), AOptions);
}

int TCustomEncoder::SetOutput(int ATaskIndex, TStream* AStream, const String& APrivateData, const String& AOptions,
                              const String& APresets) {
  TStreamNameScope scope(AStream, APrivateData, true);
  return SetOutput(ATaskIndex, scope.Name(), AOptions, APresets);
}

// A bad index or a released task gives false here instead of an exception, as in the two filter
// calls below.
bool TCustomEncoder::InitTask(int ATaskIndex) {
  std::shared_ptr<TFFmpeg> task = FFFmpegList.Find(ATaskIndex);
  return task && task->InitTranscode();
}

bool TCustomEncoder::SendFilterCommand(int ATaskIndex, const String& Target, const String& Cmd, const String& Arg,
                                       int Flags) {
  std::shared_ptr<TFFmpeg> task = FFFmpegList.Find(ATaskIndex);
  // The task is initialised before the command is sent, and a failed initialisation returns false
  // without trying it.
  return task && task->InitTranscode() && task->SendFilterCommand(Target, Cmd, Arg, Flags);
}

bool TCustomEncoder::QueueFilterCommand(int ATaskIndex, const String& Target, const String& Cmd, const String& Arg,
                                        int Flags, double Pts) {
  std::shared_ptr<TFFmpeg> task = FFFmpegList.Find(ATaskIndex);
  return task && task->InitTranscode() && task->QueueFilterCommand(Target, Cmd, Arg, Flags, Pts);
}

void TCustomEncoder::ClearTasks() {
  // Clearing is allowed during work once termination has been asked for, because the task
  // destructors then wait for their workers.
  if (FWorking.load() && !FTerminated.load()) throw Exception("Cannot ClearTasks while working.");
  // Done before FTerminateLock is taken, so that waiting for workers does not happen under that
  // lock.
  FFFmpegList.Clear();
  if (GiveBackMemory) GiveBackMemory();
  TLock lock(FTerminateLock);
  FLastErrMsg.clear();
  // The counters and flags go back to their idle state only after the tasks are gone; a current
  // task of -1 means none.
  FCompleteTasks = 0;
  FCurrentTask = -1;
  FPendingTasks = 0;
  FTerminated.store(false);
  FThreadMode = false;
  FWorking.store(false);
  FPaused.store(false);
}

void TCustomEncoder::RemoveTask(int ATaskIndex) {
  CheckNotWorking("RemoveTask");
  // The tasks behind the removed one move down, so indices kept by the caller must be adjusted.
  FFFmpegList.Delete(ATaskIndex);
}

void TCustomEncoder::Exchange(int ATaskIndex1, int ATaskIndex2) {
  CheckNotWorking("Exchange");
  FFFmpegList.Exchange(ATaskIndex1, ATaskIndex2);
}

// ---------------------------------------------------------------------------
// Read access

TFFmpeg* TCustomEncoder::GetFFmpegs(int Index) const { return FFFmpegList.GetItem(Index).get(); }

// Returns -1 for a released task, which keeps it apart from a task with no inputs. An index out of
// range throws.
int TCustomEncoder::GetInputCount(int TaskIndex) const {
  std::shared_ptr<TFFmpeg> task = FFFmpegList.GetItem(TaskIndex);
  return task ? task->InputCount() : -1;
}

TFFDecoder* TCustomEncoder::GetDecoders(int TaskIndex, int FileIndex) const {
  std::shared_ptr<TFFmpeg> task = FFFmpegList.GetItem(TaskIndex);
  return task ? task->GetDecoder(FileIndex) : nullptr;
}

AVFormatContext* TCustomEncoder::GetInputFiles(int TaskIndex, int FileIndex) const {
  std::shared_ptr<TFFmpeg> task = FFFmpegList.GetItem(TaskIndex);
  // A FileIndex without an opened file gives null, but a bad TaskIndex has already thrown in
  // GetItem. The returned context stays owned by the task.
  if (!task || FileIndex < 0 || FileIndex >= int(task->Finput_files.size())) return nullptr;
  return task->Finput_files[size_t(FileIndex)]->ctx.get();
}

AVFormatContext* TCustomEncoder::GetOutputFiles(int TaskIndex, int FileIndex) const {
  std::shared_ptr<TFFmpeg> task = FFFmpegList.GetItem(TaskIndex);
  return task ? task->GetOutputFormatContext(FileIndex) : nullptr;
}

// Returns a copy, so editing it does not change the task. A released task yields default options.
TInputOptions TCustomEncoder::GetInputOptions(int TaskIndex, int FileIndex) const {
  TInputOptions options;
  if (std::shared_ptr<TFFmpeg> task = FFFmpegList.GetItem(TaskIndex)) task->ReadInputOptions(FileIndex, options);
  return options;
}

TOutputOptions TCustomEncoder::GetOutputOptions(int TaskIndex, int FileIndex) const {
  TOutputOptions options;
  if (std::shared_ptr<TFFmpeg> task = FFFmpegList.GetItem(TaskIndex)) task->ReadOutputOptions(FileIndex, options);
  return options;
}

// ---------------------------------------------------------------------------
// Setters pushed to every task

void TCustomEncoder::SetPreview(bool Value) {
  // The tasks already listed are switched here; the stored value is what WireTask gives to tasks
  // added later.
  FFFmpegList.SetPreviewAll(Value);
  FPreview = Value;
}

void TCustomEncoder::SetPreviewBitmap(bool Value) {
  FFFmpegList.SetPreviewBitmapAll(Value);
  FPreviewBitmap = Value;
}

void TCustomEncoder::SetPreviewInterval(int Value) {
  // Values under 10 ms are raised to 10, so 5 is stored as 10 and reaches the tasks as 10000
  // microseconds.
  FPreviewInterval = Value <= 10 ? 10 : Value;
  FFFmpegList.SetPreviewIntervalAll(int64_t(FPreviewInterval) * 1000);
}

void TCustomEncoder::SetProgressInterval(int Value) {
  FProgressInterval = Value <= 10 ? 10 : Value;
  FFFmpegList.SetReportIntervalAll(int64_t(FProgressInterval) * 1000);
}

void TCustomEncoder::SetReadTimeout(int Value) {
  // The base class keeps the value that RefreshTaskSettings reads for later openings, while the
  // call after it updates the tasks that already exist.
  TFFBaseComponent::SetReadTimeout(Value);
  FFFmpegList.SetReadTimeoutAll(Value);
}

void TCustomEncoder::SetWriteTimeout(int Value) {
  TFFBaseComponent::SetWriteTimeout(Value);
  FFFmpegList.SetWriteTimeoutAll(Value);
}
