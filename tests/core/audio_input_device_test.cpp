/*
 * Fixes the JSON text of an audio input device, covering its key order and how absent details are
 * written.
 */
#include <gtest/gtest.h>

#include "core/domain_models/audio_input_device.hpp"

namespace talvoro::core {
namespace {

// Comparing the dumped text, not a parsed object, makes key order count. Absent optionals must
// appear as null, so readers find the same keys for each device.
TEST(AudioInputDevice, WritesSevenKeysInOrderWithNullForUnknownDetails) {
  const AudioInputDevice device{.id = "dev-1",
                                .name = "USB Mic",
                                .display_name = "USB 麦克风",
                                .manufacturer = std::nullopt,
                                .interface_type = "usb",
                                .is_default = true,
                                .identity_hint = std::nullopt};
  EXPECT_EQ(common::json::dump(to_json(device)),
            R"({"id":"dev-1","name":"USB Mic","display_name":"USB 麦克风","manufacturer":null,)"
            R"("interface_type":"usb","is_default":true,"identity_hint":null})");
}

}  // namespace
}  // namespace talvoro::core
