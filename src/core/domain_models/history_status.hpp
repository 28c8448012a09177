#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/enum_words.hpp"

namespace talvoro::core {

// Outcome of a task as the history keeps it. Log lines print the variant names.
enum class HistoryStatus : std::uint8_t { Success = 0, Failed = 1, WaitingInsert = 2 };

// Whether the full text of a history row can be given out. Nothing here produces
// `ExpiredOrCleared`; the pages know the word, so it stays.
enum class HistoryTextStatus : std::uint8_t { Available = 0, NotSaved = 1, ExpiredOrCleared = 2 };

}  // namespace talvoro::core

template <>
struct talvoro::common::EnumWords<talvoro::core::HistoryStatus> {
  static constexpr std::array<std::string_view, 3> words{"success", "failed", "waiting_insert"};
  static constexpr std::array<std::string_view, 3> names{"Success", "Failed", "WaitingInsert"};
};

template <>
struct talvoro::common::EnumWords<talvoro::core::HistoryTextStatus> {
  static constexpr std::array<std::string_view, 3> words{"available", "not_saved", "expired_or_cleared"};
  static constexpr std::array<std::string_view, 3> names{"Available", "NotSaved", "ExpiredOrCleared"};
};
