// The queue under several workers: how many run at once, the order of the
// notices, and an encoder destroyed while its tasks run.

#include <dirent.h>

#include <atomic>
#include <thread>

#include "tests/media_encode/EncodeTestSupport.h"

namespace {

// How many tasks convert at one moment. One pass over the tasks is no such
// moment: a task counted as converting may end, and start the next one,
// before the pass reaches that one. A task converts once, so the tasks that
// two passes in a row both find converting all converted between the passes.
int RunningTasks(const TCustomEncoder& Encoder) {
  auto converting = [&] {
    std::vector<int> tasks;
    for (int i = 0; i < Encoder.TasksCount(); ++i)
      if (const TFFmpeg* t = Encoder.GetFFmpegs(i); t && t->Converting()) tasks.push_back(i);
    return tasks;
  };
  for (std::vector<int> before = converting();;) {
    std::vector<int> now = converting();
    if (now == before) return static_cast<int>(now.size());
    before = std::move(now);
  }
}

int ThreadsOfProcess() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.') ++count;
    ::closedir(dir);
  }
  return count;
}

TEST_F(EncodeTest, ThreeWorkersFiveTasksRepeated) {
  constexpr int Rounds = 50;
  for (int round = 0; round < Rounds; ++round) {
    TRAZeredov encoder(nullptr);
    TNoticeLog log;
    log.Attach(encoder);
    int most = 0;
    encoder.OnProgress = [&](TObject*, PProgressInfo) { most = std::max(most, RunningTasks(encoder)); };
    for (int i = 0; i < 5; ++i) AddClipTask(encoder, Path("out" + std::to_string(i) + ".mp4"));
    encoder.Start(3);
    ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }, [&] { most = std::max(most, RunningTasks(encoder)); }));
    // Nothing may follow the end of the queue.
    for (int i = 0; i < 10; ++i) CheckSynchronize(2);
    ASSERT_EQ(log.Notices.size(), 6u) << "round " << round;
    std::vector<bool> seen(5, false);
    for (size_t i = 0; i < 5; ++i) {
      const int index = log.Notices[i].TaskIndex;
      ASSERT_TRUE(index >= 0 && index < 5) << "round " << round;
      EXPECT_FALSE(seen[size_t(index)]);
      seen[size_t(index)] = true;
      EXPECT_TRUE(log.Notices[i].Finished) << log.Notices[i].ExceptionMsg;
    }
    EXPECT_EQ(log.Notices[5].TaskIndex, -1);
    EXPECT_LE(most, 3) << "round " << round;
  }
}

// Indexes of the tasks that have started (running or ended).
std::vector<int> StartedTasks(const TCustomEncoder& Encoder) {
  std::vector<int> started;
  for (int i = 0; i < Encoder.TasksCount(); ++i)
    if (const TFFmpeg* t = Encoder.GetFFmpegs(i); t && (t->Converting() || t->Terminated())) started.push_back(i);
  return started;
}

// Three workers over five endless (paced) tasks, each ended by the test: three
// start at once, and each end starts exactly one more until none is pending.
TEST_F(EncodeTest, ThreeWorkersStartThreeThenOneMorePerEnd) {
  TRAZeredov encoder(nullptr);
  TNoticeLog log;
  log.Attach(encoder);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(encoder.AddTask("testsrc=size=96x64:rate=25", "-re -f lavfi"), i) << encoder.LastErrMsg();
    ASSERT_GE(encoder.SetOutput(i, Path("t" + std::to_string(i) + ".mkv"), ShortOutputOptions), 0);
  }
  encoder.Start(3);
  EXPECT_EQ(StartedTasks(encoder), (std::vector<int>{0, 1, 2}));
  for (int ended = 1; ended <= 5; ++ended) {
    encoder.GetFFmpegs(ended - 1)->Stop(false);
    const size_t started = size_t(std::min(5, 3 + ended));
    ASSERT_TRUE(WaitServing([&] { return log.Count() >= size_t(ended) && StartedTasks(encoder).size() >= started; }))
        << ended << " ended";
    // Nothing else starts.
    for (int i = 0; i < 20; ++i) CheckSynchronize(5);
    EXPECT_EQ(StartedTasks(encoder).size(), started) << ended << " ended";
    EXPECT_LE(RunningTasks(encoder), 3);
  }
  ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
  ASSERT_EQ(log.Notices.size(), 6u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(log.Notices[i].TaskIndex, int(i));
    EXPECT_FALSE(log.Notices[i].Finished);  // stopped
    EXPECT_FALSE(log.Notices[i].Exception) << log.Notices[i].ExceptionMsg;
  }
  EXPECT_EQ(log.Notices[5].TaskIndex, -1);
}

