/*
 * Loads a whole file as raw bytes and judges it in memory: lines are cut at each "\n", the JSON
 * reader parses those lines one by one, and the completeness check looks at the last byte alone.
 */
#include "support/json_lines.hpp"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace talvoro::testing {
namespace {

std::string whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<std::string> read_lines(const std::filesystem::path& file) {
  const std::string text = whole_file(file);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The loop ends with the text, so "a\n\nb\n" gives "a", "" and "b", with no empty line after the
  // last "\n".
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<common::json::Json> read_json_lines(const std::filesystem::path& file) {
  std::vector<common::json::Json> values;
  for (const std::string& line : read_lines(file)) {
    auto parsed = common::json::parse_strict(line);
    if (!parsed) {
      ADD_FAILURE() << "unparsable line in " << file << ": " << parsed.error();
      continue;
    }
    values.push_back(std::move(*parsed));
  }
  return values;
}

// A file that cannot be opened reads as empty text, so it counts as complete.
bool ends_with_complete_line(const std::filesystem::path& file) {
  const std::string text = whole_file(file);
  return text.empty() || text.back() == '\n';
}

}  // namespace talvoro::testing
