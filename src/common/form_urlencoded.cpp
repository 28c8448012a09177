/*
 * Encodes names and values for form data one byte at a time, then joins them into pairs. Since "&"
 * and "=" inside a name or value are escaped, the ones added between the parts stay unambiguous.
 */
#include "common/form_urlencoded.hpp"

#include "common/utf8.hpp"

namespace talvoro::common {
namespace {

bool stays_as_is(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::string form_urlencode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string repaired = utf8::sanitize(text);
  std::string out;
  out.reserve(repaired.size());
  for (const char ch : repaired) {
    // Must be unsigned: where `char` is signed, a byte above 0x7F would give a negative index into
    // `kHex`.
    const auto c = static_cast<unsigned char>(ch);
    if (stays_as_is(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High half first: 0xE4 splits into 14 and 4 and gives "%E4".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string form_urlencode(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Even an empty pair adds "=", so `out` is empty only before the first pair.
    if (!out.empty()) {
      out.push_back('&');
    }
    out += form_urlencode_component(name);
    out.push_back('=');
    out += form_urlencode_component(value);
  }
  return out;
}

}  // namespace talvoro::common
