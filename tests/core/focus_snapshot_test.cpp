/*
 * Pins the JSON text of the default focus snapshot, including its key order and the empty title
 * being written.
 */
#include "core/domain_models/focus_snapshot.hpp"

#include <gtest/gtest.h>

namespace talvoro::core {
namespace {

TEST(FocusSnapshot, DefaultSerialisesUnknownAppAndEmptyTitle) {
  EXPECT_EQ(common::json::dump(to_json(FocusSnapshot::default_snapshot())),
            R"({"app_name":"unknown","app_executable":"unknown","window_title":""})");
}

}  // namespace
}  // namespace talvoro::core
