// The main of every test executable. The library logging is set up here, on the main thread before any
// test starts a thread, as `talvoro`'s own main does: no thread ever builds spdlog's logger registry
// lazily while another one logs through it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log.hpp"

int main(int argc, char** argv) {
  talvoro::common::log::init_library_logging();
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
