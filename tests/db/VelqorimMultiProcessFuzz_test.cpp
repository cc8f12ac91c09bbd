// Rounds of the randomised multi-process run (tests/db/tools/DbFuzz.h) with
// fixed seeds: writers, a process that changes the tables' shape and a
// read-only reader on one file, with a disk that fills up at random writes
// and processes killed at random statements. Each round is a test of its own;
// its work is bounded by statement counts, never by time.
// scripts/db-fuzz.sh runs new seeds for as long as asked.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>

#include "tests/db/tools/DbFuzz.h"

namespace {

// A round: its seed and what it runs. Each one stands for a way a process
// can trust what it kept of a table after the file moved on:
// - RefusedChangesAlone: autocommit changes that a full disk refuses must
//   leave nothing of themselves, in the process or in the file;
// - TransactionsOfSeveralWriters: transactions of several processes, one
//   after the other, must count rows and hand out AUTOINC values from what
//   the file holds now;
// - ShapeChangesUnderWriters: a change of a table's shape by one process
//   while others change and read its rows (and processes are killed) must
//   lose none of their changes and show no half-made table;
// - EverythingAtOnce: all of these in one round (a full disk, transactions,
//   shape changes and kills), where a process's failed commit or refused
//   statement meets the others' commits to the same pages;
// - UndonePagesUnderWriters, alone and in transactions: three writers whose
//   statements meet a full disk often, so that a commit cut short stays
//   until another process undoes it; a page the undo puts back must not
//   carry a stamp the cut image carried, or a process that read the cut
//   image counts rows from it;
// - DeathsUnderOtherNames, with and without transactions: writers that
//   opened the file by a symbolic link or a hard link kill themselves at a
//   write of their changes, commits included; whoever uses another name must
//   find their undo file, or be refused, never read the commit half made.
//   The "Often" rows die at twice the rate, so that a commit cut short under
//   one name meets a process of another name in every run of them.
// In every round writer 2 and the reader open the file by a symbolic link,
// writer 3 by a hard link of its own.
struct TCase {
  const char* Name;
  uint32_t Seed;
  int WriterOps, ShaperOps, ReaderOps, Kills, FailPercent, TransactionPercent, DiePercent = 0;
  int Writers = 3;
};

std::ostream& operator<<(std::ostream& Out, const TCase& Case) {
  return Out << Case.Name << " (seed " << Case.Seed << ")";
}

class VelqorimMultiProcessFuzz : public ::testing::TestWithParam<TCase> {};

// Runs the round c and expects it to find nothing.
void ExpectRoundPasses(const TCase& c) {
  dbfuzz::TRound round;
  round.Seed = c.Seed;
  round.Writers = c.Writers;
  round.WriterOps = c.WriterOps;
  round.ShaperOps = c.ShaperOps;
  round.ReaderOps = c.ReaderOps;
  round.Kills = c.Kills;
  round.FailPercent = c.FailPercent;
  round.TransactionPercent = c.TransactionPercent;
  round.DiePercent = c.DiePercent;
  round.Program = TARNWICK_DBFUZZ_PROGRAM;
  const dbfuzz::TOutcome outcome = dbfuzz::RunRound(round);
  std::printf("seed %u: %s\n", round.Seed, outcome.Summary.c_str());
  std::string findings;
  for (const std::string& f : outcome.Findings) findings += "\n  " + f;
  EXPECT_EQ(findings, "") << "seed " << round.Seed << "; its files: " << outcome.Folder;
}

TEST_P(VelqorimMultiProcessFuzz, Round) {
  ExpectRoundPasses(GetParam());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Seeds, VelqorimMultiProcessFuzz, ::testing::Values(
    //      name                          seed  ops  shaper reader kills fail% txn% die%
    TCase{"RefusedChangesAlone",          10,   50,  0,     30,    0,    8,    0},
    TCase{"TransactionsOfSeveralWriters", 4,    60,  0,     30,    0,    0,    40},
    TCase{"ShapeChangesUnderWriters",     1,    60,  25,    30,    2,    0,    0},
    TCase{"EverythingAtOnce",             6,    60,  25,    30,    2,    6,    20},
    TCase{"UndonePagesUnderWriters",      80006, 220, 0,    0,     0,    20,   0},
    TCase{"UndonePagesUnderTransactions", 81000, 220, 0,    0,     0,    15,   30},
    TCase{"DeathsUnderOtherNames",        101,  60,  0,     30,    0,    0,    0,   10},
    TCase{"DeathsInTransactionsUnderOtherNames", 201, 60, 0, 30,   0,    0,    20,  10},
    TCase{"DeathsInTransactionsUnderOtherNamesOften", 1201, 60, 0, 30, 0, 0,    20,  20},
    TCase{"DeathsUnderOtherNamesOften",   1106, 60,  0,     30,    0,    0,    0,   20}
), [](const ::testing::TestParamInfo<TCase>& Info) { return std::string(Info.param.Name); });
// clang-format on

// Four writers whose statements meet a full disk at a quarter of them, in
// transactions now and then: commits cut short stay in the file until
// another process undoes them while the other writers go on. A writer whose
// first open of a table falls within another's commit (the cursor's lock lets
// it commit) reads the table's counters page as that commit left it: that
// image serves only that read, and the undo gives the pages it puts back a
// stamp no image of them carried; a writer that kept the image by its stamp
// would later count rows from it. One round run with 32 seeds, each a test
// of its own.
class VelqorimFourWritersOnAFullDisk : public ::testing::TestWithParam<uint32_t> {};

TEST_P(VelqorimFourWritersOnAFullDisk, Round) {
  //     name       seed        ops  shaper reader kills fail% txn% die% writers
  ExpectRoundPasses(TCase{"", GetParam(), 220, 0, 0, 0, 25, 20, 0, 4});
}

INSTANTIATE_TEST_SUITE_P(Seeds, VelqorimFourWritersOnAFullDisk, ::testing::Range(90001u, 90033u));

// A round whose program cannot be started (moved, or rebuilt while a run of
// rounds was going on) ran no statement: it fails, never passes.
TEST(VelqorimMultiProcessFuzzRunner, ARoundThatCannotStartFails) {
  dbfuzz::TRound round;
  round.Program = std::string(TARNWICK_DBFUZZ_PROGRAM) + ".gone";
  const dbfuzz::TOutcome outcome = dbfuzz::RunRound(round);
  std::filesystem::remove_all(outcome.Folder);
  ASSERT_EQ(outcome.Findings.size(), 1u) << outcome.Summary;
  EXPECT_NE(outcome.Findings[0].find("`dbfuzz setup` ended with status"), std::string::npos)
      << outcome.Findings[0];
}

// A round of one writer, its file made with k 0 and 1 (v 1 and 8), for the model's checks on made-up logs.
dbfuzz::TRound OneWriterRound() {
  dbfuzz::TRound round;
  round.Writers = 1;
  round.InitialRows = 2;
  return round;
}

// The log of a life that said Lines, was done, and answered the final queries with Finals.
dbfuzz::TLifeLog EndedLife(std::vector<std::string> Lines, const std::vector<std::string>& Finals) {
  Lines.push_back("D");
  Lines.insert(Lines.end(), Finals.begin(), Finals.end());
  Lines.push_back("X");
  return dbfuzz::TLifeLog{Lines};
}

// The model of a round, on logs made up for it. Writer 1 dies within an
// INSERT; its next life dies within its first read of its own rows, and its
// third life's read finds the INSERT's row: the INSERT took effect before the
// first life died. So the reader's count of writer 1's rows after that death
// (still before the second life's read) has the row and is right, and its
// count a little later without the row is wrong. The shaper dies likewise
// within a DROP of d and then within its first probe; its third life's probe
// finds d gone, as the DROP left it.
TEST(VelqorimMultiProcessFuzzModel, AChangeCutShortByAKillTookEffectBeforeItsProcessDied) {
  const dbfuzz::TRound round = OneWriterRound();
  const std::vector<std::string> finals = {"F 0 3", "F 1 3|3", "F 2 1|3|14|0|1000000", "F 3 3|14",
                                           "F 4 3|14", "F 5 1|1|0|1;2|1|1|8", "F 6 0|NULL"};
  auto ended = [&](std::vector<std::string> Lines) { return EndedLife(std::move(Lines), finals); };
  const std::vector<dbfuzz::TProcessLog> processes = {
      {"writer", 1,
       {{{"B 0 100 rows", "A 0 110 0|1;1|8", "B 1 200 ins 1000000 5"}, true, 300},
        {{"B 0 400 rows"}, true, 500},
        ended({"B 0 600 rows", "A 0 610 0|1;1|8;1000000|5"})}},
      {"shaper", 0,
       {{{"B 0 100 probe", "A 0 110 x=-1 v=0 tv=0 twk=1 d=1", "B 1 200 dropd"}, true, 300},
        {{"B 0 400 probe"}, true, 500},
        ended({"B 0 600 probe", "A 0 610 x=-1 v=0 tv=0 twk=1 d=0"})}},
      {"reader", 0, {ended({"B 0 350 one 1 0", "A 0 360 3|14", "B 1 370 one 1 0", "A 1 380 2|9"})}}};
  std::string fresh = "SHAPE x=-1 v=0 tv=0 twk=1 d=0\nROWS 1,1,0,1 2,1,1,8 3,1,1000000,5\n";
  for (const std::string& f : finals) fresh += f + "\n";
  const std::vector<std::string> found = dbfuzz::CheckLogs(round, processes, fresh);
  ASSERT_EQ(found.size(), 1u) << ::testing::PrintToString(found);
  EXPECT_NE(found[0].find("reader (life 0) statement 1 "), std::string::npos) << found[0];
  EXPECT_NE(found[0].find("gives 2|9 for writer 1"), std::string::npos) << found[0];
}

// A read-only process cannot undo a commit cut short: its open refused while
// one waits (20344) is that rule, not a fault, and it answers at the end,
// once the writers' final reads undid the commit. Any other refusal of a
// reader's open is a fault, and so is that one of a process that can write.
TEST(VelqorimMultiProcessFuzzModel, AReadersOpenMayWaitForACommitCutShort) {
  const dbfuzz::TRound round = OneWriterRound();
  const std::vector<std::string> finals = {"F 0 2", "F 1 2|2", "F 2 1|2|9|0|1", "F 3 2|9",
                                           "F 4 2|9", "F 5 1|1|0|1;2|1|1|8", "F 6 0|NULL"};
  auto life = [&](std::vector<std::string> Lines) { return EndedLife(std::move(Lines), finals); };
  const std::string waiting =
      "R open 100 20344 Cannot read database file 'f.vdb': a commit that was cut short (its process ended, or "
      "could not write the file) is still to be undone. Open the file for writing to undo it - Native error: 20344";
  const std::string locked = "R open 100 20230 Database is locked - Native error: 20230";
  const dbfuzz::TLifeLog writes = life({"B 0 600 rows", "A 0 610 0|1;1|8"});
  const struct {
    const char* Name;
    dbfuzz::TLifeLog Writer, Reader;
    bool Found;
  } cases[] = {{"the reader's open waits for an undo", writes, life({waiting}), false},
               {"the reader's open is refused otherwise", writes, life({locked}), true},
               {"a writer's open waits for an undo", life({waiting}), life({}), true}};
  std::string fresh = "SHAPE x=-1 v=0 tv=0 twk=1 d=1\nROWS 1,1,0,1 2,1,1,8\n";
  for (const std::string& f : finals) fresh += f + "\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<dbfuzz::TProcessLog> processes = {{"writer", 1, {c.Writer}}, {"reader", 0, {c.Reader}}};
    const std::vector<std::string> found = dbfuzz::CheckLogs(round, processes, fresh);
    const bool open = std::any_of(found.begin(), found.end(), [](const std::string& f) {
      return f.find("could not open the file") != std::string::npos;
    });
    EXPECT_EQ(open, c.Found) << ::testing::PrintToString(found);
    if (!c.Found) {
      EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
    }
  }
}

}  // namespace
