// The icon decoder over PNG files that libpng itself writes in each colour type: all of them come out
// as the same RGBA pixels, and damaged, cut or oversized files are refused with a reason.

#include <png.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/png_image.hpp"

namespace talvoro::framework {
namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

// A PNG of `pixels` laid out as `format` says (libpng's simplified formats), with `colormap` for the
// palette formats.
Bytes encode(std::uint32_t width, std::uint32_t height, png_uint_32 format, const void* pixels,
             const void* colormap = nullptr, png_uint_32 colormap_entries = 0) {
  // Zeroed first, since libpng expects the fields the caller does not set, its `opaque` pointer
  // among them, to be null.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  image.colormap_entries = colormap_entries;
  png_alloc_size_t size = 0;
  // This libpng macro takes the image and the size by name and runs the writer without a buffer,
  // only to learn the length. The first 0 keeps 16-bit samples from being cut to 8 bits; the
  // second, the row stride, means rows packed without gaps.
  if (png_image_write_get_memory_size(image, size, 0, pixels, 0, colormap) == 0) {
    // The exception fails the running test with libpng's own reason, so a broken input is not
    // mistaken for a decoder error.
    throw std::runtime_error(image.message);
  }
  Bytes png(size);
  // `size` goes in as the room available and comes back as the bytes written.
  if (png_image_write_to_memory(&image, png.data(), &size, 0, pixels, 0, colormap) == 0) {
    throw std::runtime_error(image.message);
  }
  png.resize(size);
  return png;
}

TEST(PngImageTest, EveryColourTypeDecodesToTheSameRgbaPixels) {
  // Two pixels: opaque white, half-transparent black where the type has alpha.
  const std::uint8_t rgba[] = {255, 255, 255, 255, 0, 0, 0, 128};
  // Without an alpha channel both pixels must decode with alpha 255, hence the comparison with
  // `opaque`.
  const std::uint8_t rgb[] = {255, 255, 255, 0, 0, 0};
  const std::uint8_t gray[] = {255, 0};
  const std::uint8_t gray_alpha[] = {255, 255, 0, 128};
  // Only the end values 0 and 65535 are used: they become 0 and 255 whatever gamma lies between
  // the linear samples and the 8-bit ones. The second alpha is full too, so this case expects
  // `opaque`.
  const std::uint16_t linear_rgba[] = {65535, 65535, 65535, 65535, 0, 0, 0, 65535};
  // The indexes run against the palette's order: pixel 0 takes entry 1, opaque white, and pixel 1
  // takes entry 0, half-transparent black. A decoder that ignored the indexes would swap the
  // pixels.
  const std::uint8_t palette_indexes[] = {1, 0};
  const std::uint8_t palette[] = {0, 0, 0, 128, 255, 255, 255, 255};
  const Bytes opaque = {255, 255, 255, 255, 0, 0, 0, 255};
  const Bytes translucent = {255, 255, 255, 255, 0, 0, 0, 128};
  struct Case {
    const char* name;
    Bytes png;
    Bytes pixels;
  };
  const std::vector<Case> cases = {
      {"rgba", encode(2, 1, PNG_FORMAT_RGBA, rgba), translucent},
      {"rgb", encode(2, 1, PNG_FORMAT_RGB, rgb), opaque},
      {"gray", encode(2, 1, PNG_FORMAT_GRAY, gray), opaque},
      {"gray and alpha", encode(2, 1, PNG_FORMAT_GA, gray_alpha), translucent},
      {"16-bit", encode(2, 1, PNG_FORMAT_LINEAR_RGB_ALPHA, linear_rgba), opaque},
      {"palette", encode(2, 1, PNG_FORMAT_RGBA_COLORMAP, palette_indexes, palette, 2), translucent},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_png_rgba(c.png);
    ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error();
    EXPECT_EQ(decoded->width, 2u) << c.name;
    EXPECT_EQ(decoded->height, 1u) << c.name;
    EXPECT_EQ(decoded->pixels, c.pixels) << c.name;
  }
}

TEST(PngImageTest, DamagedCutOrOversizedFilesAreRefusedWithAReason) {
  std::vector<std::uint8_t> pixels(64 * 64 * 4, 0x7f);
  const Bytes good = encode(64, 64, PNG_FORMAT_RGBA, pixels.data());
  Bytes flipped = good;
  // A PNG ends with a 12-byte IEND chunk, and the 4 bytes before it are the CRC of the last data
  // chunk. The byte 20 from the end is therefore the first of the 4 that close the compressed
  // data, so the file keeps its structure and only the checksums fail.
  flipped[flipped.size() - 20] ^= 0x01;  // inside the image data: its checksum no longer holds
  const std::vector<std::uint8_t> wide(5000, 0);
  struct Case {
    const char* name;
    Bytes png;
    std::string error;
  };
  // The "not a png" row is 8 bytes long, as long as a PNG signature, so its content and not its
  // length is what refuses it. The 8 signature bytes alone pass that first check and fail later,
  // with the other message.
  const std::vector<Case> cases = {
      {"not a png", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}, "not a PNG image"},
      {"empty", Bytes{}, "not a PNG image"},
      {"signature only", Bytes(good.begin(), good.begin() + 8), "PNG image does not decode"},
      {"cut short", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)),
       "PNG image does not decode"},
      {"checksum broken", flipped, "PNG image does not decode"},
      {"too wide", encode(5000, 1, PNG_FORMAT_GRAY, wide.data()), "PNG size 5000x1 is not supported"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_png_rgba(c.png);
    ASSERT_FALSE(decoded.has_value()) << c.name;
    EXPECT_THAT(decoded.error(), HasSubstr(c.error)) << c.name;
  }
}

// 4096 pixels a side is the largest accepted, across and down alike.
TEST(PngImageTest, EachSideMayBeUpTo4096Pixels) {
  // One byte per gray pixel, and with a side of 1 the largest case needs 5000 of them, so this one
  // buffer serves every row.
  const std::vector<std::uint8_t> gray(5000, 0x40);
  struct Case {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    bool decodes;
  };
  const std::vector<Case> cases = {
      {"4096 wide", 4096, 1, true},  {"4096 high", 1, 4096, true},  {"4097 wide", 4097, 1, false},
      {"4097 high", 1, 4097, false}, {"5000 high", 1, 5000, false},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_png_rgba(encode(c.width, c.height, PNG_FORMAT_GRAY, gray.data()));
    ASSERT_EQ(decoded.has_value(), c.decodes) << c.name;
    if (c.decodes) {
      EXPECT_EQ(decoded->width, c.width) << c.name;
      EXPECT_EQ(decoded->height, c.height) << c.name;
      // `std::size_t` widens the product before it is formed; 4096x1 gives 16384 bytes. The
      // assertion also guards the next check, which steps back 4 bytes from the end.
      ASSERT_EQ(decoded->pixels.size(), std::size_t{c.width} * c.height * 4) << c.name;
      // The last pixel shows that the far end of the longest row or column was really filled: the
      // gray value is repeated in red, green and blue, with full alpha.
      EXPECT_EQ(Bytes(decoded->pixels.end() - 4, decoded->pixels.end()), (Bytes{0x40, 0x40, 0x40, 0xff})) << c.name;
    } else {
      EXPECT_EQ(decoded.error(),
                "PNG size " + std::to_string(c.width) + "x" + std::to_string(c.height) + " is not supported")
          << c.name;
    }
  }
}

}  // namespace
}  // namespace talvoro::framework
