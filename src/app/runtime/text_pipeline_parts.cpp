/*
 * Turns a rewrite call into a value the runtime can act on: the call yields a reply or an error
 * string, a blank reply is changed into an error, and a good reply becomes the organized result
 * that is posted to the command queue. The functions share no state and own what they are given,
 * except the sender, which is taken by reference and must outlive the await.
 */
#include "app/runtime/text_pipeline_parts.hpp"

#include <utility>

#include <fmt/format.h>

#include "common/enum_words.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "core/organizer/rewrite_response.hpp"

namespace talvoro::app {
namespace {

// Counts characters, not bytes. An empty text also gives 0, so the log does not tell it from an
// absent one.
std::size_t chars_of(const std::optional<std::string>& text) { return text ? common::utf8::char_count(*text) : 0; }

}  // namespace

boost::asio::awaitable<core::OrganizeResult> organize_or_unavailable(std::shared_ptr<core::Organizer> organizer,
                                                                     core::RewriteIntent request, std::string base_url) {
  if (!organizer) {
    co_return std::unexpected(std::string(kRewriteServiceUnavailable));
  }
  // The by-value shared_ptr lives in this coroutine's frame and keeps the organizer alive until
  // the call ends.
  co_return co_await organizer->organize(std::move(request), std::move(base_url));
}

core::OrganizeResult with_blank_reply_as_error(core::OrganizeResult reply) {
  // An error reply is tested first and passes through unchanged; a text of spaces alone becomes
  // the error.
  if (reply && common::utf8::trim(reply->text).empty()) {
    return std::unexpected(fmt::format("{}: {}", core::organizer::kEmptyReplyCode, core::organizer::kEmptyReplyMessage));
  }
  return reply;
}

boost::asio::awaitable<void> post_worker_result(const core::RuntimeCommandSender& sender, core::RuntimeCommand result) {
  (void)co_await sender.send(std::move(result));
}

core::worker::Organized organized_from_reply(std::string trace_id, core::LlmOrganizeResponse reply) {
  return core::worker::Organized{.trace_id = std::move(trace_id),
                                 .text = std::move(reply.text),
                                 .prompt_version = std::move(reply.prompt_version),
                                 .provider = std::move(reply.provider),
                                 .output_kind = std::move(reply.output_kind),
                                 .result_card = std::move(reply.result_card)};
}

void log_uia_context(std::string_view prefix, const platform::UiaContext& context) {
  common::log::write("{}: probe={}, mode={}, before_len={}, after_len={}, selected_len={}", prefix,
                     common::variant_name(context.probe), common::variant_name(context.mode), chars_of(context.before),
                     chars_of(context.after), chars_of(context.selected));
}

}  // namespace talvoro::app
