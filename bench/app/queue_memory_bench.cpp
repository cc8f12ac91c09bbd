// The memory and open files a queue costs before it runs: 1-second clips
// (H.264 and AAC in MP4, each its own file) dropped on the window, up to each
// count in one drop, and added as the options dialog's OK adds them, with the
// dialog's default choices (AVI), to the program's core on the real encoder
// and decoder. Printed at 0, 100 and 500 rows (or the counts given): resident
// memory, the part of it that is anonymous, the allocator's memory in use, the
// descriptors open, and per row past the empty queue, and the milliseconds
// each row's adding took in that drop. Then the same once the queue converted
// (two at a time) and once it was cleared: what a converted and cleared batch
// keeps.
//
// usage: bench_app_queue_memory [rows ...]   (default 100 500)

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/allocator_interface.h>
#endif

#include "app/ConverterCore.h"
#include "app/Locale.h"
#include "app/mo_en.h"
#include "bench/BenchMedia.h"
#include "bench/BenchUtil.h"
#include "media/FFLoad.h"
#include "platform/os/Threads.h"
#include "tests/app/BuilderPrompts.h"
#include "tests/app/ConverterFakes.h"

namespace {

struct TCost {
  double Resident = 0, Anonymous = 0, Heap = 0;  // MB
  int Descriptors = 0;
};

TCost Measure() {
  TCost c;
  std::ifstream in("/proc/self/status");
  std::string key;
  double kb = 0;
  while (in >> key) {
    if (key == "VmRSS:" && in >> kb) c.Resident = kb / 1024;
    if (key == "RssAnon:" && in >> kb) c.Anonymous = kb / 1024;
  }
#if defined(__SANITIZE_ADDRESS__)
  c.Heap = double(__sanitizer_get_current_allocated_bytes()) / (1 << 20);  // the sanitizer's allocator
#else
  const struct mallinfo2 m = mallinfo2();
  c.Heap = double(m.uordblks + m.hblkhd) / (1 << 20);
#endif
  for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) ++c.Descriptors;
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  // The empty queue is always printed first.
  for (int i = 1; i < argc; ++i)
    if (const int n = std::atoi(argv[i]); n > 0) counts.push_back(n);
  if (counts.empty()) counts = {100, 500};
  InitMainThread();
  // As the program does: two allocator arenas.
  mallopt(M_ARENA_MAX, 2);
  ClearLocales();
  RegisterEnglishLocale();
  SelectLocale(0);
  if (!FFLoader().Load(EncoderLibraries)) bench::Die(FFLoader().LastErrMsg());
  bench::TScratchFolder folder("tarnwick-queue-memory");
  const String clip = bench::H264AacClip("second", "testsrc=size=640x360:rate=25:duration=1", 1);
  std::filesystem::create_directories(folder.Path() / "in");
  std::filesystem::create_directories(folder.Path() / "out");
  std::vector<String> inputs;
  for (int i = 0; i < counts.back(); ++i) {
    inputs.push_back((folder.Path() / "in" / ("clip" + std::to_string(i) + ".mp4")).string());
    std::filesystem::copy_file(clip, inputs.back());
  }

  TRAZeredov encoder(nullptr);
  TFFDecoder decoder(nullptr);
  TEncoderEngine engine(encoder);
  TDecoderInspector inspector(decoder);
  TFakeView view;
  TBuilderPrompts prompts(decoder, (folder.Path() / "out").string() + "/");
  TConverterCore core(engine, inspector, view, prompts);
  if (!decoder.LoadAVLib("")) bench::Die(decoder.LastErrMsg());
  // One row added and cleared first, so that what the first row loads once
  // (codecs, tables) is not counted per row.
  core.AddFileInteractive(inputs[0]);
  core.Clear();
  malloc_trim(0);
  const TCost empty = Measure();

  std::printf("a queue of 1-second clips (H.264 and AAC in MP4, 640x360) before it runs, AVI outputs\n");
  std::printf("  rows   resident  anonymous  heap in use  descriptors   per row: anonymous  heap      descriptors  "
              "adding\n");
  std::printf("  %4d %8.1f MB %7.1f MB %9.1f MB %8d\n", 0, empty.Resident, empty.Anonymous, empty.Heap,
              empty.Descriptors);
  int rows = 0;
  const auto print = [&](const String& What) {
    const TCost c = Measure();
    std::printf("  %4d %8.1f MB %7.1f MB %9.1f MB %8d %14.1f KB %6.1f KB %8.2f %s\n", rows, c.Resident, c.Anonymous,
                c.Heap, c.Descriptors, (c.Anonymous - empty.Anonymous) * 1024 / rows,
                (c.Heap - empty.Heap) * 1024 / rows, double(c.Descriptors - empty.Descriptors) / rows, What.c_str());
  };
  for (const int count : counts) {
    if (count <= rows) continue;
    const std::vector<String> drop(inputs.begin() + rows, inputs.begin() + count);
    const bench::Clock::time_point start = bench::Clock::now();
    core.HandleDrop(drop, [](const String&) {});
    const double ms = bench::SecondsSince(start) * 1000 / double(count - rows);
    if (core.RowCount() != count) bench::Die("rows " + std::to_string(core.RowCount()) + ": " + core.LogStore().Text());
    if (!prompts.Warnings.empty()) bench::Die("row " + std::to_string(rows) + ": " + prompts.Warnings[0]);
    rows = count;
    char adding[32];
    std::snprintf(adding, sizeof adding, "%6.1f ms", ms);
    print(adding);
  }
  core.Start("2");
  while (!view.QueueEnds) CheckSynchronize(10);
  print("converted");
  std::printf("  log lines: %d\n", core.LogStore().Count());
  core.Clear();
  print("converted and cleared");
  // What the allocator still holds of what was freed: handed back here, it is
  // what Clear left unreturned.
  malloc_trim(0);
  print("cleared, then trimmed");
  return 0;
}
