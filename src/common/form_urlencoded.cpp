#include "common/form_urlencoded.hpp"

#include "common/utf8.hpp"

namespace talvoro::common {
namespace {

bool stays_as_is(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return utf8::sanitize(out);
}

}  // namespace

FormPairs form_urldecode(std::string_view query) {
  FormPairs pairs;
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view sequence = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
    if (sequence.empty()) {
      continue;
    }
    const std::size_t equals = sequence.find('=');
    const std::string_view name = sequence.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view{} : sequence.substr(equals + 1);
    pairs.emplace_back(form_decode_component(name), form_decode_component(value));
  }
  return pairs;
}

std::string form_urlencode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string repaired = utf8::sanitize(text);
  std::string out;
  out.reserve(repaired.size());
  for (const char ch : repaired) {
    const auto c = static_cast<unsigned char>(ch);
    if (stays_as_is(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string form_urlencode(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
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
