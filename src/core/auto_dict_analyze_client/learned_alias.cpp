/*
 * Decides whether a proposed alias may be stored with its term, by plain substring searches in the
 * inserted and the sent text. check_learned_alias trims both words, settles the case without an
 * alias itself and leaves the rest to alias_verdict, whose empty result means acceptance.
 */
#include "core/auto_dict_analyze_client/learned_alias.hpp"

#include "common/log.hpp"
#include "common/utf8.hpp"

namespace talvoro::core::auto_dict_analyze_client {
namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// With "kubernets" inserted and "kubernetes" sent, all three tests pass. Alias "Git" with term
// "GitHub" fails the second, because the sent "GitHub" still contains "Git".
std::string_view alias_verdict(std::string_view term, std::string_view alias, std::string_view original,
                               std::string_view current) {
  if (!contains(original, alias)) {
    return "alias_not_in_original";
  }
  if (contains(current, alias)) {
    return "alias_in_current";
  }
  if (!contains(current, term)) {
    return "term_not_in_current";
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> check_learned_alias(std::string_view term,
                                                            const std::vector<std::string>& aliases,
                                                            std::string_view original_inserted_text,
                                                            std::string_view current_input_text,
                                                            const CandidateLabel& label) {
  // Only the first alias counts; when it is blank, later ones are not tried.
  const std::string_view alias = aliases.empty() ? std::string_view() : common::utf8::trim(aliases.front());
  // Returns before the verdict, so a term without an alias is not required to appear in the sent
  // text.
  if (alias.empty()) {
    return std::string();
  }
  const std::string_view reason =
      alias_verdict(common::utf8::trim(term), alias, original_inserted_text, current_input_text);
  if (reason.empty()) {
    return std::string(alias);
  }
  common::log::write("[auto_dict_skip] reason=alias_check_{} stage=presend trigger={} app={} candidate={}/{} trace={}",
                     reason, label.trigger, label.app, label.index, label.count, label.trace_id);
  return std::unexpected(std::string(reason));
}

}  // namespace talvoro::core::auto_dict_analyze_client
