#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/enum_words.hpp"

namespace talvoro::platform {

// Where an insert would go.
enum class InsertMode : std::uint8_t { Append = 0, Insert = 1, ReplaceSelection = 2 };

// How the caret context was obtained.
enum class UiaProbeSource : std::uint8_t { TextPattern = 0, ValuePattern = 1, Failed = 2 };

// The text around the caret of the focused field.
struct UiaContext {
  std::optional<std::string> before{};    // at most the last 200 characters before the caret
  std::optional<std::string> after{};     // at most the first 200 characters after it
  std::optional<std::string> selected{};  // at most the first 2000 selected characters
  InsertMode mode = InsertMode::Append;
  UiaProbeSource probe = UiaProbeSource::Failed;

  // Nothing usable: no texts, Append, Failed.
  static UiaContext failed() { return UiaContext{}; }

  bool operator==(const UiaContext&) const = default;
};

// Accessibility reads of the focused field. One read runs at a time; each waits briefly for its turn and
// for the read, and gives up rather than hold the runtime.
class UiaContextReader {
 public:
  virtual ~UiaContextReader() = default;

  // At most 30 ms for the read slot and 120 ms for the read; the failed context on timeout or failure.
  virtual boost::asio::awaitable<UiaContext> read_context_from_focused_window() = 0;

  // The field's whole text (at most 10,000 characters, placeholders filtered); none when the slot is not
  // free within 30 ms or the read takes over 150 ms.
  virtual boost::asio::awaitable<std::optional<std::string>> read_full_text_from_window() = 0;
};

// The blocking reads behind the asynchronous ones (the accessibility reads of the platform). They may
// block their thread for as long as the focused application takes to answer.
class BlockingContextReads {
 public:
  virtual ~BlockingContextReads() = default;
  virtual UiaContext read_context() = 0;
  virtual std::optional<std::string> read_full_text() = 0;
};

namespace uia_context {

// The first or last `n` characters of a text (all of it when it has no more).
std::string head_cp(std::string_view text, std::size_t n);
std::string tail_cp(std::string_view text, std::size_t n);

// "[uia] result: probe=…, mode=…, before_len=…, after_len=…, selected_len=…", lengths in characters.
void log_uia_result(const UiaContext& context);

}  // namespace uia_context

}  // namespace talvoro::platform

template <>
struct talvoro::common::EnumWords<talvoro::platform::InsertMode> {
  static constexpr std::array<std::string_view, 3> words{"append", "insert", "replace_selection"};
  static constexpr std::array<std::string_view, 3> names{"Append", "Insert", "ReplaceSelection"};
};

template <>
struct talvoro::common::EnumWords<talvoro::platform::UiaProbeSource> {
  static constexpr std::array<std::string_view, 3> words{"text_pattern", "value_pattern", "failed"};
  static constexpr std::array<std::string_view, 3> names{"TextPattern", "ValuePattern", "Failed"};
};
