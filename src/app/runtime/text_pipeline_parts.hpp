#pragma once

// What the text pipelines share besides the runtime's own steps: the rewrite call of their workers,
// how a worker posts its result, the organized result of a reply, and the log line of the caret read.

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/organizer/organizer.hpp"
#include "core/runtime_vocabulary/command_queue.hpp"
#include "platform/windows/uia_context/uia_context.hpp"

namespace talvoro::app {

// The error of a rewrite without a rewrite service: the request fails as an unreachable one would.
inline constexpr std::string_view kRewriteServiceUnavailable = "ERR_LLM_003: rewrite service unavailable";

// `Organizer::organize`, or the unavailable error without an organizer.
boost::asio::awaitable<core::OrganizeResult> organize_or_unavailable(std::shared_ptr<core::Organizer> organizer,
                                                                     core::RewriteIntent request, std::string base_url);

// A reply whose text is blank after trimming as the rewrite's empty-reply error: pasting it would end the
// task with nothing, and the dictation would be lost.
core::OrganizeResult with_blank_reply_as_error(core::OrganizeResult reply);

// Waits for room in the queue; a closed queue drops the result.
boost::asio::awaitable<void> post_worker_result(const core::RuntimeCommandSender& sender, core::RuntimeCommand result);

// The reply's text, prompt version, provider, output kind and card; its fallback kind and error code
// are not carried on.
core::worker::Organized organized_from_reply(std::string trace_id, core::LlmOrganizeResponse reply);

// "<prefix>: probe=…, mode=…, before_len=…, after_len=…, selected_len=…", lengths in characters (0 for
// an absent text).
void log_uia_context(std::string_view prefix, const platform::UiaContext& context);

}  // namespace talvoro::app
