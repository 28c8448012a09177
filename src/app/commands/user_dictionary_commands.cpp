#include "app/commands/user_dictionary_commands.hpp"

#include "app/commands/blocking_job.hpp"
#include "app/read_model/app_services.hpp"
#include "common/log.hpp"

namespace talvoro::app::commands {
namespace {

using common::json::Json;

constexpr std::string_view kJobFailed = "dictionary job failed";

// Runs `operation` on the user dictionary as one blocking job and hands back its answer; the error is
// the missing dictionary (no database) or the job's abnormal end.
template <typename Operation>
boost::asio::awaitable<std::expected<std::invoke_result_t<Operation&, core::UserDictionaryService&>, std::string>>
on_dictionary(const CommandCall& call, Operation operation) {
  using Result = std::expected<std::invoke_result_t<Operation&, core::UserDictionaryService&>, std::string>;
  const auto dictionary = call.services().user_dictionary;
  if (!dictionary) {
    co_return Result(std::unexpect, "user dictionary service unavailable");
  }
  // Wrapped, so that the service's own error stays apart from a job that ended abnormally.
  struct Answer {
    typename Result::value_type value;
  };
  auto job = [dictionary, operation = std::move(operation)]() mutable { return Answer{operation(*dictionary)}; };
  auto done = co_await run_blocking_job(call.blocking_pool(), std::move(job), kJobFailed);
  if (!done) {
    co_return Result(std::unexpect, std::move(done.error()));
  }
  co_return Result(std::in_place, std::move(done->value));
}

// One call of the service whose answer is the reply: an entry, a list of entries or a boolean.
template <typename Operation>
boost::asio::awaitable<framework::PageReplyValue> reply_of(const CommandCall& call, Operation operation) {
  auto done = co_await on_dictionary(call, std::move(operation));
  if (!done) {
    co_return std::unexpected(std::move(done.error()));
  }
  if (!*done) {
    co_return std::unexpected(std::move(done->error()));
  }
  co_return Json(**done);
}

std::expected<Json, std::string> entry_reply(std::expected<core::UserDictionaryEntry, std::string> entry) {
  if (!entry) {
    return std::unexpected(std::move(entry.error()));
  }
  return to_json(*entry);
}

Json entries_json(const std::vector<core::UserDictionaryEntry>& entries) {
  Json list = Json::array();
  for (const auto& entry : entries) {
    list.push_back(to_json(entry));
  }
  return list;
}

}  // namespace

boost::asio::awaitable<framework::PageReplyValue> list_user_dictionary_entries(CommandCall call) {
  auto list = [](core::UserDictionaryService& dictionary) -> std::expected<Json, std::string> {
    auto entries = dictionary.list_entries_blocking();
    if (!entries) {
      return std::unexpected(std::move(entries.error()));
    }
    return entries_json(*entries);
  };
  co_return co_await reply_of(call, std::move(list));
}

boost::asio::awaitable<framework::PageReplyValue> add_user_dictionary_entry(CommandCall call) {
  auto add = [input = call.dictionary_entry_input("input")](core::UserDictionaryService& dictionary) {
    return entry_reply(dictionary.add_entry_blocking(input));
  };
  co_return co_await reply_of(call, std::move(add));
}

boost::asio::awaitable<framework::PageReplyValue> update_user_dictionary_entry(CommandCall call) {
  auto update = [id = call.i64("id"), input = call.dictionary_entry_input("input")](
                    core::UserDictionaryService& dictionary) {
    return entry_reply(dictionary.update_entry_blocking(id, input));
  };
  co_return co_await reply_of(call, std::move(update));
}

boost::asio::awaitable<framework::PageReplyValue> set_user_dictionary_entry_enabled(CommandCall call) {
  auto set = [id = call.i64("id"), enabled = call.boolean("enabled")](core::UserDictionaryService& dictionary) {
    return entry_reply(dictionary.set_entry_enabled_blocking(id, enabled));
  };
  co_return co_await reply_of(call, std::move(set));
}

boost::asio::awaitable<framework::PageReplyValue> delete_user_dictionary_entry(CommandCall call) {
  auto remove = [id = call.i64("id")](core::UserDictionaryService& dictionary) {
    return dictionary.delete_entry_blocking(id);
  };
  co_return co_await reply_of(call, std::move(remove));
}

boost::asio::awaitable<framework::PageReplyValue> undo_auto_dict_entry(CommandCall call) {
  const std::int64_t id = call.i64("id");
  auto undo = [id](core::UserDictionaryService& dictionary) { return dictionary.undo_auto_entry_blocking(id); };
  auto done = co_await on_dictionary(call, std::move(undo));
  if (!done) {
    // Without a dictionary, or a job that ended abnormally: no undo line.
    co_return std::unexpected(std::move(done.error()));
  }
  if (!*done) {
    // The cause may quote the database; the line keeps only its class.
    common::log::write("[auto_dict] undo_failed: id={}, err_class=delete_auto_entry", id);
    co_return std::unexpected(std::move(done->error()));
  }
  common::log::write("[auto_dict] undo: id={}, deleted={}", id, **done);
  co_return Json(**done);
}

}  // namespace talvoro::app::commands
