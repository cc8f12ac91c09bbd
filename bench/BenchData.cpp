#include "bench/BenchUtil.h"

namespace bench {

std::filesystem::path DataFolder() {
  const std::filesystem::path dir = TARNWICK_BENCH_DATA;
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace bench