// What a batch freed goes back to the system once its queue has ended (before
// the end is told) and once its tasks are cleared, on whichever thread ends it.
TEST_F(EncodeTest, FreedMemoryIsHandedBackWhenTheQueueEndsAndWhenCleared) {
  for (const int threads : {0, 2}) {
    SCOPED_TRACE(threads);
    TRAZeredov encoder(nullptr);
    ASSERT_TRUE(encoder.GiveBackMemory);
    std::atomic<int> handedBack{0};
    std::atomic<int> atTheEnd{-1};
    encoder.GiveBackMemory = [&] { handedBack.fetch_add(1); };
    encoder.OnTerminate = [&](TObject*, const TTerminateInfo& Info) {
      if (Info.TaskIndex < 0) atTheEnd.store(handedBack.load());
    };
    AddClipTask(encoder, Path("a.mp4"));
    AddClipTask(encoder, Path("b.mp4"));
    encoder.Start(threads);
    ASSERT_TRUE(WaitServing([&] { return atTheEnd.load() >= 0; }));
    EXPECT_EQ(atTheEnd.load(), 1);
    EXPECT_EQ(handedBack.load(), 1);
    encoder.ClearTasks();
    EXPECT_EQ(handedBack.load(), 2);
  }
}

// An empty queue starts nothing and tells nothing, with or without workers;
// the encoder stays working until ClearTasks makes it idle for the next queue.
TEST_F(EncodeTest, StartWithNoTasks) {
  for (const int threads : {0, 3}) {
    SCOPED_TRACE(threads);
    TRAZeredov encoder(nullptr);
    TNoticeLog log;
    log.Attach(encoder);
    encoder.Start(threads);
    for (int i = 0; i < 20; ++i) CheckSynchronize(5);
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_TRUE(encoder.Working());
    EXPECT_THROW(encoder.Start(threads), Exception);
    ASSERT_NO_THROW(encoder.ClearTasks());
    EXPECT_FALSE(encoder.Working());
    AddClipTask(encoder, Path("after.mp4"));
    encoder.Start(threads);
    ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
    ASSERT_EQ(log.Notices.size(), 2u);
    EXPECT_TRUE(log.Notices[0].Finished) << log.Notices[0].ExceptionMsg;
  }
}

// Stop with two running (paused) and three pending tasks: every task reports
// its end, then the queue does. Asked from inside a progress handler (where
// it must not wait) and from the main loop (where it waits, serving events).
TEST_F(EncodeTest, StopReportsPendingTasksThenTheEnd) {
  for (const bool fromHandler : {true, false}) {
    TRAZeredov encoder(nullptr);
    TNoticeLog log;
    log.Attach(encoder);
    int reports = 0;
    bool stopped = false;
    auto stop = [&] {
      stopped = true;
      encoder.Pause();
      EXPECT_TRUE(encoder.Paused());
      encoder.Stop(true);
    };
    encoder.OnProgress = [&](TObject*, PProgressInfo) {
      ++reports;
      if (fromHandler && !stopped) stop();
    };
    encoder.SetProgressInterval(10);
    for (int i = 0; i < 5; ++i)
      AddClipTask(encoder, Path("s" + std::to_string(i) + ".mp4"), "testsrc=size=96x64:rate=25:duration=20");
    encoder.Start(2);
    ASSERT_TRUE(WaitServing([&] { return reports > 0; }));
    if (!fromHandler) stop();
    ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); })) << fromHandler;
    ASSERT_EQ(log.Notices.size(), 6u) << fromHandler;
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_FALSE(log.Notices[i].Finished);
      EXPECT_FALSE(log.Notices[i].Exception) << log.Notices[i].ExceptionMsg;
    }
    EXPECT_EQ(log.Notices[5].TaskIndex, -1);
  }
}

