#include "framework/png_image.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace talvoro::framework {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint32_t kMaxSide = 4096;  // far beyond any icon; keeps a forged header from allocating much

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t channels = 0;  // 3 (RGB) or 4 (RGBA)
};

std::expected<Header, std::string> read_header(std::span<const std::uint8_t> data) {
  if (data.size() != 13) {
    return std::unexpected(std::string("PNG header chunk has the wrong length"));
  }
  Header header{read_u32(data, 0), read_u32(data, 4), 0};
  const std::uint8_t depth = data[8];
  const std::uint8_t colour = data[9];
  if (header.width == 0 || header.height == 0 || header.width > kMaxSide || header.height > kMaxSide) {
    return std::unexpected(fmt::format("PNG size {}x{} is not supported", header.width, header.height));
  }
  if (depth != 8 || (colour != 2 && colour != 6)) {
    return std::unexpected(fmt::format("PNG bit depth {} with colour type {} is not supported", depth, colour));
  }
  if (data[10] != 0 || data[11] != 0 || data[12] != 0) {
    return std::unexpected(std::string("interlaced or non-standard PNG is not supported"));
  }
  header.channels = colour == 6 ? 4 : 3;
  return header;
}

std::expected<std::vector<std::uint8_t>, std::string> inflate_all(const std::vector<std::uint8_t>& compressed,
                                                                  std::size_t expected_size) {
  std::vector<std::uint8_t> out(expected_size);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    return std::unexpected(std::string("PNG data could not be inflated"));
  }
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  const std::size_t produced = out.size() - stream.avail_out;
  inflateEnd(&stream);
  if (status != Z_STREAM_END || produced != expected_size) {
    return std::unexpected(std::string("PNG image data is damaged or short"));
  }
  return out;
}

std::uint8_t paeth(std::uint8_t left, std::uint8_t up, std::uint8_t up_left) {
  const int estimate = int{left} + int{up} - int{up_left};
  const int to_left = std::abs(estimate - int{left});
  const int to_up = std::abs(estimate - int{up});
  const int to_up_left = std::abs(estimate - int{up_left});
  if (to_left <= to_up && to_left <= to_up_left) {
    return left;
  }
  return to_up <= to_up_left ? up : up_left;
}

// Undoes each scanline's filter in place; `rows` holds, per row, the filter byte and the row's bytes.
std::expected<void, std::string> unfilter(std::vector<std::uint8_t>& rows, const Header& header) {
  const std::size_t stride = std::size_t{header.width} * header.channels;
  const std::size_t bpp = header.channels;
  for (std::size_t y = 0; y < header.height; ++y) {
    std::uint8_t* row = &rows[y * (stride + 1) + 1];
    const std::uint8_t* above = y == 0 ? nullptr : &rows[(y - 1) * (stride + 1) + 1];
    const std::uint8_t filter = row[-1];
    for (std::size_t i = 0; i < stride; ++i) {
      const std::uint8_t left = i >= bpp ? row[i - bpp] : 0;
      const std::uint8_t up = above != nullptr ? above[i] : 0;
      const std::uint8_t up_left = (above != nullptr && i >= bpp) ? above[i - bpp] : 0;
      switch (filter) {
        case 0: break;
        case 1: row[i] = static_cast<std::uint8_t>(row[i] + left); break;
        case 2: row[i] = static_cast<std::uint8_t>(row[i] + up); break;
        case 3: row[i] = static_cast<std::uint8_t>(row[i] + (int{left} + int{up}) / 2); break;
        case 4: row[i] = static_cast<std::uint8_t>(row[i] + paeth(left, up, up_left)); break;
        default: return std::unexpected(fmt::format("PNG row filter {} is unknown", filter));
      }
    }
  }
  return {};
}

}  // namespace

std::expected<RgbaImage, std::string> decode_png_rgba(std::span<const std::uint8_t> png) {
  if (png.size() < kSignature.size() || !std::equal(kSignature.begin(), kSignature.end(), png.begin())) {
    return std::unexpected(std::string("not a PNG image"));
  }
  std::optional<Header> header;
  std::vector<std::uint8_t> compressed;
  bool ended = false;
  for (std::size_t at = kSignature.size(); !ended;) {
    if (png.size() - at < 12) {
      return std::unexpected(std::string("PNG chunk is cut short"));
    }
    const std::uint32_t length = read_u32(png, at);
    if (length > png.size() - at - 12) {
      return std::unexpected(std::string("PNG chunk is cut short"));
    }
    const auto type_and_data = png.subspan(at + 4, 4 + std::size_t{length});
    const std::string_view type(reinterpret_cast<const char*>(type_and_data.data()), 4);
    const auto data = type_and_data.subspan(4);
    const std::uint32_t crc = read_u32(png, at + 8 + length);
    if (crc != static_cast<std::uint32_t>(crc32(0, type_and_data.data(), static_cast<uInt>(type_and_data.size())))) {
      return std::unexpected(fmt::format("PNG chunk {} fails its checksum", type));
    }
    if (type == "IHDR") {
      auto read = read_header(data);
      if (!read) {
        return std::unexpected(read.error());
      }
      header = *read;
    } else if (type == "IDAT") {
      compressed.insert(compressed.end(), data.begin(), data.end());
    } else if (type == "IEND") {
      ended = true;
    } else if ((type[0] & 0x20) == 0) {
      return std::unexpected(fmt::format("PNG chunk {} is required but not supported", type));
    }
    at += 12 + std::size_t{length};
  }
  if (!header || compressed.empty()) {
    return std::unexpected(std::string("PNG has no image data"));
  }
  const std::size_t stride = std::size_t{header->width} * header->channels;
  auto rows = inflate_all(compressed, (stride + 1) * header->height);
  if (!rows) {
    return std::unexpected(rows.error());
  }
  if (auto done = unfilter(*rows, *header); !done) {
    return std::unexpected(done.error());
  }
  RgbaImage image{header->width, header->height, {}};
  image.pixels.reserve(std::size_t{header->width} * header->height * 4);
  for (std::size_t y = 0; y < header->height; ++y) {
    const std::uint8_t* row = &(*rows)[y * (stride + 1) + 1];
    for (std::size_t x = 0; x < header->width; ++x) {
      const std::uint8_t* pixel = row + x * header->channels;
      image.pixels.insert(image.pixels.end(), pixel, pixel + 3);
      image.pixels.push_back(header->channels == 4 ? pixel[3] : std::uint8_t{0xff});
    }
  }
  return image;
}

}  // namespace talvoro::framework
