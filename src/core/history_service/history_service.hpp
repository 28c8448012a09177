#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "core/domain_models/history_text_payload.hpp"
#include "core/history_service/history_store.hpp"

namespace talvoro::core {

// Gives out the full text of one history row to the pages. Exists only with a database.
class HistoryService {
 public:
  explicit HistoryService(std::shared_ptr<HistoryStore> store) : store_(std::move(store)) {}

  // "available" with the final text when the row has a non-empty one, else "not_saved" without text.
  // The store's error (a missing row included) passes through unchanged.
  std::expected<HistoryTextPayload, std::string> get_text_blocking(std::int64_t id) const;

  // The history table behind the service, where finished tasks are written.
  const std::shared_ptr<HistoryStore>& store() const { return store_; }

 private:
  std::shared_ptr<HistoryStore> store_;
};

}  // namespace talvoro::core
