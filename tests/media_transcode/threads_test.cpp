// A task running on its worker thread, controlled from the main thread:
// pause, resume, stop (waiting or not, also from inside a handler), post
// hooks switched while previews are delivered, and filter commands.
//
// The tests wait for events, never for a time: a wait ends when what it waits
// for has happened or the task has ended, and a hang is left to the test
// runner's time-out.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/media_transcode/TranscodeTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t Microseconds(Clock::duration Duration) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Duration).count();
}

// Serves the main thread's pending calls until Done().
template <typename Pred>
void PumpUntil(Pred Done) {
  while (!Done()) CheckSynchronize(5);
}

// Serves the main thread's pending calls for a while.
void Pump(int Milliseconds) {
  const auto end = Clock::now() + std::chrono::milliseconds(Milliseconds);
  while (Clock::now() < end) CheckSynchronize(5);
}

// A paced task of a long picture source; Frames follows its progress reports.
struct TPacedTask {
  TTask Task;
  std::atomic<int> Frames{0};
  std::atomic<int> Terminations{0};
  TPacedTask(const String& Output, double Seconds = 30) {
    EXPECT_GE(Task.AddInput("-re -f lavfi", VideoSource(Seconds, 25, "160x120")), 0) << Task.LastErrMsg();
    EXPECT_GE(Task.SetOutput("-c:v mpeg4", Output), 0) << Task.LastErrMsg();
    Task.FReportInterval = 0;
    Task.FOnProgress = [this](TObject*, int, int AFrameNumber, int, float, float, int64_t, int64_t, int64_t) {
      if (AFrameNumber > 0) Frames.store(AFrameNumber);
    };
    Task.FOnTerminate = [this](TObject*) { Terminations.fetch_add(1); };
  }
};

}  // namespace

// Pictures a stop may still let through: the pass under way and what the
// decoder, the filters and the encoder hold.
constexpr int PicturesAfterAStop = 8;

TEST_F(TranscodeTest, PauseHoldsResumeContinuesStopEndsWithinAPass) {
  TPacedTask t(Path("paced.mkv"));
  // Paced reading keeps to the clock less the time paused, so the output
  // never runs ahead of that (by more than the picture read last and the one
  // before): a task that caught up the paused time would. The pause counted
  // here is the part of it the test saw, never more than the task's own,
  // and a busy machine only makes the output lag further behind.
  const auto begun = Clock::now();
  std::atomic<int64_t> seenPause{0};
  std::atomic<int64_t> ahead{0};
  std::atomic<int> reports{0};
  std::atomic<int> stopAt{0};
  std::atomic<int> stoppedAt{0};
  t.Task.FOnProgress = [&](TObject*, int, int AFrameNumber, int, float, float, int64_t, int64_t ACurrentDuration,
                           int64_t) {
    reports.fetch_add(1);
    if (AFrameNumber > 0) t.Frames.store(AFrameNumber);
    const int64_t allowed = Microseconds(Clock::now() - begun) - seenPause.load() + 2 * 40000 + 10000;
    if (ACurrentDuration > allowed) ahead.store(std::max(ahead.load(), ACurrentDuration - allowed));
    // Stopped from its own progress report: the number of pictures at the
    // stop is exact, whatever the main thread is doing meanwhile.
    const int at = stopAt.load();
    if (at && AFrameNumber >= at && !stoppedAt.load()) {
      stoppedAt.store(AFrameNumber);
      t.Task.Stop(false);
    }
  };
  t.Task.StartConvert(true);
  EXPECT_TRUE(t.Task.Converting());
  PumpUntil([&] { return t.Frames.load() >= 5 || t.Task.Terminated(); });
  ASSERT_GE(t.Frames.load(), 5) << t.Task.FatalMessage();

  t.Task.Pause();
  t.Task.Pause();  // twice: still one pause
  const auto paused = Clock::now();
  const int reportsAtPause = reports.load();
  Pump(900);
  // The pass under way when the pause came reports once more at most.
  EXPECT_LE(reports.load(), reportsAtPause + 1);
  EXPECT_EQ(t.Task.Suspended(), 1);
  const int held = t.Frames.load();
  const int64_t pause = Microseconds(Clock::now() - paused);
  seenPause.store(pause);
  t.Task.Resume();
  EXPECT_GE(t.Task.TotalPauseTime(), pause);

  // A resumed task encodes more pictures; then it stops from its report.
  stopAt.store(held + 40);
  PumpUntil([&] { return t.Task.Terminated(); });
  // The end handler runs on the worker just after the task reads as ended:
  // a waiting stop returns once the worker is through, handler and all.
  t.Task.Stop(true);
  EXPECT_GE(stoppedAt.load(), held + 40) << t.Task.FatalMessage();
  EXPECT_LE(t.Frames.load(), stoppedAt.load() + PicturesAfterAStop);
  EXPECT_EQ(ahead.load(), 0) << "microseconds ahead of the paced clock";
  EXPECT_EQ(t.Terminations.load(), 1);
  EXPECT_FALSE(t.Task.Finished());
  EXPECT_FALSE(t.Task.FatalException()) << t.Task.FatalMessage();
  const TFileReport r = InspectFile(Path("paced.mkv"));
  ASSERT_TRUE(r.Opened);
  EXPECT_GE(r.Find(AVMEDIA_TYPE_VIDEO)->Frames, held + 40);
  EXPECT_LE(r.Find(AVMEDIA_TYPE_VIDEO)->Frames, stoppedAt.load() + PicturesAfterAStop);
}

