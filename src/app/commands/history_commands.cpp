#include "app/commands/history_commands.hpp"

#include <fmt/format.h>

#include "app/commands/blocking_job.hpp"
#include "app/commands/lane_job.hpp"
#include "app/read_model/app_services.hpp"
#include "common/log.hpp"
#include "core/domain_models/history_record.hpp"
#include "core/domain_models/history_text_payload.hpp"

namespace talvoro::app::commands {
namespace {

using common::json::Json;

constexpr std::string_view kDegraded = "历史服务不可用（降级模式）";
constexpr std::string_view kQueryJobFailed = "查询任务失败";

// The history table, or the degraded-mode text.
std::expected<std::shared_ptr<core::HistoryStore>, std::string> history_store(const AppServices& services) {
  if (!services.history) {
    return std::unexpected(std::string(kDegraded));
  }
  return services.history->store();
}

// Forgets the texts older than the retention window ("manual": none); the number of rows changed. On the
// lane of the history writes, after the writes queued before it: a text written just before is forgotten
// too, never written after.
boost::asio::awaitable<std::optional<std::expected<std::uint64_t, std::string>>> purge_expired_text(
    const AppServices& services, std::shared_ptr<core::HistoryStore> store,
    std::optional<std::chrono::seconds> window) {
  if (!window) {
    co_return std::nullopt;
  }
  auto purge = [store = std::move(store), seconds = window->count()] {
    return store->clear_expired_history_text_blocking(seconds);
  };
  auto purged = co_await run_lane_job_within(services.history_writes, std::move(purge),
                                             services.history_writes_turn_wait, kQueryJobFailed,
                                             common::steady_timers());
  co_return purged;
}

// The answer of `done`, a database call's result.
template <typename Done, typename ToJson>
framework::PageReplyValue reply_of(Done done, ToJson& to_reply) {
  if (!done) {
    return std::unexpected(std::move(done.error()));
  }
  if constexpr (std::is_void_v<typename Done::value_type>) {
    return to_reply();
  } else {
    return to_reply(std::move(*done));
  }
}

// The answer of one blocking database call run on `executor`, `prefix` naming the job when it ends
// abnormally.
template <typename Job, typename ToJson>
boost::asio::awaitable<framework::PageReplyValue> database_call(boost::asio::any_io_executor executor, Job job,
                                                                std::string_view prefix, ToJson to_reply) {
  auto done = co_await run_blocking_job(std::move(executor), std::move(job), prefix);
  co_return reply_of(std::move(done), to_reply);
}

// The same for a call that changes stored rows, on the lane of the history writes after the writes
// queued before it, waiting for its turn within the services' bound.
template <typename Job, typename ToJson>
boost::asio::awaitable<framework::PageReplyValue> history_lane_call(const AppServices& services, Job job,
                                                                    std::string_view prefix, ToJson to_reply) {
  auto done = co_await run_lane_job_within(services.history_writes, std::move(job), services.history_writes_turn_wait,
                                           prefix, common::steady_timers());
  co_return reply_of(std::move(done), to_reply);
}

Json page_safe_results(std::vector<core::SafeRecentTextResult> results, bool text_saved) {
  Json list = Json::array();
  for (auto& result : results) {
    if (!text_saved) {
      result.has_text = false;
      result.text_preview.reset();
    }
    list.push_back(to_json(result));
  }
  return list;
}

}  // namespace

boost::asio::awaitable<framework::PageReplyValue> get_recent_history(CommandCall call) {
  auto store = history_store(call.services());
  if (!store) {
    co_return std::unexpected(std::move(store.error()));
  }
  const core::UserPreferences preferences = call.services().preferences->current();
  const auto window = core::retention_period(preferences.history_text_retention);
  // Named and moved: g++ 12 destroys a temporary inside a co_await expression twice.
  std::shared_ptr<core::HistoryStore> purging = *store;
  const auto purged = co_await purge_expired_text(call.services(), std::move(purging), window);
  // A failed purge is only logged: the list is shown all the same.
  if (purged && !*purged) {
    common::log::write("[history] list 前懒清理失败: {}", purged->error());
  } else if (purged && **purged > 0) {
    common::log::write("[history] list 前懒清理过期正文 {} 条（retention={}s）", **purged, window->count());
  }
  auto query = [store = *store, limit = call.u32("limit")] { return store->query_recent_history_blocking(limit); };
  auto records = co_await run_blocking_job(call.blocking_pool(), std::move(query), kQueryJobFailed);
  if (!records) {
    co_return std::unexpected(std::move(records.error()));
  }
  Json list_json = Json::array();
  for (auto& record : *records) {
    core::SafeHistoryRecord safe = core::SafeHistoryRecord::from(std::move(record));
    if (!preferences.save_history_text_enabled) {
      safe.has_text = false;
      safe.text_preview.reset();
    }
    list_json.push_back(to_json(safe));
  }
  co_return list_json;
}

boost::asio::awaitable<framework::PageReplyValue> get_history_text(CommandCall call) {
  const std::int64_t id = call.i64("id");
  const core::UserPreferences preferences = call.services().preferences->current();
  if (!preferences.save_history_text_enabled) {
    co_return to_json(core::HistoryTextPayload{id, core::HistoryTextStatus::NotSaved, std::nullopt});
  }
  auto store = history_store(call.services());
  if (!store) {
    co_return std::unexpected(std::move(store.error()));
  }
  // The retention window holds here too: a text past it is forgotten before it could be served, and
  // none is served while that cannot be made sure of.
  const auto window = core::retention_period(preferences.history_text_retention);
  // Moved: g++ 12 destroys a temporary inside a co_await expression twice.
  const auto purged = co_await purge_expired_text(call.services(), std::move(*store), window);
  if (purged && !*purged) {
    co_return std::unexpected(purged->error());
  }
  auto read = [history = call.services().history, id] { return history->get_text_blocking(id); };
  auto to_page = [](const core::HistoryTextPayload& payload) { return to_json(payload); };
  co_return co_await database_call(call.blocking_pool(), std::move(read), kQueryJobFailed, std::move(to_page));
}

boost::asio::awaitable<framework::PageReplyValue> delete_history_record(CommandCall call) {
  auto store = history_store(call.services());
  if (!store) {
    co_return std::unexpected(std::move(store.error()));
  }
  auto remove = [store = *store, id = call.i64("id")] { return store->delete_history_blocking(id); };
  auto to_page = [] { return Json(nullptr); };
  // On the lane of the history writes, after the writes queued before it: a text result's update that ran
  // after the delete would find no row and insert it again.
  co_return co_await history_lane_call(call.services(), std::move(remove), "删除任务失败", std::move(to_page));
}

boost::asio::awaitable<framework::PageReplyValue> clear_history_text(CommandCall call) {
  auto store = history_store(call.services());
  if (!store) {
    co_return std::unexpected(std::move(store.error()));
  }
  auto clear = [store = *store] { return store->clear_all_history_text_blocking(); };
  auto to_page = [](std::uint64_t cleared) { return Json(cleared); };
  // On the lane of the history writes: a text written just before is cleared too, never written after.
  co_return co_await history_lane_call(call.services(), std::move(clear), "清理任务失败", std::move(to_page));
}

boost::asio::awaitable<framework::PageReplyValue> delete_all_history_records(CommandCall call) {
  auto store = history_store(call.services());
  if (!store) {
    co_return std::unexpected(std::move(store.error()));
  }
  auto remove = [store = *store] { return store->delete_all_history_records_blocking(); };
  auto to_page = [](std::uint64_t deleted) { return Json(deleted); };
  // On the lane of the history writes: a row written just before goes too, never lands after.
  co_return co_await history_lane_call(call.services(), std::move(remove), "清空任务失败", std::move(to_page));
}

boost::asio::awaitable<framework::PageReplyValue> get_debug_traces(CommandCall call) {
  auto query = [telemetry = call.services().telemetry, limit = call.u32("limit")] {
    return telemetry->query_debug_traces_blocking(limit);
  };
  auto to_page = [](const std::vector<core::DebugTraceRow>& rows) {
    Json list = Json::array();
    for (const auto& row : rows) {
      list.push_back(to_json(row));
    }
    return list;
  };
  co_return co_await database_call(call.blocking_pool(), std::move(query), kQueryJobFailed, std::move(to_page));
}

framework::PageReplyValue list_recent_text_results(CommandCall& call) {
  const bool text_saved = call.services().preferences->current().save_history_text_enabled;
  return page_safe_results(call.services().result_center->list_safe(), text_saved);
}

framework::PageReplyValue get_recent_text_result(CommandCall& call) {
  if (!call.services().preferences->current().save_history_text_enabled) {
    return std::unexpected(std::string("history text saving is disabled"));
  }
  const std::string& id = call.text("resultId");
  const auto result = call.services().result_center->get(id);
  if (!result) {
    return std::unexpected(fmt::format("result not found: {}", id));
  }
  return to_json(*result);
}

framework::PageReplyValue delete_recent_text_result(CommandCall& call) {
  return Json(call.services().result_center->delete_result(call.text("resultId")));
}

framework::PageReplyValue clear_recent_text_results(CommandCall& call) {
  return Json(call.services().result_center->clear());
}

}  // namespace talvoro::app::commands
