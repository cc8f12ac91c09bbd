// A test program whose cases the test main's own test chooses by filter (test_main_test.cpp).
#include <gtest/gtest.h>

TEST(Child, Passes) {
  SUCCEED();
}

TEST(Child, Skips) {
  GTEST_SKIP() << "asked to skip";
}

// A suite whose every case is run by hand only.
TEST(Retired, DISABLED_ByHand) {
  SUCCEED();
}
