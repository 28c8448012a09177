#include "common/graphemes.hpp"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include "common/utf8.hpp"

namespace talvoro::common::graphemes {
namespace {

// Scalar boundaries: the fallback when ICU cannot build its break iterator, so that nothing is lost
// (a cluster then counts as its scalar values).
std::vector<std::size_t> scalar_boundaries(std::string_view text) {
  std::vector<std::size_t> out{0};
  for (auto it = utf8::CodePoints(text).begin(); it != utf8::CodePoints(text).end();) {
    ++it;
    out.push_back(it.offset());
  }
  return out;
}

}  // namespace

std::vector<std::size_t> boundaries(std::string_view text) {
  if (text.empty()) {
    return {0};
  }
  // ICU reads UTF-8 directly through UText, so the boundaries come back as byte offsets. Invalid
  // bytes count as one U+FFFD each, as in our UTF-8 helpers.
  UErrorCode status = U_ZERO_ERROR;
  UText* raw = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  std::unique_ptr<UText, decltype(&utext_close)> utext(raw, &utext_close);
  std::unique_ptr<icu::BreakIterator> iterator(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !iterator) {
    return scalar_boundaries(text);
  }
  iterator->setText(utext.get(), status);
  if (U_FAILURE(status)) {
    return scalar_boundaries(text);
  }
  std::vector<std::size_t> out;
  for (int32_t at = iterator->first(); at != icu::BreakIterator::DONE; at = iterator->next()) {
    out.push_back(static_cast<std::size_t>(at));
  }
  if (out.empty() || out.front() != 0) {
    out.insert(out.begin(), 0);
  }
  if (out.back() != text.size()) {
    out.push_back(text.size());
  }
  return out;
}

std::size_t cluster_count(std::string_view text) { return boundaries(text).size() - 1; }

}  // namespace talvoro::common::graphemes
