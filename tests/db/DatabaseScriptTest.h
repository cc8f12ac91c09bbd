#pragma once
// Script tests run once per kind of database: the parameter names "MEMORY",
// "TEMP", or "disk" for a database file made for the test.

#include <memory>
#include <string>

#include "db/storage/VelqorimDiskEngine.h"
#include "tests/db/ScratchDiskDatabase.h"
#include "tests/db/tools/SQLScriptTest.h"

class TDatabaseScriptTest : public TSQLScriptTest<::testing::TestWithParam<const char*>> {
 protected:
  void SetUp() override {
    TSQLScriptTest::SetUp();
    if (std::string(GetParam()) == "disk") {
      Disk = std::make_unique<TScratchDiskDatabase>();
      P->DatabaseName = TScratchDiskDatabase::Name;
    } else {
      P->DatabaseName = GetParam();
    }
  }
  void TearDown() override {
    RetryConfig() = TVelqorimRetryConfig();
    P.reset();
    Disk.reset();
    TSQLScriptTest::TearDown();
  }
  bool OnDisk() const { return Disk != nullptr; }
  std::unique_ptr<TScratchDiskDatabase> Disk;
};
