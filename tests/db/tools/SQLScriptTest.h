#pragma once
// What the SQL processor's script tests share: the engine started for each
// test, one processor, scripts run to text, and the engine code (with its
// text) of what a script raises.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/sql/VelqorimMain.h"
#include "db/sql/VelqorimSQLProcessor.h"
#include "db/support/DAZExcept.h"
#include "tests/db/tools/SQLShell.h"

template <class Base = ::testing::Test>
class TSQLScriptTest : public Base {
 protected:
  void SetUp() override { VelqorimMainInitialize(); }
  void TearDown() override {
    P.reset();
    VelqorimMainFinalize();
  }
  std::string Run(const std::string& Script) { return sqlshell::Run(*P, Script); }
  // The engine code Script raises (0: none; -1 for an error that is not the
  // engine's), and its text without the code.
  int ErrorOf(const std::string& Script, std::string* Text = nullptr) {
    try {
      Run(Script);
    } catch (const EABSException& e) {
      if (Text) *Text = e.Message.substr(0, e.Message.find(" - Native error"));
      return e.NativeError;
    } catch (const std::exception& e) {
      if (Text) *Text = e.what();
      return -1;
    }
    return 0;
  }
  // Each query gives its rows (as Run prints them).
  void ExpectRows(const std::vector<std::pair<std::string, std::string>>& Cases) {
    for (const auto& [query, rows] : Cases) {
      SCOPED_TRACE(query);
      EXPECT_EQ(Run(query), rows);
    }
  }
  // Each script raises its code.
  void ExpectCodes(const std::vector<std::pair<std::string, int>>& Cases) {
    for (const auto& [script, code] : Cases) {
      SCOPED_TRACE(script);
      std::string text;
      EXPECT_EQ(ErrorOf(script, &text), code) << text;
    }
  }
  // Script raises Code (0: none), its text naming Cause; then Query gives Rows.
  void ExpectOutcome(const std::string& Script, int Code, const std::string& Cause, const std::string& Query,
                     const std::string& Rows) {
    std::string text;
    EXPECT_EQ(ErrorOf(Script, &text), Code) << text;
    if (Code != 0) {
      EXPECT_NE(text.find(Cause), std::string::npos) << text;
    }
    EXPECT_EQ(Run(Query), Rows);
  }
  std::unique_ptr<TVelqorimSQLProcessor> P = std::make_unique<TVelqorimSQLProcessor>();
};
