#pragma once

// User-perceived characters (extended grapheme clusters, ICU's character break rules): what one
// Backspace in a text field deletes. A flag, an emoji with a skin tone or a joiner sequence, or a
// letter with combining marks is one cluster of several scalar values. Character counts elsewhere stay
// scalar values (`utf8::char_count`).

#include <cstddef>
#include <string_view>
#include <vector>

namespace talvoro::common::graphemes {

std::size_t cluster_count(std::string_view text);

// Byte offsets of the cluster boundaries of `text`, from 0 to text.size(), both included.
std::vector<std::size_t> boundaries(std::string_view text);

}  // namespace talvoro::common::graphemes
