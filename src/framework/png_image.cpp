/*
 * Turns PNG bytes into RGBA pixels in two libpng steps: the header is read and its size checked
 * first, and only then is the pixel memory allocated and filled.
 */
#include "framework/png_image.hpp"

#include <png.h>

#include <fmt/format.h>

namespace talvoro::framework {
namespace {

constexpr std::uint32_t kMaxSide = 4096;  // far beyond any icon; keeps a forged header from allocating much

// libpng's simplified reader, freed on every way out.
class PngReader {
 public:
  PngReader() { image_.version = PNG_IMAGE_VERSION; }
  ~PngReader() { png_image_free(&image_); }
  // A copy would free the same libpng state twice.
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  png_image& image() { return image_; }
  std::string failure() const { return fmt::format("PNG image does not decode: {}", image_.message); }

 private:
  png_image image_{};
};

}  // namespace

std::expected<RgbaImage, std::string> decode_png_rgba(std::span<const std::uint8_t> png) {
  // The length comes first because the signature check reads 8 bytes.
  if (png.size() < 8 || png_sig_cmp(png.data(), 0, 8) != 0) {
    return std::unexpected(std::string("not a PNG image"));
  }
  PngReader reader;
  png_image& image = reader.image();
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    return std::unexpected(reader.failure());
  }
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    return std::unexpected(fmt::format("PNG size {}x{} is not supported", image.width, image.height));
  }
  // Must precede the allocation: PNG_IMAGE_SIZE counts by this format, so 16x16 pixels take 16 *
  // 16 * 4 = 1024 bytes.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage decoded{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  // Stride 0 means rows without padding.
  if (png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr) == 0) {
    return std::unexpected(reader.failure());
  }
  return decoded;
}

}  // namespace talvoro::framework
