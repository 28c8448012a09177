/*
 * Cuts text by characters from either end and logs how a context read went, giving lengths and
 * never the user's text.
 */
#include "platform/windows/uia_context/uia_context.hpp"

#include "common/log.hpp"
#include "common/utf8.hpp"

namespace talvoro::platform::uia_context {
namespace {

// Counts characters, not bytes. An absent text gives 0, so the log cannot tell it from an empty
// one.
std::size_t length_of(const std::optional<std::string>& text) { return text ? common::utf8::char_count(*text) : 0; }

}  // namespace

std::string head_cp(std::string_view text, std::size_t n) { return std::string(common::utf8::take_chars(text, n)); }

std::string tail_cp(std::string_view text, std::size_t n) { return std::string(common::utf8::take_last_chars(text, n)); }

void log_uia_result(const UiaContext& context) {
  common::log::write("[uia] result: probe={}, mode={}, before_len={}, after_len={}, selected_len={}",
                     common::variant_name(context.probe), common::variant_name(context.mode), length_of(context.before),
                     length_of(context.after), length_of(context.selected));
}

}  // namespace talvoro::platform::uia_context
