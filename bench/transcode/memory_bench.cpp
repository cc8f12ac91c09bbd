// The engine's resident memory through batches of conversions: idle with the
// libraries loaded, the highest while a batch runs (each task a 1280x720,
// 10-second H.264 + AAC mp4 to H.264 "veryfast" and AAC in mp4, all tasks of
// the batch at once), once the batch's queue has ended and once its tasks are
// cleared; batch after batch on one encoder, as the program runs them. The
// same batches run twice, one process after the other: as the encoder runs
// them (it hands the memory a batch freed back to the system when its queue
// ends and when its tasks are cleared), and with that switched off. Both run
// once on a quiet machine and once with its other cores busy
// (bench::TBusyMachine, in this process while the sides run in theirs). The
// four are printed side by side, each figure with the anonymous part of it in
// brackets (the rest maps files: the libraries' code and data), with the load
// before and after each run.
//
// usage: bench_engine_memory [batches (default 4)] [tasks per batch (default 3)]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchMedia.h"
#include "bench/BenchUtil.h"
#include "media/FFEncode.h"
#include "media/FFLoad.h"
#include "platform/os/Files.h"
#include "platform/os/Threads.h"

namespace {

using bench::Resident;
using bench::TResident;

// One batch: the highest while it ran, after its queue ended, after its tasks
// were cleared.
struct TBatchMemory {
  TResident Running, AfterQueue, AfterClear;
};

const char* const Picture = "testsrc=size=1280x720:rate=25:duration=10";

// Runs the batches in this process; prints "idle" and one line per batch.
int RunSide(bool GiveBack, int Batches, int Tasks) {
  InitMainThread();
  TRAZeredov encoder(nullptr);
  if (!encoder.LoadAVLib("")) bench::Die(encoder.LastErrMsg());
  if (!GiveBack) encoder.GiveBackMemory = nullptr;
  const String clip = bench::H264AacClip("memory720", Picture);  // made by the parent
  const std::filesystem::path folder = GetTempDir() + "tarnwick-engine-memory-" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  bool ended = false;
  encoder.OnTerminate = [&](TObject*, const TTerminateInfo& Info) {
    if (Info.TaskIndex < 0) ended = true;
  };
  const TResident idle = Resident();
  std::printf("idle %.1f %.1f\n", idle.Total, idle.Anonymous);
  for (int b = 0; b < Batches; ++b) {
    for (int t = 0; t < Tasks; ++t) {
      const int index = encoder.AddTask(clip, "");
      if (index < 0) bench::Die(encoder.LastErrMsg());
      const String out = (folder / ("out" + std::to_string(t) + ".mp4")).string();
      if (encoder.SetOutput(index, out, "-y -c:v libx264 -preset veryfast -c:a aac") < 0)
        bench::Die(encoder.LastErrMsg());
    }
    ended = false;
    TBatchMemory m;
    encoder.Start(Tasks);
    while (!ended) {
      CheckSynchronize(50);
      const TResident now = Resident();
      if (now.Total > m.Running.Total) m.Running = now;
    }
    m.AfterQueue = Resident();
    encoder.ClearTasks();
    m.AfterClear = Resident();
    std::printf("batch %.1f %.1f %.1f %.1f %.1f %.1f\n", m.Running.Total, m.Running.Anonymous, m.AfterQueue.Total,
                m.AfterQueue.Anonymous, m.AfterClear.Total, m.AfterClear.Anonymous);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(folder);
  return 0;
}

struct TSide {
  TResident Idle;
  std::vector<TBatchMemory> Batches;
};

// Runs one side in a process of its own and reads what it printed.
TSide RunChild(const char* Self, const char* Side, int Batches, int Tasks) {
  const std::string command =
      std::string(Self) + " " + std::to_string(Batches) + " " + std::to_string(Tasks) + " " + Side;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) bench::Die("cannot run " + command);
  TSide side;
  char line[256];
  while (std::fgets(line, sizeof line, pipe)) {
    TBatchMemory m;
    if (std::sscanf(line, "idle %lf %lf", &side.Idle.Total, &side.Idle.Anonymous) == 2) continue;
    if (std::sscanf(line, "batch %lf %lf %lf %lf %lf %lf", &m.Running.Total, &m.Running.Anonymous,
                    &m.AfterQueue.Total, &m.AfterQueue.Anonymous, &m.AfterClear.Total, &m.AfterClear.Anonymous) == 6)
      side.Batches.push_back(m);
  }
  if (::pclose(pipe) != 0) bench::Die(std::string("the ") + Side + " side failed");
  return side;
}

// One figure of each of the four runs: quiet and busy, handed back and kept.
void PrintRow(const char* Name, const TResident (&Runs)[4]) {
  std::printf("  %-20s", Name);
  for (const TResident& r : Runs) std::printf(" %7.1f (%5.1f)", r.Total, r.Anonymous);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int batches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
  const int tasks = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  if (argc > 3) return RunSide(std::strcmp(argv[3], "give") == 0, batches, tasks);
  {
    // The input is made here, so that neither side's figures include making it.
    InitMainThread();
    if (!FFLoader().Load(EncoderLibraries)) bench::Die(FFLoader().LastErrMsg());
    bench::H264AacClip("memory720", Picture);
  }
  // Quiet first, then busy; in each, the side that hands back and the one that keeps.
  TSide sides[4];
  std::string loads[2][2];
  size_t busyThreads = 0;
  for (const int busyRun : {0, 1}) {
    std::unique_ptr<bench::TBusyMachine> busy;
    if (busyRun) {
      busy = std::make_unique<bench::TBusyMachine>();
      busyThreads = busy->Threads();
    }
    loads[busyRun][0] = bench::LoadAverage();
    sides[2 * busyRun] = RunChild(argv[0], "give", batches, tasks);
    sides[2 * busyRun + 1] = RunChild(argv[0], "keep", batches, tasks);
    loads[busyRun][1] = bench::LoadAverage();
  }
  std::printf("resident memory in MB (anonymous), batches of %d 1280x720 H.264 conversions at once on one encoder\n",
              tasks);
  std::printf("  quiet: load average %s before, %s after\n", loads[0][0].c_str(), loads[0][1].c_str());
  std::printf("  busy (%zu other cores kept busy): load average %s before, %s after\n", busyThreads,
              loads[1][0].c_str(), loads[1][1].c_str());
  std::printf("  %-20s %15s %15s %15s %15s\n", "", "quiet, handed", "quiet, kept", "busy, handed", "busy, kept");
  PrintRow("idle", {sides[0].Idle, sides[1].Idle, sides[2].Idle, sides[3].Idle});
  size_t rounds = batches;
  for (const TSide& s : sides) rounds = std::min(rounds, s.Batches.size());
  for (size_t b = 0; b < rounds; ++b) {
    std::printf("  batch %zu\n", b + 1);
    const auto row = [&](const char* Name, TResident TBatchMemory::*Figure) {
      PrintRow(Name, {sides[0].Batches[b].*Figure, sides[1].Batches[b].*Figure, sides[2].Batches[b].*Figure,
                      sides[3].Batches[b].*Figure});
    };
    row("  highest running", &TBatchMemory::Running);
    row("  after its queue", &TBatchMemory::AfterQueue);
    row("  after Clear", &TBatchMemory::AfterClear);
  }
  return 0;
}
