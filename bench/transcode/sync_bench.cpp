// What the durable commit of each output file costs where the output is a
// picture sequence: N small pictures (160x120 PNG, one a file, made from a
// test picture) written by the conversion task, each picture's file synced
// before its rename and its folder after, as the engine always does, against
// the same run with both syncs skipped (a switch of the output target that
// only this benchmark sets). The two sides run in interleaved rounds, each
// side first in turn, quiet and then with the other cores kept busy by a
// child process (bench::TBusyMachine); the minimum and median wall time of
// each side, and the median cost of the syncs per picture, are printed. The
// pictures go to a scratch folder under TMPDIR: its file system is printed,
// as it decides what a sync costs.
//
// usage: bench_transcode_sync [pictures (default 200)] [rounds (default 5)] [quiet | busy (default both)]

#include <sys/statfs.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bench/BenchUtil.h"
#include "media/FFLoad.h"
#include "media/FFLog.h"
#include "media/FFmpegOutputTarget.h"
#include "platform/os/Threads.h"
#include "tests/media_transcode/TranscodeTask.h"

namespace {

// Writes Pictures pictures into an empty Folder; dies unless all are there.
void WritePictures(const std::filesystem::path& Folder, int Pictures) {
  std::filesystem::remove_all(Folder);
  std::filesystem::create_directories(Folder);
  TTask task;
  const String source = "testsrc=size=160x120:rate=25:duration=" + std::to_string(Pictures / 25.0);
  if (task.AddInput("-f lavfi", source) < 0 ||
      task.SetOutput("-y -c:v png -frames:v " + std::to_string(Pictures), (Folder / "picture_%04d.png").string()) < 0)
    bench::Die("sequence: " + task.LastErrMsg());
  task.RunHere();
  if (!task.Finished()) bench::Die("sequence: " + task.FatalMessage());
  int written = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Folder)) ++written;
  if (written != Pictures) bench::Die("sequence: " + std::to_string(written) + " files written");
}

const char* FileSystemName(const std::filesystem::path& Folder) {
  struct statfs fs {};
  if (statfs(Folder.c_str(), &fs) != 0) return "unknown";
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53: return "ext2/3/4";
    case 0x01021994: return "tmpfs";
    case 0x9123683E: return "btrfs";
    case 0x58465342: return "xfs";
    case 0x794C7630: return "overlayfs";
    default: return "other";
  }
}

void Measure(const char* Mode, const std::filesystem::path& Folder, int Pictures, int Rounds) {
  std::vector<double> synced, skipped, perPicture;
  for (int i = 0; i < Rounds; ++i) {
    double t[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const bool skip = (i + k) % 2 == 1;
      TOutputTarget::SkipSyncsToMeasure(skip);
      t[skip] = bench::Time([&] { WritePictures(Folder, Pictures); });
    }
    TOutputTarget::SkipSyncsToMeasure(false);
    synced.push_back(t[0]);
    skipped.push_back(t[1]);
    perPicture.push_back((t[0] - t[1]) / Pictures * 1000);
  }
  std::printf("%s, %d pictures, %d rounds:\n", Mode, Pictures, Rounds);
  bench::PrintSpread("synced (as the engine writes)", synced, " s");
  bench::PrintSpread("syncs skipped", skipped, " s");
  const bench::TSpread s = bench::Spread(synced), k = bench::Spread(skipped);
  std::printf("  median synced / skipped %.2f; the syncs cost %.2f ms a picture (median of rounds)\n",
              s.Median / k.Median, bench::Spread(perPicture).Median);
}

}  // namespace

int main(int argc, char** argv) {
  const int pictures = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const String mode = argc > 3 ? argv[3] : "";
  if (!mode.empty() && mode != "quiet" && mode != "busy")
    bench::Die("usage: bench_transcode_sync [pictures] [rounds] [quiet | busy]");
  InitMainThread();
  if (!FFLoader().Load(EncoderLibraries)) bench::Die("loading the libraries failed");
  GlobalLogger()->SetLogLevel(llError);
  const bench::TScratchFolder scratch("tarnwick-bench-sync");
  const std::filesystem::path folder = scratch.Path() / "sequence";
  std::printf("pictures written to %s (%s)\n", scratch.Path().c_str(), FileSystemName(scratch.Path()));
  WritePictures(folder, pictures);  // warm: libraries, caches, the folder
  bench::PrintLoad("before");
  if (mode != "busy") Measure("quiet", folder, pictures, rounds);
  if (mode != "quiet") {
    // A child, so that its threads do not share this process's allocator.
    const bench::TBusyChild loader;
    Measure("busy", folder, pictures, rounds);
  }
  bench::PrintLoad("after");
  return 0;
}