TEST_F(TranscodeTest, StopWhilePausedStillWritesAPlayableFile) {
  TPacedTask t(Path("paused.mkv"));
  t.Task.StartConvert(true);
  PumpUntil([&] { return t.Frames.load() >= 3 || t.Task.Terminated(); });
  ASSERT_GE(t.Frames.load(), 3) << t.Task.FatalMessage();
  t.Task.Pause();
  Pump(100);
  t.Task.Stop(true);
  EXPECT_TRUE(t.Task.Terminated());
  EXPECT_FALSE(t.Task.Finished());
  const TFileReport r = InspectFile(Path("paused.mkv"));
  ASSERT_TRUE(r.Opened);
  EXPECT_GE(r.Find(AVMEDIA_TYPE_VIDEO)->Frames, 3);
}

TEST_F(TranscodeTest, WaitingStopKeepsServingHandlersOnTheMainThread) {
  TPacedTask t(Path("served.mkv"));
  std::atomic<int> served{0};
  std::atomic<bool> stopFromHandler{false};
  // Like the encoder's dispatcher: the worker waits while the handler runs on the main thread.
  t.Task.FOnProgress = [&](TObject*, int, int AFrameNumber, int, float, float, int64_t, int64_t, int64_t) {
    if (AFrameNumber > 0) t.Frames.store(AFrameNumber);
    CallInMainThread([&] {
      TCustomFFmpeg::THandlerScope scope(&t.Task);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (stopFromHandler.load()) {
        t.Task.Stop(true);  // must not wait for the worker that waits for this handler
        stopFromHandler.store(false);
      }
      served.fetch_add(1);
    });
  };
  t.Task.StartConvert(true);
  PumpUntil([&] { return served.load() >= 2 || t.Task.Terminated(); });
  ASSERT_GE(served.load(), 2) << t.Task.FatalMessage();
  stopFromHandler.store(true);
  PumpUntil([&] { return t.Task.Terminated(); });
  EXPECT_FALSE(t.Task.Finished());

  // A waiting stop from outside any handler waits, serving the worker's calls meanwhile.
  TPacedTask u(Path("served2.mkv"));
  std::atomic<int> calls{0};
  u.Task.FOnProgress = [&](TObject*, int, int, int, float, float, int64_t, int64_t, int64_t) {
    CallInMainThread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      calls.fetch_add(1);
    });
  };
  u.Task.StartConvert(true);
  PumpUntil([&] { return calls.load() >= 1 || u.Task.Terminated(); });
  ASSERT_GE(calls.load(), 1) << u.Task.FatalMessage();
  u.Task.Stop(true);
  EXPECT_TRUE(u.Task.Terminated());
  EXPECT_EQ(u.Terminations.load(), 1);
}

