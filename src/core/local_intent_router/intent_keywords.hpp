#pragma once

// The keyword tests of the local intent gate. Each takes the instruction already trimmed of white
// space and is a case-sensitive substring test; the order of the words never changes an answer.

#include <initializer_list>
#include <string_view>

namespace talvoro::core::local_intent_router {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words);

bool has_image_anchor(std::string_view text);
bool mentions_explain(std::string_view text);
// A demonstrative ("这段", "选中的", …) or one of the bare phrases that only make sense about a selection.
bool mentions_selection(std::string_view text);
bool mentions_summarize(std::string_view text);
bool mentions_translate(std::string_view text);
// Writing a prompt for an image model, which stays a text task.
bool mentions_image_prompt(std::string_view text);
bool mentions_image_analysis(std::string_view text);
bool mentions_text_generation(std::string_view text);
bool mentions_image_generation(std::string_view text);
bool has_strong_image_edit_action(std::string_view text);
// A colour question with nothing that says it is about an image.
bool looks_ambiguous_color_question(std::string_view text);
bool mentions_selected_text_rewrite(std::string_view text);

}  // namespace talvoro::core::local_intent_router