TEST_F(EncodeTest, DestroyedWhileTasksRun) {
  {  // Threads the process keeps once started (sanitizer, libraries) start here.
    TRAZeredov warmUp(nullptr);
    TNoticeLog log;
    log.Attach(warmUp);
    AddClipTask(warmUp, Path("warm.mp4"));
    warmUp.Start(1);
    ASSERT_TRUE(WaitServing([&] { return log.QueueEnded(); }));
  }
  const int before = ThreadsOfProcess();
  {
    TRAZeredov encoder(nullptr);
    TNoticeLog log;
    log.Attach(encoder);
    for (int i = 0; i < 4; ++i)
      AddClipTask(encoder, Path("d" + std::to_string(i) + ".mp4"), "testsrc=size=96x64:rate=25:duration=30");
    int reports = 0;
    encoder.SetProgressInterval(10);
    encoder.OnProgress = [&](TObject*, PProgressInfo) { ++reports; };
    encoder.Start(3);
    ASSERT_TRUE(WaitServing([&] { return RunningTasks(encoder) == 3 && reports > 0; }));
    // As the main window closes: events detached while the workers run.
    encoder.OnProgress = nullptr;
    encoder.OnTerminate = nullptr;
    const int seen = reports;
    for (int i = 0; i < 20; ++i) CheckSynchronize(2);
    EXPECT_EQ(reports, seen);
  }
  // Self-freeing workers leave soon after their end.
  EXPECT_TRUE(WaitServing([&] { return ThreadsOfProcess() <= before; }));
}

// Handler objects may be gone once their encoder is destroyed: no handler of
// its may run from then on, also none a worker queued for the main thread.
TEST_F(EncodeTest, DestroyedMidRunCallsNoHandlerOnceDestructionBegan) {
  std::atomic<bool> destroying{false};
  std::atomic<int> reports{0}, late{0};
  auto encoder = std::make_unique<TRAZeredov>(nullptr);
  for (int i = 0; i < 2; ++i)
    AddClipTask(*encoder, Path("m" + std::to_string(i) + ".mkv"), "testsrc=size=96x64:rate=25:duration=30");
  encoder->SetProgressInterval(10);
  encoder->OnProgress = [&](TObject*, PProgressInfo) {
    if (destroying.load()) late.fetch_add(1);
    reports.fetch_add(1);
  };
  encoder->OnTerminate = [&](TObject*, const TTerminateInfo&) {
    if (destroying.load()) late.fetch_add(1);
  };
  encoder->Start(2);
  ASSERT_TRUE(WaitServing([&] { return RunningTasks(*encoder) == 2 && reports.load() > 0; }));
  // The workers' next reports wait, unserved, for the main thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  destroying.store(true);
  encoder.reset();
  EXPECT_EQ(late.load(), 0);
}


// The hooks run on the workers, not through the main thread: once destruction
// has detached them no hook handler starts, and destruction waits for a running one.
TEST_F(EncodeTest, DestroyedMidRunStartsNoHookOnceDestructionBegan) {
  constexpr int Rounds = 30;
  int calls = 0, late = 0;
  for (int round = 0; round < Rounds; ++round) {
    std::atomic<bool> destroyed{false};
    std::atomic<int> started{0}, lateStarts{0}, runningAfter{0};
    auto encoder = std::make_unique<TRAZeredov>(nullptr);
    TRAZeredov* const raw = encoder.get();
    auto hook = [&](bool Attached) {
      if (!Attached) lateStarts.fetch_add(1);
      started.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      if (destroyed.load()) runningAfter.fetch_add(1);
    };
    for (int i = 0; i < 3; ++i) {
      const int index = encoder->AddTask("testsrc=size=96x64:rate=25:duration=30", "-f lavfi");
      ASSERT_GE(index, 0) << encoder->LastErrMsg();
      TOutputOptions options;
      options.Options = ShortOutputOptions;
      options.VideoInputHook = options.VideoOutputHook = true;
      options.FrameInputHook = options.FrameOutputHook = true;
      ASSERT_GE(encoder->SetOutput(index, Path("h" + std::to_string(i) + ".mkv"), &options), 0)
          << encoder->LastErrMsg();
    }
    encoder->OnVideoInputHook = [&](TObject*, PHookInfo) { hook(bool(raw->OnVideoInputHook)); };
    encoder->OnVideoOutputHook = [&](TObject*, PHookInfo) { hook(bool(raw->OnVideoOutputHook)); };
    encoder->OnFrameInputHook = [&](TObject*, PFrameHookInfo) { hook(bool(raw->OnFrameInputHook)); };
    encoder->OnFrameOutputHook = [&](TObject*, PFrameHookInfo) { hook(bool(raw->OnFrameOutputHook)); };
    encoder->Start(3);
    ASSERT_TRUE(WaitServing([&] { return RunningTasks(*encoder) == 3 && started.load() > 3 * (round % 4 + 1); }));
    encoder.reset();
    destroyed.store(true);
    calls += started.load();
    late += lateStarts.load();
    EXPECT_EQ(runningAfter.load(), 0) << "round " << round;
  }
  EXPECT_EQ(late, 0) << "of " << calls << " hook calls in " << Rounds << " destructions";
}

}  // namespace