TEST_F(TranscodeTest, PreviewSwitchedWhileTwoTasksDeliver) {
  TPacedTask a(Path("a.mkv"), 3), b(Path("b.mkv"), 3);
  std::atomic<int> previews{0};
  for (TPacedTask* t : {&a, &b}) {
    t->Task.FPreviewInterval = 0;
    t->Task.FOnPreviewBitmap = [&](TObject*, TBitmap* ABitmap, int, int64_t) {
      // Delivered on the main thread, as the encoder does.
      CallInMainThread([&] {
        EXPECT_EQ(ABitmap->Width(), 160);
        previews.fetch_add(1);
      });
    };
    t->Task.StartConvert(true);
  }
  int toggles = 0;
  while (!(a.Task.Terminated() && b.Task.Terminated())) {
    const TPostHooks hooks = toggles++ % 2 ? TPostHooks{} : TPostHooks{phBitmap};
    a.Task.ChangePostHooks(hooks);
    b.Task.ChangePostHooks(hooks);
    Pump(3);
  }
  EXPECT_GT(toggles, 50);
  EXPECT_GT(previews.load(), 0);
  EXPECT_TRUE(a.Task.Finished() && b.Task.Finished());
}

TEST_F(TranscodeTest, NeverStartedTaskReportsItsEndOnce) {
  TTask task;
  ASSERT_GE(task.AddInput("-f lavfi", VideoSource(1)), 0);
  std::atomic<int> ends{0};
  task.FOnTerminate = [&](TObject*) { ends.fetch_add(1); };
  task.Resume();  // nothing: never started
  task.Pause();
  EXPECT_EQ(task.Suspended(), -1);
  task.StopOrTerminate(true);
  EXPECT_EQ(ends.load(), 1);
  EXPECT_TRUE(task.Terminated());
  task.StopOrTerminate(true);
  task.StartConvert(true);
  EXPECT_EQ(ends.load(), 1);
}

TEST_F(TranscodeTest, FilterCommandsReachTheRunningGraphThroughItsWorker) {
  TTask task;
  ASSERT_GE(task.AddInput("-re -f lavfi", VideoSource(10, 25, "160x120")), 0);
  ASSERT_GE(task.SetOutput("-c:v mpeg4 -vf hue=s=1", Path("cmd.mkv")), 0);
  std::atomic<int> frames{0};
  task.FReportInterval = 0;
  task.FOnProgress = [&](TObject*, int, int AFrameNumber, int, float, float, int64_t, int64_t, int64_t) {
    frames.store(AFrameNumber);
  };
  task.StartConvert(true);
  PumpUntil([&] { return frames.load() >= 3 || task.Terminated(); });
  ASSERT_GE(frames.load(), 3) << task.FatalMessage();
  EXPECT_TRUE(task.SendFilterCommand("hue", "s", "0", 0));
  EXPECT_FALSE(task.SendFilterCommand("hue", "nosuchcommand", "0", 0));
  EXPECT_TRUE(task.QueueFilterCommand("hue", "s", "1", 0, 100.0));
  task.Pause();
  EXPECT_TRUE(task.SendFilterCommand("hue", "s", "0.5", 0));  // served while paused
  task.Stop(true);
  EXPECT_TRUE(task.Terminated());
}

