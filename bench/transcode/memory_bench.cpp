// The engine's resident memory through batches of conversions: idle with the
// libraries loaded, the highest while a batch runs (each task a 1280x720,
// 10-second H.264 + AAC mp4 to H.264 "veryfast" and AAC in mp4, all tasks of
// the batch at once), once the batch's queue has ended and once its tasks are
// cleared; batch after batch on one encoder, as the program runs them. The
// same batches run twice, one process after the other: as the encoder runs
// them (it hands the memory a batch freed back to the system when its queue
// ends and when its tasks are cleared), and with that switched off. The two
// are printed side by side, each figure with the anonymous part of it in
// brackets (the rest maps files: the libraries' code and data).
//
// usage: bench_engine_memory [batches (default 4)] [tasks per batch (default 3)]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

void PrintRow(const char* Name, const TResident& Give, const TResident& Keep) {
  std::printf("  %-22s %8.1f (%6.1f) %8.1f (%6.1f)\n", Name, Give.Total, Give.Anonymous, Keep.Total, Keep.Anonymous);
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
  bench::PrintLoad("before");
  const TSide give = RunChild(argv[0], "give", batches, tasks);
  const TSide keep = RunChild(argv[0], "keep", batches, tasks);
  std::printf("resident memory in MB (anonymous), batches of %d 1280x720 H.264 conversions at once on one encoder\n",
              tasks);
  std::printf("  %-22s %17s %17s\n", "", "handed back", "kept");
  PrintRow("idle", give.Idle, keep.Idle);
  for (size_t b = 0; b < give.Batches.size() && b < keep.Batches.size(); ++b) {
    const TBatchMemory& g = give.Batches[b];
    const TBatchMemory& k = keep.Batches[b];
    std::printf("  batch %zu\n", b + 1);
    PrintRow("  highest running", g.Running, k.Running);
    PrintRow("  after its queue", g.AfterQueue, k.AfterQueue);
    PrintRow("  after Clear", g.AfterClear, k.AfterClear);
  }
  bench::PrintLoad("after");
  return 0;
}
