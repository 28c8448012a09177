#pragma once

// The spawned tasks of auto-dictionary learning: the delayed snapshot of an edited field, the check
// after a Return that the message really went out, and the loop over the edited inserts that asks the
// analysis service and writes what it learns. None of them touches the runtime: they hold what they
// need, read the desktop on the blocking pool and talk to the runtime only through its queue. Nothing
// here logs a text of the field or of an insert.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "app/runtime/focus_reads.hpp"
#include "common/async_runtime/timers.hpp"
#include "common/guarded.hpp"
#include "core/auto_dict_edit_tracker/auto_dict_edit_tracker.hpp"
#include "core/auto_dict_observer/auto_dict_rate_limit.hpp"
#include "core/domain_models/focus_snapshot.hpp"
#include "core/http_client/proxy_credentials.hpp"
#include "core/runtime_vocabulary/command_queue.hpp"
#include "core/user_dictionary_service/user_dictionary_service.hpp"
#include "framework/app_handle.hpp"
#include "platform/windows/uia_context/uia_context.hpp"

namespace talvoro::app::auto_dict {

inline constexpr std::chrono::milliseconds kSnapshotDelay{200};
inline constexpr std::chrono::milliseconds kSendSettleDelay{180};
inline constexpr float kMinConfidence = 0.75F;

// The learning run's start, as the logs name it; the request's trigger reason follows from `keyboard`.
inline constexpr std::string_view kKeyboardSendTrigger = "kbd_send";
inline constexpr std::string_view kSendActionTrigger = "quillora_send";

struct Trigger {
  std::string word;  // kKeyboardSendTrigger or kSendActionTrigger
  bool keyboard = false;

  // "keyboard_send_intent" or "quillora_send_action".
  std::string_view request_reason() const;
};

// How the tasks see the desktop: the frontmost application and the focused field, read on the
// blocking pool; the waits between the reads run on the focus reads' timers.
struct FieldReads {
  FocusReads focus;
  std::shared_ptr<platform::UiaContextReader> text;  // absent: the field cannot be read
};

// The frontmost window is still the snapshot's field, and it is not a sensitive window.
boost::asio::awaitable<bool> focus_still_matches_for_snapshot(FieldReads reads, core::FocusSnapshot snapshot);

// The focused field's whole text; none when it cannot be read or holds only white space.
boost::asio::awaitable<std::optional<std::string>> read_field_text(FieldReads reads);

// What the candidate loop calls.
struct LearningServices {
  std::string voice_base_url;
  std::shared_ptr<const core::http::ProxyCredentials> credentials;  // absent: no analysis can be asked
  boost::asio::any_io_executor network;                             // the analysis client's sockets
  boost::asio::any_io_executor blocking_pool;                       // the dictionary write
  std::shared_ptr<core::UserDictionaryService> user_dictionary;     // absent without a database
  std::shared_ptr<common::Guarded<core::AutoDictRateLimit>> rate_limit;
  framework::AppHandle app;
};

// 200 ms after an edit, the field's text goes to the runtime as `AutoDictCacheSnapshot`, provided the
// focus stayed on the field before and after the read.
boost::asio::awaitable<void> delayed_field_snapshot(FieldReads reads, core::FocusSnapshot focus,
                                                    core::RuntimeCommandSender runtime);

// After a Return in the field: picks the field's text (live, else the cached snapshot), waits for the
// Return to take effect and learns only when the field no longer holds that text.
boost::asio::awaitable<void> handle_auto_dict_send_intent_cached(FieldReads reads, LearningServices services,
                                                                 std::vector<core::InjectionRecord> candidates,
                                                                 std::optional<std::string> cached,
                                                                 core::FocusSnapshot focus);

// Tries the candidates in order until one reaches the dictionary (or the loop has to stop): the local
// safeguards, the analysis call, the local validation and alias check, the rate limit, the write, and
// "auto_dict_learned" for a new entry.
boost::asio::awaitable<void> iterate_auto_dict_candidates(std::vector<core::InjectionRecord> candidates,
                                                          std::string current_text, Trigger trigger,
                                                          LearningServices services);

}  // namespace talvoro::app::auto_dict