// A stopped task's file is a result: its sound goes on to where its pictures
// end, also when the video encoder holds pictures back and the tone comes
// from an input of its own that is read only as far as the written pictures,
// and when picture and tone come interleaved from one input.
TEST_F(TranscodeTest, StoppedTaskKeepsTheSoundUpToItsLastPicture) {
  struct TCase {
    const char* File;
    int StopAt;         // pictures encoded before the stop
    const char* Input;  // the interleaved input, or none for separate ones
  } const cases[] = {{"early.mp4", 25, nullptr},     {"early.mkv", 25, nullptr},    {"late.mp4", 100, nullptr},
                     {"late.mkv", 100, nullptr},     {"one.mp4", 25, "both.mp4"},   {"one.mkv", 25, "both.mkv"},
                     {"onelate.mp4", 100, "both.mp4"}, {"onelate.mkv", 100, "both.mkv"}};
  // The interleaved inputs, made once by runs to their end.
  for (const char* name : {"both.mkv", "both.mp4"}) {
    TTask make;
    ASSERT_GE(make.AddInput("-f lavfi", VideoSource(8, 25, "320x240")), 0) << make.LastErrMsg();
    ASSERT_GE(make.AddInput("-f lavfi", AudioSource(8)), 0) << make.LastErrMsg();
    ASSERT_GE(make.SetOutput("-c:v libx264 -preset ultrafast -c:a aac", Path(name)), 0) << make.LastErrMsg();
    make.RunHere();
    ASSERT_TRUE(make.Finished()) << make.FatalMessage();
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    TTask task;
    if (c.Input) {
      // One decoder thread: the library's own frame threads hand buffers over in code the thread checker cannot see.
      ASSERT_GE(task.AddInput("-re -threads 1", Path(c.Input)), 0) << task.LastErrMsg();
    } else {
      ASSERT_GE(task.AddInput("-re -f lavfi", VideoSource(8, 25, "320x240")), 0) << task.LastErrMsg();
      ASSERT_GE(task.AddInput("-f lavfi", AudioSource(8)), 0) << task.LastErrMsg();
    }
    ASSERT_GE(task.SetOutput("-c:v libx264 -c:a aac", Path(c.File)), 0) << task.LastErrMsg();
    // The stop is asked from the progress report that reaches StopAt, so the
    // pictures encoded by then are known exactly; the main thread then waits.
    std::atomic<int> stoppedAt{0};
    task.FReportInterval = 0;
    task.FOnProgress = [&](TObject*, int, int AFrameNumber, int, float, float, int64_t, int64_t, int64_t) {
      if (AFrameNumber >= c.StopAt && !stoppedAt.load()) {
        stoppedAt.store(AFrameNumber);
        task.Stop(false);
      }
    };
    task.StartConvert(true);
    PumpUntil([&] { return stoppedAt.load() || task.Terminated(); });
    task.Stop(true);
    EXPECT_TRUE(task.Terminated());
    ASSERT_GE(stoppedAt.load(), c.StopAt) << task.FatalMessage();
    EXPECT_FALSE(task.Finished());
    EXPECT_FALSE(task.FatalException()) << task.FatalMessage();

    const TFileReport r = InspectFile(Path(c.File));
    ASSERT_TRUE(r.Opened);
    const TStreamReport* v = r.Find(AVMEDIA_TYPE_VIDEO);
    const TStreamReport* a = r.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(v);
    ASSERT_TRUE(a) << "no sound track";
    EXPECT_GE(v->Frames, c.StopAt);
    EXPECT_LE(v->Frames, stoppedAt.load() + PicturesAfterAStop);
    // Both tracks end together, within one AAC frame; decoded back, the tone
    // covers the pictures (the container's own start offsets aside).
    const double frame = 1024 / 44100.0;
    const double pictures = v->EndTime - v->FirstTime;
    const double sound = double(a->Samples) / 44100;
    std::printf("%-12s %3lld pictures end at %.3f s, the sound at %.3f s\n", c.File, static_cast<long long>(v->Frames),
                v->EndTime, a->EndTime);
    EXPECT_NEAR(a->EndTime, v->EndTime, frame) << a->Samples << " samples, " << v->Frames << " pictures";
    EXPECT_GE(sound, pictures - frame) << a->Samples << " samples, " << v->Frames << " pictures";
    EXPECT_LE(sound, pictures + 3 * frame) << a->Samples << " samples, " << v->Frames << " pictures";
    EXPECT_EQ(Errors(), "");
  }
}
