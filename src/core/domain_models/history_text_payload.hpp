#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "core/domain_models/history_status.hpp"

namespace talvoro::core {

// The answer to a page asking for one history row's full text.
struct HistoryTextPayload {
  std::int64_t id = 0;
  HistoryTextStatus status = HistoryTextStatus::NotSaved;
  std::optional<std::string> final_text{};  // present only with `Available`

  bool operator==(const HistoryTextPayload&) const = default;
};

// {id, status, final_text}; an absent text is null.
common::json::Json to_json(const HistoryTextPayload& payload);

}  // namespace talvoro::core
