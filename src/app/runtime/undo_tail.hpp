#pragma once

#include <string_view>

namespace talvoro::app {

// Whether the text before the caret still ends with what was inserted, judged by the last 20
// characters at most and ignoring trailing white space on both sides (blanks typed after an insert do
// not block its undo). An empty side gives true: nothing contradicts the insert.
bool undo_tail_matches(std::string_view inserted, std::string_view before_caret);

}  // namespace talvoro::app
