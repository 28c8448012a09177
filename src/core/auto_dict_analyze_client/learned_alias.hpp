#pragma once

// The check on the alias the analysis service proposes with a term. A learned alias is replaced by the
// term in every later dictation, so it is taken only when the edit shows it: the alias was in the text
// as inserted and is gone from the text as sent, while the term is in the text as sent.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro::core::auto_dict_analyze_client {

// Which candidate a log line is about.
struct CandidateLabel {
  std::string_view trigger;  // "kbd_send" or "quillora_send"
  std::string_view app;
  std::size_t index = 0;  // counted from 0
  std::size_t count = 0;
  std::string_view trace_id;
};

// The alias to store with `term` (the validated term): the reply's first alias trimmed, or "" when the
// reply has none or only a blank one (the term is then learned alone). Otherwise a reason word, logged
// as "[auto_dict_skip] reason=alias_check_{} stage=presend …", and nothing is to be learned:
// "alias_not_in_original", "alias_in_current" or "term_not_in_current".
std::expected<std::string, std::string> check_learned_alias(std::string_view term,
                                                            const std::vector<std::string>& aliases,
                                                            std::string_view original_inserted_text,
                                                            std::string_view current_input_text,
                                                            const CandidateLabel& label);

}  // namespace talvoro::core::auto_dict_analyze_client
