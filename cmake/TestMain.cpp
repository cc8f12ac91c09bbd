// The test programs' main. It runs GoogleTest as its own main does, except that a run in
// which tests were skipped and none passed or failed (display tests without an X server, an
// encoder this machine lacks) ends with the code ctest counts as a skip (SKIP_RETURN_CODE in
// cmake/TestSuites.cmake): one ctest entry runs a whole suite, and a suite is reported skipped
// only when nothing in it ran.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  if (result == 0 && unit.skipped_test_count() > 0 && unit.successful_test_count() == 0)
    return 77;
  return result;
}
