#include "common/siphash.hpp"

#include <bit>

namespace talvoro::common::siphash {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void absorb(std::uint64_t word, int rounds) {
    v3 ^= word;
    for (int i = 0; i < rounds; ++i) {
      round();
    }
    v0 ^= word;
  }
};

std::uint64_t little_endian_word(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < count; ++i) {
    word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return word;
}

}  // namespace

std::uint64_t hash(int compression_rounds, int finalization_rounds, std::uint64_t k0, std::uint64_t k1,
                   std::string_view bytes) {
  State state{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
              k1 ^ 0x7465646279746573ULL};
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) {
    state.absorb(little_endian_word(bytes, at, 8), compression_rounds);
  }
  const std::uint64_t last =
      (static_cast<std::uint64_t>(bytes.size() & 0xFF) << 56) | little_endian_word(bytes, whole, bytes.size() - whole);
  state.absorb(last, compression_rounds);
  state.v2 ^= 0xFF;
  for (int i = 0; i < finalization_rounds; ++i) {
    state.round();
  }
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

}  // namespace talvoro::common::siphash
