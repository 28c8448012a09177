/*
 * Fetches one history row from the store and reports its final text as available or not saved.
 */
#include "core/history_service/history_service.hpp"

#include <utility>

namespace talvoro::core {

std::expected<HistoryTextPayload, std::string> HistoryService::get_text_blocking(std::int64_t id) const {
  auto record = store_->query_history_by_id_blocking(id);
  if (!record) {
    return std::unexpected(std::move(record.error()));
  }
  // A row without text is a normal answer, not an error; absent and empty text count alike.
  if (!record->final_text || record->final_text->empty()) {
    return HistoryTextPayload{.id = id, .status = HistoryTextStatus::NotSaved, .final_text = std::nullopt};
  }
  return HistoryTextPayload{.id = id, .status = HistoryTextStatus::Available, .final_text = std::move(record->final_text)};
}

}  // namespace talvoro::core
