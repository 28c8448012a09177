#pragma once

// The key tap installed on a manual run loop over the desktop model on its manual clock, posting onto
// a real runtime command queue. Every scripted key goes through the model's tap route and the loop is
// run at once, so a test reads the commands, the log and whether each key reached the applications.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/input_bindings/input_bindings.hpp"
#include "core/runtime_vocabulary/command_queue.hpp"
#include "platform/host/host_run_loop.hpp"
#include "platform/macos/keyboard_trigger/key_tap.hpp"
#include "support/desktop_model.hpp"

namespace talvoro::testing {

// fn = speak, fn + space = ask, fn + left_shift = translate.
core::InputBindings fn_scheme_bindings();

class KeyTapRig {
 public:
  struct Options {
    core::InputBindings bindings;
    core::VoiceTriggerMode mode = core::VoiceTriggerMode::Toggle;
    platform::KeyTapSettings settings{};
  };

  KeyTapRig();
  explicit KeyTapRig(Options options);
  ~KeyTapRig();

  // Installs the tap on the rig's run loop; false when the tap could not be installed.
  bool install();

  // Scripted user keys; each is run through the loop before returning.
  void key_down(std::uint16_t key_code, std::uint64_t flags = 0);
  void key_up(std::uint16_t key_code, std::uint64_t flags = 0);
  void tap_key(std::uint16_t key_code, std::uint64_t flags = 0);
  void flags_changed(std::uint16_t key_code, std::uint64_t flags);
  void hid_value(std::int64_t usage_page, std::int64_t usage, std::int64_t value);
  // Moves the clock and runs the timers that came due.
  void advance(std::chrono::milliseconds step);
  void run();

  // Commands posted since the last call: labels, with ":Speak" etc. for a capture start and ":Paste"
  // etc. for an edit signal.
  std::vector<std::string> drain();
  // Whether the last key event reached the applications.
  std::optional<bool> last_reached() const;

  DesktopModel model;
  platform::HostRunLoop run_loop{model.clock};
  core::RuntimeCommandQueue queue = core::make_runtime_command_queue();
  std::shared_ptr<core::RecordingStateFlag> recording = std::make_shared<core::RecordingStateFlag>();
  platform::KeyTapCells cells;
  std::unique_ptr<platform::KeyTap> tap;
};

}  // namespace talvoro::testing
