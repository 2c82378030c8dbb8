// Shared entry point of every test program: tests run in a pinned time zone unless they pin their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  if (!std::getenv("TZ")) setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
