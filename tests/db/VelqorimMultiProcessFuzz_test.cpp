// Rounds of the randomised multi-process run (tests/db/tools/DbFuzz.h) with
// fixed seeds: writers, a process that changes the tables' shape and a
// read-only reader on one file, with a disk that fills up at random writes
// and processes killed at random statements. Each seed is a test of its own.
// scripts/db-fuzz.sh runs new seeds for as long as asked.

#include <gtest/gtest.h>

#include "tests/db/tools/DbFuzz.h"

namespace {

class VelqorimMultiProcessFuzz : public ::testing::TestWithParam<uint32_t> {};

TEST_P(VelqorimMultiProcessFuzz, Round) {
  dbfuzz::TRound round;
  round.Seed = GetParam();
  round.Program = TARNWICK_DBFUZZ_PROGRAM;
  const dbfuzz::TOutcome outcome = dbfuzz::RunRound(round);
  std::printf("seed %u: %s\n", round.Seed, outcome.Summary.c_str());
  std::string findings;
  for (const std::string& f : outcome.Findings) findings += "\n  " + f;
  EXPECT_EQ(findings, "") << "seed " << round.Seed << "; its files: " << outcome.Folder;
}

INSTANTIATE_TEST_SUITE_P(Seeds, VelqorimMultiProcessFuzz, ::testing::Values(1u, 2u, 3u));

}  // namespace
