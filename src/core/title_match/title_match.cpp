#include "core/title_match/title_match.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include <fmt/format.h>

#include "common/unicode_case.hpp"
#include "common/utf8.hpp"

namespace talvoro::core::title_match {
namespace {

// A suffix this long is part of the title itself, not an application name.
constexpr std::size_t kMaxSuffixBytes = 39;

constexpr std::array<std::string_view, 3> kSeparators = {" - ", " \u2014 ", " | "};

bool is_unsaved_marker(char32_t c) {
  return c == U'*' || c == U'\u2022' || c == U'\u25C9' || c == U'\u25CF' || c == U'\u2B24';
}

bool is_trimmed(char32_t c) { return common::utf8::is_white_space(c) || is_unsaved_marker(c); }

std::string_view trim_markers(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto decoded = common::utf8::decode_at(text, begin);
    if (!is_trimmed(decoded.code_point)) {
      break;
    }
    begin += decoded.length;
  }
  std::size_t end = begin;
  for (std::size_t offset = begin; offset < text.size();) {
    const auto decoded = common::utf8::decode_at(text, offset);
    offset += decoded.length;
    if (!is_trimmed(decoded.code_point)) {
      end = offset;
    }
  }
  return text.substr(begin, end - begin);
}

// SipHash-1-3 with an all-zero key: the standard hash of a text value over its bytes and a 0xFF
// terminator, so that labels stay comparable with those of earlier builds.
class SipHash13 {
 public:
  std::uint64_t hash(std::string_view bytes) {
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
      compress(read_le(bytes.substr(i, 8)));
    }
    const std::uint64_t tail = read_le(bytes.substr(i)) | (static_cast<std::uint64_t>(bytes.size()) << 56);
    compress(tail);
    v2_ ^= 0xff;
    for (int round = 0; round < 3; ++round) {
      sip_round();
    }
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static std::uint64_t read_le(std::string_view bytes) {
    std::uint64_t word = 0;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[k])) << (8 * k);
    }
    return word;
  }

  void compress(std::uint64_t word) {
    v3_ ^= word;
    sip_round();
    v0_ ^= word;
  }

  void sip_round() {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = std::rotl(v2_, 32);
  }

  std::uint64_t v0_ = 0x736f6d6570736575ULL;
  std::uint64_t v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL;
  std::uint64_t v3_ = 0x7465646279746573ULL;
};

}  // namespace

std::string title_core(std::string_view title) {
  std::string_view core = title;
  for (std::string_view separator : kSeparators) {
    const std::size_t at = core.rfind(separator);
    if (at != std::string_view::npos && core.size() - (at + separator.size()) <= kMaxSuffixBytes) {
      core = core.substr(0, at);
    }
  }
  return common::unicode::to_lower(trim_markers(core));
}

std::string title_log_label(std::string_view title) {
  std::string bytes(title);
  bytes.push_back(static_cast<char>(0xFF));
  const auto digest = static_cast<std::uint32_t>(SipHash13().hash(bytes));
  return fmt::format("len={} hash={:08x}", common::utf8::char_count(title), digest);
}

}  // namespace talvoro::core::title_match
