// The options dialog's option text, one build per row: every format that
// keeps sound, for a source of 1, 2, 6 (5.1) and 8 (7.1) channels at 96 kHz,
// at each sample rate the dialog offers ("Auto" keeps the source's), with the
// default bit rate. The builder asks the real encoders and containers what
// they take and keeps their answers for the process, so each row is timed
// the first time the process meets it: the total, the median and the slowest
// rows are printed.
//
// usage: bench_app_option_text [--texts FILE]   (FILE: every row's option text, to compare two builds)

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/OptionFrmText.h"
#include "bench/BenchUtil.h"
#include "media/FFLoad.h"

int main(int argc, char** argv) {
  const char* texts = argc == 3 && std::strcmp(argv[1], "--texts") == 0 ? argv[2] : nullptr;
  if (!FFLoader().Load(EncoderLibraries)) bench::Die(FFLoader().LastErrMsg());
  TBuildEnv env = DefaultBuildEnv();
  env.SameAsInput = "<same as input>";
  env.FileExists = [](const String&) { return false; };
  struct TRow {
    std::string Name;
    double Seconds = 0;
  };
  std::vector<TRow> rows;
  std::ofstream out;
  if (texts) out.open(texts);
  bench::PrintLoad("before");
  const auto started = bench::Clock::now();
  for (int format = 0; format < int(std::size(FormatItems)); ++format) {
    if (std::strcmp(FormatItems[format], "M1V") == 0 || std::strcmp(FormatItems[format], "M2V") == 0) continue;
    for (const int channels : {1, 2, 6, 8})
      for (int rate = 0; rate < int(std::size(AudioSampleRateItems)); ++rate) {
        TSourceFacts facts;
        facts.FileName = "/nowhere/source.mkv";
        facts.VideoStreamIndex = 0;
        facts.VideoWidth = facts.FrameWidth = 96;
        facts.VideoHeight = facts.FrameHeight = 64;
        facts.AudioChannels = channels;
        facts.AudioSampleRate = 96000;
        TOptionChoices c;
        c.Format = format;
        c.AudioSampleRate = rate;
        c.OutPath = env.SameAsInput;
        TOutputOptions options;
        TRow row;
        row.Name = std::string(FormatItems[format]) + " " + std::to_string(channels) + " ch " +
                   (rate == 0 ? "96000 (Auto)" : AudioSampleRateItems[rate]);
        row.Seconds = bench::Time([&] { BuildOutputOptions(c, facts, env, options); });
        if (out) out << row.Name << ": " << options.Options << "\n";
        rows.push_back(row);
      }
  }
  const double total = bench::SecondsSince(started);
  std::vector<double> times;
  for (const TRow& r : rows) times.push_back(r.Seconds);
  std::printf("%zu rows, %.2f s in all, each row the first time met:\n", rows.size(), total);
  bench::PrintSpread("one row", times, " s");
  std::sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) { return a.Seconds > b.Seconds; });
  std::printf("  slowest rows:\n");
  for (size_t i = 0; i < std::min<size_t>(8, rows.size()); ++i)
    std::printf("    %-28s %8.3f s\n", rows[i].Name.c_str(), rows[i].Seconds);
  bench::PrintLoad("after");
  return 0;
}
