#pragma once

// What the text pipelines, the insert and the send-or-undo actions call besides the recording
// services (whose router, dictionary, focus and caret reads they share): the local rule engine, the
// rewrite service, the overlap trims, the rollout flag and the ultra-short switch; the injector, the
// clipboard and the synthetic keys. Each may be absent; the runtime then goes on without that step:
// no rewrite (the local text is pasted), nothing pasted (the text goes to the result card), no undo or
// send key.

#include <memory>

#include "core/config_client/rollout_config.hpp"
#include "core/injector/injector.hpp"
#include "core/organizer/organizer.hpp"
#include "core/overlap_dedup/overlap_dedup.hpp"
#include "core/rule_engine/rule_engine.hpp"
#include "platform/windows/text_input/clipboard.hpp"
#include "platform/windows/text_input/windows_text_injector.hpp"

namespace talvoro::app {

struct TextServices {
  std::shared_ptr<const core::RuleEngine> rule_engine;  // absent: the text is used as recognised
  std::shared_ptr<core::Organizer> organizer;           // absent: every rewrite falls back
  std::shared_ptr<const core::OverlapDedup> overlap;    // absent: the text is pasted untrimmed
  std::shared_ptr<const core::RolloutConfig> rollout;   // absent: the legacy route
  bool ultra_short_bypass = false;                      // `read_ultra_short_bypass_flag_from_env` at start-up
};

// The injector, the clipboard and the keys all block their thread: the runtime calls them on the
// blocking pool and awaits them, so its loop still waits for the paste while its thread stays free.
struct InsertServices {
  std::shared_ptr<core::Injector> injector;
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::WindowsTextInjector> keys;
};

}  // namespace talvoro::app
